/*
 * Builds small decoder trees in memory, serialises them with the database builder and checks how
 * they are read, loaded by model name and searched. The spec helpers make one-dimensional leaves
 * under interior nodes whose projection is all zero, so a leaf's distance depends on its mean and
 * variance and not on the features. Reader tests damage or truncate the bytes; search tests load
 * them into a decoder and call scoreTree with a drawn box. The last test covers cropping an image
 * to its ink.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "Tracking/TextDetection/Engine/DecoderTree.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

using namespace VRIX;
using orvex::textdb::TreeNodeSpec;

namespace
{
// The single input matches the one projection row of InteriorSpec, as the reader requires. With
// the default variance the divisor is 0.95 + 0.05 = 1, so a caller picks a leaf distance d by
// passing a mean of sqrt(d).
TreeNodeSpec LeafSpec(std::vector<std::pair<uint16_t, int32_t>> labels, float mean, float variance = 0.95f)
{
    TreeNodeSpec leaf;
    leaf.inputDim = 1;
    leaf.labels = std::move(labels);
    leaf.mean = {mean};
    leaf.variance = {variance};
    return leaf;
}

// An interior node of one projection row (all zero, so every vector
// projects on 0) over children at the given centres.
TreeNodeSpec InteriorSpec(int32_t inputDim, std::vector<TreeNodeSpec> children, std::vector<float> centres,
                          float radius = 10)
{
    TreeNodeSpec node;
    node.inputDim = inputDim;
    node.projDim = 1;
    node.projection.assign(static_cast<size_t>(inputDim), 0.0f);
    node.centres = std::move(centres);
    for (size_t i = 0; i < children.size(); ++i)
    {
        node.valueA.push_back(0);
        node.valueB.push_back(0);
        node.radius.push_back(radius);
        node.enabled.push_back(1);
    }
    // Moved only after the loop, which takes its count from children.size() to give the per-child
    // arrays one entry per child.
    node.children = std::move(children);
    return node;
}

std::vector<uint8_t> SimpleTree(int32_t inputDim = 256)
{
    return orvex::textdb::DecoderTreeBytes(InteriorSpec(inputDim, {LeafSpec({{'a', 3}}, 1)}, {0}));
}

// Copies bytes because a field may start at an unaligned offset. The caller must keep at + 4
// within the buffer.
void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t v)
{
    std::memcpy(bytes.data() + at, &v, 4);
}

// Ink is 0 on a background of 255, with a one-pixel margin: a 20 x 20 box holds 18 x 18 ink.
ByteImage Box(int32_t width, int32_t height)
{
    ByteImage image;
    ByteImage::create(image, width, height);
    image.fill(255);
    for (int32_t y = 1; y + 1 < height; ++y)
        for (int32_t x = 1; x + 1 < width; ++x)
            image.row(y)[x] = 0;
    return image;
}
}

// The reader's refusals: each fixture is a valid tree with one field
// changed; the Part's reader kept such trees and searched past their arrays.
TEST(TextDecoderTree, RefusesDamagedOrInconsistentTrees)
{
    const std::vector<uint8_t> good = SimpleTree();
    std::unique_ptr<DecoderTreeNode> root(DecoderTree::read(good.data(), good.size(), 256));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0]->labels[0].code, 'a');
    EXPECT_EQ(root->projection.stride, 256);

    // Offsets: header 4, root fields 4..23, projection 24.., childCount, centres...
    const size_t rootInput = 4, rootProj = 8, rootLabels = 20, childCount = 24 + 256 * 4;
    struct Case
    {
        const char* what;
        // Byte offset into the serialised tree. For the leaf's count, 1072 is where the leaf
        // starts, and 20 bytes of fields plus a 2-byte code come before the count, giving 1094.
        size_t at;
        int32_t value;
    } cases[] = {
        {"negative label count", rootLabels, -1},
        {"labels beyond the file", rootLabels, 0x7FFFFFFF},
        {"negative child count", childCount, -2},
        {"children beyond the file", childCount, 0x7FFFFFFF},
        {"a root that is a leaf", rootProj, 0},
        {"an interior input length that is not the kind's", rootInput, 255},
        {"a projection beyond the file", rootProj, 1 << 20},
        // The leaf starts at 4 + 20 + 1024 + 4 + 4 + 16; its first label's count 22 bytes in.
        {"a negative count of a leaf's character", 1072 + 22, -5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so that the one changed field is the sole reason for a refusal.
        std::vector<uint8_t> bytes = good;
        PutInt(bytes, c.at, c.value);
        EXPECT_EQ(DecoderTree::read(bytes.data(), bytes.size(), 256), nullptr);
    }
    // A header alone, and every truncation, are refused.
    for (size_t size = 0; size < good.size(); size += (size < 64 ? 1 : 97))
        EXPECT_EQ(DecoderTree::read(good.data(), size, 256), nullptr) << size;
    // The leaf's length must be the root's projection rows.
    const std::vector<uint8_t> wideLeaf = orvex::textdb::DecoderTreeBytes(
        InteriorSpec(256, {[] { TreeNodeSpec l = LeafSpec({{'a', 1}}, 0); l.inputDim = 2; l.mean = {0, 0}; l.variance = {1, 1}; return l; }()}, {0}));
    // The leaf's mean and variance also have two entries, so it is consistent in itself and only
    // disagrees with its parent's single row.
    EXPECT_EQ(DecoderTree::read(wideLeaf.data(), wideLeaf.size(), 256), nullptr);
}

// Nesting follows the file: it is read without recursion and refused past
// 64 levels.
TEST(TextDecoderTree, RefusesNestingBeyondSixtyFourLevels)
{
    // Wraps one leaf in the given number of interior nodes, so the leaf adds a level: chain(63) is
    // 64 deep and accepted, chain(64) is 65 deep and refused.
    auto chain = [](int levels) {
        TreeNodeSpec node = LeafSpec({{'z', 1}}, 0);
        for (int i = 0; i < levels; ++i)
            node = InteriorSpec(256, {node}, {0});
        return orvex::textdb::DecoderTreeBytes(node);
    };
    const std::vector<uint8_t> deepest = chain(63), deeper = chain(64);
    std::unique_ptr<DecoderTreeNode> root(DecoderTree::read(deepest.data(), deepest.size(), 256));
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(DecoderTree::read(deeper.data(), deeper.size(), 256), nullptr);
}

// The name 4transmeshr contains 4trans, so the longer kind has to win; otherwise the first case
// would be taken for 4trans and its 321-long tree would not fit. 4trans and 8trans share feature 0
// and its length of 256.
TEST(TextDecoderTree, LoadFindsTheKindInTheModelName)
{
    const std::vector<uint8_t> trans = SimpleTree(256), mesh = SimpleTree(321);
    const struct
    {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool loaded;
        // The kind and feature are not compared when the load is expected to fail.
        const char* kind;
        int32_t feature;
    } cases[] = {
        {"db_4transmeshr_x", &mesh, true, "4transmeshr", 1},
        {"db_4trans", &trans, true, "4trans", 0},
        {"db_8trans", &trans, true, "8trans", 0},
        {"db_words", &trans, false, "", -1},
        {"db_4transmeshr", &trans, false, "", -1},  // a tree of the other feature's length
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CharDecoderImpl decoder;
        EXPECT_EQ(decoder.load(KitString(c.name), c.bytes->data(), c.bytes->size()), c.loaded);
        ASSERT_EQ(decoder.treeCount(), c.loaded ? 1u : 0u);
        if (!c.loaded)
            continue;
        EXPECT_STREQ(decoder.trees[0]->kind.c_str(), c.kind);
        ASSERT_EQ(decoder.kindsInUse.size(), 1u);
        EXPECT_EQ(*decoder.kindsInUse.find(c.kind), c.feature);
    }
    CharDecoderImpl decoder;
    EXPECT_TRUE(decoder.load(KitString("one_4trans"), trans.data(), trans.size()));
    EXPECT_TRUE(decoder.load(KitString("two_4trans"), trans.data(), trans.size()));
    EXPECT_EQ(decoder.treeCount(), 2u);
    EXPECT_EQ(decoder.kindsInUse.size(), 1u);
    // Two models of one kind gave two trees but one kind in use. Unloading empties both
    // collections, while the three known kind names remain for later loads.
    decoder.unload();
    EXPECT_EQ(decoder.treeCount(), 0u);
    EXPECT_TRUE(decoder.kindsInUse.empty());
    EXPECT_EQ(decoder.kindNames.size(), 3u);
}

// Leaves met in the order of distances 10, 1.5 and 8: the second drops the
// first's labels (5 x 1.5 < 10), the third is too far (8 > 5 x 1.5).
TEST(TextDecoderTree, CloserLeavesSupersedeFartherOnes)
{
    // The projected vector is 0; leaf distance = mean^2 / (0.95 + 0.05).
    const TreeNodeSpec inner =
        InteriorSpec(256, {LeafSpec({{'b', 1}}, std::sqrt(1.5f)), LeafSpec({{'c', 5}}, std::sqrt(8.0f))}, {1.0f, 1.03f});
    // Leaf a has the highest count, 9, and is met first, yet b wins with a count of 1: distance
    // decides here, not count. The means are square roots of the wanted distances 10, 1.5 and 8.
    const std::vector<uint8_t> bytes =
        orvex::textdb::DecoderTreeBytes(InteriorSpec(256, {LeafSpec({{'a', 9}}, std::sqrt(10.0f)), inner}, {1.0f, 1.05f}));
    CharDecoderImpl decoder;
    ASSERT_TRUE(decoder.load(KitString("t_4trans"), bytes.data(), bytes.size()));
    const float features[256] = {};
    const struct
    {
        int32_t width, height;
        float factor;
    } aspects[] = {{20, 20, 1.0f}, {40, 20, 4.0f}, {10, 20, 0.64f}};
    for (const auto& a : aspects)
    {
        CharCandidates candidates;
        const float score = decoder.scoreTree(*decoder.trees[0], Box(a.width, a.height), features, candidates);
        // The box's shape scales the returned score but not the choice of label: 40 x 20 gives 1.5
        // x 4 = 6, and 10 x 20 gives 1.5 x 0.64 = 0.96. The tolerance absorbs the rounding of the
        // square roots.
        EXPECT_NEAR(score, 1.5f * a.factor, 1e-4f);
        ASSERT_EQ(candidates.labels.size(), 1u);
        EXPECT_EQ(candidates.labels[0].code, 'b');
    }
}

// A child of radius 0 is entered only when the projection lies on its centre.
TEST(TextDecoderTree, ZeroRadiusAdmitsOnlyTheCentre)
{
    for (float centre : {0.0f, 0.001f})
    {
        const std::vector<uint8_t> bytes =
            orvex::textdb::DecoderTreeBytes(InteriorSpec(256, {LeafSpec({{'q', 2}}, 0)}, {centre}, 0));
        CharDecoderImpl decoder;
        ASSERT_TRUE(decoder.load(KitString("r_4trans"), bytes.data(), bytes.size()));
        const float features[256] = {};
        CharCandidates candidates;
        // The leaf's mean is 0, so reaching it scores 0. With the centre at 0.001 no leaf is
        // reached, the candidates stay empty and the score is 1000.
        const float score = decoder.scoreTree(*decoder.trees[0], Box(20, 20), features, candidates);
        EXPECT_EQ(candidates.labels.size(), centre == 0 ? 1u : 0u);
        EXPECT_FLOAT_EQ(score, centre == 0 ? 0.0f : 1000.0f);
    }
}

TEST(TextCropToInk, CropsToTheInkBoxOrRefusesThinInk)
{
    ByteImage image;
    ByteImage::create(image, 10, 8);
    image.fill(255);
    // Two corner pixels span the box: columns 3 to 6 and rows 2 to 5, both ends included, make 4 x
    // 4. The crop replaces the image, so these pixels end up at (0, 0) and (3, 3).
    image.row(2)[3] = image.row(5)[6] = 0;
    ASSERT_TRUE(CropToInk(image));
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 4);
    EXPECT_EQ(image.row(0)[0], 0);
    EXPECT_EQ(image.row(3)[3], 0);

    ByteImage line;
    ByteImage::create(line, 10, 8);
    line.fill(255);
    for (int32_t y = 1; y < 7; ++y)
        line.row(y)[4] = 0;  // one column wide
    // Six rows of ink do not make up for a width of one, and a refusal leaves the image at its old
    // width.
    EXPECT_FALSE(CropToInk(line));
    EXPECT_EQ(line.width, 10);
    ByteImage blank;
    ByteImage::create(blank, 5, 5);
    blank.fill(255);
    EXPECT_FALSE(CropToInk(blank));
}
