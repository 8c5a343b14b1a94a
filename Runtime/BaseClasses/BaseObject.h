#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Serialize/TransferFunctionsFwd.h"
#include "Runtime/Utilities/dynamic_array.h"

// Identity of an engine object: 0 is none; run-time objects get negative even
// IDs, objects read from serialized files positive ones.
typedef int32_t InstanceID;

// (m_FileID, m_PathID): which file (0 the file itself, k >= 1 its external
// reference k - 1) and which object inside it.
struct LocalIdentifierInFile
{
    int32_t fileID;
    int64_t pathID;
};

// The root of every engine object. The object's own record is its instance
// ID, one flags word (memory label bits 0-11, hide flags 14-19, persistent 20,
// class ID 21-31), its event list and its cached managed wrapper.
//
// Objects are made by class ID through Object::Produce (or created and given
// an ID by AllocateAndAssignInstanceID) and destroyed through the destroy
// operations below, never by a plain delete.
class Object
{
public:
    typedef void (*EventCallback)(void* userData, Object* sender, int eventKind);
    struct EventNode;  // from the "EventManager" pool
    // The kind an object sends its events when it is about to be deleted.
    enum { kWillDestroyEvent = 2 };

    static int GetClassIDStatic() { return 0; }
    static const char* GetClassStringStatic() { return "Object"; }
    static bool IsAbstractStatic() { return true; }
    // Registers Object's record (base -1).
    static void InitializeClass();

    Object(MemLabelId label, ObjectCreationMode mode);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Called by PrepareForDelete once the object has left the instance-ID map.
    virtual void CleanupBeforeDelete() {}
    // Main thread, after the object was loaded (3), created at run time (4),
    // attached to an active game object (8) or reset (0).
    virtual void OnAfterLoad(int mode) {}
    // Right after the object's data was read, also on the loading thread.
    virtual void OnAfterLoadThreaded() {}
    virtual void CheckConsistency() {}
    virtual void Reset() {}
    virtual void ResetFromContext() {}
    virtual const char* GetName() const { return ""; }
    virtual void SetName(const char* name) {}
    // Asset classes whose objects reference nothing worth following when the
    // unused-asset sweep marks what is in use.
    virtual bool ShouldIgnoreInGarbageDependencyTracking() { return false; }
    // Stores the low 6 bits of flags.
    virtual void SetHideFlags(uint32_t flags);
    // Bytes of run-time memory beyond the object record.
    virtual size_t GetRuntimeMemorySize() const { return 0; }
    virtual int GetClassID() const { return 0; }
    // With a wrapper: a strong handle for it and the wrapper are stored. With
    // null: a stored wrapper loses its pointer back here and its handle.
    virtual void SetCachedScriptingObject(ScriptingObjectPtr wrapper);
    // Objects whose serialized layout depends on the object itself.
    virtual bool HasPerObjectTypeTree() const { return false; }

    // The six transfer entry points; Object serializes nothing of its own.
    virtual void VirtualRedirectTransfer(StreamWriteTransfer& transfer) {}
    virtual void VirtualRedirectTransfer(StreamReadTransfer& transfer) {}
    virtual void VirtualRedirectTransfer(PPtrVisitTransfer& transfer) {}
    virtual void VirtualRedirectTransfer(TypeTreeTransfer& transfer) {}
    virtual void VirtualRedirectTransfer(SwappedStreamReadTransfer& transfer) {}
    virtual void VirtualRedirectTransfer(ConvertingReadTransfer& transfer) {}
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) {}

    InstanceID GetInstanceID() const { return m_InstanceID; }
    // For the registry and the persistent manager: the ID the object is known by.
    void SetInstanceID(InstanceID id) { m_InstanceID = id; }
    MemLabelId GetMemoryLabel() const { return static_cast<MemLabelId>(m_Flags & kLabelMask); }
    uint32_t GetHideFlags() const { return (m_Flags >> kHideFlagsShift) & kHideFlagsMask; }
    bool IsPersistent() const { return (m_Flags & kPersistentBit) != 0; }
    // Only the persistent manager sets it.
    void SetIsPersistent(bool persistent) { m_Flags = persistent ? m_Flags | kPersistentBit : m_Flags & ~kPersistentBit; }
    // The class ID as written into the flags word when the object was registered.
    int GetCachedClassID() const { return static_cast<int>(m_Flags >> kClassIDShift); }
    const char* GetClassName() const;
    // Whether the object's class is T or derives from it.
    template<class T>
    bool IsDerivedFrom() const
    {
        return ::IsDerivedFrom(GetClassID(), T::GetClassIDStatic());
    }

    // Read without a lock from any attached thread: a wrapper seen here has
    // its fields set (it is published with release order).
    ScriptingObjectPtr GetCachedScriptingObject() const { return m_ScriptingObject.load(std::memory_order_acquire); }
    ScriptingGCHandle GetCachedScriptingHandle() const { return m_ScriptingHandle; }

    // ---- creating and registering
    // A new object of the class, or null (unregistered, abstract or no factory).
    // With instanceID 0 the object gets a run-time ID; otherwise it takes the ID
    // given and mode says whether it enters the map now (0 under the lock, 2
    // without) or later (1).
    static Object* Produce(int classID, InstanceID instanceID, MemLabelId label, ObjectCreationMode mode);
    // Writes GetClassID() into the flags word.
    static void SetClassIDFromVirtual(Object* object);
    // Enter the object into the instance-ID map; an ID already there keeps its entry.
    static void RegisterInstanceID(Object* object);
    static void RegisterInstanceIDNoLock(Object* object);
    static void SetClassIDAndRegister(Object* object);
    // Everything of a deletion but freeing: the destroy event, leaving the map,
    // CleanupBeforeDelete, ID 0, letting go of the wrapper.
    static void PrepareForDelete(Object* object);

    // ---- per-object event callbacks
    // New nodes go to the head of the list.
    void AddEvent(EventCallback callback, void* userData);
    // Removes the first node with both values; nothing when none matches.
    void RemoveEvent(EventCallback callback, void* userData);
    bool HasEvent(EventCallback callback, void* userData) const;
    // Calls every node from the head; a callback may remove its own node.
    void InvokeEvent(int eventKind);

private:
    enum : uint32_t
    {
        kLabelMask = 0xFFFu,
        kHideFlagsShift = 14,
        kHideFlagsMask = 0x3Fu,
        kPersistentBit = 1u << 20,
        kClassIDShift = 21,
    };
    void ReleaseEvents();

    InstanceID m_InstanceID;
    uint32_t m_Flags;
    EventNode* m_EventIndex;
    ScriptingGCHandle m_ScriptingHandle;
    std::atomic<ScriptingObjectPtr> m_ScriptingObject;
};

// ---- instance IDs and the object registry

// Under the object lock: a new run-time ID (the counter steps by -2 from -10),
// the class ID from the virtual, and the entry in the map. Returns the object.
Object* AllocateAndAssignInstanceID(Object* object);
// Once the global managers are loaded: the counter moves to -10000 when it is
// still -9999 or above.
void ReserveRuntimeInstanceIDs();
// The object lock (recursive) around batches of lookups and registrations; it
// comes after the persistent manager's locks (the order is in PersistentManager.h).
void LockObjectRegistry();
void UnlockObjectRegistry();
// Releases every hold the calling thread has on the object lock (none when it
// holds none) and answers how many, for a wait on another thread that may
// need the lock; RetakeObjectRegistry takes them again.
int ReleaseObjectRegistry();
void RetakeObjectRegistry(int holds);

// FindLoadedObject(instanceID), the lookup on the instance-ID map, is in
// Runtime/BaseClasses/InstanceIDMap.h.
// flags bit 0 clear: as PPtr dereferencing. Set: under the lock, the registered
// object or a ready loading one; never reads a file.
Object* InstanceIDToObjectThreadSafe(InstanceID instanceID, int flags);
// While reading references: on the loading thread the persistent manager's
// preallocated object, elsewhere as PPtr dereferencing.
Object* InstanceIDToObjectForRead(InstanceID instanceID, bool onLoadingThread);
// Registered with an object, or available on disk.
bool IsObjectAvailable(InstanceID instanceID);
// Sets to 0 every ID of the array that is registered; the caller holds the lock.
void ClearLoadedInstanceIDs(InstanceID* ids, size_t count);
// Every registered object whose class is classID or derives from it, sorted by
// ascending instance ID when asked; without an output only counted.
size_t FindObjectsOfType(int classID, std::vector<Object*>* out, bool sorted = false);
size_t FindObjectsOfType(int classID, dynamic_array<Object*>& out, bool sorted = false);
size_t FindInstanceIDsOfType(int classID, std::vector<InstanceID>* out, bool sorted = false);
// Number of objects in the instance-ID map.
size_t GetLoadedObjectCount();
// Buckets of the instance-ID map (created for 131072).
size_t GetInstanceIDMapBucketCount();

// Forwarders to the persistent manager for persistent references. Without one
// they answer (0, 0), 0 and null.
void InstanceIDToLocalIdentifier(InstanceID instanceID, LocalIdentifierInFile& out);
void LocalIdentifierToInstanceID(const LocalIdentifierInFile& identifier, InstanceID& out);
// The same for a reference's two stored values, passed and answered in
// registers: a reader remaps every reference of every object through it.
InstanceID LocalIdentifierToInstanceID(int32_t fileID, int64_t pathID);
// Loads the object from its file; null at once for IDs of 0 or below.
Object* ReadObjectByInstanceID(InstanceID instanceID);
// Unties the ID from its file (with destroying set, its object is never loaded
// from the file again); an object in memory that is not persistent stays as it is.
void DetachObjectFromFile(InstanceID instanceID, bool destroying);

// The process-wide flag that script callbacks raise around their calls.
void SetDisallowImmediateDestroy(bool disallow);
bool IsImmediateDestroyDisallowed();

// ---- destroying
// PrepareForDelete, the destructor and the release of the memory under the
// object's label; the caller holds the object lock. Null does nothing.
void DeleteObjectLocked(Object* object);
// DeleteObjectLocked under the object lock.
void DeleteObject(Object* object);
// The end point of every destruction of one object: a persistent object is
// first detached from its file, then deleted under the lock.
void DestroySingleObject(Object* object);
// Detaches the ID from its file, then deletes its object when registered.
void DestroyObjectByInstanceID(InstanceID instanceID);
// Only the destructor and the release of the memory; for objects on which
// PrepareForDelete ran before (the batch deleter).
void DeleteObjectMemory(Object* object);

