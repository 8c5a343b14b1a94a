// A cylinder target as a data set holds it, against the cylinder the test
// camera sees: the loaded parts' keypoints and edgels lie where the
// renderer draws their texels, and the target is followed along an orbit
// with its side and caps to choose from and the contour searches on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "tests/support/CylinderScenes.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/WarpedFrames.h"

using namespace VRIX;
using namespace VRIX::NaturalFeatures;
using orvex::test::DatasetTarget;

namespace
{
// A can of radius 1 and height 2 with a 512 x 168 side texture (about one
// texel a pixel at the orbit's distance) and 128-texel caps.
class CylinderTrackingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        DatasetTarget can;
        can.element = "CylinderTarget";
        can.name = "can";
        can.seed = 11;
        can.width = 512;
        can.height = 168;
        can.keypointBudget = 200;
        can.sideLength = 2.0f;
        can.topDiameter = 2.0f;
        can.bottomDiameter = 2.0f;
        can.capSide = 128;
        writer->add(can);
        scene.r0 = scene.r1 = 1.0f;
        scene.h = 2.0f;
        scene.texture = writer->texture("can");
        scene.textureWidth = can.width;
        scene.textureHeight = can.height;
        scene.capSide = can.capSide;
        scene.topTexture = writer->partTexture("can", "Lid.Top");
        scene.bottomTexture = writer->partTexture("can", "Base");
        dataPath = writer->write(folder.path(""), "set");
        load();
    }
    // The data set loaded afresh: the can not tracked yet.
    void load()
    {
        set = SmartPtr<DuridazAZO5_DataSet>(new DuridazAZO5_DataSet());
        ASSERT_TRUE(set->findInterface<IDataSet>()->load(StoragePath(dataPath.c_str(), kStorageFull)));
        ASSERT_EQ(set->objectTargets().size(), 1u);
        object = set->objectTargets()[0];
        ASSERT_EQ(object->partCount(), 3u);
    }
    void TearDown() override { orvex::test::RemoveDataSetKey(); }

    const ObjectTargetPart* part(const char* name) const
    {
        for (uint64_t i = 0; i < object->partCount(); ++i)
            if (std::string(object->part(i).target->name().c_str()) == name)
                return &object->part(i);
        return nullptr;
    }
    bool project(const orvex::test::WarpPose& pose, const float P[3], float out[2]) const
    {
        const float* m = pose.m;
        const float X = m[0] * P[0] + m[1] * P[1] + m[2] * P[2] + m[9];
        const float Y = m[3] * P[0] + m[4] * P[1] + m[5] * P[2] + m[10];
        const float Z = m[6] * P[0] + m[7] * P[1] + m[8] * P[2] + m[11];
        out[0] = view.fx * X / Z + view.cx;
        out[1] = view.fy * Y / Z + view.cy;
        return Z > 0.0f;
    }
    // Seen from the pose's camera within 60 degrees of the surface normal.
    static bool facing(const orvex::test::WarpPose& pose, const float P[3], const float normal[3])
    {
        const float* m = pose.m;
        float to[3], length = 0.0f, dot = 0.0f;
        for (int j = 0; j < 3; ++j)
        {
            to[j] = -(m[j] * m[9] + m[3 + j] * m[10] + m[6 + j] * m[11]) - P[j];
            length += to[j] * to[j];
            dot += to[j] * normal[j];
        }
        return dot > 0.5f * std::sqrt(length);
    }

    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    orvex::test::CylinderScene scene;
    orvex::test::WarpCamera camera;  // the renderer's
    orvex::test::WarpCamera view = orvex::test::TrackerCamera(camera);
    // The can followed along a camera path (frame i of n): the checks below.
    void follow(const char* name, orvex::test::WarpPose (*path)(int32_t, int32_t, float), bool capJoins);

    std::string dataPath;
    SmartPtr<DuridazAZO5_DataSet> set;
    TrackerObjectTarget* object = nullptr;
};

// Every part's keypoints show their texel's grey where the renderer draws
// the can, from the side and from above and below; its edgels lie across
// the rendered image's gradients.
TEST_F(CylinderTrackingTest, LoadedPartsLieWhereTheCanIsDrawn)
{
    const struct
    {
        const char* part;
        float azimuth, elevation;
    } sights[] = {{"Side", 30.0f, 10.0f}, {"Side", 200.0f, -5.0f}, {"Lid.Top", 40.0f, 70.0f}, {"Base", 120.0f, -70.0f}};
    for (const auto& sight : sights)
    {
        SCOPED_TRACE(sight.part);
        const ObjectTargetPart* p = part(sight.part);
        ASSERT_NE(p, nullptr);
        const orvex::test::WarpPose pose = orvex::test::CylinderViewPose(sight.azimuth, sight.elevation, 6.0f, 2.0f);
        const orvex::test::GreyFrame frame = scene.render(pose, camera);
        const std::vector<uint8_t>& texture = writer->partTexture("can", sight.part);
        const int32_t width = std::string(sight.part) == "Side" ? 512 : 128;
        const auto grey = [&](float x, float y) {
            return static_cast<float>(frame.pixels[static_cast<size_t>(std::lround(y)) * frame.width +
                                                   static_cast<size_t>(std::lround(x))]);
        };
        const auto inside = [&](const float q[2]) {
            return q[0] >= 2.0f && q[1] >= 2.0f && q[0] < frame.width - 3.0f && q[1] < frame.height - 3.0f;
        };
        // Keypoints (corners): the rendered grey is the texel's, and far
        // from the texels two steps beside it.
        const int32_t rows = static_cast<int32_t>(texture.size()) / width;
        const auto difference = [&](int32_t du, int32_t dv, int32_t& seen) {
            double sum = 0.0;
            seen = 0;
            for (const TargetFeature& f : p->target->featureSet().features())
            {
                float q[2];
                if (!facing(pose, f.P, f.normal) || !project(pose, f.P, q) || !inside(q))
                    continue;
                const int32_t u = std::clamp(static_cast<int32_t>(f.u) + du, 0, width - 1);
                const int32_t v = std::clamp(static_cast<int32_t>(f.v) + dv, 0, rows - 1);
                sum += std::fabs(grey(q[0], q[1]) - texture[static_cast<size_t>(v) * width + u]);
                ++seen;
            }
            return seen > 0 ? sum / seen : 1e9;
        };
        int32_t seen = 0, ignored = 0;
        const double at = difference(0, 0, seen);
        ASSERT_GT(seen, 8);
        EXPECT_LT(at, 30.0);
        for (const int32_t step : {-2, 2})
        {
            EXPECT_LT(at, 0.7 * difference(step, 0, ignored)) << step;
            EXPECT_LT(at, 0.7 * difference(0, step, ignored)) << step;
        }
        // Edgels: the rendered gradient at P runs across the edge P -> Q.
        std::vector<float> along;
        for (const TargetEdgel& e : p->target->edgelSet().working)
        {
            float a[2], b[2];
            if (!facing(pose, e.P, e.normal) || !project(pose, e.P, a) || !project(pose, e.Q, b) || !inside(a))
                continue;
            const float gx = grey(a[0] + 1, a[1]) - grey(a[0] - 1, a[1]), gy = grey(a[0], a[1] + 1) - grey(a[0], a[1] - 1);
            const float dx = b[0] - a[0], dy = b[1] - a[1];
            const float norms = std::hypot(gx, gy) * std::hypot(dx, dy);
            if (norms > 0.0f && std::hypot(gx, gy) > 20.0f)
                along.push_back(std::fabs(gx * dx + gy * dy) / norms);
        }
        ASSERT_GT(along.size(), 20u);
        std::sort(along.begin(), along.end());
        EXPECT_LT(along[along.size() / 2], 0.35f) << "the median edgel runs along its rendered edge";
    }
    // The side's points are on the surface with outward normals across
    // their steps; the caps' on their discs facing away from the can.
    for (const TargetFeature& f : part("Side")->target->featureSet().features())
    {
        EXPECT_NEAR(std::hypot(f.P[0], f.P[1]), 1.0f, 1e-5f);
        EXPECT_NEAR(f.normal[0] * f.axisU[0] + f.normal[1] * f.axisU[1] + f.normal[2] * f.axisU[2], 0.0f, 1e-6f);
        EXPECT_GT(f.axisV[2], 0.0f) << "a step against v goes up the side";
    }
    for (const TargetFeature& f : part("Base")->target->featureSet().features())
    {
        EXPECT_EQ(f.P[2], 0.0f);
        EXPECT_EQ(f.normal[2], -1.0f);
        EXPECT_LE(std::hypot(f.P[0], f.P[1]), 1.0f);
    }
}

struct PathRun
{
    std::vector<float> errors;  // -1: not tracked
    int32_t tracked = 0, contoured = 0, bothLines = 0, rimMatched = 0, capChosen = 0;
};

// The can's outline under a pose against the truth: the mean distance of
// its four silhouette ends (the true pose's) in pixels.
float OutlineError(const orvex::test::WarpCamera& camera, const float pose[12], const orvex::test::WarpPose& truth)
{
    CylinderGeometry exact(1.0f, 1.0f, 2.0f);
    if (!exact.update(truth.m))
        return 1e9f;
    float sum = 0.0f;
    for (uint64_t i = 0; i < 4; ++i)
    {
        const float P[3] = {exact.silhouetteEnds[i].x, exact.silhouetteEnds[i].y, exact.silhouetteEnds[i].z};
        float q[2][2];
        const float* poses[2] = {pose, truth.m};
        for (int k = 0; k < 2; ++k)
        {
            const float* m = poses[k];
            const float X = m[0] * P[0] + m[1] * P[1] + m[2] * P[2] + m[9];
            const float Y = m[3] * P[0] + m[4] * P[1] + m[5] * P[2] + m[10];
            const float Z = m[6] * P[0] + m[7] * P[1] + m[8] * P[2] + m[11];
            q[k][0] = camera.fx * X / Z + camera.cx;
            q[k][1] = camera.fy * Y / Z + camera.cy;
        }
        sum += std::hypot(q[0][0] - q[1][0], q[0][1] - q[1][1]);
    }
    return sum / 4.0f;
}

// Along the orbit (azimuth 0 to 90 degrees at elevation 15) and the tilt
// (elevation 0 to 40 degrees, where the lid comes to face the camera well
// enough to join the side), distance 6, from the detector's pose a few
// pixels off, silhouettes and rims searched and the silhouettes refining
// the pose: every frame tracked, the contours searched from the appearance
// pose in most frames with both silhouettes found, the bottom rim matched,
// and the outline within 3 pixels at the median.
void CylinderTrackingTest::follow(const char* name, orvex::test::WarpPose (*path)(int32_t, int32_t, float),
                                 bool capJoins)
{
    {
        auto core = std::make_unique<TrackingCore>();
        CameraCalibration calibration;
        view.fill(calibration);
        core->setCalibration(calibration);
        core->silhouetteContours = 1;
        core->rimContours = 1;
        core->silhouetteRefinement = 1;
        TargetTrackingState& state = object->trackingState();
        const int32_t frames = 40;
        PathRun run;
        bool tracked = false;
        for (int32_t i = 0; i < frames; ++i)
        {
            const orvex::test::WarpPose truth = path(i, frames, 2.0f);
            orvex::test::WarpPyramid pyramid;
            orvex::test::MakePyramid(scene.render(truth, camera), 4, pyramid);
            FramePyramid frame;
            frame.levelCount = pyramid.count;
            for (int32_t l = 0; l < pyramid.count; ++l)
                frame.levels[l] = pyramid.pointers[l];
            core->prepareFrame(frame);
            if (i == 0)
            {
                Pose34 detected;
                std::copy(truth.m, truth.m + 12, detected.m);
                detected.m[9] += 4.0f * detected.m[11] / view.fx;
                detected.m[10] += 3.0f * detected.m[11] / view.fy;
                state.pose = detected;
                state.addHypothesis(detected.m, KitString("DetectorNFT5"));
            }
            else if (tracked)
                state.addHypothesis(state.pose.m, KitString("Tracker"));
            else
                break;
            tracked = object->track(*core, nullptr);
            core->appearanceWarper.setReady();
            run.errors.push_back(tracked ? OutlineError(view, state.pose.m, truth) : -1.0f);
            run.tracked += tracked ? 1 : 0;
            const bool contoured = tracked && state.appearanceFound != 0;
            run.contoured += contoured ? 1 : 0;
            run.bothLines += contoured && core->coneTracker.bothFound != 0 ? 1 : 0;
            bool rim = false;
            for (const RimPoint& p : core->coneTracker.rims[0])
                rim = rim || (p.visible != 0 && !p.found.empty());
            run.rimMatched += contoured && rim ? 1 : 0;
            run.capChosen += state.members.size() > 1 ? 1 : 0;
        }
        EXPECT_EQ(run.tracked, frames);
        EXPECT_GE(run.contoured, frames * 3 / 4);
        EXPECT_GE(run.bothLines, run.contoured * 3 / 4);
        EXPECT_GE(run.rimMatched, run.contoured / 2);
        if (capJoins)
            EXPECT_GT(run.capChosen, 0);
        else
            EXPECT_EQ(run.capChosen, 0);
        std::vector<float> kept;
        for (float e : run.errors)
            if (e >= 0.0f)
                kept.push_back(e);
        ASSERT_FALSE(kept.empty());
        std::sort(kept.begin(), kept.end());
        EXPECT_LT(kept[kept.size() / 2], 3.0f);
        std::printf("%s: tracked %d of %d, contours %d, both lines %d, rim %d, two parts %d, outline median %.2f px, "
                    "90th %.2f px\n",
                    name, run.tracked, frames, run.contoured, run.bothLines, run.rimMatched, run.capChosen,
                    kept[kept.size() / 2], kept[std::min(kept.size() - 1, kept.size() * 9 / 10)]);
    }
}

TEST_F(CylinderTrackingTest, TheCanIsFollowedAlongItsOrbit)
{
    follow("orbit", orvex::test::CylinderOrbitPose, false);
}

TEST_F(CylinderTrackingTest, TheLidJoinsTheSideAsTheCameraTiltsOverTheCan)
{
    follow("tilt", orvex::test::CylinderTiltPose, true);
}
}
