#pragma once
// Assigns each triangle of a textured mesh model to the keyframe whose image
// will texture it: per triangle the best and second-best keyframe by a
// score of distance and view angle (lower is better), keyframes that are
// best for few triangles others can take dropped, then the triangles written
// into the output's per-keyframe sub-meshes; on request with vertex colours
// from the keyframe images. Runs with the keyframe set's lock held by the
// caller.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"

namespace VRIX
{
class TextureAssigner
{
public:
    // Flag bit: prune use-for-texture flags only, write nothing.
    static constexpr int32_t kDryRun = 0x100;

    // The triangles (three indices each) of the source model assigned into
    // the output's sub-meshes (source and output may be one model); the
    // flags' low byte collects untextured triangles. The number of triangles
    // written (0 in a dry run).
    static int32_t assign(TexturedMeshModel& source, const uint32_t* indices, uint64_t indexCount,
                          KeyframeTextureSet& keyframes, TexturedMeshModel& output, const CameraCalibration& colour,
                          const CameraCalibration& depth, int32_t pruneThreshold, int32_t colourVertices,
                          float viewAngle, float depthTolerance, int32_t flags);
    // The model's whole triangle list (in its first sub-mesh) assigned
    // twice: a dry run whose pruning carries into the real one.
    static void assignTwice(TexturedMeshModel& model, KeyframeTextureSet& keyframes, const CameraCalibration& colour,
                            const CameraCalibration& depth, int32_t pruneThreshold, int32_t untextured,
                            float viewAngle, float depthTolerance);
    // The colours of the vertices the keyframe sees, each once, added to
    // the sums and counts.
    static void accumulateVertexColours(const uint32_t* indices, uint64_t indexCount, const KeyframeTexture& keyframe,
                                        KitVector<VertexView>& views, KitVector<Vec3F>& sums, KitVector<float>& counts);
};
}
