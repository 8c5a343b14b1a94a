#include "Runtime/Serialize/CacheReader.h"

#include <algorithm>
#include <string>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/ResourceImage.h"

namespace
{
void LogCorruptedFile(const CacheReaderBase* cacher)
{
    std::string message("The file '");
    message += cacher != nullptr ? cacher->GetPathName() : "";
    message += "' is corrupted! Remove it and launch orvex again!\n[Position out of bounds!]";
    LogMessage(message.c_str(), 0, "", __LINE__, kLogModeFatal);
}

// The values Read takes have constant sizes, which the slow path only sees
// as a number: copies of those sizes inline, others through the library.
void CopySmall(void* destination, const uint8_t* source, size_t size)
{
    switch (size)
    {
    case 1: std::memcpy(destination, source, 1); break;
    case 2: std::memcpy(destination, source, 2); break;
    case 4: std::memcpy(destination, source, 4); break;
    case 8: std::memcpy(destination, source, 8); break;
    default: std::memcpy(destination, source, size); break;
    }
}
}

uint8_t CachedReader::s_EmptyBlock[16];

void* CacheReaderBase::GetAddressOfMemory()
{
    LogMessage("GetAddressOfMemory called on CacheReaderBase which does not support it", 0, "", __LINE__,
               kLogModeError);
    return nullptr;
}

void CachedReader::InitRead(CacheReaderBase& cacher, size_t position, size_t size)
{
    m_Cacher = &cacher;
    m_CacheSize = cacher.GetCacheSize();
    m_MinimumPosition = position;
    m_MaximumPosition = position + size;
    m_OutOfBounds = false;
    LockBlock(static_cast<int>(position / m_CacheSize));
    m_Position = m_BlockStart + (position - static_cast<size_t>(m_Block) * m_CacheSize);
    if (m_Position > m_BlockEnd)
        m_Position = m_BlockEnd;
}

size_t CachedReader::EndSlow()
{
    const size_t position = GetPosition();
    // Inside the locked block's data (which lies in the data and ends at the
    // object's end at the latest) no bound can be broken; anything else, an
    // empty block included, is checked against each bound.
    if (m_OutOfBounds || m_BlockStart == m_BlockEnd || m_Position > m_BlockEnd || position < m_MinimumPosition)
        CheckBounds(position, 0);
    KeptBlock* kept = m_Kept;
    m_Kept = nullptr;
    if (m_Cacher != nullptr && m_Block != -1)
    {
        // A block with data is kept when no other reader of the cacher is
        // active (one started earlier and still reading holds a lock too).
        if (kept != nullptr && --kept->readers == 0 && kept->block == -1 && m_BlockStart != m_BlockDataEnd)
        {
            kept->cacher = m_Cacher;
            kept->block = m_Block;
            kept->cacheSize = m_CacheSize;
            kept->base = m_BlockBase;
            kept->start = m_BlockStart;
            kept->end = m_BlockDataEnd;
        }
        else
            m_Cacher->UnlockCacheBlock(m_Block);
    }
    else if (kept != nullptr)
        --kept->readers;
    m_Block = -1;
    m_Position = m_BlockStart = m_BlockEnd = m_BlockDataEnd = EmptyBlock();
    return position;
}

void CachedReader::KeptBlock::ReleaseSlow()
{
    cacher->UnlockCacheBlock(block);
    block = -1;
}

inline void CachedReader::LockBlock(int block)
{
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    m_Cacher->LockCacheBlock(block, &start, &end);
    if (start == nullptr || end < start)
        start = end = EmptyBlock();
    SetBlock(block, start, end);
}

void CachedReader::CheckBounds(size_t position, size_t size)
{
    if (m_OutOfBounds)
        return;
    const size_t length = m_Cacher != nullptr ? m_Cacher->GetFileLength() : 0;
    // Each violated bound is reported, as the three checks have always been.
    bool outside = false;
    if (size > length || position > length - size)
    {
        LogCorruptedFile(m_Cacher);
        outside = true;
    }
    if (size > m_MaximumPosition || position > m_MaximumPosition - size)
    {
        LogCorruptedFile(m_Cacher);
        outside = true;
    }
    if (position < m_MinimumPosition)
    {
        LogCorruptedFile(m_Cacher);
        outside = true;
    }
    if (outside)
        SetOutOfBounds();
}

inline bool CachedReader::InBounds(size_t position, size_t size) const
{
    if (m_OutOfBounds)
        return false;
    const size_t length = m_Cacher != nullptr ? m_Cacher->GetFileLength() : 0;
    return size <= length && position <= length - size && size <= m_MaximumPosition &&
           position <= m_MaximumPosition - size && position >= m_MinimumPosition;
}

void CachedReader::SetOutOfBounds()
{
    m_OutOfBounds = true;
    // No more fast-path copies: the block ends where it starts.
    m_BlockEnd = m_BlockStart;
}

void CachedReader::MarkCorrupted()
{
    if (m_OutOfBounds)
        return;
    LogCorruptedFile(m_Cacher);
    SetOutOfBounds();
}

size_t CachedReader::GetRemainingBytes() const
{
    if (m_OutOfBounds || m_Cacher == nullptr)
        return 0;
    const size_t position = GetPosition();
    const size_t end = std::min(m_MaximumPosition, m_Cacher->GetFileLength());
    return position < end ? end - position : 0;
}

void CachedReader::MoveCacheTo(size_t position)
{
    CheckBounds(position, 0);
    if (m_OutOfBounds)
        return;
    const int block = static_cast<int>(position / m_CacheSize);
    if (block != m_Block)
    {
        if (m_Block != -1)
            m_Cacher->UnlockCacheBlock(m_Block);
        LockBlock(block);
    }
    const size_t offset = position - static_cast<size_t>(m_Block) * m_CacheSize;
    m_Position = m_BlockStart + std::min(offset, static_cast<size_t>(m_BlockEnd - m_BlockStart));
}

void CachedReader::ReadSlow(void* destination, size_t size, size_t position)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    CheckBounds(position, size);
    if (m_OutOfBounds)
    {
        std::memset(out, 0, size);
        return;
    }
    MoveCacheTo(position);
    const size_t first = std::min(size, Available());
    std::memcpy(out, m_Position, first);
    if (first == size)
    {
        m_Position += first;
        return;
    }
    // The value spans two blocks: the rest lies at the start of the next one.
    const size_t rest = size - first;
    const size_t boundary = static_cast<size_t>(m_Block + 1) * m_CacheSize;
    if (position + first != boundary)
    {
        // The store gave a short block inside the object.
        MarkCorrupted();
        std::memset(out + first, 0, rest);
        return;
    }
    MoveCacheTo(boundary);
    if (m_OutOfBounds || Available() < rest)
    {
        MarkCorrupted();
        std::memset(out + first, 0, rest);
        return;
    }
    std::memcpy(out + first, m_Position, rest);
    m_Position += rest;
}

uint8_t* CachedReader::ReadPastBlock(void* destination, size_t size)
{
    // Values read one after another leave a full block exactly at its end.
    // For one that starts there and breaks no bound this is the slow path's
    // block move without its second check, its division and a copy of a size
    // only known here; anything else (a value across the boundary, a bound
    // broken, a next block too short) takes the slow path.
    if (m_Block != -1 && static_cast<size_t>(m_Position - m_BlockStart) == m_CacheSize)
    {
        const size_t position = m_BlockBase + m_CacheSize;
        if (!InBounds(position, size))
        {
            ReadSlow(destination, size, position);
            return m_Position;
        }
        m_Cacher->UnlockCacheBlock(m_Block);
        LockBlock(m_Block + 1);
        m_Position = m_BlockStart;
        if (size <= Available())
        {
            CopySmall(destination, m_Position, size);
            m_Position += size;
            return m_Position;
        }
    }
    ReadSlow(destination, size, GetPosition());
    return m_Position;
}

void CachedReader::ReadDirect(void* destination, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (size <= Available())
    {
        std::memcpy(out, m_Position, size);
        m_Position += size;
        return;
    }
    size_t position = GetPosition();
    CheckBounds(position, size);
    if (m_OutOfBounds)
    {
        std::memset(out, 0, size);
        return;
    }
    // Up to the next block boundary through the cache.
    const size_t offsetInBlock = position % m_CacheSize;
    if (offsetInBlock != 0)
    {
        const size_t head = std::min(size, m_CacheSize - offsetInBlock);
        ReadSlow(out, head, position);
        out += head;
        size -= head;
        position += head;
    }
    // Whole blocks straight from the store.
    const size_t stop = std::min(m_Cacher->GetFileLength(), position + size);
    const size_t blocks = stop > position ? (stop - position) / m_CacheSize : 0;
    if (blocks != 0)
    {
        const size_t bytes = blocks * m_CacheSize;
        if (!m_Cacher->DirectRead(out, position, bytes))
        {
            // The store could not give the bytes it claims to hold.
            MarkCorrupted();
            std::memset(out + bytes, 0, size - bytes);
            return;
        }
        out += bytes;
        size -= bytes;
        position += bytes;
        MoveCacheTo(position);
    }
    // The rest, a block at a time.
    while (size != 0)
    {
        const size_t piece = std::min(size, m_CacheSize);
        ReadSlow(out, piece, position);
        out += piece;
        size -= piece;
        position += piece;
    }
}

void CachedReader::Skip(size_t size)
{
    if (size <= Available())
    {
        m_Position += size;
        return;
    }
    const size_t position = GetPosition();
    if (size > SIZE_MAX - position)
    {
        MarkCorrupted();
        return;
    }
    MoveCacheTo(position + size);
}

const uint8_t* CachedReader::FetchResourceImageData(size_t offset, size_t size)
{
    if (activeResourceImage == nullptr)
    {
        std::string message("Resource image for '");
        message += m_Cacher != nullptr ? m_Cacher->GetPathName() : "";
        message += "' couldn't be loaded!";
        LogMessage(message.c_str(), 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    const uint8_t* data = static_cast<const uint8_t*>(activeResourceImage->GetData());
    const size_t imageSize = activeResourceImage->GetSize();
    if (data == nullptr)
        return nullptr;
    if (size > imageSize || offset > imageSize - size)
    {
        MarkCorrupted();
        return nullptr;
    }
    return data + offset;
}
