#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/SkinnedMesh/CompressedMesh.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class AnimationState;
class MonoScript;
namespace galvrin
{
struct ClipMuscleConstant;
}

// A position or scale curve with the path of the transform it animates
// (empty for the animated root).
struct Vector3Curve
{
    std::string path;
    AnimationCurveVec3 curve{kMemAnimation};
};

// A float curve of any animatable property: the transform path, the
// property, the class of the animated object and, for script fields, the
// script.
struct FloatCurve
{
    std::string path;
    std::string attribute;
    int32_t classID = 0;
    PPtr<MonoScript> script;
    AnimationCurve curve{kMemAnimation};
};

// A key of an object-reference curve: the reference holds from its time
// for one frame at least.
struct PPtrKeyframe
{
    float time = 0.0f;
    PPtr<Object> value;
};

struct PPtrCurve
{
    std::string path;
    std::string attribute;
    int32_t classID = 0;
    PPtr<MonoScript> script;
    dynamic_array<PPtrKeyframe> curve{kMemAnimation};
};

// The identity of every value the muscle constant produces, and the objects
// the object-reference curves use.
struct AnimationClipBindingConstant
{
    dynamic_array<GenericBinding> genericBindings{kMemDynamicArray};
    dynamic_array<PPtr<Object>> pptrCurveMapping{kMemDynamicArray};
};

// The legacy states that play a clip link their nodes here.
typedef List<ListNode<AnimationState>> AnimationStateList;
// Told (clip, its states) after a clip loads and (null, its states) before
// it is deleted; the legacy animation module installs it.
typedef void (*AnimationClipStateHook)(class AnimationClip* clip, AnimationStateList& states);

// One recorded animation (class 74): editable curves for the legacy
// component, events on its time line, its binding table and the muscle
// constant the runtime samples, which lives in the clip's own chained
// allocator and goes with it.
class AnimationClip : public Motion
{
    REGISTER_DERIVED_CLASS(AnimationClip, Motion, 74)
    DECLARE_OBJECT_SERIALIZE()
public:
    template<class T>
    using CurveArray = dynamic_array<T, 16>;

    AnimationClip(MemLabelId label, ObjectCreationMode mode);
    ~AnimationClip() override;

    void CleanupBeforeDelete() override;
    // Tells the users, forgets the cached range and hands the states the
    // reloaded clip.
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override {}
    // A new name tells the users; the same name tells nobody.
    void SetName(const char* name) override;

    float GetMotionDuration() override;
    float GetMotionAngularSpeed() override;
    Vector3f GetMotionVelocity() override;
    // |velocity| x ((angular speed / 2)^2 + 1).
    float GetMotionEffectiveSpeed() override;
    bool IsMotionLooping() override;
    // Whether an Animator float curve drives a human slot other than the
    // motion and root curves.
    bool HasHumanMuscleCurves() override;
    bool IsLegacyMotion() override { return m_Legacy; }
    // The clips this motion plays: itself.
    virtual dynamic_array<int32_t> CollectClips();

    // (start, stop) over every curve, the object-reference keys' one-frame
    // hold and the events; (0, 1) when there is nothing. Cached until the
    // next after-load.
    std::pair<float, float> GetTimeRange();
    bool HasEvents() const { return !m_Events.empty(); }
    // Fires the events passed between two play times (forward, wrapped from
    // the end to the start, reverse, wrapped the other way) through
    // FireAnimationEvent with the animator's records. A handler may change
    // the event list: times are read again after every firing, and the walk
    // ends at the list's end however it shrinks.
    void FireEventsBetween(Component& animator, const AnimatorStateInfo* stateInfo, const AnimatorClipInfo* clipInfo,
                           bool includeStart, bool reverse, float previousTime, float currentTime);
    // The muscle constant when it exists with a stored size, else null.
    galvrin::ClipMuscleConstant* GetMuscleClip() const;

    // The rotation curves to and from their compressed form (for the
    // transfers). Compressing logs, once per call, a clip whose curve starts
    // before 0, which the compressed form cannot keep.
    void CompressRotationCurves(dynamic_array<CompressedAnimationCurve>& compressed);
    void DecompressRotationCurves(const dynamic_array<CompressedAnimationCurve>& compressed);

    static void SetStateHook(AnimationClipStateHook hook);
    static void PostInitializeClass();

    AnimationStateList& GetStates() { return m_States; }
    galvrin::memory::ChainedAllocator& GetClipAllocator() { return m_ClipAllocator; }

    float m_SampleRate = 60.0f;
    bool m_Compressed = false;
    bool m_UseHighQualityCurve = true;
    int32_t m_WrapMode = 0;
    CurveArray<QuaternionCurve> m_RotationCurves{kMemAnimation};
    CurveArray<Vector3Curve> m_PositionCurves{kMemAnimation};
    CurveArray<Vector3Curve> m_ScaleCurves{kMemAnimation};
    CurveArray<FloatCurve> m_FloatCurves{kMemAnimation};
    CurveArray<PPtrCurve> m_PPtrCurves{kMemAnimation};
    // In ascending time: firing relies on the order.
    CurveArray<AnimationEvent> m_Events{kMemAnimation};
    bool m_Legacy = false;
    galvrin::ClipMuscleConstant* m_MuscleClip = nullptr;
    uint32_t m_MuscleClipSize = 0;
    AnimationClipBindingConstant m_ClipBindingConstant;
    AABB m_Bounds;

private:
    // The stored rotation curves: plain, or compressed unless the transfer
    // leaves the compressed list out.
    template<class TransferFunction>
    void TransferRotationCurves(TransferFunction& transfer);
    // Upgrades only a converting read makes: the root motion curves of
    // layouts up to 4 renamed, and bindings rebuilt from the muscle
    // constant's value array.
    void RenameRootMotionCurves();
    void AppendBindingsOfValueArray();

    galvrin::memory::ChainedAllocator m_ClipAllocator;
    AnimationStateList m_States;
    // (+inf, -inf) until computed.
    std::pair<float, float> m_TimeRange{0.0f, 0.0f};
};
