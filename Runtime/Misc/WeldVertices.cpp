#include "Runtime/Misc/WeldVertices.h"

#include <cstring>

namespace
{
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool SamePositionBits(const Vector3f& a, const Vector3f& b)
{
    return FloatBits(a.x) == FloatBits(b.x) && FloatBits(a.y) == FloatBits(b.y) && FloatBits(a.z) == FloatBits(b.z);
}
}

bool WeldVertices(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices, dynamic_array<int>& remap)
{
    const size_t count = vertices.size();
    size_t buckets = 1;
    while (buckets < count)
        buckets <<= 1;
    const uint32_t mask = static_cast<uint32_t>(buckets - 1);

    // Bucket heads followed by one chain link per kept vertex.
    dynamic_array<int> table(buckets + count, -1, kMemTempAlloc);
    int* heads = table.data();
    int* links = table.data() + buckets;
    remap.resize_uninitialized(count);

    int kept = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const Vector3f position = vertices[i];
        uint32_t hash = FloatBits(position.x) + 11u * FloatBits(position.y) - 17u * FloatBits(position.z);
        hash &= 0x7FFFFFFFu;
        const uint32_t bucket = (hash ^ (hash >> 12) ^ (hash >> 22)) & mask;
        int match = -1;
        for (int at = heads[bucket]; at != -1; at = links[at])
            if (SamePositionBits(vertices[static_cast<size_t>(at)], position))
            {
                match = at;
                break;
            }
        if (match != -1)
        {
            remap[i] = match;
            continue;
        }
        vertices[static_cast<size_t>(kept)] = position;
        remap[i] = kept;
        links[kept] = heads[bucket];
        heads[bucket] = kept;
        ++kept;
    }
    if (static_cast<size_t>(kept) == count)
        return false;
    vertices.resize_uninitialized(static_cast<size_t>(kept));
    for (uint32_t& index : indices)
        if (index < count)
            index = static_cast<uint32_t>(remap[index]);
    return true;
}
