// demo-content-server <app folder> [--piece-size BYTES] [--piece-delay MS]:
// serves the demo app's content bundle on 127.0.0.1 (a port of the system's
// choosing) until its standard input ends (the player that started it
// closes it, or ends) or it is terminated. The content goes out at
// "/content.orvex3d" in pieces with a pause between them, as a slow network
// sends it, and whole at "/checked/content.orvex3d". Its one line of output:
//   serving <bytes> bytes of content (CRC <8 hex digits>) at <address>
// or, when it serves nothing (the line then says why, as its standard error
// does too):
//   not serving: <reason>
// The app folder's files are read through the guarded road: regular files
// of at most kMaxContentBytes (the bundle) and kMaxCRCBytes, checked before
// they are read.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/RegularFiles.h"
#include "tools/Demo/DemoApp.h"
#include "tools/LoopbackServer/LoopbackHttpServer.h"

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: demo-content-server <app folder> [--piece-size BYTES] [--piece-delay MS]\n");
    return 2;
}

// A whole number within limits, else false.
bool ReadCount(const char* text, long minimum, long maximum, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < minimum || value > maximum)
        return false;
    out = value;
    return true;
}

// The largest bundle served, and the CRC file's most (eight hex digits and a line break, with room).
constexpr uint64_t kMaxContentBytes = uint64_t(256) << 20;
constexpr uint64_t kMaxCRCBytes = 64;

// What the guarded road said of the path when it refused it, else the text.
std::string WhyUnread(const std::string& path, const std::string& otherwise)
{
    const std::string refusal = orvex::platform::RefusalOf(path);
    return refusal.empty() ? otherwise : "refused " + path + ": " + refusal;
}

// The reason, on the standard error and as the one line of output; status 1.
int NotServing(const std::string& reason)
{
    std::fprintf(stderr, "demo-content-server: %s\n", reason.c_str());
    std::printf("not serving: %s\n", reason.c_str());
    std::fflush(stdout);
    return 1;
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string folder = argv[1];
    long pieceSize = 16 * 1024, pieceDelay = 40;
    for (int i = 2; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (option == "--piece-size" && ReadCount(argv[i + 1], 1, 1L << 30, pieceSize))
            ++i;
        else if (option == "--piece-delay" && ReadCount(argv[i + 1], 0, 10000, pieceDelay))
            ++i;
        else
            return Usage();
    }
    const std::string contentPath = folder + "/" + orvex::demo::kDemoContentFile;
    std::vector<uint8_t> content;
    if (!orvex::platform::ReadRegularFile(contentPath, content, kMaxContentBytes) || content.empty())
        return NotServing(WhyUnread(contentPath, "no content at " + contentPath));
    const std::string crcPath = folder + "/" + orvex::demo::kDemoContentCRCFile;
    std::vector<uint8_t> crcText;
    const bool crcRead = orvex::platform::ReadRegularFile(crcPath, crcText, kMaxCRCBytes);
    const std::string crc(crcText.begin(), crcText.end());
    if (!crcRead || crc.size() < 8 || crc.find_first_not_of("0123456789abcdefABCDEF") < 8)
        return NotServing(WhyUnread(crcPath, "no content CRC (eight hex digits) in " + crcPath));

    // Its own lifetime outlasts any demo; the player's end ends it first.
    orvex::tools::LoopbackHttpServer server(24 * 3600);
    if (!server.Start())
        return NotServing("the loopback server did not start");
    orvex::tools::HttpRoute route = orvex::tools::HttpRoute::Bytes(content);
    server.SetRoute("/checked/content.orvex3d", route);
    route.pieceSize = static_cast<size_t>(pieceSize);
    route.pieceDelayMilliseconds = static_cast<int>(pieceDelay);
    server.SetRoute("/content.orvex3d", route);
    std::printf("serving %zu bytes of content (CRC %.8s) at %s\n", content.size(), crc.c_str(),
                server.URL("/content.orvex3d").c_str());
    std::fflush(stdout);

    char ignored[256];
    for (;;)
    {
        const ssize_t got = ::read(0, ignored, sizeof(ignored));
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    server.Stop();
    return 0;
}
