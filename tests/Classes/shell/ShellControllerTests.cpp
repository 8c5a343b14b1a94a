/*
 * Runs the app shell in-process and checks what it does at launch, on life-cycle events, on a
 * scripted quit and on failed starts. A test usually writes a small app to disk, launches a
 * controller by its registered class name, then steps the main run loop by hand and compares frame
 * counts, presents and printed lines. Process exits become thrown ExitCalled values, so a test can
 * read the status and go on. Engine, run loop and selected interface are process-wide, so each
 * test ends by resetting the application and run loop or by cleaning up player and runtime.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/MainViewController.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/Metal.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestFolders.h"

using namespace orvex;

namespace shell_controller_tests
{
// Carries the exit status from the exit handler to whichever test catches it.
struct ExitCalled
{
    int status;
};

// Never returns: the throw unwinds through the code that asked to exit, so nothing after that
// request runs and the test process stays alive.
void ThrowOnExit(int status)
{
    throw ExitCalled{status};
}

// ---- the tracking kit's way in: a subclass whose class-load hook names it
// the controller class and that attaches a render delegate and a plug-in.
std::vector<int> g_RenderEvents;
// Appends to a list that is not cleared between tests, so the phone test's comparison with exactly
// {7} needs no earlier event in the same process.
void OnRenderEvent(int eventId)
{
    g_RenderEvents.push_back(eventId);
}

// Counts the callbacks the shell makes, so the phone test can tell that each one arrived and how
// often.
class RecordingRenderDelegate : public RenderPluginDelegate
{
public:
    void MainDisplayInited(OrvexDisplaySurfaceBase* surface) override
    {
        ++initedCount;
        // The phone test reads mainDisplaySurface afterwards and this class doesn't set it itself,
        // so the call to the base has to stay.
        RenderPluginDelegate::MainDisplayInited(surface);
    }
    uint32_t ImplementedOperations() const override
    {
        // Names the two optional notifications overridden below. MainDisplayInited has no bit
        // here, and the phone test still expects it once.
        return kListenDidBecomeActive | kListenOnAfterMainDisplaySurfaceRecreate;
    }
    void DidBecomeActive(const foundation::Notification&) override { ++becameActive; }
    void OnAfterMainDisplaySurfaceRecreate() override { ++recreated; }
    int initedCount = 0;
    int becameActive = 0;
    int recreated = 0;
};

class VesprinTestRendererController : public OrvexAppController
{
public:
    void ShouldAttachRenderDelegate() override
    {
        SetRenderDelegate(std::make_shared<RecordingRenderDelegate>());
        // OnRenderEvent is the only callback supplied; the other argument stays null.
        RegisterRenderingPlugin(nullptr, &OnRenderEvent);
    }
};

// The comma expression runs both calls while the namespace's variables are initialised, before a
// test body asks for the class name. Registering comes first, then the name is selected, and the
// bool exists only to give the calls a place to run.
const bool g_ClassLoadHook = (RegisterOrvexControllerClass<VesprinTestRendererController>("VesprinTestRendererController"),
                              SetOrvexControllerClassName("VesprinTestRendererController"), true);

// Hands the codes from WriteApp to ConfigureManagers, which has no parameter for them.
std::vector<int32_t> g_GraphicsAPIs;
// Changes the build settings and leaves other managers as they are. The class ID check is what
// makes the downcast valid.
void ConfigureManagers(Object& manager)
{
    if (manager.GetClassID() == BuildSettings::kClassID)
    {
        BuildSettings& build = static_cast<BuildSettings&>(manager);
        build.SetVersion("5.1.1f1");
        // Emptied first so the written list holds exactly the requested codes; with no codes it
        // stays empty, which the shell answers with OpenGL ES 2.
        build.m_GraphicsAPIs.clear();
        for (int32_t code : g_GraphicsAPIs)
            build.m_GraphicsAPIs.push_back(code);
    }
}

std::string AppFolder()
{
    return test::GetTestFolders().root;
}

// The codes must be stored before WriteTestApp is given ConfigureManagers, which reads them. Tests
// assert on the result, since a launch without the written data ends in an exit.
bool WriteApp(std::vector<int32_t> graphicsAPIs = {})
{
    g_GraphicsAPIs = std::move(graphicsAPIs);
    std::vector<int> managers = test::PreloadedManagerClassIDs();
    managers.push_back(78);
    return test::WriteTestApp(AppFolder(), managers, &ConfigureManagers);
}

// Program entry up to the application framework, in-process: the fixed-step
// run loop, assertions and exits that throw.
void PrepareProcess(int idiom)
{
    ui::DeviceSettings device;
    device.idiom = idiom;
    // Device settings go in before InitShellEnvironment below; the idiom chosen here decides
    // whether the engine pauses behind the home page.
    ui::SetDeviceSettings(device);
    // A failed assertion surfaces as ui::AssertionFailure, which is what the EXPECT_THROW checks
    // catch.
    ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);
    SetOrvexExitHandlerForTests(&ThrowOnExit);
    ui::RunLoop::Main().SetFixedStep(true);
    ui::SetMainBundlePath(AppFolder());
    InitShellEnvironment();
    // Static storage keeps the argument strings valid after this function returns, and the null
    // entry ends argv as it does for main.
    static char arg0[] = "shell-test";
    static char* argv[] = {arg0, nullptr};
    OrvexParseCommandLine(1, argv);
    AddInternalCallRegistration(&RegisterPlayerInternalCalls);
    InitializeScriptingRuntime();
}

// Sends the launch callbacks in the platform's order, with the delegate installed first so it
// receives the activation. The run loop isn't turned here, so the engine has not started on
// return; callers take a first turn for that.
std::shared_ptr<OrvexAppController> Launch(int idiom)
{
    PrepareProcess(idiom);
    std::shared_ptr<ui::ApplicationDelegate> delegate = ui::CreateApplicationDelegate(GetOrvexControllerClassName());
    ui::application::SetDelegate(delegate);
    delegate->WillFinishLaunchingWithOptions(nullptr);
    delegate->DidFinishLaunchingWithOptions(nullptr);
    ui::SendApplicationDidBecomeActive();
    // Gives null if the created delegate isn't an OrvexAppController, hence the callers'
    // ASSERT_NE.
    return std::dynamic_pointer_cast<OrvexAppController>(delegate);
}

// An exit raised inside a turn leaves this loop at once, which QuitAtTheNextFrame relies on.
void Turn(int turns)
{
    for (int i = 0; i < turns; ++i)
        ui::RunLoop::Main().RunOnce();
}

// Gives -1 while there is no time manager, which keeps "no engine" apart from a real count of 0.
int FrameCount()
{
    return GetTimeManagerPtr() != nullptr ? GetTimeManager().GetFrameCount() : -1;
}

// Turns until `count` more frames have run: blocks the main view's background
// loading posts to the main queue take turns of their own whenever they land,
// so a fixed number of turns holds a varying number of frames. The bound is in
// turns of the fixed-step clock, not in time.
void TurnForFrames(int count)
{
    // With 10 frames done and a count of 3 the target is 13, tried for at most 48 turns. Running
    // out of turns is not reported here, so the caller has to check the frame count itself.
    const int target = FrameCount() + count;
    for (int turn = 0; turn < 16 * count && FrameCount() < target; ++turn)
        ui::RunLoop::Main().RunOnce();
}

// Gives -1 where there is nothing to count: no surface, a Metal surface or no layer. Ruling out
// Metal comes before the cast to the GLES surface type.
int PresentCount(OrvexAppController& controller)
{
    OrvexDisplaySurfaceBase* surface = controller.GetMainDisplay()->GetSurface();
    if (surface == nullptr || surface->api == apiMetal)
        return -1;
    auto* gles = static_cast<OrvexDisplaySurfaceGLES*>(surface);
    return gles->layer != nullptr ? gles->layer->GetPresentCount() : -1;
}

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two entries, while "a\n\nb"
// gives three with an empty one in the middle. Empty text gives none.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Without a closing newline end equals the text size, so start passes it and the loop
        // stops.
        start = end + 1;
    }
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A quit the scripts ask for: the exit status the frame after it ends with.
int QuitAtTheNextFrame()
{
    GetInputManager().SetQuitRequested(true);
    // Stays -1 if no exit comes within the twelve turns, so a quit that was ignored can't be
    // mistaken for status 0.
    int status = -1;
    try
    {
        Turn(12);
    }
    catch (const ExitCalled& exit)
    {
        status = exit.status;
    }
    return status;
}

// One launch is followed through pause, resume, inactivity and termination. Each stage starts from
// the state the one before left, so the order of the steps matters.
TEST(ShellController, PhoneLaunchPausesBehindHomePageAndFollowsTheLifeCycle)
{
    ASSERT_TRUE(WriteApp());
    testing::internal::CaptureStdout();
    std::shared_ptr<OrvexAppController> controller = Launch(ui::kUserInterfaceIdiomPhone);
    // Read before the first turn, because that turn starts the engine and the flag would then be
    // true either way.
    const bool startedAtLaunch = _orvexEngineStarted;
    // The first turn shows the home page and starts the engine behind it.
    Turn(1);
    std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_NE(nullptr, controller);
    EXPECT_EQ(std::string("VesprinTestRendererController"), GetOrvexControllerClassName());
    EXPECT_EQ(apiOpenGLES2, controller->RenderingAPI());
    EXPECT_FALSE(startedAtLaunch);
    EXPECT_TRUE(Has(lines, "-> applicationDidFinishLaunching()"));
    EXPECT_TRUE(Has(lines, "-> applicationDidBecomeActive()"));
    EXPECT_TRUE(Has(lines, "-> myOrvexPause"));
    EXPECT_TRUE(_orvexEngineStarted);
    EXPECT_TRUE(_gfxInited);
    EXPECT_TRUE(_pausedByApp);
    EXPECT_TRUE(OrvexIsPaused());
    EXPECT_TRUE(controller->GetOrvexView()->IsHidden());
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(GetAppMainWindow()->GetRootViewController());
    ASSERT_NE(nullptr, navigation);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<MainViewController>(navigation->GetTopViewController()));
    ASSERT_NE(nullptr, controller->GetDisplayLink());
    EXPECT_EQ(2, controller->GetDisplayLink()->GetFrameInterval());
    ASSERT_NE(nullptr, controller->GetMainDisplay()->GetSurface());
    EXPECT_EQ(1, controller->GetMainDisplay()->GetSurface()->allowScreenshot);

    // The kit's subclass attached its delegate and plug-in when graphics started.
    auto* delegate = dynamic_cast<RecordingRenderDelegate*>(controller->GetRenderDelegate().get());
    ASSERT_NE(nullptr, delegate);
    EXPECT_EQ(1, delegate->initedCount);
    EXPECT_EQ(controller->GetMainDisplay()->GetSurface(), delegate->mainDisplaySurface);
    EXPECT_GE(delegate->recreated, 1);
    EXPECT_EQ(1, GetRenderingPluginCount());
    // The id comes back unchanged through OnRenderEvent, which shows that the plug-in attached by
    // the subclass is really reached.
    InvokeRenderingPluginEvent(7);
    EXPECT_EQ(std::vector<int>{7}, g_RenderEvents);

    // Paused: the link ticks, no frame runs.
    const int pausedFrames = FrameCount();
    // The rising tick count proves the loop was alive, so the unchanged frame count below is due
    // to the pause and not to a stalled clock.
    const uint64_t ticks = ui::RunLoop::Main().GetDisplayLinkTickCount();
    Turn(12);
    EXPECT_GT(ui::RunLoop::Main().GetDisplayLinkTickCount(), ticks);
    EXPECT_EQ(pausedFrames, FrameCount());

    // Resumed as the camera view does: one frame per tick, never two at once.
    testing::internal::CaptureStdout();
    controller->MyOrvexResume();
    EXPECT_EQ("-> myOrvexResume\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(OrvexIsPaused());
    for (int step = 0; step < 40; ++step)
    {
        // Not every turn need hold a tick, so the tick count decides whether this step has a frame
        // to check.
        const uint64_t before = ui::RunLoop::Main().GetDisplayLinkTickCount();
        const int frames = FrameCount();
        Turn(1);
        if (ui::RunLoop::Main().GetDisplayLinkTickCount() > before)
        {
            // The tick only queued its frame and paused the link.
            EXPECT_TRUE(controller->GetDisplayLink()->IsPaused());
            EXPECT_EQ(frames, FrameCount());
            // This turn runs the queued frame and releases the link again, so a tick takes two
            // turns to give one frame.
            Turn(1);
            EXPECT_EQ(frames + 1, FrameCount());
            EXPECT_FALSE(controller->GetDisplayLink()->IsPaused());
        }
    }
    // The checks in the loop are skipped when no tick lands, so this lower bound makes sure frames
    // did run.
    EXPECT_GT(FrameCount(), pausedFrames + 5);
    EXPECT_GT(PresentCount(*controller), 0);

    // Inactive: the link still ticks, no frame, nothing presented.
    std::string shellOutput;
    testing::internal::CaptureStdout();
    ui::SendApplicationWillResignActive();
    shellOutput += testing::internal::GetCapturedStdout();
    EXPECT_TRUE(_orvexAppInactive);
    const int inactiveFrames = FrameCount();
    const int inactivePresents = PresentCount(*controller);
    const uint64_t inactiveTicks = ui::RunLoop::Main().GetDisplayLinkTickCount();
    Turn(12);
    EXPECT_GT(ui::RunLoop::Main().GetDisplayLinkTickCount(), inactiveTicks);
    EXPECT_EQ(inactiveFrames, FrameCount());
    EXPECT_EQ(inactivePresents, PresentCount(*controller));
    // Calls the present callback directly, because with no frames running nothing else would show
    // that it holds back while inactive.
    controller->CallbackPresent(nullptr);
    EXPECT_EQ(inactivePresents, PresentCount(*controller));

    testing::internal::CaptureStdout();
    ui::SendApplicationDidBecomeActive();
    shellOutput += testing::internal::GetCapturedStdout();
    EXPECT_FALSE(_orvexAppInactive);
    EXPECT_FALSE(OrvexIsPaused());
    // One, not two: the activation sent by Launch came before the first turn, when graphics had
    // not started and this delegate was not yet attached.
    EXPECT_EQ(1, delegate->becameActive);
    Turn(6);
    EXPECT_GT(FrameCount(), inactiveFrames);
    testing::internal::CaptureStdout();
    controller->ApplicationDidReceiveMemoryWarning();
    ui::SendApplicationDidEnterBackground();
    ui::SendApplicationWillEnterForeground();
    ui::SendApplicationWillTerminate();
    shellOutput += testing::internal::GetCapturedStdout();
    lines = Lines(shellOutput);
    const std::vector<std::string> expected = {"-> applicationWillResignActive()",
                                               "-> applicationDidBecomeActive()",
                                               "WARNING -> applicationDidReceiveMemoryWarning()",
                                               "-> applicationDidEnterBackground()",
                                               "-> applicationWillEnterForeground()",
                                               "-> applicationWillTerminate()"};
    std::vector<std::string> shell;
    // Keeps just the lines with an arrow, so other output doesn't disturb the comparison, while
    // the order and number of shell messages still count.
    for (const std::string& line : lines)
        if (line.find("->") != std::string::npos)
            shell.push_back(line);
    EXPECT_EQ(expected, shell);
    // Termination has already torn down the device and the runtime, so this test needs no
    // PlayerCleanup or RuntimeCleanup.
    EXPECT_EQ(nullptr, GetGfxDevicePtr());
    EXPECT_FALSE(IsRuntimeInitialized());
    ui::application::ResetForTests();
    ui::RunLoop::Main().Reset();
}

// Covers the tablet idiom, where the engine isn't paused behind the home page, then a repeated
// graphics start and a quit.
TEST(ShellController, TabletKeepsTheEngineRunningBehindTheHomePage)
{
    ASSERT_TRUE(WriteApp());
    testing::internal::CaptureStdout();
    std::shared_ptr<OrvexAppController> controller = Launch(ui::kUserInterfaceIdiomPad);
    Turn(1);
    const std::string text = testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, controller);
    EXPECT_EQ(std::string::npos, text.find("-> myOrvexPause"));
    EXPECT_FALSE(OrvexIsPaused());
    const int frames = FrameCount();
    Turn(12);
    EXPECT_GT(FrameCount(), frames);

    // A second graphics start is a programming error: reported (as the
    // platform's handler does, going on), and nothing starts again.
    EXPECT_THROW(controller->StartOrvex(), ui::AssertionFailure);
    // Static so the lambda below can reach it without a capture; a lambda that captures would not
    // convert to a plain function pointer.
    static std::vector<std::string> reports;
    // This handler returns instead of throwing, so StartOrvex goes on past its assertion and the
    // checks below can see what it does next.
    ui::SetAssertionHandler([](const char*, const char* text) { reports.push_back(text); });
    ui::DisplayLink* link = controller->GetDisplayLink();
    GfxDevice* device = GetGfxDevicePtr();
    const int loadedLevel = GetPlayerLevelState().levelIndex;
    // Plants a level index that a reload of the first scene would overwrite; finding -5 afterwards
    // shows that no load took place.
    ResetLevelState(-5);
    controller->StartOrvex();
    ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);
    EXPECT_EQ(std::vector<std::string>{"[OrvexAppController startOrvex:] called after Orvex has been initialized"},
              reports);
    EXPECT_EQ(link, controller->GetDisplayLink());
    EXPECT_EQ(device, GetGfxDevicePtr());
    EXPECT_EQ(-5, GetPlayerLevelState().levelIndex) << "no first scene loaded again";
    // Puts the real index back before the quit below runs another frame.
    ResetLevelState(loadedLevel);

    // A quit the scripts ask for ends the process with 0 after its frame.
    EXPECT_EQ(0, QuitAtTheNextFrame());
    EXPECT_FALSE(IsRuntimeInitialized());
    ui::application::ResetForTests();
    ui::RunLoop::Main().Reset();
}

// Exercises SelectRenderingAPI on a plain controller without a launch. The engine is initialised
// once, and each case then edits the loaded build settings in memory.
TEST(ShellController, InterfaceChoiceFollowsTheBuildSettingsAndSystemVersion)
{
    ASSERT_TRUE(WriteApp());
    PrepareProcess(ui::kUserInterfaceIdiomPhone);
    testing::internal::CaptureStdout();
    OrvexInitEngine(AppFolder().c_str());
    testing::internal::GetCapturedStdout();
    // Asks for the base class by name, so the recording subclass and its render delegate stay out
    // of this test.
    auto controller = std::static_pointer_cast<OrvexAppController>(ui::CreateApplicationDelegate("OrvexAppController"));

    struct Case
    {
        std::vector<int32_t> codes;
        const char* version;
        int chosen;
    };
    // A known code that can't be used differs from an unknown one: {11} on 6.1 ends with no
    // interface, while {99, 7} falls back to OpenGL ES 2. With {11, 8} on 6.1 the 11 is passed
    // over and the 8 is taken; in the last row the 8 stands fourth and is not looked at.
    const Case cases[] = {
        {{16, 8}, "8.4", apiOpenGLES2},  // no Metal device here: the next entry
        {{16}, "8.4", apiNone},
        {{11}, "8.4", apiOpenGLES3},
        {{11}, "6.1", apiNone},  // OpenGL ES 3 from 7.0 only
        {{11, 8}, "6.1", apiOpenGLES2},
        {{99, 7}, "8.4", apiOpenGLES2},  // nothing maps: OpenGL ES 2 alone
        {{}, "8.4", apiOpenGLES2},
        {{8, 11}, "8.4", apiOpenGLES2},
        {{11, 11, 11, 8}, "6.1", apiNone},  // only the first three entries count
    };
    const std::string savedVersion = foundation::GetSystemVersion();
    for (const Case& c : cases)
    {
        GetBuildSettings().m_GraphicsAPIs.clear();
        for (int32_t code : c.codes)
            GetBuildSettings().m_GraphicsAPIs.push_back(code);
        foundation::SetSystemVersion(c.version);
        // Run again after each version change so the shell works with the version just set.
        InitShellEnvironment();
        // Cleared for each case, because choosing while an interface is already selected raises
        // the assertion tested further down.
        OrvexSetSelectedRenderingAPI(apiNone);
        controller->SelectRenderingAPI();
        EXPECT_EQ(c.chosen, OrvexSelectedRenderingAPI()) << c.version << " " << c.codes.size();
        if (c.chosen == apiNone)
        {
            // Asking for the interface when none was chosen is itself an assertion, so callers
            // can't go on with apiNone unnoticed.
            EXPECT_THROW(controller->RenderingAPI(), ui::AssertionFailure);
        }
    }
    foundation::SetSystemVersion(savedVersion);
    InitShellEnvironment();

    // A second choice is refused and keeps the first.
    OrvexSetSelectedRenderingAPI(apiNone);
    GetBuildSettings().m_GraphicsAPIs.clear();
    GetBuildSettings().m_GraphicsAPIs.push_back(11);
    controller->SelectRenderingAPI();
    ASSERT_EQ(apiOpenGLES3, OrvexSelectedRenderingAPI());
    // An empty list would choose OpenGL ES 2 on a fresh selection, so OpenGL ES 3 surviving below
    // shows the first choice was kept and not merely made again.
    GetBuildSettings().m_GraphicsAPIs.clear();
    try
    {
        controller->SelectRenderingAPI();
        // Reached only if the second choice was not refused.
        FAIL();
    }
    catch (const ui::AssertionFailure& failure)
    {
        EXPECT_EQ("[OrvexAppController selectRenderingApi] called twice", failure.text);
    }
    EXPECT_EQ(apiOpenGLES3, OrvexSelectedRenderingAPI());

    // With no interface the graphics start fails.
    OrvexSetSelectedRenderingAPI(apiNone);
    testing::internal::CaptureStdout();
    int status = -1;
    try
    {
        OrvexStartGraphics();
    }
    catch (const ExitCalled& exit)
    {
        status = exit.status;
    }
    EXPECT_EQ(1, status);
    EXPECT_EQ("   gfx device intialization failed\n", testing::internal::GetCapturedStdout());
    // No application delegate was installed here to handle termination, so player and runtime are
    // shut down by hand, player first.
    PlayerCleanup(true);
    RuntimeCleanup();
}

// Writes no app and points the engine at a folder name that isn't there. The exit comes out of
// OrvexInitEngine itself, before any controller is created.
TEST(ShellController, MissingMainDataEndsTheStartWithStatusOne)
{
    PrepareProcess(ui::kUserInterfaceIdiomPhone);
    testing::internal::CaptureStdout();
    int status = -1;
    try
    {
        OrvexInitEngine(AppendPathName(AppFolder(), "NoApp").c_str());
    }
    catch (const ExitCalled& exit)
    {
        status = exit.status;
    }
    EXPECT_EQ(1, status);
    const std::string out = testing::internal::GetCapturedStdout();
    // Searches for the message instead of comparing the whole output, so other lines printed
    // during the start are allowed.
    EXPECT_NE(std::string::npos, out.find("   engine intialization failed\n")) << out;
    PlayerCleanup(true);
    RuntimeCleanup();
}

TEST(ShellController, AMetalStartInitialisesMetalRenderingAndPresentsEachFramesDrawable)
{
    ASSERT_TRUE(WriteApp({16, 8}));
    // Must be on before Launch: with a device available code 16 gives Metal, whereas the same {16,
    // 8} list gives OpenGL ES 2 in the interface test, which has none.
    metal::SetSoftwareDeviceEnabled(true);
    metal::ResetValidationErrors();
    // Set to false beforehand so that finding it true later shows the Metal start set it.
    supportsMSAA = false;
    testing::internal::CaptureStdout();
    std::shared_ptr<OrvexAppController> controller = Launch(ui::kUserInterfaceIdiomPad);
    Turn(1);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, controller);
    EXPECT_EQ(apiMetal, controller->RenderingAPI());
    EXPECT_TRUE(_gfxInited);
    EXPECT_TRUE(supportsMSAA);
    ASSERT_NE(nullptr, GetGfxDeviceMetal());
    EXPECT_EQ(OrvexGetMetalDevice(), GetGfxDeviceMetal()->GetNativeGfxDevice());
    OrvexDisplaySurfaceMTL* surface = controller->GetMainDisplay()->GetSurfaceMTL();
    ASSERT_NE(nullptr, surface);
    EXPECT_EQ(1, surface->allowScreenshot);
    // Launch and the first turn may already have used drawables and command buffers, so the checks
    // compare growth from these starting values, not totals.
    const int frames = FrameCount();
    const int drawables = surface->layer->GetDrawableCount();
    const int completed = metal::CreateSystemDefaultDevice()->GetGpu().GetCompletedCount();
    const int presented = metal::CreateSystemDefaultDevice()->GetGpu().GetPresentedCount();
    TurnForFrames(3);
    EXPECT_GT(FrameCount(), frames);
    EXPECT_EQ(FrameCount() - frames, surface->layer->GetDrawableCount() - drawables) << "one drawable a frame";
    EXPECT_EQ(FrameCount() - frames, metal::CreateSystemDefaultDevice()->GetGpu().GetCompletedCount() - completed)
        << "one command buffer a frame";
    EXPECT_EQ(FrameCount() - frames, metal::CreateSystemDefaultDevice()->GetGpu().GetPresentedCount() - presented)
        << "each frame's drawable presented through the present callback";
    // TurnForFrames can give up early, and the equalities above would also hold with no frames at
    // all, so the wanted number is checked here.
    EXPECT_GE(FrameCount() - frames, 3);
    // Equal numbers mean the last frame begun has also completed, with no GPU work left pending
    // between turns.
    EXPECT_EQ(static_cast<int32_t>(GetMetalContext().frameNumber.load()), GetMetalContext().completedFrame.load());
    EXPECT_EQ(nullptr, surface->drawable) << "not kept between frames";
    EXPECT_EQ("Metal", GetGraphicsCaps().versionString);
    EXPECT_EQ(0, metal::GetValidationErrorCount()) << metal::GetLastValidationError();

    EXPECT_EQ(0, QuitAtTheNextFrame());
    // The switch is process-wide; left on, it would change the choice for code 16 in tests that
    // expect no Metal device.
    metal::SetSoftwareDeviceEnabled(false);
    ui::application::ResetForTests();
    ui::RunLoop::Main().Reset();
}
}
