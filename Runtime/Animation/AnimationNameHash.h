#pragma once
#include <cstddef>
#include <cstdint>

// The key the animator gives a parameter or state name: the standard CRC-32
// of IEEE 802.3 over the name's bytes (zlib's and PNG's: 0x04C11DB7 reflected,
// all-ones start, final complement). Not the engine's own CRC32
// (Runtime/Utilities/CRC32.h), which shifts the other way: scripts compare
// these keys with ones computed elsewhere.
uint32_t ComputeAnimationNameHash(const void* bytes, size_t length);
