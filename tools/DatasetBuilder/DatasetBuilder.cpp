/*
 * Turns grey images into a signed image-target data set: a .dat archive and an .xml description
 * beside it. BuildTarget checks one image and derives its padded texture, detector features and
 * tracker keypoints. WriteDataSet then checks the set as a whole, serialises the targets into zip
 * members in memory, appends an RSA signature and writes both files. The C library's random
 * generator is shared state, reseeded before each keypoint selection. Failures come back as false
 * with a sentence in error, or as an empty byte vector from the helpers that make bytes.
 */
#include "tools/DatasetBuilder/DatasetBuilder.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Services/Image.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TargetBuilder.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace orvex::tools
{
namespace
{
// The keypoint selection draws from the C library's generator: seeded for
// each target, so the same image always gives the same file.
constexpr unsigned kKeypointSeed = 20150511u;
// Smallest image side BuildTarget accepts, and also the lower bound it puts on largestFeatureSide.
constexpr int32_t kMinTargetSide = 16;
constexpr size_t kMaxNameLength = 64;
constexpr uint64_t kMaxFeaturesPerTarget = 0xFFFF;  // the file's per-target count

// For sizes of zero or more: 17 gives 24 / 8 * 8 = 24, and 16 gives 23 / 8 * 8 = 16, so a multiple
// of 8 is left as it is.
int32_t RoundUp8(int32_t value)
{
    return (value + 7) / 8 * 8;
}

// The image in a buffer of sides rounded up to multiples of 8, its last
// column and row repeated into the margin.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t paddedWidth,
                            int32_t paddedHeight)
{
    // The padded sides must not be smaller than the image's: the margin width below is their
    // difference, cast to size_t.
    std::vector<uint8_t> out(static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight));
    for (int32_t y = 0; y < paddedHeight; ++y)
    {
        // Rows past the last one read the last one again. Repeating pixels, not filling with a
        // constant, keeps a step in brightness, which a corner detector could respond to, from
        // appearing at the image's border.
        const uint8_t* row = pixels.data() + static_cast<size_t>(std::min(y, height - 1)) * static_cast<size_t>(width);
        uint8_t* to = out.data() + static_cast<size_t>(y) * static_cast<size_t>(paddedWidth);
        std::memcpy(to, row, static_cast<size_t>(width));
        std::memset(to + width, row[width - 1], static_cast<size_t>(paddedWidth - width));
    }
    return out;
}

// How many levels of the kit's target pyramid have a shorter side of at
// least `smallest` pixels.
int32_t LevelCount(VRIX::KitSize image, int32_t smallest)
{
    // Returns the index of the first level that is too small, which is the number of levels before
    // it, and 0 when level 0 is too small already. The loop has no other end: it relies on the
    // levels shrinking and on callers passing at least 16.
    int32_t count = 0;
    for (;; ++count)
    {
        const VRIX::KitSize level = VRIX::TargetLevelSize(image, count);
        if (std::min(level.width, level.height) < smallest)
            return count;
    }
}

// The image resampled to width x height (Lanczos); false when it cannot be.
bool Resampled(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t toWidth, int32_t toHeight,
               std::vector<uint8_t>& out)
{
    const VRIX::KitSize from{width, height}, to{toWidth, toHeight};
    // The buffer type takes a mutable pointer, hence the cast; source itself is const and serves
    // as the input of apply().
    const VRIX::ImageBuffer source(const_cast<uint8_t*>(pixels.data()), from, width);
    VRIX::ImageBuffer scaled;
    VRIX::FilteredResampler resampler;
    resampler.prepare(from, to, VRIX::FilteredResampler::kLanczos3);
    if (!scaled.resize(to, 1) || !resampler.apply(source, scaled))
        return false;
    // Copying row by row through row() leaves out tightly packed, whatever the distance between
    // the rows of scaled.
    out.resize(static_cast<size_t>(toWidth) * static_cast<size_t>(toHeight));
    for (int32_t y = 0; y < toHeight; ++y)
        std::memcpy(out.data() + static_cast<size_t>(y) * static_cast<size_t>(toWidth), scaled.row(y),
                    static_cast<size_t>(toWidth));
    return true;
}

// The detector's features of a view of the image (the image scaled by sx
// and sy): the kit's run-time extraction over every level, on the view
// padded to multiples of 8 (the margin masked out), placed back in the
// image's own frame (its larger side 1 unit, origin at its centre, y up).
bool AppendViewFeatures(const std::vector<uint8_t>& image, int32_t width, int32_t height, double sx, double sy,
                        const DataSetBuildOptions& options, int32_t threshold,
                        std::vector<VRIX::DetectorFeature>& out)
{
    // Rounded to the nearest pixel and held to 8 or more. A 640 x 480 image at sx 0.5 and sy 0.25
    // gives a view of 320 x 120.
    const int32_t viewWidth = std::max(8, static_cast<int32_t>(width * sx + 0.5));
    const int32_t viewHeight = std::max(8, static_cast<int32_t>(height * sy + 0.5));
    std::vector<uint8_t> view;
    if (viewWidth == width && viewHeight == height)
        view = image;
    else if (!Resampled(image, width, height, viewWidth, viewHeight, view))
        return false;
    const int32_t paddedWidth = RoundUp8(viewWidth), paddedHeight = RoundUp8(viewHeight);
    std::vector<uint8_t> padded = Padded(view, viewWidth, viewHeight, paddedWidth, paddedHeight);
    // The mask starts at 0, and just the view's own pixels are set to 255, so the repeated margin
    // stays masked out.
    std::vector<uint8_t> maskPixels(padded.size(), 0);
    for (int32_t y = 0; y < viewHeight; ++y)
        std::memset(maskPixels.data() + static_cast<size_t>(y) * static_cast<size_t>(paddedWidth), 255,
                    static_cast<size_t>(viewWidth));
    const VRIX::KitSize size{paddedWidth, paddedHeight};
    const VRIX::ImageBuffer padding(padded.data(), size, paddedWidth);
    const VRIX::ImageBuffer mask(maskPixels.data(), size, paddedWidth);
    VRIX::KitVector<VRIX::DetectorFeature> features;
    // Counted on the padded size, since that is the buffer the extraction gets. LevelLimits does
    // the same sum for the unscaled image; the two must stay in step for its budget to fit.
    const int32_t levels = LevelCount(size, std::max(options.smallestLevelSide, 16));
    if (!VRIX::ExtractTargetFeatures(padding, &mask, levels, threshold, features))
        return false;
    const float paddedSide = static_cast<float>(std::max(paddedWidth, paddedHeight));
    const float side = static_cast<float>(std::max(width, height));
    // Taken from the real view size, not from 1 / sx and 1 / sy, so the rounding and the minimum
    // of 8 above are undone as well.
    const float backX = static_cast<float>(width) / viewWidth, backY = static_cast<float>(height) / viewHeight;
    for (VRIX::DetectorFeature feature : features)
    {
        // From the padded buffer's frame (centre origin, y up, larger side 1) to view pixels with
        // y down. For a 100 x 60 image at full size, padded to 104 x 64, a feature at (0, 0) lies
        // at pixel (52, 32) and ends up at ((52 - 50) / 100, (30 - 32) / 100) = (0.02, -0.02).
        const float xv = feature.x * paddedSide + paddedWidth / 2.0f, yv = paddedHeight / 2.0f - feature.y * paddedSide;
        // Drops what falls in the margin. The size limit counts the features of earlier views too,
        // because out is appended to; it keeps a target's count within the 16 bits that
        // FeatureFileBytes gives it.
        if (xv < 0 || yv < 0 || xv >= viewWidth || yv >= viewHeight || out.size() >= kMaxFeaturesPerTarget)
            continue;
        feature.x = (xv * backX - width / 2.0f) / side;
        feature.y = (height / 2.0f - yv * backY) / side;
        // The view's own numbering is replaced: index is the position in out and runs on across
        // the flat and slanted views.
        feature.viewIndex = 0;
        feature.index = out.size();
        out.push_back(feature);
    }
    return true;
}

// What the extraction keeps of an image's levels at the most: 2.5 times
// each level's feature budget.
uint64_t LevelLimits(int32_t width, int32_t height, const DataSetBuildOptions& options)
{
    const VRIX::KitSize size{RoundUp8(width), RoundUp8(height)};
    const int32_t levels = LevelCount(size, std::max(options.smallestLevelSide, 16));
    uint64_t total = 0;
    for (int32_t k = 0; k < levels; ++k)
    {
        const VRIX::KitSize level = VRIX::TargetLevelSize(size, k);
        // A buffer without pixels, made just to carry the level's dimensions to the budget
        // function.
        const VRIX::ImageBuffer extent(nullptr, level, level.width);
        total += static_cast<uint64_t>(2.5 * VRIX::LevelFeatureBudget(&extent));
    }
    return total;
}

// The target's features: the image's, and those of its slanted views. A
// target of soft shading has few corners at the extractor's threshold: it is
// lowered step by step (to minFeatureThreshold) until the corners found
// fill a quarter of what the levels may keep, so that the camera's image of
// it meets features where its own corners are.
bool ExtractFeatures(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                     const DataSetBuildOptions& options, std::vector<VRIX::DetectorFeature>& out)
{
    // A quarter of the limit for the flat image alone; the slanted views do not count towards it.
    const uint64_t wanted = LevelLimits(width, height, options) / 4;
    int32_t threshold = std::max(options.featureThreshold, 1);
    // Held to 1 or more and to the starting threshold at most, so a minimum set above the start
    // means a single pass.
    const int32_t floor = std::min(std::max(options.minFeatureThreshold, 1), threshold);
    for (;;)
    {
        // A pass at a lower threshold replaces the earlier result; adding to it would list the
        // same corners twice.
        out.clear();
        if (!AppendViewFeatures(pixels, width, height, 1.0, 1.0, options, threshold, out))
            return false;
        if (out.size() >= wanted || threshold <= floor)
            break;
        // Integer steps of 0.7, stopping at the floor: 10 with a floor of 3 goes 10, 7, 4, 3. A
        // threshold above the floor drops by at least 1 in each step, so the loop ends.
        threshold = std::max(floor, threshold * 7 / 10);
    }
    // A steep view shortens the target along one axis, which the
    // descriptors of the flat target do not match: views slanted about
    // either axis, from half size down (from close up the flat ones match).
    if (options.slantedViews)
    {
        // The views use the threshold the loop ended on. At 60 degrees the cosine is 0.5, so one
        // view is scaled by 0.5 x 0.25 and the other by 0.25 x 0.5. They are appended after the
        // flat features, so if the per-target limit is reached, it is the views that lose
        // features. A view that cannot be extracted fails the target.
        const double slant = std::cos(options.viewSlantDegrees * 3.14159265358979 / 180.0);
        if (!AppendViewFeatures(pixels, width, height, 0.5, 0.5 * slant, options, threshold, out) ||
            !AppendViewFeatures(pixels, width, height, 0.5 * slant, 0.5, options, threshold, out))
            return false;
    }
    return true;
}

void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Little-endian whatever the host's byte order, as in PutU16: 0x01020304 is written as 04 03 02
// 01.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& out, float value)
{
    // The float's bits are copied with memcpy, as reading them through a cast pointer would break
    // the aliasing rules. They then take the byte order of PutU32.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutU32(out, bits);
}

// A section's name and its version byte and 32-bit size word.
void PutSection(std::vector<uint8_t>& out, const char* name, uint8_t version, uint32_t size)
{
    // Exactly 7 characters are copied, without a terminator, so name must have at least that many.
    // With the version and the size a section head takes 12 bytes.
    out.insert(out.end(), name, name + 7);
    out.push_back(version);
    PutU32(out, size);
}

std::string NumbersText(const float* values, int32_t count)
{
    std::string text;
    for (int32_t i = 0; i < count; ++i)
    {
        char number[32];
        // Six significant digits, no trailing zeros: 0.1f is written as 0.1 and 123.4567f as
        // 123.457. The longest result, such as -1.17549e-38, fits the buffer easily.
        std::snprintf(number, sizeof number, "%.6g", static_cast<double>(values[i]));
        text += (i > 0 ? " " : "") + std::string(number);
    }
    return text;
}

std::string SizeText(const float size[2])
{
    return NumbersText(size, 2);
}

bool AllFinite(const float* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// A target's buttons: named once each, of a sensitivity the kit reads, a
// rectangle of some area inside the target (its centre the origin, y up).
bool CheckButtons(const std::string& target, const std::vector<orvex::tools::DataSetButton>& buttons,
                  const float size[2], std::string& error)
{
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const orvex::tools::DataSetButton& b = buttons[i];
        const std::string which = "target \"" + target + "\": the virtual button \"" + b.name + "\"";
        if (!orvex::tools::ValidTargetName(b.name))
        {
            error = which + " has no name of 1 to 64 letters, digits, '-', '_' or '.'";
            return false;
        }
        // Compares with the earlier buttons alone, which still meets each pair once.
        for (size_t j = 0; j < i; ++j)
            if (buttons[j].name == b.name)
            {
                error = which + " is named twice";
                return false;
            }
        if (b.sensitivity != "LOW" && b.sensitivity != "MEDIUM" && b.sensitivity != "HIGH")
        {
            error = which + " has the sensitivity \"" + b.sensitivity + "\", not LOW, MEDIUM or HIGH";
            return false;
        }
        // The order is left, top, right, bottom. With y up, top is the larger number: {-10, 5, 10,
        // -5} is a valid rectangle 20 wide and 10 high.
        const float* r = b.rectangle;
        const float halfWidth = size[0] / 2, halfHeight = size[1] / 2;
        if (!AllFinite(r, 4) || !(r[0] < r[2]) || !(r[3] < r[1]))
        {
            error = which + " is no rectangle (left below right, bottom below top)";
            return false;
        }
        // Touching the target's edge is allowed: on a target of 40 x 20 the left side may be -20
        // and the top 10.
        if (r[0] < -halfWidth || r[2] > halfWidth || r[3] < -halfHeight || r[1] > halfHeight)
        {
            error = which + " lies outside its target";
            return false;
        }
    }
    return true;
}

// The tracker's keypoints of a texture: Harris corners of its finest
// pyramid level that has enough of them, as the kit selects them for a
// target built at run time. A texture of soft shading has few corners at
// full size and at the usual threshold: coarser levels, then lower
// thresholds (to minCornerThreshold) are tried, and the most corners any
// gave are taken. x, y pairs of texture pixels.
std::vector<uint16_t> TrackerKeypoints(const BuiltTarget& target, const DataSetBuildOptions& options)
{
    std::vector<uint16_t> best;
    if (options.maxKeypoints <= 0)
        return best;
    VRIX::NaturalFeatures::TrackingTarget pyramid("keypoints", target.size[0], target.size[1]);
    pyramid.setTexture(VRIX::ImageBuffer(const_cast<uint8_t*>(target.texture.data()),
                                         VRIX::KitSize{target.paddedWidth, target.paddedHeight}, target.paddedWidth));
    // The count that ends the search early; it cannot exceed maxKeypoints, or no level could reach
    // it.
    const size_t enough = static_cast<size_t>(std::min(options.maxKeypoints, options.enoughKeypoints));
    // The threshold is quartered in each round and the last round runs at the minimum itself: 64
    // with a minimum of 5 goes 64, 16, 5.
    for (int32_t threshold = std::max(options.cornerThreshold, 1);;
         threshold = std::max(options.minCornerThreshold, threshold / 4))
    {
        for (uint64_t level = 0; level < pyramid.pyramid().size(); ++level)
        {
            VRIX::NaturalFeatures::TargetBuildOptions build;
            build.maxKeypoints = options.maxKeypoints;
            build.cornerThreshold = threshold;
            VRIX::KitVector<VRIX::NaturalFeatures::Keypoint16> keypoints;
            // Reseeded before each attempt, so a level's selection does not depend on how many
            // levels or thresholds were tried before it.
            VRIX::SeedRandom(kKeypointSeed);
            VRIX::NaturalFeatures::detectTargetKeypoints(build, pyramid.pyramid()[level], static_cast<int32_t>(level),
                                                         keypoints);
            // best holds two numbers per keypoint, hence the factor 2. On a tie the earlier result
            // stays, which comes from a finer level or a higher threshold.
            if (2 * keypoints.size() <= best.size())
                continue;
            best.clear();
            for (const VRIX::NaturalFeatures::Keypoint16& k : keypoints)
            {
                best.push_back(k.x);
                best.push_back(k.y);
            }
            if (keypoints.size() >= enough)
                return best;
        }
        // The minimum threshold has been tried on all levels without reaching enough, so the best
        // found is returned, which may be empty.
        if (threshold <= options.minCornerThreshold)
            return best;
    }
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart. An
    // empty file counts as read, and after an error out may hold the part read so far.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}
}

// Names become archive member names, file names and XML attributes, so separators, quotes and
// spaces are refused. A leading '.' is refused too, which rules out "..", while "a.b" passes. The
// ranges are spelled out to be independent of the locale.
bool ValidTargetName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameLength || name[0] == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

bool BuildTarget(const DataSetImage& image, const DataSetBuildOptions& options, BuiltTarget& out, std::string& error)
{
    if (!ValidTargetName(image.name))
    {
        error = "target name \"" + image.name + "\" is not 1 to 64 letters, digits, '-', '_' or '.'";
        return false;
    }
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused as well.
    if (!(image.printedWidth > 0) || !std::isfinite(image.printedWidth))
    {
        error = "target \"" + image.name + "\": the printed width must be positive";
        return false;
    }
    // The grey buffer must match width times height exactly, because Padded copies whole rows from
    // it without further checks.
    if (image.width < kMinTargetSide || image.height < kMinTargetSide || image.width > kMaxTargetSide ||
        image.height > kMaxTargetSide ||
        image.grey.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    {
        error = "target \"" + image.name + "\": the image must be 16 to 4096 pixels a side";
        return false;
    }
    // The printed height follows from the image's proportions: 400 x 300 pixels printed 200 wide
    // are 150 high. Button rectangles are in these units.
    const float size[2] = {image.printedWidth,
                           image.printedWidth * static_cast<float>(image.height) / static_cast<float>(image.width)};
    if (!CheckButtons(image.name, image.buttons, size, error))
        return false;
    // The input checks come before this, so a refused image leaves out untouched. A failure in the
    // extraction below leaves it partly filled.
    out = BuiltTarget();
    out.name = image.name;
    out.width = image.width;
    out.height = image.height;
    out.size[0] = size[0];
    out.size[1] = size[1];
    out.buttons = image.buttons;
    out.paddedWidth = RoundUp8(image.width);
    out.paddedHeight = RoundUp8(image.height);
    out.texture = Padded(image.grey, image.width, image.height, out.paddedWidth, out.paddedHeight);

    // Detector features, from the image scaled down first when no camera
    // image could show it that large.
    const int32_t larger = std::max(image.width, image.height);
    // The larger side at which features are extracted; an image within it is used at its own size.
    const int32_t limit = std::max(options.largestFeatureSide, kMinTargetSide);
    bool extracted = false;
    if (larger <= limit)
        extracted = ExtractFeatures(image.grey, image.width, image.height, options, out.features);
    else
    {
        // With a limit of 512, an image of 2048 x 1024 gets the scale 0.25 and becomes 512 x 256.
        // The features need no scaling back, because ExtractFeatures gives them in units of the
        // larger side. The texture and the keypoints still come from the full-size image.
        const double scale = static_cast<double>(limit) / larger;
        const int32_t toWidth = std::max(1, static_cast<int32_t>(image.width * scale + 0.5));
        const int32_t toHeight = std::max(1, static_cast<int32_t>(image.height * scale + 0.5));
        std::vector<uint8_t> pixels;
        extracted = Resampled(image.grey, image.width, image.height, toWidth, toHeight, pixels) &&
                    ExtractFeatures(pixels, toWidth, toHeight, options, out.features);
    }
    if (!extracted)
    {
        error = "target \"" + image.name + "\": its features could not be extracted";
        return false;
    }

    // The tracker's keypoints: the kit's own selection on the texture.
    std::vector<uint16_t> keypoints = TrackerKeypoints(out, options);
    // The selection ran on the padded texture, so points in its margin are dropped here: for a
    // width of 100 padded to 104, those with x from 100 to 103. The x and y values are kept or
    // dropped as a pair.
    for (size_t i = 0; i + 1 < keypoints.size(); i += 2)
        if (keypoints[i] < image.width && keypoints[i + 1] < image.height)
        {
            out.keypoints.push_back(keypoints[i]);
            out.keypoints.push_back(keypoints[i + 1]);
        }
    return true;
}

// An empty list passes. The targets must be built already, since names are looked up among them,
// and checking stops at the first problem with its reason in error.
bool CheckMultiTargets(const std::vector<BuiltTarget>& targets, const std::vector<MultiTargetSpec>& multis,
                       std::string& error)
{
    const auto isTarget = [&targets](const std::string& name) {
        for (const BuiltTarget& t : targets)
            if (t.name == name)
                return true;
        return false;
    };
    for (size_t i = 0; i < multis.size(); ++i)
    {
        const MultiTargetSpec& m = multis[i];
        const std::string which = "multi target \"" + m.name + "\"";
        if (!ValidTargetName(m.name))
        {
            error = which + ": the name is not 1 to 64 letters, digits, '-', '_' or '.'";
            return false;
        }
        // Multi targets share one set of names with the single targets, so a clash with either
        // kind is refused.
        bool twice = isTarget(m.name);
        for (size_t j = 0; j < i; ++j)
            twice = twice || multis[j].name == m.name;
        if (twice)
        {
            error = which + ": the name is taken";
            return false;
        }
        if (m.parts.empty())
        {
            error = which + " has no part";
            return false;
        }
        for (size_t p = 0; p < m.parts.size(); ++p)
        {
            const MultiTargetPart& part = m.parts[p];
            if (!isTarget(part.target))
            {
                error = which + ": the part \"" + part.target + "\" is no target of the set";
                return false;
            }
            for (size_t q = 0; q < p; ++q)
                if (m.parts[q].target == part.target)
                {
                    error = which + ": the part \"" + part.target + "\" is in it twice";
                    return false;
                }
            // The axis need not have unit length, but it must have a direction: (0, 0, 0) has
            // length 0 and fails. The negated comparison and the finite check also catch NaN and
            // infinite components.
            const float length = std::sqrt(part.axis[0] * part.axis[0] + part.axis[1] * part.axis[1] +
                                           part.axis[2] * part.axis[2]);
            if (!AllFinite(part.translation, 3) || !std::isfinite(part.degrees) || !(length > 0) ||
                !std::isfinite(length))
            {
                error = which + ": the part \"" + part.target + "\" has an offset that is not finite";
                return false;
            }
        }
    }
    return true;
}

// Targets come first, then the multi targets that refer to them by name. Names and sensitivities
// are inserted without XML escaping, which relies on the checks in BuildTarget and
// CheckMultiTargets having limited their characters.
std::string DescriptionText(const std::vector<BuiltTarget>& targets, const std::vector<MultiTargetSpec>& multis)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VRIXConfig>\n  <Tracking>\n";
    for (const BuiltTarget& t : targets)
    {
        xml += "    <ImageTarget name=\"" + t.name + "\" size=\"" + SizeText(t.size) + "\"";
        if (t.buttons.empty())
        {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        for (const DataSetButton& b : t.buttons)
            xml += "      <VirtualButton name=\"" + b.name + "\" rectangle=\"" + NumbersText(b.rectangle, 4) +
                   "\" enabled=\"" + (b.enabled ? "true" : "false") + "\" sensitivity=\"" + b.sensitivity + "\"/>\n";
        xml += "    </ImageTarget>\n";
    }
    for (const MultiTargetSpec& m : multis)
    {
        xml += "    <MultiTarget name=\"" + m.name + "\">\n";
        for (const MultiTargetPart& part : m.parts)
        {
            // Written as the axis followed by the angle in degrees: a quarter turn about y reads
            // "AD: 0 1 0 90". The axis goes out as given, not normalised.
            const float turn[4] = {part.axis[0], part.axis[1], part.axis[2], part.degrees};
            xml += "      <Part name=\"" + part.target + "\" translation=\"" + NumbersText(part.translation, 3) +
                   "\" rotation=\"AD: " + NumbersText(turn, 4) + "\"/>\n";
        }
        xml += "    </MultiTarget>\n";
    }
    return xml + "  </Tracking>\n</VRIXConfig>\n";
}

std::string TargetInfoText(const std::vector<BuiltTarget>& targets)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VRIXInfo>\n"
                      "  <TargetSet version=\"5.0\" toolVersion=\"dataset-builder 1.0\">\n";
    for (const BuiltTarget& t : targets)
    {
        xml += "    <ImageTarget name=\"" + t.name + "\" targetId=\"" + t.name + "\" version=\"5.0\"";
        // The unpadded size is recorded just for targets that have a margin: a 100 x 64 image,
        // stored as 104 x 64, gets size="100 64".
        if (t.paddedWidth != t.width || t.paddedHeight != t.height)
            xml += ">\n      <UnpaddedImage size=\"" + std::to_string(t.width) + " " + std::to_string(t.height) +
                   "\"/>\n    </ImageTarget>\n";
        else
            xml += "/>\n";
    }
    return xml + "  </TargetSet>\n</VRIXInfo>\n";
}

std::vector<uint8_t> FeatureFileBytes(const std::vector<BuiltTarget>& targets)
{
    // "BX_FEAT" header, the target table, the planar block (version 2:
    // x, y, z, orientation and view, descriptor), the closing section.
    constexpr uint32_t kRecordBytes = 52;
    // The header states the number of features over all targets, so it is summed before anything
    // is written.
    uint64_t total = 0;
    for (const BuiltTarget& t : targets)
        total += t.features.size();
    std::vector<uint8_t> out;
    PutSection(out, "BX_FEAT", 1, 0);
    PutU16(out, static_cast<uint16_t>(VRIX::kDescriptorBytes));
    PutU16(out, static_cast<uint16_t>(targets.size()));
    PutU32(out, static_cast<uint32_t>(total));
    PutSection(out, "TRGBLK_", 0, 0);
    for (const BuiltTarget& t : targets)
    {
        // The feature count goes in the low 16 bits and the name's length in the high 16. For 300
        // features and a name of 6 characters the word is 0x0006012C. The name follows without a
        // terminator, so the length is needed to find the next entry.
        PutU32(out, static_cast<uint32_t>(t.features.size() & 0xFFFF) | static_cast<uint32_t>(t.name.size()) << 16);
        out.insert(out.end(), t.name.begin(), t.name.end());
    }
    // The size must equal the bytes the loop below writes. A record is 12 bytes of coordinates, 4
    // of orientation and view, and the descriptor, so 52 holds for a descriptor of 36 bytes. A
    // change to a record's fields needs a change to kRecordBytes.
    PutSection(out, "FEATBLK", 2, static_cast<uint32_t>(total * kRecordBytes));
    // Records carry no target of their own. They follow the order of the target table, whose
    // counts divide them up, so both loops must walk targets the same way.
    for (const BuiltTarget& t : targets)
        for (const VRIX::DetectorFeature& f : t.features)
        {
            PutFloat(out, f.x);
            PutFloat(out, f.y);
            PutFloat(out, f.z);
            // Orientation takes the low half and the view index the high half. The step through
            // uint16_t keeps a negative orientation's sign bits out of the view's half.
            PutU32(out, static_cast<uint32_t>(static_cast<uint16_t>(f.orientation)) |
                            static_cast<uint32_t>(f.viewIndex) << 16);
            out.insert(out.end(), reinterpret_cast<const uint8_t*>(f.descriptor),
                       reinterpret_cast<const uint8_t*>(f.descriptor) + VRIX::kDescriptorBytes);
        }
    PutSection(out, "BX_FEAT", 0, 0);
    return out;
}

std::vector<uint8_t> KeypointFileBytes(const std::vector<uint16_t>& keypoints)
{
    VRIX::KitVector<VRIX::NaturalFeatures::Keypoint16> list;
    // Takes the flat x, y list two at a time; an odd value at the end would be left out.
    for (size_t i = 0; i + 1 < keypoints.size(); i += 2)
        list.pushBack(VRIX::NaturalFeatures::Keypoint16{keypoints[i], keypoints[i + 1]});
    VRIX::KitVector<uint8_t> bytes;
    if (!VRIX::NaturalFeatures::keypointFileBytes(list, bytes))
        return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> TextureBytes(const BuiltTarget& target, int32_t quality)
{
    std::vector<uint8_t> jpeg;
    // The rows are paddedWidth bytes apart with one channel. On failure the buffer is cleared, so
    // partial output never reaches the caller.
    if (!orvex::ui::EncodeJpeg(target.texture.data(), target.paddedWidth, target.paddedHeight,
                               static_cast<size_t>(target.paddedWidth), 1, quality, jpeg))
        jpeg.clear();
    return jpeg;
}

std::vector<ArchiveMember> DataSetMembers(const std::vector<BuiltTarget>& targets, const DataSetBuildOptions& options)
{
    // The order of the members is fixed: the info, a texture and a keypoint file per target, then
    // the features of all targets together. Two targets make 1 + 2 * 2 + 1 = 6 members.
    std::vector<ArchiveMember> members;
    const std::string info = TargetInfoText(targets);
    members.push_back(ArchiveMember{"config.info", std::vector<uint8_t>(info.begin(), info.end())});
    for (const BuiltTarget& t : targets)
    {
        members.push_back(ArchiveMember{t.name + ".tex.jpg", TextureBytes(t, options.textureQuality)});
        members.push_back(ArchiveMember{t.name + ".kpts", KeypointFileBytes(t.keypoints)});
    }
    members.push_back(ArchiveMember{"config.feat", FeatureFileBytes(targets)});
    return members;
}

namespace
{
// minizip writing into memory: one growing buffer and a position.
struct MemoryArchive
{
    std::vector<uint8_t> bytes;
    // May point past the end of bytes after a seek; the next write then grows the buffer to reach
    // it.
    uint64_t position = 0;
};

voidpf ZCALLBACK MemoryOpen(voidpf opaque, const void*, int)
{
    // The opaque pointer is the MemoryArchive itself. Returning it as the stream is what lets the
    // other callbacks cast their stream argument back; the file name and mode are not used.
    return opaque;
}

uLong ZCALLBACK MemoryRead(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto& archive = *static_cast<MemoryArchive*>(stream);
    // What remains after the position, or 0 when it lies at or past the end, so a read there comes
    // back short instead of running over.
    const uint64_t left = archive.position < archive.bytes.size() ? archive.bytes.size() - archive.position : 0;
    const uLong count = static_cast<uLong>(std::min<uint64_t>(size, left));
    std::memcpy(buffer, archive.bytes.data() + archive.position, count);
    archive.position += count;
    return count;
}

uLong ZCALLBACK MemoryWrite(voidpf, voidpf stream, const void* buffer, uLong size)
{
    auto& archive = *static_cast<MemoryArchive*>(stream);
    // Grows the buffer only when the write passes its end, otherwise overwrites in place. minizip
    // depends on that: after a member's data it seeks back to fill in the checksum and sizes in
    // the member's header.
    if (archive.position + size > archive.bytes.size())
        archive.bytes.resize(archive.position + size);
    std::memcpy(archive.bytes.data() + archive.position, buffer, size);
    archive.position += size;
    return size;
}

ZPOS64_T ZCALLBACK MemoryTell(voidpf, voidpf stream)
{
    return static_cast<MemoryArchive*>(stream)->position;
}

long ZCALLBACK MemorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto& archive = *static_cast<MemoryArchive*>(stream);
    // Seeking from the end starts at the buffer's current size. The position is not checked
    // against that size, and 0 reports success.
    const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                          : origin == ZLIB_FILEFUNC_SEEK_CUR ? archive.position
                                                             : archive.bytes.size();
    archive.position = base + offset;
    return 0;
}

int ZCALLBACK MemoryClose(voidpf, voidpf)
{
    // Nothing to release: the buffer belongs to ArchiveBytes, which still needs it after the
    // close.
    return 0;
}

int ZCALLBACK MemoryError(voidpf, voidpf)
{
    // Reports no error at any time: memory has no device error to remember, and a failed
    // allocation throws from resize.
    return 0;
}

// Members that are compressed already (the JPEG textures) are stored; the
// rest (features, keypoints: floats and descriptor bytes that deflate little)
// at deflate's fastest level, which keeps all but a percent of the saving.
constexpr int kDeflateLevel = 1;

bool Stored(const std::string& name)
{
    // The name must be longer than the extension, so a bare ".jpg" does not count.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
}
}

std::vector<uint8_t> ArchiveBytes(const std::vector<ArchiveMember>& members, bool deflate)
{
    MemoryArchive archive;
    // The callbacks must stand in the order of minizip's structure. Its last field is the opaque
    // pointer that minizip passes to each of them, here the archive on this stack frame, which
    // therefore has to outlive zipClose.
    zlib_filefunc64_def functions = {&MemoryOpen,  &MemoryRead,  &MemoryWrite, &MemoryTell,
                                     &MemorySeek, &MemoryClose, &MemoryError, &archive};
    zipFile zip = zipOpen2_64("dataset", APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip == nullptr)
        return {};
    bool ok = true;
    for (const ArchiveMember& member : members)
    {
        // Left zeroed, so no modification time goes in and the same members give the same archive
        // at any time of day.
        zip_fileinfo info = {};
        const bool stored = !deflate || Stored(member.name);
        // Once a step has failed, ok skips the remaining calls. The zip64 form is asked for just
        // when a member exceeds 4 GiB - 1 bytes, and method 0 means stored.
        ok = ok && zipOpenNewFileInZip64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         stored ? 0 : Z_DEFLATED, stored ? 0 : kDeflateLevel,
                                         member.bytes.size() > 0xFFFFFFFFu ? 1 : 0) == ZIP_OK;
        // An empty member is opened and closed without a write, which leaves a valid entry of
        // length 0.
        ok = ok && (member.bytes.empty() ||
                    zipWriteInFileInZip(zip, member.bytes.data(), static_cast<unsigned>(member.bytes.size())) ==
                        ZIP_OK);
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // Called even after a failure, because it also frees the zip handle; for that reason it stands
    // before ok in the condition. It writes the central directory too, so bytes is complete only
    // from here on.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    return ok ? std::move(archive.bytes) : std::vector<uint8_t>();
}

DataSetSigner::~DataSetSigner()
{
    // The signer owns its key from construction on. Freeing a null key does nothing in OpenSSL.
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_Key));
}

std::unique_ptr<DataSetSigner> DataSetSigner::FromKeyFile(const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes) || bytes.empty() || bytes.size() > 65536)
    {
        error = "the key file " + path + " cannot be read";
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    if (BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())))
    {
        // PEM is tried first. With no passphrase callback given, OpenSSL's default one asks on the
        // terminal when the key is encrypted.
        key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    if (key == nullptr)
    {
        // The DER parser moves the pointer it is given, so it gets a copy and not the buffer's
        // own.
        const unsigned char* at = bytes.data();
        key = d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(bytes.size()));
    }
    // The size is fixed because SignedBytes counts on signatures of 2048 / 8 = 256 bytes. A key of
    // another kind or size was still allocated, so it is freed before returning; a null one is
    // harmless there.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 2048)
    {
        EVP_PKEY_free(key);
        error = "the key file " + path + " holds no 2048-bit RSA private key";
        return nullptr;
    }
    return std::unique_ptr<DataSetSigner>(new DataSetSigner(key));
}

std::unique_ptr<DataSetSigner> DataSetSigner::Generate()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    // Null when OpenSSL cannot make the key, so callers must test the result.
    return key != nullptr ? std::unique_ptr<DataSetSigner>(new DataSetSigner(key)) : nullptr;
}

std::vector<uint8_t> DataSetSigner::Sign(const uint8_t* data, size_t length) const
{
    std::vector<uint8_t> signature(256);
    // Goes in as the buffer's capacity and comes back as the signature's length. It is set to 0
    // when a step fails, so the caller gets an empty vector. The padding is OpenSSL's default for
    // RSA, PKCS #1 v1.5, over a SHA-256 digest.
    size_t size = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr ||
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(m_Key)) != 1 ||
        EVP_DigestSign(context, signature.data(), &size, data, length) != 1)
        size = 0;
    EVP_MD_CTX_free(context);
    signature.resize(size);
    return signature;
}

std::vector<uint8_t> DataSetSigner::PublicKeyDer() const
{
    // Starting from null makes i2d_PUBKEY allocate the output itself, which is why it must go back
    // through OPENSSL_free. An error gives a length of 0 or less and an empty result.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(static_cast<EVP_PKEY*>(m_Key), &der);
    std::vector<uint8_t> out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

std::vector<uint8_t> DataSetSigner::PrivateKeyPem() const
{
    std::vector<uint8_t> out;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return out;
    // The null cipher means the key is written unencrypted, so whoever stores the result has to
    // protect it.
    if (PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(m_Key), nullptr, nullptr, 0, nullptr, nullptr) == 1)
    {
        char* data = nullptr;
        // data points into the BIO's own memory, so it must be copied before BIO_free.
        const long length = BIO_get_mem_data(bio, &data);
        if (length > 0)
            out.assign(data, data + length);
    }
    BIO_free(bio);
    return out;
}

std::vector<uint8_t> SignedBytes(const std::vector<uint8_t>& bytes, const DataSetSigner& signer)
{
    const std::vector<uint8_t> signature = signer.Sign(bytes.data(), bytes.size());
    // The signature has no length field: it is simply the last 256 bytes, so another length would
    // make the file unreadable in that layout. A 1000-byte archive becomes 1256 bytes.
    if (signature.size() != 256)
        return {};
    std::vector<uint8_t> out = bytes;
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

bool WriteDataSet(const std::string& folder, const std::string& name, const std::vector<BuiltTarget>& targets,
                  const DataSetBuildOptions& options, const DataSetSigner& signer, std::string& error)
{
    return WriteDataSet(folder, name, targets, {}, options, signer, error);
}

bool WriteDataSet(const std::string& folder, const std::string& name, const std::vector<BuiltTarget>& targets,
                  const std::vector<MultiTargetSpec>& multis, const DataSetBuildOptions& options,
                  const DataSetSigner& signer, std::string& error)
{
    if (!ValidTargetName(name))
    {
        error = "data set name \"" + name + "\" is not 1 to 64 letters, digits, '-', '_' or '.'";
        return false;
    }
    if (targets.empty())
    {
        error = "a data set needs a target";
        return false;
    }
    // Target names also name the texture and keypoint members, so two equal ones would collide
    // inside the archive.
    for (size_t i = 0; i < targets.size(); ++i)
        for (size_t j = i + 1; j < targets.size(); ++j)
            if (targets[i].name == targets[j].name)
            {
                error = "two targets are named \"" + targets[i].name + "\"";
                return false;
            }
    if (!CheckMultiTargets(targets, multis, error))
        return false;
    const std::vector<uint8_t> archive = ArchiveBytes(DataSetMembers(targets, options));
    // An empty archive is passed on unsigned, so that a failed archive and a failed signature both
    // end in the one check below.
    const std::vector<uint8_t> data = archive.empty() ? archive : SignedBytes(archive, signer);
    if (data.empty())
    {
        error = "the data file could not be made";
        return false;
    }
    const std::string description = DescriptionText(targets, multis);
    // An empty folder means the current directory; a leading "/" would otherwise turn the path
    // into one at the root.
    const std::string base = folder.empty() ? name : folder + "/" + name;
    // The data file goes first, and the description is not written when that fails.
    if (!orvex::ui::WriteFileAtomically(base + ".dat", data) ||
        !orvex::ui::WriteFileAtomically(base + ".xml", std::vector<uint8_t>(description.begin(), description.end())))
    {
        error = "cannot write " + base + ".xml and " + base + ".dat";
        return false;
    }
    return true;
}

// Fills in the size and the grey pixels alone; the name, the printed width and the buttons are
// left for the caller to set before BuildTarget.
bool ReadTargetImage(const std::string& path, DataSetImage& out, std::string& error)
{
    orvex::ui::DecodedImage decoded;
    if (!orvex::ui::DecodeImageFile(path, decoded, false))
    {
        error = path + " is no PNG or JPEG image this tool reads";
        return false;
    }
    if (decoded.bitsPerComponent != 8 || decoded.width <= 0 || decoded.height <= 0)
    {
        error = path + ": only 8-bit images are read";
        return false;
    }
    // One or two channels are taken as grey in the first byte. From three on, the first three are
    // mixed and a fourth is ignored.
    const int channels = decoded.bitsPerPixel / 8;
    out.width = decoded.width;
    out.height = decoded.height;
    out.grey.resize(static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height));
    for (int y = 0; y < decoded.height; ++y)
    {
        // Rows are found by bytesPerRow, which may be larger than width times channels.
        const uint8_t* row = decoded.data.data() + static_cast<size_t>(y) * decoded.bytesPerRow;
        for (int x = 0; x < decoded.width; ++x)
        {
            // The weights add up to 1000, and the 500 rounds to nearest. White gives 255500 / 1000
            // = 255, so the result fits a byte, and pure red gives (76245 + 500) / 1000 = 76.
            const uint8_t* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
            // Rec. 601 luma, as the camera's grey image.
            out.grey[static_cast<size_t>(y) * static_cast<size_t>(decoded.width) + static_cast<size_t>(x)] =
                channels >= 3 ? static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000) : p[0];
        }
    }
    return true;
}
}
