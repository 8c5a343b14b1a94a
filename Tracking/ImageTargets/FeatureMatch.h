#pragma once
#include <cstdint>

#include "Tracking/ImageTargets/DetectorFeature.h"

namespace VRIX
{
struct FrameKeypoint;

// A tentative match of a frame feature to a database feature: the nearest
// neighbours' descriptor distance and the orientation difference, target
// minus frame (1/1024 of a turn, not wrapped).
struct FeatureMatch
{
    const DetectorFeature* target;
    const FrameKeypoint* query;
    float distance;
    int32_t orientationDifference;
};
}
