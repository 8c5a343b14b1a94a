// Bodies on the terrain collider as content throws and stacks them: boxes of
// 0.1 to 1 m thrown down at 5 to 60 m/s, a stack of small boxes that
// collapses, on flat, sloped and hilly ground. The height field is solid for
// its thickness below the surface: whatever ends a step inside it is pushed
// back out, and a body in continuous mode is stopped at the surface however
// fast it comes. A resting box lies on the surface within a millimetre.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Runtime/Terrain/Heightmap.h"
#include "tests/Runtime/TerrainPhysics/TerrainColliderTest.h"

namespace orvex::test
{
namespace
{
// 65 x 65 samples a metre apart, 40 m high.
constexpr float kGroundHeight = 40.0f;
struct GroundShape
{
    const char* name;
    float (*height)(int x, int z);  // metres
};
const GroundShape kGrounds[] = {
    {"flat", [](int, int) { return 5.0f; }},
    {"sloped", [](int x, int) { return 5.0f + 0.36397f * float(x); }},  // 20 degrees
    {"hilly", [](int x, int z) { return 6.0f + 1.5f * std::sin(0.4f * float(x)) * std::cos(0.3f * float(z)); }},
};

class TerrainContactTest : public TerrainColliderTest
{
protected:
    // The ground's terrain at the origin; the surface's height at (x, z)
    // as the heightmap interpolates it.
    void Lay(const GroundShape& ground)
    {
        if (laid != nullptr)
            DestroyGameObjectHierarchy(*laid);
        data = &MakeTerrainData(ground.name, {2, Vector3f(1, kGroundHeight, 1), [h = ground.height](int x, int z) {
                                                  return h(x, z) / kGroundHeight;
                                              }});
        laid = &Ground(*data, Vector3f(0, 0, 0));
        ASSERT_NE(nullptr, ColliderOf(*laid).GetShape());
    }
    // The surface under a point over the terrain (clamped to its edges).
    double Surface(const Vector3f& at) const
    {
        const Vector3f size = data->m_Heightmap.TerrainSize();
        return InterpolatedHeight(data->m_Heightmap, std::clamp(at.x / size.x, 0.0f, 1.0f),
                                  std::clamp(at.z / size.z, 0.0f, 1.0f));
    }
    bool Over(const Vector3f& at) const
    {
        const Vector3f size = data->m_Heightmap.TerrainSize();
        return at.x >= 0 && at.z >= 0 && at.x <= size.x && at.z <= size.z;
    }
    // Steps the body: its centre's least height over the surface while it is over the terrain.
    double Run(GameObject& body, int steps)
    {
        double deepest = 1e9;
        for (int i = 0; i < steps; ++i)
        {
            Step(1);
            const Vector3f at = PositionOf(body);
            if (Over(at))
                deepest = std::min(deepest, at.y - Surface(at));
        }
        return deepest;
    }
    GameObject& Crate(float size, const Vector3f& at, int mode)
    {
        GameObject& crate = Make("crate", at);
        AddBox(crate, Vector3f(size, size, size));
        Rigidbody& body = Add<Rigidbody>(crate);
        body.SetCollisionDetectionMode(mode);
        return crate;
    }
    TerrainData* data = nullptr;
    GameObject* laid = nullptr;
};

// Every size and speed, thrown down with a little sideways speed and a turn
// from 3 m above the ground. A body moving more in a step than its size and
// the thickness (1 m) together is held only in continuous mode; the others
// in both. Thrown hard onto slopes and hills a box may bounce and roll away
// (even off the terrain); while over it, it never gets further under the
// surface than the thickness and ends above it. On the flat ground it ends
// lying on it.
TEST_F(TerrainContactTest, ThrownBoxesOfEverySizeAndSpeedStayOnTheGround)
{
    for (const GroundShape& ground : kGrounds)
    {
        SCOPED_TRACE(ground.name);
        Lay(ground);
        const bool flat = &ground == &kGrounds[0];
        int thrown = 0;
        for (float size : {0.1f, 0.4f, 1.0f})
            for (float speed : {5.0f, 20.0f, 60.0f})
                for (int mode : {0, 1})
                {
                    if (mode == 0 && speed * kFixedDelta > size + 1.0f)
                        continue;
                    SCOPED_TRACE(testing::Message() << size << " m at " << speed << " m/s, mode " << mode);
                    const Vector3f over(40.0f + 2.3f * float(thrown % 7), 0, 20.0f + 2.9f * float(thrown / 7));
                    ++thrown;
                    GameObject& crate = Crate(size, over + Vector3f(0, float(Surface(over)) + 3.0f, 0), mode);
                    crate.QueryComponent<Transform>()->SetRotation(Quaternionf(0.1f, 0.2f, 0.05f, 0.97f));
                    crate.QueryComponent<Rigidbody>()->SetVelocity(Vector3f(0.4f, -speed, 0.3f));
                    const double deepest = Run(crate, 100);
                    EXPECT_GT(deepest, -(1.0 + size)) << "under the surface past the thickness";
                    const Vector3f at = PositionOf(crate);
                    if (Over(at))
                    {
                        EXPECT_GT(at.y, Surface(at)) << "above the ground at (" << at.x << ", " << at.z << ")";
                    }
                    if (flat)
                    {
                        EXPECT_TRUE(Over(at)) << "still over the flat ground at (" << at.x << ", " << at.z << ")";
                        EXPECT_LT(at.y, Surface(at) + size) << "lying on it";
                    }
                    DestroyGameObjectHierarchy(crate);
                }
    }
}

// Ten 0.4 m boxes stacked a little askew collapse (and roll away down the
// slope): none of them, the bottom one neither, goes through the ground.
TEST_F(TerrainContactTest, ACollapsingStackOfSmallBoxesStaysOnTheGround)
{
    for (const GroundShape& ground : kGrounds)
    {
        SCOPED_TRACE(ground.name);
        Lay(ground);
        // Stacks at a few places (of the cells' two triangles and their diagonal).
        std::vector<GameObject*> stack;
        for (const Vector3f& base : {Vector3f(40, 0, 32), Vector3f(20.5f, 0, 20.5f), Vector3f(33.3f, 0, 12.7f),
                                     Vector3f(50.1f, 0, 44.9f)})
            for (int k = 0; k < 10; ++k)
                stack.push_back(&Crate(0.4f, base + Vector3f(0.03f * float(k % 3), float(Surface(base)) + 0.2f + 0.4f * float(k), -0.02f * float(k % 2)), 0));
        std::vector<double> deepest(stack.size(), 1e9);
        for (int i = 0; i < 600; ++i)
        {
            Step(1);
            for (size_t k = 0; k < stack.size(); ++k)
            {
                const Vector3f at = PositionOf(*stack[k]);
                if (Over(at))
                    deepest[k] = std::min(deepest[k], at.y - Surface(at));
            }
        }
        for (size_t k = 0; k < stack.size(); ++k)
        {
            const Vector3f at = PositionOf(*stack[k]);
            EXPECT_GT(deepest[k], 0.0) << "box " << k << " went under the surface";
            if (Over(at))
            {
                EXPECT_GT(at.y, Surface(at)) << "box " << k << " at (" << at.x << ", " << at.z << ")";
            }
        }
        for (GameObject* box : stack)
            DestroyGameObjectHierarchy(*box);
    }
}

// Dropped on the flat ground, set down gently or tumbling, a box of every
// size comes to rest on the surface within a millimetre, as it does on a
// box floor.
TEST_F(TerrainContactTest, RestingBoxesLieOnTheSurfaceWithinAMillimetre)
{
    Lay(kGrounds[0]);
    GameObject& floor = Make("floor", Vector3f(-20, 4.5f, 10));
    AddBox(floor, Vector3f(8, 1, 8));
    for (bool tumbling : {false, true})
        for (float size : {0.1f, 0.4f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << size << (tumbling ? " m, tumbling" : " m"));
            GameObject& onGround = Crate(size, Vector3f(12, 5.2f + size / 2, 12), 0);
            GameObject& onFloor = Crate(size, Vector3f(-20, 5.2f + size / 2, 10), 0);
            if (tumbling)
                for (GameObject* box : {&onGround, &onFloor})
                {
                    box->QueryComponent<Transform>()->SetRotation(Quaternionf(0.1f, 0.2f, 0.05f, 0.97f));
                    box->QueryComponent<Rigidbody>()->SetVelocity(Vector3f(2.4f, -1, 1.3f));
                    box->QueryComponent<Rigidbody>()->SetAngularVelocity(Vector3f(5, 2, 1));
                }
            Step(200);
            EXPECT_NEAR(5.0f + size / 2, PositionOf(onFloor).y, 1e-3f) << "on the box floor";
            EXPECT_NEAR(5.0f + size / 2, PositionOf(onGround).y, 1e-3f) << "on the terrain";
            DestroyGameObjectHierarchy(onGround);
            DestroyGameObjectHierarchy(onFloor);
        }
}

// The terrain's data read again (other heights) or destroyed while a box
// rests on it: the collider is built over the new height field at once (the
// old one lasts while a shape holds it) or goes, and the box follows.
struct DataCase
{
    const char* name;
    void (*change)(TerrainData& data);
    float restsAt;  // the box's height afterwards; below 0: it falls
};
void PrintTo(const DataCase& c, std::ostream* out)
{
    *out << c.name;
}
const DataCase kDataCases[] = {
    {"HeightsLowered",
     [](TerrainData& data) {
         FillHeights(data, {2, Vector3f(1, kGroundHeight, 1), [](int, int) { return 3.0f / kGroundHeight; }});
         data.OnAfterLoad(0);
     },
     3.2f},
    {"ReadAgainUnchanged", [](TerrainData& data) { data.OnAfterLoad(0); }, 5.2f},
    {"Destroyed", [](TerrainData& data) { DestroySingleObject(&data); }, -1.0f},
};

class TerrainDataLifetimeTest : public TerrainContactTest, public ::testing::WithParamInterface<DataCase>
{
};

TEST_P(TerrainDataLifetimeTest, UnderARestingBox)
{
    Lay(kGrounds[0]);
    GameObject& crate = Crate(0.4f, Vector3f(30, 5.5f, 30), 0);
    Step(60);
    ASSERT_NEAR(5.2f, PositionOf(crate).y, 1e-3f);
    TerrainCollider& collider = ColliderOf(*laid);
    GetParam().change(*data);
    Step(60);
    if (GetParam().restsAt > 0)
    {
        ASSERT_NE(nullptr, collider.GetShape());
        physx::PxHeightFieldGeometry geometry;
        ASSERT_TRUE(collider.GetShape()->getHeightFieldGeometry(geometry));
        EXPECT_EQ(data->m_Heightmap.m_HeightField, geometry.heightField) << "over the asset's field as it is now";
        EXPECT_NEAR(GetParam().restsAt, PositionOf(crate).y, 1e-3f);
    }
    else
    {
        EXPECT_EQ(nullptr, collider.GetShape());
        EXPECT_LT(PositionOf(crate).y, 0.0f) << "nothing holds it up any more";
    }
}

INSTANTIATE_TEST_SUITE_P(Assets, TerrainDataLifetimeTest, ::testing::ValuesIn(kDataCases),
                         [](const ::testing::TestParamInfo<DataCase>& info) { return info.param.name; });
}  // namespace
}  // namespace orvex::test
