/*
 * Builds, prints and resets attribute kinds that carry more than a few numbers. Where a kind holds
 * points, a frame, an object or a mesh, its reset lets them go and then runs the base reset, so a
 * pooled attribute starts its next use without them. The bit mask is allocated with its attribute
 * and freed with it. The printed forms put the base text in parentheses behind the kind's own,
 * except for the mesh, which prints its vertex count alone.
 */
#include "Tracking/Graph/AttributeKinds.h"

#include <cstring>

namespace VRIX
{
VRIX_DEFINE_TYPE(AttributeBitMask, "AttributeBitMask")
VRIX_DEFINE_TYPE(AttributeVecVec2F, "AttributeVecVec2F")
VRIX_DEFINE_TYPE(AttributeVecVec3F, "AttributeVecVec3F")
VRIX_DEFINE_TYPE(AttributeCameraFrame, "AttributeCameraFrame")
VRIX_DEFINE_TYPE(AttributeSmartPtr, "AttributeSmartPtr")
VRIX_DEFINE_TYPE(AttributeMesh, "AttributeMesh")

AttributeBitMask::AttributeBitMask(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled), m_Mask(new BitMask)
{
}

AttributeBitMask::~AttributeBitMask()
{
    delete m_Mask;
}

KitString AttributeBitMask::toString() const
{
    return typedString("BitMask [%d x %d] (%s)", m_Mask->width(), m_Mask->height(),
                       BaseAttribute::toString().c_str());
}

KitString AttributeVecVec2F::toString() const
{
    return typedString("Vec2F [%lu] (%s)", static_cast<unsigned long>(m_Points.size()),
                       BaseAttribute::toString().c_str());
}

void AttributeVecVec2F::reset()
{
    m_Points.reserve(0);
    BaseAttribute::reset();
}

KitString AttributeVecVec3F::toString() const
{
    return typedString("VecVec3F [%lu] (%s)", static_cast<unsigned long>(m_Points.size()),
                       BaseAttribute::toString().c_str());
}

void AttributeVecVec3F::reset()
{
    m_Points.reserve(0);
    BaseAttribute::reset();
}

void AttributeCameraFrame::reset()
{
    frame.reset();
    BaseAttribute::reset();
}

KitString AttributeSmartPtr::toString() const
{
    return typedString("SmartPtr (%s)", BaseAttribute::toString().c_str());
}

void AttributeSmartPtr::reset()
{
    object.reset();
    BaseAttribute::reset();
}

AttributeMesh::AttributeMesh(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled)
{
    // The values, the block and the pose have no initialisers, so this call gives them their first
    // contents.
    reset();
}

KitString AttributeMesh::toString() const
{
    // An attribute without a mesh, as after reset, prints 0 vertices.
    const unsigned long count = m_Mesh ? static_cast<unsigned long>(m_Mesh->vertices.size()) : 0ul;
    return typedString("Mesh (%lu vertices)", count);
}

void AttributeMesh::reset()
{
    // A 3 by 3 identity followed by three zeros.
    static const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    m_Mesh.reset();
    m_Values[0] = m_Values[1] = m_Values[2] = -1;
    std::memset(m_Block, 0, sizeof(m_Block));
    std::memcpy(m_Pose, identity, sizeof(m_Pose));
    BaseAttribute::reset();
}

void AttributeMesh::setBlock(const float block[9])
{
    std::memcpy(m_Block, block, sizeof(m_Block));
}

void AttributeMesh::setPose(const float pose[12])
{
    std::memcpy(m_Pose, pose, sizeof(m_Pose));
}
}
