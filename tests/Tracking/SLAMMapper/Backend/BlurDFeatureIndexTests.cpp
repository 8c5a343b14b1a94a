// The BlurD place index on rendered frames of the room, with a vocabulary
// tree made at test time by k-means over the BlurD descriptors of the
// room's textures: indexing, queries at the threshold's ends, removal,
// refusals, a missing or unusable tree file, and reset.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "Tracking/SLAMMapper/PlaceIndex/BlurDFeatureIndex.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TempFolderTest.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;
using Feature = BlurDFeatureIndex::BlurDFeature;

namespace
{
// Builds the tree on the first call and keeps it for the whole test program, so the k-means runs
// once however many tests ask. Callers share it and must not expect one of their own.
const orvex::test::BlurDTreeFile& BlurDSceneTree()
{
    static const orvex::test::BlurDTreeFile tree =
        orvex::test::KMeansBlurDTree(orvex::test::SceneTextureBlurDDescriptors(3), 8, 2, 11);
    return tree;
}

// Owns the rendered pixels that view() only points into, so the frame must outlive each view taken
// of it.
struct BlurDFrame
{
    ImageBuffer image;
    // BlurDImage is given no stride, so this is right only while the rows are packed, that is
    // while stride equals width.
    BlurDImage view() const { return {image.pixels(), image.width(), image.height()}; }
};

// The same calibration renders the frames and is passed to addKeyframe, which keeps pixels and
// normalised coordinates consistent.
const CameraCalibration& BlurDCamera()
{
    static const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    return camera;
}

// Both frames are rendered on the first call, whichever is asked for. The argument must be 0 or 1,
// as it indexes the array unchecked. Frame 0 is seen from the default pose, frame 1 from a moved
// and turned one.
const BlurDFrame& BlurDRoomFrame(int which)
{
    static const BlurDFrame frames[2] = {
        {orvex::test::RenderGrey(orvex::test::SlamScene::Room(3), BlurDCamera(), SlamPose())},
        {orvex::test::RenderGrey(orvex::test::SlamScene::Room(3), BlurDCamera(),
                                 SlamPose::lookAt(SlamVec3{0.4, -0.1, 0.2}, SlamVec3{-0.5, 0.6, 3.0}))},
    };
    return frames[which];
}

// Adds up the entries leaf by leaf, so features without a leaf are not counted, and an index with
// no tree gives 0.
uint64_t BlurDEntriesFiled(BlurDFeatureIndex& index)
{
    uint64_t sum = 0;
    for (uint32_t leaf = 0; leaf < index.leafCount(); ++leaf)
        sum += index.leafEntryCount(leaf);
    return sum;
}
}

class BlurDFeatureIndexes : public orvex::test::TempFolderTest
{
protected:
    BlurDFeatureIndexes() : TempFolderTest("blurd") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        treePath = folder + "/tree.ukm";
        // A fatal failure here keeps the test body from running, so no test starts without its
        // tree file.
        ASSERT_TRUE(orvex::test::WriteBlurDTreeFile(treePath, BlurDSceneTree()));
        configuration.blurD.treeFile = StoragePath(treePath.c_str(), kStorageFull);
    }

    std::string treePath;
    SLAMConfiguration configuration;
    BlurDDetectorSettings settings;
};

TEST_F(BlurDFeatureIndexes, IndexesKeyframesUnderTheirLeavesAndFindsThemAgain)
{
    // The queries below visit at most 20 leaves, so the tree needs more than that for the limit to
    // matter.
    ASSERT_GT(BlurDSceneTree().leaves.size(), 20u);
    SmartPtr<BlurDFeatureIndex> index(new BlurDFeatureIndex(&configuration));
    ASSERT_TRUE(index->loadTree());
    EXPECT_EQ(index->leafCount(), BlurDSceneTree().leaves.size());
    EXPECT_EQ(index->queryMode(), 1);
    EXPECT_EQ(index->queryParameters().search.maxLeaves, 20u);
    const BlurDImage image = BlurDRoomFrame(0).view();
    ASSERT_EQ(BlurDRoomFrame(0).image.stride(), image.width);  // packed rows
    // The key holds the keyframe's slot in its low half and its tag in the high half: 0x00020005
    // is slot 5, tag 2.
    ASSERT_TRUE(index->addKeyframe(image, 0x00020005u, BlurDCamera(), settings));
    KitVector<Feature> features;
    ASSERT_TRUE(index->keyframeFeatures(0x00020005u, features));
    const uint64_t n = features.size();
    ASSERT_GT(n, 30u);
    // The default settings allow one feature per 400 pixels, rounded down: a 320 x 240 image would
    // give at most 76800 / 400 = 192.
    EXPECT_LE(n, uint64_t(image.width * image.height / 400));
    EXPECT_EQ(index->featuresIndexed(), int32_t(n));
    EXPECT_EQ(index->keyframesIndexed(), 1);
    EXPECT_EQ(BlurDEntriesFiled(*index), n);
    for (uint64_t i = 0; i < n; ++i)
    {
        const Feature& f = features[i];
        EXPECT_EQ(f.index, int32_t(i));
        EXPECT_EQ(f.keyframe, 0x00020005u);
        EXPECT_LT(f.leaf, index->leafCount());
        EXPECT_NEAR(f.nx, (f.x - BlurDCamera().principalX) / BlurDCamera().focalX, 1e-5f);
        EXPECT_NEAR(f.ny, (f.y - BlurDCamera().principalY) / BlurDCamera().focalY, 1e-5f);
        // No track has claimed the feature yet, so both halves of its link hold the invalid value.
        EXPECT_EQ(f.pointSlot, BlurDFeatureIndex::kInvalidHalf);
        EXPECT_EQ(f.pointId, BlurDFeatureIndex::kInvalidHalf);
        // The stored factor scales the descriptor to length 1. Components 3 and 4 alone would sum
        // to 25 and give 1 / 5 = 0.2.
        double sum = 0;
        for (int8_t v : f.descriptor)
            sum += double(v) * v;
        EXPECT_NEAR(f.reciprocalNorm, 1.0 / std::sqrt(sum), 1e-6);
    }
    // Each feature finds itself among the candidates at a small threshold;
    // threshold 0 accepts nothing and one above 4 every candidate.
    uint64_t selfFound = 0;
    for (const Feature& f : features)
    {
        KitVector<Feature> near, none, all, beyond;
        ASSERT_TRUE(index->query(f, near, 1e-4f));
        // A feature counts only when both keyframe and index match, so a similar descriptor
        // elsewhere cannot stand in for it.
        for (const Feature& g : near)
            selfFound += g.keyframe == f.keyframe && g.index == f.index ? 1 : 0;
        // Even an identical descriptor must not pass here, so a distance has to be below the
        // threshold, not equal to it.
        index->query(f, none, 0.0f);
        EXPECT_EQ(none.size(), 0u);
        // Two unit vectors are at most 4 apart in squared distance, when they point opposite ways.
        // A threshold just above that must therefore accept as many as the largest float does.
        index->query(f, all, 4.0001f);
        index->query(f, beyond, std::numeric_limits<float>::max());
        EXPECT_EQ(all.size(), beyond.size());
        EXPECT_GE(all.size(), near.size());
    }
    EXPECT_EQ(selfFound, n);
    // The count asked for caps the features.
    BlurDDetectorSettings sparse;
    // Dividing the image by this area gives 40.5, which truncates to 40. The half keeps float
    // rounding from tipping the count to 39 or 41.
    sparse.areaPerFeature = float(image.width * image.height) / 40.5f;
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(1).view(), 9, BlurDCamera(), sparse));
    KitVector<Feature> few;
    ASSERT_TRUE(index->keyframeFeatures(9, few));
    EXPECT_LE(few.size(), 40u);
    EXPECT_GT(few.size(), 0u);
    // However small the area, never more than the 2000 the buffer holds.
    BlurDDetectorSettings dense;
    // One pixel per feature asks for as many features as the image has pixels, so the buffer's
    // size becomes the limit.
    dense.areaPerFeature = 1.0f;
    // The same image is accepted again because only the key decides whether an add is a repeat.
    ASSERT_TRUE(index->addKeyframe(image, 10, BlurDCamera(), dense));
    KitVector<Feature> many;
    ASSERT_TRUE(index->keyframeFeatures(10, many));
    EXPECT_LE(many.size(), 2000u);
    EXPECT_GE(many.size(), n);
}

TEST_F(BlurDFeatureIndexes, RefusesASecondAddAndAreasOfZeroOrLess)
{
    SmartPtr<BlurDFeatureIndex> index(new BlurDFeatureIndex(&configuration));
    ASSERT_TRUE(index->loadTree());
    // NaN compares false with everything, so a plain "area <= 0" check would let it through; it
    // has to be refused as well.
    for (float area : {0.0f, -400.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        BlurDDetectorSettings bad;
        bad.areaPerFeature = area;
        EXPECT_FALSE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), bad)) << area;
    }
    // Missing pixels with a good size, then good pixels with no width: either one alone is enough
    // for a refusal.
    EXPECT_FALSE(index->addKeyframe({nullptr, 320, 240}, 1, BlurDCamera(), settings));
    EXPECT_FALSE(index->addKeyframe({BlurDRoomFrame(0).image.pixels(), 0, 240}, 1, BlurDCamera(), settings));
    EXPECT_EQ(index->keyframesIndexed(), 0);
    EXPECT_EQ(BlurDEntriesFiled(*index), 0u);
    // Key 1 was used in each refused call, so this add succeeds only if those calls left nothing
    // under it.
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), settings));
    KitVector<Feature> first, after;
    ASSERT_TRUE(index->keyframeFeatures(1, first));
    const uint64_t filed = BlurDEntriesFiled(*index);
    // The key holds features: refused, even with another image.
    EXPECT_FALSE(index->addKeyframe(BlurDRoomFrame(1).view(), 1, BlurDCamera(), settings));
    ASSERT_TRUE(index->keyframeFeatures(1, after));
    ASSERT_EQ(after.size(), first.size());
    // Comparing whole structs byte by byte also catches a changed leaf or track link, not just a
    // moved position.
    for (uint64_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(std::memcmp(&after[i], &first[i], sizeof(Feature)), 0);
    EXPECT_EQ(BlurDEntriesFiled(*index), filed);
    EXPECT_EQ(index->keyframesIndexed(), 1);
    EXPECT_EQ(index->featuresIndexed(), int32_t(first.size()));
}

TEST_F(BlurDFeatureIndexes, RemovalUnfilesOneKeyframeAndLetsItComeBack)
{
    SmartPtr<BlurDFeatureIndex> index(new BlurDFeatureIndex(&configuration));
    ASSERT_TRUE(index->loadTree());
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), settings));
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(1).view(), 2, BlurDCamera(), settings));
    KitVector<Feature> one, two;
    ASSERT_TRUE(index->keyframeFeatures(1, one));
    ASSERT_TRUE(index->keyframeFeatures(2, two));
    EXPECT_EQ(BlurDEntriesFiled(*index), one.size() + two.size());
    EXPECT_TRUE(index->removeKeyframe(1));
    // Removing an unknown key counts as success, so callers need not check first whether a
    // keyframe was indexed.
    EXPECT_TRUE(index->removeKeyframe(77));  // never added
    EXPECT_EQ(BlurDEntriesFiled(*index), two.size());
    // The failed read must leave the list as it was, since its size is used again below for the
    // expected total.
    EXPECT_FALSE(index->keyframeFeatures(1, one));
    // Every candidate left is keyframe 2's, and each of its features is
    // still found (the entries moved into removed ones' places are intact).
    for (const Feature& f : two)
    {
        KitVector<Feature> found;
        // A threshold of 5 lies above the largest distance, so any entry of keyframe 1 left in the
        // visited leaves would show up.
        index->query(f, found, 5.0f);
        bool self = false;
        for (const Feature& g : found)
        {
            EXPECT_EQ(g.keyframe, 2u);
            self = self || g.index == f.index;
        }
        EXPECT_TRUE(self);
    }
    // The counts are of additions.
    EXPECT_EQ(index->keyframesIndexed(), 2);
    // Removal frees the key, so the same keyframe can be added again. The count then reaches 3
    // though only two keyframes are present.
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), settings));
    EXPECT_EQ(BlurDEntriesFiled(*index), one.size() + two.size());
    EXPECT_EQ(index->keyframesIndexed(), 3);
}

TEST_F(BlurDFeatureIndexes, WithoutAUsableTreeFileFeaturesHaveNoLeafAndQueriesFindNothing)
{
    struct Case
    {
        const char* name;
        std::string path;
        std::vector<uint8_t> bytes;  // written to the path unless empty
    };
    std::vector<uint8_t> corrupt = orvex::test::WriteBlurDTree(BlurDSceneTree());
    // One changed byte leaves the size and the rest of a good file intact, so the refusal must
    // come from checking the contents.
    corrupt[7] = 8;  // kind
    const Case cases[] = {
        {"missing", folder + "/absent.ukm", {}},
        {"a folder", folder, {}},
        {"corrupt", folder + "/corrupt.ukm", corrupt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
        {
            std::FILE* file = std::fopen(c.path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
            std::fclose(file);
        }
        // Replaces the good path from SetUp, and has to come before the index is built from the
        // configuration.
        configuration.blurD.treeFile = StoragePath(c.path.c_str(), kStorageFull);
        SmartPtr<BlurDFeatureIndex> index(new BlurDFeatureIndex(&configuration));
        EXPECT_FALSE(index->loadTree());
        EXPECT_EQ(index->leafCount(), 0u);
        // A failed load does not block indexing: features are still detected and stored, only not
        // filed under a leaf.
        ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), settings));
        KitVector<Feature> features, found;
        ASSERT_TRUE(index->keyframeFeatures(1, features));
        for (const Feature& f : features)
            EXPECT_EQ(f.leaf, DescriptorSearchTree::kNoLeaf);
        // True here means the query ran, not that it matched anything; callers must look at the
        // list's size.
        EXPECT_TRUE(index->query(features[0], found, 5.0f));
        EXPECT_EQ(found.size(), 0u);
        EXPECT_TRUE(index->removeKeyframe(1));
    }
    // A null configuration is accepted by the constructor, and loading then fails instead of
    // reading through it.
    BlurDFeatureIndex unconfigured(nullptr);
    EXPECT_FALSE(unconfigured.loadTree());
}

TEST_F(BlurDFeatureIndexes, ResetDropsEverythingAndReloadsTheTree)
{
    SmartPtr<BlurDFeatureIndex> index(new BlurDFeatureIndex(&configuration));
    ASSERT_TRUE(index->loadTree());
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), settings));
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(1).view(), 2, BlurDCamera(), settings));
    // Unlike removal, a reset also returns the addition counts to 0. No loadTree call follows, so
    // the leaves seen below come from the reset itself.
    index->reset();
    EXPECT_EQ(index->keyframesIndexed(), 0);
    EXPECT_EQ(index->featuresIndexed(), 0);
    KitVector<Feature> features;
    EXPECT_FALSE(index->keyframeFeatures(1, features));
    EXPECT_EQ(index->leafCount(), BlurDSceneTree().leaves.size());
    EXPECT_EQ(BlurDEntriesFiled(*index), 0u);
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), settings));
    ASSERT_TRUE(index->keyframeFeatures(1, features));
    EXPECT_EQ(BlurDEntriesFiled(*index), features.size());
    // The file gone: the reset leaves an empty tree.
    std::filesystem::remove(treePath);
    // The tree is read from disk again rather than kept, so a reset after the file has gone loses
    // the leaves.
    index->reset();
    EXPECT_EQ(index->leafCount(), 0u);
    ASSERT_TRUE(index->addKeyframe(BlurDRoomFrame(0).view(), 1, BlurDCamera(), settings));
    ASSERT_TRUE(index->keyframeFeatures(1, features));
    EXPECT_EQ(features[0].leaf, DescriptorSearchTree::kNoLeaf);
}
