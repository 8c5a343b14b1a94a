#pragma once
#include <cstdint>
#include <string>

namespace orvex::test
{
// Frame k of the test movies: one flat colour, different for every frame.
void TestMovieFrameColor(int frame, uint8_t& r, uint8_t& g, uint8_t& b);

// Writes a small movie (MPEG-4 video in an MP4 file at nearly lossless
// quality) of frameCount 64x48 frames at fps frames a second, with a short
// silent audio track when withAudio is set. False, with the reason, when the
// encoder or the file fails.
bool WriteTestMovie(const std::string& path, int frameCount, int fps, bool withAudio, std::string* error);
}
