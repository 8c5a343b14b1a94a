// The floor and object evidence grids: what one depth pixel adds to each
// grid, which frames are refused, the line comparison's cells, and boxes on
// a floor seen from around: object evidence inside every true box edge,
// floor evidence outside.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tracking/SLAMReconstruction/Texturing/FloorEvidenceGrids.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;

namespace
{
// A one-pixel depth camera whose ray is its z axis.
CameraCalibration PixelCamera(float side = 1.0f)
{
    CameraCalibration camera;
    const float none[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    camera.setParameters({side, side}, {side, side}, {0, 0}, none);
    return camera;
}

// A 10 x 10 grid over the plane z = 0 (cells 0.2 units wide).
FloorEvidenceGrids SmallGrids(const CameraCalibration& camera)
{
    FloorEvidenceGrids grids;
    grids.planeOrigin[2] = 0.0f;
    grids.gridWidth = grids.gridHeight = 10;
    grids.depthCamera = camera;
    EXPECT_TRUE(grids.setUp());
    return grids;
}

ImageBuffer32 OnePixel(float depth)
{
    ImageBuffer32 image;
    image.copyFrom(&depth, KitSize{1, 1}, KitSize{1, 1});
    return image;
}

// Camera-to-world: looking straight down (or up) from (x, y, height).
void Above(float x, float y, float height, bool up, float pose[12])
{
    const float s = up ? 1.0f : -1.0f;
    const float values[12] = {1, 0, 0, 0, s, 0, 0, 0, s, x, y, height};
    std::copy(values, values + 12, pose);
}

int64_t Sum(const ImageBufferI32& grid)
{
    int64_t sum = 0;
    for (int32_t y = 0; y < grid.height(); ++y)
        for (int32_t x = 0; x < grid.width(); ++x)
            sum += grid.row(y)[x];
    return sum;
}
}

TEST(FloorEvidenceGrids, WhatOneDepthPixelAdds)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        bool up;
        float depth;
        int floor, object;
    };
    // The camera 0.5 above the plane: its ray crosses it at depth 0.5.
    const Case cases[] = {
        {"the floor seen beyond the plane", false, 0.6f, 1, 0},
        {"a surface exactly at the plane", false, 0.5f, 0, 0},
        {"a point above the plane", false, 0.4f, 0, 1},
        {"no depth", false, 0.0f, 0, 0},
        {"not a number", false, std::nanf(""), 0, 0},
        {"infinite", false, inf, 0, 0},
        {"minus infinite", false, -inf, 0, 0},
        // The ray meets the plane behind the camera: it never sees it.
        {"looking up at a ceiling", true, 2.0f, 0, 1},
    };
    for (const Case& c : cases)
    {
        // A model of twice the image's size is first taken to it.
        FloorEvidenceGrids grids = SmallGrids(PixelCamera(2.0f));
        float pose[12];
        Above(0.1f, 0.3f, 0.5f, c.up, pose);
        ASSERT_TRUE(grids.addDepthFrame(pose, OnePixel(c.depth))) << c.what;
        EXPECT_EQ(grids.depthCamera.width, 1.0f);
        EXPECT_EQ(grids.depthCamera.focalX, 1.0f);
        EXPECT_EQ(Sum(grids.floorGrid()), c.floor) << c.what;
        EXPECT_EQ(Sum(grids.objectGrid()), c.object) << c.what;
        // (0.1, 0.3) lies in cell (5, 6).
        EXPECT_EQ(grids.floorGrid().row(6)[5], c.floor) << c.what;
        EXPECT_EQ(grids.objectGrid().row(6)[5], c.object) << c.what;
    }
}

TEST(FloorEvidenceGrids, OnlyAPlaneThroughTheCameraIsRefused)
{
    for (const float height : {0.0f, 0.0000005f, -0.0000005f})
    {
        FloorEvidenceGrids grids = SmallGrids(PixelCamera());
        float pose[12];
        Above(0.0f, 0.0f, height, false, pose);
        EXPECT_FALSE(grids.addDepthFrame(pose, OnePixel(1.0f))) << height;
        EXPECT_EQ(Sum(grids.floorGrid()) + Sum(grids.objectGrid()), 0);
    }
    FloorEvidenceGrids grids = SmallGrids(PixelCamera());
    float pose[12];
    Above(0.0f, 0.0f, 0.000002f, false, pose);
    EXPECT_TRUE(grids.addDepthFrame(pose, OnePixel(1.0f)));
}

TEST(FloorEvidenceGrids, ComparisonCellsAndSides)
{
    struct Case
    {
        const char* what;
        float x, y;  // where both kinds of evidence lie
        float p0[2], p1[2];
        float width;
        float expected;
    };
    // A line down column 8 (x = 0.7) from row 2 to row 7 has 6 cells; width
    // 2 across +y gives offsets 0 and -1 column (left of the direction: -x).
    const Case cases[] = {
        {"on the left", 0.5f, 0.1f, {0.7f, -0.5f}, {0.7f, 0.5f}, 2.0f, 1.0f / 24.0f},
        {"on the right", 0.5f, 0.1f, {0.7f, 0.5f}, {0.7f, -0.5f}, 2.0f, -1.0f / 36.0f},
        {"on the line itself", 0.7f, 0.1f, {0.7f, -0.5f}, {0.7f, 0.5f}, 2.0f, 0.0f},
        // Down column 7, the left is +x: offsets 0, 1, 2; column 9 is the
        // grid's last and never compared.
        {"beside the last column", 0.7f, 0.1f, {0.5f, 0.5f}, {0.5f, -0.5f}, 2.0f, 1.0f / 36.0f},
        {"in the last column", 0.9f, 0.1f, {0.5f, 0.5f}, {0.5f, -0.5f}, 2.0f, 0.0f},
        {"in the last row", 0.1f, 0.9f, {-0.5f, 0.5f}, {0.5f, 0.5f}, 2.0f, 0.0f},
        {"beside the last row", 0.1f, 0.7f, {-0.5f, 0.5f}, {0.5f, 0.5f}, 2.0f, 1.0f / 36.0f},
        {"a line of no length", 0.5f, 0.1f, {0.7f, 0.1f}, {0.7f, 0.1f}, 2.0f, 0.0f},
        {"a line that is not finite", 0.5f, 0.1f, {0.7f, -0.5f}, {std::nanf(""), 0.5f}, 2.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        FloorEvidenceGrids grids = SmallGrids(PixelCamera());
        float pose[12];
        Above(c.x, c.y, 0.5f, false, pose);
        ASSERT_TRUE(grids.addDepthFrame(pose, OnePixel(0.4f)));
        ASSERT_TRUE(grids.addDepthFrame(pose, OnePixel(0.6f)));
        const EvidenceDifference d = grids.compareAcross(c.p0, c.p1, c.width);
        EXPECT_FLOAT_EQ(d.object, c.expected) << c.what;
        EXPECT_FLOAT_EQ(d.floor, c.expected) << c.what;
    }
}

TEST(FloorEvidenceGrids, BoxesOnAFloorShowObjectsInsideTheirEdgesAndFloorOutside)
{
    using namespace orvex::test;
    const SlamTableTop table = MakeTableTopScene(3);
    FloorEvidenceGrids grids;
    // The plane 5 cm above the floor: the floor is seen through it, the
    // boxes stand above it. The model is the full camera's; the depth
    // images are half its size.
    grids.planeOrigin[2] = 0.05f;
    grids.depthCamera = SlamCamera();
    ASSERT_TRUE(grids.setUp());
    const CameraCalibration half = SlamHalfCamera(SlamCamera());
    for (int32_t view = 0; view < 12; ++view)
    {
        const double angle = 2.0 * M_PI * view / 12.0;
        const SlamPose pose = SlamPose::lookAt({1.6 * std::cos(angle), 1.6 * std::sin(angle), 1.4},
                                               {0.1 * std::cos(3 * angle), 0.1 * std::sin(3 * angle), 0.0});
        const std::vector<float> depth = RenderDepth(table.scene, half, pose);
        ImageBuffer32 image;
        image.copyFrom(depth.data(), KitSize{320, 240}, KitSize{320, 240});
        ASSERT_TRUE(grids.addDepthFrame(pose.inverse().m, image));
    }
    EXPECT_EQ(grids.depthCamera.width, 320.0f);
    for (size_t b = 0; b < table.boxes.size(); ++b)
    {
        const SlamVec3 lo = table.boxes[b].minimum, hi = table.boxes[b].maximum;
        // Corners counter-clockwise: the box lies on the left of each edge.
        const float corners[4][2] = {{float(lo.x), float(lo.y)},
                                     {float(hi.x), float(lo.y)},
                                     {float(hi.x), float(hi.y)},
                                     {float(lo.x), float(hi.y)}};
        for (int e = 0; e < 4; ++e)
        {
            const EvidenceDifference d = grids.compareAcross(corners[e], corners[(e + 1) % 4], 4.0f);
            EXPECT_GT(d.object, 5.0f) << "box " << b << " edge " << e;
            EXPECT_LT(d.floor, -3.0f) << "box " << b << " edge " << e;
            // Walked the other way the signs turn.
            const EvidenceDifference r = grids.compareAcross(corners[(e + 1) % 4], corners[e], 4.0f);
            EXPECT_LT(r.object, 0.0f) << "box " << b << " edge " << e;
            EXPECT_GT(r.floor, 0.0f) << "box " << b << " edge " << e;
        }
    }
}
