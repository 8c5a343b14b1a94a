#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// WAVE files of 16-bit linear PCM: the microphone stand-in's source and the
// recorder's output. Any thread.
namespace orvex::media
{
struct WavFormat
{
    uint16_t channels = 1;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
};

// A RIFF/WAVE file's "fmt " and "data" chunks (other chunks skipped), every
// chunk size checked in 64 bits against the bytes there. Only 16-bit PCM is
// taken; false, with the reason, for anything else or a file cut short.
bool ParseWav(const uint8_t* data, size_t size, WavFormat& format, std::vector<int16_t>& samples, std::string* error);
// The bytes of a WAVE file of the interleaved samples.
std::vector<uint8_t> MakeWav(const WavFormat& format, const int16_t* samples, size_t count);
}
