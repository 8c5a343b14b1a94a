// Text recognition's word manager over the scripted kit: one word update of
// 20 tracked words with 2 new and 2 lost, in duplicate mode with a pool of
// 5 behaviours, against a 30 us budget; a word's second letter-mask read,
// a cached one, against 100 ns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "bench/support/VesprinAppBench.h"
#include "tests/support/FakeVrixWrapper.h"

namespace
{
using namespace Vesprin;
const char* const kAssembly = "VesprinTextBench.dll";
constexpr int32_t kTracked = 20, kFrames = 100, kIds = 2 * kFrames;

// An AR camera, a word template and the word manager in duplicate mode
// with a pool of 5; a ring of frames in which word ids 2k .. 2k + 19 are
// tracked, so that each frame brings 2 new words and loses 2.
struct Words
{
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    WordManagerImpl* manager = nullptr;
    OrvexEngine::Transform* camera = nullptr;
    std::vector<std::u16string> texts;
    std::vector<uint32_t> handles;
    std::vector<mrt::Array*> added, results;
    int32_t next = 0;

    Words()
    {
        kit = orvex::bench::StartAppOverScriptedKit();
        kit->videoMode = VideoModeData{640, 480, 30, 0};
        BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&App::kVesprinBehaviourComponentFactoryClass));
        GameObject& cameraObject = *CreateGameObjectWithComponents("ARCamera", "Transform", nullptr);
        auto* behaviour = static_cast<MonoBehaviour*>(
            AddComponent(cameraObject, MonoBehaviour::kClassID, &App::kVRIXBehaviourClass));
        camera = OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(behaviour->GetInstance()));
        GameObject& templateObject = *CreateGameObjectWithComponents("AnyWord", "Transform", nullptr);
        AddComponent(templateObject, MonoBehaviour::kClassID, &App::kWordBehaviourClass);
        manager = StateManagerImpl::GetWordManager(
            static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())));
        WordManagerImpl::InitializeWordBehaviourTemplates(manager, WordPrefabCreationMode::DUPLICATE, 5);

        texts.reserve(kIds);
        for (int32_t id = 0; id < kIds; ++id)
            texts.push_back(u"word" + std::u16string(1, char16_t(u'a' + id % 26)) + std::u16string(1, char16_t(u'a' + id / 26)));
        for (int32_t k = 0; k < kFrames; ++k)
        {
            std::vector<WordData> fresh;
            std::vector<WordResultData> tracked;
            for (int32_t j = 0; j < kTracked; ++j)
            {
                const int32_t id = (2 * k + j) % kIds;
                WordResultData result{};
                result.pose.position = OrvexEngine::Vector3{0.01f * float(j), 0, 1};
                result.pose.orientation = OrvexEngine::Quaternion::identity();
                result.status = 3;
                result.id = id;
                result.orientedBoundingBox = Obb2D{OrvexEngine::Vector2{320, 240}, OrvexEngine::Vector2{40, 10}, 0, 0};
                tracked.push_back(result);
                if (j >= kTracked - 2)
                {
                    WordData data{};
                    data.stringValue = texts[size_t(id)].data();
                    data.id = id;
                    data.size = OrvexEngine::Vector2{2, 0.5f};
                    fresh.push_back(data);
                }
            }
            added.push_back(Records(&WordData::kClassDef, fresh));
            results.push_back(Records(&WordResultData::kClassDef, tracked));
        }
        // The first frames make the tracked set whole.
        for (int32_t k = 0; k < 10; ++k)
            Step();
    }
    template<class T>
    mrt::Array* Records(const mrt::ClassDef* klass, const std::vector<T>& records)
    {
        mrt::Array* array = mrt::ArrayNew(klass, int64_t(records.size()));
        std::memcpy(mrt::ArrayData(array), records.data(), records.size() * sizeof(T));
        handles.push_back(mrt::HandleNew(array));
        return array;
    }
    void Step()
    {
        WordManagerImpl::UpdateWords(manager, camera, added[size_t(next)], results[size_t(next)]);
        next = (next + 1) % kFrames;
    }
};

Words& TheWords()
{
    static Words* made = new Words();
    return *made;
}

void BM_UpdateWords(benchmark::State& state)
{
    Words& words = TheWords();
    for (auto _ : state)
        words.Step();
    if (mrt::ListCount(WordManagerImpl::GetNewWords(words.manager)) != 2 ||
        mrt::ListCount(WordManagerImpl::GetLostWords(words.manager)) != 2)
        state.SkipWithError("a frame did not bring 2 new words and lose 2");
}
BENCHMARK(BM_UpdateWords)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_CachedLetterMask(benchmark::State& state)
{
    Words& words = TheWords();
    static WordImpl* word = [] {
        WordImpl* made = WordImpl::New(1000, mrt::StringNew("tea"), OrvexEngine::Vector2{10, 3});
        mrt::HandleNew(made);
        return made;
    }();
    words.kit->letterMasks[1000] = std::vector<uint8_t>(11 * 4, 9);
    WordImpl::GetLetterMask(word);
    for (auto _ : state)
        benchmark::DoNotOptimize(WordImpl::GetLetterMask(word));
}
BENCHMARK(BM_CachedLetterMask)->Unit(benchmark::kNanosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Spin30us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(30));
}
BENCHMARK(BM_Spin30us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
void BM_Spin100ns(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(100));
}
BENCHMARK(BM_Spin100ns)->Unit(benchmark::kNanosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_UpdateWords", "BM_Spin30us", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CachedLetterMask", "BM_Spin100ns", 1.0);
