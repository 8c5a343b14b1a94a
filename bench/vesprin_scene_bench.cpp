// A data set's load over the scripted kit: 100 image targets with two
// virtual buttons each against a 2 ms budget, with one list call into one
// record block per kind and one per target's buttons, never one per
// trackable (counted).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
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
constexpr int kTargets = 100;

int32_t NotTheEditor()
{
    return 0;
}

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
        kit->SetAnswer(Operation::TrackerManagerInitTracker, 1);
        kit->SetAnswer(Operation::DataSetLoad, 1);
        std::vector<int32_t> ids;
        for (int i = 0; i < kTargets; ++i)
        {
            const std::string name = "target" + std::to_string(i);
            ids.push_back(i + 1);
            kit->trackableNames[i + 1] = name;
            kit->virtualButtons[name] = {{1000 + 2 * i, "a", Vesprin::RectangleData{0, 0, 1, 1}},
                                         {1001 + 2 * i, "b", Vesprin::RectangleData{1, 1, 2, 2}}};
        }
        kit->dataSetTrackables = {{1, ids}};
        tracker = static_cast<Vesprin::ObjectTrackerImpl*>(
            Vesprin::TrackerManager::InitTracker<Vesprin::ObjectTracker>(Vesprin::TrackerManager::get_Instance()));
    }
};

Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

int g_Handle = 0;

void BM_DataSetLoad(benchmark::State& state)
{
    Scene& scene = TheScene();
    size_t lists = 0, buttonLists = 0, loaded = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        scene.kit->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&g_Handle));
        Vesprin::DataSetImpl* dataSet = Vesprin::ObjectTrackerImpl::CreateDataSet(scene.tracker);
        scene.kit->ClearCalls();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Vesprin::DataSetImpl::Load(dataSet, mrt::StringNew("Toys")));
        state.PauseTiming();
        lists = scene.kit->CountOf("DataSetGetTrackablesOfType");
        buttonLists = scene.kit->CountOf("ImageTargetGetVirtualButtons");
        loaded = size_t(mrt::ListCount(Vesprin::DataSetImpl::GetTrackables(dataSet)));
        mrt::ListClear(Vesprin::ObjectTrackerImpl::GetDataSets(scene.tracker));
        state.ResumeTiming();
    }
    if (loaded != kTargets || lists != 1 || buttonLists != kTargets)
        state.SkipWithError("the load did not make its targets from one list per kind and per target's buttons");
}
BENCHMARK(BM_DataSetLoad)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin2ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(2));
}
BENCHMARK(BM_Spin2ms)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_DataSetLoad", "BM_Spin2ms", 1.0);
