// Character controllers of our own (Bullet's kinematic character controller
// has no hit reports or query filters): an upright capsule that moves by
// sweeping Bullet's capsule through the scene's shapes, one kit shape at a
// time (so that the filters see each), and slides along what it meets.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/PhysX/KitInternal.h"

namespace physx
{
namespace kit
{
namespace
{
// Each sweep stops this short of what it meets, so that the next one starts clear.
constexpr float kGap = 5e-4f;
// Upper bound on the sweeps of one pass. The up and down passes end at their first hit, so just
// the sideways pass can use it up; motion left after the fifth sweep is dropped.
constexpr int kSlideIterations = 5;
// The capsule's x axis (the kit's capsule axis) turned onto y.
const PxQuat kUpright(0, 0, 0.70710678f, 0.70710678f);

// Finds the kit's actor behind a Bullet object, or null for a trigger or an object with no actor.
// The actor's type picks the cast, since the core sits in the derived class.
const ActorCore* CoreOfObject(const btCollisionObject* object)
{
    if (object == nullptr || object->getUserIndex() == Shape::kTriggerTag)
        return nullptr;
    const auto* actor = static_cast<const PxRigidActor*>(object->getUserPointer());
    if (actor == nullptr)
        return nullptr;
    const ActorCore* core = actor->getType() == PxActorType::eRIGID_DYNAMIC
                                ? &static_cast<const RigidDynamic*>(actor)->core
                                : &static_cast<const RigidStatic*>(actor)->core;
    // The user pointer alone is not enough: an object that is not the core's own body is turned
    // down, because Sweep goes on to read that body's pose and shapes.
    return &core->body == object ? core : nullptr;
}

struct GatherObjects : btBroadphaseAabbCallback
{
    // Candidates are chosen by bounds alone, and returning true keeps the broadphase going to the
    // next one.
    bool process(const btBroadphaseProxy* proxy) override
    {
        objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        return true;
    }
    std::vector<const btCollisionObject*> objects;
};

// The nearest hit of one shape whose surface faces the motion.
struct FacingHit : btCollisionWorld::ConvexResultCallback
{
    explicit FacingHit(const btVector3& direction) : direction(direction) {}
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        // The normal must be in world space before it is compared with the motion. A floor's (0,
        // 1, 0) against a motion along (1, 0, 0) gives 0 and is passed over, so a capsule touching
        // the ground can still move along it; a wall's (-1, 0, 0) gives -1 and counts.
        const btVector3 n = normalInWorldSpace ? result.m_hitNormalLocal
                                               : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                                                     result.m_hitNormalLocal;
        // Moving along or away from a surface touched at the start is no hit.
        if (n.dot(direction) > -1e-4f || result.m_hitFraction >= m_closestHitFraction)
            return m_closestHitFraction;
        m_closestHitFraction = result.m_hitFraction;
        normal = n;
        point = result.m_hitPointLocal;
        return m_closestHitFraction;
    }
    // Unit length, as Sweep passes it, which makes the -1e-4 limit above a cosine and not a
    // distance.
    btVector3 direction;
    btVector3 normal{0, 1, 0}, point{0, 0, 0};
};
}  // namespace

class Controller;

// Keeps the controllers made for one scene. It holds plain pointers: a controller takes itself off
// the list when released, and releasing the manager releases those that are left.
class ControllerManager final : public PxControllerManager, public KitAllocated
{
public:
    explicit ControllerManager(Scene& onScene) : scene(onScene) {}
    void release() override;
    PxController* createController(const PxControllerDesc& desc) override;
    uint32_t getNbControllers() const override { return static_cast<uint32_t>(controllers.size()); }
    PxController* getController(uint32_t index) override;
    Controller* OfActor(const PxRigidActor* actor) const;

    Scene& scene;
    std::vector<Controller*> controllers;
};

// An upright capsule whose own position is the authority; the kinematic actor is set to it by
// Place after a move or a setPosition. move runs Walk, Walk runs three Slide passes, and Slide
// repeats Sweep, all on a local position that is stored once at the end.
class Controller final : public PxCapsuleController, public KitAllocated
{
public:
    Controller(ControllerManager& owner, const PxCapsuleControllerDesc& desc, RigidDynamic& body, PxShape& capsule)
        : manager(owner), actor(body), shape(capsule), position(desc.position), report(desc.reportCallback),
          slopeLimit(desc.slopeLimit), contactOffset(desc.contactOffset), stepOffset(desc.stepOffset),
          radius(desc.radius), height(desc.height)
    {
        userData = desc.userData;
    }
    // The order matters: the controller leaves the manager's list first, since
    // ControllerManager::release loops until that list is empty, and deletes itself last, after
    // its final use of a member.
    void release() override
    {
        auto& list = manager.controllers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        actor.release();
        delete this;
    }
    uint8_t move(const PxVec3& displacement, float minDistance, float elapsedTime, const PxControllerFilters& filters,
                 const void* obstacles) override;
    // A teleport: nothing is swept on the way. A position that is not finite is refused and the
    // old one kept.
    bool setPosition(const PxExtendedVec3& at) override
    {
        if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z))
            return false;
        position = at;
        Place();
        return true;
    }
    const PxExtendedVec3& getPosition() const override { return position; }
    PxRigidDynamic* getActor() const override { return &actor; }
    // Shapes are gathered anew in each Sweep, so there is no stored geometry to drop.
    void invalidateCache() override {}
    float getContactOffset() const override { return contactOffset; }
    float getStepOffset() const override { return stepOffset; }
    float getSlopeLimit() const override { return slopeLimit; }
    // Written as !(value > 0) so that NaN is refused too. The centre stays in place, so a larger
    // radius reaches further down as well as up.
    bool setRadius(float value) override
    {
        if (!(value > 0) || !std::isfinite(value))
            return false;
        radius = value;
        shape.setGeometry(PxCapsuleGeometry(radius, height * 0.5f));
        return true;
    }
    float getRadius() const override { return radius; }
    // The height is that of the straight part, without the round ends, and the geometry takes half
    // of it. With the centre fixed, going from 1 to 2 lowers the bottom by 0.5.
    bool setHeight(float value) override
    {
        if (!(value > 0) || !std::isfinite(value))
            return false;
        height = value;
        shape.setGeometry(PxCapsuleGeometry(radius, height * 0.5f));
        return true;
    }
    float getHeight() const override { return height; }

    // Sets a position with no rotation: standing the capsule upright is left to the shape's local
    // pose, given in createController.
    void Place() { actor.setGlobalPose(PxTransform(PxVec3(float(position.x), float(position.y), float(position.z))), false); }

private:
    enum class Pass
    {
        kUp,
        kSide,
        kDown
    };
    struct Hit
    {
        // The normal and point are set only with found, so they must not be read without it. The
        // fraction is of the motion swept, from 0 to 1.
        bool found = false;
        float fraction = 1.0f;
        btVector3 normal, point;
        Shape* shape = nullptr;
        Controller* other = nullptr;
    };
    Hit Sweep(const btVector3& from, const btVector3& motion, const PxControllerFilters& filters);
    // The last hit's normal of the pass (none: up).
    btVector3 Slide(btVector3& at, btVector3 motion, Pass pass, const PxControllerFilters& filters, uint8_t& flags);
    uint8_t Walk(btVector3& at, const btVector3& d, float step, const PxControllerFilters& filters, bool& steepLanding);

    ControllerManager& manager;
    RigidDynamic& actor;
    PxShape& shape;
    // The capsule's centre, kept in wider numbers than the float sweeps use.
    PxExtendedVec3 position;
    PxUserControllerHitReport* report;
    // slopeLimit is compared with a unit normal's y, so it is the cosine of the steepest walkable
    // slope, not an angle.
    float slopeLimit, contactOffset, stepOffset, radius, height;
    // What the last completed move touched. Its down flag is what lets the next move step up; it
    // starts at 0, so a first move has no step.
    uint8_t lastFlags = 0;
    // Where the last sweep that met something met it.
    btVector3 lastPoint{0, 0, 0};
};

// Finds the nearest facing shape along the motion that the filters let through. It changes neither
// the position nor the flags: Slide decides what a hit means.
Controller::Hit Controller::Sweep(const btVector3& from, const btVector3& motion, const PxControllerFilters& filters)
{
    Hit best;
    const float length = motion.length();
    if (!(length > 1e-7f) || manager.scene.stepping)
        return best;
    manager.scene.RefreshForQueries();
    // The capsule grown by the contact offset, swept over the shapes whose
    // bounds meet its path (Bullet's capsule stands on y).
    const float grown = radius + contactOffset;
    // Bullet's capsule takes the whole straight height, where PxCapsuleGeometry takes half of it.
    // With a radius of 0.4 and an offset of 0.1 the swept radius is 0.5, so the real capsule halts
    // about 0.1 away from what it meets.
    btCapsuleShape capsule(grown, height);
    // Half extents of the grown capsule: the same radius and offset with a height of 1 give (0.5,
    // 1, 0.5). They widen the box around both ends of the path.
    const btVector3 reach(grown, grown + height * 0.5f, grown);
    const btVector3 to = from + motion;
    GatherObjects near;
    btVector3 low = from, high = from;
    low.setMin(to);
    high.setMax(to);
    manager.scene.world->getBroadphase()->aabbTest(low - reach, high + reach, near);
    const btTransform start(btQuaternion::getIdentity(), from), end(btQuaternion::getIdentity(), to);
    const btVector3 direction = motion / length;
    // Stands in when the caller gives no filter data, so that preFilter still gets a valid
    // reference.
    const PxFilterData none;
    const PxFilterData& data = filters.mFilterData != nullptr ? *filters.mFilterData : none;
    for (const btCollisionObject* object : near.objects)
    {
        // The controller's own actor has to be passed over, as the sweep starts around it.
        const ActorCore* core = CoreOfObject(object);
        if (core == nullptr || &core->owner == static_cast<PxRigidActor*>(&actor) ||
            !(filters.mFilterFlags & (core->dynamic ? PxQueryFlag::eDYNAMIC : PxQueryFlag::eSTATIC)))
            continue;
        // The controller filter is asked just for actors that belong to this manager's
        // controllers; without a callback, controllers block one another.
        Controller* other = manager.OfActor(&core->owner);
        if (other != nullptr && filters.mCCTFilterCallback != nullptr && !filters.mCCTFilterCallback->filter(*this, *other))
            continue;
        // Bullet places a body at its centre of mass. Undoing the local mass pose gives the
        // actor's pose, which the shapes' own poses are relative to.
        const btTransform actorPose = core->body.getWorldTransform() * ToBt(core->cmassLocal).inverse();
        for (Shape* candidate : core->shapes)
        {
            if ((candidate->flags & PxShapeFlag::eTRIGGER_SHAPE) || !(candidate->flags & PxShapeFlag::eSCENE_QUERY_SHAPE) ||
                candidate->Collision() == nullptr)
                continue;
            // Any answer but eNONE blocks the capsule, a touch included.
            if ((filters.mFilterFlags & PxQueryFlag::ePREFILTER) && filters.mFilterCallback != nullptr &&
                filters.mFilterCallback->preFilter(data, candidate, &core->owner) == PxQueryHitType::eNONE)
                continue;
            FacingHit hit(direction);
            // Starting from the best fraction so far drops farther hits early: with 0.4 found
            // already, a hit at 0.6 is refused, the fraction stays 0.4 and the test below fails.
            // Of two equal hits the first is kept.
            hit.m_closestHitFraction = best.fraction;
            btCollisionWorld::objectQuerySingle(&capsule, start, end, const_cast<btRigidBody*>(&core->body),
                                                candidate->Collision(), actorPose * candidate->CollisionPose(), hit,
                                                0);
                    if (hit.m_closestHitFraction < best.fraction)
            {
                best.found = true;
                best.fraction = hit.m_closestHitFraction;
                // Without a usable normal, one straight against the motion is taken, which makes a
                // sideways pass stop there.
                best.normal = hit.normal.length2() > 0 ? hit.normal.normalized() : -direction;
                best.point = hit.point;
                best.shape = candidate;
                best.other = other;
            }
        }
    }
    return best;
}

// Moves at along the motion, adds to flags what it meets and returns the last normal. Up is
// returned when nothing was met, which Walk reads as walkable ground.
btVector3 Controller::Slide(btVector3& at, btVector3 motion, Pass pass, const PxControllerFilters& filters,
                            uint8_t& flags)
{
    btVector3 last(0, 1, 0);
    for (int iteration = 0; iteration < kSlideIterations; ++iteration)
    {
        const float length = motion.length();
        // Also the way out after a head-on wall, when removing the part into the wall leaves no
        // motion.
        if (!(length > 1e-6f))
            return last;
        const Hit hit = Sweep(at, motion, filters);
        if (!hit.found)
        {
            at += motion;
            return last;
        }
        const btVector3 direction = motion / length;
        // A length of 2 hit at 0.25 travels 0.4995. A hit nearer than the gap gives 0, so the
        // capsule is not moved backwards.
        const float travel = std::max(hit.fraction * length - kGap, 0.0f);
        at += direction * travel;
        // Reports go out in the middle of the move: getPosition still gives the place before it,
        // and one move may report the same shape more than once.
        if (report != nullptr)
        {
            const PxExtendedVec3 where(hit.point.x(), hit.point.y(), hit.point.z());
            if (hit.other != nullptr)
            {
                PxControllersHit record;
                record.controller = this;
                record.other = hit.other;
                record.worldPos = where;
                record.worldNormal = ToPx(hit.normal);
                record.dir = ToPx(direction);
                record.length = length;
                report->onControllerHit(record);
            }
            else
            {
                PxControllerShapeHit record;
                record.controller = this;
                record.shape = hit.shape;
                record.actor = hit.shape->getActor();
                record.worldPos = where;
                record.worldNormal = ToPx(hit.normal);
                record.dir = ToPx(direction);
                record.length = length;
                report->onShapeHit(record);
            }
        }
        btVector3 normal = hit.normal;
        last = normal;
        lastPoint = hit.point;
        // A ceiling ends the rise; there is no sliding along it.
        if (pass == Pass::kUp)
        {
            flags |= PxControllerCollisionFlag::eCOLLISION_UP;
            return last;
        }
        if (pass == Pass::kDown)
        {
            // The first hit ends the descent too, so a capsule does not slide down a slope here,
            // however steep. A surface that does not face up counts as a side.
            flags |= normal.y() > 0 ? PxControllerCollisionFlag::eCOLLISION_DOWN
                                    : PxControllerCollisionFlag::eCOLLISION_SIDES;
            return last;
        }
        // Sideways: a walkable slope is climbed along; anything steeper is a wall.
        const bool walkable = normal.y() > 0 && normal.y() >= slopeLimit;
        if (!walkable)
        {
            flags |= PxControllerCollisionFlag::eCOLLISION_SIDES;
            // Flattening the normal keeps a steep slope from lifting the capsule. With a limit of
            // 0.7, the normal (-0.8, 0.6, 0) becomes (-1, 0, 0) and stops a motion along x; left
            // as it was, it would turn (1, 0, 0) into (0.36, 0.48, 0), a climb.
            if (normal.y() > 0)
            {
                normal.setY(0);
                normal = normal.length2() > 1e-12f ? normal.normalized() : -direction;
            }
        }
        // What was not travelled, less its part into the surface: a rest of (1.5, 0, 2) against
        // the normal (-1, 0, 0) goes on as (0, 0, 2).
        btVector3 rest = motion - direction * travel;
        rest -= normal * rest.dot(normal);
        motion = rest;
    }
    return last;
}

// Makes a move as up, sideways, then down. With d = (0.2, -0.1, 0) and a step of 0.3 it rises 0.3,
// goes 0.2 sideways and comes down 0.4, ending on the ledge if one was there.
uint8_t Controller::Walk(btVector3& at, const btVector3& d, float step, const PxControllerFilters& filters,
                         bool& steepLanding)
{
    uint8_t flags = 0;
    const float rise = std::max(d.y(), 0.0f), fall = std::min(d.y(), 0.0f);
    const float startY = at.y();
    Slide(at, btVector3(0, rise + step, 0), Pass::kUp, filters, flags);
    // Just the height gained beyond the asked rise is taken back. If a ceiling stops a step of 0.3
    // after 0.1, the way down is 0.1 longer, not 0.3.
    const float stepped = std::max(at.y() - startY - rise, 0.0f);
    Slide(at, btVector3(d.x(), 0, d.z()), Pass::kSide, filters, flags);
    // With no fall asked and no step to take back this pass has no length, so the down flag is not
    // set even on the ground.
    const btVector3 landing = Slide(at, btVector3(0, fall - stepped, 0), Pass::kDown, filters, flags);
    // Landed on something too steep (an edge met by the round end) higher
    // above the capsule's old bottom than a step.
    const float bottom = startY - height * 0.5f - radius - contactOffset;
    // The down flag comes first because it proves that lastPoint is from this landing and not from
    // an earlier pass. With a step offset of 0.3, a steep edge met 0.4 above the old bottom is
    // refused.
    steepLanding = (flags & PxControllerCollisionFlag::eCOLLISION_DOWN) && landing.y() < slopeLimit &&
                   lastPoint.y() - bottom > stepOffset;
    return flags;
}

uint8_t Controller::move(const PxVec3& displacement, float minDistance, float, const PxControllerFilters& filters,
                         const void*)
{
    const btVector3 d = ToBt(displacement);
    // Returning here leaves lastFlags alone, so a move too short to make does not cost the capsule
    // its footing for the next step.
    if (!IsFinite(displacement) || d.length() < minDistance)
        return 0;
    const btVector3 start(float(position.x), float(position.y), float(position.z));
    btVector3 at = start;
    // A sideways move from the ground may step up onto what is no higher
    // than the step offset; landing on something too steep (an edge caught
    // by the capsule's round end) the move is made again without the step.
    const bool sideways = d.x() * d.x() + d.z() * d.z() > 0;
    // In the air, or when moving straight up or down, the step is 0, so the capsule is not lifted
    // beyond what was asked.
    const float step = sideways && (lastFlags & PxControllerCollisionFlag::eCOLLISION_DOWN) ? stepOffset : 0.0f;
    bool steep = false;
    uint8_t flags = Walk(at, d, step, filters, steep);
    if (steep && step > 0)
    {
        // The second walk starts over from the same place and its flags replace the first's,
        // though hits reported during the first walk have already reached the callback.
        at = start;
        flags = Walk(at, d, 0.0f, filters, steep);
    }
    // A capsule too large for float sweeps stays where it was.
    if (!IsFinite(ToPx(at)))
    {
        at = start;
        flags = 0;
    }
    position = PxExtendedVec3(at.x(), at.y(), at.z());
    Place();
    lastFlags = flags;
    return flags;
}

void ControllerManager::release()
{
    // Each release takes its controller off the list, which is what ends this loop; erasing here
    // as well would skip one.
    while (!controllers.empty())
        controllers.back()->release();
    delete this;
}

PxController* ControllerManager::createController(const PxControllerDesc& desc)
{
    // The type is checked before the cast, since the capsule's fields exist only in that
    // descriptor. Another type ends in the error below.
    const auto* capsule = desc.type == PxControllerShapeType::eCAPSULE
                              ? static_cast<const PxCapsuleControllerDesc*>(&desc)
                              : nullptr;
    if (capsule == nullptr || !capsule->isValid() || !std::isfinite(capsule->position.x) ||
        !std::isfinite(capsule->position.y) || !std::isfinite(capsule->position.z) || !std::isfinite(capsule->radius) ||
        !std::isfinite(capsule->height))
    {
        PX_KIT_ERROR("PxControllerManager::createController: the descriptor is not a valid capsule's");
        return nullptr;
    }
    auto* body = new RigidDynamic(PxTransform(
        PxVec3(float(capsule->position.x), float(capsule->position.y), float(capsule->position.z))));
    // Kinematic, so that the solver does not move the body and its place comes from the
    // controller.
    body->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
    PxShape* shape = body->createShape(PxCapsuleGeometry(capsule->radius, capsule->height * 0.5f), *capsule->material,
                                       PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    if (shape == nullptr)
    {
        // Neither the scene nor the list knows the body yet, so releasing it is all the undoing
        // needed.
        body->release();
        return nullptr;
    }
    // Needed because the kit's capsule lies along x; the sweeps use Bullet's capsule, which stands
    // on y already, and take no turn.
    shape->setLocalPose(PxTransform(PxVec3(0, 0, 0), kUpright));
    scene.addActor(*body);
    // From here the controller answers for the body and releases it in its own release.
    auto* controller = new Controller(*this, *capsule, *body, *shape);
    controllers.push_back(controller);
    return controller;
}

PxController* ControllerManager::getController(uint32_t index)
{
    return index < controllers.size() ? controllers[index] : nullptr;
}

// Null means an ordinary actor, which Sweep then treats as plain geometry. The search is linear
// and runs for each object near a sweep.
Controller* ControllerManager::OfActor(const PxRigidActor* actor) const
{
    for (Controller* controller : controllers)
        if (controller->getActor() == actor)
            return controller;
    return nullptr;
}
}  // namespace kit

PxControllerManager* PxCreateControllerManager(PxScene& scene)
{
    // The manager keeps a reference to the scene, which must outlive it. It is freed through its
    // release, which deletes it.
    return new kit::ControllerManager(static_cast<kit::Scene&>(scene));
}
}  // namespace physx
