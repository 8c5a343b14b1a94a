#include "Runtime/Graphics/Texture.h"

#include <atomic>

#include "Runtime/BaseClasses/ClassRegistry.h"

namespace
{
std::atomic<uint32_t> g_NextTextureID{1};
}

IMPLEMENT_REGISTER_CLASS(Texture, nullptr, nullptr, nullptr)

Texture::Texture(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_TexID(AllocateTextureID()), m_TexelSizeX(1.0f), m_TexelSizeY(1.0f)
{
}

TextureID Texture::AllocateTextureID()
{
    TextureID id;
    id.m_ID = g_NextTextureID.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void Texture::ApplySettings()
{
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), kTexColorSpaceLinear);
}
