/*
 * Passes PLVector's storage requests to PLMalloc and PLFree, keeping PlatformCore.h out of the
 * header.
 */
#include "Tracking/Base/KitVector.h"

#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX::detail
{
void* PLVectorStorage::allocate(size_t bytes)
{
    return PLMalloc(bytes);
}

void PLVectorStorage::free(void* block)
{
    PLFree(block);
}
}
