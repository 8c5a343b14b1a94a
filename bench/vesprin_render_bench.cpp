// The camera image's share of an AR frame over the scripted kit on the null
// device: the AR camera's update with ten results (and the begin event its
// render callback issues), the video camera's pre- and post-render (the end
// event) and the mattes' update, against a 50 us budget, with both events
// reaching a counting plug-in and no matte recomputed while nothing it
// watches changed (counted); and the background plane's mesh of 64 x 64
// vertices against a 1 ms budget.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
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
using B = VRIXAbstractBehaviour;
// The scripted player and every test class added below share this assembly name, so it has to
// change in one place.
const char* const kAssembly = "VesprinRenderBench.dll";

// Stands in for the engine's editor query. The zero reads as false, so kit code that asks takes
// the path of a running player.
int32_t NotTheEditor()
{
    return 0;
}

// Runs on for the whole process and is never reset, so a reader has to take the difference of two
// loads, as BM_ARFrame does.
std::atomic<int64_t> g_RenderEvents{0};
void CountRenderEvent(int32_t)
{
    // Relaxed order is enough because just the number matters; no other data is published through
    // the counter.
    g_RenderEvents.fetch_add(1, std::memory_order_relaxed);
}

// Adds a script component of the given class and returns its managed instance. The cast is
// unchecked: T must be the native layout that klass was registered with, or the fields are read at
// wrong offsets.
template<class T>
T* AddBehaviour(GameObject& gameObject, ScriptingClassPtr klass)
{
    auto* component = static_cast<MonoBehaviour*>(AddComponent(gameObject, MonoBehaviour::kClassID, klass));
    return static_cast<T*>(component->GetInstance());
}

// The AR camera with its video camera under it, which carries the video
// background and the mattes and holds the background plane; the scene is
// scaled to one half, so the mattes exist.
struct Scene
{
    // Members are built in declaration order, so the player exists before the constructor body
    // registers bindings and creates objects.
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    B* camera = nullptr;
    VideoBackgroundAbstractBehaviour* background = nullptr;
    BackgroundPlaneAbstractBehaviour* plane = nullptr;
    HideExcessAreaAbstractBehaviour* mattes = nullptr;

    Scene()
    {
        RegisterRuntimeBindings();
        RegisterShellBindings();
        RegisterVesprinImage();
        AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&NotTheEditor));
        // The counting callback has to be registered before the first render event, or the events
        // of the setup and of the measured frames would go uncounted.
        RegisterRenderingPlugin(nullptr, &CountRenderEvent);
        kit = std::make_unique<orvex::test::FakeVrixWrapper>();
        kit->Install();
        // These answers must be in place before StartVRIX runs below, since starting the tracker
        // and the camera asks the kit for them.
        for (Operation operation : {Operation::TrackerManagerInitTracker, Operation::CameraDeviceInitCamera,
                                    Operation::CameraDeviceSelectVideoMode, Operation::CameraDeviceStartCamera,
                                    Operation::ObjectTrackerStart})
            kit->SetAnswer(operation, 1);

        ScriptingClassPtr arCamera = orvex::test::AddTestClass(kAssembly, "Bench", "ARCamera", &B::kClassDef, 0);
        // Gives the scripted class a constructor that forwards to the native one, so creating an
        // instance through the scripting layer initialises the behaviour's fields. The lambda
        // captures nothing, because it is passed as a plain function with its state in the
        // arguments.
        orvex::test::AddTestMethodOfShape(arCamera, ".ctor", {}, mrt::TypeRef{&mrt::kVoidClass, 0},
                                          [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                                              B::Ctor(static_cast<B*>(target));
                                              return nullptr;
                                          });
        GameObject& arObject = *CreateGameObjectWithComponents("ARCamera", "Transform", nullptr);
        camera = AddBehaviour<B>(arObject, arCamera);
        GameObject& videoObject = *CreateGameObjectWithComponents("VideoCamera", "Transform", "Camera", nullptr);
        videoObject.QueryComponent<Transform>()->SetParent(arObject.QueryComponent<Transform>());
        GameObject& planeObject = *CreateGameObjectWithComponents("BackgroundPlane", "Transform", nullptr);
        planeObject.QueryComponent<Transform>()->SetParent(videoObject.QueryComponent<Transform>());
        plane = AddBehaviour<BackgroundPlaneAbstractBehaviour>(
            planeObject, orvex::test::AddTestClass(kAssembly, "Bench", "BackgroundPlane",
                                                   &BackgroundPlaneAbstractBehaviour::kClassDef, 0));
        // The plane's test class has no scripted constructor, so its native constructor and Start
        // are called by hand, in that order.
        BackgroundPlaneAbstractBehaviour::Ctor(plane);
        BackgroundPlaneAbstractBehaviour::Start(plane);
        background = AddBehaviour<VideoBackgroundAbstractBehaviour>(
            videoObject, orvex::test::AddTestClass(kAssembly, "Bench", "VideoBackground",
                                                   &VideoBackgroundAbstractBehaviour::kClassDef, 0));
        // A reference that is already filled means Awake has done its work when the component was
        // added; the test keeps it from running a second time.
        if (background->mVRIXAbstractBehaviour == nullptr)
            VideoBackgroundAbstractBehaviour::Awake(background);
        mattes = AddBehaviour<HideExcessAreaAbstractBehaviour>(
            videoObject, orvex::test::AddTestClass(kAssembly, "Bench", "Mattes",
                                                   &HideExcessAreaAbstractBehaviour::kClassDef, 0));

        // The kit started, as the AR camera's start leaves it.
        camera->mSceneScaleFactor = 0.5f;
        // Init comes before StartVRIX, and the started flag is set by hand because the behaviour's
        // own Start is not called here. The Update that follows takes the camera through its first
        // frame before the mattes start.
        auto* manager = static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
        VRIXManagerImpl::Init(manager);
        B::StartVRIX(camera, true, true);
        camera->mHasStarted = true;
        B::Update(camera);
        HideExcessAreaAbstractBehaviour::Start(mattes);
        // The sizes are set before PositionVideoMesh so that the mesh is placed from known values.
        // Both 640 x 480 and 512 x 384 have the ratio 4:3, so the picture is not stretched between
        // them.
        plane->mTextureInfo = {{1024, 1024}, {640, 480}};
        kit->videoBackground.size = {512, 384};
        BackgroundPlaneAbstractBehaviour::PositionVideoMesh(plane);
        // The mattes get their start notice and one update here, so their first computation is
        // over before BM_ARFrame plants its sentinel and looks for a recomputation.
        HideExcessAreaAbstractBehaviour::OnVRIXStarted(mattes);
        HideExcessAreaAbstractBehaviour::Update(mattes);
    }
};

// Built on the first call, shared by both benchmarks and never deleted, so no engine teardown runs
// at exit. What one benchmark changes stays changed for the next.
Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

// Builds one camera frame with ten trackable results, whose ids run from 1 to 10. The frame index
// is the caller's, so that successive frames can be told apart.
orvex::test::FakeVrixWrapper::Frame ResultsFrame(int32_t index)
{
    orvex::test::FakeVrixWrapper::Frame frame;
    frame.frameIndex = index;
    for (int32_t i = 0; i < 10; ++i)
    {
        TrackableResultData result{};
        // The value-initialised record has an all-zero quaternion, which is no rotation; w = 1
        // makes it the identity.
        result.pose.orientation.w = 1;
        result.status = 3;
        result.id = i + 1;
        frame.trackables.push_back(result);
    }
    return frame;
}

void BM_ARFrame(benchmark::State& state)
{
    Scene& scene = TheScene();
    OrvexEngine::Transform* left = OrvexEngine::GameObject::get_transform(scene.mattes->mLeftPlane);
    // A marker position for one matte. A recomputation would write the plane's real position over
    // it, so finding (7, 7, 7) again after the loop shows that the mattes were left alone. It is
    // planted anew on each call of the benchmark.
    const OrvexEngine::Vector3 sentinel{7, 7, 7};
    OrvexEngine::Transform::set_localPosition(left, sentinel);
    const int64_t eventsBefore = g_RenderEvents.load();
    // Incremented before use, so the first queued frame has index 2 and each later one in this
    // call is one higher.
    int32_t index = 1;
    for (auto _ : state)
    {
        // Frames queued a thousand at a time, outside the measured time.
        if (scene.kit->QueuedFrames() == 0)
        {
            state.PauseTiming();
            for (int i = 0; i < 1000; ++i)
                scene.kit->QueueFrame(ResultsFrame(++index));
            state.ResumeTiming();
        }
        // The order is that of a frame: the camera takes the new results, the mattes look for
        // changes, then the background renders. Post-render goes last because it issues the end
        // event.
        B::Update(scene.camera);
        HideExcessAreaAbstractBehaviour::Update(scene.mattes);
        VideoBackgroundAbstractBehaviour::OnPreRender(scene.background);
        VideoBackgroundAbstractBehaviour::OnPostRender(scene.background);
    }
    // Uses up the rest of the last batch so that the next call starts with an empty queue and its
    // own numbering. With 300 iterations, 700 of the 1000 queued frames are left here. The loop
    // ends because each update takes a frame off the queue.
    while (scene.kit->QueuedFrames() != 0)
        B::Update(scene.camera);
    const int64_t events = g_RenderEvents.load() - eventsBefore;
    const OrvexEngine::Vector3 after = OrvexEngine::Transform::get_localPosition(left);
    // The count is compared as a minimum, since the updates that drain the queue may add events of
    // their own. An error set after the loop marks the run as failed in place of reporting its
    // time.
    if (events < 2 * int64_t(state.iterations()))
        state.SkipWithError("the frame did not issue its two render events to the plug-in");
    else if (!(after == sentinel))
        state.SkipWithError("a frame without a change recomputed the mattes");
}
BENCHMARK(BM_ARFrame)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_VideoMesh64(benchmark::State& state)
{
    Scene& scene = TheScene();
    // The division count is the number of vertices along one side, so 64 gives the 64 * 64 = 4096
    // vertices checked below. It is set once, outside the measured loop.
    scene.plane->mNumDivisions = 64;
    for (auto _ : state)
        BackgroundPlaneAbstractBehaviour::CreateAndSetVideoMesh(scene.plane);
    // Looks at the mesh of the last iteration, after timing has ended, so reading the vertices
    // back costs the measurement nothing.
    if (mrt::ArrayLength(OrvexEngine::Mesh::get_vertices(scene.plane->mMesh)) != 64 * 64)
        state.SkipWithError("the mesh does not have 64 x 64 vertices");
}
BENCHMARK(BM_VideoMesh64)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// A yardstick: it spins for the length of the budget, so the target below compares two benchmarks
// measured in the same way.
void BM_Spin50us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(BM_Spin50us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin1ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(BM_Spin1ms)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

// The targets find their benchmarks by name, so a renamed function needs its string changed here
// too. The factor 1.0 allows the whole budget and no more.
ORVEX_BENCH_TARGET_WITHIN("BM_ARFrame", "BM_Spin50us", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_VideoMesh64", "BM_Spin1ms", 1.0);
