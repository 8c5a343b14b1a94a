/*
 * Checks the helpers between the engine and its physics: segment bounds and overlap, vertex
 * welding, the conversion of collision records to managed objects, and the cache of cooked physics
 * meshes. The first two groups are plain calls with worked values. The collision tests build a
 * record, convert it and read the managed fields back. The cache tests install a fake physics
 * interface that logs cooking and releasing, so the order of calls can be compared as a list of
 * strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Dynamics/CollisionRecord.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Misc/MeshPhysicsCache.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Misc/WeldVertices.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
// ---- segments

TEST(PhysicsHelpers, SegmentBatchBounds)
{
    // The two vectors are end points, not a start and a direction. Read as a direction, the second
    // segment would end at x -2 and the largest x would be 1 instead of 2.
    const ParticleRay segments[] = {
        {1, Vector3f(0, 0, 0), Vector3f(1, -2, 3)},
        {2, Vector3f(-4, 5, 0.5f), Vector3f(2, 0, 0)},
    };
    const MinMaxAABB bounds = CalculateSegmentBatchBounds(segments, 2);
    EXPECT_EQ(Vector3f(-4, -2, 0), bounds.GetMin());
    EXPECT_EQ(Vector3f(2, 5, 3), bounds.GetMax());

    // No segments give an inverted box, with min at +infinity and max at -infinity, so the first
    // point merged into it would set both.
    const MinMaxAABB empty = CalculateSegmentBatchBounds(nullptr, 0);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Vector3f(inf, inf, inf), empty.GetMin());
    EXPECT_EQ(Vector3f(-inf, -inf, -inf), empty.GetMax());
}

TEST(PhysicsHelpers, SegmentOverlapCountsTouchingFaces)
{
    // The segment's box spans x 0..2 (reversed end points), y and z 0..1.
    const ParticleRay segment = {0, Vector3f(2, 1, 1), Vector3f(0, 0, 0)};
    // The box is given as centre and half size: 5 - 1 = 4 and 5 + 1 = 6.
    const AABB apart(Vector3f(5, 0.5f, 0.5f), Vector3f(1, 1, 1));     // x 4..6
    const AABB touching(Vector3f(3, 0.5f, 0.5f), Vector3f(1, 1, 1));  // x 2..4: the faces meet
    const AABB aboveInY(Vector3f(1, 3, 0.5f), Vector3f(1, 1, 1));     // y 2..4
    // Lies wholly within the segment's box, so an overlap must be found even where no faces cross.
    const AABB inside(Vector3f(1, 0.5f, 0.5f), Vector3f(0.1f, 0.1f, 0.1f));

    EXPECT_FALSE(SegmentOverlapsAnyBox(segment, nullptr, 0));
    const AABB none[] = {apart, aboveInY};
    EXPECT_FALSE(SegmentOverlapsAnyBox(segment, none, 2));
    const AABB one[] = {apart, aboveInY, touching};
    EXPECT_TRUE(SegmentOverlapsAnyBox(segment, one, 3));
    EXPECT_TRUE(SegmentOverlapsAnyBox(segment, &inside, 1));
    // Only count boxes are looked at.
    EXPECT_FALSE(SegmentOverlapsAnyBox(segment, one, 2));
}

// ---- welding

TEST(PhysicsHelpers, WeldingSixteenBit)
{
    dynamic_array<Vector3f> positions;
    for (const Vector3f& v : {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 0), Vector3f(2, 0, 0)})
        positions.push_back(v);
    dynamic_array<uint16_t> indices;
    for (uint16_t i : {0, 1, 2, 3, 2, 1})
        indices.push_back(i);
    // The remap has one entry for each old vertex and gives its new number. Vertex 2 equals vertex
    // 0 and becomes 0, and vertex 3 moves up to 2, so the indices 0 1 2 3 2 1 turn into 0 1 0 2 0
    // 1.
    dynamic_array<uint16_t> remap;
    EXPECT_TRUE(WeldVertices(positions, indices, remap));
    EXPECT_EQ((std::vector<Vector3f>{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(2, 0, 0)}),
              std::vector<Vector3f>(positions.begin(), positions.end()));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 2}), std::vector<uint16_t>(remap.begin(), remap.end()));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 2, 0, 1}), std::vector<uint16_t>(indices.begin(), indices.end()));

    // All distinct: nothing changes, remap is the identity.
    dynamic_array<uint16_t> before(indices);
    // The return value tells whether something was merged; the remap is filled even when nothing
    // was.
    EXPECT_FALSE(WeldVertices(positions, indices, remap));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), std::vector<uint16_t>(remap.begin(), remap.end()));
    EXPECT_EQ(std::vector<uint16_t>(before.begin(), before.end()), std::vector<uint16_t>(indices.begin(), indices.end()));

    // NaN never equals itself, so NaN vertices stay apart.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    dynamic_array<Vector3f> nans;
    nans.push_back(Vector3f(nan, 0, 0));
    nans.push_back(Vector3f(nan, 0, 0));
    dynamic_array<uint16_t> noIndices;
    EXPECT_FALSE(WeldVertices(nans, noIndices, remap));
    EXPECT_EQ(2u, nans.size());
}

TEST(PhysicsHelpers, WeldingRefusesMoreThanSixteenBitVertices)
{
    // 65,537 positions, all the same: welding would need vertex numbers the
    // 16-bit remap cannot hold, so nothing is welded.
    dynamic_array<Vector3f> positions(65537, Vector3f(1, 2, 3));
    dynamic_array<uint16_t> indices;
    indices.push_back(0);
    indices.push_back(65535);
    dynamic_array<uint16_t> remap;
    // A leftover entry, there to show that a refused call empties the remap instead of leaving old
    // numbers in it.
    remap.push_back(7);
    EXPECT_FALSE(WeldVertices(positions, indices, remap));
    EXPECT_EQ(65537u, positions.size());
    EXPECT_EQ(65535, indices[1]);
    EXPECT_TRUE(remap.empty());

    // Exactly 65,536 still welds.
    positions.resize_initialized(65536, Vector3f(1, 2, 3));
    // The highest vertex number is now 65535, which still fits into 16 bits. All positions are
    // equal, so one remains and index 65535 becomes 0.
    EXPECT_TRUE(WeldVertices(positions, indices, remap));
    EXPECT_EQ(1u, positions.size());
    EXPECT_EQ(0, indices[1]);
}

// ---- collisions

// A reader of the collisions made (of the engine assembly's managed classes).
class CollisionTest : public SceneTest
{
protected:
    // Converting a collision needs the managed classes that the scene fixture provides.
    void SetUp() override
    {
        SceneTest::SetUp();
    }
    void TearDown() override
    {
        orvex::test::ClearTestImages();
        SceneTest::TearDown();
    }
    // The collision's fields and its contacts, read back.
    void Read(ScriptingObjectPtr collision)
    {
        // A failed ASSERT leaves only this helper, so the fields then still hold the previous
        // collision.
        ASSERT_STREQ("Collision", ScriptingClassGetName(ScriptingObjectGetClass(collision)));
        fields = *ScriptingObjectGetDataAs<ScriptingCollision>(collision);
        EXPECT_STREQ("ContactPoint", ScriptingClassGetName(ScriptingArrayGetElementClass(fields.contacts)));
        // Read is called several times in a test, so contacts of the collision before must not
        // remain.
        contacts.clear();
        for (size_t i = 0; i < ScriptingArrayLength(fields.contacts); ++i)
            contacts.push_back(*ScriptingArrayElement<ScriptingContactPoint>(fields.contacts, i));
    }
    // Goes from a managed wrapper back to the engine object it stands for, so tests can compare
    // plain pointers.
    static Object* Native(ScriptingObjectPtr wrapper) { return ScriptingObjectGetCachedPtr(wrapper); }

    ScriptingCollision fields{};
    std::vector<ScriptingContactPoint> contacts;
};

// The same record is converted for both values of sideFlag. The flag decides which pair of objects
// is reported, whether the velocity or the normals are negated, and which collider of a contact
// counts as "this".
TEST_F(CollisionTest, SidesChooseReferencesVelocityAndNormals)
{
    Object& bodyA = *Object::Produce(ClassNameToID("Rigidbody"), 0, kMemBaseObject, kCreateDefault);
    Object& colliderA = *Object::Produce(ClassNameToID("BoxCollider"), 0, kMemBaseObject, kCreateDefault);
    Object& colliderB = *Object::Produce(ClassNameToID("SphereCollider"), 0, kMemBaseObject, kCreateDefault);

    // The contacts form a linked list on the stack, built from the tail so that the first can
    // point to the second.
    CollisionContact second;
    second.colliderX = &colliderA;
    second.colliderY = nullptr;  // a missing collider has ID 0
    second.point = Vector3f(4, 5, 6);
    second.normal = Vector3f(0, 0, 1);
    CollisionContact first;
    first.next = &second;
    first.colliderX = &colliderA;
    first.colliderY = &colliderB;
    first.point = Vector3f(1, 2, 3);
    first.normal = Vector3f(0, 1, 0);

    CollisionRecord report;
    report.firstA = &bodyA;
    report.secondA = &colliderA;
    // Both references of side B name one object, which lets the test check that they share a
    // wrapper.
    report.firstB = &colliderB;
    report.secondB = &colliderB;
    report.relativeVelocity = Vector3f(1, -2, 3);
    report.contacts = &first;
    report.contactCount = 2;

    // With the flag off, side B is reported, the velocity is negated, and the normals and the
    // collider order stay as recorded.
    report.sideFlag = false;
    Read(CreateScriptingCollision(report));
    EXPECT_EQ(Vector3f(-1, 2, -3), fields.relativeVelocity);
    EXPECT_EQ(&colliderB, Native(fields.first));
    // One wrapper per engine object.
    EXPECT_EQ(fields.first, fields.second);
    ASSERT_EQ(2u, contacts.size());
    EXPECT_EQ(Vector3f(1, 2, 3), contacts[0].point);
    EXPECT_EQ(Vector3f(0, 1, 0), contacts[0].normal);
    EXPECT_EQ(colliderA.GetInstanceID(), contacts[0].thisColliderInstanceID);
    EXPECT_EQ(colliderB.GetInstanceID(), contacts[0].otherColliderInstanceID);
    EXPECT_EQ(0, contacts[1].otherColliderInstanceID);

    // With the flag on, side A is reported with the velocity as recorded. The normals are negated
    // and the two colliders change places, so the missing collider's ID 0 moves to the "this"
    // side.
    report.sideFlag = true;
    Read(CreateScriptingCollision(report));
    EXPECT_EQ(Vector3f(1, -2, 3), fields.relativeVelocity);
    EXPECT_EQ(&bodyA, Native(fields.first));
    EXPECT_EQ(&colliderA, Native(fields.second));
    EXPECT_EQ(Vector3f(0, -1, 0), contacts[0].normal);
    EXPECT_EQ(colliderB.GetInstanceID(), contacts[0].thisColliderInstanceID);
    EXPECT_EQ(colliderA.GetInstanceID(), contacts[0].otherColliderInstanceID);
    EXPECT_EQ(0, contacts[1].thisColliderInstanceID);
    EXPECT_EQ(Vector3f(0, 0, -1), contacts[1].normal);

    // No contacts: an empty array. A count larger than the list leaves the
    // missing elements zero instead of reading past the list. No object: no
    // reference.
    report.contacts = nullptr;
    report.contactCount = 0;
    // The flag is still on, so clearing side A's second object is what empties the second
    // reference.
    report.secondA = nullptr;
    Read(CreateScriptingCollision(report));
    EXPECT_TRUE(contacts.empty());
    EXPECT_NE(nullptr, fields.contacts);
    EXPECT_EQ(nullptr, fields.second);
    report.contacts = &second;
    // The list now holds a single contact, so elements 1 and 2 of the array have nothing to be
    // filled from.
    report.contactCount = 3;
    ScriptingObjectPtr collision = CreateScriptingCollision(report);
    Read(collision);
    ASSERT_EQ(3u, contacts.size());
    EXPECT_EQ(Vector3f(4, 5, 6), contacts[0].point);
    EXPECT_EQ(Vector3f(0, 0, 0), contacts[2].point);

    // The physics interface hands reports on to the same conversion.
    FakePhysics physics;
    Read(physics.CreateScriptingCollision(report));
    EXPECT_EQ(3u, contacts.size());

    // Without the managed classes there is nothing to make.
    orvex::test::ScopedScriptManager withoutAssemblies(std::vector<std::string>{});
    EXPECT_EQ(nullptr, CreateScriptingCollision(report));
}

// ---- the physics-mesh cache

// Cooks numbered handles and records every cooking and release.
class CookingPhysics : public FakePhysics
{
public:
    // Handles are made-up addresses, 16 for the first and 32 for the second, which are not to be
    // dereferenced. Dividing by 16 in the release calls gives the number back. A failed cooking is
    // logged too, so the tests can count attempts.
    void* CreateCollisionMesh(Object& mesh, bool convex, const Matrix4x4f& transform, int flags) override
    {
        calls.push_back(convex ? "cook convex" : "cook triangle");
        // The cache has to cook without a transform and without flags; this is checked on every
        // call.
        EXPECT_TRUE(transform.IsIdentity());
        EXPECT_EQ(0, flags);
        if (failCooking)
            return nullptr;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(++cooked * 16));
    }
    // The two overloads differ only in the mesh type, so the log also proves that a handle was
    // released as the kind it was cooked as.
    void ReleaseKitObject(physx::PxConvexMesh* mesh) override
    {
        calls.push_back("release convex " + std::to_string(reinterpret_cast<uintptr_t>(mesh) / 16));
    }
    void ReleaseKitObject(physx::PxTriangleMesh* mesh) override
    {
        calls.push_back("release triangle " + std::to_string(reinterpret_cast<uintptr_t>(mesh) / 16));
    }
    std::vector<std::string> calls;
    int cooked = 0;
    bool failCooking = false;
};

class MeshPhysicsCacheTest : public SceneTest
{
protected:
    // The fixture's own physics object is installed for the whole process, so TearDown must remove
    // it before the fixture is destroyed.
    void SetUp() override
    {
        SceneTest::SetUp();
        SetIPhysics(&physics);
        mesh = Object::Produce(ClassNameToID("Mesh"), 0, kMemBaseObject, kCreateDefault);
    }
    void TearDown() override
    {
        SetIPhysics(nullptr);
        SceneTest::TearDown();
    }
    CookingPhysics physics;
    Object* mesh = nullptr;
};

TEST_F(MeshPhysicsCacheTest, CooksOncePerKindAndReleasesConvexFirst)
{
    MeshPhysicsCache cache;
    // An empty cache has nothing that could be out of date, so marking it has no effect.
    cache.MarkDirty();
    EXPECT_FALSE(cache.IsDirty());

    physx::PxConvexMesh* convex = cache.GetConvexMesh(*mesh);
    EXPECT_NE(nullptr, convex);
    // The second request returns the held handle, and the log still shows a single cooking.
    EXPECT_EQ(convex, cache.GetConvexMesh(*mesh));
    EXPECT_EQ((std::vector<std::string>{"cook convex"}), physics.calls);
    cache.MarkDirty();
    EXPECT_TRUE(cache.IsDirty());

    physx::PxTriangleMesh* triangle = cache.GetTriangleMesh(*mesh);
    EXPECT_NE(nullptr, triangle);
    cache.Release();
    // The numbers follow the order of cooking: convex was handle 1 and triangle handle 2.
    EXPECT_EQ((std::vector<std::string>{"cook convex", "cook triangle", "release convex 1", "release triangle 2"}),
              physics.calls);
    EXPECT_EQ(nullptr, cache.PeekConvexMesh());
    EXPECT_EQ(nullptr, cache.PeekTriangleMesh());
    // Releasing does not clear the dirty flag; releasing an empty cache calls nothing.
    EXPECT_TRUE(cache.IsDirty());
    physics.calls.clear();
    cache.Release();
    EXPECT_TRUE(physics.calls.empty());
    // Clear is what resets the flag, and it returns the cache so that calls can be chained.
    EXPECT_FALSE(cache.Clear().IsDirty());
}

TEST_F(MeshPhysicsCacheTest, UsageFlagsAndFailedCooking)
{
    {
        // The inner scope makes the destructor run before the last count: two cookings and two
        // releases give 4 calls.
        MeshPhysicsCache cache;
        // 6 is 2 + 4, so both kinds are requested at once.
        cache.CreateForUsage(*mesh, 6);
        EXPECT_EQ((std::vector<std::string>{"cook convex", "cook triangle"}), physics.calls);
        // Already held: nothing more is cooked.
        cache.CreateForUsage(*mesh, 6);
        EXPECT_EQ(2u, physics.calls.size());
        EXPECT_EQ(&cache, &cache.Touch());
    }
    // The destructor released both.
    EXPECT_EQ(4u, physics.calls.size());

    physics.calls.clear();
    MeshPhysicsCache none;
    none.CreateForUsage(*mesh, 0);
    // Bit 1 asks for neither kind and cooks as little as 0 does.
    none.CreateForUsage(*mesh, 1);
    EXPECT_TRUE(physics.calls.empty());
    // Each stored bit asks for its own kind: 2 convex, 4 triangle.
    for (uint32_t bit : {2u, 4u})
    {
        MeshPhysicsCache one;
        // The log is emptied in each round because the cache of the round before has logged its
        // release on destruction.
        physics.calls.clear();
        one.CreateForUsage(*mesh, bit);
        EXPECT_EQ((std::vector<std::string>{bit == 2 ? "cook convex" : "cook triangle"}), physics.calls);
        EXPECT_EQ(bit == 2, one.PeekConvexMesh() != nullptr);
    }
    physics.calls.clear();

    // A failed cooking is not remembered: the next request cooks again.
    physics.failCooking = true;
    EXPECT_EQ(nullptr, none.GetTriangleMesh(*mesh));
    EXPECT_EQ(nullptr, none.GetTriangleMesh(*mesh));
    EXPECT_EQ((std::vector<std::string>{"cook triangle", "cook triangle"}), physics.calls);
    // After two failures the cache holds no handle, so it still cannot become dirty.
    none.MarkDirty();
    EXPECT_FALSE(none.IsDirty());

    // Without a physics module nothing is cooked and held handles are dropped.
    physics.failCooking = false;
    // A convex handle is taken while physics is still installed, so the release below has
    // something to drop.
    none.GetConvexMesh(*mesh);
    SetIPhysics(nullptr);
    EXPECT_EQ(nullptr, none.GetTriangleMesh(*mesh));
    none.Release();
    EXPECT_EQ(nullptr, none.PeekConvexMesh());
}
}
