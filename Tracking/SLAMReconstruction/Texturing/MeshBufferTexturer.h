#pragma once
// Turns a finished mesh in a MeshBuffer into a keyframe-textured one: the
// triangles are assigned to keyframes with vertex colouring, keyframes that
// texture little of the mesh are removed greedily when others can take
// their triangles over, every corner gets a colour gain that gives it the
// fused vertex colour's brightness with the texture's hue (BT.601), and the
// buffer's entries are replaced by one per used keyframe.
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"

namespace VRIX
{
class MeshBuffer;

class MeshBufferTexturer
{
public:
    // The caller holds the buffer's lock; the set's lock is held here for
    // the whole call. 0 (the buffer unchanged) for an empty set, else 1.
    static int32_t texture(KeyframeTextureSet& keyframes, MeshBuffer& buffer, const CameraCalibration& colour,
                           const CameraCalibration& depth, int32_t pruneThreshold, int32_t flags, float viewAngle,
                           float depthTolerance, float gainRatioLimit);
};
}
