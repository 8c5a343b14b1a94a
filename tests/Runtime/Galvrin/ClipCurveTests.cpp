#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/ClipCurves.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "tests/support/AnimationFixtures.h"

namespace clip_curve_tests
{
using namespace galvrin;

// A clip memory as the animator's set-up makes it for the clip.
struct Memory
{
    std::vector<float> cache;
    ClipMemory memory;
    explicit Memory(const Clip& clip)
    {
        cache.assign(5 * size_t(clip.m_StreamedClip.curveCount) + 5, 0.0f);
        memory.m_StreamedCache = cache.data();
        memory.m_StreamedCount = clip.m_StreamedClip.curveCount;
        memory.m_ConstantCount = static_cast<int32_t>(clip.m_ConstantClip.curveCount);
    }
};

// The streamed piece of a curve at time from the fixture's key layout,
// found by reading the words afresh (up to the last whole frame).
float ReferenceStreamed(const Clip& clip, uint32_t curve, float time)
{
    const uint32_t* words = clip.m_StreamedClip.data.Get();
    uint32_t at = 0;
    float frameTime = 0.0f, coefficients[4] = {};
    while (at + 2 <= clip.m_StreamedClip.dataSize)
    {
        float t;
        std::memcpy(&t, &words[at], 4);
        if (t > time)
            break;
        const uint32_t keys = words[at + 1];
        if (at + 2 + 5 * keys > clip.m_StreamedClip.dataSize)
            break;  // a frame cut short is not read
        for (uint32_t k = 0; k < keys; ++k)
            if (words[at + 2 + 5 * k] == curve)
            {
                frameTime = t;
                std::memcpy(coefficients, &words[at + 3 + 5 * k], 16);
            }
        at += 2 + 5 * keys;
    }
    const float u = time - frameTime;
    return ((coefficients[0] * u + coefficients[1]) * u + coefficients[2]) * u + coefficients[3];
}

TEST(ClipCurves, StreamedDenseAndConstantCurvesInOrder)
{
    orvex::test::MuscleClipHolder holder;
    orvex::test::BuildMuscleClip(holder, {6, 8, 3, 5, 2, true});
    const Clip& clip = *holder.constant->m_Clip;
    Memory m(clip);
    std::vector<float> values(11, -99.0f);
    // Forward, the same time twice, then back to an earlier time: the
    // values always equal a fresh walk's.
    for (float time : {0.0f, 0.05f, 0.05f, 0.12f, 0.2f, 0.01f, 0.2f})
    {
        const uint32_t before = m.memory.m_ReadPosition;
        const float cachedBefore = m.memory.m_CacheTime;
        EvaluateClip(clip, time, m.memory, values.data());
        if (time == cachedBefore)
        {
            EXPECT_EQ(before, m.memory.m_ReadPosition) << "the cache stays for the same time";
        }
        Memory fresh(clip);
        for (uint32_t c = 0; c < 6; ++c)
        {
            EXPECT_FLOAT_EQ(ReferenceStreamed(clip, c, time), values[c]) << "streamed " << c << " at " << time;
            EXPECT_EQ(values[c], EvaluateClipCurve(clip, time, fresh.memory, c));
        }
        for (uint32_t c = 6; c < 11; ++c)
            EXPECT_EQ(values[c], EvaluateClipCurve(clip, time, fresh.memory, c)) << c;
    }
    // Constants are stored values; an index past the curves reads 0.
    EXPECT_EQ(clip.m_ConstantClip.data[1], values[10]);
    EXPECT_EQ(0.0f, EvaluateClipCurve(clip, 0.1f, m.memory, 11));
    // The constant count the animator allows bounds the copy.
    m.memory.m_ConstantCount = 1;
    values[10] = -99.0f;
    EvaluateClip(clip, 0.1f, m.memory, values.data());
    EXPECT_EQ(-99.0f, values[10]);
}

// The four-curves-a-step walk against one curve at a time, on clips of
// curve counts around the step and on times drawn at random (forward runs
// broken by jumps back).
TEST(ClipCurves, FourCurvesAStepEqualOneByOneOnRandomClips)
{
    std::mt19937 random(20270101);
    std::uniform_real_distribution<float> draw(0.0f, 0.3f);
    for (uint32_t curves : {1u, 3u, 4u, 5u, 8u, 13u})
    {
        orvex::test::MuscleClipHolder holder;
        orvex::test::BuildMuscleClip(holder, {curves, 4 + curves % 5, 0, 0, 0, false});
        const Clip& clip = *holder.constant->m_Clip;
        Memory m(clip);
        std::vector<float> values(curves);
        float time = 0.0f;
        for (int step = 0; step < 40; ++step)
        {
            time = step % 9 == 8 ? draw(random) : time + 0.25f * draw(random);
            EvaluateClip(clip, time, m.memory, values.data());
            Memory fresh(clip);
            for (uint32_t c = 0; c < curves; ++c)
            {
                ASSERT_EQ(EvaluateClipCurve(clip, time, fresh.memory, c), values[c])
                    << curves << " curves, curve " << c << " at " << time;
                ASSERT_FLOAT_EQ(ReferenceStreamed(clip, c, time), values[c]);
            }
        }
    }
}

TEST(ClipCurves, DenseFramesInterpolateHoldAndExtrapolate)
{
    orvex::test::MuscleClipHolder holder;
    orvex::test::BuildMuscleClip(holder, {0, 0, 2, 4, 0, false});
    Clip& clip = *holder.constant->m_Clip;
    DenseClip& dense = clip.m_DenseClip;
    dense.m_SampleRate = 10.0f;
    dense.m_BeginTime = 1.0f;
    const float* s = dense.m_SampleArray.Get();
    Memory m(clip);
    auto sample = [&](uint32_t frame, uint32_t curve) { return s[frame * 2 + curve]; };
    struct Case
    {
        float time;
        float expected;
    };
    const Case cases[] = {
        {1.1f, sample(1, 1)},                                          // on a frame
        {1.15f, sample(1, 1) + 0.5f * (sample(2, 1) - sample(1, 1))},  // between frames
        {1.3f, sample(3, 1)},                                          // the last frame
        {9.0f, sample(3, 1)},                                          // held after it
        {0.95f, sample(0, 1) - 0.5f * (sample(1, 1) - sample(0, 1))},  // half a frame early
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, EvaluateClipCurve(clip, c.time, m.memory, 1), 1e-4f) << c.time;
    // Constants only: nothing else is written.
    orvex::test::MuscleClipHolder constants;
    orvex::test::BuildMuscleClip(constants, {0, 0, 0, 0, 3, false});
    Memory cm(*constants.constant->m_Clip);
    float out[4] = {-1, -1, -1, -7};
    EvaluateClip(*constants.constant->m_Clip, 0.5f, cm.memory, out);
    EXPECT_EQ(constants.constant->m_Clip->m_ConstantClip.data[2], out[2]);
    EXPECT_EQ(-7.0f, out[3]);
}

// Streams from files: a walk stops at the end of the words and at a frame
// whose keys run past them, and skips keys of curves past the streamed count.
TEST(ClipCurves, AStreamThatEndsEarlyOrNamesOtherCurvesReadsNothingOutside)
{
    orvex::test::MuscleClipHolder holder;
    orvex::test::BuildMuscleClip(holder, {2, 3, 0, 0, 0, false});
    Clip& clip = *holder.constant->m_Clip;
    StreamedClip& streamed = clip.m_StreamedClip;
    // Drop the closing frame and half of the last one.
    const uint32_t perFrame = 2 + 5 * 2;
    streamed.dataSize = 2 * perFrame + 7;
    // A key of the second frame names curve 9.
    streamed.data[perFrame + 2 + 5] = 9;
    Memory m(clip);
    float values[2];
    EvaluateClip(clip, 100.0f, m.memory, values);
    EXPECT_EQ(2 * perFrame * 4, m.memory.m_ReadPosition) << "stopped before the cut frame";
    EXPECT_FLOAT_EQ(ReferenceStreamed(clip, 0, 100.0f), values[0]);
}
}
