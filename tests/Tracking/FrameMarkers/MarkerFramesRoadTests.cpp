// Printed markers in camera frames become quadrilaterals with sub-pixel
// corners: eight markers of the three kinds, 60 to 220 pixels wide, turned
// through the full circle and tilted up to 55 degrees, under a 3:1 lighting
// gradient with noise, in every pixel format the thresholder reads. Each
// marker gives one fiducial on its outline (its code cells may add smaller
// ones inside it, the background none); its corners refined and undistorted
// (at the thresholder's local threshold) lie within half a pixel (median)
// and a pixel (maximum) of the true ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/CornerRefinement.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "tests/support/MarkerFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;
using orvex::test::MarkerTexture;

struct Placement
{
    const MarkerTexture* texture;
    float width, inPlane, tilt, x, y;
};

// Whether the point lies inside the quadrilateral (corners in order).
bool Inside(const std::array<double, 8>& quad, double x, double y)
{
    int positive = 0, negative = 0;
    for (int k = 0; k < 4; ++k)
    {
        const double ax = quad[2 * k], ay = quad[2 * k + 1];
        const double bx = quad[(2 * k + 2) % 8], by = quad[(2 * k + 3) % 8];
        const double cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
        (cross > 0 ? positive : negative) += 1;
    }
    return positive == 4 || negative == 4;
}

TEST(MarkerFramesRoad, PrintedMarkersBecomeQuadrilateralsWithSubPixelCorners)
{
    const MarkerTexture frameMarker = orvex::test::FrameMarkerTexture(0x5A3C96E1Bull);
    const MarkerTexture simpleId = orvex::test::SimpleIdMarkerTexture(0x9C3A5F0E1ull);
    std::vector<uint8_t> pattern(16 * 16);
    for (int32_t i = 0; i < 256; ++i)
        pattern[static_cast<size_t>(i)] = static_cast<uint8_t>((i % 16) * 12 + (i / 16 < 8 ? 40 : 0) + 20);
    const MarkerTexture templated = orvex::test::TemplateMarkerTexture(pattern, 16, 16);
    // Two markers a frame, one in each half.
    const Placement placements[8] = {
        {&frameMarker, 60, 0, 0, 160, 240},    {&simpleId, 220, 33, 20, 450, 240},
        {&templated, 90, 100, 55, 160, 200},   {&frameMarker, 180, 170, 30, 460, 260},
        {&simpleId, 120, 215, 45, 170, 250},   {&templated, 150, 290, 10, 470, 230},
        {&frameMarker, 100, 330, 50, 150, 240}, {&simpleId, 75, 359, 35, 480, 240},
    };
    const orvex::test::WarpCamera lens;
    const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
    const float distortion[5] = {0, 0, 0, 0, 0};
    std::vector<double> errors;
    for (int32_t f = 0; f < 4; ++f)
    {
        std::vector<orvex::test::PlacedMarker> placed;
        for (int32_t m = 2 * f; m < 2 * f + 2; ++m)
        {
            const Placement& p = placements[m];
            placed.push_back({p.texture, orvex::test::MarkerPose(*p.texture, lens, p.width, p.inPlane, p.tilt, p.x, p.y)});
        }
        orvex::test::MarkerFrameOptions options;
        options.gradient = 3.0f;
        options.noise = 4;
        options.seed = 11 + static_cast<uint32_t>(f);
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, options);
        for (uint32_t format : orvex::test::MarkerPixelFormats())
        {
            SCOPED_TRACE(::testing::Message() << "frame " << f << ", format " << KitPixelFormatName(format));
            // A driver for the shared services (the RGB565 table); the stages
            // are the driver's once registered.
            TrackerMain driver(nullptr);
            auto* thresholder = new ThresholderNonUniform();
            auto* detector = new FiducialDetectorRect();
            CameraMatlab* camera = createCameraMatlab(size, focal, principal, distortion, 2);
            ASSERT_NE(camera, nullptr);
            ASSERT_TRUE(driver.registerFeature(thresholder));
            ASSERT_TRUE(driver.registerFeature(detector));
            ASSERT_TRUE(driver.registerFeature(camera));
            int32_t stride = 0;
            std::vector<uint8_t> bytes = orvex::test::InPixelFormat(frame.grey, format, 8, stride);
            SmartPtr<SharedImage> image(new SharedImage());
            image->wrap(KitSize{frame.grey.width, frame.grey.height}, format, bytes.data(), stride);
            ASSERT_TRUE(thresholder->threshold(image.get()));
            ASSERT_TRUE(detector->detect(thresholder->getBinaryImage()));
            const KitVector<Fiducial*>& fiducials = detector->getFiducials();
            for (size_t m = 0; m < placed.size(); ++m)
            {
                SCOPED_TRACE(::testing::Message() << "marker " << 2 * f + static_cast<int32_t>(m));
                const std::array<double, 8>& truth = frame.corners[m];
                // The outline's fiducial: its corners each within 3 pixels of a true corner.
                int32_t outlines = 0;
                for (const Fiducial* fiducial : fiducials)
                {
                    int32_t near = 0;
                    int32_t shift = -1;
                    for (int s = 0; s < 4 && near < 4; ++s)
                    {
                        near = 0;
                        for (int k = 0; k < 4; ++k)
                        {
                            const int32_t* p = fiducial->points + 2 * fiducial->corners[k];
                            const int t = (k + s) % 4;
                            near += std::hypot(p[0] - truth[2 * t], p[1] - truth[2 * t + 1]) < 3.0 ? 1 : 0;
                        }
                        shift = s;
                    }
                    if (near < 4)
                        continue;
                    ++outlines;
                    for (int k = 0; k < 4; ++k)
                    {
                        const int32_t* c = fiducial->points + 2 * fiducial->corners[k];
                        const int32_t* prev = fiducial->points + 2 * fiducial->corners[(k + 3) % 4];
                        const int32_t* next = fiducial->points + 2 * fiducial->corners[(k + 1) % 4];
                        float corner[2] = {static_cast<float>(c[0]), static_cast<float>(c[1])};
                        const float q[2] = {static_cast<float>(prev[0] - c[0]), static_cast<float>(prev[1] - c[1])};
                        const float r[2] = {static_cast<float>(next[0] - c[0]), static_cast<float>(next[1] - c[1])};
                        // The light falls off 3:1: the threshold is the local one at the corner.
                        const SharedImage& local = *thresholder->getThresholdImage();
                        const int32_t threshold = local.pixels()[static_cast<int64_t>(local.stride()) * c[1] + c[0]];
                        EXPECT_TRUE(refineCorner(corner, q, r, *image, driver.conversionHelper(), threshold)) << k;
                        float undistorted[2];
                        camera->undistortPoint(corner, undistorted);
                        const int t = (k + shift) % 4;
                        errors.push_back(std::hypot(undistorted[0] - truth[2 * t], undistorted[1] - truth[2 * t + 1]));
                    }
                }
                EXPECT_EQ(outlines, 1);
            }
            // Every other fiducial lies inside a marker.
            for (const Fiducial* fiducial : fiducials)
            {
                const double cx = fiducial->centreX / 65536.0, cy = fiducial->centreY / 65536.0;
                bool within = false;
                for (const std::array<double, 8>& truth : frame.corners)
                    within = within || Inside(truth, cx, cy);
                EXPECT_TRUE(within) << "a fiducial of the background at (" << cx << ", " << cy << ")";
            }
        }
    }
    ASSERT_EQ(errors.size(), 8u * 4u * orvex::test::MarkerPixelFormats().size());
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.5);
    EXPECT_LT(errors.back(), 1.0);
}
}
