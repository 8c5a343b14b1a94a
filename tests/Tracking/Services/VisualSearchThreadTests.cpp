// The cloud-recognition node answered on another thread (where a response
// arrives) while the application's thread polls, reads results and changes
// the blacklist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "tests/Tracking/Image/Graph/MotionScenes.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecognitionIdentity.h"
#include "tests/support/VisualSearchAnswers.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;

TEST(VisualSearchThreads, ResponsesArriveWhileTheApplicationPolls)
{
    orvex::test::RecognitionIdentity identity;
    orvex::test::RefusingTransport transport;
    SmartPtr<BaseNode> node(new VisualSearch());
    auto& typed = *static_cast<VisualSearch*>(node.get());
    typed.setHttpClient(&transport);
    IVisualSearch* search = node->findInterface<IVisualSearch>();
    RecoClientParameters parameters;
    parameters.base = KitString("https://reco.example.invalid");
    ASSERT_EQ(search->init(&parameters), 0);
    ASSERT_TRUE(search->startRecognition());
    std::atomic<bool> done{false};
    std::atomic<int32_t> answered{0};
    // Answers as the client's completions report them, on a thread of their own.
    std::thread responder([&] {
        for (int32_t i = 0; i < 400 && !done.load(); ++i)
        {
            const std::string id = (i % 3 == 0) ? "a" : "b";
            if (i % 5 == 0)
                orvex::test::AnswerCode(typed, 13);
            else
                orvex::test::Answer(typed, {{id.c_str(), static_cast<uint32_t>(i)}});
            answered.fetch_add(1);
            std::this_thread::yield();
        }
    });
    int32_t seen = 0;
    for (int32_t poll = 0; poll < 4000 && answered.load() < 50; ++poll)
    {
        const int32_t code = search->updateResults();
        EXPECT_TRUE(code == kVisualSearchNothing || code == kVisualSearchResponded || code == kVisualSearchResults ||
                    code == -4)
            << code;
        for (int32_t i = 0; i < search->resultCount(); ++i)
            if (SmartPtr<ImageTargets::TargetSearchResult> result = search->result(i))
                seen += result->targetId().empty() ? 0 : 1;
        search->setResultFilter(KitString("a"), static_cast<uint32_t>(poll), poll % 2 == 0);
        search->isRequesting();
        std::this_thread::yield();
    }
    done.store(true);
    responder.join();
    EXPECT_GE(answered.load(), 1);
    EXPECT_GE(seen, 0);
    EXPECT_TRUE(search->deinit());
}

// Initialisation pings the service at the parameters' address (a signed
// GET), and configures the client with the parameters and the keys.
TEST(VisualSearchThreads, InitialisationPingsTheService)
{
    orvex::test::RecognitionIdentity identity;
    orvex::test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/api/ping", orvex::test::HttpRoute::Text("", 200));
    SmartPtr<BaseNode> node(new VisualSearch());
    auto& typed = *static_cast<VisualSearch*>(node.get());
    IVisualSearch* search = node->findInterface<IVisualSearch>();
    search->setKeys(KitString("access"), KitString("secret"));
    RecoClientParameters parameters;
    parameters.base = KitString(server.URL("/api").c_str());
    parameters.timeout = 4000;
    ASSERT_EQ(search->init(&parameters), 0);
    ASSERT_EQ(server.RequestCount(), 1u);
    const orvex::test::HttpRecordedRequest ping = server.Requests()[0];
    EXPECT_EQ(ping.method, "GET");
    EXPECT_EQ(ping.target, "/api/ping");
    EXPECT_EQ(ping.Header("Authorization").rfind("ZWS access:", 0), 0u);
    CloudRecoClient* client = typed.service();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->timeout(), 4000);
    EXPECT_EQ(client->maximumBody(), 262144u);
    EXPECT_STREQ(client->basePath().c_str(), "/api");
    // A new keys pair reaches the client.
    search->setKeys(KitString("access-2"), KitString("secret-2"));
    EXPECT_STREQ(client->accessKey().c_str(), "access-2");
    EXPECT_TRUE(search->deinit());
    EXPECT_EQ(typed.service(), nullptr);
}

namespace
{
// The platform's encoder, the qualities it was asked for recorded; told
// to, it fails instead.
std::atomic<int32_t> g_Quality{-1};
std::atomic<bool> g_EncoderFails{false};
int RecordingEncoder(const ARImageBuffer_* image, void* reserved, uint8_t** bytes, uint32_t* length, int32_t quality)
{
    g_Quality.store(quality);
    if (g_EncoderFails.load())
        return -1;
    return PLEncodeImageJpeg(image, reserved, bytes, length, quality);
}

SmartPtr<AttributeImage> CameraImage(int64_t nanoseconds)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{64, 48}, kPixelFormatGrayscale, 16));
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image->pixels()[y * image->stride() + x] = static_cast<uint8_t>(x * 3 + y * 5);
    SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
    attribute->setName("camera-image");
    attribute->setSource("Camera");
    attribute->setDataTime(KitTimestamp::fromNanoseconds(nanoseconds));
    attribute->setImage(image.get());
    return attribute;
}

bool WaitUntil(const std::function<bool()>& done)
{
    return orvex::test::WaitUntil(done, 60.0, std::chrono::milliseconds(5));
}
}

// A still frame's image goes through the query thread: encoded at the
// quality of the compression ratio, sent with the blacklist, answered into
// the poll. A query the thread could not send is
// reported once (-4), and the next query's fate is its own.
TEST(VisualSearchThreads, ImagesAreQueriedOneAtATimeFromTheQueryThread)
{
    orvex::test::RecognitionIdentity identity;
    PLSetExtensionFunction("arie", reinterpret_cast<PLExtensionFunction>(&RecordingEncoder));
    orvex::test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/api/ping", orvex::test::HttpRoute::Text("", 200));
    orvex::test::HttpRoute held =
        orvex::test::HttpRoute::Text(R"({"transaction_id":"t","result_code":"Success","results":[]})");
    held.holdAfter = 0;
    server.SetRoute("/api/query", held);
    SmartPtr<BaseNode> node(new VisualSearch());
    auto& typed = *static_cast<VisualSearch*>(node.get());
    IVisualSearch* search = node->findInterface<IVisualSearch>();
    search->setKeys(KitString("access"), KitString("secret"));
    RecoClientParameters parameters;
    parameters.base = KitString(server.URL("/api/").c_str());
    parameters.periodIncrement = 2.0f;
    const struct
    {
        float ratio;
        int32_t quality;
    } ratios[] = {{0.0f, 60}, {1.5f, 60}, {0.7f, 70}};
    int64_t time = 1000000000;
    size_t queries = 0;
    for (const auto& r : ratios)
    {
        SCOPED_TRACE(r.ratio);
        parameters.compressionRatio = r.ratio;
        ASSERT_EQ(search->init(&parameters), 0);
        // (A deinit drops the blacklist with the cache.)
        search->setResultFilter(KitString("seen"), 12, true);
        ASSERT_TRUE(search->startRecognition());
        const int32_t number = typed.queryNumber();
        ASSERT_TRUE(typed.submitImage(CameraImage(time += 1000000).get(), false));
        // Out until its answer comes (the first one is held back; the
        // server lets later ones through at once).
        if (queries == 0)
        {
            EXPECT_TRUE(search->isRequesting());
        }
        EXPECT_EQ(typed.queryNumber(), number + 1);
        EXPECT_DOUBLE_EQ(typed.queryPeriod(), 200000.0);  // the maximum times the increment
        server.ReleaseHeldBodies();
        ASSERT_TRUE(WaitUntil([&] { return !typed.awaitingAnswer(); }));
        EXPECT_EQ(search->updateResults(), kVisualSearchResponded);
        EXPECT_EQ(g_Quality.load(), r.quality);
        ++queries;
        ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() >= 2 * queries; }));  // a ping and a query each
        EXPECT_TRUE(search->deinit());
    }
    size_t queried = 0;
    for (const orvex::test::HttpRecordedRequest& request : server.Requests())
        if (request.target == "/api/query")
        {
            ++queried;
            EXPECT_NE(request.body.find("seen,12"), std::string::npos);
            EXPECT_NE(request.body.find("\xFF\xD8"), std::string::npos);  // a JPEG
        }
    EXPECT_EQ(queried, queries);

    // The send fails: -4 once; the next query is answered as usual.
    ASSERT_EQ(search->init(&parameters), 0);
    ASSERT_TRUE(search->startRecognition());
    g_EncoderFails.store(true);
    ASSERT_TRUE(typed.submitImage(CameraImage(time += 1000000).get(), true));
    ASSERT_TRUE(WaitUntil([&] { return !typed.awaitingAnswer(); }));
    EXPECT_EQ(search->updateResults(), -4);
    EXPECT_EQ(search->updateResults(), kVisualSearchNothing);
    g_EncoderFails.store(false);
    ASSERT_TRUE(WaitUntil([&] { return typed.submitImage(CameraImage(time += 1000000).get(), true); }));
    ASSERT_TRUE(WaitUntil([&] { return !typed.awaitingAnswer(); }));
    EXPECT_EQ(search->updateResults(), kVisualSearchResponded);
    EXPECT_DOUBLE_EQ(typed.queryPeriod(), 100000.0);  // a new scene: the maximum
    EXPECT_TRUE(search->deinit());
    PLInstallPlatformHooks();
}

namespace
{
size_t QueryCount(const orvex::test::LoopbackHttpServer& server)
{
    size_t count = 0;
    for (const orvex::test::HttpRecordedRequest& request : server.Requests())
        count += request.target == "/api/query" ? 1 : 0;
    return count;
}
}

// A recognition node in a graph fed by a camera scene, its judgement on the
// scene's clock, initialised against the loopback service and recognising.
class VisualSearchFrames : public ::testing::Test
{
protected:
    // The judgement picks its features at random: the same ones each run.
    VisualSearchFrames() { SeedRandom(7); }
    void Start(RecoClientParameters parameters)
    {
        ASSERT_TRUE(server.Start());
        server.SetRoute("/api/ping", orvex::test::HttpRoute::Text("", 200));
        server.SetRoute("/api/query",
                        orvex::test::HttpRoute::Text(R"({"transaction_id":"t","result_code":"Success","results":[]})"));
        ASSERT_TRUE(node->attachToGraph(graph.get(), "test"));
        typed().sceneEvaluator().setClock(&orvex::test::MotionSceneFeed::Clock);
        IVisionTracker* vision = node->findInterface<IVisionTracker>();
        vision->setCameraName(KitString("camera"));
        ASSERT_TRUE(vision->setImageSize(640, 480));
        search->setKeys(KitString("access"), KitString("secret"));
        parameters.base = KitString(server.URL("/api/").c_str());
        ASSERT_EQ(search->init(&parameters), 0);
        ASSERT_TRUE(search->startRecognition());
    }
    void TearDown() override
    {
        search->deinit();
        graph->tearDown();
    }
    VisualSearch& typed() { return *static_cast<VisualSearch*>(node.get()); }
    // Frames of the scene moved on by moveBy pixels each, a query out
    // waited for at each.
    void Frames(int count, int32_t moveBy)
    {
        for (int i = 0; i < count; ++i)
        {
            scene.step(moveBy);
            typed().process();
            // The same frame again while the request runs: nothing new is sent.
            orvex::test::WaitUntil([&] {
                if (!search->isRequesting())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                typed().process();
                return false;
            }, 60.0, std::chrono::microseconds(0));
        }
    }

    orvex::test::RecognitionIdentity identity;
    orvex::test::LoopbackHttpServer server;
    SmartPtr<NodeGraph> graph{orvex::test::MakeTestGraph()};
    orvex::test::MotionSceneFeed scene{*graph};
    SmartPtr<BaseNode> node{new VisualSearch()};
    IVisualSearch* search = node->findInterface<IVisualSearch>();
};

// The per-frame step over a camera feed: a still scene is queried at once
// after the start (a new scene), then not again within the period; a
// changed scene is queried again once it is still.
TEST_F(VisualSearchFrames, StillScenesAreQueriedByPeriodAndChange)
{
    Start(RecoClientParameters());
    // (The judgement needs some frames to find its features.)
    Frames(30, 0);
    EXPECT_EQ(QueryCount(server), 1u);
    EXPECT_EQ(search->updateResults(), kVisualSearchResponded);
    // Still: nothing more within the period of 100,000 ms. The scene's
    // points are the features the judgement follows.
    Frames(30, 0);
    EXPECT_EQ(QueryCount(server), 1u);
    KitVector<VisualSearchPoint> points;
    EXPECT_TRUE(search->framePoints(points));
    EXPECT_GT(points.size(), 20u);
    // Moved far and still again: a new scene, queried.
    Frames(13, 6);
    Frames(20, 0);
    EXPECT_EQ(QueryCount(server), 2u);
}

// A view of poor quality (dark and flat) for longer than the parameters'
// time-out since the last still or moving judgement is the status -5, and
// nothing is sent.
TEST_F(VisualSearchFrames, APoorViewPastItsTimeOutIsReported)
{
    scene.flat = 5;
    RecoClientParameters parameters;
    parameters.poorQualityTimeout = 200;
    parameters.minPeriod = 0;  // the feed's first frames are within 500 ms of time 0
    Start(parameters);
    // Within the time-out (a frame is 1/30 s): nothing yet.
    Frames(4, 0);
    EXPECT_EQ(search->updateResults(), kVisualSearchNothing);
    Frames(4, 0);
    EXPECT_EQ(search->updateResults(), -5);
    EXPECT_EQ(QueryCount(server), 0u);
}

// Frames on a worker thread (scenes still and moving by turns, so queries
// go out), their answers on the HTTP threads, the application's polls, a
// stop and a deinit while the frames still flow.
TEST_F(VisualSearchFrames, FramesAnswersPollsStopAndDeinitMeet)
{
    Start(RecoClientParameters());
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            scene.step((i / 40) % 2 != 0 ? 6 : 0);
            typed().process();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Joined however the test leaves.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joiner{stop, frames};
    orvex::test::WaitUntil([&] {
        if (QueryCount(server) >= 2)
            return true;
        const int32_t code = search->updateResults();
        EXPECT_TRUE(code == kVisualSearchNothing || code == kVisualSearchResponded) << code;
        return false;
    }, 60.0, std::chrono::milliseconds(2));
    EXPECT_GE(QueryCount(server), 2u);
    EXPECT_TRUE(search->stopRecognition());
    search->updateResults();
    EXPECT_TRUE(search->deinit());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // frames on a deinitialised node
    stop = true;
    frames.join();
    EXPECT_FALSE(search->isRequesting());
}

// Without a network a still scene is not sent: the poll says so.
TEST_F(VisualSearchFrames, WithoutANetworkNothingIsSent)
{
    Start(RecoClientParameters());
    orvex::test::RecognitionIdentity::SetNetworkFlags(0);
    Frames(30, 0);
    EXPECT_EQ(search->updateResults(), -3);
    EXPECT_EQ(QueryCount(server), 0u);
}
