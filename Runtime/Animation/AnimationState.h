#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"

class Component;
class Transform;

// How a state's time maps into its clip's range.
enum WrapMode
{
    kWrapDefault = 0,
    kWrapOnce = 1,  // also Clamp
    kWrapLoop = 2,
    kWrapPingPong = 4,
    kWrapClampForever = 8
};

// The playback record of one legacy clip in its owner (the Animation
// component): weight and fade, time and its wrapping, speed and layer, and
// the table of which of the clip's curves drives each of the owner's bound
// curves. Main thread only.
class AnimationState
{
public:
    enum Flags : uint16_t
    {
        kFading = 1,
        kEnabled = 2,
        kStopWhenFaded = 4,
        kAutoCleanup = 8,  // deleted when stopped while enabled (queued clones)
        kOwnsCurves = 16,
        kAutoFadeOutStarted = 32,
        kMarkedForDeletion = 64,
        kClipHasEvents = 128,
        kIsClone = 256,
        kTimeWasSet = 512,  // the next firing searches the event index again
        kNoEventAhead = 1024
    };
    enum DirtyBits : uint32_t
    {
        kRebuildBindings = 1,
        kResortStates = 2
    };
    // A weight just above the blend threshold (0.0001): a stopped state's
    // final sample still counts.
    static constexpr float kFinalSampleWeight = 0.000100100006f;

    AnimationState();
    // Leaves the clip's list and releases the curve table when owned and the
    // managed wrapper's handle.
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    void Init(const std::string& name, AnimationClip* clip, int wrapMode, bool isClone, double globalTime);
    void SetWrapMode(int mode);
    void SetTime(float time);
    // Enabling measures the next update's step from now, not from the last update.
    void SetEnabled(bool on);
    void SetupFade(bool stopWhenFaded, float target, float length);
    void SetWeightImmediate(bool stopWhenFaded, float weight);
    // Disabled, back at time 0; the weight stays. A queued clone stopped
    // while enabled is marked for deletion.
    void Stop();
    // Advances the state to globalTime, firing its clip's events through the
    // owner's game object; true when a fade stopped the state in this call.
    bool UpdateAnimation(Component& owner, double globalTime);
    // The sample of a state that stopped in this update, where it stopped.
    void BeginFinalSample();
    void EndFinalSample();

    // t mapped into [range start, range stop] by the wrap mode.
    float WrapTime(float t) const;

    // The table of the clip's curve (a QuaternionCurve, Vector3Curve or
    // FloatCurve) for each of the owner's bound curves, null where none.
    void AllocateCurves(size_t count);
    void FreeCurves();
    // Uses another state's table without owning it (clones).
    void ShareCurves(AnimationState& other);
    const void** GetCurves() const { return m_Curves; }

    // Whether this state animates the transform: every transform without
    // mixing transforms; else one named exactly, or below one named recursively.
    bool ShouldMixTransform(Transform& transform) const;
    void AddMixingTransform(Transform& transform, bool recursive);

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const std::string& GetParentName() const { return m_ParentName; }
    void SetParentName(const std::string& name) { m_ParentName = name; }
    AnimationClip* GetClip() const { return m_Clip; }
    bool IsEnabled() const { return (m_Flags & kEnabled) != 0; }
    bool IsFading() const { return (m_Flags & kFading) != 0; }
    uint16_t GetFlags() const { return m_Flags; }
    void SetAutoCleanup(bool on) { m_Flags = on ? (m_Flags | kAutoCleanup) : (m_Flags & ~kAutoCleanup); }
    // Destroyed by its owner's next update.
    void MarkForDeletion() { m_Flags |= kMarkedForDeletion; }
    bool IsMarkedForDeletion() const { return (m_Flags & kMarkedForDeletion) != 0; }
    void ClearDirtyBits() { m_DirtyBits = 0; }
    void SetLayer(int layer) { m_Layer = layer; }
    float GetWeight() const { return m_Weight; }
    void SetWeight(float weight) { m_Weight = weight; }
    float GetWrappedTime() const { return m_WrappedTime; }
    double GetTime() const { return m_Time; }
    int GetWrapMode() const { return m_WrapMode; }
    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed) { m_Speed = speed; }
    float GetEffectiveSpeed() const { return m_EffectiveSpeed; }
    void SetEffectiveSpeed(float speed) { m_EffectiveSpeed = speed; }
    int GetLayer() const { return m_Layer; }
    int GetBlendMode() const { return m_BlendMode; }
    // 0 blends, 1 adds on top of the blend.
    void SetBlendMode(int mode) { m_BlendMode = mode; }
    float GetStopTime() const { return m_StopTime; }
    float GetFadeOutLength() const { return m_FadeOutLength; }
    void SetFadeOutLength(float length) { m_FadeOutLength = length; }
    float GetFadeSpeed() const { return m_FadeSpeed; }
    float GetFadeTarget() const { return m_FadeTarget; }
    float GetRangeStart() const { return m_RangeStart; }
    float GetRangeStop() const { return m_RangeStop; }
    int32_t GetEventIndex() const { return m_EventIndex; }
    // Bits the owner takes over in its next update (kRebuildBindings, kResortStates).
    uint32_t TakeDirtyBits()
    {
        const uint32_t bits = m_DirtyBits;
        m_DirtyBits = 0;
        return bits;
    }
    uint32_t GetDirtyBits() const { return m_DirtyBits; }
    // The state as scripts hold it (OrvexEngine.AnimationState), made on
    // the first request and kept by a handle until the state goes, when its
    // pointer is cleared: a script still holding it sees a dead state. Null
    // before the script manager knows the class. Main thread.
    ScriptingObjectPtr GetScriptingWrapper();
    // The managed wrapper's handle (0: none).
    uint32_t GetWrapperHandle() const { return m_WrapperHandle; }

    // What the clip tells its states: loaded again (a new range and events;
    // the owner binds again) or, with a null clip, being destroyed (the
    // states forget it). The legacy animation module installs it.
    static void ClipStateHook(AnimationClip* clip, AnimationStateList& states);

private:
    bool FadeStep(bool immediate, float dt);
    // Fires the events up to end in one direction; false when a handler
    // set the time (which ends this update's firing).
    bool FireEvents(Component& owner, bool forward, float end, double c, double d, bool reversed);
    // The firing of one update by the wrap mode's segments: oldTime the
    // time before it, unwrapped the wrapped time plus the step, w the new
    // wrapped time.
    void FireEventsOfUpdate(Component& owner, double oldTime, float unwrapped, float w);
    void SetFlag(uint16_t flag, bool on) { m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag); }

    uint32_t m_WrapperHandle = 0;
    const void** m_Curves = nullptr;
    float m_Weight = 0.0f;
    float m_WrappedTime = 0.0f;
    double m_Time = 0.0;
    double m_LastGlobalTime = 0.0;
    int32_t m_Layer = 0;
    float m_Speed = 1.0f;
    float m_EffectiveSpeed = 1.0f;
    float m_StopTime = 0.0f;
    float m_FadeOutLength = 0.0f;
    float m_FadeTarget = 0.0f;
    uint16_t m_Flags = 0;
    int32_t m_EventIndex = -1;
    uint32_t m_DirtyBits = 0;
    int32_t m_WrapMode = kWrapDefault;
    int32_t m_BlendMode = 0;
    float m_FadeSpeed = 0.0f;
    float m_SavedTime = 0.0f;
    float m_SavedWeight = 0.0f;
    float m_RangeStart = 0.0f;
    float m_RangeStop = 0.0f;
    AnimationClip* m_Clip = nullptr;
    ListNode<AnimationState> m_ClipNode;
    std::string m_Name;
    std::string m_ParentName;
    // Transform instance ID -> recursive.
    std::map<int32_t, bool> m_MixingTransforms;
    // During UpdateAnimation: the wrapped time before it.
    float m_WrappedTimeBeforeUpdate = 0.0f;
};
