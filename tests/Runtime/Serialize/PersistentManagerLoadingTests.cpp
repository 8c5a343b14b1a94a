/*
 * Tests how the persistent manager turns objects stored in files into live ones. A load gives the
 * listed objects instance IDs, reads them and whatever they reference immediately, and keeps them
 * as ready entries in a loading table. They leave the table by integration, through an
 * AfterLoadQueue or one at a time by ID, and are then registered and woken. The tests write small
 * files with LinkedFile or a SerializedFileWriter and wrap batch loads in the manager's Lock and
 * Unlock. Others load, look up or add paths on a second thread to check the locks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/BatchAllocation.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Preload/IntegrationQueue.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializeUtility.h"
#include "Runtime/Threads/Thread.h"
#include "tests/Runtime/Serialize/PersistenceFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"

namespace persistent_manager_loading_tests
{
using namespace persistence_fixtures;
using orvex::test::SerializedFileWriter;

// The restart in LoadingTest's set-up means that no path or instance ID of one test is known to
// the next.
class PersistentManagerLoading : public LoadingTest
{
};

// Objects at path IDs 1, 2 and 5 with values 10, 20 and 50; the links are
// set by the caller, by index into the returned list before writing.
std::string LinkedFile(const std::string& name, const std::function<void(std::vector<LinkedObject*>&)>& link,
                       const std::vector<int64_t>& pathIDs = {1, 2, 5})
{
    // Each value is ten times the path ID, cut to 32 bits, so a test can tell from the value which
    // object it got.
    std::vector<LinkedObject*> objects;
    for (int64_t pathID : pathIDs)
        objects.push_back(NewLinked(static_cast<int32_t>(pathID * 10)));
    // The links have to be set before WriteObjects, which stores them and then destroys the
    // objects.
    link(objects);
    SerializedFileWriter writer;
    std::vector<std::pair<Object*, int64_t>> entries;
    for (size_t i = 0; i < objects.size(); ++i)
        entries.emplace_back(objects[i], pathIDs[i]);
    return WriteObjects(name, writer, entries);
}

// Gives the path an instance ID if it has none yet and loads the object unless it is there
// already. The cast is unchecked, so the path ID must belong to a LinkedObject; a failed load
// comes back as null.
LinkedObject* Loaded(const std::string& path, int64_t pathID)
{
    return static_cast<LinkedObject*>(DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath(path, pathID)));
}

TEST_F(PersistentManagerLoading, ImmediateTargetsAreReadBeforeAnythingIsIntegrated)
{
    // 1 -> 2 immediately, 2 -> 1 immediately: a cycle; 5 -> itself.
    const std::string path = LinkedFile("cycle.assets", [](std::vector<LinkedObject*>& o) {
        o[0]->m_Immediate = o[1];
        o[1]->m_Immediate = o[0];
        o[2]->m_Immediate = o[2];
    });
    // The log is shared by the whole process, so its counts are cleared right before the load
    // under test.
    Log().reads = 0;
    Log().woken.clear();
    // Reading 1 needs 2, and reading 2 needs 1 again, which already has an entry and is handed out
    // as it is. That makes two reads; object 5 is not reached.
    LinkedObject* first = Loaded(path, 1);
    ASSERT_NE(nullptr, first);
    auto* second = static_cast<LinkedObject*>(first->m_Immediate.GetTarget());
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(20, second->m_Value);
    EXPECT_EQ(first, second->m_Immediate.GetTarget());
    EXPECT_EQ(2, Log().reads.load());
    // Both were registered before either woke; each woke once.
    EXPECT_EQ(second, FindLoadedObject(second->GetInstanceID()));
    EXPECT_EQ(1, first->afterLoads);
    EXPECT_EQ(1, second->afterLoads);
    EXPECT_EQ(2u, Log().woken.size());
    EXPECT_TRUE(second->threadedSeen);
    // Dereferencing integrates what it loaded, so nothing stays behind in the loading table.
    EXPECT_EQ(0u, GetPersistentManager().GetLoadingEntryCount());

    // An object whose data is being read, met again, is the same object,
    // read once.
    Log().reads = 0;
    LinkedObject* self = Loaded(path, 5);
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(self, self->m_Immediate.GetTarget());
    EXPECT_EQ(1, Log().reads.load());
}

TEST_F(PersistentManagerLoading, DereferencingWhileReadingIsRefused)
{
    const std::string path = LinkedFile("recursive.assets", [](std::vector<LinkedObject*>& o) {
        o[0]->m_Next = PPtr<Object>(o[1]->GetInstanceID());
    });
    Log().dereferenceWhileReading = true;
    orvex::test::LogCapture log;
    LinkedObject* first = Loaded(path, 1);
    // The flag is cleared right away because the log outlives this test and the later dereferences
    // load objects too.
    Log().dereferenceWhileReading = false;
    ASSERT_NE(nullptr, first);
    // The field starts as the non-null pointer value 1, so null here proves that the read did try
    // to dereference and was given nothing.
    EXPECT_EQ(nullptr, Log().dereferenced);
    EXPECT_EQ(1u, log.CountContaining("Recursive Serialization is not supported. You can't dereference a PPtr while "
                                      "loading. (Constructors of C# classes may not load objects either eg. "
                                      "EditorGUIUtility.TextContent should be moved to OnEnable. See stacktrace.)"));
    // Afterwards the reference loads normally.
    ASSERT_NE(nullptr, first->m_Next.Dereference());
    EXPECT_EQ(20, static_cast<LinkedObject*>(first->m_Next.Dereference())->m_Value);
}

TEST_F(PersistentManagerLoading, PreallocatedIDsFollowThePathIDs)
{
    const std::string path = LinkedFile("level.assets", [](std::vector<LinkedObject*>& o) {
        o[0]->m_Next = PPtr<Object>(o[2]->GetInstanceID());
        o[1]->m_Immediate = o[0];
    });
    PersistentManager& manager = GetPersistentManager();
    // A known highest ID makes the new ones predictable: a path ID p gets 10002 + 2 * p, so 1, 2
    // and 5 give 10004, 10006 and 10012.
    manager.GetRemapper().SetHighestInstanceID(10000);
    const int64_t pathIDs[] = {1, 2, 5};
    InstanceID ids[3] = {};
    LoadProgress progress;
    float value = -1;
    progress.progress = &value;
    progress.total = 3;
    progress.weight = 0.9f;
    int reported = 0;
    progress.callback = [](Object*, void* count) { ++*static_cast<int*>(count); };
    progress.userData = &reported;
    manager.Lock();
    // The answer is false when the file could be opened; true stands for a missing file, as
    // checked at the end.
    EXPECT_FALSE(manager.LoadFileObjects(path, pathIDs, ids, 3, true, &progress));
    manager.Unlock();
    EXPECT_EQ(10004, ids[0]);
    EXPECT_EQ(10006, ids[1]);
    EXPECT_EQ(10012, ids[2]);
    // The highest ID moves to the end of the range, so later IDs cannot fall among those of this
    // file.
    EXPECT_EQ(10012, manager.GetRemapper().GetHighestInstanceID());
    // Three steps out of three, times the weight of 0.9.
    EXPECT_FLOAT_EQ(0.9f, value);
    EXPECT_EQ(3, reported);
    // The range is over: its IDs are in no map.
    SerializedObjectKey key;
    EXPECT_FALSE(manager.InstanceIDToKey(10004, key));

    AfterLoadQueue queue(kMemTempAlloc);
    // This moves the entries out of the loading table, so from here on the queue is what leads to
    // them.
    manager.TakeLoadedObjects(ids, 3, queue);
    EXPECT_EQ(3u, queue.GetItemCount());
    EXPECT_EQ(0u, manager.GetLoadingEntryCount());
    // Registering comes before waking, so an object that looks up another of the batch as it wakes
    // can find it.
    queue.RegisterObjects();
    queue.CallAllOnAfterLoadSorted();
    auto* first = static_cast<LinkedObject*>(FindLoadedObject(10004));
    auto* second = static_cast<LinkedObject*>(FindLoadedObject(10006));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // The IDs were dropped from the maps after the load, so the object no longer counts as
    // belonging to a file.
    EXPECT_FALSE(first->IsPersistent());
    // The file stores a path ID for this link; it was turned into the ID that object 5 got within
    // the range.
    EXPECT_EQ(10012, first->m_Next.GetInstanceID());
    EXPECT_EQ(first, second->m_Immediate.GetTarget());
    EXPECT_EQ(1, first->afterLoads);

    // Path ID 0 would have been 10002; a file missing is reported as true.
    EXPECT_TRUE(manager.LoadFileObjects(orvex::test::TestPath("no level.assets"), pathIDs, ids, 3, true, nullptr));
}

TEST_F(PersistentManagerLoading, PathIDsBeyondThe32BitRangeGetOrdinaryIDs)
{
    // Twice this number does not fit into a 32-bit instance ID, so no range can be laid over these
    // path IDs.
    const int64_t huge = int64_t(1) << 40;
    const std::string path = LinkedFile(
        "bundle level.assets", [](std::vector<LinkedObject*>& o) { o[1]->m_Next = PPtr<Object>(o[0]->GetInstanceID()); },
        {3, huge});
    PersistentManager& manager = GetPersistentManager();
    manager.GetRemapper().SetHighestInstanceID(10000);
    const int64_t pathIDs[] = {3, huge};
    InstanceID ids[2] = {};
    manager.Lock();
    EXPECT_FALSE(manager.LoadFileObjects(path, pathIDs, ids, 2, true, nullptr));
    manager.Unlock();
    // The IDs now follow the order of the list. In a range, path ID 3 would have been given 10002
    // + 2 * 3 = 10008.
    EXPECT_EQ(10002, ids[0]);
    EXPECT_EQ(10004, ids[1]);
    AfterLoadQueue queue(kMemTempAlloc);
    manager.TakeLoadedObjects(ids, 2, queue);
    queue.RegisterObjects();
    auto* far = static_cast<LinkedObject*>(FindLoadedObject(ids[1]));
    ASSERT_NE(nullptr, far);
    EXPECT_FALSE(far->IsPersistent());  // a level's objects, as with a range
    EXPECT_EQ(ids[0], far->m_Next.GetInstanceID());
    // 2^40 * 10 is a multiple of 2^32, so the value is 0 both when LinkedFile stores it and here.
    EXPECT_EQ(static_cast<int32_t>(huge * 10), far->m_Value);
}

// Path IDs that would spread one level's range over most of the ID space get
// ordinary IDs, so later loads still find IDs; and once no ID is left, new
// objects get none (and are not loaded) instead of an ID that wrapped.
TEST_F(PersistentManagerLoading, StoredIDsNeverRunOutOrWrap)
{
    const int64_t sparse = 1073736000;  // base + 2 x this is just below INT32_MAX
    const std::string path =
        LinkedFile("sparse level.assets", [](std::vector<LinkedObject*>&) {}, {1, sparse});
    PersistentManager& manager = GetPersistentManager();
    SerializedObjectRemapper& remapper = manager.GetRemapper();
    // From this base a range would end at 10002 + 2 * 1073736000 = 2147482002. That still fits
    // into 32 bits but leaves room for at most 822 further IDs in steps of two.
    remapper.SetHighestInstanceID(10000);
    const int64_t pathIDs[] = {1, sparse};
    InstanceID ids[2] = {};
    manager.Lock();
    EXPECT_FALSE(manager.LoadFileObjects(path, pathIDs, ids, 2, true, nullptr));
    manager.Unlock();
    EXPECT_EQ(10002, ids[0]);
    EXPECT_EQ(10004, ids[1]);
    AfterLoadQueue queue(kMemTempAlloc);
    manager.TakeLoadedObjects(ids, 2, queue);
    queue.RegisterObjects();
    // The next ID comes directly after the two that were given out, so the large path ID used up
    // no space.
    EXPECT_EQ(10006, manager.GetInstanceIDForPath("library/later.assets", 7)) << "a later load still gets IDs";

    remapper.SetHighestInstanceID(SerializedObjectRemapper::kMaxStoredInstanceID);
    // ID 0 means that there is none; the failed request also leaves the highest ID where it was.
    EXPECT_EQ(0, manager.GetInstanceIDForPath("library/later.assets", 8));
    EXPECT_EQ(SerializedObjectRemapper::kMaxStoredInstanceID, remapper.GetHighestInstanceID());
    const std::string full = LinkedFile("full.assets", [](std::vector<LinkedObject*>&) {});
    orvex::test::LogCapture log;
    InstanceID none[3] = {};
    const int64_t fullPathIDs[] = {1, 2, 5};
    manager.Lock();
    // Running out of IDs is not reported through the result, which stays false. A caller sees it
    // from the zeros in the list and the message, logged once for the file and not once for each
    // object.
    EXPECT_FALSE(manager.LoadFileObjects(full, fullPathIDs, none, 3, false, nullptr));
    manager.Unlock();
    EXPECT_EQ((std::vector<InstanceID>{0, 0, 0}), std::vector<InstanceID>(none, none + 3));
    EXPECT_EQ(1u, log.CountContaining("No instance IDs are left for the objects of")) << log.AllText();
    // Brings the highest ID down again, so the manager can give out IDs once more.
    remapper.SetHighestInstanceID(20000);
}

// A batch of several lock stretches whose reads keep adding entries (each
// listed object reaches an unlisted one, beyond the room made for the batch,
// so the map grows while entries are being marked): every object is read
// once and ends ready, and a progress callback runs without the loading
// lock, which another thread can then take.
TEST_F(PersistentManagerLoading, LongBatchesGrowingWhileReadEndReadyAndCallBackUnlocked)
{
    // The odd path IDs 1 to 299 are listed; the even ones up to 300 are reached through them.
    const int kListed = 150;
    std::vector<int64_t> pathIDs;
    for (int i = 1; i <= 2 * kListed; ++i)
        pathIDs.push_back(i);
    const std::string path = LinkedFile("long batch.assets", [](std::vector<LinkedObject*>& o) {
        // Index i holds path ID i + 1, so path ID 1 points to 2, 3 points to 4 and so on, and
        // every listed object brings in one that is not listed.
        for (size_t i = 0; i + 1 < o.size(); i += 2)
            o[i]->m_Immediate = o[i + 1];
    }, pathIDs);
    std::vector<int64_t> listed;
    for (int i = 0; i < kListed; ++i)
        listed.push_back(2 * i + 1);
    std::vector<InstanceID> ids(kListed, 0);
    PersistentManager& manager = GetPersistentManager();
    // lockedOut counts the callbacks during which the loading lock could not be taken.
    struct Seen
    {
        PersistentManager* manager;
        int calls = 0;
        int lockedOut = 0;
    } seen{&manager};
    LoadProgress progress;
    progress.callback = [](Object*, void* data) {
        Seen& s = *static_cast<Seen*>(data);
        ++s.calls;
        bool taken = false;
        // The lock is tried from another thread, because a try by the calling thread could succeed
        // on a re-entrant lock that it already holds.
        std::thread other([&] {
            taken = s.manager->TryLockLoading();
            if (taken)
                s.manager->UnlockLoading();
        });
        // The join has to come before taken is read; it also keeps the thread from outliving the
        // locals it refers to.
        other.join();
        s.lockedOut += taken ? 0 : 1;
    };
    progress.userData = &seen;
    Log().reads = 0;
    manager.Lock();
    EXPECT_FALSE(manager.LoadFileObjects(path, listed.data(), ids.data(), kListed, false, &progress));
    manager.Unlock();
    // Progress is reported for the 150 listed objects, while the reads also include the 150 they
    // reached.
    EXPECT_EQ(kListed, seen.calls);
    EXPECT_EQ(0, seen.lockedOut);
    EXPECT_EQ(2 * kListed, Log().reads.load());
    // Nothing has been integrated yet, so all 300 objects still wait in the table.
    ASSERT_EQ(static_cast<size_t>(2 * kListed), manager.GetLoadingEntryCount());
    for (int64_t pathID : pathIDs)
    {
        // This load did not ask for preallocated IDs, so its IDs stay in the maps and can be found
        // by path afterwards.
        const InstanceID id = manager.GetInstanceIDForPath(path, pathID);
        auto* object = static_cast<LinkedObject*>(manager.FindReadyLoadingObject(id));
        ASSERT_NE(nullptr, object) << "path ID " << pathID;
        EXPECT_EQ(pathID * 10, object->m_Value);
        EXPECT_TRUE(object->threadedSeen);
    }
    manager.IntegrateLoadedObjects();
    EXPECT_EQ(0u, manager.GetLoadingEntryCount());
    LinkedObject* last = Loaded(path, 2 * kListed - 1);
    ASSERT_NE(nullptr, last);
    // Both objects are loaded by now, so these lookups give the existing objects and show that the
    // link survived the growth of the table.
    EXPECT_EQ(Loaded(path, 2 * kListed), last->m_Immediate.GetTarget());
}

// A cleared loading table keeps nothing of what it held: the level's entries
// were in it when it was cleared, and the batches after find them gone however
// many clears follow (its clearing wraps round after a few hundred), while the
// level's objects, loaded meanwhile, are neither read nor entered again.
TEST_F(PersistentManagerLoading, AClearedLoadingTableStaysEmptyThroughManyClears)
{
    const std::string path = LinkedFile("cleared level.assets", [](std::vector<LinkedObject*>&) {});
    PersistentManager& manager = GetPersistentManager();
    const int64_t pathIDs[] = {1, 2, 5};
    InstanceID ids[3] = {};
    manager.Lock();
    ASSERT_FALSE(manager.LoadFileObjects(path, pathIDs, ids, 3, false, nullptr));
    manager.Unlock();
    ASSERT_EQ(3u, manager.GetLoadingEntryCount());
    // Integration empties the table and registers the three objects, which is why the rounds below
    // find nothing to load.
    manager.IntegrateLoadedObjects();
    Log().reads = 0;
    for (int round = 0; round < 600; ++round)
    {
        // A fresh list for each round leaves ids with the IDs of the first load, which are then
        // looked up in the table.
        InstanceID again[3] = {};
        manager.Lock();
        ASSERT_FALSE(manager.LoadFileObjects(path, pathIDs, again, 3, false, nullptr));
        manager.Unlock();
        ASSERT_EQ(0u, manager.GetLoadingEntryCount()) << "round " << round;
        for (InstanceID id : ids)
            ASSERT_EQ(nullptr, manager.FindLoadingObject(id)) << "round " << round << ", ID " << id;
    }
    EXPECT_EQ(0, Log().reads.load());
    for (int i = 0; i < 3; ++i)
    {
        auto* object = static_cast<LinkedObject*>(FindLoadedObject(ids[i]));
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(pathIDs[i] * 10, object->m_Value);
    }
}

// A batch's objects are read one after another through one reader: across
// the file's cache blocks, and past objects whose stored size is wrong, each
// gets its own values and its own size check.
TEST_F(PersistentManagerLoading, ABatchReadThroughOneReaderChecksEveryObjectOnItsOwn)
{
    const int kCount = 400;  // about 11 KB of object data: more than one cache block
    // The stored form of a linked object of the value and no references.
    auto stored = [](int32_t value, size_t size) {
        // The 28 bytes are the 4-byte value and two references of 12 bytes each, a file ID of 4
        // and a path ID of 8; zeros make a reference null.
        std::vector<uint8_t> bytes(28, 0);
        std::memcpy(bytes.data(), &value, sizeof(value));
        // A size of 32 adds four bytes of 0xEE, and a size of 24 leaves 8 of the last reference's
        // 12 bytes.
        bytes.resize(size, 0xEE);
        return bytes;
    };
    SerializedFileWriter writer;
    std::vector<std::pair<Object*, int64_t>> entries;
    for (int i = 1; i <= kCount; ++i)
    {
        if (i == 100)
            writer.AddRawObject(i, LinkedObject::kClassID, stored(1000, 32));  // 4 bytes never read
        else if (i == 250)
            writer.AddRawObject(i, LinkedObject::kClassID, stored(2500, 24));  // cut in its last reference
        else
            entries.emplace_back(NewLinked(i * 10), i);
    }
    const std::string path = WriteObjects("one reader.assets", writer, entries);
    std::vector<int64_t> pathIDs;
    for (int i = 1; i <= kCount; ++i)
        pathIDs.push_back(i);
    std::vector<InstanceID> ids(kCount, 0);
    PersistentManager& manager = GetPersistentManager();
    orvex::test::LogCapture log;
    manager.Lock();
    EXPECT_FALSE(manager.LoadFileObjects(path, pathIDs.data(), ids.data(), kCount, false, nullptr));
    manager.Unlock();
    // Both messages must appear exactly once: a second one would mean that the error of one object
    // had spread to those read after it.
    EXPECT_EQ(1u, log.CountContaining("(Read 28 bytes but expected 32 bytes)")) << log.AllText();
    EXPECT_EQ(1u, log.CountContaining("is corrupted!")) << log.AllText();
    for (int i = 1; i <= kCount; ++i)
    {
        auto* object = static_cast<LinkedObject*>(manager.FindReadyLoadingObject(ids[i - 1]));
        // Even the two objects of wrong size become ready. Their value is stored first, so it was
        // read before the data went wrong.
        ASSERT_NE(nullptr, object) << "path ID " << i;
        EXPECT_EQ(i == 100 ? 1000 : i == 250 ? 2500 : i * 10, object->m_Value) << "path ID " << i;
    }
    manager.IntegrateLoadedObjects();
}

// A file's batch of objects shares chunks of memory, yet each object is its
// own block of the objects' allocator: destroyed alone it gives back its own
// statistics at once, its neighbours keep their data, and the memory goes
// back with the last of them.
TEST_F(PersistentManagerLoading, ObjectsOfABatchShareMemoryAndAreDestroyedOneByOne)
{
    const int kCount = 600;  // more than one chunk of objects
    SerializedFileWriter writer;
    std::vector<std::pair<Object*, int64_t>> entries;
    for (int i = 1; i <= kCount; ++i)
        entries.emplace_back(NewLinked(i * 10), i);
    const std::string path = WriteObjects("shared memory.assets", writer, entries);
    std::vector<int64_t> pathIDs;
    for (int i = 1; i <= kCount; ++i)
        pathIDs.push_back(i);
    std::vector<InstanceID> ids(kCount, 0);
    BaseAllocator* objects = GetMemoryManager().GetAllocator(kMemBaseObject);
    ASSERT_NE(nullptr, objects);
    // Chunks and blocks are compared with the counts from before the load, since other objects may
    // be alive in the same allocator.
    const size_t chunksBefore = orvex::allocation::GetLiveBatchChunkCount();
    const int blocksBefore = objects->GetNumberOfAllocations();
    PersistentManager& manager = GetPersistentManager();
    manager.Lock();
    EXPECT_FALSE(manager.LoadFileObjects(path, pathIDs.data(), ids.data(), kCount, true, nullptr));
    manager.Unlock();
    manager.IntegrateLoadedObjects();
    std::vector<LinkedObject*> loaded;
    for (InstanceID id : ids)
    {
        loaded.push_back(static_cast<LinkedObject*>(FindLoadedObject(id)));
        ASSERT_NE(nullptr, loaded.back());
        // The 8 bytes in front of an object hold its block header, which marks it as part of a
        // batch.
        EXPECT_TRUE(orvex::allocation::IsBatchHeader(allocutil::Load64(reinterpret_cast<char*>(loaded.back()) - 8)));
        EXPECT_TRUE(objects->Contains(loaded.back()));
    }
    const size_t chunks = orvex::allocation::GetLiveBatchChunkCount() - chunksBefore;
    EXPECT_GE(chunks, 2u);
    // The upper bound allows 32 bytes on top of each object and one chunk that is not full; more
    // chunks would mean that memory is not being shared.
    EXPECT_LE(chunks, static_cast<size_t>(kCount) * (sizeof(LinkedObject) + 32) / orvex::allocation::kBatchChunkBytes + 1);
    const int blocksLoaded = objects->GetNumberOfAllocations();
    // A lower bound is enough here, as the load may leave other blocks in this allocator besides
    // the objects.
    EXPECT_GE(blocksLoaded - blocksBefore, kCount);

    // Every other object, alone.
    for (int i = 0; i < kCount; i += 2)
    {
        // The address is kept because the object is gone when the allocator is asked about it; it
        // is compared, not read through.
        void* memory = loaded[i];
        DestroySingleObject(loaded[i]);
        EXPECT_FALSE(objects->Contains(memory));
    }
    EXPECT_EQ(blocksLoaded - kCount / 2, objects->GetNumberOfAllocations());
    // The survivors are the neighbours of the destroyed objects, so every chunk is still in use
    // and none may be given back yet.
    EXPECT_EQ(orvex::allocation::GetLiveBatchChunkCount() - chunksBefore, chunks) << "each chunk holds live objects";
    for (int i = 1; i < kCount; i += 2)
    {
        // Index i belongs to path ID i + 1, hence the value (i + 1) * 10.
        ASSERT_EQ(loaded[i], FindLoadedObject(ids[i]));
        EXPECT_EQ((i + 1) * 10, loaded[i]->m_Value);
    }
    for (int i = 1; i < kCount; i += 2)
        DestroySingleObject(loaded[i]);
    EXPECT_EQ(blocksLoaded - kCount, objects->GetNumberOfAllocations());
    // With the last objects gone, the count is back to what it was before the load.
    EXPECT_EQ(chunksBefore, orvex::allocation::GetLiveBatchChunkCount());
}

TEST_F(PersistentManagerLoading, ListsSkipWhatIsLoadedAndCountProgress)
{
    const std::string path = LinkedFile("list.assets", [](std::vector<LinkedObject*>& o) {
        o[0]->m_Immediate = o[2];
    });
    PersistentManager& manager = GetPersistentManager();
    // Object 2 is loaded beforehand, so the list below mixes an object to load, a loaded one, the
    // null ID and path ID 9, which the file does not have.
    LinkedObject* already = Loaded(path, 2);
    ASSERT_NE(nullptr, already);
    const InstanceID ids[] = {manager.GetInstanceIDForPath(path, 1), already->GetInstanceID(), 0,
                              manager.GetInstanceIDForPath(path, 9)};
    InstanceID filtered[] = {ids[0], ids[1], ids[2], ids[3]};
    // Works in place and sets the IDs of loaded objects to 0 without closing the gap, so positions
    // in the list stay the same. That is why it gets a copy.
    manager.FilterUnloadedIDs(filtered, 4);
    EXPECT_EQ(ids[0], filtered[0]);
    EXPECT_EQ(0, filtered[1]);

    LoadProgress progress;
    float value = 0;
    progress.progress = &value;
    progress.total = 4;
    progress.weight = 1.0f;
    std::vector<Object*> reported;
    progress.callback = [](Object* object, void* list) { static_cast<std::vector<Object*>*>(list)->push_back(object); };
    progress.userData = &reported;
    manager.Lock();
    manager.LoadObjectsByID(ids, 4, &progress);
    manager.Unlock();
    EXPECT_FLOAT_EQ(1.0f, value);
    // Skipped IDs count as steps too, so the progress reaches its full value although the callback
    // ran for one object.
    EXPECT_EQ(4.0f, progress.done);
    ASSERT_EQ(1u, reported.size());
    // Read and ready, with the object its read reached, waiting to be taken.
    EXPECT_EQ(2u, manager.GetLoadingEntryCount());
    EXPECT_EQ(reported[0], manager.FindReadyLoadingObject(ids[0]));
    // The thread-safe lookup also sees ready entries of the loading table, while FindLoadedObject
    // knows an object only after integration.
    EXPECT_EQ(reported[0], InstanceIDToObjectThreadSafe(ids[0], 1));
    EXPECT_EQ(nullptr, FindLoadedObject(ids[0]));
    manager.IntegrateLoadedObjects();
    EXPECT_EQ(reported[0], FindLoadedObject(ids[0]));
    // Object 5 was never listed; it came in through the immediate reference of object 1 and was
    // integrated with it.
    EXPECT_NE(nullptr, FindLoadedObject(manager.GetInstanceIDForPath(path, 5)));

    // With a total of 0 the value written is 1.
    LoadProgress empty;
    // The total is left at its default, so Step must not divide by it.
    float emptyValue = 0;
    empty.progress = &emptyValue;
    empty.Step();
    EXPECT_EQ(1.0f, emptyValue);
}

// Path ID 1 has class ID 7, which is not registered, and no data; path ID 2 is an ordinary
// LinkedObject that must load in spite of it.
std::string FileWithAnUnknownClass(const std::string& name)
{
    SerializedFileWriter writer;
    writer.typeTrees = false;
    writer.AddRawObject(1, 7, {});
    return WriteObjects(name, writer, {{NewLinked(3), 2}});
}

TEST_F(PersistentManagerLoading, AnUnregisteredClassIsSkipped)
{
    PersistentManager& manager = GetPersistentManager();
    orvex::test::LogCapture log;
    // A whole-file load lists only classes that can be produced.
    const std::string whole = FileWithAnUnknownClass("unknown class.assets");
    manager.Lock();
    // Null lists and a count of -1 ask for the whole file, so the manager itself picks the objects
    // to load.
    EXPECT_FALSE(manager.LoadFileObjects(whole, nullptr, nullptr, -1, false, nullptr));
    manager.Unlock();
    EXPECT_EQ(0u, log.Count());
    EXPECT_NE(nullptr, manager.FindLoadingObject(manager.GetInstanceIDForPath(whole, 2)));
    // Emptying the table here keeps the entries of the first file apart from those of the second.
    manager.IntegrateLoadedObjects();
    EXPECT_NE(nullptr, FindLoadedObject(manager.GetInstanceIDForPath(whole, 2)));

    // Listed by ID, it is reported and the rest of the batch loads.
    const std::string listed = FileWithAnUnknownClass("unknown class again.assets");
    const InstanceID ids[] = {manager.GetInstanceIDForPath(listed, 1), manager.GetInstanceIDForPath(listed, 2)};
    manager.Lock();
    // The caller names the unknown object this time, so it cannot be left out silently as in the
    // whole-file load.
    manager.LoadObjectsByID(ids, 2, nullptr);
    manager.Unlock();
    EXPECT_TRUE(log.Contains("Could not produce class with ID 7")) << log.AllText();
    EXPECT_EQ(nullptr, manager.FindLoadingObject(ids[0]));
    EXPECT_NE(nullptr, manager.FindLoadingObject(ids[1]));
    manager.IntegrateLoadedObjects();
}

// A stored script component: its game object (none), m_Enabled, its script
// (fileID, pathID) and its name.
std::vector<uint8_t> StoredBehaviour(int32_t scriptFileID, int64_t scriptPathID)
{
    // Twelve zero bytes are the null reference to the game object, a file ID of 4 bytes and a path
    // ID of 8.
    std::vector<uint8_t> bytes(12, 0);
    // m_Enabled is one byte, filled up to four. With the script's 12 bytes and the name length of
    // 4 the whole record is 12 + 4 + 12 + 4 = 32 bytes.
    const uint8_t enabled[] = {1, 0, 0, 0};
    bytes.insert(bytes.end(), enabled, enabled + 4);
    const auto put = [&bytes](const void* value, size_t size) {
        const uint8_t* at = static_cast<const uint8_t*>(value);
        bytes.insert(bytes.end(), at, at + size);
    };
    put(&scriptFileID, 4);
    put(&scriptPathID, 8);
    const int32_t nameLength = 0;
    put(&nameLength, 4);
    return bytes;
}

TEST_F(PersistentManagerLoading, ScriptsInAnotherFileAreBoundByID)
{
    SerializedFileWriter writer;
    writer.typeTrees = false;
    const int32_t scripts = writer.AddExternal("library/scripts.assets");
    // The script is named twice, here in the file's own list of scripts and in the object's data,
    // and both must point to path ID 3 of the external file.
    const int script = writer.AddScriptReference(scripts, 3);
    writer.AddRawObject(1, 114, StoredBehaviour(scripts, 3), 114, script);
    const std::string path = orvex::test::TestPath("behaviours.assets");
    // The object is raw bytes, so there is nothing to destroy afterwards and WriteObjects is not
    // needed.
    ASSERT_TRUE(writer.WriteTo(path));
    PersistentManager& manager = GetPersistentManager();
    orvex::test::LogCapture log;
    Object* behaviour = DereferenceInstanceID(manager.GetInstanceIDForPath(path, 1));
    ASSERT_NE(nullptr, behaviour);
    ASSERT_EQ(114, behaviour->GetClassID());
    // The ID is looked up by path and must be the very one that the behaviour's script reference
    // was given.
    const InstanceID scriptID = manager.GetInstanceIDForPath("library/scripts.assets", 3);
    EXPECT_EQ(scriptID, static_cast<MonoBehaviour*>(behaviour)->GetScript().GetInstanceID());
    EXPECT_EQ(nullptr, FindLoadedObject(scriptID));  // bound without being loaded
    // The script is not there: the behaviour has no instance.
    EXPECT_EQ(nullptr, behaviour->GetCachedScriptingObject());
    EXPECT_TRUE(log.Contains("The referenced script on this Behaviour is missing!")) << log.AllText();
}

// Shared by the main thread and the loading thread without a lock of its own: the main thread
// fills ids before the start and touches the rest after the thread has ended.
struct BackgroundLoad
{
    std::vector<InstanceID> ids;
    IntegrationQueue queue{kMemSerialization, 8};
    std::vector<Object*> read;
};

void* LoadInBackground(void* data)
{
    BackgroundLoad& load = *static_cast<BackgroundLoad*>(data);
    PersistentManager& manager = GetPersistentManager();
    // The lock is held from the load until the entries are queued, so no other user of the manager
    // comes between the two.
    manager.Lock();
    LoadProgress progress;
    progress.total = static_cast<float>(load.ids.size());
    progress.callback = [](Object* object, void* list) { static_cast<std::vector<Object*>*>(list)->push_back(object); };
    progress.userData = &load.read;
    manager.LoadObjectsByID(load.ids.data(), static_cast<int>(load.ids.size()), &progress);
    // Queues what is in the loading table and not just the IDs asked for, so objects reached by a
    // reference are integrated as well.
    manager.QueueLoadingObjects(load.queue);
    manager.Unlock();
    return nullptr;
}

TEST_F(PersistentManagerLoading, ABackgroundLoadIsIntegratedOnTheMainThread)
{
    const std::string path = LinkedFile("background.assets", [](std::vector<LinkedObject*>& o) {
        o[0]->m_Immediate = o[1];
    });
    PersistentManager& manager = GetPersistentManager();
    BackgroundLoad load;
    load.ids = {manager.GetInstanceIDForPath(path, 1), manager.GetInstanceIDForPath(path, 5)};
    Thread thread;
    ASSERT_TRUE(thread.Run(&LoadInBackground, &load));
    thread.WaitForExit(false);
    EXPECT_EQ(2u, load.read.size());
    // Three instance IDs of 4 bytes each.
    EXPECT_EQ(12u, load.queue.GetUsedBytes());  // the two listed and the one reached

    std::vector<InstanceID> integrated;
    InstanceID id = 0;
    while (load.queue.Pop(id))
    {
        // TakeReadyObject expects the loading lock to be held and releases it itself, so the lock
        // is taken anew for every ID and the loop has no unlock.
        manager.LockLoading();
        if (Object* object = manager.TakeReadyObject(id))
            integrated.push_back(object->GetInstanceID());
    }
    EXPECT_EQ(3u, integrated.size());
    for (InstanceID loaded : integrated)
    {
        auto* object = static_cast<LinkedObject*>(FindLoadedObject(loaded));
        ASSERT_NE(nullptr, object);
        // Reading happened on the loading thread, but the object was woken once, when the main
        // thread took it.
        EXPECT_EQ(1, object->afterLoads);
        EXPECT_EQ(3, object->lastMode);
        EXPECT_FALSE(Thread::EqualsCurrentThreadID(object->threadedOn));  // read on the loading thread
    }
    EXPECT_EQ(0u, manager.GetLoadingEntryCount());
    // Taking an ID that is not ready releases the lock and answers null.
    manager.LockLoading();
    // The object was taken above and has no entry any more, so there is nothing to hand out under
    // its ID.
    EXPECT_EQ(nullptr, manager.TakeReadyObject(load.ids[0]));
    EXPECT_TRUE(manager.TryLockLoading());
    manager.UnlockLoading();
}

TEST_F(PersistentManagerLoading, ReloadingReadsTheStoredDataAgain)
{
    const std::string path = LinkedFile("reload.assets", [](std::vector<LinkedObject*>&) {});
    PersistentManager& manager = GetPersistentManager();
    LinkedObject* object = Loaded(path, 2);
    ASSERT_NE(nullptr, object);
    object->m_Value = -1;
    // The stored value goes into the existing object, replacing the -1, so pointers to it stay
    // valid.
    EXPECT_TRUE(manager.ReloadFromFile(*object));
    EXPECT_EQ(20, object->m_Value);
    // One wake-up comes from the first load and one from the reload.
    EXPECT_EQ(2, object->afterLoads);

    orvex::test::LogCapture log;
    LinkedObject* runtime = NewLinked(1);
    EXPECT_FALSE(manager.ReloadFromFile(*runtime));
    EXPECT_TRUE(log.Contains("Trying to reload asset from disk that is not stored on disk"));
    DestroySingleObject(runtime);

    // An ID whose file does not hold its path ID.
    LinkedObject* stray = NewLinked(2);
    const InstanceID strayID = stray->GetInstanceID();
    // The file is known but has no object 99, so the borrowed ID leads to a path ID that is not
    // stored. This is a different failure from a run-time object, which has no file at all.
    stray->SetInstanceID(manager.GetInstanceIDForPath(path, 99));
    EXPECT_FALSE(manager.ReloadFromFile(*stray));
    EXPECT_TRUE(log.Contains("Trying to reload asset but can't find object on disk"));
    // The ID it was produced with goes back first, so destruction does not work with the borrowed
    // one.
    stray->SetInstanceID(strayID);
    DestroySingleObject(stray);
}

TEST_F(PersistentManagerLoading, CollectingDependenciesLoadsWhatIsReferenced)
{
    const std::string path = LinkedFile("dependencies.assets", [](std::vector<LinkedObject*>& o) {
        o[0]->m_Next = PPtr<Object>(o[1]->GetInstanceID());
        o[1]->m_Next = PPtr<Object>(o[2]->GetInstanceID());
        o[2]->m_Next = PPtr<Object>(o[0]->GetInstanceID());
    });
    PersistentManager& manager = GetPersistentManager();
    LinkedObject* first = Loaded(path, 1);
    ASSERT_NE(nullptr, first);
    const InstanceID fifth = manager.GetInstanceIDForPath(path, 5);
    // m_Next is not an immediate reference, so loading object 1 left the objects behind it unread.
    EXPECT_EQ(nullptr, FindLoadedObject(fifth));
    std::set<InstanceID> ids;
    // Following the links 1 to 2 to 5 loads what is missing on the way. The link from 5 back to 1
    // adds nothing new, so the walk ends with three IDs.
    CollectDependencies(first, ids);
    EXPECT_EQ(3u, ids.size());
    EXPECT_NE(nullptr, FindLoadedObject(fifth));
}
}

namespace persistent_manager_loading_tests
{
// The loading thread asks for load-error texts (adding paths, opening files)
// while the main thread adds paths of its own: the tables change only under
// the main lock.
TEST_F(PersistentManagerLoading, LoadErrorTextsAreSafeFromTheLoadingThread)
{
    const std::string path = LinkedFile("error text.assets", [](std::vector<LinkedObject*>&) {});
    // The thread counts in empty, and the main thread reads it only after waiting for the thread
    // to end.
    struct Work
    {
        std::string path;
        int empty = 0;
    } work{path};
    Thread loader;
    loader.Run(
        [](void* data) -> void* {
            Work& w = *static_cast<Work*>(data);
            PersistentManager& manager = GetPersistentManager();
            // Odd rounds ask about the file that exists and even ones about a new absent path, so
            // the thread keeps opening files and adding paths.
            for (int i = 0; i < 2000; ++i)
                w.empty += manager.GetLoadErrorText(i % 2 ? w.path : "library/absent " + std::to_string(i)).empty();
            return nullptr;
        },
        &work);
    PersistentManager& manager = GetPersistentManager();
    // Each round uses a path not seen before, so this side also changes the tables while the
    // thread is working.
    for (int i = 0; i < 2000; ++i)
        EXPECT_GT(manager.GetInstanceIDForPath("library/main side " + std::to_string(i), 1), 0);
    loader.WaitForExit(false);
    // Neither the existing file nor the absent ones have an error text, so every one of the 2000
    // answers is empty.
    EXPECT_EQ(2000, work.empty);
}

// Looking an object up with its loading entry takes the loading lock before
// the object lock, as integration does (the thread sanitizer checks the order).
TEST_F(PersistentManagerLoading, ThreadSafeLookupsFollowTheLockOrder)
{
    const std::string path = LinkedFile("lock order.assets", [](std::vector<LinkedObject*>&) {});
    PersistentManager& manager = GetPersistentManager();
    InstanceID id = manager.GetInstanceIDForPath(path, 1);
    manager.Lock();
    // The object is read but not integrated, so the other thread can find it only through its
    // loading entry.
    manager.LoadObjectsByID(&id, 1, nullptr);
    manager.Unlock();
    struct Lookup
    {
        InstanceID id;
        Object* found = nullptr;
    } lookup{id};
    Thread other;
    other.Run(
        [](void* data) -> void* {
            Lookup& l = *static_cast<Lookup*>(data);
            l.found = InstanceIDToObjectThreadSafe(l.id, 1);
            return nullptr;
        },
        &lookup);
    other.WaitForExit(false);
    ASSERT_NE(nullptr, lookup.found) << "a ready loading object";
    manager.LockLoading();
    // Taking the object registers it and gives the loading lock back, so the lookup on the next
    // line can take that lock again.
    EXPECT_EQ(lookup.found, manager.TakeReadyObject(id));
    // The same object must be found after its entry is gone, now as a registered one.
    EXPECT_EQ(lookup.found, InstanceIDToObjectThreadSafe(id, 1));
}
}
