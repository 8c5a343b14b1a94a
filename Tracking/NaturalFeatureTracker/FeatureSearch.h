#pragma once
// Finding a target's features in the camera frame at one pyramid level
// under a predicted pose: each feature's image position and local affine
// distortion are predicted, its expected 8 x 8 appearance rendered from the
// target texture and searched about the prediction by normalised
// cross-correlation. The members' candidate pools decide which features are
// tried and in which order; a variant searches under several poses at once
// and narrows them as it goes.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

namespace VRIX::NaturalFeatures
{
class TrackingTarget;
struct FeatureSearchContext;

// Codes of projection and matching (scores are correlation x 128).
constexpr int32_t kSearchLowTexture = -127;
constexpr int32_t kSearchOutside = -130;
constexpr int32_t kSearchDegenerate = -131;
constexpr int32_t kSearchFacingAway = -132;

namespace FeatureSearch
{
// 1 with the feature's position and affine (columns: one texture pixel
// along u and along v) at the level; kSearchOutside off the valid bounds or
// behind the camera, kSearchFacingAway facing away or (side test) on the far
// side of a curved surface.
int32_t projectFeature(FeatureSearchContext& context, const Pose34& pose, const TargetFeature& feature, int32_t level,
                       float position[2], float affine[4], bool sideTest, float facingBound, float sideBound);
// Score 0..128 with the found level-0 position, or a negative code.
int32_t matchFeature(FeatureSearchContext& context, const TrackingTarget& target, const TargetFeature& feature,
                     float position[2], const Pose34& pose, int32_t level, int32_t radius);
// Appends matches until the list holds `wanted` (attempts 0: no limit on
// the correlation searches); the level's statistics in the state follow.
void searchLevel(FeatureSearchContext& context, TargetTrackingState& state, const Pose34& pose,
                 KitVector<FeatureMatch>& matches, int32_t level, int32_t radius, uint64_t wanted, uint64_t attempts);
// The same features under every kept pose, each with its own list and
// statistics; poses falling behind are dropped from `keep` as it goes.
void searchLevelHypotheses(FeatureSearchContext& context, TargetTrackingState& state, const Pose34* poses,
                           uint8_t* keep, uint64_t poseCount, KitVector<FeatureMatch>* matches, LevelStats* stats,
                           int32_t level, int32_t radius, uint64_t wanted, uint64_t attempts);
// Which poses predict the sampled features differently enough to be
// searched (the later of two alike is kept); all 0 when the target has no
// features.
void pruneHypotheses(FeatureSearchContext& context, TargetTrackingState& state, int32_t level, const Pose34* poses,
                     uint64_t poseCount, uint64_t samples, float radiusSquared, uint8_t* keep);
}
}
