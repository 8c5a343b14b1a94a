// Min-max curves and gradients: the per-particle random numbers, the modes,
// the fast forms and their eligibility, integration and ranges, and the
// packed-colour arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Particles/ParticleCurves.h"

namespace
{
void SetKeys(AnimationCurve& curve, std::initializer_list<Keyframe> keys)
{
    curve.Assign(keys.begin(), keys.end());
}

TEST(ParticleCurvesTest, TheRandomValueOfSeedPlusItsNegationIsTheSameForEverySeed)
{
    for (uint32_t s : {0u, 1u, 0x1338u, 0xDEADBEEFu, 0xFFFFFFFFu})
        EXPECT_FLOAT_EQ(0.58413965f, ParticleRandomValue(s, 0u - s)) << s;
    // The last draw's bits: 0x7FFFFF is exactly 1.
    EXPECT_EQ(1.0f, ParticleRandomUnit(0x7FFFFFu));
    EXPECT_EQ(0.0f, ParticleRandomUnit(0x800000u));
}

TEST(ParticleCurvesTest, ADefaultCurveGivesOneOrTheRandomNumberByMode)
{
    const struct
    {
        int16_t mode;
        float r, expected;
    } rows[] = {{kMMCConstant, 0.3f, 1.0f}, {kMMCCurve, 0.3f, 1.0f}, {kMMCRandomBetweenTwoCurves, 0.3f, 0.3f},
                {kMMCRandomBetweenTwoConstants, 0.75f, 0.75f}};
    for (const auto& row : rows)
    {
        MinMaxCurve curve;
        curve.minMaxState = row.mode;
        curve.isOptimized = curve.BuildOptimized();
        EXPECT_FLOAT_EQ(row.expected, curve.Evaluate(0.4f, row.r)) << row.mode;
        // The slow road gives the same.
        curve.isOptimized = false;
        EXPECT_FLOAT_EQ(row.expected, curve.Evaluate(0.4f, row.r)) << row.mode;
    }
}

TEST(ParticleCurvesTest, OnlyShortCurvesSpanningZeroToOneGetTheFastForm)
{
    MinMaxCurve curve;
    curve.minMaxState = kMMCCurve;
    SetKeys(curve.maxCurve, {Keyframe(0, 0), Keyframe(0.3f, 1), Keyframe(0.6f, 0), Keyframe(1, 1)});
    EXPECT_FALSE(curve.BuildOptimized()) << "four keys";
    SetKeys(curve.maxCurve, {Keyframe(0.01f, 0), Keyframe(1, 1)});
    EXPECT_FALSE(curve.BuildOptimized()) << "first key at 0.01";

    // Two keys (linear slopes): at t = 1 segment 0 at x = 1 gives the second key.
    Keyframe a(0, 2), b(1, 6);
    a.outSlope = b.inSlope = 4;
    SetKeys(curve.maxCurve, {a, b});
    curve.scalar = 0.5f;
    ASSERT_TRUE(curve.BuildOptimized());
    curve.isOptimized = true;
    EXPECT_FLOAT_EQ(3.0f, curve.Evaluate(1.0f, 1.0f));
    EXPECT_FLOAT_EQ(2.0f, curve.Evaluate(0.5f, 1.0f));
    // Three keys split at the middle key's time.
    OptimizedCurve form;
    AnimationCurve three;
    SetKeys(three, {Keyframe(0, 0), Keyframe(0.25f, 1), Keyframe(1, 1)});
    ASSERT_TRUE(form.Build(three, 1.0f));
    EXPECT_FLOAT_EQ(0.25f, form.splitTime);
    EXPECT_NEAR(1.0f, form.Evaluate(0.25f), 1e-6f);
    EXPECT_NEAR(1.0f, form.Evaluate(0.8f), 1e-6f);
}

TEST(ParticleCurvesTest, APolynomialCurveAddsConstantEndsAndRefusesMoreThanEightSegments)
{
    AnimationCurve inner;
    SetKeys(inner, {Keyframe(0.2f, 3), Keyframe(0.8f, 5)});
    PolynomialCurve form;
    ASSERT_TRUE(form.Build(inner, 1.0f));
    ASSERT_EQ(3, form.segmentCount);
    EXPECT_FLOAT_EQ(0.2f, form.times[0]);
    EXPECT_FLOAT_EQ(0.8f, form.times[1]);
    EXPECT_FLOAT_EQ(1.01f, form.times[2]);
    EXPECT_FLOAT_EQ(3.0f, form.segments[0][3]);
    EXPECT_FLOAT_EQ(5.0f, form.segments[2][3]);

    // Eight keys at 0.1 ... 0.8 need nine segments: the build refuses
    // instead of writing past its eight (the form stays the constant 0).
    AnimationCurve many;
    for (int k = 1; k <= 8; ++k)
        many.AddKey(Keyframe(0.1f * k, static_cast<float>(k)));
    EXPECT_FALSE(PolynomialCurve::IsEligible(many));
    EXPECT_FALSE(form.Build(many, 1.0f));
    EXPECT_EQ(1, form.segmentCount);
    EXPECT_EQ(0.0f, form.segments[0][3]);
    // The range of such a curve built on the spot is then that of 0.
    MinMaxCurve curve;
    curve.minMaxState = kMMCCurve;
    curve.maxCurve = many;
    curve.isOptimized = curve.BuildOptimized();
    ASSERT_FALSE(curve.isOptimized);
    EXPECT_EQ(0.0f, curve.GetIntegratedRange().second);
}

TEST(ParticleCurvesTest, IntegratedRangesOfAConstantAreItsDisplacements)
{
    MinMaxCurve constant;
    constant.scalar = 2.0f;
    constant.minMaxState = kMMCCurve;
    SetKeys(constant.maxCurve, {Keyframe(0, 1), Keyframe(1, 1)});
    for (bool optimized : {true, false})
    {
        constant.isOptimized = optimized && constant.BuildOptimized();
        const auto once = constant.GetIntegratedRange();
        EXPECT_NEAR(0.0f, once.first, 1e-5f);
        EXPECT_NEAR(2.0f, once.second, 1e-5f);
        const auto twice = constant.GetDoubleIntegratedRange();
        EXPECT_NEAR(0.0f, twice.first, 1e-5f);
        EXPECT_NEAR(1.0f, twice.second, 1e-4f);
    }
    // A rise and fall: the integral's maximum lies at the root inside.
    PolynomialCurve sign;
    AnimationCurve down;
    Keyframe a(0, 1), b(1, -1);
    a.outSlope = b.inSlope = -2;
    SetKeys(down, {a, b});
    ASSERT_TRUE(sign.Build(down, 1.0f));
    sign.Integrate();
    const auto range = sign.IntegratedRange();
    EXPECT_NEAR(0.0f, range.first, 1e-5f);
    EXPECT_NEAR(0.25f, range.second, 1e-5f) << "t - t^2 peaks at t = 0.5";
}

TEST(ParticleCurvesTest, TheRangeFindsTheTopOfAHumpBetweenKeys)
{
    MinMaxCurve hump;
    hump.minMaxState = kMMCCurve;
    Keyframe a(0, 0), b(1, 0);
    a.outSlope = 4;
    b.inSlope = -4;
    SetKeys(hump.maxCurve, {a, b});
    hump.scalar = 3.0f;
    const auto range = hump.GetRange();
    EXPECT_NEAR(0.0f, range.first, 1e-5f);
    EXPECT_NEAR(3.0f, range.second, 1e-4f) << "4t(1 - t) peaks at 1";
    // Random between two constants spans both.
    MinMaxCurve pair;
    pair.SetRandomConstants(1.0f, 3.0f);
    EXPECT_EQ(1.0f, pair.GetRange().first);
    EXPECT_EQ(3.0f, pair.GetRange().second);
}

TEST(ParticleCurvesTest, GradientModesAndThePackedArithmetic)
{
    MinMaxGradient gradient;
    gradient.minMaxState = kMMGRandomBetweenTwoColors;
    gradient.minColor = ColorRGBA32(10, 200, 30, 255);
    gradient.maxColor = ColorRGBA32(250, 0, 130, 5);
    EXPECT_EQ(gradient.minColor, gradient.Evaluate(0, 0));
    const ColorRGBA32 top = gradient.Evaluate(0, 255);
    EXPECT_NEAR(250, top.r, 1);
    EXPECT_NEAR(0, top.g, 1);
    EXPECT_NEAR(130, top.b, 1);
    EXPECT_NEAR(5, top.a, 1);
    EXPECT_EQ(gradient.maxColor, Lerp8(gradient.minColor, gradient.maxColor, 256));

    // A tint of 255 keeps the channel; 0 clears it.
    EXPECT_EQ(ColorRGBA32(100, 0, 7, 255), Modulate(ColorRGBA32(100, 50, 7, 255), ColorRGBA32(255, 0, 255, 255)));

    // Fewer than two keys: opaque white.
    OptimizedGradient empty{};
    EXPECT_EQ(0xFFFFFFFFu, EvaluateOptimizedGradient(empty, 1234));
    // At a segment's end the fraction is 256: exactly the later key.
    Gradient g;
    g.m_Keys[0] = ColorRGBA32(0, 0, 0, 255);
    g.m_Keys[1] = ColorRGBA32(255, 128, 64, 255);
    OptimizedGradient packed;
    packed.Build(g);
    EXPECT_EQ(ColorToWord(ColorRGBA32(255, 128, 64, 255)), EvaluateOptimizedGradient(packed, 65535));
    EXPECT_EQ(ColorToWord(ColorRGBA32(0, 0, 0, 255)), EvaluateOptimizedGradient(packed, 0));

    // Time quantization: NaN and negatives are 0, above 1 is 65535.
    EXPECT_EQ(0u, QuantizeGradientTime(std::nanf("")));
    EXPECT_EQ(0u, QuantizeGradientTime(-2.0f));
    EXPECT_EQ(65535u, QuantizeGradientTime(1.5f));
    EXPECT_EQ(32768u, QuantizeGradientTime(0.5f));
}
}  // namespace
