#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/TextRendering/UTF16String.h"
#include "Runtime/Utilities/dynamic_array.h"

// One GUI object's control IDs (a script behaviour's, a window's, a native
// GUI callback's): the IDs its controls asked for in request order and the
// keyboard bookkeeping of the current pass. Made on the object's first GUI
// call and owned by it.
struct GUIWindowState;

class ObjectGUIState
{
public:
    struct IDListEntry
    {
        int32_t hint = 0;
        int32_t id = 0;
        bool isKeyboardControl = false;
        Rectf rect = Rectf(-1.0f, -1.0f, -1.0f, -1.0f);
    };

    ObjectGUIState();
    ~ObjectGUIState();
    ObjectGUIState(const ObjectGUIState&) = delete;
    ObjectGUIState& operator=(const ObjectGUIState&) = delete;

    // The start of a pass of the object's GUI code: IDs are searched from the
    // list's start again and the keyboard bookkeeping starts over (the list
    // stays).
    void BeginOnGUI();

    // 1 before the focused control, 2 just after it, 3 once the next is known.
    int32_t searchState = 0;
    int32_t firstKeyboardControl = -1;
    int32_t lastKeyboardControl = -1;
    int32_t previousKeyboardControl = -1;
    int32_t nextKeyboardControl = -1;
    bool hasKeyboardControl = false;
    dynamic_array<IDListEntry> idList;
    int32_t position = 0;
};

// The next or previous keyboard control over the objects' last pass (Tab and
// Shift+Tab); 0 when none has one.
int32_t SelectKeyboardControl(ObjectGUIState* const* states, size_t count, bool forward);

// A control's name and the window that was running when it got it (-1 none).
struct NamedControl
{
    int32_t controlID;
    int32_t windowID;
};
typedef std::map<std::string, NamedControl> NamedControlMap;

// What every GUI pass shares: the control-ID counter, the control that owns
// the mouse, and whether hover looks are drawn (not beneath windows).
struct GUIGlobalState
{
    int32_t nextControlID = 1;
    int32_t hotControl = 0;
    bool hoverEnabled = true;
};

// The state of the GUI event being processed: the keyboard fields the
// manager moves in for the event, the tints, the enabled and changed flags,
// the depth the running OnGUI asks for, the pending control name, the
// tooltips, the object whose GUI code runs, the clip stack, the event itself
// (the managed master event's record once that exists). Made with the GUI
// manager, destroyed with it. Main thread only.
class GUIState
{
public:
    GUIState();
    ~GUIState();
    GUIState(const GUIState&) = delete;
    GUIState& operator=(const GUIState&) = delete;

    // Makes the managed master event current, then copies the event into
    // the current record.
    void SetEvent(const InputEvent& event);
    // The managed master event's record becomes the current one; an own
    // record is freed first.
    void SetNativeEvent(InputEvent* record);
    // A record being freed stops being current (the state takes an own one
    // again), so that the current event is always valid.
    void ForgetNativeEvent(const InputEvent* record);
    InputEvent& GetCurrentEvent() const { return *currentEvent; }

    // Around one object's GUI code.
    void BeginOnGUI(ObjectGUIState* objectState);
    void EndOnGUI();

    // The ID of the running object's next control (searched from where its
    // last request stopped, for an entry of this hint), or, outside any
    // object's GUI code, the next of the global counter; -1 while the event
    // is used. A pending control name goes to it (unless passive).
    int32_t GetControlID(int32_t hint, int32_t focusType, const Rectf& rect);
    // The current event's type as a control sees it.
    int32_t GetEventTypeForControl(int32_t controlID) const;
    // The type of the event as GUI code without a control sees it: a
    // disabled GUI passes only Repaint, Layout and Used; with the mouse
    // outside the clip clicks and drops are ignored.
    int32_t FilterEventType(int64_t type) const;
    // The name the next control ID gets (empty: none).
    void SetNextControlName(const std::string& name);
    // The control of that name; 0 for none.
    int32_t GetNamedControl(const std::string& name) const;

    int32_t GetHotControl() const { return global->hotControl; }
    void SetHotControl(int32_t id) { global->hotControl = id; }

    int32_t keyboardControl = 0;
    NamedControlMap* namedControls = nullptr;
    // The manager's window set while the event runs (GUIManager.h).
    GUIWindowState* windows = nullptr;
    ColorRGBAf color{1, 1, 1, 1};
    ColorRGBAf backgroundColor{1, 1, 1, 1};
    ColorRGBAf contentColor{1, 1, 1, 1};
    int32_t enabled = 1;
    int32_t changed = 0;
    int32_t depth = 0;
    int32_t keyboardFocusAllowed = 1;
    // Owned; null for none.
    std::string* nextControlName = nullptr;
    // Owned copies; null for none.
    UTF16String* mouseTooltip = nullptr;
    UTF16String* keyboardTooltip = nullptr;
    ObjectGUIState* currentObjectState = nullptr;
    GUIClipState clip;
    int32_t mouseUsed = 0;
    GUIGlobalState* global = nullptr;
    InputEvent* currentEvent = nullptr;
    bool ownsEvent = true;
    int32_t onGUIDepth = 0;

    // The window running its function (-1 none); its ID goes with names.
    int32_t runningWindowID = -1;
};

// Made and destroyed with the GUI manager (InitGUIManager); null outside.
GUIState& GetGUIState();
GUIState* GetGUIStatePtr();
// Made on first request, freed at the GUI manager's clean-up.
GUIGlobalState& GetGUIGlobalState();
void InitGUIState();
void CleanupGUIState();
