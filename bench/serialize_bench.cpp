/*
 * Measures two read paths against plain baselines: a stream reader taking a million ints out of
 * memory against a memcpy loop, and a file cacher reading a 64 MiB temporary file against fread.
 * Engine() starts the needed engine parts and writes that file on its first call, so the
 * benchmarks call it ahead of their timed loops. The two sides of a pair consume the same bytes in
 * the same pieces, which makes their times comparable, and the targets at the end limit the
 * ratios.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Serialize/CacheReader.h"
#include "Runtime/Serialize/FileCacherRead.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"

namespace
{
const size_t kFieldCount = 1u << 20;
const size_t kBigFileSize = 64u << 20;
// Divides kBigFileSize evenly into 16384 pieces, so the read loops end exactly at the end of the
// file without a shorter last piece.
const size_t kReadPiece = 4096;

struct SerializeBenchEngine
{
    std::string bigFile;

    SerializeBenchEngine()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        InitializeFileSystem();
        RunInitCallbacks();
        InitializeAsyncReadManager();
        char pattern[] = "/tmp/orvex-serialize-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        // Copied only after mkstemp, which replaces the X's in pattern with the name it actually
        // created.
        bigFile = pattern;
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31);
        for (size_t written = 0; written < kBigFileSize; written += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        close(fd);
    }
    // Runs at process exit, as the engine is a static. The async read manager is stopped before
    // the file system is cleaned up, the reverse of the order they were started in.
    ~SerializeBenchEngine()
    {
        unlink(bigFile.c_str());
        CleanupAsyncReadManager();
        RunCleanupCallbacks();
        CleanupFileSystem();
        CleanupThreadAllocators();
    }
};
SerializeBenchEngine& Engine()
{
    static SerializeBenchEngine engine;
    return engine;
}

dynamic_array<uint8_t> IntBytes()
{
    dynamic_array<uint8_t> bytes(kFieldCount * 4);
    for (size_t i = 0; i < kFieldCount; ++i)
    {
        // Keeps the low 32 bits of the product, so i = 1 gives -1640531535 and i = 2 gives
        // 1013904226. The multiplier is odd, so no two fields get the same value.
        const int32_t v = static_cast<int32_t>(i * 2654435761u);
        std::memcpy(bytes.data() + i * 4, &v, 4);
    }
    return bytes;
}

// An object of 1M separate int fields.
struct MillionInts
{
    DECLARE_SERIALIZE(MillionInts)
    std::vector<int32_t> values = std::vector<int32_t>(kFieldCount);
};
template<class TransferFunction>
void MillionInts::Transfer(TransferFunction& transfer)
{
    // Makes one transfer call per element and never transfers the vector's size, so the data is
    // bare ints, as IntBytes lays them out. The vector must already have kFieldCount elements.
    for (int32_t& value : values)
        transfer.Transfer(value, "value");
}

// Baseline: the same values copied out of the bytes by a plain pointer loop.
void BM_PointerCopyInts(benchmark::State& state)
{
    Engine();
    const dynamic_array<uint8_t> bytes = IntBytes();
    MillionInts target;
    for (auto _ : state)
    {
        const uint8_t* p = bytes.data();
        for (int32_t& value : target.values)
        {
            std::memcpy(&value, p, 4);
            p += 4;
        }
        // Together with the clobber, this makes the compiler carry out the stores in every
        // iteration although nothing reads them.
        benchmark::DoNotOptimize(target.values.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PointerCopyInts);

void BM_StreamReadInts(benchmark::State& state)
{
    Engine();
    dynamic_array<uint8_t> bytes = IntBytes();
    MillionInts target;
    MemoryCacheReader cacher(bytes);
    for (auto _ : state)
    {
        // A new reader each time, set up at offset 0 over the shared cacher, so every iteration
        // reads all the bytes again.
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, bytes.size());
        target.Transfer(reader);
        benchmark::DoNotOptimize(reader.EndRead());
        benchmark::ClobberMemory();
    }
    // Checks one value after the timing. The 32-bit product here wraps to the same low bits that
    // IntBytes stored.
    if (target.values[12345] != static_cast<int32_t>(12345u * 2654435761u))
        state.SkipWithError("read the wrong values");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamReadInts);

// Baseline: the C library reading the file sequentially.
void BM_FreadSequential64MiB(benchmark::State& state)
{
    SerializeBenchEngine& engine = Engine();
    std::vector<uint8_t> piece(kReadPiece);
    for (auto _ : state)
    {
        // Opened and closed within the iteration, so every pass starts at the beginning and pays
        // for the opening, as the file cacher's passes do.
        FILE* file = std::fopen(engine.bigFile.c_str(), "rb");
        uint64_t sum = 0;
        for (size_t done = 0; done < kBigFileSize; done += kReadPiece)
        {
            if (std::fread(piece.data(), 1, kReadPiece, file) != kReadPiece)
                break;
            sum += piece[0];
        }
        std::fclose(file);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFileSize));
}
BENCHMARK(BM_FreadSequential64MiB)->Unit(benchmark::kMillisecond);

void FileCacherSequential(benchmark::State& state, size_t blockSize)
{
    SerializeBenchEngine& engine = Engine();
    std::vector<uint8_t> piece(kReadPiece);
    for (auto _ : state)
    {
        // Built anew for each pass, so no pass starts with blocks that an earlier cacher had
        // loaded.
        FileCacherRead cacher(engine.bigFile, blockSize);
        CachedReader reader;
        reader.InitRead(cacher, 0, kBigFileSize);
        uint64_t sum = 0;
        for (size_t done = 0; done < kBigFileSize; done += kReadPiece)
        {
            reader.ReadDirect(piece.data(), kReadPiece);
            sum += piece[0];
        }
        benchmark::DoNotOptimize(reader.End());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFileSize));
}

// Reading through 1 MiB blocks, the next one read ahead on the reader thread.
void BM_FileCacherReadSequential64MiB(benchmark::State& state)
{
    // One block serves 256 pieces, so a pass goes through 64 blocks.
    FileCacherSequential(state, 1u << 20);
}
BENCHMARK(BM_FileCacherReadSequential64MiB)->Unit(benchmark::kMillisecond);

// The persistent manager's small blocks: every block is a round trip to the
// reader thread (measured for information, no target).
void BM_FileCacherReadSequential64MiBSmallBlocks(benchmark::State& state)
{
    // A pass needs 9363 such blocks. Pieces don't line up with them: the second piece covers bytes
    // 4096 to 8191 and crosses the first block's end at 7168.
    FileCacherSequential(state, 7168);
}
BENCHMARK(BM_FileCacherReadSequential64MiBSmallBlocks)->Unit(benchmark::kMillisecond);
}

// Every primitive of every object read goes through this path.
ORVEX_BENCH_TARGET_WITHIN("BM_StreamReadInts", "BM_PointerCopyInts", 3.0);
// Serialized files are read through the file cacher.
ORVEX_BENCH_TARGET_WITHIN("BM_FileCacherReadSequential64MiB", "BM_FreadSequential64MiB", 1.3);
