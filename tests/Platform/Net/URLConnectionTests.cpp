#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

TEST(ResponseHead, LinesAreStatusesFieldsOrNeither)
{
    const struct
    {
        const char* line;
        ResponseHeadLine::Kind kind;
        int status;
        const char* name;
        const char* value;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", ResponseHeadLine::kStatus, 200, "", ""},
        {"HTTP/2 404\r\n", ResponseHeadLine::kStatus, 404, "", ""},
        // Not three digits: no status (atoi read a number of any length).
        {"HTTP/1.1 99999999999 Huge\r\n", ResponseHeadLine::kStatus, 0, "", ""},
        {"HTTP/1.1 20\r\n", ResponseHeadLine::kStatus, 0, "", ""},
        {"HTTP/1.1 041 Low\r\n", ResponseHeadLine::kStatus, 0, "", ""},
        {"HTTP/1.0\r\n", ResponseHeadLine::kStatus, 0, "", ""},
        {"  Content-Type : text/plain; q=1 \t\r\n", ResponseHeadLine::kField, 0, "Content-Type", "text/plain; q=1"},
        {"X-Empty:\r\n", ResponseHeadLine::kField, 0, "X-Empty", ""},
        {"Time: 12:30:01\r\n", ResponseHeadLine::kField, 0, "Time", "12:30:01"},
        {": nameless\r\n", ResponseHeadLine::kOther, 0, "", ""},
        {"no colon\r\n", ResponseHeadLine::kOther, 0, "", ""},
        {"\r\n", ResponseHeadLine::kOther, 0, "", ""},
    };
    for (const auto& c : cases)
    {
        const ResponseHeadLine line = ReadResponseHeadLine(c.line, std::strlen(c.line));
        EXPECT_EQ(c.kind, line.kind) << c.line;
        EXPECT_EQ(c.status, line.statusCode) << c.line;
        EXPECT_EQ(c.name, line.name) << c.line;
        EXPECT_EQ(c.value, line.value) << c.line;
    }
}

// A head of many fields folds repeated names (ignoring case) into the first
// one's value, without comparing each field with every earlier one; a status
// line starts the head again.
TEST(ResponseHead, RepeatedNamesFoldIntoTheFirst)
{
    ResponseHeadReader head;
    std::string line = "HTTP/1.1 100 Continue\r\n";
    EXPECT_TRUE(head.Feed(line.data(), line.size()));
    line = "X-Early: 1\r\n";
    EXPECT_FALSE(head.Feed(line.data(), line.size()));
    line = "HTTP/1.1 200 OK\r\n";
    EXPECT_TRUE(head.Feed(line.data(), line.size()));
    EXPECT_EQ(200, head.StatusCode());
    EXPECT_TRUE(head.Headers().Empty());
    constexpr int kFields = 200000;
    for (int i = 0; i < kFields; ++i)
    {
        line = "X-Field-" + std::to_string(i) + ": a\r\n";
        head.Feed(line.data(), line.size());
    }
    for (int i = 0; i < kFields; i += 1000)
    {
        line = "x-FIELD-" + std::to_string(i) + ": b\r\n";
        head.Feed(line.data(), line.size());
    }
    ASSERT_EQ(size_t(kFields), head.Headers().Size());
    EXPECT_EQ("X-Field-0", head.Headers().Fields()[0].first);
    EXPECT_EQ("a, b", *head.Headers().Find("X-Field-0"));
    EXPECT_EQ("a", *head.Headers().Find("X-Field-1"));
    EXPECT_EQ("a, b", *head.Headers().FindIgnoringCase("x-field-199000"));
}

TEST(ResponseHead, AChallengeTakesItsSchemeAndRealm)
{
    HeaderFields headers;
    headers.Set("www-authenticate", "Digest realm=\"toys\", qop=\"auth\"");
    AuthenticationChallenge challenge = ChallengeFromHeaders(headers);
    EXPECT_EQ(kAuthenticationMethodHTTPDigest, challenge.method);
    EXPECT_EQ("toys", challenge.realm);
    headers.Set("www-authenticate", "Basic realm=\"unclosed");
    challenge = ChallengeFromHeaders(headers);
    EXPECT_EQ(kAuthenticationMethodHTTPBasic, challenge.method);
    EXPECT_EQ("unclosed", challenge.realm);
    EXPECT_EQ(kAuthenticationMethodOther, ChallengeFromHeaders(HeaderFields()).method);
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
    orvex::test::HttpRoute end = orvex::test::HttpRoute::Text("body");
    end.headers = {{"Set-Cookie", "a=1"}, {"X-Other", "x"}, {"set-cookie", "b=2"}};
    server.SetRoute("/end", end);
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
    EXPECT_EQ(nullptr, recorder->response.headers.FindIgnoringCase("Location")) << "the redirect's head is gone";
    ASSERT_NE(nullptr, recorder->response.headers.Find("Set-Cookie"));
    EXPECT_EQ("a=1, b=2", *recorder->response.headers.Find("Set-Cookie")) << "a repeated name folds into the first";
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

// A host the resolver answers itself goes to the address and port it was
// given, any port the address names (here none, so 80), the request keeping
// its own address; removed, the name is looked up again (".invalid" never
// resolves). Names and addresses that are not plain ones are refused.
TEST(BlockingTransfer, AHostAnsweredByTheResolverReachesItsTarget)
{
    orvex::test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/content", orvex::test::HttpRoute::Bytes(std::vector<uint8_t>{'o', 'k'}));
    const struct
    {
        const char* host;
        const char* address;
        uint16_t port;
    } refused[] = {{"toys.invalid:1", "127.0.0.1", 1}, {"", "127.0.0.1", 1}, {"toys.invalid", "127.0.0.256", 1},
                   {"toys.invalid", "localhost", 1},   {"toys.invalid", "127.0.0.1", 0}};
    for (const auto& entry : refused)
        EXPECT_FALSE(SetHostConnectTarget(entry.host, entry.address, entry.port)) << entry.host << " " << entry.address;
    ASSERT_TRUE(SetHostConnectTarget("toys.invalid", "127.0.0.1", uint16_t(server.Port())));
    URLRequest request;
    request.url = "http://toys.invalid/content";
    const BlockingTransferResult answered = PerformBlockingTransfer(request, 10000, nullptr, 1 << 20);
    EXPECT_EQ(answered.outcome, BlockingTransferResult::kCompleted);
    EXPECT_EQ(std::string(answered.body.begin(), answered.body.end()), "ok");
    RemoveHostConnectTarget("toys.invalid");
    EXPECT_NE(PerformBlockingTransfer(request, 10000, nullptr, 1 << 20).outcome, BlockingTransferResult::kCompleted);
}
