// Procedural materials against the plain work they stand on.
//
// The disk cache: a behaviour-4 material's four 512 x 512 RGBA32 outputs
// (full chains) served from its cache folder, against reading the same files
// with File::Read into four buffers of their size.
//
// The upload step: one Update integrating 41 finished requests of one
// 256 x 256 RGBA32 level each, against 41 direct UploadTexture2DData calls
// of the same bytes, both on the null device; the buffers are made outside
// the timing and given back inside it on both sides (the Update frees them).
//
// Queueing: an input change and a generation request for an idle linked
// material (the request it joins is already queued), against a locked
// append to a dynamic_array.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Substance/SubstanceSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "bench/support/KeepValue.h"
#include "tests/support/SubstancePackages.h"

namespace
{
constexpr int kCachedSide = 512;
constexpr int kCachedOutputs = 4;
constexpr int kIntegrated = 41;
constexpr int kUploadSide = 256;

template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

struct SubstanceBench
{
    SubstanceSystem* system = nullptr;
    ProceduralMaterial* cached = nullptr;
    std::vector<std::string> cacheFiles;
    std::vector<ProceduralTexture*> uploadTextures;
    ProceduralMaterial* idle = nullptr;
    std::string root;

    // The cache folder goes with the program; the engine's objects are left.
    ~SubstanceBench() { std::filesystem::remove_all(root); }

    SubstanceBench()
    {
        RegisterTextureClasses();
        RegisterSubstanceClasses();
        orvex::bench::StartObjectModelEngine(true);
        SetGfxDevice(new GfxDeviceNull());
        SubstanceArchive::CreateSubstanceSystem();
        system = GetSubstanceSystem();
        char made[] = "/tmp/orvex-substance-bench-XXXXXX";
        if (mkdtemp(made) == nullptr)
            std::abort();
        root = made;
        SetLibraryPath(made);
        GetBundleCacheManager().Init();

        // The cached material: four outputs written once.
        cached = Make<ProceduralMaterial>();
        cached->SetLoadingBehavior(ProceduralMaterial::kCache);
        cached->GetHash().hashData.bytes[0] = 77;
        std::vector<uint8_t> pixels(CalculateMipMapOffset(kCachedSide, kCachedSide, kTexFormatRGBA32,
                                                          CalculateMipCount(kCachedSide, kCachedSide)),
                                    0x5A);
        for (int i = 0; i < kCachedOutputs; ++i)
        {
            ProceduralTexture* t = Make<ProceduralTexture>();
            t->SetFormat(1);
            t->SetSubstanceTextureUID(static_cast<uint64_t>(100 + i) << 32);
            cached->GetTextureReferences().push_back(PPtr<ProceduralTexture>(t->GetInstanceID()));
        }
        cached->SetPackageReference(PPtr<SubstanceArchive>(Make<SubstanceArchive>()->GetInstanceID()));
        cached->AwakeDependencies();
        const std::string folder = cached->GetCacheFolder();
        for (ProceduralTexture* t : cached->GetTextures())
        {
            SubstanceOutputImage o = {};
            o.buffer = pixels.data();
            o.width = kCachedSide;
            o.height = kCachedSide;
            std::string path;
            if (!cached->WriteCachedOutput(folder, t, o, path))
                std::abort();
            cacheFiles.push_back(path);
        }
        WriteEntryInfoFile(folder, cacheFiles);

        for (int i = 0; i < kIntegrated; ++i)
        {
            ProceduralTexture* t = Make<ProceduralTexture>();
            t->SetFormat(1);
            t->OnAfterLoad(0);
            uploadTextures.push_back(t);
        }

        // The idle linked material, its request queued.
        const float a[4] = {1, 0.5f, 0.25f, 1};
        const std::vector<uint8_t> package = orvex::test::WriteSubstancePackage({orvex::test::MakeBasicGraph("A", 0, a, a)});
        SubstanceArchive* archive = Make<SubstanceArchive>();
        archive->SetPackageData(package.data(), package.size());
        idle = Make<ProceduralMaterial>();
        idle->SetPackageReference(PPtr<SubstanceArchive>(archive->GetInstanceID()));
        idle->SetPrototypeName("A");
        SubstanceInput tint;
        tint.name = "tint";
        tint.internalIdentifier = 3;
        idle->GetInputs().push_back(tint);
        ProceduralTexture* t = Make<ProceduralTexture>();
        t->SetFormat(1);
        t->SetSubstanceTextureUID(100ull << 32);
        idle->GetTextureReferences().push_back(PPtr<ProceduralTexture>(t->GetInstanceID()));
        idle->OnAfterLoad(0);
        system->LinkWaiting();
        if (idle->GetSubstanceHandle() == nullptr)
            std::abort();
    }
};

SubstanceBench& Bench()
{
    static SubstanceBench bench;
    return bench;
}

// Before a benchmark that needs the worker idle: the queueing benchmark's
// closing step wakes the worker for the request it then drops, and the worker
// may have taken it first. Waits for that computation and integrates it (and
// any other finished request), so no request is computing or finished. A
// woken worker then still runs the rest of its steps, and would take a request
// queued meanwhile: wait until it has gone back to sleep (nothing here wakes it).
void SettleWorker(SubstanceBench& bench)
{
    bench.system->WaitForAll();
    while (bench.system->GetFinishedCount() != 0)
        bench.system->Update(false);
    while (!bench.system->IsWorkerAsleep())
        Thread::Sleep(0.001);
}

void BM_LockedAppend(benchmark::State& state)
{
    RecursiveMutex lock;
    dynamic_array<float> values;
    float v = 0.0f;
    for (auto _ : state)
    {
        lock.Lock();
        values.push_back(v);
        lock.Unlock();
        v += 1.0f;
        if (values.size() == 4096)
            values.resize_uninitialized(0);
    }
    benchmark::DoNotOptimize(values.data());
}
BENCHMARK(BM_LockedAppend)->Apply(orvex::bench::Measure<300, 3>);

void BM_SetInputAsyncAndQueue(benchmark::State& state)
{
    SubstanceBench& bench = Bench();
    SettleWorker(bench);
    const std::string name = "tint";
    SubstanceValue value;
    for (auto _ : state)
    {
        value.scalar[0] += 1.0f;
        bench.system->SetInputAsync(bench.idle, name, value);
        bench.system->QueueForGeneration(bench.idle);
    }
    if (bench.system->GetGenerationQueueSize() != 1 || bench.system->GetPendingInputCount() != 0)
        state.SkipWithError("the material's one request did not take the inputs");
    // Nothing of it is left for the worker.
    bench.system->Update(true);
}
BENCHMARK(BM_SetInputAsyncAndQueue)->Apply(orvex::bench::Measure<300, 3>);

void BM_FileReadCacheFiles(benchmark::State& state)
{
    SubstanceBench& bench = Bench();
    void* pixels[kCachedOutputs] = {};
    for (auto _ : state)
    {
        // Four buffers live at once, as the outputs of one request are.
        for (int i = 0; i < kCachedOutputs; ++i)
        {
            File file;
            file.Open(bench.cacheFiles[static_cast<size_t>(i)], kFileRead);
            uint8_t header[20];
            file.Read(header, sizeof(header));
            int32_t n = 0;
            std::memcpy(&n, header + 16, 4);
            pixels[i] = std::malloc(static_cast<size_t>(n));
            file.Read(pixels[i], static_cast<uint64_t>(n));
            orvex::bench::KeepValue(pixels[i]);
            file.Close();
        }
        for (void* p : pixels)
            std::free(p);
    }
}
BENCHMARK(BM_FileReadCacheFiles)->Apply(orvex::bench::Measure<500, 3>);

void BM_LoadOutputsFromCache(benchmark::State& state)
{
    SubstanceBench& bench = Bench();
    SettleWorker(bench);
    for (auto _ : state)
    {
        std::set<uint32_t> cached;
        // With no request computing, the outputs read are freed.
        if (!bench.cached->LoadOutputsFromCache(cached) || cached.size() != kCachedOutputs)
        {
            state.SkipWithError("an output did not come from the cache");
            break;
        }
    }
}
BENCHMARK(BM_LoadOutputsFromCache)->Apply(orvex::bench::Measure<500, 3>);

void BM_DirectUploadTexture2DData(benchmark::State& state)
{
    SubstanceBench& bench = Bench();
    const size_t bytes = static_cast<size_t>(kUploadSide) * kUploadSide * 4;
    std::vector<void*> buffers(bench.uploadTextures.size());
    for (auto _ : state)
    {
        state.PauseTiming();
        for (void*& b : buffers)
        {
            b = SubstanceSystem::OnMalloc(bytes, 16);
            std::memset(b, 1, bytes);
        }
        state.ResumeTiming();
        // The same uploads, and the buffers given back after them.
        for (size_t i = 0; i < buffers.size(); ++i)
            UploadTexture2DData(bench.uploadTextures[i]->GetTextureID(), static_cast<const uint8_t*>(buffers[i]),
                                bytes, kUploadSide, kUploadSide, 1, kTexFormatRGBA32, 0, 0, kTexColorSpaceLinear, 0);
        for (void* b : buffers)
            SubstanceSystem::OnFreeMemory(b);
    }
}
BENCHMARK(BM_DirectUploadTexture2DData)->Apply(orvex::bench::Measure<500, 3>);

void BM_UpdateIntegrating41(benchmark::State& state)
{
    SubstanceBench& bench = Bench();
    const size_t bytes = static_cast<size_t>(kUploadSide) * kUploadSide * 4;
    // The idle material's request (queued at set-up, or left by the queueing
    // benchmark, which runs before or after this one) is computed and
    // integrated first: only the 41 requests made here are timed.
    SettleWorker(bench);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (ProceduralTexture* t : bench.uploadTextures)
        {
            GenerationRequest* request = new GenerationRequest(nullptr);
            SubstanceOutputImage& o = request->outputs[t];
            o = {};
            o.buffer = SubstanceSystem::OnMalloc(bytes, 16);
            std::memset(o.buffer, 1, bytes);
            o.width = kUploadSide;
            o.height = kUploadSide;
            o.mipCount = 1;
            bench.system->AddFinishedRequest(request);
        }
        state.ResumeTiming();
        bench.system->Update(false);
    }
    if (bench.system->GetFinishedCount() != 0)
        state.SkipWithError("requests were left");
}
BENCHMARK(BM_UpdateIntegrating41)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_LoadOutputsFromCache", "BM_FileReadCacheFiles", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateIntegrating41", "BM_DirectUploadTexture2DData", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_SetInputAsyncAndQueue", "BM_LockedAppend", 5);
