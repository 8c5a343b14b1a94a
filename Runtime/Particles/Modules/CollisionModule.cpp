// Particles bouncing off planes or the physics world's colliders: the planes
// captured before the job, the batched rays of a step (a rolling window of
// them with the voxel cache serving the rest), the response at the contact,
// and the events the frame's completion turns into messages.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Particles/Modules/ParticleModules.h"
#include "Runtime/Particles/ParticleArrays.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/MurmurHash.h"

namespace
{
// Insertion and lookup both hash through MakeKey, so they share this seed; keys made with
// different seeds would not match.
constexpr uint64_t kVoxelSeed = 0xDEADBEEF186726FEull;

// floor(v) in 32 bits: saturated, non-finite as 0 (the voxel size has no
// check, and v / 0 is infinite or NaN).
int32_t VoxelCell(float v)
{
    if (!std::isfinite(v))
        return 0;
    // Floor, not truncation, so that -0.5 falls in cell -1 and the cells on both sides of zero
    // keep the same width. Double holds both int32 limits exactly, which float does not.
    const double f = std::floor(static_cast<double>(v));
    return static_cast<int32_t>(std::clamp(f, double(INT32_MIN), double(INT32_MAX)));
}

bool IsFinite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A distance of FLT_MAX is the mark for no hit that Respond tests. The ID fills both the collider
// and the body: 0 on the plane path, -1 on the world path.
ParticleCollisionResult NoCollision(bool exact, int32_t id)
{
    return ParticleCollisionResult{Vector3f(0.0f, 0.0f, 0.0f), FLT_MAX, exact, id, id};
}
}  // namespace

// ---- the voxel cache

uint64_t ParticleCollisionCache::MakeKey(const Vector3f& point, const Vector3f& direction, float voxelSize)
{
    // Cells are four times as tall in y as in x and z. With a voxel size of 0.5, the point (1.2,
    // 3, -0.1) gives 2.4, 1.5 and -0.2, so cell (2, 1, -1).
    const int32_t cell[3] = {VoxelCell(point.x / voxelSize), VoxelCell(point.y / (4.0f * voxelSize)),
                             VoxelCell(point.z / voxelSize)};
    const uint64_t h = MurmurHash64A(cell, sizeof(cell), kVoxelSeed);
    const float ax = std::fabs(direction.x), ay = std::fabs(direction.y), az = std::fabs(direction.z);
    uint64_t axis;
    // Only the dominant axis and its sign count, never the length. A tie goes to x before y before
    // z, so (0.2, -0.9, 0.3) gives 3 and a zero direction gives 1.
    if (ax >= ay && ax >= az)
        axis = direction.x > 0.0f ? 0 : 1;
    else if (ay >= az)
        axis = direction.y > 0.0f ? 2 : 3;
    else
        axis = direction.z > 0.0f ? 4 : 5;
    // The axis changes only the low three bits, so the six directions of one cell always get six
    // different keys.
    return h ^ axis;
}

// A newer hit replaces the entry under its key even when the cache is full. At kMaxEntries only
// new keys are dropped; nothing is evicted here.
void ParticleCollisionCache::Insert(uint64_t key, const ParticleCollisionCacheEntry& entry)
{
    auto found = m_Entries.find(key);
    if (found != m_Entries.end())
        found->second = entry;
    else if (m_Entries.size() < kMaxEntries)
        m_Entries.emplace(key, entry);
}

// Returns null on a miss. The pointer leads into the cache's own storage, so read it before the
// cache changes; CollideWorld finishes its insertions before the first lookup.
const ParticleCollisionCacheEntry* ParticleCollisionCache::Find(uint64_t key) const
{
    auto found = m_Entries.find(key);
    return found != m_Entries.end() ? &found->second : nullptr;
}

// ---- planes

void CollisionModule::CapturePlanes(const ParticleSystemSettings& settings, ParticleSystemPlayState& state) const
{
    state.planes.clear_keep_capacity();
    for (const PPtr<Transform>& reference : planes)
    {
        Transform* plane = reference.Dereference();
        if (plane == nullptr)
            continue;
        const GameObject* go = plane->GetGameObjectPtr();
        // The transform of the reference's GameObject is preferred, and the referenced one serves
        // when there is none.
        Transform* transform = go != nullptr ? go->GetTransformComponent() : plane;
        if (transform == nullptr)
            transform = plane;
        // The plane passes through the transform's position with its y axis as normal; the matrix
        // leaves scale out.
        const Matrix4x4f world = transform->GetLocalToWorldMatrixNoScale();
        Vector3f normal = world.GetAxisY();
        Vector3f point = world.GetPosition();
        if (settings.moveWithTransform)
        {
            // Particles simulated in local space need the planes there too. The normal is turned
            // as a direction and the point moved as a position, before the distance is derived
            // from both.
            normal = state.worldToLocal.MultiplyVector3(normal);
            point = state.worldToLocal.MultiplyPoint3(point);
        }
        // The plane is stored so that dot(normal, p) + distance is 0 on it and positive in front.
        // Facing up at height 2 the distance is -2, and a particle at height 5 gets 3.
        float distance = -Dot(point, normal);
        const float length = Magnitude(normal);
        // worldToLocal may carry scale. Dividing both parts by the length keeps the same plane but
        // makes the sum a true distance, comparable with particleRadius: normal (0, 2, 0) with -6
        // becomes (0, 1, 0) with -3. A near-zero normal is left alone to avoid the division.
        if (length > 1e-5f)
        {
            normal /= length;
            distance /= length;
        }
        state.planes.push_back(ParticleCollisionPlane{normal, distance});
    }
}

void CollisionModule::ReleasePlanes(ParticleSystemPlayState& state)
{
    state.planes.clear();
}

// ---- the step

void CollisionModule::Update(ParticleSystem& system, ParticleArrays& ps, size_t first, float dt)
{
    const size_t count = ps.Count();
    if (first >= count)
        return;
    ParticleSystemPlayState& state = system.GetState();
    const ParticleSystemSettings& settings = system.GetSettings();
    // Must come before the response, which reads ps.usesCollisionEvents to decide whether to
    // record contacts.
    ps.SetCollisionEventsEnabled(collisionMessages);
    // Above kHigh only a window of particles is cast and the others look in the voxel cache;
    // otherwise each particle gets its own ray, whatever the budget.
    const bool useCache = quality > kHigh;
    IRaycast* raycast = GetIRaycast();
    const int64_t budget = std::max<int64_t>(state.raycastBudget, 0);
    int64_t start = static_cast<int64_t>(first);
    // The window goes on where the last one ended, or restarts at first once it has run past the
    // list. With 1000 particles and a budget of 300 at every step, windows start at 0, 300, 600
    // and 900, then at 0 again.
    if (state.rayWindowStart < static_cast<int64_t>(count))
        start = std::max(state.rayWindowStart, start);
    // Indexed by particle slot and uninitialized, so whichever collide path runs has to write
    // every slot from first to the end before Respond reads them.
    m_Results.resize_uninitialized(count);
    size_t cast = 0, served = 0, planeHits = 0;
    if (type == kPlanes)
        planeHits = CollidePlanes(state, ps, first);
    else if (type == kWorld && raycast != nullptr)
    {
        const size_t lo = useCache ? static_cast<size_t>(start) : first;
        const size_t hi = useCache ? static_cast<size_t>(std::min<int64_t>(int64_t(count), start + budget)) : count;
        cast = CollideWorld(settings, state, *raycast, ps, first, lo, std::max(lo, hi), dt, useCache, served);
    }
    // Advances by the whole budget, not by the rays cast, so the last window leaves a start beyond
    // the count and the next step wraps.
    state.rayWindowStart = start + budget;
    // Uncached casting may use more rays than the budget holds: 1000 rays on a budget of 300 leave
    // 0, not a negative number.
    state.raycastBudget = std::max<int64_t>(budget - static_cast<int64_t>(cast), 0);
    // cast counts rays and served counts lookups, not hits. When all three are 0 no path may have
    // run, as with a missing physics module, and m_Results could still be uninitialized.
    if (cast == 0 && served == 0 && planeHits == 0)
        return;
    Respond(system, ps, first, dt);
    if (ps.usesCollisionEvents)
        ps.SortCollisionEvents();
}

// The first touching plane in list order wins, not the nearest or deepest one, so the order of the
// planes matters in corners.
size_t CollisionModule::CollidePlanes(const ParticleSystemPlayState& state, const ParticleArrays& ps, size_t first)
{
    size_t hits = 0;
    for (size_t i = first; i < ps.Count(); ++i)
    {
        m_Results[i] = NoCollision(false, 0);
        for (const ParticleCollisionPlane& plane : state.planes)
        {
            // Positions only: within the radius or behind the plane collides,
            // whichever way the particle moves.
            if (Dot(plane.normal, ps.position[i]) + plane.distance <= particleRadius)
            {
                // Not exact and with ID 0, which keeps plane contacts out of the events. With a
                // radius of 0.5, a particle 0.4 in front of the plane already gets here.
                m_Results[i] = ParticleCollisionResult{plane.normal, plane.distance, false, 0, 0};
                ++hits;
                break;
            }
        }
    }
    return hits;
}

size_t CollisionModule::CollideWorld(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                                     IRaycast& raycast, const ParticleArrays& ps, size_t first, size_t lo, size_t hi,
                                     float dt, bool useCache, size_t& served)
{
    const bool local = settings.moveWithTransform;
    const float probe = 4.0f * voxelSize > voxelSize ? 4.0f * voxelSize : voxelSize;
    m_Rays.clear_keep_capacity();
    for (size_t i = lo; i < hi; ++i)
    {
        // A ray per particle, even one that cannot hit: the window's size is
        // what the budget pays.
        m_Results[i] = NoCollision(!useCache, -1);
        Vector3f to = ps.position[i];
        // The particle has already moved this step, so its start is rebuilt by taking off the move
        // of both velocities.
        Vector3f from = to - (ps.velocity[i] + ps.animatedVelocity[i]) * dt;
        // In cached mode the ray keeps its direction but gets a fixed length, four voxels for a
        // positive voxel size, so it can find surfaces that later particles crossing this voxel
        // will reach.
        if (useCache && from != to)
            to = from + Normalize(to - from) * probe;
        if (local)
        {
            // The ray query works in world space, so local particles are converted on the way in
            // and their hits converted back below.
            from = state.localToWorld.MultiplyPoint3(from);
            to = state.localToWorld.MultiplyPoint3(to);
        }
        // Non-finite ends (a stored speed or size of infinity) are cast as
        // a point, which hits nothing.
        if (!IsFinite(from) || !IsFinite(to))
            from = to = Vector3f(0.0f, 0.0f, 0.0f);
        m_Rays.push_back(ParticleRay{static_cast<uint32_t>(i), from, to});
    }
    const size_t cast = m_Rays.size();
    size_t found = 0;
    if (cast != 0)
    {
        m_Hits.resize_uninitialized(cast);
        // There is room for one hit per ray. A hit names its ray by index and a ray without one
        // may have no record, so the hits are not read in step with the rays; the count is capped
        // to the buffer.
        found = std::min(raycast.BatchRaycast(m_Rays.data(), cast, m_Hits.data(), collidesWith.m_Bits, useCache),
                         cast);
    }
    for (size_t h = 0; h < found; ++h)
    {
        ParticleRayHit hit = m_Hits[h];
        // The index is used to read m_Rays, so a value outside the batch is skipped.
        if (hit.rayIndex >= cast)
            continue;
        const ParticleRay& ray = m_Rays[hit.rayIndex];
        if (local)
        {
            // Converted before the distance is taken, because Respond compares the plane with
            // particle positions in simulation space.
            hit.point = state.worldToLocal.MultiplyPoint3(hit.point);
            hit.normal = state.worldToLocal.MultiplyVector3(hit.normal);
        }
        ParticleCollisionResult& result = m_Results[ray.particleIndex];
        result.normal = hit.normal;
        result.distance = -Dot(hit.point, hit.normal);
        result.colliderInstanceID = hit.colliderInstanceID;
        result.bodyInstanceID = hit.bodyInstanceID;
        // The stretched ray and a particle's plain move can share a key, since MakeKey ignores the
        // direction's length.
        if (useCache)
            m_Cache.Insert(ParticleCollisionCache::MakeKey(ray.from, ray.to - ray.from, voxelSize),
                           ParticleCollisionCacheEntry{result.normal, result.distance, result.colliderInstanceID,
                                                       result.bodyInstanceID});
    }
    // The lookups run after the insertions, so a hit found in this step already serves particles
    // outside the window.
    if (useCache)
    {
        for (size_t i = first; i < lo; ++i)
            CollideWorldCached(settings, state, ps, i, dt);
        for (size_t i = hi; i < ps.Count(); ++i)
            CollideWorldCached(settings, state, ps, i, dt);
        // Counts the particles looked up, found or not: with first at 0, 1000 particles and a
        // window from 300 to 600 this is 700.
        served = ps.Count() - first - (hi - lo);
    }
    return cast;
}

void CollisionModule::CollideWorldCached(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                                         const ParticleArrays& ps, size_t i, float dt)
{
    // Stays in place when the voxel has no entry, and the particle then moves on freely. It is not
    // exact, because a stored plane was found by another ray and Respond must check that this move
    // crosses it.
    m_Results[i] = NoCollision(false, -1);
    Vector3f position = ps.position[i];
    Vector3f prev = position - (ps.velocity[i] + ps.animatedVelocity[i]) * dt;
    if (settings.moveWithTransform)
    {
        prev = state.localToWorld.MultiplyPoint3(prev);
        position = state.localToWorld.MultiplyPoint3(position);
    }
    // Keys from world points; the stored planes are in simulation space.
    if (const ParticleCollisionCacheEntry* entry =
            m_Cache.Find(ParticleCollisionCache::MakeKey(prev, position - prev, voxelSize)))
    {
        ParticleCollisionResult& result = m_Results[i];
        result.normal = entry->normal;
        result.distance = entry->distance;
        result.colliderInstanceID = entry->colliderInstanceID;
        result.bodyInstanceID = entry->bodyInstanceID;
    }
}

void CollisionModule::Respond(ParticleSystem& system, ParticleArrays& ps, size_t first, float dt)
{
    const float kill2 = minKillSpeed * minKillSpeed;
    // No increment here: after a kill, slot i holds another particle that still needs its turn.
    // The count is read anew because kills shrink it.
    for (size_t i = first; i < ps.Count();)
    {
        const ParticleCollisionResult result = m_Results[i];
        if (result.distance == FLT_MAX)
        {
            ++i;
            continue;
        }
        const Vector3f n = result.normal;
        const Vector3f p = ps.position[i];
        const Vector3f v = ps.velocity[i] + ps.animatedVelocity[i];
        Vector3f contact;
        if (type == kWorld)
        {
            const Vector3f m = v * dt;
            const Vector3f prev = p - m;
            // The change of signed distance over the step. A cached plane is ignored if the
            // particle moves away from it or along it.
            const float h = Dot(n, m);
            if (h >= 0.0f && !result.exact)
            {
                ++i;
                continue;
            }
            // Solves distance + dot(n, prev + m * f) = 0. On a floor at height 0, a start at
            // height 1 and a move of -4 give f = -1 / -4 = 0.25, a quarter into the step. Cached
            // planes need f within 0 to 1; exact hits may lie outside.
            const float f = -(result.distance + Dot(n, prev)) / h;
            // An exact hit along the surface (h of 0) has no contact
            // fraction: the particle goes on unchanged this step.
            if (!std::isfinite(f) || (!result.exact && (f < 0.0f || f > 1.0f)))
            {
                ++i;
                continue;
            }
            // The small lift along the normal puts the contact just in front of the surface rather
            // than on it.
            contact = prev + m * f + n * 1e-5f;
        }
        else
        {
            const float s = Dot(n, p) + result.distance;
            const float h = Dot(n, v);
            if (s > particleRadius || h == 0.0f)
            {
                ++i;
                continue;
            }
            // Slides along the velocity to where the distance equals the radius. With a radius of
            // 0.5, s of 0.1 and h of -2 the factor is -0.2: the contact lies 0.2 seconds back. A
            // velocity parallel to the plane was skipped above, as h would divide by 0.
            contact = p + v * (-(s - particleRadius) / h);
        }
        ReflectParticle(system, ps, i, contact, n, v);
        // Tested after the bounce, so the energy loss and damping of this contact count. The speed
        // test is strict: a minKillSpeed of 0 kills nothing.
        const bool dies = ps.lifetime[i] < 0.0f || kill2 > SqrMagnitude(ps.velocity[i] + ps.animatedVelocity[i]);
        if (dies)
        {
            // The last particle takes slot i, with its result.
            m_Results[i] = m_Results[ps.Count() - 1];
            // Has to follow the copy above, since the kill lowers Count() and the last result
            // could no longer be found by it.
            system.KillParticle(ps, i);
            continue;
        }
        ++i;
    }
}

void CollisionModule::ReflectParticle(ParticleSystem& system, ParticleArrays& ps, size_t i, const Vector3f& contact,
                                      const Vector3f& n, const Vector3f& v)
{
    // A bounce of 1 makes kb 0 and keeps the whole mirrored normal part; a bounce of 0 makes kb 1
    // and removes it, so the particle slides.
    const float kb = 1.0f - bounce, kd = 1.0f - dampen;
    // The part of the step past the contact is mirrored at the surface,
    // damped, and its normal part scaled by the bounce.
    const Vector3f o = ps.position[i] - contact;
    const Vector3f om = (o - n * (2.0f * Dot(o, n))) * kd;
    ps.position[i] = contact + om - n * (kb * Dot(om, n));
    // With n up, v of (3, -4, 0), dampen 0.5 and bounce 0.5, the mirror gives (3, 4, 0), damping
    // (1.5, 2, 0), and the bounce halves the normal part to (1.5, 1, 0).
    const Vector3f vm = (v - n * (2.0f * Dot(v, n))) * kd;
    // v was the sum of both velocities, so the animated part is taken off again; otherwise it
    // would count twice in the next sum.
    ps.velocity[i] = vm - n * (kb * Dot(vm, n)) - ps.animatedVelocity[i];
    const size_t subs = system.GetSubEmitterSnapshots(SubModule::kCollision).size();
    for (size_t k = 0; k < subs; ++k)
    {
        // Passed only because the call wants them; they start at 0 for each sub-emitter and are
        // dropped, so nothing carries over between contacts.
        float spacing = 0.0f, remainder = 0.0f;
        system.TriggerSubEmitter(ps, SubModule::kCollision, static_cast<int>(k), i, 0.0f, 1e-4f, 1.0f, spacing,
                                 remainder);
    }
    // The loss is a share of the starting lifetime, not of what is left: 0.25 of an 8 second life
    // costs 2 seconds at each contact.
    ps.lifetime[i] -= energyLossOnCollision * ps.startLifetime[i];
    const ParticleCollisionResult& result = m_Results[i];
    // Planes (ID 0) make no events.
    if (ps.usesCollisionEvents && result.colliderInstanceID != 0)
    {
        // Records the incoming velocity from before the bounce; for a local system all three
        // vectors are then taken to world space.
        ParticleCollisionEvent event{contact, n, v, result.colliderInstanceID, result.bodyInstanceID};
        if (system.GetSettings().moveWithTransform)
        {
            const Matrix4x4f& world = system.GetState().localToWorld;
            event.intersection = world.MultiplyPoint3(event.intersection);
            event.normal = world.MultiplyVector3(event.normal);
            event.velocity = world.MultiplyVector3(event.velocity);
        }
        ps.AddCollisionEvent(event);
    }
}

// ---- messages

void ParticleSystem::SendCollisionMessages()
{
    GameObject* self = GetGameObjectPtr();
    if (self == nullptr)
        return;
    // The index flips between 0 and 1, so this reads the buffer that is not current.
    const dynamic_array<ParticleCollisionEvent>& events =
        m_Particles.collisionEvents[m_Particles.currentCollisionEventBuffer ^ 1];
    // A handler may destroy objects, but only later: the events and the
    // system are walked around its calls.
    const bool disallowed = IsImmediateDestroyDisallowed();
    SetDisallowImmediateDestroy(true);
    bool sentAny = false;
    // Means something only once sentAny is set, so no ID value has to be reserved for "none yet".
    int32_t lastSent = 0;
    // Taken out first: a handler may turn the messages off, which empties
    // the buffers.
    dynamic_array<ParticleCollisionEvent> walked(kMemTempAlloc);
    walked.assign(events.begin(), events.end());
    for (const ParticleCollisionEvent& event : walked)
    {
        // Only neighbouring events of one body are merged, which is why Update sorts them: bodies
        // 7, 7, 9, 7 in that order would send for 7, 9 and 7.
        if (sentAny && event.bodyInstanceID == lastSent)
            continue;
        // Looked up anew for each event, because the body may have gone since the step; the type
        // is checked before the cast below.
        Object* body = FindLoadedObject(InstanceID(event.bodyInstanceID));
        if (body == nullptr || !body->IsDerivedFrom<Component>())
            continue;
        GameObject* other = static_cast<Component*>(body)->GetGameObjectPtr();
        if (other == nullptr)
            continue;
        sentAny = true;
        lastSent = event.bodyInstanceID;
        MessageData toSelf;
        toSelf.SetData(other, GameObject::GetClassIDStatic());
        self->SendMessageToComponents(kMessageOnParticleCollision, toSelf);
        MessageData toOther;
        toOther.SetData(self, GameObject::GetClassIDStatic());
        other->SendMessageToComponents(kMessageOnParticleCollision, toOther);
    }
    // Restores the earlier setting instead of clearing it, so a caller that had already disallowed
    // destruction keeps its protection.
    SetDisallowImmediateDestroy(disallowed);
}
