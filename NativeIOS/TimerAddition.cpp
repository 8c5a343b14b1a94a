/*
 * Moves a timer's fire date, on the main run loop's clock for a resume, without ever invalidating
 * it.
 */
#include "NativeIOS/TimerAddition.h"

#include "Platform/Services/UIKit.h"

void PauseTimer(orvex::ui::Timer& timer)
{
    if (!timer.IsValid())
        return;
    timer.SetFireDate(orvex::ui::Timer::kDistantFuture);
}

void ResumeTimerAfterTimeInterval(orvex::ui::Timer& timer, double seconds)
{
    if (!timer.IsValid())
        return;
    timer.SetFireDate(orvex::ui::RunLoop::Main().Now() + seconds);
}
