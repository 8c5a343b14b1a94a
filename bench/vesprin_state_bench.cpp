// The state manager over a scene of image-target behaviours and the
// scripted kit: one frame of camera pose, target poses and virtual buttons
// with 50 registered behaviours, 10 of them found, 20 buttons and no status
// change, against a 15 us budget; and binding 100 placed behaviours to a
// data set of 100 targets by name, against a 5 ms budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "tests/support/FakeVrixWrapper.h"
#include "tests/support/TestImage.h"

namespace
{
using namespace Vesprin;
using Operation = VRIXOperation;
const char* const kAssembly = "VesprinStateBench.dll";
// The counts depend on each other in the code below: 20 buttons at two per target fill targets 1
// to 10, and 10 found targets five ids apart reach id 46, which must stay within the 50
// registered.
constexpr int kRegistered = 50, kFound = 10, kButtons = 20, kPlaced = 100;

int32_t NotTheEditor()
{
    return 0;
}

// The fixture for both benchmarks. It registers the bindings, installs the scripted kit and keeps
// the classes, the tracker and the state manager; the benchmarks then place objects through it and
// remove them with Clear.
struct Scene
{
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    ScriptingClassPtr imageTarget = nullptr;
    ScriptingClassPtr button = nullptr;
    ObjectTrackerImpl* tracker = nullptr;
    StateManagerImpl* states = nullptr;
    // Its address serves as the native pointer of each data set made by NewDataSet, so all of them
    // share one handle.
    int handle = 0;
    // Raw pointers to the game objects that Clear will destroy. An object created without being
    // added here would stay in the shared scene.
    std::vector<GameObject*> made;

    // The game objects made so far leave the scene.
    void Clear()
    {
        for (GameObject* gameObject : made)
            DestroyGameObjectHierarchy(*gameObject);
        // Emptied together with the destruction, so a later Clear cannot destroy the same objects
        // again. The player loop then runs one turn before the scene is used further.
        made.clear();
        PlayerLoop(false, true, nullptr);
    }

    Scene()
    {
        RegisterRuntimeBindings();
        RegisterShellBindings();
        RegisterVesprinImage();
        AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&NotTheEditor));
        kit = std::make_unique<orvex::test::FakeVrixWrapper>();
        kit->Install();
        // The answers come before InitTracker, which needs the first of them; the second serves
        // the Load in BM_AssociateDataSet.
        kit->SetAnswer(Operation::TrackerManagerInitTracker, 1);
        kit->SetAnswer(Operation::DataSetLoad, 1);
        imageTarget = orvex::test::AddTestClass(kAssembly, "Bench", "ImageTargetBehaviour",
                                                &ImageTargetAbstractBehaviour::kClassDef, 0);
        // Forwards the scripted constructor to the native one, so each placed image target has its
        // fields initialised. The button class below gets no such method.
        orvex::test::AddTestMethodOfShape(imageTarget, ".ctor", {}, mrt::TypeRef{&mrt::kVoidClass, 0},
                                          [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                                              ImageTargetAbstractBehaviour::Ctor(
                                                  static_cast<ImageTargetAbstractBehaviour*>(target));
                                              return nullptr;
                                          });
        button = orvex::test::AddTestClass(kAssembly, "Bench", "VirtualButtonBehaviour",
                                           &VirtualButtonAbstractBehaviour::kClassDef, 0);
        tracker = static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance()));
        // Taken from the same tracker manager that owns the tracker, so data sets and behaviours
        // meet in one state.
        states = static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance()));
    }

    // Queues the native handle first and then creates the set, because CreateDataSet asks the kit
    // for it. Call it once per data set, so that no queued answer is left over.
    DataSetImpl* NewDataSet()
    {
        kit->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
        return ObjectTrackerImpl::CreateDataSet(tracker);
    }
    // An image-target behaviour on a new game object, its name and path set.
    ImageTargetAbstractBehaviour* Placed(const std::string& name)
    {
        GameObject& gameObject = *CreateGameObjectWithComponents(name.c_str(), "Transform", nullptr);
        // Remembered at once, so that Clear finds the object.
        made.push_back(&gameObject);
        auto* component = static_cast<MonoBehaviour*>(AddComponent(gameObject, MonoBehaviour::kClassID, imageTarget));
        auto* behaviour = static_cast<ImageTargetAbstractBehaviour*>(component->GetInstance());
        // The trackable name equals the game object's name, and BM_AssociateDataSet relies on it
        // to match behaviours with targets. The file name in the path is Bench, the name under
        // which that benchmark loads its data set.
        behaviour->mTrackableName = mrt::StringNew(name.c_str());
        behaviour->mDataSetPath = mrt::StringNew("VRIX/Bench.xml");
        return behaviour;
    }
};

Scene& TheScene()
{
    // Made on first use, shared and never deleted, so each benchmark has to clear its behaviours
    // and objects before it returns.
    static Scene* scene = new Scene();
    return *scene;
}

// Builds the registered behaviours, their buttons and a fixed set of results, runs one frame ahead
// of the timer, and then repeats the same frame. Since the input never changes, no status changes
// either.
void BM_StateFrame(benchmark::State& state)
{
    Scene& scene = TheScene();
    // The state manager outlives a single run, so registrations that remain from an earlier one
    // are dropped first.
    StateManagerImpl::ClearTrackableBehaviours(scene.states);
    DataSetImpl* dataSet = scene.NewDataSet();
    std::vector<uint32_t> handles;
    for (int i = 0; i < kRegistered; ++i)
    {
        ImageTargetAbstractBehaviour* behaviour = scene.Placed("t" + std::to_string(i));
        // The target is made directly, without loading a data set. Ids start at 1, so t0 has id 1
        // and t49 has id 50.
        ImageTargetImpl* target =
            ImageTargetImpl::New(mrt::StringNew(("t" + std::to_string(i)).c_str()), i + 1, ImageTargetType::PREDEFINED, dataSet);
        ImageTargetAbstractBehaviour::InitializeImageTarget(behaviour, target);
        StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(scene.states, behaviour);
        // The handles keep the behaviours alive for the collector while the benchmark runs; they
        // are all freed below.
        handles.push_back(mrt::HandleNew(behaviour));
    }
    // Twenty buttons on the first ten targets, two each.
    for (int i = 0; i < kButtons; ++i)
    {
        // Integer division puts buttons in pairs: 0 and 1 go to target 1, 18 and 19 to target 10.
        // The lookup needs the behaviours registered above.
        auto* target = static_cast<ImageTargetAbstractBehaviour*>(StateManagerImpl::BehaviourFor(scene.states, i / 2 + 1));
        GameObject& gameObject = *CreateGameObjectWithComponents("button", "Transform", nullptr);
        scene.made.push_back(&gameObject);
        auto* component = static_cast<MonoBehaviour*>(AddComponent(gameObject, MonoBehaviour::kClassID, scene.button));
        auto* button = static_cast<VirtualButtonAbstractBehaviour*>(component->GetInstance());
        button->mVirtualButton = VirtualButtonImpl::New(mrt::StringNew("b"), 100 + i, RectangleData{0, 0, 1, 1},
                                                        target->mImageTarget, dataSet);
        // The key is the boxed button id, the same 100 to 119 that the native button and the
        // frame's button data carry. A differing id would leave the button unfound.
        int32_t id = 100 + i;
        mrt::DictionarySet(target->mVirtualButtonBehaviours, mrt::Box(&mrt::kInt32Class, &id), button);
    }
    PlayerLoop(false, true, nullptr);  // Awake, OnEnable, Start behind
    mrt::Array* results = mrt::ArrayNew(&TrackableResultData::kClassDef, kFound);
    // The records lie inline in the managed array, so they are filled in place through this
    // pointer and need no boxing.
    auto* records = reinterpret_cast<TrackableResultData*>(mrt::ArrayData(results));
    for (int i = 0; i < kFound; ++i)
    {
        records[i] = TrackableResultData{};
        records[i].pose.position = OrvexEngine::Vector3{0, 0, 2.0f + float(i)};
        records[i].pose.orientation = OrvexEngine::Quaternion{0, 0, 0, 1};
        records[i].status = static_cast<int32_t>(TrackableBehaviour::Status::TRACKED);
        // Every fifth target is found: ids 1, 6, 11 up to 46. The other 40 registered behaviours
        // have no result, so the frame also pays for passing over them.
        records[i].id = i * 5 + 1;
    }
    // The array is referenced by native locals alone, so a handle holds it until the loop is over.
    const uint32_t resultsHandle = mrt::HandleNew(results);
    std::vector<VirtualButtonData> buttons;
    for (int i = 0; i < kButtons; ++i)
        buttons.push_back(VirtualButtonData{100 + i, i % 2});
    // The AR camera's transform: any scene object's will do.
    OrvexEngine::Transform* camera = OrvexEngine::Component::get_transform(scene.Placed("ARCamera"));
    // Raised before each use: the settling frame has number 1, the first measured one 2. No two
    // pose updates in a run share a number.
    int32_t frame = 0;
    StateManagerImpl::UpdateTrackablePoses(scene.states, camera, results, -1, ++frame);  // the statuses settle
    for (auto _ : state)
    {
        // Camera and targets are posed from the same results array, then the buttons are updated
        // from the native list, whose length is passed along with it.
        StateManagerImpl::UpdateCameraPose(scene.states, camera, results, -1);
        StateManagerImpl::UpdateTrackablePoses(scene.states, camera, results, -1, ++frame);
        StateManagerImpl::UpdateVirtualButtons(scene.states, kButtons, buttons.data());
    }
    // Read before the teardown, which empties the state manager.
    const int32_t active = mrt::ListCount(StateManagerImpl::GetActiveTrackableBehaviours(scene.states));
    mrt::HandleFree(resultsHandle);
    for (uint32_t handle : handles)
        mrt::HandleFree(handle);
    // The manager forgets the behaviours before Clear destroys their game objects, so it is not
    // left holding destroyed ones. The check comes after the teardown, so a failed run leaves the
    // shared scene empty too.
    StateManagerImpl::ClearTrackableBehaviours(scene.states);
    scene.Clear();
    if (active != kFound)
        state.SkipWithError("the frame did not find the ten targets");
}
BENCHMARK(BM_StateFrame)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Spins for the frame's budget, as the measure that BM_StateFrame is held against.
void BM_Spin15us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(15));
}
BENCHMARK(BM_Spin15us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Binds the same placed behaviours to the same loaded data set again and again, undoing the bond
// between iterations, so the timer covers the matching and not the loading.
void BM_AssociateDataSet(benchmark::State& state)
{
    Scene& scene = TheScene();
    StateManagerImpl::ClearTrackableBehaviours(scene.states);
    std::vector<int32_t> ids;
    for (int i = 0; i < kPlaced; ++i)
    {
        // Ids and names run in step: p0 has id 1000 and p99 has id 1099. The same names go to the
        // placed behaviours below.
        ids.push_back(1000 + i);
        scene.kit->trackableNames[1000 + i] = "p" + std::to_string(i);
    }
    // Replaces whatever list the kit held before, so the data set contains exactly these targets.
    scene.kit->dataSetTrackables = {{1, ids}};
    std::vector<ImageTargetAbstractBehaviour*> placed;
    std::vector<uint32_t> handles;
    for (int i = 0; i < kPlaced; ++i)
    {
        placed.push_back(scene.Placed("p" + std::to_string(i)));
        handles.push_back(mrt::HandleNew(placed.back()));
    }
    DataSetImpl* dataSet = scene.NewDataSet();
    const uint32_t dataSetHandle = mrt::HandleNew(dataSet);
    // Loaded once, outside the loop. The set has its own handle because the iterations keep using
    // it.
    DataSetImpl::Load(dataSet, mrt::StringNew("Bench"));
    int32_t bound = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Both sides have to be undone: the manager drops its registrations, and each behaviour
        // drops its own target. Otherwise later iterations would meet behaviours that are already
        // bound and would have less to do.
        StateManagerImpl::ClearTrackableBehaviours(scene.states);
        for (ImageTargetAbstractBehaviour* behaviour : placed)
            TrackableBehaviour::UnregisterTrackable(behaviour);
        state.ResumeTiming();
        StateManagerImpl::AssociateTrackableBehavioursForDataSet(scene.states, dataSet);
        state.PauseTiming();
        // The manager's table was empty before the association, so its size is the number of
        // behaviours bound in this iteration. The last value is the one checked.
        bound = mrt::DictionaryCount(scene.states->mTrackableBehaviours);
        state.ResumeTiming();
    }
    for (uint32_t handle : handles)
        mrt::HandleFree(handle);
    mrt::HandleFree(dataSetHandle);
    StateManagerImpl::ClearTrackableBehaviours(scene.states);
    scene.Clear();
    if (bound != kPlaced)
        state.SkipWithError("the association did not bind every placed behaviour");
}
BENCHMARK(BM_AssociateDataSet)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Spins for the budget of the association, which is far longer than a frame's because binding
// happens when a data set is loaded.
void BM_Spin5ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(5));
}
BENCHMARK(BM_Spin5ms)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

// The strings tie each benchmark to its spin of the budget's length; a ratio above 1.0 is over
// budget.
ORVEX_BENCH_TARGET_WITHIN("BM_StateFrame", "BM_Spin15us", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_AssociateDataSet", "BM_Spin5ms", 1.0);
