// What the stand-in adds to Bullet's contacts: a height field solid for its
// thickness below the surface, whole contact faces on triangles, and
// Bullet's own continuous detection for the bodies that ask for it (their
// shapes are compounds, which Bullet's world leaves out of it), against what
// the scene's filter asks for.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include <BulletCollision/CollisionDispatch/btConvexConcaveCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>

#include "Platform/PhysX/KitInternal.h"

namespace physx::kit
{
// ---- the surface of a height field
bool HeightField::SurfaceAt(float x, float z, const PxHeightFieldGeometry& geometry, float& height,
                            btVector3& normal) const
{
    const float fr = x / geometry.rowScale, fc = z / geometry.columnScale;
    if (!(fr >= 0.0f && fc >= 0.0f && fr <= float(rows - 1) && fc <= float(columns - 1)))
        return false;
    const uint32_t r = std::min(uint32_t(fr), rows - 2), c = std::min(uint32_t(fc), columns - 2);
    const float dx = fr - float(r), dz = fc - float(c);
    auto at = [&](uint32_t row, uint32_t column) {
        return float(samples[size_t(row) * columns + column].height) * geometry.heightScale;
    };
    const float h00 = at(r, c), h10 = at(r + 1, c), h01 = at(r, c + 1), h11 = at(r + 1, c + 1);
    // The cell's two triangles as Bullet splits it: along (0, 0)-(1, 1) when
    // tessellated, else along (0, 1)-(1, 0). Slopes per unit of dx and dz.
    float alongRow, alongColumn;
    if (tessellated)
    {
        if (dx > dz)
        {
            alongRow = h10 - h00;
            alongColumn = h11 - h10;
        }
        else
        {
            alongRow = h11 - h01;
            alongColumn = h01 - h00;
        }
        height = h00 + dx * alongRow + dz * alongColumn;
    }
    else if (dx + dz <= 1.0f)
    {
        alongRow = h10 - h00;
        alongColumn = h01 - h00;
        height = h00 + dx * alongRow + dz * alongColumn;
    }
    else
    {
        alongRow = h11 - h01;
        alongColumn = h11 - h10;
        height = h11 - (1.0f - dx) * alongRow - (1.0f - dz) * alongColumn;
    }
    normal = btVector3(-alongRow / geometry.rowScale, 1.0f, -alongColumn / geometry.columnScale).normalized();
    return true;
}

namespace
{
// Deeper than this under the surface, a body is pushed out by the surface
// and the field's own contacts are kept only when they push it out along the
// surface's normal (within 18 degrees of it): shallower, Bullet's triangle
// contacts are those of a body resting on the ground or coming down onto it.
constexpr float kUnderSurface = 0.01f;
constexpr float kOutward = 0.95f;

// A convex against a height field: Bullet's triangle contacts, then the
// thickness. Whatever ends a step under the surface, within the thickness, is
// pushed back out along the surface's normal from its lowest point; the
// field's own contacts that would push it further in (the far side of a
// triangle it went past) go. A body deeper than the thickness is under the
// field (a cave), left alone.
class HeightFieldConvexAlgorithm final : public btActivatingCollisionAlgorithm
{
public:
    HeightFieldConvexAlgorithm(const btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
                               const btCollisionObjectWrapper* body1, bool swapped)
        : btActivatingCollisionAlgorithm(info, body0, body1), triangles(info, body0, body1, swapped), swapped(swapped)
    {
    }
    void processCollision(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                          const btDispatcherInfo& info, btManifoldResult* result) override
    {
        triangles.processCollision(body0, body1, info, result);
        PushOut(swapped ? *body1 : *body0, swapped ? *body0 : *body1, *body0, *body1, *result);
    }
    btScalar calculateTimeOfImpact(btCollisionObject* body0, btCollisionObject* body1, const btDispatcherInfo& info,
                                   btManifoldResult* result) override
    {
        return triangles.calculateTimeOfImpact(body0, body1, info, result);
    }
    void getAllContactManifolds(btManifoldArray& manifolds) override { triangles.getAllContactManifolds(manifolds); }

    // Bullet's pool holds its own algorithms' sizes only: this one is allocated apart
    // (the dispatcher frees what is not from its pool with btAlignedFree).
    struct CreateFunc final : btCollisionAlgorithmCreateFunc
    {
        explicit CreateFunc(bool swapped) { m_swapped = swapped; }
        btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                       const btCollisionObjectWrapper* body0,
                                                       const btCollisionObjectWrapper* body1) override
        {
            void* memory = btAlignedAlloc(sizeof(HeightFieldConvexAlgorithm), 16);
            return new (memory) HeightFieldConvexAlgorithm(info, body0, body1, m_swapped);
        }
    };

private:
    static void PushOut(const btCollisionObjectWrapper& convexWrap, const btCollisionObjectWrapper& fieldWrap,
                        const btCollisionObjectWrapper& body0, const btCollisionObjectWrapper& body1,
                        btManifoldResult& result);

    btConvexConcaveCollisionAlgorithm triangles;
    bool swapped;
};

void HeightFieldConvexAlgorithm::PushOut(const btCollisionObjectWrapper& convexWrap,
                                         const btCollisionObjectWrapper& fieldWrap,
                                         const btCollisionObjectWrapper& body0, const btCollisionObjectWrapper& body1,
                                         btManifoldResult& result)
{
    btPersistentManifold* manifold = result.getPersistentManifold();
    const auto* shape = static_cast<const Shape*>(fieldWrap.getCollisionShape()->getUserPointer());
    if (manifold == nullptr || shape == nullptr || shape->geometry.getType() != PxGeometryType::eHEIGHTFIELD)
        return;
    const PxHeightFieldGeometry geometry = PxGeometryHolder(shape->geometry).heightField();
    const auto* field = static_cast<const HeightField*>(geometry.heightField);
    if (field == nullptr || !(field->thickness != 0.0f))
        return;
    // A negative thickness is solid below the surface, a positive one above it.
    const float outside = field->thickness < 0.0f ? 1.0f : -1.0f;
    const float thickness = std::fabs(field->thickness);
    // The field's frame, its first sample at the origin.
    const btTransform frame = fieldWrap.getWorldTransform() * btTransform(btQuaternion::getIdentity(), -shape->collisionOffset);
    const btVector3 up = frame.getBasis().getColumn(1) * outside;
    const auto* convex = static_cast<const btConvexShape*>(convexWrap.getCollisionShape());
    const btTransform& pose = convexWrap.getWorldTransform();
    const btVector3 lowest = pose * convex->localGetSupportingVertex(-up * pose.getBasis());
    const btVector3 local = frame.invXform(lowest);
    float surface = 0.0f;
    btVector3 normal;
    if (!field->SurfaceAt(local.x(), local.z(), geometry, surface, normal))
        return;
    const float depth = outside * (surface - local.y());
    if (!(depth > kUnderSurface))
        return;
    const btVector3 highest = pose * convex->localGetSupportingVertex(up * pose.getBasis());
    if (outside * (frame.invXform(highest).y() - surface) < -thickness)
        return;
    normal.setY(normal.y() * outside);
    const btVector3 worldNormal = frame.getBasis() * normal;
    // The manifold's normal points from its second body towards its first.
    // Under the surface, a triangle's contact that pushes the body in, or
    // off the triangle sideways, is the far side of a surface it went past.
    const float towardConvex = manifold->getBody0() == convexWrap.getCollisionObject() ? 1.0f : -1.0f;
    float deepest = 0.0f;
    for (int i = manifold->getNumContacts() - 1; i >= 0; --i)
    {
        const btManifoldPoint& point = manifold->getContactPoint(i);
        const float along = towardConvex * point.m_normalWorldOnB.dot(worldNormal);
        if (along < kOutward)
            manifold->removeContactPoint(i);
        else
            deepest = std::max(deepest, -point.getDistance() * along);
    }
    // Contacts that push it out already (a body resting or sinking in from above).
    if (deepest >= 0.5f * depth)
        return;
    // One contact as deep as the lowest point, under the convex's centre, so
    // that the push lifts it without turning it.
    const float separation = -depth * std::fabs(normal.y());
    const btVector3 centre = pose.getOrigin();
    const btVector3 under = centre - worldNormal * (worldNormal.dot(centre - lowest));
    const btVector3 onField = under - worldNormal * separation;
    result.setShapeIdentifiersA(body0.m_partId, body0.m_index);
    result.setShapeIdentifiersB(body1.m_partId, body1.m_index);
    if (towardConvex > 0.0f)
        result.addContactPoint(worldNormal, onField, separation);
    else
        result.addContactPoint(-worldNormal, under, separation);
}

HeightFieldConvexAlgorithm::CreateFunc g_ConvexField(false);
HeightFieldConvexAlgorithm::CreateFunc g_FieldConvex(true);

// A convex against a triangle (of a height field or a triangle mesh): GJK
// finds one point a step, and a small body resting on one point rocks on it;
// Bullet's perturbation finds the whole face's points at once.
struct TriangleContacts
{
    TriangleContacts() : create(&depth)
    {
        create.m_numPerturbationIterations = 3;
        create.m_minimumPointsPerturbationThreshold = 3;
    }
    btGjkEpaPenetrationDepthSolver depth;
    btConvexConvexAlgorithm::CreateFunc create;
};
TriangleContacts g_TriangleContacts;

// The sweep of a body's sphere from where it is to where the step takes it:
// the nearest surface it moves into, among the objects whose shapes and the
// body's ask the scene's filter for continuous detection.
class ContinuousSweep final : public btCollisionWorld::ClosestConvexResultCallback
{
public:
    ContinuousSweep(const Scene& scene, const btRigidBody& body, const btVector3& from, const btVector3& to,
                    btScalar allowedPenetration)
        : ClosestConvexResultCallback(from, to), scene(scene), body(body), allowedPenetration(allowedPenetration)
    {
        m_collisionFilterGroup = body.getBroadphaseProxy()->m_collisionFilterGroup;
        m_collisionFilterMask = body.getBroadphaseProxy()->m_collisionFilterMask;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return other != &body && other->hasContactResponse() && ClosestConvexResultCallback::needsCollision(proxy) &&
               scene.AsksContinuous(body, *other);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& hit, bool normalInWorldSpace) override
    {
        if (hit.m_hitCollisionObject == &body || !hit.m_hitCollisionObject->hasContactResponse())
            return 1.0f;
        const btVector3 normal = normalInWorldSpace ? hit.m_hitNormalLocal
                                                    : hit.m_hitCollisionObject->getWorldTransform().getBasis() *
                                                          hit.m_hitNormalLocal;
        // Moving along or away from the surface: no time of impact (nor a slight penetration).
        if (normal.dot(m_convexToWorld - m_convexFromWorld) >= -allowedPenetration)
            return 1.0f;
        return ClosestConvexResultCallback::addSingleResult(hit, normalInWorldSpace);
    }

private:
    const Scene& scene;
    const btRigidBody& body;
    btScalar allowedPenetration;
};

// The discrete world with Bullet's continuous detection extended to bodies
// of any shape (Bullet keeps it to convex ones): the same swept sphere,
// motion threshold, predictive contacts and motion clamping.
class KitWorld final : public btDiscreteDynamicsWorld
{
public:
    KitWorld(Scene& scene, btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
             btCollisionConfiguration* configuration)
        : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), scene(scene)
    {
    }

protected:
    void createPredictiveContacts(btScalar dt) override
    {
        if (!Partition())
            return btDiscreteDynamicsWorld::createPredictiveContacts(dt);
        releasePredictiveContacts();
        for (btRigidBody* body : continuous)
        {
            btTransform predicted;
            const btCollisionObject* hit = nullptr;
            btScalar fraction = 1.0f;
            btVector3 normal;
            if (!Sweep(*body, dt, predicted, hit, fraction, normal))
                continue;
            const btVector3 travel = (predicted.getOrigin() - body->getWorldTransform().getOrigin()) * fraction;
            const btScalar distance = travel.dot(-normal);
            btPersistentManifold* manifold = m_dispatcher1->getNewManifold(body, hit);
            m_predictiveManifolds.push_back(manifold);
            const btVector3 onHit = body->getWorldTransform().getOrigin() + travel;
            btManifoldPoint point(btVector3(0, 0, 0), hit->getWorldTransform().inverse() * onHit, normal, distance);
            btManifoldPoint& added = manifold->getContactPoint(manifold->addManifoldPoint(point, true));
            added.m_combinedRestitution = 0;
            added.m_combinedFriction = gCalculateCombinedFrictionCallback(body, hit);
            added.m_positionWorldOnA = body->getWorldTransform().getOrigin();
            added.m_positionWorldOnB = onHit;
        }
    }
    void integrateTransforms(btScalar dt) override
    {
        if (!Partition())
            return btDiscreteDynamicsWorld::integrateTransforms(dt);
        if (!discrete.empty())
            integrateTransformsInternal(discrete.data(), static_cast<int>(discrete.size()), dt);
        for (btRigidBody* body : continuous)
        {
            body->setHitFraction(1.0f);
            if (!body->isActive() || body->isStaticOrKinematicObject())
                continue;
            btTransform predicted;
            const btCollisionObject* hit = nullptr;
            btScalar fraction = 1.0f;
            btVector3 normal;
            if (Sweep(*body, dt, predicted, hit, fraction, normal))
            {
                // Only as far as the surface: what the solver left of the motion.
                body->setHitFraction(fraction);
                body->predictIntegratedTransform(dt * fraction, predicted);
                body->setHitFraction(0.0f);
            }
            body->proceedToTransform(predicted);
        }
    }

private:
    // The bodies that ask for continuous detection apart from the others; false when none does.
    bool Partition()
    {
        continuous.clear();
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
            if (m_nonStaticRigidBodies[i]->getCcdSquareMotionThreshold() > 0.0f)
                continuous.push_back(m_nonStaticRigidBodies[i]);
        if (continuous.empty())
            return false;
        discrete.clear();
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
            if (!(m_nonStaticRigidBodies[i]->getCcdSquareMotionThreshold() > 0.0f))
                discrete.push_back(m_nonStaticRigidBodies[i]);
        return true;
    }
    // Where the step takes the body, and, when it moves more than its
    // threshold, the first surface its sphere meets on the way.
    bool Sweep(btRigidBody& body, btScalar dt, btTransform& predicted, const btCollisionObject*& hit,
               btScalar& fraction, btVector3& normal)
    {
        body.predictIntegratedTransform(dt, predicted);
        if (!body.isActive() || body.isStaticOrKinematicObject() || !getDispatchInfo().m_useContinuous)
            return false;
        const btScalar motion = (predicted.getOrigin() - body.getWorldTransform().getOrigin()).length2();
        if (!(body.getCcdSquareMotionThreshold() < motion))
            return false;
        ContinuousSweep sweep(scene, body, body.getWorldTransform().getOrigin(), predicted.getOrigin(),
                              getDispatchInfo().m_allowedCcdPenetration);
        btSphereShape sphere(body.getCcdSweptSphereRadius());
        btTransform to = predicted;
        to.setBasis(body.getWorldTransform().getBasis());
        convexSweepTest(&sphere, body.getWorldTransform(), to, sweep);
        if (!sweep.hasHit() || !(sweep.m_closestHitFraction < 1.0f))
            return false;
        hit = sweep.m_hitCollisionObject;
        fraction = sweep.m_closestHitFraction;
        normal = sweep.m_hitNormalWorld;
        return true;
    }

    Scene& scene;
    std::vector<btRigidBody*> continuous, discrete;
};
}  // namespace

void RegisterContactAlgorithms(btCollisionDispatcher& dispatcher)
{
    for (int type = 0; type < CONCAVE_SHAPES_START_HERE; ++type)
        if (btBroadphaseProxy::isConvex(type))
        {
            dispatcher.registerCollisionCreateFunc(type, TERRAIN_SHAPE_PROXYTYPE, &g_ConvexField);
            dispatcher.registerCollisionCreateFunc(TERRAIN_SHAPE_PROXYTYPE, type, &g_FieldConvex);
            if (type != TRIANGLE_SHAPE_PROXYTYPE)
                dispatcher.registerCollisionCreateFunc(type, TRIANGLE_SHAPE_PROXYTYPE, &g_TriangleContacts.create);
        }
}

btDiscreteDynamicsWorld* CreateWorld(Scene& scene, btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                     btConstraintSolver* solver, btCollisionConfiguration* configuration)
{
    return new KitWorld(scene, dispatcher, broadphase, solver, configuration);
}

bool Scene::AsksContinuous(const btCollisionObject& body, const btCollisionObject& other) const
{
    if (other.getUserIndex() == Shape::kTriggerTag)
        return false;
    const auto* a = static_cast<const PxRigidActor*>(body.getUserPointer());
    const auto* b = static_cast<const PxRigidActor*>(other.getUserPointer());
    if (a == nullptr || b == nullptr)
        return false;
    auto coreOf = [](const PxRigidActor& actor) -> const ActorCore& {
        return actor.getType() == PxActorType::eRIGID_DYNAMIC ? static_cast<const RigidDynamic&>(actor).core
                                                              : static_cast<const RigidStatic&>(actor).core;
    };
    auto simulates = [](const Shape* shape) {
        return (shape->flags & PxShapeFlag::eSIMULATION_SHAPE) && !(shape->flags & PxShapeFlag::eTRIGGER_SHAPE);
    };
    for (const Shape* mine : coreOf(*a).shapes)
        if (simulates(mine))
            for (const Shape* theirs : coreOf(*b).shapes)
                if (simulates(theirs))
                {
                    uint16_t pairFlags = 0;
                    const uint32_t filter = FilterPair(*mine, *theirs, pairFlags);
                    if (!(filter & (PxFilterFlag::eKILL | PxFilterFlag::eSUPPRESS)) &&
                        (pairFlags & PxPairFlag::eDETECT_CCD_CONTACT))
                        return true;
                }
    return false;
}
}  // namespace physx::kit
