// The smart-terrain tracker through the C interface, in a process of its
// own: a drawn target lies on the table-top room's table, its signed data
// set written by the data-set tool; a reconstruction from that target (its
// box as occluder, an offset, an area, a padding) is added and started, the
// tracker started, and the stand-in phone's back camera orbits the table
// once, then passes along its south edge: the frame states carry the
// table's surface (its outline out to the edge where the pass saw it) and
// the boxes' props, measured in each frame against the scene's truth, with
// the SLAM map's own point error (read from the kit's map store after the
// run) as the scale of what is reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Image.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/SmartTerrain/Hooks/TerrainConstants.h"
#include "Tracking/SmartTerrain/Tracker/SmartTerrainGraphTracker.h"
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
constexpr int32_t kImageTargetCode = 1, kObjectTrackerCode = 7, kSmartTerrainCode = 10;
// A record's TRACKED: what a smart-terrain result's status 1 shows as.
constexpr int32_t kTracked = 3;
// The terrain grid's cell at the reconstruction's millimetre scale (the
// preset's 20 units).
constexpr double kCell = 0.020;
constexpr double kDegrees = 57.29577951308232;

// The orbit: a circle 1.3 m from the table's centre and 1.1 m above it,
// looking at the centre, held still at its start (the card nearest) for
// half a second, easing into 0.5 rad/s over half a second, once round.
std::vector<SlamPose> TableOrbit()
{
    constexpr int32_t kHold = 15, kEase = 15;
    constexpr double kRadius = 1.3, kHeight = 1.1, kStart = -1.0, kRate = 0.5 / 30.0;
    auto travelled = [](double u) {
        return u <= 0 ? 0.0 : u < kEase ? u / 2 - kEase / (2 * M_PI) * std::sin(M_PI * u / kEase) : kEase / 2.0 + (u - kEase);
    };
    std::vector<SlamPose> path;
    for (int32_t k = 0;; ++k)
    {
        const double turned = kRate * travelled(k - kHold);
        if (turned > 2 * M_PI)
            break;
        const double a = kStart + turned;
        path.push_back(SlamPose::lookAt({kRadius * std::cos(a), kRadius * std::sin(a), kHeight}, {0, 0, 0}));
    }
    return path;
}

// After the orbit, a pass along the table's south edge as a user scanning
// it would make: down and out to 0.4 m beyond the edge and 0.7 m above the
// table, looking 0.5 m in, then along the edge for 1.3 m, each leg eased
// in and out, then held. From there the edge is seen at 2-3 mm a pixel,
// finer than the terrain's 5 mm.
void AppendEdgePass(std::vector<SlamPose>& path)
{
    constexpr int32_t kDescent = 45, kSweep = 110, kHold = 30;
    constexpr double kStartX = 0.7, kEndX = -0.6;
    const SlamPose last = path.back();
    const SlamVec3 from = last.centre(), to{kStartX, -1.9, 0.7};
    const SlamVec3 lookFrom{0, 0, 0}, lookTo{kStartX, -1.0, 0};
    auto eased = [](double u) { return u * u * (3 - 2 * u); };
    auto mix = [](SlamVec3 a, SlamVec3 b, double s) {
        return SlamVec3{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
    };
    for (int32_t k = 1; k <= kDescent; ++k)
    {
        const double s = eased(double(k) / kDescent);
        path.push_back(SlamPose::lookAt(mix(from, to, s), mix(lookFrom, lookTo, s)));
    }
    for (int32_t k = 1; k <= kSweep; ++k)
    {
        const double x = kStartX + (kEndX - kStartX) * eased(double(k) / kSweep);
        path.push_back(SlamPose::lookAt({x, -1.9, 0.7}, {x, -1.0, 0}));
    }
    // Held at its end while the last keyframe is built into the surface.
    for (int32_t k = 0; k < kHold; ++k)
        path.push_back(path.back());
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

// The kit's own smart-terrain tracker behind the C interface.
VRIX::SmartTerrain::SmartTerrainGraphTracker* KitTerrainTracker()
{
    auto* tracker = static_cast<VRIX::SmartTerrainTracker*>(
        VRIX::TrackerManager::instance().getTracker(VRIX::SmartTerrainTracker::getClassType()));
    auto* bridge = tracker != nullptr ? VRIX::TypeCast<VRIX::SmartTerrain::SmartTerrainTrackerBridge>(tracker->bridge())
                                      : nullptr;
    return bridge != nullptr ? VRIX::TypeCast<VRIX::SmartTerrain::SmartTerrainGraphTracker>(bridge->tracker())
                             : nullptr;
}

// Whether the SLAM tracker tracked the graph's last frame: its camera pose
// (flag 0x4) among the poses of the newest time in the store, that time
// newer than the last frame's.
bool SlamTracked(VRIX::NodeGraph& graph, int64_t& last)
{
    VRIX::SmartPtr<VRIX::AttributeList> poses = graph.store().queryByType(VRIX::AttributePose::typeId());
    int64_t newest = last;
    bool tracked = false;
    for (uint64_t i = 0; poses && i < poses->size(); ++i)
    {
        const auto* pose = VRIX::TypeCast<const VRIX::AttributePose>(poses->at(i));
        const int64_t time = pose != nullptr ? pose->dataTime().toNanoseconds() : 0;
        if (pose == nullptr || time <= last)
            continue;
        if (time > newest)
        {
            newest = time;
            tracked = false;
        }
        if (time == newest && pose->source() == "SLAMTracker" && pose->hasFlags(0x4))
            tracked = true;
    }
    last = newest;
    return tracked;
}

// The newest camera picture's time in the graph's store.
int64_t NewestCameraImageTime(VRIX::NodeGraph& graph)
{
    VRIX::SmartPtr<VRIX::AttributeList> images = graph.store().queryByType(VRIX::AttributeImage::typeId());
    int64_t newest = 0;
    for (uint64_t i = 0; images && i < images->size(); ++i)
        newest = std::max(newest, images->at(i)->dataTime().toNanoseconds());
    return newest;
}

// f(SLAMMap&) on the target map, through the mapper's store.
template<class F>
void VisitTargetMap(VRIX::SmartTerrain::SmartTerrainGraphTracker& tracker, F f)
{
    using Tracker = VRIX::SmartTerrain::SmartTerrainGraphTracker;
    auto* controller = VRIX::TypeCast<VRIX::SLAMController>(tracker.slotNode(Tracker::kSlamController)->node());
    auto* mapper = VRIX::TypeCast<VRIX::SLAMMapper>(tracker.slotNode(Tracker::kSlamMapper)->node());
    if (controller == nullptr || mapper == nullptr || mapper->core() == nullptr)
        return;
    const VRIX::MapHandle handle = controller->mapManager().mapHandle(VRIX::SmartTerrain::kTerrainMapName);
    mapper->core()->backend()->visitMap(handle, f);
}

// The target map's points (map coordinates).
std::vector<SlamVec3> TargetMapPoints(VRIX::SmartTerrain::SmartTerrainGraphTracker& tracker)
{
    std::vector<SlamVec3> out;
    VisitTargetMap(tracker, [&](VRIX::SLAMMap& map) {
        map.points.forEach([&](const VRIX::SmartPtr<VRIX::MapPoint>& point) {
            out.push_back({point->position[0], point->position[1], point->position[2]});
        });
    });
    return out;
}

// The target map's keyframes' times.
std::vector<int64_t> TargetMapKeyframeTimes(VRIX::SmartTerrain::SmartTerrainGraphTracker& tracker)
{
    std::vector<int64_t> out;
    VisitTargetMap(tracker, [&](VRIX::SLAMMap& map) {
        map.keyframes.forEach(
            [&](const VRIX::SmartPtr<VRIX::Keyframe>& keyframe) { out.push_back(keyframe->timestamp.toNanoseconds()); });
    });
    return out;
}

// Whether a camera of the SLAM tests (640 x 480, f 500) at the pose sees the
// point in its picture, nothing in between.
bool InPicture(const orvex::test::SlamScene& scene, const SlamPose& pose, SlamVec3 point)
{
    const SlamVec3 c = pose.toCamera(point);
    if (c.z <= 0.05)
        return false;
    const double u = 500 * c.x / c.z + 320, v = 500 * c.y / c.z + 240;
    return u >= 0 && u < 640 && v >= 0 && v < 480 && orvex::test::SeesPoint(scene, pose, point);
}

// The ground a pixel of that camera covers at a point of the table's plane
// (z = 0): the longer of its steps along the picture's rows and columns
// there. The terrain learns only cells its keyframes saw at 3200 units
// across the picture's width or finer: 5 mm a pixel at the millimetre
// scale.
double GroundPerPixel(const SlamPose& pose, SlamVec3 point)
{
    const SlamVec3 c = pose.toCamera(point);
    const SlamPose world = pose.inverse();
    const SlamVec3 eye = pose.centre();
    auto ground = [&](double u, double v) {
        const SlamVec3 far = world.toCamera({(u - 320) / 500, (v - 240) / 500, 1.0});
        const double t = eye.z / (eye.z - far.z);
        return SlamVec3{eye.x + t * (far.x - eye.x), eye.y + t * (far.y - eye.y), 0.0};
    };
    const double u = 500 * c.x / c.z + 320, v = 500 * c.y / c.z + 240;
    const SlamVec3 g = ground(u, v), across = ground(u + 1, v), down = ground(u, v + 1);
    return std::max(std::hypot(across.x - g.x, across.y - g.y), std::hypot(down.x - g.x, down.y - g.y));
}

// The distance in the plane from a point to a closed polyline.
double DistanceToPolyline(const std::vector<SlamVec3>& line, SlamVec3 p)
{
    double best = 1e30;
    for (size_t i = 0; i + 1 < line.size(); ++i)
    {
        const double dx = line[i + 1].x - line[i].x, dy = line[i + 1].y - line[i].y;
        const double length = dx * dx + dy * dy;
        const double t =
            length > 0 ? std::clamp(((p.x - line[i].x) * dx + (p.y - line[i].y) * dy) / length, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(p.x - line[i].x - t * dx, p.y - line[i].y - t * dy));
    }
    return best;
}

// The radius single linkage in the ground plane (z ignored, as the props'
// clustering links points) needs to join the points into one cluster: the
// largest edge of their minimum spanning tree in x and y.
double LinkRadius(const std::vector<SlamVec3>& points)
{
    if (points.empty())
        return 0;
    std::vector<double> reach(points.size(), 1e30);
    std::vector<bool> joined(points.size(), false);
    reach[0] = 0;
    double largest = 0;
    for (size_t step = 0; step < points.size(); ++step)
    {
        size_t next = 0;
        for (size_t i = 0; i < points.size(); ++i)
            if (!joined[i] && (joined[next] || reach[i] < reach[next]))
                next = i;
        joined[next] = true;
        largest = std::max(largest, reach[next]);
        for (size_t i = 0; i < points.size(); ++i)
            if (!joined[i])
                reach[i] = std::min(reach[i], std::hypot(points[i].x - points[next].x, points[i].y - points[next].y));
    }
    return largest;
}

class SmartTerrainRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("smart-terrain-road-"); }
    void TearDown() override { phone.unplug(); }

    orvex::test::StandInPhone phone;
    FrameState records{};
};

TEST_F(SmartTerrainRoad, AReconstructionFromTheCardRunsThroughTheCInterface)
{
    // The target: a drawn card 0.3 wide on the table, south-east of the
    // boxes and clear of them; the table top stands in its room.
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SlamTableTop table = orvex::test::MakeTableTopRoom(5);
    const SlamVec3 card{0.35, -0.6, 0.0};
    const orvex::test::TableTopTarget target =
        orvex::test::PlaceTableTopTarget(table, drawn.texture, drawn.width, drawn.height, card.x, card.y, 0.3);

    // Its signed data set.
    std::string error;
    ASSERT_TRUE(orvex::test::WriteDrawnTargetDataSet(phone.root, "table", "card", drawn, target.width, error)) << error;

    const VRIX::CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::WarpCamera lens;  // 640 x 480, f 500, centred: the SLAM camera's
    phone.calibrate(lens);
    std::vector<SlamPose> path = TableOrbit();
    AppendEdgePass(path);

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    void* set = objectTrackerCreateDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(dataSetLoad((phone.root / "table.xml").c_str(), kAbsolute, set), 1);
    ImageTargetData cardData{};
    ASSERT_EQ(dataSetGetTrackablesOfType(kImageTargetCode, &cardData, 1, set), 1);
    ASSERT_EQ(objectTrackerActivateDataSet(set), 1);

    // The smart-terrain tracker is the kit's own (start-up installs it).
    ASSERT_EQ(trackerManagerInitTracker(kSmartTerrainCode), 1);
    ASSERT_EQ(smartTerrainTrackerSetScaleToMillimeter(1000.0f), 1);
    ASSERT_EQ(smartTerrainTrackerInitBuilder(), 1);
    void* reconstruction = smartTerrainBuilderCreateReconstructionFromTarget();
    ASSERT_NE(reconstruction, nullptr);
    // The card's extent as the occluder (managed axes: y up), a small offset.
    const float half = float(target.width / 2);
    const Vec3Data occluderMin{-half, 0, -half}, occluderMax{half, 0.01f, half};
    const Vec3Data offset{0, 0, 0.002f}, axis{0, 1, 0};
    ASSERT_EQ(reconstructionFromTargetSetInitializationTarget(reconstruction, set, cardData.id, &occluderMin,
                                                              &occluderMax, &offset, &axis, 0),
              1);
    // An area holding the whole table about the card.
    const RectangleData area{-2.5f, 2.5f, 2.5f, -2.5f};
    ASSERT_EQ(reconstructionSetMaximumArea(reconstruction, &area), 1);
    reconstructionSetNavMeshPadding(reconstruction, 0.01f);
    ASSERT_EQ(smartTerrainBuilderAddReconstruction(reconstruction), 1);
    EXPECT_EQ(reconstructionIsReconstructing(reconstruction), 1);

    initFrameState(&records);
    ASSERT_EQ(cameraDeviceInitCamera(0), 1);
    ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);
    ASSERT_EQ(cameraDeviceStartCamera(), 1);
    ASSERT_EQ(objectTrackerStart(), 1);
    ASSERT_EQ(smartTerrainTrackerStart(), 1);
    VRIX::SmartTerrain::SmartTerrainGraphTracker* kit = KitTerrainTracker();
    ASSERT_NE(kit, nullptr);
    ASSERT_NE(kit->graph(), nullptr);
    int64_t lastTime = 0;

    // Frame k to the camera; the next frame drawn while the kit works on it.
    int32_t drawnIndex = 0;
    VRIX::ImageBuffer drawnFrame = orvex::test::RenderGrey(table.scene, camera, path[0]);
    auto frame = [&](int32_t k, int32_t next) {
        if (drawnIndex != k)
            drawnFrame = orvex::test::RenderGrey(table.scene, camera, path[size_t(k)]);
        phone.frames->Push(orvex::test::GreyCameraFrame(drawnFrame.pixels(), size_t(drawnFrame.bufferWidth()),
                                                        drawnFrame.width(), drawnFrame.height()));
        drawnIndex = std::min(next, int32_t(path.size()) - 1);
        if (drawnIndex != k)
            drawnFrame = orvex::test::RenderGrey(table.scene, camera, path[size_t(drawnIndex)]);
        return orvex::test::NextFrameState(records);
    };
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            const TrackableResultData* r = frame(0, 0) ? orvex::test::RecordOf(records, cardData.id) : nullptr;
            SlamTracked(*kit->graph(), lastTime);
            return r != nullptr && r->status == kTracked;
        },
        60.0, std::chrono::microseconds(0)));

    // Along the orbit, per frame: the surface's mesh placed in the camera's
    // coordinates by its reported pose and into the world by the true
    // camera; the props as last updated, by id (the managed axes' y and z
    // swapped back to the kit's), placed the same way.
    struct PropBox
    {
        SlamVec3 centre, half;
        double yaw = 0;
    };
    struct PlacedProp
    {
        int32_t id;
        SlamVec3 centre, half;
        double yaw;
    };
    std::map<int32_t, PropBox> boxes;
    std::vector<float> surfaceVertices;
    std::vector<SlamVec3> surfaceOutline;
    bool withNavMesh = false;
    int32_t slamTracked = 0, surfaceTracked = 0, trackedWithoutSurface = 0, withProps = 0, surfaceId = -1;
    std::vector<double> planeMeans;
    // Per box, the frames in which it carried exactly one prop: that prop's
    // centre error, extents' relative errors and yaw error.
    std::vector<double> centreErrors, extentErrors, yawErrors;
    int32_t onePerBoxFrames = 0;
    std::vector<PlacedProp> lastPlaced;
    std::vector<SlamVec3> lastOutline;
    std::vector<int32_t> trackedFrames;
    // Each frame's camera time, to find the frames the map's keyframes were
    // made from.
    std::map<int64_t, int32_t> frameTimes;
    for (int32_t k = 0; k < int32_t(path.size()); ++k)
    {
        ASSERT_TRUE(frame(k, k + 1)) << k;
        const bool slam = SlamTracked(*kit->graph(), lastTime);
        slamTracked += slam ? 1 : 0;
        if (slam)
            trackedFrames.push_back(k);
        frameTimes[NewestCameraImageTime(*kit->graph())] = k;
        for (int32_t u = 0; u < records.numUpdatedSurfaces; ++u)
        {
            const SurfaceData& updated = records.updatedSurfacesArray[u];
            if (surfaceId >= 0 && updated.id != surfaceId)
                continue;
            surfaceId = updated.id;
            surfaceVertices.assign(updated.meshData.positionsArray,
                                   updated.meshData.positionsArray + updated.meshData.numVertexValues);
            surfaceOutline.clear();
            const auto* outline = static_cast<const float*>(updated.meshBoundaryArray);
            for (int32_t b = 0; b < updated.numBoundaryIndices; ++b)
                surfaceOutline.push_back({outline[2 * b], outline[2 * b + 1], 0.0});
            withNavMesh = updated.navMeshData.numVertexValues > 0 && updated.navMeshData.numTriangleIndices > 0;
        }
        for (int32_t p = 0; p < records.numUpdatedProps; ++p)
        {
            const Obb3DData& b = records.updatedPropsArray[p].boundingBox;
            boxes[records.updatedPropsArray[p].id] =
                PropBox{{b.center[0], b.center[2], b.center[1]},
                        {b.halfExtents[0], b.halfExtents[2], b.halfExtents[1]},
                        b.rotationZ};
        }
        withProps += records.numPropTrackableResults > 0 ? 1 : 0;
        const TrackableResultData* s = surfaceId >= 0 ? orvex::test::RecordOf(records, surfaceId) : nullptr;
        if (s == nullptr || s->status != kTracked)
        {
            trackedWithoutSurface += slam && surfaceId >= 0 ? 1 : 0;
            continue;
        }
        ++surfaceTracked;
        float pose[12];
        orvex::test::PoseOfRecord(s->pose, pose);
        const SlamPose worldFromCamera = path[size_t(k)].inverse();
        const SlamPose cameraFromSurface = SlamPose::of(pose);
        auto toWorld = [&](SlamVec3 v) { return worldFromCamera.toCamera(cameraFromSurface.toCamera(v)); };
        double sum = 0;
        for (size_t v = 0; v + 2 < surfaceVertices.size(); v += 3)
            sum += std::abs(toWorld({surfaceVertices[v], surfaceVertices[v + 1], surfaceVertices[v + 2]}).z);
        if (!surfaceVertices.empty())
            planeMeans.push_back(sum / double(surfaceVertices.size() / 3));
        lastOutline.clear();
        for (const SlamVec3& o : surfaceOutline)
            lastOutline.push_back(toWorld(o));
        std::vector<PlacedProp> placed;
        for (int32_t p = 0; p < records.numPropTrackableResults; ++p)
        {
            const TrackableResultData& record = records.propTrackableDataArray[p];
            const auto found = boxes.find(record.id);
            if (record.status != kTracked || found == boxes.end())
                continue;
            float propPose[12];
            orvex::test::PoseOfRecord(record.pose, propPose);
            const SlamPose cameraFromProp = SlamPose::of(propPose);
            const SlamVec3 c = worldFromCamera.toCamera(cameraFromProp.toCamera(found->second.centre));
            // The prop's yaw in the world: its frame's x axis there, turned
            // by the box's own rotation.
            const SlamVec3 o = worldFromCamera.toCamera(cameraFromProp.toCamera({0, 0, 0}));
            const SlamVec3 x = worldFromCamera.toCamera(cameraFromProp.toCamera({1, 0, 0}));
            const double yaw = std::atan2(x.y - o.y, x.x - o.x) + found->second.yaw;
            placed.push_back(PlacedProp{record.id, c, found->second.half, yaw});
        }
        lastPlaced = placed;
        // Which box each prop stands on (its centre within the footprint
        // grown by 20 mm), and the measures where every box has one prop.
        std::vector<int32_t> owners(table.boxes.size(), -1);
        std::vector<int32_t> counts(table.boxes.size(), 0);
        for (size_t p = 0; p < placed.size(); ++p)
            for (size_t b = 0; b < table.boxes.size(); ++b)
            {
                const orvex::test::SlamBox& box = table.boxes[b];
                if (placed[p].centre.x > box.minimum.x - 0.02 && placed[p].centre.x < box.maximum.x + 0.02 &&
                    placed[p].centre.y > box.minimum.y - 0.02 && placed[p].centre.y < box.maximum.y + 0.02)
                {
                    owners[b] = int32_t(p);
                    ++counts[b];
                }
            }
        if (placed.size() != table.boxes.size() ||
            std::any_of(counts.begin(), counts.end(), [](int32_t n) { return n != 1; }))
            continue;
        ++onePerBoxFrames;
        for (size_t b = 0; b < table.boxes.size(); ++b)
        {
            const orvex::test::SlamBox& box = table.boxes[b];
            const PlacedProp& prop = placed[size_t(owners[b])];
            const SlamVec3 centre{(box.minimum.x + box.maximum.x) / 2, (box.minimum.y + box.maximum.y) / 2,
                                  (box.minimum.z + box.maximum.z) / 2};
            centreErrors.push_back(std::sqrt((prop.centre.x - centre.x) * (prop.centre.x - centre.x) +
                                             (prop.centre.y - centre.y) * (prop.centre.y - centre.y) +
                                             (prop.centre.z - centre.z) * (prop.centre.z - centre.z)));
            // The yaw to the nearest quarter turn, the extents swapped when
            // that is an odd one.
            const double quarters = std::round(prop.yaw / (M_PI / 2));
            yawErrors.push_back(std::abs(prop.yaw - quarters * M_PI / 2) * kDegrees);
            const bool swapped = int64_t(quarters) % 2 != 0;
            const double trueHalf[3] = {(box.maximum.x - box.minimum.x) / 2, (box.maximum.y - box.minimum.y) / 2,
                                        (box.maximum.z - box.minimum.z) / 2};
            const double propHalf[3] = {swapped ? prop.half.y : prop.half.x, swapped ? prop.half.x : prop.half.y,
                                        prop.half.z};
            for (int a = 0; a < 3; ++a)
                extentErrors.push_back(std::abs(propHalf[a] - trueHalf[a]) / trueHalf[a]);
        }
    }

    // The SLAM map's point error e: its points (the target's frame, metres:
    // the map starts from the card) in the world, each point's distance to
    // the nearest true surface, read from the kit's map store (the C
    // interface shows no map points).
    const std::vector<SlamVec3> mapPoints = TargetMapPoints(*kit);
    std::vector<SlamVec3> worldPoints;
    for (const SlamVec3& p : mapPoints)
        worldPoints.push_back({p.x + card.x, p.y + card.y, p.z + 0.001});
    const std::vector<double> pointErrors = orvex::test::MapPointErrors(table.scene, worldPoints);
    const double e = Percentile(pointErrors, 0.5);
    // The points per box face (within 10 mm of it): what the props are
    // clustered from.
    std::vector<std::map<std::string, int32_t>> faces(table.boxes.size());
    std::vector<std::vector<SlamVec3>> boxPoints(table.boxes.size());
    for (const SlamVec3& q : worldPoints)
        for (size_t b = 0; b < table.boxes.size(); ++b)
        {
            const orvex::test::SlamBox& box = table.boxes[b];
            if (q.x < box.minimum.x - 0.01 || q.x > box.maximum.x + 0.01 || q.y < box.minimum.y - 0.01 ||
                q.y > box.maximum.y + 0.01 || q.z < 0.01 || q.z > box.maximum.z + 0.01)
                continue;
            const std::pair<double, const char*> sides[] = {
                {std::abs(q.z - box.maximum.z), "top"},   {std::abs(q.y - box.minimum.y), "south"},
                {std::abs(q.y - box.maximum.y), "north"}, {std::abs(q.x - box.minimum.x), "west"},
                {std::abs(q.x - box.maximum.x), "east"}};
            ++faces[b][std::min_element(std::begin(sides), std::end(sides))->second];
            boxPoints[b].push_back(q);
        }
    std::vector<double> linkRadii;
    for (const std::vector<SlamVec3>& points : boxPoints)
        linkRadii.push_back(LinkRadius(points));

    // The table's border, each 10 mm, seen at the terrain's resolution: by
    // the map's keyframes (what the terrain learns from: each made while its
    // frame was tracked, so placed by the true pose of the newest frame its
    // time follows; the frames before the first one shared its pose), by the
    // tracked frames (every fifth); the finest any frame saw it at. Where
    // the keyframes saw it, the distance to the surface's outline.
    std::vector<int32_t> keyframeFrames;
    for (int64_t time : TargetMapKeyframeTimes(*kit))
    {
        auto after = frameTimes.upper_bound(time);
        keyframeFrames.push_back(after == frameTimes.begin() ? 0 : std::prev(after)->second);
    }
    std::vector<SlamVec3> seenEdge;
    int32_t framesSawEdge = 0;
    double finestEdge = 1e30;
    for (int32_t side = 0; side < 4; ++side)
        for (double s = -1.5; s < 1.5; s += 0.01)
        {
            const double inside = 1.5 - 0.002;
            const SlamVec3 p = side == 0 ? SlamVec3{s, -inside, 0}
                               : side == 1 ? SlamVec3{inside, s, 0}
                               : side == 2 ? SlamVec3{-s, inside, 0}
                                           : SlamVec3{-inside, -s, 0};
            auto sees = [&](int32_t k) {
                const SlamPose& pose = path[size_t(k)];
                if (!InPicture(table.scene, pose, p))
                    return false;
                const double stretch = GroundPerPixel(pose, p);
                finestEdge = std::min(finestEdge, stretch);
                return stretch <= 0.005;
            };
            bool seen = false;
            for (size_t f = 0; f < trackedFrames.size(); f += 5)
                seen = sees(trackedFrames[f]) || seen;
            framesSawEdge += seen ? 1 : 0;
            if (std::any_of(keyframeFrames.begin(), keyframeFrames.end(), sees))
                seenEdge.push_back(p);
        }
    std::vector<double> edgeToOutline;
    for (const SlamVec3& q : seenEdge)
        edgeToOutline.push_back(DistanceToPolyline(lastOutline, q));
    auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (double v : values)
            sum += v;
        return values.empty() ? -1.0 : sum / double(values.size());
    };

    // The last frame's props: the box each stands on (its centre within the
    // footprint grown by the preset's 50 mm cluster radius), its height
    // against the box's and its yaw off the box's axes.
    std::vector<int32_t> propsOnBox(table.boxes.size(), 0);
    std::vector<double> heightErrors, lastYawErrors;
    int32_t offBoxes = 0;
    for (const PlacedProp& p : lastPlaced)
    {
        int32_t on = -1;
        for (size_t b = 0; b < table.boxes.size() && on < 0; ++b)
        {
            const orvex::test::SlamBox& box = table.boxes[b];
            if (p.centre.x > box.minimum.x - 0.05 && p.centre.x < box.maximum.x + 0.05 &&
                p.centre.y > box.minimum.y - 0.05 && p.centre.y < box.maximum.y + 0.05)
                on = int32_t(b);
        }
        std::cout << "prop " << p.id << " on box " << on << ": centre " << p.centre.x << ", " << p.centre.y << ", "
                  << p.centre.z << "; half extents " << p.half.x << ", " << p.half.y << ", " << p.half.z
                  << "; yaw " << p.yaw * kDegrees << " degrees\n";
        if (on < 0)
        {
            ++offBoxes;
            continue;
        }
        ++propsOnBox[size_t(on)];
        const orvex::test::SlamBox& box = table.boxes[size_t(on)];
        const double height = box.maximum.z - box.minimum.z;
        heightErrors.push_back(std::abs(2 * p.half.z - height) / height);
        lastYawErrors.push_back(std::abs(p.yaw - std::round(p.yaw / (M_PI / 2)) * M_PI / 2) * kDegrees);
    }

    std::cout << "frames " << path.size() << ", SLAM tracked " << slamTracked << ", the surface tracked "
              << surfaceTracked << " (tracked frames without it " << trackedWithoutSurface << "), with props "
              << withProps << ", every box one prop in " << onePerBoxFrames << "\n";
    std::cout << "map points " << mapPoints.size() << ", e (median point error) " << e * 1000 << " mm, 95th "
              << Percentile(pointErrors, 0.95) * 1000 << " mm; per box face:";
    for (size_t b = 0; b < faces.size(); ++b)
    {
        std::cout << " box" << b;
        for (const auto& [face, count] : faces[b])
            std::cout << " " << face << " " << count;
        std::cout << " (" << boxPoints[b].size() << ", linked at " << linkRadii[b] * 1000 << " mm);";
    }
    std::cout << "\nsurface mesh off the table (mean per frame): median " << Percentile(planeMeans, 0.5) * 1000
              << " mm, 95th " << Percentile(planeMeans, 0.95) * 1000 << " mm; the table edge seen finely by "
              << keyframeFrames.size() << " keyframes " << seenEdge.size() << " points, by the frames "
              << framesSawEdge << " (the finest " << finestEdge * 1000 << " mm a pixel); the outline ("
              << lastOutline.size() << " points) from the keyframes' seen edge: mean " << mean(edgeToOutline) * 1000
              << " mm, 95th " << Percentile(edgeToOutline, 0.95) * 1000 << " mm\n";
    std::cout << "props where every box has one: centre median " << Percentile(centreErrors, 0.5) * 1000
              << " mm, 95th " << Percentile(centreErrors, 0.95) * 1000 << " mm; extents median "
              << Percentile(extentErrors, 0.5) * 100 << "%, 95th " << Percentile(extentErrors, 0.95) * 100
              << "%; yaw median " << Percentile(yawErrors, 0.5) << " deg, 95th " << Percentile(yawErrors, 0.95)
              << " deg\n";
    std::cout << "last props " << lastPlaced.size() << " (on the boxes " << propsOnBox[0] << ", " << propsOnBox[1]
              << ", " << propsOnBox[2] << "; off " << offBoxes << "): height off median "
              << Percentile(heightErrors, 0.5) * 100 << "%, 95th " << Percentile(heightErrors, 0.95) * 100
              << "%; yaw off median " << Percentile(lastYawErrors, 0.5) << " deg, 95th "
              << Percentile(lastYawErrors, 0.95) << " deg\n";

    // The SLAM tracker tracks the whole orbit, and every frame it tracks
    // shows the surface tracked once there is one.
    EXPECT_GT(slamTracked, int32_t(path.size()) * 9 / 10);
    EXPECT_GT(surfaceTracked, int32_t(path.size()) / 2);
    EXPECT_EQ(trackedWithoutSurface, 0);
    ASSERT_FALSE(pointErrors.empty());
    // The surface's mesh lies on the table, with its navigation mesh, and
    // its outline nowhere further off the table than it may lie off the
    // edge; where the keyframes of the pass along the edge saw it finely,
    // the outline lies within e + 2 cells of it on average.
    EXPECT_LT(Percentile(planeMeans, 0.95), e + 0.010);
    EXPECT_TRUE(withNavMesh);
    ASSERT_GE(lastOutline.size(), 4u);
    for (const SlamVec3& o : lastOutline)
        EXPECT_LT(std::max(std::abs(o.x), std::abs(o.y)), 1.5 + e + 2 * kCell) << o.x << ", " << o.y;
    ASSERT_GT(seenEdge.size(), 100u);
    EXPECT_LT(mean(edgeToOutline), e + 2 * kCell);
    // The props: the preset's clustering over this map's points (see the
    // link radii) gives props of box faces, each standing on a box; every
    // box carries one or more, square to the boxes as a whole.
    EXPECT_GT(withProps, int32_t(path.size()) / 2);
    EXPECT_EQ(offBoxes, 0);
    for (size_t b = 0; b < table.boxes.size(); ++b)
        EXPECT_GE(propsOnBox[b], 1) << "box " << b;
    EXPECT_LT(Percentile(lastYawErrors, 0.5), 10.0);

    EXPECT_EQ(smartTerrainTrackerStop(), 1);
    EXPECT_EQ(smartTerrainBuilderRemoveReconstruction(reconstruction), 1);
    EXPECT_EQ(smartTerrainBuilderDestroyReconstruction(reconstruction), 1);
    EXPECT_EQ(smartTerrainTrackerDeinitBuilder(), 1);
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    EXPECT_EQ(trackerManagerDeinitTracker(kSmartTerrainCode), 1);
    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
    vrixDeinit();
}
}
