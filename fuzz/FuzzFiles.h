#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Files a harness writes for each input (its folder tree of the moment).
inline bool WriteFuzzFile(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return true;
}

// Empties a harness's folder: files, links, FIFOs and empty folders one
// level down (what a harness makes there).
inline void ClearFuzzFolder(const std::string& folder)
{
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "/" + name;
            if (unlink(path.c_str()) != 0)
                rmdir(path.c_str());
        }
        closedir(dir);
    }
}

// The folder (one per harness and process) goes at exit.
inline void RemoveFuzzFolderAtExit(const std::string& folder)
{
    static std::string* kept = nullptr;
    if (kept != nullptr)
        return;
    kept = new std::string(folder);
    std::atexit([] {
        ClearFuzzFolder(*kept);
        rmdir(kept->c_str());
    });
}
