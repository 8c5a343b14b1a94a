/*
 * Computes a 128-bit hash of a byte range, with 64-bit and 32-bit results cut from it. Hash128
 * chooses the path by length: Short works on four words of state, while longer messages run
 * through SpookyMix block by block on twelve words and finish in End. Seeds come in through the
 * same two words that receive the result. The rotation counts, the order of the mixing steps and
 * the padding all shape the result, so changing one of them changes the hashes. Input is read in
 * host byte order.
 */
#include "Runtime/Utilities/SpookyHash.h"

#include <cstring>

namespace
{
// k must lie in 1 to 63: with 0 the right shift would be by 64, which is undefined for a 64-bit
// value. The constants passed here run from 5 to 63.
inline uint64_t Rot64(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// memcpy lets p have any alignment; the caller guarantees eight readable bytes.
inline uint64_t SpookyLoad64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t SpookyLoad32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One 96-byte block into the twelve state words.
inline void SpookyMix(const uint8_t* data, uint64_t* s)
{
    // Row i adds input word i to s[i] and then touches s[i+1], s[i+2], s[i+10] and s[i+11],
    // indices taken modulo 12. Each row works on what the rows before it left, so they can't be
    // reordered.
    s[0] += SpookyLoad64(data + 0);    s[2] ^= s[10];  s[11] ^= s[0];  s[0] = Rot64(s[0], 11);   s[11] += s[1];
    s[1] += SpookyLoad64(data + 8);    s[3] ^= s[11];  s[0] ^= s[1];   s[1] = Rot64(s[1], 32);   s[0] += s[2];
    s[2] += SpookyLoad64(data + 16);   s[4] ^= s[0];   s[1] ^= s[2];   s[2] = Rot64(s[2], 43);   s[1] += s[3];
    s[3] += SpookyLoad64(data + 24);   s[5] ^= s[1];   s[2] ^= s[3];   s[3] = Rot64(s[3], 31);   s[2] += s[4];
    s[4] += SpookyLoad64(data + 32);   s[6] ^= s[2];   s[3] ^= s[4];   s[4] = Rot64(s[4], 17);   s[3] += s[5];
    s[5] += SpookyLoad64(data + 40);   s[7] ^= s[3];   s[4] ^= s[5];   s[5] = Rot64(s[5], 28);   s[4] += s[6];
    s[6] += SpookyLoad64(data + 48);   s[8] ^= s[4];   s[5] ^= s[6];   s[6] = Rot64(s[6], 39);   s[5] += s[7];
    s[7] += SpookyLoad64(data + 56);   s[9] ^= s[5];   s[6] ^= s[7];   s[7] = Rot64(s[7], 57);   s[6] += s[8];
    s[8] += SpookyLoad64(data + 64);   s[10] ^= s[6];  s[7] ^= s[8];   s[8] = Rot64(s[8], 55);   s[7] += s[9];
    s[9] += SpookyLoad64(data + 72);   s[11] ^= s[7];  s[8] ^= s[9];   s[9] = Rot64(s[9], 54);   s[8] += s[10];
    s[10] += SpookyLoad64(data + 80);  s[0] ^= s[8];   s[9] ^= s[10];  s[10] = Rot64(s[10], 22); s[9] += s[11];
    s[11] += SpookyLoad64(data + 88);  s[1] ^= s[9];   s[10] ^= s[11]; s[11] = Rot64(s[11], 46); s[10] += s[0];
}

// Takes no input, only spreads the state: row i adds h[i+1] to h[i+11], xors that sum into h[i+2]
// and rotates h[i+1], indices modulo 12. One pass is only partial mixing, so End repeats it.
inline void SpookyEndPartial(uint64_t* h)
{
    h[11] += h[1];  h[2] ^= h[11];  h[1] = Rot64(h[1], 44);
    h[0] += h[2];   h[3] ^= h[0];   h[2] = Rot64(h[2], 15);
    h[1] += h[3];   h[4] ^= h[1];   h[3] = Rot64(h[3], 34);
    h[2] += h[4];   h[5] ^= h[2];   h[4] = Rot64(h[4], 21);
    h[3] += h[5];   h[6] ^= h[3];   h[5] = Rot64(h[5], 38);
    h[4] += h[6];   h[7] ^= h[4];   h[6] = Rot64(h[6], 33);
    h[5] += h[7];   h[8] ^= h[5];   h[7] = Rot64(h[7], 10);
    h[6] += h[8];   h[9] ^= h[6];   h[8] = Rot64(h[8], 13);
    h[7] += h[9];   h[10] ^= h[7];  h[9] = Rot64(h[9], 38);
    h[8] += h[10];  h[11] ^= h[8];  h[10] = Rot64(h[10], 53);
    h[9] += h[11];  h[0] ^= h[9];   h[11] = Rot64(h[11], 42);
    h[10] += h[0];  h[1] ^= h[10];  h[0] = Rot64(h[0], 54);
}

// Each row rotates one word, adds its neighbour and xors the sum into the word two places on;
// twelve rows go round the four words three times. Short calls it after adding input to h2 and h3,
// and adds the next input to h0 and h1 afterwards.
inline void SpookyShortMix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h2 = Rot64(h2, 50);  h2 += h3;  h0 ^= h2;
    h3 = Rot64(h3, 52);  h3 += h0;  h1 ^= h3;
    h0 = Rot64(h0, 30);  h0 += h1;  h2 ^= h0;
    h1 = Rot64(h1, 41);  h1 += h2;  h3 ^= h1;
    h2 = Rot64(h2, 54);  h2 += h3;  h0 ^= h2;
    h3 = Rot64(h3, 48);  h3 += h0;  h1 ^= h3;
    h0 = Rot64(h0, 38);  h0 += h1;  h2 ^= h0;
    h1 = Rot64(h1, 37);  h1 += h2;  h3 ^= h1;
    h2 = Rot64(h2, 62);  h2 += h3;  h0 ^= h2;
    h3 = Rot64(h3, 34);  h3 += h0;  h1 ^= h3;
    h0 = Rot64(h0, 5);   h0 += h1;  h2 ^= h0;
    h1 = Rot64(h1, 36);  h1 += h2;  h3 ^= h1;
}

// Closing mix of the short path, run once after the tail and length are in. The last rows finish
// h0 and h1, the two words Short returns.
inline void SpookyShortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h3 ^= h2;  h2 = Rot64(h2, 15);  h3 += h2;
    h0 ^= h3;  h3 = Rot64(h3, 52);  h0 += h3;
    h1 ^= h0;  h0 = Rot64(h0, 26);  h1 += h0;
    h2 ^= h1;  h1 = Rot64(h1, 51);  h2 += h1;
    h3 ^= h2;  h2 = Rot64(h2, 28);  h3 += h2;
    h0 ^= h3;  h3 = Rot64(h3, 9);   h0 += h3;
    h1 ^= h0;  h0 = Rot64(h0, 47);  h1 += h0;
    h2 ^= h1;  h1 = Rot64(h1, 54);  h2 += h1;
    h3 ^= h2;  h2 = Rot64(h2, 32);  h3 += h2;
    h0 ^= h3;  h3 = Rot64(h3, 25);  h0 += h3;
    h1 ^= h0;  h0 = Rot64(h0, 63);  h1 += h0;
}
}

void SpookyHash::Short(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2)
{
    const uint8_t* p = static_cast<const uint8_t*>(message);
    size_t remainder = length % 32;
    uint64_t a = *hash1;
    uint64_t b = *hash2;
    uint64_t c = kConst;
    uint64_t d = kConst;

    // Below 16 bytes there is no mixing round before the end, and remainder already equals length.
    if (length > 15)
    {
        const uint8_t* end = p + (length / 32) * 32;
        for (; p < end; p += 32)
        {
            c += SpookyLoad64(p);
            d += SpookyLoad64(p + 8);
            SpookyShortMix(a, b, c, d);
            a += SpookyLoad64(p + 16);
            b += SpookyLoad64(p + 24);
        }
        // A remainder of 16 to 31 gets one more round, leaving 0 to 15 bytes for the switch. With
        // length 20 the loop above doesn't run, this step takes 16 bytes, and case 4 takes the
        // rest.
        if (remainder >= 16)
        {
            c += SpookyLoad64(p);
            d += SpookyLoad64(p + 8);
            SpookyShortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    // The last 0..15 bytes, and the length in the top byte.
    d += static_cast<uint64_t>(length) << 56;
    // Bytes 0 to 7 go to c and bytes 8 to 14 to the low 56 bits of d, clear of the length's place.
    // With 13 left, p[12] lands at bit 32 of d, p[8] to p[11] fill the bits below it, and c gets
    // the first eight.
    switch (remainder)
    {
        case 15: d += static_cast<uint64_t>(p[14]) << 48; [[fallthrough]];
        case 14: d += static_cast<uint64_t>(p[13]) << 40; [[fallthrough]];
        case 13: d += static_cast<uint64_t>(p[12]) << 32; [[fallthrough]];
        case 12:
            d += SpookyLoad32(p + 8);
            c += SpookyLoad64(p);
            break;
        case 11: d += static_cast<uint64_t>(p[10]) << 16; [[fallthrough]];
        case 10: d += static_cast<uint64_t>(p[9]) << 8; [[fallthrough]];
        case 9: d += static_cast<uint64_t>(p[8]); [[fallthrough]];
        case 8:
            c += SpookyLoad64(p);
            break;
        case 7: c += static_cast<uint64_t>(p[6]) << 48; [[fallthrough]];
        case 6: c += static_cast<uint64_t>(p[5]) << 40; [[fallthrough]];
        case 5: c += static_cast<uint64_t>(p[4]) << 32; [[fallthrough]];
        case 4:
            c += SpookyLoad32(p);
            break;
        case 3: c += static_cast<uint64_t>(p[2]) << 16; [[fallthrough]];
        case 2: c += static_cast<uint64_t>(p[1]) << 8; [[fallthrough]];
        case 1:
            c += static_cast<uint64_t>(p[0]);
            break;
        // With nothing left over, the constant stands in for the tail.
        case 0:
            c += kConst;
            d += kConst;
            break;
    }
    SpookyShortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

// Works in place on h, leaving the result in h[0] and h[1]; data must hold twelve words.
void SpookyHash::End(const uint64_t* data, uint64_t h[kNumVars])
{
    for (size_t i = 0; i < kNumVars; ++i)
        h[i] += data[i];
    SpookyEndPartial(h);
    SpookyEndPartial(h);
    SpookyEndPartial(h);
}

void SpookyHash::Hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2)
{
    if (length < kBufferSize)
    {
        Short(message, length, hash1, hash2);
        return;
    }

    // The two seeds and the constant repeat in turn over the twelve words, so each seed reaches
    // four of them.
    uint64_t h[kNumVars];
    h[0] = h[3] = h[6] = h[9] = *hash1;
    h[1] = h[4] = h[7] = h[10] = *hash2;
    h[2] = h[5] = h[8] = h[11] = kConst;

    const uint8_t* p = static_cast<const uint8_t*>(message);
    const uint8_t* end = p + (length / kBlockSize) * kBlockSize;
    for (; p < end; p += kBlockSize)
        SpookyMix(p, h);

    // The last partial block, zero-padded, its length in the final byte.
    const size_t remainder = length - static_cast<size_t>(end - static_cast<const uint8_t*>(message));
    // The remainder is at most 95, so byte 95 is always free for it. It keeps a tail apart from
    // the same tail with extra zero bytes. For length 200, two blocks are mixed, 8 bytes are
    // copied, bytes 8 to 94 are zero and byte 95 is 8.
    uint64_t buf[kNumVars];
    std::memcpy(buf, end, remainder);
    std::memset(reinterpret_cast<uint8_t*>(buf) + remainder, 0, kBlockSize - remainder);
    // Has to follow the memset, which clears this byte too.
    reinterpret_cast<uint8_t*>(buf)[kBlockSize - 1] = static_cast<uint8_t>(remainder);

    // Runs for exact multiples of 96 as well; the block is then all zero.
    End(buf, h);
    *hash1 = h[0];
    *hash2 = h[1];
}

uint64_t SpookyHash::Hash64(const void* message, size_t length, uint64_t seed)
{
    // One seed fills both halves, and the second half of the result is dropped.
    uint64_t hash1 = seed;
    uint64_t hash2 = seed;
    Hash128(message, length, &hash1, &hash2);
    return hash1;
}

uint32_t SpookyHash::Hash32(const void* message, size_t length, uint32_t seed)
{
    uint64_t hash1 = seed;
    uint64_t hash2 = seed;
    Hash128(message, length, &hash1, &hash2);
    // The low half of what Hash64 gives for the same message and seed.
    return static_cast<uint32_t>(hash1);
}
