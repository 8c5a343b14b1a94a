#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;

// The methods the engine calls by name on one managed script class, looked
// up and checked once: 28 fixed entries, then one per engine message. One
// cache serves every script asset and script component of the class; the
// script manager keeps it under a key made from the class's assembly,
// namespace and name (MonoManager.h). Built and used on the main thread and
// on loading threads (a script component read there takes its class's
// cache); the reference count is atomic and the registry has a lock of its
// own (MonoManager.h).

// The fixed entries, in table order.
enum ScriptMethodIndex
{
    kScriptMethodUpdate = 0,
    kScriptMethodLateUpdate,
    kScriptMethodFixedUpdate,
    kScriptMethodAwake,
    kScriptMethodStart,  // not a coroutine
    kScriptMethodMain,   // not a coroutine
    kScriptMethodRenderObject,
    kScriptMethodOnEnable,
    kScriptMethodOnDisable,
    kScriptMethodOnDisableInternal,
    kScriptMethodCoroutineStart,  // Start, a coroutine or not
    kScriptMethodCoroutineMain,   // Main, a coroutine or not
    kScriptMethodRenderImageFilter,
    kScriptMethodDrawGizmos,
    kScriptMethodGUI,
    kScriptMethodValidateProperties,
    kScriptMethodSerializeNetView,
    kScriptMethodNetworkInstantiate,
    kScriptMethodOnDestroy,
    kScriptMethodAudioFilterRead,
    kScriptMethodDidApplyAnimationProperties,
    kScriptMethodOnStateEnter,
    kScriptMethodOnStateExit,
    kScriptMethodOnStateUpdate,
    kScriptMethodOnStateMove,
    kScriptMethodOnStateIK,
    kScriptMethodOnStateMachineEnter,
    kScriptMethodOnStateMachineExit,
    kScriptMethodFixedCount  // engine message j is entry kScriptMethodFixedCount + j
};

// Script kinds; 0 to 2 are usable scripts, the negative ones say why not.
enum ScriptKind : int32_t
{
    kScriptKindBehaviour = 0,
    kScriptKindScriptableObject = 1,
    kScriptKindNotInitialized = -1,
    kScriptKindNotDerived = -2,
    kScriptKindClassMissingInFile = -3,
    kScriptKindAbstract = -4,
    kScriptKindInterface = -5,
    kScriptKindGeneric = -6,
    kScriptKindMissing = -7,
};

struct ScriptMethodEntry
{
    ScriptingMethodPtr method = nullptr;  // null: no usable method of the name
    uint8_t flags = 0;
};

struct MonoScriptCache
{
    // 1 when made; the script manager's map holds one once registered.
    std::atomic<uint32_t> refCount{1};
    ScriptingClassPtr klass = nullptr;
    // Empty unless the kind is 0 or 1.
    dynamic_array<ScriptMethodEntry> methods{kMemDynamicArray};
    int32_t scriptType = kScriptKindNotInitialized;
    int32_t key = 0;
    bool isStateMachineBehaviour = false;
    bool sharedBetweenAnimators = false;
    // The field serializer's per-class data; released through the hook below.
    void* serializationData = nullptr;

    ScriptingMethodPtr GetMethod(int index) const
    {
        return index >= 0 && static_cast<size_t>(index) < methods.size() ? methods[static_cast<size_t>(index)].method
                                                                         : nullptr;
    }
};

// "Assembly:Namespace:Name" of the class, "ClassNotFound" for null, and its
// 32-bit hash, the map's key.
std::string ScriptCacheKeyString(ScriptingClassPtr klass);
int32_t ScriptCacheKey(ScriptingClassPtr klass);

// The registered cache of the class when there is one for the class itself
// (no reference added); else a new one (count 1, not registered). Script
// errors name contextObject's instance ID (0 for null).
MonoScriptCache* CreateScriptCache(ScriptingClassPtr klass, Object* contextObject);
// One more reference, then registration with the script manager.
void RetainScriptCache(MonoScriptCache* cache);
// CreateScriptCache and RetainScriptCache as one step that no release on
// another thread can come between: the registered cache of the class with
// one more reference, else a new one registered (when its key is free) with
// a reference for the caller. A null class gets the cache of a missing class.
MonoScriptCache* AcquireScriptCache(ScriptingClassPtr klass, Object* contextObject);
// One reference less; the last frees the cache. When references are left,
// the script manager gives up its own once it is the only one left.
void ReleaseScriptCache(MonoScriptCache* cache);
// One reference less, freeing at zero; nothing else (the manager's own release).
void ReleaseScriptCacheReference(MonoScriptCache* cache);
uint32_t GetScriptCacheRefCount(const MonoScriptCache* cache);

// The text users show for a kind, the class name filled in ("Unknown" for an
// empty one); empty for the usable kinds.
std::string GetScriptKindMessage(int kind, const char* className);

// Frees a cache's serialization data when the cache goes (the field
// serializer installs it; without one the data must be null).
typedef void (*ScriptSerializationDataRelease)(void* data);
void SetScriptSerializationDataRelease(ScriptSerializationDataRelease release);

// The engine class a managed class stands for: the class's own name or the
// nearest base's that names an engine class of the same kind (script or
// not); managed ScriptableObject counts as MonoBehaviour. -1 for classes not
// deriving from OrvexEngine.Object.
int EngineClassIDOfScriptClass(ScriptingClassPtr klass);
