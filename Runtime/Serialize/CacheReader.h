#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

class ResourceImage;

// Backing store of a CachedReader: data in blocks of GetCacheSize() bytes.
class CacheReaderBase
{
public:
    virtual ~CacheReaderBase() {}
    // Copies size bytes at an absolute position, bypassing the block cache.
    // False when not every byte could be had; the missing ones are zeros.
    virtual bool DirectRead(void* destination, size_t position, size_t size) = 0;
    // Makes a block resident; start and end span its data (null when there is none).
    virtual void LockCacheBlock(int block, uint8_t** start, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int block) = 0;
    virtual size_t GetCacheSize() const = 0;
    // Names the store in messages.
    virtual const char* GetPathName() const = 0;
    virtual size_t GetFileLength() const = 0;
    // The whole data when it lies in one piece of memory; the base logs that it
    // has none and answers null.
    virtual void* GetAddressOfMemory();
    // The whole data when it lies in one piece of memory, else null; asks
    // nothing of the store and never logs, so any reader may try it.
    virtual const uint8_t* GetContiguousData() const { return nullptr; }
};

// Stored bytes copied into bools in bulk, each made 0 or 1 through its byte
// before anything loads it as a bool: a stored byte other than 0 and 1 is no
// bool, and files read true for any non-zero byte. Nothing for other types.
template<class T>
inline void NormalizeStoredBools(T* values, size_t count)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(values);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = bytes[i] != 0 ? 1 : 0;
    }
}

// Reads values from one block of a cacher at a time. Values inside the locked
// block are copied on the fast path; block switches, bounds checks and messages
// live on the slow path. Reads outside [minimum, maximum) of the object, or
// past the data, log the "corrupted" message once and from then on yield zeros.
class CachedReader
{
public:
    // Inline: readers are made for every object read, and most of these
    // stores are overwritten by InitRead at once.
    CachedReader()
        : activeResourceImage(nullptr)
        , resourceImages{nullptr, nullptr, nullptr}
        , m_Position(EmptyBlock())
        , m_BlockStart(EmptyBlock())
        , m_BlockEnd(EmptyBlock())
        , m_BlockDataEnd(EmptyBlock())
        , m_BlockBase(0)
        , m_Kept(nullptr)
        , m_Cacher(nullptr)
        , m_Block(-1)
        , m_CacheSize(0)
        , m_MinimumPosition(0)
        , m_MaximumPosition(0)
        , m_OutOfBounds(false)
    {
    }
    CachedReader(const CachedReader&) = delete;
    CachedReader& operator=(const CachedReader&) = delete;

    // A block a reader left locked for the next reader of the same cacher:
    // a file's objects are read one after another, mostly many from one
    // block, and the next one then starts without locking it again. Only a
    // reader that ends while no other reader of the cacher is active keeps
    // its block, and every reader takes the kept block over or releases it
    // before it locks one, so that keeping one never locks more of the
    // cacher's buffers than the active readers do. Not locked: the owner of
    // the cacher serialises its readers.
    struct KeptBlock
    {
        CacheReaderBase* cacher = nullptr;
        int block = -1;
        size_t cacheSize = 0;
        size_t base = 0;  // the block's first position
        uint8_t* start = nullptr;
        uint8_t* end = nullptr;
        int readers = 0;  // active readers that started through it

        KeptBlock() = default;
        KeptBlock(const KeptBlock&) = delete;
        KeptBlock& operator=(const KeptBlock&) = delete;
        ~KeptBlock() { Release(); }
        // Unlocks the kept block, if any.
        void Release()
        {
            if (block != -1)
                ReleaseSlow();
        }

    private:
        void ReleaseSlow();
    };

    // Starts reading size bytes of the cacher at position.
    void InitRead(CacheReaderBase& cacher, size_t position, size_t size);
    // The same through a kept block: it is taken over when it holds the
    // position, else released first.
    void InitRead(CacheReaderBase& cacher, size_t position, size_t size, KeptBlock& kept)
    {
        ++kept.readers;
        m_Kept = &kept;
        if (kept.block != -1 && kept.cacher == &cacher && position >= kept.base && position - kept.base < kept.cacheSize)
            TakeKeptBlock(kept, position, size);
        else
        {
            kept.Release();
            InitRead(cacher, position, size);
        }
    }
    // The absolute position reached; unlocks the block (or, for a reader
    // started through a kept block, keeps it there). Callers compare it with
    // the object's stored byte size.
    __attribute__((always_inline)) size_t End()
    {
        // The usual end of an object read through a kept block: inside the
        // block's data (no bound can be broken, see EndSlow), and no other
        // reader of the cacher active.
        KeptBlock* kept = m_Kept;
        if (kept != nullptr && kept->readers == 1 && kept->block == -1 && !m_OutOfBounds &&
            m_BlockStart != m_BlockEnd && m_Position <= m_BlockEnd && m_Block != -1)
        {
            const size_t position = static_cast<size_t>(m_Position - m_BlockStart) + m_BlockBase;
            if (position >= m_MinimumPosition)
            {
                kept->readers = 0;
                kept->cacher = m_Cacher;
                kept->block = m_Block;
                kept->cacheSize = m_CacheSize;
                kept->base = m_BlockBase;
                kept->start = m_BlockStart;
                kept->end = m_BlockDataEnd;
                m_Kept = nullptr;
                m_Block = -1;
                m_Position = m_BlockStart = m_BlockEnd = m_BlockDataEnd = EmptyBlock();
                return position;
            }
        }
        return EndSlow();
    }

    // For a reader that reads a run of objects one after another: the
    // position the object read so far reached, when it ended inside the
    // locked block's data (the case in which End checks no bound), with the
    // block still held; false otherwise, and the caller ends the reader as
    // usual (End then checks and reports as it always does).
    bool ReachedInBlock(size_t& reached) const
    {
        if (m_OutOfBounds || m_Block == -1 || m_BlockStart == m_BlockEnd || m_Position > m_BlockEnd)
            return false;
        const size_t position = static_cast<size_t>(m_Position - m_BlockStart) + m_BlockBase;
        if (position < m_MinimumPosition)
            return false;
        reached = position;
        return true;
    }
    // After ReachedInBlock answered true: starts the next object of the run,
    // size bytes at position, in the same block, as a reader started through
    // a kept block holding it would (same bounds); false, nothing changed,
    // when the block does not hold the position.
    bool ContinueInBlock(size_t position, size_t size)
    {
        if (position < m_BlockBase || position - m_BlockBase >= m_CacheSize)
            return false;
        activeResourceImage = nullptr;
        m_MinimumPosition = position;
        m_MaximumPosition = position + size;
        // SetBlock's end for the same block: the object's end or the block's data end.
        const size_t limit = m_MaximumPosition - m_BlockBase;
        m_BlockEnd = static_cast<size_t>(m_BlockDataEnd - m_BlockStart) > limit ? m_BlockStart + limit : m_BlockDataEnd;
        m_Position = m_BlockStart + (position - m_BlockBase);
        if (m_Position > m_BlockEnd)
            m_Position = m_BlockEnd;
        return true;
    }

    // The value is stored before the position and both paths end in the one
    // store of the position, so the compiler keeps the position in a register
    // from one field read to the next instead of reloading it after every value.
    template<class T>
    void Read(T& value)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            // See NormalizeStoredBools.
            uint8_t byte = 0;
            Read(byte);
            value = byte != 0;
            return;
        }
        uint8_t* next = m_Position + sizeof(T);
        if (__builtin_expect(next <= m_BlockEnd, 1))
            std::memcpy(&value, m_Position, sizeof(T));
        else
            next = ReadPastBlock(&value, sizeof(T));
        m_Position = next;
    }
    // Reads at an absolute position and continues from there.
    template<class T>
    void ReadAt(T& value, size_t position)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            // As Read: any non-zero byte is true.
            uint8_t byte = 0;
            ReadAt(byte, position);
            value = byte != 0;
            return;
        }
        const size_t blockBase = static_cast<size_t>(m_Block) * m_CacheSize;
        if (position >= blockBase && position - blockBase + sizeof(T) <= static_cast<size_t>(m_BlockEnd - m_BlockStart))
        {
            uint8_t* at = m_BlockStart + (position - blockBase);
            std::memcpy(&value, at, sizeof(T));
            m_Position = at + sizeof(T);
        }
        else
            ReadSlow(&value, sizeof(T), position);
    }

    uint8_t ReadUInt8() { uint8_t v; Read(v); return v; }
    uint16_t ReadUInt16() { uint16_t v; Read(v); return v; }
    uint32_t ReadUInt32() { uint32_t v; Read(v); return v; }
    uint64_t ReadUInt64() { uint64_t v; Read(v); return v; }
    uint8_t ReadUInt8At(size_t position) { uint8_t v; ReadAt(v, position); return v; }
    uint16_t ReadUInt16At(size_t position) { uint16_t v; ReadAt(v, position); return v; }
    uint32_t ReadUInt32At(size_t position) { uint32_t v; ReadAt(v, position); return v; }
    uint64_t ReadUInt64At(size_t position) { uint64_t v; ReadAt(v, position); return v; }

    // Copies size bytes on the fast path alone: false, nothing read, when
    // they leave the current block (or the reader is out of bounds).
    bool ReadInBlock(void* destination, size_t size)
    {
        if (Available() < size)
            return false;
        std::memcpy(destination, m_Position, size);
        m_Position += size;
        return true;
    }
    // Slow path for a value that leaves the current block (size <= one block).
    void Read(void* destination, size_t size) { ReadSlow(destination, size, GetPosition()); }
    // Bulk read of any size.
    void ReadDirect(void* destination, size_t size);
    // Bulk read of count values of a basic type, bools made 0 or 1.
    template<class T>
    void ReadValues(T* values, size_t count)
    {
        ReadDirect(values, count * sizeof(T));
        NormalizeStoredBools(values, count);
    }
    void Skip(size_t size);
    // Moves to an absolute position (after the bounds check of a block move).
    void Seek(size_t position) { MoveCacheTo(position); }
    // Raises the position to the next multiple of 4.
    void Align()
    {
        const uint32_t offset = static_cast<uint32_t>(m_Position - m_BlockStart);
        m_Position = m_BlockStart + ((offset + 3u) & ~3u);
    }

    size_t GetPosition() const
    {
        return static_cast<size_t>(m_Position - m_BlockStart) + static_cast<size_t>(m_Block) * m_CacheSize;
    }
    // Bytes between the position and the end of what this reader may read
    // (the object's end or the data's end, whichever is first); 0 once out of bounds.
    size_t GetRemainingBytes() const;
    // Whether size more bytes are there to read. The current block ends at or
    // before both the object's end and the data's end, so it answers most asks
    // without the cacher's length call; the rest take GetRemainingBytes.
    bool HasRemainingBytes(size_t size) const { return size <= Available() || size <= GetRemainingBytes(); }
    bool IsOutOfBounds() const { return m_OutOfBounds; }
    // For a reader that takes a long run of small values itself: when the
    // cacher holds its data in one piece and the reader is not out of
    // bounds, that memory, the absolute position and the end of what this
    // reader may read (the object's or the data's end). The caller then
    // Seeks to where it got to, or calls MarkCorrupted, before reading on.
    bool GetContiguousRest(const uint8_t*& data, size_t& position, size_t& end) const
    {
        if (m_OutOfBounds || m_Cacher == nullptr)
            return false;
        data = m_Cacher->GetContiguousData();
        if (data == nullptr)
            return false;
        position = GetPosition();
        const size_t length = m_Cacher->GetFileLength();
        end = m_MaximumPosition < length ? m_MaximumPosition : length;
        return true;
    }
    // Data that cannot be what it claims (a count larger than the bytes left):
    // logs the "corrupted" message once and makes every further read yield zeros.
    void MarkCorrupted();

    // Address offset bytes into the active resource image; null (with a
    // message) when none is active, or when the range is not inside it.
    const uint8_t* FetchResourceImageData(size_t offset, size_t size);

    CacheReaderBase* GetCacher() const { return m_Cacher; }
    size_t GetMinimumPosition() const { return m_MinimumPosition; }
    size_t GetMaximumPosition() const { return m_MaximumPosition; }

    // The image whose data the next array transfer takes, armed by a class
    // transfer from resourceImages just before that array.
    ResourceImage* activeResourceImage;
    ResourceImage* resourceImages[3];

private:
    // Bytes between the position and the block's end (the position may lie
    // past the end after an alignment).
    size_t Available() const { return m_Position < m_BlockEnd ? static_cast<size_t>(m_BlockEnd - m_Position) : 0; }
    // From now on every read takes the slow path, which yields zeros.
    void SetOutOfBounds();
    void ReadSlow(void* destination, size_t size, size_t position);
    // Read's slow path; answers the position reached.
    uint8_t* ReadPastBlock(void* destination, size_t size);
    // The bounds check of the slow paths; sets m_OutOfBounds.
    void CheckBounds(size_t position, size_t size);
    // Whether that check would pass (and the reader is not out of bounds), without its messages.
    bool InBounds(size_t position, size_t size) const;
    // Locks the block holding position and moves there (after a bounds check).
    void MoveCacheTo(size_t position);
    void LockBlock(int block);
    size_t EndSlow();
    // Stands for a block without data, so that the reader's pointers are never null.
    static uint8_t* EmptyBlock() { return s_EmptyBlock; }
    static uint8_t s_EmptyBlock[16];
    void TakeKeptBlock(KeptBlock& kept, size_t position, size_t size)
    {
        m_Cacher = kept.cacher;
        m_CacheSize = kept.cacheSize;
        m_MinimumPosition = position;
        m_MaximumPosition = position + size;
        m_OutOfBounds = false;
        SetBlock(kept.block, kept.start, kept.end);
        kept.block = -1;
        m_Position = m_BlockStart + (position - kept.base);
        if (m_Position > m_BlockEnd)
            m_Position = m_BlockEnd;
    }
    // Every block, not only the first, ends at the object's end: a read past
    // it takes the slow path and is caught there instead of returning the
    // bytes of whatever follows the object.
    void SetBlock(int block, uint8_t* start, uint8_t* end)
    {
        m_Block = block;
        m_BlockStart = start;
        m_BlockDataEnd = end;
        const size_t blockBase = static_cast<size_t>(block) * m_CacheSize;
        m_BlockBase = blockBase;
        const size_t limit = m_MaximumPosition > blockBase ? m_MaximumPosition - blockBase : 0;
        m_BlockEnd = static_cast<size_t>(end - start) > limit ? start + limit : end;
    }

    uint8_t* m_Position;
    uint8_t* m_BlockStart;
    uint8_t* m_BlockEnd;
    uint8_t* m_BlockDataEnd;  // the block's own end, past the object's end
    size_t m_BlockBase;       // the block's first position
    KeptBlock* m_Kept;        // while started through one
    CacheReaderBase* m_Cacher;
    int m_Block;
    size_t m_CacheSize;
    size_t m_MinimumPosition;
    size_t m_MaximumPosition;
    bool m_OutOfBounds;
};

// Bools read in bulk as their stored bytes: any non-zero byte becomes true, as
// a single bool reads (a bool holding another value is undefined).
inline void NormalizeReadBools(void* values, size_t count)
{
    uint8_t* bytes = static_cast<uint8_t*>(values);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = bytes[i] != 0 ? 1 : 0;
}
