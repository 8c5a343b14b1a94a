#pragma once
#include <string>

struct AVFormatContext;

// The movie code's one road into a movie file (assets, readers, exports):
// opened with its stream information read; null on failure. Library
// messages are silenced on first use.
namespace orvex::media::detail
{
AVFormatContext* OpenMovieFile(const std::string& path);
}
