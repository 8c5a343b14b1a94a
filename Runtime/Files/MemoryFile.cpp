/*
 * Keeps file contents in memory and offers them through file-like reads, writes and seeks. The
 * contents come in two forms, a table of equal blocks filled on demand and one contiguous block
 * that may belong to the caller. A MemoryFile adds an open mode and a position to such contents
 * and holds a counted reference, so several files can share them. Each access to the contents
 * takes their mutex, and LockData keeps it until UnlockData, so those two calls must be paired.
 */
#include "Runtime/Files/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/FileSystemHandler.h"


// ---- multi-block contents --------------------------------------------------------

MultiBlocksMemoryFileData* MultiBlocksMemoryFileData::Create(MemLabelId label, uint64_t blockSize)
{
    return ORVEX_NEW(MultiBlocksMemoryFileData, label)(label, blockSize);
}

// Block numbers and offsets come from dividing by the block size, so zero must not get through and
// selects the default.
MultiBlocksMemoryFileData::MultiBlocksMemoryFileData(MemLabelId label, uint64_t blockSize)
    : MemoryFileData(label), m_BlockSize(blockSize ? blockSize : kDefaultBlockSize)
{
}

MultiBlocksMemoryFileData::~MultiBlocksMemoryFileData()
{
    for (uint8_t* block : m_Blocks)
        FreeWithLabel(block, m_Label);
}

uint64_t MultiBlocksMemoryFileData::Read(uint64_t position, uint64_t length, void* buffer)
{
    MutexLock lock(m_Mutex);
    if (position >= m_Size || length == 0)
        return 0;
    // Cuts the request at the end of the contents; subtracting is valid because position is below
    // m_Size here.
    length = std::min(length, m_Size - position);
    uint8_t* to = static_cast<uint8_t*>(buffer);
    for (uint64_t done = 0; done < length;)
    {
        const uint64_t at = position + done;
        const uint64_t block = at / m_BlockSize;
        const uint64_t offset = at % m_BlockSize;
        const uint64_t piece = std::min(length - done, m_BlockSize - offset);
        // A block that was skipped by a write, or lies beyond the table after SetSize grew the
        // file, has no memory and reads as zeros.
        const uint8_t* source = block < m_Blocks.size() ? m_Blocks[block] : nullptr;
        if (source)
            std::memcpy(to + done, source + offset, piece);
        else
            std::memset(to + done, 0, piece);
        done += piece;
    }
    return length;
}

uint64_t MultiBlocksMemoryFileData::Write(uint64_t position, uint64_t length, const void* source)
{
    MutexLock lock(m_Mutex);
    if (length == 0 || source == nullptr || !WriteFits(position, length))
        return 0;
    // Rounds up generously: with blocks of 4096, an end of 4000 gives 1 and an end of 4096 gives
    // 2. The extra slot stays null and costs no block memory.
    const uint64_t blocksNeeded = (position + length) / m_BlockSize + 1;
    if (m_Blocks.size() < blocksNeeded)
        m_Blocks.resize(blocksNeeded, nullptr);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint64_t written = 0;
    while (written < length)
    {
        const uint64_t at = position + written;
        const uint64_t block = at / m_BlockSize;
        const uint64_t offset = at % m_BlockSize;
        // Stops at the block's edge. With blocks of 4096, 200 bytes at 4000 are split into 96 at
        // offset 4000 of block 0 and 104 at offset 0 of block 1.
        const uint64_t piece = std::min(length - written, m_BlockSize - offset);
        // A reference into the table, so the block allocated below is stored there as well.
        uint8_t*& target = m_Blocks[block];
        if (target == nullptr)
        {
            target = static_cast<uint8_t*>(AllocateWithLabel(m_BlockSize, 16, m_Label, 0, "", __LINE__));
            // Out of memory ends the loop, and the caller gets the number of bytes stored so far.
            if (target == nullptr)
                break;
            // The rest of a partly written block must read as zeros, not as old heap bytes.
            std::memset(target, 0, m_BlockSize);
        }
        std::memcpy(target + offset, from + written, piece);
        written += piece;
    }
    m_Size = std::max(m_Size, position + written);
    return written;
}

void MultiBlocksMemoryFileData::SetSize(uint64_t size)
{
    MutexLock lock(m_Mutex);
    if (!WriteFits(0, size))
        return;
    // Blocks needed, rounded up: with blocks of 4096, a size of 4096 keeps 1, 4097 keeps 2 and 0
    // keeps none. Growing allocates nothing, since Read supplies zeros for absent blocks.
    const uint64_t keep = (size + m_BlockSize - 1) / m_BlockSize;
    for (uint64_t i = keep; i < m_Blocks.size(); ++i)
        FreeWithLabel(m_Blocks[i], m_Label);
    if (m_Blocks.size() > keep)
        m_Blocks.resize(keep);
    // Bytes past a smaller end must read as zeros when the file grows again.
    if (size < m_Size && keep > 0 && keep <= m_Blocks.size() && m_Blocks[keep - 1] != nullptr)
    {
        // A tail of 0 means that the last kept block is full and has nothing to clear.
        const uint64_t tail = size % m_BlockSize;
        if (tail != 0)
            std::memset(m_Blocks[keep - 1] + tail, 0, m_BlockSize - tail);
    }
    m_Size = size;
}

uint64_t MultiBlocksMemoryFileData::GetSize()
{
    MutexLock lock(m_Mutex);
    return m_Size;
}

// Returns with the mutex held, also when the result is null, so UnlockData has to follow in each
// case. Contents that fit in the first block are handed out directly and can be changed in place;
// changes to a copy are lost, because UnlockData frees it without writing back.
void* MultiBlocksMemoryFileData::LockData()
{
    m_Mutex.Lock();
    if (m_Size == 0)
        return nullptr;
    if (m_Size <= m_BlockSize && !m_Blocks.empty() && m_Blocks[0] != nullptr)
        return m_Blocks[0];
    // Larger contents, or a first block that was never written: a zero-filled
    // contiguous copy, freed by UnlockData.
    void* copy = AllocateWithLabel(m_Size, 16, m_Label, 0, "", __LINE__);
    // Read takes the mutex a second time on the same thread, so this relies on a mutex that its
    // holder may lock again.
    if (copy != nullptr)
        Read(0, m_Size, copy);
    return copy;
}

void MultiBlocksMemoryFileData::UnlockData(void* pointer)
{
    // A pointer other than the first block can only be the copy from LockData. The comparison
    // holds because the mutex was kept, so the table has not changed in between.
    if (pointer != nullptr && (m_Blocks.empty() || pointer != m_Blocks[0]))
        FreeWithLabel(pointer, m_Label);
    m_Mutex.Unlock();
}

// ---- single-block contents -------------------------------------------------------

SingleBlockMemoryFileData* SingleBlockMemoryFileData::Create(MemLabelId label, void* data, uint64_t length,
                                                             bool takeOwnership)
{
    return ORVEX_NEW(SingleBlockMemoryFileData, label)(label, data, length, takeOwnership);
}

SingleBlockMemoryFileData::SingleBlockMemoryFileData(MemLabelId label, void* data, uint64_t length,
                                                     bool takeOwnership)
    : MemoryFileData(label)
{
    // Given memory counts as full contents, with size equal to capacity. A length without data
    // only reserves room, and the size is not set to it.
    if (data != nullptr && length != 0)
    {
        m_Data = static_cast<uint8_t*>(data);
        m_Size = length;
        m_Capacity = length;
        m_Owned = takeOwnership;
        m_CallersMemory = !takeOwnership;
    }
    else if (length != 0)
        Reserve(length);
    else if (data != nullptr && takeOwnership)
        FreeWithLabel(data, label);  // an empty owned block: nothing to keep
}

SingleBlockMemoryFileData::~SingleBlockMemoryFileData()
{
    if (m_Owned)
        FreeWithLabel(m_Data, m_Label);
}

// Makes sure of a block that this object owns. The caller's memory is replaced even when it is
// large enough, and on failure the old block stays in use unchanged.
bool SingleBlockMemoryFileData::Reserve(uint64_t capacity)
{
    if (capacity <= m_Capacity && !m_CallersMemory)
        return true;
    // Never shrinks, so the copy of m_Size bytes below fits.
    capacity = std::max(capacity, m_Capacity);
    uint8_t* grown = static_cast<uint8_t*>(AllocateWithLabel(capacity, 16, m_Label, 0, "", __LINE__));
    if (grown == nullptr)
        return false;
    if (m_Size)
        std::memcpy(grown, m_Data, m_Size);
    // Freed only after its bytes were copied; memory that belongs to the caller is left alone.
    if (m_Owned)
        FreeWithLabel(m_Data, m_Label);
    m_Data = grown;
    m_Capacity = capacity;
    m_Owned = true;
    m_CallersMemory = false;
    return true;
}

uint64_t SingleBlockMemoryFileData::Read(uint64_t position, uint64_t length, void* buffer)
{
    MutexLock lock(m_Mutex);
    if (position >= m_Size || length == 0)
        return 0;
    const uint64_t count = std::min(length, m_Size - position);
    std::memcpy(buffer, m_Data + position, count);
    return count;
}

uint64_t SingleBlockMemoryFileData::Write(uint64_t position, uint64_t length, const void* source)
{
    MutexLock lock(m_Mutex);
    if (length == 0 || source == nullptr || !WriteFits(position, length))
        return 0;
    // Writes into the caller's memory stay inside it and are cut short. With a capacity of 100, 20
    // bytes at 90 store 10, and a write at 100 stores none.
    if (m_CallersMemory)
    {
        if (position >= m_Capacity)
            return 0;
        length = std::min(length, m_Capacity - position);
    }
    const uint64_t end = position + length;
    // Doubling keeps many small appends from copying the block each time. From a capacity of 100,
    // an end of 120 reserves 200 and an end of 500 reserves 500.
    if (end > m_Capacity && !Reserve(std::max(2 * m_Capacity, end)))
        return 0;
    if (position > m_Size)
        std::memset(m_Data + m_Size, 0, position - m_Size);  // a gap reads as zeros
    std::memcpy(m_Data + position, source, length);
    m_Size = std::max(m_Size, end);
    return length;
}

void SingleBlockMemoryFileData::SetSize(uint64_t size)
{
    MutexLock lock(m_Mutex);
    if (!WriteFits(0, size))
        return;
    // Unlike Write, this can outgrow the caller's memory: Reserve then moves the contents into an
    // owned block, and later changes no longer reach the caller's.
    if (size > m_Capacity && !Reserve(size))
        return;
    // Shrinking leaves the old bytes in the block, so they must be cleared when the size grows
    // over them again.
    if (size > m_Size)
        std::memset(m_Data + m_Size, 0, size - m_Size);
    m_Size = size;
}

uint64_t SingleBlockMemoryFileData::GetSize()
{
    MutexLock lock(m_Mutex);
    return m_Size;
}

void* SingleBlockMemoryFileData::LockData()
{
    m_Mutex.Lock();
    // Hands out the block itself, so changes made through the pointer take effect and UnlockData
    // has nothing to free.
    return m_Size ? m_Data : nullptr;
}

void SingleBlockMemoryFileData::UnlockData(void*)
{
    m_Mutex.Unlock();
}

// ---- open memory files -------------------------------------------------------------

IFile::~IFile() = default;

// Given contents are shared and gain a reference, which Close gives back; without any, the file
// starts on new multi-block contents.
MemoryFile::MemoryFile(MemoryFileData* data, int mode, MemLabelId label) : m_Data(data), m_Mode(mode), m_Label(label)
{
    if (m_Data)
        m_Data->AddRef();
    else
        m_Data = MultiBlocksMemoryFileData::Create(label);
}

MemoryFile::~MemoryFile()
{
    Close();
}

bool MemoryFile::Close()
{
    if (m_Data)
        m_Data->Release();
    // Makes a second Close harmless, such as the destructor's after an explicit one. From here on
    // reads and writes answer false and Size answers 0.
    m_Data = nullptr;
    return true;
}

bool MemoryFile::ReadAt(uint64_t position, uint64_t length, void* buffer, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    // Files opened for writing or appending cannot be read.
    if (m_Data == nullptr || (m_Mode != kFileRead && m_Mode != kFileReadWrite))
        return false;
    const uint64_t count = m_Data->Read(position, length, buffer);
    // A positioned read also moves the file's position, which is how Read, a ReadAt at m_Position,
    // advances.
    m_Position = static_cast<int64_t>(position + count);
    if (outCount)
        *outCount = count;
    // True even when no byte came, so the end of the contents shows only in outCount.
    return true;
}

bool MemoryFile::Read(uint64_t length, void* buffer, uint64_t* outCount)
{
    return ReadAt(static_cast<uint64_t>(m_Position), length, buffer, outCount);
}

bool MemoryFile::WriteAt(uint64_t position, uint64_t length, const void* data, uint64_t* outCount)
{
    if (outCount)
        *outCount = 0;
    if (m_Data == nullptr || m_Mode == kFileRead)
        return false;
    const uint64_t count = m_Data->Write(position, length, data);
    m_Position = static_cast<int64_t>(position + count);
    if (outCount)
        *outCount = count;
    // True also for a short write, for example into full caller's memory; callers must compare
    // outCount with length.
    return true;
}

bool MemoryFile::Write(uint64_t length, const void* data, uint64_t* outCount)
{
    return WriteAt(static_cast<uint64_t>(m_Position), length, data, outCount);
}

bool MemoryFile::Seek(int64_t offset, int origin)
{
    const int64_t size = static_cast<int64_t>(Size());
    int64_t target;
    // Counted backwards from the end: with a size of 100, an offset of 10 goes to 90.
    if (origin == kSeekEnd)
        target = size - offset;
    else if (origin == kSeekCurrent)
        target = m_Position + offset;
    else
        target = offset;
    // The end itself is a valid target, but nothing beyond it. A refused seek leaves the position
    // unchanged.
    if (target < 0 || target > size)
        return false;
    m_Position = target;
    return true;
}

bool MemoryFile::SetLength(uint64_t length)
{
    if (m_Data == nullptr || m_Mode == kFileRead)
        return false;
    // SetSize reports no failure, so true does not prove that the length changed; Size tells. The
    // position is not moved either.
    m_Data->SetSize(length);
    return true;
}

uint64_t MemoryFile::Size()
{
    return m_Data ? m_Data->GetSize() : 0;
}
