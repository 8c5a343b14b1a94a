/*
 * Holds one texture binding of a shader property together with its scale, offset and mip bias, and
 * passes it to the device. SetTexture picks the handle to use, falling back to a named default,
 * and registers the object as a user of the texture. The On... methods take changed mip bias and
 * UV scale, refresh the attached scale and offset vector, and mark the owning sheet changed.
 * GetTextureBinding makes the last choice of a default when there is still no handle. Helpers for
 * dimensions, look-up and packed combiner words follow.
 */
#include "Runtime/Shaders/TexEnv.h"

#include <cmath>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderLanguage.h"

namespace Prismel
{
namespace
{
const char* const kDimensionNames[kTexDimCount] = {"NONE", "1D", "2D", "3D", "cubemap", "any"};

// An absolute tolerance, suited to the comparisons with 0 and 1 made below.
bool NearlyEqual(float a, float b)
{
    return std::fabs(a - b) <= 1e-6f;
}

// The handle of a default texture name: a built-in texture's binding on the
// device, or the global sheet's binding of an ordinary name.
TextureID DefaultTextureHandle(FastPropertyName name)
{
    if (!name.IsValid())
        return TextureID();
    // The order matters: built-in textures are read from the device, other built-in names have no
    // texture, and only what remains may use name.index to search the global sheet.
    if (name.IsBuiltinTexture())
        return IsGfxDevice() ? GetGfxDevice().GetBuiltinParamValues().GetTexEnv(name.BuiltinIndex()).GetEffectiveHandle()
                             : TextureID();
    if (name.IsBuiltin())
        return TextureID();
    const TextureProperty* global = GetGlobalShaderState().globalProperties.FindTexture(name.index);
    return global != nullptr ? global->texEnv->GetEffectiveHandle() : TextureID();
}

// The two targets are independent and either may be left out: a null out or a slot outside the
// built-in range skips that write. A non-null out needs room for four floats.
void WriteVector(float* out, int builtinSlot, const Vector4f& value)
{
    if (out != nullptr)
        *reinterpret_cast<Vector4f*>(out) = value;
    if (builtinSlot >= 0 && builtinSlot < kBuiltinVectorCount && IsGfxDevice())
        GetGfxDevice().GetBuiltinParamValues().GetVector(builtinSlot) = value;
}
}

TexEnv::TexEnv() : m_BoundDimension(kTexDimNone), m_DeclaredDimension(kTexDimAny)
{
}

TexEnv::TexEnv(int dimension) : m_BoundDimension(dimension), m_DeclaredDimension(dimension)
{
}

TexEnv::TexEnv(const char* defaultTextureName, int declaredDimension)
    : m_BoundDimension(declaredDimension), m_DeclaredDimension(declaredDimension)
{
    // Just the name is kept; SetTexture looks the handle up, so the default bound at that moment
    // is the one used.
    m_DefaultTextureName.Init(defaultTextureName != nullptr ? defaultTextureName : "");
}

TexEnv::TexEnv(const TexEnv& other)
    : m_BoundDimension(other.m_BoundDimension),
      m_DeclaredDimension(other.m_DeclaredDimension),
      m_GivenHandle(other.m_GivenHandle),
      m_EffectiveHandle(other.m_EffectiveHandle),
      m_OwnerSheet(other.m_OwnerSheet),
      m_ScaleOffsetVector(other.m_ScaleOffsetVector),
      m_MipBias(other.m_MipBias),
      m_DefaultTextureName(other.m_DefaultTextureName)
{
    m_UVScale[0] = other.m_UVScale[0];
    m_UVScale[1] = other.m_UVScale[1];
    m_Scale[0] = other.m_Scale[0];
    m_Scale[1] = other.m_Scale[1];
    m_Offset[0] = other.m_Offset[0];
    m_Offset[1] = other.m_Offset[1];
    // The texture is not copied as a member: the copy registers as a user of its own, because
    // m_UserIndex belongs to the source's registration. The scale and offset vector, in contrast,
    // is shared by pointer.
    if (other.m_Texture != nullptr)
        other.m_Texture->AddTextureUser(*this);
}

TexEnv::~TexEnv()
{
    DetachFromTexture();
}

void TexEnv::DetachFromTexture()
{
    if (m_Texture != nullptr)
        m_Texture->RemoveTextureUser(*this, m_UserIndex);
}

void TexEnv::SetTexture(TextureID handle, int dimension, Texture* texture, float* scaleOffsetVector)
{
    m_ScaleOffsetVector = scaleOffsetVector;
    m_GivenHandle = handle;
    // m_GivenHandle keeps the handle as passed, even 0, while m_EffectiveHandle takes the default,
    // so the two can differ.
    m_EffectiveHandle = handle.m_ID != 0 ? handle : DefaultTextureHandle(m_DefaultTextureName);
    m_BoundDimension = dimension;
    // Neutral values are set before the early return, so that a binding by handle alone does not
    // keep the previous texture's scale and bias.
    m_UVScale[0] = m_UVScale[1] = 1.0f;
    m_MipBias = 0.0f;
    if (texture == nullptr)
        return;
    m_UVScale[0] = texture->GetUVScaleX();
    m_UVScale[1] = texture->GetUVScaleY();
    m_MipBias = texture->GetMipBias();
    // Assigning the same texture again refreshes scale and bias but keeps the existing
    // registration.
    if (texture != m_Texture)
    {
        DetachFromTexture();
        texture->AddTextureUser(*this);
    }
    // The check only reports: after a mismatch the texture stays assigned.
    const int textureDimension = texture->GetDimension();
    if (m_DeclaredDimension != kTexDimAny && m_DeclaredDimension != textureDimension)
        LogMessageFormat(kLogModeError, "", __LINE__, texture->GetInstanceID(),
                         "Error assigning %s texture to %s texture property: Dimensions must match",
                         GetTextureDimensionName(textureDimension), GetTextureDimensionName(m_DeclaredDimension));
}

void TexEnv::SetTextureHandle(TextureID handle, float uvScaleX, float uvScaleY)
{
    // A zero handle is not replaced by the named default here; GetTextureBinding then chooses one
    // by dimension. The given handle and the bound dimension are left as they were.
    m_EffectiveHandle = handle;
    m_MipBias = 0.0f;
    DetachFromTexture();
    m_UVScale[0] = uvScaleX;
    m_UVScale[1] = uvScaleY;
    // Dropped so that a later OnUVScaleChanged does not write into the vector of the earlier
    // binding.
    m_ScaleOffsetVector = nullptr;
}

void TexEnv::SetTextureWithTexelParams(Texture* texture, float* outTexelSize, int texelSizeSlot, float* outHdrDecode,
                                       int hdrDecodeSlot)
{
    if (texture == nullptr)
    {
        // The binding falls back to the default, but neither the texel size nor the decode values
        // are written, so they keep their earlier contents.
        SetTexture(TextureID(), kTexDimNone, nullptr, nullptr);
        return;
    }
    SetTexture(texture->GetTextureID(), texture->GetDimension(), texture, nullptr);
    WriteVector(outTexelSize, texelSizeSlot,
                Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(),
                         static_cast<float>(texture->GetDataWidth()), static_cast<float>(texture->GetDataHeight())));
    const bool linear = GetActiveColorSpace() == 1 && texture->GetColorSpace() != 0;
    WriteVector(outHdrDecode, hdrDecodeSlot, GetTextureDecodeValues(texture->GetLightmapFormat(), linear));
}

void TexEnv::SetScale(float x, float y)
{
    // Snaps only when both are close: (1.0000005, 1) is stored as (1, 1), but (1.0000005, 2) as
    // given. SetOffset does the same around 0.
    if (NearlyEqual(x, 1.0f) && NearlyEqual(y, 1.0f))
        x = y = 1.0f;
    m_Scale[0] = x;
    m_Scale[1] = y;
}

void TexEnv::SetOffset(float x, float y)
{
    if (NearlyEqual(x, 0.0f) && NearlyEqual(y, 0.0f))
        x = y = 0.0f;
    m_Offset[0] = x;
    m_Offset[1] = y;
}

void TexEnv::SetScaleOffsetComponent(int index, float value)
{
    // The index follows the layout of the scale and offset vector: 0 and 1 scale, 2 and 3 offset.
    // Other indices are ignored, and nothing is snapped.
    switch (index)
    {
    case 0: m_Scale[0] = value; break;
    case 1: m_Scale[1] = value; break;
    case 2: m_Offset[0] = value; break;
    case 3: m_Offset[1] = value; break;
    default: break;
    }
}

void TexEnv::OnMipBiasChanged(float bias)
{
    m_MipBias = bias;
    if (m_OwnerSheet != nullptr)
        m_OwnerSheet->MarkChanged();
}

void TexEnv::OnUVScaleChanged(float x, float y)
{
    m_UVScale[0] = x;
    m_UVScale[1] = y;
    if (m_ScaleOffsetVector != nullptr)
    {
        // The texture's UV scale multiplies the scale alone: scale (2, 3) with UV scale (0.5, 1)
        // writes (1, 3), followed by the offset unchanged.
        m_ScaleOffsetVector[0] = m_Scale[0] * x;
        m_ScaleOffsetVector[1] = m_Scale[1] * y;
        m_ScaleOffsetVector[2] = m_Offset[0];
        m_ScaleOffsetVector[3] = m_Offset[1];
    }
    if (m_OwnerSheet != nullptr)
        m_OwnerSheet->MarkChanged();
}

void TexEnv::GetTextureBinding(TextureBindingRecord& out)
{
    if (m_EffectiveHandle.m_ID == 0)
    {
        // The default is stored, not just returned, so later calls reuse it until another handle
        // is set. A bound dimension of none or any becomes 2D, as the record needs a definite one.
        m_EffectiveHandle = GetDefaultTextureForDimension(m_DeclaredDimension);
        if (m_BoundDimension == kTexDimNone || m_BoundDimension == kTexDimAny)
            m_BoundDimension = kTexDim2D;
    }
    out.texture = m_EffectiveHandle;
    out.mipBias = m_MipBias;
    // Replaces the low four bits and keeps the high four of the caller's record: 0x35 with bound
    // dimension 2 becomes 0x32.
    out.dimension = static_cast<uint8_t>((out.dimension & 0xF0) | (m_BoundDimension & 0x0F));
}

const char* GetTextureDimensionName(int dimension)
{
    return dimension >= 0 && dimension < kTexDimCount ? kDimensionNames[dimension] : "";
}

bool IsTextureDimensionSupported(int dimension)
{
    // Only 3D depends on the graphics capabilities; every other value, even one outside the known
    // range, gives true.
    return dimension != kTexDim3D || GetGraphicsCaps().has3DTextures;
}

const TexEnv* FindTexEnvAnyDimension(int id, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    // FindTexEnv needs somewhere to put the source; it is not passed on.
    uint32_t source = 0;
    return FindTexEnv(sheet, globals, id, kTexDimAny, source);
}

void DecodeCombiner(uint32_t word, int& outOperation, int outSources[3], int outModifiers[3], int& outScale)
{
    // Both forms share these fields: source and modifier 0 in bits 16 to 23, source and modifier 1
    // in bits 0 to 7, scale in the top byte. So 0x01040506 gives sources 0 and 2, both modifiers
    // 1, scale 1 and operation 5.
    outSources[0] = static_cast<int>((word >> 16) & 3);
    outModifiers[0] = static_cast<int>((word >> 18) & 0x3F);
    outSources[1] = static_cast<int>(word & 3);
    outModifiers[1] = static_cast<int>((word >> 2) & 0x3F);
    outScale = static_cast<int>(word >> 24);
    // Bit 15 marks the form with a third source, which takes over bits from the operation byte.
    // Modifier 2 comes from bits 11 and 12 with its lowest bit forced on, and bits 13 and 14
    // choose between operations 5 and 8. A middle byte of 0x98 gives source 0, modifier 7 and
    // operation 5.
    if ((word & 0x8000u) != 0)
    {
        outSources[2] = static_cast<int>((word >> 8) & 3);
        outModifiers[2] = static_cast<int>(((word >> 10) & 6) | 1);
        outOperation = ((word >> 13) & 3) == 0 ? 5 : 8;
    }
    else
    {
        // Bit 15 is clear here, so the operation is at most 127.
        outOperation = static_cast<int>((word >> 8) & 0xFF);
        outSources[2] = 0;
        outModifiers[2] = 0;
    }
}
}
