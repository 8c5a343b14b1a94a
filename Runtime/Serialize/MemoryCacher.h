/*
 * Declares the cachers that let the serializer work on memory through the same interface as other
 * storage. A user locks a block, works between the returned start and end, and unlocks it; a
 * writer is finished with CompleteWriting, which fixes the final size. The block list and size of
 * the block writer can then be handed to the block reader, which must not outlive the writer.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Serialize/CacheReader.h"
#include "Runtime/Serialize/CacheWriter.h"
#include "Runtime/Utilities/dynamic_array.h"

// Cachers over memory, with 256-byte blocks: reading a byte array, writing
// into a byte array, writing into a list of blocks and reading those blocks back.
enum { kMemoryCacherBlockSize = 256 };

class MemoryCacheReader : public CacheReaderBase
{
public:
    // The array is borrowed and must outlive the reader.
    explicit MemoryCacheReader(dynamic_array<uint8_t>& data) : m_Data(&data), m_LockCount(0) {}
    bool DirectRead(void* destination, size_t position, size_t size) override;
    void LockCacheBlock(int block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(int) override { --m_LockCount; }
    size_t GetCacheSize() const override { return kMemoryCacherBlockSize; }
    const char* GetPathName() const override { return "MemoryStream"; }
    size_t GetFileLength() const override { return m_Data->size(); }
    void* GetAddressOfMemory() override { return m_Data->data(); }
    // The data is one array, so a caller may run past block borders from this pointer, as long as
    // the array is not reallocated.
    const uint8_t* GetContiguousData() const override { return m_Data->data(); }
    int GetLockCount() const { return m_LockCount; }

private:
    dynamic_array<uint8_t>* m_Data;
    int m_LockCount;
};

class MemoryCacheWriter : public CacheWriterBase
{
public:
    explicit MemoryCacheWriter(dynamic_array<uint8_t>& data) : m_Data(&data), m_LockCount(0) {}
    bool CompleteWriting(size_t size) override;
    void LockCacheBlock(int block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(int) override { --m_LockCount; }
    size_t GetCacheSize() const override { return kMemoryCacherBlockSize; }
    const char* GetPathName() const override { return "MemoryStream"; }
    // During writing this includes whole locked blocks; after CompleteWriting it is the size given
    // there.
    size_t GetFileLength() const override { return m_Data->size(); }
    int GetLockCount() const { return m_LockCount; }

private:
    dynamic_array<uint8_t>* m_Data;
    int m_LockCount;
};

// Owns its 256-byte blocks (allocated under its label, alignment 16).
class BlockMemoryCacheWriter : public CacheWriterBase
{
public:
    explicit BlockMemoryCacheWriter(MemLabelId label);
    ~BlockMemoryCacheWriter() override;
    bool CompleteWriting(size_t size) override;
    void LockCacheBlock(int block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(int) override { --m_LockCount; }
    size_t GetCacheSize() const override { return kMemoryCacherBlockSize; }
    const char* GetPathName() const override { return "MemoryStream"; }
    // The size recorded by CompleteWriting.
    size_t GetFileLength() const override { return m_Size; }

    // The list itself can move when a later lock appends a block, so take this pointer after
    // writing is done. The blocks do not move.
    uint8_t** GetBlocks() { return m_Blocks.data(); }
    size_t GetBlockCount() const { return m_Blocks.size(); }

private:
    // Stays zero until CompleteWriting, however many blocks are held.
    size_t m_Size;
    int m_LockCount;
    MemLabelId m_Label;
    dynamic_array<uint8_t*> m_Blocks;
};

// Reads what a BlockMemoryCacheWriter wrote (the blocks are not owned).
class MemoryCacherReadBlocks : public CacheReaderBase
{
public:
    // The block size must equal the one the blocks were allocated with, and must not be zero,
    // because reads divide by it.
    MemoryCacherReadBlocks(uint8_t** blocks, size_t size, size_t blockSize)
        : m_Blocks(blocks), m_Size(size), m_BlockSize(blockSize)
    {
    }
    bool DirectRead(void* destination, size_t position, size_t size) override;
    void LockCacheBlock(int block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(int) override {}
    size_t GetCacheSize() const override { return m_BlockSize; }
    const char* GetPathName() const override { return "none"; }
    size_t GetFileLength() const override { return m_Size; }
    // Just the first block is contiguous here; the next one is a separate allocation.
    void* GetAddressOfMemory() override { return m_Blocks != nullptr ? m_Blocks[0] : nullptr; }

private:
    uint8_t** m_Blocks;
    size_t m_Size;
    size_t m_BlockSize;
};
