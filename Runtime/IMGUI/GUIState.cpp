/*
 * Hands out control IDs, tracks keyboard focus and filters events for immediate-mode GUI code.
 * BeginOnGUI and EndOnGUI bracket one object's controls, which in between ask for IDs and for the
 * event type as they see it. The keyboard fields that ID requests fill in on a key-down pass are
 * what SelectKeyboardControl later reads. InitGUIState must run before GetGUIState; the ID counter
 * and the hot control sit in a separate global state that GUIState only points to.
 */
#include "Runtime/IMGUI/GUIState.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"

namespace
{
GUIState* g_GUIState = nullptr;
GUIGlobalState* g_GUIGlobalState = nullptr;

template<class Text>
void FreeString(Text*& text)
{
    ORVEX_DELETE(text, kMemManager);
    text = nullptr;
}
}

// ---- object states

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

// Takes the focused list's own next or previous control first and crosses to another list only
// when there is none. With lists {4, 5} and {9} and focus on 5, forward gives 9; from 9 it wraps
// round to 4.
int32_t SelectKeyboardControl(ObjectGUIState* const* states, size_t count, bool forward)
{
    if (count == 0)
        return 0;
    size_t focused = count;
    for (size_t i = 0; i < count; ++i)
        if (states[i]->hasKeyboardControl)
        {
            focused = i;
            break;
        }
    const bool hasFocus = focused != count;
    if (forward)
    {
        if (hasFocus && states[focused]->nextKeyboardControl != -1)
            return states[focused]->nextKeyboardControl;
        // The lists after the focused one, wrapping round to it.
        const size_t start = hasFocus ? (focused + 1) % count : 0;
        for (size_t step = 0; step < count; ++step)
        {
            const int32_t first = states[(start + step) % count]->firstKeyboardControl;
            if (first != -1)
                return first;
        }
        return 0;
    }
    if (hasFocus && states[focused]->previousKeyboardControl != -1)
        return states[focused]->previousKeyboardControl;
    // Backwards from the list before the focused one, ending with its own.
    const size_t start = hasFocus ? (focused + count - 1) % count : count - 1;
    for (size_t step = 0; step < count; ++step)
    {
        // Adding count before subtracting step keeps the unsigned index from dropping below zero:
        // with 3 lists and focus in list 0, start is 2 and the visits go 2, 1, 0.
        const int32_t last = states[(start + count - step) % count]->lastKeyboardControl;
        if (last != -1)
            return last;
    }
    return 0;
}

// ---- the event's state

GUIState::GUIState()
{
    currentEvent = ORVEX_NEW(InputEvent, kMemManager)();
    global = &GetGUIGlobalState();
}

GUIState::~GUIState()
{
    if (ownsEvent)
    {
        currentEvent->Release();
        ORVEX_DELETE(currentEvent, kMemManager);
    }
    currentEvent = nullptr;
    FreeString(nextControlName);
    FreeString(mouseTooltip);
    FreeString(keyboardTooltip);
    ORVEX_DELETE(namedControls, kMemManager);
    namedControls = nullptr;
}

void GUIState::SetEvent(const InputEvent& event)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known != nullptr && known->event_Internal_MakeMasterEventCurrent != nullptr)
    {
        ScriptingInvocation make(known->event_Internal_MakeMasterEventCurrent);
        make.Invoke();
    }
    // currentEvent is read only after the managed call, so if that call switched records through
    // SetNativeEvent, the copy lands in the new one. The test skips copying a record onto itself.
    if (currentEvent != &event)
        *currentEvent = event;
}

void GUIState::SetNativeEvent(InputEvent* record)
{
    if (record == nullptr || record == currentEvent)
        return;
    if (ownsEvent)
    {
        currentEvent->Release();
        ORVEX_DELETE(currentEvent, kMemManager);
    }
    ownsEvent = false;
    currentEvent = record;
}

// Must run while the record is still valid, since its contents are copied into the new own record
// before the pointer is swapped. Nothing happens for a record that is not current.
void GUIState::ForgetNativeEvent(const InputEvent* record)
{
    if (ownsEvent || record != currentEvent)
        return;
    InputEvent* own = ORVEX_NEW(InputEvent, kMemManager)(*currentEvent);
    currentEvent = own;
    ownsEvent = true;
}

void GUIState::BeginOnGUI(ObjectGUIState* objectState)
{
    currentObjectState = objectState;
    color = backgroundColor = contentColor = ColorRGBAf(1, 1, 1, 1);
    enabled = 1;
    changed = 0;
    depth = 1;
    if (objectState != nullptr)
        objectState->BeginOnGUI();
    ++onGUIDepth;
}

// A name that no control claimed is dropped here, so it cannot stick to the first control of the
// next object.
void GUIState::EndOnGUI()
{
    FreeString(nextControlName);
    FreeString(mouseTooltip);
    FreeString(keyboardTooltip);
    currentObjectState = nullptr;
    --onGUIDepth;
}

void GUIState::SetNextControlName(const std::string& name)
{
    FreeString(nextControlName);
    if (!name.empty())
        nextControlName = ORVEX_NEW(std::string, kMemManager)(name);
}

int32_t GUIState::GetNamedControl(const std::string& name) const
{
    if (namedControls == nullptr)
        return 0;
    const NamedControlMap::const_iterator found = namedControls->find(name);
    return found != namedControls->end() ? found->second.controlID : 0;
}

int32_t GUIState::GetControlID(int32_t hint, int32_t focusType, const Rectf& rect)
{
    ObjectGUIState* state = currentObjectState;
    if (state == nullptr)
        return global->nextControlID++;
    const int64_t type = currentEvent->type;
    if (type == InputEvent::kUsed)
        return -1;
    // An unsigned focus type: 1 and anything above 2 take the keyboard.
    const uint32_t focus = static_cast<uint32_t>(focusType);
    const bool keyboard = focus == 1 || focus > 2;

    // Forward from where the last request stopped, so controls asked for in
    // the same order keep their IDs, and one in a new place gets a new one.
    ObjectGUIState::IDListEntry* entry = nullptr;
    // With hints 5, 7, 9 stored as IDs 1, 2, 3, asking for 5 and then 9 gives 1 and 3 and leaves
    // position at 3. Asking for 7 now finds nothing and appends a fourth entry.
    for (size_t i = static_cast<size_t>(state->position); i < state->idList.size(); ++i)
        if (state->idList[i].hint == hint)
        {
            state->position = static_cast<int32_t>(i + 1);
            if (state->idList[i].id != 0)
                entry = &state->idList[i];
            break;
        }
    if (entry == nullptr)
    {
        ObjectGUIState::IDListEntry added;
        added.hint = hint;
        added.id = global->nextControlID++;
        added.isKeyboardControl = keyboard;
        state->idList.push_back(added);
        // Position goes to the new end, so later requests in this pass append too, until
        // BeginOnGUI rewinds it.
        state->position = static_cast<int32_t>(state->idList.size());
        entry = &state->idList.back();
    }
    const int32_t id = entry->id;

    // Only a key-down in an enabled GUI gathers the Tab order. For controls 4, 5, 6 with focus on
    // 5: 4 becomes first and previous, 5 moves searchState to 2, and 6 becomes next and last and
    // moves it to 3.
    if (type == InputEvent::kKeyDown && enabled == 1 && keyboard)
    {
        if (state->searchState == 1)
        {
            if (state->firstKeyboardControl == -1)
                state->firstKeyboardControl = id;
            if (id == keyboardControl)
            {
                state->searchState = 2;
                state->hasKeyboardControl = true;
            }
            else
                state->previousKeyboardControl = id;
        }
        else if (state->searchState == 2)
        {
            state->nextKeyboardControl = id;
            state->searchState = 3;
        }
        state->lastKeyboardControl = id;
    }
    if (type != InputEvent::kLayout && keyboard)
        entry->rect = rect;

    if (focus != 2 && nextControlName != nullptr)
    {
        if (namedControls == nullptr)
            namedControls = ORVEX_NEW(NamedControlMap, kMemManager)();
        // Drops older names of this ID, so renaming control 4 from a to b leaves only b. The
        // iterator returned by erase keeps the loop valid.
        for (NamedControlMap::iterator it = namedControls->begin(); it != namedControls->end();)
            it = it->second.controlID == id ? namedControls->erase(it) : std::next(it);
        (*namedControls)[*nextControlName] = NamedControl{id, runningWindowID};
        FreeString(nextControlName);
    }
    return id;
}

int32_t GUIState::FilterEventType(int64_t type) const
{
    const int32_t t = static_cast<int32_t>(type);
    if (enabled == 0)
        return t == InputEvent::kRepaint || t == InputEvent::kLayout || t == InputEvent::kUsed ? t
                                                                                                : InputEvent::kIgnore;
    if (clip.mouseInsideClip == 0 &&
        (t == InputEvent::kMouseDown || t == InputEvent::kMouseUp || t == InputEvent::kDragUpdated ||
         t == InputEvent::kDragPerform || t == InputEvent::kContextClick))
        return InputEvent::kIgnore;
    return t;
}

// With no hot control the general filter decides. Once one is hot, mouse events outside the clip
// reach only it, so a drag begun on control 7 still reports to 7 after leaving the clip; key and
// scroll events also reach the keyboard control.
int32_t GUIState::GetEventTypeForControl(int32_t controlID) const
{
    const int32_t type = static_cast<int32_t>(currentEvent->type);
    const int32_t hot = global->hotControl;
    if (hot == 0)
        return FilterEventType(type);
    const bool inside = clip.mouseInsideClip != 0;
    switch (type)
    {
    case InputEvent::kKeyDown:
    case InputEvent::kKeyUp:
    case InputEvent::kScrollWheel:
        if (enabled == 0)
            return InputEvent::kIgnore;
        if (!inside && controlID != hot && controlID != keyboardControl)
            return InputEvent::kIgnore;
        return type;
    case InputEvent::kMouseDown:
    case InputEvent::kMouseUp:
    case InputEvent::kMouseMove:
    case InputEvent::kMouseDrag:
        if (enabled == 0)
            return InputEvent::kIgnore;
        if (!inside && controlID != hot)
            return InputEvent::kIgnore;
        return type;
    default: return type;
    }
}

// ---- the instances

GUIGlobalState& GetGUIGlobalState()
{
    if (g_GUIGlobalState == nullptr)
        g_GUIGlobalState = ORVEX_NEW(GUIGlobalState, kMemManager)();
    return *g_GUIGlobalState;
}

void InitGUIState()
{
    if (g_GUIState == nullptr)
        g_GUIState = ORVEX_NEW(GUIState, kMemManager)();
}

// Both pointers are cleared before their objects go, so GetGUIStatePtr yields null while the
// destructor runs. The GUIState goes first because it holds a pointer to the global state.
void CleanupGUIState()
{
    GUIState* state = g_GUIState;
    g_GUIState = nullptr;
    ORVEX_DELETE(state, kMemManager);
    GUIGlobalState* global = g_GUIGlobalState;
    g_GUIGlobalState = nullptr;
    ORVEX_DELETE(global, kMemManager);
}

// Dereferences without a check, so it is valid only between InitGUIState and CleanupGUIState;
// GetGUIStatePtr is the form that can return null.
GUIState& GetGUIState()
{
    return *g_GUIState;
}

GUIState* GetGUIStatePtr()
{
    return g_GUIState;
}
