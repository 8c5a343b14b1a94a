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
    // The actor is released: the joint forgets it and rests (without a
    // report) until it is given actors again; it never takes the world for
    // the lost actor.
    void ActorGone(PxRigidActor* actor)
    {
        Leave();
        for (PxRigidActor*& held : actors)
            if (held == actor)
                held = nullptr;
        orphaned = true;
    }

    // ---- PxJoint's state
    void SetActors(PxRigidActor* actor0, PxRigidActor* actor1)
    {
        if (actor0 != nullptr && actor0 == actor1)
            return PX_KIT_ERROR("PxJoint::setActors: a joint needs two different actors");
        Leave();
        Unlink();
        Link(actor0, actor1);
        orphaned = false;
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
        if ((flags & PxConstraintFlag::eBROKEN) || orphaned || (actors[0] == nullptr && actors[1] == nullptr))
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
    // An actor was released: no acting until new actors are given.
    bool orphaned = false;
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

// Bullet's six-axis spring constraint limits each angle alone; the kit's
// swing cone is an ellipse over both swings. This one adds the cone as one
// more row: when actor 1's twist axis leaves the cone about actor 0's, an
// angular row about the axis it swings on pushes it back (never pulls).
class ConedSixAxisConstraint final : public btGeneric6DofSpring2Constraint
{
public:
    ConedSixAxisConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA, const btTransform& frameB)
        : btGeneric6DofSpring2Constraint(a, b, frameA, frameB, RO_XYZ)
    {
    }
    // The cone's half angles about y and z in (0, pi); 0: no cone.
    btScalar coneY = 0;
    btScalar coneZ = 0;

    void getInfo1(btConstraintInfo1* info) override
    {
        btGeneric6DofSpring2Constraint::getInfo1(info);
        sixAxisRows = info->m_numConstraintRows;
        coneActive = coneY > 0 && coneZ > 0 && PastCone();
        if (coneActive)
            ++info->m_numConstraintRows;
    }
    void getInfo2(btConstraintInfo2* info) override
    {
        btGeneric6DofSpring2Constraint::getInfo2(info);
        if (!coneActive)
            return;
        const int row = sixAxisRows * info->rowskip;
        for (int k = 0; k < 3; ++k)
        {
            info->m_J1angularAxis[row + k] = coneAxis[k];
            info->m_J2angularAxis[row + k] = -coneAxis[k];
        }
        // Actor 0's turn against actor 1's about the axis is the swing's shrinking rate.
        info->m_constraintError[row] = info->fps * info->erp * coneExcess;
        info->m_lowerLimit[row] = 0;
        info->m_upperLimit[row] = SIMD_INFINITY;
    }

private:
    // Whether actor 1's x axis lies outside the cone; then the world axis it
    // swings about and the angle past the cone's edge in that direction.
    bool PastCone()
    {
        const btTransform a = getRigidBodyA().getCenterOfMassTransform() * getFrameOffsetA();
        const btTransform b = getRigidBodyB().getCenterOfMassTransform() * getFrameOffsetB();
        const btVector3 d = a.getBasis().transpose() * b.getBasis().getColumn(0);
        const btScalar side = btSqrt(d.y() * d.y() + d.z() * d.z());
        // Turned right round, any axis will do; straight on, nothing to do.
        const btScalar ay = side > 1e-6f ? -d.z() / side : (d.x() < 0 ? 1 : 0);
        const btScalar az = side > 1e-6f ? d.y() / side : 0;
        if (ay == 0 && az == 0)
            return false;
        const btScalar angle = btAtan2(side, d.x());
        const btScalar ry = ay / coneY, rz = az / coneZ;
        const btScalar edge = 1 / btSqrt(ry * ry + rz * rz);
        if (angle <= edge)
            return false;
        coneAxis = a.getBasis() * btVector3(0, ay, az);
        coneExcess = angle - edge;
        return true;
    }

    int sixAxisRows = 0;
    bool coneActive = false;
    btVector3 coneAxis;
    btScalar coneExcess = 0;
};

// Six axes over the coned six-axis constraint, whose angles turn actor 1's
// frame from actor 0's as the kit's do (x the twist, y and z the swings):
// each axis locked, limited or free; the drives as the constraint's springs
// towards the drive position (the linear ones, the twist and the swing, or
// the slerp drive on all three angles).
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
        if (!std::isfinite(value.lower) || !std::isfinite(value.upper) || value.lower > value.upper ||
            !Finite(value.contactDistance, value.restitution, value.bounceThreshold, value.stiffness, value.damping))
            return PX_KIT_ERROR("PxD6Joint::setTwistLimit: the limit must be finite and lower at most upper");
        twistLimit = value;
    }
    PxJointAngularLimitPair getTwistLimit() const override { return twistLimit; }
    void setSwingLimit(const PxJointLimitCone& value) override
    {
        if (!(value.yAngle > 0 && value.yAngle < SIMD_PI && value.zAngle > 0 && value.zAngle < SIMD_PI) ||
            !Finite(value.contactDistance, value.restitution, value.bounceThreshold, value.stiffness, value.damping))
            return PX_KIT_ERROR("PxD6Joint::setSwingLimit: the cone's angles must lie between 0 and pi");
        swingLimit = value;
    }
    PxJointLimitCone getSwingLimit() const override { return swingLimit; }
    void setLinearLimit(const PxJointLinearLimit& value) override
    {
        if (!(value.value >= 0) || !std::isfinite(value.value) ||
            !Finite(value.contactDistance, value.restitution, value.bounceThreshold, value.stiffness, value.damping))
            return PX_KIT_ERROR("PxD6Joint::setLinearLimit: the limit must be finite and not negative");
        linearLimit = value;
    }
    PxJointLinearLimit getLinearLimit() const override { return linearLimit; }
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
    void setDriveVelocity(const PxVec3& linear, const PxVec3& angular) override
    {
        if (!IsFinite(linear) || !IsFinite(angular))
            return PX_KIT_ERROR("PxD6Joint::setDriveVelocity: the velocities are not finite");
        driveLinear = linear;
        driveAngular = angular;
    }
    void getDriveVelocity(PxVec3& linear, PxVec3& angular) const override
    {
        linear = driveLinear;
        angular = driveAngular;
    }
    void setProjectionLinearTolerance(float tolerance) override
    {
        if (std::isfinite(tolerance) && tolerance >= 0)
            projectionLinear = tolerance;
    }
    float getProjectionLinearTolerance() const override { return projectionLinear; }
    void setProjectionAngularTolerance(float tolerance) override
    {
        if (std::isfinite(tolerance) && tolerance >= 0)
            projectionAngular = tolerance;
    }
    float getProjectionAngularTolerance() const override { return projectionAngular; }

protected:
    btTypedConstraint* MakeConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                      const btTransform& frameB) override
    {
        return new ConedSixAxisConstraint(a, b, frameA, frameB);
    }
    void BeforeStep(btTypedConstraint* constraint, float) override
    {
        auto& d6 = *static_cast<ConedSixAxisConstraint*>(constraint);
        // Lower above upper frees an axis; equal ones lock it.
        const auto range = [](PxD6Motion::Enum motion, btScalar extent, btScalar& lower, btScalar& upper) {
            lower = motion == PxD6Motion::eFREE ? 1 : motion == PxD6Motion::eLIMITED ? -extent : 0;
            upper = motion == PxD6Motion::eFREE ? -1 : motion == PxD6Motion::eLIMITED ? extent : 0;
        };
        btVector3 lower, upper;
        for (int i = 0; i < 3; ++i)
            range(motions[i], linearLimit.value, lower[i], upper[i]);
        d6.setLinearLowerLimit(lower);
        d6.setLinearUpperLimit(upper);
        range(motions[PxD6Axis::eTWIST], 0, lower[0], upper[0]);
        if (motions[PxD6Axis::eTWIST] == PxD6Motion::eLIMITED)
        {
            lower[0] = twistLimit.lower;
            upper[0] = twistLimit.upper;
        }
        d6.setBounce(3, twistLimit.restitution);
        // Both swings limited: the cone's row; one alone keeps its own angle.
        const bool cone = motions[PxD6Axis::eSWING1] == PxD6Motion::eLIMITED &&
                          motions[PxD6Axis::eSWING2] == PxD6Motion::eLIMITED;
        d6.coneY = cone ? swingLimit.yAngle : 0;
        d6.coneZ = cone ? swingLimit.zAngle : 0;
        range(cone ? PxD6Motion::eFREE : motions[PxD6Axis::eSWING1], swingLimit.yAngle, lower[1], upper[1]);
        range(cone ? PxD6Motion::eFREE : motions[PxD6Axis::eSWING2], swingLimit.zAngle, lower[2], upper[2]);
        d6.setAngularLowerLimit(lower);
        d6.setAngularUpperLimit(upper);

        const btVector3 position = ToBt(drivePosition.p);
        for (int i = 0; i < 3; ++i)
            Spring(d6, i, drives[i], position[i]);
        const PxQuat& q = drivePosition.q;
        const PxD6JointDrive& slerp = drives[PxD6Drive::eSLERP];
        if (slerp.stiffness > 0 || slerp.damping > 0)
        {
            btVector3 euler;
            btGeneric6DofSpring2Constraint::matrixToEulerXYZ(btMatrix3x3(btQuaternion(q.x, q.y, q.z, q.w)), euler);
            for (int i = 0; i < 3; ++i)
                Spring(d6, 3 + i, slerp, euler[i]);
            return;
        }
        // The drive position's turn about x.
        Spring(d6, 3, drives[PxD6Drive::eTWIST], 2.0f * std::atan2(q.x, q.w));
        const PxD6JointDrive& swing = drives[PxD6Drive::eSWING];
        if (swing.stiffness > 0 || swing.damping > 0)
        {
            btVector3 euler;
            btGeneric6DofSpring2Constraint::matrixToEulerXYZ(btMatrix3x3(btQuaternion(q.x, q.y, q.z, q.w)), euler);
            Spring(d6, 4, swing, euler[1]);
            Spring(d6, 5, swing, euler[2]);
        }
        else
            for (int i = 4; i < 6; ++i)
                d6.enableSpring(i, false);
    }

private:
    static bool Finite(float a, float b, float c, float d, float e)
    {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e);
    }
    static void Spring(btGeneric6DofSpring2Constraint& d6, int index, const PxD6JointDrive& drive, btScalar target)
    {
        const bool on = drive.stiffness > 0 || drive.damping > 0;
        d6.enableSpring(index, on);
        if (!on)
            return;
        // Bullet's stiffness limit weakens a stiff drive for good and
        // leaves it short of its target: not taken (the damping keeps its).
        d6.setStiffness(index, drive.stiffness, false);
        d6.setDamping(index, drive.damping);
        d6.setEquilibriumPoint(index, target);
    }

    PxD6Motion::Enum motions[6] = {PxD6Motion::eLOCKED, PxD6Motion::eLOCKED, PxD6Motion::eLOCKED,
                                   PxD6Motion::eLOCKED, PxD6Motion::eLOCKED, PxD6Motion::eLOCKED};
    PxJointAngularLimitPair twistLimit{-SIMD_HALF_PI, SIMD_HALF_PI};
    PxJointLimitCone swingLimit{SIMD_HALF_PI, SIMD_HALF_PI};
    PxJointLinearLimit linearLimit{FLT_MAX};
    PxD6JointDrive drives[6];
    PxTransform drivePosition;
    PxVec3 driveLinear = PxVec3(0, 0, 0);
    PxVec3 driveAngular = PxVec3(0, 0, 0);
    float projectionLinear = 1e10f;
    float projectionAngular = SIMD_PI;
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
