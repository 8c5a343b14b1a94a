/*
 * Stores shader property values in maps by name id and keeps each texture's companion vectors in
 * step with its binding. A texture entry owns a TexEnv and points into the sheet's own vector map
 * for scale and offset, texel size and decode values, or names a device built-in for the latter
 * two. Texture setters find or make the entry, change the binding and then rewrite the companions
 * from it. The pointers rely on map nodes staying in place, so vector entries must not be erased
 * while a texture refers to them.
 */
#include "Runtime/Shaders/PropertySheet.h"

#include <string>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/TexEnv.h"

namespace Prismel
{
namespace
{
const Vector4f kNeutralTexelSize(1.0f, 1.0f, 1.0f, 1.0f);
// Scale sits in x and y, offset in z and w, the layout that the "_ST" code below indexes as 0 to
// 3.
const Vector4f kNeutralScaleOffset(1.0f, 1.0f, 0.0f, 0.0f);

Vector4f DefaultHDRDecode()
{
    return GetTextureDecodeValues(0, false);
}

// The decode values of a texture: its colour space counts only in linear rendering.
Vector4f TextureHDRDecode(const Texture& texture)
{
    const bool linear = GetActiveColorSpace() == 1 && texture.GetColorSpace() != 0;
    return GetTextureDecodeValues(texture.GetLightmapFormat(), linear);
}

Vector4f TextureTexelSize(const Texture& texture)
{
    return Vector4f(texture.GetTexelSizeX(), texture.GetTexelSizeY(), static_cast<float>(texture.GetDataWidth()),
                    static_cast<float>(texture.GetDataHeight()));
}

// The address is looked up on each use rather than stored, since it belongs to the current device.
// Null means there is no built-in index or no device, and callers must check for it.
Vector4f* BuiltinVector(int index)
{
    return index >= 0 && IsGfxDevice() ? &GetGfxDevice().GetBuiltinParamValues().GetVector(index) : nullptr;
}
}

// Texture entries cannot be copied as they are, because their pointers lead into the other sheet's
// vectors. The plain maps are copied first, so CreateCompanions finds the vectors already present
// and only points at them. The owner material and the changed flag start at their defaults.
PropertySheet::PropertySheet(const PropertySheet& other)
    : m_Floats(other.m_Floats),
      m_Vectors(other.m_Vectors),
      m_Matrices(other.m_Matrices),
      m_Buffers(other.m_Buffers),
      m_ColorProperties(other.m_ColorProperties)
{
    for (const auto& [id, source] : other.m_Textures)
    {
        TextureProperty property;
        property.texEnv = new TexEnv(*source.texEnv);
        property.texEnv->SetOwnerSheet(this);
        CreateCompanions(id, property);
        if (source.scaleOffset != nullptr && property.scaleOffset != nullptr)
            *reinterpret_cast<Vector4f*>(property.scaleOffset) = *reinterpret_cast<const Vector4f*>(source.scaleOffset);
        SetTexelSize(property, other.GetTexelSize(source));
        SetHDRDecode(property, other.GetHDRDecode(source));
        // The binding must get this sheet's vector, as the source's may be destroyed earlier.
        property.texEnv->SetScaleOffsetVector(property.scaleOffset);
        m_Textures.emplace(id, property);
    }
}

PropertySheet::~PropertySheet()
{
    // Only the bindings are owned through pointers; the companions live in m_Vectors or on the
    // device. This body runs before the maps are destroyed, so the bindings go while the vectors
    // they were given still exist.
    for (auto& entry : m_Textures)
        delete entry.second.texEnv;
}

void PropertySheet::SetVectorComponent(int id, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    m_Vectors[id][index] = value;
}

void PropertySheet::SetMatrix(int id, const Matrix4x4f& value)
{
    m_Matrices[id] = value;
}

// The returned reference stays valid when other textures are added, since map nodes do not move. A
// new entry has its binding and companions ready but no texture.
TextureProperty& PropertySheet::GetOrCreateTextureProperty(int id)
{
    const TextureMap::iterator found = m_Textures.find(id);
    if (found != m_Textures.end())
        return found->second;
    TextureProperty property;
    property.texEnv = new TexEnv();
    property.texEnv->SetOwnerSheet(this);
    CreateCompanions(id, property);
    property.texEnv->SetScaleOffsetVector(property.scaleOffset);
    return m_Textures.emplace(id, property).first->second;
}

// Takes ownership of the binding and deletes a different one held before; passing the same pointer
// again keeps it. No companions are made here, so scaleOffset may still be null until a SetTexture
// call creates them.
void PropertySheet::AddTextureBinding(int id, TexEnv* binding)
{
    TextureProperty& property = m_Textures[id];
    if (property.texEnv != nullptr && property.texEnv != binding)
    {
        property.texEnv->DetachFromTexture();
        delete property.texEnv;
    }
    if (binding != nullptr)
        binding->SetOwnerSheet(this);
    property.texEnv = binding;
}

// Each companion is made only while missing; an existing vector entry of its
// name keeps its value.
void PropertySheet::CreateCompanions(int id, TextureProperty& property)
{
    const std::string base = FastPropertyName(id).GetName();
    struct Companion
    {
        const char* suffix;
        float** pointer;
        int32_t* builtin;
        Vector4f initial;
    };
    // Each row holds the addresses of the fields to fill, so one loop serves all three. A texture
    // named "_MainTex" gets "_MainTex_ST", "_MainTex_TexelSize" and "_MainTex_HDR".
    const Companion companions[] = {
        {"_ST", &property.scaleOffset, nullptr, kNeutralScaleOffset},
        {"_TexelSize", &property.texelSize, &property.texelSizeBuiltin, kNeutralTexelSize},
        {"_HDR", &property.hdrDecode, &property.hdrDecodeBuiltin, DefaultHDRDecode()},
    };
    for (const Companion& companion : companions)
    {
        if (*companion.pointer != nullptr || (companion.builtin != nullptr && *companion.builtin != -1))
            continue;
        const std::string name = base + companion.suffix;
        int builtin = -1;
        if (companion.builtin != nullptr && FindBuiltinVector(name.c_str(), builtin))
        {
            *companion.builtin = builtin;
            continue;
        }
        // No built-in vector name ends in "_ST": the scale and offset are
        // always the sheet's own.
        const int companionID = FastPropertyName::FromText(name.c_str());
        // emplace leaves an existing vector alone, so a value set before the texture survives. A
        // later SetVector on the same id assigns in place, and the companion pointer sees the new
        // value.
        Vector4f& value = m_Vectors.emplace(companionID, companion.initial).first->second;
        *companion.pointer = value.GetPtr();
    }
}

// A built-in index takes precedence over the pointer. Without a device the value for a built-in is
// dropped, not kept for later.
void PropertySheet::SetTexelSize(TextureProperty& property, const Vector4f& value)
{
    if (property.texelSizeBuiltin != -1)
    {
        if (Vector4f* builtin = BuiltinVector(property.texelSizeBuiltin))
            *builtin = value;
    }
    else if (property.texelSize != nullptr)
        *reinterpret_cast<Vector4f*>(property.texelSize) = value;
}

void PropertySheet::SetHDRDecode(TextureProperty& property, const Vector4f& value)
{
    if (property.hdrDecodeBuiltin != -1)
    {
        if (Vector4f* builtin = BuiltinVector(property.hdrDecodeBuiltin))
            *builtin = value;
    }
    else if (property.hdrDecode != nullptr)
        *reinterpret_cast<Vector4f*>(property.hdrDecode) = value;
}

Vector4f PropertySheet::GetTexelSize(const TextureProperty& property) const
{
    if (property.texelSizeBuiltin != -1)
    {
        const Vector4f* builtin = BuiltinVector(property.texelSizeBuiltin);
        return builtin != nullptr ? *builtin : Vector4f();
    }
    return property.texelSize != nullptr ? Vector4f(property.texelSize) : Vector4f();
}

Vector4f PropertySheet::GetHDRDecode(const TextureProperty& property) const
{
    if (property.hdrDecodeBuiltin != -1)
    {
        const Vector4f* builtin = BuiltinVector(property.hdrDecodeBuiltin);
        return builtin != nullptr ? *builtin : Vector4f();
    }
    return property.hdrDecode != nullptr ? Vector4f(property.hdrDecode) : Vector4f();
}

// The scale is multiplied by the binding's UV scale, the offset is not: scale (2, 3), UV scale
// (0.5, 1) and offset (0.25, 0) give (1, 3, 0.25, 0).
void PropertySheet::UpdateScaleOffset(TextureProperty& property)
{
    if (property.scaleOffset == nullptr)
        return;
    const TexEnv& binding = *property.texEnv;
    property.scaleOffset[0] = binding.GetScaleX() * binding.GetUVScaleX();
    property.scaleOffset[1] = binding.GetScaleY() * binding.GetUVScaleY();
    property.scaleOffset[2] = binding.GetOffsetX();
    property.scaleOffset[3] = binding.GetOffsetY();
}

// Expects an entry that already has a binding. The final "_ST" values are left to the callers,
// which run UpdateScaleOffset once the binding is complete.
void PropertySheet::BindTexture(int id, TextureProperty& property, Texture* texture)
{
    TexEnv& binding = *property.texEnv;
    if (texture == nullptr)
    {
        binding.SetTexture(TextureID(), kTexDimNone, nullptr, property.scaleOffset);
        // Resetting both companions keeps shaders from reading the size or decode values of the
        // texture that was bound before.
        SetTexelSize(property, kNeutralTexelSize);
        SetHDRDecode(property, DefaultHDRDecode());
        return;
    }
    const int dimension = texture->GetDimension();
    binding.SetTexture(texture->GetTextureID(), dimension, texture, property.scaleOffset);
    SetTexelSize(property, TextureTexelSize(*texture));
    SetHDRDecode(property, TextureHDRDecode(*texture));
    // The check follows the binding, so a mismatch is reported without undoing anything. Unbinding
    // has returned by now and is not checked.
    const int declared = binding.GetDeclaredDimension();
    if (declared != kTexDimAny && declared != dimension)
        LogMessageFormat(kLogModeError, "", __LINE__, texture->GetInstanceID(),
                         "Error assigning %s texture to %s texture property '%s': Dimensions must match",
                         GetTextureDimensionName(dimension), GetTextureDimensionName(declared),
                         FastPropertyName(id).GetName());
}

void PropertySheet::SetTexture(int id, Texture* texture)
{
    TextureProperty& property = GetOrCreateTextureProperty(id);
    // Needed even after the call above: an entry that came through AddTextureBinding exists
    // without companions.
    CreateCompanions(id, property);
    BindTexture(id, property, texture);
    UpdateScaleOffset(property);
}

void PropertySheet::SetTextureWithSize(int id, TextureID handle, int width, int height, float texelSizeX,
                                       float texelSizeY, float uvScaleX, float uvScaleY)
{
    TextureProperty& property = GetOrCreateTextureProperty(id);
    CreateCompanions(id, property);
    TexEnv& binding = *property.texEnv;
    // A zero handle unbinds, and the size, texel size and UV scale arguments are then ignored.
    if (handle.m_ID != 0)
    {
        binding.SetTexture(handle, kTexDim2D, nullptr, property.scaleOffset);
        // With no texture object to ask, the UV scale comes from the caller. It has to be set
        // before UpdateScaleOffset reads it back.
        binding.SetUVScale(uvScaleX, uvScaleY);
        SetTexelSize(property, Vector4f(texelSizeX, texelSizeY, static_cast<float>(width), static_cast<float>(height)));
    }
    else
    {
        binding.SetTexture(TextureID(), kTexDimNone, nullptr, property.scaleOffset);
        SetTexelSize(property, kNeutralTexelSize);
    }
    UpdateScaleOffset(property);
    // A raw handle has no lightmap format or colour space to read, so the decode values are the
    // default in both cases.
    SetHDRDecode(property, DefaultHDRDecode());
}

void PropertySheet::SetTextureWithScaleOffset(int id, Texture* texture, const Vector2f& scale, const Vector2f& offset)
{
    TextureProperty& property = GetOrCreateTextureProperty(id);
    CreateCompanions(id, property);
    BindTexture(id, property, texture);
    // Offset and scale are stored after the texture is bound and before UpdateScaleOffset, which
    // computes "_ST" from what the binding returns, not from these arguments.
    property.texEnv->SetOffset(offset.x, offset.y);
    property.texEnv->SetScale(scale.x, scale.y);
    UpdateScaleOffset(property);
}

void PropertySheet::SetTextureScale(int id, float x, float y)
{
    TextureProperty& property = GetOrCreateTextureProperty(id);
    TexEnv& binding = *property.texEnv;
    binding.SetScale(x, y);
    // Uses the argument itself, not the binding's stored scale, which may have been snapped to
    // neutral. The offset half is left untouched.
    if (property.scaleOffset != nullptr)
    {
        property.scaleOffset[0] = binding.GetUVScaleX() * x;
        property.scaleOffset[1] = binding.GetUVScaleY() * y;
    }
}

void PropertySheet::SetTextureOffset(int id, float x, float y)
{
    TextureProperty& property = GetOrCreateTextureProperty(id);
    property.texEnv->SetOffset(x, y);
    if (property.scaleOffset != nullptr)
    {
        property.scaleOffset[2] = x;
        property.scaleOffset[3] = y;
    }
}

void PropertySheet::SetTextureScaleOffsetComponent(int id, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    TextureProperty& property = GetOrCreateTextureProperty(id);
    TexEnv& binding = *property.texEnv;
    binding.SetScaleOffsetComponent(index, value);
    if (property.scaleOffset == nullptr)
        return;
    if (index == 0)
        property.scaleOffset[0] = value * binding.GetUVScaleX();
    else if (index == 1)
        property.scaleOffset[1] = value * binding.GetUVScaleY();
    else
        property.scaleOffset[index] = value;
}

void PropertySheet::DetachTextures()
{
    // The bindings themselves survive, so a texture can be set again on the same entries.
    for (auto& entry : m_Textures)
        entry.second.texEnv->DetachFromTexture();
}

bool PropertySheet::HasProperty(int id) const
{
    // Compute buffers and colour marks do not count: an id known only as a buffer answers false.
    return m_Floats.count(id) != 0 || m_Vectors.count(id) != 0 || m_Matrices.count(id) != 0 ||
           m_Textures.count(id) != 0;
}

size_t PropertySheet::GetMemorySize() const
{
    // Fixed weights per entry, not sizeof, and buffers are left out. An empty sheet reports 168;
    // one texture with three companions in the sheet adds 36 + 3 * 20, giving 264.
    return 168 + 8 * m_Floats.size() + 8 * m_ColorProperties.size() + 20 * m_Vectors.size() + 68 * m_Matrices.size() +
           36 * m_Textures.size();
}

const Matrix4x4f* PropertySheet::FindMatrix(int id) const
{
    const MatrixMap::const_iterator found = m_Matrices.find(id);
    // The pointer leads into the map, so a later SetMatrix on the same id changes what it shows.
    // It must not outlive the sheet.
    return found != m_Matrices.end() ? &found->second : nullptr;
}

const TextureProperty* PropertySheet::FindTexture(int id) const
{
    const TextureMap::const_iterator found = m_Textures.find(id);
    return found != m_Textures.end() ? &found->second : nullptr;
}

const ComputeBufferID* PropertySheet::FindBuffer(int id) const
{
    const BufferMap::const_iterator found = m_Buffers.find(id);
    // Setting a null buffer thus hides the property here, although its entry remains in
    // GetBuffers.
    return found != m_Buffers.end() && found->second.m_ID != 0 ? &found->second : nullptr;
}
}
