/*
 * Measures how fast web stream containers are unpacked and a file is downloaded, and sets the
 * results against reference figures. The first call of Engine() starts the runtime and writes one
 * compressed and one raw container, which the benchmarks share and only read. FeedAndFinish pushes
 * a container through a new WebStreamDecompressor and waits for its end, while two baselines do
 * the bare work on the same data with liblzma or memcpy. The targets at the end tie pairs of
 * benchmark names to limits.
 */
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tools/WebStreamWriter/WebStreamWriter.h"

using namespace orvex::tools;

namespace
{
// Smoke runs only check that every path works, on far less data.
size_t CompressedAreaSize()
{
    return orvex::bench::IsSmokeRun() ? 1u << 20 : 16u << 20;
}
size_t RawAreaSize()
{
    return orvex::bench::IsSmokeRun() ? 2u << 20 : 64u << 20;
}
// A raw container of about 64 MiB takes about a thousand FeedData calls at this run length.
const size_t kFeedRun = 64u << 10;

// Files of a content bundle: text-like assets that compress and some that
// hardly do, in a 16 MiB data area.
std::vector<WebStreamFile> MakeFiles(size_t total, bool compressibleOnly)
{
    std::vector<WebStreamFile> files;
    const size_t count = 8;
    for (size_t i = 0; i < count; ++i)
    {
        // Of the eight files, numbers 3 and 7 are the noisy ones; with compressibleOnly set there
        // are none.
        const bool noise = !compressibleOnly && i % 4 == 3;
        // Taking 64 bytes off each share keeps the files together 512 bytes below total: for 16
        // MiB each holds 2097152 - 64 = 2097088 bytes. The seed i + 1 gives each file its own.
        files.push_back({(i == 0 ? "CAB-bench" : "file" + std::to_string(i)) + std::string(".resource"),
                         MakePatternData(total / count - 64, static_cast<uint32_t>(i + 1), !noise)});
    }
    return files;
}

struct WebStreamBenchEngine
{
    WebStreamContainer compressed;
    WebStreamContainer raw;
    uint32_t compressedCRC = 0;

    WebStreamBenchEngine()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        InitializeFileSystem();
        RunInitCallbacks();
        OrvexRegisterWebRequestFunctions();
        WebStreamWriterOptions options;
        // These 8 MiB are repeated as dict_size in BM_LzmaDecodeBaseline, which sets its decoder
        // up by hand, so the two values must change together.
        options.dictionarySize = 0x800000;
        compressed = WriteWebStream(MakeFiles(CompressedAreaSize(), false), options);
        options.compressed = false;
        raw = WriteWebStream(MakeFiles(RawAreaSize(), true), options);
    }
    ~WebStreamBenchEngine()
    {
        orvex::net::ShutdownNetworking();
        RunCleanupCallbacks();
        CleanupFileSystem();
        CleanupThreadAllocators();
    }
};

WebStreamBenchEngine& Engine()
{
    // Built on first use and destroyed at program exit. The benchmarks call Engine() ahead of
    // their timed loop, so this set-up is not measured.
    static WebStreamBenchEngine engine;
    return engine;
}

// Cuts the container into pieces of run bytes and marks the piece that reaches the end as the
// last: 150 KiB in runs of 64 KiB go in as 64, 64 and 22 KiB, the third one flagged. run must not
// be 0, or offset would stand still.
void FeedAndFinish(benchmark::State& state, const WebStreamContainer& container, uint32_t crc, size_t run)
{
    WebStreamDecompressor* stream = new WebStreamDecompressor(nullptr, 0, 0, crc);
    // This reference is held until the Release at the end, so the state and the error text can
    // still be read after completion.
    stream->Retain();
    const std::vector<uint8_t>& bytes = container.bytes;
    for (size_t offset = 0; offset < bytes.size(); offset += run)
    {
        const size_t count = std::min(run, bytes.size() - offset);
        stream->FeedData(bytes.data() + offset, count, offset + count == bytes.size());
    }
    stream->WaitForCompletion();
    if (stream->HasFailed() || !stream->IsReady())
        state.SkipWithError(stream->GetError().c_str());
    stream->Release();
}

// ---- "OrvexWeb": liblzma alone against the whole extraction -------------------------------

void BM_LzmaDecodeBaseline(benchmark::State& state)
{
    const WebStreamContainer& container = Engine().compressed;
    const uint8_t* area = container.bytes.data() + container.headerSize;
    const size_t areaSize = container.bytes.size() - container.headerSize;
    // Allocated and zeroed once outside the loop, so the page faults of the output are not part of
    // the measured time.
    std::vector<uint8_t> output(container.dataArea.size());
    for (auto _ : state)
    {
        // Each iteration sets up and ends its own decoder, just as FeedAndFinish makes a new
        // decompressor per iteration.
        lzma_options_lzma options = {};
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        options.dict_size = 0x800000;
        // An end marker is accepted although the size is given. The size goes into the low 32 bits
        // only; the high half stays zero from the initializer, which is enough for outputs below 4
        // GiB.
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options.ext_size_low = static_cast<uint32_t>(output.size());
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream stream = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
            state.SkipWithError("decoder refused");
        // A raw decoder parses no header: the first 13 bytes of the area are passed over, and the
        // settings come from the options above.
        stream.next_in = area + 13;
        stream.avail_in = areaSize - 13;
        stream.next_out = output.data();
        stream.avail_out = output.size();
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        // Ended before the result is checked, so the decoder's memory is freed on failure too.
        lzma_end(&stream);
        if (result != LZMA_STREAM_END && result != LZMA_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(output.data());
    }
    // Counts unpacked bytes, as BM_WebStreamCompressed does, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * output.size());
}
BENCHMARK(BM_LzmaDecodeBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 5>);

void BM_WebStreamCompressed(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
        FeedAndFinish(state, Engine().compressed, 0, kFeedRun);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Engine().compressed.dataArea.size());
}
BENCHMARK(BM_WebStreamCompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 5>);

void BM_WebStreamCompressedCRC(benchmark::State& state)
{
    Engine();
    // Differs from BM_WebStreamCompressed only in the crc argument, so the gap between the two is
    // what passing the container's crc costs.
    for (auto _ : state)
        FeedAndFinish(state, Engine().compressed, Engine().compressed.crc, kFeedRun);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Engine().compressed.dataArea.size());
}
BENCHMARK(BM_WebStreamCompressedCRC)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 5>);

// ---- "OrvexRaw": memcpy of the same bytes against the extraction ---------------------------

void BM_MemcpyRawBaseline(benchmark::State& state)
{
    // The whole container is copied, header included, which is exactly what BM_WebStreamRaw feeds.
    const std::vector<uint8_t>& bytes = Engine().raw.bytes;
    for (auto _ : state)
    {
        // Fresh, not zeroed: the copy pays its page faults as the extraction does.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_MemcpyRawBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 5>);

void BM_WebStreamRaw(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
        FeedAndFinish(state, Engine().raw, 0, kFeedRun);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Engine().raw.bytes.size());
}
BENCHMARK(BM_WebStreamRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 5>);

void BM_WebStreamRawOneCall(benchmark::State& state)
{
    Engine();
    // With a run as long as the container there is a single FeedData call, flagged as the last, so
    // the difference from BM_WebStreamRaw shows the price of 64 KiB runs.
    for (auto _ : state)
        FeedAndFinish(state, Engine().raw, 0, Engine().raw.bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Engine().raw.bytes.size());
}
BENCHMARK(BM_WebStreamRawOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a 64 MiB download over the loopback ------------------------------------------------

void BM_LoopbackDownload(benchmark::State& state)
{
    Engine();
    orvex::test::LoopbackHttpServer server;
    if (!server.Start())
    {
        state.SkipWithError("no loopback server");
        return;
    }
    server.SetRoute("/big.bin", orvex::test::HttpRoute::Bytes(MakePatternData(RawAreaSize(), 77, false)));
    const std::string url = server.URL("/big.bin");
    // One download first, so the connection set-up and the socket buffers of
    // a first transfer are not what is measured.
    WWW* warmUp = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders());
    orvex::net::RunMainLoopUntil([&] { return WWW::IsDone(warmUp); }, 60);
    WWW::Release(warmUp);
    for (auto _ : state)
    {
        WWW* request = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders());
        orvex::net::RunMainLoopUntil([&] { return WWW::IsDone(request); }, 60);
        // A request that ended short is caught by its size here, whatever the reason.
        if (request->GetDataSize() != static_cast<int>(RawAreaSize()))
            state.SkipWithError("download incomplete");
        WWW::Release(request);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * RawAreaSize());
}
BENCHMARK(BM_LoopbackDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 5>);
}

// UseRealTime adds "/real_time" to the reported name, so the targets have to spell it out. With a
// factor of 1.25, a baseline of 100 ms leaves 125 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_WebStreamCompressed/real_time", "BM_LzmaDecodeBaseline/real_time", 1.25);
ORVEX_BENCH_TARGET_WITHIN("BM_WebStreamCompressedCRC/real_time", "BM_LzmaDecodeBaseline/real_time", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_WebStreamRaw/real_time", "BM_MemcpyRawBaseline/real_time", 3.0);
// At this rate the 67108864 bytes of a full run take about 0.34 s.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_LoopbackDownload/real_time", 200e6);
