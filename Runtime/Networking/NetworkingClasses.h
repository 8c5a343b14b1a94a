#pragma once

// Puts the network manager's class in place of its placeholder; called
// before the engine registers its classes. quitRequested answers whether the
// input manager's quit was requested (the manager acts on the quit sequence
// only then); null: never.
void RegisterNetworkingClasses(bool (*quitRequested)());
