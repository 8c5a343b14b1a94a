/*
 * Reads and writes WAVE files of 16-bit PCM held in memory. The parser walks the chunks from byte
 * 12, needs the format before the samples and stops at the first data chunk; the writer puts out a
 * fixed 44-byte header followed by the samples. Numbers are assembled byte by byte in
 * little-endian order, so the host's own byte order does not matter.
 */
#include "Platform/Media/WavFile.h"

#include <cstring>

namespace orvex::media
{
namespace
{
uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
bool Fail(std::string* error, const char* reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}
}

bool ParseWav(const uint8_t* data, size_t size, WavFormat& format, std::vector<int16_t>& samples, std::string* error)
{
    samples.clear();
    if (data == nullptr || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return Fail(error, "not a RIFF/WAVE file");
    bool haveFormat = false;
    uint64_t offset = 12;
    while (offset + 8 <= size)
    {
        const uint8_t* chunk = data + offset;
        const uint64_t length = Read32(chunk + 4);
        // The loop condition guarantees offset + 8 <= size, so the subtraction cannot wrap. With
        // 100 bytes and a chunk at 40, at most 52 may follow its header.
        if (length > uint64_t(size) - offset - 8)
            return Fail(error, "a chunk runs past the end of the file");
        const uint8_t* body = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            if (length < 16)
                return Fail(error, "a format chunk too short");
            if (Read16(body) != 1)
                return Fail(error, "not linear PCM");
            // Written before any samples are found, so a false return can leave format changed.
            format.channels = Read16(body + 2);
            format.sampleRate = Read32(body + 4);
            format.bitsPerSample = Read16(body + 14);
            if (format.bitsPerSample != 16 || format.channels == 0 || format.sampleRate == 0)
                return Fail(error, "not 16-bit PCM");
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!haveFormat)
                return Fail(error, "samples before their format");
            // Two bytes a sample; the last byte of an odd length is dropped.
            samples.resize(size_t(length / 2));
            for (size_t k = 0; k < samples.size(); ++k)
                samples[k] = int16_t(Read16(body + 2 * k));
            return true;
        }
        // Chunks are padded to an even length.
        offset += 8 + length + (length & 1);
    }
    return Fail(error, haveFormat ? "no samples" : "no format");
}

std::vector<uint8_t> MakeWav(const WavFormat& format, const int16_t* samples, size_t count)
{
    const uint32_t bytes = uint32_t(count * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + bytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The size counts what follows this field: 4 for "WAVE", 24 for the format chunk, 8 for the
    // data header, then the samples. Ten samples give 56 in a 64-byte file.
    Put32(out, 36 + bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, format.channels);
    Put32(out, format.sampleRate);
    // Bytes per second: 44100 Hz in stereo gives 176400.
    Put32(out, format.sampleRate * format.channels * 2);
    Put16(out, uint16_t(format.channels * 2));
    Put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, bytes);
    for (size_t k = 0; k < count; ++k)
        Put16(out, uint16_t(samples[k]));
    return out;
}
}
