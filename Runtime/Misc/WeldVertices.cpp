/*
 * Welds vertices by exact position in one pass. Each position is hashed into a chained table,
 * compared with the kept vertices of its bucket, and then either mapped to the match or compacted
 * towards the front of the same array. Indices are rewritten after the pass, and only when
 * something merged.
 */
#include "Runtime/Misc/WeldVertices.h"

#include <cstring>
#include <limits>

namespace
{
inline uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

template<class Index, class Remap>
bool WeldVerticesImpl(dynamic_array<Vector3f>& positions, dynamic_array<Index>& indices, dynamic_array<Remap>& remap)
{
    const size_t count = positions.size();
    constexpr size_t kMaxVertices = static_cast<size_t>(std::numeric_limits<Remap>::max()) + 1;
    if (count > kMaxVertices)
    {
        remap.clear();
        return false;
    }
    // A power of two lets the mask replace a modulo: 5 vertices give 8 buckets and mask 7, none
    // give 1 bucket and mask 0.
    size_t buckets = 1;
    while (buckets < count)
        buckets <<= 1;
    const uint32_t mask = static_cast<uint32_t>(buckets - 1);

    // Bucket heads followed by one chain link per kept vertex.
    dynamic_array<int32_t> table(kMemTempAlloc);
    table.resize_uninitialized(buckets + count);
    int32_t* heads = table.data();
    int32_t* links = table.data() + buckets;
    // Bytes of 0xFF make every head -1, the end of a chain. The links need no filling, since each
    // is written when its vertex is kept.
    std::memset(heads, 0xFF, buckets * sizeof(int32_t));
    remap.resize_uninitialized(count);

    Vector3f* data = positions.data();
    int32_t kept = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const Vector3f position = data[i];
        uint32_t hash = FloatBits(position.x) + 11u * FloatBits(position.y) - 17u * FloatBits(position.z);
        // -0 and +0 differ in the top bit alone, and the odd factors carry that difference only
        // into the top bit of the sum. Clearing it puts equal positions into the same bucket.
        hash &= 0x7FFFFFFFu;
        const uint32_t bucket = (hash ^ (hash >> 12) ^ (hash >> 22)) & mask;
        int32_t match = -1;
        for (int32_t at = heads[bucket]; at != -1; at = links[at])
        {
            const Vector3f& candidate = data[at];
            if (candidate.x == position.x && candidate.y == position.y && candidate.z == position.z)
            {
                match = at;
                break;
            }
        }
        if (match != -1)
        {
            remap[i] = static_cast<Remap>(match);
            continue;
        }
        // kept never exceeds i, so no unread position is overwritten. Positions A B A C give the
        // remap 0 1 0 2, with C moved to slot 2.
        data[kept] = position;
        remap[i] = static_cast<Remap>(kept);
        links[kept] = heads[bucket];
        heads[bucket] = kept;
        ++kept;
    }
    if (static_cast<size_t>(kept) == count)
        return false;
    positions.resize_uninitialized(static_cast<size_t>(kept));
    for (Index& index : indices)
        if (index < count)
            index = static_cast<Index>(remap[index]);
    return true;
}
}

bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap)
{
    return WeldVerticesImpl(positions, indices, remap);
}

bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint32_t>& indices, dynamic_array<int>& remap)
{
    return WeldVerticesImpl(positions, indices, remap);
}
