/*
 * Samples a clip's curves at a time, treating the streamed, dense and constant curves as one run
 * of indices in that order. Only the streamed ones carry state: AdvanceCache walks the key words
 * up to the time and leaves the latest key of a curve in the ClipMemory, where Cubic evaluates it.
 * The bulk and the single-curve entry points take their counts from the same helpers, so an index
 * names the same curve in both.
 */
#include "Runtime/Galvrin/ClipCurves.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/ControllerRecords.h"

namespace galvrin
{
namespace
{
uint32_t StreamedCount(const Clip& clip, const ClipMemory& memory)
{
    const uint32_t stored = clip.m_StreamedClip.data.IsNull() ? 0 : clip.m_StreamedClip.curveCount;
    // The smaller of the two counts wins, so the cache is not indexed past the count its memory
    // states.
    return stored < memory.m_StreamedCount ? stored : memory.m_StreamedCount;
}

uint32_t DenseCount(const Clip& clip)
{
    const DenseClip& dense = clip.m_DenseClip;
    // Without samples or frames the dense part is empty and the constants follow the streamed
    // curves directly; DenseValue can then rely on at least one frame.
    return dense.m_SampleArray.IsNull() || dense.m_FrameCount <= 0 ? 0 : dense.m_CurveCount;
}

// Brings the key cache to time. The walk stops at the first frame later than
// time, at the end of the words and at a frame whose keys run past them;
// keys of curves past the streamed count are skipped.
void AdvanceCache(const Clip& clip, float time, ClipMemory& memory)
{
    if (time == memory.m_CacheTime)
        return;
    if (time < memory.m_CacheTime)
    {
        memory.m_ReadPosition = 0;
        memory.m_CacheTime = -std::numeric_limits<float>::infinity();
    }
    const StreamedClip& streamed = clip.m_StreamedClip;
    const uint32_t* words = streamed.data.Get();
    const uint64_t size = words != nullptr ? streamed.dataSize : 0;
    const uint32_t curves = StreamedCount(clip, memory);
    uint64_t at = memory.m_ReadPosition / 4;
    // A frame is its time, its key count and five words per key (curve, then four coefficients),
    // so a frame of 3 keys takes 2 + 15 = 17 words.
    while (at + 2 <= size)
    {
        float frameTime;
        std::memcpy(&frameTime, &words[at], 4);
        // Written as a negation so that a NaN frame time also ends the walk.
        if (!(frameTime <= time))
            break;
        const uint64_t keys = words[at + 1];
        if (at + 2 + 5 * keys > size)
            break;
        const uint32_t* key = &words[at + 2];
        for (uint64_t k = 0; k < keys; ++k, key += 5)
        {
            const uint32_t curve = key[0];
            if (curve >= curves)
                continue;
            float* entry = &memory.m_StreamedCache[5 * static_cast<uint64_t>(curve)];
            // The key's frame time takes the place of its curve number, since Cubic measures time
            // from it.
            entry[0] = frameTime;
            std::memcpy(entry + 1, key + 1, 16);
        }
        at += 2 + 5 * keys;
    }
    memory.m_CacheTime = time;
    memory.m_ReadPosition = at * 4 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(at * 4);
}

float Cubic(const float* entry, float time)
{
    // The coefficients run from the cube down to the constant. For the entry {1, 2, 0, 3, 4} at
    // time 1.5, u is 0.5 and the result is ((1 + 0) * 0.5 + 3) * 0.5 + 4 = 5.75.
    const float u = time - entry[0];
    return ((entry[1] * u + entry[2]) * u + entry[3]) * u + entry[4];
}

float DenseValue(const DenseClip& dense, uint32_t curve, float time)
{
    // With begin time 0 and 30 samples a second, time 0.05 gives x = 1.5: frames 1 and 2, mixed
    // half and half.
    const float x = (time - dense.m_BeginTime) * dense.m_SampleRate;
    const float whole = std::trunc(x);
    const float fraction = x - whole;
    // Frames the samples hold (the read's repair keeps frames x curves within them).
    const int64_t frames = dense.m_FrameCount;
    auto clampFrame = [&](double f) -> int64_t {
        // The negated test sends NaN to frame 0 as well; both ends are settled before the cast,
        // which could not hold such values.
        if (!(f > 0.0))
            return 0;
        return f >= static_cast<double>(frames - 1) ? frames - 1 : static_cast<int64_t>(f);
    };
    const int64_t f0 = clampFrame(whole);
    const int64_t f1 = clampFrame(static_cast<double>(whole) + 1.0);
    const float* samples = dense.m_SampleArray.Get();
    const float s0 = samples[static_cast<uint64_t>(f0) * dense.m_CurveCount + curve];
    const float s1 = samples[static_cast<uint64_t>(f1) * dense.m_CurveCount + curve];
    // An infinite x leaves a NaN fraction, which counts as 0 so that the frame's own sample is
    // returned.
    return s0 + (std::isfinite(fraction) ? fraction : 0.0f) * (s1 - s0);
}
}

void EvaluateClip(const Clip& clip, float time, ClipMemory& memory, float* values)
{
    const uint32_t streamed = StreamedCount(clip, memory);
    if (streamed != 0)
    {
        AdvanceCache(clip, time, memory);
        // Four curves a step, the same arithmetic as one by one.
        const float* entry = memory.m_StreamedCache;
        uint32_t c = 0;
        for (; c + 4 <= streamed; c += 4, entry += 20)
        {
            values[c] = Cubic(entry, time);
            values[c + 1] = Cubic(entry + 5, time);
            values[c + 2] = Cubic(entry + 10, time);
            values[c + 3] = Cubic(entry + 15, time);
        }
        for (; c < streamed; ++c, entry += 5)
            values[c] = Cubic(entry, time);
    }
    const uint32_t dense = DenseCount(clip);
    for (uint32_t d = 0; d < dense; ++d)
        values[streamed + d] = DenseValue(clip.m_DenseClip, d, time);
    const ConstantClip& constants = clip.m_ConstantClip;
    const uint32_t stored = constants.data.IsNull() ? 0 : constants.curveCount;
    const uint32_t n = memory.m_ConstantCount < 0 ? 0 : static_cast<uint32_t>(memory.m_ConstantCount);
    const uint32_t copied = n < stored ? n : stored;
    if (copied != 0)
        std::memcpy(values + streamed + dense, constants.data.Get(), sizeof(float) * copied);
}

float EvaluateClipCurve(const Clip& clip, float time, ClipMemory& memory, uint32_t index)
{
    const uint32_t streamed = StreamedCount(clip, memory);
    if (index < streamed)
    {
        // This advances the keys of every streamed curve, so further reads at the same time cost
        // no walk, while going back to an earlier time walks from the first frame again.
        AdvanceCache(clip, time, memory);
        return Cubic(&memory.m_StreamedCache[5 * static_cast<uint64_t>(index)], time);
    }
    // The index is rebased part by part: with 4 streamed and 3 dense curves, index 5 is dense
    // curve 1 and index 7 is constant 0.
    index -= streamed;
    const uint32_t dense = DenseCount(clip);
    if (index < dense)
        return DenseValue(clip.m_DenseClip, index, time);
    index -= dense;
    const ConstantClip& constants = clip.m_ConstantClip;
    return !constants.data.IsNull() && index < constants.curveCount ? constants.data[index] : 0.0f;
}
}
