#pragma once
// The key of a voxel block: its integer coordinates, the block covering
// key x block size to (key + 1) x block size on each axis.
#include <cstddef>
#include <cstdint>

namespace VRIX
{
struct BlockKey
{
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const BlockKey&) const = default;
};

// The block hash of the fusion tables: 7823 x + 5119 y + 2549 z in 64-bit
// arithmetic on the sign-extended coordinates.
struct BlockHash
{
    int64_t operator()(const BlockKey& k) const
    {
        return 7823 * int64_t{k.x} + 5119 * int64_t{k.y} + 2549 * int64_t{k.z};
    }
};

// Drawn once per process.
uint64_t FusionHashSeed();

// Block keys follow outside depth and poses, and keys of equal block hash
// are easy to reach (a step of 5119 on x against -7823 on y), so the
// containers keyed by them mix the coordinates with the process seed
// instead: no chosen set of keys collides in every process.
struct BlockKeyHash
{
    static uint64_t Mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t operator()(const BlockKey& k) const
    {
        const uint64_t xy = static_cast<uint64_t>(static_cast<uint32_t>(k.x)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(k.y)) << 32;
        return static_cast<size_t>(Mix(Mix(xy ^ FusionHashSeed()) + static_cast<uint32_t>(k.z)));
    }
};

// The same mix for the ordered probe tables keyed by blocks of a frame.
struct SeededBlockHash
{
    int64_t operator()(const BlockKey& k) const { return static_cast<int64_t>(BlockKeyHash{}(k)); }
};
}
