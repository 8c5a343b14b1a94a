// The kit's dynamic bodies and scenes over Bullet's discrete dynamics world:
// the step runs as a task on the host's dispatcher; sleeping follows the
// kit's rule (mass-normalised kinetic energy below the body's threshold for
// the whole wake counter), island by island.
#include <algorithm>
#include <cmath>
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
    core.body.forceActivationState(DISABLE_DEACTIVATION);
    core.body.setDamping(linearDamping, angularDamping);
    ApplyBodyProperties();
}

void RigidDynamic::release()
{
    if (core.scene != nullptr)
        core.scene->removeActor(*this, true);
    delete this;
}

PxScene* RigidDynamic::getScene() const
{
    return core.scene;
}

void RigidDynamic::ApplyBodyProperties()
{
    btRigidBody& body = core.body;
    int flags = body.getCollisionFlags();
    if (IsKinematic())
    {
        body.setMassProps(0.0f, btVector3(0, 0, 0));
        body.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
    }
    else
    {
        body.setCollisionFlags(flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
        body.setMassProps(mass, ToBt(inertia));
    }
    const bool noGravity = (core.actorFlags & PxActorFlag::eDISABLE_GRAVITY) != 0;
    body.setFlags(noGravity ? (body.getFlags() | BT_DISABLE_WORLD_GRAVITY)
                            : (body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY));
    body.setGravity(noGravity || core.scene == nullptr ? btVector3(0, 0, 0) : ToBt(core.scene->gravity));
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
    if (wake && core.scene != nullptr)
        core.scene->WakeTouching(core.body);
    core.DetachShape(shape);
}

void RigidDynamic::setCMassLocalPose(const PxTransform& pose)
{
    if (!IsFinite(pose))
        return PX_KIT_ERROR("PxRigidBody::setCMassLocalPose: pose is not valid");
    const PxTransform actorPose = core.GetGlobalPose();
    core.cmassLocal = pose;
    core.SetGlobalPose(actorPose);
    core.MarkDirty();
}

void RigidDynamic::setMass(float value)
{
    if (!std::isfinite(value) || value < 0)
        return PX_KIT_ERROR("PxRigidBody::setMass: mass must be non-negative");
    mass = value;
    ApplyBodyProperties();
}

void RigidDynamic::setMassSpaceInertiaTensor(const PxVec3& value)
{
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
    case PxForceMode::eIMPULSE: body.applyCentralImpulse(f); break;
    case PxForceMode::eVELOCITY_CHANGE: body.setLinearVelocity(body.getLinearVelocity() + f); break;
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
        if (det != 0)
            body.applyTorque(inverse.inverse() * t);
        break;
    }
    default: body.applyTorque(t); break;
    }
    if (autowake)
        wakeUp();
}

void RigidDynamic::setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value)
{
    const uint32_t before = bodyFlags;
    bodyFlags = value ? (bodyFlags | flag) : (bodyFlags & ~static_cast<uint32_t>(flag));
    if ((before ^ bodyFlags) & PxRigidBodyFlag::eKINEMATIC)
    {
        btDiscreteDynamicsWorld* world = core.scene != nullptr ? core.scene->world.get() : nullptr;
        // Bullet files static and kinematic bodies apart from dynamic ones when they are added.
        if (world != nullptr)
            world->removeRigidBody(&core.body);
        hasTarget = false;
        ApplyBodyProperties();
        if (IsKinematic())
        {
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
    positionIterations = std::clamp<uint32_t>(position, 1, 255);
    velocityIterations = std::clamp<uint32_t>(velocity, 1, 255);
}

void RigidDynamic::getSolverIterationCounts(uint32_t& position, uint32_t& velocity) const
{
    position = positionIterations;
    velocity = velocityIterations;
}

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
    sleeping = true;
    wakeCounter = 0.0f;
    core.body.setLinearVelocity(btVector3(0, 0, 0));
    core.body.setAngularVelocity(btVector3(0, 0, 0));
    core.body.clearForces();
    if (!IsKinematic())
        core.body.forceActivationState(ISLAND_SLEEPING);
}

void RigidDynamic::PrepareStep(float dt)
{
    beforeStep = core.body.getWorldTransform();
    if (!IsKinematic() || !hasTarget)
        return;
    // Bullet derives a kinematic body's velocity for the step from where it
    // was (interpolation transform) to where it is (world transform).
    btRigidBody& body = core.body;
    body.setInterpolationWorldTransform(body.getWorldTransform());
    body.setWorldTransform(ToBt(target) * ToBt(core.cmassLocal));
    (void)dt;
}

void RigidDynamic::FinishStep(float dt, float wakeCounterReset)
{
    btRigidBody& body = core.body;
    if (IsKinematic())
        return;
    // Finite inputs can still overflow (a huge gravity or force): the body
    // stops where it was, so that no infinity or NaN stays in the world.
    const btTransform& pose = body.getWorldTransform();
    const btVector3 rotation(pose.getRotation().x(), pose.getRotation().y(), pose.getRotation().z());
    const btVector3 checks[] = {pose.getOrigin(), rotation, body.getLinearVelocity(), body.getAngularVelocity()};
    for (const btVector3& v : checks)
        if (!std::isfinite(v.x()) || !std::isfinite(v.y()) || !std::isfinite(v.z()))
        {
            body.setWorldTransform(beforeStep);
            body.setInterpolationWorldTransform(beforeStep);
            body.setLinearVelocity(btVector3(0, 0, 0));
            body.setAngularVelocity(btVector3(0, 0, 0));
            body.clearForces();
            overflowed = true;
            return;
        }
    if (sleeping)
    {
        // Bullet woke the island: something awake touched it.
        if (body.getActivationState() != ISLAND_SLEEPING)
            WakeWith(wakeCounterReset);
        return;
    }
    const btVector3 v = body.getLinearVelocity();
    const btVector3 w = body.getWorldTransform().getBasis().transpose() * body.getAngularVelocity();
    const float energy = 0.5f * (v.length2() + (w.x() * w.x() * inertia.x + w.y() * w.y() * inertia.y +
                                                w.z() * w.z() * inertia.z) /
                                                   std::max(mass, 1e-7f));
    if (energy < sleepThreshold)
        wakeCounter = std::max(0.0f, wakeCounter - dt);
    else
        wakeCounter = wakeCounterReset;
}
}  // namespace kit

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
      world(new btDiscreteDynamicsWorld(dispatcher.get(), broadphase.get(), solver.get(), configuration.get())),
      stepTask(*this)
{
    world->setGravity(ToBt(gravity));
}

Scene::~Scene() = default;

void Scene::release()
{
    fetchResults(true);
    while (!actors.empty())
        removeActor(*actors.back(), false);
    delete this;
}

ActorCore* Scene::CoreOf(PxActor& actor)
{
    if (actor.getType() == PxActorType::eRIGID_DYNAMIC)
        return &static_cast<RigidDynamic&>(actor).core;
    return &static_cast<RigidStatic&>(actor).core;
}

void Scene::addActor(PxActor& actor)
{
    ActorCore* core = CoreOf(actor);
    if (core->scene != nullptr)
        return PX_KIT_ERROR("PxScene::addActor: the actor is already in a scene");
    if (stepping)
        return PX_KIT_ERROR("PxScene::addActor: not allowed while a step runs");
    core->scene = this;
    if (core->collisionDirty)
        core->RebuildCollision();
    world->addRigidBody(&core->body);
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
    ActorCore* core = CoreOf(actor);
    if (core->scene != this)
        return PX_KIT_ERROR("PxScene::removeActor: the actor is not in this scene");
    if (wakeOnLostTouch)
        WakeTouching(core->body);
    if (core->body.isInWorld())
        world->removeRigidBody(&core->body);
    core->scene = nullptr;
    const size_t index = core->sceneIndex;
    if (index < actors.size() && actors[index] == &actor)
    {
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
        if (manifold->getNumContacts() == 0)
            continue;
        const btCollisionObject* other = nullptr;
        if (manifold->getBody0() == &body)
            other = manifold->getBody1();
        else if (manifold->getBody1() == &body)
            other = manifold->getBody0();
        if (other == nullptr)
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
    uint32_t count = 0;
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
        if (index++ < start)
            continue;
        if (written == size)
            break;
        buffer[written++] = actor;
    }
    return written;
}

void Scene::setGravity(const PxVec3& value)
{
    if (!IsFinite(value))
        return PX_KIT_ERROR("PxScene::setGravity: gravity is not valid");
    gravity = value;
    world->setGravity(ToBt(value));
    for (PxActor* actor : actors)
        if (actor->getType() == PxActorType::eRIGID_DYNAMIC)
            static_cast<RigidDynamic*>(actor)->ApplyBodyProperties();
}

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
        if (core->dynamic)
        {
            auto* body = static_cast<RigidDynamic*>(actor);
            body->PrepareStep(dt);
            iterations = std::max(iterations, body->positionIterations);
        }
    }
    world->getSolverInfo().m_numIterations = static_cast<int>(iterations > 0 ? iterations : 4);
    stepping = true;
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
    PxLightCpuTask* continuation = mCont.exchange(nullptr);
    scene.stepDone.store(true, std::memory_order_release);
    if (continuation != nullptr)
        continuation->removeReference();
}

void Scene::RunStep(float dt)
{
    world->stepSimulation(dt, 0, dt);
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

bool Scene::fetchResults(bool block)
{
    if (!stepping)
        return true;
    while (!stepDone.load(std::memory_order_acquire))
    {
        if (!block)
            return false;
        std::this_thread::yield();
    }
    stepping = false;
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
}  // namespace kit
}  // namespace physx
