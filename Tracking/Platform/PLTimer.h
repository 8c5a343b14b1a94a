#pragma once
#include <atomic>
#include <cstdint>

// The platform layer's timer: scheduleTimer runs it on the calling thread,
// which it blocks until the timer ends (a one-shot timer after its tick, a
// periodic one after the tick that follows terminate). Any thread may call
// terminate; the flags are atomic.
class PLTimer
{
public:
    using Callback = void (*)(void* userData);

    bool isExecuting() const { return m_Executing.load(std::memory_order_acquire); }
    void setIsExecuting(bool executing) { m_Executing.store(executing, std::memory_order_release); }
    bool cancel() const { return m_Cancel.load(std::memory_order_acquire); }
    void setCancel(bool cancel) { m_Cancel.store(cancel, std::memory_order_release); }
    // Seconds between ticks (0 is taken as 0.001 when scheduled).
    double interval() const { return m_Interval.load(std::memory_order_acquire); }
    void setInterval(double seconds) { m_Interval.store(seconds, std::memory_order_release); }
    uint32_t periodic() const { return m_Periodic.load(std::memory_order_acquire); }
    void setPeriodic(uint32_t periodic) { m_Periodic.store(periodic, std::memory_order_release); }
    Callback cb() const { return m_Callback.load(std::memory_order_acquire); }
    void setCb(Callback callback) { m_Callback.store(callback, std::memory_order_release); }
    void* userData() const { return m_UserData.load(std::memory_order_acquire); }
    void setUserData(void* userData) { m_UserData.store(userData, std::memory_order_release); }

    // Ticks on this thread until the timer ends; then cancel and executing
    // are cleared.
    void scheduleTimer();
    // One tick: the callback with the user data; true when the timer is then
    // to end because cancel is set.
    bool timerCallback();
    // True at once when not executing; otherwise sets cancel and polls every
    // 10 ms, 100 times at most, for the timer to end; whether it has.
    bool terminate();

private:
    std::atomic<bool> m_Executing{false};
    std::atomic<bool> m_Cancel{false};
    std::atomic<double> m_Interval{0};
    std::atomic<uint32_t> m_Periodic{0};
    std::atomic<Callback> m_Callback{nullptr};
    std::atomic<void*> m_UserData{nullptr};
};
