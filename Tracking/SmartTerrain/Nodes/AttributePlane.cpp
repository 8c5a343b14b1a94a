/*
 * Prints a plane attribute, gives it back its unset id on reset, and makes the factory for such
 * attributes.
 */
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(AttributePlane, "AttributePlane")

AttributePlane::AttributePlane(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}

KitString AttributePlane::toString() const
{
    // The pose's three rows, each rotation row followed by its translation.
    const float* p = m_Pose.data;
    // Rotation fills p[0] to p[8] and translation p[9] to p[11], so the second row prints p[3],
    // p[4], p[5], p[10].
    return typedString("Plane ([%f %f %f %f; %f %f %f %f; %f %f %f %f] pose) (%s)", p[0], p[1], p[2], p[9], p[3],
                       p[4], p[5], p[10], p[6], p[7], p[8], p[11], BaseAttribute::toString().c_str());
}

void AttributePlane::reset()
{
    m_PlaneId = -1;
    BaseAttribute::reset();
}

AttributeFactory* CreateAttributePlaneFactory()
{
    return new TypedAttributeFactory<AttributePlane>();
}
}
