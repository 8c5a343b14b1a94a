#pragma once
#include <cstdio>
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
