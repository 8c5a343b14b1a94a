/*
 * Checks the life of the Metal device against a software Metal implementation, from creation and
 * capabilities through frames and presenting to surface destruction. StartFrameMetal copies the
 * shell's display records into the context, raises the frame number and opens a command buffer;
 * BeginFrame, Clear and PresentFrame then work inside that frame. EndFrameMetal hands the buffer
 * to the caller, whose Commit lets the GPU complete it and publish the frame number in
 * completedFrame. Frame numbers are compared with a value read at the start of a test, so they do
 * not depend on where the counter stands.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/PlayerLoop.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex;
using orvex::test::MetalDeviceTest;
using orvex::test::MetalShell;

namespace
{
// A record as the shell's display code makes it around a texture.
RenderSurfaceMetal* ShellRecord(bool color, metal::TextureRef texture)
{
    // The size comes from the texture, which must not be null. The caller owns the record and
    // releases it with FreeRenderSurfaceRecord.
    RenderSurfaceDesc desc;
    desc.width = texture->GetWidth();
    desc.height = texture->GetHeight();
    desc.backBuffer = true;
    RenderSurfaceMetal* record = InitRenderSurfaceMetal(nullptr, color, TextureID(), 0, desc);
    record->SetTextures(texture, nullptr);
    // A depth record keeps the empty TextureID it was initialised with; a colour record gets an id
    // under which its texture is registered.
    if (color)
        record->textureID = RegisterDisplaySurfaceTexture(record, texture.get());
    return record;
}

metal::TextureRef NewTexture(metal::PixelFormat format, int width, int height)
{
    metal::TextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    descriptor.width = width;
    descriptor.height = height;
    return metal::CreateSystemDefaultDevice()->NewTexture(descriptor);
}
}

TEST_F(MetalDeviceTest, CreationPrintsTheScreenSizeFillsTheCapabilitiesAndNeedsAMetalDevice)
{
    // The global pointer is cleared before the device is deleted, so nothing can reach a dead
    // device through it while a new one is made.
    SetGfxDevice(nullptr);
    ORVEX_DELETE(m_Device, kMemGfxDevice);
    {
        test::LogCapture log;
        m_Device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        ASSERT_NE(nullptr, m_Device);
        SetGfxDevice(m_Device);
        // The whole log text is compared, so an additional line or another order during creation
        // fails here.
        EXPECT_EQ("Init: screen size 64x32\nInitializing Metal device caps\n", log.AllText());
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ("Orvex Software Metal Device", caps.rendererString);
    EXPECT_EQ("Apple", caps.vendorString);
    EXPECT_EQ("Metal", caps.driverString);
    EXPECT_EQ(30, caps.shaderLevel);
    EXPECT_EQ(0u, caps.defaultVertexChannelsMask);
    EXPECT_EQ(16, caps.maxAnisoLevel);
    EXPECT_EQ(4096, caps.maxCubeMapSize);
    EXPECT_EQ(4, caps.maxRenderTargets);
    EXPECT_TRUE(caps.hasBlendMinMax && caps.has3DTextures && caps.hasNativeShadowMap && caps.hasHalfFloatVertex);
    EXPECT_FALSE(caps.hasBlendLogicOps);
    EXPECT_TRUE(caps.textureFormatSupported[14] && caps.textureFormatSupported[33] && caps.textureFormatSupported[47]);
    EXPECT_FALSE(caps.textureFormatSupported[9]);
    for (int format : {10, 12, 21, 34, 48})
        EXPECT_FALSE(caps.textureFormatSupported[format]) << format << " has no Metal form";
    EXPECT_TRUE(caps.textureFormatSupported[4]) << "the defaults stay";
    EXPECT_TRUE(caps.renderTextureFormatSupported[1] && caps.renderTextureFormatSupported[19]);
    EXPECT_EQ(kGfxRendererMetal, Device().GetRenderer());
    EXPECT_TRUE(Device().IsThreadable());
    EXPECT_EQ(-1, Device().GetDeviceIntSetting());
    EXPECT_EQ(&Metal(), Device().GetNativeGfxDevice());
    EXPECT_EQ(&Context().backBufferColor, Device().GetBackBufferColorSurface());
    EXPECT_TRUE(Device().GetBackBufferColorSurface()->isBackBuffer);

    // The second half repeats the teardown but leaves m_Device null, because the creation that
    // follows is expected to give no device.
    SetGfxDevice(nullptr);
    ORVEX_DELETE(m_Device, kMemGfxDevice);
    m_Device = nullptr;
    MetalShell().noDevice = true;
    test::LogCapture log;
    EXPECT_EQ(nullptr, CreateGfxDeviceMetal());
    EXPECT_TRUE(log.Contains("Init: screen size 64x32\n")) << "the size comes first";
}

TEST(MetalDeviceCaps, VideoMemoryIsAQuarterOfTheMemoryRoundedUpToAPowerOfTwo)
{
    // Integer division comes first: 3000 / 4 = 750 goes up to 1024 and 1000 / 4 = 250 to 256,
    // while 4096 / 4 = 1024 is a power of two already and stays. 1 / 4 is 0, and 0 stays 0 instead
    // of becoming 1.
    const int cases[][2] = {{3000, 1024}, {4096, 1024}, {1000, 256}, {1, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c[1], CalculateMetalVideoMemoryMB(c[0])) << c[0];
}

TEST_F(MetalDeviceTest, AFrameCopiesTheDisplaySurfacesOncePerFrameNumber)
{
    metal::TextureRef drawable = NewTexture(metal::kPixelFormatBGRA8Unorm, 64, 32);
    RenderSurfaceMetal* color = ShellRecord(true, drawable);
    RenderSurfaceMetal* depth = ShellRecord(false, NewTexture(metal::kPixelFormatDepth32Float, 64, 32));
    MetalShell().mainColor = color;
    MetalShell().mainDepth = depth;
    const uint32_t frame = Context().frameNumber.load();

    StartFrameMetal(color, depth);
    EXPECT_EQ(frame + 1, Context().frameNumber.load());
    ASSERT_NE(nullptr, GetCurrentMetalCommandBuffer());
    EXPECT_EQ(&Context().backBufferColor, Device().GetActiveRenderColorSurface(0));
    EXPECT_EQ(drawable.get(), Context().backBufferColor.mtlTexture) << "a copy of the shell's record";
    EXPECT_EQ(color->textureID, Context().backBufferColor.textureID);
    // Binding moves the load action: the active targets now hold 2 and the surface is back at 0,
    // so a later bind of the same surface does not ask for it again.
    EXPECT_EQ(0, Context().backBufferColor.loadAction) << "consumed by the targets";
    EXPECT_EQ(2, Context().activeTargets.colorLoadAction[0]);

    // Two BeginFrame calls fall under one frame number here, and the shell must hear of the frame
    // just once.
    Device().BeginFrame();
    Device().EndFrame();
    Device().BeginFrame();
    EXPECT_EQ(1, MetalShell().frameStarts) << "once for the frame number";
    // A clear begins the pass: the back buffer's contents are not needed.
    Device().Clear(2, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    ASSERT_NE(nullptr, Encoder());
    const metal::RenderPassDescriptor& pass = Encoder()->GetPassDescriptor();
    EXPECT_EQ(metal::kLoadActionDontCare, pass.colorAttachments[0]->loadAction);
    EXPECT_EQ(metal::kLoadActionClear, pass.depthAttachment->loadAction);
    Device().PresentFrame();
    EXPECT_EQ(nullptr, Encoder());
    EXPECT_EQ(nullptr, Device().GetActiveRenderColorSurface(0)) << "no target after presenting";

    // This is a reference to the place where the current buffer is kept, not a copy of it. It
    // therefore reads null once EndFrameMetal has handed the buffer over, while `taken` keeps the
    // buffer alive for the commit.
    const metal::CommandBufferRef& current = GetCurrentMetalCommandBuffer();
    metal::CommandBufferRef taken = EndFrameMetal();
    EXPECT_NE(nullptr, taken);
    EXPECT_EQ(nullptr, current);
    EXPECT_EQ(nullptr, EndFrameMetal()) << "the second end has no buffer";
    taken->Commit();
    // The GPU is not stepped in this test, so the frame is expected to be complete as soon as
    // Commit returns.
    EXPECT_EQ(static_cast<int32_t>(frame + 1), Context().completedFrame.load());

    // A new frame number makes the next BeginFrame copy the surfaces and notify the shell again,
    // which takes the count from 1 to 2.
    StartFrameMetal(color, depth);
    Device().BeginFrame();
    EXPECT_EQ(2, MetalShell().frameStarts);
    FreeRenderSurfaceRecord(color);
    FreeRenderSurfaceRecord(depth);
    // The shell's pointers are cleared with the records, otherwise they would refer to freed
    // memory.
    MetalShell().mainColor = MetalShell().mainDepth = nullptr;
}

TEST_F(MetalDeviceTest, CompletedFrameFollowsTheGpuWithoutTheDeviceWaiting)
{
    // In stepped mode a committed buffer stays pending until Step completes it, which lets the
    // test hold the GPU behind the device.
    Gpu().SetStepped(true);
    const int32_t before = Context().completedFrame.load();
    // Null display records are accepted, so frames can be numbered and committed without display
    // surfaces.
    StartFrameMetal(nullptr, nullptr);
    const uint32_t first = Context().frameNumber.load();
    EndFrameMetal()->Commit();
    StartFrameMetal(nullptr, nullptr);
    EndFrameMetal()->Commit();
    EXPECT_EQ(before, Context().completedFrame.load()) << "the GPU lags two frames";
    EXPECT_EQ(2, Gpu().GetPendingCount());
    // Steps complete buffers in commit order: the first publishes `first`, the second `first + 1`.
    Gpu().Step(1);
    EXPECT_EQ(static_cast<int32_t>(first), Context().completedFrame.load());
    Gpu().Step(1);
    EXPECT_EQ(static_cast<int32_t>(first + 1), Context().completedFrame.load());
}

TEST_F(MetalDeviceTest, PresentingHandsTheShellTheFrameStatisticsInItsOrder)
{
    // Static storage lets the lambda below use the timings without a capture, and keeps the
    // returned address valid after this test ends.
    static PlayerLoopTimings timings{1, 2, 3, 4, 5, 6, 7, 8};
    // The current hooks are read, changed and written back, so the other hooks keep their values.
    MetalDeviceHooks hooks = GetMetalDeviceHooks();
    hooks.frameTimings = [] { return static_cast<const PlayerLoopTimings*>(&timings); };
    SetMetalDeviceHooks(hooks);
    // The inputs differ from one another, so two exchanged fields show up as wrong numbers. The
    // shell's order is not the device's: timing 8 arrives in counts1[0], while shellCounter1 with
    // 9 takes timings[7].
    GfxDeviceStats& stats = Device().GetFrameStats();
    stats.shellCounter1 = 9;
    stats.clearTicks = 10;
    stats.batches = 11;
    stats.shellCounter0 = 12;
    stats.drawCalls = 13;
    stats.primitives = 14;
    stats.vertices = 15;
    stats.dynamicBatchTicks = 16;
    // The array spells out the order expected in frame.device: dynamicBatches gets 17 and arrives
    // at index 0, staticBatches gets 21 and arrives at index 4.
    int32_t* batching[] = {&stats.dynamicBatches,        &stats.dynamicBatchedObjects, &stats.dynamicBatchPrimitives,
                           &stats.dynamicBatchVertices,  &stats.staticBatches,         &stats.staticBatchedObjects,
                           &stats.staticBatchPrimitives, &stats.staticBatchVertices};
    for (int i = 0; i < 8; ++i)
        *batching[i] = 17 + i;
    stats.primitives2 = 99;
    Device().PresentFrame();
    ASSERT_EQ(1u, MetalShell().presents.size());
    const OrvexFrameStats& frame = MetalShell().presents[0];
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(static_cast<uint64_t>(i + 1), frame.timings[i]) << i;
    EXPECT_EQ(9u, frame.timings[7]);
    EXPECT_EQ(10u, frame.timings[8]);
    EXPECT_EQ(8, frame.counts1[0]);
    EXPECT_EQ(11, frame.counts1[1]);
    EXPECT_EQ(12u, frame.value1);
    EXPECT_EQ(13, frame.counts2[0]);
    EXPECT_EQ(15, frame.counts2[2]);
    EXPECT_EQ(16u, frame.value2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(17 + i, frame.device[i]) << i;
}

TEST_F(MetalDeviceTest, TheShellsSurfacesAreNeverDestroyedByTheDevice)
{
    // DestroyRenderSurface can null the handle it is given, so a local pointer is passed and then
    // compared with the context's own surface.
    RenderSurfaceBase* backBuffer = Device().GetBackBufferColorSurface();
    Device().DestroyRenderSurface(backBuffer);
    EXPECT_EQ(&Context().backBufferColor, backBuffer) << "the handle is kept";

    RenderSurfaceBase* target = Color(8, 8);
    // The id is saved first because the destroy call nulls `target`, and the lookups afterwards
    // still need it.
    const TextureID id = target->textureID;
    ASSERT_NE(nullptr, Device().GetNativeTexturePointer(id));
    // The surface is destroyed while bound, so the device also has to take it out of its active
    // targets.
    Bind(target, nullptr);
    Device().DestroyRenderSurface(target);
    EXPECT_EQ(nullptr, target);
    EXPECT_EQ(nullptr, Device().GetNativeTexturePointer(id)) << "the render texture's id goes";
    EXPECT_EQ(nullptr, FindMetalTextureEntry(id));
    EXPECT_EQ(nullptr, Device().GetActiveRenderColorSurface(0)) << "not left as a target";
}
