#pragma once
// The bytes of the natural-feature tracker's binary target files, written
// at test time: keypoint files ("BXPLANT") and part feature and edgel files
// ("BXNPLAN", version 1 plain or 2 quantised by group), each with fields
// that can be given wrong values for the variants the readers refuse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvex::test
{
inline void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void PutFloat(std::vector<uint8_t>& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutU32(out, bits);
}

inline void PutTrailer(std::vector<uint8_t>& out, const char* magic, uint32_t tail = 0)
{
    out.insert(out.end(), magic, magic + 7);
    out.push_back(0);
    PutU32(out, tail);
}

struct KeypointFileOptions
{
    uint8_t version = 1;
    int64_t payloadSize = -1;  // -1: 4 x count
    int64_t count = -1;        // -1: the keypoints'
    const char* magic = "BXPLANT";
    const char* trailerMagic = "BXPLANT";
    uint32_t trailerTail = 0;
    bool withTrailer = true;
};

// keypoints: x, y pairs.
inline std::vector<uint8_t> KeypointFileBytes(const std::vector<uint16_t>& keypoints,
                                              const KeypointFileOptions& options = KeypointFileOptions())
{
    std::vector<uint8_t> out(options.magic, options.magic + 7);
    out.push_back(options.version);
    const uint32_t count = options.count >= 0 ? static_cast<uint32_t>(options.count)
                                              : static_cast<uint32_t>(keypoints.size() / 2);
    PutU32(out, options.payloadSize >= 0 ? static_cast<uint32_t>(options.payloadSize) : 4 * count);
    PutU32(out, count);
    for (uint16_t value : keypoints)
    {
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
    if (options.withTrailer)
        PutTrailer(out, options.trailerMagic, options.trailerTail);
    return out;
}

struct PartFileOptions
{
    uint8_t version = 1;
    int64_t payloadSize = -1;  // -1: the version's size
    int64_t count = -1;        // -1: the records'
    const char* trailerMagic = "BXNPLAN";
    bool withTrailer = true;
    bool withQuantisation = true;  // version 2: the offsets and scales
};

// The groups of a feature's 14 and an edgel's 17 values in version 2.
inline int PartValueGroup(uint32_t words, uint32_t k)
{
    if (k < 2)
        return 0;
    if (words == 14)
        return k < 5 ? 1 : k < 11 ? 2 : 3;
    return k < 8 ? 1 : k < 14 ? 2 : 3;
}

// records: `words` floats each (14 features, 17 edgels); frame: 19 floats
// for an edgel file, empty for a feature file. Version 2 quantises every
// group over its value range.
inline std::vector<uint8_t> PartFileBytes(uint32_t words, const std::vector<float>& records,
                                          const std::vector<float>& frame,
                                          const PartFileOptions& options = PartFileOptions())
{
    const uint32_t n = options.count >= 0 ? static_cast<uint32_t>(options.count)
                                          : static_cast<uint32_t>(records.size() / words);
    std::vector<uint8_t> payload;
    if (options.version == 2)
    {
        float low[4] = {0, 0, 0, 0}, high[4] = {0, 0, 0, 0};
        bool seen[4] = {};
        for (uint64_t i = 0; i < records.size(); ++i)
        {
            const int g = PartValueGroup(words, static_cast<uint32_t>(i % words));
            low[g] = seen[g] ? std::min(low[g], records[i]) : records[i];
            high[g] = seen[g] ? std::max(high[g], records[i]) : records[i];
            seen[g] = true;
        }
        if (options.withQuantisation && !records.empty())
        {
            for (float v : low)
                PutFloat(payload, v);
            for (int g = 0; g < 4; ++g)
                PutFloat(payload, high[g] - low[g]);
        }
        for (uint64_t i = 0; i < records.size(); ++i)
        {
            const int g = PartValueGroup(words, static_cast<uint32_t>(i % words));
            const float range = high[g] - low[g];
            const float q = range > 0 ? (records[i] - low[g]) / range * 65535.0f : 0.0f;
            const auto value = static_cast<uint16_t>(std::lround(std::clamp(q, 0.0f, 65535.0f)));
            payload.push_back(static_cast<uint8_t>(value));
            payload.push_back(static_cast<uint8_t>(value >> 8));
        }
    }
    else
        for (float v : records)
            PutFloat(payload, v);
    std::vector<uint8_t> out{'B', 'X', 'N', 'P', 'L', 'A', 'N', options.version};
    PutU32(out, options.payloadSize >= 0 ? static_cast<uint32_t>(options.payloadSize)
                                         : static_cast<uint32_t>(payload.size()));
    PutU32(out, n);
    for (float v : frame)
        PutFloat(out, v);
    out.insert(out.end(), payload.begin(), payload.end());
    if (options.withTrailer)
        PutTrailer(out, options.trailerMagic);
    return out;
}
}
