/*
 * Converts and compares rational media times, and maps local paths to file URLs and back. The
 * functions keep no state, and FilePathFromURL undoes the escaping that FileURLWithPath applies.
 */
#include "Platform/Media/MediaTime.h"

#include <cmath>

#include "Platform/PlatformString.h"

namespace orvex::media
{
MediaTime MediaTimeFromSeconds(double seconds, int32_t timescale)
{
    if (timescale <= 0)
        timescale = 600;
    // Rounds to the nearest tick: 1.5 seconds at 600 gives 900/600.
    return MediaTime::Make(static_cast<int64_t>(std::llround(seconds * timescale)), timescale);
}

// Valid timescales are positive, so cross-multiplying keeps the order: 1/2 against 300/600
// compares 600 with 600 and gives 0. The epoch is ignored.
int CompareMediaTime(const MediaTime& a, const MediaTime& b)
{
    const bool aValid = a.IsValid();
    const bool bValid = b.IsValid();
    if (!aValid || !bValid)
        return static_cast<int>(aValid) - static_cast<int>(bValid);
    // Cross-multiplied in 128 bits: no rounding, no overflow.
    const __int128 left = static_cast<__int128>(a.value) * b.timescale;
    const __int128 right = static_cast<__int128>(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool IsFileURL(const std::string& url)
{
    return url.compare(0, 7, "file://") == 0;
}

std::string FilePathFromURL(const std::string& url)
{
    if (!IsFileURL(url))
        return std::string();
    std::string path;
    // "file://localhost/..." and "file:///..." both name local paths.
    size_t start = 7;
    if (url.compare(start, 9, "localhost") == 0)
        start += 9;
    for (size_t i = start; i < url.size(); ++i)
    {
        // A malformed or cut-off escape is kept literally, so "a%2" stays as it is, while "%20"
        // becomes 2 * 16 + 0 = 32, a space.
        if (url[i] == '%' && i + 2 < url.size() && orvex::platform::HexDigitValue(url[i + 1]) >= 0 && orvex::platform::HexDigitValue(url[i + 2]) >= 0)
        {
            path += static_cast<char>(orvex::platform::HexDigitValue(url[i + 1]) * 16 + orvex::platform::HexDigitValue(url[i + 2]));
            i += 2;
        }
        else
            path += url[i];
    }
    return path;
}

std::string FileURLWithPath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Unsigned bytes keep c >> 4 within 0 to 15 for non-ASCII input: 0xC3 becomes "%C3".
    for (unsigned char c : path)
    {
        // Escaping '%' itself lets a path containing a literal "%20" survive the round trip, as
        // "%2520".
        if (c == '%' || c == ' ' || c == '#' || c == '?' || c < 0x20 || c >= 0x7F)
        {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
        else
            url += static_cast<char>(c);
    }
    return url;
}
}
