/*
 * Turns a collider's stored size, radius or points into Box2D shapes and passes them to the base
 * to become fixtures. The three CreateShapes share one path: ShapeBody finds the body and the
 * collider-to-body matrix, ToBody maps the points, a test refuses a degenerate result, and
 * CreateFixtures receives shapes held in local variables. An early return on that path leaves the
 * collider without a new fixture. The consistency and reset methods set or repair the fields
 * beforehand, while SetPoints also rebuilds at once.
 */
#include "Runtime/Physics2D/Colliders2D.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
void BoxCollider2DPostInitialize()
{
    RegisterCollider2DMessages(BoxCollider2D::kClassID);
}
void CircleCollider2DPostInitialize()
{
    RegisterCollider2DMessages(CircleCollider2D::kClassID);
}
void EdgeCollider2DPostInitialize()
{
    RegisterCollider2DMessages(EdgeCollider2D::kClassID);
}

using physics2d::ClampedOrLow;
using physics2d::IsFinite;

// A point of the collider's local space in the body's frame.
b2Vec2 ToBody(const Matrix4x4f& m, const Vector2f& p)
{
    // The point is taken at z = 0 and the resulting z is dropped, so a tilt out of the plane shows
    // up as a foreshortened shape.
    return b2Vec2(m.Get(0, 0) * p.x + m.Get(0, 1) * p.y + m.Get(0, 3), m.Get(1, 0) * p.x + m.Get(1, 1) * p.y + m.Get(1, 3));
}

bool RendererBounds(Collider2D& collider, AABB& bounds)
{
    GameObject* gameObject = collider.GetGameObjectPtr();
    return gameObject != nullptr && CalculateRendererLocalAABB(*gameObject, bounds);
}

// Older data of boxes and circles kept the offset as "m_Center".
template<class TransferFunction>
void TransferFormerCentre(TransferFunction& transfer, Vector2f& offset)
{
    // Other transfer types compile this to nothing. Callers run it last, so that an old centre
    // replaces whatever offset is there by then.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionAtMost(1))
        {
            transfer.Transfer(offset, "m_Center");
            if (!IsFinite(offset))
                offset = Vector2f(0.0f, 0.0f);
        }
}

// The body a shape goes on and the collider-to-body matrix; null when the
// collider's object is missing or inactive.
b2Body* ShapeBody(const Collider2D& collider, const Rigidbody2D* excluded, Matrix4x4f& colliderToBody)
{
    const GameObject* gameObject = collider.GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return nullptr;
    // The matrix is filled in here alone, so callers must test the returned body before they use
    // it.
    return collider.FindBody(excluded, colliderToBody);
}

// CreateShapes compares this with squared distances: points nearer than about 0.0071 units are
// welded.
const float kEdgeWeld = 0.00005025f;
}  // namespace

IMPLEMENT_REGISTER_CLASS(BoxCollider2D, &BoxCollider2DPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(BoxCollider2D)
IMPLEMENT_REGISTER_CLASS(CircleCollider2D, &CircleCollider2DPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CircleCollider2D)
IMPLEMENT_REGISTER_CLASS(EdgeCollider2D, &EdgeCollider2DPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(EdgeCollider2D)

// ---- the convex polygon check
bool IsValidConvexPolygon(const Vector2f* points, int count)
{
    // Eight is the length of both local arrays below, so a larger count has to be refused before
    // the first copy.
    if (points == nullptr || count < 3 || count > 8)
        return false;
    Vector2f kept[8];
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        bool unique = true;
        for (int j = 0; j < n && unique; ++j)
        {
            const Vector2f d = points[i] - kept[j];
            // Points within 0.05 of a kept one are welded, 0.0025 being the square. A box of side
            // 0.04 keeps two opposite corners (squared diagonal 0.0032, squared side 0.0016) and
            // so fails the test for three points.
            unique = d.x * d.x + d.y * d.y >= 0.0025f;
        }
        if (unique)
            kept[n++] = points[i];
    }
    if (n < 3)
        return false;
    int start = 0;
    // The rightmost point, the lowest one on a tie, is sure to be a hull corner, so the wrap can
    // close on it.
    for (int i = 1; i < n; ++i)
        if (kept[i].x > kept[start].x || (kept[i].x == kept[start].x && kept[i].y < kept[start].y))
            start = i;
    int hull[8];
    int m = 0;
    int h = start;
    for (;;)
    {
        // The hull cannot have more than eight corners; a wrap that has not come back to the start
        // by then is given up before it overruns the array.
        if (m == 8)
            return false;
        hull[m++] = h;
        int candidate = h == 0 ? 1 : 0;
        // Gift wrapping: a point to the right of the line from h to the candidate takes its place,
        // which leaves a counterclockwise hull. Of points in line the farther wins, so middle ones
        // drop out. In the unit square from (1,0), candidate (0,0) gives way to (1,1) with a cross
        // product of -1, and (0,1) then gives +1 and changes nothing.
        for (int j = 0; j < n; ++j)
        {
            if (j == h || j == candidate)
                continue;
            const Vector2f r = kept[candidate] - kept[h];
            const Vector2f v = kept[j] - kept[h];
            const float cross = r.x * v.y - r.y * v.x;
            if (cross < 0.0f || (cross == 0.0f && v.x * v.x + v.y * v.y > r.x * r.x + r.y * r.y))
                candidate = j;
        }
        h = candidate;
        if (h == start)
            break;
    }
    if (m < 3)
        return false;
    double area = 0.0;
    for (int i = 0; i < m; ++i)
    {
        const Vector2f& a = kept[hull[i]];
        const Vector2f& b = kept[hull[(i + 1) % m]];
        const Vector2f e = b - a;
        // Written as a negated test so that a NaN length is refused too.
        if (!(e.x * e.x + e.y * e.y > 1.4210855e-14f))
            return false;
        // Shoelace sum about the origin, positive for counterclockwise corners. It is kept in
        // double because large terms cancel when the polygon lies far from the origin.
        area += (static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x) / 2.0;
    }
    const float result = static_cast<float>(area);
    return std::isfinite(result) && result > 1.1920929e-07f;
}

// ---- box
BoxCollider2D::BoxCollider2D(MemLabelId label, ObjectCreationMode mode) : Collider2D(label, mode) {}

template<class TransferFunction>
void BoxCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Size, "m_Size");
    TransferFormerCentre(transfer, m_Offset);
}

void BoxCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    // This must precede the clamps: std::max with a NaN first argument returns the NaN. A size of
    // (-2, 3) passes here and becomes (0.0001, 3).
    if (!IsFinite(m_Size))
        m_Size = Vector2f(1.0f, 1.0f);
    m_Size.x = std::max(m_Size.x, 0.0001f);
    m_Size.y = std::max(m_Size.y, 0.0001f);
}

void BoxCollider2D::Reset()
{
    Super::Reset();
    m_Size = Vector2f(1.0f, 1.0f);
}

void BoxCollider2D::ResetFromContext()
{
    AABB bounds;
    if (!RendererBounds(*this, bounds))
        return;
    // Extents are half sizes, hence the doubling. Without renderer bounds the fields stay as they
    // were.
    m_Size = Vector2f(2.0f * bounds.GetExtent().x, 2.0f * bounds.GetExtent().y);
    m_Offset = Vector2f(bounds.GetCenter().x, bounds.GetCenter().y);
}

void BoxCollider2D::CreateShapes(const Rigidbody2D* excluded)
{
    Matrix4x4f m;
    b2Body* body = ShapeBody(*this, excluded, m);
    if (body == nullptr)
        return;
    // Counterclockwise from the lower left: size (2, 1) with offset (1, 0) gives (0, -0.5), (2,
    // -0.5), (2, 0.5), (0, 0.5).
    const Vector2f h = m_Size * 0.5f, o = m_Offset;
    const Vector2f local[4] = {Vector2f(o.x - h.x, o.y - h.y), Vector2f(o.x + h.x, o.y - h.y),
                               Vector2f(o.x + h.x, o.y + h.y), Vector2f(o.x - h.x, o.y + h.y)};
    b2Vec2 corners[4];
    Vector2f check[4];
    for (int i = 0; i < 4; ++i)
    {
        corners[i] = ToBody(m, local[i]);
        check[i] = Vector2f(corners[i].x, corners[i].y);
    }
    // Box2D asserts on a degenerate polygon, so the test comes before Set. A mirroring scale
    // reverses the corner order, which is harmless because the hull is wound afresh.
    if (!IsValidConvexPolygon(check, 4))
        return;
    b2PolygonShape shape;
    shape.Set(corners, 4);
    shape.m_radius = GetPolygonSkinRadius();
    b2FixtureDef definition;
    definition.shape = &shape;
    CreateFixtures(m, definition, *body);
}

// ---- circle
CircleCollider2D::CircleCollider2D(MemLabelId label, ObjectCreationMode mode) : Collider2D(label, mode) {}

template<class TransferFunction>
void CircleCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Radius, "m_Radius");
    TransferFormerCentre(transfer, m_Offset);
}

void CircleCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    // NaN is kept out as well: Box2D would build a shape of no size from it.
    m_Radius = ClampedOrLow(m_Radius, 0.0001f, 1000000.0f);
}

void CircleCollider2D::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
}

void CircleCollider2D::ResetFromContext()
{
    AABB bounds;
    if (!RendererBounds(*this, bounds))
        return;
    // The longer half side is taken: extents (2, 0.5) give radius 2. The clamp repeats the range
    // of CheckConsistency, which is not called here.
    m_Radius = ClampedOrLow(std::max(bounds.GetExtent().x, bounds.GetExtent().y), 0.0001f, 1000000.0f);
    m_Offset = Vector2f(bounds.GetCenter().x, bounds.GetCenter().y);
}

void CircleCollider2D::CreateShapes(const Rigidbody2D* excluded)
{
    Matrix4x4f m;
    b2Body* body = ShapeBody(*this, excluded, m);
    if (body == nullptr)
        return;
    const b2Vec2 centre = ToBody(m, m_Offset);
    // A circle cannot be squashed, so the larger axis scale counts, without its sign: radius 0.5
    // under scale (-2, 1) becomes 1.
    const Vector3f scale = GetTransformPtr()->GetLossyScale();
    const float radius =
        ClampedOrLow(m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.y)), 0.0001f, 1000000.0f);
    // Box2D asserts on a shape it cannot bound.
    if (!IsFinite(centre))
        return;
    b2CircleShape shape;
    shape.m_p = centre;
    shape.m_radius = radius;
    b2FixtureDef definition;
    definition.shape = &shape;
    CreateFixtures(m, definition, *body);
}

// ---- edge
EdgeCollider2D::EdgeCollider2D(MemLabelId label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Points{Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)}
{
}

template<class TransferFunction>
void EdgeCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points", 0x10);
}

void EdgeCollider2D::Reset()
{
    Super::Reset();
    m_Points = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
}

void EdgeCollider2D::ResetFromContext()
{
    AABB bounds;
    if (!RendererBounds(*this, bounds))
        return;
    const Vector3f c = bounds.GetCenter(), e = bounds.GetExtent();
    // The line runs across the full width at the centre's height: centre x 1 and extent 2 give -1
    // to 3. The centre goes into the points, and m_Offset is left alone.
    if (e.x >= kEdgeWeld)
    {
        const Vector2f points[2] = {Vector2f(c.x - e.x, c.y), Vector2f(c.x + e.x, c.y)};
        SetPoints(points, 2);
    }
    else
        m_Points = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
}

bool EdgeCollider2D::SetPoints(const Vector2f* points, size_t count)
{
    if (points == nullptr || count < 2)
        return false;
    m_Points.assign(points, points + count);
    RecreateShapes(true, nullptr);
    return true;
}

void EdgeCollider2D::CreateShapes(const Rigidbody2D* excluded)
{
    Matrix4x4f m;
    b2Body* body = m_Points.size() >= 2 ? ShapeBody(*this, excluded, m) : nullptr;
    if (body == nullptr)
        return;
    // The mapped points: on the stack for up to 247, else on the heap.
    std::array<b2Vec2, 247> inPlace;
    std::vector<b2Vec2> onHeap;
    b2Vec2* kept = inPlace.data();
    if (m_Points.size() > inPlace.size())
    {
        onHeap.resize(m_Points.size());
        kept = onHeap.data();
    }
    size_t n = 0;
    for (const Vector2f& point : m_Points)
    {
        const b2Vec2 p = ToBody(m, point + m_Offset);
        // Points that map to non-finite values make no fixture.
        if (!IsFinite(p))
            return;
        // The distance is taken from the last kept point, so small steps add up: of x = 0, 0.005
        // and 0.01 the second is dropped and the third kept.
        if (n > 0 && b2DistanceSquared(p, kept[n - 1]) <= kEdgeWeld)
            continue;
        kept[n++] = p;
    }
    if (n < 2)
        return;
    for (size_t i = 1; i < n; ++i)
        if (b2DistanceSquared(kept[i - 1], kept[i]) < kEdgeWeld)
            return;
    // Box2D 2.4's chains collide from one side only: two-sided edges, in order.
    std::vector<b2EdgeShape> edges(n - 1);
    // These point into edges, which must therefore not be resized before CreateFixtures returns.
    // Three kept points give two shapes.
    std::vector<b2Shape*> shapes(n - 1);
    const float radius = GetPolygonSkinRadius();
    for (size_t i = 0; i + 1 < n; ++i)
    {
        edges[i].SetTwoSided(kept[i], kept[i + 1]);
        edges[i].m_radius = radius;
        shapes[i] = &edges[i];
    }
    b2FixtureDef definition;
    CreateFixtures(m, definition, *body, shapes.data(), static_cast<int>(shapes.size()));
}
