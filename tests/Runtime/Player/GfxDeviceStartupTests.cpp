/*
 * Starts the graphics device once for each OpenGL ES selection on a context made current
 * beforehand, then checks the renderer, the capabilities and that the early callback ran with no
 * device present. A second test calls two operations the device refuses and counts the logged
 * messages. The selected interface, the callback list and the device are global, so each test
 * cleans up the device and sets the selection back to none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"

namespace
{
// The callback takes no arguments, so it reports through this list, which the test clears before
// registering it.
std::vector<std::string> g_StartLog;
void NoteBeforeDevice()
{
    g_StartLog.push_back(IsGfxDevice() ? "before, with a device" : "before");
}

// The start-up maps the shell's interface to a renderer, after the callbacks
// that run before any device exists, and fills the capabilities; the OpenGL
// ES device starts on the current context.
TEST(GfxDeviceStartup, TheSelectedOpenGLESInterfaceStartsItsDevice)
{
    ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
    g_StartLog.clear();
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Register(&NoteBeforeDevice);
    const struct
    {
        GfxSelectedAPI api;
        GfxDeviceRenderer renderer;
    } cases[] = {{kGfxAPIOpenGLES2, kGfxRendererOpenGLES20}, {kGfxAPIOpenGLES3, kGfxRendererOpenGLES3x}};
    for (const auto& c : cases)
    {
        SetSelectedGraphicsAPI(c.api);
        ASSERT_TRUE(InitializeGfxDevice()) << c.api;
        GfxDevice& device = GetGfxDevice();
        EXPECT_EQ(c.renderer, device.GetRenderer());
        EXPECT_TRUE(device.IsThreadable());
        EXPECT_GE(GetGraphicsCaps().glLevel, 1);
        EXPECT_FALSE(GetGraphicsCaps().rendererString.empty());
        EXPECT_EQ("", GetGraphicsApiRequirementError()) << "Mesa's driver is new enough";
        CleanupGfxDevice();
        EXPECT_EQ(nullptr, GetGfxDevicePtr());
    }
    // One entry for each start. "before, with a device" in either place would mean that the
    // callback ran too late or that the first device outlived CleanupGfxDevice.
    EXPECT_EQ((std::vector<std::string>{"before", "before"}), g_StartLog);
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Unregister(&NoteBeforeDevice);
    SetSelectedGraphicsAPI(kGfxAPINone);
}

TEST(GfxDeviceStartup, TheOpenGLESDeviceRefusesRecordingAndMainThreadPrograms)
{
    ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
    SetSelectedGraphicsAPI(kGfxAPIOpenGLES3);
    ASSERT_TRUE(InitializeGfxDevice());
    // Capturing begins after the start-up, so the counts below cover the two refused calls.
    orvex::test::LogCapture log;
    GetGfxDevice().RecordSetColor(GfxRecordedValue(), nullptr);
    Prismel::SubProgram* programs[kShaderTypeCount] = {};
    GetGfxDevice().SetShadersMainThread(programs, nullptr);
    EXPECT_EQ(1u, log.CountContaining("GfxDevice does not support recording"));
    EXPECT_EQ(1u, log.CountContaining("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper "
                                      "instead"));
    CleanupGfxDevice();
    SetSelectedGraphicsAPI(kGfxAPINone);
}
}
