// Marker following: the corner match and its radius, the rotation of a
// fiducial's corner list, markers without targets, and through the whole
// driver a marker re-found from its fiducial and, with part of a side
// covered, from its border's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/MarkerFollower.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "tests/support/MarkerFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

// A fiducial of just its four corners, listed from corner `first` on.
void Quad(Fiducial& f, const int32_t corners[4][2], int first = 0)
{
    delete[] f.points;
    f.points = new int32_t[8];
    f.pointCount = 4;
    for (int k = 0; k < 4; ++k)
    {
        f.points[2 * k] = corners[(k + first) % 4][0];
        f.points[2 * k + 1] = corners[(k + first) % 4][1];
        f.corners[k] = k;
    }
    f.lastIndex = 3;
}

TEST(MarkerFollowing, TheCornerMatchAndItsRadius)
{
    MarkerFollowerRect follower;
    follower.setSearchRadius(15);
    std::unique_ptr<MarkerSimpleId> marker(MarkerSimpleId::create(1, 1));
    const float corners[4][2] = {{100, 100}, {200, 100}, {200, 200}, {100, 200}};
    std::memcpy(marker->data->corners, corners, sizeof(corners));
    // The first corner at exactly 15 pixels, the others within: a match.
    Fiducial f;
    const int32_t within[4][2] = {{109, 112}, {210, 110}, {200, 214}, {114, 200}};  // 225, 200, 196, 196
    Quad(f, within);
    int32_t rotation = -1;
    EXPECT_TRUE(follower.matchFiducial(f, *marker, rotation));
    EXPECT_EQ(rotation, 0);
    // A second corner at exactly 15 pixels: no match.
    const int32_t second[4][2] = {{109, 112}, {209, 112}, {200, 214}, {114, 200}};
    Quad(f, second);
    EXPECT_FALSE(follower.matchFiducial(f, *marker, rotation));
    // The fiducial's list starting at another corner: the rotation says
    // which of its corners is the marker's first.
    const int32_t exact[4][2] = {{101, 99}, {201, 101}, {199, 201}, {99, 199}};
    Quad(f, exact, 2);
    ASSERT_TRUE(follower.matchFiducial(f, *marker, rotation));
    EXPECT_EQ(rotation, 2);
    Fiducial few;
    few.pointCount = 3;
    EXPECT_FALSE(follower.matchFiducial(few, *marker, rotation));
}

// The pipeline: camera, thresholder, fiducials, the simple-id stage, the
// single-marker estimator, the follower and the target manager.
class Following : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
        const float none[5] = {};
        follower->setSearchRadius(15);
        for (Feature* stage : std::initializer_list<Feature*>{createCameraMatlab(size, focal, principal, none, 2),
                                                              new ThresholderNonUniform(), new FiducialDetectorRect(),
                                                              new MarkerDetectorSimpleId(), new PoseEstimatorGN(),
                                                              follower, targets})
            ASSERT_TRUE(driver.registerFeature(stage));
        side = static_cast<float>((texture.blackMax - texture.blackMin) / texture.side);
        marker = MarkerSimpleId::create(21, side);
        target = targets->addMarker("twenty-one", marker);
    }
    // Renders the marker at the pose, with a bright patch over part of it
    // when asked, and runs the driver's frame.
    orvex::test::MarkerFrame Frame(const orvex::test::WarpPose& pose, bool patch)
    {
        orvex::test::MarkerFrame frame =
            orvex::test::RenderMarkers({{&texture, pose}}, lens, orvex::test::MarkerFrameOptions());
        if (patch)
        {
            // Over the middle third of the top side, from outside into the code.
            const double x0 = frame.corners[0][0], y0 = frame.corners[0][1];
            const double x1 = frame.corners[0][2], y1 = frame.corners[0][3];
            for (int32_t y = static_cast<int32_t>(std::min(y0, y1)) - 12; y < std::max(y0, y1) + 25; ++y)
                for (int32_t x = static_cast<int32_t>(x0 + (x1 - x0) * 0.4); x < x0 + (x1 - x0) * 0.6; ++x)
                    frame.grey.pixels[static_cast<size_t>(y) * 640 + x] = orvex::test::kMarkerWhite;
        }
        image = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, frame.grey.pixels.data() + 640 * y,
                        640);
        EXPECT_TRUE(driver.processFrame(image.get()));
        return frame;
    }
    double CornerError(const orvex::test::MarkerFrame& frame) const
    {
        double worst = 0;
        for (int k = 0; k < 4; ++k)
        {
            const float* c = marker->data->corners[(k - marker->orientation + 4) % 4];
            worst = std::max(worst, std::hypot(c[0] - frame.corners[0][2 * k], c[1] - frame.corners[0][2 * k + 1]));
        }
        return worst;
    }

    const orvex::test::WarpCamera lens;
    const orvex::test::MarkerTexture texture = orvex::test::SimpleIdMarkerTextureOfId(21);
    float side = 0;
    TrackerMain driver{nullptr};
    MarkerFollowerRect* follower = new MarkerFollowerRect();
    TargetManagerDefault* targets = new TargetManagerDefault();
    MarkerSimpleId* marker = nullptr;
    TargetSingleMarker* target = nullptr;
    SmartPtr<SharedImage> image;
};

TEST_F(Following, AMarkerIsFollowedFromItsFiducialAndThroughACoveredSide)
{
    // Found by its code first.
    Frame(orvex::test::MarkerPose(texture, lens, 180, 20, 25, 320, 240), false);
    ASSERT_EQ(targets->foundTargets().size(), 1u);
    EXPECT_NE(marker->flags & kMarkerDetected, 0);
    // Moved a little: followed from its fiducial (no decode: not detected),
    // its pose refined from the last one.
    const orvex::test::MarkerFrame moved = Frame(orvex::test::MarkerPose(texture, lens, 182, 22, 25, 325, 243), false);
    ASSERT_EQ(targets->foundTargets().size(), 1u);
    EXPECT_TRUE(marker->followed);
    EXPECT_EQ(marker->flags & (kMarkerDetected | kMarkerPoseComputed), kMarkerPoseComputed);
    EXPECT_LT(CornerError(moved), 1.0);
    // Part of the top side covered: no fiducial outlines it (without the
    // occlusion-resistant pass it is lost), but its edges still give all
    // four sides.
    driver.setOcclusionResistant(false);
    Frame(orvex::test::MarkerPose(texture, lens, 182, 23, 25, 327, 244), true);
    EXPECT_TRUE(targets->foundSingleMarkers().empty());
    driver.setOcclusionResistant(true);
    Frame(orvex::test::MarkerPose(texture, lens, 182, 22, 25, 325, 243), false);
    ASSERT_EQ(targets->foundSingleMarkers().size(), 1u);
    const orvex::test::MarkerFrame covered = Frame(orvex::test::MarkerPose(texture, lens, 182, 23, 25, 327, 244), true);
    ASSERT_EQ(targets->foundSingleMarkers().size(), 1u);
    EXPECT_TRUE(marker->followed);
    EXPECT_LT(CornerError(covered), 1.5);
}

TEST_F(Following, MarkersWithoutTargetsOrFarOutsideAreNotFollowed)
{
    Frame(orvex::test::MarkerPose(texture, lens, 180, 0, 0, 320, 240), false);
    ASSERT_EQ(targets->foundSingleMarkers().size(), 1u);
    // Its last corners far to the right of the image: not searched when its
    // fiducial is gone (the frame shows nothing).
    for (int k = 0; k < 4; ++k)
        marker->data->corners[k][0] += 700;  // past 1.5 x 640
    std::vector<uint8_t> grey(640 * 480, 128);
    SmartPtr<SharedImage> empty(SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16));
    for (int32_t y = 0; y < 480; ++y)
        std::memset(empty->pixels() + static_cast<int64_t>(empty->stride()) * y, 128, 640);
    EXPECT_TRUE(driver.processFrame(empty.get()));
    EXPECT_TRUE(targets->foundSingleMarkers().empty());
    EXPECT_FALSE(marker->followed);
    // A marker without a target: its followed byte is left alone.
    MarkerSimpleId loose;
    loose.followed = true;
    FiducialDetectorRect none;
    follower->follow(&none, empty.get(), driver.camera(), targets);
    EXPECT_TRUE(loose.followed);
}
}

namespace
{
int32_t g_SwapClock = 0;
int32_t SwapClock()
{
    return g_SwapClock;
}

// The frame markers' pipeline with the pose filter on the test's clock: two
// printed markers, 511 and 128, each a target of its own.
class Swapping : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_SwapClock = 5000;
        const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
        const float none[5] = {};
        auto* filter = new PoseFilterDESP();
        filter->setClock(&SwapClock);
        for (Feature* stage : std::initializer_list<Feature*>{createCameraMatlab(size, focal, principal, none, 2),
                                                              new ThresholderNonUniform(), new FiducialDetectorRect(),
                                                              new MarkerDetectorFrameSimpleId(), new PoseEstimatorGN(),
                                                              filter, follower, targets})
            ASSERT_TRUE(driver.registerFeature(stage));
        const float side = static_cast<float>((first.blackMax - first.blackMin) / first.side);
        marker511 = MarkerFrameSimpleId::create(511, side);
        marker128 = MarkerFrameSimpleId::create(128, side);
        target511 = targets->addMarker("five-eleven", marker511);
        target128 = targets->addMarker("one-twenty-eight", marker128);
    }
    // The frame of the texture at the pose (none: an empty view), run after
    // the milliseconds have passed.
    void Frame(const orvex::test::MarkerTexture* texture, const orvex::test::WarpPose& pose, int32_t milliseconds = 33)
    {
        g_SwapClock += milliseconds;
        std::vector<orvex::test::PlacedMarker> placed;
        if (texture != nullptr)
            placed.push_back({texture, pose});
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
        SmartPtr<SharedImage> image(SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16));
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, frame.grey.pixels.data() + 640 * y,
                        640);
        EXPECT_TRUE(driver.processFrame(image.get()));
    }
    bool Reported(const Target* target) const
    {
        for (const Target* found : targets->foundTargets())
            if (found == target)
                return true;
        return false;
    }
    orvex::test::WarpPose At(float width, float x) const { return orvex::test::MarkerPose(first, lens, width, 10, 20, x, 240); }

    const orvex::test::WarpCamera lens;
    const orvex::test::MarkerTexture first = orvex::test::FrameMarkerTextureOfId(511);
    const orvex::test::MarkerTexture second = orvex::test::FrameMarkerTextureOfId(128);
    TrackerMain driver{nullptr};
    MarkerFollowerRect* follower = new MarkerFollowerRect();
    TargetManagerDefault* targets = new TargetManagerDefault();
    MarkerFrameSimpleId* marker511 = nullptr;
    MarkerFrameSimpleId* marker128 = nullptr;
    TargetSingleMarker* target511 = nullptr;
    TargetSingleMarker* target128 = nullptr;
};

// Another printed marker put down where a followed one was is found as
// itself from its first frame: the follow, from the fiducial or along the
// border, reads the code there and lets go of 511. 511 is then held as
// lost for its prediction time-out (200 ms after it was last seen: still
// reported at 199 ms, gone at 200) and 128 is reported throughout.
TEST_F(Swapping, AMarkerThatTakesAFollowedOnesPlaceIsFoundAsItself)
{
    const struct
    {
        const char* road;
        int32_t radius;  // 0: no fiducial is matched, the border's edges follow
    } roads[] = {{"from the fiducial", 15}, {"along the border", 0}};
    for (const auto& road : roads)
    {
        SCOPED_TRACE(road.road);
        follower->setSearchRadius(road.radius);
        Frame(&first, At(180, 320));
        ASSERT_TRUE(Reported(target511));
        Frame(&first, At(182, 323));
        ASSERT_TRUE(Reported(target511));
        const int32_t lastSeen = g_SwapClock;
        Frame(&second, At(182, 323));
        ASSERT_EQ(targets->foundSingleMarkers().size(), 1u);
        EXPECT_EQ(targets->foundSingleMarkers()[0], marker128);
        EXPECT_NE(marker128->flags & kMarkerDetected, 0);
        EXPECT_TRUE(Reported(target128));
        EXPECT_TRUE(Reported(target511));  // held
        Frame(&second, At(182, 324), lastSeen + 199 - g_SwapClock);
        EXPECT_TRUE(Reported(target511));
        EXPECT_TRUE(Reported(target128));
        EXPECT_EQ(targets->foundSingleMarkers().size(), 1u);
        Frame(&second, At(182, 324), 1);
        EXPECT_FALSE(Reported(target511));
        EXPECT_TRUE(Reported(target128));
        // Both gone for good before the next road.
        Frame(nullptr, At(182, 324), 1000);
        EXPECT_TRUE(targets->foundTargets().empty());
    }
}

// A marker that vanishes is reported for 200 ms after it was last seen,
// and then not.
TEST_F(Swapping, AVanishedMarkerIsHeldForItsPredictionTimeOut)
{
    Frame(&first, At(180, 320));
    ASSERT_TRUE(Reported(target511));
    Frame(nullptr, At(180, 320), 199);
    EXPECT_TRUE(Reported(target511));
    EXPECT_TRUE(targets->foundSingleMarkers().empty());
    Frame(nullptr, At(180, 320), 1);
    EXPECT_FALSE(Reported(target511));
}
}
