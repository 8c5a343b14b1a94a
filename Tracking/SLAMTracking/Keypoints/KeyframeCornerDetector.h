#pragma once
// The corners of a SLAM frame, spread over the 8 x 6 grid of the SLAM
// tracker's corner detection, and the frame's pyramid as the SLAM areas
// take it. The map-aware detections keep new corners away from what the
// map already has: the features registered first (tracked observations,
// projected or tracked map points, extra positions) mark the grid's
// quarter-resolution occupancy mask, where no corner is taken; and a depth
// test decides per tracked map point whether it is hidden, already there or
// worth a patch search in the new frame, whose failures mark the release
// mask (nothing is registered there, and new corners may be taken there
// again).
//
// Threads: each map-aware detection holds m_Lock for the whole call, so a
// detector shared by a caller's threads runs one at a time; the settings
// record is read without a lock (its corner quota is written once, through
// its own atomic). The plain detections are for the owner's thread.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/GridFeatureExtractor.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class PatchSearcher;
class SharedImage;
class SLAMMap;
struct SLAMConfiguration;
struct SLAMFrameInput;

// The 16 x 12 cells of depth a frame's map points were sampled at: per
// cell the samples taken, the smallest and largest depth and its tolerance,
// and the points sent to the patch search; and the smallest depth sampled
// about each quarter-resolution position (0 where none was).
struct DepthCells
{
    static constexpr int32_t kColumns = 16;
    static constexpr int32_t kRows = 12;
    static constexpr int32_t kCells = kColumns * kRows;

    // The frame's size (its cell scales and the map at a quarter of it),
    // every count, depth and tolerance 0 and the map cleared.
    void restart(int32_t frameWidth, int32_t frameHeight);
    // The cell of a frame position, -1 outside.
    int32_t cellOf(float x, float y) const;
    // The map at a quarter-resolution position (0 outside).
    float depthAt(int32_t x, int32_t y) const;

    uint64_t sampleCount[kCells] = {};
    float minimum[kCells] = {};
    float maximum[kCells] = {};
    float tolerance[kCells] = {};
    uint64_t searchCount[kCells] = {};
    int32_t width = 0, height = 0;
    float scaleX = 0, scaleY = 0;
    int32_t mapWidth = 0, mapHeight = 0;
    KitVector<float> depthMap;  // mapWidth x mapHeight, row by row
};

class KeyframeCornerDetector
{
public:
    static constexpr float kDepthToleranceAbs = 0.06f;
    static constexpr float kDepthToleranceRel = 0.07f;
    // What a tracked observation's outcome is when it was found, and the
    // least score that registers it among the map points' corners.
    static constexpr int32_t kFound = 6;
    static constexpr int32_t kMinFoundScore = 100;
    // The masks' marks: a registered feature, a map point the frame shows,
    // a missing depth or a taken corner, and a failure (the release mask).
    static constexpr uint8_t kMarkRegistered = 128;
    static constexpr uint8_t kMarkConfirmed = 192;
    static constexpr uint8_t kMarkBlocked = 255;
    static constexpr uint8_t kMarkReleased = 64;

    // The SLAM corner parameters, with the settings' defaults (the quota of
    // a cell chosen per detector).
    KeyframeCornerDetector();
    // With a group's settings (which must outlive it): its corner limit and
    // its cell quota, which the first detection chooses by the frame's
    // height when it is still unset and writes into the settings.
    explicit KeyframeCornerDetector(SLAMConfiguration& settings);
    ~KeyframeCornerDetector();
    KeyframeCornerDetector(const KeyframeCornerDetector&) = delete;
    KeyframeCornerDetector& operator=(const KeyframeCornerDetector&) = delete;

    // The grid's corners of a frame's pyramid (full-resolution positions):
    // false without a level.
    bool detect(const ImagePyramid& pyramid, ExtractionTimings& timings);
    // The same on the first count (at most 4 are read) of levels given as
    // images, finest first: false without one.
    bool detectLevels(const ImageBuffer* const* levels, int32_t count, ExtractionTimings& timings);
    // The six cell-by-cell thresholds (texture and corner threshold of the
    // low, middle and high texture classes, in that order) for the next
    // detections; the densifier hands in its own before each one.
    void setDynamicThresholds(const int32_t thresholds[6]);
    // Keypoints at exactly the given level-0 positions, in their order,
    // leaving out those within 5 pixels of the image's border and those whose
    // place (an 8 x 8 pixel cell) is taken by a point the log measured
    // (outcome 6) or by a position still predicted for a map point. The time
    // goes to timings.total. False without a level.
    bool detectAt(const ImagePyramid& pyramid, const KitVector<MeasurementLogEntry>& levelLog,
                  const KitVector<Vec2>& remainingPositions, const KitVector<Vec2>& positions,
                  ExtractionTimings& timings);
    const KitVector<Vec2>& keypoints() const { return m_Keypoints; }
    // The scores of the map-aware detections' corners (parallel to
    // keypoints).
    const KitVector<int32_t>& scores() const { return m_Scores; }

    // The map-aware detections. The frame's size is the calibration's; a
    // position belongs to the border box when 5 <= x <= width - 5 and
    // 5 <= y <= height - 5. Each leaves at most the corner limit of corners
    // in keypoints and scores (false without a pyramid level or a frame
    // size). Timings: total, registration, depthCells, mapPointChecks and
    // gridSelection are written here, the detection's own slots by it.
    //
    // Every point of the map (when given) projected with the pose and
    // registered when it falls in the box, then extraA and extraB; the
    // corners are detected without the mask, then chosen around them. The
    // map-aware detections refuse a calibration whose size is not the
    // frame's level 0.
    bool detectWithMapProjection(const ImagePyramid& frame, const float pose[12], SLAMMap* map,
                                 const CameraCalibration& calibration, const KitVector<Vec2>& extraA,
                                 const KitVector<Vec2>& extraB, ExtractionTimings& timings);
    // The found observations (outcome 6) and tracked points in the box,
    // then extraA and extraB, registered; corners detected where the mask is
    // clear.
    bool detectAroundFeatures(const ImagePyramid& frame, const KitVector<MeasurementLogEntry>& observations,
                              const KitVector<Vec2>& trackedPoints, const CameraCalibration& calibration,
                              const KitVector<Vec2>& extraA, const KitVector<Vec2>& extraB,
                              ExtractionTimings& timings);
    // As detectAroundFeatures, with every place of a missing depth (0 in a
    // "DEPTH-FLOAT" or "DEPTH-USHORT" image; depth pixel (c, r) at the
    // mask's ((c m) >> 2, (r m) >> 2), m the frame's width over the depth
    // image's) blocked first. Without a depth image it is
    // detectAroundFeatures.
    bool detectWithDepthMask(const ImagePyramid& frame, const KitVector<MeasurementLogEntry>& observations,
                             const SharedImage* depth, const KitVector<Vec2>& trackedPoints,
                             const CameraCalibration& calibration, const KitVector<Vec2>& extraA,
                             const KitVector<Vec2>& extraB, ExtractionTimings& timings);
    // The found observations of a score of 100 or more registered, the
    // others' places released; then each tracked map point (trackedPoints[k]
    // of the map point pointHandles[k]) decided by the depth image (when
    // usable) or by the depth cells sampled from the map: hidden ones are
    // released, ones the frame already shows registered, and the rest, at
    // most two per depth cell, searched at the search level (found with a
    // score above 99: registered; else released); extraA and extraB
    // registered, and the occupancy mask cleared where the release mask is
    // set. Corners are then detected where the mask is clear.
    bool detectWithMapPoints(const ImagePyramid& frame, const SharedImage* depth, SLAMMap& map,
                             const KitVector<MeasurementLogEntry>& observations,
                             const CameraCalibration& calibration, const KitVector<Vec2>& trackedPoints,
                             const KitVector<MapPointHandle>& pointHandles, const float pose[12],
                             int32_t searchLevel, const KitVector<Vec2>& extraA, const KitVector<Vec2>& extraB,
                             ExtractionTimings& timings);

    // The tracked points (their places in trackedPoints) the last
    // map-point detection searched, in its order.
    const KitVector<uint32_t>& searchedPoints() const { return m_Searched; }
    // The grid behind the detections (its masks, cells and registered
    // points) and the depth cells of the last map-point detection.
    FeatureGrid& grid() { return m_Extractor.grid(); }
    const DepthCells& depthCells() const { return m_DepthCells; }
    DepthCells& depthCells() { return m_DepthCells; }

    // The steps the detections share (under the caller's lock): the depth
    // cells' sample, the depth splat about a quarter-resolution position
    // (true when it wrote), the mark of a mask about a frame position (none
    // outside the grid), a registration with the confirmed mark (refused
    // outside the grid, on a released place or in a full cell), and the two
    // depth tests (true: search the point).
    void addDepthSample(float x, float y, float depth);
    bool splatDepth(int32_t x, int32_t y, float depth);
    void markMask(ImageBuffer& mask, float x, float y, uint8_t value);
    bool addFeatureMarked(Vec2 position);
    bool checkByDepthGrid(Vec2 position, float depth);
    bool checkByDepthImage(Vec2 position, float depth);

    static constexpr int32_t kBorder = 5;
    static constexpr int32_t kPlaceSize = 8;

private:
    // The quota and the corner limit for a frame of the size.
    int32_t cellQuota(KitSize size);
    int32_t cornerLimit() const;
    // Inside the border box of a frame of that size.
    static bool inBox(float x, float y, int32_t width, int32_t height);
    // The found observations and tracked points in the box, then the
    // extras (registerFeatures' second half).
    void registerFeatures(const KitVector<MeasurementLogEntry>& observations, const KitVector<Vec2>& trackedPoints,
                          const KitVector<Vec2>& extraA, const KitVector<Vec2>& extraB, int32_t width,
                          int32_t height);
    void registerExtras(const KitVector<Vec2>& extraA, const KitVector<Vec2>& extraB);
    // The detection over the pyramid's first four levels (masked: only
    // where the occupancy mask is clear).
    void detectCandidates(const ImagePyramid& frame, ExtractionTimings& timings, bool masked);
    // The candidates into the cells, the selection, its cap and the
    // results.
    void chooseCorners(KitSize size, ExtractionTimings& timings);
    // The detection's end: the masked detection of the frame (when given),
    // the corners chosen and the whole time.
    void finishDetection(const ImagePyramid* maskedFrame, KitSize size, ExtractionTimings& timings);
    void fillDepthCellsFromMap(SLAMMap& map, const KitVector<MeasurementLogEntry>& observations,
                               const KitVector<Vec2>& trackedPoints, const KitVector<MapPointHandle>& pointHandles,
                               const float pose[12]);

    SLAMConfiguration* m_Settings = nullptr;
    GridFeatureExtractorConfig m_Config;
    int32_t m_Quota = 0;  // the detection's
    GridFeatureExtractor m_Extractor;
    KitVector<Vec2> m_Keypoints;
    KitVector<int32_t> m_Scores;
    KitVector<uint8_t> m_Taken;  // one byte a place, row by row
    KitVector<uint32_t> m_Searched;
    KitMutex m_Lock;             // held for each map-aware detection; a leaf
    DepthCells m_DepthCells;
    // The depth image of the map-point detection, and its pixels per frame
    // pixel (0: none used).
    const SharedImage* m_Depth = nullptr;
    float m_DepthScaleX = 0, m_DepthScaleY = 0;
    std::unique_ptr<PatchSearcher> m_Searcher;
    KitStopwatch m_Total, m_Step;
};

// The frame's own pyramid when it carries one of at least two levels, else
// four levels built from its image; null for an image too small.
std::shared_ptr<const ImagePyramid> BuildFramePyramid(const SLAMFrameInput& frame);
}
