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
// 0 stands for no object. Each handle made here has to go through FreeWindowHandle once.
ScriptingGCHandle WindowHandleOf(ScriptingObjectPtr object)
{
    return object != nullptr ? ScriptingGCHandleNew(object) : 0;
}
// Zeroes the caller's handle, so freeing again does nothing. The windows depend on this:
// ReleaseWindowHandles may free a handle that RefreshWindow or DestroyWindow comes to later.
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
    // CallWindow overwrites the matrix and the three colours without putting them back, so
    // BeginWindows and EndWindows hold one of these around their calls.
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
        // The matrix goes through GUIClip together with the current event, because the event's
        // mouse position depends on it. This has to happen before GUIClip::End closes the pass.
        GUIClip::SetMatrix(state.clip, *state.currentEvent, matrix);
        state.color = color;
        state.backgroundColor = backgroundColor;
        state.contentColor = contentColor;
        state.enabled = enabled;
    }
};
}

// The handles start at 0 because RefreshWindow frees whatever they hold before storing new ones.
// The window owns its objectState until DestroyWindow.
GUIWindow* GUIManager::NewWindow(int32_t id, const Rectf& rect)
{
    GUIWindow* window = ORVEX_NEW(GUIWindow, kMemManager)();
    window->id = id;
    window->rect = rect;
    window->function = window->skin = window->style = 0;
    // Sorts before the depths that SortWindows hands out, which start at 0, so a new window opens
    // in front.
    window->depth = -1;
    window->used = window->moved = false;
    window->objectState = ORVEX_NEW(ObjectGUIState, kMemManager)();
    window->matrix.SetIdentity();
    return window;
}

// Stores what this pass's call gave, along with the GUI look in force at the call, which
// CallWindow applies again when the window runs later.
void GUIManager::RefreshWindow(GUIWindow& window, const Rectf& rect, ScriptingObjectPtr function, ScriptingObjectPtr skin,
                               ScriptingObjectPtr style, bool forceRect)
{
    // A rect set by MoveWindow wins over the script's rect once. If the script passes x 10 after a
    // move to x 50, this refresh keeps 50 and the next one takes the script's value again.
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
    // Saves the window from being destroyed at the end of the layout pass.
    window.used = true;
    const GUIState& state = GetGUIState();
    window.enabled = state.enabled != 0;
    window.color = state.color;
    window.backgroundColor = state.backgroundColor;
    window.contentColor = state.contentColor;
    window.matrix = state.clip.matrix;
    window.forceRect = forceRect;
}

GUIWindow& GUIManager::AddWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function,
                                          ScriptingObjectPtr skin, ScriptingObjectPtr style, bool forceRect)
{
    // Finds or creates a listed window, without the title, modal and nesting handling of DoWindow.
    GUIWindow* window = FindWindowByID(id);
    if (window == nullptr)
    {
        window = NewWindow(id, rect);
        Windows().windowList.push_back(window);
        Windows().needsSorting = true;
    }
    RefreshWindow(*window, rect, function, skin, style, forceRect);
    return *window;
}

// Registers a window for this pass and returns its rect, which may differ from the one passed in
// after a MoveWindow. The window's function does not run here; BeginWindows, EndWindows and
// DoModalWindow call it.
Rectf GUIManager::DoWindow(int32_t id, const Rectf& rect, ScriptingObjectPtr function, const GUIContent& title,
                           ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect, bool modal)
{
    // currentWindow is set while CallWindow runs a window's function. Refusing the call keeps the
    // list unchanged while EndWindows walks it.
    if (Windows().currentWindow != nullptr)
    {
        ORVEX_LOG_ERROR("GUI Error: You called GUI.Window inside a another window's function. Ensure to call it in a "
                        "OnGUI code path.");
        return Rectf(0, 0, 0, 0);
    }
    GUIWindow* window = FindWindowByID(id);
    if (window == nullptr)
    {
        // With a modal window already shown, a new modal one is not created at all, and the caller
        // gets its own rect back.
        if (modal && Windows().modalWindow != nullptr)
        {
            LogWindowError("You cannot show two modal windows at once");
            return rect;
        }
        window = NewWindow(id, rect);
        if (modal)
            Windows().modalWindow = window;
        else
        {
            Windows().windowList.push_back(window);
            Windows().needsSorting = true;
        }
    }
    // Reached by a window that already existed and is now asked to be modal. If another modal
    // window is shown, this one stays in the list and is still refreshed.
    if (modal && Windows().modalWindow != window)
    {
        if (Windows().modalWindow != nullptr)
            LogWindowError("Attempting to show modal windows at once; the newer windows will not be modal");
        else
        {
            Windows().modalWindow = window;
            // Ownership passes from the list to modalWindow, so the window is taken out here but
            // not destroyed.
            Windows().windowList.erase(std::remove(Windows().windowList.begin(), Windows().windowList.end(), window), Windows().windowList.end());
            Windows().needsSorting = true;
        }
    }
    RefreshWindow(*window, rect, function, skin, style, forceRect);
    window->title = title;
    return window->rect;
}

int32_t GUIManager::GetModalWindowID() const
{
    // Looks without creating a window set; -1 stands for no modal window.
    const GUIWindowState* windows = FindWindowSet();
    return windows != nullptr && windows->modalWindow != nullptr ? windows->modalWindow->id : -1;
}

int32_t GUIManager::GetFocusedWindow() const
{
    const GUIWindowState* windows = FindWindowSet();
    return windows != nullptr ? windows->focusedWindow : -1;
}

size_t GUIManager::GetWindowCount() const
{
    const GUIWindowState* windows = FindWindowSet();
    return windows != nullptr ? windows->windowList.size() : 0;
}

const GUIWindow& GUIManager::GetWindow(size_t index) const
{
    // The caller must keep index below GetWindowCount; neither the set nor the index is checked
    // here.
    return *FindWindowSet()->windowList[index];
}

// Returns the window set in force and creates it on first use. Code that should not create one
// asks FindWindowSet first.
GUIWindowState& GUIManager::Windows()
{
    GUIState* state = GetGUIStatePtr();
    // A reference to the chosen pointer, so that a new set is stored with its owner: the GUI state
    // during an event, the keyboard state otherwise.
    GUIWindowState*& windows = m_InEvent && state != nullptr ? state->windows : m_KeyboardState.windows;
    if (windows == nullptr)
        windows = ORVEX_NEW(GUIWindowState, kMemManager)();
    return *windows;
}

// Makes the same choice as Windows but returns null when there is no set yet. The two conditions
// must stay alike, or lookups and changes would reach different sets.
const GUIWindowState* GUIManager::FindWindowSet() const
{
    const GUIState* state = GetGUIStatePtr();
    return m_InEvent && state != nullptr ? state->windows : m_KeyboardState.windows;
}

// Destroys the windows before the set that holds them, and clears the owner's pointer through the
// reference so that Windows can start a new set later.
void GUIManager::DestroyWindowSet(GUIWindowState*& windows)
{
    if (windows == nullptr)
        return;
    // Safe to iterate because DestroyWindow leaves windowList alone; the list is cleared
    // afterwards.
    for (GUIWindow* window : windows->windowList)
        DestroyWindow(window);
    windows->windowList.clear();
    if (windows->modalWindow != nullptr)
        DestroyWindow(windows->modalWindow);
    ORVEX_DELETE(windows, kMemManager);
    windows = nullptr;
}

// Searches the list first and the modal window last, as the modal one is kept outside the list.
// Returns null for an unknown id.
GUIWindow* GUIManager::FindWindowByID(int32_t id) const
{
    const GUIWindowState* windows = FindWindowSet();
    if (windows == nullptr)
        return nullptr;
    for (GUIWindow* window : windows->windowList)
        if (window->id == id)
            return window;
    return windows->modalWindow != nullptr && windows->modalWindow->id == id ? windows->modalWindow : nullptr;
}

const GUIWindow* GUIManager::FindWindow(int32_t id) const
{
    return FindWindowByID(id);
}

void GUIManager::MoveWindow(int32_t id, const Rectf& rect)
{
    GUIWindow* window = FindWindowByID(id);
    // An unchanged rect must not set moved, or the next refresh would ignore the script's rect for
    // no reason.
    if (window == nullptr || window->rect == rect)
        return;
    window->rect = rect;
    window->moved = true;
}

// Frees the window and what it owns, and clears currentWindow and modalWindow if they point to it.
// It does not take the window out of windowList; the caller has to do that.
void GUIManager::DestroyWindow(GUIWindow* window)
{
    FreeWindowHandle(window->function);
    FreeWindowHandle(window->skin);
    FreeWindowHandle(window->style);
    ORVEX_DELETE(window->objectState, kMemManager);
    GUIWindowState& windows = Windows();
    if (windows.currentWindow == window)
        windows.currentWindow = nullptr;
    if (windows.modalWindow == window)
        windows.modalWindow = nullptr;
    ORVEX_DELETE(window, kMemManager);
}

void GUIManager::ClearWindows()
{
    GUIState* state = GetGUIStatePtr();
    // Repeats the choice made in Windows instead of calling it, so that clearing does not first
    // create a set.
    DestroyWindowSet(m_InEvent && state != nullptr ? state->windows : m_KeyboardState.windows);
}

// Lets go of the script objects while the windows themselves stay, with rect, depth and state.
// Until the next refresh their function is 0, and BeginWindows does not call them.
void GUIManager::ReleaseWindowHandles()
{
    const GUIWindowState* windows = FindWindowSet();
    if (windows == nullptr)
        return;
    for (GUIWindow* window : windows->windowList)
    {
        FreeWindowHandle(window->function);
        FreeWindowHandle(window->skin);
        FreeWindowHandle(window->style);
    }
    if (GUIWindow* modal = windows->modalWindow)
    {
        FreeWindowHandle(modal->function);
        FreeWindowHandle(modal->skin);
        FreeWindowHandle(modal->style);
    }
}

// Orders the list by depth and then numbers it from 0, so that -1 sorts to the front again next
// time. With A, B, C at 0, 1, 2, a click on C makes it -1; the order becomes C, A, B and the
// depths are 0, 1, 2 again.
void GUIManager::SortWindows()
{
    // Ties in any order: a clicked window (-1) goes before the one it covered.
    std::stable_sort(Windows().windowList.begin(), Windows().windowList.end(),
                     [](const GUIWindow* a, const GUIWindow* b) { return a->depth < b->depth; });
    for (size_t i = 0; i < Windows().windowList.size(); ++i)
        Windows().windowList[i]->depth = static_cast<int32_t>(i);
    Windows().needsSorting = false;
}

// Returns the front-most window under the mouse, or null. The list must be sorted, since the first
// hit wins.
GUIWindow* GUIManager::FindWindowUnderMouse()
{
    GUIState& state = GetGUIState();
    if (Windows().modalWindow != nullptr)
    {
        const Vector2f mouse = state.currentEvent->mousePosition;
        if (Windows().modalWindow->rect.Contains(mouse.x, mouse.y))
            return Windows().modalWindow;
    }
    // Each window in its own GUI matrix (the mouse of a copy of the event).
    InputEvent probe;
    probe.type = InputEvent::kLayout;  // mouse values only, no device state
    probe.mousePosition = state.currentEvent->mousePosition;
    probe.delta = state.currentEvent->delta;
    for (GUIWindow* window : Windows().windowList)
    {
        // This changes the clip state's matrix, but the real event keeps its mouse position
        // because the probe is passed instead.
        if (!state.clip.stack.empty())
            GUIClip::SetMatrix(state.clip, probe, window->matrix);
        if (window->rect.Contains(probe.mousePosition.x, probe.mousePosition.y))
            return window;
    }
    return nullptr;
}

// Runs one window's function with the look, matrix and object state stored for it. Enabled, depth,
// object state and keyboard focus are put back here; the colours and the matrix are not.
void GUIManager::CallWindow(GUIWindow& window)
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
    // From here until it is cleared below, DoWindow refuses calls.
    Windows().currentWindow = &window;
    state.runningWindowID = window.id;
    // Read after the matrix is set, so that the mouse and window.rect are in the same coordinates.
    const Vector2f mouse = event.mousePosition;
    const bool inside = window.rect.Contains(mouse.x, mouse.y);
    const bool repaint = event.type == InputEvent::kRepaint;
    if (repaint && inside)
        state.mouseUsed = 1;
    // The frame is drawn before the window's clip is pushed, in the coordinates of window.rect,
    // and before the function, so that the contents land on top.
    if (repaint)
        if (ScriptingObjectPtr style = window.style != 0 ? ScriptingGCHandleGetTarget(window.style) : nullptr)
        {
            GUIStyle** record = ScriptingRecordField<GUIStyle>(style);
            Draw(record != nullptr ? *record : nullptr, window.rect, window.title, inside, false,
                 Windows().focusedWindow == window.id, false);
        }
    GUIClip::Push(state.clip, event, window.rect, Vector2f(0, 0), Vector2f(0, 0), false);
    // These three are saved before BeginOnGUI switches the state over to the window.
    ObjectGUIState* const objectState = state.currentObjectState;
    const int32_t depth = state.depth;
    const int32_t focusAllowed = state.keyboardFocusAllowed;
    state.BeginOnGUI(window.objectState);
    // Only the focused window's controls may take keyboard focus during the call.
    state.keyboardFocusAllowed = Windows().focusedWindow == window.id ? 1 : 0;
    CallWindowFunction(window);
    state.EndOnGUI();
    state.currentObjectState = objectState;
    state.depth = depth;
    GUIClip::Pop(state.clip, event);
    Windows().currentWindow = nullptr;
    state.runningWindowID = -1;
    state.keyboardFocusAllowed = focusAllowed;
    state.enabled = enabled;
}

// Runs ahead of the other GUI code and offers the event to at most one window. In a layout pass it
// just clears the used marks, and in a repaint it decides whether the controls beneath may show
// hover.
void GUIManager::BeginWindows(bool noModal)
{
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    if (FindWindowSet() == nullptr)
        return;
    if (Windows().windowList.empty() && Windows().modalWindow == nullptr)
    {
        // With no window left, a click still drops the remembered focus.
        if (event.type == InputEvent::kMouseDown)
            Windows().focusedWindow = -1;
        return;
    }
    // Taken before GUIClip::Begin, so that it holds the look from outside the window pass.
    const SavedLook saved(state);
    GUIClip::Begin(state.clip, event);
    if (Windows().needsSorting)
        SortWindows();
    GUIWindow* const modal = noModal ? nullptr : Windows().modalWindow;
    GUIWindow* target = nullptr;
    switch (event.type)
    {
    case InputEvent::kMouseDown:
        // Cleared first, so that a click outside the windows leaves none of them focused.
        Windows().focusedWindow = -1;
        target = modal != nullptr ? modal : FindWindowUnderMouse();
        if (target != nullptr)
        {
            // Brings the window to the front; the sort that follows renumbers the depths at once.
            target->depth = -1;
            Windows().focusedWindow = target->id;
            SortWindows();
        }
        break;
    case InputEvent::kMouseUp:
    case InputEvent::kMouseMove:
    case InputEvent::kMouseDrag:
        // While a control holds the mouse, the events go to its window.
        target = modal != nullptr                 ? modal
                 : state.GetHotControl() != 0 ? FindWindowByID(Windows().focusedWindow)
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
        // The scripts' window calls set used again during this pass, and EndWindows destroys the
        // windows for which that did not happen.
        for (GUIWindow* window : Windows().windowList)
            window->used = false;
        if (Windows().modalWindow != nullptr)
            Windows().modalWindow->used = false;
        break;
    // Other events, such as keys, go to the modal window or else to the focused one.
    default: target = modal != nullptr ? modal : FindWindowByID(Windows().focusedWindow); break;
    }
    // The function is 0 when the handles were released and the window has not been registered
    // since.
    if (target != nullptr && target->function != 0)
        CallWindow(*target);
    // Nothing below a modal window gets its clicks and scrolls, nor the
    // mouse while no control holds it.
    const int64_t type = event.type;
    // The type was read after the window ran, so one that its function changed is judged as it is
    // now. While a control holds the mouse, a mouse-up still gets through, which lets that control
    // finish its drag.
    if (modal != nullptr &&
        (type == InputEvent::kMouseDown || type == InputEvent::kScrollWheel ||
         ((type == InputEvent::kMouseUp || type == InputEvent::kMouseMove || type == InputEvent::kMouseDrag) &&
          state.GetHotControl() == 0)))
        event.type = InputEvent::kIgnore;
    saved.Restore(state);
    GUIClip::End(state.clip, event);
}

// Runs after the scripts have registered their windows. A repaint draws the list and a layout pass
// removes and lays out windows; other events only release the handles.
void GUIManager::EndWindows(bool noModal)
{
    if (FindWindowSet() == nullptr || (Windows().windowList.empty() && Windows().modalWindow == nullptr))
        return;
    GUIState& state = GetGUIState();
    InputEvent& event = *state.currentEvent;
    const SavedLook saved(state);
    GUIClip::Begin(state.clip, event);
    switch (event.type)
    {
    case InputEvent::kRepaint:
    {
        GUIWindow* hovered = Windows().modalWindow != nullptr ? Windows().modalWindow : FindWindowUnderMouse();
        // Back to front, so the front-most is drawn last. A window function
        // cannot change the list: window calls inside one are refused.
        for (size_t i = Windows().windowList.size(); i-- > 0;)
        {
            // With a modal window shown, none of the listed windows gets the hover look.
            GetGUIGlobalState().hoverEnabled = Windows().windowList[i] == hovered && Windows().modalWindow == nullptr;
            CallWindow(*Windows().windowList[i]);
        }
        // Hover stays off after the list when a modal window is still to be drawn; DoModalWindow
        // turns it on again.
        GetGUIGlobalState().hoverEnabled = noModal || Windows().modalWindow == nullptr;
        break;
    }
    case InputEvent::kLayout:
    {
        bool focusedKept = false;
        // Going backwards keeps the indices still to be visited valid when an entry is erased.
        for (size_t i = Windows().windowList.size(); i-- > 0;)
        {
            GUIWindow* window = Windows().windowList[i];
            if (!window->used)
            {
                // Erased before DestroyWindow, which would otherwise leave a dangling pointer in
                // the list.
                Windows().windowList.erase(Windows().windowList.begin() + static_cast<std::ptrdiff_t>(i));
                DestroyWindow(window);
                Windows().needsSorting = true;
            }
            else if (window->id == Windows().focusedWindow)
                focusedKept = true;
        }
        if (!focusedKept)
            Windows().focusedWindow = -1;
        // DestroyWindow also clears modalWindow, which the test further down relies on.
        if (!noModal && Windows().modalWindow != nullptr && !Windows().modalWindow->used)
            DestroyWindow(Windows().modalWindow);
        if (Windows().needsSorting)
            SortWindows();
        if (!noModal && Windows().modalWindow != nullptr)
            CallWindow(*Windows().modalWindow);
        for (size_t i = 0; i < Windows().windowList.size(); ++i)
            CallWindow(*Windows().windowList[i]);
        break;
    }
    default: break;
    }
    saved.Restore(state);
    GUIClip::End(state.clip, event);
    // After a layout pass the handles are kept, so that BeginWindows can call the functions for
    // the event that follows. With a modal window shown, DoModalWindow still needs its handles and
    // releases them all itself.
    if (event.type != InputEvent::kLayout && (noModal || Windows().modalWindow == nullptr))
        ReleaseWindowHandles();
}

// Has to run after EndWindows, so that the modal window is painted over the listed ones.
void GUIManager::DoModalWindow()
{
    if (FindWindowSet() == nullptr)
        return;
    InputEvent& event = *GetGUIState().currentEvent;
    if (event.type == InputEvent::kRepaint)
    {
        GetGUIGlobalState().hoverEnabled = true;
        if (Windows().modalWindow != nullptr)
            CallWindow(*Windows().modalWindow);
    }
    if (event.type != InputEvent::kLayout)
        ReleaseWindowHandles();
}
