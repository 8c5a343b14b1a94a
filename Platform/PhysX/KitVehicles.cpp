// Vehicles of our own (Bullet's ray-cast vehicle fixes its friction model and
// casts its own rays): each wheel's suspension ray comes from a batch query
// the caller owns, its hit becomes a suspension force (the sprung mass's
// weight at zero jounce, the spring and the damper) along the suspension and
// tyre forces from the vehicle's tyre-force function, and the forces change
// the Bullet body's velocities over sub-steps before the scene's step.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/PhysX/KitInternal.h"

namespace physx
{
// ---- wheel settings
PxVehicleWheelsSimData::PxVehicleWheelsSimData(uint32_t nbWheels) : mWheels(nbWheels) {}

PxVehicleWheelsSimData* PxVehicleWheelsSimData::allocate(uint32_t nbWheels)
{
    return new PxVehicleWheelsSimData(nbWheels);
}

void PxVehicleWheelsSimData::free()
{
    delete this;
}

bool PxVehicleWheelsSimData::Valid(uint32_t id, const char* name) const
{
    if (id < mWheels.size())
        return true;
    kit::Report(PxErrorCode::eINVALID_PARAMETER, name, __FILE__, __LINE__);
    return false;
}

// Setters and getters of one wheel's field; a wheel past the count is refused
// and read as the first (every vehicle has one).
#define PX_WHEEL_FIELD(SETTER, GETTER, TYPE, FIELD)                                  \
    void PxVehicleWheelsSimData::SETTER(uint32_t id, const TYPE& value)              \
    {                                                                                \
        if (Valid(id, "PxVehicleWheelsSimData::" #SETTER ": no such wheel"))         \
            mWheels[id].FIELD = value;                                               \
    }                                                                                \
    const TYPE& PxVehicleWheelsSimData::GETTER(uint32_t id) const                    \
    {                                                                                \
        return mWheels[id < mWheels.size() ? id : 0].FIELD;                          \
    }
PX_WHEEL_FIELD(setSuspensionData, getSuspensionData, PxVehicleSuspensionData, suspension)
PX_WHEEL_FIELD(setWheelData, getWheelData, PxVehicleWheelData, wheel)
PX_WHEEL_FIELD(setTireData, getTireData, PxVehicleTireData, tire)
PX_WHEEL_FIELD(setWheelCentreOffset, getWheelCentreOffset, PxVec3, centreOffset)
PX_WHEEL_FIELD(setSuspForceAppPointOffset, getSuspForceAppPointOffset, PxVec3, suspensionForcePoint)
PX_WHEEL_FIELD(setTireForceAppPointOffset, getTireForceAppPointOffset, PxVec3, tireForcePoint)
PX_WHEEL_FIELD(setSceneQueryFilterData, getSceneQueryFilterData, PxFilterData, queryFilter)
#undef PX_WHEEL_FIELD

void PxVehicleWheelsSimData::setSuspTravelDirection(uint32_t id, const PxVec3& direction)
{
    const btVector3 d = kit::ToBt(direction);
    if (!kit::IsFinite(direction) || d.length2() < 1e-12f)
        return PX_KIT_ERROR("PxVehicleWheelsSimData::setSuspTravelDirection: the direction needs a length");
    if (Valid(id, "PxVehicleWheelsSimData::setSuspTravelDirection: no such wheel"))
        mWheels[id].travelDirection = kit::ToPx(d.normalized());
}

const PxVec3& PxVehicleWheelsSimData::getSuspTravelDirection(uint32_t id) const
{
    return mWheels[id < mWheels.size() ? id : 0].travelDirection;
}

void PxVehicleWheelsSimData::setWheelShapeMapping(uint32_t id, int32_t shapeIndex)
{
    if (Valid(id, "PxVehicleWheelsSimData::setWheelShapeMapping: no such wheel"))
        mWheels[id].shapeMapping = shapeIndex;
}

int32_t PxVehicleWheelsSimData::getWheelShapeMapping(uint32_t id) const
{
    return mWheels[id < mWheels.size() ? id : 0].shapeMapping;
}

void PxVehicleWheelsSimData::setSubStepCount(float thresholdLongitudinalSpeed, uint32_t lowForwardSpeedSubStepCount,
                                             uint32_t highForwardSpeedSubStepCount)
{
    if (!(thresholdLongitudinalSpeed >= 0) || lowForwardSpeedSubStepCount == 0 || highForwardSpeedSubStepCount == 0 ||
        lowForwardSpeedSubStepCount > 255 || highForwardSpeedSubStepCount > 255)
        return PX_KIT_ERROR("PxVehicleWheelsSimData::setSubStepCount: 1 to 255 sub-steps above a speed of 0 or more");
    mThresholdLongitudinalSpeed = thresholdLongitudinalSpeed;
    mLowSubSteps = lowForwardSpeedSubStepCount;
    mHighSubSteps = highForwardSpeedSubStepCount;
}

void PxVehicleWheelsSimData::setMinLongSlipDenominator(float denominator)
{
    if (!(denominator > 0) || !std::isfinite(denominator))
        return PX_KIT_ERROR("PxVehicleWheelsSimData::setMinLongSlipDenominator: the denominator must be above 0");
    mMinLongSlipDenominator = denominator;
}

void PxVehicleWheelsSimData::disableWheel(uint32_t id)
{
    if (Valid(id, "PxVehicleWheelsSimData::disableWheel: no such wheel"))
        mWheels[id].disabled = true;
}

void PxVehicleWheelsSimData::enableWheel(uint32_t id)
{
    if (Valid(id, "PxVehicleWheelsSimData::enableWheel: no such wheel"))
        mWheels[id].disabled = false;
}

bool PxVehicleWheelsSimData::getIsWheelDisabled(uint32_t id) const
{
    return id < mWheels.size() ? mWheels[id].disabled : true;
}

void PxVehicleWheelsSimData::copy(const PxVehicleWheelsSimData& source, uint32_t sourceWheel, uint32_t wheel)
{
    if (source.Valid(sourceWheel, "PxVehicleWheelsSimData::copy: no such source wheel") &&
        Valid(wheel, "PxVehicleWheelsSimData::copy: no such wheel"))
        mWheels[wheel] = source.mWheels[sourceWheel];
}

// ---- running state
#define PX_DYN_FIELD(SETTER, GETTER, TYPE, FIELD)                       \
    void PxVehicleWheelsDynData::SETTER(uint32_t id, TYPE value)        \
    {                                                                   \
        if (id < mWheels.size())                                        \
            mWheels[id].FIELD = value;                                  \
        else                                                            \
            PX_KIT_ERROR("PxVehicleWheelsDynData::" #SETTER ": no such wheel"); \
    }                                                                   \
    TYPE PxVehicleWheelsDynData::GETTER(uint32_t id) const              \
    {                                                                   \
        return id < mWheels.size() ? mWheels[id].FIELD : static_cast<TYPE>(0); \
    }
PX_DYN_FIELD(setUserData, getUserData, void*, userData)
PX_DYN_FIELD(setWheelRotationSpeed, getWheelRotationSpeed, float, speed)
PX_DYN_FIELD(setWheelRotationAngle, getWheelRotationAngle, float, angle)
PX_DYN_FIELD(setTireForceShaderData, getTireForceShaderData, const void*, shaderData)
#undef PX_DYN_FIELD

void PxVehicleWheelsDynData::setToRestState()
{
    for (Wheel& wheel : mWheels)
    {
        wheel.speed = wheel.angle = wheel.jounce = 0.0f;
        wheel.hadJounce = wheel.hit = false;
    }
}

// ---- the vehicle
PxVehicleNoDrive* PxVehicleNoDrive::allocate(uint32_t nbWheels)
{
    if (nbWheels == 0 || nbWheels > 20)
    {
        PX_KIT_ERROR("PxVehicleNoDrive::allocate: 1 to 20 wheels");
        return nullptr;
    }
    return new PxVehicleNoDrive(nullptr, nbWheels);
}

void PxVehicleNoDrive::free()
{
    delete this;
}

bool PxVehicleNoDrive::setup(PxPhysics* physics, PxRigidDynamic* actor, const PxVehicleWheelsSimData& wheelsData)
{
    if (physics == nullptr || actor == nullptr || wheelsData.getNbWheels() != getNbWheels())
    {
        PX_KIT_ERROR("PxVehicleNoDrive::setup: a physics object, an actor and settings of as many wheels are needed");
        return false;
    }
    if (&wheelsData != &mWheelsSimData)
        mWheelsSimData = wheelsData;
    mActor = actor;
    return true;
}

void PxVehicleNoDrive::setToRestState()
{
    mWheelsDynData.setToRestState();
}

void PxVehicleNoDrive::setDriveTorque(uint32_t id, float torque)
{
    if (id < mDriveTorques.size() && std::isfinite(torque))
        mDriveTorques[id] = torque;
}

void PxVehicleNoDrive::setBrakeTorque(uint32_t id, float torque)
{
    if (id < mBrakeTorques.size() && std::isfinite(torque) && torque >= 0)
        mBrakeTorques[id] = torque;
}

void PxVehicleNoDrive::setSteerAngle(uint32_t id, float angle)
{
    if (id < mSteerAngles.size() && std::isfinite(angle))
        mSteerAngles[id] = angle;
}

namespace
{
// The actor of a vehicle that is simulated: dynamic, in a scene, not kinematic.
kit::RigidDynamic* SimulatedActor(const PxVehicleNoDrive& vehicle)
{
    auto* actor = static_cast<kit::RigidDynamic*>(vehicle.getRigidDynamicActor());
    if (actor == nullptr || actor->core.scene == nullptr || actor->IsKinematic())
        return nullptr;
    return actor;
}

btVector3 InActor(const btTransform& pose, const PxTransform& centre, const PxVec3& offset)
{
    return pose * (kit::ToBt(centre.p) + kit::ToBt(offset));
}
}  // namespace

void PxVehicleSuspensionRaycasts(PxBatchQuery* batchQuery, uint32_t nbVehicles, PxVehicleNoDrive** vehicles,
                                 uint32_t nbSceneQueryResults, PxRaycastQueryResult* sceneQueryResults,
                                 const bool* vehiclesToRaycast)
{
    if (batchQuery == nullptr || (nbVehicles != 0 && vehicles == nullptr))
        return PX_KIT_ERROR("PxVehicleSuspensionRaycasts: a batch query and the vehicles are needed");
    uint32_t wheels = 0;
    for (uint32_t v = 0; v < nbVehicles; ++v)
        if (vehicles[v] != nullptr && (vehiclesToRaycast == nullptr || vehiclesToRaycast[v]))
            wheels += vehicles[v]->getNbWheels();
    if (wheels > nbSceneQueryResults || sceneQueryResults == nullptr ||
        batchQuery->getDesc().queryMemory.userRaycastResultBuffer != sceneQueryResults)
        return PX_KIT_ERROR("PxVehicleSuspensionRaycasts: the batch's results need room for every wheel");
    // The rays in wheel order; each result goes back to its wheel after the batch.
    uint32_t queued = 0;
    for (uint32_t v = 0; v < nbVehicles; ++v)
    {
        PxVehicleNoDrive* vehicle = vehicles[v];
        if (vehicle == nullptr || (vehiclesToRaycast != nullptr && !vehiclesToRaycast[v]))
            continue;
        kit::RigidDynamic* actor = SimulatedActor(*vehicle);
        const btTransform pose = actor != nullptr ? kit::ToBt(actor->getGlobalPose()) : btTransform::getIdentity();
        const PxTransform centre = actor != nullptr ? actor->getCMassLocalPose() : PxTransform();
        for (uint32_t w = 0; w < vehicle->getNbWheels(); ++w)
        {
            PxVehicleWheelsDynData::Wheel& state = vehicle->mWheelsDynData.mWheels[w];
            state.hit = false;
            state.rayLength = 0.0f;
            const PxVehicleWheelsSimData::Wheel& wheel = vehicle->mWheelsSimData.Wheels()[w];
            if (actor == nullptr || wheel.disabled)
                continue;
            const btVector3 down = pose.getBasis() * kit::ToBt(wheel.travelDirection);
            const btVector3 top = InActor(pose, centre, wheel.centreOffset) - down * wheel.suspension.mMaxCompression;
            const float length =
                wheel.suspension.mMaxCompression + wheel.suspension.mMaxDroop + wheel.wheel.mRadius;
            state.rayStart = kit::ToPx(top);
            state.rayDirection = kit::ToPx(down);
            state.rayLength = length;
            if (!(length > 0) || !std::isfinite(length) || !kit::IsFinite(state.rayStart))
                continue;
            sceneQueryResults[queued].userData = &state;
            batchQuery->raycast(state.rayStart, state.rayDirection, length, 0, PxHitFlag::ePOSITION | PxHitFlag::eNORMAL |
                                                                                    PxHitFlag::eDISTANCE,
                                wheel.queryFilter, &state);
            ++queued;
        }
    }
    if (queued == 0)
        return;
    batchQuery->execute();
    for (uint32_t i = 0; i < queued; ++i)
    {
        const PxRaycastQueryResult& result = sceneQueryResults[i];
        auto* state = static_cast<PxVehicleWheelsDynData::Wheel*>(result.userData);
        if (state == nullptr)
            continue;
        state->hit = result.hasBlock;
        if (result.hasBlock)
            state->contact = result.block;
    }
}

namespace
{
// One wheel over an update: what the pose fixes for the whole update (the
// hit, the jounce, the suspension force, the tyre's frame and the force
// point), then per sub-step what the body's velocity changes.
struct WheelUpdate
{
    // The update sets every field (BeginWheel all but the brake's step, which
    // waits for the sub-step count): none is cleared first, as twenty of these
    // on the stack would be for every vehicle.
    const PxVehicleWheelsSimData::Wheel* wheel;
    PxVehicleWheelsDynData::Wheel* state;
    float radius, moi, damping, drive, brake;
    bool onGround;
    float jounce, springForce, restLoad;
    btVector3 longDir, latDir;
    // From the centre of mass: the contact and the force point; the suspension's push.
    btVector3 contact, forcePoint, suspensionPoint, suspensionForce;
    float longSlip, latSlip;
    // What every sub-step would work out again: the tyre-force inputs fixed for
    // the update, the brake's spin per sub-step, and where the pushes may go.
    float inverseRadius, loadRatio, brakeStep;
    bool suspensionApart, suspensionPushable, forcePointFinite;
    // The spin and its angle over the sub-steps, stored back after the last.
    float speed, angle;
};

// The body's velocities over the sub-steps, with what an impulse reads, kept
// here so the wheels' pushes change no memory Bullet owns until the last
// sub-step (Bullet's own impulse arithmetic, operation for operation).
struct BodyVelocities
{
    btVector3 linear, angular, linearFactor, angularFactor;
    btMatrix3x3 inverseInertia;
    btScalar inverseMass;
    explicit BodyVelocities(const btRigidBody& body)
        : linear(body.getLinearVelocity()), angular(body.getAngularVelocity()), linearFactor(body.getLinearFactor()),
          angularFactor(body.getAngularFactor()), inverseInertia(body.getInvInertiaTensorWorld()),
          inverseMass(body.getInvMass())
    {
    }
    btVector3 At(const btVector3& point) const { return linear + angular.cross(point); }
    void Push(const btVector3& impulse, const btVector3& point)
    {
        if (inverseMass == btScalar(0))
            return;
        linear += impulse * linearFactor * inverseMass;
        angular += inverseInertia * point.cross(impulse * linearFactor) * angularFactor;
    }
    void StoreTo(btRigidBody& body) const
    {
        body.setLinearVelocity(linear);
        body.setAngularVelocity(angular);
    }
};

bool Finite(const btVector3& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

void BeginWheel(WheelUpdate& u, const btTransform& pose, const PxTransform& centre, const btVector3& comWorld,
                float steer, float timestep, float gravity)
{
    const PxVehicleWheelsSimData::Wheel& wheel = *u.wheel;
    PxVehicleWheelsDynData::Wheel& state = *u.state;
    u.radius = std::max(wheel.wheel.mRadius, 1e-5f);
    u.moi = std::max(wheel.wheel.mMOI, 1e-6f);
    u.damping = std::max(wheel.wheel.mDampingRate, 0.0f);
    u.onGround = state.hit;
    u.forcePoint = InActor(pose, centre, wheel.tireForcePoint) - comWorld;
    // The suspension usually pushes where the tyre does: the same point, worked out once.
    u.suspensionPoint = std::memcmp(&wheel.suspensionForcePoint, &wheel.tireForcePoint, sizeof(PxVec3)) == 0
                            ? u.forcePoint
                            : InActor(pose, centre, wheel.suspensionForcePoint) - comWorld;
    u.inverseRadius = 1.0f / u.radius;
    u.forcePointFinite = Finite(u.forcePoint);
    u.speed = state.speed;
    u.angle = state.angle;
    // In the air nothing pushes and the results read zeros.
    u.jounce = u.springForce = u.restLoad = u.loadRatio = u.longSlip = u.latSlip = 0.0f;
    u.longDir = u.latDir = u.contact = u.suspensionForce = btVector3(0, 0, 0);
    u.suspensionApart = u.suspensionPushable = false;
    if (!u.onGround)
        return;
    const btVector3 down = pose.getBasis() * kit::ToBt(wheel.travelDirection);
    const float wheelCentre = state.contact.distance - u.radius;
    u.jounce = std::min(wheel.suspension.mMaxCompression - wheelCentre, wheel.suspension.mMaxCompression);
    // The hit is the step's: the jounce moves from one step to the next.
    const float jounceSpeed = state.hadJounce ? (u.jounce - state.jounce) / timestep : 0.0f;
    u.springForce = std::max(wheel.suspension.mSprungMass * gravity + wheel.suspension.mSpringStrength * u.jounce +
                                 wheel.suspension.mSpringDamperRate * jounceSpeed,
                             0.0f);
    // Settings that overflow push nothing (no infinity reaches Bullet).
    if (!std::isfinite(u.springForce))
        u.springForce = 0.0f;
    u.restLoad = std::max(wheel.suspension.mSprungMass * gravity, 1e-5f);
    state.jounce = u.jounce;
    state.hadJounce = true;
    u.suspensionForce = -down * u.springForce;
    u.loadRatio = u.springForce / u.restLoad;
    u.suspensionApart = !(u.suspensionPoint == u.forcePoint);
    u.suspensionPushable =
        u.suspensionApart && Finite(u.suspensionForce) && Finite(u.suspensionPoint);
    // The tyre's frame on the ground: forward is the vehicle's z turned by the steer and toe.
    const btVector3 normal = kit::ToBt(state.contact.normal);
    const float turn = steer + wheel.wheel.mToeAngle;
    // sin(±0) is ±0 and cos(±0) is 1: a straight wheel needs neither.
    const btVector3 forward =
        pose.getBasis() * (turn == 0.0f ? btVector3(turn, 0, 1) : btVector3(std::sin(turn), 0, std::cos(turn)));
    u.longDir = forward - normal * forward.dot(normal);
    if (u.longDir.length2() < 1e-12f)
        u.longDir = pose.getBasis() * btVector3(0, 0, 1);
    u.longDir.normalize();
    u.latDir = normal.cross(u.longDir);
    u.contact = kit::ToBt(state.contact.position) - comWorld;
}

// atan(x): a resting or rolling wheel's small slip angles by their series (within 1e-8 below 0.1).
float SlipAngle(float x)
{
    if (std::fabs(x) >= 0.1f)
        return std::atan(x);
    const float x2 = x * x;
    return x * (1.0f - x2 * (1.0f / 3.0f - x2 * 0.2f));
}

void StepWheel(WheelUpdate& u, BodyVelocities& body, PxVehicleComputeTireForce shader, float minLongSlipDenominator,
               float gravity, float inverseGravity, float dt)
{
    const float spin = u.speed;
    float tireTorque = 0.0f, tireStiffness = 0.0f;
    btVector3 impulse(0, 0, 0);
    if (u.onGround)
    {
        const btVector3 velocity = body.At(u.contact);
        const float vLong = velocity.dot(u.longDir), vLat = velocity.dot(u.latDir);
        const float denominator = std::max(std::fabs(vLong), minLongSlipDenominator);
        const float groundSlip = spin * u.radius - vLong;
        u.longSlip = groundSlip / denominator;
        // Near standstill the slip angle divides by at least 1 m/s, so that it settles instead of flipping.
        u.latSlip = SlipAngle(vLat / std::max(std::fabs(vLong), 1.0f));
        float torque = 0, longForce = 0, latForce = 0, align = 0;
        if (shader != nullptr && u.springForce > 0)
            shader(u.state->shaderData, 1.0f, u.longSlip, u.latSlip, 0.0f, spin, u.radius, u.inverseRadius,
                   u.restLoad, u.loadRatio, u.springForce, gravity, inverseGravity, torque, longForce, latForce, align);
        if (!std::isfinite(torque) || !std::isfinite(longForce) || !std::isfinite(latForce))
            torque = longForce = latForce = 0;
        tireTorque = torque;
        // How fast the tyre's torque grows against the spin, for a spin update
        // that stays stable however stiff the tyre.
        if (groundSlip != 0.0f)
        {
            const float slope = std::fabs(torque / groundSlip) * u.radius;
            tireStiffness = std::isfinite(slope) ? slope : 0.0f;
        }
        impulse = (u.longDir * longForce + u.latDir * latForce) * dt;
        // The suspension pushes at its own point, the tyre at its own (one push where they meet).
        if (!u.suspensionApart)
            impulse += u.suspensionForce * dt;
        else if (u.suspensionPushable)
            body.Push(u.suspensionForce * dt, u.suspensionPoint);
    }
    if (impulse.length2() > 0 && u.forcePointFinite && Finite(impulse))
        body.Push(impulse, u.forcePoint);
    // The spin: the tyre's torque, the drive, the brake and the damping,
    // the stiff parts taken implicitly.
    float speed = (spin * u.moi + dt * (tireTorque + u.drive + tireStiffness * spin)) /
                  (u.moi + dt * (u.damping + tireStiffness));
    speed = speed > 0 ? std::max(speed - u.brakeStep, 0.0f) : std::min(speed + u.brakeStep, 0.0f);
    u.speed = std::isfinite(speed) ? speed : 0.0f;
    u.angle += u.speed * dt;
    if (!(std::fabs(u.angle) < 6.2831853f))
        u.angle = std::isfinite(u.angle) ? std::fmod(u.angle, 6.2831853f) : 0.0f;
}

void WriteResult(const WheelUpdate& u, const PxTransform& centre, PxWheelQueryResult& out)
{
    // Field by field (a whole new result first cleared memory the fields then overwrote).
    const PxVehicleWheelsDynData::Wheel& state = *u.state;
    out.suspLineStart = state.rayStart;
    out.suspLineDir = state.rayDirection;
    out.suspLineLength = state.rayLength;
    out.isInAir = !u.onGround;
    out.tireContactActor = u.onGround ? state.contact.actor : nullptr;
    out.tireContactShape = u.onGround ? state.contact.shape : nullptr;
    out.tireSurfaceMaterial = nullptr;
    out.tireSurfaceType = u.onGround ? 0 : 0xFFFFFFFFu;
    out.tireContactPoint = u.onGround ? state.contact.position : PxVec3();
    out.tireContactNormal = u.onGround ? state.contact.normal : PxVec3();
    out.tireFriction = u.onGround ? 1.0f : 0.0f;
    out.suspJounce = u.jounce;
    out.suspSpringForce = u.springForce;
    out.tireLongitudinalDir = kit::ToPx(u.longDir);
    out.tireLateralDir = kit::ToPx(u.latDir);
    out.longitudinalSlip = u.longSlip;
    out.lateralSlip = u.latSlip;
    out.steerAngle = 0.0f;
    // The wheel in the actor's frame: its centre at the jounce, turned by its angle about x.
    const btVector3 centreLocal = kit::ToBt(centre.p) + kit::ToBt(u.wheel->centreOffset) -
                                  kit::ToBt(u.wheel->travelDirection) * u.jounce;
    out.localPose = PxTransform(kit::ToPx(centreLocal), kit::ToPx(btQuaternion(btVector3(1, 0, 0), state.angle)));
}
}  // namespace

namespace
{
// One vehicle's update: its wheels as BeginWheel made them, its sub-steps.
struct VehicleUpdate
{
    PxVehicleNoDrive* vehicle;
    uint32_t index;
    btRigidBody* body;
    PxTransform centre;
    uint32_t used, subSteps;
    float dt;
    PxVehicleComputeTireForce shader;
    float minLongSlipDenominator;
    // Every wheel on the ground, pushed at one point: the case stepped in lanes.
    bool plain;
    WheelUpdate wheels[20];
};

// Four vehicles side by side, one in each lane of a vector: each lane does
// StepWheel's operations in StepWheel's order, so every vehicle's results
// are those it gets stepped alone, while four independent vehicles share each
// instruction.
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneMask __attribute__((vector_size(16)));
constexpr uint32_t kLanes = 4;

Lanes Splat(float v)
{
    return Lanes{v, v, v, v};
}

Lanes Choose(LaneMask first, Lanes a, Lanes b)
{
    return std::bit_cast<Lanes>((std::bit_cast<LaneMask>(a) & first) | (std::bit_cast<LaneMask>(b) & ~first));
}

Lanes Abs(Lanes v)
{
    const int32_t m = 0x7fffffff;
    return std::bit_cast<Lanes>(std::bit_cast<LaneMask>(v) & LaneMask{m, m, m, m});
}

// std::max and std::min lane by lane: (a < b) ? b : a and (b < a) ? b : a.
Lanes Max(Lanes a, Lanes b)
{
    return Choose(a < b, b, a);
}

Lanes Min(Lanes a, Lanes b)
{
    return Choose(b < a, b, a);
}

LaneMask FiniteLanes(Lanes v)
{
    return Abs(v) <= Splat(std::numeric_limits<float>::max());
}

// A body's velocities, one vehicle in each lane (BodyVelocities' fields).
struct BodyLanes
{
    Lanes linear[3], angular[3], linearFactor[3], angularFactor[3], inverseInertia[3][3], inverseMass;
};

// A wheel's fixed inputs and running state, one vehicle in each lane.
struct WheelLanes
{
    Lanes contact[3], longDir[3], latDir[3], forcePoint[3], suspensionForce[3];
    Lanes radius, moi, drive, damping, brakeStep, springForce, spin, angle, longSlip, latSlip;
};

void StepWheelLanes(WheelLanes& u, BodyLanes& body, const WheelUpdate* const* wheels, uint32_t lanes,
                    PxVehicleComputeTireForce shader, Lanes minLongSlipDenominator, float gravity,
                    float inverseGravity, Lanes dt)
{
    const Lanes zero = Splat(0.0f);
    const Lanes spin = u.spin;
    // body.At(contact): linear + angular x contact.
    const Lanes* w = body.angular;
    const Lanes* c = u.contact;
    const Lanes vx = body.linear[0] + (w[1] * c[2] - w[2] * c[1]);
    const Lanes vy = body.linear[1] + (w[2] * c[0] - w[0] * c[2]);
    const Lanes vz = body.linear[2] + (w[0] * c[1] - w[1] * c[0]);
    const Lanes vLong = vx * u.longDir[0] + vy * u.longDir[1] + vz * u.longDir[2];
    const Lanes vLat = vx * u.latDir[0] + vy * u.latDir[1] + vz * u.latDir[2];
    const Lanes absLong = Abs(vLong);
    const Lanes denominator = Max(absLong, minLongSlipDenominator);
    const Lanes groundSlip = spin * u.radius - vLong;
    u.longSlip = groundSlip / denominator;
    const Lanes x = vLat / Max(absLong, Splat(1.0f));
    const Lanes x2 = x * x;
    Lanes latSlip = x * (Splat(1.0f) - x2 * (Splat(1.0f / 3.0f) - x2 * Splat(0.2f)));
    const LaneMask wide = Abs(x) >= Splat(0.1f);
    float torque[kLanes] = {}, longForce[kLanes] = {}, latForce[kLanes] = {};
    for (uint32_t l = 0; l < lanes; ++l)
    {
        if (wide[l])
            latSlip[l] = std::atan(x[l]);
        const WheelUpdate& scalar = *wheels[l];
        float align = 0;
        if (shader != nullptr && scalar.springForce > 0)
            shader(scalar.state->shaderData, 1.0f, u.longSlip[l], latSlip[l], 0.0f, spin[l], scalar.radius,
                   scalar.inverseRadius, scalar.restLoad, scalar.loadRatio, scalar.springForce, gravity, inverseGravity,
                   torque[l], longForce[l], latForce[l], align);
        if (!std::isfinite(torque[l]) || !std::isfinite(longForce[l]) || !std::isfinite(latForce[l]))
            torque[l] = longForce[l] = latForce[l] = 0;
    }
    u.latSlip = latSlip;
    const Lanes tireTorque = Lanes{torque[0], torque[1], torque[2], torque[3]};
    const Lanes longF = Lanes{longForce[0], longForce[1], longForce[2], longForce[3]};
    const Lanes latF = Lanes{latForce[0], latForce[1], latForce[2], latForce[3]};
    const Lanes slope = Abs(tireTorque / groundSlip) * u.radius;
    const Lanes tireStiffness = Choose((groundSlip != zero) & FiniteLanes(slope), slope, zero);
    Lanes impulse[3];
    for (int i = 0; i < 3; ++i)
        impulse[i] = (u.longDir[i] * longF + u.latDir[i] * latF) * dt + u.suspensionForce[i] * dt;
    const Lanes length2 = impulse[0] * impulse[0] + impulse[1] * impulse[1] + impulse[2] * impulse[2];
    const LaneMask push = (length2 > zero) & FiniteLanes(impulse[0]) & FiniteLanes(impulse[1]) &
                          FiniteLanes(impulse[2]) & (body.inverseMass != zero);
    // BodyVelocities::Push at the force point.
    Lanes scaled[3];
    for (int i = 0; i < 3; ++i)
    {
        scaled[i] = impulse[i] * body.linearFactor[i];
        body.linear[i] = Choose(push, body.linear[i] + scaled[i] * body.inverseMass, body.linear[i]);
    }
    const Lanes* p = u.forcePoint;
    const Lanes t[3] = {p[1] * scaled[2] - p[2] * scaled[1], p[2] * scaled[0] - p[0] * scaled[2],
                        p[0] * scaled[1] - p[1] * scaled[0]};
    for (int i = 0; i < 3; ++i)
    {
        const Lanes* row = body.inverseInertia[i];
        const Lanes turn = (row[0] * t[0] + row[1] * t[1] + row[2] * t[2]) * body.angularFactor[i];
        body.angular[i] = Choose(push, body.angular[i] + turn, body.angular[i]);
    }
    // The spin, as StepWheel has it.
    Lanes speed = (spin * u.moi + dt * (tireTorque + u.drive + tireStiffness * spin)) /
                  (u.moi + dt * (u.damping + tireStiffness));
    speed = Choose(speed > zero, Max(speed - u.brakeStep, zero), Min(speed + u.brakeStep, zero));
    u.spin = Choose(FiniteLanes(speed), speed, zero);
    u.angle += u.spin * dt;
    const LaneMask turned = Abs(u.angle) < Splat(6.2831853f);
    for (uint32_t l = 0; l < lanes; ++l)
        if (!turned[l])
            u.angle[l] = std::isfinite(u.angle[l]) ? std::fmod(u.angle[l], 6.2831853f) : 0.0f;
}

// Steps up to four plain vehicles of one sub-step count and wheel count in lanes.
void StepInLanes(VehicleUpdate* group, uint32_t lanes, float gravity, float inverseGravity)
{
    BodyLanes body;
    const uint32_t used = group[0].used;
    WheelLanes wheels[20];
    Lanes minLongSlipDenominator, dt;
    // Unused lanes repeat the first vehicle; nothing of theirs is kept.
    for (uint32_t l = 0; l < kLanes; ++l)
    {
        const VehicleUpdate& v = group[l < lanes ? l : 0];
        const BodyVelocities b(*v.body);
        for (int i = 0; i < 3; ++i)
        {
            body.linear[i][l] = b.linear[i];
            body.angular[i][l] = b.angular[i];
            body.linearFactor[i][l] = b.linearFactor[i];
            body.angularFactor[i][l] = b.angularFactor[i];
            for (int j = 0; j < 3; ++j)
                body.inverseInertia[i][j][l] = b.inverseInertia[i][j];
        }
        body.inverseMass[l] = b.inverseMass;
        minLongSlipDenominator[l] = v.minLongSlipDenominator;
        dt[l] = v.dt;
        for (uint32_t k = 0; k < used; ++k)
        {
            const WheelUpdate& u = v.wheels[k];
            WheelLanes& out = wheels[k];
            for (int i = 0; i < 3; ++i)
            {
                out.contact[i][l] = u.contact[i];
                out.longDir[i][l] = u.longDir[i];
                out.latDir[i][l] = u.latDir[i];
                out.forcePoint[i][l] = u.forcePoint[i];
                out.suspensionForce[i][l] = u.suspensionForce[i];
            }
            out.radius[l] = u.radius;
            out.moi[l] = u.moi;
            out.drive[l] = u.drive;
            out.damping[l] = u.damping;
            out.brakeStep[l] = u.brakeStep;
            out.springForce[l] = u.springForce;
            out.spin[l] = u.speed;
            out.angle[l] = u.angle;
            out.longSlip[l] = u.longSlip;
            out.latSlip[l] = u.latSlip;
        }
    }
    const WheelUpdate* scalar[kLanes];
    for (uint32_t step = 0; step < group[0].subSteps; ++step)
        for (uint32_t k = 0; k < used; ++k)
        {
            for (uint32_t l = 0; l < lanes; ++l)
                scalar[l] = &group[l].wheels[k];
            StepWheelLanes(wheels[k], body, scalar, lanes, group[0].shader, minLongSlipDenominator, gravity,
                           inverseGravity, dt);
        }
    for (uint32_t l = 0; l < lanes; ++l)
    {
        VehicleUpdate& v = group[l];
        v.body->setLinearVelocity(btVector3(body.linear[0][l], body.linear[1][l], body.linear[2][l]));
        v.body->setAngularVelocity(btVector3(body.angular[0][l], body.angular[1][l], body.angular[2][l]));
        for (uint32_t k = 0; k < used; ++k)
        {
            WheelUpdate& u = v.wheels[k];
            u.speed = wheels[k].spin[l];
            u.angle = wheels[k].angle[l];
            u.longSlip = wheels[k].longSlip[l];
            u.latSlip = wheels[k].latSlip[l];
        }
    }
}

void StepAlone(VehicleUpdate& v, float gravity, float inverseGravity)
{
    BodyVelocities velocities(*v.body);
    for (uint32_t step = 0; step < v.subSteps; ++step)
        for (uint32_t k = 0; k < v.used; ++k)
            StepWheel(v.wheels[k], velocities, v.shader, v.minLongSlipDenominator, gravity, inverseGravity, v.dt);
    velocities.StoreTo(*v.body);
}

// Steps the gathered vehicles (in lanes where they allow it), then hands each
// its results in the vehicles' order.
void FinishGroup(VehicleUpdate* group, uint32_t count, float gravity, float inverseGravity,
                 PxVehicleWheelQueryResult* vehicleWheelQueryResults)
{
    bool lanes = count > 1;
    for (uint32_t i = 0; i < count && lanes; ++i)
        lanes = group[i].plain && group[i].used == group[0].used && group[i].subSteps == group[0].subSteps &&
                group[i].shader == group[0].shader;
    if (lanes)
        StepInLanes(group, count, gravity, inverseGravity);
    else
        for (uint32_t i = 0; i < count; ++i)
            StepAlone(group[i], gravity, inverseGravity);
    for (uint32_t i = 0; i < count; ++i)
    {
        VehicleUpdate& v = group[i];
        for (uint32_t k = 0; k < v.used; ++k)
        {
            v.wheels[k].state->speed = v.wheels[k].speed;
            v.wheels[k].state->angle = v.wheels[k].angle;
        }
        const PxVehicleWheelsSimData& sim = v.vehicle->mWheelsSimData;
        if (vehicleWheelQueryResults != nullptr &&
            vehicleWheelQueryResults[v.index].nbWheelQueryResults >= v.vehicle->getNbWheels())
            for (uint32_t k = 0; k < v.used; ++k)
                WriteResult(v.wheels[k], v.centre,
                            vehicleWheelQueryResults[v.index].wheelQueryResults[v.wheels[k].wheel - sim.Wheels().data()]);
        v.body->activate(true);
    }
}
}  // namespace

void PxVehicleUpdates(float timestep, const PxVec3& gravity, const void*, uint32_t nbVehicles,
                      PxVehicleNoDrive** vehicles, PxVehicleWheelQueryResult* vehicleWheelQueryResults)
{
    if (!(timestep > 0) || !std::isfinite(timestep) || !kit::IsFinite(gravity) ||
        (nbVehicles != 0 && vehicles == nullptr))
        return PX_KIT_ERROR("PxVehicleUpdates: a step above 0, finite gravity and the vehicles are needed");
    const float g = kit::ToBt(gravity).length();
    const float inverseGravity = g > 0 ? 1.0f / g : 0.0f;
    VehicleUpdate group[kLanes];
    uint32_t gathered = 0;
    for (uint32_t v = 0; v < nbVehicles; ++v)
    {
        PxVehicleNoDrive* vehicle = vehicles[v];
        kit::RigidDynamic* actor = vehicle != nullptr ? SimulatedActor(*vehicle) : nullptr;
        if (actor == nullptr || actor->sleeping)
            continue;
        btRigidBody& body = actor->core.body;
        // Vehicles of one body are stepped one after the other, never side by side.
        for (uint32_t i = 0; i < gathered; ++i)
            if (group[i].body == &body)
            {
                FinishGroup(group, gathered, g, inverseGravity, vehicleWheelQueryResults);
                gathered = 0;
                break;
            }
        VehicleUpdate& update = group[gathered++];
        update.vehicle = vehicle;
        update.index = v;
        update.body = &body;
        const btTransform pose = kit::ToBt(actor->getGlobalPose());
        update.centre = actor->getCMassLocalPose();
        const btVector3 comWorld = body.getCenterOfMassPosition();
        const PxVehicleWheelsSimData& sim = vehicle->mWheelsSimData;
        const uint32_t count = std::min<uint32_t>(vehicle->getNbWheels(), 20);
        uint32_t used = 0;
        update.plain = true;
        for (uint32_t w = 0; w < count; ++w)
        {
            if (sim.Wheels()[w].disabled)
                continue;
            WheelUpdate& u = update.wheels[used++];
            u.wheel = &sim.Wheels()[w];
            u.state = &vehicle->mWheelsDynData.mWheels[w];
            u.drive = vehicle->getDriveTorque(w);
            u.brake = vehicle->getBrakeTorque(w);
            BeginWheel(u, pose, update.centre, comWorld, vehicle->getSteerAngle(w), timestep, g);
            update.plain = update.plain && u.onGround && !u.suspensionApart && u.forcePointFinite;
        }
        update.used = used;
        const float forwardSpeed = std::fabs(body.getLinearVelocity().dot(pose.getBasis() * btVector3(0, 0, 1)));
        update.subSteps = sim.getSubStepCount(forwardSpeed < sim.getSubStepThreshold());
        update.dt = timestep / static_cast<float>(update.subSteps);
        for (uint32_t k = 0; k < used; ++k)
            update.wheels[k].brakeStep =
                std::min(update.wheels[k].brake, update.wheels[k].wheel->wheel.mMaxBrakeTorque) * update.dt /
                update.wheels[k].moi;
        update.shader = vehicle->mWheelsDynData.getTireForceShaderFunction();
        update.minLongSlipDenominator = sim.getMinLongSlipDenominator();
        if (gathered == kLanes)
        {
            FinishGroup(group, gathered, g, inverseGravity, vehicleWheelQueryResults);
            gathered = 0;
        }
    }
    FinishGroup(group, gathered, g, inverseGravity, vehicleWheelQueryResults);
}

bool PxVehicleComputeSprungMasses(uint32_t nbSprungMasses, const PxVec3* sprungMassCoordinates,
                                  const PxVec3& centreOfMass, float totalMass, uint32_t gravityDirection,
                                  float* sprungMasses)
{
    if (nbSprungMasses == 0 || sprungMassCoordinates == nullptr || sprungMasses == nullptr || gravityDirection > 2 ||
        !std::isfinite(totalMass) || !kit::IsFinite(centreOfMass))
        return false;
    const uint32_t n = nbSprungMasses;
    // The two ground axes, the positions in them from the centre.
    const int a = gravityDirection == 0 ? 1 : 0, b = gravityDirection == 2 ? 1 : 2;
    std::vector<double> x(n), z(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const btVector3 p = kit::ToBt(sprungMassCoordinates[i]) - kit::ToBt(centreOfMass);
        if (!kit::IsFinite(sprungMassCoordinates[i]))
            return false;
        x[i] = p[a];
        z[i] = p[b];
    }
    // Equal shares corrected by the least change that removes the moments:
    // m = e + A^T (A A^T)^-1 (target - A e), A's rows 1, x and z (the rows
    // the positions leave independent).
    std::vector<std::vector<double>> rows = {std::vector<double>(n, 1.0), x, z};
    const double target[3] = {totalMass, 0, 0};
    std::vector<int> used;
    // Gram matrix of the independent rows, found greedily.
    const auto dot = [&](const std::vector<double>& p, const std::vector<double>& q) {
        double sum = 0;
        for (uint32_t i = 0; i < n; ++i)
            sum += p[i] * q[i];
        return sum;
    };
    std::vector<std::vector<double>> basis;
    for (int r = 0; r < 3; ++r)
    {
        std::vector<double> row = rows[r];
        for (const auto& q : basis)
        {
            const double projection = dot(row, q) / dot(q, q);
            for (uint32_t i = 0; i < n; ++i)
                row[i] -= projection * q[i];
        }
        if (dot(row, row) > 1e-12 * std::max(1.0, dot(rows[r], rows[r])))
        {
            basis.push_back(row);
            used.push_back(r);
        }
    }
    const int k = static_cast<int>(used.size());
    double gram[3][3] = {}, rhs[3] = {};
    std::vector<double> masses(n, totalMass / n);
    for (int i = 0; i < k; ++i)
    {
        for (int j = 0; j < k; ++j)
            gram[i][j] = dot(rows[used[i]], rows[used[j]]);
        rhs[i] = target[used[i]] - dot(rows[used[i]], masses);
    }
    // Gaussian elimination with partial pivoting on at most 3 x 3.
    for (int col = 0; col < k; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < k; ++r)
            if (std::fabs(gram[r][col]) > std::fabs(gram[pivot][col]))
                pivot = r;
        std::swap(gram[col], gram[pivot]);
        std::swap(rhs[col], rhs[pivot]);
        if (std::fabs(gram[col][col]) < 1e-300)
            return false;
        for (int r = 0; r < k; ++r)
            if (r != col)
            {
                const double factor = gram[r][col] / gram[col][col];
                for (int c = col; c < k; ++c)
                    gram[r][c] -= factor * gram[col][c];
                rhs[r] -= factor * rhs[col];
            }
    }
    for (int i = 0; i < k; ++i)
    {
        const double lambda = rhs[i] / gram[i][i];
        for (uint32_t j = 0; j < n; ++j)
            masses[j] += lambda * rows[used[i]][j];
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        if (!std::isfinite(masses[i]))
            return false;
        sprungMasses[i] = static_cast<float>(masses[i]);
    }
    return true;
}
}  // namespace physx
