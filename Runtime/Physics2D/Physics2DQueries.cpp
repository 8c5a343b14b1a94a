/*
 * Answers line casts, point overlaps and 3D ray casts against the 2D colliders, filtering by
 * layer, trigger setting and depth range. A line cast walks Box2D's broad phase, and a query
 * object collects at most one new hit per collider, using a hash index from collider to result
 * position. The 3D ray is flattened to a line cast for candidates, then each candidate is tested
 * again where the ray crosses its depth. Line casts and point overlaps return nothing while the
 * world is locked, which also covers the 3D ray.
 */
#include "Runtime/Physics2D/Physics2DQueries.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Transform/Transform.h"

namespace
{
const float kLargest = 3.4028235e38f;
// Compared with a squared length, so segments up to about 1.19e-7 long count as points.
const float kShortestSquared = 1.4210855e-14f;

// Accepts the bounds in either order and makes infinities finite: 5 and -INFINITY become
// -3.4028235e38 to 5. A NaN bound stays NaN, and Inside then rejects every depth.
void NormaliseDepths(float depth1, float depth2, float& minimum, float& maximum)
{
    minimum = depth1 == -INFINITY ? -kLargest : depth1 == INFINITY ? kLargest : depth1;
    maximum = depth2 == -INFINITY ? -kLargest : depth2 == INFINITY ? kLargest : depth2;
    if (!(minimum < maximum))
        std::swap(minimum, maximum);
}

float DepthOf(const Collider2D& collider)
{
    const Transform* transform = collider.GetTransformPtr();
    return transform != nullptr ? transform->GetPosition().z : 0.0f;
}

bool Inside(float depth, float minimum, float maximum)
{
    return depth >= minimum && depth <= maximum;
}

bool OnLayers(const Collider2D& collider, int layerMask)
{
    // Layer 3 tests bit 8 of the mask. The & 31 keeps the shift within the width of an int.
    const GameObject* gameObject = collider.GetGameObjectPtr();
    return gameObject != nullptr && (layerMask & (1 << (gameObject->GetLayer() & 31))) != 0;
}

bool HitsTriggers()
{
    // Without settings, triggers count as hit.
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    return settings == nullptr || settings->m_RaycastsHitTriggers;
}

bool StartsInColliders()
{
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    return settings == nullptr || settings->m_RaycastsStartInColliders;
}

// A NaN depth sorts as the deepest: the order stays strict.
bool ShallowerFirst(const Collider2D* a, const Collider2D* b)
{
    const float da = DepthOf(*a), db = DepthOf(*b);
    return da < db || (!std::isnan(da) && std::isnan(db));
}
}  // namespace

// ---- the segment
size_t ColliderHitIndex::Find(const Collider2D* collider) const
{
    const Entry* slots = Slots();
    // Masking replaces a modulo and needs a power-of-two capacity, which doubling in Insert
    // preserves. The collider must not be null, since null marks an empty slot.
    const size_t mask = m_Capacity - 1;
    for (size_t at = (reinterpret_cast<uintptr_t>(collider) >> 4) * 0x9E3779B97F4A7C15ull >> 32 & mask;;
         at = (at + 1) & mask)
    {
        if (slots[at].collider == collider)
            return slots[at].index;
        if (slots[at].collider == nullptr)
            return kNone;
    }
}

void ColliderHitIndex::Insert(const Collider2D* collider, size_t index)
{
    // At most half full, so every probe ends at an empty slot.
    if ((m_Count + 1) * 2 > m_Capacity)
    {
        // With 16 slots, the ninth entry makes 18 > 16 and doubles the table to 32. The old
        // entries are copied out before the swap and inserted afresh, because their slots depend
        // on the new mask. The reinsertion can't trigger another growth, as the table is then at
        // most a quarter full.
        dynamic_array<Entry> grown(m_Capacity * 2, Entry());
        const Entry* old = Slots();
        const size_t oldCapacity = m_Capacity;
        m_Capacity *= 2;
        m_Count = 0;
        dynamic_array<Entry> previous(old, old + oldCapacity);
        m_Heap.swap(grown);
        for (const Entry& entry : previous)
            if (entry.collider != nullptr)
                Insert(entry.collider, entry.index);
    }
    Entry* slots = Slots();
    const size_t mask = m_Capacity - 1;
    size_t at = (reinterpret_cast<uintptr_t>(collider) >> 4) * 0x9E3779B97F4A7C15ull >> 32 & mask;
    while (slots[at].collider != nullptr && slots[at].collider != collider)
        at = (at + 1) & mask;
    // Inserting a known collider only replaces its index, so the count stays the number of
    // distinct colliders.
    if (slots[at].collider == nullptr)
        ++m_Count;
    slots[at].collider = collider;
    slots[at].index = index;
}

Raycast2DQuery::Raycast2DQuery(int layerMask, float depth1, float depth2, const Vector2f& start, const Vector2f& end,
                               dynamic_array<RaycastHit2D>& results)
    : m_LayerMask(layerMask), m_HitsTriggers(HitsTriggers()), m_Start(start), m_End(end), m_Results(results)
{
    NormaliseDepths(depth1, depth2, m_MinDepth, m_MaxDepth);
    // Hits already there (the start-inside ones) count as found.
    for (size_t i = 0; i < results.size(); ++i)
        m_Index.Insert(results[i].collider, i);
}

Collider2D* Raycast2DQuery::Accepted(b2Fixture* fixture) const
{
    // The trigger setting was read once when the query was built, so it holds for the whole cast.
    if (fixture->IsSensor() && !m_HitsTriggers)
        return nullptr;
    Collider2D* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
    if (collider == nullptr || collider->GetGameObjectPtr() == nullptr || !OnLayers(*collider, m_LayerMask))
        return nullptr;
    return Inside(DepthOf(*collider), m_MinDepth, m_MaxDepth) ? collider : nullptr;
}

// Returns -1 to have the fixture ignored and 1 to go on with the full segment. Returning the hit's
// fraction instead would shorten the cast and lose colliders further along.
float Raycast2DQuery::ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction)
{
    Collider2D* collider = Accepted(fixture);
    if (collider == nullptr)
        return -1.0f;
    const Vector2f p(point.x, point.y);
    const float distance = fraction > 0.0f ? Magnitude(p - m_Start) : 0.0f;
    const size_t found = m_Index.Find(collider);
    if (found != ColliderHitIndex::kNone)
    {
        RaycastHit2D& hit = m_Results[found];
        // A collider may own several fixtures, or one with several children; the nearest crossing
        // is kept, whatever order the broad phase visits them in.
        if (fraction < hit.fraction)
        {
            hit.castPoint = hit.point = p;
            hit.normal = Vector2f(normal.x, normal.y);
            hit.distance = distance;
            hit.fraction = fraction;
        }
        return 1.0f;
    }
    RaycastHit2D hit;
    hit.castPoint = hit.point = p;
    hit.normal = Vector2f(normal.x, normal.y);
    hit.distance = distance;
    hit.fraction = fraction;
    hit.collider = collider;
    m_Index.Insert(collider, m_Results.size());
    m_Results.push_back(hit);
    return 1.0f;
}

void Raycast2DQuery::ReportStartInside(b2Fixture* fixture)
{
    Collider2D* collider = Accepted(fixture);
    if (collider == nullptr)
        return;
    RaycastHit2D hit;
    hit.castPoint = hit.point = m_Start;
    const Vector2f along = m_End - m_Start;
    // The normal points back against the cast: from (0, 0) to (4, 0) it is (-1, 0). The division
    // relies on LineCastAll2D building the query only for segments above the minimum length.
    hit.normal = (m_Start - m_End) / std::sqrt(along.x * along.x + along.y * along.y);
    hit.collider = collider;
    const size_t found = m_Index.Find(collider);
    // Replaces a crossing already recorded for this collider, so holding the start wins over a hit
    // further along.
    if (found != ColliderHitIndex::kNone)
        m_Results[found] = hit;
    else
    {
        m_Index.Insert(collider, m_Results.size());
        m_Results.push_back(hit);
    }
}

namespace
{
// One walk of the broad phase along the segment: each fixture it meets is
// tested for holding the start (when casts start inside colliders) and cast
// against, as b2World::RayCast would.
struct SegmentWalk
{
    float RayCastCallback(const b2RayCastInput& input, int32 proxyId)
    {
        const auto* proxy = static_cast<const b2FixtureProxy*>(broadPhase->GetUserData(proxyId));
        b2Fixture* fixture = proxy->fixture;
        if (startsInside && fixture->TestPoint(input.p1))
            query->ReportStartInside(fixture);
        b2RayCastOutput output;
        // Returning the current maxFraction leaves the cast as it was, so a miss doesn't affect
        // later fixtures.
        if (!fixture->RayCast(&output, input, proxy->childIndex))
            return input.maxFraction;
        const float fraction = output.fraction;
        const b2Vec2 point = (1.0f - fraction) * input.p1 + fraction * input.p2;
        return query->ReportFixture(fixture, point, output.normal, fraction);
    }
    const b2BroadPhase* broadPhase;
    Raycast2DQuery* query;
    bool startsInside;
};
}  // namespace

int LineCastAll2D(const Vector2f& start, const Vector2f& end, int layerMask, dynamic_array<RaycastHit2D>& results,
                  float depth1, float depth2)
{
    b2World* world = GetWorld();
    // Returns before touching the results, so hits passed in by the caller remain.
    if (world == nullptr || world->IsLocked())
        return 0;
    const Vector2f along = end - start;
    const float lengthSquared = along.x * along.x + along.y * along.y;
    // Box2D asserts on a segment of no length (and on a non-finite one).
    if (lengthSquared > kShortestSquared && std::isfinite(lengthSquared))
    {
        Raycast2DQuery query(layerMask, depth1, depth2, start, end, results);
        SegmentWalk walk{&world->GetContactManager().m_broadPhase, &query, StartsInColliders()};
        b2RayCastInput input;
        input.p1.Set(start.x, start.y);
        input.p2.Set(end.x, end.y);
        input.maxFraction = 1.0f;
        walk.broadPhase->RayCast(&walk, input);
        // The broad phase visits fixtures in tree order, so nearest-first order has to be made
        // here. Hits with equal fractions may come out in either order.
        std::sort(results.begin(), results.end(),
                  [](const RaycastHit2D& a, const RaycastHit2D& b) { return a.fraction < b.fraction; });
    }
    else if (StartsInColliders())
    {
        // No segment to cast: the colliders holding the start, by depth.
        dynamic_array<Collider2D*> inside;
        // Also reached when the squared length overflows or is NaN. A start that isn't finite
        // finds nothing.
        OverlapPointAll2D(start, layerMask, inside, depth1, depth2);
        for (Collider2D* collider : inside)
        {
            RaycastHit2D hit;
            hit.castPoint = hit.point = start;
            hit.normal = Vector2f(0, 0);
            hit.collider = collider;
            results.push_back(hit);
        }
    }
    // Counts every entry in the list, including those the caller passed in.
    return static_cast<int>(results.size());
}

// ---- the point
OverlapPointQuery2D::OverlapPointQuery2D(const Vector2f& point, int layerMask, float depth1, float depth2,
                                         dynamic_array<Collider2D*>& results)
    : m_Point(point), m_LayerMask(layerMask), m_Results(results)
{
    NormaliseDepths(depth1, depth2, m_MinDepth, m_MaxDepth);
}

// Returns true in every case, because false would end Box2D's query at the first fixture.
bool OverlapPointQuery2D::ReportFixture(b2Fixture* fixture)
{
    if (fixture->IsSensor() && !HitsTriggers())
        return true;
    auto* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
    if (collider == nullptr || collider->GetGameObjectPtr() == nullptr || !OnLayers(*collider, m_LayerMask) ||
        !Inside(DepthOf(*collider), m_MinDepth, m_MaxDepth))
        return true;
    // A collider with several overlapping fixtures is listed once. One that is not listed yet is
    // still tested through its other fixtures.
    if (std::find(m_Results.begin(), m_Results.end(), collider) != m_Results.end())
        return true;
    // The broad phase compares only bounding boxes, so the exact shape has to be tested as well.
    if (fixture->TestPoint(b2Vec2(m_Point.x, m_Point.y)))
        m_Results.push_back(collider);
    return true;
}

int OverlapPointAll2D(const Vector2f& point, int layerMask, dynamic_array<Collider2D*>& results, float depth1,
                      float depth2)
{
    results.clear();
    b2World* world = GetWorld();
    if (world == nullptr || world->IsLocked() || !std::isfinite(point.x) || !std::isfinite(point.y))
        return 0;
    OverlapPointQuery2D query(point, layerMask, depth1, depth2, results);
    b2AABB box;
    // A box of no size is enough, as the tree reports every proxy whose bounds contain the point.
    box.lowerBound = box.upperBound = b2Vec2(point.x, point.y);
    world->QueryAABB(&query, box);
    std::sort(results.begin(), results.end(), &ShallowerFirst);
    return static_cast<int>(results.size());
}

// ---- the 3D ray
int IntersectRayAll(const Vector3f& origin, const Vector3f& direction, int layerMask,
                    dynamic_array<RaycastHit2D>& results, float distance)
{
    results.clear();
    const float length = Magnitude(direction);
    // A zero direction stays zero, which makes the end equal the origin and fails the depth check
    // below.
    const Vector3f d = length > 0.0f ? direction / length : Vector3f(0, 0, 0);
    const bool unlimited = distance == INFINITY;
    const float segment = unlimited ? 100000.0f : distance;
    const float scale = unlimited ? 1.0f : 1.0f / distance;
    const Vector3f end = origin + d * segment;
    // Each collider lies at a single z, so a ray that stays at one depth crosses none of them.
    // Written so that NaN also returns here.
    if (!(std::fabs(origin.z - end.z) > 0.000001f))
        return 0;
    dynamic_array<RaycastHit2D> crossed;
    // The two z values serve as the depth range, leaving only colliders between the ray's ends. A
    // ray straight along z has no length in the plane and takes the point branch of the line cast.
    if (LineCastAll2D(Vector2f(origin.x, origin.y), Vector2f(end.x, end.y), layerMask, crossed, origin.z, end.z) == 0)
        return 0;
    // Orders the hits along the ray: rising z when it points up the axis, falling z when it points
    // down.
    const bool ascending = d.z > 0.0f;
    std::sort(crossed.begin(), crossed.end(), [ascending](const RaycastHit2D& a, const RaycastHit2D& b) {
        return ascending ? ShallowerFirst(a.collider, b.collider) : ShallowerFirst(b.collider, a.collider);
    });
    for (RaycastHit2D& hit : crossed)
    {
        if (!(std::fabs(d.z) > 0.000001f))
            continue;
        // Steps along the unit direction to the collider's plane. From (0, 0, -10) along (0.6, 0,
        // 0.8), a collider at z -2 gives t = 8 / 0.8 = 10 and the point (6, 0).
        const float t = (DepthOf(*hit.collider) - origin.z) / d.z;
        if (!(t > 0.0f))
            continue;
        const Vector2f q(origin.x + t * d.x, origin.y + t * d.y);
        // The flattened line may cross a collider at a spot the ray passes at another depth, so
        // the shape is tested at the point where the ray meets its plane.
        if (!hit.collider->OverlapPoint(q))
            continue;
        hit.point = q;
        // With a distance of 20, a crossing at t = 5 stores 0.25 in both fields; with an unlimited
        // ray the scale is 1 and both hold 5. The normal and castPoint stay as the flat cast left
        // them.
        hit.distance = hit.fraction = t * scale;
        results.push_back(hit);
    }
    return static_cast<int>(results.size());
}
