#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class AfterLoadQueue;
class Transform;
class UnusedAssetCollector;
struct MessageIdentifier;
struct MessageData;

// Bits of a game object's supported-messages mask: which engine messages its
// components want delivered (each component class sets its own bits).
enum SupportedMessages : uint32_t
{
    kHasCollisionStay = 1 << 0,
    kHasCollisionEnterExit = 1 << 1,
    kTransformChangedListener = 1 << 3,
    kHasOnWillRenderObject = 1 << 4,
    kHasNavMeshObstacle = 1 << 5,
    kHasOnAnimatorMove = 1 << 6,
    kHasOnAnimatorIK = 1 << 7,
    kHasCollision2D = 1 << 8,
    kHasTriggerStay = 1 << 9,
};

// The scene entity: a named container of components with a layer, a tag and
// its own active flag. Entry 0 of a consistent component list is its Transform
// (or RectTransform). Every game object active in the hierarchy is in one of
// two global lists: the tagged one (tag not 0) or the untagged one.
class GameObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(GameObject, EditorExtension, 1)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct ComponentPair
    {
        DECLARE_SERIALIZE(pair)
        int32_t classID;
        ImmediatePtr<Component> component;

        int GetClassID() const { return classID; }
        Component* GetComponentPtr() const { return component.GetTarget(); }
    };
    typedef dynamic_array<ComponentPair> Container;

    GameObject(MemLabelId label, ObjectCreationMode mode);
    ~GameObject() override;

    // ---- object-model slots
    // Refreshes the message mask and the active-list membership.
    void OnAfterLoad(int mode) override;
    // Load-time repairs of the component list: RepairComponentList, then
    // RepairTransformEntries.
    void CheckConsistency() override;
    // The list's own repairs: duplicates, unavailable and null entries, and
    // components that belong elsewhere go; unowned ones are taken. Destroys
    // nothing loaded, so every game object of a batch gets it before any
    // transform merge: a merged transform is then listed by its owner alone.
    void RepairComponentList();
    // Exactly one transform, first: extra ones are merged and destroyed.
    void RepairTransformEntries();
    // Layer and tag back to 0.
    void Reset() override;
    const char* GetName() const override { return m_Name.c_str(); }
    void SetName(const char* name) override;
    // Also passes the flags to every component.
    void SetHideFlags(uint32_t flags) override;

    // ---- the component list
    int GetComponentCount() const { return static_cast<int>(m_Component.size()); }
    Component& GetComponentAtIndex(int index) const { return *m_Component[static_cast<size_t>(index)].component; }
    Component* GetComponentPtrAtIndex(int index) const { return m_Component[static_cast<size_t>(index)].component; }
    int GetComponentClassIDAtIndex(int index) const { return m_Component[static_cast<size_t>(index)].classID; }
    const Container& GetComponentContainer() const { return m_Component; }
    // For cloning and loading, which build the list themselves.
    Container& GetComponentContainerInternal() { return m_Component; }

    // Appends the component and tells everyone (hide flags, owner, OnAfterLoad
    // with 8 or 0, "OnDidAddComponent", the message mask).
    void AddComponentInternal(Component* component);
    // Appends and sets the owner only.
    void AddComponentWithoutNotification(Component* component);
    // Removes the entry keeping the order, detaches the component, sends
    // "OnDidRemoveComponent" and refreshes the mask.
    void RemoveComponentAtIndex(int index);
    int GetComponentIndex(const Component* component) const;
    Component* FindComponentWithExactClassID(int classID) const;
    // The first Transform or RectTransform entry.
    // The entries' class IDs set from their components, for a game object of
    // a batch being read (the first repair of CheckConsistency, done before
    // anything of the batch is integrated: lookups by class trust them).
    void RepairEntryClassIDs();
    Transform* GetTransformComponent() const;
    Transform& GetComponentTransform() const { return *GetTransformComponent(); }
    // The first component derived from classID.
    Component* QueryComponentByClassID(int classID) const;
    template<class T>
    T* QueryComponent() const
    {
        return static_cast<T*>(QueryComponentByClassID(T::GetClassIDStatic()));
    }
    int CountDerivedComponents(int classID) const;
    // The first component whose class derives from a class that classID conflicts with.
    Component* FindConflictingComponent(int classID) const;

    // ---- activity
    // Active in the hierarchy: its own flag, not persistent, and an active
    // parent. The cached answer inline; the walk fills the cache.
    bool IsActive() const
    {
        return m_IsActiveCached != kActiveCacheUnknown ? m_IsActiveCached != 0 : IsActiveFillingCache();
    }
    // The same walk without using or filling the cache.
    bool IsActiveUncached() const;
    bool IsSelfActive() const { return m_IsActive; }
    void Activate();
    void Deactivate(int kind = kNormalDeactivate);
    void SetActive(bool state);
    // Re-runs the propagation after a change of parent (known state only).
    void ReevaluateActivation();
    bool IsActivating() const { return m_IsActivating; }
    bool IsDestroying() const { return m_IsDestroying; }
    // Sets the being-destroyed flag and tells every component.
    void MarkBeingDestroyed();

    // ---- other
    uint32_t GetLayer() const { return m_Layer; }
    uint32_t GetLayerMask() const { return 1u << m_Layer; }
    // Refuses layers of 32 and above; sends "OnLayersChanged".
    void SetLayer(uint32_t layer);
    uint16_t GetTag() const { return m_Tag; }
    // Moves the object between the active lists only at its next OnAfterLoad
    // or activation change.
    void SetTag(uint16_t tag) { m_Tag = tag; }

    void SendMessageToComponents(const MessageIdentifier& message, MessageData& data);
    bool WillHandleMessage(const MessageIdentifier& message);
    uint32_t GetSupportedMessages() const { return m_SupportedMessages; }
    void RefreshSupportedMessages();

    // Layer, tag, own active flag and name; the active cache becomes unknown.
    void CopySettingsFrom(const GameObject& other);
    // Marks every component as in use for the sweep for unused assets.
    void MarkComponentsReachable(UnusedAssetCollector& collector) const;

    // Keeps one transform component (merging extra ones into it) and moves it
    // to entry 0; adds one when there is none. True when exactly one was found.
    bool EnsureUniqueTransform(bool keepLast, bool force);

    ListNode<GameObject>& GetActiveGONode() { return m_ActiveGONode; }

private:
    static constexpr uint8_t kActiveCacheUnknown = 0xFF;
    bool IsActiveFillingCache() const;
    void PropagateActivation(int kind);
    void PropagateActivationToHierarchy(int kind, AfterLoadQueue& queue);
    void UpdateActiveGONode();
    int FindTransformIndex(int start) const;
    bool EnsureUniqueTransformCounting(bool keepLast, bool force, int& found);

    Container m_Component;
    uint32_t m_Layer;
    uint16_t m_Tag;
    bool m_IsActive;
    mutable uint8_t m_IsActiveCached;
    bool m_IsDestroying;
    bool m_IsActivating;
    uint32_t m_SupportedMessages;
    InternedString m_Name;
    ListNode<GameObject> m_ActiveGONode;
};

typedef List<ListNode<GameObject>> GameObjectList;

// The two lists of active game objects (created with the class registry).
struct ActiveGameObjectLists
{
    GameObjectList* tagged;
    GameObjectList* untagged;
};
ActiveGameObjectLists GetActiveGameObjectLists();

// Every game object exists in play mode.
inline bool IsWorldPlaying()
{
    return true;
}

// Merges transform from into to: listener flag, parent slot and children move
// over; with copyValues the local values too.
void MergeTransformInto(Transform& from, Transform& to, bool copyValues);

inline Component* Component::QueryComponentByClassID(int classID) const
{
    GameObject* gameObject = m_GameObject.GetTarget();
    return gameObject != nullptr ? gameObject->QueryComponentByClassID(classID) : nullptr;
}
