#include "tests/support/SlamMatchingMaps.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"

namespace orvex::test
{
namespace
{
constexpr int32_t kBytes = VRIX::kBlurDBytes;

std::vector<VRIX::FrameKeypoint> Keypoints(const VRIX::ImageBuffer& image)
{
    static VRIX::DetectionKeypointExtractor* extractor = [] {
        auto* e = new VRIX::DetectionKeypointExtractor;
        e->buildTables();
        return e;
    }();
    VRIX::ImageBuffer half, quarter;
    half.resize({image.width() / 2, image.height() / 2});
    quarter.resize({image.width() / 4, image.height() / 4});
    image.downsampleBy2(half);
    half.downsampleBy2(quarter);
    VRIX::KitVector<VRIX::FrameKeypoint> out;
    extractor->extractFrameKeypoints(&image, &half, &quarter, nullptr, out, nullptr);
    return std::vector<VRIX::FrameKeypoint>(out.begin(), out.end());
}

// The world point the pixel's ray meets (false for the sky).
bool WorldPoint(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose, float x, float y,
                SlamVec3& out, float n[2])
{
    const VRIX::Vec2 u = camera.undistort({(x - camera.principalX) / camera.focalX, (y - camera.principalY) / camera.focalY});
    n[0] = u.x;
    n[1] = u.y;
    const SlamPose toWorld = pose.inverse();
    const SlamVec3 origin = pose.centre();
    const SlamVec3 far = toWorld.toCamera({u.x, u.y, 1.0});  // the camera point at z = 1, in the world
    const SlamVec3 direction{far.x - origin.x, far.y - origin.y, far.z - origin.z};
    const double t = scene.cast(origin, direction);
    if (!(t > 0))
        return false;
    out = {origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z};
    return true;
}

float Distance(const int8_t* a, float ia, const int8_t* b, float ib)
{
    int32_t dot = 0;
    for (int32_t i = 0; i < kBytes; ++i)
        dot += int32_t(a[i]) * int32_t(b[i]);
    return 2.0f - 2.0f * float(dot) * ia * ib;
}

// Unit float vectors of descriptors, and the int8 form of a centre.
void Normalised(const int8_t* d, float inverse, float* out)
{
    for (int32_t i = 0; i < kBytes; ++i)
        out[i] = float(d[i]) * inverse;
}

void Quantised(const float* centre, int8_t* d, float& inverse)
{
    float largest = 0;
    for (int32_t i = 0; i < kBytes; ++i)
        largest = std::max(largest, std::fabs(centre[i]));
    int64_t squares = 0;
    for (int32_t i = 0; i < kBytes; ++i)
    {
        d[i] = largest > 0 ? int8_t(std::lround(centre[i] / largest * 127.0f)) : 0;
        squares += int64_t(d[i]) * d[i];
    }
    inverse = squares > 0 ? float(1.0 / std::sqrt(double(squares))) : 0.0f;
}

struct Builder
{
    const std::vector<VRIX::ObservationReference>& references;
    const std::vector<float>& vectors;  // kBytes per reference
    int32_t branching;
    int32_t levels;
    double spill;
    std::mt19937 random;
    VRIX::KMeansTree tree;

    // Clusters of the members (indices into references) by spherical
    // k-means, k-means++ seeds, a few Lloyd steps.
    std::vector<std::vector<uint32_t>> cluster(const std::vector<uint32_t>& members, std::vector<float>& centres,
                                               double spill)
    {
        const int32_t k = int32_t(std::min<size_t>(size_t(branching), members.size()));
        centres.assign(size_t(k) * kBytes, 0.0f);
        auto dist = [&](uint32_t m, const float* c) {
            double dot = 0;
            for (int32_t i = 0; i < kBytes; ++i)
                dot += double(vectors[size_t(m) * kBytes + i]) * c[i];
            return 2.0 - 2.0 * dot;
        };
        std::vector<double> nearest(members.size(), 1e30);
        for (int32_t c = 0; c < k; ++c)
        {
            size_t pick = 0;
            if (c == 0)
                pick = std::uniform_int_distribution<size_t>(0, members.size() - 1)(random);
            else
            {
                double total = 0;
                for (double v : nearest)
                    total += std::max(v, 0.0);
                double r = std::uniform_real_distribution<double>(0, total)(random);
                for (pick = 0; pick + 1 < members.size(); ++pick)
                {
                    r -= std::max(nearest[pick], 0.0);
                    if (r <= 0)
                        break;
                }
            }
            std::copy_n(&vectors[size_t(members[pick]) * kBytes], kBytes, &centres[size_t(c) * kBytes]);
            for (size_t m = 0; m < members.size(); ++m)
                nearest[m] = std::min(nearest[m], dist(members[m], &centres[size_t(c) * kBytes]));
        }
        std::vector<std::vector<uint32_t>> groups(static_cast<size_t>(k));
        for (int32_t step = 0; step < 6; ++step)
        {
            for (auto& g : groups)
                g.clear();
            for (uint32_t m : members)
            {
                int32_t best = 0;
                double bestDistance = 1e30;
                for (int32_t c = 0; c < k; ++c)
                {
                    const double d = dist(m, &centres[size_t(c) * kBytes]);
                    if (d < bestDistance)
                    {
                        bestDistance = d;
                        best = c;
                    }
                }
                groups[size_t(best)].push_back(m);
            }
            for (int32_t c = 0; c < k; ++c)
            {
                float* centre = &centres[size_t(c) * kBytes];
                if (groups[size_t(c)].empty())
                    continue;
                std::fill_n(centre, kBytes, 0.0f);
                for (uint32_t m : groups[size_t(c)])
                    for (int32_t i = 0; i < kBytes; ++i)
                        centre[i] += vectors[size_t(m) * kBytes + i];
                double length = 0;
                for (int32_t i = 0; i < kBytes; ++i)
                    length += double(centre[i]) * centre[i];
                for (int32_t i = 0; length > 0 && i < kBytes; ++i)
                    centre[i] = float(centre[i] / std::sqrt(length));
            }
        }
        if (spill > 1.0)
        {
            // Members near a border also go to the neighbouring cluster
            // (a spill tree): a greedy walk then finds close pairs that the
            // border would part.
            for (auto& g : groups)
                g.clear();
            for (uint32_t m : members)
            {
                double best = 1e30;
                for (int32_t c = 0; c < k; ++c)
                    best = std::min(best, dist(m, &centres[size_t(c) * kBytes]));
                for (int32_t c = 0; c < k; ++c)
                    if (dist(m, &centres[size_t(c) * kBytes]) <= best * spill)
                        groups[size_t(c)].push_back(m);
            }
        }
        return groups;
    }

    // Fills node id's children from its members.
    void split(uint32_t id, const std::vector<uint32_t>& members, int32_t level)
    {
        std::vector<float> centres;
        std::vector<std::vector<uint32_t>> groups = cluster(members, centres, level < levels ? spill : 1.0);
        uint32_t made = 0;
        for (size_t c = 0; c < groups.size(); ++c)
        {
            if (groups[c].empty())
                continue;
            if (level == levels)
            {
                VRIX::KMeansTree::Leaf leaf;
                Quantised(&centres[c * kBytes], leaf.descriptor, leaf.inverseLength);
                leaf.keyframe = 0;
                leaf.feature = uint32_t(tree.tables[0].references.size());
                leaf.count = uint32_t(groups[c].size());
                for (uint32_t m : groups[c])
                    tree.tables[0].references.pushBack(references[m]);
                tree.nodes[id].children[made++] = VRIX::KMeansTree::kLeafBit | uint32_t(tree.leaves.size());
                tree.leaves.pushBack(leaf);
            }
            else
            {
                const uint32_t child = uint32_t(tree.nodes.size());
                VRIX::KMeansTree::Node node;
                Quantised(&centres[c * kBytes], node.descriptor, node.inverseLength);
                tree.nodes.pushBack(node);
                tree.nodes[id].children[made++] = child;
                split(child, groups[c], level + 1);
            }
        }
        tree.nodes[id].childCount = made;
    }
};
}

SlamDescriptorMap MakeSlamDescriptorMap(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                        const std::vector<SlamPose>& poses)
{
    SlamDescriptorMap out;
    out.poses = poses;
    uint32_t nextPoint = 1;
    for (size_t k = 0; k < poses.size(); ++k)
    {
        const VRIX::ImageBuffer image = RenderGrey(scene, camera, poses[k]);
        VRIX::DescriptorMapKeyframe keyframe;
        keyframe.handle = VRIX::KeyframeHandle{uint16_t(k), uint16_t(k + 1)};
        std::copy(poses[k].m, poses[k].m + 12, keyframe.pose);
        keyframe.intrinsics[0] = camera.focalX;
        keyframe.intrinsics[1] = camera.focalY;
        keyframe.intrinsics[2] = camera.principalX;
        keyframe.intrinsics[3] = camera.principalY;
        for (const VRIX::FrameKeypoint& p : Keypoints(image))
        {
            SlamVec3 world;
            float n[2];
            if (!(p.inverseNorm > 0) || !WorldPoint(scene, camera, poses[k], p.x, p.y, world, n))
                continue;
            VRIX::DatabaseFeature f;
            std::copy(p.descriptor, p.descriptor + kBytes, f.descriptor);
            f.inverseNorm = p.inverseNorm;
            f.point[0] = float(world.x);
            f.point[1] = float(world.y);
            f.point[2] = float(world.z);
            f.pointId = nextPoint++;
            f.orientation = p.orientation;
            f.keyframe = keyframe.handle;
            f.featureIndex = int16_t(keyframe.features.size() & 0x7FFF);
            f.entry = 1;
            f.flag = 1;
            VRIX::DescriptorMapFeature feature;
            feature.observations.pushBack(f);
            keyframe.features.pushBack(feature);
            ++out.observations;
        }
        out.map.keyframes.pushBack(keyframe);
    }
    return out;
}

std::vector<VRIX::BlurDFeature> ImageQueries(const VRIX::ImageBuffer& image, const VRIX::CameraCalibration& camera)
{
    std::vector<VRIX::BlurDFeature> out;
    for (const VRIX::FrameKeypoint& p : Keypoints(image))
    {
        VRIX::BlurDFeature q;
        std::copy(p.descriptor, p.descriptor + kBytes, q.descriptor);
        q.inverseNorm = p.inverseNorm;
        q.x = p.x;
        q.y = p.y;
        const VRIX::Vec2 u =
            camera.undistort({(p.x - camera.principalX) / camera.focalX, (p.y - camera.principalY) / camera.focalY});
        q.nx = u.x;
        q.ny = u.y;
        q.orientation = p.orientation;
        q.index = int64_t(out.size());
        out.push_back(q);
    }
    return out;
}

std::vector<VRIX::BlurDFeature> SlamFrameQueries(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                                 const SlamPose& pose, const RenderOptions& options,
                                                 std::vector<SlamVec3>* truth)
{
    std::vector<VRIX::BlurDFeature> out = ImageQueries(RenderGrey(scene, camera, pose, options), camera);
    if (truth != nullptr)
    {
        truth->clear();
        for (const VRIX::BlurDFeature& q : out)
        {
            SlamVec3 world{0, 0, -1};
            float n[2];
            if (!WorldPoint(scene, camera, pose, q.x, q.y, world, n))
                world = {0, 0, -1};
            truth->push_back(world);
        }
    }
    return out;
}

VRIX::KMeansTree BuildKMeansTree(const VRIX::DescriptorMap& map, int32_t branching, int32_t levels, uint32_t seed,
                                 double spill)
{
    std::vector<VRIX::ObservationReference> references;
    std::vector<float> vectors;
    for (uint64_t k = 0; k < map.keyframes.size(); ++k)
        for (uint64_t f = 0; f < map.keyframes[k].features.size(); ++f)
            for (uint64_t o = 0; o < map.keyframes[k].features[f].observations.size(); ++o)
            {
                const VRIX::DatabaseFeature& d = map.keyframes[k].features[f].observations[o];
                if (!d.flag || !(d.inverseNorm > 0))
                    continue;
                references.push_back({uint32_t(f), uint32_t(o), k});
                vectors.resize(vectors.size() + kBytes);
                Normalised(d.descriptor, d.inverseNorm, &vectors[vectors.size() - kBytes]);
            }
    Builder b{references, vectors, std::max(branching, 2), std::max(levels, 1), spill, std::mt19937(seed), {}};
    b.tree.tables.resize(1);
    b.tree.tables[0].rowLength = 1;
    b.tree.nodes.resize(1);
    if (!references.empty())
    {
        std::vector<uint32_t> all(references.size());
        for (uint32_t i = 0; i < all.size(); ++i)
            all[i] = i;
        b.split(0, all, 1);
    }
    return b.tree;
}

std::vector<VRIX::DescriptorMatch> BruteForceMatches(const VRIX::DescriptorMap& map, const VRIX::BlurDFeature& query,
                                                     float threshold, uint64_t count)
{
    std::vector<VRIX::DescriptorMatch> out;
    for (const VRIX::DescriptorMapKeyframe& k : map.keyframes)
        for (const VRIX::DescriptorMapFeature& f : k.features)
            for (const VRIX::DatabaseFeature& o : f.observations)
            {
                if (!o.flag)
                    continue;
                const float d = Distance(query.descriptor, query.inverseNorm, o.descriptor, o.inverseNorm);
                if (d <= threshold)
                {
                    VRIX::DescriptorMatch m;
                    m.feature = &o;
                    m.query = &query;
                    m.distance = d;
                    m.orientationDifference = int32_t(o.orientation) - int32_t(query.orientation);
                    out.push_back(m);
                }
            }
    std::stable_sort(out.begin(), out.end(),
                     [](const VRIX::DescriptorMatch& a, const VRIX::DescriptorMatch& b) { return a.distance < b.distance; });
    if (count > 0 && out.size() > count)
        out.resize(count);
    return out;
}
}
