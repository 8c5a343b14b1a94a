#include <gtest/gtest.h>

#include "Platform/Crypto/Digest.h"
#include "Platform/Net/URLConnection.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace orvex::net;

TEST(Digest, KnownValues)
{
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", orvex::platform::MD5HexDigest(""));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", orvex::platform::MD5HexDigest("abc"));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", orvex::platform::SHA1HexDigest("abc"));
}

TEST(URL, PartsAndTheAddressWithoutCredentials)
{
    URL url;
    ASSERT_TRUE(URL::Parse("http://us%40er:p%3Ass@example.test:8080/a/b.bundle?x=1&y=2#frag", url));
    EXPECT_EQ("http", url.scheme);
    EXPECT_TRUE(url.hasUser);
    EXPECT_EQ("us@er", url.user);
    EXPECT_EQ("p:ss", url.password);
    EXPECT_EQ("http://example.test:8080/a/b.bundle?x=1&y=2#frag", url.WithoutCredentials());
    ASSERT_TRUE(URL::Parse("https://example.test/file", url));
    EXPECT_FALSE(url.hasUser);
    EXPECT_EQ("https://example.test/file", url.WithoutCredentials());
    EXPECT_FALSE(URL::Parse("", url));
    EXPECT_FALSE(URL::Parse("not an address", url));
}

namespace
{
struct Recorder : URLConnectionDelegate
{
    std::vector<std::string> events;
    std::string data;
    URLResponse response;
    bool ended = false;
    void DidReceiveResponse(URLConnection&, const URLResponse& r) override
    {
        response = r;
        events.push_back("response " + std::to_string(r.statusCode));
    }
    void DidReceiveData(URLConnection&, const uint8_t* bytes, size_t length) override
    {
        if (events.empty() || events.back() != "data")
            events.push_back("data");
        data.append(reinterpret_cast<const char*>(bytes), length);
    }
    void DidFinishLoading(URLConnection&) override
    {
        events.push_back("finished");
        ended = true;
    }
    void DidFailWithError(URLConnection&, const URLError& error) override
    {
        events.push_back("failed " + error.localizedDescription);
        ended = true;
    }
};
}

// Delegate calls arrive in order from the run loop; an interim 1xx or a
// redirect is never reported as the response.
TEST(URLConnection, OrderedCallsThroughRedirects)
{
    orvex::test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/end", orvex::test::HttpRoute::Text("body"));
    orvex::test::HttpRoute hop;
    hop.status = 307;
    hop.redirectTo = "/end";
    server.SetRoute("/start", hop);
    Recorder* recorder = new Recorder();
    URLRequest request;
    request.url = server.URL("/start");
    request.method = "POST";
    request.body = {'h', 'i'};
    URLConnection* connection = URLConnection::Start(request, recorder);
    EXPECT_EQ(2, recorder->GetRefCount());
    ASSERT_TRUE(RunMainLoopUntil([&] { return recorder->ended; }, 20));
    EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finished"}), recorder->events);
    EXPECT_EQ("body", recorder->data);
    EXPECT_EQ(server.URL("/end"), recorder->response.url);
    EXPECT_EQ(4, recorder->response.expectedContentLength);
    EXPECT_FALSE(connection->IsRunning());
    EXPECT_EQ(1, recorder->GetRefCount());
    ASSERT_EQ(2u, server.RequestCount());
    EXPECT_EQ("hi", server.Requests()[1].body);  // 307 keeps the method and body
    connection->Release();
    recorder->Release();
    ShutdownNetworking();
}

TEST(URLConnection, UnparseableAddressFails)
{
    Recorder* recorder = new Recorder();
    URLRequest request;
    URLConnection* connection = URLConnection::Start(request, recorder);
    ASSERT_TRUE(RunMainLoopUntil([&] { return recorder->ended; }, 5));
    EXPECT_EQ((std::vector<std::string>{"failed unsupported URL"}), recorder->events);
    connection->Release();
    recorder->Release();
}

TEST(URLConnection, BlocksRunOnTheNextTurn)
{
    int ran = 0;
    DispatchAsyncMain([&] { ++ran; });
    EXPECT_EQ(0, ran);
    EXPECT_TRUE(HasMainLoopWork());
    RunMainLoopOnce(0);
    EXPECT_EQ(1, ran);
    EXPECT_FALSE(HasMainLoopWork());
}

// A blocking transfer without a time limit still has its body cap: an
// endless answer (here one that stalls after 2 MB, so the transfer could only
// end by the cap) is cut at the cap and refused, with no body; within the cap
// the same route arrives whole.
TEST(BlockingTransfer, WithoutATimeLimitTheBodyIsStillCapped)
{
    orvex::test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    orvex::test::HttpRoute endless = orvex::test::HttpRoute::Bytes(std::vector<uint8_t>(4 << 20, 'x'));
    endless.transfer = orvex::test::HttpRoute::kUntilClose;
    endless.pieceSize = 64 << 10;
    endless.holdAfter = 2 << 20;
    server.SetRoute("/endless", endless);
    URLRequest request;
    request.url = server.URL("/endless");
    const BlockingTransferResult cut = PerformBlockingTransfer(request, 0, nullptr, 1 << 20);
    EXPECT_EQ(cut.outcome, BlockingTransferResult::kRefused);
    EXPECT_TRUE(cut.body.empty());
    EXPECT_EQ(cut.statusCode, 0);
    server.ReleaseHeldBodies();
    const BlockingTransferResult whole = PerformBlockingTransfer(request, 0, nullptr, 4 << 20);
    EXPECT_EQ(whole.outcome, BlockingTransferResult::kCompleted);
    EXPECT_EQ(whole.body.size(), 4u << 20);
}
