/*
 * Loads a sprite's rectangle and mesh, derives the mesh's texture coordinates and tears the sprite
 * down. Reading marks the coordinates dirty, and OnAfterLoad computes them through UpdateUVs once
 * the texture resolves. The dirty flag is the link between the two, and MarkAllSpriteUVsDirty sets
 * it again for every sprite found. On deletion, a pending render fence is waited for before users
 * are told.
 */
#include "Runtime/Sprites/Sprite.h"

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Textures/Texture2D.h"

IMPLEMENT_REGISTER_CLASS(Sprite, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Sprite)

void RegisterSpriteClasses()
{
    ReplacePlaceholderClass(Sprite::kClassID, &RegisterClass_Sprite);
    SetSpriteUVsDirtyMarker(&MarkAllSpriteUVsDirty);
}

template<class TransferFunction>
void SpriteVertex::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(pos, "pos");
    // Version 1 stored the coordinates too; later files derive them.
    if (transfer.IsOldVersion(1))
        transfer.Transfer(uv, "uv");
}

// The starting transform scales by 1 and shifts by 0, so positions count directly as texture
// pixels.
SpriteRenderData::SpriteRenderData(MemLabelId label)
    : vertices(label), indices(label), textureRectOffset(0.0f, 0.0f), uvTransform(1.0f, 0.0f, 1.0f, 0.0f)
{
}

template<class TransferFunction>
void SpriteRenderData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(texture, "texture");
    transfer.Transfer(vertices, "vertices");
    transfer.Transfer(indices, "indices");
    // An odd number of 16-bit indices ends off a word boundary, so the stream is aligned before
    // the rectangle.
    transfer.Align();
    transfer.Transfer(textureRect, "textureRect");
    transfer.Transfer(textureRectOffset, "textureRectOffset");
    transfer.Transfer(settingsRaw, "settingsRaw");
    transfer.Transfer(uvTransform, "uvTransform");
}

void SpriteRenderData::UpdateUVs(bool force)
{
    if (!uvDirty && !force)
        return;
    Texture2D* resolved = texture.Dereference();
    if (resolved == nullptr)
        return;
    // Positions become pixels first, then fractions of the texture: 0.64 * 100 + 64 = 128, which
    // is 0.5 of a width of 256.
    const float width = static_cast<float>(resolved->GetGLWidth());
    const float height = static_cast<float>(resolved->GetGLHeight());
    for (SpriteVertex& vertex : vertices)
    {
        vertex.uv.x = (vertex.pos.x * uvTransform.x + uvTransform.y) / width;
        vertex.uv.y = (vertex.pos.y * uvTransform.z + uvTransform.w) / height;
    }
    uvDirty = false;
}

Sprite::Sprite(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Offset(0.0f, 0.0f), m_Border(0.0f, 0.0f, 0.0f, 0.0f), m_RD(label)
{
}

Sprite::~Sprite()
{
    // Freed without its clean-up (a failed read): no user keeps a link here.
    m_Users.clear();
}

void Sprite::CleanupBeforeDelete()
{
    // The device may still be reading the vertices and indices, so the wait comes before any other
    // clean-up. Without a device there is nothing to wait on and the flag is simply cleared.
    if (m_RenderFencePending)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->WaitOnCPUFence(m_RenderFence);
        m_RenderFencePending = false;
    }
    NotifyUsersAndClear(m_Users);
    NamedObject::CleanupBeforeDelete();
}

void Sprite::OnAfterLoad(int mode)
{
    NamedObject::OnAfterLoad(mode);
    // Not forced, so coordinates that are already up to date are kept.
    m_RD.UpdateUVs(false);
}

// A 200 x 100 rectangle with offset (50, 0) at 100 pixels per unit has its centre at x = -0.5 and
// reaches from -1.5 to 0.5. The absolute values keep the extents positive for a negative size. The
// pixels per unit must not be zero.
AABB Sprite::GetBounds(float originX, float originY) const
{
    const float w = m_Rect.width / m_PixelsToUnits;
    const float h = m_Rect.height / m_PixelsToUnits;
    const float cx = originX - m_Offset.x / m_PixelsToUnits;
    const float cy = originY - m_Offset.y / m_PixelsToUnits;
    return AABB(Vector3f(cx, cy, 0.0f), Vector3f(std::fabs(w) * 0.5f, std::fabs(h) * 0.5f, 0.1f));
}

template<class TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Rect, "m_Rect");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Border, "m_Border");
    transfer.Transfer(m_PixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(m_Extrude, "m_Extrude");
    transfer.Transfer(m_RD, "m_RD");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        // Current files hold no coordinates, and those of version 1 vertices are replaced as well
        // once the texture resolves.
        m_RD.uvDirty = true;
        // Files are outside data: a mesh whose indices reach past its
        // vertices would make every draw read past them.
        const size_t vertexCount = m_RD.vertices.size();
        // With 4 vertices the valid indices are 0 to 3. One index of 4 drops the whole mesh, as
        // does any index when there are no vertices.
        for (uint16_t index : m_RD.indices)
            if (index >= vertexCount)
            {
                LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                                 "Sprite '%s' has indices past its %d vertices; its mesh is dropped", GetName(),
                                 static_cast<int>(vertexCount));
                m_RD.vertices.clear();
                m_RD.indices.clear();
                break;
            }
    }
}

void MarkAllSpriteUVsDirty()
{
    std::vector<Object*> sprites;
    FindObjectsOfType(Sprite::GetClassIDStatic(), &sprites);
    for (Object* object : sprites)
        static_cast<Sprite*>(object)->MarkUVsDirty();
}

// The first mask lets two optional channels through and the second forces three: a request of 0
// gives 0x0D and 0xFF gives 0x8F.
uint32_t GetSpriteVertexChannels(uint32_t requested)
{
    return (requested & 0x82u) | 0x0Du;
}
