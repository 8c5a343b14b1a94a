// The kit's video background: a 640 x 480 NV12 camera frame drawn through the
// video-background renderer on OpenGL ES 2 (a new frame each time, so its
// planes are uploaded anew) within 1.5x of the same two uploads and the same
// quad drawn directly, each with glFinish; and the three-byte image's
// bilinear resampling of 640 x 480 into 320 x 240 at 50 million destination
// pixels a second or more; and the usage-event sender's take of a full ring,
// draining 512 queued events (a counted reference to each, oldest first),
// within 50 us.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Media/Capture.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Frame.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/CameraModule.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Tracking/Platform/Textures/RenderingTextureInternal.h"
#include "Tracking/Services/UsageEvents.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/DirectNV12Draw.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/GLTestContext.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

constexpr int kWidth = 640, kHeight = 480;

void Keep(ARCameraFrame_* frame, void* data)
{
    static_cast<std::vector<ARCameraFrame_*>*>(data)->push_back(frame);
}

// The capture stand-in's back camera, capturing, a device for it drawn by a
// renderer of its own on a 640 x 480 surface, and one delivered frame whose
// image the renderer's texture takes.
struct BackgroundScene
{
    bool ready = false;
    uintptr_t camera = 0;
    std::vector<ARCameraFrame_*> kept;
    VRIX::CameraDeviceRegistry registry;
    VRIX::CameraDeviceImpl* device = nullptr;
    std::unique_ptr<VRIX::VideoBackgroundRenderer> background;
    std::unique_ptr<orvex::test::TestFramebuffer> screen;
    VRIX::SmartPtr<VRIX::TrackingFrame> frame;
    VRIX::State state;
    std::vector<uint8_t> nv12;

    BackgroundScene()
    {
        if (!orvex::test::MakeTestGLContextCurrent())
            return;
        orvex::media::SetVideoCaptureDevices(
            {std::make_shared<orvex::media::CaptureDevice>("Back", orvex::media::CaptureDevicePosition::kBack)});
        PLInstallPlatformHooks();
        PLCaptureSizeRegistryInit();
        PLCameraInit();
        const PLPlatformContext context = {nullptr, kPLRenderingGLES2};
        PLSetPlatformContext(&context);
        const PLCameraRecord descriptor = {-1, kARCameraDirectionBack, 90, kARCameraTypeDefault, nullptr, 0};
        PLCaptureMode mode = {kWidth, kHeight, VRIX::kPixelFormatNV12, 30, 0, nullptr, 0};
        camera = PLCameraOpen(&descriptor, &mode, nullptr);
        if (camera == 0 || PLCameraAddCallback(camera, &Keep, &kept) != 0)
            return;
        VRIX::CurrentCameraModule()->cameraInfoCache()[camera - kARCameraHandleBase]->status.store(
            kARCameraStatusCapturing);
        const VRIX::CameraDescriptorBlock block;
        device = registry.list(0, block, block, nullptr);
        if (device == nullptr || !registry.setDirection(device, VRIX::kCameraDirectionBack))
            return;
        device->calibration().rotation = 0;
        background = std::make_unique<VRIX::VideoBackgroundRenderer>(registry);
        background->init(nullptr);
        background->setSurfaceSize(kWidth, kHeight);
        background->setSurfaceOrientation(kARTextureOrientation0);
        background->setBackgroundConfig(VRIX::BackgroundConfig{0, 0, kWidth, kHeight, VRIX::kReflectionNone}, device);
        screen = std::make_unique<orvex::test::TestFramebuffer>(kWidth, kHeight);
        nv12.resize(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
        for (size_t i = 0; i < nv12.size(); ++i)
            nv12[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        // The first draw makes the texture and its camera output; the next
        // frame carries its image.
        Deliver();
        background->draw(device, state);
        Deliver();
        ready = screen->IsComplete() && background->draw(device, state);
    }
    void Deliver()
    {
        auto sample = std::make_shared<orvex::media::SampleBuffer>();
        sample->imageBuffer = orvex::media::MakeBiPlanarPixelBuffer(kWidth, kHeight);
        orvex::media::PixelBuffer& buffer = *sample->imageBuffer;
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(buffer.GetBaseAddressOfPlane(0) + y * buffer.GetBytesPerRowOfPlane(0), &nv12[y * kWidth],
                        kWidth);
        for (int y = 0; y < kHeight / 2; ++y)
            std::memcpy(buffer.GetBaseAddressOfPlane(1) + y * buffer.GetBytesPerRowOfPlane(1),
                        &nv12[kWidth * kHeight + y * kWidth], kWidth);
        sample->presentationTime = orvex::media::MediaTime::Make(static_cast<int64_t>(kept.size() + 1), 30);
        VRIX::CameraInfo& info = *VRIX::CurrentCameraModule()->cameraInfoCache()[camera - kARCameraHandleBase];
        info.CaptureOutputDidOutputSampleBuffer(*info.captureOutput, sample);
        if (kept.empty())
            return;
        frame = new VRIX::TrackingFrame();
        frame->setPlatformFrame(kept.back());
        state = VRIX::State();
        state.setCameraInput(frame.get());
        VRIX::Frame handle;
        VRIX::FrameBody::makeFrame(handle, frame.get());
        state.setFrame(handle);
    }
};

BackgroundScene& Scene()
{
    static BackgroundScene* scene = new BackgroundScene();
    return *scene;
}

void BM_DrawVideoBackground(benchmark::State& state)
{
    BackgroundScene& scene = Scene();
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or camera");
        return;
    }
    ARCameraFrame_* platformFrame = scene.kept.back();
    for (auto _ : state)
    {
        // A new frame index: the planes go up again, as for a new camera frame.
        ++platformFrame->frameIndex;
        if (!scene.background->draw(scene.device, scene.state))
            state.SkipWithError("draw failed");
        glFinish();
    }
}
BENCHMARK(BM_DrawVideoBackground)->Apply(orvex::bench::Measure<300, 3>);

// The same two plane uploads into power-of-two textures and the same quad
// with the same program, drawn directly over the surface.
void BM_DirectUploadAndDraw(benchmark::State& state)
{
    BackgroundScene& scene = Scene();
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or camera");
        return;
    }
    const orvex::bench::DirectNV12Draw direct;
    const float coordinates[8] = {0, 0.9375f, 0.625f, 0.9375f, 0.625f, 0, 0, 0};
    for (auto _ : state)
    {
        glDisable(GL_DEPTH_TEST);
        direct.Draw(scene.nv12.data(), coordinates);
    }
}
BENCHMARK(BM_DirectUploadAndDraw)->Apply(orvex::bench::Measure<300, 3>);

// ---- resampling

void BM_Resample640To320(benchmark::State& state)
{
    static VRIX::ImageBuffer24* source = [] {
        auto* image = new VRIX::ImageBuffer24();
        image->resize(VRIX::KitSize{kWidth, kHeight});
        uint32_t seed = 7;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                for (uint8_t& b : image->row(y)[x].bytes)
                    b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        return image;
    }();
    VRIX::ImageBuffer24 destination;
    destination.resize(VRIX::KitSize{320, 240});
    for (auto _ : state)
    {
        source->resampleInto(destination);
        benchmark::ClobberMemory();
    }
    // Destination pixels, counted as bytes for the rate target.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 320 * 240);
}
BENCHMARK(BM_Resample640To320)->Apply(orvex::bench::Measure<300, 3>);

// Detections as the tracking nodes queue them.
void Fill(VRIX::UsageEventSink& sink)
{
    static const VRIX::KitString name("target");
    for (uint32_t i = 0; i < VRIX::UsageEventSink::kCapacity; ++i)
        sink.recordTrackableEvent(name, 1, VRIX::KitTimestamp::fromNanoseconds(i));
}

void BM_DrainUsageEvents512(benchmark::State& state)
{
    VRIX::SmartPtr<VRIX::UsageEventSink> sink(new VRIX::UsageEventSink());
    Fill(*sink);
    for (auto _ : state)
    {
        VRIX::KitVector<VRIX::SmartPtr<VRIX::UsageEvent>> drained = sink->drain();
        orvex::bench::KeepValue(drained.size());
        // Freeing the events and queuing the next 512 are the producers' and
        // the sender's later work, not the drain's.
        state.PauseTiming();
        if (drained.size() != VRIX::UsageEventSink::kCapacity)
            state.SkipWithError("the ring did not hold 512 events");
        drained = VRIX::KitVector<VRIX::SmartPtr<VRIX::UsageEvent>>();
        Fill(*sink);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DrainUsageEvents512)->Apply(orvex::bench::Measure<300, 3>);

void Budget50us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(Budget50us)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_DrawVideoBackground", "BM_DirectUploadAndDraw", 1.5);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_Resample640To320", 50e6);
ORVEX_BENCH_TARGET_WITHIN("BM_DrainUsageEvents512", "Budget50us", 1.0);
