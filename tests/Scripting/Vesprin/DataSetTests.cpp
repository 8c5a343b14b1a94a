/*
 * Checks how data sets load through a scripted kit, what they turn the kit's answers into, and how
 * the loader and keep-alive behaviours manage them. A test first plants answers in the fake, then
 * calls the runtime, then compares the recorded kit calls, the log and the managed lists. An
 * answer that is set stands for later calls, while a queued one is used up first and in order, so
 * queues must follow the order in which the runtime asks. Kit pointers are addresses of fixture
 * fields and are only passed around. The object tracker has to exist before a data set can be
 * created, and a data set before trackables can be made in it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/Vesprin/Runtime/CloudReco.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/Scripting/Vesprin/TrackableScripts.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

namespace vesprin_tests
{
namespace
{
using namespace Vesprin;
using Operation = VRIXOperation;

// Starts each test with an initialised object tracker and one data set that is neither loaded nor
// active.
class VesprinDataSets : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        // The kit has to agree to the tracker before InitTracker is called, since the data set
        // below is created through the tracker it returns.
        fake->SetAnswer(Operation::TrackerManagerInitTracker, 1);
        tracker = static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance()));
        // CreateDataSet takes its native pointer from this queued answer, so it must be queued
        // before the call. The address of handle merely stands for a kit object.
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
        dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
    }
    int handle = 0;
    ObjectTrackerImpl* tracker = nullptr;
    DataSetImpl* dataSet = nullptr;
};

// A bare name such as Toys becomes VRIX/Toys.xml with storage type 1, while an absolute path goes
// to the kit untouched with type 2.
TEST_F(VesprinDataSets, NamedDataSetsAreResourcesUnderVRIXAndTheEditorLooksInStreamingAssets)
{
    fake->SetAnswer(Operation::DataSetExists, 1);
    EXPECT_TRUE(DataSet::Exists(mrt::StringNew("Toys")));
    // Only the answer 1 means that the file exists; 2 is non-zero and still reads as false. Being
    // queued, it serves one call, and the standing 1 is back for the next.
    fake->QueueAnswer(Operation::DataSetExists, 2);
    EXPECT_FALSE(DataSet::Exists(mrt::StringNew("Toys")));
    // Editor mode must leave an absolute path alone, which the next call checks, and it changes
    // where the later Load looks for a resource.
    g_Editor = 1;
    EXPECT_TRUE(DataSet::Exists(mrt::StringNew("/sd/Toys.xml"), DataSet::StorageType::STORAGE_ABSOLUTE));
    EXPECT_EQ(fake->CallsOf("DataSetExists"),
              (std::vector<std::string>{"DataSetExists(\"VRIX/Toys.xml\", 1)", "DataSetExists(\"VRIX/Toys.xml\", 1)",
                                        "DataSetExists(\"/sd/Toys.xml\", 2)"}));
    fake->SetAnswer(Operation::DataSetLoad, 1);
    ASSERT_TRUE(DataSetImpl::Load(dataSet, mrt::StringNew("Toys")));
    // The editor's folder is added only to the path sent to the kit. The stored path below stays
    // VRIX/Toys.xml, so it reads the same in the editor and on a device.
    EXPECT_EQ(fake->CallsOf("DataSetLoad").back(), "DataSetLoad(\"Assets/StreamingAssets/VRIX/Toys.xml\", 1, ptr)");
    EXPECT_EQ(mrt::StringToUtf8(DataSetImpl::get_Path(dataSet)), "VRIX/Toys.xml");
    EXPECT_EQ(DataSetImpl::get_FileStorageType(dataSet), DataSet::StorageType::STORAGE_APPRESOURCE);
}

// A load can be refused by the kit or, for a data set without a native pointer, before the kit is
// asked. The first case must leave path and storage type at their initial values.
TEST_F(VesprinDataSets, RefusedLoadsChangeNothing)
{
    orvex::test::LogCapture log;
    // No answer is planted for DataSetLoad, so this load is refused. The absolute type passed here
    // must not stick, as the checks below find the resource type still in place.
    EXPECT_FALSE(DataSetImpl::Load(dataSet, mrt::StringNew("a.xml"), DataSet::StorageType::STORAGE_ABSOLUTE));
    EXPECT_TRUE(log.Contains("Did not load: a.xml"));
    EXPECT_EQ(mrt::StringToUtf8(DataSetImpl::get_Path(dataSet)), "");
    EXPECT_EQ(DataSetImpl::get_FileStorageType(dataSet), DataSet::StorageType::STORAGE_APPRESOURCE);
    // Forgets the calls of the first load, so that the count of 0 below speaks only for the data
    // set without a pointer.
    fake->ClearCalls();
    EXPECT_FALSE(DataSetImpl::Load(DataSetImpl::New(nullptr), mrt::StringNew("Toys")));
    EXPECT_TRUE(log.Contains("Called Load without a data set object"));
    EXPECT_EQ(fake->Calls().size(), 0u);
}

// Image targets (with their buttons) and a multi target; the object target
// is not made while there are others. One list call per kind; a name that
// does not fit its 128 bytes arrives empty.
TEST_F(VesprinDataSets, ALoadMakesTheTrackablesKindByKind)
{
    // Load and list answers stand for the whole test, whereas the counts below are queued because
    // they differ by kind.
    fake->SetAnswer(Operation::DataSetLoad, 1);
    fake->SetAnswer(Operation::DataSetGetTrackablesOfType, 1);
    // Counts are used up in the order in which the loader asks: kind 1, then 2, then 3. Queuing
    // them in another order would hand a count to the wrong kind.
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 2);  // image targets
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 1);  // multi
    // Written as 0.0 because a bare 0 is also a null pointer constant, and QueueAnswer accepts
    // pointers too.
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 0.0);  // cylinder
    fake->trackableNames = {{0, "card"}};
    ASSERT_TRUE(DataSetImpl::Load(dataSet, mrt::StringNew("Toys")));
    // The object targets' count is not even asked for, because the earlier kinds announced some
    // trackables.
    EXPECT_EQ(fake->CallsOf("DataSetGetNumTrackableType"),
              (std::vector<std::string>{"DataSetGetNumTrackableType(1, ptr)", "DataSetGetNumTrackableType(2, ptr)",
                                        "DataSetGetNumTrackableType(3, ptr)"}));
    // The third argument is the count just received, 2 and then 1. Kind 3 had a count of 0, so no
    // list is requested for it.
    EXPECT_EQ(fake->CallsOf("DataSetGetTrackablesOfType"),
              (std::vector<std::string>{"DataSetGetTrackablesOfType(1, ptr, 2, ptr)",
                                        "DataSetGetTrackablesOfType(2, ptr, 1, ptr)"}));
    // The fake's records are zeroed blocks: ids 0, and the multi target's 0 is held already.
    mrt::ListObject* trackables = DataSetImpl::GetTrackables(dataSet);
    // Two image targets and one multi target were announced, but they share id 0. The first takes
    // the id and the other two are dropped, which leaves 1.
    ASSERT_EQ(mrt::ListCount(trackables), 1);
    auto* card = static_cast<TrackableImpl*>(mrt::ListGet(trackables, 0));
    EXPECT_EQ(card->klass, &ImageTargetImpl::kClassDef);
    EXPECT_EQ(mrt::StringToUtf8(card->mName), "card");
    EXPECT_EQ(ImageTargetImpl::get_ImageTargetType(static_cast<ImageTargetImpl*>(card)), ImageTargetType::PREDEFINED);
    // One size query and one button query show that a record with an id already held is dropped
    // before the kit is asked about it.
    EXPECT_EQ(fake->CountOf("ObjectTargetGetSize"), 1u);
    EXPECT_EQ(fake->CountOf("ImageTargetGetNumVirtualButtons"), 1u);

    // Only object targets: they are made.
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 0.0);
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 0.0);
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 0.0);
    // This fourth count is reached only because the three before it are 0; it is the one for
    // object targets.
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 1);
    fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
    // A fresh data set is needed, as the first already holds id 0. Ids are compared within one
    // data set, so the object target with id 0 is accepted here.
    DataSetImpl* objects = ObjectTrackerImpl::CreateDataSet(tracker);
    // 200 characters do not fit the 128-byte name buffer. The target is still made, only with an
    // empty name, unlike a virtual button, which is skipped in that case.
    fake->trackableNames = {{0, std::string(200, 'x')}};
    ASSERT_TRUE(DataSetImpl::Load(objects, mrt::StringNew("Objects")));
    trackables = DataSetImpl::GetTrackables(objects);
    ASSERT_EQ(mrt::ListCount(trackables), 1);
    EXPECT_EQ(static_cast<TrackableImpl*>(mrt::ListGet(trackables, 0))->klass, &ObjectTargetImpl::kClassDef);
    EXPECT_EQ(mrt::StringToUtf8(static_cast<TrackableImpl*>(mrt::ListGet(trackables, 0))->mName), "");

    // A refused list is reported and makes nothing of its kind.
    orvex::test::LogCapture log;
    // A standing 0 refuses the list although the count below promises 3 image targets.
    fake->SetAnswer(Operation::DataSetGetTrackablesOfType, 0);
    fake->QueueAnswer(Operation::DataSetGetNumTrackableType, 3);
    fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
    // Load still answers true: a refused list costs only the trackables of that kind, not the load
    // itself.
    EXPECT_TRUE(DataSetImpl::Load(ObjectTrackerImpl::CreateDataSet(tracker), mrt::StringNew("Bad")));
    EXPECT_TRUE(log.Contains("Could not create Image Targets"));
}

// Two image targets with their buttons and an object target in one file:
// the image targets only; a button whose name does not fit is skipped.
TEST_F(VesprinDataSets, ImageTargetsComeWithTheirButtonsAndHideObjectTargets)
{
    fake->SetAnswer(Operation::DataSetLoad, 1);
    // Here the fake holds real ids by kind: 11 and 12 are image targets, and 13 is an object
    // target under kind 6. Counts and lists follow from this table, so no counts are queued.
    fake->dataSetTrackables = {{1, {11, 12}}, {6, {13}}};
    fake->trackableNames = {{11, "card"}, {12, "box"}, {13, "toy"}};
    // The second button's name has 130 characters, over the 128-byte limit, so only button 70 can
    // appear on the card.
    fake->virtualButtons["card"] = {{70, "play", RectangleData{0, 0, 1, 1}},
                                    {71, std::string(130, 'b'), RectangleData{1, 1, 2, 2}}};
    // Capturing has to begin before the load, because the message about the unreadable button name
    // is written during it.
    orvex::test::LogCapture log;
    ASSERT_TRUE(DataSetImpl::Load(dataSet, mrt::StringNew("Toys")));
    mrt::ListObject* trackables = DataSetImpl::GetTrackables(dataSet);
    ASSERT_EQ(mrt::ListCount(trackables), 2);
    auto* card = static_cast<ImageTargetImpl*>(mrt::ListGet(trackables, 0));
    EXPECT_EQ(TrackableImpl::get_ID(card), 11);
    EXPECT_EQ(mrt::StringToUtf8(card->mName), "card");
    mrt::ListObject* buttons = ImageTargetImpl::GetVirtualButtons(card);
    ASSERT_EQ(mrt::ListCount(buttons), 1);
    EXPECT_EQ(VirtualButtonImpl::get_ID(static_cast<VirtualButtonImpl*>(mrt::ListGet(buttons, 0))), 70);
    EXPECT_TRUE(log.Contains("Failed to get virtual button name."));
    // Kind 6 is never queried, so the toy with id 13 stays out even though the file holds it.
    EXPECT_EQ(fake->CallsOf("DataSetGetNumTrackableType"),
              (std::vector<std::string>{"DataSetGetNumTrackableType(1, ptr)", "DataSetGetNumTrackableType(2, ptr)",
                                        "DataSetGetNumTrackableType(3, ptr)"}));
    // A second load makes nothing twice.
    ASSERT_TRUE(DataSetImpl::Load(dataSet, mrt::StringNew("Toys")));
    // Ids 11 and 12 are already held, so the repeated load adds nothing, and the comparison below
    // shows that the first object was kept and not replaced. References a caller holds to a
    // trackable stay good across a reload.
    EXPECT_EQ(mrt::ListCount(DataSetImpl::GetTrackables(dataSet)), 2);
    EXPECT_EQ(static_cast<TrackableImpl*>(mrt::ListGet(DataSetImpl::GetTrackables(dataSet), 0)), card);
}

// Setting one dimension scales the others by new value over old value. A dimension of 0 gives no
// such factor, so it has to be handled apart from the division.
TEST_F(VesprinDataSets, CylindersScaleTogetherAndAZeroDimensionTakesTheValue)
{
    // The fields are filled in by hand, so the starting proportions are known: side 2, top 1,
    // bottom 3.
    CylinderTargetImpl* cylinder = CylinderTargetImpl::New(mrt::StringNew("can"), 5, dataSet);
    cylinder->mSideLength = 2, cylinder->mTopDiameter = 1, cylinder->mBottomDiameter = 3;
    cylinder->mSize = OrvexEngine::Vector3{1, 2, 1};
    fake->SetAnswer(Operation::CylinderTargetSetSideLength, 1);
    // Side length goes from 2 to 4, a factor of 2: the top grows from 1 to 2, the bottom from 3 to
    // 6 and the height in mSize from 2 to 4. The kit receives the new length, not the factor.
    EXPECT_TRUE(CylinderTargetImpl::SetSideLength(cylinder, 4));
    EXPECT_FLOAT_EQ(cylinder->mTopDiameter, 2);
    EXPECT_FLOAT_EQ(cylinder->mBottomDiameter, 6);
    EXPECT_FLOAT_EQ(cylinder->mSize.y, 4);
    EXPECT_EQ(fake->CallsOf("CylinderTargetSetSideLength").back(), "CylinderTargetSetSideLength(ptr, \"can\", 4)");
    // A top of 0: no factor; only the top takes the value, the kit gets it.
    cylinder->mTopDiameter = 0;
    // The result is the kit's, which has no accepting answer here, yet the managed field already
    // holds 5. A false result therefore doesn't mean that the cylinder is unchanged.
    EXPECT_FALSE(CylinderTargetImpl::SetTopDiameter(cylinder, 5));
    EXPECT_FLOAT_EQ(cylinder->mTopDiameter, 5);
    // Side length stays at 4 and the width at 2, the values left by the scaling above, since no
    // factor could be formed.
    EXPECT_FLOAT_EQ(cylinder->mSideLength, 4);
    EXPECT_FLOAT_EQ(cylinder->mSize.x, 2);
    EXPECT_EQ(fake->CallsOf("CylinderTargetSetTopDiameter").back(), "CylinderTargetSetTopDiameter(ptr, \"can\", 5)");

    orvex::test::LogCapture log;
    MultiTargetImpl* multi = MultiTargetImpl::New(mrt::StringNew("box"), 6, dataSet);
    // Multi targets have no size to give: the getter answers zero and both directions only write
    // to the log.
    EXPECT_EQ(MultiTargetImpl::GetSize(multi).x, 0);
    MultiTargetImpl::SetSize(multi, OrvexEngine::Vector3{1, 1, 1});
    EXPECT_TRUE(log.Contains("Getting the size of multi targets is currently not supported."));
    EXPECT_TRUE(log.Contains("Setting the size of multi targets is currently not supported."));
}

// Markers and cloud targets belong to no data set: extended tracking asks
// the kit with a null one; cloud targets keep their size and have no buttons.
TEST_F(VesprinDataSets, MarkersAndCloudTargetsStandAlone)
{
    MarkerImpl* marker = MarkerImpl::New(mrt::StringNew("m"), 41, 2, 7);
    // Clears the calls so far, because the whole list is compared below and must hold just the
    // three that follow.
    fake->ClearCalls();
    MarkerImpl::SetSize(marker, 3);
    EXPECT_FLOAT_EQ(MarkerImpl::GetSize(marker), 3);
    // One acceptance is queued and the start uses it up, so the stop that follows is refused. Both
    // calls hand the kit's answer straight back.
    fake->QueueAnswer(Operation::StartExtendedTracking, 1);
    EXPECT_TRUE(MarkerImpl::StartExtendedTracking(marker));
    EXPECT_FALSE(MarkerImpl::StopExtendedTracking(marker));
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"MarkerSetSize(41, 3)", "StartExtendedTracking(null, 41)",
                                                       "StopExtendedTracking(null, 41)"}));

    orvex::test::LogCapture log;
    CloudRecoImageTargetImpl* cloud = CloudRecoImageTargetImpl::New(mrt::StringNew("c"), 8, OrvexEngine::Vector3{1, 2, 3});
    // The new size is ignored with a log message, so the height stays at the 2 given at creation
    // and does not become 9.
    CloudRecoImageTargetImpl::SetSize(cloud, OrvexEngine::Vector3{9, 9, 9});
    EXPECT_FLOAT_EQ(CloudRecoImageTargetImpl::GetSize(cloud).y, 2);
    EXPECT_EQ(CloudRecoImageTargetImpl::get_ImageTargetType(cloud), ImageTargetType::CLOUD_RECO);
    EXPECT_EQ(CloudRecoImageTargetImpl::CreateVirtualButton(cloud, mrt::StringNew("b"), RectangleData{}), nullptr);
    EXPECT_EQ(mrt::ListCount(CloudRecoImageTargetImpl::GetVirtualButtons(cloud)), 0);
    EXPECT_TRUE(log.Contains("Setting the size of cloud reco targets is currently not supported."));
    // Counted twice because creating a button and listing the buttons each write the message.
    EXPECT_EQ(log.CountContaining("Virtual buttons are currently not supported for cloud reco targets."), 2u);
}

// Follows a button from creation to removal. The target's own list decides whether a name is
// already taken, and destroying a button has to work around the data set's active state.
TEST_F(VesprinDataSets, VirtualButtonsAreMadeFoundAndDestroyedAroundDeactivation)
{
    ImageTargetImpl* target = ImageTargetImpl::New(mrt::StringNew("card"), 9, ImageTargetType::PREDEFINED, dataSet);
    DataSetImpl::AddTrackable(dataSet, target);
    const RectangleData area{1, 2, 3, 4};
    fake->SetAnswer(Operation::ImageTargetCreateVirtualButton, 1);
    // The kit's id for the new button; the runtime asks for it by target and button name.
    fake->SetAnswer(Operation::VirtualButtonGetId, 70);
    VirtualButtonImpl* button = ImageTargetImpl::CreateVirtualButton(target, mrt::StringNew("play"), area);
    ASSERT_NE(button, nullptr);
    // Asking for a name that the target already has returns the existing button, so one name never
    // leads to two objects.
    EXPECT_EQ(ImageTargetImpl::CreateVirtualButton(target, mrt::StringNew("play"), area), button);
    EXPECT_EQ(ImageTargetImpl::GetVirtualButtonByName(target, mrt::StringNew("play")), button);
    // Names are compared with their case, so Play does not find play.
    EXPECT_EQ(ImageTargetImpl::GetVirtualButtonByName(target, mrt::StringNew("Play")), nullptr);
    // The area stays the one given at creation.
    fake->SetAnswer(Operation::VirtualButtonSetAreaRectangle, 1);
    EXPECT_TRUE(VirtualButtonImpl::SetArea(button, RectangleData{5, 6, 7, 8}));
    // The kit accepted the new rectangle, but get_Area still reports the left edge of 1 from
    // creation and not the 5 just sent.
    EXPECT_FLOAT_EQ(VirtualButtonImpl::get_Area(button).leftTopX, 1);
    // Refuses exactly one change. The flag stays true after the refusal and turns false only when
    // the repeated call is accepted, so it mirrors what the kit agreed to.
    fake->QueueAnswer(Operation::VirtualButtonSetEnabled, 0.0);
    EXPECT_FALSE(VirtualButtonImpl::SetEnabled(button, false));
    EXPECT_TRUE(VirtualButtonImpl::get_Enabled(button));
    EXPECT_TRUE(VirtualButtonImpl::SetEnabled(button, false));
    EXPECT_FALSE(VirtualButtonImpl::get_Enabled(button));

    orvex::test::LogCapture log;
    // User-defined targets cannot carry virtual buttons: the request is refused with a log message
    // and answers null.
    ImageTargetImpl* user = ImageTargetImpl::New(mrt::StringNew("mine"), 10, ImageTargetType::USER_DEFINED, dataSet);
    EXPECT_EQ(ImageTargetImpl::CreateVirtualButton(user, mrt::StringNew("b"), area), nullptr);
    EXPECT_TRUE(log.Contains("DataSet.RegisterVirtualButton: virtual button 'b' cannot be registered for a user defined target."));

    // Destroying in an active data set: deactivated around the kit's call,
    // active again afterwards even when the destruction failed.
    fake->SetAnswer(Operation::ObjectTrackerActivateDataSet, 1);
    fake->SetAnswer(Operation::ObjectTrackerDeactivateDataSet, 1);
    // The data set must be active for the destruction to go through the deactivate and activate
    // steps checked below.
    ASSERT_TRUE(ObjectTrackerImpl::ActivateDataSet(tracker, dataSet));
    fake->ClearCalls();
    // ImageTargetDestroyVirtualButton has no accepting answer yet, so this attempt fails. The
    // button stays usable, as the second attempt destroys it.
    EXPECT_FALSE(ImageTargetImpl::DestroyVirtualButton(target, button));
    EXPECT_TRUE(log.Contains("Failed to unregister virtual button."));
    // The exact order matters: deactivate, read the button's id while the button still exists,
    // destroy, activate. The last step runs in spite of the failure; otherwise one failed removal
    // would leave the whole data set untracked.
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"ObjectTrackerDeactivateDataSet(ptr)",
                                                       "VirtualButtonGetId(ptr, \"card\", \"play\")",
                                                       "ImageTargetDestroyVirtualButton(ptr, \"card\", \"play\")",
                                                       "ObjectTrackerActivateDataSet(ptr)"}));
    EXPECT_EQ(mrt::ListCount(ObjectTrackerImpl::GetActiveDataSets(tracker)), 1);
    fake->SetAnswer(Operation::ImageTargetDestroyVirtualButton, 1);
    // Once the kit agrees, the button also leaves the target's list, which is what makes its name
    // free again.
    EXPECT_TRUE(ImageTargetImpl::DestroyVirtualButton(target, button));
    EXPECT_EQ(mrt::ListCount(ImageTargetImpl::GetVirtualButtons(target)), 0);
    EXPECT_TRUE(log.Contains("Unregistering virtual button successfully"));
}

// User-defined targets made at run time from a builder's source, over a scene
// whose factory adds the image-target behaviour.
class VesprinCreatedTrackables : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        // The factory has to be in place before CreateTrackable runs, since it supplies the
        // behaviour that gets added to the game object.
        BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&SceneFactory::kClassDef));
        tracker = static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance()));
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
        dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
        // Default record that the fake fills in for a created trackable; tests change the id where
        // they need a second target.
        fake->createdTrackable = {21, "mine"};
    }
    void TearDown() override
    {
        // The factory instance is a class static and would outlive this test, so it is cleared
        // before the base fixture goes down.
        binding_tests::ResetClassStatics(BehaviourComponentFactory::kClassDef);
        ArSceneTest::TearDown();
    }
    int handle = 0, sourceHandle = 0;
    ObjectTrackerImpl* tracker = nullptr;
    DataSetImpl* dataSet = nullptr;
};

// Both ways of creating a target are covered: on a game object the caller passes, and on a new one
// made under a given name. Either way the behaviour, the target, the data set and the state
// manager must agree on the same id.
TEST_F(VesprinCreatedTrackables, ASourceBecomesAUserDefinedImageTargetOnTheGameObject)
{
    TrackableSource* source = TrackableSourceImpl::New(&sourceHandle);
    OrvexEngine::GameObject* given = OrvexEngine::GameObject::New(mrt::StringNew("given"));
    struct Case
    {
        const char* gameObjectName;  // null: the given game object
        int32_t id;
    };
    // The passes share one data set, so they need different ids, 21 and 22. With the same id
    // twice, the final count of 2 would not hold.
    for (const Case& c : {Case{nullptr, 21}, Case{"made", 22}})
    {
        SCOPED_TRACE(c.id);
        fake->createdTrackable.id = c.id;
        // The answer is the kind of the created trackable, not merely a success flag: 1 is an
        // image target, and the log line below repeats it.
        fake->SetAnswer(Operation::DataSetCreateTrackable, 1);
        orvex::test::LogCapture log;
        fake->ClearCalls();
        // The overload is chosen by the argument's type: a GameObject is used as it is, a string
        // names a new one.
        DataSetTrackableBehaviour* behaviour =
            c.gameObjectName == nullptr ? DataSetImpl::CreateTrackable(dataSet, source, given)
                                        : DataSetImpl::CreateTrackable(dataSet, source, mrt::StringNew(c.gameObjectName));
        ASSERT_NE(behaviour, nullptr);
        EXPECT_EQ(fake->CallsOf("DataSetCreateTrackable").size(), 1u);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix check that leaves the remaining arguments open.
        EXPECT_EQ(fake->CallsOf("DataSetCreateTrackable")[0].rfind("DataSetCreateTrackable(ptr, ptr, ", 0), 0u);
        OrvexEngine::GameObject* owner = OrvexEngine::Component::get_gameObject(behaviour);
        if (c.gameObjectName == nullptr)
            EXPECT_EQ(owner, given);
        else
            EXPECT_EQ(mrt::StringToUtf8(OrvexEngine::Object::get_name(owner)), c.gameObjectName);
        EXPECT_TRUE(mrt::ClassIsSubclassOf(behaviour->klass, &ImageTargetAbstractBehaviour::kClassDef));
        auto* target = static_cast<ImageTargetImpl*>(TrackableBehaviour::get_Trackable(behaviour));
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(TrackableImpl::get_ID(target), c.id);
        EXPECT_EQ(mrt::StringToUtf8(target->mName), "mine");
        EXPECT_EQ(ImageTargetImpl::get_ImageTargetType(target), ImageTargetType::USER_DEFINED);
        EXPECT_TRUE(DataSetImpl::Contains(dataSet, target));
        // The state manager must find the behaviour by its id, because that is how later lookups
        // reach it.
        EXPECT_EQ(StateManagerImpl::BehaviourFor(
                      static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())), c.id),
                  behaviour);
        EXPECT_TRUE(log.Contains("Trackable created: 1, mine"));
    }
    EXPECT_EQ(mrt::ListCount(DataSetImpl::GetTrackables(dataSet)), 2);
}

// Another kind from the kit is reported and makes nothing; a missing source
// or game object (or a source of another class) never reaches the kit.
TEST_F(VesprinCreatedTrackables, OtherKindsAndMissingArgumentsMakeNothing)
{
    TrackableSource* source = TrackableSourceImpl::New(&sourceHandle);
    OrvexEngine::GameObject* given = OrvexEngine::GameObject::New(mrt::StringNew("given"));
    orvex::test::LogCapture log;
    // Only kind 1 is accepted here. 0, 2 and 6 each give null and one log message, which makes the
    // 3 counted below.
    for (double kind : {0.0, 2.0, 6.0})
    {
        fake->SetAnswer(Operation::DataSetCreateTrackable, kind);
        EXPECT_EQ(DataSetImpl::CreateTrackable(dataSet, source, given), nullptr);
    }
    EXPECT_EQ(log.CountContaining("DataSet.CreateTrackable returned unknown or incompatible trackable type!"), 3u);
    EXPECT_EQ(mrt::ListCount(DataSetImpl::GetTrackables(dataSet)), 0);
    // The kind is checked before the game object is touched, so a rejected creation leaves no
    // stray behaviour on it.
    EXPECT_EQ(OrvexEngine::GameObject::GetComponentOfClass(given, &ImageTargetAbstractBehaviour::kClassDef), nullptr);

    // The kit would now accept, so a null result below can come only from the checks on the
    // arguments.
    fake->SetAnswer(Operation::DataSetCreateTrackable, 1);
    fake->ClearCalls();
    // A managed object of an unrelated class behind a TrackableSource pointer. The cast compiles,
    // so only a class check at run time can turn it away.
    auto* stranger = static_cast<TrackableSource*>(mrt::ObjectNew(&TargetFinderImpl::kClassDef));
    EXPECT_EQ(DataSetImpl::CreateTrackable(dataSet, nullptr, given), nullptr);
    EXPECT_EQ(DataSetImpl::CreateTrackable(dataSet, stranger, given), nullptr);
    // The cast picks the overload taking a game object; a plain nullptr would fit the one taking a
    // name just as well.
    EXPECT_EQ(DataSetImpl::CreateTrackable(dataSet, source, static_cast<OrvexEngine::GameObject*>(nullptr)), nullptr);
    EXPECT_EQ(fake->CountOf("DataSetCreateTrackable"), 0u);
    EXPECT_EQ(mrt::ListCount(DataSetImpl::GetTrackables(dataSet)), 0);
}
}
}

namespace vesprin_tests
{
namespace
{
using namespace Vesprin;
using Operation = VRIXOperation;
using Loader = DataSetLoadAbstractBehaviour;

// Provides a script class deriving from the loader behaviour, so that it can be placed on a game
// object. The static makes sure that it is registered once, however many tests ask for it.
ScriptingClassPtr LoaderScriptClass()
{
    static const ScriptingClassPtr klass = [] {
        ScriptingClassPtr made =
            orvex::test::AddTestClass(script_tests::kScripts, "Game", "DataSetLoader", &Loader::kClassDef, 0);
        // Gives the script class a parameterless constructor that runs the runtime's own Ctor. The
        // tests fill the loader's lists without creating them first, so they depend on it.
        orvex::test::AddTestMethodOfShape(made, ".ctor", {}, script_tests::TypeOf(&mrt::kVoidClass),
                                          [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                                              Loader::Ctor(static_cast<Loader*>(target));
                                              return nullptr;
                                          });
        return made;
    }();
    return klass;
}

// Places a loader in the scene but leaves the object tracker out, because one test needs the state
// before it exists. The others call InitTracker themselves before loading.
class VesprinDataSetLoading : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        fake->SetAnswer(Operation::TrackerManagerInitTracker, 1);
        fake->SetAnswer(Operation::ObjectTrackerActivateDataSet, 1);
        loader = static_cast<Loader*>(AddScript(orvex::test::MakeGameObject("Loader"), LoaderScriptClass()).GetInstance());
    }
    void TearDown() override
    {
        // The scene goes first, while the kit that its behaviours may still call is in place.
        ClearScene();
        VesprinTest::TearDown();
    }
    ObjectTrackerImpl* InitTracker()
    {
        return static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance()));
    }
    // Appends to the list it is given; a test that wants a fresh selection has to clear the list
    // beforehand.
    static void List(mrt::ListObject* list, std::initializer_list<const char*> items)
    {
        for (const char* item : items)
            mrt::ListAdd(list, mrt::StringNew(item));
    }
    static std::vector<std::string> Texts(mrt::ListObject* list)
    {
        std::vector<std::string> texts;
        for (int32_t i = 0; i < mrt::ListCount(list); ++i)
            texts.push_back(mrt::StringToUtf8(static_cast<mrt::String*>(mrt::ListGet(list, i))));
        return texts;
    }

    Loader* loader = nullptr;
    // Separate addresses, so that each data set made in a test gets a native pointer of its own.
    int handles[4] = {};
};

// A slash is added only where there is none: /sd/sets gains one, /sd/more/ keeps its own. Empty
// and null directories are ignored, so neither can turn into a root of just a slash.
TEST_F(VesprinDataSetLoading, SearchDirectoriesEndInASlash)
{
    Loader::AddExternalDatasetSearchDir(loader, mrt::StringNew("/sd/sets"));
    Loader::AddExternalDatasetSearchDir(loader, mrt::StringNew("/sd/more/"));
    Loader::AddExternalDatasetSearchDir(loader, mrt::StringNew(""));
    Loader::AddExternalDatasetSearchDir(loader, nullptr);
    EXPECT_EQ(Texts(loader->mExternalDatasetRoots), (std::vector<std::string>{"/sd/sets/", "/sd/more/"}));
}

// From the package first (the roots then not asked); a name in no place is
// reported twice when it is to be activated; a name in two roots makes a
// data set from each, and the last one made is activated even though its
// load failed.
TEST_F(VesprinDataSetLoading, SetsComeFromThePackageOrEveryRootThatHoldsThem)
{
    ObjectTrackerImpl* tracker = InitTracker();
    List(loader->mDataSetsToLoad, {"Toys", "Lost", "Twice"});
    List(loader->mDataSetsToActivate, {"Toys", "Lost", "Twice"});
    Loader::AddExternalDatasetSearchDir(loader, mrt::StringNew("/a"));
    Loader::AddExternalDatasetSearchDir(loader, mrt::StringNew("/b"));
    // In the order asked: Toys is in the package (1); Lost is in neither the package, /a nor /b
    // (0, 0, 0); Twice is not in the package but is in both roots (0, 1, 1).
    for (double exists : {1, 0, 0, 0, 0, 1, 1})
        fake->QueueAnswer(Operation::DataSetExists, exists);
    // One answer for each load attempted: Toys and /a/Twice.xml succeed, /b/Twice.xml fails. Lost
    // never gets as far as a load.
    for (double loaded : {1, 1, 0})
        fake->QueueAnswer(Operation::DataSetLoad, loaded);
    // Three data sets are made, so the fourth pointer is a spare.
    for (int& handle : handles)
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
    orvex::test::LogCapture log;
    Loader::LoadDatasets(loader);
    EXPECT_TRUE(loader->mDatasetsLoaded);
    EXPECT_EQ(fake->CallsOf("DataSetExists"),
              (std::vector<std::string>{"DataSetExists(\"VRIX/Toys.xml\", 1)", "DataSetExists(\"VRIX/Lost.xml\", 1)",
                                        "DataSetExists(\"/a/Lost.xml\", 2)", "DataSetExists(\"/b/Lost.xml\", 2)",
                                        "DataSetExists(\"VRIX/Twice.xml\", 1)", "DataSetExists(\"/a/Twice.xml\", 2)",
                                        "DataSetExists(\"/b/Twice.xml\", 2)"}));
    EXPECT_TRUE(log.Contains("Data set Lost not present in application package, checking extended root locations"));
    EXPECT_TRUE(log.Contains("Unable to find Lost in extended root locations"));
    EXPECT_TRUE(log.Contains("Dataset Lost could not be loaded and cannot be activated."));
    EXPECT_TRUE(log.Contains("Loaded dataset at /a/Twice.xml"));
    EXPECT_TRUE(log.Contains("Failed to load data set /b/Twice.xml."));
    mrt::ListObject* made = ObjectTrackerImpl::GetDataSets(tracker);
    // Toys, then Twice from /a, then Twice from /b. Lost was found nowhere, so no data set was
    // created for it.
    ASSERT_EQ(mrt::ListCount(made), 3);
    mrt::ListObject* active = ObjectTrackerImpl::GetActiveDataSets(tracker);
    ASSERT_EQ(mrt::ListCount(active), 2);
    EXPECT_EQ(mrt::ListGet(active, 0), mrt::ListGet(made, 0));
    // Index 2 is the set from /b, whose load failed. The set from /a at index 1 loaded well but
    // stays inactive.
    EXPECT_EQ(mrt::ListGet(active, 1), mrt::ListGet(made, 2));

    // No roots: a missing name to activate gives only the activation error.
    orvex::test::LogCapture second;
    // Only the roots and the names to load are cleared. Lost is still in the list to activate from
    // the first part, which is why the activation error is expected.
    mrt::ListClear(loader->mExternalDatasetRoots);
    mrt::ListClear(loader->mDataSetsToLoad);
    List(loader->mDataSetsToLoad, {"Lost"});
    fake->QueueAnswer(Operation::DataSetExists, 0.0);
    // mDatasetsLoaded is already true from the first call, yet the list is worked through again:
    // LoadDatasets itself does not stop at the flag.
    Loader::LoadDatasets(loader);
    EXPECT_FALSE(second.Contains("checking extended root locations"));
    EXPECT_FALSE(second.Contains("Unable to find"));
    EXPECT_EQ(second.CountContaining("Dataset Lost could not be loaded and cannot be activated."), 1u);
}

// A package load that fails is reported and never activated; the next
// names still load.
TEST_F(VesprinDataSetLoading, AFailedPackageLoadIsNotActivated)
{
    ObjectTrackerImpl* tracker = InitTracker();
    List(loader->mDataSetsToLoad, {"Broken", "Toys"});
    List(loader->mDataSetsToActivate, {"Broken", "Toys"});
    fake->SetAnswer(Operation::DataSetExists, 1);
    // Loads are answered in list order, so Broken is refused and Toys accepted.
    fake->QueueAnswer(Operation::DataSetLoad, 0.0);
    fake->QueueAnswer(Operation::DataSetLoad, 1.0);
    for (int& handle : handles)
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
    orvex::test::LogCapture log;
    Loader::LoadDatasets(loader);
    EXPECT_TRUE(log.Contains("Failed to load data set Broken."));
    // The file was found, so only the load failure is reported and not the message for a name that
    // was never found. Compare the roots above, where a failed set was still activated.
    EXPECT_FALSE(log.Contains("Dataset Broken could not"));
    EXPECT_EQ(mrt::ListCount(ObjectTrackerImpl::GetActiveDataSets(tracker)), 1);
}

// Where nothing can be loaded (the kit disabled, no object tracker) the
// behaviour stays unloaded, so a later call tries again.
TEST_F(VesprinDataSetLoading, WithoutTheKitOrATrackerNothingIsLoaded)
{
    List(loader->mDataSetsToLoad, {"Toys"});
    // The kit would report the file as present, so the zero counts below show that it was never
    // asked.
    fake->SetAnswer(Operation::DataSetExists, 1);
    Loader::LoadDatasets(loader);  // no object tracker
    EXPECT_FALSE(loader->mDatasetsLoaded);
    EXPECT_EQ(fake->CountOf("DataSetExists"), 0u);
    // Removes the first obstacle, so the next call can be held back only by the disabled kit.
    InitTracker();
    g_Editor = 1;  // the editor without a web camera: the kit is off
    Loader::LoadDatasets(loader);
    EXPECT_FALSE(loader->mDatasetsLoaded);
    EXPECT_EQ(fake->CountOf("DataSetExists"), 0u);
}
}
}

namespace vesprin_tests
{
namespace
{
using namespace Vesprin;
using Operation = VRIXOperation;

// A load-level handler that keeps what it was told.
struct LevelHandler : mrt::Object
{
    // Never set by the tests: a new managed object starts zeroed, so 0 calls and a null list mean
    // that nothing was heard.
    int32_t loadedCalls;
    int32_t keptCount;
    mrt::ListObject* disabled;
    static const mrt::ClassDef kClassDef;
};
// Slots are filled by position, so the handler for the loaded level must come first and the one
// for disabled trackables second. The first keeps only a count, the second the list itself for
// inspection.
const ILoadLevelEventHandler::Slots kLevelHandlerSlots = {
    [](mrt::Object* self, mrt::ListObject* kept) {
        ++static_cast<LevelHandler*>(self)->loadedCalls;
        static_cast<LevelHandler*>(self)->keptCount = mrt::ListCount(kept);
    },
    [](mrt::Object* self, mrt::ListObject* disabled) { static_cast<LevelHandler*>(self)->disabled = disabled; }};
// The interface appears in this table, which finds the slots, and in the interface list below;
// both end with a null entry.
const mrt::DispatchTable kLevelHandlerTables[] = {{&ILoadLevelEventHandler::kClassDef, &kLevelHandlerSlots},
                                                  {nullptr, nullptr}};
const mrt::ClassDef* const kLevelHandlerInterfaces[] = {&ILoadLevelEventHandler::kClassDef, nullptr};
const mrt::ClassDef LevelHandler::kClassDef = {.nameSpace = "Game",
                                               .name = "LevelHandler",
                                               .parent = &mrt::kObjectClass,
                                               .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrScanUndescribedData,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = sizeof(LevelHandler),
                                               .interfaces = kLevelHandlerInterfaces,
                                               .dispatchTables = kLevelHandlerTables};

// Registered once and shared, as with the loader's script class; its constructor is the runtime's
// own Ctor.
ScriptingClassPtr KeepAliveScriptClass()
{
    static const ScriptingClassPtr klass =
        ScriptSubclass<KeepAliveAbstractBehaviour, &KeepAliveAbstractBehaviour::Ctor>("KeepAliveBehaviour");
    return klass;
}

// Places a keep-alive behaviour in the scene with one registered handler. Tests call
// OnLevelWasLoaded directly instead of loading a level.
class VesprinKeepAlive : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        for (Operation operation : {Operation::TrackerManagerInitTracker, Operation::ObjectTrackerActivateDataSet,
                                    Operation::ObjectTrackerDeactivateDataSet})
            fake->SetAnswer(operation, 1);
        keepAlive = static_cast<KeepAliveAbstractBehaviour*>(
            AddScript(orvex::test::MakeGameObject("KeepAlive"), KeepAliveScriptClass()).GetInstance());
        handler = static_cast<LevelHandler*>(mrt::ObjectNew(&LevelHandler::kClassDef));
        // The handle keeps the handler alive for the whole test, because the fixture's plain
        // pointer is also read after the calls; TearDown has to free it.
        handlerHandle = mrt::HandleNew(handler);
        KeepAliveAbstractBehaviour::RegisterEventHandler(keepAlive, handler);
    }
    void TearDown() override
    {
        mrt::HandleFree(handlerHandle);
        ClearScene();
        VesprinTest::TearDown();
    }
    // Puts an image-target behaviour into the scene without creating a trackable for it, so the
    // state manager does not know it.
    ImageTargetAbstractBehaviour* PlacedImageTarget(const char* name, ImageTargetType type)
    {
        ::GameObject& object = orvex::test::MakeGameObject(name);
        auto* behaviour = static_cast<ImageTargetAbstractBehaviour*>(AddScript(object, Scripts().imageTarget).GetInstance());
        behaviour->mImageTargetType = int32_t(type);
        return behaviour;
    }

    KeepAliveAbstractBehaviour* keepAlive = nullptr;
    LevelHandler* handler = nullptr;
    uint32_t handlerHandle = 0;
    int handles[2] = {};
};

// Without the AR camera kept nothing is repaired; with it, the handlers
// hear the (here empty) kept list, the data sets are bound again with the
// active ones active again, and a predefined target the state manager does
// not list is switched off and reported; a user-defined one never is.
TEST_F(VesprinKeepAlive, ALoadRepairsTheBookkeepingOnlyWhenTheARCameraIsKept)
{
    auto* tracker =
        static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance()));
    // Answered in creation order: active gets the first pointer, inactive the second.
    for (int& handle : handles)
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
    DataSetImpl* active = ObjectTrackerImpl::CreateDataSet(tracker);
    DataSetImpl* inactive = ObjectTrackerImpl::CreateDataSet(tracker);
    ASSERT_TRUE(ObjectTrackerImpl::ActivateDataSet(tracker, active));
    ImageTargetAbstractBehaviour* stray = PlacedImageTarget("Stray", ImageTargetType::PREDEFINED);
    PlacedImageTarget("Made", ImageTargetType::USER_DEFINED);
    // Keeping trackables alone is not enough to start the repair; the first call below must do
    // nothing.
    keepAlive->mKeepTrackableBehavioursAlive = true;

    KeepAliveAbstractBehaviour::OnLevelWasLoaded(keepAlive);
    EXPECT_EQ(handler->loadedCalls, 0);
    EXPECT_EQ(handler->disabled, nullptr);
    EXPECT_TRUE(OrvexEngine::GameObject::get_activeInHierarchy(OrvexEngine::Component::get_gameObject(stray)));

    // Swaps the two flags, which shows that the camera flag alone decides whether the repair runs.
    keepAlive->mKeepARCameraAlive = true;
    keepAlive->mKeepTrackableBehavioursAlive = false;
    // Drops the activation from the preparation above, so the counts below cover only the repair.
    fake->ClearCalls();
    KeepAliveAbstractBehaviour::OnLevelWasLoaded(keepAlive);
    EXPECT_EQ(handler->loadedCalls, 1);
    EXPECT_EQ(handler->keptCount, 0);
    // One deactivation and one activation for two data sets: only the active one is cycled, and
    // the inactive one is not switched on by the repair.
    EXPECT_EQ(fake->CountOf("ObjectTrackerDeactivateDataSet"), 1u);
    EXPECT_EQ(fake->CountOf("ObjectTrackerActivateDataSet"), 1u);
    mrt::ListObject* nowActive = ObjectTrackerImpl::GetActiveDataSets(tracker);
    ASSERT_EQ(mrt::ListCount(nowActive), 1);
    EXPECT_EQ(mrt::ListGet(nowActive, 0), active);
    (void)inactive;
    ASSERT_NE(handler->disabled, nullptr);
    // Two unlisted targets are in the scene but only one is reported, so the user-defined one was
    // passed over.
    ASSERT_EQ(mrt::ListCount(handler->disabled), 1);
    EXPECT_EQ(mrt::ListGet(handler->disabled, 0), stray);
    EXPECT_FALSE(OrvexEngine::GameObject::get_activeInHierarchy(OrvexEngine::Component::get_gameObject(stray)));

    EXPECT_TRUE(KeepAliveAbstractBehaviour::UnregisterEventHandler(keepAlive, handler));
    // The handler is already gone, so a second removal answers false and does no harm.
    EXPECT_FALSE(KeepAliveAbstractBehaviour::UnregisterEventHandler(keepAlive, handler));
}
}
}
