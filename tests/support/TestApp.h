#pragma once
#include <functional>
#include <string>
#include <vector>

class Object;

namespace orvex::test
{
// Writes appPath/Data/mainData with one manager of each class (the seven
// preloaded ones, the tag manager and the script manager when none are given), each adjusted by
// configure first. The managers need the engine's classes, and a process
// starts the engine only once: a child process brings the classes up as the
// player does, writes the file and ends, so the caller can start the player
// afterwards. True when the file was written.
bool WriteTestApp(const std::string& appPath, const std::vector<int>& managerClassIDs = {},
                  const std::function<void(Object& manager)>& configure = {});
}
