#pragma once
// The natural-feature tracker's side of the SLAM tracker's target
// correspondences. It sits in a source of its own: the tracker's target
// records and the map tracker each name a PoseHypothesis of their own, so
// no source may see both.
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class BaseNode;
class KitByteArray;
struct CorrespondenceEntry;

// Whether the node is a "DuridazAZO5" tracker.
bool IsNaturalFeatureTracker(BaseNode* node);
// Asks the tracker to record the target's correspondences on its next
// frame; false when it has no target of the key.
bool RequestTargetMatches(BaseNode* tracker, const KitByteArray& key);
// The target's recorded set 0 (target point, then its pixel u, v; the sixth
// value 0), copied under the tracker's lock; false, out empty, when the
// tracker has none for the key.
bool CopyTargetMatches(BaseNode* tracker, const KitByteArray& key, KitVector<CorrespondenceEntry>& out);
}
