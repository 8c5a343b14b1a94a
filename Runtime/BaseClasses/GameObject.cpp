/*
 * Implements the game object: a component list with cached class IDs, an active state inherited
 * through the transform parents, and messages to the components. Switching an object on or off
 * recomputes the cached state down the hierarchy, queues newly active components and calls their
 * OnAfterLoad once the walk is over. Active objects are linked into one of two global lists, by
 * whether they have a tag; the class's initialize and cleanup hooks create and destroy these
 * lists. CheckConsistency mends the component list first and the transforms second.
 */
#include "Runtime/BaseClasses/GameObject.h"

#include <algorithm>

#include "Runtime/BaseClasses/ComponentRequirement.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/UnusedAssetCollector.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/RectTransform.h"

namespace
{
// Not a class of the engine table, which has no row 17. RepairComponentList destroys an
// unavailable component whose entry has this ID by its instance ID and logs no error.
enum { kClassIDUnloadedComponent = 17 };
// Hide flags of a component that another game object claims.
enum : uint32_t { kHideFlagsOfStrayComponent = 61 };

// Both lists are null before the post-initialize hook and again after cleanup, so users have to
// test them.
GameObjectList* g_TaggedGameObjects = nullptr;
GameObjectList* g_UntaggedGameObjects = nullptr;

void CreateActiveGameObjectLists()
{
    // Each list is tested on its own, so a repeated call keeps the lists that exist together with
    // their linked nodes.
    if (g_TaggedGameObjects == nullptr)
        g_TaggedGameObjects = ORVEX_NEW(GameObjectList, kMemBaseObject)();
    if (g_UntaggedGameObjects == nullptr)
        g_UntaggedGameObjects = ORVEX_NEW(GameObjectList, kMemBaseObject)();
}

void DestroyActiveGameObjectLists()
{
    // Game objects still alive keep unlinked nodes.
    ORVEX_DELETE(g_TaggedGameObjects, kMemBaseObject);
    ORVEX_DELETE(g_UntaggedGameObjects, kMemBaseObject);
    // The null pointers make UpdateActiveGONode skip linking from here on, and let a later
    // initialization create new lists.
    g_TaggedGameObjects = nullptr;
    g_UntaggedGameObjects = nullptr;
}

void GameObjectPostInitialize()
{
    CreateActiveGameObjectLists();
}

void GameObjectCleanup()
{
    DestroyActiveGameObjectLists();
    // The message registry goes with the game-object class.
    DestroyEngineMessageTable();
}

// Compares exact IDs (4 and 224) and not ancestry, so a further transform class would have to be
// added here to be recognised.
bool IsTransformClassID(int classID)
{
    return classID == Transform::kClassID || classID == UI::RectTransform::kClassID;
}

// The data carries the component that was added or removed; on removal of an empty entry it is
// null.
void SendComponentMessage(GameObject& gameObject, const MessageIdentifier& message, Component* component)
{
    MessageData data;
    data.SetData(component, Component::kClassID);
    gameObject.SendMessageToComponents(message, data);
}
}

IMPLEMENT_REGISTER_CLASS(GameObject, &GameObjectPostInitialize, nullptr, &GameObjectCleanup)
IMPLEMENT_OBJECT_SERIALIZE(GameObject)

template<class TransferFunction>
void GameObject::ComponentPair::Transfer(TransferFunction& transfer)
{
    // The two members are stored under the names first and second, not under their C++ names.
    transfer.Transfer(classID, CommonString(first));
    transfer.Transfer(component, CommonString(second));
}
INSTANTIATE_TEMPLATE_TRANSFER(GameObject::ComponentPair)

GameObject::GameObject(MemLabelId label, ObjectCreationMode mode)
    : EditorExtension(label, mode)
    , m_Component(label)
    , m_Layer(0)
    , m_Tag(0)
    , m_IsActive(false)
    , m_IsActiveCached(kActiveCacheUnknown)
    , m_IsDestroying(false)
    , m_IsActivating(false)
    , m_SupportedMessages(0)
    , m_ActiveGONode(this)
{
}

GameObject::~GameObject()
{
}

template<class TransferFunction>
void GameObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The version check at the end depends on this number. It has to follow the transfer of
    // m_IsActive, which would otherwise overwrite the corrected flag.
    transfer.SetVersion(4);
    // Copies and clones rebuild the component list themselves.
    if ((transfer.GetFlags() & kDontTransferGameObjectLinks) == 0)
        transfer.Transfer(m_Component, "m_Component", kGameObjectLinkMetaFlags);
    transfer.Transfer(m_Layer, "m_Layer");
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_Tag, "m_Tag");
    transfer.Transfer(m_IsActive, "m_IsActive");
    // Stored data older than version 4 had no own active flag for assets.
    if (transfer.IsVersionSmallerOrEqual(3) && IsPersistent())
        m_IsActive = true;
}

// ---- object-model slots

void GameObject::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    RefreshSupportedMessages();
    UpdateActiveGONode();
}

void GameObject::Reset()
{
    Super::Reset();
    m_Layer = 0;
    m_Tag = 0;
}

void GameObject::SetName(const char* name)
{
    // A null name is stored as an empty string.
    m_Name.assign(name != nullptr ? name : "", GetMemoryLabel());
}

void GameObject::SetHideFlags(uint32_t flags)
{
    Super::SetHideFlags(flags);
    // Components do not keep hide flags of their own: each one present takes over the object's
    // value.
    for (const ComponentPair& pair : m_Component)
        if (Component* component = pair.component)
            component->SetHideFlags(flags);
}

// ---- the component list

void GameObject::AddComponentInternal(Component* component)
{
    // The entry and the back link are in place before OnAfterLoad and the message, so code run by
    // either finds the component attached. The supported-message mask is rebuilt last, with the
    // new component in it.
    m_Component.push_back(ComponentPair{component->GetClassID(), component});
    component->SetHideFlags(GetHideFlags());
    component->m_GameObject = this;
    component->OnAfterLoad(IsActive() ? 8 : 0);
    SendComponentMessage(*this, kMessageOnDidAddComponent, component);
    RefreshSupportedMessages();
}

void GameObject::AddComponentWithoutNotification(Component* component)
{
    // Only the entry and the back link are set. Hide flags, OnAfterLoad, the message and the
    // supported-message mask are left to the caller.
    m_Component.push_back(ComponentPair{component->GetClassID(), component});
    component->m_GameObject = this;
}

void GameObject::RemoveComponentAtIndex(int index)
{
    // Fetched before the entry goes away. The index has to be valid, since nothing checks it.
    Component* component = m_Component[static_cast<size_t>(index)].component;
    m_Component.erase(m_Component.begin() + index);
    if (component != nullptr)
        component->m_GameObject = nullptr;
    // Sent after the erase, so the remaining components hear of the removal and the removed one
    // does not. The component itself is only detached, not destroyed.
    SendComponentMessage(*this, kMessageOnDidRemoveComponent, component);
    RefreshSupportedMessages();
}

int GameObject::GetComponentIndex(const Component* component) const
{
    // Compares targets, so a null argument finds the first entry whose component is missing.
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (m_Component[i].component.GetTarget() == component)
            return static_cast<int>(i);
    return -1;
}

Component* GameObject::FindComponentWithExactClassID(int classID) const
{
    // Compares the class ID stored in the entry, not the component's own; the answer is right only
    // while the entries are in step with their components.
    for (const ComponentPair& pair : m_Component)
        if (pair.classID == classID)
            return pair.component;
    return nullptr;
}

int GameObject::FindTransformIndex(int start) const
{
    // Starting from a given index lets a caller go on behind a transform it has already found.
    for (size_t i = static_cast<size_t>(start); i < m_Component.size(); ++i)
        if (IsTransformClassID(m_Component[i].classID))
            return static_cast<int>(i);
    return -1;
}

void GameObject::RepairEntryClassIDs()
{
    // An entry whose component is missing keeps its stored ID, the only trace of what it was.
    for (ComponentPair& pair : m_Component)
        if (Component* component = pair.component)
            pair.classID = component->GetClassID();
}

Transform* GameObject::GetTransformComponent() const
{
    // After the consistency check entry 0 is the transform.
    const int index = FindTransformIndex(0);
    // Searching instead of reading entry 0 also finds a transform that has not been moved to the
    // front yet.
    return index >= 0 ? static_cast<Transform*>(m_Component[static_cast<size_t>(index)].component.GetTarget()) : nullptr;
}

Component* GameObject::QueryComponentByClassID(int classID) const
{
    // Subclasses match and the first in list order wins: a query for Renderer (25) is answered by
    // a MeshRenderer (23).
    for (const ComponentPair& pair : m_Component)
        if (::IsDerivedFrom(pair.classID, classID))
            return pair.component;
    return nullptr;
}

int GameObject::CountDerivedComponents(int classID) const
{
    // With entries of classes 4, 23 and 65, a count for Component (2) gives 3, since all of them
    // descend from it.
    int count = 0;
    for (const ComponentPair& pair : m_Component)
        if (::IsDerivedFrom(pair.classID, classID))
            ++count;
    return count;
}

Component* GameObject::FindConflictingComponent(int classID) const
{
    const dynamic_array<int>& conflicts = GetConflictingComponents(classID);
    if (conflicts.empty())
        return nullptr;
    // The outer loop runs over the components, so the first conflicting one in list order is
    // returned, whichever conflict it matches.
    for (const ComponentPair& pair : m_Component)
        for (int conflict : conflicts)
            if (::IsDerivedFrom(pair.classID, conflict))
                return pair.component;
    return nullptr;
}

// ---- activity

bool GameObject::IsActiveFillingCache() const
{
    // A persistent object counts as inactive whatever its own flag says.
    const bool own = m_IsActive && !IsPersistent();
    // Stored before the parent is looked at, so the returns below for a root or a switched-off
    // object leave a filled cache behind.
    m_IsActiveCached = own ? 1 : 0;
    const Transform* transform = GetTransformComponent();
    const Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
    GameObject* parentObject = parent != nullptr ? parent->GetPlacedGameObject() : nullptr;
    if (parentObject == nullptr)
        return own;
    if (!own)
        return false;
    // The parent's answer already includes its own ancestors. With the own flag on and the parent
    // inactive, the cache goes from 1 to 0 here.
    const bool active = parentObject->IsActive();
    m_IsActiveCached = active ? 1 : 0;
    return active;
}

bool GameObject::IsActiveUncached() const
{
    // Reads only the flags up the chain and neither uses nor fills the cache. Unlike the cached
    // answer, it does not treat persistent objects as inactive.
    for (const GameObject* walk = this; walk != nullptr;)
    {
        if (!walk->m_IsActive)
            return false;
        const Transform* transform = walk->GetTransformComponent();
        const Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
        walk = parent != nullptr ? parent->GetPlacedGameObject() : nullptr;
    }
    return true;
}

void GameObject::Activate()
{
    if (IsActive())
        return;
    // Under an inactive parent only this flag changes: the recomputed state is still inactive, so
    // no component is queued. The object becomes active later together with its parent.
    m_IsActive = true;
    PropagateActivation(kNormalDeactivate);
}

void GameObject::Deactivate(int kind)
{
    if (!IsActive())
    {
        // The object was already inactive, perhaps only because of a parent. Clearing its own flag
        // keeps it off when that parent is activated again.
        m_IsActive = false;
        return;
    }
    // Cleared before the propagation, which works out the new state from this flag.
    m_IsActive = false;
    PropagateActivation(kind);
}

void GameObject::SetActive(bool state)
{
    if (state)
        Activate();
    else
        Deactivate(kNormalDeactivate);
}

void GameObject::ReevaluateActivation()
{
    // With an unknown cache there is no earlier state to compare with, so nothing is propagated.
    if (m_IsActiveCached != kActiveCacheUnknown)
        PropagateActivation(kNormalDeactivate);
}

void GameObject::PropagateActivation(int kind)
{
    // The newly active components of the whole subtree get their OnAfterLoad
    // in the queue's class order, after every state is settled.
    AfterLoadQueue queue(kMemTempAlloc);
    PropagateActivationToHierarchy(kind, queue);
    // By now the walk has cleared every m_IsActivating it set, so an OnAfterLoad may switch
    // objects of this subtree without meeting the guard.
    queue.CallOnAfterLoad(8, false);
}

void GameObject::PropagateActivationToHierarchy(int kind, AfterLoadQueue& queue)
{
    // Catches a component that switches this object again while the walk is still inside it. The
    // nested call logs an error and changes no component.
    if (m_IsActivating)
    {
        LogMessage("GameObject is already being activated or deactivated.", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return;
    }
    m_IsActivating = true;

    // Stays true when the cache was unknown: the components are then handled as if the state were
    // new.
    bool changed = true;
    bool state;
    if (m_IsActiveCached == kActiveCacheUnknown)
        state = IsActive();
    else
    {
        const bool old = m_IsActiveCached != 0;
        // Clearing the cache makes IsActive compute afresh. It has to happen before the children
        // are visited, because their state is derived from this object's.
        m_IsActiveCached = kActiveCacheUnknown;
        state = IsActive();
        changed = old != state;
    }

    // Children first: a deactivation reaches the deepest components first.
    if (Transform* transform = GetTransformComponent())
        for (int i = 0; i < transform->GetChildrenCount(); ++i)
            if (Transform* childTransform = transform->GetChildPtr(i))
                if (GameObject* child = childTransform->GetPlacedGameObject())
                    child->PropagateActivationToHierarchy(kind, queue);

    // Guards only this object's components and list node; the children were visited either way.
    if (changed)
    {
        // The size is read on each pass, so the loop stays in bounds if a Deactivate call changes
        // the list.
        for (size_t i = 0; i < m_Component.size(); ++i)
        {
            Component* component = m_Component[i].component;
            if (component == nullptr)
                continue;
            if (state)
            {
                // The back link is set again before queueing, so OnAfterLoad finds its owner.
                component->m_GameObject = this;
                queue.Add(component);
            }
            else
                component->Deactivate(kind);
        }
        if (state)
            UpdateActiveGONode();
        else
            m_ActiveGONode.RemoveFromList();
    }
    m_IsActivating = false;
}

void GameObject::UpdateActiveGONode()
{
    // Unlinking first keeps the node in at most one list, however often this is called and
    // whenever the tag has changed between zero and nonzero. An inactive object stays unlinked.
    m_ActiveGONode.RemoveFromList();
    if (!IsActive())
        return;
    GameObjectList* list = m_Tag != 0 ? g_TaggedGameObjects : g_UntaggedGameObjects;
    if (list != nullptr)
        list->push_back(m_ActiveGONode);
}

void GameObject::MarkBeingDestroyed()
{
    // Set before the components are told, so that a RefreshSupportedMessages during the teardown
    // leaves the mask at 0 and notifies nobody.
    m_IsDestroying = true;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].component)
            component->WillDestroyComponent();
}

// ---- other

void GameObject::SetLayer(uint32_t layer)
{
    // The type is unsigned, so a negative layer is rejected too: -1 arrives as 4294967295. The old
    // layer is kept.
    if (layer >= 32)
    {
        LogMessage("A game object can only be in one layer. The layer needs to be in the range [0...31]", 0, "",
                   __LINE__, kLogModeError);
        return;
    }
    // Stored before the message, so handlers that ask for the layer get the new one.
    m_Layer = layer;
    MessageData data;
    SendMessageToComponents(kMessageOnLayersChanged, data);
}

void GameObject::SendMessageToComponents(const MessageIdentifier& message, MessageData& data)
{
    // The table is destroyed with the class's cleanup hook, while game objects may still be alive.
    if (!HasEngineMessageTable())
        return;
    const EngineMessageTable& table = GetMessageHandler();
    // A handler may add or remove components: the count is read again each time.
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        // The handler is looked up by the entry's class ID; components whose class has no callback
        // for this message are passed over.
        const int classID = m_Component[i].classID;
        if (table.HasMessageCallback(classID, message.m_Index))
            table.HandleMessage(static_cast<Object*>(m_Component[i].component.GetTarget()), classID, message.m_Index,
                                data);
    }
}

bool GameObject::WillHandleMessage(const MessageIdentifier& message)
{
    if (!HasEngineMessageTable())
        return false;
    const EngineMessageTable& table = GetMessageHandler();
    // Stops at the first component that accepts. Having a callback is not enough, since the
    // callback's owner may still decline.
    for (const ComponentPair& pair : m_Component)
        if (table.HasMessageCallback(pair.classID, message.m_Index) &&
            table.WillHandleMessage(static_cast<Object*>(pair.component.GetTarget()), pair.classID, message.m_Index))
            return true;
    return false;
}

void GameObject::RefreshSupportedMessages()
{
    const uint32_t old = m_SupportedMessages;
    m_SupportedMessages = 0;
    // An object being destroyed ends up with an empty mask, and its components are not notified.
    if (m_IsDestroying)
        return;
    // The union of the components' bits: masks 1 and 4 give 5.
    uint32_t mask = 0;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].component)
            mask |= component->GetSupportedMessages();
    m_SupportedMessages = mask;
    // Components are told only when the union differs, and after the new mask is stored. Adding a
    // component that brings no new bit stops here.
    if (mask == old)
        return;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].component)
            component->SupportedMessagesDidChange(static_cast<int>(mask));
}

void GameObject::CopySettingsFrom(const GameObject& other)
{
    m_Layer = other.m_Layer;
    m_Tag = other.m_Tag;
    m_IsActive = other.m_IsActive;
    m_Name = other.m_Name;
    // The copied flag may differ from the old one, so the cached state no longer holds and has to
    // be worked out again. Components are not copied.
    m_IsActiveCached = kActiveCacheUnknown;
}

void GameObject::MarkComponentsReachable(UnusedAssetCollector& collector) const
{
    // Goes by instance ID, so the entry's component is not dereferenced here.
    for (size_t i = 0; i < m_Component.size(); ++i)
        MarkObjectReachable(m_Component[i].component.GetInstanceID(), collector);
}

// ---- transforms

bool GameObject::EnsureUniqueTransform(bool keepLast, bool force)
{
    int found = 0;
    return EnsureUniqueTransformCounting(keepLast, force, found);
}

bool GameObject::EnsureUniqueTransformCounting(bool keepLast, bool force, int& found)
{
    found = 0;
    Transform* kept = nullptr;
    bool merged = false;
    for (size_t i = 0; i < m_Component.size();)
    {
        Component* component = m_Component[i].component;
        if (component == nullptr || !IsTransformClassID(m_Component[i].classID))
        {
            ++i;
            continue;
        }
        Transform* transform = static_cast<Transform*>(component);
        // Counts the transforms met, including those merged away below.
        ++found;
        if (kept == nullptr)
        {
            kept = transform;
            ++i;
            continue;
        }
        // A persistent object is left as it is unless forced. The walk ends at the second
        // transform with found at 2, which is how RepairTransformEntries knows to report it.
        if (!force && IsPersistent())
            return false;
        // Each removal leaves the walk at the entry after the current one.
        if (kept->GetClassID() == transform->GetClassID() || merged)
        {
            // A second transform of the same class, or any after the first merge of two classes,
            // hands over only its links; the kept one's position, rotation and scale stay.
            MergeTransformInto(*transform, *kept, false);
            m_Component.erase(m_Component.begin() + static_cast<ptrdiff_t>(i));
            DestroySingleObject(transform);
            continue;
        }
        merged = true;
        // Of two different classes the RectTransform wins, even when it comes first, unless
        // keepLast asks for the later one. The values of the dropped transform are taken over.
        if (kept->GetClassID() == UI::RectTransform::kClassID && !keepLast)
        {
            MergeTransformInto(*transform, *kept, true);
            m_Component.erase(m_Component.begin() + static_cast<ptrdiff_t>(i));
            DestroySingleObject(transform);
            continue;
        }
        MergeTransformInto(*kept, *transform, true);
        // The kept entry lies before i, so the erase moves the current transform to i - 1 and the
        // next entry to i. With entries 0 and 2, the survivor ends at 1 and the walk goes on at 2.
        m_Component.erase(m_Component.begin() + GetComponentIndex(kept));
        DestroySingleObject(kept);
        kept = transform;
    }

    if (kept == nullptr)
    {
        LogMessage("Transform component could not be found on game object. Adding one!", 0, "", __LINE__,
                   kLogModeError, GetInstanceID());
        // A transform added here still makes the result false, because found stays 0.
        kept = static_cast<Transform*>(AddComponent(*this, Transform::kClassID, nullptr, nullptr));
        if (kept == nullptr)
            return false;
    }
    const int index = GetComponentIndex(kept);
    // Only two entries trade places; the others keep their order. The test also covers an index of
    // -1.
    if (index > 0)
        std::swap(m_Component[0], m_Component[static_cast<size_t>(index)]);
    // Tells whether the list was right to begin with: two transforms merged into one still give
    // false.
    return found == 1;
}

void MergeTransformInto(Transform& from, Transform& to, bool copyValues)
{
    const Quaternionf rotation = from.m_LocalRotation;
    const Vector3f position = from.m_LocalPosition;
    const Vector3f scale = from.m_LocalScale;
    // The listener moves even when copyValues is false.
    to.m_TransformChangedListener = from.m_TransformChangedListener;

    // One may hang below the other (a damaged file): the one below first
    // leaves its parent, so that nothing keeps a link to the merged transform
    // and the kept one never becomes its own ancestor.
    auto leaveParent = [](Transform& t) {
        if (Transform* parent = t.m_Father.GetTarget())
            parent->EraseChild(&t);
        t.m_Father = nullptr;
    };
    // If from holds A and A holds to, then to leaves A here; below it takes the place of from, and
    // A becomes its child.
    if (IsChildOrSameTransform(&to, &from))
        leaveParent(to);
    else if (IsChildOrSameTransform(&from, &to))
        leaveParent(from);

    if (Transform* parent = from.m_Father.GetTarget())
    {
        from.m_Father = nullptr;
        Transform::iterator slot = parent->FindChild(&from);
        // A parent that to already has is kept, and from just leaves its own. Otherwise to takes
        // over the exact slot, so siblings X, from, Y become X, to, Y.
        if (to.m_Father.GetTarget() != nullptr)
        {
            if (slot != parent->m_Children.end())
                parent->m_Children.erase(slot);
        }
        else
        {
            if (slot != parent->m_Children.end())
                *slot = &to;
            else
                parent->m_Children.push_back(&to);
            to.m_Father = parent;
        }
    }

    for (size_t i = 0; i < from.m_Children.size(); ++i)
    {
        // Skipped are empty slots, to itself, children that name another parent and children that
        // to already lists, so no child is listed twice.
        Transform* child = from.m_Children[i];
        if (child == nullptr || child == &to || child->m_Father.GetTarget() != &from ||
            to.FindChild(child) != to.m_Children.end())
            continue;
        to.m_Children.push_back(child);
        child->m_Father = &to;
    }
    // Without this, both transforms would list the same children.
    from.m_Children.clear();

    if (!copyValues)
        return;
    to.m_LocalPosition = position;
    // The fields are written directly, so the change has to be flagged by hand.
    to.m_PendingChanges |= Transform::kPositionChanged;
    // The rectangle ignores a position equal to its own within its tolerance.
    if (to.GetClassID() == UI::RectTransform::kClassID)
        static_cast<UI::RectTransform&>(to).SetAnchoredPosition(Vector2f(position.x, position.y));
    to.m_LocalRotation = rotation;
    to.m_LocalScale = scale;
    to.m_PendingChanges |= Transform::kRotationChanged | Transform::kScaleChanged;
    // Runs last, when rotation and scale hold their merged values.
    to.RecalculateTransformType();
}

// ---- load-time repairs

void GameObject::CheckConsistency()
{
    // Has to come first: the transform repair goes by the entries' class IDs and casts by them,
    // and this step corrects them.
    RepairComponentList();
    RepairTransformEntries();
}

void GameObject::RepairComponentList()
{
    Super::CheckConsistency();
    const InstanceID id = GetInstanceID();

    // 1. The same component listed twice (null entries count as ID 0).
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        // The first entry of a component stays. IDs 5, 7, 5 become 5, 7; j does not advance after
        // an erase, because the next entry has moved into its place.
        const InstanceID component = m_Component[i].component.GetInstanceID();
        for (size_t j = i + 1; j < m_Component.size();)
        {
            if (m_Component[j].component.GetInstanceID() != component)
            {
                ++j;
                continue;
            }
            LogMessageFormat(kLogModeError, "", __LINE__, id,
                             "Object %s (named '%s') has multiple entries of the same %s component. Removing it!",
                             GetClassName(), GetName(), ClassIDToString(m_Component[i].classID));
            m_Component.erase(m_Component.begin() + static_cast<ptrdiff_t>(j));
        }
    }

    // 2. Components that are neither loaded nor loadable.
    for (size_t i = 0; i < m_Component.size();)
    {
        const InstanceID component = m_Component[i].component.GetInstanceID();
        if (IsObjectAvailable(component))
        {
            ++i;
            continue;
        }
        const int classID = m_Component[i].classID;
        if (classID == kClassIDUnloadedComponent)
            DestroyObjectByInstanceID(component);
        else
            LogMessageFormat(kLogModeError, "", __LINE__, id,
                             "Component %s could not be loaded when loading game object. Cleaning up!",
                             ClassIDToString(classID));
        // Taken out in both cases, with or without a logged error.
        m_Component.erase(m_Component.begin() + static_cast<ptrdiff_t>(i));
    }

    // 3. Entries carry their component's class.
    for (ComponentPair& pair : m_Component)
        if (Component* component = pair.component)
            pair.classID = component->GetClassID();

    // 4. Links back from the components.
    for (size_t i = 0; i < m_Component.size();)
    {
        Component* component = m_Component[i].component;
        // An available component can still fail to load, which shows only now that the pointer is
        // fetched.
        if (component == nullptr)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, id, "Failed to load component (%s)! Removing it!",
                             ClassIDToString(m_Component[i].classID));
            m_Component.erase(m_Component.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        // A missing owner is replaced by this object. If another object is the owner, only the
        // entry goes: the component is neither destroyed nor relinked, but gets special hide
        // flags.
        GameObject* owner = component->m_GameObject.GetTarget();
        if (owner == nullptr)
        {
            component->m_GameObject = this;
            LogMessageFormat(kLogModeError, "", __LINE__, id, "Component (%s) has a broken GameObject reference. Fixing!",
                             component->GetClassName());
        }
        else if (owner != this)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, id, "Failed to load component (%s)! Removing it!",
                             component->GetClassName());
            m_Component.erase(m_Component.begin() + static_cast<ptrdiff_t>(i));
            component->SetHideFlags(kHideFlagsOfStrayComponent);
            continue;
        }
        ++i;
    }
}

void GameObject::RepairTransformEntries()
{
    int found = 0;
    // A missing transform was already logged and replaced inside the call, so only two or more are
    // reported here. For a persistent object nothing was merged, hence the different message.
    if (!EnsureUniqueTransformCounting(false, false, found) && found >= 2)
        LogMessage(IsPersistent() ? "Prefab has multiple Transform components! Removing them automatically would not be safe."
                                  : "GameObject has multiple Transform components! Merged into single one.",
                   0, "", __LINE__, kLogModeError, GetInstanceID());
}

ActiveGameObjectLists GetActiveGameObjectLists()
{
    // Hands out the pointers themselves, not copies of the lists; both are null outside the
    // lifetime of the lists.
    return ActiveGameObjectLists{g_TaggedGameObjects, g_UntaggedGameObjects};
}
