#pragma once
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// A harness's folder or file goes at exit, with all it holds (links are
// removed, not followed). Each harness has its own, and the seed replay runs
// every harness in one process: all of them are kept, each once.
inline void RemoveFuzzPathAtExit(const std::string& path)
{
    static std::vector<std::string>* kept = nullptr;
    if (kept == nullptr)
    {
        kept = new std::vector<std::string>();
        std::atexit([] {
            for (const std::string& each : *kept)
            {
                std::error_code ignored;
                std::filesystem::remove_all(each, ignored);
            }
        });
    }
    for (const std::string& each : *kept)
        if (each == path)
            return;
    kept->push_back(path);
}

inline void RemoveFuzzFolderAtExit(const std::string& folder)
{
    RemoveFuzzPathAtExit(folder);
}

// A new folder below TMPDIR (a seed replay's private folder, which goes
// with it) named after the harness, removed at exit.
inline std::string MakeFuzzFolder(const char* name)
{
    std::string made = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
    if (mkdtemp(made.data()) == nullptr)
        __builtin_trap();
    RemoveFuzzFolderAtExit(made);
    return made;
}

// The bytes as a file; false when it cannot be written whole.
inline bool WriteFuzzBytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// A map text file as one input: a little-endian 16-bit description length,
// a 32-bit data length, the description, the data file and a keyframe image
// (the rest), written as "map.xml", "data.txt" and "kf_0.png" in the folder
// (the lengths capped by what the input holds). False for an input shorter
// than the two lengths.
inline bool WriteMapTextFiles(const std::string& folder, const uint8_t* data, size_t size)
{
    if (size < 6)
        return false;
    size_t rest = size - 6;
    const size_t descriptionLength = std::min<size_t>(data[0] | (data[1] << 8), rest);
    rest -= descriptionLength;
    const size_t dataLength =
        std::min<size_t>(data[2] | (data[3] << 8) | (size_t(data[4]) << 16) | (size_t(data[5]) << 24), rest);
    const uint8_t* description = data + 6;
    const uint8_t* text = description + descriptionLength;
    const uint8_t* image = text + dataLength;
    WriteFuzzBytes(folder + "/map.xml", description, descriptionLength);
    WriteFuzzBytes(folder + "/data.txt", text, dataLength);
    WriteFuzzBytes(folder + "/kf_0.png", image, size - 6 - descriptionLength - dataLength);
    return true;
}
