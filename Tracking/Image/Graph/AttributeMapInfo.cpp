/*
 * Carries a map's information record from the mapper to its readers through the graph's attribute
 * store. PublishMapInfo takes an attribute from the pool, fills it and publishes it;
 * MapInfoReader::take later queries the store by type, picks the newest entry and decides whether
 * its value is news. The reader keeps its own copy of the last value taken, and each later
 * decision is made against that copy.
 */
#include "Tracking/Image/Graph/AttributeMapInfo.h"

#include <cstdio>
#include <string>

#include "Tracking/Graph/AttributeStore.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(AttributeMapInfo, "AttributeMapInfo")

AttributeMapInfo::AttributeMapInfo(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled)
{
    // resetValue keeps whatever id and generation it finds, so both get their starting values
    // before it runs.
    m_Value.id = m_Value.generation = 0;
    resetValue();
}

void AttributeMapInfo::resetValue()
{
    // The assignment below replaces the whole record, so id and generation are set aside first and
    // put back after it.
    const uint16_t id = m_Value.id, generation = m_Value.generation;
    m_Value = MapInfo();
    m_Value.id = id;
    m_Value.generation = generation;
    m_Value.modificationTime = KitTimestamp::now();
}

void AttributeMapInfo::reset()
{
    resetValue();
    BaseAttribute::reset();
}

void AttributeMapInfo::setValue(const MapInfo& info)
{
    m_Value.id = info.id;
    m_Value.generation = info.generation;
    m_Value.revision = info.revision;
    m_Value.bundleAdjustmentRevision = info.bundleAdjustmentRevision;
    m_Value.modificationTime = info.modificationTime;
    m_Value.keyframeCount = info.keyframeCount;
    m_Value.pointCount = info.pointCount;
    m_Value.lineCount = info.lineCount;
    m_Value.loadValue = info.loadValue;
    m_Value.bookkeepingValue = info.bookkeepingValue;
    m_Value.bookkeepingA = info.bookkeepingA;
    m_Value.bookkeepingB = info.bookkeepingB;
    m_Value.scale = info.scale;
    m_Value.initialised = info.initialised;
    m_Value.tailValue = info.tailValue;
    m_Value.tailBlock[0] = info.tailBlock[0];
    m_Value.tailBlock[1] = info.tailBlock[1];
    m_Value.tailWord = info.tailWord;
    m_Value.structuralChanges = info.structuralChanges;
}

KitString AttributeMapInfo::toString() const
{
    char text[384];
    std::snprintf(text, sizeof(text), "Map (%d %d id) (%d revision) (%s) ", static_cast<int>(m_Value.id),
                  static_cast<int>(m_Value.generation), static_cast<int>(m_Value.revision),
                  BaseAttribute::toString().c_str());
    return KitString(text);
}

bool PublishMapInfo(AttributeStore& store, AttributePool& pool, const MapInfo& info)
{
    SmartPtr<AttributeMapInfo> attribute(pool.acquire<AttributeMapInfo>());
    if (!attribute)
        return false;
    attribute->setSource("MapperTriggeredSource");
    attribute->setDataTime(info.modificationTime);
    attribute->setValue(info);
    return store.publish(attribute.get());
}

bool MapInfoReader::take(AttributeStore& store)
{
    const SmartPtr<AttributeList> published = store.queryByType(AttributeMapInfo::typeId());
    // The newest: the last published.
    const AttributeMapInfo* newest = nullptr;
    // The highest sequence number wins whatever the list's order; on equal numbers the earlier
    // entry stays.
    for (uint64_t i = 0; i < published->size(); ++i)
        if (const auto* info = TypeCast<AttributeMapInfo>(published->at(i)))
            if (newest == nullptr || info->sequence() > newest->sequence())
                newest = info;
    if (newest == nullptr)
        return false;
    const MapInfo& value = *newest->value();
    const bool otherMap = value.id != m_Last.id || value.generation != m_Last.generation;
    // After taking map 1 at revision 7, map 1 at revision 7 is refused and revision 8 taken. Map 2
    // at revision 3 is taken only if it was modified later than the value held.
    const bool wanted = !m_Taken || value.revision > m_Last.revision ||
                        (otherMap && m_Last.modificationTime < value.modificationTime);
    if (!wanted)
        return false;
    m_Last = value;
    m_Taken = true;
    return true;
}
}
