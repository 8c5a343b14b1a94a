// The front end's two logs: the FIT report's classes, counts, averages and
// files, and the KPI logger's header, lines, console tags and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <string>

#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;
using orvex::test::ReadTextFile;

// FITFrames.txt goes to the current folder: the test's own while it runs.
class FITReports : public orvex::test::TempFolderTest
{
protected:
    FITReports() : TempFolderTest("fit") {}
    // The base has to run first because the paths below are made from its folder. The old working
    // folder is read before it is changed, as TearDown has no other way to find it.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        context = new SlamContext("default");
        context->configuration().fit.enabled = 1;
        context->configuration().fit.logFile = StoragePath((folder + "/fit.log").c_str(), kStorageFull);
    }
    // The working folder belongs to the whole process, so it is put back before the base finishes
    // with the test's folder. Reports local to a test are dropped before this runs, so a file they
    // write on the drop still lands in the test's folder.
    void TearDown() override
    {
        std::filesystem::current_path(m_Previous);
        TempFolderTest::TearDown();
    }
    // Reads the file anew on each call, so a test can remove it, write again and see the new
    // contents.
    std::string Frames() const { return ReadTextFile(folder + "/FITFrames.txt"); }

    SmartPtr<SlamContext> context;

private:
    std::filesystem::path m_Previous;
};

TEST_F(FITReports, FramesAreClassifiedCountedAndAveraged)
{
    SmartPtr<FITReport> report(new FITReport(context.get()));
    struct Frame
    {
        int32_t quality;
        float overall, tracking, error;
        int64_t number;
    };
    // Two failed frames before the map (counted, listed, not a loss), then
    // initialising, the five tracked qualities, a loss right after a good
    // frame, the fallbacks and an unknown quality; one untimed frame; frame
    // 65537 is listed as 1.
    const Frame frames[] = {
        {0, 0.5f, 0.25f, 1.0f, 0}, {0, 0.5f, 0.25f, 1.0f, 1}, {7, 0.5f, 0.25f, 1.0f, 2},
        {1, 0.5f, 0.25f, 1.0f, 3}, {2, 0.5f, 0.25f, 1.0f, 4}, {3, 0.5f, 0.25f, 1.0f, 5},
        {4, 0.0f, 0.25f, 9.0f, 6},   {0, 0.5f, 0.25f, 1.0f, 7}, {0, 0.5f, 0.25f, 1.0f, 8},
        {5, 0.5f, 0.25f, 1.0f, 9}, {6, 0.5f, 0.25f, 1.0f, 10}, {9, 0.5f, 0.25f, 1.0f, 65537},
    };
    // Order matters here, since a loss depends on the frame before. Frame 7 fails right after the
    // tracked frame 6 and counts as the one loss; frame 8 fails after a failure and adds none.
    // Frames 0 and 1 fail before initialising starts and make up the 2 frames to map init.
    for (const Frame& f : frames)
        report->addFrame(FITFrameRecord{f.quality, f.overall, f.tracking, f.error}, f.number);
    // Frame 6 has an overall time of 0, so it is listed as great but left out of the averages,
    // including its error of 9. That gives 5.5 s / 11 = 500 ms and 11 / 11 = 1; counting it would
    // raise the error to 20 / 12.
    report->write();
    // 11 timed frames: 5.5 s overall, 2.75 s tracking, 11 error.
    EXPECT_EQ(std::string(report->text().c_str()),
              "\nFIT:(FeatureName=>SLAM, TrackingLost=>1)"
              "\nFIT:(FeatureName=>SLAM, BadTracks=>1)"
              "\nFIT:(FeatureName=>SLAM, GoodTracks=>1)"
              "\nFIT:(FeatureName=>SLAM, GreatTracks=>1)"
              "\nFIT:(FeatureName=>SLAM, NumFramesToMapInit=>2)"
              "\nFIT:(FeatureName=>SLAM, AvgTimeOverall=>500.000000)"
              "\nFIT:(FeatureName=>SLAM, AvgTimeTracking=>250.000000)"
              "\nFIT:(FeatureName=>SLAM, AvgReprojErr=>1.000000)");
    // Every class has its section with a count and its frame numbers in order of arrival. Frame
    // 65537 shows as 1 because 65537 - 65536 = 1: the listed number wraps at 16 bits.
    EXPECT_EQ(Frames(), "Failed frames (4):\n0 1 7 8 "
                        "\n\nBad frames (1):\n3 \n\nOk frames (1):\n4 \n\nGood frames (1):\n5 "
                        "\n\nGreat frames (1):\n6 \n\nApproximated frames (1):\n9 \n\nRelocated frames (1):\n10 "
                        "\n\nInitializing frames (1):\n2 \n\nOther frames (1):\n1 ");
    // Log target 2 (the default) writes no log file, nor does target 0:
    // only "FITFrames.txt".
    EXPECT_FALSE(std::filesystem::exists(folder + "/fit.log"));
    // Without the removal, the file of the first report could satisfy the check on the second one.
    std::filesystem::remove(folder + "/FITFrames.txt");
    context->configuration().fit.logTarget = 0;
    SmartPtr<FITReport> zero(new FITReport(context.get()));
    zero->addFrame(FITFrameRecord{3, 0.5f, 0.25f, 1.0f}, 1);
    zero->write();
    EXPECT_FALSE(std::filesystem::exists(folder + "/fit.log"));
    EXPECT_NE(Frames().find("Good frames (1):\n1 "), std::string::npos);
}

TEST_F(FITReports, TheTargetDecidesTheLogFileAndDisabledWritesNothing)
{
    {
        // Without timed frames the averages are the (zero) sums.
        context->configuration().fit.logTarget = 1;
        SmartPtr<FITReport> report(new FITReport(context.get()));
        // The frame has no overall time, yet it still counts as a good track. The averages then
        // have zero frames to divide by and must print 0.000000 rather than a NaN.
        report->addFrame(FITFrameRecord{3, 0.0f, 0.0f, 0.0f}, 4);
    }  // dropped: written
    const std::string log = ReadTextFile(folder + "/fit.log");
    // Position 0 means the log starts directly with the first FIT line, with nothing written ahead
    // of it.
    EXPECT_EQ(log.find("\nFIT:(FeatureName=>SLAM, TrackingLost=>0)\nFIT:(FeatureName=>SLAM, BadTracks=>0)"
                       "\nFIT:(FeatureName=>SLAM, GoodTracks=>1)"),
              0u)
        << log;
    EXPECT_NE(log.find("AvgTimeOverall=>0.000000"), std::string::npos);
    EXPECT_NE(Frames().find("\n\nGood frames (1):\n4 "), std::string::npos);

    // A log file that cannot be opened stays closed and is tried again.
    std::filesystem::remove(folder + "/FITFrames.txt");
    // The folder "later" does not exist yet, so the open fails. The frame list does not depend on
    // the log and is still written. Once the folder is there, the same report opens its log, so a
    // failure is not remembered.
    context->configuration().fit.logFile = StoragePath((folder + "/later/fit.log").c_str(), kStorageFull);
    SmartPtr<FITReport> report(new FITReport(context.get()));
    EXPECT_FALSE(report->openLog());
    report->write();
    EXPECT_FALSE(Frames().empty());
    std::filesystem::create_directory(folder + "/later");
    EXPECT_TRUE(report->openLog());

    // Disabled: nothing recorded, no file written.
    std::filesystem::remove(folder + "/FITFrames.txt");
    // The report above shares this context and lives until the end of the test. Its drop therefore
    // comes after the check that no frame list exists and cannot disturb it.
    context->configuration().fit.enabled = 0;
    SmartPtr<FITReport> off(new FITReport(context.get()));
    off->addFrame(FITFrameRecord{4, 0.1f, 0.1f, 1.0f}, 1);
    off->write();
    EXPECT_FALSE(off->openLog());
    EXPECT_EQ(off->frameCount(FITReport::kGreat), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/FITFrames.txt"));
    // A report without a context behaves as a disabled one: the frame is accepted without a crash
    // and not counted.
    SmartPtr<FITReport> none(new FITReport(nullptr));
    none->addFrame(FITFrameRecord{4, 0.1f, 0.1f, 1.0f}, 1);
    EXPECT_EQ(none->frameCount(FITReport::kGreat), 0u);
}

class KPILoggers : public orvex::test::TempFolderTest
{
protected:
    KPILoggers() : TempFolderTest("kpi") {}
    // Both files get full paths in the test's folder, while the output bits keep their default, so
    // a test that wants files has to ask for them.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        context = new SlamContext("default");
        KPISettings& kpi = context->configuration().kpi;
        kpi.enabled = 1;
        kpi.frontEndFile = StoragePath((folder + "/fe.txt").c_str(), kStorageFull);
        kpi.frontEndExtFile = StoragePath((folder + "/ext.txt").c_str(), kStorageFull);
    }
    // Gives the context's own settings, not a copy. The tests change them before they create the
    // logger that is to use them.
    KPISettings& Settings() { return context->configuration().kpi; }

    SmartPtr<SlamContext> context;
};

// Values that are easy to find in a line. Elements 9 to 11 of the pose are its position. 1e9 is
// exact as a float and so prints as 1000000000.000000, and the error 0.456 shows the rounding to
// 0.46 in the extended line.
KPIFrameRecord SampleFrame()
{
    KPIFrameRecord frame;
    frame.state = 3;
    frame.reprojectionError = 0.456f;
    frame.framePose[9] = 0.5f;
    frame.framePose[10] = -1.0f;
    frame.framePose[11] = 2.0f;
    frame.timeOverall = 0.02f;
    frame.timeMapTracking = 0.01f;
    frame.levelReprojectionError = 1e9f;
    frame.timeKeyframeCreation = 0.5f;
    frame.numKeyframes = 2;
    frame.numMappoints = 300;
    return frame;
}

// The line past its time stamp.
std::string AfterStamp(const KitString& line)
{
    const std::string text(line.c_str());
    // Cuts through the first comma. In a line without one, npos + 1 wraps to 0 and the whole text
    // comes back.
    return text.substr(text.find(',') + 1);
}

TEST_F(KPILoggers, FilesGetTheHeaderAndOneLineAFrame)
{
    Settings().outputBits = KPISettings::kToFiles | KPISettings::kToConsole;
    Settings().extended = 1;
    orvex::test::KitLogCapture capture;
    SmartPtr<FrontEndKPILogger> logger(new FrontEndKPILogger(context.get()));
    SLAMTrackingResult result;
    result.frameCounter = 17;
    logger->setFrameRecord(SampleFrame());
    KPITimingRecord timing;
    // Each word holds either a float or an integer, and its index decides which one is printed, so
    // it has to be set through the matching member. Word 0 is a time and is scaled to
    // milliseconds, 0.003 to 3.000000; word 34 is printed as it is, 0.250000.
    timing.words[0].f = 0.003f;
    timing.words[6].i = -4;
    timing.words[33].i = 12;
    timing.words[34].f = 0.25f;
    timing.priorPose[9] = 1.0f;
    logger->setTimingRecord(timing);
    logger->writeLine(result);  // no external pose this frame

    // The rotation comes out as the angles 1.570796, 0, 0, that is pi / 2 about x, after the
    // position 3, 4, 5 and before the second argument, 2. The frame and timing records are not set
    // again, so the second line also shows that they carry over.
    const float external[12] = {1, 0, 0, 0, 0, -1, 0, 1, 0, 3, 4, 5};  // 90 degrees about x
    logger->setExternalPose(external, 2);
    result.frameCounter = 18;
    logger->writeLine(result);
    const std::string second = AfterStamp(logger->lastExtendedLine());
    // The files are closed before they are read so that both lines have reached the disk.
    logger->closeFiles();

    const std::string fe = ReadTextFile(folder + "/fe.txt");
    ASSERT_EQ(fe.substr(0, 242), FrontEndKPILogger::kHeader);
    const std::string values = ",0.500000,-1.000000,2.000000,0.000000,0.000000,0.000000,3,0.020000,0.010000,"
                               "1000000000.000000,0.000000,0.000000,0.000000,0.500000,2,300\n";
    const size_t first = fe.find('\n', 242) + 1;
    // The time stamp takes 9 characters after the 242 of the header, so the values start at 251,
    // and first - 251 is their length including the newline. The second line is compared up to the
    // end of the file, which also shows that the header is not repeated.
    EXPECT_EQ(fe.substr(242 + 9, first - 251), ",17" + values) << fe;  // after "mm:ss.mmm"
    EXPECT_EQ(fe.substr(first + 9), ",18" + values);
    EXPECT_EQ(fe[242 + 2], ':');

    const std::string ext = ReadTextFile(folder + "/ext.txt");
    const std::string firstExt = ext.substr(0, ext.find('\n'));
    // Frame, state, error, map tracking and w0 in ms, ... w6 as an integer.
    EXPECT_EQ(firstExt.substr(0, 48), "17,3,0.46,10.000000,3.000000,0.000000,0.000000,0");
    EXPECT_NE(firstExt.find(",0.000000,-4,0,"), std::string::npos) << firstExt;
    EXPECT_NE(firstExt.find(",12,0.250000,0.000000,0.000000,"), std::string::npos) << firstExt;
    // Without an external pose its seven fields are plain zeros, so the fields after them keep
    // their places. The prior pose follows with its position first.
    EXPECT_NE(firstExt.find(",0,0,0,0,0,0,0,1.000000,0.000000,0.000000,0.000000,0.000000,0.000000"),
              std::string::npos)
        << firstExt;
    EXPECT_NE(second.find(",3.000000,4.000000,5.000000,1.570796,0.000000,0.000000,2,1.000000,"), std::string::npos)
        << second;
    // The external pose counts once: the next line has none.
    logger->writeLine(result);
    EXPECT_NE(std::string(logger->lastExtendedLine().c_str()).find(",0,0,0,0,0,0,0,"), std::string::npos);

    int fe_lines = 0, ext_lines = 0;
    for (const auto& line : capture.Lines())
    {
        fe_lines += line.text.find("SLAM_KPI_FE(") != std::string::npos;
        ext_lines += line.text.find("SLAM_KPI_EXT_FE(") != std::string::npos;
        EXPECT_EQ(line.level, kPLLogInfo);
    }
    // One line of each kind for each of the three writeLine calls, the last of them made after
    // closeFiles.
    EXPECT_EQ(fe_lines, 3);
    EXPECT_EQ(ext_lines, 3);
}

TEST_F(KPILoggers, DisabledConsoleOnlyAndUnopenedFilesWriteNoFile)
{
    SLAMTrackingResult result;
    result.frameCounter = 1;
    {
        // Disabled: nothing stored counts, no file opens, no console line.
        Settings().enabled = 0;
        // The bits ask for both outputs and the extended line is on, so the disabled flag is the
        // one thing that can keep everything silent.
        Settings().outputBits = 3;
        Settings().extended = 1;
        orvex::test::KitLogCapture capture;
        SmartPtr<FrontEndKPILogger> logger(new FrontEndKPILogger(context.get()));
        logger->setFrameRecord(SampleFrame());
        logger->writeLine(result);
        EXPECT_FALSE(logger->openFiles());
        EXPECT_TRUE(capture.Lines().empty());
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    Settings().enabled = 1;
    {
        // The console alone (the default bits) never creates a file.
        Settings().outputBits = KPISettings::kToConsole;
        orvex::test::KitLogCapture capture;
        SmartPtr<FrontEndKPILogger> logger(new FrontEndKPILogger(context.get()));
        logger->writeLine(result);
        // Two lines from one call: the front-end line and the extended one, which is still
        // switched on from the block above.
        EXPECT_EQ(capture.Lines().size(), 2u);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    // An extended file that cannot be opened keeps the front-end line out of
    // its file too; the console still gets it, and the next line tries again.
    Settings().outputBits = 3;
    Settings().frontEndExtFile = StoragePath((folder + "/later/ext.txt").c_str(), kStorageFull);
    orvex::test::KitLogCapture capture;
    SmartPtr<FrontEndKPILogger> logger(new FrontEndKPILogger(context.get()));
    logger->writeLine(result);
    EXPECT_EQ(capture.Lines().size(), 2u);
    std::filesystem::create_directory(folder + "/later");
    // The folder now exists, so this call opens both files. The front-end file ends with 2
    // newlines, the header and this line; a third would mean the first line had slipped in. The
    // extended file has no header and ends with 1.
    logger->writeLine(result);
    logger->closeFiles();
    const std::string fe = ReadTextFile(folder + "/fe.txt");
    const std::string ext = ReadTextFile(folder + "/later/ext.txt");
    EXPECT_EQ(std::count(fe.begin(), fe.end(), '\n'), 2);
    EXPECT_EQ(std::count(ext.begin(), ext.end(), '\n'), 1);
}

TEST(KPITimeStamps, MinutesDoNotWrapIntoHours)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {{0.0, "00:00.000"}, {59.9995, "00:59.999"}, {61.5, "01:01.500"}, {3725.25, "62:05.250"},
                 {36000.0, "600:00.000"}};
    // Milliseconds are cut, not rounded up, so 59.9995 stays at 59.999 instead of reaching 60.
    // Minutes keep growing past 59 and past two digits: 3725.25 s is 62 x 60 + 5.25, and 36000 s
    // is 600 minutes.
    for (const auto& c : cases)
    {
        char stamp[32];
        FrontEndKPILogger::formatTimeStamp(c.seconds, stamp);
        EXPECT_STREQ(stamp, c.text) << c.seconds;
    }
}

TEST_F(KPILoggers, ExtremeValuesPassTheBufferWhole)
{
    // At the float range's ends the extended line's values, poses included,
    // take about 2,300 bytes, beyond the 2,048-byte buffer: each part is
    // formatted within it, so the line is whole and nothing overruns.
    Settings().extended = 1;
    Settings().outputBits = KPISettings::kToFiles;
    SmartPtr<FrontEndKPILogger> logger(new FrontEndKPILogger(context.get()));
    // Times are multiplied by 1000 for the extended line. -FLT_MAX itself would overflow to
    // infinity there and print as a few characters, while this value comes back near the limit and
    // prints at almost full width: sign, 39 digits, point and six decimals, 47 characters.
    const float huge = -FLT_MAX / 1000;  // still finite in milliseconds
    KPIFrameRecord frame = SampleFrame();
    frame.reprojectionError = -FLT_MAX;
    frame.timeMapTracking = frame.timeRelocateSBI = frame.timeRelocateFeatures = frame.timeImagePointTracking =
        frame.timeKeyframeCreation = huge;
    logger->setFrameRecord(frame);
    KPITimingRecord timing;
    for (int i = 0; i < KPITimingRecord::kWords; ++i)
    {
        // INT32_MIN is the widest integer, at 11 characters. Words 34 to 36 are not scaled to
        // milliseconds, so they can take -FLT_MAX directly.
        if (KPITimingRecord::isInteger(i))
            timing.words[i].i = INT32_MIN;
        else
            timing.words[i].f = i >= 34 && i <= 36 ? -FLT_MAX : huge;
    }
    timing.priorPose[9] = timing.priorPose[10] = timing.priorPose[11] = -FLT_MAX;
    logger->setTimingRecord(timing);
    float external[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    logger->setExternalPose(external, INT32_MIN);
    SLAMTrackingResult result;
    result.frameCounter = INT32_MIN;
    logger->writeLine(result);
    const std::string line(logger->lastExtendedLine().c_str());
    // The test means something only while the line is longer than the buffer, so this check guards
    // the input as much as the logger.
    EXPECT_GT(line.size(), size_t(FrontEndKPILogger::kBufferSize));
    // 49 values, 7 of the external pose and 6 of the prior pose make 62, with 61 commas between
    // them. A part that was dropped or cut short would change the count.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 49 + 7 + 6 - 1);
    // The last value is an angle of the prior pose, whose rotation was left alone, so an intact
    // 0.000000 shows that the tail arrived.
    EXPECT_EQ(line.substr(line.size() - 9), ",0.000000");
    logger->closeFiles();
    EXPECT_EQ(ReadTextFile(folder + "/ext.txt"), line + "\n");
}
}
