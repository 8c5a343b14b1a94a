#pragma once
#include <cstdint>
#include <set>
#include <string>

// Path-based file utilities. All of them route through the file-system router,
// so they serve local, memory ("mem:/") and bundle ("archive:/") paths alike.

bool IsDirectoryCreated(const std::string& path);
// Exists and is not a directory.
bool FileExists(const std::string& path);
bool IsAbsoluteFilePath(const std::string& path);
std::string PathToAbsolutePath(const std::string& path);
// Inserts every path listed in the directory (not recursive); true even for a
// missing directory.
bool GetFolderContentsAtPath(const std::string& path, std::set<std::string>& paths);
// The whole file; false (and out empty) unless exactly its size came.
bool ReadStringFromFile(std::string* out, const std::string& path);
bool WriteBytesToFile(const void* data, uint64_t length, const std::string& path);
bool ReadFromFile(const std::string& path, void* buffer, uint64_t position, uint64_t length);
bool DeletePathRecursive(const std::string& path);
// False when a file is at path; true when the directory exists or could be
// created, else prints "CreateDirectory '<path>' failed: <reason>".
bool CreateDirectoryWithReport(const std::string& path);
uint64_t GetFileLength(const std::string& path);
bool SetFileFlags(const std::string& path, uint32_t mask, uint32_t flags);
bool IsFileLocked(const std::string& path);
void SetCurrentDirectory(const std::string& path);
void ResetCurrentDirectory();
