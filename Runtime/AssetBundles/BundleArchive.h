#pragma once
#include <string>
#include <vector>

// The storage record of a loaded asset bundle: where it lives and the names of
// the files stored in it, kept sorted by name (byte order).
struct BundleArchiveEntry
{
    std::string name;
};

struct BundleArchive
{
    std::string path;
    std::vector<BundleArchiveEntry> files;  // sorted by name
};
