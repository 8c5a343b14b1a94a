// The device KPI log: its line (time since load, kind, two values), where
// the outputs send it, the file opened by the first record and truncated
// by a record after a close, a file that cannot be made keeping the
// record from the console too, nothing at all while disabled; the tracking
// core makes one and closes it when it goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMTracking/DeviceKpiLog.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TempFolderTest.h"

using namespace VRIX;

namespace device_kpi_tests
{
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DeviceKpiLogs : public orvex::test::TempFolderTest
{
public:
    DeviceKpiLogs() : TempFolderTest("device-kpi") {}

protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        settings.enabled = 1;
        settings.deviceFile = StoragePath((folder + "/device.txt").c_str(), kStorageFull);
    }
    std::string file() const { return folder + "/device.txt"; }

    KPISettings settings;
};
}
using namespace device_kpi_tests;

TEST_F(DeviceKpiLogs, RecordsGoWhereTheOutputsSayOrNowhere)
{
    const DeviceKpiRecord record{3, 1.5f, -2.0f};
    const struct
    {
        uint8_t enabled;
        uint32_t outputs;
        bool writable, console, written;
    } rows[] = {{0, 3, true, false, false},  // disabled: nothing, whatever the outputs
                {1, 2, true, true, false},   // the console alone (the default)
                {1, 1, true, false, true},   // the file alone
                {1, 3, true, true, true},
                {1, 3, false, false, false}};  // no file: no console line either
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.enabled) + "/" + std::to_string(row.outputs) + (row.writable ? "" : " unwritable"));
        std::filesystem::remove(file());
        settings.enabled = row.enabled;
        settings.outputBits = row.outputs;
        settings.deviceFile =
            StoragePath((folder + (row.writable ? "/device.txt" : "/missing/device.txt")).c_str(), kStorageFull);
        orvex::test::KitLogCapture capture;
        SmartPtr<DeviceKpiLog> log(new DeviceKpiLog(settings));
        log->logAt(75.25, record);
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), row.console ? 1u : 0u);
        if (row.console)
        {
            EXPECT_EQ(lines[0].level, 4);
            EXPECT_NE(lines[0].text.find("/SLAM_KPI_DEVICE("), std::string::npos) << lines[0].text;
            const std::string message = "01:15.250,3,1.500000,-2.000000";
            EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - message.size()), message) << lines[0].text;
        }
        if (row.enabled != 0)
        {
            EXPECT_STREQ(log->lastLine(), "01:15.250,3,1.500000,-2.000000\n");
        }
        EXPECT_EQ(log->isOpen(), row.written);
        log->close();
        EXPECT_EQ(std::filesystem::exists(file()), row.written);
        if (row.written)
        {
            EXPECT_EQ(ReadText(file()), "01:15.250,3,1.500000,-2.000000\n");
        }
        EXPECT_EQ(log->openFile(), row.enabled != 0 && row.writable);
    }
}

// Minutes are not wrapped into hours; a record after a close truncates the
// file.
TEST_F(DeviceKpiLogs, ALogAfterACloseStartsTheFileAgain)
{
    settings.outputBits = KPISettings::kToFiles;
    SmartPtr<DeviceKpiLog> log(new DeviceKpiLog(settings));
    EXPECT_FALSE(std::filesystem::exists(file()));
    log->logAt(6000.0, DeviceKpiRecord{1, 0.0f, 0.0f});
    log->logAt(6001.5, DeviceKpiRecord{2, 0.25f, 0.0f});
    log->close();
    EXPECT_EQ(ReadText(file()), "100:00.000,1,0.000000,0.000000\n100:01.500,2,0.250000,0.000000\n");
    log->logAt(1.0, DeviceKpiRecord{7, 0.0f, 1.0f});
    log->close();
    EXPECT_EQ(ReadText(file()), "00:01.000,7,0.000000,1.000000\n");
}

// The tracking core's device log is the group's, made with the core and
// closed when it goes (the file complete, though the log was not closed).
TEST_F(DeviceKpiLogs, TheTrackingCoreMakesOneAndClosesIt)
{
    SmartPtr<SlamContext> holder = CreateSlamContext("default");
    holder->configuration().kpi = settings;
    holder->configuration().kpi.outputBits = KPISettings::kToFiles;
    SmartPtr<DeviceKpiLog> kept;
    {
        SLAMTrackingCore core(holder.get());
        ASSERT_NE(core.deviceLog(), nullptr);
        core.deviceLog()->log(DeviceKpiRecord{5, 1.0f, 2.0f});
        EXPECT_TRUE(core.deviceLog()->isOpen());
        kept = core.deviceLog();
    }
    EXPECT_FALSE(kept->isOpen());
    const std::string text = ReadText(file());
    EXPECT_NE(text.find(",5,1.000000,2.000000\n"), std::string::npos) << text;
}
