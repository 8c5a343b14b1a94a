// The frame-marker pipeline's first stages on a 640 x 480 frame of ten
// printed markers, one core, against plain loops of the same run:
// - thresholding within 4x of a loop that compares each pixel with a
//   constant into a second image;
// - fiducial detection within 3x of that loop (both restore the binary
//   image the detection marks, with the same copy);
// - refining the ten quadrilaterals' corners in 16.16 within 1.5x of the
//   float refinement of the same corners;
// - the driver's whole frame on eight frame markers, the follower warm,
//   within 2.5x of thresholding that frame alone.
#include <benchmark/benchmark.h>

#include <array>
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
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/MarkerFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

orvex::bench::EngineMemory g_EngineMemory;

// The frame, the stages, and the frame's binary image and fiducial corners.
struct Scene
{
    Scene()
    {
        const orvex::test::WarpCamera lens;
        std::vector<orvex::test::MarkerTexture> textures;
        for (uint64_t i = 0; i < 10; ++i)
            textures.push_back(i % 2 == 0 ? orvex::test::SimpleIdMarkerTexture(0x9C3A5F0E1ull * (i + 1) & 0xFFFFFFFFFull)
                                          : orvex::test::FrameMarkerTexture(0x5A3C96E1Bull * (i + 1) & 0xFFFFFFFFFull));
        std::vector<orvex::test::PlacedMarker> placed;
        for (int32_t i = 0; i < 10; ++i)
        {
            const float x = 64 + 128 * (i % 5), y = 120 + 240 * (i / 5);
            placed.push_back({&textures[static_cast<size_t>(i)],
                              orvex::test::MarkerPose(textures[static_cast<size_t>(i)], lens, 70, 20.0f * i, 15, x, y)});
        }
        orvex::test::MarkerFrameOptions options;
        options.gradient = 2.0f;
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, options);
        pixels = frame.grey.pixels;
        image = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, pixels.data() + 640 * y, 640);
        compared = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        thresholder = new ThresholderNonUniform();
        detector = new FiducialDetectorRect();
        driver.registerFeature(thresholder);
        driver.registerFeature(detector);
        thresholder->threshold(image.get());
        SharedImage* binary = thresholder->getBinaryImage();
        binaryCopy.assign(binary->pixels(), binary->pixels() + static_cast<int64_t>(binary->stride()) * 480);
        detector->detect(binary);
        for (const Fiducial* f : detector->getFiducials())
        {
            std::array<int32_t, 8> quad{};
            for (int k = 0; k < 4; ++k)
            {
                quad[2 * k] = f->points[2 * f->corners[k]];
                quad[2 * k + 1] = f->points[2 * f->corners[k] + 1];
            }
            quads.push_back(quad);
        }
        threshold = thresholder->getMeanThreshold();
    }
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
    int32_t threshold = 128;
};

Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

void BM_ComparePixelsWithAConstant(benchmark::State& state)
{
    Scene& scene = TheScene();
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
    const int64_t stride = binary->stride();
    for (auto _ : state)
    {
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
        scene.RestoreBinary();
        scene.detector->detect(scene.thresholder->getBinaryImage());
        found = scene.detector->getFiducials().size();
        orvex::bench::KeepValue(found);
    }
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
                const int32_t* previous = quad.data() + 2 * ((k + 3) % 4);
                const int32_t* next = quad.data() + 2 * ((k + 1) % 4);
                float p[2] = {static_cast<float>(c[0]), static_cast<float>(c[1])};
                const float q[2] = {static_cast<float>(previous[0] - c[0]), static_cast<float>(previous[1] - c[1])};
                const float r[2] = {static_cast<float>(next[0] - c[0]), static_cast<float>(next[1] - c[1])};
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
    Pipeline()
    {
        const orvex::test::WarpCamera lens;
        std::vector<orvex::test::PlacedMarker> placed;
        for (int32_t i = 0; i < 8; ++i)
            textures.push_back(orvex::test::FrameMarkerTextureOfId(i + 1));
        for (int32_t i = 0; i < 8; ++i)
        {
            const float x = 80 + 160 * (i % 4), y = 120 + 240 * (i / 4);
            placed.push_back({&textures[static_cast<size_t>(i)],
                              orvex::test::MarkerPose(textures[static_cast<size_t>(i)], lens, 100, 25.0f * i, 20, x, y)});
        }
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
        image = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, frame.grey.pixels.data() + 640 * y,
                        640);
        const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
        const float none[5] = {};
        auto* follower = new MarkerFollowerRect();
        follower->setSearchRadius(15);
        thresholder = new ThresholderNonUniform();
        targets = new TargetManagerDefault();
        for (Feature* stage : std::initializer_list<Feature*>{createCameraMatlab(size, focal, principal, none, 2),
                                                              thresholder, new FiducialDetectorRect(),
                                                              new MarkerDetectorFrameSimpleId(), new PoseEstimatorGN(),
                                                              new PoseFilterDESP(), follower, targets})
            driver.registerFeature(stage);
        const float side = static_cast<float>((textures[0].blackMax - textures[0].blackMin) / textures[0].side);
        for (int32_t i = 0; i < 8; ++i)
            targets->addMarker(("marker " + std::to_string(i + 1)).c_str(), MarkerFrameSimpleId::create(i + 1, side));
    }
    std::vector<orvex::test::MarkerTexture> textures;
    SmartPtr<SharedImage> image;
    TrackerMain driver{nullptr};
    ThresholderNonUniform* thresholder;
    TargetManagerDefault* targets;
};

Pipeline& ThePipeline()
{
    static Pipeline* pipeline = new Pipeline();
    return *pipeline;
}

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
    if (found != 8)
        state.SkipWithError(("targets found: " + std::to_string(found)).c_str());
}
BENCHMARK(BM_ProcessFrameEightMarkers)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_Threshold640x480", "BM_ComparePixelsWithAConstant", 4.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ProcessFrameEightMarkers", "BM_ThresholdEightMarkers", 2.5);
ORVEX_BENCH_TARGET_WITHIN("BM_DetectTenMarkers", "BM_RestoreAndCompare", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RefineQuadCornersFixedOfTenQuads", "BM_RefineCornerOfTenQuads", 1.5);
