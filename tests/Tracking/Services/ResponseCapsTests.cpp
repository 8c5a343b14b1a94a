// Every HTTP client of the kit caps its answers on the transfer itself, at
// its own size: on the loopback server an answer of exactly the cap
// arrives, one byte more is cut off by the transport (a transfer failure)
// rather than held whole and refused after.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Http/PlatformHttp.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/DiagStorage.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/ServiceSettings.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DiagSession.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TransferProbe.h"

namespace response_caps_test
{
using namespace VRIX;
using orvex::test::HttpRoute;
using orvex::test::TransferProbe;

int DeviceId(char* buffer, uint32_t* size)
{
    return PLAnswerText("0123456789ABCDEF0123456789ABCDEF01234567", buffer, size);
}

int AppId(char* buffer, uint32_t* size)
{
    return PLAnswerText("com.example.caps", buffer, size);
}

class NoReports : public CloudRecoListener
{
public:
    void onCloudRecoResponse(int32_t, CloudRecoQuery* query) override { delete query; }
};

// Each client sends one request to the address through the probe and the
// transfer it made is waited for.
using Send = std::function<TransferProbe::Transfer(TransferProbe& probe, const std::string& url)>;

TransferProbe::Transfer CloudRequest(TransferProbe& probe, const std::string& url, bool query)
{
    CloudRecoClient client(&probe);
    NoReports listener;
    EXPECT_TRUE(client.buildRequestToken());
    EXPECT_TRUE(client.setBaseAddress(url.c_str()));
    client.setKeys(KitString("access"), KitString("secret"));
    client.setListener(&listener);
    if (query)
    {
        auto* made = new CloudRecoQuery();
        const uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
        if (!client.query(jpeg, sizeof jpeg, made, nullptr, 0))
        {
            delete made;
            ADD_FAILURE() << "the query was not sent";
        }
    }
    else
        EXPECT_TRUE(client.ping());
    const TransferProbe::Transfer transfer = probe.firstEnded();
    client.cancelAll();
    return transfer;
}

class ResponseCaps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PLInstallPlatformHooks();
        InstallServiceHooks();
        PLSetExtensionFunction("arigdid", reinterpret_cast<PLExtensionFunction>(&DeviceId));
        PLSetExtensionFunction("arigai", reinterpret_cast<PLExtensionFunction>(&AppId));
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override
    {
        for (int i = 0; i < 1000 && PLHttpRunningConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(PLHttpRunningConnections(), 0);
        SetServiceSettings(nullptr);
        PLInstallPlatformHooks();
    }

    orvex::test::LoopbackHttpServer server;
    // The kit's data folder (the diagnostics files are sent from it) and
    // the configuration cache, the session's own.
    orvex::test::DiagSession session{orvex::test::DiagSession::Roomy(), true, false};
};

TEST_F(ResponseCaps, EachClientCapsItsAnswersOnTheTransfer)
{
    const std::string folder = session.dataFolder();
    const struct
    {
        const char* name;
        const char* path;  // the request's, served the answer
        uint64_t cap;
        Send send;
    } clients[] = {
        {"device configuration", "/config", kConfigDocumentMaxBytes,
         [&](TransferProbe& probe, const std::string& url) {
             ServiceSettings settings = GetServiceSettings();
             settings.configServerUrl = url.substr(0, url.size() - 7).c_str();
             settings.configRequestPath = "/config";
             SetServiceSettings(&settings);
             RemoteConfigClient client;
             client.setStorageRoot(StoragePath(folder.c_str(), kStorageFull));
             client.setDatabase(nullptr);
             client.setHttpProvider(&probe);
             SmartPtr<DeviceProfileView> profile;
             AnalyticsConfig analytics;
             client.fetch(profile, analytics, false);
             const TransferProbe::Transfer transfer = probe.firstEnded();
             client.shutdown();
             return transfer;
         }},
        {"recognition configuration", "/reco", kConfigDocumentMaxBytes,
         [&](TransferProbe& probe, const std::string& url) {
             RemoteConfigClient client;
             client.setStorageRoot(StoragePath(folder.c_str(), kStorageFull));
             client.setServerUrl(url.c_str());
             client.setHttpProvider(&probe);
             client.configProvider().setAccessKey(KitString("project"));
             client.configProvider().getConfiguration("DEFAULT");
             const TransferProbe::Transfer transfer = probe.firstEnded();
             client.shutdown();
             return transfer;
         }},
        {"recognition query", "/api/query", kCloudRecoAnswerMaxBytes,
         [](TransferProbe& probe, const std::string& url) {
             return CloudRequest(probe, url.substr(0, url.size() - 6), true);
         }},
        {"recognition ping", "/api/ping", kCloudRecoAnswerMaxBytes,
         [](TransferProbe& probe, const std::string& url) {
             return CloudRequest(probe, url.substr(0, url.size() - 5), false);
         }},
        {"usage events", "/usage", UsageEventSender::kMaxAnswerBytes,
         [](TransferProbe& probe, const std::string& url) {
             UsageEventSender sender(&probe);
             sender.setEndpoint(url.c_str());
             EXPECT_TRUE(sender.start());
             sender.eventSource()->recordCameraStart(0, 640, 480, 7);
             const TransferProbe::Transfer transfer = probe.firstEnded();
             sender.stop();
             return transfer;
         }},
        {"diagnostics upload", "/diag", DiagUploadRequest::kMaxAnswerBytes,
         [&](TransferProbe& probe, const std::string& url) {
             const std::string name = "diag-0000000001.bin";
             std::filesystem::create_directories(folder);
             FILE* file = std::fopen((folder + name).c_str(), "wb");
             EXPECT_NE(file, nullptr);
             if (file != nullptr)
             {
                 std::fputs("log", file);
                 std::fclose(file);
             }
             DiagUploadRequest request(&probe);
             EXPECT_TRUE(request.send(KitString(url.c_str()), KitString(name.c_str()), 0, {}, {}, false));
             const TransferProbe::Transfer transfer = probe.firstEnded();
             request.cancel();
             request.releaseDetached();
             request.waitIdle();
             return transfer;
         }},
    };
    for (const auto& client : clients)
        for (const uint64_t size : {client.cap, client.cap + 1})
        {
            SCOPED_TRACE(std::string(client.name) + ", an answer of " + std::to_string(size) + " bytes");
            server.SetRoute(client.path, HttpRoute::Bytes(std::vector<uint8_t>(size, 'x')));
            TransferProbe probe;
            const TransferProbe::Transfer transfer = client.send(probe, server.URL(client.path));
            ASSERT_TRUE(transfer.ended);
            EXPECT_EQ(transfer.limit, client.cap);
            if (size == client.cap)
            {
                EXPECT_EQ(transfer.error, 0);
                EXPECT_EQ(transfer.status, 200);
                EXPECT_EQ(transfer.length, size);
            }
            else
            {
                EXPECT_EQ(transfer.error, -1);
                EXPECT_EQ(transfer.length, 0u);
            }
        }
}
}
