#include "Tracking/Services/UsageEvents.h"

#include <cstdio>
#include <cstring>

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

void AddField(UsageEvent& event, const char* key, const KitString& value)
{
    event.keys.pushBack(KitString(key));
    event.values.pushBack(value);
}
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

void UsageEventSink::push(const UsageEvent& event)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Queue.size() == kCapacity)
        m_Queue.erase(0);
    m_Queue.pushBack(event);
}

void UsageEventSink::recordDetection(const KitString& name, uint32_t typeCode, KitTimestamp time)
{
    UsageEvent event;
    event.kind = 1;
    event.time = time;
    AddField(event, "ti", name);
    AddField(event, "tt", Decimal(typeCode));
    push(event);
}

void UsageEventSink::recordTrackableEvent(const KitString& name, int32_t kind, KitTimestamp time)
{
    UsageEvent event;
    event.kind = kind;
    event.time = time;
    AddField(event, "ti", name);
    push(event);
}

void UsageEventSink::recordCameraStart(uint32_t direction, uint32_t width, uint32_t height, uint32_t mode)
{
    UsageEvent event;
    event.kind = 3;
    event.time = KitTimestamp::now();
    AddField(event, "cd", Decimal(direction));
    AddField(event, "cw", Decimal(width));
    AddField(event, "ch", Decimal(height));
    AddField(event, "cm", Decimal(mode));
    push(event);
}

KitVector<UsageEvent> UsageEventSink::takeAll()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<UsageEvent> taken;
    taken.swap(m_Queue);
    return taken;
}

uint64_t UsageEventSink::queued()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Queue.size();
}

// ---- the sender --------------------------------------------------------------------------------

UsageEventSender::UsageEventSender(void* httpClient)
    : m_Sink(new UsageEventSink()), m_HttpClient(httpClient), m_DeviceIdentifier("0000000000000000000000000000000000000000")
{
    note(m_HttpClient != nullptr ? "construct with client" : "construct");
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
