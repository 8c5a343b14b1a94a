// Geometry jobs: worker jobs that fill mapped ranges of vertex buffers (CPU
// skinning), each with a fence the device waits on before it unmaps.
#include <atomic>
#include <deque>
#include <vector>

#include "Runtime/Allocator/HandleAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/Jobs/JobQueue.h"

// Entries by handle index. The device's thread only, but for an entry's
// claim: a job runs where it is first claimed, by the worker that takes its
// group or by the device's thread while it waits for another job, so the
// thread that would otherwise spin on a fence runs the batch with the
// workers. The jobs touch only their mapped memory and their data.
struct GeometryJobList
{
    enum : int { kQueued = 0, kClaimed = 1, kDone = 2 };
    struct Entry
    {
        VertexBuffer* buffer = nullptr;  // mapped; null when free
        size_t bytes = 0;
        JobFence fence;
        GeometryJobFunction function = nullptr;
        void* data = nullptr;
        std::atomic<int> state{kDone};
    };
    // A deque: a scheduled job holds its entry's address while later
    // schedules grow the list.
    std::deque<Entry> entries;
    // Scheduled entries not yet known to be claimed, oldest first: workers
    // take the oldest groups, so the device's thread helps from the youngest
    // and the two meet once.
    std::vector<Entry*> unclaimed;
    HandleAllocator handles{kMemGfxDevice};
};

GeometryJobList* NewGeometryJobList()
{
    return ORVEX_NEW(GeometryJobList, kMemGfxDevice)();
}

void DeleteGeometryJobList(GeometryJobList* list)
{
    ORVEX_DELETE(list, kMemGfxDevice);
}

namespace
{
bool ClaimGeometryJob(GeometryJobList::Entry& entry)
{
    int expected = GeometryJobList::kQueued;
    return entry.state.compare_exchange_strong(expected, GeometryJobList::kClaimed, std::memory_order_acq_rel);
}

void RunClaimedGeometryJob(GeometryJobList::Entry& entry)
{
    entry.function(entry.data);
    entry.state.store(GeometryJobList::kDone, std::memory_order_release);
}

// The job the workers run: nothing when the device's thread took it first.
void GeometryJobOfEntry(void* userData)
{
    GeometryJobList::Entry& entry = *static_cast<GeometryJobList::Entry*>(userData);
    if (ClaimGeometryJob(entry))
        RunClaimedGeometryJob(entry);
}

// Runs the youngest job nobody claimed yet; false when there is none.
bool RunYoungestGeometryJob(GeometryJobList& list)
{
    while (!list.unclaimed.empty())
    {
        GeometryJobList::Entry& entry = *list.unclaimed.back();
        list.unclaimed.pop_back();
        if (ClaimGeometryJob(entry))
        {
            RunClaimedGeometryJob(entry);
            return true;
        }
    }
    return false;
}
} // namespace

// The job is waited for even when its mapping failed: it was scheduled all
// the same, and its data must not go while it runs. An unclaimed job runs
// here; one running elsewhere is waited for by running the youngest others.
static void FinishGeometryJob(GfxDevice& device, GeometryJobList& list, GeometryJobList::Entry& entry)
{
    if (ClaimGeometryJob(entry))
        RunClaimedGeometryJob(entry);
    while (entry.state.load(std::memory_order_acquire) != GeometryJobList::kDone && RunYoungestGeometryJob(list))
    {
    }
    // Also when the job ran here: its group may still be queued.
    SyncFence(entry.fence);
    if (entry.buffer != nullptr)
        device.EndVertexBufferWrite(entry.buffer, entry.bytes);
    entry.buffer = nullptr;
    entry.bytes = 0;
}

GeometryJobFence GfxDevice::AllocateGeometryJobFence()
{
    return m_GeometryJobs->handles.Allocate();
}

void GfxDevice::ScheduleGeometryJobs(GeometryJobFunction function, const GeometryJobInstruction* jobs,
                                     uint32_t jobCount, bool useAlternateBuffer)
{
    GeometryJobList& list = *m_GeometryJobs;
    std::deque<GeometryJobList::Entry>& entries = list.entries;
    // What the device's thread claimed or saw claimed is gone from the list.
    std::erase_if(list.unclaimed, [](const GeometryJobList::Entry* entry) {
        return entry->state.load(std::memory_order_relaxed) != GeometryJobList::kQueued;
    });
    JobBatchDispatcher batch(0, -1);
    for (uint32_t i = 0; i < jobCount; ++i)
    {
        const GeometryJobInstruction& job = jobs[i];
        const uint32_t index = job.fence & HandleAllocator::kIndexMask;
        while (entries.size() <= index)
            entries.emplace_back();
        GeometryJobList::Entry& entry = entries[index];
        // A handle scheduled again before it was put: its job ends first.
        if (entry.buffer != nullptr || !entry.fence.IsEmpty())
            FinishGeometryJob(*this, list, entry);
        VertexBuffer* buffer = useAlternateBuffer ? job.alternateBuffer : job.buffer;
        void* mapped = buffer != nullptr ? BeginVertexBufferWrite(buffer, job.offset, job.bytes) : nullptr;
        if (mapped != nullptr)
        {
            entry.buffer = buffer;
            entry.bytes = job.bytes;
        }
        if (job.jobData != nullptr)
            *static_cast<void**>(job.jobData) = mapped;
        entry.function = function;
        entry.data = job.jobData;
        entry.state.store(GeometryJobList::kQueued, std::memory_order_relaxed);
        batch.ScheduleJob(entry.fence, &GeometryJobOfEntry, &entry);
        if (!entry.fence.IsEmpty())
            list.unclaimed.push_back(&entry);
    }
    batch.KickJobs();
}

void GfxDevice::PutGeometryJobFence(GeometryJobFence fence)
{
    GeometryJobList& list = *m_GeometryJobs;
    if (!list.handles.IsValid(fence))
        return;
    list.handles.Free(fence);
    const uint32_t index = fence & HandleAllocator::kIndexMask;
    if (index < list.entries.size())
        FinishGeometryJob(*this, list, list.entries[index]);
}

void GfxDevice::WaitOnAllGeometryJobs()
{
    GeometryJobList& list = *m_GeometryJobs;
    for (GeometryJobList::Entry& entry : list.entries)
        FinishGeometryJob(*this, list, entry);
    list.unclaimed.clear();
    list.handles.FreeAll();
}
