#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Serialize/AfterLoadQueue.h"

namespace after_load_queue_tests
{
// An object that answers any class ID and records its calls, so that the
// queue's order can be watched for the engine's real class IDs. A script
// component underneath, since the queue asks those for their script's order.
class CallRecorder : public MonoBehaviour
{
public:
    CallRecorder(int classID, std::vector<int>* log)
        : MonoBehaviour(kMemBaseObject, kCreateDefault), m_ClassID(classID), m_Log(log)
    {
    }
    int GetClassID() const override { return m_ClassID; }
    void OnAfterLoad(int mode) override
    {
        // Logged before the destruction below, so the log shows this object even when it takes
        // another one down.
        m_Log->push_back(GetInstanceID());
        m_LastMode = mode;
        if (m_DestroyOnLoad != 0)
            if (Object* other = FindLoadedObject(m_DestroyOnLoad))
                DestroySingleObject(other);
    }
    // The negated ID tells a check from a wake-up in the same log, which requires the tests to use
    // positive IDs.
    void CheckConsistency() override { m_Log->push_back(-GetInstanceID()); }

    int m_LastMode = -1;
    // Zero means that waking this object destroys nothing.
    InstanceID m_DestroyOnLoad = 0;

private:
    int m_ClassID;
    std::vector<int>* m_Log;
};

CallRecorder* NewRecorder(int classID, InstanceID id, std::vector<int>* log)
{
    void* memory = AllocateWithLabel(sizeof(CallRecorder), 16, kMemBaseObject, kAllocateOptionNone, "", __LINE__);
    CallRecorder* object = new (memory) CallRecorder(classID, log);
    object->SetInstanceID(id);
    return object;
}

// Reads the ID through each pointer, so an object that is already destroyed must not be in the
// list.
void DestroyAll(const std::vector<CallRecorder*>& objects)
{
    for (CallRecorder* object : objects)
        if (FindLoadedObject(object->GetInstanceID()) == object)
            DestroySingleObject(object);
}

TEST(AfterLoadQueue, GroupsWakeInClassOrder)
{
    // Manager, texture, rigid body, 2D collider, canvas, game object,
    // transform, animator, terrain data, script: added in reverse.
    const int classes[] = {5, 28, 54, 61, 223, 1, 4, 95, 156, 114};
    // Parallel to the class list; the game object and the transform share group 5.
    const int groups[] = {0, 1, 2, 3, 4, 5, 5, 6, 7, 8};
    std::vector<int> log;
    std::vector<CallRecorder*> objects;
    AfterLoadQueue queue(kMemTempAlloc);
    for (int i = 9; i >= 0; --i)
    {
        EXPECT_EQ(groups[i], AfterLoadQueue::GetGroupOfClass(classes[i])) << classes[i];
        // IDs rise with the expected wake order, from 1000 for the manager to 1018 for the script,
        // so a correct log is simply ascending. Adding runs backwards, which makes objects[0] the
        // script.
        objects.push_back(NewRecorder(classes[i], 1000 + 2 * i, &log));
        queue.Add(objects.back());
    }
    EXPECT_EQ(10u, queue.GetItemCount());
    queue.RegisterObjects();
    for (CallRecorder* object : objects)
    {
        EXPECT_EQ(object, FindLoadedObject(object->GetInstanceID()));
        EXPECT_EQ(object->GetClassID(), object->GetCachedClassID());
    }

    queue.CallAllOnAfterLoadSorted();
    EXPECT_EQ((std::vector<int>{1000, 1002, 1004, 1006, 1008, 1010, 1012, 1014, 1016, 1018}), log);
    EXPECT_EQ(3, objects[0]->m_LastMode);

    log.clear();
    // The 8 is the mode, not a group. Group 5 was added as 1012, 1010 but still wakes as 1010,
    // 1012, because the sorted call before it left the stored items in ID order.
    queue.CallOnAfterLoad(8, false);
    EXPECT_EQ((std::vector<int>{1000, 1002, 1004, 1006, 1008, 1010, 1012, 1014, 1016, 1018}), log);
    EXPECT_EQ(8, objects[0]->m_LastMode);
    DestroyAll(objects);
}

TEST(AfterLoadQueue, EqualScriptOrdersGoByDescendingIDsUnlessSorted)
{
    std::vector<int> log;
    std::vector<CallRecorder*> objects = {NewRecorder(114, 2010, &log), NewRecorder(114, 2030, &log),
                                          NewRecorder(114, 2020, &log), NewRecorder(28, 2002, &log),
                                          NewRecorder(28, 2000, &log)};
    AfterLoadQueue queue(kMemTempAlloc);
    for (CallRecorder* object : objects)
        queue.Add(object);
    queue.RegisterObjects();

    // Groups 0-7 keep the order of adding; scripts with the same execution
    // order run from the highest ID down.
    queue.CallOnAfterLoad(3, false);
    EXPECT_EQ((std::vector<int>{2002, 2000, 2030, 2020, 2010}), log);

    log.clear();
    // Here the group comes first and the mode second. Running group 8 before group 1 puts the
    // scripts ahead of the textures in the log.
    queue.CallOnAfterLoadSorted(8, 3);
    queue.CallOnAfterLoadSorted(1, 3);
    EXPECT_EQ((std::vector<int>{2010, 2020, 2030, 2000, 2002}), log);

    // Consistency checks of a group come before its wake-up calls.
    log.clear();
    // Only the textures stay queued; the scripts live on until DestroyAll.
    queue.ClearGroup(8);
    queue.CallOnAfterLoad(3, true);
    EXPECT_EQ((std::vector<int>{-2000, -2002, 2000, 2002}), log);
    DestroyAll(objects);
}

TEST(AfterLoadQueue, AnObjectDestroyedByAnEarlierOneIsSkipped)
{
    std::vector<int> log;
    CallRecorder* manager = NewRecorder(5, 3000, &log);
    CallRecorder* texture = NewRecorder(28, 3002, &log);
    CallRecorder* script = NewRecorder(114, 3004, &log);
    // Sets up a chain: the manager destroys the texture, which would have destroyed the script.
    // Since the texture is gone before its turn, it never wakes and the script survives to log
    // 3004.
    manager->m_DestroyOnLoad = 3002;
    texture->m_DestroyOnLoad = 3004;
    AfterLoadQueue queue(kMemTempAlloc);
    queue.Add(script);
    queue.Add(texture);
    queue.Add(manager);
    queue.RegisterObjects();
    queue.CallOnAfterLoad(3, false);
    EXPECT_EQ((std::vector<int>{3000, 3004}), log);
    EXPECT_EQ(nullptr, FindLoadedObject(3002));
    EXPECT_EQ(script, FindLoadedObject(3004));

    queue.Clear();
    EXPECT_EQ(0u, queue.GetItemCount());
    // The texture is left out because its pointer no longer refers to a live object.
    DestroyAll({manager, script});
}
}
