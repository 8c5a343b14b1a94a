#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Fast9.h"
#include "Tracking/SensorFusion/FeatureGrid.h"

// Well-spread corner features of an image pyramid for the SLAM tracker and
// the sensor fusion: FAST-9 on a coarse level (cell by cell with thresholds
// adapted to the cell's texture, or on the whole level), lifted level by
// level to full resolution by a 5 x 5 Harris search, optionally topped up in
// sparse cells, then capped per cell of an 8 x 6 grid.
//
// Threads: extract holds the extractor's mutex for the whole call and takes
// no other lock under it; the step operations are for the owner's thread
// (the owners call them inside their own extraction).
namespace VRIX
{
struct FeatureCandidate
{
    int32_t x;
    int32_t y;
    int16_t cellX;  // 0-7, -1 when detected without the grid
    int16_t cellY;  // 0-5, -1 likewise
    int32_t score;
};
static_assert(sizeof(FeatureCandidate) == 16);

struct GridFeatureExtractorConfig
{
    int32_t detectionMode;       // 2: level 0 only, the central ellipse instead of refining
    int32_t numDetectionLevels;  // 1-3: detection starts on level numDetectionLevels - 1
    int32_t fastThreshold[3];    // whole-image thresholds starting on level 2, 1, 0
    int32_t harrisThreshold;     // refined corners need a greater response
    int32_t cellQuota;           // per cell; -1: from the level-0 height on first use
    int32_t maxFeatures;         // the total cap
    uint8_t dynamicEnabled;      // 1: cell by cell with texture-adaptive thresholds
    int32_t textureMin;
    int32_t fastLow;
    int32_t textureMid;
    int32_t fastMid;
    int32_t textureHigh;
    int32_t fastHigh;
    uint8_t textureOnHalfLevel;  // the texture of the next coarser level
    uint8_t boostSparseCells;    // re-detect at level 0 in sparse cells

    static GridFeatureExtractorConfig Slam();
    static GridFeatureExtractorConfig Fusion();
};

// Seconds per call, zeroed at its start.
struct ExtractionTimings
{
    float total;
    // Written by the SLAM keyframe corners: the features registered, the
    // depth cells filled and the map points checked.
    float registration;
    float depthCells;
    float mapPointChecks;
    float maskBuilding;       // accumulated
    float coarsestDetection;  // 3 levels
    float middleStep;         // detection on level 1 (2 levels), refinement 2 to 1 (3 levels)
    float intoLevel0;         // refinement into level 0 (or detection and filtering on 1 level)
    float gridSelection;
};

// The pyramid levels 0-3, each half the previous; level 0 is the camera
// image. A missing level detects nothing.
struct FeaturePyramid
{
    const ImageBuffer* levels[4];
};

// The smallest s with 2^s >= a for 2 <= a <= 65536; 0 otherwise.
int32_t ceilLog2(int32_t a);
// Mean absolute horizontal plus vertical difference over an n x m region.
int32_t cellTexture(const uint8_t* pixels, int32_t n, int32_t m, int32_t stride);

class GridFeatureExtractor
{
public:
    explicit GridFeatureExtractor(GridFeatureExtractorConfig* config);
    virtual ~GridFeatureExtractor() = default;
    GridFeatureExtractor(const GridFeatureExtractor&) = delete;
    GridFeatureExtractor& operator=(const GridFeatureExtractor&) = delete;

    virtual void extract(const FeaturePyramid& pyramid, ExtractionTimings& timings, bool useGrid);
    virtual const KitVector<GridPoint>& selectedPoints() const { return m_SelectedPoints; }
    virtual const KitVector<int32_t>& selectedScores() const { return m_SelectedScores; }

    // cellQuota -1 to 20 (height <= 599), 28 (<= 799) or 35, written back.
    static void resolveCellQuota(GridFeatureExtractorConfig& config, KitSize level0);
    void detectAndRefine(const FeaturePyramid& pyramid, ExtractionTimings& timings);
    void detectAndRefineInMask(const FeaturePyramid& pyramid, ExtractionTimings& timings);

    void detectCells(const ImageBuffer& level, const ImageBuffer* textureLevel, KitVector<FeatureCandidate>& out,
                     bool masked);
    void detectCell(const ImageBuffer& level, const ImageBuffer* textureLevel, int32_t cellX, int32_t cellY,
                    KitVector<FeatureCandidate>& out, bool masked);
    void detectWholeImage(const ImageBuffer& level, KitVector<FeatureCandidate>& out, bool masked);
    void refineCandidates(const ImageBuffer& level, const KitVector<FeatureCandidate>& in,
                          KitVector<FeatureCandidate>& out, bool fromCoarser);
    void refillSparseCells(const ImageBuffer& level, const ImageBuffer* textureLevel, bool masked);
    static void keepCentralEllipse(const KitVector<FeatureCandidate>& in, KitVector<FeatureCandidate>& out,
                                   int32_t width, int32_t height);
    // The best response of the 5 x 5 positions about the centre of the
    // 11 x 11 patch at the origin: false when none exceeds -1 (or the patch
    // leaves the image). Harris (mode 0, k = 1/16) or twice the smaller
    // eigenvalue (mode 1).
    static bool harrisSearch5x5(const ImageBuffer& image, int32_t originX, int32_t originY, int32_t mode,
                                int32_t& bestX, int32_t& bestY, int32_t& response);

    // The steps of a detection around registered features, for an owner
    // that takes its own lock: the per-cell quota (resolveCellQuota), the
    // grid restarted for the frame, features registered, the last
    // detection's candidates filed into the cells (in detection order, a
    // full cell taking no more) without restarting it, the selection by
    // the quota, and the selection capped to the limit keeping the grid's
    // balance, into the selected lists.
    void prepare(KitSize level0) { resolveCellQuota(*m_Config, level0); }
    void resizeGrid(int32_t width, int32_t height) { m_Grid.reset(width, height); }
    bool addFeature(GridPoint p) { return m_Grid.addExisting(p); }
    void addCandidates() { addCandidates(m_Features); }
    void select(int32_t quota) { m_Grid.select(quota, -1); }
    void limit(KitSize level0, int32_t limit);

    // The selection stage (into the selected lists).
    void fillFeatureGrid(const KitVector<FeatureCandidate>& features, KitSize level0, ExtractionTimings& timings);
    static void capGridSelection(const KitVector<GridPoint>& points, const KitVector<uint32_t>& scores, KitSize level0,
                                 int32_t limit, KitVector<GridPoint>& selectedPoints,
                                 KitVector<int32_t>& selectedScores);
    // Candidates with cell -1 are bucketed by position in level0 first.
    static void selectByCellQuota(const KitVector<FeatureCandidate>& candidates, int32_t limit, KitSize level0,
                                  KitVector<GridPoint>& selectedPoints, KitVector<int32_t>& selectedScores);

    FeatureGrid& grid() { return m_Grid; }
    const KitVector<FeatureCandidate>& features() const { return m_Features; }
    int32_t currentThreshold() const { return m_Threshold; }

protected:
    // For an owner's own detection built of the steps: the lock extract
    // holds, and the settings.
    KitMutex& lock() { return m_Mutex; }
    GridFeatureExtractorConfig* config() const { return m_Config; }

private:
    void addCandidates(const KitVector<FeatureCandidate>& features);
    void detect(const ImageBuffer& level, const ImageBuffer* textureLevel, KitVector<FeatureCandidate>& out,
                bool masked);
    // FAST-9 with scores and 3x3 suppression over a window of the level,
    // with the grid's occupancy mask when masked: the library's entry when
    // its conditions hold, else the portable steps.
    void detectWindow(const ImageBuffer& level, int32_t left, int32_t top, int32_t width, int32_t height,
                      int32_t threshold, int16_t cellX, int16_t cellY, KitVector<FeatureCandidate>& out,
                      bool masked);
    void run(const FeaturePyramid& pyramid, ExtractionTimings& timings, bool masked);

    FeatureGrid m_Grid;
    KitVector<GridPoint> m_SelectedPoints;
    KitVector<int32_t> m_SelectedScores;
    CornerList m_Corners, m_KeptCorners;
    ScoreList m_Scores, m_KeptScores;
    KitAlignedVector<uint8_t> m_Scratch;  // the library's suppression scratch, grown on demand
    KitVector<FeatureCandidate> m_Features, m_Candidates, m_Coarse, m_Refill, m_Refined;
    int32_t m_Threshold = 65535;
    KitStopwatch m_MaskWatch, m_StepWatch, m_TotalWatch;
    BitMask m_CellMask;
    GridFeatureExtractorConfig* m_Config;
    KitMutex m_Mutex;
};
}
