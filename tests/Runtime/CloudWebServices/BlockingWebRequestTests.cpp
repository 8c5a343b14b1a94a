/*
 * Sends posts and fetches through the real request class to a loopback HTTP server, then compares
 * what the server recorded with what the job received. A WebRequestJob takes the URL and an
 * optional body in, and brings the status, headers, body and failed flag out. RunRequest puts a
 * scheduler and a worker around one job and returns after the scheduler has shut down, so the
 * tests read results without waiting. A route has to be set before the request that asks for it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Reachability.h"
#include "Runtime/CloudWebServices/BlockingWebRequest.h"
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace OrvexEngine::CloudWebService;
using orvex::test::HttpRoute;
using orvex::test::LoopbackHttpServer;

namespace
{
struct Finished : IWebRequestJobListener
{
    // A count rather than a flag, so that a job reported twice is noticed as well as one not
    // reported.
    std::atomic<int> count{0};
    void RequestFinished(WebRequestJob&) override { ++count; }
};

// One request through the web worker and the platform request object.
void RunRequest(WebRequestJob& request, BlockingWebRequest& platform)
{
    CloudJobScheduler scheduler;
    scheduler.Initialize();
    WebRequestWorker worker;
    worker.scheduler = &scheduler;
    worker.platform = &platform;
    worker.running = 1;
    worker.lastReachability = 2;
    Finished listener;
    // The job keeps a pointer to this local, so its listener must not be used once RunRequest has
    // returned.
    request.listener = &listener;
    ASSERT_TRUE(worker.Schedule(request));
    // Shutdown waits for the queued job, so the count and the job's fields are final after it.
    // Reading them earlier would race with the worker.
    scheduler.Shutdown();
    EXPECT_EQ(1, listener.count.load());
}
}

// Over the loopback service: a post carries its body and headers; a
// fetched document's entity tag is found under its own name or the
// all-upper-case one, not the all-lower-case one; an answer past the cap
// fails the request.
TEST(BlockingWebRequest, PostsDocumentsAndCaps)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/events", HttpRoute::Text("{}"));
    HttpRoute tagged = HttpRoute::Text("document one");
    tagged.headers = {{"ETag", "\"v1\""}};
    server.SetRoute("/tagged", tagged);
    HttpRoute upper = HttpRoute::Text("document two");
    upper.headers = {{"ETAG", "\"v2\""}};
    server.SetRoute("/upper", upper);
    HttpRoute lower = HttpRoute::Text("document three");
    lower.headers = {{"etag", "\"v3\""}};
    server.SetRoute("/lower", lower);
    // This body is 71,680 bytes; the last part of the test relies on that being more than
    // kPostAnswerCap.
    server.SetRoute("/large", HttpRoute::Text(std::string(70 * 1024, 'x')));

    {
        BlockingWebRequest platform(BlockingWebRequest::kDocumentBodyCap, BlockingWebRequest::kPostAnswerCap);
        WebRequestJob post;
        const std::string body = "{\"events\":[1]}";
        post.url = server.URL("/events");
        // The job holds a bare pointer and a length, so the string has to live until the request
        // has finished.
        post.body = reinterpret_cast<const uint8_t*>(body.data());
        post.bodySize = body.size();
        post.requestHeaders["data_block_id"] = "00112233445566778899aabbccddeeff";
        RunRequest(post, platform);
        EXPECT_FALSE(post.failed);
        EXPECT_EQ(200, post.statusCode);
        ASSERT_EQ(1u, server.RequestCount());
        const auto recorded = server.Requests()[0];
        EXPECT_EQ("POST", recorded.method);
        EXPECT_EQ(body, recorded.body);
        EXPECT_EQ("00112233445566778899aabbccddeeff", recorded.Header("data_block_id"));
    }
    struct Case
    {
        const char* path;
        const char* tag;  // null: not found
        const char* text;
    };
    const Case cases[] = {
        {"/tagged", "\"v1\"", "document one"},
        {"/upper", "\"v2\"", "document two"},
        {"/lower", nullptr, "document three"},
    };
    for (const Case& c : cases)
    {
        BlockingWebRequest platform(BlockingWebRequest::kDocumentBodyCap, BlockingWebRequest::kPostAnswerCap);
        WebRequestJob fetch;
        fetch.url = server.URL(c.path);
        RunRequest(fetch, platform);
        EXPECT_FALSE(fetch.failed) << c.path;
        EXPECT_EQ(c.text, std::string(fetch.responseBody.begin(), fetch.responseBody.end()));
        // The lookup name stays the same and only the server's spelling varies: ETAG is matched,
        // while etag gives null even though the document itself arrives.
        const std::string* tag = FindHeader(fetch.responseHeaders, "ETag");
        if (c.tag == nullptr)
            EXPECT_EQ(nullptr, tag) << c.path;
        else
        {
            ASSERT_NE(nullptr, tag) << c.path;
            EXPECT_EQ(c.tag, *tag);
        }
    }
    // The first cap is for documents, the second for posts' answers. Passing the post cap for both
    // holds this fetch to a size that the 70 KiB body exceeds.
    BlockingWebRequest capped(BlockingWebRequest::kPostAnswerCap, BlockingWebRequest::kPostAnswerCap);
    WebRequestJob large;
    large.url = server.URL("/large");
    RunRequest(large, capped);
    EXPECT_TRUE(large.failed);
    EXPECT_TRUE(large.responseBody.empty());
}

// The engine's web requests cap their answers on the transfer, each kind at
// its own size (the service handler's: documents and posts' answers): an
// answer of exactly the cap arrives, one byte more fails the request.
TEST(BlockingWebRequest, EachKindOfRequestCapsItsAnswerOnTheTransfer)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string body = "{}";
    const struct
    {
        const char* name;
        bool post;
        uint64_t cap;
    } kinds[] = {{"a document", false, BlockingWebRequest::kDocumentBodyCap},
                 {"a post's answer", true, BlockingWebRequest::kPostAnswerCap}};
    for (const auto& kind : kinds)
        for (const uint64_t size : {kind.cap, kind.cap + 1})
        {
            SCOPED_TRACE(std::string(kind.name) + " of " + std::to_string(size) + " bytes");
            server.SetRoute("/answer", HttpRoute::Bytes(std::vector<uint8_t>(size, 'x')));
            BlockingWebRequest platform(BlockingWebRequest::kDocumentBodyCap, BlockingWebRequest::kPostAnswerCap);
            WebRequestJob request;
            request.url = server.URL("/answer");
            // Having a body is what makes the job a post, and so decides which of the two caps
            // applies.
            if (kind.post)
            {
                request.body = reinterpret_cast<const uint8_t*>(body.data());
                request.bodySize = body.size();
            }
            RunRequest(request, platform);
            // For a cap of N, an answer of N bytes arrives whole; one of N + 1 bytes sets failed
            // and leaves 0 bytes, not the first N.
            EXPECT_EQ(request.failed, size > kind.cap);
            EXPECT_EQ(request.responseBody.size(), size > kind.cap ? 0u : size);
        }
}
