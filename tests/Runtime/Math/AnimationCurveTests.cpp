/*
 * Curve evaluation is checked along three paths that must agree: Evaluate, which follows the wrap
 * modes and keeps a cache, EvaluateClamp, which has a cache of its own and ignores the modes, and
 * EvaluateWithoutCache, which serves as the reference. The caches change even on a const curve, so
 * the order of evaluations inside a test matters. A cache whose time is kInfinity holds nothing.
 * The remaining tests cover the segment search, key editing and the vector and quaternion curves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Math/AnimationCurve.h"

namespace
{
// Sets both slopes explicitly, so the expected values don't depend on what the Keyframe
// constructor chooses.
Keyframe Key(float time, float value, float inSlope, float outSlope)
{
    Keyframe k(time, value);
    k.inSlope = inSlope;
    k.outSlope = outSlope;
    return k;
}

// Adds the keys one at a time and then sets the wrap modes, which are clamp on both sides unless
// the caller passes others.
AnimationCurve MakeCurve(std::initializer_list<Keyframe> keys, int pre = kInternalWrapModeClamp,
                         int post = kInternalWrapModeClamp)
{
    AnimationCurve curve;
    for (const Keyframe& k : keys)
        curve.AddKey(k);
    curve.SetPreInfinity(pre);
    curve.SetPostInfinity(post);
    return curve;
}
}

TEST(AnimationCurve, NoKeysAndOneKey)
{
    AnimationCurve empty;
    EXPECT_EQ(0.0f, empty.Evaluate(1.0f));
    EXPECT_EQ(0.0f, empty.EvaluateClamp(1.0f));
    EXPECT_EQ(0.0f, empty.EvaluateWithoutCache(1.0f));
    // The range of an empty curve is inverted, so merging it with another range by minimum and
    // maximum leaves the other unchanged.
    const std::pair<float, float> range = empty.GetRange();
    EXPECT_EQ(kInfinity, range.first);
    EXPECT_EQ(-kInfinity, range.second);

    // One key spans no time, so there is no period to repeat or mirror. The key's value must come
    // back at any time, and its slopes of 1 have no effect.
    const AnimationCurve one = MakeCurve({Key(2, 7, 1, 1)}, kInternalWrapModeRepeat, kInternalWrapModePingPong);
    for (float t : {-100.0f, 0.0f, 2.0f, 3.5f, 1e6f})
    {
        EXPECT_EQ(7.0f, one.Evaluate(t));
        EXPECT_EQ(7.0f, one.EvaluateClamp(t));
        EXPECT_EQ(7.0f, one.EvaluateWithoutCache(t));
    }
}

TEST(AnimationCurve, HermiteSegmentsAndSteps)
{
    // From value 0 to 1 with zero slopes the segment is 3t^2 - 2t^3: t = 0.25 gives 0.1875 -
    // 0.03125 = 0.15625. With both slopes 1 it is a straight line and gives t itself.
    const struct
    {
        float slope, t, expected;
    } cases[] = {{1, 0.5f, 0.5f}, {0, 0.5f, 0.5f}, {0, 0.25f, 0.15625f}, {1, 0.0f, 0.0f}, {0, 0.75f, 0.84375f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slope " << c.slope << " t " << c.t);
        // Built anew for each case, so no cache is left from the previous one.
        const AnimationCurve curve = MakeCurve({Key(0, 0, c.slope, c.slope), Key(1, 1, c.slope, c.slope)});
        EXPECT_FLOAT_EQ(c.expected, curve.Evaluate(c.t));
        EXPECT_FLOAT_EQ(c.expected, curve.EvaluateClamp(c.t));
        EXPECT_FLOAT_EQ(c.expected, curve.EvaluateWithoutCache(c.t));
    }

    // An infinite out-slope of the left key (or in-slope of the right) steps the segment.
    for (bool onLeft : {true, false})
    {
        const AnimationCurve stepped = onLeft ? MakeCurve({Key(0, 0, 0, kInfinity), Key(1, 1, 0, 0)})
                                              : MakeCurve({Key(0, 0, 0, 0), Key(1, 1, kInfinity, 0)});
        // The left key's value holds right up to the right key, even at 0.99. The jump comes at
        // time 1 exactly, as the check after the loop shows.
        for (float t : {0.0f, 0.3f, 0.99f})
        {
            EXPECT_EQ(0.0f, stepped.Evaluate(t));
            EXPECT_EQ(0.0f, stepped.EvaluateClamp(t));
            EXPECT_EQ(0.0f, stepped.EvaluateWithoutCache(t));
        }
        EXPECT_EQ(1.0f, stepped.Evaluate(1.0f));
    }
    // Only positive infinity steps.
    const AnimationCurve negative = MakeCurve({Key(0, 0, 0, -kInfinity), Key(1, 1, 0, 0)});
    // Minus infinity goes through the ordinary arithmetic, where it can stay infinite or cancel to
    // NaN. Either outcome is accepted.
    EXPECT_TRUE(std::isnan(negative.Evaluate(0.5f)) || std::isinf(negative.Evaluate(0.5f)));
}

TEST(AnimationCurve, ClampCaches)
{
    const AnimationCurve curve = MakeCurve({Key(0, 2, 0, 0), Key(1, 5, 0, 0)});
    // Past the last key, the cache covers everything from that key's time, 1, to infinity. The
    // later evaluation at 7 therefore needs no new search.
    EXPECT_EQ(5.0f, curve.Evaluate(5.0f));
    EXPECT_EQ(1.0f, curve.GetCache().time);
    EXPECT_EQ(kInfinity, curve.GetCache().timeEnd);
    EXPECT_EQ(1, curve.GetCache().index);
    EXPECT_TRUE(curve.GetCache().Contains(7.0f)) << "the next evaluation is a cache hit";
    EXPECT_EQ(5.0f, curve.Evaluate(7.0f));

    // Before the first key, the cached span begins 1000 before the requested time, -3 - 1000 =
    // -1003, and ends at the first key.
    EXPECT_EQ(2.0f, curve.Evaluate(-3.0f));
    EXPECT_EQ(-1003.0f, curve.GetCache().time);
    EXPECT_EQ(0.0f, curve.GetCache().timeEnd);

    // EvaluateClamp has its own cache and ignores the wrap modes.
    const AnimationCurve repeat = MakeCurve({Key(0, 2, 0, 0), Key(1, 5, 0, 0)}, kInternalWrapModeRepeat,
                                            kInternalWrapModeRepeat);
    EXPECT_EQ(5.0f, repeat.EvaluateClamp(3.5f));
    EXPECT_EQ(2.0f, repeat.EvaluateClamp(-3.5f));
    // The same 1000 below the requested time: -3.5 - 1000 = -1003.5.
    EXPECT_EQ(-1003.5f, repeat.GetClampCache().time);
    EXPECT_EQ(kInfinity, repeat.GetCache().time) << "the evaluation cache is untouched";

    // At the infinities a clamped curve gives its end values.
    EXPECT_EQ(5.0f, curve.Evaluate(kInfinity));
    // Minus infinity less 1000 is still minus infinity, and subtracting such a start from the same
    // time would give NaN. The end value must come back regardless, on this call and on the
    // repeated one.
    EXPECT_EQ(2.0f, curve.Evaluate(-kInfinity));
    EXPECT_EQ(2.0f, curve.Evaluate(-kInfinity)) << "again, from the cache it left";
    EXPECT_EQ(2.0f, curve.EvaluateClamp(-kInfinity));
    EXPECT_EQ(5.0f, curve.EvaluateClamp(kInfinity));
}

TEST(AnimationCurve, RepeatAndPingPong)
{
    const AnimationCurve repeat = MakeCurve({Key(0, 0, 1, 1), Key(2, 4, 3, 3)}, kInternalWrapModeRepeat,
                                            kInternalWrapModeRepeat);
    // The keys span 0 to 2, so the value at local time 1 is the reference for the wrapped times
    // below.
    const float atOne = repeat.EvaluateWithoutCache(1.0f);
    // 5 lies one unit into the period from 4 to 6. The cache keeps that period in unwrapped time,
    // so it can be compared directly with the next requested time.
    EXPECT_FLOAT_EQ(atOne, repeat.Evaluate(5.0f));
    EXPECT_EQ(4.0f, repeat.GetCache().time);
    EXPECT_EQ(6.0f, repeat.GetCache().timeEnd);
    // Negative times wrap upwards: -3 + 4 = 1, in the period from -4 to -2.
    EXPECT_FLOAT_EQ(atOne, repeat.Evaluate(-3.0f));
    EXPECT_EQ(-4.0f, repeat.GetCache().time);
    EXPECT_EQ(-2.0f, repeat.GetCache().timeEnd);

    const AnimationCurve pingPong = MakeCurve({Key(0, 0, 1, 1), Key(2, 4, 3, 3)}, kInternalWrapModePingPong,
                                              kInternalWrapModePingPong);
    // Ping-pong runs back from 2 to 4, so 3 mirrors to 4 - 3 = 1, and 5 is again one unit into a
    // forward run. Likewise -0.5 mirrors to 0.5 and 2.5 to 1.5.
    EXPECT_FLOAT_EQ(atOne, pingPong.Evaluate(3.0f));
    EXPECT_FLOAT_EQ(atOne, pingPong.Evaluate(5.0f));
    EXPECT_FLOAT_EQ(pingPong.EvaluateWithoutCache(0.5f), pingPong.Evaluate(-0.5f));
    EXPECT_FLOAT_EQ(pingPong.EvaluateWithoutCache(1.5f), pingPong.Evaluate(2.5f));
    EXPECT_EQ(kInfinity, pingPong.GetCache().time) << "ping-pong writes no cache";

    // An unknown mode behaves as repeat.
    const AnimationCurve unknown = MakeCurve({Key(0, 0, 1, 1), Key(2, 4, 3, 3)}, 7, 7);
    EXPECT_FLOAT_EQ(atOne, unknown.Evaluate(5.0f));
    EXPECT_FLOAT_EQ(atOne, unknown.Evaluate(-3.0f));
    EXPECT_FLOAT_EQ(1.0f, unknown.WrapTime(5.0f));
}

TEST(AnimationCurve, CachedEvaluationMatchesTheUncachedOne)
{
    // Five segments of uneven length with varied slopes, every wrap mode.
    const std::initializer_list<Keyframe> keys = {Key(-1, 2, 0, 1), Key(0, 0, -2, 2), Key(0.25f, 1, 0, 0),
                                                  Key(2, -1, 1, -1), Key(2.5f, 0.5f, 4, 0), Key(4, 3, 0, 0)};
    for (int mode : {kInternalWrapModePingPong, kInternalWrapModeRepeat, kInternalWrapModeClamp})
    {
        const AnimationCurve curve = MakeCurve(keys, mode, mode);
        // Rising, falling and jumping times exercise the forward, backward and
        // binary searches from the cached index.
        std::vector<float> times;
        for (float t = -6.0f; t < 10.0f; t += 0.173f)
            times.push_back(t);
        for (float t = 9.0f; t > -6.0f; t -= 0.37f)
            times.push_back(t);
        // Gives scattered times from -4 up to 9: i = 1 gives 3.31 and i = 2 gives 14.62 - 13 - 4 =
        // -2.38. Neighbouring samples thus often skip segments.
        for (int i = 0; i < 50; ++i)
            times.push_back(std::fmod(i * 7.31f, 13.0f) - 4.0f);
        for (float t : times)
        {
            const float expected = curve.EvaluateWithoutCache(t);
            EXPECT_NEAR(expected, curve.Evaluate(t), 1e-4f) << "mode " << mode << " t " << t;
            // -1 and 4 are the times of the first and last key.
            const float clamped = Clamp(t, -1.0f, 4.0f);
            // The reference needs its own curve with clamp modes, because EvaluateWithoutCache on
            // the tested curve would follow the mode of this round.
            EXPECT_NEAR(MakeCurve(keys).EvaluateWithoutCache(clamped), curve.EvaluateClamp(t), 1e-4f)
                << "mode " << mode << " t " << t;
        }
    }
}

TEST(AnimationCurve, SegmentSearch)
{
    // Keys sit at the whole times 0 to 6, so a key's index equals its time and the expected left
    // index is simply floor(t).
    const AnimationCurve curve = MakeCurve({Key(0, 0, 0, 0), Key(1, 1, 0, 0), Key(2, 0, 0, 0), Key(3, 1, 0, 0),
                                            Key(4, 0, 0, 0), Key(5, 1, 0, 0), Key(6, 0, 0, 0)});
    AnimationCurve::Cache hint;
    // -1 and 40 are no valid key indices. The search must give the right segment from such hints
    // without using them to read a key.
    for (int start : {-1, 0, 2, 5, 6, 40})
        for (float t : {0.0f, 0.5f, 1.0f, 2.5f, 4.99f, 5.5f, 6.0f, 9.0f})
        {
            hint.index = start;
            // -7 is no possible result, so an output that was not written would show up.
            int lhs = -7, rhs = -7;
            curve.FindIndexForSampling(hint, t, lhs, rhs);
            // A time of 4.99 gives the pair 4 and 5. From the last key on, both indices are 6.
            const int expectedLhs = static_cast<int>(std::floor(std::fmin(t, 6.0f)));
            EXPECT_EQ(expectedLhs, lhs) << "hint " << start << " t " << t;
            EXPECT_EQ(std::min(expectedLhs + 1, 6), rhs) << "hint " << start << " t " << t;
        }
}

TEST(AnimationCurve, KeyEditing)
{
    AnimationCurve curve = MakeCurve({Key(0, 0, 1, 1), Key(1, 1, 1, 1)});
    // The result is the index at which the key was placed in time order, here between the two
    // existing keys.
    EXPECT_EQ(1, curve.AddKey(Key(0.5f, 3, 0, 0)));
    EXPECT_EQ(3, curve.GetKeyCount());
    EXPECT_EQ(3.0f, curve.Evaluate(0.5f));

    // Shows that the evaluation above filled the cache. Without that, the invalidation check below
    // would prove nothing.
    ASSERT_FALSE(curve.GetCache().time == kInfinity);
    EXPECT_EQ(-1, curve.AddKey(Key(1, 9, 0, 0))) << "a key at an existing time";
    EXPECT_EQ(3, curve.GetKeyCount());
    // The key already at time 1 keeps its value 1, and the rejected 9 is not stored.
    EXPECT_EQ(1.0f, curve.GetKey(2).value);
    EXPECT_EQ(kInfinity, curve.GetCache().time) << "the caches are still invalidated";
    EXPECT_EQ(kInfinity, curve.GetClampCache().time);

    // The end index is exclusive: this removes key 1 alone and brings back the straight line.
    curve.RemoveKeys(1, 2);
    ASSERT_EQ(2, curve.GetKeyCount());
    EXPECT_FLOAT_EQ(0.5f, curve.Evaluate(0.5f));

    // Times are multiplied by 2 and slopes divided by 2. A slope left at 1 would bend the line,
    // because the value now rises by 1 over two units.
    curve.StretchTime(2.0f);
    EXPECT_EQ(2.0f, curve.GetKey(1).time);
    EXPECT_EQ(0.5f, curve.GetKey(0).inSlope);
    EXPECT_EQ(0.5f, curve.GetKey(1).outSlope);
    EXPECT_FLOAT_EQ(0.5f, curve.Evaluate(1.0f)) << "the same shape, stretched";
    const std::pair<float, float> range = curve.GetRange();
    EXPECT_EQ(0.0f, range.first);
    EXPECT_EQ(2.0f, range.second);

    // An end index beyond the last key is cut to the key count, so this empties the curve.
    curve.RemoveKeys(0, 99);
    EXPECT_EQ(0, curve.GetKeyCount());
    EXPECT_EQ(0.0f, curve.Evaluate(0.0f));
}

TEST(AnimationCurve, VectorAndQuaternionSteps)
{
    // One infinite x out-slope: Vec3 keeps y and z interpolated, Quat steps all four.
    KeyframeTpl<Vector3f> v0(0, Vector3f(0, 0, 0)), v1(1, Vector3f(1, 1, 1));
    v0.outSlope.x = kInfinity;
    AnimationCurveVec3 vec;
    vec.AddKey(v0);
    vec.AddKey(v1);
    // x holds the left key's 0 while y and z reach the halfway value.
    const Vector3f mid = vec.EvaluateClamp(0.5f);
    EXPECT_EQ(0.0f, mid.x);
    EXPECT_FLOAT_EQ(0.5f, mid.y);
    EXPECT_FLOAT_EQ(0.5f, mid.z);
    const Vector3f uncached = vec.EvaluateWithoutCache(0.5f);
    EXPECT_EQ(0.0f, uncached.x);
    EXPECT_FLOAT_EQ(0.5f, uncached.z);

    KeyframeTpl<Quaternionf> q0(0, Quaternionf(0, 0, 0, 1)), q1(1, Quaternionf(1, 1, 1, 0));
    q0.outSlope.x = kInfinity;
    AnimationCurveQuat quat;
    quat.AddKey(q0);
    quat.AddKey(q1);
    // A single stepping component holds the whole left quaternion, so no mixture of stepped and
    // interpolated components can come out.
    EXPECT_EQ(Quaternionf(0, 0, 0, 1), quat.EvaluateClamp(0.5f));
    EXPECT_EQ(Quaternionf(0, 0, 0, 1), quat.EvaluateWithoutCache(0.5f));

    // Without steps the raw components are interpolated, not normalised.
    q0.outSlope.x = 0;
    AnimationCurveQuat smooth;
    smooth.AddKey(q0);
    smooth.AddKey(q1);
    const Quaternionf r = smooth.EvaluateClamp(0.5f);
    EXPECT_FLOAT_EQ(0.5f, r.x);
    EXPECT_FLOAT_EQ(0.5f, r.w);
    // This key has length sqrt(3) and comes back as stored, which a normalising evaluation would
    // not do.
    EXPECT_EQ(Quaternionf(1, 1, 1, 0), smooth.EvaluateClamp(3.0f));
    EXPECT_EQ(Quaternionf(0, 0, 0, 1), smooth.Evaluate(-1.0f));
}
