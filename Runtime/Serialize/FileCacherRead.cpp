#include "Runtime/Serialize/FileCacherRead.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
int32_t ReadCommandStatus(const AsyncReadCommand& command)
{
    // The reader thread writes the status under its lock; read it atomically.
    return __atomic_load_n(&command.status, __ATOMIC_ACQUIRE);
}
}

FileCacherRead::FileCacherRead(const std::string& path, size_t cacheSize)
    : m_CacheSize(cacheSize != 0 ? cacheSize : 1), m_FileSize(0), m_Path(PathToAbsolutePath(path))
{
    // Sized through an open of the file, as its reads will open it: a path
    // that is no regular file (a FIFO, which stat sizes 0) is refused and
    // said by the file road instead of read as a file too short for anything.
    File file;
    m_FileSize = file.Open(m_Path, kFileRead) ? static_cast<size_t>(file.GetFileLength()) : 0;
    for (int i = 0; i < 2; ++i)
    {
        m_Blocks[i].buffer =
            static_cast<uint8_t*>(AllocateWithLabel(m_CacheSize, 16, kMemFile, kAllocateOptionNone, "", __LINE__));
        m_Blocks[i].block = -1;
        m_Blocks[i].locked = 0;
        m_Blocks[i].length = 0;
        m_Blocks[i].arrived = false;
        m_Commands[i].path = m_Path;
    }
    m_DirectCommand.path = m_Path;
}

FileCacherRead::~FileCacherRead()
{
    for (int i = 0; i < 2; ++i)
    {
        AsyncReadSyncRequest(m_Commands[i]);
        FreeWithLabel(m_Blocks[i].buffer, kMemFile);
    }
    // Let the reader thread close its cached handle of the file.
    AsyncReadCloseCachedFile(m_Path);
}

bool FileCacherRead::IsReadInFlight(int descriptor) const
{
    return ReadCommandStatus(m_Commands[descriptor]) == AsyncReadCommand::kStatusInProgress;
}

void FileCacherRead::IssueRead(int descriptor, int block)
{
    CacheBlock& cache = m_Blocks[descriptor];
    const size_t offset = static_cast<size_t>(block) * m_CacheSize;
    cache.block = block;
    cache.locked = 0;
    cache.length = 0;
    cache.arrived = false;
    if (block < 0 || offset >= m_FileSize)
        return;
    cache.length = std::min(m_CacheSize, m_FileSize - offset);
    AsyncReadCommand& command = m_Commands[descriptor];
    command.buffer = cache.buffer;
    command.offset = static_cast<int64_t>(offset);
    command.size = static_cast<int64_t>(cache.length);
    command.command = AsyncReadCommand::kCommandRead;
    AsyncReadRequest(command);
}

void FileCacherRead::WaitFor(int descriptor)
{
    AsyncReadSyncRequest(m_Commands[descriptor]);
}

void FileCacherRead::LockCacheBlock(int block, uint8_t** start, uint8_t** end)
{
    // Each object read locks its block: one that is in already, with nothing
    // to read ahead, is handed out at once.
    const int held = m_Blocks[1].block == block ? 1 : m_Blocks[0].block == block ? 0 : -1;
    if (held >= 0 && m_Blocks[held].arrived && KeepsOther(m_Blocks[1 - held], block))
    {
        CacheBlock& cache = m_Blocks[held];
        cache.locked = 1;
        *start = cache.buffer;
        *end = cache.buffer + cache.length;
        return;
    }
    LockCacheBlockSlow(block, held, start, end);
}

void FileCacherRead::LockCacheBlockSlow(int block, int held, uint8_t** start, uint8_t** end)
{
    int chosen = held;
    if (chosen < 0)
    {
        if (!IsReadInFlight(1))
            chosen = 1;
        else if (!IsReadInFlight(0))
            chosen = 0;
        else
        {
            WaitFor(0);
            chosen = 0;
        }
        IssueRead(chosen, block);
    }

    // Read the next block ahead into the other buffer.
    const int other = 1 - chosen;
    const size_t nextOffset = (static_cast<size_t>(block) + 1) * m_CacheSize;
    if (!IsReadInFlight(other) && m_Blocks[other].block != block + 1 && !m_Blocks[other].locked &&
        nextOffset < m_FileSize)
        IssueRead(other, block + 1);

    WaitFor(chosen);
    CacheBlock& cache = m_Blocks[chosen];
    cache.locked = 1;
    *start = cache.buffer;
    const bool failed = cache.length != 0 && ReadCommandStatus(m_Commands[chosen]) != AsyncReadCommand::kStatusDone;
    if (failed)
    {
        // Forget the block so that a later lock reads it again.
        cache.block = -1;
        *end = cache.buffer;
        return;
    }
    cache.arrived = true;
    *end = cache.buffer + cache.length;
}

void FileCacherRead::UnlockCacheBlock(int block)
{
    for (CacheBlock& cache : m_Blocks)
        if (cache.block == block && cache.locked)
        {
            cache.locked = 0;
            return;
        }
    // A failed block was forgotten while locked.
    for (CacheBlock& cache : m_Blocks)
        if (cache.block == -1)
            cache.locked = 0;
}

bool FileCacherRead::DirectRead(void* destination, size_t position, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t available = size;
    if (position > m_FileSize || m_FileSize - position < size)
    {
        LogMessage("m_FileSize - position < size", 0, "", __LINE__, kLogModeFatal);
        available = position < m_FileSize ? m_FileSize - position : 0;
    }
    bool complete = available == size;
    if (available != 0)
    {
        m_DirectCommand.buffer = out;
        m_DirectCommand.offset = static_cast<int64_t>(position);
        m_DirectCommand.size = static_cast<int64_t>(available);
        m_DirectCommand.command = AsyncReadCommand::kCommandRead;
        AsyncReadRequest(m_DirectCommand);
        AsyncReadSyncRequest(m_DirectCommand);
        if (ReadCommandStatus(m_DirectCommand) != AsyncReadCommand::kStatusDone)
        {
            std::memset(out, 0, available);
            complete = false;
        }
    }
    std::memset(out + available, 0, size - available);
    return complete;
}
