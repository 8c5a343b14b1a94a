// 2D effectors: area pushes along its angle (local or world), point pulls
// with its fall-off, one size per step from the generator, drag, disabled
// effectors recording without pushing, the collider mask deciding contacts,
// records leaving an effector its colliders no longer cache; one-way
// platforms (landing, passing up through, turned over, side contacts),
// surfaces driving bodies to their speed; sensors beside sleeping bodies;
// and the stored fields with older data.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Effectors2D.h"
#include "tests/support/Physics2DScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Builds small scenes in which effectors act on balls, steps the world and reads velocities,
// contacts and records back. The helpers make a static box whose collider uses an effector, and
// balls with a body; tests then write the effector's fields directly. A contact is recorded in the
// step where it begins and pushed from the next step on, which is why the force tests spend a step
// before measuring. Table rows share one world, so a row destroys its objects before the next
// begins. The last test checks stored fields instead of motion.
class Effectors2DTest : public Physics2DTest
{
protected:
    // Without gravity a ball's velocity changes through the effector alone, so it can be compared
    // with exact expected values.
    static void NoGravity() { GetWorld()->SetGravity(b2Vec2(0.0f, 0.0f)); }

    // An effector of the kind on a static box (a trigger unless solid) that uses it.
    template<class T>
    T& Effector(const Vector3f& position, const Vector2f& size, bool trigger = true, float turnDegrees = 0.0f)
    {
        // The box's fields are written directly, so its fixture still has the old size and trigger
        // state until RecreateShapes. That call comes after the effector is added, and the final
        // check confirms that the collider has found it.
        GameObject& object = Make("effector", position);
        if (turnDegrees != 0.0f)
            TransformOf(object).SetLocalEulerAngles(Vector3f(0, 0, turnDegrees));
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.m_Size = size;
        box.m_IsTrigger = trigger;
        box.m_UsedByEffector = true;
        T& effector = Add<T>(object);
        box.RecreateShapes(false, nullptr);
        EXPECT_EQ(&effector, box.GetCachedEffector());
        return effector;
    }
    static Rigidbody2D& Ball(const Vector3f& position, float radius = 0.25f, const char* name = "ball")
    {
        GameObject& object = Make(name, position);
        // The body comes before the circle, so the circle becomes a fixture of this dynamic body
        // and not of the static ground.
        Rigidbody2D& body = Add<Rigidbody2D>(object);
        AddCircle(object, radius);
        return body;
    }
    static b2Vec2 Velocity(Rigidbody2D& body) { return body.GetBody()->GetLinearVelocity(); }
    static b2Contact* ContactOf(Rigidbody2D& body)
    {
        // Box2D lists a contact as soon as the bounding boxes overlap, so an entry may not touch
        // yet. The first touching one is returned, or null; the pointer must not be kept across a
        // step, which may destroy the contact.
        for (b2ContactEdge* edge = body.GetBody()->GetContactList(); edge != nullptr; edge = edge->next)
            if (edge->contact->IsTouching())
                return edge->contact;
        return nullptr;
    }
};

TEST_F(Effectors2DTest, AnAreaPushesAlongItsAngleInItsOwnFrameOrTheWorlds)
{
    const struct
    {
        // The turn counts only for a local angle: turned by 90 degrees, angle 0 pushes up in the
        // area's own frame but still along +x in the world's. The size 0.2 is a force of 10 acting
        // on mass 1 for a step of 0.02 seconds.
        float turn, angle;
        bool global;
        b2Vec2 push;  // the velocity one pushed step gives a body of mass 1
    } rows[] = {
        {0.0f, 0.0f, false, b2Vec2(0.2f, 0.0f)},
        {90.0f, 0.0f, false, b2Vec2(0.0f, 0.2f)},
        {90.0f, 0.0f, true, b2Vec2(0.2f, 0.0f)},
        {0.0f, 180.0f, true, b2Vec2(-0.2f, 0.0f)},
    };
    NoGravity();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.turn << " " << row.angle << " " << row.global);
        AreaEffector2D& area = Effector<AreaEffector2D>(Vector3f(0, 0, 0), Vector2f(4, 4), true, row.turn);
        area.m_ForceAngle = row.angle;
        area.m_UseGlobalAngle = row.global;
        Rigidbody2D& ball = Ball(Vector3f(0, 0, 0));
        Step(1);  // the contact begins inside this step
        ASSERT_EQ(1u, area.GetTrackedContacts().size());
        // The contact did not exist when this step's forces were applied, so it is recorded but
        // the ball has not moved. Exactly one push is then measured after the next step.
        EXPECT_EQ(0.0f, Velocity(ball).Length());
        Step(1);
        EXPECT_NEAR(row.push.x, Velocity(ball).x, 1e-6);
        EXPECT_NEAR(row.push.y, Velocity(ball).y, 1e-6);
        // The ball goes first, while the area is alive, to show that destroying a body also
        // removes its record. The area follows, or it would push the next row's ball too.
        DestroyObjectChecked(&ball.GetGameObject());
        EXPECT_TRUE(area.GetTrackedContacts().empty());
        DestroyObjectChecked(&area.GetGameObject());
    }
}

TEST_F(Effectors2DTest, OneVariedSizePerStepIsSharedAndTwoFixturesArePushedTwice)
{
    NoGravity();
    AreaEffector2D& area = Effector<AreaEffector2D>(Vector3f(0, 0, 0), Vector2f(10, 4));
    // The variation is added on top of the magnitude, so the sizes lie between 1 and 1 + 2 = 3.
    area.m_ForceMagnitude = 1.0f;
    area.m_ForceVariation = 2.0f;
    Rigidbody2D& one = Ball(Vector3f(-2, 0, 0));
    Rigidbody2D& other = Ball(Vector3f(2, 0, 0));
    Rigidbody2D& twice = Ball(Vector3f(0, 0, 0));
    // A second circle on the same body makes a second contact with the area. Contacts are pushed
    // one by one, so this body gets the force twice in a step.
    AddCircle(twice.GetGameObject(), 0.25f, Vector2f(0, 0.5f));
    Step(1);
    std::vector<float> sizes;
    for (int i = 0; i < 5; ++i)
    {
        // With mass 1, the change of velocity over one step divided by the step's length is the
        // force. Velocities add up over the loop, so the value before each step has to be taken
        // anew.
        const float before = Velocity(one).x, beforeTwice = Velocity(twice).x;
        Step(1);
        const float size = (Velocity(one).x - before) / kFixedDelta;
        EXPECT_GE(size, 1.0f - 1e-4f);
        EXPECT_LE(size, 3.0f + 1e-4f);
        // Both balls have received the same sum of pushes since the start. A size drawn per
        // contact instead of per step would drive them apart.
        EXPECT_FLOAT_EQ(Velocity(one).x, Velocity(other).x);
        // The tolerance is wider here because the difference of two rounded velocities is divided
        // by a small step length, which enlarges the rounding error.
        EXPECT_NEAR(2.0f * size, (Velocity(twice).x - beforeTwice) / kFixedDelta, 1e-3);
        sizes.push_back(size);
    }
    EXPECT_NE(sizes.front(), sizes.back()) << "the generator moves on each step";
}

TEST_F(Effectors2DTest, APointPullsTowardsItsSourceWithItsFallOff)
{
    const struct
    {
        // Mode 0 ignores distance, mode 1 divides by it (10 / 4 = 2.5) and mode 2 by its square
        // (10 / 16 = 0.625). At half a unit mode 2 still gives 10, not 10 / 0.25 = 40, and at the
        // source itself there is no direction to pull in, so nothing happens.
        int mode;
        float distance, pull;  // the pull's size on a body of mass 1
    } rows[] = {
        {0, 4.0f, 10.0f}, {1, 4.0f, 2.5f}, {2, 4.0f, 10.0f / 16.0f}, {2, 0.5f, 10.0f}, {0, 0.0f, 0.0f},
    };
    NoGravity();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " at " << row.distance);
        // On the ground body: the source is the effector object's position.
        PointEffector2D& point = Effector<PointEffector2D>(Vector3f(1, 1, 0), Vector2f(20, 20));
        point.m_ForceMode = static_cast<uint8_t>(row.mode);
        Rigidbody2D& ball = Ball(Vector3f(1 + row.distance, 1, 0));
        // The first step records the contact and the second pulls. The ball has not moved in
        // between, so the pull is computed at exactly the row's distance.
        Step(2);
        EXPECT_NEAR(-row.pull * kFixedDelta, Velocity(ball).x, 1e-6);
        // The effector sits at (1, 1), away from the ground body's origin. Measuring from that
        // origin would pull the ball downwards as well and fail here.
        EXPECT_EQ(0.0f, Velocity(ball).y);
        DestroyObjectChecked(&ball.GetGameObject());
        DestroyObjectChecked(&point.GetGameObject());
    }
}

TEST_F(Effectors2DTest, DragDividesTheVelocityInEachStep)
{
    NoGravity();
    AreaEffector2D& area = Effector<AreaEffector2D>(Vector3f(0, 0, 0), Vector2f(40, 4));
    // With no force, drag is the one thing left that changes the velocity. The area is 40 wide so
    // that the moving ball stays inside it.
    area.m_ForceMagnitude = 0.0f;
    area.m_Drag = 1.0f;
    area.m_AngularDrag = 1.0f;
    Rigidbody2D& ball = Ball(Vector3f(0, 0, 0));
    ball.GetBody()->SetLinearVelocity(b2Vec2(1.0f, 0.0f));
    ball.GetBody()->SetAngularVelocity(2.0f);
    // Box2D applies a body's own damping as a division of the same form, so any left here would
    // mix with the effector's angular drag.
    ball.GetBody()->SetAngularDamping(0.0f);  // the body's own drag
    Step(1);
    for (int i = 0; i < 3; ++i)
    {
        const float v = Velocity(ball).x, w = ball.GetBody()->GetAngularVelocity();
        Step(1);
        // The divisor is 1 + drag * step = 1 + 1 * 0.02. A speed of 1 becomes about 0.9804, then
        // 0.9612; the factor applies to the current velocity, not to the starting one.
        EXPECT_FLOAT_EQ(v / 1.02f, Velocity(ball).x);
        EXPECT_FLOAT_EQ(w / 1.02f, ball.GetBody()->GetAngularVelocity());
    }
}

TEST_F(Effectors2DTest, ADisabledAreaRecordsWithoutPushingAndTheMaskDecidesContacts)
{
    NoGravity();
    AreaEffector2D& area = Effector<AreaEffector2D>(Vector3f(0, 0, 0), Vector2f(4, 4));
    area.SetEnabled(false);
    Rigidbody2D& ball = Ball(Vector3f(0, 0, 0));
    Step(3);
    // The record is kept while disabled because the contact began once and will not begin again
    // for a ball that stays inside. Without it, enabling the area later would leave this ball
    // unpushed.
    EXPECT_EQ(1u, area.GetTrackedContacts().size());
    EXPECT_EQ(0.0f, Velocity(ball).x);
    area.SetEnabled(true);
    Step(1);
    // One step's push exactly: the three disabled steps have not saved up any force.
    EXPECT_NEAR(0.2f, Velocity(ball).x, 1e-6) << "re-enabled, it pushes a body already inside";

    // Mask 0 with the mask on: nothing touches the effector's collider; with
    // the mask off, the layer matrix lets the ball in again.
    Collider2D& box = *area.GetGameObject().QueryComponent<BoxCollider2D>();
    CollisionListener2D& listener = GetPhysics2DWorld()->GetCollisionListener();
    // The order matters: the mask first has to end a contact that already exists, then switching
    // it off has to bring that contact back without the ball leaving the box.
    for (const bool useMask : {true, false})
    {
        SCOPED_TRACE(useMask);
        area.m_ColliderMask = BitField(0u);
        area.m_UseColliderMask = useMask;
        // The mask fields are written directly, so existing contacts still follow the earlier
        // decision. Refilter has them judged again during the next steps, and two steps leave room
        // for a new pair to be found and then begin touching.
        box.Refilter();
        Step(2);
        EXPECT_EQ(useMask ? 0u : 1u, area.GetTrackedContacts().size());
        // The listener's pair and the effector's record have to agree; if one outlived the other,
        // it would refer to a contact that is gone.
        EXPECT_EQ(!useMask, listener.FindPair(box, *ball.GetGameObject().QueryComponent<CircleCollider2D>()) != nullptr);
    }
}

TEST_F(Effectors2DTest, AContactsEndReachesTheEffectorThatRecordedItWhateverItsCollidersCacheNow)
{
    NoGravity();
    AreaEffector2D& first = Effector<AreaEffector2D>(Vector3f(0, 0, 0), Vector2f(4, 4));
    Rigidbody2D& ball = Ball(Vector3f(0, 0, 0));
    Step(1);
    ASSERT_EQ(1u, first.GetTrackedContacts().size());
    // A second effector on the object, as a bundle may bring one past the
    // conflict check: its colliders now cache that one.
    auto& second =
        *static_cast<PointEffector2D*>(Object::Produce(PointEffector2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    first.GetGameObject().AddComponentInternal(&second);
    // From here the collider's cache names the second effector while the live contact is still
    // recorded in the first. An end routed through the cache would miss that record.
    ASSERT_EQ(&second, first.GetGameObject().QueryComponent<BoxCollider2D>()->GetCachedEffector());
    // The box reaches 2 units from its centre, so at x = 10 the ball is well outside and the
    // contact ends in the next step.
    TransformOf(ball.GetGameObject()).SetPosition(Vector3f(10, 0, 0));
    Step(1);
    EXPECT_TRUE(first.GetTrackedContacts().empty()) << "else its next step walks a freed contact";
    // These steps let both effectors walk their records again after the contact is gone.
    Step(2);
    // An effector destroyed while recording leaves no stale cache or record behind.
    TransformOf(ball.GetGameObject()).SetPosition(Vector3f(0, 0, 0));
    Step(1);
    // A contact that begins now goes to the effector cached at this moment, the second one.
    EXPECT_EQ(1u, second.GetTrackedContacts().size());
    DestroyObjectChecked(&second);
    // The cache is null although the first effector is still on the object. Nothing takes its
    // place by itself here, so the collider is refreshed explicitly before the last part.
    EXPECT_EQ(nullptr, first.GetGameObject().QueryComponent<BoxCollider2D>()->GetCachedEffector());
    TransformOf(ball.GetGameObject()).SetPosition(Vector3f(10, 0, 0));
    // The ball leaves after the effector that recorded it was destroyed, so the contact's end must
    // not reach for that effector.
    Step(2);
    // The world going takes the records with it.
    first.GetGameObject().QueryComponent<BoxCollider2D>()->RefreshCachedEffector();
    TransformOf(ball.GetGameObject()).SetPosition(Vector3f(0, 0, 0));
    Step(1);
    // A record has to exist before the world is replaced, or the empty list afterwards would prove
    // nothing.
    ASSERT_EQ(1u, first.GetTrackedContacts().size());
    // The effector outlives the old world while Box2D frees the contacts along with it, so records
    // kept past this call would point at freed memory.
    GetPhysics2DWorld()->CreateWorld(0.0f, 0.0f);
    EXPECT_TRUE(first.GetTrackedContacts().empty());
}

TEST_F(Effectors2DTest, AOneWayPlatformHoldsWhatFallsOnItAndLetsThroughWhatRisesUpIt)
{
    // A thick upright platform from y = -1 to 1, and one turned over.
    const struct
    {
        // For the second row, with gravity 9.81, a start at 5.48 rises 5.48 * 5.48 / (2 * 9.81),
        // about 1.53, and turns near y = 0.03, inside the box. The contact must stay off there
        // even though the ball is now falling.
        float turn, startY, startVy;
        bool passes;
    } rows[] = {
        {0.0f, 2.0f, 0.0f, false},      // falls onto it and rests
        {0.0f, -1.5f, 5.48f, true},     // rises into it, turns back inside and falls out below
        {180.0f, 2.0f, 0.0f, true},     // turned over: falls through
        {180.0f, -3.0f, 12.0f, false},  // turned over: stopped from below, then falls away
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.turn << " from " << row.startY);
        PlatformEffector2D& platform = Effector<PlatformEffector2D>(Vector3f(0, 0, 0), Vector2f(4, 2), false, row.turn);
        Rigidbody2D& ball = Ball(Vector3f(0, row.startY, 0));
        ball.GetBody()->SetLinearVelocity(b2Vec2(0.0f, row.startVy));
        // Looked at after each step, because a passing ball has left the platform by the end of
        // the run. Box2D enables a contact again whenever it updates it, so a one-way contact has
        // to be switched off anew in each step.
        bool sawDisabled = false;
        float highest = row.startY;
        for (int i = 0; i < 90; ++i)
        {
            Step(1);
            if (const b2Contact* contact = ContactOf(ball))
                sawDisabled |= !contact->IsEnabled();
            highest = std::max(highest, PositionOf(ball.GetGameObject()).y);
        }
        // The faces are at y = 1 and -1 and the radius is 0.25, so a held ball's centre stops near
        // 1.25 or -1.25; the limits leave 0.05 of slack. A ball stopped from below falls away
        // afterwards, so its highest point is tested instead of its last.
        const float y = PositionOf(ball.GetGameObject()).y;
        if (row.passes)
            EXPECT_LT(y, -1.3f);
        else if (row.turn == 0.0f)
            EXPECT_GT(y, 1.2f);
        else
            EXPECT_LT(highest, -1.2f);
        // A held ball must not see its contact switched off even for one step, as it would sink in
        // during that step.
        EXPECT_EQ(row.passes, sawDisabled);
        if (!row.passes && row.turn == 0.0f)
        {
            const Collision2DReport* pair = GetPhysics2DWorld()->GetCollisionListener().FindPair(
                *platform.GetGameObject().QueryComponent<BoxCollider2D>(),
                *ball.GetGameObject().QueryComponent<CircleCollider2D>());
            ASSERT_NE(nullptr, pair);
            EXPECT_TRUE(pair->enabled) << "a body resting on the platform keeps its contact";
        }
        DestroyObjectChecked(&ball.GetGameObject());
        DestroyObjectChecked(&platform.GetGameObject());
    }
}

TEST_F(Effectors2DTest, APlatformsSideContactsLoseFrictionAndBounceItsTopContactsMix)
{
    NoGravity();
    const struct
    {
        Vector3f start;
        b2Vec2 velocity;
        float variance;
        bool side;
    } rows[] = {
        {Vector3f(-2.5f, 0, 0), b2Vec2(5, 0), 0.0f, true},      // into the vertical side
        {Vector3f(0, 1.6f, 0), b2Vec2(0, -5), 0.0f, false},     // down onto the top
        // The band is compared in radians: 89 degrees is 1.553, above d = 1, so the top is a side too.
        {Vector3f(0, 1.6f, 0), b2Vec2(0, -5), 89.0f, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.start.x << ", " << row.start.y << " variance " << row.variance);
        PlatformEffector2D& platform = Effector<PlatformEffector2D>(Vector3f(0, 0, 0), Vector2f(4, 2), false);
        platform.m_SideAngleVariance = row.variance;
        Rigidbody2D& ball = Ball(row.start);
        // Box2D mixes the two fixtures' friction and restitution when it creates the contact, so
        // the bounce has to be set before the ball comes near the platform.
        ball.GetBody()->GetFixtureList()->SetRestitution(0.5f);
        ball.GetBody()->SetLinearVelocity(row.velocity);
        b2Contact* contact = nullptr;
        // Stops at the first touching contact, since the bouncing ball may soon leave again. The
        // gaps are 0.25 and 0.35 and the ball covers 0.1 a step, so 40 steps are ample.
        for (int i = 0; i < 40 && contact == nullptr; ++i)
        {
            Step(1);
            contact = ContactOf(ball);
        }
        ASSERT_NE(nullptr, contact);
        const bool side = row.side;
        // Box2D's usual mix is the root of the product for friction, so 0.4 with 0.4 stays 0.4,
        // and the larger value for restitution, so the ball's 0.5 wins. A side contact replaces
        // both with 0.
        EXPECT_EQ(side ? 0.0f : 0.4f, contact->GetFriction());
        EXPECT_EQ(side ? 0.0f : 0.5f, contact->GetRestitution());
        DestroyObjectChecked(&ball.GetGameObject());
        DestroyObjectChecked(&platform.GetGameObject());
    }
}

TEST_F(Effectors2DTest, ASurfaceDrivesTouchingBodiesToItsSpeed)
{
    for (const float scale : {1.0f, 0.0f})
    {
        SCOPED_TRACE(scale);
        // The top face is at y = 0 and the ball's lowest point at 0.05. Gravity stays on in this
        // test, as it is what brings the ball into contact.
        SurfaceEffector2D& surface = Effector<SurfaceEffector2D>(Vector3f(0, -0.5f, 0), Vector2f(40, 1), false);
        surface.m_Speed = 3.0f;
        surface.m_ForceScale = scale;
        surface.m_UseFriction = false;
        Rigidbody2D& ball = Ball(Vector3f(0, 0.3f, 0));
        b2Contact* contact = nullptr;
        for (int i = 0; i < 30 && surface.GetTrackedContacts().empty(); ++i)
            Step(1);
        ASSERT_EQ(1u, surface.GetTrackedContacts().size());
        contact = surface.GetTrackedContacts()[0].contact;
        EXPECT_EQ(0.0f, contact->GetFriction()) << "without friction from its beginning";
        Step(1);
        // The push comes in the step after the recording one. Scale 1 closes the whole gap to the
        // speed in a single step, and scale 0 leaves the ball at rest sideways.
        EXPECT_NEAR(3.0f * scale, Velocity(ball).x, 1e-5);
        DestroyObjectChecked(&ball.GetGameObject());
        DestroyObjectChecked(&surface.GetGameObject());
    }
}

TEST_F(Effectors2DTest, ATriggerBesideASleepingBodyBeginsAndEnds)
{
    NoGravity();
    Rigidbody2D& ball = Ball(Vector3f(0, 0, 0));
    Step(1);
    // Box2D's collision phase skips a contact when neither body is both awake and non-static. The
    // volume is static and the ball sleeps, so the trigger depends on extra work outside that
    // phase.
    ball.GetBody()->SetAwake(false);
    GameObject& volume = Make("volume", Vector3f(0, 0, 0));
    BoxCollider2D& box = Add<BoxCollider2D>(volume);
    box.m_Size = Vector2f(2, 2);
    box.m_IsTrigger = true;
    box.RecreateShapes(false, nullptr);
    CollisionListener2D& listener = GetPhysics2DWorld()->GetCollisionListener();
    const Collider2D& circle = *ball.GetGameObject().QueryComponent<CircleCollider2D>();
    Step(1);
    // A ball woken by the new trigger would get its contact updated in the ordinary way, and the
    // test would show nothing.
    ASSERT_FALSE(ball.GetBody()->IsAwake());
    const Collision2DReport* pair = listener.FindPair(box, circle);
    ASSERT_NE(nullptr, pair) << "Box2D's collision phase alone never updates this contact";
    EXPECT_TRUE(pair->trigger);
    // The trigger moved away (the ball still asleep): the contact ends.
    box.m_Offset = Vector2f(10, 0);
    // The offset moves the box to x = 9 to 11, clear of the ball, once the shapes are rebuilt from
    // the fields.
    box.RecreateShapes(false, nullptr);
    Step(2);
    EXPECT_EQ(nullptr, listener.FindPair(box, circle));
}

// Older area and platform data: the former field names, and version 1 areas
// pushing in world space.
struct StoredAreaV1
{
    DECLARE_SERIALIZE(AreaEffector2D)
    float direction = 45.0f;
    float magnitude = 3.0f;
};
template<class TransferFunction>
void StoredAreaV1::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(direction, "m_ForceDirection");
    transfer.Transfer(magnitude, "m_ForceMagnitude");
}

struct StoredPlatformV1
{
    // These are the opposites of a new platform's defaults, which the tests above rely on, so a
    // field lost in conversion would show.
    DECLARE_SERIALIZE(PlatformEffector2D)
    bool oneWay = false, sideFriction = true, sideBounce = true;
};
template<class TransferFunction>
void StoredPlatformV1::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(oneWay, "m_OneWay");
    transfer.Transfer(sideFriction, "m_SideFriction");
    transfer.Transfer(sideBounce, "m_SideBounce");
}

TEST_F(Effectors2DTest, EveryReaderTakesBackTheEffectorsAndOlderDataAndStoredValuesAreRepaired)
{
    GameObject& object = Make("stored", Vector3f(0, 0, 0));
    AreaEffector2D& area = Add<AreaEffector2D>(object);
    area.m_UseColliderMask = false;
    area.m_ColliderMask = BitField(0x0F0Fu);
    area.m_ForceAngle = 30.0f;
    area.m_ForceTarget = 1;
    area.m_AngularDrag = 2.0f;
    // Written once from values set above; the readers all work on the same bytes.
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(area, 0);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // A fresh object for each reader, so values left by an earlier one cannot hide a field
        // that was not read.
        auto& read = *static_cast<AreaEffector2D*>(Object::Produce(AreaEffector2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(read, bytes, ObjectTypeTree(area), reader));
        EXPECT_FALSE(read.m_UseColliderMask);
        EXPECT_EQ(0x0F0Fu, read.m_ColliderMask.m_Bits);
        EXPECT_EQ(30.0f, read.m_ForceAngle);
        EXPECT_EQ(1, read.m_ForceTarget);
        EXPECT_EQ(2.0f, read.m_AngularDrag);
        // Current data keeps the local frame; the switch to world space below belongs to version 1
        // data alone.
        EXPECT_FALSE(read.m_UseGlobalAngle);
        DestroySingleObject(&read);
    }

    StoredAreaV1 oldArea;
    auto& converted = *static_cast<AreaEffector2D*>(Object::Produce(AreaEffector2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(ReadObjectBytes(converted, WriteValueBytes(oldArea), ValueTypeTree(oldArea), Reader::Converting));
    EXPECT_EQ(45.0f, converted.m_ForceAngle) << "read through its former name";
    EXPECT_EQ(3.0f, converted.m_ForceMagnitude);
    // Version 1 data has no such field. The value comes from the data's version, so old areas go
    // on pushing in the direction they used to.
    EXPECT_TRUE(converted.m_UseGlobalAngle);
    DestroySingleObject(&converted);
    StoredPlatformV1 oldPlatform;
    auto& platform =
        *static_cast<PlatformEffector2D*>(Object::Produce(PlatformEffector2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(ReadObjectBytes(platform, WriteValueBytes(oldPlatform), ValueTypeTree(oldPlatform), Reader::Converting));
    EXPECT_FALSE(platform.m_UseOneWay);
    EXPECT_TRUE(platform.m_UseSideFriction && platform.m_UseSideBounce);
    DestroySingleObject(&platform);

    // Out-of-range and NaN stored values are clamped into their ranges.
    auto& point = *static_cast<PointEffector2D*>(Object::Produce(PointEffector2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    point.m_ForceMagnitude = 5e7f;
    point.m_DistanceScale = NAN;
    point.m_Drag = -1.0f;
    point.m_ForceSource = 2;
    point.m_ForceTarget = 7;
    point.m_ForceMode = 9;
    // Comparisons with NaN are false, so a plain pair of range tests could let it through; here it
    // ends at the lower bound. Source and target fall back to 0 when out of range, whereas the
    // mode 9 goes to the highest mode, 2.
    point.CheckConsistency();
    EXPECT_EQ(1000000.0f, point.m_ForceMagnitude);
    EXPECT_EQ(0.0001f, point.m_DistanceScale);
    EXPECT_EQ(0.0f, point.m_Drag);
    EXPECT_EQ(0, point.m_ForceSource);
    EXPECT_EQ(0, point.m_ForceTarget);
    EXPECT_EQ(2, point.m_ForceMode);
    DestroySingleObject(&point);
    auto& surface =
        *static_cast<SurfaceEffector2D*>(Object::Produce(SurfaceEffector2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    surface.m_ForceScale = 4.0f;
    surface.m_Speed = -2e7f;
    surface.CheckConsistency();
    EXPECT_EQ(1.0f, surface.m_ForceScale);
    // The speed's range is the same on both sides of zero, so a negative speed keeps its
    // direction.
    EXPECT_EQ(-1000000.0f, surface.m_Speed);
    DestroySingleObject(&surface);
    area.m_ForceAngle = 400.0f;
    area.m_ForceTarget = 3;
    area.CheckConsistency();
    // The angle is cut off just below a full turn and not wrapped: 400 does not become 40.
    EXPECT_EQ(359.9999f, area.m_ForceAngle);
    EXPECT_EQ(0, area.m_ForceTarget);
    // It gets its own object, since the stored one already carries an area effector.
    PlatformEffector2D& side = Add<PlatformEffector2D>(Make("side", Vector3f(0, 0, 0)));
    side.m_SideAngleVariance = 120.0f;
    side.CheckConsistency();
    EXPECT_EQ(89.9999f, side.m_SideAngleVariance);
}
}  // namespace
}  // namespace orvex::test
