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

// The process-wide owner of the diagnostics. Any thread records; the active
// flag is atomic, the records are under the recorder's lock (a leaf).
class DiagRecorder
{
public:
    // Enabled and its storage active: every recording operation asks this
    // first and records nothing while it is false. Off until the analytics
    // configuration (or a test) switches it on.
    bool isActive() const { return m_Active.load(std::memory_order_acquire); }
    void setActive(bool active) { m_Active.store(active, std::memory_order_release); }

    // Keeps the record; false when not active or the id is above 4095.
    bool append(int32_t id, const DiagParameter* const* parameters, int32_t count);
    // A copy of the records so far, oldest first.
    KitVector<DiagRecord> records();
    void clearRecords();

private:
    std::atomic<bool> m_Active{false};
    KitMutex m_Lock;
    KitVector<DiagRecord> m_Records;
};

// Made on first use (any thread); destroyed by DestroyDiagRecorder at the
// kit's deinit.
DiagRecorder& GetDiagRecorder();
void DestroyDiagRecorder();

// Records event id with the parameters in order; false when the recorder is
// not active or refuses the record.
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
