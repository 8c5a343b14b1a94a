// The GUI windows: registered by the scripts' window calls during a pass,
// laid out and drawn with the behaviours, given the events that concern them,
// and destroyed after a layout pass that did not show them. The list is kept
// front-most first; a click focuses a window and brings it to the front.
#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/InternalCallConventions.h"
#include "Runtime/Mono/ScriptingAPI.h"

namespace
{
ScriptingGCHandle WindowHandleOf(ScriptingObjectPtr object)
{
    return object != nullptr ? ScriptingGCHandleNew(object) : 0;
}
void FreeWindowHandle(ScriptingGCHandle& handle)
{
    if (handle != 0)
        ScriptingGCHandleFree(handle);
    handle = 0;
}
}

GUIManager::Window& GUIManager::AddWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function,
                                          ScriptingObjectPtr skin, ScriptingObjectPtr style, bool forceRect)
{
    Window* window = FindWindowByID(id);
    if (window == nullptr)
    {
        window = ORVEX_NEW(Window, kMemManager)();
        window->id = id;
        window->rect = rect;
        window->function = window->skin = window->style = 0;
        window->depth = -1;
        window->used = window->moved = false;
        window->objectState = ORVEX_NEW(ObjectGUIState, kMemManager)();
        m_Windows.push_back(window);
        m_WindowsNeedSorting = true;
    }
    if (window->moved)
        window->moved = false;
    else
        window->rect = rect;
    FreeWindowHandle(window->function);
    FreeWindowHandle(window->skin);
    FreeWindowHandle(window->style);
    window->function = WindowHandleOf(function);
    window->skin = WindowHandleOf(skin);
    window->style = WindowHandleOf(style);
    window->used = true;
    window->enabled = GetGUIState().enabled != 0;
    window->forceRect = forceRect;
    return *window;
}

Rectf GUIManager::DoWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function, const GUIContent& title,
                           ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect)
{
    if (m_CurrentWindow != nullptr)
    {
        ORVEX_LOG_ERROR("GUI Error: You called GUI.Window inside a another window's function. Ensure to call it in a "
                        "OnGUI code path.");
        return Rectf(0, 0, 0, 0);
    }
    Window& window = AddWindow(id, rect, function, skin, style, forceRect);
    window.title = title;
    return window.rect;
}

GUIManager::Window* GUIManager::FindWindowByID(int32_t id) const
{
    for (Window* window : m_Windows)
        if (window->id == id)
            return window;
    return nullptr;
}

const GUIManager::Window* GUIManager::FindWindow(int32_t id) const
{
    return FindWindowByID(id);
}

void GUIManager::MoveWindow(int32_t id, const Rectf& rect)
{
    Window* window = FindWindowByID(id);
    if (window == nullptr || window->rect == rect)
        return;
    window->rect = rect;
    window->moved = true;
}

void GUIManager::DestroyWindow(Window* window)
{
    FreeWindowHandle(window->function);
    FreeWindowHandle(window->skin);
    FreeWindowHandle(window->style);
    ORVEX_DELETE(window->objectState, kMemManager);
    if (m_CurrentWindow == window)
        m_CurrentWindow = nullptr;
    ORVEX_DELETE(window, kMemManager);
}

void GUIManager::ClearWindows()
{
    for (Window* window : m_Windows)
        DestroyWindow(window);
    m_Windows.clear();
    m_FocusedWindow = -1;
    m_WindowsNeedSorting = false;
}

void GUIManager::ReleaseWindowHandles()
{
    for (Window* window : m_Windows)
    {
        FreeWindowHandle(window->function);
        FreeWindowHandle(window->skin);
        FreeWindowHandle(window->style);
    }
}

void GUIManager::SortWindows()
{
    // Ties in any order: a clicked window (-1) goes before the one it covered.
    std::stable_sort(m_Windows.begin(), m_Windows.end(),
                     [](const Window* a, const Window* b) { return a->depth < b->depth; });
    for (size_t i = 0; i < m_Windows.size(); ++i)
        m_Windows[i]->depth = static_cast<int32_t>(i);
    m_WindowsNeedSorting = false;
}

GUIManager::Window* GUIManager::FindWindowUnderMouse()
{
    const Vector2f mouse = GetGUIState().currentEvent->mousePosition;
    for (Window* window : m_Windows)
        if (window->rect.Contains(mouse.x, mouse.y))
            return window;
    return nullptr;
}

void GUIManager::CallWindow(Window& window)
{
    GUIState& state = GetGUIState();
    const int32_t enabled = state.enabled;
    state.enabled = window.enabled ? 1 : 0;
    m_CurrentWindow = &window;
    state.runningWindowID = window.id;
    const Vector2f mouse = state.currentEvent->mousePosition;
    const bool inside = window.rect.Contains(mouse.x, mouse.y);
    const bool repaint = state.currentEvent->type == InputEvent::kRepaint;
    if (repaint && inside)
        state.mouseUsed = 1;
    if (repaint)
        if (ScriptingObjectPtr style = window.style != 0 ? ScriptingGCHandleGetTarget(window.style) : nullptr)
        {
            GUIStyle** record = ScriptingRecordField<GUIStyle>(style);
            Draw(record != nullptr ? *record : nullptr, window.rect, window.title, inside, false,
                 m_FocusedWindow == window.id, false);
        }
    GUIClip::Push(state.clip, *state.currentEvent, window.rect, Vector2f(0, 0), Vector2f(0, 0), false);
    ObjectGUIState* const objectState = state.currentObjectState;
    const int32_t depth = state.depth;
    const int32_t focusAllowed = state.keyboardFocusAllowed;
    state.BeginOnGUI(window.objectState);
    state.keyboardFocusAllowed = m_FocusedWindow == window.id ? 1 : 0;
    CallWindowFunction(window);
    state.EndOnGUI();
    state.currentObjectState = objectState;
    state.depth = depth;
    GUIClip::Pop(state.clip, *state.currentEvent);
    m_CurrentWindow = nullptr;
    state.runningWindowID = -1;
    state.keyboardFocusAllowed = focusAllowed;
    state.enabled = enabled;
}

void GUIManager::BeginWindows()
{
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    if (m_Windows.empty())
    {
        if (event.type == InputEvent::kMouseDown)
            m_FocusedWindow = -1;
        return;
    }
    const int32_t enabled = state.enabled;
    GUIClip::Begin(state.clip, event);
    if (m_WindowsNeedSorting)
        SortWindows();
    Window* target = nullptr;
    switch (event.type)
    {
    case InputEvent::kMouseDown:
        m_FocusedWindow = -1;
        target = FindWindowUnderMouse();
        if (target != nullptr)
        {
            target->depth = -1;
            m_FocusedWindow = target->id;
            SortWindows();
        }
        break;
    case InputEvent::kMouseUp:
    case InputEvent::kMouseMove:
    case InputEvent::kMouseDrag:
        // While a control holds the mouse, the events go to its window.
        target = state.GetHotControl() != 0 ? FindWindowByID(m_FocusedWindow) : FindWindowUnderMouse();
        break;
    case InputEvent::kScrollWheel:
    case 9:   // DragUpdated
    case 10:  // DragPerform
    case 15:  // DragExited
        target = FindWindowUnderMouse();
        break;
    case InputEvent::kRepaint:
        // Controls beneath a window show no hover look. The clip pass stays
        // (the next GUI pass begins its own).
        GetGUIGlobalState().hoverEnabled = FindWindowUnderMouse() == nullptr;
        return;
    case InputEvent::kLayout:
        for (Window* window : m_Windows)
            window->used = false;
        break;
    default: target = FindWindowByID(m_FocusedWindow); break;
    }
    if (target != nullptr && target->function != 0)
        CallWindow(*target);
    state.enabled = enabled;
    GUIClip::End(state.clip, event);
}

void GUIManager::EndWindows()
{
    if (m_Windows.empty())
        return;
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    const int32_t enabled = state.enabled;
    GUIClip::Begin(state.clip, event);
    switch (event.type)
    {
    case InputEvent::kRepaint:
    {
        Window* hovered = FindWindowUnderMouse();
        // Back to front, so the front-most is drawn last. A window function
        // cannot change the list: window calls inside one are refused.
        for (size_t i = m_Windows.size(); i-- > 0;)
        {
            GetGUIGlobalState().hoverEnabled = m_Windows[i] == hovered;
            CallWindow(*m_Windows[i]);
        }
        GetGUIGlobalState().hoverEnabled = true;
        break;
    }
    case InputEvent::kLayout:
    {
        bool focusedKept = false;
        for (size_t i = m_Windows.size(); i-- > 0;)
        {
            Window* window = m_Windows[i];
            if (!window->used)
            {
                m_Windows.erase(m_Windows.begin() + static_cast<std::ptrdiff_t>(i));
                DestroyWindow(window);
                m_WindowsNeedSorting = true;
            }
            else if (window->id == m_FocusedWindow)
                focusedKept = true;
        }
        if (!focusedKept)
            m_FocusedWindow = -1;
        if (m_WindowsNeedSorting)
            SortWindows();
        for (size_t i = 0; i < m_Windows.size(); ++i)
            CallWindow(*m_Windows[i]);
        break;
    }
    default: break;
    }
    state.enabled = enabled;
    GUIClip::End(state.clip, event);
    if (event.type != InputEvent::kLayout)
        ReleaseWindowHandles();
}
