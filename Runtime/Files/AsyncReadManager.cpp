#include "Runtime/Files/AsyncReadManager.h"

#include <chrono>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Word.h"

class AsyncReadManagerThreaded
{
public:
    static constexpr int kCachedFileCount = 5;

    AsyncReadManagerThreaded();
    ~AsyncReadManagerThreaded();

    void Request(AsyncReadCommand& request);
    void SyncRequest(AsyncReadCommand& request);

private:
    static void* ThreadEntry(void* self);
    void ThreadLoop();
    void Execute(AsyncReadCommand& request);
    // The request's work, under m_FilesMutex; returns its status.
    int32_t Perform(const AsyncReadCommand& request);
    void Finish(AsyncReadCommand& request, int32_t status);
    // Executes a read at once on the caller's thread when the file's last
    // read was fast; false (nothing done) otherwise.
    bool ExecuteIfFast(AsyncReadCommand& request);
    File* CachedFileFor(const std::string& path);
    int FindCachedFile(const std::string& path) const;
    void CloseCachedFiles();

    // Lock order: m_Mutex (the queue and each request's status and waiting
    // flag) and m_FilesMutex (the open files) are never held together.
    std::vector<AsyncReadCommand*> m_Pending;
    bool m_Busy = false;  // the thread is executing a batch (guarded by m_Mutex)
    RecursiveMutex m_Mutex;
    RecursiveMutex m_FilesMutex;
    Thread m_Thread;
    Semaphore m_Semaphore;
    bool m_ShutDown = false;

    // Guarded by m_FilesMutex: a caller may execute its own request.
    File m_Files[kCachedFileCount];
    std::string m_Paths[kCachedFileCount];
    int32_t m_Stamps[kCachedFileCount] = {};
    // Whether the file's last read took less than kFastRead: its bytes were
    // in memory, and the next read costs the caller less than handing it to
    // the thread and waking it.
    bool m_Fast[kCachedFileCount] = {};
    int32_t m_UseCounter = 0;
};

namespace
{
const std::chrono::microseconds kFastRead(20);
}

AsyncReadManagerThreaded::AsyncReadManagerThreaded()
{
    m_Pending.reserve(16);
    m_Thread.SetName("AsyncReadManager");
    m_Thread.Run(&AsyncReadManagerThreaded::ThreadEntry, this, 0, -1);
}

AsyncReadManagerThreaded::~AsyncReadManagerThreaded()
{
    m_Thread.SignalQuit();
    m_Semaphore.Signal();
    m_Thread.WaitForExit(true);
    // The thread answered everything queued before it left; later requests are
    // refused by the flag, so none waits for ever.
    std::vector<AsyncReadCommand*> left;
    {
        MutexLock lock(m_Mutex);
        m_ShutDown = true;
        left.swap(m_Pending);
    }
    for (AsyncReadCommand* request : left)
        Finish(*request, AsyncReadCommand::kStatusFailed);
    MutexLock files(m_FilesMutex);
    CloseCachedFiles();
}

void* AsyncReadManagerThreaded::ThreadEntry(void* self)
{
    static_cast<AsyncReadManagerThreaded*>(self)->ThreadLoop();
    return nullptr;
}

void AsyncReadManagerThreaded::ThreadLoop()
{
    std::vector<AsyncReadCommand*> batch;
    batch.reserve(16);
    // Woken for each read ahead, the thread would otherwise preempt the caller
    // that queued it, most often on the caller's own processor: as a batch
    // thread it waits for the next tick or a free processor, and a caller that
    // needs the block first reads it itself. Refused, it stays as it is.
    sched_param parameters{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
    for (;;)
    {
        m_Semaphore.WaitForSignal();
        {
            MutexLock lock(m_Mutex);
            batch.swap(m_Pending);
            m_Busy = !batch.empty();
        }
        for (AsyncReadCommand* request : batch)
            Execute(*request);
        batch.clear();
        {
            MutexLock lock(m_Mutex);
            m_Busy = false;
        }
        if (m_Thread.IsQuitSignaled())
        {
            // Requests that arrived with the quit signal are answered too.
            MutexLock lock(m_Mutex);
            if (m_Pending.empty())
                break;
            m_Semaphore.Signal();
        }
    }
}

void AsyncReadManagerThreaded::Request(AsyncReadCommand& request)
{
    // Waking the thread costs the caller more than reading bytes that are in
    // memory already: while nothing is queued or being executed (so that the
    // order of requests stays as it was), a read of a file whose last read was
    // fast is executed here at once.
    bool idle = false;
    {
        MutexLock lock(m_Mutex);
        if (m_ShutDown)
        {
            request.status = AsyncReadCommand::kStatusFailed;
            return;
        }
        request.status = AsyncReadCommand::kStatusInProgress;
        idle = request.command == AsyncReadCommand::kCommandRead && m_Pending.empty() && !m_Busy;
        if (!idle)
            m_Pending.push_back(&request);
    }
    if (idle)
    {
        if (ExecuteIfFast(request))
            return;
        MutexLock lock(m_Mutex);
        if (m_ShutDown)
        {
            request.status = AsyncReadCommand::kStatusFailed;
            return;
        }
        m_Pending.push_back(&request);
    }
    m_Semaphore.Signal();
}

bool AsyncReadManagerThreaded::ExecuteIfFast(AsyncReadCommand& request)
{
    int32_t status;
    {
        // Never waits for the thread's read of a slow file.
        if (!m_FilesMutex.TryLock())
            return false;
        const int slot = FindCachedFile(request.path);
        if (slot < 0 || !m_Fast[slot])
        {
            m_FilesMutex.Unlock();
            return false;
        }
        status = Perform(request);
        m_FilesMutex.Unlock();
    }
    Finish(request, status);
    return true;
}

void AsyncReadManagerThreaded::SyncRequest(AsyncReadCommand& request)
{
    if (__atomic_load_n(&request.status, __ATOMIC_ACQUIRE) != AsyncReadCommand::kStatusInProgress)
        return;
    m_Mutex.Lock();
    if (request.status == AsyncReadCommand::kStatusInProgress)
    {
        // A request the thread has not taken yet is executed here: the caller
        // would only sleep until the thread, often queued behind it on the
        // same processor, got to it.
        for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it)
            if (*it == &request)
            {
                m_Pending.erase(it);
                m_Mutex.Unlock();
                Execute(request);
                return;
            }
        request.waiting = true;
        m_Mutex.Unlock();
        request.semaphore.WaitForSignal();
        MutexLock lock(m_Mutex);
        request.waiting = false;
        return;
    }
    m_Mutex.Unlock();
}

void AsyncReadManagerThreaded::Finish(AsyncReadCommand& request, int32_t status)
{
    MutexLock lock(m_Mutex);
    // Once the status is stored a caller that polls it may destroy the request:
    // read the flag first. A waiter takes the lock after waking, so the request
    // outlives the signal.
    const bool wake = request.waiting;
    __atomic_store_n(&request.status, status, __ATOMIC_RELEASE);
    if (wake)
        request.semaphore.Signal();
}

void AsyncReadManagerThreaded::Execute(AsyncReadCommand& request)
{
    int32_t status;
    {
        MutexLock files(m_FilesMutex);
        status = Perform(request);
    }
    Finish(request, status);
}

int32_t AsyncReadManagerThreaded::Perform(const AsyncReadCommand& request)
{
    switch (request.command)
    {
        case AsyncReadCommand::kCommandCloseAllFiles:
            CloseCachedFiles();
            return AsyncReadCommand::kStatusDone;
        case AsyncReadCommand::kCommandCloseFile:
            for (int i = 0; i < kCachedFileCount; ++i)
                if (!m_Paths[i].empty() && m_Paths[i] == request.path)
                {
                    m_Files[i].Close();
                    m_Paths[i].clear();
                    m_Stamps[i] = 0;
                }
            return AsyncReadCommand::kStatusDone;
        case AsyncReadCommand::kCommandRead:
        {
            File* file = CachedFileFor(request.path);
            bool complete = false;
            if (file != nullptr && request.size >= 0 && request.offset >= 0)
            {
                const auto start = std::chrono::steady_clock::now();
                complete = request.size == 0 ||
                           file->ReadAt(static_cast<uint64_t>(request.offset), request.buffer,
                                        static_cast<uint64_t>(request.size)) == static_cast<uint64_t>(request.size);
                m_Fast[file - m_Files] = std::chrono::steady_clock::now() - start < kFastRead;
            }
            return complete ? AsyncReadCommand::kStatusDone : AsyncReadCommand::kStatusFailed;
        }
        default:
            return AsyncReadCommand::kStatusFailed;
    }
}

int AsyncReadManagerThreaded::FindCachedFile(const std::string& path) const
{
    for (int i = 0; i < kCachedFileCount; ++i)
        if (!m_Paths[i].empty() && m_Paths[i] == path)
            return i;
    return -1;
}

File* AsyncReadManagerThreaded::CachedFileFor(const std::string& path)
{
    ++m_UseCounter;
    for (int i = 0; i < kCachedFileCount; ++i)
        if (!m_Paths[i].empty() && m_Paths[i] == path)
        {
            m_Stamps[i] = m_UseCounter;
            return &m_Files[i];
        }
    int slot = 0;
    for (int i = 1; i < kCachedFileCount; ++i)
        if (m_Stamps[i] < m_Stamps[slot])
            slot = i;
    if (m_Files[slot].IsOpen())
        m_Files[slot].Close();
    m_Fast[slot] = false;
    if (m_Files[slot].Open(path, kFileRead))
    {
        m_Paths[slot] = path;
        m_Stamps[slot] = m_UseCounter;
        return &m_Files[slot];
    }
    ORVEX_LOG_ERROR(Format("Could not open file %s for read", path.c_str()).c_str());
    m_Paths[slot].clear();
    m_Stamps[slot] = 0;
    return nullptr;
}

void AsyncReadManagerThreaded::CloseCachedFiles()
{
    for (int i = 0; i < kCachedFileCount; ++i)
    {
        if (m_Files[i].IsOpen())
            m_Files[i].Close();
        m_Paths[i].clear();
        m_Stamps[i] = 0;
    }
}

// ---- public face -------------------------------------------------------------------

AsyncReadManager::AsyncReadManager() : m_Impl(new AsyncReadManagerThreaded)
{
}

AsyncReadManager::~AsyncReadManager()
{
    delete m_Impl;
}

void AsyncReadManager::Request(AsyncReadCommand& request)
{
    m_Impl->Request(request);
}

void AsyncReadManager::SyncRequest(AsyncReadCommand& request)
{
    m_Impl->SyncRequest(request);
}

void AsyncReadManager::CloseCachedFile(const std::string& path)
{
    AsyncReadCommand request;
    request.path = path;
    request.command = AsyncReadCommand::kCommandCloseFile;
    Request(request);
    SyncRequest(request);
}

namespace
{
AsyncReadManager* g_AsyncReadManager = nullptr;
}

void InitializeAsyncReadManager()
{
    if (g_AsyncReadManager == nullptr)
        g_AsyncReadManager = new AsyncReadManager;
}

void CleanupAsyncReadManager()
{
    delete g_AsyncReadManager;
    g_AsyncReadManager = nullptr;
}

AsyncReadManager* GetAsyncReadManager()
{
    return g_AsyncReadManager;
}

void AsyncReadRequest(AsyncReadCommand& request)
{
    if (g_AsyncReadManager)
        g_AsyncReadManager->Request(request);
    else
        request.status = AsyncReadCommand::kStatusFailed;
}

void AsyncReadSyncRequest(AsyncReadCommand& request)
{
    if (g_AsyncReadManager)
        g_AsyncReadManager->SyncRequest(request);
}

void AsyncReadCloseCachedFile(const std::string& path)
{
    if (g_AsyncReadManager)
        g_AsyncReadManager->CloseCachedFile(path);
}
