#include "Tracking/Platform/Core/PlatformProcessor.h"

#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

uint32_t PLGetProcessorFeatures()
{
    // Both the phone's processor and every x86-64 one (SSE2 is part of the
    // architecture) have the vector units; other machines report none.
#if defined(__x86_64__) || defined(__aarch64__)
    return kPLProcessorVectorUnits;
#else
    return 0;
#endif
}

uint32_t PLGetUsableProcessorCount()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
    {
        const int count = CPU_COUNT(&set);
        return count > 0 ? uint32_t(count) : 1u;
    }
#endif
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? uint32_t(count) : 1u;
}
