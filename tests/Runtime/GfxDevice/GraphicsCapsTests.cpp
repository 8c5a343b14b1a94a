/*
 * Checks two answers drawn from the global graphics capabilities: the message that refuses an
 * OpenGL driver below its level, and whether pre-pass rendering is supported. The tests write
 * fields straight into the object GetGraphicsCaps returns, then call the code under test, which
 * also depends on the current device or the shell services. That state outlives a single test, so
 * the fixture installs a recording device first and afterwards detaches it, detaches the services
 * and resets the capabilities.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
class GraphicsCapsTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        // The device is a fixture member, so the global pointer to it is cleared before the
        // fixture is destroyed.
        SetGfxDevice(nullptr);
        SetShellDeviceServices(nullptr);
        ResetGraphicsCaps();
    }
    orvex::test::RecordingGfxDevice device;
};

TEST_F(GraphicsCapsTest, OpenGLDriversBelowTheirLevelAreRefused)
{
    const struct
    {
        GfxDeviceRenderer renderer;
        // Selects the version demanded: for kGfxRendererOpenGLES3x, level 2 needs 3.0 and level 4
        // needs 3.1, so a 3.0 driver passes the first and fails the second.
        int level;
        int major, minor;
        const char* message;  // empty: none
    } cases[] = {
        {kGfxRendererOpenGLES3x, 2, 3, 0, ""},
        {kGfxRendererOpenGLES3x, 2, 2, 0, "OpenGL ES 3.0 is required. Your GPU (Toy GPU) or OpenGL ES drivers only "
                                          "supports OpenGL 2.0"},
        {kGfxRendererOpenGLES3x, 2, 0, 0, "Your GPU (Toy GPU) or driver doesn't support OpenGL ES 3"},
        {kGfxRendererOpenGLES3x, 4, 3, 1, ""},
        {kGfxRendererOpenGLES3x, 4, 3, 0, "OpenGL ES 3.1 is required. Your GPU (Toy GPU) or OpenGL ES drivers only "
                                          "supports OpenGL 3.0"},
        {kGfxRendererOpenGLES20, 1, 1, 9, "OpenGL ES 2.0 is required. Your GPU (Toy GPU) or OpenGL ES drivers only "
                                          "supports OpenGL 1.9"},
        {kGfxRendererOpenGLES20, 1, 2, 0, ""},
        {kGfxRendererOpenGLES3x, 6, 0, 0, ""},
        {kGfxRendererOpenGLCore, 9, 3, 1, "OpenGL 3.2 is required. Your GPU (Toy GPU) or OpenGL drivers only supports "
                                          "OpenGL 3.1"},
        {kGfxRendererOpenGLCore, 9, 3, 2, ""},
        {kGfxRendererMetal, 2, 0, 0, ""},
        {kGfxRendererNull, 2, 0, 0, ""},
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererString = "Toy GPU";
    for (const auto& c : cases)
    {
        device.SetRenderer(c.renderer);
        caps.glLevel = c.level;
        caps.glMajorVersion = c.major;
        caps.glMinorVersion = c.minor;
        EXPECT_EQ(std::string(c.message), GetGraphicsApiRequirementError())
            << c.renderer << " level " << c.level << " " << c.major << "." << c.minor;
    }
    // Level 2 with version 0.0 is still set, a pair refused for ES3x above; without a device the
    // message must be empty all the same.
    SetGfxDevice(nullptr);
    EXPECT_EQ("", GetGraphicsApiRequirementError()) << "no device";
}

int g_PhysicalMemoryMB = 0;
int PhysicalMemory()
{
    return g_PhysicalMemoryMB;
}

TEST_F(GraphicsCapsTest, ThePrePassPathNeedsTheFeaturesAndEnoughMemory)
{
    ShellDeviceServices services{};
    services.physicalMemoryMB = &PhysicalMemory;
    SetShellDeviceServices(&services);
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.shaderLevel = 30;
    caps.renderTexturesSupported = true;
    caps.renderTextureFormatSupported[kRenderTextureFormatDepth] = true;
    caps.hasDepthStencilTextures = true;
    caps.hasPackedDepthStencil = true;
    const struct
    {
        int memoryMB;
        // The limit of 450 is inclusive, and a reported 0 does not count as too little.
        bool supported;
    } memory[] = {{449, false}, {450, true}, {0, true}, {2048, true}};
    for (const auto& m : memory)
    {
        g_PhysicalMemoryMB = m.memoryMB;
        caps.ComputeRenderingPathSupport();
        EXPECT_EQ(m.supported, caps.prePassRenderingSupported) << m.memoryMB;
        EXPECT_FALSE(caps.deferredRenderingSupported);
    }
    g_PhysicalMemoryMB = 2048;
    caps.shaderLevel = 25;
    caps.ComputeRenderingPathSupport();
    EXPECT_FALSE(caps.prePassRenderingSupported) << "shader level 25";
    // The level goes back to 30 so that the missing packed format is the one cause left.
    caps.shaderLevel = 30;
    caps.hasPackedDepthStencil = false;
    caps.ComputeRenderingPathSupport();
    EXPECT_FALSE(caps.prePassRenderingSupported) << "no packed depth and stencil";
}
}
