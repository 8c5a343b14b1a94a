#pragma once
// What the build targets. The system was made for a 64-bit little-endian ARM
// phone; this build runs the same code headless on Linux.

#if defined(__linux__)
#define ORVEX_PLATFORM_LINUX 1
#else
#error "this build of the engine only targets Linux"
#endif

#if defined(__aarch64__)
#define ORVEX_CPU_ARM64 1
#elif defined(__x86_64__)
#define ORVEX_CPU_X86_64 1
#else
#error "a 64-bit ARM or x86-64 processor is required"
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ORVEX_LITTLE_ENDIAN 1
#else
#error "the engine's stored formats are read on little-endian machines"
#endif

#define ORVEX_64BIT 1
// No window system, no GPU of our own: graphics go through EGL on Mesa's
// software renderer, platform services through the stand-ins in Platform/.
#define ORVEX_HEADLESS 1

namespace orvex::platform
{
// Short name of the platform this build runs on, shown in the player's version line.
const char* GetPlatformName();
// Number of bits in a pointer, checked by the tests against the defines above.
int GetPointerBits();
}
