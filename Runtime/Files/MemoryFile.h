#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Threads/Mutex.h"

// The contents of a memory file, shared by reference between the memory file
// system's node and every open MemoryFile. Each object guards its bytes with
// its own lock, held from LockData to UnlockData.
class MemoryFileData : public ThreadSharedObject
{
public:
    explicit MemoryFileData(MemLabelId label) : m_Label(label) {}

    // Locks the contents and gives a pointer to all of them (null when empty).
    virtual void* LockData() = 0;
    virtual void UnlockData(void* pointer) = 0;
    // Bytes copied.
    virtual uint64_t Read(uint64_t position, uint64_t length, void* buffer) = 0;
    virtual uint64_t Write(uint64_t position, uint64_t length, const void* source) = 0;
    virtual void SetSize(uint64_t size) = 0;
    virtual uint64_t GetSize() = 0;

    MemLabelId GetLabel() const { return m_Label; }

    // The largest memory file: a write or a size whose end would pass it (or
    // wrap around 64 bits) is refused and changes nothing.
    static constexpr uint64_t kMaxSize = uint64_t(1) << 36;
    static bool WriteFits(uint64_t position, uint64_t length)
    {
        return position <= kMaxSize && length <= kMaxSize - position;
    }

    // Drops one reference (the object frees itself at zero).
    void Release() { ThreadSharedObject::Release(this, m_Label); }

protected:
    MemLabelId m_Label;
};

// Fixed-size blocks, each allocated on its first write. Bytes that were never
// written read as zeros.
class MultiBlocksMemoryFileData : public MemoryFileData
{
public:
    static constexpr uint64_t kDefaultBlockSize = 4096;

    static MultiBlocksMemoryFileData* Create(MemLabelId label, uint64_t blockSize = kDefaultBlockSize);

    void* LockData() override;
    void UnlockData(void* pointer) override;
    uint64_t Read(uint64_t position, uint64_t length, void* buffer) override;
    uint64_t Write(uint64_t position, uint64_t length, const void* source) override;
    void SetSize(uint64_t size) override;
    uint64_t GetSize() override;

    MultiBlocksMemoryFileData(MemLabelId label, uint64_t blockSize);

protected:
    ~MultiBlocksMemoryFileData() override;

private:
    uint64_t m_BlockSize;
    std::vector<uint8_t*> m_Blocks;  // null until first written
    uint64_t m_Size = 0;
    RecursiveMutex m_Mutex;
};

// One contiguous block, possibly memory the caller provided. Writes into the
// caller's memory stop at its capacity.
class SingleBlockMemoryFileData : public MemoryFileData
{
public:
    // Over the caller's block (not copied); with takeOwnership the block is
    // freed with the object, under its label. With a length but no data: an
    // empty block of that capacity.
    static SingleBlockMemoryFileData* Create(MemLabelId label, void* data, uint64_t length, bool takeOwnership);

    void* LockData() override;
    void UnlockData(void* pointer) override;
    uint64_t Read(uint64_t position, uint64_t length, void* buffer) override;
    uint64_t Write(uint64_t position, uint64_t length, const void* source) override;
    void SetSize(uint64_t size) override;
    uint64_t GetSize() override;

    SingleBlockMemoryFileData(MemLabelId label, void* data, uint64_t length, bool takeOwnership);

protected:
    ~SingleBlockMemoryFileData() override;

private:
    bool Reserve(uint64_t capacity);

    uint8_t* m_Data = nullptr;
    uint64_t m_Size = 0;
    uint64_t m_Capacity = 0;
    bool m_CallersMemory = false;  // the block belongs to the caller
    bool m_Owned = false;          // the block is freed with this object
    RecursiveMutex m_Mutex;
};

// An open file over a memory file's contents.
class IFile
{
public:
    IFile() = default;
    IFile(const IFile&) = delete;
    IFile& operator=(const IFile&) = delete;
    virtual ~IFile();

    virtual bool IsValid() = 0;
    virtual bool Close() = 0;
    virtual bool ReadAt(uint64_t position, uint64_t length, void* buffer, uint64_t* outCount) = 0;
    virtual bool Read(uint64_t length, void* buffer, uint64_t* outCount) = 0;
    virtual bool WriteAt(uint64_t position, uint64_t length, const void* data, uint64_t* outCount) = 0;
    virtual bool Write(uint64_t length, const void* data, uint64_t* outCount) = 0;
    virtual bool Seek(int64_t offset, int origin) = 0;
    virtual int64_t Position() = 0;
    virtual bool SetLength(uint64_t length) = 0;
    virtual uint64_t Size() = 0;
    virtual bool ReservedFile() { return true; }
};

class MemoryFile : public IFile
{
public:
    // Takes a reference on data; without data, makes empty 4096-byte-block contents under label.
    MemoryFile(MemoryFileData* data, int mode, MemLabelId label);
    ~MemoryFile() override;

    bool IsValid() override { return m_Data != nullptr; }
    // Drops the reference.
    bool Close() override;
    // Reading needs mode 0 or 2, writing any mode but 0.
    bool ReadAt(uint64_t position, uint64_t length, void* buffer, uint64_t* outCount) override;
    bool Read(uint64_t length, void* buffer, uint64_t* outCount) override;
    bool WriteAt(uint64_t position, uint64_t length, const void* data, uint64_t* outCount) override;
    bool Write(uint64_t length, const void* data, uint64_t* outCount) override;
    // Origin 3 counts back from the end (size - offset); false past the end.
    bool Seek(int64_t offset, int origin) override;
    int64_t Position() override { return m_Position; }
    MemLabelId GetLabel() const { return m_Label; }
    bool SetLength(uint64_t length) override;
    uint64_t Size() override;

private:
    MemoryFileData* m_Data;
    int m_Mode;
    MemLabelId m_Label;
    int64_t m_Position = 0;
};
