#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/Semaphore.h"
#include "Runtime/Preload/AsyncOperation.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace mrt
{
struct Domain;
}

// An operation of the background loader: its expensive half runs on the
// loader thread, then the main thread integrates its results frame by frame
// within a time budget and finishes it.
//
// Status 0 (waiting: queued, or running on the loader thread), 1 (performed
// on the loader thread, main-thread part pending), 2 (done). The loader
// thread moves it from 0 to 1 and the main thread from 1 to 2, each store
// after a full barrier, so whoever sees a status also sees what was written
// before it.
class PreloadManagerOperation : public AsyncOperation
{
public:
    enum Status
    {
        kStatusWaiting = 0,
        kStatusPerformed = 1,
        kStatusDone = 2,
    };

    bool IsDone() override { return GetStatus() == kStatusDone; }
    float GetProgress() override { return m_Progress.load(std::memory_order_relaxed); }
    // Higher values are taken first by the loader thread.
    int GetPriority() override { return m_Priority.load(std::memory_order_relaxed); }
    void SetPriority(int priority) override { m_Priority.store(priority, std::memory_order_relaxed); }

    // Loader thread, once.
    virtual void RunOnLoader() = 0;
    // Main thread, once per frame, also while RunOnLoader may still run; true
    // when nothing is left to integrate.
    virtual bool IntegrateStep(int budgetMilliseconds) { return true; }
    // Main thread, once, after IntegrateStep said true.
    virtual void FinishOnMainThread() {}
    // Main thread, every frame while queued or in progress: true makes the
    // loader finish everything at once.
    virtual bool NeedsImmediateCompletion() { return false; }
    // False keeps the loader thread waiting after this operation until the
    // main thread has finished it.
    virtual bool LoaderMayContinue() { return true; }

    // The store releases everything the setting thread did before it to the
    // thread that reads the status (no separate fence: ThreadSanitizer cannot
    // follow one).
    int GetStatus() const { return m_Status.load(std::memory_order_seq_cst); }
    void SetStatus(int status) { m_Status.store(status, std::memory_order_seq_cst); }
    void SetProgress(float progress) { m_Progress.store(progress, std::memory_order_relaxed); }

protected:
    PreloadManagerOperation() : m_Status(kStatusWaiting), m_Priority(0), m_Progress(0.0f) {}

private:
    std::atomic<int32_t> m_Status;
    std::atomic<int32_t> m_Priority;
    std::atomic<float> m_Progress;
};

// The background loader: one queue of waiting operations and one list of
// operations in progress under one lock, the loader thread "OrvexPreload"
// that takes them one at a time by priority, and the per-frame integration on
// the main thread, where only the first operation in progress is integrated
// and at most one completes per call. The lock is never held while an
// operation runs.
class PreloadManager
{
public:
    enum UpdateFlags
    {
        kUpdateStopping = 1,
        kUpdateWaitingForAll = 2,
    };

    PreloadManager();
    // Stops first.
    ~PreloadManager();
    PreloadManager(const PreloadManager&) = delete;
    PreloadManager& operator=(const PreloadManager&) = delete;

    // Retains the operation and queues it; the thread starts with the next
    // integration, never here.
    void Enqueue(PreloadManagerOperation* operation);
    // The player loop's call: everything at once when an operation asks for
    // it, else one integration step.
    void UpdatePerFrame();
    void UpdateIntegration(int flags);
    // Integrates until nothing is queued or in progress, the loader thread
    // raised to high priority meanwhile.
    void WaitForAllOperations();
    bool HasPendingOperations();
    // Completes the operations in progress (even without activation), ends
    // the thread and cancels what is still queued.
    void Stop();

    bool IsThreadRunning() const { return m_Thread.IsRunning(); }
    // Between the start of Stop and the next start of the loading thread.
    bool IsStopping() const { return m_Thread.IsQuitSignaled(); }
    int GetThreadPriority() const { return m_Thread.GetPriority(); }
    size_t GetQueuedCount();
    size_t GetInProgressCount();

    // Milliseconds of one integration step at a loader-thread priority.
    static int GetIntegrationBudget(int threadPriority);

private:
    void StartThreadIfNeeded(bool stopping);
    static void* LoaderThread(void* manager);
    void ProcessOneOperation();

    Thread m_Thread;
    Semaphore m_QueueSemaphore;
    Semaphore m_MainDoneSemaphore;
    RecursiveMutex m_Lock;
    dynamic_array<PreloadManagerOperation*> m_Queue;
    dynamic_array<PreloadManagerOperation*> m_InProgress;
    mrt::Domain* m_CapturedDomain;
};

// Created on first use.
PreloadManager& GetPreloadManager();
// Null until then.
PreloadManager* GetPreloadManagerPtr();
// Player shutdown: stop the loader when it exists, then destroy it.
void ShutdownPreloadManager();
void DestroyPreloadManager();
