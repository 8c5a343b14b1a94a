#pragma once
// Rendered frames compared with reference images: RGBA8 PNGs in
// tests/data/golden/<name>.png. A pixel differs when one of its channels is
// off by more than 3/255; a frame matches when at most 0.5% of its pixels
// differ and none by more than 48/255. A missing reference writes
// <build>/golden/<name>.actual.png and fails; a mismatch writes the actual
// image and a diff image (the differing pixels red, scaled by their
// difference, over a dimmed copy of the reference) beside it and reports the
// count, the maximum and the mean difference. With ORVEX_GOLDEN_UPDATE=1 in
// the environment (tools/update-goldens.sh) the frame is written as the new
// reference instead, and the test passes; CI never sets it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::test
{
constexpr int kGoldenChannelTolerance = 3;
constexpr int kGoldenMaximumDifference = 48;
constexpr double kGoldenDifferingShare = 0.005;

// pixels: width x height RGBA, top row first.
::testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& pixels, int width,
                                         int height);
#define ExpectMatchesGolden(name, pixels, width, height) \
    EXPECT_TRUE(::orvex::test::MatchesGolden((name), (pixels), (width), (height)))

// The peak signal-to-noise ratio in dB of the frame's RGB against the
// reference <name>.png (alpha aside; infinite when equal); NaN when the
// reference is missing, no PNG, or of another size.
double PsnrAgainstGolden(const std::string& name, const std::vector<uint8_t>& pixels, int width, int height);

// Rows as a device reads them back (bottom first) turned top first.
std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& rgba, int width, int height);
}
