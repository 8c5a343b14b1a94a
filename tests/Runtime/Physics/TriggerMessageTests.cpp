// Triggers: a body passing a trigger volume sends enter, stay (to those that
// answer it) and exit to both game objects; a trigger on a body's child tells
// both the child and the body; a collider switched off inside a trigger
// leaves without an exit; a stay script added later starts stay messages.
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
// Steps scenes holding one trigger and checks which trigger messages reach the objects on both
// sides of a contact. Volume() builds the usual pair, a still trigger and a falling ball, and the
// mask given to it decides whether the volume answers stay messages. A test then steps the world
// and calls Triggers(), which hands over the recorded messages and empties the record, so a second
// call sees only what came since. The manager's stay and waiting counts show how a contact is held
// between steps.
class TriggerMessageTest : public PhysicsTest
{
protected:
    static MessageRecorder& Listen(GameObject& object, uint32_t supported)
    {
        return ListenForMessages(object, supported);
    }
    static std::vector<std::string> Triggers()
    {
        // An entry reads receiver.message(other), so this filter picks trigger messages for
        // whichever receiver. Sorting keeps the result independent of which side was told first.
        std::vector<std::string> events = TakeRecordedMessages(".OnTrigger");
        std::sort(events.begin(), events.end());
        return events;
    }
    static bool Has(const std::vector<std::string>& events, const std::string& event)
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // A static trigger box at the origin and a ball above it, falling.
    void Volume(uint32_t volumeMessages)
    {
        volume = &Make("volume", Vector3f(0, 0, 0));
        AddBox(*volume, Vector3f(4, 1, 4)).SetIsTrigger(true);
        Listen(*volume, volumeMessages);
        ball = &Make("ball", Vector3f(0, 1.6f, 0));
        sphere = &Add<SphereCollider>(*ball);
        body = &Add<Rigidbody>(*ball);
        Listen(*ball, 0);
        // Drops whatever building the scene recorded, so the first Triggers() starts from the
        // steps.
        RecordedMessages().clear();
    }
    GameObject* volume = nullptr;
    GameObject* ball = nullptr;
    SphereCollider* sphere = nullptr;
    Rigidbody* body = nullptr;
};

TEST_F(TriggerMessageTest, ABodyPassingATriggerHearsEnterStayAndExit)
{
    Volume(kHasTriggerStay);
    std::vector<std::string> events;
    int steps = 0;
    // Ends at the first step that yields a message, so the enter and stay checks below read one
    // step's batch. The count runs on into the exit loop, which caps the whole fall at 200 steps.
    for (; steps < 60 && events.empty(); ++steps)
    {
        Step(1);
        events = Triggers();
    }
    EXPECT_TRUE(Has(events, "volume.OnTriggerEnter(ball)")) << testing::PrintToString(events);
    EXPECT_TRUE(Has(events, "ball.OnTriggerEnter(volume)"));
    EXPECT_TRUE(Has(events, "volume.OnTriggerStay(ball)")) << "an entering pair stays in the same step";
    EXPECT_EQ(1u, manager->GetStayPairCount());
    bool exited = false;
    for (; steps < 200 && !exited; ++steps)
    {
        Step(1);
        // Replaces the previous batch, so both exits must arrive in the same step.
        events = Triggers();
        exited = Has(events, "volume.OnTriggerExit(ball)");
    }
    ASSERT_TRUE(exited) << "fell out of the bottom";
    EXPECT_TRUE(Has(events, "ball.OnTriggerExit(volume)"));
    EXPECT_EQ(0u, manager->GetStayPairCount());
}

// Mend: the stay map would otherwise hold the destroyed collider until the
// next step read it (and a new shape at the freed address could match).
TEST_F(TriggerMessageTest, ADestroyedColliderTakesItsStayPairsWithIt)
{
    Volume(kHasTriggerStay);
    for (int i = 0; i < 60 && manager->GetStayPairCount() == 0; ++i)
        Step(1);
    ASSERT_EQ(1u, manager->GetStayPairCount());
    Triggers();
    DestroyGameObjectHierarchy(*ball);
    // Read before another step runs: destroying the ball must itself remove the pair.
    EXPECT_EQ(0u, manager->GetStayPairCount());
    Step(2);
    const std::vector<std::string> events = Triggers();
    EXPECT_TRUE(events.empty()) << testing::PrintToString(events);
}

TEST_F(TriggerMessageTest, ATriggerOnABodysChildTellsTheChildAndTheBody)
{
    GameObject& wall = Make("wall", Vector3f(0, 0, 0));
    // Spans -0.5 to 0.5 in y. The sensor starts clear of it at 2.5 to 3.5 and, once the carrier
    // moves to 0.5, covers 0 to 1, overlapping by half a unit.
    AddBox(wall, Vector3f(1, 1, 1));
    Listen(wall, 0);
    GameObject& carrier = Make("carrier", Vector3f(0, 3, 0));
    Rigidbody& carried = Add<Rigidbody>(carrier);
    carried.SetUseGravity(false);
    Listen(carrier, 0);
    GameObject& sensor = Make("sensor", Vector3f(0, 3, 0), carrier.QueryComponent<Transform>());
    AddBox(sensor, Vector3f(1, 1, 1)).SetIsTrigger(true);
    Listen(sensor, 0);
    RecordedMessages().clear();
    carried.SetPosition(Vector3f(0, 0.5f, 0));
    Step(2);
    const std::vector<std::string> events = Triggers();
    EXPECT_TRUE(Has(events, "sensor.OnTriggerEnter(wall)")) << testing::PrintToString(events);
    EXPECT_TRUE(Has(events, "carrier.OnTriggerEnter(wall)"));
    // The wall is told of the sensor, the object holding the trigger, not of the carrier that
    // moves it.
    EXPECT_TRUE(Has(events, "wall.OnTriggerEnter(sensor)"));
}

TEST_F(TriggerMessageTest, SwitchedOffInsideATriggerLeavesWithoutAnExit)
{
    Volume(0);
    for (int i = 0; i < 60 && manager->GetWaitingPairCount() == 0; ++i)
        Step(1);
    ASSERT_EQ(1u, manager->GetWaitingPairCount()) << "nobody answers a stay: the pair waits";
    Triggers();
    // Only the collider goes off here; the ball stays active until the waiting count is checked.
    sphere->SetEnabled(false);
    Step(3);
    const std::vector<std::string> events = Triggers();
    EXPECT_TRUE(events.empty()) << testing::PrintToString(events);
    ball->SetActive(false);
    EXPECT_EQ(0u, manager->GetWaitingPairCount()) << "forgotten when its collider is deactivated";
}

TEST_F(TriggerMessageTest, AStayScriptAddedInsideATriggerStartsStayMessages)
{
    Volume(0);
    // Without gravity the ball stays at the volume's centre, so no exit or second enter can mix
    // with the stay checks.
    body->SetUseGravity(false);
    body->SetPosition(Vector3f(0, 0, 0));
    Step(2);
    EXPECT_TRUE(Has(Triggers(), "volume.OnTriggerEnter(ball)"));
    Step(1);
    EXPECT_TRUE(Triggers().empty()) << "no one answers a stay yet";
    MessageRecorder& listener = *ball->QueryComponent<MessageRecorder>();
    // The mask changes first, then the object refreshes what it supports. The contact already
    // exists, so the stay must start without a new enter.
    listener.supportedMessages = kHasTriggerStay;
    ball->RefreshSupportedMessages();
    Step(1);
    const std::vector<std::string> events = Triggers();
    EXPECT_TRUE(Has(events, "ball.OnTriggerStay(volume)")) << testing::PrintToString(events);
}
}  // namespace
}  // namespace orvex::test
