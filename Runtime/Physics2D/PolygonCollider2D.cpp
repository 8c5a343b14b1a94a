/*
 * Turns a polygon collider's outlines into Box2D fixtures. CreateShapes finds the body and the
 * matrix into its frame, BuildPieces maps and welds the path points, tessellates them and keeps
 * the valid convex pieces, and CreateFixtures attaches those to the body. The reset methods only
 * replace the stored paths. Bad input shrinks the result instead of raising an error: an unusable
 * path or piece is dropped, and with no pieces left no fixture is made.
 */
#include "Runtime/Physics2D/PolygonCollider2D.h"

#include <box2d/box2d.h>

#include <array>
#include <cmath>
#include <vector>

#include "Platform/Tess2/Tess2.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Sprites/Sprite.h"

namespace
{
void PolygonCollider2DPostInitialize()
{
    RegisterCollider2DMessages(PolygonCollider2D::kClassID);
}

// Points closer than this (squared) to the one kept before are welded.
const float kWeld = 0.000025f;
// Squared distance from the body's origin past which a path is dropped.
const float kFar = 1e12f;
// This is the tessellator's limit per piece, the stride of its index list and the size of the
// local arrays. It must not exceed Box2D's own limit of 8 vertices for a polygon.
const int kPieceSize = 8;

// Five points (r sin t + c.x, r cos t + c.y), t stepping by 2 pi / 5 in
// single precision from 0: from straight up, clockwise.
Polygon2D::Path Pentagon(float radius, const Vector2f& centre)
{
    // Radius 1 around the origin gives about (0, 1), (0.95, 0.31), (0.59, -0.81), (-0.59, -0.81)
    // and (-0.95, 0.31).
    Polygon2D::Path path;
    float angle = 0.0f;
    for (int k = 0; k < 5; ++k)
    {
        path.push_back(Vector2f(radius * std::sin(angle) + centre.x, radius * std::cos(angle) + centre.y));
        angle += 2.0f * 3.14159265f / 5.0f;
    }
    return path;
}

// A tessellator deleted on every way out.
struct Tessellator
{
    TESStesselator* tess = tessNewTess(nullptr);
    ~Tessellator() { tessDeleteTess(tess); }
};

// The convex pieces of the paths mapped by m into the body's frame.
std::vector<b2PolygonShape> BuildPieces(const Polygon2D& polygon, const Matrix4x4f& m, const Vector2f& offset)
{
    std::vector<b2PolygonShape> pieces;
    Tessellator tessellator;
    if (tessellator.tess == nullptr)
        return pieces;
    // A path's mapped points: on the stack for up to 248, else on the heap.
    std::array<Vector2f, 248> inPlace;
    // Declared outside the loop so that several long paths can share one allocation.
    std::vector<Vector2f> onHeap;
    int contours = 0;
    for (size_t index = 0; index < polygon.GetPathCount(); ++index)
    {
        const Polygon2D::Path& path = polygon.GetPath(index);
        if (path.size() < 3)
            continue;
        // Counts the paths long enough to submit, before their points are examined, so a path
        // dropped further down is still included.
        ++contours;
        Vector2f* kept = inPlace.data();
        if (path.size() > inPlace.size())
        {
            onHeap.resize(path.size());
            kept = onHeap.data();
        }
        size_t n = 0;
        for (const Vector2f& local : path)
        {
            // The offset is in the collider's own space, so it is added before the matrix applies
            // rotation and scale. The points have z = 0, which is why the matrix's third column
            // does not appear.
            const Vector2f p = local + offset;
            const float x = m.Get(0, 0) * p.x + m.Get(0, 1) * p.y + m.Get(0, 3);
            const float y = m.Get(1, 0) * p.x + m.Get(1, 1) * p.y + m.Get(1, 3);
            // Used only in the range test below; the shapes themselves are flat.
            const float z = m.Get(2, 0) * p.x + m.Get(2, 1) * p.y + m.Get(2, 3);
            // A non-finite or far point drops its whole path.
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !(x * x + y * y + z * z <= kFar))
            {
                n = 0;
                break;
            }
            const Vector2f q(x, y);
            if (n > 0)
            {
                // The distance is measured from the last kept point, not the last one read, so
                // small steps add up. With points at 0, 0.004 and 0.008 on a line, the second is
                // welded (0.000016) and the third is kept (0.000064). The limit corresponds to a
                // distance of 0.005.
                const Vector2f d = q - kept[n - 1];
                if (d.x * d.x + d.y * d.y <= kWeld)
                    continue;
            }
            kept[n++] = q;
        }
        // The tessellator copies the points, so the buffer can be reused for the next path. A
        // dropped path arrives with n = 0 and adds nothing.
        tessAddContour(tessellator.tess, 2, kept, sizeof(Vector2f), static_cast<int>(n));
    }
    if (contours == 0)
        return pieces;
    // Under the odd rule, an area inside one outline has winding 1 or -1 and is filled. Inside a
    // second, nested outline the winding is 2 or 0 depending on direction, both even, so the hole
    // appears whichever way the paths run.
    tessTesselate(tessellator.tess, TESS_WINDING_ODD, TESS_POLYGONS, kPieceSize, 2, nullptr);
    const int elements = tessGetElementCount(tessellator.tess);
    const TESSindex* indices = tessGetElements(tessellator.tess);
    const TESSreal* vertices = tessGetVertices(tessellator.tess);
    const int vertexCount = tessGetVertexCount(tessellator.tess);
    // The tessellation's result shows here: a failed or empty one leaves nothing to convert.
    if (elements <= 0 || indices == nullptr || vertices == nullptr)
        return pieces;
    const float radius = GetPolygonSkinRadius();
    pieces.reserve(static_cast<size_t>(elements));
    for (int e = 0; e < elements; ++e)
    {
        Vector2f gathered[kPieceSize];
        int count = 0;
        for (int k = 0; k < kPieceSize; ++k)
        {
            const TESSindex index = indices[e * kPieceSize + k];
            // Each element occupies eight index slots, and unused ones hold TESS_UNDEF. A triangle
            // has three indices followed by five of these, so the first one ends the piece.
            if (index == TESS_UNDEF || index < 0 || index >= vertexCount)
                break;
            const Vector2f v(vertices[2 * index], vertices[2 * index + 1]);
            if (count > 0)
            {
                // Tessellation can add vertices where edges cross, so points may lie close
                // together again even after the paths were welded.
                const Vector2f d = v - gathered[count - 1];
                if (d.x * d.x + d.y * d.y <= kWeld)
                    continue;
            }
            gathered[count++] = v;
        }
        // b2PolygonShape::Set expects a proper polygon, so slivers that welding reduced below
        // three points, or that fail the convexity test, are left out here.
        if (count < 3 || !IsValidConvexPolygon(gathered, count))
            continue;
        b2Vec2 points[kPieceSize];
        for (int k = 0; k < count; ++k)
            points[k] = b2Vec2(gathered[k].x, gathered[k].y);
        b2PolygonShape& shape = pieces.emplace_back();
        shape.Set(points, count);
        shape.m_radius = radius;
    }
    return pieces;
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(PolygonCollider2D, &PolygonCollider2DPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PolygonCollider2D)

PolygonCollider2D::PolygonCollider2D(MemLabelId label, ObjectCreationMode mode) : Collider2D(label, mode) {}

template<class TransferFunction>
void PolygonCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points", 0x10);
}

void PolygonCollider2D::Reset()
{
    Super::Reset();
    m_Points.SetPathCount(1);
    m_Points.SetPath(0, Pentagon(1.0f, Vector2f(0.0f, 0.0f)));
}

void PolygonCollider2D::ResetFromContext()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr)
    {
        // The exact class ID makes the static_cast valid. A missing sprite, or an outline that
        // cannot be generated, falls through to the renderer's bounds.
        if (auto* renderer =
                static_cast<SpriteRenderer*>(gameObject->FindComponentWithExactClassID(SpriteRenderer::kClassID)))
            if (const Sprite* sprite = renderer->GetSprite())
                if (m_Points.GenerateFromSprite(*sprite, Vector2f(0.0f, 0.0f), 200, 1, 0.25f))
                    return;
        AABB bounds;
        if (CalculateRendererLocalAABB(*gameObject, bounds))
        {
            const Vector3f c = bounds.GetCenter(), e = bounds.GetExtent();
            // The larger half-size is the radius: extents (2, 1) around (3, 4) give radius 2 and a
            // first point at (3, 6). Bounds with no size in x and y use radius 1.
            const float r = std::max(e.x, e.y);
            m_Points.SetPathCount(1);
            m_Points.SetPath(0, Pentagon(r > 0.0f ? r : 1.0f, Vector2f(c.x, c.y)));
            return;
        }
    }
    m_Points.SetPathCount(1);
    m_Points.SetPath(0, Pentagon(1.0f, Vector2f(0.0f, 0.0f)));
}

void PolygonCollider2D::CreateShapes(const Rigidbody2D* excluded)
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    // A cheap early exit that looks at the first path only; BuildPieces skips other short paths
    // itself.
    if (m_Points.GetPathCount() == 0 || m_Points.GetPath(0).size() <= 2)
        return;
    Matrix4x4f m;
    // FindBody also fills in m, so it has to run before the pieces are built.
    b2Body* body = FindBody(excluded, m);
    if (body == nullptr)
        return;
    std::vector<b2PolygonShape> pieces = BuildPieces(m_Points, m, m_Offset);
    if (pieces.empty())
        return;
    // These pointers refer into pieces, which must not grow or go away until CreateFixtures
    // returns. Box2D clones a shape when it makes a fixture from it, so both vectors can be freed
    // afterwards.
    std::vector<b2Shape*> shapes(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        shapes[i] = &pieces[i];
    b2FixtureDef definition;
    CreateFixtures(m, definition, *body, shapes.data(), static_cast<int>(shapes.size()));
}
