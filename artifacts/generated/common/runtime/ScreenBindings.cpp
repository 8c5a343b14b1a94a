// OrvexEngine.Screen: the screen manager's size and density, unchanged (the
// GUI layout reads the size on every layout pass). Without a screen manager
// the screen is 0 x 0.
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
}

void CollectScreenBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
                                      InternalCall("OrvexEngine.Screen::get_width", &Screen_get_width),
                                      InternalCall("OrvexEngine.Screen::get_height", &Screen_get_height),
                                      InternalCall("OrvexEngine.Screen::get_dpi", &Screen_get_dpi),
                                  });
}
