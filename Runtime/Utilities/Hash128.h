#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// A 16-byte content hash (files, script layouts, bundles, lighting inputs).
// Bytes 0-7 are the first 64-bit word and bytes 8-15 the second, both
// little-endian; they are the two SpookyHash V2 seeds and results, so a hash
// is built by feeding pieces in turn (each piece continues from the value so
// far; this is not the hash of the concatenated pieces).
struct Hash128
{
    union
    {
        uint8_t bytes[16];
        uint64_t u64[2];
        uint32_t u32[4];
    } hashData;

    Hash128() { hashData.u64[0] = hashData.u64[1] = 0; }
    Hash128(uint64_t first, uint64_t second)
    {
        hashData.u64[0] = first;
        hashData.u64[1] = second;
    }

    bool IsValid() const { return (hashData.u64[0] | hashData.u64[1]) != 0; }
    void Reset() { hashData.u64[0] = hashData.u64[1] = 0; }

    friend bool operator==(const Hash128& a, const Hash128& b)
    {
        return a.hashData.u64[0] == b.hashData.u64[0] && a.hashData.u64[1] == b.hashData.u64[1];
    }
    friend bool operator!=(const Hash128& a, const Hash128& b) { return !(a == b); }
    friend bool operator<(const Hash128& a, const Hash128& b)
    {
        return a.hashData.u64[0] != b.hashData.u64[0] ? a.hashData.u64[0] < b.hashData.u64[0]
                                                     : a.hashData.u64[1] < b.hashData.u64[1];
    }
};

static_assert(sizeof(Hash128) == 16, "Hash128 is sixteen bytes");

// Feeds one piece of data into hash (SpookyHash V2 with the current value as seeds).
void HashBytes(const void* data, size_t length, Hash128& hash);

// Feeds a value of fixed width (an integer, a byte, a plain struct) as its
// in-memory bytes.
template<typename T>
inline void HashValue(const T& value, Hash128& hash)
{
    HashBytes(&value, sizeof(T), hash);
}

// The hash of one piece, starting from zero seeds.
Hash128 ComputeHash128(const void* data, size_t length);
