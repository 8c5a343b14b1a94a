#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"

namespace orvex::allocation
{
// A batch of a default allocator's blocks (OrvexDefaultAllocator::
// AllocateInBatch): small blocks carved one after another from chunks of the
// system heap, for many blocks that are made together and mostly freed
// together (a file's objects). Every carved block is a block of its
// allocator like any other, with its own header, address bit and
// statistics, freed, resized and asked about on its own, on any thread. A
// chunk goes back to the heap once the batch has moved on from it (a new
// chunk, or the batch's close) and its last block is freed, so a live block
// keeps at most one chunk of memory.
//
// Chunk layout: at its 16-byte-aligned start the count of references (the
// blocks not yet freed, plus kBatchOpenReference while the batch carves from
// it) and the raw heap address; the first block's header at start + 24, each
// block right after the one before. A carved block has only the 8-byte header before it,
// reading size * 2 with no gap (P = 0), and above the size field its
// distance from the chunk start in 16-byte units (bits 53-62) and
// kBatchHeaderBit; so a 56-byte object takes one 64-byte stretch.
// Plain data (value-initialised empty), so that a thread's batch needs no
// guard.
struct BlockBatch
{
    char* chunk;  // the chunk carved from now (null: none yet)
    char* next;   // its first byte not carved
    char* end;
    uint64_t carved;  // blocks carved from the chunk so far
};
enum : size_t
{
    kBatchChunkBytes = 16384,
    // Larger blocks are not carved: what a chunk can lose at its end stays small.
    kLargestBatchBlock = 1024,
};
constexpr uint64_t kBatchHeaderBit = uint64_t(1) << 63;
enum : unsigned
{
    kBatchDistanceShift = 53,
    kBatchDistanceMask = 1023,
};
static_assert(kBatchChunkBytes / 16 <= kBatchDistanceMask + 1, "a block's distance from its chunk fits its field");
// The stretch a carved block takes: its header and its bytes, rounded to the
// 16-byte grain, so that the next block's user pointer is on the grain too.
inline size_t BatchSpan(size_t size)
{
    return (8 + size + 15) & ~size_t(15);
}
// Whether a header is a carved block's (no gap and the mark).
inline bool IsBatchHeader(uint64_t header)
{
    return (header & (kBatchHeaderBit | 1u)) == kBatchHeaderBit;
}
constexpr uint64_t kBatchOpenReference = uint64_t(1) << 62;
// Chunks taken from the heap and not yet given back (all allocators, all threads).
size_t GetLiveBatchChunkCount();

// The calling thread's open batch of objects (BatchAllocationScope), for the
// allocator of the scope's label; allocator null while none is open.
struct ObjectBatch
{
    DefaultLabelAllocator* allocator;
    BlockBatch blocks;
};
extern __thread ObjectBatch t_ObjectBatch __attribute__((tls_model("initial-exec")));
// An object's memory while the thread has a batch open: carved when the
// label's allocator is the batch's, the alignment at most 16 and the size
// small enough; otherwise as AllocateWithLabel.
void* AllocateInObjectBatch(size_t size, uint32_t align, MemLabelId label);
}

// The memory of an object of the object model: from the calling thread's
// open batch (BatchAllocationScope) when it serves the label, otherwise as
// AllocateWithLabel. Released with FreeWithLabel like any block.
inline void* AllocateObjectMemory(size_t size, uint32_t align, MemLabelId label)
{
    if (__builtin_expect(orvex::allocation::t_ObjectBatch.allocator != nullptr, 0))
        return orvex::allocation::AllocateInObjectBatch(size, align, label);
    return AllocateWithLabel(size, align, label, kAllocateOptionNone, "", __LINE__);
}

// While it lives, the objects the calling thread makes under the label's
// default allocator are carved from one batch (a file's batch of objects);
// its end closes the batch. A scope opened inside another does nothing, as
// does one for a label no default allocator serves.
class BatchAllocationScope
{
public:
    explicit BatchAllocationScope(MemLabelId label);
    ~BatchAllocationScope();
    BatchAllocationScope(const BatchAllocationScope&) = delete;
    BatchAllocationScope& operator=(const BatchAllocationScope&) = delete;

private:
    bool m_Opened;
};
