#pragma once
#include <string>

// The part of the player's start-up and shutdown that brings up persistence,
// until the asset-loading subsystem has its own start-up.

// Before any file is opened: the built-in resources under the data folder,
// the extra built-in resources in their lower-case spelling, and the manager.
void InitializePersistence();
// The global managers preloaded from "mainData" before graphics; on failure
// "PlayerInitEngineNoGraphics settings: %s\n" is printed and false returned.
bool PlayerPreloadMainData(std::string* error = nullptr);
// The remaining global managers from "mainData" once graphics are up; on
// failure "PlayerInitEngineGraphics: %s\n" is printed and false returned.
bool PlayerLoadMainData(std::string* error = nullptr);
void CleanupPersistence();
