// Collisions reach the game objects as messages after the step: enter on
// first touch, stay while touching, exit when the touch ends, each sent to
// side 0 and then side 1 (a body's game object, else the collider's), with
// the other side in the report; nothing for a pair whose shape went away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/Runtime/Physics/MessageRecorder.h"
#include "tests/support/PhysicsScenes.h"

namespace orvex::test
{
namespace
{
// Puts a ball on a box floor and checks the collision messages as recorded strings. A test
// attaches a recorder to both objects, empties the shared record so that nothing from the set-up
// counts, steps the scene and then takes the messages. Taking them also empties the record, so a
// result covers just the steps since the last take.
class CollisionMessageTest : public PhysicsTest
{
protected:
    static MessageRecorder& Listen(GameObject& object, uint32_t supported)
    {
        return ListenForMessages(object, supported);
    }
    static std::vector<std::string> Collisions() { return TakeRecordedMessages(".OnCollision"); }
};

TEST_F(CollisionMessageTest, ABodyLandingOnAFloorHearsEnterThenStayThenExit)
{
    GameObject& floor = Make("floor", Vector3f(0, -0.5f, 0));
    AddBox(floor, Vector3f(10, 1, 10));
    // A mask of 0 asks for nothing, yet the floor hears its side of the touch below: the ball's
    // mask is enough for the pair to be reported to both.
    Listen(floor, 0);
    GameObject& ball = Make("ball", Vector3f(0, 0.7f, 0));
    Add<SphereCollider>(ball);
    Rigidbody& body = Add<Rigidbody>(ball);
    Listen(ball, kHasCollisionEnterExit | kHasCollisionStay);
    RecordedMessages().clear();

    std::vector<std::string> events;
    // Stops at the first step that yields messages, so the enter is not mixed with a later stay;
    // 30 steps bound the wait.
    for (int i = 0; i < 30 && events.empty(); ++i)
    {
        Step(1);
        events = Collisions();
    }
    ASSERT_EQ(2u, events.size()) << "one enter for each side";
    // Which object is side 0 is left open here, so the sort puts ball before floor for the checks
    // by index.
    std::sort(events.begin(), events.end());
    // 27 characters reach through "(side " and leave out the side number.
    EXPECT_EQ("ball.OnCollisionEnter(side ", events[0].substr(0, 27));
    EXPECT_NE(std::string::npos, events[0].find(", floor)")) << events[0];
    EXPECT_NE(std::string::npos, events[1].find("floor.OnCollisionEnter")) << events[1];
    EXPECT_NE(std::string::npos, events[1].find(", ball)")) << events[1];

    Step(1);
    events = Collisions();
    ASSERT_EQ(2u, events.size());
    EXPECT_NE(events[0].find(".OnCollisionStay(side 0"), std::string::npos) << "side 0 first";
    EXPECT_NE(events[1].find(".OnCollisionStay(side 1"), std::string::npos);

    // Lifted off: the touch ends.
    body.SetPosition(Vector3f(0, 5, 0));
    body.SetVelocity(Vector3f(0, 0, 0));
    Step(1);
    events = Collisions();
    ASSERT_EQ(2u, events.size());
    EXPECT_NE(events[0].find(".OnCollisionExit(side 0"), std::string::npos);
    EXPECT_NE(events[1].find(".OnCollisionExit(side 1"), std::string::npos);
}

TEST_F(CollisionMessageTest, NobodyAskingMeansNoReportsAndARemovedShapeEndsWithoutOne)
{
    GameObject& floor = Make("floor", Vector3f(0, -0.5f, 0));
    BoxCollider& box = AddBox(floor, Vector3f(10, 1, 10));
    Listen(floor, 0);
    GameObject& ball = Make("ball", Vector3f(0, 0.5f, 0));
    Add<SphereCollider>(ball);
    Add<Rigidbody>(ball);
    MessageRecorder& listener = Listen(ball, 0);
    RecordedMessages().clear();
    Step(5);
    EXPECT_TRUE(Collisions().empty()) << "no script answers a collision message";

    listener.supportedMessages = kHasCollisionEnterExit;
    // The mask changed after the recorder was attached, so the object has to take it up again
    // before the step.
    ball.RefreshSupportedMessages();
    Step(2);
    const std::vector<std::string> stays = Collisions();
    EXPECT_TRUE(std::none_of(stays.begin(), stays.end(),
                             [](const std::string& e) { return e.find("Stay") != std::string::npos; }))
        << "enter and exit only were asked for";
    box.SetEnabled(false);
    Step(2);
    EXPECT_TRUE(Collisions().empty()) << "the floor's shape left: no exit for it";
}
}  // namespace
}  // namespace orvex::test
