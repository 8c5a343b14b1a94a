/*
 * Turns one greyscale image into a tracking target. buildTargetFromImage() checks its input, hands
 * the texture to the target, gets keypoints from a keypoint file or by detection on one pyramid
 * level, derives features from them and then takes edgels from the texture.
 * detectTargetKeypoints() runs the Harris detector and the grid selector and shifts the result to
 * full resolution, while keypointFileBytes() lays the list out for writing. The texture must be
 * set before the pyramid is used.
 */
#include "Tracking/NaturalFeatureTracker/TargetBuilder.h"

#include <algorithm>
#include <cstring>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/TargetCorners.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
void TargetBuildOptions::set(int32_t maximum, int32_t threshold, int32_t level)
{
    // Stored even when zero or negative; the selector then counts it as zero and keeps no corner.
    maxKeypoints = maximum;
    if (threshold >= 0)
        cornerThreshold = threshold;
    if (level >= 0)
        pyramidLevel = level;
}

namespace
{
void PutU32(uint8_t* out, uint32_t value)
{
    // Low byte first on any host: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The file written whole, or let go: a file that cannot be made or written
// is not the build's concern.
void WriteKeypointFile(const StoragePath& path, const KitVector<Keypoint16>& keypoints)
{
    KitVector<uint8_t> bytes;
    if (!keypointFileBytes(keypoints, bytes))
        return;
    KitOutputFile* file = StorageManager::instance().createFile(path, 2);
    if (file == nullptr)
        return;
    file->write(bytes.data(), bytes.size());
    KitOutputFile::destroy(file);
}

// The level as RGB565 grey, the chosen corners as red crosses.
void DrawDebugImage(ImageBuffer16& debug, const ImageBuffer& level, const KitVector<CornerCandidate>& corners)
{
    const int32_t width = level.width(), height = level.height();
    if (!debug.resize(KitSize{width, height}) || debug.pixels() == nullptr)
        return;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = level.row(y);
        uint16_t* out = debug.row(y);
        for (int32_t x = 0; x < width; ++x)
        {
            const uint16_t g = in[x];
            // Five bits of red, six of green and five of blue from one grey value: 200 gives 25,
            // 50 and 25, packed as 0xCE59.
            out[x] = static_cast<uint16_t>((g >> 3) << 11 | (g >> 2) << 5 | (g >> 3));
        }
    }
    constexpr uint16_t kRed = 0xF800;
    for (const CornerCandidate& c : corners)
    {
        // The arms reach one pixel each way, so a corner on the image border gets no cross.
        if (!(c.x > 0 && c.x < width - 1 && c.y > 0 && c.y < height - 1))
            continue;
        for (int32_t d = -1; d <= 1; ++d)
        {
            debug.row(c.y)[c.x + d] = kRed;
            debug.row(c.y + d)[c.x] = kRed;
        }
    }
}
}

// Corners of level L at their full-resolution positions; a position past
// 16 bits cannot be a keypoint and is left out.
void detectTargetKeypoints(TargetBuildOptions& options, const ImageBuffer& level, int32_t L,
                           KitVector<Keypoint16>& keypoints)
{
    HarrisCornerDetector detector(options.cornerThreshold);
    detector.detect(level);
    KeypointGridSelector selector;
    // The mask is in full-resolution pixels, so a corner of level 2 at x = 30 is looked up at 120.
    // A narrower mask is ignored.
    if (options.mask.width() >= 128 && options.mask.pixels() != nullptr)
        selector.setMask(&options.mask, static_cast<float>(1 << L), static_cast<float>(1 << L));
    // The selector's order can follow detection or the grid passes; this shuffle removes it. A
    // refused selection has left the corner list empty, and the loop below then adds nothing.
    if (selector.select(detector.candidates, options.maxKeypoints))
        selector.shuffle();
    if (options.debugImage != nullptr)
        DrawDebugImage(*options.debugImage, level, selector.corners);
    keypoints.reserve(selector.corners.size());
    for (const CornerCandidate& c : selector.corners)
    {
        // The shift is done in 64 bits so that the range test sees the true value: x = 40000 on
        // level 1 becomes 80000, above 65535, and the corner is dropped.
        const int64_t x = static_cast<int64_t>(c.x) << L, y = static_cast<int64_t>(c.y) << L;
        if (x >= 0 && y >= 0 && x <= UINT16_MAX && y <= UINT16_MAX)
            keypoints.pushBack(Keypoint16{static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
    }
}

bool keypointFileBytes(const KitVector<Keypoint16>& keypoints, KitVector<uint8_t>& out)
{
    const uint64_t count = keypoints.size();
    // The byte size 4 * count is stored in 32 bits, which bounds the list at 1073741823 keypoints.
    if (count > UINT32_MAX / 4 || !out.resize(KeypointFile::kHeaderBytes + 4 * count + KeypointFile::kTrailerBytes))
        return false;
    uint8_t* at = out.data();
    std::memcpy(at, KeypointFile::kMagic, 7);
    at[7] = 1;
    // Three keypoints store 12 here and 3 in the next field.
    PutU32(at + 8, static_cast<uint32_t>(4 * count));
    PutU32(at + 12, static_cast<uint32_t>(count));
    at += KeypointFile::kHeaderBytes;
    static_assert(sizeof(Keypoint16) == 4);
    for (const Keypoint16& k : keypoints)
    {
        at[0] = static_cast<uint8_t>(k.x);
        at[1] = static_cast<uint8_t>(k.x >> 8);
        at[2] = static_cast<uint8_t>(k.y);
        at[3] = static_cast<uint8_t>(k.y >> 8);
        at += 4;
    }
    std::memset(at, 0, KeypointFile::kTrailerBytes);
    std::memcpy(at, KeypointFile::kMagic, 7);
    return true;
}

bool buildTargetFromImage(TargetBuildOptions& options, TrackingTarget& target, const float targetSize[2],
                          const ImageBuffer& image, const int32_t imageSize[2], uint32_t flags,
                          const CameraCalibration* calibration, const StoragePath& keypointPath)
{
    const int32_t width = image.width(), height = image.height();
    if (width <= 0 || height <= 0 || width % 8 != 0 || height % 8 != 0 || image.pixels() == nullptr)
        return false;
    // The features are placed by the image size: a zero side would put them
    // all at infinity.
    if (imageSize[0] <= 0 || imageSize[1] <= 0)
        return false;
    target.setTexture(image);
    target.setSize(targetSize);
    const int32_t last = static_cast<int32_t>(target.pyramid().size()) - 1;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. Level 7 of a four-level pyramid becomes 3.
    options.pyramidLevel = std::clamp(options.pyramidLevel, 0, std::max(last, 0));
    const int32_t level = options.pyramidLevel;

    KitVector<Keypoint16> keypoints;
    bool read = false;
    if ((flags & kBuildReadKeypoints) != 0)
    {
        if (KitInputFile* file = StorageManager::instance().openFile(keypointPath, 0))
        {
            read = readKeypointFile(file, keypoints);
            KitInputFile::destroy(file);
        }
    }
    if (!read)
    {
        // Detection appends, so anything a failed read put into the list has to go first.
        keypoints.resize(0);
        detectTargetKeypoints(options, target.pyramid()[static_cast<uint64_t>(level)], level, keypoints);
        if ((flags & kBuildWriteKeypoints) != 0)
            WriteKeypointFile(keypointPath, keypoints);
    }

    const float size[2] = {static_cast<float>(imageSize[0]), static_cast<float>(imageSize[1])};
    KitVector<TargetFeature> features;
    features.reserve(keypoints.size());
    // A failed conversion leaves the target with no features; the build goes on.
    if (!keypointsToFeatures(size, keypoints, targetSize, features, calibration))
        features.resize(0);
    target.setFeatures(features);
    // With a feature weight of exactly zero the edgel list is set empty and the extraction below
    // is skipped.
    if (target.featureWeight() == 0.0f)
    {
        target.setEdgels(TargetEdgelList());
        return true;
    }
    const LineProfileTable profiles;
    ContourModel model;
    // Edgels come from the full-resolution level, whatever level the corners were found on.
    extractTargetEdgels(profiles, target.pyramid()[0], targetSize, imageSize, model, 0, 9);
    TargetEdgelList edgels;
    // Edgels are kept from two on.
    if (model.modelEdgels.size() > 1)
    {
        edgels.resize(model.modelEdgels.size());
        if (!modelEdgelsToTargetEdgels(size, targetSize, model, edgels, calibration))
            edgels.resize(0);
    }
    target.setEdgels(edgels);
    return true;
}
}
