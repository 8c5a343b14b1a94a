// Targets built at run time from camera frames: the Harris corners and
// their strip seams, the grid selection (its passes against the one-sweep
// form), masks, levels, the keypoint file, and a target built from a frame
// of a sequence then found and followed through the rest of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TargetBuilder.h"
#include "Tracking/NaturalFeatureTracker/TargetCorners.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingSequences.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::SequenceOptions;
using orvex::test::SequenceTarget;
using orvex::test::TrackingSequence;

// A grey image with white squares (left, top, side) on black.
ImageBuffer Squares(int32_t width, int32_t height, const std::vector<std::array<int32_t, 3>>& squares)
{
    ImageBuffer image;
    image.resize(KitSize{width, height});
    for (int32_t y = 0; y < height; ++y)
        std::memset(image.row(y), 20, static_cast<size_t>(width));
    for (const auto& s : squares)
        for (int32_t y = s[1]; y < s[1] + s[2]; ++y)
            for (int32_t x = s[0]; x < s[0] + s[2]; ++x)
                image.row(y)[x] = 230;
    return image;
}

bool HasCornerNear(const KitVector<CornerCandidate>& corners, int32_t x, int32_t y, int32_t within)
{
    for (const CornerCandidate& c : corners)
        if (std::abs(c.x - x) <= within && std::abs(c.y - y) <= within)
            return true;
    return false;
}

// Frame 0 of a drawn target's easy sequence (seen from the front) as the
// application hands a camera image to the builder.
struct SequenceFrame
{
    explicit SequenceFrame(uint32_t seed = 31, bool clutter = true)
    {
        drawn.build(seed);
        options.clutter = clutter;
        sequence = std::make_unique<TrackingSequence>(drawn, options);
        sequence->render(0, pyramid);
    }
    const ImageBuffer& image() const { return *pyramid.pointers[0]; }

    SequenceTarget drawn;
    SequenceOptions options;
    std::unique_ptr<TrackingSequence> sequence;
    orvex::test::WarpPyramid pyramid;
};

struct Built
{
    bool ok = false;
    std::vector<Keypoint16> keypoints;  // the features' texture positions
    uint64_t edgels = 0;
    float weight = 0;
};

Built Build(TargetBuildOptions& options, const ImageBuffer& image, uint32_t flags = 0,
            const StoragePath& path = StoragePath("", kStorageFull))
{
    TrackingTarget target("built", 3.2f, 2.4f);
    const float size[2] = {3.2f, 2.4f};
    const int32_t sides[2] = {image.width(), image.height()};
    Built out;
    out.ok = buildTargetFromImage(options, target, size, image, sides, flags, nullptr, path);
    for (const TargetFeature& f : target.featureSet().features())
        out.keypoints.push_back(Keypoint16{static_cast<uint16_t>(f.u), static_cast<uint16_t>(f.v)});
    out.edgels = target.edgelSet().working.size();
    out.weight = target.featureWeight();
    return out;
}

std::vector<std::pair<int, int>> Sorted(const std::vector<Keypoint16>& keypoints)
{
    std::vector<std::pair<int, int>> out;
    for (const Keypoint16& k : keypoints)
        out.emplace_back(k.x, k.y);
    std::sort(out.begin(), out.end());
    return out;
}
}

TEST(HarrisCorners, SquareCornersAreFoundExceptAtStripSeams)
{
    // Squares whose top-left corners sit at columns 40, 126 (a seam of the
    // first two strips) and 300.
    const ImageBuffer image = Squares(640, 120, {{40, 40, 30}, {126, 40, 30}, {300, 40, 30}});
    HarrisCornerDetector detector;
    detector.detect(image);
    EXPECT_TRUE(HasCornerNear(detector.candidates, 40, 40, 2));
    EXPECT_TRUE(HasCornerNear(detector.candidates, 300, 40, 2));
    EXPECT_TRUE(HasCornerNear(detector.candidates, 329, 69, 2));
    EXPECT_TRUE(HasCornerNear(detector.candidates, 155, 69, 2));  // the seam square's right side
    for (const CornerCandidate& c : detector.candidates)
    {
        EXPECT_GE(c.response, 5000);
        EXPECT_TRUE(c.x < 125 || c.x > 132) << c.x;
        EXPECT_GE(c.y, 5);
        EXPECT_LE(c.y, 120 - 6);
    }

    struct Case
    {
        int32_t width, height, threshold;
    };
    // Too narrow, too low, and a threshold no corner reaches.
    for (const Case& c : {Case{2, 60, 5000}, Case{640, 10, 5000}, Case{640, 120, 1 << 30}})
    {
        const ImageBuffer small = Squares(c.width, c.height, {});
        HarrisCornerDetector quiet(c.threshold);
        quiet.detect(c.width == 640 && c.height == 120 ? image : small);
        EXPECT_TRUE(quiet.candidates.empty()) << c.width << " x " << c.height;
    }
    // Rows 5 to height - 6 of an 11-row image: only row 5, where a square
    // corner sitting on it is found.
    const ImageBuffer low = Squares(64, 11, {{20, 5, 6}});
    detector.detect(low);
    ASSERT_FALSE(detector.candidates.empty());
    for (const CornerCandidate& c : detector.candidates)
        EXPECT_EQ(c.y, 5);
}

namespace
{
// The grid spreading as passes: pass i takes the list from its end, each
// cell accepting a corner while it holds fewer than i.
std::vector<CornerCandidate> SpreadByPasses(std::vector<CornerCandidate> list, int32_t k,
                                            const std::vector<CornerExclusion>& exclusions)
{
    float X = 0, Y = 0;
    for (const CornerCandidate& c : list)
    {
        X = std::max(X, static_cast<float>(c.x));
        Y = std::max(Y, static_cast<float>(c.y));
    }
    std::vector<int> counts(20 * 15, 0);
    std::vector<CornerCandidate> accepted;
    for (int pass = 1;; ++pass)
    {
        std::vector<CornerCandidate> stayed;
        bool any = false;
        for (size_t j = list.size(); j-- > 0;)
        {
            const CornerCandidate c = list[j];
            bool excluded = false;
            for (const CornerExclusion& e : exclusions)
                excluded = excluded || (e.x0 <= c.x && c.x <= e.x1 && e.y0 <= c.y && c.y <= e.y1);
            if (excluded)
                continue;
            const int column = static_cast<int>(std::floor(19.0f / X * static_cast<float>(c.x)));
            const int row = static_cast<int>(std::floor(14.0f / Y * static_cast<float>(c.y)));
            int& count = counts[static_cast<size_t>(row * 20 + column)];
            if (count < pass)
            {
                ++count;
                any = true;
                accepted.push_back(c);
                if (static_cast<int32_t>(accepted.size()) == k)
                    return accepted;
            }
            else
                stayed.insert(stayed.begin(), c);
        }
        if (!any || stayed.empty())
            return accepted;
        list = stayed;
    }
}
}

TEST(KeypointGridSelection, SpreadingMatchesItsPassesAndSelectionRefusesTooManyCorners)
{
    VRIX::SeedRandom(11);
    // Corners crowded into a few cells and spread thinly elsewhere, cut
    // inside a pass and after the last.
    std::vector<CornerCandidate> corners;
    for (int i = 0; i < 900; ++i)
    {
        const bool crowded = i % 3 != 0;
        corners.push_back(CornerCandidate{crowded ? 10 + VRIX::RandomValue() % 40 : VRIX::RandomValue() % 640,
                                          crowded ? 10 + VRIX::RandomValue() % 30 : VRIX::RandomValue() % 480, i});
    }
    const std::vector<CornerExclusion> exclusion = {{200, 100, 400, 300}};
    for (int32_t k : {1, 250, 299, 600, 5000})
        for (bool excluding : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "k " << k << " excluding " << excluding);
            KeypointGridSelector selector;
            for (const CornerCandidate& c : corners)
                selector.corners.pushBack(c);
            if (excluding)
                selector.exclusions.pushBack(exclusion[0]);
            selector.spreadOverGrid(k);
            const std::vector<CornerCandidate> expected =
                SpreadByPasses(corners, k, excluding ? exclusion : std::vector<CornerExclusion>());
            ASSERT_EQ(selector.corners.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(selector.corners[i].response, expected[i].response) << i;
        }

    // Selection: up to k without a mask keeps the list as it is; more than
    // k is shuffled, then spread; above 65,536 it fails and empties.
    KitVector<CornerCandidate> list;
    for (int i = 0; i < 10; ++i)
        list.pushBack(CornerCandidate{i * 30, i * 20, i});
    KeypointGridSelector selector;
    ASSERT_TRUE(selector.select(list, 10));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(selector.corners[static_cast<uint64_t>(i)].response, i);
    ASSERT_TRUE(selector.select(list, 4));
    EXPECT_EQ(selector.corners.size(), 4u);
    KitVector<CornerCandidate> flood;
    flood.resize(KeypointGridSelector::kMostCorners + 1);
    for (uint64_t i = 0; i < flood.size(); ++i)
        flood[i] = CornerCandidate{static_cast<int32_t>(i % 600), static_cast<int32_t>(i / 600), 1};
    EXPECT_FALSE(selector.select(flood, 1000));
    EXPECT_TRUE(selector.corners.empty());
    flood.resize(KeypointGridSelector::kMostCorners);
    EXPECT_TRUE(selector.select(flood, 1000));
    EXPECT_EQ(selector.corners.size(), 1000u);
}

TEST(KeypointGridSelection, AMaskKeepsCornersOnItsPixelsAndDropsThoseBeyondIt)
{
    // A mask 128 x 64 with its left half set, scaled by 2 (detection level
    // 1): corners beyond 64 x 32 fall outside it and go.
    ImageBuffer mask;
    mask.resize(KitSize{128, 64});
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 128; ++x)
            mask.row(y)[x] = x < 64 ? 255 : 0;
    KitVector<CornerCandidate> list;
    const CornerCandidate corners[] = {{10, 10, 0}, {31, 31, 1}, {40, 10, 2}, {64, 10, 3}, {10, 32, 4}, {200, 5, 5}};
    for (const CornerCandidate& c : corners)
        list.pushBack(c);
    KeypointGridSelector selector;
    selector.setMask(&mask, 2.0f, 2.0f);
    ASSERT_TRUE(selector.select(list, 100));
    std::vector<int32_t> kept;
    for (const CornerCandidate& c : selector.corners)
        kept.push_back(c.response);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<int32_t>{0, 1}));
}

TEST(TargetBuilding, AFrameGivesBoundedFeaturesAndOddSidesAreRefused)
{
    const SequenceFrame frame;
    TargetBuildOptions options;
    const Built built = Build(options, frame.image());
    ASSERT_TRUE(built.ok);
    EXPECT_GT(built.keypoints.size(), 250u);
    EXPECT_LE(built.keypoints.size(), 1000u);
    // Many features carry the target alone: no edgels.
    EXPECT_EQ(built.weight, 0.0f);
    EXPECT_EQ(built.edgels, 0u);
    for (const Keypoint16& k : built.keypoints)
        EXPECT_TRUE(k.x < 125 || k.x > 132) << k.x;
    // Spread over the grid: every column band of the image holds some.
    int bands[4] = {};
    for (const Keypoint16& k : built.keypoints)
        ++bands[std::min(3, k.x / 160)];
    for (int band : bands)
        EXPECT_GT(band, 20);

    for (KitSize sides : {KitSize{642, 480}, KitSize{640, 476}, KitSize{0, 480}})
    {
        const ImageBuffer odd(const_cast<uint8_t*>(frame.image().pixels()), sides, 640);
        TargetBuildOptions defaults;
        EXPECT_FALSE(Build(defaults, odd).ok) << sides.width << " x " << sides.height;
    }
}

TEST(TargetBuilding, MasksAndLevelsChooseWhereCornersComeFrom)
{
    const SequenceFrame frame;
    TargetBuildOptions plain;
    const Built all = Build(plain, frame.image());

    struct Case
    {
        const char* what;
        int32_t maskWidth;
        uint8_t maskValue;
        size_t least, most;  // features
    };
    // A mask narrower than 128 is no mask; a 128-wide one set everywhere
    // keeps the corners left of column 128 (past it there is no mask), an
    // all-zero one keeps none.
    for (const Case& c : {Case{"100 wide", 100, 0, all.keypoints.size(), all.keypoints.size()},
                          Case{"128 wide, set", 128, 255, 1, all.keypoints.size() - 1},
                          Case{"128 wide, zero", 128, 0, 0, 0}})
    {
        SCOPED_TRACE(c.what);
        TargetBuildOptions options;
        options.mask.resize(KitSize{c.maskWidth, 480});
        for (int32_t y = 0; y < 480; ++y)
            std::memset(options.mask.row(y), c.maskValue, static_cast<size_t>(c.maskWidth));
        const Built built = Build(options, frame.image());
        ASSERT_TRUE(built.ok);
        EXPECT_GE(built.keypoints.size(), c.least);
        EXPECT_LE(built.keypoints.size(), c.most);
        if (c.maskWidth == 128)
        {
            for (const Keypoint16& k : built.keypoints)
                EXPECT_LT(k.x, 128);
        }
    }

    // Level 2: quarter resolution, keypoints multiples of 4; level 9 is the
    // last level, 3, written back.
    for (int32_t asked : {2, 9})
    {
        TargetBuildOptions options;
        options.pyramidLevel = asked;
        const Built built = Build(options, frame.image());
        const int32_t level = asked == 9 ? 3 : 2;
        EXPECT_EQ(options.pyramidLevel, level);
        ASSERT_FALSE(built.keypoints.empty());
        for (const Keypoint16& k : built.keypoints)
        {
            EXPECT_EQ(k.x % (1 << level), 0);
            EXPECT_EQ(k.y % (1 << level), 0);
        }
    }

    // The debug image: level 1 as RGB565 grey with every chosen corner a
    // red cross.
    ImageBuffer16 debug;
    TargetBuildOptions options;
    options.pyramidLevel = 1;
    options.debugImage = &debug;
    const Built built = Build(options, frame.image());
    ASSERT_EQ(debug.width(), 320);
    ASSERT_EQ(debug.height(), 240);
    for (const Keypoint16& k : built.keypoints)
    {
        const int32_t x = k.x / 2, y = k.y / 2;
        EXPECT_EQ(debug.row(y)[x], 0xF800);
        EXPECT_EQ(debug.row(y)[x - 1], 0xF800);
        EXPECT_EQ(debug.row(y + 1)[x], 0xF800);
    }
    int32_t grey = 0, checked = 0;
    for (int32_t y = 0; y < 240; y += 7)
        for (int32_t x = 0; x < 320; x += 7)
            if (debug.row(y)[x] != 0xF800)
            {
                const uint16_t v = frame.pyramid.pointers[1]->row(y)[x];
                grey += debug.row(y)[x] == static_cast<uint16_t>((v >> 3) << 11 | (v >> 2) << 5 | (v >> 3)) ? 1 : 0;
                ++checked;
            }
    EXPECT_EQ(grey, checked);
}

TEST(TargetBuilding, KeypointFilesRoundTripAndFailuresFallBackOrAreIgnored)
{
    const SequenceFrame frame;
    orvex::test::SignedDataSetFolder folder;
    const std::string file = folder.path("") + "/built.kpts";
    const StoragePath path(file.c_str(), kStorageFull);

    // Written on detection: read back, the same keypoints as the features.
    TargetBuildOptions options;
    const Built written = Build(options, frame.image(), kBuildWriteKeypoints, path);
    ASSERT_TRUE(written.ok);
    KitInputFile* in = StorageManager::instance().openFile(path, 0);
    ASSERT_NE(in, nullptr);
    KitVector<Keypoint16> read;
    EXPECT_TRUE(readKeypointFile(in, read));
    KitInputFile::destroy(in);
    ASSERT_EQ(read.size(), written.keypoints.size());
    for (uint64_t i = 0; i < read.size(); ++i)
    {
        EXPECT_EQ(read[i].x, written.keypoints[i].x);
        EXPECT_EQ(read[i].y, written.keypoints[i].y);
    }

    // Taken from the file: no detection runs (a flat image has no corners),
    // the file's keypoints in its order.
    ImageBuffer flat;
    flat.resize(KitSize{640, 480});
    for (int32_t y = 0; y < 480; ++y)
        std::memset(flat.row(y), 90, 640);
    TargetBuildOptions again;
    const Built fromFile = Build(again, flat, kBuildReadKeypoints | kBuildWriteKeypoints, path);
    ASSERT_TRUE(fromFile.ok);
    EXPECT_EQ(Sorted(fromFile.keypoints), Sorted(written.keypoints));
    ASSERT_EQ(fromFile.keypoints.size(), written.keypoints.size());
    EXPECT_EQ(fromFile.keypoints[0].x, written.keypoints[0].x);

    // A file that does not read, or none: detection.
    {
        std::FILE* broken = std::fopen(file.c_str(), "wb");
        ASSERT_NE(broken, nullptr);
        std::fputs("BXPLANT\1 not a keypoint file", broken);
        std::fclose(broken);
    }
    for (const std::string& name : {file, folder.path("") + "/none.kpts"})
    {
        TargetBuildOptions fallback;
        const Built detected =
            Build(fallback, frame.image(), kBuildReadKeypoints, StoragePath(name.c_str(), kStorageFull));
        ASSERT_TRUE(detected.ok);
        EXPECT_EQ(detected.keypoints.size(), written.keypoints.size()) << name;
    }
    // A file that cannot be made is let go.
    TargetBuildOptions unwritable;
    const std::string nowhere = folder.path("") + "/no/such/folder/built.kpts";
    EXPECT_TRUE(Build(unwritable, frame.image(), kBuildWriteKeypoints, StoragePath(nowhere.c_str(), kStorageFull)).ok);
}

TEST(TargetBuilding, FewFeaturesBringEdgelsAndASingleModelEdgelBringsNone)
{
    // A sparse frame (a few squares): few corners, so edgels come too.
    const ImageBuffer sparse = Squares(320, 240, {{40, 40, 60}, {180, 120, 50}});
    TargetBuildOptions options;
    const Built built = Build(options, sparse);
    ASSERT_TRUE(built.ok);
    EXPECT_LT(built.keypoints.size(), 50u);
    EXPECT_EQ(built.weight, 1.0f);
    EXPECT_GT(built.edgels, 1u);

    // A dot in the one cell of a 24 x 24 texture: where it sits decides
    // whether extraction gives one model edgel or two; one is not kept.
    struct Case
    {
        int32_t x, y;
        uint64_t modelEdgels, edgels;
    };
    for (const Case& c : {Case{10, 8, 1, 0}, Case{8, 8, 2, 2}})
    {
        ImageBuffer dot;
        dot.resize(KitSize{24, 24});
        for (int32_t y = 0; y < 24; ++y)
            std::memset(dot.row(y), 30, 24);
        dot.row(c.y)[c.x] = 250;
        const LineProfileTable profiles;
        ContourModel model;
        const float size[2] = {1, 1};
        const int32_t sides[2] = {24, 24};
        extractTargetEdgels(profiles, dot, size, sides, model, 0, 9);
        ASSERT_EQ(model.modelEdgels.size(), c.modelEdgels);
        TargetBuildOptions options;
        const Built built = Build(options, dot);
        ASSERT_TRUE(built.ok);
        EXPECT_NE(built.weight, 0.0f);
        EXPECT_EQ(built.edgels, c.edgels) << c.x << ", " << c.y;
    }
}

namespace
{
// a o b for poses of rotation rows, then the translation.
void Compose(const float a[12], const float b[12], float out[12])
{
    float r[12];
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
        r[9 + i] = a[3 * i] * b[9] + a[3 * i + 1] * b[10] + a[3 * i + 2] * b[11] + a[9 + i];
    }
    std::memcpy(out, r, sizeof(r));
}

void Invert(const float a[12], float out[12])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * j + i];
    for (int i = 0; i < 3; ++i)
        out[9 + i] = -(out[3 * i] * a[9] + out[3 * i + 1] * a[10] + out[3 * i + 2] * a[11]);
}
}

// The application builds a target from a camera frame that shows a picture
// from the front; the tracker, using the data set, finds it by recovery from
// the keyframe of its own texture and follows it as the picture moves
// through the rest of the sequence.
TEST(TargetBuilding, ATargetBuiltFromAFrameIsFoundAndTrackedThroughTheSequence)
{
    VRIX::SeedRandom(5);
    SequenceFrame frame(31, false);
    const TrackingSequence& sequence = *frame.sequence;
    // The frame's picture lies at depth z, parallel to the image: the new
    // target is the frame itself placed there, a = z / f units a pixel.
    const orvex::test::WarpCamera& camera = sequence.camera();
    const float z = sequence.truth(0).m[11];
    const float a = z / camera.fx;
    const float size[2] = {a * 640.0f, a * 480.0f};
    SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
    set->findInterface<IDataSet>()->setSlotIndex(0);
    // Through the data set's tracker face, as the image tracker adds it.
    ASSERT_TRUE(set->findInterface<IDuridazAZO5_DataSet>()->createImageTarget("frame", "frame-id", size, frame.image(),
                                                                              KitSize{640, 480}, nullptr));
    CameraCalibration calibration;
    camera.fill(calibration);
    ASSERT_EQ(set->imageTargets().size(), 1u);
    TrackerImageTarget* target = set->imageTargets()[0];
    EXPECT_GT(target->featureSet().features().size(), 250u);
    EXPECT_TRUE(target->registeredForRecovery());
    EXPECT_EQ(target->information().c_str(), std::string("frame-id"));
    // The built target in frame 0, and so in frame j through the picture's
    // motion since frame 0.
    const float built[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, a * (319.5f - camera.cx), a * (239.5f - camera.cy), z};
    float fromBuilt[12], toBuilt[12], firstInverse[12];
    Invert(sequence.truth(0).m, firstInverse);
    Compose(firstInverse, built, fromBuilt);  // built target -> picture
    Invert(fromBuilt, toBuilt);

    FrameTracker frames;
    frames.setCalibration(calibration);
    ASSERT_TRUE(set->beginUse());
    frames.setTargetSetSlot(set->targetSet(), 0);
    TargetTrackingState& state = target->trackingState();
    std::vector<float> errors;
    int32_t firstTracked = -1;
    const int32_t count = std::min(sequence.frameCount(), 40);
    for (int32_t i = 1; i < count; ++i)
    {
        orvex::test::WarpPyramid pyramid;
        sequence.render(i, pyramid);
        FramePyramid view;
        view.levelCount = pyramid.count;
        for (int32_t l = 0; l < pyramid.count; ++l)
            view.levels[l] = pyramid.pointers[l];
        frames.trackFrame(view, nullptr, 4);
        const KitVector<TrackerImageTarget*>& current = set->targetSet()->currentImages();
        const bool tracked = !current.empty() && current[0] == target;
        if (!tracked)
        {
            ASSERT_LT(firstTracked, 0) << "lost in frame " << i;
            continue;
        }
        if (firstTracked < 0)
            firstTracked = i;
        float picture[12];
        Compose(state.pose.m, toBuilt, picture);
        errors.push_back(sequence.cornerError(picture, i));
        state.addHypothesis(state.pose.m, KitString("Tracker"));
    }
    set->endUse();
    // Found in the first frame after the one it was built from, then
    // tracked in every frame.
    EXPECT_EQ(firstTracked, 1);
    ASSERT_EQ(errors.size(), static_cast<size_t>(count - 1));
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 2.0f);
    EXPECT_LT(errors.back(), 4.0f);
}
}
