#pragma once
// The small rotated-patch (BlurD) descriptor of the relocalisation index:
// a 25 x 25 patch of a blurred image, turned back by its ring-weight
// orientation through a table of 256 angles x 289 bilinear samples, which
// the image primitives' 17 x 17 descriptor (the detector's, with the kit's
// one weight table) turns into 36 signed bytes. Being the detector's
// descriptor, it shares the detector's built-in vocabulary, whose clusters
// it follows. The keyframe database describes stored and live features with it.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
constexpr int32_t kBlurDPatchSide = 25;
constexpr int32_t kBlurDSamples = 289;  // 17 x 17
constexpr int32_t kBlurDBytes = 36;

class BlurDPatchDescriber
{
public:
    // The sampling table (256 angles x 289 samples); false when it cannot
    // be had. describe refuses everything until it is built.
    bool buildTable();
    bool hasTable() const { return !m_Table.empty(); }

    // The descriptor of the 25 x 25 patch centred on (X, Y) of the image:
    // false near the border, without orientation or for a flat sample set.
    bool describe(const ImageBuffer& blurred, int32_t X, int32_t Y, int8_t descriptor[kBlurDBytes],
                  float& inverseNorm, int16_t& orientation) const;
    // The table angle (0..255) the patch is turned back by.
    static int32_t tableAngle(int32_t orientation);
    // The orientation of a 25 x 25 patch (row pitch 25); false below the
    // gradient floor.
    static bool patchOrientation(const uint8_t* patch, int16_t& orientation);

private:
    struct SampleEntry
    {
        int16_t offset;
        uint8_t fx, fy;
    };
    KitVector<SampleEntry> m_Table;  // 256 x 289
};

// The 3 x 3 binomial filter the patches are read from (border rows and
// columns copied); dst is src's size.
void BlurDSmooth(const ImageBuffer& src, ImageBuffer& dst);
// The two-thirds copy: each 3 x 3 block gives 2 x 2 pixels weighted 9, 3,
// 3, 1 towards its corners; dst is resized (empty when it cannot be).
void BlurDTwoThirds(const ImageBuffer& src, ImageBuffer& dst);
}
