#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Allocator/MemoryLabels.h"

// The allocators the animation blobs are built with. None of them locks: a
// chained allocator belongs to one asset and is used on the main thread while
// the asset is loaded, rebuilt or destroyed; the blobs it holds are then only
// read, also on worker threads.
namespace galvrin::memory
{
class ChainedAllocator;

// What the transfers and the runtime allocate through. Allocate answers null
// when the request cannot be met, and never when size plus alignment wraps
// around (it answers null then too). Owners destroy the concrete allocators
// directly: there is no virtual destructor.
class Allocator
{
public:
    // alignment: a power of two (0 counts as 1).
    virtual void* Allocate(uint64_t size, uint64_t alignment) = 0;
    virtual void Deallocate(void* pointer) = 0;
    // Set only by ChainedAllocator (to itself), so that the helpers below
    // take its bump path inline: blobs are read as thousands of small records
    // and arrays.
    ChainedAllocator* GetChained() const { return m_Chained; }

protected:
    Allocator() = default;
    explicit Allocator(ChainedAllocator* self) : m_Chained(self) {}
    ~Allocator() = default;

private:
    ChainedAllocator* m_Chained = nullptr;
};

// A bump allocator over a chain of blocks under the animation label: no
// per-allocation header, nothing given back before ReleaseAll, which frees
// every block at once (the destructor calls it). A request that does not fit
// what is left of the current block opens a new one of max(block size, size
// + alignment - 1) bytes; the fit test always reserves alignment - 1 bytes.
class ChainedAllocator final : public Allocator
{
public:
    // A block: this header, up to 15 bytes of slack, then capacity bytes from
    // the first 16-byte boundary after the header.
    struct Block
    {
        Block* next;
        uint8_t* dataStart;
        uint64_t capacity;
    };

    explicit ChainedAllocator(uint64_t blockSize);
    ~ChainedAllocator() { ReleaseAll(); }
    ChainedAllocator(const ChainedAllocator&) = delete;
    ChainedAllocator& operator=(const ChainedAllocator&) = delete;

    __attribute__((always_inline)) void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // The common case inline: a power-of-two alignment and room left.
        if (m_Tail != nullptr && alignment != 0 && (alignment & (alignment - 1)) == 0 && size <= UINT64_MAX - alignment)
        {
            const uint64_t need = size + alignment - 1;
            const uint64_t left = static_cast<uint64_t>(m_Tail->dataStart + m_Tail->capacity - m_Current);
            if (need <= left)
            {
                uint8_t* result = AlignUp(m_Current, alignment);
                m_Current = result + size;
                return result;
            }
        }
        return AllocateSlow(size, alignment);
    }
    void Deallocate(void*) override {}

    // Appends a block for n bytes and allocates from it next: a block of
    // exactly n on an empty chain, of max(n, block size) after others (what
    // the old tail had left is not used again). n = 0, or a block that cannot
    // be had, changes nothing.
    void AddBlock(uint64_t n);
    // Frees every block; the next allocation starts a new chain.
    void ReleaseAll();

    uint64_t GetBlockSize() const { return m_BlockSize; }
    const Block* GetFirstBlock() const { return m_Head; }
    const Block* GetCurrentBlock() const { return m_Tail; }
    // Where the next allocation of the current block starts (null without one).
    const uint8_t* GetPosition() const { return m_Current; }

private:
    static uint8_t* AlignUp(uint8_t* p, uint64_t alignment)
    {
        const uintptr_t a = static_cast<uintptr_t>(alignment);
        return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + (a - 1)) & ~(a - 1));
    }
    void* AllocateSlow(uint64_t size, uint64_t alignment);
    // A new block of that capacity, linked to nothing; null when it cannot be had.
    static Block* NewBlock(uint64_t capacity);
    void Append(Block* block);

    Block* m_Head;
    Block* m_Tail;
    uint8_t* m_Current;
    uint64_t m_BlockSize;
};

// A bump allocator over a buffer the caller holds; it fails (null, nothing
// changed) instead of growing, so the caller can retry elsewhere.
class InPlaceAllocator final : public Allocator
{
public:
    InPlaceAllocator(void* buffer, uint64_t size)
        : m_Current(static_cast<uint8_t*>(buffer)), m_Start(static_cast<uint8_t*>(buffer)), m_Size(size)
    {
    }
    void* Allocate(uint64_t size, uint64_t alignment) override;
    void Deallocate(void*) override {}

    // Bytes handed out so far, alignment included.
    uint64_t GetUsedBytes() const { return static_cast<uint64_t>(m_Current - m_Start); }

private:
    uint8_t* m_Current;
    uint8_t* m_Start;
    uint64_t m_Size;
};

// The engine's memory manager under one label; what it allocated goes back
// through Deallocate.
class GalvrinAllocator final : public Allocator
{
public:
    explicit GalvrinAllocator(MemLabelId label) : m_Label(label) {}
    void* Allocate(uint64_t size, uint64_t alignment) override;
    void Deallocate(void* pointer) override;
    MemLabelId GetLabel() const { return m_Label; }

private:
    MemLabelId m_Label;
};

// Allocator::Allocate, without the virtual call for a chained allocator.
__attribute__((always_inline)) inline void* AllocateFrom(Allocator& allocator, uint64_t size, uint64_t alignment)
{
    if (ChainedAllocator* chained = allocator.GetChained())
        return chained->Allocate(size, alignment);
    return allocator.Allocate(size, alignment);
}

// count default-constructed T at T's alignment; null when count is 0, when
// count * sizeof(T) does not fit 64 bits or when the allocator fails.
template<class T>
__attribute__((always_inline)) inline T* NewArray(Allocator& allocator, uint64_t count)
{
    if (count == 0 || count > UINT64_MAX / sizeof(T))
        return nullptr;
    void* memory = AllocateFrom(allocator, count * sizeof(T), alignof(T));
    if (memory == nullptr)
        return nullptr;
    T* elements = static_cast<T*>(memory);
    for (uint64_t i = 0; i < count; ++i)
        new (elements + i) T();
    return elements;
}

// One default-constructed T at T's alignment, or null.
template<class T>
__attribute__((always_inline)) inline T* New(Allocator& allocator)
{
    void* memory = AllocateFrom(allocator, sizeof(T), alignof(T));
    return memory != nullptr ? new (memory) T() : nullptr;
}

// Gives back what New or NewArray made (the blob records need no destructor).
inline void Delete(Allocator& allocator, void* pointer)
{
    if (pointer != nullptr)
        allocator.Deallocate(pointer);
}
}
