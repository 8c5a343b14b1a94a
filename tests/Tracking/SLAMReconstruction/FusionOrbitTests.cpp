// The orbit's depth frames fused into a volume with each integration method,
// against a plain per-voxel peer of the whole orbit and the scene's true
// surfaces: the voxels near the surface against the analytic signed distance, the whole-volume mesh against the surfaces,
// and how much of the visible true surface the mesh covers; then the table
// top's frames with 0.5% depth noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
constexpr float kFusionOrbitVoxel = 0.01f, kFusionOrbitTruncation = 0.03f;
// The table and the boxes, not the far walls.
constexpr float kFusionOrbitLower[3] = {-1.6f, -0.4f, 1.0f}, kFusionOrbitUpper[3] = {1.6f, 1.4f, 3.6f};
const float kFusionOrbitCorrection[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Every frame or every other of a path, with exact depth.
struct FusionOrbitFrames
{
    FusionOrbitFrames(orvex::test::SlamPathKind kind, int32_t frames, bool fullSize, int32_t every)
        : scene(SlamScene::Room(11)), camera(orvex::test::SlamCamera()),
          path(orvex::test::MakeSlamPath(kind, frames)), every(every)
    {
        if (!fullSize)
            camera = orvex::test::SlamHalfCamera(camera);
        width = static_cast<int32_t>(camera.width);
        height = static_cast<int32_t>(camera.height);
        for (int32_t i = 0; i < frames; i += every)
            depths.push_back(orvex::test::RenderDepth(scene, camera, path.poses[i]));
    }
    const SlamPose& pose(size_t frame) const { return path.poses[frame * static_cast<size_t>(every)]; }
    SlamScene scene;
    CameraCalibration camera;
    orvex::test::SlamPath path;
    int32_t every = 1, width = 0, height = 0;
    std::vector<std::vector<float>> depths;
};
// The orbit at the full 640 x 480, every other frame: the nearest pixel's depth on the
// obliquely seen floor is then fine enough for millimetres.
const FusionOrbitFrames& TheFusionOrbit()
{
    static const FusionOrbitFrames orbit(orvex::test::SlamPathKind::kSlowOrbit, 16, true, 2);
    return orbit;
}
// The table top from above at 320 x 240, every frame.
const FusionOrbitFrames& TheTableTop()
{
    static const FusionOrbitFrames table(orvex::test::SlamPathKind::kTableTop, 16, false, 1);
    return table;
}

// The frames fused with the method, optionally with 0.5% depth noise. Given
// updated, the borders are not propagated (propagation reaches the owned
// voxels of no block) and updated takes each frame's integrated blocks.
void FuseTheOrbit(DepthFusionVolume& volume, const FusionOrbitFrames& orbit, int32_t method, bool noisy,
                  std::vector<BlockKeySet>* updated = nullptr)
{
    volume.setup(2, 8, true, kFusionOrbitLower, kFusionOrbitUpper, kFusionOrbitVoxel);
    FrameIntegrationParameters parameters;
    parameters.method = method;
    parameters.truncation = kFusionOrbitTruncation;
    parameters.minDepth = 0.1f;
    parameters.propagate = updated == nullptr;
    for (size_t f = 0; f < orbit.depths.size(); ++f)
    {
        const std::vector<float> depth =
            noisy ? orvex::test::NoisyDepth(orbit.depths[f], 0.005, static_cast<uint32_t>(f + 1)) : orbit.depths[f];
        const std::vector<uint16_t> millimetres = orvex::test::DepthToMillimetres(depth);
        ImageBuffer32 metres;
        metres.copyFrom(depth.data(), KitSize{orbit.width, orbit.height}, KitSize{orbit.width, orbit.height});
        ImageBuffer16 whole;
        whole.copyFrom(millimetres.data(), KitSize{orbit.width, orbit.height}, KitSize{orbit.width, orbit.height});
        BlockKeySet keys;
        volume.integrate(metres, whole, orbit.pose(f).m, orbit.camera, kFusionOrbitCorrection, parameters, &keys);
        if (updated != nullptr)
            updated->push_back(std::move(keys));
    }
}

using MeshPoint = std::array<double, 3>;

double SquaredPointDistance(const MeshPoint& a, const MeshPoint& b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// The nearest point of triangle abc to p (by the triangle's regions).
MeshPoint NearestOnMeshTriangle(const MeshPoint& p, const MeshPoint& a, const MeshPoint& b, const MeshPoint& c)
{
    const auto sub = [](const MeshPoint& x, const MeshPoint& y) { return MeshPoint{x[0] - y[0], x[1] - y[1], x[2] - y[2]}; };
    const auto dot = [](const MeshPoint& x, const MeshPoint& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const auto along = [](const MeshPoint& o, const MeshPoint& x, const MeshPoint& y, double s, double t) {
        return MeshPoint{o[0] + s * x[0] + t * y[0], o[1] + s * x[1] + t * y[1], o[2] + s * x[2] + t * y[2]};
    };
    const MeshPoint ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const MeshPoint bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return along(a, ab, ac, d1 / (d1 - d3), 0);
    const MeshPoint cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return along(a, ab, ac, 0, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return MeshPoint{b[0] + w * (c[0] - b[0]), b[1] + w * (c[1] - b[1]), b[2] + w * (c[2] - b[2])};
    }
    const double denominator = 1 / (va + vb + vc);
    return along(a, ab, ac, vb * denominator, vc * denominator);
}

struct FusionOrbitFigures
{
    double withinMillimetre = 0, withinThree = 0, withinVoxel = 0, covered = 0;
};

// The whole-volume mesh against the true surfaces, and the share of the
// visible true surface (the noise-free frames' pixels, every eighth, well
// inside the bounds) that has the mesh within 5 mm; cells meshed when
// every corner's weight exceeds the minimum.
FusionOrbitFigures MeasureFusionOrbitMesh(const DepthFusionVolume& volume, const FusionOrbitFrames& orbit,
                                          int32_t minimumWeight = 0)
{
    MeshChannels mesh;
    SurfaceMeshTables tables;
    ExtractSurfaceMesh(volume, minimumWeight, mesh, tables);
    FusionOrbitFigures figures;
    if (mesh.vertexCount() == 0)
        return figures;
    uint64_t millimetre = 0, three = 0, voxel = 0;
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
    {
        const float* p = &mesh.positions[v * 3];
        const double error = orbit.scene.distanceToSurfaces(SlamVec3{p[0], p[1], p[2]});
        millimetre += error <= 0.001 ? 1 : 0;
        three += error <= 0.003 ? 1 : 0;
        voxel += error <= kFusionOrbitVoxel ? 1 : 0;
    }
    const double n = static_cast<double>(mesh.vertexCount());
    figures.withinMillimetre = millimetre / n;
    figures.withinThree = three / n;
    figures.withinVoxel = voxel / n;

    // Triangles by the 2 cm cells their boxes touch.
    constexpr double kCell = 0.02, kCover = 0.005;
    const auto cellOf = [&](double value) { return static_cast<int64_t>(std::floor(value / kCell)); };
    const auto cellKey = [](int64_t x, int64_t y, int64_t z) {
        return ((x & 0x1FFFFF) << 42) | ((y & 0x1FFFFF) << 21) | (z & 0x1FFFFF);
    };
    const auto vertex = [&](uint32_t index) {
        const float* p = &mesh.positions[static_cast<size_t>(index) * 3];
        return MeshPoint{p[0], p[1], p[2]};
    };
    std::unordered_map<int64_t, std::vector<uint32_t>> cells;
    for (uint32_t t = 0; t + 2 < mesh.indices.size(); t += 3)
    {
        int64_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a)
        {
            double l = 1e30, h = -1e30;
            for (int corner = 0; corner < 3; ++corner)
            {
                l = std::min(l, vertex(mesh.indices[t + corner])[a]);
                h = std::max(h, vertex(mesh.indices[t + corner])[a]);
            }
            lo[a] = cellOf(l - kCover);
            hi[a] = cellOf(h + kCover);
        }
        for (int64_t z = lo[2]; z <= hi[2]; ++z)
            for (int64_t y = lo[1]; y <= hi[1]; ++y)
                for (int64_t x = lo[0]; x <= hi[0]; ++x)
                    cells[cellKey(x, y, z)].push_back(t);
    }
    uint64_t samples = 0, covered = 0;
    const float margin = 0.1f;
    for (size_t f = 0; f < orbit.depths.size(); ++f)
    {
        const SlamPose& pose = orbit.pose(f);
        for (int32_t y = 0; y < orbit.height; y += orbit.height / 30)
            for (int32_t x = 0; x < orbit.width; x += orbit.width / 40)
            {
                const double d = orbit.depths[f][static_cast<size_t>(y) * orbit.width + x];
                if (!(d > 0.1 && d < 4.0))
                    continue;
                // The pixel's true point in the world: R^T (c - t).
                const double c[3] = {(x - orbit.camera.principalX) * d / orbit.camera.focalX - pose.m[9],
                                     (y - orbit.camera.principalY) * d / orbit.camera.focalY - pose.m[10],
                                     d - pose.m[11]};
                MeshPoint w;
                bool inside = true;
                for (int a = 0; a < 3; ++a)
                {
                    w[a] = pose.m[a] * c[0] + pose.m[3 + a] * c[1] + pose.m[6 + a] * c[2];
                    inside = inside && w[a] > kFusionOrbitLower[a] + margin && w[a] < kFusionOrbitUpper[a] - margin;
                }
                if (!inside)
                    continue;
                ++samples;
                const auto cell = cells.find(cellKey(cellOf(w[0]), cellOf(w[1]), cellOf(w[2])));
                if (cell == cells.end())
                    continue;
                for (uint32_t t : cell->second)
                {
                    const MeshPoint nearest = NearestOnMeshTriangle(w, vertex(mesh.indices[t]), vertex(mesh.indices[t + 1]),
                                                            vertex(mesh.indices[t + 2]));
                    if (SquaredPointDistance(nearest, w) <= kCover * kCover)
                    {
                        ++covered;
                        break;
                    }
                }
            }
    }
    figures.covered = samples == 0 ? 0 : static_cast<double>(covered) / static_cast<double>(samples);
    return figures;
}

// The plain per-voxel peer of the whole orbit: each frame's updated blocks'
// own voxels in double precision from the path's poses, the depth in metres
// or whole millimetres, the reference rule (nearest pixel, the ray factor,
// the truncated average, the weight limit 30). Voxels that project within
// rounding of a pixel edge in some frame are marked: float and double may
// pick different pixels there.
struct PeerBlock
{
    std::array<TsdfVoxel, 512> voxels{};
    std::array<bool, 512> onAnEdge{};
};
using OrbitPeer = std::unordered_map<BlockKey, PeerBlock, BlockKeyHash>;

OrbitPeer IntegrateThePlainPeer(const FusionOrbitFrames& orbit, const std::vector<BlockKeySet>& updated, int32_t method)
{
    OrbitPeer peer;
    const CameraCalibration& camera = orbit.camera;
    const double truncation = kFusionOrbitTruncation;
    for (size_t f = 0; f < updated.size(); ++f)
    {
        const SlamPose& pose = orbit.pose(f);
        const std::vector<float>& depth = orbit.depths[f];
        for (const BlockKey& key : updated[f])
        {
            PeerBlock& block = peer[key];
            for (int32_t k = 0; k < 8; ++k)
                for (int32_t j = 0; j < 8; ++j)
                    for (int32_t i = 0; i < 8; ++i)
                    {
                        const double w[3] = {(key.x * 8 + i) * static_cast<double>(kFusionOrbitVoxel),
                                             (key.y * 8 + j) * static_cast<double>(kFusionOrbitVoxel),
                                             (key.z * 8 + k) * static_cast<double>(kFusionOrbitVoxel)};
                        double c[3];
                        for (int r = 0; r < 3; ++r)
                            c[r] = pose.m[3 * r] * w[0] + pose.m[3 * r + 1] * w[1] + pose.m[3 * r + 2] * w[2] + pose.m[9 + r];
                        if (c[2] < 1e-4)
                            continue;
                        const double xs = c[0] / c[2], ys = c[1] / c[2];
                        const double column = camera.principalX + 0.5 + camera.focalX * xs;
                        const double row = camera.principalY + 0.5 + camera.focalY * ys;
                        const auto nearEdge = [](double value) {
                            return std::fabs(value - std::round(value)) < 2e-3;
                        };
                        const int32_t v = i + 8 * (j + 8 * k);
                        if (nearEdge(column) || nearEdge(row))
                            block.onAnEdge[v] = true;
                        if (column < 0 || row < 0 || column >= orbit.width || row >= orbit.height)
                            continue;
                        double D = depth[static_cast<size_t>(row) * orbit.width + static_cast<size_t>(column)];
                        if (!(D >= 0.1 && D <= 4.0))
                            continue;
                        if (method == 2)
                            D = std::round(D * 1000) / 1000;
                        const double sdf = (D - c[2]) * (0.4494898 * (xs * xs + ys * ys) + 1.002838);
                        if (sdf <= -truncation)
                            continue;
                        const double s = sdf / truncation;
                        const int32_t o = s > 1 ? 32766 : static_cast<int32_t>(s * 32766);
                        TsdfVoxel& voxel = block.voxels[v];
                        // The fast kernels divide by the product with floor(65536 / (w + 1)).
                        const int64_t sum = o + int64_t{voxel.weight} * voxel.distance;
                        const int64_t average = method == 0 ? sum / (voxel.weight + 1) : (sum * (65536 / (voxel.weight + 1))) >> 16;
                        voxel.distance = static_cast<int16_t>(std::clamp<int64_t>(average, -32766, 32766));
                        voxel.weight = static_cast<int16_t>(std::min(voxel.weight + 1, 30));
                    }
        }
    }
    return peer;
}

// The share of the volume's own voxels (off pixel edges) that have the
// peer's weight and a distance within one unit of it.
double ShareMatchingThePeer(const DepthFusionVolume& volume, const OrbitPeer& peer, uint64_t& compared)
{
    uint64_t matching = 0;
    compared = 0;
    for (const auto& [key, expected] : peer)
    {
        const VoxelBlock* block = volume.findBlock(key);
        if (block == nullptr)
            continue;
        for (int32_t v = 0; v < 512; ++v)
        {
            if (expected.onAnEdge[v])
                continue;
            const TsdfVoxel& voxel = block->voxels[block->parameters->index(v % 8, (v / 8) % 8, v / 64)];
            ++compared;
            matching += voxel.weight == expected.voxels[v].weight &&
                                std::abs(voxel.distance - expected.voxels[v].distance) <= 1
                            ? 1
                            : 0;
        }
    }
    return compared == 0 ? 0 : static_cast<double>(matching) / static_cast<double>(compared);
}

// One method's volume of the noise-free orbit: the voxels within half a
// voxel of a surface part (a sample of them, away from where surfaces end,
// so that the distance along rays is near the distance to the surface)
// within a voxel of the analytic distance; the mesh on the surfaces; the
// visible surface covered.
void CheckTheOrbitWith(int32_t method, double peerShare)
{
    const FusionOrbitFrames& orbit = TheFusionOrbit();
    const SlamVec3 eye = orbit.path.poses[0].centre();
    DepthFusionVolume volume;
    FuseTheOrbit(volume, orbit, method, false);
    ASSERT_GT(volume.blockCount(), 500u);

    DepthFusionVolume unpropagated;
    std::vector<BlockKeySet> updated;
    FuseTheOrbit(unpropagated, orbit, method, false, &updated);
    uint64_t compared = 0;
    const double matching =
        ShareMatchingThePeer(unpropagated, IntegrateThePlainPeer(orbit, updated, method), compared);
    ::testing::Test::RecordProperty("voxels_within_a_unit_of_the_peer", std::to_string(matching));
    EXPECT_GT(compared, 500000u);
    EXPECT_GE(matching, peerShare);

    uint64_t near = 0, agree = 0, sample = 0;
    double worst = 0;
    for (const auto& [key, block] : volume.blocks())
        for (int32_t k = 0; k < 8; ++k)
            for (int32_t j = 0; j < 8; ++j)
                for (int32_t i = 0; i < 8; ++i)
                {
                    const TsdfVoxel& voxel = block.voxels[block.parameters->index(i, j, k)];
                    if (voxel.weight < 2 || ++sample % 7 != 0)
                        continue;
                    float p[3];
                    volume.voxelPosition(key, i, j, k, p);
                    double fromBorder = 0;
                    const double truth = orvex::test::SignedDistanceToSurfaces(
                        orbit.scene, SlamVec3{p[0], p[1], p[2]}, eye, &fromBorder);
                    if (std::fabs(truth) > 0.5 * kFusionOrbitVoxel || fromBorder < 2 * kFusionOrbitTruncation)
                        continue;
                    ++near;
                    const double error = std::fabs(voxel.distance * (kFusionOrbitTruncation / 32766.0) - truth);
                    worst = std::max(worst, error);
                    agree += error <= kFusionOrbitVoxel ? 1 : 0;
                }
    ASSERT_GT(near, 1000u);
    const double agreeing = static_cast<double>(agree) / static_cast<double>(near);
    ::testing::Test::RecordProperty("voxels_within_a_voxel", std::to_string(agreeing));
    EXPECT_GE(agreeing, 0.99) << "worst " << worst;

    const FusionOrbitFigures figures = MeasureFusionOrbitMesh(volume, orbit);
    ::testing::Test::RecordProperty("mesh_within_1mm", std::to_string(figures.withinMillimetre));
    ::testing::Test::RecordProperty("mesh_within_3mm", std::to_string(figures.withinThree));
    ::testing::Test::RecordProperty("mesh_within_a_voxel", std::to_string(figures.withinVoxel));
    ::testing::Test::RecordProperty("coverage_within_5mm", std::to_string(figures.covered));
    EXPECT_GE(figures.withinMillimetre, 0.95);
    // Observed 99.88%: the rest behind the boxes' silhouette edges, where
    // the band behind a seen face meets free space seen past the edge.
    EXPECT_GE(figures.withinVoxel, 0.995);
    EXPECT_GE(figures.covered, 0.95);
}
}

// Against the plain peer: observed 99.9986%, 99.9994% and 99.9976% for
// methods 0 to 2 (the rest float rounding: 2 units apart, or a voxel at the
// band's far end taken by one and not the other); the lattice's trilinear
// reciprocal moves 0.6% of its voxels to the next pixel (99.37%).
TEST(FusionOrbit, TheReferenceKernel) { CheckTheOrbitWith(0, 0.9999); }
TEST(FusionOrbit, TheRunInterpolatedKernel) { CheckTheOrbitWith(1, 0.9999); }
TEST(FusionOrbit, TheFixedPointKernel) { CheckTheOrbitWith(2, 0.9999); }
TEST(FusionOrbit, TheLatticeKernel) { CheckTheOrbitWith(3, 0.99); }

TEST(FusionOrbit, TheTableTopWithHalfAPercentOfDepthNoise)
{
    const FusionOrbitFrames& table = TheTableTop();
    DepthFusionVolume volume;
    FuseTheOrbit(volume, table, 0, true);
    const FusionOrbitFigures figures = MeasureFusionOrbitMesh(volume, table);
    ::testing::Test::RecordProperty("noisy_mesh_within_3mm", std::to_string(figures.withinThree));
    ::testing::Test::RecordProperty("noisy_mesh_within_a_voxel", std::to_string(figures.withinVoxel));
    ::testing::Test::RecordProperty("noisy_coverage_within_5mm", std::to_string(figures.covered));
    // Observed with 16 frames: 94.4% within 3 mm and 97.5% within a voxel.
    // The same frames without noise give 97.3% and 98.0%: nearly all the
    // rest hang below the table's edge, where voxels behind the thin top
    // (within the band) meet voxels whose rays pass the edge to the floor.
    // With noise, the floor (1.6 m away, 8 mm per frame) adds about 2%. 32
    // or 48 frames give 94.9%: the edge, not the averaging, is the limit.
    EXPECT_GE(figures.withinThree, 0.93);
    EXPECT_GE(figures.withinVoxel, 0.96);
    EXPECT_GE(figures.covered, 0.95);
    // Meshing only cells whose corners were seen more than 4 times (the
    // configured minimum weight) drops the view's rim: observed 96.0%
    // within 3 mm, 98.2% within a voxel, coverage 98.1%.
    const FusionOrbitFigures seen = MeasureFusionOrbitMesh(volume, table, 4);
    ::testing::Test::RecordProperty("noisy_weight_4_mesh_within_3mm", std::to_string(seen.withinThree));
    ::testing::Test::RecordProperty("noisy_weight_4_coverage_within_5mm", std::to_string(seen.covered));
    EXPECT_GE(seen.withinThree, 0.95);
    EXPECT_GE(seen.covered, 0.95);
}
