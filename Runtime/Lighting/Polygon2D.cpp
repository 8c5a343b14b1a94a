/*
 * Holds a polygon as a list of point paths that can be set by hand, generated from a sprite or
 * serialised.
 */
#include "Runtime/Lighting/Polygon2D.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteOutline.h"

Polygon2D::Polygon2D()
{
    m_Paths.resize_initialized(1);
    Path& square = m_Paths[0];
    square.push_back(Vector2f(-1.0f, -1.0f));
    square.push_back(Vector2f(-1.0f, 1.0f));
    square.push_back(Vector2f(1.0f, 1.0f));
    square.push_back(Vector2f(1.0f, -1.0f));
}

void Polygon2D::SetPathCount(size_t count)
{
    m_Paths.resize_initialized(count);
}

void Polygon2D::SetPath(int index, const Path& points)
{
    // A polygon emptied by SetPathCount(0) or a failed generation can thus take a first path
    // without being resized beforehand.
    if (index == 0 && m_Paths.empty())
        m_Paths.resize_initialized(1);
    if (index < 0 || static_cast<size_t>(index) >= m_Paths.size())
    {
        ORVEX_LOG_ERROR("Failed setting path. Index is out of bounds.");
        return;
    }
    // Skips the copy when the caller passes back the reference it got from GetPath for this same
    // index.
    if (&m_Paths[index] != &points)
        m_Paths[index] = points;
}

bool Polygon2D::GenerateFromSprite(const Sprite& sprite, const Vector2f& offset, unsigned alphaTolerance,
                                   int holeDetection, float detail)
{
    // The old paths are dropped before generating, so a false result leaves the polygon empty.
    m_Paths.clear();
    // The collider's outline shifts the points itself.
    GetSpriteOutlineForCollider(m_Paths, sprite, offset, alphaTolerance, holeDetection, detail);
    return !m_Paths.empty();
}

template<class TransferFunction>
void Polygon2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Paths, "m_Paths");
}
INSTANTIATE_TEMPLATE_TRANSFER(Polygon2D)
