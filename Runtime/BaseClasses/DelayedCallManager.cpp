#include "Runtime/BaseClasses/DelayedCallManager.h"

#include <cfloat>
#include <iterator>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
// The clocks the calls are timed by; before the time manager is loaded no
// time has passed.
struct DelayedCallClocks
{
    double fixedTime = 0.0;
    double frameTime = 0.0;
    double curTime = 0.0;
    int32_t frameCount = 0;
};

DelayedCallClocks ReadDelayedCallClocks()
{
    DelayedCallClocks clocks;
    if (const TimeManager* time = GetTimeManagerPtr())
    {
        clocks.fixedTime = time->GetFixedTime();
        clocks.frameTime = time->GetFrameTime();
        clocks.curTime = time->GetCurTime();
        clocks.frameCount = time->GetFrameCount();
    }
    return clocks;
}
}

IMPLEMENT_REGISTER_CLASS(DelayedCallManager, nullptr, nullptr, nullptr)

DelayedCallManager::DelayedCallManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_NextIterator(m_CallObjects.end()), m_TimeStamp(0)
{
}

DelayedCallManager::~DelayedCallManager()
{
}

void DelayedCallManager::CallDelayed(DelayedCall* callback, PPtr<Object> object, void* userData,
                                     CleanupUserData* cleanup, int mode, float delay, float repeatRate)
{
    const DelayedCallClocks time = ReadDelayedCallClocks();
    double base = (mode & kRunFixedFrameRate) ? time.fixedTime : DBL_MAX;
    if ((mode & kRunDynamicFrameRate) && time.frameTime < base)
        base = time.frameTime;
    if ((mode & (kRunFixedFrameRate | kRunDynamicFrameRate)) == 0)
        base = time.curTime;

    Callback record;
    record.time = static_cast<double>(delay) + base;
    record.frame = (mode & kWaitForNextFrame) ? time.frameCount + 1 : -1;
    record.repeatRate = repeatRate;
    record.repeat = repeatRate != 0.0f;
    record.userData = userData;
    record.call = callback;
    record.cleanup = cleanup;
    record.object = object.GetInstanceID();
    record.mode = mode;
    record.timeStamp = m_TimeStamp;
    // A multiset inserts after the records of equal time: calls made with the
    // same time run in the order in which they were made.
    m_CallObjects.insert(record);
}

void DelayedCallManager::Erase(Container::iterator it)
{
    if (m_NextIterator == it)
        ++m_NextIterator;
    m_CallObjects.erase(it);
}

void DelayedCallManager::Update(int mask)
{
    const DelayedCallClocks time = ReadDelayedCallClocks();
    const double now = time.curTime;
    const int32_t frame = time.frameCount;
    ++m_TimeStamp;

    Container::iterator it = m_CallObjects.begin();
    while (it != m_CallObjects.end() && it->time <= now)
    {
        m_NextIterator = std::next(it);
        const Callback& record = *it;
        // Calls made during this run wait for a later one.
        if ((record.mode & mask) != 0 && record.timeStamp != m_TimeStamp && frame >= record.frame)
        {
            DelayedCall* call = record.call;
            CleanupUserData* cleanup = record.cleanup;
            void* userData = record.userData;
            Object* object = FindLoadedObject(record.object);
            if (object != nullptr && record.repeat)
            {
                Callback next = record;
                next.time += next.repeatRate;
                if (next.mode & kWaitForNextFrame)
                    next.frame = frame + 1;
                m_CallObjects.insert(next);
                Erase(it);
                call(object, userData);
            }
            else if (object != nullptr)
            {
                Erase(it);
                call(object, userData);
                if (cleanup != nullptr)
                    cleanup(userData);
            }
            else
            {
                Erase(it);
                if (cleanup != nullptr)
                    cleanup(userData);
            }
        }
        it = m_NextIterator;
    }
    m_NextIterator = m_CallObjects.end();
}

void DelayedCallManager::CancelCallDelayed(PPtr<Object> object, DelayedCall* callback, ShouldCancelCall* shouldCancel,
                                           void* cancelData)
{
    const InstanceID id = object.GetInstanceID();
    CancelMatching([=](const Callback& record) {
        return record.object == id && record.call == callback &&
               (shouldCancel == nullptr || shouldCancel(record.userData, cancelData));
    });
}

void DelayedCallManager::CancelCallDelayedPair(PPtr<Object> object, DelayedCall* callbackA, DelayedCall* callbackB)
{
    const InstanceID id = object.GetInstanceID();
    CancelMatching([=](const Callback& record) {
        return record.object == id && (record.call == callbackA || record.call == callbackB);
    });
}

template<class Matches>
void DelayedCallManager::CancelMatching(Matches matches)
{
    // The clean-ups run after the walk: one may cancel further calls.
    struct Cleanup
    {
        CleanupUserData* cleanup;
        void* userData;
    };
    dynamic_array<Cleanup> cleanups(kMemTempAlloc);
    for (Container::iterator it = m_CallObjects.begin(); it != m_CallObjects.end();)
    {
        Container::iterator at = it++;
        if (!matches(*at))
            continue;
        if (at->cleanup != nullptr)
            cleanups.push_back(Cleanup{at->cleanup, at->userData});
        Erase(at);
    }
    for (const Cleanup& entry : cleanups)
        entry.cleanup(entry.userData);
}

bool DelayedCallManager::HasDelayedCall(PPtr<Object> object, DelayedCall* callback, ShouldCancelCall* matches,
                                        void* matchData) const
{
    const InstanceID id = object.GetInstanceID();
    for (const Callback& record : m_CallObjects)
        if (record.object == id && record.call == callback &&
            (matches == nullptr || matches(record.userData, matchData)))
            return true;
    return false;
}

void DelayedCallManager::ClearAll()
{
    // The calls run from a container of their own, so that what they cancel
    // or queue meanwhile cannot disturb the walk.
    Container calls;
    calls.swap(m_CallObjects);
    m_NextIterator = m_CallObjects.end();
    for (const Callback& record : calls)
    {
        if (record.mode & kRunOnClearAll)
            if (Object* object = FindLoadedObject(record.object))
                record.call(object, record.userData);
        if (record.cleanup != nullptr)
            record.cleanup(record.userData);
    }
}

void DelayedCallManager::CleanupBeforeDelete()
{
    ClearAll();
    Super::CleanupBeforeDelete();
}

DelayedCallManager& GetDelayedCallManager()
{
    return *static_cast<DelayedCallManager*>(GetManagerFromContext(kDelayedCallManager));
}

namespace
{
void DestroyObjectOnDelayedCall(Object* object, void*)
{
    DestroyObjectChecked(object);
}
}

void DestroyObjectDelayed(Object* object, float delay)
{
    GetDelayedCallManager().CallDelayed(&DestroyObjectOnDelayedCall, PPtr<Object>(object), nullptr, nullptr,
                                        DelayedCallManager::kRunFixedFrameRate |
                                            DelayedCallManager::kRunDynamicFrameRate | DelayedCallManager::kRunOnClearAll,
                                        delay, 0.0f);
}
