// The cloud-recognition node answered on another thread (where a response
// arrives) while the application's thread polls, reads results and changes
// the blacklist.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecognitionIdentity.h"

using namespace VRIX;

TEST(VisualSearchThreads, ResponsesArriveWhileTheApplicationPolls)
{
    orvex::test::RecognitionIdentity identity;
    SmartPtr<BaseNode> node(new VisualSearch());
    auto& typed = *static_cast<VisualSearch*>(node.get());
    IVisualSearch* search = node->findInterface<IVisualSearch>();
    RecoClientParameters parameters;
    parameters.base = KitString("https://reco.example.invalid");
    ASSERT_EQ(search->init(&parameters), 0);
    ASSERT_TRUE(search->startRecognition());
    std::atomic<bool> done{false};
    std::atomic<int32_t> answered{0};
    std::thread responder([&] {
        for (int32_t i = 0; i < 400 && !done.load(); ++i)
        {
            if (!typed.submitQuery())
            {
                std::this_thread::yield();
                continue;
            }
            ImageTargets::SearchResultList results;
            SmartPtr<ImageTargets::TargetSearchResult> result(new ImageTargets::TargetSearchResult());
            result->setTargetId((i % 3 == 0) ? "a" : "b");
            result->setTimestamp(static_cast<uint32_t>(i));
            results.pushBack(result);
            if (i % 5 == 0)
                typed.fail(-4);
            else
                typed.respond(results);
            answered.fetch_add(1);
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
