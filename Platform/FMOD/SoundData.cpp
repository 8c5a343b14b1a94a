/*
 * Converts sound data between stored bytes and interleaved floats, and names a data type from its
 * leading bytes. DecodeWav and DecodeBank walk and check their containers, then pass the sample
 * bytes to DecodeRaw, which sizes the output and reads each value through SampleAt. EncodeBank and
 * EncodeWav16 go the other way, writing little-endian fields with the Put helpers; the bank header
 * written there has the layout DecodeBank reads. The functions share no state beyond their
 * arguments.
 */
#include "Platform/FMOD/SoundData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace FMOD::data
{
namespace
{
// Combining single bytes makes the read independent of alignment and host byte order. The Read
// helpers check no bounds; callers do that first.
uint16_t ReadU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t ReadU32(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t ReadU64(const uint8_t* p)
{
    return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
}
void PutU16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    PutU16(out, v & 0xffff);
    PutU16(out, v >> 16);
}
void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, static_cast<uint32_t>(v >> 32));
}

// A result of 0 marks an unknown format, which DecodeRaw must refuse before it divides by the
// frame size.
int BytesPerSample(int format)
{
    switch (format)
    {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 5: return 4;
    default: return 0;
    }
}

float SampleAt(const uint8_t* p, int format)
{
    switch (format)
    {
    // 8-bit samples are unsigned around 128: 0 gives -1.0, 128 gives 0.0 and 255 about 0.992.
    case 1: return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 2: return static_cast<int16_t>(ReadU16(p)) / 32768.0f;
    case 3:
    {
        // The three bytes go into the top of the word so that their sign bit lands in bit 31 and
        // the 32-bit divisor applies. Bytes 00 00 40 become 0x40000000, which is 0.5.
        int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                         (static_cast<uint32_t>(p[2]) << 24));
        return static_cast<float>(v / 2147483648.0);
    }
    case 4: return static_cast<float>(static_cast<int32_t>(ReadU32(p)) / 2147483648.0);
    case 5:
    {
        uint32_t bits = ReadU32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        // Stored non-finite values would poison every mix they reach.
        return std::isfinite(f) ? std::clamp(f, -16.0f, 16.0f) : 0.0f;
    }
    default: return 0.0f;
    }
}
}

Result DecodeRaw(const uint8_t* bytes, size_t size, int format, int channels, int rate, DecodedSound& out)
{
    const int width = BytesPerSample(format);
    if (width == 0 || channels < 1 || channels > kMaxChannels || rate < 1 || rate > 384000)
        return Result::kBad;
    const uint64_t frameBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(channels);
    // Division drops an incomplete last frame: 10 bytes of stereo PCM16 make 2 frames and the last
    // 2 bytes are ignored. Input shorter than one frame gives kOk with no samples.
    const uint64_t frames = static_cast<uint64_t>(size) / frameBytes;
    if (frames * static_cast<uint64_t>(channels) > kMaxSampleValues)
        return Result::kBad;
    // The loop points in out are left as the caller had them; DecodeBank sets them afterwards.
    out.channels = channels;
    out.rate = rate;
    out.format = format;
    out.samples.resize(static_cast<size_t>(frames * static_cast<uint64_t>(channels)));
    for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = SampleAt(bytes + i * static_cast<size_t>(width), format);
    return Result::kOk;
}

Result DecodeWav(const uint8_t* bytes, size_t size, DecodedSound& out)
{
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return Result::kNotThisFormat;
    int format = 0, channels = 0, rate = 0;
    bool haveFormat = false;
    uint64_t pos = 12;
    // pos is 64-bit, so adding a 32-bit chunk length cannot wrap. The condition also guarantees
    // that the 8-byte chunk header is present and that size - body is not negative.
    while (pos + 8 <= size)
    {
        const uint8_t* chunk = bytes + pos;
        const uint64_t length = ReadU32(chunk + 4);
        const uint64_t body = pos + 8;
        // The last chunk may be cut short (a recording that stopped): take
        // what is there of data, refuse a short header.
        const uint64_t present = std::min<uint64_t>(length, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            if (present < 16)
                return Result::kBad;
            const uint16_t tag = ReadU16(chunk + 8);
            channels = ReadU16(chunk + 10);
            // Capped so that the cast cannot turn negative; DecodeRaw then refuses rates above
            // 384000.
            rate = static_cast<int>(std::min<uint32_t>(ReadU32(chunk + 12), 0x7fffffff));
            const uint16_t bits = ReadU16(chunk + 22);
            uint16_t effectiveTag = tag;
            // The sub-format word sits at bytes 24 and 25 of the chunk body, hence the 26. A
            // shorter extensible header keeps the tag 0xfffe and is refused below.
            if (tag == 0xfffe && present >= 26)
                effectiveTag = ReadU16(chunk + 32);  // extensible: the sub-format's first word
            // Integer format codes equal the sample width in bytes, so 24 bits gives format 3.
            if (effectiveTag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
                format = bits / 8;
            else if (effectiveTag == 3 && bits == 32)
                format = 5;
            else
                return Result::kBad;
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!haveFormat)
                return Result::kBad;
            // The first data chunk settles the result; chunks after it are not looked at.
            return DecodeRaw(bytes + body, static_cast<size_t>(present), format, channels, rate, out);
        }
        // Chunks start on even offsets: a chunk at 12 with length 5 has its body at 20, and the
        // next one starts at 26.
        pos = body + length + (length & 1);
    }
    return Result::kBad;
}

Result DecodeBank(const uint8_t* bytes, size_t size, std::vector<DecodedSound>& out)
{
    if (size < 12 || std::memcmp(bytes, kBankMagic, 4) != 0)
        return Result::kNotThisFormat;
    if (ReadU32(bytes + 4) != 1)
        return Result::kBad;
    const uint64_t count = ReadU32(bytes + 8);
    // Once this holds, all records lie inside the buffer and the loops can read them without
    // further checks.
    if (count > static_cast<uint64_t>(kMaxSubSounds) || 12 + count * 32 > size)
        return Result::kBad;
    uint64_t total = 0;
    // The first pass checks the records before out is cleared, so a refusal here leaves the
    // caller's vector unchanged.
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint8_t* rec = bytes + 12 + i * 32;
        const int format = static_cast<int>(ReadU32(rec));
        const uint64_t channels = ReadU32(rec + 4);
        const uint64_t frames = ReadU32(rec + 12);
        const uint64_t offset = ReadU64(rec + 16);
        if ((format != 2 && format != 5) || channels < 1 || channels > static_cast<uint64_t>(kMaxChannels))
            return Result::kBad;
        const uint64_t bytesNeeded = frames * channels * static_cast<uint64_t>(BytesPerSample(format));
        // Comparing with size - offset avoids a sum that a huge 64-bit offset could wrap.
        // bytesNeeded itself stays below 2^37.
        if (offset > size || bytesNeeded > size - offset)
            return Result::kBad;
        // Records may point at the same bytes, so the file's size does not bound the decoded
        // total; this sum does.
        total += frames * channels;
        if (total > kMaxSampleValues)
            return Result::kBad;
    }
    out.clear();
    out.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint8_t* rec = bytes + 12 + i * 32;
        const int format = static_cast<int>(ReadU32(rec));
        const int channels = static_cast<int>(ReadU32(rec + 4));
        const uint32_t rate = ReadU32(rec + 8);
        const uint64_t frames = ReadU32(rec + 12);
        const uint64_t offset = ReadU64(rec + 16);
        DecodedSound sound;
        const size_t bytesNeeded = static_cast<size_t>(frames * static_cast<uint64_t>(channels) *
                                                       static_cast<uint64_t>(BytesPerSample(format)));
        // After the first pass only a rate of 0 or above 384000 can still fail here, and out then
        // keeps the sounds decoded so far.
        if (DecodeRaw(bytes + offset, bytesNeeded, format, channels, static_cast<int>(std::min<uint32_t>(rate, 0x7fffffff)),
                      sound) != Result::kOk)
            return Result::kBad;
        sound.loopStart = ReadU32(rec + 24);
        sound.loopEnd = ReadU32(rec + 28);
        out.push_back(std::move(sound));
    }
    return Result::kOk;
}

std::vector<uint8_t> EncodeBank(const std::vector<BankEntry>& entries)
{
    std::vector<uint8_t> out(kBankMagic, kBankMagic + 4);
    PutU32(out, 1);
    PutU32(out, static_cast<uint32_t>(entries.size()));
    // Sample data starts right after the records and follows their order. With two entries the
    // first offset is 12 + 64 = 76; if that entry has 100 stereo PCM16 frames, the second is 476.
    uint64_t offset = 12 + 32 * static_cast<uint64_t>(entries.size());
    for (const BankEntry& e : entries)
    {
        const uint64_t frames = e.channels > 0 ? e.samples.size() / static_cast<size_t>(e.channels) : 0;
        PutU32(out, static_cast<uint32_t>(e.format));
        PutU32(out, static_cast<uint32_t>(e.channels));
        PutU32(out, static_cast<uint32_t>(e.rate));
        PutU32(out, static_cast<uint32_t>(frames));
        PutU64(out, offset);
        PutU32(out, e.loopStart);
        PutU32(out, e.loopEnd);
        offset += frames * static_cast<uint64_t>(e.channels) * static_cast<uint64_t>(BytesPerSample(e.format));
    }
    for (const BankEntry& e : entries)
        for (float s : e.samples)
        {
            if (e.format == 5)
            {
                uint32_t bits;
                std::memcpy(&bits, &s, 4);
                PutU32(out, bits);
            }
            else
            {
                // The upper bound keeps 1.0 from rounding to 32768, which would wrap to -32768 in
                // 16 bits. So 1.0 is stored as 32767, 0.5 as 16384 and -1.0 as -32768.
                const long v = std::lround(std::clamp(s, -1.0f, 32767.0f / 32768.0f) * 32768.0f);
                PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
            }
        }
    return out;
}

std::vector<uint8_t> EncodeWav16(const std::vector<float>& samples, int channels, int rate)
{
    std::vector<uint8_t> out;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the fmt chunk, 8 of the data
    // header and the samples. 1000 samples give 2036.
    PutU32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, static_cast<uint32_t>(channels));
    PutU32(out, static_cast<uint32_t>(rate));
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    PutU32(out, static_cast<uint32_t>(rate * channels * 2));
    PutU16(out, static_cast<uint32_t>(channels * 2));
    PutU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutU32(out, dataBytes);
    for (float s : samples)
    {
        const long v = std::lround(std::clamp(s, -1.0f, 32767.0f / 32768.0f) * 32768.0f);
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    return out;
}

// The results are FMOD_SOUND_TYPE values. Signatures are tested from specific to loose, so the
// short MPEG sync pattern comes last and cannot claim data that another test recognises.
int SniffSoundType(const uint8_t* bytes, size_t size)
{
    if (size >= 4 && std::memcmp(bytes, kBankMagic, 4) == 0)
        return 8;
    if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0)
        return 20;
    if (size >= 4 && std::memcmp(bytes, "OggS", 4) == 0)
        return 14;
    if (size >= 4 && std::memcmp(bytes, "IMPM", 4) == 0)
        return 10;
    if (size >= 17 && std::memcmp(bytes, "Extended Module: ", 17) == 0)
        return 21;
    if (size >= 48 && std::memcmp(bytes + 44, "SCRM", 4) == 0)
        return 17;
    // A MOD file has no signature at its start; its tag follows the title, the 31 sample records
    // and the order table.
    if (size >= 1084 && (std::memcmp(bytes + 1080, "M.K.", 4) == 0 || std::memcmp(bytes + 1080, "4CHN", 4) == 0 ||
                         std::memcmp(bytes + 1080, "8CHN", 4) == 0))
        return 12;
    // Looser than the header test in DecodeMpeg, so 13 does not promise that decoding will
    // succeed.
    if (size >= 3 && (std::memcmp(bytes, "ID3", 3) == 0 || (bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0)))
        return 13;
    return 0;
}
}
