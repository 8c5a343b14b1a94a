/*
 * Keeps the frame clock, the fixed-step clock and a copy of one of them that callers see as the
 * active time. ResetTime starts the clocks at 0; Update then moves the frame clock once per frame,
 * and StepFixed is called until it returns false so that the fixed clock catches up. m_ZeroTime
 * ties the frame clock to the player's clock: frame time is that clock's reading minus m_ZeroTime,
 * which is moved along when scaling, clamping or SetTime separates the two.
 */
#include "Runtime/Player/TimeManager.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Utilities/PlatformUtilities.h"

namespace
{
const float kTimeManagerMinimumStep = 0.00001f;
const float kTimeManagerMinimumFixedStep = 0.0001f;
const float kTimeManagerMaximumFixedStep = 10.0f;

float InverseOfStep(float step)
{
    // A step too small to divide by, such as the 0 that a time scale of 0 produces, gives 1 and
    // not a huge or infinite inverse.
    return step > kTimeManagerMinimumStep ? 1.0f / step : 1.0f;
}

}

IMPLEMENT_REGISTER_CLASS(TimeManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TimeManager)

template<class TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FixedTime.deltaTime, "Fixed Timestep");
    transfer.Transfer(m_MaximumTimestep, "Maximum Allowed Timestep");
    transfer.Transfer(m_TimeScale, "m_TimeScale");
}

TimeManager::TimeManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_FirstFrame(true),
      m_FirstFrameAfterReset(true),
      m_FirstFixedFrameAfterReset(true),
      m_FrameCount(0),
      m_RenderFrameCount(0),
      m_CaptureFramerate(0),
      m_ZeroTime(0.0),
      m_RealtimeStartup(0.0),
      m_LevelLoadOffset(0.0),
      m_Realtime(0.0),
      m_UnscaledDeltaTime(0.0),
      m_InFixedStep(false),
      m_TimeScale(1.0f),
      m_MaximumTimestep(1.0f / 3.0f),
      m_VSyncFrameRate(-1)
{
    // Must come before ResetTime, which divides by this step; the holder itself starts it at 0.
    m_FixedTime.deltaTime = kTimeManagerDefaultStep;
    ResetTime(IsWorldPlaying());
}

void TimeManager::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    m_FixedTime.smoothDeltaTime = m_FixedTime.deltaTime;
    m_FixedTime.invDeltaTime = 1.0f / m_FixedTime.deltaTime;
}

void TimeManager::CheckConsistency()
{
    Super::CheckConsistency();
    // Also catches a stored NaN, which would otherwise never grant a step.
    float step = m_FixedTime.deltaTime;
    if (!(step >= kTimeManagerMinimumFixedStep))
        step = kTimeManagerMinimumFixedStep;
    if (step > kTimeManagerMaximumFixedStep)
        step = kTimeManagerMaximumFixedStep;
    m_FixedTime.deltaTime = step;
    // Runs after the step is clamped: a maximum of 0.01 with a fixed step of 0.02 is raised to
    // 0.02. The negated test also replaces a NaN maximum.
    if (!(m_MaximumTimestep >= step))
        m_MaximumTimestep = step;
}

void TimeManager::ResetTime(bool playing)
{
    m_DynamicTime.curTime = 0.0;
    m_DynamicTime.lastTime = 0.0;
    m_DynamicTime.deltaTime = playing ? kTimeManagerDefaultStep : 0.0f;
    m_DynamicTime.invDeltaTime = playing ? 1.0f / kTimeManagerDefaultStep : 0.0f;
    m_DynamicTime.smoothDeltaTime = 0.0f;
    m_DynamicTime.smoothingWeight = 0.0f;

    // Only the fixed clock's position is cleared. Its deltaTime is a setting and survives the
    // reset.
    m_FixedTime.curTime = 0.0;
    m_FixedTime.lastTime = 0.0;
    m_FixedTime.invDeltaTime = 1.0f / m_FixedTime.deltaTime;

    m_ActiveTime = m_DynamicTime;

    m_FirstFrame = true;
    m_FirstFrameAfterReset = true;
    m_FirstFixedFrameAfterReset = true;
    m_FrameCount = 0;
    m_RenderFrameCount = 0;

    m_ZeroTime = m_RealtimeStartup = GetPlayerClockTime();
    m_CaptureFramerate = 0;
    m_Realtime = 0.0;
    m_UnscaledDeltaTime = 0.0;
    m_LevelLoadOffset = 0.0;
}

void TimeManager::Update()
{
    ++m_FrameCount;
    ++m_RenderFrameCount;

    const double now = GetPlayerClockTime();
    const double realtime = now - m_RealtimeStartup;
    // Taken before the early return below and without scale or clamp, so it follows real time even
    // in a frame that adds no game time.
    m_UnscaledDeltaTime = realtime - m_Realtime;
    m_Realtime = realtime;

    const double current = m_DynamicTime.curTime;
    double time;
    // Ignores how much real time has passed: a rate of 25 with a scale of 0.5 adds 0.02 s per
    // frame, however long the frame took.
    if (m_CaptureFramerate >= 1)
        time = current + static_cast<float>((1.0f / static_cast<float>(m_CaptureFramerate)) * m_TimeScale);
    else if (m_FirstFrame)
    {
        // The first frame after a reset adds no time.
        m_FirstFrame = false;
        return;
    }
    else if (m_FirstFrameAfterReset)
        time = current + static_cast<float>(m_TimeScale * kTimeManagerDefaultStep);
    else
    {
        // The real time not yet accounted for.
        const double elapsed = (now - m_ZeroTime) - current;
        // The limit applies to real time, before the scale. With the default maximum of 1/3 s and
        // a scale of 0.5, a stall of 2 s adds 1/6 s.
        if (elapsed > m_MaximumTimestep)
            time = current + static_cast<float>(m_MaximumTimestep * m_TimeScale);
        else if (elapsed < kTimeManagerMinimumStep)
            time = current + static_cast<float>(m_TimeScale * kTimeManagerMinimumStep);
        else if (std::fabs(m_TimeScale - 1.0f) <= 0.000001f)
            time = now - m_ZeroTime;  // exact, so no rounding drift builds up
        else
            time = current + static_cast<float>(m_TimeScale * static_cast<float>(elapsed));
    }

    m_DynamicTime.lastTime = current;
    m_DynamicTime.curTime = time;
    m_DynamicTime.deltaTime = static_cast<float>(time - current);
    m_DynamicTime.invDeltaTime = InverseOfStep(m_DynamicTime.deltaTime);

    // smoothingWeight runs 0.2, 0.36, 0.488 and on towards 1, so a new step counts fully at first,
    // then 0.2 / 0.36 = 0.56, and in the end about 0.2. The average is therefore not pulled
    // towards the 0 it starts from.
    m_DynamicTime.smoothingWeight = m_DynamicTime.smoothingWeight * 0.8f + 0.2f;
    const float weight = 0.2f / m_DynamicTime.smoothingWeight;
    m_DynamicTime.smoothDeltaTime =
        (1.0f - weight) * m_DynamicTime.smoothDeltaTime + weight * m_DynamicTime.deltaTime;

    m_ActiveTime = m_DynamicTime;
    // Scaled or clamped time keeps counting from here.
    m_ZeroTime = now - time;

    if (m_FirstFrameAfterReset)
    {
        m_FirstFrameAfterReset = false;
        // Drops the average's history. The next step gets weight 0.2 / 0.2 = 1 and replaces this
        // one, which was not measured from elapsed time.
        m_DynamicTime.smoothingWeight = 0.0f;
    }
}

// Meant to be called in a loop. With a step of 0.02 and the frame clock at 0.05, the first call
// after a reset grants a step at 0, the next two grant 0.02 and 0.04, and the fourth returns false
// because 0.06 lies ahead. The remaining 0.01 s is not lost, as the fixed clock stays at 0.04 for
// the next frame.
bool TimeManager::StepFixed()
{
    const double fixedTime = m_FixedTime.curTime;
    const double next = fixedTime + m_FixedTime.deltaTime;
    if (next > m_DynamicTime.curTime)
    {
        if (!m_FirstFixedFrameAfterReset)
        {
            m_ActiveTime = m_DynamicTime;
            m_InFixedStep = false;
            return false;
        }
        // Right after a reset the first step is granted without advancing.
        m_FixedTime.lastTime = fixedTime;
    }
    else
    {
        m_FixedTime.lastTime = fixedTime;
        // The first step after a reset runs at the clock's present time, even when a whole step is
        // already due.
        if (!m_FirstFixedFrameAfterReset)
            m_FixedTime.curTime = next;
    }
    m_ActiveTime = m_FixedTime;
    m_InFixedStep = true;
    m_FirstFixedFrameAfterReset = false;
    return true;
}

void TimeManager::DidLoadLevel()
{
    // Loading at a frame time of 12.5 stores -12.5, so at 15 the time since the level load is 2.5.
    m_LevelLoadOffset = -m_DynamicTime.curTime;
    // Unless a capture rate is set, the next Update adds nothing and the one after takes a default
    // step, which moves m_ZeroTime past the real time spent loading.
    m_FirstFrame = true;
    m_FirstFrameAfterReset = true;
}

void TimeManager::SetTime(double time)
{
    m_DynamicTime.lastTime = m_DynamicTime.curTime = time;
    m_FixedTime.lastTime = m_FixedTime.curTime = time;
    // Refreshes the copy that callers read, which would otherwise show the old time until the next
    // Update or StepFixed.
    m_ActiveTime = m_InFixedStep ? m_FixedTime : m_DynamicTime;
    m_ZeroTime = GetPlayerClockTime() - time;
}

double TimeManager::GetRealtime() const
{
    return GetPlayerClockTime() - m_RealtimeStartup;
}

void TimeManager::SetFixedDeltaTime(float step)
{
    m_FixedTime.deltaTime = step;
    // Clamps before the inverse is taken: a step of 0 becomes 0.0001 and its inverse 10000. It
    // also raises the maximum step when the new fixed step exceeds it.
    CheckConsistency();
    m_FixedTime.invDeltaTime = 1.0f / m_FixedTime.deltaTime;
}

void TimeManager::SetMaximumDeltaTime(float step)
{
    m_MaximumTimestep = step;
    CheckConsistency();
}

TimeManager& GetTimeManager()
{
    return *GetTimeManagerPtr();
}

TimeManager* GetTimeManagerPtr()
{
    return static_cast<TimeManager*>(GetManagerFromContext(kTimeManager));
}
