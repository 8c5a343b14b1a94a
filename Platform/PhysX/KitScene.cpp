// The kit's dynamic bodies and scenes over Bullet's discrete dynamics world:
// the step runs as a task on the host's dispatcher; sleeping follows the
// kit's rule (mass-normalised kinetic energy below the body's threshold for
// the whole wake counter), island by island.
#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <unordered_map>

#include "Platform/PhysX/KitInternal.h"

namespace physx
{
namespace kit
{
// ---- dynamic bodies
RigidDynamic::RigidDynamic(const PxTransform& pose) : core(*this, pose, true)
{
    // Bullet's own deactivation stays off: the stand-in decides who sleeps.
    core.body.setSleepingThresholds(0.0f, 0.0f);
    // Bullet's setActivationState refuses to leave DISABLE_DEACTIVATION, so state changes in this
    // class go through forceActivationState, which sets the state unconditionally.
    core.body.forceActivationState(DISABLE_DEACTIVATION);
    core.body.setDamping(linearDamping, angularDamping);
    ApplyBodyProperties();
}

void RigidDynamic::release()
{
    // Leaving the scene first, with waking on, keeps bodies that rested on this one from staying
    // asleep with nothing under them. The object deletes itself, so no pointer to it may be used
    // after this call.
    if (core.scene != nullptr)
        core.scene->removeActor(*this, true);
    delete this;
}

PxScene* RigidDynamic::getScene() const
{
    return core.scene;
}

// Pushes the kit's mass, inertia, kinematic flag and gravity into the Bullet body. It recomputes
// everything from the stored fields, so it can be called again at will, and it has to be called
// after any of those fields or the scene pointer changes.
void RigidDynamic::ApplyBodyProperties()
{
    btRigidBody& body = core.body;
    int flags = body.getCollisionFlags();
    if (IsKinematic())
    {
        body.setMassProps(0.0f, btVector3(0, 0, 0));
        // The flags were read before setMassProps, so the static bit that Bullet sets for a zero
        // mass is not carried over here by that call.
        body.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
    }
    else
    {
        body.setCollisionFlags(flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
        // The kinematic bit is cleared first and the mass set last, so that Bullet decides the
        // static bit from the mass: zero sets it, anything else clears it.
        body.setMassProps(mass, ToBt(inertia));
    }
    const bool noGravity = (core.actorFlags & PxActorFlag::eDISABLE_GRAVITY) != 0;
    // This bit keeps the Bullet world from writing its own gravity into the body, both when the
    // body is added and when the world's gravity changes.
    body.setFlags(noGravity ? (body.getFlags() | BT_DISABLE_WORLD_GRAVITY)
                            : (body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY));
    // Bullet turns this acceleration into a force with the body's current mass, so it must come
    // after setMassProps. Outside a scene there is no gravity to copy and the body gets zero.
    body.setGravity(noGravity || core.scene == nullptr ? btVector3(0, 0, 0) : ToBt(core.scene->gravity));
    // setMassProps changes only the local inverse inertia; the world-space tensor that the solver
    // uses has to be derived again from it and the current rotation.
    body.updateInertiaTensor();
}

void RigidDynamic::setActorFlag(PxActorFlag::Enum flag, bool value)
{
    core.actorFlags = value ? (core.actorFlags | flag) : (core.actorFlags & ~static_cast<uint32_t>(flag));
    ApplyBodyProperties();
}

void RigidDynamic::setGlobalPose(const PxTransform& pose, bool autowake)
{
    if (!IsFinite(pose))
        return PX_KIT_ERROR("PxRigidActor::setGlobalPose: pose is not valid");
    core.SetGlobalPose(pose);
    if (autowake && core.scene != nullptr && !IsKinematic())
        wakeUp();
}

void RigidDynamic::detachShape(PxShape& shape, bool wake)
{
    // Neighbours are found through the contact manifolds of the whole body, so this runs while the
    // shape is still attached. Everything touching the actor wakes, not just what touches this
    // shape.
    if (wake && core.scene != nullptr)
        core.scene->WakeTouching(core.body);
    core.DetachShape(shape);
}

void RigidDynamic::setCMassLocalPose(const PxTransform& pose)
{
    if (!IsFinite(pose))
        return PX_KIT_ERROR("PxRigidBody::setCMassLocalPose: pose is not valid");
    // The Bullet body sits at the centre of mass, so moving that centre must move the body and
    // leave the actor in place. The actor's pose is read with the old centre and written back with
    // the new one: for an unrotated actor at x = 10 whose centre goes from 0 to 1, the body moves
    // from 10 to 11 and the actor still reads 10.
    const PxTransform actorPose = core.GetGlobalPose();
    core.cmassLocal = pose;
    core.SetGlobalPose(actorPose);
    core.MarkDirty();
}

void RigidDynamic::setMass(float value)
{
    // Zero is accepted and means infinite mass to Bullet; the energy sum in FinishStep keeps its
    // divisor above zero for this case.
    if (!std::isfinite(value) || value < 0)
        return PX_KIT_ERROR("PxRigidBody::setMass: mass must be non-negative");
    mass = value;
    ApplyBodyProperties();
}

void RigidDynamic::setMassSpaceInertiaTensor(const PxVec3& value)
{
    // A zero component is allowed: Bullet stores a zero inverse for it, so torque does not turn
    // the body about that axis.
    if (!IsFinite(value) || value.x < 0 || value.y < 0 || value.z < 0)
        return PX_KIT_ERROR("PxRigidBody::setMassSpaceInertiaTensor: components must be non-negative");
    inertia = value;
    ApplyBodyProperties();
}

PxVec3 RigidDynamic::getLinearVelocity() const
{
    return ToPx(core.body.getLinearVelocity());
}

void RigidDynamic::setLinearVelocity(const PxVec3& velocity, bool autowake)
{
    if (!IsFinite(velocity))
        return PX_KIT_ERROR("PxRigidBody::setLinearVelocity: velocity is not valid");
    core.body.setLinearVelocity(ToBt(velocity));
    if (autowake && core.scene != nullptr && !IsKinematic())
        wakeUp();
}

PxVec3 RigidDynamic::getAngularVelocity() const
{
    return ToPx(core.body.getAngularVelocity());
}

void RigidDynamic::setAngularVelocity(const PxVec3& velocity, bool autowake)
{
    if (!IsFinite(velocity))
        return PX_KIT_ERROR("PxRigidBody::setAngularVelocity: velocity is not valid");
    core.body.setAngularVelocity(ToBt(velocity));
    if (autowake && core.scene != nullptr && !IsKinematic())
        wakeUp();
}

void RigidDynamic::addForce(const PxVec3& force, PxForceMode::Enum mode, bool autowake)
{
    if (!IsFinite(force))
        return PX_KIT_ERROR("PxRigidBody::addForce: force is not valid");
    if (core.scene == nullptr || IsKinematic())
        return PX_KIT_ERROR("PxRigidBody::addForce: the body must be dynamic and in a scene");
    btRigidBody& body = core.body;
    const btVector3 f = ToBt(force);
    switch (mode)
    {
    // Impulses and velocity changes act on the velocity at once, while forces and accelerations
    // gather in the body until the next step uses them.
    case PxForceMode::eIMPULSE: body.applyCentralImpulse(f); break;
    case PxForceMode::eVELOCITY_CHANGE: body.setLinearVelocity(body.getLinearVelocity() + f); break;
    // Scaling by the mass cancels the solver's division by it: an acceleration of 3 on a body of
    // mass 2 becomes a force of 6 and again gives 3.
    case PxForceMode::eACCELERATION: body.applyCentralForce(f * mass); break;
    default: body.applyCentralForce(f); break;
    }
    if (autowake)
        wakeUp();
}

void RigidDynamic::addTorque(const PxVec3& torque, PxForceMode::Enum mode, bool autowake)
{
    if (!IsFinite(torque))
        return PX_KIT_ERROR("PxRigidBody::addTorque: torque is not valid");
    if (core.scene == nullptr || IsKinematic())
        return PX_KIT_ERROR("PxRigidBody::addTorque: the body must be dynamic and in a scene");
    btRigidBody& body = core.body;
    const btVector3 t = ToBt(torque);
    switch (mode)
    {
    case PxForceMode::eIMPULSE: body.applyTorqueImpulse(t); break;
    case PxForceMode::eVELOCITY_CHANGE: body.setAngularVelocity(body.getAngularVelocity() + t); break;
    case PxForceMode::eACCELERATION:
    {
        // The world inertia times the angular acceleration.
        const btMatrix3x3& inverse = body.getInvInertiaTensorWorld();
        const btScalar det = inverse.determinant();
        // An axis with zero inverse inertia makes the matrix singular. No finite torque could then
        // give the asked acceleration, so the request is dropped before an inversion that would
        // bring in infinities.
        if (det != 0)
            body.applyTorque(inverse.inverse() * t);
        break;
    }
    default: body.applyTorque(t); break;
    }
    if (autowake)
        wakeUp();
}

// Sets Bullet's swept-sphere test from the shapes' bounds. Bullet takes a motion threshold of zero
// as switched off, which is how each path without a usable radius ends. The result depends on the
// child shapes present at the time of the call.
void RigidDynamic::UpdateContinuous()
{
    btRigidBody& body = core.body;
    const btCompoundShape& compound = core.compound;
    if (!(bodyFlags & PxRigidBodyFlag::eENABLE_CCD) || body.getCollisionShape() != &compound ||
        compound.getNumChildShapes() == 0)
    {
        body.setCcdMotionThreshold(0.0f);
        return;
    }
    // The box starts inside out, so the first child's bounds replace both corners.
    btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
    for (int i = 0; i < compound.getNumChildShapes(); ++i)
    {
        btVector3 childLo, childHi;
        compound.getChildShape(i)->getAabb(compound.getChildTransform(i), childLo, childHi);
        lo.setMin(childLo);
        hi.setMax(childHi);
    }
    // The body's origin is its centre of mass: the sphere about it inside the box.
    const btVector3 half = 0.5f * (hi - lo);
    // The largest sphere about the origin that stays in the box has the distance to the nearest
    // face as its radius. A box from (-1, -1, -1) to (1, 1, 3) gives 1. If the centre lies
    // outside, say x from 0.5 to 2.5 and the rest from -1 to 1, that distance is -0.5, and a tenth
    // of the smallest half extent, 0.1, is used instead.
    const float radius = std::max(std::min({hi.x(), hi.y(), hi.z(), -lo.x(), -lo.y(), -lo.z()}),
                                  0.1f * half[half.minAxis()]);
    // Written as a negated comparison so that NaN is caught together with zero and negative radii;
    // a flat box gives zero.
    if (!(radius > 0.0f) || !std::isfinite(radius))
    {
        body.setCcdMotionThreshold(0.0f);
        return;
    }
    body.setCcdSweptSphereRadius(radius);
    // With the threshold equal to the radius, Bullet sweeps the body just in steps where it
    // travels farther than its own inner sphere.
    body.setCcdMotionThreshold(radius);
}

void RigidDynamic::setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value)
{
    // The exclusive or of the old and new flags holds just the changed bit, so setting a flag to
    // the value it already has does not take the body out of the world and back.
    const uint32_t before = bodyFlags;
    bodyFlags = value ? (bodyFlags | flag) : (bodyFlags & ~static_cast<uint32_t>(flag));
    if ((before ^ bodyFlags) & PxRigidBodyFlag::eENABLE_CCD)
        UpdateContinuous();
    if ((before ^ bodyFlags) & PxRigidBodyFlag::eKINEMATIC)
    {
        btDiscreteDynamicsWorld* world = core.scene != nullptr ? core.scene->world.get() : nullptr;
        // Bullet files static and kinematic bodies apart from dynamic ones when they are added.
        if (world != nullptr)
            world->removeRigidBody(&core.body);
        hasTarget = false;
        // The new mass and collision flags must be in place before the body is added again,
        // because addRigidBody reads them to choose the body's list and collision group.
        ApplyBodyProperties();
        if (IsKinematic())
        {
            // Velocity left from the dynamic phase is cleared, since a kinematic body moves by its
            // targets alone.
            core.body.setLinearVelocity(btVector3(0, 0, 0));
            core.body.setAngularVelocity(btVector3(0, 0, 0));
            sleeping = false;
        }
        core.body.forceActivationState(DISABLE_DEACTIVATION);
        if (world != nullptr)
        {
            world->addRigidBody(&core.body);
            ApplyBodyProperties();
        }
    }
}

void RigidDynamic::setLinearDamping(float value)
{
    if (!std::isfinite(value) || value < 0)
        return PX_KIT_ERROR("PxRigidDynamic::setLinearDamping: damping must be non-negative");
    linearDamping = value;
    core.body.setDamping(linearDamping, angularDamping);
}

void RigidDynamic::setAngularDamping(float value)
{
    if (!std::isfinite(value) || value < 0)
        return PX_KIT_ERROR("PxRigidDynamic::setAngularDamping: damping must be non-negative");
    angularDamping = value;
    core.body.setDamping(linearDamping, angularDamping);
}

void RigidDynamic::setSolverIterationCounts(uint32_t position, uint32_t velocity)
{
    // Zero becomes 1 and 300 becomes 255. The position count is a request: simulate gives the
    // whole world the largest one among its dynamic actors.
    positionIterations = std::clamp<uint32_t>(position, 1, 255);
    velocityIterations = std::clamp<uint32_t>(velocity, 1, 255);
}

void RigidDynamic::getSolverIterationCounts(uint32_t& position, uint32_t& velocity) const
{
    position = positionIterations;
    velocity = velocityIterations;
}

// Stores the pose without moving anything; PrepareStep applies it at the next simulate and
// fetchResults clears it. Calling this twice before a step keeps the later target.
void RigidDynamic::setKinematicTarget(const PxTransform& destination)
{
    if (!IsFinite(destination))
        return PX_KIT_ERROR("PxRigidDynamic::setKinematicTarget: pose is not valid");
    if (!IsKinematic() || core.scene == nullptr)
        return PX_KIT_ERROR("PxRigidDynamic::setKinematicTarget: the body must be kinematic and in a scene");
    target = destination;
    hasTarget = true;
}

bool RigidDynamic::getKinematicTarget(PxTransform& out) const
{
    if (!hasTarget)
        return false;
    out = target;
    return true;
}

// Takes the larger of the two counters, so waking a body that is already awake cannot bring its
// sleep nearer.
void RigidDynamic::WakeWith(float counter)
{
    sleeping = false;
    wakeCounter = std::max(wakeCounter, counter);
    core.body.forceActivationState(DISABLE_DEACTIVATION);
    core.body.setDeactivationTime(0.0f);
}

void RigidDynamic::wakeUp()
{
    WakeWith(core.scene != nullptr ? core.scene->wakeCounterReset : 0.4f);
}

void RigidDynamic::putToSleep()
{
    // Velocities and gathered forces are cleared along with the counter, so that a body woken
    // later starts from rest and does not resume old motion.
    sleeping = true;
    wakeCounter = 0.0f;
    core.body.setLinearVelocity(btVector3(0, 0, 0));
    core.body.setAngularVelocity(btVector3(0, 0, 0));
    core.body.clearForces();
    // Kinematic bodies stay active in Bullet even when marked asleep here, so their targets still
    // take effect.
    if (!IsKinematic())
        core.body.forceActivationState(ISLAND_SLEEPING);
}

// Called by simulate before the step task starts. It saves the pose that FinishStep restores on
// overflow, then moves a kinematic body with a target straight to that target.
void RigidDynamic::PrepareStep(float dt)
{
    beforeStep = core.body.getWorldTransform();
    if (!IsKinematic() || !hasTarget)
        return;
    // Bullet derives a kinematic body's velocity for the step from where it
    // was (interpolation transform) to where it is (world transform).
    btRigidBody& body = core.body;
    // The old pose must be saved before the new one is written. Moving from x = 1 to x = 1.5 in a
    // step of 0.1 then gives a velocity of 5, which pushes the bodies it touches; with both
    // transforms equal the velocity would be zero.
    body.setInterpolationWorldTransform(body.getWorldTransform());
    // The target is an actor pose, while the body's transform is that of its centre of mass.
    body.setWorldTransform(ToBt(target) * ToBt(core.cmassLocal));
    (void)dt;
}

// Runs on the step's thread once for each dynamic actor, after Bullet has moved the world. It
// matches the kit's sleep flag with Bullet's state, undoes a motion that overflowed and updates
// the wake counter; RunStep then decides about sleep from the counters of a whole island.
void RigidDynamic::FinishStep(float dt, float wakeCounterReset)
{
    btRigidBody& body = core.body;
    if (IsKinematic())
        return;
    // A body still asleep did not move this step.
    bool wokeNow = false;
    if (sleeping)
    {
        // When an island has an awake member, Bullet takes its sleeping bodies out of
        // ISLAND_SLEEPING. A changed state on a body the kit holds as asleep therefore means it
        // was woken.
        if (body.getActivationState() == ISLAND_SLEEPING)
            return;
        // Bullet woke the island: something awake touched it.
        WakeWith(wakeCounterReset);
        wokeNow = true;
    }
    // Finite inputs can still overflow (a huge gravity or force): the body
    // stops where it was, so that no infinity or NaN stays in the world.
    const btTransform& pose = body.getWorldTransform();
    const btVector3 rotation(pose.getRotation().x(), pose.getRotation().y(), pose.getRotation().z());
    const btVector3 checks[] = {pose.getOrigin(), rotation, body.getLinearVelocity(), body.getAngularVelocity()};
    for (const btVector3& v : checks)
        if (!std::isfinite(v.x()) || !std::isfinite(v.y()) || !std::isfinite(v.z()))
        {
            body.setWorldTransform(beforeStep);
            // The interpolation transform is restored too, since Bullet would otherwise keep the
            // non-finite pose there.
            body.setInterpolationWorldTransform(beforeStep);
            body.setLinearVelocity(btVector3(0, 0, 0));
            body.setAngularVelocity(btVector3(0, 0, 0));
            body.clearForces();
            // Only noted here; fetchResults reports it and clears the mark, so the error is raised
            // on the thread that fetches.
            overflowed = true;
            return;
        }
    // A body woken in this step keeps its full counter and begins counting down with the next one.
    if (wokeNow)
        return;
    const btVector3 v = body.getLinearVelocity();
    // The inertia is given along the body's own axes, so the angular velocity is turned into that
    // frame; the transpose of a rotation is its inverse.
    const btVector3 w = body.getWorldTransform().getBasis().transpose() * body.getAngularVelocity();
    // Kinetic energy divided by mass. With mass 2, speed 1, a spin of 2 about z and an inertia of
    // 1 there, it is 0.5 * (1 + 4 * 1 / 2) = 1.5. Dividing by the mass lets one threshold serve
    // light and heavy bodies alike.
    const float energy = 0.5f * (v.length2() + (w.x() * w.x() * inertia.x + w.y() * w.y() * inertia.y +
                                                w.z() * w.z() * inertia.z) /
                                                   std::max(mass, 1e-7f));
    // Quiet time has to be unbroken: a counter of 0.4 with steps of 0.1 runs out after about four
    // quiet steps, and a single step at or above the threshold sets it back to the full value.
    if (energy < sleepThreshold)
        wakeCounter = std::max(0.0f, wakeCounter - dt);
    else
        wakeCounter = wakeCounterReset;
}
}  // namespace kit

// The defaults grow with the host's units: a speed scale of 10 gives a bounce threshold of 2, and
// a length scale of 100 gives a friction offset threshold of 4.
PxSceneDesc::PxSceneDesc(const PxTolerancesScale& scale)
    : bounceThresholdVelocity(0.2f * scale.speed), frictionOffsetThreshold(0.04f * scale.length),
      contactCorrelationDistance(0.025f * scale.length), meshContactMargin(0.01f * scale.length)
{
}

namespace kit
{
// ---- scenes
Scene::Scene(const PxSceneDesc& desc)
    : filterShader(desc.filterShader), filterData(desc.filterShaderData), filterDataSize(desc.filterShaderDataSize),
      gravity(desc.gravity), bounceThreshold(desc.bounceThresholdVelocity),
      wakeCounterReset(desc.wakeCounterResetValue), flags(desc.flags), eventCallback(desc.simulationEventCallback),
      taskManager(new PxTaskManager(desc.cpuDispatcher)), configuration(new btDefaultCollisionConfiguration()),
      dispatcher(new btCollisionDispatcher(configuration.get())), broadphase(new btDbvtBroadphase()),
      solver(new btSequentialImpulseConstraintSolver()),
      world(CreateWorld(*this, dispatcher.get(), broadphase.get(), solver.get(), configuration.get())),
      stepTask(*this)
{
    // Done before any actor is added, because Bullet picks the algorithm for a pair when it first
    // handles that pair.
    RegisterContactAlgorithms(*dispatcher);
    world->setGravity(ToBt(gravity));
    // Bullet sweeps a body only if this switch is on and the body has a motion threshold, so both
    // the scene flag and the body flag are needed.
    world->getDispatchInfo().m_useContinuous = (flags & PxSceneFlag::eENABLE_CCD) != 0;
}

Scene::~Scene() = default;

void Scene::release()
{
    // Waits for a running step, which still uses the world and the actors. The loops below end
    // because each removal shortens its list. Actors are detached, not deleted, and stay with
    // their owners.
    fetchResults(true);
    while (!cloths.empty())
        RemoveCloth(*cloths.back());
    while (!actors.empty())
        removeActor(*actors.back(), false);
    delete this;
}

// Everything that is not a dynamic body is cast to a static one, so cloths must be sorted out
// before this is called, as addActor and removeActor do.
ActorCore* Scene::CoreOf(PxActor& actor)
{
    if (actor.getType() == PxActorType::eRIGID_DYNAMIC)
        return &static_cast<RigidDynamic&>(actor).core;
    return &static_cast<RigidStatic&>(actor).core;
}

void Scene::addActor(PxActor& actor)
{
    if (actor.getType() == PxActorType::eCLOTH)
        return AddCloth(actor);
    ActorCore* core = CoreOf(actor);
    if (core->scene != nullptr)
        return PX_KIT_ERROR("PxScene::addActor: the actor is already in a scene");
    if (stepping)
        return PX_KIT_ERROR("PxScene::addActor: not allowed while a step runs");
    // The scene pointer is set before ApplyBodyProperties runs further down, since that method
    // reads the gravity through it.
    core->scene = this;
    ShapesMoved();
    if (core->collisionDirty)
        core->RebuildCollision();
    world->addRigidBody(&core->body);
    core->PlaceTriggers();
    // Records the slot that push_back fills at the end, so that removeActor can find the actor
    // without a search.
    core->sceneIndex = actors.size();
    if (core->dynamic)
    {
        auto& body = static_cast<RigidDynamic&>(actor);
        body.ApplyBodyProperties();
        body.wakeUp();
    }
    actors.push_back(&actor);
}

void Scene::removeActor(PxActor& actor, bool wakeOnLostTouch)
{
    if (actor.getType() == PxActorType::eCLOTH)
        return RemoveCloth(actor);
    ActorCore* core = CoreOf(actor);
    if (core->scene != this)
        return PX_KIT_ERROR("PxScene::removeActor: the actor is not in this scene");
    ShapesMoved();
    // Must come before the body leaves the world: Bullet drops the body's manifolds on removal,
    // and WakeTouching returns at once for a body outside the world.
    if (wakeOnLostTouch)
        WakeTouching(core->body);
    JointsActorLeaves(*core);
    if (core->body.isInWorld())
        world->removeRigidBody(&core->body);
    // The saved pairs hold plain shape pointers, so they must go while the actor's shapes are
    // still alive. No lost-touch event follows for them, as the next report no longer finds the
    // pairs.
    ForgetShapesOf(*core);
    core->RemoveTriggers();
    core->scene = nullptr;
    const size_t index = core->sceneIndex;
    if (index < actors.size() && actors[index] == &actor)
    {
        // The last actor fills the gap, so removal takes constant time but the order changes:
        // taking B out of A, B, C, D leaves A, D, C, with D's index set to 1. Removing the last
        // actor writes it over itself and then pops it.
        actors[index] = actors.back();
        CoreOf(*actors[index])->sceneIndex = index;
        actors.pop_back();
    }
}

void Scene::WakeTouching(btRigidBody& body)
{
    if (!body.isInWorld())
        return;
    const int count = dispatcher->getNumManifolds();
    for (int i = 0; i < count; ++i)
    {
        btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
        // Bullet keeps a manifold while the bounding boxes overlap, so one without contacts means
        // near, not touching.
        if (manifold->getNumContacts() == 0)
            continue;
        const btCollisionObject* other = nullptr;
        if (manifold->getBody0() == &body)
            other = manifold->getBody1();
        else if (manifold->getBody1() == &body)
            other = manifold->getBody0();
        // A trigger's own object is not an actor.
        if (other == nullptr || other->getUserIndex() == Shape::kTriggerTag)
            continue;
        auto* actor = static_cast<PxActor*>(other->getUserPointer());
        if (actor != nullptr && actor->getType() == PxActorType::eRIGID_DYNAMIC)
        {
            auto& dynamic = static_cast<RigidDynamic&>(*actor);
            if (!dynamic.IsKinematic())
                dynamic.wakeUp();
        }
    }
}

uint32_t Scene::getNbActors(uint32_t types) const
{
    uint32_t count = (types & PxActorTypeSelectionFlag::eCLOTH) ? static_cast<uint32_t>(cloths.size()) : 0u;
    for (PxActor* actor : actors)
    {
        const bool dynamic = actor->getType() == PxActorType::eRIGID_DYNAMIC;
        if ((dynamic && (types & PxActorTypeSelectionFlag::eRIGID_DYNAMIC)) ||
            (!dynamic && (types & PxActorTypeSelectionFlag::eRIGID_STATIC)))
            ++count;
    }
    return count;
}

uint32_t Scene::getActors(uint32_t types, PxActor** buffer, uint32_t size, uint32_t start) const
{
    uint32_t index = 0, written = 0;
    for (PxActor* actor : actors)
    {
        const bool dynamic = actor->getType() == PxActorType::eRIGID_DYNAMIC;
        if (!((dynamic && (types & PxActorTypeSelectionFlag::eRIGID_DYNAMIC)) ||
              (!dynamic && (types & PxActorTypeSelectionFlag::eRIGID_STATIC))))
            continue;
        // The start offset counts matching actors, not slots in the list. With five matches, a
        // start of 2 and a size of 2, the buffer gets the third and fourth. The cloths below go on
        // with the same count, so callers can page through both lists as one.
        if (index++ < start)
            continue;
        if (written == size)
            break;
        buffer[written++] = actor;
    }
    if (types & PxActorTypeSelectionFlag::eCLOTH)
        for (PxActor* cloth : cloths)
        {
            if (index++ < start)
                continue;
            if (written == size)
                break;
            buffer[written++] = cloth;
        }
    return written;
}

void Scene::setGravity(const PxVec3& value)
{
    if (!IsFinite(value))
        return PX_KIT_ERROR("PxScene::setGravity: gravity is not valid");
    gravity = value;
    world->setGravity(ToBt(value));
    // Bullet passes a new world gravity on to active bodies only. Applying it to each dynamic body
    // here gives sleeping ones the new value too, though it does not wake them.
    for (PxActor* actor : actors)
        if (actor->getType() == PxActorType::eRIGID_DYNAMIC)
            static_cast<RigidDynamic*>(actor)->ApplyBodyProperties();
}

// Does all preparation on the caller's thread and then hands the step to a task. Between this call
// and a successful fetchResults the stepping flag stays set; a second simulate, addActor and the
// ray casts refuse to run in that time.
void Scene::simulate(float dt, PxLightCpuTask* completion, void*, uint32_t, bool)
{
    if (stepping)
        return PX_KIT_ERROR("PxScene::simulate: the previous step has not been fetched");
    if (!std::isfinite(dt) || dt <= 0)
        return PX_KIT_ERROR("PxScene::simulate: the time step must be positive");
    uint32_t iterations = 0;
    for (PxActor* actor : actors)
    {
        ActorCore* core = CoreOf(*actor);
        if (core->collisionDirty)
            core->RebuildCollision();
        core->PlaceTriggers();
        if (core->dynamic)
        {
            auto* body = static_cast<RigidDynamic*>(actor);
            body->PrepareStep(dt);
            iterations = std::max(iterations, body->positionIterations);
        }
    }
    PrepareJoints(dt);
    // Bullet has one iteration count for the whole world, so the most demanding body sets it;
    // counts of 4 and 12 give 12 for both. A scene without dynamic bodies uses 4.
    world->getSolverInfo().m_numIterations = static_cast<int>(iterations > 0 ? iterations : 4);
    stepping = true;
    // Cleared before the task's reference is dropped. The task may run and finish on another
    // thread at once, and clearing the flag later would erase its completion and leave
    // fetchResults waiting.
    stepDone.store(false, std::memory_order_release);
    stepTask.dt = dt;
    stepTask.setContinuation(*taskManager, completion);
    stepTask.removeReference();
}

void StepTask::run()
{
    scene.RunStep(dt);
}

void StepTask::release()
{
    // The continuation is taken out before completion is published. Once stepDone is true, another
    // thread may fetch the results and start a new step with a new continuation, or release the
    // scene that this task refers to.
    PxLightCpuTask* continuation = mCont.exchange(nullptr);
    scene.stepDone.store(true, std::memory_order_release);
    if (continuation != nullptr)
        continuation->removeReference();
}

// The body of the step, run by the task. Bullet and the cloths advance first; then one pass
// finishes each body and gathers its island's verdict, and a second pass applies it, since the
// verdict is known only after the last member was seen.
void Scene::RunStep(float dt)
{
    // Zero substeps puts Bullet into variable-step mode: it makes one step of exactly dt and
    // carries no remainder into the next call.
    world->stepSimulation(dt, 0, dt);
    StepCloths(dt);
    // Sleep accounting; an island sleeps only when every body in it is ready.
    std::unordered_map<int, bool> islandReady;
    for (PxActor* actor : actors)
    {
        if (actor->getType() != PxActorType::eRIGID_DYNAMIC)
            continue;
        auto* body = static_cast<RigidDynamic*>(actor);
        body->FinishStep(dt, wakeCounterReset);
        if (body->IsKinematic() || body->sleeping)
            continue;
        const int island = body->core.body.getIslandTag();
        // emplace leaves an existing entry alone, so the first member opens the island as ready
        // and each member can only turn it to not ready. Counters of 0 and 0.2 in one island keep
        // both bodies awake.
        auto found = islandReady.emplace(island, true).first;
        found->second = found->second && body->wakeCounter <= 0.0f;
    }
    for (PxActor* actor : actors)
    {
        if (actor->getType() != PxActorType::eRIGID_DYNAMIC)
            continue;
        auto* body = static_cast<RigidDynamic*>(actor);
        if (body->IsKinematic() || body->sleeping)
            continue;
        auto found = islandReady.find(body->core.body.getIslandTag());
        if (found != islandReady.end() && found->second)
            body->putToSleep();
    }
}

// Ends a step: waits or polls, then sends events, breaks joints and resets kinematic bodies on the
// caller's thread. Without a step under way it returns true and does none of this.
bool Scene::fetchResults(bool block)
{
    if (!stepping)
        return true;
    // The acquire load pairs with the release store in StepTask::release, so what the step wrote
    // is visible here once the flag reads true.
    while (!stepDone.load(std::memory_order_acquire))
    {
        if (!block)
            return false;
        std::this_thread::yield();
    }
    stepping = false;
    ShapesMoved();
    if (eventCallback != nullptr)
    {
        ReportTriggers();
        ReportContacts();
    }
    BreakJoints();
    for (PxActor* actor : actors)
        if (actor->getType() == PxActorType::eRIGID_DYNAMIC)
        {
            auto* body = static_cast<RigidDynamic*>(actor);
            if (body->overflowed)
            {
                body->overflowed = false;
                Report(PxErrorCode::eINTERNAL_ERROR, "PxScene::fetchResults: a body's motion overflowed; it was stopped",
                       __FILE__, __LINE__);
            }
            if (body->IsKinematic())
            {
                // A kinematic body stops where its target put it.
                body->hasTarget = false;
                body->core.body.setLinearVelocity(btVector3(0, 0, 0));
                body->core.body.setAngularVelocity(btVector3(0, 0, 0));
            }
        }
    return true;
}

void Scene::ForgetShape(const Shape* shape)
{
    ForgetPairs([shape](const Shape* s) { return s == shape; });
}

void Scene::ForgetShapesOf(const ActorCore& core)
{
    // One pass for all of them (an actor may have thousands): every shape the
    // lists name is alive, since each is forgotten before it goes.
    ForgetPairs([&core](const Shape* s) { return s->actor == &core; });
}

template<class Leaving>
void Scene::ForgetPairs(Leaving&& leaving)
{
    // Shared by both forget calls. The remaining touching pairs keep their order, which
    // ReportContacts needs because it walks that list as a sorted one.
    ShapesMoved();
    for (auto at = overlapping.begin(); at != overlapping.end();)
        at = (leaving(at->first) || leaving(at->second)) ? overlapping.erase(at) : std::next(at);
    touching.erase(std::remove_if(touching.begin(), touching.end(),
                                  [&](const auto& key) { return leaving(key.first) || leaving(key.second); }),
                   touching.end());
}

namespace
{
// The shape of a contact's side: the child of the actor's compound. A side
// on a triangle mesh names the triangle (part 0 and up) instead of the child:
// the compound's first triangle-mesh child with that many triangles.
const Shape* ChildShape(const btCollisionObject* object, int part, int child)
{
    if (object->getUserIndex() == Shape::kTriggerTag)
        return nullptr;
    const auto* actor = static_cast<PxRigidActor*>(object->getUserPointer());
    if (actor == nullptr)
        return nullptr;
    const ActorCore& core = actor->getType() == PxActorType::eRIGID_DYNAMIC
                                ? static_cast<const RigidDynamic*>(actor)->core
                                : static_cast<const RigidStatic*>(actor)->core;
    // Child numbers mean something only while the body uses its actor's compound.
    if (object->getCollisionShape() != &core.compound || child < 0)
        return nullptr;
    if (part >= 0)
    {
        for (int i = 0; i < core.compound.getNumChildShapes(); ++i)
        {
            const auto* shape = static_cast<const Shape*>(core.compound.getChildShape(i)->getUserPointer());
            PxGeometryHolder geometry = shape != nullptr ? shape->geometry : PxGeometryHolder();
            if (geometry.getType() == PxGeometryType::eTRIANGLEMESH &&
                static_cast<uint32_t>(child) < geometry.triangleMesh().triangleMesh->getNbTriangles())
                return shape;
        }
        return nullptr;
    }
    if (child >= core.compound.getNumChildShapes())
        return nullptr;
    return static_cast<const Shape*>(core.compound.getChildShape(child)->getUserPointer());
}

struct Touch
{
    std::vector<PxContactPairPoint> points;
};
}  // namespace

uint32_t Scene::FilterPair(const Shape& a, const Shape& b, uint16_t& pairFlags) const
{
    if (filterShader == nullptr)
    {
        // Without a filter shader every pair gets the default contact flags, so whether events
        // come out depends on the notify bits in that default.
        pairFlags = PxPairFlag::eCONTACT_DEFAULT;
        return PxFilterFlag::eDEFAULT;
    }
    return filterShader(AttributesOf(a), a.simulationFilter, AttributesOf(b), b.simulationFilter, pairFlags,
                        filterData, filterDataSize);
}

// Collects the trigger pairs that overlap now and compares them with those of the last report. The
// set removes repeats, as one pair can give several points and manifolds.
void Scene::ReportTriggers()
{
    std::set<std::pair<const Shape*, const Shape*>> now;
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m)
    {
        const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        const btCollisionObject* bodies[2] = {manifold->getBody0(), manifold->getBody1()};
        for (int side = 0; side < 2; ++side)
        {
            if (bodies[side]->getUserIndex() != Shape::kTriggerTag)
                continue;
            const auto* trigger = static_cast<const Shape*>(bodies[side]->getUserPointer());
            for (int c = 0; c < manifold->getNumContacts(); ++c)
            {
                const btManifoldPoint& point = manifold->getContactPoint(c);
                // Bullet also keeps points that are close but apart; a positive distance means a
                // gap.
                if (point.getDistance() > 0.0f)
                    continue;
                const Shape* other = ChildShape(bodies[1 - side], side == 0 ? point.m_partId1 : point.m_partId0,
                                                side == 0 ? point.m_index1 : point.m_index0);
                // Shapes of one actor do not trigger each other, and at least one of the two
                // actors must be dynamic. Two triggers give no pair either, since ChildShape
                // answers null for a trigger's object.
                if (other == nullptr || other->actor == trigger->actor || other->actor == nullptr ||
                    trigger->actor == nullptr || (!other->actor->dynamic && !trigger->actor->dynamic))
                    continue;
                now.insert({trigger, other});
            }
        }
    }
    std::vector<PxTriggerPair> pairs;
    auto report = [&](const std::pair<const Shape*, const Shape*>& key, uint32_t status) {
        uint16_t pairFlags = 0;
        const uint32_t filter = FilterPair(*key.first, *key.second, pairFlags);
        if ((filter & (PxFilterFlag::eKILL | PxFilterFlag::eSUPPRESS)) || !(pairFlags & status))
            return;
        PxTriggerPair pair;
        pair.triggerShape = const_cast<Shape*>(key.first);
        pair.triggerActor = key.first->getActor();
        pair.otherShape = const_cast<Shape*>(key.second);
        pair.otherActor = key.second->getActor();
        pair.status = status;
        pairs.push_back(pair);
    };
    // If A and B overlapped before and B and C do now, C is reported as found, A as lost, and B
    // gives no event. The filter is asked again for both kinds, so its current answer decides.
    for (const auto& key : now)
        if (!overlapping.count(key))
            report(key, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    for (const auto& key : overlapping)
        if (!now.count(key))
            report(key, PxPairFlag::eNOTIFY_TOUCH_LOST);
    // The stored set is brought up to date before the callback runs, so the callback already meets
    // the new state.
    overlapping.swap(now);
    if (!pairs.empty())
        eventCallback->onTrigger(pairs.data(), static_cast<uint32_t>(pairs.size()));
}

// Turns the manifolds into a list of points sorted by shape pair, then compares it with last
// time's sorted pairs to tell found, persisting and lost touches apart. The scratch vectors are
// members so that their storage is reused from step to step.
void Scene::ReportContacts()
{
    // This step's touching points, keyed by their pair (first < second).
    contactScratch.clear();
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m)
    {
        const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        struct Side
        {
            int part, index;
            const Shape* shape;
        } last[2] = {{-2, -2, nullptr}, {-2, -2, nullptr}};
        // Both entries start at -2 because Bullet uses -1 for an unset part or index; the first
        // point must miss the cache and do a real lookup.
        for (int c = 0; c < manifold->getNumContacts(); ++c)
        {
            const btManifoldPoint& point = manifold->getContactPoint(c);
            if (point.getDistance() > 0.0f)
                continue;
            // A manifold's points mostly name the same children: the last lookup is kept.
            if (point.m_partId0 != last[0].part || point.m_index0 != last[0].index)
                last[0] = {point.m_partId0, point.m_index0,
                           ChildShape(manifold->getBody0(), point.m_partId0, point.m_index0)};
            if (point.m_partId1 != last[1].part || point.m_index1 != last[1].index)
                last[1] = {point.m_partId1, point.m_index1,
                           ChildShape(manifold->getBody1(), point.m_partId1, point.m_index1)};
            const Shape* a = last[0].shape;
            const Shape* b = last[1].shape;
            if (a == nullptr || b == nullptr || a->actor == b->actor)
                continue;
            // Keyed first < second; the normal points from the second towards the first.
            btVector3 normal = point.m_normalWorldOnB;
            btVector3 position = point.getPositionWorldOnB();
            // Bullet may list the two bodies in either order, so pairs are ordered by address to
            // give each pair one key. Swapping the shapes also flips the normal and takes the
            // position from the other surface, which keeps the point on the second shape.
            if (b < a)
            {
                std::swap(a, b);
                normal = -normal;
                position = point.getPositionWorldOnA();
            }
            PxContactPairPoint contact;
            contact.position = ToPx(position);
            contact.separation = point.getDistance();
            contact.normal = ToPx(normal);
            contact.impulse = ToPx(normal * point.getAppliedImpulse());
            contactScratch.push_back(PairPoint{{a, b}, contact});
        }
    }
    // Grouped by pair, each pair's points in the manifolds' order: the runs of
    // one pair (mostly one manifold each) are sorted, not the points.
    groupScratch.clear();
    // For keys P, P, Q, P the runs are P at 0 with 2 points, Q at 2 with 1 and P at 3 with 1. The
    // stable sort gives P, P, Q, and copying the runs puts the points in the order 0, 1, 3, 2.
    for (uint32_t i = 0; i < contactScratch.size(); ++i)
        if (i == 0 || !(contactScratch[i].key == contactScratch[i - 1].key))
            groupScratch.push_back(Group{contactScratch[i].key, i, 1});
        else
            ++groupScratch.back().count;
    std::stable_sort(groupScratch.begin(), groupScratch.end(),
                     [](const Group& x, const Group& y) { return x.key < y.key; });
    // When the points already lie in key order, the copy is skipped.
    if (!std::is_sorted(contactScratch.begin(), contactScratch.end(),
                        [](const PairPoint& x, const PairPoint& y) { return x.key < y.key; }))
    {
        sortedScratch.clear();
        for (const Group& group : groupScratch)
            sortedScratch.insert(sortedScratch.end(), contactScratch.begin() + group.start,
                                 contactScratch.begin() + group.start + group.count);
        contactScratch.swap(sortedScratch);
    }
    touchingNow.clear();
    auto report = [&](const std::pair<const Shape*, const Shape*>& key, bool isTouching, bool wasTouching,
                      const PairPoint* points, size_t count) {
        uint16_t pairFlags = 0;
        const uint32_t filter = FilterPair(*key.first, *key.second, pairFlags);
        if (filter & (PxFilterFlag::eKILL | PxFilterFlag::eSUPPRESS))
            return;
        // At most one event bit is set per pair, and only if the filter asked for it; a pair
        // without one makes no callback.
        uint16_t events = 0;
        if (isTouching && !wasTouching)
            events |= pairFlags & PxPairFlag::eNOTIFY_TOUCH_FOUND;
        if (isTouching && wasTouching)
            events |= pairFlags & PxPairFlag::eNOTIFY_TOUCH_PERSISTS;
        if (!isTouching && wasTouching)
            events |= pairFlags & PxPairFlag::eNOTIFY_TOUCH_LOST;
        if (events == 0)
            return;
        PxContactPairHeader header;
        header.actors[0] = key.first->getActor();
        header.actors[1] = key.second->getActor();
        PxContactPair pair;
        pair.shapes[0] = const_cast<Shape*>(key.first);
        pair.shapes[1] = const_cast<Shape*>(key.second);
        pair.events = events;
        // The points are copied into one plain array, which is refilled for the next pair, so the
        // receiver must copy what it wants to keep beyond the callback.
        if (isTouching && (pairFlags & PxPairFlag::eNOTIFY_CONTACT_POINTS))
        {
            pairPoints.clear();
            for (size_t i = 0; i < count; ++i)
                pairPoints.push_back(points[i].point);
            pair.contactCount = static_cast<uint32_t>(pairPoints.size());
            pair.points = pairPoints.data();
            pair.flags |= PxContactPairFlag::eINTERNAL_HAS_IMPULSES;
        }
        eventCallback->onContact(header, &pair, 1);
    };
    // Both lists sorted: one merge walk finds the pairs found, persisting and lost.
    size_t old = 0;
    for (size_t at = 0; at < contactScratch.size();)
    {
        const auto key = contactScratch[at].key;
        size_t end = at;
        while (end < contactScratch.size() && contactScratch[end].key == key)
            ++end;
        // Old pairs that sort before the current key have no points any more and are lost. With A
        // and C before and B and C now, key B first reports A as lost and then B as found, and key
        // C persists.
        while (old < touching.size() && touching[old] < key)
        {
            report(touching[old], false, true, nullptr, 0);
            ++old;
        }
        const bool wasTouching = old < touching.size() && touching[old] == key;
        if (wasTouching)
            ++old;
        touchingNow.push_back(key);
        report(key, true, wasTouching, &contactScratch[at], end - at);
        at = end;
    }
    for (; old < touching.size(); ++old)
        report(touching[old], false, true, nullptr, 0);
    // The new list was built in key order, so it can serve as the sorted old list next time.
    touching.swap(touchingNow);
}

namespace
{
// The broadphase's candidates along a ray: every object whose bounds the ray
// crosses (collected, not tested, so that each shape is then cast alone and
// its own triangle index survives).
struct CandidateObjects : btCollisionWorld::RayResultCallback
{
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        return false;
    }
    // Bullet declares this as pure virtual, so it needs a body, though needsCollision turns every
    // object down before a result could arise.
    btScalar addSingleResult(btCollisionWorld::LocalRayResult&, bool) override { return m_closestHitFraction; }
    mutable std::vector<const btCollisionObject*> objects;
};

const ActorCore* CoreOfActor(const PxRigidActor* actor)
{
    if (actor == nullptr)
        return nullptr;
    return actor->getType() == PxActorType::eRIGID_DYNAMIC ? &static_cast<const RigidDynamic*>(actor)->core
                                                           : &static_cast<const RigidStatic*>(actor)->core;
}

// The ray against one kit shape at its world pose, as a kit hit.
bool CastShape(const Shape& shape, const btTransform& pose, const btVector3& from, const btVector3& to, float length,
               PxRaycastHit& out)
{
    ShapeRayHit found;
    if (shape.Collision() == nullptr || !RayTestShape(*shape.Collision(), pose, from, to, found))
        return false;
    out = PxRaycastHit();
    out.shape = const_cast<Shape*>(&shape);
    out.actor = shape.getActor();
    out.position = ToPx(from.lerp(to, found.fraction));
    out.normal = ToPx(found.normal);
    // The fraction runs from 0 at the start to 1 at the far end: 0.25 on a ray of length 40 is a
    // distance of 10.
    out.distance = found.fraction * length;
    // For a triangle mesh the hit also carries the face index and the u and v within it, and
    // TriangleHit may replace the normal.
    if (found.triangle >= 0 && shape.geometry.getType() == PxGeometryType::eTRIANGLEMESH)
    {
        PxGeometryHolder geometry = shape.geometry;
        out.faceIndex = static_cast<uint32_t>(found.triangle);
        btVector3 normal = found.normal;
        TriangleHit(static_cast<const TriangleMesh&>(*geometry.triangleMesh().triangleMesh), out.faceIndex, pose,
                    ToBt(geometry.triangleMesh().scale.scale), ToBt(out.position), to - from, out.u, out.v, normal);
        out.normal = ToPx(normal);
    }
    return true;
}

// Every query shape along the ray that passes the filter, once each with its
// nearest hit, in the broadphase's order; visit answers false to stop.
template<class Visit>
void CastAlong(btCollisionWorld& world, const btVector3& from, const btVector3& to, float length,
               const PxFilterData& data, PxQueryFilterCallback* filter, Visit&& visit)
{
    // The broadphase's candidates in storage kept per thread (handed back on every way out): one
    // allocation per thread, not per ray.
    static thread_local std::vector<const btCollisionObject*> kept;
    struct Candidates : CandidateObjects
    {
        // Taking the kept vector leaves an empty one in its place, so a cast started from inside a
        // filter callback on the same thread works on its own list and does not disturb this one.
        Candidates() { objects.swap(kept); objects.clear(); }
        ~Candidates() { objects.swap(kept); }
    } candidates;
    world.rayTest(from, to, candidates);
    auto consider = [&](const Shape& shape, const btTransform& pose) {
        // Returning true means go on to the next shape. The flag and the pre-filter come before
        // the geometric test, so rejected shapes cost no cast; false can come only from visit.
        if (!(shape.flags & PxShapeFlag::eSCENE_QUERY_SHAPE))
            return true;
        if (filter != nullptr && filter->preFilter(data, &shape, shape.getActor()) == PxQueryHitType::eNONE)
            return true;
        PxRaycastHit hit;
        if (!CastShape(shape, pose, from, to, length, hit))
            return true;
        if (filter != nullptr && filter->postFilter(data, hit) == PxQueryHitType::eNONE)
            return true;
        return visit(hit);
    };
    for (const btCollisionObject* object : candidates.objects)
    {
        // A trigger shape has a collision object of its own and is cast here. The loops over an
        // actor's shapes skip triggers, so none is visited twice.
        if (object->getUserIndex() == Shape::kTriggerTag)
        {
            const auto* shape = static_cast<const Shape*>(object->getUserPointer());
            if (shape != nullptr && !consider(*shape, object->getWorldTransform()))
                return;
            continue;
        }
        const ActorCore* core = CoreOfActor(static_cast<const PxRigidActor*>(object->getUserPointer()));
        if (core == nullptr || &core->body != object)
            continue;
        // A static actor's shapes keep their world poses (its centre of mass
        // is its origin).
        if (!core->dynamic)
        {
            for (const Shape* shape : core->shapes)
                if (!(shape->flags & PxShapeFlag::eTRIGGER_SHAPE) && !consider(*shape, shape->StaticWorldPose()))
                    return;
            continue;
        }
        // The body's transform is the actor's pose times the centre-of-mass pose, so multiplying
        // by the inverse of the latter gives the actor's pose back.
        const btTransform actorPose = core->body.getWorldTransform() * ToBt(core->cmassLocal).inverse();
        for (const Shape* shape : core->shapes)
            if (!(shape->flags & PxShapeFlag::eTRIGGER_SHAPE) &&
                !consider(*shape, actorPose * shape->CollisionPose()))
                return;
    }
}

bool RayUsable(const PxVec3& origin, const PxVec3& unitDir, float distance)
{
    // The direction need not have unit length, as CastEach normalises it, but it must be longer
    // than about 1e-6 for that to be meaningful.
    return IsFinite(origin) && IsFinite(unitDir) && std::isfinite(distance) && distance > 0.0f &&
           ToBt(unitDir).length2() >= 1e-12f;
}
}  // namespace

template<class Visit>
bool Scene::CastEach(const PxVec3& origin, const PxVec3& unitDir, float distance, const PxFilterData& filterData,
                     PxQueryFilterCallback* filter, Visit&& visit)
{
    // Refuses to cast while a step is running or not yet fetched. The public ray casts ignore the
    // false answer, so their callers see a query without hits.
    if (!RayUsable(origin, unitDir, distance) || stepping)
        return false;
    RefreshForQueries();
    // Capped so that the far end stays finite.
    const float length = std::min(distance, 1e18f);
    const btVector3 from = ToBt(origin);
    const btVector3 to = from + ToBt(unitDir).normalized() * length;
    CastAlong(*world, from, to, length, filterData, filter, visit);
    return true;
}

void Scene::RefreshForQueries()
{
    // Shapes changed since the last step have their compounds rebuilt here, so that a query does
    // not need a simulate first to see them.
    if (!queriesStale)
        return;
    queriesStale = false;
    for (PxActor* actor : actors)
    {
        ActorCore* core = CoreOf(*actor);
        if (core->collisionDirty)
            core->RebuildCollision();
    }
}

// Compares world-aligned boxes, not exact geometry, so a shape whose box meets the query's box is
// returned even if the surfaces are apart. Many threads can read the box snapshot at once; it is
// rebuilt when its version is out of date.
uint32_t Scene::overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapHit* touches,
                       uint32_t maxTouches, const PxFilterData& filterData, PxQueryFilterCallback* filter,
                       uint32_t queryFlags)
{
    if (touches == nullptr || maxTouches == 0 || !IsFinite(pose))
        return 0;
    const PxBounds3 box = PxGeometryQuery::getWorldBounds(geometry, pose, 1.0f);
    const btVector3 low = ToBt(box.minimum), high = ToBt(box.maximum);
    const uint64_t version = snapshotVersion.load(std::memory_order_relaxed);
    std::shared_lock<std::shared_mutex> reading(snapshotLock);
    if (snapshotBuiltFor != version)
    {
        // A shared lock cannot be turned into an exclusive one, so it is given up first. Another
        // thread may build the snapshot in that gap, which is why the version is compared again
        // under the exclusive lock.
        reading.unlock();
        {
            std::unique_lock<std::shared_mutex> writing(snapshotLock);
            if (snapshotBuiltFor != version)
            {
                snapshot.clear();
                for (PxActor* actor : actors)
                {
                    ActorCore* core = CoreOf(*actor);
                    const PxTransform actorPose = core->GetGlobalPose();
                    for (Shape* shape : core->shapes)
                    {
                        if (!(shape->flags & PxShapeFlag::eSCENE_QUERY_SHAPE))
                            continue;
                        const btTransform world = ToBt(actorPose) * ToBt(shape->localPose);
                        const PxBounds3 bounds = PxGeometryQuery::getWorldBounds(
                            PxGeometryHolder(shape->geometry).any(), ToPx(world), 1.0f);
                        snapshot.push_back(BoundsEntry{shape, ToBt(bounds.minimum), ToBt(bounds.maximum),
                                                       core->dynamic});
                    }
                }
                snapshotBuiltFor = version;
            }
        }
        reading.lock();
    }
    uint32_t written = 0;
    for (const BoundsEntry& entry : snapshot)
    {
        if (written == maxTouches)
            break;
        if (!((entry.dynamic && (queryFlags & PxQueryFlag::eDYNAMIC)) ||
              (!entry.dynamic && (queryFlags & PxQueryFlag::eSTATIC))))
            continue;
        // The comparisons are strict, so boxes that just share a face count as overlapping: one
        // ending at 2 meets one starting at 2.
        if (entry.minimum.x() > high.x() || entry.maximum.x() < low.x() || entry.minimum.y() > high.y() ||
            entry.maximum.y() < low.y() || entry.minimum.z() > high.z() || entry.maximum.z() < low.z())
            continue;
        if ((queryFlags & PxQueryFlag::ePREFILTER) && filter != nullptr &&
            filter->preFilter(filterData, entry.shape, entry.shape->getActor()) == PxQueryHitType::eNONE)
            continue;
        touches[written].shape = entry.shape;
        touches[written].actor = entry.shape->getActor();
        ++written;
    }
    return written;
}

uint32_t Scene::raycastAll(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastHit* buffer,
                           uint32_t bufferSize, const PxFilterData& filterData, PxQueryFilterCallback* filter)
{
    if (buffer == nullptr || bufferSize == 0)
        return 0;
    uint32_t written = 0;
    CastEach(origin, unitDir, distance, filterData, filter, [&](const PxRaycastHit& hit) {
        buffer[written++] = hit;
        // Stops once the buffer is full. Hits come in the broadphase's order, so a buffer of two
        // holds the first two visited, not necessarily the nearest two.
        return written < bufferSize;
    });
    return written;
}

void Scene::raycastTouches(const PxVec3& origin, const PxVec3& unitDir, float distance,
                           PxHitCallback<PxRaycastHit>& callback, const PxFilterData& filterData,
                           PxQueryFilterCallback* filter)
{
    if (callback.touches == nullptr || callback.maxNbTouches == 0)
        return callback.finalizeQuery();
    uint32_t held = 0;
    bool going = true;
    CastEach(origin, unitDir, distance, filterData, filter, [&](const PxRaycastHit& hit) {
        callback.touches[held++] = hit;
        // Hits go out in full batches: ten hits with room for four arrive as 4, 4 and 2, the last
        // batch after the cast. If the callback answers false, the cast stops and nothing more is
        // delivered except finalizeQuery.
        if (held == callback.maxNbTouches)
        {
            going = callback.processTouches(callback.touches, held);
            held = 0;
        }
        return going;
    });
    if (going && held != 0)
        callback.processTouches(callback.touches, held);
    callback.finalizeQuery();
}

bool Scene::raycast(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastHit& hit,
                    const PxFilterData& filterData, PxQueryFilterCallback* filter)
{
    bool found = false;
    CastEach(origin, unitDir, distance, filterData, filter, [&](const PxRaycastHit& candidate) {
        // The first hit is taken without looking at the caller's old distance. All hits must be
        // visited because they do not come sorted, and without one the caller's record stays
        // untouched.
        if (!found || candidate.distance < hit.distance)
            hit = candidate;
        found = true;
        return true;
    });
    return found;
}

// ---- batched ray casts
namespace
{
// The batch's shaders as a query filter: the shape's query filter record and
// the batch's constant block go to the shaders; what the pre-filter answered
// for the shape is kept for the hit it gives.
class ShaderFilter final : public PxQueryFilterCallback
{
public:
    explicit ShaderFilter(const PxBatchQueryDesc& desc) : desc(desc) {}
    PxQueryHitType::Enum preFilter(const PxFilterData& query, const PxShape* shape, const PxRigidActor*) override
    {
        // A copy for each shape, so that a shader changing the flags does not affect the next
        // shape.
        uint32_t hitFlags = flags;
        answer = desc.preFilterShader == nullptr
                     ? PxQueryHitType::eBLOCK
                     : desc.preFilterShader(query, shape->getQueryFilterData(), desc.filterShaderData,
                                            desc.filterShaderDataSize, hitFlags);
        return answer;
    }
    PxQueryHitType::Enum postFilter(const PxFilterData& query, const PxRaycastHit& hit) override
    {
        // Without a post-filter shader the pre-filter's answer for the same shape stands.
        if (desc.postFilterShader != nullptr && hit.shape != nullptr)
            answer = desc.postFilterShader(query, hit.shape->getQueryFilterData(), desc.filterShaderData,
                                           desc.filterShaderDataSize, hit);
        return answer;
    }
    const PxBatchQueryDesc& desc;
    uint32_t flags = 0;
    // The answer for the shape being tested (the scene tests one shape at a time).
    PxQueryHitType::Enum answer = PxQueryHitType::eNONE;
};

class BatchQuery final : public PxBatchQuery, public KitAllocated
{
public:
    BatchQuery(Scene& scene, const PxBatchQueryDesc& desc) : scene(scene), desc(desc) {}
    void raycast(const PxVec3& origin, const PxVec3& unitDir, float distance, uint16_t maxTouchHits,
                 uint32_t hitFlags, const PxFilterData& filterData, void* userData) override
    {
        // A ray's place in the queue is also its slot in the result buffer, so the queue may not
        // grow past that buffer.
        if (queued.size() >= desc.queryMemory.raycastResultBufferSize)
            return Report(PxErrorCode::eINVALID_OPERATION,
                          "PxBatchQuery: more ray casts than the result buffer holds, query discarded", __FILE__,
                          __LINE__);
        queued.push_back(Queued{origin, unitDir, distance, maxTouchHits, hitFlags, filterData, userData});
    }
    void execute() override;
    const PxBatchQueryDesc& getDesc() const override { return desc; }
    void release() override { delete this; }

private:
    struct Queued
    {
        PxVec3 origin, unitDir;
        float distance;
        uint16_t maxTouchHits;
        uint32_t hitFlags;
        PxFilterData filterData;
        void* userData;
    };
    Scene& scene;
    // The description is copied, but it holds pointers to the caller's buffers, which must stay
    // valid until execute has run.
    const PxBatchQueryDesc desc;
    std::vector<Queued> queued;
    // One ray's hits with what the filter answered for them, reused.
    std::vector<std::pair<PxRaycastHit, PxQueryHitType::Enum>> hits;
};

void BatchQuery::execute()
{
    // All rays share one touch buffer, packed without gaps: if the first ray stores 3 touches, the
    // second ray's begin at offset 3, and touchesLeft counts the room that remains.
    PxRaycastHit* touchBuffer = desc.queryMemory.userRaycastTouchBuffer;
    uint32_t touchesLeft = touchBuffer != nullptr ? desc.queryMemory.raycastTouchBufferSize : 0;
    for (size_t i = 0; i < queued.size(); ++i)
    {
        const Queued& ray = queued[i];
        PxRaycastQueryResult& result = desc.queryMemory.userRaycastResultBuffer[i];
        result = PxRaycastQueryResult();
        result.userData = ray.userData;
        result.touches = touchBuffer;
        result.queryStatus = PxRaycastQueryResult::eSUCCESS;
        ShaderFilter filter(desc);
        filter.flags = ray.hitFlags;
        hits.clear();
        scene.CastEach(ray.origin, ray.unitDir, ray.distance, ray.filterData, &filter, [&](const PxRaycastHit& hit) {
            // The filter still holds the answer for this very hit, because CastAlong calls visit
            // straight after the post-filter.
            hits.emplace_back(hit, filter.answer);
            return true;
        });
        // The nearest blocking hit has to be known before any touch can be judged, hence two
        // passes over the hits.
        for (const auto& [hit, answer] : hits)
            if (answer == PxQueryHitType::eBLOCK && (!result.hasBlock || hit.distance < result.block.distance))
            {
                result.block = hit;
                result.hasBlock = true;
            }
        // Touches count only before the blocking hit.
        for (const auto& [hit, answer] : hits)
        {
            // A touch at the same distance as the blocking hit is dropped as well.
            if (answer != PxQueryHitType::eTOUCH || (result.hasBlock && hit.distance >= result.block.distance))
                continue;
            // Reached only when a further valid touch has no room, so filling the limit exactly is
            // still a success. With a limit of 2 and three touches, two are kept and the status
            // becomes overflow.
            if (result.nbTouches == ray.maxTouchHits || touchesLeft == 0)
            {
                result.queryStatus = PxRaycastQueryResult::eOVERFLOW;
                break;
            }
            touchBuffer[result.nbTouches++] = hit;
            --touchesLeft;
        }
        if (result.nbTouches == 0)
            result.touches = nullptr;
        touchBuffer += result.nbTouches;
    }
    queued.clear();
}
}  // namespace

PxBatchQuery* Scene::createBatchQuery(const PxBatchQueryDesc& desc)
{
    if (!desc.isValid())
    {
        Report(PxErrorCode::eINVALID_PARAMETER, "PxScene::createBatchQuery: the description is not valid", __FILE__,
               __LINE__);
        return nullptr;
    }
    // The caller owns the query and ends it with release. It refers to this scene, so it must not
    // be executed after the scene is gone.
    return new BatchQuery(*this, desc);
}
}  // namespace kit
}  // namespace physx
