#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/Edgels.h"
#include "Tracking/Geometry/TrackerWorkspaces.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

// The natural-feature tracker's records as far as their lifetimes go: what a
// constructor sets, what a few accessors answer, and that teardown frees
// every block they hold (members last declared first; nested vectors free
// their own storage). Their filling and use are the tracker's. (A data-set
// entry as the readers keep it is the target information, TargetInfo.h.)
namespace VRIX::NaturalFeatures
{

// A record of four integer vectors and the one of them it designates.
struct IndexedVectors
{
    KitVector<int32_t> vectors[4];
    KitVector<int32_t>* designated = nullptr;
};

struct Vec3Set
{
    KitVector<Point3> points;
};

struct NestedSet
{
    KitVector<KitVector<int32_t>> sets;
};

// Tracker records of its own that the working set holds (the tracker grows
// them).
struct TrackerScratch
{
    KitVector<float> values;
    KitVector<int32_t> indexes;
};

struct RefinementScratch
{
    PoseRefinementWorkspace workspace;
    KitVector<float> errors;
};

struct FourArrays
{
    KitVector<float> a, b, c;
    KitVector<IndexedVectors> records;
};

// One tracker node's working set, with the settings the node reaches
// (the tracking steps that use them come with the tracking core).
struct TrackingCore
{
    // Features measured at the final level; the frame tracker shares its
    // budget among the tracked targets.
    uint64_t finalLevelFeatureBudget = 100;
    // The orientation-check switch and the switch before it (both off).
    uint8_t switchBeforeOrientationCheck = 0;
    uint8_t orientationCheck = 0;
    // Forgets what the frames before left (counted, for the node's tests).
    void resetFrameState() { ++frameStateResets; }
    uint32_t frameStateResets = 0;

    struct TripleVectors
    {
        KitVector<int32_t> v[3];
    };

    KitVector<float> candidates;
    KitVector<int32_t> candidateIds;
    KitVector<Vec3Set> pointSets;
    KitVector<float> scores;
    TrackerScratch detection;
    KitVector<TripleVectors> matches;
    KitVector<int32_t> order;
    FourArrays current, previous;
    KitVector<float> nine[9];
    FeatureArrays features;
    KitVector<float> predictions;
    TrackerScratch prediction;
    ImageBuffer warped;
    ImageBuffer search;
    KitVector<float> patchesA, patchesB, patchesC;
    KitVector<IndexedVectors> patchRecords;
    PoseRefinementWorkspace refinement;
    KitStopwatch refinementTimer;
    RefinementScratch coarse;
    TrackerScratch fine;
    BitMask occupied;
    BitMask searched;
    KitVector<int32_t> lost;
    KitStopwatch timers[3];
};
}
