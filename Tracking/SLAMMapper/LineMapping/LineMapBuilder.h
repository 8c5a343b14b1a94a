#pragma once
// A map's straight 3D lines from the segments found in its keyframes. For
// each newly processed keyframe the builder attaches its segments to the
// lines already known, matches them with the segments of a partner keyframe
// (normally the one processed before) along epipolar bands with an
// intensity check, triangulates the pairs into candidate lines checked by
// patch correlation, looks for each candidate in up to ten further views
// (other keyframes and the tracked frames its selector kept), inserts the
// lines found in every view and, when asked, merges duplicates.
//
// Geometry is in normalised image coordinates of the map's camera model
// (undistorted); poses are world to camera, [R | t]. The builder runs on
// the back end's thread while it holds the map; of its state only the
// selector is shared (see LineFrameSelector.h).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TargetOutline.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapLine.h"
#include "Tracking/SLAMMapper/LineMapping/LineFrameSelector.h"
#include "Tracking/SLAMTracking/MapTracking/MapLineTracker.h"

namespace VRIX
{
struct LineMappingConfig;
class MapLineTable;

class LineMapBuilder
{
public:
    static constexpr int32_t kMaxViews = 10;
    // 11 rows of 8 samples across and along a segment.
    static constexpr int32_t kProfileRows = 11;
    static constexpr int32_t kProfileColumns = 8;
    static constexpr int32_t kProfileSize = kProfileRows * kProfileColumns;
    // Segments within about 2 degrees of an epipolar line are not matched.
    static constexpr float kParallelCosine = 0.99939084f;
    static constexpr float kPhotometricThreshold = 0.5f;
    static constexpr int32_t kTextureless = -100;

    // The configuration block is not owned and must outlive the builder.
    explicit LineMapBuilder(const LineMappingConfig* config);
    LineMapBuilder(const LineMapBuilder&) = delete;
    LineMapBuilder& operator=(const LineMapBuilder&) = delete;

    // The map's line table the builder works on (set by its task on the
    // back end's thread before each keyframe).
    void bind(MapLineTable* lines) { m_Lines = lines; }
    MapLineTable* lines() const { return m_Lines; }
    LineFrameSelector& selector() { return m_Selector; }
    const LineFrameSelector& selector() const { return m_Selector; }
    // The keyframe processed last, by handle (invalid: none).
    KeyframeHandle partner() const { return m_Partner; }
    float tolerance() const { return m_Tolerance; }

    // The whole step for a new keyframe K of the table. With one keyframe
    // only K's observations of known lines are updated. The partner is the
    // table's other keyframe while it holds two; after that the keyframe
    // processed last, or, when the builder has none or it left the map, the
    // table's keyframe of least motion score to K. Answers 1.
    int32_t processKeyframe(const CameraCalibration& camera, Keyframe& keyframe, KeyframeTable& table);
    // Mode 0: every line refined, then each confirmed line (state above 2)
    // the keyframe's view volume holds part of counted visible and
    // associated with its segments; mode 1: only lines in state 2, not
    // refined. Answers 1.
    int32_t updateObservations(const CameraCalibration& camera, Keyframe& keyframe, int32_t mode);
    // The keyframe's segments along the line between the 3D endpoints
    // offered to the line as observations; true when any was kept. A line
    // of three sightings or more is offered none lying farther from it than
    // ten times their mean error or a fifth of the tolerance, whichever is
    // larger.
    bool associateSegments(const CameraCalibration& camera, Keyframe& keyframe, const float start[3],
                           const float end[3], MapLine& line);
    // The views a candidate from keyframes F and K is checked in: the other
    // keyframes, then the selector's frames, whose summed motion scores to
    // both lie within twice the bound, nearest keyframes first, at most
    // kMaxViews.
    void gatherViews(Keyframe& keyframe, Keyframe& other, KeyframeTable& table, KitVector<VerificationView>& views,
                     float bound);
    // Candidates between partner F and keyframe K verified in the views;
    // 0 when there was no candidate or no view, else 1 (every line's
    // segments then marked in use).
    int32_t createLines(const CameraCalibration& camera, Keyframe& partner, Keyframe& keyframe,
                        const KitVector<VerificationView>& views);
    // Lines (state 1, not in the table) from every unused segment of F and
    // each of its matches in K that triangulate and pass the photometric
    // check. The count.
    uint64_t createCandidates(Keyframe& partner, Keyframe& keyframe, KitVector<SmartPtr<MapLine>>& out);
    // The indices of K's records that match F's record along the epipolar
    // band of its endpoints.
    void matchSegment(Keyframe& partner, const LineSegment& record, Keyframe& keyframe, KitVector<uint64_t>& out);
    // 11 rows (offsets 4 down to -6 along the mean gradient, scaled to a
    // larger component of 1) of 8 samples along the segment from its start,
    // each the pixel at the truncated position (0 outside).
    static void sampleProfile(const LineSegmentFeature& segment, const ImageBuffer& image, int32_t out[kProfileSize]);
    // The correlation of 5 x 5 patches of points about the line in every
    // observing keyframe against the first: 0 when some falls below the
    // threshold, kTextureless when an observation's patch is uniform, else
    // 1 (also with fewer than two observations).
    int32_t checkPhotometric(MapLine& line, float threshold);
    // Each candidate searched in every view; the ones found in all of them
    // (and, when refined with the views, still within the tolerance) are
    // accepted (state 3, in the map) and inserted. The number inserted; the
    // candidates' slots are cleared.
    uint64_t verifyCandidates(KitVector<SmartPtr<MapLine>>& candidates, const KitVector<VerificationView>& views);
    // Lines duplicating an earlier one in table order (near its infinite
    // line, along its first observation's segment) merged into it and
    // removed from the table.
    void mergeDuplicates();

private:
    // The guided search of a line in a view (false for a line behind it).
    bool searchInView(const MapLine& line, const VerificationView& view, LineSegment2D& found) const;
    Keyframe* choosePartner(Keyframe& keyframe, KeyframeTable& table);

    const LineMappingConfig* m_Config;
    MapLineTable* m_Lines = nullptr;
    CameraCalibration m_Camera;
    FrustumPlane m_Frustum[6] = {};
    float m_Tolerance = 0;
    LineFrameSelector m_Selector;
    KeyframeHandle m_Partner;
    MapLineTracker m_Search;
};
}
