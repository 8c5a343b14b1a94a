// The front end's logs written from one thread while another closes the
// KPI files and drops the FIT report (a program of the ThreadSanitizer set).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;

// Races a writer thread, which logs 300 frames through the KPI logger and the FIT report, against
// the main thread, which keeps closing the logger's files and gives up its hold on the report. The
// results are read only after the writer has joined and the files have been closed a last time.
class FrontEndLogThreads : public orvex::test::TempFolderTest
{
protected:
    FrontEndLogThreads() : TempFolderTest("logthreads") {}
};

TEST_F(FrontEndLogThreads, RecordsAreWrittenWhileFilesCloseAndTheReportIsDropped)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    // The report writes FITFrames.txt to the current folder, so that folder stays switched until
    // after the join, as the last release may come from either thread.
    std::filesystem::current_path(folder);
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SLAMConfiguration& configuration = context->configuration();
    configuration.fit.enabled = 1;
    configuration.fit.logTarget = 1;
    configuration.fit.logFile = StoragePath((folder + "/fit.log").c_str(), kStorageFull);
    configuration.kpi.enabled = 1;
    configuration.kpi.extended = 1;
    configuration.kpi.outputBits = KPISettings::kToFiles | KPISettings::kToConsole;
    configuration.kpi.frontEndFile = StoragePath((folder + "/fe.txt").c_str(), kStorageFull);
    configuration.kpi.frontEndExtFile = StoragePath((folder + "/ext.txt").c_str(), kStorageFull);

    orvex::test::KitLogCapture capture;
    SmartPtr<FrontEndKPILogger> logger(new FrontEndKPILogger(context.get()));
    FITReport* report = new FITReport(context.get());
    // Taken before the thread starts; otherwise clearing `dropped` could destroy the report while
    // the writer still adds frames. The writer's ReleaseReference balances it.
    report->retain();  // the writer's reference
    SmartPtr<FITReport> dropped(report);
    constexpr int kFrames = 300;
    // Captures by reference, so these locals must outlive the join. The writer goes through
    // `report`, which nobody reassigns, not through `dropped`, which the main thread clears.
    std::thread writer([&] {
        SLAMTrackingResult result;
        for (int i = 0; i < kFrames; ++i)
        {
            result.frameCounter = i;
            KPIFrameRecord frame;
            // Cycles through states 0 to 7; the check for "Other frames (0)" below expects the
            // report to have a class for each.
            frame.state = i % 8;
            frame.timeOverall = 0.01f;
            logger->setFrameRecord(frame);
            logger->setTimingRecord(KPITimingRecord());
            const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, float(i), 0, 0};
            logger->setExternalPose(pose, i);
            logger->writeLine(result);
            report->addFrame(FITFrameRecord{i % 8, 0.01f, 0.005f, 0.5f}, i);
        }
        ReleaseReference(report);
    });
    for (int i = 0; i < 50; ++i)
    {
        logger->closeFiles();
        std::this_thread::yield();
    }
    dropped->write();
    dropped = nullptr;  // the last of the two references writes the report
    writer.join();
    // Closes whatever the writer opened after the loop's last close, before the files are read.
    logger->closeFiles();
    std::filesystem::current_path(previous);

    // Every frame reached the console; the files hold whole lines only.
    size_t lines = 0;
    for (const auto& line : capture.Lines())
        lines += line.text.find("SLAM_KPI_FE(") != std::string::npos;
    EXPECT_EQ(lines, size_t(kFrames));
    const std::string frames = orvex::test::ReadTextFile(folder + "/FITFrames.txt");
    EXPECT_NE(frames.find("Failed frames ("), std::string::npos);
    EXPECT_NE(frames.find("\n\nOther frames (0):\n"), std::string::npos);
    const std::string ext = orvex::test::ReadTextFile(folder + "/ext.txt");
    // Must stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(ext.empty());
    EXPECT_EQ(ext.back(), '\n');
    EXPECT_NE(orvex::test::ReadTextFile(folder + "/fit.log").find("GreatTracks=>"), std::string::npos);
}
}
