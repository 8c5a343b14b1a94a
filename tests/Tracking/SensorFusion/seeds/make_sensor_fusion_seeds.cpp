// Writes the seeds of the sensor-fusion files fuzzer into a folder (run by
// hand: make-sensor-fusion-seeds fuzz/corpus/sensor_fusion_files). A seed is
// a parameter file, a zero byte and a warm-start file, then optionally a
// zero byte and motion samples: the defaults a user sets most, every key at
// once, each key with a value that does not convert, the values that
// convert but cannot be held, warm starts of 4 and 18 lines (taken over,
// not taken over, damaged), a still device's second of samples and frames,
// and samples that are not numbers, at equal, zero and backward times.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionParameters.h"

namespace
{
using VRIX::SensorFusion::SensorFusionParameters;

bool Write(const std::string& folder, const std::string& name, const std::string& parameters,
           const std::string& warmStart = std::string(), const std::string& samples = std::string())
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fwrite(parameters.data(), 1, parameters.size(), file);
    if (!warmStart.empty() || !samples.empty())
    {
        std::fputc('\0', file);
        std::fwrite(warmStart.data(), 1, warmStart.size(), file);
    }
    if (!samples.empty())
    {
        std::fputc('\0', file);
        std::fwrite(samples.data(), 1, samples.size(), file);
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

// One motion record of the fuzzer: operation, clock step (microseconds),
// three floats.
std::string Record(uint8_t operation, int32_t step, float x = 0, float y = 0, float z = 0)
{
    char bytes[17];
    bytes[0] = static_cast<char>(operation);
    std::memcpy(bytes + 1, &step, 4);
    const float values[3] = {x, y, z};
    std::memcpy(bytes + 5, values, 12);
    return std::string(bytes, 17);
}

// The clock set to a time (the first two floats' 64 bits).
std::string ClockAt(int64_t time)
{
    std::string record = Record(7, 0);
    std::memcpy(&record[5], &time, 8);
    return record;
}

// A still device: gyroscope and accelerometer together at 200 Hz, a stage
// every 6 or 7 samples (30 Hz), for a second.
std::string StillSecond()
{
    std::string samples;
    for (int i = 0; i < 200; ++i)
    {
        samples += Record(1, 5000, 0.001f, -0.002f, 0.0015f);
        samples += Record(0, 0, 0.05f, -0.08f, 9.82f);
        if (i % 7 == 3)
            samples += Record(5, 1000);
    }
    return samples;
}

// What sensors and replay files can hand in besides.
std::string HostileSamples()
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::string samples = StillSecond().substr(0, 17 * 30);
    samples += Record(1, 5000, nan, 0, 0);             // a rate that is not a number
    samples += Record(0, 0, 0, inf, 0);                // nor a force
    samples += Record(1, 0, 0.5f, 0, 0);               // equal times
    samples += Record(0, 0, 0, 0, 9.8f);
    samples += Record(1, -20000, 0.1f, 0, 0);          // backward
    samples += Record(1, 1000, 0.1f, 0, 0);
    samples += Record(1, 1000, 0.1f, 0, 0);
    samples += Record(1, -4000, 3e38f, -3e38f, 3e38f);  // two places late, huge
    samples += Record(4, 1000, 1013.0f, nan, nan);     // pressure
    samples += Record(2, 1000);                        // a step
    samples += Record(3, 1000, 1, 2, 3);               // a position fix
    samples += Record(6 | (1 << 3), 1000);             // a gyroscope sample without values
    samples += Record(5, 2000);
    samples += Record(5, -100000);                     // an older frame
    samples += ClockAt(0);                             // time zero
    samples += Record(1, 0, 0.1f, 0, 0);
    samples += Record(5, 0);
    samples += ClockAt(-5);                            // negative: read as unsigned by the window
    samples += Record(0, 0, 0, 0, 9.8f);
    samples += Record(5, 1);
    samples += ClockAt(std::numeric_limits<int64_t>::max() - 10);
    samples += Record(1, 0, 1e30f, 0, 0);
    samples += Record(5, 0);
    return samples;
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
    ok = ok && Write(folder, "samples_still.txt", kDefaults, kWarmStart4, StillSecond());
    ok = ok && Write(folder, "samples_hostile.txt", std::string(kDefaults) + "processInitialIMU = 1\n", "",
                     HostileSamples());
    ok = ok && Write(folder, "samples_estimated.txt", std::string(kDefaults) + "fixedCalibration = 0\n",
                     kWarmStart18, StillSecond() + HostileSamples());
    if (!ok)
    {
        std::fprintf(stderr, "make-sensor-fusion-seeds: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
