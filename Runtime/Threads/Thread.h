#pragma once
#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "Runtime/Threads/Mutex.h"

using ThreadId = pthread_t;

// Values of Thread's priority field and of Thread::SetPriority. Any other value
// is applied as the scheduler's minimum.
enum ThreadPriority
{
    kLowPriority = 0,
    kBelowNormalPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 4,
};

// Every engine thread other than the main thread starts through a Thread. The
// object owns no heap memory and does not join on destruction: owners call
// WaitForExit first. An idle object may be run again after WaitForExit.
class Thread
{
public:
    typedef void* (*EntryFunction)(void* userData);

    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts entry(userData) on a new thread through ThreadStart. stackSize 0
    // is the platform's default; processor -1 means no preference (a value is
    // stored but has no effect here). Answers false, with an error logged and
    // the running flag cleared, when the platform refuses to create the thread.
    bool Run(EntryFunction entry, void* userData, size_t stackSize = 0, int processor = -1);

    // When the thread runs and signalQuit is set, requests it to quit first;
    // then joins it and clears the running flag.
    void WaitForExit(bool signalQuit = true);
    // Sets the quit-requested flag; thread bodies that poll it end their loops.
    void SignalQuit();

    // Stores the priority and applies it at once while running (a value equal
    // to the stored one does nothing).
    void SetPriority(int priority);
    int GetPriority() const { return m_Priority; }

    bool IsRunning() const { return m_Running.load(); }
    bool IsQuitSignaled() const { return m_QuitRequested.load(); }

    // The name must outlive the thread; set it before Run. Null is unnamed.
    void SetName(const char* name) { m_Name = name; }
    const char* GetName() const { return m_Name; }

    // Scheduler priority the thread had right after creation (0 until then).
    int GetDefaultSchedulingPriority() const { return m_DefaultPriority; }
    int GetProcessor() const { return m_Processor; }
    bool HasHandle() const;

    // Suspends the calling thread, with a resolution of one microsecond.
    static void Sleep(double seconds);
    static ThreadId GetCurrentThreadID() { return pthread_self(); }
    static bool EqualsCurrentThreadID(ThreadId id) { return pthread_equal(id, pthread_self()) != 0; }

    // The main thread's identity: recorded when the program is loaded and again
    // by the engine's first start-up step.
    static void SetMainThreadID(ThreadId id);
    static ThreadId GetMainThreadID();
    static bool CurrentThreadIsMainThread();

    // The scheduler priority that a priority value maps to for a policy with
    // the given range, and the thread's default priority.
    static int ComputeSchedulingPriority(int priority, int minimum, int maximum, int defaultPriority);
    // The whole seconds and nanoseconds that Sleep hands to nanosleep.
    static void ComputeSleepTime(double seconds, long& wholeSeconds, long& nanoseconds);

    // The threads of the process other than the calling one (engine threads
    // and those of libraries), as the system lists them: their number, and
    // their names joined by ", " into names (cut to capacity, ends in a zero
    // when capacity > 0). Shutdown checks that none is left. The collector's
    // marker threads ("GC-marker-N"), which it parks for the process's life
    // and which touch nothing of the engine's, are not counted.
    static int CountOtherThreadsOfProcess(char* names, size_t capacity);

private:
    friend void* ThreadStart(void* thread);
    // Applies the stored priority to the thread of the handle (m_HandleLock held).
    void ApplyPriorityLocked();

    // The platform thread record, under m_HandleLock. Run holds the lock from
    // creating the thread until its handle is stored, and the new thread takes
    // the lock once before its entry runs, so the entry always sees its own
    // handle (a join of itself is recognised). WaitForExit takes the handle
    // out under the lock and joins without it. The lock is a leaf: nothing
    // else is locked while it is held.
    mutable Mutex m_HandleLock;
    pthread_t m_Handle;
    bool m_HasHandle;
    int m_DefaultPriority;
    int m_Processor;

    void* m_UserData;
    EntryFunction m_Entry;
    std::atomic<bool> m_Running;
    std::atomic<bool> m_QuitRequested;
    int m_Priority;
    const char* m_Name;
};

// The start routine of every engine thread: gives the thread its temporary
// allocator, names it, runs the entry and releases the allocator again.
void* ThreadStart(void* thread);
