#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "tests/support/SlamScenes.h"

using namespace orvex::test;

namespace
{
VRIX::Vec2 Project(const VRIX::CameraCalibration& camera, const SlamPose& pose, SlamVec3 world)
{
    const SlamVec3 c = pose.toCamera(world);
    const VRIX::Vec2 d = camera.distort({static_cast<float>(c.x / c.z), static_cast<float>(c.y / c.z)});
    return {d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
}
}

// The ray caster's rays and the kit's projection agree: the surface point a
// pixel's ray meets projects back onto that pixel within 0.05 px, with and
// without distortion, and the rendered depth of the floor and of a wall is
// their analytic depth.
TEST(SlamScenes, RaysProjectBackOntoTheirPixelsAndDepthIsAnalytic)
{
    const SlamScene room = SlamScene::Room(3);
    for (bool distorted : {false, true})
    {
        const VRIX::CameraCalibration camera = SlamCamera(distorted);
        const SlamPose pose = SlamPose::lookAt({0.2, -0.1, 0.1}, {0.0, 0.6, 2.3});
        const SlamPose toWorld = pose.inverse();
        for (int32_t y = 10; y < 480; y += 47)
            for (int32_t x = 10; x < 640; x += 53)
            {
                const VRIX::Vec2 n = camera.undistort({(x - camera.principalX) / camera.focalX,
                                                       (y - camera.principalY) / camera.focalY});
                const SlamVec3 c = pose.centre();
                const SlamVec3 d{toWorld.m[0] * n.x + toWorld.m[1] * n.y + toWorld.m[2],
                                 toWorld.m[3] * n.x + toWorld.m[4] * n.y + toWorld.m[5],
                                 toWorld.m[6] * n.x + toWorld.m[7] * n.y + toWorld.m[8]};
                const double t = room.cast(c, d);
                ASSERT_GT(t, 0) << x << "," << y;
                const VRIX::Vec2 p = Project(camera, pose, {c.x + t * d.x, c.y + t * d.y, c.z + t * d.z});
                EXPECT_NEAR(p.x, x, 0.05) << distorted << " " << x << "," << y;
                EXPECT_NEAR(p.y, y, 0.05) << distorted << " " << x << "," << y;
            }
    }
    // Identity pose: the floor (y = 1.2) at pixel row v lies at depth
    // 1.2 fy / (v - cy); the wall scene is 3 deep everywhere, also at half size.
    const VRIX::CameraCalibration camera = SlamCamera(false);
    const std::vector<float> depth = RenderDepth(room, camera, SlamPose{});
    for (int32_t v : {420, 440, 479})
        EXPECT_NEAR(depth[static_cast<size_t>(v) * 640 + 20], 1.2 * 500.0 / (v - 240.0), 1e-4) << v;
    const SlamScene wall = SlamScene::Wall(5, 3.0);
    for (const VRIX::CameraCalibration& model : {camera, SlamHalfCamera(camera)})
    {
        const std::vector<float> flat = RenderDepth(wall, model, SlamPose{});
        ASSERT_EQ(flat.size(), static_cast<size_t>(model.width * model.height));
        for (float z : flat)
            ASSERT_NEAR(z, 3.0f, 1e-5f);
        EXPECT_EQ(DepthToMillimetres(flat).front(), 3000);
    }
}

// Frames: textured (a spread of grey levels), the covered lens dark, noise
// only moves pixels by its size, and the pyramid halves the frame.
TEST(SlamScenes, FramesAreTexturedPyramidsOfTheCamerasSize)
{
    const SlamScene room = SlamScene::Room(3);
    const VRIX::CameraCalibration camera = SlamCamera();
    const VRIX::ImageBuffer frame = RenderGrey(room, camera, SlamPose{});
    ASSERT_EQ(frame.width(), 640);
    ASSERT_EQ(frame.height(), 480);
    double sum = 0, squares = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
        {
            sum += frame.row(y)[x];
            squares += frame.row(y)[x] * frame.row(y)[x];
        }
    const double mean = sum / (640 * 480);
    EXPECT_GT(squares / (640 * 480) - mean * mean, 1500.0);
    RenderOptions covered;
    covered.covered = true;
    EXPECT_EQ(RenderGrey(room, camera, SlamPose{}, covered).row(100)[100], 8);
    const VRIX::ImagePyramid pyramid = PyramidOf(frame);
    ASSERT_EQ(pyramid.levelCount(), 4);
    EXPECT_EQ(pyramid.level(1).width(), 320);
    EXPECT_EQ(pyramid.level(3).height(), 60);
}

// The paths: the orbit moves slowly, the rotation keeps its centre, the
// loop returns to its start, the covered stretch is frames 10-19; the
// gyroscope integrates to the path's rotation and the accelerometer of a
// camera that only turns reads gravity's size.
TEST(SlamScenes, PathsAndTheirInertialSamplesAgree)
{
    const SlamPath orbit = MakeSlamPath(SlamPathKind::kSlowOrbit, 40);
    for (size_t i = 1; i < orbit.poses.size(); ++i)
        EXPECT_LT(CentreDistance(orbit.poses[i], orbit.poses[i - 1]) * orbit.frameRate, 0.75);
    const SlamPath rotation = MakeSlamPath(SlamPathKind::kPureRotation, 30);
    EXPECT_LT(CentreDistance(rotation.poses.front(), rotation.poses.back()), 1e-6);
    EXPECT_GT(RotationDegrees(rotation.poses.front(), rotation.poses.back()), 10.0);
    const SlamPath loop = MakeSlamPath(SlamPathKind::kLoop, 61);
    EXPECT_LT(CentreDistance(loop.poses.front(), loop.poses.back()), 0.01);
    const SlamPath covered = MakeSlamPath(SlamPathKind::kCovered, 30);
    EXPECT_FALSE(covered.covered[9]);
    EXPECT_TRUE(covered.covered[10]);
    EXPECT_TRUE(covered.covered[19]);
    EXPECT_FALSE(covered.covered[20]);
    // Body rates, bias removed, integrated up to frame 29.
    ASSERT_GE(rotation.gyroscope.size(), 193u);
    float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t k = 0; k < 193; ++k)
    {
        const SlamVec3 w = rotation.gyroscope[k].value;
        const float step = 1.0f / 200.0f;
        float d[9];
        const float v[3] = {0, 0, 0}, rate[3] = {static_cast<float>((w.x - 0.002) * step),
                                                 static_cast<float>((w.y + 0.001) * step),
                                                 static_cast<float>((w.z - 0.0015) * step)};
        float pose[12];
        VRIX::SE3Exp(v, rate, pose);
        std::copy(pose, pose + 9, d);
        // R_cw(t + h) = exp(-[w] h) R_cw(t)
        float next[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                next[3 * i + j] = d[i] * r[j] + d[3 + i] * r[3 + j] + d[6 + i] * r[6 + j];
        std::copy(next, next + 9, r);
    }
    SlamPose integrated;
    const SlamPose& start = rotation.poses.front();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            integrated.m[3 * i + j] = r[3 * i] * start.m[j] + r[3 * i + 1] * start.m[3 + j] + r[3 * i + 2] * start.m[6 + j];
    EXPECT_LT(RotationDegrees(integrated, rotation.poses[29]), 0.2);
    for (size_t k = 0; k < rotation.accelerometer.size(); k += 37)
    {
        const SlamVec3 a = rotation.accelerometer[k].value;
        EXPECT_NEAR(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), 9.81, 0.2);
    }
}

// The measures: a trajectory scaled, turned and moved scores 0 after the
// similarity alignment (the scale found) and not after the rigid one; equal
// motions have no relative error; points on the surfaces have no map error.
TEST(SlamScenes, MeasuresScoreKnownErrors)
{
    const SlamPath orbit = MakeSlamPath(SlamPathKind::kLoop, 40);
    std::vector<SlamPose> moved;
    const SlamPose shift = SlamPose::lookAt({1, 2, 3}, {1.5, 2, 4});
    for (const SlamPose& p : orbit.poses)
    {
        // Centre c' = 0.5 R_s c + t_s; rotation R R_s^T.
        const SlamVec3 c = p.centre();
        const SlamVec3 turned = shift.toCamera({c.x * 0.5, c.y * 0.5, c.z * 0.5});
        SlamPose q = SlamPose::lookAt(turned, {turned.x, turned.y, turned.z + 1});
        moved.push_back(q);
    }
    const TrajectoryError similar = AbsoluteTrajectoryError(moved, orbit.poses, true);
    EXPECT_LT(similar.rmse, 1e-5);
    EXPECT_NEAR(similar.scale, 2.0, 1e-4);
    EXPECT_GT(AbsoluteTrajectoryError(moved, orbit.poses, false).rmse, 0.01);
    double translation = 1, degrees = 1;
    RelativePoseError(orbit.poses, orbit.poses, 5, translation, degrees);
    EXPECT_LT(translation, 1e-6);
    EXPECT_LT(degrees, 1e-3);
    const SlamScene wall = SlamScene::Wall(1, 2.0);
    const std::vector<double> errors = MapPointErrors(wall, {{0.1, 0.2, 2.0}, {0.0, 0.0, 2.25}});
    EXPECT_NEAR(errors[0], 0.0, 1e-9);
    EXPECT_NEAR(errors[1], 0.25, 1e-9);
    std::vector<bool> found{true, true, false, true};
    std::vector<SlamPose> estimate(orbit.poses.begin(), orbit.poses.begin() + 4);
    estimate[3] = orbit.poses[10];
    EXPECT_DOUBLE_EQ(RelocalisationSuccess(estimate, found, estimate, 1.0, 0.01), 0.75);
    EXPECT_DOUBLE_EQ(RelocalisationSuccess(estimate, found, std::vector<SlamPose>(orbit.poses.begin(), orbit.poses.begin() + 4), 1.0, 0.01), 0.5);
}

// A frame's caster leaves out the surfaces outside its view, and each
// square of its pixels the surfaces outside the square's: every pixel's
// depth is what a cast against the whole scene gives, to the bit (and the
// grey frame's pixels the texels of those casts), for views
// that cut faces at the frame's borders (inside the room, over the table,
// through a distorted lens whose rays reach past the plain frame's).
TEST(SlamScenes, RenderedDepthIsTheWholeScenesCastAtEveryPixel)
{
    const SlamScene room = SlamScene::Room(3);
    const SlamTableTop table = MakeTableTopScene(5);
    struct View
    {
        const SlamScene* scene;
        SlamPose pose;
        bool distorted;
    };
    std::vector<View> views;
    for (SlamPathKind kind : {SlamPathKind::kSlowOrbit, SlamPathKind::kLoop, SlamPathKind::kOrbitSwing})
    {
        const SlamPath path = MakeSlamPath(kind, 120);
        for (size_t i = 0; i < path.poses.size(); i += 59)
            views.push_back({&room, path.poses[i], i % 2 == 1});
    }
    views.push_back({&room, SlamPose::lookAt({0.9, 0.6, 2.9}, {1.5, 0.2, 3.1}), true});
    views.push_back({&table.scene, SlamPose::lookAt({1.6, 0.3, 1.4}, {0, 0, 0}), false});
    views.push_back({&table.scene, SlamPose::lookAt({0.2, -0.4, 0.5}, {0.6, 0.3, 0}), true});
    for (const View& view : views)
    {
        const VRIX::CameraCalibration camera = SlamCamera(view.distorted);
        const std::vector<float> depth = RenderDepth(*view.scene, camera, view.pose);
        // The ray RenderDepth casts at pixel (x, y): the undistorted slope
        // turned into the world by the pose's transpose.
        const float* r = view.pose.m;
        const SlamVec3 eye = view.pose.centre();
        int32_t differing = 0;
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x)
            {
                const VRIX::Vec2 n =
                    camera.undistort({static_cast<float>((x - double(camera.principalX)) / camera.focalX),
                                      static_cast<float>((y - double(camera.principalY)) / camera.focalY)});
                const double nx = n.x, ny = n.y;
                const SlamVec3 d{r[0] * nx + r[3] * ny + r[6], r[1] * nx + r[4] * ny + r[7],
                                 r[2] * nx + r[5] * ny + r[8]};
                const double t = view.scene->cast(eye, d);
                differing += depth[static_cast<size_t>(y) * 640 + x] != (t > 0 ? static_cast<float>(t) : 0.0f);
            }
        EXPECT_EQ(differing, 0) << "view at " << eye.x << ", " << eye.y << ", " << eye.z;
        if (&view != &views.back() && &view != &views.front())
            continue;
        // The grey frame likewise: each pixel the rounded mean of its four
        // rays' texels.
        static const double kOffsets[4][2] = {{-0.25, -0.25}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}};
        const VRIX::ImageBuffer grey = RenderGrey(*view.scene, camera, view.pose);
        differing = 0;
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x)
            {
                double value = 0;
                for (const double* offset : kOffsets)
                {
                    const VRIX::Vec2 n = camera.undistort(
                        {static_cast<float>((x + offset[0] - camera.principalX) / camera.focalX),
                         static_cast<float>((y + offset[1] - camera.principalY) / camera.focalY)});
                    const double nx = n.x, ny = n.y;
                    int32_t surface = -1;
                    double a = 0, b = 0;
                    if (view.scene->cast(eye, {r[0] * nx + r[3] * ny + r[6], r[1] * nx + r[4] * ny + r[7],
                                               r[2] * nx + r[5] * ny + r[8]},
                                         &surface, &a, &b) > 0)
                        value += view.scene->shade(surface, a, b);
                }
                differing += grey.row(y)[x] != std::clamp(std::lround(value * 0.25), 0L, 255L);
            }
        EXPECT_EQ(differing, 0) << "grey view at " << eye.x << ", " << eye.y << ", " << eye.z;
    }
}

// Frames written again come from the process's frame files: the same bytes
// as when rendered, an existing file replaced; a frame whose lens is
// covered this time is not taken for the lit one.
TEST(SlamScenes, SequenceFramesWrittenAgainAreTheRenderedOnes)
{
    const std::filesystem::path first = std::filesystem::path(::testing::TempDir()) / "frames-first";
    const std::filesystem::path again = std::filesystem::path(::testing::TempDir()) / "frames-again";
    for (const auto& folder : {first, again})
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    const SlamScene wall = SlamScene::Wall(2, 2.5);
    const VRIX::CameraCalibration camera = SlamHalfCamera(SlamCamera());
    const SlamPath orbit = MakeSlamPath(SlamPathKind::kSlowOrbit, 3);
    std::vector<bool> covered(3, false);
    ASSERT_TRUE(WriteSequenceFrames(first.string(), wall, camera, orbit.poses, covered, 0, 3, true));
    std::ofstream(again / "frame_00000.color.pgm") << "not a frame";
    covered[1] = true;
    ASSERT_TRUE(WriteSequenceFrames(again.string(), wall, camera, orbit.poses, covered, 0, 3, true));
    const auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name : {"frame_00000.color.pgm", "frame_00002.color.pgm", "frame_00000.depth.png"})
    {
        EXPECT_GT(bytes(first / name).size(), 100u) << name;
        EXPECT_EQ(bytes(first / name), bytes(again / name)) << name;
    }
    EXPECT_NE(bytes(first / "frame_00001.color.pgm"), bytes(again / "frame_00001.color.pgm"));
    EXPECT_FALSE(std::filesystem::exists(again / "frame_00003.color.pgm"));
    EXPECT_FALSE(WriteSequenceFrames(again.string(), wall, camera, orbit.poses, covered, 2, 2, false));
}

// The image-sequence folder: frames, depth, pose and accelerometer side
// files and times under the names the sequence reader looks for; the pose's
// twist is the frame's pose.
TEST(SlamScenes, PathsAreWrittenAsImageSequenceFolders)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "orbit";
    std::filesystem::create_directories(folder);
    const SlamScene wall = SlamScene::Wall(1, 2.0);
    const VRIX::CameraCalibration camera = SlamHalfCamera(SlamCamera());
    const SlamPath orbit = MakeSlamPath(SlamPathKind::kSlowOrbit, 3);
    ASSERT_TRUE(WriteImageSequence(folder.string(), wall, camera, orbit, 2, true));
    for (const char* name : {"frame_00000.color.pgm", "frame_00001.depth.png", "frame_00001.pose.txt",
                             "frame_00001.sensors.txt", "frame_00001.color.pgm.ts"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(folder / "frame_00002.color.pgm"));
    std::ifstream in(folder / "frame_00001.pose.txt");
    std::string tag;
    float u[3], w[3];
    in >> tag >> u[0] >> u[1] >> u[2] >> w[0] >> w[1] >> w[2];
    ASSERT_EQ(tag, "P");
    SlamPose back;
    VRIX::SE3Exp(u, w, back.m);
    EXPECT_LT(RotationDegrees(back, orbit.poses[1]), 1e-3);
    EXPECT_LT(CentreDistance(back, orbit.poses[1]), 1e-5);
}

namespace
{
// FNV-1a over a frame's bytes.
template<class T>
uint64_t FrameHash(const std::vector<T>& values)
{
    uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(T); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

uint64_t FrameHash(const VRIX::ImageBuffer& image)
{
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.row(y), image.row(y) + image.width());
    return FrameHash(pixels);
}
}

// Every renderer draws, bit for bit, the frames it drew when these sums were
// taken: the roads' figures (tracked errors, counts) are measured on them, so
// a faster renderer must change no pixel. Over every scene kind (the rooms,
// the wall, the table tops, a drawn picture), the plain, distorted and half
// cameras, blur, noise and a covered lens, depth, oriented points, RGB565,
// RGB8888 and NV12. A deliberate change of the frames takes new sums here.
TEST(SlamScenes, EveryRendererDrawsTheFramesItDrewBefore)
{
    const VRIX::CameraCalibration plain = SlamCamera(), distorted = SlamCamera(true);
    const VRIX::CameraCalibration half = SlamHalfCamera(distorted);
    const SlamScene room = SlamScene::Room(3), orbitRoom = SlamScene::OrbitRoom(5);
    const SlamScene wall = SlamScene::Wall(2, 1.5, SlamTexture::kRepeated);
    const SlamTableTop tableTop = MakeTableTopScene(4), tableRoom = MakeTableTopRoom(4);
    std::vector<uint8_t> texels(64 * 48);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>((i * 37 + i / 64 * 11) % 251);
    const ObjectScanScene scan = MakeObjectScanScene(6, texels, 64, 48);
    const SlamPath orbit = MakeSlamPath(SlamPathKind::kSlowOrbit, 30);
    // Looking down at the table tops' centre (z up) from a circle about it.
    const auto above = [](double angle, double radius, double height) {
        return SlamPose::lookAt({radius * std::cos(angle), radius * std::sin(angle), height}, {0.1, -0.2, 0});
    };
    const SlamPath shake = MakeSlamPath(SlamPathKind::kFastShake, 30);
    RenderOptions blurred;
    blurred.blurSamples = 4;
    blurred.blurTo = &shake.poses[9];
    RenderOptions noisy;
    noisy.noise = 3.0;
    noisy.noiseSeed = 11;
    RenderOptions covered = noisy;
    covered.covered = true;

    const struct
    {
        const char* what;
        uint64_t hash, expected;
    } frames[] = {
        {"room, plain", FrameHash(RenderGrey(room, plain, orbit.poses[3])), 0xd59505080de2ebdaull},
        {"room, distorted", FrameHash(RenderGrey(room, distorted, orbit.poses[20])), 0xf90469b1a815d399ull},
        {"room, half, noisy", FrameHash(RenderGrey(room, half, orbit.poses[7], noisy)), 0x747616439fc3ab0bull},
        {"orbit room, distorted", FrameHash(RenderGrey(orbitRoom, distorted, orbit.poses[12])), 0x7e80e4bddfe9a3a6ull},
        {"room, blurred shake", FrameHash(RenderGrey(room, distorted, shake.poses[8], blurred)), 0x41e987edcfffc579ull},
        {"wall, covered", FrameHash(RenderGrey(wall, plain, SlamPose{}, covered)), 0xcc6b71b4445d5459ull},
        {"wall, plain", FrameHash(RenderGrey(wall, plain, SlamPose{})), 0xe0d8c34ab5763c42ull},
        {"table top, grey", FrameHash(RenderGrey(tableTop.scene, distorted, above(0.3, 2.4, 1.5))),
          0x5071fec234dfbb82ull},
        {"scan sheet, grey", FrameHash(RenderGrey(scan.table.scene, plain, above(-1.2, 0.6, 0.5))),
          0x26ab95a047c52cd5ull},
        {"room, depth", FrameHash(RenderDepth(room, distorted, orbit.poses[20])), 0x436a2918ab8e8be3ull},
        {"table top, half depth", FrameHash(RenderDepth(tableTop.scene, half, above(2.0, 2.0, 1.2))),
          0x799986d33eccfc6full},
        {"room, oriented points", FrameHash(TrueOrientedPoints(room, distorted, orbit.poses[20], 8)),
          0x407b487b2939cc42ull},
        {"room, RGB565", FrameHash(RenderColour565(room, distorted, orbit.poses[14])), 0xc2c47f37c37fc9c2ull},
        {"table room, RGB565", FrameHash(RenderColour565(tableRoom.scene, half, above(0.9, 2.6, 1.0))),
          0x903b1a0a5077786cull},
        {"table room, RGB8888", FrameHash(RenderTableTopRGB8888(tableRoom, plain, above(-2.4, 1.8, 1.3))),
          0x528ec9f7ad8f6d1cull},
        {"table room, NV12", FrameHash(RenderTableTopNV12(tableRoom, distorted, above(1.7, 1.2, 0.9))),
          0xc3e08f9ddd918adeull},
        {"table room, half NV12", FrameHash(RenderTableTopNV12(tableRoom, half, above(-0.4, 3.0, 1.6))),
          0xa7816a45ba5b1429ull},
    };
    for (const auto& frame : frames)
    {
        EXPECT_EQ(frame.hash, frame.expected) << frame.what << ": now 0x" << std::hex << frame.hash;
    }
}
