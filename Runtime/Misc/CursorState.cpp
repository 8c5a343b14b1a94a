/*
 * Holds the single cursor state, constructed on the first call, and sets its default and current
 * cursor together.
 */
#include "Runtime/Misc/CursorState.h"

CursorState& GetCursorState()
{
    static CursorState state;
    return state;
}

void SetDefaultCursor(InstanceID texture, const Vector2f& hotspot)
{
    if (texture == 0)
        return;
    CursorState& state = GetCursorState();
    state.defaultTexture = state.currentTexture = texture;
    state.defaultHotspot = state.currentHotspot = hotspot;
    state.changed = true;
}
