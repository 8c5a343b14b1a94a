/*
 * Moves bytes between callers and memory in fixed-size blocks, held either in one array or in
 * separately allocated pieces. The writers grow their storage when a block is locked, so it runs
 * to the end of a block until CompleteWriting is given the real size. The readers clip the last
 * block to the data and zero-fill what a direct read cannot supply.
 */
#include "Runtime/Serialize/MemoryCacher.h"

#include <algorithm>
#include <cstring>

bool MemoryCacheReader::DirectRead(void* destination, size_t position, size_t size)
{
    const size_t length = m_Data->size();
    // With 300 bytes, reading 100 at position 250 copies 50, zeroes the other 50 and returns
    // false. Comparing position with length first keeps the subtraction from wrapping.
    const size_t available = position < length ? std::min(size, length - position) : 0;
    if (available != 0)
        std::memcpy(destination, m_Data->data() + position, available);
    std::memset(static_cast<uint8_t*>(destination) + available, 0, size - available);
    return available == size;
}

void MemoryCacheReader::LockCacheBlock(int block, uint8_t** start, uint8_t** end)
{
    const size_t offset = static_cast<size_t>(block) * kMemoryCacherBlockSize;
    const size_t length = m_Data->size();
    if (block < 0 || offset >= length)
        *start = *end = nullptr;
    else
    {
        *start = m_Data->data() + offset;
        *end = *start + std::min<size_t>(kMemoryCacherBlockSize, length - offset);
    }
    // Counted even for a block out of range, so lock and unlock stay paired.
    ++m_LockCount;
}

void MemoryCacheWriter::LockCacheBlock(int block, uint8_t** start, uint8_t** end)
{
    const int32_t current = static_cast<int32_t>(m_Data->size());
    const int32_t wanted = (block + 1) * kMemoryCacherBlockSize;
    // Locking block 2 needs 768 bytes; locking block 0 again afterwards must not cut the array
    // back to 256, hence the maximum.
    const size_t size = static_cast<size_t>(std::max(current, wanted));
    if (size > m_Data->capacity())
        m_Data->reserve(std::max(m_Data->capacity() * 2, size));
    m_Data->resize_uninitialized(size);
    *start = m_Data->data() + static_cast<size_t>(block) * kMemoryCacherBlockSize;
    *end = *start + kMemoryCacherBlockSize;
    ++m_LockCount;
}

bool MemoryCacheWriter::CompleteWriting(size_t size)
{
    if (size > m_Data->capacity())
        m_Data->reserve(size);
    m_Data->resize_uninitialized(size);
    if (m_Data->owns_data())
        m_Data->shrink_to_fit();
    return true;
}

BlockMemoryCacheWriter::BlockMemoryCacheWriter(MemLabelId label)
    : m_Size(0), m_LockCount(0), m_Label(label), m_Blocks(label)
{
}

BlockMemoryCacheWriter::~BlockMemoryCacheWriter()
{
    for (uint8_t* block : m_Blocks)
        FreeWithLabel(block, m_Label);
}

void BlockMemoryCacheWriter::LockCacheBlock(int block, uint8_t** start, uint8_t** end)
{
    while (m_Blocks.size() < static_cast<size_t>(block) + 1)
        m_Blocks.push_back(static_cast<uint8_t*>(
            AllocateWithLabel(kMemoryCacherBlockSize, 16, m_Label, kAllocateOptionNone, "", __LINE__)));
    *start = m_Blocks[static_cast<size_t>(block)];
    *end = *start + kMemoryCacherBlockSize;
    ++m_LockCount;
}

bool BlockMemoryCacheWriter::CompleteWriting(size_t size)
{
    m_Size = size;
    // Size 600 keeps up to 3 blocks, and so does 512. Size 0 keeps one, so block 0 stays available
    // if it was ever locked.
    const size_t keep = size / kMemoryCacherBlockSize + 1;
    while (m_Blocks.size() > keep)
    {
        FreeWithLabel(m_Blocks.back(), m_Label);
        m_Blocks.pop_back();
    }
    return true;
}

bool MemoryCacherReadBlocks::DirectRead(void* destination, size_t position, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    // Testing against m_Size - size avoids overflow in position + size. Unlike MemoryCacheReader,
    // a read that passes the end copies nothing and zeroes the whole destination.
    if (size > m_Size || position > m_Size - size)
    {
        std::memset(out, 0, size);
        return false;
    }
    while (size != 0)
    {
        const size_t block = position / m_BlockSize;
        const size_t offset = position % m_BlockSize;
        // With 256-byte blocks, 100 bytes at position 200 are copied as 56 from block 0 and 44
        // from block 1.
        const size_t piece = std::min(size, m_BlockSize - offset);
        std::memcpy(out, m_Blocks[block] + offset, piece);
        out += piece;
        position += piece;
        size -= piece;
    }
    return true;
}

void MemoryCacherReadBlocks::LockCacheBlock(int block, uint8_t** start, uint8_t** end)
{
    const size_t offset = static_cast<size_t>(block) * m_BlockSize;
    if (block < 0 || offset >= m_Size)
    {
        *start = *end = nullptr;
        return;
    }
    *start = m_Blocks[block];
    *end = *start + std::min(m_BlockSize, m_Size - offset);
}
