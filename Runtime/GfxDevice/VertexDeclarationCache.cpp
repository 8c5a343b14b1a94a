/*
 * Looks up vertex declarations by the raw bytes of their channel layout and has the subclass
 * create the missing ones. The returned pointers stay owned by the cache and are invalid after
 * Clear.
 */
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

#include <cstring>

static_assert(sizeof(ChannelInfo) == 4, "a layout is compared as its bytes");

VertexDeclaration* VertexDeclarationCache::GetVertexDeclaration(const ChannelInfo* channels)
{
    if (channels == nullptr)
        return nullptr;
    // Bytewise order of the four one-byte fields is their field-by-field order.
    Key key;
    std::memcpy(key.data(), channels, key.size());
    auto found = m_Declarations.find(key);
    if (found != m_Declarations.end())
        return found->second;
    VertexDeclaration* declaration = CreateDeclaration(channels);
    // A failed creation is not stored, so the next request for that layout tries again.
    if (declaration != nullptr)
        m_Declarations.emplace(key, declaration);
    return declaration;
}

void VertexDeclarationCache::Clear()
{
    for (auto& entry : m_Declarations)
        DestroyDeclaration(entry.second);
    m_Declarations.clear();
}
