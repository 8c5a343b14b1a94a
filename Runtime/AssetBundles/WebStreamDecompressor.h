#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "Runtime/AssetBundles/WebStreamHeader.h"
#include "Runtime/Threads/Thread.h"

class FileStream;

// The per-download context that turns a web-stream container into extracted
// files while it still arrives. The web request feeds it every new run of
// downloaded bytes; its thread "WebStreamDecompression" takes them in 128 KiB
// blocks, skips the header and feeds the data area to a FileStream. Once per
// frame the player loop counts the complete levels (UpdateAllWebStreams).
// Shared by the web request and the asset bundle made from it; reference
// counted under the global web-stream mutex.
class WebStreamDecompressor
{
public:
    static constexpr size_t kBlockSize = 0x20000;
    static constexpr int kMaximumBlocksInUse = 9;
    static constexpr int kMaximumSpareBlocks = 4;

    // cacheKey null or empty: extract into memory only. Starts the thread and
    // lists the decompressor; the creator retains it.
    WebStreamDecompressor(const char* cacheKey, uint64_t hashLow, uint64_t hashHigh, uint32_t expectedCRC);

    void Retain();
    // Destroys the decompressor with its last reference.
    void Release();

    // Main thread: hands downloaded bytes over; isFinal on the last call (also
    // after a failed download). Waits while 9 blocks are queued and the
    // thread is behind; drops the bytes once the stream has failed.
    void FeedData(const uint8_t* data, size_t length, bool isFinal);
    // Main thread: counts complete levels.
    void UpdateLevels();
    // Joins the thread (after the final data), then counts the levels.
    void WaitForCompletion();
    // True when failed; with an expected CRC only once finished; else when
    // enough levels are complete.
    bool IsReady() const;

    FileStream* GetStream() const { return m_Stream; }
    const WebStreamHeader& GetHeader() const { return m_Header; }
    bool IsHeaderSkipped() const { return m_HeaderSkipped.load(); }
    bool HasFailed() const { return m_Failed.load(); }
    bool IsFinished() const { return m_Finished.load(); }
    // The error text; valid once HasFailed answers true.
    const std::string& GetError() const { return m_Error; }
    // Whether the stream still extracts into the cache (the address is its key).
    bool UsesCache() const;
    int GetLevelsComplete() const { return m_LevelsComplete; }
    bool IsReadyToStream() const { return m_ReadyToStream; }
    uint32_t GetDataBytesProcessed() const { return m_DataBytesProcessed.load(); }
    int GetBlocksInUse() const { return m_BlocksInUse.load(); }
    int GetReferenceCount() const;
    uint32_t GetExpectedCRC() const { return m_ExpectedCRC; }
    int32_t GetBundleInstanceID() const { return m_BundleInstanceID; }
    void SetBundleInstanceID(int32_t instanceID) { m_BundleInstanceID = instanceID; }
    void SetThreadPriority(int priority) { m_Thread.SetPriority(priority); }
    int GetThreadPriority() const { return m_Thread.GetPriority(); }
    bool IsListed() const { return m_Listed; }

    // Spare download blocks ("CacheDownloadBuffer").
    static int GetSpareBlockCount();

private:
    friend void UpdateAllWebStreams();
    friend void StopAllWebStreams(void*);
    struct Block
    {
        size_t used;
        uint8_t* data;
    };

    ~WebStreamDecompressor();
    // Asks the thread to end and joins it; never under the global mutex.
    void StopThread();
    static void* ThreadEntry(void* self);
    void Run();
    bool ProcessBlock(const uint8_t* bytes, size_t length);
    void CreateFileStream();
    bool CheckLength();
    void Finish();
    void Fail(const std::string& error);
    uint8_t* AcquireDownloadBlock();
    void ReleaseDownloadBlock(uint8_t* block);
    void Unlink();

    // list links (global list of live decompressors)
    WebStreamDecompressor* m_Previous = nullptr;
    WebStreamDecompressor* m_Next = nullptr;
    bool m_Listed = false;

    std::atomic<int> m_BlocksInUse{0};
    std::string m_CacheKey;
    uint64_t m_Hash[2];
    int m_LevelsComplete = 0;
    int m_ReferenceCount = 0;
    std::atomic<uint32_t> m_DataBytesProcessed{0};
    int32_t m_BundleInstanceID = 0;
    uint32_t m_ExpectedCRC;
    bool m_ReadyToStream = false;
    std::atomic<bool> m_HeaderSkipped{false};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_AllDataReceived{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<bool> m_Failed{false};
    // The final data went the synchronous way: the thread leaves the stream alone.
    std::atomic<bool> m_Synchronous{false};
    bool m_FedAnything = false;
    std::string m_Error;
    WebStreamHeader m_Header;
    Thread m_Thread;
    FileStream* m_Stream = nullptr;

    std::mutex m_QueueMutex;
    std::condition_variable m_QueueChanged;  // a block filled, all data received, stop
    std::condition_variable m_BlockReleased;
    std::deque<Block> m_Queue;
};

// Main thread, once per frame at the start of the player loop: counts the
// complete levels of every listed decompressor.
void UpdateAllWebStreams();
// Number of listed decompressors (tests, statistics).
int GetListedWebStreamCount();
// Engine shutdown (the clean-up callback): stops every listed decompressor,
// joins its thread and empties the list.
void StopAllWebStreams(void*);
