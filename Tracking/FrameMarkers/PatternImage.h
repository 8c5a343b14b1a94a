#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/SharedImage.h"

// The small 8-bit grey images of template markers and sampled candidates,
// compared under the four quarter turns and reduced in size; their PGM files
// and the line reader of the marker text files.
namespace VRIX
{
class SharedImage;
class KitInputFile;
class StoragePath;
}

namespace VRIX::FrameMarkers
{
class PatternImage
{
public:
    static constexpr uint8_t kMeanValid = 0x01;
    static constexpr uint8_t kNormValid = 0x02;

    PatternImage() = default;
    PatternImage(uint32_t width, uint32_t height);
    ~PatternImage() { release(); }
    PatternImage(const PatternImage&) = delete;
    PatternImage& operator=(const PatternImage&) = delete;

    void resize(uint32_t width, uint32_t height);
    void copyPixels(const uint8_t* source);
    void release();
    void updateStatistics();
    // Normalised cross-correlation with other turned by rotation quarter
    // turns, in [-1, 1]; 0 for an image of another size, rotation 4 or more,
    // and rotations 1 and 3 of a non-square image (they walk a square).
    float similarity(PatternImage& other, int32_t rotation);
    // Box-filter reduction by 2 or 4; anything else changes nothing.
    void downsample(uint32_t newWidth, uint32_t newHeight);

    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t norm = 0;
    uint8_t mean = 0;
    uint8_t statisticsFlags = 0;
};

// A grey PGM ("P5" binary or "P2" decimal) through the kit's one portable
// image reader; null for a file that cannot be opened or is not a whole grey
// map (the reader's header rules, pixels checked against the file's size
// before the image is made).
SmartPtr<SharedImage> ReadPgm(const StoragePath& path);
// One line of at most capacity - 1 characters (a longer one is left for the
// next call), the line feed consumed; with skipComments a '#' ends the
// stored text and the rest of the line is dropped. The characters stored.
uint64_t ReadTextLine(KitInputFile& file, char* buffer, uint64_t capacity, bool skipComments);
}
