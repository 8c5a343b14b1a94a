#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/SortedStringMap.h"

// The cloud-recognition configuration: one record per configuration name,
// kept in a sorted map by the document store, and the named setting holder
// of the services' settings.
namespace VRIX
{
// One named configuration of the recognition client. Copies are
// member-wise: texts deeply, numbers as they are. The members start at the
// built-in defaults except the service address (see makeDefaultRecoConfig).
struct RecoClientParameters
{
    // The target finder refuses a record without it: set by the defaults and
    // by the document's "RecoService".
    uint8_t valid = 1;
    KitString base;  // the recognition service's address
    KitString name{"DEFAULT"};
    // "SceneChangeParameters"
    int32_t featureThreshold = 20;
    float featuresDropped = 0.3f;
    float areaLost = 0.3f;
    float fqeMeanScale = 0.8f;
    float fqeVarianceScale = 0.8f;
    float fqeMinFrameQuality = 0.75f;
    int32_t poorQualityTimeout = 30000;
    // "QueryImageParameters"
    int32_t imageSize = 640;
    uint8_t colorFormat = 0;  // 1 "COLOR", 0 "GRAYSCALE"
    float compressionRatio = 0.7f;
    // "RequestParameters"
    int32_t minPeriod = 500;
    int32_t maxPeriod = 100000;
    float periodIncrement = 1.0f;
    int32_t timeout = 10000;
};

// The recognition service's address every default record carries. It is a
// kit setting, empty until the application sets one: with it empty no
// recognition request goes out. Any thread.
void SetRecoServiceAddress(const char* address);
KitString RecoServiceAddress();

// Every field at its default, valid, named "DEFAULT", the service address
// from the setting.
void makeDefaultRecoConfig(RecoClientParameters& record);

// Where the target finder gets its configuration by name.
class RecoConfigSource
{
public:
    virtual ~RecoConfigSource() = default;
    // A new record the caller deletes, or null.
    virtual RecoClientParameters* createRecoConfig(const char* name) = 0;
};

// The records of one "VRIXRecoConfig" document, with the document's own
// version and timeout. Filled on one thread, then only read.
class CloudRecoConfig : public KitRefCounted, public RecoConfigSource
{
public:
    ~CloudRecoConfig() override;

    // Always "CloudRecoConfig".
    virtual KitString typeName() const;

    // Stores a copy of the record under its name (a record of the same name
    // is replaced). False when the storage cannot grow.
    bool setRecord(const RecoClientParameters& record);
    // The record of the name, or null.
    const RecoClientParameters* record(const char* name) const;
    RecoClientParameters* record(const char* name);
    uint64_t recordCount() const { return m_Records.size(); }
    // Whether a set of the name is held with a non-zero valid byte.
    bool hasParameters(const char* name) const;
    // A copy of the record of the name, or null.
    RecoClientParameters* createRecoConfig(const char* name) override;
    // Version, time-out and every set copied; null when a set cannot be kept.
    SmartPtr<CloudRecoConfig> copy() const;

    // The document's version and its requests' time-out (milliseconds; 0:
    // not given). The next configuration request sends both.
    float version = 0;
    int32_t timeout = 0;

private:
    // The map holds the pointers; the configuration owns the records.
    SortedStringMap<RecoClientParameters*> m_Records;
};

// A setting of the services known by name.
class NamedSetting
{
public:
    virtual ~NamedSetting() = default;
    // The setting's service operation; the base has nothing to do.
    virtual bool apply() { return true; }
    virtual void setName(const KitString& name) { m_Name = name; }
    const KitString& name() const { return m_Name; }

private:
    KitString m_Name;
};
}
