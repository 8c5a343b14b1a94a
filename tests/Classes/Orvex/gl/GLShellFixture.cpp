#include "GLShellFixture.h"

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
std::shared_ptr<ui::Window> g_Window;
std::shared_ptr<ui::View> g_View;
bool g_Started = false;

// The engine objects the shell made go before the engine stops; the EGL
// display stays to process exit.
class GLShellEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (!g_Started)
            return;
        if (ScreenManager* screen = GetScreenManagerPtr())
            DestroySingleObject(&screen->GetLowerResBlitTexture());
        ReleaseScreenManager();
    }
};
}

void StartGLShell()
{
    if (g_Started)
        return;
    g_Started = true;
    // Added after the engine's environment, so torn down before it.
    ::testing::AddGlobalTestEnvironment(new GLShellEnvironment);
    std::shared_ptr<gfx::EAGLContext> context = gfx::EAGLContext::Create(gfx::kEAGLRenderingAPIOpenGLES3);
    ASSERT_NE(nullptr, context);
    OrvexSetRenderingContext(context);
    OrvexSetSelectedRenderingAPI(apiOpenGLES3);
    OrvexInstallGLESDeviceHooks();
    InitScreenManager();
    DisplayManager::Initialize();
    const ui::Rect bounds{0, 0, 320, 568};
    g_Window = std::make_shared<ui::Window>(bounds);
    g_View = std::make_shared<ui::View>(bounds);
    g_View->SetContentScaleFactor(2);
    DisplayManager::Instance().GetMainDisplay()->CreateWithWindowAndView(g_Window, g_View);
    ASSERT_TRUE(InitializeGfxDevice(kGfxRendererOpenGLES3x));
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
