#pragma once
// A built-in resources file: objects of the given classes (named as the
// table's rows) at the given local identifiers, only for the rows a caller
// needs (the demo's data, a test's); the built-in path points at it and the
// table is filled afresh.
#include <cstdint>
#include <string>
#include <vector>

class Object;

namespace orvex::tools
{
struct BuiltinObject
{
    int64_t localIdentifier;
    int classID;
    const char* name;
    // The text of a text asset (shaders: stored, parsed when loaded).
    const char* script = nullptr;
    // Fills the object before it is written (a texture's pixels).
    void (*prepare)(Object& object) = nullptr;
};

// Writes the file to path (the objects are made for writing and destroyed
// again); false when it cannot be written.
bool WriteBuiltinResourcesFile(const std::string& path, const std::vector<BuiltinObject>& objects);
// Points the built-in resources path at the file (closing the file it named
// before and forgetting which of its objects were destroyed) and fills a new
// table.
void UseBuiltinResourcesFile(const std::string& path);
// Hands the built-in resources back as the process had them before the first
// UseBuiltinResourcesFile: the objects loaded from the caller's file are
// destroyed, the file is closed, the path points where the persistence
// start-up pointed it, and the table is empty again (nothing when no file
// was used).
void StopUsingBuiltinResourcesFile();
}
