/*
 * Keeps a texture and the bindings that show it in step, and supplies default texture ids and
 * shader decode values. The links run both ways: the texture lists its users, and each user stores
 * the texture and its own index in that list, so removal needs no search. A new mip bias or UV
 * scale is stored first and then passed to the users, while a new filter mode goes through
 * ApplySettings, which also hands the settings to the device. The list has no lock.
 */
#include "Runtime/Graphics/Texture.h"

#include <cmath>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
TextureID g_DefaultTextures[kTexDimCount];

// The sRGB curve up to 1 and a plain 2.2 power above it; both give 1 at 1, and 0.5 becomes about
// 0.214. Negative input takes the linear branch, so pow gets no negative base.
float GammaToLinear(float x)
{
    if (x <= 0.04045f)
        return x / 12.92f;
    if (x < 1.0f)
        return std::pow((x + 0.055f) / 1.055f, 2.4f);
    return std::pow(x, 2.2f);
}
}

IMPLEMENT_REGISTER_CLASS(Texture, nullptr, nullptr, nullptr)

// The device hands out the id; textures made before any device exists take
// the next value of the same counter.
Texture::Texture(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_TexID(IsGfxDevice() ? GetGfxDevice().AllocateTextureID() : AllocateGlobalTextureID()),
      m_TexelSizeX(1.0f),
      m_TexelSizeY(1.0f),
      m_TexEnvUsers(kMemTexture)
{
}

Texture::~Texture()
{
    // Clears the users' fields directly: RemoveTexEnvUser would reorder and shrink the list during
    // the loop.
    for (Prismel::TexEnv* user : m_TexEnvUsers)
    {
        user->m_Texture = nullptr;
        user->m_UserIndex = 0;
    }
}

void Texture::ApplySettings()
{
    // sRGB needs both active colour space 1 and a non-zero mode on the texture; either alone gives
    // linear.
    const TextureColorSpace colorSpace =
        GetActiveColorSpace() == 1 && m_ColorSpaceMode != 0 ? kTexColorSpaceSRGB : kTexColorSpaceLinear;
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), colorSpace);
    for (Prismel::TexEnv* user : m_TexEnvUsers)
        user->OnMipBiasChanged(m_TextureSettings.m_MipBias);
}

void Texture::SetUVScale(float x, float y)
{
    m_UVScaleX = x;
    m_UVScaleY = y;
    for (Prismel::TexEnv* user : m_TexEnvUsers)
        user->OnUVScaleChanged(x, y);
}

void Texture::SetMipBias(float bias)
{
    if (m_TextureSettings.m_MipBias == bias)
        return;
    m_TextureSettings.m_MipBias = bias;
    for (Prismel::TexEnv* user : m_TexEnvUsers)
        user->OnMipBiasChanged(bias);
}

void Texture::SetFilterMode(int mode)
{
    if (m_TextureSettings.m_FilterMode == mode)
        return;
    m_TextureSettings.m_FilterMode = mode;
    ApplySettings();
}

// The binding must not be registered elsewhere: its old texture and index are overwritten here,
// and the old list would keep its pointer.
void Texture::AddTexEnvUser(Prismel::TexEnv& binding)
{
    binding.m_Texture = this;
    binding.m_UserIndex = m_TexEnvUsers.size();
    m_TexEnvUsers.push_back(&binding);
}

void Texture::RemoveTexEnvUser(Prismel::TexEnv& binding, size_t index)
{
    // An index that does not name this binding changes nothing: the list
    // would lose another user.
    if (index >= m_TexEnvUsers.size() || m_TexEnvUsers[index] != &binding)
        return;
    Prismel::TexEnv* last = m_TexEnvUsers.back();
    m_TexEnvUsers[index] = last;
    // Must come before the binding is cleared: when the binding is itself the last user, both
    // names mean the same object, and its index has to end as 0.
    last->m_UserIndex = index;
    m_TexEnvUsers.pop_back();
    binding.m_Texture = nullptr;
    binding.m_UserIndex = 0;
}

Vector4f GetTextureDecodeValues(int usageMode, bool linear, float intensity)
{
    switch (usageMode)
    {
    case 0: return Vector4f(linear ? GammaToLinear(intensity) : intensity, 0.01f, 0.0f, 0.0f);
    case 1:
    case 7: return Vector4f(2.0f * intensity, 0.01f, 0.0f, 0.0f);
    case 2:
    case 5:
        // For intensity 1 this gives (34.49, 2.2, 0, 0) in linear space and (5, 1, 0, 0)
        // otherwise.
        if (linear)
            return Vector4f(34.493244f * GammaToLinear(intensity), 2.2f, 0.0f, 0.0f);
        return Vector4f(5.0f * intensity, 1.0f, 0.0f, 0.0f);
    case 4: return Vector4f(2.0f, 0.01f, -1.0f, 0.0f);
    default: return Vector4f(1.0f, 0.01f, 0.0f, 0.0f);
    }
}

TextureID GetDefaultTextureForDimension(int dimension)
{
    return dimension >= 0 && dimension < kTexDimCount ? g_DefaultTextures[dimension] : TextureID();
}

void SetDefaultTextureForDimension(int dimension, TextureID texture)
{
    if (dimension >= 0 && dimension < kTexDimCount)
        g_DefaultTextures[dimension] = texture;
}

void SetGlobalShaderTexture(Texture* texture, int nameID)
{
    GetGlobalShaderState().globalProperties.SetTextureWithScaleOffset(nameID, texture, Vector2f(1.0f, 1.0f),
                                                                      Vector2f(0.0f, 0.0f));
}
