#pragma once
// The 2D queries: every collider a segment crosses, every collider holding a
// point, and the colliders a 3D ray meets in their own planes (what cameras
// ask). Each honours a layer mask, a depth range on the z of the colliders'
// Transforms (both ends included; infinities become the largest floats, the
// ends exchanged when given the wrong way round) and the settings' trigger
// and start-inside switches. Main thread only, outside the world's step.
#include <box2d/box2d.h>

#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider2D;

// Where each collider's hit sits in a query's results, one hit per
// collider: an open-addressed table keyed by the collider's address, held in
// place until it outgrows its first slots (most segments cross few colliders).
class ColliderHitIndex
{
public:
    static constexpr size_t kNone = ~size_t(0);
    size_t Find(const Collider2D* collider) const;
    void Insert(const Collider2D* collider, size_t index);

private:
    struct Entry
    {
        const Collider2D* collider = nullptr;
        size_t index = 0;
    };
    static constexpr size_t kInPlace = 32;
    Entry* Slots() { return m_Heap.empty() ? m_InPlace : m_Heap.data(); }
    const Entry* Slots() const { return m_Heap.empty() ? m_InPlace : m_Heap.data(); }
    size_t m_Capacity = kInPlace;
    size_t m_Count = 0;
    Entry m_InPlace[kInPlace];
    dynamic_array<Entry> m_Heap;
};

class Raycast2DQuery : public b2RayCastCallback
{
public:
    Raycast2DQuery(int layerMask, float depth1, float depth2, const Vector2f& start, const Vector2f& end,
                   dynamic_array<RaycastHit2D>& results);
    // -1 to pass the fixture over, 1 to go on along the whole segment.
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override;
    // The fixture holds the segment's start: its collider's hit is the
    // start-inside one (fraction 0), whatever the segment met of it before.
    void ReportStartInside(b2Fixture* fixture);

private:
    // The fixture's collider when the query takes it (triggers, layers, depth), else null.
    Collider2D* Accepted(b2Fixture* fixture) const;

    int m_LayerMask;
    float m_MinDepth;
    float m_MaxDepth;
    bool m_HitsTriggers;
    Vector2f m_Start;
    Vector2f m_End;
    dynamic_array<RaycastHit2D>& m_Results;
    ColliderHitIndex m_Index;
};

class OverlapPointQuery2D : public b2QueryCallback
{
public:
    OverlapPointQuery2D(const Vector2f& point, int layerMask, float depth1, float depth2,
                        dynamic_array<Collider2D*>& results);
    bool ReportFixture(b2Fixture* fixture) override;

private:
    Vector2f m_Point;
    int m_LayerMask;
    float m_MinDepth;
    float m_MaxDepth;
    dynamic_array<Collider2D*>& m_Results;
};

// Every collider the segment hits, by fraction; their number.
int LineCastAll2D(const Vector2f& start, const Vector2f& end, int layerMask, dynamic_array<RaycastHit2D>& results,
                  float depth1, float depth2);
// Every collider containing the point, by depth; their number.
int OverlapPointAll2D(const Vector2f& point, int layerMask, dynamic_array<Collider2D*>& results, float depth1,
                      float depth2);
// Every collider whose plane the ray meets inside the collider, nearest first; their number.
int IntersectRayAll(const Vector3f& origin, const Vector3f& direction, int layerMask,
                    dynamic_array<RaycastHit2D>& results, float distance);
