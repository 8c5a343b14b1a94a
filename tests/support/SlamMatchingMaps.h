#pragma once
// Descriptor maps of the SLAM scenes for the matching tests: keyframes of a
// camera path, each frame's keypoints (the detector's extractor, its
// 36-value descriptors on three levels) at their true world points; the
// queries of a frame; a k-means tree built over a map here (hierarchical
// k-means, seeded); and brute-force matching over every observation with
// the same distance, the independent answer the tree is scored against.
#include <cstdint>
#include <vector>

#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
// Keyframe k of the map is frame frames[k] of the path: its pose, its
// intrinsics, one feature per keypoint that meets the scene, one valid
// observation per feature (keyframe handle (k, k + 1), map handle 1,
// point id 1 + the feature's place in the whole map, its true world point).
struct SlamDescriptorMap
{
    VRIX::DescriptorMap map;
    std::vector<SlamPose> poses;
    uint64_t observations = 0;
};
SlamDescriptorMap MakeSlamDescriptorMap(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                        const std::vector<SlamPose>& poses);

// The keypoints of a frame at the pose as queries (index = place in the
// list, normalised undistorted positions). With truth, each query's true
// world point when its ray meets the scene (else a point at z = -1).
std::vector<VRIX::BlurDFeature> SlamFrameQueries(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                                 const SlamPose& pose, const RenderOptions& options = {},
                                                 std::vector<SlamVec3>* truth = nullptr);
// The same from an image already rendered.
std::vector<VRIX::BlurDFeature> ImageQueries(const VRIX::ImageBuffer& image, const VRIX::CameraCalibration& camera);

// A k-means tree over every valid observation of the map: branching
// children per node, levels of nodes (the root the first), the clusters
// under the last level as leaves; all references in table 0, row length 1.
// Layout sorted; prior weights 0. With spill above 1, a node's members also
// go to every other child whose centre is within spill times their
// nearest's distance (leaves then share observations near their borders).
VRIX::KMeansTree BuildKMeansTree(const VRIX::DescriptorMap& map, int32_t branching = 8, int32_t levels = 4,
                                 uint32_t seed = 1, double spill = 1.0);

// Every valid observation of the map within the threshold, closest first
// (the first count of them; count 0: all).
std::vector<VRIX::DescriptorMatch> BruteForceMatches(const VRIX::DescriptorMap& map, const VRIX::BlurDFeature& query,
                                                     float threshold, uint64_t count = 6);
}
