#pragma once
#include <cstdint>
#include <vector>

#include "Platform/Semaphore.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/Threads/CommandStreamBuffer.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

// Owns the real device behind a threaded client and runs the client's
// commands on the thread "OrvexGfxDeviceWorker" (or, unstarted, on whoever
// calls RunLoop).
//
// Lock order, kept by both threads:
//  1. the stream's own waits, inside CommandStreamBuffer (no lock held by
//     either side while it waits there);
//  2. the statistics mutex, a leaf: nothing is locked, waited on or called on
//     the device while it is held;
//  3. leaf registries (log, property names), taken by whatever they serve.
// The main thread holds no lock while it waits on the reply, present or fence
// semaphore; the worker holds none while it signals or runs a command. The
// device's context is current on at most one thread and changes hands only
// inside the ownership exchange (commands 10128 / 10127).
class ThreadedDisplayList;

class GfxDeviceWorker
{
public:
    // maxDisplayListDepth: how deep display lists may call each other.
    GfxDeviceWorker(int maxDisplayListDepth, CommandStreamBuffer* mainStream);
    virtual ~GfxDeviceWorker();
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;

    // Makes the real device (null: nothing else happens) and, threaded, the
    // thread, to which the device's context is handed.
    GfxDevice* Startup(GfxDeviceRenderer renderer, bool threaded, bool options);
    static void* RunThread(void* worker);
    // Runs commands from the current stream until the quit command.
    virtual void RunLoop();
    // Reads and runs one command; after a small state command also the next
    // ones while their ids are already there and no publish is due.
    void RunCommand(CommandStreamBuffer& stream);
    // The data after a payload, by the data rule (by pointer, streamed into
    // the scratch buffer, or in place).
    const void* ReadBufferData(CommandStreamBuffer& stream, uint32_t size, bool byPointer);
    // Plays a list on the calling thread (a client that calls the real device
    // directly); its data was patched by the caller.
    void CallDisplayList(ThreadedDisplayList* list);
    int GetDisplayListDepth() const { return m_Depth; }
    virtual void ReportUnhandledCommand(int lastCommand, int command, CommandStreamBuffer& stream);
    virtual int GetThreadProcessor() const { return -1; }
    virtual int GetThreadPriority() const { return kNormalPriority; }

    void WaitForSignal() { m_ReplySemaphore.WaitForSignal(); }
    void WaitForPresentSemaphore() { m_PresentSemaphore.WaitForSignal(); }
    // Returns once fence fence commands have run.
    void WaitOnCPUFence(uint32_t fence);
    void GetLastFrameStats(GfxDeviceStats& out);

    GfxDevice* GetRealDevice() const { return m_Device; }
    bool IsThreaded() const { return m_Thread != nullptr; }
    bool OwnsDevice() const { return __atomic_load_n(&m_OwnsDevice, __ATOMIC_ACQUIRE) != 0; }
    uint32_t GetPresentedFrame() const { return __atomic_load_n(&m_PresentedFrame, __ATOMIC_ACQUIRE); }

    // Tests and tools make their own real device (a recording one) in
    // place of the renderer's; null goes back to the renderer's.
    typedef GfxDevice* (*DeviceFactory)(GfxDeviceRenderer renderer);
    static void SetDeviceFactory(DeviceFactory factory);

private:
    void Signal(Semaphore& semaphore) { semaphore.Signal(); }
    [[gnu::noinline]] void RunOtherCommand(uint32_t command, CommandStreamBuffer& stream);
    void PartialWrite(CommandStreamBuffer& stream, bool vertices);
    void PushDisplayList(ThreadedDisplayList* list);
    void PopDisplayList();
    bool ListStreamEnded();
    void DynamicChunk(CommandStreamBuffer& stream);
    // Commands with blocks of their own size (in place or streamed).
    void DrawBuffers(CommandStreamBuffer& stream);
    void ShaderStages(CommandStreamBuffer& stream);
    void MaterialProperties(CommandStreamBuffer& stream);

    std::vector<uint8_t> m_Scratch;
    Semaphore m_PresentSemaphore;
    Semaphore m_FenceSemaphore;
    Semaphore m_ReplySemaphore;
    RecursiveMutex m_StatsMutex;
    GfxDeviceStats m_StatsCopy;  // guarded by m_StatsMutex
    GfxDevice* m_Device = nullptr;
    Thread* m_Thread = nullptr;
    CommandStreamBuffer* m_CurrentStream;
    CommandStreamBuffer* m_MainStream;
    std::vector<CommandStreamBuffer*> m_ListStreams;  // one read-only view a level
    std::vector<ThreadedDisplayList*> m_ListStack;
    int32_t m_Depth = 0;
    uint32_t m_PublishedCount = 0;  // the main stream's read count RunLoop last published
    uint32_t m_PublishInterval = UINT32_MAX;  // bytes read between two publishes
    int32_t m_MaxDepth;
    uint32_t m_FenceCounter = 0;  // atomic: read by the waiting main thread
    uint32_t m_PresentedFrame = 0;
    uint8_t m_OwnsDevice = 1;
    bool m_Quit = false;
    static int s_LastCommand;  // atomic: workers of several clients may run at once
};
