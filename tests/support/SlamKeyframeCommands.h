#pragma once
// The keyframe commands' inputs made from a SLAM scene's ground truth, as
// the mapper's keyframe creator hands them over: per keyframe of a camera
// path, a keyframe built in the map's table from the rendered frame, the
// tracking result with the map points it sees (their true projections with
// pixel noise; some handed over untracked, for the command to find again)
// and candidates for new points (corners of an earlier keyframe seen again
// in this one, at their true projections). The commands run on a
// synchronous back end, through its immediate-run road or its queue.
//
// Every point made from a candidate carries its landmark (1-based) in its
// value, so that its true position is known afterwards.
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Backend/DepthKeyframeCommands.h"
#include "Tracking/SLAMMapper/Backend/KeyframeCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
struct KeyframeRoadOptions
{
    int32_t frameStep = 5;         // path frames from one keyframe to the next
    int32_t referenceGap = 6;      // candidates' reference: keyframe k - gap (0 at the start)
    int32_t maxCandidates = 200;   // per keyframe
    int32_t maxTracked = 300;      // per keyframe, tracked and untracked together
    double trackedNoise = 0.5;     // pixels, per axis
    double candidateNoise = 0.1;   // pixels, per axis, on the new keyframe's sighting
    int32_t untrackedEvery = 10;   // every n-th visible point handed over untracked (0: none)
    int32_t cornerCell = 24;       // corner seeds: one per cell of this many pixels
    double cornerMinimum = 60.0;
    uint32_t seed = 7;
    bool queued = false;           // queued and woken rather than run at once
    bool threaded = false;         // the back end runs on its own thread (commands queued)
    bool detector = true;          // a new-point detector handed to each command
    bool trueNormals = false;      // candidates carry their surface's normal (towards the camera)
    double depthNoise = 0.01;      // depth keyframes: each depth times 1 + this x a normal draw
    // Non-empty: the back end is made with the BlurD switch on, its worker
    // reading this tree file.
    std::string blurDTree;
};

class SlamKeyframeRoad
{
public:
    // A synchronous back end with one empty map; poses are world to camera
    // (path frames; keyframe k is pose k x frameStep).
    SlamKeyframeRoad(const SlamScene& scene, const VRIX::CameraCalibration& camera, std::vector<SlamPose> poses,
                     const KeyframeRoadOptions& options = {});
    ~SlamKeyframeRoad();
    SlamKeyframeRoad(const SlamKeyframeRoad&) = delete;
    SlamKeyframeRoad& operator=(const SlamKeyframeRoad&) = delete;

    VRIX::SLAMMapperBackend& backend() { return *m_Backend; }
    VRIX::SLAMConfiguration& configuration() { return m_Configuration; }
    VRIX::MapHandle map() const { return m_Map; }
    // The new-point detector every command is handed (null without one).
    VRIX::NewPointDetector* detector() const { return m_Detector.get(); }
    int32_t keyframeCount() const;
    const SlamPose& keyframePose(int32_t k) const;
    // The rendered frame of keyframe k (made once).
    const VRIX::ImageBuffer& image(int32_t k);

    // The command for keyframe k as the creator hands it over (the keyframe
    // made in the map's table, not yet in it); the caller queues or runs it.
    VRIX::MapCommandAddKeyframe* makeCommand(int32_t k);
    // makeCommand(k) run (or queued) and finished: its result code (0 when
    // it was refused).
    int32_t addKeyframe(int32_t k);
    // makeCommand(k) queued on the back end without waiting (false when it
    // was refused); waitForKeyframe answers its result code once it ran
    // (0 when it did not within the limit).
    bool queueKeyframe(int32_t k);
    int32_t waitForKeyframe(int32_t k, double seconds = 120.0);
    // Keyframes 0 to count - 1 in order; false at the first whose result is
    // not 1 or after which the map's integrity check fails.
    bool addKeyframes(int32_t count);
    // Keyframe k's handle (its slot once it is in the map; read under the
    // back end's map lock) and the keyframe.
    VRIX::KeyframeHandle keyframeHandle(int32_t k);
    VRIX::Keyframe* keyframe(int32_t k) const { return m_Keyframes[size_t(k)].get(); }

    // Keyframe k with its rendered depth (float metres, depthNoise) and the
    // tracking result of makeCommand; the depth command for it, on the
    // given map (the road's by default; 0 asks for a new map).
    VRIX::MapCommandAddKeyframeWithDepth* makeDepthCommand(int32_t k, bool withDepth = true);
    VRIX::MapCommandAddKeyframeWithDepth* makeDepthCommand(int32_t k, VRIX::MapHandle map, bool withDepth);
    // Run at once with the minimum of depth points: the result code.
    int32_t addDepthKeyframe(int32_t k, uint64_t minimumDepthPoints = 0);
    // The target start at keyframe k: the corner seeds of its image that
    // lie on the scene's surface (its index) as known points in target
    // units (true position x divisor) with their true normalised
    // coordinates.
    VRIX::MapCommandAddInitialKeyframeFromTarget* makeTargetCommand(int32_t k, int32_t surface, float divisor);
    // Run at once; on success the made points become landmarks (in their
    // order), so later keyframes track them.
    int32_t addTargetKeyframe(int32_t k, int32_t surface, float divisor);
    // Runs the command at once: its result code (0 when refused).
    int32_t run(VRIX::MapCommand* command);

    // The map's valid points made from candidates: estimated and true
    // positions.
    struct PointTruth
    {
        SlamVec3 estimated, truth;
        VRIX::MapPointHandle handle;
    };
    std::vector<PointTruth> pointTruths();
    // Each valid point's distance to the nearest true surface.
    std::vector<double> surfaceErrors();
    // What the commands were handed and what became of the untracked points:
    // those the command found again, and their distances (pixels) from the
    // true projections.
    struct Counts
    {
        uint64_t tracked = 0, untracked = 0, untrackedFound = 0, candidates = 0;
        std::vector<double> foundErrors;
    };
    const Counts& counts() const { return m_Counts; }
    // The true world point of a landmark (1-based).
    SlamVec3 landmark(uint32_t id) const { return m_Landmarks[id - 1]; }
    uint64_t landmarkCount() const { return m_Landmarks.size(); }

private:
    // The landmark's projection into the pose (pixels), when it is in front,
    // inside the image by margin and not hidden by another surface.
    bool visible(const SlamVec3& point, const SlamPose& pose, double margin, VRIX::Vec2& pixel) const;
    VRIX::SmartPtr<VRIX::SharedTrackingResult> trackingResult(int32_t k);
    // Keyframe k made in the map's table (not yet in it), with the depth.
    VRIX::SmartPtr<VRIX::Keyframe> makeKeyframe(int32_t k, VRIX::SharedImage* depth);
    // The target points of the last makeTargetCommand, as landmarks.
    std::vector<SlamVec3> m_TargetTruth;

    const SlamScene& m_Scene;
    VRIX::CameraCalibration m_Camera;
    std::vector<SlamPose> m_Poses;
    KeyframeRoadOptions m_Options;
    VRIX::SLAMConfiguration m_Configuration;
    VRIX::SmartPtr<VRIX::SLAMMapperBackend> m_Backend;
    VRIX::SmartPtr<VRIX::NewPointDetector> m_Detector;
    VRIX::MapHandle m_Map = 0;
    std::vector<VRIX::ImageBuffer> m_Images;
    std::vector<bool> m_Rendered;
    std::vector<VRIX::SmartPtr<VRIX::Keyframe>> m_Keyframes;
    // As made (the id; the slot comes when the map takes it): what the
    // tracking side names a reference keyframe by.
    std::vector<VRIX::KeyframeHandle> m_Made;
    std::vector<VRIX::SmartPtr<VRIX::MapCommandListener>> m_Listeners;
    std::vector<SlamVec3> m_Landmarks;
    // Per keyframe: its corner seeds and those already made candidates.
    std::vector<std::vector<VRIX::Vec2>> m_Seeds;
    std::vector<std::set<size_t>> m_UsedSeeds;
    std::mt19937 m_Random;
    Counts m_Counts;
    // The last command's untracked points with their true pixels.
    std::vector<std::pair<VRIX::MapPointHandle, VRIX::Vec2>> m_Untracked;
};

// The value at quantile q (0..1) of the values (the nearest rank).
double Quantile(std::vector<double> values, double q);

// A frame at the pose located from a map's points that are still observed:
// each listed point with its true position's projection into the frame
// (where unhidden, 0.5 pixels of noise), through the robust pose search and
// the refiner. used: the correspondences handed over.
struct PointWithTruth
{
    VRIX::MapPointHandle handle;
    SlamVec3 truth;
};
bool LocateFrameFromPoints(VRIX::SLAMMapperBackend& backend, VRIX::MapHandle map,
                           const std::vector<PointWithTruth>& points, const SlamScene& scene,
                           const VRIX::CameraCalibration& camera, const SlamPose& pose, std::mt19937& random,
                           SlamPose& located, uint64_t& used);
// Every pose of a path located so (a generator of the seed adds the
// noise): the first frame not located (-1 when none), the worst rotation
// (degrees) and camera-centre (metres) errors and the fewest points handed
// over.
struct PathLocation
{
    int64_t lostFrame = -1;
    double worstDegrees = 0, worstDistance = 0;
    uint64_t fewestPoints = ~uint64_t(0);
};
PathLocation LocatePathFromPoints(VRIX::SLAMMapperBackend& backend, VRIX::MapHandle map,
                                  const std::vector<PointWithTruth>& points, const SlamScene& scene,
                                  const VRIX::CameraCalibration& camera, const std::vector<SlamPose>& poses,
                                  uint32_t seed);
// The same with the road map's points made from candidates.
PathLocation LocatePathFromMap(SlamKeyframeRoad& road, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                               const std::vector<SlamPose>& poses, uint32_t seed);
}
