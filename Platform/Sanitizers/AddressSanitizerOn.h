#pragma once
// ORVEX_ADDRESS_SANITIZER is 1 in a build under AddressSanitizer, whichever
// compiler made it: GCC says __SANITIZE_ADDRESS__, clang (the fuzz builds)
// only __has_feature. Code that poisons its own pools tests this one macro,
// so the fuzz harnesses see the same out-of-bounds blocks as the tests.
#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ORVEX_ADDRESS_SANITIZER
#define ORVEX_ADDRESS_SANITIZER 0
#endif
