// The other hooks of the frame: the wheel-vehicle registry and its query tags,
// the suspension ray casts' filter, the cloth scene's release without cloth,
// and an animator's root motion moving a body.
#include <gtest/gtest.h>

#include <memory>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "tests/support/PhysicsScenes.h"

namespace orvex::test
{
namespace
{
// Checks the hooks through what they leave behind: registry slots and filter words, hit types, the
// cloth scene pointer, a body's velocity or pose. Order matters for vehicles: adding or moving one
// marks its slot dirty and a step clears the mark, so tags are read after a step. The ray filter
// and the root motion are called directly, without stepping the scene.
class FrameHookTest : public PhysicsTest
{
protected:
    Rigidbody& Car(const char* name, const Vector3f& position)
    {
        GameObject& object = Make(name, position);
        AddBox(object, Vector3f(2, 1, 4));
        Rigidbody& body = Add<Rigidbody>(object);
        body.SetUseGravity(false);
        return body;
    }
    // The upper 16 bits of word 2 hold the vehicle's index plus 1, so 0 means no vehicle. The
    // actor must have a shape, as the pointer stays null otherwise.
    static uint32_t Tag(const Rigidbody& body)
    {
        physx::PxShape* shape = nullptr;
        body.GetActor()->getShapes(&shape, 1, 0);
        return shape->getQueryFilterData().word2 >> 16;
    }
};

TEST_F(FrameHookTest, RemovingTheFirstOfThreeVehiclesMovesTheLastIntoItsSlot)
{
    Rigidbody* bodies[] = {&Car("a", Vector3f(0, 0, 0)), &Car("b", Vector3f(10, 0, 0)), &Car("c", Vector3f(20, 0, 0))};
    const uint32_t wheels[] = {4, 4, 2};
    std::unique_ptr<physx::PxVehicleNoDrive> vehicles[3];
    for (int i = 0; i < 3; ++i)
    {
        vehicles[i].reset(new physx::PxVehicleNoDrive(bodies[i]->GetActor(), wheels[i]));
        bodies[i]->SetVehicleIndex(manager->AddVehicle(*vehicles[i], 0, nullptr));
        EXPECT_EQ(i, bodies[i]->GetVehicleIndex());
        EXPECT_TRUE(IsVehicleDirty(i));
    }
    // The two-wheel car takes a full block of four: 4 + 4 + 2 is 10, counted as 12.
    EXPECT_EQ(12, GetTotalWheelCount()) << "kept a multiple of four: 4, 8, 12";
    Step(1);
    EXPECT_FALSE(IsVehicleDirty(0));
    EXPECT_EQ(3u, Tag(*bodies[2])) << "index + 1 in the upper half of word 2";
    EXPECT_EQ(3u, vehicles[2]->getSceneQueryFilterData(1).word2 >> 16) << "and in each wheel's record";

    // Slots stay dense: "c" moves from 2 to 0 and "b" keeps 1. The tag of "c" was 3 for its old
    // slot, hence the dirty mark; after the step it is 1, and that of "b" is still 2.
    manager->RemoveVehicle(*vehicles[0], 0);
    EXPECT_EQ(2, GetVehicleCount());
    EXPECT_EQ(0, bodies[2]->GetVehicleIndex()) << "the last vehicle took the freed slot";
    EXPECT_TRUE(IsVehicleDirty(0));
    EXPECT_FALSE(IsVehicleDirty(2));
    EXPECT_EQ(8, GetTotalWheelCount());
    Step(1);
    EXPECT_EQ(1u, Tag(*bodies[2]));
    EXPECT_EQ(1u, vehicles[2]->getSceneQueryFilterData(0).word2 >> 16);
    EXPECT_EQ(2u, Tag(*bodies[1]));

    // Many wheels: the scratch block grows past them by 32.
    physx::PxVehicleNoDrive big(bodies[0]->GetActor(), 200);
    const int index = manager->AddVehicle(big, 0, nullptr);
    Step(1);
    // The 8 wheels left plus 200 are 208, so the capacity is 240.
    EXPECT_EQ(GetTotalWheelCount() + 32, GetVehicleRaycastCapacity());
    // Taken out from the last slot down, 2, 1, 0, so no removal moves another vehicle and the
    // indices passed stay right.
    manager->RemoveVehicle(big, index);
    manager->RemoveVehicle(*vehicles[1], 1);
    manager->RemoveVehicle(*vehicles[2], 0);
    EXPECT_EQ(0, GetVehicleCount());
}

TEST_F(FrameHookTest, SuspensionRaysSkipTheirOwnVehicleTriggersAndIgnoredPairs)
{
    GameObject& object = Make("volume", Vector3f(0, 0, 0));
    BoxCollider& trigger = AddBox(object, Vector3f(1, 1, 1));
    trigger.SetIsTrigger(true);
    uint32_t low = 0, high = 0;
    PackColliderHandle(&trigger, low, high);
    const struct
    {
        const char* name;
        // Equal tags in the upper half of word 2 mean the same vehicle, except 0 on both. The
        // trigger row carries its collider's handle in words 1 and 3.
        physx::PxFilterData query, shape;
        // PhysX hit types: 2 is eBLOCK, so the ray stops at the shape; 0 is eNONE, so it passes.
        uint32_t expected;
    } rows[] = {
        {"another shape", {0, 0, 1u << 16, 0}, {0, 0, 2u << 16, 0}, 2},
        {"its own vehicle", {0, 0, 3u << 16, 0}, {0, 0, 3u << 16, 0}, 0},
        {"no vehicle on either", {0, 0, 0, 0}, {0, 0, 0, 0}, 2},
        {"a trigger", {0, 0, 1u << 16, 0}, {0, low, 0, high}, 0},
        {"collisions off", {0, 0, 1u << 16, 0}, {0, 0, 0x10, 0}, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, VehicleRaycastPreFilter(row.query, row.shape)) << row.name;
}

TEST_F(FrameHookTest, TheClothSceneTakesTheGravityAndGoesWhenItHoldsNoCloth)
{
    physx::PxScene* cloth = CreateClothScene();
    ASSERT_NE(nullptr, cloth);
    EXPECT_EQ(cloth, CreateClothScene());
    EXPECT_FLOAT_EQ(-9.81f, cloth->getGravity().y);
    GetPlayerLoopCallbacks().Run(kPhysicsClothUpdate);
    // The local pointer is stale from here on, so the getter is asked instead.
    EXPECT_EQ(nullptr, GetClothScene());
}

TEST_F(FrameHookTest, RootMotionMovesADynamicBodyByVelocityAndAKinematicOneByPose)
{
    GameObject& walker = Make("walker", Vector3f(0, 0, 0));
    AddBox(walker, Vector3f(1, 2, 1));
    Rigidbody& body = Add<Rigidbody>(walker);
    body.SetUseGravity(false);
    AnimatorMoveData record;
    record.deltaPosition = Vector3f(0.1f, 0.05f, 0);
    record.rotation = AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.5f);
    MessageData data;
    data.SetData(&record, MessageIdentifier::kParameterAnimatorMove);
    SendMessageDirect(body, kMessageOnAnimatorMoveBuiltin, data);
    ASSERT_TRUE(record.applied);
    const float inverseDelta = GetTimeManager().GetInvDeltaTime();
    EXPECT_NEAR(0.1f * inverseDelta, body.GetVelocity().x, 1e-4);
    EXPECT_NEAR(0.05f * inverseDelta, body.GetVelocity().y, 1e-4) << "weight 0: the animation's own vertical motion";
    EXPECT_NEAR(record.rotation.y, body.GetRotation().y, 1e-5);
    // Zeroed so that a second application would show; the record's applied flag is still set,
    // which makes the body ignore it.
    body.SetVelocity(Vector3f(0, 0, 0));
    SendMessageDirect(body, kMessageOnAnimatorMoveBuiltin, data);
    EXPECT_EQ(Vector3f(0, 0, 0), body.GetVelocity()) << "a record is applied once";

    body.SetIsKinematic(true);
    AnimatorMoveData step;
    step.deltaPosition = Vector3f(0, 0, 2);
    step.rotation = Quaternionf::identity;
    data.SetData(&step, MessageIdentifier::kParameterAnimatorMove);
    // No step follows before the check: the kinematic body's pose takes the whole delta at once, z
    // growing by 2.
    const Vector3f before = body.GetPosition();
    SendMessageDirect(body, kMessageOnAnimatorMoveBuiltin, data);
    EXPECT_NEAR(before.z + 2.0f, body.GetPosition().z, 1e-5);
}
}  // namespace
}  // namespace orvex::test
