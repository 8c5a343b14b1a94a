// The diagnostics log files, their take-over after an unclean end, and their
// upload to the loopback server, through the recorder as the kit drives it.
// The files are read back with the tests' own reader; tags are recomputed
// with OpenSSL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ChildProcess.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/DeviceAppInfo.h"
#include "Tracking/Services/DiagStorage.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/DiagnosticsTesting.h"
#include "Tracking/Services/ServiceSettings.h"
#include "tests/support/DiagLogReader.h"
#include "tests/support/DiagSession.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestFolders.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::test::DiagLogFile;
using orvex::test::DiagSession;
using orvex::test::HttpRoute;

namespace
{
const uint8_t kKey[] = "diagnostics test key";
std::atomic<double> g_StorageNow{1.7e9};
double StorageClock()
{
    return g_StorageNow.load();
}
int32_t NoOffset()
{
    return 0;
}
std::atomic<int32_t> g_Month{3};
int32_t Month()
{
    return g_Month.load();
}
std::atomic<int32_t> g_Network{-1};
int NetworkStatus(uint8_t* status)
{
    if (g_Network.load() < 0)
        return -1;
    *status = static_cast<uint8_t>(g_Network.load());
    return 0;
}

std::vector<uint8_t> Key()
{
    return std::vector<uint8_t>(kKey, kKey + sizeof kKey);
}

bool WaitFor(const std::function<bool()>& done, int milliseconds = 60000)
{
    return orvex::test::WaitUntil(done, milliseconds / 1000.0, std::chrono::milliseconds(5));
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Text(const std::string& text)
{
    std::vector<uint8_t> out{static_cast<uint8_t>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// A state file as the format lays it out.
std::vector<uint8_t> StateFile(const std::string& sdk, const std::string& app, uint32_t lastUpload,
                               const std::vector<std::string>& names)
{
    std::vector<uint8_t> out = Text(sdk);
    const std::vector<uint8_t> appText = Text(app);
    out.insert(out.end(), appText.begin(), appText.end());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(lastUpload >> (8 * i)));
    for (const std::string& name : names)
    {
        const std::vector<uint8_t> entry = Text(name);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

std::vector<uint8_t> UploadState(uint8_t month, uint32_t cellular, uint32_t all)
{
    std::vector<uint8_t> out{month};
    for (uint32_t value : {cellular, all})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// The names a state file lists.
std::vector<std::string> StateNames(const std::string& path)
{
    const std::vector<uint8_t> b = ReadBytes(path);
    std::vector<std::string> names;
    if (b.empty())
        return names;
    size_t at = 1 + b[0];
    at += 1 + b[at];
    at += 4;
    while (at < b.size())
    {
        names.emplace_back(reinterpret_cast<const char*>(&b[at + 1]), b[at]);
        at += 1 + b[at];
    }
    return names;
}

bool HeaderTagHolds(const DiagLogFile& file)
{
    return file.headerLength >= 2 && orvex::test::DiagTagOf(file.bytes.data(), file.headerLength - 2, Key()) == file.tag;
}

std::string Leaf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}
}

class DiagStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_StorageNow = 1.7e9;
        g_Month = 3;
        g_Network = -1;
        SetDiagClockForTesting(&StorageClock, &NoOffset);
        SetDiagLocalMonthForTesting(&Month);
        SetDiagUploadDelayDivisorForTesting(1000);
        PLSetPublicKey(0, kKey, sizeof kKey);
        // The network status is the test's; no other extension function.
        m_PreviousTable = PLSwapExtensionTable(m_Table);
        GetDeviceAppInfo().setSdkVersion(KitString("4.2.3"), 0x04020300);
        GetDeviceAppInfo().setEnvironment(KitString("native"), KitString("1.0"), KitString(""), KitString(""));
        ASSERT_TRUE(m_Server.Start());
        m_Server.SetRoute("/diag", HttpRoute::Text("", 200));
        ServiceSettings settings;
        settings.diagServerUrl = m_Server.URL("/diag").c_str();
        SetServiceSettings(&settings);
    }
    void TearDown() override
    {
        m_Session.reset();
        SetServiceSettings(nullptr);
        PLSwapExtensionTable(m_PreviousTable);
        PLSetPublicKey(0, nullptr, 0);
        SetDiagUploadDelayDivisorForTesting(1);
        SetDiagLocalMonthForTesting(nullptr);
        SetDiagClockForTesting(nullptr, nullptr);
    }
    // A session whose data folder is the test's own; started or not.
    void Begin(const AnalyticsConfig& config, bool start = true)
    {
        m_Session = std::make_unique<DiagSession>(config, true, start);
    }
    static AnalyticsConfig Limits(int32_t minUpload, int32_t maxLog = 1 << 20)
    {
        AnalyticsConfig config = DiagSession::Roomy();
        config.minUploadSize = minUpload;
        config.maxLogSize = maxLog;
        config.maxUploadInterval = 86400;
        return config;
    }
    std::string Folder() const { return m_Session->dataFolder(); }
    std::vector<std::string> Logs() const { return orvex::test::DiagLogFiles(Folder()); }
    // Records events until the recorder has written its first block.
    void FillBlock()
    {
        const size_t before = ReadBytes(Logs().back()).size();
        for (int i = 0; i < 1000 && ReadBytes(Logs().back()).size() == before; ++i)
            ASSERT_TRUE(DiagEvents::onDataSetActivated(static_cast<uint32_t>(i)));
    }

    orvex::test::LoopbackHttpServer m_Server;
    std::unique_ptr<DiagSession> m_Session;
    const PLExtensionPair m_Table[2] = {{"arcgs", reinterpret_cast<PLExtensionFunction>(&NetworkStatus)},
                                        {nullptr, nullptr}};
    const PLExtensionPair* m_PreviousTable = nullptr;
};

TEST_F(DiagStorageTest, BlocksGoToTaggedFilesThatRotateWhenDue)
{
    SetDiagUploadDelayDivisorForTesting(1);  // the closed file waits 10 s to go
    Begin(Limits(512));
    ASSERT_TRUE(m_Session->started());
    ASSERT_EQ(Logs().size(), 1u);
    const std::string first = Logs()[0];
    EXPECT_EQ(Leaf(first), "diag-1700000000.bin");
    FillBlock();
    DiagLogFile file = orvex::test::ReadDiagLog(first);
    ASSERT_TRUE(file.parsed);
    EXPECT_EQ(file.version, 0x04020300u);
    EXPECT_EQ(file.flags, kDiagFlagInUse);
    EXPECT_TRUE(HeaderTagHolds(file));
    // One block of 2,048 bytes or more, its tag record last, covering every byte before it.
    ASSERT_EQ(file.records.back().id, 4095);
    const size_t blockLength = file.bytes.size() - file.headerLength;
    EXPECT_GE(blockLength - file.records.back().bytes.size(), 2048u);
    EXPECT_EQ(file.records.back().numbers[0],
              orvex::test::DiagTagOf(file.bytes.data() + file.headerLength,
                                     blockLength - file.records.back().bytes.size(), Key()));
    EXPECT_EQ(file.records[0].id, 0);  // the run's time base first

    // A pause closes the file (its flag cleared, its tag again right); the
    // resume finds it due (past the minimum upload size) and starts another.
    ASSERT_TRUE(GetDiagRecorder().pause());
    file = orvex::test::ReadDiagLog(first);
    EXPECT_EQ(file.flags, 0);
    EXPECT_TRUE(HeaderTagHolds(file));
    g_StorageNow = 1.7e9 + 60;
    ASSERT_TRUE(GetDiagRecorder().resume());
    EXPECT_TRUE(GetDiagRecorder().isActive());
    ASSERT_EQ(Logs().size(), 2u);
    EXPECT_EQ(Leaf(Logs()[1]), "diag-1700000060.bin");
    EXPECT_EQ(StateNames(Folder() + kDiagStorageStateFile),
              (std::vector<std::string>{"diag-1700000000.bin", "diag-1700000060.bin"}));
    const std::vector<uint8_t> state = ReadBytes(Folder() + kDiagStorageStateFile);
    EXPECT_EQ(std::vector<uint8_t>(state.begin(), state.begin() + 6), Text("4.2.3"));
}

TEST_F(DiagStorageTest, FilesMadeInOneSecondKeepTheirOwnNames)
{
    // Every file is due at once: each resume in the same second starts another.
    // Offline, so that none is sent and deleted between a resume and the next
    // pause (a loaded machine gives the upload its 10 ms).
    g_Network = 0;
    Begin(Limits(1));
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(DiagEvents::onKitPause());
        ASSERT_TRUE(GetDiagRecorder().pause());
        ASSERT_TRUE(GetDiagRecorder().resume());
    }
    ASSERT_TRUE(GetDiagRecorder().pause());
    const std::vector<std::string> logs = Logs();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(Leaf(logs[2]), "diag-1700000002.bin");
    for (const std::string& log : logs)
    {
        const DiagLogFile file = orvex::test::ReadDiagLog(log);
        EXPECT_TRUE(file.parsed) << log;  // one header each
        EXPECT_TRUE(HeaderTagHolds(file)) << log;
    }
}

TEST_F(DiagStorageTest, ANameAnUploadFreedIsNotGivenAgainInTheSameSecond)
{
    // Each closed file is due, sent and deleted once delivered, all within
    // one second of the clock.
    Begin(Limits(1));
    ASSERT_TRUE(DiagEvents::onKitPause());
    ASSERT_TRUE(GetDiagRecorder().pause());
    ASSERT_TRUE(GetDiagRecorder().resume());
    ASSERT_TRUE(WaitFor([&] { return Logs().size() == 1; }));
    EXPECT_EQ(Leaf(Logs()[0]), "diag-1700000001.bin");
    // The next file takes a second of its own, not the deleted file's name
    // (which the uploader may still hold), and keeps its header.
    ASSERT_TRUE(DiagEvents::onKitPause());
    ASSERT_TRUE(GetDiagRecorder().pause());
    ASSERT_TRUE(GetDiagRecorder().resume());
    ASSERT_TRUE(WaitFor([&] { return Logs().size() == 1 && Leaf(Logs()[0]) != "diag-1700000001.bin"; }));
    EXPECT_EQ(Leaf(Logs()[0]), "diag-1700000002.bin");
    ASSERT_TRUE(GetDiagRecorder().pause());
    const DiagLogFile file = orvex::test::ReadDiagLog(Logs()[0]);
    EXPECT_TRUE(file.parsed);
    EXPECT_TRUE(HeaderTagHolds(file));
    EXPECT_EQ(m_Server.RequestCount(), 2u);
}

TEST_F(DiagStorageTest, AConfigurationTakesEffectOnlyWhenItsVersionOrFlagChanges)
{
    Begin(Limits(1 << 20));
    DiagRecorder& recorder = GetDiagRecorder();
    AnalyticsConfig same = Limits(1 << 20);
    same.maxLogSize = 77;
    EXPECT_FALSE(recorder.applyConfig(&same));
    EXPECT_EQ(recorder.config().maxLogSize, 1 << 20);
    EXPECT_FALSE(recorder.applyConfig(nullptr));

    ASSERT_TRUE(DiagEvents::onKitPause());
    AnalyticsConfig newer = Limits(1 << 20);
    newer.version = 2;
    g_StorageNow = 1.7e9 + 5;
    ASSERT_TRUE(recorder.applyConfig(&newer));
    ASSERT_TRUE(recorder.loadCatalogue());
    // The block was written and the file closed and listed; the new storage,
    // finding it not yet due, goes on in it.
    ASSERT_TRUE(DiagEvents::onKitResume());
    ASSERT_TRUE(recorder.pause());
    ASSERT_EQ(Logs().size(), 1u);
    const DiagLogFile file = orvex::test::ReadDiagLog(Logs()[0]);
    ASSERT_TRUE(file.parsed);
    std::vector<int32_t> ids;
    for (const auto& record : file.records)
        ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 23, 4095, 0, 24, 4095}));

    AnalyticsConfig off = newer;
    off.present = 0;
    EXPECT_FALSE(recorder.applyConfig(&off));
    EXPECT_FALSE(recorder.isActive());
    EXPECT_FALSE(DiagEvents::onKitPause());
    EXPECT_FALSE(recorder.pause());
    EXPECT_FALSE(recorder.loadCatalogue());
}

TEST_F(DiagStorageTest, ALogLeftInUseIsTakenOverWithItsMarkerFirst)
{
    Begin(Limits(1 << 20), false);
    // A run that writes a block and ends without closing its file.
    ASSERT_TRUE(RunInChildProcess([] {
        AnalyticsConfig config = Limits(1 << 20);
        return GetDiagRecorder().applyConfig(&config) && GetDiagRecorder().loadCatalogue() &&
               DiagEvents::onCameraStop() && (GetDiagRecorder().flush(), true);
    }));
    ASSERT_EQ(Logs().size(), 1u);
    EXPECT_EQ(orvex::test::ReadDiagLog(Logs()[0]).flags, kDiagFlagInUse);

    g_StorageNow = 1.7e9 + 30;
    AnalyticsConfig config = Limits(1 << 20);
    ASSERT_TRUE(GetDiagRecorder().applyConfig(&config));
    ASSERT_TRUE(GetDiagRecorder().loadCatalogue());
    ASSERT_TRUE(DiagEvents::onKitInit(false));
    ASSERT_TRUE(GetDiagRecorder().pause());
    ASSERT_EQ(Logs().size(), 1u);  // the same file goes on
    const DiagLogFile file = orvex::test::ReadDiagLog(Logs()[0]);
    ASSERT_TRUE(file.parsed);
    EXPECT_TRUE(HeaderTagHolds(file));
    std::vector<int32_t> ids;
    for (const auto& record : file.records)
        ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 20, 4095, 0, 4094, 4095, 0, 17, 4095}));

    // A new kit version starts a new file; the older one stays listed.
    GetDiagRecorder().stop();
    DestroyDiagRecorder();
    SetDiagUploadDelayDivisorForTesting(1);  // the closed file waits 10 s to go
    GetDeviceAppInfo().setSdkVersion(KitString("4.2.4"), 0x04020400);
    g_StorageNow = 1.7e9 + 90;
    ASSERT_TRUE(GetDiagRecorder().applyConfig(&config));
    GetDeviceAppInfo().setSdkVersion(KitString("4.2.3"), 0x04020300);
    ASSERT_EQ(Logs().size(), 2u);
    EXPECT_EQ(GetDiagRecorder().closedFiles().size(), 1u);
}

TEST_F(DiagStorageTest, AStateFileNamesOnlyLogFiles)
{
    // Planted names: only a log file's name is taken, so the upload pass
    // sends and deletes nothing else of the folder.
    Begin(Limits(1 << 20), false);
    WriteBytes(Folder() + "services.cfg", {'k', '=', 'v'});
    WriteBytes(Folder() + "diag-0000000001.bin", {1, 2, 3});
    WriteBytes(Folder() + kDiagStorageStateFile,
               StateFile("4.2.3", "", 1, {"services.cfg", "../diag-0000000002.bin", "diag-12.bin",
                                          "diag-0000000001.bin", "DIAG-0000000003.BIN"}));
    AnalyticsConfig config = Limits(1 << 20);
    ASSERT_TRUE(GetDiagRecorder().applyConfig(&config));
    // The upload starts at once and may already have sent and forgotten the
    // one file taken: at most that one is listed, and nothing is left after.
    EXPECT_LE(GetDiagRecorder().closedFiles().size(), 1u);
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(Folder() + "diag-0000000001.bin"); }));
    ASSERT_EQ(m_Server.RequestCount(), 1u);
    EXPECT_EQ(m_Server.Requests()[0].body, std::string("\x01\x02\x03", 3));
    EXPECT_TRUE(WaitFor([&] { return GetDiagRecorder().closedFiles().empty(); }));
    EXPECT_TRUE(std::filesystem::exists(Folder() + "services.cfg"));
}

class DiagUploadTest : public DiagStorageTest
{
protected:
    // Closed files of 100 bytes times their number, listed by a state file
    // of another kit version (so none is taken over) written just now.
    void Plant(const std::vector<int>& which = {1, 2, 3})
    {
        if (m_Session == nullptr)
            Begin(Limits(1 << 20), false);
        std::vector<std::string> names;
        for (int i : which)
        {
            const std::string name = "diag-000000" + std::to_string(i) + "000.bin";
            WriteBytes(Folder() + name, std::vector<uint8_t>(100 * i, static_cast<uint8_t>(i)));
            names.push_back(name);
        }
        WriteBytes(Folder() + kDiagStorageStateFile, StateFile("1.0.0", "", 1700000000, names));
    }
    void PlantThree() { Plant(); }
    bool Exists(int i) const { return std::filesystem::exists(Folder() + "diag-000000" + std::to_string(i) + "000.bin"); }
    void Start()
    {
        AnalyticsConfig config = Limits(1 << 20);
        ASSERT_TRUE(GetDiagRecorder().applyConfig(&config));
    }
    std::vector<std::string> Stamps()
    {
        std::vector<std::string> stamps;
        for (const auto& request : m_Server.Requests())
            stamps.push_back(request.Header("X-Vrix-LogFile-Timestamp"));
        return stamps;
    }
};

TEST_F(DiagUploadTest, APassDeliversNewestFirstAndDeletesOnlyWhenAllArrived)
{
    PlantThree();
    // The third answer refuses: the pass ends, nothing is deleted.
    m_Server.QueueAnswers("/diag", {HttpRoute::Text("", 200), HttpRoute::Text("", 200), HttpRoute::Text("", 404)});
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Server.RequestCount() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"0000003000", "0000002000", "0000001000"}));
    EXPECT_TRUE(Exists(1) && Exists(2) && Exists(3));
    const auto requests = m_Server.Requests();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].body, std::string(static_cast<size_t>(100 * (3 - i)), static_cast<char>(3 - i)));
        EXPECT_EQ(requests[i].Header("Content-Type"), "application/octet-stream");
    }
    // The platform's requests send their headers newest first: the wire
    // shows the order they were added in reversed.
    std::vector<std::string> order;
    for (const auto& [name, value] : requests[0].headers)
        if (name.rfind("X-Vrix-", 0) == 0)
            order.insert(order.begin(), name);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), "X-Vrix-Sdk-Version");
    EXPECT_EQ(order[order.size() - 2], "X-Vrix-Software-Env-Type");
    EXPECT_EQ(order.back(), "X-Vrix-LogFile-Timestamp");
    EXPECT_EQ(requests[0].Header("X-Vrix-Sdk-Version"), "4.2.3");
    EXPECT_FALSE(requests[0].HasHeader("X-Vrix-Sdk-Wrapper-Type"));  // native

    // The next pass delivers all three again and then deletes them.
    ASSERT_TRUE(GetDiagRecorder().pause());
    ASSERT_TRUE(GetDiagRecorder().resume());
    ASSERT_TRUE(WaitFor([&] { return !Exists(1) && !Exists(2) && !Exists(3); }));
    EXPECT_EQ(m_Server.RequestCount(), 6u);
    // The state file, written after the deletions, lists only the current file.
    EXPECT_TRUE(WaitFor([&] { return StateNames(Folder() + kDiagStorageStateFile).size() == 1; }));
}

// A listed file that is gone does not stop the uploads. Gone before the
// start (a kill between an upload's deletions and its state's write): its
// name is dropped when the storage opens, and the pass delivers the others,
// the oldest too, and deletes them. Gone during a pass: the pass goes on
// past it and its name goes with the delivered ones.
TEST_F(DiagUploadTest, AListedFileThatIsGoneIsDroppedAndThePassGoesOn)
{
    const auto name = [](int i) { return "diag-000000" + std::to_string(i) + "000.bin"; };
    PlantThree();
    std::filesystem::remove(Folder() + name(2));
    Start();
    ASSERT_TRUE(WaitFor([&] { return !Exists(1) && !Exists(3); }));
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"0000003000", "0000001000"}));
    EXPECT_TRUE(WaitFor([&] { return StateNames(Folder() + kDiagStorageStateFile).size() == 1; }));

    GetDiagRecorder().stop();
    DestroyDiagRecorder();
    PlantThree();
    SetDiagUploadDelayDivisorForTesting(10);  // the first file waits a second
    Start();
    std::filesystem::remove(Folder() + name(1));  // the oldest, sent last
    ASSERT_TRUE(WaitFor([&] { return !Exists(2) && !Exists(3); }));
    SetDiagUploadDelayDivisorForTesting(1000);
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"0000003000", "0000001000", "0000003000", "0000002000"}));
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<std::string> listed = StateNames(Folder() + kDiagStorageStateFile);
        return listed.size() == 1 && listed[0] != name(1);
    }));
}

TEST_F(DiagUploadTest, ServerFailuresGetOneRetryPerPass)
{
    Plant({3});
    // 503 then 200: the file is sent again after the retry delay (the
    // platform waits whole seconds: 10 s and 30 s, scaled to 1 s and 3 s).
    SetDiagUploadDelayDivisorForTesting(10);
    m_Server.QueueAnswers("/diag", {HttpRoute::Text("", 503), HttpRoute::Text("", 200)});
    const auto started = std::chrono::steady_clock::now();
    Start();
    ASSERT_TRUE(WaitFor([&] { return !Exists(3); }, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
    SetDiagUploadDelayDivisorForTesting(1000);
    EXPECT_EQ(Stamps(), (std::vector<std::string>{"0000003000", "0000003000"}));

    // Two failures end the pass with the file kept; the next pass tries again.
    GetDiagRecorder().stop();
    DestroyDiagRecorder();
    Plant({3});
    m_Server.QueueAnswers("/diag", {HttpRoute::Text("", 500), HttpRoute::Text("", 503), HttpRoute::Text("", 503),
                                    HttpRoute::Text("", 200)});
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Server.RequestCount() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_Server.RequestCount(), 4u);  // no third try in the pass
    EXPECT_TRUE(Exists(3));
    ASSERT_TRUE(GetDiagRecorder().pause());
    ASSERT_TRUE(GetDiagRecorder().resume());
    ASSERT_TRUE(WaitFor([&] { return !Exists(3); }));
    EXPECT_EQ(m_Server.RequestCount(), 6u);
}

TEST_F(DiagUploadTest, APauseCancelsTheUploadAndTheNextStartSendsIt)
{
    SetDiagUploadDelayDivisorForTesting(1);  // the full 10 s start delay
    PlantThree();
    Start();
    ASSERT_TRUE(GetDiagRecorder().pause());
    SetDiagUploadDelayDivisorForTesting(1000);
    ASSERT_TRUE(GetDiagRecorder().resume());
    ASSERT_TRUE(WaitFor([&] { return !Exists(1) && !Exists(2) && !Exists(3); }));
    EXPECT_EQ(m_Server.RequestCount(), 3u);
}

TEST_F(DiagUploadTest, MonthlyQuotasByNetwork)
{
    // Files of 600 bytes in all; quotas of 10,000 and 1,000 bytes.
    struct Case
    {
        const char* what;
        int32_t network;  // -1 unknown
        uint8_t month;
        uint32_t cellular, all;
        bool sent;
        uint32_t cellularAfter, allAfter;
    };
    const Case cases[] = {
        {"cellular within", 1, 3, 100, 100, true, 700, 700},
        {"cellular over", 1, 3, 500, 500, false, 500, 500},
        {"unknown counts as cellular", -1, 3, 500, 500, false, 500, 500},
        {"Wi-Fi ignores the cellular quota", 3, 3, 900, 900, true, 900, 1500},
        {"Wi-Fi within the whole quota only", 3, 3, 0, 9500, false, 0, 9500},
        {"a new month starts from zero", 1, 2, 900, 9900, true, 600, 600},
        {"counts near 2^32 do not wrap", 3, 3, 0, 0xFFFFFF00u, false, 0, 0xFFFFFF00u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Session.reset();
        Plant();
        g_Network = c.network;
        WriteBytes(Folder() + kDiagUploadStateFile, UploadState(c.month, c.cellular, c.all));
        AnalyticsConfig config = Limits(1 << 20);
        config.maxUploadQuota = 10000;
        config.cellularUploadQuota = 1000;
        const size_t before = m_Server.RequestCount();
        ASSERT_TRUE(GetDiagRecorder().applyConfig(&config));
        if (c.sent)
            ASSERT_TRUE(WaitFor([&] { return !Exists(1); }));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(m_Server.RequestCount() - before, c.sent ? 3u : 0u);
        GetDiagRecorder().stop();
        EXPECT_EQ(ReadBytes(Folder() + kDiagUploadStateFile), UploadState(3, c.cellularAfter, c.allAfter));
    }
}

TEST_F(DiagUploadTest, RecordingGoesOnFromFourThreadsWhilePausesAndUploadsArrive)
{
    PlantThree();
    Start();
    ASSERT_TRUE(GetDiagRecorder().loadCatalogue());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Stops and joins the recording threads however the test ends, so a
    // failed wait reports instead of ending the process.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        void join()
        {
            stop = true;
            for (std::thread& thread : threads)
                if (thread.joinable())
                    thread.join();
        }
        ~Joiner() { join(); }
    } joiner{stop, threads};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // A short rest every 64 events: four threads recording without
            // one took the recorder's lock so often that on a loaded machine
            // the uploader waited seconds for its turn.
            for (uint32_t i = 0; !stop.load(); ++i)
            {
                DiagEvents::onTrackableFound(static_cast<uint32_t>(t) * 1000 + (i % 1000));
                if (i % 64 == 63)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (int round = 0; round < 5; ++round)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        GetDiagRecorder().pause();
        GetDiagRecorder().resume();
        GetDiagRecorder().resetTimeBase();
    }
    // The bound is time only: the three uploads still race the recording.
    EXPECT_TRUE(WaitFor([&] { return !Exists(1) && !Exists(2) && !Exists(3); }, 60000));
    joiner.join();
    GetDiagRecorder().stop();
    for (const std::string& path : Logs())
    {
        const DiagLogFile file = orvex::test::ReadDiagLog(path);
        EXPECT_TRUE(file.parsed) << path;
        EXPECT_TRUE(HeaderTagHolds(file)) << path;
    }
}

// ---- killed and started again -------------------------------------------------------

namespace
{
// The limits both sides hold: files rotate at every start (any file is due),
// blocks of about 40 records, a log of at most 48 KB and a month's uploads
// of at most 24 KB (the network status is unknown: the cellular quota too).
AnalyticsConfig KillLimits()
{
    AnalyticsConfig config = DiagSession::Roomy();
    config.maxLogSize = 48 << 10;
    config.memoryBlockSize = 384;
    config.minUploadSize = 1;
    config.maxUploadInterval = 86400;
    config.maxUploadQuota = 24 << 10;
    config.cellularUploadQuota = 24 << 10;
    return config;
}

void SetUpDiagProcess(const std::string& caches, const std::string& url)
{
    SetCachesPath(caches.c_str());
    PLCreateDataFolders();
    PLSetPublicKey(0, kKey, sizeof kKey);
    GetDeviceAppInfo().setSdkVersion(KitString("4.2.3"), 0x04020300);
    GetDeviceAppInfo().setEnvironment(KitString("native"), KitString("1.0"), KitString(""), KitString(""));
    ServiceSettings settings;
    settings.diagServerUrl = url.c_str();
    SetServiceSettings(&settings);
    SetDiagUploadDelayDivisorForTesting(1000);
}

// The child: the kit's diagnostics as an application drives them, until it
// is killed. Each record is event 8 with the run's number and the record's
// (counted only when the recorder took it); every few records a pause and
// a resume (the block written, the file rotated, an upload pass).
[[noreturn]] void RunKilledWriter(const std::string& caches, const std::string& url, uint32_t run)
{
    SetUpDiagProcess(caches, url);
    const AnalyticsConfig config = KillLimits();
    GetDiagRecorder().applyConfig(&config);
    GetDiagRecorder().loadCatalogue();
    uint32_t next = 0;
    for (int round = 0; round < 200000; ++round)
    {
        if (DiagEvents::onMarkerTrackerStop(run, next))
            ++next;
        if (round % 10 == 9)
        {
            GetDiagRecorder().pause();
            GetDiagRecorder().resume();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::_Exit(0);
}
}

// Writers killed at random points of their work, each started again on the
// folder the last one left: afterwards every log file there is listed in
// the state and every listed one is there, every file reads back with its
// header's tag, the log stays within its size limit and the service got no
// more than the month's quota. Nothing written is lost: each run's records
// that reached a file (kept, or delivered before it was deleted) run from
// its first without a gap.
TEST(DiagStorageKills, KilledWritersLeaveNothingCorruptUnlistedOrLost)
{
    if (const char* child = std::getenv("ORVEX_DIAG_KILL_CHILD"))
        RunKilledWriter(std::getenv("ORVEX_DIAG_KILL_CACHES"), std::getenv("ORVEX_DIAG_KILL_URL"),
                        static_cast<uint32_t>(std::atoi(child)));
    orvex::test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/diag", HttpRoute::Text("", 200));
    char folder[] = "/tmp/vrix_diag_kills_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string caches = folder;
    char program[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> delay(0, 350);
    constexpr uint32_t kRuns = 60;
    for (uint32_t run = 0; run < kRuns; ++run)
    {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            environment.emplace_back(*e);
        environment.push_back("ORVEX_DIAG_KILL_CHILD=" + std::to_string(run));
        environment.push_back("ORVEX_DIAG_KILL_CACHES=" + caches);
        environment.push_back("ORVEX_DIAG_KILL_URL=" + server.URL("/diag"));
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=DiagStorageKills.*";
        char* argv[] = {program, filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        // Past the child's own start-up (a sanitized process's takes a
        // while), then a random point of its work.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + delay(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }

    // The folder as the next start finds it.
    const char* previous = GetCachesPath();
    const std::string previousCaches = previous != nullptr ? previous : "";
    SetUpDiagProcess(caches, server.URL("/diag"));
    const AnalyticsConfig config = KillLimits();
    {
        DiagLogStorage storage(config);
        storage.start();
        storage.stop();
    }
    const std::string data = caches + "/VRIX/";
    std::vector<std::string> listed = StateNames(data + kDiagStorageStateFile);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> present;
    uint64_t total = 0;
    std::map<uint32_t, std::set<int64_t>> seen;
    const auto collect = [&](const DiagLogFile& file) {
        EXPECT_TRUE(file.parsed) << file.name;
        EXPECT_TRUE(HeaderTagHolds(file)) << file.name;
        for (const orvex::test::DiagLogRecord& record : file.records)
            if (record.id == 8 && record.numbers.size() == 2)
                seen[static_cast<uint32_t>(record.numbers[0])].insert(record.numbers[1]);
    };
    for (const std::string& path : orvex::test::DiagLogFiles(data))
    {
        present.push_back(Leaf(path));
        const DiagLogFile file = orvex::test::ReadDiagLog(path);
        total += file.bytes.size();
        collect(file);
    }
    EXPECT_EQ(present, listed);
    EXPECT_LE(total, static_cast<uint64_t>(config.maxLogSize) + 2 * static_cast<uint64_t>(config.memoryBlockSize) + 1024);
    uint64_t sent = 0;
    for (const orvex::test::HttpRecordedRequest& request : server.Requests())
    {
        sent += request.body.size();
        collect(orvex::test::ParseDiagLog(std::vector<uint8_t>(request.body.begin(), request.body.end()), "sent"));
    }
    EXPECT_LE(sent, static_cast<uint64_t>(config.maxUploadQuota));
    EXPECT_GT(sent, 0u);
    EXPECT_FALSE(seen.empty());
    for (const auto& [run, records] : seen)
        EXPECT_EQ(static_cast<uint64_t>(*records.rbegin()) + 1, records.size()) << "run " << run;
    SetServiceSettings(nullptr);
    SetDiagUploadDelayDivisorForTesting(1);
    PLSetPublicKey(0, nullptr, 0);
    SetCachesPath(previousCaches.empty() ? nullptr : previousCaches.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(caches, ignored);
}
