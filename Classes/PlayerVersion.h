#pragma once
#include <string>

// The line the player prints first: engine word, version and platform.
std::string GetPlayerVersionLine();
