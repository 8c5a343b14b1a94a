// Contact messages of the 2D world: a body landing on the ground hears enter,
// stay while it rests, both sides seeing mirrored normals; a trigger passed
// by a body sends enter, stay and exit to both objects; rebuilt shapes keep
// their pair; a handler disabling a collider stops the rest of the record
// when the settings say so; the pair table grows and shrinks with the pairs;
// a Box2D listener on the same world agrees; and a loaded scene runs it all
// in the player loop, heard by the scripts stored on its objects (compiled
// managed code) and found under the pointer by its camera's 2D mouse cast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Effectors2D.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "Scripting/OrvexEngine/Collision2D.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "bench/support/FrameManagers.h"
#include "tests/support/Physics2DScenes.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/TestScriptManager.h"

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
// The module as a game meets it: a scene written to a level and loaded
// through the background loader, run by the player loop frame by frame (the
// fixed steps the time manager grants, then the mouse events). A ball falls
// through a trigger onto the ground; a pebble lands on a pad whose script
// switches the pad off; a motor hinge turns a wheel; an updraft launches a
// body up through a one-way platform, which holds it; a conveyor carries a
// parcel; the pointer rests where the ball comes to rest.
namespace scene_scripts
{
namespace oe = OrvexEngine;

// Logs each 2D contact message and the pointer's messages its object gets to
// the class's static list, as "object.Message(other, normal y)",
// "object.Message(other)" and "object.Message()".
struct ContactLog : oe::MonoBehaviour
{
    struct Statics
    {
        mrt::ListObject* heard;  // of string
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics() { return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef)); }

    static void Log(ContactLog* self, const char* message, const std::string& argument)
    {
        Statics& statics = GetStatics();
        if (statics.heard == nullptr)
            statics.heard = mrt::ListNew(&mrt::kStringClass);
        const std::string name = mrt::StringToUtf8(oe::Object::get_name(oe::Component::get_gameObject(self)));
        mrt::ListAdd(statics.heard, mrt::StringNew((name + "." + message + "(" + argument + ")").c_str()));
    }
    static std::string NameOf(oe::Component* component)
    {
        return mrt::StringToUtf8(oe::Object::get_name(oe::Component::get_gameObject(component)));
    }
    // The other side's object (its body's, else its collider's) and the
    // first contact's normal, rounded.
    static std::string Describe(oe::Collision2D* collision)
    {
        std::string text =
            mrt::StringToUtf8(oe::Object::get_name(oe::Collision2D::get_gameObject(collision))) + ", ";
        mrt::ArrayOf<oe::ContactPoint2D>* contacts = oe::Collision2D::get_contacts(collision);
        if (mrt::ArrayLength(contacts) == 0)
            return text + "none";
        const auto& first = *reinterpret_cast<oe::ContactPoint2D*>(mrt::ArrayData(contacts));
        const int32_t y = oe::Mathf::RoundToInt(first.normal().y);
        return text + (y >= 0 ? "+" : "") + std::to_string(y);
    }
    static void OnCollisionEnter2D(ContactLog* self, oe::Collision2D* c) { Log(self, "OnCollisionEnter2D", Describe(c)); }
    static void OnCollisionStay2D(ContactLog* self, oe::Collision2D* c) { Log(self, "OnCollisionStay2D", Describe(c)); }
    static void OnCollisionExit2D(ContactLog* self, oe::Collision2D* c) { Log(self, "OnCollisionExit2D", Describe(c)); }
    static void OnTriggerEnter2D(ContactLog* self, oe::Collider2D* other) { Log(self, "OnTriggerEnter2D", NameOf(other)); }
    static void OnTriggerStay2D(ContactLog* self, oe::Collider2D* other) { Log(self, "OnTriggerStay2D", NameOf(other)); }
    static void OnTriggerExit2D(ContactLog* self, oe::Collider2D* other) { Log(self, "OnTriggerExit2D", NameOf(other)); }
    static void OnMouseEnter(ContactLog* self) { Log(self, "OnMouseEnter", ""); }
    static void OnMouseOver(ContactLog* self) { Log(self, "OnMouseOver", ""); }
};

// Switches its object's collider off at the first collision it hears.
struct SwitchOffOnContact : oe::MonoBehaviour
{
    static const mrt::ClassDef kClassDef;
    static void OnCollisionEnter2D(SwitchOffOnContact* self, oe::Collision2D*)
    {
        auto* collider = static_cast<oe::Behaviour*>(oe::Component::GetComponentOfClass(self, &oe::Collider2D::kClassDef));
        if (oe::Object::op_Implicit(collider))
            oe::Behaviour::set_enabled(collider, false);
    }
};

constexpr char kMonoBehaviourName[] = "MonoBehaviour";
constexpr uint16_t kMessage = mrt::kMethodAttrPrivate;
const mrt::FieldDef kContactLogStatics[] = {
    mrt::FieldDef{"heard", mrt::TypeRef{&mrt::kListOfStringClass, 0},
                  static_cast<int32_t>(offsetof(ContactLog::Statics, heard)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr}};
const mrt::MethodDef kContactLogMethods[] = {
    mrt::InstanceMethod<&ContactLog::OnCollisionEnter2D>("OnCollisionEnter2D", kMessage),
    mrt::InstanceMethod<&ContactLog::OnCollisionStay2D>("OnCollisionStay2D", kMessage),
    mrt::InstanceMethod<&ContactLog::OnCollisionExit2D>("OnCollisionExit2D", kMessage),
    mrt::InstanceMethod<&ContactLog::OnTriggerEnter2D>("OnTriggerEnter2D", kMessage),
    mrt::InstanceMethod<&ContactLog::OnTriggerStay2D>("OnTriggerStay2D", kMessage),
    mrt::InstanceMethod<&ContactLog::OnTriggerExit2D>("OnTriggerExit2D", kMessage),
    mrt::InstanceMethod<&ContactLog::OnMouseEnter>("OnMouseEnter", kMessage),
    mrt::InstanceMethod<&ContactLog::OnMouseOver>("OnMouseOver", kMessage),
};
const mrt::MethodDef kSwitchOffMethods[] = {
    mrt::InstanceMethod<&SwitchOffOnContact::OnCollisionEnter2D>("OnCollisionEnter2D", kMessage)};
extern const mrt::ImageDef kImage;
const mrt::ClassDef ContactLog::kClassDef = {.nameSpace = "",
                                             .name = "ContactLog",
                                             .parent = oe::EngineClassShell<kMonoBehaviourName>(),
                                             .flags = mrt::kTypeAttrPublic,
                                             .elementType = mrt::kTypeClass,
                                             .instanceSize = sizeof(ContactLog),
                                             .fields = kContactLogStatics,
                                             .fieldCount = MRT_COUNT(kContactLogStatics),
                                             .methods = kContactLogMethods,
                                             .methodCount = MRT_COUNT(kContactLogMethods),
                                             .staticsSize = sizeof(ContactLog::Statics),
                                             .image = &kImage};
const mrt::ClassDef SwitchOffOnContact::kClassDef = {.nameSpace = "",
                                                     .name = "SwitchOffOnContact",
                                                     .parent = oe::EngineClassShell<kMonoBehaviourName>(),
                                                     .flags = mrt::kTypeAttrPublic,
                                                     .elementType = mrt::kTypeClass,
                                                     .instanceSize = sizeof(SwitchOffOnContact),
                                                     .methods = kSwitchOffMethods,
                                                     .methodCount = MRT_COUNT(kSwitchOffMethods),
                                                     .image = &kImage};
const mrt::ClassDef* const kClasses[] = {&ContactLog::kClassDef, &SwitchOffOnContact::kClassDef};
const mrt::ImageDef kImage = {"ContactScripts.dll", kClasses, MRT_COUNT(kClasses)};
}  // namespace scene_scripts

// The frame's managers' classes and the engine's internal calls, as the
// program entry registers them.
const bool g_PlayerClassesRegistered = (RegisterInputManagerClass(), RegisterSettingsClasses(), true);
const bool g_RuntimeBindingsRegistered = (RegisterRuntimeBindings(), true);

class LoadedContactSceneTest : public ContactMessagesTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_RuntimeBindingsRegistered && g_PlayerClassesRegistered);
        ContactMessagesTest::SetUp();
        InitializeScriptingRuntime();
        mrt::RegisterImage(&scene_scripts::kImage);
        scripts = std::make_unique<ScopedScriptManager>(std::vector<std::string>{"OrvexEngine.dll", "ContactScripts.dll"});
        if (mrt::ListObject* heard = scene_scripts::ContactLog::GetStatics().heard)
            mrt::ListClear(heard);
        InitScreenManager();
        OrvexUpdateSurfaceSize(640, 1136, kPortrait);
        OrvexSetScreenSize(640, 1136);
        orvex::bench::ProduceFrameManagers();
    }
    void TearDown() override
    {
        // The loaded scene and its scripts go before the script manager.
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        scripts.reset();
        ReleaseScreenManager();
        ContactMessagesTest::TearDown();
    }
    static GameObject* Loaded(const char* name)
    {
        return static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, name));
    }
    // What the scripts logged since the last call, sorted.
    static std::vector<std::string> TakeLogged()
    {
        std::vector<std::string> taken;
        if (mrt::ListObject* heard = scene_scripts::ContactLog::GetStatics().heard)
        {
            for (int32_t i = 0; i < mrt::ListCount(heard); ++i)
                taken.push_back(mrt::StringToUtf8(static_cast<mrt::String*>(mrt::ListGet(heard, i))));
            mrt::ListClear(heard);
        }
        std::sort(taken.begin(), taken.end());
        return taken;
    }
    static BoxCollider2D& StoredBox(GameObject& object, const Vector2f& size)
    {
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.m_Size = size;
        return box;
    }
    static void StoredScript(GameObject& object, const mrt::ClassDef& script)
    {
        std::string error;
        EXPECT_NE(nullptr, AddComponent(object, MonoBehaviour::kClassID, &script, &error)) << error;
    }

    std::unique_ptr<ScopedScriptManager> scripts;
};

TEST_F(LoadedContactSceneTest, ALoadedSceneSendsItsMessagesAndRunsItsJointsAndEffectors)
{
    settings->m_ChangeStopsCallbacks = true;
    std::string path;
    {
        GameObject& ground = Make("ground", Vector3f(0, -0.5f, 0));
        StoredBox(ground, Vector2f(30, 1));
        GameObject& volume = Make("volume", Vector3f(0, 4, 0));
        StoredBox(volume, Vector2f(2, 2)).m_IsTrigger = true;
        GameObject& ball = Make("ball", Vector3f(0, 8, 0));
        Add<Rigidbody2D>(ball);
        Add<CircleCollider2D>(ball).m_Radius = 0.5f;
        GameObject& pad = Make("pad", Vector3f(-40, 0, 0));
        StoredBox(pad, Vector2f(2, 1));
        GameObject& pebble = Make("pebble", Vector3f(-40, 2, 0));
        Add<Rigidbody2D>(pebble);
        Add<CircleCollider2D>(pebble).m_Radius = 0.25f;
        GameObject& wheel = Make("wheel", Vector3f(10, 3, 0));
        Add<Rigidbody2D>(wheel).m_GravityScale = 0.0f;
        Add<CircleCollider2D>(wheel).m_Radius = 0.5f;
        HingeJoint2D& hinge = Add<HingeJoint2D>(wheel);
        hinge.m_UseMotor = true;
        hinge.m_Motor.m_MotorSpeed = 90.0f;
        // An updraft from the ground to y = 1 under a one-way platform.
        GameObject& updraft = Make("updraft", Vector3f(-10, 0.5f, 0));
        BoxCollider2D& draft = StoredBox(updraft, Vector2f(2, 1));
        draft.m_IsTrigger = true;
        draft.m_UsedByEffector = true;
        AreaEffector2D& lift = Add<AreaEffector2D>(updraft);
        lift.m_UseGlobalAngle = true;
        lift.m_ForceAngle = 90.0f;
        lift.m_ForceMagnitude = 40.0f;
        GameObject& platform = Make("platform", Vector3f(-10, 2, 0));
        StoredBox(platform, Vector2f(4, 0.5f)).m_UsedByEffector = true;
        Add<PlatformEffector2D>(platform);
        GameObject& jumper = Make("jumper", Vector3f(-10, 0.5f, 0));
        Add<Rigidbody2D>(jumper);
        Add<CircleCollider2D>(jumper).m_Radius = 0.4f;
        GameObject& conveyor = Make("conveyor", Vector3f(30, -0.5f, 0));
        StoredBox(conveyor, Vector2f(20, 1)).m_UsedByEffector = true;
        SurfaceEffector2D& belt = Add<SurfaceEffector2D>(conveyor);
        belt.m_Speed = 2.0f;
        belt.m_UseFriction = false;  // the belt alone sets the parcel's speed
        GameObject& parcel = Make("parcel", Vector3f(25, 0.5f, 0));
        Add<Rigidbody2D>(parcel);
        StoredBox(parcel, Vector2f(1, 1));
        // The script assets first: the behaviours added then name them.
        MonoScript& log = *CreateMonoScriptForClass(&scene_scripts::ContactLog::kClassDef);
        MonoScript& switchOff = *CreateMonoScriptForClass(&scene_scripts::SwitchOffOnContact::kClassDef);
        for (GameObject* listening : {&ball, &ground, &volume, &pad, &pebble})
            StoredScript(*listening, scene_scripts::ContactLog::kClassDef);
        StoredScript(pad, scene_scripts::SwitchOffOnContact::kClassDef);
        GameObject& eye = Make("camera", Vector3f(0, 0, -10));
        Add<Camera>(eye).SetOrthographic(true);
        TestFileBuilder scene;
        scene.Add(log);
        scene.Add(switchOff);
        for (GameObject* root : {&ground, &volume, &ball, &pad, &pebble, &wheel, &updraft, &platform, &jumper,
                                 &conveyor, &parcel, &eye})
            scene.AddHierarchy(*root);
        path = scene.Write("physics2d_contacts.level");
    }
    LoadSceneOperation* load = LoadSceneOperation::Create(path, "", 1, LoadSceneOperation::kLoadAdditive, true);
    for (int i = 0; i < 10000 && !load->IsDone(); ++i)
        GetPreloadManager().UpdatePerFrame();
    ASSERT_TRUE(load->IsDone());
    load->Release();
    GameObject* ball = Loaded("ball");
    GameObject* ground = Loaded("ground");
    GameObject* wheel = Loaded("wheel");
    GameObject* jumper = Loaded("jumper");
    GameObject* parcel = Loaded("parcel");
    GameObject* eye = Loaded("camera");
    ASSERT_TRUE(ball && ground && Loaded("volume") && Loaded("pad") && Loaded("pebble") && wheel && jumper && parcel &&
                eye && eye->QueryComponent<Camera>() != nullptr);
    ASSERT_NE(nullptr, wheel->QueryComponent<HingeJoint2D>()->GetJoint());
    for (GameObject* listening : {ball, ground, Loaded("volume"), Loaded("pad"), Loaded("pebble")})
    {
        const auto* script = static_cast<MonoBehaviour*>(listening->FindComponentWithExactClassID(MonoBehaviour::kClassID));
        ASSERT_TRUE(script != nullptr && script->GetInstance() != nullptr) << listening->GetName();
    }
    // The pointer rests on the screen where the ball will land.
    const Vector3f pointer = eye->QueryComponent<Camera>()->WorldToScreenPoint(Vector3f(0, 0.5f, 0));
    GetInputManager().SetMousePosition(Vector2f(pointer.x, pointer.y));

    GetTimeManager().SetCaptureFramerate(50);
    std::vector<std::string> heard;
    Collision2DReport landed{};
    bool hasLanded = false;
    for (int frame = 0; frame < 150; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        const std::vector<std::string> logged = TakeLogged();
        heard.insert(heard.end(), logged.begin(), logged.end());
        if (!hasLanded && std::count(logged.begin(), logged.end(), "ball.OnCollisionEnter2D(ground, +1)"))
            if (const Collision2DReport* landing = Listener().FindPair(*ground->QueryComponent<BoxCollider2D>(),
                                                                       *ball->QueryComponent<CircleCollider2D>()))
                landed = *landing, hasLanded = true;
    }
    const auto count = [&heard](const char* event) { return std::count(heard.begin(), heard.end(), event); };
    // The trigger: enter, stays and exit on both sides.
    EXPECT_EQ(1, count("ball.OnTriggerEnter2D(volume)"));
    EXPECT_EQ(1, count("volume.OnTriggerEnter2D(ball)"));
    EXPECT_GT(count("ball.OnTriggerStay2D(volume)"), 0);
    EXPECT_EQ(count("ball.OnTriggerStay2D(volume)"), count("volume.OnTriggerStay2D(ball)"));
    EXPECT_EQ(1, count("ball.OnTriggerExit2D(volume)"));
    EXPECT_EQ(1, count("volume.OnTriggerExit2D(ball)"));
    // The landing, mirrored between the sides, then stays while it rests.
    EXPECT_EQ(1, count("ball.OnCollisionEnter2D(ground, +1)"));
    EXPECT_EQ(1, count("ground.OnCollisionEnter2D(ball, -1)"));
    EXPECT_GT(count("ball.OnCollisionStay2D(ground, +1)"), 10);
    EXPECT_EQ(count("ball.OnCollisionStay2D(ground, +1)"), count("ground.OnCollisionStay2D(ball, -1)"));
    ASSERT_TRUE(hasLanded);
    EXPECT_EQ(1, landed.pointCount);
    EXPECT_NEAR(0.0f, landed.points[0].y, 0.02f);
    EXPECT_LT(landed.relativeVelocity.y * landed.normal.y, 0.0f) << "the sides closing along the normal";
    // The pad's switch stopped the rest of its record: one side heard the enter.
    EXPECT_EQ(1, count("pad.OnCollisionEnter2D(pebble, +1)") + count("pebble.OnCollisionEnter2D(pad, +1)") +
                     count("pad.OnCollisionEnter2D(pebble, -1)") + count("pebble.OnCollisionEnter2D(pad, -1)"))
        << testing::PrintToString(heard);
    EXPECT_FALSE(Loaded("pad")->QueryComponent<BoxCollider2D>()->GetEnabled());
    // The camera's 2D mouse cast found the ball once it came under the
    // pointer, and kept finding it while it rested there.
    EXPECT_EQ(1, count("ball.OnMouseEnter()")) << testing::PrintToString(heard);
    EXPECT_GT(count("ball.OnMouseOver()"), 10);
    // The motor turned the wheel at 90 degrees a second for three seconds
    // (the joint's angle is the ground's less the wheel's).
    EXPECT_NEAR(-3.0f * 1.5707963f, wheel->QueryComponent<Rigidbody2D>()->GetBody()->GetAngle(), 0.05f);
    // The updraft launched the jumper up through the platform, which holds it.
    EXPECT_NEAR(2.25f + 0.4f, PositionOf(*jumper).y, 0.05f);
    // The conveyor carries the parcel along +x at its speed.
    EXPECT_NEAR(2.0f, parcel->QueryComponent<Rigidbody2D>()->GetBody()->GetLinearVelocity().x, 0.05f);
    EXPECT_GT(PositionOf(*parcel).x, 28.0f);
}

}  // namespace
}  // namespace orvex::test
