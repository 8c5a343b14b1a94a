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
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/ServiceHooks.h"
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
    // Declared ahead of the nodes that receive its address, because next still exists when the
    // test body ends and its destructor can then write to a live counter.
    std::atomic<int> deleted{0};
    SmartPtr<CountingNode> node(new CountingNode("Counting", &deleted, 1, 1));
    Interface* found = nullptr;
    ASSERT_TRUE(node->getINode()->queryInterface(INode::typeId(), &found));
    {
        // The adapter has no count of its own. While held exists the node's count is 2, and
        // leaving the block takes it back to 1 without deleting the node or the adapter, so found
        // can still be used below.
        SmartPtr<Interface> held(found);
        EXPECT_EQ(node->getRefCount(), 2);
    }
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(found->getRefCount(), 1);  // the node's count
    EXPECT_EQ(found->typeName(), INode::typeId());

    // 0x10 is a marker that is compared and not dereferenced. A null start value could not tell a
    // failed query that leaves the out pointer alone from one that clears it.
    Interface* untouched = reinterpret_cast<Interface*>(0x10);
    EXPECT_FALSE(found->queryInterface(ISourceNode::typeId(), &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<Interface*>(0x10));

    // Ports: an index equal to the count is out of range; the tag and the
    // flag word go through INode.
    INode* face = node->getINode();
    EXPECT_EQ(face->getInput(face->getInputCount()), nullptr);
    EXPECT_EQ(face->getOutput(face->getOutputCount()), nullptr);
    EXPECT_EQ(face->getInput(-1), nullptr);
    // This compares addresses, so the port has to lead back to the very INode object that getINode
    // returned, not to an equal one.
    EXPECT_EQ(face->getInput(0)->getNodeInterface(), face);
    EXPECT_TRUE(face->setTag(42));
    EXPECT_EQ(face->getTag(), 42);
    EXPECT_EQ(face->getNodeFlags(), 0);

    // The same target again changes no count.
    SmartPtr<CountingNode> next(new CountingNode("Counting", &deleted, 1, 1));
    ASSERT_TRUE(node->outputPort(0)->setTarget(next->inputPort(0)));
    // Read after the first connection, so the comparison below shows only what the repeated
    // setTarget call does.
    const int32_t count = next->getRefCount();
    EXPECT_TRUE(node->outputPort(0)->setTarget(next->inputPort(0)));
    EXPECT_EQ(next->getRefCount(), count);
    // Dropping the last reference deletes the source node while it is still connected. The count
    // of 1 on next is its own SmartPtr, so a dying node has to give up whatever its output ports
    // hold on their targets.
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
    // The entries of a sit first, in the middle and last, so removal is tried at both ends and
    // between two entries that stay.
    reporter->addEntry(&b, 2);
    reporter->addEntry(&a, 3);
    reporter->addEntry(&b, 4);
    reporter->addEntry(&a, 5);
    EXPECT_EQ(reporter->removeEntries(&a), 3);
    // One step calls each remaining entry once. The last argument seen by b is 4 only if its entry
    // 2 still runs before its entry 4.
    chain.step();
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(b.lastArgument, 4u);
    // The listeners are declared after the graph and so are destroyed before it. The teardown runs
    // here while b, which is still registered, exists.
    graph->tearDown();
}

// ---- type tests and factories ---------------------------------------------------

TEST(Factories, BothViewsOfATwoBaseSensorNodeAnswerAlike)
{
    TypedNodeFactory<Gyroscope> factory("Gyroscope");
    EXPECT_STREQ(factory.typeName(), "Gyroscope");
    BaseNode* base = factory.create();
    ASSERT_NE(base, nullptr);
    // The cast moves the pointer from the BaseNode part back to the start of the Gyroscope. A
    // reinterpret_cast would keep the address and give a wrong pointer, as the inequality below
    // shows.
    Gyroscope* whole = static_cast<Gyroscope*>(base);
    SensorNodeBase* sensorHalf = whole;
    // The BaseNode part is not the start of the object.
    EXPECT_NE(static_cast<void*>(base), static_cast<void*>(whole));
    // The addresses are compared as void pointers because a typed comparison would first convert
    // one side to the other's type and so hide any offset.
    EXPECT_EQ(static_cast<void*>(sensorHalf), static_cast<void*>(whole));
    EXPECT_EQ(sensorHalf->baseNode(), base);

    // The same characters, terminator included, at another address. matchesType has to refuse this
    // copy, because a type id is identified by its address and not by its text.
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
    // The factory gave out a raw pointer, so the test frees the node itself. As base does not
    // point to the start of the allocation, the delete relies on BaseNode having a virtual
    // destructor.
    delete base;  // the node's own destructor
}

TEST(Factories, EveryAttributeClassAnswersItsChain)
{
    // One id for each factory that RegisterAttributeFactories adds. A new attribute class changes
    // both this table and the 16 expected below.
    const TypeId ids[] = {AttributeBLOB::typeId(),       AttributeBoolean::typeId(),
                          AttributeImage::typeId(),      AttributeBitMask::typeId(),
                          AttributePose::typeId(),       AttributeString::typeId(),
                          AttributeVec2F::typeId(),      AttributeVec3F::typeId(),
                          AttributeVec4F::typeId(),      AttributeVec8F::typeId(),
                          AttributeVecVec2F::typeId(),   AttributeVecVec3F::typeId(),
                          AttributePointCorrespondences::typeId(), AttributeCameraFrame::typeId(),
                          AttributeSmartPtr::typeId(),   AttributeMesh::typeId()};
    // Declared before the attributes taken from it, so that it is destroyed after them.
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
        // Attributes reach BaseType through Attribute and not through Object, unlike the sensor
        // nodes above, which answer to both.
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
    // 0.1 has no exact binary form, yet the conversion has to give exactly 100000000 ns in the
    // check below.
    sample->setDuration(KitTimestamp::fromSeconds(0.1));
    sample->setNote("note");
    sample->setAuxTime(KitTimestamp::fromSeconds(3));
    const float value[3] = {1, 2, 3};
    sample->set(value);
    // Reset clears the note, the third time and the value, but keeps the duration together with
    // its flag. Code that reuses a sample therefore can't take hasDuration as a sign of a fresh
    // duration.
    sample->reset();
    EXPECT_TRUE(sample->hasDuration());
    EXPECT_EQ(sample->duration().toNanoseconds(), 100000000);
    EXPECT_TRUE(sample->note().empty());
    EXPECT_EQ(sample->auxTime().toNanoseconds(), 0);
    EXPECT_EQ(sample->get()[2], 0.0f);
    // From here the sample has an owner that gives up its reference when the test ends; until now
    // it was used through the raw pointer.
    SmartPtr<AttributeVec3F> held(sample);

    // The parent already stored: no count changes.
    SmartPtr<AttributeVec2F> parent(pool.acquire<AttributeVec2F>());
    SmartPtr<AttributeVec2F> child(pool.acquire<AttributeVec2F>());
    child->setParent(parent.get());
    // Taken after the first setParent, so any reference the child holds is already in it. Storing
    // the same parent again must neither add a second one nor drop the first.
    const int32_t count = parent->getRefCount();
    child->setParent(parent.get());
    EXPECT_EQ(parent->getRefCount(), count);

    // An empty point list leaves count 0 and keeps the storage.
    SmartPtr<AttributeVecVec2F> points(pool.acquire<AttributeVecVec2F>());
    KitVector<Point2F> four;
    four.resize(4);
    points->setPoints(four);
    const uint64_t capacity = points->points().capacity();
    // Capacity is compared with its value after the four points, so an implementation that swaps
    // in the empty vector's storage would fail here.
    points->setPoints(KitVector<Point2F>());
    EXPECT_EQ(points->points().size(), 0u);
    EXPECT_EQ(points->points().capacity(), capacity);

    // A bit mask keeps its size and bits through reset.
    SmartPtr<AttributeBitMask> mask(pool.acquire<AttributeBitMask>());
    mask->getMask()->resize(KitSize{16, 4});
    mask->getMask()->clear();
    mask->getMask()->set(3, 2, true);
    // Unlike the Vec3F value above, which goes back to zero, the mask comes through with its
    // contents. Whoever reuses one has to clear it first.
    mask->reset();
    EXPECT_EQ(mask->getMask()->width(), 16);
    EXPECT_TRUE(mask->getMask()->get(3, 2));
}

TEST(AttributeLists, NextRewindAndSourceQueries)
{
    AttributePool pool;
    RegisterAttributeFactories(pool);
    AttributeStore store;
    // A query without matches returns an empty list object and not a null pointer, so callers may
    // call next or size on it directly.
    SmartPtr<AttributeList> none = store.querySource("camera");
    EXPECT_FALSE(none->next());

    // Store order, exact bytes: "camera" is not "Camera"; null matches nothing.
    const char* sources[] = {"camera", "Camera", "camera", "gyro"};
    // These raw pointers hold no reference of their own, so they are used only until the list is
    // released and the store is cleared at the end.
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
        // Past the last entry next keeps to null and does not start over by itself; only rewind
        // does that.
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
    // On an empty link the pop returns null, and the unsigned pending count must stay 0 and not
    // wrap below it.
    EXPECT_FALSE(link->popFront());
    EXPECT_EQ(link->pendingCount(), 0u);

    SmartPtr<CountingNode> node(new CountingNode());
    link->push(node.get());
    // Duplicates are queued and not merged. Each entry holds its own reference, so the count is 1
    // for the local pointer plus 2 for the queue, which makes 3.
    link->push(node.get());
    EXPECT_EQ(link->pendingCount(), 2u);
    EXPECT_EQ(node->getRefCount(), 3);
    // The popped reference lives in a temporary and is released at the end of the statement, so
    // after both pops the count is back to 1.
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
    // The fill order matters: slotForWrite gives the slot at the write index, and advanceWrite
    // then moves past it. After the twentieth advance, wrapping to 0 would meet the read index,
    // still 0, so the ring grows to 40 and writing goes on at 20.
    for (int i = 0; i < 20; ++i)
    {
        ring.slotForWrite()->value = i;
        ring.advanceWrite();
    }
    EXPECT_EQ(ring.writeIndex(), 20u);
    EXPECT_EQ(ring.ringSize(), 40u);

    // Read index 5 of a ring of 20: the unread slots 5..19 move to 25..39.
    RecordingRing<TestSlot> caught;
    // Each write is read at once, which brings both indexes to 5 while the ring is empty and still
    // 20 long.
    for (int i = 0; i < 5; ++i)
    {
        caught.slotForWrite()->value = i;
        caught.advanceWrite();
        caught.advanceRead();
    }
    // Values 5 to 19 go to slots 5 to 19, then the index wraps and 20 to 24 go to slots 0 to 4.
    // The write index then meets the read index at 5, and the ring has to grow in the middle of
    // unread data.
    for (int i = 5; i < 25; ++i)
    {
        caught.slotForWrite()->value = i;
        caught.advanceWrite();
    }
    EXPECT_EQ(caught.readIndex(), 25u);
    EXPECT_EQ(caught.writeIndex(), 5u);
    EXPECT_EQ(caught.ringSize(), 40u);
    // slotIfMade looks without creating a slot. The moved slots must leave nothing behind, as two
    // positions sharing one slot would overwrite each other; null here means the next write gets a
    // new one.
    for (uint64_t i = 5; i < 25; ++i)
        EXPECT_EQ(caught.slotIfMade(i), nullptr) << i;
    // Each slot moved up by the 20 added positions, so position 25 holds value 5 and position 39
    // holds value 19.
    for (uint64_t i = 25; i < 40; ++i)
        EXPECT_EQ(caught.slotIfMade(i)->value, static_cast<int>(i) - 20) << i;
    // The written slots at 0..4 (values 20..24) follow the moved ones.
    std::vector<int> order;
    // Reading starts at 25, runs to 39, wraps at 40 and ends with slots 0 to 4, which gives the
    // values 5 to 24 in the order they were written.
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
    // With the read index still at 0, the ring grows by 20 at advances 20, 40, 60, 80 and 100,
    // ending at 120. The step from 80 to 100 is the first that needs more than the 80 slots.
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
    // Reset brings the ring and slot counts back to their starting sizes and drops the slots
    // themselves, while the array keeps the room it has grown to.
    large.reset();
    EXPECT_EQ(large.ringSize(), 20u);
    EXPECT_EQ(large.slotCount(), 80u);
    EXPECT_EQ(large.slotCapacity(), 160u);  // storage kept
    EXPECT_EQ(large.slotIfMade(0), nullptr);
}

TEST(RecordingRings, SixteenBitFramesCopyRowByRowIntoAWiderBuffer)
{
    // The values wrap at 16 bits, but each row starts 640 * 7 = 4480 higher than the one before,
    // and that sequence repeats only after 512 rows. All 480 rows therefore start differently, and
    // a row copied to the wrong place shows up.
    std::vector<uint16_t> frame(640 * 480);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint16_t>(i * 7);
    ImageBuffer16 image;
    ASSERT_TRUE(image.resize(KitSize{656, 480}));
    // Source rows are 640 pixels apart and target rows 656. One block copy would put row y 16 * y
    // pixels too early, so the rows have to be copied one by one.
    image.copyFrom(frame.data(), KitSize{640, 480}, KitSize{640, 480});
    EXPECT_EQ(image.size(), (KitSize{640, 480}));
    EXPECT_EQ(image.bufferWidth(), 656);
    // The stride is in bytes, 1312 here, while bufferWidth is in pixels.
    EXPECT_EQ(image.stride(), 656 * 2);
    EXPECT_EQ(image.format(), 0x10001102u);  // unset: RGB565
    for (int y : {0, 1, 239, 479})
        EXPECT_EQ(std::memcmp(image.row(y), frame.data() + y * 640, 640 * 2), 0) << y;
}

// ---- device profiles ----------------------------------------------------------------

TEST(DeviceProfiles, RecordsStartAtTheirDefaults)
{
    SmartPtr<DeviceProfile> profile(new DeviceProfile());
    EXPECT_STREQ(profile->typeName(), "DeviceProfile");
    EXPECT_EQ(profile->version, 1.0f);
    EXPECT_EQ(profile->gyroAssist, 2);
    EXPECT_EQ(profile->supported, 1);
    EXPECT_EQ(profile->gpuTiling, 1);
    EXPECT_EQ(profile->gpuNpotTextures, 2);
    EXPECT_EQ(profile->eyewear.defaultSceneScale, 1.0f);
    for (int i = 0; i < 16; ++i)
    {
        // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so both eyewear
        // transformations start as the identity.
        const float identity = i % 5 == 0 ? 1.0f : 0.0f;
        EXPECT_EQ(profile->eyewear.leftTransformation[i], identity);
        EXPECT_EQ(profile->eyewear.rightTransformation[i], identity);
    }
    const PerformanceSet set;
    EXPECT_EQ(set.deviceType, kDeviceTypeMobile);
    EXPECT_EQ(set.pixelFormat, 0x10001109u);
    EXPECT_EQ(set.renderRateLimit, 30);
    EXPECT_EQ(set.renderThreshold, 15);
    const CameraDescription camera;
    EXPECT_EQ(camera.featureFlags, 0x30000062u);
    EXPECT_EQ(camera.enabled, 1);
    const SensorRate rate;
    EXPECT_EQ(rate.rateMode, -5);
    EXPECT_EQ(rate.abstractUpdateInterval, 3);
    EXPECT_EQ(rate.absoluteUpdateInterval, 10000);
    EXPECT_EQ(rate.sensorIndex, -1);
    // A list holds four values at most.
    ProfileValueList list;
    for (int32_t value : {1, 2, 3, 4})
        EXPECT_TRUE(list.add(value));
    // A full list refuses the value and reports it; the count stays at 4 and nothing is
    // overwritten.
    EXPECT_FALSE(list.add(5));
    EXPECT_EQ(list.count, 4);
}

// A position names its mode when that mode is of the device type; an
// optimisation mode the first mode of the type listing it; another device
// type falls back to the mobile modes. A failed selection forgets the last.
TEST(DeviceProfiles, ModeSetLookupAndSelection)
{
    SmartPtr<CameraDescription> description(new CameraDescription());
    description->interfaces.add(1);
    const PLCameraRecord camera = {3, kARCameraDirectionBack, 90, 0, nullptr, 0};
    SmartPtr<CameraModeSet> set(new CameraModeSet(description.get(), camera));
    const struct
    {
        int32_t deviceType;
        std::initializer_list<int32_t> modes;
        // The width serves as a label: 100, 200 and 300 tell the lookups below which of the three
        // modes came back.
        int32_t width;
    } views[] = {{kDeviceTypeEyewear, {kModeDefault}, 100},
                 {kDeviceTypeMobile, {kModeOptimizeSpeed}, 200},
                 {kDeviceTypeMobile, {kModeDefault, kModeOptimizeQuality}, 300}};
    for (const auto& v : views)
    {
        // This block of values lives for one pass of the loop, while the views made from it are
        // read long after.
        PerformanceSetValues values;
        values.deviceType = v.deviceType;
        for (int32_t mode : v.modes)
            values.modes.add(mode);
        values.captureWidth = v.width;
        ASSERT_TRUE(set->addMode(new CameraModeView(&values)));
    }
    EXPECT_FALSE(set->addMode(nullptr));
    EXPECT_EQ(set->countModes(kDeviceTypeMobile), 2);
    EXPECT_EQ(set->countModes(kDeviceTypeEyewear), 1);
    const struct
    {
        // Positions count over the whole set, not per device type: position 0 is the eyewear mode,
        // so a mobile lookup of 0 finds nothing. An eyewear lookup of kModeOptimizeSpeed has no
        // eyewear match and falls back to the mobile mode of width 200; eyewear position 2 falls
        // back to 300 in the same way.
        int32_t deviceType, index, width;  // width 0: none
    } lookups[] = {{kDeviceTypeMobile, 1, 200},           {kDeviceTypeMobile, 0, 0},
                   {kDeviceTypeMobile, kModeDefault, 300}, {kDeviceTypeMobile, kModeOptimizeQuality, 300},
                   {kDeviceTypeEyewear, 0, 100},          {kDeviceTypeEyewear, kModeDefault, 100},
                   {kDeviceTypeEyewear, kModeOptimizeSpeed, 200}, {kDeviceTypeEyewear, 2, 300},
                   {kDeviceTypeMobile, 3, 0},             {kDeviceTypeMobile, kModeNone, 0}};
    for (const auto& l : lookups)
    {
        const SmartPtr<CameraModeView> mode = set->getMode(l.deviceType, l.index);
        EXPECT_EQ(mode ? mode->captureBlock().width : 0, l.width) << l.deviceType << " " << l.index;
    }
    // Before anything is selected, selection still writes both out values; the -1 can't be left
    // over from this 0.
    int32_t deviceType = 0, index = 0;
    set->selection(deviceType, index);
    EXPECT_EQ(deviceType, -1);
    EXPECT_EQ(index, kModeNone);
    EXPECT_FALSE(set->selectedMode());
    // The mode is found through the mobile fallback, but the selection keeps the device type and
    // index as they were asked for, not those of the mode that answered.
    ASSERT_TRUE(set->selectMode(kDeviceTypeEyewear, kModeOptimizeSpeed));
    set->selection(deviceType, index);
    EXPECT_EQ(deviceType, kDeviceTypeEyewear);
    EXPECT_EQ(index, kModeOptimizeSpeed);
    EXPECT_EQ(set->selectedMode()->captureBlock().width, 200);
    // The failed call also clears the earlier eyewear selection, so a caller that wants to keep
    // the old mode has to select it again.
    EXPECT_FALSE(set->selectMode(kDeviceTypeMobile, 7));
    set->selection(deviceType, index);
    EXPECT_EQ(deviceType, -1);
    EXPECT_EQ(index, kModeNone);

    EXPECT_TRUE(set->supportsFeature(kCameraFeatureAutofocus | kCameraFeatureBase));
    EXPECT_FALSE(set->supportsFeature(kCameraFeatureExposure));
    EXPECT_TRUE(set->supportsInterface(1));
    // Once the list names an interface, 0 is no longer accepted by default.
    EXPECT_FALSE(set->supportsInterface(0));
    SmartPtr<CameraModeSet> plain(new CameraModeSet(new CameraDescription(), camera));
    EXPECT_TRUE(plain->supportsInterface(0));  // an empty list takes only 0
    EXPECT_FALSE(plain->supportsInterface(1));
}

TEST(DeviceProfiles, ModeViewsDeriveTheirPlatformCodes)
{
    const struct
    {
        int32_t method;
        uint32_t format, target;
    } methods[] = {{0, 0x10001102, 0x40000011}, {1, 0x10001109, 0x40000011}, {2, 0x10001109, 0x40000011},
                   {3, 0x10001109, 0x40000012}, {4, 0x10001107, 0x40000011}, {5, 0x10001100, 0x40000010},
                   {6, 0x10001102, 0x40000012}, {7, 0x10001100, 0x40000010}};
    for (const auto& m : methods)
    {
        PerformanceSetValues values;
        values.renderMethod = m.method;
        const CameraModeView view(&values);
        EXPECT_EQ(view.renderPixelFormat(), m.format) << m.method;
        EXPECT_EQ(view.renderTargetKind(), m.target) << m.method;
    }
    // A view may be built without values. It then answers -1 as its method, and the pixel format
    // takes the same code as methods 5 and 7.
    const CameraModeView empty(nullptr);
    EXPECT_EQ(empty.renderMethod(), -1);
    EXPECT_EQ(empty.renderPixelFormat(), 0x10001100u);
    const int32_t codes[] = {0x10005020, 0x10005021, 0x10005022, 0x10005023, 0x10005020};
    // Reflections 0 to 3 count up from the first code, and 4 comes back to the code of 0.
    for (int32_t reflection = 0; reflection < 5; ++reflection)
        EXPECT_EQ(CameraModeView::ReflectionCode(reflection), codes[reflection]) << reflection;
}

// AUTO acceleration is NEON on iOS (the stand-in's OS), tiling AUTO is OFF
// with the platform flag set; a view is supported when named after the
// device or "Default".
TEST(DeviceProfiles, ViewAnswersResolveAuto)
{
    SmartPtr<DeviceProfile> data(new DeviceProfile());
    // With this stored value the answer depends on the view's flag: it stays 2 with flag 0 and
    // becomes 1 with flag 1.
    data->gpuTiling = 2;
    data->deviceName = "Phone";
    const struct
    {
        const char* name;
        int32_t flag;
        int32_t acceleration, tiling;
        bool supported;
    } cases[] = {{"Default", 0, 2, 2, true}, {"Phone", 1, 2, 1, true}, {"Other", 0, 2, 2, false}};
    // The platform names the OS (as the kit's start-up installs it).
    PLInstallPlatformHooks();
    // The acceleration answers depend on the OS, so the hooks are in place before the first view
    // is asked.
    InstallServiceHooks();
    for (const auto& c : cases)
    {
        SmartPtr<DeviceProfileView> view(new DeviceProfileView(data.get(), KitString(c.name), c.flag));
        EXPECT_EQ(view->getAccelerationMode(), c.acceleration) << c.name;
        EXPECT_EQ(view->getVectorAcceleration(), c.acceleration) << c.name;
        EXPECT_EQ(view->getTiling(), c.tiling) << c.name;
        EXPECT_EQ(view->isSupported(), c.supported) << c.name;
    }
    SmartPtr<DeviceProfileView> view(new DeviceProfileView(data.get(), KitString("Default"), 0));
    // The view was built before this change and still sees it, because it reads the shared record
    // at each call. A zero here overrules the matching name "Default".
    data->supported = 0;
    EXPECT_FALSE(view->isSupported());
    // With 0 stored, the argument decides the answer: getGyroAssist gives back 1 for 1 and 0 for
    // 0. isGyroAssistOn is true for 0 and false for 1, so the number doesn't read as a plain
    // boolean.
    data->gyroAssist = 0;
    EXPECT_TRUE(view->isGyroAssistOn(0));
    EXPECT_FALSE(view->isGyroAssistOn(1));
    EXPECT_EQ(view->getGyroAssist(1), 1);
    EXPECT_EQ(view->getGyroAssist(0), 0);
    data->eyewear.displayType = 3;
    EXPECT_EQ(view->createEyewearInfo()->getDisplayType(), 3);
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
        // The i / 5 term breaks up the 256-byte period of i * 37. The seven padding bytes of each
        // row are filled too, so a reduction that ignores the stride gets wrong sums.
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
                // 116508 is 2^20 / 9 rounded down, so a nonzero sum divisible by nine gives one
                // less than true division: nine pixels of 255 sum to 2295 and give 254. The
                // reference has to use this formula, not sum / 9. The largest product, about 267
                // million, fits in 32 bits.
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
    // The fraction is dropped, not rounded: 0.3 with an upper limit of 4 is 1.2 and gives 1, and
    // 0.5 with an upper limit of 3 is 1.5 and also gives 1. On the negative side -3 is first
    // limited to -1, which gives the lower end, -4.
    for (const Case& c : cases)
        EXPECT_EQ(ExposureCompensationStep(c.value, c.lower, c.upper), c.step) << c.value;
}
}
}
