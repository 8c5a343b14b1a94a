// The managed GUI: the layout passes over a tree of 1000 entries in nested
// rows and columns against a 1 ms budget; a skin's style look-up by name in
// any case against 100 ns; and what must allocate nothing: the look-up of
// the last Layout event's tree on another event with a label through the
// shared content, and an event's hash and equality.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/GUI/GUIContent.h"
#include "Scripting/OrvexEngine/GUI/GUILayout.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
namespace oe = OrvexEngine;

// The event record and the calls the controls and the screen make, scripted.
struct BenchEvent
{
    int32_t type = int32_t(oe::EventType::Repaint);
    int32_t modifiers = 0;
    int32_t keyCode = 0;
    oe::Vector2 position{0, 0};
};
void EventInit(oe::Event* e)
{
    e->m_Ptr = new BenchEvent();
}
int32_t EventType(oe::Event* e)
{
    return static_cast<BenchEvent*>(e->m_Ptr)->type;
}
int32_t EventModifiers(oe::Event* e)
{
    return static_cast<BenchEvent*>(e->m_Ptr)->modifiers;
}
int32_t EventKeyCode(oe::Event* e)
{
    return static_cast<BenchEvent*>(e->m_Ptr)->keyCode;
}
void EventPosition(oe::Event* e, oe::Vector2* out)
{
    *out = static_cast<BenchEvent*>(e->m_Ptr)->position;
}
void Nothing(void*) {}
void NoLabel(oe::Rect*, oe::GUIContent*, void*) {}
// A skin's native side stands in as an address: the look-up only asks
// whether the skin is alive.
char g_SkinNative;
void NoScriptable(oe::Object* skin)
{
    skin->m_InstanceID = 1;
    skin->m_CachedPtr = reinterpret_cast<::Object*>(&g_SkinNative);
}
int32_t ScreenSide()
{
    return 4096;
}

void StartRuntime()
{
    static const bool started = [] {
        RegisterOrvexEngineImage();
        mrt::Initialize("bench");
        std::vector<InternalCallEntry> entries;
        CollectGUIStyleBindings(entries);
        AddInternalCalls(entries.data(), entries.size());
        const struct
        {
            const char* key;
            const void* function;
        } scripted[] = {
            {"OrvexEngine.Event::Init", reinterpret_cast<const void*>(&EventInit)},
            {"OrvexEngine.Event::get_type", reinterpret_cast<const void*>(&EventType)},
            {"OrvexEngine.Event::get_modifiers", reinterpret_cast<const void*>(&EventModifiers)},
            {"OrvexEngine.Event::get_keyCode", reinterpret_cast<const void*>(&EventKeyCode)},
            {"OrvexEngine.Event::Internal_GetMousePosition", reinterpret_cast<const void*>(&EventPosition)},
            {"OrvexEngine.Event::Internal_SetNativeEvent", reinterpret_cast<const void*>(&Nothing)},
            {"OrvexEngine.GUI::INTERNAL_CALL_DoLabel", reinterpret_cast<const void*>(&NoLabel)},
            {"OrvexEngine.ScriptableObject::Internal_CreateScriptableObject",
             reinterpret_cast<const void*>(&NoScriptable)},
            {"OrvexEngine.Screen::get_width", reinterpret_cast<const void*>(&ScreenSide)},
            {"OrvexEngine.Screen::get_height", reinterpret_cast<const void*>(&ScreenSide)},
        };
        for (const auto& call : scripted)
            mrt::AddInternalCall(call.key, call.function);
        oe::Event::Internal_MakeMasterEventCurrent();
        return true;
    }();
    (void)started;
}
BenchEvent& CurrentEvent()
{
    return *static_cast<BenchEvent*>(oe::Event::get_current()->m_Ptr);
}

void BM_Budget1ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(BM_Budget1ms)->Apply(orvex::bench::Measure<300, 3>);

void BM_Budget100ns(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(100));
}
BENCHMARK(BM_Budget100ns)->Apply(orvex::bench::Measure<300, 3>);

// A column of 10 rows of 10 columns of 9 entries (1110 entries), styled
// entries with margins and stretching ones among them.
oe::GUILayoutGroup* BuildTree(oe::GUILayoutGroup* top)
{
    oe::GUIStyle* margined = oe::GUIStyle::New();
    oe::RectOffset* margin = oe::GUIStyle::get_margin(margined);
    oe::RectOffset::set_left(margin, 4);
    oe::RectOffset::set_right(margin, 2);
    for (int r = 0; r < 10; ++r)
    {
        oe::GUILayoutGroup* row = oe::GUILayoutGroup::New();
        row->isVertical = false;
        oe::GUILayoutGroup::Add(top, row);
        for (int c = 0; c < 10; ++c)
        {
            oe::GUILayoutGroup* column = oe::GUILayoutGroup::New();
            oe::GUILayoutGroup::Add(row, column);
            for (int e = 0; e < 9; ++e)
            {
                const float size = float(10 + (r * 7 + c * 3 + e) % 23);
                oe::GUILayoutEntry* entry =
                    oe::GUILayoutEntry::New(size, size * 2, 12, 12 + e, e % 3 == 0 ? margined : nullptr);
                oe::GUILayoutGroup::Add(column, entry);
            }
        }
    }
    return top;
}

void BM_Layout1110Entries(benchmark::State& state)
{
    StartRuntime();
    CurrentEvent().type = int32_t(oe::EventType::Layout);
    oe::GUILayoutUtility::Begin(1);
    oe::GUILayoutGroup* top = BuildTree(oe::GUILayoutUtility::GetStatics().current->topLevel);
    for (auto _ : state)
        oe::GUILayoutUtility::Layout();
    benchmark::DoNotOptimize(top->rect);
}
BENCHMARK(BM_Layout1110Entries)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_Layout1110Entries", "BM_Budget1ms", 1.0);

// Each reports one "byte" per pass; the target mostly says it ran without
// allocating (a skipped run has no figure and fails it). One pass first:
// the classes' statics are made on their first use, once per program.
template<class Body>
void RunAllocationFree(benchmark::State& state, Body body)
{
    body();
    const uint64_t before = mrt::GetThreadAllocationCount();
    for (auto _ : state)
        body();
    if (mrt::GetThreadAllocationCount() != before)
        state.SkipWithError("the pass allocated managed memory");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}

// Another event of the owner: its tree found again, a label through the
// shared content, the temporaries cleared.
void BM_NonLayoutEventPass(benchmark::State& state)
{
    StartRuntime();
    CurrentEvent().type = int32_t(oe::EventType::Layout);
    oe::GUILayoutUtility::Begin(2);
    oe::GUILayoutUtility::Layout();
    CurrentEvent().type = int32_t(oe::EventType::Repaint);
    oe::GUIStyle* label = oe::GUIStyle::New();
    const uint32_t handle = mrt::HandleNew(label);
    mrt::String* text = mrt::StringNew("score");
    const uint32_t textHandle = mrt::HandleNew(text);
    RunAllocationFree(state, [&] {
        oe::GUILayoutUtility::SelectIDList(2, false);
        oe::GUILayoutUtility::Begin(2);
        oe::GUI::Label(oe::Rect{0, 0, 50, 20}, oe::GUIContent::Temp(text), label);
        oe::GUILayoutUtility::SelectIDList(2, false);
        oe::GUIContent::ClearStaticCache();
    });
    mrt::HandleFree(textHandle);
    mrt::HandleFree(handle);
}
BENCHMARK(BM_NonLayoutEventPass)->Apply(orvex::bench::Measure<200, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_NonLayoutEventPass", 1e3);

void BM_FindStyleAnyCase(benchmark::State& state)
{
    StartRuntime();
    oe::GUISkin* skin = oe::GUISkin::New();
    const uint32_t handle = mrt::HandleNew(skin);
    oe::GUISkin::BuildStyleCache(skin);
    mrt::String* names[] = {mrt::StringNew("HorizontalScrollbarThumb"), mrt::StringNew("BUTTON"),
                            mrt::StringNew("textfield"), mrt::StringNew("ScrollView")};
    uint32_t nameHandles[4];
    for (int i = 0; i < 4; ++i)
        nameHandles[i] = mrt::HandleNew(names[i]);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(oe::GUISkin::FindStyle(skin, names[i++ & 3]));
    for (uint32_t name : nameHandles)
        mrt::HandleFree(name);
    mrt::HandleFree(handle);
}
BENCHMARK(BM_FindStyleAnyCase)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_FindStyleAnyCase", "BM_Budget100ns", 1.0);

void BM_EventHashAndEquals(benchmark::State& state)
{
    StartRuntime();
    oe::Event* a = oe::Event::New();
    oe::Event* b = oe::Event::New();
    const uint32_t handles[] = {mrt::HandleNew(a), mrt::HandleNew(b)};
    *static_cast<BenchEvent*>(a->m_Ptr) = BenchEvent{int32_t(oe::EventType::MouseDown), 1, 0, {10, 20}};
    *static_cast<BenchEvent*>(b->m_Ptr) = BenchEvent{int32_t(oe::EventType::MouseDown), 33, 0, {10, 20}};
    RunAllocationFree(state, [&] {
        benchmark::DoNotOptimize(oe::Event::GetHashCode(a));
        benchmark::DoNotOptimize(oe::Event::Equals(a, b));
    });
    for (uint32_t handle : handles)
        mrt::HandleFree(handle);
}
BENCHMARK(BM_EventHashAndEquals)->Apply(orvex::bench::Measure<200, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_EventHashAndEquals", 1e3);
}
