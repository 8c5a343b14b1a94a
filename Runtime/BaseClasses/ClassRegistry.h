#pragma once
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

// The class registry: class IDs, names, base classes, factories, the
// derived-from matrix and the four per-class passes of start-up and shutdown.
// Written only during single-threaded start-up and shutdown; read without
// locking from any thread in between.

class Object;

enum ObjectCreationMode
{
    kCreateDefault = 0,            // registered under the object lock
    kCreateFromLoadingThread = 1,  // made for the loading map, registered later
    kCreateLockHeld = 2,           // the caller holds the object lock
};

// The class-ID space of the derived-from matrix: IDs 0 to 302. Serialized
// files store 16-bit class IDs, so IDs outside it exist in data; they are of
// no registered class.
enum { kClassIDSpace = 303 };

// Script components (MonoBehaviour): loading, cloning, the component rules and
// the after-load order all treat this class apart.
constexpr int kMonoBehaviourClassID = 114;

typedef Object* (*ObjectFactory)(MemLabelId label, ObjectCreationMode mode);
typedef void (*ClassCallback)();

struct ClassInfo
{
    const ClassInfo* base;  // null for Object
    ObjectFactory factory;  // abstract classes register one that answers null
    int32_t classID;
    const char* name;
    int32_t size;
    bool isAbstract;
};

// Stores a class's four callbacks (any may be null) in the callback table.
// An ID registered twice is reported as a fatal error and the later callbacks
// replace the earlier ones; an ID outside the class-ID space is refused.
void RegisterClass(int classID, ClassCallback initialize, ClassCallback postInitialize,
                   ClassCallback graphicsInitialize, ClassCallback cleanup);
// Creates a class's record and name entry; the first registration of an ID wins.
void RegisterClassInfo(int classID, int baseClassID, const char* name, int size, ObjectFactory factory,
                       bool isAbstract);
// Registers a class's record through its initialize callback when it is missing
// (Object's own record when classID is 0).
void EnsureClassRegistered(int classID);

// The four passes over the callback table, each in ascending class ID.
// InitializeAllClasses then builds the derived-from matrix; CleanupAllClasses
// frees the callback table afterwards.
void InitializeAllClasses();
void CallPostInitializeClasses();
void CallGraphicsInitializeClasses();
void CleanupAllClasses();

const ClassInfo* FindClassInfo(int classID);
// The class name, or an empty string for an unregistered ID.
const char* ClassIDToString(int classID);
// Exact, case-sensitive; -1 when no class has the name.
int ClassNameToID(const char* name);
// 0 for a class without a base or an unregistered one.
int GetSuperClassID(int classID);
// Appends every registered class ID that is baseClassID or derives from it, in
// ascending order, the abstract ones skipped when asked.
void FindAllDerivedClasses(int baseClassID, dynamic_array<int>& out, bool onlyNonAbstract);
// Number of registered classes.
int GetRegisteredClassCount();

namespace detail
{
// The derived-from matrix: bit (classID * 303 + baseClassID); all zeros until
// the classes are initialised.
extern const uint32_t* g_DerivedFromMatrix;
}

// Whether a class is baseClassID or derives from it: one bit test. False for
// IDs outside 0-302 and for unregistered classes.
inline bool IsDerivedFrom(int classID, int baseClassID)
{
    if (static_cast<unsigned>(classID) >= static_cast<unsigned>(kClassIDSpace) ||
        static_cast<unsigned>(baseClassID) >= static_cast<unsigned>(kClassIDSpace))
        return false;
    const unsigned bit = static_cast<unsigned>(classID) * kClassIDSpace + static_cast<unsigned>(baseClassID);
    return (detail::g_DerivedFromMatrix[bit >> 5] >> (bit & 31)) & 1u;
}
