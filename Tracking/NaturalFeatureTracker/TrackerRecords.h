#pragma once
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

// The natural-feature tracker's records as far as their lifetimes go: what a
// constructor sets, what a few accessors answer, and that teardown frees
// every block they hold (members last declared first; nested vectors free
// their own storage). Their filling and use are the tracker's. (A data-set
// entry as the readers keep it is the target information, TargetInfo.h.)
namespace VRIX::NaturalFeatures
{
struct Pose34
{
    float m[12];
};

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

struct TargetTrackingSubTables
{
    KitVector<int32_t> order;
    KitVector<float> tables[6];
    KitVector<int32_t> links;
    KitVector<KitVector<int64_t>> groups[2];
    KitVector<float> scores;
};

struct TargetTrackingTables
{
    KitVector<Vec3Set> pointSets[4];
    KitVector<NestedSet> nestedSets[2];
    TargetTrackingSubTables sub;
    KitVector<float> weights[2];
    KitVector<KitVector<int64_t>> keys;
    KitVector<int32_t> counts;
};

// The tracking state of one target: its timers, poses, names and tables and
// its two template images.
struct TargetTrackingState
{
    KitStopwatch timers[12];
    KitVector<Pose34> poses;
    KitVector<KitString> names;
    KitString label;
    KitVector<float> vectors[4];
    KitVector<IndexedVectors> indexed;
    KitVector<float> history;
    TargetTrackingTables tables;
    ImageBuffer templateImage;
    ImageBuffer maskImage;
};

// A target of the tracker's data set.
class TrackingMultiTarget
{
public:
    virtual ~TrackingMultiTarget() = default;

    void* dataSet = nullptr;  // not owned
    int64_t identifier = 0;
    KitString name;
    TaggedByteArray key;
    void* description = nullptr;  // not owned
    KitVector<float> values;
    TargetTrackingState state;
};

// A virtual button of an image target.
class TrackerVirtualButton
{
public:
    virtual ~TrackerVirtualButton() = default;

    void* target = nullptr;  // not owned
    uint16_t id = 0;
    uint16_t sensitivity = 0;
    float area = 0;
    int32_t state = 0;
    KitVector<float> rectangle;
    KitVector<int32_t> samples;
    void* owner = nullptr;  // not owned
    KitString name;
    KitVector<uint8_t> mask;
    KitVector<float> history;
    bool enabled = false;
    float threshold = 0;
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
