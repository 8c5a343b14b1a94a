/*
 * Carries out URL requests with libcurl in two ways: connections driven by the main loop, and a
 * blocking transfer on the calling thread. A connection's curl callbacks only queue events; a turn
 * of the scheduler lets curl work, then hands those events to the delegate and completes the
 * transfers that ended. Delegates are therefore called outside curl, where they may cancel a
 * connection and free its handle. The blocking way has its own callbacks, which check the answer
 * against a size limit while it arrives. Both set up their requests through the same options,
 * which also apply the host targets registered here.
 */
#include "Platform/Net/URLConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <iterator>
#include <mutex>
#include <new>

namespace orvex::net
{
namespace
{
// Folds only the letters A to Z, whatever the locale: "ETag" equals "etag", while bytes outside
// ASCII must match exactly.
bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Works on the range [begin, end), which need not end in a zero. Line ends are stripped only at
// the back: " text/html\r\n" gives "text/html". A range of blanks gives an empty string.
std::string Trimmed(const char* begin, const char* end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        --end;
    return std::string(begin, end);
}

const char* kProtocols = "http,https,file,ftp";
// Narrower than the list for the first address, so an answer from a server cannot lead a transfer
// on to a local file.
const char* kRedirectProtocols = "http,https";
const long kMaximumRedirects = 16;
const long kReceiveBufferSize = 512 * 1024;
// libcurl's process set-up, once, whichever thread transfers first.
void InitialiseCurl()
{
    static std::once_flag once;
    // Threads that arrive during the set-up wait here until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The hosts the resolver answers itself (SetHostConnectTarget): host name to
// "address:port", under their own lock (taken alone).
std::mutex g_HostTargetsLock;
// Keyed by the name as given, so setting a host again replaces its earlier target.
std::map<std::string, std::string> g_HostTargets;

bool IsHostName(const std::string& host)
{
    // Host and target are joined by colons in curl's list, so a name containing one must not get
    // in.
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
           });
}

bool IsDottedIPv4(const std::string& address)
{
    unsigned parts[4];
    char end = 0;
    // The final %c catches anything after the fourth number: it would make the count 5 and fail
    // the test. Three numbers give 3 and fail as well, before the unset part is looked at. Because
    // %u also skips blanks and takes signs, the last test admits only digits and dots.
    return std::sscanf(address.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) == 4 &&
           std::all_of(std::begin(parts), std::end(parts), [](unsigned part) { return part <= 255; }) &&
           std::all_of(address.begin(), address.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// libcurl's connect-to lines ("host::address:port": any port of host).
curl_slist* HostTargetList()
{
    // Builds a new list from the map as it stands now; the caller frees it. An empty map gives
    // null, which ApplyRequestOptions takes as nothing to set.
    std::lock_guard<std::mutex> lock(g_HostTargetsLock);
    curl_slist* list = nullptr;
    for (const auto& [host, target] : g_HostTargets)
        list = curl_slist_append(list, (host + "::" + target).c_str());
    return list;
}

// What every transfer of a request sets alike, connection or blocking: the
// address, the protocols and redirects allowed, the certificate checks (always
// on), the method with its body, the header fields in their order and the
// hosts the resolver answers itself (connectList, made here when there are).
void ApplyRequestOptions(CURL* easy, const URLRequest& request, curl_slist*& headerList, curl_slist*& connectList)
{
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kRedirectProtocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
    // Keeps user name and password from being sent on to another host that a redirect names.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate's name matches the host, beyond the chain check set
    // one line up.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would not work with transfers on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Limits only the making of the connection. Limits on the transfer itself are set by the
    // callers.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    if (request.method == "POST")
    {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // With the size given, a body containing zero bytes is sent whole instead of ending at the
        // first one.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // curl keeps this pointer and does not copy the bytes, so request.body must stay unchanged
        // until the handle is gone. An empty body passes "" because a null pointer would make curl
        // ask a read callback for the data.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    }
    else if (request.method != "GET")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    // No waiting for "100 Continue" before a body.
    headerList = curl_slist_append(headerList, "Expect:");
    for (const auto& field : request.headers.Fields())
    {
        // curl reads "Name:" as an order to leave the field out, and "Name;" as a field to be sent
        // without a value. An empty "X-Flag" is therefore passed as "X-Flag;".
        const std::string line = field.second.empty() ? field.first + ";" : field.first + ": " + field.second;
        headerList = curl_slist_append(headerList, line.c_str());
    }
    // The handle refers to the list without copying it; the caller frees the list only after the
    // handle.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    connectList = HostTargetList();
    if (connectList != nullptr)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectList);
}
}

bool SetHostConnectTarget(const std::string& host, const std::string& address, uint16_t port)
{
    // Both parts are checked before they are stored, since HostTargetList joins them without
    // looking again. Returns false and changes nothing when one is refused.
    if (!IsHostName(host) || !IsDottedIPv4(address) || port == 0)
        return false;
    std::lock_guard<std::mutex> lock(g_HostTargetsLock);
    // Read when a transfer's handle is set up, so a handle that already exists keeps the targets
    // it was made with.
    g_HostTargets[host] = address + ":" + std::to_string(port);
    return true;
}

void RemoveHostConnectTarget(const std::string& host)
{
    std::lock_guard<std::mutex> lock(g_HostTargetsLock);
    g_HostTargets.erase(host);
}

// ---- header fields ------------------------------------------------------------

void HeaderFields::Set(const std::string& name, const std::string& value)
{
    // Names are compared exactly, so "Accept" and "accept" are two fields. An existing field keeps
    // its place and a new one goes to the end, which keeps the order in which the request sends
    // them.
    for (auto& field : m_Fields)
        if (field.first == name)
        {
            field.second = value;
            return;
        }
    m_Fields.emplace_back(name, value);
}

// The pointer leads into the stored fields: use it before they change or the object goes away.
// Null when the name is absent.
const std::string* HeaderFields::Find(const std::string& name) const
{
    for (const auto& field : m_Fields)
        if (field.first == name)
            return &field.second;
    return nullptr;
}

// The lookup for names a server wrote, whose capitals vary; the first match in order wins.
const std::string* HeaderFields::FindIgnoringCase(const std::string& name) const
{
    for (const auto& field : m_Fields)
        if (EqualsIgnoringCase(field.first, name))
            return &field.second;
    return nullptr;
}

// ---- response heads ------------------------------------------------------------

ResponseHeadLine ReadResponseHeadLine(const char* line, size_t length)
{
    // The line comes with a length, not a closing zero, so each search below is bounded by it. A
    // line that is neither a status nor a field, such as the blank one that ends the head, is
    // returned as constructed.
    ResponseHeadLine read;
    if (length >= 5 && std::memcmp(line, "HTTP/", 5) == 0)
    {
        read.kind = ResponseHeadLine::kStatus;
        // "HTTP/1.1 200 OK": exactly three digits after the first blank, the
        // first not 0 (a code is 100 to 999).
        const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
        // Without a blank, digits points at the end of the line and left is 0, so no code is read.
        const char* digits = space != nullptr ? space + 1 : line + length;
        const size_t left = static_cast<size_t>(line + length - digits);
        // "HTTP/2 404\r\n" gives 404, as '\r' is no digit; "HTTP/1.1 2000" is refused because a
        // fourth digit follows. The line still counts as a status line then, only without a code.
        if (left >= 3 && digits[0] >= '1' && digits[0] <= '9' &&
            std::isdigit(static_cast<unsigned char>(digits[1])) &&
            std::isdigit(static_cast<unsigned char>(digits[2])) &&
            (left == 3 || !std::isdigit(static_cast<unsigned char>(digits[3]))))
            read.statusCode = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
        return read;
    }
    // Splits at the first colon, so a value with colons of its own, such as an address or a time,
    // stays whole.
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (colon == nullptr)
        return read;
    read.name = Trimmed(line, colon);
    if (read.name.empty())
        return read;
    read.kind = ResponseHeadLine::kField;
    read.value = Trimmed(colon + 1, line + length);
    return read;
}

// Takes one line of a head and returns true only for a status line, which throws away what an
// earlier head left. A repeated field is joined to its first occurrence: "Vary: A" and then "vary:
// B" end as one field "Vary" with the value "A, B".
bool ResponseHeadReader::Feed(const char* line, size_t length)
{
    ResponseHeadLine read = ReadResponseHeadLine(line, length);
    if (read.kind == ResponseHeadLine::kStatus)
    {
        Clear();
        m_Status = read.statusCode;
        return true;
    }
    if (read.kind != ResponseHeadLine::kField)
        return false;
    // The lower-case copy serves only as the key; the stored field keeps the server's spelling.
    std::string key = read.name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto found = m_Index.find(key);
    if (found != m_Index.end())
        m_Headers.AppendToValue(found->second, ", " + read.value);
    else
    {
        // The size before the append is the position the new field is about to get, so the two
        // lines must stay in this order.
        m_Index.emplace(std::move(key), m_Headers.Size());
        m_Headers.Append(read.name, read.value);
    }
    return false;
}

void ResponseHeadReader::Clear()
{
    // The index holds positions in the headers, so the two are cleared together.
    m_Status = 0;
    m_Headers.Clear();
    m_Index.clear();
}

AuthenticationChallenge ChallengeFromHeaders(const HeaderFields& headers)
{
    AuthenticationChallenge challenge;
    const std::string* scheme = headers.FindIgnoringCase("WWW-Authenticate");
    // Without the header the text is empty, and the challenge keeps the method and realm it was
    // constructed with.
    const std::string text = scheme ? *scheme : std::string();
    if (text.compare(0, 5, "Basic") == 0 || text.compare(0, 5, "basic") == 0)
        challenge.method = kAuthenticationMethodHTTPBasic;
    else if (text.compare(0, 6, "Digest") == 0 || text.compare(0, 6, "digest") == 0)
        challenge.method = kAuthenticationMethodHTTPDigest;
    const size_t realm = text.find("realm=\"");
    if (realm != std::string::npos)
    {
        // Seven is the length of realm=" with its quote. In Basic realm="Files" the match is at 6
        // and the closing quote at 18, which leaves 18 - 6 - 7 = 5 characters. Without a closing
        // quote the rest of the text is taken.
        const size_t close = text.find('"', realm + 7);
        challenge.realm = text.substr(realm + 7, close == std::string::npos ? std::string::npos : close - realm - 7);
    }
    return challenge;
}

// ---- addresses ---------------------------------------------------------------

namespace
{
// Copies one part of the parsed address; curl allocates the string, so it is freed after the copy.
// A part that is missing leaves out empty, and present tells it apart for callers that need to
// know.
bool GetPart(CURLU* handle, CURLUPart part, unsigned flags, std::string& out, bool* present = nullptr)
{
    char* value = nullptr;
    const CURLUcode code = curl_url_get(handle, part, &value, flags);
    if (present)
        *present = code == CURLUE_OK;
    if (code != CURLUE_OK)
    {
        out.clear();
        return false;
    }
    out = value;
    curl_free(value);
    return true;
}
}

bool URL::Parse(const std::string& text, URL& out)
{
    // Reset first, so a failed parse does not leave parts of an earlier address behind.
    out = URL();
    if (text.empty())
        return false;
    CURLU* handle = curl_url();
    if (handle == nullptr)
        return false;
    // Schemes that curl cannot transfer are accepted too. A successful parse therefore does not
    // mean that a request will run; the protocol list decides that.
    bool ok = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    if (ok)
    {
        out.text = text;
        GetPart(handle, CURLUPART_SCHEME, 0, out.scheme);
        // User and password are percent-decoded ("a%40b" becomes "a@b"); the other parts keep
        // their escapes, so WithoutCredentials can join them again unchanged.
        GetPart(handle, CURLUPART_USER, CURLU_URLDECODE, out.user, &out.hasUser);
        GetPart(handle, CURLUPART_PASSWORD, CURLU_URLDECODE, out.password);
        GetPart(handle, CURLUPART_HOST, 0, out.host);
        GetPart(handle, CURLUPART_PORT, 0, out.port);
        GetPart(handle, CURLUPART_PATH, 0, out.path);
        GetPart(handle, CURLUPART_QUERY, 0, out.query, &out.hasQuery);
        GetPart(handle, CURLUPART_FRAGMENT, 0, out.fragment, &out.hasFragment);
    }
    curl_url_cleanup(handle);
    return ok;
}

std::string URL::WithoutCredentials() const
{
    // Rebuilt from the parts instead of cut out of the text, so user and password have no way in.
    // The flags decide on "?" and "#".
    std::string result = scheme + "://" + host;
    if (!port.empty())
        result += ":" + port;
    result += path;
    if (hasQuery)
        result += "?" + query;
    if (hasFragment)
        result += "#" + fragment;
    return result;
}

// Exact codes first, then the class of a code that has no entry: 418 gives "Client Error", 999
// "Unknown Status".
std::string LocalizedStringForStatusCode(int statusCode)
{
    switch (statusCode)
    {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: break;
    }
    if (statusCode >= 100 && statusCode < 200)
        return "Informational";
    if (statusCode >= 200 && statusCode < 300)
        return "Success";
    if (statusCode >= 300 && statusCode < 400)
        return "Redirected";
    if (statusCode >= 400 && statusCode < 500)
        return "Client Error";
    if (statusCode >= 500 && statusCode < 600)
        return "Server Error";
    return "Unknown Status";
}

// ---- transfers -----------------------------------------------------------------

struct URLConnection::Transfer
{
    // One delegate call waiting to be made. Only the members that belong to its kind are filled.
    struct Event
    {
        enum Kind
        {
            kResponse,
            kData,
            kSent,
            kFinished,
            kFailed,
        };
        Kind kind;
        URLResponse response;
        // An offset and not a pointer, because received may move its storage as it grows.
        size_t dataOffset = 0;  // into the transfer's received bytes
        size_t dataLength = 0;
        // In the order of the delegate's arguments: bytes just sent, sent so far, expected in all.
        int64_t sent[3] = {0, 0, 0};
        URLError error;
    };

    URLConnection* owner = nullptr;
    URLConnectionDelegate* delegate = nullptr;  // retained while running
    // The transfer's own copy: curl reads the body straight from it while the handle lives.
    URLRequest request;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* connectList = nullptr;
    // curl writes into this while the handle exists, so it lives beside it.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool isHTTP = false;

    // the response block being received
    ResponseHeadReader head;
    // True once the response event is queued, which is before the delegate sees it.
    bool responseDelivered = false;
    // Set while the body of a 401 is kept back, until the delegate has answered the challenge.
    bool holdingForChallenge = false;
    std::vector<uint8_t> heldBody;
    // Upload count at the last kSent event, from which the next difference is taken.
    curl_off_t lastUploaded = 0;

    std::vector<Event> events;
    // Bytes received since the last delivery, and the buffer being delivered:
    // two buffers that keep their storage, so a long download copies into
    // warm memory.
    std::vector<uint8_t> received;
    std::vector<uint8_t> delivering;
    // True from Start until the scheduler removes the connection; no delegate call is begun once
    // it is false.
    bool running = false;
    bool cancelled = false;
    // Set when curl reports the end, and cleared when a transfer is restarted with credentials.
    bool done = false;
    CURLcode result = CURLE_OK;
    // No curl message will come for such a transfer, so Turn completes it on this flag alone.
    bool failBeforeStart = false;

    // Counts the credentials given so far; passed to the delegate as the previous failures.
    int authenticationFailures = 0;
    bool useCredentials = false;
    long authenticationScheme = CURLAUTH_ANY;  // the scheme of the challenge answered
    std::string user;
    std::string password;

    ~Transfer() { ReleaseHandle(); }

    void ReleaseHandle();
    bool CreateHandle();
    void QueueResponse();
    Event& QueueEvent(Event::Kind kind)
    {
        events.emplace_back();
        events.back().kind = kind;
        return events.back();
    }

    static size_t OnHeader(char* buffer, size_t size, size_t count, void* user);
    static size_t OnWrite(char* buffer, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploadNow);
};

// Owns the multi handle, the running connections and the main queue.
class NetworkScheduler
{
public:
    static NetworkScheduler& Get()
    {
        // Allocated and not deleted, so it can still be used while other static objects are being
        // destroyed.
        static NetworkScheduler* scheduler = new NetworkScheduler();
        return *scheduler;
    }

    void Add(URLConnection* connection);
    void Remove(URLConnection* connection);
    bool Turn(double maxWaitSeconds);
    bool HasWork();
    void Shutdown();
    // Any thread.
    void Dispatch(std::function<void()> block)
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Queue.push_back(std::move(block));
        // Null until the main thread has made the handle. No poll can be waiting before that, so
        // there is nothing to wake; Turn looks at the queue again before it polls.
        if (CURLM* multi = m_Multi.load(std::memory_order_acquire))
            curl_multi_wakeup(multi);
    }
    // The main thread: made on first use there, published for Dispatch's
    // wake-ups.
    CURLM* Multi()
    {
        // Relaxed is enough, as only this thread stores the pointer. The release store below pairs
        // with Dispatch's acquire, so other threads see a finished handle.
        CURLM* multi = m_Multi.load(std::memory_order_relaxed);
        if (multi == nullptr)
        {
            InitialiseCurl();
            multi = curl_multi_init();
            m_Multi.store(multi, std::memory_order_release);
        }
        return multi;
    }

private:
    void Deliver(URLConnection* connection);
    void Complete(URLConnection* connection);
    void Finish(URLConnection* connection);

    std::atomic<CURLM*> m_Multi{nullptr};
    std::vector<URLConnection*> m_Connections;  // one reference each
    std::mutex m_QueueMutex;
    std::vector<std::function<void()>> m_Queue;
};

// Called by the destructor, by Remove and before a new handle is made. Pointers are nulled as they
// go, which makes a second call harmless.
void URLConnection::Transfer::ReleaseHandle()
{
    if (easy)
    {
        // Order matters: an easy handle leaves the multi handle before its cleanup, and the lists
        // are freed last because the handle still refers to them.
        curl_multi_remove_handle(NetworkScheduler::Get().Multi(), easy);
        curl_easy_cleanup(easy);
        easy = nullptr;
    }
    if (headerList)
    {
        curl_slist_free_all(headerList);
        headerList = nullptr;
    }
    if (connectList)
    {
        curl_slist_free_all(connectList);
        connectList = nullptr;
    }
}

// Makes a fresh handle, for the first attempt and again for one with credentials. What belongs to
// a single answer is reset here; events and the done flag are the business of the caller that
// restarts.
bool URLConnection::Transfer::CreateHandle()
{
    ReleaseHandle();
    easy = curl_easy_init();
    if (easy == nullptr)
        return false;
    head.Clear();
    responseDelivered = false;
    holdingForChallenge = false;
    heldBody.clear();
    lastUploaded = 0;
    errorBuffer[0] = '\0';

    ApplyRequestOptions(easy, request, headerList, connectList);
    // Together with the next line: fails the transfer after 60 seconds below one byte a second.
    // There is no limit on the total time, so a long download may run as long as it moves.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // Without this curl does not call OnProgress, and with it would go the upload events and the
    // stop on cancelling.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // How Turn finds the transfer again from a finished easy handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);

    if (useCredentials)
    {
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, authenticationScheme);
    }
    // Adding moves no data yet; the next curl_multi_perform in Turn starts the work.
    return curl_multi_add_handle(NetworkScheduler::Get().Multi(), easy) == CURLM_OK;
}

void URLConnection::Transfer::QueueResponse()
{
    Event& event = QueueEvent(Event::kResponse);
    URLResponse& response = event.response;
    response.isHTTP = isHTTP;
    char* effective = nullptr;
    // The address after redirects. The string belongs to the handle and is copied here.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.url = effective;
    curl_off_t length = -1;
    // Stays -1 when the length is not known, which is also what curl reports then.
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    response.expectedContentLength = length;
    if (isHTTP)
    {
        response.statusCode = head.StatusCode();
        response.headers = head.Headers();
    }
    responseDelivered = true;
}

size_t URLConnection::Transfer::OnHeader(char* buffer, size_t size, size_t count, void* user)
{
    Transfer* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // The length is returned even for lines that are ignored, since any other number ends the
    // transfer.
    if (!self->isHTTP)
        return length;
    if (self->head.Feed(buffer, length))
    {
        // A new response: an interim one, a redirect or an authentication
        // round before the final answer replaces it.
        self->holdingForChallenge = false;
        self->heldBody.clear();
    }
    return length;
}

size_t URLConnection::Transfer::OnWrite(char* buffer, size_t size, size_t count, void* user)
{
    Transfer* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Taking fewer bytes than offered makes curl give the transfer up.
    if (self->cancelled)
        return 0;
    if (!self->responseDelivered && !self->holdingForChallenge)
    {
        // Decided once, at the first bytes of the body. A 401 that names a scheme is held back,
        // response and body both, so that a successful second attempt can replace it unseen by the
        // delegate.
        if (self->isHTTP && self->head.StatusCode() == 401 && self->head.Headers().FindIgnoringCase("WWW-Authenticate"))
            self->holdingForChallenge = true;
        else
            self->QueueResponse();
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
    if (self->holdingForChallenge)
    {
        self->heldBody.insert(self->heldBody.end(), bytes, bytes + length);
        return length;
    }
    // Neighbouring blocks share one event. Blocks of 100 and 50 bytes into an empty buffer become
    // one event at offset 0 with 150 bytes; a kSent event between them would start a second at
    // offset 100.
    if (self->events.empty() || self->events.back().kind != Event::kData)
        self->QueueEvent(Event::kData).dataOffset = self->received.size();
    self->events.back().dataLength += length;
    self->received.insert(self->received.end(), bytes, bytes + length);
    return length;
}

int URLConnection::Transfer::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                                        curl_off_t uploadNow)
{
    Transfer* self = static_cast<Transfer*>(user);
    // A return other than 0 aborts the transfer, even when no bytes are arriving to trigger
    // OnWrite.
    if (self->cancelled)
        return 1;
    // Progress is also reported when nothing new was sent, so only an increase makes an event.
    // From 1000 to 4000 bytes it carries 3000, 4000 and the total.
    if (uploadNow > self->lastUploaded)
    {
        Event& event = self->QueueEvent(Event::kSent);
        event.sent[0] = uploadNow - self->lastUploaded;
        event.sent[1] = uploadNow;
        event.sent[2] = uploadTotal;
        self->lastUploaded = uploadNow;
    }
    return 0;
}

namespace
{
URLError ErrorFor(CURLcode code, const char* detail)
{
    URLError error;
    switch (code)
    {
        case CURLE_COULDNT_RESOLVE_HOST:
            error.code = kURLErrorCannotFindHost;
            error.localizedDescription = "A server with the specified hostname could not be found.";
            break;
        case CURLE_COULDNT_CONNECT:
            error.code = kURLErrorCannotConnectToHost;
            error.localizedDescription = "Could not connect to the server.";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            error.code = kURLErrorTimedOut;
            error.localizedDescription = "The request timed out.";
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            error.code = kURLErrorHTTPTooManyRedirects;
            error.localizedDescription = "too many HTTP redirects";
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            error.code = kURLErrorUnsupportedURL;
            error.localizedDescription = "unsupported URL";
            break;
        case CURLE_URL_MALFORMAT:
            error.code = kURLErrorBadURL;
            error.localizedDescription = "bad URL";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
            error.code = kURLErrorServerCertificateUntrusted;
            error.localizedDescription = "The certificate for this server is invalid.";
            break;
        case CURLE_FILE_COULDNT_READ_FILE:
            error.code = kURLErrorFileDoesNotExist;
            error.localizedDescription = "The requested URL was not found on this server.";
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            error.code = kURLErrorNetworkConnectionLost;
            error.localizedDescription = "The network connection was lost.";
            break;
        default:
            error.code = kURLErrorUnknown;
            // Codes without an entry use the handle's own message where there is one, else curl's
            // general text. A null detail is allowed.
            error.localizedDescription = detail && *detail ? detail : curl_easy_strerror(code);
            break;
    }
    return error;
}
}

// ---- connections -------------------------------------------------------------

URLConnection* URLConnection::Start(const URLRequest& request, URLConnectionDelegate* delegate)
{
    // Starts a connection without calling the delegate from here. A bad address or a handle that
    // cannot be made is only noted; the connection is registered all the same, and the failure
    // arrives in a later turn as an event.
    Transfer* transfer = new Transfer();
    URLConnection* connection = new URLConnection(transfer);
    transfer->owner = connection;
    transfer->request = request;
    transfer->delegate = delegate;
    if (delegate)
        delegate->Retain();
    transfer->running = true;
    URL parsed;
    if (request.url.empty() || !URL::Parse(request.url, parsed))
        transfer->failBeforeStart = true;
    else
    {
        transfer->isHTTP = parsed.scheme == "http" || parsed.scheme == "https";
        if (!transfer->CreateHandle())
            transfer->failBeforeStart = true;
    }
    NetworkScheduler::Get().Add(connection);
    return connection;
}

URLConnection::~URLConnection()
{
    delete m_Transfer;
}

void URLConnection::Cancel()
{
    // A second Cancel, or one after the end, does nothing.
    if (!m_Transfer->running)
        return;
    m_Transfer->cancelled = true;
    m_Transfer->events.clear();
    // The delivering buffer is left alone: Cancel may come from inside a delegate call that is
    // still reading from it.
    m_Transfer->received.clear();
    NetworkScheduler::Get().Remove(this);
}

bool URLConnection::IsRunning() const
{
    return m_Transfer->running;
}

const URLRequest& URLConnection::GetRequest() const
{
    return m_Transfer->request;
}

// ---- the scheduler -------------------------------------------------------------

void NetworkScheduler::Add(URLConnection* connection)
{
    // This reference belongs to the list and keeps a running connection alive if the starter lets
    // go; Remove gives it back.
    connection->Retain();
    m_Connections.push_back(connection);
}

void NetworkScheduler::Remove(URLConnection* connection)
{
    URLConnection::Transfer* transfer = connection->m_Transfer;
    // Cleared before the releases below, so code they run finds the connection stopped and a
    // nested Cancel returns at once.
    transfer->running = false;
    transfer->ReleaseHandle();
    if (URLConnectionDelegate* delegate = transfer->delegate)
    {
        // Forgotten before it is released, so nothing can reach a delegate that its Release may
        // have destroyed.
        transfer->delegate = nullptr;
        delegate->Release();
    }
    auto it = std::find(m_Connections.begin(), m_Connections.end(), connection);
    if (it != m_Connections.end())
    {
        m_Connections.erase(it);
        // The last step, since it may delete the connection and its transfer. A connection no
        // longer listed has given this reference back already.
        connection->Release();
    }
}

void NetworkScheduler::Deliver(URLConnection* connection)
{
    URLConnection::Transfer* transfer = connection->m_Transfer;
    if (transfer->events.empty())
        return;
    std::vector<URLConnection::Transfer::Event> events;
    // Taken out first, so the loop below walks a list that neither Cancel nor new events can
    // change.
    events.swap(transfer->events);
    // The offsets in the events refer to this buffer from now on. Swapping keeps the storage of
    // both, and the emptied one collects the next bytes.
    transfer->delivering.swap(transfer->received);
    transfer->received.clear();
    // Empties the buffer on whichever way the function is left, keeping its storage.
    struct ClearDelivered
    {
        std::vector<uint8_t>& buffer;
        ~ClearDelivered() { buffer.clear(); }
    } clearDelivered{transfer->delivering};
    for (auto& event : events)
    {
        // Looked up anew for each event, because the call before may have cancelled the connection
        // and dropped the delegate.
        URLConnectionDelegate* delegate = transfer->delegate;
        if (!transfer->running || delegate == nullptr)
            break;
        // A Cancel inside the call releases the transfer's reference; this one keeps the delegate
        // alive until it returns.
        delegate->Retain();
        switch (event.kind)
        {
            case URLConnection::Transfer::Event::kResponse:
                delegate->DidReceiveResponse(*connection, event.response);
                break;
            case URLConnection::Transfer::Event::kData:
                // The pointer holds only during the call, as the buffer is emptied and reused
                // afterwards.
                delegate->DidReceiveData(*connection, transfer->delivering.data() + event.dataOffset,
                                         event.dataLength);
                break;
            case URLConnection::Transfer::Event::kSent:
                delegate->DidSendBodyData(*connection, event.sent[0], event.sent[1], event.sent[2]);
                break;
            case URLConnection::Transfer::Event::kFinished:
                delegate->DidFinishLoading(*connection);
                break;
            case URLConnection::Transfer::Event::kFailed:
                delegate->DidFailWithError(*connection, event.error);
                break;
        }
        delegate->Release();
    }
}

void NetworkScheduler::Finish(URLConnection* connection)
{
    Deliver(connection);
    // A delegate that cancelled during the last events has already had the connection removed.
    if (connection->m_Transfer->running)
        Remove(connection);
}

// Settles how an ended transfer is reported: a failure to start, a curl error, a challenge to
// answer, or a normal end. Each path ends in Finish, except that a cancel by the delegate or a
// restart with credentials returns early.
void NetworkScheduler::Complete(URLConnection* connection)
{
    using Event = URLConnection::Transfer::Event;
    URLConnection::Transfer* transfer = connection->m_Transfer;
    if (!transfer->running)
        return;
    if (transfer->failBeforeStart)
    {
        Event& event = transfer->QueueEvent(Event::kFailed);
        event.error.code = kURLErrorUnsupportedURL;
        event.error.localizedDescription = "unsupported URL";
        return Finish(connection);
    }
    if (transfer->result != CURLE_OK)
    {
        Event& event = transfer->QueueEvent(Event::kFailed);
        event.error = ErrorFor(transfer->result, transfer->errorBuffer);
        return Finish(connection);
    }
    if (transfer->holdingForChallenge)
    {
        AuthenticationChallenge challenge = ChallengeFromHeaders(transfer->head.Headers());
        // 0 at the first challenge and 1 when the first credentials were refused, so a delegate
        // can stop offering the same ones.
        challenge.previousFailureCount = transfer->authenticationFailures;
        URLConnectionDelegate* delegate = transfer->delegate;
        ChallengeAnswer answer;
        if (delegate)
        {
            delegate->Retain();
            answer = delegate->WillSendRequestForAuthenticationChallenge(*connection, challenge);
            delegate->Release();
        }
        // The delegate may have cancelled while answering; its answer no longer counts then.
        if (!transfer->running)
            return;
        if (answer.disposition == ChallengeAnswer::kUseCredential)
        {
            ++transfer->authenticationFailures;
            transfer->useCredentials = true;
            // Only the scheme the server named is allowed in the second attempt; for an
            // unrecognised one curl chooses.
            transfer->authenticationScheme = challenge.method == kAuthenticationMethodHTTPBasic    ? long(CURLAUTH_BASIC)
                                             : challenge.method == kAuthenticationMethodHTTPDigest ? long(CURLAUTH_DIGEST)
                                                                                                    : long(CURLAUTH_ANY);
            transfer->user = answer.user;
            transfer->password = answer.password;
            // Left set, the flag would make the next turn complete the new attempt before it had
            // ended.
            transfer->done = false;
            transfer->events.clear();
            // The new attempt runs in the following turns, on the same connection object.
            if (transfer->CreateHandle())
                return;
            Event& event = transfer->QueueEvent(Event::kFailed);
            event.error = ErrorFor(CURLE_FAILED_INIT, nullptr);
            return Finish(connection);
        }
        if (answer.disposition == ChallengeAnswer::kCancel)
        {
            Event& event = transfer->QueueEvent(Event::kFailed);
            event.error.code = kURLErrorUserCancelledAuthentication;
            event.error.localizedDescription = "The operation couldn't be completed. (authentication cancelled)";
            return Finish(connection);
        }
        // Default handling: the refusal itself is the answer.
        transfer->holdingForChallenge = false;
        // Reads the address and length from the handle, which is freed only when the connection is
        // removed.
        transfer->QueueResponse();
        if (!transfer->heldBody.empty())
        {
            Event& data = transfer->QueueEvent(Event::kData);
            // The held bytes go behind whatever is already in received, so the offset is its size
            // before the insert.
            data.dataOffset = transfer->received.size();
            data.dataLength = transfer->heldBody.size();
            transfer->received.insert(transfer->received.end(), transfer->heldBody.begin(), transfer->heldBody.end());
        }
    }
    else if (!transfer->responseDelivered)
        transfer->QueueResponse();
    // By now a response has been queued on each path: at the first body bytes, for a refused
    // challenge, or just above for an answer without a body. The end thus always follows it.
    transfer->QueueEvent(Event::kFinished);
    Finish(connection);
}

// One round of the main loop: queued blocks, curl's work, delivery, and a wait only if none of
// these found anything to do. Returns whether something was done.
bool NetworkScheduler::Turn(double maxWaitSeconds)
{
    bool worked = false;
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // Taken out under the lock but run without it, so a block may dispatch another one. That
        // one runs in the next turn.
        blocks.swap(m_Queue);
    }
    for (auto& block : blocks)
        block();
    worked = !blocks.empty();

    if (!m_Connections.empty())
    {
        int running = 0;
        // Runs the transfers' callbacks, which fill their event lists; the loop below then notes
        // which ones have ended.
        curl_multi_perform(Multi(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(Multi(), &left))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            URLConnection::Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
            if (transfer)
            {
                transfer->done = true;
                transfer->result = message->data.result;
            }
        }
        // Delegates may start or cancel connections and so change the list, so a copy is walked.
        // The extra references keep each connection valid to the end, even one that is cancelled
        // on the way.
        std::vector<URLConnection*> snapshot = m_Connections;
        for (URLConnection* connection : snapshot)
            connection->Retain();
        for (URLConnection* connection : snapshot)
        {
            URLConnection::Transfer* transfer = connection->m_Transfer;
            if (!transfer->events.empty())
                worked = true;
            // Before Complete, so the bytes that arrived reach the delegate ahead of the end or
            // the failure.
            Deliver(connection);
            if (transfer->running && (transfer->done || transfer->failBeforeStart))
            {
                worked = true;
                Complete(connection);
            }
        }
        for (URLConnection* connection : snapshot)
            connection->Release();
    }

    if (!worked && maxWaitSeconds > 0)
    {
        // Made before the queue is looked at: a block queued after the look
        // then wakes the poll.
        CURLM* multi = Multi();
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            if (!m_Queue.empty())
                return false;
        }
        // Seconds to milliseconds, rounded: 0.01 becomes 10. Returns early on network activity or
        // a wake-up, and the next turn does the work.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(maxWaitSeconds * 1000.0 + 0.5), nullptr);
    }
    return worked;
}

bool NetworkScheduler::HasWork()
{
    // The lock is for the queue; the list of connections belongs to the main thread.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return !m_Queue.empty() || !m_Connections.empty();
}

void NetworkScheduler::Shutdown()
{
    while (!m_Connections.empty())
    {
        URLConnection* connection = m_Connections.back();
        // Stops the connections without telling their delegates: the events are dropped and Remove
        // lets the delegate go.
        connection->m_Transfer->cancelled = true;
        connection->m_Transfer->events.clear();
        Remove(connection);
    }
    // Declared outside the locked scope, so the blocks are destroyed unrun after the lock is
    // released. What they captured may then dispatch without a deadlock.
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        blocks.swap(m_Queue);
    }
}

void DispatchAsyncMain(std::function<void()> block)
{
    NetworkScheduler::Get().Dispatch(std::move(block));
}

bool RunMainLoopOnce(double maxWaitSeconds)
{
    return NetworkScheduler::Get().Turn(maxWaitSeconds);
}

bool RunMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    // A steady clock, so a change of the system time does not stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0. The deadline is looked at only between turns, and a slow block can overrun it.
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        RunMainLoopOnce(0.01);
    }
    return true;
}

bool HasMainLoopWork()
{
    return NetworkScheduler::Get().HasWork();
}

void ShutdownNetworking()
{
    NetworkScheduler::Get().Shutdown();
}

// ---- blocking transfers -------------------------------------------------------

namespace
{
// "Content-Length" as a plain decimal number (surrounding blanks allowed);
// false for anything else, a number past 64 bits included.
bool ParseContentLength(const std::string& text, uint64_t& length)
{
    // Nineteen digits reach at most 10^19 - 1, below 2^64, so the sum cannot overflow. length is
    // written only on success.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    length = value;
    return true;
}

// What the three callbacks of one blocking transfer share. It lives on the stack of
// PerformBlockingTransfer, which does not return before curl is finished with it.
struct BlockingState
{
    BlockingTransferResult* result;
    // The caller's function, asked from OnProgress; it may be empty.
    const std::function<bool()>* cancelled;
    uint64_t limit;
    bool stopped = false;
    // The answer's body was refused: a length unparsable, contradicted or
    // past the limit, or more bytes than the limit.
    bool refused = false;
    bool hasLength = false;
    uint64_t length = 0;
    bool chunked = false;

    static size_t OnHeader(char* buffer, size_t size, size_t count, void* user)
    {
        BlockingState* self = static_cast<BlockingState*>(user);
        BlockingTransferResult& result = *self->result;
        const size_t length = size * count;
        const ResponseHeadLine line = ReadResponseHeadLine(buffer, length);
        if (line.kind == ResponseHeadLine::kStatus)
        {
            // A new answer (interim, redirect): the final one replaces it.
            result.statusCode = line.statusCode;
            result.hasMimeType = result.hasContentEncoding = false;
            result.mimeType.clear();
            result.contentEncoding.clear();
            result.body.clear();
            result.headers.Clear();
            // The length of a redirect's answer must not be held against the one that follows.
            self->hasLength = self->chunked = false;
            return length;
        }
        if (line.kind != ResponseHeadLine::kField)
            return length;
        const std::string& name = line.name;
        // Past the maximum, fields are no longer collected but are still examined below, so a late
        // Content-Length counts.
        if (result.headers.Size() < BlockingTransferResult::kMaximumResponseFields)
            result.headers.Append(name, line.value);
        if (EqualsIgnoringCase(name, "Content-Type"))
        {
            // Without a ';' find gives npos, and the minimum makes that the whole value.
            // "Text/HTML; charset=utf-8" ends as "text/html".
            std::string type = Trimmed(line.value.data(), line.value.data() + std::min(line.value.find(';'), line.value.size()));
            for (char& c : type)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            result.hasMimeType = true;
            result.mimeType = type;
        }
        else if (EqualsIgnoringCase(name, "Content-Encoding"))
        {
            result.hasContentEncoding = true;
            result.contentEncoding = line.value;
        }
        else if (EqualsIgnoringCase(name, "Content-Length"))
        {
            // Checked before any byte of the body is read: a length that
            // does not parse, differs from an earlier one or exceeds the
            // limit ends the transfer (returning less than given stops it).
            uint64_t declared = 0;
            if (!ParseContentLength(line.value, declared) ||
                (self->hasLength && declared != self->length) || declared > self->limit)
            {
                self->refused = true;
                return 0;
            }
            self->hasLength = true;
            self->length = declared;
        }
        else if (EqualsIgnoringCase(name, "Transfer-Encoding"))
            self->chunked = true;
        return length;
    }

    static size_t OnWrite(char* buffer, size_t size, size_t count, void* user)
    {
        BlockingState* self = static_cast<BlockingState*>(user);
        const size_t length = size * count;
        std::vector<uint8_t>& body = self->result->body;
        // The room left, computed so that it cannot wrap. With a limit of 1000 and 900 bytes
        // stored, a block of 101 is refused.
        if (length > self->limit - std::min<uint64_t>(body.size(), self->limit))
        {
            self->refused = true;
            return 0;
        }
        try
        {
            // Grows by doubling, but not past the limit unless the bytes need it. At 600 of 600
            // bytes and a limit of 1000, a block of 50 reserves 1000, not 1200.
            if (body.capacity() - body.size() < length)
                body.reserve(std::max(body.size() + length, std::min<size_t>(body.capacity() * 2, self->limit)));
            body.insert(body.end(), reinterpret_cast<const uint8_t*>(buffer),
                        reinterpret_cast<const uint8_t*>(buffer) + length);
        }
        catch (const std::bad_alloc&)
        {
            // Nothing may unwind through libcurl: the transfer fails instead.
            self->refused = true;
            return 0;
        }
        return length;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        BlockingState* self = static_cast<BlockingState*>(user);
        // Remembered in stopped, because curl reports only an abort and the outcome must tell a
        // cancel from other failures.
        if (*self->cancelled && (*self->cancelled)())
            self->stopped = true;
        return self->stopped ? 1 : 0;
    }

    // A completed answer whose body is not the length it declared (curl
    // reads on to the end of the connection when it could not use one), or
    // that declared both a length and a transfer coding.
    bool contradicted() const
    {
        const int status = result->statusCode;
        // These answers carry no body although they may state a length, so a difference proves
        // nothing.
        const bool bodiless = (status >= 100 && status < 200) || status == 204 || status == 304;
        // The request asks curl for no decoding, so the body is counted as it was sent: 80 bytes
        // against a declared 100 is a contradiction.
        return hasLength && !bodiless && (chunked || result->body.size() != length);
    }
};
}

// Runs one request to its end on the calling thread, apart from the scheduler and its multi
// handle. An address that does not parse, or a handle that cannot be made, returns the result as
// constructed.
BlockingTransferResult PerformBlockingTransfer(const URLRequest& request, int64_t timeoutMilliseconds,
                                               const std::function<bool()>& cancelled, uint64_t maxBodyBytes)
{
    BlockingTransferResult result;
    URL parsed;
    if (request.url.empty() || !URL::Parse(request.url, parsed))
        return result;
    InitialiseCurl();
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return result;
    BlockingState state{&result, &cancelled, maxBodyBytes};
    curl_slist* headerList = nullptr;
    curl_slist* connectList = nullptr;
    ApplyRequestOptions(easy, request, headerList, connectList);
    // 0 or less sets no limit on the whole transfer; the limit for connecting still holds.
    if (timeoutMilliseconds > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMilliseconds));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &BlockingState::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BlockingState::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &BlockingState::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(easy);
    // The handle goes before the lists it refers to.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    curl_slist_free_all(connectList);
    if (code == CURLE_OK && !state.refused && !state.contradicted())
        result.outcome = BlockingTransferResult::kCompleted;
    else
    {
        // Tested in this order because a cancel or a refusal also reaches curl as an error of its
        // own. A code of CURLE_OK here means that only contradicted() objected, which counts as a
        // refusal too.
        result.outcome = state.stopped                                          ? BlockingTransferResult::kCancelled
                         : state.refused || code == CURLE_OK                    ? BlockingTransferResult::kRefused
                         : code == CURLE_OPERATION_TIMEDOUT                     ? BlockingTransferResult::kTimedOut
                                                                                : BlockingTransferResult::kFailed;
        result.statusCode = 0;
        // Part of a body may have arrived before the failure; it is dropped so it cannot pass for
        // an answer.
        result.body.clear();
        result.hasMimeType = result.hasContentEncoding = false;
        result.mimeType.clear();
        result.contentEncoding.clear();
    }
    return result;
}
}
