#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/CloudWebServices/CloudInterfaces.h"
#include "Runtime/CloudWebServices/EventBlock.h"
#include "Runtime/CloudWebServices/WebRequestJob.h"

namespace OrvexEngine::CloudWebService
{
// How a handler's blocks are posted.
struct DispatchConfiguration
{
    uint32_t eventsPerPost = 1;
    std::string headerKey = "header";
    std::string eventsKey = "events";
    std::string further;
    std::vector<uint32_t> retryDelays;
};

// The blocks a handler fills: four slots, the one being filled named by
// the current slot (4: none) and by the low 16 bits of the current-block
// word. Events are appended on the disk queue; the flush timer (main
// thread) finishes the current block once it has waited the flush interval.
class EventBlockQueue
{
public:
    static constexpr int kSlots = 4;
    static constexpr int32_t kNoSlot = 4;

    std::atomic<int32_t> state{0};
    int32_t flushInterval = 0;
    std::string folder;
    std::string header;
    ICloudJobScheduler* scheduler = nullptr;
    IDataProducerListener* listener = nullptr;
    EventBlock slots[kSlots];
    std::atomic<int32_t> currentSlot{kNoSlot};
    std::atomic<uint32_t> pending{0};
    std::atomic<uint64_t> currentBlockWord{0};
    uint64_t lastSeenWord = 0;
    double timerStart = 0.0;

    // Appends the event (the queue takes the caller's reference) to the
    // current block on the disk queue, starting a block in a free slot when
    // there is none; false (the event released) when not running or the
    // job cannot be scheduled.
    bool AddEvent(CloudEvent* event);
    // Main thread, every frame.
    void UpdateFlushTimer(double secondsSinceStartup);
    // Disk queue: finishes the block when it is in use, flush requested and
    // the queue runs.
    void FinishBlock(EventBlock& block);

private:
    void AppendOnDiskQueue(CloudEvent* event);
    uint64_t m_Generation = 0;
};

// Posts blocks: one current block at a time, its events in posts of the
// configured size, each post's body hashed into "data_block_id"; what was
// accepted is removed, and an empty block's folder deleted; then the next
// block left on disk. The next post of a block that still has events is
// made on the web queue as the last one ends; finishing a block and saving
// what a stop leaves run on the file-system queue. A failed post leaves the
// dispatcher busy (its blocks stay on disk for a later run).
class DataDispatcher : public IDataProducerListener, public IWebRequestJobListener
{
public:
    DataDispatcher();
    ~DataDispatcher() override;

    void BlockStarted(EventBlock& block) override;
    void BlockReady(EventBlock& block) override;
    void RequestFinished(WebRequestJob& request) override;

    std::atomic<int32_t> state{0};
    std::string fillingBlockName;
    std::string archiveFolder;
    std::string postURL;
    DispatchConfiguration* configuration = nullptr;
    ICloudJobScheduler* scheduler = nullptr;
    WebRequestWorker* worker = nullptr;
    bool IsIdle() const { return m_Idle.load(); }
    const WebRequestJob& GetRequest() const { return m_Request; }

    // Disk queue: the blocks left in the archive folder, one at a time.
    void NextFromDisk();

private:
    bool Running() const { return state.load() == 1 || state.load() == 2; }
    void Start(EventBlock& block);
    bool Post();
    void AfterPost();
    void FinishCurrent();
    static void AfterPostJob(void* dispatcher);

    std::atomic<bool> m_Idle{true};
    std::vector<char> m_ReadBuffer;
    uint32_t m_EventsInPost = 0;
    uint32_t m_FlaggedInPost = 0;
    WebRequestJob m_Request;
    std::string m_Body;
    EventBlock* m_Current = nullptr;
    EventBlock m_Spare;
};
}
