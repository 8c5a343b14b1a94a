/*
 * Byte storage in two shapes, and a pool of integer ids. A fixed block is allocated once, and
 * CopyToMemoryBuffer turns a failed allocation into a null result. The chunked buffer appends at
 * its tail and reads through a separate cursor over the same linked list, so writes and reads may
 * alternate until clear frees the list. The id pool works under its own mutex and, in reuse mode,
 * keeps a flag array indexed by id.
 */
#include "Tracking/Base/KitBuffers.h"

#include <cstring>

#include "Tracking/Base/KitMemory.h"

namespace VRIX
{
// The size is derived from m_Data, so m_Data must stay declared before m_Size: members are
// initialised in declaration order.
KitMemoryBuffer::KitMemoryBuffer(uint64_t size, uint32_t alignment)
    : m_Data(static_cast<uint8_t*>(CountedAlignedAlloc(static_cast<size_t>(size), alignment))),
      m_Size(m_Data != nullptr ? size : 0)
{
}

KitMemoryBuffer::~KitMemoryBuffer()
{
    CountedAlignedFree(m_Data);
}

SmartPtr<KitMemoryBuffer> CopyToMemoryBuffer(const void* bytes, uint64_t length)
{
    if (bytes == nullptr || length == 0)
        return SmartPtr<KitMemoryBuffer>();
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(length, 16));
    if (buffer->data() == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    std::memcpy(buffer->data(), bytes, static_cast<size_t>(length));
    return buffer;
}

struct KitChunkedBuffer::Chunk
{
    uint8_t data[kChunkData];
    Chunk* next;
};

KitChunkedBuffer::KitChunkedBuffer()
    : m_First(nullptr), m_Size(0), m_ReadChunk(nullptr), m_ReadPosition(0), m_ReadOffset(0), m_TailUsed(0),
      m_Tail(nullptr)
{
    // With 8-byte pointers 4,088 data bytes and the link make 4,096; smaller pointers are exempt.
    static_assert(sizeof(void*) != 8 || sizeof(Chunk) == 4096, "a chunk is one 4,096-byte block");
}

KitChunkedBuffer::~KitChunkedBuffer()
{
    clear();
}

void KitChunkedBuffer::append(const void* bytes, uint64_t n)
{
    if (bytes == nullptr)
        return;
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    // Without a tail the room is 0, which makes the loop create the first chunk. Appending 5,000
    // bytes to an empty buffer puts 4,088 in one chunk and 912 in a second.
    uint64_t room = m_Tail != nullptr ? kChunkData - m_TailUsed : 0;
    while (n > 0)
    {
        if (room == 0)
        {
            Chunk* chunk = new Chunk;
            chunk->next = nullptr;
            if (m_Tail != nullptr)
            {
                m_Tail->next = chunk;
            }
            else
            {
                m_First = chunk;
                // The cursor gets a chunk only now; its position and offset are still 0 from
                // construction or clear.
                m_ReadChunk = chunk;
            }
            m_Tail = chunk;
            m_TailUsed = 0;
            room = kChunkData;
        }
        const uint64_t take = n < room ? n : room;
        std::memcpy(m_Tail->data + m_TailUsed, source, static_cast<size_t>(take));
        source += take;
        n -= take;
        room -= take;
        m_Size += take;
        m_TailUsed += take;
    }
}

bool KitChunkedBuffer::seek(uint64_t position)
{
    if (position >= m_Size)
        return false;
    // A position that is a multiple of the chunk size lands at the end of the
    // chunk before.
    const uint64_t skip = position == 0 ? 0 : (position - 1) / kChunkData;
    Chunk* chunk = m_First;
    for (uint64_t i = 0; i < skip; ++i)
        chunk = chunk->next;
    m_ReadChunk = chunk;
    m_ReadPosition = position;
    // Position 5,000 gives skip 1 and offset 912. Position 4,088 gives skip 0 and offset 4,088,
    // the same state read leaves after using up a chunk, and read steps on from there.
    m_ReadOffset = position - skip * kChunkData;
    return true;
}

uint64_t KitChunkedBuffer::read(void* destination, uint64_t n)
{
    if (destination == nullptr)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t copied = 0;
    // Unread bytes guarantee that a next chunk exists when the cursor stands at a chunk's end.
    while (copied < n && m_ReadPosition < m_Size)
    {
        if (m_ReadOffset == kChunkData)
        {
            // The cursor sits at a chunk's end: the bytes go on in the next one.
            m_ReadChunk = m_ReadChunk->next;
            m_ReadOffset = 0;
        }
        // The step is the smallest of the bytes left in the buffer, in this chunk and in the
        // request.
        uint64_t take = m_Size - m_ReadPosition;
        if (kChunkData - m_ReadOffset < take)
            take = kChunkData - m_ReadOffset;
        if (n - copied < take)
            take = n - copied;
        std::memcpy(out + copied, m_ReadChunk->data + m_ReadOffset, static_cast<size_t>(take));
        copied += take;
        m_ReadPosition += take;
        m_ReadOffset += take;
    }
    return copied;
}

void KitChunkedBuffer::clear()
{
    for (Chunk* chunk = m_First; chunk != nullptr;)
    {
        Chunk* next = chunk->next;
        delete chunk;
        chunk = next;
    }
    m_First = m_ReadChunk = m_Tail = nullptr;
    m_Size = m_ReadPosition = m_ReadOffset = m_TailUsed = 0;
}

uint64_t KitChunkedBuffer::chunkCount() const
{
    uint64_t count = 0;
    for (const Chunk* chunk = m_First; chunk != nullptr; chunk = chunk->next)
        ++count;
    return count;
}

KitIdPool::KitIdPool() : m_NextId(0), m_Reuse(0) {}

KitIdPool::~KitIdPool() = default;

void KitIdPool::setReuse(bool reuse)
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    m_Reuse = reuse ? 1 : 0;
    // A flag's index is its id: ids handed out before reuse mode are in use.
    if (reuse)
    {
        while (m_FreeFlags.size() < m_NextId)
            m_FreeFlags.pushBack(0);
    }
}

uint64_t KitIdPool::acquire()
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    if (m_Reuse != 0)
    {
        for (uint64_t id = 0; id < m_FreeFlags.size(); ++id)
        {
            if (m_FreeFlags[id] == 1)
            {
                m_FreeFlags[id] = 0;
                return id;
            }
        }
        // In reuse mode there are as many flags as ids handed out, so the new flag's index equals
        // the id returned below.
        m_FreeFlags.pushBack(0);
    }
    return m_NextId++;
}

void KitIdPool::releaseId(uint64_t id)
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    // Outside reuse mode a release leaves no trace: the id still counts as in use if reuse is
    // turned on later.
    if (m_Reuse != 0 && id < m_FreeFlags.size())
        m_FreeFlags[id] = 1;
}
}
