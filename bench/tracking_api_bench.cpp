// The per-frame objects of the public API: taking 100 image-target snapshots
// and 50 results from the state-object pool and giving them back, against
// new and delete of the same objects with the same copies, in the same run
// (the pool at least 1.5x faster); the state updater's frame over two active
// datasets of 50 image targets with 50 results, against a fixed 100 us
// (within, and allocating nothing once warm); the frame of 10 image targets
// with 4 virtual buttons each and a 6-part multi target, all with results,
// against a fixed 50 us (within; only the buttons' area copies allocate);
// the frame of 5 surfaces, 40 props and 30 words whose revisions and ids
// did not change, against the same 50 us (within, sharing every mesh with
// the frame before and allocating nothing once warm); and the load of a
// signed 16 MiB dataset against SHA-256 over the same
// bytes in memory (within 1.5x). The C interface's delivery of a State of 50
// results (10 with two buttons, 5 words) against a fixed 5 us, and of the
// same State with a 640 x 480 RGB888 image against memcpy of its 921,600
// bytes (within 1.3x); a camera context's report of a frame with two
// trackers' results against a fixed 20 us; all three with no malloc once
// warm (counted through the linker's wrap). The smart-terrain tracker's
// update of a frame of 5 surfaces and 40 props whose revisions did not
// change against taking, appending and handing back the same 45 pooled
// results (within 2x, no malloc once warm).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/State.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/MallocCounting.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/SignedFiles.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/SmartTerrain/Tracker/SmartTerrainGraphTracker.h"
#include "tests/support/KitStateBuilder.h"
#include "tests/support/KitTestTracker.h"
#include "tests/support/TrackingFakes.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

constexpr int kSnapshots = 100;
constexpr int kResults = 50;

struct Targets
{
    Targets()
    {
        orvex::test::ResetTrackingApi();
        targets = std::make_unique<orvex::test::FakeTargets>();
        for (int i = 0; i < kSnapshots; ++i)
            live.push_back(&targets->addImageTarget("target with a name", 2, 1));
    }
    std::unique_ptr<orvex::test::FakeTargets> targets;
    std::vector<VRIX::ImageTargetLive*> live;
};

Targets& Live()
{
    static Targets targets;
    return targets;
}

void BM_PooledSnapshotsAndResults(benchmark::State& state)
{
    const std::vector<VRIX::ImageTargetLive*>& live = Live().live;
    VRIX::StateObjectPool& pool = VRIX::StateObjectPool::instance();
    const VRIX::ImageTargets::ImageTargetResultImpl record;
    std::vector<VRIX::ImageTargetState*> snapshots(kSnapshots);
    std::vector<VRIX::ImageTargetResult*> results(kResults);
    for (auto _ : state)
    {
        for (int i = 0; i < kSnapshots; ++i)
            snapshots[i] = pool.takeImageTargetState(*live[i]);
        for (int i = 0; i < kResults; ++i)
        {
            results[i] = pool.takeImageTargetResult();
            results[i]->set(snapshots[i], record);
        }
        benchmark::DoNotOptimize(results.data());
        for (VRIX::ImageTargetResult* result : results)
            pool.releaseResult(result);
        for (VRIX::ImageTargetState* snapshot : snapshots)
            pool.releaseTrackable(snapshot);
    }
}
BENCHMARK(BM_PooledSnapshotsAndResults)->Apply(orvex::bench::Measure<300, 3>);

void BM_NewAndDeleteSnapshotsAndResults(benchmark::State& state)
{
    const std::vector<VRIX::ImageTargetLive*>& live = Live().live;
    const VRIX::ImageTargets::ImageTargetResultImpl record;
    std::vector<VRIX::ImageTargetState*> snapshots(kSnapshots);
    std::vector<VRIX::ImageTargetResult*> results(kResults);
    for (auto _ : state)
    {
        for (int i = 0; i < kSnapshots; ++i)
            snapshots[i] = new VRIX::ImageTargetState(*live[i]);
        for (int i = 0; i < kResults; ++i)
        {
            results[i] = new VRIX::ImageTargetResult();
            results[i]->set(snapshots[i], record);
        }
        benchmark::DoNotOptimize(results.data());
        for (VRIX::ImageTargetResult* result : results)
            delete result;
        for (VRIX::ImageTargetState* snapshot : snapshots)
            delete snapshot;
    }
}
BENCHMARK(BM_NewAndDeleteSnapshotsAndResults)->Apply(orvex::bench::Measure<300, 3>);

// ---- the state updater's frame ------------------------------------------------------------------

// The object tracker, with the dataset key installed. The pool benchmarks'
// targets are made first: their reset of the kit's objects comes before.
VRIX::ObjectTracker* Tracker()
{
    Live();
    orvex::test::InstallDataSetKey();
    VRIX::TrackerManager& manager = VRIX::TrackerManager::instance();
    const uint16_t type = VRIX::ObjectTracker::getClassType();
    VRIX::Tracker* tracker = manager.getTracker(type);
    return static_cast<VRIX::ObjectTracker*>(tracker != nullptr ? tracker : manager.initTracker(type));
}

// Leaves exactly the given datasets active: the frame benchmarks share the
// tracker (and its 100-target limit) and run interleaved.
bool ActivateOnly(VRIX::ObjectTracker* tracker, const std::vector<VRIX::DataSet*>& dataSets)
{
    while (tracker->getActiveDataSetCount() > 0)
        if (!tracker->deactivateDataSet(tracker->getActiveDataSet(0)))
            return false;
    for (VRIX::DataSet* dataSet : dataSets)
        if (!tracker->activateDataSet(dataSet))
            return false;
    return true;
}

// Two active datasets of 50 image targets, and a camera frame with a result
// for 50 of them.
struct UpdaterScene
{
    UpdaterScene()
    {
        tracker = Tracker();
        for (int d = 0; d < 2; ++d)
        {
            std::string elements;
            for (int i = 0; i < 50; ++i)
                elements += orvex::test::ImageTargetElement("t" + std::to_string(d) + "-" + std::to_string(i));
            auto* dataSet = static_cast<VRIX::DataSetImpl*>(tracker->createDataSet());
            dataSet->load(folder.writeSigned("set" + std::to_string(d), elements).c_str(), 2);
            tracker->activateDataSet(dataSet);
            dataSets.push_back(dataSet);
            for (int i = d; i < 50; i += 2)
                frame.addTargetResult<VRIX::ImageTargets::ImageTargetResultImpl>(
                    static_cast<VRIX::ImageTargetLive*>(dataSet->getTrackable(i))->target(), float(i));
        }
        frame.addImage(VRIX::kPixelFormatGrayscale, 64, 48);
    }
    orvex::test::SignedDataSetFolder folder;
    VRIX::ObjectTracker* tracker = nullptr;
    std::vector<VRIX::DataSet*> dataSets;
    orvex::test::FakeCameraFrame frame;
};

void BM_StateUpdaterFrame(benchmark::State& state)
{
    static UpdaterScene scene;
    if (!ActivateOnly(scene.tracker, scene.dataSets))
        state.SkipWithError("the datasets did not activate");
    VRIX::StateUpdater& updater = VRIX::StateUpdater::instance();
    for (int i = 0; i < 4; ++i)
        updater.update(scene.frame.get());
    const int blocks = VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount();
    const uint64_t free = VRIX::StateObjectPool::instance().freeCount(VRIX::StateObjectPool::kImageTargetState);
    for (auto _ : state)
        updater.update(scene.frame.get());
    if (updater.getState().getNumTrackables() != 100 || updater.getState().getNumTrackableResults() != 50)
        state.SkipWithError("the frame lost trackables");
    // Warm: the pool hands back what the last frame gave, nothing is added.
    if (VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount() != blocks ||
        VRIX::StateObjectPool::instance().freeCount(VRIX::StateObjectPool::kImageTargetState) != free)
        state.SkipWithError("the warm frame allocated");
}
BENCHMARK(BM_StateUpdaterFrame)->Apply(orvex::bench::Measure<300, 3>);

void BM_HundredMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(100));
}
BENCHMARK(BM_HundredMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- buttons and parts ---------------------------------------------------------------------------

constexpr int kButtonTargets = 10;
constexpr int kButtons = 4;
constexpr int kParts = 6;

// One active dataset: 10 image targets of 4 virtual buttons each and a
// multi target of 6 parts; the frame has a result for every target, each
// button and each part.
struct ButtonsScene
{
    ButtonsScene()
    {
        tracker = Tracker();
        std::string elements;
        for (int i = 0; i < kButtonTargets; ++i)
            elements += orvex::test::ImageTargetElement("buttons-" + std::to_string(i), kButtons);
        std::string multi = "    <MultiTarget name=\"box\">";
        for (int i = 0; i < kParts; ++i)
        {
            elements += orvex::test::ImageTargetElement("side-" + std::to_string(i));
            multi += "<Part name=\"side-" + std::to_string(i) + "\"/>";
        }
        elements += multi + "</MultiTarget>\n";
        dataSet = static_cast<VRIX::DataSetImpl*>(tracker->createDataSet());
        loaded = dataSet->load(folder.writeSigned("buttons", elements).c_str(), 2);
        for (int i = 0; loaded && i < dataSet->getNumTrackables(); ++i)
        {
            VRIX::Trackable* trackable = dataSet->getTrackable(i);
            if (trackable->getType() == VRIX::MultiTargetLive::getClassType())
            {
                auto* box = static_cast<VRIX::MultiTargetLive*>(trackable);
                frame.addTargetResult<VRIX::ImageTargets::MultiTargetResultImpl>(box->target(), 1);
                for (int p = 0; p < box->getNumParts(); ++p)
                    frame.addTargetResult<VRIX::ImageTargets::ImageTargetResultImpl>(box->partAt(p)->target(), float(p));
                continue;
            }
            auto* image = static_cast<VRIX::ImageTargetLive*>(trackable);
            auto& result = frame.addTargetResult<VRIX::ImageTargets::ImageTargetResultImpl>(image->target(), float(i));
            for (int b = 0; b < image->getNumVirtualButtons(); ++b)
                result.buttonResults.pushBack({b, b % 2 == 0});
        }
        frame.addImage(VRIX::kPixelFormatGrayscale, 64, 48);
    }
    orvex::test::SignedDataSetFolder folder;
    VRIX::ObjectTracker* tracker = nullptr;
    VRIX::DataSetImpl* dataSet = nullptr;
    bool loaded = false;
    orvex::test::FakeCameraFrame frame;
};

void BM_ButtonsAndPartsFrame(benchmark::State& state)
{
    static ButtonsScene scene;
    if (!scene.loaded || !ActivateOnly(scene.tracker, {scene.dataSet}))
        state.SkipWithError("the dataset did not load or activate");
    VRIX::StateUpdater& updater = VRIX::StateUpdater::instance();
    // A pooled snapshot or result keeps its button list's storage once it
    // has held a buttoned target. The frames' copies rotate through the
    // image-target lists' top two frames' worth of objects, and which of
    // them land on buttoned targets first hangs on the order the other
    // scenes left the lists in: each lands there once within the rotation's
    // period (at most twice 17 frames), gaining one block, and then none.
    for (int i = 0; i < 64; ++i)
        updater.update(scene.frame.get());
    // Each button snapshot copies its area (made and freed within the frame);
    // nothing else is made, and nothing stays.
    const int blocks = VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount();
    for (auto _ : state)
        updater.update(scene.frame.get());
    const VRIX::State& current = updater.getState();
    if (current.getNumTrackables() != kButtonTargets + 1 || current.getNumTrackableResults() != kButtonTargets + 1)
        state.SkipWithError("the frame lost trackables or results");
    for (int i = 0; i < current.getNumTrackableResults(); ++i)
    {
        const VRIX::TrackableResult* result = current.getTrackableResult(i);
        const bool complete =
            result->getType() == VRIX::MultiTargetResult::getClassType()
                ? static_cast<const VRIX::MultiTargetResult*>(result)->getNumPartResults() == kParts
                : static_cast<const VRIX::ImageTargetResult*>(result)->getNumVirtualButtons() == kButtons;
        if (!complete)
            state.SkipWithError("a result lost its buttons or parts");
    }
    if (VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount() != blocks)
        state.SkipWithError("the warm frame kept memory");
}
BENCHMARK(BM_ButtonsAndPartsFrame)->Apply(orvex::bench::Measure<300, 3>);

void BM_FiftyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(BM_FiftyMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- smart terrain and words -----------------------------------------------------------------------

constexpr int kSurfaces = 5;
constexpr int kProps = 40;
constexpr int kWords = 30;

// The text and smart-terrain trackers (no active dataset), and a camera
// frame of 5 tracked surfaces, 40 tracked props standing on them and 30
// words, all with the revisions and word ids of the frame before (the same
// frame again), so every copy comes from the previous State's. The terrain
// results are the tracker's own, filled from its surface and prop records
// (their public meshes made from the published kit meshes).
struct TerrainScene
{
    TerrainScene()
    {
        tracker = Tracker();
        auto kitMesh = [](int i, bool outline) {
            VRIX::SmartPtr<VRIX::KitMesh> mesh(new VRIX::KitMesh());
            for (int v = 0; v < 64; ++v)
                mesh->vertices.pushBack(VRIX::Point3F{float(v), float(i), 0});
            for (int v = 0; v < 96; ++v)
                mesh->indices.pushBack(v % 64);
            if (outline)
                for (int b = 0; b < 8; ++b)
                    mesh->secondIndices.pushBack(b * 8);
            return mesh;
        };
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        for (int i = 0; i < kSurfaces; ++i)
        {
            VRIX::SmartPtr<VRIX::SmartTerrain::SurfaceRecord> record(new VRIX::SmartTerrain::SurfaceRecord(1000 + i));
            VRIX::SmartPtr<VRIX::KitMesh> mesh = kitMesh(i, true);
            record->setMesh(mesh.get());
            record->setNavMesh(mesh.get());
            record->setPose(pose);
            record->setRevision(3);
            auto& surface = frame.add<VRIX::SmartTerrain::SmartTerrainResultImpl>();
            surface.setTrackable(record.get());
            surface.tracked = true;
            surfaces.push_back(record);
        }
        for (int i = 0; i < kProps; ++i)
        {
            VRIX::SmartPtr<VRIX::SmartTerrain::PropRecord> record(
                new VRIX::SmartTerrain::PropRecord(2000 + i, 1000 + i % kSurfaces));
            record->setMesh(kitMesh(kSurfaces + i, false).get());
            float box[9] = {float(i), 0, 0, 0.1f, 0.1f, 0.1f, 0, 0, 0};
            record->setBoxData(box);
            record->setRevision(7);
            auto& prop = frame.add<VRIX::SmartTerrain::SmartTerrainObjectResultImpl>();
            prop.setTrackable(record.get());
            prop.tracked = true;
            props.push_back(record);
        }
        for (int i = 0; i < kWords; ++i)
        {
            auto& word = frame.add<VRIX::TextDetection::WordResult>();
            word.id = 3000 + i;
            word.text.assignChars(("word" + std::to_string(i)).c_str());
            for (int letter = 0; letter < 5; ++letter)
                word.letterBoxes.pushBack(VRIX::Vec4F{{float(letter), float(letter + 1), 0, 1}});
            word.box = VRIX::TextDetection::WordBox{{{10, 20}}, {{5, 2}}, 0.1f};
        }
        frame.addImage(VRIX::kPixelFormatGrayscale, 64, 48);
    }
    VRIX::ObjectTracker* tracker = nullptr;
    std::vector<VRIX::SmartPtr<VRIX::SmartTerrain::SurfaceRecord>> surfaces;
    std::vector<VRIX::SmartPtr<VRIX::SmartTerrain::PropRecord>> props;
    orvex::test::FakeCameraFrame frame;
};

// The meshes of the State's surfaces and props, in order.
std::vector<const VRIX::Mesh*> MeshesOf(const VRIX::State& state)
{
    std::vector<const VRIX::Mesh*> meshes;
    for (int i = 0; i < state.getNumTrackables(); ++i)
        if (state.getTrackable(i)->isOfType(VRIX::SmartTerrainTrackable::getClassType()))
            meshes.push_back(static_cast<const VRIX::SmartTerrainTrackable*>(state.getTrackable(i))->getMesh());
    return meshes;
}

void BM_TerrainAndWordsFrame(benchmark::State& state)
{
    static TerrainScene scene;
    VRIX::TrackerManager& manager = VRIX::TrackerManager::instance();
    // Only this benchmark's trackers collect: the other frames run without them.
    if (!ActivateOnly(scene.tracker, {}) || manager.initTracker(VRIX::TextTracker::getClassType()) == nullptr ||
        manager.initTracker(VRIX::SmartTerrainTracker::getClassType()) == nullptr)
        state.SkipWithError("the trackers did not start");
    VRIX::StateUpdater& updater = VRIX::StateUpdater::instance();
    for (int i = 0; i < 4; ++i)
        updater.update(scene.frame.get());
    const std::vector<const VRIX::Mesh*> meshes = MeshesOf(updater.getState());
    const int blocks = VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount();
    for (auto _ : state)
        updater.update(scene.frame.get());
    const VRIX::State current = updater.getState();
    if (current.getNumTrackables() != kSurfaces + kProps + kWords ||
        current.getNumTrackableResults() != kSurfaces + kProps + kWords)
        state.SkipWithError("the frame lost trackables or results");
    // Unchanged revisions: every copy shares the mesh view of the copy before.
    if (MeshesOf(current) != meshes || meshes.size() != size_t(kSurfaces + kProps))
        state.SkipWithError("a mesh was rebuilt");
    for (int i = 0; i < current.getNumTrackables(); ++i)
    {
        const VRIX::Trackable* trackable = current.getTrackable(i);
        if (trackable->getType() == VRIX::SurfaceState::getClassType() &&
            static_cast<const VRIX::SurfaceState*>(trackable)->getNumChildren() != kProps / kSurfaces)
            state.SkipWithError("a surface lost its props");
    }
    if (VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount() != blocks)
        state.SkipWithError("the warm frame allocated");
    manager.deinitTracker(VRIX::TextTracker::getClassType());
    manager.deinitTracker(VRIX::SmartTerrainTracker::getClassType());
    updater.clearState();
}
BENCHMARK(BM_TerrainAndWordsFrame)->Apply(orvex::bench::Measure<300, 3>);

// ---- a signed dataset's load ------------------------------------------------------------------------

constexpr size_t kDataFileBytes = 16u << 20;

struct BigDataSet
{
    BigDataSet()
    {
        const size_t size = orvex::bench::IsSmokeRun() ? (1u << 20) : kDataFileBytes;
        std::string payload(size - 1024, '\0');
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>((i * 2654435761u) >> 13);
        data = orvex::test::SignedDataFile({{"payload.bin", payload, false}});
        path = folder.write("big", orvex::test::DataSetDescription(orvex::test::ImageTargetElement("big")), &data);
    }
    orvex::test::SignedDataSetFolder folder;
    std::vector<uint8_t> data;
    std::string path;
};

BigDataSet& Big()
{
    static BigDataSet big;
    return big;
}

void BM_SignedDataSetLoad(benchmark::State& state)
{
    Big();
    VRIX::ObjectTracker* tracker = Tracker();
    for (auto _ : state)
    {
        VRIX::DataSet* dataSet = tracker->createDataSet();
        if (!dataSet->load(Big().path.c_str(), 2))
            state.SkipWithError("the signed dataset did not load");
        tracker->destroyDataSet(dataSet);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Big().data.size()));
}
BENCHMARK(BM_SignedDataSetLoad)->Apply(orvex::bench::Measure<1000, 3>);

void BM_Sha256OfTheSameBytes(benchmark::State& state)
{
    const std::vector<uint8_t>& data = Big().data;
    for (auto _ : state)
    {
        uint64_t length = 0;
        uint8_t* digest = PLDigestSHA256(data.data(), data.size() - 256, &length);
        orvex::bench::KeepValue(digest);
        PLFree(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha256OfTheSameBytes)->Apply(orvex::bench::Measure<1000, 3>);
}


// ---- the C interface's frame states and the contexts' reports -------------------------------

namespace
{
// A State of 50 results: 10 image targets with two buttons each, 35 without
// buttons and 5 words; with a 640 x 480 RGB888 camera image when asked.
struct DeliveryScene
{
    explicit DeliveryScene(bool withImage)
    {
        Live();
        initFrameState(&records);
        for (int i = 0; i < 45; ++i)
        {
            VRIX::ImageTargetLive& target = builder.target("delivered", i < 10 ? 2 : 0);
            builder.imageResult(target, orvex::test::TranslationPose(float(i), 0, 1),
                                i < 10 ? std::vector<bool>{true, false} : std::vector<bool>{});
        }
        for (int i = 0; i < 5; ++i)
            builder.word(1000 + i, u"word", VRIX::Vec2F{{2, 1}});
        if (withImage)
        {
            builder.image(VRIX::kPixelFormatRGB888, 640, 480, 0x5A);
            pixels.resize(921600);
            header.format = 2;
            header.data = pixels.data();
            header.bufferWidth = 640;
            header.bufferHeight = 480;
        }
        state = builder.build(1);
    }
    // Pushed and delivered once; false when nothing came.
    bool deliver()
    {
        VRIX::capi::frameStateHolder()->pushState(state);
        return updateVRIX(&header, header.data != nullptr ? 1 : 0, &records, 1) == 1;
    }
    orvex::test::KitStateBuilder builder;
    VRIX::State state;
    VRIX::capi::FrameState records{};
    VRIX::capi::ImageHeaderData header{};
    std::vector<uint8_t> pixels;
};

void DeliveryLoop(benchmark::State& state, DeliveryScene& scene)
{
    for (int i = 0; i < 4; ++i)
        scene.deliver();
    const uint64_t mallocs = orvex::bench::MallocCount();
    bool delivered = true;
    for (auto _ : state)
        delivered = scene.deliver() && delivered;
    if (!delivered || scene.records.numTrackableResults != 45 || scene.records.numVirtualButtonResults != 20 ||
        scene.records.numWordResults != 5)
        state.SkipWithError("the state did not arrive whole");
    // Counts unchanged: the records are rewritten in place.
    if (orvex::bench::MallocCount() != mallocs)
        state.SkipWithError("the warm delivery allocated");
}

void BM_UpdateVRIXFiftyResults(benchmark::State& state)
{
    static DeliveryScene scene(false);
    DeliveryLoop(state, scene);
}
BENCHMARK(BM_UpdateVRIXFiftyResults)->Apply(orvex::bench::Measure<300, 3>);

void BM_FiveMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(5));
}
BENCHMARK(BM_FiveMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

void BM_UpdateVRIXWithACameraImage(benchmark::State& state)
{
    static DeliveryScene scene(true);
    DeliveryLoop(state, scene);
    if (scene.header.updated != 1 || scene.pixels[921599] != 0x5A)
        state.SkipWithError("the image was not copied");
    state.SetBytesProcessed(int64_t(state.iterations()) * 921600);
}
BENCHMARK(BM_UpdateVRIXWithACameraImage)->Apply(orvex::bench::Measure<300, 3>);

void BM_MemcpyOfTheImage(benchmark::State& state)
{
    static std::vector<uint8_t> from(921600, 0x5A), to(921600, 0);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 921600);
}
BENCHMARK(BM_MemcpyOfTheImage)->Apply(orvex::bench::Measure<300, 3>);

// A camera's context with two trackers and a store holding the camera's
// frame and image: one Reporter call per iteration, the frame pooled.
struct ReportScene
{
    ReportScene() : graph(orvex::test::MakeTestGraph())
    {
        graph->registerFactory(new VRIX::TypedNodeFactory<orvex::test::PassThroughNode>("TestPassThrough"));
        camera = graph->createNode("SourceNode", nullptr);
        camera->setInstanceName("cam");
        context = new VRIX::CameraTrackingContext(nullptr, camera.get());
        context->attachToGraph(graph.get(), nullptr);
        context->setStateListener(&receiver);
        context->beginTrackerChange();
        for (auto& impl : impls)
        {
            impl = new orvex::test::TestTrackerImpl();
            bridges.push_back(std::make_unique<orvex::test::TestTrackerBridge>(impl));
            context->addTracker(bridges.back().get(), impl);
        }
        context->endTrackerChange();
        frame = graph->attributePool().acquire<VRIX::AttributeCameraFrame>();
        frame->setName("camera-image");
        frame->setSource("cam");
        graph->store().publish(frame);
        VRIX::SmartPtr<VRIX::SharedImage> pixels(graph->imagePool().acquire(VRIX::KitSize{64, 48},
                                                                            VRIX::kPixelFormatGrayscale, 16));
        image = graph->attributePool().acquire<VRIX::AttributeImage>();
        image->setName("camera-image");
        image->setSource("cam");
        image->setImage(pixels.get());
        graph->store().publish(image);
    }
    void report()
    {
        ++time;
        frame->setDataTime(VRIX::KitTimestamp::fromNanoseconds(time));
        image->setDataTime(VRIX::KitTimestamp::fromNanoseconds(time));
        context->onReport(graph->store(), 0);
    }
    struct Dropping : VRIX::CameraFrameReceiver
    {
        void update(VRIX::TrackingFrame* frame) override { results += frame->resultCount(); }
        int64_t results = 0;
    } receiver;
    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    VRIX::SmartPtr<VRIX::INode> camera;
    VRIX::CameraTrackingContext* context = nullptr;
    orvex::test::TestTrackerImpl* impls[2] = {};
    std::vector<std::unique_ptr<orvex::test::TestTrackerBridge>> bridges;
    VRIX::AttributeCameraFrame* frame = nullptr;
    VRIX::AttributeImage* image = nullptr;
    int64_t time = 0;
};

void BM_OnReportTwoTrackers(benchmark::State& state)
{
    static ReportScene scene;
    for (int i = 0; i < 4; ++i)
        scene.report();
    const uint64_t mallocs = orvex::bench::MallocCount();
    const int64_t before = scene.receiver.results;
    for (auto _ : state)
        scene.report();
    if (scene.receiver.results - before != 2 * int64_t(state.iterations()))
        state.SkipWithError("the reports lost results");
    if (orvex::bench::MallocCount() != mallocs)
        state.SkipWithError("the warm report allocated");
}
BENCHMARK(BM_OnReportTwoTrackers)->Apply(orvex::bench::Measure<300, 3>);

void BM_TwentyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_TwentyMicroseconds)->Apply(orvex::bench::Measure<300, 3>);
}

// ---- the smart-terrain tracker's per-frame update ------------------------------------------

namespace
{
// The graph tracker held in target mode (no graph: its nodes' threads stay
// out of the measure), with a frame of 5 surfaces and 40 props (8 a
// surface) already taken up: every further update finds their revisions
// unchanged.
struct TerrainUpdateScene
{
    static constexpr int kSurfaces = 5, kPropsPerSurface = 8;
    struct HeldTracker : VRIX::SmartTerrain::SmartTerrainGraphTracker
    {
        void hold(int32_t mode) { setState(mode); }
    };
    TerrainUpdateScene()
    {
        tracker.hold(VRIX::SmartTerrain::kTerrainFromTargetActive);
        const float box[9] = {0, 0, 0.1f, 0.1f, 0.1f, 0.1f, 0, 0, 0};
        for (int s = 0; s < kSurfaces; ++s)
        {
            publish(1, s, -1, box);
            for (int p = 0; p < kPropsPerSurface; ++p)
                publish(2, 100 + s * kPropsPerSurface + p, s, box);
        }
        const float camera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
        VRIX::SmartPtr<VRIX::AttributePose> pose(new VRIX::AttributePose(nullptr, 0));
        pose->setSource("SLAMTracker");
        pose->setDataTime(time);
        pose->setFlags(0x4);
        pose->setPose(camera);
        store.publish(pose.get());
        results.reserve(64);
    }
    void publish(int32_t kind, int32_t id, int32_t parent, const float box[9])
    {
        VRIX::SmartPtr<VRIX::AttributeMesh> mesh(new VRIX::AttributeMesh(nullptr, 0));
        mesh->setSource("SLAMMapper");
        mesh->setDataTime(time);
        mesh->setValueA(id);
        mesh->setValueB(1);
        mesh->setValueC(kind);
        mesh->setLast(parent);
        VRIX::SmartPtr<VRIX::KitMesh> made(new VRIX::KitMesh());
        for (int v = 0; v < 24; ++v)
            made->vertices.pushBack(VRIX::Point3F{float(v % 4) * 0.01f, float(v / 4) * 0.01f, 0});
        mesh->setMesh(made.get());
        mesh->setBlock(box);
        store.publish(mesh.get());
    }
    // One update, its results handed back to the pools.
    void update()
    {
        tracker.collectFrameResults(store, results, time);
        for (const VRIX::SmartPtr<VRIX::Internal::Result>& result : results)
            tracker.reclaimResult(result.get());
        results.truncate(0);
    }

    HeldTracker tracker;
    VRIX::AttributeStore store;
    VRIX::KitTimestamp time = VRIX::KitTimestamp::fromNanoseconds(1000);
    VRIX::KitVector<VRIX::SmartPtr<VRIX::Internal::Result>> results;
};

TerrainUpdateScene& TerrainUpdate()
{
    static TerrainUpdateScene scene;
    return scene;
}

void BM_TerrainCollectUnchanged(benchmark::State& state)
{
    TerrainUpdateScene& scene = TerrainUpdate();
    for (int i = 0; i < 4; ++i)
        scene.update();
    if (scene.tracker.surfaceCount() != uint64_t(TerrainUpdateScene::kSurfaces) ||
        scene.tracker.propCount() != uint64_t(TerrainUpdateScene::kSurfaces * TerrainUpdateScene::kPropsPerSurface))
        state.SkipWithError("the tables do not hold the frame's surfaces and props");
    const uint64_t mallocs = orvex::bench::MallocCount();
    for (auto _ : state)
        scene.update();
    if (orvex::bench::MallocCount() != mallocs)
        state.SkipWithError("the warm update allocated");
}
BENCHMARK(BM_TerrainCollectUnchanged)->Apply(orvex::bench::Measure<300, 3>);

// The baseline: the same 45 pooled results taken, appended and handed back.
void BM_TerrainAcquireAndAppend(benchmark::State& state)
{
    TerrainUpdateScene& scene = TerrainUpdate();
    scene.update();
    for (auto _ : state)
    {
        for (int i = 0; i < TerrainUpdateScene::kSurfaces; ++i)
            scene.results.pushBack(VRIX::SmartPtr<VRIX::Internal::Result>(scene.tracker.acquireResult().get()));
        for (int i = 0; i < TerrainUpdateScene::kSurfaces * TerrainUpdateScene::kPropsPerSurface; ++i)
            scene.results.pushBack(
                VRIX::SmartPtr<VRIX::Internal::Result>(scene.tracker.acquireObjectResult().get()));
        for (const VRIX::SmartPtr<VRIX::Internal::Result>& result : scene.results)
            scene.tracker.reclaimResult(result.get());
        scene.results.truncate(0);
    }
}
BENCHMARK(BM_TerrainAcquireAndAppend)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_TerrainCollectUnchanged", "BM_TerrainAcquireAndAppend", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateVRIXFiftyResults", "BM_FiveMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateVRIXWithACameraImage", "BM_MemcpyOfTheImage", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_OnReportTwoTrackers", "BM_TwentyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_FASTER("BM_PooledSnapshotsAndResults", "BM_NewAndDeleteSnapshotsAndResults", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_StateUpdaterFrame", "BM_HundredMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ButtonsAndPartsFrame", "BM_FiftyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_TerrainAndWordsFrame", "BM_FiftyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SignedDataSetLoad", "BM_Sha256OfTheSameBytes", 1.5);
