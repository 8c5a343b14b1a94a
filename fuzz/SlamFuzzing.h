#pragma once
// What the SLAM harnesses share: the input read as bytes (wrapping round
// when it runs out, so every input reaches the code), values in a range
// from single bytes, a check that traps, and the finiteness test of poses
// and points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct SlamFuzzReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return size == 0 ? 0 : data[at++ % size]; }
    // A value in [lo, hi] from one byte.
    float range(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(byte()) / 255.0f; }
};

// The input read once through (0 past its end): bytes, big-endian words,
// and values, small ones (a signed 16-bit number over the scale) unless the
// kind byte before them is 240 or more, then any float's bits.
struct SlamFuzzValueReader
{
    const uint8_t* data;
    size_t size;
    float scale;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    float value()
    {
        const uint8_t kind = byte();
        if (kind < 240)
        {
            const int16_t high = static_cast<int16_t>(byte() << 8 | byte());
            return static_cast<float>(high) / scale;
        }
        const uint32_t bits = word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

// A value in [lo, hi], or one time in 20 each NaN, infinity, -1e30 or 0
// (SlamFrameFuzzing.h has its own mix for frames).
inline float SlamFuzzHostileValue(SlamFuzzReader& in, float lo, float hi)
{
    switch (in.byte() % 20)
    {
    case 0:
        return NAN;
    case 1:
        return INFINITY;
    case 2:
        return -1e30f;
    case 3:
        return 0.0f;
    default:
        return in.range(lo, hi);
    }
}

inline void SlamFuzzCheck(bool condition)
{
    if (!condition)
        __builtin_trap();
}

inline bool SlamFuzzFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}
