#pragma once
#include <cstdint>

#include "Runtime/Math/Vector2.h"

typedef int32_t InstanceID;

// The engine's cursor: the default one the player settings name and the one
// shown now, each a texture (by instance ID, 0 for the system cursor) and a
// hot spot. The platform layer shows a changed cursor and clears the mark.
struct CursorState
{
    InstanceID defaultTexture = 0;
    Vector2f defaultHotspot;
    InstanceID currentTexture = 0;
    Vector2f currentHotspot;
    bool changed = false;
};

CursorState& GetCursorState();
// A null texture (0) changes nothing; otherwise the texture and hot spot become
// both the default and the current cursor, marked as changed.
void SetDefaultCursor(InstanceID texture, const Vector2f& hotspot);
