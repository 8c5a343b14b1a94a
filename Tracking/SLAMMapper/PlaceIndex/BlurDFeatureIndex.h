#pragma once
// The BlurD worker's place index: BlurD keypoints detected in each keyframe
// image it is given, kept per keyframe key and filed under the leaves of a
// vocabulary tree read from the configuration's tree file; a query answers
// the stored features whose normalised descriptors lie within a threshold
// of the query's among the candidates the tree names.
//
// Lock: the index lock serialises every operation but construction and
// destruction; it is a leaf (nothing else is taken while it is held, the
// detector's process-wide tables being used only under it here).
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/SLAMMapper/PlaceIndex/KeyframeFeatureTable.h"
#include "Tracking/SLAMTracking/Hooks/DescriptorSearchTree.h"

namespace VRIX
{
struct CameraCalibration;
struct SLAMConfiguration;

// An 8-bit image as packed rows (the row stride is the width).
struct BlurDImage
{
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

struct BlurDDetectorSettings
{
    // Pixels per feature wanted: the detector keeps at most width x height /
    // areaPerFeature keypoints (and never more than 2000).
    float areaPerFeature = 400.0f;
};

class BlurDFeatureIndex : public KitRefCounted
{
public:
    static constexpr int32_t kMaxKeypoints = 2000;
    static constexpr uint32_t kInvalidHalf = 0xFFFFFFFFu;

    using BlurDFeature = BlurDIndexFeature;

    // The tree's query parameters: the search's maximum distance, radius
    // weight, most leaves and margin, then values the tree keeps for its
    // other queries.
    struct QueryParameters
    {
        TreeSearchParameters search;
        int32_t extraInteger = 0;
        int32_t extraMode = 1;
        int32_t extraCount = 64;
        float extraRatio = 0.8f;
        float extraThreshold = 0.085f;
    };

    // configuration: its BlurD tree file is what loadTree reads (not owned;
    // it outlives the index).
    explicit BlurDFeatureIndex(const SLAMConfiguration* configuration);
    ~BlurDFeatureIndex() override;

    // False when the file cannot be opened or holds no valid tree: the tree
    // is then empty, every feature gets no leaf and queries find nothing.
    bool loadTree();
    // False without detecting when the key already has features; false for
    // an area per feature of 0 or less (or not a number) and for an image
    // the detector refuses.
    bool addKeyframe(const BlurDImage& image, uint32_t key, const CameraCalibration& camera,
                     const BlurDDetectorSettings& settings);
    // The key's features go (their leaf entries with them); its row stays,
    // processed flag and all.
    bool removeKeyframe(uint32_t key);
    // Appends the candidates f with threshold > 2 - 2 dot(q, f) norm(q) norm(f).
    bool query(const BlurDFeature& feature, KitVector<BlurDFeature>& out, float threshold);
    // Empties the lists, makes a new tree, loads it again and drops every
    // keyframe's features and both counts.
    void reset();

    int32_t featuresIndexed();
    int32_t keyframesIndexed();
    // A copy of the key's features; false when it has none.
    bool keyframeFeatures(uint32_t key, KitVector<BlurDFeature>& out);
    uint64_t leafCount();
    // The entries filed under the leaf (0 for none or an invalid leaf).
    uint32_t leafEntryCount(uint32_t leaf);
    QueryParameters queryParameters();
    int32_t queryMode();

    // The rows, read without the lock: only for the one thread that changes
    // the index (the BlurD worker's), between its own calls.
    const KeyframeFeatureTable& table() const { return m_Keyframes; }
    // The row's processed flag set or cleared (the row made when there is
    // none).
    bool markProcessed(uint32_t key, bool processed = true);
    // The track a feature supports: false when the key has no such feature.
    bool setTrackLink(uint32_t key, int32_t feature, uint32_t slot, uint32_t id);
    bool trackLink(uint32_t key, int32_t feature, uint32_t& slot, uint32_t& id);

private:
    bool loadTreeLocked();

    int32_t m_FeaturesIndexed = 0;
    const SLAMConfiguration* m_Configuration;
    KeyframeFeatureTable m_Keyframes;
    KitVector<BlurDKeypoint> m_Detections;    // room for kMaxKeypoints, made once
    std::unique_ptr<DescriptorSearchTree> m_Tree;
    int32_t m_QueryMode = 1;
    QueryParameters m_QueryParameters;
    int32_t m_KeyframesIndexed = 0;
    KitMutex m_Lock;
    KitVector<const InvertedListEntry*> m_Lists;  // a query's, reused
    KitVector<uint32_t> m_Lengths;
};
}
