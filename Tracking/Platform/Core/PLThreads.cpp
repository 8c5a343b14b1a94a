// POSIX threads, mutexes, condition variables and sleeping.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreInternal.h"

// The started thread gets only its argument, never this handle, so the handle can be freed while
// the thread still runs.
struct PLThread
{
    pthread_t thread;
    int32_t mode;            // 0 normal, 1 low
    int32_t normalPriority;  // read right after creation; -1 when unreadable
    int32_t lowPriority;     // the policy's minimum; -1 when unreadable
    // Set after a successful pthread_join. A joined pthread_t must not be joined or detached
    // again, so PLThreadJoin and PLThreadDestroy both test this flag first.
    std::atomic<bool> joined;
};

struct PLCondition
{
    pthread_cond_t condition;
};

namespace
{
std::atomic<bool> g_ThreadCreationRefused{false};

// Maps the error number of either pthread wait to a kPLError code. It stores nothing, which lets
// PLConditionTimedWaitOutcome leave the shared last error untouched.
int32_t WaitOutcome(int result)
{
    switch (result)
    {
    case 0:
        return kPLErrorNone;
    case ETIMEDOUT:
        return kPLErrorTimedOut;
    case EPERM:
    case EINVAL:
        return kPLErrorNotSupported;
    default:
        return kPLErrorSystem;
    }
}
}

void PLSetThreadCreationRefusedForTests(bool refused)
{
    g_ThreadCreationRefused.store(refused, std::memory_order_relaxed);
}

PLThread* PLThreadCreate(PLThreadEntry entry, void* argument)
{
    if (entry == nullptr || g_ThreadCreationRefused.load(std::memory_order_relaxed))
        return nullptr;
    PLThread* handle = new (std::nothrow) PLThread{{}, 0, -1, -1, {false}};
    if (handle == nullptr)
        return nullptr;
    // A failed call leaves the thread field undefined, so the handle is deleted and never reaches
    // the caller.
    if (pthread_create(&handle->thread, nullptr, entry, argument) != 0)
    {
        delete handle;
        return nullptr;
    }
    int policy = 0;
    sched_param param{};
    // Failure here does not fail the creation: the thread is already started, and both priorities
    // keep their -1.
    if (pthread_getschedparam(handle->thread, &policy, &param) == 0)
    {
        handle->normalPriority = param.sched_priority;
        handle->lowPriority = sched_get_priority_min(policy);
    }
    return handle;
}

int PLThreadDestroy(PLThread* thread)
{
    if (thread == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    // A thread nobody joined would keep its resources after it ends.
    if (!thread->joined.load(std::memory_order_acquire))
        pthread_detach(thread->thread);
    delete thread;
    return 0;
}

int PLThreadJoin(PLThread* thread)
{
    if (thread == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    if (thread->joined.load(std::memory_order_acquire))
        return 0;
    if (pthread_join(thread->thread, nullptr) != 0)
        return PLFail(kPLErrorFailed);
    // Stored only after success, so that after a failed join a later call tries again and
    // PLThreadDestroy still detaches.
    thread->joined.store(true, std::memory_order_release);
    return 0;
}

int PLThreadSetPriority(PLThread* thread, int32_t mode)
{
    if (thread == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    // A new handle holds mode 0, so asking for 0 first succeeds without a system call. This test
    // can precede the range check because the field only ever holds 0 or 1.
    if (mode == thread->mode)
        return 0;
    if (mode != 0 && mode != 1)
        return PLFail(kPLErrorOutOfRange);
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(thread->thread, &policy, &param) != 0)
        return PLFail(kPLErrorFailed);
    param.sched_priority = mode == 0 ? thread->normalPriority : thread->lowPriority;
    if (pthread_setschedparam(thread->thread, policy, &param) != 0)
        return PLFail(kPLErrorFailed);
    // Recorded only once the system has accepted the priority; otherwise repeating a refused
    // request would be answered 0 by the early return above.
    thread->mode = mode;
    return 0;
}

int PLSleepMilliseconds(int32_t milliseconds)
{
    if (milliseconds < 0)
        return -1;
    // 2500 ms becomes 2 s and 500000000 ns. The remainder keeps the nanoseconds below a full
    // second, as nanosleep requires.
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the unslept time back into remaining,
    // so the loop sleeps only the rest instead of starting over.
    while (nanosleep(&remaining, &remaining) != 0)
    {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

PLMutex* PLMutexCreate()
{
    PLMutex* mutex = new (std::nothrow) PLMutex;
    if (mutex == nullptr)
        return nullptr;
    if (pthread_mutex_init(&mutex->mutex, nullptr) != 0)
    {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

int PLMutexDestroy(PLMutex* mutex)
{
    if (mutex == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    const int result = pthread_mutex_destroy(&mutex->mutex);
    // The block is freed even when pthread_mutex_destroy reports an error, so the pointer is dead
    // after -1 as well.
    delete mutex;
    return result == 0 ? 0 : PLFail(kPLErrorFailed);
}

PLCondition* PLConditionCreate()
{
    PLCondition* condition = new (std::nothrow) PLCondition;
    if (condition == nullptr)
        return nullptr;
    // Null attributes leave the condition on the realtime clock, which is why timed waits build
    // their deadline from the wall clock. The two must change together.
    if (pthread_cond_init(&condition->condition, nullptr) != 0)
    {
        delete condition;
        return nullptr;
    }
    return condition;
}

int PLConditionDestroy(PLCondition* condition)
{
    if (condition == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    const int result = pthread_cond_destroy(&condition->condition);
    delete condition;
    return result == 0 ? 0 : PLFail(kPLErrorFailed);
}

int PLConditionSignal(PLCondition* condition)
{
    if (condition == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    return pthread_cond_signal(&condition->condition) == 0 ? 0 : PLFail(kPLErrorFailed);
}

int PLConditionBroadcast(PLCondition* condition)
{
    if (condition == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    return pthread_cond_broadcast(&condition->condition) == 0 ? 0 : PLFail(kPLErrorFailed);
}

// Call it with the mutex held: the wait releases it while asleep and reacquires it before a
// successful return. A 0 may also be a spurious wake-up, so callers re-check their own condition
// in a loop.
int PLConditionWait(PLCondition* condition, PLMutex* mutex)
{
    if (condition == nullptr || mutex == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    const int32_t outcome = WaitOutcome(pthread_cond_wait(&condition->condition, &mutex->mutex));
    return outcome == kPLErrorNone ? 0 : PLFail(outcome);
}

PLDeadline PLTimedWaitDeadline(PLWallTime now, uint32_t milliseconds)
{
    PLDeadline deadline;
    deadline.seconds = now.seconds + milliseconds / 1000;
    deadline.nanoseconds = static_cast<int64_t>(now.microseconds) * 1000 +
                           static_cast<int64_t>(milliseconds % 1000) * 1000000;
    // Carries whole seconds, since pthread_cond_timedwait rejects 1000000000 ns or more. From 10 s
    // and 900000 us, 1250 ms first gives 11 s and 1150000000 ns, then 12 s and 150000000 ns.
    if (deadline.nanoseconds > 999999999)
    {
        deadline.seconds += deadline.nanoseconds / 1000000000;
        deadline.nanoseconds %= 1000000000;
    }
    return deadline;
}

int32_t PLConditionTimedWaitOutcome(PLCondition* condition, PLMutex* mutex, uint32_t milliseconds)
{
    if (condition == nullptr || mutex == nullptr)
        return kPLErrorInvalidHandle;
    const PLDeadline deadline = PLTimedWaitDeadline(PLReadWallClock(), milliseconds);
    const timespec until{static_cast<time_t>(deadline.seconds), static_cast<long>(deadline.nanoseconds)};
    // The deadline is absolute, so one already past times out without sleeping, and setting the
    // system clock during the wait changes its length.
    return WaitOutcome(pthread_cond_timedwait(&condition->condition, &mutex->mutex, &until));
}

int PLConditionTimedWait(PLCondition* condition, PLMutex* mutex, uint32_t milliseconds)
{
    const int32_t outcome = PLConditionTimedWaitOutcome(condition, mutex, milliseconds);
    return outcome == kPLErrorNone ? 0 : PLFail(outcome);
}
