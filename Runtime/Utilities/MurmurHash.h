#pragma once
#include <cstddef>
#include <cstdint>

// Austin Appleby's published MurmurHash2 family, as used for lookup tables.

// 64-bit MurmurHash2 (multiplier 0xc6a4a7935bd1e995, shift 47).
uint64_t MurmurHash64A(const void* data, size_t length, uint64_t seed);

// Incremental 32-bit MurmurHash2A (multiplier 0x5bd1e995, shift 24): the tail
// and the length are each mixed in like a 4-byte block. The shader property
// block uses seed 0x9747b28c.
uint32_t MurmurHash2A(const void* data, size_t length, uint32_t seed);
