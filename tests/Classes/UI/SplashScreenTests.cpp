/*
 * Tests the launch splash at three levels. The first tests feed a SplashEnvironment to
 * ComputeSplashFlags and LaunchImageName and compare plain answers. The fixture's tests write
 * images into the bundle folder, show the splash in a window and look at its views, its indicator
 * and its turns. The last test lets the application controller build the splash from an
 * Info.plist. An image or launch screen file has to be in place before the splash looks for it,
 * and the splash and indicator are process-wide, so each test hides them again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Classes/OrvexAppController.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/SplashScreen.h"
#include "Platform/Folders.h"
#include "Runtime/Player/ScreenManager.h"
#include "tests/Classes/UI/ShellLaunchState.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFolders.h"

using namespace orvex;

namespace
{
// Allows portrait alone and leaves the remaining fields at their defaults; the tests change what
// differs, such as the idiom for a tablet or the version fields for an old system.
SplashEnvironment Phone(double width, double height, double scale)
{
    SplashEnvironment environment;
    environment.screenWidth = width;
    environment.screenHeight = height;
    environment.scale = scale;
    environment.portraitAllowed = true;
    return environment;
}

TEST(SplashScreen, LaunchImageNames)
{
    struct Case
    {
        const char* name;
        SplashEnvironment environment;
        int orientation;
        const char* image;
    };
    SplashEnvironment tablet = Phone(768, 1024, 2);
    tablet.idiom = 1;
    // Width and height are given as already turned, 736 by 414, and the name is still the one for
    // 736h.
    SplashEnvironment landscapePhone = Phone(736, 414, 3);
    landscapePhone.portraitAllowed = false;
    landscapePhone.landscapeLeftAllowed = true;
    landscapePhone.landscapeRightAllowed = true;
    // Copied after the idiom was set, so it keeps the tablet's size of 768 by 1024. With
    // orientation 4 it must still get the landscape name, so the orientation argument decides and
    // not the size.
    SplashEnvironment oldTablet = tablet;
    oldTablet.version7 = false;
    oldTablet.version8 = false;
    oldTablet.scale = 1;
    oldTablet.landscapeLeftAllowed = true;
    SplashEnvironment oldPhone = Phone(320, 480, 1);
    oldPhone.version7 = false;
    // The system part of the name is 800 for the 667 and 736 point phones, 700 for the 568 point
    // phone and the newer tablet, and absent for old systems. The first case has a scale of 3 and
    // still gets the @2x name, since the height picks it.
    const Case cases[] = {
        {"display zoom on the 667-point phone", Phone(375, 667, 3), 1, "LaunchImage-800-667h@2x"},
        {"tablet in portrait", tablet, 1, "LaunchImage-700-Portrait@2x~ipad"},
        {"736-point phone in landscape", landscapePhone, 3, "LaunchImage-800-Landscape-736h@3x"},
        {"568-point phone", Phone(320, 568, 2), 1, "LaunchImage-700-568h@2x"},
        {"old tablet turned to landscape", oldTablet, 4, "LaunchImage-Landscape~ipad"},
        {"old small phone", oldPhone, 1, "LaunchImage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.image, LaunchImageName(c.environment, ComputeSplashFlags(c.environment), c.orientation)) << c.name;
}

TEST(SplashScreen, OrientationFlags)
{
    // Portrait and both landscapes on a 568-point phone: portrait only.
    SplashEnvironment phone = Phone(320, 568, 2);
    // Both landscapes are allowed here, yet the flags must come back without them, because this
    // phone has no orientation images.
    phone.landscapeLeftAllowed = true;
    phone.landscapeRightAllowed = true;
    SplashFlags flags = ComputeSplashFlags(phone);
    EXPECT_FALSE(flags.orientationImages);
    EXPECT_FALSE(flags.landscapeLeft || flags.landscapeRight);

    // The launch-screen file on a phone of system 8 with landscape only.
    SplashEnvironment storyboard = phone;
    // With portrait gone and a launch screen file named, one landscape must survive: right is kept
    // and left is dropped.
    storyboard.portraitAllowed = false;
    storyboard.launchStoryboardName = "LaunchScreen";
    flags = ComputeSplashFlags(storyboard);
    EXPECT_TRUE(flags.launchScreenFile);
    EXPECT_TRUE(flags.landscapeOnlyFile);
    EXPECT_TRUE(flags.landscapeRight);
    EXPECT_FALSE(flags.landscapeLeft);
    // The file is used from system 8 on, so the same environment below 8 falls back to images.
    storyboard.version8 = false;
    EXPECT_FALSE(ComputeSplashFlags(storyboard).launchScreenFile);
}

// Launch images in the process's bundle folder, taken away again with the
// launch screen file a test registers.
class SplashScreenShown : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The indicator goes before the splash it may sit in. Both calls also run after tests that
        // have hidden them already.
        HideActivityIndicator();
        HideSplashScreen();
        // The bundle folder is shared by the whole process; an image left there would turn up in
        // the test that expects none.
        for (const std::string& path : written)
            std::remove(path.c_str());
        ui::RegisterInterfaceFile("LaunchScreen", nullptr);
    }
    void WritePng(const std::string& name, int width, int height)
    {
        // The last argument, 7, comes back as the third byte of the first pixel, which the launch
        // image test reads.
        const std::vector<uint8_t> png = test::EncodePng(width, height, test::MakeRgbaPattern(width, height, 7));
        WriteImageFile(name, std::string(reinterpret_cast<const char*>(png.data()), png.size()));
    }
    void WriteImageFile(const std::string& name, const std::string& bytes)
    {
        written.push_back(std::string(GetBundlePath()) + "/" + name + ".png");
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a splash reads it.
        std::ofstream(written.back(), std::ios::binary) << bytes;
    }
    test::ShellLaunchState launchState;
    std::vector<std::string> written;
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect{0, 0, 375, 667});
};

TEST_F(SplashScreenShown, TheLaunchImageFillsTheSplashUntilItIsHidden)
{
    // The image is 12 by 20, far from the splash's size, so a height of 667 after layout shows
    // that the view was stretched.
    WritePng("LaunchImage-800-667h@2x", 12, 20);
    ShowSplashScreen(window, Phone(375, 667, 3));
    SplashScreen* splash = SplashScreen::Instance();
    ASSERT_NE(nullptr, splash);
    EXPECT_EQ(splash, window->GetRootViewController()->GetView().get());
    EXPECT_EQ(3.0, splash->GetContentScaleFactor());
    // 2 is 1 << 1, the UIKit mask for portrait, the one orientation that Phone allows.
    EXPECT_EQ(2u, SplashScreenController::Instance()->SupportedInterfaceOrientations());
    ASSERT_NE(nullptr, splash->GetImageView());
    ASSERT_NE(nullptr, splash->GetImageView()->GetImage());
    EXPECT_EQ("LaunchImage-800-667h@2x", splash->GetImageView()->GetImage()->GetName());
    EXPECT_EQ(12, splash->GetImageView()->GetImage()->GetWidth());
    EXPECT_EQ(7, splash->GetImageView()->GetImage()->GetPixels()[2]);
    // Layout is run by hand here, and again for the indicator below, before the frames are
    // compared.
    splash->LayoutSubviews();
    EXPECT_EQ(667, splash->GetImageView()->GetFrame().height);

    ShowActivityIndicator(window->GetRootViewController()->GetView(), 2);
    ActivityIndicator* indicator = ActivityIndicator::Instance();
    ASSERT_NE(nullptr, indicator);
    EXPECT_TRUE(indicator->IsAnimating());
    indicator->LayoutSubviews();
    // The centre of the 375 by 667 splash is (187.5, 333.5).
    EXPECT_DOUBLE_EQ(375 * 0.5, indicator->GetCenter().x);
    EXPECT_DOUBLE_EQ(667 * 0.5, indicator->GetCenter().y);
    HideActivityIndicator();
    EXPECT_EQ(nullptr, ActivityIndicator::Instance());

    HideSplashScreen();
    EXPECT_EQ(nullptr, SplashScreen::Instance());
    EXPECT_EQ(nullptr, SplashScreenController::Instance());
    EXPECT_TRUE(window->GetSubviews().empty());
}

TEST_F(SplashScreenShown, MissingImageOrStyleShowsNothing)
{
    ShowSplashScreen(window, Phone(320, 568, 2));
    // The image view is made even without an image to fill it, so the splash still has something
    // to update on a turn.
    ASSERT_NE(nullptr, SplashScreen::Instance()->GetImageView());
    EXPECT_EQ(nullptr, SplashScreen::Instance()->GetImageView()->GetImage());
    // A style of -1 asks for no indicator, so no instance is made.
    ShowActivityIndicator(window->GetRootViewController()->GetView(), -1);
    EXPECT_EQ(nullptr, ActivityIndicator::Instance());
    // Not a PNG.
    WriteImageFile("LaunchImage-700-568h@2x", "not an image");
    // Choosing the orientation again makes the splash look the file up anew. It now exists but
    // cannot be decoded, and the result is the same as with no file.
    SplashScreen::Instance()->UpdateOrientation(1);
    EXPECT_EQ(nullptr, SplashScreen::Instance()->GetImageView()->GetImage());
}

TEST_F(SplashScreenShown, LaunchScreenFileInsteadOfAnImage)
{
    // The file yields two views while the splash must end up with one subview, so the second is
    // not added.
    ui::RegisterInterfaceFile("LaunchScreen", [] {
        return std::vector<std::shared_ptr<ui::View>>{std::make_shared<ui::View>(), std::make_shared<ui::View>()};
    });
    SplashEnvironment environment = Phone(320, 568, 2);
    environment.launchStoryboardName = "LaunchScreen";
    ShowSplashScreen(window, environment);
    SplashScreen* splash = SplashScreen::Instance();
    EXPECT_EQ(nullptr, splash->GetImageView());
    ASSERT_NE(nullptr, splash->GetXibView());
    EXPECT_EQ(1u, splash->GetSubviews().size());
    splash->LayoutSubviews();
    // The height comes from the environment's 568 points, not from the window's 667.
    EXPECT_EQ(568, splash->GetXibView()->GetFrame().height);
}
}

namespace
{
TEST_F(SplashScreenShown, RotationsPickTheImageOfTheNewOrientationOrTurnTheSplash)
{
    // System 8: the size transition. A 736-point phone has orientation images.
    _ios80orNewer = true;
    SplashEnvironment environment = Phone(414, 736, 3);
    environment.landscapeLeftAllowed = true;
    ShowSplashScreen(window, environment);
    SplashScreen* splash = SplashScreen::Instance();
    ASSERT_TRUE(SplashScreenController::UsesTransitionHandling());
    // 18 is 2 + 16, UIKit's flexible width and flexible height, so the splash follows its window's
    // size.
    EXPECT_EQ(18u, splash->GetAutoresizingMask());
    ASSERT_NE(nullptr, splash->GetImageView());
    // A quarter turn from portrait: landscape left.
    ui::TransitionCoordinator coordinator(ui::AffineTransform::Rotation(3.14159265358979 / 2));
    // Written after the splash was shown and before the transition, so it is the transition that
    // has to load it.
    WritePng("LaunchImage-800-Landscape-736h@3x", 4, 4);
    SplashScreenController::Instance()->ViewWillTransitionToSize(ui::Size{736, 414}, &coordinator);
    ASSERT_NE(nullptr, splash->GetImageView()->GetImage());
    EXPECT_EQ("LaunchImage-800-Landscape-736h@3x", splash->GetImageView()->GetImage()->GetName());
    // The first splash has to go before another is shown, since there is one shared instance.
    HideSplashScreen();

    // Without orientation images a landscape-only launch file turns the splash
    // to landscape left: its bounds swap.
    SplashEnvironment landscape = Phone(320, 568, 2);
    landscape.portraitAllowed = false;
    landscape.landscapeLeftAllowed = true;
    landscape.launchStoryboardName = "LaunchScreen";
    ShowSplashScreen(window, landscape);
    // The environment is 320 by 568, and the quarter turn exchanges the two.
    EXPECT_DOUBLE_EQ(568, SplashScreen::Instance()->GetBounds().width);
    EXPECT_DOUBLE_EQ(320, SplashScreen::Instance()->GetBounds().height);
}
}

namespace
{
// The application controller with its window and engine view, not started.
class ViewsOnlyAppController : public OrvexAppController
{
public:
    // Fills the base class's window and view directly, which gives CreateUI what it works on
    // without a launch. The test calls it after Init.
    void SetUpViews()
    {
        _window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 568});
        _orvexView = CreateOrvexView();
    }
};

TEST(SplashScreen, CreateUIShowsTheSplashWithItsIndicator)
{
    test::ShellLaunchState launchState;
    // The plist allows portrait alone and asks for indicator style 1, the value checked on the
    // indicator below.
    ASSERT_TRUE(test::WriteTestFile(test::TestPath("SplashApp/Info.plist"),
                                    "<plist><dict><key>UISupportedInterfaceOrientations</key>"
                                    "<array><string>UIInterfaceOrientationPortrait</string></array>"
                                    "<key>Orvex_LoadingActivityIndicatorStyle</key><integer>1</integer>"
                                    "</dict></plist>"));
    // Set once the plist exists and before the controller is made; launchState puts the old path
    // back at the end.
    ui::SetMainBundlePath(test::TestPath("SplashApp"));
    const std::vector<uint8_t> png = test::EncodePng(2, 2, test::MakeRgbaPattern(2, 2, 1));
    std::ofstream(test::TestPath("SplashApp/LaunchImage-568h@2x.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // An earlier test may have left a screen manager, so this one is released at the end only if
    // it was made here.
    const bool madeScreenManager = GetScreenManagerPtr() == nullptr;
    if (madeScreenManager)
        InitScreenManager();
    auto controller = std::make_shared<ViewsOnlyAppController>();
    controller->Init();
    ui::application::SetDelegate(controller);
    controller->SetUpViews();

    controller->CreateUI();
    SplashScreen* splash = SplashScreen::Instance();
    ASSERT_NE(nullptr, splash);
    // CreateUI puts the splash straight into the controller's window, and the indicator into the
    // splash.
    EXPECT_EQ(controller->GetWindow(), splash->GetSuperview());
    ASSERT_NE(nullptr, splash->GetImageView()->GetImage());
    EXPECT_EQ("LaunchImage-568h@2x", splash->GetImageView()->GetImage()->GetName());
    ASSERT_NE(nullptr, ActivityIndicator::Instance());
    EXPECT_EQ(1, ActivityIndicator::Instance()->GetStyle());
    EXPECT_EQ(splash, ActivityIndicator::Instance()->GetSuperview().get());
    EXPECT_TRUE(ActivityIndicator::Instance()->IsAnimating());

    HideActivityIndicator();
    HideSplashScreen();
    // Animations and the application object are process-wide, so both are put back for the tests
    // that follow.
    ui::SetAnimationsEnabled(true);
    ui::application::ResetForTests();
    if (madeScreenManager)
        ReleaseScreenManager();
}
}
