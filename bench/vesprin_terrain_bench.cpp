// Smart terrain's reconstruction behaviour over the scripted kit: a
// 10k-vertex, 20k-triangle kit record converted into an existing mesh
// against setting the same already converted arrays on that mesh; a
// surface's area over 1,000 boundary indices against 20 us; a frame of 20
// surfaces and 20 props with scene copies, 2 of them changed, against
// 100 us plus converting those two meshes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "bench/support/VesprinAppBench.h"
#include "tests/support/FakeVrixWrapper.h"

namespace
{
using namespace Vesprin;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;
const char* const kAssembly = "VesprinTerrainBench.dll";
constexpr int32_t kGrid = 100;  // 100 x 100 vertices, 2 x 99 x 99 triangles (about 20k)
constexpr int32_t kTrackables = 20;

// A kit record of an n x n grid in the kit's x/y plane, with normals.
struct KitGrid
{
    std::vector<float> positions, normals;
    std::vector<uint16_t> indices;
    explicit KitGrid(int32_t n)
    {
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
            {
                positions.insert(positions.end(), {float(x), float(y), 0.1f * float((x * y) % 7)});
                normals.insert(normals.end(), {0, 0, 1});
            }
        for (int32_t y = 0; y + 1 < n; ++y)
            for (int32_t x = 0; x + 1 < n; ++x)
            {
                const uint16_t a = uint16_t(y * n + x), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, b, c, b, d, c});
            }
    }
    MeshData Data()
    {
        MeshData data{};
        data.positionsArray = positions.data();
        data.normalsArray = normals.data();
        data.triangleIdxArray = indices.data();
        data.numVertexValues = int32_t(positions.size());
        data.hasNormals = 1;
        data.numTriangleIndices = int32_t(indices.size());
        return data;
    }
};

struct Terrain
{
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    KitGrid big{kGrid}, small{8};
    std::vector<uint32_t> handles;
    OrvexEngine::Mesh* mesh = nullptr;
    mrt::Array *vertices = nullptr, *triangles = nullptr, *uv = nullptr, *normals = nullptr;
    SurfaceImpl* ring = nullptr;
    ReconstructionAbstractBehaviour* reconstruction = nullptr;
    std::vector<SmartTerrainRevisionData> revisions;
    mrt::Array* revisionArray = nullptr;
    int32_t revision = 1;

    Terrain()
    {
        kit = orvex::bench::StartAppOverScriptedKit();
        mesh = Keep(SmartTerrainMeshes::UpdateMesh(big.Data(), nullptr, false));
        // The same arrays, converted once.
        vertices = Keep(OrvexEngine::Mesh::get_vertices(mesh));
        triangles = Keep(OrvexEngine::Mesh::get_triangles(mesh));
        uv = Keep(OrvexEngine::Mesh::get_uv(mesh));
        normals = Keep(mrt::ArrayNew(&Vector3::kClassDef, mrt::ArrayLength(vertices)));
        auto* up = reinterpret_cast<Vector3*>(mrt::ArrayData(normals));
        for (uint32_t i = 0; i < mrt::ArrayLength(normals); ++i)
            up[i] = Vector3{0, 1, 0};

        // A ring of 1,000 boundary vertices.
        constexpr int32_t kRing = 1000;
        std::vector<float> circle;
        std::vector<uint16_t> fan, boundary;
        for (int32_t i = 0; i < kRing; ++i)
        {
            const float a = 6.2831853f * float(i) / kRing;
            circle.insert(circle.end(), {std::cos(a), std::sin(a), 0});
            boundary.push_back(uint16_t(i));
            if (i >= 2)
                fan.insert(fan.end(), {0, uint16_t(i - 1), uint16_t(i)});
        }
        MeshData ringData{};
        ringData.positionsArray = circle.data();
        ringData.triangleIdxArray = fan.data();
        ringData.numVertexValues = int32_t(circle.size());
        ringData.numTriangleIndices = int32_t(fan.size());
        ring = Keep(SurfaceImpl::New(1, nullptr));
        SurfaceImpl::SetMesh(ring, 1, SmartTerrainMeshes::UpdateMesh(ringData, nullptr, true), nullptr,
                             SmartTerrainMeshes::ReadMeshBoundaries(kRing, boundary.data()));

        // The reconstruction with a surface and a prop template (a mesh
        // filter each) and 20 surfaces and 20 props with their copies.
        GameObject& object = *CreateGameObjectWithComponents("Reconstruction", "Transform", nullptr);
        reconstruction = static_cast<ReconstructionAbstractBehaviour*>(
            static_cast<MonoBehaviour*>(AddComponent(object, MonoBehaviour::kClassID, &App::kReconstructionBehaviourClass))
                ->GetInstance());
        auto* surfaceTemplate = static_cast<SurfaceAbstractBehaviour*>(Template(object, "Floor", &App::kSurfaceBehaviourClass));
        auto* propTemplate = static_cast<PropAbstractBehaviour*>(Template(object, "Cup", &App::kPropBehaviourClass));
        std::vector<SurfaceData> surfaces;
        std::vector<PropData> props;
        for (int32_t i = 0; i < kTrackables; ++i)
        {
            revisions.push_back({100 + i, 1});
            revisions.push_back({200 + i, 1});
            surfaces.push_back(Surface(100 + i, 1));
            props.push_back(Prop(200 + i, 1, 100 + i));
        }
        revisionArray = Records(revisions);
        ReconstructionAbstractBehaviour::UpdateSmartTerrainData(reconstruction, revisionArray, Records(surfaces),
                                                                Records(props));
        for (int32_t i = 0; i < kTrackables; ++i)
        {
            ReconstructionAbstractBehaviour::AssociateSurface(reconstruction, surfaceTemplate, Lookup<SurfaceImpl>(reconstruction->mSurfaces, 100 + i));
            ReconstructionAbstractBehaviour::AssociateProp(reconstruction, propTemplate, Lookup<PropImpl>(reconstruction->mProps, 200 + i));
        }
    }
    template<class T>
    T* Keep(T* object)
    {
        handles.push_back(mrt::HandleNew(object));
        return object;
    }
    template<class T>
    mrt::Array* Records(const std::vector<T>& records)
    {
        mrt::Array* array = mrt::ArrayNew(&T::kClassDef, int64_t(records.size()));
        std::memcpy(mrt::ArrayData(array), records.data(), records.size() * sizeof(T));
        return Keep(array);
    }
    template<class T>
    static T* Lookup(mrt::DictionaryObject* dictionary, int32_t id)
    {
        mrt::Object* value = nullptr;
        mrt::DictionaryTryGetValue(dictionary, mrt::Box(&mrt::kInt32Class, &id), &value);
        return static_cast<T*>(value);
    }
    static mrt::Object* Template(GameObject& parent, const char* name, const mrt::ClassDef* klass)
    {
        static constexpr char kMeshFilterName[] = "MeshFilter";
        GameObject& object = *CreateGameObjectWithComponents(name, "Transform", nullptr);
        object.QueryComponent<Transform>()->SetParent(parent.QueryComponent<Transform>());
        auto* behaviour = static_cast<SmartTerrainTrackableBehaviour*>(
            static_cast<MonoBehaviour*>(AddComponent(object, MonoBehaviour::kClassID, klass))->GetInstance());
        behaviour->mMeshFilterToUpdate = static_cast<OrvexEngine::MeshFilter*>(OrvexEngine::GameObject::AddComponentOfClass(
            OrvexEngine::Component::get_gameObject(behaviour), OrvexEngine::EngineClassShell<kMeshFilterName>()));
        return behaviour;
    }
    SurfaceData Surface(int32_t id, int32_t meshRevision)
    {
        SurfaceData record{};
        record.id = id;
        record.parentID = -1;
        record.revision = meshRevision;
        record.meshData = small.Data();
        record.meshBoundaryArray = small.indices.data();
        record.numBoundaryIndices = 4;
        record.boundingBox = RectangleData{0, 0, 1, 1};
        record.localPose.orientation = OrvexEngine::Quaternion::identity();
        return record;
    }
    PropData Prop(int32_t id, int32_t meshRevision, int32_t parent)
    {
        PropData record{};
        record.id = id;
        record.parentID = parent;
        record.revision = meshRevision;
        record.meshData = small.Data();
        record.boundingBox = Obb3D{Vector3{0, 0.1f, 0}, Vector3{0.05f, 0.1f, 0.05f}, 0, 0};
        record.localPose.orientation = OrvexEngine::Quaternion::identity();
        return record;
    }
};

Terrain& TheTerrain()
{
    static Terrain* made = new Terrain();
    return *made;
}

void BM_UpdateMesh(benchmark::State& state)
{
    Terrain& terrain = TheTerrain();
    for (auto _ : state)
        benchmark::DoNotOptimize(SmartTerrainMeshes::UpdateMesh(terrain.big.Data(), terrain.mesh, true));
    if (mrt::ArrayLength(OrvexEngine::Mesh::get_vertices(terrain.mesh)) != uint32_t(kGrid * kGrid))
        state.SkipWithError("the mesh did not keep its vertices");
}
BENCHMARK(BM_UpdateMesh)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_SetConvertedArrays(benchmark::State& state)
{
    Terrain& terrain = TheTerrain();
    for (auto _ : state)
    {
        OrvexEngine::Mesh::Clear(terrain.mesh);
        OrvexEngine::Mesh::set_vertices(terrain.mesh, terrain.vertices);
        OrvexEngine::Mesh::set_triangles(terrain.mesh, terrain.triangles);
        OrvexEngine::Mesh::set_uv(terrain.mesh, terrain.uv);
        OrvexEngine::Mesh::set_normals(terrain.mesh, terrain.normals);
    }
}
BENCHMARK(BM_SetConvertedArrays)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_GetArea(benchmark::State& state)
{
    Terrain& terrain = TheTerrain();
    SurfaceImpl* ring = terrain.ring;
    float area = 0;
    for (auto _ : state)
    {
        ring->mAreaNeedsUpdate = true;  // as after each new mesh
        area = SurfaceImpl::GetArea(ring);
    }
    if (std::fabs(area - 3.14159f) > 0.01f)
        state.SkipWithError("the ring's area is not pi");
}
BENCHMARK(BM_GetArea)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Each frame: every id in the revision list, one surface and one prop with
// a new mesh revision.
void BM_TerrainFrame(benchmark::State& state)
{
    Terrain& terrain = TheTerrain();
    int32_t next = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++terrain.revision;
        std::vector<SurfaceData> surface = {terrain.Surface(100 + next, terrain.revision)};
        std::vector<PropData> prop = {terrain.Prop(200 + next, terrain.revision, 100 + next)};
        mrt::Array* surfaces = terrain.Records(surface);
        mrt::Array* props = terrain.Records(prop);
        next = (next + 1) % kTrackables;
        state.ResumeTiming();
        ReconstructionAbstractBehaviour::UpdateSmartTerrainData(terrain.reconstruction, terrain.revisionArray, surfaces,
                                                                props);
        state.PauseTiming();
        mrt::HandleFree(terrain.handles.back());
        terrain.handles.pop_back();
        mrt::HandleFree(terrain.handles.back());
        terrain.handles.pop_back();
        state.ResumeTiming();
    }
    if (mrt::DictionaryCount(terrain.reconstruction->mActivePropBehaviours) != kTrackables)
        state.SkipWithError("the props lost their copies");
}
BENCHMARK(BM_TerrainFrame)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The frame's budget: 100 us and converting the two changed meshes.
void BM_Spin100usAndTwoMeshes(benchmark::State& state)
{
    Terrain& terrain = TheTerrain();
    static OrvexEngine::Mesh* scratch[2] = {terrain.Keep(OrvexEngine::Mesh::New()), terrain.Keep(OrvexEngine::Mesh::New())};
    for (auto _ : state)
    {
        orvex::bench::SpinFor(std::chrono::microseconds(100));
        for (OrvexEngine::Mesh* mesh : scratch)
            benchmark::DoNotOptimize(SmartTerrainMeshes::UpdateMesh(terrain.small.Data(), mesh, false));
    }
}
BENCHMARK(BM_Spin100usAndTwoMeshes)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin20us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_Spin20us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_UpdateMesh", "BM_SetConvertedArrays", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_GetArea", "BM_Spin20us", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_TerrainFrame", "BM_Spin100usAndTwoMeshes", 1.0);
