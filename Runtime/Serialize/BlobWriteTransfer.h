#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Utilities/dynamic_array.h"

// Lays a graph of structures out in one block of bytes in which structures
// point to each other by relative offsets instead of addresses, so that the
// block can be copied or stored as it is (the animation constants). Each
// structure gets a region of the buffer; an offset pointer's target opens the
// next region at the buffer's end. Offsets are 8 bytes wide for the running
// platform and targets -2, 19, 24 and 25, else 4; transfer flag kSwapEndianess
// writes the other byte order.
class BlobWriteTransfer : public TransferBase
{
public:
    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return true; }
    static constexpr bool IsReadingPPtr() { return false; }
    static constexpr bool IsWritingPPtr() { return false; }

    enum { kRunningPlatform = -2 };
    // The three fields of the result of a null offset pointer.
    static constexpr size_t kNullOffsetPtr = 0xfffff;

    // Where an offset pointer was written: its field, the position reserved
    // for its target, and the buffer's size before that reservation.
    struct OffsetPtrResult
    {
        size_t fieldPosition;
        size_t targetPosition;
        size_t sizeBefore;
    };

    BlobWriteTransfer(dynamic_array<uint8_t>& buffer, TransferInstructionFlags flags, int targetPlatform);

    bool IsRunningPlatformTarget() const { return m_TargetPlatform == kRunningPlatform; }
    bool HasWideOffsets() const { return m_Wide; }
    // Share identical pointed-to data (ReduceCopy).
    void SetReduceCopies(bool reduce) { m_ReduceCopies = reduce; }

    // A region for a structure of size bytes at the buffer's end, aligned.
    void PushRegion(size_t size, const void* source, size_t alignment);
    void PopRegion();
    // Raises the current region's cursor to a multiple of alignment (a
    // structure does this before its first member).
    void AlignCursor(size_t alignment);

    // Writes the offset of an offset-pointer field and prepares its target's
    // region, which the next structure written opens.
    void EndOffsetPtr(bool notNull, OffsetPtrResult& result, size_t alignment);
    // After the target was written: when an identical copy lies earlier in the
    // buffer, point at it and drop the new one.
    void ReduceCopy(const OffsetPtrResult& result, size_t alignment);

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }
    template<class T>
    void TransferBasicData(T& data)
    {
        WritePrimitive(&data, sizeof(T));
    }
    // size bytes as they are at the current region's cursor: no alignment
    // and no byte swap, for a run of fields already laid out as the target
    // lays them out (the running platform's own records). Nothing without
    // an open region or for a writer that swaps.
    void WriteRawBytes(const void* data, size_t size);

private:
    struct Region
    {
        uint64_t start;
        uint64_t cursor;
        const void* source;
        uint64_t size;
    };

    void WritePrimitive(const void* value, size_t size);
    void WriteOffsetValue(size_t position, int64_t value);
    // Makes the buffer hold at least size bytes, new bytes 0.
    void GrowBuffer(size_t size);

    dynamic_array<uint8_t>* m_Buffer;
    int m_TargetPlatform;
    bool m_NewRegionPending;
    bool m_ReduceCopies;
    bool m_Wide;
    bool m_Swap;
    std::deque<Region> m_Regions;
};
