// A response's head from bytes, fed line by line (each with its line end) as
// libcurl hands a connection's header lines over, then used as the response
// is used: its status text, the challenge a 401 answer makes, the fields the
// loaders look up, and the head text the web request gives scripts (each interim response's
// too, when the next status line replaces it). Whatever
// the lines, a status is 0 or three digits, the head holds one field per
// name (ignoring case), none nameless, and no more text than the lines gave.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "Platform/Net/URLConnection.h"

namespace
{
void Use(const orvex::net::ResponseHeadReader& head, size_t fieldLines, size_t bytes)
{
    const int status = head.StatusCode();
    if (status != 0 && (status < 100 || status > 999))
        __builtin_trap();
    const orvex::net::HeaderFields& headers = head.Headers();
    if (headers.Size() > fieldLines)
        __builtin_trap();
    std::set<std::string> names;
    size_t text = 0;
    for (const auto& field : headers.Fields())
    {
        std::string lower = field.first;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (field.first.empty() || !names.insert(lower).second)
            __builtin_trap();
        text += field.first.size() + field.second.size();
    }
    // Joined values take ", " for each line they joined.
    if (text > bytes + 2 * fieldLines)
        __builtin_trap();
    orvex::net::URLResponse response;
    response.isHTTP = true;
    response.statusCode = status;
    response.headers = headers;
    std::string shown = "Status: HTTP/1.1 " + std::to_string(status) + " " +
                        orvex::net::LocalizedStringForStatusCode(status) + "\n";
    for (const auto& field : response.headers.Fields())
        shown += field.first + ": " + field.second + "\n";
    orvex::net::ChallengeFromHeaders(response.headers);
    for (const char* name : {"Content-Type", "Content-Length", "Location", "Set-Cookie", "WWW-Authenticate"})
        response.headers.FindIgnoringCase(name);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    orvex::net::ResponseHeadReader head;
    size_t fieldLines = 0, bytes = 0;
    for (size_t start = 0; start < size;)
    {
        const void* newline = std::memchr(text + start, '\n', size - start);
        const size_t end = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - text) + 1 : size;
        const orvex::net::ResponseHeadLine line = orvex::net::ReadResponseHeadLine(text + start, end - start);
        if (line.kind == orvex::net::ResponseHeadLine::kStatus)
            Use(head, fieldLines, bytes);  // the interim response it replaces
        if (head.Feed(text + start, end - start))
        {
            if (line.kind != orvex::net::ResponseHeadLine::kStatus || head.StatusCode() != line.statusCode ||
                !head.Headers().Empty())
                __builtin_trap();
            fieldLines = 0;
            bytes = 0;
        }
        else if (line.kind == orvex::net::ResponseHeadLine::kField)
        {
            ++fieldLines;
            bytes += end - start;
        }
        start = end;
    }
    Use(head, fieldLines, bytes);
    head.Clear();
    if (head.StatusCode() != 0 || !head.Headers().Empty())
        __builtin_trap();
    return 0;
}
