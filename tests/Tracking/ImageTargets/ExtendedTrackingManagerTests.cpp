// The extended-tracking manager: which trackables are current targets,
// frame by frame, the entries of extended tracking and the jitter measure.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/ImageTargets/Hooks/ExtendedTrackingManager.h"

namespace VRIX::ImageTargets
{
namespace
{
KitTimestamp g_Now;
KitTimestamp TestClock()
{
    return g_Now;
}

KitTimestamp Seconds(double s)
{
    return KitTimestamp::fromSeconds(s);
}

SmartPtr<AttributePose> Pose(const char* key, KitTimestamp time, uint32_t flags = 5)
{
    SmartPtr<AttributePose> pose(new AttributePose(nullptr, 0));
    pose->setPayload(TaggedByteArray(key, 1));
    pose->setDataTime(time);
    pose->setFlags(flags);
    return pose;
}

// One frame's results: ids with their attributes (sorted by the caller).
struct Frame
{
    std::vector<SmartPtr<AttributePose>> held;
    KitVector<FrameResultReference> results;
    Frame(std::initializer_list<int32_t> ids, double time)
    {
        for (int32_t id : ids)
        {
            held.push_back(Pose("t", Seconds(time)));
            results.pushBack(FrameResultReference{id, held.back().get()});
        }
    }
};

std::vector<int32_t> Known(const ExtendedTrackingManager& manager)
{
    KitVector<TrackedTargetEntry> known;
    manager.copyKnownTargets(known);
    std::vector<int32_t> ids;
    for (const TrackedTargetEntry& entry : known)
        ids.push_back(entry.id);
    return ids;
}

Matrix34F Translated(float x, float y, float z)
{
    Matrix34F pose = IdentityPose();
    pose.data[9] = x, pose.data[10] = y, pose.data[11] = z;
    return pose;
}
}

class ExtendedTrackingManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Now = Seconds(100.0);
        manager.clock = &TestClock;
    }
    void run(std::initializer_list<int32_t> ids, const AttributePose* slam = nullptr)
    {
        time += 1.0 / 30.0;
        g_Now = Seconds(time);
        Frame frame(ids, time);
        KitLockGuard<KitMutex> entries(manager.entryLock());
        manager.update(frame.results, slam);
    }
    ExtendedTrackingManager manager;
    double time = 100.0;
};

TEST_F(ExtendedTrackingManagerTest, ATargetMissedMoreThanThreeFramesMakesWayForANewOne)
{
    run({7});
    EXPECT_EQ(Known(manager), std::vector<int32_t>{7});
    // Target 9 appears while 7 is missed: 7 stays for three misses, and the
    // fourth both removes it and makes 9 current in the same update.
    for (int miss = 1; miss <= 3; ++miss)
    {
        run({9});
        EXPECT_EQ(Known(manager), std::vector<int32_t>{7}) << miss;
    }
    run({9});
    EXPECT_EQ(Known(manager), std::vector<int32_t>{9});
    EXPECT_EQ(manager.state(), ExtendedTrackingManager::kStateNotExtended);
    EXPECT_EQ(manager.allowedCount(), 1);
}

TEST_F(ExtendedTrackingManagerTest, AnExtendedTargetIsReplacedAfterItsFourthMissOrDroppedWhenLostTooLong)
{
    ASSERT_TRUE(manager.startEntry(7, false));
    run({7});
    for (int miss = 1; miss <= 3; ++miss)
        run({9});
    EXPECT_EQ(Known(manager), std::vector<int32_t>{7});
    manager.findEntry(7)->quality1 = 0.5f;
    run({9});
    EXPECT_EQ(Known(manager), std::vector<int32_t>{9});
    EXPECT_EQ(manager.findEntry(7)->quality1, -1.0f);  // reset with the replacement

    // Without a newcomer it stays current until lost for more than 3 s.
    ExtendedTrackingManager alone;
    alone.clock = &TestClock;
    ASSERT_TRUE(alone.startEntry(3, false));
    Frame seen({3}, 200.0);
    Frame none({}, 200.0);
    alone.update(seen.results, nullptr);
    for (double t : {201.0, 203.0, 203.0 + 1e-3})
    {
        g_Now = Seconds(t);
        alone.update(none.results, nullptr);
        EXPECT_EQ(Known(alone).size(), t > 203.0 ? 0u : 1u) << t;
    }
}

TEST_F(ExtendedTrackingManagerTest, AHeldTargetKeepsItsPlaceThroughTheMapAndSetsTheState)
{
    SmartPtr<AttributePose> map = Pose("m", Seconds(0));
    ASSERT_TRUE(manager.startEntry(7, false));
    run({7});
    EXPECT_EQ(manager.state(), ExtendedTrackingManager::kStateNotExtended);
    manager.findEntry(7)->hasStoredPose = true;
    // Missed, but held through the map result: not lost, the state says so.
    for (int frame = 0; frame < 3; ++frame)
        run({}, map.get());
    EXPECT_EQ(Known(manager), std::vector<int32_t>{7});
    EXPECT_EQ(manager.state(), ExtendedTrackingManager::kStateExtended);
    // Replaced by a newcomer: no current target holds a stored pose.
    run({9}, map.get());
    EXPECT_EQ(Known(manager), std::vector<int32_t>{9});
    EXPECT_EQ(manager.state(), ExtendedTrackingManager::kStateExtendedLost);
    {
        KitLockGuard<KitMutex> entries(manager.entryLock());
        manager.clear();
        Frame none({}, time);
        manager.update(none.results, nullptr);
    }
    EXPECT_EQ(manager.state(), ExtendedTrackingManager::kStateNotExtended);
}

TEST_F(ExtendedTrackingManagerTest, PersistedTargetsAskForRoomForNewcomers)
{
    // Persisted (no replacement on a miss): one extended target lost and one
    // newcomer seen ask for seen + extended + new - extended seen places.
    manager.replaceOnMiss = false;
    manager.maxTargets = 1;
    ASSERT_TRUE(manager.startEntry(7, false));
    run({7});
    EXPECT_EQ(manager.allowedCount(), 1);
    run({9});
    EXPECT_EQ(Known(manager), std::vector<int32_t>{7});
    EXPECT_EQ(manager.allowedCount(), 2);  // 0 seen + 1 extended + 1 new - 0
    // Lost beyond the threshold with a newcomer waiting: replaced, and the
    // entry is kept as it was.
    manager.findEntry(7)->quality1 = 0.5f;
    g_Now = Seconds(time + 10.0);
    time += 10.0;
    run({9});
    EXPECT_EQ(Known(manager), std::vector<int32_t>{9});
    EXPECT_EQ(manager.findEntry(7)->quality1, 0.5f);
    EXPECT_EQ(manager.allowedCount(), 1);
}

TEST_F(ExtendedTrackingManagerTest, StartAndStopKeepUserDefinedTargetsAlone)
{
    EXPECT_TRUE(manager.startEntry(4, false));
    EXPECT_TRUE(manager.startEntry(4, false));  // the same id again: no second entry
    EXPECT_EQ(manager.entries().size(), 1u);
    EXPECT_FALSE(manager.startEntry(5, true));  // a user-defined one only alone
    EXPECT_TRUE(manager.startEntry(2, false));
    EXPECT_EQ(manager.entries()[0].id, 2);  // by id
    EXPECT_TRUE(manager.stopEntry(2, false));
    EXPECT_TRUE(manager.stopEntry(4, false));
    EXPECT_TRUE(manager.stopEntry(4, false));  // none left: still true
    EXPECT_TRUE(manager.startEntry(5, true));
    EXPECT_FALSE(manager.startEntry(6, false));  // nothing starts beside it
    EXPECT_FALSE(manager.startEntry(8, true));
    EXPECT_TRUE(manager.stopEntry(5, true));
    EXPECT_TRUE(manager.startEntry(6, false));
}

TEST(PoseJitter, SteadyAndUnsteadyHistories)
{
    float rotation, translation;
    // Three poses are too few.
    KitVector<Matrix34F> poses;
    for (int i = 0; i < 3; ++i)
        poses.pushBack(Translated(0.1f, 0.2f, 1.0f));
    EXPECT_FALSE(PoseJitter(poses, rotation, translation));
    EXPECT_EQ(rotation, FLT_MAX);
    EXPECT_EQ(translation, FLT_MAX);
    // Five identical poses away from the origin.
    poses.pushBack(poses[0]);
    poses.pushBack(poses[0]);
    EXPECT_TRUE(PoseJitter(poses, rotation, translation));
    EXPECT_EQ(rotation, 0.0f);
    EXPECT_EQ(translation, 0.0f);
    // Constant velocity along a line, and a steady turn with it.
    poses.reserve(0);
    const float w[3] = {0.0f, 0.05f, 0.02f};
    const float v[3] = {0.01f, 0.0f, 0.02f};
    Matrix34F step;
    SE3Exp(v, w, step.data);
    Matrix34F turning = Translated(0.0f, 0.0f, 1.0f);
    for (int i = 0; i < 6; ++i)
    {
        Matrix34F line = Translated(0.02f * i, -0.01f * i, 1.0f + 0.03f * i);
        poses.pushBack(line);
    }
    EXPECT_TRUE(PoseJitter(poses, rotation, translation));
    EXPECT_NEAR(rotation, 0.0f, 1e-4);
    EXPECT_NEAR(translation, 0.0f, 1e-4);
    poses.reserve(0);
    for (int i = 0; i < 6; ++i)
    {
        poses.pushBack(turning);
        turning = ComposePoses(step, turning);
    }
    EXPECT_TRUE(PoseJitter(poses, rotation, translation));
    EXPECT_NEAR(rotation, 0.0f, 1e-3);
    EXPECT_NEAR(translation, 0.0f, 1e-3);
    // A shake in the middle is seen in both measures.
    poses[3].data[9] += 0.05f;
    const float shake[3] = {0.0f, 0.0f, 0.0f}, twist[3] = {0.08f, 0.0f, 0.0f};
    Matrix34F kick;
    SE3Exp(shake, twist, kick.data);
    poses[3] = ComposePoses(kick, poses[3]);
    EXPECT_TRUE(PoseJitter(poses, rotation, translation));
    EXPECT_GT(rotation, 0.07f);
    EXPECT_GT(translation, 0.01f);
}

TEST(ExtendedTrackingPoses, HistoriesFollowTheFlagsOfThePublishedPoses)
{
    AttributeStore store;
    const KitTimestamp now = Seconds(5.0);
    SmartPtr<AttributePose> target = Pose("a", now, 1 | 4);
    target->setAuxiliary1(0.9f);
    target->setAuxiliary2(0.8f);
    target->setAuxiliary3(0.7f);
    SmartPtr<AttributePose> older = Pose("a", Seconds(4.0), 1);
    SmartPtr<AttributePose> other = Pose("b", now, 1);
    SmartPtr<AttributePose> unflagged = Pose("a", now, 0);
    for (AttributePose* pose : {target.get(), older.get(), other.get(), unflagged.get()})
        store.publish(pose);
    // The mask, the key and the data time select; mask 0 wants no flags.
    EXPECT_EQ(FindPose(store, now, 1, target->payload()).get(), target.get());
    EXPECT_EQ(FindPose(store, now, 2, target->payload()).get(), nullptr);
    EXPECT_EQ(FindPose(store, now, 0, target->payload()).get(), unflagged.get());
    EXPECT_EQ(FindPose(store, Seconds(4.0), 1, target->payload()).get(), older.get());

    ExtendedTrackingManager manager;
    ASSERT_TRUE(manager.startEntry(1, false));
    ExtendedTargetEntry& entry = *manager.findEntry(1);
    KitLockGuard<KitMutex> entries(manager.entryLock());
    for (int frame = 0; frame < 8; ++frame)
        EXPECT_TRUE(manager.updateEntryPose(store, now, *target, entry, 6));
    EXPECT_EQ(entry.ownHistory.size(), 6u);  // the newest six
    EXPECT_EQ(entry.quality1, 0.9f);
    EXPECT_EQ(entry.quality3, 0.7f);
    // A pose flagged "not to be recorded" empties the history and fills the
    // ring with the stored pose.
    target->addFlags(256);
    entry.hasStoredPose = true;
    entry.storedPose = Translated(1, 2, 3);
    entry.ringIndex = 2;
    EXPECT_FALSE(manager.updateEntryPose(store, now, *target, entry, 6));
    EXPECT_TRUE(entry.ownHistory.empty());
    EXPECT_EQ(entry.quality1, -1.0f);
    EXPECT_EQ(entry.ringIndex, 0);
    EXPECT_EQ(entry.poseRing[3].data[11], 3.0f);

    // The map's pose feeds every entry's reference history; without it, or
    // flagged 128, the histories empty.
    SmartPtr<AttributePose> map = Pose("map", now, 1);
    store.publish(map.get());
    EXPECT_TRUE(manager.recordReferencePose(store, now, map.get(), 6));
    EXPECT_EQ(entry.referenceHistory.size(), 1u);
    entry.referenceStable = true;
    map->addFlags(128);
    EXPECT_FALSE(manager.recordReferencePose(store, now, map.get(), 6));
    EXPECT_TRUE(entry.referenceHistory.empty());
    EXPECT_FALSE(entry.referenceStable);
}

TEST(ExtendedTrackingPoses, StabilityUsesTheSourcesLimits)
{
    ExtendedTrackingManager manager;
    ASSERT_TRUE(manager.startEntry(1, false));
    ExtendedTargetEntry& entry = *manager.findEntry(1);
    // A rotation jitter of about 0.1 rad: stable by the tracker's limit
    // (0.12), not by the SLAM tracker's (0.07). The map's history is too
    // short to rate.
    for (int i = 0; i < 6; ++i)
    {
        const float w[3] = {i == 3 ? 0.05f : 0.0f, 0.0f, 0.0f}, v[3] = {0.0f, 0.0f, 1.0f};
        Matrix34F pose;
        SE3Exp(v, w, pose.data);
        entry.ownHistory.pushBack(pose);
    }
    float rotation, translation;
    PoseJitter(entry.ownHistory, rotation, translation);
    ASSERT_GT(rotation, 0.07f);
    ASSERT_LT(rotation, 0.12f);
    EXPECT_TRUE(manager.evaluateStability(entry, false));
    EXPECT_TRUE(entry.stable);
    EXPECT_FALSE(entry.referenceSteadier);
    EXPECT_FALSE(entry.referenceStable);
    manager.evaluateStability(entry, true);
    EXPECT_FALSE(entry.stable);
    // A steady map history is steadier than the target's own.
    for (int i = 0; i < 5; ++i)
        entry.referenceHistory.pushBack(Translated(0, 0, 2));
    manager.evaluateStability(entry, true);
    EXPECT_TRUE(entry.referenceSteadier);
    EXPECT_TRUE(entry.referenceStable);
}
}
