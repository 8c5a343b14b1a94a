#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Tracking/Graph/KitType.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"

using namespace VRIX;

namespace
{
void WaitForSteps(const SLAMMapperTriggeredSource& node, uint64_t steps)
{
    while (node.stepCount() < steps)
        std::this_thread::yield();
}

// Trackers reach the source only through its interface: found by type id,
// typed like every adapter, and held without outliving the node.
TEST(TriggeredSourceInterfaces, FoundTypedAndHeldThroughTheNode)
{
    SmartPtr<SLAMMapperTriggeredSource> node(new SLAMMapperTriggeredSource());
    Interface* found = nullptr;
    ASSERT_TRUE(node->queryInterface(ISLAMMapperTriggeredSource::typeId(), &found));
    EXPECT_EQ(ISLAMMapperTriggeredSource::interfaceName(), ISLAMMapperTriggeredSource::typeId());
    EXPECT_STREQ(found->typeName(), "ISLAMMapperTriggeredSource");
    for (TypeId id : {ISLAMMapperTriggeredSource::typeId(), Interface::typeId(), BaseType::typeId()})
        EXPECT_TRUE(found->matchesType(id)) << id;
    EXPECT_FALSE(found->matchesType(SLAMMapper::typeId()));
    // The adapter reaches the node's whole table.
    bool listed = false;
    for (uint64_t i = 0; i < found->interfaceCount(); ++i)
        listed = listed || (found->interfaceTypeAt(i) == ISLAMMapperTriggeredSource::typeId() &&
                            found->interfaceNameAt(i) == ISLAMMapperTriggeredSource::interfaceName());
    EXPECT_TRUE(listed);

    const int32_t count = node->getRefCount();
    found->retain();
    EXPECT_EQ(node->getRefCount(), count + 1);
    found->release();
    EXPECT_EQ(node->getRefCount(), count);

    SmartPtr<SLAMMapper> mapper(new SLAMMapper());
    Interface* none = found;
    EXPECT_FALSE(mapper->queryInterface(ISLAMMapperTriggeredSource::typeId(), &none));
    EXPECT_EQ(none, found);
}

// The polling thread runs the node's step until stopped; a second start
// while started starts nothing, and the source starts again after a stop.
TEST(TriggeredSourceThreads, StartedOnceStepsUntilStoppedAndStartsAgain)
{
    SmartPtr<SLAMMapperTriggeredSource> node(new SLAMMapperTriggeredSource());
    auto* face = node->findInterface<ISLAMMapperTriggeredSource>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->stop(), 1);  // never started
    EXPECT_EQ(face->start(), 1);
    EXPECT_EQ(face->start(), 1);
    EXPECT_TRUE(node->isStarted());
    WaitForSteps(*node, 2);
    // The graph's own steps may come at the same time.
    std::thread graphSteps([&] {
        for (int i = 0; i < 50; ++i)
            node->process();
    });
    graphSteps.join();
    EXPECT_EQ(face->stop(), 1);
    EXPECT_FALSE(node->isStarted());
    const uint64_t stopped = node->stepCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(node->stepCount(), stopped);

    EXPECT_EQ(face->start(), 1);
    WaitForSteps(*node, stopped + 1);
    // Going with its node while started: the destructor joins the thread.
    node = nullptr;
}
}
