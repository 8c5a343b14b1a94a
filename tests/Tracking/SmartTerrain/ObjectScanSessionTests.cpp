// An object scan's body beside a SLAM stack that answers as the test sets
// it: the scan and capture states with their refusals, the per-frame result
// (status, pose, raw target), the refresh rules and the frames kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/SmartTerrain/Capture/ObjectScanSession.h"

namespace
{
using namespace VRIX;
using namespace VRIX::SmartTerrain;

class FakeScanStack final : public ScanSlamStack
{
public:
    bool resetMap() override
    {
        ++resets;
        return resetAnswer;
    }
    bool setMappingEnabled(bool on) override
    {
        mapping = on;
        return true;
    }
    void startKeyframeGroup() override { ++groups; }
    bool removePoints(const TargetRemoval& removal) override
    {
        removals.push_back(removal.unit);
        return removeAnswer;
    }
    void waitUntilSettled() override { ++waits; }
    bool savePackage(const StoragePath&, const PackageRecord&, KitVector<KitByteArray>* frames) override
    {
        savedFrames = frames != nullptr ? int(frames->size()) : -1;
        return saveAnswer;
    }
    bool viewMap(ScanMapView& view) override
    {
        view = ScanMapView{poses.data(), poses.size() / 12, points.data(), points.size(), scale};
        return hasView;
    }

    bool resetAnswer = true;
    bool removeAnswer = true;
    bool saveAnswer = true;
    std::vector<float> removals;
    int waits = 0;
    int savedFrames = -2;
    bool hasView = true;
    bool mapping = false;
    int resets = 0;
    int groups = 0;
    std::vector<float> poses;
    std::vector<ScanMapPoint> points;
    float scale = 2.0f;
};

// A frame's store: a grey image, and what the SLAM tracker published.
struct ScanFrame
{
    explicit ScanFrame(int64_t nanoseconds) : time(KitTimestamp::fromNanoseconds(nanoseconds))
    {
        SmartPtr<SharedImage> image(SharedImage::create(KitSize{32, 24}, kPixelFormatGrayscale, 16));
        std::memset(image->pixels(), 90, size_t(image->stride()) * 24);
        SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
        attribute->setImage(image.get());
        attribute->setDataTime(time);
        store.publish(attribute.get());
    }
    void pose(float tx, const char* source = "SLAMTracker", uint32_t flags = 1, int64_t late = 0, float ty = 0)
    {
        SmartPtr<AttributePose> pose(new AttributePose(nullptr, 0));
        const float p[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, tx, ty, 0};
        pose->setPose(p);
        pose->setFlags(flags);
        pose->setSource(source);
        pose->setDataTime(KitTimestamp::fromNanoseconds(time.toNanoseconds() + late));
        store.publish(pose.get());
    }
    void resetQueued(bool value, const char* source = "SLAMTracker")
    {
        SmartPtr<AttributeBoolean> reset(new AttributeBoolean(nullptr, 0));
        reset->setName("ResetMapQueued");
        reset->set(value);
        reset->setSource(source);
        reset->setDataTime(time);
        store.publish(reset.get());
    }
    AttributeStore store;
    KitTimestamp time;
};

const ObjectTargetRawResultImpl* OnlyResult(const KitVector<SmartPtr<Internal::Result>>& results)
{
    return results.size() == 1 ? TypeCast<const ObjectTargetRawResultImpl>(results[0].get()) : nullptr;
}

TEST(ObjectScanSession, ScanAndCaptureStates)
{
    FakeScanStack stack;
    ObjectScanSession session(stack);
    EXPECT_FALSE(session.stopScan());
    EXPECT_FALSE(session.startFrameCapture());  // no scan
    stack.resetAnswer = false;
    EXPECT_FALSE(session.startScan());  // the map reset failed
    EXPECT_FALSE(session.isScanActive());
    stack.resetAnswer = true;
    ASSERT_TRUE(session.startScan());
    EXPECT_FALSE(session.startScan());
    EXPECT_FALSE(session.stopFrameCapture());  // no run
    ASSERT_TRUE(session.startFrameCapture());
    EXPECT_TRUE(stack.mapping);
    EXPECT_FALSE(session.startFrameCapture());
    EXPECT_EQ(session.framesToSave(), nullptr);  // no save during a run
    ASSERT_TRUE(session.stopFrameCapture());
    EXPECT_FALSE(stack.mapping);
    EXPECT_EQ(stack.groups, 1);
    ASSERT_NE(session.framesToSave(), nullptr);
    // A scan stopped during a run ends the run (no hang).
    ASSERT_TRUE(session.startFrameCapture());
    ASSERT_TRUE(session.stopScan());
    EXPECT_FALSE(session.isCapturing());
    EXPECT_EQ(session.rawTarget(), nullptr);
    // A continued scan whose load fails stays inactive; one that loads two
    // frames keeps them.
    EXPECT_FALSE(session.continueScan([](KitVector<KitByteArray>&) { return false; }));
    EXPECT_FALSE(session.isScanActive());
    ASSERT_TRUE(session.continueScan([](KitVector<KitByteArray>& frames) {
        frames.pushBack(KitByteArray("a", 1));
        frames.pushBack(KitByteArray("b", 1));
        return true;
    }));
    ASSERT_NE(session.framesToSave(), nullptr);
    EXPECT_EQ(session.framesToSave()->size(), 2u);
    // Saves: the target's points first when asked (in half-width units), a
    // failed removal or write counts nothing.
    const StoragePath path("scan.zip", kStorageFull);
    PackageRecord record;
    session.setScale(2.0f);
    ASSERT_TRUE(session.savePackage(path, record, true));
    EXPECT_EQ(stack.removals, std::vector<float>{0.5f});
    EXPECT_EQ(stack.savedFrames, 2);
    EXPECT_EQ(stack.waits, 1);
    stack.removeAnswer = false;
    EXPECT_FALSE(session.savePackage(path, record, true));
    EXPECT_EQ(stack.waits, 1);  // nothing written
    stack.saveAnswer = false;
    EXPECT_FALSE(session.savePackage(path, record, false));
    EXPECT_EQ(session.savesCompleted(), 1);
    stack.saveAnswer = true;

    ASSERT_TRUE(session.startFrameCapture());
    EXPECT_EQ(session.frameCapture().capturedCount(), 2u);  // counted against the limit
    EXPECT_FALSE(session.savePackage(path, record, false));  // during a run
    // Destroyed during a run.
}

TEST(ObjectScanSession, TheScanningTargetsRemoval)
{
    for (float scale : {0.0f, -3.0f, 1.0f})
        EXPECT_EQ(MakeTargetRemoval(scale).unit, 1.0f) << scale;
    const TargetRemoval removal = MakeTargetRemoval(2.0f);
    EXPECT_EQ(removal.unit, 0.5f);
    ASSERT_EQ(removal.nearPoints.size(), 141u);
    EXPECT_EQ(removal.nearPoints[0].data[0], 5.0f);
    EXPECT_EQ(removal.nearPoints[9].data[1], 47.5f);  // (10 i, 95) closes each column
    EXPECT_EQ(removal.nearPoints[140].data[0], 72.0f);
    EXPECT_EQ(removal.radius, 1.75f);
    struct Case
    {
        Vec3F point;  // in the removal's half-width units (s = 0.5)
        bool removed;
    } cases[] = {
        {{{20, 20, -1.3f}}, true},   // below z = -2.5s
        {{{20, -2.6f, 10}}, true},   // beyond y = -5s
        {{{-2.6f, 20, 10}}, true},   // beyond x = -5s
        {{{5, 5, 1.7f}}, true},      // near the first mark
        {{{7.5f, 7.5f, 0}}, false},  // between marks
        {{{70, -1, 1}}, true},       // on the first bar
        {{{-1, 50, 1}}, true},       // on the second bar
        {{{40, 25, 10}}, false},     // the object above the target
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRemovedPoint(removal, c.point), c.removed)
            << c.point.data[0] << " " << c.point.data[1] << " " << c.point.data[2];
}

TEST(ObjectScanSession, OneResultPerFrame)
{
    FakeScanStack stack;
    ObjectScanSession session(stack);
    KitVector<SmartPtr<Internal::Result>> results;
    {
        ScanFrame frame(100);
        session.collectFrameResults(frame.store, results, frame.time);
        EXPECT_TRUE(results.empty());  // no scan, no raw target
    }
    ASSERT_TRUE(session.startScan());
    {
        // Not running: a result with status 0 and the raw target.
        ScanFrame frame(200);
        frame.pose(1);
        session.collectFrameResults(frame.store, results, frame.time);
        const ObjectTargetRawResultImpl* result = OnlyResult(results);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getStatus(), 0);
        EXPECT_EQ(result->getRawTarget(), session.rawTarget().get());
        EXPECT_TRUE(session.reclaimResult(results[0].get()));
        results.truncate(0);
        EXPECT_EQ(session.pooledResults(), 1u);
    }
    session.setRunning(true);
    {
        // A true reset queued by the SLAM tracker for this frame: nothing.
        ScanFrame frame(300);
        frame.resetQueued(false);
        frame.resetQueued(true, "Other");
        frame.resetQueued(true);
        frame.pose(1);
        session.collectFrameResults(frame.store, results, frame.time);
        EXPECT_TRUE(results.empty());
    }
    {
        // The SLAM tracker's tracked poses of this frame: the last wins; not
        // another source's, an untracked one or one of another time.
        ScanFrame frame(400);
        frame.pose(1);
        frame.pose(2);
        frame.pose(7, "Relocator");
        frame.pose(8, "SLAMTracker", 0);
        frame.pose(9, "SLAMTracker", 1, 5);
        session.collectFrameResults(frame.store, results, frame.time);
        const ObjectTargetRawResultImpl* result = OnlyResult(results);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getStatus(), 1);
        EXPECT_EQ(result->pose.data[3], 2.0f);  // rows of four, not scaled
        EXPECT_EQ(session.pooledResults(), 0u);  // the pooled one was taken
        results.truncate(0);
    }
    // Another tracker's result is not taken.
    SmartPtr<ObjectTargetRawResult> other(new ObjectTargetRawResult());
    EXPECT_FALSE(session.reclaimResult(other.get()));
    EXPECT_EQ(session.pooledResults(), 0u);
}

TEST(ObjectScanSession, RefreshRulesAndKeptFrames)
{
    FakeScanStack stack;
    ObjectScanSession session(stack);
    ASSERT_TRUE(session.startScan());
    session.setRunning(true);
    KitVector<SmartPtr<Internal::Result>> results;
    auto frameAt = [&](int64_t t, float angle) {
        ScanFrame frame(t);
        // Camera centres about the origin: [I | -c].
        frame.pose(-std::cos(angle), "SLAMTracker", 1, 0, -std::sin(angle));
        session.collectFrameResults(frame.store, results, frame.time);
        results.truncate(0);
    };
    // The first keyframe is taken at once, its translation scaled; points
    // of another state are left out.
    stack.poses = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    stack.points = {{{1, 1, 1}, {0, 0, 1}, 200}, {{2, 2, 2}, {0, 0, 1}, 3}};
    frameAt(1, 0);
    SmartPtr<ObjectTargetRaw> raw = session.rawTarget();
    ASSERT_EQ(raw->getNumPoses(), 1u);
    EXPECT_EQ(raw->getPose(0)->data[3], 2.0f);
    ASSERT_EQ(raw->getNumPoints(), 1u);
    EXPECT_EQ(raw->getPoint(0)->position.data[0], 2.0f);
    // A second keyframe within the interval waits; after it, it is taken.
    stack.poses.insert(stack.poses.end(), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    frameAt(2, 0);
    EXPECT_EQ(raw->getNumPoses(), 1u);
    session.setLastRefreshTime(KitTimestamp::fromSeconds(KitTimestamp::now().toSeconds() - 1.0));
    frameAt(3, 0);
    EXPECT_EQ(raw->getNumPoses(), 2u);
    EXPECT_EQ(session.lastKeyframeCount(), 2u);
    // Unchanged counts: no refresh however long ago the last one was.
    stack.poses[9] = 50;
    session.setLastRefreshTime(KitTimestamp::fromSeconds(KitTimestamp::now().toSeconds() - 100.0));
    frameAt(4, 0);
    EXPECT_EQ(raw->getPose(0)->data[3], 2.0f);

    // A run: frames kept as the camera turns, at most two per keyframe.
    ASSERT_TRUE(session.startFrameCapture());
    for (int i = 0; i < 8; ++i)
        frameAt(10 + i, 0.2f * float(i));
    EXPECT_EQ(session.frameCapture().capturedCount(), 4u);
    ASSERT_TRUE(session.stopFrameCapture());
    ASSERT_NE(session.framesToSave(), nullptr);
    EXPECT_EQ(session.framesToSave()->size(), 4u);
}
}
