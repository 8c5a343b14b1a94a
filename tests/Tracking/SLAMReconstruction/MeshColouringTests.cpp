// The vertex colouring of a reconstructed part from keyframe images: a
// textured plane seen by small cameras, its grid vertices placed on pixel
// centres so each reads the pixel of its own point, against the plane's
// true colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "tests/support/TexturingPlane.h"

using namespace VRIX;
using orvex::test::TexturingPlane;

namespace
{
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
const float kCentreA[3] = {0.0f, 0.0f, 0.0f};
// Three pixels' footprint at the plane's depth to the side: the grid's
// vertices fall on pixel centres for both cameras.
const float kCentreB[3] = {0.1f, 0.0f, 0.0f};

// 25 x 21 vertices on pixel centres of the camera at the origin.
void PlaneGrid(const TexturingPlane& plane, MeshChannels& mesh)
{
    plane.grid(mesh, (20 - 31.5f) / 30, (44 - 31.5f) / 30, (14 - 23.5f) / 30, (34 - 23.5f) / 30, 24, 20);
}

// The RGB565 reading of a true colour scaled by the brightness, per channel.
void Quantised(double x, double y, float brightness, float out[3])
{
    float rgb[3];
    TexturingPlane::Colour(x, y, rgb);
    const float levels[3] = {31, 63, 31};
    for (int c = 0; c < 3; ++c)
        out[c] = std::floor(std::min(1.0f, rgb[c] * brightness) * (levels[c] + 0.999f)) / levels[c];
}

bool IsGrey(const MeshChannels& mesh, uint64_t v)
{
    return mesh.colours[3 * v] == 200 && mesh.colours[3 * v + 1] == 200 && mesh.colours[3 * v + 2] == 200;
}
}

TEST(MeshColouring, UnoccludedVerticesTakeTheTrueColourAndTwoKeyframesAverage)
{
    TexturingPlane plane;
    TexturingPlane darker;
    darker.brightness = 0.5f;
    KeyframeTextureSet set;
    set.keyframes.pushBack(plane.keyframe(0, kCentreA));
    MeshChannels mesh;
    PlaneGrid(plane, mesh);
    const CameraCalibration& camera = plane.camera;
    ColourBlockMesh(set, mesh, kIdentity, camera, camera, MeshColourSettings());
    ASSERT_EQ(mesh.colours.size(), mesh.positions.size());
    EXPECT_TRUE(mesh.hasChannel(MeshChannels::kColours));
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
    {
        float truth[3];
        TexturingPlane::Colour(mesh.positions[3 * v], mesh.positions[3 * v + 1], truth);
        // Five bits of red and blue are a step of 8.2/255; the byte is then
        // truncated.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mesh.colours[3 * v + c], 255.0f * truth[c], 9.3f) << "vertex " << v << " channel " << c;
    }

    // A second keyframe, half as bright: each vertex the mean of the two
    // readings.
    set.keyframes.pushBack(darker.keyframe(1, kCentreB));
    ColourBlockMesh(set, mesh, kIdentity, camera, camera, MeshColourSettings());
    for (uint64_t v = 0; v < mesh.vertexCount(); v += 7)
    {
        float a[3], b[3];
        Quantised(mesh.positions[3 * v], mesh.positions[3 * v + 1], 1.0f, a);
        Quantised(mesh.positions[3 * v], mesh.positions[3 * v + 1], 0.5f, b);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mesh.colours[3 * v + c], std::floor(255.0f * (a[c] + b[c]) / 2), 1.0f) << v;
    }
}

TEST(MeshColouring, VerticesHiddenInEveryKeptKeyframeStayGrey)
{
    // A box in front of the plane covers a patch of both cameras' depth.
    TexturingPlane plane;
    KeyframeTextureSet set;
    for (const float* centre : {kCentreA, kCentreB})
    {
        KeyframeTexture keyframe = plane.keyframe(set.keyframes.size(), centre);
        SharedImage& depth = *keyframe.depth;
        for (int32_t y = 0; y < depth.height(); ++y)
            for (int32_t x = 0; x < depth.width(); ++x)
            {
                const double wx = centre[0] + (x + 0.5 - 32) / 30, wy = (y + 0.5 - 24) / 30;
                const float occluder = 1.4f;
                if (wx > 0.1 && wx < 0.3 && wy > 0.0 && wy < 0.2)
                    std::memcpy(depth.pixels() + static_cast<int64_t>(y) * depth.stride() + 4 * x, &occluder, 4);
            }
        set.keyframes.pushBack(keyframe);
    }
    MeshChannels mesh;
    PlaneGrid(plane, mesh);
    ColourBlockMesh(set, mesh, kIdentity, plane.camera, plane.camera, MeshColourSettings());
    int hidden = 0;
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
    {
        const float x = mesh.positions[3 * v], y = mesh.positions[3 * v + 1];
        const bool behindBox = x > 0.11f && x < 0.29f && y > 0.01f && y < 0.19f;
        const bool clear = x < 0.09f || x > 0.31f || y < -0.01f || y > 0.21f;
        hidden += behindBox ? 1 : 0;
        if (behindBox || clear)
        {
            EXPECT_EQ(IsGrey(mesh, v), behindBox) << v;
        }
    }
    EXPECT_GT(hidden, 10);
}

TEST(MeshColouring, KeyframesThatCannotColourThePartLeaveItGrey)
{
    const TexturingPlane plane;
    struct Case
    {
        const char* name;
        std::function<void(KeyframeTextureSet&, MeshColourSettings&)> change;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"no keyframe sees the part's box", [&](KeyframeTextureSet& set, MeshColourSettings&) {
             const float aside[3] = {5.0f, 0.0f, 0.0f};
             set.keyframes[0] = plane.keyframe(0, aside);
         }},
        {"a maximum of 0 keyframes", [](KeyframeTextureSet&, MeshColourSettings& s) { s.maxKeyframes = 0; }},
        {"a negative maximum", [](KeyframeTextureSet&, MeshColourSettings& s) { s.maxKeyframes = -3; }},
        {"a grey colour image", [&](KeyframeTextureSet& set, MeshColourSettings&) {
             set.keyframes[0].colour = plane.greyImage(kCentreA);
         }},
        {"not usable", [](KeyframeTextureSet& set, MeshColourSettings&) { set.keyframes[0].hasImages = 0; }},
        {"depth that is not a number", [&](KeyframeTextureSet& set, MeshColourSettings&) {
             SharedImage& depth = *set.keyframes[0].depth;
             for (int32_t y = 0; y < depth.height(); ++y)
                 for (int32_t x = 0; x < depth.width(); ++x)
                     std::memcpy(depth.pixels() + static_cast<int64_t>(y) * depth.stride() + 4 * x, &nan, 4);
         }},
        {"the centre far off its measured depth", [&](KeyframeTextureSet& set, MeshColourSettings&) {
             set.keyframes[0].depth = plane.depthImage(kCentreA, 9.0f);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyframeTextureSet set;
        set.keyframes.pushBack(plane.keyframe(0, kCentreA));
        MeshColourSettings settings;
        c.change(set, settings);
        MeshChannels mesh;
        PlaneGrid(plane, mesh);
        ColourBlockMesh(set, mesh, kIdentity, plane.camera, plane.camera, settings);
        ASSERT_EQ(mesh.colours.size(), mesh.positions.size());
        for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
            ASSERT_TRUE(IsGrey(mesh, v)) << v;
    }

    // With no keyframe at all nothing is written.
    KeyframeTextureSet none;
    MeshChannels mesh;
    PlaneGrid(plane, mesh);
    ColourBlockMesh(none, mesh, kIdentity, plane.camera, plane.camera, MeshColourSettings());
    EXPECT_TRUE(mesh.colours.empty());
}

TEST(MeshColouring, NinetyDegreesAcceptsEveryNormalThatDoesNotFaceAway)
{
    const TexturingPlane plane;
    KeyframeTextureSet set;
    set.keyframes.pushBack(plane.keyframe(0, kCentreA));
    MeshChannels mesh;
    PlaneGrid(plane, mesh);
    // Odd vertices turned away from the camera, every third tilted to 80
    // degrees off the view of a camera straight ahead.
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
    {
        float* n = &mesh.normals[3 * v];
        if (v % 2 == 1)
            n[2] = 1.0f;
        else if (v % 3 == 0)
        {
            const float* p = &mesh.positions[3 * v];
            const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // The direction to the camera turned 80 degrees about an axis
            // across it, in the plane of the view and x.
            const float u[3] = {-p[0] / length, -p[1] / length, -p[2] / length};
            float side[3] = {u[2], 0.0f, -u[0]};
            const float s = std::sqrt(side[0] * side[0] + side[2] * side[2]);
            for (float& c : side)
                c /= s;
            const float a = 80.0f * 0.017453292f;
            for (int c = 0; c < 3; ++c)
                n[c] = std::cos(a) * u[c] + std::sin(a) * side[c];
        }
    }
    ColourBlockMesh(set, mesh, kIdentity, plane.camera, plane.camera, MeshColourSettings());
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
        EXPECT_EQ(IsGrey(mesh, v), v % 2 == 1) << v;
    MeshColourSettings narrow;
    narrow.maxViewAngle = 60.0f;
    ColourBlockMesh(set, mesh, kIdentity, plane.camera, plane.camera, narrow);
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
        EXPECT_EQ(IsGrey(mesh, v), v % 2 == 1 || v % 3 == 0) << v;
}
