#pragma once
#include "Platform/Services/Timer.h"

// The application's addition to the timer: pausing holds it (its fire date
// in the distant future), resuming sets its fire date that many seconds from
// now. Both do nothing to a timer that is no longer valid.
void PauseTimer(orvex::ui::Timer& timer);
void ResumeTimerAfterTimeInterval(orvex::ui::Timer& timer, double seconds);
