#pragma once

#include <sched.h>

#if defined(ORVEX_THREAD_SANITIZED)
#include <unistd.h>
#endif

// ThreadSanitizer holds asynchronous signals back until a thread enters an
// intercepted call. The collector stops the world with a signal, so a thread
// spinning on another thread the collector has already stopped would keep
// the stop signal out for good (libgc then aborts with "Signals delivery
// fails constantly"). Under ThreadSanitizer, spins therefore pass through a
// zero sleep now and then, which lets pending signals in.
#if defined(ORVEX_THREAD_SANITIZED)
inline void LetPendingSignalsIn()
{
    usleep(0);
}
#endif

// One step of a spin-wait: tells the processor the thread is spinning, so a
// sibling hardware thread runs and the wait draws less power.
inline void SpinPause()
{
#if defined(ORVEX_THREAD_SANITIZED)
    static thread_local unsigned steps = 0;
    if ((++steps & 15) == 0)
        LetPendingSignalsIn();
#endif
#if defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Gives the processor to another thread while waiting on one.
inline void SpinYield()
{
#if defined(ORVEX_THREAD_SANITIZED)
    LetPendingSignalsIn();
#else
    sched_yield();
#endif
}
