// The GUI runtime's side of the managed GUI over the real internal calls:
// the master event made current and filled from the event being
// dispatched, windows run through their delegate with the exception rule,
// a window's layout group placed from and written back to the window list,
// an event handed to native code as a structure refused, and the native
// controls and windows under GUI behaviours.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Misc/UserAuthorizationDialog.h"
#include "Runtime/Mono/MonoScript.h"
#include "Scripting/OrvexEngine/SmallTypes.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/GUI/GUILayout.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Textures/Texture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TestFolders.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

namespace gui_runtime_tests
{
namespace oe = OrvexEngine;

// The controls draw with their styles: the mesh, texture and text classes in
// place before the engine starts (the text library installs the style
// drawing).
const bool g_DrawingClasses =
    (RegisterTextureClasses(), RegisterMeshClasses(), RegisterTextRenderingClasses(), true);

int g_Runs = 0;
void CountingWindow(int32_t)
{
    ++g_Runs;
    oe::GUI::get_skin();
}
void ExitingWindow(int32_t)
{
    mrt::Raise(mrt::ExceptionNew(&oe::kExitGUIExceptionClass, ""));
}
void FailingWindow(int32_t)
{
    mrt::RaiseByName("System", "InvalidOperationException", "window failed");
}
const mrt::MethodDef kWindows[] = {mrt::StaticMethod<&CountingWindow>("CountingWindow"),
                                   mrt::StaticMethod<&ExitingWindow>("ExitingWindow"),
                                   mrt::StaticMethod<&FailingWindow>("FailingWindow")};

class GUIRuntimeTest : public binding_tests::BindingsTest
{
protected:
    // The player's built-in set: the default skin, the GUI's clip shaders
    // and the built-in font.
    void SetUp() override
    {
        BindingsTest::SetUp();
        static const std::string path = [] {
            const std::string file = orvex::test::TestPath("gui-runtime/resources");
            EXPECT_TRUE(orvex::tools::WriteBuiltinResourcesFile(file, orvex::tools::PlayerBuiltinObjects()));
            return file;
        }();
        orvex::tools::UseBuiltinResourcesFile(path);
    }
    // The master event the dispatch made current goes with the test.
    void TearDown() override
    {
        oe::Event::GetStatics() = oe::Event::Statics{};
        orvex::tools::StopUsingBuiltinResourcesFile();
        BindingsTest::TearDown();
    }
    static InputEvent Key(int32_t type, uint16_t keyCode, uint16_t character)
    {
        InputEvent event;
        event.Init();
        event.type = type;
        event.keyCode = keyCode;
        event.character = character;
        return event;
    }
};

TEST_F(GUIRuntimeTest, TheDispatchedEventBecomesTheMasterEvent)
{
    InputEvent key = Key(InputEvent::kKeyDown, 97, 'a');
    GetGUIState().SetEvent(key);
    oe::Event* current = oe::Event::get_current();
    ASSERT_NE(nullptr, current);
    EXPECT_EQ("Event:KeyDown   Character:97   Modifiers:None   KeyCode:A",
              mrt::StringToUtf8(oe::Event::ToString(current)));
    // The runtime and the managed event share one record.
    GetGUIState().currentEvent->type = InputEvent::kUsed;
    EXPECT_EQ(oe::EventType::used, oe::Event::get_type(current));
    InputEvent layout = Key(InputEvent::kLayout, 0, 0);
    GetGUIState().SetEvent(layout);
    EXPECT_EQ(current, oe::Event::get_current()) << "one master event";
    EXPECT_EQ(oe::EventType::layout, oe::Event::get_type(current));

    uint8_t buffer[64] = {};
    EXPECT_EQ("System.NotSupportedException: Cannot marshal field 's_Current' of type 'Event': Reference type field "
              "marshaling is not supported.",
              binding_tests::Raised([&] { mrt::StructureToPtr(current, buffer); }));
}

TEST_F(GUIRuntimeTest, WindowsRunThroughTheirDelegateAndOnlyRealFailuresAreLogged)
{
    GUIManager& gui = *GetGUIManagerPtr();
    InputEvent layout = Key(InputEvent::kLayout, 0, 0);
    GetGUIState().SetEvent(layout);
    ObjectGUIState state;
    GetGUIState().BeginOnGUI(&state);
    oe::GUIUtility::BeginGUI(0, 1, 1);
    g_Runs = 0;

    oe::GUISkin* skin = oe::GUIUtility::GetDefaultSkin();
    ASSERT_NE(nullptr, skin);
    EXPECT_EQ(skin, oe::GUIUtility::GetDefaultSkin()) << "one built-in skin";
    orvex::test::LogCapture log;
    for (const mrt::MethodDef& body : kWindows)
    {
        mrt::Object* function = mrt::DelegateNew(&oe::GUI::WindowFunction::kClassDef, &body, nullptr);
        const GUIWindow& window =
            gui.AddWindow(4, Rectf(5, 6, 200, 100), function, skin, oe::GUISkin::get_window(skin), true);
        gui.CallWindowFunction(window);
    }
    EXPECT_EQ(1, g_Runs);
    EXPECT_EQ(1u, log.CountContaining("window failed")) << log.AllText();
    EXPECT_EQ(0u, log.CountContaining("ExitGUIException"));
    const GUIWindow* window = gui.FindWindow(4);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(200, window->rect.width) << "the forced size fits the window's own";
    gui.ClearWindows();
    EXPECT_EQ(nullptr, gui.FindWindow(4));
    GetGUIState().EndOnGUI();
}

// No API call sets a group's window flag; set by hand, the group takes the
// window's place and a size within its own limits, and moves the window.
TEST_F(GUIRuntimeTest, AWindowGroupTakesTheWindowsRectAndMovesIt)
{
    GUIManager& gui = *GetGUIManagerPtr();
    InputEvent layout = Key(InputEvent::kLayout, 0, 0);
    GetGUIState().SetEvent(layout);
    gui.AddWindow(9, Rectf(10, 20, 300, 900), nullptr, nullptr, nullptr, false);

    oe::GUILayoutGroup* group = oe::GUILayoutGroup::New();
    oe::GUILayoutGroup::Add(group, oe::GUILayoutEntry::New(50, 400, 30, 500, nullptr));
    group->isWindow = true;
    group->windowID = 9;
    oe::GUILayoutUtility::LayoutSingleGroup(group);
    EXPECT_EQ(10, group->rect.x());
    EXPECT_EQ(20, group->rect.y());
    EXPECT_EQ(300, group->rect.width()) << "within the group's limits";
    EXPECT_EQ(500, group->rect.height()) << "clamped to the group's largest height";
    const GUIWindow* window = gui.FindWindow(9);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(10, window->rect.x);
    EXPECT_EQ(20, window->rect.y);
    EXPECT_EQ(300, window->rect.width);
    EXPECT_EQ(500, window->rect.height);
    gui.ClearWindows();
}
}

// ---- the runtime's own controls and windows, driven through GUI behaviours
namespace gui_runtime_tests
{
namespace
{
std::vector<std::string> g_Heard;
oe::Rect g_WindowRect{100, 100, 200, 100};
oe::Rect g_OtherRect{250, 150, 200, 100};
bool g_ShowWindows = true;
bool g_ShowOther = false;

void WindowBody(int32_t id)
{
    if (oe::GUI::Button(oe::Rect{10, 10, 50, 20}, mrt::StringNew("in")))
        g_Heard.push_back("window" + std::to_string(id) + ".click");
    // Windows are shown from OnGUI only.
    oe::GUI::Window(7, oe::Rect{0, 0, 10, 10}, nullptr, mrt::StringNew("nested"));
}
const mrt::MethodDef kWindowBody = mrt::StaticMethod<&WindowBody>("WindowBody");

std::string CurrentTypeName()
{
    char scratch[16];
    return oe::EventTypeName(static_cast<int32_t>(oe::Event::get_type(oe::Event::get_current())), scratch);
}
void HeardWindowBody(int32_t)
{
    g_Heard.push_back("window." + CurrentTypeName());
}
const mrt::MethodDef kHeardWindowBody = mrt::StaticMethod<&HeardWindowBody>("HeardWindowBody");

class GUIDispatchTest : public GUIRuntimeTest
{
protected:
    // The controls draw on the recording device, their texts through the
    // text module.
    void SetUp() override
    {
        ASSERT_TRUE(g_DrawingClasses);
        GUIRuntimeTest::SetUp();
        g_Heard.clear();
        g_ShowWindows = true;
        g_ShowOther = false;
        m_PreviousDevice = GetGfxDevicePtr();
        SetGfxDevice(&m_Device);
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        CreateTextRenderingModule();
    }
    void TearDown() override
    {
        GetGUIManagerPtr()->ClearWindows();
        DestroyTextRenderingModule();
        // The shaders the drawing loaded keep device objects of their own.
        m_Device.DestroyDynamicVBO();
        CleanupShaders();
        SetGfxDevice(m_PreviousDevice);
        GUIRuntimeTest::TearDown();
    }
    // A repaint, and what it drew in order: each draw by the texture it used,
    // the skin's by name and the font's atlas as "text".
    std::vector<std::string> Repainted()
    {
        m_Device.draws.clear();
        GetGUIManagerPtr()->Repaint();
        std::vector<Object*> textures;
        FindObjectsOfType(ClassNameToID("Texture"), &textures);
        std::vector<std::string> drawn;
        for (const orvex::test::RecordingGfxDevice::DrawnRange& draw : m_Device.draws)
        {
            std::string name = "?";
            for (Object* object : textures)
                if (static_cast<Texture*>(object)->GetTextureID().m_ID == draw.mainTexture.m_ID)
                    name = object->GetName();
            drawn.push_back(name == "Font Texture" ? "text" : name);
        }
        return drawn;
    }
    orvex::test::RecordingGfxDevice m_Device;
    GfxDevice* m_PreviousDevice = nullptr;
    // A behaviour whose OnGUI draws a label and a button (and the windows
    // when asked), recording "<event>" for each pass and "click".
    static MonoBehaviour& Drawing(const char* name)
    {
        GameObject& object = orvex::test::MakeGameObject(name);
        return AddScript(object, Script(name, {component_tests::MethodSpec{"OnGUI", [](MonoBehaviour*, const ScriptingArguments&) {
                                            const int32_t type = static_cast<int32_t>(oe::Event::get_type(oe::Event::get_current()));
                                            char scratch[16];
                                            g_Heard.push_back(oe::EventTypeName(type, scratch));
                                            oe::GUI::Label(oe::Rect{0, 0, 80, 20}, mrt::StringNew("title"));
                                            if (oe::GUI::Button(oe::Rect{10, 30, 100, 30}, mrt::StringNew("OK")))
                                                g_Heard.push_back("click");
                                            if (g_ShowWindows)
                                            {
                                                auto* body = static_cast<oe::GUI::WindowFunction*>(mrt::DelegateNew(
                                                    &oe::GUI::WindowFunction::kClassDef, &kWindowBody, nullptr));
                                                g_WindowRect = oe::GUI::Window(1, g_WindowRect, body,
                                                                               mrt::StringNew("first"));
                                                if (g_ShowOther)
                                                    g_OtherRect = oe::GUI::Window(2, g_OtherRect, body,
                                                                                  mrt::StringNew("second"));
                                            }
                                            return nullptr;
                                        }}}));
    }
    // A behaviour that asks for a GUI depth and records "<name>.<event>";
    // the one of depth 3 shows a window.
    static void Layered(const char* name, int32_t depth)
    {
        GameObject& object = orvex::test::MakeGameObject(name);
        const std::string prefix = name;
        AddScript(object, Script(name, {component_tests::MethodSpec{
                                           "OnGUI", [prefix, depth](MonoBehaviour*, const ScriptingArguments&) {
                                               GetGUIState().depth = depth;
                                               g_Heard.push_back(prefix + "." + CurrentTypeName());
                                               if (depth == 3)
                                                   oe::GUI::Window(1, oe::Rect{100, 100, 200, 100},
                                                                   static_cast<oe::GUI::WindowFunction*>(mrt::DelegateNew(
                                                                       &oe::GUI::WindowFunction::kClassDef,
                                                                       &kHeardWindowBody, nullptr)),
                                                                   mrt::StringNew("w"));
                                               return nullptr;
                                           }}}));
    }
    static InputEvent Mouse(int32_t type, float x, float y)
    {
        InputEvent event;
        event.Init();
        event.type = type;
        event.mousePosition = Vector2f(x, y);
        return event;
    }
    // The events queued and dispatched as a frame does; what was heard.
    static std::vector<std::string> Frame(std::initializer_list<InputEvent> events)
    {
        GUIManager& gui = *GetGUIManagerPtr();
        g_Heard.clear();
        for (const InputEvent& event : events)
            GetGUIEventManager().QueueEvent(event);
        gui.ProcessQueuedEvents();
        return g_Heard;
    }
};
using Heard = std::vector<std::string>;

// Every event is preceded by a layout pass; the click comes on the release
// inside the rectangle after a press inside, and used events leave the queue.
TEST_F(GUIDispatchTest, AButtonClicksOnTheReleaseInsideAfterAPressInside)
{
    g_ShowWindows = false;
    Drawing("buttons");
    GUIManager& gui = *GetGUIManagerPtr();
    EXPECT_EQ((Heard{"Layout", "MouseDown", "Layout", "MouseUp", "click"}),
              Frame({Mouse(InputEvent::kMouseDown, 20, 40), Mouse(InputEvent::kMouseUp, 25, 45)}));
    EXPECT_EQ(0u, GetGUIEventManager().GetCount()) << "both were used";
    EXPECT_TRUE(gui.GetMouseUsed());
    EXPECT_EQ(0, GetGUIState().GetHotControl());

    // Released outside: no click, the button lets go all the same.
    EXPECT_EQ((Heard{"Layout", "MouseDown", "Layout", "MouseUp"}),
              Frame({Mouse(InputEvent::kMouseDown, 20, 40), Mouse(InputEvent::kMouseUp, 300, 300)}));
    EXPECT_EQ(0, GetGUIState().GetHotControl());
    // A press beside every control is not used and stays queued.
    Frame({Mouse(InputEvent::kMouseDown, 300, 300)});
    EXPECT_EQ(1u, GetGUIEventManager().GetCount());
    GetGUIEventManager().ClearEvents();

    // The repaint draws from the newest event: the mouse over the button.
    Frame({Mouse(InputEvent::kMouseMove, 20, 40)});
    g_Heard.clear();
    const Heard drawn = Repainted();
    EXPECT_EQ((Heard{"Layout", "Repaint"}), g_Heard);
    // The label's text, the button's hover background and its text.
    EXPECT_EQ((Heard{"text", "GameSkin/button hover.png", "text"}), drawn);
    EXPECT_TRUE(gui.GetMouseUsed()) << "the next frame's mouse events are the GUI's";
    GetGUIEventManager().ClearEvents();
}

// Windows run after the behaviours' layout, are drawn over them and take the
// clicks on them; a click brings a window to the front; while a button in a
// window holds the mouse its window gets the mouse events; a window not shown
// in a layout pass goes.
TEST_F(GUIDispatchTest, WindowsTakeTheirClicksAndComeToTheFront)
{
    g_ShowOther = true;
    Drawing("windows");
    GUIManager& gui = *GetGUIManagerPtr();
    orvex::test::LogCapture log;
    // The button of window 1 at (110, 110) in screen coordinates; the
    // behaviour after the windows sees the events used.
    EXPECT_EQ((Heard{"Layout", "Used", "Layout", "window1.click", "Used"}),
              Frame({Mouse(InputEvent::kMouseDown, 115, 115), Mouse(InputEvent::kMouseUp, 118, 112)}));
    ASSERT_EQ(2u, gui.GetWindowCount());
    EXPECT_EQ(1, gui.GetFocusedWindow());
    EXPECT_EQ(1, gui.GetWindow(0).id) << "front-most first";
    EXPECT_LE(1u, log.CountContaining("GUI Error: You called GUI.Window inside a another window's function. Ensure "
                                      "to call it in a OnGUI code path."));

    // Window 2 lies behind window 1 where they overlap; a click on its own
    // part focuses it and brings it to the front, so it is drawn last.
    Frame({Mouse(InputEvent::kMouseDown, 400, 200)});
    EXPECT_EQ(2, gui.GetFocusedWindow());
    EXPECT_EQ(2, gui.GetWindow(0).id);
    // Titles are the windows' own copies: the script's strings were only lent
    // for the call.
    EXPECT_TRUE(gui.GetWindow(0).title.text.owns);
    EXPECT_EQ("second", gui.GetWindow(0).title.text.ToUTF8());
    // The behaviour's label and button, then each window with its title and
    // its button; window 2, focused and hovered, last with its on background
    // (the skin has no on-hover one for windows).
    EXPECT_EQ((Heard{"text", "GameSkin/button.png", "text", "GameSkin/window.png", "text", "GameSkin/button.png",
                     "text", "GameSkin/window on.png", "text", "GameSkin/button.png", "text"}),
              Repainted());
    GetGUIEventManager().ClearEvents();

    // Pressed on window 1's button and released far outside: the release
    // still goes to window 1, which the press focused.
    EXPECT_EQ((Heard{"Layout", "Used", "Layout", "Used"}),
              Frame({Mouse(InputEvent::kMouseDown, 115, 115), Mouse(InputEvent::kMouseUp, 600, 600)}));
    EXPECT_EQ(0, GetGUIState().GetHotControl());
    EXPECT_EQ(1, gui.GetFocusedWindow());

    // Not shown in a layout pass: gone, and the focus with it.
    g_ShowWindows = false;
    gui.Repaint();
    EXPECT_EQ(0u, gui.GetWindowCount());
    EXPECT_EQ(-1, gui.GetFocusedWindow());
    GetGUIEventManager().ClearEvents();
}

// Lower depths are in front: the repaint draws the highest depth first and
// the windows just before the behaviours below depth 1; an event goes the
// other way, the windows before the first behaviour of depth 1 or more.
TEST_F(GUIDispatchTest, BehavioursRunInDepthOrderWithTheWindowsAmongThem)
{
    Layered("d5", 5);
    Layered("d3", 3);
    Layered("d0", 0);
    GUIManager& gui = *GetGUIManagerPtr();
    const Heard layout = {"d5.Layout", "d3.Layout", "d0.Layout", "window.Layout"};
    gui.Repaint();
    Heard repaint = layout;
    repaint.insert(repaint.end(), {"d5.Repaint", "d3.Repaint", "window.Repaint", "d0.Repaint"});
    EXPECT_EQ(repaint, g_Heard);
    Heard press = layout;
    press.insert(press.end(), {"d0.MouseDown", "window.MouseDown", "d3.MouseDown", "d5.MouseDown"});
    EXPECT_EQ(press, Frame({Mouse(InputEvent::kMouseDown, 150, 150)}));
    EXPECT_EQ(1, gui.GetFocusedWindow());
    GetGUIEventManager().ClearEvents();
}

// While a user-authorization request is open its dialog alone gets the GUI's
// events: the behaviours hear none until the request is over. (The dialog's
// script is a built-in resource of the player; here one made for the class.)
TEST_F(GUIDispatchTest, TheAuthorizationDialogAloneGetsTheEventsWhileRequested)
{
    ASSERT_NE(nullptr, CreateMonoScriptForClass(&oe::UserAuthorizationDialog::kClassDef));
    Layered("d0", 0);
    GUIManager& gui = *GetGUIManagerPtr();
    UserAuthorizationDialogState& authorization = *GetUserAuthorizationDialogState();
    authorization.m_RequestFlag = 1;
    EXPECT_EQ(Heard{}, Frame({Mouse(InputEvent::kMouseDown, 150, 150)}));
    g_Heard.clear();
    gui.Repaint();
    EXPECT_EQ(Heard{}, g_Heard);
    Component* dialog = GetUserAuthorizationDialog(authorization);
    ASSERT_NE(nullptr, dialog) << "the dialog has its script component";
    EXPECT_EQ(&oe::UserAuthorizationDialog::kClassDef, WrapperOf(dialog)->klass);
    GetGUIEventManager().ClearEvents();

    authorization.m_RequestFlag = 0;
    EXPECT_EQ((Heard{"d0.Layout", "d0.MouseDown"}), Frame({Mouse(InputEvent::kMouseDown, 150, 150)}));
    EXPECT_TRUE(authorization.m_Dialog.Dereference() == nullptr) << "gone with the request";
    authorization.m_Dialog = PPtr<GameObject>();
    GetGUIEventManager().ClearEvents();
}

// A modal window (shown natively) takes every event while it is shown: a
// press on another window goes to it, and nothing below it gets the press;
// it is drawn over everything and laid out first. A second modal window is
// refused, and a shown window cannot become modal beside it. Windows keep
// the GUI's tint of their window call (for their background).
void ModalWindowBody(int32_t id)
{
    g_Heard.push_back("w" + std::to_string(id) + "." + CurrentTypeName());
}
const mrt::MethodDef kModalWindowBody = mrt::StaticMethod<&ModalWindowBody>("ModalWindowBody");
bool g_ShowModal = true;
bool g_MoreModals = false;

TEST_F(GUIDispatchTest, AModalWindowTakesEveryEventAndIsDrawnOverAll)
{
    g_ShowModal = true;
    g_MoreModals = false;
    GameObject& object = orvex::test::MakeGameObject("modal");
    AddScript(object, Script("modal", {component_tests::MethodSpec{"OnGUI", [](MonoBehaviour*, const ScriptingArguments&) {
                                           g_Heard.push_back("b." + CurrentTypeName());
                                           GUIManager& gui = *GetGUIManagerPtr();
                                           auto body = [] {
                                               return static_cast<ScriptingObjectPtr>(mrt::DelegateNew(
                                                   &oe::GUI::WindowFunction::kClassDef, &kModalWindowBody, nullptr));
                                           };
                                           oe::GUISkin* skin = oe::GUIUtility::GetDefaultSkin();
                                           ScriptingObjectPtr style = oe::GUISkin::get_window(skin);
                                           gui.DoWindow(1, Rectf(100, 100, 200, 100), body(), GUIContent(), style,
                                                        skin, false);
                                           if (g_ShowModal)
                                           {
                                               GetGUIState().color = ColorRGBAf(1, 0, 0, 1);
                                               gui.DoWindow(5, Rectf(300, 300, 100, 100), body(), GUIContent(),
                                                            style, skin, false, true);
                                           }
                                           if (g_MoreModals)
                                           {
                                               gui.DoWindow(6, Rectf(0, 0, 10, 10), body(), GUIContent(), style,
                                                            skin, false, true);
                                               gui.DoWindow(1, Rectf(100, 100, 200, 100), body(), GUIContent(),
                                                            style, skin, false, true);
                                           }
                                           return nullptr;
                                       }}}));
    GUIManager& gui = *GetGUIManagerPtr();
    // Made during a layout pass, the modal window counts from the next event.
    gui.Repaint();
    EXPECT_EQ(5, gui.GetModalWindowID());
    EXPECT_EQ(1u, gui.GetWindowCount()) << "outside the list";

    // The press on window 1 goes to the modal window (outside its clip, its
    // code sees it ignored) and to nothing below it.
    EXPECT_EQ((Heard{"b.Layout", "w5.Layout", "w1.Layout", "w5.Ignore", "b.Ignore"}),
              Frame({Mouse(InputEvent::kMouseDown, 150, 150)}));
    EXPECT_EQ(5, gui.GetFocusedWindow());
    GetGUIEventManager().ClearEvents();
    g_Heard.clear();
    gui.Repaint();
    EXPECT_EQ((Heard{"b.Layout", "w5.Layout", "w1.Layout", "b.Repaint", "w1.Repaint", "w5.Repaint"}), g_Heard);
    ASSERT_NE(nullptr, gui.FindWindow(5));
    EXPECT_TRUE(gui.FindWindow(5)->color == ColorRGBAf(1, 0, 0, 1)) << "the tint of its window call";
    EXPECT_TRUE(gui.FindWindow(1)->color == ColorRGBAf(1, 1, 1, 1));

    orvex::test::LogCapture log;
    g_MoreModals = true;
    gui.Repaint();
    // Once in the layout pass and once in the repaint.
    EXPECT_EQ(2u, log.CountContaining("You cannot show two modal windows at once"));
    EXPECT_EQ(2u, log.CountContaining("Attempting to show modal windows at once; the newer windows will not be modal"));
    EXPECT_EQ(5, gui.GetModalWindowID());
    g_MoreModals = false;

    // Not shown in a layout pass: gone.
    g_ShowModal = false;
    gui.Repaint();
    EXPECT_EQ(-1, gui.GetModalWindowID());
    EXPECT_EQ(nullptr, gui.FindWindow(5));
}

// A window shown under a GUI matrix is found under the mouse in that matrix.
TEST_F(GUIDispatchTest, AWindowIsHitInTheGUIMatrixOfItsWindowCall)
{
    GameObject& object = orvex::test::MakeGameObject("scaled");
    AddScript(object, Script("scaled", {component_tests::MethodSpec{"OnGUI", [](MonoBehaviour*, const ScriptingArguments&) {
                                            GUIState& state = GetGUIState();
                                            Matrix4x4f twice;
                                            twice.SetScale(Vector3f(2, 2, 1));
                                            GUIClip::SetMatrix(state.clip, *state.currentEvent, twice);
                                            oe::GUISkin* skin = oe::GUIUtility::GetDefaultSkin();
                                            GetGUIManagerPtr()->DoWindow(
                                                3, Rectf(100, 100, 50, 50),
                                                static_cast<ScriptingObjectPtr>(mrt::DelegateNew(
                                                    &oe::GUI::WindowFunction::kClassDef, &kModalWindowBody, nullptr)),
                                                GUIContent(), oe::GUISkin::get_window(skin), skin, false);
                                            return nullptr;
                                        }}}));
    GUIManager& gui = *GetGUIManagerPtr();
    gui.Repaint();
    Frame({Mouse(InputEvent::kMouseDown, 120, 120)});
    EXPECT_EQ(-1, gui.GetFocusedWindow()) << "inside the rectangle only without the matrix";
    GetGUIEventManager().ClearEvents();
    Frame({Mouse(InputEvent::kMouseDown, 250, 250)});
    EXPECT_EQ(3, gui.GetFocusedWindow()) << "(125, 125) in the window's matrix";
    GetGUIEventManager().ClearEvents();
}
}
}
