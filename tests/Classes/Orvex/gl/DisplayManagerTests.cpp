/*
 * Connects and disconnects simulated screens and checks what reaches the scripting side and the
 * surface each display owns. One fixture registers a recording Display class, so its tests read
 * the order of the shell's calls and the list lengths from two globals; the other loads the
 * engine's own Display and reads its native pointers back. Both share the process-wide GL shell,
 * so each TearDown disconnects leftover screens while the script manager still exists. A connect
 * or disconnect updates the list at once but queues its event, and the tests call
 * DeliverPendingShellEvents to tell the two apart.
 */
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "Classes/Orvex/RenderingShell.h"
#include "GLShellFixture.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;
using orvex::ui::Screen;

namespace
{
// Script calls in the order they arrive. The recorders are plain functions without access to the
// fixture, so the records are globals and SetUp has to empty them.
std::vector<std::string> g_Calls;
// One entry for each RecreateDisplayList call: the length of the array it was handed, or 0 for a
// null array.
std::vector<size_t> g_ListLengths;

ScriptingObjectPtr RecordDisplayList(const ScriptingArguments& arguments, ScriptingObjectPtr, void*)
{
    g_Calls.push_back("RecreateDisplayList");
    ScriptingArrayPtr list = arguments.GetObject(0);
    g_ListLengths.push_back(list != nullptr ? ScriptingArrayLength(list) : 0);
    return nullptr;
}

ScriptingObjectPtr RecordDisplaysUpdated(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    g_Calls.push_back("FireDisplaysUpdated");
    return nullptr;
}
}

// Back to the main screen alone, its events delivered.
static void DisconnectExternalScreens()
{
    for (const std::shared_ptr<Screen>& screen : Screen::Screens())
        if (screen != Screen::Main())
            Screen::Disconnect(screen);
    // A disconnect leaves an event queued; delivering it here keeps it from turning up in the next
    // test's records.
    DeliverPendingShellEvents();
}

class DisplayManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGLShell();
        // The stand-in's image before the engine's assembly.
        ScriptingClassPtr display = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Display");
        // The numbers are argument counts: the list call takes the display array that
        // RecordDisplayList reads at index 0, the event takes nothing.
        orvex::test::AddTestMethod(display, "RecreateDisplayList", 1, &RecordDisplayList);
        orvex::test::AddTestMethod(display, "FireDisplaysUpdated", 0, &RecordDisplaysUpdated);
        scripts = std::make_unique<orvex::test::ScopedScriptManager>(
            std::vector<std::string>{"OrvexEngine", "OrvexEngine.dll"});
        // Events still queued from starting the shell are delivered before the records are
        // emptied, so that they cannot appear among a test's own calls.
        DeliverPendingShellEvents();
        g_Calls.clear();
        g_ListLengths.clear();
    }
    void TearDown() override
    {
        // Screens go first, because a disconnect calls RecreateDisplayList at once and needs the
        // script manager. The test images are cleared last, after the manager that was built over
        // them.
        DisconnectExternalScreens();
        scripts.reset();
        orvex::test::ClearTestImages();
    }

    // Held by pointer so that SetUp can create it after the test class is registered and TearDown
    // can destroy it between two other steps.
    std::unique_ptr<orvex::test::ScopedScriptManager> scripts;
};

TEST_F(DisplayManagerTest, ConnectingAndDisconnectingUpdateTheDisplayListAtOnceAndFireInTheNextFrame)
{
    // A direct call with no change of screens gives the starting point, a list of length 1. Its
    // records are cleared below so that they do not mix with those of the connect.
    OrvexRecreateDisplayList();
    EXPECT_EQ(std::vector<size_t>{1}, g_ListLengths);  // the main screen alone
    DeliverPendingShellEvents();
    g_Calls.clear();
    g_ListLengths.clear();

    std::shared_ptr<Screen> external = Screen::Connect(1280, 720, 1);
    // No event has been delivered yet, so the list call stands alone: it ran inside Connect, while
    // FireDisplaysUpdated is still waiting.
    EXPECT_EQ(std::vector<std::string>{"RecreateDisplayList"}, g_Calls);
    EXPECT_EQ(std::vector<size_t>{2}, g_ListLengths);
    EXPECT_EQ(2, OrvexDisplayCount());
    EXPECT_TRUE(OrvexDisplayAvailable(external.get()));
    // Delivered twice, so that an event which fired again in a later frame would show up as a
    // third entry.
    DeliverPendingShellEvents();
    DeliverPendingShellEvents();
    EXPECT_EQ((std::vector<std::string>{"RecreateDisplayList", "FireDisplaysUpdated"}), g_Calls);

    g_Calls.clear();
    g_ListLengths.clear();
    ASSERT_TRUE(Screen::Disconnect(external));
    EXPECT_EQ(std::vector<std::string>{"RecreateDisplayList"}, g_Calls);
    EXPECT_EQ(std::vector<size_t>{1}, g_ListLengths);
    // The local pointer still keeps the Screen object alive; what has changed is that the display
    // manager no longer knows it.
    EXPECT_FALSE(OrvexDisplayAvailable(external.get()));
    EXPECT_EQ(1, OrvexDisplayCount());
    DeliverPendingShellEvents();
    EXPECT_EQ((std::vector<std::string>{"RecreateDisplayList", "FireDisplaysUpdated"}), g_Calls);
}

TEST_F(DisplayManagerTest, AnExternalDisplayGetsItsSurfaceOnFirstUseAndItsResolutionAtPresent)
{
    // The third argument is the scale: 640 x 360 points at 2 give the 1280 x 720 pixels expected
    // below.
    std::shared_ptr<Screen> external = Screen::Connect(640, 360, 2);
    // The connection exists as soon as the screen does, but it has neither view nor surface until
    // something asks for them.
    DisplayConnection* connection = DisplayManager::Instance().GetDisplay(external.get());
    ASSERT_NE(nullptr, connection);
    EXPECT_EQ(nullptr, connection->GetSurface());
    EXPECT_EQ(nullptr, connection->GetView());

    int width = 0, height = 0;
    // This query counts as first use: it creates the view and the surface, and then reports the
    // size in pixels.
    OrvexGetDisplaySystemExtents(external.get(), &width, &height);
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
    ASSERT_NE(nullptr, connection->GetView());
    OrvexDisplaySurfaceGLES* surface = connection->GetSurfaceGLES();
    ASSERT_NE(nullptr, surface);
    EXPECT_NE(0u, surface->systemFB);
    // Its own context, sharing objects with the main one.
    EXPECT_NE(MainSurface().context, surface->context);
    EXPECT_EQ(MainSurface().context->GetSharegroup(), surface->context->GetSharegroup());

    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    // Either output may be null. Asking for the two buffers separately shows that each call fills
    // the one it was given.
    OrvexGetDisplayRenderingBuffers(external.get(), &color, nullptr);
    OrvexGetDisplayRenderingBuffers(external.get(), nullptr, &depth);
    EXPECT_EQ(surface->renderingColorBuffer, color);
    EXPECT_EQ(surface->renderingDepthBuffer, depth);

    // The request is only noted here: targetW stays at 1280 and the connection is marked for a
    // rebuild, which the next Present carries out.
    OrvexSetDisplayRenderingResolution(external.get(), 640, 360);
    EXPECT_EQ(1280u, surface->targetW);
    EXPECT_TRUE(connection->NeedsRecreateSurface());
    const int presents = surface->layer->GetPresentCount();
    DisplayManager::Instance().Present();
    EXPECT_EQ(presents + 1, surface->layer->GetPresentCount());
    EXPECT_EQ(640u, surface->targetW);
    EXPECT_EQ(360u, surface->targetH);
    // 640 x 360 differs from the system size of 1280 x 720, so the rebuilt surface draws into a
    // framebuffer of its own.
    EXPECT_NE(0u, surface->targetFB);
    EXPECT_FALSE(connection->NeedsRecreateSurface());
    EXPECT_EQ(640, connection->GetRequestedRenderingWidth());
}

TEST_F(DisplayManagerTest, TheMainDisplaysResolutionGoesThroughTheScreenManager)
{
    LogCapture capture;
    // For the main screen the request goes to the screen manager, which logs it. The connection is
    // not marked for a rebuild, and the surface keeps its width of 640, from 320 points at scale
    // 2.
    OrvexSetDisplayRenderingResolution(Screen::Main().get(), 300, 400);
    EXPECT_TRUE(capture.Contains("Requesting Resolution: 300x400\n")) << capture.AllText();
    EXPECT_FALSE(MainDisplay().NeedsRecreateSurface());
    EXPECT_EQ(640u, MainSurface().targetW);
}

TEST_F(DisplayManagerTest, TheFlatAPIAnswersAsTheShellDoes)
{
    EXPECT_EQ(MainSurface().context.get(), OrvexGetMainScreenContextGLES());
    EXPECT_EQ(OrvexGetMainScreenContextGLES(), OrvexGetContextEAGL());
    // Values other than zero, so that the checks prove both outputs are written and not merely
    // left alone.
    int x = 5, y = 6;
    EXPECT_EQ(0, OrvexRelativeMouseAt(100, 200, &x, &y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    // Index 0 is the main display. No external screen is connected in this test, so index 1 is
    // inactive and there is no extra render target.
    EXPECT_TRUE(OrvexIsDisplayActiveForRendering(0));
    EXPECT_FALSE(OrvexIsDisplayActiveForRendering(1));
    EXPECT_EQ(nullptr, OrvexGetExtraDisplayRenderTarget());
    // Built directly and not through Connect, so the manager has no connection for it. Looking it
    // up gives null and does not add one.
    Screen stranger(100, 100, 1);
    EXPECT_FALSE(OrvexDisplayAvailable(&stranger));
    EXPECT_EQ(nullptr, DisplayManager::Instance().GetDisplay(&stranger));
}

TEST_F(DisplayManagerTest, MisuseIsReportedWithItsText)
{
    ThrowingShellAssertions assertions;
    // Runs the call and turns the assertion it raises into "function: text", or returns "no
    // assertion" when the call comes back normally. It depends on the throwing handler installed
    // above; an exception of another type would pass through.
    auto textOf = [](auto&& call) {
        try
        {
            call();
        }
        catch (const orvex::ui::AssertionFailure& assertion)
        {
            return assertion.function + ": " + assertion.text;
        }
        return std::string("no assertion");
    };
    // SetUp has already started the shell and with it the manager, so a further Initialize is the
    // misuse.
    EXPECT_EQ("+[DisplayManager Initialize]: [DisplayManager Initialize] called after creating handler",
              textOf([] { DisplayManager::Initialize(); }));
    // The address of a plain int belongs to no screen. The keyed lookup asserts on it, unlike
    // GetDisplay, which answers null for a screen it does not know.
    int notAScreen = 0;
    EXPECT_EQ("-[DisplayManager objectForKeyedSubscript:]: DisplayManager allows only UIScreen as subscript",
              textOf([&] { DisplayManager::Instance().ObjectForKeyedSubscript(&notAScreen); }));
    EXPECT_EQ(&MainDisplay(), DisplayManager::Instance().ObjectForKeyedSubscript(Screen::Main().get()));
    EXPECT_EQ("-[DisplayConnection createView:showRightAway:]: DisplayConnection for mainScreen should be created "
              "with createWithWindow:andView:",
              textOf([] { MainDisplay().CreateView(true); }));
    // The shell runs on OpenGL ES, so the Metal accessor fails its API check while the GLES one
    // below passes.
    EXPECT_EQ("-[DisplayConnection surfaceMTL]: _surface->api == apiMetal",
              textOf([] { MainDisplay().GetSurfaceMTL(); }));
    EXPECT_EQ("no assertion", textOf([] { MainDisplay().GetSurfaceGLES(); }));
}

TEST_F(DisplayManagerTest, ADisconnectedDisplaysCamerasAreSentBackToTheBackBuffer)
{
    // The lambda captures nothing, so the list it fills has to be static. It therefore outlives
    // the test and is emptied first.
    static std::vector<RenderSurfaceBase*> detached;
    detached.clear();
    OrvexSetDisplayCameraDetacher([](RenderSurfaceBase* color, RenderSurfaceBase* depth) {
        detached.push_back(color);
        detached.push_back(depth);
    });
    std::shared_ptr<Screen> unused = Screen::Connect(320, 240, 1);
    Screen::Disconnect(unused);
    EXPECT_TRUE(detached.empty());  // it never had a surface
    std::shared_ptr<Screen> external = Screen::Connect(320, 240, 1);
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    // Asking for the buffers creates the surface, so these two pointers are what the detacher must
    // receive when the screen goes.
    OrvexGetDisplayRenderingBuffers(external.get(), &color, &depth);
    Screen::Disconnect(external);
    // The records belong to a display that has just gone, so the pointers are compared and not
    // followed.
    EXPECT_EQ((std::vector<RenderSurfaceBase*>{color, depth}), detached);
    // The detacher is process-wide and would otherwise stay installed for later tests.
    OrvexSetDisplayCameraDetacher(nullptr);
}

TEST_F(DisplayManagerTest, FrameStartAndEndRunOverEveryDisplayWithASurface)
{
    std::shared_ptr<Screen> external = Screen::Connect(320, 240, 1);
    int visited = 0;
    DisplayManager::Instance().EnumerateDisplays([&](DisplayConnection&) { ++visited; });
    EXPECT_EQ(1, visited);  // the external one has no surface yet
    // Both outputs may be null; the call is made for its side effect of creating the external
    // display's surface.
    OrvexGetDisplaySystemExtents(external.get(), nullptr, nullptr);
    visited = 0;
    DisplayManager::Instance().EnumerateDisplays([&](DisplayConnection&) { ++visited; });
    EXPECT_EQ(2, visited);
    // Passes when a whole frame, from start to end, runs through with two surfaces present.
    OrvexStartFrame(MainSurface().systemColorBuffer, MainSurface().systemDepthBuffer);
    DisplayManager::Instance().EndFrameRendering();
    OrvexEndFrame();
}

// The engine's own Display, reached by the shell's calls by name.
namespace
{
int g_DisplaysUpdated = 0;
void CountDisplaysUpdated()
{
    ++g_DisplaysUpdated;
}
// Wraps the native function as a managed method, so that a delegate can be made over it and added
// to the engine's event.
const mrt::MethodDef kCountDisplaysUpdated = mrt::StaticMethod<&CountDisplaysUpdated>("CountDisplaysUpdated");

// Reads the managed display array back as native screen pointers, in array order, so that a test
// can compare it with the screens it connected. The elements are references to Display objects,
// hence the cast of the array data to Display pointers.
std::vector<const void*> ManagedDisplayPointers()
{
    std::vector<const void*> pointers;
    mrt::Array* displays = OrvexEngine::Display::get_displays();
    for (uint32_t i = 0; i < mrt::ArrayLength(displays); ++i)
        pointers.push_back(reinterpret_cast<OrvexEngine::Display**>(mrt::ArrayData(displays))[i]->nativeDisplay);
    return pointers;
}
}

// Loads the engine's assembly without the recording class, so the shell's calls by name land in
// the real Display.
class EngineDisplayListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGLShell();
        scripts = std::make_unique<orvex::test::ScopedScriptManager>(std::vector<std::string>{"OrvexEngine.dll"});
        DeliverPendingShellEvents();
    }
    void TearDown() override
    {
        // Disconnecting calls into the scripts, so it has to come before the script manager is
        // destroyed.
        DisconnectExternalScreens();
        scripts.reset();
    }

    std::unique_ptr<orvex::test::ScopedScriptManager> scripts;
};

TEST_F(EngineDisplayListTest, TheShellsDisplayListAndEventReachTheManagedDisplays)
{
    // Kept in a variable because the same delegate must be handed to remove_onDisplaysUpdated at
    // the end; the event is static and would otherwise go on calling the counter in later tests.
    auto* counter = static_cast<OrvexEngine::Display::DisplaysUpdatedDelegate*>(
        mrt::DelegateNew(&OrvexEngine::Display::DisplaysUpdatedDelegate::kClassDef, &kCountDisplaysUpdated, nullptr));
    OrvexEngine::Display::add_onDisplaysUpdated(counter);
    OrvexRecreateDisplayList();
    EXPECT_EQ(std::vector<const void*>{Screen::Main().get()}, ManagedDisplayPointers());
    DeliverPendingShellEvents();
    // Set to zero after the delivery, so that events queued before the connect are not counted.
    g_DisplaysUpdated = 0;

    std::shared_ptr<Screen> external = Screen::Connect(1280, 720, 1);
    // The managed list has already changed although no event was delivered; the main screen stays
    // first.
    EXPECT_EQ((std::vector<const void*>{Screen::Main().get(), external.get()}), ManagedDisplayPointers());
    EXPECT_EQ(Screen::Main().get(), OrvexEngine::Display::get_main()->nativeDisplay);
    EXPECT_EQ(0, g_DisplaysUpdated) << "fired in the next frame";
    DeliverPendingShellEvents();
    EXPECT_EQ(1, g_DisplaysUpdated);
    ASSERT_TRUE(Screen::Disconnect(external));
    DeliverPendingShellEvents();
    EXPECT_EQ(std::vector<const void*>{Screen::Main().get()}, ManagedDisplayPointers());
    // One event for the connect and one for the disconnect.
    EXPECT_EQ(2, g_DisplaysUpdated);
    OrvexEngine::Display::remove_onDisplaysUpdated(counter);
}
