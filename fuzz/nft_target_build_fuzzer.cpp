#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/FramePyramid.h"
#include "Tracking/NaturalFeatureTracker/TargetBuilder.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

// A target built from a camera image with the keypoint file of an earlier
// build (the bytes, as a file the storage manager opens): its keypoints
// become the features whatever positions they hold, or detection takes
// over when the file does not read; then the target is resized and tracked
// in a frame that shows its texture, as a run-time target is.
namespace
{
using namespace VRIX;
using namespace VRIX::NaturalFeatures;

void Pattern(ImageBuffer& image, int32_t width, int32_t height, int32_t left, int32_t top, int32_t frameWidth,
             int32_t frameHeight)
{
    image.resize(KitSize{frameWidth, frameHeight});
    for (int32_t y = 0; y < frameHeight; ++y)
        for (int32_t x = 0; x < frameWidth; ++x)
        {
            const int32_t u = x - left, v = y - top;
            image.row(y)[x] = u >= 0 && v >= 0 && u < width && v < height
                                  ? static_cast<uint8_t>(((u * 7) ^ (v * 13)) + ((u / 8 + v / 8) % 2) * 90)
                                  : 128;
        }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(size == 0 ? 1 : size, 16));
    if (size > 0)
        std::memcpy(buffer->data(), data, size);
    KitMemoryFile probe(buffer.get(), size);
    KitVector<Keypoint16> expected;
    const bool readable = readKeypointFile(&probe, expected);
    KitMemoryFile file(buffer.get(), size);
    StorageManager::instance().registerMemoryFile(&file);

    ImageBuffer image;
    Pattern(image, 64, 48, 0, 0, 64, 48);
    TrackingTarget target("fuzz", 0.64f, 0.48f);
    TargetBuildOptions options;
    const float targetSize[2] = {0.64f, 0.48f};
    const int32_t imageSize[2] = {64, 48};
    if (!buildTargetFromImage(options, target, targetSize, image, imageSize, kBuildReadKeypoints, nullptr,
                              file.name()))
        __builtin_trap();
    StorageManager::instance().unregisterMemoryFile(&file);
    // A file that reads gives exactly its keypoints, whatever they hold.
    if (readable && target.featureSet().features().size() != expected.size())
        __builtin_trap();

    const float resized[2] = {1.28f, 0.96f};
    target.setSize(resized);
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{160, 120}, Vec2{100, 100}, Vec2{80, 60}, none);
    TrackingCore core;
    core.setCalibration(camera);
    ImageBuffer levels[4];
    Pattern(levels[0], 64, 48, 48, 36, 160, 120);
    FramePyramid frame;
    frame.levelCount = 4;
    frame.levels[0] = &levels[0];
    for (int32_t l = 1; l < 4; ++l)
    {
        levels[l].resize(KitSize{160 >> l, 120 >> l});
        levels[l - 1].downsampleBy2(levels[l]);
        frame.levels[l] = &levels[l];
    }
    core.prepareFrame(frame);
    // The texture fills the middle 64 x 48 pixels of the frame.
    const float pose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 1.28f * 100.0f / 64.0f};
    TargetTrackingState& state = target.trackingState();
    state.addHypothesis(pose, KitString("DetectorNFT5"));
    core.trackTarget(state, nullptr);
    return 0;
}
