// Contact messages of the 2D world: a body landing on the ground hears enter,
// stay while it rests, both sides seeing mirrored normals; a trigger passed
// by a body sends enter, stay and exit to both objects; rebuilt shapes keep
// their pair; a handler disabling a collider stops the rest of the record
// when the settings say so; the pair table grows and shrinks with the pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/support/Physics2DScenes.h"

namespace orvex::test
{
// Records the 2D contact messages its object receives as "object.Message(other, normal y)".
// Held by the ID of a class that is not built (the tree component).
class ContactRecorder2D : public Component
{
    REGISTER_DERIVED_CLASS(ContactRecorder2D, Component, 193)
public:
    ContactRecorder2D(MemLabelId label, ObjectCreationMode mode) : Component(label, mode) {}
    // Runs after each message is recorded (a handler acting on the scene).
    std::function<void()> onRecord;
};

namespace
{
std::vector<std::string>& Recorded()
{
    static std::vector<std::string> messages;
    return messages;
}

void Record(void* receiver, const MessageIdentifier& message, const std::string& argument)
{
    auto* recorder = static_cast<ContactRecorder2D*>(static_cast<Object*>(receiver));
    Recorded().push_back(std::string(recorder->GetGameObjectPtr()->GetName()) + "." + message.m_Name + "(" + argument +
                         ")");
    if (recorder->onRecord)
        recorder->onRecord();
}

// The receiving side's view, through the managed Collision2D scripts get: the
// other collider and the contact normal (pointing towards the receiver).
template<const MessageIdentifier* Message>
void CollisionHandler(void* receiver, int, MessageData& data)
{
    const auto* report = data.GetData<const Collision2DReport*>();
    ScriptingObjectPtr collision = GetIPhysics2D()->CreateCollision2D(*report);
    ASSERT_STREQ("Collision2D", ScriptingClassGetName(ScriptingObjectGetClass(collision)));
    const ScriptingCollision2D fields = *ScriptingObjectGetDataAs<ScriptingCollision2D>(collision);
    ASSERT_STREQ("ContactPoint2D", ScriptingClassGetName(ScriptingArrayGetElementClass(fields.contacts)));
    ASSERT_EQ(static_cast<size_t>(report->pointCount), ScriptingArrayLength(fields.contacts));
    const Object* other = ScriptingObjectGetCachedPtr(fields.collider);
    EXPECT_EQ(report->swapped ? report->colliderB : report->colliderA, other);
    std::string normal = "none";
    if (report->pointCount > 0)
    {
        const auto& contact = *ScriptingArrayElement<ScriptingContactPoint2D>(fields.contacts, 0);
        EXPECT_EQ(fields.collider, contact.collider);
        EXPECT_EQ(GetScriptingWrapper(report->swapped ? report->colliderA : report->colliderB), contact.otherCollider);
        char text[32];
        std::snprintf(text, sizeof(text), "%+.0f", contact.normal.y);
        normal = text;
    }
    Record(receiver, *Message, std::string(static_cast<const Component*>(other)->GetGameObjectPtr()->GetName()) + ", " +
                                   normal);
}

template<const MessageIdentifier* Message>
void TriggerHandler(void* receiver, int, MessageData& data)
{
    Record(receiver, *Message, data.GetData<const Collider2D*>()->GetGameObjectPtr()->GetName());
}

void RegisterRecorderMessages()
{
    const int id = ContactRecorder2D::kClassID;
    const int collision = MessageIdentifier::kParameterCollision2D;
    RegisterMessageHandler(id, kMessageOnCollisionEnter2D, &CollisionHandler<&kMessageOnCollisionEnter2D>, collision);
    RegisterMessageHandler(id, kMessageOnCollisionStay2D, &CollisionHandler<&kMessageOnCollisionStay2D>, collision);
    RegisterMessageHandler(id, kMessageOnCollisionExit2D, &CollisionHandler<&kMessageOnCollisionExit2D>, collision);
    RegisterMessageHandler(id, kMessageOnTriggerEnter2D, &TriggerHandler<&kMessageOnTriggerEnter2D>, 53);
    RegisterMessageHandler(id, kMessageOnTriggerStay2D, &TriggerHandler<&kMessageOnTriggerStay2D>, 53);
    RegisterMessageHandler(id, kMessageOnTriggerExit2D, &TriggerHandler<&kMessageOnTriggerExit2D>, 53);
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(ContactRecorder2D, &RegisterRecorderMessages, nullptr, nullptr)

namespace
{
const bool g_RecorderRegistered =
    (ReplacePlaceholderClass(ContactRecorder2D::kClassID, &RegisterClass_ContactRecorder2D), true);

class ContactMessagesTest : public Physics2DTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_RecorderRegistered);
        Physics2DTest::SetUp();
        Recorded().clear();
    }
    static ContactRecorder2D& Listen(GameObject& object) { return Add<ContactRecorder2D>(object); }
    // What was recorded since the last call, sorted (receivers of one record follow the pair's order).
    static std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(Recorded());
        std::sort(taken.begin(), taken.end());
        return taken;
    }
    static CollisionListener2D& Listener() { return GetPhysics2DWorld()->GetCollisionListener(); }

    // A ground box with its top at y = 0 and a ball of radius 0.5 above it.
    void Landing()
    {
        ground = &Make("ground", Vector3f(0, -0.5f, 0));
        floor = &AddBox(*ground, Vector2f(20, 1));
        Listen(*ground);
        ball = &Make("ball", Vector3f(0, 1.0f, 0));
        Add<Rigidbody2D>(*ball);
        circle = &AddCircle(*ball, 0.5f);
        Listen(*ball);
    }
    // Steps until something is recorded (at most the count).
    static std::vector<std::string> StepUntilRecorded(int count)
    {
        for (int i = 0; i < count && Recorded().empty(); ++i)
            Step(1);
        return Take();
    }

    GameObject* ground = nullptr;
    GameObject* ball = nullptr;
    BoxCollider2D* floor = nullptr;
    CircleCollider2D* circle = nullptr;
};

TEST_F(ContactMessagesTest, ALandingBodyHearsEnterThenStaysWithMirroredNormals)
{
    Landing();
    EXPECT_EQ((std::vector<std::string>{"ball.OnCollisionEnter2D(ground, +1)",
                                        "ground.OnCollisionEnter2D(ball, -1)"}),
              StepUntilRecorded(60));
    const Collision2DReport* pair = Listener().FindPair(*floor, *circle);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(1, pair->pointCount);
    EXPECT_NEAR(0.0f, pair->points[0].y, 0.02f);
    EXPECT_TRUE(pair->enabled);
    Step(1);
    EXPECT_EQ((std::vector<std::string>{"ball.OnCollisionStay2D(ground, +1)", "ground.OnCollisionStay2D(ball, -1)"}),
              Take());
    // The ground has no body, so a sleeping ball still hears its stays.
    Step(100);
    ASSERT_TRUE(ball->QueryComponent<Rigidbody2D>()->IsSleeping());
    Recorded().clear();
    Step(1);
    EXPECT_EQ(2u, Take().size());
    // Lifted away: one exit to each side, then silence.
    TransformOf(*ball).SetPosition(Vector3f(0, 5, 0));
    Step(1);
    EXPECT_EQ((std::vector<std::string>{"ball.OnCollisionExit2D(ground, +1)", "ground.OnCollisionExit2D(ball, -1)"}),
              Take());
    Step(1);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(0u, Listener().GetPairCount());
}

TEST_F(ContactMessagesTest, ABodyFallingThroughATriggerHearsEnterStayAndExit)
{
    GameObject& volume = Make("volume", Vector3f(0, 0, 0));
    BoxCollider2D& box = Add<BoxCollider2D>(volume);
    box.m_Size = Vector2f(4, 1);
    box.m_IsTrigger = true;
    box.RecreateShapes(false, nullptr);
    Listen(volume);
    ball = &Make("ball", Vector3f(0, 1.0f, 0));
    Add<Rigidbody2D>(*ball);
    AddCircle(*ball, 0.25f);
    Listen(*ball);
    EXPECT_EQ((std::vector<std::string>{"ball.OnTriggerEnter2D(volume)", "volume.OnTriggerEnter2D(ball)"}),
              StepUntilRecorded(60));
    Step(1);
    EXPECT_EQ((std::vector<std::string>{"ball.OnTriggerStay2D(volume)", "volume.OnTriggerStay2D(ball)"}), Take());
    std::vector<std::string> events;
    for (int i = 0; i < 120 && std::find(events.begin(), events.end(), "ball.OnTriggerExit2D(volume)") == events.end();
         ++i)
    {
        Step(1);
        events = Take();
    }
    EXPECT_EQ((std::vector<std::string>{"ball.OnTriggerExit2D(volume)", "volume.OnTriggerExit2D(ball)"}), events);
}

TEST_F(ContactMessagesTest, RebuiltShapesKeepTheirPairAndPartedOnesExit)
{
    Landing();
    ASSERT_EQ(2u, StepUntilRecorded(60).size());
    // Rebuilt while touching: the pair is suspended, then refilled as staying.
    circle->m_Radius = 0.55f;
    circle->RecreateShapes(true, nullptr);
    Step(1);
    EXPECT_EQ((std::vector<std::string>{"ball.OnCollisionStay2D(ground, +1)", "ground.OnCollisionStay2D(ball, -1)"}),
              Take());
    // Rebuilt to a shape that no longer touches: the next report sends the exit.
    circle->m_Offset = Vector2f(0, 3);
    circle->RecreateShapes(true, nullptr);
    Step(1);
    EXPECT_EQ((std::vector<std::string>{"ball.OnCollisionExit2D(ground, +1)", "ground.OnCollisionExit2D(ball, -1)"}),
              Take());
}

TEST_F(ContactMessagesTest, AHandlerDisablingAColliderStopsTheRecordOnlyWhenTheSettingsSaySo)
{
    for (const bool changeStops : {true, false})
    {
        SCOPED_TRACE(changeStops);
        settings->m_ChangeStopsCallbacks = changeStops;
        Landing();
        // Whichever side hears the enter first switches the ground's box off.
        bool first = true;
        auto disable = [&]
        {
            if (first)
                floor->SetEnabled(false);
            first = false;
        };
        ground->QueryComponent<ContactRecorder2D>()->onRecord = disable;
        ball->QueryComponent<ContactRecorder2D>()->onRecord = disable;
        const std::vector<std::string> events = StepUntilRecorded(60);
        EXPECT_EQ(changeStops ? 1u : 2u, events.size()) << testing::PrintToString(events);
        // The disabled collider's pair ends silently.
        Step(2);
        EXPECT_TRUE(Take().empty());
        EXPECT_EQ(0u, Listener().GetPairCount());
        DestroyObjectChecked(ground);
        DestroyObjectChecked(ball);
    }
}

TEST_F(ContactMessagesTest, ThePairTableGrowsPastHalfAndShrinksBelowAFifth)
{
    GameObject& floorObject = Make("ground", Vector3f(0, -0.5f, 0));
    AddBox(floorObject, Vector2f(200, 1));
    std::vector<BoxCollider2D*> boxes;
    for (int i = 0; i < 40; ++i)
    {
        GameObject& crate = Make("crate", Vector3f(-90.0f + 4.0f * i, 0.5f, 0));
        Add<Rigidbody2D>(crate);
        boxes.push_back(&AddBox(crate, Vector2f(1, 1)));
    }
    Step(2);
    EXPECT_EQ(40u, Listener().GetPairCount());
    EXPECT_EQ(128u, Listener().GetSlotCount()) << "33 pairs are more than half of 64 slots";
    for (size_t i = 0; i < 30; ++i)
        boxes[i]->SetEnabled(false);
    Step(1);
    EXPECT_EQ(10u, Listener().GetPairCount());
    EXPECT_EQ(32u, Listener().GetSlotCount());
    for (size_t i = 30; i < 40; ++i)
        EXPECT_NE(nullptr, Listener().FindPair(*boxes[i], *floorObject.QueryComponent<BoxCollider2D>()));
}
// The same bouncing ball in a world driven through Box2D's own API, with its
// own listener: our enters and exits come on the steps its contact begins
// and ends, and our records hold its last pre-solve's world manifold.
class PeerListener : public b2ContactListener
{
public:
    void BeginContact(b2Contact*) override { ++begins; }
    void EndContact(b2Contact*) override { ++ends; }
    void PreSolve(b2Contact* contact, const b2Manifold*) override
    {
        const b2Fixture* a = contact->GetFixtureA();
        const b2Fixture* b = contact->GetFixtureB();
        world.Initialize(contact->GetManifold(), a->GetBody()->GetTransform(), a->GetShape()->m_radius,
                         b->GetBody()->GetTransform(), b->GetShape()->m_radius);
        points = contact->GetManifold()->pointCount;
        groundIsA = a->GetBody()->GetType() == b2_staticBody;
    }
    int begins = 0, ends = 0, points = 0;
    bool groundIsA = false;
    b2WorldManifold world;
};

TEST_F(ContactMessagesTest, EntersExitsAndManifoldsMatchABox2DListenerOnTheSameWorld)
{
    Landing();
    TransformOf(*ball).SetPosition(Vector3f(0, 2.0f, 0));
    circle->RecreateShapes(false, nullptr);
    circle->GetFixtures()[0]->SetRestitution(0.6f);

    b2World peer(b2Vec2(0.0f, -9.81f));
    PeerListener heard;
    peer.SetContactListener(&heard);
    b2BodyDef groundDef;
    b2Body* peerGround = peer.CreateBody(&groundDef);
    b2FixtureDef fixture;
    fixture.friction = 0.4f;
    fixture.restitutionThreshold = GetBox2DTuning().velocityThreshold;
    b2PolygonShape box;
    box.SetAsBox(10.0f, 0.5f, b2Vec2(0.0f, -0.5f), 0.0f);
    box.m_radius = GetBox2DTuning().polygonRadius;
    fixture.shape = &box;
    peerGround->CreateFixture(&fixture);
    b2BodyDef ballDef;
    ballDef.type = b2_dynamicBody;
    ballDef.position.Set(0.0f, 2.0f);
    ballDef.angularDamping = 0.05f;
    b2Body* peerBall = peer.CreateBody(&ballDef);
    b2CircleShape round;
    round.m_radius = 0.5f;
    fixture.shape = &round;
    fixture.restitution = 0.6f;
    peerBall->CreateFixture(&fixture);
    b2MassData mass{1.0f, b2Vec2(0.0f, 0.0f), 0.125f};  // mass 1, a disc's inertia
    peerBall->SetMassData(&mass);

    int enters = 0, exits = 0;
    for (int step = 1; step <= 150; ++step)
    {
        SCOPED_TRACE(step);
        const int begins = heard.begins, ends = heard.ends;
        Step(1);
        peer.Step(kFixedDelta, 8, 3);
        const std::vector<std::string> events = Take();
        const bool entered = std::count(events.begin(), events.end(), "ball.OnCollisionEnter2D(ground, +1)") == 1;
        const bool exited = std::count(events.begin(), events.end(), "ball.OnCollisionExit2D(ground, +1)") == 1;
        ASSERT_EQ(heard.begins - begins, entered ? 1 : 0);
        ASSERT_EQ(heard.ends - ends, exited ? 1 : 0);
        enters += entered;
        exits += exited;
        const Collision2DReport* pair = Listener().FindPair(*floor, *circle);
        if (pair == nullptr || heard.points == 0 || peerBall->GetContactList() == nullptr)
            continue;
        // Fixture order may differ: compare the normal from the ground towards the ball.
        const float sign = (pair->colliderA == floor) == heard.groundIsA ? 1.0f : -1.0f;
        ASSERT_EQ(heard.points, pair->pointCount);
        EXPECT_FLOAT_EQ(heard.world.points[0].x, pair->points[0].x);
        EXPECT_FLOAT_EQ(heard.world.points[0].y, pair->points[0].y);
        EXPECT_FLOAT_EQ(sign * heard.world.normal.y, pair->normal.y);
        EXPECT_FLOAT_EQ(heard.world.separations[0], pair->separations[0]);
    }
    EXPECT_GE(enters, 2) << "the ball bounced";
    EXPECT_EQ(enters - 1, exits) << "and came to rest touching";
}
}  // namespace
}  // namespace orvex::test
