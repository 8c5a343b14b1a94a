// Animator controllers and animator records: reading a 200-state controller
// constant natively against reading the same bytes as 32-bit words through
// the same cached reader; an animator's record set-up and teardown (the
// sample controller, a humanoid avatar) against a 50 microsecond budget;
// path hashes of node names against the engine's CRC32Update over the same
// names.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Utilities/CRC32.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
void StartEngine()
{
    static const bool started = [] {
        RegisterAnimationClasses();
        orvex::bench::StartObjectModelEngine();
        return true;
    }();
    (void)started;
}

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
        orvex::test::ControllerHolder read;
        MemoryCacheReader cacher(stored.bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, stored.bytes.size());
        reader.Transfer(read, "Base");
        reader.EndRead();
        states += read.constant != nullptr ? read.constant->m_StateMachineArray[0]->m_StateConstantCount : 0;
    }
    if (states != uint64_t(state.iterations()) * 200)
        state.SkipWithError("the controller was not read");
}
BENCHMARK(BM_ReadController200)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadSameWords(benchmark::State& state)
{
    StoredController& stored = Stored();
    const size_t words = stored.bytes.size() / 4;
    uint64_t sum = 0;
    for (auto _ : state)
    {
        MemoryCacheReader cacher(stored.bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, stored.bytes.size());
        CachedReader& cached = reader.GetCachedReader();
        for (size_t i = 0; i < words; ++i)
        {
            uint32_t word;
            cached.Read(word);
            sum += word;
        }
        reader.EndRead();
    }
    orvex::bench::KeepValue(sum);
}
BENCHMARK(BM_ReadSameWords)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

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
    static AnimatorScene* scene = new AnimatorScene();
    uint64_t built = 0;
    for (auto _ : state)
    {
        built += scene->animator->SetupController() ? 1 : 0;
        scene->animator->ClearRuntimeRecords();
    }
    if (built != uint64_t(state.iterations()))
        state.SkipWithError("the animator built no records");
}
BENCHMARK(BM_AnimatorSetupAndTeardown)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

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
            orvex::bench::HideValue(text);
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
            sum += CRC32Update(0xFFFFFFFFu, text, std::strlen(text));
        }
    orvex::bench::KeepValue(sum);
}
BENCHMARK(BM_CRC32Update)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(50)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_ReadController200", "BM_ReadSameWords", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_AnimatorSetupAndTeardown", "Budget/50", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_AppendPathHash", "BM_CRC32Update", 1.5);
