// The kit's sensors, gyroscope motion state and ZIP archives against their
// budgets: one gyroscope reading from the platform sensor's delivery through
// the node's callback, its graph step, publish and drain (against 10 us, and
// allocation-free once warm); the motion state's per-target integration with
// a full sample ring (against 50 us); a 1 MB deflated entry read in one call
// (in bytes per second, and against zlib inflating the same bytes); mounting
// an archive of 1,000 entries (against 20 ms). Absolute budgets are spins of
// that length in the same run.
#include <benchmark/benchmark.h>

#include <tinyxml.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Platform/Motion/GyroMotionState.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Platform/SensorManager.h"
#include "Tracking/Services/ServiceHooks.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/KitZipFixtures.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

// ---- one gyroscope reading

// A started gyroscope node of a graph whose source link is open, and the
// platform sensor behind it.
struct GyroRig
{
    GyroRig()
    {
        VRIX::InstallServiceHooks();
        PLSensorInit();
        graph = VRIX::NodeGraph::create();
        node = graph->createNode("Gyroscope", nullptr);
        node->setInstanceName("gyro");
        gyro = VRIX::TypeCast<VRIX::Gyroscope>(node->node());
        TiXmlDocument document;
        document.Parse("<Node><Config/></Node>");
        ready = gyro->configure(document.RootElement()) && graph->addSource(gyro->sourceInterface()) &&
                gyro->start();
        sensor = ready ? VRIX::PLSensorManager()->sensorWithHandle(gyro->sensorHandle()) : nullptr;
        ready = sensor != nullptr;
    }
    ~GyroRig()
    {
        node.reset();
        graph->tearDown();
        graph.reset();
        PLSensorDeinit();
    }
    // One reading a millisecond after the last, then the purge of a graph
    // whose nodes have all seen it.
    void reading()
    {
        time += 0.001;
        sensor->deliver(VRIX::MotionSample{0.01, -0.02, 0.03, time});
        graph->store().purge(graph->store().sequence());
    }

    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    VRIX::SmartPtr<VRIX::INode> node;
    VRIX::Gyroscope* gyro = nullptr;
    VRIX::Sensor* sensor = nullptr;
    double time = 1.0;
    bool ready = false;
};

void BM_GyroReading(benchmark::State& state)
{
    GyroRig rig;
    if (!rig.ready)
    {
        state.SkipWithError("no gyroscope node");
        return;
    }
    // Warm: the pools and the store's lists have grown to a reading's worth.
    for (int i = 0; i < 64; ++i)
        rig.reading();
    // Engine threads allocate now and then on their own, so the readings are
    // judged in windows: one window without a new block of the engine's
    // allocators or of the kit's counted blocks shows that a reading keeps
    // nothing.
    auto blocks = [] { return orvex::bench::LiveAllocationCount() + VRIX::LiveBlockCount(); };
    bool allocationFree = false;
    for (int window = 0; window < 8 && !allocationFree; ++window)
    {
        const int before = blocks();
        for (int i = 0; i < 2000; ++i)
            rig.reading();
        allocationFree = blocks() == before;
    }
    if (!allocationFree)
    {
        state.SkipWithError("a reading allocated");
        return;
    }
    const uint64_t published = rig.graph->store().sequence();
    for (auto _ : state)
        rig.reading();
    if (rig.graph->store().sequence() - published != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("not every reading was published");
}
BENCHMARK(BM_GyroReading)->Apply(orvex::bench::Measure<300, 3>);

void BM_TenMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(10));
}
BENCHMARK(BM_TenMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- the motion state's integration per target

// A phone turning about z at a varying rate, seen at 30 frames a second 40 ms
// late, by one target for three seconds: the ring is full, the target has its
// measurement history and the delay histograms are filled, so each
// integration runs the residual fits as well as the rotation.
void BM_IntegrateTarget(benchmark::State& state)
{
    constexpr double kPi = 3.14159265358979;
    auto rate = [&](double t) { return 0.6 + 0.5 * std::sin(3 * kPi * t); };
    auto angle = [&](double t) { return 0.6 * t - 0.5 / (3 * kPi) * std::cos(3 * kPi * t); };
    auto rotationZ = [](double a, float out[9]) {
        const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        const float m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
        std::memcpy(out, m, sizeof(m));
    };
    const auto owned = std::make_unique<VRIX::GyroMotionState>();
    VRIX::GyroMotionState& motion = *owned;
    const VRIX::KitByteArray id("target", 6);
    const float translation[3] = {0, 0, 1};
    float rotation[9];
    rotationZ(angle(1.0), rotation);
    motion.resetTarget(id, VRIX::KitString("target"), rotation, translation, false);
    double sampleTime = 1.0;
    uint64_t stamp = 0;
    for (int frame = 1; frame <= 90; ++frame)
    {
        const double exposure = 1.0 + frame / 30.0;
        stamp = static_cast<uint64_t>((exposure + 0.040) * 1e9);
        motion.beginFrame(true, stamp);
        for (; sampleTime + 0.005 <= exposure + 0.040; sampleTime += 0.005)
        {
            const float sample[3] = {0, 0, static_cast<float>(rate(sampleTime + 0.0025))};
            motion.addGyroSample(sample, static_cast<uint64_t>((sampleTime + 0.005) * 1e9));
        }
        rotationZ(angle(exposure), rotation);
        motion.resetFrameRotations(0);
        motion.integrateTarget(stamp, id);
        float pose[12];
        motion.predictTarget(id, pose);
        motion.updateTarget(id, VRIX::KitString("target"), rotation, translation, true, false);
    }
    if (motion.sampleCount < VRIX::GyroMotionState::kRingSize || motion.targetAt(0)->measurementCount <= 2)
    {
        state.SkipWithError("the ring or the target's history is not full");
        return;
    }
    // The same frame again: the frame history stays, every pass integrates
    // the same span.
    for (auto _ : state)
    {
        motion.resetFrameRotations(0);
        motion.integrateTarget(stamp, id);
        benchmark::DoNotOptimize(motion.targetAt(0)->interFrame[0]);
    }
}
BENCHMARK(BM_IntegrateTarget)->Apply(orvex::bench::Measure<300, 3>);

void BM_FiftyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(BM_FiftyMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- archives

// The benchmark's folder, removed with its files at exit.
struct Folder
{
    Folder()
    {
        char pattern[] = "/tmp/orvex-tracking-sensors-XXXXXX";
        path = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    }
    ~Folder()
    {
        for (const std::string& file : files)
            std::remove(file.c_str());
        if (path != "/tmp")
            std::remove(path.c_str());
    }
    std::string file(const std::string& name)
    {
        files.push_back(path + "/" + name);
        return files.back();
    }
    std::string path;
    std::vector<std::string> files;
};
Folder& BenchFolder()
{
    static Folder folder;
    return folder;
}

// 1 MiB of words from a small vocabulary: text-like, about a third deflated.
std::string TextLikeMegabyte()
{
    static const char* const words[] = {"tracker", "frame ", "pose", " marker", "camera\n", "0.25 ", "-1.5e3 ",
                                        "<Node>", "</Node>", "sensor ", "gyro", " = ", "image", "target\t"};
    std::string text;
    text.reserve(1 << 20);
    uint32_t seed = 12345;
    while (text.size() < (1u << 20))
    {
        seed = seed * 1664525u + 1013904223u;
        text += words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
        if ((seed & 0xff) == 7)
            text += std::to_string(seed);
    }
    text.resize(1 << 20);
    return text;
}

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
uint16_t Read16(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// An archive of one deflated 1 MiB entry, mounted, and the entry's deflated
// bytes as the archive holds them.
struct DeflatedEntry
{
    DeflatedEntry()
    {
        const std::string text = TextLikeMegabyte();
        const std::vector<uint8_t> archive = orvex::test::MakeKitZip({{"data.txt", text, true}});
        const std::string path = BenchFolder().file("deflated.zip");
        if (archive.empty() || !orvex::test::WriteBytes(path, archive))
            return;
        // The one central-directory header names the sizes and the local
        // header, which the deflated bytes follow.
        const uint32_t directory = orvex::test::KitZipDirectoryStart(archive);
        const uint32_t packed = Read32(archive, directory + 20);
        const uint32_t local = Read32(archive, directory + 42);
        const size_t start = local + 30u + Read16(archive, local + 26) + Read16(archive, local + 28);
        if (Read32(archive, directory + 24) != text.size() || start + packed > archive.size())
            return;
        deflated.assign(archive.begin() + static_cast<std::ptrdiff_t>(start),
                        archive.begin() + static_cast<std::ptrdiff_t>(start + packed));
        expected = text;
        ready = zip.mountArchive(VRIX::StoragePath(path.c_str(), VRIX::kStorageFull),
                                 VRIX::ZipStorage::kMountReadOnly);
    }
    VRIX::ZipStorage zip;
    std::vector<uint8_t> deflated;
    std::string expected;
    bool ready = false;
};

// Reads the entry's bytes once per iteration with read (false: it failed),
// then checks them; bytes processed: the entry's size.
template<class Read>
void RunEntryReads(benchmark::State& state, Read read)
{
    DeflatedEntry entry;
    if (!entry.ready)
    {
        state.SkipWithError("no archive");
        return;
    }
    std::vector<uint8_t> out(entry.expected.size());
    for (auto _ : state)
    {
        if (!read(entry, out))
        {
            state.SkipWithError("the read failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    if (std::memcmp(out.data(), entry.expected.data(), out.size()) != 0)
        state.SkipWithError("wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_ZipEntryReadOneCall(benchmark::State& state)
{
    RunEntryReads(state, [](DeflatedEntry& entry, std::vector<uint8_t>& out) {
        VRIX::KitInputFile* file = entry.zip.openFile(VRIX::StoragePath("data.txt", VRIX::kStorageAuto), 0);
        const uint64_t got = file != nullptr ? file->read(out.data(), out.size()) : 0;
        VRIX::KitInputFile::destroy(file);
        return got == out.size();
    });
}
BENCHMARK(BM_ZipEntryReadOneCall)->Apply(orvex::bench::Measure<300, 6>);

// zlib inflating the same deflated bytes from memory in one call.
void BM_ZlibInflate(benchmark::State& state)
{
    RunEntryReads(state, [](DeflatedEntry& entry, std::vector<uint8_t>& out) {
        z_stream stream = {};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return false;
        stream.next_in = entry.deflated.data();
        stream.avail_in = static_cast<uInt>(entry.deflated.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        return result == Z_STREAM_END && stream.total_out == out.size();
    });
}
BENCHMARK(BM_ZlibInflate)->Apply(orvex::bench::Measure<300, 6>);

// Mounting (and, untimed, unmounting) an archive of 1,000 small entries in
// 20 folders.
void BM_MountThousandEntries(benchmark::State& state)
{
    std::vector<orvex::test::KitZipEntry> entries;
    const int count = orvex::bench::IsSmokeRun() ? 50 : 1000;
    for (int i = 0; i < count; ++i)
        entries.push_back({"assets/folder" + std::to_string(i % 20) + "/entry" + std::to_string(i) + ".dat",
                           std::string(64 + i % 100, static_cast<char>('a' + i % 26)), i % 2 == 0});
    const std::string path = BenchFolder().file("thousand.zip");
    if (!orvex::test::WriteKitZip(path, entries))
    {
        state.SkipWithError("no archive");
        return;
    }
    const VRIX::StoragePath archive(path.c_str(), VRIX::kStorageFull);
    VRIX::ZipStorage zip;
    for (auto _ : state)
    {
        if (!zip.mountArchive(archive, VRIX::ZipStorage::kMountReadOnly))
        {
            state.SkipWithError("mount failed");
            return;
        }
        state.PauseTiming();
        const bool listed = zip.entryNames(archive).size() == entries.size();
        zip.unmountArchive(archive);
        state.ResumeTiming();
        if (!listed)
        {
            state.SkipWithError("entries missing");
            return;
        }
    }
}
BENCHMARK(BM_MountThousandEntries)->Apply(orvex::bench::Measure<500, 3>);

void BM_TwentyMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(20));
}
BENCHMARK(BM_TwentyMilliseconds)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_GyroReading", "BM_TenMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_IntegrateTarget", "BM_FiftyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ZipEntryReadOneCall", 100e6);
ORVEX_BENCH_TARGET_WITHIN("BM_ZipEntryReadOneCall", "BM_ZlibInflate", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_MountThousandEntries", "BM_TwentyMilliseconds", 1.0);
