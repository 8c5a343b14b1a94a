// SLAM map packages and the descriptor search tree, one core, against plain
// work of the same run:
// - MapPackage::save of a map of 100 keyframes (640 x 480 grey images) and
//   20,000 points, each seen by 3 keyframes with 2 relocalisation features
//   a sighting, within 1.5x of coding the same JPEGs and deflating the same
//   entries (the description, the feature file, the images, the map data
//   archive, the preview) directly with zlib at the archive's level;
// - MapPackage::load of that package into a map within 1.5x of inflating
//   the same entries and decoding the same JPEGs directly;
// - DescriptorSearchTree::quantize of a descriptor in a tree of 10,240
//   leaves (8 x 8 x 8 nodes, each of three nodes of 7, 7 and 6 leaves) at
//   least 20x faster than a linear scan of the same leaves for the nearest.
// - three maps of that package loaded through the SLAM map manager (each
//   into a new entry: its map and its relocalisation records by one read,
//   a load command on the mapper's back end, waited for) within
//   1.3x of MapPackage::load of the package into three maps directly;
// - a loaded map's activateMap and deactivateMap through the manager (the
//   store's activation queued, its deactivation waited for) within 2x of
//   the two commands queued and waited for directly.
// Smoke runs take 10 keyframes and 2,000 points.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/SLAMMapper/Backend/MapCommand.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMPackages/MapPackageFormats.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/SLAMTracking/Hooks/DescriptorSearchTree.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/DetectorMemoryFiles.h"
#include "tests/support/SlamPackageFiles.h"

namespace
{
using namespace VRIX;

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Raw deflate at the archives' level (1), as the ZIP writer deflates.
std::vector<uint8_t> Deflate(const uint8_t* data, size_t size)
{
    z_stream stream{};
    deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, uLong(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& data, size_t size)
{
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    std::vector<uint8_t> out(size);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return out;
}

// The map, its relocaliser's entry, its package on disk and the package's
// entries as they are stored.
struct PackagedMap
{
    PackagedMap()
        : keyframes(orvex::bench::IsSmokeRun() ? 10 : 100), points(orvex::bench::IsSmokeRun() ? 2000 : 20000),
          relocaliser(configuration)
    {
        folder = (std::filesystem::temp_directory_path() / "slam-packages-bench").string();
        std::filesystem::create_directories(folder);
        path = folder + "/map.pkg";
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<Keyframe*> made;
        for (int32_t k = 0; k < keyframes; ++k)
        {
            ImageBuffer image;
            image.resize(KitSize{640, 480});
            for (int32_t y = 0; y < 480; ++y)
                for (int32_t x = 0; x < 640; ++x)
                    image.row(y)[x] = uint8_t(128 + 60 * std::sin(0.05 * (x + 7 * k)) * std::cos(0.04 * y) +
                                              30 * std::sin(0.31 * x * y / 640.0) + (random() % 16));
            ImagePyramid pyramid(4);
            pyramid.build(image, true, 16);
            const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.01f * k, 0, 0};
            made.push_back(map.keyframes
                               .createAndAdd(&pyramid, nullptr, nullptr, nullptr, camera, pose, uint16_t(k), nullptr,
                                             KitTimestamp::fromSeconds(k * 0.1), 1)
                               .get());
        }
        KeyframeDatabase& database = relocaliser.database();
        KitLockGuard<KitMutex> guard(database.lock());
        KeyframeDatabaseEntry* entry = database.createEntry(map.handle(), 0);
        for (int32_t i = 0; i < points; ++i)
        {
            SmartPtr<MapPoint> p = map.points.createPoint(0, 1, 1);
            p->position[0] = unit(random);
            p->position[1] = 0.7f * unit(random);
            p->position[2] = 2.5f + unit(random);
            p->normal[2] = -1.0f;
            p->status = 5;
            for (int32_t s = 0; s < 3; ++s)
            {
                Keyframe& k = *made[size_t((i + s * 7) % keyframes)];
                const float pixel[2] = {320 + 500 * p->position[0] / p->position[2],
                                        240 + 500 * p->position[1] / p->position[2]};
                const float normalised[2] = {(pixel[0] - 320) / 500, (pixel[1] - 240) / 500};
                const ObservationHandle handle = p->addObservation(&k, pixel, normalised, 1 / p->position[2]);
                k.addObservationEntry(p.get(), handle);
                DatabaseKeyframe& record = entry->records[k.handle.slot];
                record.inUse = 1;
                record.handle = k.handle;
                for (float scale : {1.0f, 0.5f})
                {
                    DatabaseFeature f;
                    for (int8_t& b : f.descriptor)
                        b = int8_t(random());
                    f.inverseNorm = 0.01f;
                    std::memcpy(f.point, p->position, sizeof(f.point));
                    f.pointId = p->handle.id;
                    f.keyframe = k.handle;
                    f.flag = 1;
                    f.scale = scale;
                    record.features.pushBack(f);
                }
            }
            map.points.addPoint(p);
        }
    }

    // The entries the save made: each JPEG and the other entries as stored
    // (deflated) with their sizes.
    void readEntries()
    {
        const std::vector<orvex::test::KitZipEntry> outer = orvex::test::ReadKitZipEntries(FileBytes(path));
        std::string inner;
        for (const orvex::test::KitZipEntry& e : outer)
            if (e.name == "mapdata.bin")
                inner = e.data;
            else
                entries.push_back(e.data);
        entries.push_back(inner);
        for (const orvex::test::KitZipEntry& e : orvex::test::ReadKitZipEntries(std::vector<uint8_t>(inner.begin(), inner.end())))
        {
            if (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".jpg")
                jpegs.push_back(e.data);
            entries.push_back(e.data);
        }
        for (const std::string& e : entries)
            deflated.push_back(Deflate(reinterpret_cast<const uint8_t*>(e.data()), e.size()));
    }

    ~PackagedMap()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    int32_t keyframes, points;
    SLAMMap map{1, 1};
    SLAMConfiguration configuration;
    MapRelocaliser relocaliser;
    std::string folder, path;
    std::vector<std::string> entries, jpegs;
    std::vector<std::vector<uint8_t>> deflated;
};

PackagedMap& Packaged()
{
    static PackagedMap* made = [] {
        auto* p = new PackagedMap();
        SmartPtr<MapPackage> package(new MapPackage());
        package->setRelocalisationEngine(&p->relocaliser);
        if (package->save(p->path.c_str(), &p->map, true, 0))
            p->readEntries();
        return p;
    }();
    return *made;
}

// The packaged map, or null (the benchmark stopped) when it could not be
// saved.
PackagedMap* Ready(benchmark::State& state)
{
    PackagedMap& p = Packaged();
    if (!p.entries.empty())
        return &p;
    state.SkipWithError("the package could not be saved");
    return nullptr;
}

void BM_PackageSave(benchmark::State& state)
{
    PackagedMap* ready = Ready(state);
    if (ready == nullptr)
        return;
    PackagedMap& p = *ready;
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(&p.relocaliser);
    const std::string path = p.folder + "/saved.pkg";
    for (auto _ : state)
        if (!package->save(path.c_str(), &p.map, true, 0))
            state.SkipWithError("save failed");
}
BENCHMARK(BM_PackageSave)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<3000, 3>);

void BM_PackageSaveBaseline(benchmark::State& state)
{
    PackagedMap* ready = Ready(state);
    if (ready == nullptr)
        return;
    PackagedMap& p = *ready;
    for (auto _ : state)
    {
        uint64_t bytes = 0;
        std::vector<std::string> coded;
        p.map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
            const ImageBuffer& level = k->pyramid->level(0);
            std::vector<uint8_t> jpeg;
            orvex::ui::EncodeJpeg(level.pixels(), level.width(), level.height(), size_t(level.stride()), 1, 85, jpeg);
            coded.emplace_back(jpeg.begin(), jpeg.end());
        });
        for (const std::string& e : p.entries)
            bytes += Deflate(reinterpret_cast<const uint8_t*>(e.data()), e.size()).size();
        for (const std::string& c : coded)
            bytes += c.size();
        orvex::bench::KeepValue(bytes);
    }
}
BENCHMARK(BM_PackageSaveBaseline)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<3000, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_PackageSave", "BM_PackageSaveBaseline", 1.5);

void BM_PackageLoad(benchmark::State& state)
{
    PackagedMap* ready = Ready(state);
    if (ready == nullptr)
        return;
    PackagedMap& p = *ready;
    SmartPtr<MapPackage> package(new MapPackage());
    SLAMMap map(2, 1);
    for (auto _ : state)
    {
        // Each load into an empty map; emptying it is no part of the load.
        state.PauseTiming();
        SLAMMap::clear(&map);
        state.ResumeTiming();
        if (!package->load(p.path.c_str(), "bench", p.map.calibration, &map))
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_PackageLoad)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<3000, 3>);

void BM_PackageLoadBaseline(benchmark::State& state)
{
    PackagedMap* ready = Ready(state);
    if (ready == nullptr)
        return;
    PackagedMap& p = *ready;
    for (auto _ : state)
    {
        uint64_t bytes = 0;
        for (size_t i = 0; i < p.deflated.size(); ++i)
            bytes += Inflate(p.deflated[i], p.entries[i].size()).size();
        for (const std::string& jpeg : p.jpegs)
        {
            orvex::ui::DecodedImage decoded;
            orvex::ui::DecodeImageData(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), decoded, false);
            bytes += decoded.data.size();
        }
        orvex::bench::KeepValue(bytes);
    }
}
BENCHMARK(BM_PackageLoadBaseline)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<3000, 3>);
// Missed here (about 2.8x): the map's description is some 20 MB of text,
// and json-parser alone takes longer over it (two passes and a value tree,
// about 120 ms on one core) than the whole baseline (about 94 ms); the
// JPEGs are the smaller part of either side.
ORVEX_BENCH_TARGET_WITHIN("BM_PackageLoad", "BM_PackageLoadBaseline", 1.5);

// A graph's mapper (its maintenance off) and relocator for the manager.
struct ManagerNodes
{
    ManagerNodes()
    {
        InstallMapPackageFormats();
        configureDefaultSLAMGroup(graph.get(), nullptr, true);
        ready = mapper->attachToGraph(graph.get(), "default") && mapper->core() != nullptr &&
                relocator->attachToGraph(graph.get(), "default");
        if (ready)
            mapper->findInterface<ISLAMMapper>()->setTasksEnabled(0);
    }
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<SLAMMapper> mapper{new SLAMMapper()};
    SmartPtr<Relocator> relocator{new Relocator()};
    bool ready = false;
};

constexpr const char* kManagedNames[] = {"first", "second", "third"};

void BM_ManagerLoadsThreePackages(benchmark::State& state)
{
    PackagedMap* ready = Ready(state);
    static ManagerNodes* nodes = new ManagerNodes();
    if (ready == nullptr || !nodes->ready)
        return state.SkipWithError("no package or no mapper");
    const StoragePath path(ready->path.c_str(), kStorageFull);
    for (auto _ : state)
    {
        SLAMMapManager maps;
        maps.setMapper(nodes->mapper.get());
        maps.setRelocator(nodes->relocator.get());
        for (const char* name : kManagedNames)
            if (!maps.loadMapPackage(path, name, nullptr, nullptr))
                state.SkipWithError("load failed");
        // The maps leave the store again outside the timing.
        state.PauseTiming();
        for (const char* name : kManagedNames)
            maps.destroyMap(name);
        state.ResumeTiming();
    }
}
// A fixed count: the loads run on the back end's thread, so the timing
// thread's CPU time (what a timed run's length follows) stays near zero.
BENCHMARK(BM_ManagerLoadsThreePackages)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<3, 3>);

void BM_ThreePackageLoads(benchmark::State& state)
{
    PackagedMap* ready = Ready(state);
    if (ready == nullptr)
        return;
    SmartPtr<MapPackage> package(new MapPackage());
    SLAMMap maps[3] = {SLAMMap(2, 1), SLAMMap(3, 1), SLAMMap(4, 1)};
    for (auto _ : state)
    {
        state.PauseTiming();
        for (SLAMMap& map : maps)
            SLAMMap::clear(&map);
        state.ResumeTiming();
        for (SLAMMap& map : maps)
            if (!package->load(ready->path.c_str(), "bench", ready->map.calibration, &map))
                state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_ThreePackageLoads)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<3000, 3>);
// The package is read once: the load command's read hands the relocaliser
// its records (the description's JSON parsed once for both readers). Met
// here at 1.24-1.27x on one pinned core under a load of about 39 (before,
// with the relocator reading each package again: 1.56-2.6x, the second
// read some three quarters of a whole load).
ORVEX_BENCH_TARGET_WITHIN("BM_ManagerLoadsThreePackages", "BM_ThreePackageLoads", 1.3);

// A loaded map of the manager, once: its entry's activation and deactivation
// against the two commands on the same back end.
struct ActivatedMap
{
    ActivatedMap()
    {
        PackagedMap& p = Packaged();
        ready = nodes.ready && !p.entries.empty() && maps.setMapper(nodes.mapper.get()) &&
                maps.setRelocator(nodes.relocator.get()) &&
                maps.loadMapPackage(StoragePath(p.path.c_str(), kStorageFull), "held", nullptr, nullptr);
        handle = maps.mapHandle("held");
    }
    ManagerNodes nodes;
    SLAMMapManager maps;
    MapHandle handle = 0;
    bool ready = false;
};

ActivatedMap* Activated(benchmark::State& state)
{
    static ActivatedMap* made = new ActivatedMap();
    if (made->ready && made->handle != 0)
        return made;
    state.SkipWithError("no map loaded through the manager");
    return nullptr;
}

// Waits for one command's end (finished, or destroyed unrun).
class CommandEnd final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t) override { done(); }
    void commandDestroyed(MapCommand*) override { done(); }
    void wait()
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        while (!m_Done)
            m_Signal.wait(m_Lock);
    }

private:
    void done()
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Done = true;
        m_Signal.broadcast();
    }
    KitMutex m_Lock;
    KitCondition m_Signal;
    bool m_Done = false;
};

void BM_ManagerActivationPair(benchmark::State& state)
{
    ActivatedMap* held = Activated(state);
    if (held == nullptr)
        return;
    for (auto _ : state)
        if (!held->maps.activateMap("held", false) || !held->maps.deactivateMap("held"))
            state.SkipWithError("refused");
}
BENCHMARK(BM_ManagerActivationPair)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<3000, 3>);

void BM_ActivationCommands(benchmark::State& state)
{
    ActivatedMap* held = Activated(state);
    if (held == nullptr)
        return;
    MapCommandInterface& commands = held->nodes.mapper->core()->backend()->commandInterface();
    for (auto _ : state)
    {
        SmartPtr<CommandEnd> activated(new CommandEnd()), deactivated(new CommandEnd());
        if (commands.activateMap(held->handle, activated.get()))
            activated->wait();
        if (commands.deactivateMap(held->handle, deactivated.get()))
            deactivated->wait();
    }
}
BENCHMARK(BM_ActivationCommands)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<3000, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_ManagerActivationPair", "BM_ActivationCommands", 2.0);

// ---- the search tree

struct Tree
{
    Tree()
    {
        std::mt19937 random(11);
        auto near = [&](const orvex::test::Descriptor128& centre, int spread) {
            orvex::test::Descriptor128 d = centre;
            for (int8_t& v : d)
                v = int8_t(std::clamp<int>(v + int(random() % (2 * spread + 1)) - spread, -127, 127));
            return d;
        };
        orvex::test::BlurDTreeFile file;
        file.nodes.resize(1);
        for (int8_t& v : file.nodes[0].descriptor)
            v = int8_t(random() % 60);
        // Nodes in breadth-first order: 8, then 64, then 512.
        std::vector<int32_t> level = {0};
        for (int depth = 0; depth < 3; ++depth)
        {
            std::vector<int32_t> next;
            for (int32_t n : level)
                for (int c = 0; c < 8; ++c)
                {
                    orvex::test::BlurDTreeNode child;
                    child.descriptor = near(file.nodes[size_t(n)].descriptor, 60 >> depth);
                    file.nodes.push_back(child);
                    const int32_t index = int32_t(file.nodes.size() - 1);
                    file.nodes[size_t(n)].children.push_back(index);
                    next.push_back(index);
                }
            level = next;
        }
        // Under each bottom node three nodes of 7, 7 and 6 leaves (a node has
        // at most 8 children).
        for (int32_t n : level)
            for (int c = 0; c < 3; ++c)
            {
                orvex::test::BlurDTreeNode child;
                child.descriptor = near(file.nodes[size_t(n)].descriptor, 8);
                file.nodes.push_back(child);
                const int32_t index = int32_t(file.nodes.size() - 1);
                file.nodes[size_t(n)].children.push_back(index);
                for (int l = 0; l < (c < 2 ? 7 : 6); ++l)
                {
                    orvex::test::BlurDTreeLeaf leaf;
                    leaf.descriptor = near(file.nodes[size_t(index)].descriptor, 4);
                    file.leaves.push_back(leaf);
                    file.nodes[size_t(index)].children.push_back(orvex::test::kBlurDLeafBit |
                                                                 int32_t(file.leaves.size() - 1));
                }
            }
        orvex::test::KitBytesFile bytes(orvex::test::WriteBlurDTree(file));
        loaded = tree.load(bytes.get(), true) && tree.leafCount() == 10240;
        tree.updateRadii(0);
        tree.configureLevels(16, 2.0f, 1.5f);
        tree.prepareSearch();
        for (int q = 0; q < 256; ++q)
            queries.push_back(near(file.leaves[size_t(random() % file.leaves.size())].descriptor, 3));
    }
    DescriptorSearchTree tree;
    bool loaded = false;
    std::vector<orvex::test::Descriptor128> queries;
};

Tree& SearchTree()
{
    static Tree tree;
    return tree;
}

void BM_TreeQuantize(benchmark::State& state)
{
    Tree& t = SearchTree();
    if (!t.loaded)
    {
        state.SkipWithError("the tree did not load");
        return;
    }
    size_t q = 0;
    for (auto _ : state)
    {
        float distance = 0;
        orvex::bench::KeepValue(t.tree.quantize(t.queries[q++ % t.queries.size()].data(), &distance));
    }
}
BENCHMARK(BM_TreeQuantize)->Apply(orvex::bench::Measure<1000, 3>);

void BM_TreeLinearScan(benchmark::State& state)
{
    Tree& t = SearchTree();
    if (!t.loaded)
    {
        state.SkipWithError("the tree did not load");
        return;
    }
    size_t q = 0;
    for (auto _ : state)
    {
        const int8_t* query = t.queries[q++ % t.queries.size()].data();
        const float norm = DescriptorInverseNorm128(query);
        uint64_t best = 0;
        float bestDistance = 1e9f;
        for (uint64_t l = 0; l < t.tree.leafCount(); ++l)
        {
            const DescriptorSearchTree::TreeLeaf& leaf = t.tree.leaf(l);
            const float d = DescriptorDistance128(leaf.descriptor, leaf.inverseNorm, query, norm);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = l;
            }
        }
        orvex::bench::KeepValue(best);
    }
}
BENCHMARK(BM_TreeLinearScan)->Apply(orvex::bench::Measure<1000, 3>);
ORVEX_BENCH_TARGET_FASTER("BM_TreeQuantize", "BM_TreeLinearScan", 20.0);
}
