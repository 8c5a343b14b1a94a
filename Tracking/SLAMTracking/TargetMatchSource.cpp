/*
 * Answers target-match requests by casting the given node to DuridazAZO5 and forwarding to its
 * dense-search and match-copy calls; a node of another type gives false.
 */
#include "Tracking/SLAMTracking/TargetMatchSource.h"

#include "Tracking/NaturalFeatureTracker/TargetRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"

namespace VRIX
{
bool IsNaturalFeatureTracker(BaseNode* node)
{
    return TypeCast<DuridazAZO5>(node) != nullptr;
}

bool RequestTargetMatches(BaseNode* tracker, const KitByteArray& key)
{
    auto* nft = TypeCast<DuridazAZO5>(tracker);
    return nft != nullptr && nft->requestDenseSearch(key, 0);
}

bool CopyTargetMatches(BaseNode* tracker, const KitByteArray& key, KitVector<CorrespondenceEntry>& out)
{
    // Clearing before the checks leaves out empty on both failure paths, even when the caller
    // reuses a filled vector.
    out.clear();
    auto* nft = TypeCast<DuridazAZO5>(tracker);
    KitVector<NaturalFeatures::FeatureMatch> matches;
    if (nft == nullptr || !nft->copyTargetLevelMatches(key, 0, matches))
        return false;
    for (const NaturalFeatures::FeatureMatch& m : matches)
        out.pushBack(CorrespondenceEntry{m.X, m.Y, m.Z, m.u, m.v, 0.0f});
    return true;
}
}
