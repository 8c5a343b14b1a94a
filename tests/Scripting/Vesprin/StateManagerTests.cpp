/*
 * Checks how the state manager ties trackables to behaviours and how kit frames reach them, with a
 * scripted fake in place of the native kit. A test queues frames of pose results, calls Frame() to
 * let the engine consume them, then compares transforms, statuses and log text. StatusHandler
 * objects write status changes into the kit's log, so the order of calls can be checked as a list
 * of strings. Order matters in the set-up: the AR camera has to run before "Toys" is loaded, and a
 * placed behaviour has to exist before the load, or before an explicit association, to be bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/Scripting/Vesprin/TrackableScripts.h"
#include "tests/support/LogCapture.h"

namespace vesprin_tests::states
{
namespace
{
using namespace Vesprin;
using OrvexEngine::Quaternion;
using OrvexEngine::Transform;
using OrvexEngine::Vector3;
using Status = TrackableBehaviour::Status;
// The form in which recorded entries are compared: whole strings in call order, so a missing,
// extra or swapped call fails the comparison.
typedef std::vector<std::string> Log;

// A handler that writes each change into the kit's log as "name prev>new"
// and may unregister itself inside its call.
struct StatusHandler : mrt::Object
{
    // Leads the recorded text, which lets a test pick out the entries of one handler when several
    // write to the same log.
    mrt::String* name;
    // The behaviour this handler was registered on; it is needed to unregister from inside the
    // call, since the call itself passes just the two statuses.
    TrackableBehaviour* behaviour;
    // Read after the entry is recorded, so the call in which the handler leaves still shows up in
    // the log.
    bool leaveInsideCall;
    TrackableBehaviour* watched;  // whose z the call records, when set
    static const mrt::ClassDef kClassDef;
};
// The lambda captures nothing, which lets it stand as a plain function pointer in the slot table;
// all its state has to come from self.
const ITrackableEventHandler::Slots kStatusSlots = {[](mrt::Object* self, int32_t previous, int32_t now) {
    auto* handler = static_cast<StatusHandler*>(self);
    // The statuses are logged as raw numbers. In the expected logs below -1 is NOT_FOUND, 1
    // UNDEFINED, 2 DETECTED, 3 TRACKED and 4 EXTENDED_TRACKED, while 0 is what a behaviour has
    // before its first report. A first sighting of the card thus reads "card 0>3".
    std::string text = mrt::StringToUtf8(handler->name) + " " + std::to_string(previous) + ">" + std::to_string(now);
    // The position is read during the call, so the entry shows where the watched target stood when
    // this handler heard its change. The int cast cuts towards zero (4.0 gives "4"), so tests that
    // watch a target use whole z values.
    if (handler->watched != nullptr)
        text += " z=" + std::to_string(int(OrvexEngine::Transform::get_position(
                                               OrvexEngine::Component::get_transform(handler->watched)).z));
    RecordInKit(text);
    if (handler->leaveInsideCall)
    {
        // Changes the behaviour's handler list while that behaviour may still be walking it;
        // handlers after this one must still get their call.
        TrackableBehaviour::UnregisterTrackableEventHandler(handler->behaviour, handler);
        // Collecting at once, inside the dispatch, frees whatever became unreachable by the
        // unregistering. A dispatcher that still relied on such an object would then fail here
        // rather than at some later random collection.
        mrt::Collect();
    }
}};
// No count is passed with the table, so the null pair marks its end; new interfaces go in front of
// it.
const mrt::DispatchTable kStatusTables[] = {{&ITrackableEventHandler::kClassDef, &kStatusSlots}, {nullptr, nullptr}};
// The interface has to appear here as well as in the dispatch table: this list says that the class
// implements it, the table says which functions to call.
const mrt::ClassDef* const kStatusInterfaces[] = {&ITrackableEventHandler::kClassDef, nullptr};
// The definition lists no fields, so the flag for undescribed data covers the name, behaviour and
// watched references held in the struct. instanceSize has to follow the struct, or ObjectNew would
// allocate too little room for the fields Listen writes.
const mrt::ClassDef StatusHandler::kClassDef = {.nameSpace = "Game",
                                                .name = "StatusHandler",
                                                .parent = &mrt::kObjectClass,
                                                .flags = mrt::kTypeAttrScanUndescribedData,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(StatusHandler),
                                                .interfaces = kStatusInterfaces,
                                                .dispatchTables = kStatusTables};

// Builds one result as the kit would hand it over, with the pose as given to the kit and not in
// world space. An identity orientation still leads to a turned target in the scene, as the camera
// tests show.
TrackableResultData At(int32_t id, Status status, Vector3 position, Quaternion orientation = Quaternion::identity())
{
    // The empty braces zero the members that are not set below, so no test depends on stray
    // memory.
    TrackableResultData result{};
    result.pose.position = position;
    result.pose.orientation = orientation;
    result.status = static_cast<int32_t>(status);
    result.id = id;
    return result;
}

// Compares per axis with an absolute tolerance, which suits the small scene values used here but
// would be too tight for coordinates in the thousands.
void ExpectNear(Vector3 actual, Vector3 expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}
// Equal rotations (q and -q are one rotation).
void ExpectSameRotation(Quaternion actual, Quaternion expected)
{
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // hence 1 or -1 when they are equal. The cosine is flat there, so a tolerance of 1e-5 still
    // admits a difference of about half a degree. Quaternions that are not of unit length would
    // make the result meaningless.
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
}

// Adds the behaviour factory, the "Toys" data set and helpers for placed behaviours and handlers
// to the AR scene. Nothing starts by itself: a test chooses when to call Started and LoadToys,
// since the order of starting, placing and loading is often what it examines.
class VesprinStates : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        // The factory makes the behaviours for trackables that no placed behaviour claims. It is a
        // runtime object, so it comes after the base set-up.
        BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&SceneFactory::kClassDef));
    }
    void TearDown() override
    {
        // The instance lives in class statics, which outlast the test. It is cleared before the
        // base tears down, the reverse of the set-up, so the next test does not inherit a factory
        // from this one.
        binding_tests::ResetClassStatics(BehaviourComponentFactory::kClassDef);
        ArSceneTest::TearDown();
    }

    // The AR camera started with the mode; the kit's log cleared.
    B* Started(VRIXManager::WorldCenterMode mode = VRIXManager::WorldCenterMode::CAMERA)
    {
        B* camera = MakeARCamera();
        // Set between making the camera and the first frame, so that the start already sees the
        // mode.
        camera->mWorldCenterMode = mode;
        // The start happens in this frame. Its entries are dropped afterwards, so a test's log
        // begins with its own actions.
        Frame();
        ClearKitLog();
        return camera;
    }
    static StateManagerImpl* States()
    {
        // The cast is unchecked; it holds because the tracker manager's state manager is a
        // StateManagerImpl in these tests.
        return static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance()));
    }

    // A placed behaviour of the class on a new game object.
    template<class T>
    T* Placed(ScriptingClassPtr klass, const char* name, const char* dataSetPath = "VRIX/Toys.xml", float scale = 1)
    {
        // The game object and the trackable get the same name, so messages that quote either can
        // be matched with one string. T has to agree with klass, as the cast below does not check
        // it.
        GameObject& gameObject = orvex::test::MakeGameObject(name);
        auto* behaviour = static_cast<T*>(AddScript(gameObject, klass).GetInstance());
        // Name and path are filled in after the script is added, so the step that reads them, a
        // load or the camera's start, has to come later.
        behaviour->mTrackableName = mrt::StringNew(name);
        // For a T outside this family, such as a marker, the branch is dropped at compile time and
        // dataSetPath has no effect.
        if constexpr (std::is_base_of_v<DataSetTrackableBehaviour, T>)
            behaviour->mDataSetPath = mrt::StringNew(dataSetPath);
        // One factor on all three axes, because the behaviours keep their scale uniform and a
        // target's size is read from it.
        Transform::set_localScale(OrvexEngine::Component::get_transform(behaviour), Vector3{scale, scale, scale});
        return behaviour;
    }

    // "Toys": image targets 11 "card" and 12 "poster" (0.2 x 0.1), multi
    // target 13 "box", loaded through the object tracker.
    DataSetImpl* LoadToys()
    {
        // A standing answer, unlike the queued one below that serves a single call: each load in
        // the test succeeds.
        fake->SetAnswer(Operation::DataSetLoad, 1);
        // Ids grouped by kind of trackable: 1 holds the two image targets, 2 the multi target.
        // Names and sizes are looked up separately, so the three tables have to agree with each
        // other.
        fake->dataSetTrackables = {{1, {11, 12}}, {2, {13}}};
        fake->trackableNames = {{11, "card"}, {12, "poster"}, {13, "box"}};
        fake->targetSizes = {{"card", Vector3{0.3f, 0.3f, 0}}, {"poster", Vector3{0.2f, 0.1f, 0}}};
        // The address serves as the native data set pointer. It only has to be non-null and stay
        // valid, so a fixture member does; the int behind it is not read here.
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
        auto* tracker = static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance()));
        DataSetImpl* dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
        // An ASSERT cannot be used, as it returns without a value and this function has to return
        // the data set. The load also runs the association, so behaviours are bound or made by the
        // time it returns.
        EXPECT_TRUE(DataSetImpl::Load(dataSet, mrt::StringNew("Toys")));
        return dataSet;
    }
    // Registers last, after the fields are set: a behaviour that already has a status calls the
    // handler from inside the registration, and that call reads the name.
    StatusHandler* Listen(TrackableBehaviour* behaviour, const char* name)
    {
        auto* handler = static_cast<StatusHandler*>(mrt::ObjectNew(&StatusHandler::kClassDef));
        handler->name = mrt::StringNew(name);
        handler->behaviour = behaviour;
        TrackableBehaviour::RegisterTrackableEventHandler(behaviour, handler);
        return handler;
    }
    // Takes any runtime object so that callers need no cast, but the object has to be a component,
    // since the cast is unchecked.
    static Transform* TransformOf(mrt::Object* component)
    {
        return OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(component));
    }

    int handle = 0;
};

TEST_F(VesprinStates, PlacedBehavioursAreBoundByDataSetAndNameAndTheOthersMade)
{
    Started();
    // The paths of the first two differ, yet both lead to the data set name "Toys", so they make
    // equal claims on the card. The third asks for a known name in a set that is not loaded.
    auto* first = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card", "Assets/VRIX/Toys.xml", 0.25f);
    auto* second = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card", "VRIX/Toys.xml", 0.25f);
    auto* elsewhere = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "poster", "VRIX/Other.xml");
    // Starts before the load because the messages checked below are written while it runs.
    orvex::test::LogCapture log;
    LoadToys();
    StateManagerImpl* states = States();

    // Two placed claims on one name: the one the engine finds first is bound,
    // the other neither bound nor reported.
    TrackableBehaviour* card = StateManagerImpl::BehaviourFor(states, 11);
    ASSERT_TRUE(card == first || card == second);
    TrackableBehaviour* twin = card == first ? second : first;
    ASSERT_NE(TrackableBehaviour::get_Trackable(card), nullptr);
    EXPECT_EQ(TrackableImpl::get_ID(TrackableBehaviour::get_Trackable(card)), 11);
    EXPECT_EQ(log.CountContaining("Found Trackable named card with id 11"), 1u);
    // The scene's scale is the predefined target's size for the kit.
    ASSERT_FALSE(fake->CallsOf("ObjectTargetSetSize").empty());
    EXPECT_EQ(fake->CallsOf("ObjectTargetSetSize").front(), "ObjectTargetSetSize(ptr, \"card\", ptr)");
    EXPECT_EQ(TrackableBehaviour::get_Trackable(twin), nullptr);
    EXPECT_FALSE(log.Contains("Could not associate DataSetTrackableBehaviour 'card'"));
    EXPECT_EQ(TrackableBehaviour::get_Trackable(elsewhere), nullptr);  // another data set: skipped silently
    EXPECT_FALSE(log.Contains("Could not associate DataSetTrackableBehaviour 'poster'"));

    // The poster and the box got behaviours of their own.
    auto* poster = static_cast<ImageTargetAbstractBehaviour*>(StateManagerImpl::BehaviourFor(states, 12));
    ASSERT_NE(poster, nullptr);
    EXPECT_NE(poster, elsewhere);
    // The size 0.2 x 0.1 splits into a uniform scale of 0.2 and an aspect ratio of 0.1 / 0.2 =
    // 0.5.
    ExpectNear(TrackableBehaviour::LocalScale(poster), Vector3{0.2f, 0.2f, 0.2f});
    EXPECT_FLOAT_EQ(poster->mAspectRatio, 0.5f);
    EXPECT_TRUE(log.Contains("Creating Image Target with values: \n ID:           12\n Name:         poster\n Path:  "
                             "       \n Size:         0.2x0.1"));
    auto* box = StateManagerImpl::BehaviourFor(states, 13);
    ASSERT_NE(box, nullptr);
    // Checks for a subclass rather than the exact class, because the factory may answer with a
    // class derived from the abstract behaviour.
    EXPECT_TRUE(mrt::ClassIsSubclassOf(box->klass, &MultiTargetAbstractBehaviour::kClassDef));
    EXPECT_TRUE(log.Contains("Creating Multi Target with values: \n ID:           13\n Name:         box\n Path:         "));

    // A second association changes nothing and reports nothing.
    log.Clear();
    // The first entry is "Toys", the one data set this test has created.
    StateManagerImpl::AssociateTrackableBehavioursForDataSet(states, static_cast<DataSetImpl*>(
        mrt::ListGet(ObjectTrackerImpl::GetDataSets(static_cast<ObjectTrackerImpl*>(
                         TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance()))),
                     0)));
    // Comparing with the earlier pointers shows that bound behaviours are kept, not made anew with
    // equal values.
    EXPECT_EQ(StateManagerImpl::BehaviourFor(states, 11), card);
    EXPECT_EQ(StateManagerImpl::BehaviourFor(states, 12), poster);
    EXPECT_FALSE(log.Contains("Could not associate"));
    EXPECT_FALSE(log.Contains("Creating"));
}

TEST_F(VesprinStates, APlacedBehaviourReplacesAnAutomaticOneAndAWrongKindLosesIt)
{
    Started();
    // Loaded before anything is placed, so ids 11, 12 and 13 all start with automatic behaviours.
    DataSetImpl* toys = LoadToys();
    StateManagerImpl* states = States();
    TrackableBehaviour* automaticCard = StateManagerImpl::BehaviourFor(states, 11);
    TrackableBehaviour* automaticBox = StateManagerImpl::BehaviourFor(states, 13);
    ASSERT_NE(automaticCard, nullptr);
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    auto* box = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "box");  // an image behaviour, a multi target
    orvex::test::LogCapture log;
    // The load has already associated once; this explicit second run is what lets the newly placed
    // behaviours make their claims.
    StateManagerImpl::AssociateTrackableBehavioursForDataSet(states, toys);
    Frame();  // the engine removes what was destroyed
    EXPECT_EQ(StateManagerImpl::BehaviourFor(states, 11), card);
    // The pointer itself stays non-null after the destruction, so the engine's own liveness test
    // is used instead of a comparison with nullptr.
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(automaticCard));
    // The automatic box goes even though the placed one claiming its name is of the wrong kind and
    // cannot take over. Id 13 is then free and gets a fresh automatic behaviour in the same
    // association.
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(automaticBox));
    EXPECT_EQ(TrackableBehaviour::get_Trackable(box), nullptr);
    EXPECT_EQ(log.CountContaining("Could not associate DataSetTrackableBehaviour 'box' - no matching Trackable found in "
                                  "DataSet!"),
              1u);
    TrackableBehaviour* newBox = StateManagerImpl::BehaviourFor(states, 13);
    ASSERT_NE(newBox, nullptr);
    EXPECT_NE(newBox, automaticBox);
    EXPECT_TRUE(mrt::ClassIsSubclassOf(newBox->klass, &MultiTargetAbstractBehaviour::kClassDef));
    // Replaced automatic ids leave the automatic list; the new box joins it.
    EXPECT_EQ(mrt::ListCount(states->mAutomaticallyCreatedBehaviours), 2);  // 12 and the new 13
}

TEST_F(VesprinStates, WithTheNullFactoryTrackablesStayWithoutBehaviours)
{
    Started();
    // Takes away the factory that SetUp installed, so the manager falls back to the default one,
    // which makes no behaviours.
    binding_tests::ResetClassStatics(BehaviourComponentFactory::kClassDef);
    // Counts game objects in the engine rather than registry entries, because an object made for a
    // behaviour and then abandoned would not show up in the registry.
    auto gameObjects = [] {
        std::vector<Object*> objects;
        FindObjectsOfType(GameObject::kClassID, &objects, true);
        return objects.size();
    };
    const size_t before = gameObjects();
    LoadToys();
    EXPECT_EQ(gameObjects(), before);  // no object made for a behaviour that never comes
    StateManagerImpl* states = States();
    EXPECT_EQ(mrt::DictionaryCount(states->mTrackableBehaviours), 0);
    EXPECT_EQ(mrt::ListCount(states->mAutomaticallyCreatedBehaviours), 0);
    // Null arguments are refused up front.
    StateManagerImpl::AssociateTrackableBehavioursForDataSet(states, nullptr);
    // The void calls carry no expectation: they pass by returning. The factory is still the null
    // one, so the nullptr expected from the image target call fits both reasons.
    StateManagerImpl::DestroyTrackableBehavioursForTrackable(states, nullptr, true);
    StateManagerImpl::SetTrackableBehavioursForTrackableToNotFound(states, nullptr);
    EXPECT_EQ(StateManagerImpl::FindOrCreateImageTargetBehaviourForTrackable(states, nullptr, nullptr), nullptr);
    StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(states, nullptr);
}

TEST_F(VesprinStates, TargetsFollowTheCameraAndHandlersHearEachChangeOnceAfterTheMoves)
{
    B* camera = Started(VRIXManager::WorldCenterMode::CAMERA);
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    auto* poster = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "poster");
    LoadToys();
    Transform* cameraTransform = OrvexEngine::Component::get_transform(camera);
    Listen(card, "card");
    Listen(poster, "poster");
    // Disabling reports NOT_FOUND to the poster's handler at once. The log is cleared afterwards,
    // so an entry for the poster in the expected log would have to come from a frame.
    OrvexEngine::Behaviour::set_enabled(poster, false);
    ClearKitLog();

    // The card in front of the camera at (0, 0, 2); the disabled poster found too.
    fake->QueueFrame({.frameIndex = 1,
                      .trackables = {At(11, Status::TRACKED, {0, 0, 2}), At(12, Status::TRACKED, {1, 0, 2})}});
    const Vector3 posterBefore = Transform::get_position(TransformOf(poster));
    Frame();
    ExpectNear(Transform::get_position(cameraTransform), Vector3{0, 0, 0});
    ExpectNear(Transform::get_position(TransformOf(card)), Vector3{0, 0, 2});
    // An identity orientation from the kit becomes a turn of 270 degrees about the left axis, the
    // same as 90 degrees about the right one, because the kit's target axes differ from the
    // engine's.
    ExpectSameRotation(Transform::get_rotation(TransformOf(card)), Quaternion::AngleAxis(270, Vector3::left()));
    ExpectNear(Transform::get_position(TransformOf(poster)), posterBefore);
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(poster), Status::NOT_FOUND);  // from its disabling only
    EXPECT_EQ(KitLog({"card", "poster"}), Log{"card 0>3"});
    // One and not two: a disabled behaviour does not count as active, although the kit reported
    // its target.
    ASSERT_EQ(mrt::ListCount(StateManagerImpl::GetActiveTrackableBehaviours(States())), 1);

    // Tracked again, then absent: NOT_FOUND once; UNDEFINED is passed on.
    ClearKitLog();
    // The same status as before, so this frame leaves no entry; the two empty frames that follow
    // leave one between them.
    fake->QueueFrame({.frameIndex = 2, .trackables = {At(11, Status::TRACKED, {0, 0, 2})}});
    Frame();
    fake->QueueFrame({.frameIndex = 3});
    Frame();
    fake->QueueFrame({.frameIndex = 4});
    Frame();
    // The far-off position is a probe: had the pose of an UNDEFINED result been applied, the card
    // would end up at (5, 5, 5).
    fake->QueueFrame({.frameIndex = 5, .trackables = {At(11, Status::UNDEFINED, {5, 5, 5})}});
    Frame();
    // Four frames, two entries: the repeated 3 and the repeated -1 are silent.
    EXPECT_EQ(KitLog({"card"}), (Log{"card 3>-1", "card -1>1"}));
    ExpectNear(Transform::get_position(TransformOf(card)), Vector3{0, 0, 2});  // UNDEFINED moves nothing
    // UNDEFINED is passed on to handlers but does not make the card active.
    EXPECT_EQ(mrt::ListCount(StateManagerImpl::GetActiveTrackableBehaviours(States())), 0);
}

// A pause stops the kit: its trackers' stop reports the card lost, and a
// state the kit still hands over afterwards (made before the stop, the card
// in it tracked) reaches no behaviour, so the loss stays the last change
// until the kit runs again.
TEST_F(VesprinStates, AfterTheKitStopsNoStateReachesTheTargetsAndTheLossIsTheLastChange)
{
    B* camera = Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    DataSetImpl* toys = LoadToys();
    // The data set is made active here, so the trackers' stop has a target whose loss it can
    // report.
    fake->SetAnswer(Operation::ObjectTrackerActivateDataSet, 1);
    ASSERT_TRUE(ObjectTrackerImpl::ActivateDataSet(
        static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance())), toys));
    Listen(card, "card");
    ClearKitLog();
    fake->QueueFrame({.frameIndex = 1, .trackables = {At(11, Status::TRACKED, {0, 0, 2})}});
    Frame();
    SendPause(true);
    // Without a real stop the steps below would prove nothing, hence ASSERT.
    ASSERT_FALSE(B::get_HasStarted(camera));
    // Still carries the card as tracked. If it reached the behaviour, the log would gain "card
    // -1>3" and the status would be TRACKED.
    fake->QueueFrame({.frameIndex = 2, .trackables = {At(11, Status::TRACKED, {0, 0, 2})}});
    Frame();
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(card), Status::NOT_FOUND);
    EXPECT_EQ(KitLog({"card"}), (Log{"card 0>3", "card 3>-1"}));

    SendPause(false);
    // The same result as before the pause, but now a change from -1 to 3, so the handler hears it.
    fake->QueueFrame({.frameIndex = 3, .trackables = {At(11, Status::TRACKED, {0, 0, 2})}});
    Frame();
    EXPECT_EQ(KitLog({"card"}), (Log{"card 0>3", "card 3>-1", "card -1>3"})) << "found again once the kit runs";
}

TEST_F(VesprinStates, TheWorldCentreHoldsStillAndTheCameraMovesAroundIt)
{
    // In this mode a target fixes the world and the camera is moved, the opposite of the test with
    // CAMERA, where the card moves.
    B* camera = Started(VRIXManager::WorldCenterMode::SPECIFIC_TARGET);
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    auto* poster = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "poster");
    LoadToys();
    VRIXManagerImpl::set_WorldCenter(Manager(), card);
    Transform* cameraTransform = OrvexEngine::Component::get_transform(camera);

    fake->QueueFrame({.frameIndex = 1, .trackables = {At(11, Status::TRACKED, {0, 0, 2})}});
    Frame();
    // The card is 2 units ahead of the camera in the kit's pose. With the card held at the origin
    // and its turn undone, the camera ends 2 units below it: the rotated offset (0, 2, 0) is
    // subtracted from (0, 0, 0).
    ExpectNear(Transform::get_localPosition(cameraTransform), Vector3{0, -2, 0});
    ExpectSameRotation(Transform::get_rotation(cameraTransform), Quaternion::AngleAxis(90, Vector3::left()));
    ExpectNear(Transform::get_position(TransformOf(card)), Vector3{0, 0, 0});
    // Against the matrix of the same rotation and position: the camera's
    // forward axis points along +Y at the target.
    const OrvexEngine::Matrix4x4 m =
        OrvexEngine::Matrix4x4::TRS(Vector3{0, -2, 0}, Quaternion::AngleAxis(90, Vector3::left()), Vector3{1, 1, 1});
    // Traced: (0, 0, 2) turns into (0, 2, 0), and adding the camera's (0, -2, 0) gives the origin,
    // which is where the card stands.
    ExpectNear(Transform::TransformPoint(cameraTransform, Vector3{0, 0, 2}),
               m.MultiplyPoint3x4(Vector3{0, 0, 2}));
    ExpectNear(Transform::get_forward(cameraTransform), Vector3{0, 1, 0});

    // The centre lost while the poster is found: the camera stays, the
    // poster is placed from it.
    fake->QueueFrame({.frameIndex = 2, .trackables = {At(12, Status::DETECTED, {0, 0, 1})}});
    Frame();
    ExpectNear(Transform::get_localPosition(cameraTransform), Vector3{0, -2, 0});
    // With the camera at (0, -2, 0) and its forward along +Y, a poster 1 unit ahead lands at (0,
    // -1, 0).
    ExpectNear(Transform::get_position(TransformOf(poster)), Transform::TransformPoint(cameraTransform, Vector3{0, 0, 1}));
}

// A result's id twice in a frame: the first counts.
TEST_F(VesprinStates, ASecondResultOfOneIdIsDropped)
{
    Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    LoadToys();
    // The two results differ in position and status, so the checks below would show whether either
    // part of the second one got through.
    fake->QueueFrame(
        {.frameIndex = 1, .trackables = {At(11, Status::TRACKED, {0, 0, 2}), At(11, Status::DETECTED, {0, 0, 9})}});
    Frame();
    ExpectNear(Transform::get_position(TransformOf(card)), Vector3{0, 0, 2});
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(card), Status::TRACKED);
}

TEST_F(VesprinStates, RegistryEntriesComeAndGo)
{
    Started();
    LoadToys();
    StateManagerImpl* states = States();
    TrackableBehaviour* poster = StateManagerImpl::BehaviourFor(states, 12);
    TrackableBehaviour* box = StateManagerImpl::BehaviourFor(states, 13);
    orvex::test::LogCapture log;

    // An external behaviour under a taken id is refused; a free one is taken.
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    // Offers the behaviour that already holds id 11. The refusal goes by the id alone, so even the
    // registered object itself is turned away with a message.
    StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(states, StateManagerImpl::BehaviourFor(states, 11));
    EXPECT_EQ(log.CountContaining("Cannot register trackable behaviour. A TrackableBehaviour with the same ID already "
                                  "exits: 11"),
              1u);
    (void)card;

    // Destroyed without the game object: detached, the object stays.
    StateManagerImpl::DestroyTrackableBehavioursForTrackable(states, TrackableBehaviour::get_Trackable(poster), false);
    EXPECT_EQ(StateManagerImpl::BehaviourFor(states, 12), nullptr);
    EXPECT_EQ(TrackableBehaviour::get_Trackable(poster), nullptr);
    // With it: marked, and gone after the engine's frame.
    StateManagerImpl::DestroyTrackableBehavioursForTrackable(states, TrackableBehaviour::get_Trackable(box), true);
    // One mark and not two: the call for the poster, which kept its object, left none. The
    // deletion itself waits for the frame below.
    EXPECT_EQ(mrt::ListCount(states->mBehavioursMarkedForDeletion), 1);
    Frame();
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(box));
    EXPECT_TRUE(OrvexEngine::Object::op_Implicit(poster));

    // [5, 7, 9] with 7 disabled and 9 unknown: [5, 9].
    ClearScene();
    // Destroying the scene's objects does not by itself empty the registry, so it is cleared as
    // well and the markers below start from nothing.
    StateManagerImpl::ClearTrackableBehaviours(states);
    auto* five = Placed<MarkerAbstractBehaviour>(Scripts().marker, "five");
    auto* seven = Placed<MarkerAbstractBehaviour>(Scripts().marker, "seven");
    // The second argument is the id under which the registry files the marker, 5 here and 7 below.
    MarkerAbstractBehaviour::InitializeMarker(five, MarkerImpl::New(mrt::StringNew("five"), 5, 1, 0));
    MarkerAbstractBehaviour::InitializeMarker(seven, MarkerImpl::New(mrt::StringNew("seven"), 7, 1, 1));
    StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(states, five);
    StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(states, seven);
    // Disabled after being registered, so the manager knows id 7 and finds it disabled.
    OrvexEngine::Behaviour::set_enabled(seven, false);
    auto* queue = mrt::LinkedList<int32_t>::New();
    for (int32_t id : {5, 7, 9})
        mrt::LinkedList<int32_t>::AddLast(queue, id);
    // An id is dropped when its behaviour is known and disabled. Nothing is registered under 9, so
    // nothing marks it as disabled and it stays.
    StateManagerImpl::RemoveDisabledTrackablesFromQueue(states, queue);
    std::vector<int32_t> left;
    for (auto* node = mrt::LinkedList<int32_t>::First(queue); node != nullptr; node = node->Next())
        left.push_back(node->item);
    EXPECT_EQ(left, (std::vector<int32_t>{5, 9}));

    // Destroyed with their scene: gone from the registry.
    ClearScene();
    // The registry still holds entries for 5 and 7 whose objects are gone; this sweep removes
    // them. The count of 0 shows that the disabled one goes too.
    StateManagerImpl::RemoveDestroyedTrackables(states);
    EXPECT_EQ(mrt::DictionaryCount(states->mTrackableBehaviours), 0);
}

// Status, handlers, scale and sizes of the behaviours themselves.
TEST_F(VesprinStates, BehavioursTellChangesOnceAndKeepTheirScaleUniform)
{
    Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    // Sets the status before anyone listens, so both handlers get "0>3" from their registration.
    TrackableBehaviour::OnTrackerUpdate(card, Status::TRACKED);
    StatusHandler* first = Listen(card, "a");  // told the status at once
    Listen(card, "b");
    // Set after the registration; otherwise the handler would already leave during the call that
    // Listen causes.
    first->leaveInsideCall = true;
    TrackableBehaviour::OnTrackerUpdate(card, Status::TRACKED);  // no change
    TrackableBehaviour::OnTrackerUpdate(card, Status::DETECTED);  // a leaves inside its call; b is still told
    TrackableBehaviour::OnTrackerUpdate(card, Status::EXTENDED_TRACKED);
    // Disabling turns 4 into -1, enabling again reports nothing, and the second disabling finds
    // the status at -1 already. That is why the log ends with the single "b 4>-1".
    OrvexEngine::Behaviour::set_enabled(card, false);
    OrvexEngine::Behaviour::set_enabled(card, true);
    OrvexEngine::Behaviour::set_enabled(card, false);  // already NOT_FOUND: nobody
    TrackableBehaviour::RegisterTrackableEventHandler(card, nullptr);  // ignored
    // The names carry a trailing space so that they match whole handler names at the head of an
    // entry. After "a 3>2" handler a is gone, yet b still gets that same change.
    EXPECT_EQ(KitLog({"a ", "b "}), (Log{"a 0>3", "b 0>3", "a 3>2", "b 3>2", "b 2>4", "b 4>-1"}));

    // Scale correction: the first axis that moved wins.
    struct
    {
        Vector3 set;
        bool corrected;
        Vector3 result;
    } scales[] = {{{1, 3, 2}, true, {3, 3, 3}}, {{2, 2, 2}, true, {2, 2, 2}}, {{2, 2, 2}, false, {2, 2, 2}}};
    TrackableBehaviour::SetPreviousScale(card, Vector3{1, 1, 1});
    // The rows build on each other, as a correction leaves a new previous scale. From (1, 1, 1)
    // the first row has x unmoved and y moved to 3, giving (3, 3, 3). The second moves x from 3 to
    // 2 and counts as a correction although it is already uniform. The third moves nothing and
    // returns false, so the rows cannot be reordered.
    for (const auto& row : scales)
    {
        Transform::set_localScale(TransformOf(card), row.set);
        EXPECT_EQ(TrackableBehaviour::CorrectScale(card), row.corrected);
        ExpectNear(TrackableBehaviour::LocalScale(card), row.result);
    }

    // Image sizes with aspect 0.5 and 2.
    TrackableBehaviour::SetUniformScale(card, 0.2f);
    card->mAspectRatio = 0.5f;
    // The scale is the longer side, here the width: 0.2 x 0.5 = 0.1 for the height.
    EXPECT_NEAR(ImageTargetAbstractBehaviour::GetSize(card).y, 0.1f, 1e-6f);
    ImageTargetAbstractBehaviour::SetHeight(card, 0.3f);
    // Width is the longer side at aspect 0.5, so a height of 0.3 needs a scale of 0.3 / 0.5 = 0.6.
    // At aspect 2 the height itself is the longer side and the scale is just 0.3.
    EXPECT_NEAR(TrackableBehaviour::LocalScale(card).x, 0.6f, 1e-6f);
    card->mAspectRatio = 2;
    ImageTargetAbstractBehaviour::SetHeight(card, 0.3f);
    EXPECT_NEAR(TrackableBehaviour::LocalScale(card).x, 0.3f, 1e-6f);
    Vector3 low, high;
    card->mAspectRatio = 0.5f;
    TrackableBehaviour::SetUniformScale(card, 0.2f);
    // The target measures 0.2 x 0.1, so its half sizes are 0.1 and 0.05, and 10% more gives 0.11
    // and 0.055. An image is flat, so y stays 0.
    DataSetTrackableBehaviour::GetDefaultOccluderBounds(card, low, high);
    ExpectNear(low, Vector3{-0.11f, 0, -0.055f});
    ExpectNear(high, Vector3{0.11f, 0, 0.055f});

    // An object target with aspects (2, 0.5) at scale 4: (2, 4, 4).
    auto* toy = Placed<ObjectTargetAbstractBehaviour>(Scripts().objectTarget, "toy", "VRIX/Toys.xml", 4);
    ObjectTargetAbstractBehaviour::SetAspectRatio(toy, 2, 0.5f);
    ExpectNear(ObjectTargetAbstractBehaviour::GetSize(toy), Vector3{2, 4, 4});

    // A cylinder with side 1 and ratios 0.5, 0.4.
    auto* can = Placed<CylinderTargetAbstractBehaviour>(Scripts().cylinderTarget, "can", "VRIX/Toys.xml", 1);
    CylinderTargetAbstractBehaviour::SetAspectRatio(can, 0.5f, 0.4f);
    // The wider of the two ends counts: a diameter of 0.5 has the radius 0.25, widened by 10% to
    // 0.275. The height runs from 0 to the side length 1 without widening.
    DataSetTrackableBehaviour::GetDefaultOccluderBounds(can, low, high);
    ExpectNear(low, Vector3{-0.275f, 0, -0.275f});
    ExpectNear(high, Vector3{0.275f, 1, 0.275f});
    // With a top ratio of 0 the shape comes to a point, and no side length can give it a top
    // diameter of 1, so the request is refused.
    CylinderTargetAbstractBehaviour::SetAspectRatio(can, 0, 0.4f);
    EXPECT_FALSE(CylinderTargetAbstractBehaviour::SetTopDiameter(can, 1));
}

TEST_F(VesprinStates, ACylinderTakesANewSizeAtTheKitsNextFrame)
{
    Started();
    auto* can = Placed<CylinderTargetAbstractBehaviour>(Scripts().cylinderTarget, "can", "VRIX/Toys.xml", 1);
    fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
    DataSetImpl* dataSet = ObjectTrackerImpl::CreateDataSet(
        static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance())));
    // The trackable is made by hand instead of through a load, so the test controls the frame
    // index itself and needs no named target in the fake.
    auto* target = CylinderTargetImpl::New(mrt::StringNew("can"), 20, dataSet);
    fake->SetAnswer(Operation::CylinderTargetSetSideLength, 1);
    CylinderTargetAbstractBehaviour::InitializeCylinderTarget(can, target);
    // Tells the behaviour that frame 10 is current, so that the new size below is requested within
    // a known frame.
    TrackableBehaviour::OnFrameIndexUpdate(can, 10);
    EXPECT_TRUE(CylinderTargetAbstractBehaviour::SetSideLength(can, 2));
    // The index has not moved on, so the accepted size still waits and the old length of 1 is
    // reported.
    TrackableBehaviour::OnFrameIndexUpdate(can, 10);
    EXPECT_FLOAT_EQ(CylinderTargetAbstractBehaviour::get_SideLength(can), 1);
    TrackableBehaviour::OnFrameIndexUpdate(can, 11);
    EXPECT_FLOAT_EQ(CylinderTargetAbstractBehaviour::get_SideLength(can), 2);
    // Refused by the kit: nothing changes.
    fake->QueueAnswer(Operation::CylinderTargetSetSideLength, 0.0);
    EXPECT_FALSE(CylinderTargetAbstractBehaviour::SetSideLength(can, 3));
    // A new frame index would apply a waiting size; the length stays 2 because a refused request
    // leaves none waiting.
    TrackableBehaviour::OnFrameIndexUpdate(can, 12);
    EXPECT_FLOAT_EQ(CylinderTargetAbstractBehaviour::get_SideLength(can), 2);
}

TEST_F(VesprinStates, TheDataSetNameIsTheFilePartWithoutItsExtension)
{
    Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    // A dot starts an extension only when it comes after the last slash. In "VRIX.sets/Toys" the
    // dot is at index 4 and the slash at 9, so cutting at the dot would leave a length below zero;
    // the name is instead all that follows the slash.
    const struct
    {
        const char* path;
        const char* name;
    } table[] = {{"Assets/StreamingAssets/VRIX/Toys.xml", "Toys"},
                 {"Toys", "Toys"},
                 {"VRIX/Toys", "Toys"},
                 {"", ""},
                 // The last '.' in a folder name: the whole file part.
                 {"VRIX.sets/Toys", "Toys"},
                 {"a.verylongextension/b", "b"}};
    for (const auto& row : table)
    {
        // One behaviour serves for all rows, so the name has to follow the current path and not a
        // value kept from an earlier row.
        card->mDataSetPath = mrt::StringNew(row.path);
        EXPECT_EQ(mrt::StringToUtf8(DataSetTrackableBehaviour::get_DataSetName(card)), row.name) << row.path;
    }
    orvex::test::LogCapture log;
    // Nothing here has configured the card for smart terrain, so the request is refused with a
    // message that names the target.
    EXPECT_FALSE(DataSetTrackableBehaviour::SetAsSmartTerrainInitializationTarget(card));
    EXPECT_TRUE(log.Contains("DatasetTrackableBehaviour.SetAsSmartTerrainInitializationTarget: Target card was not "
                             "configured as an intialization target."));
}
// Placed frame markers are taken at the start: one the kit makes is bound,
// one it refuses is disabled with a warning.
TEST_F(VesprinStates, PlacedMarkersAreMadeAtTheStartOrDisabled)
{
    // Placed before the camera starts, since the start is when markers in the scene are collected.
    // The marker ids 7 and 9 are separate from the trackable id, which comes from the kit's
    // answer.
    auto* made = Placed<MarkerAbstractBehaviour>(Scripts().marker, "seven", "", 0.05f);
    MarkerAbstractBehaviour::SetMarkerID(made, 7);
    auto* refused = Placed<MarkerAbstractBehaviour>(Scripts().marker, "nine", "", 0.05f);
    MarkerAbstractBehaviour::SetMarkerID(refused, 9);
    // The answers are used up in order: whichever marker asks first gets the trackable id 40, the
    // next one gets -1, a refusal.
    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, 40);
    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, -1);
    orvex::test::LogCapture log;
    Started();
    TrackableBehaviour* first = StateManagerImpl::BehaviourFor(States(), 40);
    ASSERT_TRUE(first == made || first == refused);  // the engine's order decides which asks first
    MarkerAbstractBehaviour* other = first == made ? refused : made;
    EXPECT_TRUE(OrvexEngine::Behaviour::get_enabled(first));
    EXPECT_FALSE(OrvexEngine::Behaviour::get_enabled(other));
    EXPECT_EQ(TrackableBehaviour::get_Trackable(other), nullptr);
    // The expected names are taken from the behaviours themselves, so the check holds for either
    // order.
    EXPECT_EQ(log.CountContaining("Found Marker named " + mrt::StringToUtf8(first->mTrackableName) + " with id 40"), 1u);
    EXPECT_EQ(log.CountContaining("Disabling MarkerBehaviour named " + mrt::StringToUtf8(other->mTrackableName)), 1u);
}

// A placed button under its image target joins it at the load, and every
// frame hears whether it is pressed (released when its record is missing).
TEST_F(VesprinStates, ButtonsUnderTheirTargetHearTheirPressEachFrame)
{
    Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    // Static, so the class is added once per process even when the test is repeated.
    static const ScriptingClassPtr buttonClass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "VirtualButtonBehaviour", &VirtualButtonAbstractBehaviour::kClassDef, 0);
    // The object is built with a native parent, so the card's scripting transform is first turned
    // into its native counterpart. Being below the card is what makes the button belong to it.
    GameObject& buttonObject =
        orvex::test::MakeGameObject("play", static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(TransformOf(card))));
    auto* button = static_cast<VirtualButtonAbstractBehaviour*>(AddScript(buttonObject, buttonClass).GetInstance());
    button->mName = mrt::StringNew("play");
    // Has to be in place before LoadToys, because the load matches this record with the placed
    // button by target and name. The behaviour then takes over the id 70.
    fake->virtualButtons["card"] = {{70, "play", RectangleData{0, 0, 1, 1}}};
    // A button without a target above it is reported (a nameless one too,
    // at its index among the scene's buttons).
    auto* orphan = static_cast<VirtualButtonAbstractBehaviour*>(
        AddScript(orvex::test::MakeGameObject("orphan"), buttonClass).GetInstance());
    orphan->mName = mrt::StringNew("orphan");
    AddScript(orvex::test::MakeGameObject("nameless"), buttonClass);
    orvex::test::LogCapture log;
    LoadToys();
    EXPECT_EQ(log.CountContaining("VirtualButton named orphan is not attached to an ImageTarget."), 1u);
    EXPECT_EQ(log.CountContaining(" has no name."), 1u);
    // The index depends on the order in which the engine lists the buttons, so the text before and
    // after it is checked but not the number.
    EXPECT_TRUE(log.Contains("VirtualButton at "));
    ASSERT_NE(button->mVirtualButton, nullptr);
    EXPECT_EQ(VirtualButtonImpl::get_ID(button->mVirtualButton), 70);

    // Carries a record for button 70 and no result for the card: the press reaches the button
    // whether or not its target is seen.
    fake->QueueFrame({.frameIndex = 1, .buttons = {VirtualButtonData{70, 1}}});
    Frame();
    EXPECT_TRUE(button->mPressed);
    fake->QueueFrame({.frameIndex = 2});
    Frame();
    EXPECT_FALSE(button->mPressed);
}
// The editor's setters through the interfaces: the binding ones refuse once
// the behaviour has its trackable, the others always store.
TEST_F(VesprinStates, TheEditorsSettersRefuseOnceATrackableIsBound)
{
    Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    auto* marker = Placed<MarkerAbstractBehaviour>(Scripts().marker, "seven");
    auto* can = Placed<CylinderTargetAbstractBehaviour>(Scripts().cylinderTarget, "can");
    // The slots are plain functions that take the object as their first argument. The references
    // stay good for both passes, as they belong to the class and not to the state of the
    // behaviour.
    const auto& trackable = mrt::Slots<IEditorTrackableBehaviour::Slots>(card, &IEditorTrackableBehaviour::kClassDef);
    const auto& dataSet =
        mrt::Slots<IEditorDataSetTrackableBehaviour::Slots>(card, &IEditorDataSetTrackableBehaviour::kClassDef);
    const auto& image = mrt::Slots<IEditorImageTargetBehaviour::Slots>(card, &IEditorImageTargetBehaviour::kClassDef);
    const auto& markerSlots = mrt::Slots<IEditorMarkerBehaviour::Slots>(marker, &IEditorMarkerBehaviour::kClassDef);
    const auto& cylinder =
        mrt::Slots<IEditorCylinderTargetBehaviour::Slots>(can, &IEditorCylinderTargetBehaviour::kClassDef);
    // Unbound has to come first: the second pass binds the card through the load, and nothing here
    // would undo that.
    for (bool bound : {false, true})
    {
        SCOPED_TRACE(bound ? "bound" : "not bound");
        if (bound)
        {
            LoadToys();  // binds the card
            ASSERT_NE(card->mTrackable, nullptr);
            // Any trackable freezes the binding settings.
            marker->mTrackable = card->mTrackable;
            // The setters look at whether a trackable is present, not at its kind, so the card's
            // image target can stand in for the marker's and the cylinder's own.
            can->mTrackable = card->mTrackable;
        }
        // In the first pass this really renames the card to "other"; in the second it has to leave
        // "card" in place, which is checked after the loop.
        EXPECT_EQ(trackable.SetNameForTrackable(card, mrt::StringNew("other")), !bound);
        EXPECT_EQ(trackable.SetPreviousScale(card, Vector3{2, 2, 2}), !bound);
        EXPECT_EQ(trackable.SetPreserveChildSize(card, true), !bound);
        EXPECT_EQ(trackable.SetInitializedInEditor(card, true), !bound);
        EXPECT_EQ(dataSet.SetDataSetPath(card, mrt::StringNew("VRIX/Toys.xml")), !bound);
        EXPECT_EQ(image.SetAspectRatio(card, 0.5f), !bound);
        EXPECT_EQ(image.SetImageTargetType(card, 0), !bound);
        EXPECT_EQ(markerSlots.SetMarkerID(marker, 7), !bound);
        // These always store.
        dataSet.SetExtendedTracking(card, bound);
        EXPECT_EQ(dataSet.get_ExtendedTracking(card), bound);
        cylinder.SetAspectRatio(can, bound ? 0.5f : 0.25f, 0.1f);
        EXPECT_FLOAT_EQ(can->mTopDiameterRatio, bound ? 0.5f : 0.25f);
        if (!bound)
            trackable.SetNameForTrackable(card, mrt::StringNew("card"));  // so that the load binds it
    }
    // Still "card" although the bound pass tried "other": a refused setter returns false and
    // stores nothing.
    EXPECT_EQ(mrt::StringToUtf8(trackable.get_TrackableName(card)), "card");
    EXPECT_EQ(trackable.get_transform(card), OrvexEngine::Component::get_transform(card));
    EXPECT_TRUE(trackable.get_enabled(card));
}
// A multi target's occluder: the box around its parts' meshes in its own
// space, 10% wider in x and z; the origin without "ChildTargets".
// The engine's mesh classes, registered before the environment starts.
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);

TEST_F(VesprinStates, AMultiTargetsOccluderBoxesItsPartsMeshes)
{
    // The registration runs as part of this variable's initialiser, before main; the check ties
    // the test to that step.
    ASSERT_TRUE(g_MeshClassesRegistered);
    Started();
    auto* box = Placed<MultiTargetAbstractBehaviour>(Scripts().multiTarget, "box");
    Vector3 low, high;
    DataSetTrackableBehaviour::GetDefaultOccluderBounds(box, low, high);
    ExpectNear(low, Vector3{0, 0, 0});
    ExpectNear(high, Vector3{0, 0, 0});

    ::Transform* own = static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(TransformOf(box)));
    // The name matters: the occluder looks for its parts under a child called "ChildTargets".
    GameObject& parts = orvex::test::MakeGameObject("ChildTargets", own);
    GameObject& side = orvex::test::MakeGameObject("side", parts.QueryComponent<::Transform>());
    // The way back, from the native transform to its scripting wrapper, so that the position and
    // the mesh filter can be set through the scripting classes.
    auto* sideTransform = static_cast<Transform*>(GetScriptingWrapper(side.QueryComponent<::Transform>()));
    Transform::set_localPosition(sideTransform, Vector3{0, 1, 0});
    auto* filter = static_cast<OrvexEngine::MeshFilter*>(OrvexEngine::GameObject::AddComponentOfClass(
        OrvexEngine::Component::get_gameObject(static_cast<OrvexEngine::Component*>(sideTransform)),
        script_tests::EngineClass("MeshFilter")));
    OrvexEngine::Mesh* mesh = OrvexEngine::Mesh::New();
    mrt::Array* vertices = mrt::ArrayNew(&Vector3::kClassDef, 2);
    // Two opposite corners are enough to fix the mesh's bounds: x from -1 to 1, y from 0 to 2, z
    // from -2 to 2. The different extents keep a mix-up of axes from passing.
    reinterpret_cast<Vector3*>(mrt::ArrayData(vertices))[0] = Vector3{-1, 0, -2};
    reinterpret_cast<Vector3*>(mrt::ArrayData(vertices))[1] = Vector3{1, 2, 2};
    OrvexEngine::Mesh::set_vertices(mesh, vertices);
    OrvexEngine::MeshFilter::set_sharedMesh(filter, mesh);
    DataSetTrackableBehaviour::GetDefaultOccluderBounds(box, low, high);
    // The part at y = 1: from (-1, 1, -2) to (1, 3, 2); centre (0, 2, 0).
    ExpectNear(low, Vector3{-1.1f, 1, -2.2f});
    ExpectNear(high, Vector3{1.1f, 3, 2.2f});
}
// The road over the scripted kit: the AR camera starts, "Toys" loads, one
// placed behaviour is bound and the others made; frames move the targets
// and the handlers hear each change once, after every move of the frame.
TEST_F(VesprinStates, FramesMoveEveryTargetBeforeAnyHandlerHears)
{
    Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    LoadToys();
    TrackableBehaviour* poster = StateManagerImpl::BehaviourFor(States(), 12);
    ASSERT_NE(poster, nullptr);
    // The card's handler looks at the poster, which comes later in the frame.
    StatusHandler* cardHandler = Listen(card, "card");
    // Set after Listen, so no call can have read it before; the entries of the card then end with
    // the poster's z.
    cardHandler->watched = poster;
    Listen(poster, "poster");
    ClearKitLog();
    const struct
    {
        Status card, poster;
    } frames[] = {{Status::DETECTED, Status::TRACKED},
                  {Status::TRACKED, Status::TRACKED},
                  {Status::EXTENDED_TRACKED, Status::TRACKED},
                  {Status::NOT_FOUND, Status::NOT_FOUND}};
    int32_t index = 0;
    for (const auto& frame : frames)
    {
        // The index is raised here, so it already equals the frame number when the poster's z is
        // computed below: frame 1 gives 3 + 1 = 4.
        orvex::test::FakeVrixWrapper::Frame queued{.frameIndex = ++index};
        // NOT_FOUND is not sent as a status; the result is left out, which is how the kit reports
        // a lost target.
        if (frame.card != Status::NOT_FOUND)
            queued.trackables.push_back(At(11, frame.card, {0, 0, 2}));
        if (frame.poster != Status::NOT_FOUND)
            queued.trackables.push_back(At(12, frame.poster, {0, 0, float(3 + index)}));
        fake->QueueFrame(queued);
        Frame();
    }
    // The z values show the order: in frame 2 the card's handler sees 5, where it would still see
    // 4 if it were called before the poster had moved. In the last frame the poster is lost and
    // keeps the 6 of frame 3. The poster moves in three frames but changes status in one of them,
    // hence a single "0>3".
    EXPECT_EQ(KitLog({"card", "poster"}), (Log{"card 0>2 z=4", "poster 0>3", "card 2>3 z=5", "card 3>4 z=6",
                                               "card 4>-1 z=6", "poster 3>-1"}));
}
// In the editor with no web camera the kit is off: every enabled trackable
// behaviour of the scene is reported tracked, the disabled ones nothing.
TEST_F(VesprinStates, WithTheKitOffTheScenesBehavioursAreTracked)
{
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    auto* resting = Placed<MarkerAbstractBehaviour>(Scripts().marker, "seven");
    OrvexEngine::Behaviour::set_enabled(resting, false);
    // A global, so it is set for this one call and put back at once. The check in between is an
    // EXPECT, which lets the test go on to the reset even when it fails.
    g_Editor = 1;
    EXPECT_TRUE(VRIXManagerImpl::Update(Manager(), OrvexEngine::ScreenOrientation::Portrait));
    g_Editor = 0;
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(card), Status::TRACKED);
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(resting), Status::NOT_FOUND);  // from its disabling
}
// %g rounds to six significant digits and drops trailing zeros, so a float 0.6 prints as "0.6" and
// whole numbers carry no decimals. The expected gizmo texts depend on this form.
std::string Vec(const Vector3* v)
{
    char text[96];
    std::snprintf(text, sizeof(text), "(%g,%g,%g)", double(v->x), double(v->y), double(v->z));
    return text;
}
void GizmoLine(const Vector3* from, const Vector3* to) { RecordInKit("gizmo line " + Vec(from) + " " + Vec(to)); }
void GizmoWireCube(const Vector3* centre, const Vector3* size) { RecordInKit("gizmo wire " + Vec(centre) + " " + Vec(size)); }
void GizmoCube(const Vector3* centre, const Vector3* size) { RecordInKit("gizmo cube " + Vec(centre) + " " + Vec(size)); }
void GizmoColour(const OrvexEngine::Color* c)
{
    char text[96];
    std::snprintf(text, sizeof(text), "gizmo colour %g,%g,%g,%g", double(c->r), double(c->g), double(c->b), double(c->a));
    RecordInKit(text);
}
// Records the fact of the call without its values, which is enough to check that a matrix is set
// before the drawing.
void GizmoMatrix(const OrvexEngine::Matrix4x4*) { RecordInKit("gizmo matrix"); }

// The gizmo calls (the editor draws them; a player's draw nothing).
TEST_F(VesprinStates, GizmosDrawTheOccluderAndTheBoundingBox)
{
    AddInternalCall("OrvexEngine.Gizmos::INTERNAL_CALL_DrawLine", reinterpret_cast<const void*>(&GizmoLine));
    AddInternalCall("OrvexEngine.Gizmos::INTERNAL_CALL_DrawWireCube", reinterpret_cast<const void*>(&GizmoWireCube));
    AddInternalCall("OrvexEngine.Gizmos::INTERNAL_CALL_DrawCube", reinterpret_cast<const void*>(&GizmoCube));
    AddInternalCall("OrvexEngine.Gizmos::INTERNAL_set_color", reinterpret_cast<const void*>(&GizmoColour));
    AddInternalCall("OrvexEngine.Gizmos::INTERNAL_set_matrix", reinterpret_cast<const void*>(&GizmoMatrix));
    Started();
    auto* card = Placed<ImageTargetAbstractBehaviour>(Scripts().imageTarget, "card");
    DataSetTrackableBehaviour::OnDrawGizmos(card);  // not set up for smart terrain: nothing
    EXPECT_EQ(KitLog({"gizmo"}), Log{});
    card->mInitializeSmartTerrain = true;
    // Both the flag and a reconstruction object are set before the second drawing; the first call,
    // without them, drew nothing.
    card->mReconstructionToInitialize = static_cast<ReconstructionFromTargetAbstractBehaviour*>(
        mrt::ObjectNew(&ReconstructionFromTargetAbstractBehaviour::kClassDef));
    card->mSmartTerrainOccluderBoundsMin = Vector3{-1, 0, -1};
    card->mSmartTerrainOccluderBoundsMax = Vector3{1, 2, 1};
    DataSetTrackableBehaviour::OnDrawGizmos(card);
    const Log drawn = KitLog({"gizmo"});
    // 1 + 2 + 13 + 6 = 22 entries. ASSERT, because the lines below index into the list.
    ASSERT_EQ(drawn.size(), 1u + 2 + 13 + 6);  // the matrix, white and the box, gray and 12 lines, 3 colours and axes
    // The bounds (-1, 0, -1) to (1, 2, 1) give the box its centre (0, 1, 0) and its size (2, 2,
    // 2).
    EXPECT_EQ((Log{drawn[0], drawn[1], drawn[2], drawn[3], drawn[4]}),
              (Log{"gizmo matrix", "gizmo colour 1,1,1,1", "gizmo wire (0,1,0) (2,2,2)", "gizmo colour 0.5,0.5,0.5,1",
                   "gizmo line (-3,0,-3) (3,0,-3)"}));
    EXPECT_EQ(drawn.back(), "gizmo line (0,0,0) (0,0,0.6)");

    ClearKitLog();
    auto* toy = Placed<ObjectTargetAbstractBehaviour>(Scripts().objectTarget, "toy");
    // The box is 20 wide and drawn 1 wide at scale 1, so everything shrinks by 20: 10 becomes 0.5
    // and 30 becomes 1.5.
    ObjectTargetAbstractBehaviour::SetBoundingBox(toy, Vector3{0, 0, 0}, Vector3{20, 10, 30});
    toy->mShowBoundingBox = true;
    ObjectTargetAbstractBehaviour::OnDrawGizmos(toy);
    // The centre is half the size: (0.5, 0.25, 0.75). The floor's lines are 0.5 apart and stop
    // short of the far edges, so x has lines at 0 and 0.5, and z at 0, 0.5 and 1. The three cubes
    // are flat, each with one size of 0: the floor and two walls. A colour applies to the drawings
    // after it, so the order of the entries matters.
    EXPECT_EQ(KitLog({"gizmo"}),
              (Log{"gizmo matrix", "gizmo colour 0.2,0.6,1,1", "gizmo wire (0.5,0.25,0.75) (1,0.5,1.5)",
                   "gizmo colour 0,0,0,1", "gizmo line (0,0,0) (0,0,1.5)", "gizmo line (0.5,0,0) (0.5,0,1.5)",
                   "gizmo line (0,0,0) (1,0,0)", "gizmo line (0,0,0.5) (1,0,0.5)", "gizmo line (0,0,1) (1,0,1)",
                   "gizmo colour 1,1,1,0.8", "gizmo cube (0.5,0,0.75) (1,0,1.5)", "gizmo colour 0.2,0.6,1,0.2",
                   "gizmo cube (0.5,0.25,0) (1,0.5,0)", "gizmo cube (0,0.25,0.75) (0,0.5,1.5)"}));
}
}
}
