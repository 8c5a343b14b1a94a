/*
 * Checks how device settings shape the main screen, how external screens come and go, and how
 * settings load from a file. Settings flow one way: they are set or loaded, the screen is reset,
 * and the next call for the main screen builds it from them. Settings, screens, the library path
 * and the default notification center are shared by the process, so the tests put back what they
 * change. File tests work in a temporary folder that they remove at the end.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Folders.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Screen.h"

using namespace orvex;

TEST(Screens, TheMainScreenComesFromTheDeviceSettings)
{
    ui::DeviceSettings settings;
    settings.screenWidth = 375;
    settings.screenHeight = 667;
    settings.screenScale = 2;
    settings.screenNativeScale = 2.5;
    settings.idiom = ui::kUserInterfaceIdiomPad;
    ui::SetDeviceSettings(settings);
    // Without the reset, a main screen made by an earlier test could still carry the old settings.
    ui::Screen::ResetForTests();
    const std::shared_ptr<ui::Screen>& main = ui::Screen::Main();
    EXPECT_EQ(375, main->GetBoundsWidth());
    EXPECT_EQ(2, main->GetScale());
    EXPECT_TRUE(main->HasNativeScale());
    // The preferred mode uses the native scale, not the ordinary one: 375 x 2.5 = 937.5, where
    // scale 2 would give 750. The fraction is kept.
    EXPECT_EQ(937.5, main->GetPreferredMode().width);
    EXPECT_EQ(ui::kUserInterfaceIdiomPad, ui::GetDeviceSettings().idiom);
    ui::SetDeviceSettings(ui::DeviceSettings());
    ui::Screen::ResetForTests();
    // The default width of 320 points at scale 2.
    EXPECT_EQ(640, ui::Screen::Main()->GetCurrentMode().width);
    EXPECT_FALSE(ui::Screen::Main()->HasNativeScale());
}

TEST(Screens, ConnectionsArePostedWithTheScreen)
{
    std::vector<std::string> seen;
    const void* posted = nullptr;
    auto& center = foundation::NotificationCenter::Default();
    int token = 0;
    center.AddObserver(&token, ui::kScreenDidConnectNotification, [&](const foundation::Notification& n) {
        seen.push_back(n.name);
        posted = n.object;
        // The list is already up to date when the notification is posted: the new screen is in it
        // here, and the removed one is gone in the handler below.
        EXPECT_EQ(2u, ui::Screen::Screens().size());
    });
    center.AddObserver(&token, ui::kScreenDidDisconnectNotification, [&](const foundation::Notification& n) {
        seen.push_back(n.name);
        EXPECT_EQ(1u, ui::Screen::Screens().size());
    });
    std::shared_ptr<ui::Screen> external = ui::Screen::Connect(1280, 720, 1);
    EXPECT_EQ(external.get(), posted);
    EXPECT_EQ(ui::Screen::Main(), ui::Screen::Screens().front());
    EXPECT_TRUE(ui::Screen::Disconnect(external));
    // A screen that has already gone and the main screen are both refused. Neither refusal posts
    // anything, since exactly two names are expected below.
    EXPECT_FALSE(ui::Screen::Disconnect(external));
    EXPECT_FALSE(ui::Screen::Disconnect(ui::Screen::Main()));
    EXPECT_EQ((std::vector<std::string>{"UIScreenDidConnectNotification", "UIScreenDidDisconnectNotification"}), seen);
    // The handlers refer to local variables, while the default center lives on after the test, so
    // they must be removed before returning.
    center.RemoveObserver(&token);
}

// The defaults, and a vendor identifier that stays the same from one run of
// the application to the next (each run reads the settings anew).
TEST(DeviceSettings, DefaultsTakeTheNewestBranches)
{
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char library[] = "/tmp/orvex-device-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(library));
    // Set before the identifier is first asked for, so that its file is written to the temporary
    // folder.
    SetLibraryPath(library);
    ui::SetDeviceSettings(ui::DeviceSettings());
    EXPECT_EQ("8.4", ui::GetDeviceSettings().systemVersion);
    EXPECT_EQ("iPhone6,1", ui::GetDeviceSettings().model);
    EXPECT_TRUE(foundation::IsSystemVersionAtLeast("8.2"));
    const std::string identifier = ui::DeviceVendorIdentifier();
    EXPECT_EQ(36u, identifier.size());
    EXPECT_EQ(identifier, ui::DeviceVendorIdentifier());
    // Loading with no path succeeds and stands for a new start; the identifier then has to come
    // back from the file in the library folder.
    EXPECT_TRUE(ui::LoadDeviceSettings(nullptr));
    EXPECT_EQ(identifier, ui::DeviceVendorIdentifier()) << "the next run";
    // rmdir removes only an empty folder, so the identifier file goes first.
    std::remove((std::string(library) + "/" + ui::kVendorIdentifierFileName).c_str());
    rmdir(library);
    SetLibraryPath(nullptr);
}

// A screen no surface can have (a side under one pixel or past 16,384, or a
// product of sizes and scales past int) keeps the default screen; the other
// keys of the file still count.
TEST(DeviceSettings, AScreenNoSurfaceCanHaveKeepsTheDefaultScreen)
{
    char folder[] = "/tmp/orvex-device-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string path = std::string(folder) + "/device.cfg";
    const struct
    {
        const char* screen;
        bool kept;
    } cases[] = {
        {"screenWidth = 999999\nscreenHeight = 999999\nscreenScale = 999999\n", false},
        {"screenWidth = 8192\nscreenHeight = 8192\nscreenScale = 3\n", false},
        {"screenWidth = 375\nscreenHeight = 667\nscreenScale = 2\nscreenNativeScale = 50\n", false},
        {"screenWidth = 0.3\nscreenHeight = 568\nscreenScale = 1\n", false},
        {"screenWidth = 320\nscreenHeight = 568\nscreenScale = 0.001\n", false},
        {"screenWidth = 1024\nscreenHeight = 1366\nscreenScale = 2\n", true},
        {"screenWidth = 1\nscreenHeight = 16384\nscreenScale = 1\n", true},
    };
    for (const auto& c : cases)
    {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // it is loaded. Each round truncates it, leaving no keys from the previous case.
        std::ofstream(path) << "model = iPad6,8\n" << c.screen;
        ASSERT_TRUE(ui::LoadDeviceSettings(path.c_str()));
        ui::Screen::ResetForTests();
        const ui::ScreenMode mode = ui::Screen::Main()->GetPreferredMode();
        EXPECT_EQ("iPad6,8", ui::GetDeviceSettings().model) << c.screen;
        // The width 640 marks the default screen. The kept cases give 2048 and 1, so neither can
        // be mistaken for it.
        if (c.kept)
            EXPECT_NE(640, mode.width) << c.screen;
        else
            EXPECT_EQ(640, mode.width) << c.screen << "the default 320 x 568 at scale 2";
        EXPECT_GE(mode.width, 1) << c.screen;
        EXPECT_LE(mode.height, 16384) << c.screen;
    }
    std::remove(path.c_str());
    rmdir(folder);
    ui::SetDeviceSettings(ui::DeviceSettings());
    ui::Screen::ResetForTests();
}
