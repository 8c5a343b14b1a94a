#include "Runtime/Utilities/Hash128.h"

#include "Runtime/Utilities/SpookyHash.h"

void HashBytes(const void* data, size_t length, Hash128& hash)
{
    SpookyHash::Hash128(data, length, &hash.hashData.u64[0], &hash.hashData.u64[1]);
}

Hash128 ComputeHash128(const void* data, size_t length)
{
    Hash128 hash;
    HashBytes(data, length, hash);
    return hash;
}
