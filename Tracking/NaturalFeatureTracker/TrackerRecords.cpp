/*
 * Deletes a contour sampler's children, and theirs in turn.
 */
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"

namespace VRIX::NaturalFeatures
{
ContourSampler::~ContourSampler()
{
    // The list owns its children; one listed twice would be freed twice.
    for (ContourSampler* child : m_Children)
        delete child;
}
}
