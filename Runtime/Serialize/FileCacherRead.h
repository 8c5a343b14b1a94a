#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Serialize/CacheReader.h"

// A file read through two block buffers on the "AsyncReadManager" thread:
// while the caller decodes one block the next one is read ahead, so the caller
// only waits for blocks that are not in yet. Large bulk reads bypass the
// buffers. Used by one thread at a time. Its length is taken when it is
// made, through an open of the file: a path that is no regular file has
// none (and is refused on the file road, which says so).
class FileCacherRead final : public CacheReaderBase
{
public:
    FileCacherRead(const std::string& path, size_t cacheSize);
    ~FileCacherRead() override;
    FileCacherRead(const FileCacherRead&) = delete;
    FileCacherRead& operator=(const FileCacherRead&) = delete;

    // Past the file's end the missing bytes are zeros and the answer is false.
    bool DirectRead(void* destination, size_t position, size_t size) override;
    // A block whose read fails comes back empty, so the reader reports the
    // file as damaged instead of decoding stale bytes.
    void LockCacheBlock(int block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(int block) override;
    size_t GetCacheSize() const override { return m_CacheSize; }
    const char* GetPathName() const override { return m_Path.c_str(); }
    size_t GetFileLength() const override { return m_FileSize; }

    // The block a buffer holds (-1 when empty) and whether it is in flight; for tests.
    int GetBufferedBlock(int descriptor) const { return m_Blocks[descriptor].block; }
    bool IsReadInFlight(int descriptor) const;

private:
    struct CacheBlock
    {
        uint8_t* buffer;
        int32_t block;
        int32_t locked;
        size_t length;  // bytes asked for the block
        bool arrived;   // its read was waited for and brought every byte
    };

    // Finds or issues the block's read, reads the next one ahead and waits.
    __attribute__((noinline)) void LockCacheBlockSlow(int block, int held, uint8_t** start, uint8_t** end);
    void IssueRead(int descriptor, int block);
    // Whether locking block leaves the other buffer as it is: it holds or
    // reads the next block, is locked, or there is no next block.
    bool KeepsOther(const CacheBlock& other, int block) const
    {
        return other.block == block + 1 || other.locked ||
               (static_cast<size_t>(block) + 1) * m_CacheSize >= m_FileSize ||
               IsReadInFlight(static_cast<int>(&other - m_Blocks));
    }
    void WaitFor(int descriptor);

    size_t m_CacheSize;
    size_t m_FileSize;
    std::string m_Path;
    CacheBlock m_Blocks[2];
    AsyncReadCommand m_Commands[2];
    AsyncReadCommand m_DirectCommand;
};
