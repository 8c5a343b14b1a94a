#pragma once
// A keyframe's ICP features: the oriented points of its depth, six floats
// each, a position in the keyframe's camera frame and then its normal.
// Depth alignment and the map's revision export read them.
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class ICPFeatureSet : public KitRefCounted
{
public:
    struct Feature
    {
        float values[6];
    };
    KitVector<Feature> features;
};
}
