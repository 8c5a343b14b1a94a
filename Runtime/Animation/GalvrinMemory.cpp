/*
 * Hands out memory in three ways behind one interface: from a chain of blocks, from a buffer the
 * caller holds, and from the engine's labelled heap. The chained allocator moves m_Current forward
 * through the tail block; AllocateSlow takes over when the inline path finds no block or no room,
 * and NewBlock and Append extend the chain. A request with an alignment of 0 is treated as 1, and
 * one that is not a power of two gets null.
 */
#include "Runtime/Animation/GalvrinMemory.h"

#include "Runtime/Allocator/MemoryMacros.h"

namespace galvrin::memory
{
namespace
{
constexpr uint64_t kBlockAlignment = 16;
// The header's three words, then the slack up to the next 16-byte boundary.
constexpr uint64_t kBlockOverhead = sizeof(ChainedAllocator::Block) + kBlockAlignment - 1;

bool IsPowerOfTwo(uint64_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}
}

ChainedAllocator::ChainedAllocator(uint64_t blockSize)
    : Allocator(this), m_Head(nullptr), m_Tail(nullptr), m_Current(nullptr), m_BlockSize(blockSize)
{
}

ChainedAllocator::Block* ChainedAllocator::NewBlock(uint64_t capacity)
{
    // Without this test the sum below could wrap, giving a tiny allocation whose header claims a
    // huge capacity.
    if (capacity > SIZE_MAX - kBlockOverhead)
        return nullptr;
    void* memory = AllocateWithLabel(static_cast<size_t>(capacity + kBlockOverhead), kBlockAlignment, kMemAnimation,
                                     kAllocateOptionNone, "", __LINE__);
    if (memory == nullptr)
        return nullptr;
    Block* block = static_cast<Block*>(memory);
    block->next = nullptr;
    // With a 24-byte header on a 16-byte boundary, data starts at offset 32 and uses 8 of the 15
    // slack bytes, so capacity bytes still fit behind it.
    block->dataStart = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(memory) + sizeof(Block) + (kBlockAlignment - 1)) & ~(kBlockAlignment - 1));
    block->capacity = capacity;
    return block;
}

void ChainedAllocator::Append(Block* block)
{
    if (m_Tail == nullptr)
        m_Head = block;
    else
        m_Tail->next = block;
    m_Tail = block;
    m_Current = block->dataStart;
}

void* ChainedAllocator::AllocateSlow(uint64_t size, uint64_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    // Rejects sizes for which need would wrap and then seem to fit.
    if (!IsPowerOfTwo(alignment) || size > UINT64_MAX - (alignment - 1))
        return nullptr;
    const uint64_t need = size + alignment - 1;
    if (m_Tail == nullptr)
    {
        Block* first = NewBlock(m_BlockSize);
        if (first == nullptr)
            return nullptr;
        Append(first);
    }
    // Measured from m_Current, which lies in the tail block because Append moves both together.
    const uint64_t left = static_cast<uint64_t>(m_Tail->dataStart + m_Tail->capacity - m_Current);
    if (need > left)
    {
        Block* block = NewBlock(need > m_BlockSize ? need : m_BlockSize);
        if (block == nullptr)
            return nullptr;
        Append(block);
    }
    uint8_t* result = AlignUp(m_Current, alignment);
    m_Current = result + size;
    return result;
}

void ChainedAllocator::AddBlock(uint64_t n)
{
    if (n == 0)
        return;
    Block* block = NewBlock(m_Tail == nullptr || n > m_BlockSize ? n : m_BlockSize);
    if (block != nullptr)
        Append(block);
}

void ChainedAllocator::ReleaseAll()
{
    for (Block* block = m_Head; block != nullptr;)
    {
        // The link lives in the memory about to be freed, so it is read first.
        Block* next = block->next;
        FreeWithLabel(block, kMemAnimation);
        block = next;
    }
    m_Head = m_Tail = nullptr;
    m_Current = nullptr;
}

void* InPlaceAllocator::Allocate(uint64_t size, uint64_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if (!IsPowerOfTwo(alignment))
        return nullptr;
    // Offsets from the buffer's start, so that nothing wraps.
    const uintptr_t current = reinterpret_cast<uintptr_t>(m_Current);
    const uintptr_t aligned = (current + (alignment - 1)) & ~static_cast<uintptr_t>(alignment - 1);
    if (aligned < current)
        return nullptr;
    const uint64_t offset = aligned - reinterpret_cast<uintptr_t>(m_Start);
    // The offset is compared first, so the subtraction cannot go below zero. With 10 of 64 bytes
    // used in an aligned buffer, 8 bytes at alignment 8 get offset 16 and leave m_Current at 24.
    if (offset > m_Size || size > m_Size - offset)
        return nullptr;
    m_Current = m_Start + offset + size;
    return m_Start + offset;
}

void* GalvrinAllocator::Allocate(uint64_t size, uint64_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    // The upper bound keeps the cast to 32 bits from dropping alignment bits.
    if (!IsPowerOfTwo(alignment) || alignment > UINT32_MAX || size > SIZE_MAX - alignment)
        return nullptr;
    return AllocateWithLabel(static_cast<size_t>(size), static_cast<uint32_t>(alignment), m_Label,
                             kAllocateOptionNone, "", __LINE__);
}

void GalvrinAllocator::Deallocate(void* pointer)
{
    FreeWithLabel(pointer, m_Label);
}
}
