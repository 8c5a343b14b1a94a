// A data set's load over the scripted kit: 100 image targets with two
// virtual buttons each against a 2 ms budget, with one list call into one
// record block per kind and one per target's buttons, never one per
// trackable (counted). The AR camera behaviour's frame with the kit running
// and no new camera state against a 2 us budget, with no managed allocation
// (counted).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "tests/support/FakeVrixWrapper.h"

namespace
{
using Operation = Vesprin::VRIXOperation;
// Sizes both the scripted data and the expected counts: 100 targets give ids 1 to 100 and, at two
// buttons each, 200 virtual buttons.
constexpr int kTargets = 100;

int32_t NotTheEditor()
{
    return 0;
}

// Holds what both benchmarks share: the player, the kit with its scripted data set, and the object
// tracker that creates data sets. The player is declared first, so it is up before the constructor
// body runs.
struct Scene
{
    orvex::bench::ScriptedPlayer player{"VesprinSceneBench.dll"};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    Vesprin::ObjectTrackerImpl* tracker = nullptr;

    Scene()
    {
        RegisterRuntimeBindings();
        RegisterVesprinImage();
        AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&NotTheEditor));
        kit = std::make_unique<orvex::test::FakeVrixWrapper>();
        kit->Install();
        // Both answers are set before they are needed: the first for InitTracker at the end of
        // this constructor, the second for each Load in BM_DataSetLoad.
        kit->SetAnswer(Operation::TrackerManagerInitTracker, 1);
        kit->SetAnswer(Operation::DataSetLoad, 1);
        std::vector<int32_t> ids;
        for (int i = 0; i < kTargets; ++i)
        {
            const std::string name = "target" + std::to_string(i);
            ids.push_back(i + 1);
            kit->trackableNames[i + 1] = name;
            // Buttons are keyed by the target's name, not its id. Their own ids are unique and
            // clear of the target ids: target0 has 1000 and 1001, target99 has 1198 and 1199.
            kit->virtualButtons[name] = {{1000 + 2 * i, "a", Vesprin::RectangleData{0, 0, 1, 1}},
                                         {1001 + 2 * i, "b", Vesprin::RectangleData{1, 1, 2, 2}}};
        }
        // All ids sit under a single key, so one list call can deliver all the targets.
        kit->dataSetTrackables = {{1, ids}};
        tracker = static_cast<Vesprin::ObjectTrackerImpl*>(
            Vesprin::TrackerManager::InitTracker<Vesprin::ObjectTracker>(Vesprin::TrackerManager::get_Instance()));
    }
};

// One scene for the process, made on first use and never deleted. Scripted answers set by one
// benchmark therefore stay in force for the other.
Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

// Its address is handed out as the native data set pointer; the value is not used here. Every data
// set the benchmark creates gets the same address.
int g_Handle = 0;

// Times Load alone, on a new data set in each iteration; creating the set, reading the counts and
// clearing up run with the timer paused.
void BM_DataSetLoad(benchmark::State& state)
{
    Scene& scene = TheScene();
    size_t lists = 0, buttonLists = 0, loaded = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The answer has to be queued before CreateDataSet, which asks for it, and once per
        // iteration because a queued answer serves one call.
        scene.kit->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&g_Handle));
        Vesprin::DataSetImpl* dataSet = Vesprin::ObjectTrackerImpl::CreateDataSet(scene.tracker);
        // Clearing after the creation leaves the counts below to this one Load.
        scene.kit->ClearCalls();
        state.ResumeTiming();
        // The managed string for the name is made inside the timed part, so its small cost belongs
        // to the result.
        benchmark::DoNotOptimize(Vesprin::DataSetImpl::Load(dataSet, mrt::StringNew("Toys")));
        state.PauseTiming();
        lists = scene.kit->CountOf("DataSetGetTrackablesOfType");
        buttonLists = scene.kit->CountOf("ImageTargetGetVirtualButtons");
        loaded = size_t(mrt::ListCount(Vesprin::DataSetImpl::GetTrackables(dataSet)));
        // Empties the tracker's list so that finished data sets do not pile up from one iteration
        // to the next.
        mrt::ListClear(Vesprin::ObjectTrackerImpl::GetDataSets(scene.tracker));
        state.ResumeTiming();
    }
    // The values are those of the last iteration. One list call for the targets and 100 for the
    // buttons are expected; a call per trackable would raise the first count from 1 towards 100.
    if (loaded != kTargets || lists != 1 || buttonLists != kTargets)
        state.SkipWithError("the load did not make its targets from one list per kind and per target's buttons");
}
BENCHMARK(BM_DataSetLoad)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The application's AR camera class: the kit's behaviour, constructed as
// compiled code constructs it.
const mrt::ClassDef kBenchARCamera = {.nameSpace = "Game",
                                      .name = "BenchARCamera",
                                      .parent = &Vesprin::VRIXAbstractBehaviour::kClassDef,
                                      .elementType = mrt::kTypeClass,
                                      .instanceSize = sizeof(Vesprin::VRIXAbstractBehaviour)};

void BM_BehaviourUpdate(benchmark::State& state)
{
    using B = Vesprin::VRIXAbstractBehaviour;
    Scene& scene = TheScene();
    // Set here and not in the scene, because loading a data set starts no camera. StartVRIX below
    // needs them.
    for (Operation operation : {Operation::CameraDeviceInitCamera, Operation::CameraDeviceSelectVideoMode,
                                Operation::CameraDeviceStartCamera, Operation::ObjectTrackerStart})
        scene.kit->SetAnswer(operation, 1);
    // No game object owns this camera, so the handle is what keeps it alive for the collector
    // until the end of the benchmark.
    const uint32_t handle = mrt::HandleNew(mrt::ObjectNew(&kBenchARCamera));
    auto* camera = static_cast<B*>(mrt::HandleGetTarget(handle));
    // Allocating the object does not construct it, so the constructor is called by hand before any
    // other use.
    B::Ctor(camera);
    auto* manager = static_cast<Vesprin::VRIXManagerImpl*>(Vesprin::VRIXManager::get_Instance());
    Vesprin::VRIXManagerImpl::Init(manager);
    B::StartVRIX(camera, true, true);
    B::Update(camera);  // the first frame configures the background for the started camera
    // Drops the calls of the start and of the first frame, so the number of UpdateVRIX calls can
    // be compared with the iterations exactly.
    scene.kit->ClearCalls();
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        // The counter belongs to this thread and is read on both sides of the update, so
        // allocations made between iterations do not enter the sum.
        const uint64_t before = mrt::GetThreadAllocationCount();
        B::Update(camera);
        allocations += mrt::GetThreadAllocationCount() - before;
    }
    // Counted before StopVRIX, so that nothing the shutdown calls can change the result.
    const bool drove = scene.kit->CountOf("UpdateVRIX") == size_t(state.iterations());
    // Undoes the setup in reverse, since the harness may call this function again on the same
    // scene. The handle goes last because StopVRIX still works on the camera.
    B::StopVRIX(camera);
    Vesprin::VRIXManagerImpl::Deinit(manager);
    mrt::HandleFree(handle);
    if (!drove)
        state.SkipWithError("the frame did not call the kit once");
    else if (allocations != 0)
        state.SkipWithError("the frame without a new camera state allocated managed memory");
}
BENCHMARK(BM_BehaviourUpdate)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Spins for the budget of BM_BehaviourUpdate, so the limit is measured by the same harness as the
// frame.
void BM_Spin2us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(2));
}
BENCHMARK(BM_Spin2us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin2ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(2));
}
BENCHMARK(BM_Spin2ms)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

// Each pair names a benchmark and its spinning counterpart as strings; they must follow any
// renaming of the functions.
ORVEX_BENCH_TARGET_WITHIN("BM_DataSetLoad", "BM_Spin2ms", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BehaviourUpdate", "BM_Spin2us", 1.0);
