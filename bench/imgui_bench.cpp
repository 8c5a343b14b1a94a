// The immediate-mode GUI: one repaint through the dispatcher (its layout
// pass, then the repaint) with three native GUI callbacks, each asking 200
// control IDs and pushing 10 clips, against a 100 us budget; and a repaint
// drawing 100 labels and 20 buttons with styles (backgrounds through the
// clip material, unchanged texts from the text mesh cache) on the recording
// device against 150 us. After the first event neither allocates.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// The text classes take their placeholders' places before the engine starts.
const bool g_Registered =
    (RegisterShaderClasses(), RegisterTextureClasses(), RegisterMeshClasses(), RegisterTextRenderingClasses(), true);

class Controls : public NativeGUICallback
{
public:
    void OnGUI() override
    {
        GUIState& state = GetGUIState();
        InputEvent& event = *state.currentEvent;
        for (int clip = 0; clip < 10; ++clip)
        {
            GUIClip::Push(state.clip, event, Rectf(2.0f, 3.0f, 300.0f, 200.0f), Vector2f(0, 0), Vector2f(0, 0),
                          false);
            for (int i = 0; i < 20; ++i)
                sum += state.GetControlID(100 + i % 3, i % 2, Rectf(float(i), 0.0f, 10.0f, 10.0f));
        }
        for (int clip = 0; clip < 10; ++clip)
            GUIClip::Pop(state.clip, event);
    }
    int64_t sum = 0;
};

struct GUIBench
{
    GUIBench()
    {
        // With files: the style drawing reads the built-in resources file.
        orvex::bench::StartObjectModelEngine(true);
        SetGfxDevice(new GfxDeviceNull());
        if (CameraRegistry* cameras = GetCameraRegistry())
            cameras->SetWindowRect(Rectf(0, 0, 1136, 640));
        InitGUIManager();
        for (Controls& callback : callbacks)
            GetGUIManagerPtr()->AddNativeGUICallback(callback);
    }
    Controls callbacks[3];
};

GUIBench& Bench()
{
    static GUIBench bench;
    return bench;
}

void Pair()
{
    InputEvent repaint;
    repaint.type = InputEvent::kRepaint;
    repaint.mousePosition = Vector2f(40, 50);
    GetGUIManagerPtr()->DoGUIEvent(repaint, false);
}

// 100 labels in four columns and 20 buttons, the texts short and fixed.
class Widgets : public NativeGUICallback
{
public:
    Widgets()
    {
        for (int i = 0; i < 100; ++i)
            labels[i].text = UTF16String("Label " + std::to_string(i));
        for (int i = 0; i < 20; ++i)
            buttons[i].text = UTF16String("Button " + std::to_string(i));
    }
    void OnGUI() override
    {
        GUIManager& manager = *GetGUIManagerPtr();
        for (int i = 0; i < 100; ++i)
            manager.DoLabel(Rectf(10.0f + float(i % 4) * 260.0f, 10.0f + float(i / 4) * 22.0f, 250.0f, 20.0f),
                            labels[i], &label);
        for (int i = 0; i < 20; ++i)
            clicks += manager.DoButton(Rectf(10.0f + float(i % 5) * 200.0f, 580.0f - float(i / 5) * 30.0f, 190.0f,
                                             26.0f),
                                       buttons[i], &button) ? 1 : 0;
    }
    GUIContent labels[100];
    GUIContent buttons[20];
    GUIStyle label;
    GUIStyle button;
    int64_t clicks = 0;
};

// The GUI's built-in shaders from a resources file the player's writer
// makes, a dynamic font for the styles and the recording device without
// its call log.
struct DrawBench
{
    DrawBench()
    {
        Bench();
        char pattern[] = "/tmp/orvex-tmp-imgui-bench-XXXXXX";
        folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        builtins = folder + "/builtin";
        ok = g_Registered && orvex::test::WriteBuiltinResourcesFile(builtins, orvex::tools::PlayerBuiltinObjects());
        orvex::test::UseBuiltinResourcesFile(builtins);
        device.SetLogging(false);
        CreateTextRenderingModule();
        font = new orvex::test::FontHolder();
        orvex::test::MakeDynamicFont(*font, orvex::test::kDejaVuSansPath, 14);
        device.keepDrawIndices = false;
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        background = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        background->InitTexture(8, 8, kTexFormatRGBA32);
        background->UpdateImageData();
    }
    // Registered with the manager until it goes: the other benchmark's
    // repaints (in any order) never draw them.
    std::unique_ptr<Widgets> MakeWidgets() const
    {
        std::unique_ptr<Widgets> widgets(new Widgets());
        for (GUIStyle* style : {&widgets->label, &widgets->button})
        {
            style->m_Font = PPtr<TextRenderingPrivate::Font>(font->font);
            style->m_Offsets[GUIStyle::kPadding] = RectOffset{4, 4, 2, 2};
            style->m_States[GUIStyle::kNormal].m_TextColor = ColorRGBAf(0.1f, 0.1f, 0.1f, 1.0f);
        }
        widgets->button.m_States[GUIStyle::kNormal].m_Background = background;
        widgets->button.m_Offsets[GUIStyle::kBorder] = RectOffset{3, 3, 3, 3};
        widgets->button.m_Alignment = 4;
        GetGUIManagerPtr()->AddNativeGUICallback(*widgets);
        return widgets;
    }
    std::string folder, builtins;
    bool ok = false;
    orvex::test::RecordingGfxDevice device;
    orvex::test::FontHolder* font = nullptr;
    Texture2D* background = nullptr;
};

void BM_LayoutAndRepaintPair(benchmark::State& state)
{
    GUIBench& bench = Bench();
    Pair();
    // Engine threads may allocate on their own: a window of pairs without a
    // new block shows that the pair allocates nothing.
    bool allocationFree = false;
    for (int window = 0; window < 8 && !allocationFree; ++window)
    {
        const int before = orvex::bench::LiveAllocationCount();
        for (int i = 0; i < 200; ++i)
            Pair();
        allocationFree = orvex::bench::LiveAllocationCount() == before;
    }
    if (!allocationFree)
    {
        state.SkipWithError("the GUI event allocated");
        return;
    }
    for (auto _ : state)
        Pair();
    orvex::bench::KeepValue(bench.callbacks[0].sum);
}
BENCHMARK(BM_LayoutAndRepaintPair)->Apply(orvex::bench::Measure<300, 3>);

void BM_RepaintLabelsAndButtons(benchmark::State& state)
{
    static DrawBench bench;
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(&bench.device);
    const std::unique_ptr<Widgets> widgets = bench.MakeWidgets();
    // The recording device keeps its draws: dropped after every repaint.
    const auto repaint = [](DrawBench& drawn) {
        Pair();
        drawn.device.draws.clear();
    };
    Pair();
    // The first repaint loaded what it reads from the file: the file and its
    // folder go now (the process may end without running destructors).
    std::remove(bench.builtins.c_str());
    rmdir(bench.folder.c_str());
    const size_t draws = bench.device.draws.size();
    bench.device.draws.clear();
    if (!bench.ok || draws < 120)
    {
        SetGfxDevice(previous);
        state.SkipWithError("the repaint did not draw every control");
        return;
    }
    bool allocationFree = false;
    for (int window = 0; window < 8 && !allocationFree; ++window)
    {
        const int before = orvex::bench::LiveAllocationCount();
        for (int i = 0; i < 50; ++i)
            repaint(bench);
        allocationFree = orvex::bench::LiveAllocationCount() == before;
    }
    if (!allocationFree)
    {
        SetGfxDevice(previous);
        state.SkipWithError("the repaint allocated");
        return;
    }
    for (auto _ : state)
        repaint(bench);
    orvex::bench::KeepValue(widgets->clicks);
    SetGfxDevice(previous);
}
BENCHMARK(BM_RepaintLabelsAndButtons)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_LayoutAndRepaintPair", "Budget/100", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RepaintLabelsAndButtons", "Budget/150", 1.0);
