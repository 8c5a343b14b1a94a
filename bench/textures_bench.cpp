// The pending-upload list against calling the device directly: 200 textures
// of 256 x 256 RGBA32 (usable at their size, so no copies) uploaded by
// UploadPendingTextures, and the same device uploads made by hand. The
// device stages each upload's bytes as a driver would; the ratio is what the
// list, the id map, the settings and the reference counting add to it.
//
// The temporary render-texture pool against making the texture: a borrow and
// return of a pooled 256 x 256 target in steady state, and a RenderTexture
// constructed (with its instance ID and device ids), made into a target (its
// surfaces created) and destroyed, as a pass without the pool would. No
// surface may be made once the pool is warm.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureUploads.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
constexpr int kTextureCount = 200;
constexpr int kSide = 256;

// Copies every upload into its staging buffer; gives every render surface
// zeroed storage of 4 bytes a texel, as a driver allocates it; does nothing
// else. Counts the colour surfaces it makes.
class StagingDevice : public GfxDeviceNull
{
public:
    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override
    {
        ++surfacesMade;
        return WithStorage(GfxDeviceNull::CreateRenderColorSurface(texture, width, height, samples, depth, dimension,
                                                                   format, flags));
    }
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat, uint32_t flags) override
    {
        return WithStorage(
            GfxDeviceNull::CreateRenderDepthSurface(texture, width, height, samples, dimension, depthFormat, flags));
    }
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override
    {
        storage.erase(surface);
        GfxDeviceNull::DestroyRenderSurface(surface);
    }
    RenderSurfaceBase* WithStorage(RenderSurfaceBase* surface)
    {
        std::vector<uint8_t>& bytes = storage[surface];
        bytes.assign(size_t(surface->width) * surface->height * 4, 0);
        benchmark::DoNotOptimize(bytes.data());
        return surface;
    }
    int surfacesMade = 0;
    std::unordered_map<const RenderSurfaceBase*, std::vector<uint8_t>> storage;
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
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.renderTexturesSupported = true;
        caps.maxRenderTextureSize = 4096;
        caps.renderTextureLevel = 2;
        for (int format = 0; format <= 9; ++format)
            caps.renderTextureFormatSupported[format] = true;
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

void BM_RenderTextureConstructDestroy(benchmark::State& state)
{
    Bench();
    for (auto _ : state)
    {
        RenderTexture* texture =
            static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemTexture, kCreateDefault));
        texture->SetWidth(256);
        texture->SetHeight(256);
        texture->OnAfterLoad(4);
        texture->Create();
        orvex::bench::KeepValue(texture);
        DestroySingleObject(texture);
    }
}
BENCHMARK(BM_RenderTextureConstructDestroy)->Apply(orvex::bench::Measure<500, 3>);

void BM_TempBufferGetRelease(benchmark::State& state)
{
    TexturesBench& bench = Bench();
    TempBufferManager pool;
    // Warm: the pooled texture has its surfaces, the node pools their chunks.
    RenderTexture* warm = pool.GetTempBuffer(256, 256, 2, 0, 0, 0, 1);
    warm->Create();
    pool.ReleaseTempBuffer(warm);
    const int surfaces = bench.device->surfacesMade;
    for (auto _ : state)
    {
        RenderTexture* texture = pool.GetTempBuffer(256, 256, 2, 0, 0, 0, 1);
        orvex::bench::KeepValue(texture);
        pool.ReleaseTempBuffer(texture);
    }
    if (bench.device->surfacesMade != surfaces || pool.GetTextureCount() != 1)
        state.SkipWithError("the warm pool made surfaces or textures");
    pool.Cleanup();
}
BENCHMARK(BM_TempBufferGetRelease)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_UploadPendingTextures", "BM_DirectUploadTexture2D", 1.2);
ORVEX_BENCH_TARGET_FASTER("BM_TempBufferGetRelease", "BM_RenderTextureConstructDestroy", 20);
