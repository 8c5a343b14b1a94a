/*
 * Evaluates a gradient with integer arithmetic and flattens it into a table of times, colours and
 * reciprocals. Evaluate turns t into a 16-bit time, then FindSegment picks the pair of keys around
 * it and a weight of 0 to 256. Colour and alpha go through this separately, since each has its own
 * times, and are joined in one packed word. PackedGradient::Build samples Evaluate at the key
 * times, so a later change to the keys needs another Build.
 */
#include "Runtime/Math/Gradient.h"

#include <cstring>

namespace
{
uint32_t ToWord(const ColorRGBA32& color)
{
    // The shifts put red in the lowest byte whatever the byte order of the machine.
    return static_cast<uint32_t>(color.r) | static_cast<uint32_t>(color.g) << 8 |
           static_cast<uint32_t>(color.b) << 16 | static_cast<uint32_t>(color.a) << 24;
}

ColorRGBA32 FromWord(uint32_t word)
{
    return ColorRGBA32(static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                       static_cast<uint8_t>(word >> 24));
}

// Two channels at once: red with blue, green with alpha, each pair in the
// word masked by 0x00FF00FF; f is 0 ... 256.
uint32_t LerpChannels(uint32_t from, uint32_t to, uint32_t f)
{
    const uint32_t mask = 0x00FF00FFu;
    const uint32_t lo1 = from & mask, hi1 = to & mask;
    const uint32_t lo2 = (from >> 8) & mask, hi2 = (to >> 8) & mask;
    // A negative difference wraps around in unsigned arithmetic, and the mask drops the fraction
    // bits and any excess. Red 200 to 100 at f = 128 adds -100 * 128 / 256 = -50, giving 150.
    const uint32_t redBlue = (lo1 + (((hi1 - lo1) * f) >> 8)) & mask;
    const uint32_t greenAlpha = (lo2 + (((hi2 - lo2) * f) >> 8)) & mask;
    return redBlue | (greenAlpha << 8);
}

// The segment of the first count times that holds tau (clamped into them), and
// the fraction along it as 0 ... 256.
void FindSegment(const uint16_t* times, int count, uint32_t tau, int& segment, uint32_t& f)
{
    // count must be at least 2, since times[segment + 1] is read below; Evaluate checks this
    // before calling.
    if (tau < times[0])
        tau = times[0];
    if (tau > times[count - 1])
        tau = times[count - 1];
    segment = 0;
    // A tau equal to a later key's time stays in the segment that ends there, where f is 256 and
    // yields that key's value exactly.
    while (segment < count - 2 && tau > times[segment + 1])
        ++segment;
    const uint32_t start = times[segment];
    uint32_t length = static_cast<uint32_t>(times[segment + 1]) - start;
    // Two keys at the same time would otherwise divide by zero.
    if (static_cast<uint32_t>(times[segment + 1]) < start || length == 0)
        length = 1;
    const uint32_t offset = tau > start ? tau - start : 0;
    // offset is at most 65535, so the shift fits in 32 bits. For tau 32768 between 0 and 65535,
    // 2^31 / 65535 gives 32768 and f is 128.
    f = ((offset << 16) / length) >> 8;
}
}

Gradient::Gradient() : m_Keys{}, m_ColorTimes{}, m_AlphaTimes{}, m_NumColorKeys(2), m_NumAlphaKeys(2)
{
    m_Keys[0] = m_Keys[1] = ColorRGBA32(255, 255, 255, 255);
    m_ColorTimes[1] = 65535;
    m_AlphaTimes[1] = 65535;
}

ColorRGBA32 Gradient::Evaluate(float t) const
{
    uint32_t tau;
    if (t < 0.0f)
        tau = 0;
    else if (t > 1.0f)
        tau = 65535;
    else
        tau = static_cast<uint32_t>(t * 65535.0f + 0.5f);

    uint32_t result = 0xFFFFFFFFu;
    // The counts are limited in locals because this method is const. With fewer than two colour
    // keys the colour stays white.
    const int colorKeys = m_NumColorKeys > kMaxKeys ? kMaxKeys : m_NumColorKeys;
    const int alphaKeys = m_NumAlphaKeys > kMaxKeys ? kMaxKeys : m_NumAlphaKeys;
    if (colorKeys >= 2)
    {
        int i;
        uint32_t f;
        FindSegment(m_ColorTimes, colorKeys, tau, i, f);
        result = LerpChannels(ToWord(m_Keys[i]), ToWord(m_Keys[i + 1]), f);
    }
    if (alphaKeys >= 2)
    {
        int i;
        uint32_t f;
        FindSegment(m_AlphaTimes, alphaKeys, tau, i, f);
        const uint32_t from = m_Keys[i].a, to = m_Keys[i + 1].a;
        const uint32_t alpha = (from + (((to - from) * f) >> 8)) & 0xFFu;
        // Replaces the alpha that LerpChannels blended along the colour times, because alpha keys
        // have times of their own.
        result = (result & 0x00FFFFFFu) | (alpha << 24);
    }
    return FromWord(result);
}

void Gradient::ValidateKeyCounts()
{
    if (m_NumColorKeys > kMaxKeys)
        m_NumColorKeys = kMaxKeys;
    if (m_NumAlphaKeys > kMaxKeys)
        m_NumAlphaKeys = kMaxKeys;
    if (m_NumColorKeys < 2)
    {
        m_NumColorKeys = 2;
        // Red, green and blue are copied one by one, because the alpha byte of the same entry
        // belongs to alpha key 1 and may be in use.
        m_Keys[1].r = m_Keys[0].r;
        m_Keys[1].g = m_Keys[0].g;
        m_Keys[1].b = m_Keys[0].b;
        m_ColorTimes[0] = 0;
        m_ColorTimes[1] = 65535;
    }
    if (m_NumAlphaKeys < 2)
    {
        m_NumAlphaKeys = 2;
        m_Keys[1].a = m_Keys[0].a;
        m_AlphaTimes[0] = 0;
        m_AlphaTimes[1] = 65535;
    }
}

void PackedGradient::Build(const Gradient& gradient)
{
    const int colorKeys = gradient.m_NumColorKeys > Gradient::kMaxKeys ? Gradient::kMaxKeys : gradient.m_NumColorKeys;
    const int alphaKeys = gradient.m_NumAlphaKeys > Gradient::kMaxKeys ? Gradient::kMaxKeys : gradient.m_NumAlphaKeys;
    uint32_t n = 0;
    // At most 8 + 8 times are gathered, which just fills the kMaxTimes entries.
    for (int i = 0; i < colorKeys; ++i)
        times[n++] = gradient.m_ColorTimes[i];
    for (int i = 0; i < alphaKeys; ++i)
        times[n++] = gradient.m_AlphaTimes[i];

    // Duplicates: a later equal entry changes places with the last one.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n;)
        {
            // j stays put after a removal, since the entry moved in hasn't been compared yet: 0,
            // 65535, 0, 65535 shrinks to 0, 65535. Moving the last entry can break the order, so
            // the sort has to follow.
            if (times[j] == times[i])
            {
                times[j] = times[n - 1];
                --n;
            }
            else
                ++j;
        }
    // An exchange sort that steps back after each swap.
    for (uint32_t i = 1; i < n;)
    {
        if (times[i - 1] > times[i])
        {
            const uint32_t swap = times[i - 1];
            times[i - 1] = times[i];
            times[i] = swap;
            if (i > 1)
                --i;
        }
        else
            ++i;
    }

    for (uint32_t k = 0; k < n; ++k)
        colors[k] = ToWord(gradient.Evaluate(static_cast<float>(times[k]) / 65535.0f));
    for (uint32_t k = n; k < static_cast<uint32_t>(kMaxTimes); ++k)
        colors[k] = times[k] = 0;
    count = n;
    rcp[0] = 0;
    for (uint32_t k = 1; k < static_cast<uint32_t>(kMaxTimes); ++k)
    {
        if (k >= n)
        {
            rcp[k] = 0;
            continue;
        }
        uint32_t difference = times[k] - times[k - 1];
        if (difference == 0)
            difference = 1;
        // The division truncates and the 1 lifts the result above the exact quotient: a difference
        // of 65535 gives 256 + 1 = 257.
        rcp[k] = (1u << 24) / difference + 1;
    }
}
