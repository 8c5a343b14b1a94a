#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/Attribute.h"

namespace VRIX
{
// Which map the SLAM mapper holds current: its id, revision and further map
// information, published as one attribute that consumers find by its type.
struct MapInfoValue
{
    int16_t mapTag = 0;
    int16_t mapIndex = 0;
    int32_t revision = 0;
    int32_t secondWord = 0;
    KitTimestamp time;
    uint64_t words[6] = {0, 0, 0, 0, 0, 0};
    float factor = 1.0f;
    uint8_t flag = 0;
    uint64_t moreWords[3] = {0, 0, 0};
    int32_t lastWord = 0;
};

class AttributeMapInfo : public BaseAttribute
{
    VRIX_TYPE(AttributeMapInfo, BaseAttribute)

public:
    // The value's defaults, stamped now.
    AttributeMapInfo(AttributePool* pool, int32_t pooled);
    // "Map (<tag> <index> id) (<revision> revision) (<base form>) ".
    KitString toString() const override;
    // The value's defaults with the time now, then the base reset.
    void reset() override;
    void set(const MapInfoValue& value) { m_Value = value; }
    const MapInfoValue& get() const { return m_Value; }

private:
    MapInfoValue m_Value;
};
}
