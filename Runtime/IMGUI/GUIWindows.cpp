// The GUI windows: registered by the scripts' window calls during a pass,
// laid out and drawn with the behaviours, given the events that concern them,
// and destroyed after a layout pass that did not show them. The list is kept
// front-most first; a click focuses a window and brings it to the front. A
// modal window, outside the list, takes every event while it is shown.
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
void LogWindowError(const char* text)
{
    LogMessage(text, 0, "Runtime/IMGUI/GUIWindows", __LINE__, kLogModeError);
}

// What the window passes change of the GUI state and put back.
struct SavedLook
{
    Matrix4x4f matrix;
    ColorRGBAf color, backgroundColor, contentColor;
    int32_t enabled;

    explicit SavedLook(const GUIState& state)
        : matrix(state.clip.matrix), color(state.color), backgroundColor(state.backgroundColor),
          contentColor(state.contentColor), enabled(state.enabled)
    {
    }
    void Restore(GUIState& state) const
    {
        GUIClip::SetMatrix(state.clip, *state.currentEvent, matrix);
        state.color = color;
        state.backgroundColor = backgroundColor;
        state.contentColor = contentColor;
        state.enabled = enabled;
    }
};
}

GUIManager::Window* GUIManager::NewWindow(int32_t id, const Rectf& rect)
{
    Window* window = ORVEX_NEW(Window, kMemManager)();
    window->id = id;
    window->rect = rect;
    window->function = window->skin = window->style = 0;
    window->depth = -1;
    window->used = window->moved = false;
    window->objectState = ORVEX_NEW(ObjectGUIState, kMemManager)();
    window->matrix.SetIdentity();
    return window;
}

void GUIManager::RefreshWindow(Window& window, const Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr skin,
                               ScriptingObjectPtr style, bool forceRect)
{
    if (window.moved)
        window.moved = false;
    else
        window.rect = rect;
    FreeWindowHandle(window.function);
    FreeWindowHandle(window.skin);
    FreeWindowHandle(window.style);
    window.function = WindowHandleOf(function);
    window.skin = WindowHandleOf(skin);
    window.style = WindowHandleOf(style);
    window.used = true;
    const GUIState& state = GetGUIState();
    window.enabled = state.enabled != 0;
    window.color = state.color;
    window.backgroundColor = state.backgroundColor;
    window.contentColor = state.contentColor;
    window.matrix = state.clip.matrix;
    window.forceRect = forceRect;
}

GUIManager::Window& GUIManager::AddWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function,
                                          ScriptingObjectPtr skin, ScriptingObjectPtr style, bool forceRect)
{
    Window* window = FindWindowByID(id);
    if (window == nullptr)
    {
        window = NewWindow(id, rect);
        m_Windows.push_back(window);
        m_WindowsNeedSorting = true;
    }
    RefreshWindow(*window, rect, function, skin, style, forceRect);
    return *window;
}

Rectf GUIManager::DoWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function, const GUIContent& title,
                           ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect, bool modal)
{
    if (m_CurrentWindow != nullptr)
    {
        ORVEX_LOG_ERROR("GUI Error: You called GUI.Window inside a another window's function. Ensure to call it in a "
                        "OnGUI code path.");
        return Rectf(0, 0, 0, 0);
    }
    Window* window = FindWindowByID(id);
    if (window == nullptr)
    {
        if (modal && m_ModalWindow != nullptr)
        {
            LogWindowError("You cannot show two modal windows at once");
            return rect;
        }
        window = NewWindow(id, rect);
        if (modal)
            m_ModalWindow = window;
        else
        {
            m_Windows.push_back(window);
            m_WindowsNeedSorting = true;
        }
    }
    if (modal && m_ModalWindow != window)
    {
        if (m_ModalWindow != nullptr)
            LogWindowError("Attempting to show modal windows at once; the newer windows will not be modal");
        else
        {
            m_ModalWindow = window;
            m_Windows.erase(std::remove(m_Windows.begin(), m_Windows.end(), window), m_Windows.end());
            m_WindowsNeedSorting = true;
        }
    }
    RefreshWindow(*window, rect, function, skin, style, forceRect);
    window->title = title;
    return window->rect;
}

int32_t GUIManager::GetModalWindowID() const
{
    return m_ModalWindow != nullptr ? m_ModalWindow->id : -1;
}

GUIManager::Window* GUIManager::FindWindowByID(int32_t id) const
{
    for (Window* window : m_Windows)
        if (window->id == id)
            return window;
    return m_ModalWindow != nullptr && m_ModalWindow->id == id ? m_ModalWindow : nullptr;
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
    if (m_ModalWindow == window)
        m_ModalWindow = nullptr;
    ORVEX_DELETE(window, kMemManager);
}

void GUIManager::ClearWindows()
{
    for (Window* window : m_Windows)
        DestroyWindow(window);
    m_Windows.clear();
    if (m_ModalWindow != nullptr)
        DestroyWindow(m_ModalWindow);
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
    if (m_ModalWindow != nullptr)
    {
        FreeWindowHandle(m_ModalWindow->function);
        FreeWindowHandle(m_ModalWindow->skin);
        FreeWindowHandle(m_ModalWindow->style);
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
    GUIState& state = GetGUIState();
    if (m_ModalWindow != nullptr)
    {
        const Vector2f mouse = state.currentEvent->mousePosition;
        if (m_ModalWindow->rect.Contains(mouse.x, mouse.y))
            return m_ModalWindow;
    }
    // Each window in its own GUI matrix (the mouse of a copy of the event).
    InputEvent probe;
    probe.type = InputEvent::kLayout;  // mouse values only, no device state
    probe.mousePosition = state.currentEvent->mousePosition;
    probe.delta = state.currentEvent->delta;
    for (Window* window : m_Windows)
    {
        if (!state.clip.stack.empty())
            GUIClip::SetMatrix(state.clip, probe, window->matrix);
        if (window->rect.Contains(probe.mousePosition.x, probe.mousePosition.y))
            return window;
    }
    return nullptr;
}

void GUIManager::CallWindow(Window& window)
{
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    const int32_t enabled = state.enabled;
    state.enabled = window.enabled ? 1 : 0;
    state.color = window.color;
    state.backgroundColor = window.backgroundColor;
    state.contentColor = window.contentColor;
    if (!state.clip.stack.empty())
        GUIClip::SetMatrix(state.clip, event, window.matrix);
    m_CurrentWindow = &window;
    state.runningWindowID = window.id;
    const Vector2f mouse = event.mousePosition;
    const bool inside = window.rect.Contains(mouse.x, mouse.y);
    const bool repaint = event.type == InputEvent::kRepaint;
    if (repaint && inside)
        state.mouseUsed = 1;
    if (repaint)
        if (ScriptingObjectPtr style = window.style != 0 ? ScriptingGCHandleGetTarget(window.style) : nullptr)
        {
            GUIStyle** record = ScriptingRecordField<GUIStyle>(style);
            Draw(record != nullptr ? *record : nullptr, window.rect, window.title, inside, false,
                 m_FocusedWindow == window.id, false);
        }
    GUIClip::Push(state.clip, event, window.rect, Vector2f(0, 0), Vector2f(0, 0), false);
    ObjectGUIState* const objectState = state.currentObjectState;
    const int32_t depth = state.depth;
    const int32_t focusAllowed = state.keyboardFocusAllowed;
    state.BeginOnGUI(window.objectState);
    state.keyboardFocusAllowed = m_FocusedWindow == window.id ? 1 : 0;
    CallWindowFunction(window);
    state.EndOnGUI();
    state.currentObjectState = objectState;
    state.depth = depth;
    GUIClip::Pop(state.clip, event);
    m_CurrentWindow = nullptr;
    state.runningWindowID = -1;
    state.keyboardFocusAllowed = focusAllowed;
    state.enabled = enabled;
}

void GUIManager::BeginWindows(bool noModal)
{
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    if (m_Windows.empty() && m_ModalWindow == nullptr)
    {
        if (event.type == InputEvent::kMouseDown)
            m_FocusedWindow = -1;
        return;
    }
    const SavedLook saved(state);
    GUIClip::Begin(state.clip, event);
    if (m_WindowsNeedSorting)
        SortWindows();
    Window* const modal = noModal ? nullptr : m_ModalWindow;
    Window* target = nullptr;
    switch (event.type)
    {
    case InputEvent::kMouseDown:
        m_FocusedWindow = -1;
        target = modal != nullptr ? modal : FindWindowUnderMouse();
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
        target = modal != nullptr                 ? modal
                 : state.GetHotControl() != 0 ? FindWindowByID(m_FocusedWindow)
                                              : FindWindowUnderMouse();
        break;
    case InputEvent::kScrollWheel:
    case InputEvent::kDragUpdated:
    case InputEvent::kDragPerform:
    case InputEvent::kDragExited: target = modal != nullptr ? modal : FindWindowUnderMouse(); break;
    case InputEvent::kRepaint:
        // Controls beneath a window (or any, under a modal one) show no
        // hover look. The clip pass stays (the next GUI pass begins its own).
        GetGUIGlobalState().hoverEnabled = modal == nullptr && FindWindowUnderMouse() == nullptr;
        return;
    case InputEvent::kLayout:
        for (Window* window : m_Windows)
            window->used = false;
        if (m_ModalWindow != nullptr)
            m_ModalWindow->used = false;
        break;
    default: target = modal != nullptr ? modal : FindWindowByID(m_FocusedWindow); break;
    }
    if (target != nullptr && target->function != 0)
        CallWindow(*target);
    // Nothing below a modal window gets its clicks and scrolls, nor the
    // mouse while no control holds it.
    const int64_t type = event.type;
    if (modal != nullptr &&
        (type == InputEvent::kMouseDown || type == InputEvent::kScrollWheel ||
         ((type == InputEvent::kMouseUp || type == InputEvent::kMouseMove || type == InputEvent::kMouseDrag) &&
          state.GetHotControl() == 0)))
        event.type = InputEvent::kIgnore;
    saved.Restore(state);
    GUIClip::End(state.clip, event);
}

void GUIManager::EndWindows(bool noModal)
{
    if (m_Windows.empty() && m_ModalWindow == nullptr)
        return;
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    const SavedLook saved(state);
    GUIClip::Begin(state.clip, event);
    switch (event.type)
    {
    case InputEvent::kRepaint:
    {
        Window* hovered = m_ModalWindow != nullptr ? m_ModalWindow : FindWindowUnderMouse();
        // Back to front, so the front-most is drawn last. A window function
        // cannot change the list: window calls inside one are refused.
        for (size_t i = m_Windows.size(); i-- > 0;)
        {
            GetGUIGlobalState().hoverEnabled = m_Windows[i] == hovered && m_ModalWindow == nullptr;
            CallWindow(*m_Windows[i]);
        }
        GetGUIGlobalState().hoverEnabled = noModal || m_ModalWindow == nullptr;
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
        if (!noModal && m_ModalWindow != nullptr && !m_ModalWindow->used)
            DestroyWindow(m_ModalWindow);
        if (m_WindowsNeedSorting)
            SortWindows();
        if (!noModal && m_ModalWindow != nullptr)
            CallWindow(*m_ModalWindow);
        for (size_t i = 0; i < m_Windows.size(); ++i)
            CallWindow(*m_Windows[i]);
        break;
    }
    default: break;
    }
    saved.Restore(state);
    GUIClip::End(state.clip, event);
    if (event.type != InputEvent::kLayout && (noModal || m_ModalWindow == nullptr))
        ReleaseWindowHandles();
}

void GUIManager::DoModalWindow()
{
    if (m_Windows.empty() && m_ModalWindow == nullptr)
        return;
    InputEvent& event = *GetGUIState().currentEvent;
    if (event.type == InputEvent::kRepaint)
    {
        GetGUIGlobalState().hoverEnabled = true;
        if (m_ModalWindow != nullptr)
            CallWindow(*m_ModalWindow);
    }
    if (event.type != InputEvent::kLayout)
        ReleaseWindowHandles();
}
