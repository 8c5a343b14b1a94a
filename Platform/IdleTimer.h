#pragma once

// The application's idle-timer switch: while disabled, the screen neither
// dims nor locks. Enabled at start.
namespace orvex::platform
{
bool IsIdleTimerDisabled();
void SetIdleTimerDisabled(bool disabled);
}
