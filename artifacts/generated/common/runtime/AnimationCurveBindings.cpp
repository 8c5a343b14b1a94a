// OrvexEngine.AnimationCurve: the native curve behind m_Ptr, made by the
// managed constructor (with its keys, sorted by time) and freed by the
// finaliser. Both are life-cycle calls; only keys given to a wrapper that
// has no curve raise.
#include <algorithm>

#include "Runtime/Math/AnimationCurve.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The managed Keyframe (time, value, in and out tangents) is the native key.
static_assert(sizeof(Keyframe) == 16, "the managed keyframe's layout");

// The keys copied in one block and sorted in place by time; the sort is not
// stable, so keys at one time end in no particular order.
void AssignSortedKeys(AnimationCurve& curve, ScriptingArrayPtr keys)
{
    const ScriptingArrayElements<Keyframe> elements(keys);
    curve.Assign(elements.data, elements.data + elements.count);
    AnimationCurve::KeyframeContainer& stored = curve.GetKeys();
    std::sort(stored.begin(), stored.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    curve.InvalidateCache();
}

// A wrapper that holds a curve already keeps it; the keys then go to that one.
void AnimationCurve_Init(ScriptingObjectPtr self, ScriptingArrayPtr keys)
{
    NewScriptingRecord<AnimationCurve>(self, kMemDynamicArray);
    if (keys != nullptr)
        AssignSortedKeys(ScriptingRecord<AnimationCurve>(self), keys);
}

// A second release (a finaliser after an explicit one) frees nothing.
void AnimationCurve_Cleanup(ScriptingObjectPtr self)
{
    DeleteScriptingRecord<AnimationCurve>(self);
}
}

void CollectAnimationCurveBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.AnimationCurve::Init", &AnimationCurve_Init),
        InternalCall("OrvexEngine.AnimationCurve::Cleanup", &AnimationCurve_Cleanup),
    });
}
