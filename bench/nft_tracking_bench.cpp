// The natural-feature tracker's frame-to-frame tracking against its frame
// budgets, with the tracker's estimator settings:
// - one points-only robust refinement over 200 matches (< 100 us);
// - the planar re-initialisation's homography RANSAC over 300 matches, half
//   of them outliers (< 1 ms);
// - the three-point re-initialisation's pose RANSAC over 300 matches, half
//   of them outliers (< 3 ms).
// Each against a spin of the budget's length in the same run.
// - the tracker node's frame (pyramid, search, estimation, publication) on
//   one target followed through a rendered 640 x 480 sequence (< 5 ms);
// - matching 100 target features in a rendered frame (projection, template
//   rendering, correlation) within 1.5x of the bare correlation searches of
//   the same templates at the same points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/HomographyEstimation.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/PoseRansac.h"
#include "Tracking/Geometry/PoseRefiner.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/NaturalFeatureTracker/FeatureSearch.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingSequences.h"

namespace
{
float Uniform(float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(VRIX::RandomValue()) / static_cast<float>(RAND_MAX);
}

// The target plane (y up) seen from the front, turned about a tilted axis.
void FrontPose(float angle, float tz, float pose[12])
{
    float turn[9];
    VRIX::AxisAngleToRotation(0.3f, 1.0f, 0.2f, angle, turn);
    const float flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pose[3 * i + j] = turn[3 * i] * flip[j] + turn[3 * i + 1] * flip[3 + j] + turn[3 * i + 2] * flip[6 + j];
    pose[9] = 0.05f, pose[10] = -0.03f, pose[11] = tz;
}

void Project(const float pose[12], const float x[3], float out[2])
{
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = pose[3 * k] * x[0] + pose[3 * k + 1] * x[1] + pose[3 * k + 2] * x[2] + pose[9 + k];
    out[0] = c[0] / c[2];
    out[1] = c[1] / c[2];
}

// n matches of points within +-0.5 (z within +-depth) under the pose with
// 0.001 of noise; every odd one (outliers) anywhere in the image.
std::vector<VRIX::PoseCorrespondence> Matches(const float pose[12], int n, float depth, bool outliers)
{
    std::vector<VRIX::PoseCorrespondence> set(n);
    for (int i = 0; i < n; ++i)
    {
        VRIX::PoseCorrespondence& c = set[i];
        c = {};
        c.point[0] = Uniform(-0.5f, 0.5f);
        c.point[1] = Uniform(-0.375f, 0.375f);
        c.point[2] = depth > 0.0f ? Uniform(-depth, depth) : 0.0f;
        Project(pose, c.point, c.observed);
        c.observed[0] += Uniform(-0.001f, 0.001f);
        c.observed[1] += Uniform(-0.001f, 0.001f);
        if (outliers && i % 2 == 1)
        {
            c.observed[0] = Uniform(-0.6f, 0.6f);
            c.observed[1] = Uniform(-0.45f, 0.45f);
        }
        c.pointId = c.featureId = ~uint64_t(0);
    }
    return set;
}

// A spin of the estimators' budgets (kept apart from the frame budgets).
void EstimatorBudget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(EstimatorBudget)->Arg(100)->Arg(1000)->Arg(3000)->Apply(orvex::bench::Measure<300, 3>);

// From a prior a few pixels off, with a squared inlier bound of (a / 2)^2.
void BM_RefinePoints200(benchmark::State& state)
{
    VRIX::SeedRandom(3);
    float truth[12], prior[12];
    FrontPose(0.4f, 2.0f, truth);
    FrontPose(0.43f, 2.05f, prior);
    const std::vector<VRIX::PoseCorrespondence> set = Matches(truth, 200, 0.0f, false);
    VRIX::PoseRefiner refiner;
    int32_t inliers = 0;
    float rms = 0.0f;
    uint64_t steps = 0;
    for (auto _ : state)
    {
        refiner.refinePoints(prior, set.data(), set.size(), inliers, rms, 0.005f * 0.005f);
        benchmark::ClobberMemory();
        steps += refiner.steps();
    }
    state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    state.counters["inliers"] = static_cast<double>(inliers);
}
BENCHMARK(BM_RefinePoints200)->Apply(orvex::bench::Measure<300, 3>);

// The planar re-initialisation's settings at a = 0.01: threshold 0.4 a,
// mirrored handedness, facing test at 0, at least 50 iterations.
void BM_HomographyRansacTracking300(benchmark::State& state)
{
    VRIX::SeedRandom(5);
    float truth[12];
    FrontPose(0.5f, 2.0f, truth);
    const std::vector<VRIX::PoseCorrespondence> points = Matches(truth, 300, 0.0f, true);
    std::vector<VRIX::PlanarCorrespondence> set(points.size());
    for (size_t i = 0; i < set.size(); ++i)
        set[i] = {{points[i].point[0], points[i].point[1]}, {points[i].observed[0], points[i].observed[1]}};
    VRIX::HomographyRansac ransac;
    VRIX::HomographyRansac::Parameters& p = ransac.parameters;
    p.inlierThreshold = 0.004f;
    p.confidence = 0.995f;
    p.minIterations = 50;
    p.mirrored = true;
    p.facingCheck = true;
    p.facingCosine = 0.0f;
    float h[9];
    VRIX::KitVector<uint32_t> inliers;
    uint64_t count = 0;
    for (auto _ : state)
    {
        ransac.run(set.data(), set.size(), set.size(), h, inliers);
        benchmark::ClobberMemory();
        count += inliers.size();
    }
    state.counters["inliers"] = static_cast<double>(count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HomographyRansacTracking300)->Apply(orvex::bench::Measure<300, 3>);

// The three-point re-initialisation's settings at a = 0.01: at least 50
// iterations, at most 500, 11 inliers.
void BM_PoseRansacTracking300(benchmark::State& state)
{
    VRIX::SeedRandom(7);
    float truth[12];
    FrontPose(0.5f, 2.5f, truth);
    const std::vector<VRIX::PoseCorrespondence> set = Matches(truth, 300, 0.4f, true);
    VRIX::PoseRansac ransac;
    ransac.parameters.inlierThreshold = 0.01f;
    ransac.parameters.minIterations = 50;
    ransac.parameters.minInliers = 11;
    float found[12];
    uint64_t count = 0;
    for (auto _ : state)
    {
        ransac.run(set.data(), set.size(), found);
        benchmark::ClobberMemory();
        count += ransac.inliers().size();
    }
    state.counters["inliers"] = static_cast<double>(count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PoseRansacTracking300)->Apply(orvex::bench::Measure<300, 3>);

// A drawn target in a rendered 640 x 480 frame with 100 of its features
// that match, the templates matchFeature renders for them and their
// predicted points.
struct MatchScene
{
    MatchScene()
    {
        target.build(11);
        camera.fill(calibration);
        context.setCalibration(calibration);
        const orvex::test::WarpPose warp = orvex::test::TargetPose(12.0f, 25.0f, 2.2f, 0.05f, -0.03f);
        std::copy(warp.m, warp.m + 12, pose.m);
        orvex::test::WarpOptions options;
        orvex::test::RenderTarget(target, warp, camera, options, pyramid);
        frame.levelCount = pyramid.count;
        for (int32_t l = 0; l < pyramid.count; ++l)
            frame.levels[l] = pyramid.pointers[l];
        context.frame = &frame;
        for (const VRIX::NaturalFeatures::TargetFeature& f : target.target->featureSet().features())
        {
            float found[2], position[2], affine[4];
            if (features.size() == 100 ||
                VRIX::NaturalFeatures::FeatureSearch::matchFeature(context, *target.target, f, found, pose, 0, 3) < 80)
                continue;
            VRIX::NaturalFeatures::FeatureSearch::projectFeature(context, pose, f, 0, position, affine, false,
                                                                 context.facingBound, context.sideBound);
            features.push_back(f);
            patches.push_back(context.patch);
            points.push_back(VRIX::Point2I{static_cast<int32_t>(std::lround(position[0])),
                                           static_cast<int32_t>(std::lround(position[1]))});
        }
    }
    orvex::test::SequenceTarget target;
    orvex::test::WarpCamera camera;
    VRIX::CameraCalibration calibration;
    VRIX::NaturalFeatures::FeatureSearchContext context;
    VRIX::NaturalFeatures::Pose34 pose;
    orvex::test::WarpPyramid pyramid;
    VRIX::NaturalFeatures::FramePyramid frame;
    std::vector<VRIX::NaturalFeatures::TargetFeature> features;
    std::vector<VRIX::NccPatch> patches;
    std::vector<VRIX::Point2I> points;
};

MatchScene& SharedMatchScene()
{
    static MatchScene scene;
    return scene;
}

void BM_MatchFeature100(benchmark::State& state)
{
    MatchScene& scene = SharedMatchScene();
    float found[2];
    int64_t matched = 0;
    for (auto _ : state)
        for (const VRIX::NaturalFeatures::TargetFeature& f : scene.features)
        {
            matched += VRIX::NaturalFeatures::FeatureSearch::matchFeature(scene.context, *scene.target.target, f, found,
                                                                          scene.pose, 0, 3) >= 80;
            benchmark::DoNotOptimize(found);
        }
    state.counters["features"] = static_cast<double>(scene.features.size());
    state.counters["matched"] = static_cast<double>(matched) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MatchFeature100)->Apply(orvex::bench::Measure<300, 3>);

void BM_MatchPatchNccSamePatches100(benchmark::State& state)
{
    MatchScene& scene = SharedMatchScene();
    VRIX::NccSearchBuffer buffer;
    buffer.clearBorders();
    const VRIX::ImageBuffer& image = scene.frame.level(0);
    float found[2];
    for (auto _ : state)
        for (uint64_t i = 0; i < scene.patches.size(); ++i)
        {
            scene.patches[i].flags = 0;
            benchmark::DoNotOptimize(VRIX::MatchPatchNcc(buffer, scene.patches[i], image, scene.points[i], 3, found,
                                                         true, VRIX::kNccTextureCheck, 500));
            benchmark::DoNotOptimize(found);
        }
}
BENCHMARK(BM_MatchPatchNccSamePatches100)->Apply(orvex::bench::Measure<300, 3>);

// The node with a written data set of the drawn target and the frames of a
// short sequence, played forwards and back so the motion stays smooth.
struct NodeScene
{
    static constexpr uint32_t kSeed = 57;
    NodeScene() : graph(VRIX::NodeGraph::create())
    {
        ok = orvex::test::InstallDataSetKey();
        drawn.build(kSeed);
        orvex::test::SequenceOptions options;
        options.span = 0.12f;
        const orvex::test::TrackingSequence sequence(drawn, options);
        for (int32_t i = 0; i < sequence.frameCount(); ++i)
        {
            orvex::test::WarpPyramid pyramid;
            sequence.render(i, pyramid);
            std::vector<uint8_t> pixels(640 * 480);
            for (int32_t y = 0; y < 480; ++y)
                std::memcpy(pixels.data() + y * 640, pyramid.levels[0].row(y), 640);
            frames.push_back(std::move(pixels));
        }
        first = sequence.detectorPose();
        graph->registerFactory(new VRIX::TypedNodeFactory<VRIX::DuridazAZO5>("DuridazAZO5"));
        node = VRIX::SmartPtr<VRIX::INode>(graph->createNode("DuridazAZO5", nullptr));
        tracker = static_cast<VRIX::DuridazAZO5*>(node->node());
        ok = tracker->configure(nullptr) && ok;
        const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
        VRIX::publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
        VRIX::DetectionKeypointExtractor extractor;
        extractor.buildTables();
        orvex::test::DatasetWriter writer(extractor);
        writer.add(orvex::test::SequenceDatasetTarget(drawn, kSeed));
        set = tracker->createDataSet(0);
        ok = set != nullptr && set->load(VRIX::StoragePath(writer.write(folder.path(""), "set").c_str(),
                                                           VRIX::kStorageFull)) &&
             tracker->activateDataSet(set) && ok;
    }
    // Frame k of the back-and-forth play, at its time.
    void step(int64_t k)
    {
        const int64_t n = static_cast<int64_t>(frames.size());
        const int64_t phase = k % (2 * n - 2);
        const std::vector<uint8_t>& pixels = frames[static_cast<size_t>(phase < n ? phase : 2 * n - 2 - phase)];
        const VRIX::KitTimestamp time = VRIX::KitTimestamp::fromNanoseconds((k + 1) * 33'333'333);
        if (k == 0)
        {
            VRIX::SmartPtr<VRIX::AttributePose> pose(graph->attributePool().acquire<VRIX::AttributePose>());
            pose->setName("t");
            pose->setSource("DetectorNFT5");
            pose->setFlags(0);
            pose->setPose(first.m);
            pose->setPayload(VRIX::TaggedByteArray("t", 0));
            pose->setDataTime(time);
            graph->store().publish(pose.get());
        }
        VRIX::SmartPtr<VRIX::SharedImage> image(
            graph->imagePool().acquire({640, 480}, {640, 480}, VRIX::kPixelFormatGrayscale, 16));
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(y) * image->stride(), pixels.data() + y * 640, 640);
        VRIX::SmartPtr<VRIX::AttributeImage> attribute(graph->attributePool().acquire<VRIX::AttributeImage>());
        attribute->setName("camera-image");
        attribute->setSource("camera-back");
        attribute->setDataTime(time);
        attribute->setImage(image.get());
        graph->store().publish(attribute.get());
        tracker->process();
    }
    bool tracked()
    {
        VRIX::SmartPtr<VRIX::AttributeList> poses = graph->store().queryByName("t");
        for (uint64_t i = 0; i < poses->size(); ++i)
            if (auto* pose = VRIX::TypeCast<VRIX::AttributePose>(poses->at(i)))
                if (pose->source().equals("DuridazAZO5") && pose->dataTime().toNanoseconds() == tracker->lastFrameTime())
                    return true;
        return false;
    }

    orvex::test::SequenceTarget drawn;
    std::vector<std::vector<uint8_t>> frames;
    orvex::test::WarpPose first;
    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    VRIX::SmartPtr<VRIX::INode> node;
    VRIX::DuridazAZO5* tracker = nullptr;
    orvex::test::SignedDataSetFolder folder;
    VRIX::IDataSet* set = nullptr;
    bool ok = true;
};

void BM_TrackerNodeProcess(benchmark::State& state)
{
    static NodeScene scene;
    if (!scene.ok)
    {
        state.SkipWithError("the scene could not be set up");
        return;
    }
    static int64_t k = 0;
    for (; k < 3; ++k)
        scene.step(k);
    int64_t tracked = 0, frames = 0;
    for (auto _ : state)
    {
        scene.step(k++);
        state.PauseTiming();
        tracked += scene.tracked() ? 1 : 0;
        ++frames;
        state.ResumeTiming();
    }
    state.counters["tracked"] = static_cast<double>(tracked) / static_cast<double>(std::max<int64_t>(frames, 1));
}
BENCHMARK(BM_TrackerNodeProcess)->Apply(orvex::bench::Measure<300, 3>);
BENCHMARK(EstimatorBudget)->Arg(5000)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_RefinePoints200", "EstimatorBudget/100", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_HomographyRansacTracking300", "EstimatorBudget/1000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PoseRansacTracking300", "EstimatorBudget/3000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_MatchFeature100", "BM_MatchPatchNccSamePatches100", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_TrackerNodeProcess", "EstimatorBudget/5000", 1.0);
