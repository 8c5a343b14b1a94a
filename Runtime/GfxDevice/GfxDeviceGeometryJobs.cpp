// Geometry jobs: worker jobs that fill mapped ranges of vertex buffers (CPU
// skinning), each with a fence the device waits on before it unmaps.
#include <vector>

#include "Runtime/Allocator/HandleAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/Jobs/JobQueue.h"

// Entries by handle index. The device's thread only: the jobs touch only
// their mapped memory and their data.
struct GeometryJobList
{
    struct Entry
    {
        VertexBuffer* buffer = nullptr;  // mapped; null when free
        size_t bytes = 0;
        JobFence fence;
    };
    std::vector<Entry> entries;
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

// The job is waited for even when its mapping failed: it was scheduled all
// the same, and its data must not go while it runs.
static void FinishGeometryJob(GfxDevice& device, GeometryJobList::Entry& entry)
{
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
    std::vector<GeometryJobList::Entry>& entries = m_GeometryJobs->entries;
    if (entries.capacity() < 128)
        entries.reserve(128);
    JobBatchDispatcher batch(0, -1);
    for (uint32_t i = 0; i < jobCount; ++i)
    {
        const GeometryJobInstruction& job = jobs[i];
        const uint32_t index = job.fence & HandleAllocator::kIndexMask;
        if (index >= entries.size())
            entries.resize(size_t(index) + 1);
        GeometryJobList::Entry& entry = entries[index];
        if (entry.buffer != nullptr)
            FinishGeometryJob(*this, entry);  // a handle scheduled again before it was put
        VertexBuffer* buffer = useAlternateBuffer ? job.alternateBuffer : job.buffer;
        void* mapped = buffer != nullptr ? BeginVertexBufferWrite(buffer, job.offset, job.bytes) : nullptr;
        if (mapped != nullptr)
        {
            entry.buffer = buffer;
            entry.bytes = job.bytes;
        }
        if (job.jobData != nullptr)
            *static_cast<void**>(job.jobData) = mapped;
        batch.ScheduleJob(entry.fence, function, job.jobData);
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
        FinishGeometryJob(*this, list.entries[index]);
}

void GfxDevice::WaitOnAllGeometryJobs()
{
    GeometryJobList& list = *m_GeometryJobs;
    for (GeometryJobList::Entry& entry : list.entries)
        FinishGeometryJob(*this, entry);
    list.handles.FreeAll();
}
