#include "Runtime/IMGUI/GUIManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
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
ScriptingGCHandle HandleOf(ScriptingObjectPtr object)
{
    return object != nullptr ? ScriptingGCHandleNew(object) : 0;
}
void FreeHandle(ScriptingGCHandle& handle)
{
    if (handle != 0)
        ScriptingGCHandleFree(handle);
    handle = 0;
}
ScriptingObjectPtr TargetOf(ScriptingGCHandle handle)
{
    return handle != 0 ? ScriptingGCHandleGetTarget(handle) : nullptr;
}
}

GUIManager::Window& GUIManager::AddWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function,
                                          ScriptingObjectPtr skin, ScriptingObjectPtr style, bool forceRect)
{
    Window* window = const_cast<Window*>(FindWindow(id));
    if (window == nullptr)
    {
        m_Windows.push_back(Window{id, rect, 0, 0, 0, forceRect});
        window = &m_Windows.back();
    }
    FreeHandle(window->function);
    FreeHandle(window->skin);
    FreeHandle(window->style);
    window->rect = rect;
    window->function = HandleOf(function);
    window->skin = HandleOf(skin);
    window->style = HandleOf(style);
    window->forceRect = forceRect;
    return *window;
}

const GUIManager::Window* GUIManager::FindWindow(int32_t id) const
{
    for (const Window& window : m_Windows)
        if (window.id == id)
            return &window;
    return nullptr;
}

void GUIManager::MoveWindow(int32_t id, const Rectf& rect)
{
    if (Window* window = const_cast<Window*>(FindWindow(id)))
        window->rect = rect;
}

void GUIManager::ClearWindows()
{
    for (Window& window : m_Windows)
    {
        FreeHandle(window.function);
        FreeHandle(window.skin);
        FreeHandle(window.style);
    }
    m_Windows.clear();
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
        m_MasterEvent->CopyFrom(event);
}

bool GUIManager::DoGUIEvent(const InputEvent& event)
{
    m_CurrentEvent.CopyFrom(event);
    MakeGUIEventCurrent(event);
    if (m_GUIBehaviours.empty())
        return false;
    const bool repaint = event.type == InputEvent::kRepaint;
    // The list is walked from aside: each behaviour goes back to the live
    // list before it runs, so that behaviours that join, leave or go during
    // the walk neither break it nor are visited twice.
    List<BehaviourNode> pending;
    pending.append(m_GUIBehaviours);
    bool used = false;
    while (!pending.empty())
    {
        BehaviourNode& node = pending.front();
        m_GUIBehaviours.push_back(node);
        if (used && !repaint)
            continue;
        MonoBehaviour* behaviour = node.GetData();
        if (behaviour->DoGUI(behaviour->GetUseGUILayout() ? 1 : 0, 0))
            used = true;
    }
    return used;
}

void GUIManager::DispatchQueuedEvents()
{
    const size_t count = m_EventQueue.GetCount();
    if (count == 0)
        return;
    m_LastInputEvent.CopyFrom(m_EventQueue.GetEvent(count - 1));
    for (size_t i = 0; i < m_EventQueue.GetCount(); ++i)
    {
        if (m_EventQueue.GetEvent(i).type == InputEvent::kMouseMove)
            continue;
        InputEvent event;
        event.Init();
        event.CopyFrom(m_EventQueue.GetEvent(i));
        DoGUIEvent(event);
        event.Release();
    }
}

void GUIManager::Repaint()
{
    ++m_RepaintCount;
    InputEvent event;
    event.Init();
    event.CopyFrom(m_LastInputEvent);
    event.type = InputEvent::kRepaint;
    DoGUIEvent(event);
    event.Release();
}

void GUIManager::ClearEventQueue()
{
    m_EventQueue.Clear();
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
