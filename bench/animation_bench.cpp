// Animator controllers and animator records: reading a 200-state controller
// constant natively against reading the same bytes as 32-bit words through
// the same cached reader; an animator's record set-up and teardown (the
// sample controller, a humanoid avatar) against a 50 microsecond budget;
// path hashes of node names against the engine's CRC32Update over the same
// names; a 60-curve streamed clip played forward against evaluating the
// same number of cubic pieces from a plain array; one frame of the
// state-machine pass of a controller in a transition against a 3
// microsecond budget; a freeform directional node of 9 children against a
// 1 microsecond budget. The animators' update pass: 500 humanoids (two
// layers, a 1D tree of 5 clips of 134 human and 60 generic curves, foot IK,
// two hand goals from the IK callback, retargeting, write-back) on a queue
// of one worker with the main thread helping against the same pass inline;
// one such animator's frame against a 60 microsecond budget and a generic
// animator's frame of that controller against a 20 microsecond budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/BlendTrees.h"
#include "Runtime/Galvrin/ClipCurves.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/StateMachines.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Utilities/CRC32.h"
#include "bench/support/AnimationEngine.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
// Each fixture constructor below calls this before it builds engine objects. The fixtures are made
// on first use, so whichever benchmark runs first starts the engine, and later calls find it
// started.
void StartEngine()
{
    orvex::bench::StartAnimationEngine();
}

// One 200-state controller, built once and written out as bytes. The native read and the plain
// word read both take these bytes as input, which makes their times comparable.
struct StoredController
{
    orvex::test::ControllerHolder holder;
    dynamic_array<uint8_t> bytes;
    StoredController()
    {
        StartEngine();
        orvex::test::ControllerSpec spec;
        spec.states = 200;
        orvex::test::BuildController(holder, spec);
        bytes = orvex::test::WriteValueBytes(holder);
    }
};

// Built on the first call and never deleted, so no destructor runs at exit.
StoredController& Stored()
{
    static StoredController* stored = new StoredController();
    return *stored;
}

void BM_ReadController200(benchmark::State& state)
{
    StoredController& stored = Stored();
    uint64_t states = 0;
    for (auto _ : state)
    {
        // A new holder for each iteration, so nothing is left over from the previous read; its
        // destruction is part of the measured time.
        orvex::test::ControllerHolder read;
        MemoryCacheReader cacher(stored.bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, stored.bytes.size());
        reader.Transfer(read, "Base");
        reader.EndRead();
        // Each good read adds 200 and a read without a constant adds 0. After 1000 iterations the
        // sum must be 200000, so a single failed read shows up in the check below.
        states += read.constant != nullptr ? read.constant->m_StateMachineArray[0]->m_StateConstantCount : 0;
    }
    if (states != uint64_t(state.iterations()) * 200)
        state.SkipWithError("the controller was not read");
}
BENCHMARK(BM_ReadController200)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadSameWords(benchmark::State& state)
{
    StoredController& stored = Stored();
    // Whole words only: up to 3 bytes at the end are left out.
    const size_t words = stored.bytes.size() / 4;
    uint64_t sum = 0;
    for (auto _ : state)
    {
        MemoryCacheReader cacher(stored.bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, stored.bytes.size());
        // The words go through the reader inside a StreamReadTransfer that is set up and ended as
        // in BM_ReadController200. What differs between the two times is the work of transferring
        // the fields.
        CachedReader& cached = reader.GetCachedReader();
        for (size_t i = 0; i < words; ++i)
        {
            uint32_t word;
            cached.Read(word);
            sum += word;
        }
        reader.EndRead();
    }
    // Uses the sum, so that the compiler cannot drop the reads.
    orvex::bench::KeepValue(sum);
}
BENCHMARK(BM_ReadSameWords)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// An animator with a humanoid avatar and the sample controller, ready for SetupController. The
// controller is filled before OnAfterLoad, and the animator gets the avatar before the controller.
struct AnimatorScene
{
    orvex::test::AvatarHolder humanoid;
    AnimatorController* controller;
    Animator* animator;
    AnimatorScene()
    {
        StartEngine();
        orvex::test::BuildHumanoidAvatar(humanoid);
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        controller->OnAfterLoad(0);
        GameObject* go = CreateGameObjectWithComponents("animated", "Transform", "Animator", nullptr);
        animator = go->QueryComponent<Animator>();
        animator->SetAvatarConstant(humanoid.constant);
        animator->SetRuntimeAnimatorController(controller);
    }
};

void BM_AnimatorSetupAndTeardown(benchmark::State& state)
{
    // Static, so building the scene happens once and outside the timed loop.
    static AnimatorScene* scene = new AnimatorScene();
    uint64_t built = 0;
    for (auto _ : state)
    {
        built += scene->animator->SetupController() ? 1 : 0;
        // Drops the records again, so that the next iteration has to build them from nothing
        // instead of meeting those of the last one.
        scene->animator->ClearRuntimeRecords();
    }
    if (built != uint64_t(state.iterations()))
        state.SkipWithError("the animator built no records");
}
BENCHMARK(BM_AnimatorSetupAndTeardown)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// 256 distinct names: odd numbers give a LeftHand name and even ones a RightUpLeg name, so 3 ends
// in "LeftHand3" and 4 in "RightUpLeg4". Both hash benchmarks walk this same list.
const std::vector<std::string>& Names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int i = 0; i < 256; ++i)
            made.push_back("mixamorig:" + std::string(i % 2 ? "LeftHand" : "RightUpLeg") + std::to_string(i));
        return made;
    }();
    return names;
}

void BM_AppendPathHash(benchmark::State& state)
{
    const std::vector<std::string>& names = Names();
    uint32_t sum = 0;
    for (auto _ : state)
        for (const std::string& name : names)
        {
            const char* text = name.c_str();
            // Keeps the compiler from using what it knows about the text. The CRC32Update loop
            // does the same, so the cost falls on both sides.
            orvex::bench::HideValue(text);
            // Only the pointer is passed, so the function has to find the end of the text itself.
            sum += galvrin::AppendPathHash(0xFFFFFFFFu, text);
        }
    orvex::bench::KeepValue(sum);
}
BENCHMARK(BM_AppendPathHash)->Apply(orvex::bench::Measure<300, 3>);

void BM_CRC32Update(benchmark::State& state)
{
    const std::vector<std::string>& names = Names();
    uint32_t sum = 0;
    for (auto _ : state)
        for (const std::string& name : names)
        {
            const char* text = name.c_str();
            orvex::bench::HideValue(text);
            // The strlen belongs to the measured work, since AppendPathHash is not given a length
            // either.
            sum += CRC32Update(0xFFFFFFFFu, text, std::strlen(text));
        }
    orvex::bench::KeepValue(sum);
}
BENCHMARK(BM_CRC32Update)->Apply(orvex::bench::Measure<300, 3>);

// A 60-curve streamed clip of keys every 1/30 s, played forward at 60 fps
// (its memory advanced one frame a call, back to the start after a second).
struct StreamedClip60
{
    orvex::test::MuscleClipHolder holder;
    std::vector<float> cache;
    galvrin::ClipMemory memory;
    std::vector<float> pieces;  // the same 60 cubic pieces as a plain array
    StreamedClip60()
    {
        StartEngine();
        // 60 curves with 31 keys each: 31 keys 1/30 s apart leave 30 gaps, which is the one second
        // the benchmark plays.
        orvex::test::BuildMuscleClip(holder, {60, 31, 0, 0, 0, false});
        // Five floats for each of the 60 curves, 300 in all. The memory below keeps a raw pointer
        // into this vector, so it must not be resized afterwards, and a copy of the struct would
        // still point at the first one's cache.
        cache.assign(5 * 60, 0.0f);
        memory.m_StreamedCache = cache.data();
        memory.m_StreamedCount = 60;
        for (int c = 0; c < 60; ++c)
            for (float k : {0.0f, 0.25f, -0.5f, 1.0f + float(c), 2.0f})
                pieces.push_back(k);
    }
};

StreamedClip60& Clip60()
{
    static StreamedClip60* clip = new StreamedClip60();
    return *clip;
}

void BM_EvaluateStreamedClip60(benchmark::State& state)
{
    StreamedClip60& clip = Clip60();
    float values[60];
    int frame = 0;
    for (auto _ : state)
    {
        const float time = float(frame) / 60.0f;
        // Frames run from 0 to 59, so time goes from 0 to 59/60 s and then falls back to 0.
        frame = frame == 59 ? 0 : frame + 1;
        // The memory carries over from call to call; resetting it here would measure a first
        // evaluation each time instead of forward play.
        galvrin::EvaluateClip(*clip.holder.constant->m_Clip, time, clip.memory, values);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_EvaluateStreamedClip60)->Apply(orvex::bench::Measure<300, 3>);

void BM_EvaluateCubicPieces60(benchmark::State& state)
{
    StreamedClip60& clip = Clip60();
    float values[60];
    int frame = 0;
    for (auto _ : state)
    {
        const float time = float(frame) / 60.0f;
        frame = frame == 59 ? 0 : frame + 1;
        const float* p = clip.pieces.data();
        // Hidden afresh in each iteration, so the constant pieces cannot be folded into the code
        // or moved out of the loop.
        orvex::bench::HideValue(p);
        for (int c = 0; c < 60; ++c, p += 5)
        {
            const float u = time - p[0];
            // p[0] is the start time and p[1] to p[4] are the coefficients from the cubic term
            // down to the constant. For curve 2 the piece is 0, 0.25, -0.5, 3, 2; at time 0.5 that
            // gives ((0.125 - 0.5) * 0.5 + 3) * 0.5 + 2 = 3.40625.
            values[c] = ((p[1] * u + p[2]) * u + p[3]) * u + p[4];
        }
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_EvaluateCubicPieces60)->Apply(orvex::bench::Measure<300, 3>);

// The sample controller with state 0 blending five clips on a 1D tree: its
// base layer and the synced layer play the state machine (the third layer
// has none). The pass is advanced until the exit time starts the transition
// to state 1; each measured frame starts from that frame's memory.
struct TransitionScene
{
    AnimatorController* controller;
    Animator* animator;
    // The memory of the first state machine as it was on the frame that entered the transition.
    galvrin::StateMachineMemory snapshot;
    TransitionScene()
    {
        StartEngine();
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::ControllerSpec spec;
        spec.firstTreeClips = 5;
        orvex::test::BuildController(*controller, spec);
        controller->OnAfterLoad(0);
        GameObject* go = CreateGameObjectWithComponents("stepped", "Transform", "Animator", nullptr);
        animator = go->QueryComponent<Animator>();
        animator->SetRuntimeAnimatorController(controller);
        // Has to come before the loop, because Memory() follows pointers into the records this
        // builds without checking them.
        animator->SetupController();
        // Stops after 120 passes, 2 seconds at 60 fps, if no transition starts. The snapshot is
        // then not in a transition, which the benchmark tests before it measures.
        for (int frame = 0; frame < 120 && !Memory().m_InTransition; ++frame)
            Pass();
        snapshot = Memory();
    }
    // Returns a reference to the live memory, not a copy, so assigning to it rewinds the state
    // machine.
    galvrin::StateMachineMemory& Memory()
    {
        return *animator->GetEvaluationBlock().memory->m_ControllerMemory->m_StateMachineMemory[0];
    }
    void Pass()
    {
        // Prepares the input for a step of 1/60 s before the pass reads it.
        animator->PrepareFrame(1.0f / 60.0f);
        AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
        // Called directly instead of through UpdateAnimatorsPass, so the time covers the state
        // machines and not the rest of an animator's frame.
        galvrin::EvaluateStateMachines(block.avatarConstant, *block.input, *block.output, *block.memory,
                                       *block.workspace, block.controllerConstant,
                                       block.animationSetHolder->animationSet);
    }
};

void BM_StateMachinePassInTransition(benchmark::State& state)
{
    static TransitionScene* scene = new TransitionScene();
    if (!scene->snapshot.m_InTransition)
    {
        state.SkipWithError("the state machine never started its transition");
        return;
    }
    uint64_t inTransition = 0;
    for (auto _ : state)
    {
        // Without this the transition would move on by a frame per iteration and finally end, and
        // the loop would be timing another kind of frame.
        scene->Memory() = scene->snapshot;
        scene->Pass();
        // Looked at after the pass: the snapshot must leave at least one more frame of transition,
        // or the count falls short of the iterations.
        inTransition += scene->Memory().m_InTransition ? 1 : 0;
    }
    if (inTransition != uint64_t(state.iterations()))
        state.SkipWithError("the frame left the transition");
}
BENCHMARK(BM_StateMachinePassInTransition)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// A freeform directional node: a centre and eight children on two rings,
// every child a neighbour of every other; the parameter point circles.
void BM_FreeformDirectional9(benchmark::State& state)
{
    // Declared before the node because the lambda below allocates from it. Both are built once and
    // never freed.
    static galvrin::memory::ChainedAllocator* allocator = new galvrin::memory::ChainedAllocator(4096);
    static galvrin::BlendTreeNodeConstant* node = [] {
        auto* made = galvrin::memory::New<galvrin::BlendTreeNodeConstant>(*allocator);
        made->m_BlendType = galvrin::kBlendFreeformDirectional2D;
        galvrin::SetArrayCount(made->m_ChildCount, made->m_ChildIndices, *allocator, 9);
        std::vector<Vector2f> positions{Vector2f(0, 0)};
        for (int c = 0; c < 8; ++c)
        {
            // Steps of an eighth of a turn. Even children lie at radius 1 and odd ones at radius
            // 2: c = 1 gives about (1.414, 1.414) and c = 2 about (0, 1). With the centre that
            // makes nine positions, one for each child.
            const float angle = 0.78539816f * float(c);
            const float radius = c % 2 == 0 ? 1.0f : 2.0f;
            positions.push_back(Vector2f(radius * std::cos(angle), radius * std::sin(angle)));
        }
        // The children take the indices 1 to 9; with index 0 that makes the 10 entries of the
        // arrays below.
        for (uint32_t c = 0; c < 9; ++c)
            made->m_ChildIndices[c] = c + 1;
        made->m_Blend2dData.Set(&orvex::test::MakeBlend2dData(*allocator, positions, true));
        return made;
    }();
    // The workspace only points at these arrays, so they have to outlive the loop, and its count
    // has to match their length of 10.
    float nodeWeights[10], childWeights[10];
    uint32_t neighbours[10];
    galvrin::BlendScratch2D scratch[10];
    galvrin::BlendTreeNodeWorkspace workspace;
    workspace.nodeWeights = nodeWeights;
    workspace.childWeights = childWeights;
    workspace.limitingNeighbours = neighbours;
    workspace.scratch2D = scratch;
    workspace.count = 10;
    int step = 0;
    float sum = 0.0f;
    for (auto _ : state)
    {
        // Steps 0 to 62 turn the point from 0 to 6.2 radians, just short of a full circle of about
        // 6.283, and then start over. Its radius of 1.5 runs between the two rings.
        const float angle = 0.1f * float(step);
        step = step == 62 ? 0 : step + 1;
        const float x = 1.5f * std::cos(angle), y = 1.5f * std::sin(angle);
        galvrin::ComputeBlendWeights(*node, workspace, childWeights, x, y);
        // step % 9 stays within the nine children, and reading a different weight each time keeps
        // the results in use.
        sum += childWeights[step % 9];
    }
    orvex::bench::KeepValue(sum);
}
BENCHMARK(BM_FreeformDirectional9)->Apply(orvex::bench::Measure<300, 3>);

// ---- the animators' update pass

// Both hands reach for a point in front of the body.
void ReachWithBothHands(Animator& animator, uint32_t)
{
    // The callback is set for the generic animator too; an animator without a human pose has no
    // goals to write.
    galvrin::HumanPose* pose = animator.GetEvaluationBlock().output->m_HumanPoseOutput;
    if (pose == nullptr)
        return;
    // Goals 2 and 3 are the hands. They get mirrored targets, x = 0.2 for hand 2 and x = -0.2 for
    // hand 3.
    for (int hand = 2; hand < 4; ++hand)
    {
        galvrin::HumanGoal& goal = pose->m_GoalArray[hand];
        goal.m_X.t = galvrin::float4{hand == 2 ? 0.2f : -0.2f, 1.2f, 0.4f, 0.0f};
        goal.m_WeightT = 1.0f;
        goal.m_WeightR = 0.5f;
    }
}

// 500 humanoids and one generic animator on a single controller. The queue must exist before the
// first pass, the controller must be complete before OnAfterLoad, and the animators' records are
// built after that. The last step runs a few passes so that the benchmarks start from a settled
// state.
struct AnimatorCrowd
{
    orvex::test::AvatarHolder humanoid, generic;
    orvex::test::MuscleClipHolder muscle;
    AnimatorController* controller = nullptr;
    std::vector<Animator*> humanoids;
    Animator* genericAnimator = nullptr;
    explicit AnimatorCrowd(size_t count)
    {
        StartEngine();
        // The pass's jobs on one worker, the main thread helping.
        CreateJobQueue(1);
        orvex::test::BuildHumanoidAvatar(humanoid);
        orvex::test::BuildChainAvatar(generic, 20);
        orvex::test::MuscleClipSpec clip;
        // 134 human curves and 60 generic ones make 194; over 90 frames that is 17460 sampled
        // values in the clip.
        clip.denseCurves = galvrin::kHumanCurveCount + 60;
        clip.denseFrames = 90;
        orvex::test::BuildMuscleClip(muscle, clip);
        muscle.constant->m_LoopBlend = true;
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::ControllerSpec spec;
        spec.firstTreeClips = 5;
        orvex::test::BuildController(*controller, spec);
        // Two layers (the sample's third, without a state machine, left
        // out), writing every value; the base layer's IK pass sets the hands.
        galvrin::ControllerConstant& constant = *controller->GetControllerConstant();
        // Changed before any animator builds records from this constant; lowering the count later
        // would leave records made for three layers.
        constant.m_LayerCount = 2;
        for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
        {
            constant.m_LayerArray[l]->m_SkeletonMask.Reset();
            constant.m_LayerArray[l]->m_IKPass = l == 0;
        }
        orvex::test::AddSharedClips(*controller, muscle);
        controller->OnAfterLoad(0);
        // Goes one past count on purpose: with 500, indices 0 to 499 become humanoids and index
        // 500 the generic animator.
        for (size_t i = 0; i <= count; ++i)
        {
            GameObject* go = CreateGameObjectWithComponents("crowd", "Transform", "Animator", nullptr);
            Animator* animator = go->QueryComponent<Animator>();
            animator->m_HasTransformHierarchy = false;
            animator->SetAvatarConstant(i < count ? humanoid.constant : generic.constant);
            animator->SetRuntimeAnimatorController(controller);
            animator->BuildRuntimeRecords();
            // The input is null if the records could not be built; Posed() then reports a humanoid
            // without them.
            if (animator->GetEvaluationBlock().input != nullptr)
                animator->GetEvaluationBlock().input->m_StabilizeFeet = 1;
            (i < count ? humanoids.push_back(animator) : void(genericAnimator = animator));
        }
        // Set once for the process rather than for one animator, so it stays in place for
        // benchmarks that run later. The warm-up after it runs on jobs, inline and on jobs again,
        // so both paths have been used before timing starts.
        SetAnimatorIKPassCallback(ReachWithBothHands);
        // Past the first frames (entry, first evaluation).
        for (int frame = 0; frame < 3; ++frame)
            Run(frame % 2 == 0);
    }
    // Updates the humanoids only; the generic animator is not in the list and is advanced by its
    // own benchmark.
    void Run(bool onJobs)
    {
        UpdateAnimatorsPass(humanoids.data(), humanoids.size(), 1.0f / 60.0f, onJobs);
        // Waiting on each fence puts the jobs' work inside the measured time, and keeps the next
        // pass or Posed() from touching records a job is still writing.
        for (Animator* animator : humanoids)
            SyncFence(animator->GetJobFence());
    }
    // The null test comes first because the flag lies inside the memory. One humanoid without a
    // finished pose is enough for false.
    bool Posed() const
    {
        for (Animator* animator : humanoids)
            if (animator->GetEvaluationBlock().memory == nullptr ||
                !animator->GetEvaluationBlock().memory->m_SkeletonPoseOutputReady)
                return false;
        return true;
    }
};

AnimatorCrowd& Crowd()
{
    // Shared by four benchmarks, so the animators carry on from wherever the previous one left
    // them.
    static AnimatorCrowd* crowd = new AnimatorCrowd(500);
    return *crowd;
}

void BM_AnimatorsPass500OnJobs(benchmark::State& state)
{
    AnimatorCrowd& crowd = Crowd();
    for (auto _ : state)
        crowd.Run(true);
    if (!crowd.Posed())
        state.SkipWithError("an animator has no pose");
}
BENCHMARK(BM_AnimatorsPass500OnJobs)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_AnimatorsPass500Inline(benchmark::State& state)
{
    // The same crowd as the job version, so the flag passed to Run is the only difference between
    // the two.
    AnimatorCrowd& crowd = Crowd();
    for (auto _ : state)
        crowd.Run(false);
    if (!crowd.Posed())
        state.SkipWithError("an animator has no pose");
}
BENCHMARK(BM_AnimatorsPass500Inline)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_HumanoidAnimatorFrame(benchmark::State& state)
{
    AnimatorCrowd& crowd = Crowd();
    // The pass takes an array of pointers, so the address of this one variable serves as an array
    // of length 1. It runs inline, so no fence is waited on.
    Animator* one = crowd.humanoids[0];
    for (auto _ : state)
        UpdateAnimatorsPass(&one, 1, 1.0f / 60.0f, false);
    if (!crowd.Posed())
        state.SkipWithError("an animator has no pose");
}
BENCHMARK(BM_HumanoidAnimatorFrame)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_GenericAnimatorFrame(benchmark::State& state)
{
    AnimatorCrowd& crowd = Crowd();
    Animator* one = crowd.genericAnimator;
    for (auto _ : state)
        UpdateAnimatorsPass(&one, 1, 1.0f / 60.0f, false);
    // The workspace is tested before it is followed. The count is what the last frame left, and
    // zero means that frame evaluated no clip.
    if (one->GetEvaluationBlock().workspace == nullptr ||
        one->GetEvaluationBlock().workspace->m_ControllerWorkspace->evaluatedClipCount == 0)
        state.SkipWithError("the generic animator played nothing");
}
BENCHMARK(BM_GenericAnimatorFrame)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Spins for the given number of microseconds. This turns a fixed time limit into a benchmark that
// the targets below can compare against like any other.
void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// Each Arg names a variant such as "Budget/60", which the targets refer to by that text. An Arg
// can only go once no target uses its name.
BENCHMARK(Budget)->Arg(60)->Arg(50)->Arg(20)->Arg(3)->Arg(1)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

// The second name is the yardstick: if the plain words take 100 microseconds, the controller may
// take 300.
ORVEX_BENCH_TARGET_WITHIN("BM_ReadController200", "BM_ReadSameWords", 3.0);
// With a factor of 1.0 the budget itself is the limit, here 50 microseconds for one set-up and
// teardown.
ORVEX_BENCH_TARGET_WITHIN("BM_AnimatorSetupAndTeardown", "Budget/50", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_AppendPathHash", "BM_CRC32Update", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_EvaluateStreamedClip60", "BM_EvaluateCubicPieces60", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_StateMachinePassInTransition", "Budget/3", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FreeformDirectional9", "Budget/1", 1.0);
// One worker and the main thread could at best halve the time, a factor of 2. The target asks for
// 1.7, so an inline pass of 1700 microseconds has to come down to 1000 on jobs.
ORVEX_BENCH_TARGET_FASTER("BM_AnimatorsPass500OnJobs", "BM_AnimatorsPass500Inline", 1.7);
ORVEX_BENCH_TARGET_WITHIN("BM_HumanoidAnimatorFrame", "Budget/60", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_GenericAnimatorFrame", "Budget/20", 1.0);
