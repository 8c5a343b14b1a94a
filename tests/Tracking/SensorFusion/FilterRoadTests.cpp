// The filter core as its nodes drive it, in a fresh process with nothing a
// test installs: a user's parameter file (estimated calibration, mode 0) and
// the warm start a previous run left, in the working folder; the core the
// nodes share, set up from them; a flat, still device's first samples and
// first frame of 20 points; the warm start and the drift report it leaves
// when it goes, and a second run that starts from that warm start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace
{
using namespace VRIX;
using namespace VRIX::SensorFusion;

void Write(const char* path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Standard error into a file while it lives (the console log's road).
class StandardErrorFile
{
public:
    explicit StandardErrorFile(const char* path)
    {
        std::fflush(stderr);
        m_Saved = dup(2);
        FILE* file = std::fopen(path, "w");
        dup2(fileno(file), 2);
        std::fclose(file);
    }
    ~StandardErrorFile()
    {
        std::fflush(stderr);
        dup2(m_Saved, 2);
        close(m_Saved);
    }

private:
    int m_Saved;
};

const char* const kParameters = "# the device's tuning\n"
                                "fixedCalibration = 0\n"
                                "mode = 0\n"
                                "useWarmStart = 1\n"
                                "minNumInitFeat = 12\n"
                                "wBias = 0.01 0.02 0.03\n"
                                "aBias = 0.1 -0.1 0.05\n"
                                "delta = -0.02\n"
                                "std0OmSB = 0.01\n"
                                "std0Tsb = 0.02\n"
                                "std0Vsb = 0.05\n"
                                "std0Gamma = 0.5\n"
                                "std0Delta = 0.004\n"
                                "Std0abias = 0.5\n"
                                "kg = 0.001 0.002 0.003\n"
                                "ka = -0.001 0 0.001\n"
                                "tbc = 0.01 0.005 0\n"
                                "std0Kg = 0.02\n"
                                "std0Ka = 0.02\n"
                                "std0Ng = 0.01\n"
                                "std0Na = 0.01\n"
                                "std0Ombg = 0.01\n"
                                "std0Ombc = 0.01\n"
                                "std0Tbc = 0.005 0.005 0.001\n";

// What the previous run left: the gyroscope bias and kg better than
// configured (taken over), the accelerometer bias worse, ng with two
// variances, tbc better.
const char* const kWarmStart = "wBias = 0.011 0.021 0.031\n"
                               "Std0wBias = 0.003 0.003 0.003\n"
                               "aBias = 0.2 0.2 0.2\n"
                               "Std0aBias = 0.6 0.6 0.6\n"
                               "kgWs = 0.0015 0.0025 0.0035\n"
                               "var0KgWs = 1e-5 1e-5 1e-5\n"
                               "ngWs = 0.001 0.001 0.001\n"
                               "var0NgWs = 1e-6 1e-6\n"
                               "tbcWs = 0.012 0.004 0.001\n"
                               "var0TbcWs = 1e-6 1e-6 1e-7\n";

CameraCalibration Camera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    return camera;
}

TEST(FilterRoad, AFirstRunStartsWarmLevelsTheWorldAndLeavesItsWarmStartAndReport)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/filter-road-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    ASSERT_EQ(chdir(pattern.c_str()), 0);
    Write("sfconfig.txt", kParameters);
    Write("warmStart.txt", kWarmStart);

    SensorFusionCore* core = SensorFusionCore::instance();
    ASSERT_EQ(SensorFusionCore::instance(), core);  // the other node's
    ASSERT_TRUE(core->initialise(Camera(), "sfconfig.txt", "warmStart.txt"));

    // The initial state and covariance, built by hand from the two files.
    std::vector<double> x(40, 0.0), v(40, 0.0);
    const double wBias[3] = {0.011, 0.021, 0.031};  // taken over
    const double aBias[3] = {0.1, -0.1, 0.05};      // configured: the read variance 0.36 is larger
    const double kg[3] = {0.0015, 0.0025, 0.0035};  // taken over
    const double ka[3] = {-0.001, 0, 0.001};
    const double tbc[3] = {0.012, 0.004, 0.001};  // taken over
    const double halfTurn = 2.221441469079183;
    for (int i = 0; i < 3; ++i)
    {
        x[i] = wBias[i];
        x[6 + i] = aBias[i];
        x[19 + i] = kg[i];
        x[22 + i] = ka[i];
        x[37 + i] = tbc[i];
        v[i] = 2.5e-05;  // the read 9e-6, floored
        v[3 + i] = 0.01 * 0.01;
        v[6 + i] = 0.25;
        v[9 + i] = 0.02 * 0.02;
        v[12 + i] = 0.05 * 0.05;
        v[15 + i] = 0.5 * 0.5;
        v[19 + i] = 0.0002;  // the read 1e-5, floored
        v[22 + i] = 0.02 * 0.02;
        v[25 + i] = v[28 + i] = v[31 + i] = v[34 + i] = 0.01 * 0.01;  // ng not taken over: two variances
    }
    x[18] = -0.02;
    v[18] = 0.004 * 0.004;
    x[34] = halfTurn;  // the back camera's default: no camera reported
    x[35] = -halfTurn;
    v[37] = 1e-6;
    v[38] = 1e-6;
    v[39] = 1e-7;
    ASSERT_EQ(core->state.N, 40);
    for (int r = 0; r < 40; ++r)
    {
        EXPECT_NEAR(core->state.X[r], x[r], 1e-15) << r;
        for (int c = 0; c < 40; ++c)
            EXPECT_EQ(core->state.covariance(r, c), r == c ? v[r] : 0.0) << r << "," << c;
    }

    // A flat, still device: its first samples and a frame of 20 points.
    const double still[3] = {0, 0, 0};
    const double up[3] = {aBias[0], aBias[1], aBias[2] + 9.79};
    core->gyroscopeStep(still, 0.005);
    core->accelerometerStep(up, 0.005);
    KitVector<Vec2> points;
    for (int i = 0; i < 20; ++i)
        points.pushBack(Vec2{-0.4f + 0.04f * static_cast<float>(i), 0.25f - 0.025f * static_cast<float>(i)});
    KitVector<uint64_t> indices;
    core->initialiseFromCameraFrame(points, indices);
    ASSERT_TRUE(core->stateInitialised);
    EXPECT_EQ(core->state.N, 100);
    const float* R = core->worldOffsetRotation;
    EXPECT_NEAR(std::atan2(R[7], R[8]), M_PI, 1e-6);  // roll
    EXPECT_NEAR(std::asin(-R[6]), 0.0, 1e-7);         // pitch
    EXPECT_NEAR(R[0], 1.0f, 1e-7);
    EXPECT_NEAR(R[4], -1.0f, 1e-7);
    EXPECT_NEAR(R[8], -1.0f, 1e-7);

    // The core goes with the second node: the warm start and the report on
    // the console.
    SensorFusionCore::release(core);
    EXPECT_TRUE(SensorFusionCore::exists());
    {
        StandardErrorFile console("console.txt");
        SensorFusionCore::release(core);
    }
    EXPECT_FALSE(SensorFusionCore::exists());
    const std::string report = Read("console.txt");
    EXPECT_NE(report.find("FIT:(FeatureName=>SensorFusion, TSBDrift=>0.00000)"), std::string::npos) << report;
    EXPECT_NE(report.find("FIT:(FeatureName=>SensorFusion, NumResets=>0)"), std::string::npos);
    const std::vector<std::string> warm = Lines(Read("warmStart.txt"));
    ASSERT_EQ(warm.size(), 18u);
    EXPECT_EQ(warm[0], "wBias = 0.011000 0.021000 0.031000");  // the read ones: smaller variances
    EXPECT_EQ(warm[1], "Std0wBias = 0.003000 0.003000 0.003000");
    EXPECT_EQ(warm[2], "aBias = 0.100000 -0.100000 0.050000");  // the filter's
    EXPECT_EQ(warm[3], "Std0aBias = 0.500000 0.500000 0.500000");
    EXPECT_EQ(warm[4], "kgWs = 0.001500 0.002500 0.003500");
    EXPECT_EQ(warm[5], "var0KgWs = 0.000010 0.000010 0.000010");
    EXPECT_EQ(warm[8], "ngWs = 0.001000 0.001000 0.000000");  // per component
    EXPECT_EQ(warm[9], "var0NgWs = 0.000001 0.000001 0.000100");
    EXPECT_EQ(warm[17], "var0TbcWs = 0.000001 0.000001 0.000000");
    EXPECT_FALSE(std::ifstream("SensorFusionLogger.txt").good());

    // The next run starts from it, and its report goes to the file.
    SensorFusionCore* next = SensorFusionCore::instance();
    ASSERT_NE(next, nullptr);
    next->fitReport->setLogTarget(FITReport::kReportFile);
    ASSERT_TRUE(next->initialise(Camera(), "sfconfig.txt", "warmStart.txt"));
    EXPECT_NEAR(next->state.X[1], 0.021, 1e-15);  // taken over again
    EXPECT_EQ(next->state.covariance(1, 1), 2.5e-05);
    EXPECT_NEAR(next->state.X[20], 0.0025, 1e-15);
    EXPECT_EQ(next->state.X[27], 0.0);  // ng: one variance is not below the configured
    // tbc's third variance came back as 0: no variance to start from.
    EXPECT_EQ(next->state.X[37], 0.01);
    EXPECT_EQ(next->state.covariance(39, 39), 0.001 * 0.001);
    SensorFusionCore::release(next);
    const std::string file = Read("SensorFusionLogger.txt");
    EXPECT_EQ(file.rfind("\nFIT:(FeatureName=>SensorFusion, TSBDrift=>0.00000)", 0), 0u) << file;
    EXPECT_NE(file.find("FrameCount=>0)"), std::string::npos);
}
}
