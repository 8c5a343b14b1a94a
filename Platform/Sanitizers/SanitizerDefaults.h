#pragma once
// The sanitizers' options every program of the sanitized builds starts with,
// compiled in (SanitizerDefaults.cpp, linked into each of their executables),
// so that a program run by hand, run by ctest in its build folder and run by
// the preset's test run give the same verdict. An option set in the
// environment (ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS) still wins: each
// sanitizer reads it after these defaults.
//
// AddressSanitizer: no fake stack frames on the heap, where the managed
// runtime's collector does not look for references
// (detect_stack_use_after_return=0; the GCC builds compile no code for them
// either, cmake/Orvex.cmake); no interception of __tls_get_addr:
// GCC 12's sanitizer guesses the bounds of a dynamic TLS block from the bytes
// before it, and for a block that lands 16 bytes into a page (Mesa's, now
// and then) it reads garbage and the leak check at exit crashes ("Tracer
// caught signal 11"). Those blocks are ordinary heap blocks the thread's
// dynamic thread vector points to, so the leak check sees what they hold
// either way.
#define ORVEX_ADDRESS_SANITIZER_DEFAULTS \
    "detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"

// A program that needs more of AddressSanitizer than every program does
// (no leak check where a driver loses blocks of its own) names it once, at
// file scope in one of its sources:
//     ORVEX_ADDRESS_SANITIZER_PROGRAM_OPTIONS("detect_leaks=0")
// Its hook takes the place of the shared one (which is weak) and gives the
// defaults followed by its own: the later value of an option wins.
#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_ADDRESS_SANITIZER_PROGRAM_OPTIONS(options)                                          \
    extern "C" __attribute__((visibility("default"), used, no_sanitize_address)) const char* \
    __asan_default_options()                                                                  \
    {                                                                                         \
        return ORVEX_ADDRESS_SANITIZER_DEFAULTS ":" options;                                  \
    }
#else
#define ORVEX_ADDRESS_SANITIZER_PROGRAM_OPTIONS(options)
#endif
