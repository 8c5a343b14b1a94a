// The text tracker's per-frame work against plain baselines of the same run:
// - the text node's input on a frame it decides not to read (the newest
//   camera image, the focus checks, the frame monitor, the decision) within
//   1.3x of the frame monitor's step alone on the same frames;
// - the text targets' update of 10 tracked targets holding 30 words (poses
//   taken, words projected against the regions, 30 results filled and given
//   back) within 2x of composing and projecting the same words' corners in a
//   plain loop, with no malloc once warm;
// - the region stage (flood, boxes, trees and the picked regions'
//   evaluation) of a textured camera frame with two processors ("arignp"
//   2) within 0.8x of one processor;
// - a word attribute acquired from a warm pool (which stamps its creation),
//   filled as the text node fills it (with its reading's creation time) and
//   released back within 1.5x of copying the same fields into a plain
//   record, with no malloc once warm;
// - the line workers of 12 printed lines with two processors ("arignp" 2,
//   the process held to two cores) within 0.7x of one processor.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "Tracking/TextDetection/Detector/TextDetector.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"
#include "Tracking/TextDetection/Detector/TextRecoNode.h"
#include "Tracking/TextDetection/Hooks/AttributeWord.h"
#include "Tracking/TextDetection/Hooks/TextTargetGeometry.h"
#include "Tracking/TextDetection/Hooks/TextTargetManager.h"
#include "Tracking/TextModels/BuiltInTextModels.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/MallocCounting.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/ProcessorCount.h"
#include "tests/support/TextTargetFakes.h"
#include "tests/support/WarpedFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::TextDetection;

orvex::bench::EngineMemory g_EngineMemory;
constexpr int kTargets = 10, kWordsPerTarget = 3;

// A textured view (the warped frames' clutter) that never changes.
std::vector<uint8_t> ViewPixels()
{
    orvex::test::WarpOptions options;
    options.seed = 5;
    return orvex::test::RenderTargets({}, orvex::test::WarpCamera(), options).pixels;
}

void Publish(NodeGraph& graph)
{
    const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
    publishCameraCalibration(&graph, size, principal, focal, distortion, "camera-back");
}

// A feed of the view with the text node behind it (reading switched off, as
// a frame it decides not to read), or with the frame monitor alone.
struct Feed
{
    explicit Feed(bool withNode) : pixels(ViewPixels())
    {
        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        graph->registerFactory(MakeTextRecoNodeFactory());
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, "camera-back", KitSize{640, 480}, [this](uint8_t* out, int32_t w, int32_t h, int32_t stride, int64_t) {
                for (int32_t y = 0; y < h; ++y)
                    std::memcpy(out + static_cast<int64_t>(stride) * y, pixels.data() + static_cast<int64_t>(w) * y,
                                static_cast<size_t>(w));
            });
        Publish(*graph);
        if (withNode)
        {
            inode = SmartPtr<INode>(graph->createNode("TextReco", nullptr));
            ConnectNodes(feeder->feedNode(), inode.get());
            auto* node = static_cast<TextRecoNode*>(inode->node());
            node->findInterface<ITracker>()->start();
            node->findInterface<IVisionTracker>()->setCalibration(nullptr);
            node->config().recognitionEnabled = false;
        }
        else
        {
            monitor = std::make_unique<MotionStateTracker>(40);
            monitor->frameSource = &source;
            monitor->setFractions(0.25f, 0.5f, 0.5f);
            monitor->detectionInterval = 0.2f;
            monitor->minFramesBetweenDetections = 7;
            source.setSource(graph.get());
            source.configureLevels(KitString("camera-back"), KitSize{640, 480});
            monitor->setMaskSize(640, KitSize{640, 480});
        }
    }
    ~Feed()
    {
        if (inode)
            inode->node()->findInterface<ITracker>()->stop();
    }
    void step()
    {
        feeder->step();
        if (monitor)
            monitor->processFrame();
        // The store keeps what the next frames need.
        graph->store().purge(graph->store().sequence() > 64 ? graph->store().sequence() - 64 : 0);
    }

    std::vector<uint8_t> pixels;
    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> inode;
    FramePyramidSource source;
    std::unique_ptr<MotionStateTracker> monitor;
};

void BM_MonitorStepAlone(benchmark::State& state)
{
    Feed feed(false);
    for (auto _ : state)
        feed.step();
}
BENCHMARK(BM_MonitorStepAlone)->Apply(orvex::bench::Measure<500, 3>);

void BM_TextNodeInputNotReading(benchmark::State& state)
{
    Feed feed(true);
    auto* node = static_cast<TextRecoNode*>(feed.inode->node());
    for (auto _ : state)
        feed.step();
    if (node->recognitionCount() != 0)
        state.SkipWithError("the node read a frame");
}
BENCHMARK(BM_TextNodeInputNotReading)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_TextNodeInputNotReading", "BM_MonitorStepAlone", 1.3);

// Ten targets of three words each, made through readings as the text node
// publishes them, all tracked in the frame.
struct Targets
{
    Targets()
    {
        graph = SmartPtr<NodeGraph>(NodeGraph::create());
        RegisterAttributeFactories(graph->attributePool());
        graph->attributePool().registerFactory(new TypedAttributeFactory<AttributeWord>());
        Publish(*graph);
        ids.setReuse(true);
        targets.setGraph(graph.get(), KitString("camera-back"));
        targets.setTracker(&node->face, &pool);
        targets.setIdAllocator(&ids);
        targets.createDataSet();
        loupe = SmartPtr<SharedImage>(SharedImage::create(KitSize{320, 240}, kPixelFormatGrayscale, 128));
        for (int t = 0; t < kTargets; ++t)
        {
            std::vector<SmartPtr<AttributePose>> seen;
            for (int k = 0; k < t; ++k)
                seen.push_back(pose(k, t + 1));
            for (int w = 0; w < kWordsPerTarget; ++w)
                reading(t + 1, 40 + 180 * w, 40 + 40 * t, seen);
            KitVector<SmartPtr<Internal::Result>> results;
            targets.update(graph->store(), results, Time(t + 1));
        }
        for (int k = 0; k < kTargets; ++k)
            frame.push_back(pose(k, kTargets + 1));
        for (const TextTarget* target : targets.targets())
        {
            for (const TextTargetWord* word : target->words)
            {
                words.push_back(word);
                targetPoses.push_back(frame[0]->pose());  // every target at the same pose
            }
        }
        camera.width = 640;
        camera.height = 480;
        camera.focalX = camera.focalY = 500;
        camera.principalX = 320;
        camera.principalY = 240;
    }
    static KitTimestamp Time(int64_t t) { return KitTimestamp::fromNanoseconds(t * 33'333'333); }
    SmartPtr<AttributePose> pose(int index, int64_t t)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "TextRecoTarget%d", index);
        SmartPtr<AttributePose> p(graph->attributePool().acquire<AttributePose>());
        const float values[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 500};
        p->setPose(values);
        p->setName(name);
        p->setSource("DuridazAZO5");
        p->setFlags(4);
        p->setPayload(TaggedByteArray(name, static_cast<uint16_t>(targets.dataSetId())));
        p->setDataTime(Time(t));
        graph->store().publish(p.get());
        return p;
    }
    void reading(int64_t t, int32_t x, int32_t y, const std::vector<SmartPtr<AttributePose>>& seen)
    {
        auto* word = graph->attributePool().acquire<AttributeWord>();
        word->setName("WordResults");
        word->setSource("TextReco");
        word->setWord(KitWideString::fromChars("harbour"));
        word->setKind(1);
        const int32_t box[4] = {x, x + 120, y, y + 30};
        word->setBox(box);
        Matrix34F placed{};
        placed.data[0] = placed.data[5] = placed.data[10] = 1;
        placed.data[3] = x + 60.0f - 320;
        placed.data[7] = 240 - (y + 15.0f);
        word->setPose(placed);
        word->setSize(Vec2F{{120, 30}});
        word->setImageSize(640, 480);
        word->setLoupe(loupe.get());
        for (const SmartPtr<AttributePose>& p : seen)
            word->addTrackedPose(p.get());
        word->setDataTime(Time(t));
        graph->store().publish(word);
    }

    SmartPtr<NodeGraph> graph;
    SmartPtr<orvex::test::FakeTextTrackerNode> node{new orvex::test::FakeTextTrackerNode()};
    KitIdPool ids;
    WordResultPool pool;
    SmartPtr<SharedImage> loupe;
    TextTargetManager targets;
    std::vector<SmartPtr<AttributePose>> frame;
    std::vector<const TextTargetWord*> words;
    std::vector<const float*> targetPoses;
    CameraCalibration camera;
};

void BM_ProjectThirtyWordsPlainly(benchmark::State& state)
{
    static Targets scene;
    const PixelBounds region{0, 640, 0, 480};
    for (auto _ : state)
    {
        int32_t visible = 0;
        for (size_t i = 0; i < scene.words.size(); ++i)
        {
            float pose[12];
            ComposeWordPose(scene.targetPoses[i], scene.words[i]->pose, pose);
            Vec2F corners[4];
            if (ProjectWordCorners(pose, scene.words[i]->size, scene.camera, corners))
                visible += BoundsMeetRegion(BoundsOf(corners), region);
        }
        orvex::bench::KeepValue(visible);
    }
}
BENCHMARK(BM_ProjectThirtyWordsPlainly)->Apply(orvex::bench::Measure<300, 3>);

void BM_UpdateTenTargetsThirtyWords(benchmark::State& state)
{
    static Targets scene;
    KitVector<SmartPtr<Internal::Result>> results;
    results.reserve(64);
    const KitTimestamp now = Targets::Time(kTargets + 1);
    auto once = [&] {
        scene.targets.update(scene.graph->store(), results, now);
        for (const SmartPtr<Internal::Result>& result : results)
            scene.pool.release(TypeCast<WordResultImpl>(result.get()));
        const uint64_t count = results.size();
        results.truncate(0);
        return count;
    };
    for (int i = 0; i < 3; ++i)
        once();
    const uint64_t before = orvex::bench::MallocCount();
    uint64_t reported = 0;
    for (auto _ : state)
        reported = once();
    if (orvex::bench::MallocCount() != before)
        state.SkipWithError("the update allocated once warm");
    if (reported != static_cast<uint64_t>(kTargets * kWordsPerTarget))
        state.SkipWithError("not every word was reported");
}
BENCHMARK(BM_UpdateTenTargetsThirtyWords)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateTenTargetsThirtyWords", "BM_ProjectThirtyWordsPlainly", 2.0);

// The region stage of one processor count on the textured view.
struct RegionStage
{
    explicit RegionStage(int processors)
    {
        {
            // The flood engine reads the count when the frame size makes it,
            // the workers' stage when it is made: both under the scope.
            const orvex::test::ProcessorCountScope count(processors);
            extractor = std::make_unique<MserRegionExtractor>(BuiltInTextModels::region());
            extractor->configure(640, 480);
        }
        if (extractor->processorCount != processors)
            std::abort();
        const std::vector<uint8_t> pixels = ViewPixels();
        if (!ByteImage::create(view, 640, 480))
            std::abort();
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(view.row(y), pixels.data() + static_cast<size_t>(y) * 640, 640);
    }
    int64_t run()
    {
        KitVector<VRIX::TextRegion*> dark, bright;
        extractor->detect(view, dark, bright);
        const int64_t found = static_cast<int64_t>(dark.size() + bright.size());
        for (auto* list : {&dark, &bright})
            for (VRIX::TextRegion* r : *list)
                delete r;
        return found;
    }
    std::unique_ptr<MserRegionExtractor> extractor;
    ByteImage view;
};

void BM_RegionStageOneProcessor(benchmark::State& state)
{
    static RegionStage stage(1);
    int64_t found = 0;
    for (auto _ : state)
        found = stage.run();
    state.counters["regions"] = static_cast<double>(found);
}
BENCHMARK(BM_RegionStageOneProcessor)->Apply(orvex::bench::Measure<500, 3>);

void BM_RegionStageTwoProcessors(benchmark::State& state)
{
    static RegionStage stage(2);
    static RegionStage reference(1);
    // The threads' picks are the one-processor picks.
    if (stage.run() != reference.run())
        state.SkipWithError("two processors picked other regions");
    for (auto _ : state)
        orvex::bench::KeepValue(stage.run());
}
BENCHMARK(BM_RegionStageTwoProcessors)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_RegionStageTwoProcessors", "BM_RegionStageOneProcessor", 0.8);

// One word's fields as the text node fills them (source, name, text, kind,
// creation time, data time, box, size, source image, pose, image size,
// frame attributes, letter mask, letter boxes).
struct WordFields
{
    WordFields()
        : text(KitWideString::fromUnits(u"harbour")),
          mask(SharedImage::create(KitSize{64, 48}, kPixelFormatGrayscale, 16)),
          loupe(SharedImage::create(KitSize{320, 240}, kPixelFormatGrayscale, 16)),
          framePose(new AttributePose(nullptr, 0))
    {
        for (int i = 0; i < 7; ++i)
            letters.pushBack(Vec4F{{i / 7.0f, (i + 1) / 7.0f, 0, 1}});
        pose.data[0] = pose.data[5] = pose.data[10] = 1;
        pose.data[11] = 500;
    }
    KitWideString text;
    int32_t box[4] = {100, 200, 100, 130};
    KitVector<Vec4F> letters;
    Matrix34F pose{};
    Vec2F size{{100, 30}};
    KitTimestamp dataTime = KitTimestamp::fromNanoseconds(33'333'333);
    SmartPtr<SharedImage> mask, loupe;
    SmartPtr<AttributePose> framePose;
};

// The same fields copied into a record that keeps its storage.
struct PlainWord
{
    KitString source, name;
    KitTimestamp creation, data;
    KitWideString text;
    int32_t kind = 0;
    int32_t box[4] = {};
    KitVector<Vec4F> letters;
    SmartPtr<SharedImage> mask, loupe;
    int32_t imageSize[2] = {};
    KitVector<SmartPtr<BaseAttribute>> framePoses;
    Matrix34F pose{};
    Vec2F size{};
};

void BM_CopyWordFieldsPlainly(benchmark::State& state)
{
    static WordFields fields;
    PlainWord word;
    auto once = [&] {
        word.source = "TextReco";
        word.name = "WordResults";
        word.text = fields.text;
        word.kind = 1;
        word.creation = KitTimestamp::now();
        word.data = fields.dataTime;
        std::memcpy(word.box, fields.box, sizeof(word.box));
        word.letters = fields.letters;
        word.mask = fields.mask;
        word.loupe = fields.loupe;
        word.imageSize[0] = 640;
        word.imageSize[1] = 480;
        word.framePoses.pushBack(SmartPtr<BaseAttribute>(fields.framePose.get()));
        word.pose = fields.pose;
        word.size = fields.size;
        orvex::bench::KeepValue(word.letters.size());
        // What the pool's reset lets go.
        word.text.assignUnits(u"", 0);
        word.letters.truncate(0);
        word.framePoses.truncate(0);
        word.mask.reset();
        word.loupe.reset();
    };
    for (int i = 0; i < 3; ++i)
        once();
    const uint64_t before = orvex::bench::MallocCount();
    for (auto _ : state)
        once();
    if (orvex::bench::MallocCount() != before)
        state.SkipWithError("the plain copy allocated once warm");
}
BENCHMARK(BM_CopyWordFieldsPlainly)->Apply(orvex::bench::Measure<300, 3>);

void BM_WordAttributeFromWarmPool(benchmark::State& state)
{
    static WordFields fields;
    static AttributePool pool;
    static const bool registered = pool.registerFactory(new AttributeWordFactory());
    // The node stamps a reading's words with one creation time read once.
    const KitTimestamp created = KitTimestamp::now();
    auto once = [&] {
        SmartPtr<AttributeWord> word(pool.acquire<AttributeWord>());
        word->setSource("TextReco");
        word->setName("WordResults");
        word->setWord(fields.text);
        word->setKind(1);
        word->setCreationTime(created);
        word->setDataTime(fields.dataTime);
        word->setBox(fields.box);
        word->setSize(fields.size);
        word->setLoupe(fields.loupe.get());
        word->setPose(fields.pose);
        word->setImageSize(640, 480);
        word->addTrackedPose(fields.framePose.get());
        word->setLetterMask(fields.mask.get());
        word->setLetterBoxes(fields.letters);
        orvex::bench::KeepValue(word->getLetterBoxes().size());
    };
    for (int i = 0; i < 3 && registered; ++i)
        once();
    const uint64_t before = orvex::bench::MallocCount();
    for (auto _ : state)
        once();
    if (orvex::bench::MallocCount() != before)
        state.SkipWithError("the word attribute allocated once warm");
}
BENCHMARK(BM_WordAttributeFromWarmPool)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_WordAttributeFromWarmPool", "BM_CopyWordFieldsPlainly", 1.5);

// 12 lines of 14 dark glyphs, 30 rows high, on a light 640 x 480 frame, as
// the detector hands them to its line workers; each run starts from the
// lines' geometry as found (a worker moves a line's top).
struct PrintedLines
{
    static constexpr int32_t kLines = 12, kGlyphs = 14;

    explicit PrintedLines(int processors)
    {
        {
            const orvex::test::ProcessorCountScope count(processors);
            detector.reset(TextDetector::create());
        }
        if (!detector || detector->processorCount != processors || !ByteImage::create(image, 640, 480))
            std::abort();
        image.fill(210);
        for (int32_t line = 0; line < kLines; ++line)
        {
            const int32_t top = 20 + 38 * line;
            auto* block = new TextBlock();
            TextBlock::init(*block);
            for (int32_t k = 0; k < kGlyphs; ++k)
            {
                const int32_t x0 = 24 + 42 * k;
                auto* r = new VRIX::TextRegion();
                VRIX::TextRegion::init(*r);
                for (int32_t y = top + 2; y <= top + 27; ++y)
                    for (int32_t x = x0 + (y % 3); x <= x0 + 24; ++x)
                    {
                        image.row(y)[x] = 50;
                        r->pixels.pushBack(VRIX::TextRegionPoint{x, y});
                    }
                regions.push_back(std::unique_ptr<VRIX::TextRegion>(r));
                block->regions.pushBack(r);
            }
            block->valid = 1;
            block->polarity = 1;
            block->meanStrokeRatio = 0.3f;
            TextLineGeometry& g = block->geometry;
            g.topC0 = static_cast<float>(top);
            g.topC1 = 0.01f;
            g.bottomC0 = static_cast<float>(top + 30);
            g.bottomC1 = 0.01f;
            g.xLeft[0] = 20;
            g.xRight[0] = 610;
            g.rectX = 20;
            g.rectY = top;
            g.rectWidth = 591;
            g.rectHeight = 37;
            g.updateCorners();
            found.push_back(g);
            blocks.pushBack(block);
        }
    }
    ~PrintedLines()
    {
        for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
            node->item->regions.clear();
        DestroyBlocks(blocks);
    }
    int64_t run()
    {
        uint64_t i = 0;
        for (auto* node = blocks.first(); node != blocks.end(); node = node->next, ++i)
        {
            node->item->valid = 1;
            node->item->geometry = found[i];
        }
        detector->runBlockJobs(image, blocks);
        int64_t columns = 0;
        for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
            columns += node->item->valid ? node->item->textMask.width : 0;
        return columns;
    }
    std::unique_ptr<TextDetector> detector;
    ByteImage image;
    std::vector<std::unique_ptr<VRIX::TextRegion>> regions;
    std::vector<TextLineGeometry> found;
    TextBlockList blocks;
};

// Holds the process (threads started meanwhile inherit it) to the first two
// processors it may use, both line benchmarks alike.
class TwoCores
{
public:
    TwoCores()
    {
        m_Held = sched_getaffinity(0, sizeof(m_Previous), &m_Previous) == 0;
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, kept = 0; m_Held && cpu < CPU_SETSIZE && kept < 2; ++cpu)
            if (CPU_ISSET(cpu, &m_Previous))
            {
                CPU_SET(cpu, &two);
                ++kept;
            }
        m_Held = m_Held && CPU_COUNT(&two) == 2 && sched_setaffinity(0, sizeof(two), &two) == 0;
    }
    ~TwoCores()
    {
        if (m_Held)
            sched_setaffinity(0, sizeof(m_Previous), &m_Previous);
    }
    bool held() const { return m_Held; }

private:
    cpu_set_t m_Previous;
    bool m_Held = false;
};

void BM_TwelveLinesOneProcessor(benchmark::State& state)
{
    static PrintedLines lines(1);
    const TwoCores cores;
    if (!cores.held())
        state.SkipWithError("two processors could not be held");
    int64_t columns = 0;
    for (auto _ : state)
        columns = lines.run();
    state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(BM_TwelveLinesOneProcessor)->Apply(orvex::bench::Measure<300, 3>);

void BM_TwelveLinesTwoProcessors(benchmark::State& state)
{
    static PrintedLines lines(2);
    static PrintedLines reference(1);
    const TwoCores cores;
    if (!cores.held())
        state.SkipWithError("two processors could not be held");
    // Every line normalised, as on one processor.
    const int64_t columns = lines.run();
    if (columns == 0 || columns != reference.run())
        state.SkipWithError("two processors normalised other lines");
    for (auto _ : state)
        orvex::bench::KeepValue(lines.run());
}
BENCHMARK(BM_TwelveLinesTwoProcessors)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_TwelveLinesTwoProcessors", "BM_TwelveLinesOneProcessor", 0.7);
}
