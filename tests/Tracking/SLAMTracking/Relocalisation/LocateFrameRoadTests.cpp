// The main road of locating a camera frame against a map: the frame's
// keypoints (the detector's 36-value descriptors) are matched to the map's
// observations through a k-means tree built over them, grouped by the
// keyframe that owns each observation with repeated (point, feature) pairs
// removed, the keyframes ranked by the votes their matches cast for where
// the keyframe's points lie in the frame, and the best keyframes' matches
// handed to the robust three-point search and the Tukey-weighted refiner.
// Every tenth frame of the room's orbit and of the loop path is located
// against a map of keyframes between them; the frames after the lens was
// covered are found again the same way. The independent answers: the true
// poses, brute-force matching over every observation, and a linear pose
// from Eigen's singular value decomposition.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeMatchGroups.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeVoteGrid.h"
#include "tests/support/SlamMatchingMaps.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

constexpr float kThreshold = 0.125f;  // the relocaliser's descriptor distance
constexpr int32_t kLayers = 4;        // depth steps of a vote
constexpr double kPi = 3.14159265358979323846;

// Where a world point falls in a camera of the given pose and intrinsics;
// false behind it.
bool Project(const float pose[12], const float intrinsics[4], const float point[3], float& u, float& v)
{
    const float x = pose[0] * point[0] + pose[1] * point[1] + pose[2] * point[2] + pose[9];
    const float y = pose[3] * point[0] + pose[4] * point[1] + pose[5] * point[2] + pose[10];
    const float z = pose[6] * point[0] + pose[7] * point[1] + pose[8] * point[2] + pose[11];
    if (!(z > 1e-3f))
        return false;
    u = intrinsics[0] * x / z + intrinsics[2];
    v = intrinsics[1] * y / z + intrinsics[3];
    return true;
}

// A map of the path's keyframes whose features are the observations of map
// points: features of one keyframe or of several whose true points lie
// within a millimetre are one point (a corner found on two pyramid levels,
// or seen again from the next keyframe), as a mapper would have joined
// them. Each keyframe keeps the centroid of its points for the votes.
struct RoadMap
{
    SlamDescriptorMap descriptors;
    KMeansTree tree;
    std::vector<std::array<float, 3>> centroids;
    uint64_t points = 0;  // distinct point ids (ids run 1..points)
    uint64_t sharedObservations = 0;  // observations of points seen more than once
};

RoadMap MakeRoadMap(const SlamScene& scene, const CameraCalibration& camera, const SlamPath& path, int32_t first,
                    int32_t step)
{
    std::vector<SlamPose> poses;
    for (size_t i = size_t(first); i < path.poses.size(); i += size_t(step))
        poses.push_back(path.poses[i]);
    RoadMap m;
    m.descriptors = MakeSlamDescriptorMap(scene, camera, poses);
    // Points join through a grid of millimetre cells: a feature takes the id
    // of a point within a millimetre in its own or a neighbouring cell.
    struct Cell
    {
        std::vector<std::pair<std::array<float, 3>, uint32_t>> points;
    };
    std::unordered_map<int64_t, Cell> grid;
    auto cellKey = [](int64_t x, int64_t y, int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
    std::vector<uint32_t> seen;
    uint32_t next = 1;
    for (DescriptorMapKeyframe& k : m.descriptors.map.keyframes)
    {
        double sum[3] = {0, 0, 0};
        uint64_t count = 0;
        for (DescriptorMapFeature& f : k.features)
            for (DatabaseFeature& o : f.observations)
            {
                const std::array<float, 3> p{o.point[0], o.point[1], o.point[2]};
                const int64_t cx = int64_t(std::floor(p[0] * 1000.0f)), cy = int64_t(std::floor(p[1] * 1000.0f)),
                              cz = int64_t(std::floor(p[2] * 1000.0f));
                uint32_t id = 0;
                for (int64_t dx = -1; dx <= 1 && id == 0; ++dx)
                    for (int64_t dy = -1; dy <= 1 && id == 0; ++dy)
                        for (int64_t dz = -1; dz <= 1 && id == 0; ++dz)
                        {
                            const auto it = grid.find(cellKey(cx + dx, cy + dy, cz + dz));
                            if (it == grid.end())
                                continue;
                            for (const auto& [q, qid] : it->second.points)
                            {
                                const float ex = q[0] - p[0], ey = q[1] - p[1], ez = q[2] - p[2];
                                if (ex * ex + ey * ey + ez * ez <= 1e-6f)
                                {
                                    id = qid;
                                    break;
                                }
                            }
                        }
                if (id == 0)
                {
                    id = next++;
                    grid[cellKey(cx, cy, cz)].points.push_back({p, id});
                    seen.push_back(0);
                }
                ++seen[id - 1];
                o.pointId = id;
                for (int i = 0; i < 3; ++i)
                    sum[i] += p[size_t(i)];
                ++count;
            }
        m.centroids.push_back({float(sum[0] / double(std::max<uint64_t>(count, 1))),
                               float(sum[1] / double(std::max<uint64_t>(count, 1))),
                               float(sum[2] / double(std::max<uint64_t>(count, 1)))});
    }
    m.points = next - 1;
    for (uint32_t s : seen)
        m.sharedObservations += s > 1 ? s : 0;
    m.tree = BuildKMeansTree(m.descriptors.map, 8, 4, 5, 1.35);
    return m;
}

// The predicted image segments of a match, one per depth step: the
// keyframe's centroid lies, from the query, along the keyframe's feature-
// to-centroid offset turned by the orientation difference, at half to
// twice its length (the unknown depth ratio split into kLayers steps).
int32_t CentroidSegments(const RoadMap& map, const DescriptorMatch& m, float out[kLayers][4])
{
    const DatabaseFeature& f = *m.feature;
    const DescriptorMapKeyframe& k = map.descriptors.map.keyframes[f.keyframe.slot];
    float ux, vx, uc, vc;
    if (!Project(k.pose, k.intrinsics, f.point, ux, vx) ||
        !Project(k.pose, k.intrinsics, map.centroids[f.keyframe.slot].data(), uc, vc))
        return 0;
    const float du = uc - ux, dv = vc - vx;
    if (du * du + dv * dv < 25.0f)
        return 0;
    // Orientations turn counter-clockwise with y up; image rows run down.
    const float turn = float(m.query->orientation - f.orientation) * float(2.0 * kPi / 1024.0);
    const float rx = du * std::cos(turn) + dv * std::sin(turn), ry = -du * std::sin(turn) + dv * std::cos(turn);
    for (int32_t i = 0; i < kLayers; ++i)
    {
        const float from = 0.9f * (0.5f + 1.5f * float(i) / kLayers), to = 1.1f * (0.5f + 1.5f * float(i + 1) / kLayers);
        out[i][0] = m.query->x + rx * from;
        out[i][1] = m.query->y + ry * from;
        out[i][2] = m.query->x + rx * to;
        out[i][3] = m.query->y + ry * to;
    }
    return kLayers;
}

struct Located
{
    bool found = false;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    uint64_t queries = 0;
    uint64_t matches = 0;
    uint64_t duplicates = 0;  // matches removed as repeated pairs
    uint64_t inliers = 0;
    uint32_t keyframe = 0xFFFFFFFFu;  // the keyframe (index) whose group was solved
    std::vector<KeyframeVoteGrid::Vote> ranking;
    std::vector<PoseCorrespondence> correspondences;
    std::vector<uint32_t> inlierIndices;
};

// The road for one frame's queries (by the tree, or by brute force).
Located Locate(const RoadMap& map, const std::vector<BlurDFeature>& queries, const CameraCalibration& camera,
               bool bruteForce)
{
    Located r;
    r.queries = queries.size();
    KitVector<DescriptorMatch> matches;
    KMeansTree::Walk walk;
    for (const BlurDFeature& q : queries)
    {
        if (bruteForce)
        {
            const std::vector<DescriptorMatch> found = BruteForceMatches(map.descriptors.map, q, kThreshold, 6);
            for (const DescriptorMatch& m : found)
                matches.pushBack(m);
            continue;
        }
        KitVector<CandidateList> lists;
        KitVector<uint32_t> counts;
        map.tree.searchSorted(0, q, lists, counts, KMeansTree::Parameters(), &walk);
        CollectBestMatches(map.descriptors.map, q, lists, counts, matches, nullptr, kThreshold);
    }
    r.matches = matches.size();
    KitVector<KeyframeMatchGroup> groups;
    EXPECT_TRUE(GroupMatchesByKeyframe(matches, groups));
    PointFeaturePairSet pairs;
    for (KeyframeMatchGroup& g : groups)
    {
        const uint64_t before = g.matches.size();
        RemoveDuplicatePairs(g, pairs);
        r.duplicates += before - g.matches.size();
    }
    if (groups.empty())
        return r;

    KeyframeVoteGrid grid;
    EXPECT_TRUE(grid.init(groups.size(), int32_t(camera.width), int32_t(camera.height), 16, 12, kLayers));
    float segments[kLayers][4];
    for (uint64_t gi = 0; gi < groups.size(); ++gi)
    {
        grid.entry(gi).key = groups[gi].key;
        for (uint64_t i = 0; i < groups[gi].matches.size(); ++i)
        {
            const int32_t n = CentroidSegments(map, groups[gi].matches[i], segments);
            for (int32_t s = 0; s < n; ++s)
                grid.voteSegment(gi, {int32_t(segments[s][0]), int32_t(segments[s][1])},
                                 {int32_t(segments[s][2]), int32_t(segments[s][3])}, s, int32_t(i), 1.0f);
        }
    }
    const KitVector<KeyframeVoteGrid::Vote> ranking = grid.rankKeyframes(0, 0.0f);
    r.ranking.assign(ranking.begin(), ranking.end());

    // The best-ranked keyframes in turn, until one's matches give a pose.
    const float focal = std::max(camera.focalX, camera.focalY);
    for (uint64_t v = 0; v < ranking.size() && v < 3 && !r.found; ++v)
    {
        const uint64_t gi = LowerBoundKey(groups, ranking[v].key);
        const KeyframeMatchGroup& g = groups[gi];
        const DescriptorMapKeyframe& k = map.descriptors.map.keyframes[g.key.slot];
        // The keyframe's centre: the direction each point was seen from.
        const float centre[3] = {-(k.pose[0] * k.pose[9] + k.pose[3] * k.pose[10] + k.pose[6] * k.pose[11]),
                                 -(k.pose[1] * k.pose[9] + k.pose[4] * k.pose[10] + k.pose[7] * k.pose[11]),
                                 -(k.pose[2] * k.pose[9] + k.pose[5] * k.pose[10] + k.pose[8] * k.pose[11])};
        std::vector<PoseCorrespondence> c;
        for (const DescriptorMatch& m : g.matches)
        {
            PoseCorrespondence p{};
            std::copy(m.feature->point, m.feature->point + 3, p.point);
            p.observed[0] = m.query->nx;
            p.observed[1] = m.query->ny;
            p.quality = 1050 - int32_t(512.0f * m.distance);
            float n[3] = {centre[0] - p.point[0], centre[1] - p.point[1], centre[2] - p.point[2]};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int i = 0; i < 3; ++i)
                p.normal[i] = n[i] / length;
            p.normalValid = 1;
            p.pointId = m.feature->pointId;
            p.featureId = uint64_t(m.query->index);
            c.push_back(p);
        }
        ProsacPoseEstimator estimator;
        estimator.settings.inlierThreshold = estimator.settings.minImageDistance = 5.0f / focal;
        estimator.settings.confidence = 0.98f;
        estimator.settings.pointIdSpace = map.points + 1;
        estimator.settings.featureIdSpace = queries.size();
        estimator.settings.unique = true;
        const uint64_t n = c.size();
        float pose[12];
        if (n < 6 || !estimator.estimate(c.data(), n, pose, std::min<uint64_t>(n, n < 480 ? 60 : n / 8)))
            continue;
        PoseRefinerGN refiner;
        if (!refiner.refine(pose, c.data(), estimator.inliers()))
            continue;
        r.found = true;
        std::copy(refiner.pose, refiner.pose + 12, r.pose);
        r.inliers = estimator.inliers().size();
        r.keyframe = g.key.slot;
        r.correspondences = c;
        r.inlierIndices.assign(estimator.inliers().begin(), estimator.inliers().end());
    }
    return r;
}

// The pose from 2D-3D correspondences by the direct linear transform (the
// null vector of the 2n x 12 system by Eigen's SVD, points and
// observations normalised first), its rotation the nearest one (SVD again).
SlamPose LinearPose(const std::vector<PoseCorrespondence>& c, const std::vector<uint32_t>& use)
{
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (uint32_t i : use)
        mean += Eigen::Vector3d(c[i].point[0], c[i].point[1], c[i].point[2]);
    mean /= double(use.size());
    double spread = 0;
    for (uint32_t i : use)
        spread += (Eigen::Vector3d(c[i].point[0], c[i].point[1], c[i].point[2]) - mean).norm();
    const double s = double(use.size()) * std::sqrt(3.0) / spread;
    Eigen::MatrixXd a(2 * use.size(), 12);
    for (size_t r = 0; r < use.size(); ++r)
    {
        const PoseCorrespondence& p = c[use[r]];
        const Eigen::Vector3d x = (Eigen::Vector3d(p.point[0], p.point[1], p.point[2]) - mean) * s;
        const double u = p.observed[0], v = p.observed[1];
        a.row(2 * r) << x.x(), x.y(), x.z(), 1, 0, 0, 0, 0, -u * x.x(), -u * x.y(), -u * x.z(), -u;
        a.row(2 * r + 1) << 0, 0, 0, 0, x.x(), x.y(), x.z(), 1, -v * x.x(), -v * x.y(), -v * x.z(), -v;
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
    Eigen::VectorXd h = svd.matrixV().col(11);
    Eigen::Matrix3d m;
    Eigen::Vector3d t;
    m << h(0), h(1), h(2), h(4), h(5), h(6), h(8), h(9), h(10);
    t << h(3), h(7), h(11);
    // The scale and sign that put the points in front.
    // (Dynamic size: GCC 12 at -O2 takes the fixed 3 x 3 form's vectorised
    // singular values for uninitialised.)
    const Eigen::JacobiSVD<Eigen::MatrixXd> polar(Eigen::MatrixXd(m), Eigen::ComputeFullU | Eigen::ComputeFullV);
    double scale = polar.singularValues().mean();
    const Eigen::Vector3d first = (Eigen::Vector3d(c[use[0]].point[0], c[use[0]].point[1], c[use[0]].point[2]) - mean) * s;
    if ((m.row(2).dot(first) + t(2)) < 0)
        scale = -scale;
    Eigen::Matrix3d rotation = polar.matrixU() * polar.matrixV().transpose();
    if (scale < 0)
        rotation = -rotation;
    if (rotation.determinant() < 0)
        rotation = -rotation;  // a reflection: the sign above was wrong
    // x_c = R (s (X - mean)) + t / scale, so t' = t / scale - s R mean.
    const Eigen::Vector3d translation = t / scale;
    const Eigen::Vector3d world = (translation - s * rotation * mean) / s;
    SlamPose out;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            out.m[i * 3 + j] = float(rotation(i, j));
        out.m[9 + i] = float(world(i));
    }
    return out;
}

struct RoadFigures
{
    int frames = 0;
    int located = 0;
    double worstDegrees = 0;
    double worstMetres = 0;
    uint64_t leastInliers = ~0ull;
    uint64_t duplicates = 0;
};

// Locates the frame and checks it against the truth and the peers.
void ExpectLocated(const RoadMap& map, const SlamScene& scene, const CameraCalibration& camera, const SlamPath& path,
                   int32_t frame, RoadFigures& figures, bool withPeers)
{
    const SlamPose& truth = path.poses[size_t(frame)];
    const std::vector<BlurDFeature> queries = SlamFrameQueries(scene, camera, truth);
    const Located r = Locate(map, queries, camera, false);
    ++figures.frames;
    ASSERT_TRUE(r.found) << path.name << " frame " << frame << ": " << r.queries << " queries, " << r.matches
                         << " matches";
    ++figures.located;
    const SlamPose got = SlamPose::of(r.pose);
    const double degrees = RotationDegrees(got, truth), metres = CentreDistance(got, truth);
    figures.worstDegrees = std::max(figures.worstDegrees, degrees);
    figures.worstMetres = std::max(figures.worstMetres, metres);
    figures.leastInliers = std::min(figures.leastInliers, r.inliers);
    EXPECT_LT(degrees, 0.5) << path.name << " frame " << frame;
    EXPECT_LT(metres, 0.01) << path.name << " frame " << frame;
    // The votes put first a keyframe near the frame (the orbit's keyframes
    // lie 0.24 m apart, the two about a frame at 0.12 m), and its matches
    // give the pose.
    ASSERT_FALSE(r.ranking.empty());
    const uint32_t top = r.ranking[0].key.slot;
    EXPECT_LT(CentreDistance(map.descriptors.poses[top], truth), 0.25)
        << path.name << " frame " << frame << ": keyframe " << top << " ranked first";
    EXPECT_EQ(r.keyframe, top) << path.name << " frame " << frame;
    figures.duplicates += r.duplicates;
    EXPECT_GT(r.ranking[0].score, r.ranking.size() > 1 ? r.ranking.back().score : 0.0f);
    if (!withPeers)
        return;
    // Brute force over every observation finds the same pose.
    const Located brute = Locate(map, queries, camera, true);
    ASSERT_TRUE(brute.found) << path.name << " frame " << frame;
    EXPECT_LT(RotationDegrees(SlamPose::of(brute.pose), truth), 0.5) << path.name << " frame " << frame;
    EXPECT_LT(CentreDistance(SlamPose::of(brute.pose), truth), 0.01) << path.name << " frame " << frame;
    // The linear pose of the same inliers agrees with the refined one.
    const SlamPose linear = LinearPose(r.correspondences, r.inlierIndices);
    EXPECT_LT(RotationDegrees(linear, got), 0.5) << path.name << " frame " << frame;
    EXPECT_LT(CentreDistance(linear, got), 0.01) << path.name << " frame " << frame;
    // On the same points seen exactly (projected by the true pose) it is the
    // truth itself.
    std::vector<PoseCorrespondence> exact = r.correspondences;
    for (PoseCorrespondence& c : exact)
    {
        const SlamVec3 x = truth.toCamera({c.point[0], c.point[1], c.point[2]});
        c.observed[0] = float(x.x / x.z);
        c.observed[1] = float(x.y / x.z);
    }
    const SlamPose fromExact = LinearPose(exact, r.inlierIndices);
    EXPECT_LT(RotationDegrees(fromExact, truth), 0.01) << path.name << " frame " << frame;
    EXPECT_LT(CentreDistance(fromExact, truth), 1e-4) << path.name << " frame " << frame;
}

class LocateFrameRoad : public ::testing::Test
{
protected:
    static constexpr int32_t kFrames = 120;
    static constexpr int32_t kFirstKeyframe = 5;
    static constexpr int32_t kKeyframeStep = 10;
};

// Every tenth frame of a path through the room, each located on its own.
void ExpectEveryTenthFrameLocated(SlamPathKind kind, int32_t frames, int32_t firstKeyframe, int32_t keyframeStep)
{
    const SlamScene room = SlamScene::Room(3);
    const CameraCalibration camera = SlamCamera();
    const SlamPath path = MakeSlamPath(kind, frames);
    const RoadMap map = MakeRoadMap(room, camera, path, firstKeyframe, keyframeStep);
    // A map whose points are seen from several keyframes and pyramid
    // levels, as the road expects.
    ASSERT_GT(map.descriptors.observations, 3000u) << path.name;
    EXPECT_GT(map.sharedObservations, map.descriptors.observations / 20) << path.name;
    RoadFigures figures;
    for (int32_t frame = 0; frame < frames; frame += 10)
        ExpectLocated(map, room, camera, path, frame, figures, frame % 30 == 0);
    EXPECT_EQ(figures.located, figures.frames) << path.name;
    std::printf("%s: %d of %d frames located, worst %.3f degrees, %.2f mm, least %llu inliers, %llu repeated "
                "pairs removed; map %llu observations, %llu of points seen more than once\n",
                path.name.c_str(), figures.located, figures.frames, figures.worstDegrees,
                figures.worstMetres * 1000.0, static_cast<unsigned long long>(figures.leastInliers),
                static_cast<unsigned long long>(figures.duplicates),
                static_cast<unsigned long long>(map.descriptors.observations),
                static_cast<unsigned long long>(map.sharedObservations));
}

// The orbit and the loop are two tests so that each stays well inside the
// test run's time limit under the sanitizers.
TEST_F(LocateFrameRoad, EveryTenthFrameOfTheOrbitIsLocated)
{
    ExpectEveryTenthFrameLocated(SlamPathKind::kSlowOrbit, kFrames, kFirstKeyframe, kKeyframeStep);
}

TEST_F(LocateFrameRoad, EveryTenthFrameOfTheLoopIsLocated)
{
    ExpectEveryTenthFrameLocated(SlamPathKind::kLoop, kFrames, kFirstKeyframe, kKeyframeStep);
}

TEST_F(LocateFrameRoad, TheFirstFramesAfterTheLensWasCoveredAreLocated)
{
    const SlamScene room = SlamScene::Room(3);
    const CameraCalibration camera = SlamCamera();
    const SlamPath path = MakeSlamPath(SlamPathKind::kCovered, kFrames);
    const RoadMap map = MakeRoadMap(room, camera, path, kFirstKeyframe, kKeyframeStep);
    uint64_t darkMatches = 0;
    for (int32_t frame = 8; frame < 23; ++frame)
    {
        // The sensor's noise on every frame; behind the covered lens the
        // gain is up, and its noise makes corners whose descriptors match
        // the map by chance.
        RenderOptions options;
        options.covered = path.covered[size_t(frame)];
        options.noise = options.covered ? 12.0 : 2.0;
        options.noiseSeed = uint32_t(frame + 1);
        const std::vector<BlurDFeature> queries = SlamFrameQueries(room, camera, path.poses[size_t(frame)], options);
        const Located r = Locate(map, queries, camera, false);
        if (options.covered)
        {
            // Chance matches give no pose.
            EXPECT_FALSE(r.found) << "frame " << frame << ": " << r.queries << " queries, " << r.matches << " matches";
            darkMatches += r.matches;
            continue;
        }
        ASSERT_TRUE(r.found) << "frame " << frame;
        EXPECT_LT(RotationDegrees(SlamPose::of(r.pose), path.poses[size_t(frame)]), 0.5) << "frame " << frame;
        EXPECT_LT(CentreDistance(SlamPose::of(r.pose), path.poses[size_t(frame)]), 0.01) << "frame " << frame;
    }
    EXPECT_GT(darkMatches, 20u);
    EXPECT_TRUE(path.covered[10] && path.covered[19] && !path.covered[20]);
}
}
