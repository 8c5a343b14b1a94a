#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Backing store of a CachedWriter: writable blocks of GetCacheSize() bytes.
class CacheWriterBase
{
public:
    virtual ~CacheWriterBase() {}
    // Writing is over; size is the number of bytes written.
    virtual bool CompleteWriting(size_t size) = 0;
    // Answered with 0 by every writer.
    virtual int GetWriterQuery() const { return 0; }
    virtual void LockCacheBlock(int block, uint8_t** start, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int block) = 0;
    virtual size_t GetCacheSize() const = 0;
    virtual const char* GetPathName() const = 0;
    virtual size_t GetFileLength() const = 0;
    // Never supported by a writer: logs and answers null.
    virtual void* GetAddressOfMemory();
};

// Writes values into one block of a cacher at a time. A value that would end
// at or beyond the block's end goes through the slow path, which moves on to
// the next block, so the writer never stands at the end of a block.
class CachedWriter
{
public:
    CachedWriter();
    CachedWriter(const CachedWriter&) = delete;
    CachedWriter& operator=(const CachedWriter&) = delete;

    void InitWrite(CacheWriterBase& cacher);

    template<class T>
    void Write(const T& value)
    {
        if (m_Position + sizeof(T) < m_BlockEnd)
        {
            std::memcpy(m_Position, &value, sizeof(T));
            m_Position += sizeof(T);
        }
        else
            Write(&value, sizeof(T));
    }
    void WriteUInt8(uint8_t v) { Write(v); }
    void WriteUInt16(uint16_t v) { Write(v); }
    void WriteUInt32(uint32_t v) { Write(v); }
    void WriteUInt64(uint64_t v) { Write(v); }

    // Slow path; size never exceeds one block (larger values are dropped).
    void Write(const void* source, size_t size);
    // Bulk write of any size.
    void WriteDirect(const void* source, size_t size);
    // Zero bytes up to the next multiple of 4.
    void Align();

    size_t GetPosition() const;
    // Unlocks the block and tells the cacher how many bytes were written.
    bool CompleteWriting();

    CacheWriterBase* GetCacher() const { return m_Cacher; }

private:
    uint8_t* m_Position;
    uint8_t* m_BlockStart;
    uint8_t* m_BlockEnd;
    int m_Block;
    CacheWriterBase* m_Cacher;
};
