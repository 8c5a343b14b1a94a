#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapPoint.h"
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
        configuration.pointSelectionSeed = 1;  // the same random choices in every run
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

// Tracks the path's frames stride, 2 stride, ... before end, each from the
// last estimate and graded as tracked: the centres' distances from the
// truth as a fraction of the scene's depth (2.5) and the turns in degrees.
void TrackAlong(Tracker& t, const TrueMap& map, SLAMMapSnapshot& snapshot, int32_t stride, int32_t end,
                std::vector<double>& positions, std::vector<double>& angles)
{
    SlamPose prior = map.path.poses[0];
    for (int32_t i = stride; i < end; i += stride)
    {
        int32_t state = 0;
        ASSERT_TRUE(t.track(map.frame(i), snapshot, i, {prior}, state)) << "frame " << i;
        EXPECT_GE(state, 1) << "frame " << i;
        EXPECT_LE(state, 4) << "frame " << i;
        const SlamPose estimate = SlamPose::of(t.tracker->pose());
        positions.push_back(orvex::test::CentreDistance(estimate, map.path.poses[i]) / 2.5);
        angles.push_back(orvex::test::RotationDegrees(estimate, map.path.poses[i]));
        prior = estimate;
    }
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
    std::vector<double> positions, angles;
    TrackAlong(t, map, *snapshot, 1, kOrbitFrames, positions, angles);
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

// The orbit's poses, graded states and level summaries, folded bit for bit:
// work done only for speed must not move a single bit of them.
TEST(MapPointTracker, TheOrbitsPosesAndSummariesKeepEveryBit)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    Tracker t(map);
    uint64_t digest = 1469598103934665603ull;
    auto fold = [&](const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            digest = (digest ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    SlamPose prior = map.path.poses[0];
    for (int32_t i = 1; i < kOrbitFrames; ++i)
    {
        int32_t state = 0;
        ASSERT_TRUE(t.track(map.frame(i), *snapshot, i, {prior}, state)) << "frame " << i;
        fold(&state, sizeof(state));
        fold(t.tracker->pose(), 12 * sizeof(float));
        fold(&t.statistics.trackingLevel, sizeof(t.statistics.trackingLevel));
        for (const LevelTrackingStats& l : t.statistics.levels)
        {
            const uint64_t counts[4] = {l.measured, l.inliers, l.pixelInliers, l.failed};
            fold(counts, sizeof(counts));
            fold(l.outcomes, sizeof(l.outcomes));
            fold(&l.meanReprojectionError, sizeof(float));
            fold(&l.meanScore, sizeof(l.meanScore));
        }
        prior = SlamPose::of(t.tracker->pose());
    }
    EXPECT_EQ(digest, 0x7df5358f8af03ff2ull) << std::hex << "0x" << digest;
}

namespace
{
// A textured grey image (blobs of many sizes), for thumbnails of any size.
ImageBuffer TexturedImage(int32_t width, int32_t height, uint32_t seed)
{
    ImageBuffer image;
    image.resize(KitSize{width, height});
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const double fx = x * 8.0 / width, fy = y * 6.0 / height;
            const double v = 128 + 50 * std::sin(fx * 1.7 + seed) * std::cos(fy * 2.3 + 0.5 * seed) +
                             30 * std::sin(fx * 5.1 - fy * 3.7 + seed * 0.3);
            image.row(y)[x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return image;
}

SLAMFrameInput FrameOf(const std::shared_ptr<const ImagePyramid>& pyramid)
{
    SLAMFrameInput frame;
    frame.pyramid = pyramid;
    return frame;
}
}

// The thumbnail comes from the pyramid level nearest 1500 pixels, halved,
// quartered or resampled to 40 wide as the level's size allows; it is
// normalised to a mean near 128 and a deviation near 35 before the blur; a
// frame without contrast makes none.
TEST(SBIRelocaliser, ThumbnailsComeFromTheLevelNearestTheirSize)
{
    const struct
    {
        int32_t width, height, levels, thumbWidth, thumbHeight;
    } rows[] = {{640, 480, 4, 40, 30},   // 80 x 60 halved
                {1280, 720, 5, 40, 22},  // 80 x 45: odd, resampled
                {640, 480, 3, 40, 30},   // 160 x 120 quartered
                {648, 488, 3, 40, 30},   // 162 x 122 resampled
                {90, 68, 1, 45, 34}};    // 6120 pixels: halved
    SBIRelocaliser r;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        const ImagePyramid pyramid = orvex::test::PyramidOf(TexturedImage(row.width, row.height, 3), row.levels);
        SBIThumbnail image, half;
        ASSERT_TRUE(r.makeSmallImage(pyramid, image, half));
        EXPECT_EQ(image.image.width(), row.thumbWidth);
        EXPECT_EQ(image.image.height(), row.thumbHeight);
        EXPECT_EQ(half.image.width(), row.thumbWidth / 2);
        EXPECT_EQ(half.image.height(), row.thumbHeight / 2);
        EXPECT_EQ(image.image.bufferWidth() % 2, 0);
        EXPECT_EQ(image.image.bufferHeight() % 2, 0);
        // Window 0 is the whole image; the blur keeps the mean near 128.
        const double n = double(row.thumbWidth) * row.thumbHeight;
        EXPECT_NEAR(double(image.sums[0]) / n, 128.0, 6.0);
        EXPECT_EQ(image.shifts[1].dx, -float(row.thumbWidth / 4));
        EXPECT_EQ(image.shifts[8].dy, float(row.thumbHeight / 4));
        int32_t scores[9];
        ASSERT_TRUE(SBIRelocaliser::compareSmallImages(image, image, scores));
        EXPECT_GE(scores[0], 126);  // float rounding before the truncation
    }
    // A single-level pyramid at exactly the size is used as it is.
    SBIThumbnail image, half;
    ASSERT_TRUE(r.makeSmallImage(orvex::test::PyramidOf(TexturedImage(50, 30, 1), 1), image, half));
    EXPECT_EQ(image.image.width(), 50);
    ImageBuffer flat;
    flat.resize(KitSize{640, 480});
    for (int32_t y = 0; y < 480; ++y)
        std::memset(flat.row(y), 77, 640);
    EXPECT_FALSE(r.makeSmallImage(orvex::test::PyramidOf(flat), image, half));
    // Different sizes compare to nothing.
    SBIThumbnail other, otherHalf;
    ASSERT_TRUE(r.makeSmallImage(orvex::test::PyramidOf(TexturedImage(1280, 720, 2), 5), other, otherHalf));
    int32_t scores[9];
    EXPECT_FALSE(SBIRelocaliser::compareSmallImages(image, other, scores));
}

// Kept frames' thumbnails are searched at nine shifts: a query that is a
// kept thumbnail moved by a quarter of its width matches it best at that
// shift; at most five of the matches at or above 80 come out, best first;
// a (keyframe, shift) pair just tried waits three frames; frames tracked
// above level 0, too soon after the last or disabled are not kept, and
// the ring keeps the newest 500.
TEST(SBIRelocaliser, KeptThumbnailsAreSearchedAtNineShiftsAndRestAfterATry)
{
    const TrueMap& map = OrbitMap();
    Tracker t(map);
    t.tracker->setPose(map.path.poses[0].m, 0);
    SBIRelocaliser r;
    // Eight textures, each kept once (300 ms apart), in 640 x 480 frames.
    std::vector<std::shared_ptr<const ImagePyramid>> frames;
    for (uint32_t k = 0; k < 8; ++k)
    {
        frames.push_back(std::make_shared<ImagePyramid>(orvex::test::PyramidOf(TexturedImage(640, 480, 10 + k))));
        ASSERT_TRUE(r.learnAt(1000 + 300 * k, FrameOf(frames.back()), *t.tracker, 2 + int32_t(k % 3), t.statistics));
    }
    const struct
    {
        uint32_t ms;
        int32_t state;
        bool kept;
    } rows[] = {{3400, 1, false}, {3400, 5, false}, {3300, 3, false} /* 200 ms after the last */};
    for (const auto& row : rows)
        EXPECT_EQ(r.learnAt(row.ms, FrameOf(frames[0]), *t.tracker, row.state, t.statistics), row.kept) << row.ms;
    t.tracker->setPose(map.path.poses[0].m, 1);  // tracked down to level 1 only
    EXPECT_FALSE(r.learnAt(9000, FrameOf(frames[0]), *t.tracker, 4, t.statistics));
    t.tracker->setPose(map.path.poses[0].m, 0);
    ASSERT_EQ(r.keptCount(), 8u);

    // Keyframe 5's thumbnail moved left by a quarter of its width (the
    // query's pixel x shows the keyframe's x + 10): the shift (+10, 0) wins.
    SBIThumbnail query = r.keyframe(5).image;
    const int32_t w = query.image.width(), h = query.image.height();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            query.image.row(y)[x] = r.keyframe(5).image.image.row(y)[std::min(x + w / 4, w - 1)];
    SBIRelocaliser::computeWindowStatistics(query);
    KitVector<SBIMatch> out;
    r.searchKeyframes(query, 80, 100, out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].keyframe, 5);
    EXPECT_EQ(out[0].dx, float(w / 4));
    EXPECT_EQ(out[0].dy, 0.0f);
    EXPECT_GE(out[0].score, 120);
    for (uint64_t i = 1; i < out.size(); ++i)
        EXPECT_LE(out[i].score, out[i - 1].score);

    // Keyframe 5 itself, at a low threshold that lets many pairs through:
    // five come out, then five others in the next frames, and the first
    // five come back four frames after their try.
    const SBIThumbnail& same = r.keyframe(5).image;
    r.searchKeyframes(same, 80, 200, out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].keyframe, 5);
    EXPECT_EQ(out[0].dx, 0.0f);
    EXPECT_GE(out[0].score, 126);
    r.searchKeyframes(same, -127, 300, out);
    ASSERT_EQ(out.size(), 5u);
    std::vector<int32_t> firstKeys;
    for (const SBIMatch& m : out)
        firstKeys.push_back(SBIRelocaliser::tryKey(m.keyframe, m.dx, m.dy));
    for (int32_t frame : {301, 303})
    {
        r.searchKeyframes(same, -127, frame, out);
        ASSERT_EQ(out.size(), 5u);
        for (const SBIMatch& m : out)
            EXPECT_EQ(std::count(firstKeys.begin(), firstKeys.end(), SBIRelocaliser::tryKey(m.keyframe, m.dx, m.dy)),
                      0) << frame;
    }
    r.searchKeyframes(same, -127, 304, out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(SBIRelocaliser::tryKey(out[0].keyframe, out[0].dx, out[0].dy), firstKeys[0]);
    EXPECT_EQ(SBIRelocaliser::tryKey(3, -1, 1), 16 * 3 + 0 + 3);
    EXPECT_EQ(SBIRelocaliser::tryKey(0, 0, 0), 8);

    // Disabled: nothing kept, nothing found.
    r.setEnabled(false);
    EXPECT_FALSE(r.learnAt(20000, FrameOf(frames[0]), *t.tracker, 3, t.statistics));
    auto snapshot = map.snapshot();
    EXPECT_FALSE(r.relocalise(FrameOf(frames[5]), *snapshot, *t.tracker, t.statistics));

    // The 501st kept frame replaces keyframe 0, the 502nd keyframe 1, across
    // the clock's wrap; a 503rd without contrast leaves keyframe 2 no
    // thumbnail (not the one of the frame it replaced beside its new pose).
    SBIRelocaliser ring;
    for (uint32_t i = 0; i < 502; ++i)
        ASSERT_TRUE(ring.learnAt(0xFFFFFE00u + 300u * (i + 1), FrameOf(frames[i < 500 ? 0 : 3 + i % 2]), *t.tracker, 3,
                                 t.statistics))
            << i;
    EXPECT_EQ(ring.keptCount(), SBIRelocaliser::kCapacity);
    int32_t scores[9];
    ASSERT_TRUE(SBIRelocaliser::compareSmallImages(r.keyframe(3).image, ring.keyframe(0).image, scores));
    EXPECT_GE(scores[0], 126);
    ASSERT_TRUE(SBIRelocaliser::compareSmallImages(r.keyframe(4).image, ring.keyframe(1).image, scores));
    EXPECT_GE(scores[0], 126);
    ASSERT_TRUE(SBIRelocaliser::compareSmallImages(r.keyframe(0).image, ring.keyframe(2).image, scores));
    EXPECT_GE(scores[0], 126);
    ImageBuffer flat;
    flat.resize(KitSize{640, 480});
    for (int32_t y = 0; y < 480; ++y)
        std::memset(flat.row(y), 90, 640);
    const auto flatFrame = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(flat));
    ASSERT_TRUE(ring.learnAt(0xFFFFFE00u + 300u * 503, FrameOf(flatFrame), *t.tracker, 3, t.statistics));
    EXPECT_FALSE(SBIRelocaliser::compareSmallImages(r.keyframe(0).image, ring.keyframe(2).image, scores));
}

// The main road: frames of the orbit tracked against the map are kept with
// their observations. With tracking lost while the camera is turned 3
// degrees away from the last kept view, a view the map tracker cannot reach
// from the kept pose alone, the candidate of the nearest kept thumbnail is
// confirmed, within 0.4 degrees and 1 cm of the truth, in both pose modes
// (in mode 0 the turned kept camera itself lies within 0.6 degrees). The
// pairs just tried rest for three frames; a frame of another scene matches
// no kept thumbnail.
TEST(SBIRelocaliser, RelocalisesTheOrbitFromTheNearestKeptThumbnail)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    const SlamPose turned = Turned(map.path.poses[6], -3.0);
    const auto turnedFrame = std::make_shared<ImagePyramid>(orvex::test::RenderPyramid(map.room, map.camera, turned));
    for (int32_t mode : {0, 1})
    {
        SCOPED_TRACE("pose mode " + std::to_string(mode));
        Tracker t(map, nullptr);
        t.configuration.sbi.poseMode = mode;
        SBIRelocaliser r(t.configuration);
        for (int32_t i = 0; i <= 6; ++i)
        {
            int32_t state = 0;
            ASSERT_TRUE(t.track(map.frame(i), *snapshot, i, {map.path.poses[i]}, state)) << i;
            ASSERT_EQ(t.tracker->currentLevel(), 0);
            EXPECT_TRUE(r.learnAt(1000 + 300 * uint32_t(i), FrameOf(map.frame(i)), *t.tracker, std::max(state, 2),
                                  t.statistics))
                << i;
        }
        EXPECT_GT(r.keyframe(6).observations.size(), 100u);
        EXPECT_EQ(r.keyframe(6).frameNumber, t.statistics.frameCounter);
        EXPECT_EQ(r.poseEstimator(), nullptr);
        if (mode == 0)
        {
            t.tracker->reset();
            t.tracker->setPoseHypothesis(r.keyframe(6).pose);
            int32_t state = 0;
            float error = 0;
            EXPECT_FALSE(t.tracker->trackAgainstMap(FrameOf(turnedFrame), *snapshot, t.statistics, state, error));
        }
        auto relocalise = [&](const std::shared_ptr<const ImagePyramid>& frame, int32_t* state) {
            t.tracker->reset();
            t.statistics.beginFrame(1.0);
            t.tracker->beginFrame(1.0);
            return r.relocalise(FrameOf(frame), *snapshot, *t.tracker, t.statistics, state);
        };
        int32_t state = 0;
        ASSERT_TRUE(relocalise(turnedFrame, &state));
        EXPECT_GE(state, 1);
        EXPECT_LE(state, 4);
        const SlamPose found = SlamPose::of(t.tracker->pose());
        EXPECT_LT(orvex::test::RotationDegrees(found, turned), 0.4);
        EXPECT_LT(orvex::test::CentreDistance(found, turned), 0.01);
        ASSERT_NE(r.poseEstimator(), nullptr);
        EXPECT_EQ(r.poseEstimator()->camera().width, 40.0f);
        EXPECT_GT(r.timings().total, 0.0f);
        EXPECT_EQ(t.statistics.tracker.relocalisationTime, r.timings().total);
        // The candidates four frames on (the pairs free again), best first.
        KitVector<SBIPoseCandidate> candidates;
        ASSERT_TRUE(r.findCandidatePoses(*turnedFrame, *snapshot, *t.tracker, t.statistics.frameCounter + 4,
                                         candidates));
        ASSERT_LE(candidates.size(), SBIRelocaliser::kMaxCandidates);
        for (uint64_t i = 1; i < candidates.size(); ++i)
            EXPECT_LE(candidates[i - 1].error, candidates[i].error);
        EXPECT_EQ(candidates[0].keyframe, 6);
        if (mode == 0)
        {
            EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(candidates[0].pose), turned), 0.6);
            EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(candidates[0].pose), turned), 0.01);
        }
        // In the next frame the same pairs are not tried again.
        r.findCandidatePoses(*turnedFrame, *snapshot, *t.tracker, t.statistics.frameCounter + 5, candidates);
        for (const SBIPoseCandidate& c : candidates)
            EXPECT_FALSE(c.keyframe == 6 && c.dx == 0 && c.dy == 0);
        const auto elsewhere = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(TexturedImage(640, 480, 77)));
        EXPECT_FALSE(r.findCandidatePoses(*elsewhere, *snapshot, *t.tracker, t.statistics.frameCounter + 20,
                                          candidates));
        EXPECT_TRUE(candidates.empty());
        EXPECT_FALSE(relocalise(elsewhere, nullptr));
    }
}

// The pose estimator works at the thumbnails' size: when a new calibration
// (here a 16:9 camera after a 4:3 one) makes thumbnails of another size, it
// is made again for them, and the frames kept since still give candidates.
TEST(SBIRelocaliser, ANewThumbnailSizeAfterACalibrationChangeGetsItsOwnEstimator)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    SLAMConfiguration configuration;
    PoseTracker tracker(configuration);
    SLAMTrackingResult statistics;
    SBIRelocaliser r;
    const struct
    {
        int32_t width, height, thumbWidth, thumbHeight;
    } cameras[] = {{640, 480, 40, 30}, {640, 360, 40, 22}};
    for (uint32_t k = 0; k < 2; ++k)
    {
        const auto& c = cameras[k];
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters(Vec2{float(c.width), float(c.height)}, Vec2{500, 500},
                             Vec2{c.width / 2.0f, c.height / 2.0f}, none);
        tracker.setCalibration(camera);
        tracker.setPose(map.path.poses[0].m, 0);
        const auto frame = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(TexturedImage(c.width, c.height, 40 + k)));
        ASSERT_TRUE(r.learnAt(1000 + 1000 * k, FrameOf(frame), tracker, 3, statistics));
        KitVector<SBIPoseCandidate> candidates;
        ASSERT_TRUE(r.findCandidatePoses(*frame, *snapshot, tracker, int32_t(10 * k), candidates));
        EXPECT_EQ(candidates[0].keyframe, int64_t(k));
        ASSERT_NE(r.poseEstimator(), nullptr);
        EXPECT_EQ(r.poseEstimator()->camera().width, float(c.thumbWidth));
        EXPECT_EQ(r.poseEstimator()->camera().height, float(c.thumbHeight));
    }
}

// A keyframe kept before the map was adjusted (both revisions raised) has
// its points re-read and its pose refined on them before use: a stored pose
// 1 degree off returns to the truth, also when most of its points have left
// the map (those take no part); with only three points it keeps its pose.
TEST(SBIRelocaliser, KeyframesKeptBeforeAnAdjustmentAreRefreshed)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    Tracker t(map);
    SBIRelocaliser r;
    int32_t state = 0;
    ASSERT_TRUE(t.track(map.frame(3), *snapshot, 3, {map.path.poses[3]}, state));
    ASSERT_TRUE(r.learnAt(1000, FrameOf(map.frame(3)), *t.tracker, 3, t.statistics));
    SBIKeyframe& kept = r.keyframe(0);
    ASSERT_GT(kept.observations.size(), 50u);
    const int64_t revision = kept.mapRevision, revision2 = kept.mapRevision2;
    const SlamPose off = Turned(map.path.poses[3], 1.0);
    const KitVector<SBIMatch> matches = [] {
        KitVector<SBIMatch> m;
        m.pushBack(SBIMatch{100, 0, 0, 0, 0});
        return m;
    }();
    // Revisions not both raised: nothing is refreshed.
    std::copy(off.m, off.m + 12, kept.pose);
    r.refreshKeyframes(*snapshot, int32_t(revision + 1), int32_t(revision2), matches);
    EXPECT_NEAR(orvex::test::RotationDegrees(SlamPose::of(kept.pose), map.path.poses[3]), 1.0, 1e-3);
    r.refreshKeyframes(*snapshot, int32_t(revision + 1), int32_t(revision2 + 1), matches);
    EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(kept.pose), map.path.poses[3]), 0.1);
    EXPECT_EQ(kept.mapRevision, revision + 1);

    // Two thirds of the points gone from the map: their flags drop, the
    // rest still bring the pose back.
    auto thinned = map.snapshot();
    uint64_t removed = 0;
    for (uint64_t i = 0; i < kept.observations.size(); ++i)
        if (i % 3 != 0)
            if (MapPointSnapshot* p = MapPointTracker::findSnapshotPoint(*thinned, kept.observations[i].handle))
            {
                p->valid = 0;
                ++removed;
            }
    ASSERT_GT(removed, kept.observations.size() / 2);
    std::copy(off.m, off.m + 12, kept.pose);
    r.refreshKeyframes(*thinned, int32_t(revision + 2), int32_t(revision2 + 2), matches);
    EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(kept.pose), map.path.poses[3]), 0.1);
    uint64_t unusable = 0;
    for (uint64_t i = 0; i < kept.observations.size(); ++i)
        if (kept.observationFlags[i] == 0)
        {
            ++unusable;
            EXPECT_EQ(kept.observations[i].position[0], 0.0f);
        }
    EXPECT_GE(unusable, removed);

    // Three observations: the stored pose stays.
    kept.observations.resize(3);
    kept.observationFlags.resize(3);
    std::copy(off.m, off.m + 12, kept.pose);
    r.refreshKeyframes(*snapshot, int32_t(revision + 3), int32_t(revision2 + 3), matches);
    EXPECT_NEAR(orvex::test::RotationDegrees(SlamPose::of(kept.pose), map.path.poses[3]), 1.0, 1e-3);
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

// A final-pass trial counts as an outlier only from 1.5 x the final search
// radius (4.5 pixels), while the search reaches no farther than its circle
// (3 pixels; 4 or 5 for points seen by 3 or fewer keyframes) plus the
// prediction's whole-pixel truncation (up to 1.4) and the sub-pixel step (up
// to 0.7). Every tenth point moved sideways so that it shows about 4.7 pixels
// from its true spot, tracked back and forth through the orbit's first half
// for 48 final passes: with one sighting (searched within 5) they are found
// beyond 4.5 pixels and reported, true points never; with four sightings
// (searched within 3) they are rarely found, then mostly within 4.5 pixels,
// and never reported.
TEST(MapPointTracker, MovedPointsAreReportedOnlyWithinTheSearchsReach)
{
    const TrueMap& map = OrbitMap();
    const SlamPose& key = map.keyframePoses[0];
    const SlamVec3 c = key.centre();
    std::vector<SlamVec3> moved(map.points.size());
    std::vector<bool> isMoved(map.points.size(), false);
    for (uint64_t i = 0; i < map.points.size(); i += 10)
    {
        // Across keyframe 0's ray, each point its own way.
        const SlamVec3 X = map.points[i];
        const SlamVec3 ray = Minus(X, c);
        const double l = Length(ray);
        const SlamVec3 d{ray.x / l, ray.y / l, ray.z / l};
        SlamVec3 a{-d.z, 0, d.x};
        const double la = Length(a);
        a = {a.x / la, a.y / la, a.z / la};
        const SlamVec3 b{d.y * a.z - d.z * a.y, d.z * a.x - d.x * a.z, d.x * a.y - d.y * a.x};
        const double angle = 2.399963 * static_cast<double>(i / 10);
        const double shift = 4.7 * key.toCamera(X).z / map.camera.focalX;
        const double ca = std::cos(angle) * shift, sa = std::sin(angle) * shift;
        moved[i] = {X.x + ca * a.x + sa * b.x, X.y + ca * a.y + sa * b.y, X.z + ca * a.z + sa * b.z};
        isMoved[i] = true;
    }
    struct Run
    {
        int32_t sightings;
        uint64_t leastReported;
        double reach;  // the circle, the truncation and the sub-pixel step
    };
    for (const Run run : {Run{1, 10, 5 + 1.42 + 0.71}, Run{4, 0, 3 + 1.42 + 0.71}})
    {
        SCOPED_TRACE(run.sightings);
        auto snapshot = map.snapshot();
        for (uint64_t i = 0; i < map.points.size(); ++i)
        {
            MapPointSnapshot* p = snapshot->pointTable.find(MapPointHandle{static_cast<uint32_t>(i), static_cast<uint32_t>(1000 + i)});
            ASSERT_NE(p, nullptr);
            p->count = run.sightings;
            if (isMoved[i])
                for (int32_t j = 0; j < 3; ++j)
                    p->position[j] = static_cast<float>(j == 0 ? moved[i].x : j == 1 ? moved[i].y : moved[i].z);
        }
        Tracker t(map);
        MapPointTracker& points = t.tracker->pointTracker();
        SlamPose prior = map.path.poses[0];
        int32_t frame = 1, step = 1;
        uint64_t measured = 0, beyond = 0;
        double farthest = 0;
        for (int32_t trial = 0; trial < 48; ++trial)
        {
            int32_t state = 0;
            ASSERT_TRUE(t.track(map.frame(frame), *snapshot, trial + 1, {prior}, state)) << "trial " << trial;
            prior = SlamPose::of(t.tracker->pose());
            ASSERT_EQ(t.tracker->currentLevel(), 0);
            for (const MeasurementLogEntry& e : points.levelLog(0))
            {
                if (e.outcome != kMeasurementMeasured || !isMoved[e.point.slot])
                    continue;
                const SlamVec3 q = prior.toCamera(moved[e.point.slot]);
                const double du = map.camera.focalX * q.x / q.z + map.camera.principalX - e.u;
                const double dv = map.camera.focalY * q.y / q.z + map.camera.principalY - e.v;
                const double r = std::sqrt(du * du + dv * dv);
                ++measured;
                beyond += r >= 4.5 ? 1 : 0;
                farthest = std::max(farthest, r);
            }
            if (frame + step < 0 || frame + step > kOrbitFrames / 2)
                step = -step;
            frame += step;
        }
        uint64_t reportedMoved = 0;
        for (const MapPointHandle& h : points.outlierHandles())
        {
            EXPECT_TRUE(isMoved[h.slot]) << "true point " << h.slot << " reported";
            EXPECT_EQ(snapshot->pointTable.find(h)->valid, 0);
            reportedMoved += isMoved[h.slot] ? 1 : 0;
        }
        if (run.leastReported == 0)
        {
            EXPECT_EQ(reportedMoved, 0u);
            EXPECT_LT(measured, 48u * 50u / 10u);  // 114 measured
            EXPECT_LT(beyond * 20, measured);      // 2 of 114
        }
        else
        {
            EXPECT_GE(reportedMoved, run.leastReported);  // 13 of 50
            EXPECT_GT(beyond * 2, measured);              // 654 of 872
        }
        EXPECT_LT(farthest, run.reach + 0.3);  // 5.82 and 5.21 measured
    }
}

// Every tenth point moved 10 cm along keyframe 0's ray (its sightings
// unchanged): with a depth frame the final pass rejects them alike from
// metres and from millimetres, and no true point; the coarse passes never
// check depth; depth pixels of 0, NaN, infinite or negative (float) and 0
// (millimetres) reject nothing.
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
    std::vector<float> holes(metres.size());
    const float bad[4] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f};
    for (uint64_t i = 0; i < holes.size(); ++i)
        holes[i] = bad[i % 4];
    const std::vector<uint16_t> noMillimetres(metres.size(), 0);
    std::vector<std::vector<uint32_t>> rejected(4);
    for (int32_t format = 0; format < 4; ++format)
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
        if (format == 0 || format == 2)
            withDepth.depthMetres = format == 0 ? metres.data() : holes.data();
        else
            withDepth.depthMillimetres = format == 1 ? millimetres.data() : noMillimetres.data();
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
    EXPECT_TRUE(rejected[2].empty());
    EXPECT_TRUE(rejected[3].empty());
}

// With the point-depth term on, the final levels' refinements read the depth
// of their points from a metric depth frame. The true depth keeps the pose
// where the points put it; a depth image 5 cm too deep pulls the camera back
// along its axis (at the default weight already most of the way: metres
// squared outweigh normalised image errors), all of it when the term weighs
// 100; a 16-bit frame adds no term.
TEST(MapPointTracker, ThePointDepthTermPullsThePoseAlongTheMeasuredDepth)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    const int32_t last = kOrbitFrames - 1;
    const SlamPose truth = map.path.poses[last];
    const std::vector<float> metres = orvex::test::RenderDepth(map.room, map.camera, truth);
    std::vector<float> deeper = metres;
    for (float& d : deeper)
        if (d > 0.0f)
            d += 0.05f;
    const std::vector<uint16_t> millimetres = orvex::test::DepthToMillimetres(deeper);
    struct Run
    {
        void (*edit)(SLAMConfiguration&);
        const std::vector<float>* metric;
        bool sixteenBit;
        float lowShift, highShift;  // of the camera's depth translation, metres
    };
    auto on = [](SLAMConfiguration& c) { c.pointDepth.enabled = 1; };
    auto heavy = [](SLAMConfiguration& c) {
        c.pointDepth.enabled = 1;
        c.pointDepth.weight = 100.0f;
    };
    const Run runs[] = {{on, &metres, false, -0.003f, 0.003f},
                        {on, &deeper, false, 0.02f, 0.05f},
                        {heavy, &deeper, false, 0.045f, 0.055f},
                        {heavy, nullptr, true, -0.003f, 0.003f}};
    for (const Run& run : runs)
    {
        Tracker t(map, run.edit);
        PointTrackingFrame withDepth;
        withDepth.depthWidth = static_cast<int32_t>(map.camera.width);
        withDepth.depthHeight = static_cast<int32_t>(map.camera.height);
        if (run.sixteenBit)
            withDepth.depthMillimetres = millimetres.data();
        else
            withDepth.depthMetres = run.metric->data();
        int32_t state = 0;
        ASSERT_TRUE(t.track(map.frame(last), *snapshot, 1, {truth}, state, &withDepth));
        EXPECT_EQ(t.tracker->pointDepthCost().samples().empty(), run.sixteenBit);
        const float shift = t.tracker->pose()[11] - truth.m[11];
        EXPECT_GE(shift, run.lowShift) << "weight " << t.configuration.pointDepth.weight;
        EXPECT_LE(shift, run.highShift) << "weight " << t.configuration.pointDepth.weight;
    }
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

namespace
{
// Frame 1 of a three-frame orbit, measured at level 2 by point trackers of
// the level tests' own.
struct LevelStage
{
    const TrueMap& map;
    std::unique_ptr<SLAMMapSnapshot> snapshot;
    PointTrackingFrame frame;

    LevelStage() : map(ShortOrbit()), snapshot(map.snapshot()) { frame.pyramid = map.frame(1).get(); }

    static const TrueMap& ShortOrbit()
    {
        static const TrueMap orbit(orvex::test::SlamPathKind::kSlowOrbit, 3);
        return orbit;
    }

    static KitVector<Pose12> Priors(std::initializer_list<const SlamPose*> poses)
    {
        KitVector<Pose12> priors;
        for (const SlamPose* p : poses)
        {
            priors.pushBack(Pose12());
            std::copy(p->m, p->m + 12, priors.back().m);
        }
        return priors;
    }

    // The frame prepared, then the level measured (its error set first when
    // given).
    bool measure(MapPointTracker& tracker, const KitVector<Pose12>& priors, bool finalPass, float interval, int32_t& best,
                 const float* levelError = nullptr)
    {
        tracker.setCalibration(map.camera);
        SLAMTrackingResult statistics;
        statistics.beginFrame(0);
        tracker.prepareFrame(*snapshot, priors, statistics, 3);
        if (levelError != nullptr)
            statistics.levels[2].meanReprojectionError = *levelError;
        best = -1;
        return tracker.measureLevel(frame, priors, *snapshot, 2, 0, finalPass, statistics, interval, statistics.levels[2], best);
    }
};
}

// The level rules on three frames of the orbit, measured level by level
// through the point tracker itself: 15 measurements set up the cost and 14
// do not; with the budget 40 and the early exit a level whose candidates all
// fail stops after 79 examined (the check at the 80th), without it only at
// the candidate limit of 200; the final budget adapts to the frame interval
// only below 100%.
TEST(MapPointTracker, LevelBudgetsEarlyExitAndBudgetAdaptation)
{
    LevelStage stage;
    const auto& map = stage.map;
    auto& snapshot = stage.snapshot;
    const PointTrackingFrame& frame = stage.frame;
    const KitVector<Pose12> priors = LevelStage::Priors({&map.path.poses[1]});
    auto measure = [&](void (*edit)(SLAMConfiguration&), bool finalPass, float interval, MapPointTracker** keep) {
        static SLAMConfiguration configuration;
        configuration = SLAMConfiguration();
        edit(configuration);
        auto* tracker = new MapPointTracker(configuration);
        int32_t best = -1;
        const bool ok = stage.measure(*tracker, priors, finalPass, interval, best);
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

// Two priors at a level of budget 40: the first to hold 20 measurements is
// used alone from then on (the other keeps what it had) and wins when it
// reaches the budget; a prior 10 degrees off finds next to nothing (a stray
// match at most), so the right one wins from either place; when neither
// reaches 20, prior 0 wins with what it holds; without the early accept both
// measure every candidate until one holds 40.
TEST(MapPointTracker, TwoPriorsLockOnTheFirstToHoldHalfTheBudget)
{
    LevelStage stage;
    const TrueMap& map = stage.map;
    const SlamPose right = map.path.poses[1], wrong = Turned(right, 10), wrongToo = Turned(right, -10);
    constexpr uint64_t kFew = ~uint64_t(0);   // below 20, the level holding prior 0's
    constexpr uint64_t kStray = kFew - 1;     // a wrong prior's: at most 2
    struct Row
    {
        const SlamPose &first, &second;
        bool earlyAccept;
        int32_t best;
        uint64_t firstCount, secondCount;
    };
    const Row rows[] = {
        {right, right, true, 0, 40, 19},  // prior 1 stops at 19 when prior 0 reaches 20
        {wrong, right, true, 1, kStray, 40},
        {right, wrong, true, 0, 40, kStray},
        {wrong, wrongToo, true, 0, kFew, kFew},
        {right, right, false, 0, 40, 39},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(&row - rows);
        SLAMConfiguration configuration;
        configuration.pointSelectionSeed = 1;
        configuration.pointTracker.firstBudget = 40;
        configuration.pointTracker.earlyAccept = row.earlyAccept ? 1 : 0;
        MapPointTracker tracker(configuration);
        int32_t best = -1;
        const bool ok = stage.measure(tracker, LevelStage::Priors({&row.first, &row.second}), false, 0, best);
        EXPECT_EQ(best, row.best);
        ASSERT_EQ(tracker.hypotheses().size(), 2u);
        const uint64_t first = tracker.hypotheses()[0].measurements.size(), second = tracker.hypotheses()[1].measurements.size();
        if (row.firstCount == kFew)
        {
            EXPECT_FALSE(ok);
            EXPECT_LT(first, 20u);
            EXPECT_LT(second, 20u);
            EXPECT_EQ(tracker.levelMeasurements(2).size(), first);
            continue;
        }
        EXPECT_TRUE(ok);
        for (const auto& [count, expected] : {std::pair{first, row.firstCount}, std::pair{second, row.secondCount}})
            if (expected == kStray)
                EXPECT_LE(count, 2u);
            else
                EXPECT_EQ(count, expected);
        EXPECT_EQ(tracker.levelMeasurements(2).size(), 40u);
    }
}

// The final pass's two options, on a level measured afresh: with the scale
// adaptation a level error above 2.2 pixels of the level searches within 5
// at 0.7 of the budget, above 1.8 within 4 at 0.85 (never below half the
// final budget); the ordered window takes its candidates top row first,
// where the plain pass follows the list.
TEST(MapPointTracker, TheFinalPassAdaptsToTheLevelErrorAndOrdersItsWindow)
{
    LevelStage stage;
    const KitVector<Pose12> priors = LevelStage::Priors({&stage.map.path.poses[1]});
    const auto finalPass = [&](float error, int32_t radius, bool ordered, std::vector<float>* rows) {
        SLAMConfiguration configuration;
        configuration.pointSelectionSeed = 1;
        PointTrackerSettings& s = configuration.pointTracker;
        s.scaleAdaptive = 1;
        s.orderedFinalPass = ordered ? 1 : 0;
        s.finalBudget = 40;
        s.finalCandidateFactor = 10;
        s.finalSearchRadius = radius;
        MapPointTracker tracker(configuration);
        int32_t best = 0;
        stage.measure(tracker, priors, true, 0, best, &error);
        if (rows != nullptr)
            for (const MeasurementLogEntry& e : tracker.levelLog(2))
                for (const TrackingCandidate& c : tracker.selector().candidates(2))
                    if (c.point->handle.slot == e.point.slot)
                        rows->push_back(std::floor(c.y));
        return tracker.levelMeasurements(2).size();
    };
    struct Row
    {
        float error;  // level 2: 4 pixels of level 0 per pixel
        int32_t radius;
        uint64_t measured;
    };
    for (const Row& row : {Row{9.0f, 3, 28}, Row{7.5f, 3, 34}, Row{7.0f, 3, 40}, Row{9.0f, 5, 40}, Row{7.5f, 4, 40}})
        EXPECT_EQ(finalPass(row.error, row.radius, false, nullptr), row.measured) << row.error << " " << row.radius;
    std::vector<float> ordered, plain;
    finalPass(0, 3, true, &ordered);
    finalPass(0, 3, false, &plain);
    // The window holds 42 candidates (40 x 1.05): its first 30 entries.
    ASSERT_GT(ordered.size(), 30u);
    ASSERT_GT(plain.size(), 30u);
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.begin() + 30));
    EXPECT_FALSE(std::is_sorted(plain.begin(), plain.begin() + 30));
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
    EXPECT_FALSE(cost.bind(m, six, 0));  // 7 measurements, 6 weights
    m.truncate(5);
    KitVector<float> five;
    for (int32_t i = 0; i < 5; ++i)
        five.pushBack(1.0f);
    EXPECT_FALSE(cost.bind(m, five, 0));
    EXPECT_EQ(cost.priorWeights(), &five);  // remembered even so
    PointMeasurement extra = m[0];
    m.pushBack(extra);
    ASSERT_TRUE(cost.bind(m, six, 0));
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

// With the geometric check on, every fifth point moved sideways by 2.8
// pixels as the orbit's end sees it, each in its own direction (its sightings unchanged, so its patch
// is found where the point truly is): the tracked frames still hold, the
// final pass rejects the moved points (outcome 10, beyond the strict 1.5 and
// 2.5 pixel distances) and keeps the true ones, and the level's lists hold
// only what was verified.
TEST(MapPointTracker, TheVerifierRejectsMovedPointsAndKeepsTrueOnes)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    const SlamPose& view = map.path.poses[kOrbitFrames - 2];
    std::vector<bool> moved(map.points.size(), false);
    snapshot->pointTable.forEach([&](MapPointSnapshot* p) {
        const uint32_t i = p->handle.id - 1000u;
        if (i % 5 != 0)
            return;
        moved[i] = true;
        const SlamVec3 q = view.toCamera({p->position[0], p->position[1], p->position[2]});
        // Each its own way (no common motion a later pass could accept).
        const double shift = 2.8 * q.z / map.camera.focalX, a = 2.39996 * i;
        for (int32_t j = 0; j < 3; ++j)
            p->position[j] += static_cast<float>(shift * (std::cos(a) * view.m[j] + std::sin(a) * view.m[3 + j]));
    });
    Tracker t(map, [](SLAMConfiguration& c) {
        c.verifyTrackedPoints = 1;
        c.pointTracker.finalBudget = 1000;  // every point examined
    });
    SlamPose prior = map.path.poses[kOrbitFrames - 4];
    uint64_t movedRejected = 0, movedKept = 0, trueRejected = 0, trueKept = 0;
    for (int32_t i = kOrbitFrames - 3; i < kOrbitFrames; ++i)
    {
        int32_t state = 0;
        ASSERT_TRUE(t.track(map.frame(i), *snapshot, i, {prior}, state)) << "frame " << i;
        prior = SlamPose::of(t.tracker->pose());
        EXPECT_LT(orvex::test::RotationDegrees(prior, map.path.poses[i]), 0.15);
        MapPointTracker& points = t.tracker->pointTracker();
        const int32_t level = t.tracker->currentLevel();
        ASSERT_EQ(level, 0);
        uint64_t measured = 0;
        for (const MeasurementLogEntry& e : points.levelLog(level))
        {
            const bool isMoved = moved[e.point.id - 1000u];
            const bool rejected = e.outcome == TrackedPointsVerifier::kRejected;
            const bool kept = e.outcome == kMeasurementMeasured;
            (isMoved ? movedRejected : trueRejected) += rejected ? 1 : 0;
            (isMoved ? movedKept : trueKept) += kept ? 1 : 0;
            measured += kept ? 1 : 0;
        }
        EXPECT_EQ(points.levelMeasurements(level).size(), measured);
        EXPECT_NE(std::string(points.verifier().report().c_str()).find("scale 0: "), std::string::npos);
    }
    std::printf("verifier: moved %lu rejected, %lu kept; true %lu rejected, %lu kept\n",
                static_cast<unsigned long>(movedRejected), static_cast<unsigned long>(movedKept),
                static_cast<unsigned long>(trueRejected), static_cast<unsigned long>(trueKept));
    EXPECT_GE(movedRejected, 10 * movedKept);
    EXPECT_GE(movedRejected, 100u);
    EXPECT_LE(trueRejected * 50, trueKept);
}

// After a map adjustment (both revision counters raised, every point moved
// 2 cm) the priors follow the correction the last pose needs against the
// moved points, and the frame tracks the moved truth; the smoothed pose is
// the pose at first and stays near it; a candidate that tracks well is
// accepted when points alone are tracked and refused without lines in the
// modes that track them; the mode switch; switched off, nothing is
// tracked.
TEST(MapPointTracker, MapAdjustmentsMoveThePriorsAndTheSmoothedPoseFollows)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    snapshot->revision = 1;
    snapshot->gbaRevision = 1;
    Tracker t(map);
    int32_t state = 0;
    ASSERT_TRUE(t.track(map.frame(1), *snapshot, 1, {map.path.poses[0]}, state));
    EXPECT_FALSE(t.tracker->corrected());
    // The smoother's first step starts at the pose (through its quaternion).
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_NEAR(t.tracker->smoothedPose()[i], t.tracker->pose()[i], 1e-5f);
    const SlamPose first = SlamPose::of(t.tracker->pose());
    ASSERT_TRUE(t.track(map.frame(2), *snapshot, 2, {first}, state));
    const SlamPose second = SlamPose::of(t.tracker->pose());
    EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(t.tracker->smoothedPose()), second), 0.01);
    EXPECT_EQ(t.tracker->consecutiveTracked(), 2u);

    const float shift[3] = {0.02f, 0.0f, -0.01f};
    snapshot->pointTable.forEach([&](MapPointSnapshot* p) {
        for (int32_t j = 0; j < 3; ++j)
            p->position[j] += shift[j];
    });
    snapshot->revision = 2;
    snapshot->gbaRevision = 2;
    ASSERT_TRUE(t.track(map.frame(3), *snapshot, 3, {second}, state));
    ASSERT_TRUE(t.tracker->corrected());
    // Seen alike from a camera moved with the points: t' = t - R d.
    const float* T = t.tracker->correction();
    for (int32_t r = 0; r < 3; ++r)
    {
        const double expected = -(second.m[3 * r] * shift[0] + second.m[3 * r + 1] * shift[1] + second.m[3 * r + 2] * shift[2]);
        EXPECT_NEAR(T[9 + r], expected, 0.003) << r;
    }
    SlamPose truth = map.path.poses[3];
    const SlamVec3 c = truth.centre();
    const SlamPose moved = SlamPose::of(t.tracker->pose());
    const SlamVec3 m = moved.centre();
    EXPECT_NEAR(m.x - c.x, shift[0], 0.004);
    EXPECT_NEAR(m.z - c.z, shift[2], 0.004);
    EXPECT_GE(t.tracker->qualityValue(), 0.85f);

    // Tracking points only, a candidate that tracks well is accepted; in
    // the modes that track lines it is refused for want of lines.
    EXPECT_TRUE(t.tracker->verifyCandidatePose(moved.m, PointTrackingFrame{map.frame(3).get()}, *snapshot, t.statistics));
    t.tracker->requestMode(2);
    ASSERT_TRUE(t.track(map.frame(3), *snapshot, 3, {moved}, state));
    ASSERT_EQ(t.tracker->mode(), 2);
    EXPECT_FALSE(t.tracker->verifyCandidatePose(moved.m, PointTrackingFrame{map.frame(3).get()}, *snapshot, t.statistics));
    EXPECT_EQ(t.tracker->currentLevel(), 0);  // it tracked, and was refused for want of lines
    t.tracker->requestMode(0);
    ASSERT_TRUE(t.track(map.frame(3), *snapshot, 3, {moved}, state));

    // Lines only is refused while the map holds 6 lines; with 7 it is
    // taken, and with no line measured yet the frame fails; both modes
    // track by points.
    t.tracker->requestMode(1);
    for (uint32_t i = 0; i < 6; ++i)
    {
        auto* line = new MapLineSnapshot();
        line->handle = MapLineHandle{MapLineHandle::kInvalid, 50 + i};
        if (!snapshot->lines.insert(line))
            delete line;
    }
    ASSERT_TRUE(t.track(map.frame(4), *snapshot, 4, {moved}, state));
    EXPECT_EQ(t.tracker->mode(), 0);
    auto* seventh = new MapLineSnapshot();
    seventh->handle = MapLineHandle{MapLineHandle::kInvalid, 60};
    ASSERT_TRUE(snapshot->lines.insert(seventh));
    EXPECT_FALSE(t.track(map.frame(4), *snapshot, 5, {moved}, state));
    EXPECT_EQ(t.tracker->mode(), 1);
    t.tracker->requestMode(2);
    EXPECT_TRUE(t.track(map.frame(4), *snapshot, 6, {moved}, state));
    EXPECT_EQ(t.tracker->mode(), 2);

    for (auto off : {+[](SLAMConfiguration& c) { c.poseTracker.trackingEnabled = 0; },
                     +[](SLAMConfiguration& c) { c.poseTracker.mapTracking = 0; }})
    {
        Tracker disabled(map, off);
        EXPECT_FALSE(disabled.track(map.frame(1), *snapshot, 1, {map.path.poses[1]}, state));
        EXPECT_EQ(disabled.tracker->consecutiveTracked(), 0u);
    }
}

// A tracker lost while the map was adjusted has no last pose to carry into
// the new map: a candidate verified afterwards (which resets the tracker)
// is tracked in the adjusted map as it is, not refused for the last pose's
// missing correction, and the next frame follows from it.
TEST(MapPointTracker, AResetTrackerTracksInAMapAdjustedWhileItWasLost)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    snapshot->revision = 1;
    snapshot->gbaRevision = 1;
    Tracker t(map);
    int32_t state = 0;
    ASSERT_TRUE(t.track(map.frame(1), *snapshot, 1, {map.path.poses[0]}, state));
    ASSERT_FALSE(t.track(map.frame(2), *snapshot, 2, {Turned(map.path.poses[2], 40.0)}, state));
    snapshot->revision = 2;
    snapshot->gbaRevision = 2;
    EXPECT_TRUE(t.tracker->verifyCandidatePose(map.path.poses[3].m, PointTrackingFrame{map.frame(3).get()}, *snapshot,
                                               t.statistics));
    EXPECT_FALSE(t.tracker->corrected());
    EXPECT_TRUE(t.track(map.frame(4), *snapshot, 4, {}, state));
}

// The quality rules' edges: from the error (0.59 gives 4 at about 0.80, 3.0
// none), from the statistics (M 250, P 150, no misses at height 480 gives
// 1 capped, 4; 9 inliers none; the second variant's floors and spread), the
// value's steps, and the ratings from lines and from depth.
TEST(PoseTrackerQuality, ErrorAndStatisticsRules)
{
    float value = 0;
    EXPECT_EQ(PoseTracker::qualityOfError(0.59f, value), 4);
    EXPECT_NEAR(value, 0.803f, 0.001f);
    EXPECT_EQ(PoseTracker::qualityOfError(3.0f, value), 0);
    EXPECT_EQ(PoseTracker::qualityOfError(1.79f, value), 2);
    EXPECT_EQ(PoseTracker::qualityOfStatistics(true, 250, 150, 0, 20, 480, 0, 0, 0, 1, value), 4);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(PoseTracker::qualityOfStatistics(true, 250, 150, 0, 9, 480, 0, 0, 0, 1, value), 0);
    // With lines tracked too, the first variant rates few inliers still.
    EXPECT_EQ(PoseTracker::qualityOfStatistics(true, 250, 150, 0, 9, 480, 0, 0, 0, 1, value, false), 4);
    EXPECT_EQ(PoseTracker::qualityOfStatistics(false, 250, 150, 0, 9, 480, 0, 0, 1120, 1, value, false), 0);
    // 40 of 100 seen at height 120: a 0.52, b 0.40, c 0.48, d 0.5 -> 0.05.
    EXPECT_EQ(PoseTracker::qualityOfStatistics(true, 40, 40, 60, 30, 120, 0, 0, 0, 1, value), 1);
    EXPECT_NEAR(value, 0.0496f, 0.001f);
    // Second variant: floors 0.6 on a and b, 1.25 c, 0.6 d at 120; spread
    // (100, 50) over 1120 gives w 1.25 x 67.5 / 112; smoothness 1.2.
    EXPECT_EQ(PoseTracker::qualityOfStatistics(false, 40, 40, 0, 30, 120, 100, 50, 1120, 1.2f, value), 1);
    EXPECT_NEAR(value, 0.6f * 0.6f * 1.25f * 0.6f * (1.25f * 67.5f / 112.0f) * 1.2f, 0.001f);
    // A narrow spread is floored at 0.6, no spread counts 1.
    PoseTracker::qualityOfStatistics(false, 40, 40, 0, 30, 120, 1, 1, 1120, 1.0f, value);
    EXPECT_NEAR(value, 0.6f * 0.6f * 1.25f * 0.6f * 0.6f, 0.001f);
    PoseTracker::qualityOfStatistics(false, 40, 40, 0, 30, 120, 0, 0, 1120, 1.0f, value);
    EXPECT_NEAR(value, 0.6f * 0.6f * 1.25f * 0.6f, 0.001f);
    struct Step
    {
        float value;
        int32_t quality;
    };
    for (const Step& s : {Step{0.85f, 4}, Step{0.8499f, 3}, Step{0.6f, 3}, Step{0.25f, 2}, Step{0.03f, 1}, Step{0.0299f, 0}})
        EXPECT_EQ(PoseTracker::qualityOfValue(s.value), s.quality) << s.value;

    // From a level's lines: 16 lines, 16 of the second count, none missed
    // at height 480 give a 1, b 1, c 1.2 -> 1 (capped), 4; a value below
    // 0.03 keeps the points' quality, the lines' value reported.
    EXPECT_EQ(PoseTracker::qualityOfLines(16, 16, 0, 480, 2, value), 4);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(PoseTracker::qualityOfLines(4, 0, 4, 480, 2, value), 2);
    EXPECT_EQ(value, 0.0f);

    // From a depth relocalisation (limit 0.01): h = min(c, 1), h + h (1 -
    // h), value h (1 - e / E); above the limit none; conditioning above 3
    // always 1.
    struct Depth
    {
        float rms, coverage, conditioning;
        int32_t quality;
        float value;
    };
    for (const Depth& d : {Depth{0.0f, 1.0f, 2.0f, 4, 1.0f}, Depth{0.004f, 1.0f, 2.0f, 3, 0.6f},
                           Depth{0.004f, 0.5f, 2.0f, 2, 0.45f}, Depth{0.009f, 0.6f, 2.0f, 1, 0.084f},
                           Depth{0.0f, 1.0f, 3.5f, 1, 1.0f}, Depth{0.011f, 1.0f, 2.0f, 0, 0.0f}})
    {
        EXPECT_EQ(PoseTracker::qualityOfDepth(d.rms, 0.01f, d.coverage, d.conditioning, value), d.quality)
            << d.rms << " " << d.coverage << " " << d.conditioning;
        EXPECT_NEAR(value, d.value, 1e-4f);
    }
}

// The searcher's two forms on the orbit's true map from a frame's true
// pose, the source chosen by the searcher: most points found within a pixel
// of their true projection at level 0, and at level 2 (converted back to
// level 0) without bias (a template taken from a coarser keyframe level at
// the observed position over 2^i was 1.5 pixels off at level 2); the plain
// form's scale statistics describe the warps it made.
TEST(MapPointTracker, ThePatchSearcherFindsTruePointsInBothForms)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    SLAMConfiguration configuration;
    PatchSearcher searcher(configuration);
    searcher.setCalibration(map.camera);
    const int32_t frame = 5;
    const SlamPose& pose = map.path.poses[frame];
    const ImagePyramid& pyramid = *map.frame(frame);
    struct Row
    {
        int32_t mode, level, radius;
        double within;
    };
    for (const Row& row : {Row{0, 0, 3, 1.0}, Row{1, 0, 3, 1.0}, Row{1, 2, 3, 2.5}, Row{0, 2, 3, 2.5}})
    {
        searcher.resetStatistics();
        uint64_t searched = 0, found = 0, close = 0;
        double meanU = 0, meanV = 0;
        snapshot->pointTable.forEach([&](MapPointSnapshot* p) {
            Vec2 position{0, 0};
            float offset[3], camera[3];
            int32_t score = 0;
            const int32_t outcome = searcher.search(pose.m, pyramid.level(row.level), row.level, *p, KeyframeHandle(),
                                                    row.radius, position, offset, score, row.mode, camera);
            if (outcome == PatchSearcher::kOutsideImage)
                return;
            ++searched;
            if (outcome != PatchSearcher::kFound)
                return;
            ++found;
            const SlamVec3 q = pose.toCamera({p->position[0], p->position[1], p->position[2]});
            EXPECT_NEAR(camera[2], q.z, 1e-4);
            const double du = position.x - (map.camera.focalX * q.x / q.z + map.camera.principalX);
            const double dv = position.y - (map.camera.focalY * q.y / q.z + map.camera.principalY);
            close += std::sqrt(du * du + dv * dv) < row.within ? 1 : 0;
            meanU += du;
            meanV += dv;
        });
        // Unbiased: the level's pixel centres converted back rightly.
        EXPECT_LT(std::fabs(meanU / static_cast<double>(found)), 0.3) << row.level;
        EXPECT_LT(std::fabs(meanV / static_cast<double>(found)), 0.3) << row.level;
        EXPECT_GT(searched, 300u);
        EXPECT_GE(found * 10, searched * 8) << "mode " << row.mode << " level " << row.level;
        EXPECT_GE(close * 10, found * 9) << "mode " << row.mode << " level " << row.level;
        float least = 0, largest = 0, mean = 0, variance = 0;
        searcher.scaleStatistics(least, largest, mean, variance);
        if (row.mode == 0)
        {
            // Nearly the keyframes' own scale: the sample is the warp scale
            // over the chosen level's.
            EXPECT_LE(least, mean);
            EXPECT_LE(mean, largest);
            EXPECT_NEAR(mean, 1.0f, 0.25f);
            EXPECT_GT(variance, 0.0f);
        }
        else
            EXPECT_EQ(mean, 0.0f);  // the level-table form keeps none
    }
}

// Keyframes 90 orbit frames apart (51 degrees): the snapshot form warps a
// point's template through the normal its status names (its own at 5, the
// estimate the snapshot copied at 2), so the points a frame between the
// keyframes sees across the turn are found at their true projections and
// the tracker's poses follow. Measured: 96.1% found (the rest refused: the
// source keyframe sees the surface beyond 80 degrees), 99.07% of them within
// a pixel, the 99th 0.93 px; the tracker's median position error 0.035% of
// the depth, the 95th turn 0.041 degrees. Through the plane facing the
// source keyframe (what a point without a normal gets): 98.6% found, 93.7%
// within, 2.54 px; 0.066%, 0.060 degrees.
TEST(MapPointTracker, TheSnapshotFormWarpsThroughThePointsNormalAcrossWideTurns)
{
    constexpr int32_t kFrames = 181, kStride = 6;
    const TrueMap map(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    SLAMConfiguration configuration;
    PatchSearcher searcher(configuration);
    searcher.setCalibration(map.camera);
    struct Row
    {
        int32_t status, mode;
    };
    for (const Row& row : {Row{5, 1}, Row{5, 3}, Row{2, 1}})
    {
        auto snapshot = map.snapshot();
        snapshot->pointTable.forEach([&](MapPointSnapshot* p) { p->normalStatus = row.status; });
        std::vector<double> errors;
        uint64_t searched = 0;
        for (int32_t frame = kStride; frame < kFrames; frame += kStride)
        {
            const SlamPose& pose = map.path.poses[frame];
            const SlamVec3 c = pose.centre();
            const ImagePyramid& pyramid = *map.frame(frame);
            snapshot->pointTable.forEach([&](MapPointSnapshot* p) {
                const SlamVec3 X{p->position[0], p->position[1], p->position[2]};
                const SlamVec3 ray = Minus(X, c);
                const double distance = Length(ray);
                // Only points the frame sees from their front, as the
                // selector offers them.
                if (std::fabs(map.room.cast(c, ray) * distance - distance) > 0.01 ||
                    Dot({p->normal[0], p->normal[1], p->normal[2]}, Minus(c, X)) < 0.0349 * distance)
                    return;
                Vec2 position{0, 0};
                float offset[3];
                int32_t score = 0;
                const int32_t outcome =
                    searcher.search(pose.m, pyramid.level(0), 0, *p, KeyframeHandle(), 3, position, offset, score, row.mode);
                if (outcome == PatchSearcher::kOutsideImage)
                    return;
                ++searched;
                if (outcome != PatchSearcher::kFound)
                    return;
                const SlamVec3 q = pose.toCamera(X);
                const double du = position.x - (map.camera.focalX * q.x / q.z + map.camera.principalX);
                const double dv = position.y - (map.camera.focalY * q.y / q.z + map.camera.principalY);
                errors.push_back(std::sqrt(du * du + dv * dv));
            });
        }
        ASSERT_GT(searched, 5000u);
        const double within =
            static_cast<double>(std::count_if(errors.begin(), errors.end(), [](double e) { return e < 1.0; }));
        EXPECT_GE(errors.size() * 100, searched * 93) << "status " << row.status << " mode " << row.mode;
        EXPECT_GT(within, 0.98 * static_cast<double>(errors.size())) << "status " << row.status << " mode " << row.mode;
        EXPECT_LT(Percentile(errors, 0.99), 1.3) << "status " << row.status << " mode " << row.mode;
    }

    auto snapshot = map.snapshot();
    Tracker t(map);
    std::vector<double> positions, angles;
    TrackAlong(t, map, *snapshot, kStride, kFrames, positions, angles);
    EXPECT_LT(Percentile(positions, 0.5), 0.0004);
    EXPECT_LT(Percentile(angles, 0.95), 0.05);
}

// The searcher's refusals in their order: a point behind the camera whose
// mirror image lies inside gives 7 (the depth belongs to the source
// choice, after the border); the border of radius 4 at level 2 is 32
// pixels; a point without sightings is 11 for the level-table form and 8
// for the plain one. The source: among views within 30 degrees the depth
// ratio nearest 1 wins over a more frontal view; beyond 30 degrees the most
// frontal. The area ratio picks the keyframe level.
TEST(MapPointTracker, ThePatchSearchersRefusalsAndSourceChoice)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    SLAMConfiguration configuration;
    PatchSearcher searcher(configuration);
    searcher.setCalibration(map.camera);
    const SlamPose& pose = map.path.poses[5];
    const ImagePyramid& pyramid = *map.frame(5);
    const SlamPose toWorld = pose.inverse();
    const SlamVec3 C = pose.centre();
    // A point at depth z seen at pixel (u, v) from the pose.
    auto at = [&](double u, double v, double z) {
        const double nx = (u - map.camera.principalX) / map.camera.focalX * z;
        const double ny = (v - map.camera.principalY) / map.camera.focalY * z;
        const SlamVec3 d{toWorld.m[0] * nx + toWorld.m[1] * ny + toWorld.m[2] * z,
                         toWorld.m[3] * nx + toWorld.m[4] * ny + toWorld.m[5] * z,
                         toWorld.m[6] * nx + toWorld.m[7] * ny + toWorld.m[8] * z};
        return SlamVec3{C.x + d.x, C.y + d.y, C.z + d.z};
    };
    MapPointSnapshot* real = nullptr;
    snapshot->pointTable.forEach([&](MapPointSnapshot* p) {
        if (real == nullptr && p->observations.size() >= 2)
            real = p;
    });
    ASSERT_NE(real, nullptr);
    MapPointSnapshot probe;
    probe.observations.assign(real->observations);
    auto outcome = [&](SlamVec3 X, int32_t level, int32_t radius, int32_t mode) {
        probe.position[0] = static_cast<float>(X.x);
        probe.position[1] = static_cast<float>(X.y);
        probe.position[2] = static_cast<float>(X.z);
        Vec2 position{0, 0};
        float offset[3];
        int32_t score = 0;
        return searcher.search(pose.m, pyramid.level(level), level, probe, KeyframeHandle(), radius, position, offset,
                               score, mode);
    };
    const SlamVec3 front = at(300, 200, 2.0);
    EXPECT_EQ(outcome({2 * C.x - front.x, 2 * C.y - front.y, 2 * C.z - front.z}, 0, 3, 1), PatchSearcher::kBehindCamera);
    EXPECT_EQ(outcome(at(31.9, 200, 2.0), 2, 4, 1), PatchSearcher::kOutsideImage);
    EXPECT_NE(outcome(at(32.1, 200, 2.0), 2, 4, 1), PatchSearcher::kOutsideImage);
    probe.observations.clear();
    EXPECT_EQ(outcome(front, 0, 3, 1), PatchSearcher::kNoObservation);
    EXPECT_EQ(outcome(front, 0, 3, 0), PatchSearcher::kNoViewPassed);

    // Three keyframe copies about the point: 10 degrees off the current view
    // at 1.5 x its depth, 20 degrees off at the same depth, 40 degrees off.
    const SlamVec3 X = front;
    std::vector<SmartPtr<SnapshotKeyframe>> copies;
    auto view = [&](double degrees, double depthRatio, uint16_t id) {
        // A camera centre that far round the point (towards the camera's x
        // axis) and that much further away, oriented as the pose.
        const double a = degrees * M_PI / 180.0;
        const SlamVec3 back{C.x - X.x, C.y - X.y, C.z - X.z};
        const double r = Length(back) * depthRatio;
        const SlamVec3 side{toWorld.m[0], toWorld.m[3], toWorld.m[6]};  // the camera's x axis in the world
        const SlamVec3 b{back.x / Length(back), back.y / Length(back), back.z / Length(back)};
        SlamVec3 dir{std::cos(a) * b.x + std::sin(a) * side.x, std::cos(a) * b.y + std::sin(a) * side.y,
                     std::cos(a) * b.z + std::sin(a) * side.z};
        const double l = Length(dir);
        dir = {dir.x / l, dir.y / l, dir.z / l};
        const SlamVec3 centre{X.x + r * dir.x, X.y + r * dir.y, X.z + r * dir.z};
        SlamPose kp = pose;
        for (int32_t i = 0; i < 3; ++i)
            kp.m[9 + i] = static_cast<float>(-(kp.m[i * 3] * centre.x + kp.m[i * 3 + 1] * centre.y + kp.m[i * 3 + 2] * centre.z));
        SmartPtr<SnapshotKeyframe> copy(new SnapshotKeyframe());
        copy->pyramid = KeyframePyramid::copyOf(pyramid);
        copy->pose.setFromMatrix(kp.m);
        copy->calibration.assign(map.camera);
        copy->handle = KeyframeHandle{id, id};
        copies.push_back(copy);
        SnapshotObservation o;
        o.image[0] = 300;
        o.image[1] = 200;
        o.keyframeHandle = copy->handle;
        o.keyframe = copy.get();
        return o;
    };
    probe.position[0] = static_cast<float>(X.x);
    probe.position[1] = static_cast<float>(X.y);
    probe.position[2] = static_cast<float>(X.z);
    probe.observations.clear();
    probe.observations.pushBack(view(10, 1.5, 1));
    probe.observations.pushBack(view(20, 1.0, 2));
    probe.observations.pushBack(view(40, 1.0, 3));
    const SnapshotObservation* source = nullptr;
    ASSERT_EQ(searcher.chooseSource(pose.m, 0, probe, source), 0);
    EXPECT_EQ(source->keyframeHandle.id, 2);
    probe.observations.erase(1);
    probe.observations.erase(0);
    probe.observations.pushBack(view(50, 1.0, 4));
    ASSERT_EQ(searcher.chooseSource(pose.m, 0, probe, source), 0);
    EXPECT_EQ(source->keyframeHandle.id, 3);

    struct Area
    {
        float area;
        int32_t levels, level;
    };
    for (const Area& a : {Area{1.9f, 6, 0}, Area{2.0f, 6, 1}, Area{2.0f, 1, 0}, Area{600.0f, 6, 5}, Area{600.0f, 4, 3}})
        EXPECT_EQ(PatchSearcher::sourceLevelForArea(a.area, a.levels), a.level) << a.area << " " << a.levels;
}

namespace
{
// The map's own points (status 0: no normal) at the true map's points,
// sighted by keyframes built from the true map's keyframes.
struct OwnMapPoints
{
    std::vector<SmartPtr<Keyframe>> keyframes;
    std::vector<SmartPtr<MapPoint>> points;

    explicit OwnMapPoints(const TrueMap& map)
    {
        for (uint64_t k = 0; k < map.keyframePoses.size(); ++k)
            keyframes.push_back(Keyframe::build(map.frame(map.keyframeFrames[k]).get(), nullptr, nullptr, nullptr,
                                                map.camera, map.keyframePoses[k].m,
                                                KeyframeHandle{static_cast<uint16_t>(k), static_cast<uint16_t>(200 + k)},
                                                nullptr, 1));
        auto snapshot = map.snapshot();
        snapshot->pointTable.forEach([&](MapPointSnapshot* p) {
            SmartPtr<MapPoint> point(new MapPoint(0, 0, 1));
            std::memcpy(point->position, p->position, sizeof(point->position));
            for (const SnapshotObservation& o : p->observations)
            {
                const uint64_t k = static_cast<uint64_t>(o.keyframeHandle.id - 100);
                const float normalised[2] = {(o.image[0] - map.camera.principalX) / map.camera.focalX,
                                             (o.image[1] - map.camera.principalY) / map.camera.focalY};
                point->addObservation(keyframes[k].get(), o.image, normalised, 1.0f);
            }
            points.push_back(point);
        });
    }
};

// Of the searches a form made (those not refused at the image's border):
// how many found their point, and how many of those within a pixel of its
// true projection.
struct FoundCounts
{
    uint64_t searched = 0, found = 0, close = 0;
};

// Each point searched by the form (its outcome and the level-0 position),
// the positions compared with the points' projections under the truth.
template <typename Search>
FoundCounts CountFinds(const OwnMapPoints& own, const CameraCalibration& camera, const SlamPose& truth, Search search)
{
    FoundCounts n;
    for (const SmartPtr<MapPoint>& point : own.points)
    {
        Vec2 position{0, 0};
        const int32_t outcome = search(*point, position);
        if (outcome == PatchSearcher::kOutsideImage)
            continue;
        ++n.searched;
        if (outcome != PatchSearcher::kFound)
            continue;
        ++n.found;
        const SlamVec3 q = truth.toCamera({point->position[0], point->position[1], point->position[2]});
        const double du = position.x - (camera.focalX * q.x / q.z + camera.principalX);
        const double dv = position.y - (camera.focalY * q.y / q.z + camera.principalY);
        n.close += std::sqrt(du * du + dv * dv) < 1.0 ? 1 : 0;
    }
    return n;
}
}

// A map's own points (not a snapshot's copies), searched from its keyframes
// in the plain form, the level-table form with one-sided and with central
// differences, and the window form, from a frame's true pose: most found
// within a pixel of their true projection.
TEST(MapPointTracker, ThePatchSearcherFindsMapPointsInEveryForm)
{
    const TrueMap& map = OrbitMap();
    const OwnMapPoints own(map);
    SLAMConfiguration configuration;
    PatchSearcher searcher(configuration);
    searcher.setCalibration(map.camera);
    const SlamPose& pose = map.path.poses[5];
    const ImageBuffer& image = map.frame(5)->level(0);
    const float offset[2] = {4, 4}, uncertainty[4] = {1, 0, 0, 1};
    // Forms: the plain (mode 0), the level table (modes 1 and 2), the window.
    for (int32_t form = 0; form < 4; ++form)
    {
        const FoundCounts n = CountFinds(own, map.camera, pose, [&](MapPoint& point, Vec2& position) {
            int32_t score = 0;
            return form == 3 ? searcher.searchMapPointInWindow(pose.m, image, 0, point, offset, uncertainty, 3, position, score)
                             : searcher.searchMapPoint(pose.m, image, 0, point, 3, position, score, form);
        });
        EXPECT_GT(n.searched, 300u);
        EXPECT_GE(n.found * 10, n.searched * 8) << "form " << form;
        EXPECT_GE(n.close * 10, n.found * 9) << "form " << form;
    }
}

// The window form scans its window for the template and searches one pixel
// about the best pixel it scanned: from a pose that puts the predictions 4
// to 6 pixels off, a window of 7 pixels about them finds most points at
// their true projections, while a window of no offset scans nothing and
// its one-pixel search about the prediction finds few.
TEST(MapPointTracker, TheWindowFormSearchesFromTheBestPixelOfItsWindow)
{
    const TrueMap& map = OrbitMap();
    const OwnMapPoints own(map);
    SLAMConfiguration configuration;
    PatchSearcher searcher(configuration);
    searcher.setCalibration(map.camera);
    const SlamPose& truth = map.path.poses[5];
    SlamPose shifted = truth;
    shifted.m[9] += 0.03f;  // 5 pixels at 3 m
    const ImageBuffer& image = map.frame(5)->level(0);
    const float uncertainty[4] = {1, 0, 0, 1};
    FoundCounts counts[2];
    for (int32_t w = 0; w < 2; ++w)
    {
        const float offset[2] = {w == 0 ? 7.0f : 0.0f, w == 0 ? 7.0f : 0.0f};
        counts[w] = CountFinds(own, map.camera, truth, [&](MapPoint& point, Vec2& position) {
            int32_t score = 0;
            return searcher.searchMapPointInWindow(shifted.m, image, 0, point, offset, uncertainty, 1, position, score);
        });
    }
    std::printf("window: %lu of %lu close; without: %lu found of %lu\n", (unsigned long)counts[0].close,
                (unsigned long)counts[0].searched, (unsigned long)counts[1].found, (unsigned long)counts[1].searched);
    EXPECT_GT(counts[0].searched, 300u);
    EXPECT_GE(counts[0].close * 10, counts[0].searched * 7);
    EXPECT_LE(counts[1].close * 5, counts[1].searched);
}

// A refined level holds with more than 14 inliers and at least a quarter
// of its measurements: 15 of 60 holds, 15 of 64 and 14 of 40 do not.
TEST(MapPointMeasurement, ALevelHoldsByItsInlierShare)
{
    struct Row
    {
        uint64_t inliers, measurements;
        bool holds;
    };
    for (const Row& r : {Row{15, 60, true}, Row{15, 64, false}, Row{14, 40, false}, Row{20, 40, true}, Row{15, 15, true}})
        EXPECT_EQ(MapPointTracker::levelHolds(r.inliers, r.measurements), r.holds) << r.inliers << " of " << r.measurements;
}

// Where the coarse-to-fine search starts: a 640 x 480 frame at level 2
// (levels 2, 1 and 0 measured, 3 never), a 1280 x 720 one at level 3; a
// configured start level s starts at s - 1.
TEST(MapPointTracker, TheStartLevelFollowsTheFrameSizeAndTheSetting)
{
    const TrueMap& map = OrbitMap();
    auto snapshot = map.snapshot();
    const int32_t frame = 2;
    struct Row
    {
        bool large;
        int32_t setting, start;
    };
    for (const Row& row : {Row{false, -1, 2}, Row{true, -1, 3}, Row{false, 2, 1}})
    {
        CameraCalibration camera;
        camera.assign(map.camera);
        std::shared_ptr<const ImagePyramid> pyramid = map.frame(frame);
        if (row.large)
        {
            const float coefficients[8] = {};
            camera.setParameters({1280, 720}, {map.camera.focalX * 2, map.camera.focalY * 2},
                                 {map.camera.principalX * 2, map.camera.principalY * 2 - 120}, coefficients);
            pyramid = std::make_shared<ImagePyramid>(orvex::test::RenderPyramid(map.room, camera, map.path.poses[frame]));
        }
        const int32_t setting = row.setting;
        Tracker t(map);
        t.configuration.poseTracker.startLevel = setting;
        t.tracker->setCalibration(camera);
        int32_t state = 0;
        ASSERT_TRUE(t.track(pyramid, *snapshot, frame, {map.path.poses[frame - 1]}, state)) << row.start;
        for (int32_t level = 0; level < MapPointTracker::kLevels; ++level)
            EXPECT_EQ(t.statistics.levels[level].measured > 0, level <= row.start) << "start " << row.start << " level " << level;
        EXPECT_EQ(t.tracker->currentLevel(), 0);
    }
}
