#include "Runtime/IMGUI/GUIManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Misc/UserAuthorizationDialog.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Resources/BuiltinResourceManager.h"

namespace
{
GUIManager* g_GUIManager = nullptr;
GUIPlayerHooks g_PlayerHooks = {};

// A native callback's GUI code between its clip pass and object state, as a
// behaviour's DoGUI runs OnGUI.
bool RunNativeCallback(NativeGUICallback& callback)
{
    GUIState& state = GetGUIState();
    GUIClip::Begin(state.clip, *state.currentEvent);
    state.BeginOnGUI(&callback.GetObjectState());
    callback.OnGUI();
    state.EndOnGUI();
    GUIClip::End(state.clip, *state.currentEvent);
    return state.currentEvent->type == InputEvent::kUsed;
}
}

void SetGUIPlayerHooks(const GUIPlayerHooks& hooks)
{
    g_PlayerHooks = hooks;
}

NativeGUICallback::NativeGUICallback() : m_Node(this)
{
}

NativeGUICallback::~NativeGUICallback()
{
    m_Node.RemoveFromList();
    if (GUIManager* gui = GetGUIManagerPtr())
        gui->ForgetNativeCallback(*this);
}

GUIManager::GUIManager()
{
    m_LastInputEvent.Init();
}

GUIManager::~GUIManager()
{
    DestroyWindowSet(m_KeyboardState.windows);
    m_GUIBehaviours.clear();
    m_NativeCallbacks.clear();
    m_LastInputEvent.Release();
    ORVEX_DELETE(m_KeyboardState.namedControls, kMemManager);
}

void GUIManager::AddGUIBehaviour(BehaviourNode& node)
{
    m_GUIBehaviours.push_back(node);
}

void GUIManager::AddNativeGUICallback(NativeGUICallback& callback)
{
    m_NativeCallbacks.push_back(callback.m_Node);
}

void GUIManager::ForgetNativeCallback(NativeGUICallback& callback)
{
    for (std::vector<Callback>* list : {&m_Callbacks, &m_Layout})
        for (Callback& entry : *list)
            if (entry.native == &callback)
                entry.native = nullptr;
}

MonoBehaviour* GetDefaultSkin()
{
    // Looked up again whenever the remembered skin has gone.
    static InstanceID remembered = 0;
    if (remembered != 0)
        if (MonoBehaviour* skin = PPtr<MonoBehaviour>(remembered).Dereference())
            return skin;
    Object* loaded = GetBuiltinResourceManager().GetResource(kMonoBehaviourClassID, "GameSkin/GameSkin.guiskin");
    remembered = loaded != nullptr ? loaded->GetInstanceID() : 0;
    return dynamic_cast<MonoBehaviour*>(loaded);
}

namespace
{
ScriptingObjectPtr TargetOf(ScriptingGCHandle handle)
{
    return handle != 0 ? ScriptingGCHandleGetTarget(handle) : nullptr;
}
}

void GUIManager::CallWindowFunction(const GUIWindow& window)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known == nullptr || known->gui_CallWindowDelegate == nullptr)
        return;
    ScriptingInvocation call(known->gui_CallWindowDelegate);
    call.AddObject(TargetOf(window.function));
    call.AddInt(window.id);
    call.AddObject(TargetOf(window.skin));
    call.AddInt(window.forceRect ? 1 : 0);
    call.AddFloat(window.rect.width);
    call.AddFloat(window.rect.height);
    call.AddObject(TargetOf(window.style));
    call.SetLogException(false);
    call.Invoke();
    if (ScriptingObjectPtr exception = call.GetException())
    {
        ScriptingInvocation end("OrvexEngine.dll", "OrvexEngine", "GUIUtility", "EndGUIFromException");
        end.AddObject(exception);
        if (!end.InvokeBool())
            LogScriptingException(exception, 0);
    }
}


bool GUIManager::InvokeCallback(const Callback& callback)
{
    if (callback.native != nullptr)
        return RunNativeCallback(*callback.native);
    // By instance ID: a behaviour that GUI code destroyed is gone (and a
    // native callback destroyed meanwhile was cleared to 0).
    MonoBehaviour* behaviour =
        callback.behaviour != 0 ? dynamic_cast<MonoBehaviour*>(FindLoadedObject(callback.behaviour)) : nullptr;
    return behaviour != nullptr && behaviour->DoGUI(1, 0);
}

ObjectGUIState* GUIManager::StateOf(const Callback& callback)
{
    if (callback.native != nullptr)
        return &callback.native->GetObjectState();
    MonoBehaviour* behaviour =
        callback.behaviour != 0 ? dynamic_cast<MonoBehaviour*>(FindLoadedObject(callback.behaviour)) : nullptr;
    return behaviour != nullptr ? &behaviour->GetGUIState() : nullptr;
}

void GUIManager::MoveKeyboardStateIn(GUIState& state)
{
    state.keyboardControl = m_KeyboardState.keyboardControl;
    state.keyboardFocusAllowed = m_KeyboardState.keyboardFocusAllowed;
    state.windows = m_KeyboardState.windows;
    state.namedControls = m_KeyboardState.namedControls;
    m_KeyboardState.windows = nullptr;
    m_KeyboardState.namedControls = nullptr;
    m_InEvent = true;
}

void GUIManager::MoveKeyboardStateOut(GUIState& state)
{
    m_KeyboardState.keyboardControl = state.keyboardControl;
    m_KeyboardState.keyboardFocusAllowed = state.keyboardFocusAllowed;
    m_KeyboardState.windows = state.windows;
    m_KeyboardState.namedControls = state.namedControls;
    state.windows = nullptr;
    state.namedControls = nullptr;
    m_InEvent = false;
}

void GUIManager::DoGUIEvent(InputEvent& event, bool queuedEvent)
{
    GUIState& state = GetGUIState();
    state.SetEvent(event);
    InputEvent& current = *state.currentEvent;
    MoveKeyboardStateIn(state);

    // While the authorization dialog is up it alone gets the GUI's events.
    MonoBehaviour* dialog = nullptr;
    if (UserAuthorizationDialogState* authorization = GetUserAuthorizationDialogState())
        dialog = dynamic_cast<MonoBehaviour*>(GetUserAuthorizationDialog(*authorization));
    if (m_GUIBehaviours.empty() && m_NativeCallbacks.empty() && dialog == nullptr)
    {
        MoveKeyboardStateOut(state);
        ReleaseWindowHandles();
        m_MouseUsed = false;
        event.type = current.type;
        return;
    }
    if (g_PlayerHooks.cursorLockState != nullptr && g_PlayerHooks.cursorLockState() == 1)
        current.mousePosition = Vector2f(-10000.0f, -10000.0f);
    const int64_t type = current.type;
    int tabDirection = 0;
    if (type == InputEvent::kKeyDown && (current.character == 9 || current.character == 25))
        tabDirection = (current.modifiers & 1) != 0 ? -1 : 1;

    // The behaviours with automatic layout wait for the layout pass; the
    // others run now, until one uses the event. The list is walked from
    // aside: each behaviour goes back to the live list before it runs, so
    // that behaviours that join, leave or go during the walk neither break it
    // nor are visited twice.
    m_Layout.clear();
    bool used = false;
    if (dialog != nullptr)
        m_Layout.push_back(Callback{0, dialog->GetInstanceID(), nullptr});
    else
    {
        List<BehaviourNode> pending;
        pending.append(m_GUIBehaviours);
        while (!pending.empty())
        {
            BehaviourNode& node = pending.front();
            m_GUIBehaviours.push_back(node);
            MonoBehaviour* behaviour = node.GetData();
            if (behaviour->GetUseGUILayout())
                m_Layout.push_back(Callback{0, behaviour->GetInstanceID(), nullptr});
            else if (!used && behaviour->DoGUI(0, 0))
                used = true;
        }
        for (ListNode<NativeGUICallback>& node : m_NativeCallbacks)
            m_Layout.push_back(Callback{0, 0, node.GetData()});
    }

    // The layout pass, which also finds each callback's depth. By index: a
    // native callback destroyed meanwhile is cleared in place.
    const GUIWindowState* windowSet = FindWindowSet();
    const bool modal = windowSet != nullptr && windowSet->modalWindow != nullptr;
    m_Callbacks.clear();
    if (!m_Layout.empty())
    {
        current.type = InputEvent::kLayout;
        BeginWindows(!modal);
        for (size_t i = 0; i < m_Layout.size(); ++i)
        {
            if (m_Layout[i].native == nullptr &&
                (m_Layout[i].behaviour == 0 || FindLoadedObject(m_Layout[i].behaviour) == nullptr))
                continue;
            InvokeCallback(m_Layout[i]);
            Callback entry = m_Layout[i];
            entry.depth = state.depth;
            m_Callbacks.push_back(entry);
        }
        EndWindows(!modal);
        std::stable_sort(m_Callbacks.begin(), m_Callbacks.end(),
                         [](const Callback& a, const Callback& b) { return a.depth < b.depth; });
        current.type = type;
    }
    const size_t count = m_Callbacks.size();
    if (!queuedEvent)
    {
        // Drawn back to front: the highest depth first, the windows over the
        // callbacks of depth 1 and above.
        state.mouseUsed = 0;
        m_MouseUsed = false;
        BeginWindows(!modal);
        bool windowsDrawn = false;
        for (size_t i = count; i-- > 0;)
        {
            InvokeCallback(m_Callbacks[i]);
            if (!windowsDrawn && (i == 0 || m_Callbacks[i - 1].depth < 1))
            {
                EndWindows(!modal);
                windowsDrawn = true;
            }
        }
        // A modal window over everything.
        if (modal)
        {
            GUIClip::Begin(state.clip, current);
            DoModalWindow();
            GUIClip::End(state.clip, current);
        }
    }
    else
    {
        // Front to back until one uses it; the windows get it before the
        // first callback of depth 1 or more (or the last one; the first
        // while a modal window is shown).
        state.mouseUsed = m_MouseUsed ? 1 : 0;
        bool windowsDone = false;
        for (size_t i = 0; i < count && !used; ++i)
        {
            const bool windowsHere =
                !windowsDone && (modal || m_Callbacks[i].depth >= 1 || i + 1 == count);
            if (windowsHere)
                BeginWindows(!modal);
            used = InvokeCallback(m_Callbacks[i]);
            if (windowsHere)
            {
                EndWindows(!modal);
                windowsDone = true;
            }
        }
        used = used || current.type == InputEvent::kUsed;
        if (type == InputEvent::kMouseDown && !used)
            state.keyboardControl = 0;
        if ((type == InputEvent::kMouseDown || type == InputEvent::kMouseUp) && used)
            state.mouseUsed = 1;
    }

    // Tab and Shift+Tab over the focused window's controls, else over every
    // callback's, in depth order.
    if (tabDirection != 0 && !used && count != 0)
    {
        m_TabStates.clear();
        if (GUIWindow* window = FindWindowByID(GetFocusedWindow()))
            m_TabStates.push_back(window->objectState);
        else
            for (const Callback& callback : m_Callbacks)
                if (ObjectGUIState* objectState = StateOf(callback))
                    m_TabStates.push_back(objectState);
        state.keyboardControl = SelectKeyboardControl(m_TabStates.data(), m_TabStates.size(), tabDirection > 0);
    }
    MoveKeyboardStateOut(state);
    ReleaseWindowHandles();
    m_MouseUsed = state.mouseUsed != 0;
    event.type = current.type;
}

void GUIManager::ProcessQueuedEvents()
{
    GUIEventManager& queue = GetGUIEventManager();
    const size_t count = queue.GetCount();
    if (count == 0)
        return;
    m_LastInputEvent = queue.GetEvent(count - 1);
    m_UsedEvents.clear();
    for (size_t i = 0; i < queue.GetCount(); ++i)
    {
        if (queue.GetEvent(i).type == InputEvent::kMouseMove)
            continue;
        InputEvent event(queue.GetEvent(i));
        DoGUIEvent(event, true);
        if (event.type == InputEvent::kUsed)
            m_UsedEvents.push_back(i);
        event.Release();
    }
    // A used event leaves the queue, so that what else reads the frame's
    // events does not see it again.
    for (size_t i = m_UsedEvents.size(); i-- > 0;)
        queue.RemoveEvent(m_UsedEvents[i]);
}

void GUIManager::Repaint()
{
    ++m_RepaintCount;
    if (g_PlayerHooks.clearFrameGUIFlag != nullptr)
        g_PlayerHooks.clearFrameGUIFlag();
    InputEvent event(m_LastInputEvent);
    event.type = InputEvent::kRepaint;
    DoGUIEvent(event, false);
    event.Release();
}

void InitGUIManager()
{
    InitGUIState();
    if (g_GUIManager == nullptr)
        g_GUIManager = ORVEX_NEW(GUIManager, kMemManager)();
}

void CleanupGUIManager()
{
    GUIManager* manager = g_GUIManager;
    g_GUIManager = nullptr;
    ORVEX_DELETE(manager, kMemManager);
    CleanupGUIState();
}

GUIManager* GetGUIManagerPtr()
{
    return g_GUIManager;
}
