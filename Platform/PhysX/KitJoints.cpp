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
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <BulletDynamics/ConstraintSolver/btHingeConstraint.h>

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

// What every kit joint keeps: its actors, frames, thresholds and flags, and
// the Bullet constraint it acts through while its actors share a scene.
class Joint
{
public:
    Joint(PxRigidActor* actor0, const PxTransform& frame0, PxRigidActor* actor1, const PxTransform& frame1)
    {
        frames[0] = frame0;
        frames[1] = frame1;
        Link(actor0, actor1);
    }
    virtual ~Joint()
    {
        Leave();
        Unlink();
    }
    virtual PxJoint& Public() = 0;

    // Acts in the scene's world when its actors are there, else not; then
    // the kind's settings for the coming step of dt.
    void Prepare(Scene& scene, float dt)
    {
        Scene* wanted = Wanted();
        if (wanted != &scene)
        {
            if (in == &scene)
                Leave();
            return;
        }
        // Made for these actors' centres of mass (a rebuilt compound may move one).
        if (in != &scene || !MadeForCentres())
        {
            Leave();
            for (int i = 0; i < 2; ++i)
            {
                ActorCore* core = actors[i] != nullptr ? JointActorCore(actors[i]) : nullptr;
                bodies[i] = core != nullptr ? &core->body : &btTypedConstraint::getFixedBody();
                // Bullet's body frame is the actor's at its centre of mass.
                inBody[i] = core != nullptr ? ToBt(core->cmassLocal).inverse() * ToBt(frames[i]) : ToBt(frames[i]);
                centres[i] = core != nullptr ? core->cmassLocal : PxTransform();
            }
            constraint.reset(MakeConstraint(*bodies[0], *bodies[1], inBody[0], inBody[1]));
            if (constraint != nullptr)
            {
                feedback = btJointFeedback();
                constraint->setJointFeedback(&feedback);
                constraint->enableFeedback(true);
                scene.world->addConstraint(constraint.get(), (flags & PxConstraintFlag::eCOLLISION_ENABLED) == 0);
            }
            in = &scene;
            for (btRigidBody* body : bodies)
                if (body != &btTypedConstraint::getFixedBody())
                    body->activate(true);
        }
        BeforeStep(constraint.get(), dt);
    }
    // After a step in its scene: the applied force, and whether it broke.
    bool CheckBreak(Scene& scene)
    {
        if (in != &scene)
            return false;
        Applied(force, torque);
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

    // ---- PxJoint's state
    void SetActors(PxRigidActor* actor0, PxRigidActor* actor1)
    {
        if (actor0 != nullptr && actor0 == actor1)
            return PX_KIT_ERROR("PxJoint::setActors: a joint needs two different actors");
        Leave();
        Unlink();
        Link(actor0, actor1);
    }
    void SetLocalPose(PxJointActorIndex::Enum index, const PxTransform& pose)
    {
        if (!IsFinite(pose))
            return PX_KIT_ERROR("PxJoint::setLocalPose: the pose is not finite");
        frames[index == PxJointActorIndex::eACTOR1 ? 1 : 0] = pose;
        Leave();
    }
    void SetBreakForce(float newForce, float newTorque)
    {
        if (!(newForce >= 0.0f) || !(newTorque >= 0.0f) || !std::isfinite(newForce) || !std::isfinite(newTorque))
            return PX_KIT_ERROR("PxJoint::setBreakForce: the force and torque must be finite and not negative");
        breakForce = newForce;
        breakTorque = newTorque;
    }
    void SetConstraintFlag(PxConstraintFlag::Enum flag, bool value)
    {
        if (flag == PxConstraintFlag::eBROKEN)
            return;  // the kit's own
        const uint32_t before = flags;
        flags = value ? flags | flag : flags & ~uint32_t(flag);
        // Collision between the two actors is decided when the constraint joins the world.
        if ((before ^ flags) & PxConstraintFlag::eCOLLISION_ENABLED)
            Leave();
    }

    PxRigidActor* actors[2] = {nullptr, nullptr};
    PxTransform frames[2];
    float breakForce = FLT_MAX;
    float breakTorque = FLT_MAX;
    uint32_t flags = 0;
    float minResponse = 0.0f;
    PxVec3 force, torque;

protected:
    // The kind's Bullet constraint between the two bodies at their frames
    // (null: the kind acts through forces of its own).
    virtual btTypedConstraint* MakeConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                              const btTransform& frameB) = 0;
    // The kind's settings that hold for one step (motors scaled by the step).
    virtual void BeforeStep(btTypedConstraint*, float) {}
    // The force and torque on actor 0 (on actor 1 when actor 0 is the world) in the last step.
    virtual void Applied(PxVec3& linear, PxVec3& angular) const
    {
        const bool first = actors[0] != nullptr;
        linear = ToPx(first ? feedback.m_appliedForceBodyA : feedback.m_appliedForceBodyB);
        angular = ToPx(first ? feedback.m_appliedTorqueBodyA : feedback.m_appliedTorqueBodyB);
    }
    // While acting: the two bodies (Bullet's fixed body for the world) and the frames in them.
    btRigidBody* bodies[2] = {nullptr, nullptr};
    btTransform inBody[2];
    // The constraint in the world, or null.
    btTypedConstraint* Acting() const { return in != nullptr ? constraint.get() : nullptr; }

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
    void Link(PxRigidActor* actor0, PxRigidActor* actor1)
    {
        actors[0] = actor0;
        actors[1] = actor1;
        for (PxRigidActor* actor : actors)
            if (actor != nullptr)
                JointActorCore(actor)->joints.push_back(this);
    }
    void Unlink()
    {
        for (PxRigidActor*& actor : actors)
        {
            if (actor == nullptr)
                continue;
            std::vector<Joint*>& list = JointActorCore(actor)->joints;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            actor = nullptr;
        }
    }

    PxTransform centres[2];
    Scene* in = nullptr;
    std::unique_ptr<btTypedConstraint> constraint;
    btJointFeedback feedback;
};

// A kit joint of the interface's kind: PxJoint and PxConstraint over the state.
template<class Interface>
class JointOf : public Interface, public PxConstraint, public Joint, public KitAllocated
{
public:
    using Joint::Joint;
    PxJoint& Public() override { return *this; }

    void release() override { delete this; }
    void setActors(PxRigidActor* actor0, PxRigidActor* actor1) override { SetActors(actor0, actor1); }
    void getActors(PxRigidActor*& actor0, PxRigidActor*& actor1) const override
    {
        actor0 = actors[0];
        actor1 = actors[1];
    }
    void setLocalPose(PxJointActorIndex::Enum index, const PxTransform& pose) override { SetLocalPose(index, pose); }
    PxTransform getLocalPose(PxJointActorIndex::Enum index) const override
    {
        return frames[index == PxJointActorIndex::eACTOR1 ? 1 : 0];
    }
    void setBreakForce(float newForce, float newTorque) override { SetBreakForce(newForce, newTorque); }
    void getBreakForce(float& outForce, float& outTorque) const override
    {
        outForce = breakForce;
        outTorque = breakTorque;
    }
    void setConstraintFlag(PxConstraintFlag::Enum flag, bool value) override { SetConstraintFlag(flag, value); }
    uint32_t getConstraintFlags() const override { return flags; }
    PxConstraint* getConstraint() const override { return const_cast<JointOf*>(this); }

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
};

class FixedKitJoint final : public JointOf<PxFixedJoint>
{
public:
    using JointOf::JointOf;
    uint16_t getConcreteType() const override { return PxJointConcreteType::eFIXED; }

protected:
    btTypedConstraint* MakeConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                      const btTransform& frameB) override
    {
        return new btFixedConstraint(a, b, frameA, frameB);
    }
};

// Bullet's hinge turns about its frames' z axis, the kit's about x: the
// frames are turned a quarter about y (z onto x) for Bullet. Bullet's angle
// is body A's turn from body B; the kit's is actor 1's from actor 0, the
// other way: angles, limits and drive velocities change sign on the way.
const btTransform kHingeFromKit(btQuaternion(btVector3(0, 1, 0), SIMD_HALF_PI));

class RevoluteKitJoint final : public JointOf<PxRevoluteJoint>
{
public:
    using JointOf::JointOf;
    uint16_t getConcreteType() const override { return PxJointConcreteType::eREVOLUTE; }
    void setLimit(const PxJointAngularLimitPair& value) override
    {
        if (!std::isfinite(value.lower) || !std::isfinite(value.upper) || value.lower > value.upper)
            return PX_KIT_ERROR("PxRevoluteJoint::setLimit: the limit must be finite and lower at most upper");
        limit = value;
    }
    PxJointAngularLimitPair getLimit() const override { return limit; }
    void setDriveVelocity(float velocity) override
    {
        if (std::isfinite(velocity))
            driveVelocity = velocity;
    }
    float getDriveVelocity() const override { return driveVelocity; }
    void setDriveForceLimit(float value) override
    {
        if (std::isfinite(value) && value >= 0.0f)
            driveForceLimit = value;
    }
    float getDriveForceLimit() const override { return driveForceLimit; }
    void setRevoluteJointFlag(PxRevoluteJointFlag::Enum flag, bool value) override
    {
        revoluteFlags = value ? revoluteFlags | flag : revoluteFlags & ~uint32_t(flag);
    }
    uint32_t getRevoluteJointFlags() const override { return revoluteFlags; }
    float getAngle() const override
    {
        auto* hinge = static_cast<btHingeConstraint*>(Acting());
        return hinge != nullptr ? -hinge->getHingeAngle() : 0.0f;
    }

protected:
    btTypedConstraint* MakeConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                      const btTransform& frameB) override
    {
        return new btHingeConstraint(a, b, frameA * kHingeFromKit, frameB * kHingeFromKit);
    }
    void BeforeStep(btTypedConstraint* constraint, float dt) override
    {
        auto& hinge = *static_cast<btHingeConstraint*>(constraint);
        if (revoluteFlags & PxRevoluteJointFlag::eLIMIT_ENABLED)
            hinge.setLimit(-limit.upper, -limit.lower, 0.9f, 0.3f, limit.restitution);
        else
            hinge.setLimit(1.0f, -1.0f);  // lower above upper: free
        bool drive = (revoluteFlags & PxRevoluteJointFlag::eDRIVE_ENABLED) != 0;
        const btScalar target = -driveVelocity;
        if (drive && (revoluteFlags & PxRevoluteJointFlag::eDRIVE_FREESPIN))
        {
            // Turning faster than the drive in its direction: the drive lets it run.
            const btVector3 axis = hinge.getRigidBodyA().getWorldTransform().getBasis() *
                                   hinge.getAFrame().getBasis().getColumn(2);
            // Bullet's motor drives body A's turn from body B.
            const btScalar speed = axis.dot(hinge.getRigidBodyA().getAngularVelocity() -
                                            hinge.getRigidBodyB().getAngularVelocity());
            drive = !(target >= 0 ? speed > target : speed < target);
        }
        hinge.enableAngularMotor(drive, target, driveForceLimit * dt);
    }

private:
    PxJointAngularLimitPair limit{-SIMD_HALF_PI, SIMD_HALF_PI};
    float driveVelocity = 0.0f;
    float driveForceLimit = FLT_MAX;
    uint32_t revoluteFlags = 0;
};

// Six axes on Bullet's six-axis spring constraint, whose angles turn actor
// 1's frame from actor 0's as the kit's do: each axis locked, limited (the
// twist by its limit; a swing or linear axis counts as locked) or free, and
// the twist's drive as the constraint's angular spring about x.
class D6KitJoint final : public JointOf<PxD6Joint>
{
public:
    using JointOf::JointOf;
    uint16_t getConcreteType() const override { return PxJointConcreteType::eD6; }
    void setMotion(PxD6Axis::Enum axis, PxD6Motion::Enum motion) override
    {
        if (axis >= 0 && axis < 6 && motion >= 0 && motion <= 2)
            motions[axis] = motion;
    }
    PxD6Motion::Enum getMotion(PxD6Axis::Enum axis) const override
    {
        return axis >= 0 && axis < 6 ? motions[axis] : PxD6Motion::eLOCKED;
    }
    void setTwistLimit(const PxJointAngularLimitPair& value) override
    {
        if (!std::isfinite(value.lower) || !std::isfinite(value.upper) || value.lower > value.upper)
            return PX_KIT_ERROR("PxD6Joint::setTwistLimit: the limit must be finite and lower at most upper");
        twistLimit = value;
    }
    PxJointAngularLimitPair getTwistLimit() const override { return twistLimit; }
    void setDrive(PxD6Drive::Enum index, const PxD6JointDrive& drive) override
    {
        if (index < 0 || index > 5 || !std::isfinite(drive.stiffness) || drive.stiffness < 0 ||
            !std::isfinite(drive.damping) || drive.damping < 0 || !(drive.forceLimit >= 0))
            return PX_KIT_ERROR("PxD6Joint::setDrive: a drive needs finite, not negative values");
        drives[index] = drive;
    }
    PxD6JointDrive getDrive(PxD6Drive::Enum index) const override
    {
        return index >= 0 && index <= 5 ? drives[index] : PxD6JointDrive();
    }
    void setDrivePosition(const PxTransform& pose) override
    {
        if (!IsFinite(pose))
            return PX_KIT_ERROR("PxD6Joint::setDrivePosition: the pose is not finite");
        drivePosition = pose;
    }
    PxTransform getDrivePosition() const override { return drivePosition; }

protected:
    btTypedConstraint* MakeConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                      const btTransform& frameB) override
    {
        return new btGeneric6DofSpring2Constraint(a, b, frameA, frameB, RO_XYZ);
    }
    void BeforeStep(btTypedConstraint* constraint, float) override
    {
        auto& d6 = *static_cast<btGeneric6DofSpring2Constraint*>(constraint);
        // Lower above upper frees an axis; equal ones lock it.
        btVector3 linearLower(0, 0, 0), linearUpper(0, 0, 0);
        for (int i = 0; i < 3; ++i)
            if (motions[i] == PxD6Motion::eFREE)
            {
                linearLower[i] = 1;
                linearUpper[i] = -1;
            }
        d6.setLinearLowerLimit(linearLower);
        d6.setLinearUpperLimit(linearUpper);
        btVector3 angularLower(0, 0, 0), angularUpper(0, 0, 0);
        for (int i = 0; i < 3; ++i)
        {
            const PxD6Motion::Enum motion = motions[3 + i];
            if (motion == PxD6Motion::eFREE)
            {
                angularLower[i] = 1;
                angularUpper[i] = -1;
            }
            else if (motion == PxD6Motion::eLIMITED && i == 0)
            {
                angularLower[i] = twistLimit.lower;
                angularUpper[i] = twistLimit.upper;
            }
        }
        d6.setAngularLowerLimit(angularLower);
        d6.setAngularUpperLimit(angularUpper);
        const PxD6JointDrive& twist = drives[PxD6Drive::eTWIST];
        const bool spring = twist.stiffness > 0 || twist.damping > 0;
        d6.enableSpring(3, spring);
        if (spring)
        {
            // Bullet's stiffness limit weakens a stiff drive for good and
            // leaves it short of its target: not taken (the damping keeps its).
            d6.setStiffness(3, twist.stiffness, false);
            d6.setDamping(3, twist.damping);
            // The drive position's turn about x.
            const PxQuat& q = drivePosition.q;
            d6.setEquilibriumPoint(3, 2.0f * std::atan2(q.x, q.w));
        }
    }

private:
    PxD6Motion::Enum motions[6] = {PxD6Motion::eLOCKED, PxD6Motion::eLOCKED, PxD6Motion::eLOCKED,
                                   PxD6Motion::eLOCKED, PxD6Motion::eLOCKED, PxD6Motion::eLOCKED};
    PxJointAngularLimitPair twistLimit{-SIMD_HALF_PI, SIMD_HALF_PI};
    PxD6JointDrive drives[6];
    PxTransform drivePosition;
};

// The distance between the frames' origins kept by a spring of its own: a
// force on both bodies before each step (the engine's spring joints always
// enable the spring; without it the limits do nothing here).
class DistanceKitJoint final : public JointOf<PxDistanceJoint>
{
public:
    using JointOf::JointOf;
    uint16_t getConcreteType() const override { return PxJointConcreteType::eDISTANCE; }
    float getDistance() const override { return distance; }
    void setMinDistance(float value) override { Store(minDistance, value, "PxDistanceJoint::setMinDistance"); }
    float getMinDistance() const override { return minDistance; }
    void setMaxDistance(float value) override { Store(maxDistance, value, "PxDistanceJoint::setMaxDistance"); }
    float getMaxDistance() const override { return maxDistance; }
    void setStiffness(float value) override { Store(stiffness, value, "PxDistanceJoint::setStiffness"); }
    float getStiffness() const override { return stiffness; }
    void setDamping(float value) override { Store(damping, value, "PxDistanceJoint::setDamping"); }
    float getDamping() const override { return damping; }
    void setDistanceJointFlags(uint32_t value) override { distanceFlags = value; }
    uint32_t getDistanceJointFlags() const override { return distanceFlags; }

protected:
    btTypedConstraint* MakeConstraint(btRigidBody&, btRigidBody&, const btTransform&, const btTransform&) override
    {
        return nullptr;
    }
    void BeforeStep(btTypedConstraint*, float) override
    {
        spring = PxVec3(0, 0, 0);
        const btVector3 centreA = bodies[0]->getCenterOfMassPosition();
        const btVector3 centreB = bodies[1]->getCenterOfMassPosition();
        const btVector3 a = bodies[0]->getWorldTransform() * inBody[0].getOrigin();
        const btVector3 b = bodies[1]->getWorldTransform() * inBody[1].getOrigin();
        const btVector3 between = b - a;
        distance = between.length();
        if (!(distanceFlags & PxDistanceJointFlag::eSPRING_ENABLED) || !(distance > 1e-9f))
            return;
        float stretch = 0.0f;
        if ((distanceFlags & PxDistanceJointFlag::eMAX_DISTANCE_ENABLED) && distance > maxDistance)
            stretch = distance - maxDistance;
        else if ((distanceFlags & PxDistanceJointFlag::eMIN_DISTANCE_ENABLED) && distance < minDistance)
            stretch = distance - minDistance;
        if (stretch == 0.0f)
            return;
        const btVector3 n = between / distance;
        const btScalar closing = n.dot(bodies[1]->getVelocityInLocalPoint(b - centreB) -
                                       bodies[0]->getVelocityInLocalPoint(a - centreA));
        const btVector3 onA = n * (stiffness * stretch + damping * closing);
        if (!IsFinite(ToPx(onA)))
            return;
        spring = ToPx(onA);
        for (int i = 0; i < 2; ++i)
        {
            btRigidBody& body = *bodies[i];
            if (body.getInvMass() == 0.0f)
                continue;
            body.activate(true);
            body.applyForce(i == 0 ? onA : -onA, (i == 0 ? a : b) - (i == 0 ? centreA : centreB));
        }
        for (PxRigidActor* actor : actors)
            if (actor != nullptr && actor->getType() == PxActorType::eRIGID_DYNAMIC)
            {
                auto* dynamic = static_cast<RigidDynamic*>(actor);
                if (dynamic->sleeping && !dynamic->IsKinematic())
                    dynamic->wakeUp();
            }
    }
    void Applied(PxVec3& linear, PxVec3& angular) const override
    {
        linear = actors[0] != nullptr ? spring : PxVec3(-spring.x, -spring.y, -spring.z);
        angular = PxVec3(0, 0, 0);
    }

private:
    void Store(float& field, float value, const char* name)
    {
        if (!std::isfinite(value) || value < 0.0f)
            return kit::Report(PxErrorCode::eINVALID_PARAMETER, name, __FILE__, __LINE__);
        field = value;
    }
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    uint32_t distanceFlags = PxDistanceJointFlag::eMAX_DISTANCE_ENABLED;
    float distance = 0.0f;
    PxVec3 spring = PxVec3(0, 0, 0);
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

void Scene::PrepareJoints(float dt)
{
    for (PxActor* actor : actors)
        for (Joint* joint : CoreOf(*actor)->joints)
            joint->Prepare(*this, dt);
}

void Scene::BreakJoints()
{
    brokenJoints.clear();
    for (PxActor* actor : actors)
        for (Joint* joint : CoreOf(*actor)->joints)
            if (joint->CheckBreak(*this))
                brokenJoints.push_back(PxConstraintInfo{joint->Public().getConstraint(), &joint->Public(),
                                                        joint->Public().getConcreteType()});
    if (!brokenJoints.empty() && eventCallback != nullptr)
        eventCallback->onConstraintBreak(brokenJoints.data(), static_cast<uint32_t>(brokenJoints.size()));
}
}  // namespace kit

namespace
{
// A new kit joint of the kind, or null (reported) for two null actors, one
// actor twice or a frame that is not finite.
template<class Kind>
Kind* CreateJoint(const char* name, PxRigidActor* actor0, const PxTransform& localFrame0, PxRigidActor* actor1,
                  const PxTransform& localFrame1)
{
    if ((actor0 == nullptr && actor1 == nullptr) || actor0 == actor1 || !kit::IsFinite(localFrame0) ||
        !kit::IsFinite(localFrame1))
    {
        kit::Report(PxErrorCode::eINVALID_PARAMETER, name, __FILE__, __LINE__);
        return nullptr;
    }
    return new Kind(actor0, localFrame0, actor1, localFrame1);
}
}  // namespace

PxFixedJoint* PxFixedJointCreate(PxPhysics&, PxRigidActor* actor0, const PxTransform& localFrame0,
                                 PxRigidActor* actor1, const PxTransform& localFrame1)
{
    return CreateJoint<kit::FixedKitJoint>("PxFixedJointCreate: one or two different actors and finite frames are needed",
                                           actor0, localFrame0, actor1, localFrame1);
}

PxDistanceJoint* PxDistanceJointCreate(PxPhysics&, PxRigidActor* actor0, const PxTransform& localFrame0,
                                       PxRigidActor* actor1, const PxTransform& localFrame1)
{
    return CreateJoint<kit::DistanceKitJoint>(
        "PxDistanceJointCreate: one or two different actors and finite frames are needed", actor0, localFrame0, actor1,
        localFrame1);
}

PxD6Joint* PxD6JointCreate(PxPhysics&, PxRigidActor* actor0, const PxTransform& localFrame0, PxRigidActor* actor1,
                           const PxTransform& localFrame1)
{
    return CreateJoint<kit::D6KitJoint>("PxD6JointCreate: one or two different actors and finite frames are needed",
                                        actor0, localFrame0, actor1, localFrame1);
}

PxRevoluteJoint* PxRevoluteJointCreate(PxPhysics&, PxRigidActor* actor0, const PxTransform& localFrame0,
                                       PxRigidActor* actor1, const PxTransform& localFrame1)
{
    return CreateJoint<kit::RevoluteKitJoint>(
        "PxRevoluteJointCreate: one or two different actors and finite frames are needed", actor0, localFrame0, actor1,
        localFrame1);
}
}  // namespace physx
