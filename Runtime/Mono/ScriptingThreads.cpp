/*
 * Counts attachments per thread: the first attach adds a table entry with count 1, nested ones
 * raise the count, and the detach that brings it to 0 removes the entry. Entries are found by the
 * calling thread's own ID, so a detach has to run on the thread that attached. ScopedThreadAttach
 * pairs the two calls over a scope.
 */
#include "Runtime/Mono/ScriptingThreads.h"

#include <vector>

#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

namespace
{
struct ForeignThread
{
    ThreadId id;
    ScriptingThreadPtr handle;
    int32_t count;
    // Attached before it came: not detached by the table.
    bool wasAttached;
};

// Made with the program, gone at its exit.
RecursiveMutex g_ForeignThreadLock;
std::vector<ForeignThread>& ForeignThreads()
{
    // Allocated on first use and never deleted, so no destructor runs on it at exit.
    static std::vector<ForeignThread>* table = new std::vector<ForeignThread>();
    return *table;
}

ForeignThread* FindCallingThread(std::vector<ForeignThread>& table)
{
    for (ForeignThread& entry : table)
        if (Thread::EqualsCurrentThreadID(entry.id))
            return &entry;
    return nullptr;
}

void* AsIdentifier(ThreadId id)
{
    return reinterpret_cast<void*>(id);
}
}

void* AttachForeignThread(ScriptingDomainPtr domain)
{
    if (domain == nullptr)
        return nullptr;
    MutexLock lock(g_ForeignThreadLock);
    std::vector<ForeignThread>& table = ForeignThreads();
    if (ForeignThread* entry = FindCallingThread(table))
    {
        ++entry->count;
        return AsIdentifier(entry->id);
    }
    // Asked before attaching, since afterwards the thread is attached in either case.
    const bool wasAttached = ScriptingThreadCurrent() != nullptr;
    ScriptingThreadPtr handle = ScriptingThreadAttach();
    table.push_back(ForeignThread{Thread::GetCurrentThreadID(), handle, 1, wasAttached});
    return AsIdentifier(table.back().id);
}

bool DetachForeignThread()
{
    MutexLock lock(g_ForeignThreadLock);
    std::vector<ForeignThread>& table = ForeignThreads();
    ForeignThread* entry = FindCallingThread(table);
    if (entry == nullptr)
        return false;
    // Attach, attach, detach, detach gives counts 1, 2, 1, 0: only the last call goes on to the
    // removal.
    if (--entry->count > 0)
        return true;
    if (!entry->wasAttached)
        ScriptingThreadDetach(entry->handle);
    // The entry pointer is invalid after the erase, so its handle is used before.
    table.erase(table.begin() + (entry - table.data()));
    return true;
}

size_t GetForeignThreadCount()
{
    MutexLock lock(g_ForeignThreadLock);
    return ForeignThreads().size();
}

ScopedThreadAttach::ScopedThreadAttach(ScriptingDomainPtr domain)
    : m_Thread(Thread::CurrentThreadIsMainThread() ? nullptr : AttachForeignThread(domain))
{
}

ScopedThreadAttach::~ScopedThreadAttach()
{
    // Null for the main thread and when there was no domain: nothing was counted, so nothing is
    // undone.
    if (m_Thread != nullptr)
        DetachForeignThread();
}
