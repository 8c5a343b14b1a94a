#pragma once
// The line mapper's scene: the table-top scene's three boxes standing on a
// 3 x 3 table (z up, the table at z = 0), every face one flat grey (as lit
// from above: tops brightest, each box's sides apart from each other and
// from the table), the sky black beyond the table. So every straight edge a
// frame shows is a true 3D edge: the boxes' twelve edges each and the
// table's four. Cameras orbit the table looking at its centre, the image's
// down towards the world's.
#include <cstdint>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
struct SlamEdge
{
    SlamVec3 a, b;
    int32_t box = -1;  // the box's index, -1 for the table's edges
};

struct LineBoxScene
{
    SlamScene scene;
    std::vector<SlamBox> boxes;
    std::vector<SlamEdge> edges;  // each box's 12, then the table's 4
};
LineBoxScene MakeLineBoxScene();
// The low-texture variant: the same plain box faces on a richly textured
// table, so points are found on the table and few on the boxes, whose
// twelve edges each are what constrains a pose there.
LineBoxScene MakeLowTextureBoxScene();

// A camera at the centre looking at the target, the image's y axis as near
// the world's down (-z) as it goes.
SlamPose LookAtZUp(SlamVec3 centre, SlamVec3 target);
// Cameras on the circle of the radius at the height about the z axis,
// looking at the origin: the first at the angle (degrees), each next one
// step degrees on.
std::vector<SlamPose> OrbitPoses(int32_t count, double firstDegrees, double stepDegrees, double radius = 2.4,
                                 double height = 1.5);

// The part of the edge the camera sees: of 200 points along it, those in
// front of the camera, inside the image by the margin and not hidden
// (within 1 cm); the longest run of them, its ends in a and b. False when
// none is seen.
bool VisiblePart(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                 const SlamEdge& edge, SlamVec3& a, SlamVec3& b, double margin = 4.0);

// How far a 3D segment lies from an edge: the larger distance of its two
// ends from the edge's infinite line, and the angle in degrees between
// their directions (0 to 90).
void SegmentToEdge(const SlamVec3& a, const SlamVec3& b, const SlamEdge& edge, double& distance, double& degrees);
// The distance of a point from the edge's segment (not its line).
double DistanceToEdgeSegment(const SlamVec3& p, const SlamEdge& edge);
}
