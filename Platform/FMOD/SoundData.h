#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The sound formats the kit decodes, from bytes that may come from anywhere:
// every count, offset and size is checked in 64 bits against the bytes
// present before anything is allocated.
namespace FMOD::data
{
// One decoded sound: interleaved float frames.
struct DecodedSound
{
    int channels = 0;
    int rate = 0;
    int format = 0;  // the stored sample format (FMOD_SOUND_FORMAT)
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;  // inclusive; 0 with loopStart 0: the whole sound
    std::vector<float> samples;
    uint64_t Frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Samples a sound may hold (per channel, all sub-sounds of a bank together).
constexpr uint64_t kMaxSampleValues = 64ull * 1024 * 1024;
constexpr int kMaxChannels = 8;
constexpr int kMaxSubSounds = 4096;

enum class Result
{
    kOk,
    kNotThisFormat,  // the bytes are not of this format
    kBad,            // of this format but damaged or beyond the limits
};

// RIFF WAVE: PCM 8, 16, 24 and 32-bit and 32-bit float.
Result DecodeWav(const uint8_t* bytes, size_t size, DecodedSound& out);

// Our sound bank: "OXSB", version 1, a sub-sound count and one 32-byte
// record per sub-sound (format 2 PCM16 or 5 float, channels, rate, frames,
// a 64-bit data offset from the bank's start, loop start and end frames),
// then the sample data.
constexpr char kBankMagic[4] = {'O', 'X', 'S', 'B'};
Result DecodeBank(const uint8_t* bytes, size_t size, std::vector<DecodedSound>& out);

// MPEG audio (layers I-III) through libavcodec's parser and decoder, an
// ID3v2 tag skipped; the frames must keep one rate and channel count.
Result DecodeMpeg(const uint8_t* bytes, size_t size, DecodedSound& out);

// A tracker module (IT, MOD, S3M, XM) through libopenmpt, rendered once as
// stereo float at rate, at most ten minutes of it.
Result DecodeTracker(const uint8_t* bytes, size_t size, int rate, DecodedSound& out);

// Raw PCM of a given format (FMOD_SOUND_FORMAT), channels and rate.
Result DecodeRaw(const uint8_t* bytes, size_t size, int format, int channels, int rate, DecodedSound& out);

// A bank of the given sub-sounds, written as format 2 (PCM16) or 5 (float).
struct BankEntry
{
    int format = 2;
    int channels = 1;
    int rate = 44100;
    std::vector<float> samples;  // interleaved
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
};
std::vector<uint8_t> EncodeBank(const std::vector<BankEntry>& entries);
// A RIFF WAVE of 16-bit PCM.
std::vector<uint8_t> EncodeWav16(const std::vector<float>& samples, int channels, int rate);

// What the leading bytes say the data is: 8 bank, 20 WAV, 14 Ogg Vorbis,
// 13 MPEG audio, 12/10/17/21 tracker modules, 0 unknown.
int SniffSoundType(const uint8_t* bytes, size_t size);
}
