/*
 * Compares a rendered frame with a stored PNG, either as a pass or fail with tolerances or as a
 * signal-to-noise figure. MatchesGolden checks the frame's size, then either rewrites the
 * reference (update mode) or loads it and measures each pixel by its worst channel. On a missing
 * reference, a size mismatch or too great a difference it leaves images in the output folder for
 * inspection. Frames are expected top row first, so pixels read back from GL go through FlipRows
 * beforehand.
 */
#include "tests/support/GoldenImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/ImageFixtures.h"
#include "tests/support/TestPaths.h"

namespace orvex::test
{
namespace
{
std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, which MatchesGolden takes as a missing
    // reference.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::error_code error;
    // The error code overload keeps this from throwing; if the folder cannot be made, the stream
    // below fails to open and the result is false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::string ReferencePath(const std::string& name)
{
    return std::string(GoldenDir()) + "/" + name + ".png";
}

std::string OutputPath(const std::string& name, const char* suffix)
{
    return std::string(GoldenOutputDir()) + "/" + name + suffix;
}

bool Updating()
{
    // Only the exact value 1 turns updating on; unset, empty or any other text compares as usual.
    const char* value = std::getenv("ORVEX_GOLDEN_UPDATE");
    return value != nullptr && std::string(value) == "1";
}
}

std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& rgba, int width, int height)
{
    std::vector<uint8_t> out(rgba.size());
    const size_t row = size_t(width) * 4;
    // Output row y comes from input row height - 1 - y: with 3 rows, 0 takes 2, 1 stays and 2
    // takes 0. The input must hold width x height x 4 bytes.
    for (int y = 0; y < height; ++y)
        std::copy_n(rgba.data() + size_t(height - 1 - y) * row, row, out.data() + size_t(y) * row);
    return out;
}

double PsnrAgainstGolden(const std::string& name, const std::vector<uint8_t>& pixels, int width, int height)
{
    int referenceWidth = 0, referenceHeight = 0;
    std::vector<uint8_t> reference;
    // The size checks also keep the loop below inside both buffers. NaN fails every ordered
    // comparison, so a test that asks for a minimum ratio fails here too.
    if (!DecodePng(ReadFile(ReferencePath(name)), referenceWidth, referenceHeight, reference) ||
        referenceWidth != width || referenceHeight != height || pixels.size() != reference.size())
        return std::nan("");
    double squares = 0;
    for (size_t p = 0; p < pixels.size(); p += 4)
        for (size_t c = 0; c < 3; ++c)
        {
            const double difference = double(pixels[p + c]) - double(reference[p + c]);
            squares += difference * difference;
        }
    // Averaged over the three colour channels. If each is off by 5, the mean is 25 and the result
    // about 34.2 dB; equal frames would divide by zero, so they answer infinity directly.
    const double mean = squares / (double(pixels.size() / 4) * 3);
    return mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mean);
}

::testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& pixels, int width,
                                         int height)
{
    // Comes before the update branch, so a frame of the wrong length cannot replace a reference.
    // It also ensures at least one pixel for the mean below.
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height) * 4)
        return ::testing::AssertionFailure() << name << ": " << pixels.size() << " bytes are no " << width << "x"
                                             << height << " RGBA frame";
    const std::vector<uint8_t> actualPng = EncodePng(width, height, pixels);
    if (Updating())
    {
        const std::string path = ReferencePath(name);
        if (!WriteFile(path, actualPng))
            return ::testing::AssertionFailure() << "could not write " << path;
        std::printf("golden written: %s\n", path.c_str());
        return ::testing::AssertionSuccess();
    }
    const std::vector<uint8_t> referencePng = ReadFile(ReferencePath(name));
    if (referencePng.empty())
    {
        const std::string actual = OutputPath(name, ".actual.png");
        WriteFile(actual, actualPng);
        return ::testing::AssertionFailure() << "no reference " << ReferencePath(name) << "; the frame is in "
                                             << actual << " (check it, then tools/update-goldens.sh)";
    }
    int referenceWidth = 0, referenceHeight = 0;
    std::vector<uint8_t> reference;
    if (!DecodePng(referencePng, referenceWidth, referenceHeight, reference))
        return ::testing::AssertionFailure() << ReferencePath(name) << " is no PNG";
    // Must precede the pixel loop, which uses one index for both images.
    if (referenceWidth != width || referenceHeight != height)
    {
        WriteFile(OutputPath(name, ".actual.png"), actualPng);
        return ::testing::AssertionFailure() << name << ": the frame is " << width << "x" << height
                                             << ", the reference " << referenceWidth << "x" << referenceHeight;
    }
    size_t differing = 0;
    int maximum = 0;
    double sum = 0.0;
    std::vector<uint8_t> diff(pixels.size());
    for (size_t p = 0; p < pixels.size(); p += 4)
    {
        int worst = 0;
        // Alpha counts here, unlike in PsnrAgainstGolden.
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(pixels[p + c]) - int(reference[p + c])));
        maximum = std::max(maximum, worst);
        sum += worst;
        const bool differs = worst > kGoldenChannelTolerance;
        differing += differs ? 1 : 0;
        for (int c = 0; c < 3; ++c)
            diff[p + c] = uint8_t(reference[p + c] / 4);
        // Red starts at 128 so that small differences stand out: a difference of 4 gives 136, 48
        // gives 224, and from 64 on it is capped at 255.
        if (differs)
            diff[p] = uint8_t(std::min(255, 128 + worst * 2));
        diff[p + 3] = 255;
    }
    const size_t count = pixels.size() / 4;
    const double mean = sum / double(count);
    // Both limits must hold. In a 100 x 100 frame 50 differing pixels pass and 51 fail, while a
    // single pixel off by 49 fails alone. The mean is only reported.
    if (double(differing) <= kGoldenDifferingShare * double(count) && maximum <= kGoldenMaximumDifference)
        return ::testing::AssertionSuccess();
    const std::string actual = OutputPath(name, ".actual.png"), diffPath = OutputPath(name, ".diff.png");
    WriteFile(actual, actualPng);
    WriteFile(diffPath, EncodePng(width, height, diff));
    std::ostringstream report;
    report << name << ": " << differing << " of " << count << " pixels differ by more than "
           << kGoldenChannelTolerance << "/255, the largest difference " << maximum << "/255, the mean " << mean
           << "/255; actual " << actual << ", diff " << diffPath;
    return ::testing::AssertionFailure() << report.str();
}
}
