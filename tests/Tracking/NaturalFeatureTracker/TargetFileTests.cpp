// The binary target files: keypoint files and the two part files in both
// versions (payload sizes, trailers, quantised decoding), counts that would
// wrap 32 bits or promise more bytes than the file holds, keypoints to
// features, and the orientation index of a curved part.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/DetectorMemoryFiles.h"
#include "tests/support/TargetFileBytes.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::KeypointFileBytes;
using orvex::test::KeypointFileOptions;
using orvex::test::KitBytesFile;
using orvex::test::PartFileBytes;
using orvex::test::PartFileOptions;

bool ReadKeypoints(const std::vector<uint8_t>& bytes, KitVector<Keypoint16>& out)
{
    KitBytesFile file(bytes);
    return readKeypointFile(file.get(), out);
}

bool ReadFeatures(const std::vector<uint8_t>& bytes, KitVector<TargetFeature>& out)
{
    KitBytesFile file(bytes);
    return readTargetFeatureFile(file.get(), out);
}

std::vector<float> FeatureRecords(int n)
{
    std::vector<float> records;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 14; ++k)
            records.push_back(static_cast<float>(i * 14 + k) * 0.25f - 3.0f);
    return records;
}
}

TEST(TargetFiles, KeypointFileVariants)
{
    const std::vector<uint16_t> two = {3, 4, 500, 65535};
    struct Case
    {
        const char* what;
        KeypointFileOptions options;
        std::vector<uint16_t> keypoints;
        bool reads;
    };
    auto with = [](auto change) {
        KeypointFileOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"plain", {}, two, true},
        {"no keypoints", {}, {}, true},
        {"version 0", with([](auto& o) { o.version = 0; }), two, true},
        {"version 7", with([](auto& o) { o.version = 7; }), two, true},
        {"trailer tail not zero", with([](auto& o) { o.trailerTail = 0xdeadbeef; }), two, true},
        {"payload 4n + 4", with([](auto& o) { o.payloadSize = 12; }), two, false},
        {"wrong magic", with([](auto& o) { o.magic = "BXPLANX"; }), two, false},
        {"wrong trailer", with([](auto& o) { o.trailerMagic = "BXNPLAN"; }), two, false},
        {"no trailer", with([](auto& o) { o.withTrailer = false; }), two, false},
        {"count beyond the bytes", with([](auto& o) { o.count = 3; }), two, false},
        // 4 x 0x40000001 wraps to 4 in 32 bits: the payload word "matches".
        {"count wrapping 32 bits", with([](auto& o) { o.count = 0x40000001; o.payloadSize = 4; }), two, false},
        {"largest count", with([](auto& o) { o.count = 0xffffffff; o.payloadSize = 0xfffffffc; }), two, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int32_t blocks = LiveBlockCount();
        KitVector<Keypoint16> keypoints;
        keypoints.resize(5);
        EXPECT_EQ(ReadKeypoints(KeypointFileBytes(c.keypoints, c.options), keypoints), c.reads);
        if (c.reads)
        {
            ASSERT_EQ(keypoints.size(), c.keypoints.size() / 2);
            for (uint64_t i = 0; i < keypoints.size(); ++i)
            {
                EXPECT_EQ(keypoints[i].x, c.keypoints[2 * i]);
                EXPECT_EQ(keypoints[i].y, c.keypoints[2 * i + 1]);
            }
        }
        else
            EXPECT_TRUE(keypoints.empty());
        keypoints.clear();
        EXPECT_EQ(LiveBlockCount(), blocks);
    }
    KitVector<Keypoint16> keypoints;
    EXPECT_FALSE(ReadKeypoints({'B', 'X', 'P', 'L'}, keypoints));
    EXPECT_FALSE(readKeypointFile(nullptr, keypoints));
}

TEST(TargetFiles, KeypointsMapOntoTheTargetPlane)
{
    // A 101 x 51 image: the centre pixel (50, 25) is the origin.
    KitVector<Keypoint16> keypoints;
    keypoints.pushBack({50, 25});
    keypoints.pushBack({0, 0});
    const float image[2] = {101, 51}, target[2] = {2.02f, 0.51f};
    const float a = target[0] / image[0], b = target[1] / image[1];
    KitVector<TargetFeature> features;
    EXPECT_FALSE(keypointsToFeatures(image, keypoints, target, features, nullptr)) << "no room reserved";
    features.reserve(2);
    ASSERT_TRUE(keypointsToFeatures(image, keypoints, target, features, nullptr));
    ASSERT_EQ(features.size(), 2u);
    EXPECT_FLOAT_EQ(features[0].P[0], 0.0f);
    EXPECT_FLOAT_EQ(features[0].P[1], 0.0f);
    EXPECT_FLOAT_EQ(features[1].P[0], -50 * a);
    EXPECT_FLOAT_EQ(features[1].P[1], 25 * b);
    EXPECT_EQ(features[1].u, 0.0f);
    EXPECT_FLOAT_EQ(features[1].axisU[0], a);
    EXPECT_FLOAT_EQ(features[1].axisV[1], b);
    EXPECT_EQ(features[1].normal[2], 1.0f);
    const float flat[2] = {2, 0};
    EXPECT_FALSE(keypointsToFeatures(image, keypoints, flat, features, nullptr));
    KitVector<Keypoint16> none;
    ASSERT_TRUE(keypointsToFeatures(image, none, target, features, nullptr));
    EXPECT_TRUE(features.empty());
}

TEST(TargetFiles, FeatureFileVersionsPayloadsAndTrailers)
{
    const std::vector<float> three = FeatureRecords(3);
    struct Case
    {
        const char* what;
        PartFileOptions options;
        std::vector<float> records;
        bool reads;
    };
    auto with = [](auto change) {
        PartFileOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"version 1", {}, three, true},
        {"version 2, payload 116", with([](auto& o) { o.version = 2; }), three, true},
        {"version 2 without offsets (84)", with([](auto& o) { o.version = 2; o.withQuantisation = false; }), three,
         false},
        {"version 1, none", {}, {}, true},
        {"version 2, none", with([](auto& o) { o.version = 2; }), {}, true},
        {"version 3", with([](auto& o) { o.version = 3; }), three, false},
        {"payload one short", with([](auto& o) { o.payloadSize = 56 * 3 - 1; }), three, false},
        {"wrong trailer", with([](auto& o) { o.trailerMagic = "BXPLANT"; }), three, false},
        {"no trailer", with([](auto& o) { o.withTrailer = false; }), three, false},
        // 56 x 0x4924925 wraps to 24 in 32 bits.
        {"count wrapping 32 bits", with([](auto& o) { o.count = 0x4924925; o.payloadSize = 24; }), three, false},
        {"count beyond the bytes", with([](auto& o) { o.count = 4; o.payloadSize = 56 * 4; }), three, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        KitVector<TargetFeature> features;
        EXPECT_EQ(ReadFeatures(PartFileBytes(14, c.records, {}, c.options), features), c.reads);
        if (!c.reads)
        {
            EXPECT_TRUE(features.empty());
            continue;
        }
        ASSERT_EQ(features.size(), c.records.size() / 14);
        const float* values = features.empty() ? nullptr : &features[0].u;
        // Quantised: within half a step of each group's range.
        const float tolerance = c.options.version == 2 ? 0.002f : 0.0f;
        for (uint64_t i = 0; i < c.records.size(); ++i)
            EXPECT_NEAR(values[i], c.records[i], tolerance) << i;
    }
}

TEST(TargetFiles, QuantisedValuesDecodeOverTheirGroup)
{
    // Group 0 with offset -1 and scale 2: 65535 is 1.0, 0 is -1.0.
    std::vector<uint8_t> bytes{'B', 'X', 'N', 'P', 'L', 'A', 'N', 2};
    orvex::test::PutU32(bytes, 28 + 32);
    orvex::test::PutU32(bytes, 1);
    const float quantisation[8] = {-1, 0, 10, 0, 2, 0, 4, 0};
    for (float v : quantisation)
        orvex::test::PutFloat(bytes, v);
    const uint16_t raw[14] = {65535, 0, 0, 0, 0, 65535, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint16_t q : raw)
    {
        bytes.push_back(static_cast<uint8_t>(q));
        bytes.push_back(static_cast<uint8_t>(q >> 8));
    }
    orvex::test::PutTrailer(bytes, "BXNPLAN", 7);
    KitVector<TargetFeature> features;
    ASSERT_TRUE(ReadFeatures(bytes, features));
    EXPECT_EQ(features[0].u, 1.0f);
    EXPECT_EQ(features[0].v, -1.0f);
    EXPECT_EQ(features[0].axisU[0], 14.0f);
    EXPECT_EQ(features[0].axisU[1], 10.0f);
}

namespace
{
// The bytes of a memory file seen only through the stream interface, as an
// archive member is: readers then take them block by block.
class StreamOnly : public KitInputFile
{
public:
    explicit StreamOnly(KitInputFile* inner) : m_Inner(inner) {}
    bool close() override { return true; }
    uint64_t size() override { return m_Inner->size(); }
    bool seek(uint64_t offset) override { return m_Inner->seek(offset); }
    uint64_t tell() override { return m_Inner->tell(); }
    uint64_t read(void* buffer, uint64_t count) override { return m_Inner->read(buffer, count); }
    StoragePath name() override { return m_Inner->name(); }
    bool isValid() override { return true; }
    bool isEOF() override { return m_Inner->isEOF(); }

private:
    KitInputFile* m_Inner;
};
}

TEST(TargetFiles, QuantisedFilesDecodeAlikeInMemoryAndAsAStream)
{
    // 601 records: two whole blocks of 256 and a part block that ends on a
    // record no vector step covers, for both record widths.
    for (uint32_t words : {14u, 17u})
    {
        SCOPED_TRACE(words);
        std::vector<float> records;
        for (int i = 0; i < 601 * static_cast<int>(words); ++i)
            records.push_back(static_cast<float>((i * 37) % 1001) * 0.01f - 5.0f);
        const std::vector<float> frame(words == 17 ? 19 : 0, 1.0f);
        PartFileOptions options;
        options.version = 2;
        const std::vector<uint8_t> bytes = PartFileBytes(words, records, frame, options);
        KitBytesFile inMemory(bytes), streamed(bytes);
        StreamOnly stream(streamed.get());
        std::vector<float> fromMemory, fromStream;
        if (words == 14)
        {
            KitVector<TargetFeature> a, b;
            ASSERT_TRUE(readTargetFeatureFile(inMemory.get(), a));
            ASSERT_TRUE(readTargetFeatureFile(&stream, b));
            fromMemory.assign(&a[0].u, &a[0].u + a.size() * words);
            fromStream.assign(&b[0].u, &b[0].u + b.size() * words);
        }
        else
        {
            TargetEdgelList a, b;
            ASSERT_TRUE(readTargetEdgelFile(inMemory.get(), a, nullptr));
            ASSERT_TRUE(readTargetEdgelFile(&stream, b, nullptr));
            fromMemory.assign(&a[0].u, &a[0].u + a.size() * words);
            fromStream.assign(&b[0].u, &b[0].u + b.size() * words);
        }
        ASSERT_EQ(fromMemory.size(), records.size());
        ASSERT_EQ(fromStream.size(), records.size());
        for (uint64_t i = 0; i < records.size(); ++i)
        {
            ASSERT_EQ(fromMemory[i], fromStream[i]) << i;
            ASSERT_NEAR(fromMemory[i], records[i], 0.002f) << i;
        }
        // Both readers stop after the trailer.
        EXPECT_TRUE(inMemory.get()->isEOF());
        EXPECT_TRUE(stream.isEOF());
    }
}

TEST(TargetFiles, OrientationIndexBinsAndRunningCounts)
{
    KitVector<TargetFeature> features;
    // (1, 0): pi/2, bin 45; (-1, 0): -pi/2, bin 134; (0, -1): pi, bin 90;
    // just below 0 turns to 6.283 exactly: clamped into bin 179.
    const float points[4][2] = {{1, 0}, {-1, 0}, {0, -1}, {-1e-7f, 1}};
    for (const auto& p : points)
    {
        TargetFeature f{};
        f.P[0] = p[0];
        f.P[1] = p[1];
        features.pushBack(f);
    }
    KitVector<FeatureOrientation> orientations;
    KitVector<int32_t> histogram;
    buildOrientationIndex(features, orientations, histogram);
    ASSERT_EQ(histogram.size(), 180u);
    EXPECT_EQ(histogram[44], 0);
    EXPECT_EQ(histogram[45], 1);
    EXPECT_EQ(histogram[89], 1);
    EXPECT_EQ(histogram[90], 2);
    EXPECT_EQ(histogram[133], 2);
    EXPECT_EQ(histogram[134], 3);
    EXPECT_EQ(histogram[178], 3);
    EXPECT_EQ(histogram[179], 4);
    ASSERT_EQ(orientations.size(), 4u);
    const int32_t order[4] = {1, 3, 0, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(orientations[static_cast<uint64_t>(i)].index, order[i]);
}
}
