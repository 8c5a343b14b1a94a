// The animator manager's passes: 500 bound animators on a two-layer
// controller (a 1D blend of five clips, 60 curves) through both halves of a
// frame on two workers against one, the pass's own cost per animator with
// a controller that evaluates nothing, and a recorded frame of a four-layer
// working memory, each against a plain baseline of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/AvatarPlayback.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Jobs/JobQueue.h"
#include "bench/support/AnimationEngine.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
// Animators without transforms (their poses written into their outputs)
// over one controller.
struct Crowd
{
    // Plain pointers that the crowd does not own: destroying a Crowd leaves its animators alive.
    std::vector<Animator*> animators;
    // Adds to the crowd. The transform flag and the controller are set before BuildRuntimeRecords,
    // so the records are built from the final settings.
    void Make(AnimatorController* controller, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            GameObject* go = CreateGameObjectWithComponents("crowd", "Transform", "Animator", nullptr);
            Animator* animator = go->QueryComponent<Animator>();
            animator->m_HasTransformHierarchy = false;
            animator->SetRuntimeAnimatorController(controller);
            animator->BuildRuntimeRecords();
            animators.push_back(animator);
        }
    }
    // Plays one frame of 1/60 second and returns only when it is finished. Waiting on every
    // animator's fence puts the jobs inside the measured time, and it leaves none running when the
    // next frame starts or the job queue is replaced.
    void Frame(bool onJobs)
    {
        UpdateAnimatorsPass(animators.data(), animators.size(), true, true, 1.0f / 60.0f, 1.0f / 60.0f, onJobs);
        for (Animator* animator : animators)
            SyncFence(animator->GetJobFence());
    }
    // True only if every animator's last frame evaluated at least one clip, so one idle animator
    // fails the whole crowd. An empty crowd gives true.
    bool Evaluated() const
    {
        for (const Animator* animator : animators)
        {
            const AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
            // The tests run left to right, so each pointer is known to be set before it is
            // followed.
            if (block.workspace == nullptr || block.workspace->m_ControllerWorkspace == nullptr ||
                block.workspace->m_ControllerWorkspace->evaluatedClipCount == 0)
                return false;
        }
        return true;
    }
};

// Everything the benchmarks share, built once. The controllers play clips made from the one muscle
// holder, which lives as long as they do because the scene is never deleted.
struct Scene
{
    orvex::test::MuscleClipHolder muscle;
    AnimatorController* played = nullptr;
    AnimatorController* empty = nullptr;
    AnimatorController* fourLayers = nullptr;
    Crowd crowd, idle;
    Animator* recorded = nullptr;
    Scene()
    {
        orvex::bench::StartAnimationEngine();
        orvex::test::MuscleClipSpec clip;
        clip.denseCurves = 60;
        clip.denseFrames = 90;
        orvex::test::BuildMuscleClip(muscle, clip);
        orvex::test::ControllerSpec spec;
        spec.firstTreeClips = 5;
        played = Controller(spec, 2, true);
        // No layer: the pass has nothing to evaluate.
        empty = Controller(orvex::test::ControllerSpec(), 0, false);
        orvex::test::ControllerSpec four;
        four.extraLayers = 1;
        fourLayers = Controller(four, 4, true);
        crowd.Make(played, 500);
        idle.Make(empty, 500);
        // This crowd is local, but its animator stays valid after the constructor through the
        // pointer kept in recorded.
        Crowd one;
        one.Make(fourLayers, 1);
        recorded = one.animators[0];
        recorded->m_RecorderMode = Animator::kRecorderRecord;
        recorded->GetRecorder().SetFrameCapacity(16);
        // A queue has to exist before the first frame on jobs; Workers replaces it later.
        CreateJobQueue(1);
        // Untimed frames, so that first-time work is done before any measurement and the recorded
        // animator has played before RecordFrame is timed.
        for (int frame = 0; frame < 3; ++frame)
        {
            crowd.Frame(true);
            idle.Frame(true);
            one.Frame(false);
        }
    }
    // Makes a controller from the spec, then cuts it to the wanted number of layers. OnAfterLoad
    // comes last so that it sees the edited constant and the added clips.
    AnimatorController* Controller(const orvex::test::ControllerSpec& spec, uint32_t layers, bool clips)
    {
        AnimatorController* controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller, spec);
        galvrin::ControllerConstant& constant = *controller->GetControllerConstant();
        // Must not exceed the layers that BuildController made for the spec, since the loop
        // follows every entry of m_LayerArray below this count. Zero skips the loop and leaves
        // nothing to evaluate.
        constant.m_LayerCount = layers;
        for (uint32_t l = 0; l < layers; ++l)
        {
            // Without masks or IK passes, the layers cost only their own evaluation.
            constant.m_LayerArray[l]->m_SkeletonMask.Reset();
            constant.m_LayerArray[l]->m_IKPass = false;
        }
        if (clips)
            orvex::test::AddSharedClips(*controller, muscle);
        controller->OnAfterLoad(0);
        return controller;
    }
    // The pass's jobs on the given workers, the main thread helping.
    static void Workers(unsigned count)
    {
        // The old queue goes before the new one is made. This relies on no pass being in flight,
        // which Frame ensures by waiting on the fences.
        DestroyJobQueue();
        CreateJobQueue(count);
    }
};

Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

// The queue is swapped before the loop, so starting threads is not timed. The check afterwards
// looks at the state left by the last frame.
void BothHalves(benchmark::State& state, unsigned workers)
{
    Scene& scene = TheScene();
    Scene::Workers(workers);
    for (auto _ : state)
        scene.crowd.Frame(true);
    if (!scene.crowd.Evaluated())
        state.SkipWithError("an animator played nothing");
}
void BM_BothHalves500On2Workers(benchmark::State& state)
{
    BothHalves(state, 2);
}
BENCHMARK(BM_BothHalves500On2Workers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
void BM_BothHalves500On1Worker(benchmark::State& state)
{
    BothHalves(state, 1);
}
BENCHMARK(BM_BothHalves500On1Worker)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// 500 animators whose controller has no layer: what the pass costs them.
void BM_PassOf500WithAnEmptyController(benchmark::State& state)
{
    Scene& scene = TheScene();
    // Set here because the queue may still have two workers from an earlier benchmark.
    Scene::Workers(1);
    for (auto _ : state)
        scene.idle.Frame(true);
}
BENCHMARK(BM_PassOf500WithAnEmptyController)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// A frame of a four-layer working memory into a ring of 16.
void BM_RecordFrame4Layers(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.recorded->RecordFrame(1.0f / 60.0f);
    // A negative start index is taken to mean that the recorder holds no frame.
    if (scene.recorded->GetRecorder().GetStartIndex() < 0)
        state.SkipWithError("nothing was recorded");
}
BENCHMARK(BM_RecordFrame4Layers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// One budget for each target below that has no measured baseline: 1,000 microseconds for the empty
// pass and 50 for the recorded frame.
BENCHMARK(Budget)->Arg(1000)->Arg(50)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_BothHalves500On2Workers", "BM_BothHalves500On1Worker", 1.6);
// 500 animators at 2 us each.
ORVEX_BENCH_TARGET_WITHIN("BM_PassOf500WithAnEmptyController", "Budget/1000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RecordFrame4Layers", "Budget/50", 1.0);
