// The kit manager's frame over the scripted kit: one update with 10 results
// and 20 button records against a 10 us budget, with no managed allocation
// but the two word arrays each distributed frame renews; the same with one
// 640 x 480 RGB888 camera image updated against the two copies of its
// 921,600 bytes it costs at least (the kit's fill, the image's copy); and
// the image into a texture against reading and writing the texture's
// pixels alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "tests/support/FakeVrixWrapper.h"
#include "tests/support/TestImage.h"

namespace
{
using Frame = orvex::test::FakeVrixWrapper::Frame;
using Vesprin::CameraDeviceImpl;
using Vesprin::VRIXManagerImpl;

constexpr int32_t kWidth = 640, kHeight = 480, kRGB888 = 2;
constexpr size_t kImageBytes = size_t(kWidth) * kHeight * 3;

const bool g_TextureClassesRegistered = (RegisterTextureClasses(), true);

int32_t NotTheEditor()
{
    return 0;
}

// The player on the null device with the runtime and the engine's
// bindings, "Vesprin.dll", the scripted kit in the wrapper's place, the AR
// camera in the scene (as every kit scene has one: without it each frame's
// word poses log that it is missing) and an initialised kit manager.
struct Bridge
{
    static constexpr const char* kAssembly = "VesprinBench.dll";
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    VRIXManagerImpl* manager = nullptr;

    Bridge()
    {
        (void)g_TextureClassesRegistered;
        RegisterRuntimeBindings();
        RegisterVesprinImage();
        AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&NotTheEditor));
        kit = std::make_unique<orvex::test::FakeVrixWrapper>();
        kit->Install();
        using B = Vesprin::VRIXAbstractBehaviour;
        ScriptingClassPtr arCamera = orvex::test::AddTestClass(kAssembly, "Bench", "ARCamera", &B::kClassDef, 0);
        orvex::test::AddTestMethodOfShape(arCamera, ".ctor", {}, mrt::TypeRef{&mrt::kVoidClass, 0},
                                          [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                                              B::Ctor(static_cast<B*>(target));
                                              return nullptr;
                                          });
        AddComponent(*CreateGameObjectWithComponents("ARCamera", "Transform", nullptr), MonoBehaviour::kClassID,
                     arCamera);
        manager = static_cast<VRIXManagerImpl*>(Vesprin::VRIXManager::get_Instance());
        VRIXManagerImpl::Init(manager);
    }
};

Bridge& TheBridge()
{
    static Bridge* bridge = new Bridge();
    return *bridge;
}

Frame ResultsFrame()
{
    Frame frame;
    frame.frameIndex = 1;
    for (int32_t i = 0; i < 10; ++i)
    {
        Vesprin::TrackableResultData result{};
        result.pose.orientation.w = 1;
        result.status = 3;
        result.id = i + 1;
        frame.trackables.push_back(result);
    }
    for (int32_t i = 0; i < 20; ++i)
        frame.buttons.push_back(Vesprin::VirtualButtonData{i, i & 1});
    return frame;
}

void BM_KitManagerUpdate(benchmark::State& state)
{
    Bridge& bridge = TheBridge();
    const Frame frame = ResultsFrame();
    bridge.kit->QueueFrame(frame);
    VRIXManagerImpl::Update(bridge.manager, OrvexEngine::ScreenOrientation::Portrait);
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        // Frames queued a thousand at a time, outside the measured time.
        if (bridge.kit->QueuedFrames() == 0)
        {
            state.PauseTiming();
            for (int i = 0; i < 1000; ++i)
                bridge.kit->QueueFrame(frame);
            state.ResumeTiming();
        }
        const uint64_t before = mrt::GetThreadAllocationCount();
        benchmark::DoNotOptimize(VRIXManagerImpl::Update(bridge.manager, OrvexEngine::ScreenOrientation::Portrait));
        allocations += mrt::GetThreadAllocationCount() - before;
    }
    while (bridge.kit->QueuedFrames() != 0)
        VRIXManagerImpl::Update(bridge.manager, OrvexEngine::ScreenOrientation::Portrait);
    if (allocations != 2 * uint64_t(state.iterations()))
        state.SkipWithError("the update allocated more than the two word arrays");
}
BENCHMARK(BM_KitManagerUpdate)->Apply(orvex::bench::Measure<300, 3>);

// The frame with the image updated: the fake fills the header's buffer, the
// image copies it into its pixels.
void BM_KitManagerUpdateWithImage(benchmark::State& state)
{
    Bridge& bridge = TheBridge();
    CameraDeviceImpl* camera = static_cast<CameraDeviceImpl*>(Vesprin::CameraDevice::get_Instance());
    bridge.kit->SetAnswer(Vesprin::VRIXOperation::VrixSetFrameFormat, 1);
    CameraDeviceImpl::SetFrameFormat(camera, Vesprin::Image::PIXEL_FORMAT::RGB888, true);
    Frame frame = ResultsFrame();
    frame.images.push_back({kRGB888, kWidth, kHeight, kWidth * 3, std::vector<uint8_t>(kImageBytes, 0x40)});
    // The first frame sizes the buffers.
    bridge.kit->QueueFrame(frame);
    VRIXManagerImpl::Update(bridge.manager, OrvexEngine::ScreenOrientation::Portrait);
    for (auto _ : state)
    {
        state.PauseTiming();
        bridge.kit->QueueFrame(frame);
        state.ResumeTiming();
        benchmark::DoNotOptimize(VRIXManagerImpl::Update(bridge.manager, OrvexEngine::ScreenOrientation::Portrait));
    }
    Vesprin::Image* image = CameraDeviceImpl::GetCameraImage(camera, Vesprin::Image::PIXEL_FORMAT::RGB888);
    if (image == nullptr || mrt::ArrayData(static_cast<Vesprin::ImageImpl*>(image)->mData)[kImageBytes - 1] != 0x40)
        state.SkipWithError("the image did not receive its pixels");
    CameraDeviceImpl::SetFrameFormat(camera, Vesprin::Image::PIXEL_FORMAT::RGB888, false);
}
BENCHMARK(BM_KitManagerUpdateWithImage)->Apply(orvex::bench::Measure<300, 3>);

void BM_TwoImageCopies(benchmark::State& state)
{
    std::vector<uint8_t> source(kImageBytes, 0x40), middle(kImageBytes), target(kImageBytes);
    for (auto _ : state)
    {
        std::memcpy(middle.data(), source.data(), kImageBytes);
        benchmark::ClobberMemory();
        std::memcpy(target.data(), middle.data(), kImageBytes);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
}
BENCHMARK(BM_TwoImageCopies)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin10us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(10));
}
BENCHMARK(BM_Spin10us)->Apply(orvex::bench::Measure<300, 3>);

// The camera image into a texture of its size and format.
struct TextureCase
{
    Vesprin::ImageImpl* image = nullptr;
    OrvexEngine::Texture2D* texture = nullptr;
    uint32_t handles[2] = {};
    TextureCase()
    {
        TheBridge();
        image = Vesprin::ImageImpl::New();
        image->mPixelFormat = Vesprin::Image::PIXEL_FORMAT::RGB888;
        image->mWidth = image->mBufferWidth = kWidth;
        image->mHeight = image->mBufferHeight = kHeight;
        image->mStride = kWidth * 3;
        image->mData = mrt::ArrayNew(&mrt::kByteClass, int64_t(kImageBytes));
        std::memset(mrt::ArrayData(image->mData), 0x40, kImageBytes);
        image->mDataSet = true;
        texture = OrvexEngine::Texture2D::New(kWidth, kHeight, OrvexEngine::TextureFormat::RGB24, false);
        handles[0] = mrt::HandleNew(image);
        handles[1] = mrt::HandleNew(texture);
    }
};
TextureCase& Texture()
{
    static TextureCase* texture = new TextureCase();
    return *texture;
}

void BM_CopyToTexture(benchmark::State& state)
{
    TextureCase& c = Texture();
    for (auto _ : state)
        Vesprin::ImageImpl::CopyToTexture(c.image, c.texture);
    mrt::Array* pixels = OrvexEngine::Texture2D::GetPixels(c.texture);
    if (reinterpret_cast<const OrvexEngine::Color*>(mrt::ArrayData(pixels))[kWidth * kHeight - 1].g < 0.2f)
        state.SkipWithError("the texture did not receive the image");
}
BENCHMARK(BM_CopyToTexture)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_TexturePixelsAlone(benchmark::State& state)
{
    TextureCase& c = Texture();
    for (auto _ : state)
        OrvexEngine::Texture2D::SetPixels(c.texture, OrvexEngine::Texture2D::GetPixels(c.texture));
}
BENCHMARK(BM_TexturePixelsAlone)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_KitManagerUpdate", "BM_Spin10us", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_KitManagerUpdateWithImage", "BM_TwoImageCopies", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_CopyToTexture", "BM_TexturePixelsAlone", 1.5);
