// The application's virtual buttons over the scripted kit: the late update
// of 20 bound buttons that did not move, against a 10 us budget, sending
// nothing to the kit (counted).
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
#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "bench/support/VesprinAppBench.h"
#include "tests/support/FakeVrixWrapper.h"
#include "tests/support/TestImage.h"

namespace
{
using namespace Vesprin;
using Operation = VRIXOperation;
const char* const kAssembly = "VesprinAppBench.dll";
constexpr int kButtons = 20;

// An image target with 20 buttons under it, each bound to a runtime button
// and placed once.
struct Buttons
{
    // Members initialise in the order they are declared, so the scripted player is already up when
    // the constructor body starts the application over the kit.
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    std::vector<VirtualButtonAbstractBehaviour*> buttons;
    // Only the address is used: it is the pointer the kit answers when the data set is created. As
    // a member it stays valid for as long as the buttons that use that data set.
    int handle = 0;

    Buttons()
    {
        kit = orvex::bench::StartAppOverScriptedKit();
        // Set ahead of the calls that ask: the tracker is initialised in the next statement, and
        // the three button operations are for the loop below.
        for (Operation operation : {Operation::TrackerManagerInitTracker, Operation::VirtualButtonSetAreaRectangle,
                                    Operation::VirtualButtonSetSensitivity, Operation::VirtualButtonSetEnabled})
            kit->SetAnswer(operation, 1);
        auto* tracker =
            static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance()));
        // Queued just before CreateDataSet, so that the pointer is waiting when the call reaches
        // the kit.
        kit->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
        DataSetImpl* dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
        ImageTargetImpl* image = ImageTargetImpl::New(mrt::StringNew("card"), 1, ImageTargetType::PREDEFINED, dataSet);
        GameObject& targetObject = *CreateGameObjectWithComponents("card", "Transform", nullptr);
        AddComponent(targetObject, MonoBehaviour::kClassID, &App::kImageTargetBehaviourClass);
        for (int i = 0; i < kButtons; ++i)
        {
            const std::string name = "b" + std::to_string(i);
            GameObject& object = *CreateGameObjectWithComponents(name.c_str(), "Transform", nullptr);
            object.QueryComponent<Transform>()->SetParent(targetObject.QueryComponent<Transform>());
            // The buttons stand in a row on the card, from x = 0 for button 0 to x = 0.19 for
            // button 19, with ids 100 to 119.
            object.QueryComponent<Transform>()->SetLocalPosition(Vector3f(0.01f * float(i), 0, 0));
            auto* component = static_cast<MonoBehaviour*>(
                AddComponent(object, MonoBehaviour::kClassID, &App::kVirtualButtonBehaviourClass));
            auto* button = static_cast<VirtualButtonAbstractBehaviour*>(component->GetInstance());
            VirtualButtonAbstractBehaviour::InitializeVirtualButton(
                button, VirtualButtonImpl::New(mrt::StringNew(name.c_str()), 100 + i, RectangleData{0, 0, 1, 1}, image,
                                               dataSet));
            // Without this pass the first measured one would do the sending, and the check in
            // BM_ButtonsLateUpdate would fail.
            VirtualButtonAbstractBehaviour::LateUpdate(button);  // placed and sent once
            buttons.push_back(button);
        }
    }
};

Buttons& TheButtons()
{
    // Built on the first call and never deleted, so repeated runs of the benchmark share one scene
    // and nothing is torn down at exit.
    static Buttons* made = new Buttons();
    return *made;
}

void BM_ButtonsLateUpdate(benchmark::State& state)
{
    Buttons& scene = TheButtons();
    // Building the scene sent calls of its own; they are dropped so that the check after the loop
    // sees only those of the measured updates.
    scene.kit->ClearCalls();
    for (auto _ : state)
        for (VirtualButtonAbstractBehaviour* button : scene.buttons)
            VirtualButtonAbstractBehaviour::LateUpdate(button);
    // Looked at once, outside the timed loop. The calls pile up over all iterations, so a single
    // one from any button is enough to fail the run.
    if (!scene.kit->Calls().empty())
        state.SkipWithError("buttons that did not move sent something to the kit");
}
BENCHMARK(BM_ButtonsLateUpdate)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin10us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(10));
}
BENCHMARK(BM_Spin10us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

// The benchmarks are matched by name, so renaming a function means changing its string here. At
// 1.0 times the 10 us spin, 20 buttons have about 0.5 us each.
ORVEX_BENCH_TARGET_WITHIN("BM_ButtonsLateUpdate", "BM_Spin10us", 1.0);
