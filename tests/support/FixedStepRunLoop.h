#pragma once
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/UIKit.h"

// The main run loop in fixed-step mode for a test (its clock advancing one
// display refresh a turn, nothing waited for), forgotten before and after,
// with the system log's kept lines cleared; RunFor turns it until its clock
// has moved on that many seconds.
namespace orvex::test
{
struct FixedStepRunLoop
{
    FixedStepRunLoop()
    {
        ui::RunLoop::Main().Reset();
        ui::RunLoop::Main().SetFixedStep(true);
        foundation::ClearLoggedLines();
    }
    ~FixedStepRunLoop()
    {
        ui::RunLoop::Main().Reset();
        ui::RunLoop::Main().SetFixedStep(false);
        foundation::ClearLoggedLines();
    }
    FixedStepRunLoop(const FixedStepRunLoop&) = delete;
    FixedStepRunLoop& operator=(const FixedStepRunLoop&) = delete;

    static void RunFor(double seconds)
    {
        const double end = ui::RunLoop::Main().Now() + seconds;
        while (ui::RunLoop::Main().Now() < end)
            ui::RunLoop::Main().RunOnce();
    }
};
}
