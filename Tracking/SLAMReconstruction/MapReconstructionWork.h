#pragma once
// What the map worker gathers to reconstruct one map: the keyframes and
// points it uses with their positions and normals, the mesh it made, two
// 32-bit integer images (per-pixel point labels and depths in millimetres)
// and the triangles it keeps. One thread owns an object at a time.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

namespace VRIX
{
class MapReconstructionWork
{
public:
    MapReconstructionWork() = default;
    // Frees the triangles, releases both images, destroys the mesh, then
    // frees the four leading vectors (last first): the reverse of what they
    // hang on.
    ~MapReconstructionWork();
    MapReconstructionWork(const MapReconstructionWork&) = delete;
    MapReconstructionWork& operator=(const MapReconstructionWork&) = delete;

    KitVector<KeyframeHandle> keyframes;
    KitVector<MapPointHandle> points;
    KitVector<float> positions;  // x, y, z per point
    KitVector<float> normals;    // x, y, z per point
    MeshBufferContents mesh;
    SmartPtr<SharedImage> labels;  // 32-bit integers
    SmartPtr<SharedImage> depths;  // 32-bit integers
    KitVector<uint32_t> triangles;
};
}
