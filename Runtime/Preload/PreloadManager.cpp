/*
 * Moves each operation from m_Queue through m_InProgress to completion, with one loader thread
 * doing the heavy half and the main thread the rest. Enqueue signals a semaphore,
 * ProcessOneOperation takes the best operation and marks it performed, and UpdateIntegration
 * integrates the first one in progress, finishes it and drops the queue's reference. One lock
 * guards both lists; the loader appends to m_InProgress and the main thread removes from it. Stop
 * ends the thread, completes what has begun and cancels the rest.
 */
#include "Runtime/Preload/PreloadManager.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Textures/TextureUploads.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "Runtime/Substance/SubstanceSystem.h"

namespace
{
const char kLoaderThreadName[] = "OrvexPreload";
const size_t kLoaderStackSize = 0x20000;
const int kLoaderProcessor = 1;
const size_t kLoaderTempAllocatorSize = 0x40000;

PreloadManager* g_PreloadManager = nullptr;
}

PreloadManager::PreloadManager()
    : m_Queue(kMemManager), m_InProgress(kMemManager), m_CapturedDomain(nullptr)
{
    m_Thread.SetName(kLoaderThreadName);
    m_Thread.SetPriority(kBelowNormalPriority);
}

PreloadManager::~PreloadManager()
{
    Stop();
}

// The loader's initial below-normal priority falls under the default and gives 4 ms;
// WaitForAllOperations raises it to high and so also lengthens each step to 50 ms.
int PreloadManager::GetIntegrationBudget(int threadPriority)
{
    switch (threadPriority)
    {
        case kLowPriority: return 2;
        case kNormalPriority: return 10;
        case kHighPriority: return 50;
        default: return 4;
    }
}

void PreloadManager::Enqueue(PreloadManagerOperation* operation)
{
    if (operation == nullptr)
        return;
    MutexLock lock(m_Lock);
    operation->Retain();
    m_Queue.push_back(operation);
    // One signal per operation: three queued before the thread starts leave three counts, so its
    // loop runs ProcessOneOperation three times.
    m_QueueSemaphore.Signal();
}

bool PreloadManager::HasPendingOperations()
{
    MutexLock lock(m_Lock);
    return !m_Queue.empty() || !m_InProgress.empty();
}

size_t PreloadManager::GetQueuedCount()
{
    MutexLock lock(m_Lock);
    return m_Queue.size();
}

size_t PreloadManager::GetInProgressCount()
{
    MutexLock lock(m_Lock);
    return m_InProgress.size();
}

void PreloadManager::UpdatePerFrame()
{
    bool immediate = false;
    {
        MutexLock lock(m_Lock);
        for (PreloadManagerOperation* operation : m_Queue)
            immediate = immediate || operation->NeedsImmediateCompletion();
        for (PreloadManagerOperation* operation : m_InProgress)
            immediate = immediate || operation->NeedsImmediateCompletion();
    }
    // Not under the lock: the loader thread takes the lock to take operations.
    if (immediate)
        WaitForAllOperations();
    else
        UpdateIntegration(0);
}

void PreloadManager::StartThreadIfNeeded(bool stopping)
{
    if (stopping || m_Thread.IsRunning())
        return;
    {
        MutexLock lock(m_Lock);
        if (m_Queue.empty())
            return;
    }
    // Set before Run, because the new thread reads it to decide whether to attach and then clears
    // it.
    m_CapturedDomain = GetScriptingDomain();
    m_Thread.Run(&PreloadManager::LoaderThread, this, kLoaderStackSize, kLoaderProcessor);
}

void* PreloadManager::LoaderThread(void* data)
{
    PreloadManager& manager = *static_cast<PreloadManager*>(data);
    GetMemoryManager().SetTempAllocatorSize(kLoaderTempAllocatorSize);
    // Loading may create managed objects.
    ScriptingThreadPtr attached = manager.m_CapturedDomain != nullptr ? ScriptingThreadAttach() : nullptr;
    manager.m_CapturedDomain = nullptr;
    for (;;)
    {
        manager.m_QueueSemaphore.WaitForSignal();
        // Checked before taking an operation, so whatever is still queued at a quit is left for
        // Stop to cancel.
        if (manager.m_Thread.IsQuitSignaled())
            break;
        manager.ProcessOneOperation();
        GetMemoryManager().TempFrameMaintenance();
    }
    ScriptingThreadDetach(attached);
    return nullptr;
}

void PreloadManager::ProcessOneOperation()
{
    PreloadManagerOperation* operation = nullptr;
    {
        MutexLock lock(m_Lock);
        if (m_Queue.empty())
            return;
        // Among equal priorities the one queued first.
        size_t best = 0;
        // The strict comparison keeps the earlier of two equals: priorities 0, 5, 5 give index 1.
        for (size_t i = 1; i < m_Queue.size(); ++i)
            if (m_Queue[i]->GetPriority() > m_Queue[best]->GetPriority())
                best = i;
        operation = m_Queue[best];
        // Both lists change under one lock, so HasPendingOperations cannot miss the operation
        // between them.
        m_Queue.erase(m_Queue.begin() + best);
        m_InProgress.push_back(operation);
    }
    operation->RunOnLoader();
    const bool mayContinue = operation->LoaderMayContinue();
    // From here on the main thread may complete and release the operation.
    operation->SetStatus(PreloadManagerOperation::kStatusPerformed);
    if (!mayContinue)
        m_MainDoneSemaphore.WaitForSignal();
}

void PreloadManager::UpdateIntegration(int flags)
{
    StartThreadIfNeeded((flags & kUpdateStopping) != 0);
    UploadPendingTextures();
    if (SubstanceSystem* substances = GetSubstanceSystem())
        if (!substances->IsCurrentLoadDone())
            substances->Update((flags & kUpdateStopping) != 0);

    PreloadManagerOperation* operation = nullptr;
    {
        MutexLock lock(m_Lock);
        if (m_InProgress.empty())
            return;
        operation = m_InProgress[0];
    }
    // Read before the step: only a status of 1 seen then means that every
    // object of the operation has been queued for the step.
    const int status = operation->GetStatus();
    if (!operation->IntegrateStep(GetIntegrationBudget(m_Thread.GetPriority())))
        return;
    if (status != PreloadManagerOperation::kStatusPerformed)
        return;
    // An operation held back here stays first in the list and so delays all later ones. Stopping
    // and waiting for all ignore the hold, or their loops would not end.
    if (!operation->GetActivationAllowed() && (flags & (kUpdateStopping | kUpdateWaitingForAll)) == 0)
        return;
    {
        MutexLock lock(m_Lock);
        // Still the same operation: the loader only appends, and only this function removes.
        m_InProgress.erase(m_InProgress.begin());
    }
    operation->FinishOnMainThread();
    if (!operation->LoaderMayContinue())
        m_MainDoneSemaphore.Signal();
    // Done is set before the continuation runs, so that it sees a finished operation. Release
    // comes last because it may destroy the operation.
    operation->SetStatus(PreloadManagerOperation::kStatusDone);
    operation->RunContinuation();
    operation->Release();
}

void PreloadManager::WaitForAllOperations()
{
    const int priority = m_Thread.GetPriority();
    m_Thread.SetPriority(kHighPriority);
    // Also covers operations that continuations queue meanwhile.
    while (HasPendingOperations())
    {
        UpdateIntegration(kUpdateWaitingForAll);
        Thread::Sleep(0.01);
        Thread::Sleep(0.001);
    }
    m_Thread.SetPriority(priority);
}

void PreloadManager::Stop()
{
    m_Thread.SignalQuit();
    m_QueueSemaphore.Signal();
    // Keeps integrating while the thread winds down, because the loader may be waiting on
    // m_MainDoneSemaphore for the main thread to finish its operation.
    for (;;)
    {
        bool inProgress;
        {
            MutexLock lock(m_Lock);
            inProgress = !m_InProgress.empty();
        }
        if (!m_Thread.IsRunning() && !inProgress)
            break;
        UpdateIntegration(kUpdateStopping);
        Thread::Sleep(0.01);
    }
    m_Thread.WaitForExit(true);
    // Drops signals left by the operations about to be cancelled, which would wake a later thread
    // for nothing.
    m_QueueSemaphore.Reset();

    dynamic_array<PreloadManagerOperation*> cancelled(kMemTempAlloc);
    {
        MutexLock lock(m_Lock);
        cancelled.swap(m_Queue);
        m_Queue.clear();
        m_CapturedDomain = nullptr;
    }
    // Outside the lock: a clean-up may queue again, which only a later start runs.
    for (PreloadManagerOperation* operation : cancelled)
    {
        operation->CancelContinuation();
        operation->Release();
    }
}

PreloadManager& GetPreloadManager()
{
    if (g_PreloadManager == nullptr)
        g_PreloadManager = new PreloadManager();
    return *g_PreloadManager;
}

PreloadManager* GetPreloadManagerPtr()
{
    return g_PreloadManager;
}

void ShutdownPreloadManager()
{
    if (g_PreloadManager != nullptr)
        g_PreloadManager->Stop();
}

void DestroyPreloadManager()
{
    // The destructor runs Stop while the pointer is still set, so a clean-up that asks for the
    // manager gets this one and not a new one.
    delete g_PreloadManager;
    g_PreloadManager = nullptr;
}
