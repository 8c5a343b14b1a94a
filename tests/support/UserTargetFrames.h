#pragma once
// A processed frame as the image-target builder reads it: grey (or other)
// camera images under "camera-image" and the plane finder's "FrameQuality",
// published into a store of the frame's own.
#include <cstdint>
#include <cstring>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/ImageTargets/Hooks/PlaneFinderRecords.h"

namespace orvex::test
{
// The pixel a camera image of that seed has at (x, y).
inline uint8_t UserTargetPixel(int32_t x, int32_t y, uint32_t seed)
{
    return static_cast<uint8_t>(x * 7 + y * 13 + static_cast<int32_t>(seed));
}

class UserTargetFrame
{
public:
    // An image of the size (rows stride bytes apart, at least the width),
    // drawn by UserTargetPixel; the image itself, held by the store.
    VRIX::SharedImage* addCameraImage(VRIX::KitSize size, int64_t dataTimeNanoseconds, uint32_t seed = 0,
                                      uint32_t format = VRIX::kPixelFormatGrayscale,
                                      const char* name = "camera-image", int32_t stride = 0)
    {
        const int32_t rowBytes = stride > size.width ? stride : size.width;
        VRIX::SmartPtr<VRIX::SharedImage> image(new VRIX::SharedImage());
        if (!image->allocate(size, VRIX::KitSize{rowBytes, size.height}, VRIX::kPixelFormatGrayscale, 16))
            return nullptr;
        for (int32_t y = 0; y < size.height; ++y)
        {
            uint8_t* row = image->pixels() + static_cast<int64_t>(y) * image->stride();
            std::memset(row, 0xEE, static_cast<size_t>(image->stride()));  // padding shows if copied
            for (int32_t x = 0; x < size.width; ++x)
                row[x] = UserTargetPixel(x, y, seed);
        }
        // The drawn bytes stay; only the recorded format changes.
        image->wrap(size, format, image->pixels(), image->stride());
        auto* attribute = new VRIX::AttributeImage(nullptr, 0);
        attribute->setName(name);
        attribute->setSource("Camera");
        attribute->setDataTime(VRIX::KitTimestamp::fromNanoseconds(dataTimeNanoseconds));
        attribute->setImage(image.get());
        store.publish(attribute);
        return image.get();
    }

    // The plane finder's report of this frame (another source's when given).
    void addQuality(int64_t value, const char* source = "PlaneFinder")
    {
        VRIX::SmartPtr<VRIX::FrameQualityCell> cell(new VRIX::FrameQualityCell());
        cell->value = value;
        cells.pushBack(cell);
        auto* attribute = new VRIX::AttributeBLOB(nullptr, 0);
        attribute->setName("FrameQuality");
        attribute->setSource(source);
        attribute->setData(cell.get());
        store.publish(attribute);
    }

    VRIX::KitVector<VRIX::SmartPtr<VRIX::FrameQualityCell>> cells;  // before the store: outlive it
    VRIX::AttributeStore store;
};

// One frame through the image tracker's collection, as its chain hands it
// over: the plane finder's quality and, when asked, a 320 x 240 camera image
// (viewed, not copied, by a build).
template<class Tracker, class Results>
void CollectUserTargetFrame(Tracker& tracker, Results& results, int64_t quality, bool withImage, int64_t time)
{
    UserTargetFrame frame;
    if (withImage)
        frame.addCameraImage(VRIX::KitSize{320, 240}, time, static_cast<uint32_t>(time));
    frame.addQuality(quality);
    tracker.collectFrameResults(frame.store, results, VRIX::KitTimestamp::fromNanoseconds(time));
}
}
