/*
 * Pushes a synthetic 640 x 480 picture through the camera capture path, binds or draws the
 * resulting textures, and compares the pixels read back with values computed on the CPU. The
 * fixture owns the frames a callback collects and selects the rendering interface. A test opens a
 * camera, creates its texture, delivers a frame and only then binds or draws. Hand-built images
 * cover the cases capture does not give: swapped chroma, short buffers and padded rows. Failing
 * calls are checked by their return value and by the last error, read directly afterwards.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Graphics/EAGL.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Tracking/Platform/Textures/RenderingTextureTesting.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/KitCameraFixture.h"

namespace
{
using orvex::test::BoundTexture;
// Neither side is a power of two, so by default the picture fills part of a 1024 x 512 texture and
// coordinates end at 0.625 and 0.9375.
constexpr int kWidth = 640, kHeight = 480;
// Chroma is constant over the picture, and the two values lie far apart so that reading the pairs
// in the wrong order gives clearly different colours.
constexpr uint8_t kU = 90, kV = 200;

uint8_t Luma(int x, int y)
{
    // The remainder is 0 to 219, so luma stays within 16 to 235. One step right adds 3 and one
    // step down adds 5 (before wrapping), so a shifted or flipped image no longer matches: (100,
    // 479) gives 2695 % 220 = 55, hence 71, while (100, 0) gives 96.
    return static_cast<uint8_t>(16 + (x * 3 + y * 5) % 220);
}

// Camera callback. It stores the frame pointer itself, not a copy, in the vector registered as
// data; the fixture owes one release for each entry.
void Keep(ARCameraFrame_* frame, void* data)
{
    static_cast<std::vector<ARCameraFrame_*>*>(data)->push_back(frame);
}

// Bi-planar 4:2:0 bytes of the test picture: luma, then (first, second) pairs.
std::vector<uint8_t> Picture(uint8_t first, uint8_t second)
{
    // 307200 luma bytes followed by 153600 chroma bytes, 460800 in all. The cast keeps the product
    // in size_t.
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            bytes[static_cast<size_t>(y) * kWidth + x] = Luma(x, y);
    // Chroma starts right after the last luma row. Each pair serves a 2 x 2 block of pixels, so a
    // half-height plane still has rows of kWidth bytes.
    for (size_t i = static_cast<size_t>(kWidth) * kHeight; i + 1 < bytes.size(); i += 2)
        bytes[i] = first, bytes[i + 1] = second;
    return bytes;
}

// The conversion the programs do, in 0..255 before the target's rounding.
void ExpectedRGB(uint8_t y, float out[3])
{
    // With the fixed chroma, luma 71 gives red 0.324 + 0.381 = 0.705, about 180 of 255. Luma 37
    // gives a green below zero, which the clamp turns into 0.
    const float Y = y / 255.0f, U = kU / 255.0f, V = kV / 255.0f;
    const float rgb[3] = {1.1640625f * Y + 1.5957031250f * V - 0.87060546875f,
                          1.1640625f * Y - 0.390625f * U - 0.8134765625f * V + 0.52929687500f,
                          1.1640625f * Y + 2.017578125f * U - 1.08154296875f};
    for (int c = 0; c < 3; ++c)
        out[c] = 255.0f * std::fmin(1.0f, std::fmax(0.0f, rgb[c]));
}

// Every pixel of the target's image region against the conversion: within 2
// per channel beyond one step of the RGB565 target (which truncates).
void ExpectConverted(uint32_t target)
{
    // The whole target is read, not just the image, so the rows below are 1024 pixels apart
    // although only 640 of them are compared.
    const std::vector<uint8_t> pixels = orvex::test::ReadTextureRGBA(target, 1024, 512);
    // The assertion leaves this helper before a short or empty read is indexed; the calling test
    // carries on, already marked as failed.
    ASSERT_EQ(pixels.size(), 1024u * 512u * 4u);
    // Red and blue have 5 bits, so one step is about 8.2 and the limit about 10.2; green has 6
    // bits, for a limit of about 6.
    const float tolerance[3] = {2 + 255.0f / 31, 2 + 255.0f / 63, 2 + 255.0f / 31};
    int bad = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            float expected[3];
            ExpectedRGB(Luma(x, y), expected);
            const uint8_t* got = &pixels[(static_cast<size_t>(y) * 1024 + x) * 4];
            // The counter sits behind the tolerance check, so it counts each bad channel but
            // prints just the first five. A wholly wrong image then gives five messages and a
            // total instead of hundreds of thousands.
            for (int c = 0; c < 3; ++c)
                if (std::fabs(got[c] - expected[c]) > tolerance[c] && bad++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << int(got[c])
                                  << " for " << expected[c];
        }
    EXPECT_EQ(bad, 0);
}

}

// Shared ground for the tests that need a camera and a GL context. A test may change the context
// or the interface, as TearDown puts both back.
class CameraTextures : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        // Dithering is on by default in OpenGL ES and would shift values written to an RGB565
        // target by position, which the per-pixel comparison would see as errors.
        glDisable(GL_DITHER);
        UseInterface(kPLRenderingGLES2);
    }
    void TearDown() override
    {
        // Textures go before the context is switched below, while the context a test made them in
        // is still current. The call must return 0 even if the test has already set the interface
        // to none.
        EXPECT_EQ(arRenderingTextureDestroyAll(), 0);
        for (ARCameraFrame_* frame : kept)
            PLCameraReleaseFrame(frame);
        UseInterface(kPLRenderingNone);
        // The OpenGL ES 1 test leaves a different context current, so the usual one is restored
        // before the base class cleans up.
        orvex::test::MakeTestGLContextCurrent();
        CameraFixture::TearDown();
    }
    static void UseInterface(int32_t api)
    {
        const PLPlatformContext context = {nullptr, api};
        PLSetPlatformContext(&context);
    }
    // The back camera, capturing, with frames kept until the test ends.
    uintptr_t Capturing()
    {
        // The checks here are EXPECT because a gtest ASSERT can only be used in a function
        // returning void.
        const uintptr_t handle = OpenBack();
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(PLCameraAddCallback(handle, &Keep, &kept), 0);
        // The status is set by hand, so no capture has to be started; frames arrive when Deliver
        // hands them in.
        CameraOf(handle).status.store(kARCameraStatusCapturing);
        return handle;
    }
    // One delivered frame of the test picture (NV12), kept.
    ARCameraFrame_* Deliver(uintptr_t handle, int64_t time)
    {
        // Feeds one sample straight into the camera's capture handler, as if the capture output
        // had produced it. It works for any handle set up with the Keep callback, front or back.
        auto sample = std::make_shared<orvex::media::SampleBuffer>();
        sample->imageBuffer = orvex::media::MakeBiPlanarPixelBuffer(kWidth, kHeight);
        orvex::media::PixelBuffer& buffer = *sample->imageBuffer;
        const std::vector<uint8_t> bytes = Picture(kU, kV);
        // Copied row by row because a plane's bytes per row can exceed the picture's width; a
        // single copy would slant the image whenever rows are padded.
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(buffer.GetBaseAddressOfPlane(0) + y * buffer.GetBytesPerRowOfPlane(0), &bytes[y * kWidth],
                        kWidth);
        // Half as many rows as luma, but as wide in bytes: 320 pairs of 2 bytes make 640.
        for (int y = 0; y < kHeight / 2; ++y)
            std::memcpy(buffer.GetBaseAddressOfPlane(1) + y * buffer.GetBytesPerRowOfPlane(1),
                        &bytes[kWidth * kHeight + y * kWidth], kWidth);
        sample->presentationTime = orvex::media::MediaTime::Make(time, 30);
        // The size is compared around the handler call, so the callback has to run within it. If
        // no frame was kept the result is null, not an older frame.
        const size_t before = kept.size();
        VRIX::CameraInfo& camera = CameraOf(handle);
        camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, sample);
        return kept.size() > before ? kept.back() : nullptr;
    }
    // The capturing back camera, a camera texture of the default kind and a
    // delivered frame.
    void TextureAndFrame(uintptr_t& handle, ARRenderingTexture*& texture, ARCameraFrame_*& frame)
    {
        // The texture comes before the frame because creating it registers a camera output, and
        // the delivered frame has to carry the image which that output asks for. A failed ASSERT
        // leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        handle = Capturing();
        texture = arRenderingTextureCreateForCamera(handle, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(texture, nullptr);
        frame = Deliver(handle, 1);
        ASSERT_NE(frame, nullptr);
    }
    static const ARImageBuffer_* ImageOf(const ARCameraFrame_& frame, uint32_t format)
    {
        // First match wins, and null means the frame has no image of that format. Entries are
        // dereferenced unchecked, so a frame with a null image pointer must not be passed in.
        for (uint32_t i = 0; i < frame.imageCount; ++i)
            if (frame.images[i]->format == format)
                return frame.images[i];
        return nullptr;
    }

    // Frames of all cameras in a test, released once each in TearDown. Tests may use these
    // pointers until they end and must not release them.
    std::vector<ARCameraFrame_*> kept;
};

// Plain table lookups, so there is no fixture, camera or GL context here.
TEST(CameraTextureTables, PowersOfTwoFormatsAndCoordinates)
{
    // Zero counts as 1, exact powers stay as they are, and 65536 is the largest result: one more
    // gives 0, which callers have to treat as failure.
    const uint32_t powers[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {640, 1024}, {65536, 65536}, {65537, 0}};
    for (const auto& p : powers)
        EXPECT_EQ(arRenderingTexturePowerOfTwo(p[0]), p[1]) << p[0];

    uint32_t format = 0, type = 0;
    arRenderingTextureGLFormat(VRIX::kPixelFormatRGB565, &format, &type);
    EXPECT_EQ(format, static_cast<uint32_t>(GL_RGB));
    EXPECT_EQ(type, static_cast<uint32_t>(GL_UNSIGNED_SHORT_5_6_5));
    // Both variables still hold the RGB565 results, so this also shows that the call overwrites
    // them.
    arRenderingTextureGLFormat(VRIX::kPixelFormatNV12, &format, &type);
    EXPECT_EQ(format, 0x0500u);
    EXPECT_EQ(type, 0x0500u);

    // The extents differ, so exchanged axes show, and both are exact in binary, which allows
    // comparing floats with EXPECT_EQ.
    const float U = 0.5f, V = 0.25f;
    struct Case
    {
        int32_t code;
        uint32_t mirror;
        // Four (u, v) pairs, for corners 0 to 3 in order.
        float corners[8];
    };
    // A mirror replaces u by U - u or v by V - v. Orientation 0 starts at (0, V), and the
    // horizontal mirror makes that (U, V). Both mirrors together equal a half turn, so orientation
    // 0 with both has the corners of 180, and 270 with both those of 90.
    const Case cases[] = {
        {kARTextureOrientation90, kARTextureMirrorNone, {U, V, U, 0, 0, 0, 0, V}},
        {kARTextureOrientation270, kARTextureMirrorNone, {0, 0, 0, V, U, V, U, 0}},
        {kARTextureOrientation0, kARTextureMirrorNone, {0, V, U, V, U, 0, 0, 0}},
        {kARTextureOrientation180, kARTextureMirrorNone, {U, 0, 0, 0, 0, V, U, V}},
        // Quarter turns: the horizontal mirror exchanges v of corners 0, 1 and 3, 2.
        {kARTextureOrientation90, kARTextureMirrorHorizontal, {U, 0, U, V, 0, V, 0, 0}},
        {kARTextureOrientation90, kARTextureMirrorVertical, {0, V, 0, 0, U, 0, U, V}},
        {kARTextureOrientation0, kARTextureMirrorHorizontal, {U, V, 0, V, 0, 0, U, 0}},
        {kARTextureOrientation0, kARTextureMirrorVertical, {0, 0, U, 0, U, V, 0, V}},
        // 0x10005023 holds both mirrors.
        {kARTextureOrientation0, 0x10005023, {U, 0, 0, 0, 0, V, U, V}},
        {kARTextureOrientation270, 0x10005023, {U, V, U, 0, 0, 0, 0, V}},
    };
    for (const Case& c : cases)
    {
        float out[8];
        // Asserted, as the array has no defined contents if the lookup fails.
        ASSERT_TRUE(arRenderingTextureCoordinates(c.code, c.mirror, U, V, out));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], c.corners[i]) << std::hex << c.code << " " << c.mirror << " at " << i;
    }
    float out[8];
    // The current orientation has no corners of its own; a caller needs a concrete one before
    // using the table.
    EXPECT_FALSE(arRenderingTextureCoordinates(kARTextureOrientationCurrent, kARTextureMirrorNone, U, V, out));
}

TEST_F(CameraTextures, CreationSizesAndRefusals)
{
    const uintptr_t handle = OpenBack();
    ASSERT_NE(handle, 0u);
    ARRenderingTexture* texture = arRenderingTextureCreateForCamera(handle, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(texture, nullptr);
    ARRenderingTextureInfo info = {};
    ASSERT_EQ(arRenderingTextureGetInfo(texture, &info), 0);
    // 640 is raised to 1024 and 480 to 512, while the image size keeps the camera's numbers.
    // Coordinates are later derived from the ratio of the two.
    EXPECT_EQ(info.textureWidth, 1024u);
    EXPECT_EQ(info.textureHeight, 512u);
    EXPECT_EQ(info.imageWidth, 640u);
    EXPECT_EQ(info.imageHeight, 480u);
    EXPECT_EQ(info.format, static_cast<uint32_t>(VRIX::kPixelFormatRGB565));
    EXPECT_EQ(info.exactSize, 0);
    EXPECT_TRUE(arRenderingTextureIsValid(texture));

    // Exact size and a half scale.
    const int32_t exact = 1;
    // 640 x 480 halves to 320 x 240, and the exact flag keeps these from being raised to powers of
    // two.
    const float half[2] = {0.5f, 0.5f};
    ARRenderingTexture* small = arRenderingTextureCreateForCamera(handle, nullptr, half, nullptr, nullptr, &exact);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(arRenderingTextureGetInfo(small, &info), 0);
    EXPECT_EQ(info.textureWidth, 320u);
    EXPECT_EQ(info.textureHeight, 240u);

    // A handle without a capture mode, a null texture, the wrong interface.
    EXPECT_EQ(arRenderingTextureCreateForCamera(0, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(arRenderingTextureGetInfo(nullptr, &info), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);
    // The texture is still alive, yet with no interface selected even a query fails, and with a
    // different error than a null texture gives. TearDown then destroys it in this same state.
    UseInterface(kPLRenderingNone);
    EXPECT_EQ(arRenderingTextureGetInfo(texture, &info), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(arRenderingTextureCreateForCamera(handle, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
}

TEST_F(CameraTextures, AnNV12FrameBindsAsItsRGBImage)
{
    uintptr_t handle = 0;
    ARRenderingTexture* texture = nullptr;
    ARCameraFrame_* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(TextureAndFrame(handle, texture, frame));
    ASSERT_NE(ImageOf(*frame, VRIX::kPixelFormatNV12), nullptr);

    // Converting draws into the texture's own framebuffer, so the caller's binding has to be put
    // back whether the bind succeeds or fails.
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    ASSERT_EQ(arRenderingTextureBind(texture, frame, 2), 0);
    // -1 is no framebuffer name, so a query that wrote nothing could not pass for a restored
    // binding.
    GLint after = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(after, framebuffer);
    const uint32_t target = BoundTexture(2);
    ASSERT_NE(target, 0u);
    float coordinates[8];
    ASSERT_EQ(arRenderingTextureGetCoordinates(texture, coordinates), 0);
    // 640 / 1024 = 0.625 and 480 / 512 = 0.9375. Binding gives the corners of orientation 0 with v
    // mirrored, starting at (0, 0), since image row 0 is row 0 of the target.
    const float flipped[8] = {0, 0, 0.625f, 0, 0.625f, 0.9375f, 0, 0.9375f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(coordinates[i], flipped[i]) << i;
    ExpectConverted(target);

    // A frame without the texture's image fails, restores the framebuffer
    // and leaves the unit unbound.
    ARImageBuffer_* none[1] = {nullptr};
    // One image is announced but its pointer is null, so the search for a matching format has to
    // step over null entries.
    ARCameraFrame_ empty = {handle, 5, 0, 1, none};
    EXPECT_EQ(arRenderingTextureBind(texture, &empty, 2), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(BoundTexture(2), 0u);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(after, framebuffer);
    // No frame at all is an argument error, unlike a frame that lacks the image.
    EXPECT_EQ(arRenderingTextureBind(texture, nullptr, 2), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
}

TEST_F(CameraTextures, NV21PairsAreReadTheOtherWay)
{
    const uintptr_t handle = OpenBack();
    const uint32_t nv21 = VRIX::kPixelFormatNV21;
    // Without a camera output nothing has to be captured: the frame below is built by hand and
    // borrows the local byte vector, which must outlive both binds.
    ARRenderingTexture* texture = arRenderingTextureCreateWithoutOutputForTests(handle, nullptr, &nv21, nullptr);
    ASSERT_NE(texture, nullptr);
    // V comes first in each pair here, yet the expected colours are the same as for NV12, so one
    // comparison serves both formats.
    std::vector<uint8_t> bytes = Picture(kV, kU);
    ARImageBuffer_ image = {kWidth, kHeight, VRIX::kPixelFormatNV21, kARImageViewLeft, bytes.data(), bytes.size(), kWidth};
    ARImageBuffer_* images[1] = {&image};
    ARCameraFrame_ frame = {handle, 0, 0, 1, images};
    ASSERT_EQ(arRenderingTextureBind(texture, &frame, 0), 0);
    ExpectConverted(BoundTexture(0));
    // A short buffer is refused, not read past.
    image.bufferSize = bytes.size() - 1;
    EXPECT_EQ(arRenderingTextureBind(texture, &frame, 0), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
}

TEST_F(CameraTextures, DrawsResolveOrientationAndTheFrontCamera)
{
    uintptr_t back = 0;
    ARRenderingTexture* texture = nullptr;
    ARCameraFrame_* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(TextureAndFrame(back, texture, frame));
    // As large as the image, so each screen pixel shows one image pixel and can be compared
    // without scaling.
    orvex::test::TestFramebuffer screen(kWidth, kHeight);
    ASSERT_TRUE(screen.IsComplete());
    EXPECT_EQ(arRenderingTextureRenderOrthoQuad(texture, frame, kARTextureOrientationCurrent, kARTextureMirrorNone, 0,
                                                0, kWidth, kHeight),
              -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    ASSERT_EQ(arRenderingTextureRenderOrthoQuad(texture, frame, kARTextureOrientation0, kARTextureMirrorNone, 0, 0,
                                                kWidth, kHeight),
              0);
    // Upright: the bottom screen row shows the image's last row.
    const std::vector<uint8_t> pixels = screen.Read(0, 0, kWidth, kHeight);
    // GL reads rows from the bottom, so the first row read should be image row 479. Luma there is
    // 71, for a red of about 180; an upside-down image would show row 0 with luma 96 and a red of
    // about 209.
    float expected[3];
    ExpectedRGB(Luma(100, kHeight - 1), expected);
    EXPECT_NEAR(pixels[100 * 4], expected[0], 3);
    // The top screen row should be image row 0, whose luma 37 clamps green to 0. A flipped image
    // would have luma 232 here and a green of about 207.
    ExpectedRGB(Luma(7, 0), expected);
    EXPECT_NEAR(pixels[((kHeight - 1) * kWidth + 7) * 4 + 1], expected[1], 3);

    // The front camera's quarter turns are exchanged.
    const PLCameraRecord descriptor = {-1, kARCameraDirectionFront, 270, kARCameraTypeDefault, nullptr, 0};
    PLCaptureMode mode = {640, 480, VRIX::kPixelFormatNV12, 30, 0, nullptr, 0};
    const uintptr_t front = PLCameraOpen(&descriptor, &mode, nullptr);
    ASSERT_NE(front, 0u);
    // Frames of the front camera join the same vector, so TearDown releases them together with the
    // back camera's.
    ASSERT_EQ(PLCameraAddCallback(front, &Keep, &kept), 0);
    CameraOf(front).status.store(kARCameraStatusCapturing);
    ARRenderingTexture* frontTexture =
        arRenderingTextureCreateForCamera(front, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frontTexture, nullptr);
    ARCameraFrame_* frontFrame = Deliver(front, 2);
    ASSERT_NE(frontFrame, nullptr);
    ASSERT_EQ(arRenderingTextureRenderOrthoQuad(frontTexture, frontFrame, kARTextureOrientation90,
                                                kARTextureMirrorNone, 0, 0, kWidth, kHeight),
              0);
    // Asked for 90, the front camera has to give the table's corners for 270: the first is (0, 0),
    // where an unexchanged 90 would start at (0.625, 0.9375).
    float drawn[8], table[8];
    ASSERT_EQ(arRenderingTextureGetCoordinates(frontTexture, drawn), 0);
    ASSERT_TRUE(arRenderingTextureCoordinates(kARTextureOrientation270, kARTextureMirrorNone, 0.625f, 0.9375f, table));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(drawn[i], table[i]) << i;
}

TEST_F(CameraTextures, DestroyedTexturesFailUntilCollected)
{
    uintptr_t handle = 0;
    ARRenderingTexture* texture = nullptr;
    ARCameraFrame_* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(TextureAndFrame(handle, texture, frame));
    // Bound once first so that the target exists in GL; its name is noted because the texture can
    // no longer be bound after the destroy.
    ASSERT_EQ(arRenderingTextureBind(texture, frame, 0), 0);
    const uint32_t target = BoundTexture(0);
    EXPECT_EQ(CameraOf(handle).outputInfoArray.size(), 1u);
    ASSERT_EQ(arRenderingTextureDestroy(texture), 0);
    // The camera output goes at once, the GL objects at collection.
    EXPECT_EQ(CameraOf(handle).outputInfoArray.size(), 0u);
    // Between destroy and collection the pointer is still recognised: calls fail with the general
    // error, not as an invalid handle, and a second destroy is refused too.
    EXPECT_EQ(arRenderingTextureBind(texture, frame, 0), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(arRenderingTextureDestroy(texture), -1);
    EXPECT_TRUE(glIsTexture(target));
    ASSERT_EQ(arRenderingTextureCollect(), 0);
    EXPECT_FALSE(glIsTexture(target));
}

TEST_F(CameraTextures, OpenGLES1DrawsTheRGB565ImageOncePerFrame)
{
    // Replaces the context SetUp made current. The interface has to follow before the texture is
    // created, since it decides the kind of image the camera output delivers: RGB565 here, not
    // NV12.
    ASSERT_TRUE(orvex::test::MakeTestGLES1ContextCurrent(kWidth, kHeight));
    ASSERT_NE(std::string(reinterpret_cast<const char*>(glGetString(GL_VERSION))).find("OpenGL ES-CM 1.1"),
              std::string::npos);
    UseInterface(kPLRenderingGLES1);
    uintptr_t handle = 0;
    ARRenderingTexture* texture = nullptr;
    ARCameraFrame_* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(TextureAndFrame(handle, texture, frame));
    const ARImageBuffer_* image = ImageOf(*frame, VRIX::kPixelFormatRGB565);
    ASSERT_NE(image, nullptr);
    // Captures by reference, so a later change to the frame's index or pixels is seen by the next
    // draw.
    auto draw = [&]() {
        return arRenderingTextureRenderOrthoQuad(texture, frame, kARTextureOrientation0, kARTextureMirrorNone, 0, 0,
                                                 kWidth, kHeight);
    };
    auto expectImage = [&](const char* when) {
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Read from the frame at each call, so the frame must hold the expected picture when the
        // check runs. Rows are taken to be 640 words apart, without padding.
        const auto* words = static_cast<const uint16_t*>(image->pixels);
        int bad = 0;
        for (int row = 0; row < kHeight; ++row)
            for (int x = 0; x < kWidth; ++x)
            {
                // Screen row 0 shows the image's last row.
                const uint16_t word = words[(kHeight - 1 - row) * kWidth + x];
                const int r5 = word >> 11, g6 = (word >> 5) & 63, b5 = word & 31;
                // Widens 5 or 6 bits to 8 by repeating the top bits at the bottom, so full
                // intensity maps to 255: 31 becomes 248 | 7, and 63 becomes 252 | 3.
                const int expected[3] = {(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)};
                const uint8_t* got = &pixels[(static_cast<size_t>(row) * kWidth + x) * 4];
                for (int c = 0; c < 3; ++c)
                    if (std::abs(got[c] - expected[c]) > 2 && bad++ < 5)
                        ADD_FAILURE() << when << ": pixel (" << x << ", " << row << ") channel " << c;
            }
        EXPECT_EQ(bad, 0) << when;
    };
    ASSERT_EQ(draw(), 0);
    expectImage("first draw");
    // The same frame index uploads nothing, by draw or bind: the texture
    // keeps the first pixels although the frame's changed.
    std::vector<uint16_t> original(static_cast<const uint16_t*>(image->pixels),
                                   static_cast<const uint16_t*>(image->pixels) + kWidth * kHeight);
    // Solid red is written into the frame in place, so a wrong second upload would be plain to
    // see.
    std::fill_n(static_cast<uint16_t*>(image->pixels), kWidth * kHeight, uint16_t{0xF800});
    ASSERT_EQ(arRenderingTextureBind(texture, frame, 0), 0);
    ASSERT_EQ(draw(), 0);
    // Restored before the check, which would otherwise compare the screen with the red fill rather
    // than the first picture.
    std::copy(original.begin(), original.end(), static_cast<uint16_t*>(image->pixels));
    expectImage("same frame index");
    // A new index uploads again.
    std::fill_n(static_cast<uint16_t*>(image->pixels), kWidth * kHeight, uint16_t{0x07E0});
    // The index alone marks the frame as new. A skipped upload would leave the first picture on
    // screen instead of solid green.
    frame->frameIndex += 1;
    ASSERT_EQ(draw(), 0);
    expectImage("next frame index");
    // Collected here, while the OpenGL ES 1 context that owns the GL objects is still current.
    EXPECT_EQ(arRenderingTextureDestroy(texture), 0);
    EXPECT_EQ(arRenderingTextureCollect(), 0);
}

TEST_F(CameraTextures, ImageTexturesHoldTheImagesPixels)
{
    // 3 x 2 RGBA with padded rows: only the image's rows and columns are read.
    std::vector<uint8_t> pixels(16 * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[static_cast<size_t>(y * 16 + x * 4 + c)] = static_cast<uint8_t>(10 * (y * 3 + x) + c);
    ARImageBuffer_ image = {3, 2, VRIX::kPixelFormatRGB8888, kARImageViewLeft, pixels.data(), pixels.size(), 16};
    for (int32_t exact : {0, 1})
    {
        ARRenderingTexture* texture = arRenderingTextureCreateFromImage(&image, &exact);
        ASSERT_NE(texture, nullptr) << exact;
        ARRenderingTextureInfo info = {};
        ASSERT_EQ(arRenderingTextureGetInfo(texture, &info), 0);
        // Width 3 is raised to 4 unless the exact size is asked for; height 2 is a power of two
        // already.
        EXPECT_EQ(info.textureWidth, exact != 0 ? 3u : 4u);
        EXPECT_EQ(info.textureHeight, 2u);
        glActiveTexture(GL_TEXTURE0);
        GLint name = 0;
        // Relies on creation leaving the new texture bound to unit 0, which is how its GL name is
        // found.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        const std::vector<uint8_t> read =
            orvex::test::ReadTextureRGBA(static_cast<uint32_t>(name), static_cast<int>(info.textureWidth), 2);
        ASSERT_EQ(read.size(), info.textureWidth * 2u * 4u);
        // Only the image's three columns are compared; nothing is claimed about the fourth one of
        // the enlarged texture.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(read[static_cast<size_t>((y * info.textureWidth + x) * 4 + c)], 10 * (y * 3 + x) + c);
        EXPECT_EQ(arRenderingTextureDestroy(texture), 0);
    }
    EXPECT_EQ(arRenderingTextureCollect(), 0);
    // Refused: no image, no pixels, an empty size, a buffer too short.
    EXPECT_EQ(arRenderingTextureCreateFromImage(nullptr, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    ARImageBuffer_ empty = image;
    empty.width = 0;
    EXPECT_EQ(arRenderingTextureCreateFromImage(&empty, nullptr), nullptr);
    ARImageBuffer_ shortBuffer = image;
    // The last pixel ends at 16 + 12 = 28 bytes, as the last row needs no padding, so 27 is one
    // byte too few.
    shortBuffer.bufferSize = 16 + 11;
    EXPECT_EQ(arRenderingTextureCreateFromImage(&shortBuffer, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
}
