// Animator foundations: the controller binding set of 20 clips of 60
// bindings each (some shared between clips, as a controller's clips share
// their bones) against a 2 millisecond budget, and the compact copy of a
// played humanoid's 4-layer working memory against a 50 microsecond budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorMemoryCopy.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "bench/support/AnimationEngine.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
void StartEngine()
{
    orvex::bench::StartAnimationEngine();
}

struct BindingScene
{
    galvrin::memory::ChainedAllocator allocator{1 << 16};
    galvrin::ControllerConstant* constant = nullptr;
    orvex::test::MuscleClipHolder clips[20];
    std::vector<const galvrin::ClipMuscleConstant*> muscles;
    BindingScene()
    {
        StartEngine();
        constant = orvex::test::BuildControllerConstant(allocator);
        orvex::test::MuscleClipSpec spec;
        spec.denseCurves = 60;
        spec.denseFrames = 2;
        for (int c = 0; c < 20; ++c)
        {
            orvex::test::BuildMuscleClip(clips[c], spec);
            // Half of each clip's values its own, half shared by all.
            galvrin::ValueConstant* values = clips[c].constant->m_Clip->m_Binding->m_ValueArray.Get();
            for (uint32_t v = 30; v < 60; ++v)
                values[v].m_ID = 0x200000u + static_cast<uint32_t>(c) * 64 + v;
            muscles.push_back(clips[c].constant);
        }
    }
};

void BM_BuildControllerBindingSet20x60(benchmark::State& state)
{
    static BindingScene* scene = new BindingScene();
    uint64_t values = 0;
    for (auto _ : state)
    {
        galvrin::memory::ChainedAllocator built(1 << 16);
        galvrin::AnimationSetBindings* bindings = galvrin::BuildControllerBindingSet(
            *scene->constant, scene->muscles.data(), static_cast<uint32_t>(scene->muscles.size()), built);
        values += bindings != nullptr && bindings->values != nullptr ? bindings->values->m_Count : 0;
    }
    if (values != uint64_t(state.iterations()) * (30 + 20 * 30))
        state.SkipWithError("the set holds other values than the clips bind");
}
BENCHMARK(BM_BuildControllerBindingSet20x60)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

struct PlayedMemory
{
    orvex::test::AvatarHolder humanoid;
    orvex::test::MuscleClipHolder muscle;
    Animator* animator = nullptr;
    PlayedMemory()
    {
        StartEngine();
        orvex::test::BuildHumanoidAvatar(humanoid);
        orvex::test::MuscleClipSpec clip;
        clip.denseCurves = 194;
        clip.denseFrames = 30;
        orvex::test::BuildMuscleClip(muscle, clip);
        AnimatorController* controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::ControllerSpec spec;
        spec.extraLayers = 1;
        orvex::test::BuildController(*controller, spec);
        orvex::test::AddSharedClips(*controller, muscle);
        controller->OnAfterLoad(0);
        GameObject* go = CreateGameObjectWithComponents("played", "Transform", "Animator", nullptr);
        animator = go->QueryComponent<Animator>();
        animator->m_HasTransformHierarchy = false;
        animator->SetAvatarConstant(humanoid.constant);
        animator->SetRuntimeAnimatorController(controller);
        for (int frame = 0; frame < 3; ++frame)
            UpdateAnimatorsPass(&animator, 1, 0.05f, false);
    }
};

void BM_CopyAnimatorMemory4Layers(benchmark::State& state)
{
    static PlayedMemory* played = new PlayedMemory();
    const galvrin::AvatarMemory* memory = played->animator->GetEvaluationBlock().memory;
    if (memory == nullptr || memory->m_ControllerMemory.IsNull() || memory->m_ControllerMemory->m_LayerCount != 4)
    {
        state.SkipWithError("no 4-layer memory");
        return;
    }
    std::vector<uint8_t> block(1 << 20);
    uint64_t size = 0;
    for (auto _ : state)
    {
        galvrin::memory::InPlaceAllocator into(block.data(), block.size());
        benchmark::DoNotOptimize(galvrin::CopyAnimatorMemory(*memory, into, size));
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CopyAnimatorMemory4Layers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(2000)->Arg(50)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_BuildControllerBindingSet20x60", "Budget/2000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CopyAnimatorMemory4Layers", "Budget/50", 1.0);
