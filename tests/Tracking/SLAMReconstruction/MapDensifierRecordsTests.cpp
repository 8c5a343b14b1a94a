// The densifier's small pieces: the integer segment clip, its records in
// the kit's vectors, the task's per-map keyframe table and its abort hook.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Tracking/SLAMReconstruction/MapDensifierRecords.h"
#include "Tracking/SLAMReconstruction/MapDensifierTask.h"
#include "tests/support/DensifierScenes.h"

namespace densifier_records_tests
{
using namespace VRIX;

TEST(ClipSegmentToRect, MovesEndsOntoTheRectangleOrRefusesWithoutTouchingThem)
{
    const ClipRect image{0, 319, 0, 239};
    struct Row
    {
        int32_t a[2], b[2];
        int32_t result;
        int32_t wantA[2], wantB[2];
    };
    const Row rows[] = {
        // Inside: unchanged.
        {{10, 20}, {300, 200}, 1, {10, 20}, {300, 200}},
        // Wholly left (both ends with the left bit): refused as given.
        {{-50, 10}, {-1, 200}, 0, {-50, 10}, {-1, 200}},
        // Both above, both below, both right.
        {{5, 240}, {300, 900}, 0, {5, 240}, {300, 900}},
        {{5, -3}, {300, -1}, 0, {5, -3}, {300, -1}},
        {{320, 0}, {400, 239}, 0, {320, 0}, {400, 239}},
        // Across left and right: both ends on the sides.
        {{-100, 100}, {420, 100}, 1, {0, 100}, {319, 100}},
        // Across top and bottom of a vertical line.
        {{50, -10}, {50, 500}, 1, {50, 0}, {50, 239}},
        // A diagonal through the corner region: y = x - 100 meets x = 319 at
        // y = 219 and y = 0 at x = 100; truncated toward zero.
        {{-100, -200}, {500, 400}, 1, {100, 0}, {319, 219}},
        // Outside on two sides: across the corner, or missing it.
        {{-10, 30}, {30, -10}, 1, {0, 20}, {20, 0}},
        {{-10, 5}, {5, -10}, 0, {-10, 5}, {5, -10}},
        // A single point inside and outside.
        {{7, 7}, {7, 7}, 1, {7, 7}, {7, 7}},
        {{-7, 7}, {-7, 7}, 0, {-7, 7}, {-7, 7}},
    };
    for (const Row& row : rows)
    {
        int32_t a[2] = {row.a[0], row.a[1]}, b[2] = {row.b[0], row.b[1]};
        const int32_t result = ClipSegmentToRect(image, a, b);
        EXPECT_EQ(result, row.result) << row.a[0] << "," << row.a[1] << " " << row.b[0] << "," << row.b[1];
        EXPECT_EQ(a[0], row.wantA[0]) << row.a[0] << "," << row.a[1];
        EXPECT_EQ(a[1], row.wantA[1]) << row.a[0] << "," << row.a[1];
        EXPECT_EQ(b[0], row.wantB[0]) << row.b[0] << "," << row.b[1];
        EXPECT_EQ(b[1], row.wantB[1]) << row.b[0] << "," << row.b[1];
    }

    // Ends at the far reaches of 32 bits: the products do not wrap, and a
    // line through the image still lands on its borders.
    int32_t a[2] = {INT32_MIN, 120}, b[2] = {INT32_MAX, 120};
    ASSERT_EQ(ClipSegmentToRect(image, a, b), 1);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(b[0], 319);
    EXPECT_EQ(a[1], 120);
    int32_t c[2] = {INT32_MIN, INT32_MIN}, d[2] = {INT32_MAX, INT32_MAX};
    ASSERT_EQ(ClipSegmentToRect(image, c, d), 1);
    EXPECT_GE(c[0], 0);
    EXPECT_LE(d[0], 319);
    EXPECT_GE(c[1], 0);
    EXPECT_LE(d[1], 239);
}

TEST(DensifierRecords, DefaultsHoldInGrownSlotsAndTracksCopyTheirSamples)
{
    KitVector<ProfilePeak> peaks;
    ASSERT_TRUE(peaks.pushBack(ProfilePeak{2.5f, 3, 4, 1, 0, 2}));
    EXPECT_EQ(peaks.capacity(), 16u);
    ASSERT_TRUE(peaks.resize(20));
    EXPECT_EQ(peaks[0].value, 2.5f);
    EXPECT_EQ(peaks[0].hypothesis, 3);
    for (uint64_t i = 1; i < peaks.size(); ++i)
    {
        EXPECT_EQ(peaks[i].value, 0.0f);
        EXPECT_EQ(peaks[i].hypothesis, -1);
        EXPECT_EQ(peaks[i].good + peaks[i].poor + peaks[i].medium + peaks[i].plateau, 0);
    }

    KitVector<KeyframeRef> references;
    ASSERT_TRUE(references.resize(3));
    for (const KeyframeRef& r : references)
    {
        EXPECT_EQ(r.value, 0);
        EXPECT_FALSE(r.keyframe.slotValid());
        EXPECT_FALSE(r.keyframe.idValid());
    }

    // A track's samples are its own: a copy (on append, on growth) holds
    // them after the original changed or went.
    KitVector<DensifierTrack> tracks;
    {
        DensifierTrack track;
        track.values[0] = 7;
        DensifierSample sample;
        sample.first[0] = 1.5f;
        sample.second[3] = -2.0f;
        ASSERT_TRUE(track.samples.pushBack(sample));
        ASSERT_TRUE(track.samples.pushBack(sample));
        for (int i = 0; i < 17; ++i)  // past the first 16: the vector grows
            ASSERT_TRUE(tracks.pushBack(track));
        track.samples[0].first[0] = 99.0f;
        track.samples.clear();
    }
    ASSERT_EQ(tracks.size(), 17u);
    EXPECT_EQ(tracks.capacity(), 32u);
    for (const DensifierTrack& t : tracks)
    {
        ASSERT_EQ(t.samples.size(), 2u);
        EXPECT_EQ(t.samples[0].first[0], 1.5f);
        EXPECT_EQ(t.samples[1].second[3], -2.0f);
        EXPECT_EQ(t.values[0], 7);
    }
    ASSERT_TRUE(tracks.resize(40));
    EXPECT_EQ(tracks[16].samples.size(), 2u);
    EXPECT_TRUE(tracks[39].samples.empty());
    ASSERT_TRUE(tracks.resize(1));  // the removed tracks free their samples (the sanitizers watch)
    EXPECT_EQ(tracks[0].samples.size(), 2u);

    KitVector<PointObservationRef> seen;
    ASSERT_TRUE(seen.pushBack(PointObservationRef{nullptr, 4, 9}));
    KitVector<PointObservationRef> copy(seen);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].second, 9);
}

TEST(MapDensifierTask, KeepsOneResumeHandlePerMapAndItsAbortHookRaisesTheCancelOnlyWhenAllowed)
{
    densifier_test::DensifierRig rig;
    MapDensifierTask task(&rig.backend->mapStore(), rig.context.get());

    // The same pointer for the same map, inserted once, invalid at first.
    KeyframeHandle* first = task.resumeKeyframe(7);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->slotValid());
    EXPECT_FALSE(first->idValid());
    EXPECT_EQ(task.resumeKeyframe(7), first);
    EXPECT_EQ(task.tableSize(), 1u);
    {
        KitLockGuard<KitMutex> guard(task.tableLock());
        *first = KeyframeHandle{2, 5};
    }
    EXPECT_EQ(task.cursor(7), (KeyframeHandle{2, 5}));
    // Many maps (in no order, the table growing past 16 entries, the ids
    // compared unsigned): the first pointer and its handle survive.
    std::vector<KeyframeHandle*> others;
    for (uint32_t id : {65535u, 3u, 40000u, 1u, 9u, 32768u, 12u, 30u, 2u, 8u, 100u, 200u, 50u, 60u, 70u, 80u, 90u})
        others.push_back(task.resumeKeyframe(uint16_t(id)));
    EXPECT_EQ(task.tableSize(), 18u);
    EXPECT_EQ(task.resumeKeyframe(7), first);
    EXPECT_EQ(task.cursor(7), (KeyframeHandle{2, 5}));
    EXPECT_EQ(task.resumeKeyframe(65535), others[0]);
    EXPECT_EQ(task.resumeKeyframe(32768), others[5]);
    EXPECT_FALSE(task.cursor(4).idValid());  // a map never asked for stays out
    EXPECT_EQ(task.tableSize(), 18u);

    // The back end's abort request calls the hook once per run; the hook
    // raises the densifier's cancel only with the cancellable switch.
    DensifierSettings& settings = rig.context->configuration().densifier;
    settings.cancellable = 0;
    task.start();
    EXPECT_TRUE(task.abortRequested());
    EXPECT_FALSE(task.densifier().cancelRaised());
    task.clearAbort();
    settings.cancellable = 1;
    task.start();
    EXPECT_TRUE(task.densifier().cancelRaised());
}
}
