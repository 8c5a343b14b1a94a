#pragma once
#include <utility>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Math/FloatMath.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// Keyframed curves evaluated as cubic Hermite splines between neighbouring
// keys, with a wrap mode before the first and after the last key (particle
// module curves, audio roll-off, animation clip curves). Evaluation keeps the
// cubic of the last segment used, so consecutive evaluations within one
// segment cost one polynomial. The float, Vector3f and Quaternionf variants
// share the code and apply every formula per component; a quaternion result
// is the raw component values (not normalised).
//
// A curve's caches are written by Evaluate and EvaluateClamp: one curve is not
// evaluated from two threads at once (EvaluateWithoutCache only reads).

// Wrap modes, stored and serialized as int32. Any other value behaves as repeat.
enum
{
    kInternalWrapModePingPong = 0,
    kInternalWrapModeRepeat = 1,
    kInternalWrapModeClamp = 2
};

template<class T>
struct AnimationCurveValueTraits;

template<>
struct AnimationCurveValueTraits<float>
{
    enum { kComponents = 1, kStepAllComponents = 0 };
    static float Zero() { return 0.0f; }
};

template<>
struct AnimationCurveValueTraits<Vector3f>
{
    // Only the components with an infinite slope are stepped.
    enum { kComponents = 3, kStepAllComponents = 0 };
    static Vector3f Zero() { return Vector3f(0.0f, 0.0f, 0.0f); }
};

template<>
struct AnimationCurveValueTraits<Quaternionf>
{
    // One infinite slope component steps the whole quaternion.
    enum { kComponents = 4, kStepAllComponents = 1 };
    static Quaternionf Zero() { return Quaternionf(0.0f, 0.0f, 0.0f, 0.0f); }
};

// A key: time, value and the slopes into and out of it. A slope of +infinity
// marks a stepped (constant) segment. Serialized with the fields "time",
// "value", "inSlope", "outSlope".
template<class T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;
    T outSlope;

    KeyframeTpl()
        : time(0.0f), value(AnimationCurveValueTraits<T>::Zero()), inSlope(AnimationCurveValueTraits<T>::Zero()),
          outSlope(AnimationCurveValueTraits<T>::Zero())
    {
    }
    // Both slopes 0.
    KeyframeTpl(float t, const T& v)
        : time(t), value(v), inSlope(AnimationCurveValueTraits<T>::Zero()), outSlope(AnimationCurveValueTraits<T>::Zero())
    {
    }
};

typedef KeyframeTpl<float> Keyframe;

template<class T>
class AnimationCurveTpl
{
public:
    typedef KeyframeTpl<T> KeyframeType;
    typedef dynamic_array<KeyframeType> KeyframeContainer;
    enum { kComponents = AnimationCurveValueTraits<T>::kComponents };

    // One cached segment: inside [time, timeEnd) the value is
    // d + dt * (c + dt * (b + dt * a)) with dt = t - time. An invalid cache has
    // index 0 and time +infinity, which no t satisfies.
    struct Cache
    {
        int index;
        float time;
        float timeEnd;
        T a, b, c, d;

        Cache() { Invalidate(); }
        void Invalidate()
        {
            index = 0;
            time = kInfinity;
            timeEnd = 0.0f;
            a = b = c = d = AnimationCurveValueTraits<T>::Zero();
        }
        bool Contains(float t) const { return t >= time && t < timeEnd; }
        T EvaluatePolynomial(float t) const
        {
            const float dt = t - time;
            T out;
            float* o = reinterpret_cast<float*>(&out);
            const float* ca = reinterpret_cast<const float*>(&a);
            const float* cb = reinterpret_cast<const float*>(&b);
            const float* cc = reinterpret_cast<const float*>(&c);
            const float* cd = reinterpret_cast<const float*>(&d);
            for (int i = 0; i < kComponents; ++i)
                o[i] = cd[i] + dt * (cc[i] + dt * (cb[i] + dt * ca[i]));
            return out;
        }
    };

    explicit AnimationCurveTpl(MemLabelId label = kMemAnimation)
        : keys(label), preInfinity(kInternalWrapModeClamp), postInfinity(kInternalWrapModeClamp)
    {
    }

    // Wrap modes applied; uses and refills the evaluation cache.
    T Evaluate(float t) const
    {
        if (cache.Contains(t))
            return cache.EvaluatePolynomial(t);
        return EvaluateSlow(t);
    }
    // Constant before the first and after the last key, whatever the wrap
    // modes; uses and refills the clamp cache.
    T EvaluateClamp(float t) const
    {
        if (clampCache.Contains(t))
            return clampCache.EvaluatePolynomial(t);
        return EvaluateClampSlow(t);
    }
    // Wrap modes applied; writes no cache (it reads the evaluation cache's
    // segment as a search hint).
    T EvaluateWithoutCache(float t) const;

    // A time outside the key range mapped into it by the wrap modes.
    float WrapTime(float t) const;
    // Segment (lhs, rhs) containing t, hint's index as the starting point;
    // at or after the last key lhs = rhs = last index.
    void FindIndexForSampling(const Cache& hint, float t, int& lhs, int& rhs) const;
    // Fills target with the cubic of segment (lhs, rhs), shifted by timeOffset.
    void CalculateCacheData(Cache& target, int lhs, int rhs, float timeOffset) const;
    // Both caches invalid. Needed after any change of the keys made directly.
    void InvalidateCache()
    {
        cache.Invalidate();
        clampCache.Invalidate();
    }

    // (first key time, last key time); (+inf, -inf) without keys.
    std::pair<float, float> GetRange() const;

    // Inserts the key in time order and returns its index, or -1 (inserting
    // nothing) when a key with the same time exists. Invalidates the caches.
    int AddKey(const KeyframeType& key);
    // Erases the keys [first, end). Invalidates the caches.
    void RemoveKeys(int first, int end);
    // Key times times factor, slopes divided by it: the same shape stretched in
    // time. Invalidates the caches.
    void StretchTime(float factor);
    // Replaces the keys (sorted by time, no two at one time). Invalidates the caches.
    void Assign(const KeyframeType* begin, const KeyframeType* end);

    int GetKeyCount() const { return static_cast<int>(keys.size()); }
    const KeyframeType& GetKey(int index) const { return keys[index]; }
    // Changing keys through this needs InvalidateCache afterwards.
    KeyframeType& GetKey(int index) { return keys[index]; }
    const KeyframeContainer& GetKeys() const { return keys; }
    KeyframeContainer& GetKeys() { return keys; }
    bool IsValid() const { return !keys.empty(); }

    int GetPreInfinity() const { return preInfinity; }
    int GetPostInfinity() const { return postInfinity; }
    void SetPreInfinity(int mode) { preInfinity = mode; InvalidateCache(); }
    void SetPostInfinity(int mode) { postInfinity = mode; InvalidateCache(); }

    const Cache& GetCache() const { return cache; }
    const Cache& GetClampCache() const { return clampCache; }

private:
    T EvaluateSlow(float t) const;
    T EvaluateClampSlow(float t) const;
    void SetConstantCache(Cache& target, int index, float from, float to, const T& value) const;

    // Serialized as "keys", "preInfinity" and "postInfinity".
    mutable Cache cache;
    mutable Cache clampCache;
    KeyframeContainer keys;
    int preInfinity;
    int postInfinity;
};

typedef AnimationCurveTpl<float> AnimationCurve;
typedef AnimationCurveTpl<Vector3f> AnimationCurveVec3;
typedef AnimationCurveTpl<Quaternionf> AnimationCurveQuat;

extern template class AnimationCurveTpl<float>;
extern template class AnimationCurveTpl<Vector3f>;
extern template class AnimationCurveTpl<Quaternionf>;
