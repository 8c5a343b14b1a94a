/*
 * Exercises the camera functions through handles without starting a session: selection, size
 * tables and capture modes, registered sizes, parameters with their capability bits, and frame
 * delivery. For delivery the tests set the camera's status to capturing by hand and call the
 * capture delegate with a sample buffer, so the results are there when the call returns. The Keep
 * callback records the frame pointers, which shows which frame record served which delivery.
 */
#include <cstring>
#include <vector>

#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitImageFixtures.h"
#include "Tracking/Base/PixelFormats.h"

namespace
{
namespace media = orvex::media;
using VRIX::kPixelFormatGrayscale;
using VRIX::kPixelFormatNV12;
using VRIX::kPixelFormatRGB565;

class PlatformCamera : public CameraFixture
{
};

// Takes one camera through open, query, close and reopen, and reads the last error after refusals.
TEST_F(PlatformCamera, SelectionHandlesAndErrors)
{
    EXPECT_EQ(PLGetCameraCount(), 2u);
    PLCameraRecord record = {};
    ASSERT_EQ(PLGetCameraInfo(1, &record), 0);
    EXPECT_EQ(record.direction, kARCameraDirectionFront);
    EXPECT_EQ(record.rotation, 270u);
    EXPECT_EQ(record.type, kARCameraTypeDefault);

    // Index and direction have to agree. Index 1 is the front camera, so front0, which asks for
    // index 0 facing front, matches nothing, while -1 leaves the choice to the direction.
    const PLCameraRecord frontAny = {-1, kARCameraDirectionFront, 0, 0, nullptr, 0};
    const PLCameraRecord front0 = {0, kARCameraDirectionFront, 0, 0, nullptr, 0};
    const PLCameraRecord badDirection = {-1, 0x10002013, 0, 0, nullptr, 0};
    // Clears the last error, so the code read after the refused open has to come from that call.
    PLSetLastError(0);
    EXPECT_EQ(PLCameraOpen(&front0, nullptr, nullptr), 0u);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    // An unknown direction code counts as an invalid argument, whereas a known direction without a
    // matching camera is a plain failure.
    EXPECT_EQ(PLCameraOpen(&badDirection, nullptr, nullptr), 0u);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    const uintptr_t handle = PLCameraOpen(&frontAny, nullptr, nullptr);
    EXPECT_EQ(handle, 4097u);
    EXPECT_EQ(PLCameraGetStatus(handle), kARCameraStatusOpen);
    // Open is refused while open.
    EXPECT_EQ(PLCameraOpen(&frontAny, nullptr, nullptr), 0u);
    EXPECT_EQ(PLCameraGetStatus(0), kARCameraStatusNone);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);
    ASSERT_EQ(PLGetCameraInfoByHandle(handle, &record), 0);
    EXPECT_EQ(record.index, 1);
    EXPECT_EQ(PLCameraClose(handle), 0);
    // A closed handle still answers its status, unlike handle 0, which is invalid. Opening the
    // same camera again yields the same value, so a handle copied before the close then names the
    // reopened camera.
    EXPECT_EQ(PLCameraGetStatus(handle), kARCameraStatusClosed);
    EXPECT_EQ(PLCameraOpen(&frontAny, nullptr, nullptr), 4097u);
}

// Checks the size list for several device models, then how a capture mode is set and read back
// through the session preset.
TEST_F(PlatformCamera, SizeRowsModesAndFrameRate)
{
    // A size is packed into 64 bits, width in the low half and height in the high half: 640 x 480
    // is 640 | (480ull << 32). The ull suffix matters, since shifting a 32-bit int by 32 is
    // undefined.
    struct Case
    {
        const char* machine;
        uint32_t direction;
        uint32_t count;
        uint64_t high;  // the size of preset 1 (0: none)
    } cases[] = {
        {"iPhone5,2", kARCameraDirectionBack, 5, 1920 | (1080ull << 32)},
        {"iPhone5,2", kARCameraDirectionFront, 5, 1280 | (720ull << 32)},
        {"iPhone2,1", kARCameraDirectionBack, 4, 640 | (480ull << 32)},
        {"iPhone6,1", kARCameraDirectionBack, 1, 0},
    };
    for (const Case& c : cases)
    {
        // The size list follows the model that is current at the time of the call, so the settings
        // are replaced before each query.
        orvex::ui::DeviceSettings settings;
        settings.model = c.machine;
        orvex::ui::SetDeviceSettings(settings);
        uint64_t sizes[5] = {};
        char* names[5] = {};
        // The caller provides the arrays, here with five places for the largest count among the
        // cases; the call fills them and writes count.
        PLSizeList list = {0, sizes, names};
        ASSERT_EQ(PLCameraGetSizeList(&list, c.direction, 0), 0) << c.machine;
        EXPECT_EQ(list.count, c.count) << c.machine;
        EXPECT_EQ(sizes[0], 640 | (480ull << 32)) << c.machine;
        EXPECT_STREQ(names[0], "AVCaptureSessionPreset640x480");
        if (c.high != 0)
        {
            EXPECT_EQ(sizes[1], c.high) << c.machine;
        }
        // The names are handed to the caller, who frees each one with PLFree. Entries from count
        // onwards were not filled and are skipped.
        for (uint32_t i = 0; i < list.count; ++i)
            PLFree(names[i]);
    }

    orvex::ui::DeviceSettings settings;
    settings.model = "iPhone5,1";
    orvex::ui::SetDeviceSettings(settings);
    const uintptr_t handle = OpenBack();
    ASSERT_NE(handle, 0u);
    char preset[64] = {};
    // The 7 is a marker the read has to overwrite: preview is expected to come back as 0.
    PLCaptureMode mode = {0, 0, 0, 0, 7, preset, sizeof(preset)};
    ASSERT_EQ(PLCameraGetCaptureMode(handle, &mode), 0);
    EXPECT_STREQ(preset, "AVCaptureSessionPreset640x480");
    EXPECT_EQ(mode.width, 640);
    EXPECT_EQ(mode.format, kPixelFormatNV12);
    EXPECT_EQ(mode.frameRate, 30.0f);
    EXPECT_EQ(mode.preview, 0);
    // A duration is the inverse of a rate: 1000 units at 30000 per second last 1/30 s, which
    // agrees with the frame rate of 30 read above.
    EXPECT_EQ(m_Back->GetActiveMinFrameDuration().value, 1000);
    EXPECT_EQ(m_Back->GetActiveMinFrameDuration().timescale, 30000);
    EXPECT_EQ(m_Back->GetActiveMaxFrameDuration().timescale, 30000);

    // A size without preset text picks the table's preset; "High" reads 1920 x 1080.
    PLCaptureMode hd = {1280, 720, 0, 0, 0, nullptr, 0};
    ASSERT_EQ(PLCameraSetCaptureMode(handle, &hd, nullptr), 0);
    EXPECT_EQ(CameraOf(handle).captureSession->GetSessionPreset(), "AVCaptureSessionPreset1280x720");
    // Here the name alone chooses the preset: width and height stay 0, and even the text length is
    // given as 0.
    PLCaptureMode high = {0, 0, 0, 0, 0, const_cast<char*>("AVCaptureSessionPresetHigh"), 0};
    ASSERT_EQ(PLCameraSetCaptureMode(handle, &high, nullptr), 0);
    PLCaptureMode read = {};
    ASSERT_EQ(PLCameraGetCaptureMode(handle, &read), 0);
    // read offers no text buffer, so only the size needed comes back. It includes the terminating
    // zero, as sizeof of a string literal does.
    EXPECT_EQ(read.customDataSize, sizeof("AVCaptureSessionPresetHigh"));
    EXPECT_EQ(read.width, 1920);
    EXPECT_EQ(read.height, 1080);

    // On a phone the table lacks, only 640 x 480 is known: other presets do not read.
    orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
    EXPECT_EQ(PLCameraGetCaptureMode(handle, &read), -1);
    const float full[2] = {1, 1};
    // The session still has the preset whose size cannot be read, and in this state an output
    // cannot be added either.
    EXPECT_EQ(PLCameraAddOutput(handle, full, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
}

// Sizes are registered per direction, kept in the order they were added, and then answer the size
// list instead of the built-in rows.
TEST_F(PlatformCamera, RegisteredSizesReplaceTheTable)
{
    const uint64_t a = 320 | (240ull << 32), b = 800 | (600ull << 32);
    EXPECT_EQ(PLCaptureSizeRegistryFind(static_cast<int32_t>(kARCameraDirectionBack)), nullptr);
    // The cast has to repeat the function's exact parameter list: a wrong one would still compile,
    // and calling through it is undefined.
    auto add = reinterpret_cast<int (*)(const uint64_t*, const char*, int32_t)>(PLGetExtensionFunction("aracs"));
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add(&a, "small", static_cast<int32_t>(kARCameraDirectionBack)), 0);
    ASSERT_EQ(add(&b, "large", static_cast<int32_t>(kARCameraDirectionBack)), 0);
    // The same value under another direction goes into that direction's own record, so the back
    // record still counts two.
    ASSERT_EQ(add(&a, "front", static_cast<int32_t>(kARCameraDirectionFront)), 0);
    ASSERT_EQ(PLCaptureSizeRegistryInit(), 0);  // a second init keeps the entries
    const PLCaptureSizeRecord* back = PLCaptureSizeRegistryFind(static_cast<int32_t>(kARCameraDirectionBack));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count, 2u);
    EXPECT_EQ(back->values[1], b);
    EXPECT_STREQ(back->names[0], "small");
    // The default direction has no entries of its own and does not fall back to those for back or
    // front.
    EXPECT_EQ(PLCaptureSizeRegistryFind(static_cast<int32_t>(kARCameraDirectionDefault)), nullptr);

    uint64_t sizes[4] = {};
    // With a null names array the call fills the sizes alone, and there are no texts to free.
    PLSizeList list = {0, sizes, nullptr};
    auto sizeList = reinterpret_cast<int (*)(PLSizeList*, uint32_t, uintptr_t)>(PLGetExtensionFunction("arcgacis"));
    ASSERT_EQ(sizeList(&list, kARCameraDirectionBack, 0), 0);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(sizes[1], b);
    EXPECT_EQ(sizeList(nullptr, kARCameraDirectionBack, 0), -1);

    // Emptied at the end, so that these entries do not stand in for the table in whatever asks for
    // sizes next.
    PLCaptureSizeRegistryDeinit();
    EXPECT_EQ(PLCaptureSizeRegistryFind(static_cast<int32_t>(kARCameraDirectionBack)), nullptr);
}

// Writes mode codes and reads them back, then tries refusals, and finally compares the capability
// masks with the state the earlier steps left on the device.
TEST_F(PlatformCamera, ParametersAndCapabilityBits)
{
    const uintptr_t handle = OpenBack();
    ASSERT_NE(handle, 0u);
    m_Back->SetHasTorch(true);
    // readBack differs from set where a code is mapped to another on the way: AutoToo reads as
    // Auto, Normal focus as Locked and Macro focus as Auto.
    struct Case
    {
        uint32_t parameter;
        int32_t set;
        int32_t readBack;
    } cases[] = {
        {kPLCameraParamTorch, kPLTorchAutoToo, kPLTorchAuto}, {kPLCameraParamTorch, kPLTorchOn, kPLTorchOn},
        {kPLCameraParamFocusMode, kPLFocusNormal, kPLFocusLocked},
        {kPLCameraParamFocusMode, kPLFocusContinuous, kPLFocusContinuous},
        {kPLCameraParamFocusMode, kPLFocusMacro, kPLFocusAuto},
        {kPLCameraParamExposureMode, kPLExposureLocked, kPLExposureLocked},
        {kPLCameraParamWhiteBalance, kPLWhiteBalanceContinuous, kPLWhiteBalanceContinuous},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(PLCameraSetParameter(handle, c.parameter, &c.set), 0) << std::hex << c.set;
        int32_t value = 0;
        ASSERT_EQ(PLCameraGetParameter(handle, c.parameter, &value), 0);
        EXPECT_EQ(value, c.readBack) << std::hex << c.set;
    }
    // Unsupported modes fail; a device that cannot be locked answers 0 unchanged.
    m_Back->FocusSetting().supported[2] = false;
    // The same request passed in the table above; clearing entry 2 of the supported modes is what
    // makes it fail now.
    EXPECT_EQ(PLCameraSetParameter(handle, kPLCameraParamFocusMode, &kPLFocusContinuous), -1);
    m_Back->SetLockable(false);
    EXPECT_EQ(PLCameraSetParameter(handle, kPLCameraParamTorch, &kPLTorchOff), 0);
    int32_t torch = 0;
    PLCameraGetParameter(handle, kPLCameraParamTorch, &torch);
    // On was left by the second row of the table. Had the Off request been applied, this would
    // read Off, so the return value 0 alone does not prove a change.
    EXPECT_EQ(torch, kPLTorchOn);
    m_Back->SetLockable(true);
    // A custom exposure reads as a failure; refused codes answer -1.
    m_Back->ExposureSetting().mode = 3;
    int32_t exposure = 0;
    EXPECT_EQ(PLCameraGetParameter(handle, kPLCameraParamExposureMode, &exposure), -1);
    const int32_t on = 1;
    EXPECT_EQ(PLCameraSetParameter(handle, kPLCameraParamIso, &on), -1);
    EXPECT_EQ(PLCameraSetParameter(handle, kPLCameraParamLensAdjusting, &on), -1);
    m_Back->SetAdjustingFocus(true);
    // This parameter is read into a single byte, while the modes above use int32_t. The variable's
    // type has to follow the parameter code, since its address is all the call receives besides
    // that code.
    uint8_t adjusting = 0;
    EXPECT_EQ(PLCameraGetParameter(handle, kPLCameraParamLensAdjusting, &adjusting), 0);
    EXPECT_EQ(adjusting, 1);

    // The point of interest becomes the centre of the region: (0.2 + 0.6) / 2 = 0.4 across and
    // (0.4 + 0.8) / 2 = 0.6 down. The tolerance allows for float rounding.
    const ARCameraFocusRegion_ region = {0, 0.2f, 0.4f, 0.6f, 0.8f};
    EXPECT_EQ(PLCameraSetParameter(handle, kPLCameraParamFocusRegion, &region), 0);
    EXPECT_NEAR(m_Back->GetFocusPointOfInterestX(), 0.4, 1e-6);
    EXPECT_NEAR(m_Back->GetFocusPointOfInterestY(), 0.6, 1e-6);

    int32_t formats[16] = {};
    PLCameraCapabilities caps = {};
    // The list of formats is written into storage of the caller, which has to be attached before
    // the call.
    caps.formats = formats;
    ASSERT_EQ(PLCameraGetCapabilities(handle, &caps), 0);
    EXPECT_EQ(caps.sizeCount, 1u);
    // The stand-in's output takes BGRA (listed twice, as its table has it) and '420v'.
    ASSERT_EQ(caps.formatCount, 3u);
    EXPECT_EQ(formats[2], static_cast<int32_t>(kPixelFormatNV12));
    EXPECT_EQ(caps.queryable, (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5) | (1u << 10) | (1u << 22));
    // The two masks differ in bit 22 alone, a parameter that can be read but not set.
    EXPECT_EQ(caps.settable, (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5) | (1u << 10));
    // Focus continuous is switched off above.
    EXPECT_EQ(caps.modeValues & (1u << 6), 0u);
    EXPECT_NE(caps.modeValues & (1u << 9), 0u);
    EXPECT_NE(caps.modeValues & (1u << 4), 0u);
    EXPECT_NE(caps.modeValues & (1u << 18), 0u);
    m_Back->SetHasTorch(false);
    ASSERT_EQ(PLCameraGetCapabilities(handle, &caps), 0);
    // Taking the torch away clears bit 0 of queryable and the four lowest mode bits, so those bits
    // depend on it.
    EXPECT_EQ(caps.queryable & 1u, 0u);
    EXPECT_EQ(caps.modeValues & 0xFu, 0u);
}

// ---- frames, delivered by calling the capture delegate directly

struct Kept
{
    // Pointers stay here even after a release, for comparing identity; by then the contents may
    // belong to a later frame.
    std::vector<ARCameraFrame_*> frames;
    bool release = false;
};

// With release off the frame stays with the test and its record remains in use; with release on it
// goes back at once. No lock is needed, as the tests call the delegate directly and read the list
// after it returns.
void Keep(ARCameraFrame_* frame, void* data)
{
    auto* kept = static_cast<Kept*>(data);
    kept->frames.push_back(frame);
    if (kept->release)
        PLCameraReleaseFrame(frame);
}

// Follows outputs, callbacks and frame records on one open camera. The steps build on each other:
// the expected indices and array sizes depend on the deliveries before them.
TEST_F(PlatformCamera, FramesOutputsAndReuse)
{
    const uintptr_t handle = OpenBack();
    ASSERT_NE(handle, 0u);
    VRIX::CameraInfo& camera = CameraOf(handle);
    const float full[2] = {1, 1}, half[2] = {0.5f, 0.5f};
    const uint32_t grey = kPixelFormatGrayscale, rgb565 = kPixelFormatRGB565, rgba = 0x10001104;
    PLCameraOutput* greyOut = PLCameraAddOutput(handle, full, &grey);
    PLCameraOutput* halfOut = PLCameraAddOutput(handle, half, &rgb565);
    ASSERT_NE(greyOut, nullptr);
    ASSERT_NE(halfOut, nullptr);
    // Asking again for the same scale and format returns the existing output and adds a hold, so
    // greyOut needs two removals: one just below and one at the end.
    EXPECT_EQ(PLCameraAddOutput(handle, full, &grey), greyOut);
    EXPECT_EQ(PLCameraAddOutput(handle, full, &rgba), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);
    EXPECT_EQ(PLCameraRemoveOutput(greyOut), 0);  // still held once
    EXPECT_EQ(camera.outputInfoArray.size(), 2u);

    Kept kept;
    ASSERT_EQ(PLCameraAddCallback(handle, &Keep, &kept), 0);
    // Registering the same function with the same data a second time is refused, so the consumer
    // is not listed twice.
    EXPECT_EQ(PLCameraAddCallback(handle, &Keep, &kept), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_TRUE(PLCameraHasCallback(handle, &Keep));

    // Not capturing: frames are dropped.
    camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, Sample(640, 480, 1));
    EXPECT_TRUE(kept.frames.empty());
    camera.status.store(kARCameraStatusCapturing);

    // Luma rows padded to 1,088 bytes pack to 1,080-byte rows.
    camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, Sample(640, 480, 1, 1088));
    ASSERT_EQ(kept.frames.size(), 1u);
    ARCameraFrame_* first = kept.frames[0];
    EXPECT_EQ(first->cameraHandle, handle);
    // The sample dropped before capturing did not use up an index.
    EXPECT_EQ(first->frameIndex, 0);
    ASSERT_EQ(first->imageCount, 2u);
    // The images follow the order in which the outputs were added: grey first, then the half-size
    // RGB565.
    const ARImageBuffer_& g = *first->images[0];
    const ARImageBuffer_& h = *first->images[1];
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.stride, 640u);
    // Half scale turns 640 x 480 into 320 x 240. At 2 bytes a pixel a row takes 640 bytes and the
    // whole image 640 * 240 = 153600.
    EXPECT_EQ(h.width, 320);
    EXPECT_EQ(h.height, 240);
    EXPECT_EQ(h.stride, 640u);
    EXPECT_EQ(h.bufferSize, 153600u);
    EXPECT_EQ(h.format, kPixelFormatRGB565);
    EXPECT_EQ(h.view, kARImageViewLeft);
    const uint8_t* pixels = static_cast<const uint8_t*>(g.pixels);
    // These two pixels, the end of the first row and one in the last, show the padding is gone:
    // had it stayed, offset 640 * 479 + 3 would fall in another source row.
    EXPECT_EQ(pixels[639], orvex::test::KitLuma(639, 0, 1));
    EXPECT_EQ(pixels[640 * 479 + 3], orvex::test::KitLuma(3, 479, 1));
    // The size counts the padded rows, luma and chroma: 522240 + 261120 = 783360 bytes, although
    // the grey image comes out packed.
    EXPECT_EQ(camera.imageDataSize, 1088u * 480 + 1088u * 240);

    // A frame kept by its consumer makes the next delivery use a second record.
    camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, Sample(640, 480, 2));
    ASSERT_EQ(kept.frames.size(), 2u);
    EXPECT_NE(kept.frames[1], first);
    EXPECT_EQ(camera.frameInfoArray.size(), 2u);
    // Released frames are reused in list order.
    EXPECT_EQ(PLCameraReleaseFrame(kept.frames[0]), 0);
    EXPECT_EQ(PLCameraReleaseFrame(kept.frames[1]), 0);
    kept.release = true;
    // Keep now releases each frame inside the callback, so the first record is free again for
    // every delivery. The kept frames had indices 0 and 1, these get 2, 3 and 4.
    for (int i = 0; i < 3; ++i)
        camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, Sample(640, 480, 3));
    EXPECT_EQ(kept.frames.back(), first);
    EXPECT_EQ(kept.frames.back()->frameIndex, 4);
    EXPECT_EQ(camera.frameInfoArray.size(), 2u);
    // A frame no frame info holds is refused.
    ARCameraFrame_ stranger = *first;
    // The copy has the same contents as a known frame and is still refused: frames are recognised
    // by address, not by value.
    EXPECT_EQ(PLCameraReleaseFrame(&stranger), -1);

    // Without callbacks a single record serves every frame; a smaller buffer
    // rebuilds the images at its size.
    ASSERT_EQ(PLCameraRemoveCallback(handle, &Keep), 0);
    EXPECT_EQ(PLCameraRemoveCallback(handle, &Keep), -1);
    camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, Sample(320, 240, 4));
    // With no callback to hold the frame, the count is back at 0 when the delegate returns, yet
    // the images were made.
    EXPECT_EQ(camera.frameInfoArray[0]->refCount, 0);
    EXPECT_EQ(camera.frameInfoArray[0]->frame->images[0]->width, 320);
    EXPECT_EQ(camera.frameInfoArray.size(), 2u);
    EXPECT_EQ(PLCameraRemoveOutput(greyOut), 0);
    EXPECT_EQ(PLCameraRemoveOutput(halfOut), 0);
    EXPECT_TRUE(camera.outputInfoArray.empty());
    EXPECT_TRUE(camera.frameInfoArray[0]->outputDirty);
    // The status was set by hand, so it is put back by hand; no session ran that could be stopped.
    camera.status.store(kARCameraStatusOpen);
}

// A SharedCameraFrame takes over a delivered frame and releases it when its last reference goes.
TEST_F(PlatformCamera, SharedFrameHandsTheFrameBack)
{
    const uintptr_t handle = OpenBack();
    VRIX::CameraInfo& camera = CameraOf(handle);
    Kept kept;
    PLCameraAddCallback(handle, &Keep, &kept);
    camera.status.store(kARCameraStatusCapturing);
    camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, Sample(64, 48, 0));
    ASSERT_EQ(kept.frames.size(), 1u);
    EXPECT_EQ(camera.frameInfoArray[0]->refCount, 1);
    {
        // Both pointers refer to one wrapper, and leaving the block destroys them both. The frame
        // has to be released once, taking refCount from 1 to 0.
        VRIX::SmartPtr<VRIX::SharedCameraFrame> shared(new VRIX::SharedCameraFrame(kept.frames[0]));
        VRIX::SmartPtr<VRIX::SharedCameraFrame> copy = shared;
    }
    EXPECT_EQ(camera.frameInfoArray[0]->refCount, 0);
    camera.status.store(kARCameraStatusOpen);
}
}
