#pragma once
// One detected plane on its way from the plane detector to the terrain
// builder through the graph's store: the snapshot counter it was estimated
// from, its pose (plane z along the normal), its outline in the plane's
// coordinates (counter-clockwise, first vertex not repeated) and the ids of
// the map points and lines supporting it. Pooled: a recycled attribute keeps
// its pose and lists until they are set again; only the plane id goes back
// to -1.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"

namespace VRIX
{
class AttributeFactory;

class AttributePlane : public BaseAttribute
{
    VRIX_TYPE(AttributePlane, BaseAttribute)

public:
    // Identity pose, empty lists, plane id -1.
    AttributePlane(AttributePool* pool, int32_t pooled);
    // "Plane ([r00 r01 r02 t0; ...] pose) (<base form>)", at most 383
    // characters.
    KitString toString() const override;
    void reset() override;

    // The list setters copy element by element; a list longer than the
    // storage holds reallocates it to exactly its count.
    void setPose(const Matrix34& pose) { m_Pose = pose; }
    void setPlaneId(int32_t id) { m_PlaneId = id; }
    bool setOutline(const KitVector<Vec2F>& outline) { return m_Outline.assign(outline); }
    bool setPointIds(const KitVector<uint32_t>& ids) { return m_PointIds.assign(ids); }
    bool setLineIds(const KitVector<uint32_t>& ids) { return m_LineIds.assign(ids); }
    const Matrix34& pose() const { return m_Pose; }
    int32_t planeId() const { return m_PlaneId; }
    const KitVector<Vec2F>& outline() const { return m_Outline; }
    const KitVector<uint32_t>& pointIds() const { return m_PointIds; }
    const KitVector<uint32_t>& lineIds() const { return m_LineIds; }

private:
    int32_t m_PlaneId = -1;
    Matrix34 m_Pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    KitVector<Vec2F> m_Outline;
    KitVector<uint32_t> m_PointIds;
    KitVector<uint32_t> m_LineIds;
};

// The pool's factory of "AttributePlane"; the caller owns it.
AttributeFactory* CreateAttributePlaneFactory();
}
