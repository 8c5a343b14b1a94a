#pragma once
// The terrain collider's tests over the real physics and terrain modules:
// the modules started, the manager's terrain game objects, tree prefabs and
// the heightmap's own interpolation for the expected heights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TerrainDataWriter.h"

namespace orvex::test
{
inline const bool g_TerrainPhysicsRegistered = (RegisterTerrainClasses(), RegisterTerrainPhysicsClasses(), true);

// The golden scene's ground: hills, and a flat plateau around (70, 40).
inline constexpr float kPlateauHeight = 0.3f;
inline float Hill(int x, int z)
{
    if (std::abs(x - 70) < 14 && std::abs(z - 40) < 14)
        return kPlateauHeight;
    return 0.3f + 0.12f * std::sin(x * 0.045f) * std::cos(z * 0.06f);
}

class TerrainColliderTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_TerrainPhysicsRegistered);
        PhysicsTest::SetUp();
        InitializeTerrainModule();
        InitializeTerrainPhysicsModule();
    }
    void TearDown() override
    {
        PhysicsTest::TearDown();
        CleanupTerrainPhysicsModule();
        CleanupTerrainModule();
    }
    TerrainData& Hills() { return MakeTerrainData("hills", {4, Vector3f(1, 40, 1), Hill}); }
    // The manager's terrain game object (terrain and collider) at the position.
    GameObject& Ground(TerrainData& data, const Vector3f& position)
    {
        GameObject* go = GetITerrainManager()->CreateTerrainGameObject(&data);
        EXPECT_NE(nullptr, go);
        go->QueryComponent<Transform>()->SetPosition(position);
        return *go;
    }
    static TerrainCollider& ColliderOf(GameObject& go) { return *go.QueryComponent<TerrainCollider>(); }

    // A prefab: its root at the origin holding a 1 x 4 x 1 box centred 2 up.
    GameObject& BoxTree()
    {
        GameObject& prefab = Make("tree", Vector3f(0, 0, 0));
        BoxCollider& box = AddBox(prefab, Vector3f(1, 4, 1));
        box.SetCenter(Vector3f(0, 2, 0));
        prefab.SetLayer(5);
        return prefab;
    }
    static void Plant(TerrainData& data, GameObject& prefab, const std::vector<Vector3f>& positions, float width = 1,
                      float height = 1)
    {
        TreeDatabase& trees = data.m_TreeDatabase;
        trees.m_TreePrototypes.clear();
        trees.m_TreePrototypes.push_back().prefab = &prefab;
        trees.m_TreeInstances.clear();
        for (const Vector3f& p : positions)
        {
            TreeInstance& tree = trees.m_TreeInstances.push_back();
            tree.position = p;
            tree.widthScale = width;
            tree.heightScale = height;
        }
    }
    static size_t LiveActors(const TerrainCollider& collider)
    {
        size_t n = 0;
        for (physx::PxRigidStatic* actor : collider.GetTreeActors())
            n += actor != nullptr;
        return n;
    }
};

// The height the heightmap's interpolation gives at (u, v), in double (the
// cell split along the diagonal from (x, z) to (x + 1, z + 1)).
inline double InterpolatedHeight(const Heightmap& map, double u, double v)
{
    const double fx = u * (map.GetWidth() - 1), fz = v * (map.GetHeight() - 1);
    const int ix = std::min(int(fx), map.GetWidth() - 2), iz = std::min(int(fz), map.GetHeight() - 2);
    const double dx = fx - ix, dz = fz - iz;
    auto h = [&](int x, int z) { return double(map.m_Heights[size_t(z) + size_t(x) * map.GetHeight()]) * map.GetScale().y / 32766.0; };
    if (dx > dz)
        return h(ix, iz) + dx * (h(ix + 1, iz) - h(ix, iz)) + dz * (h(ix + 1, iz + 1) - h(ix + 1, iz));
    return h(ix, iz) + dz * (h(ix, iz + 1) - h(ix, iz)) + dx * (h(ix + 1, iz + 1) - h(ix, iz + 1));
}
}  // namespace orvex::test
