/*
 * Builds region trees by hand and checks how consuming, sorting and boxing change them. One test
 * marks nodes above and below the middle of a very long chain and reads the result from each
 * node's consumed flag and its region's variation, which drops to 0. The other sorts node pointers
 * and turns packed pixel coordinates into bounding boxes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Tracking/TextClassification/RegionTree.h"

using namespace VRIX;

TEST(RegionTree, ConsumesAncestorsAndDescendantsOfDeepTrees)
{
    // A chain as deep as the flood's region limit, then a branching node:
    // consuming walks it without recursion (the Part recursed).
    const int depth = 11000;
    // Variations start at 100, so a 0 read later can only come from consuming.
    std::vector<RegionInfo> infos(depth + 3);
    for (size_t i = 0; i < infos.size(); ++i)
        infos[i].variation = static_cast<uint32_t>(100 + i);
    auto* root = new RegionTreeNode();
    root->region = &infos[0];
    RegionTreeNode* tip = root;
    for (int i = 1; i < depth; ++i)
    {
        auto* child = new RegionTreeNode();
        child->region = &infos[i];
        tip->appendChild(child);
        tip = child;
    }
    auto* a = new RegionTreeNode();
    auto* b = new RegionTreeNode();
    // The last chain node holds infos[depth - 1], so the two leaves take the next two entries.
    a->region = &infos[depth];
    b->region = &infos[depth + 1];
    tip->appendChild(a);
    tip->appendChild(b);
    EXPECT_EQ(tip->childCount, 2);

    // After 5500 steps down first children, middle holds infos[5500], with ancestors and
    // descendants on both sides.
    RegionTreeNode* middle = root;
    for (int i = 0; i < depth / 2; ++i)
        middle = middle->children.first()->item;
    // Set by hand on the grandparent, so that only the parent is left to consume and the root
    // keeps its variation of 100.
    middle->parent->parent->consumed = 1;  // the walk up stops there
    RegionTreeNode::consumeAncestors(middle);
    EXPECT_EQ(middle->consumed, 0);
    EXPECT_EQ(middle->parent->consumed, 1);
    EXPECT_EQ(middle->parent->region->variation, 0u);
    EXPECT_NE(root->region->variation, 0u);

    RegionTreeNode::consumeDescendants(middle);
    EXPECT_EQ(a->consumed, 1);
    EXPECT_EQ(b->consumed, 1);
    EXPECT_EQ(b->region->variation, 0u);
    EXPECT_EQ(middle->consumed, 0);
    // Releases the nodes through the root; the regions are elements of infos and go with the
    // vector.
    RegionTreeNode::freeTree(root);
}

TEST(RegionTree, SortsByVariationAndBoxesRegions)
{
    RegionInfo infos[3];
    infos[0].variation = 900;
    infos[1].variation = 30;
    infos[2].variation = 600;
    RegionTreeNode nodes[3];
    RegionTreeNode* order[3] = {&nodes[0], &nodes[1], &nodes[2]};
    for (int i = 0; i < 3; ++i)
        nodes[i].region = &infos[i];
    std::qsort(order, 3, sizeof(order[0]), RegionTreeNode::byVariation);
    EXPECT_EQ(order[0]->region->variation, 30u);
    EXPECT_EQ(order[2]->region->variation, 900u);

    // Two regions: 3 pixels and 1 pixel (whose coordinates still take 2 values).
    const int32_t sizes[2] = {3, 1}, variation[2] = {1234, 56};
    // Coordinates are x, y pairs, region after region: (4,7), (6,5), (5,9), then (2,3). The first
    // region spans x 4 to 6 and y 5 to 9, which gives 3 and 5 with both ends counted.
    const int32_t coordinates[8] = {4, 7, 6, 5, 5, 9, 2, 3};
    RegionInfo out[2];
    RegionBoxWorker(out, variation, sizes, coordinates, 2).run();
    EXPECT_EQ(out[0].firstPixel, 0);
    EXPECT_EQ(out[0].x, 4);
    EXPECT_EQ(out[0].y, 5);
    EXPECT_EQ(out[0].w, 3);
    EXPECT_EQ(out[0].h, 5);
    EXPECT_EQ(out[0].variation, 1234u);
    EXPECT_EQ(out[1].index, 1);
    EXPECT_EQ(out[1].firstPixel, 3);
    EXPECT_EQ(out[1].x, 2);
    EXPECT_EQ(out[1].w, 1);
}
