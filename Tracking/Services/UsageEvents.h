#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"

// Usage events: the numbered usage records the public objects make
// (recordUsageEvent, into the diagnostics), the event sink the tracking nodes
// report detections to, and the sender that drains it. This form keeps what
// it is given and answers what tests set; the sender's thread, filter and
// HTTP delivery join it in place.
namespace VRIX
{
class HttpConnectionProvider;

// Each records its event through the diagnostics when they run (false when
// they do not, or when the event number does not take these arguments):
//   recordUsageEvent(7) marker tracker started, (20) camera stopped,
//     (55) text tracker stopped, (56) smart terrain or reconstruction started;
//   (50, scan) scan started;
//   (8, lost, most) marker tracker stopped, (51, scan, quality) build requested;
//   (53, words, whiteListWords, blackListWords) text tracker started;
//   (52, scan, built, quality, uniqueId) scan ended;
//   (19, facing, width, height, modeField, formatIndex) camera started.
bool recordUsageEvent(int32_t event);
bool recordUsageEvent(int32_t event, int32_t a);
bool recordUsageEvent(int32_t event, int32_t a, int32_t b);
bool recordUsageEvent(int32_t event, int32_t a, int32_t b, int32_t c);
bool recordUsageEvent(int32_t event, int32_t scan, int32_t built, int32_t quality, const char* uniqueId);
bool recordUsageEvent(int32_t event, int32_t facing, int32_t width, int32_t height, int32_t modeField,
                      int32_t formatIndex);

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

// Drains its sink. Calls are recorded by name in order, for tests.
class UsageEventSender
{
public:
    // Posts through the client (not owned); a null client: the sender's own
    // connection provider, which forwards to the platform's requests.
    explicit UsageEventSender(HttpConnectionProvider* httpClient = nullptr);
    ~UsageEventSender();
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

    bool start();
    void stop();
    bool isRunning() const { return m_Running; }
    // Takes the queued events as one delivery; their number.
    uint64_t flush();
    // The initialisation's and the resume's events.
    void sendInitEvent();
    void sendResumeEvent();
    // The eyewear identity through "arigeid", escaped by "aricsturie"; false
    // (and empty) when either extension is missing or fails.
    bool readEyewearId();
    const KitString& eyewearId() const { return m_EyewearId; }

    uint64_t deliveredCount() const { return m_Delivered; }
    const KitVector<KitString>& calls() const { return m_Calls; }

private:
    void note(const char* call) { m_Calls.pushBack(KitString(call)); }

    SmartPtr<UsageEventSink> m_Sink;
    HttpConnectionProvider* m_HttpClient;
    bool m_OwnsHttpClient;
    KitString m_DeviceIdentifier;
    KitString m_EyewearId;
    bool m_IncludeEnvironment = false;
    bool m_Running = false;
    uint64_t m_Delivered = 0;
    KitVector<KitString> m_Calls;
};
}
