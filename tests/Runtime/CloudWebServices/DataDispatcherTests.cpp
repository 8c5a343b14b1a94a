/*
 * Drives the event queue, the dispatcher and the web worker with a scripted platform request in
 * place of the network. Events added to the queue gather in a block; a flush hands the block to
 * the dispatcher, which posts it in chunks through the worker and deletes its folder when
 * finished. The Dispatch fixture wires these parts by hand and stops them in its destructor. Jobs
 * run on the scheduler's two queues, so the tests wait with WaitFor or Drain before they look at
 * results. The last test leaves the dispatcher out and runs the worker alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Reachability.h"
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/CloudWebServices/DataDispatcher.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Utilities/SpookyHash.h"
#include "Runtime/Utilities/Word.h"
#include "tests/support/TestFolders.h"

using namespace OrvexEngine::CloudWebService;
using orvex::test::ReadTestFile;
using orvex::test::TestPath;
using orvex::test::WriteTestFile;

namespace
{
// The platform's request object, answering each post with the next status
// of its script (the last one repeats) at once.
class ScriptedRequest : public IPlatformWebRequest
{
public:
    // Guards the recorded posts and current, which the web worker writes while the test thread
    // reads. Tests set statuses before their first request.
    std::mutex lock;
    std::vector<int32_t> statuses{200};
    std::vector<std::string> bodies;
    std::vector<std::string> blockIds;
    int32_t current = 0;

    void Close() override {}
    bool Start(const std::string&, const WebHeaderMap& headers, const uint8_t* body, size_t size) override
    {
        std::lock_guard<std::mutex> guard(lock);
        bodies.emplace_back(reinterpret_cast<const char*>(body), size);
        const auto id = headers.find("data_block_id");
        // A missing header is stored as an empty string so that blockIds[i] still belongs to
        // bodies[i].
        blockIds.push_back(id != headers.end() ? id->second : "");
        // The post just recorded makes bodies.size() at least 1. With statuses {500, 503, 200},
        // post 1 takes index 0, post 3 index 2, and post 4 would stay at index 2. An empty list
        // would wrap the index, so statuses must hold at least one value.
        current = statuses[std::min(bodies.size(), statuses.size()) - 1];
        return true;
    }
    bool IsDone() override { return true; }
    std::vector<uint8_t> TakeResponseBody() override { return {}; }
    bool GetResponseHeadersAndStatus(WebHeaderMap&, int32_t& status) override
    {
        std::lock_guard<std::mutex> guard(lock);
        status = current;
        // The status is filled in on failure too, which lets a job report 500 along with failed.
        return current == 200;
    }
    size_t Posts()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bodies.size();
    }
};

void NoSleep(double)
{
    // The requested delay is ignored; the short real pause keeps a retrying worker from spinning.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::string FreshFolder(const char* name)
{
    const std::string root = TestPath(name);
    std::error_code ignored;
    // Blocks left by an earlier run would otherwise be sent or counted by this one.
    std::filesystem::remove_all(root, ignored);
    CreateDirectoryWithReport(root);
    return root;
}

// A handler's parts wired as it wires them: the scheduler, the web worker
// with the scripted request, the block queue and the dispatcher.
struct Dispatch
{
    CloudJobScheduler scheduler;
    ScriptedRequest platform;
    WebRequestWorker worker;
    DispatchConfiguration configuration;
    EventBlockQueue queue;
    DataDispatcher dispatcher;
    std::string root;

    explicit Dispatch(const char* folder, uint32_t eventsPerPost) : root(FreshFolder(folder))
    {
        SetWebRequestSleep(&NoSleep);
        scheduler.Initialize();
        worker.scheduler = &scheduler;
        worker.platform = &platform;
        worker.running = 1;
        worker.lastReachability = 2;
        configuration.eventsPerPost = eventsPerPost;
        dispatcher.configuration = &configuration;
        dispatcher.scheduler = &scheduler;
        dispatcher.worker = &worker;
        dispatcher.archiveFolder = root;
        dispatcher.postURL = "http://127.0.0.1:1/events";
        dispatcher.state = 1;
        queue.folder = root;
        queue.header = "{}";
        queue.scheduler = &scheduler;
        queue.listener = &dispatcher;
        queue.state = 1;
    }
    ~Dispatch()
    {
        // The flags are cleared before Shutdown because it waits for running jobs, and a request
        // past its last delay retries until the worker stops. The members are destroyed after this
        // body, when no job can be using them.
        worker.running = 0;
        queue.state = 0;
        dispatcher.state = 0;
        scheduler.Shutdown();
        SetWebRequestSleep(nullptr);
    }
    // Waits until what the web queue and then the disk queue hold now has run.
    void Drain()
    {
        // Web comes first because a finished post can schedule disk work, which the second pass
        // then covers. Web work scheduled by a disk job is not waited for.
        for (int queue : {ICloudJobScheduler::kWebQueue, ICloudJobScheduler::kFileSystemQueue})
        {
            std::atomic<bool> reached{false};
            // A queue runs its jobs in order, so this marker runs after everything already queued.
            // It writes to a local, so the loop below must not give up early.
            scheduler.ScheduleJob(queue, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); },
                                  &reached);
            while (!reached.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool WaitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<std::string> Folders()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

std::string SpookyHex(const std::string& body)
{
    // The zeros are the seeds going in, and the same variables receive the two halves of the hash.
    // Their 16 bytes, first half first, give the 32 hex digits compared with data_block_id.
    uint64_t first = 0, second = 0;
    SpookyHash::Hash128(body.data(), body.size(), &first, &second);
    uint8_t bytes[16];
    std::memcpy(bytes, &first, 8);
    std::memcpy(bytes + 8, &second, 8);
    return BytesToHexString(bytes, 16);
}
}

// 25 events flushed as one block go out in posts of 10, 10 and 5, each body
// the block's document with its hash as "data_block_id"; the block's folder
// is gone once everything was accepted.
TEST(DataDispatcher, BlocksArePostedInChunksAndDeleted)
{
    Dispatch dispatch("dispatch-main", 10);
    for (int i = 1; i <= 25; ++i)
        ASSERT_TRUE(dispatch.queue.AddEvent(CloudEvent::Create(std::to_string(i), 0)));
    // All 25 events must be in the open block before the flush, so that one block splits into 10,
    // 10 and 5.
    dispatch.Drain();
    EXPECT_EQ(0, dispatch.queue.currentSlot.load());
    dispatch.queue.UpdateFlushTimer(100.0);
    // The third post is counted when it starts, before its answer has been handled, so the idle
    // check is needed too.
    ASSERT_TRUE(dispatch.WaitFor([&] { return dispatch.platform.Posts() == 3 && dispatch.dispatcher.IsIdle(); }));
    dispatch.Drain();
    std::lock_guard<std::mutex> lock(dispatch.platform.lock);
    EXPECT_EQ("{\"header\":{},\"events\":[1,2,3,4,5,6,7,8,9,10]}", dispatch.platform.bodies[0]);
    EXPECT_EQ("{\"header\":{},\"events\":[21,22,23,24,25]}", dispatch.platform.bodies[2]);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(SpookyHex(dispatch.platform.bodies[i]), dispatch.platform.blockIds[i]);
    EXPECT_TRUE(dispatch.Folders().empty());
    EXPECT_EQ(EventBlockQueue::kNoSlot, dispatch.queue.currentSlot.load());
}

// Blocks a run left on disk are sent; only names of the block form are
// taken, a link in a block's place is removed without touching what it
// points to, a folder that cannot be loaded is deleted; a failed post
// leaves the dispatcher busy and its block on disk; with events per post 0
// a block is finished (deleted) at once.
TEST(DataDispatcher, BlocksOnDiskAndFailures)
{
    {
        Dispatch dispatch("dispatch-disk", 10);
        const std::string elsewhere = FreshFolder("dispatch-elsewhere");
        ASSERT_TRUE(WriteTestFile(elsewhere + "/e", "1\n"));
        ASSERT_TRUE(WriteTestFile(elsewhere + "/s", "{}"));
        // The name has the block form, so only being a link sets this entry apart.
        ASSERT_EQ(0, symlink(elsewhere.c_str(), (dispatch.root + "/1.00000001").c_str()));
        // File e holds one event per line and s holds the header; both end up in the single post
        // expected below.
        ASSERT_TRUE(WriteTestFile(dispatch.root + "/2.00000002/e", "7\n8\n"));
        ASSERT_TRUE(WriteTestFile(dispatch.root + "/2.00000002/s", "{\"left\":1}"));
        ASSERT_TRUE(WriteTestFile(dispatch.root + "/3.00000003/e", ""));
        // These files would load, but the folder's name is not of the block form, so it is neither
        // sent nor deleted.
        ASSERT_TRUE(WriteTestFile(dispatch.root + "/notes/e", "9\n"));
        ASSERT_TRUE(WriteTestFile(dispatch.root + "/notes/s", "{}"));
        dispatch.scheduler.ScheduleJob(ICloudJobScheduler::kFileSystemQueue,
                                       [](void* d) { static_cast<DataDispatcher*>(d)->NextFromDisk(); },
                                       &dispatch.dispatcher);
        ASSERT_TRUE(dispatch.WaitFor([&] { return dispatch.platform.Posts() == 1 && dispatch.dispatcher.IsIdle(); }));
        dispatch.Drain();
        EXPECT_EQ("{\"header\":{\"left\":1},\"events\":[7,8]}", dispatch.platform.bodies[0]);
        EXPECT_EQ((std::vector<std::string>{"notes"}), dispatch.Folders());
        EXPECT_EQ("1\n", ReadTestFile(elsewhere + "/e")) << "the link's target is untouched";
    }
    {
        Dispatch dispatch("dispatch-failed", 1);
        dispatch.platform.statuses = {500};
        ASSERT_TRUE(dispatch.queue.AddEvent(CloudEvent::Create("1", 0)));
        ASSERT_TRUE(dispatch.queue.AddEvent(CloudEvent::Create("2", 0)));
        dispatch.Drain();
        dispatch.queue.UpdateFlushTimer(5.0);
        // Only the post count can be awaited, since the dispatcher stays busy after a failure. The
        // Drain then lets the failed job finish before its fields are read.
        ASSERT_TRUE(dispatch.WaitFor([&] { return dispatch.platform.Posts() == 1; }));
        dispatch.Drain();
        EXPECT_FALSE(dispatch.dispatcher.IsIdle());
        EXPECT_TRUE(dispatch.dispatcher.GetRequest().failed);
        EXPECT_EQ(500, dispatch.dispatcher.GetRequest().statusCode);
        EXPECT_EQ(1u, dispatch.Folders().size()) << "the block waits on disk for a later run";
    }
    {
        Dispatch dispatch("dispatch-none", 0);
        ASSERT_TRUE(dispatch.queue.AddEvent(CloudEvent::Create("1", 0)));
        dispatch.Drain();
        dispatch.queue.UpdateFlushTimer(5.0);
        // There is no post to wait for, so draining the disk queue is what lets the block be
        // finished before the checks.
        dispatch.Drain();
        EXPECT_TRUE(dispatch.dispatcher.IsIdle());
        EXPECT_EQ(0u, dispatch.platform.Posts());
        EXPECT_TRUE(dispatch.Folders().empty());
    }
}

namespace
{
struct FinishedRecorder : IWebRequestJobListener
{
    std::atomic<int> finished{0};
    void RequestFinished(WebRequestJob&) override { ++finished; }
};
}

// The web worker: a request without retry delays is tried once, even while
// the network is unreachable; with delays it is retried until it is
// answered, and past the last delay every quarter second until the worker
// stops, which ends it as failed.
TEST(WebRequestWorker, RetriesFollowTheDelays)
{
    SetWebRequestSleep(&NoSleep);
    struct Case
    {
        std::vector<uint32_t> delays;
        std::vector<int32_t> statuses;
        bool reachable;
        bool stopAfterFive;
        bool failed;
        size_t tries;  // 0: at least five
    };
    // In the third case the first try gets 500, the retry after the first delay 503 and the one
    // after the second 200: three tries. In the last case one delay accounts for two tries, so a
    // fifth shows that retries go on past the list.
    const Case cases[] = {
        {{}, {500}, false, false, true, 1},
        {{}, {200}, true, false, false, 1},
        {{0, 0}, {500, 503, 200}, true, false, false, 3},
        {{0}, {500}, true, true, true, 0},
    };
    for (const Case& c : cases)
    {
        orvex::platform::SetReachabilityOverride(true, c.reachable ? uint32_t(orvex::platform::kReachabilityReachable) : 0u);
        CloudJobScheduler scheduler;
        scheduler.Initialize();
        ScriptedRequest platform;
        platform.statuses = c.statuses;
        WebRequestWorker worker;
        worker.scheduler = &scheduler;
        worker.platform = &platform;
        worker.running = 1;
        FinishedRecorder listener;
        WebRequestJob request;
        request.listener = &listener;
        request.retryDelays = &c.delays;
        ASSERT_TRUE(worker.Schedule(request));
        if (c.stopAfterFive)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (platform.Posts() < 5 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // This job is never answered with 200, so without the stop Shutdown would wait for it
            // without end.
            worker.running = 0;
        }
        scheduler.Shutdown();
        EXPECT_EQ(1, listener.finished.load());
        EXPECT_EQ(c.failed, request.failed) << c.statuses.size();
        // The worker may post again between the fifth try and the stop, so the stopped case has
        // only a lower bound.
        if (c.tries != 0)
            EXPECT_EQ(c.tries, platform.Posts());
        else
            EXPECT_GE(platform.Posts(), 5u);
    }
    orvex::platform::ClearReachabilityOverride();
    SetWebRequestSleep(nullptr);
}
