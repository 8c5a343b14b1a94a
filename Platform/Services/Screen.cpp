/*
 * Keeps the process's screens in two file-level variables: a main screen made on first request,
 * and a list of external ones. Connect and Disconnect change the list first and then post the
 * notification, so an observer that calls Screens sees the new state. The list shares ownership
 * with callers, so a disconnected screen lives on for as long as someone holds it.
 */
#include "Platform/Services/Screen.h"

#include <algorithm>

#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"

namespace orvex::ui
{
const char* const kScreenDidConnectNotification = "UIScreenDidConnectNotification";
const char* const kScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";

namespace
{
std::shared_ptr<Screen> g_MainScreen;
std::vector<std::shared_ptr<Screen>> g_ExternalScreens;
}

Screen::Screen(double widthPoints, double heightPoints, double scale, double nativeScale)
    : m_Width(widthPoints), m_Height(heightPoints), m_Scale(scale > 0 ? scale : 1), m_NativeScale(nativeScale)
{
    // Both modes are in pixels, with the plain scale used when no native scale is given: 1024 x
    // 768 points at scale 2 gives 2048 x 1536. This reads the members set above, so a scale of
    // zero or less already counts as 1.
    const double pixelScale = GetNativeScale();
    m_PreferredMode = ScreenMode{m_Width * pixelScale, m_Height * pixelScale};
    m_CurrentMode = m_PreferredMode;
}

const std::shared_ptr<Screen>& Screen::Main()
{
    if (g_MainScreen == nullptr)
    {
        const DeviceSettings& settings = GetDeviceSettings();
        g_MainScreen = std::make_shared<Screen>(settings.screenWidth, settings.screenHeight, settings.screenScale,
                                                settings.screenNativeScale);
    }
    return g_MainScreen;
}

std::vector<std::shared_ptr<Screen>> Screen::Screens()
{
    std::vector<std::shared_ptr<Screen>> screens;
    screens.push_back(Main());
    screens.insert(screens.end(), g_ExternalScreens.begin(), g_ExternalScreens.end());
    return screens;
}

std::shared_ptr<Screen> Screen::Connect(double widthPoints, double heightPoints, double scale)
{
    auto screen = std::make_shared<Screen>(widthPoints, heightPoints, scale);
    g_ExternalScreens.push_back(screen);
    foundation::NotificationCenter::Default().Post(kScreenDidConnectNotification, screen.get());
    return screen;
}

bool Screen::Disconnect(const std::shared_ptr<Screen>& screen)
{
    auto found = std::find(g_ExternalScreens.begin(), g_ExternalScreens.end(), screen);
    if (found == g_ExternalScreens.end())
        return false;
    // Kept alive through the notification: observers still look it up.
    std::shared_ptr<Screen> keep = *found;
    g_ExternalScreens.erase(found);
    foundation::NotificationCenter::Default().Post(kScreenDidDisconnectNotification, keep.get());
    return true;
}

void Screen::ResetForTests()
{
    g_ExternalScreens.clear();
    // Screens that callers still hold stay valid, but the next Main call returns a different
    // object.
    g_MainScreen.reset();
}
}
