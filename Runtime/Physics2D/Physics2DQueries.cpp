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
const float kShortestSquared = 1.4210855e-14f;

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
    const GameObject* gameObject = collider.GetGameObjectPtr();
    return gameObject != nullptr && (layerMask & (1 << (gameObject->GetLayer() & 31))) != 0;
}

bool HitsTriggers()
{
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
Raycast2DQuery::Raycast2DQuery(int layerMask, float depth1, float depth2, const Vector2f& start, const Vector2f& end,
                               dynamic_array<RaycastHit2D>& results)
    : m_LayerMask(layerMask), m_Start(start), m_End(end), m_Results(results)
{
    NormaliseDepths(depth1, depth2, m_MinDepth, m_MaxDepth);
    // The start-inside hits came first.
    for (size_t i = 0; i < results.size(); ++i)
        m_Index.emplace(results[i].collider, i);
}

float Raycast2DQuery::ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction)
{
    if (fixture->IsSensor() && !HitsTriggers())
        return -1.0f;
    auto* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
    if (collider == nullptr || collider->GetGameObjectPtr() == nullptr || !OnLayers(*collider, m_LayerMask))
        return -1.0f;
    if (!Inside(DepthOf(*collider), m_MinDepth, m_MaxDepth))
        return -1.0f;
    const Vector2f p(point.x, point.y);
    const float distance = fraction > 0.0f ? Magnitude(p - m_Start) : 0.0f;
    const auto found = m_Index.find(collider);
    if (found != m_Index.end())
    {
        RaycastHit2D& hit = m_Results[found->second];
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
    m_Index.emplace(collider, m_Results.size());
    m_Results.push_back(hit);
    return 1.0f;
}

int LineCastAll2D(const Vector2f& start, const Vector2f& end, int layerMask, dynamic_array<RaycastHit2D>& results,
                  float depth1, float depth2)
{
    b2World* world = GetWorld();
    if (world == nullptr || world->IsLocked())
        return 0;
    const Vector2f along = end - start;
    const float lengthSquared = along.x * along.x + along.y * along.y;
    if (StartsInColliders())
    {
        dynamic_array<Collider2D*> inside;
        OverlapPointAll2D(start, layerMask, inside, depth1, depth2);
        const Vector2f back = lengthSquared > kShortestSquared ? (start - end) / std::sqrt(lengthSquared) : Vector2f(0, 0);
        for (Collider2D* collider : inside)
        {
            RaycastHit2D hit;
            hit.castPoint = hit.point = start;
            hit.normal = back;
            hit.collider = collider;
            results.push_back(hit);
        }
    }
    // Box2D asserts on a segment of no length (and on a non-finite one).
    if (lengthSquared > kShortestSquared && std::isfinite(lengthSquared))
    {
        Raycast2DQuery query(layerMask, depth1, depth2, start, end, results);
        world->RayCast(&query, b2Vec2(start.x, start.y), b2Vec2(end.x, end.y));
        std::sort(results.begin(), results.end(),
                  [](const RaycastHit2D& a, const RaycastHit2D& b) { return a.fraction < b.fraction; });
    }
    return static_cast<int>(results.size());
}

// ---- the point
OverlapPointQuery2D::OverlapPointQuery2D(const Vector2f& point, int layerMask, float depth1, float depth2,
                                         dynamic_array<Collider2D*>& results)
    : m_Point(point), m_LayerMask(layerMask), m_Results(results)
{
    NormaliseDepths(depth1, depth2, m_MinDepth, m_MaxDepth);
}

bool OverlapPointQuery2D::ReportFixture(b2Fixture* fixture)
{
    if (fixture->IsSensor() && !HitsTriggers())
        return true;
    auto* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
    if (collider == nullptr || collider->GetGameObjectPtr() == nullptr || !OnLayers(*collider, m_LayerMask) ||
        !Inside(DepthOf(*collider), m_MinDepth, m_MaxDepth))
        return true;
    if (std::find(m_Results.begin(), m_Results.end(), collider) != m_Results.end())
        return true;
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
    const Vector3f d = length > 0.0f ? direction / length : Vector3f(0, 0, 0);
    const bool unlimited = distance == INFINITY;
    const float segment = unlimited ? 100000.0f : distance;
    const float scale = unlimited ? 1.0f : 1.0f / distance;
    const Vector3f end = origin + d * segment;
    if (!(std::fabs(origin.z - end.z) > 0.000001f))
        return 0;
    dynamic_array<RaycastHit2D> crossed;
    if (LineCastAll2D(Vector2f(origin.x, origin.y), Vector2f(end.x, end.y), layerMask, crossed, origin.z, end.z) == 0)
        return 0;
    const bool ascending = d.z > 0.0f;
    std::sort(crossed.begin(), crossed.end(), [ascending](const RaycastHit2D& a, const RaycastHit2D& b) {
        return ascending ? ShallowerFirst(a.collider, b.collider) : ShallowerFirst(b.collider, a.collider);
    });
    for (RaycastHit2D& hit : crossed)
    {
        if (!(std::fabs(d.z) > 0.000001f))
            continue;
        const float t = (DepthOf(*hit.collider) - origin.z) / d.z;
        if (!(t > 0.0f))
            continue;
        const Vector2f q(origin.x + t * d.x, origin.y + t * d.y);
        if (!hit.collider->OverlapPoint(q))
            continue;
        hit.point = q;
        hit.distance = hit.fraction = t * scale;
        results.push_back(hit);
    }
    return static_cast<int>(results.size());
}
