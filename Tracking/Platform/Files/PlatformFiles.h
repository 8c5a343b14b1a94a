#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The platform layer's files and folders: where the kit's folders are, how a
// path with a location becomes an absolute path, and stdio files behind
// plain handles. Results follow the platform core's conventions (0 / -1, or
// null, with the last-error code).
//
// Folders: the resource folder is the application bundle's; the kit's data
// folder is "VRIX" in the caches folder, its media folder "VRIX/sdcard". A
// path beginning "/sdcard/" is placed in the media folder, whatever its
// location. Resolved paths are at most kPLPathMax characters: a longer one
// fails with kPLErrorFailed rather than being cut.

// Location codes of the known locations, searched in this order.
constexpr int32_t kPLLocationResource = 0x40000092;
constexpr int32_t kPLLocationData = 0x40000098;
constexpr int32_t kPLLocationDataToo = 0x40000418;
constexpr int32_t kPLLocationMedia = 0x400000C8;

// Folder kinds of PLGetLocationFolder.
constexpr int32_t kPLFolderNone = -1;  // the path as given
constexpr int32_t kPLFolderResource = 0;
constexpr int32_t kPLFolderData = 1;
constexpr int32_t kPLFolderDataToo = 2;
constexpr int32_t kPLFolderMedia = 3;

constexpr uint32_t kPLPathMax = 1023;

struct PLLocation
{
    int32_t code;
    int32_t second;  // -1: any
};

// A path with its location; a null location takes the path as given
// (absolute, or relative to the working folder).
struct PLLocatedPath
{
    const char* path;
    const PLLocation* location;
};

// Open flags: read, write, append, create, truncate, binary, text.
constexpr uint32_t kPLFileRead = 0x01;
constexpr uint32_t kPLFileWrite = 0x02;
constexpr uint32_t kPLFileAppend = 0x04;
constexpr uint32_t kPLFileCreate = 0x08;
constexpr uint32_t kPLFileTruncate = 0x10;
constexpr uint32_t kPLFileBinary = 0x20;
constexpr uint32_t kPLFileText = 0x40;

struct PLFile;

// The folder of the kind joined with the path (path null: the folder). 1 when
// resolved, 0 with kPLErrorFailed for an unknown kind, a missing folder or a
// result too long. With a buffer, size is its capacity on the way in (too
// small: kPLErrorInvalidArgument, 0); size receives the characters plus one.
int32_t PLGetLocationFolder(int32_t kind, const char* path, char* buffer, uint32_t* size);
// The location's folder kind (null location: kPLFolderNone), or -1 with
// kPLErrorInvalidArgument for a null path or a location that matches no row.
int32_t PLMatchLocation(const PLLocatedPath* located);
// Matches the location and resolves through PLGetLocationFolder (two-call
// size protocol as there). 0 or -1.
int PLResolvePath(const PLLocatedPath* located, char* buffer, uint32_t* size);
// 1 when the resolved path names an existing file or folder, else 0.
int PLFileExists(const PLLocatedPath* located);
// Removes a file or an empty folder; the system refusing: kPLErrorFailed.
int PLFileRemove(const PLLocatedPath* located);
// Puts the file in place of the other, replacing it in one step (both in one
// folder); the system refusing: kPLErrorFailed.
int PLFileRename(const PLLocatedPath* from, const PLLocatedPath* to);
// One folder (mode 0755) whose parent exists; the system refusing: kPLErrorFailed.
int PLMakeDirectory(const PLLocatedPath* located);
// The folders module's first start-up step: the data folder (with every
// folder above it) and the media folder in it. 0 or -1.
int PLCreateDataFolders();

// Flags matching no mode ("r", "w", "a", "r+", "w+", "a+"; binary or text
// ignored when choosing): kPLErrorInvalidArgument. The stream failing to
// open, or a path that exists and is not a regular file (a directory, a
// FIFO, a device: refused without blocking and left as it is):
// kPLErrorFailed.
PLFile* PLFileOpen(const PLLocatedPath* located, uint32_t flags);
// The mode text of the flags ("rb", "wt", ...) or null when none matches.
const char* PLFileModeForFlags(uint32_t flags);
// The row of the location table the file was opened under (-1: none).
int32_t PLFileLocationIndex(const PLFile* file);
int PLFileClose(PLFile* file);
int PLFileFlush(PLFile* file);
// Elements read or written; fewer than asked stores kPLErrorFailed (end of
// file included); a null handle or buffer: kPLErrorInvalidArgument and 0.
size_t PLFileRead(PLFile* file, void* buffer, size_t elementSize, size_t count);
size_t PLFileWrite(PLFile* file, const void* data, size_t elementSize, size_t count);
// Characters written; 0 when the write fails, or (kPLErrorInvalidArgument)
// for a null handle or format.
int PLFilePrintf(PLFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int PLFileVPrintf(PLFile* file, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
int PLFileIsEOF(PLFile* file);
// Origins 0 start, 1 current, 2 end; another: kPLErrorOutOfRange.
int PLFileSeek(PLFile* file, int64_t offset, int32_t origin);
int PLFileTell(PLFile* file, uint64_t* position);
// Installs the folders module's hooks (the data folders at the first step).
void PLInstallFolderHooks();
