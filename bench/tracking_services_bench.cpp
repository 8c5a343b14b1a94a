// The kit's HTTP requests and configuration files against their budgets: a
// 1 MB loopback GET through the platform's requests (bytes per second), a
// multipart body of ten 100 KB parts against copying the same bytes, and a
// 10,000-line key/value file against its 10 ms budget, and one image-sequence
// step on a 640 x 480 PGM (load, four levels, publish) against its 3 ms (both
// as bytes per second); a 20 KB device profile from its binary container to
// its record against TinyXML parsing its XML text alone, and a received
// document to its container against the base64, DES and RSA calls alone; a
// lookup among the device-profile database's 816 records against a plain
// scan comparing the same three texts; the remote-configuration client's
// fetch from a warm cache against decoding the cached document through the
// handlers alone; the usage sender's filter and body for 512 events of 64
// trackables against appending the same members to a string, and a push
// into the event ring from three threads against a mutex-guarded ring of
// the same size; recording a three-parameter diagnostics event (into the
// block, and the block into its log file) against encoding it into a local
// buffer, and 1,000 blocks of 2 KB through the log storage against
// appending each with stdio (open, write, close, as the storage does); a
// ten-match recognition answer read against json-parser and the signature
// checks alone, and a signed query of a 640 x 480 JPEG against the
// transport's multipart calls and signRequest alone.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <json-parser/json.h>
#include <tinyxml.h>

#include <cstdio>
#include <strings.h>
#include <cstdlib>
#include <unistd.h>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/ImageSequence.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Platform/Http/PlatformHttp.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Platform/Folders.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/DeviceProfileDatabase.h"
#include "Tracking/Services/DiagStorage.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/UsageEvents.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "Tracking/Services/ServiceHooks.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/CloudRecoAnswers.h"
#include "tests/support/VisualSearchAnswers.h"
#include "tests/support/ConfigDocumentFixtures.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/KitMemoryFile.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RemoteConfigFixtures.h"

namespace
{
constexpr size_t kDownloadBytes = 1 << 20;

struct Done
{
    std::mutex mutex;
    std::condition_variable signal;
    bool finished = false;
    uint64_t length = 0;

    static void Callback(int32_t, const uint8_t*, uint64_t length, const char*, const char*, int32_t, void* user)
    {
        Done* self = static_cast<Done*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->finished = true;
        self->length = length;
        self->signal.notify_all();
    }
};

void BM_LoopbackGet1MB(benchmark::State& state)
{
    orvex::test::LoopbackHttpServer server;
    if (!server.Start())
    {
        state.SkipWithError("no loopback server");
        return;
    }
    server.SetRoute("/big", orvex::test::HttpRoute::Bytes(std::vector<uint8_t>(kDownloadBytes, 0x5A)));
    const std::string url = server.URL("/big");
    for (auto _ : state)
    {
        Done done;
        ARHttpRequest_t* request = PLHttpRequestCreate(url.c_str(), kPLHttpGet, 10000, 0, &Done::Callback, &done);
        PLHttpRequestSend(request);
        {
            std::unique_lock<std::mutex> lock(done.mutex);
            done.signal.wait(lock, [&] { return done.finished; });
        }
        PLHttpRequestDestroy(request);
        if (done.length != kDownloadBytes)
        {
            state.SkipWithError("short download");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDownloadBytes));
}
BENCHMARK(BM_LoopbackGet1MB)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

constexpr size_t kParts = 10;
constexpr size_t kPartBytes = 100 * 1024;

void BM_MultipartBody(benchmark::State& state)
{
    const std::vector<uint8_t> part(kPartBytes, 0x33);
    ARHttpRequest_t* request = PLHttpRequestCreate("http://127.0.0.1/", kPLHttpPostBody, 0, 0, nullptr, nullptr);
    for (size_t i = 0; i < kParts; ++i)
        PLHttpRequestAddMultipartPart(request, part.data(), part.size(), "part", "image/jpeg", "binary");
    uint64_t size = 0;
    PLHttpRequestGetMultipartBody(request, nullptr, &size, nullptr, nullptr);
    std::vector<uint8_t> body(size);
    for (auto _ : state)
    {
        uint64_t capacity = body.size();
        PLHttpRequestGetMultipartBody(request, body.data(), &capacity, nullptr, nullptr);
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    PLHttpRequestDestroy(request);
}
BENCHMARK(BM_MultipartBody)->Apply(orvex::bench::Measure<300, 3>);

// The same bytes copied part by part into one buffer.
void BM_CopyParts(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> parts(kParts, std::vector<uint8_t>(kPartBytes, 0x33));
    std::vector<uint8_t> body(kParts * kPartBytes + 4096);
    for (auto _ : state)
    {
        uint8_t* out = body.data();
        for (const auto& part : parts)
        {
            std::memcpy(out, part.data(), part.size());
            out += part.size();
        }
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyParts)->Apply(orvex::bench::Measure<300, 3>);

// ---- key/value files -------------------------------------------------------------

std::string TuningText()
{
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "option_" + std::to_string((i * 7919) % 10000) + " = " + std::to_string(i * 0.25) + "  # note\n";
    return text;
}

const std::string& Tuning()
{
    static const std::string text = TuningText();
    return text;
}

void BM_KeyValueLoad10000Lines(benchmark::State& state)
{
    for (auto _ : state)
    {
        orvex::test::KitMemoryFile file(Tuning());
        VRIX::KeyValueFile values('=');
        values.load(&file, 0);
        benchmark::DoNotOptimize(values.entries().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Tuning().size()));
}
BENCHMARK(BM_KeyValueLoad10000Lines)->Apply(orvex::bench::Measure<300, 3>);

// ---- image sequences -------------------------------------------------------------

constexpr int kSequenceWidth = 640, kSequenceHeight = 480;

void BM_ImageSequenceStep640x480(benchmark::State& state)
{
    char folder[] = "/tmp/image_sequence_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr)
    {
        state.SkipWithError("no folder");
        return;
    }
    const std::string frame = std::string(folder) + "/frame_00000.color.pgm";
    std::string pgm = "P5\n" + std::to_string(kSequenceWidth) + " " + std::to_string(kSequenceHeight) + "\n255\n";
    for (int i = 0; i < kSequenceWidth * kSequenceHeight; ++i)
        pgm.push_back(static_cast<char>((i * 7) & 0xFF));
    FILE* file = std::fopen(frame.c_str(), "wb");
    std::fwrite(pgm.data(), 1, pgm.size(), file);
    std::fclose(file);
    {
        VRIX::SmartPtr<VRIX::NodeGraph> graph(VRIX::NodeGraph::create());
        VRIX::SmartPtr<VRIX::INode> node(graph->createNode("ImageSequence", nullptr));
        TiXmlDocument document;
        document.Parse(("<Node><Config file='" + std::string(folder) + "/frame_%05d.color.pgm' loop='true'/></Node>").c_str());
        node->configure(document.RootElement());
        VRIX::BaseNode* sequence = node->node();
        for (auto _ : state)
        {
            sequence->process();
            graph->store().clear();
        }
        node = nullptr;
        graph->tearDown();
    }
    std::remove(frame.c_str());
    rmdir(folder);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSequenceWidth * kSequenceHeight);
}
BENCHMARK(BM_ImageSequenceStep640x480)->Apply(orvex::bench::Measure<100, 3>);
}

namespace
{
// A device profile of about 20 KB of XML: 40 capture modes and their
// calibrations.
std::string LargeProfileXml()
{
    orvex::tools::ProfileDescription description;
    description.deviceName = "iPhone6,1";
    for (int i = 0; i < 40; ++i)
    {
        const int32_t width = 320 + 16 * i, height = 240 + 12 * i;
        description.modes.push_back({width, height, i % 2 == 0 ? "MODE_DEFAULT" : "MODE_OPTIMIZE_SPEED", 30,
                                     "YUV420NV21", "RGB565_TEXTURE"});
        description.calibrations.push_back(
            {width, height, {width / 2.0f, height / 2.0f}, {0.9f * width, 0.9f * width}, {0.01f, -0.02f}});
    }
    return orvex::tools::ProfileXml(description);
}

void BM_ProfileContainerToRecord(benchmark::State& state)
{
    VRIX::InstallServiceHooks();
    const std::string xml = LargeProfileXml();
    const VRIX::ConfigDocument document =
        orvex::test::Document(orvex::test::Container(xml, VRIX::kDeviceProfileSchema), 1, 1);
    VRIX::ServiceMessageFactory factory;
    for (auto _ : state)
    {
        VRIX::ConfigRecords records;
        if (!VRIX::ProcessConfigDocument(factory, document, records) || records.profiles.size() != 1 ||
            records.profiles[0]->performanceSets.size() != 40)
        {
            state.SkipWithError("the profile was not read");
            break;
        }
        benchmark::DoNotOptimize(records.profiles[0].get());
    }
    state.counters["xml_bytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_ProfileContainerToRecord)->Apply(orvex::bench::Measure<300, 3>);

void BM_TinyXmlParseProfileText(benchmark::State& state)
{
    const std::string xml = LargeProfileXml();
    for (auto _ : state)
    {
        TiXmlDocument document;
        document.Parse(xml.c_str());
        if (document.Error() || document.RootElement() == nullptr)
        {
            state.SkipWithError("the text did not parse");
            break;
        }
        benchmark::DoNotOptimize(document.RootElement());
    }
}
BENCHMARK(BM_TinyXmlParseProfileText)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReceivedToContainer(benchmark::State& state)
{
    orvex::test::InstalledDocumentKeys keys;
    const std::string received =
        orvex::test::Received(orvex::test::Container(LargeProfileXml(), VRIX::kDeviceProfileSchema));
    const VRIX::ConfigDocument document = orvex::test::Document(received, 1, 2);
    for (auto _ : state)
    {
        VRIX::ConfigDocument verified;
        if (!VRIX::DecodeReceivedDocument(document, verified))
        {
            state.SkipWithError("the document was refused");
            break;
        }
        benchmark::DoNotOptimize(verified.payload.get());
    }
}
BENCHMARK(BM_ReceivedToContainer)->Apply(orvex::bench::Measure<300, 3>);

// The same three calls with the keys at hand.
void BM_Base64DesRsaAlone(benchmark::State& state)
{
    const std::string received =
        orvex::test::Received(orvex::test::Container(LargeProfileXml(), VRIX::kDeviceProfileSchema));
    const std::vector<uint8_t> cipher = orvex::test::DocumentCipherKey();
    const std::vector<uint8_t> key = orvex::test::DocumentSigner().PublicKeyDer();
    for (auto _ : state)
    {
        VRIX::KitVector<uint8_t> encrypted;
        uint64_t length = 0;
        uint8_t* plain = nullptr;
        if (!VRIX::base64Decode(received.data(), received.size(), encrypted) ||
            (plain = PLCipherDES(encrypted.data(), encrypted.size(), cipher.data(), cipher.size(), 0, &length)) ==
                nullptr ||
            length <= 256 || !PLVerifySignature(plain, length - 256, plain + length - 256, 256, key.data(), key.size()))
        {
            PLFree(plain);
            state.SkipWithError("the calls failed");
            break;
        }
        benchmark::DoNotOptimize(plain);
        PLFree(plain);
    }
}
BENCHMARK(BM_Base64DesRsaAlone)->Apply(orvex::bench::Measure<300, 3>);

// 816 records, the device's (an exact OS key) the last.
std::vector<orvex::tools::DatabaseRecord> DatabaseRecords()
{
    std::vector<orvex::tools::DatabaseRecord> records;
    for (int i = 0; i < 815; ++i)
        records.push_back({"Maker" + std::to_string(i % 40), "Model_" + std::to_string(i),
                           "android" + std::to_string(4 + i % 10) + "_" + std::to_string(5 + i % 10), {1, 2, 3}});
    records.push_back({"Apple", "iPhone6,1", "ios8", {4, 5, 6}});
    return records;
}

const VRIX::DeviceFacts kBenchDevice = {VRIX::KitString("Apple"), VRIX::KitString("iPhone6,1"),
                                        VRIX::KitString("ios"), VRIX::KitString("8")};

void BM_DatabaseLookup816(benchmark::State& state)
{
    const std::vector<uint8_t> file =
        orvex::tools::DeviceProfileDatabaseFile(DatabaseRecords(), orvex::test::DocumentSigner());
    for (auto _ : state)
    {
        uint64_t offset = 0, length = 0;
        if (!VRIX::FindDeviceProfileRecord(file.data(), file.size(), kBenchDevice, offset, length) || length != 3)
        {
            state.SkipWithError("the record was not found");
            break;
        }
        orvex::bench::KeepValue(offset);
    }
}
BENCHMARK(BM_DatabaseLookup816)->Apply(orvex::bench::Measure<300, 3>);

// The same three texts compared record by record, the records already apart.
void BM_PlainRecordScan816(benchmark::State& state)
{
    struct Record
    {
        char manufacturer[32], model[48], osKey[32];
    };
    std::vector<Record> records;
    for (const orvex::tools::DatabaseRecord& source : DatabaseRecords())
    {
        Record record = {};
        std::snprintf(record.manufacturer, sizeof record.manufacturer, "%s", source.manufacturer.c_str());
        std::snprintf(record.model, sizeof record.model, "%s", source.model.c_str());
        std::snprintf(record.osKey, sizeof record.osKey, "%s", source.osKey.c_str());
        records.push_back(record);
    }
    for (auto _ : state)
    {
        size_t found = records.size();
        for (size_t i = 0; i < records.size(); ++i)
            if (strcasecmp(records[i].manufacturer, "Apple") == 0 && strcasecmp(records[i].model, "iPhone6,1") == 0 &&
                strncasecmp(records[i].osKey, "ios", 3) == 0)
                found = i;
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_PlainRecordScan816)->Apply(orvex::bench::Measure<300, 3>);

// The combined document a start finds cached: the 20 KB profile and an
// analytics part.
std::string CachedConfig()
{
    return orvex::test::CombinedReceived(LargeProfileXml(), orvex::test::ConfigAnalyticsXml(1, 100));
}

void BM_FetchFromWarmCache(benchmark::State& state)
{
    PLInstallPlatformHooks();
    VRIX::InstallServiceHooks();
    orvex::test::InstalledDocumentKeys keys;
    char folder[] = "/tmp/bench_config_cache_XXXXXX";
    if (mkdtemp(folder) == nullptr || !orvex::test::WriteCachedConfig(CachedConfig(), 86400000, folder + std::string("/")))
    {
        state.SkipWithError("no cache folder");
        return;
    }
    {
        VRIX::RemoteConfigClient client;
        client.setStorageRoot(VRIX::StoragePath(folder, VRIX::kStorageFull));
        client.setDatabase(nullptr);
        for (auto _ : state)
        {
            VRIX::SmartPtr<VRIX::DeviceProfileView> profile;
            VRIX::AnalyticsConfig analytics;
            if (!client.fetch(profile, analytics, false) || analytics.maxLogSize != 100)
            {
                state.SkipWithError("the cached profile was not fetched");
                break;
            }
            benchmark::DoNotOptimize(profile.get());
        }
    }
    orvex::test::RemoveCachedConfig(folder + std::string("/"));
    rmdir(folder);
}
BENCHMARK(BM_FetchFromWarmCache)->Apply(orvex::bench::Measure<300, 3>);

// The same document through the handlers, its bytes at hand.
void BM_DecodeCachedDocumentAlone(benchmark::State& state)
{
    VRIX::InstallServiceHooks();
    orvex::test::InstalledDocumentKeys keys;
    const VRIX::ConfigDocument document = orvex::test::Document(CachedConfig(), 3, 2);
    VRIX::ServiceMessageFactory factory;
    for (auto _ : state)
    {
        VRIX::ConfigRecords records;
        if (!VRIX::ProcessConfigDocument(factory, document, records) || records.profiles.size() != 1)
        {
            state.SkipWithError("the document was refused");
            break;
        }
        benchmark::DoNotOptimize(records.profiles[0].get());
    }
}
BENCHMARK(BM_DecodeCachedDocumentAlone)->Apply(orvex::bench::Measure<300, 3>);

// 512 detections of 64 trackables, each trackable's 6 s apart: all pass the
// filter.
VRIX::KitVector<VRIX::SmartPtr<VRIX::UsageEvent>> UsageBatch(int64_t round)
{
    VRIX::KitVector<VRIX::SmartPtr<VRIX::UsageEvent>> events;
    for (int i = 0; i < 512; ++i)
    {
        const int64_t milliseconds = round * 60000 + (i / 64) * 6000;
        VRIX::SmartPtr<VRIX::UsageEvent> event(
            new VRIX::UsageEvent(1, VRIX::KitTimestamp::fromNanoseconds(milliseconds * 1000000)));
        event->setField("ti", VRIX::KitString(("target-" + std::to_string(i % 64)).c_str()));
        event->setField("tt", VRIX::KitString("2"));
        event->initId = "0000000000000000000000000000000000000000";
        events.pushBack(event);
    }
    return events;
}

void BM_UsageFilterAndBody512(benchmark::State& state)
{
    VRIX::UsageEventSender sender;
    const char confirmed[] = "{\"result_code\":0}";
    const auto batch = UsageBatch(0);
    for (auto _ : state)
    {
        // A minute later every event passes the filter again.
        for (const auto& event : batch)
            event->time = VRIX::KitTimestamp::fromNanoseconds(event->time.toNanoseconds() + 60000000000LL);
        sender.filter(batch);
        const VRIX::KitString body = sender.buildBody();
        if (sender.sentCount() != 512)
        {
            state.SkipWithError("events were dropped");
            break;
        }
        benchmark::DoNotOptimize(body.c_str());
        sender.complete(200, reinterpret_cast<const uint8_t*>(confirmed), sizeof confirmed - 1, "application/json", 0);
    }
}
BENCHMARK(BM_UsageFilterAndBody512)->Apply(orvex::bench::Measure<300, 3>);

// The same members appended to a string in a plain loop.
void BM_PlainUsageBody512(benchmark::State& state)
{
    const auto batch = UsageBatch(0);
    for (auto _ : state)
    {
        std::string body = "{\"sv\":\"4.2.3\",\"EventList\":{\"e\":[";
        char number[64];
        for (uint64_t i = 0; i < batch.size(); ++i)
        {
            const VRIX::UsageEvent& event = *batch[i];
            std::snprintf(number, sizeof number, "%s{\"n\":%lld,\"et\":%d,\"i\":\"", i > 0 ? "," : "",
                          static_cast<long long>(event.time.toNanoseconds()), event.kind);
            body += number;
            body += event.deviceId.c_str();
            body += "\",\"si\":\"";
            body += event.initId.c_str();
            body += "\",\"ti\":\"";
            body += event.field("ti")->c_str();
            body += "\",\"tt\":";
            body += event.field("tt")->c_str();
            body += "}";
        }
        body += "]}}";
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_PlainUsageBody512)->Apply(orvex::bench::Measure<300, 3>);

VRIX::UsageEventSink* g_BenchSink = nullptr;

// A detection pushed from each of three threads.
void BM_UsageRingPush3(benchmark::State& state)
{
    if (state.thread_index() == 0)
        g_BenchSink = new VRIX::UsageEventSink();
    const VRIX::KitString name("target");
    for (auto _ : state)
        g_BenchSink->recordDetection(name, 2, VRIX::KitTimestamp());
    if (state.thread_index() == 0)
    {
        delete g_BenchSink;
        g_BenchSink = nullptr;
    }
}
BENCHMARK(BM_UsageRingPush3)->Threads(3)->UseRealTime()->Apply(orvex::bench::Measure<300, 3>);

// The same event made and pushed into a ring of 512 under a std::mutex.
struct PlainRing
{
    std::mutex mutex;
    VRIX::UsageEvent* slots[512] = {};
    uint64_t head = 0, count = 0;
};
PlainRing* g_PlainRing = nullptr;

void BM_PlainRingPush3(benchmark::State& state)
{
    if (state.thread_index() == 0)
        g_PlainRing = new PlainRing();
    const VRIX::KitString name("target");
    for (auto _ : state)
    {
        VRIX::SmartPtr<VRIX::UsageEvent> event(new VRIX::UsageEvent(1, VRIX::KitTimestamp()));
        event->setField("ti", name);
        event->setField("tt", VRIX::KitString("2"));
        VRIX::UsageEvent* lost = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_PlainRing->mutex);
            event->retain();
            if (g_PlainRing->count == 512)
            {
                lost = g_PlainRing->slots[g_PlainRing->head];
                g_PlainRing->head = (g_PlainRing->head + 1) % 512;
                --g_PlainRing->count;
            }
            g_PlainRing->slots[(g_PlainRing->head + g_PlainRing->count) % 512] = event.get();
            ++g_PlainRing->count;
        }
        VRIX::ReleaseReference(lost);
    }
    if (state.thread_index() == 0)
    {
        for (uint64_t i = 0; i < g_PlainRing->count; ++i)
            VRIX::ReleaseReference(g_PlainRing->slots[(g_PlainRing->head + i) % 512]);
        delete g_PlainRing;
        g_PlainRing = nullptr;
    }
}
BENCHMARK(BM_PlainRingPush3)->Threads(3)->UseRealTime()->Apply(orvex::bench::Measure<300, 3>);

// ---- diagnostics ------------------------------------------------------------------

// The kit's data folder in a temporary folder of the benchmark's, with the
// document key that tags blocks and headers.
const std::string& DiagFolder()
{
    static std::string folder;
    if (folder.empty())
    {
        std::string made = (std::filesystem::temp_directory_path() / "vrix_diag_bench_XXXXXX").string();
        if (mkdtemp(made.data()) == nullptr)
            std::abort();
        folder = made;
        SetCachesPath(folder.c_str());
        PLCreateDataFolders();
        static const uint8_t key[] = "benchmark document key";
        PLSetPublicKey(0, key, sizeof key);
        std::atexit([] { std::filesystem::remove_all(DiagFolder()); });
    }
    return folder;
}

// Recording on, with room for every record the benchmarks make: whatever
// logs the storage benchmark left in the folder (more than the default
// size allows, so a default start would refuse to record).
VRIX::AnalyticsConfig DiagRecordingConfig()
{
    VRIX::AnalyticsConfig config;
    config.version = 1;
    config.maxLogSize = 1 << 30;
    config.minUploadSize = 1 << 30;
    return config;
}

void BM_RecordDiagEvent3(benchmark::State& state)
{
    DiagFolder();
    VRIX::AnalyticsConfig config = DiagRecordingConfig();
    VRIX::DiagRecorder& recorder = VRIX::GetDiagRecorder();
    if (!recorder.applyConfig(&config) || !recorder.loadCatalogue())
    {
        state.SkipWithError("the diagnostics did not start");
        return;
    }
    VRIX::DiagParameter a{VRIX::kDiagUInt16}, b{VRIX::kDiagUInt16}, c{VRIX::kDiagUInt16};
    for (auto _ : state)
    {
        a.value = b.value = c.value = static_cast<uint32_t>(state.iterations());
        if (!VRIX::recordDiagEvent3(53, &a, &b, &c))
        {
            state.SkipWithError("not recorded");
            break;
        }
    }
    recorder.stop();
    VRIX::DestroyDiagRecorder();
}
BENCHMARK(BM_RecordDiagEvent3)->Apply(orvex::bench::Measure<300, 3>);

void BM_EncodeDiagEvent3(benchmark::State& state)
{
    // The built-in catalogue, as the recording benchmark has it.
    VRIX::DiagEventCatalogue& catalogue = VRIX::GetDiagEventCatalogue();
    if (catalogue.size() == 0)
    {
        VRIX::AnalyticsConfig config = DiagRecordingConfig();
        DiagFolder();
        VRIX::DiagRecorder& recorder = VRIX::GetDiagRecorder();
        const bool loaded = recorder.applyConfig(&config) && recorder.loadCatalogue();
        recorder.stop();
        VRIX::DestroyDiagRecorder();
        if (!loaded)
        {
            state.SkipWithError("the diagnostics did not start");
            return;
        }
    }
    VRIX::DiagParameter a{VRIX::kDiagUInt16}, b{VRIX::kDiagUInt16}, c{VRIX::kDiagUInt16};
    const VRIX::DiagParameter* list[] = {&a, &b, &c};
    VRIX::KitVector<uint8_t> bytes;
    for (auto _ : state)
    {
        a.value = b.value = c.value = static_cast<uint32_t>(state.iterations());
        if (!VRIX::encodeDiagEvent(nullptr, bytes, 53, list, 3))
        {
            state.SkipWithError("not encoded");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_EncodeDiagEvent3)->Apply(orvex::bench::Measure<300, 3>);

constexpr int kDiagBlocks = 1000;
constexpr size_t kDiagBlockBytes = 2048;

void BM_DiagStorage1000Blocks(benchmark::State& state)
{
    const std::string kit = DiagFolder() + "/VRIX/";
    VRIX::AnalyticsConfig config;
    config.maxLogSize = 1 << 30;
    config.minUploadSize = 1 << 30;
    const std::vector<uint8_t> block(kDiagBlockBytes, 0x5A);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::remove(kit + VRIX::kDiagStorageStateFile);
        for (const auto& entry : std::filesystem::directory_iterator(kit))
            if (entry.path().filename().string().rfind("diag-", 0) == 0)
                std::filesystem::remove(entry.path());
        state.ResumeTiming();
        VRIX::DiagLogStorage storage(config);
        storage.start();
        for (int i = 0; i < kDiagBlocks; ++i)
            storage.write(block.data(), block.size());
        if (!storage.isActive())
        {
            state.SkipWithError("the storage stopped");
            break;
        }
        storage.stop();
    }
    state.SetBytesProcessed(state.iterations() * kDiagBlocks * static_cast<int64_t>(kDiagBlockBytes));
}
BENCHMARK(BM_DiagStorage1000Blocks)->Apply(orvex::bench::Measure<300, 3>);

void BM_StdioAppend1000Blocks(benchmark::State& state)
{
    const std::string path = DiagFolder() + "/VRIX/stdio-blocks.bin";
    const std::vector<uint8_t> block(kDiagBlockBytes, 0x5A);
    for (auto _ : state)
    {
        std::remove(path.c_str());
        for (int i = 0; i < kDiagBlocks; ++i)
        {
            FILE* file = std::fopen(path.c_str(), "ab");
            if (file == nullptr || std::fwrite(block.data(), 1, block.size(), file) != block.size())
                std::abort();
            std::fclose(file);
        }
    }
    state.SetBytesProcessed(state.iterations() * kDiagBlocks * static_cast<int64_t>(kDiagBlockBytes));
}
BENCHMARK(BM_StdioAppend1000Blocks)->Apply(orvex::bench::Measure<300, 3>);

// A recognition answer of ten matches, each with signed metadata and a
// 2 KB tracking image, and the texts their signatures cover.
struct RecoAnswer
{
    std::string answer;
    std::vector<std::string> metadata;
    std::vector<std::string> signedTexts;
    std::vector<std::vector<uint8_t>> signatures;
};

const RecoAnswer& TenMatchAnswer()
{
    static const RecoAnswer made = [] {
        RecoAnswer out;
        const std::vector<uint8_t>& key = orvex::test::KitSigningKey::Instance().PublicKeyInfo();
        PLSetPublicKey(VRIX::kMetadataKeyIndex, key.data(), static_cast<uint32_t>(key.size()));
        out.answer = "{\"transaction_id\":\"0123456789abcdef\",\"result_code\":\"Success\",\"results\":[";
        for (int i = 0; i < 10; ++i)
        {
            std::string image(2048, '\0');
            for (size_t b = 0; b < image.size(); ++b)
                image[b] = static_cast<char>((b * 31 + i) & 0xff);
            const std::string application = "application text " + std::to_string(i);
            const std::vector<orvex::test::MetadataMember> members =
                orvex::test::TargetMetadata("target-" + std::to_string(i), "0.25", 4, image, &application);
            std::string text;
            std::vector<uint8_t> signature;
            const std::string metadata = orvex::test::SignedMetadata(members, [&](const std::string& signedText) {
                text = signedText;
                signature = orvex::test::KitSigningKey::Instance().Sign(
                    reinterpret_cast<const uint8_t*>(signedText.data()), signedText.size());
                return signature;
            });
            out.metadata.push_back(metadata);
            out.signedTexts.push_back(text);
            out.signatures.push_back(signature);
            out.answer += (i ? "," : "") + std::string("{\"reco_confidence\":") + std::to_string(90 - i) +
                          ",\"target_record\":{\"target_id\":\"id" + std::to_string(i) +
                          "\",\"target_timestamp\":1700000000,\"metadata\":" + orvex::test::JsonQuoted(metadata) +
                          "}}";
        }
        out.answer += "]}";
        return out;
    }();
    return made;
}

void BM_ParseRecoAnswer10(benchmark::State& state)
{
    const RecoAnswer& answer = TenMatchAnswer();
    // The transaction's log line is not what is measured.
    VRIX::KitLogger::instance().setThreshold(0);
    for (auto _ : state)
    {
        VRIX::CloudRecoQuery query;
        if (!VRIX::ParseCloudRecoAnswer(query, reinterpret_cast<const uint8_t*>(answer.answer.data()),
                                        answer.answer.size()) ||
            query.matches().size() != 10)
        {
            state.SkipWithError("the answer was refused");
            break;
        }
        benchmark::DoNotOptimize(query.matches()[9]->targetData);
    }
    VRIX::KitLogger::instance().setThreshold(3);
}
BENCHMARK(BM_ParseRecoAnswer10)->Apply(orvex::bench::Measure<300, 3>);

// json-parser over the answer and each metadata text, and the ten signature
// checks over texts already made.
void BM_JsonParseAndVerify10(benchmark::State& state)
{
    const RecoAnswer& answer = TenMatchAnswer();
    const std::vector<uint8_t>& key = orvex::test::KitSigningKey::Instance().PublicKeyInfo();
    for (auto _ : state)
    {
        json_settings settings = {};
        char error[json_error_max];
        json_value* root = json_parse_ex(&settings, answer.answer.data(), answer.answer.size(), error);
        bool verified = root != nullptr;
        for (size_t i = 0; i < answer.metadata.size(); ++i)
        {
            json_value* metadata = json_parse_ex(&settings, answer.metadata[i].data(), answer.metadata[i].size(), error);
            verified = verified && metadata != nullptr &&
                       PLVerifySignature(answer.signedTexts[i].data(), answer.signedTexts[i].size(),
                                         answer.signatures[i].data(), answer.signatures[i].size(), key.data(),
                                         key.size());
            json_value_free(metadata);
        }
        json_value_free(root);
        if (!verified)
        {
            state.SkipWithError("the baseline failed");
            break;
        }
    }
}
BENCHMARK(BM_JsonParseAndVerify10)->Apply(orvex::bench::Measure<300, 3>);

// The platform's requests, never sent: what a query costs before it goes
// out (made, filled, signed, released).
class UnsentTransport : public VRIX::HttpConnectionProvider
{
public:
    int send(ARHttpRequest_t*) override { return 0; }
};

class IgnoringListener : public VRIX::CloudRecoListener
{
public:
    void onCloudRecoResponse(int32_t, VRIX::CloudRecoQuery* query) override { delete query; }
};

// A 640 x 480 grey camera view as JPEG, and a blacklist of ten targets.
const std::string& QueryJpeg()
{
    static const std::string made = orvex::test::GreyJpeg(640, 480, 70);
    return made;
}

std::vector<VRIX::CloudRecoBlacklistEntry> TenBlacklisted()
{
    std::vector<VRIX::CloudRecoBlacklistEntry> entries;
    for (uint32_t i = 0; i < 10; ++i)
        entries.push_back({VRIX::KitString(("target-" + std::to_string(i)).c_str()), 1700000000u + i});
    return entries;
}

void BM_BuildSignedQuery640x480(benchmark::State& state)
{
    const std::string& jpeg = QueryJpeg();
    const std::vector<VRIX::CloudRecoBlacklistEntry> blacklist = TenBlacklisted();
    UnsentTransport transport;
    IgnoringListener listener;
    VRIX::CloudRecoClient client(&transport);
    client.setHostAndPath(VRIX::KitString("reco.example.invalid"), VRIX::KitString("/api/"));
    client.setKeys(VRIX::KitString("access-key"), VRIX::KitString("secret-key"));
    client.setListener(&listener);
    for (auto _ : state)
    {
        auto* query = new VRIX::CloudRecoQuery();
        if (!client.query(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), query, blacklist.data(),
                          blacklist.size()))
        {
            delete query;
            state.SkipWithError("the query was not made");
            break;
        }
        // Never sent: dropped again (its transport released with it).
        client.cancelAll();
    }
}
BENCHMARK(BM_BuildSignedQuery640x480)->Apply(orvex::bench::Measure<300, 3>);

// The same parts, body, signature and headers through the transport and
// signRequest directly.
void BM_MultipartAndSignAlone(benchmark::State& state)
{
    const std::string& jpeg = QueryJpeg();
    const std::vector<VRIX::CloudRecoBlacklistEntry> blacklist = TenBlacklisted();
    const VRIX::KitString lines = VRIX::CloudRecoClient::blacklistText(blacklist.data(), blacklist.size());
    UnsentTransport transport;
    std::vector<uint8_t> body;
    for (auto _ : state)
    {
        ARHttpRequest_t* request =
            transport.create("http://reco.example.invalid/api/query", kPLHttpPostBody, 10000, 0, nullptr, nullptr);
        const char* text = "text/plain; charset=US-ASCII";
        bool ok = request != nullptr &&
                  transport.addMultipartPart(request, jpeg.data(), jpeg.size(), "image", "image/jpeg", "binary") == 0 &&
                  transport.addMultipartPart(request, "1", 1, "max_result", text, "8bit") == 0 &&
                  transport.addMultipartPart(request, lines.c_str(), lines.length(), "blacklist", text, "8bit") == 0;
        uint64_t length = 0;
        ok = ok && transport.getMultipartBody(request, nullptr, &length, nullptr, nullptr) == 0;
        body.resize(length);
        ok = ok && transport.getMultipartBody(request, body.data(), &length, nullptr, nullptr) == 0;
        const VRIX::KitString date = VRIX::GetUtcDateString();
        const VRIX::KitString signature = VRIX::signRequest("POST", "multipart/form-data", "/api/query", date.c_str(),
                                                            body.data(), length, "", "secret-key");
        ok = ok && !signature.empty() && transport.addHeader(request, "Authorization", signature.c_str()) == 0 &&
             transport.addHeader(request, "Date", date.c_str()) == 0 &&
             transport.addHeader(request, "Accept", "application/json") == 0 &&
             transport.addHeader(request, "ZWS-request-token", "") == 0;
        transport.destroy(request);
        if (!ok)
        {
            state.SkipWithError("the baseline failed");
            break;
        }
    }
}
BENCHMARK(BM_MultipartAndSignAlone)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_LoopbackGet1MB/real_time", 100e6);
ORVEX_BENCH_TARGET_WITHIN("BM_MultipartBody", "BM_CopyParts", 1.5);
// 10 ms for the whole file: its bytes / 0.010 s.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_KeyValueLoad10000Lines", double(Tuning().size()) / 0.010);
// 3 ms a step: the frame's pixels / 0.003 s.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ImageSequenceStep640x480", double(kSequenceWidth * kSequenceHeight) / 0.003);
// A 20 KB profile from its container to its record within 2x of parsing its
// XML text alone; a received document to its container within 1.2x of its
// base64, DES and RSA calls.
ORVEX_BENCH_TARGET_WITHIN("BM_ProfileContainerToRecord", "BM_TinyXmlParseProfileText", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ReceivedToContainer", "BM_Base64DesRsaAlone", 1.2);
// A lookup among 816 records within 2x of the plain scan.
ORVEX_BENCH_TARGET_WITHIN("BM_DatabaseLookup816", "BM_PlainRecordScan816", 2.0);
// A fetch from a warm cache within 1.5x of decoding its document alone.
ORVEX_BENCH_TARGET_WITHIN("BM_FetchFromWarmCache", "BM_DecodeCachedDocumentAlone", 1.5);
// The usage sender's filter and body of 512 events within 2x of the plain
// loop; a push from three threads within 1.5x of the mutex-guarded ring.
ORVEX_BENCH_TARGET_WITHIN("BM_UsageFilterAndBody512", "BM_PlainUsageBody512", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_UsageRingPush3/real_time/threads:3", "BM_PlainRingPush3/real_time/threads:3", 1.5);
// Recording a three-parameter event within 2x of encoding it alone; 1,000
// blocks of 2 KB through the storage within 1.5x of appending them with stdio.
ORVEX_BENCH_TARGET_WITHIN("BM_RecordDiagEvent3", "BM_EncodeDiagEvent3", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DiagStorage1000Blocks", "BM_StdioAppend1000Blocks", 1.5);
// A ten-match recognition answer read within 1.5x of json-parser's parses
// and the ten signature checks alone.
ORVEX_BENCH_TARGET_WITHIN("BM_ParseRecoAnswer10", "BM_JsonParseAndVerify10", 1.5);
// Building and signing a query of a 640 x 480 JPEG within 1.3x of the
// transport's multipart calls and signRequest alone.
ORVEX_BENCH_TARGET_WITHIN("BM_BuildSignedQuery640x480", "BM_MultipartAndSignAlone", 1.3);
