#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Renderers/AssetUsers.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D;

// One vertex of a sprite's mesh: its position in sprite units (stored) and
// its texture coordinates (derived from the position, read from files only
// by the converting reader of version-1 vertices). 20 bytes.
struct SpriteVertex
{
    Vector3f pos;
    Vector2f uv;

    static constexpr size_t kMinimumByteSize = 12;
    static constexpr bool kMightContainPPtr = false;
    DECLARE_SERIALIZE(SpriteVertex)
};

// The ready-made mesh of a sprite and the texture it samples. The settings
// word, the texture rectangle and its offset are carried unchanged.
struct SpriteRenderData
{
    explicit SpriteRenderData(MemLabelId label);

    PPtr<Texture2D> texture;
    dynamic_array<SpriteVertex> vertices;
    dynamic_array<uint16_t> indices;
    Rectf textureRect;
    Vector2f textureRectOffset;
    uint32_t settingsRaw = 0;
    // Position to texture pixel: u = x * uvTransform.x + y, v = y * z + w.
    Vector4f uvTransform;
    // Set when the texture coordinates must be computed again.
    bool uvDirty = true;

    // With the dirty flag (or force) and a texture that resolves: every
    // vertex's coordinates from its position and the texture's device size;
    // the flag is cleared. An unresolved texture leaves flag and coordinates.
    void UpdateUVs(bool force);

    DECLARE_SERIALIZE(SpriteRenderData)
};

// A rectangle of a Texture2D with a triangle mesh for drawing it in 2D
// (class 213). Loaded from files only; the sprite renderer draws its render
// data, the UI and the 2D polygon collider read its size, pivot and
// outline. Main thread; the threaded device may still read the mesh after a
// batched draw, which the render fence covers.
class Sprite : public NamedObject
{
    REGISTER_DERIVED_CLASS(Sprite, NamedObject, 213)
    DECLARE_OBJECT_SERIALIZE()
public:
    Sprite(MemLabelId label, ObjectCreationMode mode);
    ~Sprite() override;

    // Waits on a pending render fence, then tells every user and unlinks it.
    void CleanupBeforeDelete() override;
    // The texture coordinates, once the texture resolves.
    void OnAfterLoad(int mode) override;

    SpriteRenderData& GetRenderData() { return m_RD; }
    const SpriteRenderData& GetRenderData() const { return m_RD; }
    // Centre at the origin less the pivot offset (in units), extent half the
    // rectangle in units, z from -0.1 to 0.1.
    AABB GetBounds(float originX = 0.0f, float originY = 0.0f) const;

    const Rectf& GetRect() const { return m_Rect; }
    void SetRect(const Rectf& rect) { m_Rect = rect; }
    const Vector2f& GetOffset() const { return m_Offset; }
    void SetOffset(const Vector2f& offset) { m_Offset = offset; }
    const Vector4f& GetBorder() const { return m_Border; }
    float GetPixelsToUnits() const { return m_PixelsToUnits; }
    void SetPixelsToUnits(float pixelsToUnits) { m_PixelsToUnits = pixelsToUnits; }
    uint32_t GetExtrude() const { return m_Extrude; }
    void SetExtrude(uint32_t extrude) { m_Extrude = extrude; }
    void MarkUVsDirty() { m_RD.uvDirty = true; }

    // The sprite renderer's batched draw records the device's CPU fence of
    // the draw that read this mesh.
    void SetRenderFence(uint32_t fence)
    {
        m_RenderFence = fence;
        m_RenderFencePending = true;
    }
    bool IsRenderFencePending() const { return m_RenderFencePending; }
    AssetUserList& GetUsers() { return m_Users; }

    // Outlines of the sprite's opaque pixels in its local units around the
    // pivot; extrude below 0 takes m_Extrude. Nothing changes in paths when
    // the texture is missing or the rectangle lies outside it.
    void GenerateOutline(uint32_t alphaTolerance, int holeDetection, dynamic_array<dynamic_array<Vector2f>>& paths,
                         int extrude, float detail) const;

private:
    Rectf m_Rect;
    Vector2f m_Offset;
    Vector4f m_Border;
    SpriteRenderData m_RD;
    float m_PixelsToUnits = 100.0f;
    uint32_t m_Extrude = 0;
    uint32_t m_RenderFence = 0;
    bool m_RenderFencePending = false;
    AssetUserList m_Users;
};

// Marks every live sprite's texture coordinates dirty (after textures were
// reloaded); each is computed again at its sprite's next OnAfterLoad.
void MarkAllSpriteUVsDirty();

// A sprite draw's vertex channels: position, colour and first UV, plus the
// normal and tangent where requested has them.
uint32_t GetSpriteVertexChannels(uint32_t requested);

// Puts Sprite in place of its placeholder and installs the texture reload's
// marking of sprite coordinates; call before the engine registers its
// classes.
void RegisterSpriteClasses();
