#pragma once

// One step of a spin-wait: tells the processor the thread is spinning, so a
// sibling hardware thread runs and the wait draws less power.
inline void SpinPause()
{
#if defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}
