/*
 * Builds the OpenGL ES 3 shell once for the test process and hands out its main display and
 * surface. MainDisplay starts the shell itself and MainSurface goes through MainDisplay, so either
 * may be the first call a test makes.
 */
#include "GLShellFixture.h"

#include "tests/Classes/Orvex/MainDisplayFixture.h"

#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/GfxDevice/GfxDeviceGLES.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Player/ScreenManager.h"

namespace orvex::test
{
namespace
{
bool g_Started = false;
}

void StartGLShell()
{
    if (g_Started)
        return;
    // Set before the work, not after it: the MainDisplay call further down comes back into this
    // function and would recurse without end if the flag were still false.
    g_Started = true;
    std::shared_ptr<gfx::EAGLContext> context = gfx::EAGLContext::Create(gfx::kEAGLRenderingAPIOpenGLES3);
    ASSERT_NE(nullptr, context);
    OrvexSetRenderingContext(context);
    OrvexSetSelectedRenderingAPI(apiOpenGLES3);
    StartMainDisplayForTests();
    ASSERT_TRUE(InitializeGfxDevice());
    InitRenderingGLES();
    MainDisplay().RecreateSurface(DefaultParams());
    OrvexMainDisplaySurfaceRecreated(MainSurface().renderingColorBuffer, MainSurface().renderingDepthBuffer);
}

DisplayConnection& MainDisplay()
{
    StartGLShell();
    return *DisplayManager::Instance().GetMainDisplay();
}

OrvexDisplaySurfaceGLES& MainSurface()
{
    return *MainDisplay().GetSurfaceGLES();
}

RenderingSurfaceParams DefaultParams()
{
    return RenderingSurfaceParams();
}

ThrowingShellAssertions::ThrowingShellAssertions()
{
    ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);
}

ThrowingShellAssertions::~ThrowingShellAssertions()
{
    ui::SetAssertionHandler(nullptr);
}
}
