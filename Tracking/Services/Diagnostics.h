#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The kit's diagnostics as the rest of the kit records into them: the
// recorder that says whether diagnostics run, the typed parameters, the
// recording operations and the numbered events of the public API. This form
// keeps every record it is handed, in order, in memory; the catalogue, the
// binary records, the log storage and the upload join it in place.
namespace VRIX
{
// Parameter type codes.
enum DiagParameterType : int32_t
{
    kDiagInt8 = 0,
    kDiagUInt8 = 1,
    kDiagInt16 = 2,
    kDiagUInt16 = 3,
    kDiagInt32 = 4,
    kDiagUInt32 = 5,
    kDiagFloat = 6,
    kDiagDouble = 7,
    kDiagString = 8,
    kDiagRaw = 9,
};

// A value handed to the recording operations: codes 0-6 use value (the low 1,
// 2 or 4 bytes; a float's bits), 7 the double, 8 a zero-terminated text
// (null counts as empty), 9 bytes and byteCount.
struct DiagParameter
{
    int32_t type;
    uint32_t value = 0;
    double number = 0;
    const char* text = nullptr;
    const void* bytes = nullptr;
    uint32_t byteCount = 0;
};

// One recorded value: the type, the integer value cut to the type's width
// (signed types sign-extended), and the text of a STRING (at most 255 bytes)
// or the bytes of a RAW value.
struct DiagValue
{
    int32_t type = 0;
    int64_t value = 0;
    double number = 0;
    KitString text;
};

struct DiagRecord
{
    int32_t id = 0;
    KitVector<DiagValue> values;
};

// The declared events: each number with its parameter types in order. The
// declarations come from calls (the kit's own events are declared when the
// catalogue is first used; the built-in document of the phone's kit is not
// read). Locked (a leaf).
class DiagEventCatalogue
{
public:
    static DiagEventCatalogue& instance();

    // Declares (or declares again) an event; false above 4095 or for a type
    // outside 0-9.
    bool declare(int32_t event, const int32_t* types, int32_t count);
    // The number is declared with exactly the list's count and types.
    bool matches(int32_t event, const DiagParameter* const* parameters, int32_t count);
    // While the recorder records: the time mark goes back to 0 and an empty
    // catalogue takes the kit's declarations; true when there are some.
    // False when the recorder does not record.
    bool prepareFile();
    uint64_t declarationCount();
    // Drops every declaration (tests); the kit's come back at the next use.
    void clear();

private:
    struct Declaration
    {
        int32_t event = 0;
        KitVector<int32_t> types;
    };
    void declareKitEventsLocked();

    KitMutex m_Lock;
    KitVector<Declaration> m_Declarations;  // sorted by event
    bool m_KitEventsDeclared = false;
};

// Encodes one event: a 3-byte header (event number in the top 12 bits, the
// total length with header and end byte in the low 12, most significant
// first), the time since the time mark in tenths of a second as 2 bytes
// (65535 when negative or larger), the parameters most significant byte
// first, then the end byte 0xFF. An event holds at most 4095 bytes.
class DiagRecordWriter
{
public:
    static constexpr uint64_t kMaxEventBytes = 4095;

    // False for numbers outside 0-4095; starts a new event.
    bool begin(int32_t event);
    // INT8/UINT8 one byte, INT16/UINT16 two, INT32/UINT32/FLOAT four, DOUBLE
    // eight; STRING a length byte (255 at most) and the characters (those
    // below 32 as '?'); RAW the bytes without a length.
    void appendParameter(const DiagParameter& parameter);
    void appendUInt32(uint32_t value);
    void appendByte(uint32_t value);
    // False when the event (with its end byte) would pass 4095 bytes.
    bool finish();
    const uint8_t* bytes() const { return m_Bytes; }
    uint64_t length() const { return m_Length < sizeof m_Bytes ? m_Length : sizeof m_Bytes; }

private:
    void put(uint8_t byte);
    uint8_t m_Bytes[4096] = {};
    uint64_t m_Length = 0;  // may pass the buffer: the event is then refused
    int32_t m_Event = 0;
};

// The writers, reused: a stack under a lock (a leaf).
class DiagWriterPool
{
public:
    static DiagWriterPool& instance();
    ~DiagWriterPool();
    DiagRecordWriter* take();
    void giveBack(DiagRecordWriter* writer);

private:
    KitMutex m_Lock;
    KitVector<DiagRecordWriter*> m_Free;
};

// The process-wide owner of the diagnostics. Any thread records; the active
// flag is atomic, the buffer and records are under the recorder's lock. Lock
// order: the recorder's lock, then the catalogue's or the writer pool's
// (both leaves; a flush encodes its event under the recorder's lock). The
// sink runs under the recorder's lock and must not record.
class DiagRecorder
{
public:
    // Receives each full buffer (and what flush hands over).
    using Sink = void (*)(const uint8_t* bytes, uint64_t length, void* user);

    // Recording (enabled and its storage active): every recording operation
    // asks this first. Off until the analytics configuration (or a test)
    // switches it on.
    bool isActive() const { return m_Active.load(std::memory_order_acquire); }
    void setActive(bool active) { m_Active.store(active, std::memory_order_release); }

    // Appends an encoded event to the buffer; false (dropped) when not
    // recording. A buffer reaching the threshold is flushed.
    bool appendBytes(const uint8_t* bytes, uint64_t length);
    // Appends event 4095 (its value the buffer's length, at most 65535) and
    // hands the buffer to the sink (dropped without one); nothing when empty.
    void flush();
    void setSink(Sink sink, void* user);
    // 64 KB unless set.
    void setThreshold(uint64_t bytes);
    uint64_t bufferedLength();

    // The events recorded (time marks aside) as decoded records, oldest
    // first: what the kit's tests and statistics read back.
    bool append(int32_t id, const DiagParameter* const* parameters, int32_t count);
    KitVector<DiagRecord> records();
    void clearRecords();

private:
    void flushLocked();

    std::atomic<bool> m_Active{false};
    KitMutex m_Lock;
    KitVector<uint8_t> m_Buffer;
    uint64_t m_Threshold = 64 * 1024;
    Sink m_Sink = nullptr;
    void* m_SinkUser = nullptr;
    KitVector<DiagRecord> m_Records;
};

// Made on first use (any thread); destroyed by DestroyDiagRecorder at the
// kit's deinit.
DiagRecorder& GetDiagRecorder();
void DestroyDiagRecorder();

// The time mark: the wall-clock seconds of the last time-mark event (0 at
// start and for each new file).
double DiagTimeMark();
// The clock and UTC offset the recording calls read (null: the system's), for tests.
void SetDiagClockForTesting(double (*now)(), int32_t (*utcOffsetSeconds)());

// The encoded event in bytes (replacing its contents) instead of the
// recorder, checked against the catalogue (the process-wide one when null),
// without time marks. Event 4095 with one UINT16 value for the flush form.
bool encodeDiagEvent(DiagEventCatalogue* catalogue, KitVector<uint8_t>& bytes, int32_t id,
                     const DiagParameter* const* parameters, int32_t count);
bool encodeDiagFlushEvent(DiagEventCatalogue* catalogue, KitVector<uint8_t>& bytes, uint16_t value);
// Prepares a new file, then records event 4094.
bool recordDiagStartEvent();

// Records event id with the parameters in order: false, recording nothing,
// unless the catalogue declares it with these types; a time-mark event
// (0: the epoch seconds as UINT32, the UTC offset in quarter hours as a
// byte) goes first when the mark is 3276.8 s or more old, or ahead. The
// recorder may drop the bytes (not recording): still true.
bool recordDiagEvent(int32_t id, const DiagParameter* const* parameters, int32_t count);
bool recordDiagEvent0(int32_t id);
bool recordDiagEvent1(int32_t id, const DiagParameter* a);
bool recordDiagEvent2(int32_t id, const DiagParameter* a, const DiagParameter* b);
bool recordDiagEvent3(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c);
bool recordDiagEvent4(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c,
                      const DiagParameter* d);
bool recordDiagEvent5(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c,
                      const DiagParameter* d, const DiagParameter* e);

// The numbered events of the public API, one operation each: false without
// doing anything while the recorder is not active, else the event recorded
// with the table's parameter types (integers written with their low 8 or 16
// bits; a trackable name cut to 32 characters).
namespace DiagEvents
{
bool onObjectTrackerStart();                                                       // 5
bool onObjectTrackerStop(uint32_t targetsLost, uint32_t mostTargets);              // 6
bool onMarkerTrackerStart();                                                       // 7
bool onMarkerTrackerStop(uint32_t markersLost, uint32_t mostMarkers);              // 8
bool onTrackableRemoved(uint32_t id);                                              // 10
bool onTrackableFound(uint32_t id);                                                // 11
bool onTrackableLost(uint32_t id);                                                 // 12
bool onKitInit(bool notNative);                                                    // 17
bool onKitDeinit();                                                                // 18
bool onCameraStart(uint32_t facing, uint32_t width, uint32_t height, uint32_t modeField,
                   uint32_t formatIndex);                                          // 19
bool onCameraStop();                                                               // 20
bool onTrackableAdded(const char* text, uint32_t typeCode, uint32_t id, const char* name);  // 21
bool onVirtualButtonAdded(const char* text, uint32_t buttonId, uint32_t targetId);  // 22
bool onKitPause();                                                                 // 23
bool onKitResume();                                                                // 24
bool onDataSetLoaded(const char* text, uint32_t dataSetId);                        // 25
bool onDataSetActivated(uint32_t dataSetId);                                       // 26
bool onDataSetDeactivated(uint32_t dataSetId);                                     // 27
bool onDataSetDestroyed(uint32_t dataSetId);                                       // 28
bool onVirtualButtonRemoved(uint32_t buttonId);                                    // 29
bool onVirtualButtonPressed(uint32_t buttonId);                                    // 30
bool onVirtualButtonReleased(uint32_t buttonId);                                   // 31
bool onCloudQuerySent(uint32_t queriesBefore);                                     // 40
bool onCloudAnswer(uint32_t query, uint32_t clientCode, const char* targetId);     // 41
bool onScanStarted(uint32_t scan);                                                 // 50
bool onBuildRequested(uint32_t scan, uint32_t frameQuality);                       // 51
bool onScanEnded(uint32_t scan, bool built, uint32_t frameQuality, const char* uniqueId);  // 52
bool onTextTrackerStart(uint32_t words, uint32_t whiteListWords, uint32_t blackListWords);  // 53
bool onWordCountChanged(uint32_t words);                                           // 54
bool onTextTrackerStop();                                                          // 55
bool onReconstructionStart();                                                      // 56
}
}
