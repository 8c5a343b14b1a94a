// Ray casts: the facts of a turned box and a sphere, the layers and
// triggers a cast skips, and the engine's ray-cast service answering the hit
// body's game object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
class RaycastTest : public PhysicsTest
{
};

// Settings whose casts pass through triggers.
struct StoredCastSettings
{
    DECLARE_SERIALIZE(PhysicsManager)
    bool hitTriggers = false;
};
template<class TransferFunction>
void StoredCastSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(hitTriggers, "m_RaycastsHitTriggers");
}

TEST_F(RaycastTest, ARayDownOntoATurnedBoxHitsItsTopFace)
{
    GameObject& crate = Make("crate", Vector3f(0, 0.5f, 0));
    crate.QueryComponent<Transform>()->SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.52359878f));
    BoxCollider& box = AddBox(crate, Vector3f(1, 1, 1));
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(Ray(Vector3f(0.3f, 10, -0.2f), Vector3f(0, -1, 0)), 100.0f, ~0u, hit));
    EXPECT_NEAR(0.3f, hit.point.x, 1e-4);
    EXPECT_NEAR(1.0f, hit.point.y, 1e-4);
    EXPECT_NEAR(-0.2f, hit.point.z, 1e-4);
    EXPECT_NEAR(1.0f, hit.normal.y, 1e-4);
    EXPECT_NEAR(9.0f, hit.distance, 1e-4);
    EXPECT_EQ(&box, hit.collider);
    EXPECT_FALSE(manager->Raycast(Ray(Vector3f(0.3f, 10, -0.2f), Vector3f(0, -1, 0)), 8.0f, ~0u, hit))
        << "shorter than the way down";
    EXPECT_FALSE(manager->Raycast(Ray(Vector3f(0.3f, 10, -0.2f), Vector3f(0, 0, 0)), 100.0f, ~0u, hit))
        << "no direction, no hit";
}

TEST_F(RaycastTest, ASphereIsHitWhereItsQuadraticSays)
{
    GameObject& ball = Make("ball", Vector3f(1, 2, 3));
    SphereCollider& sphere = Add<SphereCollider>(ball);
    sphere.SetRadius(0.75f);
    const Vector3f origin(-4, 2.3f, 3.1f);
    const Vector3f direction = Normalize(Vector3f(1, 0, 0));
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(Ray(origin, direction), 100.0f, ~0u, hit));
    // |o + t d - c| = r, the smaller root, in double.
    const double ox = origin.x - 1.0, oy = origin.y - 2.0, oz = origin.z - 3.0;
    const double b = ox * direction.x + oy * direction.y + oz * direction.z;
    const double c = ox * ox + oy * oy + oz * oz - 0.75 * 0.75;
    const double t = -b - std::sqrt(b * b - c);
    EXPECT_NEAR(t, hit.distance, 1e-4);
}

TEST_F(RaycastTest, LayersOutsideTheMaskAndTriggersWhenAskedAreSkipped)
{
    GameObject& near = Make("near trigger", Vector3f(0, 0, 2));
    AddBox(near, Vector3f(1, 1, 1)).SetIsTrigger(true);
    GameObject& middle = Make("middle", Vector3f(0, 0, 4));
    middle.SetLayer(3);
    AddBox(middle, Vector3f(1, 1, 1));
    GameObject& far = Make("far", Vector3f(0, 0, 6));
    BoxCollider& farBox = AddBox(far, Vector3f(1, 1, 1));
    RaycastHit hit;
    const Ray ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1));
    ASSERT_TRUE(manager->Raycast(ray, 100.0f, ~0u, hit));
    EXPECT_EQ("near trigger", std::string(static_cast<Object*>(hit.collider)->GetName())) << "triggers are hit by default";
    EXPECT_FALSE(manager->Raycast(ray, 100.0f, ~(1u << 3) & ~1u, hit)) << "neither layer 0 nor layer 3 asked";
    StoredCastSettings stored;
    ASSERT_TRUE(ReadObjectBytes(*manager, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    ASSERT_TRUE(manager->Raycast(ray, 100.0f, ~0u, hit));
    EXPECT_EQ("middle", std::string(static_cast<Object*>(hit.collider)->GetName())) << "triggers off";
    ASSERT_TRUE(manager->Raycast(ray, 100.0f, 1u, hit));
    EXPECT_EQ(&farBox, hit.collider);
}

TEST_F(RaycastTest, AllHitsFindEveryColliderAlongTheRayOnTheMasksLayers)
{
    const float zs[] = {2, 4, 6};
    for (float z : zs)
        AddBox(Make("box", Vector3f(0, 0, z)), Vector3f(1, 1, 1));
    GameObject& other = Make("other layer", Vector3f(0, 0, 8));
    other.SetLayer(5);
    AddBox(other, Vector3f(1, 1, 1));
    std::vector<RaycastHit> hits(1);  // appended after what is there
    manager->RaycastAll(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 3)), 100.0f, 1u, hits);
    ASSERT_EQ(4u, hits.size());
    std::vector<float> distances;
    for (size_t i = 1; i < hits.size(); ++i)
        distances.push_back(hits[i].distance);
    std::sort(distances.begin(), distances.end());
    EXPECT_NEAR(1.5f, distances[0], 1e-4);
    EXPECT_NEAR(3.5f, distances[1], 1e-4);
    EXPECT_NEAR(5.5f, distances[2], 1e-4);
    std::vector<RaycastHit> none;
    manager->RaycastAll(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), 5.0f, 1u << 5, none);
    EXPECT_TRUE(none.empty()) << "the other layer lies beyond the distance";
}

TEST_F(RaycastTest, TheEnginesRayServiceAnswersTheBodysGameObject)
{
    ASSERT_NE(nullptr, GetIRaycast());
    GameObject& body = Make("body", Vector3f(0, 0, 5));
    Add<Rigidbody>(body).SetUseGravity(false);
    GameObject& part = Make("part", Vector3f(0, 0, 5), body.QueryComponent<Transform>());
    AddBox(part, Vector3f(1, 1, 1));
    RaycastHit hit;
    ASSERT_TRUE(GetIRaycast()->Raycast(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), 100.0f, ~0u, hit));
    EXPECT_EQ(&body, GetIRaycast()->GetHitObject(hit));
    EXPECT_NEAR(4.5f, hit.distance, 1e-4);
}
}  // namespace
}  // namespace orvex::test
