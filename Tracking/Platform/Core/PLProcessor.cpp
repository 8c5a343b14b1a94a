#include "Tracking/Platform/Core/PlatformProcessor.h"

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
