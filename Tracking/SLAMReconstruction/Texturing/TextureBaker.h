#pragma once
// Bakes a 512 x 512 RGB565 texture for every keyframe sub-mesh of a whole
// reconstructed model: the triangles are assigned to keyframes first, then
// each texel of a sub-mesh's texture (laid over its keyframe's view) is
// traced back to the surface point it shows and takes the mean colour of
// that point in every usable keyframe that sees its triangle.
#include <atomic>
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"

namespace VRIX
{
struct TrianglePlane
{
    float normal[3];  // unit, in the reference camera; 0 for a degenerate triangle
    float offset;     // normal . X = offset on the plane
};

class TextureBaker
{
public:
    static constexpr int32_t kTextureSize = 512;

    // False (nothing baked) for an empty set. Holds the set's lock for the
    // whole call; the progress (percent, read by other threads) gains 20,
    // 10, then 50 spread over the sub-meshes.
    static bool bake(TexturedMeshModel& model, KeyframeTextureSet& keyframes, const CameraCalibration& colour,
                     const CameraCalibration& depth, int32_t pruneThreshold, int32_t untextured,
                     std::atomic<int32_t>* progress, float viewAngle, float depthTolerance);
    // The keyframes with images, RGB565 colour and float depth; each
    // sub-mesh's union set and corner counts.
    static void collectUsableKeyframes(const KeyframeTextureSet& keyframes, KitBitset& usable,
                                       TexturedMeshModel& model);
    // Each triangle's index drawn into the map over its texture-space
    // footprint, and its plane in the reference camera.
    static void rasteriseTriangles(const TexturedMeshModel& model, const KeyframeSubMesh& sub,
                                   const float worldToCamera[12], KitVector<TrianglePlane>& planes,
                                   ImageBufferI32& map);
    // Empty inner pixels take a neighbour's triangle (right, left, below,
    // above, then the diagonals); the border never changes.
    static void dilateIndexMap(ImageBufferI32& map);
    static void renderTexture(KeyframeSubMesh& sub, const KeyframeTextureSet& keyframes, uint64_t reference,
                              const ImageBufferI32& map, const KitBitset& usable,
                              const KitVector<TrianglePlane>& planes, const CameraCalibration& colour);
};

// Every pixel of an image of that size the value.
bool CreateFilledImage(ImageBufferI32& image, KitSize size, uint32_t alignment, int32_t value);
bool CreateFilledImage(ImageBuffer& image, KitSize size, uint32_t alignment, uint8_t value);
}
