#pragma once
// Helpers shared by the file-system handlers of this directory.
#include "Runtime/Files/FileEntry.h"

// Moves the bytes of from into to through two accessors in 64 KiB pieces.
bool CopyFileThroughAccessors(FileEntry& from, FileEntry& to);
