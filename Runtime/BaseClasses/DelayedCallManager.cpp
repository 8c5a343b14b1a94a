#include "Runtime/BaseClasses/DelayedCallManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <utility>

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

namespace
{
// By time, then by sequence. A time that is not a number (a script's wait of
// NaN seconds) sorts after every number, so that the order stays total; such
// a call never comes due.
template<class Record>
bool SortsBefore(const Record& a, const Record& b)
{
    const bool aUnordered = std::isnan(a.time);
    const bool bUnordered = std::isnan(b.time);
    if (aUnordered != bUnordered)
        return bUnordered;
    if (!aUnordered && a.time != b.time)
        return a.time < b.time;
    return a.sequence < b.sequence;
}

// For the standard heap functions, which keep the largest on top.
struct SortsAfter
{
    template<class Record>
    bool operator()(const Record& a, const Record& b) const
    {
        return SortsBefore(b, a);
    }
};
}

DelayedCallManager::DelayedCallManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Queue(label),
      m_Head(0),
      m_Incoming(label),
      m_RunHeap(label),
      m_Merged(label),
      m_Cursor(0),
      m_CallCount(0),
      m_NextSequence(0),
      m_TimeStamp(0),
      m_Running(false),
      m_RemovedDuringRun(false)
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
    Queue(record);
}

void DelayedCallManager::Queue(Callback record)
{
    record.removed = false;
    record.sequence = m_NextSequence++;
    ++m_CallCount;
    // A new sequence sorts after every equal time: the record goes after the
    // run's next call when its time is not earlier, and the run reaches it.
    // Only a repeat copy (an older time stamp) can run in this run; a call
    // made during it waits for a later run wherever it sorts, but while it
    // sorts ahead it is the run's next call, after which a copy still runs.
    if (m_Running)
    {
        const Callback* next = PeekNext();
        if (next != nullptr && record.time >= next->time)
        {
            m_RunHeap.push_back(record);
            std::push_heap(m_RunHeap.begin(), m_RunHeap.end(), SortsAfter());
            return;
        }
    }
    m_Incoming.push_back(record);
}

// The run's next call (null at the end of the queue), removed ones passed over.
const DelayedCallManager::Callback* DelayedCallManager::PeekNext()
{
    while (m_Cursor < m_Queue.size() && m_Queue[m_Cursor].removed)
        ++m_Cursor;
    while (!m_RunHeap.empty() && m_RunHeap.front().removed)
    {
        std::pop_heap(m_RunHeap.begin(), m_RunHeap.end(), SortsAfter());
        m_RunHeap.pop_back();
    }
    const Callback* queued = m_Cursor < m_Queue.size() ? &m_Queue[m_Cursor] : nullptr;
    if (m_RunHeap.empty())
        return queued;
    if (queued == nullptr || SortsBefore(m_RunHeap.front(), *queued))
        return &m_RunHeap.front();
    return queued;
}

// The calls queued since the last run into the sorted queue.
void DelayedCallManager::Merge()
{
    if (m_Head == m_Queue.size())
    {
        m_Queue.clear_keep_capacity();
        m_Head = 0;
    }
    if (m_Incoming.empty())
        return;
    if (!std::is_sorted(m_Incoming.begin(), m_Incoming.end(), SortsBefore<Callback>))
        std::sort(m_Incoming.begin(), m_Incoming.end(), SortsBefore<Callback>);
    if (m_Head == m_Queue.size() || SortsBefore(m_Queue.back(), m_Incoming.front()))
    {
        // All after the queue (the usual case: calls for the next frame).
        if (m_Head > 0 && m_Head >= m_Queue.size() - m_Head)
        {
            m_Queue.erase(m_Queue.begin(), m_Queue.begin() + m_Head);
            m_Head = 0;
        }
        m_Queue.insert(m_Queue.end(), m_Incoming.begin(), m_Incoming.end());
    }
    else
    {
        m_Merged.clear_keep_capacity();
        m_Merged.reserve(m_Queue.size() - m_Head + m_Incoming.size());
        std::merge(m_Queue.begin() + m_Head, m_Queue.end(), m_Incoming.begin(), m_Incoming.end(),
                   std::back_inserter(m_Merged), SortsBefore<Callback>);
        m_Queue.swap(m_Merged);
        m_Merged.clear_keep_capacity();
        m_Head = 0;
    }
    m_Incoming.clear_keep_capacity();
}

// Ends a run: the calls it passed over close up in order before its
// position, the removed ones go, and the repeat copies wait for the merge.
void DelayedCallManager::FinishRun()
{
    size_t write = m_Cursor;
    for (size_t read = m_Cursor; read-- > m_Head;)
        if (!m_Queue[read].removed)
        {
            if (read != --write)
                m_Queue[write] = m_Queue[read];
        }
    m_Head = write;
    for (const Callback& record : m_RunHeap)
        if (!record.removed)
            m_Incoming.push_back(record);
    m_RunHeap.clear_keep_capacity();
    m_Running = false;
    if (m_RemovedDuringRun)
    {
        m_RemovedDuringRun = false;
        Purge();
    }
}

void DelayedCallManager::Purge()
{
    auto removed = [](const Callback& record) { return record.removed; };
    m_Queue.erase(std::remove_if(m_Queue.begin() + m_Head, m_Queue.end(), removed), m_Queue.end());
    m_Incoming.erase(std::remove_if(m_Incoming.begin(), m_Incoming.end(), removed), m_Incoming.end());
}

void DelayedCallManager::Update(int mask)
{
    // A run started by a callback ends the run that called it once it returns.
    if (m_Running)
        FinishRun();
    Merge();
    const DelayedCallClocks time = ReadDelayedCallClocks();
    const double now = time.curTime;
    const int32_t frame = time.frameCount;
    const int32_t run = ++m_TimeStamp;

    m_Running = true;
    m_Cursor = m_Head;
    for (;;)
    {
        const Callback* next = PeekNext();
        if (next == nullptr || !(next->time <= now))
            break;
        Callback* slot = nullptr;
        Callback record;
        if (!m_RunHeap.empty() && next == &m_RunHeap.front())
        {
            std::pop_heap(m_RunHeap.begin(), m_RunHeap.end(), SortsAfter());
            record = m_RunHeap.back();
            m_RunHeap.pop_back();
        }
        else
        {
            slot = &m_Queue[m_Cursor++];
            record = *slot;
        }
        // Calls made during this run wait for a later one.
        if ((record.mode & mask) == 0 || record.timeStamp == m_TimeStamp || frame < record.frame)
        {
            if (slot == nullptr)
                m_Incoming.push_back(record);
            continue;
        }
        if (slot != nullptr)
            slot->removed = true;
        --m_CallCount;
        Object* object = FindLoadedObject(record.object);
        if (object != nullptr && record.repeat)
        {
            Callback copy = record;
            copy.time += copy.repeatRate;
            if (copy.mode & kWaitForNextFrame)
                copy.frame = frame + 1;
            Queue(copy);
            record.call(object, record.userData);
        }
        else if (object != nullptr)
        {
            record.call(object, record.userData);
            if (record.cleanup != nullptr)
                record.cleanup(record.userData);
        }
        else if (record.cleanup != nullptr)
            record.cleanup(record.userData);
        // A callback cleared the manager or started another run.
        if (!m_Running || m_TimeStamp != run)
            return;
    }
    FinishRun();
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
    // The clean-ups run after the walk, in queue order: one may cancel
    // further calls.
    struct Cleanup
    {
        double time;
        uint64_t sequence;
        CleanupUserData* cleanup;
        void* userData;
    };
    dynamic_array<Cleanup> cleanups(kMemTempAlloc);
    bool any = false;
    auto visit = [&](Callback& record) {
        if (record.removed || !matches(record))
            return;
        if (record.cleanup != nullptr)
            cleanups.push_back(Cleanup{record.time, record.sequence, record.cleanup, record.userData});
        record.removed = true;
        --m_CallCount;
        any = true;
    };
    for (size_t i = m_Head; i < m_Queue.size(); ++i)
        visit(m_Queue[i]);
    for (Callback& record : m_RunHeap)
        visit(record);
    for (Callback& record : m_Incoming)
        visit(record);
    if (any)
    {
        if (m_Running)
            m_RemovedDuringRun = true;
        else
            Purge();
    }
    std::sort(cleanups.begin(), cleanups.end(), SortsBefore<Cleanup>);
    for (const Cleanup& entry : cleanups)
        entry.cleanup(entry.userData);
}

bool DelayedCallManager::HasDelayedCall(PPtr<Object> object, DelayedCall* callback, ShouldCancelCall* matches,
                                        void* matchData) const
{
    const InstanceID id = object.GetInstanceID();
    auto found = [&](const Callback& record) {
        return !record.removed && record.object == id && record.call == callback &&
               (matches == nullptr || matches(record.userData, matchData));
    };
    for (size_t i = m_Head; i < m_Queue.size(); ++i)
        if (found(m_Queue[i]))
            return true;
    for (const Callback& record : m_RunHeap)
        if (found(record))
            return true;
    for (const Callback& record : m_Incoming)
        if (found(record))
            return true;
    return false;
}

void DelayedCallManager::ClearAll()
{
    // The calls run from an array of their own, so that what they cancel or
    // queue meanwhile cannot disturb the walk; a run in progress ends.
    if (m_Running)
        FinishRun();
    Merge();
    Calls calls(std::move(m_Queue));
    const size_t head = m_Head;
    m_Head = 0;
    m_CallCount = 0;
    for (size_t i = head; i < calls.size(); ++i)
    {
        const Callback& record = calls[i];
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
