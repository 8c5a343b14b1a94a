/*
 * Checks that objects are deleted in batches of at most 256, either at once on the calling thread
 * or later on a deleter thread. A class whose destructor records its thread shows where each
 * object was freed. Removal from the object lookup and the destructor call are separate moments:
 * lookups are checked right after submission, but destructor totals for the deleter only after
 * StopBatchDelete. The counters are shared by the tests and reset in SetUp.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/ConcurrentRuns.h"
#include "tests/support/SceneFixtures.h"

namespace batch_delete_tests
{
// Where its destructor ran; it stands in for SpeedTreeWindAsset (228).
std::atomic<int> g_Destroyed{0};
std::atomic<int> g_DestroyedOnDeleter{0};
std::atomic<int> g_DestroyedOnMain{0};

// Each destruction raises the total and, depending on the thread, one of the other two counters.
// The counters are atomic because the main thread and the deleter both reach them.
class Recorded : public NamedObject
{
    REGISTER_DERIVED_CLASS(Recorded, NamedObject, 228)
public:
    Recorded(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~Recorded() override
    {
        // Zero-filled, so a failed name lookup leaves an empty name that does not match the
        // deleter's.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // Thread names are cut at 15 characters.
        if (std::strncmp(name, "BatchDeleteObjects", 15) == 0)
            ++g_DestroyedOnDeleter;
        if (Thread::CurrentThreadIsMainThread())
            ++g_DestroyedOnMain;
        ++g_Destroyed;
    }
};
}

namespace batch_delete_tests
{
IMPLEMENT_REGISTER_CLASS(Recorded, nullptr, nullptr, nullptr)

namespace
{
// The swap happens during static initialisation, before a test calls Produce with this class ID
// and expects a Recorded.
const bool g_Replaced = (ReplacePlaceholderClass(Recorded::kClassID, &RegisterClass_Recorded), true);

using namespace orvex::test;

class BatchDeleteTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        g_Destroyed = g_DestroyedOnDeleter = g_DestroyedOnMain = 0;
    }
    void TearDown() override
    {
        // The deleter is stopped before the scene goes away. Tests that have already stopped it,
        // or never started it, pass through here too.
        StopBatchDelete();
        SceneTest::TearDown();
    }
};

// Returns IDs and not pointers, because the tests look the objects up again after they have been
// deleted.
std::vector<InstanceID> MakeRecorded(int count)
{
    std::vector<InstanceID> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(Object::Produce(Recorded::kClassID, 0, kMemBaseObject, kCreateDefault)->GetInstanceID());
    return ids;
}

// The capacities come oldest first: after 600 IDs the last three are 256, 256 and 88.
std::vector<uint32_t> RecentCapacities(size_t count)
{
    std::vector<uint32_t> capacities(count);
    GetRecentDeleteBatchCapacities(capacities.data(), count);
    capacities.resize(count);
    return capacities;
}

TEST_F(BatchDeleteTest, SixHundredIDsGoInBatchesOf256_256And88)
{
    for (bool threaded : {false, true})
    {
        if (threaded)
            StartBatchDelete();
        EXPECT_EQ(threaded, IsBatchDeleteRunning());
        // Only the total is reset for each pass. The per-thread counters run on, so at the end the
        // unthreaded pass accounts for the 598 on the main thread and the threaded pass for the
        // 598 on the deleter.
        g_Destroyed = 0;
        std::vector<InstanceID> ids = MakeRecorded(598);
        // The two IDs without an object land in the first and the second batch. They still take up
        // room: 598 + 2 = 600 = 256 + 256 + 88.
        ids.insert(ids.begin() + 10, 0);      // no object
        ids.insert(ids.begin() + 300, -777);  // not loaded
        // The submission count is never reset here, so the tests compare differences.
        const size_t submitted = GetSubmittedDeleteBatchCount();
        BatchDeleteObjects(ids.data(), ids.size());
        EXPECT_EQ(submitted + 3, GetSubmittedDeleteBatchCount());
        EXPECT_EQ((std::vector<uint32_t>{256, 256, 88}), RecentCapacities(3));
        // Out of the engine at once; freed by the deleter, or at once without it.
        for (InstanceID id : ids)
            EXPECT_EQ(nullptr, FindLoadedObject(id));
        // Queued batches are finished by the time this returns, which makes the exact total below
        // valid in both modes.
        StopBatchDelete();
        EXPECT_EQ(598, g_Destroyed.load());
    }
    EXPECT_EQ(598, g_DestroyedOnDeleter.load());
    EXPECT_EQ(598, g_DestroyedOnMain.load());
}

TEST_F(BatchDeleteTest, AHierarchyIsDestroyedThroughTheDeleter)
{
    StartBatchDelete();
    // 100 game objects of three objects each: 300 in batches of 256 and 44.
    GameObject& root = MakeGameObject("root");
    std::vector<InstanceID> ids = {root.GetInstanceID()};
    for (int i = 0; i < 99; ++i)
    {
        // Game object, transform and listener make three objects for each child; the root gets its
        // listener after the loop.
        GameObject& child = MakeGameObject("child", root.GetTransformComponent());
        AddTestComponent<TestListener>(child);
        ids.push_back(child.GetInstanceID());
    }
    AddTestComponent<TestListener>(root);
    const size_t submitted = GetSubmittedDeleteBatchCount();
    DestroyObjectChecked(&root);
    EXPECT_EQ(submitted + 2, GetSubmittedDeleteBatchCount());
    EXPECT_EQ((std::vector<uint32_t>{256, 44}), RecentCapacities(2));
    for (InstanceID id : ids)
        EXPECT_EQ(nullptr, FindLoadedObject(id));
    StopBatchDelete();
}

TEST_F(BatchDeleteTest, ABatchReservedWhileAnotherIsOpenIsDeletedAtOnce)
{
    StartBatchDelete();
    std::vector<InstanceID> ids = MakeRecorded(2);
    DeleteBatch outer = ReserveDeleteBatch(1);
    // The outer batch is still open, so this one stays outside the stream. Its capacity is cut
    // from 1000 to 256, so a caller with more objects needs several batches.
    DeleteBatch inner = ReserveDeleteBatch(1000);
    EXPECT_TRUE(outer.inStream);
    EXPECT_FALSE(inner.inStream);
    EXPECT_EQ(256u, inner.capacity);
    outer.Add(FindLoadedObject(ids[0]));
    inner.Add(FindLoadedObject(ids[1]));
    // A null object is accepted but takes no slot.
    inner.Add(nullptr);
    EXPECT_EQ(1u, inner.count);
    SubmitDeleteBatch(inner);
    // Only the inner object is gone by now; the outer batch has not been submitted yet.
    EXPECT_EQ(1, g_Destroyed.load());
    EXPECT_EQ(nullptr, inner.objects);
    SubmitDeleteBatch(outer);
    // The lookup fails as soon as the batch is submitted, while the destructor count is read only
    // after the stop.
    EXPECT_EQ(nullptr, FindLoadedObject(ids[0]));
    StopBatchDelete();
    EXPECT_EQ(2, g_Destroyed.load());
    EXPECT_EQ(1, g_DestroyedOnDeleter.load());
}

// Batches are submitted from any thread; every submission is counted.
TEST_F(BatchDeleteTest, BatchesFromManyThreadsAreAllCounted)
{
    StartBatchDelete();
    const size_t before = GetSubmittedDeleteBatchCount();
    RunHereAndOnThreads(2, [] {
        for (int i = 0; i < 2000; ++i)
        {
            // Nothing is added, so empty batches count as submissions too: three threads with 2000
            // each make 6000.
            DeleteBatch batch = ReserveDeleteBatch(1);
            SubmitDeleteBatch(batch);
        }
    });
    EXPECT_EQ(before + 6000, GetSubmittedDeleteBatchCount());
}
}
}
