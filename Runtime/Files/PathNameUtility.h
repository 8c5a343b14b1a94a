#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Engine paths are plain texts with '/' as the only separator.

// a and b joined with exactly one '/' between them; an empty side gives the other.
std::string AppendPathName(std::string_view a, std::string_view b);
// path + "." + extension; an empty extension leaves the path as it is.
std::string AppendPathNameExtension(std::string_view path, std::string_view extension);
// The text after the last '.' of the last component; empty when it has none.
std::string GetPathNameExtension(std::string_view path);
// The path without the extension of its last component.
std::string DeletePathNameExtension(std::string_view path);
// The text before the last '/'; empty when there is none.
std::string DeleteLastPathNameComponent(std::string_view path);
// The text after the last '/'; the whole path when there is none.
std::string GetLastPathNameComponent(std::string_view path);
// Drops one leading '/' from a path longer than one character that does not
// begin with "//"; any other path is returned as it is.
std::string RemoveLeadingSlash(std::string_view path);
// Every '\' of the C string becomes '/', in place.
void ConvertSeparators(char* text);

// With atStart, skips prefix (its first length characters) when text begins with
// it; otherwise skips past its first occurrence anywhere in text (nothing when
// absent). Then skips every '/' that follows.
const char* SkipPathPrefix(const char* text, const char* prefix, size_t length, bool atStart);

// Turns the path forms of other systems (\\?\C:\x, \\?\UNC\server\share\x,
// \\.\x, \\server\share\x, C:\x) into plain '/' paths.
std::string StripPathPrefixes(std::string_view path);
// Strips prefixes, folds "//", removes "." and resolves ".." against the
// component before it. A ".." with nothing left to cancel is kept, unless
// relative is set, which drops it and never puts a leading '/'.
std::string NormalizePath(std::string_view path, bool relative);

// File helpers, through the file-system router.
// True when path is a folder; when nothing is there, creates it and tells whether that worked.
bool CreateDirectory(const std::string& path);
// True when path is a file; when nothing is there, creates an empty file.
bool CreateFile(const std::string& path);
// False when nothing exists at path; otherwise the handler's delete.
bool DeleteFileOrDirectory(const std::string& path, bool recursive);
// Creates every missing folder of path, parents first.
bool CreateDirectoryRecursive(const std::string& path);
// Moves a file or folder; a target folder must exist and the target must not be
// an existing folder, unless from and to differ in letter case only.
bool MoveFileOrDirectory(const std::string& from, const std::string& to);

// The application bundle's folder.
std::string GetApplicationContentsPath();
// The bundle's "Data" folder.
std::string GetDataFolder();
// The user's caches folder, created when missing; empty when there is none or
// it cannot be created.
std::string GetCachesFolder();
