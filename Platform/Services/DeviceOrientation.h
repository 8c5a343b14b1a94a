#pragma once

// The current device's orientation notifications: whether the device is
// generating them. Main thread only.
namespace orvex::ui::device
{
bool IsGeneratingOrientationNotifications();
void BeginGeneratingOrientationNotifications();
void EndGeneratingOrientationNotifications();
}
