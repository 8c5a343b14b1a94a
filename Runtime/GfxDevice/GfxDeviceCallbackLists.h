#pragma once
#include "Runtime/BaseClasses/GlobalCallbacks.h"

// Two lists of 24 callbacks that modules hand the graphics-device layer: the
// first for when what was drawn from device resources is stale (the text
// module flushes its cached meshes there), the second for when device
// textures must be made again (the text module rebuilds its dynamic font
// textures). Filled at module start-up; when the device layer runs them is
// its own decision (nothing runs them yet). Main thread.
struct GfxDeviceCallbackLists
{
    CallbackArray<GlobalCallback> resourcesStale;
    CallbackArray<GlobalCallback> texturesLost;
};

GfxDeviceCallbackLists& GetGfxDeviceCallbackLists();
