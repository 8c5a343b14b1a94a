#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <pthread.h>

#include "Runtime/Allocator/MemoryMacros.h"

using namespace allocutil;

__thread ThreadsafeLinearAllocator::ThreadChunk linearallocator::t_Chunk;

namespace
{

// The live instances, so that a thread ending with a chunk settles it only
// with an allocator that still exists.
pthread_mutex_t g_LinearRegistryLock = PTHREAD_MUTEX_INITIALIZER;
constexpr int kMaxLinearAllocators = 64;
ThreadsafeLinearAllocator* g_LinearAllocators[kMaxLinearAllocators];
uint64_t g_LinearSerials[kMaxLinearAllocators];
uint64_t g_NextLinearSerial = 1;

struct LinearRegistryLock
{
    LinearRegistryLock() { pthread_mutex_lock(&g_LinearRegistryLock); }
    ~LinearRegistryLock() { pthread_mutex_unlock(&g_LinearRegistryLock); }
};

// Settles the chunk of a thread that ends without having done so.
struct ChunkSettlerAtThreadExit
{
    ~ChunkSettlerAtThreadExit()
    {
        ThreadsafeLinearAllocator::ThreadChunk& chunk = linearallocator::t_Chunk;
        if (chunk.owner == nullptr)
            return;
        LinearRegistryLock lock;
        for (int i = 0; i < kMaxLinearAllocators; ++i)
            if (g_LinearAllocators[i] == chunk.owner && g_LinearSerials[i] == chunk.serial)
            {
                chunk.owner->RetireCallingThreadChunk();
                break;
            }
        chunk.owner = nullptr;
    }
};
thread_local ChunkSettlerAtThreadExit t_ChunkSettler;
}

ThreadsafeLinearAllocator::ThreadsafeLinearAllocator(uint32_t blockSize, uint32_t maxBlocks, const char* name)
    : BaseAllocator(name)
    , m_Blocks(nullptr)
    , m_Current(-1)
    , m_NumBlocks(0)
    , m_OverflowCount(0)
    , m_BlockSize(blockSize)
    , m_MaxBlocks(maxBlocks > 255 ? 255 : maxBlocks)
    , m_ChunkSize(blockSize / 4 < 65536 ? blockSize / 4 : 65536)
    , m_Serial(0)
    , m_OverflowBlocks(nullptr)
    , m_OverflowBlockCount(0)
    , m_OverflowBlockCapacity(0)
{
    {
        LinearRegistryLock lock;
        m_Serial = g_NextLinearSerial++;
        for (int i = 0; i < kMaxLinearAllocators; ++i)
            if (g_LinearAllocators[i] == nullptr)
            {
                g_LinearAllocators[i] = this;
                g_LinearSerials[i] = m_Serial;
                break;
            }
    }
    m_Blocks = static_cast<Block*>(std::malloc(sizeof(Block) * (m_MaxBlocks ? m_MaxBlocks : 1)));
    if (m_Blocks == nullptr)
    {
        m_MaxBlocks = 0;
        return;
    }
    for (uint32_t i = 0; i < m_MaxBlocks; ++i)
    {
        m_Blocks[i].memory = nullptr;
        new (&m_Blocks[i].state) std::atomic<uint64_t>(0);
    }
    MutexLock lock(m_Mutex);
    SelectBlock(-1);
}

ThreadsafeLinearAllocator::~ThreadsafeLinearAllocator()
{
    {
        LinearRegistryLock registry;
        for (int i = 0; i < kMaxLinearAllocators; ++i)
            if (g_LinearAllocators[i] == this)
                g_LinearAllocators[i] = nullptr;
    }
    if (linearallocator::t_Chunk.owner == this)
        linearallocator::t_Chunk.owner = nullptr;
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
    m_Blocks[count].memory = memory;
    m_Blocks[count].state.store(0, std::memory_order_release);
    m_NumBlocks.store(count + 1, std::memory_order_release);
    m_Current.store(count, std::memory_order_release);
    return true;
}

// Reserves bytes in the current block, adding liveDelta to its word; selects
// another block when it is full. Null when no block has room.
char* ThreadsafeLinearAllocator::ReserveInBlock(uint32_t bytes, uint64_t liveDelta, int& blockIndex)
{
    for (;;)
    {
        const int b = m_Current.load(std::memory_order_acquire);
        if (b < 0)
            return nullptr;
        Block& block = m_Blocks[b];
        const uint64_t before = block.state.fetch_add(liveDelta | bytes, std::memory_order_acq_rel);
        const uint64_t used = static_cast<uint32_t>(before) + uint64_t(bytes);
        if (used <= m_BlockSize)
        {
            blockIndex = b;
            return block.memory + used - bytes;
        }
        block.state.fetch_sub(liveDelta, std::memory_order_acq_rel);
        MutexLock lock(m_Mutex);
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
    const size_t need = size + align + 15;
    if (need < size)
        return nullptr;
    if (need <= GetLargestChunkRequest())
    {
        ThreadChunk& chunk = linearallocator::t_Chunk;
        if (chunk.owner == this && chunk.serial == m_Serial)
        {
            if (chunk.cursor + need <= chunk.end)
            {
                char* start = chunk.cursor;
                chunk.cursor += need;
                ++chunk.made;
                return Finish(start, size, align, static_cast<uint32_t>(chunk.block), false);
            }
            RetireChunk(chunk);
        }
        else if (chunk.owner != nullptr)
        {
            // The thread moves to this allocator: settle its chunk of the
            // other one if that one still exists.
            LinearRegistryLock lock;
            for (int i = 0; i < kMaxLinearAllocators; ++i)
                if (g_LinearAllocators[i] == chunk.owner && g_LinearSerials[i] == chunk.serial)
                {
                    chunk.owner->RetireCallingThreadChunk();
                    break;
                }
            chunk.owner = nullptr;
        }
        int b = -1;
        char* start = ReserveInBlock(m_ChunkSize, uint64_t(kChunkBias) << 32, b);
        if (start == nullptr)
            return AllocateOverflow(size, need, align);
        (void)&t_ChunkSettler;  // the thread settles its chunk when it ends
        chunk = ThreadChunk{this, m_Serial, b, start, start + need, start + m_ChunkSize, 1};
        return Finish(start, size, align, static_cast<uint32_t>(b), false);
    }
    if (need < m_BlockSize)
    {
        int b = -1;
        if (char* start = ReserveInBlock(static_cast<uint32_t>(need), kOneLive, b))
            return Finish(start, size, align, static_cast<uint32_t>(b), false);
    }
    return AllocateOverflow(size, need, align);
}

void* ThreadsafeLinearAllocator::AllocateOverflow(size_t size, size_t need, uint32_t align)
{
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

void ThreadsafeLinearAllocator::RetireCallingThreadChunk()
{
    ThreadChunk& chunk = linearallocator::t_Chunk;
    if (chunk.owner == this && chunk.serial == m_Serial)
        RetireChunk(chunk);
}

void ThreadsafeLinearAllocator::RetireChunk(ThreadChunk& chunk)
{
    const uint32_t delta = chunk.made - kChunkBias;  // modulo 2^32
    const uint64_t before =
        m_Blocks[chunk.block].state.fetch_add(static_cast<uint64_t>(delta) << 32, std::memory_order_acq_rel);
    const int block = chunk.block;
    chunk.owner = nullptr;
    AfterLiveDrop(block, static_cast<uint32_t>(before >> 32) + delta);
}

// A block whose last allocation went while no block is current becomes current.
void ThreadsafeLinearAllocator::AfterLiveDrop(int block, uint32_t liveNow)
{
    if (liveNow == 0 && m_Current.load(std::memory_order_acquire) < 0)
    {
        MutexLock lock(m_Mutex);
        if (m_Current.load(std::memory_order_acquire) < 0)
            TryRecycle(block);
    }
}

void ThreadsafeLinearAllocator::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    char* user = static_cast<char*>(ptr);
    const uint32_t word = Load32(user - 8);
    Store32(user - 4, kFreedMarker);
    if (word & 1)
    {
        ForgetOverflow(user);
        FreeWithLabel(user - (word >> 9), kMemTempOverflow);
        m_OverflowCount.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    const int b = static_cast<int>((word >> 1) & 0xFF);
    ThreadChunk& chunk = linearallocator::t_Chunk;
    if (chunk.owner == this && chunk.block == b && user >= chunk.start && user < chunk.end &&
        chunk.serial == m_Serial)
    {
        // Allocated from this thread's chunk: counted there, and once all its
        // allocations are back the chunk starts over.
        if (--chunk.made == 0)
            chunk.cursor = chunk.start;
        return;
    }
    const uint64_t before = m_Blocks[b].state.fetch_sub(kOneLive, std::memory_order_acq_rel);
    AfterLiveDrop(b, static_cast<uint32_t>(before >> 32) - 1);
}

void* ThreadsafeLinearAllocator::Reallocate(void* ptr, size_t size, uint32_t align)
{
    if (ptr == nullptr)
        return Allocate(size, align);
    if (align == 0)
        align = 1;
    const size_t recorded = static_cast<size_t>(Load64(static_cast<char*>(ptr) - 16));
    if (recorded >= size && reinterpret_cast<uintptr_t>(ptr) % align == 0)
        return ptr;
    void* fresh = Allocate(size, align);
    if (fresh == nullptr)
        return nullptr;
    std::memcpy(fresh, ptr, recorded < size ? recorded : size);
    Deallocate(ptr);
    return fresh;
}

bool ThreadsafeLinearAllocator::Contains(const void* ptr)
{
    if (ptr == nullptr)
        return false;
    const char* p = static_cast<const char*>(ptr);
    const int count = m_NumBlocks.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (p >= m_Blocks[i].memory && p < m_Blocks[i].memory + m_BlockSize)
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
    MutexLock lock(m_Mutex);
    void** begin = m_OverflowBlocks;
    void** end = m_OverflowBlocks + m_OverflowBlockCount;
    void** at = std::lower_bound(begin, end, const_cast<void*>(user));
    return at != end && *at == user;
}
