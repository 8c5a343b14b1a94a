#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/CharCandidates.h"

namespace VRIX
{
// One node of a character decoder tree (a cluster over a projected feature
// space). Interior nodes project the feature vector and choose among their
// children's centres; leaves hold a mean and variance in the root's
// projection and the characters seen under them. A node owns its children.
struct DecoderTreeNode
{
    int32_t inputDim = 0;
    int32_t projDim = 0;  // 0 marks a leaf
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t labelCount = 0;
    int32_t childCount = 0;
    KitVector<CharLabel> labels;
    FloatRowMatrix projection;  // projDim rows of inputDim, rows padded to 16 floats
    FloatRowMatrix centres;     // childCount rows of projDim
    KitVector<float> childValueA, childValueB, childRadius, childEnabled;
    KitVector<float> mean, variance;
    KitVector<DecoderTreeNode*> children;

    DecoderTreeNode() = default;
    DecoderTreeNode(const DecoderTreeNode&) = delete;
    DecoderTreeNode& operator=(const DecoderTreeNode&) = delete;
    // Frees the subtree (without recursion).
    ~DecoderTreeNode();
};

// Frontier entry of a search: a node to visit and its distance ratio.
struct DecoderFrontierEntry
{
    DecoderTreeNode* node;
    float ratio;
};

// The deepest nesting a tree may have.
constexpr int32_t kDecoderTreeMaxDepth = 64;

namespace DecoderTree
{
// Parses a model file (a 4-byte header, then the nodes depth first) without
// recursion, each count checked against the bytes left before anything is
// allocated. Null (the load fails as for a missing model) when a read
// fails, nesting passes kDecoderTreeMaxDepth, a count is negative, the root
// is a leaf, an interior node's input length is not featureLength or a
// leaf's is not the root's projection rows.
DecoderTreeNode* read(const void* data, uint64_t size, int32_t featureLength);

// Best-first search from the frontier: visits the nodes of smallest ratio
// while fewer than 100 entries were taken and at most 100 leaves counted;
// the best leaf distance (1000 when none).
float search(int32_t& leaves, KitVector<DecoderFrontierEntry>& frontier, const float* features,
             CharCandidates& candidates, float best, const KitString& kind);
bool visit(int32_t& leaves, KitVector<DecoderFrontierEntry>& frontier, DecoderTreeNode* node, const float* features,
           CharCandidates& candidates, float& best, const KitString& kind);

// The projection of the current search (process-wide: one recognition at a
// time, on the text-recognition worker thread).
KitVector<float>& searchCache();
}
}
