/*
 * Turns keyframed curves into cubic polynomials, one per segment, so that their first and second
 * integrals can be evaluated directly at a given time. Curves of up to three keys can take a
 * two-segment form; others use a table of segments. A form is built, then integrated once or twice
 * in place, and from then on only the matching evaluate method fits its coefficients. Min and max
 * curves travel as a pair blended by a factor r, and the range functions report the span of
 * values. Gradients are paired in a similar way.
 */
#include "Runtime/Particles/ParticleCurves.h"

#include <algorithm>
#include <cmath>

namespace
{
// The Hermite cubic between keys i and i + 1, as the animation curve uses it;
// a key without finite slopes makes the segment its first value.
void SegmentCubic(const Keyframe& k0, const Keyframe& k1, float out[4])
{
    // x is the time since k0, not a fraction of the segment, and out runs from the cubic term down
    // to the constant. The floor on dx keeps two keys at the same time from dividing by zero. Keys
    // (0, 0) and (1, 1) with flat slopes give -2, 3, 0, 0, which is 0.5 at x = 0.5.
    const float dx = std::max(k1.time - k0.time, 1e-4f);
    const float dv = k1.value - k0.value;
    const float m0 = k0.outSlope;
    const float m1 = k1.inSlope;
    if (!std::isfinite(m0) || !std::isfinite(m1))
    {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = k0.value;
        return;
    }
    out[0] = (dx * m0 + dx * m1 - 2.0f * dv) / (dx * dx * dx);
    out[1] = (3.0f * dv - 2.0f * dx * m0 - dx * m1) / (dx * dx);
    out[2] = m0;
    out[3] = k0.value;
}

inline float Cubic(const float s[4], float x)
{
    return s[3] + x * (s[2] + x * (s[1] + x * s[0]));
}

struct Range
{
    // An empty range has lo above hi, which Scaled tests for; the first Add replaces both ends.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    void Add(float v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

// Real roots of A x^3 + B x^2 + C x + D, in double; returns the count.
int CubicRoots(double A, double B, double C, double D, double roots[3])
{
    auto quadratic = [](double a, double b, double c, double* out) -> int {
        // Dividing by so small a coefficient would blow up, so the equation is treated as linear,
        // or as having no root if b vanishes too.
        if (std::fabs(a) < 1e-5)
        {
            if (std::fabs(b) <= 1e-5)
                return 0;
            out[0] = -c / b;
            return 1;
        }
        const double disc = b * b - 4.0 * a * c;
        if (disc < 0.0)
            return 0;
        const double s = std::sqrt(disc);
        out[0] = (-b + s) / (2.0 * a);
        out[1] = (-b - s) / (2.0 * a);
        return 2;
    };
    if (std::fabs(A) < 1e-4)
    {
        if (std::fabs(B) < 1e-5 && std::fabs(C) <= 1e-5)
            return 0;
        return quadratic(B, C, D, roots);
    }
    // Depressed cubic t^3 + p t + q with x = t - b / 3.
    const double b = B / A, c = C / A, d = D / A;
    // For x^3 - 6x^2 + 11x - 6, p = -1, q = 0 and disc = -1/27, so the trigonometric branch gives
    // the root 3. Dividing it out leaves x^2 - 3x + 2 with the roots 2 and 1.
    const double p = c - b * b / 3.0;
    const double q = 2.0 * b * b * b / 27.0 - b * c / 3.0 + d;
    const double disc = q * q / 4.0 + p * p * p / 27.0;
    double root;
    if (disc < 0.0)
    {
        // A negative disc means three real roots and implies p < 0, so r is real and positive. The
        // clamp keeps rounding from pushing the argument of acos outside [-1, 1], which would give
        // NaN.
        const double r = std::sqrt(-p * p * p / 27.0);
        const double phi = std::acos(std::clamp(-q / (2.0 * r), -1.0, 1.0));
        root = 2.0 * std::cbrt(r) * std::cos(phi / 3.0) - b / 3.0;
    }
    else
    {
        const double s = std::sqrt(disc);
        root = std::cbrt(-q / 2.0 + s) + std::cbrt(-q / 2.0 - s) - b / 3.0;
    }
    roots[0] = root;
    // Divide (x - root) out: x^2 + (b + root) x + (c + root (b + root)).
    const double e = b + root;
    const double f = c + root * e;
    return 1 + quadratic(1.0, e, f, roots + 1);
}

void CurveRange(const AnimationCurve& curve, Range& range)
{
    const int n = curve.GetKeyCount();
    if (n == 0)
        return;
    range.Add(curve.GetKey(0).value);
    for (int i = 0; i + 1 < n; ++i)
    {
        const Keyframe& k0 = curve.GetKey(i);
        const Keyframe& k1 = curve.GetKey(i + 1);
        float s[4];
        SegmentCubic(k0, k1, s);
        // Inside a segment the cubic can only turn where its derivative a3 x^2 + b2 x + c is zero.
        // For x - x^2 on [0, 1], a3 is 0 and b2 is -2, so the linear case finds x = 0.5 with the
        // value 0.25.
        const float a3 = 3.0f * s[0], b2 = 2.0f * s[1], c = s[2];
        float roots[2];
        int count = 0;
        if (std::fabs(a3) < 1e-5f)
        {
            if (std::fabs(b2) > 1e-5f)
                roots[count++] = -c / b2;
        }
        else
        {
            const float disc = b2 * b2 - 4.0f * a3 * c;
            if (disc >= 0.0f)
            {
                const float sq = std::sqrt(disc);
                roots[count++] = (sq - b2) / (2.0f * a3);
                roots[count++] = (-sq - b2) / (2.0f * a3);
            }
        }
        for (int r = 0; r < count; ++r)
            if (roots[r] >= 0.0f && k0.time + roots[r] < k1.time)
                range.Add(Cubic(s, roots[r]));
        range.Add(Cubic(s, k1.time - k0.time));
    }
}

std::pair<float, float> Scaled(const Range& range, float scalar)
{
    // Scaling an empty range would make it span minus to plus infinity, or NaN for a scalar of 0.
    // For other ranges a negative scalar flips the ends: [1, 2] times -3 comes back as [-6, -3].
    if (range.lo > range.hi)
        return {range.lo, range.hi};
    const float a = range.lo * scalar, b = range.hi * scalar;
    return {std::min(a, b), std::max(a, b)};
}

// Range of an integrated segment I(x) = x (d + x (c + x (b + x a))) over
// [start, end), with integral0 the value at start.
void IntegratedSegmentRange(const float s[4], float start, float end, float integral0, Range& range)
{
    auto value = [&](double x) {
        return integral0 + static_cast<float>(x * (s[3] + x * (s[2] + x * (s[1] + x * s[0]))));
    };
    double roots[3];
    // The coefficients were already divided by Integrate, so the factors 4, 3 and 2 restore the
    // original curve: its integral turns where the curve crosses zero. The value at start is not
    // added here; callers cover it with their initial 0 or the previous segment's end.
    const int count = CubicRoots(4.0 * s[0], 3.0 * s[1], 2.0 * s[2], s[3], roots);
    for (int r = 0; r < count; ++r)
        if (roots[r] >= 0.0 && start + roots[r] < end)
            range.Add(value(roots[r]));
    range.Add(value(end - start));
}
}

uint32_t EvaluateOptimizedGradient(const OptimizedGradient& gradient, uint32_t time)
{
    const uint32_t n = gradient.count > static_cast<uint32_t>(OptimizedGradient::kMaxTimes)
                           ? static_cast<uint32_t>(OptimizedGradient::kMaxTimes)
                           : gradient.count;
    if (n < 2)
        return 0xFFFFFFFFu;
    // Times must ascend. The clamp and the search keep t at or above times[k - 1], so the unsigned
    // subtraction below cannot wrap.
    const uint32_t t = std::clamp(time, gradient.times[0], gradient.times[n - 1]);
    uint32_t k = 1;
    while (k < n - 1 && gradient.times[k] < t)
        ++k;
    const uint32_t f = (gradient.rcp[k] * (t - gradient.times[k - 1])) >> 16;
    return Lerp8(gradient.colors[k - 1], gradient.colors[k], f);
}

// ---- OptimizedCurve

bool OptimizedCurve::Build(const AnimationCurve& curve, float scale)
{
    // The checks come before any write, so a refused curve leaves the former segments in place. A
    // single key passes at any time, being constant.
    const int n = curve.GetKeyCount();
    if (n > 3)
        return false;
    if (n >= 2 && (std::fabs(curve.GetKey(0).time) > 1e-4f || std::fabs(curve.GetKey(n - 1).time - 1.0f) > 1e-4f))
        return false;
    std::memset(segments, 0, sizeof(segments));
    splitTime = 1.0f;
    splitIntegral = 0.0f;
    if (n == 0)
        return true;
    if (n == 1)
    {
        segments[0][3] = segments[1][3] = curve.GetKey(0).value * scale;
        return true;
    }
    SegmentCubic(curve.GetKey(0), curve.GetKey(1), segments[0]);
    // With two keys splitTime stays 1, so up to t = 1 the second segment is evaluated at x1 = 0
    // and adds nothing.
    if (n == 2)
        std::memcpy(segments[1], segments[0], sizeof(segments[0]));
    else
    {
        SegmentCubic(curve.GetKey(1), curve.GetKey(2), segments[1]);
        splitTime = curve.GetKey(1).time;
    }
    for (auto& s : segments)
        for (float& v : s)
            v *= scale;
    return true;
}

// One factor x stays outside the stored cubic, which is why the constant needs no division and
// EvaluateIntegrated multiplies by x. A second call would only divide again, not integrate again.
void OptimizedCurve::Integrate()
{
    for (auto& s : segments)
    {
        s[0] /= 4.0f;
        s[1] /= 3.0f;
        s[2] /= 2.0f;
    }
}

void OptimizedCurve::DoubleIntegrate()
{
    const float* s0 = segments[0];
    const float x = splitTime;
    // The first integral at the split needs the undivided coefficients, so this precedes the loop,
    // and the form must come straight from Build, not from Integrate.
    splitIntegral = x * (s0[3] + x * (s0[2] / 2.0f + x * (s0[1] / 3.0f + x * s0[0] / 4.0f)));
    for (auto& s : segments)
    {
        s[0] /= 20.0f;
        s[1] /= 12.0f;
        s[2] /= 6.0f;
        s[3] /= 2.0f;
    }
}

float OptimizedCurve::EvaluateIntegrated(float t) const
{
    // Splits t into the time spent in each segment. For a constant 2 split at 0.4, t = 0.7 gives
    // 0.4 * 2 + 0.3 * 2 = 1.4.
    const float x0 = std::min(t, splitTime);
    const float x1 = std::max(t - splitTime, 0.0f);
    return x0 * Cubic(segments[0], x0) + x1 * Cubic(segments[1], x1);
}

float OptimizedCurve::EvaluateDoubleIntegrated(float t) const
{
    const float x0 = std::min(t, splitTime);
    const float x1 = std::max(t - splitTime, 0.0f);
    // The middle term carries the first integral reached at the split through the second segment.
    // For a constant 2 split at 0.5, t = 1 gives 0.25 + 0.5 * 1 + 0.25 = 1.
    return x0 * x0 * Cubic(segments[0], x0) + x1 * splitIntegral + x1 * x1 * Cubic(segments[1], x1);
}

// ---- PolynomialCurve

bool PolynomialCurve::IsEligible(const AnimationCurve& curve)
{
    const int n = curve.GetKeyCount();
    if (n == 0)
        return true;
    // Besides the n - 1 cubics, a flat piece is needed before a first key not at 0 and after a
    // last key not at 1. Keys at 0.2, 0.5 and 0.8 need 2 + 1 + 1 = 4.
    const int needed =
        (n - 1) + (curve.GetKey(0).time != 0.0f ? 1 : 0) + (curve.GetKey(n - 1).time != 1.0f ? 1 : 0);
    return needed <= kMaxSegments;
}

bool PolynomialCurve::Build(const AnimationCurve& curve, float scale)
{
    *this = PolynomialCurve();
    // The returns for no key and one key set no other end time, so segment 0 must already reach
    // past 1.
    times[0] = 1.01f;
    const int n = curve.GetKeyCount();
    if (n == 0)
        return true;
    if (n == 1)
    {
        segments[0][3] = curve.GetKey(0).value * scale;
        return true;
    }
    if (!IsEligible(curve))
        return false;
    int k = 0;
    // Keys (0.2, 1) and (0.8, 3) become a flat 1, one cubic and a flat 3, with end times 0.2, 0.8
    // and 1.01.
    if (curve.GetKey(0).time != 0.0f)
    {
        segments[k][3] = curve.GetKey(0).value;
        times[k] = curve.GetKey(0).time;
        ++k;
    }
    for (int i = 0; i + 1 < n; ++i, ++k)
    {
        SegmentCubic(curve.GetKey(i), curve.GetKey(i + 1), segments[k]);
        times[k] = curve.GetKey(i + 1).time;
    }
    if (curve.GetKey(n - 1).time != 1.0f)
    {
        segments[k][3] = curve.GetKey(n - 1).value;
        times[k] = 1.01f;
        ++k;
    }
    segmentCount = k;
    // The last end lies past 1 even when the last key is exactly at 1, so a t rounded slightly
    // above 1 still finds its segment.
    times[k - 1] = 1.01f;
    for (int s = 0; s < k; ++s)
        for (float& v : segments[s])
            v *= scale;
    return true;
}

// Sets integrals[k] to the area from 0 to the start of segment k. It reads undivided coefficients,
// so both integrate methods call it before they divide.
void PolynomialCurve::FillIntegrals()
{
    float start = 0.0f;
    integrals[0] = 0.0f;
    for (int k = 0; k + 1 < segmentCount; ++k)
    {
        const float* s = segments[k];
        const float x = times[k] - start;
        integrals[k + 1] = integrals[k] + x * (s[3] + x * (s[2] / 2.0f + x * (s[1] / 3.0f + x * s[0] / 4.0f)));
        start = times[k];
    }
}

void PolynomialCurve::Integrate()
{
    FillIntegrals();
    for (int k = 0; k < segmentCount; ++k)
    {
        segments[k][0] /= 4.0f;
        segments[k][1] /= 3.0f;
        segments[k][2] /= 2.0f;
    }
}

void PolynomialCurve::DoubleIntegrate()
{
    FillIntegrals();
    for (int k = 0; k < segmentCount; ++k)
    {
        segments[k][0] /= 20.0f;
        segments[k][1] /= 12.0f;
        segments[k][2] /= 6.0f;
        segments[k][3] /= 2.0f;
    }
    // This pass needs the divided coefficients and so follows the loop above. x * integrals[k]
    // continues the first integral the segment began with, and the last term is the segment's own
    // share.
    doubleIntegrals[0] = 0.0f;
    float start = 0.0f;
    for (int k = 0; k + 1 < segmentCount; ++k)
    {
        const float x = std::max(times[k] - start, 0.0f);
        doubleIntegrals[k + 1] = doubleIntegrals[k] + x * integrals[k] + x * x * Cubic(segments[k], x);
        start = times[k];
    }
}

float PolynomialCurve::EvaluateIntegrated(float t) const
{
    float start = 0.0f;
    for (int k = 0; k < segmentCount; ++k)
    {
        if (times[k] >= t)
        {
            const float x = t - start;
            return integrals[k] + x * Cubic(segments[k], x);
        }
        start = times[k];
    }
    return 1.0f;
}

float PolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    float start = 0.0f;
    for (int k = 0; k < segmentCount; ++k)
    {
        if (times[k] >= t)
        {
            const float x = t - start;
            return doubleIntegrals[k] + x * integrals[k] + x * x * Cubic(segments[k], x);
        }
        start = times[k];
    }
    return 1.0f;
}

std::pair<float, float> PolynomialCurve::IntegratedRange() const
{
    Range range;
    range.Add(0.0f);
    float start = 0.0f;
    // Over [0, 1]: the last segment runs on to 1.01 only as a guard.
    for (int k = 0; k < segmentCount && start < 1.0f; ++k)
    {
        IntegratedSegmentRange(segments[k], start, std::min(times[k], 1.0f), integrals[k], range);
        start = times[k];
    }
    return {range.lo, range.hi};
}

std::pair<float, float> PolynomialCurve::DoubleIntegratedRange() const
{
    Range range;
    range.Add(0.0f);
    float t = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        // Samples 20 steps of 0.05 instead of solving for turning points. Rounding may carry t
        // just past 1, which the 1.01 end covers.
        t += 0.05f;
        range.Add(EvaluateDoubleIntegrated(t));
    }
    return {range.lo, range.hi};
}

// ---- MinMaxCurve

namespace
{
void SetTwoKeys(AnimationCurve& curve, float value)
{
    const Keyframe keys[2] = {Keyframe(0.0f, value), Keyframe(1.0f, value)};
    curve.Assign(keys, keys + 2);
    curve.SetPreInfinity(kInternalWrapModeClamp);
    curve.SetPostInfinity(kInternalWrapModeClamp);
}
}

MinMaxCurve::MinMaxCurve()
    : scalar(1.0f), minMaxState(kMMCConstant), isOptimized(false), maxCurve(kMemParticles), minCurve(kMemParticles)
{
    SetTwoKeys(maxCurve, 1.0f);
    SetTwoKeys(minCurve, 0.0f);
    optimizedMax.Build(maxCurve, scalar);
    optimizedMin.Build(maxCurve, scalar);
}

void MinMaxCurve::SetRandomConstants(float lo, float hi)
{
    minMaxState = kMMCRandomBetweenTwoConstants;
    // The constants are stored as key values, so the scalar has to be 1. The optimized forms bake
    // in curves and scalar and are rebuilt last.
    scalar = 1.0f;
    SetTwoKeys(minCurve, lo);
    SetTwoKeys(maxCurve, hi);
    isOptimized = BuildOptimized();
}

bool MinMaxCurve::BuildOptimized()
{
    if (!optimizedMax.Build(maxCurve, scalar))
        return false;
    // Without a min curve both forms are equal, so blending them with any r gives the one curve.
    // After a false result the two may be out of step.
    return optimizedMin.Build(UsesMinCurve() ? minCurve : maxCurve, scalar);
}

float MinMaxCurve::EvaluateSlow(float t, float r) const
{
    const float hi = maxCurve.GetKeyCount() > 0 ? maxCurve.Evaluate(t) * scalar : 0.0f;
    if (minMaxState == kMMCCurve)
        return hi;
    const float lo = minCurve.GetKeyCount() > 0 ? minCurve.Evaluate(t) * scalar : 0.0f;
    // With lo = 2, hi = 6 and r = 0.25 this gives 1.5 + 1.5 = 3.
    return (1.0f - r) * lo + r * hi;
}

std::pair<float, float> MinMaxCurve::GetRange() const
{
    Range range;
    CurveRange(maxCurve, range);
    if (UsesMinCurve())
        CurveRange(minCurve, range);
    return Scaled(range, scalar);
}

bool MinMaxCurve::IsPolynomialEligible() const
{
    if (!PolynomialCurve::IsEligible(maxCurve))
        return false;
    return !UsesMinCurve() || PolynomialCurve::IsEligible(minCurve);
}

namespace
{
std::pair<float, float> OptimizedIntegratedRange(OptimizedCurve form)
{
    // The parameter is a copy, so the caller's curve keeps its plain coefficients.
    form.Integrate();
    Range range;
    range.Add(0.0f);
    IntegratedSegmentRange(form.segments[0], 0.0f, form.splitTime, 0.0f, range);
    // Continues from the area at the split. With two keys the split is 1 and this segment has no
    // length, so it only repeats that value.
    IntegratedSegmentRange(form.segments[1], form.splitTime, 1.0f, form.EvaluateIntegrated(form.splitTime), range);
    return {range.lo, range.hi};
}

std::pair<float, float> OptimizedDoubleIntegratedRange(OptimizedCurve form)
{
    form.DoubleIntegrate();
    Range range;
    range.Add(0.0f);
    float t = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        t += 0.05f;
        range.Add(form.EvaluateDoubleIntegrated(t));
    }
    return {range.lo, range.hi};
}

std::pair<float, float> Union(std::pair<float, float> a, std::pair<float, float> b)
{
    return {std::min(a.first, b.first), std::max(a.second, b.second)};
}
}

std::pair<float, float> MinMaxCurve::GetIntegratedRange() const
{
    if (isOptimized)
        return Union(OptimizedIntegratedRange(optimizedMin), OptimizedIntegratedRange(optimizedMax));
    // Built on the spot; a curve needing more than eight segments gives the
    // constant 0 form rather than overflowing.
    PolynomialCurve lo, hi;
    hi.Build(maxCurve, scalar);
    lo.Build(UsesMinCurve() ? minCurve : maxCurve, scalar);
    hi.Integrate();
    lo.Integrate();
    return Union(lo.IntegratedRange(), hi.IntegratedRange());
}

std::pair<float, float> MinMaxCurve::GetDoubleIntegratedRange() const
{
    if (isOptimized)
        return Union(OptimizedDoubleIntegratedRange(optimizedMin), OptimizedDoubleIntegratedRange(optimizedMax));
    PolynomialCurve lo, hi;
    hi.Build(maxCurve, scalar);
    lo.Build(UsesMinCurve() ? minCurve : maxCurve, scalar);
    hi.DoubleIntegrate();
    lo.DoubleIntegrate();
    return Union(lo.DoubleIntegratedRange(), hi.DoubleIntegratedRange());
}

void IntegratedCurvePair::Build(const MinMaxCurve& curve, bool useOptimized, bool twice)
{
    m_Optimized = useOptimized;
    m_Twice = twice;
    if (useOptimized)
    {
        m_OptimizedMin = curve.optimizedMin;
        m_OptimizedMax = curve.optimizedMax;
        if (twice)
        {
            m_OptimizedMin.DoubleIntegrate();
            m_OptimizedMax.DoubleIntegrate();
        }
        else
        {
            m_OptimizedMin.Integrate();
            m_OptimizedMax.Integrate();
        }
        return;
    }
    // Eligibility was checked before the mode was allowed; a curve past
    // eight segments would give the constant 0 form.
    m_Max.Build(curve.maxCurve, curve.scalar);
    m_Min.Build(curve.UsesMinCurve() ? curve.minCurve : curve.maxCurve, curve.scalar);
    if (twice)
    {
        m_Min.DoubleIntegrate();
        m_Max.DoubleIntegrate();
    }
    else
    {
        m_Min.Integrate();
        m_Max.Integrate();
    }
}

float IntegratedCurvePair::Evaluate(float t, float r) const
{
    float lo, hi;
    if (m_Optimized)
    {
        lo = m_Twice ? m_OptimizedMin.EvaluateDoubleIntegrated(t) : m_OptimizedMin.EvaluateIntegrated(t);
        hi = m_Twice ? m_OptimizedMax.EvaluateDoubleIntegrated(t) : m_OptimizedMax.EvaluateIntegrated(t);
    }
    else
    {
        lo = m_Twice ? m_Min.EvaluateDoubleIntegrated(t) : m_Min.EvaluateIntegrated(t);
        hi = m_Twice ? m_Max.EvaluateDoubleIntegrated(t) : m_Max.EvaluateIntegrated(t);
    }
    // Integration is linear, so blending the two integrals equals integrating the blended curve,
    // provided r stays the same over the whole time.
    return (1.0f - r) * lo + r * hi;
}

// ---- MinMaxGradient

MinMaxGradient::MinMaxGradient()
    : minColor(255, 255, 255, 255), maxColor(255, 255, 255, 255), minMaxState(kMMGColor)
{
}

namespace
{
ColorRGBA32 GradientAt(const Gradient& gradient, uint32_t time)
{
    // Maps 0 to 65535 onto 0 to 1, both ends exact.
    return gradient.Evaluate(static_cast<float>(time) / 65535.0f);
}
}

ColorRGBA32 MinMaxGradient::Evaluate(uint32_t time, uint32_t k) const
{
    switch (minMaxState)
    {
        case kMMGGradient:
            return GradientAt(maxGradient, time);
        case kMMGRandomBetweenTwoColors:
            return Lerp8(minColor, maxColor, k);
        case kMMGRandomBetweenTwoGradients:
            return Lerp8(GradientAt(minGradient, time), GradientAt(maxGradient, time), k);
        default:
            return maxColor;
    }
}

void MinMaxGradient::Prepare(OptimizedGradient out[2]) const
{
    out[0].Build(maxGradient);
    // The max gradient sits at index 0 and the min at 1. In other modes out[1] is left untouched
    // and must not be relied on.
    if (minMaxState == kMMGRandomBetweenTwoGradients)
        out[1].Build(minGradient);
}
