#include "Runtime/CloudWebServices/DataDispatcher.h"

#include <cmath>
#include <cstring>
#include <set>

#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Utilities/SpookyHash.h"
#include "Runtime/Utilities/Word.h"

namespace OrvexEngine::CloudWebService
{
namespace
{
// Blocks are read in pieces of this size (a block of a thousand events in one or two).
constexpr size_t kReadBufferBytes = 64 * 1024;

struct AppendJob
{
    EventBlockQueue* queue;
    CloudEvent* event;
};

struct FinishJob
{
    EventBlockQueue* queue;
    EventBlock* block;
};

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}

// ---- the block queue

bool EventBlockQueue::AddEvent(CloudEvent* event)
{
    if (event == nullptr)
        return false;
    auto* job = new AppendJob{this, event};
    const auto run = [](void* data) {
        AppendJob* append = static_cast<AppendJob*>(data);
        append->queue->AppendOnDiskQueue(append->event);
        delete append;
    };
    if (state.load() != 0 && scheduler != nullptr && scheduler->ScheduleJob(ICloudJobScheduler::kFileSystemQueue, run, job))
        return true;
    event->Release();
    delete job;
    return false;
}

void EventBlockQueue::AppendOnDiskQueue(CloudEvent* event)
{
    int32_t slot = currentSlot.load();
    if (state.load() == 0)
        slot = kNoSlot;
    else if (slot == kNoSlot)
        for (int32_t i = 0; i < kSlots; ++i)
            if (!slots[i].m_InUse && !slots[i].m_DispatchPending)
            {
                EventBlock& block = slots[i];
                block.Reset();
                block.m_RootFolder = folder;
                block.m_Header = header;
                block.m_Owner = this;
                block.m_SlotIndex = i;
                block.m_InUse = true;
                currentSlot.store(i);
                currentBlockWord.store(++m_Generation << 16 | uint64_t(i));
                if (listener != nullptr)
                    listener->BlockStarted(block);
                slot = i;
                break;
            }
    // No free slot (all four waiting to be posted), or stopped: the event is dropped.
    if (slot == kNoSlot)
    {
        event->Release();
        return;
    }
    slots[slot].AddEvent(event);
    pending.store(1);
}

void EventBlockQueue::UpdateFlushTimer(double now)
{
    if (state.load() != 1 || pending.load() == 0)
        return;
    const uint64_t word = currentBlockWord.load();
    if (word != lastSeenWord)
    {
        timerStart = now;
        lastSeenWord = word;
    }
    if (std::floor(now - timerStart) < flushInterval)
        return;
    uint32_t expected = 1;
    if (!pending.compare_exchange_strong(expected, 0))
        return;
    const uint64_t slot = word & 0xFFFF;
    // Slot 4 is "none": there is no block to finish.
    if (slot >= uint64_t(kSlots) || scheduler == nullptr)
        return;
    // The block is marked on the disk queue, which owns it: the main
    // thread only hands the request over.
    auto* job = new FinishJob{this, &slots[slot]};
    const auto run = [](void* data) {
        FinishJob* finish = static_cast<FinishJob*>(data);
        finish->block->m_FlushRequested = true;
        finish->queue->FinishBlock(*finish->block);
        delete finish;
    };
    if (!scheduler->ScheduleJob(ICloudJobScheduler::kFileSystemQueue, run, job))
        delete job;
}

void EventBlockQueue::FinishBlock(EventBlock& block)
{
    const int32_t running = state.load();
    if (!block.m_InUse || !block.m_FlushRequested || (running != 1 && running != 2))
        return;
    int32_t expected = block.m_SlotIndex;
    currentSlot.compare_exchange_strong(expected, kNoSlot);
    block.m_InUse = false;
    block.m_FlushRequested = false;
    if (block.m_Dirty)
        block.Save();
    if (state.load() != 0 && listener != nullptr)
        listener->BlockReady(block);
    if (!block.m_DispatchPending)
        block.Reset();
}

// ---- the dispatcher

DataDispatcher::DataDispatcher() : m_ReadBuffer(kReadBufferBytes)
{
    m_Request.listener = this;
}

DataDispatcher::~DataDispatcher() = default;

void DataDispatcher::BlockStarted(EventBlock& block)
{
    fillingBlockName = block.m_Name;
}

void DataDispatcher::BlockReady(EventBlock& block)
{
    fillingBlockName.clear();
    if (!m_Idle.load())
        return;
    Start(block);
    if (m_Current == nullptr)
        NextFromDisk();
}

void DataDispatcher::Start(EventBlock& block)
{
    if (!Running())
        return;
    m_Idle.store(false);
    block.m_InDispatch = true;
    block.m_DispatchPending = true;
    m_Current = &block;
    if (!Post())
        FinishCurrent();
}

bool DataDispatcher::Post()
{
    const uint32_t perPost = configuration != nullptr ? configuration->eventsPerPost : 0;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(perPost, m_Current->m_Events.size()));
    if (count == 0)
        return false;
    m_Body.clear();
    m_EventsInPost = m_Current->WriteJSON(m_Body, count, configuration->headerKey, configuration->eventsKey,
                                          &m_FlaggedInPost);
    uint64_t first = 0, second = 0;
    SpookyHash::Hash128(m_Body.data(), m_Body.size(), &first, &second);
    uint8_t digest[16];
    std::memcpy(digest, &first, 8);
    std::memcpy(digest + 8, &second, 8);
    m_Request.requestHeaders["data_block_id"] = BytesToHexString(digest, sizeof digest);
    m_Request.url = postURL;
    m_Request.body = reinterpret_cast<const uint8_t*>(m_Body.data());
    m_Request.bodySize = m_Body.size();
    m_Request.retryDelays = &configuration->retryDelays;
    m_Request.failed = false;
    m_Request.ClearResponse();
    if (worker != nullptr)
        worker->Schedule(m_Request);
    return true;
}

void DataDispatcher::RequestFinished(WebRequestJob& request)
{
    if (!Running() || request.failed || scheduler == nullptr)
        return;
    // A post that leaves events in the block needs no disk work: the next
    // post is made here, on the web queue, sparing two thread hand-overs a
    // post. Finishing a block (its folder deleted) and a stop (the rest
    // saved) are left to the file-system queue. Nothing on that queue
    // touches the current block while a post is out: the dispatcher is busy.
    if (m_Current != nullptr && m_Current->m_Events.size() > m_EventsInPost && worker != nullptr &&
        worker->running.load() == 1)
    {
        m_Current->RemoveFirst(m_EventsInPost);
        m_EventsInPost = 0;
        if (Running() && Post())
            return;
    }
    scheduler->ScheduleJob(ICloudJobScheduler::kFileSystemQueue, &DataDispatcher::AfterPostJob, this);
}

void DataDispatcher::AfterPostJob(void* dispatcher)
{
    static_cast<DataDispatcher*>(dispatcher)->AfterPost();
}

void DataDispatcher::AfterPost()
{
    if (m_Current == nullptr)
        return;
    m_Current->RemoveFirst(m_EventsInPost);
    if (!Running())
    {
        // Stopped: what is left waits on disk for the next run.
        if (m_Current->m_Dirty)
        {
            if (m_Current->m_Events.empty())
                FinishCurrent();
            else
            {
                m_Current->Save();
                m_Current->Reset();
                m_Current = nullptr;
                m_Idle.store(true);
            }
        }
        return;
    }
    if (!Post())
    {
        FinishCurrent();
        NextFromDisk();
    }
}

void DataDispatcher::FinishCurrent()
{
    DeleteEventBlockFolder(archiveFolder, m_Current->m_Name);
    m_Current->Reset();
    m_Current = nullptr;
    m_Idle.store(true);
}

void DataDispatcher::NextFromDisk()
{
    // Each folder is tried once a pass: one that can be neither loaded nor
    // deleted is passed over, not taken again and again.
    std::set<std::string> tried;
    while (m_Current == nullptr && Running())
    {
        std::set<std::string> entries;
        GetFolderContentsAtPath(archiveFolder, entries);
        std::string next;
        for (const std::string& path : entries)
        {
            const std::string name = NameOf(path);
            // Only folders of the block form are blocks: nothing else in the
            // archive folder is loaded or deleted.
            if (IsEventBlockName(name) && tried.count(name) == 0)
            {
                next = name;
                break;
            }
        }
        if (next.empty() || next == fillingBlockName)
            break;
        tried.insert(next);
        m_Spare.Reset();
        m_Spare.m_RootFolder = archiveFolder;
        if (!m_Spare.Load(next, m_ReadBuffer.data(), m_ReadBuffer.size()))
        {
            m_Spare.Reset();
            DeleteEventBlockFolder(archiveFolder, next);
            continue;
        }
        // A block with nothing to post is finished at once; the scan goes on
        // in this loop (never by recursion: the folders are the disk's).
        Start(m_Spare);
    }
    if (m_Current == nullptr)
        m_Idle.store(true);
}
}
