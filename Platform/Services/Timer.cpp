/*
 * Turns a timer into delayed blocks on a run loop: each accepted fire date raises a generation
 * number and, if finite, queues a block tagged with it. A block whose tag no longer matches does
 * nothing when it runs, so an old firing is superseded without being taken off the loop. A
 * repeating timer queues its next firing before its callback runs, so the callback can invalidate
 * or re-date it.
 */
#include "Platform/Services/Timer.h"

#include <cmath>

#include "Platform/Services/UIKit.h"

namespace orvex::ui
{
namespace
{
constexpr double kShortestInterval = 0.0001;
}

std::shared_ptr<Timer> Timer::Scheduled(double interval, bool repeats, std::function<void(Timer&)> block)
{
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
    timer->SetFireDate(RunLoop::Main().Now() + timer->m_Interval);
    return timer;
}

std::shared_ptr<Timer> Timer::ScheduledIn(RunLoop& loop, double fireDate, double interval, bool repeats,
                                          std::function<void(Timer&)> block)
{
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
    timer->m_Loop = &loop;
    timer->SetFireDate(fireDate);
    return timer;
}

Timer::Timer(double interval, bool repeats, std::function<void(Timer&)> block)
    : m_Interval(interval > 0 ? interval : kShortestInterval), m_Repeats(repeats), m_Block(std::move(block)),
      m_Loop(&RunLoop::Main())
{
}

void Timer::SetFireDate(double date)
{
    if (!m_Valid)
        return;
    m_FireDate = date;
    Arm();
}

void Timer::Invalidate()
{
    m_Valid = false;
    ++m_Generation;
    m_Block = nullptr;  // what the block holds goes now
}

void Timer::Arm()
{
    const uint64_t generation = ++m_Generation;
    // An infinite date queues nothing, and the raised generation has already disabled the earlier
    // block.
    if (!std::isfinite(m_FireDate))
        return;
    RunLoop& loop = *m_Loop;
    std::shared_ptr<Timer> self = shared_from_this();
    loop.PerformAfterDelay(m_FireDate - loop.Now(), [self, generation] { self->Fire(generation); });
}

void Timer::Fire(uint64_t generation)
{
    if (!m_Valid || generation != m_Generation)
        return;
    // A copy, since Invalidate, below or inside the callback, clears m_Block.
    const std::function<void(Timer&)> block = m_Block;
    if (m_Repeats)
    {
        // The next date counts from this one; missed firings are not made up.
        const double now = m_Loop->Now();
        double next = m_FireDate + m_Interval;
        // With date 10, interval 1 and now 13.5, the next date is 14.5.
        if (next <= now)
            next = now + m_Interval;
        m_FireDate = next;
        Arm();
    }
    else
        Invalidate();
    if (block)
        block(*this);
}
}
