#pragma once
// The smart-terrain nodes on the real SLAM chain: the table-top room (its
// table top, boxes and the room's floor, z up) filmed on an orbit about the
// table and replayed by an "ImageSequence" source into the SLAM tracker,
// which starts its map from two views in the graph's mapper and extends it
// as it goes; the mapper's triggered source, the plane detector and the
// terrain builder follow the mapper in the chain and run on every frame.
// Gravity is what the orbit's simulated accelerometer reads, turned into the
// map by the tracker's published pose of each frame and averaged; nothing of
// the scene's truth reaches the nodes. The map's own frame and scale are
// related to the truth afterwards by the similarity that fits the tracked
// camera centres to the true ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SmartTerrain/Nodes/PlaneDetector.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"
#include "Tracking/SmartTerrain/Nodes/TerrainModule.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrackerRoads.h"
#include "tests/support/WaitUntil.h"

namespace orvex::test
{
// The orbit: frames at 30 a second on a circle of the radius about the
// table's centre and the height above it, looking at the centre, from the
// start angle at the rate (rad/s), the device held still for the first
// seconds and for a pause on the way, easing in and out of the rate over
// easeSeconds (its speed following 1 - cos); the accelerometer at 200 Hz
// in the camera's axes (specific force, m/s^2: at rest it reads
// (0, 0, 9.81) turned into the camera) with a bias and white noise from the
// seed, and beside it the gyroscope's turn rate (rad/s, its size in x) with
// a little noise.
struct TableTopOrbitOptions
{
    int32_t frames = 270;
    double radius = 1.6, height = 1.4;
    double startAngle = -0.6, rate = 0.3;
    double stillSeconds = 0.5, easeSeconds = 0.5;
    double pauseAt = 3.5, pauseSeconds = 0.5;
    uint32_t seed = 7;
};

inline SlamVec3 TableTopOrbitCentre(const TableTopOrbitOptions& options, double t)
{
    // The arc run at full rate by t: speed ramps up at the start and after
    // the pause, down into the pause.
    const double e = options.easeSeconds;
    auto ramp = [e](double u) {
        return u <= 0 ? 0.0 : u < e ? u / 2 - e / (2 * M_PI) * std::sin(M_PI * u / e) : e / 2 + (u - e);
    };
    const double resume = options.pauseAt + e + options.pauseSeconds;
    const double travelled = ramp(t - options.stillSeconds) - ramp(t - options.pauseAt) + ramp(t - resume);
    const double a = options.startAngle + options.rate * travelled;
    return {options.radius * std::cos(a), options.radius * std::sin(a), options.height};
}

inline SlamPath MakeTableTopSlamOrbit(const TableTopOrbitOptions& options)
{
    SlamPath path;
    path.name = "table-top-orbit";
    path.gravity = {0.0, 0.0, -9.81};
    auto pose = [&](double t) { return SlamPose::lookAt(TableTopOrbitCentre(options, t), {0, 0, 0}); };
    for (int32_t i = 0; i < options.frames; ++i)
    {
        path.poses.push_back(pose(i / path.frameRate));
        path.covered.push_back(false);
    }
    std::mt19937 random(options.seed);
    std::normal_distribution<double> noise(0.0, 0.03);
    const double bias[3] = {0.02, -0.03, 0.01}, h = 1e-3;
    const double duration = (options.frames - 1) / path.frameRate;
    for (double t = 0; t <= duration + 1e-9; t += 1.0 / path.imuRate)
    {
        const SlamVec3 c0 = TableTopOrbitCentre(options, t), c1 = TableTopOrbitCentre(options, t + h),
                       cm = TableTopOrbitCentre(options, t - h);
        const double a[3] = {(c1.x - 2 * c0.x + cm.x) / (h * h) - path.gravity.x,
                             (c1.y - 2 * c0.y + cm.y) / (h * h) - path.gravity.y,
                             (c1.z - 2 * c0.z + cm.z) / (h * h) - path.gravity.z};
        const SlamPose p = pose(t);
        SlamVec3 f;
        double* out[3] = {&f.x, &f.y, &f.z};
        for (int r = 0; r < 3; ++r)
            *out[r] = p.m[3 * r] * a[0] + p.m[3 * r + 1] * a[1] + p.m[3 * r + 2] * a[2] + bias[r] + noise(random);
        path.accelerometer.push_back({t, f});
        // The turn from t to t + h: for a small angle a, |R(t + h) - R(t)| is
        // a sqrt 2 (the trace of R(t + h) R(t)^T would lose it to rounding).
        const SlamPose q = pose(t + h);
        double squares = 0;
        for (int i = 0; i < 9; ++i)
            squares += (double(q.m[i]) - p.m[i]) * (double(q.m[i]) - p.m[i]);
        const double rate = std::sqrt(squares / 2) / h;
        path.gyroscope.push_back({t, {rate + std::fabs(noise(random)) * 0.1, 0, 0}});
    }
    return path;
}

// The chain: ImageSequence "camera" -> SLAMTracker -> SLAMMapper ->
// SLAMMapperTriggeredSource -> PlaneDetector -> TerrainBuilder -> Reporter,
// every node unthreaded and stepped by the source, the back end threaded
// (its tasks on: keyframes are added and adjusted as the orbit goes). The
// frames must be written to the folder first (WriteFrames).
class TableTopSlamChain
{
public:
    TableTopSlamChain(const std::string& folder, const SlamTableTop& room, const SlamPath& orbit,
                      const std::function<void(VRIX::SLAMConfiguration&)>& edit = {})
        : m_Orbit(orbit), m_Road(folder, room.scene, Options(edit))
    {
        // The process-wide generator the estimators draw from starts alike
        // for every chain, whatever ran before in the process.
        VRIX::SeedRandom(1);
        for (const VRIX::SmartPtr<VRIX::INode>& node : m_Road.nodes)
        {
            if (auto* t = VRIX::TypeCast<VRIX::SLAMMapperTriggeredSource>(node->node()))
                triggered = t;
            if (auto* d = VRIX::TypeCast<VRIX::PlaneDetector>(node->node()))
                detector = d;
            if (auto* b = VRIX::TypeCast<VRIX::TerrainBuilder>(node->node()))
            {
                builder = b;
                builderNode = node.get();
            }
        }
        estimated.resize(orbit.poses.size());
        tracked.assign(orbit.poses.size(), false);
        if (triggered != nullptr)
            triggered->watcher()->setIdleWait(0);
    }

    // Frame k through the chain: the nodes run on the gravity known before
    // it; then the tracker's pose of it is kept and, once the tracker has a
    // map, its handle is handed to the terrain nodes and gravity is
    // published for the next frame. Gravity is the accelerometer's reading
    // at each tracked frame turned into the map by the frame's pose and
    // averaged over the frames at which the gyroscope shows the device
    // still (its reading then is gravity alone); until one is, over every
    // tracked frame (then biased by the device's own acceleration). True
    // when the frame was tracked.
    bool step(int64_t k)
    {
        m_Road.step();
        const VRIX::SLAMTrackingCore& core = *m_Road.tracker->trackingCore();
        const VRIX::SLAMFrontEnd& frontEnd = *core.frontEnd();
        const std::vector<VRIX::SmartPtr<VRIX::AttributePose>> found = m_Road.published(k);
        if (found.empty() || !frontEnd.trackedAgainstMap() ||
            frontEnd.trackingMethod() != VRIX::SLAMFrontEnd::kMapTracking)
            return false;
        if (map == 0)
        {
            map = frontEnd.mapHandle();
            triggered->watcher()->setMapHandle(map);
            detector->core()->setMapHandle(&map);
            builder->core()->setMapHandle(map);
        }
        estimated[size_t(k)] = SlamPose::of(found[0]->pose());
        tracked[size_t(k)] = true;
        const size_t i = std::min(m_Orbit.accelerometer.size() - 1,
                                  size_t(std::lround(double(k) / m_Orbit.frameRate * m_Orbit.imuRate)));
        const bool still = m_Orbit.gyroscope[i].value.x < kStillRate;
        if (still && m_StillFrames == 0)
            m_GravitySum[0] = m_GravitySum[1] = m_GravitySum[2] = 0;
        if (still || m_StillFrames == 0)
        {
            const SlamVec3 f = m_Orbit.accelerometer[i].value;
            const float* r = estimated[size_t(k)].m;
            for (int c = 0; c < 3; ++c)
                m_GravitySum[c] -= r[c] * f.x + r[3 + c] * f.y + r[6 + c] * f.z;
            m_GravityFrames = still && m_StillFrames == 0 ? 1 : m_GravityFrames + 1;
            m_StillFrames += still ? 1 : 0;
        }
        publishGravity(FrameTime(k));
        return true;
    }

    // Runs every frame; the frames tracked.
    int32_t run()
    {
        int32_t count = 0;
        for (int64_t k = 0; k < int64_t(m_Orbit.poses.size()); ++k)
            count += step(k) ? 1 : 0;
        return count;
    }

    // After the last frame: the back end's queued keyframes in the map, then
    // its last notice taken by the nodes.
    void settle()
    {
        EXPECT_TRUE(WaitUntil([&] { return m_Road.backend->waitingCount() == 0; }));
        triggered->step();
        detector->step();
        builder->process();
    }

    // The gravity published last (map axes, m/s^2).
    void gravity(float g[3]) const
    {
        for (int c = 0; c < 3; ++c)
            g[c] = m_GravityFrames > 0 ? float(m_GravitySum[c] / double(m_GravityFrames)) : 0.0f;
    }

    // The similarity of the map into the true world: the tracked frames'
    // mean orientation difference, then the scale and shift of their
    // camera centres.
    TrajectoryError alignment() const { return OrientationAlignedError(estimated, m_Orbit.poses, &tracked); }

    // A map point and a map direction in the true world.
    static SlamVec3 pointToTruth(const TrajectoryError& a, const float p[3])
    {
        SlamVec3 out;
        double* o[3] = {&out.x, &out.y, &out.z};
        for (int r = 0; r < 3; ++r)
            *o[r] = a.scale * (a.rotation[3 * r] * p[0] + a.rotation[3 * r + 1] * p[1] + a.rotation[3 * r + 2] * p[2]) +
                    a.translation[r];
        return out;
    }
    static SlamVec3 directionToTruth(const TrajectoryError& a, const float d[3])
    {
        SlamVec3 out;
        double* o[3] = {&out.x, &out.y, &out.z};
        for (int r = 0; r < 3; ++r)
            *o[r] = a.rotation[3 * r] * d[0] + a.rotation[3 * r + 1] * d[1] + a.rotation[3 * r + 2] * d[2];
        return out;
    }
    TrackerRoad& road() { return m_Road; }
    // The tracked frames gravity was measured at while the device was still.
    uint64_t stillFrames() const { return m_StillFrames; }

    VRIX::SLAMMapperTriggeredSource* triggered = nullptr;
    VRIX::PlaneDetector* detector = nullptr;
    VRIX::TerrainBuilder* builder = nullptr;
    VRIX::INode* builderNode = nullptr;
    VRIX::MapHandle map = 0;
    std::vector<SlamPose> estimated;
    std::vector<bool> tracked;

private:
    static RoadOptions Options(const std::function<void(VRIX::SLAMConfiguration&)>& edit)
    {
        RoadOptions options;
        options.mapping = true;
        options.afterMapper = {"SLAMMapperTriggeredSource", "PlaneDetector", "TerrainBuilder"};
        options.beforeNodes = [edit](VRIX::NodeGraph& graph) {
            for (int32_t i = 0; i < VRIX::TerrainModule::nodeFactoryCount(); ++i)
                graph.registerFactory(VRIX::TerrainModule::createNodeFactory(i));
            graph.attributePool().registerFactory(VRIX::SLAMModule::createAttributeFactory(0));
            graph.attributePool().registerFactory(VRIX::TerrainModule::createAttributeFactory(0));
            VRIX::SLAMConfiguration& settings = VRIX::SlamContextOf(&graph, "default")->configuration();
            settings.mapInit.mode = VRIX::SLAMMapInitializer::kInitTwoView;
            settings.keyframeSelection.framesPerSecond = 30.0f;
            settings.mapperTriggeredSource = 1;
            settings.terrain.constructionEnabled = 1;
            if (edit)
                edit(settings);
        };
        return options;
    }
    void publishGravity(VRIX::KitTimestamp time)
    {
        float g[3];
        gravity(g);
        VRIX::SmartPtr<VRIX::AttributeVec3F> attribute(m_Road.graph->attributePool().acquire<VRIX::AttributeVec3F>());
        if (!attribute)
            return;
        attribute->set(g);
        attribute->setName("gravity");
        attribute->setSource("SensorFusionUpdate");
        attribute->setDataTime(time);
        m_Road.graph->store().publish(attribute.get());
    }

    // Below this (rad/s) the gyroscope shows the device still.
    static constexpr double kStillRate = 0.02;
    SlamPath m_Orbit;
    TrackerRoad m_Road;
    double m_GravitySum[3] = {0, 0, 0};
    uint64_t m_GravityFrames = 0, m_StillFrames = 0;
};
}
