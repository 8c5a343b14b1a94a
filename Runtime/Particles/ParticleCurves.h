#pragma once
// The animated values of the particle modules: numbers (MinMaxCurve) and
// colours (MinMaxGradient) that are a constant, a curve over normalized time
// or a random pick between two of them; their fast polynomial forms; and the
// per-particle random numbers the random picks use.
#include <cstdint>
#include <cstring>
#include <utility>

#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Utilities/Random.h"

// ---- random numbers

// The float a draw gives: the low 23 bits times the float of bits
// 0x34000001, so 0x7FFFFF is exactly 1.0.
inline float ParticleRandomUnit(uint32_t word)
{
    const uint32_t bits = 0x34000001u;
    float q;
    std::memcpy(&q, &bits, sizeof(q));
    return static_cast<float>(word & 0x7FFFFFu) * q;
}

// A stream of draws seeded from a particle's seed plus a salt (or from any
// value): the engine's xorshift generator, one step per draw.
struct ParticleRandom
{
    Rand rand;

    explicit ParticleRandom(uint32_t seed = 0) : rand(seed) {}
    ParticleRandom(uint32_t seed, uint32_t salt) : rand(seed + salt) {}
    void SetSeed(uint32_t seed) { rand.SetSeed(seed); }
    uint32_t GetWord() { return rand.Get(); }
    float GetFloat() { return ParticleRandomUnit(rand.Get()); }
    // A float and a byte (bits 15-22) of one draw.
    float GetFloatAndByte(uint32_t& byte)
    {
        const uint32_t w = rand.Get();
        byte = (w >> 15) & 0xFFu;
        return ParticleRandomUnit(w);
    }
};

// The first float draw of the stream of seed + salt.
inline float ParticleRandomValue(uint32_t seed, uint32_t salt)
{
    ParticleRandom random(seed, salt);
    return random.GetFloat();
}

// ---- packed colours

inline uint32_t ColorToWord(const ColorRGBA32& c)
{
    uint32_t w;
    std::memcpy(&w, &c, sizeof(w));
    return w;
}
inline ColorRGBA32 WordToColor(uint32_t w)
{
    ColorRGBA32 c;
    std::memcpy(static_cast<void*>(&c), &w, sizeof(w));
    return c;
}

// Channels of a and b blended by f (0 ... 256) in wrapping 32-bit arithmetic.
inline uint32_t Lerp8(uint32_t a, uint32_t b, uint32_t f)
{
    const uint32_t lo = ((a & 0x00FF00FFu) + ((((b & 0x00FF00FFu) - (a & 0x00FF00FFu)) * f) >> 8)) & 0x00FF00FFu;
    const uint32_t hi = ((a & 0xFF00FF00u) + f * (((b >> 8) & 0x00FF00FFu) - ((a >> 8) & 0x00FF00FFu))) & 0xFF00FF00u;
    return lo | hi;
}
inline ColorRGBA32 Lerp8(const ColorRGBA32& a, const ColorRGBA32& b, uint32_t f)
{
    return WordToColor(Lerp8(ColorToWord(a), ColorToWord(b), f));
}

// Each channel c of color becomes (c * (tint channel + 1)) >> 8.
inline ColorRGBA32 Modulate(const ColorRGBA32& color, const ColorRGBA32& tint)
{
    return ColorRGBA32(static_cast<uint8_t>((color.r * (tint.r + 1u)) >> 8),
                       static_cast<uint8_t>((color.g * (tint.g + 1u)) >> 8),
                       static_cast<uint8_t>((color.b * (tint.b + 1u)) >> 8),
                       static_cast<uint8_t>((color.a * (tint.a + 1u)) >> 8));
}

// A normalized time as a 16-bit fraction: 65535 above 1, 0 below 0 (and
// for NaN), else rounded.
inline uint32_t QuantizeGradientTime(float t)
{
    if (t > 1.0f)
        return 65535u;
    if (!(t > 0.0f))
        return 0u;
    return static_cast<uint32_t>(t * 65535.0f + 0.5f);
}

// The prepared gradient of a batch (PackedGradient, built from a Gradient).
typedef PackedGradient OptimizedGradient;
// Its colour at a 16-bit time; opaque white with fewer than two keys.
uint32_t EvaluateOptimizedGradient(const OptimizedGradient& gradient, uint32_t time);

// ---- curves

// Two cubic segments (a, b, c, d each) split at a time: the fast form of a
// curve of at most three keys spanning [0, 1].
struct OptimizedCurve
{
    float segments[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    float splitTime = 1.0f;
    float splitIntegral = 0.0f;

    // False, leaving the form as it was, for a curve of more than three keys
    // or whose ends are not within 1e-4 of 0 and 1.
    bool Build(const AnimationCurve& curve, float scale);
    float Evaluate(float t) const
    {
        const float* s = segments[0];
        float x = t;
        if (t > splitTime)
        {
            s = segments[1];
            x = t - splitTime;
        }
        return s[3] + x * (s[2] + x * (s[1] + x * s[0]));
    }
    void Integrate();
    void DoubleIntegrate();
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;
};

// Up to eight cubic segments over [0, 1.01]: any curve whose keys and the
// constant ends they need fit in eight.
struct PolynomialCurve
{
    static constexpr int kMaxSegments = 8;

    float segments[kMaxSegments][4] = {};
    float integrals[kMaxSegments] = {};
    float doubleIntegrals[kMaxSegments] = {};
    float times[kMaxSegments] = {};
    int segmentCount = 1;

    static bool IsEligible(const AnimationCurve& curve);
    // False (the form left as the constant 0) for a curve needing more than
    // eight segments, where the segment arrays would overflow.
    bool Build(const AnimationCurve& curve, float scale);
    void Integrate();
    void DoubleIntegrate();
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;
    // Range over [0, 1] of the integral (after Integrate) or of the double
    // integral (after DoubleIntegrate).
    std::pair<float, float> IntegratedRange() const;
    std::pair<float, float> DoubleIntegratedRange() const;

private:
    // The integral at each segment's start, from the coefficients as they stand.
    void FillIntegrals();
};

enum MinMaxCurveMode
{
    kMMCConstant = 0,
    kMMCCurve = 1,
    kMMCRandomBetweenTwoCurves = 2,
    kMMCRandomBetweenTwoConstants = 3,
};

// A number that is a constant, a curve over normalized time, or a random
// pick between two curves or two constants; every value times scalar.
class MinMaxCurve
{
public:
    MinMaxCurve();

    static const char* GetTypeString() { return "MinMaxCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Both fast forms with scalar; true when both curves are eligible.
    bool BuildOptimized();
    float Evaluate(float t, float r) const
    {
        switch (minMaxState)
        {
            case kMMCCurve:
            case kMMCRandomBetweenTwoCurves:
                if (isOptimized)
                    return (1.0f - r) * optimizedMin.Evaluate(t) + r * optimizedMax.Evaluate(t);
                return EvaluateSlow(t, r);
            case kMMCRandomBetweenTwoConstants:
                return (1.0f - r) * FirstValue(minCurve) * scalar + r * FirstValue(maxCurve) * scalar;
            default:
                return scalar;
        }
    }
    // (smallest, largest) value of the curves the mode uses, times scalar.
    std::pair<float, float> GetRange() const;
    bool IsPolynomialEligible() const;
    std::pair<float, float> GetIntegratedRange() const;
    std::pair<float, float> GetDoubleIntegratedRange() const;

    bool UsesMinCurve() const
    {
        return minMaxState == kMMCRandomBetweenTwoCurves || minMaxState == kMMCRandomBetweenTwoConstants;
    }
    static float FirstValue(const AnimationCurve& curve)
    {
        return curve.GetKeyCount() > 0 ? curve.GetKey(0).value : 0.0f;
    }
    // A constant (mode 0) of value.
    void SetConstant(float value)
    {
        minMaxState = kMMCConstant;
        scalar = value;
        BuildOptimized();
    }
    // Random between two constants lo and hi (mode 3).
    void SetRandomConstants(float lo, float hi);

    OptimizedCurve optimizedMax;
    OptimizedCurve optimizedMin;
    float scalar;
    int16_t minMaxState;
    bool isOptimized;
    AnimationCurve maxCurve;
    AnimationCurve minCurve;

private:
    float EvaluateSlow(float t, float r) const;
};

// The (min, max) pair of a curve integrated once (or twice) for the closed
// forms of the procedural mode: copies of the fast forms when asked, else
// polynomial forms of its curves with scalar (the max curve twice outside
// the two-curve modes).
class IntegratedCurvePair
{
public:
    void Build(const MinMaxCurve& curve, bool useOptimized, bool twice);
    // (1 - r) x the min's integral at t + r x the max's.
    float Evaluate(float t, float r) const;

private:
    bool m_Optimized = false;
    bool m_Twice = false;
    OptimizedCurve m_OptimizedMin, m_OptimizedMax;
    PolynomialCurve m_Min, m_Max;
};

enum MinMaxGradientMode
{
    kMMGColor = 0,
    kMMGGradient = 1,
    kMMGRandomBetweenTwoColors = 2,
    kMMGRandomBetweenTwoGradients = 3,
};

// A colour that is a constant, a gradient, or a random pick between two
// colours or two gradients.
class MinMaxGradient
{
public:
    MinMaxGradient();

    static const char* GetTypeString() { return "MinMaxGradient"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The colour at 16-bit time T with random byte k (gradients evaluated
    // directly).
    ColorRGBA32 Evaluate(uint32_t time, uint32_t k) const;
    // The prepared max gradient into out[0] and, in mode 3, the min one into out[1].
    void Prepare(OptimizedGradient out[2]) const;

    Gradient maxGradient;
    Gradient minGradient;
    ColorRGBA32 minColor;
    ColorRGBA32 maxColor;
    int16_t minMaxState;
};
