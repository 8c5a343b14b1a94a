#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class MonoBehaviour;
typedef int32_t InstanceID;
struct GUIStyle;

// One script behaviour's immediate-mode GUI state: the IDs its controls asked
// for in this pass and its keyboard bookkeeping. Owned by the behaviour,
// made on its first GUI call.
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

    int32_t searchState = 0;
    int32_t firstKeyboardControl = -1;
    int32_t lastKeyboardControl = -1;
    int32_t previousKeyboardControl = -1;
    int32_t nextKeyboardControl = -1;
    bool hasKeyboardControl = false;
    dynamic_array<IDListEntry> idList;
    int32_t position = 0;
};

// A control's content in native form, as the control natives convert the
// managed GUIContent: text and tooltip as UTF-8, the image by instance ID
// (0 for none).
struct GUIContent
{
    std::string text;
    std::string tooltip;
    int32_t image = 0;
};

// The immediate-mode GUI's manager and the state of the event being
// processed: the queued input events, the script behaviours with an OnGUI
// method, the event with the GUI state of the code that runs (its object's
// control IDs, the hot and keyboard controls, the clip of a running window),
// the windows, the current skin, and whether the GUI used the last mouse
// event (the scripts' mouse events are then not sent). Each event is
// preceded by a layout pass over the behaviours that use automatic layout,
// which also lists them by GUI depth; the event then goes to them in depth
// order with the windows among them. Drawing is the repaint's draw list for
// now (what each control draws and in which state). Main thread only.
class GUIManager
{
public:
    typedef ListNode<MonoBehaviour> BehaviourNode;

    GUIManager();
    ~GUIManager();
    GUIManager(const GUIManager&) = delete;
    GUIManager& operator=(const GUIManager&) = delete;

    // Each queued input event (mouse moves aside) to the GUI behaviours,
    // until one of them uses it (once per frame).
    void DispatchQueuedEvents();
    // The repaint event, built from the frame's newest input event, to every
    // GUI behaviour (the GUI pass of the render step).
    void Repaint();
    // Drops the events queued for the next pass (end of frame).
    void ClearEventQueue();
    // Back to the default skin (graphics start-up).
    void ResetCurrentSkin();

    // The events for the next GUI pass: the touch input's emulated mouse
    // queues them.

    bool GetMouseUsed() const { return m_MouseUsed; }
    void SetMouseUsed(bool used) { m_MouseUsed = used; }
    int32_t GetRepaintCount() const { return m_RepaintCount; }

    // ---- the behaviours with OnGUI
    // Appended at the end; a node linked elsewhere moves. Unlinking the node
    // (the behaviour leaving its managers, or going) takes it off the list.
    void AddGUIBehaviour(BehaviourNode& node);
    size_t GetGUIBehaviourCount() const { return m_GUIBehaviours.size_slow(); }

    // ---- the event being processed
    // The event type (InputEvent::Type); InputEvent::kUsed once a control took it.
    // Once the managed master event exists, its record is the current one.
    int32_t GetCurrentEventType() const { return CurrentRecord().type; }
    void SetCurrentEventType(int32_t type) { CurrentRecord().type = type; }
    const InputEvent& GetCurrentEvent() const { return CurrentRecord(); }

    // What a behaviour's OnGUI changes of the manager, saved before it runs
    // and restored after, so that GUI code run from within GUI code (or a
    // failed one) leaves the caller's state as it was.
    struct SavedState
    {
        ObjectGUIState* objectState;
        int32_t onGUIDepth;
    };
    SavedState SaveState() const { return SavedState{m_CurrentObjectState, m_OnGUIDepth}; }
    // The behaviour's own state becomes current for its OnGUI, one level deeper.
    void InstallObjectState(ObjectGUIState& state);
    void RestoreState(const SavedState& saved);
    ObjectGUIState* GetCurrentObjectState() const { return m_CurrentObjectState; }
    // How many OnGUI calls are running, nested.
    int32_t GetOnGUIDepth() const { return m_OnGUIDepth; }

    // ---- what the managed GUI asks of the runtime
    // Whether a control changed its value in this pass.
    bool GetChanged() const { return m_Changed; }
    void SetChanged(bool changed) { m_Changed = changed; }
    // The built-in skin (a managed GUISkin), kept by a strong handle.
    ScriptingObjectPtr GetBuiltinSkin() const;
    void SetBuiltinSkin(ScriptingObjectPtr skin);
    // The windows of the running passes by ID: rectangle, function, skin and
    // style (managed objects kept by strong handles).
    // The handles are released after every event (a window call of the next
    // event's layout pass takes them again).
    struct Window
    {
        int32_t id;
        Rectf rect;
        ScriptingGCHandle function;
        ScriptingGCHandle skin;
        ScriptingGCHandle style;
        bool forceRect;
        // Position in the sorted list; -1 for a new or just-clicked window.
        int32_t depth;
        // Shown during the current layout pass.
        bool used;
        // The layout moved it: the next window call keeps the moved rectangle.
        bool moved;
        GUIContent title;
        // The control IDs of the window's own controls.
        ObjectGUIState* objectState;
        // The GUI enabled flag at the last window call.
        bool enabled;
    };
    // Registers the window (or updates the one of its ID) and answers it.
    Window& AddWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr skin,
                      ScriptingObjectPtr style, bool forceRect);
    const Window* FindWindow(int32_t id) const;
    void MoveWindow(int32_t id, const Rectf& rect);
    void ClearWindows();
    // Runs the window's GUI function through GUI.CallWindowDelegate; an
    // exception goes to GUIUtility.EndGUIFromException and is logged unless
    // that answers true.
    void CallWindowFunction(const Window& window);
    // Makes the managed master event current (Event.Internal_MakeMasterEventCurrent),
    // then copies the event into the record it named.
    void MakeGUIEventCurrent(const InputEvent& event);
    // The record Event.Internal_SetNativeEvent named; null before.
    void SetMasterEventRecord(InputEvent* record) { m_MasterEvent = record; }
    InputEvent* GetMasterEventRecord() const { return m_MasterEvent; }

    // ---- control IDs and the event a control sees
    // The ID of the next control of the running object (its list searched
    // from where the last request stopped, for an entry of this hint), or,
    // outside any object's GUI code, the next of the process-wide counter;
    // -1 while the event is used. Focus type 1 (or above 2) is keyboard
    // focus, 2 passive, 0 neither.
    int32_t GetControlID(int32_t hint, int32_t focusType, const Rectf& rect);
    // The current event's type as control sees it: a disabled GUI passes
    // only Repaint, Layout and Used; with the mouse outside the clip a
    // control gets no clicks; with a hot control the mouse belongs to it.
    int32_t GetEventTypeForControl(int32_t controlID) const;
    int32_t GetHotControl() const { return m_HotControl; }
    void SetHotControl(int32_t controlID) { m_HotControl = controlID; }
    int32_t GetKeyboardControl() const { return m_KeyboardControl; }
    void SetKeyboardControl(int32_t controlID) { m_KeyboardControl = controlID; }
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    // The GUI depth the running OnGUI asked for (1 unless it set one); it
    // orders the behaviours of the next event.
    int32_t GetDepth() const { return m_Depth; }
    void SetDepth(int32_t depth) { m_Depth = depth; }

    // ---- clip: a window's controls place themselves in its rectangle
    void PushClip(const Rectf& rect);
    void PopClip();
    // The event's mouse position in the innermost clip's coordinates, and
    // whether it lies inside that clip (always, outside every clip).
    Vector2f GetClipMousePosition() const;
    bool IsMouseInsideClip() const;

    // ---- the natively implemented controls
    // A push button: true on the event that clicked it (released inside after
    // a press inside, or the space key while it has the keyboard).
    bool DoButton(const Rectf& rect, const GUIContent& content, const GUIStyle* style);
    // Text and image, drawn on Repaint; its tooltip shows while hovered.
    void DoLabel(const Rectf& rect, const GUIContent& content, const GUIStyle* style);
    // What the repaint drew, in order: the style and rectangle (in the clip's
    // coordinates), the text, the state it was drawn in, and the window it
    // was drawn in (-1 for none). Cleared when a repaint starts.
    struct DrawCommand
    {
        Rectf rect;
        const GUIStyle* style;
        std::string text;
        bool hover;
        bool active;
        bool on;
        bool keyboardFocus;
        int32_t windowID;
    };
    const std::vector<DrawCommand>& GetDrawList() const { return m_DrawList; }
    // The tooltip of the hovered control of this event; empty for none.
    const std::string& GetMouseTooltip() const { return m_MouseTooltip; }
    // Whether the mouse was over a control or window in this event so far.
    bool GetMouseUsedInEvent() const { return m_MouseUsedInEvent; }

    // ---- windows
    // A window call of a script: registers the window (or refreshes the one
    // of its ID) for this pass and answers its rectangle, the one the layout
    // moved it to if it did. Refused with an error inside a window's function.
    Rectf DoWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function, const GUIContent& title,
                   ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect);
    // The window that has the keyboard and takes events (-1 for none); a
    // click on a window focuses it and brings it to the front.
    int32_t GetFocusedWindow() const { return m_FocusedWindow; }
    size_t GetWindowCount() const { return m_Windows.size(); }
    // The windows front-most first.
    const Window& GetWindow(size_t index) const { return *m_Windows[index]; }

private:
    // Runs one event: its layout pass, then the behaviours in depth order with
    // the windows among them. Repaints reach every behaviour; another event
    // stops at the first that uses it (queued says which kind). True when
    // the event ended used.
    bool DoGUIEvent(const InputEvent& event, bool queued);
    // One callback of the event: a behaviour (by instance ID) with the depth
    // its layout pass left.
    struct Callback
    {
        int32_t depth;
        InstanceID behaviour;
    };
    bool InvokeCallback(const Callback& callback);
    // The windows' part of an event before and after the behaviours' (the
    // event to the window it concerns, the layout and drawing of all).
    void BeginWindows();
    void EndWindows();
    void SortWindows();
    Window* FindWindowUnderMouse();
    Window* FindWindowByID(int32_t id) const;
    void CallWindow(Window& window);
    void DestroyWindow(Window* window);
    void ReleaseWindowHandles();
    // Draws a control with the style: hover, active and keyboard focus from
    // the hot and keyboard controls; the tooltip of a hovered control.
    void DrawControl(const GUIStyle* style, const Rectf& rect, const GUIContent& content, int32_t controlID, bool on);
    void Draw(const GUIStyle* style, const Rectf& rect, const GUIContent& content, bool hover, bool active, bool on,
              bool keyboardFocus);
    InputEvent& CurrentRecord() const { return m_MasterEvent != nullptr ? *m_MasterEvent : const_cast<InputEvent&>(m_CurrentEvent); }

    List<BehaviourNode> m_GUIBehaviours;
    InputEvent m_CurrentEvent;
    InputEvent m_LastInputEvent;
    ObjectGUIState* m_CurrentObjectState = nullptr;
    int32_t m_OnGUIDepth = 0;
    bool m_MouseUsed = false;
    bool m_Changed = false;
    ScriptingGCHandle m_BuiltinSkin = 0;
    InputEvent* m_MasterEvent = nullptr;
    int32_t m_RepaintCount = 0;
    // The behaviours of the current event by ascending depth.
    std::vector<Callback> m_Callbacks;
    // Controls.
    int32_t m_NextControlID = 1;
    int32_t m_HotControl = 0;
    int32_t m_KeyboardControl = 0;
    int32_t m_Depth = 0;
    bool m_Enabled = true;
    bool m_HoverEnabled = true;
    bool m_MouseUsedInEvent = false;
    std::string m_MouseTooltip;
    // Clip origins and rectangles in screen coordinates, innermost last.
    std::vector<Rectf> m_Clips;
    std::vector<DrawCommand> m_DrawList;
    // Windows, front-most first, owned.
    std::vector<Window*> m_Windows;
    int32_t m_FocusedWindow = -1;
    bool m_WindowsNeedSorting = false;
    Window* m_CurrentWindow = nullptr;
};

// Made by the engine's start-up and destroyed by its clean-up; null outside.
void InitGUIManager();
void CleanupGUIManager();
GUIManager* GetGUIManagerPtr();
