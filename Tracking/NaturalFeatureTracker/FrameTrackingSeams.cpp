// SEAM, removed when the feature search is merged: the candidate pools and
// the pyramid search it brings. Until then a search finds nothing.
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"

namespace VRIX::NaturalFeatures
{
void TargetTrackingState::prepareCandidates() {}

void TargetTrackingState::thinCarriedOver(const int32_t*) {}

void TargetTrackingState::resetLevelCursors() {}

bool TrackingCore::searchPyramid(TargetTrackingState&, BitMask*)
{
    return false;
}
}
