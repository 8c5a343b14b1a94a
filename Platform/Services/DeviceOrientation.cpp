#include "Platform/Services/DeviceOrientation.h"

namespace orvex::ui::device
{
namespace
{
bool g_GeneratingOrientationNotifications = false;
}

bool IsGeneratingOrientationNotifications()
{
    return g_GeneratingOrientationNotifications;
}

void BeginGeneratingOrientationNotifications()
{
    g_GeneratingOrientationNotifications = true;
}

void EndGeneratingOrientationNotifications()
{
    g_GeneratingOrientationNotifications = false;
}
}
