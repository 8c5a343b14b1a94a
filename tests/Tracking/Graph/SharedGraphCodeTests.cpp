// Adapters, ports and factories; attribute accessors and lists; source links
// and source queries; recording rings and 16-bit frame copies; device
// profiles; the three-to-one reduction and the exposure step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/RecordingWorker.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Graph/SourceNode.h"
#include "tests/support/KitGraphFixtures.h"

namespace VRIX
{
namespace
{
using orvex::test::CountingNode;
using orvex::test::RecordingListener;

// ---- adapters and ports ---------------------------------------------------------

TEST(Adapters, ReleasedAdaptersLiveWithTheirNodeAndMissesLeaveTheOutValue)
{
    std::atomic<int> deleted{0};
    SmartPtr<CountingNode> node(new CountingNode("Counting", &deleted, 1, 1));
    Interface* found = nullptr;
    ASSERT_TRUE(node->getINode()->queryInterface(INode::typeId(), &found));
    {
        SmartPtr<Interface> held(found);
        EXPECT_EQ(node->getRefCount(), 2);
    }
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(found->getRefCount(), 1);  // the node's count
    EXPECT_EQ(found->typeName(), INode::typeId());

    Interface* untouched = reinterpret_cast<Interface*>(0x10);
    EXPECT_FALSE(found->queryInterface(ISourceNode::typeId(), &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<Interface*>(0x10));

    // Ports: an index equal to the count is out of range; the tag and the
    // flag word go through INode.
    INode* face = node->getINode();
    EXPECT_EQ(face->getInput(face->getInputCount()), nullptr);
    EXPECT_EQ(face->getOutput(face->getOutputCount()), nullptr);
    EXPECT_EQ(face->getInput(-1), nullptr);
    EXPECT_EQ(face->getInput(0)->getNodeInterface(), face);
    EXPECT_TRUE(face->setTag(42));
    EXPECT_EQ(face->getTag(), 42);
    EXPECT_EQ(face->getNodeFlags(), 0);

    // The same target again changes no count.
    SmartPtr<CountingNode> next(new CountingNode("Counting", &deleted, 1, 1));
    ASSERT_TRUE(node->outputPort(0)->setTarget(next->inputPort(0)));
    const int32_t count = next->getRefCount();
    EXPECT_TRUE(node->outputPort(0)->setTarget(next->inputPort(0)));
    EXPECT_EQ(next->getRefCount(), count);
    node.reset();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(next->getRefCount(), 1);
}

TEST(Adapters, RemovingEntriesKeepsTheOthersInOrder)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    orvex::test::Chain chain = orvex::test::BuildChain(*graph, {});
    IReporter* reporter = chain.reporter->node()->findInterface<IReporter>();
    RecordingListener a, b;
    // Five entries, three of them a's: b's two stay, in their order.
    reporter->addEntry(&a, 1);
    reporter->addEntry(&b, 2);
    reporter->addEntry(&a, 3);
    reporter->addEntry(&b, 4);
    reporter->addEntry(&a, 5);
    EXPECT_EQ(reporter->removeEntries(&a), 3);
    chain.step();
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(b.lastArgument, 4u);
    graph->tearDown();
}

// ---- type tests and factories ---------------------------------------------------

TEST(Factories, BothViewsOfATwoBaseSensorNodeAnswerAlike)
{
    TypedNodeFactory<Gyroscope> factory("Gyroscope");
    EXPECT_STREQ(factory.typeName(), "Gyroscope");
    BaseNode* base = factory.create();
    ASSERT_NE(base, nullptr);
    Gyroscope* whole = static_cast<Gyroscope*>(base);
    SensorNodeBase* sensorHalf = whole;
    // The BaseNode part is not the start of the object.
    EXPECT_NE(static_cast<void*>(base), static_cast<void*>(whole));
    EXPECT_EQ(static_cast<void*>(sensorHalf), static_cast<void*>(whole));
    EXPECT_EQ(sensorHalf->baseNode(), base);

    char copy[sizeof("Gyroscope")];
    std::memcpy(copy, "Gyroscope", sizeof(copy));
    for (TypeId id : {Gyroscope::typeId(), BaseNode::typeId(), Object::typeId(), BaseType::typeId()})
    {
        EXPECT_TRUE(base->matchesType(id)) << id;
        EXPECT_TRUE(sensorHalf->matchesType(id)) << id;
    }
    for (TypeId id : {Accelerometer::typeId(), static_cast<TypeId>(copy)})
    {
        EXPECT_FALSE(base->matchesType(id)) << id;
        EXPECT_FALSE(sensorHalf->matchesType(id)) << id;
    }
    EXPECT_EQ(sensorHalf->typeName(), Gyroscope::typeId());
    EXPECT_EQ(base->typeName(), Gyroscope::typeId());
    delete base;  // the node's own destructor
}

TEST(Factories, EveryAttributeClassAnswersItsChain)
{
    const TypeId ids[] = {AttributeBLOB::typeId(),       AttributeBoolean::typeId(),
                          AttributeImage::typeId(),      AttributeBitMask::typeId(),
                          AttributePose::typeId(),       AttributeString::typeId(),
                          AttributeVec2F::typeId(),      AttributeVec3F::typeId(),
                          AttributeVec4F::typeId(),      AttributeVec8F::typeId(),
                          AttributeVecVec2F::typeId(),   AttributeVecVec3F::typeId(),
                          AttributePointCorrespondences::typeId(), AttributeCameraFrame::typeId(),
                          AttributeSmartPtr::typeId(),   AttributeMesh::typeId()};
    AttributePool pool;
    ASSERT_EQ(RegisterAttributeFactories(pool), 16);
    for (TypeId id : ids)
    {
        SmartPtr<BaseAttribute> attribute(pool.acquire(id));
        ASSERT_TRUE(attribute) << id;
        EXPECT_EQ(attribute->typeName(), id);
        EXPECT_TRUE(attribute->isPooled());
        for (TypeId chain : {id, BaseAttribute::typeId(), Attribute::typeId(), BaseType::typeId()})
            EXPECT_TRUE(attribute->matchesType(chain)) << id;
        EXPECT_FALSE(attribute->matchesType(Object::typeId())) << id;
    }
}

// ---- accessors and lists --------------------------------------------------------

TEST(AttributeAccessors, TimesFlagsParentsAndPointLists)
{
    AttributePool pool;
    RegisterAttributeFactories(pool);

    // The duration flag survives reset and reuse; note and third time do not.
    AttributeVec3F* sample = pool.acquire<AttributeVec3F>();
    EXPECT_FALSE(sample->hasDuration());
    sample->setDuration(KitTimestamp::fromSeconds(0.1));
    sample->setNote("note");
    sample->setAuxTime(KitTimestamp::fromSeconds(3));
    const float value[3] = {1, 2, 3};
    sample->set(value);
    sample->reset();
    EXPECT_TRUE(sample->hasDuration());
    EXPECT_EQ(sample->duration().toNanoseconds(), 100000000);
    EXPECT_TRUE(sample->note().empty());
    EXPECT_EQ(sample->auxTime().toNanoseconds(), 0);
    EXPECT_EQ(sample->get()[2], 0.0f);
    SmartPtr<AttributeVec3F> held(sample);

    // The parent already stored: no count changes.
    SmartPtr<AttributeVec2F> parent(pool.acquire<AttributeVec2F>());
    SmartPtr<AttributeVec2F> child(pool.acquire<AttributeVec2F>());
    child->setParent(parent.get());
    const int32_t count = parent->getRefCount();
    child->setParent(parent.get());
    EXPECT_EQ(parent->getRefCount(), count);

    // An empty point list leaves count 0 and keeps the storage.
    SmartPtr<AttributeVecVec2F> points(pool.acquire<AttributeVecVec2F>());
    KitVector<Point2F> four;
    four.resize(4);
    points->setPoints(four);
    const uint64_t capacity = points->points().capacity();
    points->setPoints(KitVector<Point2F>());
    EXPECT_EQ(points->points().size(), 0u);
    EXPECT_EQ(points->points().capacity(), capacity);

    // A bit mask keeps its size and bits through reset.
    SmartPtr<AttributeBitMask> mask(pool.acquire<AttributeBitMask>());
    mask->getMask()->resize(KitSize{16, 4});
    mask->getMask()->clear();
    mask->getMask()->set(3, 2, true);
    mask->reset();
    EXPECT_EQ(mask->getMask()->width(), 16);
    EXPECT_TRUE(mask->getMask()->get(3, 2));
}

TEST(AttributeLists, NextRewindAndSourceQueries)
{
    AttributePool pool;
    RegisterAttributeFactories(pool);
    AttributeStore store;
    SmartPtr<AttributeList> none = store.querySource("camera");
    EXPECT_FALSE(none->next());

    // Store order, exact bytes: "camera" is not "Camera"; null matches nothing.
    const char* sources[] = {"camera", "Camera", "camera", "gyro"};
    BaseAttribute* published[4];
    for (int i = 0; i < 4; ++i)
    {
        published[i] = pool.acquire<AttributeBoolean>();
        published[i]->setSource(sources[i]);
        ASSERT_TRUE(store.publish(published[i]));
    }
    SmartPtr<AttributeList> lower = store.querySource("camera");
    ASSERT_EQ(lower->size(), 2u);
    EXPECT_EQ(lower->at(0), published[0]);
    EXPECT_EQ(lower->at(1), published[2]);
    EXPECT_EQ(store.querySource("Camera")->size(), 1u);
    EXPECT_EQ(store.querySource(nullptr)->size(), 0u);
    EXPECT_EQ(store.querySource("CAMERA")->size(), 0u);

    // next hands each entry out retained; after rewind they come again.
    const int32_t before = published[0]->getRefCount();
    {
        SmartPtr<BaseAttribute> first = lower->next();
        EXPECT_EQ(first.get(), published[0]);
        EXPECT_EQ(published[0]->getRefCount(), before + 1);
        EXPECT_EQ(lower->next().get(), published[2]);
        EXPECT_FALSE(lower->next());
        lower->rewind();
        EXPECT_EQ(lower->next().get(), published[0]);
    }
    EXPECT_EQ(published[0]->getRefCount(), before);
    lower.reset();
    store.clear();
}

TEST(SourceLinks, PopFrontOfEmptyAndDuplicates)
{
    SmartPtr<SourceNode> source(new SourceNode());
    SmartPtr<SourceLink> link(new SourceLink(source->sourceInterface()));
    EXPECT_TRUE(link->isOpen());
    EXPECT_FALSE(link->popFront());
    EXPECT_EQ(link->pendingCount(), 0u);

    SmartPtr<CountingNode> node(new CountingNode());
    link->push(node.get());
    link->push(node.get());
    EXPECT_EQ(link->pendingCount(), 2u);
    EXPECT_EQ(node->getRefCount(), 3);
    EXPECT_EQ(link->popFront().get(), node.get());
    EXPECT_EQ(link->popFront().get(), node.get());
    EXPECT_FALSE(link->popFront());
    EXPECT_EQ(node->getRefCount(), 1);
}

// ---- recording rings ---------------------------------------------------------------

struct TestSlot
{
    int value = 0;
};

TEST(RecordingRings, GrowthCases)
{
    // Twenty advances without a reader: the twentieth returns to 0 and grows.
    RecordingRing<TestSlot> ring;
    EXPECT_EQ(ring.ringSize(), 20u);
    EXPECT_EQ(ring.slotCount(), 80u);
    for (int i = 0; i < 20; ++i)
    {
        ring.slotForWrite()->value = i;
        ring.advanceWrite();
    }
    EXPECT_EQ(ring.writeIndex(), 20u);
    EXPECT_EQ(ring.ringSize(), 40u);

    // Read index 5 of a ring of 20: the unread slots 5..19 move to 25..39.
    RecordingRing<TestSlot> caught;
    for (int i = 0; i < 5; ++i)
    {
        caught.slotForWrite()->value = i;
        caught.advanceWrite();
        caught.advanceRead();
    }
    for (int i = 5; i < 25; ++i)
    {
        caught.slotForWrite()->value = i;
        caught.advanceWrite();
    }
    EXPECT_EQ(caught.readIndex(), 25u);
    EXPECT_EQ(caught.writeIndex(), 5u);
    EXPECT_EQ(caught.ringSize(), 40u);
    for (uint64_t i = 5; i < 25; ++i)
        EXPECT_EQ(caught.slotIfMade(i), nullptr) << i;
    for (uint64_t i = 25; i < 40; ++i)
        EXPECT_EQ(caught.slotIfMade(i)->value, static_cast<int>(i) - 20) << i;
    // The written slots at 0..4 (values 20..24) follow the moved ones.
    std::vector<int> order;
    while (!caught.empty())
    {
        order.push_back(caught.readSlot()->value);
        caught.advanceRead();
    }
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i + 5);

    // Past 80 positions the slot array doubles to 160 and keeps every slot.
    RecordingRing<TestSlot> large;
    for (int i = 0; i < 100; ++i)
    {
        large.slotForWrite()->value = i;
        large.advanceWrite();
    }
    EXPECT_EQ(large.ringSize(), 120u);
    EXPECT_EQ(large.slotCount(), 160u);
    EXPECT_EQ(large.slotCapacity(), 160u);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_FALSE(large.empty());
        EXPECT_EQ(large.readSlot()->value, i);
        large.advanceRead();
    }
    EXPECT_TRUE(large.empty());
    large.reset();
    EXPECT_EQ(large.ringSize(), 20u);
    EXPECT_EQ(large.slotCount(), 80u);
    EXPECT_EQ(large.slotCapacity(), 160u);  // storage kept
    EXPECT_EQ(large.slotIfMade(0), nullptr);
}

TEST(RecordingRings, SixteenBitFramesCopyRowByRowIntoAWiderBuffer)
{
    std::vector<uint16_t> frame(640 * 480);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint16_t>(i * 7);
    ImageBuffer16 image;
    ASSERT_TRUE(image.resize(KitSize{656, 480}));
    image.copyFrom(frame.data(), KitSize{640, 480}, KitSize{640, 480});
    EXPECT_EQ(image.size(), (KitSize{640, 480}));
    EXPECT_EQ(image.bufferWidth(), 656);
    EXPECT_EQ(image.stride(), 656 * 2);
    EXPECT_EQ(image.format(), 0x10001102u);  // unset: RGB565
    for (int y : {0, 1, 239, 479})
        EXPECT_EQ(std::memcmp(image.row(y), frame.data() + y * 640, 640 * 2), 0) << y;
}

// ---- device profiles ----------------------------------------------------------------

TEST(DeviceProfiles, DefaultsAndClones)
{
    SmartPtr<DeviceProfile> profile(new DeviceProfile());
    EXPECT_EQ(profile->profileValue, 1.0f);
    EXPECT_EQ(profile->eyewear.sceneScale, 1.0f);
    EXPECT_TRUE(profile->sensorTable.empty());
    EXPECT_STREQ(profile->name().c_str(), "DeviceProfile");
    EXPECT_EQ(profile->gyroAssist, 2);
    EXPECT_EQ(profile->device.flag, 1);
    EXPECT_EQ(profile->device.ints[2], 1);
    EXPECT_EQ(profile->device.ints[3], 2);
    for (int i = 0; i < 16; ++i)
    {
        const float identity = i % 5 == 0 ? 1.0f : 0.0f;
        EXPECT_EQ(profile->eyewear.leftMatrix.m[i], identity);
        EXPECT_EQ(profile->eyewear.rightMatrix.m[i], identity);
    }
    profile->secondList.pushBack(new ProfileTextEntry{KitString("owned")});

    PlatformDeviceProfileProvider provider;
    provider.value = 7;
    provider.platformValues[1] = 3;
    provider.platformFactor = 0.5f;
    provider.records.resize(2);
    provider.records[1].bytes[31] = 9;
    provider.values.pushBack(4);
    SmartPtr<KitRefCounted> shared(new KitRefCounted());
    provider.references.pushBack(shared);
    const int32_t profileCount = provider.profile()->getRefCount();
    SmartPtr<DeviceProfileProvider> copy(provider.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->profile(), provider.profile());
    EXPECT_EQ(provider.profile()->getRefCount(), profileCount + 1);
    EXPECT_STREQ(copy->name().c_str(), "Default");
    EXPECT_EQ(copy->value, 7);
    ASSERT_EQ(copy->records.size(), 2u);
    EXPECT_EQ(copy->records[1].bytes[31], 9);
    EXPECT_TRUE(copy->values.empty());
    EXPECT_EQ(shared->getRefCount(), 3);
    auto* platform = static_cast<PlatformDeviceProfileProvider*>(copy.get());
    EXPECT_EQ(platform->platformValues[1], 3);
    EXPECT_EQ(platform->platformFactor, 0.5f);
    copy->records[0].bytes[0] = 1;
    EXPECT_EQ(provider.records[0].bytes[0], 0);  // own copies
    copy.reset();
    EXPECT_EQ(shared->getRefCount(), 2);
    EXPECT_EQ(provider.profile()->getRefCount(), profileCount);
}

TEST(DeviceProfiles, CameraModeListSelectionAndRelease)
{
    CameraVideoMode vga;
    vga.width = 640;
    SmartPtr<CameraModeItem> fallback(new CameraModeItem(-1, -4, CameraVideoMode()));
    SmartPtr<CameraModeItem> chosen(new CameraModeItem(0, 2, vga));
    SmartPtr<CameraModeList> list(new CameraModeList());
    EXPECT_FALSE(list->add(nullptr));
    ASSERT_TRUE(list->add(chosen.get()));
    ASSERT_TRUE(list->add(fallback.get()));
    EXPECT_EQ(list->count(), 2u);
    EXPECT_EQ(chosen->getRefCount(), 2);

    // Until a selection is made the list answers for (-1, -4).
    EXPECT_EQ(list->current().get(), fallback.get());
    list->select(0, 2);
    SmartPtr<CameraModeItem> current = list->current();
    ASSERT_EQ(current.get(), chosen.get());
    EXPECT_EQ(current->mode.width, 640);
    list->select(0, 3);
    EXPECT_FALSE(list->current());
    current.reset();

    // The list's end gives back its reference to every item.
    list.reset();
    EXPECT_EQ(chosen->getRefCount(), 1);
    EXPECT_EQ(fallback->getRefCount(), 1);
}

// ---- reduction and the exposure step --------------------------------------------------

TEST(ReduceByThree, MatchesTheBlockFormulaOnEveryColumn)
{
    // Widths through the four-wide steps and the single-pixel tail; a row
    // stride wider than the image.
    for (int width : {3, 6, 9, 12, 21, 639})
    {
        const int height = 6;
        const int stride = width + 7;
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>((i * 37 + i / 5) & 0xff);
        ImageBuffer source(pixels.data(), KitSize{width, height}, stride);
        ImageBuffer out;
        ASSERT_TRUE(ReduceByThree(source, out));
        ASSERT_EQ(out.size(), (KitSize{width / 3, 2}));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width / 3; ++x)
            {
                uint32_t sum = 0;
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx)
                        sum += pixels[static_cast<size_t>((3 * y + dy) * stride + 3 * x + dx)];
                ASSERT_EQ(out.row(y)[x], (sum * 116508u) >> 20) << width << " " << x << "," << y;
            }
    }
}

TEST(CameraControls, ExposureCompensationSteps)
{
    struct Case
    {
        float value;
        int32_t lower, upper, step;
    } cases[] = {
        {2.0f, -4, 4, 4},    // clamped to 1
        {1.0f, -4, 4, 4},    {-0.5f, -4, 4, -2}, {-3.0f, -4, 4, -4}, {0.3f, -4, 4, 1},
        {0.0f, -4, 4, 0},    {0.5f, -2, 3, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExposureCompensationStep(c.value, c.lower, c.upper), c.step) << c.value;
}
}
}
