/*
 * Times the storing and posting of analytics events against plain code doing the same work. One
 * pair saves and loads an event block and writes and reads the same lines with stdio. The other
 * sends the events through the queue, scheduler, dispatcher and worker, and then as direct
 * blocking requests, both to a loopback server inside the process. The paths through other threads
 * have to be waited for before their objects go away, and all four benchmarks are measured in wall
 * time because much of the work is waiting or happens off the calling thread.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/Net/URLConnection.h"
#include "Runtime/CloudWebServices/BlockingWebRequest.h"
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/CloudWebServices/DataDispatcher.h"
#include "Runtime/CloudWebServices/EventBlock.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tools/LoopbackServer/LoopbackHttpServer.h"

using namespace OrvexEngine::CloudWebService;

namespace
{
constexpr int kEvents = 1000;
// Has to divide kEvents exactly: the dispatcher benchmark waits for kEvents / kPerPost = 100
// requests, and the direct one reads a full ten events from each starting index.
constexpr uint32_t kPerPost = 10;
// The dispatcher's read buffer.
constexpr size_t kReadBufferBytes = 64 * 1024;

std::string Event(int i)
{
    return "{\"name\":\"found\",\"id\":" + std::to_string(i) + ",\"time\":1400000000}";
}

// Blocks are saved and read through the engine's file system.
void EnsureFileSystem()
{
    // The comma expression starts the engine and then yields true, so the static's one-time
    // initialisation makes the start happen once however often this is called.
    static const bool started = (orvex::bench::StartObjectModelEngine(true), true);
    (void)started;
}

// Named after the process: another run of this program at the same time (a
// neighbour's checkout) must not share, and delete, the same folder.
std::string BenchFolder(const char* name)
{
    EnsureFileSystem();
    const std::string folder =
        (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()))).string();
    std::error_code ignored;
    // Clears what an earlier call or an earlier process with the same id left behind. Errors are
    // ignored here because a folder that cannot be used shows up when the benchmark fails to write
    // or read its files.
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// A block of 1,000 events saved to its folder and loaded back.
void BM_SaveAndLoadEventBlock(benchmark::State& state)
{
    const std::string root = BenchFolder("orvex-bench-blocks");
    std::vector<char> buffer(kReadBufferBytes);
    EventBlock block;
    block.m_RootFolder = root;
    block.m_Header = "{\"app\":\"toy\"}";
    for (int i = 0; i < kEvents; ++i)
        block.AddEvent(CloudEvent::Create(Event(i), 0));
    for (auto _ : state)
    {
        // The events stay the same between iterations, so the block is marked as changed by hand
        // before each save.
        block.m_Dirty = true;
        if (!block.Save())
        {
            state.SkipWithError("the block was not saved");
            break;
        }
        // A fresh block each time, so the events counted below can only come from the disk.
        // Comparing the count also catches a load that reports success but returns only part of
        // the block.
        EventBlock loaded;
        loaded.m_RootFolder = root;
        if (!loaded.Load(block.m_Name, buffer.data(), buffer.size()) || loaded.m_Events.size() != kEvents)
        {
            state.SkipWithError("the block did not load");
            break;
        }
    }
    DeleteEventBlockFolder(root, block.m_Name);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_SaveAndLoadEventBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

// The same lines written and read back with stdio.
void BM_WriteAndReadLinesWithStdio(benchmark::State& state)
{
    const std::string root = BenchFolder("orvex-bench-lines");
    const std::string path = root + "/e";
    // Formatted before the loop, so the timing covers file work and not the building of the text.
    std::vector<std::string> events;
    for (int i = 0; i < kEvents; ++i)
        events.push_back(Event(i));
    for (auto _ : state)
    {
        if (FILE* file = std::fopen(path.c_str(), "wb"))
        {
            for (const std::string& event : events)
            {
                std::fputs(event.c_str(), file);
                std::fputc('\n', file);
            }
            std::fclose(file);
        }
        std::vector<std::string> lines;
        if (FILE* file = std::fopen(path.c_str(), "rb"))
        {
            // An event is at most 43 characters plus the newline, so one fgets call reads one
            // whole line and the number of lines equals the number of events.
            char line[256];
            while (std::fgets(line, sizeof line, file) != nullptr)
                lines.emplace_back(line);
            std::fclose(file);
        }
        if (lines.size() != kEvents)
        {
            state.SkipWithError("the lines did not read back");
            break;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_WriteAndReadLinesWithStdio)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

// 1,000 events flushed as one block and posted ten a post to the loopback
// service through the dispatcher, the web worker and the platform request.
void BM_PostEventsThroughTheDispatcher(benchmark::State& state)
{
    orvex::tools::LoopbackHttpServer server;
    if (!server.Start())
    {
        state.SkipWithError("no loopback server");
        return;
    }
    server.SetRoute("/events", orvex::tools::HttpRoute::Text("{}"));
    const std::string root = BenchFolder("orvex-bench-dispatch");
    for (auto _ : state)
    {
        // The objects point at each other with raw pointers, so the order of declaration matters:
        // locals are destroyed in reverse, and the queue and dispatcher go before the worker,
        // platform and scheduler they refer to.
        CloudJobScheduler scheduler;
        scheduler.Initialize();
        BlockingWebRequest platform(BlockingWebRequest::kDocumentBodyCap, BlockingWebRequest::kPostAnswerCap);
        WebRequestWorker worker;
        worker.scheduler = &scheduler;
        worker.platform = &platform;
        worker.running = 1;
        worker.lastReachability = 2;
        DispatchConfiguration configuration;
        configuration.eventsPerPost = kPerPost;
        DataDispatcher dispatcher;
        dispatcher.configuration = &configuration;
        dispatcher.scheduler = &scheduler;
        dispatcher.worker = &worker;
        dispatcher.archiveFolder = root;
        dispatcher.postURL = server.URL("/events");
        dispatcher.state = 1;
        EventBlockQueue queue;
        queue.folder = root;
        queue.header = "{\"app\":\"toy\"}";
        queue.scheduler = &scheduler;
        queue.listener = &dispatcher;
        queue.state = 1;
        // The server and its count outlive the iterations, so arrivals are counted from here: the
        // second iteration starts at 100 and waits for 200.
        const size_t before = server.RequestCount();
        for (int i = 0; i < kEvents; ++i)
            queue.AddEvent(CloudEvent::Create(Event(i), 0));
        // The flush is asked for once the disk queue appended the events.
        std::atomic<bool> appended{false};
        // A marker job placed behind the work that AddEvent queued; it relies on this queue
        // running its jobs in order. The flag is a local passed by address, so the wait below must
        // see it set before the scope ends.
        scheduler.ScheduleJob(ICloudJobScheduler::kFileSystemQueue,
                              [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &appended);
        while (!appended.load())
            std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        queue.UpdateFlushTimer(0.0);
        // Both conditions are needed: the server counts a request before the dispatcher has dealt
        // with the answer, and stopping at the count alone would tear the objects down in the
        // middle of that.
        while (server.RequestCount() - before < kEvents / kPerPost || !dispatcher.IsIdle())
        {
            if (std::chrono::steady_clock::now() > end)
            {
                state.SkipWithError("the posts did not all arrive");
                // Leaves only the wait, so the teardown below still runs after a timeout.
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The flags raised during setup are lowered before the scheduler shuts down, while all the
        // objects are still alive.
        worker.running = 0;
        queue.state = 0;
        dispatcher.state = 0;
        scheduler.Shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_PostEventsThroughTheDispatcher)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);

// The same 100 POSTs through Platform/Net directly, one after another.
void BM_PostDirectlyThroughPlatformNet(benchmark::State& state)
{
    orvex::tools::LoopbackHttpServer server;
    if (!server.Start())
    {
        state.SkipWithError("no loopback server");
        return;
    }
    server.SetRoute("/events", orvex::tools::HttpRoute::Text("{}"));
    EventBlock block;
    block.m_Header = "{\"app\":\"toy\"}";
    for (int i = 0; i < kEvents; ++i)
        block.AddEvent(CloudEvent::Create(Event(i), 0));
    for (auto _ : state)
    {
        for (uint32_t first = 0; first < kEvents; first += kPerPost)
        {
            EventBlock chunk;
            chunk.m_Header = block.m_Header;
            for (uint32_t i = first; i < first + kPerPost; ++i)
            {
                // The event goes into a second block while the first still holds it, so it needs a
                // reference of its own. The first block's events are used again in the next
                // iteration.
                block.m_Events[i]->Retain();
                chunk.AddEvent(block.m_Events[i]);
            }
            std::string body;
            chunk.WriteJSON(body, kPerPost, "header", "events", nullptr);
            orvex::net::URLRequest request;
            request.url = server.URL("/events");
            request.method = "POST";
            request.headers.Set("data_block_id", "00000000000000000000000000000000");
            request.body.assign(body.begin(), body.end());
            // Uses the same cap on the answer as the dispatcher's platform request, so both sides
            // read answers under one limit.
            const auto result = orvex::net::PerformBlockingTransfer(request, 60000, [] { return false; },
                                                                    BlockingWebRequest::kPostAnswerCap);
            if (result.statusCode != 200)
            {
                state.SkipWithError("a post failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_PostDirectlyThroughPlatformNet)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);
}

// UseRealTime adds /real_time to a benchmark's name, and the targets must spell it out to find the
// results.
ORVEX_BENCH_TARGET_WITHIN("BM_SaveAndLoadEventBlock/real_time", "BM_WriteAndReadLinesWithStdio/real_time", 2.0);
// If the 100 direct posts take 50 milliseconds, the dispatcher may take 65.
ORVEX_BENCH_TARGET_WITHIN("BM_PostEventsThroughTheDispatcher/real_time", "BM_PostDirectlyThroughPlatformNet/real_time", 1.3);
