// The line mapper's two heavy steps, one core, each beside the nearest plain
// work in the same run (measured and reported; the region growing and the
// epipolar profiles have no baseline doing the same work):
// - LineSegmentDetector::detect on a rendered 320 x 240 keyframe of the
//   boxes' scene (half resolution, refined at full) against one 3 x 3 Sobel
//   pass over the same image.
// - LineMapBuilder::processKeyframe on the eleventh keyframe of the orbit
//   (its segments against every keyframe in reach, candidates checked in
//   up to 10 views) against the guided searches of the lines it accepted
//   in ten keyframes' views alone (a rejected candidate's search stops at
//   the first view that misses it, so the step makes about as many).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/ImagePrimitives/LinePrimitives.h"
#include "Tracking/SLAMMapper/LineMapping/LineMapperTask.h"
#include "Tracking/SLAMTracking/MapTracking/MapLineTracker.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/LineMapRig.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

struct DetectionScene
{
    DetectionScene()
        : camera(SlamHalfCamera(SlamCamera(false))),
          pyramid(RenderPyramid(MakeLineBoxScene().scene, camera, OrbitPoses(1, 30, 0)[0]))
    {
    }
    CameraCalibration camera;
    ImagePyramid pyramid;
};
DetectionScene& Detection()
{
    static DetectionScene scene;
    return scene;
}

void BM_LineSegmentDetect320x240(benchmark::State& state)
{
    DetectionScene& scene = Detection();
    LineSegmentDetector detector(320, 240, LineMappingConfig(), true);
    for (auto _ : state)
    {
        detector.detect(scene.pyramid.level(0), &scene.pyramid.level(1));
        orvex::bench::KeepValue(detector.results().size());
    }
    state.counters["segments"] = static_cast<double>(detector.results().size());
}
BENCHMARK(BM_LineSegmentDetect320x240)->Apply(orvex::bench::Measure<300, 3>);

void BM_SobelPass320x240(benchmark::State& state)
{
    const ImageBuffer& image = Detection().pyramid.level(0);
    std::vector<int16_t> dx(320 * 240), dy(320 * 240);
    for (auto _ : state)
    {
        orvex::ipp::SobelGradients3x3(image.pixels(), 320, 240, image.stride(), dx.data(), dy.data(), 320);
        orvex::bench::KeepValue(dx.data());
    }
}
BENCHMARK(BM_SobelPass320x240)->Apply(orvex::bench::Measure<300, 3>);

// Ten keyframes of the orbit with their segments but no lines yet (a map
// the line mapper meets late), then the eleventh added with its segments
// detected and every record's geometry set, as a run leaves them before the
// builder; the step matches it against every keyframe in reach. Made anew
// for every measured step (the step changes the map), from renders made
// once.
struct MappingScene
{
    explicit MappingScene(const std::map<std::vector<float>, ImagePyramid>* renders)
    {
        if (renders != nullptr)
            rig.pyramids = *renders;
        // Detection without the mapping: the minimum never met.
        rig.state().minKeyframes = 100;
        rig.orbit(10, 10, 6);
        last = rig.addKeyframe(OrbitPoses(1, 70, 0)[0]);
        rig.run();
        rig.map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            for (LineSegment* record : keyframe->lineSegments)
                if (record->make(record->feature.get(), rig.map->calibration))
                    record->setCameraPose(keyframe->pose, keyframe->handle);
        });
    }
    void step() { rig.state().builder.processKeyframe(rig.map->calibration, *last, rig.map->keyframes); }
    LineMapRig rig;
    Keyframe* last = nullptr;
};
MappingScene& Mapping()
{
    static MappingScene scene(nullptr);
    return scene;
}

void BM_LineMapBuilderProcessKeyframe(benchmark::State& state)
{
    const std::map<std::vector<float>, ImagePyramid>& renders = Mapping().rig.pyramids;
    uint64_t lines = 0, segments = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<MappingScene>(&renders);
        state.ResumeTiming();
        scene->step();
        state.PauseTiming();
        lines = scene->rig.lineCount();
        segments = scene->last->lineSegments.size();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_LineMapBuilderProcessKeyframe)->Apply(orvex::bench::MeasureIterations<10, 3>);

void BM_GuidedSearchesInTheViews(benchmark::State& state)
{
    // The keyframe's step done once: its lines in the map.
    static MappingScene& scene = [](MappingScene& made) -> MappingScene& {
        made.step();
        return made;
    }(*new MappingScene(&Mapping().rig.pyramids));
    MapLineTracker tracker;
    tracker.setCalibration(scene.rig.map->calibration);
    // Ten views: the other keyframes nearest the last.
    std::vector<SmartPtr<Keyframe>> views;
    scene.rig.map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        if (keyframe.get() != scene.last && views.size() < 10)
            views.push_back(keyframe);
    });
    std::vector<ControllerMapLine> lines;
    scene.rig.map->lines.forEach([&](const SmartPtr<MapLine>& line) {
        ControllerMapLine searched;
        for (int i = 0; i < 3; ++i)
        {
            searched.start[i] = line->geometry.start[i];
            searched.end[i] = line->geometry.end[i];
        }
        SmartPtr<LineSegment2D> expected(new LineSegment2D());
        if (!line->segments.empty() && line->segments[0]->feature)
        {
            expected->normalX = line->segments[0]->feature->third[0];
            expected->normalY = line->segments[0]->feature->third[1];
        }
        searched.observations.pushBack(expected);
        lines.push_back(std::move(searched));
    });
    for (auto _ : state)
    {
        int32_t found = 0;
        for (const SmartPtr<Keyframe>& view : views)
        {
            float pose[12];
            view->pose.matrix(pose);
            for (const ControllerMapLine& line : lines)
            {
                LineSegment2D out;
                found += tracker.searchEdge(line, pose, view->pyramid->level(0), 3, 5, 100, out, 0.86f, nullptr);
            }
        }
        orvex::bench::KeepValue(found);
    }
    state.counters["searches"] = static_cast<double>(views.size() * lines.size());
}
BENCHMARK(BM_GuidedSearchesInTheViews)->Apply(orvex::bench::Measure<300, 3>);
}
