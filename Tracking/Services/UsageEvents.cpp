#include "Tracking/Services/UsageEvents.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/DeviceAppInfo.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "Tracking/Services/ServiceResult.h"
#include "Tracking/Services/ServiceSettings.h"

namespace VRIX
{
namespace
{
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
        if (entry.key.c_str()[0] == key[0] && std::strcmp(entry.key.c_str(), key) == 0)
            return &entry.value;
    return nullptr;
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

void UsageEventSink::restart()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Stopped = false;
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

namespace
{
// A JSON string: quotation mark, reverse solidus and control characters
// escaped; the runs between them appended whole.
void AppendJsonText(std::string& out, const char* chars, uint64_t length)
{
    out += '"';
    uint64_t run = 0;
    for (uint64_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(chars[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(chars + run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\')
        {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            out.append(escaped, 2);
        }
        else
        {
            static const char kHex[] = "0123456789abcdef";
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 6);
        }
    }
    out.append(chars + run, length - run);
    out += '"';
}

void AppendJsonText(std::string& out, const KitString& text)
{
    AppendJsonText(out, text.c_str(), text.length());
}

void AppendMember(std::string& out, const char* key, const KitString& value)
{
    out.push_back('"');
    out.append(key);
    out.append("\":", 2);
    AppendJsonText(out, value);
    out.push_back(',');
}

// Keys whose values go out as numbers.
bool NumericKey(const KitString& key)
{
    if (key.length() != 2)
        return false;
    const char* k = key.c_str();
    return (k[0] == 't' && k[1] == 't') || (k[0] == 'c' && (k[1] == 'd' || k[1] == 'w' || k[1] == 'h' || k[1] == 'm'));
}

// A field that must be a number and is not one goes as 0: the value came
// from the kit, but a body that does not parse would lose every event in it.
void AppendNumber(std::string& out, const KitString& text)
{
    const char* chars = text.c_str();
    bool digits = text.length() > 0 && text.length() < 21;
    for (uint64_t i = 0; digits && i < text.length(); ++i)
        digits = chars[i] >= '0' && chars[i] <= '9';
    if (digits)
        out.append(chars, text.length());
    else
        out.push_back('0');
}

bool BeginsWithIgnoringCase(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text == '\0' || std::tolower(static_cast<unsigned char>(*text)) != *prefix)
            return false;
    return true;
}
}

UsageEventSender::UsageEventSender(HttpConnectionProvider* httpClient)
    : m_Sink(new UsageEventSink()),
      m_HttpClient(httpClient != nullptr ? httpClient : new HttpConnectionProvider()),
      m_OwnsHttpClient(httpClient == nullptr),
      m_DeviceIdentifier("0000000000000000000000000000000000000000")
{
    const ServiceSettings settings = GetServiceSettings();
    m_Endpoint = settings.usageServerUrl;
    m_AccessKey = settings.accessKey;
    m_SecretKey = settings.secretKey;
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_VRIX") != nullptr)
    {
        m_NetworkStatus = reinterpret_cast<int (*)(uint8_t*)>(PLGetExtensionFunction("arcgs"));
        m_UniqueId = reinterpret_cast<int (*)(char*, uint32_t*)>(PLGetExtensionFunction("ariguuid"));
        PLGetLastError();
    }
}

UsageEventSender::~UsageEventSender()
{
    stop();
    releaseRequest();
    if (m_OwnsHttpClient)
        delete m_HttpClient;
}

void UsageEventSender::setDeviceIdentifier(const char* identifier)
{
    m_DeviceIdentifier = identifier != nullptr ? identifier : "";
}

bool UsageEventSender::start()
{
    if (!m_Sink)
        return false;
    if (KitThread::isRunning())
        return true;
    const char* url = m_Endpoint.c_str();
    const char* rest = BeginsWithIgnoringCase(url, "https://") ? url + 8
                       : BeginsWithIgnoringCase(url, "http://") ? url + 7
                                                               : nullptr;
    const char* path = rest != nullptr ? std::strchr(rest, '/') : nullptr;
    if (path == nullptr)
        return false;
    m_RequestPath = path;
    {
        // The sink's lock alone: never with the sender lock.
        m_Sink->restart();
    }
    {
        KitLockGuard<KitMutex> guard(m_SenderLock);
        m_Stopped = false;
    }
    return KitThread::start();
}

void UsageEventSender::stop()
{
    if (!KitThread::isRunning())
        return;
    ARHttpRequest_t* request;
    {
        KitLockGuard<KitMutex> guard(m_SenderLock);
        m_Stopped = true;
        requestStop();
        // The handle stays the sender thread's: it waits for the cancel
        // before it lets go of it.
        request = m_Request;
        m_Cancelling = request != nullptr;
        m_Response.broadcast();
    }
    // The transport calls its completions holding its own lock, which then
    // takes the sender lock: the transport is called holding none.
    if (request != nullptr)
    {
        m_HttpClient->cancel(request);
        KitLockGuard<KitMutex> guard(m_SenderLock);
        m_Cancelling = false;
        m_Response.broadcast();
    }
    m_Sink->stop();
    join();
}

void UsageEventSender::releaseRequest()
{
    ARHttpRequest_t* request;
    {
        KitLockGuard<KitMutex> guard(m_SenderLock);
        while (m_Cancelling)
            m_Response.wait(m_SenderLock);
        request = m_Request;
        m_Request = nullptr;
    }
    if (request != nullptr)
        m_HttpClient->destroy(request);
}

void UsageEventSender::run()
{
    {
        KitLockGuard<KitMutex> guard(m_SenderLock);
        m_Stopped = false;
    }
    m_Disabled = false;
    while (!isStopRequested())
    {
        bool stopped;
        {
            KitLockGuard<KitMutex> guard(m_SenderLock);
            stopped = m_Stopped;
        }
        releaseRequest();
        if (!stopped)
        {
            ARHttpRequest_t* made =
                m_HttpClient->create(m_Endpoint.c_str(), kPLHttpPostBody, 15000, 0, &Completion, this);
            if (made == nullptr)
            {
                PLGetLastError();
                // The next round tries again, after a wait for events.
                m_Sink->wait(500, false);
                continue;
            }
            KitLockGuard<KitMutex> guard(m_SenderLock);
            m_Request = made;
        }
        if (!m_RetryPending)
        {
            while (m_Sink->queued() == 0 && !isStopRequested() && !m_Sink->isStopped())
                m_Sink->wait(60000, true);
            m_Failures = 0;
        }
        else if (m_Sink->wait(static_cast<uint32_t>((500u << m_Failures) - 500u), false) ==
                 UsageEventSink::kNewEvent)
        {
            m_RetryPending = false;
            m_Failures = 0;
        }
        if (isStopRequested())
            break;
        if (m_Sink->queued() == 0 && m_Pending.empty())
            continue;
        KitVector<SmartPtr<UsageEvent>> taken = m_Sink->drain();
        if (m_Disabled)
            continue;
        fillIdentifiers(taken);
        filter(taken);
        if (m_Pending.empty())
            continue;
        const KitString body = buildBody();
        // The handle is this thread's; only its pointer is shared with stop.
        ARHttpRequest_t* request;
        {
            KitLockGuard<KitMutex> guard(m_SenderLock);
            request = m_Stopped ? nullptr : m_Request;
        }
        if (request == nullptr || !prepare(request, body))
            continue;
        {
            KitLockGuard<KitMutex> guard(m_SenderLock);
            if (m_Stopped)
                continue;
            m_ResponseArrived = false;
            m_InFlight = true;
        }
        // Sent outside the lock: a transport may answer before send returns.
        const bool sent = m_HttpClient->send(request) == 0;
        KitLockGuard<KitMutex> guard(m_SenderLock);
        if (!sent)
        {
            PLGetLastError();
            m_InFlight = false;
            retry(false);
            continue;
        }
        while (!m_ResponseArrived && !m_Stopped && !isStopRequested())
            m_Response.wait(m_SenderLock);
        m_ResponseArrived = false;
        m_InFlight = false;
    }
    // Whatever is left goes unsent.
    m_Sink->drain();
    m_Pending.clear();
    releaseRequest();
}

void UsageEventSender::fillIdentifiers(const KitVector<SmartPtr<UsageEvent>>& taken)
{
    for (const SmartPtr<UsageEvent>& event : taken)
    {
        if (m_UniqueId != nullptr && event->deviceId.empty())
        {
            char buffer[33] = {};
            uint32_t size = sizeof buffer;
            if (m_UniqueId(buffer, &size) == 0)
            {
                buffer[sizeof buffer - 1] = '\0';
                event->deviceId = buffer;
            }
            else
                PLGetLastError();
        }
        if (event->initId.empty())
            event->initId = m_DeviceIdentifier;
    }
}

void UsageEventSender::addPending(const SmartPtr<UsageEvent>& event)
{
    // While the service fails every passed event waits here: bounded as the
    // queue is, the oldest lost.
    if (m_Pending.size() >= kMaxPending)
        m_Pending.erase(0);
    m_Pending.pushBack(event);
}

void UsageEventSender::filter(const KitVector<SmartPtr<UsageEvent>>& taken)
{
    // One storage for the batch (growing copies every held reference).
    const uint64_t wanted = m_Pending.size() + taken.size();
    m_Pending.reserve(wanted < kMaxPending ? wanted : kMaxPending);
    for (const SmartPtr<UsageEvent>& event : taken)
    {
        const KitString* type = event->field("tt");
        if (event->kind == 1 && type != nullptr && (*type == "255" || *type == "7"))
            continue;
        if (event->kind == 3)
        {
            addPending(event);
            continue;
        }
        static const KitString kNoName;
        const KitString* named = event->field("ti");
        const KitString& name = named != nullptr ? *named : kNoName;
        const double t = event->time.toMilliseconds();
        // The first entry not before the name (byte order).
        uint64_t at = 0, end = m_Detections.size();
        while (at < end)
        {
            const uint64_t middle = at + (end - at) / 2;
            if (std::strcmp(m_Detections[middle].name.c_str(), name.c_str()) < 0)
                at = middle + 1;
            else
                end = middle;
        }
        const bool found = at < m_Detections.size() && m_Detections[at].name == name;
        if (found && (event->kind == 1 || event->kind == 5))
        {
            Detection& entry = m_Detections[at];
            if (t - entry.lost > kRepeatMilliseconds && t - entry.detected > kRepeatMilliseconds)
            {
                event->kind = 1;
                addPending(event);
            }
            entry.detected = t;
        }
        else if (found && event->kind == 4)
            m_Detections[at].lost = t;
        else if (!found && event->kind == 1)
        {
            m_Detections.insert(at, Detection{name, t, t});
            addPending(event);
        }
    }
}

KitString UsageEventSender::buildBody()
{
    const DeviceAppFacts facts = GetDeviceAppInfo().facts();
    m_SentCount = m_Pending.size() < kMaxBodyEvents ? m_Pending.size() : kMaxBodyEvents;
    std::string body;
    body.reserve(512 + m_SentCount * 160);
    body.push_back('{');
    AppendMember(body, "sv", facts.sdkVersionText);
    AppendMember(body, "ai", facts.appId);
    AppendMember(body, "av", facts.appVersion);
    AppendMember(body, "i", facts.deviceId);
    AppendMember(body, "dm", facts.model);
    AppendMember(body, "ot", facts.osName);
    AppendMember(body, "ov", facts.osVersion);
    if (!m_EyewearId.empty())
        AppendMember(body, "ei", m_EyewearId);
    AppendMember(body, "et1", facts.engineType);
    if (m_IncludeEnvironment)
    {
        AppendMember(body, "ev1", facts.engineVersion);
        AppendMember(body, "et2", facts.wrapperType);
        AppendMember(body, "ev2", facts.wrapperVersion);
    }
    body.append("\"EventList\":{\"e\":[");
    for (uint64_t n = 0; n < m_SentCount; ++n)
    {
        const UsageEvent& event = *m_Pending[n];
        // The longest head is 48 bytes (20 digits of time, 11 of kind). Each
        // number is given only the room its own digits may take, so that the
        // text after it stays inside the buffer whatever to_chars returns:
        // on failure it returns the end it was given.
        char head[64];
        char* const headEnd = head + sizeof head;
        char* at = head;
        if (n > 0)
            *at++ = ',';
        std::memcpy(at, "{\"n\":", 5);
        at = std::to_chars(at + 5, headEnd - 6 - 11 - 5, static_cast<uint64_t>(event.time.toNanoseconds())).ptr;
        std::memcpy(at, ",\"et\":", 6);
        at = std::to_chars(at + 6, headEnd - 5, event.kind).ptr;
        std::memcpy(at, ",\"i\":", 5);
        body.append(head, static_cast<size_t>(at + 5 - head));
        AppendJsonText(body, event.deviceId);
        body.append(",\"si\":", 6);
        AppendJsonText(body, event.initId);
        for (const UsageEventField& field : event.fields())
        {
            body.push_back(',');
            AppendJsonText(body, field.key);
            body.push_back(':');
            if (NumericKey(field.key))
                AppendNumber(body, field.value);
            else
                AppendJsonText(body, field.value);
        }
        body.push_back('}');
    }
    body.append("]}}");
    KitString text;
    text.append(body.data(), body.size());
    return text;
}

bool UsageEventSender::prepare(ARHttpRequest_t* request, const KitString& body)
{
    m_HttpClient->clearHeaders(request);
    const KitString date = GetUtcDateString();
    const KitString signature =
        signRequest("POST", "application/json", m_RequestPath.c_str(), date.c_str(),
                    reinterpret_cast<const uint8_t*>(body.c_str()), body.length(), "", m_SecretKey.c_str());
    KitString authorization("ZWS ");
    authorization.append(m_AccessKey);
    authorization.append(":", 1);
    authorization.append(signature);
    m_HttpClient->setResponseLimit(request, kMaxAnswerBytes);
    return m_HttpClient->addHeader(request, "Authorization", authorization.c_str()) == 0 &&
           m_HttpClient->addHeader(request, "Date", date.c_str()) == 0 &&
           m_HttpClient->addHeader(request, "Content-Type", "application/json") == 0 &&
           m_HttpClient->setBody(request, body.c_str(), body.length(), "application/json") == 0;
}

void UsageEventSender::retry(bool offline)
{
    m_RetryPending = false;
    if (offline || m_Pending.empty())
        return;
    const int32_t before = m_Failures++;
    if (before <= 9)
        m_RetryPending = true;
}

void UsageEventSender::disable()
{
    m_RetryPending = false;
    m_Stopped = true;
    m_Disabled = true;
}

void UsageEventSender::complete(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                                int32_t error)
{
    uint8_t network = 1;
    const bool offline = m_NetworkStatus != nullptr && m_NetworkStatus(&network) == 0 && network == 0;
    if (error != 0)
    {
        if (offline || PLGetLastError() == 8)
            retry(offline);
        else
            disable();
        return;
    }
    if (contentType != nullptr && std::strncmp(contentType, "application/json", 16) == 0 && length > 0)
    {
        ServiceResultParser parser;
        int32_t code = -1;
        if (!parser.parse(reinterpret_cast<const char*>(body), length, &code, nullptr))
        {
            retry(offline);
            return;
        }
        if (code == 0)
        {
            if (m_SentCount >= m_Pending.size())
                m_Pending.clear();
            else
            {
                KitVector<SmartPtr<UsageEvent>> rest;
                rest.reserve(m_Pending.size() - m_SentCount);
                for (uint64_t i = m_SentCount; i < m_Pending.size(); ++i)
                    rest.pushBack(m_Pending[i]);
                m_Pending = rest;
            }
            m_RetryPending = !m_Pending.empty();
            m_Failures = 0;
            return;
        }
        if (code == 2 || code == 4)
        {
            disable();
            return;
        }
        if (code == 1 || code == 5)
        {
            retry(offline);
            return;
        }
        if (code != -1)
            return;
    }
    if (status >= 400 && status <= 499)
        disable();
    else
        retry(offline);
}

void UsageEventSender::Completion(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                                  const char*, int32_t error, void* self)
{
    auto* sender = static_cast<UsageEventSender*>(self);
    KitLockGuard<KitMutex> guard(sender->m_SenderLock);
    // A completion racing a stop leaves the pending list to the stopping
    // thread.
    if (sender->m_InFlight && !sender->m_Stopped)
        sender->complete(status, body, length, contentType, error);
    sender->m_InFlight = false;
    sender->m_ResponseArrived = true;
    sender->m_Response.broadcast();
}

bool UsageEventSender::readEyewearId()
{
    m_EyewearId = "";
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions == nullptr || std::strstr(extensions, "AR_EXT_BX_VRIX") == nullptr)
        return false;
    auto identity = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction("arigeid"));
    auto escape = reinterpret_cast<PLEscapeUrlFunction>(PLGetExtensionFunction("aricsturie"));
    if (identity == nullptr || escape == nullptr)
    {
        PLGetLastError();
        return false;
    }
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
