#pragma once
#include <cstdint>

// 32-bit hash of a C string (input-axis names): FNV-1a over the bytes, each
// sign-extended first, followed by a final avalanche. An empty text gives the
// final mixing of the FNV offset basis, and so does a null pointer.
uint32_t HashString(const char* text);
