// The C functions over data sets, their trackables and virtual buttons: a
// signed data set loaded through them, counted, listed and named by type,
// its buttons read, made, changed and destroyed, its cylinder and object
// targets sized, run-time trackables made and destroyed, and every missing
// data set, target and button answered with its text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/ImageTargetBuilder.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/PlatformLogLines.h"
#include "tests/support/UserTargetFrames.h"

using namespace VRIX;
using namespace VRIX::capi;
using orvex::test::ImageTargetElement;

namespace
{
constexpr int32_t kAbsolute = 2;

using LogLines = orvex::test::PlatformLogLines;

// Runs the C functions against a real object tracker while a platform object collects their log
// lines. The handles passed around are the data set pointers as void*, the form in which a C
// caller holds them.
class CDataSets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        m_Log = new LogLines();
        setPlatformObject(m_Log);
        m_Tracker = static_cast<ObjectTracker*>(TrackerManager::instance().initTracker(ObjectTracker::getClassType()));
        ASSERT_NE(m_Tracker, nullptr);
    }
    void TearDown() override
    {
        // Withdraws the log object first, so m_Log must not be used from here on.
        setPlatformObject(nullptr);
        orvex::test::RemoveDataSetKey();
        orvex::test::ResetTrackingApi();
    }

    // What f logged, in order.
    std::vector<std::string> Logged(const std::function<void()>& f)
    {
        // Clears what earlier calls logged, so the result belongs to f alone and can be compared
        // as a whole list. A call nested inside f would wipe the lines of the outer one.
        m_Log->lines.clear();
        f();
        return m_Log->lines;
    }
    // Two image targets named "poster" (one button, then two), a multi
    // target over two more, a cylinder and an object target: five listed.
    void* Loaded()
    {
        void* set = m_Tracker->createDataSet();
        // The order fixes the indexes that the tests use with At: 0 is the poster with one button,
        // 1 the poster with two, 2 the box, 3 the can and 4 the toy. The shared name shows which
        // of two equal names a function picks.
        const std::string elements =
            ImageTargetElement("poster", 1) + ImageTargetElement("poster", 2) + ImageTargetElement("left") +
            ImageTargetElement("right") +
            "    <MultiTarget name=\"box\">\n      <Part name=\"left\"/>\n      <Part name=\"right\"/>\n"
            "    </MultiTarget>\n    <CylinderTarget name=\"can\" sideLength=\"2\" topDiameter=\"1\" "
            "bottomDiameter=\"1\"/>\n    <ObjectTarget name=\"toy\" size=\"1 2 3\"/>\n";
        const std::string path = m_Folder.writeSigned("set", elements);
        EXPECT_EQ(dataSetExists(path.c_str(), kAbsolute), 1);
        EXPECT_EQ(dataSetLoad(path.c_str(), kAbsolute, set), 1);
        return set;
    }
    // Casts straight back to DataSet, so the handle must have been stored as a pointer to that
    // type.
    static Trackable* At(void* set, int32_t index) { return static_cast<DataSet*>(set)->getTrackable(index); }

    orvex::test::SignedDataSetFolder m_Folder;
    LogLines* m_Log = nullptr;
    ObjectTracker* m_Tracker = nullptr;
};

TEST_F(CDataSets, TrackablesAreCountedListedAndNamedByType)
{
    void* set = Loaded();
    EXPECT_EQ(Logged([&] { dataSetExists("/nowhere/set.xml", kAbsolute); }),
              std::vector<std::string>{"dataSetExists"});
    EXPECT_EQ(dataSetExists("/nowhere/set.xml", kAbsolute), 0);
    ASSERT_EQ(static_cast<DataSet*>(set)->getNumTrackables(), 5);

    // Derived types count: image, multi and cylinder targets are object
    // targets too. Markers and unknown codes count nothing.
    const struct
    {
        int32_t code;
        int32_t count;
    } counts[] = {{1, 2}, {2, 1}, {3, 1}, {6, 5}, {4, 0}, {11, 0}};
    // Code 1 finds the two posters, 2 the box and 3 the can. Code 6 finds 2 + 1 + 1 and the toy,
    // five in all.
    for (const auto& entry : counts)
        EXPECT_EQ(dataSetGetNumTrackableType(entry.code, set), entry.count) << entry.code;

    ImageTargetData images[3];
    // Fills the records with a known pattern, so an id that was not written reads 0x7f7f7f7f and
    // cannot be taken for a real one.
    std::memset(images, 0x7f, sizeof(images));
    // The 1 means success and is not a count: two records are written although there is room for
    // three.
    ASSERT_EQ(dataSetGetTrackablesOfType(1, images, 3, set), 1);
    EXPECT_EQ(images[0].id, At(set, 0)->getId());
    EXPECT_EQ(images[1].id, At(set, 1)->getId());
    EXPECT_FLOAT_EQ(images[1].size[0], 2.0f);
    EXPECT_FLOAT_EQ(images[1].size[1], 1.0f);
    EXPECT_EQ(images[2].id, 0x7f7f7f7f);  // only two written
    // Object targets as the short record, never more than the capacity, even
    // where the trackable is an image target.
    SimpleTargetData simple[4];
    std::memset(simple, 0x7f, sizeof(simple));
    // Five trackables match and the array has four places, but the capacity given is 3. The fourth
    // record has to keep its pattern.
    ASSERT_EQ(dataSetGetTrackablesOfType(6, simple, 3, set), 1);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(simple[i].id, At(set, i)->getId()) << i;
    // The short record has a field that the function leaves alone. Finding the pattern there shows
    // that no longer image record was written in its place.
    EXPECT_EQ(simple[0].unused, 0x7f7f7f7f);
    EXPECT_EQ(simple[3].id, 0x7f7f7f7f);
    EXPECT_EQ(Logged([&] { EXPECT_EQ(dataSetGetTrackablesOfType(4, simple, 4, set), 0); }),
              (std::vector<std::string>{"dataSetGetTrackablesOfType", "Error: Unsupported type"}));

    // A name is copied only with room for its terminating zero.
    const int32_t can = At(set, 3)->getId();
    char name[8];
    // A known text, to show that a refused copy leaves the buffer untouched. "can" needs four
    // bytes with its zero, so 3 is refused and 4 is enough.
    std::strcpy(name, "xx");
    EXPECT_EQ(dataSetGetTrackableName(set, can, name, 3), 0);
    EXPECT_STREQ(name, "xx");
    EXPECT_EQ(dataSetGetTrackableName(set, can, name, 4), 1);
    EXPECT_STREQ(name, "can");
    EXPECT_EQ(dataSetGetTrackableName(set, -5, name, 8), 0);
    // Loaded from a file: nothing made or destroyed at run time.
    EXPECT_EQ(dataSetHasReachedTrackableLimit(set), 1);
    // The can exists and its id is valid; the call still answers 0 and the count stays at five.
    EXPECT_EQ(dataSetDestroyTrackable(set, can), 0);
    EXPECT_EQ(static_cast<DataSet*>(set)->getNumTrackables(), 5);
}

TEST_F(CDataSets, RunTimeTrackablesAreMadeFromASourceAndDestroyedById)
{
    void* set = m_Tracker->createDataSet();
    // The source the image-target builder hands out after a build.
    ImageTargetBuilder* builder = m_Tracker->getImageTargetBuilder();
    ASSERT_NE(builder, nullptr);
    auto* impl = TypeCast<ImageTargets::ImageTrackerBridge>(m_Tracker->bridge())->tracker();
    KitVector<SmartPtr<Internal::Result>> results;
    // The builder gets a scan, a frame, the build request and then another frame before it is
    // asked for its source. The source is issued to this builder's caller by the kit, which is
    // what the C function looks for.
    builder->startScan();
    orvex::test::CollectUserTargetFrame(*impl, results, 1, false, 1);
    ASSERT_TRUE(builder->build("user", 1.0f));
    orvex::test::CollectUserTargetFrame(*impl, results, 1, true, 2);
    void* issued = builder->getTrackableSource();
    ASSERT_NE(issued, nullptr);
    // A source the kit never issued is not read.
    ImageTargets::TrackableSourceImpl source("user", 2, 1);
    // Well formed, but built by hand. DataSetImpl accepts such a source when it is called
    // directly, as KitDataSets shows; the C function refuses it because it did not come from the
    // kit.
    TrackableSource madeHere(&source, 3);
    // Start values that a refused call must leave alone: "xx" for the name and -1 for the id.
    char name[8] = "xx";
    int32_t id = -1;
    EXPECT_EQ(dataSetCreateTrackable(set, nullptr, name, 8, &id), 0);
    EXPECT_EQ(dataSetCreateTrackable(nullptr, issued, name, 8, &id), 0);
    EXPECT_EQ(dataSetCreateTrackable(set, &madeHere, name, 8, &id), 0);
    EXPECT_EQ(id, -1);
    // The name does not fit: the type code and the id still come back.
    EXPECT_EQ(dataSetCreateTrackable(set, issued, name, 4, &id), 1);
    // "user" needs five bytes and was given four, so the name is not copied. The trackable has
    // been made all the same, and the caller has to take its id from the out parameter.
    EXPECT_STREQ(name, "xx");
    EXPECT_EQ(id, At(set, 0)->getId());
    // The same source is used a second time and gives a second trackable with an id of its own.
    int32_t second = -1;
    EXPECT_EQ(dataSetCreateTrackable(set, issued, name, 8, &second), 1);
    EXPECT_STREQ(name, "user");
    EXPECT_EQ(dataSetHasReachedTrackableLimit(set), 0);
    EXPECT_EQ(dataSetDestroyTrackable(set, second), 1);
    // The id went with the trackable, so destroying it again answers 0 and leaves the first one in
    // place.
    EXPECT_EQ(dataSetDestroyTrackable(set, second), 0);
    ASSERT_EQ(static_cast<DataSet*>(set)->getNumTrackables(), 1);
    EXPECT_EQ(At(set, 0)->getId(), id);
}

TEST_F(CDataSets, VirtualButtonsAreReadMadeChangedAndDestroyed)
{
    void* set = Loaded();
    auto* first = static_cast<ImageTarget*>(At(set, 0));
    auto* second = static_cast<ImageTarget*>(At(set, 1));
    // The first "poster" for every function but the button list, which
    // reads the last one.
    EXPECT_EQ(imageTargetGetNumVirtualButtons(set, "poster"), 1);
    // Zeroed so that the unused third record can be recognised: a capacity of 3 with two buttons
    // leaves its id at 0.
    VirtualButtonData buttons[3] = {};
    RectangleData areas[3] = {};
    ASSERT_EQ(imageTargetGetVirtualButtons(buttons, areas, 3, set, "poster"), 1);
    EXPECT_EQ(buttons[0].id, second->getVirtualButton(0)->getId());
    EXPECT_EQ(buttons[1].id, second->getVirtualButton(1)->getId());
    EXPECT_FLOAT_EQ(areas[1].rightBottomX, 2.0f);
    EXPECT_FLOAT_EQ(areas[1].rightBottomY, 1.0f);
    EXPECT_EQ(buttons[2].id, 0);
    VirtualButtonData one[1] = {};
    // With room for one, the first of the two buttons is written and the call still reports
    // success. The caller is not told that there was another.
    ASSERT_EQ(imageTargetGetVirtualButtons(one, areas, 1, set, "poster"), 1);
    EXPECT_EQ(one[0].id, second->getVirtualButton(0)->getId());

    char name[16];
    EXPECT_EQ(imageTargetGetVirtualButtonName(set, "poster", 0, name, 16), 1);
    EXPECT_STREQ(name, "poster-b0");
    EXPECT_EQ(imageTargetGetVirtualButtonName(set, "poster", 0, name, 9), 0);  // 9 bytes, no room for the zero
    // Index 1 exists on the second poster but not on the first, which has a single button. The
    // error shows that names are read from the first one.
    EXPECT_EQ(Logged([&] { EXPECT_EQ(imageTargetGetVirtualButtonName(set, "poster", 1, name, 16), 0); }),
              (std::vector<std::string>{"imageTargetGetVirtualButtonName", "Error: Invalid virtual button index."}));

    const RectangleData area{0.1f, 0.1f, 0.4f, 0.3f};
    EXPECT_EQ(Logged([&] { EXPECT_EQ(imageTargetCreateVirtualButton(set, "poster", "new", &area), 1); }),
              (std::vector<std::string>{"imageTargetCreateVirtualButton", "Virtual Button successfully created."}));
    ASSERT_EQ(first->getNumVirtualButtons(), 2);
    EXPECT_EQ(imageTargetCreateVirtualButton(set, "poster", "bad", nullptr), 0);
    const int32_t id = virtualButtonGetId(set, "poster", "new");
    EXPECT_EQ(id, first->getVirtualButton("new")->getId());
    // An unknown button and an unknown target both give -1. A null data set gives 0 instead, as
    // the table in the last test lists.
    EXPECT_EQ(virtualButtonGetId(set, "poster", "none"), -1);
    EXPECT_EQ(virtualButtonGetId(set, "nothing", "new"), -1);
    EXPECT_EQ(virtualButtonSetEnabled(set, "poster", "new", 0), 1);
    EXPECT_FALSE(first->getVirtualButton("new")->isEnabled());
    EXPECT_EQ(virtualButtonSetEnabled(set, "poster", "new", 2), 1);  // only 1 enables
    EXPECT_FALSE(first->getVirtualButton("new")->isEnabled());
    EXPECT_EQ(virtualButtonSetEnabled(set, "poster", "new", 1), 1);
    EXPECT_TRUE(first->getVirtualButton("new")->isEnabled());
    EXPECT_EQ(virtualButtonSetSensitivity(set, "poster", "new", 1), 1);
    const RectangleData moved{0.2f, 0.2f, 0.5f, 0.4f};
    EXPECT_EQ(virtualButtonSetAreaRectangle(set, "poster", "new", &moved), 1);
    // The button hands out its area as a general type. The cast holds because the area was set
    // from a rectangle.
    const auto* changed = static_cast<const Rectangle*>(first->getVirtualButton("new")->getArea());
    EXPECT_FLOAT_EQ(changed->getRightBottomX(), 0.5f);
    EXPECT_EQ(virtualButtonSetAreaRectangle(set, "poster", "none", &moved), 0);

    EXPECT_EQ(Logged([&] { EXPECT_EQ(imageTargetDestroyVirtualButton(set, "poster", "new"), 1); }),
              std::vector<std::string>{"imageTargetDestroyVB"});
    EXPECT_EQ(first->getNumVirtualButtons(), 1);
    // The button is already gone, so the second call finds nothing and answers 0.
    EXPECT_EQ(imageTargetDestroyVirtualButton(set, "poster", "new"), 0);
    EXPECT_EQ(Logged([&] { EXPECT_EQ(imageTargetDestroyVirtualButton(set, "nothing", "new"), 0); }),
              std::vector<std::string>{"imageTargetDestroyVB"});
}

TEST_F(CDataSets, CylinderAndObjectTargetsAreSizedByName)
{
    void* set = Loaded();
    float dimensions[3] = {};
    ASSERT_EQ(cylinderTargetGetDimensions(set, "can", dimensions), 1);
    // The array holds side length, top diameter and bottom diameter, in that order; the file gives
    // 2, 1 and 1.
    EXPECT_FLOAT_EQ(dimensions[0], 2.0f);
    EXPECT_FLOAT_EQ(dimensions[1], 1.0f);
    EXPECT_FLOAT_EQ(dimensions[2], 1.0f);
    EXPECT_EQ(cylinderTargetSetSideLength(set, "can", 4.0f), 1);
    ASSERT_EQ(cylinderTargetGetDimensions(set, "can", dimensions), 1);
    EXPECT_FLOAT_EQ(dimensions[0], 4.0f);
    EXPECT_EQ(cylinderTargetSetTopDiameter(set, "can", 3.0f), 1);
    EXPECT_EQ(cylinderTargetSetBottomDiameter(set, "can", 3.0f), 1);
    ASSERT_EQ(cylinderTargetGetDimensions(set, "can", dimensions), 1);
    EXPECT_FLOAT_EQ(dimensions[2], 3.0f);

    Vec3Data size{};
    ASSERT_EQ(objectTargetGetSize(set, "toy", &size), 1);
    EXPECT_FLOAT_EQ(size.y, 2.0f);
    // Twice the size from the file, 1 2 3, so z reads 6 afterwards.
    const Vec3Data bigger{2, 4, 6};
    EXPECT_EQ(objectTargetSetSize(set, "toy", &bigger), 1);
    ASSERT_EQ(objectTargetGetSize(set, "toy", &size), 1);
    EXPECT_FLOAT_EQ(size.z, 6.0f);
    // The cylinder's name with the object functions finds the cylinder
    // (a cylinder is an object target); the object's with the cylinder
    // functions finds nothing.
    EXPECT_EQ(objectTargetGetSize(set, "can", &size), 1);
    EXPECT_EQ(cylinderTargetGetDimensions(set, "toy", dimensions), 0);
}

// Runs one table of calls twice over: with the loaded set and a name it does not have, and with
// three handles that stand for no data set. The function name and the message are compared as the
// complete log.
TEST_F(CDataSets, MissingDataSetsTargetsAndButtonsAreReported)
{
    void* set = Loaded();
    // Leaves a pointer that was once a real handle. It must be recognised as no longer known
    // without reading the memory behind it.
    void* destroyed = m_Tracker->createDataSet();
    ASSERT_EQ(objectTrackerDestroyDataSet(destroyed), 1);
    uint8_t bytes[256];
    // Filled with a pattern that is neither null nor a usable pointer, so code that took this
    // block for a data set would not get through quietly.
    std::memset(bytes, 0xA5, sizeof bytes);
    void* foreign = bytes;
    const RectangleData area{0, 0, 1, 1};
    float dimensions[3];
    Vec3Data size{};
    char name[16];
    VirtualButtonData buttons[1];
    RectangleData areas[1];
    const std::string noSet = "Error: Data set does not exist";
    struct Case
    {
        const char* function;
        // Takes the handle as its argument, so the same call can run with the loaded set and with
        // each of the bad handles.
        std::function<int32_t(void*)> call;
        int32_t result;
        std::string missing;  // logged for a target not found (empty: nothing)
        int32_t missingResult;
        std::string nullSet;  // logged for a null data set
        int32_t nullResult;
    };
    // The texts and answers are not uniform and are listed as they are. The three dataSet
    // functions end the message with a full stop and the others do not. Counting by type gives 2
    // for the loaded set, its two posters, and -1 without a data set, where 0 would pass for a
    // real count. virtualButtonGetId gives -1 for a missing target but 0 for a missing data set.
    const Case cases[] = {
        {"dataSetLoad", [](void* s) { return dataSetLoad("x.xml", kAbsolute, s); }, 0, "", 0, noSet + ".", 0},
        {"dataSetGetNumTrackableType", [](void* s) { return dataSetGetNumTrackableType(1, s); }, 2, "", 2,
         noSet + ".", -1},
        {"dataSetGetTrackableName", [&](void* s) { return dataSetGetTrackableName(s, 1 << 30, name, 16); }, 0, "",
         0, noSet + ".", 0},
        {"imageTargetGetNumVirtualButtons", [](void* s) { return imageTargetGetNumVirtualButtons(s, "nothing"); }, 0,
         "Image Target not found when trying to get number of Virtual Buttons.", 0, noSet, 0},
        {"imageTargetGetVirtualButtons",
         [&](void* s) { return imageTargetGetVirtualButtons(buttons, areas, 1, s, "nothing"); }, 0,
         "Error: Image Target could not be found.", 0, noSet, 0},
        {"imageTargetGetVirtualButtonName",
         [&](void* s) { return imageTargetGetVirtualButtonName(s, "nothing", 0, name, 16); }, 0,
         "Error: Image Target could not be found.", 0, noSet, 0},
        {"imageTargetCreateVirtualButton",
         [&](void* s) { return imageTargetCreateVirtualButton(s, "nothing", "b", &area); }, 0,
         "Image Target not found when trying to create Virtual Button.", 0, noSet, 0},
        {"virtualButtonGetId", [](void* s) { return virtualButtonGetId(s, "nothing", "b"); }, -1, "", -1, noSet, 0},
        {"virtualButtonSetEnabled", [](void* s) { return virtualButtonSetEnabled(s, "nothing", "b", 1); }, 0, "", 0,
         noSet, 0},
        {"virtualButtonSetSensitivity", [](void* s) { return virtualButtonSetSensitivity(s, "nothing", "b", 1); }, 0,
         "", 0, noSet, 0},
        {"virtualButtonSetAreaRectangle",
         [&](void* s) { return virtualButtonSetAreaRectangle(s, "nothing", "b", &area); }, 0, "", 0, noSet, 0},
        {"cylinderTargetGetDimensions", [&](void* s) { return cylinderTargetGetDimensions(s, "nothing", dimensions); },
         0, "Cylinder Target not found when trying to get dimensions.", 0, noSet, 0},
        {"cylinderTargetSetSideLength", [](void* s) { return cylinderTargetSetSideLength(s, "nothing", 1); }, 0,
         "Cylinder Target not found when trying to set sidelength.", 0, noSet, 0},
        {"cylinderTargetSetTopDiameter", [](void* s) { return cylinderTargetSetTopDiameter(s, "nothing", 1); }, 0,
         "Cylinder Target not found when trying to set top diameter.", 0, noSet, 0},
        {"cylinderTargetSetBottomDiameter", [](void* s) { return cylinderTargetSetBottomDiameter(s, "nothing", 1); },
         0, "Cylinder Target not found when trying to set bottom diameter.", 0, noSet, 0},
        {"objectTargetSetSize", [&](void* s) { return objectTargetSetSize(s, "nothing", &size); }, 0,
         "Object Target not found when trying to set size.", 0, noSet, 0},
        {"objectTargetGetSize", [&](void* s) { return objectTargetGetSize(s, "nothing", &size); }, 0,
         "Object Target not found when trying to get scale factor.", 0, noSet, 0},
    };
    for (const Case& entry : cases)
    {
        std::vector<std::string> expected{entry.function};
        if (!entry.missing.empty())
            expected.push_back(entry.missing);
        // No row expects 7, so a result that was never assigned shows up as a failure.
        int32_t result = 7;
        // Loading takes no target name, so there is nothing to miss in the loaded set. This row
        // runs with the bad handles only.
        const bool loadCase = std::strcmp(entry.function, "dataSetLoad") == 0;
        if (!loadCase)
        {
            EXPECT_EQ(Logged([&] { result = entry.call(set); }), expected) << entry.function;
            EXPECT_EQ(result, entry.missingResult) << entry.function;
        }
        // A destroyed data set and a pointer the kit never issued are looked
        // up, not read: they answer as a null one.
        for (void* handle : {static_cast<void*>(nullptr), destroyed, foreign})
        {
            // Exactly two lines are expected, the function's name and the text for a null data
            // set, whichever of the three handles was passed.
            EXPECT_EQ(Logged([&] { result = entry.call(handle); }),
                      (std::vector<std::string>{entry.function, entry.nullSet}))
                << entry.function;
            EXPECT_EQ(result, entry.nullResult) << entry.function;
        }
    }
    for (void* handle : {destroyed, foreign})
    {
        EXPECT_EQ(dataSetDestroyTrackable(handle, 1), 0);
        EXPECT_EQ(dataSetHasReachedTrackableLimit(handle), 0);
        int32_t id = -1;
        // Passes the bad pointer as the data set and as the source, so neither argument may be
        // read before it has been looked up.
        EXPECT_EQ(dataSetCreateTrackable(handle, handle, name, 16, &id), 0);
        EXPECT_EQ(objectTrackerActivateDataSet(handle), 0);
        EXPECT_EQ(startExtendedTracking(handle, At(set, 0)->getId()), 0);
    }
    // Without a name line the two answer 0 for a null data set quietly; the
    // button destroy logs its short name and the missing data set.
    EXPECT_TRUE(Logged([] {
                    // The three calls share one log, and it may hold only the two lines of the
                    // last. Anything logged by the first two would break the comparison.
                    EXPECT_EQ(dataSetDestroyTrackable(nullptr, 1), 0);
                    EXPECT_EQ(dataSetHasReachedTrackableLimit(nullptr), 0);
                    EXPECT_EQ(imageTargetDestroyVirtualButton(nullptr, "poster", "b"), 0);
                }) == (std::vector<std::string>{"imageTargetDestroyVB", noSet}));
    // Null texts and out pointers are misses, not crashes.
    EXPECT_EQ(imageTargetGetNumVirtualButtons(set, nullptr), 0);
    // The can and the toy do exist here, so the 0 comes from the null out pointer and not from a
    // failed search.
    EXPECT_EQ(cylinderTargetGetDimensions(set, "can", nullptr), 0);
    EXPECT_EQ(objectTargetGetSize(set, "toy", nullptr), 0);
    EXPECT_EQ(dataSetGetTrackableName(set, At(set, 0)->getId(), nullptr, 16), 0);
}
}
