#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/TextClassification/ShapeTable.h"
#include "Tracking/TextDetection/Engine/CharCandidates.h"
#include "Tracking/TextDetection/Engine/CharFeatures.h"
#include "Tracking/TextDetection/Engine/DecoderTree.h"

namespace VRIX
{
struct LineMetrics;

// A loaded decoder tree and its kind.
struct DecoderTreeEntry
{
    DecoderTreeNode* root = nullptr;  // owned
    float weight = 1.0f;
    KitString kind;

    DecoderTreeEntry() = default;
    DecoderTreeEntry(const DecoderTreeEntry&) = delete;
    DecoderTreeEntry& operator=(const DecoderTreeEntry&) = delete;
    ~DecoderTreeEntry() { delete root; }
};

// Feature lengths of the two extractors, by feature index.
constexpr int32_t kFeatureLengths[2] = {256, 321};
// A feature slot: the longest feature, padded to the projections' row stride.
constexpr int32_t kFeatureSlotLength = 336;

// Base of the text engine's character classifier: the decoder trees loaded
// from a database, the features and normaliser they need and the character
// shape table. One classification at a time (the search cache is shared).
class CharDecoder
{
public:
    CharDecoder();
    virtual ~CharDecoder();
    CharDecoder(const CharDecoder&) = delete;
    CharDecoder& operator=(const CharDecoder&) = delete;

    // The cell's best distance (lower is better) with its ranked candidates.
    virtual float classify(const ByteImage& cell, const LineMetrics& line, ShapeRecord& shape,
                           CharCandidates& candidates) = 0;
    virtual void loadHook() {}

    // Adds the tree in a model file; false for a name of no known kind or a
    // model that cannot be read (nothing is added then).
    bool load(const KitString& name, const void* data, uint64_t size);
    void unload();
    // The two feature extractors and the normaliser, made once (the first
    // load makes them); false when they cannot be made.
    bool prepareExtractors();
    // Searches one tree with the feature vector (its kind's length); lower
    // is better.
    float scoreTree(DecoderTreeEntry& entry, const ByteImage& cell, const float* features,
                    CharCandidates& candidates);

    uint64_t treeCount() const { return trees.size(); }
    // The feature index of a kind (-1 for an unknown one).
    int32_t featureIndex(const KitString& kind) const;

    CLinearNormalizer* normaliser = nullptr;
    KitVector<CCharFeature*> features;
    KitVector<DecoderTreeEntry*> trees;
    KitVector<KitString> kindNames;
    SortedStringMap<int32_t> featureOfKind;
    SortedStringMap<int32_t> kindsInUse;
    ShapeTable shapeTable;
};

// Crops a character image (ink 0) to its ink box; false, unchanged, when
// the box is at most 1 pixel wide or high.
bool CropToInk(ByteImage& image);
}
