// Start and stop of the platform layer: every module's hooks in a fixed order.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreInternal.h"

namespace
{
std::atomic<int32_t> g_ProcessIdentifier{0};

// The last-error lock is constant-initialised, so it always exists.
int ErrorsFirstStep()
{
    return 0;
}

int ProcessFirstStep()
{
    g_ProcessIdentifier.store(static_cast<int32_t>(getpid()), std::memory_order_relaxed);
    return 0;
}

std::atomic<int64_t> g_RandomSeed{kPLDefaultRandomSeed};

// Multipart boundaries and the trackers' random choices come from the
// standard generator: seeded by the setting, the clock only when asked.
int ConnectionsFirstStep()
{
    const int64_t seed = g_RandomSeed.load(std::memory_order_relaxed);
    std::srand(seed == kPLRandomSeedFromClock ? static_cast<unsigned>(std::time(nullptr))
                                              : static_cast<unsigned>(seed));
    return 0;
}

constexpr int kModuleCount = static_cast<int>(PLModule::Count);
constexpr int kLoopModules = static_cast<int>(PLModule::CameraFunctions) + 1;

// Written at start-up by the areas that own the modules (and by tests), read
// by the start-up steps on the same thread.
PLModuleHooks g_Hooks[kModuleCount] = {
    /* Camera */ {},
    /* Cryptography */ {},
    /* Errors */ {ErrorsFirstStep, nullptr, nullptr},
    /* Folders */ {},
    /* Files */ {},
    /* Process */ {ProcessFirstStep, nullptr, nullptr},
    /* Log */ {},
    /* Connections */ {ConnectionsFirstStep, nullptr, nullptr},
    /* Extensions */ {},
    /* Threads */ {},
    /* Clocks */ {},
    /* Http */ {},
    /* CameraTextures */ {},
    /* Sensors */ {},
    /* CameraFunctions */ {},
    /* ViewExtension */ {},
    /* CaptureSizes */ {},
};

PLPlatformContext g_Context = {nullptr, kPLRenderingNone};

int Run(int (*hook)())
{
    return hook != nullptr ? hook() : 0;
}

const PLModuleHooks& Hooks(PLModule module)
{
    return g_Hooks[static_cast<int>(module)];
}
}

int32_t PLProcessIdentifier()
{
    return g_ProcessIdentifier.load(std::memory_order_relaxed);
}

void PLSetRandomSeed(int64_t seed)
{
    g_RandomSeed.store(seed, std::memory_order_relaxed);
}

int64_t PLRandomSeed()
{
    return g_RandomSeed.load(std::memory_order_relaxed);
}

PLModuleHooks PLSetModuleHooks(PLModule module, PLModuleHooks hooks)
{
    const int index = static_cast<int>(module);
    if (index < 0 || index >= kModuleCount)
        return PLModuleHooks{};
    const PLModuleHooks previous = g_Hooks[index];
    g_Hooks[index] = hooks;
    return previous;
}

int PLInit()
{
    g_Context = PLPlatformContext{nullptr, kPLRenderingNone};
    for (int i = 0; i < kLoopModules; ++i)
    {
        if (Run(g_Hooks[i].firstStep) != 0)
        {
            // The failing module is reported only as a start-up failure of the whole layer.
            PLStoreLastError(kPLErrorOutOfRange);
            PLStoreLastError(kPLErrorFailed);
            return -1;
        }
    }
    if (Run(Hooks(PLModule::ViewExtension).firstStep) != 0 || Run(Hooks(PLModule::CaptureSizes).firstStep) != 0)
    {
        PLStoreLastError(kPLErrorFailed);
        return -1;
    }
    return 0;
}

int PLSetPlatformContext(const PLPlatformContext* record)
{
    if (record == nullptr)
    {
        PLStoreLastError(kPLErrorOutOfRange);
        return -1;
    }
    g_Context = *record;
    if (record->renderingInterface < kPLRenderingNone || record->renderingInterface > kPLRenderingGLES2)
    {
        PLStoreLastError(kPLErrorOutOfRange);
        return -1;
    }
    for (int i = 0; i < kLoopModules; ++i)
    {
        if (Run(g_Hooks[i].secondStep) != 0)
        {
            PLStoreLastError(kPLErrorOutOfRange);
            return -1;
        }
    }
    return 0;
}

const PLPlatformContext* PLGetPlatformContext()
{
    return &g_Context;
}

int PLDeinit()
{
    Run(Hooks(PLModule::ViewExtension).stop);
    Run(Hooks(PLModule::CaptureSizes).stop);
    for (int i = 0; i < kLoopModules; ++i)
        Run(g_Hooks[i].stop);
    return 0;
}
