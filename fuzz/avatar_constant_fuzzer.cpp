// An avatar's constant and path table from untrusted bytes. Byte 0 picks the
// reader (native, swapped, or converting along the current layout, version
// 1 with its old field names, or version 2, through the stream reader where
// the layout is the code's); the rest is the stored fields. Then what the
// runtime and the bindings walk: every parent chain to its root, axes,
// bones, fingers, colliders and index maps into their targets, the node
// maps between the skeletons; then a byte copy of the blob, which must
// resolve and write the same bytes as the original. A human the runtime's
// check accepts then goes through one frame of the human evaluation on
// records made from it (avatar step with stabilised feet, IK with every
// look-at and goal weight on, retargeting, the generic write-back): it may
// give any numbers, but reads and writes only its records. Last, any avatar
// plays three frames of the animators' pass (fuzz/AnimatorFuzzing.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Avatar.h"
#include "Runtime/Galvrin/IK.h"
#include "Runtime/Galvrin/Retargeting.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "fuzz/AnimatorFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
using namespace galvrin;

uint32_t NodesOf(const Skeleton* skeleton)
{
    return skeleton != nullptr && !skeleton->m_Node.IsNull() && !skeleton->m_ID.IsNull() ? skeleton->m_Count : 0;
}

void Check(bool inside)
{
    if (!inside)
        __builtin_trap();
}

void CheckIndices(const int32_t* indices, uint64_t size, uint64_t target)
{
    for (uint64_t i = 0; i < size; ++i)
        Check(indices[i] >= -1 && indices[i] < static_cast<int64_t>(target));
}

uint64_t WalkSkeleton(const Skeleton* skeleton)
{
    const uint32_t count = NodesOf(skeleton);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Every chain of parents ends at a root within the node count.
        uint32_t steps = 0;
        for (int32_t node = static_cast<int32_t>(i); node != -1; node = skeleton->m_Node[node].m_ParentId)
        {
            Check(node >= 0 && static_cast<uint32_t>(node) < count && ++steps <= count);
            sum += skeleton->m_ID[node];
        }
        const int32_t axes = skeleton->m_Node[i].m_AxesId;
        Check(axes >= -1 && (axes == -1 || (!skeleton->m_AxesArray.IsNull() && static_cast<uint32_t>(axes) < skeleton->m_AxesCount)));
        if (axes != -1)
            sum += skeleton->m_AxesArray[axes].m_Type;
    }
    return sum;
}

uint64_t Walk(const AvatarConstant& constant)
{
    const Skeleton* avatar = constant.m_AvatarSkeleton.Get();
    const uint32_t avatarNodes = NodesOf(avatar);
    uint64_t sum = WalkSkeleton(avatar) + WalkSkeleton(constant.m_RootMotionSkeleton.Get());
    uint32_t humanNodes = 0;
    if (const Human* human = constant.m_Human.Get())
    {
        const Skeleton* skeleton = human->m_Skeleton.Get();
        humanNodes = NodesOf(skeleton);
        sum += WalkSkeleton(skeleton);
        CheckIndices(human->m_HumanBoneIndex, kHumanBoneCount, humanNodes);
        CheckIndices(human->m_ColliderIndex, kHumanBoneCount, human->m_ColliderArray.IsNull() ? 0 : human->m_ColliderCount);
        for (const Hand* hand : {human->m_LeftHand.Get(), human->m_RightHand.Get()})
            if (hand != nullptr)
                CheckIndices(hand->m_HandBoneIndex, kHandBoneCount, humanNodes);
        if (avatarNodes != 0 && humanNodes != 0)
        {
            std::vector<int32_t> map(humanNodes), inverse(avatarNodes);
            MapSkeletonNodes(map.data(), *skeleton, *avatar);
            InvertSkeletonMap(inverse.data(), map.data(), *skeleton, *avatar);
            CheckIndices(inverse.data(), inverse.size(), humanNodes);
            sum += static_cast<uint64_t>(inverse[0] + 1);
        }
    }
    CheckIndices(constant.m_HumanSkeletonIndexArray.Get(), constant.m_HumanSkeletonIndexCount, avatarNodes);
    CheckIndices(constant.m_HumanSkeletonReverseIndexArray.Get(), constant.m_HumanSkeletonReverseIndexCount, humanNodes);
    CheckIndices(constant.m_RootMotionSkeletonIndexArray.Get(), constant.m_RootMotionSkeletonIndexCount, avatarNodes);
    Check(constant.m_RootMotionBoneIndex >= -1 && constant.m_RootMotionBoneIndex < static_cast<int64_t>(avatarNodes));
    return sum;
}
}

// One frame of the human path; mode's high bits pick the IK inputs.
void Evaluate(const AvatarConstant& constant, uint8_t mode)
{
    if (constant.m_Human.IsNull() || !CheckHumanAvatar(constant))
        return;
    memory::ChainedAllocator allocator(1 << 16);
    AvatarInput& input = *CreateAvatarInput(&constant, allocator);
    AvatarOutput& output = *CreateAvatarOutput(constant, false, allocator);
    AvatarMemory& memory = *CreateAvatarMemory(allocator);
    AvatarWorkspace& workspace = *CreateAvatarWorkspace(constant, allocator);
    ControllerConstant controller;
    controller.m_LayerCount = 1 + (mode >> 7);
    input.m_DeltaTime = (mode & 0x40) != 0 ? 0.0f : 0.1f;
    input.m_StabilizeFeet = 1;
    memory.m_FirstEval = 0;
    workspace.m_IKOnFeet = 1;
    HumanPose& pose = *output.m_HumanPoseBaseOutput;
    pose.m_RootX.t = float4{0.1f, 1.0f, 0.2f, 0.0f};
    for (int m = 0; m < kHumanMuscleCount; ++m)
        pose.m_DoFArray[m] = 0.05f * static_cast<float>((m * 7 + mode) % 21 - 10);
    for (int g = 0; g < kHumanGoalCount; ++g)
        pose.m_GoalArray[g].m_X.t = float4{0.2f * static_cast<float>(g) - 0.3f, 0.4f, 0.3f, 0.0f};
    *output.m_HumanPoseOutput = pose;
    EvaluateAvatar(constant, input, output, memory, workspace, &controller);
    HumanPose& full = *output.m_HumanPoseOutput;
    full.m_LookAtPosition = float4{0.5f, 1.6f, (mode & 0x20) != 0 ? 0.0f : 2.0f, 0.0f};
    full.m_LookAtWeight = float4{0.5f, 1.0f, 1.0f, 1.0f};
    for (HumanGoal& goal : full.m_GoalArray)
    {
        goal.m_WeightT = goal.m_WeightR = goal.m_HintWeightT = 1.0f;
        goal.m_HintT = float4{0.0f, 1.0f, 1.0f, 0.0f};
    }
    EvaluateIK(constant, input, output, memory, workspace, &controller, (mode & 0x10) != 0);
    RetargetToAvatar(constant, input, output, memory, workspace, &controller);
    const Skeleton* avatar = constant.m_AvatarSkeleton.Get();
    const SkeletonPose* defaults = constant.m_AvatarSkeletonPose.Get();
    if (avatar != nullptr && defaults != nullptr && output.m_SkeletonPoseOutput != nullptr)
    {
        ValueArray values;
        WriteGenericNodes(*avatar, *defaults, values, nullptr, *output.m_SkeletonPoseOutput,
                          constant.m_HumanSkeletonReverseIndexArray.Get(), 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartAnimatorFuzzing();
    const uint8_t mode = data[0];
    const orvex::test::Reader kind = orvex::test::kAllReaders[mode % 3];
    orvex::test::AvatarHolder holder;
    static const TypeTree current = orvex::test::ValueTypeTree(holder);
    static const TypeTree versions[3] = {
        current,
        orvex::test::OlderStoredTree(
            current, "m_Avatar", 1,
            {{"m_Avatar.m_AvatarSkeleton", "m_Skeleton"}, {"m_Avatar.m_AvatarSkeletonPose", "m_SkeletonPose"}}),
        orvex::test::OlderStoredTree(current, "m_Avatar", 2)};
    const int version = (mode / 3) % 3;
    const TypeTree& tree = versions[version];
    orvex::test::BlobReadOptions options;
    options.avatarRenames = version == 1;
    options.sameLayout = (mode / 9) % 2 == 1;
    orvex::test::ReadBlobHolderAsGiven(holder, data + 1, size - 1, tree, kind, options);
    if (holder.constant == nullptr)
        return 0;
    Walk(*holder.constant);
    if (!orvex::test::RelocatedBlobMatches(holder.allocator, *holder.constant, "m_Avatar", Walk))
        __builtin_trap();
    Evaluate(*holder.constant, mode);
    PlayAvatarInThePass(holder.constant, nullptr);
    return 0;
}
