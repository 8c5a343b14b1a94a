// The natural-feature tracker's data set and node in their least forms: a
// written data set read into image targets with buttons, multi targets and
// cylinder targets; the handles under the change guard; run-time targets;
// the node's data sets by slot and its scripted poses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;
using orvex::test::DatasetTarget;

class TrackerDataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        DatasetTarget a;
        a.name = "a";
        a.buttons = {{"up", "0 0.1 0.2 0"}, {"down", "0.3 0.1 0.5 0"}};
        writer->add(a);
        DatasetTarget b;
        b.name = "b";
        b.seed = 2;
        b.enabled = "false";
        writer->add(b);
        DatasetTarget multi;
        multi.element = "MultiTarget";
        multi.name = "box";
        multi.parts = {"a", "b"};
        writer->add(multi);
        DatasetTarget can;
        can.element = "CylinderTarget";
        can.name = "can";
        can.seed = 3;
        writer->add(can);
    }
    void TearDown() override { orvex::test::RemoveDataSetKey(); }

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
    bool loaded = false;
};

TEST_F(TrackerDataSetTest, ReadsImageMultiAndCylinderTargetsWithButtons)
{
    SmartPtr<DuridazAZO5_DataSet> set = Loaded();
    ASSERT_TRUE(loaded);
    IImageTargetDataSet* images = set->findInterface<IImageTargetDataSet>();
    ASSERT_EQ(images->getImageTargetCount(), 2);
    ImageTargetHandle* a = images->getImageTarget(0);
    EXPECT_TRUE(a->getName().equals("a"));
    EXPECT_STREQ(a->getUniqueId().c_str(), "id-a");
    EXPECT_TRUE(a->isMultiTargetPart());
    EXPECT_FALSE(images->getImageTarget(1)->getEnabled());
    EXPECT_EQ(images->getImageTarget(2), nullptr);

    VirtualButtonList* buttons = set->findInterface<IVirtualButtonDataSet>()->getVirtualButtonList(0);
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->getCount(), 2);
    float rectangle[4];
    buttons->getRecord(1)->getRectangle(rectangle);
    EXPECT_FLOAT_EQ(rectangle[2], 0.5f);
    EXPECT_EQ(buttons->getRecord(1)->getSensitivity(), 1);  // MEDIUM
    EXPECT_EQ(set->findInterface<IVirtualButtonDataSet>()->getVirtualButtonList(2), nullptr);

    IMultiTargetDataSet* multis = set->findInterface<IMultiTargetDataSet>();
    ASSERT_EQ(multis->getMultiTargetCount(), 1);
    MultiTargetHandle* box = multis->getMultiTarget(0);
    ASSERT_EQ(box->getPartCount(), 2);
    EXPECT_STREQ(box->getPartName(1), "b");
    float offset[12];
    ASSERT_TRUE(box->getPartOffset(1, offset));
    EXPECT_FLOAT_EQ(offset[9], 1.0f);  // the writer's second part at x = 1
    EXPECT_FLOAT_EQ(offset[0], 1.0f);
    EXPECT_EQ(box->addPart("a"), -1);  // already a part
    EXPECT_EQ(box->addPart("none"), -1);

    IObjectTargetDataSet* objects = set->findInterface<IObjectTargetDataSet>();
    ASSERT_EQ(objects->getObjectTargetCount(), 1);
    ObjectTargetHandle* can = objects->getObjectTarget(0);
    const KitString* subType = can->getProperties().find("targetSubType");
    ASSERT_NE(subType, nullptr);
    EXPECT_TRUE(subType->equals("CylinderTarget"));
    EXPECT_TRUE(can->getProperties().find("userSideLength")->equals("20"));
    // Scaling: refused at 0 or below, else both extents by new / old.
    float extent[3];
    can->getSecondExtent(extent);
    EXPECT_FLOAT_EQ(extent[1], 10.0f);
    for (float refused : {0.0f, -1.0f})
        EXPECT_FALSE(can->setScale(refused));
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
    ASSERT_TRUE(set->activate());
    EXPECT_FALSE(a->setName(KitString("renamed")));
    EXPECT_FALSE(can->setName(KitString("renamed")));
    EXPECT_FALSE(can->setEnabled(0));
    EXPECT_FALSE(box->setName(KitString("renamed")));
    EXPECT_FALSE(set->findInterface<IDataSet>()->unload());
    EXPECT_TRUE(a->getName().equals("a"));
    set->deactivate();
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
    const ImageBuffer image(const_cast<uint8_t*>(texture.data()), KitSize{320, 240}, 320);
    const float size[2] = {200, 150};
    EXPECT_TRUE(tracker->createTarget(KitString("mine"), KitString("u1"), size, image, KitSize{320, 240}, 0));
    EXPECT_TRUE(tracker->createTarget(KitString("mine"), KitString("u2"), size, image, KitSize{320, 240}, 0));
    const float none[2] = {0, 1};
    EXPECT_FALSE(tracker->createTarget(KitString("flat"), KitString(), none, image, KitSize{320, 240}, 0));
    EXPECT_EQ(set->findInterface<IImageTargetDataSet>()->getImageTargetCount(), 2);
    ASSERT_TRUE(set->activate());
    EXPECT_FALSE(tracker->removeTarget("mine"));
    set->deactivate();
    EXPECT_FALSE(tracker->removeTarget(nullptr));
    EXPECT_TRUE(tracker->removeTarget("mine"));
    EXPECT_EQ(set->findInterface<IImageTargetDataSet>()->getImageTargetCount(), 0);
}

TEST(TrackerNodeSeams, DataSetsBySlotAndScriptedPoses)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5"));
    SmartPtr<INode> node(graph->createNode("DuridazAZO5", nullptr));
    ASSERT_NE(node, nullptr);
    auto* tracker = static_cast<DuridazAZO5*>(node->node());
    ITracker* face = tracker->findInterface<ITracker>();
    ASSERT_NE(face, nullptr);
    IDataSet* set = face->createDataSet(2);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->slotIndex(), 2);
    ASSERT_TRUE(face->activateDataSet(set));
    EXPECT_EQ(face->getActiveDataSetCount(), 1);
    EXPECT_EQ(face->getActiveDataSet(2), set);
    // Active: its changes are refused.
    EXPECT_FALSE(set->load(StoragePath("/none.xml", kStorageFull)));
    ASSERT_TRUE(face->deactivateDataSet(set));
    // Again: its slot is in the table, so true, and its use stays ended.
    EXPECT_TRUE(face->deactivateDataSet(set));
    EXPECT_EQ(static_cast<DuridazAZO5_DataSet*>(set->getDataSet())->activeCount(), 0);
    set->release();

    IDuridazAZO5* nft = tracker->findInterface<IDuridazAZO5>();
    ASSERT_TRUE(nft->setMaxSimultaneousTargets(3));
    EXPECT_EQ(tracker->maxSimultaneousTargets(), 3);
    ASSERT_TRUE(nft->setTrackingMaskEnabled(true));
    EXPECT_TRUE(tracker->trackingMaskEnabled());
    tracker->setLastProcessingTime(0.015f);
    EXPECT_FLOAT_EQ(nft->lastProcessingTime(), 0.015f);
    EXPECT_TRUE(tracker->findInterface<IVisionTracker>()->getCameraName().equals("camera-back"));

    KitVector<DuridazAZO5::ScriptedPose> poses;
    DuridazAZO5::ScriptedPose pose{KitString("a"), TaggedByteArray("a", 2), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2}, 1u | 4u};
    poses.pushBack(pose);
    KitVector<DuridazAZO5::ScriptedButton> buttons;
    buttons.pushBack(DuridazAZO5::ScriptedButton{KitString("up"), true});
    tracker->script(poses, buttons);
    tracker->process();
    SmartPtr<AttributeList> published = graph->store().querySource("DuridazAZO5");
    ASSERT_EQ(published->size(), 1u);
    auto* got = TypeCast<AttributePose>(published->at(0));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->flags(), 5u);
    EXPECT_TRUE(got->payload() == TaggedByteArray("a", 2));
    EXPECT_FLOAT_EQ(got->pose()[11], 2.0f);
    SmartPtr<AttributeList> pressed = graph->store().querySource("VirtualButtonTracker");
    ASSERT_EQ(pressed->size(), 1u);
    EXPECT_TRUE(TypeCast<AttributeBoolean>(pressed->at(0))->get());
    published = nullptr;
    pressed = nullptr;
    node = nullptr;
    graph->tearDown();
}
