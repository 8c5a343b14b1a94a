#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Services/AnalyticsConfig.h"

class TiXmlDocument;

// The kit's diagnostics log: the typed parameters, the catalogue every event
// is checked against, the binary records and their time base, the recorder
// that gathers records into blocks for the log storage (DiagStorage.h), and
// the numbered events of the public API.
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

// One declared event: its number (0-4095), name, description and parameters
// in the order of the record's values.
struct DiagEventParameter
{
    uint8_t type = 0;
    KitString name;
    KitString description;
};

struct DiagEventDefinition
{
    int32_t id = 0;
    KitString name;
    KitString description;
    KitVector<DiagEventParameter> parameters;
};

// The declared events, read from a "VRIX-Analytics" document (the kit's
// built-in one) and kept in load order. Loaded once: a catalogue that holds
// events is never changed again. Locked (a leaf).
class DiagEventCatalogue
{
public:
    DiagEventCatalogue();
    // Fills an empty catalogue from the document's "Event" elements; true
    // and unchanged when it already holds events. An unreadable event (no
    // name or id, an id outside 0-4095) or a duplicate id stops the loading
    // with false; the events before it stay. A parameter without a name or
    // of an unknown type is skipped.
    bool load(const TiXmlDocument& document);
    // The built-in text, scrambled as the kit stores it: unscrambled, parsed
    // and loaded.
    bool loadBuiltIn(const uint8_t* scrambled, uint64_t length);
    // The first definition of the id has exactly these parameter types.
    bool validate(int32_t id, const DiagParameter* const* parameters, int32_t count);
    // The declared types of the id, in order; false when it is not declared.
    bool parameterTypes(int32_t id, KitVector<uint8_t>& types);
    uint64_t size();
    KitVector<DiagEventDefinition> definitions();

private:
    // The definition of each id, by position in load order (-1: none).
    int32_t indexOf(int32_t id) const;

    KitMutex m_Lock;
    KitVector<DiagEventDefinition> m_Definitions;
    int16_t m_Index[4096];
};

// The process's catalogue, made on first use, never destroyed.
DiagEventCatalogue& GetDiagEventCatalogue();

// Encodes one event: a 3-byte header (event number in the top 12 bits, the
// total length with header and end byte in the low 12, most significant
// first), the time since the time base in tenths of a second as 2 bytes
// (65535 when negative or larger), the parameters most significant byte
// first, then the end byte 0xFF. An event holds at most 4095 bytes.
class DiagRecordWriter
{
public:
    static constexpr uint64_t kMaxEventBytes = 4095;

    // False for numbers outside 0-4095; starts a new event.
    bool begin(int32_t event);
    // The same with the relative time given (a caller that read the clock).
    bool beginAt(int32_t event, uint32_t relativeTime);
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

// The writers, reused: a stack under a lock (a leaf). Writers are made on
// demand and live until the process ends.
class DiagWriterPool
{
public:
    static DiagWriterPool& instance();
    ~DiagWriterPool();
    DiagRecordWriter* acquire();
    void release(DiagRecordWriter* writer);

private:
    KitMutex m_Lock;
    KitVector<DiagRecordWriter*> m_Free;
};

class DiagLogStorage;
class DiagUploader;

// The process-wide owner of the diagnostics: the analytics configuration in
// force, the memory block that gathers encoded records, the log storage and
// the uploader. Any thread records.
//
// Lock order (every diagnostics lock): the recorder's lifecycle lock
// (applyConfig, pause, resume, stop), the recorder's lock, the uploader's,
// then the upload request's; the catalogue's and the writer pool's are
// leaves. The recorder's lock covers every storage operation, the
// uploader's completion (which asks the recorder to delete delivered files)
// included; the uploader never calls the recorder holding its own locks.
// The HTTP transport calls a completion holding its connection's lock, so
// its cancel and destroy are called holding only the lifecycle lock.
class DiagRecorder
{
public:
    DiagRecorder();
    virtual ~DiagRecorder();
    DiagRecorder(const DiagRecorder&) = delete;
    DiagRecorder& operator=(const DiagRecorder&) = delete;

    // The storage's closed files (for the uploader's start) and the deletion
    // of delivered ones, under the recorder's lock.
    virtual KitVector<KitString> closedFiles();
    virtual void deleteUploaded(const KitVector<KitString>& files);

    // Takes a configuration: false for null, and while enabled for one of
    // the same version and present flag (the values in force stay). A
    // different one stops the running diagnostics first. Present: the
    // storage and the uploader are made and started; a log left in use by
    // an earlier run gets event 4094 first. The enabled flag.
    bool applyConfig(const AnalyticsConfig* config);
    // While active: the time base back to 0 and the built-in catalogue
    // loaded into an empty catalogue.
    bool loadCatalogue();
    bool resetTimeBase();
    // Enabled: the block written, the upload cancelled, the current file closed.
    bool pause();
    // With a storage and an uploader: the storage started (it may rotate the
    // file; 4094 after an unclean end) and the upload started.
    bool resume();
    // Enabled: the block written, storage and uploader stopped and destroyed.
    bool stop();
    // Enabled and the storage active: every recording operation asks this first.
    bool isActive();
    // Appends encoded records to the block; a block reaching the memory
    // block size is written. False when not enabled.
    bool append(const uint8_t* bytes, uint64_t count);
    // The block, with its tag record, to the storage.
    void flush();

    // The events written so far (time bases and block tags aside), decoded
    // with the catalogue from the log files and the block: the kit's tests'
    // read-back.
    KitVector<DiagRecord> records();
    AnalyticsConfig config();

private:
    void flushLocked();
    void stopLocked();
    void recordUncleanEndLocked();
    bool loadCatalogueLocked();

    // Enabled, and enabled with its storage active: atomics, so that every
    // recording thread asks without the lock; changed under it.
    void refreshActiveLocked();
    std::atomic<bool> m_Enabled{false};
    std::atomic<bool> m_Active{false};
    KitVector<uint8_t> m_Block;
    KitMutex m_LifecycleLock;
    KitMutex m_Lock;
    AnalyticsConfig* m_Config;
    DiagLogStorage* m_Storage = nullptr;
    DiagUploader* m_Uploader = nullptr;
    KitVector<uint8_t> m_TagKey;  // the document key, read when the diagnostics start
};

// Made on first use (any thread); destroyed by DestroyDiagRecorder at the
// kit's deinit (the storage and uploader with it).
DiagRecorder& GetDiagRecorder();
void DestroyDiagRecorder();

// The time base: wall-clock seconds of the last time-base record (0: unset;
// the next event writes one). Read and written by every recording thread.
double DiagTimeBase();
// The relative time of now in tenths of a second since the time base;
// 65535 when negative or larger.
uint32_t DiagRelativeTime();

// The encoded event in bytes (replacing its contents) instead of the
// recorder, checked against the catalogue (the process-wide one when null),
// never with a time-base record.
bool encodeDiagEvent(DiagEventCatalogue* catalogue, KitVector<uint8_t>& bytes, int32_t id,
                     const DiagParameter* const* parameters, int32_t count);

// Records event id with the parameters in order: false, recording nothing,
// unless the catalogue declares it with these types; a time-base record
// (0: the epoch seconds as UINT32, the UTC offset in quarter hours as a
// signed byte) goes first when the relative time would reach 3276.8 s, or
// is negative. False too when the recorder does not take the bytes.
bool recordDiagEvent(int32_t id, const DiagParameter* const* parameters, int32_t count);
bool recordDiagEvent0(int32_t id);
bool recordDiagEvent1(int32_t id, const DiagParameter* a);
bool recordDiagEvent2(int32_t id, const DiagParameter* a, const DiagParameter* b);
bool recordDiagEvent3(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c);
bool recordDiagEvent4(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c,
                      const DiagParameter* d);
bool recordDiagEvent5(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c,
                      const DiagParameter* d, const DiagParameter* e);

// Decodes a run of records (a block) with the catalogue's types into out:
// false at the first record that does not parse (what came before stays).
bool DecodeDiagRecords(DiagEventCatalogue& catalogue, const uint8_t* bytes, uint64_t length,
                       KitVector<DiagRecord>& out);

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
