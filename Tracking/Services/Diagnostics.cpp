#include "Tracking/Services/Diagnostics.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Services/BinaryXml.h"
#include "Tracking/Services/DiagCatalogueText.h"
#include "Tracking/Services/DiagStorage.h"
#include "Tracking/Services/DiagnosticsTesting.h"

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
constexpr int32_t kTimeBaseEvent = 0;
constexpr int32_t kUncleanEndEvent = 4094;
constexpr int32_t kBlockTagEvent = 4095;
constexpr uint64_t kMaxString = 255;
constexpr uint64_t kNameLimit = 32;

std::atomic<double> g_TimeBase{0};
std::atomic<double (*)()> g_Clock{nullptr};
std::atomic<int32_t (*)()> g_UtcOffset{nullptr};

int32_t UtcOffset()
{
    int32_t (*offset)() = g_UtcOffset.load(std::memory_order_acquire);
    return offset != nullptr ? offset() : GetUtcOffsetSeconds();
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

bool Active()
{
    DiagRecorder* recorder = g_Recorder.load(std::memory_order_acquire);
    return recorder != nullptr && recorder->isActive();
}

bool Event(int32_t id)
{
    return Active() && recordDiagEvent0(id);
}

bool Event(int32_t id, DiagParameter a)
{
    return Active() && recordDiagEvent1(id, &a);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b)
{
    return Active() && recordDiagEvent2(id, &a, &b);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b, DiagParameter c)
{
    return Active() && recordDiagEvent3(id, &a, &b, &c);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b, DiagParameter c, DiagParameter d)
{
    return Active() && recordDiagEvent4(id, &a, &b, &c, &d);
}

bool Event(int32_t id, DiagParameter a, DiagParameter b, DiagParameter c, DiagParameter d, DiagParameter e)
{
    return Active() && recordDiagEvent5(id, &a, &b, &c, &d, &e);
}

DiagParameter U8(uint32_t value)
{
    return Integer(kDiagUInt8, value);
}

DiagParameter U16(uint32_t value)
{
    return Integer(kDiagUInt16, value);
}

// Takes a writer and gives it back whatever happens.
struct PooledWriter
{
    PooledWriter() : writer(DiagWriterPool::instance().acquire()) {}
    ~PooledWriter() { DiagWriterPool::instance().release(writer); }
    PooledWriter(const PooledWriter&) = delete;
    PooledWriter& operator=(const PooledWriter&) = delete;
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

uint32_t RelativeTenths(double now)
{
    const double tenths = (now - DiagTimeBase()) * 10;
    return tenths < 0 || tenths > 65535 ? 65535u : static_cast<uint32_t>(tenths);
}

// A new time base when the relative time of now would not fit in 15 bits;
// its record goes into out (nothing otherwise). False when it cannot be made.
bool TimeBaseRecordIfDue(double now, KitVector<uint8_t>& out)
{
    const double tenths = (now - DiagTimeBase()) * 10;
    if (tenths >= 0 && tenths < 32768)
        return true;
    g_TimeBase.store(now, std::memory_order_release);
    PooledWriter pooled;
    if (!pooled.writer->beginAt(kTimeBaseEvent, 0))
        return false;
    pooled.writer->appendUInt32(static_cast<uint32_t>(now));
    pooled.writer->appendByte(static_cast<uint32_t>(static_cast<int8_t>(UtcOffset() / 900)) & 0xFF);
    if (!pooled.writer->finish())
        return false;
    uint8_t* room = out.appendUninitialised(pooled.writer->length());
    if (room == nullptr)
        return false;
    std::memcpy(room, pooled.writer->bytes(), static_cast<size_t>(pooled.writer->length()));
    return true;
}

// The records of one event as recordDiagEvent hands them over: a time-base
// record first when one is due. The clock is read once for both.
bool EncodeForRecorder(int32_t id, const DiagParameter* const* parameters, int32_t count, KitVector<uint8_t>& out)
{
    out.reserve(0);
    const double now = DiagNow();
    if (!GetDiagEventCatalogue().validate(id, parameters, count) || !TimeBaseRecordIfDue(now, out))
        return false;
    PooledWriter pooled;
    DiagRecordWriter& writer = *pooled.writer;
    if (!writer.beginAt(id, RelativeTenths(now)))
        return false;
    for (int32_t i = 0; i < count; ++i)
        writer.appendParameter(*parameters[i]);
    if (!writer.finish())
        return false;
    uint8_t* room = out.appendUninitialised(writer.length());
    if (room == nullptr)
        return false;
    std::memcpy(room, writer.bytes(), static_cast<size_t>(writer.length()));
    return true;
}

uint32_t ReadBig(const uint8_t* bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Sign-extends the low bits of a value of the type.
DiagValue DecodedValue(uint8_t type, const uint8_t* bytes, uint64_t& at, uint64_t end, bool& ok)
{
    DiagValue out;
    out.type = type;
    auto need = [&](uint64_t n) {
        if (end - at < n)
        {
            ok = false;
            return false;
        }
        return true;
    };
    switch (type)
    {
        case kDiagInt8:
        case kDiagUInt8:
            if (!need(1))
                break;
            out.value = type == kDiagInt8 ? static_cast<int8_t>(bytes[at]) : bytes[at];
            at += 1;
            break;
        case kDiagInt16:
        case kDiagUInt16:
        {
            if (!need(2))
                break;
            const uint32_t v = ReadBig(bytes + at, 2);
            out.value = type == kDiagInt16 ? static_cast<int16_t>(v) : static_cast<int64_t>(v);
            at += 2;
            break;
        }
        case kDiagInt32:
        case kDiagUInt32:
        case kDiagFloat:
        {
            if (!need(4))
                break;
            const uint32_t v = ReadBig(bytes + at, 4);
            out.value = type == kDiagInt32 ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
            at += 4;
            break;
        }
        case kDiagDouble:
        {
            if (!need(8))
                break;
            const uint64_t bits = (static_cast<uint64_t>(ReadBig(bytes + at, 4)) << 32) | ReadBig(bytes + at + 4, 4);
            std::memcpy(&out.number, &bits, 8);
            at += 8;
            break;
        }
        case kDiagString:
        {
            if (!need(1))
                break;
            const uint64_t length = bytes[at];
            if (!need(1 + length))
                break;
            out.text.assign(reinterpret_cast<const char*>(bytes + at + 1), length);
            at += 1 + length;
            break;
        }
        case kDiagRaw:
            // Without a length: whatever is left before the end marker.
            out.text.assign(reinterpret_cast<const char*>(bytes + at), end - at);
            at = end;
            break;
        default:
            ok = false;
            break;
    }
    return out;
}
}

// ---- the clock and the time base -------------------------------------------------------

double DiagNow()
{
    double (*clock)() = g_Clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : GetEpochTime();
}

void SetDiagClockForTesting(double (*now)(), int32_t (*utcOffsetSeconds)())
{
    g_Clock.store(now, std::memory_order_release);
    g_UtcOffset.store(utcOffsetSeconds, std::memory_order_release);
}

double DiagTimeBase()
{
    return g_TimeBase.load(std::memory_order_acquire);
}

void ResetDiagTimeBase()
{
    g_TimeBase.store(0, std::memory_order_release);
}

uint32_t DiagRelativeTime()
{
    const double tenths = (DiagNow() - DiagTimeBase()) * 10;
    return tenths < 0 || tenths > 65535 ? 65535u : static_cast<uint32_t>(tenths);
}

// ---- recording -----------------------------------------------------------------------------

bool recordDiagEvent(int32_t id, const DiagParameter* const* parameters, int32_t count)
{
    if (count < 0 || (count > 0 && parameters == nullptr))
        return false;
    thread_local KitVector<uint8_t> encoded;
    if (!EncodeForRecorder(id, parameters, count, encoded))
        return false;
    DiagRecorder* recorder = g_Recorder.load(std::memory_order_acquire);
    return recorder != nullptr && recorder->append(encoded.data(), encoded.size());
}

bool encodeDiagEvent(DiagEventCatalogue* catalogue, KitVector<uint8_t>& bytes, int32_t id,
                     const DiagParameter* const* parameters, int32_t count)
{
    if (count < 0 || (count > 0 && parameters == nullptr))
        return false;
    DiagEventCatalogue& checked = catalogue != nullptr ? *catalogue : GetDiagEventCatalogue();
    if (!checked.validate(id, parameters, count))
        return false;
    PooledWriter pooled;
    if (!EncodeInto(*pooled.writer, id, parameters, count) || !bytes.resize(pooled.writer->length()))
        return false;
    std::memcpy(bytes.data(), pooled.writer->bytes(), static_cast<size_t>(pooled.writer->length()));
    return true;
}

bool DecodeDiagRecords(DiagEventCatalogue& catalogue, const uint8_t* bytes, uint64_t length,
                       KitVector<DiagRecord>& out)
{
    for (uint64_t at = 0; at < length;)
    {
        if (length - at < 6)
            return false;
        const uint32_t header = ReadBig(bytes + at, 3);
        const int32_t id = static_cast<int32_t>(header >> 12);
        const uint64_t size = header & 0xFFF;
        if (size < 6 || size > length - at || bytes[at + size - 1] != 0xFF)
            return false;
        KitVector<uint8_t> types;
        if (id == kTimeBaseEvent)
        {
            types.pushBack(kDiagUInt32);
            types.pushBack(kDiagInt8);
        }
        else if (!catalogue.parameterTypes(id, types))
            return false;
        DiagRecord record;
        record.id = id;
        uint64_t cursor = at + 5;
        const uint64_t end = at + size - 1;
        bool ok = true;
        for (uint8_t type : types)
        {
            DiagValue value = DecodedValue(type, bytes, cursor, end, ok);
            if (!ok)
                return false;
            record.values.pushBack(value);
        }
        if (cursor != end)
            return false;
        out.pushBack(record);
        at += size;
    }
    return true;
}

// ---- the catalogue ---------------------------------------------------------------------

DiagEventCatalogue& GetDiagEventCatalogue()
{
    static DiagEventCatalogue* catalogue = new DiagEventCatalogue();
    return *catalogue;
}

namespace
{
bool TypeCode(const char* name, uint8_t& code)
{
    static const char* const kNames[] = {"INT8",   "UINT8", "INT16",  "UINT16", "INT32",
                                         "UINT32", "FLOAT", "DOUBLE", "STRING", "RAW"};
    for (uint8_t i = 0; i < 10; ++i)
        if (strcasecmp(name, kNames[i]) == 0)
        {
            code = i;
            return true;
        }
    return false;
}

bool ReadDefinition(const TiXmlElement& element, DiagEventDefinition& out)
{
    const char* name = element.Attribute("name");
    const char* id = element.Attribute("id");
    if (name == nullptr || *name == 0 || id == nullptr || *id == 0)
        return false;
    // atoi as the format says; taken unsigned, so a negative id is refused.
    const auto number = static_cast<uint32_t>(std::atoi(id));
    if (number > static_cast<uint32_t>(kMaxEventId))
        return false;
    out.id = static_cast<int32_t>(number);
    out.name = name;
    if (const char* description = element.Attribute("description"))
        out.description = description;
    for (const TiXmlElement* child = element.FirstChildElement("Parameter"); child != nullptr;
         child = child->NextSiblingElement("Parameter"))
    {
        const char* parameterName = child->Attribute("name");
        const char* type = child->Attribute("type");
        DiagEventParameter parameter;
        if (parameterName == nullptr || type == nullptr || !TypeCode(type, parameter.type))
            continue;
        parameter.name = parameterName;
        if (const char* description = child->Attribute("description"))
            parameter.description = description;
        out.parameters.pushBack(parameter);
    }
    return true;
}

const TiXmlElement* FindRoot(const TiXmlNode& node)
{
    // The first element of that name in document order, without recursion.
    const TiXmlNode* at = node.FirstChild();
    while (at != nullptr)
    {
        if (const TiXmlElement* element = at->ToElement(); element != nullptr && std::strcmp(element->Value(), "VRIX-Analytics") == 0)
            return element;
        if (at->FirstChild() != nullptr)
        {
            at = at->FirstChild();
            continue;
        }
        while (at != nullptr && at->NextSibling() == nullptr)
        {
            at = at->Parent();
            if (at == &node)
                return nullptr;
        }
        if (at != nullptr)
            at = at->NextSibling();
    }
    return nullptr;
}
}

DiagEventCatalogue::DiagEventCatalogue()
{
    for (int16_t& index : m_Index)
        index = -1;
}

int32_t DiagEventCatalogue::indexOf(int32_t id) const
{
    return id >= 0 && id <= kMaxEventId ? m_Index[id] : -1;
}

bool DiagEventCatalogue::load(const TiXmlDocument& document)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Definitions.empty())
        return true;
    const TiXmlElement* root = FindRoot(document);
    if (root == nullptr)
        return false;
    for (const TiXmlElement* element = root->FirstChildElement("Event"); element != nullptr;
         element = element->NextSiblingElement("Event"))
    {
        DiagEventDefinition definition;
        if (!ReadDefinition(*element, definition) || indexOf(definition.id) >= 0)
            return false;
        // At most 4096 distinct ids, so a position fits 16 bits.
        if (!m_Definitions.pushBack(definition))
            return false;
        m_Index[definition.id] = static_cast<int16_t>(m_Definitions.size() - 1);
    }
    return true;
}

bool DiagEventCatalogue::loadBuiltIn(const uint8_t* scrambled, uint64_t length)
{
    if (scrambled == nullptr || length == 0)
        return false;
    KitVector<char> text;
    if (!text.resize(length))
        return false;
    for (uint64_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(scrambled[i] ^ BinaryXmlScrambleKey(i));
    TiXmlDocument* document = ParseXmlText(text.data(), length);
    if (document == nullptr)
        return false;
    const bool loaded = load(*document);
    DeleteXmlDocument(&document);
    return loaded;
}

bool DiagEventCatalogue::validate(int32_t id, const DiagParameter* const* parameters, int32_t count)
{
    if (count < 0 || (count > 0 && parameters == nullptr))
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    const int32_t at = indexOf(id);
    if (at < 0)
        return false;
    const DiagEventDefinition& definition = m_Definitions[static_cast<uint64_t>(at)];
    if (definition.parameters.size() != static_cast<uint64_t>(count))
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (parameters[i] == nullptr ||
            parameters[i]->type != static_cast<int32_t>(definition.parameters[static_cast<uint64_t>(i)].type))
            return false;
    return true;
}

bool DiagEventCatalogue::parameterTypes(int32_t id, KitVector<uint8_t>& types)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const int32_t at = indexOf(id);
    if (at < 0)
        return false;
    types.clear();
    for (const DiagEventParameter& parameter : m_Definitions[static_cast<uint64_t>(at)].parameters)
        types.pushBack(parameter.type);
    return true;
}

uint64_t DiagEventCatalogue::size()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Definitions.size();
}

KitVector<DiagEventDefinition> DiagEventCatalogue::definitions()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Definitions;
}

// ---- the recorder -------------------------------------------------------------------

DiagRecorder::DiagRecorder() : m_Config(new AnalyticsConfig()) {}

DiagRecorder::~DiagRecorder()
{
    stop();
    delete m_Config;
}

AnalyticsConfig DiagRecorder::config()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return *m_Config;
}

bool DiagRecorder::isActive()
{
    return m_Active.load(std::memory_order_acquire);
}

void DiagRecorder::refreshActiveLocked()
{
    m_Active.store(m_Enabled.load(std::memory_order_relaxed) && m_Storage != nullptr && m_Storage->isActive(),
                   std::memory_order_release);
}

bool DiagRecorder::applyConfig(const AnalyticsConfig* config)
{
    if (config == nullptr)
        return false;
    KitLockGuard<KitMutex> lifecycle(m_LifecycleLock);
    DiagUploader* retired = nullptr;
    DiagLogStorage* retiredStorage = nullptr;
    bool enabled;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (m_Enabled.load(std::memory_order_relaxed))
        {
            if (config->version == m_Config->version && config->present == m_Config->present)
                return false;
            flushLocked();
            m_Uploader->pause();
            m_Storage->stop();
            retired = m_Uploader;
            retiredStorage = m_Storage;
            m_Uploader = nullptr;
            m_Storage = nullptr;
            m_Enabled.store(false, std::memory_order_release);
            refreshActiveLocked();
        }
        *m_Config = *config;
        if (config->present != 0)
        {
            m_TagKey = DiagTagKey();
            m_Storage = new DiagLogStorage(*m_Config);
            m_Storage->start();
            m_Uploader = new DiagUploader(*m_Config, this, nullptr);
            m_Enabled.store(true, std::memory_order_release);
            refreshActiveLocked();
            m_Uploader->start(m_Storage->closedFiles());
            if (m_Storage->uncleanFlag())
                recordUncleanEndLocked();
        }
        refreshActiveLocked();
        enabled = m_Enabled.load(std::memory_order_relaxed);
    }
    // Outside the lock: the retired upload's completion may still ask the
    // recorder for its deletions.
    delete retired;
    delete retiredStorage;
    return enabled;
}

bool DiagRecorder::loadCatalogueLocked()
{
    if (m_Storage == nullptr || !m_Storage->isActive())
        return false;
    ResetDiagTimeBase();
    DiagWriterPool::instance();
    DiagEventCatalogue& catalogue = GetDiagEventCatalogue();
    if (catalogue.size() > 0)
        return true;
    KitVector<uint8_t> text;
    if (!text.resize(kDiagCatalogueTextLength))
        return false;
    std::memcpy(text.data(), kDiagCatalogueText, kDiagCatalogueTextLength);
    return catalogue.loadBuiltIn(text.data(), text.size());
}

bool DiagRecorder::loadCatalogue()
{
    if (!isActive())
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    return loadCatalogueLocked();
}

bool DiagRecorder::resetTimeBase()
{
    if (!isActive())
        return false;
    ResetDiagTimeBase();
    return true;
}

// A log left in use by an earlier run: event 4094 goes into it before any
// record of this run, and is written at once.
void DiagRecorder::recordUncleanEndLocked()
{
    loadCatalogueLocked();
    KitVector<uint8_t> encoded;
    if (EncodeForRecorder(kUncleanEndEvent, nullptr, 0, encoded))
        if (uint8_t* room = m_Block.appendUninitialised(encoded.size()))
            std::memcpy(room, encoded.data(), static_cast<size_t>(encoded.size()));
    flushLocked();
}

bool DiagRecorder::append(const uint8_t* bytes, uint64_t count)
{
    if (bytes == nullptr || !m_Enabled.load(std::memory_order_acquire))
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Enabled.load(std::memory_order_relaxed))
        return false;
    uint8_t* room = m_Block.appendUninitialised(count);
    if (room == nullptr)
        return false;
    std::memcpy(room, bytes, static_cast<size_t>(count));
    if (m_Block.size() >= static_cast<uint64_t>(m_Config->memoryBlockSize > 0 ? m_Config->memoryBlockSize : 0))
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
    if (m_Block.empty())
        return;
    DiagParameter tag{kDiagUInt16};
    tag.value = DiagTag(m_Block.data(), m_Block.size(), m_TagKey);
    const DiagParameter* list[] = {&tag};
    KitVector<uint8_t> record;
    if (encodeDiagEvent(nullptr, record, kBlockTagEvent, list, 1))
        if (uint8_t* room = m_Block.appendUninitialised(record.size()))
            std::memcpy(room, record.data(), static_cast<size_t>(record.size()));
    if (m_Storage != nullptr)
        m_Storage->write(m_Block.data(), m_Block.size());
    m_Block.reserve(0);  // the length back to 0; the capacity stays
    refreshActiveLocked();
}

bool DiagRecorder::pause()
{
    if (!m_Enabled.load(std::memory_order_acquire))
        return false;
    KitLockGuard<KitMutex> lifecycle(m_LifecycleLock);
    DiagUploader* uploader;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Enabled.load(std::memory_order_relaxed))
            return false;
        flushLocked();
        m_Uploader->pause();
        m_Storage->pause();
        refreshActiveLocked();
        uploader = m_Uploader;
    }
    uploader->settle();
    return true;
}

bool DiagRecorder::resume()
{
    KitLockGuard<KitMutex> lifecycle(m_LifecycleLock);
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Storage == nullptr || m_Uploader == nullptr)
        return false;
    m_Storage->start();
    refreshActiveLocked();
    if (m_Storage->uncleanFlag())
        recordUncleanEndLocked();
    m_Uploader->start(m_Storage->closedFiles());
    return true;
}

bool DiagRecorder::stop()
{
    KitLockGuard<KitMutex> lifecycle(m_LifecycleLock);
    DiagUploader* uploader;
    DiagLogStorage* storage;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Enabled.load(std::memory_order_relaxed))
            return false;
        flushLocked();
        m_Uploader->pause();
        m_Storage->stop();
        uploader = m_Uploader;
        storage = m_Storage;
        m_Uploader = nullptr;
        m_Storage = nullptr;
        m_Enabled.store(false, std::memory_order_release);
        refreshActiveLocked();
    }
    delete uploader;
    delete storage;
    return true;
}

KitVector<KitString> DiagRecorder::closedFiles()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Storage != nullptr ? m_Storage->closedFiles() : KitVector<KitString>();
}

void DiagRecorder::deleteUploaded(const KitVector<KitString>& files)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Storage != nullptr)
        m_Storage->deleteUploaded(files);
}

KitVector<DiagRecord> DiagRecorder::records()
{
    KitVector<DiagRecord> decoded;
    KitLockGuard<KitMutex> guard(m_Lock);
    DiagEventCatalogue& catalogue = GetDiagEventCatalogue();
    if (m_Storage != nullptr)
    {
        KitVector<KitString> files = m_Storage->closedFiles();
        if (!m_Storage->currentFile().empty())
            files.pushBack(m_Storage->currentFile());
        for (const KitString& name : files)
        {
            KitVector<uint8_t> body;
            if (m_Storage->readRecords(name, body))
                DecodeDiagRecords(catalogue, body.data(), body.size(), decoded);
        }
    }
    DecodeDiagRecords(catalogue, m_Block.data(), m_Block.size(), decoded);
    KitVector<DiagRecord> events;
    for (const DiagRecord& record : decoded)
        if (record.id != kTimeBaseEvent && record.id != kBlockTagEvent)
            events.pushBack(record);
    return events;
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

// ---- the writer and its pool -------------------------------------------------------------

void DiagRecordWriter::put(uint8_t byte)
{
    if (m_Length < sizeof m_Bytes)
        m_Bytes[m_Length] = byte;
    ++m_Length;
}

bool DiagRecordWriter::begin(int32_t event)
{
    return beginAt(event, DiagRelativeTime());
}

bool DiagRecordWriter::beginAt(int32_t event, uint32_t relative)
{
    if (event < 0 || event > kMaxEventId)
        return false;
    m_Event = event;
    m_Length = 0;
    put(0);
    put(0);
    put(0);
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

DiagRecordWriter* DiagWriterPool::acquire()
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

void DiagWriterPool::release(DiagRecordWriter* writer)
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
