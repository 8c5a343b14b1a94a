// The GUI runtime's side of the managed GUI over the real internal calls:
// the master event made current and filled from the event being
// dispatched, windows run through their delegate with the exception rule,
// a window's layout group placed from and written back to the window list,
// and an event handed to native code as a structure refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/GUI/GUILayout.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace gui_runtime_tests
{
namespace oe = OrvexEngine;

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
    GUIManager& gui = *GetGUIManagerPtr();
    InputEvent key = Key(InputEvent::kKeyDown, 97, 'a');
    gui.MakeGUIEventCurrent(key);
    oe::Event* current = oe::Event::get_current();
    ASSERT_NE(nullptr, current);
    EXPECT_EQ("Event:KeyDown   Character:97   Modifiers:None   KeyCode:A",
              mrt::StringToUtf8(oe::Event::ToString(current)));
    // The runtime and the managed event share one record.
    gui.SetCurrentEventType(InputEvent::kUsed);
    EXPECT_EQ(oe::EventType::used, oe::Event::get_type(current));
    InputEvent layout = Key(InputEvent::kLayout, 0, 0);
    gui.MakeGUIEventCurrent(layout);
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
    gui.MakeGUIEventCurrent(layout);
    ObjectGUIState state;
    const GUIManager::SavedState saved = gui.SaveState();
    gui.InstallObjectState(state);
    oe::GUIUtility::BeginGUI(0, 1, 1);

    oe::GUISkin* skin = oe::GUIUtility::GetDefaultSkin();
    ASSERT_NE(nullptr, skin);
    EXPECT_EQ(skin, oe::GUIUtility::GetDefaultSkin()) << "one built-in skin";
    orvex::test::LogCapture log;
    for (const mrt::MethodDef& body : kWindows)
    {
        mrt::Object* function = mrt::DelegateNew(&oe::GUI::WindowFunction::kClassDef, &body, nullptr);
        const GUIManager::Window& window =
            gui.AddWindow(4, Rectf(5, 6, 200, 100), function, skin, oe::GUISkin::get_window(skin), true);
        gui.CallWindowFunction(window);
    }
    EXPECT_EQ(1, g_Runs);
    EXPECT_EQ(1u, log.CountContaining("window failed")) << log.AllText();
    EXPECT_EQ(0u, log.CountContaining("ExitGUIException"));
    const GUIManager::Window* window = gui.FindWindow(4);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(200, window->rect.width) << "the forced size fits the window's own";
    gui.ClearWindows();
    EXPECT_EQ(nullptr, gui.FindWindow(4));
    gui.RestoreState(saved);
}

// No API call sets a group's window flag; set by hand, the group takes the
// window's place and a size within its own limits, and moves the window.
TEST_F(GUIRuntimeTest, AWindowGroupTakesTheWindowsRectAndMovesIt)
{
    GUIManager& gui = *GetGUIManagerPtr();
    InputEvent layout = Key(InputEvent::kLayout, 0, 0);
    gui.MakeGUIEventCurrent(layout);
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
    const GUIManager::Window* window = gui.FindWindow(9);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(10, window->rect.x);
    EXPECT_EQ(20, window->rect.y);
    EXPECT_EQ(300, window->rect.width);
    EXPECT_EQ(500, window->rect.height);
    gui.ClearWindows();
}
}
