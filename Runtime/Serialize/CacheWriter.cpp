/*
 * Streams bytes into fixed-size blocks that a cacher lends out one at a time. InitWrite must come
 * first: it locks block 0, and the writes then fill the locked block, unlock it and lock the next.
 * CompleteWriting unlocks the last block and hands over the total, after which InitWrite is needed
 * again.
 */
#include "Runtime/Serialize/CacheWriter.h"

#include <algorithm>

#include "Runtime/Logging/LogAssert.h"

namespace
{
uint8_t g_EmptyWriteBlock[16];
}

void* CacheWriterBase::GetAddressOfMemory()
{
    LogMessage("GetAddressOfMemory called on CacheWriterBase which does not support it", 0, "", __LINE__,
               kLogModeError);
    return nullptr;
}

CachedWriter::CachedWriter()
    : m_Position(g_EmptyWriteBlock)
    , m_BlockStart(g_EmptyWriteBlock)
    , m_BlockEnd(g_EmptyWriteBlock)
    , m_Block(-1)
    , m_Cacher(nullptr)
{
}

void CachedWriter::InitWrite(CacheWriterBase& cacher)
{
    m_Cacher = &cacher;
    m_Block = 0;
    m_Cacher->LockCacheBlock(0, &m_BlockStart, &m_BlockEnd);
    // Without memory the block has zero length, so writes copy nothing instead of going through
    // null.
    if (m_BlockStart == nullptr)
        m_BlockStart = m_BlockEnd = g_EmptyWriteBlock;
    m_Position = m_BlockStart;
}

void CachedWriter::Write(const void* source, size_t size)
{
    if (m_Cacher == nullptr || size > m_Cacher->GetCacheSize())
        return;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const size_t room = static_cast<size_t>(m_BlockEnd - m_Position);
    // With 16-byte blocks and the position at 14, a 4-byte value puts 2 bytes here and 2 in the
    // next block, and GetPosition then gives 2 + 16 = 18.
    const size_t first = std::min(size, room);
    std::memcpy(m_Position, in, first);
    m_Position += first;
    if (m_Position < m_BlockEnd)
        return;
    // The block is full: continue at the start of the next one.
    m_Cacher->UnlockCacheBlock(m_Block);
    ++m_Block;
    m_Cacher->LockCacheBlock(m_Block, &m_BlockStart, &m_BlockEnd);
    if (m_BlockStart == nullptr)
        m_BlockStart = m_BlockEnd = g_EmptyWriteBlock;
    m_Position = m_BlockStart;
    const size_t rest = std::min(size - first, static_cast<size_t>(m_BlockEnd - m_BlockStart));
    std::memcpy(m_Position, in + first, rest);
    m_Position += rest;
}

void CachedWriter::WriteDirect(const void* source, size_t size)
{
    if (m_Position + size < m_BlockEnd)
    {
        std::memcpy(m_Position, source, size);
        m_Position += size;
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const size_t piece = m_Cacher != nullptr ? m_Cacher->GetCacheSize() : 0;
    if (piece == 0)
        return;
    while (size != 0)
    {
        // Write drops anything larger than a block, so the data goes in pieces of at most one.
        const size_t n = std::min(size, piece);
        Write(in, n);
        in += n;
        size -= n;
    }
}

void CachedWriter::Align()
{
    const uint8_t zero = 0;
    // Offset 5 takes three zeros to reach 8; filling the block moves to offset 0, which also ends
    // the loop.
    while ((static_cast<uint32_t>(m_Position - m_BlockStart) & 3u) != 0)
        Write(zero);
}

size_t CachedWriter::GetPosition() const
{
    if (m_Cacher == nullptr || m_Block < 0)
        return 0;
    return static_cast<size_t>(m_Position - m_BlockStart) + static_cast<size_t>(m_Block) * m_Cacher->GetCacheSize();
}

bool CachedWriter::CompleteWriting()
{
    if (m_Cacher == nullptr)
        return false;
    // Taken before m_Block becomes -1, since GetPosition would then answer 0.
    const size_t size = GetPosition();
    m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = -1;
    const bool result = m_Cacher->CompleteWriting(size);
    m_Position = m_BlockStart = m_BlockEnd = g_EmptyWriteBlock;
    return result;
}
