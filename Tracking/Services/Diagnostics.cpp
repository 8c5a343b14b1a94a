#include "Tracking/Services/Diagnostics.h"

#include <cstring>

namespace VRIX
{
namespace
{
std::atomic<DiagRecorder*> g_Recorder{nullptr};

KitMutex& RecorderCreationLock()
{
    static KitMutex lock;
    return lock;
}

constexpr int32_t kMaxEventId = 4095;
constexpr uint64_t kMaxString = 255;
constexpr uint64_t kNameLimit = 32;

DiagValue ValueOf(const DiagParameter& parameter)
{
    DiagValue out;
    out.type = parameter.type;
    switch (parameter.type)
    {
        case kDiagInt8:
            out.value = static_cast<int8_t>(parameter.value);
            break;
        case kDiagUInt8:
            out.value = static_cast<uint8_t>(parameter.value);
            break;
        case kDiagInt16:
            out.value = static_cast<int16_t>(parameter.value);
            break;
        case kDiagUInt16:
            out.value = static_cast<uint16_t>(parameter.value);
            break;
        case kDiagInt32:
            out.value = static_cast<int32_t>(parameter.value);
            break;
        case kDiagUInt32:
        case kDiagFloat:
            out.value = parameter.value;
            break;
        case kDiagDouble:
            out.number = parameter.number;
            break;
        case kDiagString:
        {
            const char* text = parameter.text != nullptr ? parameter.text : "";
            const uint64_t length = std::strlen(text);
            out.text.assign(text, length < kMaxString ? length : kMaxString);
            // Bytes below 32 are written as '?'.
            for (uint64_t i = 0; i < out.text.length(); ++i)
                if (static_cast<unsigned char>(out.text.c_str()[i]) < 32)
                    out.text.data()[i] = '?';
            break;
        }
        case kDiagRaw:
            out.text.assign(static_cast<const char*>(parameter.bytes), parameter.bytes != nullptr ? parameter.byteCount : 0);
            break;
        default:
            break;
    }
    return out;
}

DiagParameter Integer(int32_t type, uint32_t value)
{
    DiagParameter parameter{type};
    parameter.value = value;
    return parameter;
}

DiagParameter Text(const char* text)
{
    DiagParameter parameter{kDiagString};
    parameter.text = text;
    return parameter;
}

// A trackable name's first 32 characters, in the caller's buffer.
const char* CutName(const char* name, char (&buffer)[kNameLimit + 1])
{
    const char* text = name != nullptr ? name : "";
    std::strncpy(buffer, text, kNameLimit);
    buffer[kNameLimit] = 0;
    return buffer;
}

DiagRecorder* ActiveRecorder()
{
    DiagRecorder* recorder = g_Recorder.load(std::memory_order_acquire);
    return recorder != nullptr && recorder->isActive() ? recorder : nullptr;
}

bool Event(int32_t id)
{
    return ActiveRecorder() != nullptr && recordDiagEvent0(id);
}

bool Event(int32_t id, DiagParameter a)
{
    return ActiveRecorder() != nullptr && recordDiagEvent1(id, &a);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b)
{
    return ActiveRecorder() != nullptr && recordDiagEvent2(id, &a, &b);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b, DiagParameter c)
{
    return ActiveRecorder() != nullptr && recordDiagEvent3(id, &a, &b, &c);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b, DiagParameter c, DiagParameter d)
{
    return ActiveRecorder() != nullptr && recordDiagEvent4(id, &a, &b, &c, &d);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b, DiagParameter c, DiagParameter d, DiagParameter e)
{
    return ActiveRecorder() != nullptr && recordDiagEvent5(id, &a, &b, &c, &d, &e);
}

DiagParameter U8(uint32_t value)
{
    return Integer(kDiagUInt8, value);
}

DiagParameter U16(uint32_t value)
{
    return Integer(kDiagUInt16, value);
}
}

// ---- the recorder -------------------------------------------------------------------

bool DiagRecorder::append(int32_t id, const DiagParameter* const* parameters, int32_t count)
{
    if (!isActive() || id < 0 || id > kMaxEventId || count < 0 || (count > 0 && parameters == nullptr))
        return false;
    DiagRecord record;
    record.id = id;
    for (int32_t i = 0; i < count; ++i)
    {
        if (parameters[i] == nullptr)
            return false;
        record.values.pushBack(ValueOf(*parameters[i]));
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Records.pushBack(record);
}

KitVector<DiagRecord> DiagRecorder::records()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Records;
}

void DiagRecorder::clearRecords()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Records.clear();
}

DiagRecorder& GetDiagRecorder()
{
    DiagRecorder* recorder = g_Recorder.load(std::memory_order_acquire);
    if (recorder != nullptr)
        return *recorder;
    KitLockGuard<KitMutex> guard(RecorderCreationLock());
    recorder = g_Recorder.load(std::memory_order_relaxed);
    if (recorder == nullptr)
    {
        recorder = new DiagRecorder();
        g_Recorder.store(recorder, std::memory_order_release);
    }
    return *recorder;
}

void DestroyDiagRecorder()
{
    KitLockGuard<KitMutex> guard(RecorderCreationLock());
    delete g_Recorder.exchange(nullptr, std::memory_order_acq_rel);
}

bool recordDiagEvent(int32_t id, const DiagParameter* const* parameters, int32_t count)
{
    DiagRecorder* recorder = ActiveRecorder();
    return recorder != nullptr && recorder->append(id, parameters, count);
}

bool recordDiagEvent0(int32_t id)
{
    return recordDiagEvent(id, nullptr, 0);
}

bool recordDiagEvent1(int32_t id, const DiagParameter* a)
{
    const DiagParameter* list[] = {a};
    return recordDiagEvent(id, list, 1);
}

bool recordDiagEvent2(int32_t id, const DiagParameter* a, const DiagParameter* b)
{
    const DiagParameter* list[] = {a, b};
    return recordDiagEvent(id, list, 2);
}

bool recordDiagEvent3(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c)
{
    const DiagParameter* list[] = {a, b, c};
    return recordDiagEvent(id, list, 3);
}

bool recordDiagEvent4(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c,
                      const DiagParameter* d)
{
    const DiagParameter* list[] = {a, b, c, d};
    return recordDiagEvent(id, list, 4);
}

bool recordDiagEvent5(int32_t id, const DiagParameter* a, const DiagParameter* b, const DiagParameter* c,
                      const DiagParameter* d, const DiagParameter* e)
{
    const DiagParameter* list[] = {a, b, c, d, e};
    return recordDiagEvent(id, list, 5);
}

// ---- the events ------------------------------------------------------------------------

namespace DiagEvents
{
bool onObjectTrackerStart()
{
    return Event(5);
}

bool onObjectTrackerStop(uint32_t targetsLost, uint32_t mostTargets)
{
    return Event(6, U16(targetsLost), U16(mostTargets));
}

bool onMarkerTrackerStart()
{
    return Event(7);
}

bool onMarkerTrackerStop(uint32_t markersLost, uint32_t mostMarkers)
{
    return Event(8, U16(markersLost), U16(mostMarkers));
}

bool onTrackableRemoved(uint32_t id)
{
    return Event(10, U16(id));
}

bool onTrackableFound(uint32_t id)
{
    return Event(11, U16(id));
}

bool onTrackableLost(uint32_t id)
{
    return Event(12, U16(id));
}

bool onKitInit(bool notNative)
{
    return Event(17, U8(notNative ? 1 : 0));
}

bool onKitDeinit()
{
    return Event(18);
}

bool onCameraStart(uint32_t facing, uint32_t width, uint32_t height, uint32_t modeField, uint32_t formatIndex)
{
    return Event(19, U8(facing), U16(width), U16(height), U8(modeField), U8(formatIndex));
}

bool onCameraStop()
{
    return Event(20);
}

bool onTrackableAdded(const char* text, uint32_t typeCode, uint32_t id, const char* name)
{
    char cut[kNameLimit + 1];
    return Event(21, Text(text), U8(typeCode), U16(id), Text(CutName(name, cut)));
}

bool onVirtualButtonAdded(const char* text, uint32_t buttonId, uint32_t targetId)
{
    return Event(22, Text(text), U16(buttonId), U16(targetId));
}

bool onKitPause()
{
    return Event(23);
}

bool onKitResume()
{
    return Event(24);
}

bool onDataSetLoaded(const char* text, uint32_t dataSetId)
{
    return Event(25, Text(text), U16(dataSetId));
}

bool onDataSetActivated(uint32_t dataSetId)
{
    return Event(26, U16(dataSetId));
}

bool onDataSetDeactivated(uint32_t dataSetId)
{
    return Event(27, U16(dataSetId));
}

bool onDataSetDestroyed(uint32_t dataSetId)
{
    return Event(28, U16(dataSetId));
}

bool onVirtualButtonRemoved(uint32_t buttonId)
{
    return Event(29, U16(buttonId));
}

bool onVirtualButtonPressed(uint32_t buttonId)
{
    return Event(30, U16(buttonId));
}

bool onVirtualButtonReleased(uint32_t buttonId)
{
    return Event(31, U16(buttonId));
}

bool onCloudQuerySent(uint32_t queriesBefore)
{
    return Event(40, U16(queriesBefore));
}

bool onCloudAnswer(uint32_t query, uint32_t clientCode, const char* targetId)
{
    return Event(41, U16(query), U8(clientCode), Text(targetId));
}

bool onScanStarted(uint32_t scan)
{
    return Event(50, U8(scan));
}

bool onBuildRequested(uint32_t scan, uint32_t frameQuality)
{
    return Event(51, U8(scan), U8(frameQuality));
}

bool onScanEnded(uint32_t scan, bool built, uint32_t frameQuality, const char* uniqueId)
{
    return Event(52, U8(scan), U8(built ? 1 : 0), U8(frameQuality), Text(uniqueId));
}

bool onTextTrackerStart(uint32_t words, uint32_t whiteListWords, uint32_t blackListWords)
{
    return Event(53, U16(words), U16(whiteListWords), U16(blackListWords));
}

bool onWordCountChanged(uint32_t words)
{
    return Event(54, U16(words));
}

bool onTextTrackerStop()
{
    return Event(55);
}

bool onReconstructionStart()
{
    return Event(56);
}
}
}
