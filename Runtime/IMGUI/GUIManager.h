#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/TextRendering/UTF16String.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class MonoBehaviour;
typedef int32_t InstanceID;
struct GUIStyle;

// A control's content in native form: text and tooltip as UTF-16, borrowed
// from the script's strings for the length of one native call (the control
// natives' one reused record) or owned copies (a window's title, copied from
// it), the image by instance ID (0 for none).
struct GUIContent
{
    UTF16String text;
    UTF16String tooltip;
    int32_t image = 0;
};

// GUI code run natively (engine overlays, tools): ordered by the depth its
// pass leaves and given the events as a behaviour's OnGUI is. Registered
// with the manager; leaves it when destroyed (also during a walk).
class NativeGUICallback
{
public:
    NativeGUICallback();
    virtual ~NativeGUICallback();
    NativeGUICallback(const NativeGUICallback&) = delete;
    NativeGUICallback& operator=(const NativeGUICallback&) = delete;
    // One event, inside the clip pass and the object's GUI state.
    virtual void OnGUI() = 0;
    ObjectGUIState& GetObjectState() { return m_State; }

private:
    friend class GUIManager;
    ListNode<NativeGUICallback> m_Node;
    ObjectGUIState m_State;
};

// A window of the running passes, by ID: rectangle, function, skin and
// style (managed objects kept by strong handles). The handles are released
// after every event (a window call of the next event's layout pass takes
// them again).
struct GUIWindow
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
    // The GUI enabled flag, tints and matrix at the last window call.
    bool enabled;
    ColorRGBAf color;
    ColorRGBAf backgroundColor;
    ColorRGBAf contentColor;
    Matrix4x4f matrix;
};

// The window set: the windows front-most first (owned), the focused one, the
// window whose function runs and the modal window (owned, outside the list).
// Made on the first window call; it survives between events in the
// manager's keyboard state and is the GUI state's while an event runs.
struct GUIWindowState
{
    std::vector<GUIWindow*> windowList;
    int32_t focusedWindow = -1;
    bool needsSorting = false;
    GUIWindow* currentWindow = nullptr;
    GUIWindow* modalWindow = nullptr;
};

// The part of the GUI state kept between events: the GUI state holds it
// while an event runs.
struct GUIKeyboardState
{
    int32_t keyboardControl = 0;
    int32_t keyboardFocusAllowed = 1;
    GUIWindowState* windows = nullptr;
    NamedControlMap* namedControls = nullptr;
};

// The immediate-mode GUI's manager: the script behaviours with an OnGUI
// method (and native GUI callbacks), the frame's newest input event, the
// keyboard state between events, the windows, and
// whether the GUI used the last mouse event (the scripts' mouse events are
// then not sent). Each event is preceded by a layout pass over the
// behaviours that use automatic layout, which also orders them by GUI
// depth; the event then goes to them in depth order with the windows among
// them. The event's own state is the GUIState (GUIState.h). Controls draw
// with their styles (GUIStyle::Draw) at a repaint.
// Main thread only.
class GUIManager
{
public:
    typedef ListNode<MonoBehaviour> BehaviourNode;

    GUIManager();
    ~GUIManager();
    GUIManager(const GUIManager&) = delete;
    GUIManager& operator=(const GUIManager&) = delete;

    // Each queued input event (mouse moves aside) through DoGUIEvent; the
    // used ones leave the queue (once per frame).
    void ProcessQueuedEvents();
    // The repaint event, built from the frame's newest input event (the GUI
    // pass of the render step).
    void Repaint();
    // One GUI event: its layout pass, then the callbacks in depth order with
    // the windows among them. Repaints reach every callback; another event
    // (queued) stops at the first that uses it. The event's type is the one
    // it ended with.
    void DoGUIEvent(InputEvent& event, bool queuedEvent);

    bool GetMouseUsed() const { return m_MouseUsed; }
    void SetMouseUsed(bool used) { m_MouseUsed = used; }
    int32_t GetRepaintCount() const { return m_RepaintCount; }
    // Kept between events (the GUI state's while one runs).
    const GUIKeyboardState& GetKeyboardState() const { return m_KeyboardState; }

    // ---- the behaviours with OnGUI
    // Appended at the end; a node linked elsewhere moves. Unlinking the node
    // (the behaviour leaving its managers, or going) takes it off the list.
    void AddGUIBehaviour(BehaviourNode& node);
    size_t GetGUIBehaviourCount() const { return m_GUIBehaviours.size_slow(); }
    // After the behaviours in the layout pass's list.
    void AddNativeGUICallback(NativeGUICallback& callback);

    // ---- what the managed GUI asks of the runtime
    // Registers the window (or updates the one of its ID) and answers it.
    GUIWindow& AddWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr skin,
                      ScriptingObjectPtr style, bool forceRect);
    // In the list, then the modal window.
    const GUIWindow* FindWindow(int32_t id) const;
    void MoveWindow(int32_t id, const Rectf& rect);
    void ClearWindows();
    // Runs the window's GUI function through GUI.CallWindowDelegate; an
    // exception goes to GUIUtility.EndGUIFromException and is logged unless
    // that answers true.
    void CallWindowFunction(const GUIWindow& window);

    // ---- the natively implemented controls
    // A push button: true on the event that clicked it (released inside after
    // a press inside, or the space key while it has the keyboard).
    bool DoButton(const Rectf& rect, const GUIContent& content, const GUIStyle* style);
    // Text and image, drawn on Repaint; its tooltip shows while hovered.
    void DoLabel(const Rectf& rect, const GUIContent& content, const GUIStyle* style);

    // ---- windows
    // A window call of a script: registers the window (or refreshes the one
    // of its ID) for this pass and answers its rectangle, the one the layout
    // moved it to if it did. Refused with an error inside a window's function.
    // A modal window (asked for natively; scripts never do) is kept outside
    // the list and takes every event while it is shown; one at a time.
    Rectf DoWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function, const GUIContent& title,
                   ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect, bool modal = false);
    int32_t GetModalWindowID() const;
    // The window that has the keyboard and takes events (-1 for none); a
    // click on a window focuses it and brings it to the front.
    int32_t GetFocusedWindow() const;
    size_t GetWindowCount() const;
    // The windows front-most first.
    const GUIWindow& GetWindow(size_t index) const;

private:
    friend class NativeGUICallback;
    // One callback of the event, with the depth its layout pass left: a
    // behaviour (by instance ID: one that GUI code destroyed is gone) or a
    // native callback (cleared when it is destroyed).
    struct Callback
    {
        int32_t depth;
        InstanceID behaviour;
        NativeGUICallback* native;
    };
    bool InvokeCallback(const Callback& callback);
    ObjectGUIState* StateOf(const Callback& callback);
    void ForgetNativeCallback(NativeGUICallback& callback);
    // The event with the keyboard state moved into the GUI state and back.
    void MoveKeyboardStateIn(GUIState& state);
    void MoveKeyboardStateOut(GUIState& state);
    // The windows' part of an event before and after the behaviours' (the
    // event to the window it concerns, the layout and drawing of all), each
    // in a clip pass of its own.
    // noModal: no modal window exists (the dispatcher says so).
    void BeginWindows(bool noModal);
    void EndWindows(bool noModal);
    void DoModalWindow();
    GUIWindow* NewWindow(int32_t id, const Rectf& rect);
    void RefreshWindow(GUIWindow& window, const Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr skin,
                       ScriptingObjectPtr style, bool forceRect);
    void SortWindows();
    GUIWindow* FindWindowUnderMouse();
    GUIWindow* FindWindowByID(int32_t id) const;
    void CallWindow(GUIWindow& window);
    void DestroyWindow(GUIWindow* window);
    void ReleaseWindowHandles();
    // Draws a control with the style: hover, active and keyboard focus from
    // the hot and keyboard controls; the tooltip of a hovered control.
    void DrawControl(const GUIStyle* style, const Rectf& rect, const GUIContent& content, int32_t controlID, bool on);
    void Draw(const GUIStyle* style, const Rectf& rect, const GUIContent& content, bool hover, bool active, bool on,
              bool keyboardFocus);

    List<BehaviourNode> m_GUIBehaviours;
    List<ListNode<NativeGUICallback>> m_NativeCallbacks;
    InputEvent m_LastInputEvent;
    GUIKeyboardState m_KeyboardState;
    bool m_MouseUsed = false;
    int32_t m_RepaintCount = 0;
    // The behaviours of the current event by ascending depth; the layout
    // pass's list and Tab's object states, kept to reuse their storage.
    std::vector<Callback> m_Callbacks;
    std::vector<Callback> m_Layout;
    std::vector<ObjectGUIState*> m_TabStates;
    std::vector<size_t> m_UsedEvents;
    // The window set where it is now: the GUI state's while an event runs,
    // else the keyboard state's; made on first use.
    GUIWindowState& Windows();
    const GUIWindowState* FindWindowSet() const;
    void DestroyWindowSet(GUIWindowState*& windows);
    bool m_InEvent = false;
};

// The default skin: "GameSkin/GameSkin.guiskin" of the built-in resources (a
// scriptable object of the managed GUISkin), kept by its instance ID and
// loaded again whenever it has gone; null when the set has none.
MonoBehaviour* GetDefaultSkin();

// Made by the engine's start-up (with the GUI state) and destroyed by its
// clean-up; null outside.
void InitGUIManager();
void CleanupGUIManager();
GUIManager* GetGUIManagerPtr();

// What the GUI asks of the player, set by its start-up: the screen's
// cursor-lock state (1: locked, the mouse is kept away from the GUI) and
// the input manager's one-frame GUI flag, cleared by every repaint.
struct GUIPlayerHooks
{
    int (*cursorLockState)();
    void (*clearFrameGUIFlag)();
};
void SetGUIPlayerHooks(const GUIPlayerHooks& hooks);
