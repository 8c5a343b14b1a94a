/*
 * Checks that CalculateRendererLocalAABB gives a renderer's bounds in its own game object's space
 * whatever the transforms above it, and that it brings the renderer's cached world matrix up to
 * date on the way.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
class RendererBoundsTest : public SceneTest
{
};

TEST_F(RendererBoundsTest, BoundsInTheSpaceOfTheGameObject)
{
    // Starts non-zero so that the later comparison proves the failing call overwrote it with zero.
    AABB out(Vector3f(1, 1, 1), Vector3f(1, 1, 1));
    GameObject& empty = MakeGameObject("empty");
    EXPECT_FALSE(CalculateRendererLocalAABB(empty, out));
    EXPECT_EQ(AABB::zero, out);

    GameObject& parent = MakeGameObject("parent");
    parent.GetComponentTransform().SetLocalScale(Vector3f(3, 3, 3));
    GameObject& drawn = MakeGameObject("drawn", &parent.GetComponentTransform());
    Renderer& renderer = *static_cast<Renderer*>(AddComponent(drawn, ClassNameToID("MeshRenderer")));
    out = AABB(Vector3f(1, 1, 1), Vector3f(1, 1, 1));
    // A renderer whose bounds were never set fails just like an object with no renderer.
    EXPECT_FALSE(CalculateRendererLocalAABB(drawn, out));
    EXPECT_EQ(AABB::zero, out);

    const AABB bounds(Vector3f(0, 1, 0), Vector3f(0.5f, 1, 2));
    renderer.SetLocalAABB(bounds);
    Transform& transform = drawn.GetComponentTransform();
    transform.SetLocalPosition(Vector3f(5, 0, 0));
    // Scale, offset and rotation must all cancel out, leaving the bounds as set, within rounding.
    transform.SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.0f));
    ASSERT_TRUE(CalculateRendererLocalAABB(drawn, out));
    EXPECT_TRUE(CompareApproximately(bounds.GetCenter(), out.GetCenter(), 1e-4f));
    EXPECT_TRUE(CompareApproximately(bounds.GetExtent(), out.GetExtent(), 1e-4f));
    EXPECT_FALSE(renderer.IsTransformInfoDirty());

    // A moved transform marks the renderer's cached matrix out of date.
    transform.SetLocalPosition(Vector3f(-7, 2, 0));
    EXPECT_TRUE(renderer.IsTransformInfoDirty());
    ASSERT_TRUE(CalculateRendererLocalAABB(drawn, out));
    EXPECT_TRUE(CompareApproximately(bounds.GetCenter(), out.GetCenter(), 1e-4f));
    // The parent's scale of 3 turns the local position (-7, 2, 0) into an offset of (-21, 6, 0).
    EXPECT_TRUE(CompareApproximately(transform.GetLocalToWorldMatrix().GetPosition(),
                                     renderer.GetCachedLocalToWorld().GetPosition(), 1e-4f));
}
}
