#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/CompletionCounter.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestFolders.h"
#include "Tracking/Platform/Http/PlatformHttp.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/ConfigDocumentCache.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "tests/support/ConfigDocumentFixtures.h"

namespace
{
using namespace VRIX;
using orvex::test::HttpRoute;

const char kDocumentXml[] =
    "<VRIXRecoConfig version='2.5' timeout='4000'><RecoService base='https://reco.example.invalid'/>"
    "<RecoClient/></VRIXRecoConfig>";

// As the configuration server sends it: received (stage 2).
const std::string& Document()
{
    static const std::string text = orvex::test::RecoReceived(kDocumentXml);
    return text;
}

using Completions = orvex::test::CompletionCounter;

// A client whose cache lives in a folder of its own and whose document
// requests go to the loopback server.
class CloudDocumentRequest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The platform's extensions before the first request reads the
        // device headers' functions (once per process, as the kit's start-up).
        PLInstallPlatformHooks();
        // The document handlers, as the kit's start-up installs them.
        InstallServiceMessageHandlers();
        ASSERT_TRUE(server.Start());
        char folder[] = "/tmp/vrix_cloud_doc_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        completions = new Completions();
        client.setStorageRoot(StoragePath(root.c_str(), kStorageFull));
        client.setServerUrl(server.URL("/reco").c_str());
        client.setCloudRequestObserver(completions.get());
        client.configProvider().setAccessKey(KitString("project-key"));
    }
    void TearDown() override
    {
        client.shutdown();
        // Connection threads end by themselves; none may outlive the test.
        for (int i = 0; i < 1000 && PLHttpRunningConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(PLHttpRunningConnections(), 0);
        std::filesystem::remove_all(root);
    }

    orvex::test::LoopbackHttpServer server;
    orvex::test::InstalledRecoKeys keys;
    std::string root;
    SmartPtr<Completions> completions;
    RemoteConfigClient client;
};

TEST_F(CloudDocumentRequest, TheAnswerIsCachedAndItsVersionGoesOut)
{
    server.SetRoute("/reco", HttpRoute::Text(Document()));
    CloudRecoConfigProvider& provider = client.configProvider();
    provider.getConfiguration("DEFAULT");
    ASSERT_EQ(completions->WaitFor(1), 200);
    ASSERT_EQ(server.RequestCount(), 1u);
    const orvex::test::HttpRecordedRequest first = server.Requests()[0];
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.Header("X-Vrix-Reco-Project-Id"), "project-key");
    EXPECT_EQ(first.Header("X-Vrix-Reco-Config-Version"), "0.0");
    EXPECT_EQ(orvex::test::ReadTestFile(root + "/somedata8"), Document());

    // The next look finds the cached entry and asks again with its version
    // and time-out.
    const RecoClientParameters record = provider.getConfiguration("DEFAULT");
    EXPECT_TRUE(record.valid);
    EXPECT_STREQ(record.base.c_str(), "https://reco.example.invalid");
    ASSERT_EQ(completions->WaitFor(2), 200);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.Requests()[1].Header("X-Vrix-Reco-Config-Version"), "2.5");
    ASSERT_GE(client.cloudRequests().size(), 2u);
    EXPECT_EQ(client.cloudRequests()[1].parameter, 4000);
    // (This look may ask again: the second request is over.)
    EXPECT_TRUE(provider.getConfiguration("other").base.empty());

    // A later client on the same folder starts from the cached document.
    RemoteConfigClient later;
    later.setStorageRoot(StoragePath(root.c_str(), kStorageFull));
    SmartPtr<CloudRecoConfig> cached = later.cachedCloudDocument();
    ASSERT_NE(cached, nullptr);
    EXPECT_FLOAT_EQ(cached->version, 2.5f);
    EXPECT_EQ(cached->timeout, 4000);
}

TEST_F(CloudDocumentRequest, RefusedAnswersAndUnreadableCachesGiveTheDefault)
{
    server.SetRoute("/reco", HttpRoute::Text("missing", 404));
    CloudRecoConfigProvider& provider = client.configProvider();
    EXPECT_EQ(provider.getConfiguration("DEFAULT").base.empty(), true);
    ASSERT_EQ(completions->WaitFor(1), 404);
    EXPECT_FALSE(std::filesystem::exists(root + "/somedata8"));
    EXPECT_EQ(provider.getConfiguration("DEFAULT").base.empty(), true);
    ASSERT_EQ(completions->WaitFor(2), 404);
    EXPECT_EQ(client.cloudRequests()[1].parameter, 10000);  // nothing cached

    // A cached file that is no document, a document without a version and
    // an empty file are no configuration.
    const std::string noVersion = orvex::test::RecoReceived("<VRIXRecoConfig timeout='5'/>");
    for (const std::string& text : {std::string("not a document"), std::string(kDocumentXml), noVersion,
                                    std::string()})
    {
        ASSERT_TRUE(orvex::test::WriteTestFile(root + "/somedata8", text));
        EXPECT_EQ(client.cachedCloudDocument(), nullptr) << text;
    }
}

// An answer past the configuration cap fails as the transport would and
// leaves the cached document in use; the request carries the common device
// headers before its own.
TEST_F(CloudDocumentRequest, AnAnswerPastTheCapLeavesTheCachedDocument)
{
    ASSERT_TRUE(orvex::test::WriteTestFile(root + "/somedata8", Document()));
    server.SetRoute("/reco", HttpRoute::Text(std::string(kConfigDocumentMaxBytes + 1, 'x')));
    client.configProvider().getConfiguration("DEFAULT");
    EXPECT_NE(completions->WaitFor(1), 200);
    EXPECT_EQ(orvex::test::ReadTestFile(root + "/somedata8"), Document());
    ASSERT_GE(server.RequestCount(), 1u);
    const orvex::test::HttpRecordedRequest first = server.Requests()[0];
    EXPECT_EQ(first.Header("X-Vrix-Os-Type"), "iOS");
    EXPECT_EQ(first.Header("X-Vrix-Reco-Config-Version"), "2.5");
    EXPECT_EQ(first.Header("X-Vrix-Sdk-Version"), "4.2.3");
}

// Two caches on one folder (two clients, or a run beside a download landing):
// a document being stored again is never seen truncated or half written, and
// no partial file stays behind.
TEST(ConfigDocumentCacheFolder, AReaderNeverSeesADocumentBeingRewritten)
{
    char folder[] = "/tmp/vrix_doc_cache_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    std::string text(64 * 1024, 'x');  // large enough to need several writes
    text.replace(0, sizeof kDocumentXml - 1, kDocumentXml);
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(text.size(), 16));
    std::memcpy(payload->data(), text.data(), text.size());

    ConfigDocumentCache writer{KitString(root.c_str())};
    ConfigDocumentCache reader{KitString(root.c_str())};
    ASSERT_TRUE(writer.storeDownloaded(ConfigDocument(payload.get(), kCloudRecoDocumentKind, ConfigDocument::kStageReceived)));
    std::atomic<bool> stop{false};
    std::thread storing([&] {
        for (int i = 0; i < 200 && !stop.load(); ++i)
            EXPECT_TRUE(writer.storeDownloaded(ConfigDocument(payload.get(), kCloudRecoDocumentKind, ConfigDocument::kStageReceived)));
        stop.store(true);
    });
    int wrong = 0;
    while (!stop.load())
    {
        SmartPtr<KitMemoryBuffer> read;
        if (reader.load(kCloudRecoDocumentKind, ConfigDocumentCache::kStageReceived, read) != 0 ||
            read->size() != text.size() || std::memcmp(read->data(), text.data(), text.size()) != 0)
            ++wrong;
        if (wrong != 0)
            stop.store(true);
    }
    storing.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(std::filesystem::exists(root + "/somedata8.part"));
    std::filesystem::remove_all(root);
}
}
