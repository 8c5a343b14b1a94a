/*
 * Writes values into one growing byte buffer through a stack of regions, the innermost of which
 * takes each write at its cursor. A region reserves its structure's bytes up front, so data pushed
 * later lands behind it while its remaining fields are still filled in. An offset pointer stores
 * the distance from its own field to the buffer's aligned end and arms a flag. The next primitive
 * written with that flag set opens a region there and closes it again.
 */
#include "Runtime/Serialize/BlobWriteTransfer.h"

namespace
{
size_t AlignUp(size_t value, size_t alignment)
{
    // Alignments 0 and 1 leave the value alone, which also keeps the division below from dividing
    // by zero. Other alignments need not be powers of two: 13 aligned to 8 gives 20 / 8 * 8 = 16.
    if (alignment <= 1)
        return value;
    return (value + alignment - 1) / alignment * alignment;
}
}

BlobWriteTransfer::BlobWriteTransfer(dynamic_array<uint8_t>& buffer, TransferInstructionFlags flags, int targetPlatform)
    : TransferBase(flags)
    , m_Buffer(&buffer)
    , m_TargetPlatform(targetPlatform)
    , m_NewRegionPending(true)
    , m_ReduceCopies(false)
    , m_Wide(targetPlatform == kRunningPlatform || targetPlatform == 19 || targetPlatform == 24 ||
             targetPlatform == 25)
    , m_Swap((flags & kSwapEndianess) != 0)
{
}

void BlobWriteTransfer::GrowBuffer(size_t size)
{
    // Only ever grows: most writes land inside bytes that a region has already reserved.
    if (m_Buffer->size() < size)
        m_Buffer->resize_initialized(size, 0);
}

void BlobWriteTransfer::PushRegion(size_t size, const void* source, size_t alignment)
{
    const size_t start = AlignUp(m_Buffer->size(), alignment);
    m_Regions.push_back(Region{start, 0, source, size});
    GrowBuffer(start + size);
    m_NewRegionPending = false;
}

void BlobWriteTransfer::PopRegion()
{
    if (!m_Regions.empty())
        m_Regions.pop_back();
}

void BlobWriteTransfer::AlignCursor(size_t alignment)
{
    if (m_Regions.empty())
        return;
    Region& region = m_Regions.back();
    // The position in the buffer is aligned, not the cursor alone: start 4 and cursor 5 with
    // alignment 4 give 12 - 4, so cursor 8.
    region.cursor = AlignUp(region.start + region.cursor, alignment) - region.start;
}

void BlobWriteTransfer::WritePrimitive(const void* value, size_t size)
{
    // Remembered here because PushRegion clears the flag, and the region opened must be popped
    // below.
    const bool ownRegion = m_NewRegionPending;
    if (ownRegion)
        PushRegion(size, value, size);
    AlignCursor(size);
    Region& region = m_Regions.back();
    const size_t at = region.start + region.cursor;
    GrowBuffer(at + size);
    // Values of at most 8 bytes; swapping this copy leaves the caller's value untouched.
    uint8_t bytes[8];
    std::memcpy(bytes, value, size);
    if (m_Swap)
        for (size_t i = 0; i < size / 2; ++i)
        {
            const uint8_t swap = bytes[i];
            bytes[i] = bytes[size - 1 - i];
            bytes[size - 1 - i] = swap;
        }
    std::memcpy(m_Buffer->data() + at, bytes, size);
    region.cursor += size;
    if (ownRegion)
        PopRegion();
}

void BlobWriteTransfer::WriteRawBytes(const void* data, size_t size)
{
    if (m_Regions.empty() || m_Swap || size == 0)
        return;
    Region& region = m_Regions.back();
    const size_t at = region.start + region.cursor;
    GrowBuffer(at + size);
    std::memcpy(m_Buffer->data() + at, data, size);
    region.cursor += size;
}

void BlobWriteTransfer::WriteOffsetValue(size_t position, int64_t value)
{
    if (m_Wide)
    {
        GrowBuffer(position + 8);
        uint64_t word = static_cast<uint64_t>(value);
        if (m_Swap)
            SwapEndianBytes(word);  // each half swapped and the halves exchanged
        std::memcpy(m_Buffer->data() + position, &word, 8);
    }
    else
    {
        GrowBuffer(position + 4);
        uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(value));
        if (m_Swap)
            SwapEndianBytes(word);
        std::memcpy(m_Buffer->data() + position, &word, 4);
    }
}

void BlobWriteTransfer::EndOffsetPtr(bool notNull, OffsetPtrResult& result, size_t alignment)
{
    m_NewRegionPending = notNull;
    if (m_Regions.empty())
        PushRegion(m_Wide ? 8 : 4, nullptr, m_Wide ? 8 : 4);
    Region& region = m_Regions.back();
    // PushRegion computes this same start later, provided the alignment is equal and the buffer
    // has not grown in between.
    const size_t target = AlignUp(m_Buffer->size(), alignment);
    const size_t field = region.start + region.cursor;
    // Relative to the field itself: a field at 8 and a target at 32 store 24. Null stores 0.
    WriteOffsetValue(field, notNull ? static_cast<int64_t>(target) - static_cast<int64_t>(field) : 0);
    if (notNull)
        result = OffsetPtrResult{field, target, m_Buffer->size()};
    else
        result = OffsetPtrResult{kNullOffsetPtr, kNullOffsetPtr, kNullOffsetPtr};
    region.cursor += m_Wide ? 8 : 4;
    if (IsRunningPlatformTarget())
        region.cursor += 8;  // an offset pointer takes 16 bytes of its structure here
}

void BlobWriteTransfer::ReduceCopy(const OffsetPtrResult& result, size_t alignment)
{
    if (!m_ReduceCopies || result.targetPosition == 0 || result.targetPosition == kNullOffsetPtr ||
        result.targetPosition >= m_Buffer->size())
        return;
    const size_t length = m_Buffer->size() - result.targetPosition;
    const size_t step = alignment == 0 ? 1 : alignment;
    const uint8_t* data = m_Buffer->data();
    // A candidate may overlap the new copy, but since it starts earlier, the comparison stays
    // inside the buffer.
    for (size_t earlier = 0; earlier < result.targetPosition; earlier += step)
        if (std::memcmp(data + earlier, data + result.targetPosition, length) == 0)
        {
            // The field now points backwards for a match before it: a match at 8 for a field at 40
            // stores -32.
            WriteOffsetValue(result.fieldPosition,
                             static_cast<int64_t>(earlier) - static_cast<int64_t>(result.fieldPosition));
            // Cuts off the alignment padding along with the duplicate.
            m_Buffer->resize_uninitialized(result.sizeBefore);
            return;
        }
}
