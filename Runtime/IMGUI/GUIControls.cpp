// Control IDs, the event type a control sees, the clip of a running window,
// and the two controls implemented natively: the button and the label.
#include "Runtime/IMGUI/GUIManager.h"

namespace
{
// The button's ID hint.
constexpr int32_t kButtonHint = 2001146706;
// Event types the queue never holds, which a control may still be asked about.
constexpr int32_t kDragUpdated = 9;
constexpr int32_t kDragPerform = 10;
}

// ---- control IDs

int32_t GUIManager::GetControlID(int32_t hint, int32_t focusType, const Rectf& rect)
{
    ObjectGUIState* state = m_CurrentObjectState;
    if (state == nullptr)
        return m_NextControlID++;
    const int32_t type = GetCurrentEventType();
    if (type == InputEvent::kUsed)
        return -1;
    // An unsigned focus type: 1 and anything above 2 take the keyboard.
    const uint32_t focus = static_cast<uint32_t>(focusType);
    const bool keyboard = focus == 1 || focus > 2;

    // Forward from where the last request stopped, so controls asked for in
    // the same order keep their IDs, and one in a new place gets a new one.
    ObjectGUIState::IDListEntry* entry = nullptr;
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
        added.id = m_NextControlID++;
        added.isKeyboardControl = keyboard;
        state->idList.push_back(added);
        state->position = static_cast<int32_t>(state->idList.size());
        entry = &state->idList.back();
    }
    const int32_t id = entry->id;

    if (type == InputEvent::kKeyDown && m_Enabled && keyboard)
    {
        if (state->searchState == 1)
        {
            if (state->firstKeyboardControl == -1)
                state->firstKeyboardControl = id;
            if (id == m_KeyboardControl)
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
    return id;
}

int32_t GUIManager::GetEventTypeForControl(int32_t controlID) const
{
    const int32_t type = GetCurrentEventType();
    const bool inside = IsMouseInsideClip();
    if (m_HotControl == 0)
    {
        if (!m_Enabled)
            return type == InputEvent::kRepaint || type == InputEvent::kLayout || type == InputEvent::kUsed
                       ? type
                       : InputEvent::kIgnore;
        if (!inside && (type == InputEvent::kMouseDown || type == InputEvent::kMouseUp || type == kDragUpdated ||
                        type == kDragPerform || type == InputEvent::kContextClick))
            return InputEvent::kIgnore;
        return type;
    }
    switch (type)
    {
    case InputEvent::kKeyDown:
    case InputEvent::kKeyUp:
    case InputEvent::kScrollWheel:
        if (!m_Enabled)
            return InputEvent::kIgnore;
        if (!inside && controlID != m_HotControl && controlID != m_KeyboardControl)
            return InputEvent::kIgnore;
        return type;
    case InputEvent::kMouseDown:
    case InputEvent::kMouseUp:
    case InputEvent::kMouseMove:
    case InputEvent::kMouseDrag:
        if (!m_Enabled)
            return InputEvent::kIgnore;
        if (!inside && controlID != m_HotControl)
            return InputEvent::kIgnore;
        return type;
    default: return type;
    }
}

// ---- clip

void GUIManager::PushClip(const Rectf& rect)
{
    const Rectf& outer = m_Clips.empty() ? Rectf(0, 0, 0, 0) : m_Clips.back();
    m_Clips.push_back(Rectf(outer.x + rect.x, outer.y + rect.y, rect.width, rect.height));
}

void GUIManager::PopClip()
{
    if (!m_Clips.empty())
        m_Clips.pop_back();
}

Vector2f GUIManager::GetClipMousePosition() const
{
    const Vector2f mouse = GetCurrentEvent().mousePosition;
    if (m_Clips.empty())
        return mouse;
    return Vector2f(mouse.x - m_Clips.back().x, mouse.y - m_Clips.back().y);
}

bool GUIManager::IsMouseInsideClip() const
{
    if (m_Clips.empty())
        return true;
    const Vector2f mouse = GetCurrentEvent().mousePosition;
    return m_Clips.back().Contains(mouse.x, mouse.y);
}

// ---- drawing

void GUIManager::Draw(const GUIStyle* style, const Rectf& rect, const GUIContent& content, bool hover, bool active,
                      bool on, bool keyboardFocus)
{
    // Hover looks only while hovering is on (windows turn it off beneath them).
    m_DrawList.push_back(DrawCommand{rect, style, content.text, hover && m_HoverEnabled, active, on, keyboardFocus,
                                     m_CurrentWindow != nullptr ? m_CurrentWindow->id : -1});
}

void GUIManager::DrawControl(const GUIStyle* style, const Rectf& rect, const GUIContent& content, int32_t controlID,
                             bool on)
{
    const Vector2f mouse = GetClipMousePosition();
    const bool inside = rect.Contains(mouse.x, mouse.y);
    const bool inClip = inside && IsMouseInsideClip();
    bool hover = false;
    if (inClip)
    {
        m_MouseUsedInEvent = true;
        hover = m_HotControl == controlID || m_HotControl == 0;
    }
    const bool active = m_HotControl == controlID && inside && m_Enabled;
    const bool keyboard = m_KeyboardControl == controlID && m_Enabled;
    Draw(style, rect, content, hover, active, on, keyboard);
    if (!content.tooltip.empty() && (active || inClip || m_HotControl == controlID))
        m_MouseTooltip = content.tooltip;
}

// ---- the native controls

bool GUIManager::DoButton(const Rectf& rect, const GUIContent& content, const GUIStyle* style)
{
    const int32_t id = GetControlID(kButtonHint, 0, rect);
    const Vector2f mouse = GetClipMousePosition();
    switch (GetEventTypeForControl(id))
    {
    case InputEvent::kMouseDown:
        if (rect.Contains(mouse.x, mouse.y))
        {
            m_HotControl = id;
            SetCurrentEventType(InputEvent::kUsed);
        }
        return false;
    case InputEvent::kMouseUp:
        if (m_HotControl != id)
            return false;
        m_HotControl = 0;
        SetCurrentEventType(InputEvent::kUsed);
        if (!rect.Contains(mouse.x, mouse.y))
            return false;
        m_Changed = true;
        return true;
    case InputEvent::kMouseDrag:
        if (m_HotControl == id)
            SetCurrentEventType(InputEvent::kUsed);
        return false;
    case InputEvent::kKeyDown:
        if (GetCurrentEvent().character != ' ' || m_KeyboardControl != id)
            return false;
        SetCurrentEventType(InputEvent::kUsed);
        m_Changed = true;
        return true;
    case InputEvent::kRepaint: DrawControl(style, rect, content, id, false); return false;
    default: return false;
    }
}

void GUIManager::DoLabel(const Rectf& rect, const GUIContent& content, const GUIStyle* style)
{
    if (GetCurrentEventType() != InputEvent::kRepaint)
        return;
    Draw(style, rect, content, false, false, false, false);
    if (content.tooltip.empty())
        return;
    const Vector2f mouse = GetClipMousePosition();
    if (rect.Contains(mouse.x, mouse.y) && IsMouseInsideClip())
        m_MouseTooltip = content.tooltip;
}
