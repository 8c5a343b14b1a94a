#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Utilities/dynamic_array.h"

class AfterLoadQueue;
class Object;
typedef int32_t InstanceID;

// Switching levels once the background loader has read one. A single-level
// load destroys the previous level (except what is kept alive and the
// assets), integrates and wakes the new objects, tells the scripts and resets
// the time bookkeeping; additive loads and the main data only integrate and
// wake. Main thread only.

// The loaded level, as the player records it.
struct PlayerLevelState
{
    // Index in the build settings' scene list; negative when the level did
    // not come from that list.
    int levelIndex;
    std::string levelName;
    // Objects that survive level switches.
    dynamic_array<InstanceID> keepAliveObjects;
};
// Made by the start-up registry with level -1.
PlayerLevelState& GetPlayerLevelState();

// No kept objects, the index, no name.
void ResetLevelState(int levelIndex);
// The object (0 for null) and its game-object hierarchy survive the
// following single-level loads.
void KeepAliveOnLevelLoad(Object* object);
// A single-level switch to the objects of awakeQueue.
void PlayerLoadLevel(int levelIndex, const std::string& levelPath, AfterLoadQueue& awakeQueue);
// Additive loads (modes 1 and 5): register and wake.
void PlayerIntegrateAdditive(const std::string& levelPath, AfterLoadQueue& awakeQueue, int mode);
// The first scene, read from the main data.
void PlayerIntegrateMainData(AfterLoadQueue& awakeQueue);
// The scene's name in the build settings, else the name stored for a scene
// outside the list (its path's last component without extension).
std::string GetLoadedLevelName();
// While an additive load's objects are registered and woken, the loaded
// scene's name (its path's last component without extension); else empty.
std::string GetAdditiveLevelName();
// Destroys every game object that is neither protected (hide flag 4) nor an
// asset, then the level's managers; prints "UnloadTime: %f ms\n".
void UnloadLevelObjects();
// Hide flag 4: kept through level unloads and the shutdown's game-object pass.
bool IsProtectedFromLevelUnload(const Object& object);
// The unprotected game objects that are assets (persistent) or not: root
// hierarchies first, their children going with them, then whatever of them
// is left (children whose parent was of the other kind).
void DestroyUnprotectedGameObjects(bool persistent);

// The shell's on-screen keyboard, hidden when a level loads; the shell, which
// sits above the player, installs it.
void SetOnScreenKeyboardHideHandler(void (*hide)());
