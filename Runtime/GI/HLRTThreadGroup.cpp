/*
 * Runs the kit's task records on a fixed set of worker threads and returns when all are done.
 * StartThreads pairs each thread with a context, ExecuteTasks hands record i to worker i and
 * waits, and StopThreads wakes, joins and frees them. The order of signals and resets on each
 * context's two semaphores keeps a hand-over from being lost.
 */
#include "Runtime/GI/HLRTThreadGroup.h"

#include <algorithm>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Thread.h"

int32_t CalculateGIWorkerThreadCount(int32_t processorCount)
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    const int32_t percentage = settings != nullptr ? settings->GetRuntimeCPUUsage() : 25;
    const float fraction = std::clamp(float(percentage) / 100.0f, 0.0f, 1.0f);
    // The fraction is cut off: 6 processors at 25 % give 1.5 and so 1 thread, and 16 at 50 % give
    // 8. A result of 0 is raised to 1 below.
    int32_t count = int32_t(float(processorCount) * fraction);
    count = std::min(count, processorCount);
    return count < 2 ? 1 : count;
}

HLRTThreadGroup* HLRTThreadGroup::Create(int32_t threadCount)
{
    void* memory = NewWithLabel(sizeof(HLRTThreadGroup), kMemGI, true, 16, "", __LINE__);
    return memory != nullptr ? new (memory) HLRTThreadGroup(threadCount) : nullptr;
}

HLRTThreadGroup::HLRTThreadGroup(int32_t threadCount)
    : m_ThreadCount(std::max(threadCount, 1)), m_Threads(kMemDynamicArray), m_Contexts(kMemDynamicArray)
{
}

HLRTThreadGroup::~HLRTThreadGroup()
{
    StopThreads();
}

void HLRTThreadGroup::Release()
{
    // Ends the object's life, after its destructor has stopped the threads, so nobody may use the
    // group after this call.
    this->~HLRTThreadGroup();
    FreeWithLabel(this, kMemGI);
}

void HLRTThreadGroup::StartThreads()
{
    StopThreads();
    const size_t count = size_t(m_ThreadCount);
    m_Threads.reserve(count);
    m_Contexts.reserve(count);
    m_Threads.resize_initialized(count, nullptr);
    m_Contexts.resize_initialized(count, nullptr);
    for (size_t i = 0; i < count; ++i)
    {
        m_Threads[i] = new (NewWithLabel(sizeof(Thread), kMemGI, true, 16, "", __LINE__)) Thread();
        m_Contexts[i] = new (NewWithLabel(sizeof(WorkerContext), kMemGI, true, 16, "", __LINE__)) WorkerContext();
    }
    PrintConsole("Setting up %d worker threads for Enlighten.\n", GetNumThreads());
    for (int32_t i = 0; i < GetNumThreads(); ++i)
    {
        WorkerContext& context = *m_Contexts[size_t(i)];
        context.task = nullptr;
        // Set before Run, because WorkerEntry uses the pointer at once.
        context.thread = m_Threads[size_t(i)];
        context.start.Reset();
        context.thread->SetName("EnlightenWorker");
        context.running = context.thread->Run(&WorkerEntry, &context, 0, -1);
        // Each worker has said it is there before the group is used, so
        // that its console line comes within the start-up.
        if (context.running)
            context.done.WaitForSignal();
    }
}

void* HLRTThreadGroup::WorkerEntry(void* userData)
{
    WorkerContext& context = *static_cast<WorkerContext*>(userData);
    context.thread->SetPriority(1);
    PrintConsole("  Thread -> id: %lx -> priority: %d \n", static_cast<unsigned long>(Thread::GetCurrentThreadID()),
                 context.thread->GetPriority());
    context.done.Signal();
    while (!context.thread->IsQuitSignaled())
    {
        // StopThreads wakes the worker through this same semaphore, so the quit flag is checked
        // again before any task is looked at.
        context.start.WaitForSignal();
        if (context.thread->IsQuitSignaled())
            break;
        if (context.task != nullptr)
            Enlighten::RunThreadGroupTask(*context.task);
        // Task and start signal are cleared before done is signalled. After that signal the caller
        // may hand over the next record, and clearing late would wipe it out and leave the caller
        // waiting.
        context.task = nullptr;
        // Surplus start signals are dropped.
        context.start.Reset();
        context.done.Signal();
    }
    return nullptr;
}

// The array needs one record per thread, GetNumThreads in all. Workers keep pointers into it,
// which is sound because this call does not return before they have finished.
void HLRTThreadGroup::ExecuteTasks(const Enlighten::ThreadGroupTask* tasks, const wchar_t*)
{
    if (tasks == nullptr)
        return;
    auto runs = [&](int32_t i) {
        return size_t(i) < m_Contexts.size() && m_Contexts[size_t(i)] != nullptr && m_Contexts[size_t(i)]->running;
    };
    for (int32_t i = 0; i < GetNumThreads(); ++i)
    {
        if (!runs(i))
        {
            // Runs to its end before later records are handed out: if thread 1 of 4 is missing,
            // records 2 and 3 start only after record 1 is done.
            Enlighten::RunThreadGroupTask(tasks[i]);
            continue;
        }
        WorkerContext& context = *m_Contexts[size_t(i)];
        context.task = &tasks[i];
        // Reset has to come before the start signal; a quick worker could otherwise answer first
        // and have its answer erased.
        context.done.Reset();
        context.start.Signal();
    }
    for (int32_t i = 0; i < GetNumThreads(); ++i)
        if (runs(i))
            m_Contexts[size_t(i)]->done.WaitForSignal();
}

void HLRTThreadGroup::StopThreads()
{
    for (size_t i = 0; i < m_Threads.size(); ++i)
        if (Thread* thread = m_Threads[i])
        {
            // Quit is set before the wake-up, or the worker could wake, see no request and go back
            // to waiting while the join below hangs.
            thread->SignalQuit();
            if (i < m_Contexts.size() && m_Contexts[i] != nullptr)
                m_Contexts[i]->start.Signal();
            thread->WaitForExit();
        }
    for (Thread*& thread : m_Threads)
        if (thread != nullptr)
        {
            thread->~Thread();
            FreeWithLabel(thread, kMemGI);
            thread = nullptr;
        }
    // Contexts are freed only after every thread has been joined, since a worker uses its context
    // until it exits. The nulled pointers make a repeated stop do nothing.
    for (WorkerContext*& context : m_Contexts)
        if (context != nullptr)
        {
            context->~WorkerContext();
            FreeWithLabel(context, kMemGI);
            context = nullptr;
        }
}
