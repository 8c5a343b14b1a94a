/*
 * Checks how the shell handles views and start-up: orientation codes and transforms, display link
 * intervals, the headless player's options, the application controller's view controllers, and the
 * listeners that hear application notifications. Much of what the tests touch is process-wide,
 * such as the assertion handler, the environment, the screen manager, the application delegate and
 * the notification centre, so guard objects or closing lines put state back for later tests.
 * ThrowingAssertions and AssertionText work as a pair: the first makes a failed assertion throw,
 * the second turns what was thrown into text to compare. InstalledController supplies a controller
 * with a window and an engine view, which two of the tests drive without starting the engine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/HeadlessPlayer.h"
#include "Classes/LifeCycleListener.h"
#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/OrvexView.h"
#include "Classes/UI/OrvexViewControllers.h"
#include "Classes/UI/SplashScreen.h"
#include "Platform/Folders.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Player/ScreenManager.h"
#include "tests/Classes/UI/ShellLaunchState.h"
#include "tests/support/TestFolders.h"

using namespace orvex;

namespace view_handling_tests
{
// Scope guard for the process-wide assertion handler. The destructor sets the handler to null
// instead of bringing back an earlier one, so guards must not be nested: the end of the inner one
// would disarm the outer one too.
struct ThrowingAssertions
{
    ThrowingAssertions() { ui::SetAssertionHandler(&ui::ThrowingAssertionHandler); }
    ~ThrowingAssertions() { ui::SetAssertionHandler(nullptr); }
};

// Runs the call and returns the text of the assertion it failed, or an empty string when none was
// thrown. It needs the throwing handler in place; exceptions of other types pass through to the
// test.
std::string AssertionText(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const ui::AssertionFailure& failure)
    {
        return failure.text;
    }
    return std::string();
}

TEST(Orientation, ConversionsTransformsAndTheirArithmetic)
{
    // Codes 0 to 4 mean the same on both sides, so each conversion must hand them back unchanged.
    for (int code = 0; code <= 4; ++code)
    {
        EXPECT_EQ(code, ConvertToOrvexScreenOrientation(code));
        EXPECT_EQ(code, ConvertToIosScreenOrientation(code));
    }
    // Codes outside 0 to 4 fall back to 1, on either side of the range.
    for (int code : {-1, 5, 9})
    {
        EXPECT_EQ(1, ConvertToOrvexScreenOrientation(code));
        EXPECT_EQ(1, ConvertToIosScreenOrientation(code));
    }
    struct Angle
    {
        int code;
        double degrees;
    };
    // atan2(b, a) recovers the angle of a rotation matrix: code 3 has a = 0 and b = 1, which gives
    // 90. The sign counts for the half turn, as code 2 must come out as 180 and not -180. Codes 0
    // and 7 have no turn of their own and give 0.
    for (const Angle& a : {Angle{1, 0}, Angle{2, 180}, Angle{3, 90}, Angle{4, -90}, Angle{0, 0}, Angle{7, 0}})
    {
        const ui::AffineTransform t = TransformForOrientation(a.code);
        EXPECT_NEAR(a.degrees, std::atan2(t.b, t.a) * 180 / M_PI, 1e-9) << a.code;
    }

    // From, to, expected content orientation when starting from "start".
    struct Turn
    {
        int start;
        ui::AffineTransform transform;
        int expected;
    };
    // A turn of +90 degrees walks the cycle 1, 3, 2, 4 and back to 1, and -90 walks it the other
    // way, so 3 goes to 2 in one direction and to 1 in the other. Half turns swap 1 with 2 and 3
    // with 4, whichever sign the angle has.
    const Turn turns[] = {
        {3, ui::AffineTransform::Identity(), 3},
        {3, TransformBetweenOrientations(3, 4), 4},  // half turn: landscape left to right
        {1, ui::AffineTransform::Rotation(M_PI_2), 3},
        {2, ui::AffineTransform::Rotation(M_PI_2), 4},
        {3, ui::AffineTransform::Rotation(M_PI_2), 2},
        {4, ui::AffineTransform::Rotation(M_PI_2), 1},
        {1, ui::AffineTransform::Rotation(-M_PI_2), 4},
        {2, ui::AffineTransform::Rotation(-M_PI_2), 3},
        {3, ui::AffineTransform::Rotation(-M_PI_2), 1},
        {4, ui::AffineTransform::Rotation(-M_PI_2), 2},
        {1, ui::AffineTransform::Rotation(M_PI), 2},
        {4, ui::AffineTransform::Rotation(-M_PI), 3},
        {1, ui::AffineTransform::Rotation(0.2 * M_PI / 180), 1},  // rounds to 0
    };
    for (const Turn& t : turns)
        EXPECT_EQ(t.expected, OrientationAfterTransform(t.start, t.transform)) << t.start;

    // Start code 0 is not in the cycle: a quarter turn leaves it at 0 and prints the angle in
    // whole degrees, with no assertion.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, OrientationAfterTransform(0, ui::AffineTransform::Rotation(M_PI_2)));
    EXPECT_EQ("rotation unhandled: 90\n", testing::internal::GetCapturedStdout());
    // The guard comes this late because only the last check needs it. An angle of 45 degrees is
    // none of the five allowed values, and the expected text is the failed condition itself.
    ThrowingAssertions assertions;
    EXPECT_EQ("rotDeg == 0 || rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180",
              AssertionText([] { OrientationAfterTransform(1, ui::AffineTransform::Rotation(M_PI / 4)); }));
}

TEST(Orientation, OrientViewTurnsTransformAndBounds)
{
    test::ShellLaunchState launchState;
    _ios80orNewer = true;
    // The controller stays at orientation 1 throughout; only the view is turned.
    ui::ViewController portrait;
    portrait.SetInterfaceOrientation(1);
    ui::View view(ui::Rect{0, 0, 320, 480});
    // Going from 1 to 3 is a quarter turn, so 320 x 480 becomes 480 x 320 and b, the sine of the
    // angle, becomes 1.
    OrientView(&portrait, &view, 3);
    EXPECT_NEAR(480, view.GetBounds().width, 1e-9);
    EXPECT_NEAR(320, view.GetBounds().height, 1e-9);
    EXPECT_NEAR(1, view.GetTransform().b, 1e-12);
    // The same turn again changes nothing more.
    OrientView(&portrait, &view, 3);
    EXPECT_NEAR(480, view.GetBounds().width, 1e-9);
    // Turning back must restore the size and leave a = 1 and b = 0, with no rotation left over
    // from the earlier calls.
    OrientView(&portrait, &view, 1);
    EXPECT_NEAR(320, view.GetBounds().width, 1e-9);
    EXPECT_TRUE(std::fabs(view.GetTransform().a - 1) < 1e-12 && std::fabs(view.GetTransform().b) < 1e-12);
}

TEST(FrameDriver, DisplayLinkIntervals)
{
    // Each pair is a frame rate and the number of 60 Hz refreshes per frame. The quotient is cut
    // down, not rounded: 60 / 7 = 8.57 gives 8 and 60 / 45 = 1.33 gives 1. Rates above 60 still
    // give 1, since an interval of 0 would be no interval, and rates of 0 or below count as 30,
    // giving 2.
    const int target[][2] = {{-1, 2}, {0, 2}, {-7, 2}, {30, 2}, {60, 1}, {61, 1}, {1000, 1}, {45, 1}, {7, 8}, {1, 60}};
    for (const auto& c : target)
        EXPECT_EQ(c[1], OrvexDisplayLinkIntervalForTargetFrameRate(c[0])) << c[0];
    // The same division, but with other low ends: 0 gives 1 here against 2 above, and a rate of 1
    // gives 1 against 60. The two functions can't stand in for each other.
    const int change[][2] = {{0, 1}, {1, 1}, {-5, 1}, {200, 1}, {30, 2}, {7, 8}, {45, 1}};
    for (const auto& c : change)
        EXPECT_EQ(c[1], OrvexDisplayLinkIntervalForFramerateChange(c[0])) << c[0];
}

TEST(HeadlessPlayer, OptionsTable)
{
    struct Case
    {
        std::vector<const char*> args;
        bool ok;
        uint64_t frames;
        bool resume;
        bool fixed;
        std::string app;
        // Number of arguments handed on to the engine. The program name is among them, so a
        // successful parse here never gives less than 1.
        size_t engineArgs;
    };
    // Options stop at the first plain word, which is the application, and what follows goes to the
    // engine: "-batchmode" after "app" makes two engine arguments. After "--" even "--app" is
    // taken as the application. A frame count must be a positive number that fits, so 0, -1 and
    // the 23-digit value are refused, while frames stays 0 when the option is absent. The value of
    // "--audio-wav" is consumed and does not reach the engine.
    const Case cases[] = {
        {{"p"}, true, 0, false, false, "", 1},
        {{"p", "--frames", "5", "app"}, true, 5, false, false, "app", 1},
        {{"p", "--resume", "--fixed-step", "app", "-batchmode"}, true, 0, true, true, "app", 2},
        {{"p", "--", "--app"}, true, 0, false, false, "--app", 1},
        {{"p", "--frames"}, false, 0, false, false, "", 0},
        {{"p", "--frames", "0"}, false, 0, false, false, "", 0},
        {{"p", "--frames", "-1"}, false, 0, false, false, "", 0},
        {{"p", "--frames", "99999999999999999999999"}, false, 0, false, false, "", 0},
        {{"p", "--other"}, false, 0, false, false, "", 0},
        {{"p", "--audio-wav", "mix.wav", "app"}, true, 0, false, false, "app", 1},
        {{"p", "--audio-wav"}, false, 0, false, false, "", 0},
    };
    for (const Case& c : cases)
    {
        HeadlessPlayerOptions options;
        std::string error;
        // Unlike a real argv, the vector has no null after its last entry, so the parser has to go
        // by the count: for "p --frames" there is no third element to read.
        const bool ok = ParseHeadlessPlayerOptions(static_cast<int>(c.args.size()), c.args.data(), options, error);
        EXPECT_EQ(c.ok, ok) << c.args.back();
        if (!ok)
        {
            // A refused command line must explain itself. The option fields are not compared then,
            // so the zeros in those rows are only fillers.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(c.frames, options.frames);
        EXPECT_EQ(c.resume, options.resume);
        EXPECT_EQ(c.fixed, options.fixedStep);
        EXPECT_EQ(c.app, options.appPath);
        EXPECT_EQ(c.engineArgs, options.engineArguments.size());
    }
}

// The application's folder is the bundle every resource reader resolves
// against (the kit's "VRIX/" data sets too), and its Library/Caches its
// caches folder (the kit's keys), as on the phone, not the user's; folders
// the environment names stand.
TEST(HeadlessPlayer, TheAppFolderIsTheBundleUnlessTheEnvironmentNamesOne)
{
    // The order matters: the loop below varies the first two names, while the third is only pinned
    // to a fixed value.
    const char* const variables[3] = {"ORVEX_BUNDLE_PATH", "ORVEX_CACHES_PATH", "XDG_CACHE_HOME"};
    std::string saved[3];
    // Kept apart from the saved text because an unset variable and one set to an empty string both
    // save as "", yet have to be restored differently.
    bool wasSet[3];
    for (int i = 0; i < 3; ++i)
    {
        const char* given = std::getenv(variables[i]);
        wasSet[i] = given != nullptr;
        saved[i] = given != nullptr ? given : "";
    }
    // Copied into strings because the paths are replaced below and have to be put back at the end.
    const std::string bundleBefore = GetBundlePath();
    const std::string cachesBefore = GetCachesPath();
    const std::string app = test::TestPath("bundle-app");
    // Gives the user's cache folder a recognisable value; if it were picked instead of the
    // application's own, the caches check below would see "/user-caches".
    setenv("XDG_CACHE_HOME", "/user-caches", 1);
    // Two rounds: an empty string stands for both variables being unset, "/elsewhere" for both
    // being set.
    for (const std::string& environment : {std::string(), std::string("/elsewhere")})
    {
        for (const char* variable : {variables[0], variables[1]})
            if (environment.empty())
                unsetenv(variable);
            else
                setenv(variable, environment.c_str(), 1);
        SetBundlePath(nullptr);
        SetCachesPath(nullptr);
        HeadlessPlayerOptions options;
        options.appPath = app;
        std::string error;
        ASSERT_TRUE(ApplyHeadlessPlayerOptions(options, error)) << error;
        EXPECT_EQ(std::string(GetBundlePath()), environment.empty() ? app : environment);
        EXPECT_EQ(std::string(GetCachesPath()), environment.empty() ? app + "/Library/Caches" : environment);
        // The kit's main bundle is the application's folder in both rounds, even when the
        // environment sends the engine's bundle path to "/elsewhere".
        EXPECT_EQ(ui::MainBundlePath(), app);
    }
    for (int i = 0; i < 3; ++i)
        if (wasSet[i])
            setenv(variables[i], saved[i].c_str(), 1);
        else
            unsetenv(variables[i]);
    SetBundlePath(bundleBefore.c_str());
    SetCachesPath(cachesBefore.c_str());
    ui::SetMainBundlePath(std::string());
}

// A controller with a window and engine view but no engine start.
class ViewsOnlyController : public OrvexAppController
{
public:
    // Fills the inherited window and view members directly, which is why this has to be a
    // subclass.
    void SetUpViews()
    {
        _window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        _orvexView = CreateOrvexView();
    }
};

// Puts a controller in place as the application's delegate for the length of a test and takes it
// down again.
struct InstalledController
{
    InstalledController()
    {
        // Remembers whether the screen manager was created here, so that the destructor releases
        // only its own and leaves one that was already there.
        madeScreenManager = GetScreenManagerPtr() == nullptr;
        if (madeScreenManager)
            InitScreenManager();
        controller = std::make_shared<ViewsOnlyController>();
        controller->Init();
        ui::application::SetDelegate(controller);
        controller->SetUpViews();
    }
    // The screen manager goes last in this body, after the splash screen, the indicator and the
    // delegate. The controller member is let go only after the body has run, so its destruction
    // must not rely on the screen manager.
    ~InstalledController()
    {
        HideActivityIndicator();
        HideSplashScreen();
        ui::application::ResetForTests();
        if (madeScreenManager)
            ReleaseScreenManager();
    }
    bool madeScreenManager = false;
    std::shared_ptr<ViewsOnlyController> controller;
};

TEST(ViewHandling, ControllersForOrientationsAndTheirMasks)
{
    ThrowingAssertions assertions;
    InstalledController installed;
    OrvexAppController& controller = *installed.controller;
    struct Locked
    {
        int code;
        uint32_t mask;
        int reports;
    };
    // Each mask is 1 shifted left by the orientation code: code 3 gives 8, code 4 gives 16. A
    // locked controller therefore supports exactly one orientation.
    for (const Locked& l : {Locked{1, 2, 1}, Locked{2, 4, 2}, Locked{3, 8, 3}, Locked{4, 16, 4}})
    {
        std::shared_ptr<ui::ViewController> made = controller.CreateRootViewControllerForOrientation(l.code);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(l.mask, made->SupportedInterfaceOrientations());
        // The root controller stands in the orientation it supports.
        EXPECT_EQ(l.reports, made->GetInterfaceOrientation());
        EXPECT_NE(0u, made->SupportedInterfaceOrientations() & OrientationMask(made->GetInterfaceOrientation()));
        EXPECT_EQ(made, controller.CreateRootViewControllerForOrientation(l.code));  // made once
    }
    // The two messages differ in the case of their first letter, which shows which of the two
    // functions refused the code.
    EXPECT_EQ("Bad UIInterfaceOrientation provided",
              AssertionText([&] { controller.CreateRootViewControllerForOrientation(0); }));
    EXPECT_EQ("bad UIInterfaceOrientation provided",
              AssertionText([&] { controller.CreateOrvexViewControllerForOrientation(5); }));
    // With the throwing handler removed, a failed assertion lets the call return, so its null
    // result can be checked. What it writes to stderr is captured to keep the test output quiet.
    ui::SetAssertionHandler(nullptr);
    testing::internal::CaptureStderr();
    for (int code : {0, 5, -1, 99})
        EXPECT_EQ(nullptr, controller.CreateRootViewControllerForOrientation(code)) << code;
    testing::internal::GetCapturedStderr();
    // Needed again for the AssertionText check at the end, which would otherwise get an empty
    // string.
    ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);

    // The autorotating controller answers the screen manager's flags.
    ScreenManager& screen = GetScreenManager();
    // All four directions are switched off before two are switched on, so the mask does not depend
    // on flags left by another test.
    screen.RequestOrientation(kAutoRotation);
    screen.SetAllowedAutorotation(kAutorotateToPortrait | kAutorotateToPortraitUpsideDown | kAutorotateToLandscapeLeft |
                                      kAutorotateToLandscapeRight,
                                  false);
    screen.SetAllowedAutorotation(kAutorotateToPortrait | kAutorotateToLandscapeLeft, true);
    OrvexDefaultViewController autorotating;
    // Portrait is 1 << 1 = 2 and landscape left is 1 << 3 = 8, together 10.
    EXPECT_EQ(10u, autorotating.SupportedInterfaceOrientations());
    // Once a fixed orientation is requested, the same controller object must refuse to answer: it
    // reads the screen manager at each call and not only when made.
    screen.RequestOrientation(kPortrait);
    EXPECT_EQ("OrvexDefaultViewController should be used only if orvex is set to autorotate",
              AssertionText([&] { autorotating.SupportedInterfaceOrientations(); }));
}

TEST(ViewHandling, CreateUIAndOrientationRequests)
{
    ThrowingAssertions assertions;
    InstalledController installed;
    OrvexAppController& controller = *installed.controller;
    ScreenManager& screen = GetScreenManager();
    screen.SetAllowedAutorotation(kAutorotateToPortrait | kAutorotateToLandscapeLeft, true);
    screen.RequestOrientation(kAutoRotation);

    controller.CreateUI();
    // Slot 0 belongs to the autorotating controller; slots 1 to 4 belong to the locked ones.
    std::shared_ptr<ui::ViewController> autorotating = controller.GetViewControllerForOrientation(0);
    ASSERT_NE(nullptr, autorotating);
    EXPECT_EQ(autorotating, controller.GetRootViewController());
    EXPECT_EQ(controller.GetOrvexViewPtr(), controller.GetRootView());
    EXPECT_EQ(controller.GetRootView(), autorotating->GetView());
    // Although the root autorotates, the interface has to report a concrete orientation and not 0.
    EXPECT_NE(0, controller.GetInterfaceOrientation());
    EXPECT_TRUE(controller.GetWindow()->IsKeyWindow());
    EXPECT_FALSE(ui::AreAnimationsEnabled());

    // With the autorotating root, asking for the current orientation still
    // switches to the locked controller of it.
    const int current = static_cast<int>(controller.GetInterfaceOrientation());
    controller.OrientInterface(current);
    std::shared_ptr<ui::ViewController> locked = controller.GetRootViewController();
    EXPECT_NE(autorotating, locked);
    EXPECT_EQ(locked, controller.GetViewControllerForOrientation(current));
    // One engine view is passed between the controllers. After the switch the autorotating one
    // must hold none, whether it reports its view as not loaded or as loaded but null.
    EXPECT_EQ(nullptr, autorotating->IsViewLoaded() ? autorotating->GetView() : nullptr);
    EXPECT_EQ(controller.GetRootView(), locked->GetView());
    // With a locked root it does nothing.
    controller.OrientInterface(current);
    EXPECT_EQ(locked, controller.GetRootViewController());

    // A request for landscape right goes through at the next check.
    screen.RequestOrientation(kLandscapeRight);
    // RequestOrientation only records the wish; this check carries it out, moving the root
    // controller, the interface orientation and the status bar together.
    controller.CheckOrientationRequest();
    EXPECT_EQ(4, controller.GetInterfaceOrientation());
    EXPECT_EQ(controller.GetViewControllerForOrientation(4), controller.GetRootViewController());
    EXPECT_EQ(4, ui::application::StatusBarOrientation());
    // Back to the autorotating one, which asks the platform to follow the device.
    const int attempts = ui::application::GetRotationAttemptCount();
    screen.RequestOrientation(kAutoRotation);
    controller.CheckOrientationRequest();
    EXPECT_EQ(autorotating, controller.GetRootViewController());
    EXPECT_EQ(attempts + 1, ui::application::GetRotationAttemptCount());
    controller.CheckOrientationRequest();
    EXPECT_EQ(attempts + 1, ui::application::GetRotationAttemptCount());
    // Animations were seen to be off after CreateUI, and the switch is global, so it is turned on
    // again for later tests.
    ui::SetAnimationsEnabled(true);
}

TEST(ViewHandling, DeprecatedOperationsOfASubclassAreReported)
{
    class Deprecated : public OrvexAppController
    {
    public:
        explicit Deprecated(std::string selector) : m_Selector(std::move(selector)) {}
        // Claims exactly one selector and denies the others. The deprecated method itself need not
        // exist, since the answer alone triggers the report.
        bool RespondsToSelector(const std::string& selector) const override { return selector == m_Selector; }

    private:
        std::string m_Selector;
    };
    ThrowingAssertions assertions;
    const char* const cases[][2] = {
        {"createOrvexViewImpl", "createOrvexViewImpl is deprecated and will not be called. Override createOrvexView"},
        {"createViewHierarchyImpl",
         "createViewHierarchyImpl is deprecated and will not be called. Override willStartWithViewController"},
        {"createViewHierarchy", "createViewHierarchy is deprecated and will not be implemented. Use createUI"},
    };
    // The report comes from Init and not from the constructor, so each case has to call it.
    for (const auto& c : cases)
        EXPECT_EQ(c[1], AssertionText([&] { std::make_shared<Deprecated>(c[0])->Init(); }));
    // A selector that is not on the list lets Init finish without an assertion, hence the empty
    // text.
    EXPECT_EQ("", AssertionText([] { std::make_shared<Deprecated>("other")->Init(); }));
}

TEST(ViewHandling, StatusBarAnswersFromThePropertyList)
{
    test::ShellLaunchState launchState;
    // A bundle folder with no property list gives the defaults: status bar hidden, style 0.
    ui::SetMainBundlePath(test::TestPath("NoPlist"));
    OrvexPortraitOnlyViewController controller;
    EXPECT_TRUE(controller.PrefersStatusBarHidden());
    EXPECT_EQ(0, controller.PreferredStatusBarStyle());
    // The answers are cached for the class and not per controller. Without this reset the same
    // object would go on giving the defaults after the bundle changes.
    OrvexViewControllerBase::ResetCachedInfoForTests();
    ASSERT_TRUE(test::WriteTestFile(test::TestPath("Plist/Info.plist"),
                                    "<plist><dict><key>UIStatusBarHidden</key><false/>"
                                    "<key>UIStatusBarStyle</key><string>UIStatusBarStyleBlackTranslucent</string>"
                                    "</dict></plist>"));
    ui::SetMainBundlePath(test::TestPath("Plist"));
    EXPECT_FALSE(controller.PrefersStatusBarHidden());
    // The style is given by name in the list and must come back as its number, here 1.
    EXPECT_EQ(1, controller.PreferredStatusBarStyle());
}

// ---- listeners

struct ActiveListener : LifeCycleListener
{
    // Registration goes by this mask and not by which methods are overridden, so a new handler
    // needs its flag here as well.
    uint32_t ImplementedOperations() const override { return kListenDidBecomeActive | kListenWillTerminate; }
    void DidBecomeActive(const foundation::Notification&) override { events->push_back(name + ".active"); }
    void WillTerminate(const foundation::Notification&) override { events->push_back(name + ".terminate"); }
    std::string name;
    // Not owned. It has to be set before a notification arrives, because the handlers write
    // through it unchecked.
    std::vector<std::string>* events = nullptr;
};

struct PluginDelegate : RenderPluginDelegate
{
    uint32_t ImplementedOperations() const override
    {
        // Mixes two kinds of operation: resigning and launching arrive as notifications, while a
        // resolved frame is a direct call.
        return kListenWillResignActive | kListenDidFinishLaunching | kListenOnFrameResolved;
    }
    void WillResignActive(const foundation::Notification&) override { events->push_back(name + ".resign"); }
    void DidFinishLaunching(const foundation::Notification&) override { events->push_back(name + ".launch"); }
    void OnFrameResolved() override { events->push_back(name + ".resolved"); }
    std::string name;
    std::vector<std::string>* events = nullptr;
};

TEST(ShellListeners, RegisterByImplementedOperationsAndStopWhenDestroyed)
{
    // This centre is shared by the whole process, so the exact counts below hold only if no other
    // test has left an observer behind.
    foundation::NotificationCenter& centre = foundation::NotificationCenter::Default();
    std::vector<std::string> events;
    {
        ActiveListener listener;
        listener.name = "l";
        listener.events = &events;
        OrvexRegisterLifeCycleListener(&listener);
        EXPECT_EQ(1u, centre.ObserverCount(ui::kApplicationDidBecomeActiveNotification));
        // Resigning is not in the listener's mask, so nothing is registered for it and the post
        // below leaves no entry.
        EXPECT_EQ(0u, centre.ObserverCount(ui::kApplicationWillResignActiveNotification));
        centre.Post(ui::kApplicationDidBecomeActiveNotification);
        centre.Post(ui::kApplicationWillResignActiveNotification);
        centre.Post(ui::kApplicationWillTerminateNotification);
    }
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ((std::vector<std::string>{"l.active", "l.terminate"}), events);
    // Destroyed: nobody is called any more.
    EXPECT_EQ(0u, centre.ObserverCount(ui::kApplicationDidBecomeActiveNotification));
    centre.Post(ui::kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(2u, events.size());
}

TEST(ShellListeners, ArrayDelegateForwardsInOrderButNotLaunching)
{
    foundation::NotificationCenter& centre = foundation::NotificationCenter::Default();
    std::vector<std::string> events;
    auto first = std::make_shared<PluginDelegate>();
    auto second = std::make_shared<PluginDelegate>();
    first->name = "a";
    second->name = "b";
    first->events = second->events = &events;
    {
        RenderPluginArrayDelegate array;
        array.delegateArray = {first, second};
        // Only the address of this integer matters, as a recognisable surface pointer; the test
        // compares it and never reads through it.
        int surface = 0;
        // The call on the array has to reach its elements, which is seen by the first one holding
        // the same surface pointer.
        array.MainDisplayInited(reinterpret_cast<OrvexDisplaySurfaceBase*>(&surface));
        EXPECT_EQ(reinterpret_cast<OrvexDisplaySurfaceBase*>(&surface), first->mainDisplaySurface);
        // The array and both elements listen; only the elements hear launching.
        centre.Post(ui::kApplicationWillResignActiveNotification);
        // Each element is told twice: once through the array's forwarding and once through its own
        // registration, making four entries for one post.
        EXPECT_EQ((std::vector<std::string>{"a.resign", "b.resign", "a.resign", "b.resign"}), events);
        events.clear();
        centre.Post(ui::kApplicationDidFinishLaunchingNotification);
        // The array does not answer to launching, so only the elements' own registrations fire,
        // once each. Forwarding it too would give four entries, as with resigning.
        EXPECT_EQ((std::vector<std::string>{"a.launch", "b.launch"}), events);
        events.clear();
        array.OnFrameResolved();
        array.OnAfterMainDisplaySurfaceRecreate();  // neither implements it
        EXPECT_EQ((std::vector<std::string>{"a.resolved", "b.resolved"}), events);
        EXPECT_FALSE(array.RespondsTo(kListenDidFinishLaunching));
    }
    // The array and its references ended with the block above, so these resets destroy the
    // elements; the count of 0 then covers all three listeners.
    first.reset();
    second.reset();
    EXPECT_EQ(0u, centre.ObserverCount(ui::kApplicationWillResignActiveNotification));
}
}
