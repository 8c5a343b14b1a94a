#include "Tracking/Image/Graph/AttributeMapInfo.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(AttributeMapInfo, "AttributeMapInfo")

AttributeMapInfo::AttributeMapInfo(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled)
{
    m_Value.time = KitTimestamp::now();
}

void AttributeMapInfo::reset()
{
    m_Value = MapInfoValue();
    m_Value.time = KitTimestamp::now();
    BaseAttribute::reset();
}

KitString AttributeMapInfo::toString() const
{
    return typedString("Map (%d %d id) (%d revision) (%s) ", static_cast<int>(m_Value.mapTag),
                       static_cast<int>(m_Value.mapIndex), static_cast<int>(m_Value.revision),
                       BaseAttribute::toString().c_str());
}
}
