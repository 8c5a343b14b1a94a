/*
 * Checks how a blend tree node shares weight among its children and how a whole tree is walked
 * into weighted leaves and a duration. The weight tests build a lone Node, give it thresholds or
 * positions, then call ComputeBlendWeights with the buffers of a Scratch and read back its
 * childWeights. The tree tests instead run EvaluateBlendTree, which takes its parameters from a
 * ValueArray and fills a caller-owned array of leaves. Both kinds reuse one Scratch and one result
 * array over several calls, so later cases also run on what earlier ones left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/BlendTrees.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "tests/support/AnimationFixtures.h"

namespace blend_tree_tests
{
using namespace galvrin;
using orvex::test::MakeArray;
using orvex::test::MakeSlots;

// The workspace points into the arrays of this same object, so a copied Scratch would still work
// on the original's buffers. Build it in place, as the tests do.
struct Scratch
{
    float nodeWeights[16] = {};
    float childWeights[16] = {};
    uint32_t neighbours[16] = {};
    BlendScratch2D scratch[16];
    BlendTreeNodeWorkspace workspace;
    Scratch()
    {
        workspace.nodeWeights = nodeWeights;
        workspace.childWeights = childWeights;
        workspace.limitingNeighbours = neighbours;
        workspace.scratch2D = scratch;
        // Must match the length of the four arrays above; changing one size means changing them
        // all.
        workspace.count = 16;
    }
};

// Compares as many weights as are expected, so the buffer must hold at least that many; entries
// after them are not looked at.
void ExpectWeights(const std::vector<float>& expected, const float* weights, const char* what)
{
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], weights[i], 1e-4f) << what << " child " << i;
}

// A node over children at the positions (2D data) or thresholds (1D).
struct Node
{
    // Declared before the node so that it is destroyed after it: the node's arrays are allocated
    // from here.
    memory::ChainedAllocator allocator{4096};
    BlendTreeNodeConstant node;
    Node(uint32_t type, uint32_t children)
    {
        node.m_BlendType = type;
        SetArrayCount(node.m_ChildCount, node.m_ChildIndices, allocator, children);
        // Children are numbered from 1 because index 0 is the root's place in a tree, as in the
        // trees built further down.
        for (uint32_t c = 0; c < children; ++c)
            node.m_ChildIndices[c] = c + 1;
    }
    // Value i belongs to child i, so pass as many values as the node has children.
    void Thresholds(std::initializer_list<float> values)
    {
        Blend1dDataConstant& data = orvex::test::MakeRecord<Blend1dDataConstant>(allocator);
        MakeArray(data.m_ChildThresholdCount, data.m_ChildThresholdArray, allocator, values);
        node.m_Blend1dData.Set(&data);
    }
    // Positions with the pair data of the gradient bands (see MakeBlend2dData).
    void Positions(std::initializer_list<Vector2f> positions, bool polar = false)
    {
        node.m_Blend2dData.Set(&orvex::test::MakeBlend2dData(allocator, positions, polar));
    }
};

TEST(BlendTrees, OneDimensionalThresholds)
{
    Node n(kBlend1D, 3);
    n.Thresholds({0.0f, 1.0f, 2.0f});
    Scratch s;
    struct Case
    {
        float x;
        std::vector<float> weights;
    };
    // At 0.25, between thresholds 0 and 1, the children get 1 - 0.25 = 0.75 and 0.25. Beyond
    // either end the end child takes all, and exactly on a threshold its own child does.
    for (const Case& c : {Case{0.25f, {0.75f, 0.25f, 0}}, Case{5.0f, {0, 0, 1}}, Case{-1.0f, {1, 0, 0}},
                          Case{1.0f, {0, 1, 0}}})
    {
        ComputeBlendWeights(n.node, s.workspace, s.childWeights, c.x, 0.0f);
        // The temporary string lives until the whole statement ends, so the pointer stays valid
        // throughout the call.
        ExpectWeights(c.weights, s.childWeights, ("x " + std::to_string(c.x)).c_str());
    }
    // Equal thresholds at x: 0/0 counts 0, the weights still sum to 1.
    Node equal(kBlend1D, 3);
    equal.Thresholds({0.0f, 1.0f, 1.0f});
    ComputeBlendWeights(equal.node, s.workspace, s.childWeights, 1.0f, 0.0f);
    // The sum is tested, not the single weights, so how the two equal children share it is left
    // open.
    EXPECT_NEAR(1.0f, s.childWeights[0] + s.childWeights[1] + s.childWeights[2], 1e-6f);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(std::isnan(s.childWeights[i]));
}

TEST(BlendTrees, SimpleDirectional)
{
    Scratch s;
    Node around(kBlendSimpleDirectional2D, 4);
    around.Positions({Vector2f(1, 0), Vector2f(0, 1), Vector2f(-1, 0), Vector2f(0, -1)});
    struct Case
    {
        float x, y;
        std::vector<float> weights;
    };
    // (0.5, 0.5) splits evenly between the first two children; (2, 2) has parts adding up to 4 and
    // is scaled back to the same halves. At (0.25, 0) child 0 earns 0.25 and the remaining 0.75 is
    // shared by all four, 0.1875 each, which makes 0.4375 for child 0.
    for (const Case& c : {Case{0.5f, 0.5f, {0.5f, 0.5f, 0, 0}}, Case{2.0f, 2.0f, {0.5f, 0.5f, 0, 0}},
                          Case{0.25f, 0.0f, {0.4375f, 0.1875f, 0.1875f, 0.1875f}},
                          Case{0.0f, 0.0f, {0.25f, 0.25f, 0.25f, 0.25f}}})
    {
        ComputeBlendWeights(around.node, s.workspace, s.childWeights, c.x, c.y);
        ExpectWeights(c.weights, s.childWeights, "around");
    }
    Node centred(kBlendSimpleDirectional2D, 5);
    centred.Positions({Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(-1, 0), Vector2f(0, -1)});
    // With a child at the origin the remaining 0.75 goes to it alone instead of being spread over
    // all children.
    ComputeBlendWeights(centred.node, s.workspace, s.childWeights, 0.25f, 0.0f);
    ExpectWeights({0.75f, 0.25f, 0, 0, 0}, s.childWeights, "centred");
    // Two children at the origin: no weight at all.
    Node twice(kBlendSimpleDirectional2D, 3);
    twice.Positions({Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 0)});
    ComputeBlendWeights(twice.node, s.workspace, s.childWeights, 0.5f, 0.5f);
    ExpectWeights({0, 0, 0}, s.childWeights, "two centres");
}

TEST(BlendTrees, FreeformGradientBands)
{
    Scratch s;
    Node cartesian(kBlendFreeformCartesian2D, 5);
    cartesian.Positions({Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(-1, 0), Vector2f(0, -1)});
    // The point is equally far from children 0, 1 and 2, so they share the weight in thirds. At
    // (3, 0), well outside the positions, child 1 keeps everything and the result does not grow
    // past 1.
    ComputeBlendWeights(cartesian.node, s.workspace, s.childWeights, 0.5f, 0.5f);
    ExpectWeights({1.0f / 3, 1.0f / 3, 1.0f / 3, 0, 0}, s.childWeights, "(0.5, 0.5)");
    ComputeBlendWeights(cartesian.node, s.workspace, s.childWeights, 3.0f, 0.0f);
    ExpectWeights({0, 1, 0, 0, 0}, s.childWeights, "(3, 0)");
    // Freeform directional: the weights sum to 1 and the nearest direction leads.
    Node polar(kBlendFreeformDirectional2D, 5);
    polar.Positions({Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(-1, 0), Vector2f(0, -1)}, true);
    // About 6 degrees off child 1's direction. The checks compare order and sum, not exact
    // weights.
    ComputeBlendWeights(polar.node, s.workspace, s.childWeights, 1.0f, 0.1f);
    float sum = 0.0f;
    for (int i = 0; i < 5; ++i)
        sum += s.childWeights[i];
    EXPECT_NEAR(1.0f, sum, 1e-5f);
    EXPECT_GT(s.childWeights[1], s.childWeights[2]);
    EXPECT_GT(s.childWeights[1], s.childWeights[3]);
}

// A tree of a direct root over two leaves, walked into an output.
TEST(BlendTrees, DirectTreesAndDurations)
{
    orvex::test::ControllerHolder holder;
    orvex::test::BuildController(holder);
    // State 2's tree: a direct root over two leaves on "Speed" and "Direction".
    const StateConstant& state = *holder.constant->m_StateMachineArray[0]->m_StateConstantArray[2];
    const BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[0];
    memory::ChainedAllocator allocator(4096);
    ValueArray values;
    MakeArray(values.m_FloatCount, values.m_FloatValues, allocator, {0.6f, 0.8f});
    // The input keeps a pointer to the values, so the edits below reach the next evaluation
    // without building it again.
    BlendTreeInput input{holder.constant->m_Values.Get(), &values};
    BlendTreeLeaf leaves[4];
    BlendTreeOutput output{leaves, 4, 0.0f};
    Scratch s;
    EvaluateBlendTree(tree, input, output, s.workspace, nullptr, 0);
    // 0.6 + 0.8 = 1.4 is above 1, so the weights are divided by it: 0.6 / 1.4 = 0.4286 and 0.8 /
    // 1.4 = 0.5714.
    EXPECT_NEAR(0.4286f, leaves[0].weight, 1e-4f);
    EXPECT_NEAR(0.5714f, leaves[1].weight, 1e-4f);
    EXPECT_EQ(kNoClip, leaves[2].clipID);
    // No clips in an animation set: duration 0 over a sum of 1 stays 0.
    EXPECT_EQ(0.0f, output.duration);
    values.m_FloatValues[0] = 0.3f;
    values.m_FloatValues[1] = 0.2f;
    // The sum 0.5 is below 1, so the weights stay as given and are not scaled up.
    EvaluateBlendTree(tree, input, output, s.workspace, nullptr, 0);
    EXPECT_NEAR(0.3f, leaves[0].weight, 1e-6f);
    EXPECT_NEAR(0.2f, leaves[1].weight, 1e-6f);
    // A negative value weighs nothing but lowers the sum: 1.5 - 0.7 = 0.8, not normalised.
    values.m_FloatValues[0] = 1.5f;
    values.m_FloatValues[1] = -0.7f;
    EvaluateBlendTree(tree, input, output, s.workspace, nullptr, 0);
    // A single weight may exceed 1, since it is the sum that decides about normalising.
    EXPECT_NEAR(1.5f, leaves[0].weight, 1e-6f);
    EXPECT_EQ(kNoClip, leaves[1].clipID);
    // All weights 0: duration 1.
    values.m_FloatValues[0] = 0.0f;
    values.m_FloatValues[1] = 0.0f;
    EvaluateBlendTree(tree, input, output, s.workspace, nullptr, 0);
    EXPECT_EQ(1.0f, output.duration);
    EXPECT_EQ(kNoClip, leaves[0].clipID);

    // One leaf of weight 0.5, clip length 2, m_Duration 1: duration 2. A
    // 1D root whose parameter is missing gives its children nothing.
    orvex::test::MuscleClipHolder clip;
    orvex::test::BuildMuscleClip(clip, {0, 0, 1, 2, 0, false});
    clip.constant->m_StartTime = 1.0f;
    clip.constant->m_StopTime = 3.0f;
    AnimationSetClip entries[2];
    entries[0].m_Clip = clip.constant;
    entries[1].m_Clip = clip.constant;
    AnimationSet set;
    set.m_ClipCount = 2;
    set.m_ClipConstant = entries;
    BlendTreeConstant small;
    MakeSlots(small.m_NodeCount, small.m_NodeArray, allocator, 3);
    BlendTreeNodeConstant& root = *small.m_NodeArray[0];
    root.m_BlendType = kBlendDirect;
    MakeArray(root.m_ChildCount, root.m_ChildIndices, allocator, {1u, 2u});
    BlendDirectDataConstant& direct = orvex::test::MakeRecord<BlendDirectDataConstant>(allocator);
    // One parameter ID for each child, in child order. The second child has no parameter and so
    // gets no weight.
    MakeArray(direct.m_ChildBlendEventIDCount, direct.m_ChildBlendEventIDArray, allocator,
              {orvex::test::SampleParameterID(orvex::test::kParamSpeed), kNoParameter});
    root.m_BlendDirectData.Set(&direct);
    small.m_NodeArray[1]->m_ClipID = 7;
    small.m_NodeArray[1]->m_Duration = 1.0f;
    small.m_NodeArray[2]->m_ClipID = 8;
    values.m_FloatValues[0] = 0.5f;
    EvaluateBlendTree(small, input, output, s.workspace, &set, 0);
    EXPECT_EQ(7u, leaves[0].clipID);
    EXPECT_EQ(1.0f, leaves[0].timeScale);
    // The weighted length 0.5 * 2 = 1 is divided by the weight sum 0.5, so a lone leaf gives its
    // full length whatever its weight.
    EXPECT_NEAR(2.0f, output.duration, 1e-6f);
    small.m_NodeArray[2]->m_Duration = 0.0f;
    root.m_BlendType = kBlend1D;
    root.m_BlendEventID = 12345;  // no such parameter
    EvaluateBlendTree(small, input, output, s.workspace, &set, 0);
    // Slot 0 held clip 7 after the previous walk, so this also shows that a walk clears slots it
    // does not fill.
    EXPECT_EQ(kNoClip, leaves[0].clipID);
    EXPECT_EQ(1.0f, output.duration);
}

// Children whose 1D thresholds are out of order can weight more leaves than
// the output holds: the walk stops filling at its capacity.
TEST(BlendTrees, TheOutputIsFilledToItsCapacityOnly)
{
    memory::ChainedAllocator allocator(4096);
    BlendTreeConstant tree;
    MakeSlots(tree.m_NodeCount, tree.m_NodeArray, allocator, 5);
    BlendTreeNodeConstant& root = *tree.m_NodeArray[0];
    root.m_BlendType = kBlendDirect;
    MakeArray(root.m_ChildCount, root.m_ChildIndices, allocator, {1u, 2u, 3u, 4u});
    BlendDirectDataConstant& direct = orvex::test::MakeRecord<BlendDirectDataConstant>(allocator);
    const uint32_t speed = orvex::test::SampleParameterID(orvex::test::kParamSpeed);
    // All four children read the same parameter, 0.25 below, so each has weight and four leaves
    // compete for two slots.
    MakeArray(direct.m_ChildBlendEventIDCount, direct.m_ChildBlendEventIDArray, allocator, {speed, speed, speed, speed});
    root.m_BlendDirectData.Set(&direct);
    // Clip IDs 11 to 14 tell the leaves apart: 11 and 12 in the output mean it was filled in child
    // order.
    for (uint32_t i = 1; i < 5; ++i)
        tree.m_NodeArray[i]->m_ClipID = 10 + i;
    orvex::test::ControllerHolder holder;
    orvex::test::BuildController(holder);
    ValueArray values;
    MakeArray(values.m_FloatCount, values.m_FloatValues, allocator, {0.25f, 0.0f});
    BlendTreeInput input{holder.constant->m_Values.Get(), &values};
    BlendTreeLeaf leaves[3];
    BlendTreeLeaf guard;
    guard.clipID = 99;
    // The capacity is 2 although the array has 3 elements. The third holds a marker, so a write
    // too far would land in the test's own memory and show up as a changed clip ID.
    BlendTreeOutput output{leaves, 2, 0.0f};
    leaves[2] = guard;
    Scratch s;
    EvaluateBlendTree(tree, input, output, s.workspace, nullptr, 0);
    EXPECT_EQ(11u, leaves[0].clipID);
    EXPECT_EQ(12u, leaves[1].clipID);
    EXPECT_EQ(99u, leaves[2].clipID) << "nothing written past the capacity";
}
}
