// Start and stop of the platform layer: every module's hooks in a fixed order.
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>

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

// The C library's rand() (the additive feedback generator of degree 31 and
// separation 3 over a 16807 linear congruential start, its first 310 values
// discarded).
class RandomState
{
public:
    void seed(uint32_t seed)
    {
        // Seed 0 would leave the start at zero: the library takes 1 then.
        int32_t word = static_cast<int32_t>(seed == 0 ? 1u : seed);
        m_State[0] = word;
        for (int i = 1; i < kDegree; ++i)
        {
            const int64_t hi = word / 127773, lo = word % 127773;
            word = static_cast<int32_t>(16807 * lo - 2836 * hi);
            if (word < 0)
                word += 2147483647;
            m_State[i] = word;
        }
        m_Front = kSeparation;
        m_Rear = 0;
        for (int i = 0; i < 10 * kDegree; ++i)
            next();
        m_Seeded = true;
    }

    int32_t next()
    {
        const uint32_t value = static_cast<uint32_t>(m_State[m_Front]) + static_cast<uint32_t>(m_State[m_Rear]);
        m_State[m_Front] = static_cast<int32_t>(value);
        m_Front = m_Front + 1 == kDegree ? 0 : m_Front + 1;
        m_Rear = m_Rear + 1 == kDegree ? 0 : m_Rear + 1;
        return static_cast<int32_t>(value >> 1);
    }

    bool seeded() const { return m_Seeded; }
    void forget() { m_Seeded = false; }

private:
    static constexpr int kDegree = 31;
    static constexpr int kSeparation = 3;
    int32_t m_State[kDegree] = {};
    int m_Front = 0;
    int m_Rear = 0;
    bool m_Seeded = false;
};

// The process-wide state, which the threads that never seeded share (under
// its lock, a leaf), and the state of each thread that seeded its own.
std::mutex g_SharedRandomLock;
RandomState g_SharedRandom;
thread_local RandomState t_OwnRandom;

uint32_t SettingSeed()
{
    const int64_t seed = g_RandomSeed.load(std::memory_order_relaxed);
    return seed == kPLRandomSeedFromClock ? static_cast<uint32_t>(std::time(nullptr)) : static_cast<uint32_t>(seed);
}

// Multipart boundaries and the trackers' random choices come from the kit's
// generator: the shared state seeded by the setting, the clock only when
// asked; the calling thread draws from it again.
int ConnectionsFirstStep()
{
    t_OwnRandom.forget();
    std::lock_guard<std::mutex> guard(g_SharedRandomLock);
    g_SharedRandom.seed(SettingSeed());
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

void PLSeedRandom(uint32_t seed)
{
    t_OwnRandom.seed(seed);
}

int32_t PLRandomNext()
{
    if (t_OwnRandom.seeded())
        return t_OwnRandom.next();
    std::lock_guard<std::mutex> guard(g_SharedRandomLock);
    if (!g_SharedRandom.seeded())
        g_SharedRandom.seed(SettingSeed());
    return g_SharedRandom.next();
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
