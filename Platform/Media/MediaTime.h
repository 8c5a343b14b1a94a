#pragma once
#include <cstdint>
#include <string>

// Media times (a value over a timescale, with flags and an epoch) and the
// URLs media objects are made from.
namespace orvex::media
{
enum MediaTimeFlags : uint32_t
{
    kMediaTimeValid = 1,
};

struct MediaTime
{
    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static MediaTime Make(int64_t value, int32_t timescale)
    {
        MediaTime time;
        time.value = value;
        time.timescale = timescale;
        time.flags = timescale > 0 ? static_cast<uint32_t>(kMediaTimeValid) : 0u;
        return time;
    }
    static MediaTime Zero() { return Make(0, 1); }
    bool IsValid() const { return (flags & kMediaTimeValid) != 0 && timescale > 0; }
    // 0 for an invalid time.
    double Seconds() const { return IsValid() ? static_cast<double>(value) / timescale : 0.0; }
};

// A time of the given seconds on a timescale (600 when none is given).
MediaTime MediaTimeFromSeconds(double seconds, int32_t timescale = 600);
// <0, 0, >0 by the instants the times stand for (exact across timescales);
// invalid times order before every valid one and equal each other.
int CompareMediaTime(const MediaTime& a, const MediaTime& b);
inline bool operator==(const MediaTime& a, const MediaTime& b) { return CompareMediaTime(a, b) == 0; }
inline bool operator<(const MediaTime& a, const MediaTime& b) { return CompareMediaTime(a, b) < 0; }

// "file://" URLs name local files; anything else is remote here.
bool IsFileURL(const std::string& url);
// The path of a file URL (percent escapes decoded); empty for other URLs.
std::string FilePathFromURL(const std::string& url);
// The file URL of a local path.
std::string FileURLWithPath(const std::string& path);
}
