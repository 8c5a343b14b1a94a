// Canvas batching: a rebuild of 2,000 quads (4 materials, 2 textures, about
// 30% overlapping a neighbour) against a 2 millisecond budget and within 3x
// of a plain loop transforming and colouring the same vertices into the same
// mesh memory; the frame hooks over an unchanged canvas of those quads
// against 5 microseconds; and the sort of 20,000 alternating, non-overlapping
// quads within 15x of the same sort of 2,000 (a scan of every older layer
// would be about 100x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasBatching.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"

using namespace UI;

namespace
{
// The constructor of g_Replacement registers the mesh and UI classes during static initialisation,
// so they are registered before main runs and before Bench() starts the engine from inside a
// benchmark.
struct Replacement
{
    Replacement()
    {
        RegisterMeshClasses();
        RegisterUIModuleClasses();
    }
} g_Replacement;

constexpr int kQuads = 2000;

// Quads on a grid, every third one shifted onto its neighbour.
struct Quads
{
    // The elements hold raw pointers into this vector. It gets its full size before the first
    // pointer is taken and must not be resized afterwards; a copy of a Quads would still point at
    // the vertices of the original.
    std::vector<UIVertex> vertices;
    std::vector<CanvasElement> elements;

    explicit Quads(int count, bool overlapping, int materials)
    {
        vertices.resize(static_cast<size_t>(count) * 4);
        for (int i = 0; i < count; ++i)
        {
            // Quads are 10 wide on a pitch of 12, so unshifted ones stay 2 apart. With overlapping
            // set, columns ending in 0, 1 or 2 move right by 6: column 2 then spans 30 to 40 and
            // reaches into column 3, which starts at 36.
            const float x = static_cast<float>(i % 100) * 12.0f + ((overlapping && i % 10 < 3) ? 6.0f : 0.0f);
            // A row holds 100 quads: quad 255 is in column 55 of row 2, at x 660 and y 24.
            const float y = static_cast<float>(i / 100) * 12.0f;
            const Vector3f corners[] = {{x, y, 0}, {x, y + 10, 0}, {x + 10, y + 10, 0}, {x + 10, y, 0}};
            for (int k = 0; k < 4; ++k)
            {
                UIVertex& v = vertices[static_cast<size_t>(i) * 4 + k];
                v.position = corners[k];
                v.normal = Vector3f(0, 0, -1);
                v.color = ColorRGBA32(200, 180, 160, 255);
                v.tangent = Vector4f(1, 0, 0, -1);
            }
            CanvasElement e;
            // With 4 materials the pairs run (1,100), (2,100), (3,101), (4,101), with 2 they run
            // (1,100), (2,100), (1,101), (2,101), and then repeat. Either way two consecutive
            // quads never share both material and texture.
            e.material = 1 + i % materials;
            e.texture = 100 + (i / 2) % 2;
            e.orderIndex = i;
            e.matrix.SetTranslate(Vector3f(5, 5, 0));
            e.vertices = &vertices[static_cast<size_t>(i) * 4];
            e.vertexCount = 4;
            for (int k = 0; k < 4; ++k)
                e.localBounds.Encapsulate(corners[k]);
            // The rectangle is derived from the matrix and the local bounds, so both must be
            // complete by now.
            e.rect = TransformedRect(e.matrix, e.localBounds);
            e.color = ColorRGBAf(1, 1, 1, 0.9f);
            elements.push_back(e);
        }
    }
};

struct CanvasBench
{
    CanvasBench()
    {
        orvex::bench::StartObjectModelEngine();
        SetGfxDevice(new GfxDeviceNull());
    }
};

// The engine starts on the first call and is shared by the benchmarks after that, so each one that
// uses the engine calls this before anything else.
CanvasBench& Bench()
{
    static CanvasBench bench;
    return bench;
}

void BM_BuildCanvasBatches2000Quads(benchmark::State& state)
{
    Bench();
    Quads quads(kQuads, true, 4);
    // The map outlives the iterations: each build after the first is handed the batches of the one
    // before, as a canvas rebuilt again and again would be. Clearing it after the loop keeps that
    // cost out of the timing.
    CanvasBatchMap batches;
    for (auto _ : state)
    {
        BuildCanvasBatches(quads.elements.data(), kQuads, batches, 1.0f);
        orvex::bench::KeepValue(batches.size());
    }
    ClearCanvasBatches(batches);
}
BENCHMARK(BM_BuildCanvasBatches2000Quads)->Apply(orvex::bench::Measure<300, 3>);

// The same vertices transformed and coloured into the same mesh's memory, in
// hierarchy order, with no sort, runs or index building.
void BM_PlainTransformIntoMesh(benchmark::State& state)
{
    Bench();
    Quads quads(kQuads, true, 4);
    CanvasBatchMap batches;
    // Built once, untimed, only to get a mesh with the right layout. The loop below writes slots 0
    // to 7,999, so the mesh of batch 0 must have room for all 2,000 x 4 vertices.
    BuildCanvasBatches(quads.elements.data(), kQuads, batches, 1.0f);
    Mesh& mesh = *batches[0].mesh;
    // The views are raw pointers with a stride, fetched once. They hold only while the mesh keeps
    // its memory, so nothing may rebuild or clear the batches before the last write.
    const StrideIterator positions = mesh.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const StrideIterator normals = mesh.GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    const StrideIterator colors = mesh.GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);
    const StrideIterator uv0 = mesh.GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2);
    const StrideIterator uv1 = mesh.GetChannelView(kShaderChannelTexCoord1, kChannelFormatFloat, 2);
    const StrideIterator tangents = mesh.GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4);
    for (auto _ : state)
    {
        size_t slot = 0;
        for (const CanvasElement& e : quads.elements)
            for (int v = 0; v < e.vertexCount; ++v, ++slot)
            {
                const UIVertex& in = e.vertices[v];
                const Vector3f p = e.matrix.MultiplyPoint3(in.position);
                const Vector3f n = e.matrix.MultiplyVector3(in.normal);
                // The cast truncates: a vertex alpha of 255 times the element's 0.9 is 229.5 and
                // is stored as 229.
                const ColorRGBA32 c(in.color.r, in.color.g, in.color.b, static_cast<uint8_t>(in.color.a * e.color.a));
                // Copying bytes makes no assumption about the alignment of a channel within the
                // vertex, whatever its stride.
                std::memcpy(positions.pointer + slot * positions.stride, &p, sizeof p);
                std::memcpy(normals.pointer + slot * normals.stride, &n, sizeof n);
                std::memcpy(colors.pointer + slot * colors.stride, &c, sizeof c);
                std::memcpy(uv0.pointer + slot * uv0.stride, &in.uv0, sizeof in.uv0);
                std::memcpy(uv1.pointer + slot * uv1.stride, &in.uv1, sizeof in.uv1);
                std::memcpy(tangents.pointer + slot * tangents.stride, &in.tangent, sizeof in.tangent);
            }
        // Nothing reads the mesh back, so this makes the compiler treat its memory as observed and
        // keep the stores.
        benchmark::ClobberMemory();
    }
    ClearCanvasBatches(batches);
}
BENCHMARK(BM_PlainTransformIntoMesh)->Apply(orvex::bench::Measure<300, 3>);

// An overlay canvas of 2,000 renderers, built once; then the hooks of a
// frame in which nothing changed (rectangle, placement, the will-render
// event without scripts, world and camera emission).
void BM_UnchangedCanvasFrameHooks(benchmark::State& state)
{
    Bench();
    GameObject& root = *CreateGameObjectWithComponents("canvas", "RectTransform", nullptr);
    auto& canvas = *static_cast<Canvas*>(AddComponent(root, Canvas::kClassID));
    canvas.SetRenderMode(Canvas::kOverlay);
    Quads quads(kQuads, true, 4);
    for (int i = 0; i < kQuads; ++i)
    {
        GameObject& node = *CreateGameObjectWithComponents("quad", "RectTransform", nullptr);
        node.GetComponentTransform().SetParent(&root.GetComponentTransform(), Transform::kNoOptions);
        auto& renderer = *static_cast<CanvasRenderer*>(AddComponent(node, CanvasRenderer::kClassID));
        // The quads live until the function returns, so these pointers stay valid throughout the
        // timed loop.
        renderer.SetVertices(&quads.vertices[static_cast<size_t>(i) * 4], 4);
        // The same material and texture cycle as in Quads, repeated here because its elements are
        // not used; the two should change together.
        renderer.SetMaterial(1 + i % 4);
        renderer.SetTexture(100 + (i / 2) % 2);
    }
    // The first build is done here, so that the timed frames start from a canvas already up to
    // date.
    canvas.UpdateBatches();
    const PlayerLoopCallbacks& slots = GetPlayerLoopCallbacks();
    for (auto _ : state)
    {
        slots.Run(kCanvasFitToScreen);
        slots.Run(kCanvasUpdateCameraSpace);
        slots.Run(kCanvasSendWillRender);
        slots.Run(kCanvasWorldSpaceBatches);
        slots.Run(kCanvasCameraSpaceBatches);
        orvex::bench::KeepValue(canvas.UpdateBatches());
    }
    // The framework may call this function several times in one process. A canvas left behind
    // would stay in the shared engine and add its work to the hooks of the next call.
    DestroyObjectChecked(&root);
}
BENCHMARK(BM_UnchangedCanvasFrameHooks)->Apply(orvex::bench::Measure<300, 3>);

// Neighbours differ in material but do not touch, so the sort is free to bring equal ones together
// across the whole grid. The larger count only adds rows, 200 instead of 20, and leaves the
// spacing as it is.
void BM_SortAlternatingApart(benchmark::State& state)
{
    Bench();
    const int count = static_cast<int>(state.range(0));
    Quads quads(count, false, 2);
    dynamic_array<const CanvasElement*> sorted;
    for (auto _ : state)
    {
        SortCanvasElements(quads.elements.data(), count, sorted);
        orvex::bench::KeepValue(sorted.size());
    }
}
BENCHMARK(BM_SortAlternatingApart)->Arg(2000)->Arg(20000)->Apply(orvex::bench::Measure<300, 3>);

// Turns a fixed time limit into a benchmark, so that a target can compare against it like any
// other: the argument is in microseconds, and Budget/2000 lasts 2 milliseconds.
void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(2000)->Arg(5)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_BuildCanvasBatches2000Quads", "Budget/2000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BuildCanvasBatches2000Quads", "BM_PlainTransformIntoMesh", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_UnchangedCanvasFrameHooks", "Budget/5", 1.0);
// Ten times the quads cost 10 times as much in a linear sort and about 13 times in an n log n one
// (10 x 14.3 / 11.0), so 15 leaves a little room for cache effects.
ORVEX_BENCH_TARGET_WITHIN("BM_SortAlternatingApart/20000", "BM_SortAlternatingApart/2000", 15.0);
