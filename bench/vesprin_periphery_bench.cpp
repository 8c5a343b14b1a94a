// The kit's periphery in the application over the scripted kit: the
// wireframe of a 10k-triangle mesh drawn into the AR camera's view against
// emitting the same 60k line vertices with GL.Vertex directly; the target
// finder's update with 10 results against 20 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Runtime/CloudReco.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "bench/support/VesprinAppBench.h"
#include "tests/support/FakeVrixWrapper.h"

namespace
{
using namespace Vesprin;
using OrvexEngine::Vector3;
const char* const kAssembly = "VesprinPeripheryBench.dll";
constexpr int32_t kGrid = 72;  // 72 x 72 vertices: 2 x 71 x 71 = 10,082 triangles
// A named array with static storage because it is a template argument of EngineClassShell below,
// where a string literal is not allowed.
constexpr char kMeshFilterName[] = "MeshFilter";

// Null until the Periphery constructor has found the camera component.
OrvexEngine::Camera* g_View = nullptr;
// Answers the engine's current camera for scripts. The bench sends OnRenderObject itself instead
// of rendering a camera, so the view has to be supplied from here.
mrt::Object* CurrentView()
{
    return g_View;
}

// The scene that the benchmarks share. The vertex and index arrays are kept as members so that
// BM_GLVertexDirect reads the very data the wireframe's mesh was made from.
struct Periphery
{
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    OrvexEngine::GameObject* wired = nullptr;
    mrt::Array* vertices = nullptr;
    mrt::Array* triangles = nullptr;
    // Handles on the vertices, the triangles and the mesh, held for the life of the process: the
    // plain pointers in this heap object are not relied on to keep managed objects alive.
    uint32_t handles[3] = {};

    Periphery()
    {
        kit = orvex::bench::StartAppOverScriptedKit();
        AddInternalCall("OrvexEngine.Camera::get_current()", reinterpret_cast<const void*>(&CurrentView));
        GameObject& cameraObject = *CreateGameObjectWithComponents("ARCamera", "Transform", "Camera", nullptr);
        auto* camera = static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&cameraObject));
        g_View = static_cast<OrvexEngine::Camera*>(
            OrvexEngine::GameObject::GetComponentOfClass(camera, &OrvexEngine::Camera::kClassDef));
        // The manager's AR camera and the current view are the same object, so the wireframe is
        // drawn for the AR camera.
        VRIXManagerImpl::set_ARCameraTransform(static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance()),
                                               OrvexEngine::GameObject::get_transform(camera));

        GameObject& object = *CreateGameObjectWithComponents("Wire", "Transform", "MeshFilter", nullptr);
        wired = static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&object));
        // 5,184 vertices in rows: the one at (x, y) has index y * 72 + x.
        vertices = mrt::ArrayNew(&Vector3::kClassDef, kGrid * kGrid);
        auto* v = reinterpret_cast<Vector3*>(mrt::ArrayData(vertices));
        for (int32_t y = 0; y < kGrid; ++y)
            for (int32_t x = 0; x < kGrid; ++x)
                v[y * kGrid + x] = Vector3{float(x), float(y), 0};
        // Two triangles of three indices for each of the 71 x 71 cells, 30,246 in all. The fill
        // below ends exactly there, as k runs on across the rows.
        triangles = mrt::ArrayNew(&mrt::kInt32Class, 6 * (kGrid - 1) * (kGrid - 1));
        auto* t = reinterpret_cast<int32_t*>(mrt::ArrayData(triangles));
        for (int32_t y = 0, k = 0; y + 1 < kGrid; ++y)
            for (int32_t x = 0; x + 1 < kGrid; ++x)
            {
                // The cell's corners: a and b on this row, c and d on the next. The first cell has
                // 0, 1, 72, 73 and gives triangles 0, 1, 72 and 1, 73, 72; the last has d = 5,183,
                // the final vertex.
                const int32_t a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
                for (int32_t i : {a, b, c, b, d, c})
                    t[k++] = i;
            }
        OrvexEngine::Mesh* mesh = OrvexEngine::Mesh::New();
        OrvexEngine::Mesh::set_vertices(mesh, vertices);
        OrvexEngine::Mesh::set_triangles(mesh, triangles);
        OrvexEngine::MeshFilter::set_sharedMesh(static_cast<OrvexEngine::MeshFilter*>(OrvexEngine::GameObject::GetComponentOfClass(
                                                    wired, OrvexEngine::EngineClassShell<kMeshFilterName>())),
                                                mesh);
        OrvexEngine::GameObject::AddComponentOfClass(wired, &App::kWireframeBehaviourClass);
        handles[0] = mrt::HandleNew(vertices);
        handles[1] = mrt::HandleNew(triangles);
        handles[2] = mrt::HandleNew(mesh);
        OrvexEngine::GameObject::SendMessage(wired, mrt::StringNew("OnRenderObject"));  // the material, once
    }
};

Periphery& ThePeriphery()
{
    // Whichever benchmark runs first builds the scene, before its timed loop, so they can run
    // alone or in any order.
    static Periphery* made = new Periphery();
    return *made;
}

void BM_WireframeRender(benchmark::State& state)
{
    Periphery& periphery = ThePeriphery();
    mrt::String* message = mrt::StringNew("OnRenderObject");
    // The message string is made once and held across the loop, so an iteration times the sending
    // and the drawing but not a new string.
    const uint32_t held = mrt::HandleNew(message);
    for (auto _ : state)
        OrvexEngine::GameObject::SendMessage(periphery.wired, message);
    mrt::HandleFree(held);
}
BENCHMARK(BM_WireframeRender)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// The same 60k vertices from the same arrays, with GL.Vertex directly.
void BM_GLVertexDirect(benchmark::State& state)
{
    Periphery& periphery = ThePeriphery();
    const auto* v = reinterpret_cast<const Vector3*>(mrt::ArrayData(periphery.vertices));
    const auto* t = reinterpret_cast<const int32_t*>(mrt::ArrayData(periphery.triangles));
    // Counts indices, not triangles: 30,246, which makes 10,082 steps of the loop and 60,492
    // vertices.
    const uint32_t n = mrt::ArrayLength(periphery.triangles);
    for (auto _ : state)
    {
        OrvexEngine::GL::Begin(OrvexEngine::GL::LINES);
        // Written as i + 2 < n because n is unsigned: n - 2 would wrap round for an empty array.
        for (uint32_t i = 0; i + 2 < n; i += 3)
        {
            OrvexEngine::GL::Vertex(v[t[i]]);
            OrvexEngine::GL::Vertex(v[t[i + 1]]);
            OrvexEngine::GL::Vertex(v[t[i + 1]]);
            OrvexEngine::GL::Vertex(v[t[i + 2]]);
            OrvexEngine::GL::Vertex(v[t[i + 2]]);
            OrvexEngine::GL::Vertex(v[t[i]]);
        }
        OrvexEngine::GL::End();
    }
}
BENCHMARK(BM_GLVertexDirect)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// Ten results of the kit each update, their strings copied out.
void BM_TargetFinderUpdate(benchmark::State& state)
{
    Periphery& periphery = ThePeriphery();
    // One finder serves every run of this function; its handle is never freed, so it stays alive
    // between them.
    static TargetFinderImpl* finder = [] {
        TargetFinderImpl* made = TargetFinderImpl::New();
        mrt::HandleNew(made);
        return made;
    }();
    static std::vector<std::string> names;
    // Lends the records a non-null address that outlives the function.
    static int result = 0;
    orvex::test::FakeVrixWrapper& kit = *periphery.kit;
    kit.SetAnswer(VRIXOperation::TargetFinderGetResults, 1);
    kit.targetFinderState[1] = 2;
    // Agrees with the ten records laid out in searchResults and with the count checked after the
    // loop.
    kit.targetFinderState[2] = 10;
    kit.searchResults.assign(10 * sizeof(TargetFinderImpl::InternalTargetSearchResult), 0);
    for (int i = 0; i < 10; ++i)
        names.push_back("target number " + std::to_string(i));
    // A loop of its own, after the names are complete: push_back can move the strings, and
    // pointers taken earlier would then dangle.
    for (int i = 0; i < 10; ++i)
    {
        TargetFinderImpl::InternalTargetSearchResult record{};
        record.TargetNamePtr = names[size_t(i)].data();
        record.UniqueTargetIdPtr = names[size_t(i)].data();
        record.MetaDataPtr = names[size_t(i)].data();
        record.TargetSearchResultPtr = &result;
        record.TargetSize = 1;
        // The kit holds its results as raw bytes, so each record is filled in locally and copied
        // to its offset, i times the record size.
        std::memcpy(kit.searchResults.data() + size_t(i) * sizeof(record), &record, sizeof(record));
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(TargetFinderImpl::Update(finder));
        // Keeps the list of recorded calls from growing with the iterations; the clearing is part
        // of the measured time.
        kit.ClearCalls();
    }
    // An update that brought nothing would be quick and pass the budget, so the results are
    // counted.
    if (mrt::ArrayLength(TargetFinderImpl::GetResults(finder)) != 10)
        state.SkipWithError("the update did not bring 10 results");
}
BENCHMARK(BM_TargetFinderUpdate)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin20us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_Spin20us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

// If the direct drawing took 2 ms, the wireframe would have up to 2.6 ms, message dispatch
// included.
ORVEX_BENCH_TARGET_WITHIN("BM_WireframeRender", "BM_GLVertexDirect", 1.3);
// 20 us for ten results leaves about 2 us for each, with its three strings.
ORVEX_BENCH_TARGET_WITHIN("BM_TargetFinderUpdate", "BM_Spin20us", 1.0);
