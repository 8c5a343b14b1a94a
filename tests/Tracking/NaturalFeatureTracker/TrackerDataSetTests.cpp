// The natural-feature tracker's data set and node in their least forms: a
// written data set read into image targets with buttons, multi targets and
// cylinder targets; the handles under the change guard; run-time targets;
// the node's data sets by slot and its scripted poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;
using orvex::test::DatasetTarget;

// Queues four elements before a test runs: images "a" (with buttons) and "b" (disabled), the multi
// target "box" made of both, and the cylinder "can". A test may add to the writer or replace it
// before it calls Loaded(); only what is queued by then is written.
class TrackerDataSetTest : public ::testing::Test
{
protected:
    // The key goes in first because the loads below read signed files. If this assertion fails,
    // gtest skips the test body but still runs TearDown, so the key is removed in either case.
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        writer->add(orvex::test::ButtonedImageTargetOf("a", 1));
        DatasetTarget b = orvex::test::ImageTargetOf("b", 2);
        // Spelled in lower case on purpose: the flags test further down shows that "FALSE" leaves
        // an image target enabled.
        b.enabled = "false";
        writer->add(b);
        writer->add(orvex::test::MultiTargetOf("box", {"a", "b"}));
        writer->add(orvex::test::CylinderTargetOf("can", 3));
    }
    void TearDown() override { orvex::test::RemoveDataSetKey(); }

    // Writes the queued targets under the name "set", loads them into a new data set and returns
    // that set even when the load failed, so a test can look at what was left behind. The outcome
    // is in `loaded`, which each call overwrites.
    SmartPtr<DuridazAZO5_DataSet> Loaded(const orvex::test::DatasetOptions& options = {})
    {
        SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
        loaded = set->findInterface<IDataSet>()->load(
            StoragePath(writer->write(folder.path(""), "set", options).c_str(), kStorageFull));
        return set;
    }

    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    // Outcome of the latest Loaded() call. Tests that go on to use the targets assert it first,
    // since the pointers they fetch may be null after a failed load.
    bool loaded = false;
};

TEST_F(TrackerDataSetTest, ReadsImageMultiAndCylinderTargetsWithButtons)
{
    SmartPtr<DuridazAZO5_DataSet> set = Loaded();
    ASSERT_TRUE(loaded);
    IImageTargetDataSet* images = set->findInterface<IImageTargetDataSet>();
    // Indices follow the order in which the writer got the targets: "a" is 0 and "b" is 1. The
    // multi target and the cylinder are counted by their own interfaces.
    ASSERT_EQ(images->getImageTargetCount(), 2);
    ImageTargetHandle* a = images->getImageTarget(0);
    EXPECT_TRUE(a->getName().equals("a"));
    EXPECT_STREQ(a->getUniqueId().c_str(), "id-a");
    // "a" says nothing of this itself; it is a part because "box" names it.
    EXPECT_TRUE(a->isMultiTargetPart());
    EXPECT_FALSE(images->getImageTarget(1)->getEnabled());
    // One past the last index gives null, so a caller can probe an index without knowing the
    // count.
    EXPECT_EQ(images->getImageTarget(2), nullptr);

    // The button list is addressed by the index of its image target, not by an index of its own: 0
    // means the buttons of "a", and 2 is past the last image and gives null.
    ImageTargetButtonsHandle* buttons = set->findInterface<IVirtualButtonDataSet>()->getVirtualButtonList(0);
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->getVirtualButtonCount(), 2);
    float rectangle[4];
    buttons->getVirtualButton(1)->getRectangle(rectangle);
    EXPECT_FLOAT_EQ(rectangle[2], 0.5f);
    EXPECT_EQ(buttons->getVirtualButton(1)->getSensitivity(), 1);  // MEDIUM
    EXPECT_EQ(set->findInterface<IVirtualButtonDataSet>()->getVirtualButtonList(2), nullptr);

    IMultiTargetDataSet* multis = set->findInterface<IMultiTargetDataSet>();
    ASSERT_EQ(multis->getMultiTargetCount(), 1);
    MultiTargetHandle* box = multis->getMultiTarget(0);
    ASSERT_EQ(box->getPartCount(), 2);
    EXPECT_STREQ(box->getPartName(1), "b");
    // Twelve floats as three rows of four, the translation last in each row. So index 3 is the x
    // translation and index 9 a rotation element, 0 for an unturned part. The scripted pose
    // further down is laid out differently: nine rotation values, then the translation at 9 to 11.
    float offset[12];
    ASSERT_TRUE(box->getPartOffset(1, offset));
    EXPECT_FLOAT_EQ(offset[3], 1.0f);  // the writer's second part at x = 1
    EXPECT_FLOAT_EQ(offset[0], 1.0f);
    EXPECT_FLOAT_EQ(offset[9], 0.0f);
    // Both refusals return -1: a name the multi target already holds, and one that matches no
    // image target of the set.
    EXPECT_EQ(box->addPart("a"), -1);  // already a part
    EXPECT_EQ(box->addPart("none"), -1);

    IObjectTargetDataSet* objects = set->findInterface<IObjectTargetDataSet>();
    ASSERT_EQ(objects->getObjectTargetCount(), 1);
    ObjectTargetHandle* can = objects->getObjectTarget(0);
    // A cylinder is handed out as an object target; what tells its kind is this property. Property
    // values are text, which is why the side length below is compared with "20" and not with a
    // number.
    const KitString* subType = can->getProperties().find("targetSubType");
    ASSERT_NE(subType, nullptr);
    EXPECT_TRUE(subType->equals("CylinderTarget"));
    EXPECT_TRUE(can->getProperties().find("userSideLength")->equals("20"));
    // Scaling: refused at 0 or below, else both extents by new / old.
    float extent[3];
    can->getSecondExtent(extent);
    EXPECT_FLOAT_EQ(extent[1], 10.0f);
    // A refused factor must also leave the stored scale alone. The next accepted one divides by
    // the old scale, so a stored 0 would spoil it.
    for (float refused : {0.0f, -1.0f})
        EXPECT_FALSE(can->setScale(refused));
    // The factor is absolute and not cumulative. From 10, scale 2 gives 10 x 2 / 1 = 20, then
    // scale 3 gives 20 x 3 / 2 = 30. Multiplying the factors would give 60.
    ASSERT_TRUE(can->setScale(2.0f));
    ASSERT_TRUE(can->setScale(3.0f));
    can->getSecondExtent(extent);
    EXPECT_FLOAT_EQ(extent[1], 30.0f);
}

TEST_F(TrackerDataSetTest, HandlesChangeOnlyWhileInactiveAndLoadsFailWhole)
{
    SmartPtr<DuridazAZO5_DataSet> set = Loaded();
    ASSERT_TRUE(loaded);
    ImageTargetHandle* a = set->findInterface<IImageTargetDataSet>()->getImageTarget(0);
    ObjectTargetHandle* can = set->findInterface<IObjectTargetDataSet>()->getObjectTarget(0);
    MultiTargetHandle* box = set->findInterface<IMultiTargetDataSet>()->getMultiTarget(0);
    // From here to deactivate() the set is in use. The setters of its handles and unload() then
    // return false and change nothing, as the name of "a" read afterwards confirms.
    ASSERT_TRUE(set->activate());
    EXPECT_FALSE(a->setName(KitString("renamed")));
    EXPECT_FALSE(can->setName(KitString("renamed")));
    EXPECT_FALSE(can->setEnabled(0));
    EXPECT_FALSE(box->setName(KitString("renamed")));
    EXPECT_FALSE(set->findInterface<IDataSet>()->unload());
    EXPECT_TRUE(a->getName().equals("a"));
    set->deactivate();
    // The same call was refused while the set was active, so only the end of the use makes the
    // difference.
    EXPECT_TRUE(can->setName(KitString("renamed")));
    EXPECT_TRUE(can->getName().equals("renamed"));

    // A failing load leaves no target.
    const struct
    {
        const char* label;
        orvex::test::DatasetOptions options;
    } failures[] = {
        {"broken signature", [] { orvex::test::DatasetOptions o; o.signatureBroken = true; return o; }()},
        {"no config.info", [] { orvex::test::DatasetOptions o; o.withInfo = false; return o; }()},
        {"config.info too new", [] {
             orvex::test::DatasetOptions o;
             o.infoVersion = "6.0";
             return o;
         }()},
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.label);
        // Writes the same targets again with one thing spoiled. These failures come before any
        // target is built, hence the zero counts; a failure at a later stage can leave targets
        // behind, as the broken part file test shows.
        SmartPtr<DuridazAZO5_DataSet> failed = Loaded(f.options);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(failed->findInterface<IImageTargetDataSet>()->getImageTargetCount(), 0);
        EXPECT_EQ(failed->findInterface<IObjectTargetDataSet>()->getObjectTargetCount(), 0);
    }
}

TEST_F(TrackerDataSetTest, RunTimeTargetsComeAndGoByName)
{
    SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
    IDuridazAZO5_DataSet* tracker = set->findInterface<IDuridazAZO5_DataSet>();
    const std::vector<uint8_t>& texture = writer->texture("a");
    // The buffer points into the writer's texture, one byte per pixel in rows of 320. The
    // const_cast is there because the buffer takes a mutable pointer.
    const ImageBuffer image(const_cast<uint8_t*>(texture.data()), KitSize{320, 240}, 320);
    const float size[2] = {200, 150};
    EXPECT_TRUE(tracker->createImageTarget("mine", "u1", size, image, KitSize{320, 240}, nullptr));
    // Names need not be unique at run time: a second "mine" with another id is a second target.
    EXPECT_TRUE(tracker->createImageTarget("mine", "u2", size, image, KitSize{320, 240}, nullptr));
    const float none[2] = {0, 1};
    EXPECT_FALSE(tracker->createImageTarget("flat", "", none, image, KitSize{320, 240}, nullptr));
    // Two and not three: both targets of the same name count, and the refused "flat" left nothing
    // behind.
    EXPECT_EQ(set->findInterface<IImageTargetDataSet>()->getImageTargetCount(), 2);
    ASSERT_TRUE(set->activate());
    // Destroying is a change like any other, so it is refused while the set is active.
    EXPECT_FALSE(tracker->destroyTargetsNamed("mine"));
    set->deactivate();
    EXPECT_FALSE(tracker->destroyTargetsNamed(nullptr));
    // One call removes all targets of that name, here both, and the count drops from 2 to 0.
    EXPECT_TRUE(tracker->destroyTargetsNamed("mine"));
    EXPECT_EQ(set->findInterface<IImageTargetDataSet>()->getImageTargetCount(), 0);
}

TEST(TrackerNodeSeams, DataSetsBySlotAndScriptedPoses)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    // The factory has to be registered first, under the same name that createNode() is given. It
    // also makes the static_cast below valid, since it is the factory that builds this node type.
    graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5"));
    SmartPtr<INode> node(graph->createNode("DuridazAZO5", nullptr));
    ASSERT_NE(node, nullptr);
    auto* tracker = static_cast<DuridazAZO5*>(node->node());
    ITracker* face = tracker->findInterface<ITracker>();
    ASSERT_NE(face, nullptr);
    // The argument is the slot, which the set reports back and under which the tracker finds it
    // when active. The result is a raw pointer, and the test gives up its reference with release()
    // at the end of its use.
    IDataSet* set = face->createDataSet(2);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->slotIndex(), 2);
    ASSERT_TRUE(face->activateDataSet(set));
    // Counts the active sets and not the slots: one set in slot 2 gives 1, although slots 0 and 1
    // are empty.
    EXPECT_EQ(face->getActiveDataSetCount(), 1);
    EXPECT_EQ(face->getActiveDataSet(2), set);
    // Active: its changes are refused.
    EXPECT_FALSE(set->load(StoragePath("/none.xml", kStorageFull)));
    ASSERT_TRUE(face->deactivateDataSet(set));
    // Again: its slot is in the table, so true, and its use stays ended.
    EXPECT_TRUE(face->deactivateDataSet(set));
    // The second deactivation returned true but took nothing more off the count, which is 0 and
    // not -1.
    EXPECT_EQ(static_cast<DuridazAZO5_DataSet*>(set->getDataSet())->activeCount(), 0);
    set->release();

    // Settings are written through the interface and read back from the node, and the processing
    // time goes the other way, so both sides must share one value.
    IDuridazAZO5* nft = tracker->findInterface<IDuridazAZO5>();
    ASSERT_TRUE(nft->setMaxTrackedTargets(3));
    EXPECT_EQ(tracker->maxSimultaneousTargets(), 3);
    ASSERT_TRUE(nft->setTrackingMaskOutput(true));
    EXPECT_TRUE(tracker->trackingMaskEnabled());
    tracker->setLastProcessingTime(0.015f);
    EXPECT_FLOAT_EQ(nft->lastProcessingTime(), 0.015f);
    EXPECT_TRUE(tracker->findInterface<IVisionTracker>()->getCameraName().equals("camera-back"));

    KitVector<DuridazAZO5::ScriptedPose> poses;
    // The key joins the target's name with the number of its data set, here 2. The flags 1 and 4
    // combine to the 5 expected below, and the last of the twelve numbers is the z translation, 2.
    DuridazAZO5::ScriptedPose pose{KitString("a"), TaggedByteArray("a", 2), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2}, 1u | 4u};
    poses.pushBack(pose);
    KitVector<DuridazAZO5::ScriptedButton> buttons;
    buttons.pushBack(DuridazAZO5::ScriptedButton{KitString("up"), true});
    // script() only stores the poses and buttons; process() publishes them to the graph's store,
    // so it has to run before the queries.
    tracker->script(poses, buttons);
    tracker->process();
    SmartPtr<AttributeList> published = graph->store().querySource("DuridazAZO5");
    ASSERT_EQ(published->size(), 1u);
    auto* got = TypeCast<AttributePose>(published->at(0));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->flags(), 5u);
    EXPECT_TRUE(got->payload() == TaggedByteArray("a", 2));
    EXPECT_FLOAT_EQ(got->pose()[11], 2.0f);
    // Buttons are published under a source name of their own, apart from the poses, which are
    // found under the node's type name.
    SmartPtr<AttributeList> pressed = graph->store().querySource("VirtualButtonTracker");
    ASSERT_EQ(pressed->size(), 1u);
    EXPECT_TRUE(TypeCast<AttributeBoolean>(pressed->at(0))->get());
    // The attribute lists and the node are let go before the graph is torn down. The raw pointers
    // taken from the node above must not be used after this.
    published = nullptr;
    pressed = nullptr;
    node = nullptr;
    graph->tearDown();
}

namespace
{
// A small image of 64 x 48 pixels. Both sides are multiples of 8, so it needs no padding.
DatasetTarget Image(const char* name, uint32_t seed = 1)
{
    DatasetTarget target;
    target.name = name;
    target.seed = seed;
    target.width = 64;
    target.height = 48;
    return target;
}

// One row of the table below: what to write (targets and options), then what the load must report,
// leave in the set and log.
struct Variant
{
    const char* label;
    std::vector<DatasetTarget> targets;
    orvex::test::DatasetOptions options;
    bool loads;
    // Targets in the set after the load, whether it succeeded or not. They need not be 0 on
    // failure: the row without a texture member fails with one image already built.
    int32_t images, multis, objects;
    const char* logged;  // expected error text (nullptr: nothing logged)
};

// Sets the version of the whole target set in config.info. The version of a single target's entry
// is DatasetTarget::version, and the two are refused with different messages.
orvex::test::DatasetOptions InfoVersion(const char* version)
{
    orvex::test::DatasetOptions options;
    options.infoVersion = version;
    return options;
}

// Takes the target by value, edits that copy and returns it, so a variation can be written inside
// the initialiser of the table.
template<class Edit>
DatasetTarget With(DatasetTarget target, Edit edit)
{
    edit(target);
    return target;
}

// The three lists run in parallel, one entry for each part. In translations and rotations "-"
// leaves the attribute out, and an empty list sets none at all.
DatasetTarget Multi(std::vector<std::string> parts, std::vector<std::string> translations,
                    std::vector<std::string> rotations)
{
    DatasetTarget multi;
    multi.element = "MultiTarget";
    multi.name = "box";
    multi.parts = std::move(parts);
    multi.partTranslations = std::move(translations);
    multi.partRotations = std::move(rotations);
    return multi;
}

// The keyframes text becomes the content of the cylinder's entry, so a row can put in malformed or
// missing keyframes as they stand.
DatasetTarget Cylinder(const char* version = "", const char* keyframes = "")
{
    DatasetTarget can;
    can.element = "CylinderTarget";
    can.name = "can";
    can.version = version;
    can.keyframes = keyframes;
    return can;
}
}

TEST(TrackerDataSetReading, DescriptionAndInfoVariants)
{
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    const char* tooNewSet = "This version of the Vesprin SDK is not compatible with this Device Database. "
                            "Please upgrade to a newer version of the Vesprin SDK ";
    // Rows fall into three groups. An incomplete element (no size, a bad part pose) is left out
    // and the load still succeeds. A bad config.info entry fails the load with no image built,
    // even when the image before it is good, so the entries are checked before targets are made. A
    // missing texture shows up only while targets are built, so "a" stays. For multi targets, a
    // part naming nothing costs just that part, while a part with an unreadable pose costs the
    // whole multi target.
    const Variant variants[] = {
        {"two image targets", {Image("a"), Image("b", 2)}, {}, true, 2, 0, 0, nullptr},
        {"no size: skipped", {Image("a"), With(Image("b"), [](DatasetTarget& t) { t.size = "-"; })}, {}, true, 1, 0, 0,
         nullptr},
        {"one number of size: skipped", {Image("a"), With(Image("b"), [](DatasetTarget& t) { t.size = "2"; })}, {},
         true, 1, 0, 0, nullptr},
        {"no config.info entry", {Image("a"), Image("b")},
         [] {
             orvex::test::DatasetOptions o;
             o.infoMissingTarget = true;
             return o;
         }(),
         false, 0, 0, 0, nullptr},
        {"entry of another kind", {With(Image("a"), [](DatasetTarget& t) { t.infoElement = "CylinderTarget"; })}, {},
         false, 0, 0, 0, nullptr},
        {"no texture member", {Image("a"), With(Image("b"), [](DatasetTarget& t) { t.withTexture = false; })}, {},
         false, 1, 0, 0, nullptr},
        {"target set major 6", {Image("a")}, InfoVersion("6.0"), false, 0, 0, 0, tooNewSet},
        {"image entry major 6", {With(Image("a"), [](DatasetTarget& t) { t.version = "6.1"; })}, {}, false, 0, 0, 0,
         "not compatible with target called: a. Please upgrade to a newer version of the Vesprin SDK "},
        {"cylinder entry major 5", {Image("a"), Cylinder("5.0")}, {}, false, 0, 0, 0,
         "not compatible with target called: can. Please"},
        {"cylinder entry without keyframes", {Image("a"), Cylinder("4.0", "\n")}, {}, false, 0, 0, 0, nullptr},
        {"cylinder keyframe rotation not AR", {Image("a"), Cylinder("4.0", "<Keyframe name=\"k\" translation=\"0 0 1\" rotation=\"AD: 0 1 0 0\"/>")},
         {}, false, 0, 0, 0, nullptr},
        {"cylinder with a poseless keyframe", {Image("a"), Cylinder("4.0", "<PoselessKeyframe name=\"k\"/>")}, {},
         true, 1, 0, 1, nullptr},
        {"an object-target entry is never accepted",
         {Image("a"), With(Image("thing"), [](DatasetTarget& t) {
              // The element, its entry and the three-number size agree, and 4.0 is a version that
              // cylinder entries load with. So it is the kind itself that is refused.
              t.element = "ObjectTarget";
              t.size = "1 2 3";
              t.infoElement = "ObjectTarget";
              t.version = "4.0";
          })},
         {}, false, 0, 0, 0, nullptr},
        {"multi with a part naming nothing: part skipped",
         {Image("a"), Multi({"a", "ghost"}, {}, {})}, {}, true, 1, 1, 0, nullptr},
        {"multi part without rotation: dropped",
         {Image("a"), Image("b"), Multi({"a", "b"}, {}, {"AD: 1 0 0 0", "-"})}, {}, true, 2, 0, 0, nullptr},
        {"multi part with two translation numbers: dropped",
         {Image("a"), Multi({"a"}, {"1 2"}, {})}, {}, true, 1, 0, 0, nullptr},
        {"multi part with a three-number segment: dropped",
         {Image("a"), Multi({"a"}, {}, {"AD: 1 0 0"})}, {}, true, 1, 0, 0, nullptr},
        {"multi part with a quaternion text", {Image("a"), Multi({"a"}, {}, {"0 0 0 2"})}, {}, true, 1, 1, 0, nullptr},
    };
    for (const Variant& v : variants)
    {
        SCOPED_TRACE(v.label);
        // Writer, folder, set and log capture are new for each row, so neither files nor log lines
        // carry over. The capture is made before the load, or the load's messages would be missed.
        orvex::test::DatasetWriter writer(extractor);
        for (const DatasetTarget& t : v.targets)
            writer.add(t);
        orvex::test::SignedDataSetFolder folder;
        SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
        orvex::test::KitLogCapture log;
        const bool loaded = set->findInterface<IDataSet>()->load(
            StoragePath(writer.write(folder.path(""), "set", v.options).c_str(), kStorageFull));
        EXPECT_EQ(loaded, v.loads);
        EXPECT_EQ(static_cast<int32_t>(set->imageTargets().size()), v.images);
        EXPECT_EQ(static_cast<int32_t>(set->multiTargets().size()), v.multis);
        EXPECT_EQ(static_cast<int32_t>(set->objectTargets().size()), v.objects);
        // True when an error line contains the expected text. Rows with no expected text keep it
        // false: the null test comes first in the condition, so find() is not called with a null
        // pointer.
        bool found = false;
        for (const auto& line : log.Lines())
            found = found || (v.logged != nullptr && line.level == kPLLogError &&
                              line.text.find(v.logged) != std::string::npos);
        EXPECT_EQ(found, v.logged != nullptr);
        // These rows must log nothing at any level. Skipped elements and several of the failures
        // are therefore silent, and a caller learns of them only from the result and the counts.
        if (v.logged == nullptr)
        {
            EXPECT_TRUE(log.Lines().empty());
        }
        // What was built before a failure goes with an unload.
        set->findInterface<IDataSet>()->unload();
        EXPECT_EQ(set->targetSet(), nullptr);
    }
    // This test does not use the fixture and removes the key itself. The loop uses EXPECT and not
    // ASSERT, so a failing row does not return before this line.
    orvex::test::RemoveDataSetKey();
}

TEST_F(TrackerDataSetTest, LoadedTargetsCarryKeysInfoAndDescriptionFlags)
{
    // "caps" and "odd" join the fixture's four elements. That makes four image targets and one
    // object target; the multi target is in neither element count checked below.
    DatasetTarget caps = Image("caps", 4);
    caps.enabled = "FALSE";
    caps.buttons = {{"one", "0 0.1 0.2 0"}, {"two", "0.3 0.1 0.5 0"}};
    caps.buttonEnabled = "FALSE";
    caps.unpaddedSize = "60 40";
    writer->add(caps);
    DatasetTarget odd = Image("odd", 5);
    odd.buttons = {{"bad", "0 0.1 0.2 0"}};
    // Not a known sensitivity: the button is dropped, while its target is still loaded, with an
    // empty button list.
    odd.buttonSensitivity = "extreme";
    writer->add(odd);
    SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
    IDataSet* face = set->findInterface<IDataSet>();
    // Set before the load, because the slot number goes into what the load builds: it becomes the
    // data set id and the number in each target's key.
    face->setSlotIndex(3);
    ASSERT_TRUE(face->load(StoragePath(writer->write(folder.path(""), "flags").c_str(), kStorageFull)));
    // The archive takes its name from the description: the same stem with the ending .dat.
    EXPECT_STREQ(set->archiveFileName().c_str(), "flags.dat");
    EXPECT_EQ(set->imageTargetElementCount(), 4u);
    EXPECT_EQ(set->objectTargetElementCount(), 1u);
    TrackingTargetSet* targets = set->targetSet();
    ASSERT_NE(targets, nullptr);
    EXPECT_EQ(targets->dataSetId, 3);
    TrackerImageTarget* capsTarget = set->imageTargetNamed("caps");
    ASSERT_NE(capsTarget, nullptr);
    // "FALSE" is not "false": enabled; on a button it disables.
    EXPECT_TRUE(capsTarget->getEnabled());
    EXPECT_FALSE(set->imageTargetNamed("b")->getEnabled());
    ASSERT_EQ(capsTarget->buttons().getVirtualButtonCount(), 2);
    EXPECT_FALSE(capsTarget->buttons().getVirtualButton(0)->isEnabled());
    EXPECT_EQ(set->imageTargetNamed("odd")->buttons().getVirtualButtonCount(), 0);
    // The description gives an unpadded size of 60 x 40 inside the 64 x 48 texture, and the target
    // keeps the smaller one.
    EXPECT_EQ(capsTarget->unpaddedWidth(), 60);
    EXPECT_EQ(capsTarget->unpaddedHeight(), 40);
    EXPECT_TRUE(capsTarget->key() == TaggedByteArray("caps", 3));
    EXPECT_EQ(capsTarget->targetSet(), targets);
    EXPECT_STREQ(capsTarget->getUniqueId().c_str(), "id-caps");
    const TargetInfo* info = set->targetInfos().find("caps");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->texturePath.path().c_str(), "caps.tex.jpg");
    const TargetInfo* can = set->targetInfos().find("can");
    ASSERT_NE(can, nullptr);
    // Posed keyframes first ("Lid.Top", "Base"), then the poseless side.
    ASSERT_EQ(can->keyframes.size(), 3u);
    EXPECT_TRUE(can->keyframes[0].hasPose);
    // By Pythagoras, a side of length 10 whose two radii differ by 1 rises sqrt(100 - 1), about
    // 9.95. With equal diameters, as in the tracking data test below, the lid sits at the full 10.
    EXPECT_NEAR(can->keyframes[0].translation[2], std::sqrt(99.0f), 1e-4f) << "the lid at the top rim";
    EXPECT_FALSE(can->keyframes[2].hasPose);
    EXPECT_TRUE(set->objectTargets()[0]->key() == TaggedByteArray("can", 3));

    // A second load unloads first: a new set, the old targets gone.
    DuridazAZO5_DataSet* raw = set.get();
    // The pointers fetched so far (targets, caps, infos) belong to the first load and must not be
    // used after this. The new set is only checked for being there, since it could lie at the old
    // address.
    EXPECT_TRUE(face->load(StoragePath(writer->write(folder.path(""), "again").c_str(), kStorageFull)));
    EXPECT_NE(raw->targetSet(), nullptr);
    // Four and not eight: the second load replaces the targets and does not add to them.
    EXPECT_EQ(raw->imageTargets().size(), 4u);
    // The guard: a load while in use, or during a change, changes nothing.
    ASSERT_TRUE(raw->beginUse());
    EXPECT_FALSE(face->load(StoragePath("/none.xml", kStorageFull)));
    // This is the check that counts. The path would fail to load anyway, but a load that unloaded
    // before it asked the guard would leave 0 targets here.
    EXPECT_EQ(raw->imageTargets().size(), 4u);
    raw->endUse();
    raw->endUse();  // at 0 it stays 0
    EXPECT_EQ(raw->activeCount(), 0);
    ASSERT_TRUE(raw->beginChange());
    // Use and change exclude each other in both directions: a use blocks a load, and an open
    // change blocks a new use. endChange() has to follow, or the calls below would be refused as
    // well.
    EXPECT_FALSE(raw->beginUse());
    EXPECT_FALSE(face->load(StoragePath("/none.xml", kStorageFull)));
    raw->endChange();
    EXPECT_FALSE(raw->destroyTargetsNamed("nobody"));
    EXPECT_EQ(raw->imageTargets().size(), 4u);
    // Built from an image at run time: a fifth target with its features and
    // key, registered for recovery; an image whose sides are not multiples
    // of 8 changes nothing.
    const std::vector<uint8_t>& texture = writer->texture("a");
    const ImageBuffer image(const_cast<uint8_t*>(texture.data()), KitSize{320, 240}, 320);
    const float size[2] = {2, 1.5f};
    ASSERT_TRUE(raw->createImageTarget("new", "id-new", size, image, KitSize{320, 240}, nullptr));
    ASSERT_EQ(raw->imageTargets().size(), 5u);
    // New targets are appended, so the fifth one is at index 4 and the loaded ones keep their
    // places.
    const TrackerImageTarget* made = raw->imageTargets()[4];
    EXPECT_FALSE(made->featureSet().features().empty());
    EXPECT_TRUE(made->registeredForRecovery());
    EXPECT_TRUE(made->key() == TaggedByteArray("new", static_cast<uint16_t>(raw->dataSetId())));
    // With a std::string on one side, the texts are compared and not the two pointers.
    EXPECT_EQ(made->getUniqueId().c_str(), std::string("id-new"));
    // The same pixels in the same rows of 320, but only 316 of each row are used. 316 is 39 x 8 +
    // 4, so the width is refused, and the count stays at 5.
    const ImageBuffer narrow(const_cast<uint8_t*>(texture.data()), KitSize{316, 240}, 320);
    EXPECT_FALSE(raw->createImageTarget("odd", "id-odd", size, narrow, KitSize{316, 240}, nullptr));
    EXPECT_EQ(raw->imageTargets().size(), 5u);
}

TEST_F(TrackerDataSetTest, ADescriptionWithoutTargetsLoadsWithoutItsArchive)
{
    orvex::test::DatasetWriter none(extractor);
    DatasetTarget multi;
    multi.element = "MultiTarget";
    // A multi target without parts: the description holds an element, yet none that needs anything
    // from the archive.
    multi.name = "empty";
    none.add(multi);
    const std::string xml = none.write(folder.path(""), "nothing");
    // The archive is gone before the load, so the load can succeed only if it does not open it.
    std::remove((folder.path("") + "/nothing.dat").c_str());
    SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
    EXPECT_TRUE(set->findInterface<IDataSet>()->load(StoragePath(xml.c_str(), kStorageFull)));
    // Null after a successful load. A null target set therefore does not mean that the load
    // failed.
    EXPECT_EQ(set->targetSet(), nullptr);
    EXPECT_FALSE(set->readDescription(StoragePath((folder.path("") + "/missing.xml").c_str(), kStorageFull)));
    EXPECT_EQ(set->description(), nullptr);
}

TEST(TrackerRotationText, AxisAngleListsAndQuaternions)
{
    const float h = std::sqrt(0.5f);
    // z quarter turn after an x quarter turn: q_z (x) q_x.
    const float xz[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // AD takes degrees and AR radians, in either case of letters, and the axis need not have unit
    // length. Segments split by ";" apply from left to right, each new turn multiplied on from the
    // left: the other order would give y = -0.5. Text without a tag is a quaternion and is
    // normalised, 0 3 0 4 becoming 0 0.6 0 0.8. A missing number, a trailing ";", a zero axis or a
    // NaN is refused.
    const struct
    {
        const char* text;
        bool read;
        // Order x, y, z, w. For a quarter turn about z, both z and w are h, the sine and cosine of
        // 45 degrees.
        float q[4];
    } cases[] = {
        {"AD: 0 0 1 90", true, {0, 0, h, h}},
        {"ad: 0 0 2 90", true, {0, 0, h, h}},
        {"AR: 0 0 1 1.5707963", true, {0, 0, h, h}},
        {"AD: 1 0 0 90;0 0 1 90", true, {xz[0], xz[1], xz[2], xz[3]}},
        {"AD: 1 0 0 90; 0 0 1 90", true, {xz[0], xz[1], xz[2], xz[3]}},
        {"0 0 0 2", true, {0, 0, 0, 1}},
        {"0 3 0 4", true, {0, 0.6f, 0, 0.8f}},
        {"AD", false, {0, 0, 0, 1}},
        {"AD: 1 0 0", false, {0, 0, 0, 1}},
        {"AD: 1 0 0 90;", false, {0, 0, 0, 1}},
        {"AD: 0 0 0 90", false, {0, 0, 0, 1}},
        {"1 2 3", false, {0, 0, 0, 1}},
        {"AD: 1 0 0 nan", false, {0, 0, 0, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Starts as no turn at all, which is what the refused rows expect. A parser that left
        // half-read values in q would fail the comparison.
        float q[4] = {0, 0, 0, 1};
        EXPECT_EQ(parseRotationText(c.text, q), c.read);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q[i], c.q[i], 1e-5f) << i;
    }
}

TEST(TrackerContainers, TimeWindowsStaySortedAndGrowBySixteen)
{
    TargetTimeWindows windows;
    ASSERT_TRUE(windows.set(KitString("m"), 10, 1));
    ASSERT_TRUE(windows.set(KitString("b"), 20, 2));
    // Setting an id that is already there replaces its values and adds no entry, hence two entries
    // below, with 30 and 3 for "b".
    ASSERT_TRUE(windows.set(KitString("b"), 30, 3));
    KitVector<TargetTimeWindows::Entry> entries = windows.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].id.equals("b"));
    EXPECT_EQ(entries[0].deadline, 30);
    EXPECT_EQ(entries[0].extension, 3);
    // Fourteen more ids, 102 to 115, bring the table to 16 entries. That fills the first capacity
    // exactly, so the next new id, "z", is the one that makes it grow to 32.
    for (int i = 2; i < 16; ++i)
        ASSERT_TRUE(windows.set(KitString(std::to_string(100 + i).c_str()), i, 0));
    EXPECT_EQ(windows.capacity(), 16u);
    ASSERT_TRUE(windows.set(KitString("z"), 0, 0));
    EXPECT_EQ(windows.capacity(), 32u);
    entries = windows.entries();
    // Strictly less also rules out duplicates. Digits sort before letters, so the numbered ids
    // come ahead of "b", "m" and "z".
    for (uint64_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(std::strcmp(entries[i - 1].id.c_str(), entries[i].id.c_str()), 0);

    ReportedTargets reported;
    reported.assign(KitString("t"), false);
    reported.assign(KitString("c"), true);
    reported.assign(KitString("t"), true);
    reported.assign(KitString("a"), false);
    std::vector<std::string> taken;
    // Hands over the ids whose last assignment was false and drops them from the list. "t" began
    // as false but was set to true later, so only "a" is taken.
    reported.takeUntracked([&](const KitString& id) { taken.push_back(id.c_str()); });
    EXPECT_EQ(taken, std::vector<std::string>{"a"});
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(reported[0].id.equals("c"));
    // A dropped entry's place is reused, in sorted order.
    reported.assign(KitString("b"), false);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_TRUE(reported[0].id.equals("b"));
    EXPECT_TRUE(reported[2].id.equals("t"));

    // The active table: a self-assignment changes no count; appends retain.
    SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
    IDataSet* face = set->findInterface<IDataSet>();
    KitVector<SmartPtr<IDataSet>> table;
    // A null entry, so that assigning and clearing the table must cope with empty slots too.
    table.pushBack(SmartPtr<IDataSet>());
    table.pushBack(SmartPtr<IDataSet>(face));
    // Taken with the table's own reference included. `set` keeps the object alive throughout, so
    // the count can still be read after the table is cleared.
    const int32_t held = face->getRefCount();
    table.assign(table);
    EXPECT_EQ(face->getRefCount(), held);
    table.clear();
    EXPECT_EQ(face->getRefCount(), held - 1);
}

// The tracking data of a written data set: four-level pyramids, keypoints
// as features, edgels below 250 features and none from 250, button grids,
// multi-target parts carried through their poses, and a cylinder's side
// and caps from their part files in both versions.
TEST_F(TrackerDataSetTest, LoadsTrackingDataOfEveryTargetKind)
{
    // Replaces the fixture's writer, so none of the four elements from SetUp is in this data set.
    writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
    DatasetTarget a;
    a.name = "a";
    a.buttons = {{"up", "0 0.1 0.2 0"}};
    writer->add(a);
    DatasetTarget rich;
    rich.name = "rich";
    // Raises the number of keypoints past the limit of 250, from which a target gets no edgels.
    rich.keypointBudget = 500;
    rich.width = 640;
    rich.height = 480;
    writer->add(rich);
    DatasetTarget odd;  // padded to 328 x 248, keypoints of the 325 x 243 image
    odd.name = "odd";
    // Rounded up to multiples of 8 the image becomes 328 (41 x 8) by 248 (31 x 8).
    odd.width = 325;
    odd.height = 243;
    writer->add(odd);
    DatasetTarget multi;
    multi.element = "MultiTarget";
    multi.name = "box";
    multi.parts = {"a", "odd"};
    multi.partTranslations = {"0 0 0", "0 0 -0.5"};
    // The first part stays unturned and the second turns a quarter about y, so only the second
    // one's working features should differ from its base features.
    multi.partRotations = {"AD: 1 0 0 0", "AD: 0 1 0 90"};
    writer->add(multi);
    for (uint8_t version : {1, 2})
    {
        SCOPED_TRACE(static_cast<int>(version));
        DatasetTarget can;
        can.element = "CylinderTarget";
        can.name = "can";
        can.partVersion = version;
        can.sideLength = 10.0f;
        can.topDiameter = 6.0f;
        can.bottomDiameter = 6.0f;
        // Copied out because the writer is replaced below. Targets can only be added, so each
        // round builds a new writer from all but the cylinders; otherwise the second round would
        // hold two targets named "can".
        std::vector<DatasetTarget> targets = writer->targets();
        auto fresh = std::make_unique<orvex::test::DatasetWriter>(extractor);
        for (const DatasetTarget& t : targets)
            if (t.element != "CylinderTarget")
                fresh->add(t);
        fresh->add(can);
        writer = std::move(fresh);
        SmartPtr<DuridazAZO5_DataSet> set = Loaded();
        ASSERT_TRUE(loaded);

        TrackerImageTarget* image = set->imageTargetNamed("a");
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->pyramid().size(), 4u);
        // Each level halves the one before: 320, 160, 80, 40.
        EXPECT_EQ(image->pyramid()[3].width(), 40);
        // The writer's keypoint list holds two values for each keypoint, so half its size is the
        // number of features.
        EXPECT_EQ(image->featureSet().features().size(), writer->keypoints("a").size() / 2);
        EXPECT_GT(image->featureSet().features().size(), 10u);
        // Feature weight and edgels go together: below 250 features the weight is 1 and edgels are
        // built, while "rich", at 250 or more, has weight 0 and none.
        EXPECT_EQ(image->featureWeight(), 1.0f);
        EXPECT_FALSE(image->edgelSet().working.empty());
        EXPECT_EQ(image->trackingState().edgeModel.edgelTable.size(), image->edgelSet().working.size());
        ASSERT_EQ(image->virtualButtons().size(), 1u);
        // The button covers 0.2 x 0.1 units, and at 320 pixels a unit that is 64 x 32 pixels. The
        // grid puts 6 x 3 = 18 samples on it.
        EXPECT_EQ(image->virtualButtons()[0]->samples.size(), 18u) << "64 x 32 pixels: 6 x 3";

        TrackerImageTarget* many = set->imageTargetNamed("rich");
        ASSERT_NE(many, nullptr);
        EXPECT_GE(many->featureSet().features().size(), 250u);
        EXPECT_EQ(many->featureWeight(), 0.0f);
        EXPECT_TRUE(many->edgelSet().working.empty());

        TrackerImageTarget* padded = set->imageTargetNamed("odd");
        ASSERT_NE(padded, nullptr);
        EXPECT_EQ(padded->pyramid()[0].width(), 328);
        EXPECT_EQ(padded->unpaddedWidth(), 325);
        // Coordinates are scaled by the unpadded width. Using 1 / 328 would shrink the features
        // slightly against the real image.
        EXPECT_FLOAT_EQ(padded->featureSet().baseFeatures()[0].axisU[0], 1.0f / 325.0f);

        // The second part turned a quarter about y: its working normals
        // point along x, its points lie at z = -0.5 - x.
        ASSERT_EQ(set->multiTargets().size(), 1u);
        TrackerMultiTarget* box = set->multiTargets()[0];
        ASSERT_EQ(box->getPartCount(), 2);
        EXPECT_EQ(padded->owningMultiTarget(), box);
        // features() holds the working copies, moved by the part's pose; baseFeatures() keeps them
        // in the target's own frame.
        const NaturalFeatures::TargetFeature& moved = padded->featureSet().features()[0];
        const NaturalFeatures::TargetFeature& base = padded->featureSet().baseFeatures()[0];
        EXPECT_NEAR(moved.normal[0], 1.0f, 1e-5f);
        // The quarter turn about y takes (x, y, 0) to (0, y, -x), and the translation then adds
        // -0.5 to z. A point at x = 0.2 ends at z = -0.7.
        EXPECT_NEAR(moved.P[2], -0.5f - base.P[0], 1e-5f);
        EXPECT_EQ(image->featureSet().features()[0].P[2], 0.0f);

        ASSERT_EQ(set->objectTargets().size(), 1u);
        TrackerObjectTarget* cylinder = set->objectTargets()[0];
        ASSERT_EQ(cylinder->partCount(), 3u);
        // Expected parts in their stored order, posed ones first. The kind is 1 for the lid, 2 for
        // the base and 0 for the side.
        const struct
        {
            const char* name;
            int32_t kind;
            bool posed;
        } parts[3] = {{"Lid.Top", 1, true}, {"Base", 2, true}, {"Side", 0, false}};
        for (uint64_t i = 0; i < 3; ++i)
        {
            const NaturalFeatures::ObjectTargetPart& part = cylinder->part(i);
            EXPECT_STREQ(part.target->name().c_str(), parts[i].name);
            EXPECT_EQ(part.target->edgelSurface().surfaceKind, parts[i].kind);
            EXPECT_EQ(part.hasPose, parts[i].posed);
            // The records are flat lists of numbers, 14 to a feature and 17 to an edgel, so these
            // divisions give the number of records. Both part file versions must yield the same
            // counts.
            EXPECT_EQ(part.target->featureSet().features().size(),
                      writer->partFeatureRecords("can", parts[i].name).size() / 14);
            EXPECT_EQ(part.target->edgelSet().working.size(), writer->partEdgelRecords("can", parts[i].name).size() / 17);
            EXPECT_GT(part.target->featureSet().features().size(), 5u);
            EXPECT_GT(part.target->edgelSet().working.size(), 50u);
            // With equal diameters the side stands upright, so the height equals the side length
            // of 10.
            EXPECT_FLOAT_EQ(part.target->edgelSurface().cylinder.h, 10.0f);
            // Only the side, which has no pose of its own, carries orientations for its features;
            // the lid and the base have none.
            EXPECT_EQ(part.target->featureSet().orientations().empty(), parts[i].posed);
        }
        EXPECT_FLOAT_EQ(cylinder->part(0).direction[2], 1.0f);
        EXPECT_FLOAT_EQ(cylinder->part(0).translation[2], 10.0f) << "the lid at the top rim";
        // Half a turn about x has the diagonal 1, -1, -1, and index 4 is its middle element.
        EXPECT_NEAR(cylinder->part(1).rotation[4], -1.0f, 1e-5f) << "half a turn about x";
        EXPECT_NEAR(cylinder->part(1).direction[2], -1.0f, 1e-5f) << "the base at the origin faces down";
        EXPECT_EQ(static_cast<uint64_t>(cylinder->part(2).target->featureSet().orientationHistogram()[179]),
                  cylinder->part(2).target->featureSet().features().size());
        EXPECT_GT(cylinder->featureSize[0], 0.0f);
        EXPECT_GT(cylinder->edgelSize[2], 0.0f);
        for (const char* key : {"targetSubType", "userSideLength", "sideLength", "topDiameter", "bottomDiameter"})
            EXPECT_NE(cylinder->getProperties().find(key), nullptr) << key;
    }
}

// A broken part file fails the load after every element was read; the
// object target keeps the parts that were read.
TEST_F(TrackerDataSetTest, ABrokenPartFileFailsTheLoadAndKeepsTheOtherParts)
{
    writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
    DatasetTarget can;
    can.element = "CylinderTarget";
    can.name = "can";
    // Spoils one file of the base and one of the side and leaves the lid whole, so two of the
    // three parts cannot be read.
    can.memberOverrides = {{"Base.edgels", {'B', 'X', 'N', 'P', 'L', 'A', 'N', 1, 0xff, 0xff, 0xff, 0xff}},
                           {"Side.kpts", {}}};
    writer->add(can);
    DatasetTarget a;
    a.name = "a";
    writer->add(a);
    SmartPtr<DuridazAZO5_DataSet> set = Loaded();
    EXPECT_FALSE(loaded);
    // Unlike a failure in config.info, this one leaves the target set and its targets in place. A
    // false result therefore does not mean the set is empty; unload() clears it.
    ASSERT_NE(set->targetSet(), nullptr);
    ASSERT_EQ(set->objectTargets().size(), 1u);
    // Parts that could not be read are left out and not stored half-filled, so the part that was
    // read stands at index 0.
    ASSERT_EQ(set->objectTargets()[0]->partCount(), 1u);
    EXPECT_STREQ(set->objectTargets()[0]->part(0).target->name().c_str(), "Lid.Top");
}
