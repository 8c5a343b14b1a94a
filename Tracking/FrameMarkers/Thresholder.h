#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/Feature.h"

// The first step of a frame: the camera image made grey and binarised
// against thresholds that follow the local light (12 x 16 tiles, each
// thresholded from its histogram, spread to the tile corners and
// interpolated over the pixels). Hands on the binary image, the per-pixel
// thresholds and the mean tile threshold.
namespace VRIX::FrameMarkers
{
class Thresholder : public Feature
{
public:
    const char* typeName() const override { return "Thresholder"; }
    bool isOfType(const char* name) const override;
    virtual bool threshold(const SharedImage* image) = 0;
    virtual SharedImage* getBinaryImage() const = 0;
    virtual void onMarkerPosition(void* /*pattern*/, const int32_t /*point*/[2]) {}
    virtual int32_t getMeanThreshold() const = 0;
    virtual bool hasMeanThreshold() const = 0;
    virtual void onMarkersInPreviousFrame() {}
    virtual SharedImage* getThresholdImage() const = 0;
};

class ThresholderNonUniform final : public Thresholder
{
public:
    static constexpr int32_t kTileRows = 12;
    static constexpr int32_t kTileColumns = 16;

    const char* typeName() const override { return "ThresholderNonUniform"; }
    bool isOfType(const char* name) const override;
    bool init() override { return initWithOwner(); }
    bool threshold(const SharedImage* image) override;
    SharedImage* getBinaryImage() const override { return m_Binary.get(); }
    int32_t getMeanThreshold() const override { return m_MeanThreshold; }
    bool hasMeanThreshold() const override { return true; }
    SharedImage* getThresholdImage() const override { return m_Thresholds.get(); }

    // The camera image into the grey one of the same size, row by row at
    // each image's stride; false (nothing converted) for another size, a
    // format it does not know or an RGB565 image without the helper's table.
    static bool convertToGrey(ConversionHelper* helper, const SharedImage& source, SharedImage& grey);
    // A grey tile's threshold from its histogram; -1 for a tile that is
    // empty or an image that is not grey.
    static int32_t tileThreshold(const SharedImage& grey, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                 float fraction);
    // Binarises the tile in place against thresholds interpolated from its
    // corners (top-left, top-right, bottom-left, bottom-right), which go to
    // the threshold image; -1 as above, else 1.
    static int32_t binariseTile(SharedImage& grey, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                const int32_t corners[4], SharedImage& thresholds);

private:
    SmartPtr<SharedImage> m_Binary;
    SmartPtr<SharedImage> m_Thresholds;
    int32_t m_MeanThreshold = 100;
};
}
