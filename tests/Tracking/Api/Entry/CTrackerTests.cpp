// The C functions over the four trackers: every missing tracker, finder and
// builder answered with its text and result, the object tracker's data sets
// and extended tracking by id, markers made and destroyed by trackable id,
// the text tracker's regions and word lists, smart terrain's reconstructions
// with the managed side's axes, and the target finder's results and cloud
// targets through the caller's records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/ImageTargetBuilder.h"
#include "Tracking/Api/Reconstruction.h"
#include "Tracking/Api/TargetFinder.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Services/CloudReco.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/UserTargetFrames.h"
#include "tests/support/PlatformLogLines.h"

using namespace VRIX;
using namespace VRIX::capi;

namespace
{
using LoggedLines = std::vector<std::string>;

using TrackerLogLines = orvex::test::PlatformLogLines;

// One function's call with what it answers and logs.
struct CallRow
{
    // It also tags the row's failed expectations. Rows with an empty name are told apart only by
    // the lines and results printed with them.
    const char* name;  // the first line logged, or empty for none
    // Widened to 64 bits so that one signature takes the C functions' int32_t results, the outcome
    // of a comparison with nullptr, and the plain 0 that follows a void function after a comma.
    std::function<int64_t()> call;
    int64_t result;
    const char* missing;  // the second line, or null
};

// Gives each test a freshly reset tracking API with no tracker made, and a log object that catches
// the lines of the C functions. Tests make just the trackers they need through Init, so a missing
// tracker is the starting state.
class CTrackers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and skips the test body, so no test runs with m_Log
        // still null.
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        m_Log = new TrackerLogLines();
        // The platform object is owned by the interface from here on. The fixture keeps the bare
        // pointer to read the lines and must not delete it.
        setPlatformObject(m_Log);
    }
    void TearDown() override
    {
        // Gives up the log object, so m_Log must not be read after this. It goes before the reset,
        // so lines written during the reset are not sent to it.
        setPlatformObject(nullptr);
        orvex::test::ResetTrackingApi();
    }

    // Runs f and returns a copy of the lines it logged. Clearing first drops whatever earlier
    // calls wrote, so calls made outside Logged need no accounting, and the copy stays valid when
    // the next call clears the log again.
    LoggedLines Logged(const std::function<void()>& f)
    {
        m_Log->lines.clear();
        f();
        return m_Log->lines;
    }
    // Makes the tracker of the kind's class type through the manager. A null answer stays null
    // through the cast, so the tests check it before use. Going through instance() is also why no
    // test may call this before asking whether a manager exists.
    template<class Kind>
    static Kind* Init()
    {
        return static_cast<Kind*>(TrackerManager::instance().initTracker(Kind::getClassType()));
    }
    // Reaches the implementation behind the public tracker through its bridge. The result of the
    // type cast is used at once, so the tracker must be initialised and its bridge must be an
    // ImageTrackerBridge.
    static ImageTargets::ImageTrackerImpl* ImplOf(ObjectTracker* tracker)
    {
        return TypeCast<ImageTargets::ImageTrackerBridge>(tracker->bridge())->tracker();
    }

    // Runs the rows in order and compares the complete list of lines, so a missing, extra or
    // reordered line fails just as a wrong result does. A row with an empty name and no second
    // line demands silence.
    void ExpectRows(const std::vector<CallRow>& rows)
    {
        for (const CallRow& row : rows)
        {
            LoggedLines expected;
            if (row.name[0] != '\0')
                expected.emplace_back(row.name);
            if (row.missing != nullptr)
                expected.emplace_back(row.missing);
            // No row in these tests expects 12345, so a result that was never assigned cannot pass
            // for an answer.
            int64_t result = 12345;
            // The call happens while this expectation is evaluated. The result it leaves behind is
            // therefore compared in a statement of its own, after this one.
            EXPECT_EQ(Logged([&] { result = row.call(); }), expected) << row.name;
            EXPECT_EQ(result, row.result) << row.name;
        }
    }

    // A signed data set of one image target, "poster", loaded through the
    // C interface into a data set the object tracker made.
    void* LoadPosterDataSet()
    {
        // The key is present while the set is written and loaded, then removed before returning,
        // so the rest of the test runs without it. EXPECT is used because the ASSERT macros need a
        // function that returns void.
        EXPECT_TRUE(orvex::test::InstallDataSetKey());
        const std::string path = m_Folder.writeSigned("set", orvex::test::ImageTargetElement("poster"));
        // Needs an initialised object tracker, since without one this answers null. Callers check
        // the outcome by asking the set for its first trackable.
        void* set = objectTrackerCreateDataSet();
        EXPECT_EQ(dataSetLoad(path.c_str(), 2, set), 1);
        orvex::test::RemoveDataSetKey();
        return set;
    }

    TrackerLogLines* m_Log = nullptr;
    // The test framework builds a new fixture object for each test, so the files one test writes
    // come from its own folder object.
    orvex::test::SignedDataSetFolder m_Folder;
};

// Calls the functions while no tracker exists and checks line, error text and answer of each. Only
// then is the object tracker made, to show that a null data set gets a different text from a
// missing tracker.
TEST_F(CTrackers, MissingTrackersAreReportedAndChangeNothing)
{
    const char* noObjects = "Error: ObjectTracker does not exist.";
    const char* noText = "Error: Text Tracker does not exist.";
    int dataSet = 0;  // any non-null data set: never read without a tracker
    void* set = &dataSet;
    // The sevens, the five and the nines below are fill values. Any write through these records
    // would replace them, which the checks after the table would show.
    TargetFinderState state{7, 7, 7};
    capi::TargetSearchResult results[1] = {};
    ImageTargetData target{5, {0, 0, 0}};
    RectangleIntData detection{9, 9, 9, 9};
    RectangleIntData tracking{9, 9, 9, 9};
    // The rows capture these locals by reference. That holds because the table is run inside this
    // test, while they are still alive.
    const char16_t word[] = u"word";
    // Most failures answer 0, with three exceptions. Creating a marker and asking the frame
    // quality answer -1, and targetFinderGetResults answers 1, because with nothing to write no
    // result was left out. Rows with an empty name belong to functions that do not log their own
    // name, so an error text, if there is one, is the first line. A null text means that the
    // failure is told by the answer alone.
    const std::vector<CallRow> rows = {
        {"objectTrackerStart", [] { return objectTrackerStart(); }, 0, nullptr},
        {"objectTrackerStop", [] { return objectTrackerStop(); }, 0, "Error: Object Tracker could not be stopped."},
        {"objectTrackerCreateDataSet", [] { return objectTrackerCreateDataSet() != nullptr; }, 0,
         "Error: Object Tracker not ready. Could not create data set."},
        {"objectTrackerDestroyDataSet", [=] { return objectTrackerDestroyDataSet(set); }, 0,
         "Error: Object Tracker not ready. Could not destroy data set."},
        {"objectTrackerActivateDataSet", [=] { return objectTrackerActivateDataSet(set); }, 0,
         "Error: Object Tracker not ready. Could not activate data set."},
        {"objectTrackerDeactivateDataSet", [=] { return objectTrackerDeactivateDataSet(set); }, 0,
         "Error: Object Tracker not ready. Could not deactivate data set."},
        {"objectTrackerPersistExtendedTracking", [] { return objectTrackerPersistExtendedTracking(1); }, 0,
         "Error: Object Tracker not ready. Could not set persist extended tracking."},
        {"objectTrackerResetExtendedTracking", [] { return objectTrackerResetExtendedTracking(); }, 0,
         "Error: Object Tracker not ready. Could not reset extended tracking."},
        {"OTT: startExtendedTracking", [] { return startExtendedTracking(nullptr, 1); }, 0, "Trackable not found"},
        {"OTT: stopExtendedTracking", [] { return stopExtendedTracking(nullptr, 1); }, 0, "Trackable not found"},
        {"markerTrackerStart", [] { return markerTrackerStart(); }, 0, "Error: Marker Tracker does not exist."},
        {"markerTrackerStop", [] { return markerTrackerStop(); }, 0, "Error: Marker Tracker could not be stopped."},
        {"markerTrackerCreateMarker", [] { return markerTrackerCreateMarker(1, "m", 2); }, -1,
         "Error: Marker Tracker not ready. Could not create Marker."},
        {"markerTrackerDestroyMarker", [] { return markerTrackerDestroyMarker(1); }, 0,
         "Error: Marker Tracker not ready. Could not destroy Marker."},
        {"markerSetSize", [] { return markerSetSize(0, 2); }, 0, nullptr},
        {"textTrackerStart", [] { return textTrackerStart(); }, 0, noText},
        {"textTrackerStop", [] { return textTrackerStop(); }, 0, "Error: Text Tracker could not be stopped."},
        {"textTrackerSetRegionOfInterest", [] { return textTrackerSetRegionOfInterest(0, 0, 1, 1, 0, 0, 1, 1, 0); }, 0,
         noText},
        {"textTrackerGetRegionOfInterest", [&] { return textTrackerGetRegionOfInterest(&detection, &tracking), 0; }, 0,
         nullptr},
        {"wordListLoadWordList", [] { return wordListLoadWordList("w.lst", 2); }, 0, nullptr},
        {"wordListAddWordsFromFile", [] { return wordListAddWordsFromFile("w.txt", 2); }, 0, nullptr},
        {"wordListAddWordU", [&] { return wordListAddWordU(word); }, 0, noText},
        {"wordListRemoveWordU", [&] { return wordListRemoveWordU(word); }, 0, noText},
        {"wordListContainsWordU", [&] { return wordListContainsWordU(word); }, 0, noText},
        {"wordListUnloadAllLists", [] { return wordListUnloadAllLists(); }, 0, noText},
        {"wordListSetFilterMode", [] { return wordListSetFilterMode(1); }, 0, noText},
        {"wordListGetFilterMode", [] { return wordListGetFilterMode(); }, 0, noText},
        {"wordListAddWordToFilterListU", [&] { return wordListAddWordToFilterListU(word); }, 0, noText},
        {"wordListRemoveWordFromFilterListU", [&] { return wordListRemoveWordFromFilterListU(word); }, 0, noText},
        {"wordListClearFilterList", [] { return wordListClearFilterList(); }, 0, noText},
        {"wordListLoadFilterList", [] { return wordListLoadFilterList("f.txt", 2); }, 0, noText},
        {"wordListGetFilterListWordCount", [] { return wordListGetFilterListWordCount(); }, 0, noText},
        {"wordListGetFilterListWordU", [] { return wordListGetFilterListWordU(0) != nullptr; }, 0, noText},
        {"smartTerrainTrackerStart", [] { return smartTerrainTrackerStart(); }, 0,
         "Error: SmartTerrain Tracker Tracker does not exist."},
        {"smartTerrainTrackerStop", [] { return smartTerrainTrackerStop(); }, 0,
         "Error: SmartTerrain Tracker could not be stopped."},
        {"", [] { return smartTerrainTrackerSetScaleToMillimeter(2); }, 0, nullptr},
        {"smartTerrainTrackerInitBuilder", [] { return smartTerrainTrackerInitBuilder(); }, 0, nullptr},
        {"smartTerrainTrackerDeinitBuilder", [] { return smartTerrainTrackerDeinitBuilder(); }, 0, nullptr},
        {"smartTerrainBuilderCreateReconstructionFromTarget",
         [] { return smartTerrainBuilderCreateReconstructionFromTarget() != nullptr; }, 0, nullptr},
        {"smartTerrainBuilderAddReconstruction", [=] { return smartTerrainBuilderAddReconstruction(set); }, 0,
         nullptr},
        {"smartTerrainBuilderRemoveReconstruction", [=] { return smartTerrainBuilderRemoveReconstruction(set); }, 0,
         nullptr},
        {"smartTerrainBuilderDestroyReconstruction", [=] { return smartTerrainBuilderDestroyReconstruction(set); },
         0, nullptr},
        {"targetFinderStartInit", [] { return targetFinderStartInit("user", "secret"); }, 0, noObjects},
        {"targetFinderGetInitState", [] { return targetFinderGetInitState(); }, 0, noObjects},
        {"targetFinderDeinit", [] { return targetFinderDeinit(); }, 0, noObjects},
        {"targetFinderStartRecognition", [] { return targetFinderStartRecognition(); }, 0, noObjects},
        {"targetFinderStop", [] { return targetFinderStop(); }, 0, noObjects},
        {"targetFinderSetUIScanlineColor", [] { return targetFinderSetUIScanlineColor(1, 0, 0), 0; }, 0, noObjects},
        {"targetFinderSetUIPointColor", [] { return targetFinderSetUIPointColor(1, 0, 0), 0; }, 0, noObjects},
        {"", [&] { return targetFinderUpdate(&state), 0; }, 0, noObjects},
        {"targetFinderGetResults", [&] { return targetFinderGetResults(results, 1); }, 1, noObjects},
        {"targetFinderEnableTracking", [&] { return targetFinderEnableTracking(results, &target); }, 0, noObjects},
        {"targetFinderGetImageTargets", [] { int32_t ids[1]; return targetFinderGetImageTargets(ids, 1), 0; }, 0,
         noObjects},
        {"targetFinderClearTrackables", [] { return targetFinderClearTrackables(), 0; }, 0, noObjects},
        {"imageTargetBuilderBuild", [] { return imageTargetBuilderBuild("mine", 1); }, 0, noObjects},
        {"imageTargetBuilderStartScan", [] { return imageTargetBuilderStartScan(), 0; }, 0, noObjects},
        {"imageTargetBuilderStopScan", [] { return imageTargetBuilderStopScan(), 0; }, 0, noObjects},
        {"", [] { return imageTargetBuilderGetFrameQuality(); }, -1, noObjects},
        {"imageTargetBuilderGetTrackableSource", [] { return imageTargetBuilderGetTrackableSource() != nullptr; }, 0,
         noObjects},
    };
    // Has to run before the first Init in this test, because every row counts on there being no
    // tracker.
    ExpectRows(rows);
    // Nothing was written through the caller's records, and asking made no
    // tracker manager.
    EXPECT_EQ(state.isRequesting, 7);
    EXPECT_EQ(state.resultCount, 7);
    // Still the fill value. With a finder present, a result that makes no target writes -1 here
    // instead, as the target finder's tests show.
    EXPECT_EQ(target.id, 5);
    EXPECT_EQ(detection.leftTopX, 9);
    EXPECT_EQ(tracking.rightBottomY, 9);
    // Must stand before the Init below, which goes through TrackerManager::instance().
    EXPECT_FALSE(TrackerManager::exists());

    // A null data set is reported before the tracker is looked for.
    ASSERT_NE(Init<ObjectTracker>(), nullptr);
    // The three functions share one signature, so a table of names and function pointers is
    // enough. The object tracker exists by now, so the text cannot be the "not ready" one from the
    // table above.
    for (const auto& call : std::vector<std::pair<const char*, int32_t (*)(void*)>>{
             {"objectTrackerDestroyDataSet", objectTrackerDestroyDataSet},
             {"objectTrackerActivateDataSet", objectTrackerActivateDataSet},
             {"objectTrackerDeactivateDataSet", objectTrackerDeactivateDataSet}})
    {
        int32_t result = 7;
        // The parentheses around the braced list keep the preprocessor from splitting it at its
        // comma. Lists of a single line need none.
        EXPECT_EQ(Logged([&] { result = call.second(nullptr); }),
                  (LoggedLines{call.first, "Error: Data set does not exist"}));
        EXPECT_EQ(result, 0);
    }
}

// The middle state: the object tracker exists but has no finder. The functions log at most their
// own name and no error text, while their answers are the same as without a tracker.
TEST_F(CTrackers, WithoutAFinderTheFinderRowsAnswerQuietly)
{
    ObjectTracker* tracker = Init<ObjectTracker>();
    ASSERT_NE(tracker, nullptr);
    ASSERT_EQ(tracker->getTargetFinder(), nullptr);  // no recognition client
    TargetFinderState state{7, 7, 7};
    capi::TargetSearchResult results[1] = {};
    ImageTargetData target{5, {0, 0, 0}};
    const std::vector<CallRow> rows = {
        {"targetFinderStartInit", [] { return targetFinderStartInit("user", "secret"); }, 0, nullptr},
        {"targetFinderGetInitState", [] { return targetFinderGetInitState(); }, 0, nullptr},
        {"targetFinderStop", [] { return targetFinderStop(); }, 0, nullptr},
        {"", [&] { return targetFinderUpdate(&state), 0; }, 0, nullptr},
        {"targetFinderGetResults", [&] { return targetFinderGetResults(results, 1); }, 1, nullptr},
        {"targetFinderEnableTracking", [&] { return targetFinderEnableTracking(results, &target); }, 0, nullptr},
    };
    // targetFinderGetResults answers 1 again, as there is nothing that could have been left out.
    ExpectRows(rows);
    // An update without a finder leaves the caller's record alone, so a caller that reuses a
    // record still sees its old values.
    EXPECT_EQ(state.updateState, 7);
    EXPECT_EQ(target.id, 5);
}

// Follows one data set from creation to destruction, then uses a loaded one to start and stop
// extended tracking. Trackables are named by data set and id together, so both an unknown set and
// an unknown id have to be refused.
TEST_F(CTrackers, ObjectTrackerDataSetsAndExtendedTrackingById)
{
    ObjectTracker* tracker = Init<ObjectTracker>();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(Logged([] { EXPECT_EQ(objectTrackerStart(), 1); }), LoggedLines{"objectTrackerStart"});
    void* set = nullptr;
    // Success is logged as well, as a second line after the name.
    EXPECT_EQ(Logged([&] { set = objectTrackerCreateDataSet(); }),
              (LoggedLines{"objectTrackerCreateDataSet", "Successfully created data set."}));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(objectTrackerActivateDataSet(set), 1);
    EXPECT_EQ(tracker->getActiveDataSetCount(), 1);
    EXPECT_EQ(objectTrackerActivateDataSet(set), 0);  // already active
    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerPersistExtendedTracking(1), 1);
    EXPECT_EQ(objectTrackerResetExtendedTracking(), 1);
    // A data set the tracker did not make is refused, not destroyed.
    orvex::test::FakeTargets foreign;
    // The set is still intact afterwards: a target is added to it further down.
    EXPECT_EQ(objectTrackerDestroyDataSet(&foreign.dataSet()), 0);
    // The handle is dead from here on. The rest of the test works with the newly loaded set.
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    // The tracker stays stopped for the rest of the test, and extended tracking can be started and
    // stopped all the same.
    EXPECT_EQ(Logged([] { EXPECT_EQ(objectTrackerStop(), 1); }), LoggedLines{"objectTrackerStop"});

    // With a data set its first trackable of the id starts and stops.
    void* loaded = LoadPosterDataSet();
    // The handle is a void pointer to a DataSet, so this cast only gives back the type it was made
    // with. The set holds one target, so index 0 is "poster".
    Trackable* poster = static_cast<DataSet*>(loaded)->getTrackable(0);
    ASSERT_NE(poster, nullptr);
    EXPECT_EQ(Logged([&] { EXPECT_EQ(startExtendedTracking(loaded, poster->getId()), 1); }),
              LoggedLines{"OTT: startExtendedTracking"});
    // Asks the target itself, so the answer 1 above is backed by a change of state and not just by
    // a return value.
    EXPECT_TRUE(static_cast<ObjectTarget*>(poster)->isExtendedTrackingStarted());
    EXPECT_EQ(stopExtendedTracking(loaded, poster->getId()), 1);
    EXPECT_FALSE(static_cast<ObjectTarget*>(poster)->isExtendedTrackingStarted());
    // A data set the tracker did not make holds nothing to start.
    ImageTargetLive& other = foreign.addImageTarget("poster", 2, 1);
    // This id does exist in the foreign set, so the refusal comes from the set being unknown to
    // the tracker and not from the id.
    EXPECT_EQ(Logged([&] { EXPECT_EQ(startExtendedTracking(&foreign.dataSet(), other.getId()), 0); }),
              (LoggedLines{"OTT: startExtendedTracking", "Trackable not found"}));
    // The reverse case: the set is known, but its single trackable has another id.
    EXPECT_EQ(Logged([&] { EXPECT_EQ(startExtendedTracking(loaded, poster->getId() + 100), 0); }),
              (LoggedLines{"OTT: startExtendedTracking", "Trackable not found"}));
}

// Markers have three numbers that must not be mixed up: the marker number given on creation, the
// trackable id returned for it, and the position in the tracker's list. Each function takes just
// one of them.
TEST_F(CTrackers, MarkersAreMadeDestroyedAndSizedThroughTheirIds)
{
    MarkerTracker* tracker = Init<MarkerTracker>();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(markerTrackerStart(), 1);
    // Starts at the failure value, so a call that assigned nothing would not match the marker's id
    // below.
    int32_t first = -1;
    // The size is printed twice with six decimals, because one number serves as both width and
    // height: 2.5 becomes 2.500000x2.500000.
    EXPECT_EQ(Logged([&] { first = markerTrackerCreateMarker(3, "gate", 2.5f); }),
              (LoggedLines{"markerTrackerCreateMarker", "Successfully created Marker: 3, gate, 2.500000x2.500000."}));
    ASSERT_EQ(tracker->getNumMarkers(), 1);
    EXPECT_EQ(first, tracker->getMarker(0)->getId());
    // The second component is checked because only one size was passed in; it has to fill both.
    EXPECT_EQ(tracker->getMarker(0)->getSize().data[1], 2.5f);
    const int32_t second = markerTrackerCreateMarker(4, "door", 1);
    ASSERT_GE(second, 0);
    // Starts at 0 so that the -1 expected below can only come from the call.
    int32_t refused = 0;
    // The number 512 is refused where 3 and 4 were taken. The text repeats the arguments, and no
    // marker is added, as the position checks below confirm.
    EXPECT_EQ(Logged([&] { refused = markerTrackerCreateMarker(512, "wall", 1); }),
              (LoggedLines{"markerTrackerCreateMarker", "Failed to create Marker: 512, wall, 1.000000x1.000000."}));
    EXPECT_EQ(refused, -1);
    // A null name is refused with the same -1 as a bad number.
    EXPECT_EQ(markerTrackerCreateMarker(5, nullptr, 1), -1);

    // The size goes by position in the list, destruction by trackable id.
    EXPECT_EQ(markerSetSize(1, 4), 1);
    EXPECT_EQ(tracker->getMarker(1)->getSize().data[0], 4.0f);
    // Two markers are listed, so the positions are 0 and 1. Position 2 is one past the end and -1
    // lies before the start; both are refused without touching a marker.
    EXPECT_EQ(markerSetSize(2, 4), 0);
    EXPECT_EQ(markerSetSize(-1, 4), 0);

    // Without a data set, a trackable id is a marker's first: found, though
    // markers never track extended.
    EXPECT_EQ(Logged([&] { EXPECT_EQ(startExtendedTracking(nullptr, second), 0); }),
              LoggedLines{"OTT: startExtendedTracking"});

    // Worked out from an issued id, since the test does not fix which values the ids take.
    const int32_t unknown = second + 50;
    EXPECT_EQ(Logged([&] { EXPECT_EQ(markerTrackerDestroyMarker(unknown), 0); }),
              (LoggedLines{"markerTrackerDestroyMarker", "Warning: Failed to destroy Marker. Marker with trackable ID " +
                                                       std::to_string(unknown) + " does not exist."}));
    // The list closes up after a removal: "door" moves from position 1 to 0 but keeps its id. A
    // caller that stores positions for markerSetSize has to look them up again, while stored ids
    // stay valid.
    EXPECT_EQ(markerTrackerDestroyMarker(first), 1);
    ASSERT_EQ(tracker->getNumMarkers(), 1);
    EXPECT_EQ(tracker->getMarker(0)->getId(), second);
    EXPECT_EQ(markerTrackerDestroyMarker(first), 0);  // gone: the warning again
    EXPECT_EQ(markerTrackerStop(), 1);
}

// Covers the two regions and then the word lists, whose functions depend on a signed list being
// loaded first. The order of the steps matters, as each one builds on the words left by the one
// before.
TEST_F(CTrackers, TextRegionsAndWordLists)
{
    // The text node's class, as the kit's start-up installs it.
    InstallTextDetectionHooks();
    // The hooks have to be installed before this, so that the text node's class is known when the
    // tracker is made.
    ASSERT_NE(Init<TextTracker>(), nullptr);
    // Two rectangles, each as left, top, right and bottom: the detection region first, then the
    // tracking region.
    EXPECT_EQ(textTrackerSetRegionOfInterest(10, 20, 300, 200, 5, 6, 310, 220, 1), 1);
    RectangleIntData detection{};
    RectangleIntData tracking{};
    textTrackerGetRegionOfInterest(&detection, &tracking);
    // Compared as whole vectors so that a failure prints all four edges together, which makes
    // swapped edges easy to spot.
    EXPECT_EQ(std::vector<int32_t>({detection.leftTopX, detection.leftTopY, detection.rightBottomX,
                                    detection.rightBottomY}),
              (std::vector<int32_t>{10, 20, 300, 200}));
    EXPECT_EQ(std::vector<int32_t>({tracking.leftTopX, tracking.leftTopY, tracking.rightBottomX,
                                    tracking.rightBottomY}),
              (std::vector<int32_t>{5, 6, 310, 220}));
    textTrackerGetRegionOfInterest(nullptr, &tracking);  // one record is enough
    // A refused region keeps the previous ones.
    EXPECT_EQ(textTrackerSetRegionOfInterest(300, 20, 10, 200, 5, 6, 310, 220, 0), 0);
    textTrackerGetRegionOfInterest(&detection, &tracking);
    // The refused call ran from x 300 back to 10 in the detection region, while its tracking
    // region was well formed. The detection region still starts at 10 from the first call.
    EXPECT_EQ(detection.leftTopX, 10);

    // The lists take words once a signed list is loaded.
    EXPECT_EQ(wordListAddWordU(u"Harbour"), 0);
    // The key is needed only around writing and loading the list. The loaded words stay usable
    // after it is removed.
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    const std::string list = m_Folder.writeWordList("words", {u"alpha", u"beta"});
    EXPECT_EQ(wordListLoadWordList(list.c_str(), 2), 1);
    orvex::test::RemoveDataSetKey();
    // The list holds "beta", so finding "Beta" shows that the lookup ignores case.
    EXPECT_EQ(wordListContainsWordU(u"Beta"), 1);
    // The same call was refused before the list was loaded, so only the loading can have made the
    // difference.
    EXPECT_EQ(wordListAddWordU(u"Harbour"), 1);
    EXPECT_EQ(wordListContainsWordU(u"harbour"), 1);
    // Added as "Harbour" and removed as "harbour": removal ignores case too.
    EXPECT_EQ(wordListRemoveWordU(u"harbour"), 1);
    EXPECT_EQ(wordListContainsWordU(u"harbour"), 0);
    // A null word is refused even though a list is loaded by now.
    EXPECT_EQ(wordListAddWordU(nullptr), 0);
    EXPECT_EQ(wordListSetFilterMode(2), 1);
    EXPECT_EQ(wordListGetFilterMode(), 2);
    EXPECT_EQ(wordListAddWordToFilterListU(u"Quay"), 1);
    // Stops the test if the word is missing, because the next line builds a string from the
    // returned pointer and must not be given null.
    ASSERT_EQ(wordListGetFilterListWordCount(), 1);
    // Filter words come back in lower case, whatever spelling they were added with: "Quay" is read
    // as "quay".
    EXPECT_EQ(std::u16string(wordListGetFilterListWordU(0)), u"quay");
    // One word is held, so index 1 is past the end and answers null.
    EXPECT_EQ(wordListGetFilterListWordU(1), nullptr);
    EXPECT_EQ(wordListRemoveWordFromFilterListU(u"quay"), 1);
    // The removal above emptied the filter list. This word gives the clearing something to clear.
    EXPECT_EQ(wordListAddWordToFilterListU(u"pier"), 1);
    EXPECT_EQ(wordListClearFilterList(), 1);
    EXPECT_EQ(wordListGetFilterListWordCount(), 0);
    EXPECT_EQ(wordListUnloadAllLists(), 1);
    // A list that is not there loads nothing.
    EXPECT_EQ(wordListLoadWordList("/nowhere/words.lst", 2), 0);
    // Starting still works after all lists were unloaded, so the tracker does not need a word list
    // to run.
    EXPECT_EQ(textTrackerStart(), 1);
    EXPECT_EQ(textTrackerStop(), 1);
}

// A reconstruction from the environment as the smart-terrain tracker will
// make it; the builder makes none yet.
class EnvironmentReconstruction : public ReconstructionFromEnvironment
{
public:
    // getClassType() is inherited, so the kit sees this object as a plain environment
    // reconstruction and not as a type of its own.
    uint16_t getType() const override { return getClassType(); }
    // Asks the registry whether the inherited class type is, or derives from, the type asked for,
    // so a query for a base type also finds this object.
    bool isOfType(uint16_t type) const override { return TypeRegistry::instance().isOfType(getClassType(), type); }
    bool setMaximumArea(const Rectangle&) override { return true; }
    // Answers false and leaves the caller's rectangle unwritten.
    bool getMaximumArea(Rectangle&) const override { return false; }
    bool setNavMeshPadding(float) override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool reset() override { return true; }
    bool isReconstructing() const override { return false; }
    // Any value but 0 would do, because 0 is what the C function answers when it cannot give a
    // state.
    int32_t getReconstructionState() const override { return 4; }
};

// Takes reconstructions through the builder's list, then sets an initialisation target and checks
// the converted box and pose. The builder holds one reconstruction at a time, so each must be
// removed before another is added.
TEST_F(CTrackers, ReconstructionsAreAddedRemovedAndInitialisedInTheManagedAxes)
{
    SmartTerrainTracker* tracker = Init<SmartTerrainTracker>();
    ASSERT_NE(tracker, nullptr);
    // A reference into the tracker, valid only as long as the tracker lives.
    SmartTerrainBuilder& builder = tracker->getSmartTerrainBuilder();
    EXPECT_EQ(smartTerrainTrackerSetScaleToMillimeter(2), 1);
    EXPECT_EQ(tracker->getScaleToMillimeter(), 2.0f);
    // A scale of 0 is refused, where 2 was taken and read back just before.
    EXPECT_EQ(smartTerrainTrackerSetScaleToMillimeter(0), 0);
    EXPECT_EQ(smartTerrainTrackerDeinitBuilder(), 1);
    EXPECT_EQ(smartTerrainBuilderCreateReconstructionFromEnvironment(), nullptr);

    void* made = smartTerrainBuilderCreateReconstructionFromTarget();
    ASSERT_NE(made, nullptr);
    // The handle was issued for a target reconstruction. This typed view of the same object lets
    // the test see what the C functions changed.
    auto* reconstruction = static_cast<ReconstructionFromTarget*>(made);
    void* other = smartTerrainBuilderCreateReconstructionFromTarget();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(smartTerrainBuilderRemoveReconstruction(made), 0);  // not held
    EXPECT_EQ(smartTerrainBuilderAddReconstruction(made), 1);
    EXPECT_EQ(smartTerrainBuilderAddReconstruction(other), 0);  // one at a time
    EXPECT_EQ(smartTerrainBuilderRemoveReconstruction(other), 0);
    // Removing takes it out of the builder's list without destroying it: the same handle is used
    // down to the end of the test.
    EXPECT_EQ(smartTerrainBuilderRemoveReconstruction(made), 1);
    EXPECT_EQ(builder.getNumReconstructions(), 0);
    // Destroying works for a reconstruction that was never added. The handle "other" must not be
    // used after this.
    EXPECT_EQ(smartTerrainBuilderDestroyReconstruction(other), 1);

    const RectangleData area{-1, -2, 3, 4};
    EXPECT_EQ(reconstructionSetMaximumArea(made, &area), 1);
    Rectangle read;
    ASSERT_TRUE(reconstruction->getMaximumArea(read));
    // The bottom edge is the last of the four numbers, so reading 4 here shows that the edges kept
    // their order.
    EXPECT_EQ(read.getRightBottomY(), 4.0f);
    EXPECT_EQ(reconstructionSetMaximumArea(made, nullptr), 0);
    // Returns nothing, so all that is checked is that a null handle gets through the call.
    reconstructionSetNavMeshPadding(nullptr, 1);
    EXPECT_EQ(reconstructionStart(nullptr), 0);
    EXPECT_EQ(reconstructionStop(nullptr), 0);
    EXPECT_EQ(reconstructionReset(nullptr), 0);
    EXPECT_EQ(reconstructionIsReconstructing(nullptr), 0);
    EXPECT_EQ(reconstructioFromEnvironmentGetReconstructionState(made), 0);  // a target's has no state
    // Only a reconstruction the builder holds answers through its handle.
    EnvironmentReconstruction environment;
    // Possible only because the list is empty at this point, as the count above showed.
    ASSERT_TRUE(builder.addReconstruction(&environment));
    EXPECT_EQ(reconstructioFromEnvironmentGetReconstructionState(&environment), 4);
    // Index 0 is the only entry. It is taken out because the object lives on this test's stack and
    // the builder must not be left pointing to it.
    ASSERT_TRUE(builder.removeReconstruction(0));

    // Box and offset come with y and z exchanged: (1, 2, 3) is (1, 3, 2).
    // The managed axis (0, 1, 0) is the kit's z: a quarter turn about z.
    ASSERT_NE(Init<ObjectTracker>(), nullptr);
    // Needs the object tracker initialised just above. The set comes from that tracker, while the
    // reconstruction belongs to the smart terrain tracker.
    void* set = LoadPosterDataSet();
    // Has to come before the next line, which dereferences the same pointer.
    ASSERT_NE(static_cast<DataSet*>(set)->getTrackable(0), nullptr);
    Trackable& poster = *static_cast<DataSet*>(set)->getTrackable(0);
    // With y and z exchanged, (-1, 0, -2) becomes (-1, -2, 0) and the maximum (1, 2, 3) becomes
    // (1, 3, 2). The numbers within each vector differ, so a missing exchange would show.
    const Vec3Data minimum{-1, 0, -2};
    const Vec3Data maximum{1, 2, 3};
    const Vec3Data offset{1, 2, 3};
    const Vec3Data axis{0, 1, 0};
    // The angle is in degrees. A turn of 90 about z has cosine 0 and sine 1, which gives the rows
    // (0, -1, 0), (1, 0, 0) and (0, 0, 1); the offset (1, 2, 3) becomes the translation (1, 3, 2).
    ASSERT_EQ(reconstructionFromTargetSetInitializationTarget(made, set, poster.getId(), &minimum, &maximum, &offset,
                                                              &axis, 90),
              1);
    EXPECT_EQ(reconstruction->getInitializationTarget(), &poster);
    const SmartTerrain::ReconstructionFromTargetImpl& impl = *reconstruction->getImpl();
    EXPECT_EQ(std::vector<float>(impl.occluderMinimum(), impl.occluderMinimum() + 3), (std::vector<float>{-1, -2, 0}));
    EXPECT_EQ(std::vector<float>(impl.occluderMaximum(), impl.occluderMaximum() + 3), (std::vector<float>{1, 3, 2}));
    // Rotation row by row, then the translation.
    const float expected[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 1, 3, 2};
    // Compared with a tolerance because the cosine of 90 degrees is not exactly 0 in floating
    // point.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(impl.offsetPose()[i], expected[i], 1e-6f) << i;

    // An unknown id, a null vector or a reconstruction of another kind.
    EXPECT_EQ(Logged([&] {
                  // The vectors are all valid here, so the unknown id alone causes the refusal,
                  // and it is the only one logged as a missing trackable.
                  EXPECT_EQ(reconstructionFromTargetSetInitializationTarget(made, set, poster.getId() + 100, &minimum,
                                                                            &maximum, &offset, &axis, 0),
                            0);
              }),
              LoggedLines{"Trackable not found"});
    // The box minimum is the null one; the id and the other vectors are those accepted above.
    EXPECT_EQ(reconstructionFromTargetSetInitializationTarget(made, set, poster.getId(), nullptr, &maximum, &offset,
                                                              &axis, 0),
              0);
    // This object is of the environment kind and was also taken out of the builder before, so it
    // cannot serve as a target reconstruction.
    EXPECT_EQ(reconstructionFromTargetSetInitializationTarget(&environment, set, poster.getId(), &minimum, &maximum,
                                                              &offset, &axis, 0),
              0);
    EXPECT_EQ(reconstructionFromTargetSetInitializationTarget(nullptr, set, poster.getId(), &minimum, &maximum,
                                                              &offset, &axis, 0),
              0);
    // Comes last, since the typed pointer and the implementation reference above both point into
    // this object.
    EXPECT_EQ(smartTerrainBuilderDestroyReconstruction(made), 1);
}

// Handles are looked up, never cast: one destroyed, one the kit never issued
// (an environment reconstruction the builder does not hold, and bytes of no
// object at all) answer every row's failure value and are logged.
TEST_F(CTrackers, ReconstructionHandlesTheBuilderDoesNotKnowAnswerFailure)
{
    ASSERT_NE(Init<SmartTerrainTracker>(), nullptr);
    // The pointer value is kept after the destruction on purpose: the functions may compare it but
    // must not follow it.
    void* destroyed = smartTerrainBuilderCreateReconstructionFromTarget();
    ASSERT_NE(destroyed, nullptr);
    ASSERT_EQ(smartTerrainBuilderDestroyReconstruction(destroyed), 1);
    // A live object of a real type, but never added to the builder, so its address is unknown
    // there.
    EnvironmentReconstruction unheld;
    // Aligned, readable memory in which no object was ever created.
    alignas(16) unsigned char bytes[256] = {};
    // The rectangle and the vector are valid, so a failure in the rows below can only come from
    // the handle.
    const RectangleData area{0, 0, 1, 1};
    const Vec3Data v{0, 0, 1};
    const char* unknown = "Error: Reconstruction does not exist.";
    // The casts give all three elements the type void*, which the braced list needs for its
    // element type to be deduced.
    for (void* handle : {destroyed, static_cast<void*>(&unheld), static_cast<void*>(bytes)})
    {
        // The same table runs for each kind of unknown handle. The last row also passes a null
        // data set, and the line it expects shows that the handle is judged first.
        ExpectRows({
            {"smartTerrainBuilderAddReconstruction", [=] { return smartTerrainBuilderAddReconstruction(handle); }, 0,
             unknown},
            {"smartTerrainBuilderDestroyReconstruction",
             [=] { return smartTerrainBuilderDestroyReconstruction(handle); }, 0, unknown},
            {"", [=] { return reconstructionStart(handle); }, 0, unknown},
            {"", [=] { return reconstructionStop(handle); }, 0, unknown},
            {"reconstructionReset", [=] { return reconstructionReset(handle); }, 0, unknown},
            {"", [=] { return reconstructionIsReconstructing(handle); }, 0, unknown},
            {"", [&] { return reconstructionSetMaximumArea(handle, &area); }, 0, unknown},
            {"", [=] { return reconstructionSetNavMeshPadding(handle, 1), 0; }, 0, unknown},
            {"", [=] { return reconstructioFromEnvironmentGetReconstructionState(handle); }, 0, unknown},
            {"", [&] { return reconstructionFromTargetSetInitializationTarget(handle, nullptr, 0, &v, &v, &v, &v, 0); },
             0, unknown},
        });
    }
    // Removal is checked for its answer only, not for the lines it logs.
    EXPECT_EQ(smartTerrainBuilderRemoveReconstruction(destroyed), 0);
}

// Adds an object tracker whose target finder is backed by a scripted client. Tests queue results
// in the client, and the C functions fetch them with targetFinderUpdate.
class CTargetFinder : public CTrackers
{
protected:
    void SetUp() override
    {
        CTrackers::SetUp();
        m_Tracker = Init<ObjectTracker>();
        ASSERT_NE(m_Tracker, nullptr);
        // Without this call the tracker has no target finder at all. The client is a member of the
        // fixture, so it outlives the tracker, which TearDown resets before members are destroyed.
        ImplOf(m_Tracker)->setTargetFinder(&m_Client);
        // Twice as wide as high, which decides the height of the targets made from it.
        m_Image.resize(KitSize{40, 20});
    }
    // Queues one result whose texts all derive from its name: "plain" gets the id "plain-uid" and
    // the data "meta plain". The rating is the number modulo 5, so number 2 is rated 2. Queued
    // results stay in the client until a test clears them.
    void AddResult(const char* name, bool withImage, int32_t number)
    {
        CloudRecoResult record{KitString(name), KitString((std::string(name) + "-uid").c_str()), 2.0f,
                               KitString((std::string("meta ") + name).c_str()), number % 5};
        // Results with an image all share the fixture's one image by pointer; a null pointer
        // stands for a result without an image.
        record.image = withImage ? &m_Image : nullptr;
        record.number = number;
        m_Client.answers.results.pushBack(record);
    }

    ObjectTracker* m_Tracker = nullptr;
    CloudRecoRecorder m_Client;
    ImageBuffer m_Image;
};

// Follows results from the client into the caller's records and on to tracked targets. Results
// last only until the next update, whereas targets made from them stay until they are cleared, and
// the steps below check both.
TEST_F(CTargetFinder, ResultsReachTheCallersRecordsAndBecomeCloudTargets)
{
    EXPECT_EQ(targetFinderStartInit("user", "secret"), 1);
    EXPECT_EQ(targetFinderGetInitState(), 1);
    AddResult("first", true, 1);
    AddResult("plain", false, 2);
    AddResult("third", true, 3);
    // The status comes back unchanged as the update state.
    m_Client.answers.updateStatus = 2;
    TargetFinderState state{7, 7, 7};
    // The update does not log its own name, since this is the only line.
    EXPECT_EQ(Logged([&] { targetFinderUpdate(&state); }), LoggedLines{"Found Target!!!"});
    EXPECT_EQ(state.updateState, 2);
    EXPECT_EQ(state.isRequesting, 0);
    EXPECT_EQ(state.resultCount, 3);  // the results of that one update stay

    // Capacity 2 of three results: two written, then 0.
    capi::TargetSearchResult records[3];
    // Zeroed so that a record the call did not write can be told by its null name.
    std::memset(records, 0, sizeof(records));
    // An answer of 0 means that the results did not all fit, not that nothing was written.
    EXPECT_EQ(targetFinderGetResults(records, 2), 0);
    EXPECT_STREQ(records[0].targetName, "first");
    EXPECT_STREQ(records[1].uniqueTargetId, "plain-uid");
    EXPECT_STREQ(records[1].metaData, "meta plain");
    EXPECT_EQ(records[1].targetSize, 2.0f);
    EXPECT_EQ(records[1].trackingRating, 2);
    EXPECT_EQ(records[2].targetName, nullptr);
    // Reading does not use the results up: the same three are read again, and now they all fit.
    EXPECT_EQ(targetFinderGetResults(records, 3), 1);
    EXPECT_STREQ(records[2].targetName, "third");
    EXPECT_EQ(targetFinderGetResults(nullptr, 3), 0);

    // A result without an image makes no target: id -1, no target counted.
    ImageTargetData data{0, {0, 0, 0}};
    // The id started at 0, so the -1 was written by the call. The record is therefore filled in
    // even on this failure.
    EXPECT_EQ(targetFinderEnableTracking(records[1].result, &data), 0);
    EXPECT_EQ(data.id, -1);
    ASSERT_EQ(targetFinderEnableTracking(records[0].result, &data), 1);
    TargetFinder* finder = m_Tracker->getTargetFinder();
    // Guards the access to target 0 in the next lines.
    ASSERT_EQ(finder->getNumImageTargets(), 1);
    EXPECT_EQ(data.id, finder->getImageTarget(0)->getId());
    EXPECT_EQ(data.size[0], 2.0f);
    // The width 2 comes from the result, and the height follows from the 40 by 20 image: 2 * 20 /
    // 40 = 1.
    EXPECT_EQ(data.size[1], 1.0f);  // the image's aspect
    // There is room for two ids but only one target. The second entry keeps its -5, so callers
    // have to mark unused entries themselves.
    int32_t ids[2] = {-5, -5};
    targetFinderGetImageTargets(ids, 2);
    EXPECT_EQ(ids[0], data.id);
    EXPECT_EQ(ids[1], -5);

    // Without a data set a cloud target's id is found through the finder.
    EXPECT_EQ(Logged([&] { startExtendedTracking(nullptr, data.id); }), LoggedLines{"OTT: startExtendedTracking"});

    // A result from before the next update is gone: no target from it,
    // though the update brought a new one.
    m_Client.answers.results.clear();
    AddResult("fourth", true, 4);
    targetFinderUpdate(&state);
    EXPECT_EQ(state.resultCount, 1);
    // Reset so that the -1 below is known to come from this call.
    data.id = 0;
    // The answer is 1 here although no target was made, so a caller has to look at the id to know
    // whether it got one.
    EXPECT_EQ(targetFinderEnableTracking(records[2].result, &data), 1);
    EXPECT_EQ(data.id, -1);
    // The target made before the update is still there, although the result it came from is gone.
    EXPECT_STREQ(finder->getImageTarget(0)->getName(), "first");
    m_Client.answers.updateStatus = 0;
    m_Client.answers.results.clear();
    // With status 0 and no results the update logs nothing at all.
    EXPECT_EQ(Logged([&] { targetFinderUpdate(&state); }), LoggedLines{});
    EXPECT_EQ(state.resultCount, 0);

    targetFinderClearTrackables();
    EXPECT_EQ(finder->getNumImageTargets(), 0);
    // Each colour component is limited to the range from 0 to 1: 0.5 stays, 2 becomes 1 and -1
    // becomes 0.
    targetFinderSetUIScanlineColor(0.5f, 2, -1);
    EXPECT_EQ(std::vector<float>(m_Client.scanlineColor(), m_Client.scanlineColor() + 3),
              (std::vector<float>{0.5f, 1, 0}));
    targetFinderSetUIPointColor(0, 0.25f, 1);
    EXPECT_EQ(m_Client.pointColor()[1], 0.25f);
    EXPECT_EQ(targetFinderStop(), 1);  // not recognising
    EXPECT_EQ(targetFinderDeinit(), 1);
}

// Building a target takes several steps: start a scan, get a quality report, ask for the build,
// and then wait for a frame that supplies the image. Only after that is there a source to make a
// trackable from.
TEST_F(CTargetFinder, TheBuildersSourceBecomesATrackableOfADataSet)
{
    ImageTargets::ImageTrackerImpl& tracker = *ImplOf(m_Tracker);
    KitVector<SmartPtr<Internal::Result>> results;
    EXPECT_EQ(imageTargetBuilderGetFrameQuality(), -1);  // no scan
    EXPECT_EQ(imageTargetBuilderBuild("early", 1), 0);
    imageTargetBuilderStartScan();
    EXPECT_EQ(imageTargetBuilderGetFrameQuality(), -1);  // no report yet
    EXPECT_EQ(imageTargetBuilderBuild("early", 1), 0);
    // Feeds one frame that reports quality 2 and supplies no image, so a build can be asked for
    // but not yet finished.
    orvex::test::CollectUserTargetFrame(tracker, results, 2, false, 1);
    EXPECT_EQ(Logged([] { EXPECT_EQ(imageTargetBuilderGetFrameQuality(), 2); }), LoggedLines{});
    // Accepted now that a quality was reported. The answer 1 means only that the build was taken
    // on, as the source is still null on the next line.
    EXPECT_EQ(imageTargetBuilderBuild("mine", 0.5f), 1);
    EXPECT_EQ(imageTargetBuilderGetTrackableSource(), nullptr);  // until a frame's image is taken
    orvex::test::CollectUserTargetFrame(tracker, results, 3, true, 2);
    EXPECT_EQ(imageTargetBuilderGetFrameQuality(), 0);  // 3 is no quality the builder knows
    void* source = imageTargetBuilderGetTrackableSource();
    ASSERT_NE(source, nullptr);
    // Ends the quality reports but not the source, which is used below after the scan has stopped.
    imageTargetBuilderStopScan();
    EXPECT_EQ(imageTargetBuilderGetFrameQuality(), -1);

    void* set = objectTrackerCreateDataSet();
    // The old text shows whether the name was written. "mine" with its terminator takes 5 of the 8
    // bytes.
    char name[8] = "xx";
    int32_t id = -1;
    EXPECT_EQ(dataSetCreateTrackable(set, source, name, 8, &id), 1);  // an image target
    EXPECT_STREQ(name, "mine");
    // The id written by the call is found in the set it was made in, so the new trackable behaves
    // like one loaded from a file.
    EXPECT_EQ(Logged([&] { EXPECT_EQ(startExtendedTracking(set, id), 1); }), LoggedLines{"OTT: startExtendedTracking"});
}
}
