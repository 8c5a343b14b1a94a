#include "Tracking/Services/ConfigDocumentCache.h"

#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ServiceHandlers.h"

namespace VRIX
{
namespace
{
// The whole of a regular file of at most kConfigDocumentMaxBytes; null when
// it is missing, empty or larger.
SmartPtr<KitMemoryBuffer> ReadWhole(const StoragePath& path, uint64_t limit)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    if (file == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    const uint64_t size = file->size();
    SmartPtr<KitMemoryBuffer> bytes;
    if (size > 0 && size <= limit)
    {
        SmartPtr<KitMemoryBuffer> read(new KitMemoryBuffer(size, 16));
        if (read->data() != nullptr && file->read(read->data(), size) == size)
            bytes = read;
    }
    file->close();
    KitInputFile::destroy(file);
    return bytes;
}

int64_t NowMilliseconds()
{
    // The clock in microseconds, cut to whole milliseconds.
    return static_cast<int64_t>(GetEpochTime() * 1000000.0) / 1000;
}
}

int32_t ConfigFileSource::loadDocuments(uint32_t kind, uint32_t stage, KitVector<ConfigDocument>& out)
{
    SmartPtr<KitMemoryBuffer> bytes = ReadWhole(m_Path, kConfigDocumentMaxBytes);
    if (!bytes || !out.pushBack(ConfigDocument(bytes.get(), kind, stage)))
        return 2;
    return 0;
}

ConfigDocumentCache::ConfigDocumentCache(const KitString& root, ServiceMessageFactory* factory)
    : m_Root(root), m_Factory(factory)
{
}

KitString ConfigDocumentCache::pathOf(const char* prefix, uint32_t kind) const
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%u", prefix, kind);
    KitString path(m_Root);
    if (path.empty() || path.c_str()[path.length() - 1] != '/')
        path.append(KitString("/"));
    path.append(KitString(name));
    return path;
}

int32_t ConfigDocumentCache::load(uint32_t kind, uint32_t stage, SmartPtr<KitMemoryBuffer>& out)
{
    out = nullptr;
    if (stage != kStageReceived)
        return 2;
    KitLockGuard<KitMutex> guard(m_Lock);
    out = ReadWhole(StoragePath(pathOf("somedata", kind), kStorageFull), kConfigDocumentMaxBytes);
    return out ? 0 : 1;
}

int32_t ConfigDocumentCache::loadDocuments(uint32_t kind, uint32_t stage, KitVector<ConfigDocument>& out)
{
    SmartPtr<KitMemoryBuffer> bytes;
    const int32_t status = load(kind, stage, bytes);
    if (status != 0)
        return status;
    return out.pushBack(ConfigDocument(bytes.get(), kind, stage)) ? 0 : 1;
}

bool ConfigDocumentCache::replaceFile(const KitString& path, const void* bytes, uint64_t length)
{
    KitString part(path);
    part.append(KitString(".part"));
    StorageManager& storage = StorageManager::instance();
    KitOutputFile* file = storage.createFile(StoragePath(part, kStorageFull), 2);
    if (file == nullptr)
        return false;
    const bool whole = file->write(bytes, length) == length;
    KitOutputFile::destroy(file);
    if (whole && std::rename(part.c_str(), path.c_str()) == 0)
        return true;
    storage.removeFile(StoragePath(part, kStorageFull));
    return false;
}

bool ConfigDocumentCache::storeDownloaded(const ConfigDocument& document)
{
    const KitMemoryBuffer* payload = document.payload.get();
    if (document.stage != kStageReceived || payload == nullptr || payload->size() == 0 ||
        payload->size() > kConfigDocumentMaxBytes)
        return false;
    if (m_Factory != nullptr && document.kind >= 1 && document.kind <= 3)
    {
        // Read outside the lock: processing takes the keys' and settings'
        // locks. A profile or analytics document that does not verify and
        // read never replaces the one in use.
        ConfigRecords records;
        if (!ProcessConfigDocument(*m_Factory, document, records))
            return false;
        if (!records.profiles.empty() && refreshPeriod() == kPeriodUnknown)
        {
            // Days in 64 bits (a rate past 24 days overflows 32); none or a
            // negative rate expires at once.
            const int64_t rate = records.profiles[0]->refreshRate;
            const int64_t period = rate > 0 ? rate * 86400000 : 0;
            KitLockGuard<KitMutex> guard(m_Lock);
            if (m_Period == kPeriodUnknown)
                m_Period = period;
        }
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!replaceFile(pathOf("somedata", document.kind), payload->data(), payload->size()))
        return false;  // the old expiry stays with the old document
    if (m_Period == kNeverExpires)
        return true;
    const int64_t expiry = (m_Period == kPeriodUnknown ? 0 : m_Period) + NowMilliseconds();
    return replaceFile(pathOf("ts", document.kind), &expiry, sizeof expiry);
}

bool ConfigDocumentCache::isExpired(uint32_t kind)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Period == kNeverExpires)
        return false;
    SmartPtr<KitMemoryBuffer> stamp = ReadWhole(StoragePath(pathOf("ts", kind), kStorageFull), sizeof(int64_t));
    if (!stamp || stamp->size() != sizeof(int64_t))
        return true;
    int64_t expiry = 0;
    std::memcpy(&expiry, stamp->data(), sizeof expiry);
    // An expiry of now has passed: a period of 0 expires at once.
    return expiry <= NowMilliseconds();
}

int64_t ConfigDocumentCache::refreshPeriod()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Period;
}

void ConfigDocumentCache::setRefreshPeriod(int64_t milliseconds)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Period = milliseconds;
}

void ConfigDocumentCache::accept(const ConfigDocument& document)
{
    storeDownloaded(document);
}

void ConfigDocumentCache::storeCheckTime(KitTimestamp checked)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_LastCheck = checked;
}

KitTimestamp ConfigDocumentCache::lastCheck()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_LastCheck;
}

namespace
{
// Whole-text numbers only: a value with anything after the number, out of
// range or not finite fails the document rather than being half read.
bool ParseInt32(const char* text, int32_t& out)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ParseFloat(const char* text, float& out)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

enum class FieldKind
{
    Int,
    Float,
    ColorFormat
};

struct RecordField
{
    const char* section;
    const char* attribute;
    FieldKind kind;
    int32_t RecoConfigRecord::*intField;
    float RecoConfigRecord::*floatField;
};

constexpr RecordField kFields[] = {
    {"SceneChangeParameters", "feature_threshold", FieldKind::Int, &RecoConfigRecord::featureThreshold, nullptr},
    {"SceneChangeParameters", "features_dropped", FieldKind::Float, nullptr, &RecoConfigRecord::featuresDropped},
    {"SceneChangeParameters", "area_lost", FieldKind::Float, nullptr, &RecoConfigRecord::areaLost},
    {"SceneChangeParameters", "fqe_mean_scale", FieldKind::Float, nullptr, &RecoConfigRecord::fqeMeanScale},
    {"SceneChangeParameters", "fqe_variance_scale", FieldKind::Float, nullptr, &RecoConfigRecord::fqeVarianceScale},
    {"SceneChangeParameters", "fqe_min_frame_quality", FieldKind::Float, nullptr,
     &RecoConfigRecord::fqeMinFrameQuality},
    {"SceneChangeParameters", "poor_quality_timeout", FieldKind::Int, &RecoConfigRecord::poorQualityTimeout, nullptr},
    {"QueryImageParameters", "image_size", FieldKind::Int, &RecoConfigRecord::imageSize, nullptr},
    {"QueryImageParameters", "color_format", FieldKind::ColorFormat, nullptr, nullptr},
    {"QueryImageParameters", "compression_ratio", FieldKind::Float, nullptr, &RecoConfigRecord::compressionRatio},
    {"RequestParameters", "min_period", FieldKind::Int, &RecoConfigRecord::minPeriod, nullptr},
    {"RequestParameters", "max_period", FieldKind::Int, &RecoConfigRecord::maxPeriod, nullptr},
    {"RequestParameters", "period_increment", FieldKind::Float, nullptr, &RecoConfigRecord::periodIncrement},
    {"RequestParameters", "timeout", FieldKind::Int, &RecoConfigRecord::timeout, nullptr},
};

bool IsSection(const char* name)
{
    for (const RecordField& field : kFields)
        if (std::strcmp(field.section, name) == 0)
            return true;
    return false;
}

// One attribute of a section into the record; false when it does not belong
// to the section or its value does not read.
bool ReadSectionAttribute(const char* section, const TiXmlAttribute& attribute, RecoConfigRecord& record)
{
    for (const RecordField& field : kFields)
    {
        if (std::strcmp(field.section, section) != 0 || std::strcmp(field.attribute, attribute.Name()) != 0)
            continue;
        const char* value = attribute.Value();
        switch (field.kind)
        {
        case FieldKind::Int:
            return ParseInt32(value, record.*field.intField);
        case FieldKind::Float:
            return ParseFloat(value, record.*field.floatField);
        case FieldKind::ColorFormat:
            if (std::strcmp(value, "COLOR") == 0)
                record.colorFormat = 1;
            else if (std::strcmp(value, "GRAYSCALE") == 0)
                record.colorFormat = 0;
            else
                return false;
            return true;
        }
    }
    return false;
}

// The "DEFAULT" record the client's parameters fill: the service's, else one
// made here that stays invalid until a "RecoService" comes (a document
// without a service configures no recognition).
RecoConfigRecord* DefaultRecord(CloudRecoConfig& config)
{
    if (RecoConfigRecord* held = config.record("DEFAULT"))
        return held;
    RecoConfigRecord made;
    makeDefaultRecoConfig(made);
    made.valid = 0;
    return config.setRecord(made) ? config.record("DEFAULT") : nullptr;
}

bool ReadRecoService(const TiXmlElement& service, CloudRecoConfig& config)
{
    if (service.FirstChildElement() != nullptr)
        return false;
    RecoConfigRecord made;
    makeDefaultRecoConfig(made);
    for (const TiXmlAttribute* attribute = service.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next())
    {
        if (std::strcmp(attribute->Name(), "base") != 0)
            return false;
        made.base = KitString(attribute->Value());
    }
    return config.setRecord(made);
}

bool ReadRecoClient(const TiXmlElement& client, CloudRecoConfig& config)
{
    if (client.FirstAttribute() != nullptr)
        return false;
    RecoConfigRecord* record = DefaultRecord(config);
    if (record == nullptr)
        return false;
    for (const TiXmlElement* section = client.FirstChildElement(); section != nullptr;
         section = section->NextSiblingElement())
    {
        if (!IsSection(section->Value()))
            continue;
        for (const TiXmlAttribute* attribute = section->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next())
            if (!ReadSectionAttribute(section->Value(), *attribute, *record))
                return false;
    }
    return true;
}
}

SmartPtr<CloudRecoConfig> ReadCloudRecoDocument(const KitMemoryBuffer& payload)
{
    // ParseXmlText bounds the nesting, the attributes an element carries and
    // the text's size before TinyXML sees it; below, only two levels are
    // walked.
    TiXmlDocument* document = ParseXmlText(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (document == nullptr)
        return nullptr;
    SmartPtr<CloudRecoConfig> config;
    const TiXmlElement* root = document->FirstChildElement("VRIXRecoConfig");
    float version = 0;
    if (root != nullptr && ParseFloat(root->Attribute("version"), version))
    {
        SmartPtr<CloudRecoConfig> made(new CloudRecoConfig());
        made->version = version;
        bool ok = true;
        if (const char* timeout = root->Attribute("timeout"))
            ok = ParseInt32(timeout, made->timeout);
        for (const TiXmlElement* child = root->FirstChildElement(); child != nullptr && ok;
             child = child->NextSiblingElement())
        {
            if (std::strcmp(child->Value(), "RecoService") == 0)
                ok = ReadRecoService(*child, *made);
            else if (std::strcmp(child->Value(), "RecoClient") == 0)
                ok = ReadRecoClient(*child, *made);
        }
        if (ok)
            config = made;
    }
    DeleteXmlDocument(&document);
    return config;
}
}
