// The SLAM frame trackers on rendered frames of a textured wall, one core,
// against plain work of the same run:
// - PatchSearchContext::searchEpipolar within 2x of the bare MatchPatchNcc
//   calls it makes (two at half size, one at full) on templates of the same
//   points;
// - EpipolarCandidateTracker::track of 500 candidates (seeded anew each
//   time) within 1.3x of 500 searchEpipolar calls;
// - SmallImageTracker::track (mode 1) within 2x of alignSimilarity alone on
//   the same tiny images;
// - ReferenceFrameTracker::track aligning two references within 2.5x of one
//   small-image track;
// - jacobiSVD9 within 2x of Eigen's JacobiSVD on the same matrices;
// - estimateEssentialMatrix on 150 correspondences, 30% outliers, within
//   1.5x of the bare eight-point solves of its samples;
// - SLAMInitializer::track of 150 features within 1.5x of their
//   searchCoarseToFine calls alone;
// - RefinePoseAndDepths (10 iterations, depths on) over 200 features faster
//   than Ceres on the same problem (same budget, dense Schur, one thread),
//   its final cost within 1% of Ceres's.
// - PoseTracker::trackAgainstMap with a 300-point final pass within 1.6x of
//   the bare PatchSearcher searches it makes on the same frame;
// - SE3GaussNewton::refine with WeightedReprojectionCost over 300 weighted
//   measurements (scale from the median, 5 to 10 steps) faster than Ceres
//   under the Tukey loss at the same scale rule (rounds of at most 10
//   iterations, dense, one thread), its final cost within 1% of Ceres's.
// - SLAMFrontEnd::processFrame on a frame tracked against the map it started
//   from the wall's depth within 1.25x of PoseTracker::trackAgainstMap on
//   the same frame and snapshot; with the KPI lines written to both files
//   within 1.1x of it with logging off;
// - a two-view initialisation frame through processFrame within 1.2x of
//   SLAMInitializer::track alone on the same frames;
// - MapRelocaliser::relocalise of a room frame against three maps of 20
//   keyframes within 1.5x of its query and matching alone;
// - MapDensifier::densify of one keyframe with five partners within 2x of
//   as many patch scores as it computes;
// - KeyframeDepthTracker's relocalisation of a room frame (keyframe choice,
//   refinement, coverage, conditioning) within 1.5x of the same ICP
//   refinement alone from the same start; and, measured only, the volume
//   depth cost at step 4 (an error and an accumulation) against its block
//   lookups alone;
// - SLAMTracker::process per loop frame (its store, inputs and poses
//   around the core) within 1.25x of SLAMFrontEnd::processFrame alone on the
//   same frames;
// - SBIRelocaliser::searchKeyframes over 500 kept thumbnails within 2x of
//   the 4,500 window products it needs; and, measured only, a whole
//   relocalisation (candidates, then a tracking pass per candidate).
// - SLAMTrackingCore::processFrame on the orbit from an empty map, the
//   mapper's tasks on (keyframes made, the map adjusted on the back end's
//   thread), within 1.2x of the same frames on the same map with the tasks
//   off; the core within 1.1x of its front end alone; the keyframe
//   selector's decision under 5% of a mapping frame (the tracking thread's
//   CPU time).
// - EdgeTracker::searchLevel at the default budget on the low-texture box
//   scene's true edges within 1.5x of building the same profiles and Sobel
//   tests in a plain loop;
// - EdgeCost::error plus accumulate over 128 matches within 2x of a plain
//   residual loop over them;
// - ICPFeatureCreator::run on one keyframe within 1.3x of building its
//   ICPFeatureSet directly (a feature maker of the same settings: the
//   sampler, the refits and the copy).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <random>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrameTrackers/ReferenceFrameTracker.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Keyframes/ICPFeatureCreator.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMTracking/MapTracking/EdgeTracker.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/SlamEdgeMap.h"
#include "Tracking/SLAMPackages/Hooks/WeightedSumCost.h"
#include "Tracking/SLAMTracking/Pose/VolumeDepthCost.h"
#include "Tracking/SLAMReconstruction/MapMeshes/VolumeSampling.h"
#include "Tracking/SLAMTracking/MapTracking/KeyframeDepthTracker.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Platform/ImagePrimitives/RowCorrelation.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/CameraImages.h"
#include "tests/support/PlacedFeatures.h"
#include "tests/support/CeresRefinementPeer.h"
#include "tests/support/ExactVolumes.h"
#include "tests/support/RelocalisationMaps.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"
// The pose refinement's peer (Ceres), linked by this program alone.
#include "tests/support/CeresPoseRefinementPeer.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;

struct Scene
{
    orvex::test::SlamScene wall = orvex::test::SlamScene::Wall(12, 2.0);
    CameraCalibration camera = orvex::test::SlamCamera();
    SlamPose key;
    SlamPose moved = SlamPose::lookAt({0.05, 0.01, 0}, {0.05, 0.01, 2});
    VRIX::ImageBuffer keyImage = orvex::test::RenderGrey(wall, camera, key);
    ImagePyramid keyPyramid = orvex::test::PyramidOf(keyImage);
    ImagePyramid frame = orvex::test::RenderPyramid(wall, camera, moved);
    SlamPose toWorld = moved.inverse();
    SlamPose keyToWorld = key.inverse();
    std::vector<Vec2> seeds;
    std::vector<std::array<float, 3>> points;  // at 0.9 of the true depth
    std::vector<Vec2> normalized;
    SLAMConfiguration settings;

    Scene()
    {
        for (const Vec2 p : orvex::test::CornerSeeds(keyImage, 16, 60.0))
        {
            const Vec2 n{(p.x - 320) / 500.0f, (p.y - 240) / 500.0f};
            seeds.push_back(p);
            normalized.push_back(n);
            points.push_back({n.x * 1.8f, n.y * 1.8f, 1.8f});
        }
        while (seeds.size() < 500)
        {
            seeds.push_back(seeds[seeds.size() % 97]);
            normalized.push_back(normalized[normalized.size() % 97]);
            points.push_back(points[points.size() % 97]);
        }
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// count searches of the seeds' points at 0.9 of their depth.
void SearchSeeds(benchmark::State& state, size_t count)
{
    Scene& s = TheScene();
    PatchSearchContext search(s.settings);
    search.setCalibration(s.camera, s.settings.nccAcceptScore);
    search.setPoses(s.moved.m, s.toWorld.m);
    float E[9];
    EssentialMatrix(s.keyToWorld.m, s.toWorld.m, E);
    for (auto _ : state)
        for (size_t i = 0; i < count; ++i)
        {
            Vec2 match{0, 0};
            float distance = 0;
            orvex::bench::KeepValue(search.searchEpipolar(s.points[i].data(), &s.keyPyramid, s.keyToWorld.m, s.seeds[i],
                                                          s.normalized[i], s.frame, E, match, distance));
        }
}

void BM_SearchEpipolar(benchmark::State& state)
{
    SearchSeeds(state, 100);
}
BENCHMARK(BM_SearchEpipolar)->Apply(orvex::bench::Measure<300, 3>);

void BM_BareMatcherCalls(benchmark::State& state)
{
    Scene& s = TheScene();
    NccSearchBuffer buffer;
    buffer.clearBorders();
    std::vector<NccPatch> patches(100);
    std::vector<Point2I> half(100), full(100);
    for (size_t i = 0; i < 100; ++i)
    {
        patches[i].reset();
        patches[i].extract(s.keyPyramid.level(0), static_cast<int32_t>(s.seeds[i].x), static_cast<int32_t>(s.seeds[i].y));
        const orvex::test::SlamVec3 c = s.moved.toCamera({s.points[i][0], s.points[i][1], s.points[i][2]});
        const float u = static_cast<float>(c.x / c.z * 500 + 320), v = static_cast<float>(c.y / c.z * 500 + 240);
        half[i] = {static_cast<int32_t>(u / 2), static_cast<int32_t>(v / 2)};
        full[i] = {static_cast<int32_t>(u), static_cast<int32_t>(v)};
    }
    for (auto _ : state)
        for (size_t i = 0; i < 100; ++i)
        {
            float out[2];
            for (int32_t side : {-4, 4})
                orvex::bench::KeepValue(MatchPatchNcc(buffer, patches[i], s.frame.level(1),
                                                      {half[i].x + side, half[i].y}, 5, out, true, kNccTextureCheck, 1500));
            orvex::bench::KeepValue(
                MatchPatchNcc(buffer, patches[i], s.frame.level(0), full[i], 5, out, true, kNccTextureCheck, 1500));
        }
}
BENCHMARK(BM_BareMatcherCalls)->Apply(orvex::bench::Measure<300, 3>);

void BM_CandidateTrackerTrack500(benchmark::State& state)
{
    Scene& s = TheScene();
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SmartPtr<CandidateTracker> base = CandidateTracker::create(2, 0, context.get());
    auto& tracker = static_cast<EpipolarCandidateTracker&>(*base);
    tracker.setCalibration(s.camera);
    KitVector<Vec2> seeds;
    for (size_t i = 0; i < 500; ++i)
        seeds.pushBack(s.seeds[i]);
    SLAMMap map(1, 1);
    CandidateTrackingStats stats;
    for (auto _ : state)
    {
        tracker.clear();
        auto* keyframe = new KeyframeInput;
        keyframe->pyramid = std::make_unique<ImagePyramid>(s.keyPyramid);
        std::copy(s.keyToWorld.m, s.keyToWorld.m + 12, keyframe->pose);
        keyframe->handle = KeyframeHandle::idOnly(1);
        tracker.addKeyframe(seeds, keyframe, 1.8f);
        tracker.track(s.frame, s.moved.m, map, stats);
        orvex::bench::KeepValue(stats.active);
    }
}
BENCHMARK(BM_CandidateTrackerTrack500)->Apply(orvex::bench::Measure<300, 3>);

void BM_SearchEpipolar500(benchmark::State& state)
{
    SearchSeeds(state, 500);
}
BENCHMARK(BM_SearchEpipolar500)->Apply(orvex::bench::Measure<300, 3>);

// Small-image tracks of the moved frame against the key frame's reference
// (mode 1 with synthetic points 2 away).
void TrackSmallImage(benchmark::State& state, int32_t mode)
{
    Scene& s = TheScene();
    SmallImageSettings settings = s.settings.smallImage;
    settings.gateReference = 0;
    settings.maxFrames = 0;
    settings.mode = mode;
    SmallImageTracker tracker(settings);
    tracker.setCalibration(s.camera);
    SLAMTrackingResult result;
    tracker.prepareFrame();
    tracker.setReference(s.keyPyramid, s.key.m, result);
    if (mode == 1)
        tracker.setSyntheticReferencePoints(2.0f);
    for (auto _ : state)
    {
        tracker.prepareFrame();
        orvex::bench::KeepValue(tracker.track(s.frame, result));
    }
}

void BM_SmallImageTrackMode1(benchmark::State& state)
{
    TrackSmallImage(state, 1);
}
BENCHMARK(BM_SmallImageTrackMode1)->Apply(orvex::bench::Measure<300, 3>);

void BM_SimilarityAlignmentAlone(benchmark::State& state)
{
    Scene& s = TheScene();
    SmallImageSettings settings = s.settings.smallImage;
    SmallImageTracker builder(settings);
    VRIX::ImageBuffer reference, current;
    builder.buildSmallImage(s.keyPyramid, reference);
    builder.buildSmallImage(s.frame, current);
    AlignmentWorkspace work;
    AlignmentResult result;
    SimilarityTransform2D transform;
    for (auto _ : state)
        orvex::bench::KeepValue(alignSimilarity(reference, current, transform, work, result, SimilarityTransform2D(), 5));
}
BENCHMARK(BM_SimilarityAlignmentAlone)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReferenceFrameTrackTwoReferences(benchmark::State& state)
{
    Scene& s = TheScene();
    SLAMConfiguration configuration;
    // Never weak: the two references stay as they are.
    configuration.referenceFrame.goodPercent = 0;
    configuration.referenceFrame.goodError = 1.0f;
    SmartPtr<ReferenceFrameTracker> tracker(new ReferenceFrameTracker(configuration));
    tracker->setCalibration(s.camera);
    SLAMTrackingResult result;
    result.tracker.trackedPoints = 100;
    tracker->takeReference(s.keyPyramid, result);
    tracker->setAlignmentPose(s.key.m);
    tracker->addReferenceAtCurrentPose(s.keyPyramid);
    for (auto _ : state)
        orvex::bench::KeepValue(tracker->track(s.frame, result));
}
BENCHMARK(BM_ReferenceFrameTrackTwoReferences)->Apply(orvex::bench::Measure<300, 3>);

void BM_SmallImageTrackMode0(benchmark::State& state)
{
    TrackSmallImage(state, 0);
}
BENCHMARK(BM_SmallImageTrackMode0)->Apply(orvex::bench::Measure<300, 3>);

// ---- the two-view initialiser

struct Matrices
{
    std::vector<std::array<float, 81>> values;
    Matrices()
    {
        std::mt19937 random(4);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        values.resize(64);
        for (auto& m : values)
            for (float& v : m)
                v = u(random);
    }
};

void BM_JacobiSVD9(benchmark::State& state)
{
    static const Matrices m;
    size_t i = 0;
    for (auto _ : state)
    {
        std::array<float, 81> work = m.values[i++ % m.values.size()];
        float values[9], rotation[81];
        jacobiSVD9(work.data(), values, rotation);
        orvex::bench::KeepValue(values[8]);
    }
}
BENCHMARK(BM_JacobiSVD9)->Apply(orvex::bench::Measure<300, 3>);

void BM_EigenJacobiSVD9(benchmark::State& state)
{
    static const Matrices m;
    size_t i = 0;
    for (auto _ : state)
    {
        const Eigen::Map<const Eigen::Matrix<float, 9, 9, Eigen::RowMajor>> a(m.values[i++ % m.values.size()].data());
        const Eigen::JacobiSVD<Eigen::Matrix<float, 9, 9>> svd(a, Eigen::ComputeFullV);
        orvex::bench::KeepValue(svd.singularValues()(8));
    }
}
BENCHMARK(BM_EigenJacobiSVD9)->Apply(orvex::bench::Measure<300, 3>);

struct TwoViewData
{
    std::vector<InitializerCorrespondence> correspondences;
    uint64_t samples = 0;
    TwoViewData()
    {
        float pose[12];
        AxisAngleToRotation(0.2f, 1.0f, 0.0f, 0.08f, pose);
        pose[9] = 0.25f;
        pose[10] = 0.02f;
        pose[11] = 0.03f;
        std::mt19937 random(8);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int i = 0; i < 150; ++i)
        {
            const float X[3] = {u(random), 0.75f * u(random), 3.0f + u(random)};
            float c[3];
            TransformPoint(pose, X, c);
            InitializerCorrespondence k{X[0] / X[2], X[1] / X[2], c[0] / c[2], c[1] / c[2]};
            if (i % 10 < 3)
                k.x2 += 0.1f + 0.1f * u(random);
            correspondences.push_back(k);
        }
        std::srand(26);
        EssentialEstimator estimator;
        estimator.parameters.threshold = 0.003f;
        estimateEssentialMatrix(estimator, correspondences.data(), 150);
        samples = estimator.iterations();
    }
};

void BM_EstimateEssential150(benchmark::State& state)
{
    static const TwoViewData d;
    std::srand(26);
    for (auto _ : state)
    {
        EssentialEstimator estimator;
        estimator.parameters.threshold = 0.003f;
        orvex::bench::KeepValue(estimateEssentialMatrix(estimator, d.correspondences.data(), 150));
    }
}
BENCHMARK(BM_EstimateEssential150)->Apply(orvex::bench::Measure<300, 3>);

void BM_BareEightPointSolves(benchmark::State& state)
{
    static const TwoViewData d;
    NullVectorAccumulator accumulator;
    for (auto _ : state)
        for (uint64_t k = 0; k < d.samples; ++k)
        {
            clearAccumulator(accumulator);
            for (uint64_t j = 0; j < 8; ++j)
            {
                const InitializerCorrespondence& c = d.correspondences[(k * 8 + j) % 150];
                const float row[9] = {c.x2 * c.x1, c.x2 * c.y1, c.x2, c.y2 * c.x1, c.y2 * c.y1, c.y2, c.x1, c.y1, 1};
                addRow(accumulator, row);
            }
            float E[9];
            orvex::bench::KeepValue(solveNullVector(accumulator, E));
        }
}
BENCHMARK(BM_BareEightPointSolves)->Apply(orvex::bench::Measure<300, 3>);

// One initialiser on the room's first orbit frame, its features capped at
// 150, tracking the next frame again and again (the same frame gives the
// same work each time: no parallax grows, no route runs).
struct InitializerScene
{
    orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 2);
    SLAMConfiguration configuration;
    SmartPtr<SLAMInitializer> initializer{new SLAMInitializer(configuration)};
    SLAMFrameInput first, second;

    static SLAMFrameInput Frame(const std::shared_ptr<ImagePyramid>& pyramid)
    {
        SLAMFrameInput frame;
        frame.image = pyramid->level(0);
        frame.pyramid = pyramid;
        return frame;
    }
    InitializerScene()
    {
        initializer->release();
        initializer->setCalibration(camera);
        first = Frame(std::make_shared<ImagePyramid>(orvex::test::RenderPyramid(room, camera, orbit.poses[0])));
        second = Frame(std::make_shared<ImagePyramid>(orvex::test::RenderPyramid(room, camera, orbit.poses[1])));
        initializer->start(first);
        initializer->currentFeatures.truncate(150);
        initializer->initialFeatureCount = 150;
        SLAMTrackingResult result;
        initializer->track(second, result);
        initializer->track(second, result);
    }
};

InitializerScene& Initializer()
{
    static InitializerScene s;
    return s;
}

void BM_InitializerTrack150(benchmark::State& state)
{
    InitializerScene& s = Initializer();
    SLAMTrackingResult result;
    for (auto _ : state)
        orvex::bench::KeepValue(s.initializer->track(s.second, result));
    state.counters["features"] = double(s.initializer->currentFeatures.size());
}
BENCHMARK(BM_InitializerTrack150)->Apply(orvex::bench::Measure<300, 3>);

void BM_CoarseToFine150(benchmark::State& state)
{
    InitializerScene& s = Initializer();
    PatchSearchContext search(s.configuration);
    search.setCalibration(s.camera, s.configuration.nccAcceptScore);
    float pose[12], inverse[12];
    s.initializer->poseInto(pose);
    const SlamPose back = SlamPose::of(pose).inverse();
    std::copy(back.m, back.m + 12, inverse);
    search.setPoses(pose, inverse);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    InitializerFeatures features = s.initializer->currentFeatures;
    for (const InitializerFeature& f : s.initializer->lostFeatures)
        features.pushBack(f);
    for (auto _ : state)
        for (const InitializerFeature& f : features)
        {
            Vec2 match{0, 0};
            orvex::bench::KeepValue(search.searchCoarseToFine(f.point, s.initializer->referencePyramid.get(), identity,
                                                              f.reference, *s.second.pyramid, match));
        }
}
BENCHMARK(BM_CoarseToFine150)->Apply(orvex::bench::Measure<300, 3>);

// 200 features with a pixel of noise, the start a degree and 2 cm off and
// every depth 5% too far; each run starts from it again.
const orvex::test::RefinementProblem& RefinementData()
{
    static const orvex::test::RefinementProblem p = orvex::test::MakeRefinementProblem(200, 0.002f, 0, 5);
    return p;
}

double CeresRefinementCost()
{
    static const double cost = [] {
        const orvex::test::RefinementProblem& p = RefinementData();
        orvex::test::CeresRefinement peer(p.start, p.features, 0.0, 10);
        return peer.solve();
    }();
    return cost;
}

void BM_RefinePoseAndDepths200(benchmark::State& state)
{
    const orvex::test::RefinementProblem& p = RefinementData();
    InitializerFeatures features;
    float out[12];
    for (auto _ : state)
    {
        features = p.features;
        float cosine = 1.0f;
        int32_t refined = 0;
        RefinePoseAndDepths(p.start, features, refined, true, 10, cosine, out);
        orvex::bench::KeepValue(out[11]);
    }
    const double cost = orvex::test::RefinementCost(out, features), ceres = CeresRefinementCost();
    state.counters["costOverCeres"] = cost / ceres;
    if (!(cost <= 1.01 * ceres))
        state.SkipWithError("the final cost is more than 1% above Ceres's");
}
BENCHMARK(BM_RefinePoseAndDepths200)->Apply(orvex::bench::Measure<300, 3>);

void BM_CeresRefinePoseAndDepths200(benchmark::State& state)
{
    const orvex::test::RefinementProblem& p = RefinementData();
    orvex::test::CeresRefinement peer(p.start, p.features, 0.0, 10);
    for (auto _ : state)
    {
        peer.reset(p.start, p.features);
        orvex::bench::KeepValue(peer.solve());
    }
    state.counters["iterations"] = double(peer.summary.iterations.size());
}
BENCHMARK(BM_CeresRefinePoseAndDepths200)->Apply(orvex::bench::Measure<300, 3>);

// A true map of the wall's corners seen from the key pose (one keyframe,
// every point on the plane z = 2 facing the camera), tracked in the moved
// frame.
struct MapScene
{
    SLAMConfiguration configuration;
    SLAMMapSnapshot snapshot;
    SmartPtr<SnapshotKeyframe> keyframe{new SnapshotKeyframe()};

    MapScene()
    {
        // The selector's random choices repeat, so every timed frame makes
        // the searches the bare replay repeats.
        configuration.pointSelectionSeed = 1;
        Scene& s = TheScene();
        keyframe->pyramid = KeyframePyramid::copyOf(s.keyPyramid);
        keyframe->pose.setFromMatrix(s.key.m);
        keyframe->calibration.assign(s.camera);
        keyframe->handle = KeyframeHandle{KeyframeHandle::kInvalid, 1};
        snapshot.keyframes.insert(keyframe, 0);
        uint32_t id = 0;
        for (const Vec2 p : orvex::test::CornerSeeds(s.keyImage, 10, 60.0))
        {
            auto* point = new MapPointSnapshot();
            const float n[2] = {(p.x - 320) / 500.0f, (p.y - 240) / 500.0f};
            const float X[3] = {n[0] * 2.0f, n[1] * 2.0f, 2.0f};
            const float length = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
            std::copy(X, X + 3, point->position);
            point->normal[2] = -1.0f;
            point->count = 5;
            point->handle = MapPointHandle::idOnly(id++);
            SnapshotObservation o;
            o.image[0] = p.x;
            o.image[1] = p.y;
            for (int32_t i = 0; i < 3; ++i)
                o.direction[i] = X[i] / length;
            o.keyframe = keyframe.get();
            o.keyframeHandle = keyframe->handle;
            point->observations.pushBack(o);
            if (!snapshot.pointTable.insert(point))
                delete point;
        }
    }
};

MapScene& TheMap()
{
    static MapScene scene;
    return scene;
}

bool TrackMovedFrame(PoseTracker& tracker, SLAMTrackingResult& result, double time)
{
    Scene& s = TheScene();
    result.beginFrame(time);
    tracker.beginFrame(time);
    tracker.setPoseHypothesis(s.moved.m);
    PointTrackingFrame frame;
    frame.pyramid = &s.frame;
    int32_t quality = 0;
    float error = 0;
    return tracker.trackAgainstMap(frame, TheMap().snapshot, result, quality, error);
}

void BM_TrackAgainstMap300(benchmark::State& state)
{
    MapScene& m = TheMap();
    PoseTracker tracker(m.configuration);
    tracker.setCalibration(TheScene().camera);
    SLAMTrackingResult result;
    double time = 0;
    for (auto _ : state)
        orvex::bench::KeepValue(TrackMovedFrame(tracker, result, time += 1.0 / 30));
    state.counters["final"] = double(tracker.pointTracker().levelMeasurements(tracker.currentLevel()).size());
}
BENCHMARK(BM_TrackAgainstMap300)->Apply(orvex::bench::Measure<300, 3>);

// The searches one track makes, replayed bare: every examined candidate of
// every level with the radius of its pass (the finest level's coarse pass
// ends with its budget's last measurement; the final pass follows).
void BM_BarePatchSearches(benchmark::State& state)
{
    MapScene& m = TheMap();
    Scene& s = TheScene();
    PoseTracker tracker(m.configuration);
    tracker.setCalibration(s.camera);
    SLAMTrackingResult result;
    TrackMovedFrame(tracker, result, 0);
    TrackMovedFrame(tracker, result, 1.0 / 30);
    struct Search
    {
        int32_t level, radius;
        const MapPointSnapshot* point;
    };
    std::vector<Search> searches;
    const int32_t finest = tracker.currentLevel();
    const PointTrackerSettings& settings = m.configuration.pointTracker;
    for (int32_t level = finest; level < MapPointTracker::kLevels && finest >= 0; ++level)
    {
        uint64_t measured = 0;
        const uint64_t coarseBudget = level == 2 ? settings.firstBudget : settings.nextBudget;
        for (const MeasurementLogEntry& e : tracker.pointTracker().levelLog(level))
        {
            const bool final = level == finest && measured >= coarseBudget;
            measured += e.outcome == kMeasurementMeasured ? 1 : 0;
            if (const MapPointSnapshot* p = m.snapshot.pointTable.find(e.point))
                searches.push_back({level, final ? settings.finalSearchRadius
                                                 : level == 2 ? settings.firstSearchRadius : settings.nextSearchRadius,
                                    p});
        }
    }
    PatchSearcher searcher(m.configuration);
    searcher.setCalibration(s.camera);
    for (auto _ : state)
        for (const Search& q : searches)
        {
            Vec2 position{0, 0};
            float offset[3];
            int32_t score = 0;
            orvex::bench::KeepValue(searcher.search(s.moved.m, s.frame.level(q.level), q.level, *q.point,
                                                    m.keyframe->handle, q.radius, position, offset, score, 1));
        }
    state.counters["searches"] = double(searches.size());
}
BENCHMARK(BM_BarePatchSearches)->Apply(orvex::bench::Measure<300, 3>);

// 300 measurements with about a pixel of noise, every tenth 15 pixels off,
// weights 1, 0.85 and 0.7; the start 3.3 degrees and 3.5 cm off.
const orvex::test::PoseRefinementProblem& PoseRefinementData()
{
    static const orvex::test::PoseRefinementProblem p = orvex::test::MakePoseRefinementProblem(300, 0.002f, 10, 7);
    return p;
}

void BM_SE3Refine300(benchmark::State& state)
{
    const orvex::test::PoseRefinementProblem& p = PoseRefinementData();
    WeightedReprojectionCost cost;
    if (!cost.bind(p.measurements, p.weights, 0.0f))
    {
        state.SkipWithError("the measurements did not set up the cost");
        return;
    }
    SE3GaussNewton refiner;
    refiner.robustError = 1;
    for (auto _ : state)
        orvex::bench::KeepValue(SE3GaussNewton::refine(refiner, p.start, cost));
    orvex::test::CeresPoseRefinement peer(p.start, p, 0.0, 10);
    const double ceres = peer.solve();
    const double ours = orvex::test::TukeyPoseCost(refiner.pose, p, peer.scale);
    state.counters["costOverCeres"] = ours / ceres;
    if (!(ours <= 1.01 * ceres))
        state.SkipWithError("the final cost is more than 1% above Ceres's");
}
BENCHMARK(BM_SE3Refine300)->Apply(orvex::bench::Measure<300, 3>);

void BM_CeresTukeyRefine300(benchmark::State& state)
{
    const orvex::test::PoseRefinementProblem& p = PoseRefinementData();
    orvex::test::CeresPoseRefinement peer(p.start, p, 0.0, 10);
    for (auto _ : state)
    {
        peer.reset(p.start);
        orvex::bench::KeepValue(peer.solve());
    }
    state.counters["rounds"] = double(peer.rounds);
}
BENCHMARK(BM_CeresTukeyRefine300)->Apply(orvex::bench::Measure<300, 3>);

// A front end as its host builds it, on a synchronous back end's map: in
// mode 4 its first frame (the wall's key frame with its depth) starts the
// map; the moved frame is then tracked against it, again and again. With
// the KPI switch its lines go to both files in a folder of its own.
struct FrontEndScene
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    SmartPtr<FrontEndKPILogger> kpi;
    SmartPtr<FITReport> fit;
    std::unique_ptr<SLAMFrontEnd> frontEnd;
    MapHandle handle = 0;
    SLAMFrameInput moved;
    std::string folder;

    // Mode 4 starts the map from the wall; mode 3 leaves the frames to the
    // caller.
    explicit FrontEndScene(int32_t mode, bool kpiFiles)
    {
        SLAMConfiguration& configuration = context->configuration();
        configuration.pointSelectionSeed = 1;
        configuration.mapInit.mode = mode;
        configuration.mapInit.requireAccelerometer = 0;
        if (kpiFiles)
        {
            char pattern[] = "/tmp/orvex-tmp-bench-kpi-XXXXXX";
            folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
            configuration.kpi.enabled = 1;
            configuration.kpi.extended = 1;
            configuration.kpi.outputBits = KPISettings::kToFiles;
            configuration.kpi.frontEndFile = StoragePath((folder + "/fe.txt").c_str(), kStorageFull);
            configuration.kpi.frontEndExtFile = StoragePath((folder + "/ext.txt").c_str(), kStorageFull);
        }
        SLAMConfiguration backendConfiguration;
        backendConfiguration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &backendConfiguration);
        creator = new KeyframeCreator(backend.get(), context.get());
        kpi = new FrontEndKPILogger(context.get());
        fit = new FITReport(context.get());
        handle = backend->mapStore().createMap()->handle();
        frontEnd = std::make_unique<SLAMFrontEnd>(kpi.get(), fit.get(), context.get());
        frontEnd->init();
        frontEnd->setCalibration(TheScene().camera);
        frontEnd->setMapHandle(handle);
        frontEnd->attachMapStore(&backend->mapStore());
        frontEnd->attachKeyframeInserter(creator.get());
        if (mode != 4)
            return;
        Scene& s = TheScene();
        SLAMFrameInput first;
        first.pyramid = std::make_shared<ImagePyramid>(s.keyPyramid);
        first.depth =
            std::make_shared<const std::vector<float>>(orvex::test::RenderDepth(s.wall, s.camera, s.key));
        first.depthWidth = 640;
        first.depthHeight = 480;
        frontEnd->processFrame(first, nullptr);
        moved.pyramid = std::make_shared<ImagePyramid>(s.frame);
        frontEnd->processFrame(moved, nullptr);
    }
    ~FrontEndScene()
    {
        frontEnd.reset();
        kpi = nullptr;
        if (folder.size() > 5)
        {
            std::remove((folder + "/fe.txt").c_str());
            std::remove((folder + "/ext.txt").c_str());
            rmdir(folder.c_str());
        }
    }
};

void BM_FrontEndTrackedFrame(benchmark::State& state)
{
    FrontEndScene s(4, false);
    for (auto _ : state)
        orvex::bench::KeepValue(s.frontEnd->processFrame(s.moved, nullptr));
    state.counters["state"] = double(s.frontEnd->state());
    state.counters["method"] = double(s.frontEnd->trackingMethod());
}
BENCHMARK(BM_FrontEndTrackedFrame)->Apply(orvex::bench::Measure<300, 3>);

void BM_FrontEndTrackedFrameKPIFiles(benchmark::State& state)
{
    FrontEndScene s(4, true);
    for (auto _ : state)
        orvex::bench::KeepValue(s.frontEnd->processFrame(s.moved, nullptr));
    state.counters["state"] = double(s.frontEnd->state());
}
BENCHMARK(BM_FrontEndTrackedFrameKPIFiles)->Apply(orvex::bench::Measure<300, 3>);

// The same frame against the same snapshot from the pose the front end
// tracked it at, by the map tracker alone.
void BM_TrackAgainstFrontEndMap(benchmark::State& state)
{
    FrontEndScene s(4, false);
    SLAMMapStore& store = s.backend->mapStore();
    const int32_t reader = store.registerClient("Bench");
    SLAMMapSnapshot* snapshot = const_cast<SLAMMapSnapshot*>(store.acquireSnapshot(s.handle, reader, nullptr));
    if (snapshot == nullptr)
    {
        state.SkipWithError("no snapshot");
        return;
    }
    PoseTracker tracker(s.context->configuration());
    tracker.setCalibration(TheScene().camera);
    float pose[12];
    std::memcpy(pose, s.frontEnd->cameraPose(), sizeof(pose));
    tracker.setPose(pose, 0);
    SLAMTrackingResult result;
    double time = 0;
    PointTrackingFrame frame;
    frame.pyramid = s.moved.pyramid.get();
    int32_t quality = 0;
    for (auto _ : state)
    {
        result.beginFrame(time += 1.0 / 30);
        tracker.beginFrame(time);
        float error = 0;
        orvex::bench::KeepValue(tracker.trackAgainstMap(frame, *snapshot, result, quality, error));
    }
    state.counters["state"] = double(quality);
    store.releaseSnapshot(reader, snapshot, nullptr);
}
BENCHMARK(BM_TrackAgainstFrontEndMap)->Apply(orvex::bench::Measure<300, 3>);

// Mode 3 on the room's first two orbit frames: the first starts the
// two-view initialiser, the second is tracked from it again and again (no
// parallax grows, so it never initialises), through the front end and by
// an initialiser of its own.
void BM_FrontEndTwoViewFrame(benchmark::State& state)
{
    InitializerScene& room = Initializer();
    FrontEndScene s(3, false);
    SLAMFrameInput first = room.first, second = room.second;
    s.frontEnd->processFrame(first, nullptr);
    for (auto _ : state)
        orvex::bench::KeepValue(s.frontEnd->processFrame(second, nullptr));
    state.counters["state"] = double(s.frontEnd->state());
    state.counters["features"] = double(s.frontEnd->initialiserContext()->currentFeatures.size());
}
BENCHMARK(BM_FrontEndTwoViewFrame)->Apply(orvex::bench::Measure<300, 3>);

void BM_InitializerTwoViewFrame(benchmark::State& state)
{
    InitializerScene& room = Initializer();
    SmartPtr<SLAMInitializer> initializer{new SLAMInitializer(room.configuration)};
    initializer->setCalibration(room.camera);
    initializer->start(room.first);
    SLAMTrackingResult result;
    for (auto _ : state)
        orvex::bench::KeepValue(initializer->track(room.second, result));
    state.counters["features"] = double(initializer->currentFeatures.size());
}
BENCHMARK(BM_InitializerTwoViewFrame)->Apply(orvex::bench::Measure<300, 3>);

// ---- relocalisation: a room frame against three maps of 20 keyframes (the
// right room's orbit, another room's loop, a wall), half-size camera

struct RelocalisationScene
{
    orvex::test::ThreeRelocalisationMaps maps{20, 2};
    SLAMConfiguration configuration;
    SmartPtr<MapRelocaliser> relocaliser{new MapRelocaliser(configuration)};
    SLAMFrameInput frame;

    RelocalisationScene()
    {
        maps.fill(*relocaliser);
        frame = orvex::test::RelocalisationFrame(maps.room, maps.camera, maps.orbit.poses[13], false);
    }
};

RelocalisationScene& Relocalisation()
{
    static RelocalisationScene scene;
    return scene;
}

void BM_RelocaliseThreeMaps(benchmark::State& state)
{
    RelocalisationScene& s = Relocalisation();
    for (auto _ : state)
        orvex::bench::KeepValue(s.relocaliser->relocalise(*s.frame.pyramid));
    state.counters["results"] = double(s.relocaliser->results().size());
}
BENCHMARK(BM_RelocaliseThreeMaps)->Apply(orvex::bench::Measure<300, 3>);

// The same frame's query and matching alone, as relocalise makes them.
void BM_RelocaliseQueryAndMatching(benchmark::State& state)
{
    RelocalisationScene& s = Relocalisation();
    KeyframeDatabase& database = s.relocaliser->database();
    KitVector<BlurDFeature> queries;
    KitVector<KMeansTree::DatabaseList> lists;
    KitVector<DescriptorMatch> matches, extras;
    for (auto _ : state)
    {
        KitLockGuard<KitMutex> guard(database.lock());
        queries.truncate(0);
        matches.truncate(0);
        database.query(*s.frame.pyramid, s.maps.camera, queries, false);
        for (const BlurDFeature& q : queries)
        {
            lists.truncate(0);
            KMeansTree::searchDatabase(database, lists);
            CollectBestMatches(q, lists, matches, &extras, 0.125f);
        }
        orvex::bench::KeepValue(matches.size());
    }
    state.counters["queries"] = double(queries.size());
    state.counters["matches"] = double(matches.size());
}
BENCHMARK(BM_RelocaliseQueryAndMatching)->Apply(orvex::bench::Measure<300, 3>);
}


ORVEX_BENCH_TARGET_WITHIN("BM_SearchEpipolar", "BM_BareMatcherCalls", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CandidateTrackerTrack500", "BM_SearchEpipolar500", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_SmallImageTrackMode1", "BM_SimilarityAlignmentAlone", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ReferenceFrameTrackTwoReferences", "BM_SmallImageTrackMode0", 2.5);
ORVEX_BENCH_TARGET_WITHIN("BM_JacobiSVD9", "BM_EigenJacobiSVD9", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_EstimateEssential150", "BM_BareEightPointSolves", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_InitializerTrack150", "BM_CoarseToFine150", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_RefinePoseAndDepths200", "BM_CeresRefinePoseAndDepths200", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_TrackAgainstMap300", "BM_BarePatchSearches", 1.6);
ORVEX_BENCH_TARGET_FASTER("BM_SE3Refine300", "BM_CeresTukeyRefine300", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FrontEndTrackedFrame", "BM_TrackAgainstFrontEndMap", 1.25);
ORVEX_BENCH_TARGET_WITHIN("BM_FrontEndTrackedFrameKPIFiles", "BM_FrontEndTrackedFrame", 1.1);
ORVEX_BENCH_TARGET_WITHIN("BM_FrontEndTwoViewFrame", "BM_InitializerTwoViewFrame", 1.2);

// The densifier: keyframe 0 of the room's slow orbit (six keyframes at the
// half camera, made through the keyframe creator) with its five partners,
// against as many patch scores as one densification computes, each between
// keyframe 0 and a partner at a true surface point's projection.
#include "Tracking/SLAMReconstruction/MapDensifier.h"
#include "tests/support/DensifierScenes.h"

namespace
{
struct DensifyScene
{
    struct Call
    {
        float X[3];
        float reference[2];
        int32_t partner;
        float pixel[2];
    };
    densifier_test::DensifierRig rig;
    SLAMMap* map = nullptr;
    VRIX::KitVector<SmartPtr<Keyframe>> ranked;
    std::unique_ptr<MapDensifier> densifier;
    uint64_t scoresPerRun = 0;
    std::vector<Call> calls;

    DensifyScene()
    {
        map = rig.map(rig.orbitMap(6, 6));
        densifier = std::make_unique<MapDensifier>(&rig.backend->mapStore(), rig.context->configuration());
        densifier->setCalibration(map->calibration);
        KeyframeHandle first;
        map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
            if (!first.valid())
                first = k->handle;
        });
        densifier->selectKeyframes(*map, first, 6, ranked);
        VRIX::KitVector<DensifiedPoint> out;
        const uint64_t before = densifier->patchScoreCount();
        densifier->densify(ranked, *map, out, 0);
        scoresPerRun = densifier->patchScoreCount() - before;
        // Surface points seen by keyframe 0 on an 8-pixel grid, with their
        // projections into each partner inside its image.
        const Keyframe& k0 = *ranked[0];
        const CameraCalibration& camera = map->calibration;
        for (int32_t y = 8; y < 232; y += 8)
            for (int32_t x = 8; x < 312; x += 8)
            {
                const float n[3] = {(x - camera.principalX) / camera.focalX, (y - camera.principalY) / camera.focalY, 1};
                const float* R = k0.pose.rotation;
                const orvex::test::SlamVec3 eye{k0.pose.centre[0], k0.pose.centre[1], k0.pose.centre[2]};
                const orvex::test::SlamVec3 d{R[0] * n[0] + R[3] * n[1] + R[6], R[1] * n[0] + R[4] * n[1] + R[7],
                                              R[2] * n[0] + R[5] * n[1] + R[8]};
                const double t = rig.scene.cast(eye, d);
                if (!(t > 0))
                    continue;
                Call call{{float(eye.x + t * d.x), float(eye.y + t * d.y), float(eye.z + t * d.z)},
                          {float(x), float(y)}, 0, {0, 0}};
                for (int32_t i = 1; i < int32_t(ranked.size()); ++i)
                {
                    const Keyframe& k = *ranked[uint64_t(i)];
                    float c[3];
                    for (int r = 0; r < 3; ++r)
                        c[r] = k.pose.rotation[3 * r] * call.X[0] + k.pose.rotation[3 * r + 1] * call.X[1] +
                               k.pose.rotation[3 * r + 2] * call.X[2] + k.pose.translation[r];
                    if (!(c[2] > 0))
                        continue;
                    call.partner = i;
                    call.pixel[0] = camera.focalX * c[0] / c[2] + camera.principalX;
                    call.pixel[1] = camera.focalY * c[1] / c[2] + camera.principalY;
                    if (call.pixel[0] >= 8 && call.pixel[0] < 312 && call.pixel[1] >= 8 && call.pixel[1] < 232)
                        calls.push_back(call);
                }
            }
    }
};

DensifyScene& Densify()
{
    static DensifyScene scene;
    return scene;
}

void BM_DensifyOneKeyframeFivePartners(benchmark::State& state)
{
    DensifyScene& s = Densify();
    VRIX::KitVector<DensifiedPoint> out;
    for (auto _ : state)
    {
        out.clear();
        orvex::bench::KeepValue(s.densifier->densify(s.ranked, *s.map, out, 0));
    }
    state.counters["points"] = double(out.size());
    state.counters["patchScores"] = double(s.scoresPerRun);
}
BENCHMARK(BM_DensifyOneKeyframeFivePartners)->Apply(orvex::bench::Measure<300, 3>);

void BM_DensifyPatchScores(benchmark::State& state)
{
    DensifyScene& s = Densify();
    if (s.calls.empty())
    {
        state.SkipWithError("no surface points");
        return;
    }
    MapDensifier scorer(&s.rig.backend->mapStore(), s.rig.context->configuration());
    scorer.setCalibration(s.map->calibration);
    const Keyframe& k0 = *s.ranked[0];
    uint64_t next = 0;
    for (auto _ : state)
        for (uint64_t i = 0; i < s.scoresPerRun; ++i)
        {
            const DensifyScene::Call& call = s.calls[next];
            next = next + 1 == s.calls.size() ? 0 : next + 1;
            float matched[2];
            orvex::bench::KeepValue(scorer.patchScore(call.X, k0, call.reference,
                                                      *s.ranked[uint64_t(call.partner)], call.pixel, matched));
        }
    state.counters["patchScores"] = double(s.scoresPerRun);
}
BENCHMARK(BM_DensifyPatchScores)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_DensifyOneKeyframeFivePartners", "BM_DensifyPatchScores", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RelocaliseThreeMaps", "BM_RelocaliseQueryAndMatching", 1.5);

// The map tracker's depth paths on the room's slow orbit: ten keyframes at
// every twelfth frame, each with the true surfaces' features every 8th
// pixel; frame 55 with the sensor's 0.5% noise, relocalised from a start
// 2 cm and 2 degrees off.
namespace
{
struct DepthScene
{
    orvex::test::SlamScene room = orvex::test::SlamScene::Room(11);
    CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 120);
    SLAMConfiguration configuration;
    SLAMMapSnapshot snapshot;
    std::vector<float> depth;
    std::vector<float> exactDepth;
    PointTrackingFrame frame;
    SlamPose start;

    // The noisy depth of frame 55 as the volume cost reads it.
    VolumeDepthFrame volumeFrame() const
    {
        VolumeDepthFrame f;
        f.depth = depth.data();
        f.width = 640;
        f.height = 480;
        f.stride = 640;
        f.projection = VolumeDepthFrame::intrinsics(camera);
        return f;
    }

    DepthScene()
    {
        configuration.keyframeDepth.relocalisation = 1;
        for (uint16_t k = 0; k < 10; ++k)
        {
            const SlamPose& pose = path.poses[size_t(k) * 12];
            SmartPtr<SnapshotKeyframe> keyframe(new SnapshotKeyframe());
            keyframe->pose.setFromMatrix(pose.m);
            keyframe->calibration.assign(camera);
            keyframe->handle = KeyframeHandle{KeyframeHandle::kInvalid, k};
            SmartPtr<ICPFeatureSet> model(new ICPFeatureSet());
            const std::vector<float> values = orvex::test::TrueOrientedPoints(room, camera, pose, 8);
            for (size_t i = 0; i + 6 <= values.size(); i += 6)
            {
                ICPFeatureSet::Feature f;
                std::memcpy(f.values, &values[i], sizeof(f.values));
                model->features.pushBack(f);
            }
            keyframe->features = SmartPtr<KitRefCounted>(model.get());
            snapshot.keyframes.insert(keyframe, k);
        }
        const SlamPose& truth = path.poses[55];
        exactDepth = orvex::test::RenderDepth(room, camera, truth);
        depth = orvex::test::NoisyDepth(exactDepth, 0.005, 9);
        frame.depthMetres = depth.data();
        frame.depthWidth = 640;
        frame.depthHeight = 480;
        // 2 cm along (1, -1, 1) and 2 degrees about (0.3, 1, 0.2).
        float r[9];
        AxisAngleToRotation(0.3f, 1.0f, 0.2f, 2.0f * float(M_PI) / 180.0f, r);
        const orvex::test::SlamVec3 c = truth.centre();
        const double shift = 0.02 / std::sqrt(3.0);
        const double centre[3] = {c.x + shift, c.y - shift, c.z + shift};
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                start.m[3 * i + j] = r[3 * i] * truth.m[j] + r[3 * i + 1] * truth.m[3 + j] + r[3 * i + 2] * truth.m[6 + j];
        for (int32_t i = 0; i < 3; ++i)
            start.m[9 + i] = -float(start.m[3 * i] * centre[0] + start.m[3 * i + 1] * centre[1] + start.m[3 * i + 2] * centre[2]);
    }
};

DepthScene& TheDepthScene()
{
    static DepthScene scene;
    return scene;
}

// The whole relocalisation: the nearest keyframes chosen and covered, the
// refinement, its coverage and conditioning.
void BM_KeyframeDepthRelocalise(benchmark::State& state)
{
    DepthScene& d = TheDepthScene();
    KeyframeDepthTracker tracker(d.configuration.keyframeDepth);
    tracker.setCalibration(d.camera);
    DepthRelocalisationRecord record;
    bool accepted = false;
    for (auto _ : state)
    {
        tracker.selectKeyframes(d.snapshot, d.start.m);
        accepted = tracker.relocalise(d.frame, d.start.m, record);
        orvex::bench::KeepValue(accepted);
    }
    state.counters["iterations"] = double(tracker.refiner().iteration);
    state.counters["points"] = double(record.usedPoints);
    if (!accepted)
        state.SkipWithError("the relocalisation was refused");
}
BENCHMARK(BM_KeyframeDepthRelocalise)->Apply(orvex::bench::Measure<300, 3>);

// The same refinement alone: the costs the relocalisation chose, set up
// once, refined from the same start.
void BM_KeyframeDepthICPRefinement(benchmark::State& state)
{
    DepthScene& d = TheDepthScene();
    KeyframeDepthTracker tracker(d.configuration.keyframeDepth);
    tracker.setCalibration(d.camera);
    tracker.selectKeyframes(d.snapshot, d.start.m);
    std::vector<std::unique_ptr<KeyframeDepthICPCost>> costs;
    for (const KeyframeDepthICPCost& held : tracker.activeCosts())
    {
        if (!held.modelPoints)
            continue;
        costs.push_back(std::make_unique<KeyframeDepthICPCost>());
        KeyframeDepthICPCost& cost = *costs.back();
        cost.calibration = d.camera;
        cost.setPoints(held.modelPoints.get(), held.referencePose, true);
        cost.depthImage.wrap(d.depth.data(), {640, 480}, 640 * 4);
    }
    WeightedSumCost sum;
    for (const auto& cost : costs)
        sum.add(*cost, KeyframeDepthTracker::kRelocalisationWeight);
    SE3GaussNewton refiner = tracker.refiner();
    for (auto _ : state)
        orvex::bench::KeepValue(SE3GaussNewton::refine(refiner, d.start.m, sum));
    state.counters["iterations"] = double(refiner.iteration);
    state.counters["costs"] = double(costs.size());
    for (const auto& cost : costs)
        cost->depthImage.release();
}
BENCHMARK(BM_KeyframeDepthICPRefinement)->Apply(orvex::bench::Measure<300, 3>);

// The volume cost at step 4 on the exact volume of frame 55 (2 cm voxels):
// one error and one accumulation (value and gradient from each block's
// interpolant) at the start pose.
const VoxelBlockGrid& DepthSceneVolume()
{
    static const SmartPtr<SharedVoxelGrid> volume = [] {
        DepthScene& d = TheDepthScene();
        return orvex::test::ExactVolume(d.room, d.camera, d.path.poses[55], d.exactDepth, 0.02f, 0.1f);
    }();
    return volume->grid();
}

void BM_VolumeDepthCostStep4(benchmark::State& state)
{
    DepthScene& d = TheDepthScene();
    const VolumeDepthFrame frame = d.volumeFrame();
    VolumeDepthCost cost;
    cost.volume = &DepthSceneVolume();
    cost.depthFrame = &frame;
    cost.pixelStep = 4;
    for (auto _ : state)
    {
        float H[36] = {}, g[6] = {};
        orvex::bench::KeepValue(cost.error(d.start.m, false));
        cost.accumulate(d.start.m, H, g);
        orvex::bench::KeepValue(H[0]);
    }
    state.counters["samples"] = double(cost.samples.size());
}
BENCHMARK(BM_VolumeDepthCostStep4)->Apply(orvex::bench::Measure<300, 3>);

// Its block lookups alone: the block of each of the same sampled points.
void BM_VolumeBlockLookups(benchmark::State& state)
{
    DepthScene& d = TheDepthScene();
    const VoxelBlockGrid& volume = DepthSceneVolume();
    const VolumeDepthFrame frame = d.volumeFrame();
    VolumeDepthCost cost;
    cost.volume = &volume;
    cost.depthFrame = &frame;
    cost.pixelStep = 4;
    cost.error(d.start.m, false);
    std::vector<std::array<float, 3>> points;
    for (const VolumeDepthCost::Sample& s : cost.samples)
        points.push_back({s.point[0], s.point[1], s.point[2]});
    uint64_t found = 0;
    for (auto _ : state)
    {
        found = 0;
        for (const std::array<float, 3>& p : points)
        {
            float local[3];
            found += VolumeSampling::blockOf(volume, p.data(), local) != nullptr ? 1 : 0;
        }
        orvex::bench::KeepValue(found);
    }
    state.counters["lookups"] = double(points.size());
}
BENCHMARK(BM_VolumeBlockLookups)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_KeyframeDepthRelocalise", "BM_KeyframeDepthICPRefinement", 1.5);

// The SLAM tracker node on the room's loop (320 x 240, sixty frames round,
// a keyframe every tenth of its true map in the graph's mapper): each
// timed frame's grey levels are published into the graph's store as the
// camera publishes them and the node takes them (its store queries, the
// frame's inputs, the core, the poses it publishes, the store's purge),
// against the core's front end alone on the same frames (each handed its
// level 0, as the core hands it). The small-image relocaliser's search of
// 500 kept thumbnails against the 4,500 window products it needs (nine
// windows a thumbnail, a row dot product each row); and, measured only, a
// whole relocalisation of a loop frame among kept ones, whose confirmation
// tracks the frame from the candidate.
namespace
{
struct LoopScene
{
    static constexpr int32_t kFrames = 60;
    orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kLoop, kFrames + 1);
    std::vector<SlamPose> keyPoses;
    std::vector<ImagePyramid> frames;

    // A smoke run renders the first frames only.
    LoopScene()
    {
        for (int32_t k = 0; k < kFrames; k += 10)
            keyPoses.push_back(path.poses[size_t(k)]);
        for (int32_t k = 0; k < (orvex::bench::IsSmokeRun() ? 3 : kFrames); ++k)
            frames.push_back(orvex::test::RenderPyramid(room, camera, path.poses[size_t(k)]));
    }
    int32_t frameCount() const { return static_cast<int32_t>(frames.size()); }
};

LoopScene& TheLoop()
{
    static LoopScene scene;
    return scene;
}

// A map of the loop's true keyframes in the back end's store, activated
// (and so published).
MapHandle FillLoopMap(SLAMMapperBackend& backend)
{
    LoopScene& s = TheLoop();
    const MapHandle handle = backend.mapStore().createMap()->handle();
    backend.visitMap(handle, [&](SLAMMap& map) {
        map.calibration.assign(s.camera);
        orvex::test::FillTrueKeyframeMap(map, s.room, s.camera, s.keyPoses);
    });
    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    backend.enqueueCommand(activate, true);
    return handle;
}

// The loop's frames' levels as a camera's images.
std::vector<std::vector<SmartPtr<SharedImage>>> LoopLevelImages()
{
    std::vector<std::vector<SmartPtr<SharedImage>>> levels;
    for (const ImagePyramid& frame : TheLoop().frames)
    {
        levels.emplace_back();
        for (int32_t l = 0; l < frame.levelCount(); ++l)
        {
            const ImageBuffer& level = frame.level(l);
            SmartPtr<SharedImage> image(new SharedImage());
            image->allocate(level.size(), level.size(), kPixelFormatGrayscale, 16);
            for (int32_t y = 0; y < level.height(); ++y)
                std::memcpy(image->pixels() + int64_t(y) * image->stride(), level.row(y), size_t(level.width()));
            levels.back().push_back(image);
        }
    }
    return levels;
}

// SourceNode -> SLAMTracker -> SLAMMapper, the map the mapper's, the
// tracker set up through its adapters and started at frame 0's pose.
struct TrackerGraphScene
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> source, trackerNode, mapperNode;
    SLAMTracker* tracker = nullptr;
    // The frames' levels as the camera's images, made once.
    std::vector<std::vector<SmartPtr<SharedImage>>> levels;
    int64_t time = 0;

    TrackerGraphScene()
    {
        LoopScene& s = TheLoop();
        RegisterNodeFactories(*graph);
        for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
            graph->registerFactory(SLAMModule::createNodeFactory(i));
        source = graph->createNode("SourceNode", nullptr);
        trackerNode = graph->createNode("SLAMTracker", nullptr);
        mapperNode = graph->createNode("SLAMMapper", nullptr);
        ConnectNodes(source.get(), trackerNode.get());
        ConnectNodes(trackerNode.get(), mapperNode.get());
        graph->addSource(source->node()->findInterface<ISourceNode>());
        tracker = TypeCast<SLAMTracker>(trackerNode->node());
        tracker->configurationHolder()->configuration().pointSelectionSeed = 1;
        mapperNode->node()->findInterface<ISLAMMapper>()->setTasksEnabled(0);
        SLAMMapperBackend& backend = *TypeCast<SLAMMapper>(mapperNode->node())->core()->backend();
        const MapHandle handle = FillLoopMap(backend);
        IVisionTracker* vision = tracker->findInterface<IVisionTracker>();
        vision->setCameraName(KitString("camera"));
        vision->setCalibration(&s.camera);
        ISLAMTracker* slam = tracker->findInterface<ISLAMTracker>();
        slam->setMapHandle(static_cast<uint16_t>(handle & 0xFFFF), static_cast<uint16_t>(handle >> 16));
        slam->setPose(s.path.poses[0].m);
        levels = LoopLevelImages();
        // Until the back end's thread has published the map and frame 0 is
        // tracked from its pose.
        for (int32_t tries = 0; tries < 5000 && tracker->trackingCore()->state() == 0; ++tries)
        {
            step(0);
            if (tracker->trackingCore()->state() == 0)
                usleep(1000);
        }
    }
    ~TrackerGraphScene()
    {
        source = trackerNode = mapperNode = nullptr;
        graph->tearDown();
    }

    // Frame k's levels published at the next time, the node's step, the
    // store purged.
    void step(int32_t k)
    {
        const KitTimestamp t = KitTimestamp::fromNanoseconds(time += 33333333);
        for (const SmartPtr<SharedImage>& image : levels[size_t(k)])
            orvex::test::PublishCameraImage(*graph, image.get(), t);
        tracker->process();
        graph->store().purge(graph->store().sequence());
    }
};

void BM_SLAMTrackerLoopFrame(benchmark::State& state)
{
    TrackerGraphScene s;
    int32_t k = 0;
    for (auto _ : state)
    {
        k = (k + 1) % TheLoop().frameCount();
        s.step(k);
    }
    state.counters["state"] = double(s.tracker->trackingCore()->state());
}
BENCHMARK(BM_SLAMTrackerLoopFrame)->Apply(orvex::bench::Measure<300, 3>);

void BM_FrontEndLoopFrame(benchmark::State& state)
{
    LoopScene& loop = TheLoop();
    SmartPtr<SlamContext> context = CreateSlamContext("default");
    context->configuration().pointSelectionSeed = 1;
    SLAMConfiguration backendConfiguration;
    backendConfiguration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &backendConfiguration));
    SmartPtr<KeyframeCreator> creator(new KeyframeCreator(backend.get(), context.get()));
    SmartPtr<FrontEndKPILogger> kpi(new FrontEndKPILogger(context.get()));
    SmartPtr<FITReport> fit(new FITReport(context.get()));
    const MapHandle handle = FillLoopMap(*backend);
    SLAMFrontEnd frontEnd(kpi.get(), fit.get(), context.get());
    frontEnd.init();
    frontEnd.setCalibration(loop.camera);
    frontEnd.setMapHandle(handle);
    frontEnd.attachMapStore(&backend->mapStore());
    frontEnd.attachKeyframeInserter(creator.get());
    frontEnd.setPriorHint(loop.path.poses[0].m);
    auto frame = [&](int32_t k) {
        SLAMFrameInput input;
        const ImageBuffer& level = loop.frames[size_t(k)].level(0);
        input.image.wrap(level.pixels(), level.bufferSize(), level.stride());
        input.image.resize(level.size(), 1, false);
        return input;
    };
    SLAMFrameInput first = frame(0);
    frontEnd.processFrame(first, nullptr);
    int32_t k = 0;
    for (auto _ : state)
    {
        k = (k + 1) % loop.frameCount();
        SLAMFrameInput input = frame(k);
        orvex::bench::KeepValue(frontEnd.processFrame(input, nullptr));
    }
    state.counters["state"] = double(frontEnd.state());
}
BENCHMARK(BM_FrontEndLoopFrame)->Apply(orvex::bench::Measure<300, 3>);

// 500 thumbnails of textured 80 x 60 frames (their 40 x 30 levels), kept at
// a tracked pose; the query is one of them.
struct KeptThumbnails
{
    SLAMConfiguration configuration;
    PoseTracker tracker{configuration};
    SLAMTrackingResult statistics;
    SBIRelocaliser relocaliser;
    SBIThumbnail query;

    KeptThumbnails()
    {
        tracker.setCalibration(orvex::test::SlamHalfCamera(orvex::test::SlamCamera()));
        tracker.setPose(kIdentityPose, 0);
        std::mt19937 random(5);
        std::uniform_real_distribution<double> phase(0.0, 6.28);
        for (uint32_t k = 0; k < SBIRelocaliser::kCapacity; ++k)
        {
            ImageBuffer image;
            image.resize(KitSize{80, 60});
            const double a = phase(random), b = phase(random), c = phase(random);
            for (int32_t y = 0; y < 60; ++y)
                for (int32_t x = 0; x < 80; ++x)
                    image.row(y)[x] = uint8_t(128 + 60 * std::sin(x * 0.21 + a) * std::cos(y * 0.17 + b) +
                                              40 * std::sin((x + y) * 0.09 + c));
            SLAMFrameInput frame;
            frame.pyramid = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(image, 2));
            relocaliser.learnAt(1000 + 300 * k, frame, tracker, 3, statistics);
        }
        query = relocaliser.keyframe(123).image;
    }
};

KeptThumbnails& TheThumbnails()
{
    static KeptThumbnails kept;
    return kept;
}

void BM_SBISearch500(benchmark::State& state)
{
    KeptThumbnails& kept = TheThumbnails();
    KitVector<SBIMatch> matches;
    int32_t frame = 0;
    for (auto _ : state)
    {
        kept.relocaliser.searchKeyframes(kept.query, SBIRelocaliser::kScoreThreshold, frame += 4, matches);
        orvex::bench::KeepValue(matches.size());
    }
    state.counters["kept"] = double(kept.relocaliser.keptCount());
    state.counters["matches"] = double(matches.size());
}
BENCHMARK(BM_SBISearch500)->Apply(orvex::bench::Measure<300, 3>);

// The same pairs of windows as the search pairs them, each window's rows
// multiplied by the row dot product and summed.
void BM_SBIBareWindowProducts4500(benchmark::State& state)
{
    KeptThumbnails& kept = TheThumbnails();
    for (auto _ : state)
    {
        uint64_t total = 0;
        for (uint64_t k = 0; k < kept.relocaliser.keptCount(); ++k)
        {
            const SBIThumbnail& key = kept.relocaliser.keyframe(k).image;
            for (int32_t j = 0; j < SBIThumbnail::kWindows; ++j)
            {
                int32_t qx, qy, w, h, kx, ky, kw, kh;
                kept.query.window(j, qx, qy, w, h);
                key.window(j == 0 ? 0 : SBIThumbnail::kWindows - j, kx, ky, kw, kh);
                for (int32_t r = 0; r < h; ++r)
                {
                    uint64_t row = 0;
                    orvex::ipp::DotProductU8(kept.query.image.row(qy + r) + qx, key.image.row(ky + r) + kx, w, &row);
                    total += row;
                }
            }
        }
        orvex::bench::KeepValue(total);
    }
}
BENCHMARK(BM_SBIBareWindowProducts4500)->Apply(orvex::bench::Measure<300, 3>);

// Thumbnails kept along the loop's tracked first half; frame 25 (between
// kept frames 24 and 27) relocalised from a fresh tracker each time.
void BM_SBIRelocaliseLoopFrame(benchmark::State& state)
{
    LoopScene& loop = TheLoop();
    SLAMMap map(1, 1);
    map.calibration.assign(loop.camera);
    orvex::test::FillTrueKeyframeMap(map, loop.room, loop.camera, loop.keyPoses);
    auto snapshot = std::make_unique<SLAMMapSnapshot>();
    snapshot->syncFrom(map);
    SLAMConfiguration configuration;
    configuration.pointSelectionSeed = 1;
    PoseTracker tracker(configuration);
    tracker.setCalibration(loop.camera);
    SBIRelocaliser relocaliser(configuration);
    SLAMTrackingResult statistics;
    auto input = [&](int32_t k) {
        SLAMFrameInput frame;
        frame.pyramid = std::make_shared<ImagePyramid>(loop.frames[size_t(k)]);
        return frame;
    };
    double time = 0;
    for (int32_t k = 0; k < loop.frameCount() / 2; k += 3)
    {
        statistics.beginFrame(time += 0.1);
        tracker.beginFrame(time);
        tracker.setPoseHypothesis(loop.path.poses[size_t(k)].m);
        int32_t quality = 0;
        float error = 0;
        PointTrackingFrame points;
        points.pyramid = loop.frames[size_t(k)].levelCount() > 0 ? &loop.frames[size_t(k)] : nullptr;
        if (tracker.trackAgainstMap(points, *snapshot, statistics, quality, error))
            relocaliser.learnAt(1000 + 300 * uint32_t(k), input(k), tracker, std::max(quality, 2), statistics);
    }
    const SLAMFrameInput frame = input(std::min(25, loop.frameCount() - 1));
    bool found = false;
    int32_t frameNumber = statistics.frameCounter;
    for (auto _ : state)
    {
        tracker.reset();
        statistics.beginFrame(time += 1.0);
        tracker.beginFrame(time);
        // Four frames on each time: the pairs tried last time are free again.
        statistics.frameCounter = frameNumber += 4;
        found = relocaliser.relocalise(frame, *snapshot, tracker, statistics);
        orvex::bench::KeepValue(found);
    }
    state.counters["kept"] = double(relocaliser.keptCount());
    state.counters["found"] = found ? 1.0 : 0.0;
    state.counters["search_ms"] = relocaliser.timings().search * 1000.0;
}
BENCHMARK(BM_SBIRelocaliseLoopFrame)->Apply(orvex::bench::Measure<300, 3>);

// ---- the coupler, the controller and the relocator around their store
// queries

// SourceNode -> SLAMCoupler -> SLAMMapper, the coupler attached (a map
// handle given) and calibrated; each frame brings its levels, a target pose
// and gravity at its time.
struct CouplerGraphScene
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> source, couplerNode, mapperNode;
    SLAMCoupler* coupler = nullptr;
    std::vector<std::vector<SmartPtr<SharedImage>>> levels = LoopLevelImages();
    int64_t time = 0;

    CouplerGraphScene()
    {
        RegisterNodeFactories(*graph);
        for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
            graph->registerFactory(SLAMModule::createNodeFactory(i));
        source = graph->createNode("SourceNode", nullptr);
        couplerNode = graph->createNode("SLAMCoupler", nullptr);
        mapperNode = graph->createNode("SLAMMapper", nullptr);
        ConnectNodes(source.get(), couplerNode.get());
        ConnectNodes(couplerNode.get(), mapperNode.get());
        graph->addSource(source->node()->findInterface<ISourceNode>());
        mapperNode->node()->findInterface<ISLAMMapper>()->setTasksEnabled(0);
        coupler = TypeCast<SLAMCoupler>(couplerNode->node());
        IVisionTracker* vision = coupler->findInterface<IVisionTracker>();
        vision->setCameraName(KitString("camera"));
        vision->setCalibration(&TheLoop().camera);
        coupler->findInterface<ISLAMTracker>()->setMapHandle(1, 1);
    }
    ~CouplerGraphScene()
    {
        source = couplerNode = mapperNode = nullptr;
        graph->tearDown();
    }
    KitTimestamp publish(int32_t k)
    {
        const KitTimestamp t = KitTimestamp::fromNanoseconds(time += 33333333);
        for (const SmartPtr<SharedImage>& image : levels[size_t(k)])
            orvex::test::PublishCameraImage(*graph, image.get(), t);
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        pose->setName("target");
        pose->setSource("DuridazAZO5");
        pose->setFlags(0x21);
        pose->setDataTime(t);
        pose->setPose(TheLoop().path.poses[size_t(k)].m);
        graph->store().publish(pose.get());
        SmartPtr<AttributeVec3F> gravity(graph->attributePool().acquire<AttributeVec3F>());
        const float down[3] = {0, 1, 0};
        gravity->setName("gravity");
        gravity->setDataTime(t);
        gravity->set(down);
        graph->store().publish(gravity.get());
        return t;
    }
};

void BM_CouplerProcessFrame(benchmark::State& state)
{
    CouplerGraphScene s;
    int32_t k = 0;
    for (auto _ : state)
    {
        k = (k + 1) % TheLoop().frameCount();
        s.publish(k);
        s.coupler->process();
        s.graph->store().purge(s.graph->store().sequence());
    }
    state.counters["coupled"] = double(s.coupler->core()->coupledFrames());
}
BENCHMARK(BM_CouplerProcessFrame)->Apply(orvex::bench::Measure<300, 3>);

// The same frames published and purged, with the coupler's three queries
// of a frame alone (its images after the last frame, the poses and the
// vectors of the frame's time).
void BM_CouplerStoreQueries(benchmark::State& state)
{
    CouplerGraphScene s;
    int32_t k = 0;
    KitTimestamp last;
    for (auto _ : state)
    {
        k = (k + 1) % TheLoop().frameCount();
        const KitTimestamp t = s.publish(k);
        AttributeStore& store = s.graph->store();
        orvex::bench::KeepValue(store
                                    .query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                                           QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, last))
                                    ->size());
        orvex::bench::KeepValue(store
                                    .query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                                           QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, t))
                                    ->size());
        orvex::bench::KeepValue(store
                                    .query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeVec3F::typeId()),
                                           QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, t))
                                    ->size());
        last = t;
        store.purge(store.sequence());
    }
}
BENCHMARK(BM_CouplerStoreQueries)->Apply(orvex::bench::Measure<300, 3>);

// The coupling step itself on a frame that makes no keyframe: coupling on,
// the map's initial keyframe made at the first loop pose from 300 features
// a metre ahead, then the same pose every frame (no motion: no keyframe).
struct CouplingStepScene : CouplerGraphScene
{
    orvex::test::PlacedFeatures features;
    TargetPoseRecord target;
    CameraFrameData frame;
    KitVector<SmartPtr<SharedImage>> noLevels;
    SLAMMapperBackend* backend = nullptr;
    MapHandle map = 0;
    int64_t t = 0;

    CouplingStepScene()
    {
        coupler->configurationHolder()->configuration().coupling.couplerEnabled = 1;
        backend = TypeCast<SLAMMapper>(mapperNode->node())->core()->backend();
        map = backend->mapStore().createMap()->handle();
        coupler->findInterface<ISLAMTracker>()->setMapHandle(uint16_t(map & 0xFFFF), uint16_t(map >> 16));
        const float* pose = TheLoop().path.poses[0].m;
        // The features a metre in front of the camera, in the world.
        features.place(300, 1.0f);
        for (FeaturePoint3D& f : features.features)
        {
            const float c[3] = {f.position[0] - pose[9], f.position[1] - pose[10], f.position[2] - pose[11]};
            for (int32_t r = 0; r < 3; ++r)
                f.position[r] = pose[r] * c[0] + pose[3 + r] * c[1] + pose[6 + r] * c[2];
        }
        coupler->core()->setFeatureSource(&features.face);
        std::memcpy(target.rotation, pose, sizeof(target.rotation));
        std::memcpy(target.translation, pose + 9, sizeof(target.translation));
        publish(0);
        coupler->process();  // the initial keyframe
    }
    bool step()
    {
        return coupler->core()->couple(KitTimestamp::fromNanoseconds(t += 33333333), frame, noLevels, nullptr,
                                       nullptr, &target, nullptr);
    }
};

void BM_CouplerStepNoKeyframe(benchmark::State& state)
{
    CouplingStepScene s;
    for (auto _ : state)
        orvex::bench::KeepValue(s.step());
    state.counters["keyframes"] = double(s.coupler->core()->keyframesAdded());
}
BENCHMARK(BM_CouplerStepNoKeyframe)->Apply(orvex::bench::Measure<300, 3>);

// The same feature collection (usable features and mean depth) and the
// nearest-keyframe query on the pinned snapshot, done directly.
void BM_CouplerFeaturesAndNearest(benchmark::State& state)
{
    CouplingStepScene s;
    SLAMMapStore& store = s.backend->mapStore();
    const int32_t reader = store.registerClient("Bench");
    KeyframeCreator* creator = s.coupler->core()->creator();
    KitVector<FeaturePoint3D> features;
    KitVector<TargetObservationPoint> usable;
    const float* pose = TheLoop().path.poses[0].m;
    float cameraToWorld[12];
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            cameraToWorld[3 * r + c] = pose[3 * c + r];
    for (int32_t r = 0; r < 3; ++r)
        cameraToWorld[9 + r] = -(cameraToWorld[3 * r] * pose[9] + cameraToWorld[3 * r + 1] * pose[10] +
                                 cameraToWorld[3 * r + 2] * pose[11]);
    for (auto _ : state)
    {
        features.clear();
        s.features.face.collectPoints(features);
        usable.clear();
        double sum = 0;
        for (const FeaturePoint3D& f : features)
        {
            const float z = pose[6] * f.position[0] + pose[7] * f.position[1] + pose[8] * f.position[2] + pose[11];
            sum += z;
            if (f.valid != 0 && f.deviation >= 0.0f && f.deviation / z < 0.25f)
                usable.pushBack(TargetObservationPoint{{f.position[0], f.position[1], f.position[2]},
                                                       {f.image[0], f.image[1]}, 0.0f});
        }
        const SLAMMapSnapshot* snapshot = store.acquireSnapshot(s.map, reader, nullptr);
        const NearestKeyframe nearest = creator->nearestKeyframe(cameraToWorld, *snapshot);
        store.releaseSnapshot(reader, snapshot, nullptr);
        orvex::bench::KeepValue(nearest.distance / float(sum / double(features.size())));
    }
}
BENCHMARK(BM_CouplerFeaturesAndNearest)->Apply(orvex::bench::Measure<300, 3>);

// The triggered source's step on a map that does not change (no idle wait)
// against one snapshot acquire and release of that map.
struct TriggeredSourceScene
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> source, mapperNode, triggeredNode;
    SLAMMapperTriggeredSource* node = nullptr;
    SLAMMapperBackend* backend = nullptr;
    SLAMMap* map = nullptr;

    TriggeredSourceScene()
    {
        configureDefaultSLAMGroup(graph.get(), nullptr, true);
        RegisterNodeFactories(*graph);
        for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
            graph->registerFactory(SLAMModule::createNodeFactory(i));
        graph->attributePool().registerFactory(new TypedAttributeFactory<AttributeMapInfo>());
        source = graph->createNode("SourceNode", nullptr);
        mapperNode = graph->createNode("SLAMMapper", nullptr);
        triggeredNode = graph->createNode("SLAMMapperTriggeredSource", nullptr);
        ConnectNodes(source.get(), mapperNode.get());
        ConnectNodes(mapperNode.get(), triggeredNode.get());
        graph->addSource(source->node()->findInterface<ISourceNode>());
        mapperNode->node()->findInterface<ISLAMMapper>()->setTasksEnabled(0);
        node = TypeCast<SLAMMapperTriggeredSource>(triggeredNode->node());
        SlamContextOf(graph.get(), "default")->configuration().mapperTriggeredSource = 1;
        node->watcher()->setIdleWait(0);
        backend = TypeCast<SLAMMapper>(mapperNode->node())->core()->backend();
        map = backend->mapStore().createMap();
        SLAMMap::commit(map);
        node->watcher()->setMapHandle(map->handle());
        node->step();
        SLAMMap::markModified(map, 0);
        backend->mapStore().publishSnapshot(map->id());
        node->step();  // the map's change published: unchanged from here
    }
    ~TriggeredSourceScene()
    {
        graph->removeSource(source->node()->findInterface<ISourceNode>());
        source = mapperNode = triggeredNode = nullptr;
        graph->tearDown();
    }
};

void BM_TriggeredSourceStepUnchanged(benchmark::State& state)
{
    TriggeredSourceScene s;
    for (auto _ : state)
        orvex::bench::KeepValue(s.node->step());
}
BENCHMARK(BM_TriggeredSourceStepUnchanged)->Apply(orvex::bench::Measure<300, 3>);

void BM_SnapshotAcquireRelease(benchmark::State& state)
{
    TriggeredSourceScene s;
    SLAMMapStore& store = s.backend->mapStore();
    const int32_t reader = store.registerClient("Bench");
    for (auto _ : state)
    {
        const SLAMMapSnapshot* snapshot = store.acquireSnapshot(s.map->handle(), reader, nullptr);
        orvex::bench::KeepValue(snapshot != nullptr);
        store.releaseSnapshot(reader, snapshot, nullptr);
    }
}
BENCHMARK(BM_SnapshotAcquireRelease)->Apply(orvex::bench::Measure<300, 3>);

// 200 poses published since the controller's last run (untimed), half the
// SLAM tracker's tracked ones, a quarter its smoothed ones, a quarter the
// relocaliser's.
void PublishControllerPoses(NodeGraph& graph)
{
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int32_t i = 0; i < 200; ++i)
    {
        SmartPtr<AttributePose> attribute(graph.attributePool().acquire<AttributePose>());
        attribute->setName(i % 4 == 3 ? "found" : "tracked-map");
        attribute->setSource(i % 4 == 3 ? "Relocator" : "SLAMTracker");
        attribute->setFlags(i % 4 == 3 ? 0x80 : (i % 4 == 2 ? 0x24 : 0x21));
        attribute->setPose(pose);
        graph.store().publish(attribute.get());
    }
}

void BM_ControllerProcess200Poses(benchmark::State& state)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    SmartPtr<SLAMController> controller(new SLAMController());
    controller->attachToGraph(graph.get(), "default");
    controller->mapManager().createMap("tracked-map", nullptr);
    controller->mapManager().createMap("found", nullptr);
    for (auto _ : state)
    {
        state.PauseTiming();
        graph->store().purge(graph->store().sequence());
        PublishControllerPoses(*graph);
        state.ResumeTiming();
        controller->process();
    }
    state.counters["touches"] = double(controller->mapManager().touchCount("tracked-map"));
    graph->tearDown();
}
BENCHMARK(BM_ControllerProcess200Poses)->Apply(orvex::bench::Measure<300, 3>);

// The same poses with the controller's query and its copies of the tracked
// maps' names alone.
void BM_ControllerQueryAndNames(benchmark::State& state)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    KitTimestamp last;
    KitVector<KitString> names;
    for (auto _ : state)
    {
        state.PauseTiming();
        graph->store().purge(graph->store().sequence());
        PublishControllerPoses(*graph);
        state.ResumeTiming();
        KitTimestamp now;
        SmartPtr<AttributeList> poses =
            graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                                 QueryCriterion::ofTime(QueryCriterion::kPublishTimeAfter, last), &now);
        names.clear();
        for (uint64_t i = 0; i < poses->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(poses->at(i)); pose != nullptr && pose->flags() == 0x21)
                names.pushBack(pose->name());
        last = now;
        orvex::bench::KeepValue(names.size());
    }
    graph->tearDown();
}
BENCHMARK(BM_ControllerQueryAndNames)->Apply(orvex::bench::Measure<300, 3>);

// A relocator with an active map that the frame's tracked pose already
// covers (so no frame is converted): each iteration publishes a camera
// image and that pose (untimed) and collects.
struct RelocatorInputsScene
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<Relocator> node{new Relocator()};
    TaggedByteArray key{"m", 1};
    SmartPtr<SharedImage> image{new SharedImage()};
    int64_t time = 0;

    RelocatorInputsScene()
    {
        configureDefaultSLAMGroup(graph.get(), nullptr, true);
        node->attachToGraph(graph.get(), "default");
        node->relocaliser().addMap(MakeMapHandle(1, 1), 0, KitString("m"));
        node->relocaliser().activateMap(MakeMapHandle(1, 1));
        node->findInterface<IVisionTracker>()->setCalibration(&TheLoop().camera);
        const KitSize size{int32_t(TheLoop().camera.width), int32_t(TheLoop().camera.height)};
        image->allocate(size, size, kPixelFormatGrayscale, 16);
    }
    ~RelocatorInputsScene() { graph->tearDown(); }
    void publish()
    {
        graph->store().purge(graph->store().sequence());
        const KitTimestamp t = KitTimestamp::fromNanoseconds(time += 33333333);
        orvex::test::PublishCameraImage(*graph, image.get(), t);
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        pose->setName("m");
        pose->setSource("SLAMTracker");
        pose->setFlags(0x21);
        pose->setDataTime(t);
        pose->setPayload(key);
        pose->setPose(TheLoop().path.poses[0].m);
        graph->store().publish(pose.get());
    }
};

void BM_RelocatorCollectInputs(benchmark::State& state)
{
    RelocatorInputsScene s;
    for (auto _ : state)
    {
        state.PauseTiming();
        s.publish();
        state.ResumeTiming();
        s.node->collectInputs();
    }
    state.counters["ready"] = s.node->frameReady() ? 1.0 : 0.0;
}
BENCHMARK(BM_RelocatorCollectInputs)->Apply(orvex::bench::Measure<300, 3>);

void BM_RelocatorTwoQueries(benchmark::State& state)
{
    RelocatorInputsScene s;
    KitTimestamp last;
    for (auto _ : state)
    {
        state.PauseTiming();
        s.publish();
        state.ResumeTiming();
        AttributeStore& store = s.graph->store();
        SmartPtr<AttributeList> images =
            store.query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                        QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, last));
        for (uint64_t i = 0; i < images->size(); ++i)
            if (last < images->at(i)->dataTime())
                last = images->at(i)->dataTime();
        orvex::bench::KeepValue(store
                                    .query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                                           QueryCriterion::ofTime(QueryCriterion::kDataTimeAtOrAfter, last))
                                    ->size());
    }
}
BENCHMARK(BM_RelocatorTwoQueries)->Apply(orvex::bench::Measure<300, 3>);
}

namespace edgebench
{
using namespace VRIX;

// The low-texture box scene at an orbit pose, its true edges in the map.
struct EdgeScene
{
    orvex::test::LineBoxScene scene = orvex::test::MakeLowTextureBoxScene();
    CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::SlamPose pose = orvex::test::OrbitPoses(1, 40.0, 0.0, 1.9, 1.3)[0];
    SLAMMapSnapshot map;
    ImagePyramid frame;
    EdgeTrackingSettings settings;
    EdgeTracker tracker{nullptr, settings};
    KitVector<Pose12> poses;

    EdgeScene()
    {
        settings.enabled = 1;
        orvex::test::FillEdgeMap(map, scene, camera, orvex::test::OrbitPoses(1, 34.0, 0.0, 1.9, 1.3)[0]);
        frame = orvex::test::RenderPyramid(scene.scene, camera, pose);
        tracker.setCalibration(camera);
        Pose12 p;
        std::memcpy(p.m, pose.m, sizeof(p.m));
        poses.pushBack(p);
        tracker.prepareFrame(map, poses);
    }
};

EdgeScene& TheEdgeScene()
{
    static EdgeScene scene;
    return scene;
}

void BM_EdgeSearchLevel0(benchmark::State& state)
{
    EdgeScene& s = TheEdgeScene();
    EdgeLevelStatistics statistics;
    for (auto _ : state)
        orvex::bench::KeepValue(s.tracker.searchLevel(s.frame, s.poses, 0, false, statistics));
    state.counters["matches"] = double(statistics.matchCount);
    state.counters["lines"] = double(statistics.matchedLines);
}
BENCHMARK(BM_EdgeSearchLevel0)->Apply(orvex::bench::Measure<300, 3>);

// The same samples of the same lines, each projected, its profile smoothed
// and differenced and its peaks given the Sobel test, in one plain loop.
void BM_EdgePlainProfiles(benchmark::State& state)
{
    EdgeScene& s = TheEdgeScene();
    const ImageBuffer& image = s.frame.level(0);
    const uint8_t* P = image.pixels();
    const int64_t stride = image.stride();
    const int32_t h = 7, k = 128;
    const float* pose = s.poses[0].m;
    double total = 0;
    int32_t active = 0;
    for (const ProjectedLine* view : s.tracker.lines())
        if (view->flags[1] != 0)
        {
            total += view->pixelLength;
            ++active;
        }
    KitVector<int32_t> indices;
    const auto project = [&](const LinePoint3& X, float out[2]) {
        const float c[3] = {pose[0] * X.x + pose[1] * X.y + pose[2] * X.z + pose[9],
                            pose[3] * X.x + pose[4] * X.y + pose[5] * X.z + pose[10],
                            pose[6] * X.x + pose[7] * X.y + pose[8] * X.z + pose[11]};
        const Vec2 d = s.camera.distort(Vec2{c[0] / c[2], c[1] / c[2]});
        out[0] = d.x * s.camera.focalX + s.camera.principalX;
        out[1] = d.y * s.camera.focalY + s.camera.principalY;
    };
    for (auto _ : state)
    {
        uint64_t peaks = 0;
        for (const ProjectedLine* view : s.tracker.lines())
        {
            const uint64_t a = view->samplePoints.size();
            if (view->flags[1] == 0 || a < 2)
                continue;
            const int32_t samples =
                active >= k ? 1 : int32_t(std::clamp(std::trunc(k * view->pixelLength / total), 2.0, 10.0));
            float p0[2], p1[2];
            project(view->samplePoints[0], p0);
            project(view->samplePoints[a - 1], p1);
            const float n[2] = {p0[1] - p1[1], p1[0] - p0[0]};
            const float dominant = std::max(std::fabs(n[0]), std::fabs(n[1])), length = std::hypot(n[0], n[1]);
            const float step[2] = {n[0] / dominant, n[1] / dominant}, u[2] = {n[0] / length, n[1] / length};
            EdgeTracker::sampleIndices(int32_t(a), samples, indices);
            for (int32_t index : indices)
            {
                float q[2];
                project(view->samplePoints[uint64_t(index)], q);
                const float x0 = q[0] - h * step[0], y0 = q[1] - h * step[1];
                const float x1 = q[0] + h * step[0], y1 = q[1] + h * step[1];
                if (int32_t(x0) < h + 1 || int32_t(y0) < h + 1 || int32_t(x1) < h + 1 || int32_t(y1) < h + 1 ||
                    int32_t(x0) > image.width() - h - 1 || int32_t(x1) > image.width() - h - 1 ||
                    int32_t(y0) > image.height() - h - 1 || int32_t(y1) > image.height() - h - 1)
                    continue;
                const int64_t o = std::fabs(step[0]) < std::fabs(step[1]) ? 1 : stride;
                int32_t intensity[2 * h + 1], gradient[2 * h + 1];
                float position[2 * (2 * h + 1)];
                for (int32_t j = 0; j <= 2 * h; ++j)
                {
                    const float x = x0 + j * step[0], y = y0 + j * step[1];
                    const int64_t at = int64_t(y + 0.5f) * stride + int64_t(x + 0.5f);
                    position[2 * j] = x;
                    position[2 * j + 1] = y;
                    intensity[j] = (P[at - o] + 2 * P[at] + P[at + o]) >> 2;
                }
                for (int32_t j = 1; j < 2 * h; ++j)
                    gradient[j] = intensity[j + 1] - intensity[j - 1];
                gradient[0] = gradient[1];
                gradient[2 * h] = gradient[2 * h - 1];
                for (int32_t j = 1; j < 2 * h; ++j)
                {
                    const int32_t g = gradient[j];
                    if (!(g >= 15 && g >= gradient[j - 1] && g > gradient[j + 1]))
                        continue;
                    const uint8_t* c = P + int64_t(position[2 * j + 1] + 0.5f) * stride + int64_t(position[2 * j] + 0.5f);
                    const float gx = float((c[-stride + 1] - c[-stride - 1]) + 2 * (c[1] - c[-1]) + (c[stride + 1] - c[stride - 1]));
                    const float gy = float((c[stride - 1] - c[-stride - 1]) + 2 * (c[stride] - c[-stride]) + (c[stride + 1] - c[-stride + 1]));
                    const float norm = gx * gx + gy * gy, dot = gx * u[0] + gy * u[1];
                    peaks += norm > 0 && dot * dot >= 0.5f * norm;
                }
            }
        }
        orvex::bench::KeepValue(peaks);
    }
}
BENCHMARK(BM_EdgePlainProfiles)->Apply(orvex::bench::Measure<300, 3>);

// 128 matches of points 2-4 m away, two candidates each (one near the
// projection, one far).
struct EdgeMatches
{
    std::vector<EdgeMatch> matches;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.01f, -0.02f, 0.03f};
    EdgeMatches()
    {
        std::mt19937 random(4);
        std::uniform_real_distribution<float> spread(-1.0f, 1.0f), depth(2.0f, 4.0f), angle(0.0f, 6.2831853f);
        for (int i = 0; i < 128; ++i)
        {
            EdgeMatch m;
            m.point[0] = spread(random);
            m.point[1] = spread(random);
            m.point[2] = depth(random);
            const float a = angle(random);
            m.normal[0] = std::cos(a);
            m.normal[1] = std::sin(a);
            const float u = m.point[0] / m.point[2], v = m.point[1] / m.point[2];
            m.candidates.pushBack(EdgeCandidate{u + 0.002f * spread(random), v, 1.0f});
            m.candidates.pushBack(EdgeCandidate{u + 0.05f, v - 0.04f, 0.8f});
            matches.push_back(m);
        }
    }
};

void BM_EdgeCostErrorAccumulate128(benchmark::State& state)
{
    EdgeMatches m;
    EdgeCost cost;
    cost.setMatches(m.matches.data(), m.matches.size(), 0.0f);
    for (auto _ : state)
    {
        float H[36] = {}, g[6] = {};
        orvex::bench::KeepValue(cost.error(m.pose, true));
        cost.accumulate(m.pose, H, g);
        orvex::bench::KeepValue(H[0] + g[0]);
    }
}
BENCHMARK(BM_EdgeCostErrorAccumulate128)->Apply(orvex::bench::Measure<300, 3>);

// Each match's camera point, projection and candidates' signed residuals,
// the smallest square summed.
void BM_EdgePlainResiduals128(benchmark::State& state)
{
    EdgeMatches m;
    for (auto _ : state)
    {
        double sum = 0;
        for (const EdgeMatch& match : m.matches)
        {
            const float* X = match.point;
            const float* R = m.pose;
            const float c[3] = {R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + R[9], R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + R[10],
                                R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + R[11]};
            const float u = c[0] / c[2], v = c[1] / c[2];
            float best = INFINITY;
            for (const EdgeCandidate& k : match.candidates)
            {
                const float r = (k.x - u) * match.normal[0] + (k.y - v) * match.normal[1];
                best = std::min(best, r * r);
            }
            sum += best;
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_EdgePlainResiduals128)->Apply(orvex::bench::Measure<300, 3>);

// A map of one keyframe of the room with its depth (0.5% noise).
struct ICPFeatureScene
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
    SLAMMap* map = nullptr;
    Keyframe* keyframe = nullptr;
    ICPFeatureScene()
    {
        configuration.backend.synchronous = 1;
        backend = SmartPtr<SLAMMapperBackend>(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        backend->initialise();
        map = backend->mapStore().createMap();
        const orvex::test::SlamScene room = orvex::test::SlamScene::Room(11);
        const CameraCalibration camera = orvex::test::SlamCamera();
        map->calibration = camera;
        const orvex::test::SlamPose pose = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 40).poses[20];
        keyframe = new Keyframe;
        keyframe->pose.set(pose.m, pose.m + 9);
        keyframe->calibration.assign(camera);
        keyframe->handle.id = 0;
        keyframe->depthImage = orvex::test::MakeMetreDepthImage(
            orvex::test::NoisyDepth(orvex::test::RenderDepth(room, camera, pose), 0.005, 3), {640, 480});
        keyframe->prepared = 1;
        map->keyframes.insert(SmartPtr<Keyframe>(keyframe));
    }
};

void BM_ICPFeatureCreatorRun(benchmark::State& state)
{
    ICPFeatureScene s;
    SmartPtr<ICPFeatureCreator> task(new ICPFeatureCreator(&s.backend->mapStore(), &s.configuration.icpFeatures));
    for (auto _ : state)
    {
        state.PauseTiming();
        s.keyframe->features.reset();
        s.keyframe->orientedSamples.reset();
        state.ResumeTiming();
        orvex::bench::KeepValue(task->run(s.map->handle(), nullptr));
    }
}
BENCHMARK(BM_ICPFeatureCreatorRun)->Apply(orvex::bench::Measure<300, 3>);

// The same keyframe's feature set made directly by a feature maker of the
// same settings (its sampler, each sample's refit, the copy).
void BM_ICPFeatureSetDirect(benchmark::State& state)
{
    ICPFeatureScene s;
    SmartPtr<ICPFeatureMaker> maker(new ICPFeatureMaker(s.configuration.icpFeatures));
    for (auto _ : state)
    {
        state.PauseTiming();
        s.keyframe->features.reset();
        s.keyframe->orientedSamples.reset();
        state.ResumeTiming();
        orvex::bench::KeepValue(maker->make(*s.keyframe));
    }
}
BENCHMARK(BM_ICPFeatureSetDirect)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_EdgeSearchLevel0", "BM_EdgePlainProfiles", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_EdgeCostErrorAccumulate128", "BM_EdgePlainResiduals128", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ICPFeatureCreatorRun", "BM_ICPFeatureSetDirect", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_CouplerProcessFrame", "BM_CouplerStoreQueries", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_CouplerStepNoKeyframe", "BM_CouplerFeaturesAndNearest", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_TriggeredSourceStepUnchanged", "BM_SnapshotAcquireRelease", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_ControllerProcess200Poses", "BM_ControllerQueryAndNames", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_RelocatorCollectInputs", "BM_RelocatorTwoQueries", 1.5);

ORVEX_BENCH_TARGET_WITHIN("BM_SLAMTrackerLoopFrame", "BM_FrontEndLoopFrame", 1.25);
ORVEX_BENCH_TARGET_WITHIN("BM_SBISearch500", "BM_SBIBareWindowProducts4500", 2.0);

// ---- the tracking core mapping as it tracks
//
// The room's slow orbit (320 x 240, its first 90 frames, 51 degrees of
// arc), played out and back again, through SLAMTrackingCore::processFrame
// on a graph's mapper node from an empty map: the first pass starts the map
// from two views and, with the mapper's tasks on, its keyframe selector
// extends it while the back end adds the keyframes and adjusts the map on
// its own thread. Each frame's time is the tracking thread's CPU time in the
// core alone (the camera's levels published and selected beforehand, as
// the node does). Against the same frames on the same grown map with the
// tasks off after the first pass (nothing adjusted, no keyframe made: the
// back end's share of a frame, lock waits and cache); the core with the
// tasks off from the start against its own front end alone on prebuilt
// frames; and the selector's decision per frame (with the hand-over of the
// keyframes it makes) against a whole mapping frame. The tasks off from the
// start are measured beside: the map keeps its two starting keyframes, so
// no candidate for new points is followed, and a mapping frame takes about
// 1.85x of its time, the difference being that search (0.31 of 0.66 ms).
namespace
{
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct OrbitFrames
{
    static constexpr int32_t kFrames = 90;
    // A smoke run renders the first frames only (the start's and a few).
    const int32_t count = orvex::bench::IsSmokeRun() ? 24 : kFrames;
    orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    std::vector<ImagePyramid> frames;
    std::vector<std::vector<SmartPtr<SharedImage>>> levels;

    OrbitFrames()
    {
        for (int32_t k = 0; k < count; ++k)
        {
            frames.push_back(orvex::test::RenderPyramid(room, camera, path.poses[size_t(k)]));
            levels.emplace_back();
            for (int32_t l = 0; l < frames.back().levelCount(); ++l)
            {
                const ImageBuffer& level = frames.back().level(l);
                SmartPtr<SharedImage> image(new SharedImage());
                image->allocate(level.size(), level.size(), kPixelFormatGrayscale, 16);
                for (int32_t y = 0; y < level.height(); ++y)
                    std::memcpy(image->pixels() + int64_t(y) * image->stride(), level.row(y), size_t(level.width()));
                levels.back().push_back(image);
            }
        }
    }
    // Out along the orbit and back, again and again.
    int32_t frameAt(int64_t step) const
    {
        const int64_t period = 2 * (count - 1);
        const int64_t k = step % period;
        return int32_t(k < count ? k : period - k);
    }
};

OrbitFrames& TheOrbit()
{
    static OrbitFrames frames;
    return frames;
}

struct MappingCoreScene
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> mapperNode;
    SLAMMapper* mapper = nullptr;
    SmartPtr<SlamContext> context;
    std::unique_ptr<SLAMTrackingCore> core;
    CameraFrameData frameData;
    KitVector<SmartPtr<SharedImage>> levelImages;
    int64_t time = 0;
    int64_t steps = 0;

    // tasks: the mapper's tasks on for the first pass; timedTasks: on after
    // it.
    MappingCoreScene(bool tasks, bool timedTasks)
    {
        OrbitFrames& orbit = TheOrbit();
        RegisterNodeFactories(*graph);
        for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
            graph->registerFactory(SLAMModule::createNodeFactory(i));
        context = SlamContextOf(graph.get(), "default");
        SLAMConfiguration& settings = context->configuration();
        settings.pointSelectionSeed = 1;
        settings.mapInit.mode = SLAMMapInitializer::kInitTwoView;
        settings.keyframeSelection.framesPerSecond = 30.0f;
        mapperNode = graph->createNode("SLAMMapper", nullptr);
        mapper = TypeCast<SLAMMapper>(mapperNode->node());
        if (!tasks)
            mapper->findInterface<ISLAMMapper>()->setTasksEnabled(0);
        SLAMMapperBackend& backend = *mapper->core()->backend();
        const MapHandle map = backend.mapStore().createMap()->handle();
        backend.visitMap(map, [&](SLAMMap& m) { m.calibration.assign(orbit.camera); });
        auto* activate = new MapCommandActivateMap();
        activate->map = map;
        backend.enqueueCommand(activate, true);
        core = std::make_unique<SLAMTrackingCore>(context.get());
        core->start();
        core->setCalibration(orbit.camera);
        core->attachMapper(mapper);
        core->setActiveMap(uint16_t(map & 0xFFFF), uint16_t(map >> 16));
        const int32_t levels = int32_t(orbit.levels[0].size());
        frameData.configure("camera", KitSize{int32_t(orbit.camera.width), int32_t(orbit.camera.height)}, levels,
                            levels);
        for (int32_t tries = 0; tries < 5000 && !core->isMapReady(); ++tries)
            usleep(1000);
        // The first pass out starts the map and grows it.
        while (steps < orbit.count)
            step();
        if (tasks && !timedTasks)
            mapper->findInterface<ISLAMMapper>()->setTasksEnabled(0);
    }
    ~MappingCoreScene()
    {
        core.reset();
        mapperNode = nullptr;
        graph->tearDown();
    }

    // The next frame into the core; its thread CPU seconds there.
    double step()
    {
        const int32_t k = TheOrbit().frameAt(steps++);
        const KitTimestamp t = KitTimestamp::fromNanoseconds(time += 33333333);
        for (const SmartPtr<SharedImage>& image : TheOrbit().levels[size_t(k)])
            orvex::test::PublishCameraImage(*graph, image.get(), t);
        double seconds = 0;
        if (frameData.fetch(*graph, KitTimestamp::fromNanoseconds(time - 1)))
        {
            levelImages.clear();
            for (const SmartPtr<AttributeImage>& level : frameData.levelAttributes())
                levelImages.pushBack(SmartPtr<SharedImage>(level->getImage()));
            const double started = ThreadSeconds();
            core->processFrame(frameData, levelImages, nullptr, nullptr, nullptr, nullptr, nullptr);
            seconds = ThreadSeconds() - started;
        }
        levelImages.clear();
        graph->store().purge(graph->store().sequence());
        return seconds;
    }
};

void MappingCoreFrames(benchmark::State& state, bool tasks, bool timedTasks)
{
    MappingCoreScene s(tasks, timedTasks);
    double tracked = 0, frames = 0;
    // Where a frame's time goes, as the front end's result records it (the
    // map tracker, the candidates for new points, the keyframe request).
    double mapTracking = 0, candidates = 0, keyframes = 0;
    const SLAMFrontEnd& frontEnd = *s.core->frontEnd();
    for (auto _ : state)
    {
        state.SetIterationTime(s.step());
        const int32_t now = s.core->state();
        tracked += now >= 1 && now <= 4 ? 1 : 0;
        ++frames;
        const TrackerTimings& times = frontEnd.frameResult().tracker;
        mapTracking += times.mapTrackingTime;
        candidates += times.imagePointTrackingTime;
        keyframes += times.keyframeCreationTime;
    }
    if (frames > 0)
    {
        state.counters["mapTrackingMs"] = 1000 * mapTracking / frames;
        state.counters["candidatesMs"] = 1000 * candidates / frames;
        state.counters["keyframeMs"] = 1000 * keyframes / frames;
    }
    // The share of the timed frames tracked against the map.
    state.counters["tracked"] = frames > 0 ? tracked / frames : 0.0;
    state.counters["keyframes"] = double(frontEnd.mapInfo().keyframeCount);
    state.counters["points"] = double(frontEnd.mapInfo().pointCount);
}

void BM_TrackingCoreOrbitMapping(benchmark::State& state)
{
    MappingCoreFrames(state, true, true);
}
BENCHMARK(BM_TrackingCoreOrbitMapping)->UseManualTime()->Apply(orvex::bench::MeasureIterations<356, 3>);

void BM_TrackingCoreOrbitTasksOff(benchmark::State& state)
{
    MappingCoreFrames(state, false, false);
}
BENCHMARK(BM_TrackingCoreOrbitTasksOff)->UseManualTime()->Apply(orvex::bench::MeasureIterations<356, 3>);

// The map grown by the first pass as in the mapping run, then the tasks off:
// the same frames on the same map with the candidates of its keyframes
// followed, no keyframe made and nothing adjusted.
void BM_TrackingCoreOrbitGrownTasksOff(benchmark::State& state)
{
    MappingCoreFrames(state, true, false);
}
BENCHMARK(BM_TrackingCoreOrbitGrownTasksOff)->UseManualTime()->Apply(orvex::bench::MeasureIterations<356, 3>);

// The core's front end on the same frames, each an input made beforehand
// (its pyramid shared, the image its first level), as the core makes them.
void BM_FrontEndOrbitTasksOff(benchmark::State& state)
{
    MappingCoreScene s(false, false);
    OrbitFrames& orbit = TheOrbit();
    std::vector<SLAMFrameInput> inputs(size_t(orbit.count));
    for (int32_t k = 0; k < orbit.count; ++k)
    {
        SLAMFrameInput& input = inputs[size_t(k)];
        input.pyramid = std::make_shared<ImagePyramid>(orbit.frames[size_t(k)]);
        const ImageBuffer& level = input.pyramid->level(0);
        input.image.wrap(level.pixels(), level.bufferSize(), level.stride());
        input.image.resize(level.size(), 1, false);
    }
    SLAMFrontEnd& frontEnd = *s.core->frontEnd();
    for (auto _ : state)
    {
        SLAMFrameInput& input = inputs[size_t(orbit.frameAt(s.steps++))];
        const double started = ThreadSeconds();
        orvex::bench::KeepValue(frontEnd.processFrame(input, nullptr));
        state.SetIterationTime(ThreadSeconds() - started);
    }
    state.counters["state"] = double(frontEnd.state());
}
BENCHMARK(BM_FrontEndOrbitTasksOff)->UseManualTime()->Apply(orvex::bench::MeasureIterations<356, 3>);

// The selector's share of the mapping frames: each iteration's time is the
// decision's as the frame's result records it.
void BM_SelectorDecisionOrbitMapping(benchmark::State& state)
{
    MappingCoreScene s(true, true);
    double decided = 0;
    for (auto _ : state)
    {
        s.step();
        const float seconds = s.core->frontEnd()->frameResult().keyframeDecisionTime;
        decided += seconds > 0 ? 1 : 0;
        state.SetIterationTime(seconds);
    }
    state.counters["timedDecisions"] = decided;
}
BENCHMARK(BM_SelectorDecisionOrbitMapping)->UseManualTime()->Apply(orvex::bench::MeasureIterations<356, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_TrackingCoreOrbitMapping/manual_time", "BM_TrackingCoreOrbitGrownTasksOff/manual_time",
                          1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_TrackingCoreOrbitTasksOff/manual_time", "BM_FrontEndOrbitTasksOff/manual_time", 1.1);
ORVEX_BENCH_TARGET_WITHIN("BM_SelectorDecisionOrbitMapping/manual_time", "BM_TrackingCoreOrbitMapping/manual_time",
                          0.05);
