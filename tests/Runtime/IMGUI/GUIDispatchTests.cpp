// The GUI's event dispatch over native GUI callbacks: keyboard focus by
// Tab, Shift+Tab and unused presses, control IDs and the event a control
// sees, named controls, tooltips, callbacks that go during a walk, the
// player's cursor lock, and the event record the state owns or borrows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The managed master event is made through its internal calls.
const bool g_BindingsRegistered = (RegisterRuntimeBindings(), true);
constexpr int32_t kFieldHint = 77;
constexpr int32_t kButtonHint = 2001146706;

class Callback : public NativeGUICallback
{
public:
    explicit Callback(std::function<void(GUIState&)> body) : m_Body(std::move(body))
    {
        GetGUIManagerPtr()->AddNativeGUICallback(*this);
    }
    void OnGUI() override { m_Body(GetGUIState()); }

private:
    std::function<void(GUIState&)> m_Body;
};

InputEvent Event(int32_t type, Vector2f mouse = Vector2f(0, 0), uint16_t character = 0, int32_t modifiers = 0)
{
    InputEvent event;
    event.type = type;
    event.mousePosition = mouse;
    event.character = character;
    event.modifiers = modifiers;
    return event;
}

// One queued event through the dispatcher; the type it ended with.
int64_t Send(InputEvent event)
{
    GetGUIManagerPtr()->DoGUIEvent(event, true);
    return event.type;
}

int32_t Focus()
{
    return GetGUIManagerPtr()->GetKeyboardState().keyboardControl;
}

// What the player's hooks (plain function pointers) answer and count; each
// test that installs them sets these afresh.
int g_CursorLockState = 0;
int g_FrameFlagClears = 0;

class GUIDispatch : public testing::Test
{
protected:
    // Nothing hot leaks into the next test (a stale focus matches no ID),
    // nor the player's hooks.
    void TearDown() override
    {
        GetGUIGlobalState().hotControl = 0;
        SetGUIPlayerHooks(GUIPlayerHooks{nullptr, nullptr});
    }
};

// A has two keyboard controls, B one after a plain one: Tab walks A's, then
// B's, then wraps; Shift+Tab goes backwards; with no focus Tab starts at the
// first object's first control and Shift+Tab at the last object's last.
TEST_F(GUIDispatch, TabAndShiftTabMoveTheFocusAcrossTheCallbacks)
{
    std::vector<int32_t> a, b;
    bool useTab = false;
    Callback first([&](GUIState& state) {
        a = {state.GetControlID(kFieldHint, 1, Rectf(0, 0, 10, 10)), state.GetControlID(kFieldHint, 1, Rectf())};
    });
    Callback second([&](GUIState& state) {
        b = {state.GetControlID(kButtonHint, 0, Rectf()), state.GetControlID(kFieldHint, 1, Rectf())};
        if (useTab && state.currentEvent->type == InputEvent::kKeyDown)
            state.currentEvent->type = InputEvent::kUsed;
    });
    const InputEvent tab = Event(InputEvent::kKeyDown, Vector2f(0, 0), 9);
    const InputEvent backTab = Event(InputEvent::kKeyDown, Vector2f(0, 0), 9, 1);

    Send(tab);
    EXPECT_EQ(a[0], Focus()) << "no focus: the first object's first control";
    Send(tab);
    EXPECT_EQ(a[1], Focus());
    Send(Event(InputEvent::kKeyDown, Vector2f(0, 0), 25));
    EXPECT_EQ(b[1], Focus()) << "character 25 is Tab too; B's plain control is skipped";
    Send(tab);
    EXPECT_EQ(a[0], Focus()) << "wraps round";
    Send(backTab);
    EXPECT_EQ(b[1], Focus()) << "backwards from the first wraps to the last object's last";
    Send(backTab);
    EXPECT_EQ(a[1], Focus());

    useTab = true;
    EXPECT_EQ(InputEvent::kUsed, Send(tab));
    EXPECT_EQ(a[1], Focus()) << "a Tab a control used moves nothing";
    useTab = false;

    EXPECT_EQ(InputEvent::kMouseUp, Send(Event(InputEvent::kMouseUp)));
    EXPECT_EQ(a[1], Focus()) << "an unused release leaves the focus";
    Send(Event(InputEvent::kMouseDown));
    EXPECT_EQ(0, Focus()) << "an unused press clears it";
    Send(backTab);
    EXPECT_EQ(b[1], Focus()) << "no focus: Shift+Tab to the last object's last control";
}

// Controls asking in the same order keep their IDs, and a skipped one leaves
// the others theirs; a used event gets -1 and records nothing; outside any
// object's code the global counter answers.
TEST_F(GUIDispatch, ControlIDsAreStableAndAUsedEventGetsNone)
{
    bool skipFirst = false;
    std::vector<int32_t> ids;
    Callback controls([&](GUIState& state) {
        ids.clear();
        for (int32_t hint = skipFirst ? 2 : 1; hint <= 3; ++hint)
            ids.push_back(state.GetControlID(hint, 0, Rectf()));
    });
    Send(Event(InputEvent::kKeyUp));
    const std::vector<int32_t> first = ids;
    ASSERT_EQ(3u, first.size());
    EXPECT_TRUE(first[0] != first[1] && first[1] != first[2]);
    Send(Event(InputEvent::kMouseDrag));
    EXPECT_EQ(first, ids);
    skipFirst = true;
    Send(Event(InputEvent::kKeyUp));
    EXPECT_EQ((std::vector<int32_t>{first[1], first[2]}), ids);

    GUIState& state = GetGUIState();
    ObjectGUIState object;
    state.BeginOnGUI(&object);
    state.currentEvent->type = InputEvent::kUsed;
    EXPECT_EQ(-1, state.GetControlID(kButtonHint, 0, Rectf()));
    EXPECT_EQ(0u, object.idList.size());
    state.EndOnGUI();
    const int32_t next = state.GetControlID(kButtonHint, 0, Rectf());
    EXPECT_EQ(next + 1, state.GetControlID(kButtonHint, 0, Rectf())) << "the global counter";
}

// What a control sees of each event type: disabled, only Repaint, Layout
// and Used; with the mouse outside the clip no clicks unless it is hot.
TEST_F(GUIDispatch, TheEventAControlSeesFollowsEnabledClipAndHotControl)
{
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    struct Case
    {
        int32_t type;
        bool enabled;
        bool inside;
        int32_t hot;
        int32_t seen;
    };
    const int32_t kID = 40;
    const Case cases[] = {
        {InputEvent::kRepaint, false, true, 0, InputEvent::kRepaint},
        {InputEvent::kLayout, false, true, 0, InputEvent::kLayout},
        {InputEvent::kUsed, false, true, 0, InputEvent::kUsed},
        {InputEvent::kMouseDown, false, true, 0, InputEvent::kIgnore},
        {InputEvent::kKeyDown, false, true, 0, InputEvent::kIgnore},
        {InputEvent::kMouseDown, true, false, 0, InputEvent::kIgnore},
        {InputEvent::kContextClick, true, false, 0, InputEvent::kIgnore},
        {InputEvent::kMouseDrag, true, false, 0, InputEvent::kMouseDrag},
        {InputEvent::kMouseUp, true, false, kID, InputEvent::kMouseUp},
        {InputEvent::kMouseUp, true, false, kID + 1, InputEvent::kIgnore},
        {InputEvent::kMouseUp, false, false, kID, InputEvent::kIgnore},
        {InputEvent::kKeyDown, true, false, kID + 1, InputEvent::kIgnore},
        {InputEvent::kRepaint, true, false, kID + 1, InputEvent::kRepaint},
    };
    for (const Case& c : cases)
    {
        event.type = c.type;
        event.mousePosition = c.inside ? Vector2f(5, 5) : Vector2f(50000, 5);
        GUIClip::Begin(state.clip, event);
        state.enabled = c.enabled ? 1 : 0;
        state.SetHotControl(c.hot);
        EXPECT_EQ(c.seen, state.GetEventTypeForControl(kID))
            << "type " << c.type << " enabled " << c.enabled << " inside " << c.inside << " hot " << c.hot;
        GUIClip::End(state.clip, event);
    }
    state.enabled = 1;
    state.SetHotControl(0);
}

// A button pressed in a clip keeps the mouse: the release far outside every
// clip still reaches it, releases it and does not click.
TEST_F(GUIDispatch, AHotButtonGetsTheReleaseOutsideEveryClip)
{
    std::vector<bool> clicks;
    Callback clipped([&](GUIState& state) {
        GUIClip::Push(state.clip, *state.currentEvent, Rectf(100, 100, 50, 50), Vector2f(0, 0), Vector2f(0, 0),
                      false);
        clicks.push_back(GetGUIManagerPtr()->DoButton(Rectf(0, 0, 40, 40), GUIContent(), nullptr));
        GUIClip::Pop(state.clip, *state.currentEvent);
    });
    EXPECT_EQ(InputEvent::kUsed, Send(Event(InputEvent::kMouseDown, Vector2f(110, 110))));
    EXPECT_NE(0, GetGUIGlobalState().hotControl);
    EXPECT_EQ(InputEvent::kUsed, Send(Event(InputEvent::kMouseUp, Vector2f(3.4e38f, 3.4e38f))));
    EXPECT_EQ(0, GetGUIGlobalState().hotControl);
    EXPECT_EQ(InputEvent::kUsed, Send(Event(InputEvent::kMouseDown, Vector2f(110, 110))));
    EXPECT_EQ(InputEvent::kUsed, Send(Event(InputEvent::kMouseUp, Vector2f(139, 139))));
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false, false, false, true}), clicks)
        << "layout and event per send; the click on the release inside";
}

// A pending name goes to the next control that is not passive and moves
// when given to another ID; the map outlives the event. Tooltips: an empty
// one never touches the state's.
TEST_F(GUIDispatch, NamedControlsAndLabelTooltips)
{
    int32_t named = 0, passive = 0;
    std::vector<bool> tooltipSet;
    Callback names([&](GUIState& state) {
        state.SetNextControlName("ok");
        passive = state.GetControlID(kFieldHint, 2, Rectf());
        named = state.GetControlID(kFieldHint, 1, Rectf());
        state.SetNextControlName("again");
        state.GetControlID(1, 1, Rectf());
        state.SetNextControlName("ok");
        state.GetControlID(2, 1, Rectf());
        GUIContent content;
        GetGUIManagerPtr()->DoLabel(Rectf(0, 0, 20, 20), content, nullptr);
        tooltipSet.push_back(state.mouseTooltip != nullptr);
        // Lent, as the script's string is: the state keeps a copy of its own.
        static const uint16_t kTip[] = {'t', 'i', 'p'};
        content.tooltip = UTF16String::Borrow(kTip, 3);
        GetGUIManagerPtr()->DoLabel(Rectf(0, 0, 20, 20), content, nullptr);
        const UTF16String* kept = state.mouseTooltip;
        tooltipSet.push_back(kept != nullptr && kept->owns && kept->data != kTip && kept->ToUTF8() == "tip");
    });
    InputEvent repaint = Event(InputEvent::kRepaint, Vector2f(5, 5));
    GetGUIManagerPtr()->DoGUIEvent(repaint, false);
    const NamedControlMap* map = GetGUIManagerPtr()->GetKeyboardState().namedControls;
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(2u, map->size());
    EXPECT_EQ(-1, map->at("ok").windowID);
    EXPECT_NE(named, map->at("ok").controlID) << "the last control given the name";
    for (const auto& entry : *map)
        EXPECT_NE(passive, entry.second.controlID) << "a passive control takes no name";
    EXPECT_EQ((std::vector<bool>{false, false, false, true}), tooltipSet) << "layout pass, then repaint";
    EXPECT_EQ(nullptr, GetGUIState().mouseTooltip) << "freed at the end of the object's GUI";
}

// A callback that destroys a later one and registers another during the
// layout pass: the destroyed one is never called, the new one only from
// the next event on.
TEST_F(GUIDispatch, CallbacksGoneOrAddedDuringAWalkDoNotDisturbIt)
{
    std::vector<std::string> heard;
    Callback* later = nullptr;
    std::unique_ptr<Callback> added;
    Callback first([&](GUIState&) {
        heard.push_back("first");
        delete later;
        later = nullptr;
        if (!added)
            added = std::make_unique<Callback>([&](GUIState&) { heard.push_back("added"); });
    });
    later = new Callback([&](GUIState&) { heard.push_back("later"); });
    Send(Event(InputEvent::kKeyUp));
    EXPECT_EQ((std::vector<std::string>{"first", "first"}), heard);
    heard.clear();
    Send(Event(InputEvent::kKeyUp));
    EXPECT_EQ((std::vector<std::string>{"first", "added", "first", "added"}), heard);
}

// The player's cursor lock keeps the mouse away from the GUI; a repaint
// clears the input's one-frame GUI flag.
TEST_F(GUIDispatch, TheCursorLockHidesTheMouseAndARepaintClearsTheFrameFlag)
{
    g_CursorLockState = 1;
    g_FrameFlagClears = 0;
    SetGUIPlayerHooks(GUIPlayerHooks{[] { return g_CursorLockState; }, [] { ++g_FrameFlagClears; }});
    Vector2f seen(0, 0);
    Callback mouse([&](GUIState& state) { seen = state.currentEvent->mousePosition; });
    Send(Event(InputEvent::kMouseDown, Vector2f(30, 40)));
    EXPECT_EQ(Vector2f(-10000, -10000), seen);
    g_CursorLockState = 0;
    Send(Event(InputEvent::kMouseDown, Vector2f(30, 40)));
    EXPECT_EQ(Vector2f(30, 40), seen);
    GetGUIManagerPtr()->Repaint();
    EXPECT_EQ(1, g_FrameFlagClears);
}

// The managed master event's record is borrowed: the state frees only its
// own, and a borrowed record that goes hands the state an own copy.
TEST(GUIStateRecord, OnlyAnOwnEventIsFreedAndAGoneNativeOneIsReplaced)
{
    ASSERT_TRUE(g_BindingsRegistered);
    GUIState state;
    ASSERT_TRUE(state.ownsEvent);
    InputEvent* record = NewInputEventRecord();
    record->type = InputEvent::kKeyDown;
    InputEvent named = Event(InputEvent::kExecuteCommand);
    named.commandName = strdup("Copy");
    state.SetNativeEvent(record);
    EXPECT_FALSE(state.ownsEvent);
    state.SetEvent(named);
    EXPECT_STREQ("Copy", record->commandName) << "the borrowed record is filled";
    state.ForgetNativeEvent(record);
    DeleteInputEventRecord(record);
    EXPECT_TRUE(state.ownsEvent);
    EXPECT_STREQ("Copy", state.currentEvent->commandName) << "an own copy of the last event";
    named.Release();
}
}
