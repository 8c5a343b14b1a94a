// The detector's data set: a written data set (description and signed
// archive) loaded into its database with handles, every load failure, the
// change guard, run-time targets made from an image and removed by name, and
// the detector state's timed detection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include <tinyxml.h>
#include "Tracking/NaturalFeatureTracker/DataSetInfo.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;
using orvex::test::DatasetOptions;
using orvex::test::DatasetTarget;
using orvex::test::DatasetWriter;

// GoogleTest builds a new fixture for each test, so no test sees another's engine or writer. A set
// from Made() is a local of the test body, so it is released while the state it was made with and
// the installed key still exist: TearDown and the member destructors run after the body.
class DetectorDataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without
        // the key or the engine and reports a misleading load failure. TearDown still runs in that
        // case.
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        ASSERT_TRUE(state.buildEngine());
        // The writer is handed this extractor, so its tables are filled first and stand ready when
        // a test writes an archive.
        extractor.buildTables();
        writer = std::make_unique<DatasetWriter>(extractor);
        DatasetTarget stones;
        stones.name = "stones";
        stones.seed = 3;
        writer->add(stones);
        DatasetTarget chips;
        chips.name = "chips";
        chips.seed = 4;
        // Size and enabled flag are set apart from the first target, so the load test can tell
        // values read from the description from values left at a default.
        chips.size = "2 1.5";
        chips.enabled = "false";
        writer->add(chips);
    }
    void TearDown() override { orvex::test::RemoveDataSetKey(); }

    // A data set made as the detector node makes one: its database on the
    // engine's shared tree, in slot 2.
    std::unique_ptr<DetectorNFT5_DataSet, void (*)(DetectorNFT5_DataSet*)> Made()
    {
        auto* set = new DetectorNFT5_DataSet(&state);
        // The set is reference counted. This takes the reference that the deleter below gives back
        // with release(), so the set must not be deleted directly.
        set->retain();
        // The slot is given before the database is made. The load test then expects the same 2
        // from dataSetSlot() and in the tag of each target's key.
        set->setSlotIndex(2);
        set->ensureDatabase();
        return {set, [](DetectorNFT5_DataSet* s) { s->release(); }};
    }
    static IDataSet* Face(DetectorNFT5_DataSet& set) { return set.findInterface<IDataSet>(); }
    static StoragePath Path(const std::string& text) { return StoragePath(text.c_str(), kStorageFull); }

    DetectorState state;
    // Declared before the writer, which is constructed with it: members are destroyed in reverse
    // order, so the writer goes first.
    DetectionKeypointExtractor extractor;
    std::unique_ptr<DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
};

TEST_F(DetectorDataSetTest, AWrittenDataSetLoadsItsTargetsWithHandles)
{
    auto set = Made();
    // write() returns the path of the description, and load() gets nothing else. The archive is
    // found from it: with no other name given, the base name "stones" leads to "stones.dat" beside
    // it.
    const std::string xml = writer->write(folder.path(""), "stones");
    ASSERT_TRUE(Face(*set)->load(Path(xml)));
    EXPECT_EQ(set->targetCount(), 2);
    EXPECT_STREQ(set->archiveName().c_str(), "stones.dat");  // the description's base name
    EXPECT_NE(set->targetInfos().find("chips"), nullptr);

    IImageTargetDataSet* images = set->findInterface<IImageTargetDataSet>();
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->getImageTargetCount(), 2);
    // Valid indices run from 0 to count - 1. With two targets, -1 and 2 are the nearest values
    // outside, and both give null instead of reading past the handles.
    EXPECT_EQ(images->getImageTarget(-1), nullptr);
    EXPECT_EQ(images->getImageTarget(2), nullptr);
    EXPECT_EQ(set->findInterface<IObjectTargetDataSet>()->getObjectTargetCount(), 0);
    bool sawChips = false;
    // The order of the handles is not assumed. "chips" is recognised by its name, and sawChips
    // proves after the loop that the checks inside the branch really ran.
    for (int32_t i = 0; i < 2; ++i)
    {
        ImageTargetHandle* handle = images->getImageTarget(i);
        ASSERT_NE(handle, nullptr);
        // The target id packs the data set's slot above the index, so it can't index the lists as
        // it is. For slot 2 and index 1 it is (2 << 20) | 1, and the mask leaves 1.
        const auto* target = static_cast<DetectorImageTargetHandle*>(handle)->target();
        EXPECT_EQ(target->key.tag(), 2);  // the data set's slot
        // Its features, from the archive's feature file, in its slot's list.
        EXPECT_GT(set->database()->store().lists[target->targetId & kPackedIndexMask].size(), 20u);
        if (handle->getName().equals("chips"))
        {
            sawChips = true;
            float size[2];
            handle->getSize(size);
            // Exact comparison is fine here, since 2 has an exact float form. It is the first
            // number of the size "2 1.5".
            EXPECT_EQ(size[0], 2.0f);
            EXPECT_FALSE(handle->getEnabled());  // enabled="false"
            EXPECT_STREQ(handle->getUniqueId().c_str(), "id-chips");
        }
    }
    EXPECT_TRUE(sawChips);
    // The database's features were filed under the data set's slot.
    EXPECT_EQ(set->database()->dataSetSlot(), 2);
    EXPECT_FALSE(set->database()->store().lists.empty());
}

// Each case spoils one thing in an otherwise loadable data set and then checks the same three
// results: load() is false, no image targets are left, and the change guard is free again.
TEST_F(DetectorDataSetTest, EveryLoadFailureLeavesItUnloaded)
{
    struct Case
    {
        const char* label;
        DatasetOptions options;
        std::string description;  // empty: the writer's
        // Rows that end after the options take these defaults: an empty description, replaced by
        // the writer's, and an archive that is written. A new member belongs at the end, because
        // the rows are filled by position.
        bool withData = true;
    };
    // Starts from default options and applies a single change, so a failing load can be put down
    // to the defect in the label.
    auto with = [](auto change) {
        DatasetOptions o;
        change(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"signature broken", with([](DatasetOptions& o) { o.signatureBroken = true; })},
        {"no config.info", with([](DatasetOptions& o) { o.withInfo = false; })},
        {"config.info too new", with([](DatasetOptions& o) { o.infoVersion = "6.0"; })},
        {"config.info lacks a target", with([](DatasetOptions& o) { o.infoMissingTarget = true; })},
        {"no features", with([](DatasetOptions& o) { o.withFeatures = false; })},
        {"features cut short", with([](DatasetOptions& o) { o.featuresTruncated = true; })},
        {"file names another archive", with([](DatasetOptions& o) { o.fileAttribute = "../other.dat"; })},
        {"no data file", DatasetOptions(), "", false},
        {"root not VRIXConfig", DatasetOptions(), "<Config><Tracking><ImageTarget name=\"a\" size=\"1 1\"/></Tracking></Config>"},
        {"no Tracking", DatasetOptions(), "<VRIXConfig><Other/></VRIXConfig>"},
        {"not XML", DatasetOptions(), "<VRIXConfig><Tracking>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A capture for each case, made before the load, so a message logged in one case can't
        // satisfy the check of another.
        orvex::test::KitLogCapture log;
        auto set = Made();
        const std::string xml = folder.path(std::string("case.xml"));
        // The options reach both halves of the data set: the description, for instance for the
        // file attribute, and the archive built on the next line.
        const std::string text = c.description.empty() ? writer->description(c.options) : c.description;
        const std::vector<uint8_t> data = writer->dataFile(c.options);
        // The cases share one file name. Without this, "no data file", which passes a null pointer
        // instead of data, would still find the archive left by the case before it.
        std::remove(folder.path("case.dat").c_str());
        folder.write("case", text, c.withData ? &data : nullptr);
        EXPECT_FALSE(Face(*set)->load(Path(xml)));
        EXPECT_EQ(set->findInterface<IImageTargetDataSet>()->getImageTargetCount(), 0);
        // The guard was given back: the data set can be activated.
        EXPECT_TRUE(set->activate());
        // Undoes the probe activation, so the set is released inactive at the end of the pass.
        set->deactivate();
        if (std::string(c.label) == "config.info too new")
        {
            const std::string expected = "This version of the Vesprin SDK is not compatible with this Device "
                                         "Database. Please upgrade to a newer version of the Vesprin SDK ";
            bool logged = false;
            // find() accepts a part of a line, so whatever the message adds after the expected
            // text, or a prefix before it, doesn't matter.
            for (const auto& line : log.Lines())
                logged = logged || line.text.find(expected) != std::string::npos;
            EXPECT_TRUE(logged);
        }
    }
    // Here the description itself is absent, which the table can't express, since its loop writes
    // one for each case.
    auto set = Made();
    EXPECT_FALSE(Face(*set)->load(Path(folder.path("missing.xml"))));
}

TEST_F(DetectorDataSetTest, ADescriptionWithoutTargetsNeedsNoArchive)
{
    auto set = Made();
    // The file attribute wins over the base name: "empty" alone would give "empty.dat". No archive
    // is written under either name, and the load still succeeds because there is no target to find
    // features for.
    const std::string xml = folder.write("empty", "<VRIXConfig><Tracking file=\"other.dat\"/></VRIXConfig>", nullptr);
    EXPECT_TRUE(Face(*set)->load(Path(xml)));
    EXPECT_EQ(set->targetCount(), 0);
    EXPECT_STREQ(set->archiveName().c_str(), "other.dat");
}

// Activation and change shut each other out. The test walks both directions: active first, with
// changes refused, then a change under way, with activation and a second change refused.
TEST_F(DetectorDataSetTest, TheChangeGuardExcludesActivation)
{
    auto set = Made();
    const std::string xml = writer->write(folder.path(""), "stones");
    ASSERT_TRUE(set->activate());
    EXPECT_FALSE(Face(*set)->load(Path(xml)));  // active: refused, unchanged
    EXPECT_EQ(set->targetCount(), 0);
    set->deactivate();
    // The very load that was refused now succeeds, so the refusal came from the active state and
    // not from the files, and it left nothing behind that blocks a retry.
    ASSERT_TRUE(Face(*set)->load(Path(xml)));
    ImageTargetHandle* handle = set->findInterface<IImageTargetDataSet>()->getImageTarget(0);
    ASSERT_NE(handle, nullptr);
    // A copy of the name, taken while the set is inactive. It serves to show later that the
    // refused rename changed nothing.
    const KitString before = handle->getName();
    ASSERT_TRUE(set->activate());
    EXPECT_FALSE(handle->setName(KitString("renamed")));
    EXPECT_FALSE(handle->setSize(5, 5));
    EXPECT_FALSE(handle->setEnabled(false));
    EXPECT_FALSE(Face(*set)->unload());
    // The name is that of a loaded target, so false can't mean "not found" here; it is the active
    // state that refuses.
    EXPECT_EQ(set->findInterface<IDetectorNFT5_DataSet>()->removeTarget(before.c_str()), false);
    EXPECT_TRUE(handle->getName().equals(before));
    set->deactivate();
    // While a change runs, activation is refused.
    ASSERT_TRUE(set->beginChange());
    EXPECT_FALSE(set->activate());
    // The guard admits one change at a time, and setName() counts as a change of its own. Code
    // that holds beginChange() therefore can't use the handle's setters until endChange().
    EXPECT_FALSE(handle->setName(KitString("second change")));
    set->endChange();
    EXPECT_TRUE(handle->setName(KitString("renamed")));
    EXPECT_TRUE(handle->getName().equals("renamed"));
    // The handle is not used after this, as its target is gone with the unload.
    EXPECT_TRUE(Face(*set)->unload());
}

TEST_F(DetectorDataSetTest, RunTimeTargetsAreMadeFromAnImageAndRemovedByName)
{
    auto set = Made();
    IDetectorNFT5_DataSet* detector = set->findInterface<IDetectorNFT5_DataSet>();
    // The vector stays alive for as long as the image made from its memory is in use. The
    // const_cast below is needed because ImageBuffer takes a pointer to non-const bytes.
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 9);
    const ImageBuffer image(const_cast<uint8_t*>(pixels.data()), KitSize{320, 240}, 320);
    // The same 4:3 shape as the image: 200 / 150 equals 320 / 240.
    const float size[2] = {200, 150};
    // The two calls share a name but not an id, so names need not be unique. The last argument
    // differs as well, and it shows in the target's origin: true gives 1, false gives 2.
    const int32_t first = detector->createTarget(KitString("mine"), KitString("u-1"), size, image, nullptr, 4, 40, true);
    const int32_t second = detector->createTarget(KitString("mine"), KitString("u-2"), size, image, nullptr, 4, 40, false);
    // Failure is reported as 0xFFFF, not as a negative number, so a test for < 0 would miss it.
    ASSERT_NE(first, 0xFFFF);
    ASSERT_NE(second, 0xFFFF);
    EXPECT_NE(first, second);
    IImageTargetDataSet* images = set->findInterface<IImageTargetDataSet>();
    ASSERT_EQ(images->getImageTargetCount(), 2);
    const auto* made = static_cast<DetectorImageTargetHandle*>(images->getImageTarget(0))->target();
    EXPECT_EQ(made->origin, 1);  // user-defined
    EXPECT_EQ(made->key.tag(), 2);
    EXPECT_STREQ(made->key.text().c_str(), "mine");
    EXPECT_GT(made->featureCount, 20u);
    EXPECT_EQ(static_cast<DetectorImageTargetHandle*>(images->getImageTarget(1))->target()->origin, 2);

    // An image whose sides are not multiples of 8 gives 0xFFFF.
    const std::vector<uint8_t> odd(324 * 240, 100);
    // 324 is 40 * 8 + 4, while 240 is 30 * 8, so the width alone breaks the rule.
    const ImageBuffer wide(const_cast<uint8_t*>(odd.data()), KitSize{324, 240}, 324);
    EXPECT_EQ(detector->createTarget(KitString("odd"), KitString(), size, wide, nullptr, 4, 40, true), 0xFFFF);

    // A null name and an unknown name are both answered with false, and the two targets stay for
    // the next call to remove.
    EXPECT_FALSE(detector->removeTarget(nullptr));
    EXPECT_FALSE(detector->removeTarget("other"));
    EXPECT_TRUE(detector->removeTarget("mine"));  // both
    EXPECT_EQ(images->getImageTargetCount(), 0);

    // Without the engine (released by deinit) nothing can be filed.
    state.releaseEngine();
    // Name and id aside, these are the arguments of the first successful call, so the refusal is
    // due to the released engine. The set itself outlives the engine and is still released
    // normally at the end.
    EXPECT_EQ(detector->createTarget(KitString("late"), KitString(), size, image, nullptr, 4, 40, true), 0xFFFF);
}

TEST_F(DetectorDataSetTest, TheStateTimesOneDetection)
{
    // A state of its own, so that releasing its engine leaves the fixture's untouched.
    DetectorState sliced;
    ASSERT_TRUE(sliced.buildEngine());
    EXPECT_TRUE(sliced.buildEngine());  // built already
    // Still two after the second buildEngine(), which answers true without adding verifiers again.
    EXPECT_EQ(sliced.engine()->verifiers().size(), 2u);
    sliced.timeSliced = true;
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 2);
    const ImageBuffer level(const_cast<uint8_t*>(pixels.data()), KitSize{320, 240}, 320);
    const ImageBuffer* levels[1] = {&level};
    // True means that the run went through, not that something was found: detectionRan is set
    // while the result count stays 0.
    EXPECT_TRUE(sliced.runDetection(levels, 1, nullptr, 0.0f));  // no budget: nothing
    EXPECT_TRUE(sliced.detectionRan);
    EXPECT_EQ(sliced.lastResultCount, 0);
    sliced.releaseEngine();
    EXPECT_FALSE(sliced.engineBuilt);
    CameraCalibration calibration;
    // After the release, calls that need the engine answer false, so callers may make them in any
    // state.
    EXPECT_FALSE(sliced.setCalibration(calibration));
    EXPECT_FALSE(sliced.setSlot(nullptr, 0));
}

// The limits differ by element: a set of version 5.2 and an image of 5.0 are read and 6.0 is
// refused for both, whereas a cylinder passes at 4.1 and already fails at 5.0.
TEST(DataSetInfoTest, ReadsTheTargetSetAndRefusesWhatItCannotTake)
{
    struct Case
    {
        const char* label;
        const char* xml;
        bool ok;
        // Looked at for accepted documents alone; the 0 in the refused rows is a filler.
        uint64_t entries;
    } cases[] = {
        {"image and cylinder",
         "<VRIXInfo><TargetSet version=\"5.2\"><ImageTarget name=\"b\" targetId=\"t1\" version=\"5.0\">"
         "<UnpaddedImage size=\"300 200\"/></ImageTarget><CylinderTarget name=\"a\" targetId=\"t2\" version=\"4.1\" "
         "sideLength=\"10\" topDiameter=\"4\" bottomDiameter=\"6\"><Keyframe name=\"k\" translation=\"0 0 1\" "
         "rotation=\"AR: 0 1 0 0\"/></CylinderTarget></TargetSet></VRIXInfo>",
         true, 2},
        // A cylinder entry needs a keyframe.
        {"cylinder without keyframes",
         "<VRIXInfo><TargetSet version=\"5.0\"><CylinderTarget name=\"a\" targetId=\"t\" version=\"4.0\" sideLength=\"1\" "
         "topDiameter=\"1\" bottomDiameter=\"1\"/></TargetSet></VRIXInfo>",
         false, 0},
        {"set version 6", "<VRIXInfo><TargetSet version=\"6.0\"/></VRIXInfo>", false, 0},
        {"no version", "<VRIXInfo><TargetSet/></VRIXInfo>", false, 0},
        {"other root", "<Info><TargetSet version=\"1.0\"/></Info>", false, 0},
        {"image version 6",
         "<VRIXInfo><TargetSet version=\"5.0\"><ImageTarget name=\"a\" targetId=\"t\" version=\"6.0\"/></TargetSet></VRIXInfo>",
         false, 0},
        {"cylinder version 5",
         "<VRIXInfo><TargetSet version=\"5.0\"><CylinderTarget name=\"a\" targetId=\"t\" version=\"5.0\" sideLength=\"1\" "
         "topDiameter=\"1\" bottomDiameter=\"1\"/></TargetSet></VRIXInfo>",
         false, 0},
        {"empty name",
         "<VRIXInfo><TargetSet version=\"5.0\"><ImageTarget name=\"\" targetId=\"t\" version=\"5.0\"/></TargetSet></VRIXInfo>",
         false, 0},
        {"unknown element",
         "<VRIXInfo><TargetSet version=\"5.0\"><Other name=\"a\" targetId=\"t\" version=\"1.0\"/></TargetSet></VRIXInfo>",
         false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::unique_ptr<TiXmlDocument> document(ParseXmlText(c.xml, std::strlen(c.xml)));
        // The texts are well-formed XML, so a parse failure would be a mistake in the table.
        // Stopping here keeps it from passing as a refusal by the reader.
        ASSERT_NE(document, nullptr);
        // A new table for each case, so entries of an accepted document can't add to the count of
        // the next.
        TargetInfoTable table;
        EXPECT_EQ(ReadDataSetInfoDocument(*document, table), c.ok);
        if (c.ok)
        {
            ASSERT_EQ(table.size(), c.entries);
            // The document lists "b" before "a", so finding the cylinder "a" at 0 and the image at
            // 1 shows the sorting. The kind 2 stands for a cylinder.
            EXPECT_STREQ(table[0].name.c_str(), "a");  // sorted
            EXPECT_EQ(table[0].kind, 2);
            EXPECT_FLOAT_EQ(table[0].bottomDiameter, 6.0f);
            EXPECT_EQ(table[1].unpaddedWidth, 300);
            EXPECT_EQ(table[1].versionMajor, 5);
        }
    }
    EXPECT_FALSE(ReadDataSetInfo(nullptr, *std::make_unique<TargetInfoTable>()));
}
