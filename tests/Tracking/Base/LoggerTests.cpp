#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "tests/support/KitLogCapture.h"

using namespace VRIX;

// The process-wide logger with its defaults back after every test.
class KitLoggerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        KitLogger& logger = KitLogger::instance();
        logger.setLogPath(StoragePath());
        logger.setCloseAfterWrite(false);
        logger.setThreshold(3);
        logger.setFlags(KitLogger::kFlagTimestamp | KitLogger::kFlagConsole, true);
        std::remove(m_File.c_str());
    }

    const std::string& logFile()
    {
        m_File = "/tmp/kit_logger_" + std::to_string(getpid()) + ".log";
        std::remove(m_File.c_str());
        return m_File;
    }
    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_File;
};

TEST_F(KitLoggerTest, DefaultLineGoesToThePlatformLog)
{
    orvex::test::KitLogCapture capture;
    KitLogger::instance().error("x");
    const auto lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(KitLogger::kError, lines[0].level);
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(ERROR/AR\(\d+\) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d: x)")))
        << lines[0].text;
}

TEST_F(KitLoggerTest, FlagsAndThresholds)
{
    KitLogger& logger = KitLogger::instance();
    orvex::test::KitLogCapture capture;
    // Without the timestamp bit the message stands alone.
    logger.setFlags(KitLogger::kFlagTimestamp, false);
    logger.warningf("w%d", 2);
    // Threshold 1: only errors.
    logger.setThreshold(1);
    logger.warning("dropped");
    logger.info("dropped");
    logger.infof("dropped %s", "too");
    logger.error("kept");
    // Threshold 0: nothing.
    logger.setThreshold(0);
    logger.errorf("dropped %d", 0);
    logger.setThreshold(3);
    // Without the console bit and with no path nothing is output.
    logger.setFlags(KitLogger::kFlagConsole, false);
    logger.error("dropped");
    const auto lines = capture.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(KitLogger::kWarning, lines[0].level);
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(WARNING/AR\(\d+\) w2)"))) << lines[0].text;
    EXPECT_TRUE(std::regex_match(lines[1].text, std::regex(R"(ERROR/AR\(\d+\) kept)"))) << lines[1].text;
    EXPECT_EQ(0u, logger.flags());
}

TEST_F(KitLoggerTest, LogFileTakesMessagesInsteadOfTheConsole)
{
    KitLogger& logger = KitLogger::instance();
    orvex::test::KitLogCapture capture;
    logger.closeFile();  // no file open: nothing happens
    const std::string path = logFile();
    logger.setLogPath(StoragePath(path.c_str(), kStorageFull));
    logger.setFlags(KitLogger::kFlagTimestamp, false);
    logger.info("first");
    EXPECT_TRUE(logger.isFileOpen());
    // A formatted message keeps its first 1,023 characters.
    logger.infof("%s", std::string(2000, 'a').c_str());
    logger.setFlags(KitLogger::kFlagTimestamp, true);
    logger.warning("stamped");
    logger.closeFile();
    EXPECT_FALSE(logger.isFileOpen());
    EXPECT_TRUE(capture.Lines().empty());
    const std::string text = Contents(path);
    EXPECT_EQ(0u, text.find("first\n" + std::string(1023, 'a') + "\n")) << text.substr(0, 40);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: stamped\n$)")));

    // Close after write: the file is closed after each message and appended to.
    logger.setCloseAfterWrite(true);
    logger.setFlags(KitLogger::kFlagTimestamp, false);
    logger.error("again");
    EXPECT_FALSE(logger.isFileOpen());
    logger.error("and again");
    EXPECT_FALSE(logger.isFileOpen());
    const std::string after = Contents(path);
    EXPECT_EQ(text + "again\nand again\n", after);

    // A file that cannot be opened sends the message to the console.
    logger.setLogPath(StoragePath("/nonexistent-folder/kit.log", kStorageFull));
    logger.error("console");
    const auto lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(ERROR/AR\(\d+\) console)"))) << lines[0].text;
}

TEST(TelemetryStates, NamesFlagsAndHandlers)
{
    LoggerInactiveState inactive;
    LoggerActiveState active;
    UploaderReadyState ready;
    UploaderInProgressState inProgress;
    EXPECT_TRUE(inactive.name().equals("LOGGER_INACTIVE"));
    EXPECT_TRUE(active.name().equals("LOGGER_ACTIVE"));
    EXPECT_FALSE(inactive.isActive());
    EXPECT_TRUE(active.isActive());
    EXPECT_TRUE(ready.name().equals("UPLOADER_READY"));
    EXPECT_TRUE(inProgress.name().equals("UPLOADER_IN_PROGRESS"));
    // Without the service's handlers a state answers itself.
    EXPECT_EQ(&inactive, inactive.handleEvent(0));
    EXPECT_EQ(&ready, ready.handleEvent(0));

    // The short forms pass their defaults on to the installed handler.
    static int32_t seenCode;
    static uint64_t seenCount;
    static LoggerActiveState nextLogger;
    SetTelemetryStateHandlers(
        [](LoggerState&, int32_t, const void*, uint64_t count) -> LoggerState* {
            seenCount = count;
            return &nextLogger;
        },
        [](UploaderState& state, int32_t, const KitVector<KitString>*, int32_t code) -> UploaderState* {
            seenCode = code;
            return &state;
        });
    seenCount = 7;
    EXPECT_EQ(&nextLogger, inactive.handleEvent(0));
    EXPECT_EQ(0u, seenCount);
    seenCode = 0;
    KitVector<KitString> files;
    EXPECT_EQ(&ready, ready.handleEvent(2, &files));
    EXPECT_EQ(-1, seenCode);
    SetTelemetryStateHandlers(nullptr, nullptr);
}
