/*
 * Drives a SLAM mapper back end with keyframe commands along a rendered scene's camera path, then
 * measures the resulting map against the scene's truth. For a keyframe, the image and its corner
 * seeds come first, then the keyframe in the map, then the simulated tracking result and the
 * command, whose listener carries the result code back. A map point's value field ties it to its
 * truth: it holds a landmark's 1-based number, and 0 means no landmark. Tracking results are drawn
 * from the live map and from earlier keyframes, so keyframes go in ascending order. The free
 * functions at the end locate frames from the map's points to show how well the map serves
 * tracking.
 */
#include "tests/support/SlamKeyframeCommands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <utility>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace orvex::test
{
namespace
{
using namespace VRIX;

// Hears the command's result (on the back end's thread).
class ResultListener final : public MapCommandListener
{
public:
    // The code is stored before the flag, and the flag with release order. A thread that reads
    // finished as true with acquire order therefore also sees the code, though result itself is
    // relaxed.
    void commandFinished(MapCommand*, int32_t code) override
    {
        result.store(code, std::memory_order_relaxed);
        finished.store(true, std::memory_order_release);
    }
    std::atomic<int32_t> result{0};
    std::atomic<bool> finished{false};
};

SlamVec3 CameraPoint(const SlamPose& pose, const SlamVec3& X)
{
    return pose.toCamera(X);
}
}

// The back end is handed the address of m_Configuration, so the configuration is filled in before
// the back end is made. The per-keyframe arrays get their full size here and are indexed by
// keyframe number, not by pose number.
SlamKeyframeRoad::SlamKeyframeRoad(const SlamScene& scene, const CameraCalibration& camera, std::vector<SlamPose> poses,
                                   const KeyframeRoadOptions& options)
    : m_Scene(scene), m_Camera(camera), m_Poses(std::move(poses)), m_Options(options), m_Random(options.seed)
{
    m_Configuration.backend.synchronous = options.threaded ? 0 : 1;
    if (!options.blurDTree.empty())
    {
        m_Configuration.blurD.enabled = 1;
        m_Configuration.blurD.treeFile = StoragePath(options.blurDTree.c_str(), kStorageFull);
    }
    m_Backend = new SLAMMapperBackend(nullptr, nullptr, &m_Configuration);
    m_Map = m_Backend->mapStore().createMap()->handle();
    if (options.detector)
        m_Detector = new NewPointDetector();
    const size_t count = size_t(keyframeCount());
    m_Images.resize(count);
    m_Rendered.assign(count, false);
    m_Keyframes.resize(count);
    m_Listeners.resize(count);
    m_Made.resize(count);
    m_Seeds.resize(count);
    m_UsedSeeds.resize(count);
}

SlamKeyframeRoad::~SlamKeyframeRoad() = default;

// The handle is read inside visitMap, like other reads of the live map here. A keyframe not made
// yet gives a default handle.
KeyframeHandle SlamKeyframeRoad::keyframeHandle(int32_t k)
{
    KeyframeHandle handle;
    if (const Keyframe* made = m_Keyframes[size_t(k)].get())
        m_Backend->visitMap(m_Map, [&](SLAMMap&) { handle = made->handle; });
    return handle;
}

// Counts poses 0, step, 2 * step and so on: 11 poses with step 5 give 10 / 5 + 1 = 3 keyframes, at
// poses 0, 5 and 10. The empty path is handled apart because size() - 1 would wrap round.
int32_t SlamKeyframeRoad::keyframeCount() const
{
    const int32_t step = std::max(1, m_Options.frameStep);
    return m_Poses.empty() ? 0 : int32_t((m_Poses.size() - 1) / size_t(step)) + 1;
}

// The step is clamped to at least 1 exactly as in keyframeCount; the two must agree or the last
// keyframe would index past the poses.
const SlamPose& SlamKeyframeRoad::keyframePose(int32_t k) const
{
    return m_Poses[size_t(k) * size_t(std::max(1, m_Options.frameStep))];
}

// Renders on first use and keeps the image. The corner seeds are filled in the same step, so
// m_Seeds[k] means something only after image(k) has been called; callers rely on that side
// effect.
const ImageBuffer& SlamKeyframeRoad::image(int32_t k)
{
    if (!m_Rendered[size_t(k)])
    {
        m_Images[size_t(k)] = RenderGrey(m_Scene, m_Camera, keyframePose(k));
        m_Seeds[size_t(k)] = CornerSeeds(m_Images[size_t(k)], m_Options.cornerCell, m_Options.cornerMinimum);
        m_Rendered[size_t(k)] = true;
    }
    return m_Images[size_t(k)];
}

// A point is visible when it lies in front of the camera, projects at least margin pixels inside
// the image and is not hidden by a nearer surface. The pixel is written before the border test, so
// a caller uses it only when the answer is true.
bool SlamKeyframeRoad::visible(const SlamVec3& X, const SlamPose& pose, double margin, Vec2& pixel) const
{
    const SlamVec3 c = CameraPoint(pose, X);
    // Written as a negated comparison so that a NaN depth is refused too; the border test below
    // does the same. The lower limit also keeps the division by c.z well away from zero.
    if (!(c.z > 0.05))
        return false;
    const Vec2 d = m_Camera.distort({float(c.x / c.z), float(c.y / c.z)});
    pixel = {d.x * m_Camera.focalX + m_Camera.principalX, d.y * m_Camera.focalY + m_Camera.principalY};
    if (!(pixel.x >= margin && pixel.x <= m_Camera.width - margin && pixel.y >= margin &&
          pixel.y <= m_Camera.height - margin))
        return false;
    // The ray is left unnormalised, running from the camera centre to X, so its parameter is a
    // fraction of that distance. The 0.995 allows for rounding: at distance 2, a surface up to
    // 0.01 in front of the point still counts as the point's own.
    const SlamVec3 C = pose.centre();
    const SlamVec3 ray{X.x - C.x, X.y - C.y, X.z - C.z};
    const double hit = m_Scene.cast(C, ray);
    // The ray reaches the point (parameter 1) before any other surface.
    return hit > 0.995;
}

// Simulates what a tracker would report for keyframe k: known points seen again, some withheld as
// untracked, and new candidates from an earlier keyframe. It draws from m_Random, marks seeds as
// used and appends landmarks, so a second call for the same k gives a different result.
SmartPtr<SharedTrackingResult> SlamKeyframeRoad::trackingResult(int32_t k)
{
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    m_Untracked.clear();
    const SlamPose& pose = keyframePose(k);
    // A normal distribution needs a positive sigma, so 1.0 stands in when noise is off. The noise
    // lambda then returns 0 without drawing, which also leaves the random sequence untouched.
    std::normal_distribution<double> tracked(0.0, m_Options.trackedNoise > 0 ? m_Options.trackedNoise : 1.0);
    std::normal_distribution<double> candidate(0.0, m_Options.candidateNoise > 0 ? m_Options.candidateNoise : 1.0);
    auto noise = [&](std::normal_distribution<double>& draw, double sigma) { return sigma > 0 ? draw(m_Random) : 0.0; };
    // From a distorted pixel to undistorted coordinates on the plane at depth 1, the inverse of
    // the projection in visible.
    auto normalised = [&](Vec2 pixel) {
        return m_Camera.undistort({(pixel.x - m_Camera.principalX) / m_Camera.focalX,
                                   (pixel.y - m_Camera.principalY) / m_Camera.focalY});
    };
    // The map's points this keyframe sees: tracked, every n-th untracked.
    std::vector<std::pair<MapPointHandle, uint32_t>> known;
    // Handles and landmark numbers are copied out first, so the ray casts below run outside the
    // visit. Points with a value under 1 have no landmark to project and are left out.
    m_Backend->visitMap(m_Map, [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            if (point->valid && point->value >= 1.0f)
                known.emplace_back(point->handle, uint32_t(point->value));
        });
    });
    int32_t seen = 0;
    for (const auto& [handle, id] : known)
    {
        // seen counts withheld points as well as tracked ones, so maxTracked bounds their sum.
        if (seen >= m_Options.maxTracked)
            break;
        Vec2 pixel;
        if (!visible(landmark(id), pose, 8.0, pixel))
            continue;
        ++seen;
        // With untrackedEvery 4, the 4th, 8th and 12th visible points are withheld. Their exact
        // pixels go to m_Untracked, without noise, so that addKeyframe can score where the command
        // finds them again.
        if (m_Options.untrackedEvery > 0 && seen % m_Options.untrackedEvery == 0)
        {
            result->untrackedPoints.pushBack(handle);
            m_Untracked.emplace_back(handle, pixel);
            continue;
        }
        TrackedMapPoint entry;
        entry.point = handle;
        entry.image[0] = float(pixel.x + noise(tracked, m_Options.trackedNoise));
        entry.image[1] = float(pixel.y + noise(tracked, m_Options.trackedNoise));
        // Computed from the noisy pixel, not the exact one, so that both coordinates of the entry
        // describe the same observation.
        const Vec2 n = normalised({entry.image[0], entry.image[1]});
        entry.normalised[0] = n.x;
        entry.normalised[1] = n.y;
        entry.status = TrackedMapPoint::kTracked;
        result->trackedPoints.pushBack(entry);
    }
    // The first keyframe has no earlier one to take candidates from.
    if (k == 0)
        return result;
    // Candidates: the reference keyframe's corners seen again here.
    const int32_t r = std::max(0, k - std::max(1, m_Options.referenceGap));
    // Called for its side effect: it makes sure the reference keyframe's seeds exist before they
    // are read. With referenceGap 2, keyframe 5 refers to 3, and keyframe 1 is held at 0.
    image(r);
    const SlamPose& referencePose = keyframePose(r);
    const SlamVec3 C = referencePose.centre();
    const SlamPose toWorld = referencePose.inverse();
    const std::vector<Vec2>& seeds = m_Seeds[size_t(r)];
    int32_t made = 0;
    for (size_t s = 0; s < seeds.size() && made < m_Options.maxCandidates; ++s)
    {
        // A corner becomes a landmark once at most. Without this, later keyframes with the same
        // reference would add the same scene point again under a new number.
        if (m_UsedSeeds[size_t(r)].count(s) != 0)
            continue;
        const Vec2 n0 = normalised(seeds[s]);
        const float* R = toWorld.m;
        // The corner's ray turned into world axes. Its camera-space z is 1, so t below is the
        // depth along the optical axis rather than a distance.
        const SlamVec3 direction{R[0] * n0.x + R[1] * n0.y + R[2], R[3] * n0.x + R[4] * n0.y + R[5],
                                 R[6] * n0.x + R[7] * n0.y + R[8]};
        int32_t surface = -1;
        const double t = m_Scene.cast(C, direction, &surface);
        if (!(t > 0) || surface < 0)
            continue;
        const SlamVec3 X{C.x + t * direction.x, C.y + t * direction.y, C.z + t * direction.z};
        Vec2 pixel;
        if (!visible(X, pose, 8.0, pixel))
            continue;
        // Marked only after the visibility test, so a corner hidden from this keyframe stays
        // available to a later one with the same reference.
        m_UsedSeeds[size_t(r)].insert(s);
        m_Landmarks.push_back(X);
        NewMapPoint point;
        point.referencePixel[0] = seeds[s].x;
        point.referencePixel[1] = seeds[s].y;
        point.referenceNormalised[0] = n0.x;
        point.referenceNormalised[1] = n0.y;
        point.newPixel[0] = float(pixel.x + noise(candidate, m_Options.candidateNoise));
        point.newPixel[1] = float(pixel.y + noise(candidate, m_Options.candidateNoise));
        const Vec2 n1 = normalised({point.newPixel[0], point.newPixel[1]});
        point.newNormalised[0] = n1.x;
        point.newNormalised[1] = n1.y;
        // The tracking side's first estimate; the command triangulates.
        point.position[0] = float(X.x);
        point.position[1] = float(X.y);
        point.position[2] = float(X.z);
        // The landmark's number, which is its index plus 1 because the push came first: the first
        // landmark gets 1, leaving 0 free for points without one. A float holds whole numbers
        // exactly up to 16777216.
        point.value = float(m_Landmarks.size());
        if (m_Options.trueNormals)
        {
            const SlamVec3& n = m_Scene.surfaces()[size_t(surface)].normal;
            // Turns the surface normal towards the reference camera. A positive dot product with
            // the viewing ray means the normal points away from the camera, so it is flipped.
            const double side = n.x * direction.x + n.y * direction.y + n.z * direction.z > 0 ? -1.0 : 1.0;
            point.normal[0] = float(side * n.x);
            point.normal[1] = float(side * n.y);
            point.normal[2] = float(side * n.z);
        }
        // Set by makeKeyframe, so keyframe r must have been made before k; otherwise this is a
        // default handle.
        point.referenceKeyframe = m_Made[size_t(r)];
        result->newPoints.pushBack(point);
        ++made;
    }
    return result;
}

// Creates the keyframe in m_Map at its true pose and records both the object and its handle for
// later keyframes to refer to. The call to image(k) also fills the keyframe's seeds, which
// makeTargetCommand needs. Null when the map is not there or refuses it.
SmartPtr<Keyframe> SlamKeyframeRoad::makeKeyframe(int32_t k, SharedImage* depth)
{
    const ImagePyramid pyramid = PyramidOf(image(k), 4);
    SmartPtr<Keyframe> keyframe;
    float pose[12];
    std::copy(std::begin(keyframePose(k).m), std::end(keyframePose(k).m), pose);
    m_Backend->visitMap(m_Map, [&](SLAMMap& map) {
        keyframe = map.keyframes.createKeyframe(&pyramid, nullptr, depth, nullptr, m_Camera, pose, nullptr, 1);
    });
    if (!keyframe)
        return keyframe;
    keyframe->timestamp = KitTimestamp::now();
    m_Keyframes[size_t(k)] = keyframe;
    m_Made[size_t(k)] = keyframe->handle;
    return keyframe;
}

// The keyframe is made before the tracking result, and the counts grow as soon as the command is
// built, whether or not it later succeeds. Null when no keyframe could be made.
MapCommandAddKeyframe* SlamKeyframeRoad::makeCommand(int32_t k)
{
    SmartPtr<Keyframe> keyframe = makeKeyframe(k, nullptr);
    if (!keyframe)
        return nullptr;
    auto* command = new MapCommandAddKeyframe(m_Camera, m_Map, &m_Configuration, 0);
    command->setKeyframe(keyframe.get(), nullptr);
    SmartPtr<SharedTrackingResult> result = trackingResult(k);
    m_Counts.tracked += result->trackedPoints.size();
    m_Counts.untracked += result->untrackedPoints.size();
    m_Counts.candidates += result->newPoints.size();
    command->setTrackingResult(result.get());
    command->setSceneScale(1.0f);
    command->setDetector(m_Detector.get());
    return command;
}

MapCommandAddKeyframeWithDepth* SlamKeyframeRoad::makeDepthCommand(int32_t k, bool withDepth)
{
    return makeDepthCommand(k, m_Map, withDepth);
}

// The keyframe is made in m_Map whichever map the command names, so a test can aim the command at
// another handle. Unlike makeCommand, this adds nothing to m_Counts.
MapCommandAddKeyframeWithDepth* SlamKeyframeRoad::makeDepthCommand(int32_t k, MapHandle map, bool withDepth)
{
    SmartPtr<SharedImage> depth;
    if (withDepth)
    {
        std::vector<float> metres = RenderDepth(m_Scene, m_Camera, keyframePose(k));
        // Seeded from the keyframe number instead of drawn from m_Random, so a keyframe's depth
        // noise is the same whatever was built before it.
        if (m_Options.depthNoise > 0)
            metres = NoisyDepth(metres, m_Options.depthNoise, m_Options.seed + uint32_t(k));
        const KitSize size{int32_t(m_Camera.width), int32_t(m_Camera.height)};
        depth = SharedImage::create(size, Keyframe::kDepthMeters, 16);
        if (!depth)
            return nullptr;
        // Copied row by row because the image's rows lie stride() bytes apart, which can be more
        // than width * sizeof(float).
        for (int32_t y = 0; y < size.height; ++y)
            std::copy(metres.begin() + ptrdiff_t(y) * size.width, metres.begin() + ptrdiff_t(y + 1) * size.width,
                      reinterpret_cast<float*>(depth->pixels() + int64_t(y) * depth->stride()));
    }
    SmartPtr<Keyframe> keyframe = makeKeyframe(k, depth.get());
    if (!keyframe)
        return nullptr;
    SmartPtr<SharedTrackingResult> result = trackingResult(k);
    return new MapCommandAddKeyframeWithDepth(m_Camera, map, keyframe.get(), m_Detector.get(), nullptr, result.get(),
                                              false, &m_Configuration, 0);
}

int32_t SlamKeyframeRoad::addDepthKeyframe(int32_t k, uint64_t minimumDepthPoints)
{
    MapCommandAddKeyframeWithDepth* command = makeDepthCommand(k);
    if (command == nullptr)
        return 0;
    command->minimumDepthPoints = minimumDepthPoints;
    return run(command);
}

// Offers the corners that lie on one surface as known points of a target. m_TargetTruth receives
// their scene positions in the same order, which addTargetKeyframe uses to pair them with the map
// points made from them.
MapCommandAddInitialKeyframeFromTarget* SlamKeyframeRoad::makeTargetCommand(int32_t k, int32_t surface, float divisor)
{
    SmartPtr<Keyframe> keyframe = makeKeyframe(k, nullptr);
    if (!keyframe)
        return nullptr;
    const SlamPose& pose = keyframePose(k);
    const SlamVec3 C = pose.centre();
    const SlamPose toWorld = pose.inverse();
    KitVector<KnownPoint> points;
    m_TargetTruth.clear();
    for (const Vec2& seed : m_Seeds[size_t(k)])
    {
        const Vec2 n = m_Camera.undistort(
            {(seed.x - m_Camera.principalX) / m_Camera.focalX, (seed.y - m_Camera.principalY) / m_Camera.focalY});
        const float* R = toWorld.m;
        const SlamVec3 direction{R[0] * n.x + R[1] * n.y + R[2], R[3] * n.x + R[4] * n.y + R[5],
                                 R[6] * n.x + R[7] * n.y + R[8]};
        int32_t hit = -1;
        const double t = m_Scene.cast(C, direction, &hit);
        if (!(t > 0) || hit != surface)
            continue;
        const SlamVec3 X{C.x + t * direction.x, C.y + t * direction.y, C.z + t * direction.z};
        KnownPoint known;
        // Positions are handed over multiplied by the divisor the command is given: with divisor
        // 2, x = 1.5 is passed as 3. u and v come from the unscaled point, since a projection does
        // not change with scale.
        known.position[0] = float(X.x * divisor);
        known.position[1] = float(X.y * divisor);
        known.position[2] = float(X.z * divisor);
        // The true projection's normalised coordinates.
        const SlamVec3 c = pose.toCamera(X);
        known.u = float(c.x / c.z);
        known.v = float(c.y / c.z);
        points.pushBack(known);
        m_TargetTruth.push_back(X);
    }
    auto* command = new MapCommandAddInitialKeyframeFromTarget(m_Camera, m_Map, &m_Configuration, 0);
    command->setKeyframe(keyframe.get());
    command->setScaleDivisor(divisor);
    command->setTargetPoints(&points);
    return command;
}

int32_t SlamKeyframeRoad::addTargetKeyframe(int32_t k, int32_t surface, float divisor)
{
    const int32_t result = run(makeTargetCommand(k, surface, divisor));
    if (result != 1)
        return result;
    // The target's points in creation (id) order are its points in order.
    std::vector<SmartPtr<MapPoint>> made;
    m_Backend->visitMap(m_Map, [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            // A value of 0 picks out points not yet tied to a landmark. The pairing below holds as
            // long as the target's points are the only such points in the map.
            if (point->value == 0.0f)
                made.push_back(point);
        });
        // Sorted by id so that the pairing does not depend on the order in which the store visits
        // its points.
        std::sort(made.begin(), made.end(),
                  [](const SmartPtr<MapPoint>& a, const SmartPtr<MapPoint>& b) { return a->handle.id < b->handle.id; });
        for (size_t i = 0; i < made.size() && i < m_TargetTruth.size(); ++i)
        {
            m_Landmarks.push_back(m_TargetTruth[i]);
            made[i]->value = float(m_Landmarks.size());
        }
    });
    return result;
}

// Runs a command at once and returns its listener's code. 0 stands for no command or no result by
// the time the call returns; nothing is waited for.
int32_t SlamKeyframeRoad::run(MapCommand* command)
{
    if (command == nullptr)
        return 0;
    SmartPtr<ResultListener> listener(new ResultListener());
    command->setListener(listener.get());
    // Its answer is the map's publication: a command that failed for a map
    // that is not there still has its result.
    m_Backend->runCommandNow(command);
    if (!listener->finished.load(std::memory_order_acquire))
        return 0;
    return listener->result.load(std::memory_order_relaxed);
}

// The tracking result is built from the map as it is now, so points from keyframes still waiting
// in the queue are not in it. False when the keyframe could not be made or the back end answers
// false.
bool SlamKeyframeRoad::queueKeyframe(int32_t k)
{
    MapCommandAddKeyframe* command = makeCommand(k);
    if (command == nullptr)
        return false;
    SmartPtr<ResultListener> listener(new ResultListener());
    command->setListener(listener.get());
    // Kept by the road so that the listener is still there for waitForKeyframe after this call
    // returns.
    m_Listeners[size_t(k)] = listener.get();
    return m_Options.queued || m_Options.threaded ? m_Backend->enqueueCommand(command, true)
                                                  : m_Backend->runCommandNow(command);
}

// Polls every millisecond until the result arrives or the time is up. The flag is tested before
// the clock, so a result already there is returned even with a limit of 0 seconds. 0 means nothing
// was queued for k or the wait ran out.
int32_t SlamKeyframeRoad::waitForKeyframe(int32_t k, double seconds)
{
    auto* listener = static_cast<ResultListener*>(m_Listeners[size_t(k)].get());
    if (listener == nullptr)
        return 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!listener->finished.load(std::memory_order_acquire))
    {
        if (std::chrono::steady_clock::now() > limit)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return listener->result.load(std::memory_order_relaxed);
}

int32_t SlamKeyframeRoad::addKeyframe(int32_t k)
{
    if (!queueKeyframe(k))
        return 0;
    const int32_t result = waitForKeyframe(k);
    if (result == 0)
        return 0;
    // Scores the withheld points: an observation in the new keyframe means the command found the
    // point again, and its error is the pixel distance to the exact projection. m_Untracked
    // belongs to the latest tracking result, so this must run before another one is built.
    m_Backend->visitMap(m_Map, [&](SLAMMap& map) {
        for (const auto& [handle, truth] : m_Untracked)
        {
            const SmartPtr<MapPoint>& point = map.points.findMapPoint(handle);
            const Observation* seen = point ? point->findObservation(m_Keyframes[size_t(k)]->handle) : nullptr;
            if (seen == nullptr)
                continue;
            ++m_Counts.untrackedFound;
            m_Counts.foundErrors.push_back(std::hypot(seen->image[0] - truth.x, seen->image[1] - truth.y));
        }
    });
    return result;
}

// Stops at the first keyframe whose result is not 1 or that leaves the map failing its integrity
// check, so a failure shows at the keyframe that caused it. A count beyond the path's keyframes is
// cut short and still gives true.
bool SlamKeyframeRoad::addKeyframes(int32_t count)
{
    for (int32_t k = 0; k < count && k < keyframeCount(); ++k)
    {
        if (addKeyframe(k) != 1)
            return false;
        bool whole = false;
        m_Backend->visitMap(m_Map, [&](SLAMMap& map) { whole = SLAMMap::checkIntegrity(&map); });
        if (!whole)
            return false;
    }
    return true;
}

std::vector<SlamKeyframeRoad::PointTruth> SlamKeyframeRoad::pointTruths()
{
    std::vector<PointTruth> out;
    m_Backend->visitMap(m_Map, [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            const uint32_t id = point->value >= 1.0f ? uint32_t(point->value) : 0;
            // The upper bound keeps landmark(id) within the list; points without a landmark have
            // no truth to compare with.
            if (!point->valid || id == 0 || id > m_Landmarks.size())
                return;
            out.push_back({{point->position[0], point->position[1], point->position[2]}, landmark(id), point->handle});
        });
    });
    return out;
}

// Needs no landmark numbers, so it also covers valid points that pointTruths leaves out.
std::vector<double> SlamKeyframeRoad::surfaceErrors()
{
    std::vector<SlamVec3> positions;
    m_Backend->visitMap(m_Map, [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            if (point->valid)
                positions.push_back({point->position[0], point->position[1], point->position[2]});
        });
    });
    return MapPointErrors(m_Scene, positions);
}

double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5));
    return values[at];
}

// Observations are projected from the true positions, while the estimator gets the map's own
// positions, so errors in the map show up as errors in the located pose.
bool LocateFrameFromPoints(VRIX::SLAMMapperBackend& backend, VRIX::MapHandle map,
                           const std::vector<PointWithTruth>& points, const SlamScene& scene,
                           const VRIX::CameraCalibration& camera, const SlamPose& pose, std::mt19937& random,
                           SlamPose& located, uint64_t& used)
{
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<VRIX::PoseCorrespondence> c;
    backend.visitMap(map, [&](VRIX::SLAMMap& live) {
        for (const PointWithTruth& t : points)
        {
            VRIX::MapPoint* point = live.points.findMapPoint(t.handle).get();
            if (point == nullptr || point->observations.liveCount() == 0)
                continue;
            float pixel[2];
            if (!ProjectPinhole(camera, pose, t.truth, pixel) || pixel[0] < 0 || pixel[1] < 0 ||
                pixel[0] >= camera.width || pixel[1] >= camera.height ||
                !SeenUnhidden(scene, pose, t.truth))
                continue;
            VRIX::PoseCorrespondence p{};
            std::copy(point->position, point->position + 3, p.point);
            // Normalised with the pinhole terms alone, which matches ProjectPinhole above; the
            // noise of half a pixel is added before the division.
            p.observed[0] = (pixel[0] + noise(random) - camera.principalX) / camera.focalX;
            p.observed[1] = (pixel[1] + noise(random) - camera.principalY) / camera.focalY;
            // The same quality for every point, so the estimator's quality ordering favours none
            // of them.
            p.quality = 1000;
            p.pointId = point->handle.id;
            p.featureId = c.size();
            c.push_back(p);
        }
    });
    // Set before anything can fail, so the caller learns the number of points even when the frame
    // is lost.
    used = c.size();
    VRIX::ProsacPoseEstimator estimator;
    // The limit of 3 pixels is divided by the focal length because the observations are
    // normalised: at a focal length of 600 it becomes 0.005.
    estimator.settings.inlierThreshold = estimator.settings.minImageDistance = 3.0f / camera.focalX;
    estimator.settings.confidence = 0.98f;
    const uint64_t n = c.size();
    float estimate[12];
    // The last argument is 60 below 480 points and an eighth from there on, never more than n: 40
    // points give 40, 200 give 60 and 960 give 120. The two rules meet at 480, where 480 / 8 is
    // 60.
    if (n < 6 || !estimator.estimate(c.data(), n, estimate, std::min<uint64_t>(n, n < 480 ? 60 : n / 8)))
        return false;
    VRIX::PoseRefinerGN refiner;
    if (!refiner.refine(estimate, c.data(), estimator.inliers()))
        return false;
    located = SlamPose::of(refiner.pose);
    return true;
}

// One generator serves the whole path, so a seed repeats a run exactly while frames get different
// noise. It ends at the first lost frame, and the worst errors and fewest points then cover just
// the frames before it.
PathLocation LocatePathFromPoints(VRIX::SLAMMapperBackend& backend, VRIX::MapHandle map,
                                  const std::vector<PointWithTruth>& points, const SlamScene& scene,
                                  const VRIX::CameraCalibration& camera, const std::vector<SlamPose>& poses,
                                  uint32_t seed)
{
    PathLocation result;
    std::mt19937 random(seed);
    for (uint64_t f = 0; f < poses.size(); ++f)
    {
        SlamPose located;
        uint64_t used = 0;
        if (!LocateFrameFromPoints(backend, map, points, scene, camera, poses[f], random, located, used))
        {
            result.lostFrame = int64_t(f);
            return result;
        }
        result.worstDegrees = std::max(result.worstDegrees, RotationDegrees(located, poses[f]));
        result.worstDistance = std::max(result.worstDistance, CentreDistance(located, poses[f]));
        result.fewestPoints = std::min(result.fewestPoints, used);
    }
    return result;
}

// The points and their truths are collected once, before the first frame, and serve the whole
// path.
PathLocation LocatePathFromMap(SlamKeyframeRoad& road, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                               const std::vector<SlamPose>& poses, uint32_t seed)
{
    std::vector<PointWithTruth> points;
    for (const SlamKeyframeRoad::PointTruth& t : road.pointTruths())
        points.push_back({t.handle, t.truth});
    return LocatePathFromPoints(road.backend(), road.map(), points, scene, camera, poses, seed);
}
}
