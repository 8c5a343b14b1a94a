#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

// The timer stand-in: a timer scheduled in the main run loop that calls its
// block at its fire date, then (repeating) every interval after each firing.
// Dates are seconds on the run loop's clock (RunLoop::Now), so fixed-step
// tests see timers fire without waiting. A fire date in the distant future
// keeps a timer from firing; a changed fire date replaces the pending one.
// An invalidated timer never fires again and ignores new fire dates. The
// run loop keeps a timer alive only while a firing is pending. A timer may
// join another thread's run loop instead (it then fires only when that
// thread turns its loop); it is used on its loop's thread only.
namespace orvex::ui
{
class RunLoop;

class Timer : public std::enable_shared_from_this<Timer>
{
public:
    static constexpr double kDistantFuture = std::numeric_limits<double>::infinity();

    // A zero or negative interval is taken as 0.1 ms, as the platform does.
    static std::shared_ptr<Timer> Scheduled(double interval, bool repeats, std::function<void(Timer&)> block);
    // A timer of the loop whose first firing is at fireDate.
    static std::shared_ptr<Timer> ScheduledIn(RunLoop& loop, double fireDate, double interval, bool repeats,
                                              std::function<void(Timer&)> block);

    double GetFireDate() const { return m_FireDate; }
    void SetFireDate(double date);
    double GetTimeInterval() const { return m_Interval; }
    bool IsValid() const { return m_Valid; }
    void Invalidate();

    // Use Scheduled.
    Timer(double interval, bool repeats, std::function<void(Timer&)> block);

private:
    void Arm();
    void Fire(uint64_t generation);

    double m_Interval;
    bool m_Repeats;
    std::function<void(Timer&)> m_Block;
    double m_FireDate = kDistantFuture;
    bool m_Valid = true;
    uint64_t m_Generation = 0;  // the pending firing's; a stale one does nothing
    RunLoop* m_Loop;
};
}
