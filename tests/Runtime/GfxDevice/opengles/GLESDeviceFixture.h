#pragma once
// Tests call GL directly as well: the prototypes come before the device's
// GL header, which declares none.
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"

namespace orvex::test
{
// Counts the calls through one GL entry-point slot of a GLApi: the slot is
// routed through a wrapper that counts and calls the real function.
template<auto Slot, class Function>
struct GLCallCounter;
template<auto Slot, class Result, class... Args>
struct GLCallCounter<Slot, Result (*)(Args...)>
{
    static inline Result (*real)(Args...) = nullptr;
    static inline int count = 0;
    static Result Call(Args... args)
    {
        ++count;
        return real(args...);
    }
};
template<auto Slot>
using GLCallCounterOf =
    GLCallCounter<Slot, std::remove_reference_t<decltype(std::declval<GLEntryPoints&>().*Slot)>>;

// The counter of the slot, from 0.
template<auto Slot>
int& CountGLCalls(GLApi& api)
{
    using Counter = GLCallCounterOf<Slot>;
    if (api.*Slot != &Counter::Call)
    {
        Counter::real = api.*Slot;
        api.*Slot = &Counter::Call;
    }
    Counter::count = 0;
    return Counter::count;
}

inline bool TestContextIsES3()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return version != nullptr && std::strncmp(version, "OpenGL ES 3", 11) == 0;
}

// A device at a level on the test context, drawing into a display
// framebuffer of 64 x 64 (an RGBA texture and a packed depth-stencil
// renderbuffer) that is its back buffer; destroyed after the test.
class GLESDeviceTest : public ::testing::Test
{
protected:
    enum { kDisplaySize = 64 };

    // Skips the test when the context cannot serve the level.
    GfxDeviceGLES* StartDevice(int level)
    {
        if (!MakeTestGLContextCurrent())
        {
            ADD_FAILURE() << "no OpenGL ES context";
            return nullptr;
        }
        const bool es2 = level == kGLES20 ||
                         (level == kGfxDeviceLevelAutomatic && GetSelectedGraphicsAPI() == kGfxAPIOpenGLES2);
        if (!es2 && !TestContextIsES3())
            return nullptr;
        MakeDisplay();
        // The start-up's identification and extension lines stay off the
        // test output.
        if (quiet == nullptr)
            quiet.reset(new LogCapture());
        GfxDevice* made = CreateGfxDeviceGLES(level);
        if (made == nullptr)
        {
            ADD_FAILURE() << "no device at level " << level;
            return nullptr;
        }
        device = static_cast<GfxDeviceGLES*>(made);
        RenderSurfaceDesc desc;
        desc.width = desc.height = kDisplaySize;
        displayColor = device->CreateRenderSurfaceGLES(nullptr, true, displayTexture, 0, GL_RGBA8, desc);
        displayDepth = device->CreateRenderSurfaceGLES(nullptr, false, 0, displayDepthBuffer, GL_DEPTH24_STENCIL8, desc);
        device->RegisterFramebuffer(displayColor, displayDepth, displayFramebuffer);
        device->SetBackBufferSurfaces(displayColor, displayDepth);
        device->GetRenderTargetState().SetTargetsByKind(0, false);
        return device;
    }

    void TearDown() override
    {
        if (device != nullptr)
        {
            SetGfxDevice(nullptr);
            ORVEX_DELETE(device, kMemGfxDevice);
            device = nullptr;
        }
        quiet.reset();
        ResetGraphicsCaps();
        SetGLESShellCalls(GLESShellCalls());
        if (displayFramebuffer != 0)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &displayFramebuffer);
            glDeleteTextures(1, &displayTexture);
            glDeleteRenderbuffers(1, &displayDepthBuffer);
            displayFramebuffer = displayTexture = displayDepthBuffer = 0;
        }
        EXPECT_EQ(0u, glGetError());
    }

    // Pixels of the framebuffer bound for reading, RGBA, bottom row first.
    static std::vector<uint8_t> ReadBound(int x, int y, int width, int height)
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // The display's pixels (through the device's read binding).
    std::vector<uint8_t> ReadDisplay(int x, int y, int width, int height)
    {
        device->BindFramebuffer(1, displayFramebuffer);
        return ReadBound(x, y, width, height);
    }

    std::unique_ptr<LogCapture> quiet;
    GfxDeviceGLES* device = nullptr;
    GLuint displayFramebuffer = 0, displayTexture = 0, displayDepthBuffer = 0;
    RenderSurfaceBase* displayColor = nullptr;
    RenderSurfaceBase* displayDepth = nullptr;

private:
    void MakeDisplay()
    {
        TestDisplay display;
        EXPECT_TRUE(MakeTestDisplay(kDisplaySize, display));
        displayTexture = display.texture;
        displayDepthBuffer = display.depthStencil;
        displayFramebuffer = display.framebuffer;
    }
};

#define ORVEX_START_GLES_DEVICE(level)                                   \
    if (StartDevice(level) == nullptr)                                   \
    {                                                                    \
        if (!HasFailure())                                               \
            GTEST_SKIP() << "the context is OpenGL ES 2: level " << level; \
        return;                                                          \
    }
}
