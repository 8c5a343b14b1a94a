#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
constexpr int32_t kOrbitFrames = 10;

SlamVec3 Minus(SlamVec3 a, SlamVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(SlamVec3 a, SlamVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(SlamVec3 a) { return std::sqrt(Dot(a, a)); }

// A true map of the room along a path: keyframes rendered at known poses of
// the path (frames 0, the middle and the last), 500 surface points from
// their corners with their true normals and every keyframe that sees them,
// and the path's frames rendered once for the test that uses them.
struct TrueMap
{
    SlamScene room = SlamScene::Room(31);
    CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::SlamPath path;
    std::vector<int32_t> keyframeFrames;
    std::vector<SlamPose> keyframePoses;
    // Rendered on first use (keyframes at once).
    mutable std::vector<std::shared_ptr<const ImagePyramid>> rendered;
    std::vector<SlamVec3> points, normals;

    TrueMap(orvex::test::SlamPathKind kind, int32_t count) : path(orvex::test::MakeSlamPath(kind, count))
    {
        rendered.resize(static_cast<uint64_t>(count));
        keyframeFrames = {0, count / 2, count - 1};
        for (int32_t k : keyframeFrames)
            keyframePoses.push_back(path.poses[k]);
        // Corner seeds of each keyframe in turn until 500 points.
        std::vector<std::vector<Vec2>> seeds;
        for (int32_t k : keyframeFrames)
            seeds.push_back(orvex::test::CornerSeeds(frame(k)->level(0), 16, 200.0, 24));
        for (uint64_t r = 0; points.size() < 500; ++r)
        {
            bool any = false;
            for (uint64_t k = 0; k < seeds.size() && points.size() < 500; ++k)
            {
                if (r >= seeds[k].size())
                    continue;
                any = true;
                addPoint(keyframePoses[k], seeds[k][r]);
            }
            if (!any)
                break;
        }
    }

    const std::shared_ptr<const ImagePyramid>& frame(int32_t i) const
    {
        std::shared_ptr<const ImagePyramid>& held = rendered[static_cast<uint64_t>(i)];
        if (!held)
            held = std::make_shared<ImagePyramid>(orvex::test::RenderPyramid(room, camera, path.poses[i]));
        return held;
    }

    void addPoint(const SlamPose& pose, Vec2 pixel)
    {
        const SlamPose w = pose.inverse();
        const double nx = (pixel.x - camera.principalX) / camera.focalX, ny = (pixel.y - camera.principalY) / camera.focalY;
        const SlamVec3 d{w.m[0] * nx + w.m[1] * ny + w.m[2], w.m[3] * nx + w.m[4] * ny + w.m[5],
                         w.m[6] * nx + w.m[7] * ny + w.m[8]};
        int32_t surface = -1;
        const SlamVec3 c = pose.centre();
        const double t = room.cast(c, d, &surface);
        if (t <= 0 || surface < 0)
            return;
        const SlamVec3 X{c.x + t * d.x, c.y + t * d.y, c.z + t * d.z};
        SlamVec3 n = room.surfaces()[static_cast<uint64_t>(surface)].normal;
        if (Dot(n, Minus(c, X)) < 0)
            n = {-n.x, -n.y, -n.z};
        points.push_back(X);
        normals.push_back(n);
    }

    // The snapshot of the map; moved points lie that far off their surface
    // along keyframe 0's ray (their sightings unchanged).
    std::unique_ptr<SLAMMapSnapshot> snapshot(const std::vector<bool>* moved = nullptr, double offset = 0.1) const
    {
        auto s = std::make_unique<SLAMMapSnapshot>();
        std::vector<SnapshotKeyframe*> copies;
        for (uint64_t k = 0; k < keyframePoses.size(); ++k)
        {
            SmartPtr<SnapshotKeyframe> copy(new SnapshotKeyframe());
            const ImagePyramid& pyramid = *frame(keyframeFrames[k]);
            copy->pyramid = KeyframePyramid::copyOf(pyramid);
            copy->pose.setFromMatrix(keyframePoses[k].m);
            copy->calibration.assign(camera);
            copy->baseCalibration.assign(camera);
            copy->handle = KeyframeHandle{KeyframeHandle::kInvalid, static_cast<uint16_t>(100 + k)};
            copies.push_back(copy.get());
            s->keyframes.insert(copy, static_cast<uint16_t>(k));
        }
        for (uint64_t i = 0; i < points.size(); ++i)
        {
            auto* p = new MapPointSnapshot();
            SlamVec3 X = points[i];
            p->normal[0] = static_cast<float>(normals[i].x);
            p->normal[1] = static_cast<float>(normals[i].y);
            p->normal[2] = static_cast<float>(normals[i].z);
            p->normalStatus = 5;
            p->handle = MapPointHandle{MapPointHandle::kInvalid, static_cast<uint32_t>(1000 + i)};
            for (uint64_t k = 0; k < keyframePoses.size(); ++k)
            {
                const SlamPose& kp = keyframePoses[k];
                const SlamVec3 q = kp.toCamera(X);
                if (q.z <= 0.1)
                    continue;
                const float u = static_cast<float>(camera.focalX * q.x / q.z + camera.principalX);
                const float v = static_cast<float>(camera.focalY * q.y / q.z + camera.principalY);
                if (u < 8 || v < 8 || u > camera.width - 8 || v > camera.height - 8)
                    continue;
                const SlamVec3 c = kp.centre();
                const SlamVec3 ray = Minus(X, c);
                const double distance = Length(ray);
                if (std::fabs(room.cast(c, ray) * distance - distance) > 0.01)
                    continue;  // hidden from this keyframe
                SnapshotObservation o;
                o.image[0] = u;
                o.image[1] = v;
                for (int32_t j = 0; j < 3; ++j)
                    o.direction[j] = static_cast<float>((j == 0 ? ray.x : j == 1 ? ray.y : ray.z) / distance);
                o.keyframeHandle = copies[k]->handle;
                o.keyframe = copies[k];
                p->observations.pushBack(o);
            }
            p->count = static_cast<int32_t>(p->observations.size());
            if (moved != nullptr && (*moved)[i])
            {
                const SlamVec3 c = keyframePoses[0].centre();
                const SlamVec3 ray = Minus(X, c);
                const double l = Length(ray);
                X = {X.x + offset * ray.x / l, X.y + offset * ray.y / l, X.z + offset * ray.z / l};
            }
            p->position[0] = static_cast<float>(X.x);
            p->position[1] = static_cast<float>(X.y);
            p->position[2] = static_cast<float>(X.z);
            if (!s->pointTable.insert(p, static_cast<uint32_t>(i)))
                delete p;
        }
        return s;
    }
};

// Rotates a pose's camera by degrees about its own y axis.
SlamPose Turned(const SlamPose& pose, double degrees)
{
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    SlamPose out;
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t j = 0; j < 3; ++j)
            out.m[3 * i + j] = static_cast<float>(r[3 * i] * pose.m[j] + r[3 * i + 1] * pose.m[3 + j] + r[3 * i + 2] * pose.m[6 + j]);
        out.m[9 + i] = static_cast<float>(r[3 * i] * pose.m[9] + r[3 * i + 1] * pose.m[10] + r[3 * i + 2] * pose.m[11]);
    }
    return out;
}

const TrueMap& OrbitMap()
{
    static const TrueMap map(orvex::test::SlamPathKind::kSlowOrbit, kOrbitFrames);
    return map;
}

struct Tracker
{
    SLAMConfiguration configuration;
    std::unique_ptr<PoseTracker> tracker;
    SLAMTrackingResult statistics;

    explicit Tracker(const TrueMap& map, void (*edit)(SLAMConfiguration&) = nullptr)
    {
        if (edit != nullptr)
            edit(configuration);
        tracker = std::make_unique<PoseTracker>(configuration);
        tracker->setCalibration(map.camera);
    }

    bool track(const std::shared_ptr<const ImagePyramid>& pyramid, SLAMMapSnapshot& snapshot, int32_t frame,
               const std::vector<SlamPose>& priors, int32_t& state, const PointTrackingFrame* withDepth = nullptr)
    {
        statistics.beginFrame(frame / 30.0);
        tracker->beginFrame(frame / 30.0);
        for (uint64_t i = 0; i < priors.size(); ++i)
            if (i == 0)
                tracker->setPoseHypothesis(priors[i].m);
            else
                tracker->addPoseHypothesis(priors[i].m);
        PointTrackingFrame f;
        if (withDepth != nullptr)
            f = *withDepth;
        f.pyramid = pyramid.get();
        float error = 0;
        return tracker->trackAgainstMap(f, snapshot, statistics, state, error);
    }
};

double Percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min<uint64_t>(v.size() - 1, static_cast<uint64_t>(q * static_cast<double>(v.size())))];
}
}

// The main road: every frame of the slow orbit tracked against the true map
// from the last tracked pose, within a fraction of the scene's depth and a
// fraction of a degree of the truth.
TEST(MapPointTracker, TheSlowOrbitIsTrackedAgainstTheTrueMap)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    Tracker t(map);
    SlamPose prior = map.path.poses[0];
    std::vector<double> positions, angles;
    for (int32_t i = 1; i < kOrbitFrames; ++i)
    {
        int32_t state = 0;
        ASSERT_TRUE(t.track(map.frame(i), *snapshot, i, {prior}, state)) << "frame " << i;
        EXPECT_GE(state, 1);
        EXPECT_LE(state, 4);
        const SlamPose estimate = SlamPose::of(t.tracker->pose());
        positions.push_back(orvex::test::CentreDistance(estimate, map.path.poses[i]) / 2.5);
        angles.push_back(orvex::test::RotationDegrees(estimate, map.path.poses[i]));
        prior = estimate;
    }
    EXPECT_LT(Percentile(positions, 0.5), 0.002);
    EXPECT_LT(Percentile(angles, 0.5), 0.15);
    EXPECT_LT(Percentile(positions, 0.95), 0.005);
    EXPECT_LT(Percentile(angles, 0.95), 0.4);
    std::printf("orbit: median %.4f%% %.3f deg, 95th %.4f%% %.3f deg\n", 100 * Percentile(positions, 0.5),
                Percentile(angles, 0.5), 100 * Percentile(positions, 0.95), Percentile(angles, 0.95));

    // Of two priors, the first 10 degrees wrong, the right one wins.
    const int32_t last = kOrbitFrames - 1;
    int32_t state = 0;
    ASSERT_TRUE(t.track(map.frame(last), *snapshot, kOrbitFrames, {Turned(map.path.poses[last], 10.0), map.path.poses[last]},
                        state));
    const SlamPose chosen = SlamPose::of(t.tracker->pose());
    EXPECT_LT(orvex::test::RotationDegrees(chosen, map.path.poses[last]), 0.15);
    EXPECT_LT(orvex::test::CentreDistance(chosen, map.path.poses[last]), 0.005);
}

// The relocaliser keeps a well-tracked pose at most every 300 ms and, once
// tracking is lost, gives its newest poses to the tracker until the map
// confirms one: a pose turned away from the map is tried first and fails,
// the true one then holds.
TEST(SBIRelocaliser, KeepsTrackedPosesAndGivesBackTheOneTheMapConfirms)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    Tracker t(map);
    const int32_t last = kOrbitFrames - 1;
    SLAMFrameInput frame;
    frame.pyramid = map.frame(last);
    auto relocalise = [&](SBIRelocaliser& r, int32_t* state) {
        t.statistics.beginFrame(1.0);
        t.tracker->beginFrame(1.0);
        return r.relocalise(frame, *snapshot, *t.tracker, t.statistics, state);
    };

    SBIRelocaliser relocaliser;
    EXPECT_FALSE(relocalise(relocaliser, nullptr));  // nothing kept
    EXPECT_FALSE(relocaliser.learnAt(1000, *t.tracker, 3));  // no valid pose yet
    t.tracker->setPose(map.path.poses[last].m, 0);
    const struct
    {
        uint32_t ms;
        int32_t state;
        bool kept;
    } rows[] = {{1000, 1, false}, {1000, 5, false}, {1000, 2, true}, {1299, 3, false}, {1300, 4, true}};
    for (const auto& row : rows)
        EXPECT_EQ(relocaliser.learnAt(row.ms, *t.tracker, row.state), row.kept) << row.ms << " state " << row.state;
    t.tracker->setPose(Turned(map.path.poses[last], 180.0).m, 0);
    EXPECT_TRUE(relocaliser.learnAt(1600, *t.tracker, 3));
    float broken[12] = {};
    broken[4] = std::nanf("");
    t.tracker->setPose(broken, 0);
    EXPECT_FALSE(relocaliser.learnAt(2000, *t.tracker, 3));
    EXPECT_EQ(relocaliser.keptCount(), 3u);

    t.tracker->reset();
    int32_t state = 0;
    ASSERT_TRUE(relocalise(relocaliser, &state));
    EXPECT_GE(state, 1);
    EXPECT_LE(state, 4);
    const SlamPose found = SlamPose::of(t.tracker->pose());
    EXPECT_LT(orvex::test::RotationDegrees(found, map.path.poses[last]), 0.4);
    EXPECT_LT(orvex::test::CentreDistance(found, map.path.poses[last]), 0.01);

    // Only the turned pose: nothing is confirmed. Disabled, nothing is kept
    // or tried.
    SBIRelocaliser turned;
    t.tracker->setPose(Turned(map.path.poses[last], 180.0).m, 0);
    ASSERT_TRUE(turned.learnAt(500, *t.tracker, 2));
    EXPECT_FALSE(relocalise(turned, nullptr));
    t.tracker->setPose(map.path.poses[last].m, 0);
    relocaliser.setEnabled(false);
    EXPECT_FALSE(relocaliser.learnAt(9000, *t.tracker, 2));
    t.tracker->reset();
    EXPECT_FALSE(relocalise(relocaliser, nullptr));
    t.tracker->setPose(map.path.poses[last].m, 0);

    // The ring holds the newest 500, across the clock's wrap.
    SBIRelocaliser ring;
    for (uint32_t i = 0; i < 505; ++i)
        ASSERT_TRUE(ring.learnAt(0xFFFFFE00u + 300u * (i + 1), *t.tracker, 3)) << i;
    EXPECT_EQ(ring.keptCount(), SBIRelocaliser::kCapacity);
    t.tracker->reset();
    EXPECT_TRUE(relocalise(ring, nullptr));
}

// Tracked back and forth through the orbit's first half for 34 final passes, no true
// point becomes a persistent outlier; the rule itself at its edge: a point
// with 8 inlier and 21 outlier trials that gains an inlier (9 of 30) is
// reported once and its copy made invalid, one with 9 and 20 (10 of 30) is
// not.
TEST(MapPointTracker, PersistentOutliersAreReportedOnceAndTruePointsNever)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    Tracker t(map);
    SlamPose prior = map.path.poses[0];
    int32_t frame = 1, step = 1;
    for (int32_t trial = 0; trial < 34; ++trial)
    {
        int32_t state = 0;
        ASSERT_TRUE(t.track(map.frame(frame), *snapshot, trial + 1, {prior}, state)) << "trial " << trial;
        prior = SlamPose::of(t.tracker->pose());
        if (frame + step < 0 || frame + step > kOrbitFrames / 2)
            step = -step;
        frame += step;
    }
    MapPointTracker& points = t.tracker->pointTracker();
    EXPECT_TRUE(points.outlierHandles().empty());
    ASSERT_EQ(t.tracker->currentLevel(), 0);
    // Two points measured in the last final pass: measured again first.
    std::vector<MapPointHandle> measured;
    for (const MeasurementLogEntry& e : points.levelLog(0))
        if (e.outcome == kMeasurementMeasured && measured.size() < 2)
            measured.push_back(e.point);
    ASSERT_EQ(measured.size(), 2u);
    PointTrackStats& reported = points.pointStats()[measured[0].slot];
    PointTrackStats& kept = points.pointStats()[measured[1].slot];
    reported.inliers = 8;
    reported.outliers = 21;
    kept.inliers = 9;
    kept.outliers = 20;
    int32_t state = 0;
    for (int32_t again = 0; again < 2; ++again)
    {
        ASSERT_TRUE(t.track(map.frame(frame), *snapshot, 40 + again, {prior}, state));
        if (again == 0)
        {
            ASSERT_EQ(points.outlierHandles().size(), 1u);
            EXPECT_EQ(points.outlierHandles()[0], measured[0]);
            EXPECT_EQ(t.tracker->changedPoints().size(), 1u);
            EXPECT_EQ(snapshot->pointTable.find(measured[0])->valid, 0);
            EXPECT_EQ(snapshot->pointTable.find(measured[1])->valid, 1);
        }
    }
    EXPECT_EQ(points.outlierHandles().size(), 1u);  // reported once
}

// Every tenth point moved 10 cm along keyframe 0's ray (its sightings
// unchanged): with a depth frame the final pass rejects them alike from
// metres and from millimetres, and no true point; the coarse passes never
// check depth.
TEST(MapPointTracker, TheDepthCheckRejectsMovedPointsFromEitherDepthFormat)
{
    const TrueMap& map = OrbitMap();
    std::vector<bool> moved(map.points.size(), false);
    for (uint64_t i = 0; i < moved.size(); i += 10)
        moved[i] = true;
    auto snapshot = map.snapshot(&moved);
    const int32_t last = kOrbitFrames - 1;
    const std::vector<float> metres = orvex::test::RenderDepth(map.room, map.camera, map.path.poses[last]);
    const std::vector<uint16_t> millimetres = orvex::test::DepthToMillimetres(metres);
    std::vector<std::vector<uint32_t>> rejected(2);
    for (int32_t format = 0; format < 2; ++format)
    {
        // At the back wall's 3.4 m the default 7% tolerance exceeds 10 cm:
        // this tracker allows 2%, and its final pass examines every point.
        Tracker d(map, [](SLAMConfiguration& c) {
            c.pointTracker.depthToleranceRatio = 0.02f;
            c.pointTracker.finalBudget = 1000;
        });
        PointTrackingFrame withDepth;
        withDepth.depthWidth = static_cast<int32_t>(map.camera.width);
        withDepth.depthHeight = static_cast<int32_t>(map.camera.height);
        if (format == 0)
            withDepth.depthMetres = metres.data();
        else
            withDepth.depthMillimetres = millimetres.data();
        int32_t state = 0;
        ASSERT_TRUE(d.track(map.frame(last), *snapshot, 1, {map.path.poses[last]}, state, &withDepth));
        const int32_t level = d.tracker->currentLevel();
        for (int32_t coarse = level + 1; coarse < MapPointTracker::kLevels; ++coarse)
            for (const MeasurementLogEntry& e : d.tracker->pointTracker().levelLog(coarse))
                EXPECT_NE(e.outcome, kMeasurementRejectedByDepth);
        for (const MeasurementLogEntry& e : d.tracker->pointTracker().levelLog(level))
            if (e.outcome == kMeasurementRejectedByDepth)
            {
                EXPECT_TRUE(moved[e.point.id - 1000u]) << "true point " << e.point.id << " rejected";
                rejected[static_cast<uint64_t>(format)].push_back(e.point.id);
            }
    }
    EXPECT_GE(rejected[0].size(), 20u);
    EXPECT_EQ(rejected[0], rejected[1]);
}

// a * b for world-to-camera poses (b applied first).
SlamPose Compose(const SlamPose& a, const SlamPose& b)
{
    SlamPose out;
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t j = 0; j < 3; ++j)
            out.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
        out.m[9 + i] = a.m[3 * i] * b.m[9] + a.m[3 * i + 1] * b.m[10] + a.m[3 * i + 2] * b.m[11] + a.m[9 + i];
    }
    return out;
}

// The fast shake about the start turns up to 3 degrees a frame, beyond the
// coarsest level's reach (5 pixels at level 2) from the last pose; the front
// end's prior turns the last tracked pose by the frame's rotation as the
// gyroscope gives it (here exact). At least 90% of the frames are then
// tracked through the coarse levels, within 0.3 degrees.
TEST(MapPointTracker, TheFastShakeIsTrackedThroughTheCoarseLevels)
{
    constexpr int32_t kShakeFrames = 10;
    static const TrueMap map(orvex::test::SlamPathKind::kFastShake, kShakeFrames);
    auto snapshot = map.snapshot();
    Tracker t(map);
    SlamPose last = map.path.poses[0];
    int32_t tracked = 0;
    for (int32_t i = 1; i < kShakeFrames; ++i)
    {
        SlamPose turn = Compose(map.path.poses[i], map.path.poses[i - 1].inverse());
        turn.m[9] = turn.m[10] = turn.m[11] = 0.0f;
        SlamPose prior = Compose(turn, last);
        int32_t state = 0;
        if (t.track(map.frame(i), *snapshot, i, {prior}, state))
        {
            ++tracked;
            last = SlamPose::of(t.tracker->pose());
            EXPECT_LT(orvex::test::RotationDegrees(last, map.path.poses[i]), 0.3) << "frame " << i;
        }
        else
            last = prior;
    }
    EXPECT_GE(tracked * 10, (kShakeFrames - 1) * 9);
}

// The level rules on three frames of the orbit, measured level by level
// through the point tracker itself: 15 measurements set up the cost and 14
// do not; with the budget 40 and the early exit a level whose candidates all
// fail stops after 79 examined (the check at the 80th), without it only at
// the candidate limit of 200; the final budget adapts to the frame interval
// only below 100%.
TEST(MapPointTracker, LevelBudgetsEarlyExitAndBudgetAdaptation)
{
    static const TrueMap map(orvex::test::SlamPathKind::kSlowOrbit, 3);
    auto snapshot = map.snapshot();
    PointTrackingFrame frame;
    frame.pyramid = map.frame(1).get();
    KitVector<Pose12> priors;
    priors.pushBack(Pose12());
    std::copy(map.path.poses[1].m, map.path.poses[1].m + 12, priors[0].m);
    auto measure = [&](void (*edit)(SLAMConfiguration&), bool finalPass, float interval, MapPointTracker** keep) {
        static SLAMConfiguration configuration;
        configuration = SLAMConfiguration();
        edit(configuration);
        auto* tracker = new MapPointTracker(configuration);
        tracker->setCalibration(map.camera);
        SLAMTrackingResult statistics;
        statistics.beginFrame(0);
        tracker->prepareFrame(*snapshot, priors, statistics, 3);
        int32_t best = -1;
        const bool ok = tracker->measureLevel(frame, priors, *snapshot, 2, 0, finalPass, statistics, interval,
                                              statistics.levels[2], best);
        EXPECT_EQ(best, 0);
        *keep = tracker;
        return ok;
    };
    MapPointTracker* tracker = nullptr;
    EXPECT_TRUE(measure([](SLAMConfiguration& c) { c.pointTracker.firstBudget = 15; }, false, 0, &tracker));
    EXPECT_EQ(tracker->levelMeasurements(2).size(), 15u);
    delete tracker;
    EXPECT_FALSE(measure([](SLAMConfiguration& c) { c.pointTracker.firstBudget = 14; }, false, 0, &tracker));
    EXPECT_EQ(tracker->levelMeasurements(2).size(), 14u);
    delete tracker;
    // Keyframes without image flags give no observation: every candidate fails.
    measure([](SLAMConfiguration& c) { c.requireKeyframeFlags = 1; }, false, 0, &tracker);
    EXPECT_EQ(tracker->level(2).cursor, 79u);
    delete tracker;
    measure([](SLAMConfiguration& c) { c.requireKeyframeFlags = 1; c.pointTracker.earlyExit = 0; }, false, 0, &tracker);
    EXPECT_EQ(tracker->level(2).cursor, std::min<uint64_t>(200, tracker->selector().candidates(2).size()));
    delete tracker;
    // Adaptation: from 1e9 clamped to the final budget, then 1% less for a
    // slow frame (above 1/27 s) and 3% more (clamped again) for a fast one.
    measure([](SLAMConfiguration& c) { c.pointTracker.minBudgetPercent = 50; }, true, 0.05f, &tracker);
    EXPECT_FLOAT_EQ(tracker->adaptiveBudget(), 300.0f);
    SLAMTrackingResult again;
    int32_t best = 0;
    tracker->measureLevel(frame, priors, *snapshot, 2, 0, true, again, 0.05f, again.levels[2], best);
    EXPECT_FLOAT_EQ(tracker->adaptiveBudget(), 297.0f);
    tracker->measureLevel(frame, priors, *snapshot, 2, 0, true, again, 0.02f, again.levels[2], best);
    EXPECT_FLOAT_EQ(tracker->adaptiveBudget(), 300.0f);
    delete tracker;
    measure([](SLAMConfiguration&) {}, true, 0.05f, &tracker);
    EXPECT_FLOAT_EQ(tracker->adaptiveBudget(), 1e9f);
    delete tracker;
}

namespace
{
// A snapshot point seen from one keyframe copy (level-0 pixel and direction
// from its centre), facing the identity camera.
struct OnePoint
{
    SmartPtr<SnapshotKeyframe> keyframe{new SnapshotKeyframe()};
    MapPointSnapshot point;

    explicit OnePoint(float keyframeZ)
    {
        const float centre[3] = {0, 0, -keyframeZ + 2.0f};
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const float t[3] = {-centre[0], -centre[1], -centre[2]};
        keyframe->pose.set(identity, t);
        keyframe->handle = KeyframeHandle{0, 7};
        point.position[2] = 2.0f;
        point.normal[2] = -1.0f;
        point.handle = MapPointHandle{0, 5};
        SnapshotObservation o;
        o.keyframe = keyframe.get();
        o.keyframeHandle = keyframe->handle;
        point.observations.pushBack(o);
    }
};
}

// The observation choice by scale and angle, the score threshold's walk and
// the measurement weights at the default bounds 85 and 105.
TEST(MapPointMeasurement, ObservationChoiceScoreThresholdAndWeights)
{
    SLAMConfiguration configuration;
    MapPointTracker tracker(configuration);
    PoseHypothesis h;  // identity camera: the point at depth 2
    struct Case
    {
        float keyframeZ;  // the point's depth in the keyframe
        int32_t level;
        bool chosen;
    } cases[] = {{2.0f, 0, true}, {8.0f, 2, true}, {0.16f, 0, false}, {0.17f, 0, true}, {24.0f, 0, false}};
    for (const Case& c : cases)
    {
        OnePoint p(c.keyframeZ);
        EXPECT_EQ(tracker.chooseObservation(p.point, c.level, h, false).valid(), c.chosen) << c.keyframeZ;
    }
    {
        OnePoint behind(2.0f);
        behind.point.position[2] = -1.0f;
        EXPECT_FALSE(tracker.chooseObservation(behind.point, 0, h, false).valid());
        OnePoint away(2.0f);
        away.point.normal[0] = 1.0f;  // 90 degrees off the camera
        away.point.normal[2] = 0.0f;
        EXPECT_FALSE(tracker.chooseObservation(away.point, 0, h, false).valid());
        OnePoint flagged(2.0f);
        EXPECT_FALSE(tracker.chooseObservation(flagged.point, 0, h, true).valid());
        flagged.keyframe->flags = 2;
        EXPECT_TRUE(tracker.chooseObservation(flagged.point, 0, h, true).valid());
    }

    OnePoint p(2.0f);
    SLAMMapSnapshot snapshot;
    KitVector<Pose12> priors;
    priors.pushBack(Pose12());
    SLAMTrackingResult stats;
    auto* copy = new MapPointSnapshot();
    copy->handle = MapPointHandle::idOnly(5);
    snapshot.pointTable.insert(copy);
    tracker.prepareFrame(snapshot, priors, stats, 1);
    p.point.handle = copy->handle;
    // A fresh entry starts at 105; checks within 4 frames lower it by one
    // before comparing, never below 85; 5-16 frames raise it; beyond, 105.
    EXPECT_FALSE(tracker.passesScoreThreshold(p.point, 103, 2));  // 104
    EXPECT_TRUE(tracker.passesScoreThreshold(p.point, 103, 2));   // 103
    for (int32_t i = 0; i < 30; ++i)
        tracker.passesScoreThreshold(p.point, 0, 2);
    EXPECT_EQ(tracker.pointStats()[0].scoreThreshold, 85);
    EXPECT_FALSE(tracker.passesScoreThreshold(p.point, 85, 10));  // gap 10: 86
    EXPECT_EQ(tracker.pointStats()[0].scoreThreshold, 86);
    EXPECT_EQ(tracker.pointStats()[0].lastFrame, 0);  // checks never move it
    tracker.passesScoreThreshold(p.point, 0, 17);
    EXPECT_EQ(tracker.pointStats()[0].scoreThreshold, 105);

    EXPECT_FLOAT_EQ(tracker.measurementWeight(85, {0, 0}), 0.7f);
    EXPECT_FLOAT_EQ(tracker.measurementWeight(95, {0, 0}), 0.85f);
    EXPECT_FLOAT_EQ(tracker.measurementWeight(105, {0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(tracker.measurementWeight(128, {0.5f, 0.5f}), 1.0f);
    delete copy;
    snapshot.pointTable.clear();
}

// The cost's set-up counts, its scale at zero residuals, c and c / 2, and a
// removed point's weight in the next refinement.
TEST(MapPointMeasurement, RobustCostSetUpScaleAndWeights)
{
    WeightedReprojectionCost cost;
    KitVector<PointMeasurement> m;
    KitVector<float> w;
    for (int32_t i = 0; i < 7; ++i)
    {
        PointMeasurement p;
        p.world[0] = 0.1f * static_cast<float>(i);
        p.world[2] = 2.0f;
        p.x = p.world[0] / 2.0f;
        m.pushBack(p);
        w.pushBack(1.0f);
    }
    KitVector<float> six;
    for (int32_t i = 0; i < 6; ++i)
        six.pushBack(1.0f);
    EXPECT_FALSE(cost.setUp(m, six, 0));  // 7 measurements, 6 weights
    m.truncate(5);
    KitVector<float> five;
    for (int32_t i = 0; i < 5; ++i)
        five.pushBack(1.0f);
    EXPECT_FALSE(cost.setUp(m, five, 0));
    EXPECT_EQ(cost.priorWeights(), &five);  // remembered even so
    PointMeasurement extra = m[0];
    m.pushBack(extra);
    ASSERT_TRUE(cost.setUp(m, six, 0));
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(cost.error(identity, true), 0.0f);  // all zero: c = 0, weights 1
    for (const auto& r : cost.residuals())
        EXPECT_EQ(r.weight, 1.0f);
    // A fixed scale c: a residual at c has weight 0, one at c / 2 0.5625.
    m[0].x += 0.02f;
    m[1].x += 0.01f;
    cost.fixedThreshold = 0.02f;
    cost.error(identity, true);
    EXPECT_NEAR(cost.residuals()[0].weight, 0.0f, 1e-4f);
    EXPECT_NEAR(cost.residuals()[1].weight, 0.5625f, 1e-3f);
}

// The per-point statistics follow the snapshot's slot count (kept entries
// stay, new ones are free, a shorter table cuts the tail); a reset brings
// the adaptive budget back to 1e9.
TEST(MapPointMeasurement, PointStatisticsFollowTheSnapshotAndResetRestoresTheBudget)
{
    SLAMConfiguration configuration;
    configuration.pointTracker.minBudgetPercent = 50;
    MapPointTracker tracker(configuration);
    KitVector<Pose12> priors;
    priors.pushBack(Pose12());
    SLAMTrackingResult stats;
    auto fill = [](SLAMMapSnapshot& snapshot, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
        {
            auto* p = new MapPointSnapshot();
            p->handle = MapPointHandle::idOnly(i);
            snapshot.pointTable.insert(p);
        }
    };
    SLAMMapSnapshot small, large;
    fill(small, 2);
    fill(large, 5);
    tracker.prepareFrame(small, priors, stats, 1);
    ASSERT_EQ(tracker.pointStats().size(), 2u);
    tracker.pointStats()[1].inliers = 7;
    tracker.prepareFrame(large, priors, stats, 1);
    ASSERT_EQ(tracker.pointStats().size(), 5u);
    EXPECT_EQ(tracker.pointStats()[1].inliers, 7u);
    EXPECT_FALSE(tracker.pointStats()[4].handle.idValid());
    tracker.prepareFrame(small, priors, stats, 1);
    EXPECT_EQ(tracker.pointStats().size(), 2u);
    EXPECT_EQ(tracker.pointStats()[1].inliers, 7u);
    // A final pass with no candidates still adapts the budget.
    PointTrackingFrame frame;
    int32_t best = 0;
    tracker.measureLevel(frame, priors, small, 0, 1, true, stats, 0.05f, stats.levels[0], best);
    EXPECT_FLOAT_EQ(tracker.adaptiveBudget(), 300.0f);
    tracker.reset();
    EXPECT_FLOAT_EQ(tracker.adaptiveBudget(), 1e9f);
    tracker.updateViewingDirections(priors[0].m);  // nothing tracked: nothing changes
    for (SLAMMapSnapshot* s : {&small, &large})
    {
        s->pointTable.forEach([](MapPointSnapshot* p) { delete p; });
        s->pointTable.clear();
    }
}

// The spread along the principal axes, and the summary's classes: without a
// level every table point is class 5; a later log entry wins; an extra
// point needs more than 2 sightings.
TEST(MapPointMeasurement, SpreadAndSummary)
{
    KitVector<MeasurementLogEntry> log;
    EXPECT_EQ(MapPointTracker::measurementSpread(log), std::make_pair(0.0f, 0.0f));
    for (float u : {10.0f, 20.0f, 30.0f, 40.0f})
    {
        MeasurementLogEntry e;
        e.u = u;
        e.v = 5.0f;
        e.outcome = kMeasurementMeasured;
        log.pushBack(e);
    }
    const auto spread = MapPointTracker::measurementSpread(log);
    EXPECT_FLOAT_EQ(spread.first, 10.0f);
    EXPECT_FLOAT_EQ(spread.second, 0.0f);

    SLAMConfiguration configuration;
    MapPointTracker tracker(configuration);
    SLAMMapSnapshot snapshot;
    for (uint32_t i = 0; i < 3; ++i)
    {
        auto* p = new MapPointSnapshot();
        p->handle = MapPointHandle::idOnly(10 + i);
        p->normalStatus = i == 0 ? 2 : 5;
        p->valid = i == 2 ? 0 : 1;
        snapshot.pointTable.insert(p);
    }
    for (int32_t sightings : {2, 3})
    {
        auto* extra = new MapPointSnapshot();
        for (int32_t k = 0; k < sightings; ++k)
            extra->observations.pushBack(SnapshotObservation());
        snapshot.extraPoints.pushBack(extra);
    }
    KitVector<TrackedPointInfo> out;
    ASSERT_TRUE(tracker.summarise(snapshot, kNoTrackingLevel, false, out));
    ASSERT_EQ(out.size(), 4u);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(out[i].pointClass, 5);
    EXPECT_EQ(out[0].normalCode, 2);
    EXPECT_EQ(out[1].normalCode, 3);
    EXPECT_EQ(out[2].validity, 201);
    EXPECT_EQ(out[3].state, 102);

    // Level 0's log names point 1 twice: measured, then not found.
    KitVector<Pose12> priors;
    priors.pushBack(Pose12());
    SLAMTrackingResult stats;
    tracker.prepareFrame(snapshot, priors, stats, 1);
    MeasurementLogEntry first, later;
    first.point = snapshot.pointTable.at(1)->handle;
    first.outcome = kMeasurementMeasured;
    later = first;
    later.outcome = 4;
    tracker.level(0).log.pushBack(first);
    tracker.level(0).log.pushBack(later);
    out.clear();
    tracker.summarise(snapshot, 0, false, out);
    EXPECT_EQ(out[1].pointClass, 2);
    EXPECT_EQ(out[0].pointClass, 5);
}
