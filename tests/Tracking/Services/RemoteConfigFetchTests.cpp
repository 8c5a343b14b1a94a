// The remote-configuration client's fetch as the kit's start-up takes it:
// the stand-in phone's device facts, documents the device-profile tool
// signs with keys made at test time, a cache folder of the test's own, the
// loopback server as the configuration server (its address and path from
// the service settings) and a database archive for the bundle's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Services/Device.h"
#include "Tracking/Platform/Http/PlatformHttp.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/DeviceInfoExtensions.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/CompletionCounter.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RemoteConfigFixtures.h"
#include "tests/support/TestFolders.h"

namespace
{
using namespace VRIX;
using orvex::test::HttpRoute;

int64_t NowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

using Completions = orvex::test::CompletionCounter;

class RemoteConfigFetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PLInstallPlatformHooks();
        InstallServiceHooks();
        ASSERT_TRUE(server.Start());
        char folder[] = "/tmp/vrix_config_fetch_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = std::string(folder) + "/";
        model = orvex::ui::GetDeviceSettings().model;
            client = MakeClient();
    }
    void TearDown() override
    {
        client.reset();
        // Connection threads end by themselves; none may outlive the test.
        for (int i = 0; i < 1000 && PLHttpRunningConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(PLHttpRunningConnections(), 0);
        SetServiceSettings(nullptr);
        std::filesystem::remove_all(root);
    }

    // A client as a start makes it: the cache in the test's folder, no
    // database unless given.
    std::unique_ptr<RemoteConfigClient> MakeClient(DeviceProfileDatabase* database = nullptr)
    {
        auto made = std::make_unique<RemoteConfigClient>();
        made->setStorageRoot(StoragePath(root.c_str(), kStorageFull));
        made->setDatabase(database);
        completions = new Completions();
        made->setConfigRequestObserver(completions.get());
        return made;
    }
    // The document key with the server's address in the settings.
    void UseServer()
    {
        ServiceSettings settings = GetServiceSettings();
        settings.configServerUrl = server.URL("").c_str();
        settings.configRequestPath = "/config";
        SetServiceSettings(&settings);
    }
    std::string Served(float version, int32_t refreshDays, int32_t maxLogSize, const std::string& name = "")
    {
        return orvex::test::CombinedReceived(
            orvex::test::ConfigProfileXml(name.empty() ? model : name, version, true, refreshDays),
            orvex::test::ConfigAnalyticsXml(version, maxLogSize));
    }
    bool Fetch()
    {
        profile = nullptr;
        return client->fetch(profile, analytics, false);
    }

    orvex::test::InstalledDocumentKeys keys;
    orvex::test::LoopbackHttpServer server;
    std::string root;
    std::string model;
    SmartPtr<Completions> completions;
    std::unique_ptr<RemoteConfigClient> client;
    SmartPtr<DeviceProfileView> profile;
    AnalyticsConfig analytics;
};

TEST_F(RemoteConfigFetch, AFirstStartDownloadsAndTheNextRunsFromTheCache)
{
    UseServer();
    const std::string served = Served(2, 30, 100);
    ASSERT_FALSE(served.empty());
    server.SetRoute("/config", HttpRoute::Text(served));
    const int64_t before = NowMilliseconds();
    // No profile to stand in: the device's own for this run while the
    // download goes on in the background.
    EXPECT_FALSE(Fetch());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->name(), KitString("Default"));
    ASSERT_EQ(completions->WaitFor(1), 200);

    // One request with the configuration headers.
    ASSERT_EQ(server.RequestCount(), 1u);
    const orvex::test::HttpRecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/config");
    EXPECT_EQ(request.Header("X-Vrix-Sdk-Version"), "4.2.3");
    for (int i = 0; i < DeviceInfoExtensions::kHeaderCount; ++i)
        EXPECT_TRUE(request.HasHeader(DeviceInfoExtensions::headerName(i))) << DeviceInfoExtensions::headerName(i);
    EXPECT_EQ(request.Header("X-Vrix-Device-Model"), model);
    EXPECT_EQ(request.Header("X-Vrix-Device-Profile-Version"), "0.0");
    EXPECT_EQ(request.Header("X-Vrix-Analytics-Config-Version"), "0.0");
    EXPECT_EQ(request.Header("X-Vrix-Software-Env-Type"), "native");
    EXPECT_FALSE(request.HasHeader("X-Vrix-Sdk-Wrapper-Type"));
    EXPECT_EQ(request.Header("X-Vrix-First-Install"), "true");

    // Stored as it came, expiring after the profile's 30 days.
    EXPECT_EQ(orvex::test::ReadTestFile(root + "somedata3"), served);
    const std::string stamp = orvex::test::ReadTestFile(root + "ts3");
    ASSERT_EQ(stamp.size(), 8u);
    int64_t expiry = 0;
    std::memcpy(&expiry, stamp.data(), 8);
    EXPECT_GE(expiry, before + 30 * 86400000LL);
    EXPECT_LE(expiry, NowMilliseconds() + 30 * 86400000LL);

    // The next start, the server gone: the served values from the cache.
    server.Stop();
    client = MakeClient();
    EXPECT_TRUE(Fetch());
    EXPECT_EQ(profile->getVersion(), 2);
    EXPECT_EQ(analytics.maxLogSize, 100);
    EXPECT_FALSE(client->cacheUnreadable());
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(RemoteConfigFetch, AnExpiredCacheAsksAgainAndKeepsItsDocumentUnlessANewOneVerifies)
{
    UseServer();
    const std::string cached = Served(2, 30, 100);
    std::string tampered = Served(5, 30, 500);
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    const struct
    {
        const char* name;
        HttpRoute answer;
        float version;  // the profile fetch gives
        bool replaced;  // the cached document with it
    } cases[] = {
        {"nothing newer", HttpRoute::Text("", 204), 2, false},
        {"a bad signature", HttpRoute::Text(tampered), 2, false},
        {"past the cap", HttpRoute::Bytes(std::vector<uint8_t>(kConfigDocumentMaxBytes + 1, 'A')), 2, false},
        {"a newer document", HttpRoute::Text(Served(3, 30, 300)), 3, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(orvex::test::WriteCachedConfig(cached, -1000, root));  // expired
        server.SetRoute("/config", c.answer);
        const size_t asked = server.RequestCount();
        client = MakeClient();
        // The cached profile stands in while the download goes on.
        EXPECT_TRUE(Fetch());
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->getVersion(), 2);
        ASSERT_NE(completions->WaitFor(1), -1);
        client = MakeClient();
        EXPECT_TRUE(Fetch());
        EXPECT_EQ(profile->getVersion(), c.version);
        EXPECT_EQ(analytics.maxLogSize, c.replaced ? 300 : 100);
        ASSERT_GT(server.RequestCount(), asked);
        const orvex::test::HttpRecordedRequest request = server.Requests()[asked];
        EXPECT_EQ(request.Header("X-Vrix-First-Install"), "false");
        EXPECT_EQ(request.Header("X-Vrix-Device-Profile-Version"), "2.0");
        EXPECT_EQ(request.Header("X-Vrix-Analytics-Config-Version"), "2.0");
        EXPECT_EQ(orvex::test::ReadTestFile(root + "somedata3") == cached, !c.replaced);
        // A cache left expired sends the second client off to download too;
        // its answer lands in the same folder, so it must be in before the
        // next case writes its cache and changes the route.
        if (client->configRequestPending())
        {
            ASSERT_NE(completions->WaitFor(1), -1);
        }
    }
}

TEST_F(RemoteConfigFetch, WithNothingCachedAndNoServerTheDeviceGeneratesItsProfile)
{
    // No address in the settings: no request leaves.
    EXPECT_FALSE(Fetch());
    ASSERT_NE(profile, nullptr);
    EXPECT_NE(dynamic_cast<GeneratedDeviceProfile*>(profile.get()), nullptr);
    EXPECT_EQ(profile->name(), KitString("Default"));
    EXPECT_TRUE(profile->isSupported());
    EXPECT_EQ(analytics.present, 1);
    EXPECT_EQ(analytics.maxLogSize, AnalyticsConfig().maxLogSize);
    EXPECT_EQ(analytics.maxUploadQuota, AnalyticsConfig().maxUploadQuota);
    EXPECT_TRUE(client->cacheUnreadable());
    EXPECT_EQ(server.RequestCount(), 0u);

    // A profile for another model is no profile of this device.
    ASSERT_TRUE(orvex::test::WriteCachedConfig(Served(2, 30, 100, "iPhone9,9"), 86400000, root));
    client = MakeClient();
    EXPECT_FALSE(Fetch());
    EXPECT_EQ(profile->name(), KitString("Default"));
    EXPECT_EQ(analytics.maxLogSize, 100);  // the analytics values are the device's all the same
}

TEST_F(RemoteConfigFetch, TheDatabaseAnswersWhenNoCachedProfileNamesADevice)
{
    const orvex::ui::DeviceSettings& device = orvex::ui::GetDeviceSettings();
    const orvex::tools::DatabaseRecord record = orvex::tools::IosDeviceRecord(model, device.systemVersion);
    const orvex::tools::ProfileCalibration lens = orvex::tools::PinholeCalibration(640, 480, 512, 512, 320, 240);
    const std::vector<uint8_t> archive =
        orvex::tools::SingleDeviceDatabaseArchive(record, lens, orvex::test::DocumentSigner());
    ASSERT_FALSE(archive.empty());
    const auto database = [&] { return new DeviceProfileDatabase(archive.data(), archive.size(), true); };

    // Nothing cached, and a cached profile named "default": the database's.
    for (const char* cachedName : {"", "DEFAULT"})
    {
        SCOPED_TRACE(cachedName);
        orvex::test::RemoveCachedConfig(root);
        if (*cachedName != '\0')
        {
            ASSERT_TRUE(orvex::test::WriteCachedConfig(Served(7, 30, 100, cachedName), 86400000, root));
        }
        client = MakeClient(database());
        EXPECT_TRUE(Fetch());
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->name(), KitString(model.c_str()));
        const CameraDescription* back = profile->profile()->cameras.empty() ? nullptr : profile->profile()->cameras[0].get();
        ASSERT_NE(back, nullptr);
        ASSERT_FALSE(back->calibrations.empty());
        EXPECT_FLOAT_EQ(back->calibrations[0].focalLength[0], 512);
    }
    // At the start (the caller's flag off) a database hit downloads while
    // the start waits: the served profile replaces the database's.
    UseServer();
    server.SetRoute("/config", HttpRoute::Text(Served(3, 30, 300)));
    orvex::test::RemoveCachedConfig(root);
    client = MakeClient(database());
    EXPECT_TRUE(Fetch());
    EXPECT_EQ(profile->getVersion(), 3);
    EXPECT_EQ(analytics.maxLogSize, 300);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("X-Vrix-Device-Profile-Version"), "1.0");
    EXPECT_EQ(server.Requests()[0].Header("X-Vrix-First-Install"), "true");
    EXPECT_EQ(orvex::test::ReadTestFile(root + "somedata3"), Served(3, 30, 300));
    SetServiceSettings(nullptr);

    // Another signer's database is no database.
    std::unique_ptr<orvex::tools::DataSetSigner> other = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> foreign = orvex::tools::SingleDeviceDatabaseArchive(record, lens, *other);
    orvex::test::RemoveCachedConfig(root);
    client = MakeClient(new DeviceProfileDatabase(foreign.data(), foreign.size(), true));
    EXPECT_FALSE(Fetch());
    EXPECT_EQ(profile->name(), KitString("Default"));
}

// A synchronous answer that brings nothing (the server busy) is asked again
// asynchronously; its answer is stored for the next fetch. A pause cancels
// the pending request and a resume asks again.
TEST_F(RemoteConfigFetch, AnUnansweredStartAsksAgainInTheBackground)
{
    const orvex::tools::DatabaseRecord record =
        orvex::tools::IosDeviceRecord(model, orvex::ui::GetDeviceSettings().systemVersion);
    const orvex::tools::ProfileCalibration lens = orvex::tools::PinholeCalibration(640, 480, 512, 512, 320, 240);
    const std::vector<uint8_t> archive =
        orvex::tools::SingleDeviceDatabaseArchive(record, lens, orvex::test::DocumentSigner());
    UseServer();
    const std::string served = Served(4, 30, 400);
    server.QueueAnswers("/config", {HttpRoute::Text("busy", 503)});
    server.SetRoute("/config", HttpRoute::Text(served));
    client = MakeClient(new DeviceProfileDatabase(archive.data(), archive.size(), true));
    EXPECT_TRUE(Fetch());
    EXPECT_EQ(profile->getVersion(), 1);  // the database's
    EXPECT_TRUE(client->configRequestPending());
    ASSERT_EQ(completions->WaitFor(1), 200);
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(orvex::test::ReadTestFile(root + "somedata3"), served);
    client = MakeClient();
    EXPECT_TRUE(Fetch());
    EXPECT_EQ(profile->getVersion(), 4);
    EXPECT_EQ(analytics.maxLogSize, 400);

    // Expired again, the server slow: a pause cancels the pending download
    // and the resume's fetch sends another.
    ASSERT_TRUE(orvex::test::WriteCachedConfig(served, -1000, root));
    HttpRoute slow = HttpRoute::Text(Served(5, 30, 500));
    slow.pieceSize = 64;
    slow.pieceDelayMilliseconds = 40;
    server.SetRoute("/config", slow);
    client = MakeClient();
    EXPECT_TRUE(Fetch());  // the cached profile stands in meanwhile
    EXPECT_EQ(profile->getVersion(), 4);
    EXPECT_TRUE(client->configRequestPending());
    client->cancelRequests();
    EXPECT_FALSE(client->configRequestPending());
    EXPECT_TRUE(Fetch());
    EXPECT_EQ(profile->getVersion(), 4);
    EXPECT_TRUE(client->configRequestPending());
    ASSERT_EQ(completions->WaitFor(1), 200);
    client = MakeClient();
    EXPECT_TRUE(Fetch());
    EXPECT_EQ(profile->getVersion(), 5);
}

TEST(RemoteConfigQuirk, LateAndroidAndNamedDevicesDrawThroughASurface)
{
    const struct
    {
        const char* os;
        const char* version;
        const char* manufacturer;
        const char* model;
        bool quirk;
    } cases[] = {
        {"Android", "11", "Google", "Pixel", true},  {"android", "12", "Google", "Pixel", true},
        {"Android", "10", "Google", "Pixel", false}, {"Android", "9", "Motorola", "Moto", true},
        {"Android", "9", "motorola", "Moto", false}, {"Android", "4", "Samsung", "sph-m910", true},
        {"iOS", "14", "Apple", "iPhone6,1", false},  {"Android", "", "Google", "Pixel", false},
    };
    for (const auto& c : cases)
    {
        ConfigDeviceFacts facts;
        facts.osName = c.os;
        facts.osVersion = c.version;
        facts.manufacturer = c.manufacturer;
        facts.model = c.model;
        EXPECT_EQ(NeedsSurfaceRenderQuirk(facts), c.quirk) << c.os << c.version << c.manufacturer << c.model;
    }
}
}
