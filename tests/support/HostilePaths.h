#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Paths where a reader expects a file and finds something else: a folder, a
// FIFO with no writer (opening it for reading blocks, reading it never ends),
// a file that cannot be read (mode 000 for a user; for root, who reads any
// mode, /proc/self/mem: a regular file whose reads fail) and a file that is
// gone (named, then removed). Made in a folder of the caller's; each path's
// name ends in the extension given, so readers that pick by extension take it.
namespace orvex::test
{
struct HostilePath
{
    const char* kind;
    std::string path;
};

inline std::vector<HostilePath> MakeHostilePaths(const std::string& folder, const std::string& extension)
{
    const std::string directory = folder + "/folder" + extension;
    const std::string fifo = folder + "/fifo" + extension;
    const std::string locked = folder + "/locked" + extension;
    const std::string gone = folder + "/gone" + extension;
    ::mkdir(directory.c_str(), 0755);
    ::mkfifo(fifo.c_str(), 0644);
    std::string unreadable = "/proc/self/mem";
    if (::geteuid() != 0)
    {
        if (FILE* file = std::fopen(locked.c_str(), "wb"))
        {
            std::fputs("P5\n1 1\n255\nA", file);
            std::fclose(file);
        }
        ::chmod(locked.c_str(), 0);
        unreadable = locked;
    }
    if (FILE* file = std::fopen(gone.c_str(), "wb"))
        std::fclose(file);
    ::unlink(gone.c_str());
    return {{"a folder", directory}, {"a FIFO", fifo}, {"an unreadable file", unreadable}, {"a vanished file", gone}};
}

// Removes what MakeHostilePaths made in the folder.
inline void RemoveHostilePaths(const std::string& folder, const std::string& extension)
{
    ::rmdir((folder + "/folder" + extension).c_str());
    ::unlink((folder + "/fifo" + extension).c_str());
    ::unlink((folder + "/locked" + extension).c_str());
}
}
