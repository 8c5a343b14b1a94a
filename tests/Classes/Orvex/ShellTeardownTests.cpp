#include <gtest/gtest.h>

#include <memory>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingMetal.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "tests/Classes/Orvex/MainDisplayFixture.h"

// The shell's displays hold the engine's surface records of their buffers;
// the device may go first (the engine's clean-up) or the displays may (a
// display manager torn down while the engine runs). Each case starts the
// shell's graphics and takes all of it down again, the screen manager too.
namespace shell_teardown_tests
{
enum class Teardown
{
    DeviceFirst,
    DisplaysFirst
};

struct TeardownCase
{
    int api;
    Teardown order;
    const char* name;
};

void StartShell(int api)
{
    if (api == apiMetal)
    {
        orvex::metal::SetSoftwareDeviceEnabled(true);
        orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
    }
    else
    {
        OrvexSetRenderingContext(orvex::gfx::EAGLContext::Create(orvex::gfx::kEAGLRenderingAPIOpenGLES3));
        ASSERT_NE(nullptr, OrvexGetRenderingContext());
    }
    OrvexSetSelectedRenderingAPI(api);
    orvex::test::StartMainDisplayForTests();
    InitScreenManager();
    ASSERT_TRUE(InitializeGfxDevice());
    if (api == apiMetal)
        InitRenderingMTL();
    else
        InitRenderingGLES();
    RenderingSurfaceParams params;
    params.msaaSamples = 4;  // every record a display can hold, the multisampled target too
    params.renderW = 200;
    params.renderH = 300;
    DisplayManager::Instance().GetMainDisplay()->RecreateSurface(params);
}

// What a case chose and started goes with it: the interface, the Metal
// framework and its device, the screen manager.
class ShellTeardownTest : public ::testing::TestWithParam<TeardownCase>
{
protected:
    void TearDown() override
    {
        OrvexSetSelectedRenderingAPI(m_SelectedAPI);
        orvex::metal::UnloadFrameworkBundle();
        orvex::metal::SetSoftwareDeviceEnabled(false);
        orvex::test::ReleaseShellScreenManager();
    }

private:
    int m_SelectedAPI = OrvexSelectedRenderingAPI();
};

TEST_P(ShellTeardownTest, TheDisplaysAndTheDeviceGoInEitherOrder)
{
    const TeardownCase& c = GetParam();
    StartShell(c.api);
    DisplayConnection* main = DisplayManager::Instance().GetMainDisplay();
    ASSERT_NE(nullptr, main->GetSurface());
    OrvexDisplaySurfaceBase& surface = *main->GetSurface();
    ASSERT_NE(nullptr, surface.renderingColorBuffer);
    ASSERT_NE(nullptr, surface.renderingDepthBuffer);
    if (c.order == Teardown::DeviceFirst)
    {
        CleanupGfxDevice();
        // An OpenGL ES display's records were the device's and went with it
        // (through it); a Metal display's are the shell's and stay.
        if (c.api != apiMetal)
        {
            EXPECT_EQ(nullptr, surface.renderingColorBuffer);
            EXPECT_EQ(nullptr, surface.renderingDepthBuffer);
            EXPECT_EQ(nullptr, surface.systemColorBuffer);
            EXPECT_EQ(nullptr, surface.systemDepthBuffer);
        }
        else
            EXPECT_NE(nullptr, surface.renderingColorBuffer);
        DisplayManager::DestroyForTests();
    }
    else
    {
        DisplayManager::DestroyForTests();
        CleanupGfxDevice();
    }
    EXPECT_FALSE(DisplayManager::Exists());
    EXPECT_EQ(nullptr, GetGfxDevicePtr());
    OrvexReleaseRenderingContexts();
}

INSTANTIATE_TEST_SUITE_P(Orders, ShellTeardownTest,
                         ::testing::Values(TeardownCase{apiOpenGLES3, Teardown::DeviceFirst, "GLES3DeviceFirst"},
                                           TeardownCase{apiOpenGLES3, Teardown::DisplaysFirst, "GLES3DisplaysFirst"},
                                           TeardownCase{apiMetal, Teardown::DeviceFirst, "MetalDeviceFirst"},
                                           TeardownCase{apiMetal, Teardown::DisplaysFirst, "MetalDisplaysFirst"}),
                         [](const ::testing::TestParamInfo<TeardownCase>& info) { return info.param.name; });
}
