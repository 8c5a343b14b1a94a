#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Platform/Services/Device.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/RemoteConfigFixtures.h"

namespace
{
using namespace VRIX;

class RemoteConfigFetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PLInstallPlatformHooks();
        InstallServiceHooks();
        char folder[] = "/tmp/vrix_config_fetch_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = std::string(folder) + "/";
        client.setStorageRoot(StoragePath(folder, kStorageFull));
        client.setDatabase(nullptr);
    }
    void TearDown() override
    {
        client.shutdown();
        std::filesystem::remove_all(root);
    }

    orvex::test::InstalledDocumentKeys keys;
    std::string root;
    RemoteConfigClient client;
};

TEST_F(RemoteConfigFetch, CachedDocumentNamingTheModel)
{
    const std::string model = orvex::ui::GetDeviceSettings().model;
    const std::string received = orvex::test::CombinedReceived(orvex::test::ConfigProfileXml(model, 2),
                                                               orvex::test::ConfigAnalyticsXml(3, 100));
    ASSERT_FALSE(received.empty());
    ASSERT_TRUE(orvex::test::WriteCachedConfig(received, 86400000, root));
    SmartPtr<DeviceProfileView> profile;
    AnalyticsConfig analytics;
    EXPECT_TRUE(client.fetch(profile, analytics, false));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->getVersion(), 2);
    EXPECT_EQ(analytics.maxLogSize, 100);
    EXPECT_FALSE(client.cacheUnreadable());
}
}
