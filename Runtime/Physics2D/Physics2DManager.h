#pragma once
// The 2D module interface: the fixed step of the one world and the frame's
// smoothing pass. Created by the module's initialisation, kept in the module
// registry, destroyed by its cleanup. It files the bodies by hierarchy depth
// (so poses are written parents first, without sorting), keeps the list of
// bodies to smooth, the effectors with per-step work and the collider pairs
// that never collide. Main thread only; nothing is locked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

struct RuntimeModuleCallbacks;
class Collider2D;
class Effector2D;
class Rigidbody2D;
struct Rigidbody2DInterpolationInfo;

typedef ListNode<Rigidbody2D> Rigidbody2DDepthNode;
typedef ListNode<Effector2D> Effector2DNode;

class Physics2DManager : public IPhysics2D
{
public:
    static constexpr int kDepthBucketCount = 64;

    Physics2DManager();
    ~Physics2DManager() override;
    Physics2DManager(const Physics2DManager&) = delete;
    Physics2DManager& operator=(const Physics2DManager&) = delete;

    void Physics2DStep() override;
    void Physics2DInterpolate() override;
    ScriptingObjectPtr CreateCollision2D(const Collision2DReport& report) override;
    // The first hit of IntersectRayAll (Physics2DQueries.h).
    bool IntersectRay(const Ray& ray, uint32_t layerMask, RaycastHit2D& hit, float distance) override;
    GameObject* GetHitGameObject(const RaycastHit2D& hit) override;

    // Files the body under its Transform's current depth (63 and deeper share
    // the last bucket), at the bucket's tail.
    void RefileRigidbody(Rigidbody2D& body);
    // Out of its bucket and the smoothing list.
    void RemoveRigidbody(Rigidbody2D& body);
    void AddEffector(Effector2D& effector);
    void RemoveEffector(Effector2D& effector);

    // Whether the two colliders' pair is in the ignored pairs; false for a
    // missing collider or a collider with itself.
    bool IsCollisionIgnored(const Collider2D* a, const Collider2D* b) const;
    // Every ignored pair that holds the collider, in either place.
    void RemoveIgnoredPairs(const Collider2D& collider);
    // Nothing in the engine adds a pair yet; the table is queried and pruned.
    void AddIgnoredPair(const Collider2D& a, const Collider2D& b);
    size_t GetIgnoredPairCount() const { return m_IgnoredPairs.size(); }

    // "OnTransformChanged" on or off for every collider class, then the flag.
    void SetColliderTransformMessages(bool enable);
    bool GetColliderTransformMessages() const { return m_ColliderTransformMessages; }
    bool GetListsChanged() const { return m_ListsChanged; }
    const dynamic_array<int>& GetColliderClasses() const { return m_ColliderClasses; }

    // For tests and the benchmark: the bucket a body sits in, -1 when none.
    int FindBucketOf(const Rigidbody2D& body) const;
    List<Rigidbody2DInterpolationInfo>& GetSmoothingList() { return m_Smoothing; }

private:
    // The pair with the lower instance ID first (with equal IDs the first
    // argument first), as the contact listener orders its pairs.
    typedef std::pair<const Collider2D*, const Collider2D*> ColliderPair;
    static ColliderPair OrderedPair(const Collider2D& a, const Collider2D& b);
    struct PairHash
    {
        size_t operator()(const ColliderPair& pair) const
        {
            const size_t a = std::hash<const void*>()(pair.first);
            return a ^ (std::hash<const void*>()(pair.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
        }
    };
    void WriteBackPoses();

    std::unordered_map<ColliderPair, int, PairHash> m_IgnoredPairs;
    List<Rigidbody2DDepthNode> m_DepthBuckets[kDepthBucketCount];
    List<Rigidbody2DInterpolationInfo> m_Smoothing;
    List<Effector2DNode> m_Effectors;
    dynamic_array<int> m_ColliderClasses;
    bool m_ColliderClassesKnown = false;
    bool m_ColliderTransformMessages = true;
    bool m_ListsChanged = true;
};

// The manager the world object serves, or null.
Physics2DManager* GetPhysics2DManagerPtr();

// The module's start-up and shutdown callbacks into the module lists.
void RegisterPhysics2DModule(RuntimeModuleCallbacks& callbacks);
