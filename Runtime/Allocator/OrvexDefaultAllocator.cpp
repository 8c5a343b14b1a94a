/*
 * Compiles the default allocator's members over the low-level heap.
 */
#include "Runtime/Allocator/OrvexDefaultAllocator.h"

#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/OrvexDefaultAllocatorImpl.h"

// The header's extern template declaration relies on this to link.
template class OrvexDefaultAllocator<LowLevelAllocator>;
