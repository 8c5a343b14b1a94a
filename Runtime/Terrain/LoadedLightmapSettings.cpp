/*
 * Looks each ID up in the instance table, in list order, and stops at the first match.
 */
#include "Runtime/Terrain/LoadedLightmapSettings.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/InstanceIDLookup.h"
#include "Runtime/Lighting/LightmapSettings.h"

LightmapSettings* FindLoadedLightmapSettings(const dynamic_array<InstanceID>& loadedObjects)
{
    for (InstanceID id : loadedObjects)
    {
        const InstanceIDMapEntry* entry = FindInstanceIDEntry(id);
        // An ID with no entry or no object is skipped, so null is never returned early.
        if (entry != nullptr && entry->object != nullptr && IsDerivedFrom(entry->classID, LightmapSettings::kClassID))
            return static_cast<LightmapSettings*>(entry->object);
    }
    return nullptr;
}
