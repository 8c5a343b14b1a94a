#pragma once
#include <cstdint>

// Blend trees: per frame, the parameters turn into a weight for every node;
// the leaves of positive weight fill the tree's output in leaf order, with
// the tree's weighted duration. Pure arithmetic over the constant and the
// state machine's scratch; allocates nothing.
namespace galvrin
{
struct AnimationSet;
struct BlendTreeConstant;
struct BlendTreeInput;
struct BlendTreeNodeConstant;
struct BlendTreeNodeWorkspace;
struct BlendTreeOutput;

// Leaf j of the tree (every leaf node in node order) is clip leafOffset + j
// of the animation set (its length weighs the duration).
void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output,
                       BlendTreeNodeWorkspace& workspace, const AnimationSet* animationSet, uint32_t leafOffset);
// The weights of the node's children (types 0-3) at the parameter values
// (x, y) into childWeights (one per child; the workspace's 2D scratch holds
// at least as many).
void ComputeBlendWeights(const BlendTreeNodeConstant& node, BlendTreeNodeWorkspace& workspace, float* childWeights,
                         float x, float y);
}
