// The drift report (to the console or "SensorFusionLogger.txt"), the
// SENSORS_KPI line and the trace lines' composer with its level rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/FilterReports.h"
#include "Tracking/SensorFusion/FilterTrace.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/support/KitLogCapture.h"

namespace VRIX::SensorFusion
{
namespace
{
using test::Exists;
using test::RecordingSink;
using test::ReadText;
using test::WorkingFolder;

// Builds a record with one fixed frame time, so expected sums and averages can be worked out by
// hand; 12.5 is exact in binary, which lets the tests compare sums with plain equality.
FitFrameRecord Frame(int32_t count, std::initializer_list<double> attitude, std::initializer_list<double> position)
{
    FitFrameRecord r;
    // Clears the fields not set below, such as gravity and the reset count, which the expected
    // texts print as zero unless a test fills them in.
    std::memset(&r, 0, sizeof r);
    r.frameCount = count;
    // The copy takes its length from the list, not from the array, so callers must pass no more
    // values than the field holds; they all pass three.
    std::copy(attitude.begin(), attitude.end(), r.attitude);
    std::copy(position.begin(), position.end(), r.position);
    r.frameMilliseconds = 12.5f;
    return r;
}

// Composes the expected report independently of the code under test. The average comes in as text
// because with no frames it is a quotient of zeros, which the caller has to print itself.
std::string Report(const char* tsb, const char* rsb, double a[3], double g[3], double gravity[3],
                   unsigned long frames, const char* average, int resets)
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "\nFIT:(FeatureName=>SensorFusion, TSBDrift=>%s)\nFIT:(FeatureName=>SensorFusion, RSBDrift=>%s)"
                  "\nFIT:(FeatureName=>SensorFusion, AccelBias0=>%0.5f)\nFIT:(FeatureName=>SensorFusion, "
                  "AccelBias1=>%0.5f)\nFIT:(FeatureName=>SensorFusion, AccelBias2=>%0.5f)"
                  "\nFIT:(FeatureName=>SensorFusion, GyroBias0=>%0.5f)\nFIT:(FeatureName=>SensorFusion, "
                  "GyroBias1=>%0.5f)\nFIT:(FeatureName=>SensorFusion, GyroBias2=>%0.5f)"
                  "\nFIT:(FeatureName=>SensorFusion, GravityBias0=>%0.5f)\nFIT:(FeatureName=>SensorFusion, "
                  "GravityBias1=>%0.5f)\nFIT:(FeatureName=>SensorFusion, GravityBias2=>%0.5f)"
                  "\nFIT:(FeatureName=>SensorFusion, FrameCount=>%lu)"
                  "\nFIT:(FeatureName=>SensorFusion, AvgTimeFrameUpdate=>%sms)"
                  "\nFIT:(FeatureName=>SensorFusion, NumResets=>%d)",
                  tsb, rsb, a[0], a[1], a[2], g[0], g[1], g[2], gravity[0], gravity[1], gravity[2], frames, average,
                  resets);
    return text;
}

TEST(FITReport, ANewReportReadsZeroAndTheQuotientOfNoFrames)
{
    WorkingFolder folder;
    FITReport report;
    report.write();
    double zero[3] = {};
    // Volatile makes the division happen at run time. A 0/0 folded while compiling can carry the
    // other sign and print as "nan" where the executed one prints "-nan".
    volatile float sum = 0.0f, frames = 0.0f;
    char average[32];
    std::snprintf(average, sizeof average, "%.2f", static_cast<double>(sum / frames));
    EXPECT_EQ(std::string(report.text().c_str()), Report("0.00000", "0.00000", zero, zero, zero, 0, average, 0));
    EXPECT_EQ(report.text().c_str()[0], '\n');
    EXPECT_NE(report.text().c_str()[report.text().length() - 1], '\n');
}

TEST(FITReport, DriftsMeasureFromTheLastRestart)
{
    struct Row
    {
        std::initializer_list<double> first, latest, position;
        const char* tsb;
        const char* rsb;
    };
    // The second row's position {3, 4, 0} has length 5. The third holds the same nonzero attitude
    // in both records, so its rotation drift of 0 shows that rotation is taken relative to the
    // first record.
    const Row rows[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, "0.00000", "0.00000"},
        {{0, 0, 0}, {0, 0, 0.1}, {3, 4, 0}, "5.00000", "0.10000"},
        {{0.3, -0.2, 0.1}, {0.3, -0.2, 0.1}, {0, 0, 1}, "1.00000", "0.00000"},
        {{0, 0, 0}, {M_PI, 0, 0}, {0, 0, 0}, "0.00000", "3.14159"},  // a half turn
    };
    for (const Row& row : rows)
    {
        FITReport report;
        report.setEnabled(true);
        report.update(Frame(0, row.first, {0, 0, 0}));
        FitFrameRecord latest = Frame(6, row.latest, row.position);
        // Set on the latest record only; the expected text below shows these values, so gravity
        // and resets are reported as last seen, not from the first record.
        latest.gravity[2] = -9.79;
        latest.resetCount = 2;
        report.update(latest);
        // Two updates were made, yet the count is 7: it follows the record's frame number, 6 + 1.
        // The time sum does add up per update, 12.5 + 12.5, so the average below is 25 / 7 = 3.57.
        EXPECT_EQ(report.frameCount(), 7u);
        EXPECT_EQ(report.frameTimeSum(), 25.0f);
        report.setEnabled(false);  // the destructor writes nothing more
        report.setEnabled(true);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%0.5f", report.positionDrift());
        EXPECT_STREQ(buffer, row.tsb);
        std::snprintf(buffer, sizeof buffer, "%0.5f", report.rotationDrift());
        EXPECT_STREQ(buffer, row.rsb);
        // Made anew for each row, so the single line expected below is this row's report alone.
        orvex::test::KitLogCapture log;
        report.write();
        double zero[3] = {}, gravity[3] = {0, 0, -9.79};
        const std::string expected = Report(row.tsb, row.rsb, zero, zero, gravity, 7, "3.57", 2);
        EXPECT_EQ(std::string(report.text().c_str()), expected);
        // The whole report, newlines included, reaches the log as one entry.
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].level, 4);
        EXPECT_NE(log.Lines()[0].text.find("FIT"), std::string::npos);
        EXPECT_NE(log.Lines()[0].text.find("AvgTimeFrameUpdate=>3.57ms"), std::string::npos);
        // The capture is destroyed before the report, so a write from the destructor of an enabled
        // report would escape to the real console.
        report.setEnabled(false);
    }
}

TEST(FITReport, TheReportFileIsWrittenOnlyForTargetOneAndOnlyWhileEnabled)
{
    // The report file is named relative to the working directory, so this folder has to outlive
    // every report in the test.
    WorkingFolder folder;
    {
        // The inner scope ends the report's life before the file check, so the check covers the
        // destructor as well as write().
        FITReport report;
        report.setLogTarget(FITReport::kReportFile);
        report.setEnabled(false);
        report.update(Frame(0, {0, 0, 0.5}, {1, 0, 0}));
        EXPECT_EQ(report.frameCount(), 0u);
        report.write();
    }
    EXPECT_FALSE(Exists("SensorFusionLogger.txt"));
    {
        // Declared before the report and so destroyed after it: whatever the report's destructor
        // sends to the console still lands in the capture.
        orvex::test::KitLogCapture log;
        FITReport report;
        report.setLogTarget(FITReport::kReportFile);
        // One record at {0, 0, 2} already gives a position drift of 2.00000, with no earlier
        // record to measure from.
        report.update(Frame(0, {0, 0, 0}, {0, 0, 2}));
        report.write();
        // Leaving the file closes it; the console takes the report then.
        report.setLogTarget(FITReport::kConsole);
        const std::string first = ReadText("SensorFusionLogger.txt");
        EXPECT_EQ(first, std::string(report.text().c_str()));
        EXPECT_NE(first.find("TSBDrift=>2.00000"), std::string::npos);
        EXPECT_TRUE(log.Lines().empty());
    }
    // An existing report is replaced by the next core's.
    {
        // Neither update() nor write() is called here, so the zero drift found afterwards comes
        // from the text written as the report is destroyed.
        FITReport report;
        report.setLogTarget(FITReport::kReportFile);
    }
    EXPECT_NE(ReadText("SensorFusionLogger.txt").find("TSBDrift=>0.00000"), std::string::npos);
}

TEST(SensorsKpiLine, TheTimeTextCountsMinutesAndTheLineListsTheSlotsInOrder)
{
    ScratchBuffers scratch;
    FrameStats stats;
    // Every field gets a different value, so two swapped columns would change the expected line.
    stats.accelerometerSteps = 3;
    stats.gyroscopeSteps = 1;
    stats.frameTimeSteps = 5;
    stats.predictNodeRun = 9;
    stats.imuStage = 16;
    stats.featurePrediction = 12;
    stats.stateFeatureTracking = 7;
    stats.cameraUpdate = 8;
    stats.trackTracking = 10;
    stats.triangulation = 20;
    stats.batchMeasurements = 14;
    stats.featureDetection = 15;
    stats.normalEstimation = 21;
    stats.frameTotal = 13;
    stats.featureTracks = 22;
    stats.predictedFeatures = 23;
    stats.initialisedFeatures = 24;
    stats.anchorText = "AnchorFrameIdx: 1;";
    // 3725.5 seconds are 62 * 60 + 5.5, giving "62:05.500": minutes run past 59 and no hours
    // appear.
    SensorsKpiLine::buildAt(scratch, stats, 3725.5);
    EXPECT_STREQ(scratch.time, "62:05.500");
    // Sixteen values have two decimals, then three counts print as integers, and the anchor text
    // follows the last one without a comma. The 0.00 after 3.00 and after 1.00 match no field set
    // above.
    EXPECT_STREQ(scratch.text.c_str(),
                 "SENSORS_KPI: 62:05.500,3.00,0.00,1.00,0.00,5.00,9.00,16.00,12.00,7.00,8.00,10.00,20.00,14.00,15.00,"
                 "21.00,13.00,22,23,24AnchorFrameIdx: 1;");
    SensorsKpiLine::buildAt(scratch, stats, 0.25);
    EXPECT_STREQ(scratch.time, "00:00.250");
}

TEST(TraceLine, LinesAreComposedAtTheirLevelAndOnlyForASink)
{
    TraceBuffer buffer;
    RecordingSink sink;
    {
        // Without a sink even a level 0 line tests false, and its pieces leave the buffer's length
        // at 0.
        TraceLine none(buffer, 0, 2);
        EXPECT_FALSE(none);
        none.piece("x");
    }
    EXPECT_EQ(buffer.length, 0u);
    buffer.sink = &sink;
    // The level of the line against dumpSFInputData.
    const bool composed[3][4] = {
        // trace level -1, 0, 1, 2
        {true, true, true, true},     // level 0: always
        {false, false, true, true},   // level 1: above 0
        {false, false, false, true},  // level 2: above 1
    };
    for (int line = 0; line < 3; ++line)
        for (int level = -1; level <= 2; ++level)
        {
            sink.lines.clear();
            {
                // The line reaches the sink when this object goes out of scope, so the sink is
                // examined only after the closing brace.
                TraceLine trace(buffer, line, level);
                EXPECT_EQ(static_cast<bool>(trace), composed[line][level + 1]) << line << " " << level;
                trace.piece("L%d", line);
                const double values[2] = {1.5, -2.0};
                // The format is applied to each value in turn, which is why it carries its own
                // leading space.
                trace.values(" %.6e", values, 2);
            }
            ASSERT_EQ(sink.lines.size(), composed[line][level + 1] ? 1u : 0u);
            if (!sink.lines.empty())
            {
                EXPECT_EQ(sink.lines[0], "L" + std::to_string(line) + " 1.500000e+00 -2.000000e+00");
            }
        }
    // Every line replaces the previous one in the core's buffer.
    {
        TraceLine trace(buffer, 0, 0);
        trace.piece("short");
    }
    // The buffer held a longer line before, so this also checks that the new text is terminated at
    // its own end.
    EXPECT_STREQ(buffer.text, "short");
    EXPECT_EQ(buffer.length, 5u);
}

TEST(TraceLine, ALineThatWouldPassTheBufferIsCutAtItsEnd)
{
    TraceBuffer buffer;
    RecordingSink sink;
    buffer.sink = &sink;
    // With the format's space each value takes 14 characters, 28000 in all, so the text overruns
    // either capacity.
    const std::vector<double> values(2000, -1.234567e-89);  // 14 characters each
    for (size_t capacity : {TraceLine::kLineCapacity, TraceLine::kWholeCapacity})
    {
        sink.lines.clear();
        {
            TraceLine trace(buffer, 0, 0, capacity);
            trace.piece("Xc-: %lld ", 123456789LL);
            trace.values(" %.6e", values.data(), static_cast<int32_t>(values.size()));
            trace.piece("tail");
        }
        ASSERT_EQ(sink.lines.size(), 1u);
        // One place is kept for the terminator. The cut falls at the exact character, so the last
        // number may be left incomplete.
        EXPECT_EQ(sink.lines[0].size(), capacity - 1);
        // Searching backwards from position 0 can match only at the start, making this a prefix
        // test. The two spaces are the end of the first piece and the start of the first value's
        // format.
        EXPECT_EQ(sink.lines[0].rfind("Xc-: 123456789  -1.234567e-89", 0), 0u);
        EXPECT_EQ(std::strlen(buffer.text), capacity - 1);
        // Once the line is full, later pieces add nothing and do not overwrite its end.
        EXPECT_EQ(sink.lines[0].find("tail"), std::string::npos);
    }
}
}
}
