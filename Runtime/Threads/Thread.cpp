/*
 * Starts, joins and prioritises pthreads, with helpers for sleeping, counting threads and
 * recognising the main thread. Run creates the thread with ThreadStart as its routine; ThreadStart
 * waits on the handle lock, sets up the allocator and the collector registration, then calls the
 * entry. The quit flag is only a request that the entry has to poll, and WaitForExit can raise it
 * before joining. After construction the handle and its flag change only under m_HandleLock, while
 * the running and quit flags are atomics.
 */
#include "Runtime/Threads/Thread.h"

#include "Platform/ManagedRuntime/Mrt.h"

#include <dirent.h>
#if defined(ORVEX_THREAD_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/ThreadName.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/TempString.h"

namespace
{
ThreadId g_MainThreadID;
// A pthread_t has no value that means none, so this flag tells whether the id was set. Both
// variables are statically initialised, hence ready before the initialiser below writes to them.
bool g_HasMainThreadID = false;

// The thread that runs the static initialisers is the main thread.
const bool g_MainThreadRecorded = (Thread::SetMainThreadID(pthread_self()), true);

void ThreadAffinityHook(int /*processor*/)
{
    // This platform offers no processor affinity that the engine would use.
}
}

void Thread::SetMainThreadID(ThreadId id)
{
    g_MainThreadID = id;
    g_HasMainThreadID = true;
}

ThreadId Thread::GetMainThreadID()
{
    return g_MainThreadID;
}

bool Thread::CurrentThreadIsMainThread()
{
    return g_HasMainThreadID && pthread_equal(g_MainThreadID, pthread_self()) != 0;
}

Thread::Thread()
    : m_Handle()
    , m_HasHandle(false)
    , m_DefaultPriority(0)
    , m_Processor(0)
    , m_UserData(nullptr)
    , m_Entry(nullptr)
    , m_Running(false)
    , m_QuitRequested(false)
    , m_Priority(kNormalPriority)
    , m_Name(nullptr)
{
    (void)g_MainThreadRecorded;
}

Thread::~Thread() = default;

bool Thread::Run(EntryFunction entry, void* userData, size_t stackSize, int processor)
{
    // Cleared before the thread exists: a quit request made before Run is dropped, one made after
    // it returns is kept.
    m_QuitRequested.store(false);
    m_Entry = entry;
    m_UserData = userData;
    // Set before the thread can reach its entry: a short one may end and store false at once, and
    // a later store of true here would leave a finished thread marked as running.
    m_Running.store(true);
    m_DefaultPriority = 0;
    m_Processor = processor;

    pthread_attr_t attributes;
    pthread_attr_t* useAttributes = nullptr;
    if (stackSize != 0)
    {
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, stackSize);
        useAttributes = &attributes;
    }
    m_HandleLock.Lock();
    pthread_t handle;
    const int result = pthread_create(&handle, useAttributes, ThreadStart, this);
    if (result == 0)
    {
        m_Handle = handle;
        m_HasHandle = true;
        int policy = 0;
        sched_param parameters{};
        if (pthread_getschedparam(handle, &policy, &parameters) == 0)
            m_DefaultPriority = parameters.sched_priority;
        if (m_Priority != kNormalPriority)
            ApplyPriorityLocked();
    }
    else
    {
        // No thread runs: the object must not look like it had one.
        m_HasHandle = false;
    }
    m_HandleLock.Unlock();
    if (useAttributes != nullptr)
        pthread_attr_destroy(&attributes);

    if (result != 0)
    {
        m_Running.store(false);
        LogMessage(FormatTemp("Could not start thread '%s' (error %d)", m_Name ? m_Name : "", result).c_str(), 0,
                   "", __LINE__, kLogModeError);
        return false;
    }
    return true;
}

bool Thread::HasHandle() const
{
    PlainMutexLock lock(m_HandleLock);
    return m_HasHandle;
}

void Thread::WaitForExit(bool signalQuit)
{
    if (m_Running.load() && signalQuit)
        m_QuitRequested.store(true);

    bool hasHandle = false;
    pthread_t handle = pthread_t();
    {
        // Emptying the handle under the lock gives it to one caller only, so a second WaitForExit
        // finds none and does not join again. HasHandle and SetPriority are not held up while the
        // thread finishes, because the join runs unlocked.
        PlainMutexLock lock(m_HandleLock);
        hasHandle = m_HasHandle;
        handle = m_Handle;
        m_HasHandle = false;
        m_Handle = pthread_t();
    }

    if (hasHandle && pthread_equal(handle, pthread_self()))
    {
        LogMessage(FormatTemp("***Thread '%s' tried to join itself!***", m_Name ? m_Name : "").c_str(), 0, "",
                   __LINE__, kLogModeError);
        // Not joined: a platform that does not detect it would wait forever.
        // The error is the one a detecting platform gives.
        LogMessage(FormatTemp("Error joining threads: %d", EDEADLK).c_str(), 0, "", __LINE__, kLogModeError);
    }
    else if (hasHandle)
    {
        const int result = pthread_join(handle, nullptr);
        if (result != 0)
            LogMessage(FormatTemp("Error joining threads: %d", result).c_str(), 0, "", __LINE__, kLogModeError);
    }
    m_Running.store(false);
}

void Thread::SignalQuit()
{
    m_QuitRequested.store(true);
}

void Thread::SetPriority(int priority)
{
    if (priority == m_Priority)
        return;
    m_Priority = priority;
    if (m_Running.load())
    {
        PlainMutexLock lock(m_HandleLock);
        ApplyPriorityLocked();
    }
}

int Thread::ComputeSchedulingPriority(int priority, int minimum, int maximum, int defaultPriority)
{
    switch (priority)
    {
        // Halfway between the minimum and the default: with a minimum of 1 and a default of 51
        // this gives 1 + 50 / 2 = 26.
        case kBelowNormalPriority: return minimum + (defaultPriority - minimum) / 2;
        case kNormalPriority: return defaultPriority;
        case kHighPriority: return maximum;
        case kLowPriority:
        default: return minimum;
    }
}

void Thread::ApplyPriorityLocked()
{
    if (!m_HasHandle)
        return;
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(m_Handle, &policy, &parameters) != 0)
        return;
    const int minimum = sched_get_priority_min(policy);
    const int maximum = sched_get_priority_max(policy);
    const int target = ComputeSchedulingPriority(m_Priority, minimum, maximum, m_DefaultPriority);
    // Under Linux's ordinary time-sharing policy the minimum and maximum are both 0, so the target
    // equals the current priority and no call is made.
    if (target != parameters.sched_priority)
    {
        parameters.sched_priority = target;
        pthread_setschedparam(m_Handle, policy, &parameters);
    }
}

void Thread::ComputeSleepTime(double seconds, long& wholeSeconds, long& nanoseconds)
{
    // Not a number sleeps not at all; a value beyond what a whole-seconds
    // count holds (infinities too) is taken at that bound, so that every
    // conversion below is defined.
    const double kLargestSleep = 4611686018427387904.0;  // 2^62 seconds
    if (seconds != seconds)
        seconds = 0.0;
    seconds = seconds > kLargestSleep ? kLargestSleep : seconds < -kLargestSleep ? -kLargestSleep : seconds;
    const float value = static_cast<float>(seconds);
    // Rounds negative values down, because the cast cuts towards zero and the nanoseconds must not
    // be negative. For -0.5 the sum is about -1.5, so wholeSeconds is -1 and the remainder 0.5
    // becomes 500000000; 1.25 gives 1 and 250000000.
    const float adjusted = value < 0.0f ? value + -0.99999994f : value;
    wholeSeconds = static_cast<long>(adjusted);
    nanoseconds = static_cast<long>(static_cast<int>((value - static_cast<float>(wholeSeconds)) * 1000000.0f)) * 1000;
}

int Thread::CountOtherThreadsOfProcess(char* names, size_t capacity)
{
    if (names != nullptr && capacity > 0)
        names[0] = '\0';
#if defined(ORVEX_THREAD_SANITIZED)
    // ThreadSanitizer runs a thread of its own from the first thread start
    // on; its sandbox hook stops it for good, so only the process's threads
    // are listed.
    __sanitizer_sandbox_on_notify(nullptr);
#endif
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    const long self = syscall(SYS_gettid);
    int count = 0;
    size_t used = 0;
    while (const dirent* task = readdir(tasks))
    {
        char* end = nullptr;
        const long id = std::strtol(task->d_name, &end, 10);
        if (end == task->d_name || *end != '\0' || id == self)
            continue;
        // A thread may end between the listing and this open; it is then still counted, under the
        // name "?".
        char path[64], name[32] = "?";
        std::snprintf(path, sizeof(path), "/proc/self/task/%ld/comm", id);
        if (FILE* comm = std::fopen(path, "r"))
        {
            if (std::fgets(name, sizeof(name), comm) == nullptr)
                std::strcpy(name, "?");
            std::fclose(comm);
        }
        name[std::strcspn(name, "\n")] = '\0';
        if (std::strncmp(name, "GC-marker-", 10) == 0)
            continue;
        ++count;
        if (names == nullptr || capacity == 0)
            continue;
        const int written = std::snprintf(names + used, capacity - used, "%s%s", used == 0 ? "" : ", ", name);
        // snprintf answers the length it wanted, not what fitted, so used is held at capacity - 1.
        // With capacity 8, "worker" gives 6 and ", io" asks for 4 more: used becomes 7, names
        // holds "worker," and later names add nothing while the count goes on.
        used = written < 0 ? used : std::min(capacity - 1, used + static_cast<size_t>(written));
    }
    closedir(tasks);
    return count;
}

void Thread::Sleep(double seconds)
{
    long whole = 0, nanoseconds = 0;
    ComputeSleepTime(seconds, whole, nanoseconds);
    timespec request;
    request.tv_sec = whole;
    request.tv_nsec = nanoseconds;
    // A negative tv_sec is refused by nanosleep, so a negative time returns at once.
    nanosleep(&request, nullptr);
}

void* ThreadStart(void* argument)
{
    Thread* thread = static_cast<Thread*>(argument);
    // Wait until Run has stored this thread's handle.
    thread->m_HandleLock.Lock();
    thread->m_HandleLock.Unlock();
    GetMemoryManager().ThreadInitialize(0);
    // Engine threads may hold managed objects: the collector must stop and
    // scan them, from their start to their end.
    mrt::RegisterCollectorThread();
    ThreadAffinityHook(thread->m_Processor);
    if (thread->m_Name != nullptr)
        orvex::platform::SetCurrentThreadName(thread->m_Name);

    void* result = thread->m_Entry(thread->m_UserData);

    // The flag falls while the thread still has to leave the collector and release its allocator,
    // so a false IsRunning does not mean the thread is gone; only the join in WaitForExit shows
    // that. The allocator goes last, as it was set up first.
    thread->m_Running.store(false);
    mrt::UnregisterCollectorThread();
    GetMemoryManager().ThreadCleanup();
    return result;
}
