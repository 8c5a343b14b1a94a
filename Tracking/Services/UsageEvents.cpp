#include "Tracking/Services/UsageEvents.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/Diagnostics.h"

namespace VRIX
{
namespace
{
uint32_t U(int32_t value)
{
    return static_cast<uint32_t>(value);
}

KitString Decimal(uint32_t value)
{
    KitString text;
    text.format("%u", value);
    return text;
}

}

void UsageEvent::setField(const char* key, const KitString& value)
{
    const uint64_t length = std::strlen(key);
    uint64_t at = 0;
    while (at < m_Fields.size())
    {
        const KitString& existing = m_Fields[at].key;
        const int order = std::strcmp(existing.c_str(), key);
        if (order == 0 && existing.length() == length)
        {
            m_Fields[at].value = value;
            return;
        }
        if (order > 0)
            break;
        ++at;
    }
    m_Fields.insert(at, UsageEventField{KitString(key), value});
}

const KitString* UsageEvent::field(const char* key) const
{
    for (const UsageEventField& entry : m_Fields)
        if (entry.key == key)
            return &entry.value;
    return nullptr;
}

// ---- numbered usage records ------------------------------------------------------------

bool recordUsageEvent(int32_t event)
{
    switch (event)
    {
        case 7:
            return DiagEvents::onMarkerTrackerStart();
        case 20:
            return DiagEvents::onCameraStop();
        case 55:
            return DiagEvents::onTextTrackerStop();
        case 56:
            return DiagEvents::onReconstructionStart();
        default:
            return false;
    }
}

bool recordUsageEvent(int32_t event, int32_t a)
{
    return event == 50 && DiagEvents::onScanStarted(U(a));
}

bool recordUsageEvent(int32_t event, int32_t a, int32_t b)
{
    if (event == 8)
        return DiagEvents::onMarkerTrackerStop(U(a), U(b));
    return event == 51 && DiagEvents::onBuildRequested(U(a), U(b));
}

bool recordUsageEvent(int32_t event, int32_t a, int32_t b, int32_t c)
{
    return event == 53 && DiagEvents::onTextTrackerStart(U(a), U(b), U(c));
}

bool recordUsageEvent(int32_t event, int32_t scan, int32_t built, int32_t quality, const char* uniqueId)
{
    return event == 52 && DiagEvents::onScanEnded(U(scan), built != 0, U(quality), uniqueId);
}

bool recordUsageEvent(int32_t event, int32_t facing, int32_t width, int32_t height, int32_t modeField,
                      int32_t formatIndex)
{
    return event == 19 && DiagEvents::onCameraStart(U(facing), U(width), U(height), U(modeField), U(formatIndex));
}

// ---- the sink ------------------------------------------------------------------------------

UsageEventSink::UsageEventSink() = default;

UsageEventSink::~UsageEventSink()
{
    for (uint64_t i = 0; i < m_Count; ++i)
        ReleaseReference(m_Slots[(m_Head + i) % kCapacity]);
}

void UsageEventSink::push(UsageEvent* queued)
{
    // Made outside the lock: producers on tracking threads hold it briefly.
    UsageEvent* lost = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        queued->retain();
        if (m_Count == kCapacity)
        {
            lost = m_Slots[m_Head];
            m_Slots[m_Head] = nullptr;
            m_Head = (m_Head + 1) % kCapacity;
            --m_Count;
        }
        m_Slots[(m_Head + m_Count) % kCapacity] = queued;
        ++m_Count;
        ++m_Pushed;
        m_Queued.broadcast();
    }
    // Nobody else holds an event still in the ring.
    ReleaseReference(lost);
}

void UsageEventSink::recordDetection(const KitString& name, uint32_t typeCode, KitTimestamp time)
{
    SmartPtr<UsageEvent> event(new UsageEvent(1, time));
    event->setField("ti", name);
    event->setField("tt", Decimal(typeCode));
    push(event.get());
}

void UsageEventSink::recordTrackableEvent(const KitString& name, int32_t kind, KitTimestamp time)
{
    SmartPtr<UsageEvent> event(new UsageEvent(kind, time));
    event->setField("ti", name);
    push(event.get());
}

void UsageEventSink::recordCameraStart(uint32_t direction, uint32_t width, uint32_t height, uint32_t mode)
{
    SmartPtr<UsageEvent> event(new UsageEvent(3, KitTimestamp::now()));
    event->setField("cd", Decimal(direction));
    event->setField("cw", Decimal(width));
    event->setField("ch", Decimal(height));
    event->setField("cm", Decimal(mode));
    push(event.get());
}

KitVector<SmartPtr<UsageEvent>> UsageEventSink::drain()
{
    KitVector<SmartPtr<UsageEvent>> events;
    KitLockGuard<KitMutex> guard(m_Lock);
    events.reserve(m_Count);
    while (m_Count > 0)
    {
        // The slot's reference moves to the list: a drained event is no
        // longer the ring's to release.
        UsageEvent*& slot = m_Slots[m_Head];
        events.pushBack(SmartPtr<UsageEvent>(slot));
        ReleaseReference(slot);
        slot = nullptr;
        m_Head = (m_Head + 1) % kCapacity;
        --m_Count;
    }
    return events;
}

int32_t UsageEventSink::wait(uint32_t timeoutMilliseconds, bool onlyWhenEmpty)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (onlyWhenEmpty && m_Count > 0)
        return kNewEvent;
    // Both forms wait for an event queued from now on.
    const uint64_t target = m_Pushed;
    uint32_t remaining = timeoutMilliseconds;
    int32_t status = -1;
    for (;;)
    {
        if (m_Stopped)
            return status;
        if (status == kNewEvent && m_Pushed != target)
            return kNewEvent;
        const int64_t before = PLGetMonotonicNanoseconds();
        ++m_Waiting;
        status = m_Queued.waitTimed(m_Lock, remaining);
        --m_Waiting;
        if (status == kTimedOut)
            return kTimedOut;
        const int64_t elapsed = (PLGetMonotonicNanoseconds() - before) / 1000000;
        if (elapsed >= 0 && static_cast<uint64_t>(elapsed) < remaining)
            remaining -= static_cast<uint32_t>(elapsed);
        else if (status == kNewEvent)
            // Woken as the time ran out: one look at the ring, then a wait
            // that can only time out, so the call never outlasts its timeout.
            remaining = 0;
        else
            return kTimedOut;
    }
}

void UsageEventSink::stop()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Stopped = true;
    m_Queued.broadcast();
}

bool UsageEventSink::isStopped()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Stopped;
}

uint32_t UsageEventSink::waiting()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Waiting;
}

uint64_t UsageEventSink::queued()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Count;
}

// ---- the sender --------------------------------------------------------------------------------

UsageEventSender::UsageEventSender(HttpConnectionProvider* httpClient)
    : m_Sink(new UsageEventSink()),
      m_HttpClient(httpClient != nullptr ? httpClient : new HttpConnectionProvider()),
      m_OwnsHttpClient(httpClient == nullptr),
      m_DeviceIdentifier("0000000000000000000000000000000000000000")
{
    note(m_OwnsHttpClient ? "construct" : "construct with client");
}

UsageEventSender::~UsageEventSender()
{
    m_Sink->stop();
    if (m_OwnsHttpClient)
        delete m_HttpClient;
}

void UsageEventSender::setDeviceIdentifier(const char* identifier)
{
    m_DeviceIdentifier = identifier != nullptr ? identifier : "";
    note("setDeviceIdentifier");
}

bool UsageEventSender::start()
{
    note("start");
    m_Running = true;
    return true;
}

void UsageEventSender::stop()
{
    note("stop");
    m_Running = false;
}

uint64_t UsageEventSender::flush()
{
    note("flush");
    const uint64_t count = m_Sink->takeAll().size();
    m_Delivered += count;
    return count;
}

void UsageEventSender::sendInitEvent()
{
    note("init event");
}

void UsageEventSender::sendResumeEvent()
{
    note("resume event");
}

bool UsageEventSender::readEyewearId()
{
    note("readEyewearId");
    m_EyewearId = "";
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions == nullptr || std::strstr(extensions, "AR_EXT_BX_VRIX") == nullptr)
        return false;
    auto identity = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction("arigeid"));
    auto escape = reinterpret_cast<PLEscapeUrlFunction>(PLGetExtensionFunction("aricsturie"));
    if (identity == nullptr || escape == nullptr)
        return false;
    char buffer[256] = {};
    uint32_t size = sizeof(buffer);
    if (identity(buffer, &size) != 0)
        return false;
    buffer[sizeof(buffer) - 1] = 0;
    char escaped[256] = {};
    size = sizeof(escaped);
    if (escape(buffer, escaped, &size) != 0)
        return false;
    escaped[sizeof(escaped) - 1] = 0;
    m_EyewearId = escaped;
    return true;
}
}
