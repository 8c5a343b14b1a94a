#include "Tracking/NaturalFeatureTracker/TargetInfo.h"

#include <cstring>

namespace VRIX
{
uint64_t TargetInfoTable::lowerBound(const char* name) const
{
    return LowerBound(m_Entries, [name](const TargetInfo& entry) { return std::strcmp(entry.name.c_str(), name) < 0; });
}

TargetInfo* TargetInfoTable::insert(const KitString& name)
{
    const uint64_t at = lowerBound(name.c_str());
    if (at < m_Entries.size() && m_Entries[at].name == name)
        return &m_Entries[at];
    TargetInfo entry;
    entry.name = name;
    if (!m_Entries.insert(at, entry))
        return nullptr;
    return &m_Entries[at];
}

const TargetInfo* TargetInfoTable::find(const char* name) const
{
    const uint64_t at = lowerBound(name);
    return at < m_Entries.size() && std::strcmp(m_Entries[at].name.c_str(), name) == 0 ? &m_Entries[at] : nullptr;
}
}
