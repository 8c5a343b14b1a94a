/*
 * Plays one clip for the legacy animation component: advances a running time, wraps it into the
 * clip's range, fires the events passed and fades the weight. UpdateAnimation drives a frame: the
 * step goes into m_Time, which stays unwrapped, FireEventsOfUpdate splits it into one-way segments
 * for FireEvents, and FadeStep moves the weight and may stop the state. Event handlers can change
 * the state meanwhile, which the firing code notices through kTimeWasSet. Init must come first: it
 * reads the range that wrapping needs and links the state into the clip's list, where
 * ClipStateHook finds it.
 */
#include "Runtime/Animation/AnimationState.h"

#include <cmath>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"

namespace
{
constexpr float kEndless = std::numeric_limits<float>::infinity();

// A range Loop and PingPong can wrap in: of positive, finite length.
bool CanCycle(float start, float stop)
{
    // The wrap formulas divide by this length, so an empty range must be kept away from them;
    // callers fall back to the range start.
    const float length = stop - start;
    return length > 0.0f && std::isfinite(length);
}

// The wrapper's pointer to its native state (TrackedReference.m_Ptr).
void SetWrapperPointer(ScriptingObjectPtr wrapper, void* state)
{
    if (ScriptingFieldPtr field = ScriptingClassGetField(ScriptingObjectGetClass(wrapper), "m_Ptr"))
        *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + ScriptingFieldGetOffset(field)) = state;
}

int SignOf(float value)
{
    return value > 0.0f ? 1 : value < 0.0f ? -1 : 0;
}
}

AnimationState::AnimationState() : m_ClipNode(this)
{
}

AnimationState::~AnimationState()
{
    m_Clip = nullptr;
    m_MixingTransforms.clear();
    FreeCurves();
    m_ClipNode.RemoveFromList();
    if (m_WrapperHandle != 0)
    {
        // The managed wrapper can outlive the state, so its pointer is cleared first, while the
        // handle still leads to it.
        if (ScriptingObjectPtr wrapper = ScriptingGCHandleGetTarget(m_WrapperHandle))
            SetWrapperPointer(wrapper, nullptr);
        ScriptingGCHandleFree(m_WrapperHandle);
        m_WrapperHandle = 0;
    }
}

ScriptingObjectPtr AnimationState::GetScriptingWrapper()
{
    // The wrapper is made on first request and kept through the handle, so that scripts comparing
    // two references to one state see the same object.
    if (m_WrapperHandle != 0)
        return ScriptingGCHandleGetTarget(m_WrapperHandle);
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known == nullptr || known->animationState == nullptr)
        return nullptr;
    ScriptingObjectPtr wrapper = ScriptingObjectNew(known->animationState);
    if (wrapper == nullptr)
        return nullptr;
    SetWrapperPointer(wrapper, this);
    m_WrapperHandle = ScriptingGCHandleNew(wrapper);
    return wrapper;
}

void AnimationState::Init(const std::string& name, AnimationClip* clip, int wrapMode, bool isClone, double globalTime)
{
    m_Clip = clip;
    SetFlag(kIsClone, isClone);
    SetFlag(kClipHasEvents, false);
    if (clip != nullptr)
    {
        // The range has to be known before SetWrapMode and WrapTime run below, since both derive
        // their results from it.
        const std::pair<float, float> range = clip->GetTimeRange();
        m_RangeStart = range.first;
        m_RangeStop = range.second;
        clip->GetStates().push_back(m_ClipNode);
        m_Name = name;
        SetFlag(kClipHasEvents, clip->HasEvents());
    }
    m_BlendMode = 0;
    m_Weight = 0.0f;
    m_FadeOutLength = 0.0f;
    m_WrappedTime = 0.0f;
    m_EventIndex = -1;
    m_Time = 0.0;
    m_LastGlobalTime = globalTime;
    m_Layer = 0;
    m_Speed = 1.0f;
    m_EffectiveSpeed = 1.0f;
    // Three flags survive: who owns the curve array, so that it is still freed, and the two set
    // above. Enabled, fading and clean-up flags are dropped.
    m_Flags = (m_Flags & (kOwnsCurves | kClipHasEvents | kIsClone)) | kTimeWasSet;
    SetWrapMode(wrapMode);
    m_Time = 0.0;
    m_WrappedTime = WrapTime(0.0f);
    SetFlag(kTimeWasSet, true);
    SetFlag(kNoEventAhead, false);
    m_DirtyBits = kRebuildBindings | kResortStates;
}

// Besides the mode, this sets where playing ends, by the sign of the speed. For a range of 0 to 2,
// Default and Once stop at 2 when playing forward and at 0 in reverse; the other modes get plus or
// minus infinity.
void AnimationState::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    m_WrappedTime = WrapTime(static_cast<float>(m_Time));
    if (mode == kWrapDefault || mode == kWrapOnce)
        m_StopTime = m_Speed >= 0.0f ? m_RangeStop : m_RangeStart;
    else
        m_StopTime = m_Speed >= 0.0f ? kEndless : -kEndless;
}

void AnimationState::SetTime(float time)
{
    // m_Time keeps the time as given and only m_WrappedTime is folded into the range. The flags
    // make the next firing search for its event again instead of going on from the old index.
    m_Time = time;
    m_WrappedTime = WrapTime(time);
    SetFlag(kTimeWasSet, true);
    SetFlag(kNoEventAhead, false);
}

void AnimationState::SetEnabled(bool on)
{
    // The clock restarts when a disabled state is enabled; otherwise the next update would play
    // the whole disabled stretch as one step.
    if (on && !IsEnabled())
        m_LastGlobalTime = GetTimeManager().GetCurTime();
    SetFlag(kEnabled, on);
}

void AnimationState::SetupFade(bool stopWhenFaded, float target, float length)
{
    // Lengths up to a millisecond (as the float 0.001 holds it) fade at once.
    const float speed = length > 0.001f ? (target - m_Weight) / length : (target - m_Weight) * 100000.0f;
    // A running fade to the same target keeps its speed if it is the faster one, so repeated
    // requests do not slow it down. From weight 0.2 to 1 in 0.4 seconds the speed is 2 per second;
    // asking again at 0.6 gives 1, and 2 stays.
    const bool keepRunning = IsFading() && std::fabs(m_FadeTarget - target) < 0.0001f &&
                             std::fabs(m_FadeSpeed) > std::fabs(speed);
    if (!keepRunning)
        m_FadeSpeed = speed;
    // A weight already at its target gives speed 0, with which FadeStep would never pass the
    // target and the fade would never end. The large speed ends it on the next step of positive
    // time.
    if (std::fabs(m_FadeSpeed) <= 0.0001f)
        m_FadeSpeed = 100000.0f;
    m_FadeTarget = target;
    m_Flags &= ~(kFading | kStopWhenFaded | kAutoFadeOutStarted);
    if (stopWhenFaded)
        m_Flags |= kStopWhenFaded;
    m_Flags |= kFading;
}

void AnimationState::SetWeightImmediate(bool stopWhenFaded, float weight)
{
    m_Weight = weight;
    m_Flags &= ~(kFading | kStopWhenFaded | kAutoFadeOutStarted);
    if (stopWhenFaded)
        m_Flags |= kStopWhenFaded;
}

void AnimationState::Stop()
{
    // This must be tested before kEnabled is cleared below. The state is just marked here, not
    // deleted, so callers can go on using it.
    if (IsEnabled() && (m_Flags & kAutoCleanup) != 0)
        m_Flags |= kMarkedForDeletion;
    m_Time = 0.0;
    m_WrappedTime = WrapTime(0.0f);
    m_Flags &= ~(kFading | kEnabled | kStopWhenFaded | kTimeWasSet | kNoEventAhead);
    m_Flags |= kTimeWasSet;
}

float AnimationState::WrapTime(float t) const
{
    const float a = m_RangeStart;
    const float b = m_RangeStop;
    // The range is half open: a time equal to the stop is wrapped, so Loop turns it into the
    // start.
    if (a <= t && t < b)
        return t;
    const float length = b - a;
    switch (m_WrapMode)
    {
        case kWrapOnce:
        case kWrapClampForever:
            return t >= b ? b : a;
        case kWrapLoop:
            if (!CanCycle(a, b))
                return a;
            // Takes off whole lengths: with a range of 1 to 3, time 6 gives 1 + 5 - 2 * 2 = 2. The
            // floor rounds down, so times before the start wrap correctly too.
            return a + (t - a) - length * std::floor((t - a) / length);
        case kWrapPingPong:
            if (!CanCycle(a, b))
                return a;
            // Folds a double length into a rise and a fall: with a range of 0 to 2, time 3 gives 2
            // - |3 - 0 - 2| = 1, on the way back.
            return a + length - std::fabs((t - a) - 2.0f * length * std::floor((t - a) / (2.0f * length)) - length);
        default:
            return t;
    }
}

// Moves the weight by one step and returns true only if the state was stopped by it. The weight
// must pass the target to arrive, and is then set exactly to it; immediate arrives at once.
bool AnimationState::FadeStep(bool immediate, float dt)
{
    m_Weight += m_FadeSpeed * dt;
    const bool arrived = immediate || (m_FadeSpeed > 0.0f && m_Weight > m_FadeTarget) ||
                         (m_FadeSpeed <= 0.0f && m_Weight < m_FadeTarget);
    if (!arrived)
        return false;
    m_Weight = m_FadeTarget;
    m_Flags &= ~(kFading | kAutoFadeOutStarted);
    if ((m_Flags & kStopWhenFaded) == 0)
        return false;
    // Saved before Stop resets the time, so that BeginFinalSample can still show the pose where
    // the state ended.
    m_SavedTime = m_WrappedTime;
    Stop();
    return true;
}

// Advances the state to globalTime and returns whether it stopped in this update.
bool AnimationState::UpdateAnimation(Component& owner, double globalTime)
{
    const float delta = static_cast<float>(globalTime - m_LastGlobalTime);
    m_LastGlobalTime = globalTime;
    const float step = m_EffectiveSpeed * delta;
    if (step != 0.0f)
    {
        const float a = m_RangeStart;
        const float b = m_RangeStop;
        const double length = static_cast<double>(b) - a;
        const float before = m_WrappedTime;
        const double oldTime = m_Time;
        m_Time += step;
        const double t = m_Time;
        // The candidate before a loop wraps it: which segment the events take.
        const float unwrapped = m_WrappedTime + step;
        float w = unwrapped;
        bool valid = true;
        switch (m_WrapMode)
        {
            case kWrapDefault:
                break;
            case kWrapOnce:
            case kWrapClampForever:
                w = t < a ? a : t > b ? b : static_cast<float>(t);
                break;
            case kWrapLoop:
                if (!CanCycle(a, b))
                    w = a;
                else if (w >= b || w < a)
                    w = static_cast<float>(a + (t - a) - length * std::floor((t - a) / length));
                break;
            case kWrapPingPong:
                if (!CanCycle(a, b))
                    w = a;
                else
                {
                    const float len = b - a;
                    const float from = static_cast<float>(t - a);
                    w = a + len - std::fabs((from - 2.0f * len * std::floor(from / (2.0f * len))) - len);
                }
                break;
            default:
                LogMessage("Unknown wrapMode", 0, "", __LINE__, kLogModeError);
                valid = false;
                break;
        }
        // Events fire while m_WrappedTime still holds the old position, because FireEvents
        // searches from there and compares with it to see whether a handler moved the state.
        if (valid && (m_Flags & kClipHasEvents) != 0)
            FireEventsOfUpdate(owner, oldTime, unwrapped, w);
        // A handler that moved the state keeps where it put it.
        if (m_WrappedTime == before)
            m_WrappedTime = w;
    }

    bool stopped = false;
    if ((m_Flags & kAutoFadeOutStarted) == 0 && (m_WrapMode == kWrapDefault || m_WrapMode == kWrapOnce))
    {
        const float time = static_cast<float>(m_Time);
        // How far the time is past the point where the fade-out must begin. With the stop at 2 and
        // a fade of 0.3, time 1.8 is 0.1 past 1.7; in reverse with the stop at 0, time 0.2 is 0.1
        // past 0.3. Without a fade length the state stops at once.
        const float over =
            m_Speed >= 0.0f ? time - (m_StopTime - m_FadeOutLength) : (m_StopTime + m_FadeOutLength) - time;
        if (over > 0.0f)
        {
            SetupFade(true, 0.0f, m_FadeOutLength);
            m_Flags |= kAutoFadeOutStarted;
            stopped = FadeStep(m_FadeOutLength == 0.0f, over);
        }
    }
    if (IsFading())
        stopped = FadeStep(false, delta);
    return stopped;
}

// Splits the update where it wraps or turns, so that each FireEvents call walks the event list one
// way. Its c and d say that clip time c corresponds to running time d. A second segment is fired
// only if the first returned true, that is, if no handler moved the state.
void AnimationState::FireEventsOfUpdate(Component& owner, double oldTime, float unwrapped, float w)
{
    const bool forward = m_EffectiveSpeed >= 0.0f;
    const float a = m_RangeStart;
    const float b = m_RangeStop;
    const double t = m_Time;
    const double length = static_cast<double>(b) - a;
    m_WrappedTimeBeforeUpdate = m_WrappedTime;
    auto restartAt = [&](int32_t index) {
        m_EventIndex = index;
        m_Flags &= ~(kTimeWasSet | kNoEventAhead);
    };
    switch (m_WrapMode)
    {
        case kWrapDefault:
            FireEvents(owner, forward, w, a, a, false);
            break;
        case kWrapOnce:
        case kWrapClampForever:
            FireEvents(owner, forward, static_cast<float>(t), a, a, false);
            break;
        case kWrapLoop:
            if (!CanCycle(a, b))
                break;
            if (unwrapped >= b)
            {
                // Two segments: up to the stop in the old cycle, then from the first event in the
                // new one. With a range of 0 to 2, t 4.5 and w 0.5, the new cycle began at running
                // time 4 and the old one at 2, which are the two values of d.
                if (FireEvents(owner, forward, b, a, t - (w - a) - length, false))
                {
                    restartAt(0);
                    FireEvents(owner, forward, w, a, t - (w - a), false);
                }
            }
            else if (unwrapped < a)
            {
                if (FireEvents(owner, forward, a, a, t + (b - w), false))
                {
                    // Playing backwards past the start goes on from the last event; an empty list
                    // gives -1, at which FireEvents returns.
                    restartAt(m_Clip != nullptr ? static_cast<int32_t>(m_Clip->m_Events.size()) - 1 : -1);
                    FireEvents(owner, forward, w, a, t + (b - w) - length, false);
                }
            }
            else
                FireEvents(owner, forward, w, a, t - (w - a), false);
            break;
        case kWrapPingPong:
        {
            if (!CanCycle(a, b))
                break;
            // Numbers the passes through the range. Even passes run from start to stop and odd
            // ones back, so a negative speed on an odd pass moves forward in clip time.
            const double k0 = std::floor((oldTime - a) / length);
            const double k1 = std::floor((t - a) / length);
            const bool odd = std::fmod(std::fabs(k1), 2.0) == 1.0;
            const bool dirForward = forward != odd;
            if (k0 == k1)
            {
                FireEvents(owner, dirForward, w, a, t - (w - a), false);
                break;
            }
            const bool reversedSpeed = m_EffectiveSpeed < 0.0f;
            if (!dirForward)
            {
                // Turned at the range stop.
                const double e = !reversedSpeed ? t - (b - w) : t + (b - w);
                if (FireEvents(owner, true, b, b, e, reversedSpeed))
                {
                    const int32_t count = m_Clip != nullptr ? static_cast<int32_t>(m_Clip->m_Events.size()) : 0;
                    const bool lastAtStop = count > 0 && m_Clip->m_Events[static_cast<size_t>(count - 1)].time == b;
                    // An event exactly at the stop has just fired on the way there, so the way
                    // back begins with the one before it; otherwise it would fire twice.
                    restartAt(lastAtStop ? count - 2 : count - 1);
                    FireEvents(owner, false, w, a, e, !reversedSpeed);
                }
            }
            else
            {
                // Turned at the range start.
                const double e = !reversedSpeed ? t - (w - a) : t + (w - a);
                if (FireEvents(owner, false, a, a, e, !reversedSpeed))
                {
                    const bool firstAtStart =
                        m_Clip != nullptr && !m_Clip->m_Events.empty() && m_Clip->m_Events[0].time == a;
                    // The same at the start: an event lying exactly there is skipped on the way
                    // up.
                    restartAt(firstAtStart ? 1 : 0);
                    FireEvents(owner, true, w, b, e, reversedSpeed);
                }
            }
            break;
        }
        default:
            break;
    }
}

// Fires events from m_EventIndex on until one lies beyond end, and returns false when a handler
// moved or turned the state, so that the caller drops the rest of the update.
bool AnimationState::FireEvents(Component& owner, bool forward, float end, double c, double d, bool reversed)
{
    if (m_Clip == nullptr)
        return true;
    const int speedSign = SignOf(m_EffectiveSpeed);
    // A time set since the last firing: find the next event from where the
    // state was before this update.
    if ((m_Flags & (kTimeWasSet | kNoEventAhead)) == kTimeWasSet)
    {
        const auto& events = m_Clip->m_Events;
        const float from = m_WrappedTimeBeforeUpdate;
        int32_t found = -1;
        if (forward)
        {
            for (size_t i = 0; i < events.size() && found < 0; ++i)
                if (events[i].time >= from)
                    found = static_cast<int32_t>(i);
        }
        else
        {
            for (size_t i = events.size(); i-- > 0 && found < 0;)
                if (events[i].time <= from)
                    found = static_cast<int32_t>(i);
        }
        if (found >= 0)
        {
            m_EventIndex = found;
            m_Flags &= ~(kTimeWasSet | kNoEventAhead);
        }
        else
        {
            m_Flags &= ~kTimeWasSet;
            m_Flags |= kNoEventAhead;
        }
    }
    if (m_EventIndex < 0)
        return true;
    // The clip's list is read again after every call: a handler may change it.
    while (m_Clip != nullptr && static_cast<size_t>(m_EventIndex) < m_Clip->m_Events.size())
    {
        const float eventTime = m_Clip->m_Events[static_cast<size_t>(m_EventIndex)].time;
        // An event exactly at end still fires; the index then moves past it, so the next update
        // does not repeat it.
        if ((forward && eventTime > end) || (!forward && eventTime < end))
            return true;
        FireAnimationEvent(m_Clip->m_Events[static_cast<size_t>(m_EventIndex)], owner, this, nullptr, nullptr);
        if ((m_Flags & (kTimeWasSet | kNoEventAhead)) == kTimeWasSet)
        {
            // With the same direction, or a changed position, the handler has chosen a new time,
            // which is left alone.
            if (SignOf(m_EffectiveSpeed) == speedSign || m_WrappedTime != m_WrappedTimeBeforeUpdate)
                return false;
            // The handler turned the playing direction round: go on from the event.
            m_Time = reversed ? d - (eventTime - c) : d + (eventTime - c);
            m_WrappedTime = eventTime;
            if (m_EffectiveSpeed == 0.0f)
                m_Flags |= kTimeWasSet | kNoEventAhead;
            else
            {
                // Steps back over the event just fired, so that it is not the first one met in the
                // new direction.
                m_EventIndex += forward ? -1 : 1;
                m_Flags &= ~(kTimeWasSet | kNoEventAhead);
            }
            return false;
        }
        m_EventIndex += forward ? 1 : -1;
        if (m_EventIndex < 0)
            return true;
    }
    return true;
}

void AnimationState::BeginFinalSample()
{
    // Exchanges the live time with the one FadeStep saved, for one last sample of a stopped state.
    // EndFinalSample swaps back, so the two must be called in pairs.
    std::swap(m_WrappedTime, m_SavedTime);
    m_SavedWeight = m_Weight;
    m_Weight = kFinalSampleWeight;
    m_Flags |= kEnabled;
}

void AnimationState::EndFinalSample()
{
    std::swap(m_WrappedTime, m_SavedTime);
    m_Weight = m_SavedWeight;
    m_Flags &= ~kEnabled;
}

void AnimationState::AllocateCurves(size_t count)
{
    FreeCurves();
    // A count of 0 still asks for one byte, so the array is a real allocation that FreeCurves can
    // release.
    m_Curves = static_cast<const void**>(ORVEX_MALLOC(kMemAnimation, count == 0 ? 1 : count * sizeof(void*)));
    for (size_t i = 0; i < count; ++i)
        m_Curves[i] = nullptr;
    m_Flags |= kOwnsCurves;
}

void AnimationState::FreeCurves()
{
    // A shared array belongs to another state: without the flag the pointer is merely forgotten.
    if ((m_Flags & kOwnsCurves) != 0)
    {
        ORVEX_FREE(kMemAnimation, m_Curves);
        m_Flags &= ~kOwnsCurves;
    }
    m_Curves = nullptr;
}

void AnimationState::ShareCurves(AnimationState& other)
{
    FreeCurves();
    // Borrowed, with kOwnsCurves left clear: it is valid only until the other state frees or
    // reallocates its array.
    m_Curves = other.m_Curves;
}

void AnimationState::AddMixingTransform(Transform& transform, bool recursive)
{
    m_MixingTransforms[transform.GetInstanceID()] = recursive;
}

bool AnimationState::ShouldMixTransform(Transform& transform) const
{
    // No entries means no restriction. Otherwise a plain entry matches its own transform, and a
    // recursive one also everything below it, found by climbing the parents.
    if (m_MixingTransforms.empty())
        return true;
    for (const auto& [id, recursive] : m_MixingTransforms)
    {
        if (!recursive)
        {
            if (id == transform.GetInstanceID())
                return true;
            continue;
        }
        for (const Transform* at = &transform; at != nullptr; at = at->GetParent())
            if (at->GetInstanceID() == id)
                return true;
    }
    return false;
}

// Called with a clip after it loads, to refresh the range and event flag the states cached, and
// with null before it is deleted, so that no state keeps a pointer to it.
void AnimationState::ClipStateHook(AnimationClip* clip, AnimationStateList& states)
{
    for (ListNode<AnimationState>& node : states)
    {
        AnimationState* state = node.GetData();
        if (state == nullptr)
            continue;
        if (clip != nullptr)
        {
            const std::pair<float, float> range = clip->GetTimeRange();
            state->m_RangeStart = range.first;
            state->m_RangeStop = range.second;
            state->SetFlag(kClipHasEvents, clip->HasEvents());
        }
        else
        {
            state->m_Clip = nullptr;
            state->SetFlag(kClipHasEvents, false);
        }
        state->m_DirtyBits |= kRebuildBindings;
    }
}
