// Timers on the fixed-step run loop: repeating at their interval, held by a
// distant fire date, moved by a new one, done after an invalidation; a
// one-shot timer ends itself.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Services/Timer.h"
#include "Platform/Services/UIKit.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using orvex::ui::RunLoop;
using orvex::ui::Timer;
// Turns until the clock passes the time.
void RunUntil(double time)
{
    orvex::test::FixedStepRunLoop::RunFor(time - RunLoop::Main().Now());
}


// Turns until the clock passes the time.

TEST(Timer, ARepeatingTimerFiresEachIntervalUntilHeldMovedOrInvalidated)
{
    orvex::test::FixedStepRunLoop fixed;
    RunLoop& loop = RunLoop::Main();
    const double start = loop.Now();
    std::vector<double> fired;
    std::shared_ptr<Timer> timer = Timer::Scheduled(0.5, true, [&](Timer&) { fired.push_back(loop.Now() - start); });
    EXPECT_NEAR(timer->GetFireDate() - start, 0.5, 1e-9);
    RunUntil(start + 1.6);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_NEAR(fired[2], 1.5, 0.02);

    timer->SetFireDate(Timer::kDistantFuture);  // held
    RunUntil(start + 3.0);
    EXPECT_EQ(fired.size(), 3u);
    timer->SetFireDate(loop.Now() + 2);  // moved: at that date, then each interval
    RunUntil(start + 5.4);
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_NEAR(fired[3], 5.0, 0.02);

    timer->Invalidate();
    const double date = timer->GetFireDate();
    timer->SetFireDate(loop.Now());
    RunUntil(start + 7.0);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_FALSE(timer->IsValid());
    EXPECT_EQ(timer->GetFireDate(), date) << "an invalid timer takes no new date";
}

TEST(Timer, AOneShotTimerFiresOnceAndIsNotKeptWhenHeld)
{
    orvex::test::FixedStepRunLoop fixed;
    int fired = 0;
    std::shared_ptr<Timer> once = Timer::Scheduled(0.1, false, [&](Timer& self) {
        ++fired;
        EXPECT_FALSE(self.IsValid()) << "invalid while its block runs";
    });
    orvex::test::FixedStepRunLoop::RunFor(1);
    EXPECT_EQ(fired, 1);

    std::weak_ptr<Timer> held = Timer::Scheduled(0.1, true, [](Timer&) {});
    ASSERT_FALSE(held.expired()) << "the run loop keeps a pending timer";
    held.lock()->SetFireDate(Timer::kDistantFuture);
    orvex::test::FixedStepRunLoop::RunFor(0.5);  // the replaced firing runs and lets go
    EXPECT_TRUE(held.expired());
}
}
