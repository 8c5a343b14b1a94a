// The texturing of the fused surface, one core, against plain loops in the
// same run:
// - MeshTexturer::texture on a 50,000-triangle mesh (a grid on the textured
//   plane) with 20 keyframes, each seeing about a third of it, within 2x of
//   projecting every vertex into every keyframe.
// - TextureBaker::bake of one sub-mesh (one keyframe's 512 x 512 texture)
//   within 2x of a per-texel loop doing one undistortion, one plane
//   intersection and one projection per keyframe.
// - TexturedMeshModel::toMeshEntries of 50,000 triangles in four sub-meshes
//   within 1.5x of copying the same arrays (every index's vertex data by a
//   plain loop, without the sharing of vertices).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/MeshTexturer.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureBaker.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/TexturingPlane.h"

namespace
{
using namespace VRIX;
using orvex::test::TexturingPlane;

// 200 x 125 cells (50,000 triangles) over the plane and 20 keyframes on a
// 5 x 4 lattice of centres 1 m before it, each seeing about a third of it
// (an orbit's spread: a triangle is seen by some six keyframes).
struct LiveScene
{
    LiveScene()
    {
        plane.camera = TexturingPlane::Camera(320, 240, 250.0f);
        plane.grid(mesh, -1.6f, 1.6f, -1.0f, 1.0f, 200, 125);
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t i = 0; i < 5; ++i)
            {
                const float centre[3] = {-1.2f + 0.6f * i, -0.75f + 0.5f * j, 1.0f};
                set.keyframes.pushBack(plane.keyframe(static_cast<uint16_t>(1 + i + 5 * j), centre));
            }
    }
    TexturingPlane plane;
    MeshChannels mesh;
    KeyframeTextureSet set;
};
LiveScene& Live()
{
    static LiveScene scene;
    return scene;
}

void BM_MeshTexturer50kTriangles20Keyframes(benchmark::State& state)
{
    LiveScene& scene = Live();
    MeshTextureSettings settings;
    std::vector<SmartPtr<MeshChannels>> output;
    for (auto _ : state)
    {
        for (KeyframeTexture& keyframe : scene.set.keyframes)
        {
            keyframe.useForTexture = 1;
            keyframe.weight = 1.0f;
        }
        MeshTexturer::texture(scene.set, scene.mesh, output, scene.plane.camera, scene.plane.camera, settings);
        orvex::bench::KeepValue(output.data());
    }
}
BENCHMARK(BM_MeshTexturer50kTriangles20Keyframes)->Apply(orvex::bench::Measure<300, 3>);

void BM_ProjectEveryVertexIntoEveryKeyframe(benchmark::State& state)
{
    LiveScene& scene = Live();
    const std::vector<float>& positions = scene.mesh.positions;
    const CameraCalibration& camera = scene.plane.camera;
    for (auto _ : state)
    {
        uint64_t inside = 0;
        for (const KeyframeTexture& keyframe : scene.set.keyframes)
            for (size_t v = 0; v < positions.size(); v += 3)
            {
                float a[2], b[2], z;
                inside += projectToTwoImages(&positions[v], keyframe.pose, camera, true, camera, false, a, b, z) ? 1 : 0;
            }
        orvex::bench::KeepValue(inside);
    }
}
BENCHMARK(BM_ProjectEveryVertexIntoEveryKeyframe)->Apply(orvex::bench::Measure<300, 3>);

// One keyframe over a 40 x 30 grid that fills its view.
struct BakeScene
{
    BakeScene()
    {
        plane.camera = TexturingPlane::Camera(320, 240, 250.0f);
        const float centre[3] = {0, 0, 0};
        set.keyframes.pushBack(plane.keyframe(1, centre));
        plane.grid(surface, -1.2f, 1.2f, -0.9f, 0.9f, 40, 30);
    }
    TexturingPlane plane;
    MeshChannels surface;
    KeyframeTextureSet set;
};
BakeScene& Bake()
{
    static BakeScene scene;
    return scene;
}

void BM_BakeOneSubMesh(benchmark::State& state)
{
    BakeScene& scene = Bake();
    TexturedMeshModel model;
    for (auto _ : state)
    {
        state.PauseTiming();
        scene.plane.grid(model, -1.2f, 1.2f, -0.9f, 0.9f, 40, 30);
        state.ResumeTiming();
        TextureBaker::bake(model, scene.set, scene.plane.camera, scene.plane.camera, -1, 0, nullptr, 75.0f, 0.05f);
        orvex::bench::KeepValue(model.subMeshes[0].texture.get());
    }
}
BENCHMARK(BM_BakeOneSubMesh)->Apply(orvex::bench::Measure<300, 3>);

void BM_PerTexelUndistortIntersectProject(benchmark::State& state)
{
    BakeScene& scene = Bake();
    const CameraCalibration& camera = scene.plane.camera;
    const KeyframeTexture& keyframe = scene.set.keyframes[0];
    const float* R = keyframe.cameraToWorldRotation();
    const float* c = keyframe.centre();
    const float normal[3] = {0, 0, 1};
    const float offset = scene.plane.depth;
    std::vector<uint16_t> texels(512 * 512);
    for (auto _ : state)
    {
        for (int32_t i = 0; i < 512; ++i)
            for (int32_t j = 0; j < 512; ++j)
            {
                const float x = (j + 0.5f) / 512 * camera.width, y = (i + 0.5f) / 512 * camera.height;
                const Vec2 r = camera.undistort({(x - camera.principalX) * camera.invFocalX,
                                                 (y - camera.principalY) * camera.invFocalY});
                const float s = offset / (normal[0] * r.x + normal[1] * r.y + normal[2]);
                const float q[3] = {s * r.x, s * r.y, s};
                float P[3];
                for (int k = 0; k < 3; ++k)
                    P[k] = R[k * 3] * q[0] + R[k * 3 + 1] * q[1] + R[k * 3 + 2] * q[2] + c[k];
                float pixel[2];
                texels[static_cast<size_t>(i) * 512 + j] =
                    projectPoint(P, keyframe.pose, camera, true, pixel) ? static_cast<uint16_t>(pixel[0]) : 0;
            }
        orvex::bench::KeepValue(texels.data());
    }
}
BENCHMARK(BM_PerTexelUndistortIntersectProject)->Apply(orvex::bench::Measure<300, 3>);

// 50,000 triangles of the live grid dealt round four sub-meshes.
struct EntryScene
{
    EntryScene()
    {
        TexturingPlane plane;
        plane.grid(model, -1.6f, 1.6f, -1.0f, 1.0f, 200, 125);
        KitVector<uint32_t> all(model.subMeshes[0].indices);
        model.subMeshes.resize(4);
        model.subMeshes[0].indices.truncate(0);
        for (uint64_t t = 0; t < all.size() / 3; ++t)
        {
            // Quarters of the grid, so each sub-mesh is one piece.
            KeyframeSubMesh& sub = model.subMeshes[(t * 4) / (all.size() / 3)];
            for (int c = 0; c < 3; ++c)
            {
                sub.indices.pushBack(all[3 * t + c]);
                sub.textureCoordinates.pushBack(Vec2F{{0.5f, 0.5f}});
                sub.gains.pushBack(Vec3F{{1.0f, 1.2f, 0.8f}});
            }
        }
    }
    TexturedMeshModel model;
};
EntryScene& Entries()
{
    static EntryScene scene;
    return scene;
}

void BM_ToMeshEntries50kTriangles(benchmark::State& state)
{
    const TexturedMeshModel& model = Entries().model;
    for (auto _ : state)
    {
        std::vector<MeshBufferEntry> entries;
        int32_t triangles = 0, vertices = 0, count = 0;
        TexturedMeshModel::toMeshEntries(model, entries, triangles, vertices, count);
        orvex::bench::KeepValue(entries.data());
    }
}
BENCHMARK(BM_ToMeshEntries50kTriangles)->Apply(orvex::bench::Measure<300, 3>);

// The same arrays copied by a plain loop: per index of each sub-mesh its
// vertex's position and normal, its texture coordinate and gain bytes and
// the index, into tables sized once (no vertex shared within an entry).
void BM_CopyTheEntriesArrays(benchmark::State& state)
{
    const TexturedMeshModel& model = Entries().model;
    for (auto _ : state)
    {
        std::vector<MeshBufferEntry> entries(model.subMeshes.size());
        for (size_t e = 0; e < model.subMeshes.size(); ++e)
        {
            const KeyframeSubMesh& sub = model.subMeshes[e];
            const uint64_t n = sub.indices.size();
            MeshChannels& to = *entries[e].triangles;
            to.positions.resize(3 * n);
            to.normals.resize(3 * n);
            to.textureCoordinates.resize(2 * n);
            to.colours.resize(3 * n);
            to.indices.resize(n);
            for (uint64_t k = 0; k < n; ++k)
            {
                const uint32_t v = sub.indices[k];
                for (int c = 0; c < 3; ++c)
                {
                    to.positions[3 * k + c] = model.positions[v].data[c];
                    to.normals[3 * k + c] = model.normals[v].data[c];
                    to.colours[3 * k + c] = static_cast<uint8_t>(sub.gains[k].data[c] * 63.75f);
                }
                to.textureCoordinates[2 * k] = sub.textureCoordinates[k].data[0];
                to.textureCoordinates[2 * k + 1] = sub.textureCoordinates[k].data[1];
                to.indices[k] = static_cast<uint32_t>(k);
            }
        }
        orvex::bench::KeepValue(entries.data());
    }
}
BENCHMARK(BM_CopyTheEntriesArrays)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_MeshTexturer50kTriangles20Keyframes", "BM_ProjectEveryVertexIntoEveryKeyframe", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BakeOneSubMesh", "BM_PerTexelUndistortIntersectProject", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ToMeshEntries50kTriangles", "BM_CopyTheEntriesArrays", 1.5);
