#include "Runtime/Serialize/ResourceImage.h"

#include <cstdio>

#include "Runtime/Allocator/MemoryMacros.h"

ResourceImage::ResourceImage(const std::string& path, bool streamed) : m_Data(nullptr), m_Size(0), m_Path(path)
{
    if (streamed)
        return;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return;
    if (std::fseek(file, 0, SEEK_END) == 0)
    {
        const long length = std::ftell(file);
        if (length > 0 && std::fseek(file, 0, SEEK_SET) == 0)
        {
            m_Data = AllocateWithLabel(static_cast<size_t>(length), 16, kMemResource, kAllocateOptionNone, "", __LINE__);
            if (m_Data != nullptr && std::fread(m_Data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length))
                m_Size = static_cast<size_t>(length);
            else
            {
                FreeWithLabel(m_Data, kMemResource);
                m_Data = nullptr;
            }
        }
    }
    std::fclose(file);
}

ResourceImage::~ResourceImage()
{
    FreeWithLabel(m_Data, kMemResource);
}
