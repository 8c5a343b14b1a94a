#pragma once
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
typedef int32_t InstanceID;

// The objects of one batch that was just read (a scene, a bundle's contents, a
// cloned hierarchy, the global managers), in nine groups by class, so that
// they become visible and are woken in an order that works: managers, assets,
// physics bodies, colliders, canvases, game objects and components, animators,
// terrain data and scripts last.
class AfterLoadQueue
{
public:
    enum { kGroupCount = 9, kGameManagerGroup = 0, kScriptGroup = 8 };

    struct Item
    {
        Object* object;
        InstanceID instanceID;
        int32_t classID;
    };

    explicit AfterLoadQueue(MemLabelId label);
    AfterLoadQueue(const AfterLoadQueue&) = delete;
    AfterLoadQueue& operator=(const AfterLoadQueue&) = delete;

    // Room for count items in each of groups 1 to 8.
    void Reserve(size_t count);
    // Appends {object, its instance ID, its class ID} to its class's group.
    void Add(Object* object);
    // Under the object lock, every item in group order: its class ID written
    // into its header and its entry in the instance-ID map.
    void RegisterObjects();
    // The group sorted by ascending instance ID, then OnAfterLoad(mode) on each
    // object still found by its ID.
    void CallOnAfterLoadSorted(int group, int mode);
    // CallOnAfterLoadSorted(group, 3) for every group in order.
    void CallAllOnAfterLoadSorted();
    // CheckConsistency on every object still found by its ID, group by group,
    // the game objects after every other object, in two rounds: every game
    // object's component list, then every one's transforms. The load-time
    // repairs, before anything walks what was loaded.
    void CallAllCheckConsistency();
    // Every group in order, in the order of adding, except the scripts, which
    // go by their script's execution order and, for equal orders, by
    // descending instance ID. With checkConsistency, CallAllCheckConsistency
    // before the first
    // OnAfterLoad(mode) call. Objects are resolved by ID for each call, so one
    // destroyed meanwhile is skipped.
    void CallOnAfterLoad(int mode, bool checkConsistency);
    void ClearGroup(int group);
    void Clear();

    const dynamic_array<Item>& GetGroup(int group) const { return m_Groups[group]; }
    size_t GetItemCount() const;

    // The group of a class ID.
    static int GetGroupOfClass(int classID);
    // The plain virtual call on one object.
    static void CallOnAfterLoad(Object& object, int mode);

private:
    dynamic_array<Item> m_Groups[kGroupCount];
};
