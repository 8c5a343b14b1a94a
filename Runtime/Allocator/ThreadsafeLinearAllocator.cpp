/*
 * Serves short-lived requests by bumping an atomic state word in the current block, and turns to
 * labelled memory when no block has room. Finish writes 16 bytes in front of each returned pointer
 * (size, distance to the reserved start with block index and overflow bit, live marker), and the
 * release path depends on them. When SelectBlock finds no block, m_Current goes to -1 and requests
 * overflow until a block's last release brings it back through AfterLiveDrop. m_Mutex guards block
 * selection and the sorted table of overflow addresses.
 */
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

using namespace allocutil;

// The maximum is cut to 255 because the header keeps the block index in 8 bits.
ThreadsafeLinearAllocator::ThreadsafeLinearAllocator(uint32_t blockSize, uint32_t maxBlocks, const char* name)
    : BaseAllocator(name)
    , m_Blocks(nullptr)
    , m_Current(-1)
    , m_NumBlocks(0)
    , m_OverflowCount(0)
    , m_BlockSize(blockSize)
    , m_MaxBlocks(maxBlocks > 255 ? 255 : maxBlocks)
    , m_OverflowBlocks(nullptr)
    , m_OverflowBlockCount(0)
    , m_OverflowBlockCapacity(0)
{
    m_Blocks = static_cast<Block*>(std::malloc(sizeof(Block) * (m_MaxBlocks ? m_MaxBlocks : 1)));
    if (m_Blocks == nullptr)
    {
        // A maximum of zero keeps m_Current at -1, so requests still succeed through the overflow
        // path.
        m_MaxBlocks = 0;
        return;
    }
    for (uint32_t i = 0; i < m_MaxBlocks; ++i)
    {
        m_Blocks[i].memory = nullptr;
        // The table comes from malloc, so each atomic has to be constructed in place before its
        // first use.
        new (&m_Blocks[i].state) std::atomic<uint64_t>(0);
    }
    MutexLock lock(m_Mutex);
    SelectBlock(-1);
}

ThreadsafeLinearAllocator::~ThreadsafeLinearAllocator()
{
    MutexLock lock(m_Mutex);
    const int count = m_NumBlocks.load();
    for (int i = 0; i < count; ++i)
        std::free(m_Blocks[i].memory);
    std::free(m_Blocks);
    std::free(m_OverflowBlocks);
    m_Blocks = nullptr;
    m_NumBlocks = 0;
}

uint32_t ThreadsafeLinearAllocator::GetBlockUsedBytes(int block) const
{
    // Can exceed the block size: a reservation that did not fit leaves its bytes in the count.
    return static_cast<uint32_t>(m_Blocks[block].state.load(std::memory_order_acquire));
}

uint32_t ThreadsafeLinearAllocator::GetBlockLiveAllocations(int block) const
{
    return static_cast<uint32_t>(m_Blocks[block].state.load(std::memory_order_acquire) >> 32);
}

// Resets an unused block and makes it current; false when it is in use.
bool ThreadsafeLinearAllocator::TryRecycle(int block)
{
    uint64_t state = m_Blocks[block].state.load(std::memory_order_acquire);
    // The exchange compares used bytes and live count together, so a reservation made meanwhile
    // defeats it. The failed exchange reloads state, and the loop gives up once a live allocation
    // shows.
    while ((state >> 32) == 0)
    {
        if (m_Blocks[block].state.compare_exchange_weak(state, 0, std::memory_order_acq_rel))
        {
            m_Current.store(block, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// Under the mutex: the first unused block other than the current one, else a
// new block while fewer than the maximum exist.
bool ThreadsafeLinearAllocator::SelectBlock(int excluding)
{
    const int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (i != excluding && TryRecycle(i))
            return true;
    if (static_cast<uint32_t>(count) >= m_MaxBlocks)
        return false;
    char* memory = static_cast<char*>(std::malloc(m_BlockSize));
    if (memory == nullptr)
        return false;
    // Memory and state are set before the count and the current index are published, since
    // ContainingBlock and ReserveInBlock read them without the mutex.
    m_Blocks[count].memory = memory;
    m_Blocks[count].state.store(0, std::memory_order_release);
    m_NumBlocks.store(count + 1, std::memory_order_release);
    m_Current.store(count, std::memory_order_release);
    return true;
}

// Reserves bytes (and one live allocation) in the current block; selects
// another block when it is full. Null when no block has room.
char* ThreadsafeLinearAllocator::ReserveInBlock(uint32_t bytes, int& blockIndex)
{
    for (;;)
    {
        const int b = m_Current.load(std::memory_order_acquire);
        if (b < 0)
            return nullptr;
        Block& block = m_Blocks[b];
        // The add claims the range before the check. With a block size of 1000 and 900 bytes used,
        // a request for 64 ends at 964 and starts at 900; one for 114 ends at 1014 and fails.
        const uint64_t before = block.state.fetch_add(kOneLive | bytes, std::memory_order_acq_rel);
        const uint64_t used = static_cast<uint32_t>(before) + uint64_t(bytes);
        if (used <= m_BlockSize)
        {
            blockIndex = b;
            return block.memory + used - bytes;
        }
        // Just the live count is taken back. The used bytes stay beyond the block size, so later
        // requests fail here too until the block is recycled.
        block.state.fetch_sub(kOneLive, std::memory_order_acq_rel);
        MutexLock lock(m_Mutex);
        // Another thread may have selected a block while this one waited for the mutex; then the
        // loop simply tries that block.
        if (m_Current.load(std::memory_order_acquire) == b && !SelectBlock(b))
        {
            int expected = b;
            m_Current.compare_exchange_strong(expected, -1, std::memory_order_acq_rel);
            return nullptr;
        }
    }
}

void* ThreadsafeLinearAllocator::Allocate(size_t size, uint32_t align)
{
    if (align == 0)
        align = 1;
    // Room for the 16-byte header plus at most align - 1 bytes of padding. Size 100 with alignment
    // 16 needs 131: the user pointer lies at most 31 bytes in, and 31 + 100 = 131.
    const size_t need = size + align + 15;
    if (need < size)
        return nullptr;
    if (need < m_BlockSize)
    {
        int b = -1;
        if (char* start = ReserveInBlock(static_cast<uint32_t>(need), b))
            return Finish(start, size, align, static_cast<uint32_t>(b), false);
    }
    return AllocateOverflow(size, need, align);
}

void* ThreadsafeLinearAllocator::AllocateOverflow(size_t size, size_t need, uint32_t align)
{
    // The count goes up before the address enters the table and down after it leaves, so a zero
    // count lets readers skip the table and its mutex.
    m_OverflowCount.fetch_add(1, std::memory_order_acq_rel);
    char* start = static_cast<char*>(AllocateWithLabel(need, 16, kMemTempOverflow, kAllocateOptionNone, "", __LINE__));
    if (start == nullptr)
    {
        m_OverflowCount.fetch_sub(1, std::memory_order_acq_rel);
        return nullptr;
    }
    void* user = Finish(start, size, align, 0, true);
    RememberOverflow(user);
    return user;
}

// A block whose last allocation went while no block is current becomes current.
void ThreadsafeLinearAllocator::AfterLiveDrop(int block, uint32_t liveNow)
{
    if (liveNow == 0 && m_Current.load(std::memory_order_acquire) < 0)
    {
        MutexLock lock(m_Mutex);
        // Checked again under the mutex, as another thread may have made a block current;
        // TryRecycle then makes sure that this one is still unused.
        if (m_Current.load(std::memory_order_acquire) < 0)
            TryRecycle(block);
    }
}

void ThreadsafeLinearAllocator::Deallocate(void* ptr)
{
    if (ptr == nullptr || DeallocateFromBlock(ptr) || ContainingBlock(ptr) >= 0)
        return;
    // Only a live overflow allocation of this allocator: its address is
    // known exactly, so its header (read only then) can be trusted.
    char* user = static_cast<char*>(ptr);
    // Removal from the table decides who frees: of two threads releasing the same pointer, one
    // finds it and the other returns.
    if (!ForgetOverflow(user))
        return;
    const uint32_t word = allocutil::Load32(user - 8);
    Store32(user - 4, kFreedMarker);
    FreeWithLabel(user - (word >> 9), kMemTempOverflow);
    m_OverflowCount.fetch_sub(1, std::memory_order_acq_rel);
}

bool ThreadsafeLinearAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    const char* user = static_cast<const char*>(ptr);
    const bool live = ContainingBlock(user) >= 0 ? LiveBlockOf(user) >= 0
                                                 : m_OverflowCount.load(std::memory_order_acquire) > 0 && IsOverflow(user);
    if (!live)
        return false;
    Deallocate(ptr);
    return true;
}

void* ThreadsafeLinearAllocator::Reallocate(void* ptr, size_t size, uint32_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    if (align == 0)
        align = 1;
    const size_t recorded = static_cast<size_t>(Load64(static_cast<char*>(ptr) - 16));
    // A block that is large enough stays, with its recorded size unchanged: shrinking 100 bytes to
    // 40 still reports 100. The header is read unchecked, so ptr must be a live allocation of this
    // allocator.
    if (recorded >= size && reinterpret_cast<uintptr_t>(ptr) % align == 0)
        return ptr;
    void* fresh = Allocate(size, align);
    if (fresh == nullptr)
        return nullptr;
    std::memcpy(fresh, ptr, recorded < size ? recorded : size);
    Deallocate(ptr);
    return fresh;
}

// Inside a block each address counts, live or not; an overflow allocation is matched by its exact
// user address alone.
bool ThreadsafeLinearAllocator::Contains(const void* ptr)
{
    if (ptr == nullptr)
        return false;
    if (ContainingBlock(ptr) >= 0)
        return true;
    return m_OverflowCount.load(std::memory_order_acquire) > 0 && IsOverflow(ptr);
}

size_t ThreadsafeLinearAllocator::GetPtrSize(const void* ptr)
{
    return static_cast<size_t>(Load64(static_cast<const char*>(ptr) - 16));
}

size_t ThreadsafeLinearAllocator::GetAllocatedMemorySize() const
{
    size_t total = 0;
    const int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        const uint64_t state = m_Blocks[i].state.load(std::memory_order_acquire);
        // Freed allocations, headers and padding count until the block is recycled. The minimum
        // removes the excess left by failed reservations.
        if ((state >> 32) != 0)
            total += std::min<size_t>(static_cast<uint32_t>(state), m_BlockSize);
    }
    return total;
}

size_t ThreadsafeLinearAllocator::GetReservedMemorySize() const
{
    return static_cast<size_t>(m_NumBlocks.load(std::memory_order_acquire)) * m_BlockSize;
}

void ThreadsafeLinearAllocator::RememberOverflow(void* user)
{
    MutexLock lock(m_Mutex);
    if (m_OverflowBlockCount == m_OverflowBlockCapacity)
    {
        const size_t capacity = m_OverflowBlockCapacity ? m_OverflowBlockCapacity * 2 : 16;
        void** grown = static_cast<void**>(std::realloc(m_OverflowBlocks, capacity * sizeof(void*)));
        if (grown == nullptr)
            return;
        m_OverflowBlocks = grown;
        m_OverflowBlockCapacity = capacity;
    }
    void** end = m_OverflowBlocks + m_OverflowBlockCount;
    void** at = std::lower_bound(m_OverflowBlocks, end, user);
    std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(void*));
    *at = user;
    ++m_OverflowBlockCount;
}

bool ThreadsafeLinearAllocator::ForgetOverflow(void* user)
{
    MutexLock lock(m_Mutex);
    void** end = m_OverflowBlocks + m_OverflowBlockCount;
    void** at = std::lower_bound(m_OverflowBlocks, end, user);
    if (at == end || *at != user)
        return false;
    std::memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof(void*));
    --m_OverflowBlockCount;
    return true;
}

bool ThreadsafeLinearAllocator::IsOverflow(const void* user) const
{
    // Readers need the mutex as well, because RememberOverflow may move the table while growing
    // it.
    MutexLock lock(m_Mutex);
    void** begin = m_OverflowBlocks;
    void** end = m_OverflowBlocks + m_OverflowBlockCount;
    void** at = std::lower_bound(begin, end, const_cast<void*>(user));
    return at != end && *at == user;
}
