#pragma once
#include <string>

#include "Runtime/Utilities/dynamic_array.h"

class AfterLoadQueue;
typedef int32_t InstanceID;

// Loading the manager singletons into the manager context: the global ones
// from the main data at start-up, the per-scene ones after each scene load.

// Before graphics: the seven managers that start-up needs first (player,
// input, build, graphics and quality settings, run-time initialisation, cloud
// services). An error text when one is missing, else empty.
std::string PreloadGlobalManagers(const std::string& path);
// Once graphics are up: every global manager, created from code when the file
// has none; then the validation and the reserved instance-ID ranges. An error
// text ("PlayerLoadGlobalManagers: ...") when validation fails, else empty.
std::string LoadGlobalManagers(const std::string& path);
// Every entry gets the one loaded manager of its class; the text lists the
// global managers that are missing or loaded more than once.
std::string ValidateManagerContext();
// After a scene's objects were read into queue: its managers are woken (and
// taken out of the queue), then every entry gets the loaded manager of
// exactly its class, or a new one with its defaults.
void BindSceneManagers(AfterLoadQueue& queue);
// The instance IDs of the per-scene managers in the context, in index order.
void CollectSceneManagerIDs(dynamic_array<InstanceID>& out);
// Destroys the per-scene managers still loaded.
void DestroySceneManagers();
