// The frame-marker pipeline's first stages on a 640 x 480 frame of ten
// printed markers, one core, against plain loops of the same run:
// - thresholding within 4x of a loop that compares each pixel with a
//   constant into a second image;
// - fiducial detection within 3x of that loop (both restore the binary
//   image the detection marks, with the same copy);
// - refining the ten quadrilaterals' corners in 16.16 within 1.5x of the
//   float refinement of the same corners;
// - the driver's whole frame on eight frame markers, the follower warm,
//   within 2.5x of thresholding that frame alone;
// - refinePoseGaussNewton within 2x of the kit's PoseRefiner on the same
//   correspondences, their poses agreeing within 1e-3 (six points: the
//   refiner takes no fewer);
// - the "MarkerTracker" node's step on that frame of eight frame markers
//   (the camera image taken, the frame processed, sixteen poses published,
//   the markers seen again), warm, with no malloc.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/CornerRefinement.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/MarkerFollower.h"
#include "Tracking/FrameMarkers/MarkerTrackerNode.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Geometry/PoseRefiner.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/MallocCounting.h"
#include "tests/support/MarkerFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

orvex::bench::EngineMemory g_EngineMemory;

// The frame, the stages, and the frame's binary image and fiducial corners.
struct Scene
{
    // Renders the frame, then runs thresholding and detection once to collect what the benchmarks
    // reuse: a clean binary image, the corner quadrilaterals and the mean threshold. The steps
    // depend on each other, since detection needs the binary image and the corners come from the
    // detected fiducials.
    Scene()
    {
        const orvex::test::WarpCamera lens;
        std::vector<orvex::test::MarkerTexture> textures;
        // Even positions get simple id textures and odd ones frame marker textures. The
        // multiplication binds before the mask, so each code is the product cut to its low 36
        // bits.
        for (uint64_t i = 0; i < 10; ++i)
            textures.push_back(i % 2 == 0 ? orvex::test::SimpleIdMarkerTexture(0x9C3A5F0E1ull * (i + 1) & 0xFFFFFFFFFull)
                                          : orvex::test::FrameMarkerTexture(0x5A3C96E1Bull * (i + 1) & 0xFFFFFFFFFull));
        // The placed markers point into textures, so that vector must be complete by now: another
        // push_back could move its elements and leave these pointers dangling.
        std::vector<orvex::test::PlacedMarker> placed;
        for (int32_t i = 0; i < 10; ++i)
        {
            // Lays the markers out in five columns and two rows by integer division. Marker 7
            // lands at x = 64 + 128 * 2 = 320 and y = 120 + 240 * 1 = 360.
            const float x = 64 + 128 * (i % 5), y = 120 + 240 * (i / 5);
            placed.push_back({&textures[static_cast<size_t>(i)],
                              orvex::test::MarkerPose(textures[static_cast<size_t>(i)], lens, 70, 20.0f * i, 15, x, y)});
        }
        orvex::test::MarkerFrameOptions options;
        options.gradient = 2.0f;
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, options);
        pixels = frame.grey.pixels;
        image = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        // Copied row by row because the source rows are packed at 640 bytes, while the image's
        // rows are stride() bytes apart.
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, pixels.data() + 640 * y, 640);
        compared = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        thresholder = new ThresholderNonUniform();
        detector = new FiducialDetectorRect();
        driver.registerFeature(thresholder);
        driver.registerFeature(detector);
        thresholder->threshold(image.get());
        SharedImage* binary = thresholder->getBinaryImage();
        // This copy has to be taken before detect() below, which marks the binary image. It covers
        // whole strides, padding included, so RestoreBinary() can put it back with a single
        // memcpy.
        binaryCopy.assign(binary->pixels(), binary->pixels() + static_cast<int64_t>(binary->stride()) * 480);
        detector->detect(binary);
        for (const Fiducial* f : detector->getFiducials())
        {
            std::array<int32_t, 8> quad{};
            for (int k = 0; k < 4; ++k)
            {
                // corners holds indices of points, and points holds x and y interleaved. A corner
                // index of 12 therefore reads points[24] and points[25].
                quad[2 * k] = f->points[2 * f->corners[k]];
                quad[2 * k + 1] = f->points[2 * f->corners[k] + 1];
            }
            quads.push_back(quad);
        }
        // The corner refinement benchmarks pass this value on, so both work with the threshold of
        // the same frame.
        threshold = thresholder->getMeanThreshold();
    }
    // Overwrites the thresholder's current binary image with the unmarked copy. The image must
    // still have the size and stride it had in the constructor, because the copied length is fixed
    // there.
    void RestoreBinary() const
    {
        std::memcpy(thresholder->getBinaryImage()->pixels(), binaryCopy.data(), binaryCopy.size());
    }

    std::vector<uint8_t> pixels;
    SmartPtr<SharedImage> image, compared;
    TrackerMain driver{nullptr};
    ThresholderNonUniform* thresholder;
    FiducialDetectorRect* detector;
    std::vector<uint8_t> binaryCopy;
    std::vector<std::array<int32_t, 8>> quads;
    // The constructor replaces this default with the frame's mean threshold.
    int32_t threshold = 128;
};

// The scene is built on the first call and shared by the benchmarks that follow. It is held
// through a pointer and not deleted, so its destructor does not run at process exit.
Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

void BM_ComparePixelsWithAConstant(benchmark::State& state)
{
    Scene& scene = TheScene();
    // One stride serves input and output, as both images were created with the same size, format
    // and last argument.
    const int64_t stride = scene.image->stride();
    for (auto _ : state)
    {
        for (int32_t y = 0; y < 480; ++y)
        {
            const uint8_t* in = scene.image->pixels() + stride * y;
            uint8_t* out = scene.compared->pixels() + stride * y;
            for (int32_t x = 0; x < 640; ++x)
                out[x] = in[x] > 128 ? 255 : 0;
        }
        // Passing on one pixel from the middle of the output (row 240, column 320) keeps the
        // result of the loops in use.
        orvex::bench::KeepValue(scene.compared->pixels()[stride * 240 + 320]);
    }
}
BENCHMARK(BM_ComparePixelsWithAConstant)->Apply(orvex::bench::Measure<300, 3>);

void BM_Threshold640x480(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state)
    {
        const bool done = scene.thresholder->threshold(scene.image.get());
        orvex::bench::KeepValue(done);
    }
}
BENCHMARK(BM_Threshold640x480)->Apply(orvex::bench::Measure<300, 3>);

void BM_RestoreAndCompare(benchmark::State& state)
{
    Scene& scene = TheScene();
    scene.thresholder->threshold(scene.image.get());
    SharedImage* binary = scene.thresholder->getBinaryImage();
    // The binary image's stride also steps through the input and output images here, so the loop
    // relies on all three being equal.
    const int64_t stride = binary->stride();
    for (auto _ : state)
    {
        // The copy is timed on purpose: the detection benchmark pays for the same one in each
        // iteration, so it weighs on both sides of the ratio.
        scene.RestoreBinary();
        for (int32_t y = 0; y < 480; ++y)
        {
            const uint8_t* in = scene.image->pixels() + stride * y;
            uint8_t* out = scene.compared->pixels() + stride * y;
            for (int32_t x = 0; x < 640; ++x)
                out[x] = in[x] > 128 ? 255 : 0;
        }
        orvex::bench::KeepValue(scene.compared->pixels()[stride * 240 + 320]);
    }
}
BENCHMARK(BM_RestoreAndCompare)->Apply(orvex::bench::Measure<300, 3>);

void BM_DetectTenMarkers(benchmark::State& state)
{
    Scene& scene = TheScene();
    scene.thresholder->threshold(scene.image.get());
    size_t found = 0;
    for (auto _ : state)
    {
        // Without this, the second iteration would search an image that already carries the marks
        // of the first.
        scene.RestoreBinary();
        scene.detector->detect(scene.thresholder->getBinaryImage());
        found = scene.detector->getFiducials().size();
        orvex::bench::KeepValue(found);
    }
    // Checks the count of the last iteration. More than ten is accepted, since the detector may
    // report other shapes besides the printed markers.
    if (found < 10)
        state.SkipWithError(("fewer than ten fiducials: " + std::to_string(found)).c_str());
}
BENCHMARK(BM_DetectTenMarkers)->Apply(orvex::bench::Measure<300, 3>);

void BM_RefineCornerOfTenQuads(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state)
    {
        int32_t refined = 0;
        for (const std::array<int32_t, 8>& quad : scene.quads)
            for (int k = 0; k < 4; ++k)
            {
                const int32_t* c = quad.data() + 2 * k;
                // Adding 3 modulo 4 steps one corner back without a negative index: corner 0 has
                // corner 3 before it and corner 1 after it.
                const int32_t* previous = quad.data() + 2 * ((k + 3) % 4);
                const int32_t* next = quad.data() + 2 * ((k + 1) % 4);
                // A fresh copy for each call, because refineCorner takes p as writable. Each
                // iteration thus starts from the same whole-pixel corner.
                float p[2] = {static_cast<float>(c[0]), static_cast<float>(c[1])};
                // q and r are the two edges leaving the corner, given relative to it. With the
                // corner at (100, 50) and the previous one at (100, 90), q is (0, 40).
                const float q[2] = {static_cast<float>(previous[0] - c[0]), static_cast<float>(previous[1] - c[1])};
                const float r[2] = {static_cast<float>(next[0] - c[0]), static_cast<float>(next[1] - c[1])};
                // Counts single corners, up to four for each quadrilateral, whereas the
                // fixed-point benchmark below counts whole quadrilaterals.
                refined += refineCorner(p, q, r, *scene.image, scene.driver.conversionHelper(), scene.threshold) ? 1 : 0;
            }
        orvex::bench::KeepValue(refined);
    }
}
BENCHMARK(BM_RefineCornerOfTenQuads)->Apply(orvex::bench::Measure<300, 3>);

void BM_RefineQuadCornersFixedOfTenQuads(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state)
    {
        int32_t refined = 0;
        for (const std::array<int32_t, 8>& quad : scene.quads)
        {
            // Regroups the flat x, y list into four corner pairs. Results go to the separate array
            // out, so the stored quadrilaterals stay unchanged for the next iteration.
            const int32_t corners[4][2] = {{quad[0], quad[1]}, {quad[2], quad[3]}, {quad[4], quad[5]}, {quad[6], quad[7]}};
            int32_t out[4][2];
            refined += refineQuadCornersFixed(corners, out, *scene.image, scene.driver.conversionHelper(),
                                              scene.threshold)
                           ? 1
                           : 0;
        }
        orvex::bench::KeepValue(refined);
    }
}
BENCHMARK(BM_RefineQuadCornersFixedOfTenQuads)->Apply(orvex::bench::Measure<300, 3>);

// A frame of eight frame markers (ids 1-8) and the whole pipeline over it.
struct Pipeline
{
    // Renders the eight markers, registers the stages with the driver, and then tells the target
    // manager which ids to expect. The textures are a member because NodeScene later reads their
    // proportions.
    Pipeline()
    {
        const orvex::test::WarpCamera lens;
        std::vector<orvex::test::PlacedMarker> placed;
        // All textures are added before any address is taken in the next loop, as growing the
        // vector would invalidate those pointers.
        for (int32_t i = 0; i < 8; ++i)
            textures.push_back(orvex::test::FrameMarkerTextureOfId(i + 1));
        for (int32_t i = 0; i < 8; ++i)
        {
            // Four columns and two rows: marker 6 lands at x = 80 + 160 * 2 = 400 and y = 120 +
            // 240 * 1 = 360.
            const float x = 80 + 160 * (i % 4), y = 120 + 240 * (i / 4);
            placed.push_back({&textures[static_cast<size_t>(i)],
                              orvex::test::MarkerPose(textures[static_cast<size_t>(i)], lens, 100, 25.0f * i, 20, x, y)});
        }
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
        image = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, frame.grey.pixels.data() + 640 * y,
                        640);
        // The camera model gets the focal lengths and principal point of the lens that rendered
        // the frame, so the estimated poses rest on the same projection.
        const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
        const float none[5] = {};
        auto* follower = new MarkerFollowerRect();
        follower->setSearchRadius(15);
        thresholder = new ThresholderNonUniform();
        targets = new TargetManagerDefault();
        // The list type is spelled out because the stages have different classes, and a plain
        // braced list could not deduce a common one. They are registered from left to right:
        // camera first, targets last.
        for (Feature* stage : std::initializer_list<Feature*>{createCameraMatlab(size, focal, principal, none, 2),
                                                              thresholder, new FiducialDetectorRect(),
                                                              new MarkerDetectorFrameSimpleId(), new PoseEstimatorGN(),
                                                              new PoseFilterDESP(), follower, targets})
            driver.registerFeature(stage);
        // The marker's side is the extent of the black area divided by the texture's side. The
        // first texture stands for all eight, so they must share these proportions.
        const float side = static_cast<float>((textures[0].blackMax - textures[0].blackMin) / textures[0].side);
        // The ids run from 1 to 8 and must match those given to FrameMarkerTextureOfId above, or
        // the markers in the frame would have no target.
        for (int32_t i = 0; i < 8; ++i)
            targets->addMarker(("marker " + std::to_string(i + 1)).c_str(), MarkerFrameSimpleId::create(i + 1, side));
    }
    std::vector<orvex::test::MarkerTexture> textures;
    SmartPtr<SharedImage> image;
    TrackerMain driver{nullptr};
    ThresholderNonUniform* thresholder;
    TargetManagerDefault* targets;
};

// Built on first use, kept for the whole process and not deleted. NodeScene borrows its image and
// textures too.
Pipeline& ThePipeline()
{
    static Pipeline* pipeline = new Pipeline();
    return *pipeline;
}

// Uses the thresholder registered in the pipeline's driver and that driver's frame, not those of
// the ten-marker scene, so the whole-frame ratio compares work on the same picture.
void BM_ThresholdEightMarkers(benchmark::State& state)
{
    Pipeline& pipeline = ThePipeline();
    for (auto _ : state)
    {
        const bool done = pipeline.thresholder->threshold(pipeline.image.get());
        orvex::bench::KeepValue(done);
    }
}
BENCHMARK(BM_ThresholdEightMarkers)->Apply(orvex::bench::Measure<300, 3>);

void BM_ProcessFrameEightMarkers(benchmark::State& state)
{
    Pipeline& pipeline = ThePipeline();
    // Warm: the markers found once, followed from then on.
    for (int i = 0; i < 3; ++i)
        pipeline.driver.processFrame(pipeline.image.get());
    size_t found = 0;
    for (auto _ : state)
    {
        pipeline.driver.processFrame(pipeline.image.get());
        found = pipeline.targets->foundTargets().size();
        orvex::bench::KeepValue(found);
    }
    // The count must be exactly eight, one target for each registered marker. It is the count of
    // the last iteration, so a marker lost along the way and not found again shows up here.
    if (found != 8)
        state.SkipWithError(("targets found: " + std::to_string(found)).c_str());
}
BENCHMARK(BM_ProcessFrameEightMarkers)->Apply(orvex::bench::Measure<300, 3>);
}

// Six points of a marker's plane (its corners and two edge midpoints) seen
// from a known pose, the start a few degrees and centimetres off.
struct PoseProblem
{
    // Projects six model points through the true pose and stores each observation twice, in pixels
    // for refinePoseGaussNewton and in normalized coordinates for PoseRefiner. Both refiners then
    // solve the same problem from the same disturbed start.
    PoseProblem()
    {
        const float c = std::cos(0.4f), s = std::sin(0.4f), t = std::cos(0.5f), u = std::sin(0.5f);
        // R = Rx(0.5) Rz(0.4), t = (0.2, -0.1, 6).
        const float truth[12] = {c, -s, 0, 0.2f, t * s, t * c, -u, -0.1f, u * s, u * c, t, 6};
        std::memcpy(pose, truth, sizeof(pose));
        const float model[6][3] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {0, 1, 0}, {1, 0, 0}};
        for (int i = 0; i < 6; ++i)
        {
            float camera[3];
            // Applies the row-major 3 x 4 pose: three rotation entries per row, then that row's
            // translation. The depth stays between about 5.4 and 6.6 for these points, so the
            // divisions below are well away from zero.
            for (int r = 0; r < 3; ++r)
                camera[r] = truth[r * 4] * model[i][0] + truth[r * 4 + 1] * model[i][1] +
                            truth[r * 4 + 2] * model[i][2] + truth[r * 4 + 3];
            for (int k = 0; k < 3; ++k)
                points[i][k] = model[i][k];
            // These constants must agree with kIntrinsics. A camera point of (0.6, -0.3, 6) gives
            // the pixel (500 * 0.1 + 320, 500 * -0.05 + 240) = (370, 215), while observed keeps
            // (0.1, -0.05).
            pixels[i][0] = 500 * camera[0] / camera[2] + 320;
            pixels[i][1] = 500 * camera[1] / camera[2] + 240;
            PoseCorrespondence& p = correspondences[i];
            // Clears the fields that are not set here, so the refiner does not read indeterminate
            // values.
            std::memset(&p, 0, sizeof(p));
            for (int k = 0; k < 3; ++k)
                p.point[k] = model[i][k];
            p.observed[0] = camera[0] / camera[2];
            p.observed[1] = camera[1] / camera[2];
        }
        std::memcpy(start, truth, sizeof(start));
        // Entries 3, 7 and 11 are the translation in the row-major 3 x 4 layout.
        start[3] += 0.03f;
        start[7] -= 0.02f;
        start[11] += 0.1f;
        const float d = 0.03f;  // a small turn about z of the start's rotation
        for (int r = 0; r < 3; ++r)
        {
            // Both old values are saved first because each new column mixes the two. The turn is
            // applied on the marker's side of the rotation, so the start has an angle of 0.4 +
            // 0.03 = 0.43 about the marker's z axis, about 1.7 degrees off; the third column is
            // unaffected.
            const float a = start[r * 4], b = start[r * 4 + 1];
            start[r * 4] = a * std::cos(d) + b * std::sin(d);
            start[r * 4 + 1] = -a * std::sin(d) + b * std::cos(d);
        }
    }
    float pose[12];
    float start[12];
    float points[6][3];
    float pixels[6][2];
    PoseCorrespondence correspondences[6];
};

// Row-major 3 x 3 camera matrix with focal length 500 and principal point (320, 240), the values
// PoseProblem used for its pixels.
const float kIntrinsics[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};

// The refiner's rotation-then-translation pose as 3 x 4.
void AsThreeByFour(const float in[12], float out[12])
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r * 4 + c] = in[r * 3 + c];
        out[r * 4 + 3] = in[9 + r];
    }
}

void BM_RefinePoseGaussNewtonSixPoints(benchmark::State& state)
{
    const PoseProblem problem;
    float pose[12];
    for (auto _ : state)
    {
        // The refinement works in place, so the pose is reset in each iteration; otherwise later
        // ones would start from an already refined pose. The copy is part of the timed work.
        std::memcpy(pose, problem.start, sizeof(pose));
        const float error = refinePoseGaussNewton(pose, &problem.points[0][0], &problem.pixels[0][0], 6, kIntrinsics,
                                                  0.5f);
        orvex::bench::KeepValue(error);
    }
    // Compares the pose left by the last iteration with the true one, entry by entry, using the
    // same tolerance for rotation and translation.
    for (int i = 0; i < 12; ++i)
        if (std::fabs(pose[i] - problem.pose[i]) > 1e-3f)
            state.SkipWithError("the refined pose is not the true one");
}
BENCHMARK(BM_RefinePoseGaussNewtonSixPoints)->Apply(orvex::bench::Measure<300, 3>);

void BM_PoseRefinerSixPoints(benchmark::State& state)
{
    const PoseProblem problem;
    float start[12];
    // Converts the 3 x 4 start into the refiner's layout, the inverse of AsThreeByFour. It is done
    // once, outside the timed loop.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            start[r * 3 + c] = problem.start[r * 4 + c];
        start[9 + r] = problem.start[r * 4 + 3];
    }
    PoseRefiner refiner;
    for (auto _ : state)
    {
        const bool done = refiner.refine(start, problem.correspondences, nullptr, 6);
        orvex::bench::KeepValue(done);
    }
    float pose[12];
    // Brings the result back to the 3 x 4 layout so that it can be compared with problem.pose by
    // index.
    AsThreeByFour(refiner.pose(), pose);
    // The peer agrees with the Gauss-Newton refinement.
    for (int i = 0; i < 12; ++i)
        if (std::fabs(pose[i] - problem.pose[i]) > 1e-3f)
            state.SkipWithError("the peer's pose is not the true one");
}
BENCHMARK(BM_PoseRefinerSixPoints)->Apply(orvex::bench::Measure<300, 3>);

// The node in a graph of its own with the eight markers, calibrated for
// the lens: each step hands it the frame as a new camera image, runs its
// frame, and purges what the step published, as the kit's frame cycle does.
struct NodeScene
{
    // Sets the node up in dependent steps: the factory is registered before a node is created by
    // name, and the tracker is started and calibrated before markers are added. The outcome is
    // gathered in ok, which the benchmark checks before its first step.
    NodeScene() : graph(NodeGraph::create())
    {
        graph->registerFactory(MakeMarkerTrackerNodeFactory());
        inode = SmartPtr<INode>(graph->createNode("MarkerTracker", nullptr));
        // A plain pointer into the object that inode holds, so inode has to stay alive as long as
        // node is used.
        node = static_cast<MarkerTrackerNode*>(inode->node());
        Pipeline& pipeline = ThePipeline();
        CameraCalibration calibration;
        orvex::test::WarpCamera().fill(calibration);
        // The calibration is only attempted when start() succeeded, because && stops at the first
        // false.
        ok = node->findInterface<ITracker>()->start() &&
             node->findInterface<IVisionTracker>()->setCalibration(&calibration);
        const float side =
            static_cast<float>((pipeline.textures[0].blackMax - pipeline.textures[0].blackMin) / pipeline.textures[0].side);
        const float size[2] = {side, side};
        for (int32_t i = 0; i < 8; ++i)
            ok = node->findInterface<IMarkerTracker>()->createFrameMarker(("marker " + std::to_string(i + 1)).c_str(),
                                                                           i + 1, size) != nullptr &&
                 ok;
    }
    // The frame as the camera's next image; the node's step counted alone.
    uint64_t step()
    {
        SmartPtr<AttributeImage> camera(graph->attributePool().acquire<AttributeImage>());
        camera->setName("camera-image");
        camera->setSource("camera-back");
        // Each step moves the time on by 33,333,333 ns, about 30 frames a second, so no two images
        // share a timestamp.
        camera->setDataTime(KitTimestamp::fromNanoseconds(++frames * 33'333'333));
        camera->setImage(ThePipeline().image.get());
        graph->store().publish(camera.get());
        // Gives up this function's reference once the image is published, before the node runs.
        camera = nullptr;
        // The counter is read directly around process(), so allocations made by acquiring,
        // publishing or purging the image are left out. The benchmark's time, however, covers the
        // whole step.
        const uint64_t before = orvex::bench::MallocCount();
        node->process();
        const uint64_t made = orvex::bench::MallocCount() - before;
        // Purges up to the store's current sequence after the count is taken, so attributes do not
        // pile up from one step to the next.
        graph->store().purge(graph->store().sequence());
        return made;
    }

    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> inode;
    MarkerTrackerNode* node = nullptr;
    int64_t frames = 0;
    bool ok = true;
};

void BM_MarkerNodeStepEightMarkers(benchmark::State& state)
{
    // Static because the library may call this function several times: the node is set up once and
    // keeps its state between calls.
    static NodeScene* scene = new NodeScene();
    if (!scene->ok)
    {
        state.SkipWithError("the node was not set up");
        return;
    }
    // Four untimed steps whose malloc counts are dropped, so that first-use allocations do not
    // count against the warm steps.
    for (int i = 0; i < 4; ++i)
        scene->step();
    uint64_t mallocs = 0;
    for (auto _ : state)
        mallocs += scene->step();
    // The counts are summed over all timed steps, so a single allocation in any of them fails the
    // benchmark.
    if (mallocs != 0)
        state.SkipWithError(("the warm step allocated " + std::to_string(mallocs) + " times").c_str());
    // The null test comes first, so foundTargets() is not called without a target manager.
    if (scene->node->targetManager() == nullptr || scene->node->targetManager()->foundTargets().size() != 8)
        state.SkipWithError("the markers were not found");
}
BENCHMARK(BM_MarkerNodeStepEightMarkers)->Apply(orvex::bench::Measure<300, 3>);

// Each line names the measured benchmark, then its baseline, then the allowed ratio. The names are
// plain strings, so renaming a benchmark function means changing them here as well.
ORVEX_BENCH_TARGET_WITHIN("BM_Threshold640x480", "BM_ComparePixelsWithAConstant", 4.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RefinePoseGaussNewtonSixPoints", "BM_PoseRefinerSixPoints", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ProcessFrameEightMarkers", "BM_ThresholdEightMarkers", 2.5);
ORVEX_BENCH_TARGET_WITHIN("BM_DetectTenMarkers", "BM_RestoreAndCompare", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RefineQuadCornersFixedOfTenQuads", "BM_RefineCornerOfTenQuads", 1.5);
