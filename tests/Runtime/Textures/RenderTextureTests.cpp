/*
 * Drives RenderTexture, the temp buffer pool and the camera registry against a device that records
 * what it is asked for, so each test checks the requests as well as the objects' own state. The
 * fixture fills the global capability table and installs that device; a test then narrows the
 * capabilities, describes textures through the setters and triggers creation by Create, SetActive
 * or GrabPixels. Results are read back from the device's lists of surface requests, target setups
 * and grabs, from its call counts and frame statistics, and from captured log entries.
 * Capabilities, device and registry are global, so tests put back what they change, and the
 * recorded lists are cleared wherever an earlier step would hide a later one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using orvex::test::LogCapture;
using orvex::test::RecordingGfxDevice;
using orvex::test::ScopedObject;

namespace
{
// A device that can do everything asked of render textures: sizes up to
// 4096, every named format, cube and volume targets, mip maps, 1, 2, 4 and 8
// samples, resolved apart, depth textures. Each test takes back what it needs.
class RenderTextureTest : public ::testing::Test
{
protected:
    // Runs before each test, and the table in the creation test calls it again between rows to
    // undo what a row took away. It assigns capabilities and installs the device but leaves the
    // device's recorded lists alone, so callers clear those themselves.
    void SetUp() override
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.renderTexturesSupported = true;
        caps.maxRenderTextureSize = 4096;
        caps.renderTextureLevel = 2;
        for (int format = 0; format < kRenderTextureFormatCount; ++format)
        {
            caps.renderTextureFormatSupported[format] = format != 10 && format != 21;
            // Bit n of a sample mask stands for n samples: 0x116 has bits 1, 2, 4 and 8 set. The
            // linear and sRGB tables get the same mask, so a test that narrows one of them leaves
            // the other at full range.
            caps.renderTextureSampleMask[format] = caps.renderTextureSampleMaskSRGB[format] = 0x116;
        }
        for (uint32_t& mask : caps.depthFormatSampleMask)
            mask = 0x116;
        caps.hasRenderToCubemap = caps.has3DTextures = caps.hasRenderTo3D = true;
        caps.hasRenderTextureMipmaps = caps.hasMultiSample = caps.hasDepthStencilTextures = true;
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The pool destroys its textures while the recording device is still installed; after the
        // next line there is no device to hand their surfaces back to.
        pool.Cleanup();
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // A texture as the scripts make one: its description, then OnAfterLoad.
    RenderTexture& Make(int width, int height, int colorFormat = 0, int depthFormat = 2, int dimension = 2)
    {
        // The object lives on the heap behind a unique_ptr, so the returned reference stays valid
        // when later calls make the vector grow. Tests rely on this when they hold two or more
        // textures at once.
        RenderTexture& texture = *held.emplace_back(std::make_unique<ScopedObject<RenderTexture>>())->object;
        texture.SetWidth(width);
        texture.SetHeight(height);
        texture.SetColorFormat(colorFormat);
        texture.SetDepthFormat(depthFormat);
        texture.SetDimension(dimension);
        // The load step adjusts the description it finds, so it has to follow the setters. Values
        // set after Make returns are not adjusted, which some tests use to reach Create with a
        // description that loading would have changed.
        texture.OnAfterLoad(0);
        return texture;
    }
    // Finds the first recorded request of the wanted kind; an extraFlag of 0 accepts any flags.
    // Since the first match wins, requests of an earlier texture must be cleared before asking
    // about a new one. The pointer leads into the device's list and is dead once that list is
    // cleared.
    const RecordingGfxDevice::SurfaceRequest* Request(bool color, uint32_t extraFlag = 0) const
    {
        for (const auto& request : device.surfaceRequests)
            if (request.color == color && (extraFlag == 0 || (request.flags & extraFlag) != 0))
                return &request;
        return nullptr;
    }

    RecordingGfxDevice device;
    TempBufferManager pool;
    // As the last member this is destroyed first, ahead of the pool and the device, but only after
    // TearDown has run.
    std::vector<std::unique_ptr<ScopedObject<RenderTexture>>> held;
};

TEST_F(RenderTextureTest, CreateRefusesWhatTheDeviceCannotMakeAndHalvesPowerOfTwoSizes)
{
    // Each row narrows the capabilities, then names the expected message and final size. Under a
    // limit of 1024, 4096x2048 is halved twice, through 2048x1024 to 1024x512, and is created.
    // 3000x2000 is not a power of two, so it is refused and keeps its size. Dimension 2 is a flat
    // texture, 3 a volume and 4 a cube. The "cube depth" row needs no narrowing: color format 1 is
    // refused for a cube even on the full device.
    const struct
    {
        const char* name;
        int width, height, colorFormat, dimension;
        void (*caps)(GraphicsCaps&);
        const char* message;  // null: created
        int createdWidth, createdHeight;
    } cases[] = {
        {"halved", 4096, 2048, 0, 2, [](GraphicsCaps& c) { c.maxRenderTextureSize = 1024; }, nullptr, 1024, 512},
        {"not halved", 3000, 2000, 0, 2, [](GraphicsCaps& c) { c.maxRenderTextureSize = 1024; },
         "RenderTexture.Create failed: requested size is too large.", 3000, 2000},
        {"tiny limit", 64, 64, 0, 2, [](GraphicsCaps& c) { c.maxRenderTextureSize = 3; },
         "RenderTexture.Create failed: maxRenderTextureSize is too small", 64, 64},
        {"empty", 0, 16, 0, 2, nullptr, "RenderTexture.Create failed: width & height must be larger than 0", 0, 16},
        {"cube depth", 256, 256, 1, 4, nullptr, "RenderTexture.Create failed: cubemap not supported.", 256, 256},
        {"cube device", 64, 64, 0, 4, [](GraphicsCaps& c) { c.hasRenderToCubemap = false; },
         "RenderTexture.Create failed: cubemap not supported.", 64, 64},
        {"format", 64, 64, 4, 2, [](GraphicsCaps& c) { c.renderTextureFormatSupported[4] = false; },
         "RenderTexture.Create failed: format unsupported.", 64, 64},
        {"npot", 100, 50, 0, 2, [](GraphicsCaps& c) { c.renderTextureLevel = 0; },
         "RenderTexture.Create failed: non-power-of-two sizes not supported.", 100, 50},
        {"volume", 32, 32, 0, 3, [](GraphicsCaps& c) { c.hasRenderTo3D = false; },
         "RenderTexture.Create failed: volume texture not supported.", 32, 32},
        {"npot allowed", 100, 50, 0, 2, nullptr, nullptr, 100, 50},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.caps != nullptr)
            c.caps(GetGraphicsCaps());
        RenderTexture& texture = Make(c.width, c.height, c.colorFormat, 2, c.dimension);
        texture.SetWidth(c.width);  // loading made 0 wide 1 wide
        // Empties the list so that the "nothing made" check below speaks only of this row's
        // Create.
        device.surfaceRequests.clear();
        LogCapture log;
        EXPECT_EQ(c.message == nullptr, texture.Create());
        EXPECT_EQ(c.message == nullptr, texture.IsCreated());
        if (c.message != nullptr)
        {
            ASSERT_EQ(1u, log.LogEntries().size());
            EXPECT_EQ(c.message, log.LogEntries()[0].message);
            EXPECT_EQ(texture.GetInstanceID(), log.LogEntries()[0].instanceID);
            EXPECT_TRUE(device.surfaceRequests.empty()) << "nothing made";
        }
        EXPECT_EQ(c.createdWidth, texture.GetWidth());
        EXPECT_EQ(c.createdHeight, texture.GetHeight());
        texture.Release();
        // Restores the full capabilities for the next row. Without it the limit of 3 from "tiny
        // limit" would still apply to the later rows, and they would fail for the wrong reason.
        SetUp();
    }
}

TEST_F(RenderTextureTest, ADeviceRefusingEveryPowerOfTwoSizeEndsAtFourByFour)
{
    // No size is ever accepted, so halving runs until it can go no further. From 64x16 the width
    // needs four halvings to reach 4 and the height only two, so a side that has reached 4 stays
    // there while the other goes on; halving both alike would end at 4x1.
    device.sizeSupported = [](int, int) { return false; };
    RenderTexture& texture = Make(64, 16);
    LogCapture log;
    EXPECT_FALSE(texture.Create());
    EXPECT_TRUE(log.Contains("RenderTexture.Create failed: requested size is too large."));
    EXPECT_EQ(4, texture.GetWidth()) << "the halved size is kept";
    EXPECT_EQ(4, texture.GetHeight());

    // Without render-texture support: false and silent.
    GetGraphicsCaps().renderTexturesSupported = false;
    log.Clear();
    EXPECT_FALSE(Make(64, 64).Create());
    EXPECT_EQ(0u, log.Count());
}

TEST_F(RenderTextureTest, TheSampleCountFallsToWhatTheFormatAndDepthBothAllow)
{
    // The count is halved until both masks have its bit. 8 with color mask 0x16 (bits 1, 2, 4)
    // ends at 4, and 8 with depth mask 0x06 ends at 2. Halving, not counting down, shows in the
    // row storing 3: bit 2 is set in both masks, yet the result is 1, because 3 halves to 1.
    // Likewise 6 becomes 3, which 0x0A (bits 1 and 3) permits. Cubes and volumes get one sample
    // whatever the masks say.
    const struct
    {
        int stored;       // anti-aliasing as stored (a file can hold 3 or 6)
        uint32_t colorMask, depthMask;
        int dimension;
        int samples;
    } cases[] = {
        {8, 0x16, 0x116, 2, 4}, {8, 0x06, 0x116, 2, 2}, {8, 0x02, 0x116, 2, 1}, {8, 0x116, 0x06, 2, 2},
        {3, 0x16, 0x116, 2, 1}, {6, 0x0A, 0x1FE, 2, 3}, {8, 0x116, 0x116, 4, 1}, {8, 0x116, 0x116, 3, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.stored << " " << c.colorMask << " dimension " << c.dimension);
        GraphicsCaps& caps = GetGraphicsCaps();
        // Entries 0 and 2 are the color and depth formats passed to Make below; narrowing other
        // entries would have no effect on this texture.
        caps.renderTextureSampleMask[0] = c.colorMask;
        caps.depthFormatSampleMask[2] = c.depthMask;
        RenderTexture& texture = Make(64, 64, 0, 2, c.dimension);
        // The stored anti-aliasing at its offset: after the empty name's
        // length, the width and the height.
        dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(texture);
        ASSERT_GE(bytes.size(), 16u);
        // The value is patched into the serialized bytes because SetAntiAliasing rejects counts
        // such as 3 and 6. Loading is the way such a count gets into a texture.
        const int32_t stored = c.stored;
        std::memcpy(bytes.data() + 12, &stored, 4);
        orvex::test::ReadObjectBytesAsGiven(texture, bytes.data(), bytes.size(), orvex::test::Reader::Stream);
        texture.OnAfterLoad(0);
        // Loading keeps the odd count as it is. The reduction happens in Create and shows in the
        // requested surfaces.
        ASSERT_EQ(c.stored, texture.GetAntiAliasing());
        device.surfaceRequests.clear();
        ASSERT_TRUE(texture.Create());
        ASSERT_NE(nullptr, Request(true));
        EXPECT_EQ(c.samples, Request(true)->samples);
        EXPECT_EQ(c.samples, Request(false)->samples);
        EXPECT_EQ(c.samples > 1, texture.GetResolveSurface() != nullptr);
        texture.Release();
    }
}

TEST_F(RenderTextureTest, SurfacesGetTheTexturesIdentitiesAndFlags)
{
    // Multisampled, resolved apart: the resolve surface carries the texture.
    RenderTexture& multisampled = Make(64, 64);
    multisampled.SetAntiAliasing(4);
    multisampled.SetSRGBReadWrite(false);
    ASSERT_TRUE(multisampled.Create());
    EXPECT_EQ(0u, Request(true)->texture.m_ID);
    EXPECT_EQ(RenderSurfaceBase::kFlagRegenerateMips, Request(true)->flags);
    // Request(true) above returned the multisampled surface, which is requested ahead of the
    // resolve surface. The flag is needed to skip it and reach the second color request.
    const auto* resolve = Request(true, 0x200);
    ASSERT_NE(nullptr, resolve);
    EXPECT_EQ(multisampled.GetTextureID(), resolve->texture);
    EXPECT_EQ(1, resolve->samples);
    EXPECT_EQ(0u, Request(false)->texture.m_ID) << "no sampleable depth when multisampled";
    EXPECT_FALSE(multisampled.HasSampleableDepth());
    // Switching away from it resolves it.
    ASSERT_TRUE(RenderTexture::SetActive(&multisampled));
    // Cleared after activation, so the single resolve counted below can only come from switching
    // to the back buffer.
    device.ClearLog();
    RenderTexture::SetActive(nullptr);
    EXPECT_EQ(1, device.CountCalls("ResolveColorSurface"));

    // Single-sample with a depth buffer: the depth is sampleable under the
    // secondary id, which the id map answers.
    device.surfaceRequests.clear();
    RenderTexture& plain = Make(32, 32);
    plain.SetMipMap(true);
    ASSERT_TRUE(plain.Create());
    EXPECT_EQ(plain.GetTextureID(), Request(true)->texture);
    EXPECT_EQ(uint32_t(RenderSurfaceBase::kFlagMipChain | RenderSurfaceBase::kFlagRegenerateMips), Request(true)->flags);
    EXPECT_EQ(plain.GetSecondaryTextureID(), Request(false)->texture);
    EXPECT_TRUE(plain.HasSampleableDepth());
    EXPECT_EQ(&plain, RenderTexture::FindByTextureID(plain.GetSecondaryTextureID()));
    // Color takes 4 bytes a pixel plus a third for the mip chain, depth 4 bytes a pixel without
    // mips. In integers that is 16384 / 3 = 5461 plus 4096, or 9557 bytes. The multiplications
    // come first, so the division rounds only once.
    EXPECT_EQ(32 * 32 * 4 * 4 / 3 + 32 * 32 * 4, plain.GetMemorySize());
    EXPECT_EQ(uint64_t(multisampled.GetMemorySize() + plain.GetMemorySize()),
              device.GetFrameStats().renderTextureBytes);
    plain.Release();
    // The texture still reports its secondary id after Release, but the id map no longer answers
    // it, and the frame statistics drop by exactly this texture's estimate.
    EXPECT_EQ(nullptr, RenderTexture::FindByTextureID(plain.GetSecondaryTextureID()));
    EXPECT_EQ(uint64_t(multisampled.GetMemorySize()), device.GetFrameStats().renderTextureBytes);

    // A native depth texture without a depth buffer gets 16 bits, its depth
    // surface the texture's id and no colour storage in the estimate.
    GetGraphicsCaps().hasDepthRenderTextures = true;
    device.surfaceRequests.clear();
    RenderTexture& depth = Make(64, 64, RenderTexture::kFormatDepth, 0);
    LogCapture log;
    ASSERT_TRUE(depth.Create());
    EXPECT_TRUE(log.Contains("Depth|ShadowMap RenderTexture requested without a depth buffer"));
    EXPECT_EQ(kLogModeWarning, log.LogEntries()[0].mode);
    // Create changes the description itself: depth format 0 has become 1, and the estimate is 64 *
    // 64 * 2 = 8192 bytes for depth alone. The color surface is still requested, but only as a
    // placeholder.
    EXPECT_EQ(1, depth.GetDepthFormat());
    EXPECT_EQ(uint32_t(RenderSurfaceBase::kFlagPlaceholder | RenderSurfaceBase::kFlagRegenerateMips),
              Request(true)->flags);
    EXPECT_EQ(depth.GetTextureID(), Request(false)->texture);
    EXPECT_EQ(1, Request(false)->format);
    EXPECT_EQ(64 * 64 * 2, depth.GetMemorySize());

    // A shadow map's depth samples with comparison; the script-owned flag
    // reaches both surfaces.
    GetGraphicsCaps().hasNativeShadowMap = true;
    device.surfaceRequests.clear();
    RenderTexture& shadow = Make(64, 64, RenderTexture::kFormatShadowMap, 2);
    shadow.SetScriptOwned(true);
    device.ClearLog();
    ASSERT_TRUE(shadow.Create());
    EXPECT_NE(0u, Request(false)->flags & RenderSurfaceBase::kFlagShadowMap);
    // One call for the color surface and one for the depth surface. The log was cleared just
    // before Create, so calls from the earlier textures do not count.
    EXPECT_EQ(2, device.CountCalls("SetSurfaceFlags"));
    EXPECT_EQ(0, shadow.GetSettings().m_Aniso);
    EXPECT_EQ(int(kTexFilterNearest), shadow.GetSettings().m_FilterMode) << "depth cannot be filtered here";
}

TEST_F(RenderTextureTest, SettersRefuseOnceCreatedAndFilterTheirValues)
{
    RenderTexture& texture = Make(64, 64);
    LogCapture log;
    texture.SetAntiAliasing(3);
    EXPECT_TRUE(log.Contains("Invalid antiAliasing value (must be 1, 2, 4 or 8)"));
    texture.SetColorFormat(22);
    EXPECT_TRUE(log.Contains("Invalid RenderTextureFormat!"));
    texture.SetDepthFormat(3);
    EXPECT_TRUE(log.Contains("Invalid DepthBufferFormat!"));
    texture.SetColorFormat(RenderTexture::kFormatDefault);
    EXPECT_EQ(device.GetDefaultRTFormat(), texture.GetColorFormat());
    texture.SetSRGBReadWrite(true);
    EXPECT_EQ(GetActiveColorSpace() == 1, texture.GetSRGBReadWrite()) << "gamma rendering keeps it off";
    // Mip maps have to be on, and the depth buffer from Make present, for the next setter to
    // refuse manual generation. The refusal leaves automatic generation on, as the check after it
    // shows.
    texture.SetMipMap(true);
    log.Clear();
    texture.SetGenerateMips(false);
    EXPECT_TRUE(log.Contains("Mipmapped RenderTextures with manual mip generation can't have depth buffer"));
    EXPECT_TRUE(texture.GetGenerateMips());
    // Gives the created texture a count of 4, so that setting 4 again below is the unchanged case
    // and setting 2 the refused one.
    texture.SetAntiAliasing(4);
    ASSERT_TRUE(texture.Create());

    log.Clear();
    texture.SetAntiAliasing(4);
    texture.SetDimension(2);
    texture.SetMipMap(true);
    EXPECT_EQ(0u, log.Count()) << "unchanged values are silent";
    texture.SetAntiAliasing(3);
    EXPECT_TRUE(log.Contains("Invalid antiAliasing value")) << "checked before the created test";
    const char* refusals[] = {
        "Can't resize already created RenderTexture",
        "Setting anti-aliasing of already created render texture is not supported!",
        "Can't change depth format of already created RenderTexture",
        "Can't change color format of already created RenderTexture",
        "Setting dimension of already created render texture is not supported!",
        "Setting mipmap mode of already render texture is not supported!",
        "Can't change mipmap generation of already created RenderTexture",
        "Can't change sRGB mode of already created RenderTexture",
    };
    texture.SetWidth(8);
    texture.SetAntiAliasing(2);
    texture.SetDepthFormat(0);
    texture.SetColorFormat(4);
    texture.SetDimension(4);
    texture.SetMipMap(false);
    // Generation is already on here, as checked before creation, yet the refusal is still
    // expected. This setter therefore refuses after creation even when the value is unchanged,
    // unlike those for anti-aliasing, dimension and mip map, which return silently in that case.
    texture.SetGenerateMips(true);
    texture.SetSRGBReadWrite(false);
    for (const char* refusal : refusals)
        EXPECT_TRUE(log.Contains(refusal)) << refusal;
    EXPECT_EQ(64, texture.GetWidth());
    EXPECT_EQ(4, texture.GetAntiAliasing());
}

TEST_F(RenderTextureTest, LoadingSanitisesTheDescriptionAndKeepsTheStoredOrder)
{
    RenderTexture& cube = Make(256, 128, 0, 2, 4);
    EXPECT_EQ(256, cube.GetHeight()) << "a cube is as high as wide";
    // The setter stores the height unchecked; only loading squares a cube. Putting 128 back after
    // loading is what lets Create meet a cube that is not square and refuse it with its own
    // message.
    cube.SetHeight(128);
    LogCapture log;
    EXPECT_FALSE(cube.Create());
    EXPECT_TRUE(log.Contains("cube maps must be power of two and width must match height"));

    RenderTexture& odd = Make(100, 64, RenderTexture::kFormatDepth);
    EXPECT_EQ(int(kTexWrapClamp), odd.GetSettings().m_WrapMode);
    // SetWidth takes the negative value as given, and the explicit load step raises it to 1.
    odd.SetWidth(-5);
    odd.OnAfterLoad(0);
    EXPECT_EQ(1, odd.GetWidth());

    // Depth format before colour format, three bools, then the settings.
    RenderTexture& stored = Make(64, 32, 4, 1);
    stored.SetMipMap(true);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(stored);
    // After the 4-byte length of the empty name come five 4-byte values: width, height,
    // anti-aliasing, depth format and color format. They fill bytes 4 to 23, so the three bools
    // sit at 24, 25 and 26. One byte of padding brings the offset to 28, and the 16 bytes of
    // settings end the object at 44. Reordering or adding a stored field would break these
    // offsets, and with them the reading of existing data.
    int32_t fields[5];
    ASSERT_GE(bytes.size(), 4u + sizeof(fields) + 4 + 16);
    std::memcpy(fields, bytes.data() + 4, sizeof(fields));
    EXPECT_EQ(64, fields[0]);
    EXPECT_EQ(32, fields[1]);
    EXPECT_EQ(1, fields[2]);
    EXPECT_EQ(1, fields[3]) << "depth format";
    EXPECT_EQ(4, fields[4]) << "colour format";
    EXPECT_EQ(1, bytes[24]) << "mip map";
    EXPECT_EQ(1, bytes[25]) << "generate mips";
    EXPECT_EQ(0, bytes[26]) << "sRGB";
    EXPECT_EQ(28u + 16u, bytes.size());
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        // The receiving texture starts with a different width, depth format, color format and mip
        // setting, so each check below can pass only if the reader really replaced the value.
        RenderTexture& read = Make(8, 8);
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, bytes, orvex::test::ObjectTypeTree(stored), reader))
            << orvex::test::ReaderName(reader);
        EXPECT_EQ(64, read.GetWidth());
        EXPECT_EQ(1, read.GetDepthFormat());
        EXPECT_EQ(4, read.GetColorFormat());
        EXPECT_TRUE(read.GetMipMap());
    }
}

TEST_F(RenderTextureTest, ActivationSetsTargetsViewportAndMipLevel)
{
    RenderTexture& mipmapped = Make(16, 16);
    mipmapped.SetMipMap(true);
    // No Create call is needed first, as activation creates the surfaces. A 16x16 texture has
    // levels 0 to 4, so the requested 5 is lowered to 4, whose size is 16 >> 4 = 1, hence the 1x1
    // viewport.
    ASSERT_TRUE(RenderTexture::SetActive(&mipmapped, 5));
    EXPECT_EQ(&mipmapped, RenderTexture::GetActive());
    EXPECT_EQ(4, device.targetSetups.back().mipLevel) << "the last level";
    EXPECT_TRUE((RectInt{0, 0, 1, 1}) == device.GetViewport());
    EXPECT_EQ(mipmapped.GetDepthSurface(), device.GetActiveRenderDepthSurface());

    // The back buffer: level 0 and the window rectangle.
    CameraRegistry& registry = *GetCameraRegistry();
    // The registry is shared beyond this fixture, so the window rectangle is kept here and put
    // back at the end of the test.
    const Rectf window = registry.GetWindowRect();
    registry.SetWindowRect(Rectf(0, 0, 320, 200));
    ASSERT_TRUE(RenderTexture::SetActive(nullptr, 3));
    EXPECT_EQ(nullptr, RenderTexture::GetActive());
    EXPECT_EQ(0, device.targetSetups.back().mipLevel);
    EXPECT_TRUE((RectInt{0, 0, 320, 200}) == device.GetViewport());
    EXPECT_FALSE(device.GetInvertProjectionMatrix());

    // Flag bit 0 keeps the viewport; bits 2 and 3 ask for no loads; bit 1
    // goes to the device.
    RenderTexture& plain = Make(64, 64);
    ASSERT_TRUE(plain.Create());
    // Nonzero actions are planted so the outcome can be told apart: the no-load bits replace the
    // load action 1 with 2, while the store action 1 passes into the setup and is then reset to 0
    // on the surface. It thus applies to one activation only.
    plain.GetColorSurface()->loadAction = 1;
    plain.GetColorSurface()->storeAction = 1;
    device.SetViewport(RectInt{1, 2, 3, 4});
    ASSERT_TRUE(RenderTexture::SetActive(&plain, 0, -1, 0xF));
    const RenderTargetSetup& setup = device.targetSetups.back();
    EXPECT_EQ(2, setup.colorLoadAction[0]);
    EXPECT_EQ(1, setup.colorStoreAction[0]);
    EXPECT_EQ(2, setup.depthLoadAction);
    // The flags 0xF arrive as 0xB: bit 2 is taken out on the way, while bits 0, 1 and 3 reach the
    // setup.
    EXPECT_EQ(0xBu, setup.flags);
    EXPECT_EQ(0, plain.GetColorSurface()->storeAction) << "taken by the setup";
    EXPECT_TRUE((RectInt{1, 2, 3, 4}) == device.GetViewport());

    // A device whose textures run top-down flips the projection for them.
    device.SetUsesOpenGLTextureCoords(false);
    ASSERT_TRUE(RenderTexture::SetActive(&mipmapped));
    EXPECT_TRUE(device.GetInvertProjectionMatrix());
    mipmapped.SetVerticalFlip(false);
    // Activating the texture that is already active still recomputes the projection flip, so this
    // second call picks up the changed vertical flip setting.
    ASSERT_TRUE(RenderTexture::SetActive(&mipmapped));
    EXPECT_FALSE(device.GetInvertProjectionMatrix());

    // A volume texture is refused as a target; the previous stays.
    RenderTexture& volume = Make(16, 16, 0, 2, 3);
    EXPECT_FALSE(RenderTexture::SetActive(&volume));
    EXPECT_EQ(&mipmapped, RenderTexture::GetActive());
    registry.SetWindowRect(window);
}

TEST_F(RenderTextureTest, ReleasingTheActiveTextureLeavesTheBackBufferAndReleaseAllEveryTexture)
{
    RenderTexture& a = Make(16, 16);
    RenderTexture& b = Make(32, 32);
    ASSERT_TRUE(RenderTexture::SetActive(&a));
    // Created but not active, so ReleaseAll below has to reach it by other means than the active
    // target.
    ASSERT_TRUE(b.Create());
    LogCapture log;
    a.Release();
    EXPECT_TRUE(log.Contains("Releasing render texture that is set to be RenderTexture.active!"));
    EXPECT_EQ(nullptr, RenderTexture::GetActive());
    EXPECT_FALSE(a.IsCreated());
    EXPECT_EQ(nullptr, RenderTexture::FindByTextureID(a.GetTextureID())) << "found only while created";

    ASSERT_TRUE(RenderTexture::SetActive(&a)) << "made again on the next activation";
    EXPECT_TRUE(a.IsCreated());
    log.Clear();
    RenderTexture::ReleaseAll();
    EXPECT_EQ(0u, log.Count()) << "the back buffer became the target first";
    EXPECT_FALSE(a.IsCreated());
    EXPECT_FALSE(b.IsCreated());
    EXPECT_EQ(0u, device.GetFrameStats().renderTextureBytes);
}

TEST_F(RenderTextureTest, AGrabIsClampedToTheTextureWhichItCreates)
{
    // One texture serves every row, and the first grab creates it. The last row grabs nothing, and
    // the texture merely stays created.
    RenderTexture& texture = Make(64, 64);
    const struct
    {
        // The part left of or below zero is cut from the size first, then the size is capped at
        // the texture's. For x = -10 and width 100 that gives 90, then 64; capping first would
        // give 54. The origin does not reduce the cap: 10, 20 with 100x100 keeps its origin and
        // becomes 64x64. With x = -70 and width 64 nothing remains, so the device gets no call.
        RectInt asked;
        RectInt grabbed;  // width 0: no grab
    } cases[] = {
        {{-10, 0, 100, 50}, {0, 0, 64, 50}},
        {{0, 0, 64, 64}, {0, 0, 64, 64}},
        {{-10, -5, 64, 32}, {0, 0, 54, 27}},
        {{10, 20, 100, 100}, {10, 20, 64, 64}},
        {{-70, 0, 64, 32}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        device.grabs.clear();
        texture.GrabPixels(c.asked.x, c.asked.y, c.asked.width, c.asked.height);
        EXPECT_TRUE(texture.IsCreated());
        if (c.grabbed.width == 0)
        {
            EXPECT_TRUE(device.grabs.empty()) << c.asked.x;
            continue;
        }
        ASSERT_EQ(1u, device.grabs.size()) << c.asked.x;
        EXPECT_EQ(texture.GetColorSurface(), device.grabs[0].color);
        EXPECT_TRUE(c.grabbed == device.grabs[0].rect) << c.asked.x << " " << c.asked.width;
    }
    // Multisampled: into the resolve surface.
    RenderTexture& multisampled = Make(32, 32);
    multisampled.SetAntiAliasing(2);
    device.grabs.clear();
    multisampled.GrabPixels(0, 0, 32, 32);
    ASSERT_EQ(1u, device.grabs.size());
    EXPECT_EQ(multisampled.GetResolveSurface(), device.grabs[0].color);

    // The vertical texel sign changes only without OpenGL coordinates.
    texture.CorrectVerticalTexelSize(false);
    EXPECT_FLOAT_EQ(1.0f / 64, texture.GetTexelSizeY());
    device.SetUsesOpenGLTextureCoords(false);
    texture.CorrectVerticalTexelSize(false);
    EXPECT_FLOAT_EQ(-1.0f / 64, texture.GetTexelSizeY());
    texture.CorrectVerticalTexelSize(true);
    EXPECT_FLOAT_EQ(1.0f / 64, texture.GetTexelSizeY());
}

// ---- the pool

TEST_F(RenderTextureTest, ThePoolReusesMatchingTexturesAndNamesNewOnes)
{
    // After width and height, the arguments are depth format, color format, the kTempBuffer flags,
    // the sRGB mode and the sample count. A pooled texture must match the request on these to be
    // reused.
    RenderTexture* first = pool.GetTempBuffer(256, 256, 2, 0, 0, 0, 1);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("TempBuffer 1 256x256", first->GetName());
    EXPECT_EQ(61u, first->GetHideFlags());
    EXPECT_FALSE(first->IsCreated()) << "surfaces wait for the first use";
    EXPECT_TRUE(device.surfaceRequests.empty());
    RenderTexture* second = pool.GetTempBuffer(256, 256, 2, 0, 0, 0, 1);
    ASSERT_NE(first, second);
    EXPECT_STREQ("TempBuffer 2 256x256", second->GetName());

    // Given back, borrowed again in the same frame: the same object, its
    // settings reset whatever the borrower set.
    first->SetFilterMode(kTexFilterNearest);
    first->SetMipBias(2.0f);
    first->SetWrapMode(kTexWrapRepeat);
    pool.ReleaseTempBuffer(first);
    // The first texture is free during these three requests, so getting another object shows that
    // a differing depth format, depth hint, or sRGB mode with sample count rules it out.
    EXPECT_NE(first, pool.GetTempBuffer(256, 256, 0, 0, 0, 0, 1)) << "another depth format";
    EXPECT_NE(first, pool.GetTempBuffer(256, 256, 2, 0, TempBufferManager::kTempBufferDepthHint, 0, 1));
    EXPECT_NE(first, pool.GetTempBuffer(256, 256, 2, 0, 0, TempBufferManager::kReadWriteSRGB, 2));
    // Surfaces must exist for the discards counted below to happen, and the log is cleared so that
    // only the next borrow is counted.
    ASSERT_TRUE(first->Create());
    device.ClearLog();
    // The script-owned flag differs from the first borrow, yet the same object comes back. That
    // flag is applied to the texture on each borrow and, unlike the depth hint, plays no part in
    // matching.
    EXPECT_EQ(first, pool.GetTempBuffer(256, 256, 2, 0, TempBufferManager::kTempBufferScriptOwned, 0, 1));
    EXPECT_STREQ("TempBuffer 1 256x256", first->GetName());
    EXPECT_EQ(int(kTexFilterBilinear), first->GetSettings().m_FilterMode);
    EXPECT_EQ(0.0f, first->GetSettings().m_MipBias);
    EXPECT_EQ(int(kTexWrapClamp), first->GetSettings().m_WrapMode);
    EXPECT_EQ(0, first->GetSettings().m_Aniso);
    EXPECT_TRUE(first->IsScriptOwned());
    EXPECT_EQ(2, device.CountCalls("DiscardContents")) << "a scripts' borrow discards colour and depth";

    // Refused without a message.
    LogCapture log;
    // In order: a sample count that is not allowed, a cube with unequal sides, a cube whose side
    // is not a power of two, and a cube sized from the camera. Callers must check for null, since
    // nothing is logged.
    EXPECT_EQ(nullptr, pool.GetTempBuffer(64, 64, 0, 0, 0, 0, 3));
    EXPECT_EQ(nullptr, pool.GetTempBuffer(256, 128, 0, 0, TempBufferManager::kTempBufferCube, 0, 1));
    EXPECT_EQ(nullptr, pool.GetTempBuffer(96, 96, 0, 0, TempBufferManager::kTempBufferCube, 0, 1));
    EXPECT_EQ(nullptr, pool.GetTempBuffer(-1, -1, 0, 0, TempBufferManager::kTempBufferCube, 0, 1));
    EXPECT_EQ(0u, log.Count());
    RenderTexture* cube = pool.GetTempBuffer(64, 64, 0, 0, TempBufferManager::kTempBufferCube, 0, 1);
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ(kTexDimCUBE, cube->GetDimension());
}

TEST_F(RenderTextureTest, CameraSizedRequestsDivideTheRenderingCamerasPixels)
{
    ScopedObject<Camera> held;
    Camera& camera = *held;
    CameraRegistry& registry = *GetCameraRegistry();
    const Rectf window = registry.GetWindowRect();
    registry.SetWindowRect(Rectf(0, 0, 1024, 768));
    EXPECT_EQ(nullptr, pool.GetTempBuffer(-2, -2, 0, 0, 0, 0, 1)) << "no rendering camera";
    registry.SetCurrentCamera(&camera);
    // A negative size is a divisor: -2 turns the camera's 1024x768 into 512x384. In the request
    // for 0 by 12 below, the 0 alone switches both sides to the camera's size; the 12 is ignored
    // and the height becomes 768.
    RenderTexture* half = pool.GetTempBuffer(-2, -2, 0, 0, 0, 0, 1);
    ASSERT_NE(nullptr, half);
    EXPECT_EQ(512, half->GetWidth());
    EXPECT_EQ(384, half->GetHeight());
    RenderTexture* mixed = pool.GetTempBuffer(0, 12, 0, 0, 0, 0, 1);
    ASSERT_NE(nullptr, mixed);
    EXPECT_EQ(1024, mixed->GetWidth()) << "any side below 1 takes the camera's";
    EXPECT_EQ(768, mixed->GetHeight());
    // The registry must let go of the camera before the scoped object destroys it at the end of
    // the test.
    registry.SetCurrentCamera(nullptr);
    registry.SetWindowRect(window);
}

TEST_F(RenderTextureTest, FreeTexturesAgeOutAndStrangersAreRefused)
{
    RenderTexture* kept = pool.GetTempBuffer(32, 32, 0, 0, 0, 0, 1);
    RenderTexture* aged = pool.GetTempBuffer(32, 32, 0, 0, 0, 0, 1);
    // Ids are kept because the pointers dangle once the pool destroys its textures, while looking
    // up an id still answers with null.
    const InstanceID keptID = kept->GetInstanceID();
    const InstanceID agedID = aged->GetInstanceID();
    pool.ReleaseTempBuffer(aged);
    // A free texture goes once its count of collections exceeds the given age: after 15 passes it
    // is not yet over 15, after the 16th it is. With age 0 the first pass is enough.
    for (int i = 0; i < 15; ++i)
        pool.GarbageCollect(15);
    EXPECT_NE(nullptr, FindLoadedObject(agedID)) << "15 collections keep it";
    pool.GarbageCollect(15);
    EXPECT_EQ(nullptr, FindLoadedObject(agedID)) << "the 16th destroys it";
    EXPECT_NE(nullptr, FindLoadedObject(keptID)) << "borrowed ones stay";

    RenderTexture* other = pool.GetTempBuffer(16, 16, 0, 0, 0, 0, 1);
    const InstanceID otherID = other->GetInstanceID();
    pool.ReleaseTempBuffer(other);
    pool.GarbageCollect(0);
    EXPECT_EQ(nullptr, FindLoadedObject(otherID)) << "age 0 destroys every free texture";
    EXPECT_NE(nullptr, FindLoadedObject(keptID));
    EXPECT_EQ(1, pool.GetTextureCount());

    LogCapture log;
    pool.ReleaseTempBuffer(nullptr);
    EXPECT_EQ(0u, log.Count());
    RenderTexture& direct = Make(16, 16);
    pool.ReleaseTempBuffer(&direct);
    ASSERT_EQ(1u, log.LogEntriesContaining("Attempting to release RenderTexture that were not gotten as a temp buffer").size());
    EXPECT_EQ(direct.GetInstanceID(), log.LogEntries()[0].instanceID);
    pool.ReleaseTempBuffer(kept);
    // The texture is free by now, so a second release is treated like one of a stranger: it is
    // logged, and the free count stays 1 instead of the texture being listed twice. The two
    // messages counted below are this one and the one for the direct texture.
    pool.ReleaseTempBuffer(kept);
    EXPECT_EQ(2u, log.CountContaining("Attempting to release RenderTexture"));
    EXPECT_EQ(1, pool.GetFreeCount());

    // Destroyed elsewhere while free: matches nothing, ages out quietly.
    DestroySingleObject(kept);
    RenderTexture* fresh = pool.GetTempBuffer(32, 32, 0, 0, 0, 0, 1);
    EXPECT_NE(nullptr, fresh);
    EXPECT_NE(keptID, fresh->GetInstanceID());
    pool.GarbageCollect(0);
    EXPECT_EQ(0, pool.GetFreeCount());
}

TEST_F(RenderTextureTest, ACameraWithATargetTextureViewsTheWholeTexture)
{
    CameraRegistry& registry = *GetCameraRegistry();
    const Rectf window = registry.GetWindowRect();
    registry.SetWindowRect(Rectf(0, 0, 640, 480));
    ScopedObject<Camera> held;
    Camera& camera = *held;
    EXPECT_TRUE((RectInt{0, 0, 640, 480}) == camera.GetScreenViewportRect());
    RenderTexture* target = pool.GetTempBuffer(128, 64, 0, 0, 0, 0, 1);
    camera.SetTargetTexture(target);
    EXPECT_TRUE((RectInt{0, 0, 128, 64}) == camera.GetScreenViewportRect());
    // Cleanup destroys borrowed textures too, so the target pointer must not be used afterwards.
    // The camera notices that its target is gone and falls back to the window rectangle.
    pool.Cleanup();
    EXPECT_TRUE((RectInt{0, 0, 640, 480}) == camera.GetScreenViewportRect()) << "the target went";
    registry.SetWindowRect(window);
}
}
