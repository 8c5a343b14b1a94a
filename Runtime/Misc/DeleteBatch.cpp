/*
 * Deletes objects in batches: a caller reserves slots, fills them and submits the batch.
 * Submitting prepares the objects under the registry lock, then either passes the pointers to the
 * deleter thread through the stream or frees the objects on the spot. Which way a batch goes is
 * settled when it is reserved, and inStream carries that choice to the submit. The thread's reads
 * must match the writes in size and order: a header, then the pointers.
 */
#include "Runtime/Misc/DeleteBatch.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Threads/CommandStreamBuffer.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

namespace
{
const char kDeleterThreadName[] = "BatchDeleteObjects";
const uint32_t kDeleteStreamSize = 0x100000;
// The count word and its padding to the pointers.
const uint32_t kBatchHeaderSize = 8;
enum { kRecentBatchCount = 64 };

struct BatchDeleter
{
    Thread thread;
    CommandStreamBuffer stream;
};

BatchDeleter* g_Deleter = nullptr;
// Stream batches reserved and not yet submitted (main thread only): the
// stream has one writer, so a batch reserved meanwhile is deleted at once.
int g_OpenStreamBatches = 0;
// Batches are submitted from any thread: the count and the recent
// capacities change under this lock.
Mutex g_BatchStatisticsLock;
size_t g_SubmittedBatches = 0;
uint32_t g_RecentCapacities[kRecentBatchCount];

void* DeleterThread(void* data)
{
    CommandStreamBuffer& stream = static_cast<BatchDeleter*>(data)->stream;
    for (;;)
    {
        const uint32_t count = *static_cast<const uint32_t*>(stream.GetReadDataPointer(kBatchHeaderSize));
        if (count == 0)
        {
            stream.ReleaseReadData();
            return nullptr;
        }
        Object* const* objects =
            static_cast<Object* const*>(stream.GetReadDataPointer(count * static_cast<uint32_t>(sizeof(Object*))));
        // The count is the reserved capacity, not the number of objects added, so empty slots are
        // expected. A batch reserved for 10 and given 3 has nulls in slots 3 to 9.
        for (uint32_t i = 0; i < count; ++i)
            if (objects[i] != nullptr)
                DeleteObjectMemory(objects[i]);
        // Released only after the loop, because the pointer array lies in the stream's own memory.
        stream.ReleaseReadData();
    }
}
}

void StartBatchDelete()
{
    if (g_Deleter != nullptr)
        return;
    g_Deleter = new BatchDeleter();
    g_Deleter->stream.Create(CommandStreamBuffer::kModeThreaded, kDeleteStreamSize);
    g_Deleter->thread.SetName(kDeleterThreadName);
    g_Deleter->thread.SetPriority(kBelowNormalPriority);
    // If the thread does not start, g_Deleter goes back to null and batches are deleted on submit
    // instead.
    if (!g_Deleter->thread.Run(&DeleterThread, g_Deleter, 0, -1))
    {
        delete g_Deleter;
        g_Deleter = nullptr;
    }
}

void StopBatchDelete()
{
    if (g_Deleter == nullptr)
        return;
    CommandStreamBuffer& stream = g_Deleter->stream;
    // The zero count is queued behind the batches already submitted, so the thread frees those
    // before it exits. The stream is destroyed only after the wait, since the thread reads from it
    // until then.
    uint32_t* header = static_cast<uint32_t*>(stream.GetWriteDataPointer(kBatchHeaderSize));
    header[0] = 0;
    header[1] = 0;
    stream.SubmitWrites();
    g_Deleter->thread.WaitForExit(false);
    stream.Destroy();
    delete g_Deleter;
    g_Deleter = nullptr;
    g_OpenStreamBatches = 0;
}

bool IsBatchDeleteRunning()
{
    return g_Deleter != nullptr;
}

DeleteBatch ReserveDeleteBatch(size_t wanted)
{
    // The lower bound also protects the stream protocol, as a capacity of 0 would read as the
    // count that ends the thread.
    const uint32_t capacity =
        static_cast<uint32_t>(std::clamp<size_t>(wanted, 1, static_cast<size_t>(kMaxDeleteBatchObjects)));
    const uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(Object*));
    if (Thread::CurrentThreadIsMainThread() && g_Deleter != nullptr && g_OpenStreamBatches == 0)
    {
        CommandStreamBuffer& stream = g_Deleter->stream;
        // Waits here only while the stream is full.
        uint32_t* header = static_cast<uint32_t*>(stream.GetWriteDataPointer(kBatchHeaderSize));
        // The final number of objects is not known yet, so the capacity is written and
        // SubmitDeleteBatch blanks the slots left over.
        header[0] = capacity;
        header[1] = 0;
        Object** objects = static_cast<Object**>(stream.GetWriteDataPointer(bytes));
        ++g_OpenStreamBatches;
        return DeleteBatch{objects, capacity, 0, true};
    }
    Object** objects = static_cast<Object**>(AllocateWithLabel(bytes, 16, kMemBaseObject, kAllocateOptionNone, "", __LINE__));
    return DeleteBatch{objects, capacity, 0, false};
}

void SubmitDeleteBatch(DeleteBatch& batch)
{
    if (batch.objects == nullptr)
        return;
    LockObjectRegistry();
    for (uint32_t i = 0; i < batch.count; ++i)
    {
        Object* object = batch.objects[i];
        // An object listed twice is prepared once; its ID is 0 afterwards.
        if (object != nullptr && object->GetInstanceID() != 0)
            Object::PrepareForDelete(object);
        else
            batch.objects[i] = nullptr;
    }
    UnlockObjectRegistry();
    // Unused slots hold whatever was in the memory before. The thread visits the full capacity, so
    // they must be null before the writes are submitted.
    for (uint32_t i = batch.count; i < batch.capacity; ++i)
        batch.objects[i] = nullptr;

    {
        PlainMutexLock statistics(g_BatchStatisticsLock);
        g_RecentCapacities[g_SubmittedBatches % kRecentBatchCount] = batch.capacity;
        ++g_SubmittedBatches;
    }
    if (batch.inStream)
    {
        // Only the main thread reserves stream batches, and they must be submitted there too, as
        // this counter has no lock.
        --g_OpenStreamBatches;
        g_Deleter->stream.SubmitWrites();
    }
    else
    {
        for (uint32_t i = 0; i < batch.count; ++i)
            if (batch.objects[i] != nullptr)
                DeleteObjectMemory(batch.objects[i]);
        FreeWithLabel(batch.objects, kMemBaseObject);
    }
    // With objects null, submitting the same batch again does nothing.
    batch = DeleteBatch{nullptr, 0, 0, false};
}

void BatchDeleteObjects(const InstanceID* ids, size_t count)
{
    size_t next = 0;
    while (next < count)
    {
        // 600 IDs go out as batches of 256, 256 and 88. Reserving comes before the lock, so a wait
        // on a full stream does not hold up the registry.
        DeleteBatch batch = ReserveDeleteBatch(count - next);
        LockObjectRegistry();
        // Every ID takes its slot; one that is not loaded leaves it empty.
        while (!batch.IsFull() && next < count)
            batch.objects[batch.count++] = FindLoadedObject(ids[next++]);
        UnlockObjectRegistry();
        SubmitDeleteBatch(batch);
    }
}

size_t GetSubmittedDeleteBatchCount()
{
    PlainMutexLock statistics(g_BatchStatisticsLock);
    return g_SubmittedBatches;
}

void GetRecentDeleteBatchCapacities(uint32_t* out, size_t& count)
{
    PlainMutexLock statistics(g_BatchStatisticsLock);
    const size_t available = std::min<size_t>(g_SubmittedBatches, kRecentBatchCount);
    // On entry count is the room in out, on return the number written. After 70 batches with room
    // for 3, first is 67 and slots 3, 4 and 5 are read.
    count = std::min(count, available);
    const size_t first = g_SubmittedBatches - count;
    for (size_t i = 0; i < count; ++i)
        out[i] = g_RecentCapacities[(first + i) % kRecentBatchCount];
}
