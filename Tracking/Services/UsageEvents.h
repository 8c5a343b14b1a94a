#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"

// Usage events: the event sink the tracking nodes report detections to, and
// the sender that drains it and posts them to the usage service.
struct ARHttpRequest_t;

namespace VRIX
{
class HttpConnectionProvider;

// One field of a usage event.
struct UsageEventField
{
    KitString key;
    KitString value;
};

// One usage event: kind (1 detected, 3 camera started, 4 lost, 5 tracked
// again), the device-unique identifier "i" and the initialisation
// identifier "si" (empty until it is sent), its time on the kit's clock and
// its fields, kept sorted by key in byte order. Shared by counted
// references: the ring, the sender's pending list.
class UsageEvent : public KitRefCounted
{
public:
    UsageEvent(int32_t kind, KitTimestamp time) : kind(kind), time(time) {}

    // Sets the key's value (an existing key's is replaced).
    void setField(const char* key, const KitString& value);
    // The key's value, or null.
    const KitString* field(const char* key) const;
    const KitVector<UsageEventField>& fields() const { return m_Fields; }

    int32_t kind;
    KitString deviceId;  // "i"
    KitString initId;    // "si"
    KitTimestamp time;

private:
    KitVector<UsageEventField> m_Fields;
};

// What the nodes and cameras report to: a ring of 512 events (the oldest lost
// when full) that the sender's thread waits on and drains. One lock over the
// ring, a leaf; producers signal the condition under it.
class UsageEventSink : public KitRefCounted
{
public:
    static constexpr uint64_t kCapacity = 512;
    // wait's answers besides the last wait status.
    static constexpr int32_t kNewEvent = 0;
    static constexpr int32_t kTimedOut = 8;

    UsageEventSink();
    ~UsageEventSink() override;

    void recordDetection(const KitString& name, uint32_t typeCode, KitTimestamp time);
    void recordTrackableEvent(const KitString& name, int32_t kind, KitTimestamp time);
    void recordCameraStart(uint32_t direction, uint32_t width, uint32_t height, uint32_t mode);

    // Every queued event, oldest first, each the list's reference; the ring
    // is left empty.
    KitVector<SmartPtr<UsageEvent>> drain();
    // Waits up to the timeout for an event queued after the call (with
    // onlyWhenEmpty: 0 at once when any is queued). 0 when one came, 8 when
    // the time ran out, and once stopped the last wait's status (-1 when it
    // never waited).
    int32_t wait(uint32_t timeoutMilliseconds, bool onlyWhenEmpty);
    // Wakes every waiter for good; queuing still works.
    void stop();
    // Clears the stop (a sender starting again).
    void restart();
    bool isStopped();
    // Threads inside wait's timed wait just now.
    uint32_t waiting();

    // drain under the name the nodes' tests use.
    KitVector<SmartPtr<UsageEvent>> takeAll() { return drain(); }
    uint64_t queued();

private:
    void push(UsageEvent* event);

    KitMutex m_Lock;
    KitCondition m_Queued;
    // Under m_Lock. Each slot in [head, head + count) holds one reference;
    // the others are empty. pushed counts every event ever queued, so a
    // waiter tells a new event from a full turn of the ring.
    UsageEvent* m_Slots[kCapacity] = {};
    uint64_t m_Head = 0;
    uint64_t m_Count = 0;
    uint64_t m_Pushed = 0;
    bool m_Stopped = false;
    uint32_t m_Waiting = 0;
};

// The sender: a thread that drains its sink, thins out repeated detections
// (one per trackable within 5 s of its last detection or loss; losses are
// never sent), and posts the events in batches of at most 512 as one signed
// JSON document per request to the usage service ("usage_server_url" of the
// service settings, signed with "access_key" and "secret_key"). A failed
// delivery keeps its events pending (at most kMaxPending, the oldest lost)
// and is retried after (500 << n) - 500 ms, up to ten times; a refusal stops
// sending until the next start. Nothing is stored.
//
// Lock order: the sender lock and the sink's lock are never held together,
// and the transport is never called holding the sender lock (its
// completions take the sender lock under the connection's own).
// The completion (on the HTTP thread) changes the pending list, the counts
// and the flags under the sender lock, only for a request in flight while
// the sender thread waits for it on the response condition, and not once a
// stop was asked.
class UsageEventSender : public KitThread
{
public:
    static constexpr uint64_t kMaxPending = 4096;
    static constexpr uint64_t kMaxBodyEvents = 512;
    static constexpr double kRepeatMilliseconds = 5000;
    static constexpr uint64_t kMaxAnswerBytes = 64u << 10;

    // Posts through the client (not owned); a null client: the sender's own
    // connection provider, which forwards to the platform's requests.
    explicit UsageEventSender(HttpConnectionProvider* httpClient = nullptr);
    // Stops the thread, releases the request and an owned client.
    ~UsageEventSender() override;
    UsageEventSender(const UsageEventSender&) = delete;
    UsageEventSender& operator=(const UsageEventSender&) = delete;

    UsageEventSink* eventSource() const { return m_Sink.get(); }
    HttpConnectionProvider* httpClient() const { return m_HttpClient; }
    // The initialisation identifier (40 '0' characters until set).
    const KitString& deviceIdentifier() const { return m_DeviceIdentifier; }
    void setDeviceIdentifier(const char* identifier);
    // Set when the software environment is not "native".
    bool includesEnvironmentDetails() const { return m_IncludeEnvironment; }
    void setIncludeEnvironmentDetails(bool on) { m_IncludeEnvironment = on; }
    // The endpoint (the settings' until set) and the keys (the settings').
    void setEndpoint(const char* url) { m_Endpoint = url != nullptr ? url : ""; }
    const KitString& endpoint() const { return m_Endpoint; }

    // False without an endpoint that begins "http://" or "https://" (any
    // case) and has a path after its host; true when the thread runs.
    bool start() override;
    // Cancels the request in flight and joins the thread; the events queued
    // and pending are dropped unsent.
    void stop();
    bool isRunning() override { return KitThread::isRunning(); }
    // The eyewear identity through "arigeid", escaped by "aricsturie"; false
    // (and empty) when either extension is missing or fails.
    bool readEyewearId();
    const KitString& eyewearId() const { return m_EyewearId; }

    // The loop's pieces, the sender thread's (tests and the fuzz harness
    // drive them on a sender that does not run).
    // The taken events through the filter into the pending list.
    void filter(const KitVector<SmartPtr<UsageEvent>>& taken);
    // The next body of up to 512 pending events; sets the sent count.
    KitString buildBody();
    // A delivery's answer (the completion's work, under the sender lock,
    // before it signals).
    void complete(int32_t status, const uint8_t* body, uint64_t length, const char* contentType, int32_t error);
    uint64_t pendingCount() const { return m_Pending.size(); }
    uint64_t sentCount() const { return m_SentCount; }
    bool retryPending() const { return m_RetryPending; }
    int32_t failureCount() const { return m_Failures; }
    bool sendingDisabled() const { return m_Disabled; }
    // The request path start derived from the endpoint.
    const KitString& requestPath() const { return m_RequestPath; }

private:
    struct Detection
    {
        KitString name;
        double detected = 0;
        double lost = 0;
    };

    void run() override;
    static void Completion(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                           const char* contentEncoding, int32_t error, void* self);
    void fillIdentifiers(const KitVector<SmartPtr<UsageEvent>>& taken);
    bool prepare(ARHttpRequest_t* request, const KitString& body);
    void addPending(const SmartPtr<UsageEvent>& event);
    void retry(bool offline);
    void disable();
    void releaseRequest();

    SmartPtr<UsageEventSink> m_Sink;
    KitVector<SmartPtr<UsageEvent>> m_Pending;
    KitVector<Detection> m_Detections;  // sorted by name
    KitMutex m_SenderLock;
    KitCondition m_Response;
    bool m_ResponseArrived = false;  // under the sender lock
    bool m_InFlight = false;         // under the sender lock
    bool m_Cancelling = false;       // under the sender lock: stop cancels the handle
    KitString m_AccessKey;
    KitString m_SecretKey;
    HttpConnectionProvider* m_HttpClient;
    bool m_OwnsHttpClient;
    // Made, sent and destroyed by the sender thread; the pointer under the
    // sender lock, which stop reads to cancel.
    ARHttpRequest_t* m_Request = nullptr;
    KitString m_Endpoint;
    KitString m_RequestPath;
    bool m_RetryPending = false;
    int32_t m_Failures = 0;
    uint64_t m_SentCount = 0;
    KitString m_DeviceIdentifier;
    bool m_IncludeEnvironment = false;
    KitString m_EyewearId;
    bool m_Stopped = false;  // under the sender lock
    bool m_Disabled = false;
    int (*m_NetworkStatus)(uint8_t* status) = nullptr;     // "arcgs"
    int (*m_UniqueId)(char* buffer, uint32_t* size) = nullptr;  // "ariguuid"
};
}
