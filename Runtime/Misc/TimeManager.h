#pragma once
#include <cstdint>

// The clocks of the player loop, as the object model reads them. Until the
// player loop's own time manager exists, whoever drives the frames (the
// tests, for now) sets them.
class TimeManager
{
public:
    // The fixed-step clock's current time.
    double GetFixedTime() const { return m_FixedTime; }
    // The frame clock's current time.
    double GetFrameTime() const { return m_FrameTime; }
    // The fixed-step clock while a fixed step runs, the frame clock otherwise.
    double GetCurTime() const { return m_InsideFixedStep ? m_FixedTime : m_FrameTime; }
    // Raised once per frame when time advances.
    int32_t GetFrameCount() const { return m_FrameCount; }
    bool IsInsideFixedStep() const { return m_InsideFixedStep; }

    void SetFixedTime(double time) { m_FixedTime = time; }
    void SetFrameTime(double time) { m_FrameTime = time; }
    void SetInsideFixedStep(bool inside) { m_InsideFixedStep = inside; }
    void SetFrameCount(int32_t count) { m_FrameCount = count; }

private:
    double m_FixedTime = 0.0;
    double m_FrameTime = 0.0;
    int32_t m_FrameCount = 0;
    bool m_InsideFixedStep = false;
};

TimeManager& GetTimeManager();
