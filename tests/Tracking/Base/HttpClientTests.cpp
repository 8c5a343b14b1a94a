/*
 * Tests the request client's retries, delays, cancelling and delivery of responses in two ways.
 * With a recording transport the test triggers completions by hand, so retry delays are read from
 * the record instead of being waited for. With a null provider the requests go over real
 * connections to a loopback server, which covers the blocking calls and the threads. In both,
 * execute starts an attempt, the completion decides between success, retry and final failure, and
 * results reach a listener or are popped from the request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace VRIX;
using orvex::test::HttpRoute;
using orvex::test::LoopbackHttpServer;

namespace
{
// A transport that records what the client asks of it; the test plays the
// transport's thread by calling the completions itself.
class RecordingProvider : public HttpConnectionProvider
{
public:
    // What one create call was given and what happened to it since. The callback and user pointer
    // are kept so that Complete can answer later.
    struct Handle
    {
        std::string url;
        uint32_t method, timeout, delay;
        PLHttpCallback callback;
        void* user;
        std::vector<std::pair<std::string, std::string>> headers;
        bool sent = false, cancelled = false, destroyed = false;
    };

    ARHttpRequest_t* create(const char* url, uint32_t method, uint32_t timeout, uint32_t delay,
                            PLHttpCallback callback, void* user) override
    {
        // The client gets the record's own address as its opaque request, and Of casts it back.
        // Records are allocated singly, so their addresses stay valid while the vector grows.
        handles.push_back(new Handle{url, method, timeout, delay, callback, user, {}});
        return reinterpret_cast<ARHttpRequest_t*>(handles.back());
    }
    int destroy(ARHttpRequest_t* request) override
    {
        // Just noted, not freed: the tests look at records after the client has destroyed them.
        // The provider's destructor frees them.
        Of(request)->destroyed = true;
        return 0;
    }
    int addHeader(ARHttpRequest_t* request, const char* name, const char* value) override
    {
        Of(request)->headers.emplace_back(name, value);
        return 0;
    }
    int send(ARHttpRequest_t* request) override
    {
        // A refused attempt stays recorded with sent left false.
        if (refuseSend)
            return -1;
        Of(request)->sent = true;
        return 0;
    }
    int cancel(ARHttpRequest_t* request) override
    {
        Of(request)->cancelled = true;
        return 0;
    }
    ~RecordingProvider() override
    {
        for (Handle* handle : handles)
            delete handle;
    }

    // Plays the transport's answer for one attempt. Status 0 stands for no HTTP answer and comes
    // with the error -1; an empty body is passed as null with size 0. A retry runs inside this
    // call, so its new record exists on return.
    void Complete(size_t index, int32_t status, const std::string& body = std::string())
    {
        Handle* handle = handles.at(index);
        handle->callback(status, body.empty() ? nullptr : reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                         nullptr, nullptr, status == 0 ? -1 : 0, handle->user);
    }

    static Handle* Of(ARHttpRequest_t* request) { return reinterpret_cast<Handle*>(request); }
    std::vector<Handle*> handles;
    bool refuseSend = false;
};

class RecordingListener : public ConfigDocumentListener
{
public:
    void accept(const ConfigDocument& document) override
    {
        // The payload is copied into a string, so the test can compare it after the call has
        // returned; a missing payload becomes an empty string.
        messages.push_back({document.kind, document.stage,
                            document.payload ? std::string(reinterpret_cast<const char*>(document.payload->data()),
                                                           document.payload->size())
                                             : std::string()});
    }
    void storeCheckTime(KitTimestamp) override { ++checks; }

    struct Seen
    {
        uint32_t kind, stage;
        std::string payload;
    };
    std::vector<Seen> messages;
    int checks = 0;
};

// The connectivity query of the platform, answering "unreachable".
int Unreachable(uint8_t* status)
{
    *status = 0;
    // The query itself succeeds; the answer lies in the status it wrote.
    return 0;
}

// Replaces the platform's extension table for the lifetime of the object. It must be created
// before the requests it is to affect.
class UnreachableNetwork
{
public:
    UnreachableNetwork() { m_Previous = PLSwapExtensionTable(m_Table); }
    // Puts the former table back, or none if the former one was this object's own, because m_Table
    // goes away with the object.
    ~UnreachableNetwork() { PLSwapExtensionTable(m_Previous == m_Table ? nullptr : m_Previous); }

private:
    // The pair of nulls ends the table.
    const PLExtensionPair m_Table[2] = {{"arcgs", reinterpret_cast<PLExtensionFunction>(&Unreachable)},
                                        {nullptr, nullptr}};
    const PLExtensionPair* m_Previous;
};

TEST(HttpClient, MethodsHeadersAndResponsesAsHeld)
{
    RecordingProvider provider;
    HttpRequest request("http://service/", true, &provider);
    EXPECT_EQ(request.method(), "POST");
    // An unsupported method is refused and the former one stays.
    EXPECT_FALSE(request.setMethod("PUT"));
    EXPECT_EQ(request.method(), "POST");
    request.setHeader("b", "1");
    request.setHeader("a", "2");
    request.setHeader("c", "3");
    // Setting a header again replaces its value, and the headers reach the transport sorted by
    // name: a, b, c with b as "4".
    request.setHeader("b", "4");
    ASSERT_EQ(request.execute(1, 0), kHttpSucceeded);
    ASSERT_EQ(provider.handles.size(), 1u);
    const RecordingProvider::Handle& first = *provider.handles[0];
    // A POST without a body has a transport method of its own.
    EXPECT_EQ(first.method, kPLHttpPostEmpty);
    EXPECT_EQ(first.timeout, 10000u);
    EXPECT_EQ(first.delay, 5u);
    EXPECT_EQ(first.headers, (std::vector<std::pair<std::string, std::string>>{{"a", "2"}, {"b", "4"}, {"c", "3"}}));
    EXPECT_TRUE(request.setMethod("GET"));
    // Ends the first attempt before the request is executed again. A 204 has no body, so no
    // response is left to pop.
    provider.Complete(0, 204);
    ASSERT_EQ(request.execute(1, 0), kHttpSucceeded);
    EXPECT_EQ(provider.handles[1]->method, kPLHttpGet);

    EXPECT_FALSE(request.hasResponses());
    EXPECT_EQ(request.popResponse(), nullptr);
    EXPECT_EQ(request.responseKinds(), 0u);
}

TEST(HttpClient, AsynchronousRetriesComeFromTheCompletion)
{
    RecordingProvider provider;
    RecordingListener listener;
    HttpRequest request("http://service/", true, &provider);
    request.listener = &listener;
    ASSERT_EQ(request.execute(2, 1), kHttpSucceeded);
    // Temporary failures are retried after 5 s, five times at most.
    const int32_t temporary[] = {503, 0, 404, 500, 503};
    for (size_t i = 0; i < 5; ++i)
    {
        provider.Complete(i, temporary[i]);
        // Completing attempt i has already created attempt i + 1, so there are i + 2 records:
        // after the first failure 2, after the fifth 6.
        ASSERT_EQ(provider.handles.size(), i + 2);
        EXPECT_EQ(provider.handles[i + 1]->delay, 5000u);
        EXPECT_TRUE(provider.handles[i + 1]->sent);
    }
    // The sixth attempt was the last, one first try and five retries, so its failure creates no
    // seventh record and the listener hears nothing.
    provider.Complete(5, 503);
    EXPECT_EQ(provider.handles.size(), 6u);
    EXPECT_TRUE(listener.messages.empty());

    // A success reaches the listener as a message {type, kind, body}; a 204 is a check.
    ASSERT_EQ(request.execute(2, 1), kHttpSucceeded);
    // Record 6 belongs to the new execute, as the failed round used 0 to 5. The values 2 and 1
    // passed to execute come back as kind and stage.
    provider.Complete(6, 200, "document");
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0].kind, 2u);
    EXPECT_EQ(listener.messages[0].stage, 1u);
    EXPECT_EQ(listener.messages[0].payload, "document");
    ASSERT_EQ(request.execute(2, 1), kHttpSucceeded);
    // A 204 adds no message; the listener is told the check time instead.
    provider.Complete(7, 204);
    EXPECT_EQ(listener.checks, 1);
    // A final failure is not retried.
    ASSERT_EQ(request.execute(2, 1), kHttpSucceeded);
    provider.Complete(8, 400);
    EXPECT_EQ(provider.handles.size(), 9u);
}

TEST(HttpClient, CancelsStopRetriesAndARefusedSendFails)
{
    // Allocated separately so that it outlives the request, whose destructor still uses the
    // transport, and so that its records can be read afterwards.
    auto* provider = new RecordingProvider();
    {
        HttpRequest request("http://service/", true, provider);
        // Nothing is running yet, so there is nothing to cancel.
        EXPECT_FALSE(request.cancel());
        ASSERT_EQ(request.execute(1, 0), kHttpSucceeded);
        EXPECT_TRUE(request.cancel());
        EXPECT_TRUE(provider->handles[0]->cancelled);
        // A completion that comes anyway is not retried.
        provider->Complete(0, 503);
        EXPECT_EQ(provider->handles.size(), 1u);

        provider->refuseSend = true;
        // A refused send is a final failure, and its transport request is destroyed at once rather
        // than with the HttpRequest.
        EXPECT_EQ(request.execute(1, 0), kHttpFailed);
        EXPECT_TRUE(provider->handles[1]->destroyed);
    }
    // The request destroyed its attempts' transports, not the provider it was given.
    EXPECT_TRUE(provider->handles[0]->destroyed);
    delete provider;
}

TEST(HttpClient, AnUnreachableNetworkPutsRequestsOff)
{
    UnreachableNetwork unreachable;
    RecordingProvider provider;
    HttpRequest synchronous("http://service/", false, &provider);
    // A synchronous request would block its caller, so it gives up before creating a transport
    // request.
    EXPECT_EQ(synchronous.execute(1, 0), kHttpTryLater);
    EXPECT_TRUE(provider.handles.empty());
    HttpRequest asynchronous("http://service/", true, &provider);
    ASSERT_EQ(asynchronous.execute(1, 0), kHttpSucceeded);
    ASSERT_EQ(provider.handles.size(), 1u);
    // An asynchronous request is accepted, but its start is put off by 30 s instead of the usual 5
    // ms.
    EXPECT_EQ(provider.handles[0]->delay, 30000u);
    EXPECT_EQ(asynchronous.startDelay(), 30000);
    provider.Complete(0, 0);
    // The retry also waits 30 s rather than 5 s while the network stays unreachable.
    EXPECT_EQ(provider.handles.at(1)->delay, 30000u);
}

class HttpClientLoopback : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    void TearDown() override
    {
        // Connection threads end by themselves; none may outlive the test.
        server.ReleaseHeldBodies();
        // Polls at most 1000 times 10 ms, about 10 s, so a stuck connection fails the test instead
        // of hanging it.
        for (int i = 0; i < 1000 && PLHttpRunningConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(PLHttpRunningConnections(), 0);
    }
    LoopbackHttpServer server;
};

TEST_F(HttpClientLoopback, SynchronousRequestsRetryTemporaryFailuresBackToBack)
{
    struct Case
    {
        const char* path;
        std::vector<int> answers;  // the last one repeats
        int32_t result;
        size_t attempts;
    };
    // Six attempts are the limit, so "/five" just succeeds on the last one and "/six" runs out and
    // may be tried later. 400, 204 and 418 are final after one attempt; with a synchronous request
    // a 204 is a failure, as it brings no document.
    const Case cases[] = {
        {"/five", {503, 503, 503, 503, 503, 200}, kHttpSucceeded, 6},
        {"/six", {503}, kHttpTryLater, 6},
        {"/bad", {400}, kHttpFailed, 1},
        {"/none", {204}, kHttpFailed, 1},
        {"/teapot", {418}, kHttpFailed, 1},
    };
    for (const Case& c : cases)
    {
        std::vector<HttpRoute> queued;
        // All answers but the last are queued and used up one by one; the last becomes the route
        // that keeps answering. "/five" queues five times 503 and routes 200, while a single
        // answer queues nothing.
        for (size_t i = 0; i + 1 < c.answers.size(); ++i)
            queued.push_back(HttpRoute::Text("busy", c.answers[i]));
        server.QueueAnswers(c.path, queued);
        server.SetRoute(c.path, HttpRoute::Text("payload", c.answers.back()));
        // The server counts requests over all cases, so each case measures the difference.
        const size_t before = server.RequestCount();
        HttpRequest request(server.URL(c.path).c_str(), false, nullptr);
        request.setHeader("X-Kit", "1");
        EXPECT_EQ(request.execute(3, 0), c.result) << c.path;
        EXPECT_EQ(server.RequestCount() - before, c.attempts) << c.path;
        // The last request is checked, so for a retried path this shows that the headers are sent
        // again.
        EXPECT_EQ(server.Requests().back().Header("X-Kit"), "1");
        if (c.result == kHttpSucceeded)
        {
            ASSERT_TRUE(request.hasResponses());
            EXPECT_EQ(request.responseKinds(), 3u);
            ConfigDocument* message = request.popResponse();
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->payload->data()), message->payload->size()),
                      "payload");
            // popResponse hands the message over to the caller, who must delete it; the request no
            // longer has it.
            delete message;
            EXPECT_FALSE(request.hasResponses());
        }
    }
}

TEST_F(HttpClientLoopback, AnUnreachableServerIsATemporaryFailure)
{
    // Starting and stopping a second server gives an address where nothing listens any more.
    LoopbackHttpServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string url = closed.URL("/x");
    closed.Stop();
    HttpRequest request(url.c_str(), false, nullptr);
    // Fewer retries than the default five keep the test short.
    request.retries = 1;
    EXPECT_EQ(request.execute(1, 0), kHttpTryLater);
}

TEST_F(HttpClientLoopback, ACancelEndsASynchronousWait)
{
    // The server sends 8 of 64 bytes and then holds the rest, so the request has begun but cannot
    // finish by itself.
    HttpRoute held = HttpRoute::Text(std::string(64, 'x'));
    held.pieceSize = 8;
    held.holdAfter = 8;
    server.SetRoute("/held", held);
    HttpRequest request(server.URL("/held").c_str(), false, nullptr);
    // Twice the 10 s allowed below, so an early return comes from the cancel and not from the
    // timeout.
    request.timeout = 20000;
    std::atomic<bool> cancelled{false};
    // Waits until the server has seen the request, then a little longer so that execute is inside
    // its wait; a cancel before the start would find nothing to end.
    std::thread canceller([&] {
        while (server.RequestCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancelled = request.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.execute(1, 0), kHttpFailed);
    // The thread uses the request and the flag by reference, so it must end before either is read
    // or destroyed.
    canceller.join();
    EXPECT_TRUE(cancelled.load());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    // A cancelled attempt is not retried, although five retries would be allowed.
    EXPECT_EQ(server.RequestCount(), 1u);
}

// Destroying a request waits for a completion in progress.
class SlowObserver : public HttpCompletionObserver
{
public:
    void completed(int32_t, const uint8_t*, uint64_t) override
    {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        left = true;
    }
    // Atomic, because the completion runs on a transport thread while the test reads the flags.
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
};

TEST_F(HttpClientLoopback, DestroyingARequestWaitsForItsCompletion)
{
    // 503 is a temporary failure, so a retry would follow if the request lived on.
    server.SetRoute("/slowly", HttpRoute::Text("ok", 503));
    SlowObserver* observer = new SlowObserver();
    // Holds a reference of its own, so the observer can still be read after the request is
    // deleted.
    SmartPtr<SlowObserver> keep(observer);
    auto* request = new HttpRequest(server.URL("/slowly").c_str(), true, nullptr);
    request->setCompletionObserver(observer);
    ASSERT_EQ(request->execute(1, 0), kHttpSucceeded);
    // The delete must fall into the observer's 200 ms sleep; deleted earlier, the request might
    // have no completion to wait for.
    while (!observer->entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete request;
    // Set at the very end of the callback, so it is true here just when the delete waited for the
    // callback.
    EXPECT_TRUE(observer->left.load());
    // Its retry (5 s later) never goes out.
    EXPECT_EQ(server.RequestCount(), 1u);
}
}
