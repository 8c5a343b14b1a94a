#include "Runtime/IMGUI/GUIManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Mono/MonoBehaviour.h"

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

bool GUIManager::DoGUIEvent(const InputEvent& event)
{
    m_CurrentEvent.CopyFrom(event);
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
