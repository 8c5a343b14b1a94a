#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Runtime/Misc/PersistenceStartup.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Shaders/Shader.h"
#include "Platform/SystemInfo.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestScriptManager.h"

namespace orvex::test
{
namespace
{
bool g_Running = false;

// One job per worker and one for the main thread, each held until all of them
// run at once: so every worker has started (and set up its temporary stack)
// before the first test measures anything.
struct StartBarrier
{
    std::atomic<unsigned> arrived{0};
    unsigned expected = 0;
};

void WaitAtStartBarrier(void* data, unsigned)
{
    StartBarrier* barrier = static_cast<StartBarrier*>(data);
    barrier->arrived.fetch_add(1);
    // Bounded, so a scheduling fault shows up as a failing test, not a hung run.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (barrier->arrived.load() < barrier->expected && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
}

// Every test runs in a process of its own, many at once: one worker per
// processor (all meeting at the start barrier) cost each process a fifth of
// its start on a 15-processor machine. Up to four processors' worth still run
// jobs in parallel; ORVEX_PROCESSOR_COUNT, when set, decides as in the engine.
constexpr int kTestProcessorCount = 4;

void CreateTestJobQueue()
{
    if (std::getenv("ORVEX_PROCESSOR_COUNT") != nullptr || GetProcessorCount() <= kTestProcessorCount)
    {
        CreateJobQueue();
        return;
    }
    SetProcessorCountOverride(kTestProcessorCount);
    CreateJobQueue();
    SetProcessorCountOverride(0);
}

void WaitForEngineThreads()
{
    StartBarrier barrier;
    barrier.expected = GetJobQueueThreadCount() + 1;
    JobFence fence;
    ScheduleJobForEach(fence, &WaitAtStartBarrier, &barrier, static_cast<int>(barrier.expected));
    SyncFence(fence);

    AsyncReadCommand ping;
    ping.command = AsyncReadCommand::kCommandCloseAllFiles;
    AsyncReadRequest(ping);
    AsyncReadSyncRequest(ping);
}
}

void StartEngineForTests()
{
    // The engine's start-up order; later steps go after these. The collector
    // comes first, so that the engine threads register with it, and the
    // engine's managed assembly is there for the classes the engine makes.
    InitializeScriptingCollector();
    RegisterOrvexEngineImage();
    // The runtime before the engine, as the player's entry starts it: its
    // internal calls are then the process's own for every test.
    InitializeScriptingRuntime();
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    SetUpTestFolders();
    InitializeFileSystem();
    RunInitCallbacks();
    CreateTestJobQueue();
    InitializeAsyncReadManager();
    WaitForEngineThreads();

    // Persistence: the persistent manager and the path remaps, before any file opens.
    InitializePersistence();
    // The engine without graphics: classes, messages, managers, the pool of
    // temporary render textures, modules, cameras and the GUI state.
    RegisterScriptingClasses();
    RegisterShaderClasses();
    InstallScriptSerialization();
    RegisterAllEngineClasses();
    InitializeAllClasses();
    CreateEngineMessageTable();
    InitializeManagerContext();
    CreateTempBufferManager();
    RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
    RunModuleStaticInitialize(modules);
    CallRuntimeModuleInitializeCallbacks(modules);
    InitGUIManager();
    CallPostInitializeClasses();
    // The graphics-side start-up of the object model.
    CallGraphicsInitializeClasses();
    BuildEngineMessageTable();
    // The script manager of the engine's assembly, as the main data has it.
    InstallDefaultScriptManager();
    RecordProcessObjects();
    g_Running = true;
}

void StopEngineForTests()
{
    // ...undone in reverse. First the managed objects nothing holds give
    // back what they hold of the engine: their finalisers run while it stands.
    ScriptingGCCollect();
    RemoveDefaultScriptManager();
    g_Running = false;
    GetGlobalCallbacks().playerShutdown.Invoke();
    CleanupAllClasses();
    RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
    RunModuleStaticInitialize(modules);
    CallRuntimeModuleShutdownCallbacks(modules);
    CleanupGUIManager();
    // The pool's textures go with the objects, before the pool itself.
    if (TempBufferManager* buffers = GetTempBufferManager())
        buffers->Cleanup();
    DestroyTempBufferManager();

    // The persistent manager, and with it the asynchronous reader.
    CleanupPersistence();
    CleanupAsyncReadManager();
    DestroyJobQueue();
    RunCleanupCallbacks();
    CleanupFileSystem();
    GetMemoryManager().FrameMaintenance();
    CleanupThreadAllocators();
    RemoveTestFolders();
}

bool IsEngineRunningForTests()
{
    return g_Running;
}
}
