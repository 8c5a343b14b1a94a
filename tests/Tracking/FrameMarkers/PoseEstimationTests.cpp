// Pose estimation: Gauss-Newton on synthetic correspondences, the quarter
// turn, its failures, and the single- and multi-marker estimators on
// rendered frames against the true poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "tests/support/MarkerFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

const float kK[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};

void Project(const float pose[12], const float* model, int32_t n, std::vector<float>& image)
{
    image.resize(static_cast<size_t>(2 * n));
    for (int32_t i = 0; i < n; ++i)
    {
        const float* x = model + 3 * i;
        float c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = pose[r * 4] * x[0] + pose[r * 4 + 1] * x[1] + pose[r * 4 + 2] * x[2] + pose[r * 4 + 3];
        image[2 * i] = kK[0] * c[0] / c[2] + kK[2];
        image[2 * i + 1] = kK[4] * c[1] / c[2] + kK[5];
    }
}

// The angle between two rotations (the 3 x 3 parts of 3 x 4 poses), degrees.
double AngleBetween(const float a[12], const float b[12])
{
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            trace += static_cast<double>(a[i * 4 + k]) * b[i * 4 + k];
    return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180 / M_PI;
}

// A WarpPose (rotation rows, then t) as a 3 x 4 pose.
void PoseOf(const orvex::test::WarpPose& warp, float out[12])
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r * 4 + c] = warp.m[r * 3 + c];
        out[r * 4 + 3] = warp.m[9 + r];
    }
}

TEST(PoseRefinement, GaussNewtonConvergesAndTheQuarterTurnIsChosen)
{
    const float model[12] = {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0};
    const orvex::test::WarpPose warp = orvex::test::TargetPose(30, 25, 12, 0.5f, -0.3f);
    float truth[12];
    PoseOf(warp, truth);
    std::vector<float> image;
    Project(truth, model, 4, image);
    // A start a few degrees and a little distance off.
    float pose[12];
    PoseOf(orvex::test::TargetPose(33, 22, 12.4f, 0.45f, -0.25f), pose);
    const float error = refinePoseGaussNewton(pose, model, image.data(), 4, kK, 0.5f);
    EXPECT_LT(error, 4 * 0.25f);
    EXPECT_LT(AngleBetween(pose, truth), 0.2);
    EXPECT_NEAR(pose[11], truth[11], 0.05);
    // The quarter turn: a start turned by a half turn about the model's z
    // comes back to the true rotation.
    float turned[12];
    std::memcpy(turned, truth, sizeof(turned));
    for (int r = 0; r < 3; ++r)
    {
        turned[r * 4] = -truth[r * 4];
        turned[r * 4 + 1] = -truth[r * 4 + 1];
    }
    chooseInPlaneRotation(turned, model, image.data(), 4, kK);
    EXPECT_LT(AngleBetween(turned, truth), 1e-3);
    // Equal errors keep the earlier turn: a single point at the centre.
    const float centre[3] = {0, 0, 0};
    std::vector<float> one;
    Project(truth, centre, 1, one);
    float same[12];
    std::memcpy(same, truth, sizeof(same));
    chooseInPlaneRotation(same, centre, one.data(), 1, kK);
    EXPECT_LT(AngleBetween(same, truth), 1e-4);
}

TEST(PoseRefinement, FailuresGiveTheResetPose)
{
    const float reset[12] = {1, 0, 0, 10, 0, 1, 0, 10, 0, 0, 1, 10};
    // One point cannot fix six parameters: the normal matrix is singular.
    const float one[3] = {0, 0, 0};
    const float pixel[2] = {320, 240};
    float pose[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 5};
    EXPECT_EQ(refinePoseGaussNewton(pose, one, pixel, 1, kK, 0.5f), 1e10f);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pose[i], reset[i]) << i;
    // A point at Z = 0 (in the camera's plane) gives infinite terms, not
    // only NaN ones: that too is a failure, not a pose.
    const float model[12] = {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0};
    const float image[8] = {100, 100, 200, 100, 200, 200, 100, 200};
    float edge[12] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 1};  // corners 2 and 3 at Z = 0
    EXPECT_EQ(refinePoseGaussNewton(edge, model, image, 4, kK, 0.5f), 1e10f);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(edge[i], reset[i]) << i;
}

// The pipeline up to pose estimation on rendered frames.
class Estimation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
        const float none[5] = {};
        camera = createCameraMatlab(size, focal, principal, none, 2);
        for (Feature* stage : std::initializer_list<Feature*>{camera, thresholder, fiducials, simpleStage, targets})
            ASSERT_TRUE(driver.registerFeature(stage));
    }
    void Frame(const std::vector<orvex::test::PlacedMarker>& placed, PoseEstimator& estimator)
    {
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
        corners = frame.corners;
        image = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, frame.grey.pixels.data() + 640 * y,
                        640);
        targets->beginFrame();
        ASSERT_TRUE(thresholder->threshold(image.get()));
        ASSERT_TRUE(fiducials->detect(thresholder->getBinaryImage()));
        simpleStage->setThreshold(thresholder->getMeanThreshold());
        simpleStage->detect(fiducials->getFiducials(), image.get(), camera, targets);
        estimator.estimate(targets, camera);
    }
    // A marker's true pose: the texture's pose moved to the black square's centre.
    static void MarkerTruth(const orvex::test::MarkerTexture& texture, const orvex::test::WarpPose& warp, float out[12])
    {
        PoseOf(warp, out);
        const double mid = ((texture.blackMin + texture.blackMax) / 2 - texture.side / 2.0) / texture.side;
        const double X = mid, Y = -mid;
        for (int r = 0; r < 3; ++r)
            out[r * 4 + 3] += static_cast<float>(out[r * 4] * X + out[r * 4 + 1] * Y);
    }

    const orvex::test::WarpCamera lens;
    TrackerMain driver{nullptr};
    CameraMatlab* camera = nullptr;
    ThresholderNonUniform* thresholder = new ThresholderNonUniform();
    FiducialDetectorRect* fiducials = new FiducialDetectorRect();
    MarkerDetectorSimpleId* simpleStage = new MarkerDetectorSimpleId();
    TargetManagerDefault* targets = new TargetManagerDefault();
    SmartPtr<SharedImage> image;
    std::vector<std::array<double, 8>> corners;
};

TEST_F(Estimation, SingleMarkersGetTheirTruePoses)
{
    PoseEstimatorGN estimator;
    estimator.setOwner(&driver);
    ASSERT_TRUE(estimator.init());
    const orvex::test::MarkerTexture texture = orvex::test::SimpleIdMarkerTextureOfId(5);
    const float side = static_cast<float>((texture.blackMax - texture.blackMin) / texture.side);
    MarkerSimpleId* marker = MarkerSimpleId::create(5, side);
    TargetSingleMarker* target = targets->addMarker("five", marker);
    for (const auto& view : {std::array<float, 4>{0, 0, 160, 320}, std::array<float, 4>{75, 35, 200, 300},
                             std::array<float, 4>{200, 50, 120, 250}, std::array<float, 4>{310, 20, 90, 400}})
    {
        SCOPED_TRACE(view[0]);
        const orvex::test::WarpPose warp = orvex::test::MarkerPose(texture, lens, view[2], view[0], view[1], view[3], 240);
        Frame({{&texture, warp}}, estimator);
        ASSERT_EQ(targets->foundTargets().size(), 1u);
        EXPECT_EQ(marker->flags & (kMarkerPoseComputed | kMarkerPoseStored), kMarkerPoseComputed | kMarkerPoseStored);
        float truth[12], pose[12];
        MarkerTruth(texture, warp, truth);
        ASSERT_TRUE(target->getPose(pose, false));
        const float estimated[12] = {pose[0], pose[1], pose[2], pose[9],  pose[3], pose[4],
                                     pose[5], pose[10], pose[6], pose[7], pose[8], pose[11]};
        EXPECT_LT(AngleBetween(estimated, truth), 1.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(estimated[i * 4 + 3], truth[i * 4 + 3], 0.01 * std::fabs(truth[11])) << i;
    }
    // Re-found by the follower (pose computed, not detected): refined from
    // the stored pose, its homography unused.
    const orvex::test::WarpPose warp = orvex::test::MarkerPose(texture, lens, 150, 40, 30, 320, 240);
    float truth[12];
    MarkerTruth(texture, warp, truth);
    targets->beginFrame();
    std::memcpy(marker->data->pose, truth, sizeof(truth));
    marker->data->pose[3] += 0.01f;
    for (float& h : marker->data->homography)
        h = std::numeric_limits<float>::quiet_NaN();
    const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers({{&texture, warp}}, lens, orvex::test::MarkerFrameOptions());
    for (int k = 0; k < 4; ++k)
    {
        marker->data->corners[k][0] = static_cast<float>(frame.corners[0][2 * k]);
        marker->data->corners[k][1] = static_cast<float>(frame.corners[0][2 * k + 1]);
    }
    marker->orientation = 0;
    marker->flags = kMarkerFloatValid | kMarkerPoseComputed;
    ASSERT_TRUE(targets->reportMarkerFound(marker));
    estimator.estimate(targets, camera);
    ASSERT_EQ(targets->foundTargets().size(), 1u);
    EXPECT_LT(AngleBetween(marker->data->pose, truth), 0.5);
    EXPECT_NEAR(marker->data->pose[3], truth[3], 0.005);
}

TEST_F(Estimation, AMultiMarkerTargetFromItsVisibleMembers)
{
    PoseEstimatorGNMulti estimator;
    estimator.setOwner(&driver);
    ASSERT_TRUE(estimator.init());
    // Four simple-id markers on one card, 1.2 apart (their printed sheets touch no other).
    const int32_t ids[4] = {11, 12, 13, 14};
    std::vector<orvex::test::MarkerTexture> textures;
    for (int32_t id : ids)
        textures.push_back(orvex::test::SimpleIdMarkerTextureOfId(id));
    const float side = static_cast<float>((textures[0].blackMax - textures[0].blackMin) / textures[0].side);
    auto* card = new TargetMultiMarker("card");
    const float offsets[4][3] = {{-0.6f, 0.6f, 0}, {0.6f, 0.6f, 0}, {0.6f, -0.6f, 0}, {-0.6f, -0.6f, 0}};
    const float right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(card->addMember(MarkerSimpleId::create(ids[i], side), offsets[i], right, up, 0));
    ASSERT_TRUE(targets->addTarget(card));
    // The card's pose; each member's texture placed at its offset.
    const orvex::test::WarpPose cardPose = orvex::test::TargetPose(25, 30, 7.0f, 0.1f, -0.05f);
    std::vector<orvex::test::PlacedMarker> placed;
    for (int i = 0; i < 4; ++i)
    {
        orvex::test::WarpPose member = cardPose;
        // The member's texture centre sits at its offset minus the black square's half-texel shift.
        const double mid = ((textures[i].blackMin + textures[i].blackMax) / 2 - textures[i].side / 2.0) / textures[i].side;
        const double X = offsets[i][0] - mid, Y = offsets[i][1] + mid;
        for (int r = 0; r < 3; ++r)
            member.m[9 + r] = static_cast<float>(cardPose.m[9 + r] + cardPose.m[r * 3] * X + cardPose.m[r * 3 + 1] * Y);
        placed.push_back({&textures[static_cast<size_t>(i)], member});
    }
    Frame(placed, estimator);
    ASSERT_EQ(targets->foundMultiMarkers().size(), 4u);
    ASSERT_EQ(targets->foundTargets().size(), 1u);
    EXPECT_EQ(estimator.pointCount(), 16);
    float truth[12], pose[12];
    PoseOf(cardPose, truth);
    ASSERT_TRUE(card->getPose(pose, false));
    const float estimated[12] = {pose[0], pose[1], pose[2], pose[9], pose[3], pose[4],
                                 pose[5], pose[10], pose[6], pose[7], pose[8], pose[11]};
    EXPECT_LT(AngleBetween(estimated, truth), 1.0);
    const double distance = std::sqrt(truth[3] * truth[3] + truth[7] * truth[7] + truth[11] * truth[11]);
    const double off = std::sqrt(std::pow(estimated[3] - truth[3], 2) + std::pow(estimated[7] - truth[7], 2) +
                                 std::pow(estimated[11] - truth[11], 2));
    EXPECT_LT(off, 0.01 * distance);
}

// Many members thin out to about 2,000 correspondences: four corners a
// member below 1,000 members, three from 1,000, two from 1,500, one from
// 2,000 (the cap checked before each member, so up to 2,003).
TEST(MultiMarkerPoints, ManyMembersAreThinnedToTheCap)
{
    const float size[2] = {640, 480}, focal[2] = {500, 500}, principal[2] = {320, 240}, none[5] = {};
    std::unique_ptr<CameraMatlab> camera(createCameraMatlab(size, focal, principal, none, 2));
    float truth[12];
    PoseOf(orvex::test::TargetPose(10, 20, 8, 0.1f, 0.2f), truth);
    float k[9];
    camera->getIntrinsics(k);
    const struct
    {
        int32_t members;
        int32_t points;
    } cases[] = {{10, 40}, {999, 2000}, {1000, 2001}, {1500, 2000}, {2000, 2000}, {2100, 2000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.members);
        TargetMultiMarker target("many");
        const float right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
        for (int32_t i = 0; i < c.members; ++i)
        {
            const float offset[3] = {-2.0f + 0.09f * static_cast<float>(i % 45), -2.0f + 0.09f * static_cast<float>(i / 45), 0};
            target.addMember(MarkerSimpleId::create(i % 512, 0.05f), offset, right, up, 0);
        }
        KitVector<const MultiMarkerMember*> taken;
        for (const MultiMarkerMember& member : target.members)
        {
            Marker& marker = *member.marker;
            std::vector<float> image;
            Project(truth, &member.corners[0][0], 4, image);
            for (int corner = 0; corner < 4; ++corner)
            {
                marker.data->corners[corner][0] = image[2 * corner];
                marker.data->corners[corner][1] = image[2 * corner + 1];
            }
            ASSERT_TRUE(homographyFromSquare(&marker.data->corners[0][0], marker.data->homography));
            marker.flags = kMarkerFloatValid | kMarkerDetected;
            marker.candidateArea = 100;
            taken.pushBack(&member);
        }
        target.members[0].marker->candidateArea = 200;  // the reference
        PoseEstimatorGNMulti estimator;
        float pose[12];
        const float error = estimator.estimateMultiTargetPose(taken, *camera, pose);
        EXPECT_EQ(estimator.pointCount(), c.points);
        EXPECT_LT(error, 1.0f);
        EXPECT_LT(AngleBetween(pose, truth), 0.05);
        EXPECT_NEAR(pose[11], truth[11], 0.01);
    }
}
}
