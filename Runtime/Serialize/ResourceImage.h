#pragma once
#include <cstddef>
#include <string>

// The whole content of a companion file of a serialized file ("resS", "resG",
// "res"), from which array transfers take their bulk data. A streamed image
// keeps only its path and reads nothing.
class ResourceImage
{
public:
    ResourceImage(const std::string& path, bool streamed);
    ~ResourceImage();
    ResourceImage(const ResourceImage&) = delete;
    ResourceImage& operator=(const ResourceImage&) = delete;

    // Null for a streamed image, or when the file could not be read.
    const void* GetData() const { return m_Data; }
    size_t GetSize() const { return m_Size; }
    const std::string& GetPath() const { return m_Path; }

private:
    void* m_Data;
    size_t m_Size;
    std::string m_Path;
};
