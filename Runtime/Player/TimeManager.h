#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/GameManager.h"

// The default step: the frame clock's first step after a reset, the stored
// fixed step's default, and the fixed step the first level starts with.
constexpr float kTimeManagerDefaultStep = 0.02f;

// The engine's clocks: the frame clock, advanced once per frame by the player
// loop; the fixed-step clock, advanced in equal steps until it catches up
// with the frame clock; and the active clock, a copy of the fixed one inside a
// fixed step and of the frame one otherwise, which is what scripts and delayed
// calls see. Real time comes from the player's clock (GetPlayerClockTime:
// the start-up clock, or the fixed-step loop's in such a run). A global manager at
// manager-context entry 7, loaded from the main data. Main thread only (job
// workers read the active clock while the main thread waits for them).
class TimeManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TimeManager, GlobalGameManager, 5)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct TimeHolder
    {
        double curTime = 0.0;
        double lastTime = 0.0;
        float deltaTime = 0.0f;
        float smoothDeltaTime = 0.0f;
        float smoothingWeight = 0.0f;
        float invDeltaTime = 0.0f;
    };

    TimeManager(MemLabelId label, ObjectCreationMode mode);

    // The fixed step's inverse from the loaded step.
    void OnAfterLoad(int mode) override;
    // The fixed step into [0.0001, 10]; the maximum step never below it.
    void CheckConsistency() override;

    // Both clocks back to 0, the three first-frame flags set, the counters
    // cleared, real time counted from now. playing: the frame clock starts
    // with a default step of 0.02 s.
    void ResetTime(bool playing);
    // Advances the frame clock once: scaled, clamped to the maximum step,
    // with capture frame rate exact; the first frame after a reset adds
    // nothing and the next one a default step.
    virtual void Update();
    // Grants one more fixed step while the fixed clock is behind the frame
    // clock (true, the fixed clock active), else ends the fixed phase (false,
    // the frame clock active again).
    bool StepFixed();
    // A level was loaded: time since level load starts from here, and the next
    // frames take the first-frame steps.
    void DidLoadLevel();
    // The next Update takes one default step instead of the elapsed time.
    void MarkFirstFrameAfterReset() { m_FirstFrameAfterReset = true; }
    // Moves both clocks to time (seconds) and keeps counting from there.
    void SetTime(double time);

    // The clocks.
    double GetFixedTime() const { return m_FixedTime.curTime; }
    double GetFrameTime() const { return m_DynamicTime.curTime; }
    double GetCurTime() const { return m_ActiveTime.curTime; }
    float GetDeltaTime() const { return m_ActiveTime.deltaTime; }
    float GetSmoothDeltaTime() const { return m_ActiveTime.smoothDeltaTime; }
    float GetInvDeltaTime() const { return m_ActiveTime.invDeltaTime; }
    const TimeHolder& GetFixedTimeHolder() const { return m_FixedTime; }
    const TimeHolder& GetDynamicTimeHolder() const { return m_DynamicTime; }
    const TimeHolder& GetActiveTimeHolder() const { return m_ActiveTime; }
    bool IsInsideFixedStep() const { return m_InFixedStep; }
    int32_t GetFrameCount() const { return m_FrameCount; }
    int32_t GetRenderFrameCount() const { return m_RenderFrameCount; }
    double GetTimeSinceLevelLoad() const { return m_DynamicTime.curTime + m_LevelLoadOffset; }
    // Real seconds since the last reset, now; and as of the last Update.
    double GetRealtime() const;
    double GetRealtimeAtLastUpdate() const { return m_Realtime; }
    double GetUnscaledDeltaTime() const { return m_UnscaledDeltaTime; }

    // Settings.
    float GetFixedDeltaTime() const { return m_FixedTime.deltaTime; }
    void SetFixedDeltaTime(float step);
    float GetMaximumDeltaTime() const { return m_MaximumTimestep; }
    void SetMaximumDeltaTime(float step);
    float GetTimeScale() const { return m_TimeScale; }
    void SetTimeScale(float scale) { m_TimeScale = scale; }
    // 1 or more: every frame advances exactly 1/rate scaled seconds.
    int32_t GetCaptureFramerate() const { return m_CaptureFramerate; }
    void SetCaptureFramerate(int32_t rate) { m_CaptureFramerate = rate; }
    // Written by the player loop from the vertical-sync setting.
    int32_t GetVSyncFrameRate() const { return m_VSyncFrameRate; }
    void SetVSyncFrameRate(int32_t rate) { m_VSyncFrameRate = rate; }

private:
    TimeHolder m_FixedTime;
    TimeHolder m_DynamicTime;
    TimeHolder m_ActiveTime;
    bool m_FirstFrame;
    bool m_FirstFrameAfterReset;
    bool m_FirstFixedFrameAfterReset;
    int32_t m_FrameCount;
    int32_t m_RenderFrameCount;
    int32_t m_CaptureFramerate;
    double m_ZeroTime;
    double m_RealtimeStartup;
    double m_LevelLoadOffset;
    double m_Realtime;
    double m_UnscaledDeltaTime;
    bool m_InFixedStep;
    float m_TimeScale;
    float m_MaximumTimestep;
    int32_t m_VSyncFrameRate;
};

// The manager-context entry 7: GetTimeManager for callers that run once the
// managers exist, GetTimeManagerPtr (null when none) for the others.
TimeManager& GetTimeManager();
TimeManager* GetTimeManagerPtr();

