#include "Runtime/AssetBundles/WebStreamDecompressor.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
const MemLabelId kDownloadBlockLabel = kMemFile;
const auto kPollInterval = std::chrono::milliseconds(50);

// The global web-stream mutex: list membership, reference counts and the
// creation or replacement of a decompressor's stream. Made on first use and
// kept to the end of the process.
//
// Lock order: the global mutex, then a decompressor's queue mutex, then the
// block pool's mutex. Nobody joins a decompression thread while holding the
// global mutex: the thread takes it to make, replace or abort its stream.
RecursiveMutex& WebStreamMutex()
{
    static RecursiveMutex* mutex = new RecursiveMutex();
    return *mutex;
}

WebStreamDecompressor* g_FirstWebStream = nullptr;
int g_ListedWebStreams = 0;

// "CacheDownloadBuffer": spare download blocks, last returned first out.
struct DownloadBlockPool
{
    Mutex mutex;
    std::vector<uint8_t*> spares;
};
DownloadBlockPool* g_BlockPool = nullptr;

DownloadBlockPool& BlockPool()
{
    static Mutex creation;
    PlainMutexLock lock(creation);
    if (g_BlockPool == nullptr)
        g_BlockPool = new DownloadBlockPool();
    return *g_BlockPool;
}

void FreeBlockPool()
{
    if (g_BlockPool == nullptr)
        return;
    {
        PlainMutexLock lock(g_BlockPool->mutex);
        for (uint8_t* block : g_BlockPool->spares)
            FreeWithLabel(block, kDownloadBlockLabel);
        g_BlockPool->spares.clear();
    }
}
}

// Engine shutdown: every listed decompressor stops and its thread is joined.
// A thread needs the global mutex to stop (it aborts its stream under it), so
// the threads are joined after the mutex is left; each decompressor is held
// meanwhile, so that a release elsewhere cannot destroy it under the join.
void StopAllWebStreams(void*)
{
    std::vector<WebStreamDecompressor*> stopping;
    {
        MutexLock lock(WebStreamMutex());
        while (WebStreamDecompressor* stream = g_FirstWebStream)
        {
            ++stream->m_ReferenceCount;
            stream->Unlink();
            stopping.push_back(stream);
        }
    }
    for (WebStreamDecompressor* stream : stopping)
    {
        stream->StopThread();
        stream->Release();
    }
    FreeBlockPool();
}

namespace
{
InitCleanupRegistration g_WebStreamRegistration(nullptr, &StopAllWebStreams, 0);
}

WebStreamDecompressor::WebStreamDecompressor(const char* cacheKey, uint64_t hashLow, uint64_t hashHigh,
                                             uint32_t expectedCRC)
    : m_CacheKey(cacheKey ? cacheKey : ""), m_Hash{hashLow, hashHigh}, m_ExpectedCRC(expectedCRC)
{
    m_Thread.SetName("WebStreamDecompression");
    m_Thread.Run(&WebStreamDecompressor::ThreadEntry, this, 0, -1);
    MutexLock lock(WebStreamMutex());
    m_Previous = nullptr;
    m_Next = g_FirstWebStream;
    if (g_FirstWebStream)
        g_FirstWebStream->m_Previous = this;
    g_FirstWebStream = this;
    m_Listed = true;
    ++g_ListedWebStreams;
}

void WebStreamDecompressor::StopThread()
{
    m_StopRequested = true;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_QueueChanged.notify_all();
        m_BlockReleased.notify_all();
    }
    m_Thread.WaitForExit(true);
}

WebStreamDecompressor::~WebStreamDecompressor()
{
    StopThread();
    {
        MutexLock lock(WebStreamMutex());
        delete m_Stream;
        m_Stream = nullptr;
    }
    std::deque<Block> queued;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        queued.swap(m_Queue);
    }
    for (const Block& block : queued)
        ReleaseDownloadBlock(block.data);
}

void WebStreamDecompressor::Unlink()
{
    MutexLock lock(WebStreamMutex());
    if (!m_Listed)
        return;
    m_Listed = false;
    if (m_Previous)
        m_Previous->m_Next = m_Next;
    else
        g_FirstWebStream = m_Next;
    if (m_Next)
        m_Next->m_Previous = m_Previous;
    m_Previous = m_Next = nullptr;
    --g_ListedWebStreams;
}

void WebStreamDecompressor::Retain()
{
    MutexLock lock(WebStreamMutex());
    ++m_ReferenceCount;
}

void WebStreamDecompressor::Release()
{
    WebStreamMutex().Lock();
    --m_ReferenceCount;
    if (m_ReferenceCount > 0)
    {
        WebStreamMutex().Unlock();
        return;
    }
    Unlink();
    WebStreamMutex().Unlock();
    delete this;
}

int WebStreamDecompressor::GetReferenceCount() const
{
    MutexLock lock(WebStreamMutex());
    return m_ReferenceCount;
}

bool WebStreamDecompressor::UsesCache() const
{
    MutexLock lock(WebStreamMutex());
    return !m_CacheKey.empty();
}

// ---- download blocks ----------------------------------------------------------------

uint8_t* WebStreamDecompressor::AcquireDownloadBlock()
{
    // The count is raised only while below the limit, so it never reads
    // more than the blocks really held, even for a moment.
    int inUse = m_BlocksInUse.load();
    while (inUse >= kMaximumBlocksInUse || !m_BlocksInUse.compare_exchange_weak(inUse, inUse + 1))
    {
        if (inUse < kMaximumBlocksInUse)
            continue;  // lost a race with the thread: inUse holds the new count
        if (m_Failed.load() || m_StopRequested.load())
            return nullptr;
        {
            std::unique_lock<std::mutex> lock(m_QueueMutex);
            m_BlockReleased.wait_for(lock, kPollInterval, [this] {
                return m_BlocksInUse.load() < kMaximumBlocksInUse || m_Failed.load() || m_StopRequested.load();
            });
        }
        inUse = m_BlocksInUse.load();
    }
    DownloadBlockPool& pool = BlockPool();
    {
        PlainMutexLock lock(pool.mutex);
        if (!pool.spares.empty())
        {
            uint8_t* block = pool.spares.back();
            pool.spares.pop_back();
            return block;
        }
    }
    uint8_t* block = static_cast<uint8_t*>(
        AllocateWithLabel(kBlockSize, 16, kDownloadBlockLabel, kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__));
    if (block == nullptr)
        m_BlocksInUse.fetch_sub(1);
    return block;
}

void WebStreamDecompressor::ReleaseDownloadBlock(uint8_t* block)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_BlocksInUse.fetch_sub(1);
        m_BlockReleased.notify_all();
    }
    DownloadBlockPool& pool = BlockPool();
    PlainMutexLock lock(pool.mutex);
    if (static_cast<int>(pool.spares.size()) < kMaximumSpareBlocks)
        pool.spares.push_back(block);
    else
        FreeWithLabel(block, kDownloadBlockLabel);
}

int WebStreamDecompressor::GetSpareBlockCount()
{
    DownloadBlockPool& pool = BlockPool();
    PlainMutexLock lock(pool.mutex);
    return static_cast<int>(pool.spares.size());
}

// ---- feeding -------------------------------------------------------------------------------

void WebStreamDecompressor::FeedData(const uint8_t* data, size_t length, bool isFinal)
{
    // A whole plain container in one final call is processed right here; the
    // thread then takes no part in it.
    if (isFinal && !m_FedAnything && data != nullptr &&
        ParseWebStreamHeader(m_Header, data, data + length) == kWebStreamHeaderComplete && !m_Header.compressed)
    {
        m_Synchronous = true;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            m_AllDataReceived = true;
            m_QueueChanged.notify_all();
        }
        m_FedAnything = true;
        if (ProcessBlock(data, length) && CheckLength())
            Finish();
        m_Finished = true;
        return;
    }

    while (length > 0 && data != nullptr)
    {
        Block block = {0, nullptr};
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            if (!m_Queue.empty() && m_Queue.back().used < kBlockSize)
            {
                block = m_Queue.back();
                m_Queue.pop_back();
            }
        }
        if (block.data == nullptr)
        {
            block.data = AcquireDownloadBlock();
            if (block.data == nullptr)
                break;  // failed: the rest is dropped
        }
        const size_t count = length < kBlockSize - block.used ? length : kBlockSize - block.used;
        std::memcpy(block.data + block.used, data, count);
        block.used += count;
        data += count;
        length -= count;
        m_FedAnything = true;
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Queue.push_back(block);
        if (block.used == kBlockSize)
            m_QueueChanged.notify_all();
    }
    if (isFinal)
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_AllDataReceived = true;
        m_QueueChanged.notify_all();
    }
}

// ---- the thread ------------------------------------------------------------------------------

void* WebStreamDecompressor::ThreadEntry(void* self)
{
    static_cast<WebStreamDecompressor*>(self)->Run();
    return nullptr;
}

void WebStreamDecompressor::Run()
{
    while (!m_StopRequested.load())
    {
        if (m_Synchronous.load())
            return;
        const bool allData = m_AllDataReceived.load();
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        if (m_StopRequested.load())
            break;
        if (!m_Queue.empty() && (m_Queue.front().used == kBlockSize || allData))
        {
            const Block block = m_Queue.front();
            m_Queue.pop_front();
            lock.unlock();
            const bool processed = ProcessBlock(block.data, block.used);
            ReleaseDownloadBlock(block.data);
            if (!processed)
                return;
            continue;
        }
        if (m_Queue.empty() && allData)
        {
            lock.unlock();
            // The synchronous path was taken before all data was marked received.
            if (m_Synchronous.load())
                return;
            if (CheckLength())
                Finish();
            return;
        }
        m_QueueChanged.wait_for(lock, kPollInterval, [this, allData] {
            return m_StopRequested.load() || m_AllDataReceived.load() != allData ||
                   (!m_Queue.empty() && m_Queue.front().used == kBlockSize);
        });
    }
    if (m_Synchronous.load())
        return;
    MutexLock lock(WebStreamMutex());
    if (m_Stream)
        m_Stream->Abort();
}

void WebStreamDecompressor::Fail(const std::string& error)
{
    m_Error = error;
    m_Failed = true;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_BlockReleased.notify_all();
}

bool WebStreamDecompressor::ProcessBlock(const uint8_t* bytes, size_t length)
{
    if (!m_HeaderSkipped.load())
    {
        if (ParseWebStreamHeader(m_Header, bytes, bytes + length) != kWebStreamHeaderComplete)
        {
            m_StopRequested = true;
            Fail("Invalid Orvex Web File (Can't parse header).");
            return false;
        }
        const size_t skip = m_Header.headerSize < length ? m_Header.headerSize : length;
        bytes += skip;
        length -= skip;
        m_HeaderSkipped = true;
    }
    bool created = false;
    if (m_Stream == nullptr)
    {
        CreateFileStream();
        created = true;
    }
    m_Stream->ProcessData(bytes, length);
    if (!m_Stream->GetError().empty())
    {
        bool recovered = false;
        if (created && UsesCache())
        {
            // The cache could not take the download: go on in memory.
            m_Stream->Abort();
            {
                MutexLock lock(WebStreamMutex());
                delete m_Stream;
                m_Stream = nullptr;
                m_CacheKey.clear();
            }
            CreateFileStream();
            m_Stream->ProcessData(bytes, length);
            recovered = m_Stream->GetError().empty();
        }
        if (!recovered)
        {
            Fail(m_Stream->GetError());
            m_Stream->Abort();
            return false;
        }
    }
    m_DataBytesProcessed.fetch_add(static_cast<uint32_t>(length));
    return true;
}

void WebStreamDecompressor::CreateFileStream()
{
    MutexLock lock(WebStreamMutex());
    const bool cached = !m_CacheKey.empty();
    FileStream* stream = nullptr;
    if (m_Header.compressed)
    {
        if (cached)
            stream = new CompressedFileStreamDiskCache(m_CacheKey, m_Hash[0], m_Hash[1]);
        else
            stream = new CompressedFileStreamMemory();
    }
    else
    {
        UncompressedFileStream* plain = cached ? new UncompressedFileStreamDiskCache(m_CacheKey, m_Hash[0], m_Hash[1])
                                               : new UncompressedFileStream();
        plain->SetExpectedSize(static_cast<uint32_t>(m_Header.completeFileSize - m_Header.headerSize));
        stream = plain;
    }
    stream->SetExpectedCRC(m_ExpectedCRC);
    m_Stream = stream;
}

bool WebStreamDecompressor::CheckLength()
{
    if (m_Failed.load())
        return true;
    if (m_Stream == nullptr)
    {
        // Not even a header arrived.
        Fail("Invalid Orvex Web File (Can't parse header).");
        m_Finished = true;
        return false;
    }
    if (m_Stream->GetProcessedSize() == m_Stream->GetExpectedSize())
        return true;
    Fail("Bad file length.");
    m_Finished = true;
    m_Stream->Abort();
    return false;
}

void WebStreamDecompressor::Finish()
{
    if (m_Stream && !m_Failed.load())
    {
        m_Stream->Finish();
        if (!m_Stream->GetError().empty())
            Fail(m_Stream->GetError());
    }
    m_Finished = true;
}

// ---- levels -------------------------------------------------------------------------------

void WebStreamDecompressor::UpdateLevels()
{
    MutexLock lock(WebStreamMutex());
    if (m_Failed.load() || m_Stream == nullptr)
        return;
    const int count = static_cast<int>(m_Header.levels.size());
    const bool finished = m_Finished.load();
    const uint64_t processed = m_Stream->GetProcessedSize();
    int index = m_LevelsComplete;
    while (index < count &&
           processed >= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(m_Header.levels[index].second))))
        ++index;
    const int kind = m_Stream->GetKind();
    // A disk-cache stream is usable only once moved into the cache.
    const bool takesLevelsNow =
        finished || (kind != kFileStreamCompressedDiskCache && kind != kFileStreamUncompressedDiskCache);
    if (index != m_LevelsComplete && takesLevelsNow)
    {
        m_LevelsComplete = index;
        m_ReadyToStream = m_LevelsComplete >= static_cast<int>(m_Header.levelsBeforeStreaming);
    }
    if (finished)
    {
        // Nothing more will arrive. A level table promising more data than
        // came (or no level at all) is settled here, so that the request
        // waiting on the stream ends either way.
        m_ReadyToStream = m_LevelsComplete >= static_cast<int>(m_Header.levelsBeforeStreaming);
        if (!m_ReadyToStream)
            Fail("Bad file length.");
        Unlink();
    }
    else if (count > 0 && m_LevelsComplete == count)
        Unlink();
}

void WebStreamDecompressor::WaitForCompletion()
{
    m_Thread.WaitForExit(true);
    UpdateLevels();
}

bool WebStreamDecompressor::IsReady() const
{
    if (m_Failed.load())
        return true;
    if (m_ExpectedCRC != 0 && !m_Finished.load())
        return false;
    return m_ReadyToStream;
}

void UpdateAllWebStreams()
{
    MutexLock lock(WebStreamMutex());
    WebStreamDecompressor* stream = g_FirstWebStream;
    while (stream)
    {
        WebStreamDecompressor* next = stream->m_Next;
        stream->UpdateLevels();
        stream = next;
    }
}

int GetListedWebStreamCount()
{
    MutexLock lock(WebStreamMutex());
    return g_ListedWebStreams;
}
