#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/CornerRefinement.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/MarkerFollower.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"

// A camera frame as the marker pipeline meets it: the first five bytes give
// its width (16-271) and height (12-267), pixel format and row padding; the
// rest are its pixels (repeated to fill the frame). Thresholded, its
// fiducials found, and every fiducial's corners refined in float and 16.16
// and undistorted; then the whole pipeline (the three identification stages
// with targets of every kind, pose estimation, filtering and following) runs
// the frame twice, the second time following what the first found.
namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

const uint32_t kFormats[] = {kPixelFormatGrayscale, kPixelFormatRGB565,  kPixelFormatRGB888,   kPixelFormatUnnamed24,
                             kPixelFormatRGB8888,   kPixelFormatBGRA8888, kPixelFormatARGB8888, kPixelFormatABGR8888,
                             kPixelFormatNV21};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const int32_t width = 16 + data[0], height = 12 + data[1];
    const uint32_t format = kFormats[data[2] % (sizeof(kFormats) / sizeof(kFormats[0]))];
    const int32_t padding = data[3] % 17;
    const uint8_t lens = data[4];
    const uint8_t* pixels = data + 5;
    const size_t count = size - 5;
    const int32_t bytes = format == kPixelFormatNV21 ? 1 : static_cast<int32_t>(KitPixelFormatBitsPerPixel(format) / 8);
    const int32_t stride = width * bytes + padding;
    const int32_t rows = format == kPixelFormatNV21 ? height + height / 2 : height;
    std::vector<uint8_t> frame(static_cast<size_t>(stride) * rows);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = pixels[i % count];

    TrackerMain driver(nullptr);
    auto* thresholder = new ThresholderNonUniform();
    auto* detector = new FiducialDetectorRect();
    const float sides[2] = {static_cast<float>(width), static_cast<float>(height)};
    const float focal[2] = {static_cast<float>(width), static_cast<float>(width)};
    const float principal[2] = {width / 2.0f, height / 2.0f};
    const float distortion[5] = {(lens & 15) / 40.0f - 0.2f, (lens >> 4) / 80.0f - 0.1f, 0.001f, -0.001f, 0};
    CameraMatlab* camera = createCameraMatlab(sides, focal, principal, distortion, 1 + (lens & 7));
    if (camera == nullptr || !driver.registerFeature(thresholder) || !driver.registerFeature(detector) ||
        !driver.registerFeature(camera))
        __builtin_trap();

    SmartPtr<SharedImage> image(new SharedImage());
    image->wrap(KitSize{width, height}, format, frame.data(), stride);
    if (!thresholder->threshold(image.get()) || !detector->detect(thresholder->getBinaryImage()))
        return 0;
    const int32_t threshold = thresholder->getMeanThreshold();
    for (const Fiducial* fiducial : detector->getFiducials())
    {
        if (fiducial->pointCount == 0 || fiducial->points == nullptr)
            __builtin_trap();
        int32_t corners[4][2];
        for (int k = 0; k < 4; ++k)
        {
            if (fiducial->corners[k] < 0 || static_cast<uint64_t>(fiducial->corners[k]) >= fiducial->pointCount)
                __builtin_trap();
            corners[k][0] = fiducial->points[2 * fiducial->corners[k]];
            corners[k][1] = fiducial->points[2 * fiducial->corners[k] + 1];
            if (corners[k][0] < 0 || corners[k][0] >= width || corners[k][1] < 0 || corners[k][1] >= height)
                __builtin_trap();
        }
        for (int k = 0; k < 4; ++k)
        {
            const int32_t* c = corners[k];
            const int32_t* previous = corners[(k + 3) % 4];
            const int32_t* next = corners[(k + 1) % 4];
            float p[2] = {static_cast<float>(c[0]), static_cast<float>(c[1])};
            const float q[2] = {static_cast<float>(previous[0] - c[0]), static_cast<float>(previous[1] - c[1])};
            const float r[2] = {static_cast<float>(next[0] - c[0]), static_cast<float>(next[1] - c[1])};
            if (refineCorner(p, q, r, *image, driver.conversionHelper(), threshold))
            {
                float undistorted[2];
                camera->undistortPoint(p, undistorted);
            }
        }
        int32_t refined[4][2];
        refineQuadCornersFixed(corners, refined, *image, driver.conversionHelper(), threshold);
        for (const auto& corner : refined)
        {
            int32_t out[2];
            camera->undistortPointFixed(corner, out);
        }
    }

    // The rest of the pipeline, with a target of each kind and two ids.
    auto* targets = new TargetManagerDefault();
    for (Feature* stage : std::initializer_list<Feature*>{new MarkerDetectorFrameSimpleId(), new MarkerDetectorSimpleId(),
                                                          new MarkerDetectorTemplate(), new PoseEstimatorGN(),
                                                          new PoseFilterDESP(), new MarkerFollowerRect(), targets})
        if (!driver.registerFeature(stage))
            __builtin_trap();
    targets->addMarker("frame", MarkerFrameSimpleId::create(lens % 512, 1));
    targets->addMarker("simple", MarkerSimpleId::create((lens * 7) % 512, 1));
    auto* pattern = new MarkerTemplate();
    pattern->pattern.resize(16, 16);
    for (uint32_t i = 0; i < 256; ++i)
        pattern->pattern.pixels[i] = pixels[i % count];
    pattern->setSquareSize(1);
    targets->addMarker("template", pattern);
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex)
    {
        driver.processFrame(image.get());
        for (Target* target : targets->foundTargets())
        {
            float pose[12];
            target->getPose(pose, false);
            target->getPose(pose, true);
        }
    }
    return 0;
}
