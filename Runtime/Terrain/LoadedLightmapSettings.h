#pragma once
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class LightmapSettings;

// The first of a load's objects (by instance ID, none loaded for the
// question) that is lightmap settings or derives from them; null when none.
LightmapSettings* FindLoadedLightmapSettings(const dynamic_array<InstanceID>& loadedObjects);
