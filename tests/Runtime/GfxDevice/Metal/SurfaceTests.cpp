/*
 * Checks which textures a render surface gets, and how pixels leave it by read-back, screenshot
 * and grab. The tests lean on one picture: FillRows stores the row number in the texels, so a
 * value read back tells which Metal row it came from. Metal counts rows from the top while the
 * device calls take rectangles from the bottom, and most expected numbers come from that flip. The
 * tests also watch the encoder state and the count of completed command buffers, because a CPU
 * read has to end the pass and run the queued work first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Image/HalfFloat.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"

using namespace orvex;
using orvex::test::MetalDeviceTest;

namespace
{
// Every byte of Metal row r (top first) holds r.
void FillRows(metal::Texture& texture)
{
    // Assumes four bytes per texel and level 0. The row number is stored in one byte, so it tells
    // rows apart up to a height of 256.
    const int width = texture.GetWidth();
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (int r = 0; r < texture.GetHeight(); ++r)
    {
        std::fill(row.begin(), row.end(), static_cast<uint8_t>(r));
        texture.ReplaceRegion(metal::MakeRegion(0, r, 0, width, 1, 1), 0, row.data(), row.size());
    }
}
}

TEST_F(MetalDeviceTest, SurfacesGetTheirTexturesFromTheFormatSamplesAndFlags)
{
    // A pixelFormat of 0 means that no texture is made, which the levels and textureSamples of 0
    // go along with. The second texture is the resolve target of a multisampled colour surface or
    // the stencil of a depth surface.
    struct Case
    {
        const char* name;
        bool color;
        int format, samples;
        uint32_t flags;
        uint32_t pixelFormat;
        int recordSamples, textureSamples, levels;
        uint32_t secondFormat;
    };
    // The sample count is adjusted, not refused: 8 becomes 4 and 0 becomes 1. The 8x8 mip chain
    // has four levels: 8, 4, 2 and 1.
    const Case cases[] = {
        {"8 samples make 4 and a resolve texture", true, 0, 8, 0, 80, 4, 4, 1, 80},
        {"0 samples make 1", true, 0, 0, 0, 80, 1, 1, 1, 0},
        {"sRGB", true, 7, 1, RenderSurfaceBase::kFlagSRGB, 71, 1, 1, 1, 0},
        {"a mip chain", true, 2, 1, RenderSurfaceBase::kFlagMipChain, 115, 1, 1, 4, 0},
        {"no Metal format", true, 1, 1, 0, 0, 1, 0, 0, 0},
        {"depth format 2 has stencil", false, 2, 1, 0, 252, 1, 1, 1, 253},
        {"depth format 1 has none", false, 1, 1, 0, 252, 1, 1, 1, 0},
        {"depth format 0 has no depth", false, 0, 1, 0, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TextureID id = NewID();
        RenderSurfaceBase* surface =
            c.color ? Device().CreateRenderColorSurface(id, 8, 8, c.samples, 1, kTexDim2D, c.format, c.flags)
                    : Device().CreateRenderDepthSurface(id, 8, 8, c.samples, kTexDim2D, c.format, c.flags);
        ASSERT_NE(nullptr, surface);
        const RenderSurfaceMetal& metal = *static_cast<RenderSurfaceMetal*>(surface);
        EXPECT_EQ(c.recordSamples, surface->samples);
        // Despite its name the function is used for depth surfaces too and reports the format of
        // their first texture.
        EXPECT_EQ(c.pixelFormat, GetColorAttachmentPixelFormat(surface));
        if (c.pixelFormat != 0)
        {
            ASSERT_NE(nullptr, metal.texture);
            EXPECT_EQ(c.textureSamples, metal.texture->GetSampleCount());
            EXPECT_EQ(c.levels, metal.texture->GetMipmapLevelCount());
            EXPECT_EQ(c.textureSamples > 1 ? metal::kTextureType2DMultisample : metal::kTextureType2D,
                      metal.texture->GetTextureType());
        }
        else
            EXPECT_EQ(nullptr, metal.texture);
        EXPECT_EQ(c.secondFormat, metal.secondTexture != nullptr ? metal.secondTexture->GetPixelFormat() : 0u);
        if (metal.secondTexture != nullptr && c.color)
        {
            EXPECT_EQ(1, metal.secondTexture->GetSampleCount());
        }
        // A colour surface may have a second texture as well, but that one is for resolving and
        // must not be reported as stencil.
        EXPECT_EQ(c.color ? 0u : c.secondFormat, GetStencilAttachmentPixelFormat(surface));
        // Only a colour texture that exists is known under the id.
        EXPECT_EQ(c.pixelFormat != 0 ? metal.texture.get() : nullptr, Device().GetNativeTexturePointer(id));
        Device().DestroyRenderSurface(surface);
    }
    // Four samples are requested, but a placeholder has no texture to hold them and records 1.
    RenderSurfaceBase* placeholder = Device().CreateRenderColorSurface(NewID(), 8, 8, 4, 1, kTexDim2D, 0,
                                                                       RenderSurfaceBase::kFlagPlaceholder);
    EXPECT_TRUE(IsPlaceholderSurface(placeholder));
    EXPECT_EQ(1, placeholder->samples);
    EXPECT_EQ(0u, GetColorAttachmentPixelFormat(placeholder));
    Device().DestroyRenderSurface(placeholder);
}

TEST_F(MetalDeviceTest, ReadBackRowsComeBottomFirstFromTheBottomOfTheSurface)
{
    RenderSurfaceBase* target = Color(4, 100);
    FillRows(*TextureOf(target));
    Bind(target, nullptr);
    // Opens a pass so that the read-back has unfinished work to end and submit; the completed
    // count below depends on it.
    Device().EnsureRenderPass();
    const int completed = Gpu().GetCompletedCount();
    std::vector<uint8_t> pixels(4 * 10 * 4, 0xEE);
    ImageRef image(4, 10, 16, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(Device().ReadbackImage(image, 0, 0, 4, 10, 0, 0));
    EXPECT_EQ(completed + 1, Gpu().GetCompletedCount()) << "the frame so far ran first";
    // Image row 0 is the bottom of the 100-row surface, Metal row 99, and image row 9 is Metal row
    // 90.
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(99 - row, pixels[row * 16]) << "image row " << row;
    EXPECT_EQ(MetalContext::kTargetsSet, Context().encoderState);
    ASSERT_NE(nullptr, GetCurrentMetalCommandBuffer()) << "a new buffer follows";

    // Into a part of a larger image; rectangles that do not fit are refused.
    std::vector<uint8_t> larger(8 * 8 * 4, 0);
    ImageRef big(8, 8, 32, kTexFormatRGBA32, larger.data());
    // The rectangle starts 98 rows above the bottom, so its first row is Metal row 99 - 98 = 1. It
    // lands at column 3 of image row 5, and column 2 beside it must stay 0.
    ASSERT_TRUE(Device().ReadbackImage(big, 0, 98, 2, 2, 3, 5));
    EXPECT_EQ(1, larger[5 * 32 + 3 * 4]);
    EXPECT_EQ(0, larger[5 * 32 + 2 * 4]);
    // Refused as a whole rather than cut: 95 + 10 passes the height of 100, and in the next call 6
    // + 4 passes the image width of 8.
    EXPECT_FALSE(Device().ReadbackImage(big, 0, 95, 4, 10, 0, 0)) << "past the top of the surface";
    EXPECT_FALSE(Device().ReadbackImage(big, 0, 0, 4, 4, 6, 0)) << "past the image";
    EXPECT_FALSE(Device().ReadbackImage(big, -1, 0, 2, 2, 0, 0));

    // The screenshot reads the back buffer as RGBA rows from the bottom.
    SetBackBufferSurfacesMetal(target, nullptr);
    std::vector<uint8_t> shot(4 * 3 * 4, 0);
    ASSERT_TRUE(Device().CaptureScreenshot(0, 0, 4, 3, shot.data()));
    EXPECT_EQ(99, shot[0]);
    EXPECT_EQ(97, shot[2 * 16]);
    EXPECT_EQ(99, shot[3]) << "alpha comes along";
    Device().EnsureRenderPass();
    const metal::RenderCommandEncoder* open = Encoder().get();
    // Five columns do not fit the 4-wide back buffer. The size has to be checked before the
    // encoder is ended, or the refusal would cost the running pass.
    EXPECT_FALSE(Device().CaptureScreenshot(0, 0, 5, 3, shot.data()));
    EXPECT_EQ(open, Encoder().get()) << "a refused capture leaves the pass running";
    EXPECT_EQ(MetalContext::kEncoding, Context().encoderState);
    // The back buffer has to let go of the surface before it is destroyed below.
    SetBackBufferSurfacesMetal(nullptr, nullptr);
    Device().DestroyRenderSurface(target);
}

TEST_F(MetalDeviceTest, AGrabCopiesOnTheGpuForOneFormatAndConvertsOnTheCpuForAnother)
{
    RenderSurfaceBase* source = Color(8, 8);
    FillRows(*TextureOf(source));
    RenderSurfaceBase* same = Color(4, 4);
    RenderSurfaceBase* half = Color(4, 4, 2);
    Bind(source, nullptr);
    Device().GrabIntoRenderTexture(same, nullptr, 0, 0, 4, 4);
    EXPECT_EQ(nullptr, GetCurrentMetalCommandBuffer()) << "no pass open: nothing grabbed";

    Device().EnsureRenderPass();
    const int completed = Gpu().GetCompletedCount();
    // Starting at column 6 leaves 2 of 8 columns, and the 4x4 target limits the height to 4. The
    // rectangle then covers rows 2 to 5 from the bottom, which in an 8-row texture are also Metal
    // rows 2 to 5, hence the origin (6 2 0).
    Device().GrabIntoRenderTexture(same, nullptr, 6, 2, 8, 8);
    EXPECT_EQ(completed, Gpu().GetCompletedCount()) << "no read-back";
    EXPECT_EQ(nullptr, Encoder());
    EXPECT_EQ(MetalContext::kTargetsSet, Context().encoderState);
    const auto& encoders = GetCurrentMetalCommandBuffer()->GetEncoders();
    ASSERT_FALSE(encoders.empty());
    EXPECT_EQ(1, encoders.back()->CountCalls("copyFromTexture - 0 0 (6 2 0) (2 4 1)")) << "cut to both textures";
    // The copy is merely encoded until the command buffer runs, so the target can be read only
    // after this. Its row 3 is source row 2 + 3 = 5.
    Flush();
    uint8_t texel[4] = {};
    ASSERT_TRUE(TextureOf(same)->GetBytes(texel, 4, metal::MakeRegion(0, 3, 0, 1, 1, 1), 0));
    EXPECT_EQ(5, texel[0]);

    StartFrameMetal(nullptr, nullptr);
    Bind(source, nullptr);
    Device().EnsureRenderPass();
    Device().GrabIntoRenderTexture(half, nullptr, 0, 0, 4, 4);
    // One of the two completed buffers is the Flush above, the other is the read-back made by this
    // grab.
    EXPECT_EQ(Gpu().GetCompletedCount(), completed + 2) << "read back through the CPU";
    uint16_t halves[4] = {};
    ASSERT_TRUE(TextureOf(half)->GetBytes(halves, 8, metal::MakeRegion(0, 0, 0, 1, 1, 1), 0));
    float value;
    // The conversion returns the bits of a float, which memcpy turns into a value without aliasing
    // trouble. The tolerance of 1e-4 leaves room for the rounding of a half.
    const uint32_t bits = HalfToFloatBits(halves[0]);
    std::memcpy(&value, &bits, 4);
    EXPECT_NEAR(4.0f / 255.0f, value, 1e-4f) << "Metal row 4 (the rectangle from the bottom), as half floats";
    Device().DestroyRenderSurface(source);
    Device().DestroyRenderSurface(same);
    Device().DestroyRenderSurface(half);
}
