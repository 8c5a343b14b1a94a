/*
 * Reports the processor family chosen at compile time and the pointer width in bits.
 */
#include "Platform/PlatformDefines.h"

namespace orvex::platform
{
const char* GetPlatformName()
{
#if defined(ORVEX_CPU_ARM64)
    return "Linux-arm64-headless";
#else
    return "Linux-x86_64-headless";
#endif
}

int GetPointerBits()
{
    return static_cast<int>(sizeof(void*) * 8);
}
}
