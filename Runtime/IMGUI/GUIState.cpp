#include "Runtime/IMGUI/GUIState.h"

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
ImmediateGUIState* g_GUIState = nullptr;
}

void ImmediateGUIState::DispatchQueuedEvents()
{
}

void ImmediateGUIState::Repaint()
{
    ++m_RepaintCount;
}

void ImmediateGUIState::ClearEventQueue()
{
    m_EventQueue.Clear();
}

void ImmediateGUIState::ResetCurrentSkin()
{
}

void InitGUIState()
{
    if (g_GUIState == nullptr)
        g_GUIState = ORVEX_NEW(ImmediateGUIState, kMemManager)();
}

void CleanupGUIState()
{
    ImmediateGUIState* state = g_GUIState;
    g_GUIState = nullptr;
    ORVEX_DELETE(state, kMemManager);
}

ImmediateGUIState* GetGUIStatePtr()
{
    return g_GUIState;
}
