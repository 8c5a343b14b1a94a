#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/SortedStringMap.h"

// The cloud-recognition configuration: named entries kept in a sorted map,
// and the named setting holder of the services' settings.
namespace VRIX
{
// One named entry. Copies are member-wise: texts deeply, numbers as they are.
struct CloudRecoConfigEntry
{
    int32_t identifier = 0;
    KitString name;
    KitString value;
    double numbers[8] = {};
};

class CloudRecoConfig : public KitRefCounted
{
public:
    ~CloudRecoConfig() override;

    // Always "CloudRecoConfig".
    virtual KitString typeName() const;

    // Stores a copy of the entry under its name (an entry of the same name is
    // replaced). False when the storage cannot grow.
    bool setEntry(const CloudRecoConfigEntry& entry);
    // The entry of the name, or null.
    const CloudRecoConfigEntry* entry(const char* name) const;
    uint64_t entryCount() const { return m_Entries.size(); }

    // The document's version and its requests' time-out (milliseconds; 0:
    // not given). The next configuration request sends both.
    float version = 0;
    int32_t timeout = 0;

private:
    // The map holds the pointers; the configuration owns the entries.
    SortedStringMap<CloudRecoConfigEntry*> m_Entries;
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
