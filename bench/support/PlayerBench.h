#pragma once
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "bench/support/FrameManagers.h"
#include "tests/support/TestScriptManager.h"

// The player as benchmarks of the frame and of scripts bring it up, once
// per program (a static object).
namespace orvex::bench
{
// As the shell does, on the null device, with the managers the frame reads
// and nothing else: no modules, no game objects.
struct NullDevicePlayer
{
    NullDevicePlayer()
    {
        RuntimeInitialize(0, nullptr);
        InitializeEngine();
        device = std::make_unique<GfxDeviceNull>();
        SetGfxDevice(device.get());
        InitializeEngineGraphics();
        ProduceFrameManagers();
    }
    std::unique_ptr<GfxDeviceNull> device;
};

// The same with the managed runtime: the engine's assembly before the start,
// then a script manager over it and the benchmark's own (test classes made
// in that assembly are found through it).
struct ScriptedPlayer
{
    explicit ScriptedPlayer(const char* assembly)
        : prepared((InitializeScriptingCollector(), RegisterOrvexEngineImage(), true))
    {
        InitializeScriptingRuntime();
        const ConsolePrintHook previous = GetConsolePrintHook();
        SetConsolePrintHook(&Quiet);  // the well-known classes the skeleton lacks
        manager = std::make_unique<orvex::test::ScopedScriptManager>(
            std::vector<std::string>{"OrvexEngine.dll", assembly});
        SetConsolePrintHook(previous);
    }
    static int Quiet(int, const char*, va_list) { return 0; }

    bool prepared;
    NullDevicePlayer player;
    std::unique_ptr<orvex::test::ScopedScriptManager> manager;
};
}
