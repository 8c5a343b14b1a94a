/*
 * Drives the tracker manager and the object and marker trackers against a fake kit, checking their
 * results, the messages they log and the calls the fake recorded. SetAnswer gives an operation a
 * standing answer, while QueueAnswer supplies one answer per call, in order. An operation that has
 * been given no answer acts as a refusal, which is how the failure paths are reached. Most tests
 * therefore go from refusal to success on the same tracker, and the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/TypeMapping.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/LogCapture.h"

namespace vesprin_tests
{
namespace
{
using namespace Vesprin;
using Operation = VRIXOperation;

class VesprinTrackers : public VesprinTest
{
protected:
    static TrackerManager* Trackers() { return TrackerManager::get_Instance(); }
    // A data set of the object tracker with trackables of the ids.
    DataSetImpl* DataSetWith(ObjectTrackerImpl* tracker, void* handle, std::vector<int32_t> ids)
    {
        // The handle has to be queued before CreateDataSet, which takes it as the kit's answer.
        // One queued handle serves one creation, so two data sets need two calls of this helper.
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, handle);
        DataSetImpl* dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
        // Markers serve as plain trackables here and do not pass through a marker tracker. For ids
        // {1, 2} the data set holds "t1" with id 1 and "t2" with id 2, added in that order.
        for (int32_t id : ids)
            DataSetImpl::AddTrackable(dataSet, MarkerImpl::New(mrt::StringNew(("t" + std::to_string(id)).c_str()), id, 1, id));
        return dataSet;
    }
    // Reduces a list to the kit's handles, keeping the list's order, so that one comparison checks
    // both which data sets are present and their sequence.
    static std::vector<void*> Handles(mrt::ListObject* dataSets)
    {
        std::vector<void*> handles;
        for (int32_t i = 0; i < mrt::ListCount(dataSets); ++i)
            handles.push_back(static_cast<DataSetImpl*>(mrt::ListGet(dataSets, i))->mDataSetPtr);
        return handles;
    }
};

TEST_F(VesprinTrackers, TheTypeNumbersAreTheKitsAndOthersAreZero)
{
    // These numbers are what the kit receives: the later tests see 7 in
    // TrackerManagerInitTracker(7) for the object tracker and 8 in TrackerManagerDeinitTracker(8)
    // for the marker tracker. Changing one changes what is asked of the kit.
    const struct
    {
        const mrt::ClassDef* type;
        uint16_t id;
    } table[] = {{&ImageTarget::kClassDef, 1},    {&MultiTarget::kClassDef, 2},   {&CylinderTarget::kClassDef, 3},
                 {&Marker::kClassDef, 4},         {&Word::kClassDef, 5},          {&ObjectTarget::kClassDef, 6},
                 {&ObjectTracker::kClassDef, 7},  {&MarkerTracker::kClassDef, 8}, {&TextTracker::kClassDef, 9},
                 {&SmartTerrainTracker::kClassDef, 10}};
    for (const auto& row : table)
        EXPECT_EQ(TypeMapping::GetTypeID(row.type), row.id) << row.type->name;
    // Implementations are not kinds.
    EXPECT_EQ(TypeMapping::GetTypeID(&ObjectTrackerImpl::kClassDef), 0);
    // The lookup does not fall back from an implementation to its kind: Marker gives 4 but
    // MarkerImpl gives 0. Callers must pass the kind's class, not the klass of a live tracker.
    EXPECT_EQ(TypeMapping::GetTypeID(&MarkerImpl::kClassDef), 0);
}

TEST_F(VesprinTrackers, AKindsTrackerLivesFromItsInitToItsDeinit)
{
    EXPECT_EQ(TrackerManager::GetTracker<ObjectTracker>(Trackers()), nullptr);
    fake->SetAnswer(Operation::TrackerManagerInitTracker, 1);
    fake->SetAnswer(Operation::TrackerManagerDeinitTracker, 1);
    ObjectTracker* objects = TrackerManager::InitTracker<ObjectTracker>(Trackers());
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->klass, &ObjectTrackerImpl::kClassDef);
    EXPECT_EQ(TrackerManager::InitTracker<ObjectTracker>(Trackers()), objects);
    EXPECT_EQ(TrackerManager::GetTracker<ObjectTracker>(Trackers()), objects);
    // The second init returned the tracker already held, yet it still asked the kit, so two
    // requests are recorded for one object.
    EXPECT_EQ(fake->CallsOf("TrackerManagerInitTracker"),
              (std::vector<std::string>{"TrackerManagerInitTracker(7)", "TrackerManagerInitTracker(7)"}));

    // Deinit then init: a new marker tracker without the old markers.
    auto* markers = static_cast<MarkerTrackerImpl*>(TrackerManager::InitTracker<MarkerTracker>(Trackers()));
    // Gives the first marker tracker some content, so that the empty list after the second init
    // shows that nothing was carried over.
    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, 20);
    ASSERT_NE(MarkerTrackerImpl::InternalCreateMarker(markers, 3, mrt::StringNew("m"), 1), nullptr);
    EXPECT_TRUE(TrackerManager::DeinitTracker<MarkerTracker>(Trackers()));
    EXPECT_EQ(TrackerManager::GetTracker<MarkerTracker>(Trackers()), nullptr);
    auto* again = static_cast<MarkerTrackerImpl*>(TrackerManager::InitTracker<MarkerTracker>(Trackers()));
    EXPECT_NE(again, markers);
    EXPECT_EQ(mrt::ListCount(MarkerTrackerImpl::GetMarkers(again)), 0);
    EXPECT_EQ(TrackerManager::InitTracker<TextTracker>(Trackers())->klass, &TextTrackerImpl::kClassDef);
    EXPECT_EQ(TrackerManager::InitTracker<SmartTerrainTracker>(Trackers())->klass, &SmartTerrainTrackerImpl::kClassDef);
    EXPECT_EQ(TrackerManagerImpl::GetSmartTerrainTracker(static_cast<TrackerManagerImpl*>(Trackers())),
              TrackerManager::GetTracker<SmartTerrainTracker>(Trackers()));
}

TEST_F(VesprinTrackers, RefusalsAndUnknownKindsAreReported)
{
    orvex::test::LogCapture log;
    // No answer is set for the init operation yet, so this is the kit's own refusal. Its message
    // differs from the one for an unknown type further down, which lets one log capture tell the
    // two apart.
    EXPECT_EQ(TrackerManager::InitTracker<ObjectTracker>(Trackers()), nullptr);
    EXPECT_TRUE(log.Contains("Could not initialize the tracker."));

    fake->SetAnswer(Operation::TrackerManagerInitTracker, 1);
    ObjectTracker* objects = TrackerManager::InitTracker<ObjectTracker>(Trackers());
    // Deinit still has no answer and is refused. The manager must then keep its tracker, because
    // the kit's side is still running; the lookup below returns the same object.
    EXPECT_FALSE(TrackerManager::DeinitTracker<ObjectTracker>(Trackers()));
    EXPECT_TRUE(log.Contains("Could not deinitialize the tracker."));
    EXPECT_EQ(TrackerManager::GetTracker<ObjectTracker>(Trackers()), objects);

    // A class outside the table goes to the kit as 0 and is then refused.
    fake->ClearCalls();
    // The init answer is still 1, so the kit agrees even to type 0. The null comes from the
    // manager's own type check, which runs after the call.
    EXPECT_EQ(TrackerManager::InitTracker(Trackers(), &DataSet::kClassDef), nullptr);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"TrackerManagerInitTracker(0)"}));
    EXPECT_TRUE(log.Contains("Could not initialize tracker. Unknown tracker type."));
    fake->SetAnswer(Operation::TrackerManagerDeinitTracker, 1);
    // Deinit is now answered with 1 for the same reason: the failure has to come from the unknown
    // type and not from the kit.
    EXPECT_FALSE(TrackerManager::DeinitTracker(Trackers(), &DataSet::kClassDef));
    EXPECT_TRUE(log.Contains("Could not deinitialize tracker. Unknown tracker type."));
    EXPECT_EQ(TrackerManager::GetTracker(Trackers(), &DataSet::kClassDef), nullptr);
    EXPECT_TRUE(log.Contains("Could not return tracker. Unknown tracker type."));

    // The kit off (the editor without a web camera): no init, but deinit asks.
    g_Editor = 1;
    fake->ClearCalls();
    EXPECT_EQ(TrackerManager::InitTracker<MarkerTracker>(Trackers()), nullptr);
    // The standing answers are still 1, so the null from init comes from the kit being off, and no
    // init call is recorded. Deinit succeeds on the kit's answer alone, although this test never
    // created a marker tracker.
    EXPECT_TRUE(TrackerManager::DeinitTracker<MarkerTracker>(Trackers()));
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"TrackerManagerDeinitTracker(8)"}));
}

TEST_F(VesprinTrackers, TheObjectTrackerStartsStopsAndResetsExtendedTracking)
{
    fake->SetAnswer(Operation::TrackerManagerInitTracker, 1);
    auto* tracker = static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(Trackers()));
    orvex::test::LogCapture log;
    // A refused start must leave the tracker inactive; the active flag follows the kit's answer,
    // not the request.
    EXPECT_FALSE(static_cast<Tracker*>(tracker)->Start());
    EXPECT_FALSE(Tracker::get_IsActive(tracker));
    EXPECT_TRUE(log.Contains("Could not start tracker."));
    fake->SetAnswer(Operation::ObjectTrackerStart, 1);
    EXPECT_TRUE(static_cast<Tracker*>(tracker)->Start());
    EXPECT_TRUE(Tracker::get_IsActive(tracker));

    fake->ClearCalls();
    // The tracker is still active, so the reset is turned down before the kit is asked, as the
    // empty call list shows.
    EXPECT_FALSE(ObjectTrackerImpl::ResetExtendedTracking(tracker));
    EXPECT_TRUE(log.Contains("Tracker should be stopped prior to calling ResetExtendedTracking()"));
    EXPECT_EQ(fake->Calls().size(), 0u);
    static_cast<Tracker*>(tracker)->Stop();
    EXPECT_FALSE(Tracker::get_IsActive(tracker));
    // Once stopped, the same request passes that check and reaches the kit, which has no answer
    // for it yet. The second message marks this other way of failing.
    EXPECT_FALSE(ObjectTrackerImpl::ResetExtendedTracking(tracker));
    EXPECT_TRUE(log.Contains("Could not reset extended tracking."));
    fake->SetAnswer(Operation::ObjectTrackerResetExtendedTracking, 1);
    EXPECT_TRUE(ObjectTrackerImpl::ResetExtendedTracking(tracker));
    EXPECT_FALSE(ObjectTrackerImpl::PersistExtendedTracking(tracker, true));
    EXPECT_TRUE(log.Contains("Could not set persist extended tracking."));
    // The call is recorded although it was refused, and the flag true goes to the kit as 1.
    EXPECT_EQ(fake->CallsOf("ObjectTrackerPersistExtendedTracking"),
              (std::vector<std::string>{"ObjectTrackerPersistExtendedTracking(1)"}));
    EXPECT_NE(ObjectTrackerImpl::get_ImageTargetBuilder(tracker), nullptr);
    EXPECT_NE(ObjectTrackerImpl::get_TargetFinder(tracker), nullptr);
}

TEST_F(VesprinTrackers, DataSetsAreMadeActivatedAndDestroyedInTheirOrder)
{
    fake->SetAnswer(Operation::TrackerManagerInitTracker, 1);
    auto* tracker = static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(Trackers()));
    orvex::test::LogCapture log;
    EXPECT_EQ(ObjectTrackerImpl::CreateDataSet(tracker), nullptr);
    EXPECT_TRUE(log.Contains("Could not create dataset."));
    EXPECT_FALSE(ObjectTrackerImpl::ActivateDataSet(tracker, nullptr));
    EXPECT_FALSE(ObjectTrackerImpl::DestroyDataSet(tracker, nullptr, true));
    // Activating and destroying both reject null with the same message, hence the count of 2 and
    // not a plain search.
    EXPECT_EQ(log.CountContaining("Dataset is null."), 2u);

    // Only the addresses of the elements are used, as two distinct non-null handles. Their values
    // are never set or read.
    int handles[2];
    DataSetImpl* first = DataSetWith(tracker, &handles[0], {1, 2});
    DataSetImpl* second = DataSetWith(tracker, &handles[1], {3});
    EXPECT_EQ(Handles(ObjectTrackerImpl::GetDataSets(tracker)), (std::vector<void*>{&handles[0], &handles[1]}));
    EXPECT_FALSE(ObjectTrackerImpl::ActivateDataSet(tracker, first));
    EXPECT_TRUE(log.Contains("Could not activate dataset."));
    fake->SetAnswer(Operation::ObjectTrackerActivateDataSet, 1);
    ASSERT_TRUE(ObjectTrackerImpl::ActivateDataSet(tracker, first));
    // Stopping leaves the data set active.
    static_cast<Tracker*>(tracker)->Stop();
    EXPECT_EQ(Handles(ObjectTrackerImpl::GetActiveDataSets(tracker)), (std::vector<void*>{&handles[0]}));

    // Destroying all: the active one deactivated first, then the data sets
    // from the last made, each with its trackables; a refused destruction is
    // forgotten too.
    fake->SetAnswer(Operation::ObjectTrackerDeactivateDataSet, 1);
    fake->SetAnswer(Operation::DataSetDestroyTrackable, 1);
    fake->QueueAnswer(Operation::ObjectTrackerDestroyDataSet, 1);
    // Written as 0.0 because a literal 0 is also a null pointer constant, and this function is
    // given pointers as well as numbers.
    fake->QueueAnswer(Operation::ObjectTrackerDestroyDataSet, 0.0);
    fake->ClearCalls();
    ObjectTrackerImpl::DestroyAllDataSets(tracker, true);
    // The handles are recorded only as "ptr", so the trackable ids tell the data sets apart: 3
    // belongs to the second, 1 and 2 to the first. The queued 1 goes to the second data set's
    // destruction and the 0.0 to the first's, so the first is the one refused.
    EXPECT_EQ(fake->Calls(),
              (std::vector<std::string>{"ObjectTrackerDeactivateDataSet(ptr)", "DataSetDestroyTrackable(ptr, 3)",
                                        "ObjectTrackerDestroyDataSet(ptr)", "DataSetDestroyTrackable(ptr, 1)",
                                        "DataSetDestroyTrackable(ptr, 2)", "ObjectTrackerDestroyDataSet(ptr)"}));
    EXPECT_TRUE(log.Contains("Could not destroy dataset."));
    EXPECT_EQ(mrt::ListCount(ObjectTrackerImpl::GetDataSets(tracker)), 0);
    EXPECT_EQ(mrt::ListCount(ObjectTrackerImpl::GetActiveDataSets(tracker)), 0);
    // The test still holds the destroyed data set, so it can see that its trackables were dropped
    // along with it.
    EXPECT_EQ(mrt::ListCount(DataSetImpl::GetTrackables(second)), 0);
}

TEST_F(VesprinTrackers, MarkersAreKeptByTheKitsIdAndFoundByTheirPrintedOne)
{
    fake->SetAnswer(Operation::TrackerManagerInitTracker, 1);
    auto* tracker = static_cast<MarkerTrackerImpl*>(TrackerManager::InitTracker<MarkerTracker>(Trackers()));
    orvex::test::LogCapture log;
    // A negative id from the kit means that no marker was made; nothing may be added to the
    // tracker's list then.
    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, -1);
    EXPECT_EQ(MarkerTrackerImpl::CreateMarker(tracker, 7, mrt::StringNew("seven"), 2), nullptr);
    EXPECT_TRUE(log.Contains("Could not create marker with id 7."));
    EXPECT_EQ(mrt::ListCount(MarkerTrackerImpl::GetMarkers(tracker)), 0);

    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, 41);
    MarkerTrackerImpl::CreateMarker(tracker, 7, mrt::StringNew("seven"), 2);
    MarkerImpl* seven = MarkerTrackerImpl::GetMarkerByMarkerID(tracker, 7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(TrackableImpl::get_ID(seven), 41);
    // The marker has two ids: 7 is the printed one and 41 the kit's. This lookup takes the printed
    // one only, so 41 finds nothing even though a marker with that trackable id exists.
    EXPECT_EQ(MarkerTrackerImpl::GetMarkerByMarkerID(tracker, 41), nullptr);
    // The same trackable id again: the marker already held.
    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, 41);
    // The new name and size are ignored: the kit's id 41 decides, and the marker first stored
    // under it comes back.
    EXPECT_EQ(MarkerTrackerImpl::InternalCreateMarker(tracker, 7, mrt::StringNew("other"), 3), seven);
    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, 42);
    MarkerImpl* eight = MarkerTrackerImpl::InternalCreateMarker(tracker, 8, mrt::StringNew("eight"), 3);
    EXPECT_TRUE(log.Contains("Created Marker named eight with id 42"));
    fake->QueueAnswer(Operation::MarkerTrackerCreateMarker, -1);
    EXPECT_EQ(MarkerTrackerImpl::InternalCreateMarker(tracker, 9, mrt::StringNew("nine"), 3), nullptr);
    EXPECT_TRUE(log.Contains("Marker named nine could not be created"));

    // The kit destroys by trackable id; its refusal names the printed id.
    fake->ClearCalls();
    // A refused destruction keeps the marker, unlike a refused data set, which is forgotten. That
    // is why marker 42 is asked for again below.
    EXPECT_FALSE(MarkerTrackerImpl::DestroyMarker(tracker, eight, true));
    EXPECT_TRUE(log.Contains("Could not destroy marker with id 8."));
    fake->SetAnswer(Operation::MarkerTrackerDestroyMarker, 1);
    MarkerTrackerImpl::DestroyAllMarkers(tracker, false);
    // The first 42 is the refused attempt above. DestroyAllMarkers then takes 41 and 42, here in
    // the order they were made, whereas the data sets went from the last made.
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"MarkerTrackerDestroyMarker(42)", "MarkerTrackerDestroyMarker(41)",
                                                       "MarkerTrackerDestroyMarker(42)"}));
    EXPECT_EQ(mrt::ListCount(MarkerTrackerImpl::GetMarkers(tracker)), 0);
}
}
}
