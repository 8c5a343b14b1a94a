#include "Runtime/Galvrin/BlendTrees.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/Transitions.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{

bool FloatParameter(const BlendTreeInput& input, uint32_t id, float& value)
{
    return FloatParameterValue(input.parameters, input.values, id, value);
}

void Weights1D(const Blend1dDataConstant& data, float* weights, uint32_t n, float x)
{
    const float* t = data.m_ChildThresholdArray.Get();
    x = std::min(std::max(x, t[0]), t[n - 1]);
    for (uint32_t i = 0; i < n; ++i)
    {
        const float v = t[i];
        float w;
        if (v > x)
        {
            const float b = i == 0 ? 0.0f : t[i - 1];
            w = i == 0 ? 1.0f : b > x ? 0.0f : (x - b) / (v - b);
        }
        else
        {
            const float b = i == n - 1 ? 0.0f : t[i + 1];
            w = i == n - 1 ? 1.0f : b < x ? 0.0f : (x - b) / (v - b);
        }
        // Equal thresholds at x give 0/0: such a child gets nothing, so the
        // weights still sum to 1.
        weights[i] = std::isnan(w) ? 0.0f : w;
    }
}

void WeightsSimpleDirectional(const Blend2dDataConstant& data, float* weights, uint32_t n, float x, float y)
{
    const Vector2f* p = data.m_ChildPositionArray.Get();
    std::fill(weights, weights + n, 0.0f);
    if (n <= 1)
    {
        if (n == 1)
            weights[0] = 1.0f;
        return;
    }
    auto atOrigin = [](const Vector2f& v) { return v.x == 0.0f && v.y == 0.0f; };
    if (x == 0.0f && y == 0.0f)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (atOrigin(p[i]))
            {
                weights[i] = 1.0f;
                return;
            }
        std::fill(weights, weights + n, 1.0f / static_cast<float>(n));
        return;
    }
    int32_t centre = -1, a = -1, b = -1;
    float bestA = -100000.0f, bestB = -100000.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (atOrigin(p[i]))
        {
            if (centre >= 0)
                return;  // two centres: no weight
            centre = static_cast<int32_t>(i);
            continue;
        }
        const float length = std::sqrt(p[i].x * p[i].x + p[i].y * p[i].y);
        const float dx = p[i].x / length, dy = p[i].y / length;
        const float dot = dx * x + dy * y;
        const float cross = dx * y - dy * x;
        if (cross > 0.0f)
        {
            if (dot > bestA)
                bestA = dot, a = static_cast<int32_t>(i);
        }
        else if (dot > bestB)
            bestB = dot, b = static_cast<int32_t>(i);
    }
    float c = 1.0f;
    if (a >= 0 && b >= 0)
    {
        const Vector2f& pa = p[a];
        const Vector2f& pb = p[b];
        const float det = pa.x * pb.y - pa.y * pb.x;
        float wa = (pb.y * x - pb.x * y) / det;
        float wb = (pa.x * y - pa.y * x) / det;
        c = 1.0f - wa - wb;
        if (c < 0.0f)
        {
            const float sum = wa + wb;
            wa /= sum;
            wb /= sum;
            c = 0.0f;
        }
        else if (c > 1.0f)
        {
            wa = wb = 0.0f;
            c = 1.0f;
        }
        weights[a] = wa;
        weights[b] = wb;
    }
    if (centre >= 0)
        weights[centre] = c;
    else
        for (uint32_t i = 0; i < n; ++i)
            weights[i] += c / static_cast<float>(n);
}

void Normalise(float* weights, uint32_t n)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        sum += weights[i];
    for (uint32_t i = 0; i < n; ++i)
        weights[i] = sum > 0.0f ? weights[i] / sum : 1.0f / static_cast<float>(n);
}

void WeightsCartesian(const Blend2dDataConstant& data, BlendScratch2D* scratch, float* weights, uint32_t n, float x,
                      float y)
{
    const Vector2f* p = data.m_ChildPositionArray.Get();
    for (uint32_t i = 0; i < n; ++i)
        scratch[i] = BlendScratch2D{x - p[i].x, y - p[i].y};
    for (uint32_t i = 0; i < n; ++i)
    {
        float w = 1.0f;
        const MotionNeighborList& neighbours = data.m_ChildNeighborListArray[i];
        for (uint32_t k = 0; k < neighbours.m_NeighborCount; ++k)
        {
            const uint32_t j = neighbours.m_NeighborArray[k];
            if (j == i)
                continue;
            const Vector2f& v = data.m_ChildPairVectorArray[i + j * n];
            const float h = 1.0f - data.m_ChildPairAvgMagInvArray[i + j * n] * (scratch[i].x * v.x + scratch[i].y * v.y);
            if (h < 0.0f)
            {
                w = 0.0f;
                break;
            }
            w = std::min(w, h);
        }
        weights[i] = w;
    }
    Normalise(weights, n);
}

void WeightsPolar(const Blend2dDataConstant& data, BlendScratch2D* scratch, float* weights, uint32_t n, float x,
                  float y)
{
    const Vector2f* p = data.m_ChildPositionArray.Get();
    const float m = std::sqrt(x * x + y * y);
    const bool pointAtOrigin = x == 0.0f && y == 0.0f;
    auto atOrigin = [](const Vector2f& v) { return v.x == 0.0f && v.y == 0.0f; };
    for (uint32_t i = 0; i < n; ++i)
    {
        float alpha = 0.0f;
        if (!pointAtOrigin && !atOrigin(p[i]))
        {
            const float length = std::sqrt(p[i].x * p[i].x + p[i].y * p[i].y);
            const float cosine = std::min(1.0f, std::max(-1.0f, (p[i].x * x + p[i].y * y) / (m * length)));
            alpha = std::acos(cosine);
            if (p[i].x * y - p[i].y * x < 0.0f)
                alpha = -alpha;
        }
        scratch[i] = BlendScratch2D{alpha, m - data.m_ChildMagnitudeArray[i]};
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        float w = 1.0f - std::fabs(scratch[i].x) / kPi;
        const MotionNeighborList& neighbours = data.m_ChildNeighborListArray[i];
        for (uint32_t k = 0; k < neighbours.m_NeighborCount; ++k)
        {
            const uint32_t j = neighbours.m_NeighborArray[k];
            const Vector2f& pair = data.m_ChildPairVectorArray[i + j * n];
            float vx = pair.x;
            const float vy = pair.y;
            const float kk = data.m_ChildPairAvgMagInvArray[i + j * n];
            float a = scratch[i].x;
            if (atOrigin(p[i]))
                vx = scratch[j].x;
            else if (atOrigin(p[j]))
                vx = scratch[i].x;
            else if (vx == 0.0f || pointAtOrigin)
                a = vx;
            const float h = 1.0f - (vx * a + vy * kk * scratch[i].y) / (vx * vx + vy * vy);
            if (!(h > 0.0f))
            {
                w = 0.0f;
                break;
            }
            w = std::min(w, h);
        }
        weights[i] = w;
    }
    Normalise(weights, n);
}
}

void ComputeBlendWeights(const BlendTreeNodeConstant& node, BlendTreeNodeWorkspace& workspace, float* childWeights,
                         float x, float y)
{
    const uint32_t n = node.m_ChildIndices.IsNull() ? 0 : node.m_ChildCount;
    if (n == 0)
        return;
    switch (node.m_BlendType)
    {
    case kBlend1D:
        if (const Blend1dDataConstant* data = node.m_Blend1dData.Get())
            Weights1D(*data, childWeights, n, x);
        break;
    case kBlendSimpleDirectional2D:
        if (const Blend2dDataConstant* data = node.m_Blend2dData.Get())
            WeightsSimpleDirectional(*data, childWeights, n, x, y);
        break;
    case kBlendFreeformDirectional2D:
        if (const Blend2dDataConstant* data = node.m_Blend2dData.Get())
            WeightsPolar(*data, workspace.scratch2D, childWeights, n, x, y);
        break;
    case kBlendFreeformCartesian2D:
        if (const Blend2dDataConstant* data = node.m_Blend2dData.Get())
            WeightsCartesian(*data, workspace.scratch2D, childWeights, n, x, y);
        break;
    default:
        break;
    }
}

void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output,
                       BlendTreeNodeWorkspace& workspace, const AnimationSet* animationSet, uint32_t leafOffset)
{
    for (uint32_t s = 0; s < output.capacity; ++s)
        output.leaves[s].clipID = kNoClip;
    output.duration = 0.0f;
    const uint32_t nodes = tree.m_NodeArray.IsNull() ? 0 : std::min(tree.m_NodeCount, workspace.count);
    if (nodes == 0)
    {
        output.duration = 1.0f;
        return;
    }
    std::fill(workspace.nodeWeights, workspace.nodeWeights + nodes, 0.0f);
    workspace.nodeWeights[0] = 1.0f;
    float sum = 0.0f;
    uint32_t slot = 0;
    uint32_t leaf = 0;
    for (uint32_t k = 0; k < nodes; ++k)
    {
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[k];
        const float weight = workspace.nodeWeights[k];
        if (node.m_ClipID != kNoClip)
        {
            const uint32_t clip = leafOffset + leaf++;
            // The output holds what the blend capacity allows.
            if (weight > 0.0f && slot < output.capacity)
            {
                BlendTreeLeaf& out = output.leaves[slot++];
                out.weight = weight;
                out.clipID = node.m_ClipID;
                out.timeScale = node.m_Duration != 0.0f ? 1.0f / node.m_Duration : 1.0f;
                out.mirror = node.m_Mirror ? 1 : 0;
                out.cycleOffset = node.m_CycleOffset;
                float length = 0.0f;
                if (animationSet != nullptr && clip < animationSet->m_ClipCount && animationSet->m_ClipConstant != nullptr)
                    if (const ClipMuscleConstant* constant = animationSet->m_ClipConstant[clip].m_Clip)
                        length = constant->m_StopTime - constant->m_StartTime;
                output.duration += std::fabs(length * node.m_Duration) * weight;
                sum += weight;
            }
            continue;
        }
        const uint32_t children = node.m_ChildIndices.IsNull() ? 0 : std::min(node.m_ChildCount, workspace.count);
        if (children == 0)
            continue;
        float* childWeights = workspace.childWeights;
        bool computed = true;
        if (node.m_BlendType == kBlendDirect)
        {
            const BlendDirectDataConstant* data = node.m_BlendDirectData.Get();
            float total = 0.0f;
            for (uint32_t l = 0; l < children; ++l)
            {
                float f = 0.0f;
                if (data != nullptr && l < data->m_ChildBlendEventIDCount && !data->m_ChildBlendEventIDArray.IsNull())
                {
                    const uint32_t id = data->m_ChildBlendEventIDArray[l];
                    if (id == kNoParameter || !FloatParameter(input, id, f))
                        f = 0.0f;
                }
                childWeights[l] = std::max(f, 0.0f);
                total += f;
            }
            if (data != nullptr && data->m_NormalizedBlendValues && total > 1.0f)
                for (uint32_t l = 0; l < children; ++l)
                    childWeights[l] /= total;
        }
        else if (node.m_BlendType <= kBlendFreeformCartesian2D)
        {
            float x = 0.0f, y = 0.0f;
            const bool twoD = node.m_BlendType != kBlend1D;
            computed = FloatParameter(input, node.m_BlendEventID, x) &&
                       (!twoD || FloatParameter(input, node.m_BlendEventYID, y));
            if (computed)
                ComputeBlendWeights(node, workspace, childWeights, x, y);
        }
        else
            computed = false;
        for (uint32_t l = 0; l < children; ++l)
        {
            const uint32_t child = node.m_ChildIndices[l];
            // A node whose parameter is missing gives its children nothing.
            if (child > k && child < nodes)
                workspace.nodeWeights[child] = computed ? childWeights[l] * weight : 0.0f;
        }
    }
    if (sum == 0.0f)
        output.duration = 1.0f;
    else if (sum < 1.0f)
        output.duration /= sum;
}
}
