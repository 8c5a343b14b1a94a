#pragma once
#include <string>
#include <vector>

// The process arguments, handed over once by the program entry before the
// engine starts. The vector is kept, not copied: it must outlive the engine.
void SetupArgv(int argc, const char* const* argv);
int GetArgc();
const char* const* GetArgv();

// Neither -batchmode nor -automated was given.
bool IsHumanControllingUs();
// -runUnitTests was given.
bool IsRunningUnitTests();

// An argument names an option when it is "-" + the name, in any letter case.
// The values are the arguments after the first one that names the option, up
// to the next argument that begins with '-'.
std::vector<std::string> GetValuesForARGV(const std::string& name);
// Whether an argument names the option.
bool HasARGV(const std::string& name);
// The first of those values, or an empty string.
std::string GetFirstValueForARGV(const std::string& name);
