// Character controllers: creation and the settings' checks, a capsule
// walked into a wall stopping at the wall less its radius and skin width,
// steps climbed up to the step offset, gravity from root motion until the
// ground, teleports, and never a hit on its own children.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Player/TimeManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Moves character controllers through scenes of a few boxes and compares the capsule's resting
// place with positions worked out from its radius, height and skin width. Walker places a
// controller, Block adds floors, walls and steps, and CentreOf reads the centre from the kit
// controller, so it needs a Create that succeeded. Motion comes from direct Move calls or from the
// animator-move message; no test here runs a physics step. The last tests leave motion aside and
// check the stored fields, including data of an older version.
class CharacterControllerTest : public PhysicsTest
{
protected:
    // A controller of the default size (height 2, radius 0.3) standing with its centre at the position.
    CharacterController& Walker(const Vector3f& position)
    {
        GameObject& walker = Make("walker", position);
        CharacterController& controller = Add<CharacterController>(walker);
        // Added without a renderer it takes radius 0.5; the default settings' 0.3.
        controller.SetRadius(0.3f);
        controller.Create(nullptr);
        return controller;
    }
    // The position is the box's centre: a floor 1 high placed at y -0.5 has its top at 0.
    GameObject& Block(const Vector3f& position, const Vector3f& size)
    {
        GameObject& block = Make("block", position);
        AddBox(block, size);
        return block;
    }
    static Vector3f CentreOf(const CharacterController& controller)
    {
        // The kit keeps positions in double precision; they are narrowed to float for the
        // comparisons.
        const physx::PxExtendedVec3& p = controller.GetKitController()->getPosition();
        return Vector3f(float(p.x), float(p.y), float(p.z));
    }
};

// Settings the kit takes or refuses, with the messages of the checks; the
// scaled capsule.
TEST_F(CharacterControllerTest, SettingsAreCheckedBeforeTheKitGetsThem)
{
    CharacterController& controller = Walker(Vector3f(0, 5, 0));
    ASSERT_NE(nullptr, controller.GetKitController());
    ASSERT_NE(nullptr, controller.GetShape());
    // The back pointer is what leads from a kit shape to its component.
    EXPECT_EQ(&controller, controller.GetShape()->userData);
    // The step limit works out at 2.0 for this capsule: a cylinder of 2 - 2 * 0.3 = 1.4 plus twice
    // the radius, 0.6. So 1.9 passes and 2.1 is refused.
    const struct
    {
        float slope, step, skin;
        bool created;
        const char* message;
    } cases[] = {
        {90, 0.3f, 0.08f, true, nullptr},
        {91, 0.3f, 0.08f, false, "Slope Limit must be smaller than 90 degrees."},
        {45, 1.9f, 0.08f, true, nullptr},
        {45, 2.1f, 0.08f, false, "Step Offset must be less or equal to <scaled Height> + <scaled Radius> * 2"},
        {-10, 0.3f, 0.08f, true, nullptr},
        {-10, 0.3f, 0, false, "Slope Limit should be positive or zero, clamping to zero."},
        {45, 0.3f, -1, false, "Skin Width must be positive."},
    };
    // One controller serves all rows, so an accepted row after a refused one also shows that
    // Create recovers once the settings are valid.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.slope) + " " + std::to_string(c.step) + " " + std::to_string(c.skin));
        controller.SetSlopeLimit(c.slope);
        controller.SetStepOffset(c.step);
        controller.SetSkinWidth(c.skin);
        // Declared after the setters so that it counts only what Create logs.
        LogCapture log;
        controller.Create(nullptr);
        EXPECT_EQ(c.created, controller.GetKitController() != nullptr);
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(c.message)) << log.AllText();
        else
            EXPECT_EQ(0u, log.Count()) << log.AllText();
        // Only the row with slope -10 and skin 0 gets here; with skin 0.08 the same slope is
        // accepted without a message.
        if (c.slope < 0 && !c.created)
        {
            EXPECT_EQ(0, controller.GetSlopeLimit()) << "clamped by the check";
        }
        if (!c.created)
        {
            EXPECT_EQ(0, controller.Move(Vector3f(0, 0, 0.1f))) << "no controller, no move";
        }
    }

    // The last row left an invalid skin width, so valid settings are put back before the scaled
    // capsule is created.
    controller.SetSlopeLimit(45);
    controller.SetSkinWidth(0.08f);
    controller.GetTransformPtr()->SetLocalScale(Vector3f(2, 3, 0.5f));
    float radius, cylinder;
    // The radius takes the larger of the x and z scales, 0.3 * 2 = 0.6. The height takes the y
    // scale, 2 * 3 = 6, and loses both caps: 6 - 1.2 = 4.8.
    controller.GetScaledRadiusAndHeight(radius, cylinder);
    EXPECT_FLOAT_EQ(0.6f, radius);
    EXPECT_FLOAT_EQ(4.8f, cylinder);
    controller.Create(nullptr);
    auto* capsule = static_cast<physx::PxCapsuleController*>(controller.GetKitController());
    ASSERT_NE(nullptr, capsule);
    EXPECT_FLOAT_EQ(0.6f, capsule->getRadius());
    // PhysX gives a capsule controller's height without its caps, so it equals the cylinder and
    // not the full 6.
    EXPECT_FLOAT_EQ(4.8f, capsule->getHeight());

    LogCapture log;
    controller.SetIsTrigger(true);
    EXPECT_TRUE(log.Contains("A Character Controller cannot be a trigger."));
    EXPECT_FALSE(controller.GetIsTrigger());
}

// The fact: walked into a wall, the capsule stops at the wall less its
// radius and skin width, with a collision at its side; along the wall it slides.
TEST_F(CharacterControllerTest, WalkedIntoAWallItStopsAtTheWallLessRadiusAndSkin)
{
    Block(Vector3f(0, -0.5f, 0), Vector3f(40, 1, 40));
    // The wall is 1 thick around x 5.5, so its near face is at x 5.
    Block(Vector3f(5.5f, 1, 0), Vector3f(1, 4, 40));
    CharacterController& controller = Walker(Vector3f(0, 1.1f, 0));
    int flags = 0;
    // The moves add up to 12 units, far beyond the wall. The small downward part keeps the capsule
    // on the floor, so the flags of the last move, the only ones kept, report both contacts.
    for (int i = 0; i < 60; ++i)
        flags = controller.Move(Vector3f(0.2f, -0.05f, 0));
    EXPECT_TRUE(flags & physx::PxControllerCollisionFlag::eCOLLISION_SIDES);
    EXPECT_TRUE(flags & physx::PxControllerCollisionFlag::eCOLLISION_DOWN);
    EXPECT_NEAR(5.0f - 0.3f - 0.08f, CentreOf(controller).x, 2e-3f);
    EXPECT_NEAR(5.0f - 0.3f - 0.08f, PositionOf(controller.GetGameObject()).x, 2e-3f) << "the Transform follows";
    // Half the height of 2 plus the skin: the capsule hovers at 1.08 over a floor at 0.
    EXPECT_NEAR(1.0f + 0.08f, CentreOf(controller).y, 2e-3f) << "standing on the floor at its skin";

    // Pushed into the wall and along it, it slides along.
    for (int i = 0; i < 10; ++i)
        controller.Move(Vector3f(0.2f, -0.05f, 0.2f));
    // Ten moves of 0.2 along z are kept in full while the part into the wall is lost.
    EXPECT_NEAR(2.0f, CentreOf(controller).z, 2e-2f);
    EXPECT_NEAR(5.0f - 0.3f - 0.08f, CentreOf(controller).x, 2e-3f);
}

// Up a step no higher than the step offset; not up one higher; a slope
// steeper than the limit is a wall.
TEST_F(CharacterControllerTest, StepsUpToTheStepOffsetAreClimbed)
{
    Block(Vector3f(0, -0.5f, 0), Vector3f(40, 1, 40));
    // Both steps span x 2 to 4, with tops at 0.25 here and 0.5 on the next. They lie 6 apart in z
    // so that each walker meets only its own.
    Block(Vector3f(3, 0.125f, 0), Vector3f(2, 0.25f, 2));
    Block(Vector3f(3, 0.25f, 6), Vector3f(2, 0.5f, 2));
    CharacterController& low = Walker(Vector3f(0, 1.1f, 0));
    CharacterController& high = Walker(Vector3f(0, 1.1f, 6));
    for (int i = 0; i < 60; ++i)
    {
        low.Move(Vector3f(0.05f, -0.1f, 0));
        high.Move(Vector3f(0.05f, -0.1f, 0));
    }
    // 60 moves of 0.05 make 3.0, the middle of the step, so climbing cost no forward distance.
    EXPECT_NEAR(3.0f, CentreOf(low).x, 1e-3f) << "across the step";
    EXPECT_NEAR(1.25f + 0.08f, CentreOf(low).y, 2e-3f) << "on top of it";
    // The step's face is at x 2, and the bound leaves out the skin width, so it is looser than the
    // exact stopping place.
    EXPECT_LT(CentreOf(high).x, 2.0f - 0.3f) << "stopped at the high step";
    EXPECT_NEAR(1.08f, CentreOf(high).y, 2e-3f);
}

// Root motion: with gravity weight 1 the vertical speed grows by g dt per
// move until the ground is met; the rotation is taken; a teleport moves the
// capsule and stops the fall.
TEST_F(CharacterControllerTest, RootMotionFallsUnderGravityUntilTheGround)
{
    Block(Vector3f(0, -0.5f, 0), Vector3f(40, 1, 40));
    CharacterController& controller = Walker(Vector3f(0, 1.5f, 0));
    TimeManager& time = GetTimeManager();
    // Fixes the frame time at 1/50 s whatever the real clock does; the speeds expected below are
    // multiples of 9.81 * 0.02 = 0.1962.
    time.SetCaptureFramerate(50);
    time.Update();
    time.Update();
    ASSERT_FLOAT_EQ(0.02f, time.GetDeltaTime());
    AnimatorMoveData move;
    move.gravityWeight = 1;
    move.rotation = AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.5f);
    MessageData data;
    // The message carries a pointer to move, so the handler's answer in applied can be read here
    // and the same data can be sent again.
    data.SetData(&move, MessageIdentifier::kParameterAnimatorMove);
    controller.GetGameObject().SendMessageToComponents(kMessageOnAnimatorMoveBuiltin, data);
    EXPECT_TRUE(move.applied);
    EXPECT_NEAR(-0.1962f, controller.GetVerticalSpeed(), 1e-5f);
    // The w of a unit quaternion is the cosine of half the angle, hence twice the arc cosine.
    EXPECT_NEAR(0.5f, 2 * std::acos(controller.GetTransformPtr()->GetRotation().w), 1e-4f);
    move.applied = false;
    controller.GetGameObject().SendMessageToComponents(kMessageOnAnimatorMoveBuiltin, data);
    EXPECT_NEAR(-0.3924f, controller.GetVerticalSpeed(), 1e-5f);
    int moves = 2;
    // The fall from 1.5 to 1.08 takes about 15 moves; the cap of 200 ends the loop if the ground
    // is never met.
    while (controller.GetVerticalSpeed() < 0 && moves < 200)
    {
        controller.GetGameObject().SendMessageToComponents(kMessageOnAnimatorMoveBuiltin, data);
        ++moves;
    }
    EXPECT_EQ(0, controller.GetVerticalSpeed()) << "the ground stopped the fall";
    EXPECT_TRUE(controller.GetCollisionFlags() & physx::PxControllerCollisionFlag::eCOLLISION_DOWN);
    EXPECT_NEAR(1.08f, CentreOf(controller).y, 2e-3f);

    controller.GetTransformPtr()->SetPosition(Vector3f(4, 6, 0));
    EXPECT_NEAR(4.0f, CentreOf(controller).x, 1e-5f) << "the capsule went with the Transform";
    // Starts a new fall, so that the next teleport has a speed to clear.
    controller.GetGameObject().SendMessageToComponents(kMessageOnAnimatorMoveBuiltin, data);
    EXPECT_LT(controller.GetVerticalSpeed(), 0) << "falling in the air";
    controller.GetTransformPtr()->SetPosition(Vector3f(4, 5, 0));
    EXPECT_EQ(0, controller.GetVerticalSpeed()) << "a teleport stops the fall";
    controller.SetEnabled(false);
    // Cleared first, because the flag may still be set from an earlier message.
    move.applied = false;
    controller.GetGameObject().SendMessageToComponents(kMessageOnAnimatorMoveBuiltin, data);
    EXPECT_FALSE(move.applied) << "a disabled controller leaves the motion";
    // The time manager is shared, so the fixed frame rate must not reach later tests.
    time.SetCaptureFramerate(0);
}

// Colliders under the controller's own Transform never block it.
TEST_F(CharacterControllerTest, ItsOwnChildrenNeverBlockIt)
{
    Block(Vector3f(0, -0.5f, 0), Vector3f(40, 1, 40));
    CharacterController& controller = Walker(Vector3f(0, 1.1f, 0));
    GameObject& shield = Make("shield", Vector3f(0.6f, 1.1f, 0), controller.GetTransformPtr());
    // The box begins at x 0.5, right in the way: if it blocked, the capsule would stop near 0.5 -
    // 0.38 = 0.12 instead of reaching 1.
    AddBox(shield, Vector3f(0.2f, 1, 1));
    controller.Move(Vector3f(0, -0.1f, 0));
    controller.Move(Vector3f(1, 0, 0));
    EXPECT_NEAR(1.0f, CentreOf(controller).x, 1e-3f);
}

TEST_F(CharacterControllerTest, TheStoredFormAndOldSlopeLimits)
{
    CharacterController& controller = Walker(Vector3f(0, 5, 0));
    const TypeTree tree = ObjectTypeTree(controller);
    std::string fields;
    // Walks only the top level, so the parts of nested values such as m_Center are not listed. The
    // expected text fixes both names and order.
    for (TypeTreeIterator field = tree.Root().FirstChild(); !field.IsNull(); field = field.NextSibling())
        fields += std::string(field.GetFieldName()) + " ";
    EXPECT_EQ("m_GameObject m_Material m_IsTrigger m_Enabled m_Height m_Radius m_SlopeLimit m_StepOffset m_SkinWidth "
              "m_MinMoveDistance m_Center ",
              fields);
    // The values differ from those of a new controller, so a reader that skipped these fields
    // would be caught.
    controller.SetCenter(Vector3f(0, 1, 0));
    controller.SetSlopeLimit(60);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<CharacterController> copy;
        ASSERT_TRUE(ReadObjectBytes(*copy.object, WriteObjectBytes(controller, 0), tree, reader));
        EXPECT_EQ(Vector3f(0, 1, 0), copy.object->GetCenter());
        EXPECT_EQ(60, copy.object->GetSlopeLimit());
        EXPECT_FLOAT_EQ(0.08f, copy.object->GetSkinWidth());
    }
}

// Writes data as version 1 with the slope limit as its only field, under the type name
// CharacterController so that the controller can read it.
struct StoredControllerVersion1
{
    DECLARE_SERIALIZE(CharacterController)
    float slope = 70;
};
template<class TransferFunction>
void StoredControllerVersion1::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(slope, "m_SlopeLimit");
}

TEST_F(CharacterControllerTest, VersionOneSlopeLimitsStopAt45)
{
    ScopedObject<CharacterController> controller;
    StoredControllerVersion1 stored;
    // The stored layout differs from the current one, so it takes the reader that converts by type
    // tree. The 70 comes back as 45, while the test above reads a current 60 back unchanged.
    ASSERT_TRUE(ReadObjectBytes(*controller.object, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    EXPECT_EQ(45, controller.object->GetSlopeLimit());
}
}  // namespace
}  // namespace orvex::test
