#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstring>

#include "Classes/Orvex/CameraCapture.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Media/Capture.h"
#include "Runtime/Video/WebCamTexture.h"
#include "bench/support/BenchTargets.h"
#include "tests/support/GLTestContext.h"

// A camera frame of 640x480 BGRA pixels reaches the engine as a texture:
// the controller's frame arrival (sampling through the video texture cache
// and the web-cam callback) against a plain upload of the same bytes into
// an RGBA texture, both finished by the GL.
namespace
{
using namespace orvex::media;

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

SampleBufferRef MakeFrame()
{
    auto sample = std::make_shared<SampleBuffer>();
    sample->imageBuffer = MakePixelBuffer(kFrameWidth, kFrameHeight);
    sample->imageBuffer->LockBaseAddress(0);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
        {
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
    SetVideoCaptureDevices({std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack)});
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
        glFinish();
        benchmark::DoNotOptimize(record.lastTexture);
    }
    OrvexCameraCaptureStop(capture);
    SetVideoCaptureDevices({});
    OrvexSetRenderingContext(nullptr);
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
    frame->imageBuffer->LockBaseAddress(kPixelBufferLockReadOnly);
    const uint8_t* pixels = frame->imageBuffer->GetBaseAddress();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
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
}
