#include "Tracking/Services/CloudRecoConfig.h"

namespace VRIX
{
CloudRecoConfig::~CloudRecoConfig()
{
    for (const auto& pair : m_Entries)
        delete pair.value;
}

KitString CloudRecoConfig::typeName() const { return KitString("CloudRecoConfig"); }

bool CloudRecoConfig::setEntry(const CloudRecoConfigEntry& entry)
{
    CloudRecoConfigEntry* const* held = m_Entries.find(entry.name.c_str());
    if (held != nullptr)
    {
        **held = entry;
        return true;
    }
    CloudRecoConfigEntry* copy = new CloudRecoConfigEntry(entry);
    if (!m_Entries.set(entry.name, copy))
    {
        delete copy;
        return false;
    }
    return true;
}

const CloudRecoConfigEntry* CloudRecoConfig::entry(const char* name) const
{
    CloudRecoConfigEntry* const* held = m_Entries.find(name);
    return held != nullptr ? *held : nullptr;
}
}
