#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Files from outside are opened only when they are regular files. A
// directory opens for reading on Linux and fails at the first read (a C++
// stream throws from there), a FIFO blocks the opener until a writer comes,
// and a device reads without end: each is refused here before anything is
// read, without blocking (the path is opened non-blocking for the check).
// No function here throws.
//
// A refusal of a path that exists (it is not a regular file, it holds more
// bytes than its reader takes, or its reader could not take what it holds)
// is said on the standard error, once per path ("refused <path>: <reason>"),
// and kept for the process, so that a program can tell that a file it was
// given was not read; a path that does not exist is no refusal.
namespace orvex::platform
{
// A descriptor open for reading, or -1 (errno set: EISDIR for a directory,
// EINVAL for another kind of file, or the system's own code).
int OpenRegularFile(const char* path);
// fopen's modes ("r", "w", "a", each with "+" and "b"): a path that exists
// and is not a regular file is refused (null, errno as above) and left as it
// is; the writing modes create a missing file, and "w" empties it only once
// it is known to be regular.
std::FILE* OpenRegularStream(const char* path, const char* mode);
// The whole of a regular file holding at most limit bytes (its size is
// checked before anything is allocated); false, with bytes empty, for any
// other path, a larger file or a read that fails or comes up short.
bool ReadRegularFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit);
// A file its reader will not take for a reason of its own (a picture that
// does not decode, a key file past its reader's size): refused as the road
// refuses, with the reason.
void RefuseFile(const std::string& path, const std::string& reason);
// The refusals so far, "<path>: <reason>" in the order they came (any thread).
std::vector<std::string> RefusedFiles();
// Why the path was refused ("not a regular file", ...); empty when it was not.
std::string RefusalOf(const std::string& path);
}
