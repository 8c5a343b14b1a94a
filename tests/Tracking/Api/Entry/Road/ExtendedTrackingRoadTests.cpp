// Extended tracking through the C interface, in a process of its own: a
// drawn target lies on the table-top scene's table, its signed data set
// written by the data-set tool (its key in the kit's key folder); the
// stand-in phone's back camera, its lens reported, looks at the target,
// slides away over the table until the target has left the view, and comes
// back. With extended tracking on, the kit's coupler grows the map from the
// target's poses (the 3-D features the scene's true points the camera sees,
// given as the couplers' feature source), the SLAM tracker follows on it,
// and the frame states report the target extended-tracked at its true pose
// while it is out of view, and tracked again when it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Image.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "tests/support/DrawnTargetDataSet.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/StandInPhone.h"
#include "tests/support/TrackingSequences.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX::capi;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

constexpr int32_t kAbsolute = 2;
constexpr int32_t kImageTargetCode = 1, kObjectTrackerCode = 7;
constexpr int32_t kTracked = 3, kExtendedTracked = 4;

// The scene's true surface points the camera of the current frame sees, in
// the target's frame (the map's: the coupler's poses are the target's), with
// a small uncertainty and the camera's normalised image coordinates.
class VisiblePoints final : public VRIX::KitRefCounted
{
public:
    class Face final : public VRIX::I3DFeatureSet
    {
    public:
        Face(VisiblePoints* owner, const VRIX::InterfaceTable& table) : VRIX::I3DFeatureSet(owner, table), m_Owner(*owner)
        {
        }
        bool collectPoints(VRIX::KitVector<VRIX::FeaturePoint3D>& out) override
        {
            out.clear();
            const int32_t k = m_Owner.current.load(std::memory_order_acquire);
            if (k < 0 || k >= int32_t(m_Owner.perFrame.size()))
                return false;
            for (const VRIX::FeaturePoint3D& f : m_Owner.perFrame[size_t(k)])
                out.pushBack(f);
            return !out.empty();
        }

    private:
        VisiblePoints& m_Owner;
    };
    VisiblePoints() : face(this, table) {}

    VRIX::InterfaceTable table;
    Face face;
    std::vector<std::vector<VRIX::FeaturePoint3D>> perFrame;
    std::atomic<int32_t> current{-1};
};

class ExtendedTrackingRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("extended-tracking-road-"); }
    void TearDown() override
    {
        VRIX::SetDefaultFeatureSource(nullptr);
        phone.unplug();
    }

    orvex::test::StandInPhone phone;
    FrameState records{};
};

TEST_F(ExtendedTrackingRoad, TheTargetStaysExtendedTrackedOnTheMapItsPosesGrew)
{
    // The target: a drawn card 0.3 wide on the table, away from the boxes.
    // The table top's texture is the close camera's (the room's 220 texels a
    // unit): at 0.7 m the orbit scenes' 60 leave the table without detail.
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SlamTableTop table = orvex::test::MakeTableTopRoom(5);
    const orvex::test::TableTopTarget target =
        orvex::test::PlaceTableTopTarget(table, drawn.texture, drawn.width, drawn.height, 0.9, -0.9, 0.3);

    // Its signed data set.
    std::string error;
    ASSERT_TRUE(orvex::test::WriteDrawnTargetDataSet(phone.root, "table", "card", drawn, target.width, error)) << error;

    // The path: looking at the card from 0.7 away, then the point looked at
    // slides 0.9 over the table (the card leaves the view) and back.
    const VRIX::CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::WarpCamera lens;  // 640 x 480, f 500, centred: the SLAM camera's
    phone.calibrate(lens);
    const SlamVec3 start{0.9, -0.9, 0.0}, end{0.1, -0.5, 0.0}, behind{0.0, -0.45, 0.55};
    constexpr int32_t kHold = 10, kSlide = 90;
    std::vector<SlamPose> path;
    auto at = [&](double s) {
        const SlamVec3 look{start.x + s * (end.x - start.x), start.y + s * (end.y - start.y), 0.0};
        return SlamPose::lookAt({look.x + behind.x, look.y + behind.y, behind.z}, look);
    };
    for (int32_t k = 0; k < kHold; ++k)
        path.push_back(at(0.0));
    for (int32_t k = 1; k <= kSlide; ++k)
        path.push_back(at(double(k) / kSlide));
    for (int32_t k = kSlide - 1; k >= 0; --k)
        path.push_back(at(double(k) / kSlide));

    // Independent facts: where the card is in each frame's view.
    auto cardInView = [&](const SlamPose& pose) {
        int32_t inside = 0;
        for (int32_t c = 0; c < 4; ++c)
        {
            float corner[3];
            drawn.corner(c, corner);
            const double scale = target.width / drawn.size[0];
            const SlamVec3 world{0.9 + corner[0] * scale, -0.9 + corner[1] * scale, 0.001};
            const SlamVec3 p = pose.toCamera(world);
            const double u = camera.focalX * p.x / p.z + camera.principalX;
            const double v = camera.focalY * p.y / p.z + camera.principalY;
            inside += p.z > 0 && u >= 0 && v >= 0 && u < camera.width && v < camera.height ? 1 : 0;
        }
        return inside;
    };

    // The features: the true map's points (and the card's own) each frame sees.
    orvex::test::TableTopMapOptions options;
    options.noise = 0.0;
    options.density = 400.0;
    const orvex::test::TableTopTrueMap truth = orvex::test::MakeTableTopTrueMap(table, options);
    std::vector<SlamVec3> points;
    for (const orvex::test::TrueMapPoint& p : truth.map.points)
        points.push_back({p.position[0], p.position[1], p.position[2]});
    for (int32_t i = 0; i < 12; ++i)
        for (int32_t j = 0; j < 9; ++j)
            points.push_back({0.9 - target.width / 2 + target.width * (i + 0.5) / 12,
                              -0.9 - target.height / 2 + target.height * (j + 0.5) / 9, 0.001});
    VisiblePoints features;
    for (const SlamPose& pose : path)
    {
        std::vector<VRIX::FeaturePoint3D> seen;
        for (const SlamVec3& world : points)
        {
            const SlamVec3 c = pose.toCamera(world);
            if (c.z <= 0.05)
                continue;
            const double u = camera.focalX * c.x / c.z + camera.principalX;
            const double v = camera.focalY * c.y / c.z + camera.principalY;
            if (u < 0 || v < 0 || u >= camera.width || v >= camera.height ||
                !orvex::test::SeesPoint(table.scene, pose, world))
                continue;
            const SlamVec3 t = target.targetFromWorld.toCamera(world);
            VRIX::FeaturePoint3D f{};
            f.position[0] = float(t.x), f.position[1] = float(t.y), f.position[2] = float(t.z);
            f.deviation = 0.002f;
            f.valid = 1;
            f.image[0] = float(c.x / c.z);
            f.image[1] = float(c.y / c.z);
            seen.push_back(f);
        }
        features.perFrame.push_back(std::move(seen));
    }
    VRIX::SetDefaultFeatureSource(&features.face);

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    void* set = objectTrackerCreateDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(dataSetLoad((phone.root / "table.xml").c_str(), kAbsolute, set), 1);
    ImageTargetData card{};
    ASSERT_EQ(dataSetGetTrackablesOfType(kImageTargetCode, &card, 1, set), 1);
    ASSERT_EQ(objectTrackerActivateDataSet(set), 1);
    ASSERT_EQ(startExtendedTracking(set, card.id), 1);
    initFrameState(&records);
    ASSERT_EQ(cameraDeviceInitCamera(0), 1);
    ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);
    ASSERT_EQ(cameraDeviceStartCamera(), 1);
    ASSERT_EQ(objectTrackerStart(), 1);

    auto frame = [&](int32_t k) {
        features.current.store(k, std::memory_order_release);
        const VRIX::ImageBuffer grey = orvex::test::RenderGrey(table.scene, camera, path[size_t(k)]);
        phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                        grey.height()));
        return orvex::test::NextFrameState(records);
    };
    // The first view held until the card is tracked (the detector works on
    // a thread of its own: the wait is by time).
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            const TrackableResultData* r = frame(0) ? orvex::test::RecordOf(records, card.id) : nullptr;
            return r != nullptr && r->status == kTracked;
        },
        60.0, std::chrono::microseconds(0)));

    // Along the path: each frame's status and its pose's error.
    struct Seen
    {
        int32_t status = 0;
        double centre = 0, degrees = 0;
    };
    std::vector<Seen> seen;
    for (int32_t k = 0; k < int32_t(path.size()); ++k)
    {
        ASSERT_TRUE(frame(k)) << k;
        Seen s;
        if (const TrackableResultData* r = orvex::test::RecordOf(records, card.id))
        {
            s.status = r->status;
            float pose[12];
            orvex::test::PoseOfRecord(r->pose, pose);
            const SlamPose truthPose = target.cameraFromTarget(path[size_t(k)]);
            s.centre = orvex::test::CentreDistance(SlamPose::of(pose), truthPose);
            s.degrees = orvex::test::RotationDegrees(SlamPose::of(pose), truthPose);
        }
        seen.push_back(s);
    }
    std::string report;
    for (int32_t k = 0; k < int32_t(seen.size()); ++k)
        report += std::to_string(k) + ":" + std::to_string(seen[size_t(k)].status) + "/" +
                  std::to_string(cardInView(path[size_t(k)])) + "/" + std::to_string(seen[size_t(k)].centre) + "/" +
                  std::to_string(seen[size_t(k)].degrees) + " ";
    // While the whole card is in view it is tracked; once it is out of view
    // it is extended-tracked within 1 cm and 1 degree of the truth.
    int32_t extended = 0, outOfView = 0;
    double worstCentre = 0, worstDegrees = 0;
    for (int32_t k = 0; k < int32_t(seen.size()); ++k)
    {
        const int32_t inView = cardInView(path[size_t(k)]);
        if (inView == 4 && (k < kHold || k >= int32_t(seen.size()) - kHold))
        {
            EXPECT_EQ(seen[size_t(k)].status, kTracked) << k;
        }
        if (inView != 0)
            continue;
        ++outOfView;
        EXPECT_EQ(seen[size_t(k)].status, kExtendedTracked) << k;
        if (seen[size_t(k)].status != kExtendedTracked)
            continue;
        ++extended;
        worstCentre = std::max(worstCentre, seen[size_t(k)].centre);
        worstDegrees = std::max(worstDegrees, seen[size_t(k)].degrees);
        EXPECT_LT(seen[size_t(k)].centre, 0.01) << k;
        EXPECT_LT(seen[size_t(k)].degrees, 1.0) << k;
    }
    EXPECT_GT(outOfView, 20);
    EXPECT_EQ(extended, outOfView);
    EXPECT_EQ(seen.back().status, kTracked);
    std::cout << report << "\nout of view: " << outOfView << " frames, worst " << worstCentre * 1000 << " mm and "
              << worstDegrees << " degrees\n";

    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    EXPECT_EQ(stopExtendedTracking(set, card.id), 1);
    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
    vrixDeinit();
}
}
