#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Network/WebRequestShell.h"
#include "Runtime/Network/iPhoneWWW.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/WebRequestLoop.h"
#include "tools/WebStreamWriter/WebStreamWriter.h"

using orvex::test::HttpRoute;
using orvex::test::LoopbackHttpServer;

namespace
{
struct Request
{
    WWW* www;
    explicit Request(WWW* request) : www(request) {}
    ~Request() { WWW::Release(www); }
    WWW* operator->() const { return www; }
};

std::string DataOf(WWW* request)
{
    const uint8_t* data = request->GetData();
    return data ? std::string(reinterpret_cast<const char*>(data), request->GetDataSize()) : std::string();
}
}

class WebRequest : public testing::Test, protected orvex::test::WebRequestLoop
{
protected:
    void SetUp() override { ASSERT_TRUE(StartWebRequests()); }
    void TearDown() override { StopWebRequests(); }
    WWW* Get(const std::string& path, const WWWHeaders& headers = WWWHeaders())
    {
        return WWW::Create(server.URL(path).c_str(), nullptr, -1, headers);
    }
};

// A script's request: progress and time remaining while the data comes,
// then the bytes, the response headers and the engine's version header.
TEST_F(WebRequest, DownloadsWithProgressAndHeaders)
{
    const std::vector<uint8_t> body = orvex::tools::MakePatternData(300 * 1024, 41);
    HttpRoute route = HttpRoute::Bytes(body);
    route.pieceSize = 16 * 1024;
    route.pieceDelayMilliseconds = 4;
    route.headers = {{"X-Answer", "42"}, {"Content-Type", "application/octet-stream"}};
    // Held halfway until the progress was seen, so a slow reader (a sanitized
    // build) cannot miss the unfinished transfer.
    route.holdAfter = body.size() / 2;
    server.SetRoute("/file.bin", route);
    Request request(Get("/file.bin?x=1", {{"X-Script", "yes"}}));
    EXPECT_EQ(server.URL("/file.bin?x=1"), request->GetURL());
    EXPECT_FALSE(WWW::IsDone(request.www));

    float lastProgress = 0;
    bool sawPartial = false, sawRemaining = false;
    ASSERT_TRUE(RunUntil([&] {
        const float progress = request->GetProgress();
        EXPECT_GE(progress, lastProgress);
        lastProgress = progress;
        if (!request->IsFinished())
        {
            sawPartial |= progress > 0 && progress < 1;
            sawRemaining |= request->GetSecondsRemaining() > 0;
        }
        if (sawPartial && sawRemaining)
            server.ReleaseHeldBodies();
        return WWW::IsDone(request.www);
    }));
    EXPECT_TRUE(sawPartial);
    EXPECT_TRUE(sawRemaining);
    EXPECT_EQ(1.0f, request->GetProgress());
    EXPECT_EQ(0.0, request->GetSecondsRemaining());
    EXPECT_EQ(1.0f, request->GetUploadProgress());
    EXPECT_EQ(nullptr, request->GetErrorText());
    EXPECT_TRUE(DataOf(request.www) == std::string(body.begin(), body.end()));
    EXPECT_EQ(nullptr, request->GetWebStream());
    const std::string headers = request->GetResponseHeaderText();
    EXPECT_EQ(0u, headers.find("Status: HTTP/1.1 200 OK\n")) << headers;
    EXPECT_NE(std::string::npos, headers.find("X-Answer: 42\n"));
    EXPECT_NE(std::string::npos, headers.find("Content-Length: 307200\n"));

    const std::vector<orvex::test::HttpRecordedRequest> seen = server.Requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("GET", seen[0].method);
    EXPECT_EQ("/file.bin?x=1", seen[0].target);
    EXPECT_EQ("5.1.1f1", seen[0].Header("X-Orvex-Version"));
    EXPECT_EQ("yes", seen[0].Header("X-Script"));
}

TEST_F(WebRequest, StatusOutsideTwoHundredIsAnErrorWithItsText)
{
    const std::pair<int, const char*> cases[] = {{404, "404: Not Found"}, {304, "304: Not Modified"},
                                                 {500, "500: Internal Server Error"}, {403, "403: Forbidden"}};
    for (const auto& c : cases)
    {
        HttpRoute route = HttpRoute::Text("nothing here", c.first);
        route.headers = {{"X-Why", "test"}};
        server.SetRoute("/status", route);
        Request request(Get("/status"));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
        ASSERT_NE(nullptr, request->GetErrorText());
        EXPECT_STREQ(c.second, request->GetErrorText());
        EXPECT_EQ(0, request->GetDataSize());
        EXPECT_NE(std::string::npos, request->GetResponseHeaderText().find("X-Why: test\n"));
    }
}

TEST_F(WebRequest, WithoutContentLengthProgressStaysZeroUntilDone)
{
    for (HttpRoute::Transfer transfer : {HttpRoute::kChunked, HttpRoute::kUntilClose})
    {
        HttpRoute route = HttpRoute::Bytes(orvex::tools::MakePatternData(200000, 42));
        route.transfer = transfer;
        route.pieceSize = 20000;
        route.pieceDelayMilliseconds = 3;
        server.SetRoute("/stream", route);
        Request request(Get("/stream"));
        ASSERT_TRUE(RunUntil([&] {
            if (!request->IsFinished())
            {
                EXPECT_EQ(0.0f, request->GetProgress());
            }
            return WWW::IsDone(request.www);
        }));
        EXPECT_EQ(1.0f, request->GetProgress());
        EXPECT_EQ(200000, request->GetDataSize());
    }
}

TEST_F(WebRequest, BodiesArePostedWithTheirLength)
{
    server.SetRoute("/post", HttpRoute::Text("thanks"));
    {
        Request request(WWW::Create(server.URL("/post").c_str(), "x", 1, WWWHeaders()));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
    }
    {
        // A body of length 0 makes a GET.
        Request request(WWW::Create(server.URL("/post").c_str(), "x", 0, WWWHeaders()));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
    }
    const std::string big(3 << 20, 'b');
    float lastUpload = 0;
    bool sawUpload = false;
    {
        Request request(WWW::Create(server.URL("/post").c_str(), big.data(), static_cast<int>(big.size()),
                                    {{"Content-Length", "1"}}));
        ASSERT_TRUE(RunUntil([&] {
            const float upload = request->GetUploadProgress();
            EXPECT_GE(upload, lastUpload);
            lastUpload = upload;
            sawUpload |= upload > 0;
            return WWW::IsDone(request.www);
        }));
        EXPECT_EQ("thanks", DataOf(request.www));
        EXPECT_EQ(1.0f, request->GetUploadProgress());
    }
    EXPECT_TRUE(sawUpload);
    const std::vector<orvex::test::HttpRecordedRequest> seen = server.Requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("POST", seen[0].method);
    EXPECT_EQ("1", seen[0].Header("Content-Length"));
    EXPECT_EQ("x", seen[0].body);
    EXPECT_EQ("GET", seen[1].method);
    EXPECT_EQ("", seen[1].body);
    EXPECT_EQ("POST", seen[2].method);
    EXPECT_EQ(std::to_string(big.size()), seen[2].Header("Content-Length"));
    EXPECT_TRUE(seen[2].body == big);
}

// A container download becomes usable after its first level while the
// transfer still runs; the rest arrives and is extracted afterwards.
// The time remaining is measured by the engine's start-up clock, so a
// test's manual clock drives it like every other engine time.
TEST(WebRequestTime, SecondsRemainingFollowTheStartupClock)
{
    SetManualTimeSinceStartupForTests(100.0);
    AdvanceManualTimeSinceStartupForTests(2.0);
    // 500 of 1500 bytes in 2 s: the other 1000 take 4 s.
    EXPECT_DOUBLE_EQ(4.0, EstimateSecondsRemaining(500, 1500, 100.0));
    ClearManualTimeSinceStartupForTests();
}

TEST_F(WebRequest, ContainerIsReadyAfterItsFirstLevel)
{
    const std::vector<orvex::tools::WebStreamFile> files = {
        {"CAB-content", orvex::tools::MakePatternData(200000, 43)},
        {"level1.resource", orvex::tools::MakePatternData(600000, 44, false)},
        {"level2.resource", orvex::tools::MakePatternData(600000, 45, false)}};
    orvex::tools::WebStreamWriterOptions options;
    options.levelFileCounts = {1, 2, 3};
    options.levelsBeforeStreaming = 1;
    const orvex::tools::WebStreamContainer container = orvex::tools::WriteWebStream(files, options);
    HttpRoute route = HttpRoute::Bytes(container.bytes);
    route.pieceSize = 32 * 1024;
    route.pieceDelayMilliseconds = 15;
    // Held halfway, past the first level, until the stream is ready.
    route.holdAfter = container.bytes.size() / 2;
    server.SetRoute("/content.bundle", route);
    Request request(Get("/content.bundle"));
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
    ASSERT_NE(nullptr, request->GetWebStream());
    EXPECT_FALSE(request->IsDownloadFinished());
    EXPECT_LT(server.BytesSent(), container.bytes.size());
    EXPECT_GE(request->GetWebStream()->GetLevelsComplete(), 1);
    EXPECT_EQ(container.bytes.size(), static_cast<iPhoneWWW*>(request.www)->GetExpectedSize());
    server.ReleaseHeldBodies();
    ASSERT_TRUE(RunUntil([&] { return request->IsDownloadFinished(); }));
    request->CompleteWebStream();
    EXPECT_EQ(3, request->GetWebStream()->GetLevelsComplete());
    EXPECT_FALSE(request->GetWebStream()->HasFailed()) << request->GetWebStream()->GetError();
    EXPECT_EQ(3u, request->GetWebStream()->GetStream()->GetEntries().size());
    EXPECT_FALSE(request->UsesCache());
}

// A plain download is never taken for a container; a broken one feeds the
// decompressor as done, whose failure the base text reports with the address.
TEST_F(WebRequest, BrokenDownloadsFailWithThePlatformText)
{
    const orvex::tools::WebStreamContainer container =
        orvex::tools::WriteWebStream({{"CAB-x", orvex::tools::MakePatternData(400000, 46)}}, {});
    HttpRoute route = HttpRoute::Bytes(container.bytes);
    route.cutAfter = container.bytes.size() / 2;
    server.SetRoute("/cut.bundle", route);
    Request request(Get("/cut.bundle"));
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
    EXPECT_STREQ("The network connection was lost.", request->GetErrorText());
    ASSERT_NE(nullptr, request->GetWebStream());
    request->CompleteWebStream();
    EXPECT_EQ("Bad file length.", request->GetWebStream()->GetError());
    EXPECT_EQ("Bad file length. URL: " + server.URL("/cut.bundle"), std::string(request->WWW::GetErrorText()));

    LoopbackHttpServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string address = closed.URL("/nothing");
    closed.Stop();
    Request refused(WWW::Create(address.c_str(), nullptr, -1, WWWHeaders()));
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(refused.www); }));
    EXPECT_STREQ("Could not connect to the server.", refused->GetErrorText());
}

// Bytes that begin like a container whose header never completes are plain
// data once more than a first block has arrived: they are not parsed again
// and again for the rest of the download.
TEST_F(WebRequest, AHeaderThatNeverCompletesLeavesTheDownloadPlain)
{
    std::vector<uint8_t> body = {'O', 'r', 'v', 'e', 'x', 'W', 'e', 'b', 0, 0, 0, 0, 3, 'p', 0, 'e', 0,
                                 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x00};  // header size far beyond the data
    const std::vector<uint8_t> rest = orvex::tools::MakePatternData(300 * 1024, 49);
    body.insert(body.end(), rest.begin(), rest.end());
    HttpRoute route = HttpRoute::Bytes(body);
    route.pieceSize = 32 * 1024;
    server.SetRoute("/almost.bundle", route);
    Request request(Get("/almost.bundle"));
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
    EXPECT_TRUE(request->IsHeaderExamined());
    EXPECT_EQ(nullptr, request->GetWebStream());
    EXPECT_TRUE(DataOf(request.www) == std::string(body.begin(), body.end()));
}

// Credentials from the address answer the first challenge once; the request
// goes to the address without them.
TEST_F(WebRequest, CredentialsAnswerOneChallenge)
{
    HttpRoute route = HttpRoute::Text("secret");
    route.basicUser = "user";
    route.basicPassword = "pa ss";
    server.SetRoute("/private", route);
    const std::string withCredentials = "http://user:pa%20ss@127.0.0.1:" + std::to_string(server.Port()) + "/private";
    {
        Request request(WWW::Create(withCredentials.c_str(), nullptr, -1, WWWHeaders()));
        EXPECT_EQ(server.URL("/private"), request->GetURL());
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
        EXPECT_EQ(nullptr, request->GetErrorText());
        EXPECT_EQ("secret", DataOf(request.www));
    }
    const size_t before = server.RequestCount();
    {
        const std::string wrong = "http://user:wrong@127.0.0.1:" + std::to_string(server.Port()) + "/private";
        Request request(WWW::Create(wrong.c_str(), nullptr, -1, WWWHeaders()));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
        EXPECT_STREQ("The operation couldn't be completed. (authentication cancelled)", request->GetErrorText());
    }
    {
        Request request(Get("/private"));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
        EXPECT_STREQ("The operation couldn't be completed. (authentication cancelled)", request->GetErrorText());
    }
    const std::vector<orvex::test::HttpRecordedRequest> seen = server.Requests();
    // The wrong password: one plain request, one with credentials, then the
    // second challenge is cancelled. Without credentials: one request.
    EXPECT_EQ(before + 3, seen.size());
    EXPECT_FALSE(seen[before].HasHeader("Authorization"));
    EXPECT_TRUE(seen[before + 1].HasHeader("Authorization"));
    EXPECT_FALSE(seen[before + 2].HasHeader("Authorization"));
    for (const auto& request : seen)
        EXPECT_EQ("5.1.1f1", request.Header("X-Orvex-Version"));
}

TEST_F(WebRequest, RedirectsAreFollowedButCredentialsStayWithTheirHost)
{
    server.SetRoute("/final", HttpRoute::Text("arrived"));
    HttpRoute hop;
    hop.redirectTo = "/final";
    server.SetRoute("/hop", hop);
    {
        Request request(Get("/hop"));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
        EXPECT_EQ("arrived", DataOf(request.www));
    }
    // Another host: the credentials of the first are not sent there.
    LoopbackHttpServer other;
    ASSERT_TRUE(other.Start());
    other.SetRoute("/there", HttpRoute::Text("elsewhere"));
    HttpRoute away;
    away.basicUser = "u";
    away.basicPassword = "p";
    away.redirectTo = "http://localhost:" + std::to_string(other.Port()) + "/there";
    server.SetRoute("/away", away);
    {
        const std::string address = "http://u:p@127.0.0.1:" + std::to_string(server.Port()) + "/away";
        Request request(WWW::Create(address.c_str(), nullptr, -1, WWWHeaders()));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
        EXPECT_EQ("elsewhere", DataOf(request.www));
        ASSERT_EQ(1u, other.RequestCount());
        EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
    }
    // A loop of redirects ends after 16.
    HttpRoute loop;
    loop.redirectTo = "/loop";
    server.SetRoute("/loop", loop);
    {
        Request request(Get("/loop"));
        ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
        EXPECT_STREQ("too many HTTP redirects", request->GetErrorText());
    }
}

// A request released in the frame that made it: its start never runs and
// nothing reaches it.
TEST_F(WebRequest, ReleasedBeforeTheStartNothingArrives)
{
    server.SetRoute("/late", HttpRoute::Text("late"));
    WWW::Release(Get("/late"));
    RunUntil([] { return false; }, 0.3);
    EXPECT_EQ(0u, server.RequestCount());

    // Released while the data arrives: the transfer is cancelled.
    HttpRoute slow = HttpRoute::Bytes(orvex::tools::MakePatternData(1 << 20, 47));
    slow.pieceSize = 8192;
    slow.pieceDelayMilliseconds = 5;
    server.SetRoute("/slow", slow);
    WWW* request = Get("/slow");
    ASSERT_TRUE(RunUntil([&] { return request->GetDataSize() > 0; }));
    WWW::Release(request);
    RunUntil([] { return false; }, 0.2);
}

TEST_F(WebRequest, AbortCancelsAtTheNextDataAndNeverCompletes)
{
    HttpRoute slow = HttpRoute::Bytes(orvex::tools::MakePatternData(1 << 20, 48));
    slow.pieceSize = 8192;
    slow.pieceDelayMilliseconds = 5;
    server.SetRoute("/slow", slow);
    Request request(Get("/slow"));
    request->Abort();  // before the start: it starts, and stops at the first data
    EXPECT_FALSE(RunUntil([&] { return WWW::IsDone(request.www); }, 1.0));
    EXPECT_EQ(1u, server.RequestCount());
    EXPECT_LT(request->GetDataSize(), 1 << 20);

    server.SetRoute("/quick", HttpRoute::Text("quick"));
    Request done(Get("/quick"));
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(done.www); }));
    done->Abort();  // after done: nothing changes
    EXPECT_EQ("quick", DataOf(done.www));
    EXPECT_EQ(nullptr, done->GetErrorText());
}

namespace
{
int g_Completions = 0;
int g_Cleanups = 0;
void CountCompletion(Object*, void* userData)
{
    ++g_Completions;
    EXPECT_EQ(&g_Completions, userData);
}
void CountCleanup(void*)
{
    ++g_Cleanups;
}
}

TEST_F(WebRequest, CallWhenDoneCallsOnceAndReleasesItsReference)
{
    server.SetRoute("/wait", HttpRoute::Text("waited"));
    g_Completions = 0;
    g_Cleanups = 0;
    Request request(Get("/wait"));
    WWW::CallWhenDone(request.www, &CountCompletion, nullptr, &g_Completions, &CountCleanup);
    EXPECT_EQ(2, request->GetReferenceCount());
    RunWWWDelayedCalls();
    EXPECT_EQ(0, g_Completions);
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request.www); }));
    RunWWWDelayedCalls();
    RunWWWDelayedCalls();
    EXPECT_EQ(1, g_Completions);
    EXPECT_EQ(1, g_Cleanups);
    EXPECT_EQ(1, request->GetReferenceCount());
    EXPECT_EQ(0u, GetWWWDelayedCallCount());
}
