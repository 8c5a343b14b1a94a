#pragma once
#include <cstdint>

#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/TextClassification/MserEngine.h"
#include "Tracking/TextClassification/RegionTree.h"
#include "Tracking/TextClassification/TextVerifiers.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
// Base of the detector's region extractors: a working image and size.
class RegionExtractorBase
{
public:
    virtual ~RegionExtractorBase() = default;
    virtual bool configure(int32_t width, int32_t height) { return setSize(width, height); }
    virtual bool detect(const ByteImage& image, KitVector<TextRegion*>& darkRegions,
                        KitVector<TextRegion*>& brightRegions) = 0;
    virtual void releaseBuffers() {}
    bool setSize(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        return true;
    }

    ByteImage working;  // the descending pass's region mask
    int32_t width = 0;
    int32_t height = 0;
};

class MserRegionExtractor;

// The nested-region trees of one polarity and their selection (a thread of
// its own with two or more processors). Writes only its polarity's mask and
// output list.
class RegionTreeWorker final : public KitThread
{
public:
    RegionTreeWorker(MserRegionExtractor* extractor, int32_t polarity, KitVector<TextRegion*>* darkRegions,
                     KitVector<TextRegion*>* brightRegions)
        : m_Extractor(extractor), m_Polarity(polarity), m_Dark(darkRegions), m_Bright(brightRegions)
    {
    }
    void run() override;

private:
    MserRegionExtractor* m_Extractor;
    int32_t m_Polarity;
    KitVector<TextRegion*>* m_Dark;
    KitVector<TextRegion*>* m_Bright;
};

// Candidate character regions of a grey image: the region flood of both
// polarities, boxed, arranged in trees of nested regions, selected and
// evaluated. Regions darker than their surroundings go to darkRegions,
// brighter ones to brightRegions (the caller owns the records).
class MserRegionExtractor final : public RegionExtractorBase
{
public:
    static constexpr int32_t kMaxRegions = 11000;

    // The region verifier's model (a view of its table; a model of another
    // size than 8 features makes the verifier's regions rejected).
    explicit MserRegionExtractor(const VerifierModel& regionModel);
    ~MserRegionExtractor() override;

    bool configure(int32_t width, int32_t height) override;
    // False when neither polarity had a region (or no engine could be made).
    bool detect(const ByteImage& image, KitVector<TextRegion*>& darkRegions,
                KitVector<TextRegion*>& brightRegions) override;
    void releaseBuffers() override;

    void boxRegions();
    bool selectAll(KitVector<TextRegion*>& darkRegions, KitVector<TextRegion*>& brightRegions);
    bool selectInTree(RegionTreeNode** nodes, int32_t first, int32_t end, int32_t branching,
                      KitVector<TextRegion*>& darkRegions, KitVector<TextRegion*>& brightRegions, int32_t polarity);

    // A new accepted region or null; container is only ever set.
    TextRegion* evaluateRegion(const RegionInfo& region, bool& container, int32_t polarity);
    void shapeStats(const RegionInfo& box, int32_t area, float& holeAreaRatio, int32_t* holesAndCrossings,
                    const ByteImage& mask);
    static float strokeWidth(const ByteImage& mask, const TextRegion& region, uint8_t value, int32_t limit,
                             float& mean, float& spread);

    ByteImage& mask(int32_t polarity) { return polarity == 0 ? working : m_MaskAscending; }
    const int32_t* sizesOf(int32_t p) const { return m_Sizes.data() + p * kMaxRegions; }
    const int32_t* coordinatesOf(int32_t p) const { return m_Coordinates.data() + p * 2ll * m_CoordinatesCapacity; }
    const int32_t* polarityOf(int32_t p) const { return m_Polarity.data() + p * kMaxRegions; }
    const int32_t* idsOf(int32_t p) const { return m_Ids.data() + p * kMaxRegions; }
    const int32_t* countersOf(int32_t p) const { return m_Counters.data() + p * kMaxRegions; }

    int32_t regionCounts[2] = {0, 0};
    KitVector<RegionInfo> regionInfos[2];
    int32_t processorCount = 1;

private:
    ByteImage m_MaskAscending;
    const ByteImage* m_Image = nullptr;
    int32_t m_CoordinatesCapacity = 0;
    KitVector<int32_t> m_Sizes, m_Variation, m_Polarity, m_Ids, m_Counters, m_Coordinates;
    MserEngine* m_Engine = nullptr;
    VerifierModel m_RegionModel;
};
}
