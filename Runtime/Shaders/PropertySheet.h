#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"

class Texture;
namespace Orvex
{
class Material;
}

namespace Prismel
{
class TexEnv;

// The value of a texture entry: its binding (owned) and its three companion
// vectors "_ST" (scale and offset), "_TexelSize" and "_HDR" (decode values).
// A companion is an ordinary vector of the same sheet, pointed at; or, when
// its name is a built-in vector of the device, that built-in index, written
// on the current device (a sheet outlives devices, so it keeps no pointer
// into one).
struct TextureProperty
{
    TexEnv* texEnv = nullptr;
    float* scaleOffset = nullptr;
    float* texelSize = nullptr;
    float* hdrDecode = nullptr;
    int32_t texelSizeBuiltin = -1;
    int32_t hdrDecodeBuiltin = -1;
};

// The values of named shader properties, keyed by property-name id: floats,
// vectors (also the companions of textures), matrices, textures and compute
// buffers, and the
// ids whose values are colours. The shader builder's default sheet, a
// material's runtime sheet and the one global sheet are of this kind.
// Reference counted (Release destroys at zero); the maps are not locked: a
// sheet is changed only by the thread that owns it.
class PropertySheet : public ThreadSharedObject
{
public:
    typedef std::map<int, float> FloatMap;
    typedef std::map<int, Vector4f> VectorMap;
    typedef std::map<int, Matrix4x4f> MatrixMap;
    typedef std::map<int, TextureProperty> TextureMap;
    // Compute-buffer properties; a null buffer counts as absent.
    typedef std::map<int, ComputeBufferID> BufferMap;
    typedef std::set<int> ColorPropertySet;

    PropertySheet() = default;
    // Independent bindings of the same textures; the owner material is none.
    PropertySheet(const PropertySheet& other);
    PropertySheet& operator=(const PropertySheet&) = delete;
    // Every binding leaves its texture's users.
    ~PropertySheet() override;

    // None of the setters checks the kind of an existing entry.
    void SetFloat(int id, float value) { m_Floats[id] = value; }
    void SetVector(int id, const Vector4f& value) { m_Vectors[id] = value; }
    // Component 0 to 3; a new entry is (0, 0, 0, 0) with that component set.
    void SetVectorComponent(int id, int index, float value);
    void SetMatrix(int id, const Matrix4x4f& value);
    // Binds a texture object, or unbinds with null, keeping the companions up
    // to date; a texture of another dimension than declared is logged and
    // bound anyway.
    void SetTexture(int id, Texture* texture);
    // A raw device handle without a texture object (render targets).
    void SetTextureWithSize(int id, TextureID handle, int width, int height, float texelSizeX, float texelSizeY,
                            float uvScaleX, float uvScaleY);
    void SetTextureWithScaleOffset(int id, Texture* texture, const Vector2f& scale, const Vector2f& offset);
    // The material scale and offset; values within 1e-6 of neutral are stored
    // neutral in the binding, the "_ST" companion takes them as given.
    void SetTextureScale(int id, float x, float y);
    void SetTextureOffset(int id, float x, float y);
    void SetTextureScaleOffsetComponent(int id, int index, float value);
    TextureProperty& GetOrCreateTextureProperty(int id);
    void AddColorProperty(int id) { m_ColorProperties.insert(id); }
    void SetBuffer(int id, ComputeBufferID buffer) { m_Buffers[id] = buffer; }
    // Every binding leaves its texture's users; the entries stay.
    void DetachTextures();

    bool IsColorProperty(int id) const { return m_ColorProperties.count(id) != 0; }
    bool HasProperty(int id) const;
    // What a material reports of the sheet in its run-time size.
    size_t GetMemorySize() const;

    const FloatMap& GetFloats() const { return m_Floats; }
    const VectorMap& GetVectors() const { return m_Vectors; }
    const MatrixMap& GetMatrices() const { return m_Matrices; }
    const TextureMap& GetTextures() const { return m_Textures; }
    const BufferMap& GetBuffers() const { return m_Buffers; }
    const ColorPropertySet& GetColorProperties() const { return m_ColorProperties; }
    const float* FindFloat(int id) const
    {
        const FloatMap::const_iterator found = m_Floats.find(id);
        return found != m_Floats.end() ? &found->second : nullptr;
    }
    const Vector4f* FindVector(int id) const
    {
        const VectorMap::const_iterator found = m_Vectors.find(id);
        return found != m_Vectors.end() ? &found->second : nullptr;
    }
    const Matrix4x4f* FindMatrix(int id) const;
    const TextureProperty* FindTexture(int id) const;
    // Null also for an entry holding the null buffer.
    const ComputeBufferID* FindBuffer(int id) const;
    // The companions' current values (a built-in one from the current device;
    // (0, 0, 0, 0) without a device).
    Vector4f GetTexelSize(const TextureProperty& property) const;
    Vector4f GetHDRDecode(const TextureProperty& property) const;

    Orvex::Material* GetOwnerMaterial() const { return m_OwnerMaterial; }
    void SetOwnerMaterial(Orvex::Material* material) { m_OwnerMaterial = material; }
    // Set when a texture shown here changed its UV scale or mip bias: the
    // owner rebuilds what it derived from the sheet.
    void MarkChanged() { m_Changed = true; }
    bool IsChanged() const { return m_Changed; }
    void ClearChanged() { m_Changed = false; }

private:
    void CreateCompanions(int id, TextureProperty& property);
    // Binds (or, without a texture, unbinds) and fills the texel size and
    // decode companions; logs the sheet's dimension message.
    void BindTexture(int id, TextureProperty& property, Texture* texture);
    void UpdateScaleOffset(TextureProperty& property);
    void SetTexelSize(TextureProperty& property, const Vector4f& value);
    void SetHDRDecode(TextureProperty& property, const Vector4f& value);

    FloatMap m_Floats;
    VectorMap m_Vectors;
    MatrixMap m_Matrices;
    TextureMap m_Textures;
    BufferMap m_Buffers;
    ColorPropertySet m_ColorProperties;
    Orvex::Material* m_OwnerMaterial = nullptr;
    bool m_Changed = false;
};
}
