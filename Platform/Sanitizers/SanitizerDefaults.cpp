// The sanitizers' hooks for their default options and suppressions
// (SanitizerDefaults.h says why each option). A sanitizer calls them while it
// starts, before its shadow memory or thread state exists: they touch no
// memory and are not instrumented. Exported from the executable, they take
// the place of the runtime's own weak ones.
#include "Platform/Sanitizers/SanitizerDefaults.h"

#define ORVEX_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

#if defined(__SANITIZE_ADDRESS__)
// Weak: a program's own ORVEX_ADDRESS_SANITIZER_PROGRAM_OPTIONS wins.
ORVEX_SANITIZER_HOOK __attribute__((weak, no_sanitize_address)) const char* __asan_default_options()
{
    return ORVEX_ADDRESS_SANITIZER_DEFAULTS;
}

// The address build runs UndefinedBehaviorSanitizer too: a report names
// its stack and stops the program.
ORVEX_SANITIZER_HOOK __attribute__((no_sanitize_address, no_sanitize("undefined"))) const char*
__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
#endif

#if defined(__SANITIZE_THREAD__)
ORVEX_SANITIZER_HOOK __attribute__((no_sanitize_thread)) const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}

// Only races inside Debian's libraries belong here, each under a one-line
// reason; a race in our code is mended, never suppressed.
ORVEX_SANITIZER_HOOK __attribute__((no_sanitize_thread)) const char* __tsan_default_suppressions()
{
    return
        // llvmpipe's workers sync through futexes TSan cannot see (a readback's fence mutex).
        "race:swrast_dri.so\n";
}
#endif
