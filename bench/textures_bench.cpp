// The pending-upload list against calling the device directly: 200 textures
// of 256 x 256 RGBA32 (usable at their size, so no copies) uploaded by
// UploadPendingTextures, and the same device uploads made by hand. The
// device stages each upload's bytes as a driver would; the ratio is what the
// list, the id map, the settings and the reference counting add to it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureUploads.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"

namespace
{
constexpr int kTextureCount = 200;
constexpr int kSide = 256;

// Copies every upload into its staging buffer, and does nothing else.
class StagingDevice : public GfxDeviceNull
{
public:
    void UploadTexture2D(TextureID, TextureDimension, const uint8_t* data, size_t dataSize, int, int, int, int,
                         uint32_t, int, TextureColorSpace) override
    {
        staging.resize(dataSize);
        std::memcpy(staging.data(), data, dataSize);
        benchmark::DoNotOptimize(staging.data());
    }
    std::vector<uint8_t> staging;
};

struct TexturesBench
{
    StagingDevice* device;
    std::vector<Texture2D*> textures;

    TexturesBench()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        RunInitCallbacks();
        RegisterTextureClasses();
        RegisterAllEngineClasses();
        InitializeAllClasses();
        device = new StagingDevice();
        SetGfxDevice(device);
        for (int i = 0; i < kTextureCount; ++i)
        {
            Texture2D* texture =
                static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
            texture->InitTexture(kSide, kSide, kTexFormatRGBA32);
            texture->UploadTexture(false);  // storage made: later uploads refill it
            textures.push_back(texture);
        }
    }
};

TexturesBench& Bench()
{
    static TexturesBench bench;
    return bench;
}

void BM_DirectUploadTexture2D(benchmark::State& state)
{
    TexturesBench& bench = Bench();
    for (auto _ : state)
        for (Texture2D* texture : bench.textures)
        {
            const SharedTextureData* data = texture->GetTextureData();
            bench.device->UploadTexture2D(texture->GetTextureID(), kTexDim2D, data->GetData(),
                                          static_cast<size_t>(data->GetImageSize()), kSide, kSide, kTexFormatRGBA32,
                                          1, 0x11, 0, kTexColorSpaceLinear);
        }
}
BENCHMARK(BM_DirectUploadTexture2D)->Apply(orvex::bench::Measure<500, 3>);

void BM_UploadPendingTextures(benchmark::State& state)
{
    TexturesBench& bench = Bench();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (Texture2D* texture : bench.textures)
            AddPendingTextureUpload(texture);
        state.ResumeTiming();
        UploadPendingTextures();
    }
}
BENCHMARK(BM_UploadPendingTextures)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_UploadPendingTextures", "BM_DirectUploadTexture2D", 1.2);
