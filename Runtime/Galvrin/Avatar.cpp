/*
 * Turns evaluated human poses into a local pose for the human skeleton, and checks whether an
 * avatar's human part has the shape this needs. EvaluateAvatar chooses which pose gives the body
 * and which gives goals and muscles, then hands them to HumanPoseToSkeleton. That brings root and
 * goals into avatar space, poses the default skeleton with the muscles, measures the body with
 * ComputeBodyX and re-expresses the hips in that measured frame, before node 0 gets the wanted
 * one. The feet are stabilised last, on what this left in the workspace and the output.
 */
#include "Runtime/Galvrin/Avatar.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/FootIK.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/MuscleSpace.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
// The global positions of the human bones (the origin for a missing one).
struct BonePositions
{
    float4 p[kHumanBoneCount];
    bool has[kHumanBoneCount];

    BonePositions(const Human& human, const SkeletonPose& global)
    {
        for (uint32_t b = 0; b < kHumanBoneCount; ++b)
        {
            const int32_t node = HumanBoneNode(human, b);
            // A node past the end of the pose counts as missing too, so p is never read from
            // outside the pose.
            has[b] = node >= 0 && !global.m_X.IsNull() && static_cast<uint32_t>(node) < global.m_Count;
            p[b] = has[b] ? global.m_X[static_cast<uint32_t>(node)].t : float4{};
        }
    }
    // The caller gives k instead of having the sum divided by the list's length, so a list can
    // carry part of a larger weighting. A missing bone would pull the result towards the origin,
    // so MassPoint asks has before it uses the chest, or the neck and shoulders, as a neighbour.
    float4 Mean(std::initializer_list<uint32_t> bones, float k) const
    {
        float4 sum{};
        for (uint32_t b : bones)
            sum = Add3(sum, p[b]);
        return Scale3(sum, k);
    }
    // Where a bone's mass sits.
    float4 MassPoint(uint32_t bone) const
    {
        switch (bone)
        {
        case kHips: return Mean({kLeftUpperLeg, kRightUpperLeg, kSpine}, 0.33333334f);
        case kLeftUpperLeg: return Mean({kLeftUpperLeg, kLeftLowerLeg}, 0.5f);
        case kRightUpperLeg: return Mean({kRightUpperLeg, kRightLowerLeg}, 0.5f);
        case kLeftLowerLeg: return Mean({kLeftLowerLeg, kLeftFoot}, 0.5f);
        case kRightLowerLeg: return Mean({kRightLowerLeg, kRightFoot}, 0.5f);
        case kSpine:
            // Both forms have weights that sum to 1. Without a chest they are 0.1 for the spine
            // and 0.45 for each upper arm: a spine at height 1.0 and arms at 1.5 give 0.1 + 1.35 =
            // 1.45.
            return has[kChest] ? Mean({kSpine, kChest}, 0.5f)
                               : Add3(Scale3(p[kSpine], 0.1f), Mean({kLeftUpperArm, kRightUpperArm}, 0.45f));
        case kChest:
            // All three must exist for the four-point mean, since a single missing one would add
            // the origin at a quarter of the weight.
            return has[kNeck] && has[kLeftShoulder] && has[kRightShoulder]
                       ? Mean({kChest, kNeck, kLeftShoulder, kRightShoulder}, 0.25f)
                       : Mean({kChest, kLeftUpperArm, kRightUpperArm}, 0.33333334f);
        case kNeck: return Mean({kNeck, kHead}, 0.5f);
        case kLeftShoulder: return Mean({kLeftShoulder, kLeftUpperArm}, 0.5f);
        case kRightShoulder: return Mean({kRightShoulder, kRightUpperArm}, 0.5f);
        case kLeftUpperArm: return Mean({kLeftUpperArm, kLeftLowerArm}, 0.5f);
        case kRightUpperArm: return Mean({kRightUpperArm, kRightLowerArm}, 0.5f);
        // The left lower arm's point spans the upper arm and the hand, as the
        // mass table has it.
        case kLeftLowerArm: return Mean({kLeftUpperArm, kLeftHand}, 0.5f);
        case kRightLowerArm: return Mean({kRightLowerArm, kRightHand}, 0.5f);
        default: return p[bone];
        }
    }
};

// The rotation whose x, y and z axes are the given orthonormal columns.
float4 BasisRotation(const float4& x, const float4& y, const float4& z)
{
    // The trace equals 4w² - 1, so a positive one means that w is large enough to divide by.
    // Otherwise the largest diagonal entry picks the largest of x, y and z as divisor, which keeps
    // s away from zero.
    const float trace = x.x + y.y + z.z;
    float4 q;
    if (trace > 0.0f)
    {
        // Here s is 1 / (4w). For the identity the trace is 3, s is 0.25 and w comes out as 0.25 /
        // 0.25 = 1.
        const float s = 0.5f / std::sqrt(trace + 1.0f);
        q = float4{(y.z - z.y) * s, (z.x - x.z) * s, (x.y - y.x) * s, 0.25f / s};
    }
    else if (x.x > y.y && x.x > z.z)
    {
        // Here s is 4 times the x component. A half turn about x has the diagonal 1, -1, -1, so s
        // is 4 and q is (1, 0, 0, 0).
        const float s = 2.0f * std::sqrt(1.0f + x.x - y.y - z.z);
        q = float4{0.25f * s, (y.x + x.y) / s, (z.x + x.z) / s, (y.z - z.y) / s};
    }
    else if (y.y > z.z)
    {
        const float s = 2.0f * std::sqrt(1.0f + y.y - x.x - z.z);
        q = float4{(y.x + x.y) / s, 0.25f * s, (z.y + y.z) / s, (z.x - x.z) / s};
    }
    else
    {
        const float s = 2.0f * std::sqrt(1.0f + z.z - x.x - y.y);
        q = float4{(z.x + x.z) / s, (z.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
    }
    return Normalize(q);
}

// CopyHumanPose never writes these weights, so without this step the output would carry on
// whatever weights it held before. The goal transforms stay as they are.
void ClearIKWeights(HumanPose& pose)
{
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_WeightT = goal.m_WeightR = goal.m_HintWeightT = 0.0f;
    pose.m_LookAtWeight = float4{};
}
}

void CopyHumanPose(HumanPose& destination, const HumanPose& source, bool skipRootAndGoals)
{
    // Skipping lets HumanPoseToSkeleton bring in a second pose's muscles without overwriting the
    // root and goals it has already moved into avatar space.
    if (!skipRootAndGoals)
    {
        destination.m_RootX = source.m_RootX;
        // Just the transform is taken; each destination goal keeps its own IK weights.
        for (uint32_t g = 0; g < kHumanGoalCount; ++g)
            destination.m_GoalArray[g].m_X = source.m_GoalArray[g].m_X;
    }
    std::copy(source.m_DoFArray, source.m_DoFArray + kHumanMuscleCount, destination.m_DoFArray);
    std::copy(source.m_LeftHandPose.m_DoFArray, source.m_LeftHandPose.m_DoFArray + kHandMuscleCount,
              destination.m_LeftHandPose.m_DoFArray);
    std::copy(source.m_RightHandPose.m_DoFArray, source.m_RightHandPose.m_DoFArray + kHandMuscleCount,
              destination.m_RightHandPose.m_DoFArray);
}

xform ComputeBodyX(const Human& human, const SkeletonPose& global)
{
    const BonePositions bones(human, global);
    float4 sum{};
    float mass = 0.0f;
    // A bone without a node adds neither position nor mass, so the centre stays a mean over the
    // bones that the human maps.
    for (uint32_t b = 0; b < kHumanBoneCount; ++b)
        if (human.m_HumanBoneIndex[b] >= 0)
        {
            sum = Add3(sum, Scale3(bones.MassPoint(b), human.m_HumanBoneMass[b]));
            mass += human.m_HumanBoneMass[b];
        }
    xform body;
    // With no mass at all the body sits at the origin instead of dividing by zero.
    body.t = mass != 0.0f ? Scale3(sum, 1.0f / mass) : float4{};
    // Up runs from the middle of the hip joints to the middle of the upper arms.
    const float4 up = Normalize3(Subtract3(bones.Mean({kLeftUpperArm, kRightUpperArm}, 0.5f),
                                           bones.Mean({kLeftUpperLeg, kRightUpperLeg}, 0.5f)));
    // The hip line and the shoulder line are added before normalising, so a twisted torso faces
    // between the two, with the wider line counting for more.
    const float4 right = Normalize3(Add3(Subtract3(bones.p[kRightUpperLeg], bones.p[kLeftUpperLeg]),
                                         Subtract3(bones.p[kRightUpperArm], bones.p[kLeftUpperArm])));
    // Right need not be perpendicular to up. Crossing them gives a z perpendicular to both, and
    // crossing back gives an x that completes an orthonormal frame: right (1, 0, 0) and up (0, 1,
    // 0) lead to z (0, 0, 1) and x (1, 0, 0).
    const float4 z = Normalize3(Cross(right, up));
    const float4 x = Cross(up, z);
    // A body with no up or no sideways direction has no frame: unturned.
    const float4 basis = Length3(z) > 0.0f ? BasisRotation(x, up, z) : float4{0.0f, 0.0f, 0.0f, 1.0f};
    // Takes out the human's own root rotation, so a skeleton whose measured axes equal that
    // rotation counts as unturned.
    body.q = Normalize(Multiply(basis, Conjugate(human.m_RootX.q)));
    return body;
}

void HumanPoseToSkeleton(const Human& human, const HumanPose& root, const HumanPose* second, const xform& avatarX,
                         HumanPose& result, SkeletonPose& local, SkeletonPose& global)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    const SkeletonPose* defaults = human.m_SkeletonPose.Get();
    // On this return result, local and global are left exactly as they came in.
    if (skeleton == nullptr || defaults == nullptr)
        return;
    const float scale = human.m_Scale;
    CopyHumanPose(result, root, false);
    // Scaling comes before the avatar transform, so the avatar's own position is not scaled. With
    // a scale of 0.9 a root height of 1.0 becomes 0.9 and is then moved by avatarX.
    result.m_RootX.t = Scale3(result.m_RootX.t, scale);
    result.m_RootX = Compose(avatarX, result.m_RootX);
    const HumanPose& goals = second != nullptr ? *second : root;
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
    {
        xform x = goals.m_GoalArray[g].m_X;
        x.t = Scale3(x.t, scale);
        x = Compose(avatarX, x);
        // Goals 0 and 1 are the left and right foot. Their positions lie one axes length along the
        // goal's x from the foot bone, so that length is taken back to reach the bone.
        if (g < 2)
        {
            const int32_t foot = HumanBoneNode(human, g == 0 ? kLeftFoot : kRightFoot);
            const Axes* axes = foot >= 0 ? NodeAxes(*skeleton, static_cast<uint32_t>(foot)) : nullptr;
            const float length = axes != nullptr ? axes->m_Length : 0.0f;
            // An unturned goal at x = 0.5 with length 0.1 and scale 1 ends at 0.4. A foot without
            // node or axes has length 0 and stays put.
            x.t = Subtract3(x.t, Rotate(x.q, float4{length * x.s.x, 0.0f, 0.0f, 0.0f}));
        }
        result.m_GoalArray[g].m_X = x;
    }
    // Starting from the defaults matters for the measurement too: node 0 must not still hold the
    // body transform written at the end of an earlier call.
    CopySkeletonPose(*defaults, local);
    // Folding changes the copy in result, so the caller's root and second poses stay as they were.
    FoldMissingBoneDoFs(human, result);
    ApplyBodyDoFs(human, result, local);
    LocalToGlobalPose(*skeleton, local, global);
    const xform body = ComputeBodyX(human, global);
    const int32_t hips = HumanBoneNode(human, kHips);
    if (hips >= 0 && static_cast<uint32_t>(hips) < local.m_Count && static_cast<uint32_t>(hips) < global.m_Count)
    {
        const xform g = global.m_X[static_cast<uint32_t>(hips)];
        xform& h = local.m_X[static_cast<uint32_t>(hips)];
        // This is the hips' global transform seen from the measured body frame. With unturned
        // frames, hips at height 1.0 and a body centre at 1.1 give -0.1, so a body placed at 1.1
        // puts hips directly under node 0 back at 1.0.
        h.t = Rotate(Conjugate(body.q), Subtract3(g.t, body.t));
        h.q = Normalize(Multiply(Conjugate(body.q), g.q));
        h.s = g.s;
    }
    // The hips keep the placement measured on the root pose; the second pose replaces the muscle
    // values and is not measured again.
    if (second != nullptr)
    {
        CopyHumanPose(result, *second, true);
        // The copy has just brought in unfolded values, so the folding done above has to be
        // repeated before they are applied.
        FoldMissingBoneDoFs(human, result);
        ApplyBodyDoFs(human, result, local);
    }
    // Node 0 is set last because the globals above must be taken from its default. Set earlier,
    // the measured body would already contain the avatar transform.
    if (local.m_Count > 0 && !local.m_X.IsNull())
        local.m_X[0] = result.m_RootX;
}

namespace
{
// Stands in for a null hand, so the finger loop finds nothing to reject. It has the same array
// type as m_HandBoneIndex, which keeps the conditional an array that a range-for can walk.
const int32_t kNoHandBones[kHandBoneCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
}

bool CheckHumanAvatar(const AvatarConstant& avatar, const char** fault)
{
    auto fail = [fault](const char* what) {
        if (fault != nullptr)
            *fault = what;
        return false;
    };
    const Human* human = avatar.m_Human.Get();
    // A generic avatar has no human part and passes with fault unwritten.
    if (human == nullptr)
        return true;
    const Skeleton* skeleton = human->m_Skeleton.Get();
    if (skeleton == nullptr || skeleton->m_Node.IsNull() || skeleton->m_Count == 0)
        return fail("no human skeleton");
    const Skeleton* avatarSkeleton = avatar.m_AvatarSkeleton.Get();
    if (avatarSkeleton == nullptr || avatarSkeleton->m_Node.IsNull())
        return fail("no avatar skeleton");
    for (const Skeleton* s : {skeleton, avatarSkeleton})
        for (uint32_t i = 0; i < s->m_Count; ++i)
            if (s->m_Node[i].m_ParentId >= static_cast<int32_t>(i))
                return fail("a parent after its child");
    const SkeletonPose* defaults = human->m_SkeletonPose.Get();
    if (defaults == nullptr || defaults->m_X.IsNull() || defaults->m_Count < skeleton->m_Count)
        return fail("no default pose for the human skeleton");
    for (uint32_t foot : {uint32_t(kLeftFoot), uint32_t(kRightFoot)})
    {
        const int32_t node = HumanBoneNode(*human, foot);
        if (node >= 0 && NodeAxes(*skeleton, static_cast<uint32_t>(node)) == nullptr)
            return fail("a foot without axes");
    }
    // Node 0 is the skeleton's root, which the avatar step sets to the body
    // transform last: a bone there would lose its pose.
    for (uint32_t b = 0; b < kHumanBoneCount; ++b)
    {
        // Negative indices mean a bone the human lacks and are accepted.
        if (human->m_HumanBoneIndex[b] >= static_cast<int32_t>(skeleton->m_Count))
            return fail("a bone outside the human skeleton");
        if (human->m_HumanBoneIndex[b] == 0)
            return fail("a bone on the human skeleton's root");
    }
    for (const Hand* hand : {human->m_LeftHand.Get(), human->m_RightHand.Get()})
    {
        for (int32_t node : hand != nullptr ? hand->m_HandBoneIndex : kNoHandBones)
        {
            if (node >= static_cast<int32_t>(skeleton->m_Count))
                return fail("a finger outside the human skeleton");
            if (node == 0)
                return fail("a finger on the human skeleton's root");
        }
    }
    if (avatar.m_HumanSkeletonIndexArray.IsNull() || avatar.m_HumanSkeletonIndexCount != skeleton->m_Count ||
        avatar.m_HumanSkeletonReverseIndexArray.IsNull() ||
        avatar.m_HumanSkeletonReverseIndexCount != avatarSkeleton->m_Count)
        return fail("index maps of other lengths than their skeletons");
    return true;
}

void EvaluateAvatar(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                    AvatarMemory& memory, AvatarWorkspace& workspace, const ControllerConstant* controller)
{
    const Human* human = avatar.m_Human.Get();
    const Skeleton* skeleton = human != nullptr ? human->m_Skeleton.Get() : nullptr;
    if (controller == nullptr || skeleton == nullptr || skeleton->m_Count == 0 || output.m_HumanPoseBaseOutput == nullptr ||
        output.m_HumanPoseOutput == nullptr || workspace.m_BodySkeletonPoseWs == nullptr ||
        workspace.m_BodySkeletonPoseWsA == nullptr)
        return;
    // Longer workspace poses are fine, while a shorter one would leave skeleton nodes without a
    // slot.
    for (const SkeletonPose* pose : {workspace.m_BodySkeletonPoseWs, workspace.m_BodySkeletonPoseWsA})
        if (pose->m_X.IsNull() || pose->m_Count < skeleton->m_Count)
            return;
    // This frame's avatar transform (the layer pass's; the memory keeps the
    // last frame's until the root motion is integrated after this step, so
    // that the feet see how far the body moved).
    const xform avatarX = workspace.m_AvatarX;
    HumanPose& rootPose = *output.m_HumanPoseBaseOutput;
    HumanPose& full = *output.m_HumanPoseOutput;
    HumanPose second;
    const HumanPose* source = nullptr;
    // Here the combined pose also replaces the base pose, and with source null it supplies body,
    // goals and muscles alike.
    if (input.m_BodyFromAllLayers)
        CopyHumanPose(rootPose, full, false);
    else if (controller->m_LayerCount >= 2)
    {
        // A copy is needed because HumanPoseToSkeleton writes its result into full while it still
        // reads the second pose. With fewer than two layers source stays null and the base pose
        // gives everything.
        second = full;
        source = &second;
    }
    HumanPoseToSkeleton(*human, rootPose, source, avatarX, full, *workspace.m_BodySkeletonPoseWs,
                        *workspace.m_BodySkeletonPoseWsA);
    // Comes before the foot calls, which receive the same output, so it cannot wipe out anything
    // they write there.
    ClearIKWeights(full);
    if (workspace.m_IKOnFeet)
    {
        StabilizeFoot(true, avatar, input, memory, workspace, output);
        StabilizeFoot(false, avatar, input, memory, workspace, output);
    }
}
}
