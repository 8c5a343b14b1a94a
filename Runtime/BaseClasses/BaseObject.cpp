/*
 * Keeps the class registry and the table of live objects, and covers an object's life from
 * production to deletion. Class callbacks collected by RegisterClass later fill the class records,
 * and InitializeAllClasses flattens their base chains into a bit matrix that the type searches
 * rely on. Produce looks up a record, runs its factory and enters the object in the instance ID
 * map. Deletion goes through PrepareForDelete, which undoes that entry before the memory is freed.
 * The recursive g_ObjectLock guards registration, ID assignment and deletion; functions marked
 * NoLock or Locked expect the caller to hold it.
 */
#include "Runtime/BaseClasses/BaseObject.h"

#include "Runtime/BaseClasses/FindObjectsOfTypes.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/PPtr.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/TempString.h"

using detail::g_InstanceIDToObject;

// ======================================================================
// Containers under the object model's label, in the allocator form the
// sparsehash and standard containers expect.

namespace
{
// Orders names by their characters. The default order would compare addresses, and a look-up with
// a caller's own string would miss the stored copy.
struct ClassNameLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
typedef std::map<int, ClassInfo, std::less<int>, ObjectModelAllocator<std::pair<const int, ClassInfo>>> ClassInfoMap;
typedef std::map<const char*, int, ClassNameLess, ObjectModelAllocator<std::pair<const char* const, int>>>
    ClassNameMap;

// The callbacks one class registered. Each may be null, and CallEveryClassCallback skips the null
// ones.
struct ClassCallbacks
{
    ClassCallback initialize;
    ClassCallback postInitialize;
    ClassCallback graphicsInitialize;
    ClassCallback cleanup;
};

enum
{
    kInstanceIDMapBuckets = 131072,
    // The map reserves these two keys for empty and erased buckets, so no object may carry -1 or
    // -2 as its ID. Run-time IDs keep clear of them by starting lower.
    kInstanceIDMapEmptyKey = -1,
    kInstanceIDMapDeletedKey = -2,
    // The counter is lowered by 2 before each use, so the first run-time ID is -12, then -14, and
    // they stay negative and even.
    kFirstRuntimeInstanceIDCounter = -10,
    kReservedRuntimeInstanceIDs = -10000,
    // One bit for each (derived, base) pair of class IDs. The word count rounds up, so 33 bits
    // would take (33 + 31) / 32 = 2 words.
    kDerivedFromMatrixBits = kClassIDSpace * kClassIDSpace,
    kDerivedFromMatrixWords = (kDerivedFromMatrixBits + 31) / 32,
};

// Stands for the matrix while there is none, so the bit test needs no check.
const uint32_t g_EmptyDerivedFromMatrix[kDerivedFromMatrixWords] = {};

// Recursive, so code run during a deletion, such as a destroy event, may take it again on the same
// thread. ReleaseObjectRegistry counts these nested holds.
RecursiveMutex g_ObjectLock;
InstanceID g_LowestRuntimeInstanceID = kFirstRuntimeInstanceIDCounter;
bool g_DisallowImmediateDestroy = false;

ClassInfoMap* g_ClassInfos = nullptr;
// The records of the class-ID space by ID, for the look-up of every produce
// and load; the map owns them and keeps them in ascending order for the walks.
const ClassInfo* g_ClassInfoByID[kClassIDSpace] = {};
// The keys point at the name copies that the records in g_ClassInfos own, so this map must not be
// used after those copies are freed.
ClassNameMap* g_ClassNames = nullptr;
// Backing store of the matrix that detail::g_DerivedFromMatrix points to once InitializeAllClasses
// has run.
dynamic_array<uint32_t>* g_DerivedFromBits = nullptr;
// Created by the first RegisterClass, not by CreateObjectRegistry, so classes can register their
// callbacks before the registry exists.
dynamic_array<ClassCallbacks>* g_ClassCallbacks = nullptr;

// The lookup's view of the map's bucket array (bucket 0's local range starts
// at the array). Written only when the array moved, so that lock-free readers
// on other threads race no store while the map keeps its buckets.
void RefreshInstanceIDTable()
{
    const InstanceIDBucket* buckets = &*g_InstanceIDToObject->begin(0);
    // The bucket count is a power of two, so count - 1 works as a mask for wrapping a hash: 131072
    // buckets give the mask 131071.
    const size_t mask = g_InstanceIDToObject->bucket_count() - 1;
    if (detail::g_InstanceIDTable.buckets != buckets || detail::g_InstanceIDTable.mask != mask)
        detail::g_InstanceIDTable = detail::InstanceIDTable{buckets, mask};
}

void CreateObjectRegistry(void*)
{
    // g_ClassInfos stands for the whole registry here: once it exists, a second call changes
    // nothing.
    if (g_ClassInfos != nullptr)
        return;
    g_ClassNames = new (AllocateWithLabel(sizeof(ClassNameMap), 16, kMemBaseObject, kAllocateOptionNone, "", __LINE__))
        ClassNameMap();
    g_ClassInfos = new (AllocateWithLabel(sizeof(ClassInfoMap), 16, kMemBaseObject, kAllocateOptionNone, "", __LINE__))
        ClassInfoMap();
    g_DerivedFromBits = new (AllocateWithLabel(sizeof(dynamic_array<uint32_t>), 16, kMemBaseObject,
                                               kAllocateOptionNone, "", __LINE__)) dynamic_array<uint32_t>(kMemBaseObject);
    // Sized so that the map holds its 131072 buckets before growing.
    g_InstanceIDToObject = new (AllocateWithLabel(sizeof(InstanceIDToObjectMap), 16, kMemBaseObject,
                                                  kAllocateOptionNone, "", __LINE__))
        InstanceIDToObjectMap(kInstanceIDMapBuckets / 2 - 1);
    // The empty key must be set before the first insertion and the deleted key before the first
    // erase; the map cannot tell its bucket states apart without them.
    g_InstanceIDToObject->set_empty_key(kInstanceIDMapEmptyKey);
    g_InstanceIDToObject->set_deleted_key(kInstanceIDMapDeletedKey);
    RefreshInstanceIDTable();
}

void DestroyObjectRegistry(void*)
{
    if (g_InstanceIDToObject != nullptr)
    {
        // The look-up table goes first, so that it does not keep pointing into the bucket array
        // freed on the next line.
        detail::g_InstanceIDTable = detail::InstanceIDTable{nullptr, 0};
        ORVEX_DELETE(g_InstanceIDToObject, kMemBaseObject);
        g_InstanceIDToObject = nullptr;
    }
    if (g_ClassNames != nullptr)
    {
        ORVEX_DELETE(g_ClassNames, kMemBaseObject);
        g_ClassNames = nullptr;
    }
    if (g_ClassInfos != nullptr)
    {
        // The name copies were allocated one by one and the map does not free them itself. The
        // name map, whose keys are these same pointers, is already gone by now.
        for (auto& entry : *g_ClassInfos)
            FreeWithLabel(const_cast<char*>(entry.second.name), kMemBaseObject);
        // These entries point into the nodes of the map deleted next. Clearing them makes
        // FindClassInfo return null for the class-ID space afterwards.
        std::fill(std::begin(g_ClassInfoByID), std::end(g_ClassInfoByID), nullptr);
        ORVEX_DELETE(g_ClassInfos, kMemBaseObject);
        g_ClassInfos = nullptr;
    }
    // Back to the all-zero matrix before the bits are freed, so a type test made after the
    // shutdown still reads valid memory.
    detail::g_DerivedFromMatrix = g_EmptyDerivedFromMatrix;
    if (g_DerivedFromBits != nullptr)
    {
        ORVEX_DELETE(g_DerivedFromBits, kMemBaseObject);
        g_DerivedFromBits = nullptr;
    }
}

InitCleanupRegistration g_ObjectRegistryRegistration(&CreateObjectRegistry, &DestroyObjectRegistry, 0);

const char g_EmptyClassName[] = "";

// ---- event nodes: 24-byte blocks of the "EventManager" pool, which the
// start-up registry creates and destroys

FixedBlockAllocator* g_EventNodePool = nullptr;

void CreateEventNodePool(void*)
{
    if (g_EventNodePool == nullptr)
        g_EventNodePool = ORVEX_NEW(FixedBlockAllocator, kMemPoolAlloc)(false, "EventManager", 24, 4096, kMemBaseObject, 8);
}

void DestroyEventNodePool(void*)
{
    ORVEX_DELETE(g_EventNodePool, kMemPoolAlloc);
    g_EventNodePool = nullptr;
}

InitCleanupRegistration g_EventNodePoolRegistration(&CreateEventNodePool, &DestroyEventNodePool, 0);

Object::EventNode* AllocateEventNode()
{
    // Creates the pool on demand when an event is added before the start-up registry has run;
    // CreateEventNodePool then finds it and leaves it alone.
    if (g_EventNodePool == nullptr)
        CreateEventNodePool(nullptr);
    return static_cast<Object::EventNode*>(g_EventNodePool->Allocate());
}

void FreeEventNode(Object::EventNode* node)
{
    // An object may outlive the pool. Its nodes then have no pool to go back to, and the call does
    // nothing.
    if (g_EventNodePool != nullptr)
        g_EventNodePool->Deallocate(node);
}

// Enters the object under its current ID; the caller holds g_ObjectLock, and the ID must be set
// already. If the ID is taken, insert keeps the existing entry. The class ID is stored beside the
// pointer so that type searches can filter without touching the object.
void InsertInstanceIDNoLock(Object* object)
{
    if (g_InstanceIDToObject == nullptr)
        return;
    g_InstanceIDToObject->insert(
        std::make_pair(object->GetInstanceID(), InstanceIDMapEntry{object, object->GetClassID()}));
    // An insertion may grow the map (erasing never moves its buckets).
    RefreshInstanceIDTable();
}

// Calls collect for each registered object whose class is classID or derives from it, in bucket
// order, and returns how many matched. It takes no lock itself, and collect must not add or remove
// map entries, as that would disturb the walk.
template<class Collect>
size_t ForEachObjectOfType(int classID, Collect collect)
{
    if (g_InstanceIDToObject == nullptr)
        return 0;
    size_t count = 0;
    for (const auto& entry : *g_InstanceIDToObject)
    {
        Object* object = entry.second.object;
        if (object != nullptr && IsDerivedFrom(entry.second.classID, classID))
        {
            collect(entry.first, object);
            ++count;
        }
    }
    return count;
}

// Ascending by ID, so run-time objects, with negative IDs, come before those with positive ones,
// and among them the latest made comes first: -14 sorts before -12.
bool CompareByInstanceID(const Object* a, const Object* b)
{
    return a->GetInstanceID() < b->GetInstanceID();
}
}

namespace detail
{
// Until InitializeAllClasses has run, every bit reads 0, so no class counts as derived from
// another, nor from itself.
const uint32_t* g_DerivedFromMatrix = g_EmptyDerivedFromMatrix;
InstanceIDToObjectMap* g_InstanceIDToObject = nullptr;
InstanceIDTable g_InstanceIDTable = {nullptr, 0};
}

// One subscription in an object's singly linked list, whose head is m_EventIndex. Two pointers and
// a function pointer of 8 bytes each fill the pool's block exactly.
struct Object::EventNode
{
    void* userData;
    EventNode* next;
    EventCallback callback;
};
static_assert(sizeof(Object::EventNode) == 24, "event nodes are 24-byte blocks");

// ======================================================================
// Class registry

void RegisterClass(int classID, ClassCallback initialize, ClassCallback postInitialize,
                   ClassCallback graphicsInitialize, ClassCallback cleanup)
{
    // The ID becomes an index into the callback array and the class tables, so one outside the
    // range is refused before anything is stored.
    if (classID < 0 || classID >= kClassIDSpace)
    {
        LogMessageFormat(kLogModeFatal, "", __LINE__, 0,
                         "ClassID: %d is outside the class-ID space of %d classes and cannot be registered",
                         classID, static_cast<int>(kClassIDSpace));
        return;
    }
    if (g_ClassCallbacks == nullptr)
        g_ClassCallbacks = new (AllocateWithLabel(sizeof(dynamic_array<ClassCallbacks>), 16, kMemBaseObject,
                                                  kAllocateOptionNone, "", __LINE__))
            dynamic_array<ClassCallbacks>(kMemBaseObject);
    // The array is indexed by class ID. Registering 5 first makes six entries, with 0 to 4 zeroed
    // until their classes register.
    if (static_cast<size_t>(classID) >= g_ClassCallbacks->size())
        g_ClassCallbacks->resize_initialized(static_cast<size_t>(classID) + 1, ClassCallbacks{});
    ClassCallbacks& entry = (*g_ClassCallbacks)[static_cast<size_t>(classID)];
    if (entry.initialize != nullptr || entry.postInitialize != nullptr || entry.graphicsInitialize != nullptr ||
        entry.cleanup != nullptr)
    {
        char buffer[512];
        snprintf(buffer, sizeof(buffer), "ClassID: %d is already registered. ClassID's have to be unique", classID);
        LogMessage(buffer, 0, "", __LINE__, kLogModeFatal);
    }
    entry = ClassCallbacks{initialize, postInitialize, graphicsInitialize, cleanup};
}

// Adds the record of one class. The first registration of an ID wins and later ones return early,
// so initialize callbacks may run repeatedly. The base must be registered before the derived
// class, because its record is looked up here and a missing one leaves the base null.
void RegisterClassInfo(int classID, int baseClassID, const char* name, int size, ObjectFactory factory,
                       bool isAbstract)
{
    if (g_ClassInfos == nullptr || name == nullptr)
        return;
    if (g_ClassInfos->find(classID) != g_ClassInfos->end())
        return;
    const size_t length = std::strlen(name);
    // The registry keeps its own copy, so the caller's string need not outlive the call.
    // DestroyObjectRegistry frees it.
    char* copy = static_cast<char*>(AllocateWithLabel(length + 1, 16, kMemBaseObject, kAllocateOptionNone, "", __LINE__));
    std::memcpy(copy, name, length + 1);
    ClassInfo info{FindClassInfo(baseClassID), factory, classID, copy, size, isAbstract};
    // Nodes of a std::map do not move when others are added, so this address stays good for the ID
    // table and for the base pointers of derived classes.
    const ClassInfo* stored = &g_ClassInfos->insert(std::make_pair(classID, info)).first->second;
    if (static_cast<unsigned>(classID) < static_cast<unsigned>(kClassIDSpace))
        g_ClassInfoByID[classID] = stored;
    // If two classes share a name, insert keeps the first, and ClassNameToID goes on returning
    // that class's ID.
    g_ClassNames->insert(std::make_pair(static_cast<const char*>(copy), classID));
}

void Object::InitializeClass()
{
    // The base ID -1 has no record, so the base pointer is null and every walk up the bases that
    // reaches this class stops here. With no factory, Produce returns null for it.
    RegisterClassInfo(0, -1, "Object", static_cast<int>(sizeof(Object)), nullptr, true);
}

// Registers a class on demand by running its initialize callback; an ID without a callback is left
// unregistered. This does not touch the derived-from matrix, which changes when
// InitializeAllClasses runs.
void EnsureClassRegistered(int classID)
{
    if (FindClassInfo(classID) != nullptr)
        return;
    if (classID == 0)
    {
        Object::InitializeClass();
        return;
    }
    if (g_ClassCallbacks != nullptr && classID > 0 && static_cast<size_t>(classID) < g_ClassCallbacks->size())
        if (ClassCallback initialize = (*g_ClassCallbacks)[static_cast<size_t>(classID)].initialize)
            initialize();
}

namespace
{
void CallEveryClassCallback(ClassCallback ClassCallbacks::*member)
{
    if (g_ClassCallbacks == nullptr)
        return;
    // A callback may register further classes; index, not iterators.
    for (size_t i = 0; i < g_ClassCallbacks->size(); ++i)
        if (ClassCallback callback = (*g_ClassCallbacks)[i].*member)
            callback();
}
}

// Runs the initialize callbacks, then builds the matrix from the records they left. The order
// matters: a class registered after the loop has no bits until the next call.
void InitializeAllClasses()
{
    if (g_ClassCallbacks == nullptr)
        return;
    CallEveryClassCallback(&ClassCallbacks::initialize);
    if (g_DerivedFromBits == nullptr)
        return;
    g_DerivedFromBits->clear_keep_capacity();
    // Rows are set with OR below, so the words have to start at zero or bits of an earlier build
    // would remain.
    g_DerivedFromBits->resize_initialized(kDerivedFromMatrixWords, 0u);
    uint32_t* bits = g_DerivedFromBits->data();
    for (int i = 0; i < kClassIDSpace; ++i)
    {
        const ClassInfo* derived = FindClassInfo(i);
        if (derived == nullptr)
            continue;
        // The walk begins at the class itself, so each class counts as derived from itself. For a
        // chain C, B, A, the row of C gets the bits of C, B and A.
        for (const ClassInfo* base = derived; base != nullptr; base = base->base)
        {
            const int j = base->classID;
            if (j < 0 || j >= kClassIDSpace)
                continue;
            // The row is the derived class, the column the base. The upper part of the index picks
            // the word and the low five bits the bit in it: index 70 is word 2, bit 6.
            const unsigned bit = static_cast<unsigned>(i) * kClassIDSpace + static_cast<unsigned>(j);
            bits[bit >> 5] |= 1u << (bit & 31);
        }
    }
    detail::g_DerivedFromMatrix = bits;
}

void CallPostInitializeClasses()
{
    CallEveryClassCallback(&ClassCallbacks::postInitialize);
}

void CallGraphicsInitializeClasses()
{
    CallEveryClassCallback(&ClassCallbacks::graphicsInitialize);
}

void CleanupAllClasses()
{
    // The callbacks run while their table still exists. The class records stay, as they belong to
    // DestroyObjectRegistry.
    CallEveryClassCallback(&ClassCallbacks::cleanup);
    if (g_ClassCallbacks != nullptr)
    {
        ORVEX_DELETE(g_ClassCallbacks, kMemBaseObject);
        g_ClassCallbacks = nullptr;
    }
}

// Returns null for an unknown class. The cast to unsigned turns a negative ID into a huge value,
// so one comparison sends all IDs outside the table to the map.
const ClassInfo* FindClassInfo(int classID)
{
    if (static_cast<unsigned>(classID) < static_cast<unsigned>(kClassIDSpace))
        return g_ClassInfoByID[classID];
    if (g_ClassInfos == nullptr)
        return nullptr;
    auto found = g_ClassInfos->find(classID);
    return found != g_ClassInfos->end() ? &found->second : nullptr;
}

// An unknown class yields g_EmptyClassName and not null. The returned pointer belongs to the
// registry and lasts until that is destroyed.
const char* ClassIDToString(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info != nullptr ? info->name : g_EmptyClassName;
}

int ClassNameToID(const char* name)
{
    if (g_ClassNames == nullptr || name == nullptr)
        return -1;
    auto found = g_ClassNames->find(name);
    return found != g_ClassNames->end() ? found->second : -1;
}

// Returns 0, the ID of Object, for an unknown class and for Object itself, so a loop climbing with
// this must stop at 0.
int GetSuperClassID(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info != nullptr && info->base != nullptr ? info->base->classID : 0;
}

// Appends to out in ascending class ID, as the map is ordered. The base itself is included unless
// onlyNonAbstract drops it, and an unknown base adds nothing.
void FindAllDerivedClasses(int baseClassID, dynamic_array<int>& out, bool onlyNonAbstract)
{
    if (g_ClassInfos == nullptr)
        return;
    const ClassInfo* base = FindClassInfo(baseClassID);
    if (base == nullptr)
        return;
    for (const auto& entry : *g_ClassInfos)
    {
        const ClassInfo& info = entry.second;
        if (onlyNonAbstract && info.isAbstract)
            continue;
        for (const ClassInfo* walk = &info; walk != nullptr; walk = walk->base)
            if (walk == base)
            {
                out.push_back(info.classID);
                break;
            }
    }
}

int GetRegisteredClassCount()
{
    return g_ClassInfos != nullptr ? static_cast<int>(g_ClassInfos->size()) : 0;
}

// ======================================================================
// Object

Object::Object(MemLabelId label, ObjectCreationMode)
    : m_InstanceID(0)
    , m_Flags(static_cast<uint32_t>(label) & kLabelMask)
    , m_EventIndex(nullptr)
    , m_ScriptingHandle(0)
    , m_ScriptingObject(nullptr)
{
    // The class ID bits are written by whoever registers the object, from the
    // virtual GetClassID, never here.
}

Object::~Object()
{
    // Finds an empty list after PrepareForDelete; it matters for objects destroyed without that
    // step.
    ReleaseEvents();
}

void Object::SetHideFlags(uint32_t flags)
{
    // Replaces just the hide flag bits; the memory label and class ID share m_Flags and must
    // survive. Bits of the argument beyond the mask are dropped.
    m_Flags = (m_Flags & ~(kHideFlagsMask << kHideFlagsShift)) | ((flags & kHideFlagsMask) << kHideFlagsShift);
}

const char* Object::GetClassName() const
{
    return ClassIDToString(GetClassID());
}

// Links the object to its scripting wrapper, or with null undoes the link by clearing the
// wrapper's pointer back to this object and freeing the GC handle. Without a cached wrapper, null
// does nothing.
void Object::SetCachedScriptingObject(ScriptingObjectPtr wrapper)
{
    if (wrapper != nullptr)
    {
        // The handle is stored before the release store of the pointer, so a thread that reads the
        // pointer with acquire also sees the handle.
        m_ScriptingHandle = ScriptingGCHandleNew(wrapper);
        m_ScriptingObject.store(wrapper, std::memory_order_release);
        return;
    }
    ScriptingObjectPtr old = m_ScriptingObject.load(std::memory_order_relaxed);
    if (old == nullptr)
        return;
    ScriptingObjectSetCachedPtr(old, nullptr);
    ScriptingGCHandleFree(m_ScriptingHandle);
    m_ScriptingHandle = 0;
    m_ScriptingObject.store(nullptr, std::memory_order_release);
}

void Object::SetClassIDFromVirtual(Object* object)
{
    const uint32_t classID = static_cast<uint32_t>(object->GetClassID());
    // Keeps the low 21 bits, where the label and hide flags live, and rewrites the class ID above
    // them. The object must be fully constructed, or the virtual call would not reach its own
    // class.
    object->m_Flags = (object->m_Flags & 0x1FFFFFu) | (classID << kClassIDShift);
}

void Object::RegisterInstanceIDNoLock(Object* object)
{
    InsertInstanceIDNoLock(object);
}

void Object::RegisterInstanceID(Object* object)
{
    MutexLock lock(g_ObjectLock);
    InsertInstanceIDNoLock(object);
}

void Object::SetClassIDAndRegister(Object* object)
{
    SetClassIDFromVirtual(object);
    InsertInstanceIDNoLock(object);
}

// Creates an object through its class's factory, or returns null when the class is unknown, has no
// factory or the factory fails. An ID of 0 asks for a fresh run-time ID.
Object* Object::Produce(int classID, InstanceID instanceID, MemLabelId label, ObjectCreationMode mode)
{
    // FindClassInfo's table in line: a batch produces every object through here.
    const ClassInfo* info = static_cast<unsigned>(classID) < static_cast<unsigned>(kClassIDSpace)
                                ? g_ClassInfoByID[classID]
                                : FindClassInfo(classID);
    if (info == nullptr || info->factory == nullptr)
        return nullptr;
    Object* object = info->factory(label, mode);
    if (object == nullptr)
        return nullptr;
    if (instanceID != 0)
    {
        object->m_InstanceID = instanceID;
        SetClassIDFromVirtual(object);
        // kCreateDefault takes the lock and kCreateLockHeld relies on the caller's. With another
        // mode the object gets its ID but stays out of the map, and the caller must register it
        // later.
        if (mode == kCreateDefault)
            RegisterInstanceID(object);
        else if (mode == kCreateLockHeld)
            RegisterInstanceIDNoLock(object);
        return object;
    }
    // Does the work of AllocateAndAssignInstanceID without taking the lock again.
    if (mode == kCreateLockHeld)
    {
        g_LowestRuntimeInstanceID -= 2;
        object->m_InstanceID = g_LowestRuntimeInstanceID;
        SetClassIDAndRegister(object);
        return object;
    }
    return AllocateAndAssignInstanceID(object);
}

// Detaches the object from everything that can reach it; the caller holds g_ObjectLock and
// destroys the object afterwards. The destroy event comes first, while the object is still
// registered and has its ID.
void Object::PrepareForDelete(Object* object)
{
    if (object->m_EventIndex != nullptr)
    {
        object->InvokeEvent(kWillDestroyEvent);
        object->ReleaseEvents();
    }
    // Leaves the map before the cleanup, so look-ups no longer find a half torn-down object. The
    // ID serves as the key here and must not be zeroed earlier.
    if (g_InstanceIDToObject != nullptr)
        g_InstanceIDToObject->erase(object->m_InstanceID);
    object->CleanupBeforeDelete();
    object->m_InstanceID = 0;
    if (ScriptingObjectPtr wrapper = object->GetCachedScriptingObject())
    {
        // Scripts holding the wrapper see an object that is gone; it keeps
        // its instance ID, so its hash code and equality stay stable.
        ScriptingObjectSetCachedPtr(wrapper, nullptr);
        object->SetCachedScriptingObject(nullptr);
    }
}

// Puts the node at the head, so the latest subscriber is called first. The same pair may be added
// twice and is then called twice.
void Object::AddEvent(EventCallback callback, void* userData)
{
    EventNode* node = AllocateEventNode();
    if (node == nullptr)
        return;
    node->userData = userData;
    node->callback = callback;
    node->next = m_EventIndex;
    m_EventIndex = node;
}

// Removes one match, the most recently added. Moving link along with node lets the head and inner
// nodes be unlinked by the same assignment.
void Object::RemoveEvent(EventCallback callback, void* userData)
{
    EventNode** link = &m_EventIndex;
    for (EventNode* node = *link; node != nullptr; link = &node->next, node = node->next)
        if (node->callback == callback && node->userData == userData)
        {
            *link = node->next;
            FreeEventNode(node);
            return;
        }
}

bool Object::HasEvent(EventCallback callback, void* userData) const
{
    for (const EventNode* node = m_EventIndex; node != nullptr; node = node->next)
        if (node->callback == callback && node->userData == userData)
            return true;
    return false;
}

// A callback added during the round goes in at the head, behind the walk, and is first called at
// the next event.
void Object::InvokeEvent(int eventKind)
{
    EventNode* node = m_EventIndex;
    while (node != nullptr)
    {
        // Read before the call: the callback may remove its own node.
        EventNode* next = node->next;
        node->callback(node->userData, this, eventKind);
        node = next;
    }
}

void Object::ReleaseEvents()
{
    EventNode* node = m_EventIndex;
    // The list is detached before its nodes are freed, so m_EventIndex does not point at a freed
    // node and a second call finds nothing to do.
    m_EventIndex = nullptr;
    while (node != nullptr)
    {
        EventNode* next = node->next;
        FreeEventNode(node);
        node = next;
    }
}

// ======================================================================
// Instance IDs and the registry of objects

Object* AllocateAndAssignInstanceID(Object* object)
{
    // One hold covers drawing the ID and registering the object, so two threads cannot receive the
    // same ID.
    MutexLock lock(g_ObjectLock);
    g_LowestRuntimeInstanceID -= 2;
    object->SetInstanceID(g_LowestRuntimeInstanceID);
    Object::SetClassIDAndRegister(object);
    return object;
}

// Moves the counter down to -10000 if it is still above that, making the next run-time ID -10002.
// A counter already at or below that value is left alone, since raising it would hand out used IDs
// again.
void ReserveRuntimeInstanceIDs()
{
    MutexLock lock(g_ObjectLock);
    if (g_LowestRuntimeInstanceID >= kReservedRuntimeInstanceIDs + 1)
        g_LowestRuntimeInstanceID = kReservedRuntimeInstanceIDs;
}

void LockObjectRegistry()
{
    g_ObjectLock.Lock();
}

void UnlockObjectRegistry()
{
    g_ObjectLock.Unlock();
}

// Drops every hold the current thread has and returns their number, so that it can wait without
// blocking others. Pass the result to RetakeObjectRegistry to restore the same depth; 0 means the
// lock was not held.
int ReleaseObjectRegistry()
{
    const int holds = g_ObjectLock.HoldsOfCurrentThread();
    for (int i = 0; i < holds; ++i)
        g_ObjectLock.Unlock();
    return holds;
}

void RetakeObjectRegistry(int holds)
{
    for (int i = 0; i < holds; ++i)
        g_ObjectLock.Lock();
}

// Without bit 0 in flags this is a plain dereference. With it, both loaded objects and those ready
// in the loading map are searched under the locks.
Object* InstanceIDToObjectThreadSafe(InstanceID instanceID, int flags)
{
    if ((flags & 1) == 0)
        return DereferenceInstanceID(instanceID);
    // The loading lock before the object lock (the order of PersistentManager.h):
    // an object taken out of the loading map is registered under both.
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager != nullptr)
        manager->LockLoading();
    Object* object = nullptr;
    {
        MutexLock lock(g_ObjectLock);
        object = FindLoadedObject(instanceID);
    }
    // The loading lock is still held from before the first search, so an object cannot move from
    // the loading map to the registry between the two look-ups.
    if (object == nullptr && instanceID != 0 && manager != nullptr)
        object = manager->FindReadyLoadingObject(instanceID);
    if (manager != nullptr)
        manager->UnlockLoading();
    return object;
}

// On the loading thread the manager preallocates the object, so a reference can be resolved before
// its target is read. Other threads dereference the ID as usual.
Object* InstanceIDToObjectForRead(InstanceID instanceID, bool onLoadingThread)
{
    if (instanceID == 0)
        return nullptr;
    if (onLoadingThread)
    {
        PersistentManager* manager = GetPersistentManagerPtr();
        return manager != nullptr ? manager->PreallocateObject(instanceID) : FindLoadedObject(instanceID);
    }
    return DereferenceInstanceID(instanceID);
}

bool IsObjectAvailable(InstanceID instanceID)
{
    if (FindLoadedObject(instanceID) != nullptr)
        return true;
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr && manager->IsObjectAvailableOnDisk(instanceID);
}

// Zeroes the IDs of loaded objects in place and keeps the positions: {5, 7, 9} with 7 loaded
// becomes {5, 0, 9}.
void ClearLoadedInstanceIDs(InstanceID* ids, size_t count)
{
    if (g_InstanceIDToObject == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
        if (g_InstanceIDToObject->find(ids[i]) != g_InstanceIDToObject->end())
            ids[i] = 0;
}

size_t FindObjectsOfType(int classID, std::vector<Object*>* out, bool sorted)
{
    // Results are appended, and only the part added by this call is sorted; what the caller had in
    // out keeps its order. A null out just counts.
    const size_t first = out != nullptr ? out->size() : 0;
    const size_t count = ForEachObjectOfType(classID, [out](InstanceID, Object* object) {
        if (out != nullptr)
            out->push_back(object);
    });
    if (out != nullptr && sorted && count != 0)
        std::sort(out->begin() + static_cast<ptrdiff_t>(first), out->end(), &CompareByInstanceID);
    return count;
}

size_t FindObjectsOfType(int classID, dynamic_array<Object*>& out, bool sorted)
{
    const size_t first = out.size();
    const size_t count = ForEachObjectOfType(classID, [&out](InstanceID, Object* object) { out.push_back(object); });
    if (sorted && count != 0)
        std::sort(out.begin() + first, out.end(), &CompareByInstanceID);
    return count;
}

// Serves several types in one walk of the map. out must point to count vectors, one per class ID,
// and an object matching two of the types lands in both lists.
void FindObjectsOfTypes(const int* classIDs, size_t count, std::vector<Object*>* out)
{
    if (g_InstanceIDToObject == nullptr)
        return;
    for (const auto& entry : *g_InstanceIDToObject)
    {
        Object* object = entry.second.object;
        if (object == nullptr)
            continue;
        for (size_t i = 0; i < count; ++i)
            if (IsDerivedFrom(entry.second.classID, classIDs[i]))
                out[i].push_back(object);
    }
}

size_t FindInstanceIDsOfType(int classID, std::vector<InstanceID>* out, bool sorted)
{
    const size_t first = out != nullptr ? out->size() : 0;
    const size_t count = ForEachObjectOfType(classID, [out](InstanceID id, Object*) {
        if (out != nullptr)
            out->push_back(id);
    });
    if (out != nullptr && sorted && count != 0)
        std::sort(out->begin() + static_cast<ptrdiff_t>(first), out->end());
    return count;
}

size_t GetLoadedObjectCount()
{
    return g_InstanceIDToObject != nullptr ? g_InstanceIDToObject->size() : 0;
}

size_t GetInstanceIDMapBucketCount()
{
    return g_InstanceIDToObject != nullptr ? g_InstanceIDToObject->bucket_count() : 0;
}

// ---- persistent manager forwarders

void InstanceIDToLocalIdentifier(InstanceID instanceID, LocalIdentifierInFile& out)
{
    PersistentManager* manager = GetPersistentManagerPtr();
    // Without a manager the result is the identifier {0, 0}, so out is written in either case.
    out = manager != nullptr ? manager->InstanceIDToLocalIdentifier(instanceID) : LocalIdentifierInFile{0, 0};
}

void LocalIdentifierToInstanceID(const LocalIdentifierInFile& identifier, InstanceID& out)
{
    out = LocalIdentifierToInstanceID(identifier.fileID, identifier.pathID);
}

InstanceID LocalIdentifierToInstanceID(int32_t fileID, int64_t pathID)
{
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr ? manager->LocalIdentifierToInstanceID(LocalIdentifierInFile{fileID, pathID}) : 0;
}

Object* ReadObjectByInstanceID(InstanceID instanceID)
{
    // Run-time IDs are negative and 0 means no object, so neither is passed to the manager for
    // loading.
    if (instanceID <= 0)
        return nullptr;
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr ? manager->LoadObject(instanceID) : nullptr;
}

void DetachObjectFromFile(InstanceID instanceID, bool destroying)
{
    if (PersistentManager* manager = GetPersistentManagerPtr())
        manager->DetachObjectFromFile(instanceID, destroying);
}

// Just stores the flag. The destroy functions below do not read it, so code that has to respect it
// asks IsImmediateDestroyDisallowed.
void SetDisallowImmediateDestroy(bool disallow)
{
    g_DisallowImmediateDestroy = disallow;
}

bool IsImmediateDestroyDisallowed()
{
    return g_DisallowImmediateDestroy;
}

// ======================================================================
// Destroying

void DeleteObjectMemory(Object* object)
{
    if (object == nullptr)
        return;
    // The label is kept in the object's own flags, so it must be read before the destructor ends
    // the object's life.
    const MemLabelId label = object->GetMemoryLabel();
    object->~Object();
    FreeWithLabel(object, label);
}

// For callers that already hold g_ObjectLock, for instance to delete many objects under one hold.
void DeleteObjectLocked(Object* object)
{
    if (object == nullptr)
        return;
    Object::PrepareForDelete(object);
    DeleteObjectMemory(object);
}

void DeleteObject(Object* object)
{
    if (object == nullptr)
        return;
    MutexLock lock(g_ObjectLock);
    DeleteObjectLocked(object);
}

void DestroySingleObject(Object* object)
{
    if (object == nullptr)
        return;
    // Detached while the object still has its ID, since PrepareForDelete sets it to 0, and before
    // g_ObjectLock is taken by this function.
    if (object->IsPersistent())
        DetachObjectFromFile(object->GetInstanceID(), true);
    MutexLock lock(g_ObjectLock);
    DeleteObjectLocked(object);
}

void DestroyObjectByInstanceID(InstanceID instanceID)
{
    // Runs even when the object is not loaded, so the manager is told about the ID in either case.
    // Only a loaded object is then deleted.
    DetachObjectFromFile(instanceID, false);
    if (Object* object = FindLoadedObject(instanceID))
        DeleteObject(object);
}
