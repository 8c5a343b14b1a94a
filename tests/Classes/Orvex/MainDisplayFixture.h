#pragma once
// The shell's main display as the application controller makes it, for the
// test programs that run a graphics device: the shell's device hooks, the
// screen manager, the display manager and the main display on a 320 x 568
// point view at scale 2. Header-only: the GL and Metal programs include it.
#include <memory>

#include <gtest/gtest.h>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Player/ScreenManager.h"

namespace orvex::test
{
// The screen manager the shell's start made, with the engine object it holds.
inline void ReleaseShellScreenManager()
{
    if (ScreenManager* screen = GetScreenManagerPtr())
        DestroySingleObject(&screen->GetLowerResBlitTexture());
    ReleaseScreenManager();
}

// Torn down before the engine's environment: the engine objects the shell
// made go first (the EGL display stays to process exit).
class MainDisplayEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { ReleaseShellScreenManager(); }
};

// Once per process, with the interface already chosen.
inline void StartMainDisplayForTests()
{
    static std::shared_ptr<ui::Window> window;
    static std::shared_ptr<ui::View> view;
    if (view != nullptr)
        return;
    ::testing::AddGlobalTestEnvironment(new MainDisplayEnvironment);
    OrvexInstallGLESDeviceHooks();
    InitScreenManager();
    DisplayManager::Initialize();
    const ui::Rect bounds{0, 0, 320, 568};
    window = std::make_shared<ui::Window>(bounds);
    view = std::make_shared<ui::View>(bounds);
    view->SetContentScaleFactor(2);
    DisplayManager::Instance().GetMainDisplay()->CreateWithWindowAndView(window, view);
}
}
