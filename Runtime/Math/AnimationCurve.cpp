/*
 * Evaluates keyframed curves by finding the segment around a time and applying its cubic, and
 * edits the key list. On a cache miss the slow evaluators search from the cached index, turn the
 * segment into polynomial coefficients and store them with the time interval they hold for, so a
 * nearby call can skip the search. The searches need keys sorted by time, and the editing methods
 * invalidate both caches because a cached cubic does not notice changed keys.
 */
#include "Runtime/Math/AnimationCurve.h"

#include <algorithm>
#include <cfloat>

namespace
{
// Views a value as kComponents floats in a row, a layout that a new value type must share.
template<class T>
inline float* CurveComponents(T& v)
{
    return reinterpret_cast<float*>(&v);
}

template<class T>
inline const float* CurveComponents(const T& v)
{
    return reinterpret_cast<const float*>(&v);
}

inline bool IsStepSlope(float slope)
{
    // Only positive infinity marks a stepped segment.
    return slope == kInfinity;
}
}

template<class T>
std::pair<float, float> AnimationCurveTpl<T>::GetRange() const
{
    if (keys.empty())
        return std::make_pair(kInfinity, -kInfinity);
    return std::make_pair(keys.front().time, keys.back().time);
}

// Needs at least one key. From the hinted index it tries three segments forward or three keys back
// before the binary search. With keys at 0, 1, 2, 3 and a hint of 0, t = 2.5 is not below 1 or 2
// but is below 3, giving segment (2, 3).
template<class T>
void AnimationCurveTpl<T>::FindIndexForSampling(const Cache& hint, float t, int& lhs, int& rhs) const
{
    const int n = static_cast<int>(keys.size());
    int i = hint.index;
    // A hint left over from other keys (a caller changed them without
    // invalidating) is ignored rather than read out of range.
    if (i >= 0 && i < n)
    {
        if (keys[i].time < t)
        {
            for (int s = 0; s < 3; ++s)
            {
                const int j = i + s + 1;
                if (j < n && t < keys[j].time)
                {
                    lhs = i + s;
                    rhs = j;
                    return;
                }
            }
        }
        else
        {
            for (int s = 0; s < 3; ++s)
            {
                if (i >= 0 && keys[i].time <= t)
                {
                    lhs = i;
                    rhs = std::min(i + 1, n - 1);
                    return;
                }
                --i;
            }
        }
    }

    // The first key after t.
    const KeyframeType* first = keys.begin();
    const KeyframeType* found =
        std::upper_bound(first, keys.end(), t, [](float value, const KeyframeType& k) { return value < k.time; });
    // p counts the keys at or before t. The clamps give (0, 0) before the first key and the last
    // index twice at or after the last one.
    const int p = static_cast<int>(found - first);
    lhs = std::max(p - 1, 0);
    rhs = std::min(p, n - 1);
}

template<class T>
void AnimationCurveTpl<T>::CalculateCacheData(Cache& target, int lhs, int rhs, float timeOffset) const
{
    const KeyframeType& l = keys[lhs];
    const KeyframeType& r = keys[rhs];
    target.index = lhs;
    // The offset moves the segment into the caller's unwrapped time. Repeating keys at 0 and 2, t
    // = 5 wraps to 1 with an offset of 4, so the cache covers [4, 6) and t = 5.5 hits it.
    target.time = l.time + timeOffset;
    target.timeEnd = r.time + timeOffset;

    float dx = r.time - l.time;
    // At the last key lhs equals rhs and dx is 0; the floor keeps the divisions finite, and the
    // cached interval is empty, so it is not hit again.
    if (dx < 0.0001f)
        dx = 0.0001f;
    const float q = 1.0f / (dx * dx);

    const float* lv = CurveComponents(l.value);
    const float* rv = CurveComponents(r.value);
    const float* lOut = CurveComponents(l.outSlope);
    const float* rIn = CurveComponents(r.inSlope);
    float* a = CurveComponents(target.a);
    float* b = CurveComponents(target.b);
    float* c = CurveComponents(target.c);
    float* d = CurveComponents(target.d);

    bool stepAll = false;
    if (AnimationCurveValueTraits<T>::kStepAllComponents)
        for (int i = 0; i < kComponents; ++i)
            stepAll = stepAll || IsStepSlope(lOut[i]) || IsStepSlope(rIn[i]);

    for (int i = 0; i < kComponents; ++i)
    {
        const float m1 = lOut[i];
        const float m2 = rIn[i];
        if (stepAll || IsStepSlope(m1) || IsStepSlope(m2))
        {
            // A constant at the left value; an infinite slope in the formulas below would spoil
            // the coefficients.
            a[i] = b[i] = c[i] = 0.0f;
            d[i] = lv[i];
            continue;
        }
        const float dy = rv[i] - lv[i];
        // Solved so that the cubic meets both values and both slopes. For dx = 2, dy = 4 and zero
        // slopes, a = -1 and b = 3: dt = 1 adds 2 and dt = 2 adds 4.
        a[i] = q * (dx * m1 + dx * m2 - dy - dy) / dx;
        b[i] = q * (dy + 2.0f * dy - dx * m1 - dx * m1 - dx * m2);
        c[i] = m1;
        d[i] = lv[i];
    }
}

template<class T>
void AnimationCurveTpl<T>::SetConstantCache(Cache& target, int index, float from, float to, const T& value) const
{
    // At t = -infinity, t - 1000 would make an interval whose own start gives
    // dt = NaN; start it at the lowest finite time instead.
    if (!(from >= -FLT_MAX))
        from = -FLT_MAX;
    target.index = index;
    target.time = from;
    target.timeEnd = to;
    target.a = target.b = target.c = AnimationCurveValueTraits<T>::Zero();
    target.d = value;
}

template<class T>
float AnimationCurveTpl<T>::WrapTime(float t) const
{
    if (keys.empty())
        return t;
    const float first = keys.front().time;
    const float last = keys.back().time;
    const float span = last - first;

    int mode;
    if (t < first)
        mode = preInfinity;
    else if (t > last)
        mode = postInfinity;
    else
        return t;

    if (mode == kInternalWrapModeClamp)
        return t < first ? first : last;
    // A triangle wave with a period of two spans: for keys from 0 to 2, t = 3 gives 2 - |3 - 2| =
    // 1.
    if (mode == kInternalWrapModePingPong)
    {
        const float rel = t - first;
        return first + (span - Abs((rel - 2.0f * span * std::floor(rel / (2.0f * span))) - span));
    }
    const float rel = t - first;
    return first + (rel - span * std::floor(rel / span));
}

template<class T>
T AnimationCurveTpl<T>::EvaluateSlow(float t) const
{
    const int n = static_cast<int>(keys.size());
    // One key leaves no span to wrap over, and the wrapping below divides by the span.
    if (n == 1)
        return keys[0].value;
    if (n == 0)
        return AnimationCurveValueTraits<T>::Zero();

    const float first = keys[0].time;
    const float last = keys[n - 1].time;
    int lhs, rhs;
    // The last key's own time counts as outside: with repeat it starts the next lap and gives the
    // first key's value.
    if (t >= last)
    {
        if (postInfinity == kInternalWrapModeRepeat)
        {
            const float span = last - first;
            float w = first + ((t - first) - span * std::floor((t - first) / span));
            // Rounding at large t can put w slightly outside the keys.
            w = Clamp(w, first, last);
            FindIndexForSampling(cache, w, lhs, rhs);
            CalculateCacheData(cache, lhs, rhs, t - w);
        }
        else if (postInfinity == kInternalWrapModeClamp)
        {
            SetConstantCache(cache, n - 1, last, kInfinity, keys[n - 1].value);
            return keys[n - 1].value;
        }
        else
        {
            // Ping-pong plays alternate laps backwards, which a segment only shifted in time
            // cannot represent, so nothing is cached.
            return EvaluateWithoutCache(t);
        }
    }
    else if (t < first)
    {
        if (preInfinity == kInternalWrapModeRepeat)
        {
            const float span = last - first;
            const float w = first + ((t - first) - span * std::floor((t - first) / span));
            FindIndexForSampling(cache, w, lhs, rhs);
            CalculateCacheData(cache, lhs, rhs, t - w);
        }
        else if (preInfinity == kInternalWrapModeClamp)
        {
            // The constant reaches 1000 units below t, so a time stepping back a little still
            // hits; an infinite start would make dt infinite, and 0 times that is NaN.
            SetConstantCache(cache, 0, t - 1000.0f, first, keys[0].value);
            return keys[0].value;
        }
        else
        {
            return EvaluateWithoutCache(t);
        }
    }
    else
    {
        FindIndexForSampling(cache, t, lhs, rhs);
        CalculateCacheData(cache, lhs, rhs, 0.0f);
    }
    return cache.EvaluatePolynomial(t);
}

// Keeps its own cache because outside the keys the same time can have a different value under the
// wrap modes. At exactly the last key's time the search runs and dt = 0 yields that key's value.
template<class T>
T AnimationCurveTpl<T>::EvaluateClampSlow(float t) const
{
    const int n = static_cast<int>(keys.size());
    if (n == 1)
        return keys[0].value;
    if (n == 0)
        return AnimationCurveValueTraits<T>::Zero();

    const float first = keys[0].time;
    const float last = keys[n - 1].time;
    if (t > last)
    {
        SetConstantCache(clampCache, n - 1, last, kInfinity, keys[n - 1].value);
        return keys[n - 1].value;
    }
    if (t < first)
    {
        SetConstantCache(clampCache, 0, t - 1000.0f, first, keys[0].value);
        return keys[0].value;
    }
    int lhs, rhs;
    FindIndexForSampling(clampCache, t, lhs, rhs);
    CalculateCacheData(clampCache, lhs, rhs, 0.0f);
    return clampCache.EvaluatePolynomial(t);
}

template<class T>
T AnimationCurveTpl<T>::EvaluateWithoutCache(float t) const
{
    const int n = static_cast<int>(keys.size());
    if (n == 1)
        return keys[0].value;
    if (n == 0)
        return AnimationCurveValueTraits<T>::Zero();

    const float wrapped = WrapTime(t);
    int lhs, rhs;
    FindIndexForSampling(cache, wrapped, lhs, rhs);
    const KeyframeType& l = keys[lhs];
    const KeyframeType& r = keys[rhs];

    const float dx = r.time - l.time;
    // With lhs equal to rhs, u = 0 leaves h00 = 1 and the other weights 0, so the result is the
    // left value.
    const float u = dx != 0.0f ? (wrapped - l.time) / dx : 0.0f;
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const float h10 = u3 - 2.0f * u2 + u;
    const float h01 = u3 - u2;
    const float h11 = 3.0f * u2 - 2.0f * u3;

    const float* lv = CurveComponents(l.value);
    const float* rv = CurveComponents(r.value);
    const float* lOut = CurveComponents(l.outSlope);
    const float* rIn = CurveComponents(r.inSlope);

    bool stepAll = false;
    if (AnimationCurveValueTraits<T>::kStepAllComponents)
        for (int i = 0; i < kComponents; ++i)
            stepAll = stepAll || IsStepSlope(lOut[i]) || IsStepSlope(rIn[i]);

    T out;
    float* o = CurveComponents(out);
    for (int i = 0; i < kComponents; ++i)
    {
        if (stepAll || IsStepSlope(lOut[i]) || IsStepSlope(rIn[i]))
        {
            o[i] = lv[i];
            continue;
        }
        const float m1 = dx != 0.0f ? dx * lOut[i] : 0.0f;
        const float m2 = dx != 0.0f ? dx * rIn[i] : 0.0f;
        o[i] = lv[i] * h00 + m1 * h10 + m2 * h01 + rv[i] * h11;
    }
    return out;
}

template<class T>
int AnimationCurveTpl<T>::AddKey(const KeyframeType& key)
{
    InvalidateCache();
    KeyframeType* found = std::lower_bound(keys.begin(), keys.end(), key.time,
                                           [](const KeyframeType& k, float time) { return k.time < time; });
    if (found != keys.end() && found->time == key.time)
        return -1;
    // Taken before the insertion, which may move the keys and leave found dangling.
    const int index = static_cast<int>(found - keys.begin());
    keys.insert(keys.begin() + index, &key, &key + 1);
    return index;
}

template<class T>
void AnimationCurveTpl<T>::RemoveKeys(int first, int end)
{
    InvalidateCache();
    const int n = static_cast<int>(keys.size());
    first = std::max(first, 0);
    end = std::min(end, n);
    if (first < end)
        keys.erase(keys.begin() + first, keys.begin() + end);
}

// The factor must be positive: zero would divide the slopes by zero and a negative one would
// reverse the key order. With 2, a slope of 4 becomes 2, while an infinite slope stays infinite
// and keeps its step.
template<class T>
void AnimationCurveTpl<T>::StretchTime(float factor)
{
    InvalidateCache();
    for (KeyframeType& k : keys)
    {
        k.time *= factor;
        float* in = CurveComponents(k.inSlope);
        float* out = CurveComponents(k.outSlope);
        for (int i = 0; i < kComponents; ++i)
        {
            in[i] /= factor;
            out[i] /= factor;
        }
    }
}

template<class T>
void AnimationCurveTpl<T>::Assign(const KeyframeType* begin, const KeyframeType* end)
{
    InvalidateCache();
    keys.assign(begin, end);
}

// The member bodies are visible only here, so another value type needs its own instantiation
// besides its traits.
template class AnimationCurveTpl<float>;
template class AnimationCurveTpl<Vector3f>;
template class AnimationCurveTpl<Quaternionf>;
