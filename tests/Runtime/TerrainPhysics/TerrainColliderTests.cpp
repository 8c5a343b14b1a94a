// The terrain collider over the real physics module: a box resting on a
// plateau at its analytic height, rays against the hills where the
// heightmap's interpolation puts them and where Bullet's own height field
// does, tree colliders grouped into their grid, and the collider's life
// through the asset's notices, reloads and deletion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <btBulletDynamicsCommon.h>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "tests/Runtime/TerrainPhysics/TerrainColliderTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
TEST_F(TerrainColliderTest, ABoxDroppedOverThePlateauRestsAtItsAnalyticHeight)
{
    TerrainData& data = Hills();
    const Vector3f at(-20, 3, 10);
    GameObject& ground = Ground(data, at);
    ASSERT_NE(nullptr, ColliderOf(ground).GetShape()) << "the manager's terrain object collides";
    GameObject& crate = Make("crate", at + Vector3f(70, 14, 40));
    AddBox(crate, Vector3f(1, 1, 1));
    Add<Rigidbody>(crate);
    Step(250);
    const double sample = data.m_Heightmap.m_Heights[40 + 70 * 257];
    const double expected = at.y + sample * 40.0 / 32766.0 + 0.5;
    EXPECT_NEAR(expected, PositionOf(crate).y, 1e-3);
    EXPECT_NEAR(at.x + 70, PositionOf(crate).x, 1.0) << "still on the plateau";
}

// Rays straight down at fractional points over the hills: the scale rule
// (height / 32766) and the diagonal of the heightmap's interpolation, also
// with the terrain turned and scaled (neither reaches physics).
TEST_F(TerrainColliderTest, RaysDownHitTheInterpolatedHeightsAndAgreeWithBulletsOwnHeightField)
{
    TerrainData& data = Hills();
    const Vector3f at(5, -2, -7);
    GameObject& ground = Ground(data, at);
    Transform& transform = *ground.QueryComponent<Transform>();
    transform.SetRotation(Quaternionf(0, 0.38268343f, 0, 0.9238795f));
    transform.SetLocalScale(Vector3f(2, 3, 2));
    const Heightmap& map = data.m_Heightmap;

    // The peer: Bullet's height field from the same samples, placed by hand.
    std::vector<short> heights(size_t(257) * 257);
    short lowest = 32767, highest = -32768;
    for (int x = 0; x < 257; ++x)
        for (int z = 0; z < 257; ++z)
        {
            const short h = map.m_Heights[size_t(z) + size_t(x) * 257];
            heights[size_t(z) * 257 + x] = h;
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
    const float hs = 40.0f / 32766.0f;
    btHeightfieldTerrainShape peer(257, 257, heights.data(), hs, lowest * hs, highest * hs, 1, PHY_SHORT, true);
    btCollisionObject peerObject;
    peerObject.setCollisionShape(&peer);
    const btTransform peerPose(btQuaternion::getIdentity(),
                               btVector3(at.x + 128.0f, at.y + 0.5f * (lowest + highest) * hs, at.z + 128.0f));
    peerObject.setWorldTransform(peerPose);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(0.01f, 0.99f);
    for (int i = 0; i < 200; ++i)
    {
        const float u = coordinate(random), v = coordinate(random);
        const Vector3f from(at.x + u * 256.0f, 80.0f, at.z + v * 256.0f);
        RaycastHit hit;
        ASSERT_TRUE(manager->Raycast(Ray(from, Vector3f(0, -1, 0)), 200.0f, ~0u, hit)) << i;
        const double uu = (double(from.x) - at.x) / 256.0, vv = (double(from.z) - at.z) / 256.0;
        EXPECT_NEAR(at.y + InterpolatedHeight(map, uu, vv), hit.point.y, 1e-4) << "ray " << i;
        EXPECT_EQ(&ColliderOf(ground), hit.collider) << i;

        btCollisionWorld::ClosestRayResultCallback result(btVector3(from.x, from.y, from.z),
                                                          btVector3(from.x, from.y - 200.0f, from.z));
        btTransform start = btTransform::getIdentity(), end = btTransform::getIdentity();
        start.setOrigin(result.m_rayFromWorld);
        end.setOrigin(result.m_rayToWorld);
        btCollisionWorld::rayTestSingle(start, end, &peerObject, &peer, peerPose, result);
        ASSERT_TRUE(result.hasHit()) << i;
        EXPECT_NEAR(result.m_hitPointWorld.y(), hit.point.y, 1e-5) << "ray " << i;
    }
}

TEST_F(TerrainColliderTest, TreeInstancesAreGroupedIntoAGridOfStaticActors)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int instances;
        Vector3f last;  // the last instance's position (the others at 0.1, 0, 0.1)
        size_t cells;
        int lastCell;
    } cases[] = {
        {"64 trees, one actor", 64, Vector3f(0.1f, 0, 0.1f), 1, 0},
        {"65 trees, a 2 x 2 grid", 65, Vector3f(0.1f, 0, 0.1f), 4, 0},
        {"x = 1 in the last cell of its row", 65, Vector3f(1, 0, 0), 4, 1},
        {"z = 1 in the last row", 65, Vector3f(0, 0, 1), 4, 2},
        {"both at 1: the last cell", 65, Vector3f(1, 0, 1), 4, 3},
        {"huge finite x clamped", 65, Vector3f(1e30f, 0, 0), 4, 1},
        {"x not a number counts as 0", 65, Vector3f(nan, 0, 1), 4, 2},
        {"x infinite counts as 0", 65, Vector3f(inf, 0, 0), 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerrainData& data = Hills();
        GameObject& prefab = BoxTree();
        std::vector<Vector3f> positions(size_t(c.instances - 1), Vector3f(0.1f, 0, 0.1f));
        positions.push_back(c.last);
        Plant(data, prefab, positions);
        GameObject& ground = Ground(data, Vector3f(0, 0, 0));
        const TerrainCollider& collider = ColliderOf(ground);
        ASSERT_EQ(c.cells, collider.GetTreeActors().size());
        ASSERT_NE(nullptr, collider.GetTreeActors()[size_t(c.lastCell)]);
        EXPECT_EQ(c.lastCell == 0 ? 1u : 2u, LiveActors(collider));
        // The last tree's shape, where its instance and the template put it, with the terrain shape's records.
        physx::PxShape* shapes[80];
        physx::PxRigidStatic* actor = collider.GetTreeActors()[size_t(c.lastCell)];
        const uint32_t n = actor->getShapes(shapes, 80, 0);
        ASSERT_GE(n, 1u);
        const physx::PxShape& tree = *shapes[n - 1];
        const float x = std::isfinite(c.last.x) ? std::min(c.last.x, 1e30f) * 256.0f : 0.0f;
        if (c.last.x <= 1.0f || !std::isfinite(c.last.x))
        {
            EXPECT_FLOAT_EQ(x, tree.getLocalPose().p.x);
        }
        EXPECT_FLOAT_EQ(2.0f, tree.getLocalPose().p.y) << "the template's centre";
        EXPECT_EQ(collider.GetShape()->userData, tree.userData) << "contacts report the terrain collider";
        EXPECT_EQ(collider.GetShape()->getFlags(), tree.getFlags());
        const physx::PxFilterData own = collider.GetShape()->getSimulationFilterData();
        const physx::PxFilterData copy = tree.getSimulationFilterData();
        EXPECT_EQ((own.word0 & ~0xFFu) | 5u, copy.word0) << "the prefab's layer in the lowest byte";
        EXPECT_EQ(own.word1, copy.word1);
        EXPECT_EQ(5u, tree.getQueryFilterData().word0 & 0xFFu);
        DestroyGameObjectHierarchy(ground);
        DestroySingleObject(&data);
    }
}

TEST_F(TerrainColliderTest, ASphereDroppedOnATreeRestsOnItsBoxAndNoTreesMeansNoActors)
{
    TerrainData& data = Hills();
    GameObject& prefab = BoxTree();
    const float groundAt = data.m_Heightmap.m_Heights[40 + 70 * 257] / 32766.0f;
    // Twice as tall: the box reaches 8 above the ground.
    Plant(data, prefab, {Vector3f(70.0f / 256.0f, groundAt, 40.0f / 256.0f)}, 1.0f, 2.0f);
    GameObject& ground = Ground(data, Vector3f(0, 0, 0));
    ASSERT_EQ(1u, LiveActors(ColliderOf(ground)));
    GameObject& ball = Make("ball", Vector3f(70, 30, 40));
    Add<SphereCollider>(ball);
    Add<Rigidbody>(ball);
    Step(250);
    EXPECT_NEAR(groundAt * 40.0f + 8.0f + 0.5f, PositionOf(ball).y, 2e-3) << "on the top face";

    // No instances with templates: d = 0, no actors.
    Plant(data, prefab, {});
    ColliderOf(ground).RecreateForced();
    EXPECT_NE(nullptr, ColliderOf(ground).GetShape());
    EXPECT_TRUE(ColliderOf(ground).GetTreeActors().empty());
}

// Trees listed in turn across four cells: balls dropped onto the first, a
// middle and the last tree of each cell rest on that tree's box top, before
// and after the terrain moves (each actor's shapes are made together, and the
// last one joins its actor's compound when the scene next steps).
TEST_F(TerrainColliderTest, BallsRestOnTreesOfEveryCellWhereverTheirInstancesComeInTheList)
{
    TerrainData& data = Hills();
    GameObject& prefab = BoxTree();
    constexpr int kTrees = 130;  // a 2 x 2 grid
    std::vector<Vector3f> positions;
    for (int i = 0; i < kTrees; ++i)
    {
        const int cell = i % 4, k = i / 4;
        // Above the highest hill (0.42 of the height): every box stands clear of the ground.
        positions.emplace_back(0.1f + 0.5f * float(cell % 2) + 0.06f * float(k % 6), 0.45f,
                               0.1f + 0.5f * float(cell / 2) + 0.06f * float(k / 6));
    }
    Plant(data, prefab, positions);
    for (int i = 0; i < kTrees; ++i)
        data.m_TreeDatabase.m_TreeInstances[size_t(i)].heightScale = 1.0f + 0.5f * float(i % 3);
    GameObject& ground = Ground(data, Vector3f(0, 0, 0));
    ASSERT_EQ(4u, LiveActors(ColliderOf(ground)));
    const int watched[] = {0, 1, 2, 3, 61, 66, 126, 127, 128, 129};
    for (const Vector3f& at : {Vector3f(0, 0, 0), Vector3f(6, 1.5f, -4)})
    {
        ground.QueryComponent<Transform>()->SetPosition(at);
        std::vector<GameObject*> balls;
        for (const int i : watched)
        {
            const Vector3f& p = positions[size_t(i)];
            GameObject& ball = Make("ball", Vector3f(at.x + p.x * 256.0f + 0.1f, 40, at.z + p.z * 256.0f - 0.1f));
            Add<SphereCollider>(ball);
            Add<Rigidbody>(ball);
            balls.push_back(&ball);
        }
        Step(250);
        for (size_t b = 0; b < balls.size(); ++b)
        {
            const float top = at.y + 0.45f * 40.0f + 4.0f * (1.0f + 0.5f * float(watched[b] % 3));
            EXPECT_NEAR(top + 0.5f, PositionOf(*balls[b]).y, 2e-3) << "tree " << watched[b] << " at " << at.x;
            DestroyObjectChecked(balls[b]);
        }
    }
}

// Rays straight down find each tree's box top where its instance, its scale
// and the terrain's place put it, before and after the terrain moves: the
// poses queries read follow the shapes as they were placed.
TEST_F(TerrainColliderTest, RaysDownHitTheTreesBoxTopsWhereverTheTerrainIs)
{
    TerrainData& data = Hills();
    GameObject& prefab = BoxTree();
    struct Tree
    {
        float u, v, height;  // normalized place and height scale
    } const trees[] = {{0.2f, 0.3f, 1.0f}, {0.6f, 0.25f, 2.0f}, {0.45f, 0.8f, 0.5f}};
    std::vector<Vector3f> positions;
    for (const Tree& t : trees)
        positions.emplace_back(t.u, 0.25f, t.v);
    Plant(data, prefab, positions);
    for (size_t i = 0; i < positions.size(); ++i)
        data.m_TreeDatabase.m_TreeInstances[i].heightScale = trees[i].height;
    GameObject& ground = Ground(data, Vector3f(0, 0, 0));
    const TerrainCollider& collider = ColliderOf(ground);
    for (const Vector3f& at : {Vector3f(0, 0, 0), Vector3f(6, 1.5f, -4)})
    {
        ground.QueryComponent<Transform>()->SetPosition(at);
        for (const Tree& t : trees)
        {
            const float x = at.x + t.u * 256.0f + 0.1f, z = at.z + t.v * 256.0f - 0.1f;
            RaycastHit hit;
            ASSERT_TRUE(manager->Raycast(Ray(Vector3f(x, 200, z), Vector3f(0, -1, 0)), 400.0f, ~0u, hit));
            EXPECT_EQ(&collider, hit.collider);
            EXPECT_NEAR(at.y + 0.25f * 40.0f + 4.0f * t.height, hit.point.y, 1e-4) << t.u << " at " << at.x;
        }
    }
}

TEST_F(TerrainColliderTest, UnsupportedPrefabCollidersWarnAndTheOthersStillCount)
{
    TerrainData& data = Hills();
    GameObject& prefab = BoxTree();
    GameObject& child = Make("branch", Vector3f(0, 1, 0), prefab.QueryComponent<Transform>());
    Add<MeshCollider>(child);
    GameObject& hidden = Make("hidden", Vector3f(0, 1, 0), prefab.QueryComponent<Transform>());
    Add<SphereCollider>(hidden).SetEnabled(false);
    Plant(data, prefab, {Vector3f(0.5f, 0, 0.5f)});
    LogCapture log;
    GameObject& ground = Ground(data, Vector3f(0, 0, 0));
    EXPECT_EQ(1u, log.CountContaining("TerrainCollider: MeshCollider is not supported on terrain at the moment."));
    physx::PxShape* shapes[4];
    ASSERT_EQ(1u, LiveActors(ColliderOf(ground)));
    EXPECT_EQ(1u, ColliderOf(ground).GetTreeActors()[0]->getShapes(shapes, 4, 0)) << "the box alone";
    EXPECT_EQ(physx::PxGeometryType::eBOX, shapes[0]->getGeometryType());

    // A prefab of the mesh collider alone contributes nothing.
    GameObject& meshOnly = Make("mesh tree", Vector3f(0, 0, 0));
    Add<MeshCollider>(meshOnly);
    Plant(data, meshOnly, {Vector3f(0.5f, 0, 0.5f)});
    ColliderOf(ground).RecreateForced();
    EXPECT_TRUE(ColliderOf(ground).GetTreeActors().empty());
}

// The asset's notices, its reload and its deletion; setting the same asset;
// the trigger refusal; disabling and moving.
TEST_F(TerrainColliderTest, TheColliderFollowsItsAssetsLifeAndItsTransformsPosition)
{
    TerrainData& data = Hills();
    GameObject& prefab = BoxTree();
    Plant(data, prefab, {Vector3f(0.5f, 0, 0.5f)});
    GameObject& ground = Ground(data, Vector3f(0, 0, 0));
    TerrainCollider& collider = ColliderOf(ground);
    physx::PxShape* shape = collider.GetShape();
    ASSERT_NE(nullptr, shape);
    EXPECT_TRUE(collider.IsLinkedToHeightmap());

    collider.SetTerrainData(data.GetInstanceID());
    EXPECT_EQ(shape, collider.GetShape()) << "the current asset keeps the shape";
    MessageData flush;
    flush.SetData<int>(kTerrainChangedFlushRenderers, MessageIdentifier::kParameterInt);
    ground.SendMessageToComponents(kMessageOnTerrainChanged, flush);
    EXPECT_EQ(shape, collider.GetShape()) << "notice 8 keeps it";

    // Made again over the same field: the actor and its shape come back into
    // the scene set afresh (the layer), the trees made again.
    ground.SetLayer(5);
    collider.RecreateForced();
    ASSERT_EQ(shape, collider.GetShape());
    EXPECT_EQ(GetKitScene(), shape->getActor()->getScene());
    EXPECT_EQ(5u, shape->getSimulationFilterData().word0 & 0xFFu);
    EXPECT_EQ(5u, shape->getQueryFilterData().word0 & 0xFFu);
    EXPECT_EQ(1u, LiveActors(collider));
    EXPECT_TRUE(collider.IsLinkedToHeightmap());
    const Vector3f size = data.m_Heightmap.TerrainSize();
    RaycastHit hit;
    ASSERT_TRUE(GetPhysicsManagerPtr()->Raycast(Ray(Vector3f(size.x * 0.25f, 100, size.z * 0.25f), Vector3f(0, -1, 0)),
                                                200.0f, ~0u, hit));
    EXPECT_EQ(&collider, hit.collider);
    ground.SetLayer(0);

    // A reload rebuilds the height field and every linked collider's shape over the new one.
    data.OnAfterLoad(0);
    ASSERT_NE(nullptr, collider.GetShape());
    physx::PxHeightFieldGeometry geometry;
    ASSERT_TRUE(collider.GetShape()->getHeightFieldGeometry(geometry));
    EXPECT_EQ(data.m_Heightmap.m_HeightField, geometry.heightField);
    EXPECT_EQ(1u, LiveActors(collider));

    // Moved: the terrain's actor and its trees follow the position only.
    Transform& transform = *ground.QueryComponent<Transform>();
    transform.SetPosition(Vector3f(3, 4, 5));
    transform.SetRotation(Quaternionf(0, 0.70710677f, 0, 0.70710677f));
    for (physx::PxRigidActor* actor : {collider.GetShape()->getActor(),
                                       static_cast<physx::PxRigidActor*>(collider.GetTreeActors()[0])})
    {
        const physx::PxTransform pose = actor->getGlobalPose();
        EXPECT_FLOAT_EQ(3.0f, pose.p.x);
        EXPECT_FLOAT_EQ(4.0f, pose.p.y);
        EXPECT_FLOAT_EQ(1.0f, pose.q.w) << "the rotation never reaches physics";
    }

    {
        LogCapture log;
        collider.SetIsTrigger(true);
        EXPECT_TRUE(log.Contains("TerrainColliders can no longer act as triggers since Orvex 5.0"));
        EXPECT_FALSE(collider.GetIsTrigger());
        EXPECT_EQ(0u, collider.GetShape()->getFlags() & physx::PxShapeFlag::eTRIGGER_SHAPE);
    }

    collider.SetEnabled(false);
    EXPECT_EQ(nullptr, collider.GetShape());
    EXPECT_TRUE(collider.GetTreeActors().empty()) << "no parked actor keeps the trees";
    collider.SetEnabled(true);
    ASSERT_NE(nullptr, collider.GetShape());
    EXPECT_EQ(1u, LiveActors(collider));

    // Destroying a terrain object leaves none of its actors in the scene.
    {
        const uint32_t before = GetKitScene()->getNbActors(physx::PxActorTypeSelectionFlag::eRIGID_STATIC);
        GameObject& other = Ground(data, Vector3f(0, 0, 0));
        EXPECT_EQ(before + 2, GetKitScene()->getNbActors(physx::PxActorTypeSelectionFlag::eRIGID_STATIC));
        DestroyGameObjectHierarchy(other);
        EXPECT_EQ(before, GetKitScene()->getNbActors(physx::PxActorTypeSelectionFlag::eRIGID_STATIC));
    }

    // The asset's deletion (256) releases the shape and the trees and unlinks it.
    DestroySingleObject(&data);
    EXPECT_EQ(nullptr, collider.GetShape());
    EXPECT_TRUE(collider.GetTreeActors().empty());
    EXPECT_FALSE(collider.IsLinkedToHeightmap());
    collider.RecreateForced();
    EXPECT_EQ(nullptr, collider.GetShape()) << "no asset, no shape, silently";
}

// A collider stored by an older version, its flag under the old name.
struct StoredOldCollider
{
    DECLARE_SERIALIZE(TerrainCollider)
    PPtr<TerrainData> terrainData;
    bool create = false;
};
template<class TransferFunction>
void StoredOldCollider::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(terrainData, "m_TerrainData");
    transfer.Transfer(create, "m_CreateTreeColliders");
}

TEST_F(TerrainColliderTest, TheStoredFieldsFollowTheColliderFieldsThroughEveryReader)
{
    ScopedObject<TerrainCollider> written, read;
    written.object->SetEnableTreeColliders(false);
    written.object->SetTerrainData(4242);
    const TypeTree tree = ObjectTypeTree(*written.object);
    std::vector<std::string> fields;
    for (TypeTreeIterator it = tree.Root().FirstChild(); !it.IsNull(); it = it.NextSibling())
        fields.push_back(it.GetFieldName());
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_Material", "m_Enabled", "m_TerrainData",
                                        "m_EnableTreeColliders"}),
              fields)
        << "no trigger field: the collider cannot be one";
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        read.object->SetEnableTreeColliders(true);
        dynamic_array<uint8_t> bytes = WriteObjectBytes(*written.object, 0);
        ASSERT_TRUE(ReadObjectBytes(*read.object, bytes, tree, reader));
        EXPECT_EQ(4242, read.object->GetTerrainDataID());
        EXPECT_FALSE(read.object->GetEnableTreeColliders());
    }
    StoredOldCollider old;
    old.terrainData = PPtr<TerrainData>(77);
    read.object->SetEnableTreeColliders(true);
    ASSERT_TRUE(ReadObjectBytes(*read.object, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    EXPECT_EQ(77, read.object->GetTerrainDataID());
    EXPECT_FALSE(read.object->GetEnableTreeColliders()) << "read from m_CreateTreeColliders";
}

TEST_F(TerrainColliderTest, TheGridSideIsTheCeilingOfTheRootOfTreesOverSixtyFour)
{
    const std::pair<size_t, int> sides[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {256, 2}, {257, 3}, {4096, 8}};
    for (const auto& [trees, side] : sides)
        EXPECT_EQ(side, TerrainCollider::TreeGridSide(trees)) << trees;
}
}  // namespace
}  // namespace orvex::test
