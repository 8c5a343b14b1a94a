/*
 * Measures what it costs to bring a 640x480 camera frame into the engine, and then what the
 * web-cam texture does with it. The first pair sets the capture controller's frame callback
 * against a bare GL upload. The later benchmarks share one playing web-cam texture, built once,
 * and each begins by preparing it again, since the rendering context and camera list are global
 * and are changed by others. They time taking over a new frame, reading its pixels and stepping
 * idle video textures. Limits come from a plain counterpart or from a busy wait of known length.
 */
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Classes/Orvex/CameraCapture.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Media/Capture.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Video/WebCamTexture.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"

// A camera frame of 640x480 BGRA pixels reaches the engine as a texture:
// the controller's frame arrival (sampling through the video texture cache
// and the web-cam callback) against a plain upload of the same bytes into
// an RGBA texture, both finished by the GL.
namespace
{
using namespace orvex::media;

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// Builds one frame with a pattern that varies from pixel to pixel. The base address is locked for
// as long as the CPU writes through it.
SampleBufferRef MakeFrame()
{
    auto sample = std::make_shared<SampleBuffer>();
    sample->imageBuffer = MakePixelBuffer(kFrameWidth, kFrameHeight);
    sample->imageBuffer->LockBaseAddress(0);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
        {
            // Steps by the buffer's own row length, which may exceed 640 * 4 bytes if rows are
            // padded. The casts keep the low eight bits: pixel (300, 2) gets 44, 2 and 46, with
            // alpha 255.
            uint8_t* p = sample->imageBuffer->GetBaseAddress() + sample->imageBuffer->GetBytesPerRow() * y + x * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    sample->imageBuffer->UnlockBaseAddress(0);
    return sample;
}

void BM_CameraFrameToTexture(benchmark::State& state)
{
    if (!orvex::test::MakeTestGLContextCurrent())
    {
        state.SkipWithError("no GL context");
        return;
    }
    OrvexSetRenderingContext(orvex::test::GetTestEAGLContext());
    // The camera list has to be filled before the capture is created, as the create call picks its
    // device by index, here 0.
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
    // The capture is given this local's address, so it must be stopped before the function
    // returns.
    WebCamTextureCaptureRecord record;
    void* capture = OrvexCameraCaptureCreate(0, kFrameWidth, kFrameHeight, 30, &record);
    if (capture == nullptr)
    {
        state.SkipWithError("no capture");
        return;
    }
    CameraCaptureController* controller = static_cast<CameraCaptureController*>(capture);
    const SampleBufferRef frame = MakeFrame();
    for (auto _ : state)
    {
        controller->CaptureOutputDidOutputSampleBuffer(*controller->captureOutput(), frame);
        // GL calls may return before their work is done. Waiting here puts the whole cost of the
        // frame inside the measured pass, as the plain upload does too.
        glFinish();
        benchmark::DoNotOptimize(record.lastTexture);
    }
    // Stops the capture first, while its record, camera and rendering context are still in place,
    // and then clears the two globals.
    OrvexCameraCaptureStop(capture);
    SetVideoCaptureDevices({});
    OrvexSetRenderingContext(nullptr);
    // A frame is 640 * 480 * 4 = 1,228,800 bytes. The cast keeps the product in 64 bits; a signed
    // 32-bit one would overflow from the 1,748th frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameWidth * kFrameHeight * 4);
}
BENCHMARK(BM_CameraFrameToTexture)->Apply(orvex::bench::Measure<500, 3>);

void BM_PlainTextureUpload(benchmark::State& state)
{
    if (!orvex::test::MakeTestGLContextCurrent())
    {
        state.SkipWithError("no GL context");
        return;
    }
    const SampleBufferRef frame = MakeFrame();
    // Held over the whole loop, because the pixel pointer is used in every pass and is valid only
    // while the buffer is locked.
    frame->imageBuffer->LockBaseAddress(kPixelBufferLockReadOnly);
    const uint8_t* pixels = frame->imageBuffer->GetBaseAddress();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Allocates the storage once without data, so the loop times the transfer alone and not a new
    // allocation per frame.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kFrameWidth, kFrameHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    for (auto _ : state)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFrameWidth, kFrameHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glFinish();
    }
    glDeleteTextures(1, &texture);
    frame->imageBuffer->UnlockBaseAddress(kPixelBufferLockReadOnly);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameWidth * kFrameHeight * 4);
}
BENCHMARK(BM_PlainTextureUpload)->Apply(orvex::bench::Measure<500, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_CameraFrameToTexture", "BM_PlainTextureUpload", 1.5);

// ---- the web-cam texture over the same capture: an OpenGL ES device, the
// shell's capture functions, a texture playing the back camera and one
// frame handed to its controller.
struct WebCamBench
{
    GfxDeviceGLES* device = nullptr;
    WebCamTexture* texture = nullptr;
    // Set last but for the frame, once the texture is capturing. Null therefore means that set-up
    // gave up at some step, and Prepare tests just this.
    CameraCaptureController* controller = nullptr;
    SampleBufferRef frame;

    // Each step rests on the one before, and a failed one returns early with the later members
    // still null. Nothing is reported here; the benchmarks learn of it through Prepare.
    WebCamBench()
    {
        // A static initialised by a lambda runs its body once per process, however many of these
        // objects are made.
        static const bool started = [] {
            RegisterAudioClasses();
            orvex::bench::StartObjectModelEngine();
            return true;
        }();
        (void)started;
        if (!orvex::test::MakeTestGLContextCurrent())
            return;
        OrvexSetRenderingContext(orvex::test::GetTestEAGLContext());
        {
            // Lives only to the end of this block, so that just the log of the device's creation
            // is captured.
            orvex::test::LogCapture quiet;
            device = static_cast<GfxDeviceGLES*>(CreateGfxDeviceGLES(kGLES30));
        }
        if (device == nullptr)
            return;
        SetGfxDevice(device);
        // The hooks and the camera must be in place before the texture is made and played, as it
        // finds its camera by name.
        OrvexInstallCameraCaptureHooks();
        SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
        texture = CreateWebCamTexture("Back Camera", kFrameWidth, kFrameHeight, 30);
        texture->Play();
        if (!texture->IsCapturing())
            return;
        controller = static_cast<CameraCaptureController*>(texture->GetCaptureRecord()->controller);
        frame = MakeFrame();
        // Delivers one frame and lets Update take it, so the texture already has a picture before
        // anything is timed.
        controller->CaptureOutputDidOutputSampleBuffer(*controller->captureOutput(), frame);
        texture->Update();
        glFinish();
    }
    // Each run afresh: the other benchmarks of the program end by clearing the
    // rendering context and the camera list.
    bool Prepare()
    {
        // The controller is tested first, so a failed set-up returns before anything is touched.
        if (controller == nullptr || !orvex::test::MakeTestGLContextCurrent())
            return false;
        OrvexSetRenderingContext(orvex::test::GetTestEAGLContext());
        SetGfxDevice(device);
        controller->CaptureOutputDidOutputSampleBuffer(*controller->captureOutput(), frame);
        // Starting from 0 means that a size call which fills in nothing also counts as not ready.
        // Only a full 640x480 frame lets a benchmark run.
        int width = 0, height = 0;
        OrvexCameraCaptureSize(controller, &width, &height);
        return width == kFrameWidth && height == kFrameHeight;
    }
    // The record as the frame callback leaves it: a new frame, not yet read.
    void FrameArrives() { WebCamFrameArrived(texture->GetCaptureRecord()->lastTexture, const_cast<WebCamTextureCaptureRecord*>(texture->GetCaptureRecord())); }
};

// One instance serves all the web-cam benchmarks, so whatever one of them changes on the texture
// it has to put back.
WebCamBench& GetWebCamBench()
{
    static WebCamBench bench;
    return bench;
}

// The playing texture with its first frame, or null with the benchmark
// skipped.
WebCamBench* PreparedWebCamBench(benchmark::State& state)
{
    WebCamBench& bench = GetWebCamBench();
    if (bench.Prepare())
        return &bench;
    state.SkipWithError("no web-cam texture with a frame");
    return nullptr;
}

// A new frame taken over: the frame's registration under the texture's id,
// the bind and the sampling state.
void BM_WebCamUpdateWithNewFrame(benchmark::State& state)
{
    WebCamBench* prepared = PreparedWebCamBench(state);
    if (prepared == nullptr)
        return;
    WebCamBench& bench = *prepared;
    for (auto _ : state)
    {
        // Marks the frame already held as new, without going through the controller again, so
        // sampling the camera image is not part of this time. Without it, later passes would find
        // no new frame to take over.
        bench.FrameArrives();
        bench.texture->Update();
        benchmark::DoNotOptimize(bench.texture->DidUpdateThisFrame());
    }
}
BENCHMARK(BM_WebCamUpdateWithNewFrame)->Apply(orvex::bench::Measure<300, 3>);

// The pixels of a new frame on request.
void BM_WebCamGetImageBuffer(benchmark::State& state)
{
    WebCamBench* prepared = PreparedWebCamBench(state);
    if (prepared == nullptr)
        return;
    WebCamBench& bench = *prepared;
    for (auto _ : state)
    {
        bench.FrameArrives();
        benchmark::DoNotOptimize(bench.texture->GetImageBuffer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameWidth * kFrameHeight * 4);
}
BENCHMARK(BM_WebCamGetImageBuffer)->Apply(orvex::bench::Measure<300, 3>);

// The baseline for GetImageBuffer: the same frame size read straight from the controller into
// memory allocated ahead of the loop, with no texture in between.
void BM_CaptureReadToMemory(benchmark::State& state)
{
    WebCamBench* prepared = PreparedWebCamBench(state);
    if (prepared == nullptr)
        return;
    WebCamBench& bench = *prepared;
    std::vector<uint32_t> pixels(size_t(kFrameWidth) * kFrameHeight);
    for (auto _ : state)
    {
        OrvexCameraCaptureReadToMemory(bench.controller, pixels.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameWidth * kFrameHeight * 4);
}
BENCHMARK(BM_CaptureReadToMemory)->Apply(orvex::bench::Measure<300, 3>);

// The player's per-frame step over 16 video textures that do not play.
void BM_VideoStepOver16Idle(benchmark::State& state)
{
    WebCamBench* prepared = PreparedWebCamBench(state);
    if (prepared == nullptr)
        return;
    WebCamBench& bench = *prepared;
    // The shared texture is still playing from its set-up and would not count as idle.
    bench.texture->Pause();
    std::vector<WebCamTexture*> idle;
    // Tops the number up to 16 instead of adding 16, so textures that already exist are counted
    // in. The loop ends only because each creation raises the count.
    while (GetVideoTextureCount() < 16)
        idle.push_back(CreateWebCamTexture("Back Camera", 16, 16, 30));
    AudioModule module;
    for (auto _ : state)
        module.UpdateVideoTextures();
    // Destroys just the textures made here; the shared one stays and is set playing again for the
    // benchmarks that follow.
    for (WebCamTexture* texture : idle)
        DestroySingleObject(texture);
    bench.texture->Play();
}
BENCHMARK(BM_VideoStepOver16Idle)->Apply(orvex::bench::Measure<300, 3>);

// Busy waits: the baselines of the absolute budgets.
void Budget(benchmark::State& state)
{
    // The argument is the length in microseconds, so Arg(5) waits 5 us in each pass and is
    // reported as "Budget/5".
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(5)->Arg(1)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The part after the slash is the benchmark's argument: changing an Arg above means changing the
// name here as well. A new frame has 5 us, the idle step 1 us.
ORVEX_BENCH_TARGET_WITHIN("BM_WebCamUpdateWithNewFrame", "Budget/5", 1.0);
// Handing out the pixels through the texture may cost at most a fifth more than the direct read.
ORVEX_BENCH_TARGET_WITHIN("BM_WebCamGetImageBuffer", "BM_CaptureReadToMemory", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_VideoStepOver16Idle", "Budget/1", 1.0);
}
