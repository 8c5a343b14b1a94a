// Cloth of our own (Bullet's soft body has no motion or separation
// constraints against a moving target): a position-based solver over the
// fabric's distance constraints and tethers, run at the cloth's solver
// frequency inside each step of its scene.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <utility>
#include <vector>

#include "Platform/PhysX/KitInternal.h"

namespace physx
{
namespace kit
{
// A distance constraint between two particles at its rest length.
struct ClothLink
{
    // Indices into the particles of a cloth made over the fabric, the lower one first as
    // PxClothFabricCreate sorts them.
    uint32_t a, b;
    float rest;
};

// A particle held within a length of its nearest fixed particle along the mesh.
struct ClothTether
{
    // The anchor is a point whose inverse mass was zero or less when the fabric was made. The
    // length is summed along the mesh edges, so it is never shorter than the straight distance in
    // the rest shape, rounding aside.
    uint32_t particle, anchor;
    float length;
};

namespace
{
// The refusal text in setCollisionSpheres spells this number out, so the two change together.
constexpr uint32_t kMaxSpheres = 32;

btVector3 Bt(const PxVec3& v)
{
    return btVector3(v.x, v.y, v.z);
}
}  // namespace

// Reference counted: its creator holds one and so does every cloth made
// over it (each step reads its links), so that it may be released first.
class ClothFabric final : public PxClothFabric, public KitAllocated
{
public:
    void release() override { Drop(); }
    // Relaxed order is enough here, because whoever calls this already holds a reference or is
    // being handed a live fabric. Only the last Drop has to synchronise.
    void Acquire() { references.fetch_add(1, std::memory_order_relaxed); }
    void Drop()
    {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
        // Acquire-release order makes the writes of the other holders visible to the thread that
        // deletes.
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    uint32_t getNbParticles() const override { return particleCount; }
    uint32_t getNbConstraints(PxClothFabricPhaseType::Enum type) const override
    {
        return type > 0 && type < PxClothFabricPhaseType::eCOUNT ? static_cast<uint32_t>(phases[type].size()) : 0u;
    }
    uint32_t getNbTethers() const override { return static_cast<uint32_t>(tethers.size()); }

    uint32_t particleCount = 0;
    // Indexed by phase type. PxClothFabricCreate fills the links and tethers, and the steps of the
    // cloths sharing the fabric only read them, so a change here would reach all of those cloths.
    std::vector<ClothLink> phases[PxClothFabricPhaseType::eCOUNT];
    std::vector<ClothTether> tethers;
    std::atomic<uint32_t> references{1};
};

// The view a cloth hands out of its particle arrays. It is a member of the cloth rather than an
// allocation, so unlock only clears the flag and the view lives no longer than its cloth.
class ClothParticleData final : public PxClothParticleData
{
public:
    void unlock() override { locked = false; }
    bool locked = false;
};

// Particles are kept in the cloth's own frame, the one pose describes. No velocity is stored: it
// is the difference between particles and previous over one sub-step, so whatever writes one array
// without the other also changes the speed.
class Cloth final : public PxCloth, public KitAllocated
{
public:
    // The initial array must hold the fabric's particle count. previous is copied from particles,
    // which relies on particles being declared first, and equal arrays mean the cloth starts at
    // rest. The target equals the pose, so the first step has no move to take.
    Cloth(const PxTransform& globalPose, ClothFabric& withFabric, const PxClothParticle* initial, uint32_t flags)
        : fabric(withFabric), pose(globalPose), target(globalPose), particles(initial, initial + withFabric.particleCount),
          previous(particles), clothFlags(flags)
    {
        fabric.Acquire();
        for (PxClothStretchConfig& config : stretch)
            config = PxClothStretchConfig();
    }
    ~Cloth() override { fabric.Drop(); }
    void release() override
    {
        // The scene holds a plain pointer to the cloth, so the cloth has to leave the list before
        // it is deleted or StepCloths would call into freed memory.
        if (scene != nullptr)
            scene->RemoveCloth(*this);
        delete this;
    }
    PxActorType::Enum getType() const override { return PxActorType::eCLOTH; }
    PxScene* getScene() const override { return scene; }
    void setActorFlag(PxActorFlag::Enum flag, bool value) override
    {
        actorFlags = value ? actorFlags | flag : actorFlags & ~uint32_t(flag);
    }
    uint32_t getActorFlags() const override { return actorFlags; }

    PxClothFabric* getFabric() const override { return &fabric; }
    uint32_t getNbParticles() const override { return static_cast<uint32_t>(particles.size()); }
    // Either array may be null and is then left alone. Each entry is checked by itself, and one
    // that is not finite keeps the old particle. Passing only the current array moves the
    // particles but leaves previous behind, so the next sub-step reads the jump as velocity.
    void setParticles(const PxClothParticle* current, const PxClothParticle* before) override
    {
        if (current != nullptr)
            for (size_t i = 0; i < particles.size(); ++i)
                if (IsFinite(current[i].pos) && std::isfinite(current[i].invWeight))
                    particles[i] = current[i];
        if (before != nullptr)
            for (size_t i = 0; i < previous.size(); ++i)
                if (IsFinite(before[i].pos))
                    previous[i] = before[i];
    }
    PxClothParticleData* lockParticleData() override
    {
        // One lock at a time: a second caller gets null until unlock.
        if (data.locked)
            return nullptr;
        data.locked = true;
        // These point straight into the cloth's arrays, so writes through them take effect at
        // once, without the checks setParticles makes.
        data.particles = particles.data();
        data.previousParticles = previous.data();
        return &data;
    }
    void setGlobalPose(const PxTransform& value) override
    {
        if (!IsFinite(value))
            return PX_KIT_ERROR("PxCloth::setGlobalPose: the pose is not finite");
        // Setting both means the next Step sees no move between them, so the particles travel
        // rigidly with the pose and gain no speed from the jump. setTargetPose is the way to a
        // move the particles feel.
        pose = target = value;
    }
    PxTransform getGlobalPose() const override { return pose; }
    void setTargetPose(const PxTransform& value) override
    {
        if (!IsFinite(value))
            return PX_KIT_ERROR("PxCloth::setTargetPose: the pose is not finite");
        target = value;
    }
    // Equal arrays mean zero velocity for every particle; the positions stay.
    void clearInterpolation() override { previous = particles; }
    // The array must hold one entry per particle, matched by index. Null removes the constraints,
    // and SubStep reads the empty vector as having none.
    void setMotionConstraints(const PxClothParticleMotionConstraint* constraints) override
    {
        motion.clear();
        if (constraints != nullptr)
            motion.assign(constraints, constraints + particles.size());
    }
    bool getMotionConstraints(PxClothParticleMotionConstraint* out) const override
    {
        if (motion.empty() || out == nullptr)
            return false;
        std::copy(motion.begin(), motion.end(), out);
        return true;
    }
    uint32_t getNbMotionConstraints() const override { return static_cast<uint32_t>(motion.size()); }
    void setSeparationConstraints(const PxClothParticleSeparationConstraint* constraints) override
    {
        separation.clear();
        if (constraints != nullptr)
            separation.assign(constraints, constraints + particles.size());
    }
    uint32_t getNbSeparationConstraints() const override { return static_cast<uint32_t>(separation.size()); }
    void setCollisionSpheres(const PxClothCollisionSphere* value, uint32_t count) override
    {
        // A refused call leaves the earlier spheres and capsules as they were.
        if (count > kMaxSpheres || (count != 0 && value == nullptr))
            return PX_KIT_ERROR("PxCloth::setCollisionSpheres: at most 32 spheres");
        spheres.assign(value, value + count);
        // Capsules naming spheres that are gone no longer collide.
        capsules.erase(std::remove_if(capsules.begin(), capsules.end(),
                                      [&](const std::pair<uint32_t, uint32_t>& c) {
                                          // Project indexes the spheres by these pairs without a
                                          // check, so a pair past the new count must go. With
                                          // capsules (0,1) and (1,2) and a new count of 2, the
                                          // second is dropped and the first stays.
                                          return c.first >= count || c.second >= count;
                                      }),
                       capsules.end());
    }
    uint32_t getNbCollisionSpheres() const override { return static_cast<uint32_t>(spheres.size()); }
    void addCollisionCapsule(uint32_t first, uint32_t second) override
    {
        // The spheres have to be set before the capsules that join them. The radii are not copied,
        // so a capsule follows later changes to its two spheres.
        if (first >= spheres.size() || second >= spheres.size())
            return PX_KIT_ERROR("PxCloth::addCollisionCapsule: a capsule joins two of the cloth's spheres");
        capsules.emplace_back(first, second);
    }
    uint32_t getNbCollisionCapsules() const override { return static_cast<uint32_t>(capsules.size()); }
    void setExternalAcceleration(const PxVec3& value) override
    {
        if (IsFinite(value))
            externalAcceleration = value;
    }
    PxVec3 getExternalAcceleration() const override { return externalAcceleration; }
    void setStretchConfig(PxClothFabricPhaseType::Enum type, const PxClothStretchConfig& config) override
    {
        // The stiffness test is written as a negated range so that NaN, which fails every
        // comparison, is refused as well.
        if (type <= 0 || type >= PxClothFabricPhaseType::eCOUNT || !(config.stiffness >= 0 && config.stiffness <= 1))
            return PX_KIT_ERROR("PxCloth::setStretchConfig: a phase type and a stiffness in [0, 1]");
        stretch[type] = config;
    }
    PxClothStretchConfig getStretchConfig(PxClothFabricPhaseType::Enum type) const override
    {
        return type > 0 && type < PxClothFabricPhaseType::eCOUNT ? stretch[type] : PxClothStretchConfig();
    }
    void setTetherConfig(const PxClothTetherConfig& config) override
    {
        // A limit below 1 would pull particles in closer than their length along the mesh, against
        // the distance links. The negated form also refuses NaN.
        if (!(config.stiffness >= 0 && config.stiffness <= 1) || !(config.stretchLimit >= 1))
            return PX_KIT_ERROR("PxCloth::setTetherConfig: a stiffness in [0, 1] and a stretch limit of 1 or more");
        tether = config;
    }
    PxClothTetherConfig getTetherConfig() const override { return tether; }
    void setDampingCoefficient(const PxVec3& value) override
    {
        // One component outside [0, 1] refuses the whole vector. SubStep keeps 1 minus this share
        // of the velocity, so a value above 1 would reverse the motion and a negative one would
        // add speed.
        if (IsFinite(value) && value.x >= 0 && value.x <= 1 && value.y >= 0 && value.y <= 1 && value.z >= 0 &&
            value.z <= 1)
            damping = value;
    }
    PxVec3 getDampingCoefficient() const override { return damping; }
    void setLinearInertiaScale(const PxVec3& value) override
    {
        if (IsFinite(value))
            linearInertia = value;
    }
    void setAngularInertiaScale(const PxVec3& value) override
    {
        if (IsFinite(value))
            angularInertia = value;
    }
    PxVec3 getLinearInertiaScale() const override { return linearInertia; }
    void setFrictionCoefficient(float value) override { Store(friction, value); }
    float getFrictionCoefficient() const override { return friction; }
    void setCollisionMassScale(float value) override { Store(collisionMassScale, value); }
    float getCollisionMassScale() const override { return collisionMassScale; }
    void setSolverFrequency(float value) override
    {
        // Sub-steps per second. Values below 1 or not finite are ignored and the old frequency
        // stays.
        if (std::isfinite(value) && value >= 1)
            solverFrequency = value;
    }
    float getSolverFrequency() const override { return solverFrequency; }
    void setSleepLinearVelocity(float value) override { Store(sleepVelocity, value); }
    float getSleepLinearVelocity() const override { return sleepVelocity; }
    void setClothFlag(PxClothFlag::Enum flag, bool value) override
    {
        clothFlags = value ? clothFlags | flag : clothFlags & ~uint32_t(flag);
    }
    uint32_t getClothFlags() const override { return clothFlags; }
    void setVirtualParticles(uint32_t count, const uint32_t* indices, uint32_t weightCount,
                             const PxVec3* weights) override
    {
        virtualParticles = (indices != nullptr && weights != nullptr && weightCount != 0) ? count : 0;
    }
    uint32_t getNbVirtualParticles() const override { return virtualParticles; }
    bool isSleeping() const override { return sleeping; }
    // While this is set Step returns at once, so the pose does not move to its target either. In
    // this class only wakeUp clears it.
    void putToSleep() override { sleeping = true; }
    void wakeUp() override
    {
        sleeping = false;
        // Without the reset a cloth woken after a long rest would fall asleep again on its next
        // slow step.
        stillSteps = 0;
    }
    // Computed from the particles at each call. The inflation scales the half size about the
    // centre: 1 gives the tight box, 1.1 a box a tenth larger along each axis. A cloth without
    // particles gives the single point of its pose.
    PxBounds3 getWorldBounds(float inflation) const override
    {
        PxBounds3 bounds;
        if (particles.empty())
        {
            bounds.minimum = bounds.maximum = pose.p;
            return bounds;
        }
        const btTransform world = ToBt(pose);
        btVector3 low(FLT_MAX, FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (const PxClothParticle& particle : particles)
        {
            const btVector3 p = world * Bt(particle.pos);
            low.setMin(p);
            high.setMax(p);
        }
        const btVector3 centre = (low + high) * 0.5f, half = (high - low) * 0.5f * inflation;
        bounds.minimum = ToPx(centre - half);
        bounds.maximum = ToPx(centre + half);
        return bounds;
    }

    // One step of dt: the pose moves to the target, then the solver's sub-steps.
    void Step(float dt, const PxVec3& gravity);
    Scene* scene = nullptr;

private:
    // Setter for the plain scalars: a negative, infinite or NaN value is ignored and the field
    // keeps what it had.
    static void Store(float& field, float value)
    {
        if (std::isfinite(value) && value >= 0)
            field = value;
    }
    void SubStep(float h, const btVector3& acceleration);
    void Project(btVector3& x, float invWeight);

    ClothFabric& fabric;
    PxTransform pose, target;
    std::vector<PxClothParticle> particles, previous;
    std::vector<PxClothParticleMotionConstraint> motion;
    std::vector<PxClothParticleSeparationConstraint> separation;
    std::vector<PxClothCollisionSphere> spheres;
    std::vector<std::pair<uint32_t, uint32_t>> capsules;
    PxClothStretchConfig stretch[PxClothFabricPhaseType::eCOUNT];
    PxClothTetherConfig tether;
    PxVec3 externalAcceleration = PxVec3(0, 0, 0);
    PxVec3 damping = PxVec3(0, 0, 0);
    PxVec3 linearInertia = PxVec3(1, 1, 1), angularInertia = PxVec3(1, 1, 1);
    float friction = 0.0f, collisionMassScale = 0.0f, solverFrequency = 60.0f, sleepVelocity = 0.0f;
    uint32_t clothFlags = 0, actorFlags = 0, virtualParticles = 0;
    bool sleeping = false;
    // Counts calls of Step in a row, not sub-steps, in which the fastest particle stayed under the
    // sleep velocity.
    int stillSteps = 0;
    ClothParticleData data;
};

void Cloth::Step(float dt, const PxVec3& gravity)
{
    // The negated test also turns away a NaN dt.
    if (sleeping || particles.empty() || !(dt > 0))
        return;
    // The frame's move, in the cloth's old frame: the particles feel it as
    // far as the linear inertia scale says (rotation is taken whole).
    const btTransform from = ToBt(pose), to = ToBt(target);
    // The transpose of a rotation is its inverse, so this is the move from pose to target seen
    // along the old frame's axes, where the inertia scale is applied per axis.
    const btVector3 shift = from.getBasis().transpose() * (to.getOrigin() - from.getOrigin());
    const btVector3 felt(shift.x() * linearInertia.x, shift.y() * linearInertia.y, shift.z() * linearInertia.z);
    const btQuaternion turn = (from.getRotation().inverse() * to.getRotation()).normalized();
    for (size_t i = 0; i < particles.size(); ++i)
        if (particles[i].invWeight > 0)
        {
            // Kept where they were in the world, less what the inertia scale lets through.
            const btVector3 x = quatRotate(turn.inverse(), Bt(particles[i].pos) - felt);
            // Taking the same move keeps the difference to the current position, so the velocity
            // is only turned into the new frame and the move adds no false speed.
            const btVector3 v = quatRotate(turn.inverse(), Bt(previous[i].pos) - felt);
            particles[i].pos = ToPx(x);
            previous[i].pos = ToPx(v);
        }
    // This comes before the gravity below, which has to be turned into the new frame that the
    // particles are now expressed in.
    pose = target;
    const btVector3 g = (actorFlags & PxActorFlag::eDISABLE_GRAVITY) ? btVector3(0, 0, 0) : Bt(gravity);
    const btVector3 acceleration = quatRotate(ToBt(pose.q).inverse(), g) + Bt(externalAcceleration);
    // The small slack keeps rounding from adding a sub-step: 60 Hz at a dt of 1/60 may come out
    // just above 1 and would otherwise round up to 2. A dt of 0.02 at 60 Hz gives 1.2, so two
    // sub-steps of 0.01. The upper bound caps the work of one long step.
    const int steps = std::clamp(static_cast<int>(std::ceil(solverFrequency * dt - 1e-4f)), 1, 1000);
    const float h = dt / static_cast<float>(steps);
    float fastest = 0.0f;
    for (int s = 0; s < steps; ++s)
    {
        SubStep(h, acceleration);
        // Only the last sub-step is measured. previous then holds the positions from before it, so
        // the difference over h is the speed after all constraints have acted.
        if (s + 1 == steps)
            for (size_t i = 0; i < particles.size(); ++i)
                fastest = std::max(fastest, (Bt(particles[i].pos) - Bt(previous[i].pos)).length() / h);
    }
    // Still for a second: asleep.
    stillSteps = fastest < sleepVelocity ? stillSteps + 1 : 0;
    // At a dt of 0.02 this takes 50 slow steps in a row, since one faster step resets the count. A
    // sleep velocity of 0 means the cloth never falls asleep by itself.
    if (sleepVelocity > 0 && static_cast<float>(stillSteps) * dt >= 1.0f)
        sleeping = true;
}

void Cloth::SubStep(float h, const btVector3& acceleration)
{
    // The share of velocity kept along each axis of the cloth's frame, applied once per sub-step:
    // a damping of 0.1 leaves 0.9 after one sub-step and 0.81 after two.
    const btVector3 keep(1 - damping.x, 1 - damping.y, 1 - damping.z);
    for (size_t i = 0; i < particles.size(); ++i)
    {
        if (particles[i].invWeight <= 0)
        {
            // A fixed particle has no velocity. Keeping both arrays equal also means it starts
            // from rest if it is later given a weight.
            previous[i] = particles[i];
            continue;
        }
        // Verlet integration: the last displacement stands for velocity times h, which is why the
        // acceleration below is multiplied by h squared. The old position has to be saved before
        // it is overwritten.
        const btVector3 x = Bt(particles[i].pos), v = (x - Bt(previous[i].pos)) * keep;
        previous[i].pos = particles[i].pos;
        particles[i].pos = ToPx(x + v + acceleration * (h * h));
    }
    // The fabric's phases, each at its stiffness.
    for (int type = PxClothFabricPhaseType::eVERTICAL; type < PxClothFabricPhaseType::eCOUNT; ++type)
    {
        const float stiffness = stretch[type].stiffness;
        if (stiffness <= 0)
            continue;
        // Links are solved one after another on the live positions, so each sees the corrections
        // of those before it, and the order of phases and links affects the result.
        for (const ClothLink& link : fabric.phases[type])
        {
            PxClothParticle &a = particles[link.a], &b = particles[link.b];
            // Zero when both ends are fixed, where the division below would have nothing to share
            // out.
            const float w = a.invWeight + b.invWeight;
            if (w <= 0)
                continue;
            const btVector3 d = Bt(b.pos) - Bt(a.pos);
            const float length = d.length();
            // Ends that coincide give no direction to push along. The negated test also skips a
            // NaN length.
            if (!(length > 1e-9f))
                continue;
            // The error is split by inverse weight. With a rest of 1, a length of 1.2, full
            // stiffness and equal weights, each end moves 0.1; if one end is fixed, the other
            // moves the whole 0.2. A link that is too short gives a negative factor and pushes its
            // ends apart.
            const btVector3 correction = d * ((length - link.rest) / length * stiffness / w);
            a.pos = ToPx(Bt(a.pos) + correction * a.invWeight);
            b.pos = ToPx(Bt(b.pos) - correction * b.invWeight);
        }
    }
    // Tethers: never further from the anchor than the mesh lets.
    if (tether.stiffness > 0)
        for (const ClothTether& t : fabric.tethers)
        {
            PxClothParticle& p = particles[t.particle];
            // Anchors were chosen from the fabric's inverse masses, while this looks at the
            // cloth's own weights, so a particle fixed only in this cloth is left alone.
            if (p.invWeight <= 0)
                continue;
            const btVector3 d = Bt(p.pos) - Bt(particles[t.anchor].pos);
            // A tether only pulls, and only past its limit: with a length of 2 and a stretch limit
            // of 1.1 it acts beyond 2.2, and at 2.5 with full stiffness it brings the particle
            // back by 0.3. The anchor does not move.
            const float length = d.length(), limit = t.length * tether.stretchLimit;
            if (length > limit && length > 1e-9f)
                p.pos = ToPx(Bt(p.pos) - d * ((length - limit) / length * tether.stiffness));
        }
    for (size_t i = 0; i < particles.size(); ++i)
    {
        btVector3 x = Bt(particles[i].pos);
        // Collision comes first, then the motion and separation constraints, each working on the
        // result of the one before, so where they disagree the later one wins.
        Project(x, particles[i].invWeight);
        if (!motion.empty())
        {
            const btVector3 c = Bt(motion[i].pos);
            const float r = std::max(motion[i].radius, 0.0f);
            const btVector3 d = x - c;
            const float length = d.length();
            // Brings the particle back onto the sphere's surface: at 0.4 from the centre with a
            // radius of 0.1 the offset is scaled by 0.25. A radius of 0 pins it to the centre.
            // There is no weight test, so fixed particles follow their motion constraint too.
            if (length > r)
                x = r > 0 && length > 1e-9f ? c + d * (r / length) : c;
        }
        if (!separation.empty())
        {
            const btVector3 c = Bt(separation[i].pos);
            const float r = separation[i].radius;
            const btVector3 d = x - c;
            const float length = d.length();
            // The opposite of a motion constraint: the particle is kept outside the sphere, so at
            // 0.2 with a radius of 0.5 the offset is scaled by 2.5. A radius of zero or less does
            // nothing, one of 1e30 or more is ignored, and a particle at the very centre has no
            // direction to leave by.
            if (length < r && length > 1e-9f && r < 1e30f)
                x = c + d * (r / length);
        }
        // A result that is not finite is dropped and the particle keeps the position the links and
        // tethers gave it.
        if (IsFinite(ToPx(x)))
            particles[i].pos = ToPx(x);
    }
}

void Cloth::Project(btVector3& x, float invWeight)
{
    if (invWeight <= 0)
        return;
    // Out of each sphere, then out of each capsule (the radius along its axis between its spheres').
    const auto pushOut = [&](const btVector3& centre, float radius) {
        const btVector3 d = x - centre;
        const float length = d.length();
        // Moves the particle straight out to the surface. At the very centre there is no
        // direction, so it leaves along the cloth's own y axis.
        if (length < radius)
            x = length > 1e-9f ? centre + d * (radius / length) : centre + btVector3(0, radius, 0);
    };
    for (const PxClothCollisionSphere& sphere : spheres)
        pushOut(Bt(sphere.pos), sphere.radius);
    for (const auto& [first, second] : capsules)
    {
        const btVector3 a = Bt(spheres[first].pos), b = Bt(spheres[second].pos);
        const btVector3 axis = b - a;
        const float length2 = axis.length2();
        // The nearest point of the axis, as a share from the first sphere to the second and held
        // to the segment between them. Spheres in the same place would divide by zero, so the
        // first one's centre is used.
        const float t = length2 > 1e-12f ? std::clamp((x - a).dot(axis) / length2, 0.0f, 1.0f) : 0.0f;
        // The radius is blended along the axis: between radii of 0.2 and 0.4 it is 0.3 halfway.
        pushOut(a + axis * t, spheres[first].radius + (spheres[second].radius - spheres[first].radius) * t);
    }
}

void Scene::AddCloth(PxActor& actor)
{
    // The cast is unchecked, so the caller must pass only actors that are cloths of this kit.
    // RemoveCloth needs the same.
    auto& cloth = static_cast<Cloth&>(actor);
    if (cloth.scene != nullptr)
        return PX_KIT_ERROR("PxScene::addActor: the cloth is already in a scene");
    // StepCloths walks the list, and growing it meanwhile would invalidate the loop's iterators.
    if (stepping)
        return PX_KIT_ERROR("PxScene::addActor: not allowed while a step runs");
    cloth.scene = this;
    cloths.push_back(&actor);
}

void Scene::RemoveCloth(PxActor& actor)
{
    auto& cloth = static_cast<Cloth&>(actor);
    if (cloth.scene != this)
        return PX_KIT_ERROR("PxScene::removeActor: the cloth is not in this scene");
    cloths.erase(std::remove(cloths.begin(), cloths.end(), &actor), cloths.end());
    cloth.scene = nullptr;
}

void Scene::StepCloths(float dt)
{
    for (PxActor* cloth : cloths)
        static_cast<Cloth*>(cloth)->Step(dt, gravity);
}

PxCloth* CreateCloth(const PxTransform& pose, PxClothFabric& fabric, const PxClothParticle* particles, uint32_t flags)
{
    auto& ours = static_cast<ClothFabric&>(fabric);
    // The fabric's count says how many particles are read, so the caller's array must hold at
    // least that many.
    if (!IsFinite(pose) || particles == nullptr || ours.particleCount == 0)
    {
        PX_KIT_ERROR("PxPhysics::createCloth: a finite pose, a fabric and its particles are needed");
        return nullptr;
    }
    // Everything is checked before the cloth is built, so a refusal leaves nothing to free and
    // takes no reference on the fabric. A weight of 0 is allowed and means a fixed particle.
    for (uint32_t i = 0; i < ours.particleCount; ++i)
        if (!IsFinite(particles[i].pos) || !std::isfinite(particles[i].invWeight) || particles[i].invWeight < 0)
        {
            PX_KIT_ERROR("PxPhysics::createCloth: the particles must be finite");
            return nullptr;
        }
    return new Cloth(pose, ours, particles, flags);
}
}  // namespace kit

PxClothFabric* PxClothFabricCreate(PxPhysics&, const PxClothMeshDesc& desc, const PxVec3& gravityDirection, bool)
{
    const uint32_t count = desc.points.count;
    const bool small = (desc.flags & PxMeshFlag::e16_BIT_INDICES) != 0;
    const uint32_t indexSize = small ? 2 : 4;
    // A stride has to cover what is read at each step: three floats for a point, three indices for
    // a triangle (6 or 12 bytes), one float for an inverse mass. The inverse masses are optional.
    if (count == 0 || desc.points.data == nullptr || desc.points.stride < 12 || desc.triangles.count == 0 ||
        desc.triangles.data == nullptr || desc.triangles.stride < 3 * indexSize ||
        (desc.invMasses.data != nullptr && desc.invMasses.stride < 4) || !kit::IsFinite(gravityDirection))
    {
        PX_KIT_ERROR("PxClothFabricCreate: points and triangles with their strides are needed");
        return nullptr;
    }
    std::vector<btVector3> points(count);
    // Without inverse masses every point counts as free, so the fabric gets no tethers.
    std::vector<float> inverse(count, 1.0f);
    for (uint32_t i = 0; i < count; ++i)
    {
        float p[3];
        // Copied bytewise because the caller's stride need not leave the floats aligned.
        std::memcpy(p, static_cast<const uint8_t*>(desc.points.data) + size_t(i) * desc.points.stride, sizeof(p));
        points[i] = btVector3(p[0], p[1], p[2]);
        if (desc.invMasses.data != nullptr)
            std::memcpy(&inverse[i], static_cast<const uint8_t*>(desc.invMasses.data) + size_t(i) * desc.invMasses.stride,
                        sizeof(float));
        if (!kit::IsFinite(kit::ToPx(points[i])) || !std::isfinite(inverse[i]))
        {
            PX_KIT_ERROR("PxClothFabricCreate: the points must be finite");
            return nullptr;
        }
    }
    const auto index = [&](uint32_t triangle, int corner) -> uint32_t {
        // With 16-bit indices and a stride of 6, corner 1 of triangle 2 is read at byte 2 * 6 + 1
        // * 2 = 14.
        const uint8_t* at = static_cast<const uint8_t*>(desc.triangles.data) + size_t(triangle) * desc.triangles.stride +
                            size_t(corner) * indexSize;
        if (small)
        {
            uint16_t value;
            std::memcpy(&value, at, 2);
            return value;
        }
        uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    };
    // Made only after the points have passed, so the earlier refusals have nothing to free. A
    // failure from here on must release it.
    auto* fabric = new kit::ClothFabric;
    fabric->particleCount = count;
    // Edges once each, with the triangles' third corners beside them (for bending).
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> edges;
    for (uint32_t t = 0; t < desc.triangles.count; ++t)
    {
        const uint32_t corners[3] = {index(t, 0), index(t, 1), index(t, 2)};
        if (corners[0] >= count || corners[1] >= count || corners[2] >= count)
        {
            fabric->release();
            PX_KIT_ERROR("PxClothFabricCreate: a triangle names a point that is not there");
            return nullptr;
        }
        for (int e = 0; e < 3; ++e)
        {
            uint32_t a = corners[e], b = corners[(e + 1) % 3];
            if (a == b)
                continue;
            // Sorting the ends gives the two triangles beside an edge the same key, whichever way
            // round each of them names it.
            if (a > b)
                std::swap(a, b);
            edges[{a, b}].push_back(corners[(e + 2) % 3]);
        }
    }
    btVector3 down = kit::ToBt(gravityDirection);
    // A zero direction has no slope to compare with, so straight down the y axis stands in.
    down = down.length2() > 1e-12f ? down.normalized() : btVector3(0, -1, 0);
    std::vector<std::vector<std::pair<uint32_t, float>>> neighbours(count);
    std::map<std::pair<uint32_t, uint32_t>, bool> bent;
    // The map is walked in index order, so the same mesh gives the same links in the same order.
    for (const auto& [edge, opposite] : edges)
    {
        const float rest = (points[edge.second] - points[edge.first]).length();
        const btVector3 along = points[edge.second] - points[edge.first];
        // Along gravity: vertical; across it: horizontal; slanting: shearing.
        const float slant = rest > 0 ? std::fabs(along.dot(down)) / rest : 0.0f;
        // The slant is the cosine of the angle to gravity: above 0.9 is within about 26 degrees of
        // it, below 0.1 within about 6 degrees of level. A 45 degree diagonal gives 0.71 and is
        // shearing. An edge of zero length counts as horizontal.
        const PxClothFabricPhaseType::Enum phase = slant > 0.9f   ? PxClothFabricPhaseType::eVERTICAL
                                                   : slant < 0.1f ? PxClothFabricPhaseType::eHORIZONTAL
                                                                  : PxClothFabricPhaseType::eSHEARING;
        fabric->phases[phase].push_back(kit::ClothLink{edge.first, edge.second, rest});
        neighbours[edge.first].emplace_back(edge.second, rest);
        neighbours[edge.second].emplace_back(edge.first, rest);
        // Triangles (0,1,2) and (2,1,3) share edge (1,2) with third corners 0 and 3, so a link
        // from 0 to 3 resists folding along it. A border edge has one third corner and adds none;
        // an edge shared by more triangles links every pair.
        for (size_t i = 0; i < opposite.size(); ++i)
            for (size_t j = i + 1; j < opposite.size(); ++j)
            {
                uint32_t a = opposite[i], b = opposite[j];
                if (a == b)
                    continue;
                if (a > b)
                    std::swap(a, b);
                // The same two corners can face each other across several edges. emplace reports
                // true only the first time, so the pair is linked once and not stiffened twice.
                if (bent.emplace(std::make_pair(a, b), true).second)
                    fabric->phases[PxClothFabricPhaseType::eBENDING].push_back(
                        kit::ClothLink{a, b, (points[b] - points[a]).length()});
            }
    }
    // Tethers to the nearest fixed point along the mesh (always geodesic here:
    // a straight search would be quadratic in the points).
    std::vector<float> distance(count, FLT_MAX);
    // The value count is no valid index and marks a point that no fixed point has reached.
    std::vector<uint32_t> anchor(count, count);
    using Entry = std::pair<float, uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    // All fixed points start the search together at distance 0, so one pass finds the nearest for
    // every point.
    for (uint32_t i = 0; i < count; ++i)
        if (inverse[i] <= 0)
        {
            distance[i] = 0;
            anchor[i] = i;
            open.emplace(0.0f, i);
        }
    while (!open.empty())
    {
        const auto [d, i] = open.top();
        open.pop();
        // The queue cannot lower an entry in place, so a shorter path adds a new one and the
        // outdated one is skipped here.
        if (d > distance[i])
            continue;
        for (const auto& [j, length] : neighbours[i])
            if (d + length < distance[j])
            {
                // In a row of points 0, 1, 2 spaced 1 apart with 0 fixed, point 1 gets distance 1
                // and point 2 gets 2, both anchored to 0.
                distance[j] = d + length;
                anchor[j] = anchor[i];
                open.emplace(distance[j], j);
            }
    }
    // Fixed points need no tether, and points in a piece of mesh without a fixed point have no
    // anchor, so both are left out.
    for (uint32_t i = 0; i < count; ++i)
        if (inverse[i] > 0 && anchor[i] < count)
            fabric->tethers.push_back(kit::ClothTether{i, anchor[i], distance[i]});
    // The caller receives the creator's reference and gives it back with release.
    return fabric;
}
}  // namespace physx
