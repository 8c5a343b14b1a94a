#include "Runtime/Serialize/ResourceImage.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/FileUtilities.h"

ResourceImage::ResourceImage(const std::string& path, bool streamed) : m_Data(nullptr), m_Size(0), m_Path(path)
{
    if (streamed)
        return;
    const uint64_t length = GetFileLength(path);
    if (length == 0)
        return;
    m_Data = AllocateWithLabel(static_cast<size_t>(length), 16, kMemResource, kAllocateOptionNone, "", __LINE__);
    if (m_Data != nullptr && ReadFromFile(path, m_Data, 0, length))
    {
        m_Size = static_cast<size_t>(length);
        return;
    }
    // An image that cannot be read in full has no data.
    FreeWithLabel(m_Data, kMemResource);
    m_Data = nullptr;
}

ResourceImage::~ResourceImage()
{
    FreeWithLabel(m_Data, kMemResource);
}
