/*
 * Moves each limb by editing the local pose and recomputing the globals along the limb before the
 * next step measures positions in them. SolveLimbGoals drives it in two rounds: stretch, bend, aim
 * and hint for the goals with a position weight, then the end rotations, since a position solve
 * turns the bones above the end. A limb with a node that the skeleton or either pose does not hold
 * is skipped. The smaller functions leave some globals out of date, so their callers recompute the
 * chain.
 */
#include "Runtime/Galvrin/Limbs.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/MuscleSpace.h"
#include "Runtime/Galvrin/Retargeting.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
// A null node array counts as 0 nodes, so every index then fails, as does a negative one. At and
// RotationAt index without a check and rely on this test.
bool LimbPosesHold(const Skeleton& skeleton, const SkeletonPose& local, const SkeletonPose& global, int32_t node)
{
    const uint32_t count = skeleton.m_Node.IsNull() ? 0 : skeleton.m_Count;
    return node >= 0 && static_cast<uint32_t>(node) < count && !local.m_X.IsNull() && local.m_Count >= count &&
           !global.m_X.IsNull() && global.m_Count >= count;
}

bool HoldsLimb(const Skeleton& skeleton, const SkeletonPose& local, const SkeletonPose& global, int32_t top,
               int32_t middle, int32_t end)
{
    return LimbPosesHold(skeleton, local, global, top) && LimbPosesHold(skeleton, local, global, middle) &&
           LimbPosesHold(skeleton, local, global, end);
}

const float4& At(const SkeletonPose& pose, int32_t node)
{
    return pose.m_X[static_cast<uint32_t>(node)].t;
}

float4& RotationAt(SkeletonPose& pose, int32_t node)
{
    return pose.m_X[static_cast<uint32_t>(node)].q;
}

// The turn by angle about unit axis n.
float4 AxisAngle(const float4& n, float angle)
{
    const float s = FastSin(0.5f * angle);
    return float4{n.x * s, n.y * s, n.z * s, FastCos(0.5f * angle)};
}

float Clamp01(float w)
{
    return std::min(std::max(w, 0.0f), 1.0f);
}

// The interior angle at the middle joint for a top-to-end distance d.
float InteriorAngle(float l1, float l2, float d)
{
    // Law of cosines, with a clamp for distances no triangle allows: l1 = l2 = 1 and d = 3 give
    // -3.5, taken as -1, a straight joint. Both lengths must be above 0.
    const float c = std::min(std::max((l1 * l1 + l2 * l2 - d * d) / (2.0f * l1 * l2), -1.0f), 1.0f);
    return FastAcos(c);
}

// A bone turned in avatar space: its local rotation from its new global one.
void TurnGlobal(const Skeleton& skeleton, SkeletonPose& local, SkeletonPose& global, int32_t node,
                const float4& turn)
{
    // The global rotation is set first because the local one is derived from it. Nodes below keep
    // their old globals until ComputeGlobalChain runs over them.
    RotationAt(global, node) = Normalize(Multiply(turn, RotationAt(global, node)));
    ComputeLocalRotationChain(skeleton, global, local, node, node);
}
}

LimbBones GetLimbBones(uint32_t goal)
{
    static const LimbBones kLimbs[kHumanGoalCount] = {
        {kLeftUpperLeg, kLeftLowerLeg, kLeftFoot},
        {kRightUpperLeg, kRightLowerLeg, kRightFoot},
        {kLeftUpperArm, kLeftLowerArm, kLeftHand},
        {kRightUpperArm, kRightLowerArm, kRightHand},
    };
    // An index past the table yields the left leg instead of a read out of bounds.
    return kLimbs[goal < kHumanGoalCount ? goal : 0];
}

float FastPowOneMinus4(float w)
{
    const float x = 1.0f - w;
    if (!(x > 0.0f))
        return 0.0f;
    // x = 2^e (1 + f), f in [0, 1).
    int e = 0;
    const float m = std::frexp(x, &e);
    const float f = 2.0f * m - 1.0f;
    // frexp gives m in [0.5, 1), hence e - 1. For w = 0.5, e and f are 0, log2 is -1, y is -4 and
    // the result is 2^-4 = 0.0625.
    const float log2 = static_cast<float>(e - 1) + f * 1.4379071f + f * f * (0.19438113f * f - 0.6322882f);
    const float y = std::max(4.0f * log2, -127.0f);
    const float n = std::floor(y);
    const float g = y - n;
    return std::ldexp(1.0f + 0.6822701f * g + 0.31772992f * g * g, static_cast<int>(n));
}

void StretchLimb(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& target,
                 float stretch, SkeletonPose& local, SkeletonPose& global)
{
    if (!(stretch > 0.0f) || !HoldsLimb(skeleton, local, global, top, middle, end))
        return;
    const float length = Length3(Subtract3(At(global, middle), At(global, top))) +
                         Length3(Subtract3(At(global, end), At(global, middle)));
    if (!(length > 0.0f))
        return;
    // The target's distance in limb lengths, read from globals that must match the local pose on
    // entry.
    const float u = Length3(Subtract3(target, At(global, top))) / length;
    if (!(u > 1.0f - stretch))
        return;
    // With stretch 0.1 and u = 1, k is 0.1 / 0.2 = 0.5 and the factor 1 + 0.1 * 0.25 = 1.025; from
    // u = 1.1 on it stays at 1.1.
    const float k = Clamp01((u - (1.0f - stretch)) / (2.0f * stretch));
    const float factor = 1.0f + stretch * k * k;
    for (int32_t node : {middle, end})
    {
        // Only local positions change, so the caller has to recompute the globals before it
        // measures the limb again.
        float4& t = local.m_X[static_cast<uint32_t>(node)].t;
        t = Scale3(t, factor);
    }
}

void SolveLimb(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& goal,
               SkeletonPose& local, SkeletonPose& global, float weight)
{
    if (!HoldsLimb(skeleton, local, global, top, middle, end))
        return;
    // Taken before the joint is relaxed, because both blends by weight start from the pose the
    // limb came with.
    const float4 keptTop = RotationAt(local, top);
    const float4 keptMiddle = RotationAt(local, middle);

    // The middle joint relaxed: no y bend, 90 % of its z bend.
    float4 dofs = GetNodeDoFs(skeleton, local, static_cast<uint32_t>(middle));
    dofs.y = 0.0f;
    dofs.z *= 0.9f;
    SetNodeDoFs(skeleton, local, dofs, static_cast<uint32_t>(middle));
    ComputeGlobalChain(skeleton, local, global, end, middle);

    const float4 upper = Subtract3(At(global, middle), At(global, top));
    const float4 lower = Subtract3(At(global, end), At(global, middle));
    const float l1 = Length3(upper), l2 = Length3(lower);
    const float4 bendAxis = Cross(upper, lower);
    if (!(l1 > 0.0f) || !(l2 > 0.0f) || !(Length3(bendAxis) > 0.0f))
    {
        // No segment or no bend plane: the limb stays as it was.
        RotationAt(local, middle) = keptMiddle;
        // The relaxed joint has already reached the globals, so they are restored as well.
        ComputeGlobalChain(skeleton, local, global, end, middle);
        return;
    }
    const float d = Length3(Subtract3(At(global, end), At(global, top)));
    const float t = Length3(Subtract3(goal, At(global, top)));
    // Positive when the goal is nearer than the end is now, which closes the joint. With l1 = l2 =
    // 1, d = 1.414 and t = 1 the angles are 90 and 60 degrees, so it closes by 30.
    const float bend = InteriorAngle(l1, l2, d) - InteriorAngle(l1, l2, t);
    TurnGlobal(skeleton, local, global, middle, AxisAngle(Normalize3(bendAxis), bend));
    RotationAt(local, middle) = Nlerp(keptMiddle, RotationAt(local, middle), weight);
    ComputeGlobalChain(skeleton, local, global, end, middle);

    // Aimed after the bend, because bending moves the end and the arc starts from where the end
    // now lies.
    TurnGlobal(skeleton, local, global, top,
               Arc(Subtract3(At(global, end), At(global, top)), Subtract3(goal, At(global, top))));
    const float4 solved = RotationAt(local, top);
    const float4 kept = AlignRotation(keptTop, solved);
    // The aim follows the weight faster than the bend does: at weight 0.5 only 0.0625 of the old
    // top rotation remains, at 0 all of it and at 1 none.
    const float back = FastPowOneMinus4(weight);
    RotationAt(local, top) = Normalize(float4{solved.x + (kept.x - solved.x) * back, solved.y + (kept.y - solved.y) * back,
                                              solved.z + (kept.z - solved.z) * back, solved.w + (kept.w - solved.w) * back});
    ComputeGlobalChain(skeleton, local, global, end, top);
}

void ApplyLimbHint(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& hint,
                   SkeletonPose& local, SkeletonPose& global, float weight, float minimumBend)
{
    if (!HoldsLimb(skeleton, local, global, top, middle, end))
        return;
    const float4 axis = Subtract3(At(global, end), At(global, top));
    const float reach = Length3(axis);
    if (!(reach > 0.0f))
        return;
    const float4 l = Scale3(axis, 1.0f / reach);
    // Removes the part of v along the limb's axis, so e and h are the offsets of the middle joint
    // and the hint from that axis.
    auto across = [&](const float4& v) { return Subtract3(v, Scale3(l, Dot3(l, v))); };
    const float4 upper = Subtract3(At(global, middle), At(global, top));
    const float4 e = across(upper);
    const float4 h = across(Subtract3(hint, At(global, top)));
    const float le = Length3(e), lh = Length3(h);
    const float threshold = (Length3(upper) + Length3(Subtract3(At(global, end), At(global, middle)))) * minimumBend;
    if (!(lh > 0.0f) || !(le > threshold) || !(le > 0.0f))
        return;
    // Ramps from 0 at the threshold to the full weight at twice it: for a limb 1 long and
    // minimumBend 0.05, a joint 0.075 off the axis gets half. A threshold of 0 takes the first
    // branch, so nothing is divided by it.
    const float k = le > 2.0f * threshold ? weight : weight * (1.0f - (2.0f * threshold - le) / threshold);
    const float4 c = Cross(e, h);
    // At k = 1 this turns e onto h; k scales the tangent of half the angle, so k = 0.5 on 90
    // degrees turns about 53. The cross product lies along the limb's axis, so the end keeps its
    // place.
    TurnGlobal(skeleton, local, global, top, Normalize(float4{k * c.x, k * c.y, k * c.z, Dot3(e, h) + le * lh}));
}

void TransferTwist(const Human& human, SkeletonPose& local, SkeletonPose&, uint32_t middleBone, uint32_t endBone,
                   int passes, float minimumDegrees)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    const int32_t a = HumanBoneNode(human, middleBone);
    const int32_t b = HumanBoneNode(human, endBone);
    if (skeleton == nullptr || passes < 1 || !LimbPosesHold(*skeleton, local, local, a) || !LimbPosesHold(*skeleton, local, local, b))
        return;
    float previous = 360.0f;
    for (int pass = 0; pass < passes; ++pass)
    {
        float4& qa = RotationAt(local, a);
        float4& qb = RotationAt(local, b);
        float4 angles;
        if (!GetNodeAngles(*skeleton, qb, static_cast<uint32_t>(b), angles))
            return;
        const float twist = std::fabs(angles.x * 57.29578f);
        // A twist larger than in the pass before ends the loop; what earlier passes moved stays
        // moved.
        if (twist < minimumDegrees || (pass > 0 && twist > previous))
            return;
        previous = twist;
        angles.x = 0.0f;
        const float4 untwisted = RotationFromNodeAngles(*skeleton, angles, static_cast<uint32_t>(b));
        // The end's orientation under the middle bone's parent, captured before either rotation
        // changes. qb is derived last from the final turned, so the new pair still multiplies to
        // this product.
        const float4 both = Multiply(qa, qb);
        float4 turned = Normalize(Multiply(both, Conjugate(untwisted)));
        KeepBoneAxis(*skeleton, qa, turned, static_cast<uint32_t>(a));
        qb = Normalize(Multiply(Conjugate(turned), both));
        qa = turned;
    }
}

void SetEndBoneRotation(const Human& human, const float4& target, uint32_t goal, SkeletonPose& local,
                        SkeletonPose& global, SkeletonPose& scratch)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    const LimbBones limb = GetLimbBones(goal);
    const int32_t end = HumanBoneNode(human, limb.end);
    if (skeleton == nullptr || !LimbPosesHold(*skeleton, local, global, end))
        return;
    const int32_t parent = skeleton->m_Node[static_cast<uint32_t>(end)].m_ParentId;
    // Without a usable parent the target itself becomes the local rotation. The parent's global
    // must be current, or the end misses the target.
    const float4 above = LimbPosesHold(*skeleton, local, global, parent) ? RotationAt(global, parent) : float4{0, 0, 0, 1};
    RotationAt(local, end) = Normalize(Multiply(Conjugate(above), target));
    // Only local rotations are written here, so the globals of the middle and end bones are out of
    // date on return.
    TransferTwist(human, local, scratch, limb.middle, limb.end, 1, 0.05f);
}

float4 LimbHintPosition(const Human& human, const SkeletonPose& global, uint32_t goal)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    const int32_t middle = HumanBoneNode(human, GetLimbBones(goal).middle);
    return skeleton != nullptr && LimbPosesHold(*skeleton, global, global, middle) ? At(global, middle) : float4{};
}

void SolveLimbGoals(const Human& human, const HumanPose& pose, SkeletonPose& local, SkeletonPose& global,
                    SkeletonPose& scratch)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    const int32_t hips = HumanBoneNode(human, kHips);
    if (skeleton == nullptr)
        return;
    const float stretches[kHumanGoalCount] = {human.m_LegStretch, human.m_LegStretch, human.m_ArmStretch,
                                              human.m_ArmStretch};
    for (uint32_t goal = 0; goal < kHumanGoalCount; ++goal)
    {
        const HumanGoal& g = pose.m_GoalArray[goal];
        const float w = Clamp01(g.m_WeightT);
        if (!(w > 0.0f))
            continue;
        const LimbBones limb = GetLimbBones(goal);
        const int32_t top = HumanBoneNode(human, limb.top), middle = HumanBoneNode(human, limb.middle),
                      end = HumanBoneNode(human, limb.end);
        if (!HoldsLimb(*skeleton, local, global, top, middle, end))
            continue;
        ComputeGlobalChain(*skeleton, local, global, end, hips);
        // The stretch sees a target moved only the weighted part of the way, while SolveLimb gets
        // the goal itself and applies the weight on its own. An end 0.2 from its goal at weight
        // 0.5 gives a target 0.1 away.
        const float4 target = Add3(At(global, end), Scale3(Subtract3(g.m_X.t, At(global, end)), w));
        StretchLimb(*skeleton, top, middle, end, target, stretches[goal] * w, local, global);
        ComputeGlobalChain(*skeleton, local, global, end, top);
        SolveLimb(*skeleton, top, middle, end, g.m_X.t, local, global, w);
        const float h = Clamp01(g.m_HintWeightT);
        if (h > 0.0f)
        {
            ComputeGlobalChain(*skeleton, local, global, end, top);
            ApplyLimbHint(*skeleton, top, middle, end, g.m_HintT, local, global, h);
        }
    }
    for (uint32_t goal = 0; goal < kHumanGoalCount; ++goal)
    {
        const HumanGoal& g = pose.m_GoalArray[goal];
        const float w = Clamp01(g.m_WeightR);
        const int32_t end = HumanBoneNode(human, GetLimbBones(goal).end);
        // A goal may weigh its rotation alone, so this runs whether or not the limb's position was
        // solved.
        if (!(w > 0.0f) || !LimbPosesHold(*skeleton, local, global, end))
            continue;
        ComputeGlobalChain(*skeleton, local, global, end, hips);
        const Axes* axes = NodeAxes(*skeleton, static_cast<uint32_t>(end));
        // The goal's rotation is compared with the end's global rotation times post, so the blend
        // happens in that frame and Conjugate(post) leads back out of it. At weight 1 the end's
        // global times post becomes the goal's q.
        const float4 post = axes != nullptr ? axes->m_PostQ : float4{0, 0, 0, 1};
        const float4 current = Normalize(Multiply(RotationAt(global, end), post));
        const float4 target = Normalize(Multiply(Nlerp(current, g.m_X.q, w), Conjugate(post)));
        SetEndBoneRotation(human, target, goal, local, global, scratch);
    }
}
}
