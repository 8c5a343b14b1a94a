#pragma once
#include <cstdint>

#include "Runtime/IMGUI/GUIEventQueue.h"

// The immediate-mode GUI's per-process state: the queued input events, the
// current skin, and whether the GUI used the last mouse event (the scripts'
// mouse events are then not sent). The GUI behaviours come with the
// user-interface subsystem; until then dispatching and repainting reach no
// one, and the queued events wait for the end of the frame.
class ImmediateGUIState
{
public:
    // The queued input events to the GUI behaviours (once per frame).
    void DispatchQueuedEvents();
    // The repaint event to every GUI behaviour (the GUI pass of the render step).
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

private:
    GUIEventQueue m_EventQueue;
    bool m_MouseUsed = false;
    int32_t m_RepaintCount = 0;
};

// Made by the engine's start-up and destroyed by its clean-up; null outside.
void InitGUIState();
void CleanupGUIState();
ImmediateGUIState* GetGUIStatePtr();
