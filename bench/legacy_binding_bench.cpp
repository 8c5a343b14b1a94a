// Legacy animation: binding 60 curve identities (transform rotations,
// positions and scales, and float fields) over a 60-transform hierarchy
// against finding the same paths and components alone; updating 32 enabled
// looping states without events against a 2 microsecond budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/LegacyBinding.h"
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
// Also the number of curve identities, since the rig gives each transform exactly one.
constexpr int kTransforms = 60;
constexpr int kStates = 32;

void StartEngine()
{
    // Runs once per process, and both the rig and the state benchmark call it, so either can be
    // the first to run.
    static const bool started = [] {
        RegisterAnimationClasses();
        orvex::bench::StartObjectModelEngine();
        // States take the time of their enabling from the time manager.
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        return true;
    }();
    (void)started;
}

// A hierarchy of 60 transforms, three children a node, and 60 identities:
// 50 transform values and 10 float fields (a type-tree look-up each).
struct Rig
{
    Transform* root = nullptr;
    std::vector<std::string> paths;
    // Owns the path strings that the IDs in the set are built from, so it has to stay unchanged
    // once they are inserted.
    std::vector<std::pair<std::string, const char*>> curves;  // path, attribute
    LegacyCurveIDSet set;
    // Kept with the rig, so successive binding passes work with the same cache object.
    LegacyTypeTreeCache cache;
    Rig()
    {
        StartEngine();
        root = &CreateGameObjectWithComponents("root", "Transform", nullptr)->GetComponentTransform();
        // Serves as both the list of all nodes and the queue of parents. New nodes are appended
        // while next walks over the earlier ones, which builds the tree breadth first.
        std::vector<std::pair<Transform*, std::string>> open{{root, ""}};
        // Node n gets nodes 3n+1 to 3n+3 as children. The inner loop repeats the size test because
        // the last parent, node 19, gets only two, Bone58 and Bone59.
        for (size_t next = 0; open.size() < kTransforms; ++next)
            for (int c = 0; c < 3 && open.size() < kTransforms; ++c)
            {
                const std::string name = "Bone" + std::to_string(open.size());
                GameObject* go = CreateGameObjectWithComponents(name.c_str(), "Transform", nullptr);
                go->GetComponentTransform().SetParent(open[next].first, Transform::kNoOptions);
                // A child of the root takes its bare name, without a leading slash; deeper nodes
                // extend the parent's path, as in Bone1/Bone4/Bone13. The string is complete
                // before emplace_back can move the vector's elements.
                open.emplace_back(&go->GetComponentTransform(),
                                  open[next].second.empty() ? name : open[next].second + "/" + name);
            }
        for (const auto& entry : open)
            paths.push_back(entry.second);
        const char* values[] = {"m_LocalRotation", "m_LocalPosition", "m_LocalScale"};
        // Nodes 0 to 49 get one value each in turn, which makes 17 rotations, 17 positions and 16
        // scales.
        for (int i = 0; i < 50; ++i)
            curves.emplace_back(paths[size_t(i % kTransforms)], values[i % 3]);
        // Nodes 50 to 59 get the float field. No path is used twice, so all 60 identities differ.
        for (int i = 0; i < 10; ++i)
            curves.emplace_back(paths[size_t(50 + i)], "m_LocalPosition.x");
        InitLegacyCurveIDSet(set);
        for (const auto& curve : curves)
        {
            LegacyCurveID id;
            // Borrowed from curves, which is complete by now. Adding to that vector could move its
            // strings and leave such pointers dangling.
            id.path = curve.first.c_str();
            // The same class ID that BM_FindPathsAndComponents queries, so both benchmarks look
            // for the same component.
            id.classID = 4;
            id.attribute = curve.second;
            // Computed from the path and the attribute, so both must be set first.
            id.hash = LegacyCurveHash(id.path, id.attribute);
            InsertLegacyCurveID(set, id);
        }
    }
};

Rig& TheRig()
{
    // Built on first use and shared by both look-up benchmarks, so they work on the same hierarchy
    // and the same curves.
    static Rig* rig = new Rig();
    return *rig;
}

void BM_BindLegacyCurves(benchmark::State& state)
{
    Rig& rig = TheRig();
    // Declared outside the loop so that the passes reuse the arrays, and so that the last pass can
    // be checked afterwards.
    dynamic_array<LegacyBoundCurve> records(kMemTempAlloc);
    dynamic_array<Transform*> animated(kMemTempAlloc);
    uint32_t channels = 0;
    for (auto _ : state)
    {
        BindLegacyCurves(rig.cache, rig.set, *rig.root, records, animated, channels);
        benchmark::DoNotOptimize(records.data());
    }
    size_t bound = 0;
    for (const LegacyBoundCurve& record : records)
        bound += record.kind != 0;
    // The count must be exactly 60. Too few means a curve found no target; too many would mean
    // that a pass added to the earlier records instead of replacing them.
    if (bound != rig.curves.size())
        state.SkipWithError("not every curve bound");
}
BENCHMARK(BM_BindLegacyCurves)->Apply(orvex::bench::Measure<300, 3>);

// The same transforms and components found alone.
void BM_FindPathsAndComponents(benchmark::State& state)
{
    Rig& rig = TheRig();
    size_t found = 0;
    for (auto _ : state)
        for (const auto& curve : rig.curves)
        {
            // The empty path is the root, which needs no search. All other paths were recorded
            // while the tree was built, so the result is used without a null check.
            Transform* transform = curve.first.empty() ? rig.root
                                                       : FindRelativeTransformWithPath(rig.root, curve.first.c_str(), false);
            Component* component = transform->GetGameObject().QueryComponentByClassID(4);
            found += component != nullptr;
            benchmark::DoNotOptimize(component);
        }
    orvex::bench::KeepValue(found);
}
BENCHMARK(BM_FindPathsAndComponents)->Apply(orvex::bench::Measure<300, 3>);

void BM_UpdateThirtyTwoStates(benchmark::State& state)
{
    StartEngine();
    AnimationClip& clip =
        *static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
    Vector3Curve curve;
    curve.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f::zero));
    // The second key gives the clip a length of one second. The values do not matter, as only the
    // states' time is advanced here.
    curve.curve.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f::zero));
    clip.m_PositionCurves.push_back(curve);
    clip.OnAfterLoad(0);
    GameObject* owner = CreateGameObjectWithComponents("owner", "Transform", nullptr);
    std::vector<std::unique_ptr<AnimationState>> states;
    for (int i = 0; i < kStates; ++i)
    {
        states.push_back(std::make_unique<AnimationState>());
        // All the states point at the one clip, so the clip has to outlive them.
        states.back()->Init("s", &clip, kWrapLoop, false, 0.0);
        states.back()->SetEnabled(true);
    }
    double time = 0.0;
    for (auto _ : state)
    {
        time += 1.0 / 60.0;
        // One iteration updates all 32 states, so the 2000 ns budget leaves 62.5 ns for each.
        for (auto& s : states)
            s->UpdateAnimation(owner->GetComponentTransform(), time);
    }
    // A looping one-second clip must report a time from 0 up to but not including 1. All states
    // are given the same times, so the first one stands for the rest.
    if (states[0]->GetWrappedTime() < 0.0f || states[0]->GetWrappedTime() >= 1.0f)
        state.SkipWithError("the states did not loop");
    // The states go first because they were set up with a pointer to the clip destroyed on the
    // next line.
    states.clear();
    DestroySingleObject(&clip);
}
BENCHMARK(BM_UpdateThirtyTwoStates)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::nanoseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// Reported as Budget/2000, the name used by the target below: 2000 ns is the 2 microsecond limit.
BENCHMARK(Budget)->Arg(2000)->Apply(orvex::bench::Measure<300, 3>);
}

// Binding also resolves attributes and writes records, and may take up to twice the time of the
// bare look-ups.
ORVEX_BENCH_TARGET_WITHIN("BM_BindLegacyCurves", "BM_FindPathsAndComponents", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateThirtyTwoStates", "Budget/2000", 1.0);
