#include "Runtime/IMGUI/GUIManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"

namespace
{
GUIManager* g_GUIManager = nullptr;
}

ObjectGUIState::ObjectGUIState() : idList(kMemDynamicArray)
{
}

ObjectGUIState::~ObjectGUIState() = default;

void ObjectGUIState::BeginOnGUI()
{
    position = 0;
    firstKeyboardControl = -1;
    lastKeyboardControl = -1;
    previousKeyboardControl = -1;
    nextKeyboardControl = -1;
    hasKeyboardControl = false;
    searchState = 1;
}

GUIManager::GUIManager()
{
    m_CurrentEvent.Init();
    m_LastInputEvent.Init();
}

GUIManager::~GUIManager()
{
    ClearWindows();
    if (m_BuiltinSkin != 0)
        ScriptingGCHandleFree(m_BuiltinSkin);
    m_GUIBehaviours.clear();
    m_CurrentEvent.Release();
    m_LastInputEvent.Release();
}

void GUIManager::AddGUIBehaviour(BehaviourNode& node)
{
    m_GUIBehaviours.push_back(node);
}

void GUIManager::InstallObjectState(ObjectGUIState& state)
{
    m_CurrentObjectState = &state;
    state.BeginOnGUI();
    m_Enabled = true;
    m_Changed = false;
    m_Depth = 1;
    ++m_OnGUIDepth;
}

void GUIManager::RestoreState(const SavedState& saved)
{
    m_CurrentObjectState = saved.objectState;
    m_OnGUIDepth = saved.onGUIDepth;
}

ScriptingObjectPtr GUIManager::GetBuiltinSkin() const
{
    return m_BuiltinSkin != 0 ? ScriptingGCHandleGetTarget(m_BuiltinSkin) : nullptr;
}

void GUIManager::SetBuiltinSkin(ScriptingObjectPtr skin)
{
    if (m_BuiltinSkin != 0)
        ScriptingGCHandleFree(m_BuiltinSkin);
    m_BuiltinSkin = skin != nullptr ? ScriptingGCHandleNew(skin) : 0;
}

namespace
{
ScriptingObjectPtr TargetOf(ScriptingGCHandle handle)
{
    return handle != 0 ? ScriptingGCHandleGetTarget(handle) : nullptr;
}
}

void GUIManager::CallWindowFunction(const Window& window)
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

void GUIManager::MakeGUIEventCurrent(const InputEvent& event)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known != nullptr && known->event_Internal_MakeMasterEventCurrent != nullptr)
    {
        ScriptingInvocation make(known->event_Internal_MakeMasterEventCurrent);
        make.Invoke();
    }
    if (m_MasterEvent != nullptr && m_MasterEvent != &event)
        *m_MasterEvent = event;
}

bool GUIManager::InvokeCallback(const Callback& callback)
{
    // By instance ID: a behaviour that GUI code destroyed is gone.
    MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(FindLoadedObject(callback.behaviour));
    return behaviour != nullptr && behaviour->DoGUI(1, 0);
}

bool GUIManager::DoGUIEvent(const InputEvent& event, bool queued)
{
    m_CurrentEvent = event;
    MakeGUIEventCurrent(event);
    if (m_GUIBehaviours.empty())
    {
        ReleaseWindowHandles();
        m_MouseUsed = false;
        return false;
    }
    const int32_t type = event.type;
    if (type == InputEvent::kRepaint)
        m_DrawList.clear();
    m_MouseTooltip.clear();

    // The behaviours with automatic layout wait for the layout pass; the
    // others run now, until one uses the event. The list is walked from
    // aside: each behaviour goes back to the live list before it runs, so
    // that behaviours that join, leave or go during the walk neither break it
    // nor are visited twice.
    std::vector<InstanceID> layout;
    List<BehaviourNode> pending;
    pending.append(m_GUIBehaviours);
    bool used = false;
    while (!pending.empty())
    {
        BehaviourNode& node = pending.front();
        m_GUIBehaviours.push_back(node);
        MonoBehaviour* behaviour = node.GetData();
        if (behaviour->GetUseGUILayout())
            layout.push_back(behaviour->GetInstanceID());
        else if (!used && behaviour->DoGUI(0, 0))
            used = true;
    }

    // The layout pass, which also finds each behaviour's depth.
    m_Callbacks.clear();
    if (!layout.empty())
    {
        SetCurrentEventType(InputEvent::kLayout);
        BeginWindows();
        for (InstanceID id : layout)
        {
            Callback callback{0, id};
            if (FindLoadedObject(id) == nullptr)
                continue;
            InvokeCallback(callback);
            callback.depth = m_Depth;
            m_Callbacks.push_back(callback);
        }
        EndWindows();
        std::stable_sort(m_Callbacks.begin(), m_Callbacks.end(),
                         [](const Callback& a, const Callback& b) { return a.depth < b.depth; });
        SetCurrentEventType(type);
    }
    const size_t count = m_Callbacks.size();
    if (!queued)
    {
        // Drawn back to front: the highest depth first, the windows over the
        // behaviours of depth 1 and above.
        m_MouseUsedInEvent = false;
        m_MouseUsed = false;
        BeginWindows();
        bool windowsDrawn = false;
        for (size_t i = count; i-- > 0;)
        {
            InvokeCallback(m_Callbacks[i]);
            if (!windowsDrawn && (i == 0 || m_Callbacks[i - 1].depth < 1))
            {
                EndWindows();
                windowsDrawn = true;
            }
        }
    }
    else
    {
        // Front to back until one uses it; the windows get it before the
        // first behaviour of depth 1 or more (or the last behaviour).
        m_MouseUsedInEvent = m_MouseUsed;
        bool windowsDone = false;
        for (size_t i = 0; i < count && !used; ++i)
        {
            const bool windowsHere = !windowsDone && (m_Callbacks[i].depth >= 1 || i + 1 == count);
            if (windowsHere)
                BeginWindows();
            used = InvokeCallback(m_Callbacks[i]);
            if (windowsHere)
            {
                EndWindows();
                windowsDone = true;
            }
        }
        used = used || GetCurrentEventType() == InputEvent::kUsed;
        if (type == InputEvent::kMouseDown && !used)
            m_KeyboardControl = 0;
        if (type == InputEvent::kMouseDown || type == InputEvent::kMouseUp)
            m_MouseUsedInEvent = m_MouseUsedInEvent || used;
    }
    ReleaseWindowHandles();
    m_MouseUsed = m_MouseUsedInEvent;
    return used;
}

void GUIManager::DispatchQueuedEvents()
{
    GUIEventManager& queue = GetGUIEventManager();
    const size_t count = queue.GetCount();
    if (count == 0)
        return;
    m_LastInputEvent = queue.GetEvent(count - 1);
    std::vector<size_t> usedEvents;
    for (size_t i = 0; i < queue.GetCount(); ++i)
    {
        if (queue.GetEvent(i).type == InputEvent::kMouseMove)
            continue;
        InputEvent event(queue.GetEvent(i));
        if (DoGUIEvent(event, true))
            usedEvents.push_back(i);
        event.Release();
    }
    // A used event leaves the queue, so that what else reads the frame's
    // events does not see it again.
    for (size_t i = usedEvents.size(); i-- > 0;)
        queue.RemoveEvent(usedEvents[i]);
}

void GUIManager::Repaint()
{
    ++m_RepaintCount;
    InputEvent event(m_LastInputEvent);
    event.type = InputEvent::kRepaint;
    DoGUIEvent(event, false);
    event.Release();
}

void GUIManager::ClearEventQueue()
{
    GetGUIEventManager().ClearEvents();
}

void GUIManager::ResetCurrentSkin()
{
}

void InitGUIManager()
{
    if (g_GUIManager == nullptr)
        g_GUIManager = ORVEX_NEW(GUIManager, kMemManager)();
}

void CleanupGUIManager()
{
    GUIManager* manager = g_GUIManager;
    g_GUIManager = nullptr;
    ORVEX_DELETE(manager, kMemManager);
}

GUIManager* GetGUIManagerPtr()
{
    return g_GUIManager;
}
