#pragma once
#include <string>

// The application's folders. On the phone they came from the main bundle and
// the standard-directory search; here they are settable and default to
// environment variables, so tests and tools can point the engine anywhere.
//
// Any thread may get and set them; a pointer returned by a getter stays valid
// and keeps its text (a set makes a new text for the getters after it).

// The application bundle's folder: ORVEX_BUNDLE_PATH, else the folder of the
// running program. Read once and kept until set again.
const char* GetBundlePath();
// Replaces the bundle path; null returns to the default.
void SetBundlePath(const char* path);

// The user caches folder: ORVEX_CACHES_PATH, else XDG_CACHE_HOME, else
// HOME + "/.cache"; empty when none of them is set. Read once and kept.
const char* GetCachesPath();
// Replaces the caches folder; null returns to the default.
void SetCachesPath(const char* path);

// The application's Library folder (the download cache lives in it):
// ORVEX_LIBRARY_PATH, else XDG_DATA_HOME, else HOME + "/.local/share"; empty
// when none of them is set. Read once and kept.
const char* GetLibraryPath();
// Replaces the Library folder; null returns to the default.
void SetLibraryPath(const char* path);

// The application's Documents folder (screenshots with a relative path go
// there): ORVEX_DOCUMENTS_PATH, else HOME + "/Documents"; empty when neither
// is set. Read once and kept.
const char* GetDocumentsPath();
// Replaces the Documents folder; null returns to the default.
void SetDocumentsPath(const char* path);

// The same caches folder as a string; empty when the platform reports none.
std::string GetUserCachesFolder();

// With exclude set, stores the extended attribute that keeps the file out of
// the device backup (one byte, value 1) on path; otherwise removes it. True when
// the system call succeeded (false, for instance, on a file system without
// user attributes, or when there was no attribute to remove).
bool SetExcludedFromBackup(const char* path, bool exclude);

// The attribute's name on this system (Linux keeps user attributes under "user.").
extern const char* const kBackupExclusionAttributeName;
