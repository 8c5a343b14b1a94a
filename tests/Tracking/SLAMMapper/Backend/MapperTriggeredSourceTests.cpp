// The mapper-triggered source's watcher over a synchronous back end: which
// snapshots trigger (a first one, revision jumps, counts against the last
// reported, not the last seen), which are let go, the switch, the reader
// bits, and the map information published into a graph.
#include <gtest/gtest.h>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"

namespace
{
using namespace VRIX;

class TriggeredSources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configuration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        map = backend->mapStore().createMap();
        SLAMMap::commit(map);
        source.setMapHandle(map->handle());
        source.setIdleWait(0);
        ASSERT_TRUE(source.attachToMapper(backend.get()));
    }
    // Points added, then the revision raised by the steps and published.
    void Change(int points, int revisions)
    {
        for (int i = 0; i < points; ++i)
            map->points.addPoint(map->points.createPoint(0, 0, 1));
        for (int i = 0; i < revisions; ++i)
            SLAMMap::markModified(map, 0);
        ASSERT_TRUE(backend->mapStore().publishSnapshot(map->id()));
    }
    // Polled: whether it triggered.
    bool Triggers()
    {
        EXPECT_EQ(source.poll(), 1);
        return source.pinned() != nullptr;
    }

    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
    SLAMMap* map = nullptr;
    uint8_t enabled = 1;
    MapperTriggeredSource source{&enabled};
};

TEST_F(TriggeredSources, RulesDecideWhichSnapshotsAreReported)
{
    Change(100, 1);
    EXPECT_TRUE(Triggers());  // the first snapshot of the map
    Change(0, 1);
    EXPECT_FALSE(Triggers());  // +1, no growth
    EXPECT_EQ(source.lastPublished().pointCount, 100u);
    Change(0, 2);
    EXPECT_TRUE(Triggers());  // a jump of two
    // Counts against the last reported: 90 and 95 do not, 101 does.
    for (int i = 0; i < 10; ++i)
        map->points.removePoint(MapPointHandle::idOnly(uint32_t(i)));
    Change(0, 1);
    EXPECT_FALSE(Triggers());
    Change(5, 1);
    EXPECT_FALSE(Triggers());
    Change(6, 1);
    EXPECT_TRUE(Triggers());
    // Keyframes alone do not, under the default rules.
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    map->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), pose, 0, nullptr,
                                KitTimestamp(), 1);
    Change(0, 1);
    EXPECT_FALSE(Triggers());
    // A new generation always does; an uncommitted map never.
    SLAMMap::clear(map);
    source.setMapHandle(map->handle());
    Change(0, 1);
    const MapInfo seen = source.lastSeen();
    EXPECT_FALSE(Triggers());
    EXPECT_EQ(source.lastSeen().generation, seen.generation);
    SLAMMap::commit(map);
    Change(0, 1);
    EXPECT_TRUE(Triggers());

    // The map information of the pinned snapshot goes into the graph's
    // store; without an attribute to give, nothing.
    AttributePool pool;
    AttributeStore store;
    EXPECT_FALSE(source.publish(store, pool));
    ASSERT_TRUE(pool.registerFactory(new TypedAttributeFactory<AttributeMapInfo>()));
    ASSERT_TRUE(source.publish(store, pool));
    MapInfoReader reader;
    ASSERT_TRUE(reader.take(store));
    EXPECT_EQ(reader.last().generation, map->generation());
    EXPECT_EQ(reader.last().revision, map->revision());
    store.clear();

    // Switched off: nothing is polled and the pin is kept.
    enabled = 0;
    EXPECT_EQ(source.poll(), 0);
    EXPECT_NE(source.pinned(), nullptr);
}

TEST(TriggeredSourceAttachment, NoBackEndOrNoReaderBitLeavesItUnattached)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    uint8_t enabled = 1;
    MapperTriggeredSource source(&enabled);
    EXPECT_FALSE(source.attachToMapper(nullptr));
    EXPECT_EQ(source.poll(), 0);
    for (int i = 0; i < 32; ++i)
        backend->mapStore().registerClient("other");
    EXPECT_FALSE(source.attachToMapper(backend.get()));
    EXPECT_FALSE(source.attached());
    EXPECT_EQ(source.poll(), 0);
    MapperTriggeredSource off(nullptr);
    SmartPtr<SLAMMapperBackend> fresh(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    EXPECT_TRUE(off.attachToMapper(fresh.get()));
    EXPECT_EQ(off.poll(), 0);  // no switch: off
}
}
