// Speed of the scripting API's internal calls as compiled code makes them
// (each resolved once from its signature): a component by engine class and
// by script class on a game object with 10 components, the components into
// a list already big enough (without managed allocations), a transform's
// position against the direct call, every live game object by type, a
// delta write of 100 unchanged int32 values, a mesh's 65,000 positions
// as a managed array against allocating one and copying the bytes, and
// 10,000 GL.Vertex calls between GL.Begin and GL.End against the device's
// immediate-mode calls made directly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/RakNet/BitStream.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/MemoryBufferDevice.h"
#include "bench/support/PlayerBench.h"
#include "tests/support/TestImage.h"

namespace
{
constexpr int kLiveGameObjects = 10000;
constexpr uint32_t kMeshVertices = 65000;
// The real mesh class, in place before the engine's classes register.
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);
const char* const kAssembly = "Bench.dll";

typedef void (*FastPath)(ScriptingObjectPtr self, ScriptingObjectPtr type, void* slotEnd);
typedef ScriptingObjectPtr (*GetComponents)(ScriptingObjectPtr self, ScriptingObjectPtr type, int32_t asElementType,
                                            int32_t recursive, int32_t includeInactive, int32_t reverse,
                                            ScriptingObjectPtr list);

template<class Function>
Function Resolve(const char* signature)
{
    Function function = FindInternalCallAs<Function>(signature);
    if (function == nullptr)
        std::abort();
    return function;
}

// The player on the null device with the frame's managers, the runtime with
// the bindings, a script manager over the engine's assembly and the
// benchmark's classes, and a game object of 10 components: its Transform,
// seven fillers (scripts), a Camera, the wanted script.
struct Engine
{
    orvex::bench::ScriptedPlayer player{kAssembly};
    ScriptingClassPtr filler = nullptr;
    ScriptingClassPtr wanted = nullptr;
    GameObject* holder = nullptr;
    Transform* nested = nullptr;

    Engine()
    {
        RegisterRuntimeBindings();
        ScriptingClassPtr behaviour = GetEngineScriptingClass("MonoBehaviour", 1);
        filler = orvex::test::AddTestClass(kAssembly, "Bench", "Filler", behaviour);
        wanted = orvex::test::AddTestClass(kAssembly, "Bench", "Wanted", behaviour);

        holder = CreateGameObjectWithComponents("holder", "Transform", nullptr);
        for (int i = 0; i < 7; ++i)
            AddComponent(*holder, MonoBehaviour::kClassID, filler);
        AddComponentByName(*holder, "Camera");
        AddComponent(*holder, MonoBehaviour::kClassID, wanted);
        if (holder->GetComponentCount() != 10)
            std::abort();
        // A transform two levels down, so its position is a real composition.
        GameObject* middle = CreateGameObjectWithComponents("middle", "Transform", nullptr);
        GameObject* leaf = CreateGameObjectWithComponents("leaf", "Transform", nullptr);
        middle->GetTransformComponent()->SetParent(holder->GetTransformComponent());
        leaf->GetTransformComponent()->SetParent(middle->GetTransformComponent());
        holder->GetTransformComponent()->SetLocalPosition(Vector3f(1, 2, 3));
        middle->GetTransformComponent()->SetLocalPosition(Vector3f(0, 1, 0));
        leaf->GetTransformComponent()->SetLocalPosition(Vector3f(0, 0, 1));
        nested = leaf->GetTransformComponent();
        PlayerLoop(false, true, nullptr);
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

struct FastPathResult
{
    ScriptingObjectPtr value;
    void* end[1];
};

void ComponentByType(benchmark::State& state, ScriptingObjectPtr type)
{
    Engine& engine = GetEngine();
    const FastPath fastPath = Resolve<FastPath>("OrvexEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)");
    ScriptingObjectPtr self = GetScriptingWrapper(engine.holder);
    FastPathResult result{nullptr, {}};
    fastPath(self, type, &result.end);
    if (result.value == nullptr)
        state.SkipWithError("no component of the type");
    for (auto _ : state)
    {
        fastPath(self, type, &result.end);
        benchmark::DoNotOptimize(result.value);
    }
    // Calls per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_GetComponentByEngineClass(benchmark::State& state)
{
    // The managed class of the engine's Camera, as its wrapper has it.
    Engine& engine = GetEngine();
    Component* camera = engine.holder->QueryComponentByClassID(ClassNameToID("Camera"));
    ComponentByType(state, ScriptingClassGetTypeObject(ScriptingObjectGetClass(GetScriptingWrapper(camera))));
}
BENCHMARK(BM_GetComponentByEngineClass)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_GetComponentByEngineClass", 1e9 / 100.0);

void BM_GetComponentByScriptClass(benchmark::State& state)
{
    ComponentByType(state, ScriptingClassGetTypeObject(GetEngine().wanted));
}
BENCHMARK(BM_GetComponentByScriptClass)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_GetComponentByScriptClass", 1e9 / 300.0);

// The seven fillers into a list whose array has room: no managed memory.
void BM_GetComponentsIntoAListBigEnough(benchmark::State& state)
{
    Engine& engine = GetEngine();
    const GetComponents getComponents = Resolve<GetComponents>(
        "OrvexEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,System.Boolean,System.Boolean,"
        "System.Boolean,System.Object)");
    ScriptingObjectPtr self = GetScriptingWrapper(engine.holder);
    ScriptingObjectPtr type = ScriptingClassGetTypeObject(engine.filler);
    ScriptingGCHandle list = ScriptingGCHandleNew(ScriptingObjectNew(&mrt::kListClass));
    static_cast<mrt::ListObject*>(ScriptingGCHandleGetTarget(list))->_items =
        static_cast<mrt::Array*>(ScriptingArrayNew(engine.filler, sizeof(void*), 16));
    getComponents(self, type, 1, 0, 1, 0, ScriptingGCHandleGetTarget(list));
    const uint64_t before = mrt::GetThreadAllocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(getComponents(self, type, 1, 0, 1, 0, ScriptingGCHandleGetTarget(list)));
    if (mrt::GetThreadAllocationCount() != before)
        state.SkipWithError("the fill allocated managed memory");
    if (static_cast<mrt::ListObject*>(ScriptingGCHandleGetTarget(list))->_size != 7)
        state.SkipWithError("the list does not hold the seven fillers");
    ScriptingGCHandleFree(list);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetComponentsIntoAListBigEnough)->Apply(orvex::bench::Measure<300, 3>);
// Mostly that it ran without allocating: a missing figure fails the target.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_GetComponentsIntoAListBigEnough", 1e9 / 2000.0);

void BM_TransformPositionDirect(benchmark::State& state)
{
    Transform* transform = GetEngine().nested;
    for (auto _ : state)
        benchmark::DoNotOptimize(transform->GetPosition());
}
BENCHMARK(BM_TransformPositionDirect)->Apply(orvex::bench::Measure<300, 3>);

void BM_TransformPositionInternalCall(benchmark::State& state)
{
    // The engine first: it registers the bindings the call is resolved from
    // (run alone, or first of the interleaved repetitions, this benchmark
    // made it only after the look-up).
    Engine& engine = GetEngine();
    typedef void (*GetPosition)(ScriptingObjectPtr, Vector3f*);
    const GetPosition getPosition =
        Resolve<GetPosition>("OrvexEngine.Transform::INTERNAL_get_position(OrvexEngine.Vector3&)");
    ScriptingObjectPtr self = GetScriptingWrapper(engine.nested);
    Vector3f position;
    for (auto _ : state)
    {
        getPosition(self, &position);
        benchmark::DoNotOptimize(position);
    }
}
BENCHMARK(BM_TransformPositionInternalCall)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_TransformPositionInternalCall", "BM_TransformPositionDirect", 3.0);

void BM_FindObjectsOfTypeOver10kLive(benchmark::State& state)
{
    Engine& engine = GetEngine();
    typedef ScriptingArrayPtr (*FindObjects)(ScriptingObjectPtr);
    const FindObjects find = Resolve<FindObjects>("OrvexEngine.Object::FindObjectsOfType(System.Type)");
    std::vector<GameObject*> made;
    for (int i = 0; i < kLiveGameObjects; ++i)
        made.push_back(CreateGameObjectWithComponents("live", "Transform", nullptr));
    ScriptingObjectPtr type =
        ScriptingClassGetTypeObject(ScriptingObjectGetClass(GetScriptingWrapper(engine.holder)));
    size_t found = 0;
    for (auto _ : state)
    {
        ScriptingArrayPtr array = find(type);
        found = ScriptingArrayLength(array);
        benchmark::DoNotOptimize(array);
    }
    if (found < static_cast<size_t>(kLiveGameObjects))
        state.SkipWithError("fewer game objects found than live");
    for (GameObject* gameObject : made)
        DestroyGameObjectHierarchy(*gameObject);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FindObjectsOfTypeOver10kLive)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_FindObjectsOfTypeOver10kLive", 1000.0 / 5.0);

// One message of 100 int32 values equal to the previous state's.
void BM_DeltaWriteOf100UnchangedInts(benchmark::State& state)
{
    std::vector<int32_t> values(100);
    for (int i = 0; i < 100; ++i)
        values[static_cast<size_t>(i)] = i * 37;
    const std::vector<uint8_t> previous(reinterpret_cast<const uint8_t*>(values.data()),
                                        reinterpret_cast<const uint8_t*>(values.data() + values.size()));
    dynamic_array<uint8_t> newState(kMemTempAlloc);
    newState.reserve(previous.size());
    for (auto _ : state)
    {
        orvex::raknet::BitStream stream;
        newState.resize_uninitialized(0);
        NetworkStatePacker packer(&stream, &newState, previous.data(), static_cast<int32_t>(previous.size()), false);
        for (int32_t& value : values)
            packer.Serialize(value);
        if (packer.HasChanged() || stream.GetNumberOfBitsUsed() != 100)
            state.SkipWithError("an unchanged value was sent");
        benchmark::DoNotOptimize(stream.GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DeltaWriteOf100UnchangedInts)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_DeltaWriteOf100UnchangedInts", 1e6 / 2.0);

// A mesh of 65,000 positions as a script makes one (positions only: one
// stream of 12-byte vertices).
Mesh& PositionsMesh()
{
    static Mesh* mesh = [] {
        GetEngine();
        Mesh* made = CreateMeshFromCode(4, kMemGeometry);
        std::vector<Vector3f> positions(kMeshVertices);
        for (uint32_t i = 0; i < kMeshVertices; ++i)
            positions[i] = Vector3f(float(i), float(i % 7), -float(i));
        made->SetVertices(positions.data(), kMeshVertices);
        return made;
    }();
    return *mesh;
}

void BM_Vector3ArrayAndMemcpyOf65000(benchmark::State& state)
{
    const Mesh& mesh = PositionsMesh();
    const uint8_t* positions = mesh.GetVertexData().GetDataPtr();
    ScriptingClassPtr vector3 = GetWellKnownScriptingClasses()->vector3;
    for (auto _ : state)
    {
        ScriptingArrayPtr array = ScriptingArrayNew(vector3, sizeof(Vector3f), kMeshVertices);
        std::memcpy(ScriptingArrayElementAddress(array, 0, sizeof(Vector3f)), positions,
                    size_t(kMeshVertices) * sizeof(Vector3f));
        benchmark::DoNotOptimize(array);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMeshVertices * sizeof(Vector3f));
}
BENCHMARK(BM_Vector3ArrayAndMemcpyOf65000)->Apply(orvex::bench::Measure<300, 3>);

void BM_MeshGetVerticesOf65000(benchmark::State& state)
{
    typedef ScriptingArrayPtr (*GetVertices)(ScriptingObjectPtr);
    const GetVertices getVertices = Resolve<GetVertices>("OrvexEngine.Mesh::get_vertices()");
    Mesh& mesh = PositionsMesh();
    ScriptingObjectPtr self = GetScriptingWrapper(&mesh);
    ScriptingArrayPtr first = getVertices(self);
    if (ScriptingArrayLength(first) != kMeshVertices ||
        std::memcmp(ScriptingArrayElementAddress(first, 0, sizeof(Vector3f)), mesh.GetVertexData().GetDataPtr(),
                    size_t(kMeshVertices) * sizeof(Vector3f)) != 0)
        state.SkipWithError("the array does not hold the mesh's positions");
    for (auto _ : state)
        benchmark::DoNotOptimize(getVertices(self));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMeshVertices * sizeof(Vector3f));
}
BENCHMARK(BM_MeshGetVerticesOf65000)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_MeshGetVerticesOf65000", "BM_Vector3ArrayAndMemcpyOf65000", 2.0);

// One triangle list of 10,000 vertices, its chunks filled and drawn as they
// fill. The vertex positions differ per call.
constexpr int kImmediateVertices = 10000;
constexpr int32_t kGLTriangles = 4;

// The player's device put back after the benchmark, one with buffers in
// memory in its place, so that immediate mode writes each vertex into its
// buffer and hands every full chunk to a draw as on a device that draws.
struct ImmediateModeDevice
{
    ImmediateModeDevice()
    {
        GetEngine();
        previous = GetGfxDevicePtr();
        SetGfxDevice(&device);
    }
    ~ImmediateModeDevice() { SetGfxDevice(previous); }
    // Whether immediate mode takes vertices (a primitive opens).
    bool Writes(benchmark::State& state)
    {
        device.ImmediateBegin(0, nullptr);
        const bool open = device.IsImmediatePrimitiveOpen();
        device.ImmediateEnd();
        if (!open)
            state.SkipWithError("the device's immediate mode takes no vertices");
        return open;
    }

    GfxDevice* previous = nullptr;
    orvex::bench::MemoryBufferDevice device;
};

void BM_ImmediateVerticesDirect(benchmark::State& state)
{
    ImmediateModeDevice immediate;
    if (!immediate.Writes(state))
        return;
    GfxDevice& device = immediate.device;
    for (auto _ : state)
    {
        device.ImmediateBegin(0, nullptr);
        for (int i = 0; i < kImmediateVertices; ++i)
            device.ImmediateVertex(float(i), float(i & 7), 1.0f);
        device.ImmediateEnd();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kImmediateVertices);
}
BENCHMARK(BM_ImmediateVerticesDirect)->Apply(orvex::bench::Measure<300, 3>);

void BM_GLVertexInternalCalls(benchmark::State& state)
{
    ImmediateModeDevice immediate;
    typedef void (*Begin)(int32_t);
    typedef void (*Vertex)(const Vector3f*);
    typedef void (*End)();
    const Begin begin = Resolve<Begin>("OrvexEngine.GL::Begin(System.Int32)");
    const Vertex vertex = Resolve<Vertex>("OrvexEngine.GL::INTERNAL_CALL_Vertex(OrvexEngine.Vector3&)");
    const End end = Resolve<End>("OrvexEngine.GL::End()");
    if (!immediate.Writes(state))
        return;
    for (auto _ : state)
    {
        begin(kGLTriangles);
        for (int i = 0; i < kImmediateVertices; ++i)
        {
            // GL.Vertex(v) passes its argument by reference.
            const Vector3f at(float(i), float(i & 7), 1.0f);
            vertex(&at);
        }
        end();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kImmediateVertices);
}
BENCHMARK(BM_GLVertexInternalCalls)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_GLVertexInternalCalls", "BM_ImmediateVerticesDirect", 1.5);
}
