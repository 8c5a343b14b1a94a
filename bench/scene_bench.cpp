/*
 * Measures transforms, behaviour updates, delayed calls and cloning, each against a cheaper or
 * fixed-time counterpart. A static SceneBenchEngine starts the object model on first use and
 * builds the scenes, which the benchmarks then share; its destructor destroys the objects and
 * stops the engine at exit. Because the scenes are shared, a benchmark has to leave them as others
 * expect, which is why clones are destroyed within the iteration that made them. The targets at
 * the end compare results by name.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// A behaviour that only counts its updates; it stands in for a class that is
// not built (CloudServiceHandlerBehaviour).
class CountingBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(CountingBehaviour, Behaviour, 302)
public:
    // The node is built around this object, and the two manager methods below add and remove that
    // same node, so the behaviour is linked into the manager without a separate allocation here.
    CountingBehaviour(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_Node(this) {}
    void Update() override { ++count; }
    void AddToManager() override { GetBehaviourManager().AddBehaviour(m_Node, 0); }
    void RemoveFromManager() override { GetBehaviourManager().RemoveBehaviour(m_Node); }
    int count = 0;

private:
    BehaviourListNode m_Node;
};
}

IMPLEMENT_REGISTER_CLASS(CountingBehaviour, nullptr, nullptr, nullptr)

namespace
{
// Its constructor runs during static initialisation, ahead of main, so the placeholder is replaced
// before the first benchmark starts the object model.
struct Replacement
{
    Replacement() { ReplacePlaceholderClass(CountingBehaviour::kClassID, &RegisterClass_CountingBehaviour); }
} g_Replacement;

// Target for the queued delayed calls. It does nothing, because those benchmarks measure the check
// for due calls and not the calls themselves.
void Noop(Object*, void*)
{
}

// The object model brought up once, with the scenes the benchmarks use.
struct SceneBenchEngine
{
    // A 10-deep chain with 1000 leaves under its last link.
    std::vector<Transform*> chain;
    std::vector<Transform*> leaves;
    // 1000 transforms: a root, 9 children, 110 grandchildren each.
    Transform* broadRoot = nullptr;
    // 10k behaviours in the update manager.
    std::vector<CountingBehaviour*> behaviours;
    // 100 game objects with three components each, under one root.
    GameObject* model = nullptr;
    // These two are produced directly and are not put in the manager context here; the benchmarks
    // update them by pointer. They differ in their queues: none against 10,000 pending calls.
    DelayedCallManager* emptyManager = nullptr;
    DelayedCallManager* busyManager = nullptr;

    SceneBenchEngine()
    {
        orvex::bench::StartObjectModelEngine();

        Transform* parent = nullptr;
        for (int i = 0; i < 10; ++i)
        {
            // Each link becomes the parent of the next, and after the loop parent is the tenth
            // link, which the leaves below then hang from.
            Transform& link = Make("link", parent);
            link.SetLocalPosition(Vector3f(1.0f, 0.5f, 0.0f));
            link.SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.1f * static_cast<float>(i)));
            chain.push_back(&link);
            parent = &link;
        }
        for (int i = 0; i < 1000; ++i)
        {
            Transform& leaf = Make("leaf", parent);
            leaf.SetLocalPosition(Vector3f(static_cast<float>(i), 0.0f, 1.0f));
            leaf.SetLocalRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.001f * static_cast<float>(i)));
            leaves.push_back(&leaf);
        }

        // Adds up to 1 + 9 + 9 × 110 = 1,000 transforms, the same shape and size as the plain tree
        // used as its baseline. Change both together.
        broadRoot = &Make("broad", nullptr);
        for (int i = 0; i < 9; ++i)
        {
            Transform& child = Make("child", broadRoot);
            for (int j = 0; j < 110; ++j)
                Make("grandchild", &child);
        }

        GameObject& holder = *CreateGameObjectWithComponents("behaviours", "Transform", nullptr);
        for (int i = 0; i < 10000; ++i)
        {
            // One game object per behaviour, created without a Transform, which updating does not
            // need.
            GameObject& gameObject = *CreateGameObjectWithComponents("b", nullptr);
            behaviours.push_back(
                static_cast<CountingBehaviour*>(AddComponent(gameObject, CountingBehaviour::kClassID)));
        }
        (void)holder;

        model = CreateGameObjectWithComponents("model", "Transform", "Light", "AudioSource", nullptr);
        // The model and 99 parts parented to it make 100 game objects with 300 components, all
        // reached by cloning the model alone.
        for (int i = 0; i < 99; ++i)
        {
            GameObject& part = *CreateGameObjectWithComponents("part", "Transform", "Light", "AudioSource", nullptr);
            part.GetComponentTransform().SetParent(model->GetTransformComponent());
        }

        emptyManager = static_cast<DelayedCallManager*>(
            Object::Produce(DelayedCallManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        busyManager = static_cast<DelayedCallManager*>(
            Object::Produce(DelayedCallManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        Object* target = model;
        // Delays run from 1,000 to 10,999, far beyond anything the benchmark reaches, so the queue
        // stays full while it is being measured.
        for (int i = 0; i < 10000; ++i)
            busyManager->CallDelayed(&Noop, PPtr<Object>(target), nullptr, nullptr,
                                     DelayedCallManager::kRunDynamicFrameRate, 1000.0f + static_cast<float>(i), 0.0f);
    }

    ~SceneBenchEngine()
    {
        // The objects are gathered into a list first and destroyed afterwards, so the search is
        // finished before the set of objects starts to change. The engine is stopped last because
        // destruction still needs it.
        std::vector<Object*> objects;
        FindObjectsOfType(0, &objects);
        for (Object* object : objects)
            DestroySingleObject(object);
        orvex::bench::StopObjectModelEngine();
    }

    // A null parent leaves the new transform as a root, which is how the chain and the broad tree
    // begin.
    static Transform& Make(const char* name, Transform* parent)
    {
        GameObject& gameObject = *CreateGameObjectWithComponents(name, "Transform", nullptr);
        Transform& transform = gameObject.GetComponentTransform();
        if (parent != nullptr)
            transform.SetParent(parent, Transform::kNoOptions);
        return transform;
    }
};

SceneBenchEngine& Engine()
{
    static SceneBenchEngine engine;
    return engine;
}

void BM_LocalToWorldFirstPass(benchmark::State& state)
{
    SceneBenchEngine& engine = Engine();
    float sum = 0;
    for (auto _ : state)
    {
        // Invalidating from the top link discards the cached matrices of the whole chain and its
        // leaves, so each iteration computes them again. The cost of invalidating is included.
        engine.chain.front()->InvalidateCachesRecursive();
        for (Transform* leaf : engine.leaves)
            sum += leaf->GetLocalToWorldMatrix().m_Data[12];
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_LocalToWorldFirstPass);

void BM_LocalToWorldCached(benchmark::State& state)
{
    SceneBenchEngine& engine = Engine();
    float sum = 0;
    // Fills the caches before timing starts; otherwise the first iteration would include the work
    // that the uncached benchmark measures.
    for (Transform* leaf : engine.leaves)
        leaf->GetLocalToWorldMatrix();
    for (auto _ : state)
        for (Transform* leaf : engine.leaves)
            sum += leaf->GetLocalToWorldMatrix().m_Data[12];
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_LocalToWorldCached);

void BM_SetLocalPositionOfRoot(benchmark::State& state)
{
    Transform& root = *Engine().broadRoot;
    float x = 0;
    for (auto _ : state)
    {
        // Moves the root on by one so that a set does not repeat the previous position, which a
        // setter could skip. Float steps of one remain distinct up to 16,777,216.
        x += 1.0f;
        root.SetLocalPosition(Vector3f(x, 0, 0));
    }
}
BENCHMARK(BM_SetLocalPositionOfRoot);

// The same tree as plain nodes whose flags a recursive walk clears.
struct PlainNode
{
    bool valid = true;
    std::vector<PlainNode*> children;
};

// Visits every node without testing whether its flag is already clear, so later iterations do as
// much work as the first.
void ClearFlagsRecursive(PlainNode& node)
{
    node.valid = false;
    for (PlainNode* child : node.children)
        ClearFlagsRecursive(*child);
}

void BM_PlainRecursiveFlagWalk(benchmark::State& state)
{
    // Created at full size and never grown, because the child lists hold pointers into this vector
    // and a reallocation would leave them dangling.
    std::vector<PlainNode> nodes(1000);
    for (int i = 0; i < 9; ++i)
    {
        PlainNode& child = nodes[static_cast<size_t>(1 + i)];
        nodes[0].children.push_back(&child);
        // Node 0 is the root, 1 to 9 are its children and the grandchildren follow from 10. The
        // last one, i = 8 and j = 109, is 10 + 880 + 109 = 999.
        for (int j = 0; j < 110; ++j)
            child.children.push_back(&nodes[static_cast<size_t>(10 + i * 110 + j)]);
    }
    for (auto _ : state)
    {
        ClearFlagsRecursive(nodes[0]);
        // Makes the compiler treat the flags as observed, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainRecursiveFlagWalk);

void BM_BehaviourManagerUpdate(benchmark::State& state)
{
    // Called for its effect alone: it ensures that the 10,000 behaviours exist before the manager
    // is updated.
    Engine();
    BehaviourManager& manager = GetBehaviourManager();
    for (auto _ : state)
        manager.Update();
}
BENCHMARK(BM_BehaviourManagerUpdate);

void BM_VirtualCallsOverVector(benchmark::State& state)
{
    // Holds base-class pointers so that each Update goes through virtual dispatch, as the baseline
    // intends. The copy is made before timing starts.
    std::vector<Behaviour*> behaviours(Engine().behaviours.begin(), Engine().behaviours.end());
    for (auto _ : state)
        for (Behaviour* behaviour : behaviours)
            behaviour->Update();
}
BENCHMARK(BM_VirtualCallsOverVector);

void BM_DelayedCallsNotYetDue(benchmark::State& state)
{
    DelayedCallManager& manager = *Engine().busyManager;
    for (auto _ : state)
        manager.Update(DelayedCallManager::kRunDynamicFrameRate);
}
BENCHMARK(BM_DelayedCallsNotYetDue);

void BM_DelayedCallsEmptyQueue(benchmark::State& state)
{
    DelayedCallManager& manager = *Engine().emptyManager;
    for (auto _ : state)
        manager.Update(DelayedCallManager::kRunDynamicFrameRate);
}
BENCHMARK(BM_DelayedCallsEmptyQueue);

void BM_Clone100GameObjects(benchmark::State& state)
{
    Object* model = Engine().model;
    for (auto _ : state)
    {
        Object* clone = CloneObject(model);
        // Destroying the clone and the memory maintenance are left out of the time. They run in
        // each iteration, so clones do not pile up and slow the later ones.
        state.PauseTiming();
        DestroyObjectChecked(clone);
        GetMemoryManager().FrameMaintenance();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Clone100GameObjects)->Unit(benchmark::kMillisecond);

void BM_FiveMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        while (std::chrono::steady_clock::now() < until)
        {
        }
    }
}
BENCHMARK(BM_FiveMilliseconds)->Unit(benchmark::kMillisecond);
}

// Reading 1,000 cached matrices has to be at least ten times faster than invalidating and
// recomputing them.
ORVEX_BENCH_TARGET_FASTER("BM_LocalToWorldCached", "BM_LocalToWorldFirstPass", 10.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SetLocalPositionOfRoot", "BM_PlainRecursiveFlagWalk", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BehaviourManagerUpdate", "BM_VirtualCallsOverVector", 2.0);
// With 10,000 calls pending, an update may take at most twice as long as with none, which rules
// out walking the whole queue each time.
ORVEX_BENCH_TARGET_WITHIN("BM_DelayedCallsNotYetDue", "BM_DelayedCallsEmptyQueue", 2.0);
// Cloning a model of 100 game objects with three components each takes under 5 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_Clone100GameObjects", "BM_FiveMilliseconds", 1.0);
