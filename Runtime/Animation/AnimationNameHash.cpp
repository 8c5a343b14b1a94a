/*
 * Hashes a name with zlib's crc32_z, started from 0; length 0 gives 0.
 */
#include "Runtime/Animation/AnimationNameHash.h"

#include <zlib.h>

uint32_t ComputeAnimationNameHash(const void* bytes, size_t length)
{
    if (length == 0)
        return 0;
    return static_cast<uint32_t>(crc32_z(0L, static_cast<const Bytef*>(bytes), length));
}
