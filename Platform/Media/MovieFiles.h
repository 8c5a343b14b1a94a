#pragma once
#include <string>

struct AVFormatContext;

// The movie code's one road into a movie file (assets, readers, exports):
// opened with its stream information read (probing decodes the first
// frames); null on failure. A copy of packets needs only the headers'
// stream parameters: probing false skips the decoding. Library messages are
// silenced on first use.
namespace orvex::media::detail
{
AVFormatContext* OpenMovieFile(const std::string& path, bool probing = true);
}
