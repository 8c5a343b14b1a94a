// The warm-start file: a group is taken over only when every one of its
// read variances is below the configured one (and is a variance at all),
// floored for the first four groups; the writer keeps per component the
// lower-variance of what was read and what the filter has, bias lines as
// standard deviations, calibration lines as variances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionParameters.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"

namespace VRIX::SensorFusion
{
namespace
{
using test::Exists;
using test::ReadText;
using test::WorkingFolder;
using test::WriteText;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class WarmStart : public ::testing::Test
{
protected:
    WarmStart() { p.useWarmStart = true; }

    bool read(const std::string& text)
    {
        WriteText(folder.file("warmStart.txt"), text);
        return p.readWarmStart(folder.file("warmStart.txt").c_str());
    }

    WorkingFolder folder;
    SensorFusionParameters p{90};
};

TEST_F(WarmStart, UnwantedItIsNeitherReadNorWritten)
{
    p.useWarmStart = false;
    p.warmStart.ngVariance[1] = 5.0;
    EXPECT_TRUE(read("Std0wBias = 0.001 0.001 0.001\nwBias = 0.1 0.1 0.1\n"));
    EXPECT_EQ(p.wBias[0], 0.0);
    EXPECT_EQ(p.warmStart.ngVariance[1], 1e9);  // the presets still happen
    EXPECT_STREQ(p.warmStartFilePath.c_str(), folder.file("warmStart.txt").c_str());
}

TEST_F(WarmStart, AGroupIsTakenOverOnlyWhenEveryVarianceIsSmaller)
{
    struct Row
    {
        const char* name;
        std::string text;
        bool gyroscope;  // wBias taken over
        bool ng;         // ng taken over
    };
    const std::vector<Row> rows = {
        {"smaller deviations", "wBias = 0.1 0.2 0.3\nStd0wBias = 0.001 0.001 0.001\n", true, false},
        {"equal deviations", "wBias = 0.1 0.2 0.3\nStd0wBias = 0.025 0.025 0.025\n", false, false},
        {"one larger", "wBias = 0.1 0.2 0.3\nStd0wBias = 0.001 0.03 0.001\n", false, false},
        {"no deviations", "wBias = 0.1 0.2 0.3\n", false, false},
        {"two variances", "ngWs = 0.1 0.2 0.3\nvar0NgWs = 1e-6 1e-6\n", false, false},
        {"three variances", "ngWs = 0.1 0.2 0.3\nvar0NgWs = 1e-6 1e-6 1e-6\n", false, true},
        // A negative variance is smaller than anything and no variance at all.
        {"negative variance", "ngWs = 0.1 0.2 0.3\nvar0NgWs = -1 -1 -1\n", false, false},
        // What six decimals make of a variance below 5e-7.
        {"zero variance", "ngWs = 0.1 0.2 0.3\nvar0NgWs = 0.000001 0.000001 0.000000\n", false, false},
        {"variance not a number", "ngWs = 0.1 0.2 0.3\nvar0NgWs = nan 1e-6 1e-6\n", false, false},
        {"value not finite", "ngWs = 0.1 inf 0.3\nvar0NgWs = 1e-6 1e-6 1e-6\n", false, false},
        {"comments and order", "# kept\nvar0NgWs = 1e-6 1e-6 1e-6 # here\nngWs = 0.1 0.2 0.3\n", false, true},
    };
    for (const Row& row : rows)
    {
        p = SensorFusionParameters(90);
        p.useWarmStart = true;
        EXPECT_TRUE(read(row.text)) << row.name;
        if (row.gyroscope)
        {
            EXPECT_EQ(p.wBias[1], 0.2) << row.name;
            // The floor 0.005^2, not the read 1e-6.
            for (double v : p.Std0wbias)
                EXPECT_EQ(v, 2.5e-05) << row.name;
        }
        else
        {
            EXPECT_EQ(p.wBias[1], 0.0) << row.name;
            EXPECT_EQ(p.Std0wbias[0], 0.0006250000000000001) << row.name;
        }
        EXPECT_EQ(p.ng[1], row.ng ? 0.2 : 0.0) << row.name;
        EXPECT_EQ(p.std0Ng[2], row.ng ? 1e-6 : 0.0001) << row.name;  // no floor for ng
        // The other groups stay.
        EXPECT_EQ(p.aBias[0], 0.0) << row.name;
        EXPECT_EQ(p.std0Ka[0], 0.0001) << row.name;
    }
}

TEST_F(WarmStart, AMissingFileIsReportedAndTakesNothingOver)
{
    EXPECT_FALSE(p.readWarmStart(folder.file("none.txt").c_str()));
    EXPECT_EQ(p.warmStart.wBiasVariance[0], 1e9);
    EXPECT_EQ(p.wBias[0], 0.0);
}

TEST_F(WarmStart, TheWriterKeepsTheBetterOfReadAndFilterPerComponent)
{
    p.warmStartFilePath = folder.file("warmStart.txt").c_str();
    double state[19] = {};
    double variances[19] = {};
    for (int i = 0; i < 19; ++i)
        variances[i] = 1e-4;
    state[0] = 0.0000004;  // prints as 0.000000
    state[1] = 0.5;
    state[2] = -0.25;
    state[6] = 1.0;
    // A read value with a smaller variance wins; an equal one loses.
    p.warmStart.wBias[1] = 7.0;
    p.warmStart.wBiasVariance[1] = 1e-6;
    p.warmStart.wBias[2] = 9.0;
    p.warmStart.wBiasVariance[2] = 1e-4;
    ASSERT_TRUE(p.writeWarmStart(state, variances, 19));
    const std::vector<std::string> lines = Lines(ReadText(folder.file("warmStart.txt")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "wBias = 0.000000 7.000000 -0.250000");
    EXPECT_EQ(lines[1], "Std0wBias = 0.010000 0.001000 0.010000");
    EXPECT_EQ(lines[2], "aBias = 1.000000 0.000000 0.000000");
    EXPECT_EQ(lines[3], "Std0aBias = 0.010000 0.010000 0.010000");
    // The merge is stored: a second write merges against the first.
    state[1] = 0.75;
    variances[1] = 2e-6;
    ASSERT_TRUE(p.writeWarmStart(state, variances, 19));
    EXPECT_EQ(Lines(ReadText(folder.file("warmStart.txt")))[0], "wBias = 0.000000 7.000000 -0.250000");
    variances[1] = 1e-6;
    ASSERT_TRUE(p.writeWarmStart(state, variances, 19));
    EXPECT_EQ(Lines(ReadText(folder.file("warmStart.txt")))[0], "wBias = 0.000000 0.750000 -0.250000");
}

TEST_F(WarmStart, EstimatedCalibrationWritesEighteenLinesThatReadBack)
{
    p.fixedCalibration = false;
    p.coreStateSize = 40;
    p.warmStartFilePath = folder.file("warmStart.txt").c_str();
    double state[40], variances[40];
    for (int i = 0; i < 40; ++i)
    {
        state[i] = 0.001 * i;
        variances[i] = 1e-7 * (1 + i % 3);
    }
    ASSERT_TRUE(p.writeWarmStart(state, variances, 40));
    const std::vector<std::string> lines = Lines(ReadText(folder.file("warmStart.txt")));
    ASSERT_EQ(lines.size(), 18u);
    const char* keys[] = {"wBias",  "Std0wBias", "aBias",  "Std0aBias",  "kgWs",   "var0KgWs",
                          "kaWs",   "var0KaWs",  "ngWs",   "var0NgWs",   "naWs",   "var0NaWs",
                          "ombgWs", "var0OmbgWs", "ombcWs", "var0OmbcWs", "tbcWs",  "var0TbcWs"};
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(std::string(keys[i]) + " = ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[16], "tbcWs = 0.037000 0.038000 0.039000");
    EXPECT_EQ(lines[17], "var0TbcWs = 0.000000 0.000000 0.000000");  // variances, six decimals

    // A fresh run reads it. The biases came as deviations (0.000316 and
    // more): taken over, floored. The calibration variances printed as 0
    // are taken over by no group.
    SensorFusionParameters next(90);
    next.useWarmStart = true;
    ASSERT_TRUE(next.readWarmStart(folder.file("warmStart.txt").c_str()));
    EXPECT_DOUBLE_EQ(next.wBias[2], 0.002);
    EXPECT_EQ(next.Std0wbias[0], 2.5e-05);
    EXPECT_DOUBLE_EQ(next.aBias[0], 0.006);
    EXPECT_EQ(next.tbc[1], 0.0);
    EXPECT_EQ(next.kg[0], 0.0);
    EXPECT_EQ(next.std0Ng[0], 0.0001);
}

TEST_F(WarmStart, AFrozenCalibrationWritesTheBiasLinesOnly)
{
    p.fixedCalibration = false;
    p.coreStateSize = 19;  // frozen out of the state
    p.warmStartFilePath = folder.file("warmStart.txt").c_str();
    double state[40] = {}, variances[40] = {};
    ASSERT_TRUE(p.writeWarmStart(state, variances, 40));
    EXPECT_EQ(Lines(ReadText(folder.file("warmStart.txt"))).size(), 4u);
    // Fewer entries than the core state: nothing.
    std::remove(folder.file("warmStart.txt").c_str());
    EXPECT_FALSE(p.writeWarmStart(state, variances, 18));
    EXPECT_FALSE(Exists(folder.file("warmStart.txt")));
    // A place that cannot hold a file: nothing, no failure beyond the answer.
    p.warmStartFilePath = folder.file("no-such-folder/warmStart.txt").c_str();
    EXPECT_FALSE(p.writeWarmStart(state, variances, 19));
}
}
}
