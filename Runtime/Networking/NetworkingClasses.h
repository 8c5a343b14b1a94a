#pragma once

// Puts the network manager's and network view's classes in place of their placeholders; called
// before the engine registers its classes. quitRequested answers whether the
// input manager's quit was requested (the manager acts on the quit sequence
// only then); null: never.
void RegisterNetworkingClasses(bool (*quitRequested)());
