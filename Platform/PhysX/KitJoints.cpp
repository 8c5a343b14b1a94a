// Joints: a kit joint keeps its actors, frames, break thresholds and flags;
// while both of its actors are in one scene (or its one actor, against the
// world) it acts there through a Bullet constraint with joint feedback, made
// afresh whenever its actors or frames change. After each step a joint whose
// applied force or torque exceeds its thresholds breaks: its constraint
// leaves the world and the scene reports it.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include <BulletDynamics/ConstraintSolver/btFixedConstraint.h>

#include "Platform/PhysX/KitInternal.h"

namespace physx
{
namespace kit
{
namespace
{
ActorCore* JointActorCore(PxRigidActor* actor)
{
    return actor->getType() == PxActorType::eRIGID_DYNAMIC ? &static_cast<RigidDynamic*>(actor)->core
                                                           : &static_cast<RigidStatic*>(actor)->core;
}

bool SameJointPose(const PxTransform& a, const PxTransform& b)
{
    return a.p.x == b.p.x && a.p.y == b.p.y && a.p.z == b.p.z && a.q.x == b.q.x && a.q.y == b.q.y &&
           a.q.z == b.q.z && a.q.w == b.q.w;
}
}  // namespace

class Joint : public PxFixedJoint, public PxConstraint, public KitAllocated
{
public:
    Joint(PxRigidActor* actor0, const PxTransform& frame0, PxRigidActor* actor1, const PxTransform& frame1)
    {
        actors[0] = actor0;
        actors[1] = actor1;
        frames[0] = frame0;
        frames[1] = frame1;
        for (PxRigidActor* actor : actors)
            if (actor != nullptr)
                JointActorCore(actor)->joints.push_back(this);
    }
    ~Joint() override
    {
        Leave();
        for (PxRigidActor*& actor : actors)
            Forget(actor);
    }

    // ---- PxJoint
    void release() override { delete this; }
    void setActors(PxRigidActor* actor0, PxRigidActor* actor1) override
    {
        if (actor0 != nullptr && actor0 == actor1)
            return PX_KIT_ERROR("PxJoint::setActors: a joint needs two different actors");
        Leave();
        for (PxRigidActor*& actor : actors)
            Forget(actor);
        actors[0] = actor0;
        actors[1] = actor1;
        for (PxRigidActor* actor : actors)
            if (actor != nullptr)
                JointActorCore(actor)->joints.push_back(this);
    }
    void getActors(PxRigidActor*& actor0, PxRigidActor*& actor1) const override
    {
        actor0 = actors[0];
        actor1 = actors[1];
    }
    void setLocalPose(PxJointActorIndex::Enum index, const PxTransform& pose) override
    {
        if (!IsFinite(pose))
            return PX_KIT_ERROR("PxJoint::setLocalPose: the pose is not finite");
        frames[index == PxJointActorIndex::eACTOR1 ? 1 : 0] = pose;
        Leave();
    }
    PxTransform getLocalPose(PxJointActorIndex::Enum index) const override
    {
        return frames[index == PxJointActorIndex::eACTOR1 ? 1 : 0];
    }
    void setBreakForce(float force, float torque) override
    {
        if (!(force >= 0.0f) || !(torque >= 0.0f) || !std::isfinite(force) || !std::isfinite(torque))
            return PX_KIT_ERROR("PxJoint::setBreakForce: the force and torque must be finite and not negative");
        breakForce = force;
        breakTorque = torque;
    }
    void getBreakForce(float& force, float& torque) const override
    {
        force = breakForce;
        torque = breakTorque;
    }
    void setConstraintFlag(PxConstraintFlag::Enum flag, bool value) override
    {
        if (flag == PxConstraintFlag::eBROKEN)
            return;  // the kit's own
        const uint32_t before = flags;
        flags = value ? flags | flag : flags & ~uint32_t(flag);
        // Collision between the two actors is decided when the constraint joins the world.
        if ((before ^ flags) & PxConstraintFlag::eCOLLISION_ENABLED)
            Leave();
    }
    uint32_t getConstraintFlags() const override { return flags; }
    PxConstraint* getConstraint() const override { return const_cast<Joint*>(this); }
    uint16_t getConcreteType() const override { return PxJointConcreteType::eFIXED; }

    // ---- PxConstraint
    void setMinResponseThreshold(float threshold) override
    {
        if (std::isfinite(threshold) && threshold >= 0.0f)
            minResponse = threshold;
    }
    float getMinResponseThreshold() const override { return minResponse; }
    void getForce(PxVec3& linear, PxVec3& angular) const override
    {
        linear = force;
        angular = torque;
    }

    // ---- the scenes' side
    // Acts in the scene's world when its actors are there, else not.
    void Prepare(Scene& scene)
    {
        Scene* wanted = Wanted();
        if (wanted != &scene)
        {
            if (in == &scene)
                Leave();
            return;
        }
        // Made for these actors' centres of mass (a rebuilt compound may move one).
        if (in == &scene && MadeForCentres())
            return;
        Leave();
        btRigidBody* bodies[2];
        btTransform inBody[2];
        for (int i = 0; i < 2; ++i)
        {
            ActorCore* core = actors[i] != nullptr ? JointActorCore(actors[i]) : nullptr;
            bodies[i] = core != nullptr ? &core->body : &btTypedConstraint::getFixedBody();
            // Bullet's body frame is the actor's at its centre of mass.
            inBody[i] = core != nullptr ? ToBt(core->cmassLocal).inverse() * ToBt(frames[i]) : ToBt(frames[i]);
            centres[i] = core != nullptr ? core->cmassLocal : PxTransform();
        }
        constraint.reset(new btFixedConstraint(*bodies[0], *bodies[1], inBody[0], inBody[1]));
        feedback = btJointFeedback();
        constraint->setJointFeedback(&feedback);
        constraint->enableFeedback(true);
        scene.world->addConstraint(constraint.get(), (flags & PxConstraintFlag::eCOLLISION_ENABLED) == 0);
        in = &scene;
        for (btRigidBody* body : bodies)
            if (body != &btTypedConstraint::getFixedBody())
                body->activate(true);
    }
    // After a step in its scene: the applied force, and whether it broke.
    bool CheckBreak(Scene& scene)
    {
        if (in != &scene || constraint == nullptr)
            return false;
        // The force on actor 0 (on actor 1 when actor 0 is the world).
        const bool first = actors[0] != nullptr;
        force = ToPx(first ? feedback.m_appliedForceBodyA : feedback.m_appliedForceBodyB);
        torque = ToPx(first ? feedback.m_appliedTorqueBodyA : feedback.m_appliedTorqueBodyB);
        if (ToBt(force).length() <= breakForce && ToBt(torque).length() <= breakTorque)
            return false;
        flags |= PxConstraintFlag::eBROKEN;
        Leave();
        return true;
    }
    // The actor leaves its scene: the constraint leaves the world with it.
    void ActorLeaves() { Leave(); }
    // The actor is released: the joint breaks (without a report) and forgets it.
    void ActorGone(PxRigidActor* actor)
    {
        Leave();
        for (PxRigidActor*& held : actors)
            if (held == actor)
                held = nullptr;
        flags |= PxConstraintFlag::eBROKEN;
    }

private:
    bool MadeForCentres() const
    {
        for (int i = 0; i < 2; ++i)
            if (actors[i] != nullptr && !SameJointPose(JointActorCore(actors[i])->cmassLocal, centres[i]))
                return false;
        return true;
    }
    // The scene both actors are in (the one actor's against the world), or none.
    Scene* Wanted() const
    {
        if ((flags & PxConstraintFlag::eBROKEN) || (actors[0] == nullptr && actors[1] == nullptr))
            return nullptr;
        Scene* scene = nullptr;
        for (PxRigidActor* actor : actors)
        {
            if (actor == nullptr)
                continue;
            Scene* of = JointActorCore(actor)->scene;
            if (of == nullptr || (scene != nullptr && of != scene))
                return nullptr;
            scene = of;
        }
        return scene;
    }
    void Leave()
    {
        if (constraint != nullptr && in != nullptr)
            in->world->removeConstraint(constraint.get());
        constraint.reset();
        in = nullptr;
    }
    void Forget(PxRigidActor*& actor)
    {
        if (actor == nullptr)
            return;
        std::vector<Joint*>& list = JointActorCore(actor)->joints;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        actor = nullptr;
    }

    PxRigidActor* actors[2] = {nullptr, nullptr};
    PxTransform frames[2];
    PxTransform centres[2];
    float breakForce = FLT_MAX;
    float breakTorque = FLT_MAX;
    uint32_t flags = 0;
    float minResponse = 0.0f;
    PxVec3 force, torque;
    Scene* in = nullptr;
    std::unique_ptr<btTypedConstraint> constraint;
    btJointFeedback feedback;
};

void JointsActorLeaves(ActorCore& core)
{
    for (Joint* joint : core.joints)
        joint->ActorLeaves();
}

void JointsActorGone(ActorCore& core)
{
    // Each joint forgets the actor; the list is emptied with it.
    const std::vector<Joint*> joints = std::move(core.joints);
    core.joints.clear();
    for (Joint* joint : joints)
        joint->ActorGone(&core.owner);
}

void Scene::PrepareJoints()
{
    for (PxActor* actor : actors)
        for (Joint* joint : CoreOf(*actor)->joints)
            joint->Prepare(*this);
}

void Scene::BreakJoints()
{
    brokenJoints.clear();
    for (PxActor* actor : actors)
        for (Joint* joint : CoreOf(*actor)->joints)
            if (joint->CheckBreak(*this))
                brokenJoints.push_back(PxConstraintInfo{joint->getConstraint(), static_cast<PxJoint*>(joint),
                                                        joint->getConcreteType()});
    if (!brokenJoints.empty() && eventCallback != nullptr)
        eventCallback->onConstraintBreak(brokenJoints.data(), static_cast<uint32_t>(brokenJoints.size()));
}
}  // namespace kit

PxFixedJoint* PxFixedJointCreate(PxPhysics&, PxRigidActor* actor0, const PxTransform& localFrame0,
                                 PxRigidActor* actor1, const PxTransform& localFrame1)
{
    if ((actor0 == nullptr && actor1 == nullptr) || actor0 == actor1)
    {
        PX_KIT_ERROR("PxFixedJointCreate: a joint needs one or two different actors");
        return nullptr;
    }
    if (!kit::IsFinite(localFrame0) || !kit::IsFinite(localFrame1))
    {
        PX_KIT_ERROR("PxFixedJointCreate: the frames must be finite");
        return nullptr;
    }
    return new kit::Joint(actor0, localFrame0, actor1, localFrame1);
}
}  // namespace physx
