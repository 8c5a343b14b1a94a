/*
 * Times two read paths against plain C library baselines: 4 KiB reads of a memory file against
 * memcpy, and chunked reads of a 64 MiB disk file against fread. Benchmarks that need the runtime
 * or the disk file call Engine(), which starts the runtime and writes the file on first use and
 * undoes both at process exit. Setup stays ahead of each timed loop, while opening and closing the
 * disk file are part of what is timed. The target lines at the end pair the benchmarks by their
 * registered names.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"

namespace
{
const size_t kBigFileSize = 64u << 20;
const size_t kReadChunk = 64u << 10;

struct FilesBenchEngine
{
    std::string bigFile;

    FilesBenchEngine()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        InitializeFileSystem();
        RunInitCallbacks();
        char pattern[] = "/tmp/orvex-files-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        // Copied only after mkstemp has replaced the X characters in place, so bigFile holds the
        // real path.
        bigFile = pattern;
        std::vector<char> block(1 << 20, 'x');
        // Writes 64 blocks of 1 MiB, which is 64 MiB in total.
        for (size_t written = 0; written < kBigFileSize; written += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        close(fd);
    }
    ~FilesBenchEngine()
    {
        // Removes the file first, then tears the runtime down in the reverse of the constructor's
        // order.
        unlink(bigFile.c_str());
        RunCleanupCallbacks();
        CleanupFileSystem();
        CleanupThreadAllocators();
    }
};
FilesBenchEngine& Engine()
{
    static FilesBenchEngine engine;
    return engine;
}

// ---- 4 KiB reads from a memory file --------------------------------------------------

void BM_Memcpy4K(benchmark::State& state)
{
    std::vector<char> source(1 << 20, 's'), target(4096);
    size_t offset = 0;
    for (auto _ : state)
    {
        std::memcpy(target.data(), source.data() + offset, 4096);
        benchmark::DoNotOptimize(target.data());
        // The mask wraps the offset because 1 << 20 is a power of two: after 256 reads, 1044480 +
        // 4096 = 1048576, and masking gives 0.
        offset = (offset + 4096) & ((1 << 20) - 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Memcpy4K);

void BM_MemoryFileRead4K(benchmark::State& state)
{
    Engine();
    GetFileSystem().MountMemoryFileSystem();
    std::vector<char> contents(1 << 20, 'm');
    GetFileSystem().GetMemoryFileSystem().SetFileData("mem:/bench", contents.data(), contents.size(), false);
    FileAccessor file;
    file.Open("mem:/bench", kFileRead);
    std::vector<char> target(4096);
    uint64_t offset = 0;
    for (auto _ : state)
    {
        uint64_t count = 0;
        file.ReadAt(offset, 4096, target.data(), &count);
        benchmark::DoNotOptimize(target.data());
        offset = (offset + 4096) & ((1 << 20) - 1);
    }
    file.Close();
    // The library may call this function several times while it settles the iteration count, so
    // each call mounts, fills and deletes its own file.
    GetFileSystem().Delete("mem:/bench", false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_MemoryFileRead4K);

// ---- sequential reads of a 64 MiB file -------------------------------------------------

void BM_FreadSequential64M(benchmark::State& state)
{
    const std::string& path = Engine().bigFile;
    std::vector<char> buffer(kReadChunk);
    for (auto _ : state)
    {
        FILE* stream = std::fopen(path.c_str(), "rb");
        size_t total = 0;
        // A read of zero ends the loop, so a full file takes 1024 chunks of 64 KiB and one empty
        // read.
        while (size_t got = std::fread(buffer.data(), 1, buffer.size(), stream))
            total += got;
        std::fclose(stream);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigFileSize);
}
BENCHMARK(BM_FreadSequential64M)->Unit(benchmark::kMillisecond);

void BM_FileReadSequential64M(benchmark::State& state)
{
    const std::string& path = Engine().bigFile;
    std::vector<char> buffer(kReadChunk);
    for (auto _ : state)
    {
        File file;
        file.Open(path, kFileRead);
        uint64_t total = 0;
        while (uint64_t got = file.Read(buffer.data(), buffer.size()))
            total += got;
        file.Close();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigFileSize);
}
BENCHMARK(BM_FileReadSequential64M)->Unit(benchmark::kMillisecond);
}

// 4 KiB reads of a memory file: within 2x of memcpy.
ORVEX_BENCH_TARGET_WITHIN("BM_MemoryFileRead4K", "BM_Memcpy4K", 2.0);
// Sequential File::Read of 64 MiB: within 1.2x of fread.
ORVEX_BENCH_TARGET_WITHIN("BM_FileReadSequential64M", "BM_FreadSequential64M", 1.2);
