#pragma once
// The floor and object segmentation's evidence: two count grids laid over
// the supporting plane. Per depth frame, the floor grid counts the camera
// rays that cross the plane before meeting a surface (the plane is seen
// there), the object grid the measured points above the plane over each
// cell; a candidate boundary line is judged by comparing both grids on its
// two sides. In-plane coordinates from -1 to 1 along each axis cover the
// grid. Used by the mesh worker's thread only.
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
struct EvidenceDifference
{
    float object;  // positive: more object evidence on the line's left
    float floor;   // positive: more floor evidence on the line's left
};

class FloorEvidenceGrids
{
public:
    // The owner sets these before setUp.
    float planeOrigin[3] = {0.0f, 0.0f, -0.05f};
    float planeNormal[3] = {0.0f, 0.0f, 1.0f};
    float axisU[3] = {1.0f, 0.0f, 0.0f};
    float axisV[3] = {0.0f, 1.0f, 0.0f};
    int32_t gridWidth = 100;
    int32_t gridHeight = 100;
    CameraCalibration depthCamera;

    // Sizes both grids to the grid size (alignment 16), zeroes them and
    // works out the world-to-grid rows.
    bool setUp();
    // Counts one depth frame: pose is the depth camera's camera-to-world
    // pose (rotation row by row, then translation), depth metric, 0 (or not
    // finite) where there is none. The camera model is first taken to the
    // depth image's size. False when the plane passes through the camera.
    bool addDepthFrame(const float pose[12], const ImageBuffer32& depth);
    // The object and floor evidence on the left of the line from p0 to p1
    // (world x and y, z taken as 0) minus that on its right, over offsets up
    // to width cells, per compared cell pair.
    EvidenceDifference compareAcross(const float p0[2], const float p1[2], float width) const;

    const ImageBufferI32& floorGrid() const { return m_Floor; }
    const ImageBufferI32& objectGrid() const { return m_Object; }
    // Rows of (gx, gy, 1) from a world point (x, y, z, 1).
    const float* worldToGrid() const { return m_WorldToGrid; }

private:
    ImageBufferI32 m_Floor;
    ImageBufferI32 m_Object;
    float m_WorldToGrid[12] = {};
};
}
