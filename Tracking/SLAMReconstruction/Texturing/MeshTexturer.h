#pragma once
// The live texturing of every incremental mesh: each triangle gets the
// keyframes that see all three corners well, ordered by score; keyframes
// that cover little alone are dropped; per-corner colour gains even out the
// keyframes' colours; the result is one channel table per keyframe whose
// triangles are textured from that keyframe's image (its positions and
// normals shared with the merged mesh).
#include <cstdint>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"

namespace VRIX
{
class MeshChannels;

class MeshTexturer
{
public:
    // The four steps below under the set's lock; false (the output as it
    // was) for an empty set.
    static bool texture(KeyframeTextureSet& keyframes, const MeshChannels& mesh,
                        std::vector<SmartPtr<MeshChannels>>& output, const CameraCalibration& colour,
                        const CameraCalibration& depth, const MeshTextureSettings& settings);

    static void collectCandidates(const MeshChannels& mesh, const std::vector<uint32_t>& indices,
                                  KeyframeTextureSet& keyframes, const CameraCalibration& colour,
                                  const CameraCalibration& depth, TexturingWork& work, float depthTolerance,
                                  float viewAngle);
    static void pruneKeyframes(KeyframeTextureSet& keyframes, uint32_t pruneThreshold, TexturingWork& work);
    static void balanceColours(const KeyframeTextureSet& keyframes, const MeshChannels& mesh, TexturingWork& work);
    static void buildKeyframeMeshes(KeyframeTextureSet& keyframes, const MeshChannels& mesh,
                                    std::vector<SmartPtr<MeshChannels>>& output, const CameraCalibration& colour,
                                    TexturingWork& work);
    // A gain as its colour byte: 255 x gain, saturated.
    static uint8_t gainByte(float gain);
};
}
