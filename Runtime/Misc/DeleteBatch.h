#pragma once
#include <cstddef>
#include <cstdint>

class Object;
typedef int32_t InstanceID;

// Objects are deleted in two steps: the main thread takes them out of the
// engine (out of the instance-ID map, destruction announced, cleaned up,
// managed wrapper let go) under the object lock, and the thread
// "BatchDeleteObjects" runs their destructors and frees their memory later.
// The two meet only through a 1 MiB command stream, in which a batch is a
// 32-bit object count, padding to 8 bytes and that many object pointers; a
// count of 0 ends the thread.
//
// Without the thread (before engine start-up, after shutdown, on threads
// other than the main thread and for a batch reserved while another one is
// open) a batch is deleted at once when it is submitted.

// A batch of at most kMaxDeleteBatchObjects objects.
struct DeleteBatch
{
    Object** objects;
    uint32_t capacity;
    uint32_t count;
    bool inStream;

    bool IsFull() const { return count >= capacity; }
    // The caller submits a full batch before adding more. Null is ignored.
    void Add(Object* object)
    {
        if (object != nullptr && count < capacity)
            objects[count++] = object;
    }
};
enum { kMaxDeleteBatchObjects = 256 };

// Engine start-up and shutdown. Stopping waits until every submitted batch is
// freed.
void StartBatchDelete();
void StopBatchDelete();
bool IsBatchDeleteRunning();

// Room for min(wanted, 256) objects (at least one); the count starts at 0.
DeleteBatch ReserveDeleteBatch(size_t wanted);
// The first step for every object of the batch under the object lock, then
// the batch goes to the thread. The batch is empty afterwards.
void SubmitDeleteBatch(DeleteBatch& batch);
// The loaded objects of the IDs, in batches of up to 256; IDs of objects that
// are not loaded are skipped.
void BatchDeleteObjects(const InstanceID* ids, size_t count);

// Statistics: batches submitted since the process started (either way), and
// the capacities of the most recent ones, oldest first (at most 64).
size_t GetSubmittedDeleteBatchCount();
void GetRecentDeleteBatchCapacities(uint32_t* out, size_t& count);
