#pragma once
#include <cstdint>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Renderers/Renderer.h"

class Sprite;
class VertexDeclaration;

// The renderer component that draws one sprite with a vertex colour
// (class 212). It keeps no geometry: every draw copies the sprite's mesh into
// the device's dynamic buffer, alone or in batches of consecutive sprites of
// at most 2048 indices; each batch stamps the device's next CPU fence into
// its sprites, which wait on it before their mesh goes. The sprite's texture
// reaches the shader through the renderer's property block as "_MainTex" and
// "_MainTex_TexelSize". Compiled with the mesh code; main thread.
class SpriteRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(SpriteRenderer, Renderer, 212)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpriteRenderer(MemLabelId label, ObjectCreationMode mode);
    ~SpriteRenderer() override;

    void OnAfterLoad(int mode) override;
    void ResetFromContext() override;
    void UpdateTransformAndBounds() override;
    void UpdateLocalAABB() override;

    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return true; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;

    // Nothing when unchanged; else the bounds and the property block follow.
    void SetSprite(PPtr<Sprite> sprite);
    PPtr<Sprite> GetSprite() const { return m_Sprite; }
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color) { m_Color = color; }
    // "_MainTex" and "_MainTex_TexelSize" of the sprite's texture into the
    // property block; nothing without a sprite.
    void UpdatePropertyBlock();
    // The sprite's vertex and index counts; false (both 0) when the sprite is
    // missing or has no vertex or no index.
    bool GetDrawCounts(uint32_t& vertexCount, uint32_t& indexCount) const;
    // m_Color in the active colour space, packed (r in the lowest byte).
    uint32_t GetDrawColor() const;

    // The built-in "Sprites-Default.mat" (null until graphics are up).
    static Orvex::Material* GetDefaultMaterial();
    static void LoadDefaultMaterial();

private:
    PPtr<Sprite> m_Sprite;
    ColorRGBAf m_Color;
};

// The vertex format of a sprite draw for the channels a pass reads:
// position, colour and first UV, plus the normal and tangent it asks for (a
// tangent brings the normal: the sprite writer writes both then).
struct SpriteDrawFormat
{
    uint32_t channelMask;
    uint32_t stride;
    VertexDeclaration* declaration;
};
SpriteDrawFormat GetSpriteDrawFormat(uint32_t passChannels);

// Our "Sprites/Default": the sprite's texture times its vertex colour,
// alpha-blended, both faces, no depth writes, in the transparent queue; the
// built-in "Sprites-Default.shader" that "Sprites-Default.mat" draws with.
const char* GetSpriteDefaultShaderText();

// Animates the sprite of a sprite renderer: only "m_Sprite" on an
// object-reference curve binds (value type 213).
class SpriteRendererAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const CurveTarget&) const override { return 0.0f; }
    void SetFloatValue(const CurveTarget&, float) const override {}
    void SetObjectReferenceValue(const CurveTarget& bound, InstanceID value) const override;
    InstanceID GetObjectReferenceValue(const CurveTarget& bound) const override;
    bool ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                            GenericBinding& outBinding) const override;
    int ResolveTarget(Object& target, const GenericBinding& binding, uint32_t& outIndex) const override;
    std::string PropertyPathToAttributeName(Object*, const std::string&) const override { return std::string(); }
    std::string AttributeToPropertyPath(const CurveTarget&) const override { return std::string(); }
};
