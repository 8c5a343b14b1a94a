#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"

#include <unordered_map>

namespace
{
// Made on first use and never destroyed: textures may be released by
// destructors of other objects at exit.
std::unordered_map<uint32_t, GLESTexture>& Records()
{
    static auto* records = new std::unordered_map<uint32_t, GLESTexture>();
    return *records;
}
}

namespace TextureRecordMap
{
GLESTexture* Find(TextureID id)
{
    auto& records = Records();
    const auto found = records.find(id.m_ID);
    return found != records.end() ? &found->second : nullptr;
}

GLESTexture& Insert(TextureID id)
{
    return Records()[id.m_ID];
}

void Erase(TextureID id)
{
    Records().erase(id.m_ID);
}

size_t Size()
{
    return Records().size();
}

void Clear()
{
    Records().clear();
}
}
