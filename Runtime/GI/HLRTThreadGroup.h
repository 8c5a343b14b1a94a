#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/Enlighten/EnlightenKit.h"
#include "Platform/Semaphore.h"
#include "Runtime/Utilities/dynamic_array.h"

class Thread;

// How many "EnlightenWorker" threads global illumination gets: the lightmap
// settings' CPU share (25 % without them) of the processors, truncated,
// clamped to [1, processorCount].
int32_t CalculateGIWorkerThreadCount(int32_t processorCount);

// The engine's thread group for the kit's parallel update phases: one engine
// thread per count, below normal priority, each handed its task record
// through a start semaphore and answering through a done semaphore. Called
// only from the kit's update thread (Release also when the kit destroys its
// worker); each worker touches only its own context. No mutex: the two
// semaphores order every hand-over.
class HLRTThreadGroup : public Enlighten::IThreadGroup
{
public:
    // A group of threadCount threads (at least 1), none started.
    static HLRTThreadGroup* Create(int32_t threadCount);

    // Destructor, then the group's memory (label 72).
    void Release() override;
    // Stops a running group first.
    void StartThreads() override;
    // Stops, joins and frees the threads and contexts; the arrays keep their
    // sizes. Nothing for a group never started.
    void StopThreads() override;
    int32_t GetNumThreads() const override { return m_ThreadCount; }
    // A record whose thread is missing (never started, or one the platform
    // refused) runs here, on the calling thread: no phase waits for a thread
    // that does not run.
    void ExecuteTasks(const Enlighten::ThreadGroupTask* tasks, const wchar_t* phaseName) override;

    struct WorkerContext
    {
        Thread* thread = nullptr;
        const Enlighten::ThreadGroupTask* task = nullptr;
        Semaphore start;
        Semaphore done;
        bool running = false;  // written before the thread starts, read by the caller only
    };

protected:
    ~HLRTThreadGroup() override;

private:
    explicit HLRTThreadGroup(int32_t threadCount);
    static void* WorkerEntry(void* userData);

    int32_t m_ThreadCount = 1;
    dynamic_array<Thread*> m_Threads;
    dynamic_array<WorkerContext*> m_Contexts;
};
