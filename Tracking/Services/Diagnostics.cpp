#include "Tracking/Services/Diagnostics.h"

#include <cstring>

#include "Tracking/Base/KitTime.h"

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

bool DiagRecorder::appendBytes(const uint8_t* bytes, uint64_t length)
{
    if (!isActive() || bytes == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    const uint64_t at = m_Buffer.size();
    if (!m_Buffer.resize(at + length))
        return false;
    std::memcpy(m_Buffer.data() + at, bytes, static_cast<size_t>(length));
    if (m_Buffer.size() >= m_Threshold)
        flushLocked();
    return true;
}

void DiagRecorder::flush()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    flushLocked();
}

void DiagRecorder::flushLocked()
{
    if (m_Buffer.empty())
        return;
    KitVector<uint8_t> event;
    const uint64_t length = m_Buffer.size();
    if (encodeDiagFlushEvent(nullptr, event, static_cast<uint16_t>(length < 65535 ? length : 65535)) &&
        m_Buffer.resize(length + event.size()))
        std::memcpy(m_Buffer.data() + length, event.data(), static_cast<size_t>(event.size()));
    if (m_Sink != nullptr)
        m_Sink(m_Buffer.data(), m_Buffer.size(), m_SinkUser);
    m_Buffer.clear();
}

void DiagRecorder::setSink(Sink sink, void* user)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Sink = sink;
    m_SinkUser = user;
}

void DiagRecorder::setThreshold(uint64_t bytes)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Threshold = bytes;
}

uint64_t DiagRecorder::bufferedLength()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Buffer.size();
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

namespace
{
std::atomic<double> g_TimeMark{0};
std::atomic<double (*)()> g_Clock{nullptr};
std::atomic<int32_t (*)()> g_UtcOffset{nullptr};

double Now()
{
    double (*clock)() = g_Clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : GetEpochTime();
}

int32_t UtcOffset()
{
    int32_t (*offset)() = g_UtcOffset.load(std::memory_order_acquire);
    return offset != nullptr ? offset() : GetUtcOffsetSeconds();
}

// Takes a writer and gives it back whatever happens.
struct PooledWriter
{
    PooledWriter() : writer(DiagWriterPool::instance().take()) {}
    ~PooledWriter() { DiagWriterPool::instance().giveBack(writer); }
    DiagRecordWriter* writer;
};

bool EncodeInto(DiagRecordWriter& writer, int32_t id, const DiagParameter* const* parameters, int32_t count)
{
    if (!writer.begin(id))
        return false;
    for (int32_t i = 0; i < count; ++i)
        writer.appendParameter(*parameters[i]);
    return writer.finish();
}
}

double DiagTimeMark()
{
    return g_TimeMark.load(std::memory_order_acquire);
}

void SetDiagClockForTesting(double (*now)(), int32_t (*utcOffsetSeconds)())
{
    g_Clock.store(now, std::memory_order_release);
    g_UtcOffset.store(utcOffsetSeconds, std::memory_order_release);
}

bool recordDiagEvent(int32_t id, const DiagParameter* const* parameters, int32_t count)
{
    if (!DiagEventCatalogue::instance().matches(id, parameters, count))
        return false;
    DiagRecorder& recorder = GetDiagRecorder();
    // A time mark first when the event's relative time would not fit in 15 bits.
    const double tenths = (Now() - DiagTimeMark()) * 10;
    if (tenths < 0 || tenths > 65535 || (static_cast<int64_t>(tenths) & 0x8000) != 0)
    {
        const double mark = Now();
        g_TimeMark.store(mark, std::memory_order_release);
        PooledWriter pooled;
        if (!pooled.writer->begin(0))
            return false;
        pooled.writer->appendUInt32(static_cast<uint32_t>(mark));
        pooled.writer->appendByte(static_cast<uint32_t>(UtcOffset() / 900) & 0xFF);
        if (!pooled.writer->finish())
            return false;
        recorder.appendBytes(pooled.writer->bytes(), pooled.writer->length());
    }
    PooledWriter pooled;
    if (!EncodeInto(*pooled.writer, id, parameters, count))
        return false;
    if (recorder.appendBytes(pooled.writer->bytes(), pooled.writer->length()))
        recorder.append(id, parameters, count);
    return true;
}

bool encodeDiagEvent(DiagEventCatalogue* catalogue, KitVector<uint8_t>& bytes, int32_t id,
                     const DiagParameter* const* parameters, int32_t count)
{
    DiagEventCatalogue& checked = catalogue != nullptr ? *catalogue : DiagEventCatalogue::instance();
    if (!checked.matches(id, parameters, count))
        return false;
    PooledWriter pooled;
    if (!EncodeInto(*pooled.writer, id, parameters, count) || !bytes.resize(pooled.writer->length()))
        return false;
    std::memcpy(bytes.data(), pooled.writer->bytes(), static_cast<size_t>(pooled.writer->length()));
    return true;
}

bool encodeDiagFlushEvent(DiagEventCatalogue* catalogue, KitVector<uint8_t>& bytes, uint16_t value)
{
    DiagParameter parameter{kDiagUInt16};
    parameter.value = value;
    const DiagParameter* list[] = {&parameter};
    return encodeDiagEvent(catalogue, bytes, 4095, list, 1);
}

bool recordDiagStartEvent()
{
    DiagEventCatalogue::instance().prepareFile();
    return recordDiagEvent(4094, nullptr, 0);
}

// ---- the catalogue ---------------------------------------------------------------------

DiagEventCatalogue& DiagEventCatalogue::instance()
{
    static DiagEventCatalogue catalogue;
    return catalogue;
}

bool DiagEventCatalogue::declare(int32_t event, const int32_t* types, int32_t count)
{
    if (event < 0 || event > kMaxEventId || count < 0 || (count > 0 && types == nullptr))
        return false;
    Declaration declaration;
    declaration.event = event;
    for (int32_t i = 0; i < count; ++i)
    {
        if (types[i] < kDiagInt8 || types[i] > kDiagRaw)
            return false;
        declaration.types.pushBack(types[i]);
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    const uint64_t at = LowerBound(m_Declarations, [&](const Declaration& d) { return d.event < event; });
    if (at < m_Declarations.size() && m_Declarations[at].event == event)
    {
        m_Declarations[at] = declaration;
        return true;
    }
    return m_Declarations.insert(at, declaration);
}

bool DiagEventCatalogue::matches(int32_t event, const DiagParameter* const* parameters, int32_t count)
{
    if (count < 0 || (count > 0 && parameters == nullptr))
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    declareKitEventsLocked();
    const uint64_t at = LowerBound(m_Declarations, [&](const Declaration& d) { return d.event < event; });
    if (at >= m_Declarations.size() || m_Declarations[at].event != event)
        return false;
    const KitVector<int32_t>& types = m_Declarations[at].types;
    if (types.size() != static_cast<uint64_t>(count))
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (parameters[i] == nullptr || parameters[i]->type != types[static_cast<uint64_t>(i)])
            return false;
    return true;
}

bool DiagEventCatalogue::prepareFile()
{
    if (!GetDiagRecorder().isActive())
        return false;
    g_TimeMark.store(0, std::memory_order_release);
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Declarations.empty())
        m_KitEventsDeclared = false;
    declareKitEventsLocked();
    return !m_Declarations.empty();
}

uint64_t DiagEventCatalogue::declarationCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Declarations.size();
}

void DiagEventCatalogue::clear()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Declarations.clear();
    m_KitEventsDeclared = false;
}

// The kit's own events: the numbered events below and the recorder's two.
void DiagEventCatalogue::declareKitEventsLocked()
{
    if (m_KitEventsDeclared)
        return;
    m_KitEventsDeclared = true;
    constexpr int32_t S = kDiagString, B = kDiagUInt8, W = kDiagUInt16;
    static const struct
    {
        int32_t event;
        int32_t count;
        int32_t types[5];
    } kKitEvents[] = {
        {5, 0, {}},         {6, 2, {W, W}},           {7, 0, {}},         {8, 2, {W, W}},
        {10, 1, {W}},       {11, 1, {W}},             {12, 1, {W}},       {17, 1, {B}},
        {18, 0, {}},        {19, 5, {B, W, W, B, B}}, {20, 0, {}},        {21, 4, {S, B, W, S}},
        {22, 3, {S, W, W}}, {23, 0, {}},              {24, 0, {}},        {25, 2, {S, W}},
        {26, 1, {W}},       {27, 1, {W}},             {28, 1, {W}},       {29, 1, {W}},
        {30, 1, {W}},       {31, 1, {W}},             {40, 1, {W}},       {41, 3, {W, B, S}},
        {50, 1, {B}},       {51, 2, {B, B}},          {52, 4, {B, B, B, S}}, {53, 3, {W, W, W}},
        {54, 1, {W}},       {55, 0, {}},              {56, 0, {}},        {4094, 0, {}},
        {4095, 1, {W}},
    };
    for (const auto& kit : kKitEvents)
    {
        const uint64_t at = LowerBound(m_Declarations, [&](const Declaration& d) { return d.event < kit.event; });
        if (at < m_Declarations.size() && m_Declarations[at].event == kit.event)
            continue;  // a declaration made by a call stays
        Declaration declaration;
        declaration.event = kit.event;
        for (int32_t i = 0; i < kit.count; ++i)
            declaration.types.pushBack(kit.types[i]);
        m_Declarations.insert(at, declaration);
    }
}

// ---- the writer and its pool -------------------------------------------------------------

void DiagRecordWriter::put(uint8_t byte)
{
    if (m_Length < sizeof m_Bytes)
        m_Bytes[m_Length] = byte;
    ++m_Length;
}

bool DiagRecordWriter::begin(int32_t event)
{
    if (event < 0 || event > kMaxEventId)
        return false;
    m_Event = event;
    m_Length = 0;
    put(0);
    put(0);
    put(0);
    const double tenths = (Now() - DiagTimeMark()) * 10;
    const uint32_t relative = tenths < 0 || tenths > 65535 ? 65535u : static_cast<uint32_t>(tenths);
    put(static_cast<uint8_t>(relative >> 8));
    put(static_cast<uint8_t>(relative));
    return true;
}

void DiagRecordWriter::appendUInt32(uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        put(static_cast<uint8_t>(value >> shift));
}

void DiagRecordWriter::appendByte(uint32_t value)
{
    put(static_cast<uint8_t>(value));
}

void DiagRecordWriter::appendParameter(const DiagParameter& parameter)
{
    switch (parameter.type)
    {
        case kDiagInt8:
        case kDiagUInt8:
            put(static_cast<uint8_t>(parameter.value));
            break;
        case kDiagInt16:
        case kDiagUInt16:
            put(static_cast<uint8_t>(parameter.value >> 8));
            put(static_cast<uint8_t>(parameter.value));
            break;
        case kDiagInt32:
        case kDiagUInt32:
        case kDiagFloat:
            appendUInt32(parameter.value);
            break;
        case kDiagDouble:
        {
            uint64_t bits;
            std::memcpy(&bits, &parameter.number, 8);
            for (int shift = 56; shift >= 0; shift -= 8)
                put(static_cast<uint8_t>(bits >> shift));
            break;
        }
        case kDiagString:
        {
            const char* text = parameter.text != nullptr ? parameter.text : "";
            const uint64_t length = strnlen(text, kMaxString);
            put(static_cast<uint8_t>(length));
            for (uint64_t i = 0; i < length; ++i)
            {
                const auto c = static_cast<uint8_t>(text[i]);
                put(c < 32 ? static_cast<uint8_t>('?') : c);
            }
            break;
        }
        case kDiagRaw:
        {
            const auto* bytes = static_cast<const uint8_t*>(parameter.bytes);
            // Past the event's limit the rest would be refused anyway.
            const uint64_t count = bytes != nullptr ? parameter.byteCount : 0;
            for (uint64_t i = 0; i < count && m_Length <= kMaxEventBytes; ++i)
                put(bytes[i]);
            if (count > 0 && m_Length > kMaxEventBytes)
                m_Length = kMaxEventBytes + 1;
            break;
        }
        default:
            break;
    }
}

bool DiagRecordWriter::finish()
{
    // The end byte counts: the whole event must fit the header's 12 bits.
    if (m_Length + 1 > kMaxEventBytes)
        return false;
    put(0xFF);
    const uint32_t header = (static_cast<uint32_t>(m_Event) << 12) | static_cast<uint32_t>(m_Length);
    m_Bytes[0] = static_cast<uint8_t>(header >> 16);
    m_Bytes[1] = static_cast<uint8_t>(header >> 8);
    m_Bytes[2] = static_cast<uint8_t>(header);
    return true;
}

DiagWriterPool& DiagWriterPool::instance()
{
    static DiagWriterPool pool;
    return pool;
}

DiagWriterPool::~DiagWriterPool()
{
    for (DiagRecordWriter* writer : m_Free)
        delete writer;
}

DiagRecordWriter* DiagWriterPool::take()
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Free.empty())
        {
            DiagRecordWriter* writer = m_Free.back();
            m_Free.reserve(m_Free.size() - 1);
            return writer;
        }
    }
    return new DiagRecordWriter();
}

void DiagWriterPool::giveBack(DiagRecordWriter* writer)
{
    if (writer == nullptr)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Free.pushBack(writer))
        delete writer;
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
