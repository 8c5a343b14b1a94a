#pragma once
#include "Runtime/BaseClasses/BaseObject.h"

struct ChannelAssignments;

// What the material set-pass call of scripts applied last: the vertex
// channels of the pass (immediate-mode drawing begins with them) and the
// material's shader. The channels live in that shader's runtime shader (or in
// the default runtime shader a failing pass draws with), so a shader that
// drops its runtime shader forgets them, and so does the default runtime
// shader's destruction. Main thread.
struct RememberedScriptPass
{
    InstanceID shader = 0;
    const ChannelAssignments* channels = nullptr;
};
RememberedScriptPass& GetRememberedScriptPass();
// Clears the channels when they are of that shader.
void ClearRememberedScriptPassOf(InstanceID shader);
// Clears the channels whatever their shader.
void ClearRememberedScriptPass();
