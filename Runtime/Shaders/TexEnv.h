#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/FastPropertyName.h"

class Texture;
struct GlobalShaderState;

namespace Prismel
{
class PropertySheet;

// What a device binds for one texture: the handle, the mip bias and the
// dimension in the low four bits of byte 12 (the upper four are the device's).
struct TextureBindingRecord
{
    TextureID texture;
    uint32_t reserved = 0;
    float mipBias = 0.0f;
    uint8_t dimension = 0;
    uint8_t padding[3] = {0, 0, 0};
};
static_assert(sizeof(TextureBindingRecord) == 16, "16-byte binding entries");

// The binding of one texture property: the texture it shows (device handle),
// the dimension declared and the one bound, the material's tiling and offset,
// the texture's UV scale and mip bias, and the default texture shown when
// nothing is assigned. A binding registers itself as a user of its texture,
// which calls it back when its UV scale or mip bias changes; it leaves that
// list before it is destroyed or moves to another texture. Main thread.
class TexEnv
{
public:
    // A property binding of the device's kind: nothing bound (dimension 0),
    // any dimension accepted, no default texture, scales 1, offsets 0.
    TexEnv();
    // The shader builder's binding: both dimensions the declared one, the
    // default texture name interned (an empty name as well).
    TexEnv(const char* defaultTextureName, int declaredDimension);
    // Bound and declared the dimension, showing nothing, no default texture
    // name: what a look-up answers when nothing supplies a texture.
    explicit TexEnv(int dimension);
    // Copies every field and joins the source's texture's users.
    TexEnv(const TexEnv& other);
    TexEnv& operator=(const TexEnv&) = delete;
    ~TexEnv();

    // Binds handle (or the default texture when it is null) with the dimension;
    // a texture object, when given, brings its UV scale and mip bias and takes
    // this binding as a user. A texture whose dimension differs from the one
    // declared (other than "any") is logged and bound anyway.
    void SetTexture(TextureID handle, int dimension, Texture* texture, float* scaleOffsetVector);
    // A raw handle without default lookup or texture object.
    void SetTextureHandle(TextureID handle, float uvScaleX, float uvScaleY);
    // SetTexture from a texture object (or unbinding with null), then its texel
    // size and HDR decode values into the outputs given and into the device's
    // built-in vectors of those slots (-1: none).
    void SetTextureWithTexelParams(Texture* texture, float* outTexelSize, int texelSizeSlot, float* outHdrDecode,
                                   int hdrDecodeSlot);

    // Values within 1e-6 of the neutral ones are stored exactly neutral. None
    // of these touches the scale-offset vector (the sheet keeps it).
    void SetScale(float x, float y);
    void SetOffset(float x, float y);
    // 0 scale x, 1 scale y, 2 offset x, 3 offset y; no snapping.
    void SetScaleOffsetComponent(int index, float value);

    // The texture's calls when its mip bias or UV scale change.
    void OnMipBiasChanged(float bias);
    void OnUVScaleChanged(float x, float y);

    // What the device binds; a binding showing nothing takes the device's
    // default texture of the declared dimension (and dimension 2 when its
    // own is none or any).
    void GetTextureBinding(TextureBindingRecord& out);

    // Leaves the texture's list of users without destroying the binding.
    void DetachFromTexture();

    int GetBoundDimension() const { return m_BoundDimension; }
    int GetDeclaredDimension() const { return m_DeclaredDimension; }
    TextureID GetGivenHandle() const { return m_GivenHandle; }
    TextureID GetEffectiveHandle() const { return m_EffectiveHandle; }
    Texture* GetTexture() const { return m_Texture; }
    size_t GetUserIndex() const { return m_UserIndex; }
    PropertySheet* GetOwnerSheet() const { return m_OwnerSheet; }
    void SetOwnerSheet(PropertySheet* sheet) { m_OwnerSheet = sheet; }
    float* GetScaleOffsetVector() const { return m_ScaleOffsetVector; }
    void SetScaleOffsetVector(float* vector) { m_ScaleOffsetVector = vector; }
    float GetUVScaleX() const { return m_UVScale[0]; }
    float GetUVScaleY() const { return m_UVScale[1]; }
    void SetUVScale(float x, float y)
    {
        m_UVScale[0] = x;
        m_UVScale[1] = y;
    }
    float GetMipBias() const { return m_MipBias; }
    float GetScaleX() const { return m_Scale[0]; }
    float GetScaleY() const { return m_Scale[1]; }
    float GetOffsetX() const { return m_Offset[0]; }
    float GetOffsetY() const { return m_Offset[1]; }
    FastPropertyName GetDefaultTextureName() const { return m_DefaultTextureName; }

private:
    friend class ::Texture;  // keeps the texture and index of its users

    int32_t m_BoundDimension;
    int32_t m_DeclaredDimension;
    TextureID m_GivenHandle;
    TextureID m_EffectiveHandle;
    Texture* m_Texture = nullptr;
    size_t m_UserIndex = 0;
    PropertySheet* m_OwnerSheet = nullptr;
    float* m_ScaleOffsetVector = nullptr;
    float m_UVScale[2] = {1.0f, 1.0f};
    float m_MipBias = 0.0f;
    float m_Scale[2] = {1.0f, 1.0f};
    float m_Offset[2] = {0.0f, 0.0f};
    FastPropertyName m_DefaultTextureName;
};

// The message name of a texture dimension ("NONE", "1D", "2D", "3D",
// "cubemap", "any"); "" outside 0..5.
const char* GetTextureDimensionName(int dimension);

// False only for 3D textures on a device without them.
bool IsTextureDimensionSupported(int dimension);

// The binding of a fixed-function stage's texture: FindTexEnv
// (ShaderLanguage.h) accepting any dimension.
const TexEnv* FindTexEnvAnyDimension(int id, const PropertySheet* sheet, const GlobalShaderState& globals);

// The fields of a packed texture-combiner word (one for colour, one for alpha
// per fixed-function stage). Sources: 0 previous, 1 texture, 2 constant,
// 3 primary colour; modifier bit 0 takes the alpha, bit 1 one minus.
void DecodeCombiner(uint32_t word, int& outOperation, int outSources[3], int outModifiers[3], int& outScale);

enum : uint32_t
{
    kCombinerDefaultColor = 0x01010000u,  // texture times previous
    kCombinerDefaultAlpha = 0x01050004u,
};
}
