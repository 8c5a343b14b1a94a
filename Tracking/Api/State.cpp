/*
 * Shares one frame's data between State handles and reuses the memory behind it. A State points at
 * a counted StateData; the handle whose release brings the count to zero recycles the body, which
 * returns its snapshots and results to the StateObjectPool and goes on a list for the next State.
 * The pool keeps one free list per kind, resets objects on the way in and hands out the latest one
 * first. Take and release must agree on the kind, because the lists store untyped pointers. Both
 * levels create a new object when their list is empty.
 */
#include "Tracking/Api/State.h"

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Api/ListedObjects.h"

namespace VRIX
{
namespace
{
const TrackingFrame* StateTrackingFrame(const State& state)
{
    const Frame frame = state.getFrame();
    // A State whose Frame has no body gives null, so hooks that read States must allow for it.
    return frame.body() != nullptr ? frame.body()->trackingFrame() : nullptr;
}

// Installed with the first State's code: whoever hands a tracker a State
// has linked this, so the hooks can read every State they receive.
[[maybe_unused]] const bool g_StateFrameReaderInstalled = (SetStateFrameReader(&StateTrackingFrame), true);
}

// ---- the data and its handles -----------------------------------------------------------

StateData::~StateData()
{
    // A body deleted from the list was emptied by recycle already, so this matters for one deleted
    // while it still holds objects.
    releaseContents();
}

void StateData::releaseContents()
{
    // An empty body leaves the pool alone. Asking for the instance would create a new pool if
    // destroy had already run, for instance while listed bodies are being deleted.
    if (!trackables.empty() || !results.empty())
    {
        StateObjectPool& pool = StateObjectPool::instance();
        for (Trackable* trackable : trackables)
            pool.releaseTrackable(trackable);
        for (TrackableResult* result : results)
            pool.releaseResult(result);
        // The pointers now belong to the pool and must be forgotten here, or the next release of
        // this body would give them back twice. The storage stays for the next frame.
        trackables.reserve(0);
        results.reserve(0);
    }
    // Dropped now, so that a body waiting on the list doesn't keep a camera image or a frame
    // alive.
    frame = Frame();
    cameraInput.reset();
}

StateData* StateData::make()
{
    StateData* data = ListedObjects<StateData>::instance().take();
    // Both paths yield a count of 1: recycle restores it on listed bodies and the member
    // initialiser sets it on new ones. That reference belongs to the caller.
    return data != nullptr ? data : new StateData();
}

void StateData::recycle(StateData* data)
{
    // The body is this caller's alone: no handle refers to it any more.
    data->releaseContents();
    // The last release left 0. The count must be back at 1 before give, because another thread can
    // take the body as soon as it is listed.
    data->m_Count = 1;
    ListedObjects<StateData>::instance().give(data);
}

void StateData::destroyListed()
{
    ListedObjects<StateData>::instance().destroyAll();
}

// The caller must hold a reference already, or copy from a handle that does; a count of 0 means
// the body is being recycled.
void StateData::retain()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ++m_Count;
}

bool StateData::release()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Decrement and test share one lock, so exactly one caller sees zero. With two handles dropped
    // at once, one gets 1 and false, the other 0 and true. Recycling is left to the caller, after
    // the guard has let go of the body's own mutex.
    return --m_Count == 0;
}

// No retain here, as make already counts this handle.
State::State() : m_Data(StateData::make()) {}

State::State(const State& other) : m_Data(other.m_Data)
{
    m_Data->retain();
}

State& State::operator=(const State& other)
{
    // Two handles of one body need no change. Without this test, assigning a sole handle to itself
    // would bring the count to 0 and recycle the body it goes on using.
    if (other.m_Data == m_Data)
        return *this;
    if (m_Data->release())
        StateData::recycle(m_Data);
    m_Data = other.m_Data;
    m_Data->retain();
    return *this;
}

State::~State()
{
    if (m_Data->release())
        StateData::recycle(m_Data);
}


// ---- the pool ------------------------------------------------------------------------------

namespace
{
// Null until first use and again after destroy.
std::atomic<StateObjectPool*> g_Pool{nullptr};

KitMutex& PoolCreationLock()
{
    static KitMutex lock;
    return lock;
}

template<class T>
void DeleteAs(void* object)
{
    // Deleting through void* would run no destructor, so the type must be restored first. give
    // stores the pointer as exactly this T, which makes the cast back valid.
    delete static_cast<T*>(object);
}
}

StateObjectPool& StateObjectPool::instance()
{
    // The usual path takes no lock. Acquire pairs with the release store below, so a thread that
    // sees the pointer also sees the constructed pool.
    StateObjectPool* pool = g_Pool.load(std::memory_order_acquire);
    if (pool != nullptr)
        return *pool;
    KitLockGuard<KitMutex> guard(PoolCreationLock());
    // Read again under the lock, since another thread may have made the pool in between. Relaxed
    // is enough because the lock orders it.
    pool = g_Pool.load(std::memory_order_relaxed);
    if (pool == nullptr)
    {
        pool = new StateObjectPool();
        g_Pool.store(pool, std::memory_order_release);
    }
    return *pool;
}

void StateObjectPool::destroy()
{
    KitLockGuard<KitMutex> guard(PoolCreationLock());
    // The pointer is cleared as it is taken, so later callers get a new pool. A reference obtained
    // from instance() must not be used across this call; with no pool the delete does nothing.
    delete g_Pool.exchange(nullptr, std::memory_order_acq_rel);
}

StateObjectPool::~StateObjectPool()
{
    // A kind that never got an object back has no delete function, but its list is empty too, so
    // the null is never called.
    for (int32_t kind = 0; kind < kKindCount; ++kind)
        for (void* object : m_Free[kind])
            m_Delete[kind](object);
}

int32_t StateObjectPool::lockOf(Kind kind)
{
    // The cylinder- and object-target copies share a lock, and so do their
    // results: 20 lists, 18 locks.
    int32_t index = kind;
    // The two steps add up: cylinder and object target (3 and 4) both give 3, their results (12
    // and 13) both give 11, and the last kind, 19, gives 17. This relies on the enum's order, so a
    // new kind means checking these tests and kLockCount.
    if (kind >= kObjectTargetState)
        --index;
    if (kind >= kObjectTargetResult)
        --index;
    return index;
}

template<class T>
T* StateObjectPool::take(Kind kind)
{
    KitLockGuard<KitMutex> guard(m_Locks[lockOf(kind)]);
    KitVector<void*>& list = m_Free[kind];
    // Null tells the take operation to make a new object, which happens outside the lock.
    if (list.empty())
        return nullptr;
    // T must be the type that give used for this kind, as nothing on the list records it.
    T* object = static_cast<T*>(list.back());
    list.reserve(list.size() - 1);
    return object;
}

template<class T>
void StateObjectPool::give(Kind kind, T* object)
{
    // Reset before the object is listed: it is this caller's alone until then.
    object->reset();
    KitLockGuard<KitMutex> guard(m_Locks[lockOf(kind)]);
    // Stored under the same lock as the list, so a listed object has its delete function. Repeated
    // gives write the same value.
    m_Delete[kind] = &DeleteAs<T>;
    m_Free[kind].pushBack(object);
}

uint64_t StateObjectPool::freeCount(int32_t kind)
{
    // Checked before the cast, because the number indexes both the list array and, through lockOf,
    // the lock array.
    if (kind < 0 || kind >= kKindCount)
        return 0;
    KitLockGuard<KitMutex> guard(m_Locks[lockOf(static_cast<Kind>(kind))]);
    return m_Free[kind].size();
}

// The take operations: the last object given back, re-initialised from the
// live object where the kind is a copy of one; else a new one.
#define VRIX_POOL_TAKE_COPY(Type, LiveType, KindName)                     \
    Type* StateObjectPool::take##Type(const LiveType& live)               \
    {                                                                     \
        if (Type* object = take<Type>(KindName))                          \
        {                                                                 \
            object->copyFrom(live);                                       \
            return object;                                                \
        }                                                                 \
        return new Type(live);                                            \
    }
// Nothing is copied in this form: a reused object comes out as its reset left it, and the caller
// fills it in.
#define VRIX_POOL_TAKE(Type, KindName)                                    \
    Type* StateObjectPool::take##Type()                                   \
    {                                                                     \
        if (Type* object = take<Type>(KindName))                          \
            return object;                                                \
        return new Type();                                                \
    }

VRIX_POOL_TAKE_COPY(ImageTargetState, ImageTargetLive, kImageTargetState)
VRIX_POOL_TAKE_COPY(MultiTargetState, MultiTargetLive, kMultiTargetState)
VRIX_POOL_TAKE_COPY(MarkerState, MarkerLive, kMarkerState)
VRIX_POOL_TAKE_COPY(CylinderTargetState, CylinderTargetLive, kCylinderTargetState)
VRIX_POOL_TAKE_COPY(ObjectTargetState, ObjectTargetLive, kObjectTargetState)
VRIX_POOL_TAKE(WordState, kWordState)
VRIX_POOL_TAKE(SurfaceState, kSurfaceState)
VRIX_POOL_TAKE(PropState, kPropState)
VRIX_POOL_TAKE(ObjectTargetRawState, kObjectTargetRawState)
VRIX_POOL_TAKE(ImageTargetResult, kImageTargetResult)
VRIX_POOL_TAKE(MultiTargetResult, kMultiTargetResult)
VRIX_POOL_TAKE(CylinderTargetResult, kCylinderTargetResult)
VRIX_POOL_TAKE(ObjectTargetResult, kObjectTargetResult)
VRIX_POOL_TAKE(MarkerResult, kMarkerResult)
VRIX_POOL_TAKE(VirtualButtonResult, kVirtualButtonResult)
VRIX_POOL_TAKE(WordResult, kWordResult)
VRIX_POOL_TAKE(SurfaceResult, kSurfaceResult)
VRIX_POOL_TAKE(PropResult, kPropResult)
VRIX_POOL_TAKE(ObjectTargetRawResult, kObjectTargetRawResult)
#undef VRIX_POOL_TAKE_COPY
#undef VRIX_POOL_TAKE

VirtualButtonState* StateObjectPool::takeVirtualButtonState(VirtualButtonLive& live)
{
    // Written out by hand because the live button is a non-const reference, which the copying
    // macro's const parameter doesn't fit.
    if (VirtualButtonState* object = take<VirtualButtonState>(kVirtualButtonState))
    {
        object->copyFrom(live);
        return object;
    }
    return new VirtualButtonState(live);
}

void StateObjectPool::releaseTrackable(Trackable* trackable)
{
    if (trackable == nullptr)
        return;
    // The type number picks both the list and the cast. The cast to the concrete class has to come
    // before the pointer turns into void*, as take casts back to that class and not to Trackable.
    // A registered type that matches no branch is left untouched.
    const uint16_t type = trackable->getType();
    // Exact equality with a registered type: the object's type is checked
    // once, and a class type equal to it is then registered too.
    if (!TypeRegistry::instance().isRegistered(type))
        return;
    // In the order image, multi, cylinder target, marker, object target,
    // surface, prop, word, raw object target.
    if (type == ImageTargetState::getClassType())
        give(kImageTargetState, static_cast<ImageTargetState*>(trackable));
    else if (type == MultiTargetState::getClassType())
        give(kMultiTargetState, static_cast<MultiTargetState*>(trackable));
    else if (type == CylinderTargetState::getClassType())
        give(kCylinderTargetState, static_cast<CylinderTargetState*>(trackable));
    else if (type == MarkerState::getClassType())
        give(kMarkerState, static_cast<MarkerState*>(trackable));
    else if (type == ObjectTargetState::getClassType())
        give(kObjectTargetState, static_cast<ObjectTargetState*>(trackable));
    else if (type == SurfaceState::getClassType())
        give(kSurfaceState, static_cast<SurfaceState*>(trackable));
    else if (type == PropState::getClassType())
        give(kPropState, static_cast<PropState*>(trackable));
    else if (type == WordState::getClassType())
        give(kWordState, static_cast<WordState*>(trackable));
    else if (type == ObjectTargetRawState::getClassType())
        give(kObjectTargetRawState, static_cast<ObjectTargetRawState*>(trackable));
}

// Follows releaseTrackable, but compares with the result classes' own types. Virtual button
// results have no branch here and go back through releaseVirtualButtonResult.
void StateObjectPool::releaseResult(TrackableResult* result)
{
    if (result == nullptr)
        return;
    const uint16_t type = result->getType();
    if (!TypeRegistry::instance().isRegistered(type))
        return;
    // In the order image, multi, cylinder target, marker, object target,
    // word, surface, prop, raw object target.
    if (type == ImageTargetResult::getClassType())
        give(kImageTargetResult, static_cast<ImageTargetResult*>(result));
    else if (type == MultiTargetResult::getClassType())
        give(kMultiTargetResult, static_cast<MultiTargetResult*>(result));
    else if (type == CylinderTargetResult::getClassType())
        give(kCylinderTargetResult, static_cast<CylinderTargetResult*>(result));
    else if (type == MarkerResult::getClassType())
        give(kMarkerResult, static_cast<MarkerResult*>(result));
    else if (type == ObjectTargetResult::getClassType())
        give(kObjectTargetResult, static_cast<ObjectTargetResult*>(result));
    else if (type == WordResult::getClassType())
        give(kWordResult, static_cast<WordResult*>(result));
    else if (type == SurfaceResult::getClassType())
        give(kSurfaceResult, static_cast<SurfaceResult*>(result));
    else if (type == PropResult::getClassType())
        give(kPropResult, static_cast<PropResult*>(result));
    else if (type == ObjectTargetRawResult::getClassType())
        give(kObjectTargetRawResult, static_cast<ObjectTargetRawResult*>(result));
}

// The parameter's type already fixes the kind, so no registry check is needed.
void StateObjectPool::releaseVirtualButtonState(VirtualButtonState* button)
{
    if (button != nullptr)
        give(kVirtualButtonState, button);
}

void StateObjectPool::releaseVirtualButtonResult(VirtualButtonResult* result)
{
    if (result != nullptr)
        give(kVirtualButtonResult, result);
}
}
