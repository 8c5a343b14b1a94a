/*
 * Gives each test a fresh GfxDeviceMetal and puts the previous device and hooks back afterwards.
 * SetUp swaps in hooks that read and write the shared MetalShell record, then creates the device
 * and makes it current; TearDown commits what is left of the frame, deletes the device and checks
 * the validation count. The helpers between them make surfaces, bind them and look into the open
 * pass, and Flush finishes the GPU work before a texture is read.
 */
#pragma once
// The Metal device on the software Metal without a shell: test hooks stand
// in for the display (a 64 x 32 screen, counted frame starts, recorded
// presents), the framework bundle is loaded and the device is current. Each
// test checks that the device asked nothing Metal's validation would refuse.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"

namespace orvex::test
{
// What the hooks count and what they answer. A test changes the surfaces or noDevice at any time,
// and the next hook call sees it.
struct MetalShellRecord
{
    int frameStarts = 0;
    std::vector<OrvexFrameStats> presents;
    RenderSurfaceBase* mainColor = nullptr;
    RenderSurfaceBase* mainDepth = nullptr;
    bool noDevice = false;
};
inline MetalShellRecord& MetalShell()
{
    // A static inside an inline function is one object for the whole program, so the hooks, which
    // capture nothing, and the tests in other sources share it.
    static MetalShellRecord record;
    return record;
}

class MetalDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        metal::SetSoftwareDeviceEnabled(true);
        metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
        // Errors left by an earlier test must not count against this one.
        metal::ResetValidationErrors();
        MetalShell() = MetalShellRecord();
        // A program that also runs the shell's own device gets it back after.
        m_ShellHooks = GetMetalDeviceHooks();
        m_ShellDevice = GetGfxDevicePtr();
        MetalDeviceHooks hooks;
        hooks.screenSizeAndInitRendering = [](int* width, int* height) {
            *width = 64;
            *height = 32;
        };
        hooks.metalDevice = [] { return MetalShell().noDevice ? nullptr : metal::CreateSystemDefaultDevice(); };
        hooks.startFrameRendering = [] { ++MetalShell().frameStarts; };
        hooks.mainDisplayColorSurface = [] { return MetalShell().mainColor; };
        hooks.mainDisplayDepthSurface = [] { return MetalShell().mainDepth; };
        hooks.present = [](const OrvexFrameStats& stats) { MetalShell().presents.push_back(stats); };
        // The hooks go in before the device is created, so that creation already runs against
        // them.
        SetMetalDeviceHooks(hooks);
        CreateNativeTextureRegistry();
        m_Device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // m_Device for null.
        ASSERT_NE(nullptr, m_Device);
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        // Undoes stepping that a test turned on, before the last buffer is committed and before
        // the next test starts.
        Gpu().SetStepped(false);
        if (m_Device != nullptr)
        {
            if (metal::CommandBufferRef buffer = EndFrameMetal())
                buffer->Commit();
            // The shell's device becomes current again before this one is deleted, so the current
            // pointer does not refer to a freed device.
            SetGfxDevice(m_ShellDevice);
            ORVEX_DELETE(m_Device, kMemGfxDevice);
        }
        SetMetalDeviceHooks(m_ShellHooks);
        // Checked after the device is gone, so errors raised by its destruction count as well. A
        // test that provokes errors on purpose sets m_ExpectValid to false.
        if (m_ExpectValid)
        {
            EXPECT_EQ(0, metal::GetValidationErrorCount()) << metal::GetLastValidationError();
        }
        metal::ResetValidationErrors();
    }

    GfxDeviceMetal& Device() { return *m_Device; }
    static metal::Device& Metal() { return *metal::CreateSystemDefaultDevice(); }
    static metal::FakeGpu& Gpu() { return Metal().GetGpu(); }
    static MetalContext& Context() { return GetMetalContext(); }
    static TextureID NewID() { return AllocateGlobalTextureID(); }

    // A colour target (and a depth one) as render textures make them.
    RenderSurfaceBase* Color(int width, int height, int format = 0, int samples = 1, uint32_t flags = 0)
    {
        return Device().CreateRenderColorSurface(NewID(), width, height, samples, 1, kTexDim2D, format, flags);
    }
    RenderSurfaceBase* Depth(int width, int height, int depthFormat = 2, int samples = 1)
    {
        // The empty TextureID means that, unlike a colour target, this surface gets no id of its
        // own to be looked up by.
        return Device().CreateRenderDepthSurface(TextureID(), width, height, samples, kTexDim2D, depthFormat, 0);
    }
    void Bind(RenderSurfaceBase* color, RenderSurfaceBase* depth, int mip = 0, int face = -1)
    {
        RenderTargetSetup setup;
        setup.color[0] = color;
        // A null colour gives a count of 0, so Bind(nullptr, nullptr) unbinds everything.
        setup.colorCount = color != nullptr ? 1 : 0;
        setup.depth = depth;
        setup.mipLevel = mip;
        setup.cubemapFace = face;
        Device().SetRenderTargets(setup);
    }
    // Null while no pass is open. The reference is to the context's own slot, so it follows passes
    // that begin or end later.
    static const metal::RenderCommandEncoderRef& Encoder() { return Context().renderEncoder; }
    static metal::TextureRef TextureOf(const RenderSurfaceBase* surface)
    {
        // An unchecked cast: the surface has to come from the Metal device.
        return static_cast<const RenderSurfaceMetal*>(surface)->texture;
    }
    // The frame's command buffer committed and waited for.
    static void Flush()
    {
        // There may be no buffer to end, and then nothing is waited for.
        if (metal::CommandBufferRef buffer = EndFrameMetal())
        {
            buffer->Commit();
            buffer->WaitUntilCompleted();
        }
    }

    GfxDeviceMetal* m_Device = nullptr;
    bool m_ExpectValid = true;
    MetalDeviceHooks m_ShellHooks;
    GfxDevice* m_ShellDevice = nullptr;
};
}
