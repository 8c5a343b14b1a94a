#pragma once
#include <cstdint>

#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class MonoBehaviour;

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

    int32_t searchState = 0;
    int32_t firstKeyboardControl = -1;
    int32_t lastKeyboardControl = -1;
    int32_t previousKeyboardControl = -1;
    int32_t nextKeyboardControl = -1;
    bool hasKeyboardControl = false;
    dynamic_array<IDListEntry> idList;
    int32_t position = 0;
};

// The immediate-mode GUI's manager: the queued input events, the script
// behaviours with an OnGUI method, the event being processed with the GUI
// state of the behaviour whose GUI code runs, the current skin, and whether
// the GUI used the last mouse event (the scripts' mouse events are then not
// sent). Each event goes to the listed behaviours in list order through
// their DoGUI; depth ordering, layout passes and windows come with the rest
// of the user-interface subsystem. Main thread only.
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
    GUIEventQueue& GetEventQueue() { return m_EventQueue; }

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
    struct Window
    {
        int32_t id;
        Rectf rect;
        ScriptingGCHandle function;
        ScriptingGCHandle skin;
        ScriptingGCHandle style;
        bool forceRect;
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

private:
    // Runs one event through the behaviours; true when one used it. Repaints
    // reach every behaviour; another event stops at the first that uses it.
    bool DoGUIEvent(const InputEvent& event);
    InputEvent& CurrentRecord() const { return m_MasterEvent != nullptr ? *m_MasterEvent : const_cast<InputEvent&>(m_CurrentEvent); }

    GUIEventQueue m_EventQueue;
    List<BehaviourNode> m_GUIBehaviours;
    InputEvent m_CurrentEvent;
    InputEvent m_LastInputEvent;
    ObjectGUIState* m_CurrentObjectState = nullptr;
    int32_t m_OnGUIDepth = 0;
    bool m_MouseUsed = false;
    bool m_Changed = false;
    ScriptingGCHandle m_BuiltinSkin = 0;
    dynamic_array<Window> m_Windows;
    InputEvent* m_MasterEvent = nullptr;
    int32_t m_RepaintCount = 0;
};

// Made by the engine's start-up and destroyed by its clean-up; null outside.
void InitGUIManager();
void CleanupGUIManager();
GUIManager* GetGUIManagerPtr();
