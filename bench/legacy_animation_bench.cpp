// The legacy Animation component's update with sampling: 3 looping states x
// 60 curves (rotation, position and scale of 20 transforms) against
// evaluating the same 180 curves and writing their blend directly, and
// against a 20 microsecond budget; the general blend of 33 states against
// the masked blend of 32, per contributing state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// One of these is the root and the other 19 are its children. At three curves each this makes 60
// curves a clip, and 180 over the three clips of the main comparison.
constexpr int kTransforms = 20;

void StartEngine()
{
    // The function-local static makes the set-up run once, however many rigs ask for it. The
    // classes are registered before the first Produce call, and the time manager is in the context
    // before a Rig enables its states.
    static const bool started = [] {
        RegisterAnimationClasses();
        orvex::bench::StartObjectModelEngine();
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        return true;
    }();
    (void)started;
}

// A clip animating the rotation, position and scale of every transform
// path, with keys every 0.25 s over one second shifted by seed.
AnimationClip& MakeClip(const std::vector<std::string>& paths, float seed)
{
    // The clip is never destroyed here, so the returned reference and the pointers kept in
    // Rig::clips stay good for the whole process.
    AnimationClip& clip =
        *static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
    clip.m_Legacy = true;
    clip.m_WrapMode = kWrapLoop;
    // to_string prints six decimals, so seeds 0.01 apart give distinct names such as clip0.010000
    // and clip0.020000.
    clip.SetName(("clip" + std::to_string(seed)).c_str());
    for (const std::string& path : paths)
    {
        QuaternionCurve rotation;
        Vector3Curve position, scale;
        rotation.path = position.path = scale.path = path;
        // Five keys at 0, 0.25, 0.5, 0.75 and 1.0. The last one gives the clip its length of one
        // second, which the direct benchmark relies on when it wraps time at 1.0.
        for (int k = 0; k <= 4; ++k)
        {
            const float t = 0.25f * float(k);
            // This is the half angle of a turn about y. With seed 0.01 the key at t = 1 has a =
            // 0.31, a rotation of 0.62 radians.
            const float a = 0.3f * t + seed;
            rotation.curve.AddKey(KeyframeTpl<Quaternionf>(t, Normalize(Quaternionf(0.0f, std::sin(a), 0.0f, std::cos(a)))));
            position.curve.AddKey(KeyframeTpl<Vector3f>(t, Vector3f(t + seed, seed, -t)));
            scale.curve.AddKey(KeyframeTpl<Vector3f>(t, Vector3f(1.0f + t, 1.0f, 1.0f + seed)));
        }
        clip.m_RotationCurves.push_back(rotation);
        clip.m_PositionCurves.push_back(position);
        clip.m_ScaleCurves.push_back(scale);
    }
    // Called once all the curves are filled in, so the clip's after-load step sees the complete
    // set.
    clip.OnAfterLoad(0);
    return clip;
}

// A root with 19 children and a component playing `states` clips on one layer.
struct Rig
{
    GameObject* root = nullptr;
    Animation* animation = nullptr;
    // Entry i names the transform animated by entry i of each clip's rotation, position and scale
    // curves. BM_EvaluateCurvesDirectly depends on this shared order.
    std::vector<std::string> paths;
    std::vector<AnimationClip*> clips;
    explicit Rig(int states)
    {
        StartEngine();
        root = CreateGameObjectWithComponents("root", "Transform", nullptr);
        // The empty path stands for the root itself, so the root is animated as well.
        paths.push_back("");
        for (int i = 1; i < kTransforms; ++i)
        {
            const std::string name = "Bone" + std::to_string(i);
            GameObject* child = CreateGameObjectWithComponents(name.c_str(), "Transform", nullptr);
            // The children hang directly under the root, so a child's path is just its name.
            child->GetComponentTransform().SetParent(&root->GetComponentTransform(), Transform::kNoOptions);
            paths.push_back(name);
        }
        animation = static_cast<Animation*>(AddComponent(*root, Animation::kClassID));
        for (int s = 0; s < states; ++s)
        {
            // Each clip is shifted a little from the one before, so the states blend different
            // values.
            clips.push_back(&MakeClip(paths, 0.01f * float(s)));
            animation->m_Animations.push_back(PPtr<AnimationClip>(clips.back()));
        }
        // The order matters: the clips must be listed before the states are built, and the states
        // must exist before they can be enabled and weighted.
        animation->BuildAnimationStates();
        for (AnimationState* state : animation->GetStates())
        {
            state->SetEnabled(true);
            // Every state has the same weight, which corresponds to the 1/3 share per clip in the
            // direct loop.
            state->SetWeightImmediate(false, 1.0f);
        }
        // One update runs here, so its first-time work stays out of the timed loop and AllBound
        // has bound curves to look at.
        animation->UpdateAnimation(0.0);
    }
    // A record of kind 0 counts as unbound. The size test also rejects an empty or short list; it
    // expects 60 whether the rig has 3 states or 33, because all clips animate the same paths.
    bool AllBound() const
    {
        for (const LegacyBoundCurve& curve : animation->GetBoundCurves())
            if (curve.kind == 0)
                return false;
        return animation->GetBoundCurves().size() == 3u * kTransforms;
    }
};

// Shared body of the three update benchmarks. It refuses to time a rig with unbound curves, as
// skipped curves would make the update look faster than it is.
void RunUpdates(benchmark::State& state, Rig& rig)
{
    if (!rig.AllBound())
    {
        state.SkipWithError("not every curve bound");
        return;
    }
    double time = 0.0;
    for (auto _ : state)
    {
        // A step of one sixtieth of a second takes the one-second clips through a full loop in 60
        // updates.
        time += 1.0 / 60.0;
        rig.animation->UpdateAnimation(time);
    }
    // The root's position is written by the curves with the empty path, so this reads a result of
    // the updates.
    orvex::bench::KeepValue(rig.root->GetComponentTransform().GetLocalPosition().x);
}

void BM_UpdateThreeStates(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles on an iteration
    // count. The static pointer builds the rig on the first call only.
    static Rig* rig = new Rig(3);
    RunUpdates(state, *rig);
}
BENCHMARK(BM_UpdateThreeStates)->Apply(orvex::bench::Measure<300, 3>);

// The same 180 curves evaluated and blended (equal weights, rotations
// sign-corrected) straight into value arrays.
void BM_EvaluateCurvesDirectly(benchmark::State& state)
{
    static Rig* rig = new Rig(3);
    std::vector<Vector3f> positions(kTransforms), scales(kTransforms);
    std::vector<Quaternionf> rotations(kTransforms);
    double time = 0.0;
    const float w = 1.0f / 3.0f;
    for (auto _ : state)
    {
        time += 1.0 / 60.0;
        // Wraps time the way a one-second loop does: 1.25 becomes 0.25.
        const float t = float(std::fmod(time, 1.0));
        for (int i = 0; i < kTransforms; ++i)
        {
            Vector3f p(0.0f, 0.0f, 0.0f), s(0.0f, 0.0f, 0.0f);
            Quaternionf q(0.0f, 0.0f, 0.0f, 0.0f);
            for (AnimationClip* clip : rig->clips)
            {
                p += clip->m_PositionCurves[size_t(i)].curve.Evaluate(t) * w;
                s += clip->m_ScaleCurves[size_t(i)].curve.Evaluate(t) * w;
                const Quaternionf r = clip->m_RotationCurves[size_t(i)].curve.Evaluate(t);
                // q and -q are the same rotation, so a rotation on the far side of the running sum
                // is subtracted to stop the two cancelling. For the first clip the sum is zero,
                // the dot product is 0 and the weight stays positive.
                const float sw = Dot(r, q) < 0.0f ? -w : w;
                q = Quaternionf(q.x + r.x * sw, q.y + r.y * sw, q.z + r.z * sw, q.w + r.w * sw);
            }
            positions[size_t(i)] = p;
            scales[size_t(i)] = s;
            // A weighted sum of differing unit quaternions is shorter than one, so it is scaled
            // back to a rotation.
            rotations[size_t(i)] = Normalize(q);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(rotations.data());
        benchmark::DoNotOptimize(scales.data());
    }
}
BENCHMARK(BM_EvaluateCurvesDirectly)->Apply(orvex::bench::Measure<300, 3>);

void BM_MaskedBlendThirtyTwoStates(benchmark::State& state)
{
    static Rig* rig = new Rig(32);
    RunUpdates(state, *rig);
}
BENCHMARK(BM_MaskedBlendThirtyTwoStates)->Apply(orvex::bench::Measure<300, 3>);

void BM_GeneralBlendThirtyThreeStates(benchmark::State& state)
{
    static Rig* rig = new Rig(33);
    // Guards the comparison: if the masks could be built for 33 states, this run would measure the
    // same path as the 32-state one.
    if (rig->animation->BuildActiveStateMasks())
        state.SkipWithError("33 states took the masked blend");
    RunUpdates(state, *rig);
}
BENCHMARK(BM_GeneralBlendThirtyThreeStates)->Apply(orvex::bench::Measure<300, 3>);

// Spins for the given number of nanoseconds, which turns an absolute time limit into another
// benchmark that a ratio target can name.
void Budget(benchmark::State& state)
{
    const auto length = std::chrono::nanoseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// The argument becomes part of the reported name, Budget/20000, and the target below must spell it
// the same way.
BENCHMARK(Budget)->Arg(20000)->Apply(orvex::bench::Measure<300, 3>);
}

// The last value is the largest allowed ratio of the first time to the second. If the direct loop
// took 5 microseconds, the update could take 10.
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateThreeStates", "BM_EvaluateCurvesDirectly", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateThreeStates", "Budget/20000", 1.0);
// 2x per contributing state: 33 states within 2 x 33 / 32 of 32.
ORVEX_BENCH_TARGET_WITHIN("BM_GeneralBlendThirtyThreeStates", "BM_MaskedBlendThirtyTwoStates", 2.0625);
