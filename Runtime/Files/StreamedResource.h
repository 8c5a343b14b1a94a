#pragma once
#include <cstdint>
#include <string>

// Names a byte range in another file (the audio clip's sound data, for one).
struct StreamedResource
{
    std::string m_Source;  // the path of the file that holds the bytes
    uint64_t m_Offset = 0;
    uint64_t m_Size = 0;

    bool operator==(const StreamedResource& other) const
    {
        return m_Source == other.m_Source && m_Offset == other.m_Offset && m_Size == other.m_Size;
    }
    bool operator!=(const StreamedResource& other) const { return !(*this == other); }
};
