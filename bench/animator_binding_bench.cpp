// Animator foundations: the controller binding set of 20 clips of 60
// bindings each (some shared between clips, as a controller's clips share
// their bones) against a 2 millisecond budget, the compact copy of a
// played humanoid's 4-layer working memory against a 50 microsecond budget,
// binding a controller's position, rotation and scale curves to a
// hierarchy of 60 transforms against a 500 microsecond budget, and writing
// those values back against storing them into the transforms directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorBinding.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorMemoryCopy.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "bench/support/AnimationEngine.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
// Times the steps that tie clips to a hierarchy: building a binding set, copying an animator's
// memory, binding curves to transforms and writing a frame of values back. Each fixture is made on
// first use, starts the engine itself through this function and is never deleted, so raw pointers
// between its members stay valid. The hierarchy fixture serves the last two steps and the
// direct-store baseline: its curves are bound once for FrameValues, whose arrays use the same
// index as the list of transforms. Results are checked after the loops where a failed call could
// pass for a fast one.
void StartEngine()
{
    orvex::bench::StartAnimationEngine();
}

// Twenty clips and a controller constant, with the muscle and generic binding lists kept in the
// same order, so that index c means the same clip in both.
struct BindingScene
{
    // Holds the controller constant's memory, so it has to live as long as the constant is used.
    galvrin::memory::ChainedAllocator allocator{1 << 16};
    galvrin::ControllerConstant* constant = nullptr;
    orvex::test::MuscleClipHolder clips[20];
    std::vector<const galvrin::ClipMuscleConstant*> muscles;
    dynamic_array<GenericBinding> bindings[20];
    // Each entry points into the storage of bindings[c], so those arrays must not grow once their
    // entry is made.
    std::vector<galvrin::ClipGenericBindings> generic;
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
            // Values 0 to 29 keep the IDs that every clip has from the fixture, and 30 to 59 get
            // IDs of their own. The step of 64 is larger than any v, so clips cannot collide: clip
            // 0 takes offsets 30 to 59 and clip 1 takes 94 to 123.
            for (uint32_t v = 30; v < 60; ++v)
                values[v].m_ID = 0x200000u + static_cast<uint32_t>(c) * 64 + v;
            muscles.push_back(clips[c].constant);
            // Derived from the values after their IDs are changed; done earlier, the bindings
            // would carry the old IDs and all clips would look alike.
            orvex::test::GenericBindingsOfValues(*clips[c].constant, bindings[c]);
            generic.push_back(galvrin::ClipGenericBindings{bindings[c].data(), static_cast<uint32_t>(bindings[c].size())});
        }
    }
};

void BM_BuildControllerBindingSet20x60(benchmark::State& state)
{
    static BindingScene* scene = new BindingScene();
    uint64_t values = 0;
    for (auto _ : state)
    {
        // A new allocator for every build, so each starts from nothing and its memory goes at the
        // end of the iteration. Both are part of the time.
        galvrin::memory::ChainedAllocator built(1 << 16);
        galvrin::AnimationSetBindings* bindings = galvrin::BuildControllerBindingSet(
            *scene->constant, scene->muscles.data(), static_cast<uint32_t>(scene->muscles.size()), built,
            scene->generic.data());
        // A null result counts as zero values, so a failed build shows up in the total instead of
        // crashing here.
        values += bindings != nullptr && bindings->values != nullptr ? bindings->values->m_Count : 0;
    }
    // 30 shared values plus 20 times 30 separate ones make 630 a build. Had the shared ones not
    // been merged, it would be 20 * 60 = 1,200.
    if (values != uint64_t(state.iterations()) * (30 + 20 * 30))
        state.SkipWithError("the set holds other values than the clips bind");
}
BENCHMARK(BM_BuildControllerBindingSet20x60)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// An animator that has really played, so that the memory being copied is in the state frames leave
// behind. The avatar and clip holders are members because the animator and controller are set up
// from their constants.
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
        // With this, the fixture controller has the four layers that the benchmark insists on
        // before it measures.
        spec.extraLayers = 1;
        orvex::test::BuildController(*controller, spec);
        orvex::test::AddSharedClips(*controller, muscle);
        controller->OnAfterLoad(0);
        GameObject* go = CreateGameObjectWithComponents("played", "Transform", "Animator", nullptr);
        animator = go->QueryComponent<Animator>();
        animator->m_HasTransformHierarchy = false;
        animator->SetAvatarConstant(humanoid.constant);
        animator->SetRuntimeAnimatorController(controller);
        // The evaluation block gets its memory by playing, so a few frames run before anything is
        // copied. The address of the single pointer serves as an array of one animator.
        for (int frame = 0; frame < 3; ++frame)
            UpdateAnimatorsPass(&animator, 1, 0.05f, false);
    }
};

void BM_CopyAnimatorMemory4Layers(benchmark::State& state)
{
    static PlayedMemory* played = new PlayedMemory();
    const galvrin::AvatarMemory* memory = played->animator->GetEvaluationBlock().memory;
    // Checked before the loop: with a missing memory there is nothing to copy, and with another
    // layer count the time would not answer the budget.
    if (memory == nullptr || memory->m_ControllerMemory.IsNull() || memory->m_ControllerMemory->m_LayerCount != 4)
    {
        state.SkipWithError("no 4-layer memory");
        return;
    }
    // One megabyte taken once, so the loop measures the copy and no heap allocation.
    std::vector<uint8_t> block(1 << 20);
    uint64_t size = 0;
    for (auto _ : state)
    {
        // A new allocator over the same block starts again at its beginning, so each copy
        // overwrites the last and the block never fills up over many iterations.
        galvrin::memory::InPlaceAllocator into(block.data(), block.size());
        benchmark::DoNotOptimize(galvrin::CopyAnimatorMemory(*memory, into, size));
    }
    // The size that the last copy reported, shown beside the time so that a change in speed can be
    // told from a change in size.
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CopyAnimatorMemory4Layers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// 60 transforms under an animator's root (10 chains of 6), each with a
// position, rotation and scale binding, and the set's value constant.
struct BoundHierarchy
{
    galvrin::memory::ChainedAllocator allocator{1 << 16};
    galvrin::ControllerConstant* controller = nullptr;
    galvrin::AvatarConstant* avatar = nullptr;
    Transform* root = nullptr;
    std::vector<Transform*> transforms;
    std::vector<galvrin::TransformBindingKey> keys;
    std::vector<galvrin::ValueConstant> entries;
    // This and the set hold plain pointers into the vectors above and to each other, so the object
    // must stay where it is and the vectors must not grow after construction.
    galvrin::ValueArrayConstant constant;
    galvrin::AnimationSetBindings set;
    BoundHierarchy()
    {
        StartEngine();
        controller = orvex::test::BuildControllerConstant(allocator);
        avatar = galvrin::NewAvatarConstant(allocator);
        root = CreateGameObjectWithComponents("root", "Transform", nullptr)->GetTransformComponent();
        std::vector<std::string> paths;
        for (int chain = 0; chain < 10; ++chain)
        {
            Transform* parent = root;
            std::string path;
            for (int link = 0; link < 6; ++link)
            {
                const std::string name = "bone" + std::to_string(chain) + "_" + std::to_string(link);
                Transform* t = CreateGameObjectWithComponents(name.c_str(), "Transform", nullptr)->GetTransformComponent();
                t->SetParent(parent, Transform::kNoOptions);
                // The path leaves out the root and has no leading slash: the second link of chain
                // 0 is "bone0_0/bone0_1". It has to match how paths are hashed when binding, or no
                // transform is found.
                path = path.empty() ? name : path + "/" + name;
                paths.push_back(path);
                transforms.push_back(t);
                parent = t;
            }
        }
        const uint32_t types[3] = {galvrin::kPositionType, galvrin::kQuaternionType, galvrin::kScaleType};
        // All positions come first, then all rotations, then all scales, so entry (attribute - 1)
        // * 60 + i belongs to transform i. The first bone of chain 1 has i = 6, and its scale is
        // entry 126.
        for (uint32_t attribute = 1; attribute <= 3; ++attribute)
            for (uint32_t i = 0; i < paths.size(); ++i)
            {
                keys.push_back(galvrin::TransformBindingKey{galvrin::GetNameID(paths[i].c_str()), attribute});
                // The ID is the path hash just pushed, so this line has to follow the one above.
                // The index i starts again at 0 for each type, because every type has its own
                // value array.
                entries.push_back(galvrin::ValueConstant{keys.back().path, 0, types[attribute - 1], i});
            }
        // The pointers are taken only after both vectors are full, since growth would move their
        // storage.
        constant.m_Count = static_cast<uint32_t>(entries.size());
        constant.m_ValueArray.Set(entries.data());
        set.values = &constant;
        // Both counts are 180, 60 transforms times three attributes: every binding of this set
        // drives a transform.
        set.transformBindingCount = set.animatedTransformCount = keys.size();
        set.transformBindings = keys.data();
    }
    // Makes a new set on every call. The caller owns it and gives it back through
    // DestroyBoundCurveSet with the same allocator.
    BoundCurveSet* Bind(galvrin::memory::Allocator& into)
    {
        return BindControllerCurves(set, *root, *avatar, *controller, false, into);
    }
};

BoundHierarchy& Hierarchy()
{
    static BoundHierarchy* hierarchy = new BoundHierarchy();
    return *hierarchy;
}

void BM_BindControllerCurves60(benchmark::State& state)
{
    BoundHierarchy& scene = Hierarchy();
    galvrin::memory::GalvrinAllocator allocator(kMemAnimation);
    uint64_t bound = 0;
    for (auto _ : state)
    {
        BoundCurveSet* curves = scene.Bind(allocator);
        // A null set adds nothing, and a binding without a transform lowers the count, so both
        // fail the check for 180 a round.
        bound += curves != nullptr ? curves->transformTargetCount : 0;
        // Inside the loop, so the time covers a full bind and release, and memory does not pile up
        // over the iterations.
        DestroyBoundCurveSet(curves, allocator);
    }
    if (bound != uint64_t(state.iterations()) * 180)
        state.SkipWithError("not every binding found its transform");
}
BENCHMARK(BM_BindControllerCurves60)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The values of one frame: every transform a little moved, turned and scaled.
struct FrameValues
{
    galvrin::memory::GalvrinAllocator allocator{kMemAnimation};
    BoundCurveSet* curves = nullptr;
    galvrin::ValueArray* values = nullptr;
    FrameValues()
    {
        curves = Hierarchy().Bind(allocator);
        // Sized by the layout of the bound set, so the arrays fit what WriteTransformTargets
        // reads.
        values = galvrin::CreateValueArray(curves->buffers.valueLayout, allocator);
        for (uint32_t i = 0; i < 60; ++i)
        {
            // Differs for every transform: the last one has f = 0.59, giving position (0.59, 1,
            // -0.59), a unit quaternion from one angle, and scale 1.59 along x. The first has no
            // turn and a scale of 1.
            const float f = 0.01f * static_cast<float>(i);
            values->m_PositionValues[i] = galvrin::float4{f, 1.0f, -f, 0.0f};
            values->m_QuaternionValues[i] = galvrin::float4{0.0f, std::sin(f), 0.0f, std::cos(f)};
            values->m_ScaleValues[i] = galvrin::float4{1.0f + f, 1.0f, 1.0f, 1.0f};
        }
    }
};

FrameValues& Frame()
{
    static FrameValues* frame = new FrameValues();
    return *frame;
}

void BM_WriteTransformTargets60(benchmark::State& state)
{
    FrameValues& frame = Frame();
    for (auto _ : state)
    {
        WriteTransformTargets(*frame.curves, *frame.values, Hierarchy().root);
        // Makes the compiler treat the stored values as seen, so the repeated writes of equal
        // values are not removed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WriteTransformTargets60)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The baseline: the same values stored into the same transforms, no lookup.
void BM_StoreTransforms60Directly(benchmark::State& state)
{
    FrameValues& frame = Frame();
    const std::vector<Transform*>& transforms = Hierarchy().transforms;
    const galvrin::ValueArray& v = *frame.values;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < 60; ++i)
        {
            const galvrin::float4& p = v.m_PositionValues[i];
            const galvrin::float4& q = v.m_QuaternionValues[i];
            const galvrin::float4& s = v.m_ScaleValues[i];
            // Value i goes to transforms[i] because the hierarchy fills its transforms and paths
            // in step. The fourth component of positions and scales is padding here and is
            // dropped.
            transforms[i]->StoreLocalPosition(Vector3f(p.x, p.y, p.z));
            transforms[i]->StoreLocalRotation(Quaternionf(q.x, q.y, q.z, q.w));
            transforms[i]->StoreLocalScale(Vector3f(s.x, s.y, s.z));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StoreTransforms60Directly)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// Microseconds for the three targets below that are held to an absolute limit: building the set,
// binding the curves and copying the memory.
BENCHMARK(Budget)->Arg(2000)->Arg(500)->Arg(50)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_BuildControllerBindingSet20x60", "Budget/2000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CopyAnimatorMemory4Layers", "Budget/50", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BindControllerCurves60", "Budget/500", 1.0);
// Held against the direct stores and not a fixed time, so the ratio shows what going through the
// bound set adds to the same 180 writes.
ORVEX_BENCH_TARGET_WITHIN("BM_WriteTransformTargets60", "BM_StoreTransforms60Directly", 1.5);
