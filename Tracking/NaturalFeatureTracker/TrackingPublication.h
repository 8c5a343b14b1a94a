#pragma once
// What a frame's tracking leaves for the graph: per tracked target a raw
// and a smoothed pose with status bits and three coverage measures, its
// 2D-3D correspondences, a pose per part of a tracked multi target, a
// boolean per pressed virtual button, and usage events. With the coverage
// geometry: a target outline's projected and visible area and the two
// polygon clippers.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

namespace VRIX
{
class NodeGraph;
class ReportedTargets;
class UsageEventSink;
struct CameraCalibration;
struct FrustumPlane;
struct TrackingTargetSet;
struct Vec2;
}

namespace VRIX::NaturalFeatures
{
class TrackingTarget;

// Status bits of the published poses.
constexpr uint32_t kPoseRaw = 1;
constexpr uint32_t kPoseSmoothed = 4;
constexpr uint32_t kPosePart = 8;
constexpr uint32_t kPoseSmallError = 0x20;
constexpr uint32_t kPoseRefound = 0x80;
constexpr uint32_t kPosePredicted = 0x100;
constexpr uint32_t kPoseOtherPrior = 0x200;
constexpr uint32_t kPoseGyroscopePrior = 0x400;

struct TargetCoverageResult
{
    float areaShare = 0, featureCoverage = 0, visibleFraction = 0, projectedArea = 0, visibleArea = 0;
    int32_t maskBits = 0, regionCount = 0;
};

// The coverage of an image target under a pose from what the last tracking
// mask left in it; false when it has a region but no outline.
bool TargetCoverage(TrackingTarget& target, const CameraCalibration& calibration, const Pose34& pose,
                    TargetCoverageResult& out);
// Projected and visible (inside the image less a pixel border) area of a
// planar quadrilateral, square pixels; false when fewer than three
// vertices stay visible or a turn disagrees with the winding.
bool ProjectedQuadArea(const float corners[12], const CameraCalibration& calibration, const Pose34& pose,
                       bool winding, float& projected, float& visible);
// A point kept when inside all six planes; a polygon clipped by the near
// plane (the first) only, repeated successive vertices removed.
void ClipPolygonByPlanes(const FrustumPlane planes[6], const KitVector<Point3>& polygon, KitVector<Point3>& out);
// Sutherland-Hodgman against the rectangle [min, max]; empty when every
// vertex lies on the outer side of one boundary.
void ClipPolygonByRect(const KitVector<Vec2>& polygon, const Vec2& minimum, const Vec2& maximum, KitVector<Vec2>& out);

// What publication writes to and reports through.
struct PublicationContext
{
    NodeGraph* graph = nullptr;
    const CameraCalibration* calibration = nullptr;
    ReportedTargets* reported = nullptr;
    UsageEventSink* events = nullptr;  // none: no events
    KitTimestamp frameTime;
};

// The results of one target set's current targets, in the order image,
// object, multi targets, then the pressed buttons.
void PublishTargetSet(TrackingTargetSet& set, PublicationContext& context);
}
