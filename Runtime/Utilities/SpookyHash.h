#pragma once
#include <cstddef>
#include <cstdint>

// SpookyHash V2 (Bob Jenkins' published 128-bit hash, 2012). Hash128 reads
// *hash1 and *hash2 as seeds and writes the result into them, so several pieces
// chain into one value by passing the previous result as the next seeds
// (Hash128.h does that for the engine's Hash128).
class SpookyHash
{
public:
    static void Hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);
    static uint64_t Hash64(const void* message, size_t length, uint64_t seed);
    static uint32_t Hash32(const void* message, size_t length, uint32_t seed);

    // The path of messages under kBufferSize bytes.
    static void Short(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);

    static const size_t kNumVars = 12;                    // state words
    static const size_t kBlockSize = kNumVars * 8;        // 96 bytes per block
    static const size_t kBufferSize = 2 * kBlockSize;     // 192: shorter messages take Short
    static const uint64_t kConst = 0xdeadbeefdeadbeefull;

    // Final mixing of the long path: the last block is added, then three
    // partial end rounds.
    static void End(const uint64_t* data, uint64_t state[kNumVars]);
};
