// OrvexEngine.Screen: the screen manager's size and density (the GUI layout
// reads the size on every layout pass), its orientation and the orientations
// it may rotate to, and the idle timeout. Without a screen manager the screen
// is 0 x 0, allows no rotation and changes nothing.
#include "Runtime/Player/ScreenManager.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
int32_t Screen_get_width()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? screen->GetWidth() : 0;
}

int32_t Screen_get_height()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? screen->GetHeight() : 0;
}

float Screen_get_dpi()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? screen->GetDPI() : 0.0f;
}

// One auto-rotation flag each: its getter and its setter, which lets the
// shell rotate to the device's orientation when that is now allowed.
template<int Flag>
ScriptingBool Screen_GetAutorotation()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    return ToScriptingBool(screen != nullptr && screen->GetIsAutorotationAllowed(Flag));
}

template<int Flag>
void Screen_SetAutorotation(ScriptingBool allowed)
{
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->SetAllowedAutorotation(Flag, allowed != 0);
}

int32_t Screen_get_orientation()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? screen->GetScreenOrientation() : kScreenOrientationUnknown;
}

// A request: the shell turns the content when it next looks.
void Screen_set_orientation(int32_t orientation)
{
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->RequestOrientation(orientation);
}

// -1 keeps the device from dimming and locking; any other value lets the
// system's idle timer run again.
void Screen_set_sleepTimeout(int32_t timeout)
{
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->SetSleepTimeout(timeout);
}
}

void CollectScreenBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Screen::get_width", &Screen_get_width),
        InternalCall("OrvexEngine.Screen::get_height", &Screen_get_height),
        InternalCall("OrvexEngine.Screen::get_dpi", &Screen_get_dpi),
        InternalCall("OrvexEngine.Screen::get_autorotateToPortrait", &Screen_GetAutorotation<kAutorotateToPortrait>),
        InternalCall("OrvexEngine.Screen::set_autorotateToPortrait", &Screen_SetAutorotation<kAutorotateToPortrait>),
        InternalCall("OrvexEngine.Screen::get_autorotateToPortraitUpsideDown",
                     &Screen_GetAutorotation<kAutorotateToPortraitUpsideDown>),
        InternalCall("OrvexEngine.Screen::set_autorotateToPortraitUpsideDown",
                     &Screen_SetAutorotation<kAutorotateToPortraitUpsideDown>),
        InternalCall("OrvexEngine.Screen::get_autorotateToLandscapeLeft",
                     &Screen_GetAutorotation<kAutorotateToLandscapeLeft>),
        InternalCall("OrvexEngine.Screen::set_autorotateToLandscapeLeft",
                     &Screen_SetAutorotation<kAutorotateToLandscapeLeft>),
        InternalCall("OrvexEngine.Screen::get_autorotateToLandscapeRight",
                     &Screen_GetAutorotation<kAutorotateToLandscapeRight>),
        InternalCall("OrvexEngine.Screen::set_autorotateToLandscapeRight",
                     &Screen_SetAutorotation<kAutorotateToLandscapeRight>),
        InternalCall("OrvexEngine.Screen::get_orientation", &Screen_get_orientation),
        InternalCall("OrvexEngine.Screen::set_orientation", &Screen_set_orientation),
        InternalCall("OrvexEngine.Screen::set_sleepTimeout", &Screen_set_sleepTimeout),
    });
}
