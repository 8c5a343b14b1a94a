// The natural-feature tracker node's per-frame hand-over and its data sets'
// readers in the same run as their budgets:
// - merging 50 published poses and handing them over to two data sets of
//   100 image targets each (with the frame's end: hypotheses consumed,
//   untracked targets reported) within 50 us per frame, with no malloc once
//   warm (the frame's end tries the 30 targets on an empty frame);
// - reading the description and "config.info" of 100 targets within 10 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/MallocCounting.h"
#include "tests/support/DatasetWriter.h"

namespace
{
// Times a node's frame hand-over and the reading of its data set files, each next to a spin of
// fixed length. The first scene builds a graph, a node and two data sets, gathers its pose inputs
// once and then replays the same frame over them, so the measured frames publish and gather
// nothing. The second writes its files once and reads them back in each iteration into the same
// objects. Both scenes are built on the first call and kept, because the benchmark library may
// call a function several times with different iteration counts. Setup failures are collected in
// flags or seen through counts, and end the run as an error.
orvex::bench::EngineMemory g_EngineMemory;

constexpr int kTargets = 100;

// A node with two active data sets of run-time targets and 50 pose inputs
// gathered: 20 targets of slot 0 with a detection and a prediction each, 10
// of slot 1 with a detection.
struct HandOverScene
{
    // The order matters: the factory has to be registered before the graph can create a node by
    // that name, the engine is started before data sets are made, and the inputs are gathered
    // last, once all poses are published. The image is flat grey, 64 x 48 bytes of value 128.
    HandOverScene() : graph(VRIX::NodeGraph::create()), pixels(64 * 48, 128)
    {
        graph->registerFactory(new VRIX::TypedNodeFactory<VRIX::DuridazAZO5>("DuridazAZO5"));
        node = VRIX::SmartPtr<VRIX::INode>(graph->createNode("DuridazAZO5", nullptr));
        // A plain pointer into the node, valid only as long as `node` holds its reference.
        tracker = static_cast<VRIX::DuridazAZO5*>(node->node());
        tracker->initEngine();
        const VRIX::ImageBuffer image(pixels.data(), VRIX::KitSize{64, 48}, 64);
        const float size[2] = {1.0f, 0.75f};
        for (int32_t slot = 0; slot < 2; ++slot)
        {
            VRIX::IDataSet* set = tracker->createDataSet(slot);
            auto* tracking = set->find<VRIX::IDuridazAZO5_DataSet>();
            for (int t = 0; t < kTargets; ++t)
            {
                const std::string name = "t" + std::to_string(t);
                // Both sets use the same names, "t0" to "t99", so a name alone does not identify a
                // target; the slot has to go with it.
                tracking->createImageTarget(name.c_str(), ("id-" + name).c_str(), size, image, VRIX::KitSize{64, 48},
                                            nullptr);
            }
            // Activation stands left of `&& ok`, so the second set is still activated when the
            // first one failed.
            ok = tracker->activateDataSet(set) && ok;
            sets.push_back(set);
        }
        // Nine values of an identity rotation, then the translation (0, 0, 1).
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
        auto publish = [&](const std::string& name, uint16_t slot, uint32_t flags, const char* source) {
            VRIX::SmartPtr<VRIX::AttributePose> attribute(graph->attributePool().acquire<VRIX::AttributePose>());
            attribute->setName(name.c_str());
            attribute->setSource(source);
            attribute->setFlags(flags);
            attribute->setPose(pose);
            // The payload carries the target's name and its slot: "t3" with slot 0 and "t3" with
            // slot 1 are poses of two different targets.
            attribute->setPayload(VRIX::TaggedByteArray(name.c_str(), slot));
            graph->store().publish(attribute.get());
        };
        for (int t = 0; t < 20; ++t)
        {
            // Two poses for one target under different sources and flags, which gives the merge
            // something to join.
            publish("t" + std::to_string(t), 0, 1, "DetectorNFT5");
            publish("t" + std::to_string(t), 0, 2, "MotionModel");
        }
        for (int t = 0; t < 10; ++t)
            publish("t" + std::to_string(t), 1, 1, "DetectorNFT5");
        tracker->gatherPoseInputs();
        // 20 targets with two poses and 10 with one make 50.
        ok = ok && tracker->poseInputs().size() == 50;
    }
    // Each set is deactivated while the node still exists and only then released. The node's
    // reference is dropped before the graph is torn down, after which `tracker` must not be used.
    ~HandOverScene()
    {
        for (VRIX::IDataSet* set : sets)
        {
            tracker->deactivateDataSet(set);
            VRIX::ReleaseReference(set);
        }
        node = nullptr;
        graph->tearDown();
    }
    // One frame's hand-over and end.
    void frame()
    {
        VRIX::FrameTracker& frames = *tracker->engine().frameTracker;
        for (VRIX::TrackingTargetSet* set : frames.slots())
        {
            // Merging runs once per slot, so it must leave an already merged list as it is. The 50
            // inputs become 30: the 20 pairs of slot 0 turn into 20 entries and the 10 of slot 1
            // stay single, since the same name in another slot is not joined.
            tracker->mergePoseInputs();
            tracker->handOver(*set);
        }
        frames.trackFrame(tracker->frameData(), nullptr, 1);
        // Comes after trackFrame, because which targets were lost is known only once the frame has
        // tried them.
        tracker->reportLostTargets();
    }

    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    VRIX::SmartPtr<VRIX::INode> node;
    VRIX::DuridazAZO5* tracker = nullptr;
    std::vector<uint8_t> pixels;
    // Each entry is a reference the scene owns and gives back in its destructor.
    std::vector<VRIX::IDataSet*> sets;
    // Collects failures of the constructor, which has no return value; the benchmark checks it
    // before running any frame.
    bool ok = true;
};

void BM_MergeAndHandOverFiftyPoses(benchmark::State& state)
{
    static HandOverScene* scene = new HandOverScene();
    if (!scene->ok)
    {
        state.SkipWithError("the scene was not built");
        return;
    }
    // Unmeasured frames let the lists and pools reach their working size before the malloc count
    // is taken.
    for (int i = 0; i < 4; ++i)
        scene->frame();
    const uint64_t mallocs = orvex::bench::MallocCount();
    for (auto _ : state)
        scene->frame();
    // Covers all iterations together, so a single allocation in any of them fails the run.
    if (orvex::bench::MallocCount() != mallocs)
        state.SkipWithError("the warm frame allocated");
    // The frame's end exchanges the tracked lists: the targets handed over
    // are in the previous ones, tried there (on the empty frame, not found).
    VRIX::FrameTracker& frames = *scene->tracker->engine().frameTracker;
    if (frames.slots().size() != 2 || frames.slots()[0]->imageTracked[1].size() != 20 ||
        frames.slots()[1]->imageTracked[1].size() != 10 || scene->tracker->poseInputs().size() != 30)
        state.SkipWithError("the poses were not handed over");
}
BENCHMARK(BM_MergeAndHandOverFiftyPoses)->Apply(orvex::bench::Measure<300, 3>);

void Budget50us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(Budget50us)->Apply(orvex::bench::Measure<300, 3>);

// A written description of 100 image targets and its "config.info".
struct WrittenFiles
{
    WrittenFiles()
    {
        // The tables are built before the writer gets the extractor, as the writer works with it
        // from then on.
        extractor.buildTables();
        orvex::test::DatasetWriter writer(extractor);
        for (int t = 0; t < kTargets; ++t)
        {
            orvex::test::DatasetTarget target;
            target.name = "target" + std::to_string(t);
            // Seeds 300 to 399, a different one for each target.
            target.seed = 300 + static_cast<uint32_t>(t);
            target.width = 16;
            target.height = 16;
            target.buttons = {{"b", "0 0.1 0.2 0"}};
            target.unpaddedSize = "16 12";
            writer.add(target);
        }
        // The process id keeps two runs at the same time from sharing a folder.
        folder = std::filesystem::temp_directory_path() / ("vrix-nft-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        description = (folder / "targets.xml").string();
        info = (folder / "config.info").string();
        Write(description, writer.description());
        Write(info, writer.info());
    }
    ~WrittenFiles()
    {
        // With an error code argument, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static void Write(const std::string& path, const std::string& text)
    {
        // Binary mode writes the text byte for byte. A failed open is passed over silently here,
        // so the benchmark has to check what it read.
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr)
        {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
    }
    VRIX::DetectionKeypointExtractor extractor;
    std::filesystem::path folder;
    std::string description, info;
};

void BM_ReadDescriptionAndInfoOfHundredTargets(benchmark::State& state)
{
    static WrittenFiles* written = new WrittenFiles();
    const VRIX::StoragePath description(written->description.c_str(), VRIX::kStorageFull);
    const VRIX::StoragePath info(written->info.c_str(), VRIX::kStorageFull);
    // The set and the table are reused, so each read has to replace the previous content: the
    // counts must be 100 again on the second pass, not 200.
    VRIX::SmartPtr<VRIX::DuridazAZO5_DataSet> set(new VRIX::DuridazAZO5_DataSet());
    VRIX::TargetInfoTable table;
    for (auto _ : state)
    {
        VRIX::KitInputFile* file = VRIX::StorageManager::instance().openFile(info, 0);
        // The info file is read only if the description was.
        const bool read = set->readDescription(description) && VRIX::readTargetInfoFile(file, table);
        // Closed before the result is checked, so leaving the loop early does not leak the file.
        if (file != nullptr)
            VRIX::KitInputFile::destroy(file);
        if (!read || table.size() != kTargets || set->imageTargetElementCount() != kTargets)
        {
            state.SkipWithError("the files were not read");
            break;
        }
    }
}
BENCHMARK(BM_ReadDescriptionAndInfoOfHundredTargets)->Apply(orvex::bench::Measure<300, 3>);

void Budget10ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(10));
}
BENCHMARK(Budget10ms)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_MergeAndHandOverFiftyPoses", "Budget50us", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ReadDescriptionAndInfoOfHundredTargets", "Budget10ms", 1.0);
}
