#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// A counted block of uninitialised bytes (file contents, pixels, XML text,
// request bodies) from the counted aligned heap. A block that cannot be had
// leaves data null and size 0.
class KitMemoryBuffer : public KitRefCounted
{
public:
    KitMemoryBuffer(uint64_t size, uint32_t alignment);
    ~KitMemoryBuffer() override;

    uint8_t* data() const { return m_Data; }
    uint64_t size() const { return m_Size; }

private:
    uint8_t* m_Data;
    uint64_t m_Size;
};

// A new block holding a copy of the bytes; null for no bytes or when the
// block cannot be had.
SmartPtr<KitMemoryBuffer> CopyToMemoryBuffer(const void* bytes, uint64_t length);

// A growable byte buffer of 4,096-byte chunks (4,088 data bytes and a link to
// the next chunk) that never moves written bytes, with a read cursor. Not
// synchronised.
class KitChunkedBuffer : public KitRefCounted
{
public:
    static constexpr uint64_t kChunkData = 4088;

    KitChunkedBuffer();
    ~KitChunkedBuffer() override;

    void append(const void* bytes, uint64_t n);
    // Places the read cursor; false (cursor unchanged) at or past the end.
    bool seek(uint64_t position);
    // Copies up to n bytes from the cursor; the number copied.
    uint64_t read(void* destination, uint64_t n);
    void clear();

    uint64_t size() const { return m_Size; }
    uint64_t readPosition() const { return m_ReadPosition; }
    uint64_t chunkCount() const;

private:
    struct Chunk;
    Chunk* m_First;
    uint64_t m_Size;
    Chunk* m_ReadChunk;
    uint64_t m_ReadPosition;
    uint64_t m_ReadOffset;
    uint64_t m_TailUsed;
    Chunk* m_Tail;
};

// Hands out ids 0, 1, 2, ...; in reuse mode ids given back are handed out
// again, lowest first. Serialised by its own mutex.
class KitIdPool
{
public:
    KitIdPool();
    virtual ~KitIdPool();

    // Reuse mode (off after construction). Ids already handed out count as in use.
    void setReuse(bool reuse);
    uint64_t acquire();
    void releaseId(uint64_t id);

private:
    uint64_t m_NextId;
    KitMutex m_Mutex;
    int32_t m_Reuse;
    KitVector<char> m_FreeFlags;  // one per id in reuse mode: 1 free, 0 in use
};
}
