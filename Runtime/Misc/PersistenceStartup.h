#pragma once
#include <string>

// The part of the player's start-up and shutdown that brings up persistence,
// until the asset-loading subsystem has its own start-up.

// Before any file is opened: the manager, the built-in resources under the
// application folder (the bundle folder when none is given) and the extra
// built-in resources in their lower-case spelling.
void InitializePersistence(const std::string& appPath = std::string());
// The global managers preloaded from "mainData" before graphics; on failure
// "PlayerInitEngineNoGraphics settings: %s\n" is printed and false returned.
bool PlayerPreloadMainData(std::string* error = nullptr);
// The remaining global managers from "mainData" once graphics are up; on
// failure "PlayerInitEngineGraphics: %s\n" is printed and false returned.
bool PlayerLoadMainData(std::string* error = nullptr);
void CleanupPersistence();
