#include <sys/xattr.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Classes/Orvex/DeviceInfo.h"
#include "Platform/Folders.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Player/ScreenManager.h"
#include "tests/support/TestFolders.h"

TEST(DeviceInfo, GenerationsFollowTheModelTable)
{
    struct Case
    {
        const char* model;
        int generation;
    };
    const Case cases[] = {
        {"iPhone2,1", 3},   {"iPhone2,2", 10001}, {"iPhone3,1", 8},      {"iPhone4,1", 11},   {"iPhone5,2", 13},
        {"iPhone5,3", 17},  {"iPhone6,1", 18},    {"iPhone7,2", 21},     {"iPhone7,1", 22},   {"iPhone8,1", 10001},
        {"iPod4,1", 9},     {"iPod4,2", 10003},   {"iPod5,1", 14},       {"iPad2,4", 10},     {"iPad2,5", 15},
        {"iPad3,3", 12},    {"iPad3,4", 16},      {"iPad4,3", 19},       {"iPad4,4", 20},     {"iPad4,6", 20},
        {"iPad4,7", 23},    {"iPad5,1", 10002},   {"iPad5,3", 24},       {"AppleTV3,1", 0},   {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.generation, OrvexDeviceGenerationForModel(c.model)) << c.model;
}

TEST(DeviceInfo, DensityFollowsTheGenerationAndKeepsTheLastKnownValue)
{
    struct Case
    {
        int generation;
        float dpi;
    };
    const Case cases[] = {{3, 163}, {15, 163}, {8, 326}, {18, 326}, {10001, 326}, {10003, 326}, {10, 132},
                          {12, 264}, {24, 264}, {10002, 264}, {22, 401}, {0, -1}, {99, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.dpi, OrvexScreenDPIForGeneration(c.generation, -1.0f)) << c.generation;
    EXPECT_EQ(264.0f, OrvexScreenDPIForGeneration(0, 264.0f));
}

TEST(DeviceInfo, TheDeviceSettingsFileNamesTheModelAndTheUnknownModelIsAskedAgain)
{
    const std::string path = orvex::test::TestPath("device.cfg");
    {
        std::ofstream file(path);
        file << "# a device outside the table\nmodel = AppleTV3,1\nsystemName=iOS\nsystemVersion = 7.1\n"
                "vendorIdentifier = 01234567-89AB-CDEF-0123-456789ABCDEF\nscreenScale = nonsense\n";
    }
    ASSERT_TRUE(orvex::ui::LoadDeviceSettings(path.c_str()));
    OrvexResetDeviceInfoCacheForTests();
    EXPECT_EQ(0, OrvexDeviceGeneration());
    EXPECT_EQ(-1.0f, OrvexScreenDPI());
    EXPECT_EQ(2.0, orvex::ui::GetDeviceSettings().screenScale);  // the default kept
    EXPECT_EQ("01234567-89AB-CDEF-0123-456789ABCDEF", orvex::ui::DeviceVendorIdentifier());

    orvex::ui::DeviceSettings settings = orvex::ui::GetDeviceSettings();
    settings.model = "iPhone3,1";
    orvex::ui::SetDeviceSettings(settings);
    EXPECT_EQ(8, OrvexDeviceGeneration());
    EXPECT_EQ(326.0f, OrvexScreenDPI());
    OrvexInstallDeviceInfoHooks();
    EXPECT_EQ(326.0f, GetDeviceDPI());
    settings.model = "iPad2,1";
    orvex::ui::SetDeviceSettings(settings);
    EXPECT_EQ(8, OrvexDeviceGeneration());  // cached once known
    EXPECT_FALSE(orvex::ui::LoadDeviceSettings((path + ".missing").c_str()));
}

TEST(DeviceInfo, TargetResolutionsScaleTheScreenOrAreFixed)
{
    struct Case
    {
        int setting, generation;
        double screenW, screenH;
        int width, height;
    };
    const Case cases[] = {
        {3, 8, 320, 480, 192, 288},   {3, 18, 640, 1136, 480, 852},  {4, 8, 640, 960, 512, 768},
        {4, 18, 640, 1136, 640, 1136}, {5, 18, 640, 1136, 320, 480},  {6, 18, 640, 1136, 640, 960},
        {7, 18, 640, 1136, 768, 1024}, {0, 18, 641.5, 1136, 641, 1136}, {9, 8, 320, 480, 320, 480},
    };
    for (const Case& c : cases)
    {
        int width = 0, height = 0;
        OrvexTargetResolutionFor(c.setting, c.generation, c.screenW, c.screenH, &width, &height);
        EXPECT_EQ(c.width, width) << c.setting << " " << c.generation;
        EXPECT_EQ(c.height, height) << c.setting << " " << c.generation;
    }
}

TEST(DeviceInfo, BackupExclusionIsAUserAttribute)
{
    EXPECT_FALSE(OrvexSetSkipBackup(orvex::test::TestPath("absent").c_str(), true));
    const std::string path = orvex::test::TestPath("backup.bin");
    std::ofstream(path) << "x";
    if (!OrvexSetSkipBackup(path.c_str(), true))
        GTEST_SKIP() << "the file system refuses user attributes";
    char value = 0;
    ASSERT_EQ(1, getxattr(path.c_str(), kBackupExclusionAttributeName, &value, 1));
    EXPECT_EQ(1, value);
    // A mask without bits 0 and 3 leaves the attribute; mask 1 with values 0 removes it.
    EXPECT_TRUE(SetFileFlags(path, 2, 0));
    EXPECT_EQ(1, getxattr(path.c_str(), kBackupExclusionAttributeName, &value, 1));
    EXPECT_TRUE(SetFileFlags(path, 1, 0));
    EXPECT_EQ(-1, getxattr(path.c_str(), kBackupExclusionAttributeName, &value, 1));
}

TEST(DeviceInfo, SystemFactsAreKeptAndFormatted)
{
    const char* text = GetOperatingSystemText();
    EXPECT_EQ(std::string(OrvexSystemName()) + " " + OrvexSystemVersion(), text);
    EXPECT_EQ(text, GetOperatingSystemText());
    EXPECT_GT(GetPhysicalMemoryMB(), 0);
    EXPECT_GT(OrvexProcessorCount(), 0);
    EXPECT_STRNE("", GetProcessorArchitecture());
    EXPECT_EQ(36u, std::string(OrvexDeviceUniqueIdentifier()).size());
    EXPECT_STREQ(OrvexVendorIdentifier(), OrvexDeviceUniqueIdentifier());
}

// A change of the allowed rotations asks the platform, through the shell, to
// turn the interface to the device's orientation.
TEST(DeviceInfo, TheScreenManagersRotationAttemptReachesThePlatform)
{
    OrvexInstallDeviceInfoHooks();
    InitScreenManager();
    const int before = orvex::ui::application::GetRotationAttemptCount();
    GetScreenManager().SetAllowedAutorotation(4, true);
    EXPECT_EQ(before + 1, orvex::ui::application::GetRotationAttemptCount());
    ReleaseScreenManager();
    SetShellDeviceServices(nullptr);
}
