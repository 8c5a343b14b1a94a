#include "Tracking/Services/ConfigDocumentCache.h"

#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Services/CloudRecoConfig.h"

namespace VRIX
{
ConfigDocumentCache::ConfigDocumentCache(const KitString& root) : m_Root(root) {}

KitString ConfigDocumentCache::pathOf(uint32_t kind) const
{
    char name[32];
    std::snprintf(name, sizeof name, "somedata%u", kind);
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
    KitInputFile* file = StorageManager::instance().openFile(StoragePath(pathOf(kind), kStorageFull), 0);
    if (file == nullptr)
        return 1;
    const uint64_t size = file->size();
    int32_t status = 1;
    if (size > 0 && size <= kConfigDocumentMaxBytes)
    {
        SmartPtr<KitMemoryBuffer> bytes(new KitMemoryBuffer(size, 16));
        if (bytes->data() != nullptr && file->read(bytes->data(), size) == size)
        {
            out = bytes;
            status = 0;
        }
    }
    file->close();
    KitInputFile::destroy(file);
    return status;
}

bool ConfigDocumentCache::storeDownloaded(uint32_t kind, const KitMemoryBuffer* payload)
{
    if (payload == nullptr || payload->size() == 0 || payload->size() > kConfigDocumentMaxBytes)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    // Written beside the document and renamed over it: a reader of the same
    // folder (another client, a later run) never finds it truncated or half
    // written, and a write that fails keeps the previous document.
    const KitString path = pathOf(kind);
    KitString part(path);
    part.append(KitString(".part"));
    StorageManager& storage = StorageManager::instance();
    KitOutputFile* file = storage.createFile(StoragePath(part, kStorageFull), 2);
    if (file == nullptr)
        return false;
    const bool whole = file->write(payload->data(), payload->size()) == payload->size();
    KitOutputFile::destroy(file);
    if (whole && std::rename(part.c_str(), path.c_str()) == 0)
        return true;
    storage.removeFile(StoragePath(part, kStorageFull));
    return false;
}

void ConfigDocumentCache::accept(const ServiceMessage& message)
{
    storeDownloaded(static_cast<uint32_t>(message.kind), message.payload.get());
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
