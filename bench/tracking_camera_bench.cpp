// Camera frames into tracking graphs against their budgets: the pixel
// converters (colour in source pixels per second, full-size grey against a
// copy of the luma plane), one 1280 x 720 capture callback (against 2 ms and
// against the same work called directly), one camera-node step (against
// 50 us) and the frame-pyramid fetch (against 0.5 ms computing, 20 us
// reusing another node's levels). Absolute budgets are spins of that length
// in the same run.
#include <benchmark/benchmark.h>

#include <tinyxml.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Platform/CameraModule.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PixelConverter.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
// This namespace-scope object is constructed before main runs a benchmark and lives until the
// process exits, so the rigs below never build or drop kit objects outside its lifetime.
orvex::bench::EngineMemory g_EngineMemory;
namespace media = orvex::media;

// Scale pairs handed to the converter and to the camera outputs: full size keeps 1280 x 720, half
// size gives 640 x 360, a quarter of the pixels.
const float kFull[2] = {1, 1};
const float kHalf[2] = {0.5f, 0.5f};

std::vector<uint8_t> Frame(int width, int height)
{
    // NV12 layout: a full luma plane followed by interleaved chroma at half its size. At 640 x 480
    // that is 307,200 + 153,600 = 460,800 bytes.
    std::vector<uint8_t> frame(static_cast<size_t>(width * height * 3 / 2));
    // The multiplier varies neighbouring bytes and the shifted term moves the pattern by one every
    // 512 bytes, so the content is neither flat nor a plain repeat, yet identical in every run.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    return frame;
}

// Size of a packed output. Half size divides the pixel count by four, and a target that is neither
// grey nor RGB565 counts as three bytes a pixel. RGB565 at half of 640 x 480 needs 76,800 * 2 =
// 153,600 bytes.
size_t OutputBytes(uint32_t target, int width, int height, bool half)
{
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height) / (half ? 4 : 1);
    return pixels * (target == VRIX::kPixelFormatGrayscale ? 1 : target == VRIX::kPixelFormatRGB565 ? 2 : 3);
}

// Args: target format, half size, width, height. Bytes processed: source pixels.
void BM_Convert(benchmark::State& state)
{
    const uint32_t target = static_cast<uint32_t>(state.range(0));
    const bool half = state.range(1) != 0;
    const int width = static_cast<int>(state.range(2)), height = static_cast<int>(state.range(3));
    const std::vector<uint8_t> frame = Frame(width, height);
    std::vector<uint8_t> out(OutputBytes(target, width, height, half));
    VRIX::PixelConverterNV12 converter;
    for (auto _ : state)
    {
        // The output buffer is allocated before the loop and overwritten by each pass, so
        // allocation stays out of the timing.
        converter.convert(target, frame.data(), width, height, half ? kHalf : kFull, out.data(), 0, 0, 0, 0, 0);
        // Handing the pointer to the optimiser barrier and then clobbering memory makes the
        // converted pixels count as read; without the pair the compiler could treat the writes as
        // dead.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One byte is counted per source pixel whatever the target format or scale, so the rate reads
    // as source pixels per second and full and half size share one target.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}
void ConvertArgs(benchmark::internal::Benchmark* b)
{
    // These literals end up in the benchmark names in decimal: 0x10001101 becomes 268439809, and
    // the next two 268439810 and 268439811. The target lines at the end of the file spell those
    // names, so a change here has to be made there too.
    for (int64_t target : {0x10001101, 0x10001102, 0x10001103})
        for (int64_t half : {0, 1})
            for (auto size : {std::pair<int64_t, int64_t>{640, 480}, {1280, 720}})
                b->Args({target, half, size.first, size.second});
}
BENCHMARK(BM_Convert)->Apply(ConvertArgs)->Apply(orvex::bench::Measure<200, 3>);

void BM_LumaMemcpy(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> frame = Frame(width, height);
    std::vector<uint8_t> out(static_cast<size_t>(width * height));
    for (auto _ : state)
    {
        // The output vector holds width * height bytes, so the copy stops at the end of the luma
        // plane and moves as many bytes as the full-size grey conversion writes.
        std::memcpy(out.data(), frame.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LumaMemcpy)->Args({640, 480})->Args({1280, 720})->Apply(orvex::bench::Measure<200, 3>);

// ---- the capture callback

// A module over one back camera at 1280 x 720 with the three outputs.
struct CaptureRig
{
    CaptureRig()
    {
        device = std::make_shared<media::CaptureDevice>("Back", media::CaptureDevicePosition::kBack);
        // The device list is process-wide state: it is filled before the camera layer is
        // initialised and emptied again by the destructor.
        media::SetVideoCaptureDevices({device});
        orvex::ui::DeviceSettings settings;
        settings.model = "iPhone5,1";
        orvex::ui::SetDeviceSettings(settings);
        PLInstallPlatformHooks();
        PLCaptureSizeRegistryInit();
        PLCameraInit();
        const PLCameraRecord descriptor = {-1, kARCameraDirectionBack, 90, kARCameraTypeDefault, nullptr, 0};
        // The width and height members are declared further down, but their default initialisers
        // run before the constructor body, so they already hold 1280 and 720 here.
        PLCaptureMode mode = {width, height, VRIX::kPixelFormatNV12, 30, 0, nullptr, 0};
        handle = PLCameraOpen(&descriptor, &mode, nullptr);
        // A plain pointer taken from the smart pointer in the module's cache. The rig does not own
        // the camera and must not use it once PLCameraDeinit has run.
        camera = VRIX::CurrentCameraModule()->cameraInfoCache()[0].get();
        sample = std::make_shared<media::SampleBuffer>();
        sample->imageBuffer = media::MakeBiPlanarPixelBuffer(width, height);
        const std::vector<uint8_t> frame = Frame(width, height);
        // Each plane is filled with a single memcpy, which takes its rows as packed: 921,600 luma
        // bytes for plane 0, then the 460,800 chroma bytes that follow them in the frame for plane
        // 1.
        std::memcpy(sample->imageBuffer->GetBaseAddressOfPlane(0), frame.data(), static_cast<size_t>(width * height));
        std::memcpy(sample->imageBuffer->GetBaseAddressOfPlane(1), frame.data() + width * height,
                    static_cast<size_t>(width * height / 2));
    }
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count, and each call builds a new rig, so the global camera state has to be undone here, in
    // the reverse order of the setup.
    ~CaptureRig()
    {
        PLCameraDeinit();
        PLCaptureSizeRegistryDeinit();
        media::SetVideoCaptureDevices({});
    }
    // The same three formats and scales are converted by hand in BM_PackAndConvertDirect720p.
    // Change both together, or the 1.3 ratio between them stops comparing equal work.
    void AddOutputs()
    {
        const uint32_t grey = VRIX::kPixelFormatGrayscale, rgb565 = VRIX::kPixelFormatRGB565;
        PLCameraAddOutput(handle, kFull, &grey);
        PLCameraAddOutput(handle, kHalf, &rgb565);
        PLCameraAddOutput(handle, kHalf, &grey);
    }
    const int width = 1280, height = 720;
    media::CaptureDeviceRef device;
    uintptr_t handle = 0;
    VRIX::CameraInfo* camera = nullptr;
    media::SampleBufferRef sample;
};

void BM_CaptureCallback720p(benchmark::State& state)
{
    CaptureRig rig;
    rig.AddOutputs();
    // The rig opens the camera but makes no start call, so the capturing status is stored by hand
    // for the loop and put back to open before the rig is destroyed.
    rig.camera->status.store(kARCameraStatusCapturing);
    for (auto _ : state)
        rig.camera->CaptureOutputDidOutputSampleBuffer(*rig.camera->captureOutput, rig.sample);
    rig.camera->status.store(kARCameraStatusOpen);
}
BENCHMARK(BM_CaptureCallback720p)->Apply(orvex::bench::Measure<300, 3>);

// The same pack and three conversions called directly.
void BM_PackAndConvertDirect720p(benchmark::State& state)
{
    // No outputs are added to this rig; it just supplies the camera and the sample, and the
    // conversions write to the local buffers.
    CaptureRig rig;
    VRIX::PixelConverterNV12 converter;
    std::vector<uint8_t> grey(1280 * 720), rgb565(640 * 360 * 2), greyHalf(640 * 360);
    for (auto _ : state)
    {
        // Packing comes first because all three conversions read the imageData it fills. It is
        // repeated in every pass, so its cost is part of the baseline.
        rig.camera->populateImageData(*rig.sample->imageBuffer);
        converter.convert(VRIX::kPixelFormatGrayscale, rig.camera->imageData, 1280, 720, kFull, grey.data(), 0, 0, 0,
                          0, 0);
        converter.convert(VRIX::kPixelFormatRGB565, rig.camera->imageData, 1280, 720, kHalf, rgb565.data(), 0, 0, 0,
                          0, 0);
        converter.convert(VRIX::kPixelFormatGrayscale, rig.camera->imageData, 1280, 720, kHalf, greyHalf.data(), 0, 0,
                          0, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PackAndConvertDirect720p)->Apply(orvex::bench::Measure<300, 3>);

void BM_TwoMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(2));
}
BENCHMARK(BM_TwoMilliseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- the camera node step

void BM_CameraNodeStep(benchmark::State& state)
{
    // Declared first and therefore destroyed last, after the node and graph references that use
    // its camera are gone.
    CaptureRig rig;
    VRIX::SmartPtr<VRIX::NodeGraph> graph(VRIX::NodeGraph::create());
    VRIX::SmartPtr<VRIX::INode> node(graph->createNode("Camera", nullptr));
    node->setInstanceName("cam");
    auto* camera = VRIX::TypeCast<VRIX::Camera>(node->node());
    // The rig's own handle is given up before the node is configured. From here on the callbacks
    // go through the node's cameraHandle, while rig.camera still names the same camera record.
    PLCameraClose(rig.handle);
    TiXmlDocument document;
    document.Parse("<Node><Config width='640' height='480' format='nv12'>"
                   "<OutputFormat size='640 480' format='grayscale'/></Config></Node>");
    camera->configure(document.RootElement());
    graph->addSource(camera->sourceInterface());
    VRIX::CameraInfo* info = rig.camera;
    auto sample = std::make_shared<media::SampleBuffer>();
    // The node is configured for 640 x 480, so the rig's 1280 x 720 sample does not fit and a
    // matching one is made.
    sample->imageBuffer = media::MakeBiPlanarPixelBuffer(640, 480);
    info->status.store(kARCameraStatusCapturing);
    // One frame record, kept: each step publishes it again.
    PLCameraRemoveCallback(camera->cameraHandle(), &VRIX::Camera::FrameCallback);
    ARCameraFrame_* kept = nullptr;
    // The lambda captures nothing, so it can serve as a plain callback; the address of the result
    // travels through the user pointer instead.
    auto keep = [](ARCameraFrame_* frame, void* out) { *static_cast<ARCameraFrame_**>(out) = frame; };
    PLCameraAddCallback(camera->cameraHandle(), keep, &kept);
    // The sample goes through the capture callback once, outside the loop, so capture and
    // conversion are not part of the 50 us step.
    info->CaptureOutputDidOutputSampleBuffer(*info->captureOutput, sample);
    PLCameraRemoveCallback(camera->cameraHandle(), keep);
    for (auto _ : state)
    {
        camera->onFrame(kept);
        // Clearing drops what the step published, so the store does not grow with the iteration
        // count. The clear is timed along with the step.
        graph->store().clear();
    }
    info->status.store(kARCameraStatusOpen);
    camera->closeCamera();
    graph->tearDown();
}
BENCHMARK(BM_CameraNodeStep)->Apply(orvex::bench::Measure<300, 3>);

void BM_FiftyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(BM_FiftyMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- frame pyramids

void PublishLevel0(VRIX::NodeGraph& graph, int64_t time)
{
    VRIX::SharedImage* image = graph.imagePool().acquire(VRIX::KitSize{640, 480}, VRIX::kPixelFormatGrayscale, 16);
    // The fill uses the stride rather than the width, so padding at the end of the rows is covered
    // as well.
    std::memset(image->pixels(), 90, static_cast<size_t>(image->stride()) * 480);
    auto* attribute = graph.attributePool().acquire<VRIX::AttributeImage>();
    attribute->setName("camera-image");
    // The same source name is given to both CameraFrameData objects in BM_FrameDataFetch; the two
    // have to stay equal.
    attribute->setSource("cam");
    attribute->setDataTime(VRIX::KitTimestamp::fromNanoseconds(time));
    attribute->setImage(image);
    graph.store().publish(attribute);
}

// Arg 0: the levels are computed; 1: another node's levels are reused.
void BM_FrameDataFetch(benchmark::State& state)
{
    VRIX::SmartPtr<VRIX::NodeGraph> graph(VRIX::NodeGraph::create());
    VRIX::CameraFrameData first, second;
    // Both objects get identical settings, so the levels the first one asks for are the ones the
    // second needs. The second is the one being timed.
    first.configure("cam", VRIX::KitSize{640, 480}, 4, 4);
    second.configure("cam", VRIX::KitSize{640, 480}, 4, 4);
    int64_t time = 0;
    for (auto _ : state)
    {
        // Clearing, publishing and the first object's fetch are preparation and stay outside the
        // timing.
        state.PauseTiming();
        graph->store().clear();
        // The time advances with each iteration, so every published image is new and no fetch is
        // served by the previous one. In the third iteration the image carries 3 ns and the
        // fetches are given 2 ns.
        PublishLevel0(*graph, ++time);
        if (state.range(0) == 1)
            first.fetch(*graph, VRIX::KitTimestamp::fromNanoseconds(time - 1));
        state.ResumeTiming();
        benchmark::DoNotOptimize(second.fetch(*graph, VRIX::KitTimestamp::fromNanoseconds(time - 1)));
    }
    first.reset();
    second.reset();
    graph->tearDown();
}
BENCHMARK(BM_FrameDataFetch)->Arg(0)->Arg(1)->Apply(orvex::bench::Measure<300, 3>);

void BM_HalfMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(500));
}
BENCHMARK(BM_HalfMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_TwentyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_TwentyMicroseconds)->Apply(orvex::bench::Measure<300, 3>);
}

// The rate counts source pixels, so 250e6 allows about 1.2 ms for a 640 x 480 frame and 3.7 ms for
// 1280 x 720.
#define KIT_COLOUR_TARGET(name) ORVEX_BENCH_TARGET_BYTES_PER_SECOND(name, 250e6)
// Names are the function followed by its arguments: target format, half flag, width, height.
KIT_COLOUR_TARGET("BM_Convert/268439810/0/640/480");
KIT_COLOUR_TARGET("BM_Convert/268439810/0/1280/720");
KIT_COLOUR_TARGET("BM_Convert/268439810/1/640/480");
KIT_COLOUR_TARGET("BM_Convert/268439810/1/1280/720");
KIT_COLOUR_TARGET("BM_Convert/268439811/0/640/480");
KIT_COLOUR_TARGET("BM_Convert/268439811/0/1280/720");
KIT_COLOUR_TARGET("BM_Convert/268439811/1/640/480");
KIT_COLOUR_TARGET("BM_Convert/268439811/1/1280/720");
ORVEX_BENCH_TARGET_WITHIN("BM_Convert/268439809/0/640/480", "BM_LumaMemcpy/640/480", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_Convert/268439809/0/1280/720", "BM_LumaMemcpy/1280/720", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_CaptureCallback720p", "BM_TwoMilliseconds", 1.0);
// The callback may cost at most 30 percent more than the bare packing and conversions, which
// bounds its own overhead separately from the 2 ms limit.
ORVEX_BENCH_TARGET_WITHIN("BM_CaptureCallback720p", "BM_PackAndConvertDirect720p", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_CameraNodeStep", "BM_FiftyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FrameDataFetch/0", "BM_HalfMillisecond", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FrameDataFetch/1", "BM_TwentyMicroseconds", 1.0);
