#pragma once
// A target built at run time from an image the application supplies (a
// camera frame, typically): Harris corners of one texture level, a bounded
// number of them spread over the image (or the keypoints of a keypoint file
// written by an earlier build), then features and edgels as for the targets
// of data-set archives, corrected for lens distortion when a calibration is
// given.
#include <cstdint>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
struct CameraCalibration;
}

namespace VRIX::NaturalFeatures
{
class TrackingTarget;
struct Keypoint16;

struct TargetBuildOptions
{
    // At least 128 pixels wide: only corners on its non-zero pixels (at
    // full resolution) remain.
    ImageBuffer mask;
    // When given: the detection level as RGB565 grey with the chosen
    // corners drawn in red.
    ImageBuffer16* debugImage = nullptr;
    int32_t maxKeypoints = 1000;
    // The least Harris response of a corner.
    int32_t cornerThreshold = 5000;
    // The texture level corners are found on; the build clamps it to the
    // pyramid's levels and writes the clamped value back.
    int32_t pyramidLevel = 0;

    // The maximum always; the threshold and the level when not negative.
    void set(int32_t maximum, int32_t threshold, int32_t level);
};

// Flags of a build.
enum TargetBuildFlags : uint32_t
{
    kBuildReadKeypoints = 1,   // take the keypoint file's keypoints when it reads
    kBuildWriteKeypoints = 2,  // write the detected keypoints to the file
};

// The keypoints a build takes from a texture level: Harris corners spread
// over the level by the grid selector (in random order), at their
// full-resolution positions.
void detectTargetKeypoints(TargetBuildOptions& options, const ImageBuffer& level, int32_t levelIndex,
                           KitVector<Keypoint16>& keypoints);
// The keypoint file of the keypoints as a build writes it ("BXPLANT",
// version 1, the keypoints, the trailer). False when the list is too long
// for the file's 32-bit sizes.
bool keypointFileBytes(const KitVector<Keypoint16>& keypoints, KitVector<uint8_t>& out);

// Fills a freshly made target from the image: texture pyramid, size,
// keypoints (positions of the full-resolution image), features and, unless
// the features alone carry the target, edgels. False only for an image
// whose sides are not positive multiples of 8 or an image size that is not
// positive. An unreadable keypoint file falls back to detection; a failed
// write is ignored; a selection refused (too many corners) leaves the
// target without features.
bool buildTargetFromImage(TargetBuildOptions& options, TrackingTarget& target, const float targetSize[2],
                          const ImageBuffer& image, const int32_t imageSize[2], uint32_t flags,
                          const CameraCalibration* calibration, const StoragePath& keypointPath);
}
