// The tracking keyframe pruning: the sharpness of a keyframe's image window,
// the patch sampled along a warp's inverse, the cover rule's thresholds,
// scores from normals and observation counts on a map without images, and
// the command queued through the interface on true maps of the room (what
// the defaults leave alone, the traces and the report, detaching and
// erasing, and an orbit still located from what the kept keyframes see).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/TrackingKeyframePruning.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamTrueKeyframeMaps.h"
#include "tests/support/TempFolderTest.h"

// Named within: the program is built as one unit, beside other files'
// helpers.
namespace pruning
{
using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

// A grey image of the size from a function of (x, y).
template<class F>
ImageBuffer MakeImage(int32_t width, int32_t height, F value)
{
    ImageBuffer image;
    EXPECT_TRUE(image.createFilled(KitSize{width, height}, 0));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = static_cast<uint8_t>(value(x, y));
    return image;
}

TEST(TrackingKeyframePruning, TextsFlagsAndDescription)
{
    MapCommandPruneTrackingKeyframe command;
    command.map = MakeMapHandle(12, 3);
    EXPECT_STREQ(command.typeName(), "MapCommandPruneTrackingKeyframe");
    EXPECT_TRUE(command.matchesType("MapCommandPruneTrackingKeyframe"));
    EXPECT_TRUE(command.matchesType("MapCommand"));
    EXPECT_EQ(command.flags(), MapCommand::kFlagKeyframesChanged);
    EXPECT_STREQ(command.resultText(1).c_str(), "Succeeded pruning tracking keyframe");
    EXPECT_STREQ(command.resultText(-1).c_str(), "Failed to prune tracking keyframe");
    EXPECT_STREQ(command.resultText(0).c_str(), "Undefined value");
    EXPECT_STREQ(command.description().c_str(), "MapCommandPruneTrackingKeyframe: id 12 (generation 3)");
    // The settings every command starts with.
    EXPECT_TRUE(command.useSharpness);
    EXPECT_FALSE(command.erase);
    EXPECT_FALSE(command.apply);
    EXPECT_TRUE(command.report);
    EXPECT_EQ(command.minimumMatchScore, 110);
    EXPECT_EQ(command.minimumMatches, 50);
    EXPECT_EQ(command.scoreThreshold, 0.0f);
}

TEST(TrackingKeyframePruning, SharpnessCountsTheStrongDifferencesOfItsWindow)
{
    // A step of 6 between columns 7 and 8; a step of 5 between rows 7 and 8.
    const ImageBuffer steps = MakeImage(16, 16, [](int32_t x, int32_t y) { return (x >= 8 ? 106 : 100) + (y >= 8 ? 5 : 0); });
    const ImageBuffer weak = MakeImage(16, 16, [](int32_t x, int32_t) { return x % 2 == 0 ? 50 : 55; });
    const struct
    {
        const ImageBuffer* image;
        float min[2], max[2];
        float expected;
    } cases[] = {
        // The whole window: rows 0-14 see the column step (dx = -6), row 7
        // sees the row step too (dy = -5 joins the sums).
        {&steps, {0, 0}, {16, 16}, float(std::sqrt((15 * 36 + 25) / 15.0) / 256)},
        // A corner at -1 takes the whole image, whatever the other corner.
        {&steps, {-1.5f, 3}, {4, 4}, float(std::sqrt((15 * 36 + 25) / 15.0) / 256)},
        // Columns 0-6 only (the upper bound max - 1 is excluded): nothing reaches 6.
        {&steps, {0, 0}, {8, 16}, 0.0f},
        // Column 7 in a box of rows 2-5: four pixels of dx = -6.
        {&steps, {7.9f, 2}, {9, 7}, 6.0f / 256},
        {&weak, {0, 0}, {16, 16}, 0.0f},
        // The empty box a keyframe without observations leaves.
        {&steps, {16, 16}, {0, 0}, 0.0f},
        // Positions far outside are clamped to the image.
        {&steps, {-1e30f, -1e30f}, {1e30f, 1e30f}, float(std::sqrt((15 * 36 + 25) / 15.0) / 256)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.min[0] << "," << c.min[1] << " " << c.max[0] << "," << c.max[1]);
        EXPECT_FLOAT_EQ(KeyframeImageSharpness(*c.image, c.min, c.max), c.expected);
    }
    EXPECT_EQ(KeyframeImageSharpness(ImageBuffer(), cases[0].min, cases[0].max), 0.0f);

    // Thirty-two, sixteen, eight or one pixel at a time, each way this
    // machine has: the same as a plain pass of the rule, on noise of every
    // strength (faint noise puts many pixels at the threshold of 6), windows
    // of every width.
    std::mt19937 random(3);
    for (const int spread : {255, 13, 8})
        for (const int32_t width : {45, 110})
        {
            std::uniform_int_distribution<int> grey(128 - spread / 2, 128 + spread / 2);
            const ImageBuffer noise = MakeImage(width, 21, [&](int32_t, int32_t) { return grey(random); });
            for (int32_t left = 0; left < 12; ++left)
                for (int32_t right = left + 1; right <= width + 1; right += 3)
                {
                    const float min[2] = {float(left), 2}, max[2] = {float(right), 19};
                    double sum = 0;
                    int64_t count = 0;
                    for (int32_t y = 2; y < 18; ++y)
                        for (int32_t x = left; x < std::min(right - 1, width - 1); ++x)
                        {
                            const int dx = noise.row(y)[x] - noise.row(y)[x + 1];
                            const int dy = noise.row(y)[x] - noise.row(y + 1)[x];
                            if (std::max(std::abs(dx), std::abs(dy)) >= 6)
                            {
                                sum += dx * dx + dy * dy;
                                ++count;
                            }
                        }
                    const float expected = float(count > 0 ? std::sqrt(sum / double(count)) / 256 : 0.0);
                    EXPECT_FLOAT_EQ(KeyframeImageSharpness(noise, min, max), expected)
                        << spread << ": " << left << " " << right;
                    for (const PruningSimd way : {PruningSimd::kPortable, PruningSimd::kSse2, PruningSimd::kAvx2})
                    {
                        if (!PruningSimdAvailable(way))
                            continue;
                        ASSERT_FLOAT_EQ(KeyframeImageSharpnessWith(way, noise, min, max), expected)
                            << int(way) << " " << spread << ": " << left << " " << right;
                    }
                }
        }
}

TEST(TrackingKeyframePruning, PatchesAreSampledAlongTheStepsInsideTheImage)
{
    const ImageBuffer ramp = MakeImage(32, 32, [](int32_t x, int32_t y) { return 4 * x + 2 * y; });
    NccPatch patch, extracted;
    // Unit steps at a whole pixel: the plain 8 x 8 block.
    const float unit[4] = {1, 0, 0, 1};
    const float centre[2] = {10, 12};
    ASSERT_TRUE(SampleSteppedPatch(ramp, unit, centre, patch));
    ASSERT_TRUE(extracted.extract(ramp, 10, 12));
    EXPECT_TRUE(std::equal(patch.pixels, patch.pixels + 64, extracted.pixels));
    EXPECT_EQ(patch.flags, 0);
    // Half steps, turned a quarter (a row step goes down the image) and
    // centred between pixels: the ramp's value there, within the 8-bit
    // fractions' truncation.
    const float turned[4] = {0, -0.5f, 0.5f, 0};
    const float between[2] = {15.25f, 16.5f};
    ASSERT_TRUE(SampleSteppedPatch(ramp, turned, between, patch));
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i)
        {
            const double x = between[0] - 0.5 * (j - 4), y = between[1] + 0.5 * (i - 4);
            EXPECT_NEAR(patch.pixels[j * 8 + i], 4 * x + 2 * y, 1.0) << i << "," << j;
        }
    // A corner on the last column or row, or before the first, and values
    // that are not finite are refused.
    const float nan = std::nanf("");
    const struct
    {
        float steps[4];
        float centre[2];
    } refused[] = {{{1, 0, 0, 1}, {28, 12}}, {{1, 0, 0, 1}, {3.9f, 12}}, {{1, 0, 0, 1}, {10, 28}},
                   {{2, 0, 0, 2}, {25, 12}}, {{nan, 0, 0, 1}, {10, 12}}, {{1, 0, 0, 1}, {nan, 12}},
                   {{1e30f, 0, 0, 1}, {10, 12}}};
    for (const auto& r : refused)
        EXPECT_FALSE(SampleSteppedPatch(ramp, r.steps, r.centre, patch)) << r.steps[0] << " " << r.centre[0];
    const float last[2] = {27.99f, 27.99f};
    EXPECT_TRUE(SampleSteppedPatch(ramp, unit, last, patch));
}

// Turned, stretched, mirrored and shrunk steps about centres anywhere on a
// noise image (so that every lane's pixels and fractions differ), on images
// narrow and wide: each sample equals the rule's own 16.16 arithmetic
// (rounded start and steps, 8-bit fractions, truncated blend) to the bit.
// Each way of sampling the rows this machine has, and the default one.
TEST(TrackingKeyframePruning, SteppedPatchesAreTheBilinearRuleToTheBit)
{
    const auto fixed = [](double v) { return static_cast<int64_t>(std::floor(v * 65536.0 + 0.5)); };
    // The rule's value at grid point (i, j) of the patch.
    const auto expected = [&](const ImageBuffer& image, const float steps[4], const float centre[2], int64_t i,
                              int64_t j) {
        const int64_t x = fixed(centre[0] - 4.0 * steps[0] - 4.0 * steps[1]) + i * fixed(steps[0]) + j * fixed(steps[1]);
        const int64_t y = fixed(centre[1] - 4.0 * steps[2] - 4.0 * steps[3]) + i * fixed(steps[2]) + j * fixed(steps[3]);
        const int64_t fx = (x >> 8) & 255, fy = (y >> 8) & 255;
        const uint8_t* p = image.row(int32_t(y >> 16)) + (x >> 16);
        const uint8_t* q = image.row(int32_t(y >> 16) + 1) + (x >> 16);
        const int64_t upper = p[0] * (256 - fx) + p[1] * fx, lower = q[0] * (256 - fx) + q[1] * fx;
        return (upper * (256 - fy) + lower * fy) >> 16;
    };
    const struct
    {
        PruningSimd way;
        const char* name;
    } ways[] = {{PruningSimd::kPortable, "portable"}, {PruningSimd::kSse2, "SSE2"}, {PruningSimd::kAvx2, "AVX2"}};
    const struct
    {
        int32_t width, height;
    } sizes[] = {{24, 20}, {97, 61}, {640, 480}};
    for (const auto& way : ways)
    {
        if (!PruningSimdAvailable(way.way))
            continue;
        std::mt19937 random(11);
        std::uniform_int_distribution<int> grey(0, 255);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        int64_t sampled = 0;
        for (const auto& size : sizes)
        {
            const ImageBuffer noise =
                MakeImage(size.width, size.height, [&](int32_t, int32_t) { return grey(random); });
            for (int trial = 0; trial < 400; ++trial)
            {
                const float scale = 0.3f + 1.7f * (unit(random) + 1.0f) / 2.0f;
                const float steps[4] = {scale * unit(random), scale * unit(random), scale * unit(random),
                                        scale * unit(random)};
                const float centre[2] = {(unit(random) + 1.0f) / 2.0f * float(size.width),
                                         (unit(random) + 1.0f) / 2.0f * float(size.height)};
                NccPatch patch, widest;
                const bool inside = SampleSteppedPatchWith(way.way, noise, steps, centre, patch);
                ASSERT_EQ(SampleSteppedPatch(noise, steps, centre, widest), inside);
                if (!inside)
                    continue;
                ++sampled;
                ASSERT_TRUE(std::equal(patch.pixels, patch.pixels + 64, widest.pixels)) << way.name;
                for (int64_t j = 0; j < 8; ++j)
                    for (int64_t i = 0; i < 8; ++i)
                        ASSERT_EQ(patch.pixels[j * 8 + i], expected(noise, steps, centre, i, j))
                            << way.name << " " << size.width << " trial " << trial << " at " << i << "," << j;
            }
        }
        EXPECT_GT(sampled, 300) << way.name;
    }
}

// An image whose last pixel is the last byte before an unreadable page:
// patches reaching its last row and column are sampled by every way
// without reading past it (the AVX2 rows read sixteen bytes of each row
// they cross, and must start them early enough near the right edge).
TEST(TrackingKeyframePruning, PatchesAtTheImagesEndReadNothingBeyondIt)
{
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<uint8_t*>(pages) + page, size_t(page), PROT_NONE), 0);
    const int32_t width = 40, height = 30;
    uint8_t* pixels = static_cast<uint8_t*>(pages) + page - width * height;
    for (int32_t i = 0; i < width * height; ++i)
        pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    {
        const ImageBuffer image(pixels, KitSize{width, height}, width);
        const float unit[4] = {1, 0, 0, 1};
        const struct
        {
            float x, y;
        } centres[] = {{35.99f, 25.99f}, {35.5f, 25.5f}, {34.0f, 25.0f}, {20.0f, 25.99f}, {35.99f, 10.0f},
                       {4.0f, 25.99f}};
        for (const PruningSimd way : {PruningSimd::kPortable, PruningSimd::kSse2, PruningSimd::kAvx2})
            for (const auto& c : centres)
            {
                const float centre[2] = {c.x, c.y};
                NccPatch patch, plain;
                ASSERT_TRUE(SampleSteppedPatchWith(way, image, unit, centre, patch)) << c.x << "," << c.y;
                ASSERT_TRUE(SampleSteppedPatchWith(PruningSimd::kPortable, image, unit, centre, plain));
                EXPECT_TRUE(std::equal(patch.pixels, patch.pixels + 64, plain.pixels)) << c.x << "," << c.y;
            }
    }
    munmap(pages, size_t(2 * page));
}

TEST(TrackingKeyframePruning, AKeptKeyframeCoversByManyGoodMatchesOrByMostOfAFewNearlyAsGood)
{
    const MapCommandPruneTrackingKeyframe command;
    const struct
    {
        int32_t score, count, observations;
        bool covered;
    } cases[] = {
        {111, 51, 300, true}, {110, 51, 300, false}, {111, 50, 300, false},
        // Fewer than 50 matches: 80% of the candidate's observations at a
        // score above 99.
        {100, 32, 40, true},  {99, 32, 40, false},   {100, 31, 40, false},
        {110, 51, 60, false}, {128, 49, 61, true},   {128, 49, 63, false},
        {-129, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command.covers(PruneMatch{c.score, c.count}, c.observations), c.covered)
            << c.score << " " << c.count << " " << c.observations;
    // The thresholds are the settings.
    MapCommandPruneTrackingKeyframe loose;
    loose.minimumMatchScore = 50;
    loose.minimumMatches = 10;
    EXPECT_TRUE(loose.covers(PruneMatch{51, 11}, 300));
    EXPECT_TRUE(loose.covers(PruneMatch{46, 8}, 10));
    EXPECT_FALSE(loose.covers(PruneMatch{45, 8}, 10));
}

SLAMConfiguration Synchronous(bool trace = false)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.backend.pruningTrace = trace ? 1 : 0;
    return configuration;
}

// A camera at the centre looking along +z (identity rotation).
SmartPtr<Keyframe> AddKeyframe(SLAMMap& map, uint16_t id, const float centre[3])
{
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -centre[0], -centre[1], -centre[2]};
    return map.keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, orvex::test::SlamCamera(), pose, id,
                                      nullptr, KitTimestamp(), 1);
}

SmartPtr<MapPoint> AddPoint(SLAMMap& map, SlamVec3 at, int32_t status, SlamVec3 normal, uint8_t valid = 1)
{
    SmartPtr<MapPoint> point = map.points.createPoint(0, 0, valid);
    point->position[0] = float(at.x);
    point->position[1] = float(at.y);
    point->position[2] = float(at.z);
    point->normal[0] = float(normal.x);
    point->normal[1] = float(normal.y);
    point->normal[2] = float(normal.z);
    EXPECT_TRUE(map.points.addPoint(point));
    return point;
}

void Observe(MapPoint& point, Keyframe& keyframe, int32_t status)
{
    const float pixel[2] = {320, 240};
    EXPECT_TRUE(orvex::test::RecordObservation(point, keyframe, pixel));
    // Observing counts a viewing direction, which moves a status of 0 on.
    point.status = status;
}

const PruneRecord* RecordOf(const MapCommandPruneTrackingKeyframe& command, uint16_t id)
{
    for (const PruneRecord& record : command.records)
        if (record.handle.id == id)
            return &record;
    return nullptr;
}

TEST(TrackingKeyframePruning, ScoresWeighHowSquarelyEachKeyframeFacesItsPointsByItsObservations)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    // Every camera 2 units before the centroid (the origin), so each
    // direction e is (0, 0, -1); the invalid point far off is not in it.
    const float front[3] = {0, 0, -2};
    // Slots 0-3 with ids 9, 4, 6, 2: the records go by id.
    SmartPtr<Keyframe> facing = AddKeyframe(*map, 9, front), reused = AddKeyframe(*map, 4, front);
    SmartPtr<Keyframe> binned = AddKeyframe(*map, 6, front), empty = AddKeyframe(*map, 2, front);
    SmartPtr<MapPoint> towards = AddPoint(*map, {-1, 0, 0}, 5, {0, 0, -2});
    SmartPtr<MapPoint> across = AddPoint(*map, {1, 0, 0}, 5, {1, 0, 0});
    SmartPtr<MapPoint> unseen = AddPoint(*map, {0, 1, 0}, 0, {1, 0, 0});
    SmartPtr<MapPoint> again = AddPoint(*map, {0, -1, 0}, 3, {1, 0, 0});
    SmartPtr<MapPoint> viewed = AddPoint(*map, {0, 0, 0}, 2, {1, 0, 0});
    SmartPtr<MapPoint> invalid = AddPoint(*map, {100, 0, 0}, 5, {0, 0, -1}, 0);
    // (e.n + 1) / 2 per counted entry: 1 and 0.5.
    Observe(*towards, *facing, 5);
    Observe(*across, *facing, 5);
    // Status 0 is left out of the mean (but its observation counts); status
    // 3 takes the normal read before it; an invalid point is left out.
    Observe(*towards, *reused, 5);
    Observe(*unseen, *reused, 0);
    Observe(*again, *reused, 3);
    Observe(*invalid, *reused, 5);
    // Status 2: the normal of its viewing directions.
    Observe(*viewed, *binned, 2);

    MapCommandPruneTrackingKeyframe command;
    command.useSharpness = false;
    ASSERT_TRUE(command.scoreKeyframes(*map, false));
    EXPECT_FLOAT_EQ(command.centroid[0], 0.0f);
    EXPECT_FLOAT_EQ(command.centroid[2], 0.0f);
    ASSERT_EQ(command.records.size(), 4u);
    const uint16_t order[4] = {2, 4, 6, 9};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(command.records[uint64_t(i)].handle.id, order[i]);
    float bins[3];
    viewed->binNormal(bins);
    const float length = std::sqrt(bins[0] * bins[0] + bins[1] * bins[1] + bins[2] * bins[2]);
    const struct
    {
        uint16_t id;
        int32_t observations;
        float score;
        int32_t state;
    } expected[] = {
        {9, 2, 0.75f * 2, PruneRecord::kCandidate},
        {4, 4, 1.0f * 4, PruneRecord::kCandidate},
        {6, 1, (-bins[2] / length + 1) / 2, PruneRecord::kCandidate},
        // No observation: 0, at most the threshold, dropped at once.
        {2, 0, 0.0f, PruneRecord::kDropped},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.id);
        const PruneRecord* record = RecordOf(command, e.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->observationCount, e.observations);
        EXPECT_FLOAT_EQ(record->score, e.score);
        EXPECT_EQ(record->state, e.state);
        EXPECT_EQ(record->keyframe, map->findKeyframe(record->handle));
    }
    // Without images no patch is found again: every candidate is kept, the
    // best first.
    command.selectKeyframes(*map);
    for (const auto& e : expected)
        EXPECT_EQ(RecordOf(command, e.id)->state, e.id == 2 ? PruneRecord::kDropped : PruneRecord::kKept) << e.id;
    // A threshold drops what scores at or below it at once; a negative one
    // counts as 0.
    MapCommandPruneTrackingKeyframe strict;
    strict.useSharpness = false;
    strict.scoreThreshold = 1.5f;
    ASSERT_TRUE(strict.scoreKeyframes(*map, false));
    EXPECT_EQ(RecordOf(strict, 9)->state, PruneRecord::kDropped);
    EXPECT_EQ(RecordOf(strict, 4)->state, PruneRecord::kCandidate);
    strict.scoreThreshold = -5;
    ASSERT_TRUE(strict.scoreKeyframes(*map, false));
    EXPECT_EQ(RecordOf(strict, 2)->state, PruneRecord::kDropped);
    // With sharpness, a keyframe without images scores 0.
    MapCommandPruneTrackingKeyframe sharp;
    ASSERT_TRUE(sharp.scoreKeyframes(*map, false));
    EXPECT_EQ(RecordOf(sharp, 4)->score, 0.0f);

    // A map without a valid point fails, as do an incomplete handle and a
    // missing map.
    SLAMMap* bare = backend->mapStore().createMap();
    AddKeyframe(*bare, 0, front);
    AddPoint(*bare, {0, 0, 0}, 5, {0, 0, -1}, 0);
    const struct
    {
        MapHandle handle;
    } failing[] = {{bare->handle()}, {MakeMapHandle(map->id(), 0)}, {MakeMapHandle(999, 1)}};
    for (const auto& f : failing)
    {
        MapCommandPruneTrackingKeyframe failed;
        failed.map = f.handle;
        EXPECT_EQ(failed.execute(*backend), -1) << f.handle;
    }
    // Not retargetable: the interface's command for an incomplete handle is
    // refused.
    EXPECT_FALSE(backend->commandInterface().pruneTrackingKeyframe(MakeMapHandle(map->id(), 0), nullptr));
    EXPECT_TRUE(backend->commandInterface().pruneTrackingKeyframe(map->handle(), nullptr));
}

// Where files of storage type 1 land: the working folder, moved to the
// test's own for its life.
class WorkingFolder
{
public:
    explicit WorkingFolder(const std::string& folder) : m_Was(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(m_Was); }

private:
    std::filesystem::path m_Was;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RecordingListener final : public MapCommandListener
{
public:
    void commandStarted(MapCommand*) override { heard += "s"; }
    void commandFinished(MapCommand* command, int32_t code) override
    {
        heard += "f";
        result = code;
        if (auto* pruning = dynamic_cast<MapCommandPruneTrackingKeyframe*>(command))
            records.assign(pruning->records.begin(), pruning->records.end());
    }
    void commandDestroyed(MapCommand*) override { heard += "d"; }
    std::string heard;
    int32_t result = 0;
    std::vector<PruneRecord> records;
};

// What a map's keyframes hold: per slot, its id, whether it has images,
// and its active observations.
std::string Holdings(SLAMMap& map)
{
    std::string out;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        out += std::to_string(k->handle.id) + (k->pyramid ? "i" : "-") + std::to_string(k->activeObservations) + " ";
    });
    return out;
}

// Three views of the room: ids 5 and 7 from nearly the same place, 6 turned
// well away from them.
struct ThreeViews
{
    orvex::test::SlamScene room = orvex::test::SlamScene::Room(31);
    CameraCalibration camera = orvex::test::SlamCamera();
    std::vector<SlamPose> poses = {SlamPose::lookAt({0, 0, 0}, {0, 0.3, 4}),
                                   SlamPose::lookAt({0, 0, 0}, {-4, 0.3, 0.5}),
                                   SlamPose::lookAt({0.02, 0, 0}, {0.03, 0.3, 4})};

    orvex::test::TrueKeyframeMap fill(SLAMMap& map) const
    {
        orvex::test::TrueKeyframeMapOptions options;
        options.firstId = 5;
        options.cellSize = 32;
        return orvex::test::FillTrueKeyframeMap(map, room, camera, poses, options);
    }
};

class TrackingKeyframePruningFiles : public orvex::test::TempFolderTest
{
protected:
    TrackingKeyframePruningFiles() : TempFolderTest("pruning") {}
};

TEST_F(TrackingKeyframePruningFiles, DefaultsChangeNothingAndTracesAreWrittenOnlyWhenAsked)
{
    const ThreeViews views;
    for (const bool trace : {false, true})
    {
        SCOPED_TRACE(trace);
        const SLAMConfiguration configuration = Synchronous(trace);
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        SLAMMap* map = backend->mapStore().createMap();
        views.fill(*map);
        const std::string before = Holdings(*map);
        const uint32_t points = map->points.live();
        SmartPtr<RecordingListener> listener(new RecordingListener());
        {
            const WorkingFolder here(folder);
            ASSERT_TRUE(backend->commandInterface().pruneTrackingKeyframe(map->handle(), listener.get()));
        }
        EXPECT_EQ(listener->heard, "sfd");
        EXPECT_EQ(listener->result, 1);
        EXPECT_EQ(Holdings(*map), before);
        EXPECT_EQ(map->points.live(), points);
        // The first pick is kept; 7 sees what 5 sees, 6 another wall.
        ASSERT_EQ(listener->records.size(), 3u);
        std::string states;
        for (const PruneRecord& record : listener->records)
            states += std::to_string(record.handle.id) + ":" + std::to_string(record.state) + " ";
        const bool sevenFirst = listener->records[2].score > listener->records[0].score;
        EXPECT_EQ(states, sevenFirst ? "5:2 6:3 7:3 " : "5:3 6:3 7:2 ");
        for (const PruneRecord& record : listener->records)
            EXPECT_GT(record.score, 10.0f) << record.handle.id;

        const bool written = std::filesystem::exists(folder + "/trackingPruningOutput.txt");
        EXPECT_EQ(written, trace);
        EXPECT_EQ(std::filesystem::exists(folder + "/data.csv"), trace);
        EXPECT_EQ(std::filesystem::exists(folder + "/centre.csv"), trace);
        if (!trace)
            continue;
        EXPECT_EQ(ReadAll(folder + "/trackingPruningOutput.txt"),
                  sevenFirst ? "pruning tracking data\n1\n3\n5  0\n6  1\n7  1\n"
                             : "pruning tracking data\n1\n3\n5  1\n6  1\n7  0\n");
        MapCommandPruneTrackingKeyframe reference;
        ASSERT_TRUE(reference.scoreKeyframes(*map, false));
        char centre[96];
        std::snprintf(centre, sizeof(centre), "%f,%f,%f\n", reference.centroid[0], reference.centroid[1],
                      reference.centroid[2]);
        EXPECT_EQ(ReadAll(folder + "/centre.csv"), centre);
        std::string data;
        for (uint64_t i = 0; i < 3; ++i)
        {
            const PruneRecord& r = listener->records[i];
            const SlamVec3 at = views.poses[i].centre();
            char line[160];
            std::snprintf(line, sizeof(line), "%d,%d,%f,%f,%f,%f,%d\n", int(r.handle.id), r.observationCount,
                          r.score, float(at.x), float(at.y), float(at.z), r.state);
            data += line;
        }
        EXPECT_EQ(ReadAll(folder + "/data.csv"), data);
    }
}

TEST(TrackingKeyframePruning, MeasuresFindAKeyframesPatchesAgainWhereTheOtherSeesThem)
{
    const ThreeViews views;
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    views.fill(*map);
    const KeyframeHandle five = map->findKeyframe(KeyframeHandle::idOnly(5))->handle;
    const KeyframeHandle six = map->findKeyframe(KeyframeHandle::idOnly(6))->handle;
    const KeyframeHandle seven = map->findKeyframe(KeyframeHandle::idOnly(7))->handle;
    MapCommandPruneTrackingKeyframe command;
    PruneMatch alike, self, away;
    // Nearly the same view: most shared points found again, well matched;
    // a keyframe against itself matches almost perfectly.
    ASSERT_TRUE(command.measure(*map, seven, five, alike));
    EXPECT_GT(alike.count, 100);
    EXPECT_GT(alike.score, 110);
    ASSERT_TRUE(command.measure(*map, five, five, self));
    EXPECT_GT(self.count, alike.count / 2);
    EXPECT_GE(self.score, 120);
    EXPECT_GE(command.patchSearches, uint64_t(alike.count + self.count));
    // Another wall: few points are seen by both.
    ASSERT_TRUE(command.measure(*map, six, five, away));
    EXPECT_LT(away.count, 50);
    EXPECT_FALSE(command.covers(away, 1000));
    // The selection (which looks the kept keyframes' points up in a table)
    // decides as these measures (which scan each point's observations) do:
    // a dropped keyframe is covered by a kept one of a higher score, a kept
    // one by none.
    MapCommandPruneTrackingKeyframe selection;
    ASSERT_TRUE(selection.scoreKeyframes(*map, false));
    selection.selectKeyframes(*map);
    for (const PruneRecord& candidate : selection.records)
    {
        bool covered = false;
        for (const PruneRecord& kept : selection.records)
        {
            PruneMatch match;
            if (kept.state == PruneRecord::kKept && kept.score > candidate.score &&
                command.measure(*map, candidate.handle, kept.handle, match))
                covered = covered || command.covers(match, candidate.observationCount);
        }
        EXPECT_EQ(covered, candidate.state == PruneRecord::kDropped) << candidate.handle.id;
    }
    // A missing keyframe fails; a detached one has no patch to find.
    EXPECT_FALSE(command.measure(*map, KeyframeHandle::idOnly(99), five, away));
    EXPECT_FALSE(command.measure(*map, five, KeyframeHandle{0, 99}, away));
    map->findKeyframe(seven)->detach();
    ASSERT_TRUE(command.measure(*map, seven, five, away));
    EXPECT_EQ(away.count, 0);
    EXPECT_EQ(away.score, kNccInvalid);
    ASSERT_TRUE(command.measure(*map, five, seven, away));
    EXPECT_EQ(away.count, 0);
}

// The selection measures a candidate from what scoring read of its
// observations and points; measure reads the map. On two near views whose
// points have every status (normals of their own, of their viewing
// directions, or the one read before) and some invalid, both make the same
// searches: the same patches about the same centres.
TEST(TrackingKeyframePruning, TheSelectionsMeasuresSearchAsMeasuringTheMapDoes)
{
    ThreeViews views;
    views.poses.erase(views.poses.begin() + 1);
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    views.fill(*map);
    int32_t index = 0;
    const int32_t statuses[8] = {5, 3, 2, 4, 5, 0, 1, 5};
    map->points.forEach([&](const SmartPtr<MapPoint>& point) {
        point->status = statuses[index % 8];
        if (index % 13 == 6)
            point->valid = 0;
        ++index;
    });
    KitVector<PrunePatchSearch> selected, measured;
    MapCommandPruneTrackingKeyframe selection;
    selection.searchLog = &selected;
    ASSERT_TRUE(selection.scoreKeyframes(*map, false));
    ASSERT_EQ(selection.records.size(), 2u);
    selection.selectKeyframes(*map);
    const PruneRecord& first = selection.records[0], &second = selection.records[1];
    const bool firstKept = first.score > second.score;
    ASSERT_GT(std::min(first.score, second.score), 0.0f);
    MapCommandPruneTrackingKeyframe plain;
    plain.searchLog = &measured;
    PruneMatch match;
    ASSERT_TRUE(plain.measure(*map, firstKept ? second.handle : first.handle,
                              firstKept ? first.handle : second.handle, match));
    ASSERT_GT(measured.size(), 50u);
    ASSERT_EQ(selected.size(), measured.size());
    for (uint64_t i = 0; i < measured.size(); ++i)
    {
        ASSERT_TRUE(std::equal(selected[i].patch.pixels, selected[i].patch.pixels + 64, measured[i].patch.pixels)) << i;
        ASSERT_EQ(selected[i].centre.x, measured[i].centre.x) << i;
        ASSERT_EQ(selected[i].centre.y, measured[i].centre.y) << i;
        ASSERT_EQ(selected[i].image, measured[i].image) << i;
    }
}

TEST(TrackingKeyframePruning, PositionsAndNormalsThatAreNotFiniteNeitherCrashNorPrune)
{
    // A map read from a file may hold anything: points off at infinity or
    // NaN, normals of NaN, sightings far outside the image.
    const ThreeViews views;
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    views.fill(*map);
    MapCommandPruneTrackingKeyframe clean;
    ASSERT_TRUE(clean.scoreKeyframes(*map, false));
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    uint64_t n = 0;
    map->points.forEach([&](const SmartPtr<MapPoint>& point) {
        switch (n++ % 40)
        {
        case 0: point->position[0] = inf; break;
        case 1: point->position[1] = nan; break;
        case 2: point->normal[2] = nan; break;
        case 3: point->normal[0] = 1e30f; point->normal[1] = -1e30f; break;
        case 4:
            point->observations.forEach([&](Observation* o) {
                o->image[0] = 1e30f;
                o->image[1] = -1e30f;
            });
            break;
        case 5:
            point->observations.forEach([&](Observation* o) { o->image[0] = nan; });
            break;
        default: break;
        }
    });
    auto* command = new MapCommandPruneTrackingKeyframe();
    command->apply = true;
    command->map = map->handle();
    SmartPtr<RecordingListener> listener(new RecordingListener());
    command->setListener(listener.get());
    ASSERT_TRUE(backend->enqueueCommand(command, true));
    EXPECT_EQ(listener->result, 1);
    ASSERT_EQ(listener->records.size(), 3u);
    // The points that are not finite are not in the centroid: it stays near
    // the clean map's.
    MapCommandPruneTrackingKeyframe again;
    ASSERT_TRUE(again.scoreKeyframes(*map, false));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(std::isfinite(again.centroid[i]));
        EXPECT_NEAR(again.centroid[i], clean.centroid[i], 0.1f) << i;
    }
    // A keyframe that sees a point whose normal is NaN scores NaN: never
    // picked, it stays a candidate and keeps everything it has.
    for (const PruneRecord& record : listener->records)
    {
        SCOPED_TRACE(record.handle.id);
        const Keyframe* keyframe = map->findKeyframe(record.handle);
        ASSERT_NE(keyframe, nullptr);
        if (std::isnan(record.score))
        {
            EXPECT_EQ(record.state, PruneRecord::kCandidate);
            EXPECT_TRUE(keyframe->pyramid);
        }
        else
            EXPECT_NE(record.state, PruneRecord::kCandidate);
    }
}

TEST_F(TrackingKeyframePruningFiles, DroppedKeyframesAreDetachedOrErasedAndAnUnwritableReportFailsOnlyWithoutApply)
{
    const ThreeViews views;
    const SLAMConfiguration configuration = Synchronous(true);
    // The report's name taken by a folder: it cannot be created.
    std::filesystem::create_directory(folder + "/trackingPruningOutput.txt");
    const struct
    {
        bool apply, erase;
        int32_t result;
    } cases[] = {{false, false, -1}, {true, false, 1}, {true, true, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.apply << c.erase);
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        SLAMMap* map = backend->mapStore().createMap();
        views.fill(*map);
        std::vector<uint64_t> observations;
        map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { observations.push_back(k->activeObservations); });
        auto* command = new MapCommandPruneTrackingKeyframe();
        command->apply = c.apply;
        command->erase = c.erase;
        command->map = map->handle();
        SmartPtr<RecordingListener> listener(new RecordingListener());
        command->setListener(listener.get());
        {
            const WorkingFolder here(folder);
            ASSERT_TRUE(backend->enqueueCommand(command, true));
        }
        EXPECT_EQ(listener->result, c.result);
        ASSERT_EQ(listener->records.size(), 3u);
        uint32_t droppedCount = 0;
        for (uint64_t i = 0; i < 3; ++i)
        {
            const PruneRecord& record = listener->records[i];
            const bool dropped = record.state == PruneRecord::kDropped;
            droppedCount += dropped;
            EXPECT_EQ(record.keyframe == nullptr, c.apply && dropped) << record.handle.id;
            const Keyframe* keyframe = map->findKeyframe(KeyframeHandle::idOnly(record.handle.id));
            if (!c.apply || !dropped)
            {
                // Untouched.
                ASSERT_NE(keyframe, nullptr);
                EXPECT_TRUE(keyframe->pyramid);
                EXPECT_EQ(keyframe->activeObservations, observations[i]);
                continue;
            }
            if (c.erase)
            {
                EXPECT_EQ(keyframe, nullptr);
                continue;
            }
            // Detached: it stays without its images, and its observations
            // left its points.
            ASSERT_NE(keyframe, nullptr);
            EXPECT_FALSE(keyframe->pyramid);
            EXPECT_EQ(keyframe->activeObservations, 0u);
            uint64_t seen = 0;
            map->points.forEach(
                [&](const SmartPtr<MapPoint>& p) { seen += p->findObservation(keyframe->handle) != nullptr; });
            EXPECT_EQ(seen, 0u);
        }
        EXPECT_EQ(droppedCount, 1u);
        EXPECT_EQ(map->keyframes.liveCount(), c.apply && c.erase ? 2u : 3u);
    }
}

TEST(TrackingKeyframePruningRoad, PruningTheOrbitMapKeepsFewerKeyframesThatStillLocateEveryFrame)
{
    // The orbit's map as the keyframe commands build it: 40 keyframes, one
    // every fifth frame.
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(11);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    orvex::test::SlamKeyframeRoad road(room, camera, orbit.poses);
    ASSERT_TRUE(road.addKeyframes(40));

    auto* command = new MapCommandPruneTrackingKeyframe();
    command->apply = true;
    command->map = road.map();
    SmartPtr<RecordingListener> listener(new RecordingListener());
    command->setListener(listener.get());
    ASSERT_TRUE(road.backend().enqueueCommand(command, true));
    ASSERT_EQ(listener->result, 1);
    uint64_t kept = 0;
    for (const PruneRecord& record : listener->records)
        kept += record.state == PruneRecord::kKept;
    ASSERT_EQ(listener->records.size(), 40u);
    EXPECT_LE(kept, 24u);
    EXPECT_GE(kept, 1u);
    // Every keyframe still holding its images is a kept one; the dropped
    // ones were detached, and the map is whole.
    road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
            const bool keptOne =
                std::any_of(listener->records.begin(), listener->records.end(), [&](const PruneRecord& r) {
                    return r.handle == k->handle && r.state == PruneRecord::kKept;
                });
            EXPECT_EQ(bool(k->pyramid), keptOne) << k->handle.id;
        });
        EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
    });

    const orvex::test::PathLocation located = orvex::test::LocatePathFromMap(road, room, camera, orbit.poses, 5);
    ASSERT_EQ(located.lostFrame, -1);
    EXPECT_LT(located.worstDegrees, 0.5);
    EXPECT_LT(located.worstDistance, 0.01);
    std::printf("orbit: %llu of 40 keyframes kept; %zu frames located, worst %.3f degrees, %.2f mm, fewest %llu "
                "points\n",
                (unsigned long long)kept, orbit.poses.size(), located.worstDegrees, located.worstDistance * 1000,
                (unsigned long long)located.fewestPoints);
}
}
