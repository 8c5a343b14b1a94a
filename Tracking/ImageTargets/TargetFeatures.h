#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/ImageTargets/DetectorFeature.h"

// The features of a planar target made at run time from a grey image: a
// scale pyramid of two interleaved chains (full size and two thirds, each
// halved again and again) whose levels the library's scalers make where
// they can and a filtered resampler (Schumacher's general filtered scaling
// with its six classic filters) everywhere else.
namespace VRIX
{
// Separable filtered rescaling in 16.16 fixed point. The resampler's own
// image holds the intermediate (destination width x source height) when
// both sides change.
class FilteredResampler : public ImageBuffer
{
public:
    enum Filter : int32_t
    {
        kBox = 0,
        kTriangle = 1,
        kBell = 2,
        kBSpline = 3,
        kLanczos3 = 4,
        kMitchell = 5,
    };
    struct Contributor
    {
        int32_t pixel;
        int32_t weight;  // 16.16
    };
    struct ContributorList
    {
        int32_t count = 0;
        uint64_t first = 0;  // into the shared weight array
    };

    // The filter's value at x and its support; 0 for an unknown index.
    static double filterValue(int32_t filter, double x);
    static double filterSupport(int32_t filter);

    // Builds the contributor lists for the sizes; an index above 5 (or
    // below 0) leaves no lists, and apply then refuses.
    void prepare(KitSize source, KitSize destination, int32_t filter);
    // False when the images' sizes are not the prepared ones.
    bool apply(const ImageBuffer& source, ImageBuffer& destination);

    const KitVector<ContributorList>& contributorsX() const { return m_ListsX; }
    const KitVector<ContributorList>& contributorsY() const { return m_ListsY; }
    const Contributor* contributor(bool alongX, const ContributorList& list, int32_t k) const
    {
        return &(alongX ? m_WeightsX : m_WeightsY)[list.first + static_cast<uint64_t>(k)];
    }

private:
    // The process's table of the three (copied), else computed and kept.
    void build(int32_t sourceSize, int32_t destinationSize, int32_t filter, KitVector<ContributorList>& lists,
               KitVector<Contributor>& weights);
    void compute(int32_t sourceSize, int32_t destinationSize, int32_t filter, KitVector<ContributorList>& lists,
                 KitVector<Contributor>& weights);

    KitVector<uint8_t> m_Row;
    KitVector<int32_t> m_Sums;  // one destination row's sums
    KitVector<uint8_t> m_Strip;  // 16 source rows, column by column
    KitSize m_Source{0, 0};
    KitSize m_Destination{0, 0};
    bool m_Prepared = false;
    KitVector<ContributorList> m_ListsX;
    KitVector<Contributor> m_WeightsX;
    KitVector<ContributorList> m_ListsY;
    KitVector<Contributor> m_WeightsY;
};

// The size of pyramid level k of an image: (2/3)^(k mod 2) x (1/2)^(k div 2),
// each step in integer division (the two-thirds step is (n / 3) x 2).
KitSize TargetLevelSize(KitSize image, int32_t level);

// Appends the features of every level of the image (rows packed, both sides
// multiples of 8) to the list, levels in the order 0, 2, 4, ..., 1, 3, 5, ...
// The mask (used when its width is not 0) keeps features where it is 128 or
// more, scaled to each level; the level parameter is the extractor's corner
// threshold of levels 0 and 1. A level keeps at most 2.5 times its feature
// budget. False, with nothing allocated, for sides that are not multiples of
// 8; true for a level count of 0, which does nothing. The features' target
// ids and indexes are left to the database.
bool ExtractTargetFeatures(const ImageBuffer& image, const ImageBuffer* mask, int32_t levelCount,
                           int32_t levelParameter, KitVector<DetectorFeature>& features);
// The order and the sizes of the levels ExtractTargetFeatures makes.
void TargetLevelOrder(int32_t levelCount, KitVector<int32_t>& order);
}
