/*
 * Copies an object in memory; for a game object or one of its components, the copy covers the game
 * object with its components and child hierarchy. First all the copies are produced under the
 * object lock and paired by instance ID in a table, which is then sorted by source ID. Next the
 * data of the originals is streamed into the copies, and references inside the copied set are
 * redirected through the table. Last, AwakeAndActivateClonedObjects runs the after-load step;
 * CloneObject does this itself, while callers of CloneObjectImpl and CloneObjectAt get the table
 * to do it later.
 */
#include "Runtime/BaseClasses/CloneObject.h"

#include <algorithm>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/RectTransform.h"

namespace
{
enum
{
    kInitialRemapCapacity = 64,
    // Mode of OnAfterLoad for instantiated objects.
    kInstantiateAfterLoadMode = 4,
};
// Shares kDontTransferGameObjectLinks with the write: both sides have to leave out the same
// fields, or the read would lose its place in the stream.
const TransferInstructionFlags kCloneReadFlags = 0x10000000u | kDontTransferGameObjectLinks;

// Compares source IDs only, so a search key can carry any clone ID.
bool SourceLess(const std::pair<InstanceID, InstanceID>& a, const std::pair<InstanceID, InstanceID>& b)
{
    return a.first < b.first;
}

// Binary search, so the table must already be sorted by SourceLess. With pairs (10, -4) and (12,
// -6), 12 gives -6; 11 lands on the pair of 12, whose source differs, and gives 0 for not found.
InstanceID FindCloneID(const TempRemapTable& table, InstanceID source)
{
    const std::pair<InstanceID, InstanceID> key(source, 0);
    auto found = std::lower_bound(table.begin(), table.end(), key, &SourceLess);
    return found != table.end() && found->first == source ? found->second : 0;
}

// Every reference into the island answers the copy; the others stay.
class RemapFunctorTempRemapTable : public GenerateIDFunctor
{
public:
    explicit RemapFunctorTempRemapTable(const TempRemapTable& table) : m_Table(&table) {}
    InstanceID GenerateInstanceID(InstanceID instanceID, TransferMetaFlags) override
    {
        const InstanceID clone = FindCloneID(*m_Table, instanceID);
        return clone != 0 ? clone : instanceID;
    }

private:
    // Not owned: the table has to outlive the functor and stay sorted while it is in use.
    const TempRemapTable* m_Table;
};

// A new object of the source's class with a new run-time ID; the caller holds
// the object lock.
Object* ProduceClone(Object& source)
{
    return Object::Produce(source.GetClassID(), 0, kMemBaseObject, kCreateLockHeld);
}

// Copies one game object and its components, then recurses into the children. Returns the copy's
// transform for the caller to link to its parent, or null without one; the pairs added to the
// table by then stay there. No parent is set for the topmost copy.
Transform* CollectAndProduceGameObjectHierarchy(GameObject& gameObject, Transform* transform, TempRemapTable& table)
{
    GameObject* copy = static_cast<GameObject*>(ProduceClone(gameObject));
    table.push_back(std::make_pair(gameObject.GetInstanceID(), copy->GetInstanceID()));
    // CloneObjectImpl skips game objects when it streams data, so their settings have to be copied
    // here.
    copy->CopySettingsFrom(gameObject);

    const GameObject::Container& components = gameObject.GetComponentContainer();
    GameObject::Container& copies = copy->GetComponentContainerInternal();
    // One slot per source component, in the same order. A null component keeps its slot and class
    // ID, so indices match between source and copy.
    copies.resize_initialized(components.size());
    for (size_t i = 0; i < components.size(); ++i)
    {
        Component* component = components[i].component;
        Component* clone = component != nullptr ? static_cast<Component*>(ProduceClone(*component)) : nullptr;
        copies[i].classID = components[i].classID;
        copies[i].component = clone;
        if (clone == nullptr)
            continue;
        // Set directly, because the later transfers leave out the links between game objects and
        // components.
        clone->SetGameObjectInternal(copy);
        table.push_back(std::make_pair(component->GetInstanceID(), clone->GetInstanceID()));
    }

    if (transform == nullptr)
        return nullptr;
    // Found through the component slots, so this has to follow the loop above.
    Transform* copyTransform = copy->GetTransformComponent();
    if (copyTransform == nullptr)
        return nullptr;
    // Plain transforms are not streamed later either; this is where their copies get their values.
    copyTransform->SetLocalValuesInternal(transform->GetLocalRotation(), transform->GetLocalPosition(),
                                          transform->GetLocalScale(), transform->GetInternalTransformType());
    Transform::TransformComList& children = copyTransform->GetChildrenInternal();
    children.reserve(static_cast<size_t>(transform->GetChildrenCount()));
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChildPtr(i);
        GameObject* childObject = child != nullptr ? child->GetPlacedGameObject() : nullptr;
        Transform* childCopy =
            childObject != nullptr ? CollectAndProduceGameObjectHierarchy(*childObject, child, table) : nullptr;
        // A child without a copy leaves no empty entry behind.
        if (childCopy == nullptr)
            continue;
        // The link is kept on both sides, so the parent pointer and the children list must be set
        // together.
        childCopy->SetParentPointerInternal(copyTransform);
        children.push_back(childCopy);
    }
    return copyTransform;
}

void RenameClone(Object& clone)
{
    // The full name is built in its own string before SetName changes the object. "Crate" becomes
    // "Crate(Clone)", and a copy of that "Crate(Clone)(Clone)".
    const std::string name = std::string(clone.GetName()) + "(Clone)";
    clone.SetName(name.c_str());
}

Transform* TransformOfClone(Object& clone)
{
    if (IsDerivedFrom(clone.GetClassID(), GameObject::kClassID))
        return static_cast<GameObject&>(clone).GetTransformComponent();
    if (IsDerivedFrom(clone.GetClassID(), Component::kClassID))
        return static_cast<Component&>(clone).GetTransformPtr();
    return nullptr;
}
}

// A component stands for its whole game object; an asset, or a component without a game object, is
// copied alone.
void CollectAndProduceClonedIsland(Object& source, TempRemapTable& table)
{
    table.reserve(kInitialRemapCapacity);
    GameObject* root = nullptr;
    if (IsDerivedFrom(source.GetClassID(), GameObject::kClassID))
        root = static_cast<GameObject*>(&source);
    else if (IsDerivedFrom(source.GetClassID(), Component::kClassID))
        root = static_cast<Component&>(source).GetGameObjectPtr();

    // Held over the whole collection, since ProduceClone creates objects in the mode that expects
    // the lock to be held.
    LockObjectRegistry();
    if (root != nullptr)
        CollectAndProduceGameObjectHierarchy(*root, root->GetTransformComponent(), table);
    else if (Object* clone = ProduceClone(source))
        table.push_back(std::make_pair(source.GetInstanceID(), clone->GetInstanceID()));
    UnlockObjectRegistry();

    // Pairs were added in hierarchy order, while FindCloneID needs them sorted by source.
    std::sort(table.begin(), table.end(), &SourceLess);
}

// Fills the copies only once they all exist, so a reference to any object of the set can be
// redirected, whichever is processed first. The after-load step is left to the caller.
Object* CloneObjectImpl(Object* source, TempRemapTable& table)
{
    if (source == nullptr)
        return nullptr;
    CollectAndProduceClonedIsland(*source, table);

    // One block writer for the whole island: its blocks are kept between objects.
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    RemapFunctorTempRemapTable remap(table);
    PPtrVisitTransfer remapTransfer(remap, true, kDontTransferGameObjectLinks);
    for (const std::pair<InstanceID, InstanceID>& pair : table)
    {
        // Looked up by ID at each turn, so an object that has gone in the meantime is skipped.
        Object* original = DereferenceInstanceID(pair.first);
        Object* clone = FindLoadedObject(pair.second);
        if (original == nullptr || clone == nullptr)
            continue;
        // Their links and values were set while collecting.
        const int classID = original->GetClassID();
        // An exact comparison: a RectTransform has another class ID and is still streamed, which
        // brings over its own fields.
        if (classID == GameObject::kClassID || classID == Transform::kClassID)
            continue;
        // The script first (its instance is made here, with no lock held),
        // so that the fields read next find it.
        if (IsDerivedFrom(classID, kMonoBehaviourClassID))
        {
            static_cast<MonoBehaviour*>(clone)->CopyScriptFrom(static_cast<MonoBehaviour&>(*original));
            // Making the script instance can have destroyed the copy, so the earlier pointer is
            // not used again.
            clone = FindLoadedObject(pair.second);
            if (clone == nullptr)
                continue;
        }

        StreamWriteTransfer write(kDontTransferGameObjectLinks);
        write.SetTargetPlatform(StreamWriteTransfer::kRunningPlatform);
        write.SetupWrite(writer);
        original->VirtualRedirectTransfer(write);
        write.CompleteWriting();

        // Reads straight from the writer's blocks, so reading has to end before the next object is
        // written into them.
        MemoryCacherReadBlocks blocks(writer.GetBlocks(), writer.GetFileLength(), kMemoryCacherBlockSize);
        StreamReadTransfer read(kCloneReadFlags, clone->GetMemoryLabel());
        read.SetupRead(blocks, 0, writer.GetFileLength());
        clone->VirtualRedirectTransfer(read);
        read.EndRead();

        // Until here the references just read still name the originals.
        clone->VirtualRedirectTransfer(remapTransfer);
    }
    return DereferenceInstanceID(FindCloneID(table, source->GetInstanceID()));
}

Object* CloneObject(Object* source)
{
    if (source == nullptr)
        return nullptr;
    TempRemapTable table(kMemTempAlloc);
    Object* clone = CloneObjectImpl(source, table);
    if (clone != nullptr)
        RenameClone(*clone);
    // Runs after the rename, so after-load code sees the final name.
    AwakeAndActivateClonedObjects(table);
    return clone;
}

// Places the copy before its after-load step, which the caller still has to start with the filled
// table.
Object* CloneObjectAt(Object* source, const Vector3f& position, const Quaternionf& rotation, TempRemapTable& table)
{
    Object* clone = CloneObjectImpl(source, table);
    if (clone == nullptr)
        return nullptr;
    Transform* transform = TransformOfClone(*clone);
    RenameClone(*clone);
    if (transform != nullptr)
    {
        // A RectTransform gets an after-load call before it is placed, and another one with the
        // rest of the table later.
        if (transform->GetClassID() == UI::RectTransform::kClassID)
            transform->OnAfterLoad(0);
        transform->SetPosition(position);
        transform->SetRotation(rotation);
    }
    return clone;
}

void AwakeAndActivateClonedObjects(const TempRemapTable& table)
{
    AfterLoadQueue queue(kMemTempAlloc);
    queue.Reserve(table.size());
    for (const std::pair<InstanceID, InstanceID>& pair : table)
        if (Object* clone = FindLoadedObject(pair.second))
        {
            // Copies start without hide flags, whatever the source had.
            clone->SetHideFlags(0);
            queue.Add(clone);
        }
    // Called once all copies are queued, not inside the loop, so no after-load code runs while
    // flags are still being cleared.
    queue.CallOnAfterLoad(kInstantiateAfterLoadMode, false);
}
