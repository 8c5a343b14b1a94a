// Assets destroyed or reloaded while colliders use them, with bodies in
// contact through the next fixed steps (which read the shapes' materials and
// meshes on the step's thread): nothing is read after it is freed, and what a
// shape still holds stays what it was until the collider is built again.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "tests/Runtime/Physics/MeshPhysicsTest.h"
#include "tests/support/PhysicsMeshes.h"

namespace orvex::test
{
namespace
{
// Runs each asset scenario as one instance of a single parameterised test. The scenarios are
// member functions of the fixture; kCases pairs each with a name, and the TEST_P body calls the
// chosen one through its member pointer. Each scenario lets a body settle on a floor, destroys or
// changes the asset in use, steps again and compares the body's height and the collider's shape
// with what should remain. This forward declaration lets LifetimeCase name the member pointer type
// before the class is defined.
class AssetLifetimeTest;
struct LifetimeCase
{
    const char* name;
    void (AssetLifetimeTest::*run)();
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LifetimeCase; without it a failure would print the struct's raw bytes.
void PrintTo(const LifetimeCase& c, std::ostream* out)
{
    *out << c.name;
}

// The scenarios are public because kCases takes their addresses from outside the class.
class AssetLifetimeTest : public MeshPhysicsTest, public ::testing::WithParamInterface<LifetimeCase>
{
public:
    static PhysicMaterial& MakeMaterial(float friction, float bounciness)
    {
        auto& asset = *static_cast<PhysicMaterial*>(
            Object::Produce(PhysicMaterial::kClassID, 0, kMemBaseObject, kCreateDefault));
        asset.dynamicFriction = asset.staticFriction = friction;
        asset.bounciness = bounciness;
        // The fields are plain data until this call hands them to the kit material; the reload
        // scenario uses the same call to push changed values.
        asset.OnAfterLoad(0);
        return asset;
    }
    static physx::PxMaterial* KitMaterialOf(const Collider& collider)
    {
        physx::PxMaterial* material = nullptr;
        // Null means either that the collider has no shape or that the shape reported no material.
        return collider.GetShape() != nullptr && collider.GetShape()->getMaterials(&material, 1) == 1 ? material
                                                                                                      : nullptr;
    }
    // A ball of radius 0.5 resting on what is below it after a short drop.
    GameObject& RestingBall(float floorTop)
    {
        // The ball's underside starts 0.2 above the floor. With floorTop 0.5 the centre starts at
        // 1.2 and settles at 1.0.
        GameObject& ball = Make("ball", Vector3f(0.3f, floorTop + 0.7f, -0.2f));
        Add<SphereCollider>(ball);
        Add<Rigidbody>(ball);
        Step(50);
        EXPECT_NEAR(floorTop + 0.5f, PositionOf(ball).y, 0.02f) << "resting before the asset changes";
        return ball;
    }

    void MaterialDestroyedUnderARestingBallAndItsFloor()
    {
        PhysicMaterial& asset = MakeMaterial(0.3f, 0.0f);
        GameObject& floor = Make("floor", Vector3f(0, 0, 0));
        // A box 1 high centred on the origin has its top at 0.5, the value passed to RestingBall.
        BoxCollider& ground = AddBox(floor, Vector3f(4, 1, 4));
        ground.SetMaterial(&asset);
        GameObject& ball = RestingBall(0.5f);
        SphereCollider& sphere = *ball.QueryComponent<SphereCollider>();
        sphere.SetMaterial(&asset);
        DestroySingleObject(&asset);
        // A resting body may have fallen asleep, and then the next steps would not work on its
        // contacts or read the materials.
        ball.QueryComponent<Rigidbody>()->WakeUp();
        Step(30);
        EXPECT_NEAR(1.0f, PositionOf(ball).y, 0.02f) << "still resting, contacts combining its shapes' materials";
        ASSERT_NE(nullptr, KitMaterialOf(sphere));
        EXPECT_FLOAT_EQ(0.3f, KitMaterialOf(sphere)->getDynamicFriction())
            << "the shape keeps the material it was given";
        sphere.ReCreate();
        EXPECT_EQ(GetDefaultKitMaterial(), KitMaterialOf(sphere)) << "built again without the asset";
        Step(5);
    }
    void MaterialReloadedUnderItsColliders()
    {
        PhysicMaterial& asset = MakeMaterial(0.3f, 0.0f);
        GameObject& floor = Make("floor", Vector3f(0, 0, 0));
        AddBox(floor, Vector3f(4, 1, 4)).SetMaterial(&asset);
        GameObject& ball = RestingBall(0.5f);
        // Kept to compare identity: the shapes point at this object, so updating it in place
        // reaches them without building them again.
        physx::PxMaterial* before = KitMaterialOf(*floor.QueryComponent<BoxCollider>());
        asset.bounciness = 1.0f;
        asset.dynamicFriction = 0.1f;
        asset.OnAfterLoad(0);
        EXPECT_EQ(before, KitMaterialOf(*floor.QueryComponent<BoxCollider>())) << "the same kit material";
        EXPECT_FLOAT_EQ(1.0f, before->getRestitution());
        EXPECT_FLOAT_EQ(0.1f, before->getDynamicFriction());
        Step(10);
        EXPECT_NEAR(1.0f, PositionOf(ball).y, 0.05f);
    }
    void HullMeshDestroyedUnderALandedBody()
    {
        GameObject& floor = Make("floor", Vector3f(0, 0, 0));
        AddBox(floor, Vector3f(4, 1, 4));
        Mesh& cube = MakeCubeMesh();
        GameObject& crate = Make("crate", Vector3f(0, 1.2f, 0));
        Add<Rigidbody>(crate);
        // Built as a convex hull because the crate is a dynamic body, for which PhysX does not
        // simulate triangle meshes.
        MeshCollider& hull = AddMeshCollider(crate, cube, true);
        // Landed, and still awake.
        Step(15);
        EXPECT_NEAR(1.0f, PositionOf(crate).y, 0.05f);
        DestroySingleObject(&cube);
        EXPECT_EQ(nullptr, hull.GetShape()) << "the collider lets go with its mesh";
        Step(30);
        // The floor's top is at 0.5, so a centre below it means the crate has sunk through; with
        // its hull it would rest at 1.0.
        EXPECT_LT(PositionOf(crate).y, 0.5f) << "nothing holds the body up any more";
        // A NaN already fails the comparison above; this also rules out minus infinity.
        EXPECT_TRUE(std::isfinite(PositionOf(crate).y));
    }
    // A ball resting on a triangle floor over the grid mesh at y -5.
    GameObject& BallOnAGrid(Mesh*& grid, MeshCollider*& ground)
    {
        // Handed back through the parameters because the callers go on to destroy or change the
        // mesh and to check or rebuild the collider.
        grid = &MakeGridMesh(4, 8.0f);
        GameObject& floor = Make("floor", Vector3f(0, -5, 0));
        ground = &AddMeshCollider(floor, *grid);
        GameObject& ball = Make("ball", Vector3f(0, -4, 0));
        Add<SphereCollider>(ball);
        Add<Rigidbody>(ball);
        Step(50);
        EXPECT_NEAR(-4.5f, PositionOf(ball).y, 0.02f);
        return ball;
    }
    void TriangleMeshDestroyedUnderABallOnIt()
    {
        Mesh* grid = nullptr;
        MeshCollider* collider = nullptr;
        GameObject& ball = BallOnAGrid(grid, collider);
        MeshCollider& ground = *collider;
        const float rest = PositionOf(ball).y;
        DestroySingleObject(grid);
        EXPECT_EQ(nullptr, ground.GetShape());
        Step(20);
        EXPECT_LT(PositionOf(ball).y, rest - 0.5f) << "the floor went with its mesh";
    }
    void MeshVerticesChangedUnderItsCollider()
    {
        Mesh* mesh = nullptr;
        MeshCollider* collider = nullptr;
        GameObject& ball = BallOnAGrid(mesh, collider);
        Mesh& grid = *mesh;
        MeshCollider& ground = *collider;
        const float rest = PositionOf(ball).y;
        std::vector<Vector3f> lowered;
        // A grid of 4 cells a side has 5 x 5 = 25 vertices, 2 apart from -4 to 4. For i = 7 this
        // gives x = 0 and z = -2. The local height of -2 lies at -7 in the world, as the floor
        // object is at -5.
        for (int i = 0; i < 25; ++i)
            lowered.emplace_back(-4.0f + 2.0f * float(i % 5), -2.0f, -4.0f + 2.0f * float(i / 5));
        grid.SetVertices(lowered.data(), static_cast<uint32_t>(lowered.size()));
        Step(20);
        EXPECT_NEAR(rest, PositionOf(ball).y, 0.02f) << "the shape keeps the kit mesh it was built over";
        ground.ReCreate();
        // The ball has 2 units to fall to the new surface, hence more steps than before.
        Step(60);
        EXPECT_NEAR(-7.0f + 0.5f, PositionOf(ball).y, 0.05f) << "built again over the new vertices";
    }
};

// A scenario runs only if it is listed here.
const LifetimeCase kCases[] = {
    {"MaterialDestroyedUnderARestingBallAndItsFloor", &AssetLifetimeTest::MaterialDestroyedUnderARestingBallAndItsFloor},
    {"MaterialReloadedUnderItsColliders", &AssetLifetimeTest::MaterialReloadedUnderItsColliders},
    {"HullMeshDestroyedUnderALandedBody", &AssetLifetimeTest::HullMeshDestroyedUnderALandedBody},
    {"TriangleMeshDestroyedUnderABallOnIt", &AssetLifetimeTest::TriangleMeshDestroyedUnderABallOnIt},
    {"MeshVerticesChangedUnderItsCollider", &AssetLifetimeTest::MeshVerticesChangedUnderItsCollider},
};

TEST_P(AssetLifetimeTest, LeavesNothingDanglingUnderItsColliders)
{
    (this->*GetParam().run)();
}

// The names replace the default index in the test's name, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Assets, AssetLifetimeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LifetimeCase>& info) { return info.param.name; });
}  // namespace
}  // namespace orvex::test
