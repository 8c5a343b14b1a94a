// Writes the seeds of the sensor-fusion files fuzzer into a folder (run by
// hand: make-sensor-fusion-seeds fuzz/corpus/sensor_fusion_files). A seed is
// a parameter file, a zero byte and a warm-start file: the defaults a user
// sets most, every key at once, each key with a value that does not convert,
// the values that convert but cannot be held, and warm starts of 4 and 18
// lines (taken over, not taken over, damaged).
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionParameters.h"

namespace
{
using VRIX::SensorFusion::SensorFusionParameters;

bool Write(const std::string& folder, const std::string& name, const std::string& parameters,
           const std::string& warmStart = std::string())
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fwrite(parameters.data(), 1, parameters.size(), file);
    if (!warmStart.empty())
    {
        std::fputc('\0', file);
        std::fwrite(warmStart.data(), 1, warmStart.size(), file);
    }
    return std::fclose(file) == 0;
}

// Every key once; "2 2 2" converts for each kind and every range.
std::string AllKeys(const std::string& replaced = std::string(), const std::string& value = std::string())
{
    std::string text;
    for (int32_t i = 0; i < SensorFusionParameters::keyCount(); ++i)
    {
        const std::string key = SensorFusionParameters::keyName(i);
        text += key + " = " + (key == replaced ? value : "2 2 2") + "\n";
    }
    return text;
}

const char* const kDefaults = "# the filter's usual settings\n"
                              "maxAugmentedFeatures = 20\n"
                              "maxUninitializedFeatures = 100\n"
                              "delayLineSize = 8\n"
                              "minNumInitFeat = 10\n"
                              "gravityNorm = 9.79\n"
                              "fastThreshold = 80 60 11\n"
                              "tbc = 0.01 0 0\n"
                              "ombc = 2.221441469079183 -2.221441469079183 0\n"
                              "Std0wbias = 0.025\n"
                              "std0Vsb = 0.1\n"
                              "std0Tbc = 0.005 0.005 0.001\n"
                              "useWarmStart = 1\n"
                              "mode = 0\n";

const char* const kWarmStart4 = "wBias = 0.001 -0.002 0.003\nStd0wBias = 0.001 0.001 0.001\n"
                                "aBias = 0.05 0.05 -0.05\nStd0aBias = 0.1 0.1 0.1\n";

const char* const kWarmStart18 =
    "wBias = 0.001 -0.002 0.003\nStd0wBias = 0.001 0.001 0.001\naBias = 0.05 0.05 -0.05\n"
    "Std0aBias = 0.1 0.1 0.1\nkgWs = 0.001 0.002 0.003\nvar0KgWs = 0.000010 0.000010 0.000010\n"
    "kaWs = 0.001 0.002 0.003\nvar0KaWs = 0.000010 0.000010 0.000010\nngWs = 0 0 0\n"
    "var0NgWs = 0.000010 0.000010 0.000010\nnaWs = 0 0 0\nvar0NaWs = 0.000010 0.000010 0.000010\n"
    "ombgWs = 0.01 0 0\nvar0OmbgWs = 0.000010 0.000010 0.000010\n"
    "ombcWs = 2.221441 -2.221441 0.000000\nvar0OmbcWs = 0.000010 0.000010 0.000010\n"
    "tbcWs = 0.010000 0.000000 0.000000\nvar0TbcWs = 0.000001 0.000001 0.000000\n";
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-sensor-fusion-seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Write(folder, "defaults.txt", kDefaults) && Write(folder, "all_keys.txt", AllKeys());
    // Each key bad: a word for the kinds that convert numbers, a number that
    // is not finite for the lists (which take any word as 0).
    for (int32_t i = 0; i < SensorFusionParameters::keyCount(); ++i)
    {
        const std::string key = SensorFusionParameters::keyName(i);
        const bool list = key == "tbc" || key == "ka" || key == "na" || key == "kg" || key == "ng" ||
                          key == "wBias" || key == "aBias";
        ok = ok && Write(folder, "bad_" + key + ".txt", AllKeys(key, list ? "1 nan 2" : "x"));
    }
    struct Range
    {
        const char* name;
        const char* text;
    };
    const std::vector<Range> ranges = {
        {"features_0", "maxAugmentedFeatures = 0\n"},
        {"features_65", "maxAugmentedFeatures = 65\n"},
        {"delay_line_1", "delayLineSize = 1\n"},
        {"delay_line_21", "delayLineSize = 21\n"},
        {"state_301", "maxAugmentedFeatures = 43\ndelayLineSize = 20\n"},
        {"state_298", "maxAugmentedFeatures = 64\ndelayLineSize = 9\nfixedCalibration = 0\n"},
        {"uninitialised_4097", "maxUninitializedFeatures = 4097\n"},
        {"uninitialised_4096", "maxUninitializedFeatures = 4096\ndelayLineSize = 20\n"},
        {"negative_count", "minNumInitFeat = -1\n"},
        {"negative_frames", "numFramesZeroMeas = -10\n"},
        {"gravity_zero", "gravityNorm = 0\n"},
        {"gravity_negative", "gravityNorm = -9.79\n"},
        {"integer_64_bits", "harrisThreshold = 99999999999\n"},
        {"deviation_overflow", "std0Vsb = 1e200\n"},
        {"square_overflow", "std0Kg = 1e200\n"},
        {"single_overflow", "Std0abias = 1e39\n"},
        {"infinite", "maxAge = inf\n"},
        {"huge_values", "wBias = 1e300 -1e300 1e300\naBias = 1e300 1e300 1e300\ngravityNorm = 1e300\n"
                        "kg = 1e300 0 0\nombc = 1e300 0 1e-300\ntbc = 1e300 1e300 1e300\nstdPixelNoiseSqr = 1e300\n"},
        {"estimated_mode_1", "fixedCalibration = 0\nmode = 1\nminNumInitFeat = 25\n"},
        {"fast_threshold_two", "fastThreshold = 80 60\n"},
        {"ombg_two", "ombg = 1 2\n"},
    };
    for (const Range& range : ranges)
        ok = ok && Write(folder, std::string("range_") + range.name + ".txt", std::string(range.text) + kDefaults);
    ok = ok && Write(folder, "warm_start_4_lines.txt", std::string(kDefaults) + "fixedCalibration = 1\n", kWarmStart4);
    ok = ok && Write(folder, "warm_start_18_lines.txt", std::string(kDefaults) + "fixedCalibration = 0\n", kWarmStart18);
    ok = ok && Write(folder, "warm_start_damaged.txt", std::string(kDefaults) + "fixedCalibration = 0\n",
                     "wBias = nan 1 1\nStd0wBias = -1 0 1e400\nkgWs = 1e308 1e308\nvar0KgWs = 0 0 0\n"
                     "var0NgWs = 1e-9\nngWs = 5 5 5 5 5\n" + std::string(200, 'z') + "\n");
    if (!ok)
    {
        std::fprintf(stderr, "make-sensor-fusion-seeds: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
