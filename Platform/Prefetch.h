#pragma once

namespace orvex::platform
{
// Ask for the cache line that holds p ahead of its use, to read or to write.
// A hint only: it never faults, even for an address past a buffer's end.
//
// GCC counts a bare __builtin_prefetch as doing nothing: a function whose
// only work is asking is taken as const, and its calls are dropped (so are
// loops and lambdas built only of asks). The empty statement that takes the
// address is work it must keep: no instruction, but no load moves across it.
inline void PrefetchRead(const void* p)
{
    __builtin_prefetch(p, 0, 3);
    __asm__ volatile("" : : "r"(p));
}

inline void PrefetchWrite(const void* p)
{
    __builtin_prefetch(p, 1, 3);
    __asm__ volatile("" : : "r"(p));
}

// The bare ask, for a loop body that does other work, where the empty
// statement was measured to cost: it is a scheduling barrier, so the loads
// GCC would move above the ask stay below it. Never in a helper, lambda or
// loop whose only work is asking: there it is dropped.
__attribute__((always_inline)) inline void PrefetchReadUnfenced(const void* p)
{
    __builtin_prefetch(p, 0, 3);
}
}
