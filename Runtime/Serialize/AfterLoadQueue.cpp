#include "Runtime/Serialize/AfterLoadQueue.h"

#include <algorithm>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/MonoBehaviour.h"

namespace
{
enum
{
    kQueueGameObjectClass = 1,
    kQueueComponentClass = 2,
    kQueueGameManagerClass = 9,
    kQueueRigidbody2DClass = 50,
    kQueueCollider2DClass = 53,
    kQueueRigidbodyClass = 54,
    kQueueAnimatorClass = 95,
    kQueueTerrainDataClass = 156,
    kQueueCanvasClass = 223,
};

bool ByAscendingInstanceID(const AfterLoadQueue::Item& a, const AfterLoadQueue::Item& b)
{
    return a.instanceID < b.instanceID;
}

// The order of a script item: its script's execution order; 0 for an object
// that is gone, is no script component or has no script.
int ExecutionOrderOf(const AfterLoadQueue::Item& item)
{
    Object* object = DereferenceInstanceID(item.instanceID);
    if (object == nullptr || !IsDerivedFrom(object->GetClassID(), kMonoBehaviourClassID))
        return 0;
    return static_cast<const MonoBehaviour*>(object)->GetScriptExecutionOrder();
}
}

AfterLoadQueue::AfterLoadQueue(MemLabelId label)
{
    for (dynamic_array<Item>& group : m_Groups)
        group.set_memory_label(label);
}

int AfterLoadQueue::GetGroupOfClass(int classID)
{
    if (classID == kQueueAnimatorClass)
        return 6;
    if (classID == kMonoBehaviourClassID)
        return 8;
    if (classID == kQueueTerrainDataClass)
        return 7;
    if (classID == kQueueRigidbody2DClass || classID == kQueueRigidbodyClass)
        return 2;
    if (IsDerivedFrom(classID, kQueueCollider2DClass))
        return 3;
    if (classID == kQueueGameObjectClass)
        return 5;
    if (classID == kQueueCanvasClass)
        return 4;
    if (IsDerivedFrom(classID, kQueueComponentClass))
        return 5;
    if (IsDerivedFrom(classID, kQueueGameManagerClass))
        return 0;
    return 1;
}

void AfterLoadQueue::Reserve(size_t count)
{
    for (int group = 1; group < kGroupCount; ++group)
        m_Groups[group].reserve(count);
}

void AfterLoadQueue::Add(Object* object)
{
    if (object == nullptr)
        return;
    const int classID = object->GetClassID();
    m_Groups[GetGroupOfClass(classID)].push_back(Item{object, object->GetInstanceID(), classID});
}

void AfterLoadQueue::RegisterObjects()
{
    LockObjectRegistry();
    for (dynamic_array<Item>& group : m_Groups)
        for (Item& item : group)
            Object::SetClassIDAndRegister(item.object);
    UnlockObjectRegistry();
}

void AfterLoadQueue::CallOnAfterLoadSorted(int group, int mode)
{
    if (group < 0 || group >= kGroupCount)
        return;
    dynamic_array<Item>& items = m_Groups[group];
    std::sort(items.begin(), items.end(), &ByAscendingInstanceID);
    // By index: an OnAfterLoad may load further objects, never into this queue.
    for (size_t i = 0; i < items.size(); ++i)
        if (Object* object = DereferenceInstanceID(items[i].instanceID))
            object->OnAfterLoad(mode);
}

void AfterLoadQueue::CallAllOnAfterLoadSorted()
{
    for (int group = 0; group < kGroupCount; ++group)
        CallOnAfterLoadSorted(group, 3);
}

void AfterLoadQueue::CallAllCheckConsistency()
{
    // The game objects last: a component's repair may put itself back into
    // its game object's list, and the game object's own (one transform,
    // first) must see that list whole, or it makes up a transform while the
    // loaded one is still to come.
    for (const dynamic_array<Item>& items : m_Groups)
        for (size_t i = 0; i < items.size(); ++i)
            if (!IsDerivedFrom(items[i].classID, kQueueGameObjectClass))
                if (Object* object = DereferenceInstanceID(items[i].instanceID))
                    object->CheckConsistency();
    // Then every game object's list before any transform merge: a damaged
    // file may list one component in two game objects, and a merge destroys
    // the component while the other list, repaired later, still points at it.
    // Once each list holds only what its game object owns, a merged
    // transform is in no list but its owner's.
    enum Pass { kLists, kTransforms };
    for (const Pass pass : {kLists, kTransforms})
        for (const dynamic_array<Item>& items : m_Groups)
            for (size_t i = 0; i < items.size(); ++i)
                if (IsDerivedFrom(items[i].classID, kQueueGameObjectClass))
                    if (Object* object = DereferenceInstanceID(items[i].instanceID);
                        object != nullptr && object->IsDerivedFrom<GameObject>())
                    {
                        // Cast on the object's own class, not the queued one.
                        GameObject& gameObject = static_cast<GameObject&>(*object);
                        if (pass == kLists)
                            gameObject.RepairComponentList();
                        else
                            gameObject.RepairTransformEntries();
                    }
}

void AfterLoadQueue::CallOnAfterLoad(int mode, bool checkConsistency)
{
    dynamic_array<Item>& scripts = m_Groups[kScriptGroup];
    if (scripts.size() > 1)
    {
        struct Keyed
        {
            int order;
            Item item;
        };
        dynamic_array<Keyed> keyed(kMemTempAlloc);
        keyed.reserve(scripts.size());
        for (const Item& item : scripts)
            keyed.push_back(Keyed{ExecutionOrderOf(item), item});
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.order != b.order)
                return a.order < b.order;
            return a.item.instanceID > b.item.instanceID;
        });
        for (size_t i = 0; i < scripts.size(); ++i)
            scripts[i] = keyed[i].item;
    }
    // Every repair of the batch before any wake-up: an object woken early
    // (a collider wakes before game objects) may walk what a later group's
    // repair would fix.
    if (checkConsistency)
        CallAllCheckConsistency();
    for (const dynamic_array<Item>& items : m_Groups)
        for (size_t i = 0; i < items.size(); ++i)
            if (Object* object = DereferenceInstanceID(items[i].instanceID))
                object->OnAfterLoad(mode);
}

void AfterLoadQueue::ClearGroup(int group)
{
    if (group >= 0 && group < kGroupCount)
        m_Groups[group].clear();
}

void AfterLoadQueue::Clear()
{
    for (int group = 0; group < kGroupCount; ++group)
        ClearGroup(group);
}

size_t AfterLoadQueue::GetItemCount() const
{
    size_t count = 0;
    for (const dynamic_array<Item>& group : m_Groups)
        count += group.size();
    return count;
}

void AfterLoadQueue::CallOnAfterLoad(Object& object, int mode)
{
    object.OnAfterLoad(mode);
}
