// The two controls implemented natively, the button and the label, drawn
// with their style.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIStyle.h"

namespace
{
// The button's ID hint.
constexpr int32_t kButtonHint = 2001146706;

// An owned copy: the content's text is the script's, borrowed for the call.
void SetTooltip(UTF16String*& tooltip, const UTF16String& text)
{
    if (tooltip == nullptr)
        tooltip = ORVEX_NEW(UTF16String, kMemManager)(text);
    else
        *tooltip = text;
}
}

// ---- drawing

void GUIManager::Draw(const GUIStyle* style, const Rectf& rect, const GUIContent& content, bool hover, bool active,
                      bool on, bool keyboardFocus)
{
    if (style != nullptr)
        DrawGUIStyle(*style, GetGUIState(), rect, content, hover, active, on, keyboardFocus);
}

void GUIManager::DrawControl(const GUIStyle* style, const Rectf& rect, const GUIContent& content, int32_t controlID,
                             bool on)
{
    GUIState& state = GetGUIState();
    const Vector2f mouse = state.currentEvent->mousePosition;
    const bool inside = rect.Contains(mouse.x, mouse.y);
    const bool inClip = inside && state.clip.mouseInsideClip != 0;
    const int32_t hot = state.GetHotControl();
    bool hover = false;
    if (inClip)
    {
        state.mouseUsed = 1;
        hover = hot == controlID || hot == 0;
    }
    const bool active = hot == controlID && inside && state.enabled != 0;
    const bool keyboard = state.keyboardControl == controlID && state.enabled != 0;
    Draw(style, rect, content, hover, active, on, keyboard);
    if (!content.tooltip.empty() && (active || inClip || hot == controlID))
        SetTooltip(state.mouseTooltip, content.tooltip);
}

// ---- the native controls

bool GUIManager::DoButton(const Rectf& rect, const GUIContent& content, const GUIStyle* style)
{
    GUIState& state = GetGUIState();
    const int32_t id = state.GetControlID(kButtonHint, 0, rect);
    InputEvent& event = *state.currentEvent;
    const Vector2f mouse = event.mousePosition;
    switch (state.GetEventTypeForControl(id))
    {
    case InputEvent::kMouseDown:
        if (rect.Contains(mouse.x, mouse.y))
        {
            state.SetHotControl(id);
            event.type = InputEvent::kUsed;
        }
        return false;
    case InputEvent::kMouseUp:
        if (state.GetHotControl() != id)
            return false;
        state.SetHotControl(0);
        event.type = InputEvent::kUsed;
        if (!rect.Contains(mouse.x, mouse.y))
            return false;
        state.changed = 1;
        return true;
    case InputEvent::kMouseDrag:
        if (state.GetHotControl() == id)
            event.type = InputEvent::kUsed;
        return false;
    case InputEvent::kKeyDown:
        if (event.character != ' ' || state.keyboardControl != id)
            return false;
        event.type = InputEvent::kUsed;
        state.changed = 1;
        return true;
    case InputEvent::kRepaint: DrawControl(style, rect, content, id, false); return false;
    default: return false;
    }
}

void GUIManager::DoLabel(const Rectf& rect, const GUIContent& content, const GUIStyle* style)
{
    GUIState& state = GetGUIState();
    if (state.currentEvent->type != InputEvent::kRepaint)
        return;
    Draw(style, rect, content, false, false, false, false);
    if (content.tooltip.empty())
        return;
    const Vector2f mouse = state.currentEvent->mousePosition;
    if (rect.Contains(mouse.x, mouse.y) && state.clip.visibleRect.Contains(mouse.x, mouse.y))
        SetTooltip(state.mouseTooltip, content.tooltip);
}
