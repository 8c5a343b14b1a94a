// The natural-feature tracker node and its data sets reached through their
// interface adapters only, as the application and the other nodes reach
// them: tables in registration order with type ids by address, a data set
// made, loaded, activated into a slot and refused changes while in use,
// slots emptied by a successor, the pyramid the node asks for, and the
// counted usage-event sender.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;

namespace
{
void ExpectTable(const Interface& face, const std::vector<TypeId>& types)
{
    ASSERT_EQ(face.interfaceCount(), types.size());
    for (uint64_t i = 0; i < types.size(); ++i)
    {
        SCOPED_TRACE(types[i]);
        EXPECT_EQ(face.interfaceTypeAt(i), types[i]);
        EXPECT_STREQ(face.interfaceNameAt(i), types[i]);
    }
    EXPECT_EQ(face.interfaceTypeAt(types.size()), nullptr);
    EXPECT_EQ(face.interfaceNameAt(types.size()), nullptr);
}

CameraCalibration Calibration(float width, float height)
{
    CameraCalibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.focalX = calibration.focalY = width;
    calibration.principalX = width / 2;
    calibration.principalY = height / 2;
    calibration.updateDerived();
    return calibration;
}

// A data set that offers only "IDataSet": no tracker takes it.
class ForeignDataSet : public BaseDataSet
{
public:
    class Face final : public IDataSet
    {
    public:
        explicit Face(BaseDataSet* owner) : IDataSet(owner, owner->interfaces()) {}
    };
    ForeignDataSet() : m_Face(new Face(this))
    {
        registerInterface(IDataSet::interfaceName(), IDataSet::typeId(), m_Face);
    }
    ~ForeignDataSet() override { delete m_Face; }
    IDataSet* face() const { return m_Face; }

private:
    Face* m_Face;
};
}

class TrackerInterfaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        writer->add(orvex::test::ButtonedImageTargetOf("a", 1));
        writer->add(orvex::test::ImageTargetOf("b", 2));
        writer->add(orvex::test::MultiTargetOf("box", {"a", "b"}));
        writer->add(orvex::test::CylinderTargetOf("can", 3));
        path = writer->write(folder.path(""), "set", {});
        graph = SmartPtr<NodeGraph>(NodeGraph::create());
        graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5"));
        node = SmartPtr<INode>(graph->createNode("DuridazAZO5", nullptr));
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override { orvex::test::RemoveDataSetKey(); }

    StoragePath Description() const { return StoragePath(path.c_str(), kStorageFull); }

    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    std::string path;
    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> node;
};

TEST_F(TrackerInterfaces, ADataSetLivesThroughTheAdaptersAlone)
{
    ITracker* tracker = node->find<ITracker>();
    ASSERT_NE(tracker, nullptr);
    ExpectTable(*tracker, {INode::typeId(), ITracker::typeId(), IVisionTracker::typeId(), IDuridazAZO5::typeId(),
                           IVENMMessageSender::typeId()});
    // Ids compare by address: the same text elsewhere is no id.
    static const char lookAlike[] = "ITracker";
    Interface* untouched = nullptr;
    EXPECT_FALSE(tracker->queryInterface(lookAlike, &untouched));
    EXPECT_EQ(untouched, nullptr);
    ASSERT_TRUE(tracker->init());

    IDataSet* dataSet = tracker->createDataSet(3);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(dataSet->slotIndex(), 3);
    ExpectTable(*dataSet, {IDataSet::typeId(), IImageTargetDataSet::typeId(), IMultiTargetDataSet::typeId(),
                           IObjectTargetDataSet::typeId(), IVirtualButtonDataSet::typeId(),
                           IDuridazAZO5_DataSet::typeId()});
    auto* images = dataSet->find<IImageTargetDataSet>();
    auto* multis = dataSet->find<IMultiTargetDataSet>();
    auto* objects = dataSet->find<IObjectTargetDataSet>();
    auto* buttons = dataSet->find<IVirtualButtonDataSet>();
    auto* own = dataSet->find<IDuridazAZO5_DataSet>();
    // Every adapter counts for the data set: the caller's one reference.
    EXPECT_EQ(images->getRefCount(), 1);
    EXPECT_EQ(own->getRefCount(), 1);
    // Nothing loaded: no targets and no multi target can be made.
    EXPECT_EQ(own->targetSet(), nullptr);
    EXPECT_EQ(images->getImageTargetCount(), 0);
    EXPECT_EQ(images->getImageTarget(0), nullptr);
    EXPECT_EQ(multis->createMultiTarget("early"), nullptr);

    ASSERT_TRUE(dataSet->load(Description()));
    ASSERT_NE(own->targetSet(), nullptr);
    EXPECT_EQ(own->targetSet()->dataSetId, 3);
    ASSERT_EQ(images->getImageTargetCount(), 2);
    EXPECT_EQ(buttons->getImageTargetCount(), 2);
    EXPECT_EQ(multis->getMultiTargetCount(), 1);
    EXPECT_EQ(objects->getObjectTargetCount(), 1);
    EXPECT_TRUE(images->getImageTarget(1)->getName().equals("b"));
    EXPECT_EQ(buttons->getVirtualButtonList(0)->getVirtualButtonCount(), 2);
    EXPECT_TRUE(multis->getMultiTarget(0)->getName().equals("box"));
    EXPECT_TRUE(objects->getObjectTarget(0)->getName().equals("can"));
    for (const int32_t index : {-1, 2})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(images->getImageTarget(index), nullptr);
        EXPECT_EQ(buttons->getVirtualButtonList(index), nullptr);
        EXPECT_EQ(multis->getMultiTarget(index - 1), nullptr);
        EXPECT_EQ(objects->getObjectTarget(index - 1), nullptr);
    }
    // A multi target's name is taken once; a made one goes again.
    EXPECT_EQ(multis->createMultiTarget("box"), nullptr);
    MultiTargetHandle* pair = multis->createMultiTarget("pair");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(multis->getMultiTarget(1), pair);
    EXPECT_TRUE(multis->destroyMultiTarget(pair));
    EXPECT_FALSE(multis->destroyMultiTarget(pair));

    // Slot 3 of an empty table: the entries before it stay empty.
    ASSERT_TRUE(tracker->activateDataSet(dataSet));
    EXPECT_EQ(tracker->getActiveDataSetCount(), 1);
    for (const int32_t index : {-1, 0, 1, 2, 4})
        EXPECT_EQ(tracker->getActiveDataSet(index), nullptr) << index;
    EXPECT_EQ(tracker->getActiveDataSet(3), dataSet);
    // In use, nothing of it changes.
    EXPECT_FALSE(dataSet->load(Description()));
    EXPECT_FALSE(dataSet->unload());
    EXPECT_EQ(multis->createMultiTarget("late"), nullptr);
    EXPECT_FALSE(multis->destroyMultiTarget(multis->getMultiTarget(0)));
    EXPECT_FALSE(own->destroyTargetsNamed("b"));
    EXPECT_EQ(images->getImageTargetCount(), 2);
    EXPECT_EQ(multis->getMultiTargetCount(), 1);

    // A successor takes slot 3 and leaves it: the slot is empty, yet
    // deactivating the first data set still ends its use.
    IDataSet* successor = tracker->createDataSet(3);
    ASSERT_TRUE(tracker->activateDataSet(successor));
    EXPECT_EQ(tracker->getActiveDataSet(3), successor);
    ASSERT_TRUE(tracker->deactivateDataSet(successor));
    EXPECT_EQ(tracker->getActiveDataSetCount(), 0);
    EXPECT_FALSE(dataSet->unload());
    EXPECT_TRUE(tracker->deactivateDataSet(dataSet));
    EXPECT_TRUE(dataSet->unload());
    EXPECT_EQ(own->targetSet(), nullptr);
    // A slot outside the table, or a data set no tracker of this kind
    // takes, is refused.
    IDataSet* far = tracker->createDataSet(7);
    EXPECT_FALSE(tracker->deactivateDataSet(far));
    SmartPtr<ForeignDataSet> foreign(new ForeignDataSet());
    EXPECT_FALSE(tracker->activateDataSet(foreign->face()));
    far->release();
    successor->release();
    dataSet->release();

    // The pyramid the node asks for: three levels, four above 640 pixels.
    auto* vision = tracker->find<IVisionTracker>();
    struct Case
    {
        float width, height;
        std::vector<std::pair<int32_t, int32_t>> levels;
    };
    const Case cases[] = {{640, 480, {{640, 480}, {320, 240}, {160, 120}}},
                          {1280, 720, {{1280, 720}, {640, 360}, {320, 180}, {160, 90}}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        const CameraCalibration calibration = Calibration(c.width, c.height);
        ASSERT_TRUE(vision->setCalibration(&calibration));
        KitVector<ImageFormatRecord> formats;
        ASSERT_TRUE(vision->getImageFormats(formats));
        ASSERT_EQ(formats.size(), c.levels.size());
        for (uint64_t i = 0; i < formats.size(); ++i)
        {
            EXPECT_EQ(formats[i].width, c.levels[i].first);
            EXPECT_EQ(formats[i].height, c.levels[i].second);
            EXPECT_EQ(formats[i].format, static_cast<uint32_t>(kPixelFormatGrayscale));
            EXPECT_EQ(formats[i].first, i == 0 ? 1 : 0);
        }
    }
    // A calibration without an area is refused, and the node still asks
    // for the pyramid of the one before.
    const CameraCalibration none;
    EXPECT_FALSE(vision->setCalibration(&none));
    KitVector<ImageFormatRecord> formats;
    ASSERT_TRUE(vision->getImageFormats(formats));
    ASSERT_EQ(formats.size(), 4u);
    EXPECT_EQ(formats[0].width, 1280);
}

TEST_F(TrackerInterfaces, TheSenderAdapterHoldsOneCountOfItsSender)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    SmartPtr<UsageEventSink> other(new UsageEventSink());
    auto* sender = node->find<IVENMMessageSender>();
    ASSERT_NE(sender, nullptr);
    sender->setUsageEventQueue(sink.get());
    EXPECT_EQ(sink->getRefCount(), 2);
    // The held sender again changes nothing.
    sender->setUsageEventQueue(sink.get());
    EXPECT_EQ(sink->getRefCount(), 2);
    sender->setUsageEventQueue(other.get());
    EXPECT_EQ(sink->getRefCount(), 1);
    EXPECT_EQ(other->getRefCount(), 2);
    sender->setUsageEventQueue(nullptr);
    EXPECT_EQ(other->getRefCount(), 1);
    // The adapter goes with its node and lets its sender go.
    SmartPtr<DuridazAZO5> alone(new DuridazAZO5());
    alone->findInterface<IVENMMessageSender>()->setUsageEventQueue(sink.get());
    EXPECT_EQ(sink->getRefCount(), 2);
    alone = nullptr;
    EXPECT_EQ(sink->getRefCount(), 1);
}
