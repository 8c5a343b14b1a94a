#pragma once
// What the smart-terrain tracker and its reconstructions call on the terrain
// builder and the plane detector nodes: their graph interfaces. The nodes
// (Tracking/SmartTerrain/Nodes) give the bodies.
#include <cstdint>

#include "Tracking/Graph/KitType.h"

namespace VRIX
{
// A reconstruction's initial area: the occluder box (minimum, maximum) in
// the frame of the pose, the pose (rotation row by row, then translation;
// its third axis the ground's normal) and the unit scale (map units to
// millimetres: 1000 when a map unit is a metre).
struct SurfaceArea
{
    float occluderMin[3] = {0, 0, 0};
    float occluderMax[3] = {0, 0, 0};
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float unitScale = 1.0f;
};

// The terrain builder's configuration. Callers hold the node's processing
// lock (or have paused it) around every call: the calls replace the surface
// list its step walks.
class ITerrain : public Interface
{
    VRIX_TYPE(ITerrain, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // The area of every surface (mode 0: one new surface made from it); 1.
    virtual int32_t setArea(const SurfaceArea& area) = 0;
    // Every surface's construction starts again at its next pass.
    virtual void requestReset() = 0;
    // Every surface dropped.
    virtual void clear() = 0;
    // 0 area, 1 environment; a new mode drops the surfaces.
    virtual void setMode(int32_t mode) = 0;

protected:
    using Interface::Interface;
};

// The plane detector's switches, single values its worker reads at its next
// run.
class IPlaneDetector : public Interface
{
    VRIX_TYPE(IPlaneDetector, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // 1 estimates only on map-update notices, 0 on every changed snapshot;
    // another mode is refused (0) and changes nothing.
    virtual int32_t setTriggered(int32_t mode) = 0;
    // The next estimation runs even on an unchanged snapshot and may make a
    // fallback plane.
    virtual void forcePlane() = 0;

protected:
    using Interface::Interface;
};
}
