/*
 * Carries a human pose over to an avatar skeleton and supplies the parent-chain conversions this
 * needs. WalkChain orders the nodes and bounds the walk, Chain adds the pose arrays, and the four
 * public chain functions differ in direction and formula. RetargetToAvatar works on a copy of the
 * human pose: it spreads the limb twists, uses global transforms briefly to move the hips under
 * the avatar's node, then copies nodes by index. WriteGenericNodes is a separate pass for nodes
 * that no human node drives. Poses are changed in place, so the order of steps matters throughout.
 */
#include "Runtime/Galvrin/Retargeting.h"

#include <algorithm>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/MuscleSpace.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
bool PoseHolds(const SkeletonPose& pose, uint32_t count)
{
    return !pose.m_X.IsNull() && pose.m_Count >= count;
}

// The nodes every chain operation may touch: the skeleton's, when both
// poses hold them.
uint32_t ChainNodeCount(const Skeleton& skeleton, const SkeletonPose& source, const SkeletonPose& destination)
{
    // A count of 0 makes WalkChain reject its start node, so an absent skeleton or a pose that is
    // too short turns the whole operation into nothing.
    const uint32_t count = skeleton.m_Node.IsNull() ? 0 : skeleton.m_Count;
    return PoseHolds(source, count) && PoseHolds(destination, count) ? count : 0;
}

// The node must already be within count. A parent link outside the skeleton is read as no parent,
// so such a node acts as a root.
int32_t ParentOf(const Skeleton& skeleton, uint32_t count, int32_t node)
{
    const int32_t parent = skeleton.m_Node[static_cast<uint32_t>(node)].m_ParentId;
    return parent >= 0 && static_cast<uint32_t>(parent) < count ? parent : -1;
}

// visit(node) for the nodes from a up its parents until b (or a root),
// from a upward or from the top down. At most count steps, whatever the
// links say; the top-down walk holds the chain in pieces of a fixed size,
// taking each piece from the top, so it allocates nothing however deep
// a file's skeleton is.
template<class Visit>
void WalkChain(const Skeleton& skeleton, uint32_t count, int32_t a, int32_t b, bool topDown, Visit visit)
{
    if (a < 0 || static_cast<uint32_t>(a) >= count)
        return;
    // Ends the walk after b has been visited; if b is never met, it goes on to a root.
    auto next = [&](int32_t node) { return node == b ? -1 : ParentOf(skeleton, count, node); };
    if (!topDown)
    {
        int32_t node = a;
        // The step limit also ends a walk whose parent links form a loop.
        for (uint32_t step = 0; step < count && node >= 0; ++step, node = next(node))
            visit(node);
        return;
    }
    // Parent links lead only upward, so the top-down walk first measures the chain; position 0 is
    // a and length - 1 is the top.
    uint32_t length = 0;
    for (int32_t node = a; length < count && node >= 0; node = next(node))
        ++length;
    constexpr uint32_t kPiece = 64;
    int32_t piece[kPiece];
    // For a chain of 150 nodes the pieces cover positions 86 to 149, then 22 to 85, then 0 to 21,
    // and each is visited from its high end down.
    for (uint32_t end = length; end > 0;)
    {
        const uint32_t start = end > kPiece ? end - kPiece : 0;
        int32_t node = a;
        // Climbs again from a to the start of the piece, trading repeated steps for a fixed
        // buffer.
        for (uint32_t i = 0; i < start; ++i)
            node = next(node);
        for (uint32_t i = start; i < end; ++i, node = next(node))
            piece[i - start] = node;
        for (uint32_t i = end; i > start; --i)
            visit(piece[i - 1 - start]);
        end = start;
    }
}

// Takes the parent's transform back out: the offset is turned into the parent's frame before the
// division by its scale. With an unturned parent at x = 1 and scale 2, a global x of 5 becomes a
// local x of 2.
xform LocalUnder(const xform& parent, const xform& global)
{
    xform local;
    local.t = DivideLanes(Rotate(Conjugate(parent.q), Subtract3(global.t, parent.t)), parent.s);
    local.q = Normalize(Multiply(Conjugate(parent.q), global.q));
    local.s = DivideLanes(global.s, parent.s);
    return local;
}
}

namespace
{
// One chain operation: node(in, out, node, parent or -1) for each node of the
// chain, from the top down or from a up.
template<class Node>
void Chain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination, int32_t a, int32_t b,
           bool topDown, Node node)
{
    const uint32_t count = ChainNodeCount(skeleton, source, destination);
    // Both pointers may lead to the same array; the direction passed to WalkChain is what keeps
    // that workable.
    const xform* in = source.m_X.Get();
    xform* out = destination.m_X.Get();
    WalkChain(skeleton, count, a, b, topDown, [&](int32_t n) { node(in, out, n, ParentOf(skeleton, count, n)); });
}
}

void ComputeGlobalChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination, int32_t a,
                        int32_t b)
{
    Chain(skeleton, source, destination, a, b, true, [](const xform* in, xform* out, int32_t n, int32_t parent) {
        // The parent's global must already be in out, hence the top-down order. If b has a parent,
        // that parent's entry must hold a global before the call; when both poses are one, a local
        // left there would be composed as if it were global.
        out[n] = parent < 0 ? in[n] : Compose(out[parent], in[n]);
    });
}

void ComputeGlobalRotationChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination,
                                int32_t a, int32_t b)
{
    Chain(skeleton, source, destination, a, b, true, [](const xform* in, xform* out, int32_t n, int32_t parent) {
        // Translation and scale in the destination stay as they were.
        out[n].q = parent < 0 ? in[n].q : Normalize(Multiply(out[parent].q, in[n].q));
    });
}

void ComputeLocalChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination, int32_t a,
                       int32_t b)
{
    // Going upward, a node is converted while its parent is still global. From the top down, an
    // in-place call would divide by a parent already made local. The parent of b is read too, so
    // it must be global as well.
    Chain(skeleton, source, destination, a, b, false, [](const xform* in, xform* out, int32_t n, int32_t parent) {
        out[n] = parent < 0 ? in[n] : LocalUnder(in[parent], in[n]);
    });
}

void ComputeLocalRotationChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination,
                               int32_t a, int32_t b)
{
    Chain(skeleton, source, destination, a, b, false, [](const xform* in, xform* out, int32_t n, int32_t parent) {
        out[n].q = parent < 0 ? in[n].q : Normalize(Multiply(Conjugate(in[parent].q), in[n].q));
    });
}

void KeepBoneAxis(const Skeleton& skeleton, const float4& oldRotation, float4& newRotation, uint32_t node)
{
    const Axes* axes = NodeAxes(skeleton, node);
    if (axes == nullptr)
        return;
    const float4 x{1.0f, 0.0f, 0.0f, 0.0f};
    // Compares the x axis of the node's axes frame under the two rotations. The correction is
    // multiplied on the left because both directions are expressed in the parent's space.
    const float4 a = Rotate(Multiply(newRotation, axes->m_PostQ), x);
    const float4 b = Rotate(Multiply(oldRotation, axes->m_PostQ), x);
    newRotation = Normalize(Multiply(Arc(a, b), newRotation));
}

void DistributeTwist(const Human& human, SkeletonPose& pose, SkeletonPose& scratch, uint32_t parentBone,
                     uint32_t childBone, const float4& factor)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    const int32_t a = HumanBoneNode(human, parentBone);
    const int32_t b = HumanBoneNode(human, childBone);
    if (skeleton == nullptr || a < 0 || b < 0)
        return;
    const uint32_t count = ChainNodeCount(*skeleton, pose, scratch);
    if (static_cast<uint32_t>(a) >= count || static_cast<uint32_t>(b) >= count)
        return;
    // The chain's rotations under an unturned parent of a.
    const int32_t above = ParentOf(*skeleton, count, a);
    // Scratch may still hold a rotation from an earlier pair, and the chain would multiply it in.
    // With identity here, the results are relative to the parent of a.
    if (above >= 0)
        scratch.m_X[static_cast<uint32_t>(above)].q = float4{0.0f, 0.0f, 0.0f, 1.0f};
    ComputeGlobalRotationChain(*skeleton, pose, scratch, b, a);
    // Held by value, since the second chain pass overwrites this entry.
    const float4 childRotation = scratch.m_X[static_cast<uint32_t>(b)].q;

    const float4 before = pose.m_X[static_cast<uint32_t>(a)].q;
    float4 dofs = GetNodeDoFs(*skeleton, pose, static_cast<uint32_t>(a));
    // The x lane is the twist: a value of 0.8 with a factor of 0.25 leaves 0.2 on the parent bone.
    // The other lanes pass through unchanged.
    dofs.x *= factor.x;
    SetNodeDoFs(*skeleton, pose, dofs, static_cast<uint32_t>(a));
    KeepBoneAxis(*skeleton, before, pose.m_X[static_cast<uint32_t>(a)].q, static_cast<uint32_t>(a));

    // The parent bone has changed, so the nodes below it are recomputed. The child then gets its
    // saved orientation back, and its new local rotation absorbs the twist taken away.
    ComputeGlobalRotationChain(*skeleton, pose, scratch, b, a);
    scratch.m_X[static_cast<uint32_t>(b)].q = childRotation;
    // With b as both ends, only the child's local rotation is written; nodes between the two bones
    // keep theirs.
    ComputeLocalRotationChain(*skeleton, scratch, pose, b, b);
}

void DistributeTwists(const Human& human, SkeletonPose& pose, SkeletonPose& scratch)
{
    struct Pair
    {
        uint32_t parent;
        uint32_t child;
        float Human::*factor;
    };
    // In each limb the lower pair comes first. The upper pair rewrites the lower bone's local
    // rotation, so in the other order the twist moved onto it would be shared out again towards
    // the hand or foot.
    static const Pair kPairs[] = {
        {kLeftLowerArm, kLeftHand, &Human::m_ForeArmTwist},      {kLeftUpperArm, kLeftLowerArm, &Human::m_ArmTwist},
        {kRightLowerArm, kRightHand, &Human::m_ForeArmTwist},    {kRightUpperArm, kRightLowerArm, &Human::m_ArmTwist},
        {kLeftLowerLeg, kLeftFoot, &Human::m_LegTwist},          {kLeftUpperLeg, kLeftLowerLeg, &Human::m_UpperLegTwist},
        {kRightLowerLeg, kRightFoot, &Human::m_LegTwist},        {kRightUpperLeg, kRightLowerLeg, &Human::m_UpperLegTwist},
    };
    for (const Pair& pair : kPairs)
    {
        const float w = human.*pair.factor;
        DistributeTwist(human, pose, scratch, pair.parent, pair.child, float4{w, w, w, w});
    }
}

void CopyNodesByIndex(const SkeletonPose& source, SkeletonPose& destination, uint32_t count, const int32_t* index)
{
    if (index == nullptr || source.m_X.IsNull() || destination.m_X.IsNull())
        return;
    // The index array needs an entry for each source node up to this count. If two entries name
    // the same destination, the later one wins.
    count = std::min(count, source.m_Count);
    for (uint32_t i = 0; i < count; ++i)
        if (index[i] >= 0 && static_cast<uint32_t>(index[i]) < destination.m_Count)
            destination.m_X[static_cast<uint32_t>(index[i])] = source.m_X[i];
}

void WriteGenericNodes(const Skeleton& skeleton, const SkeletonPose& defaultPose, const ValueArray& values,
                       const int32_t* nodeBinding, SkeletonPose& output, const int32_t* reverseIndex,
                       uint32_t firstNode)
{
    const uint32_t count = ChainNodeCount(skeleton, defaultPose, output);
    auto pick = [](int32_t index, uint32_t valueCount, const OffsetPtr<float4>& row, const float4& otherwise) {
        return index >= 0 && static_cast<uint32_t>(index) < valueCount && !row.IsNull()
                   ? row[static_cast<uint32_t>(index)]
                   : otherwise;
    };
    for (uint32_t i = firstNode; i < count; ++i)
    {
        // An entry other than -1 marks a node that the human pose drives, so its output is left
        // alone.
        if (reverseIndex != nullptr && reverseIndex[i] != -1)
            continue;
        const xform& fallback = defaultPose.m_X[i];
        // Three entries per node: node 5 reads 15, 16 and 17. The parts fall back separately, so a
        // node can take a bound rotation and keep its default position and scale.
        const int32_t* binding = nodeBinding != nullptr ? nodeBinding + 3 * static_cast<size_t>(i) : nullptr;
        xform& x = output.m_X[i];
        x.t = binding ? pick(binding[0], values.m_PositionCount, values.m_PositionValues, fallback.t) : fallback.t;
        x.q = binding ? pick(binding[1], values.m_QuaternionCount, values.m_QuaternionValues, fallback.q) : fallback.q;
        x.s = binding ? pick(binding[2], values.m_ScaleCount, values.m_ScaleValues, fallback.s) : fallback.s;
    }
}

void RetargetToAvatar(const AvatarConstant& avatar, const AvatarInput&, AvatarOutput& output, AvatarMemory& memory,
                      AvatarWorkspace& workspace, const ControllerConstant*)
{
    const Human* human = avatar.m_Human.Get();
    const Skeleton* humanSkeleton = human != nullptr ? human->m_Skeleton.Get() : nullptr;
    const Skeleton* avatarSkeleton = avatar.m_AvatarSkeleton.Get();
    const SkeletonPose* defaultPose = avatar.m_AvatarSkeletonPose.Get();
    if (humanSkeleton == nullptr || humanSkeleton->m_Count == 0 || avatarSkeleton == nullptr ||
        defaultPose == nullptr || output.m_SkeletonPoseOutput == nullptr || workspace.m_BodySkeletonPoseWs == nullptr ||
        workspace.m_BodySkeletonPoseWsA == nullptr || workspace.m_BodySkeletonPoseWsB == nullptr ||
        avatar.m_HumanSkeletonIndexArray.IsNull() || avatar.m_HumanSkeletonIndexCount == 0)
        return;
    SkeletonPose& out = *output.m_SkeletonPoseOutput;
    SkeletonPose& copy = *workspace.m_BodySkeletonPoseWsA;
    const uint32_t humanCount = ChainNodeCount(*humanSkeleton, *workspace.m_BodySkeletonPoseWs, copy);
    const uint32_t avatarCount = ChainNodeCount(*avatarSkeleton, *defaultPose, out);
    // The avatar node that receives human node 0, the human root.
    const int32_t c = avatar.m_HumanSkeletonIndexArray[0];
    // Human node 1 is used by name below, so at least two human nodes are required.
    if (humanCount < 2 || avatarCount == 0 || c < 0 || static_cast<uint32_t>(c) >= avatarCount)
        return;

    // The twists are spread on a copy, so the workspace's own pose is left as it was.
    CopySkeletonPose(*workspace.m_BodySkeletonPoseWs, copy);
    DistributeTwists(*human, copy, *workspace.m_BodySkeletonPoseWsB);
    // Gives default values to the avatar nodes that no human node maps to. It must come before the
    // next line, which replaces entry 0.
    CopySkeletonPose(*defaultPose, out);
    out.m_X[0] = memory.m_AvatarX;
    // Node c and its ancestors global; the hips under the human root, then
    // re-based under node c's global transform.
    ComputeGlobalChain(*avatarSkeleton, out, out, c, 0);
    ComputeGlobalChain(*humanSkeleton, copy, copy, 1, 1);
    // The hips are global by now, so changing the root does not move them. Without rotation or
    // scale, hips at global x = 3 under a node c at x = 0.5 get a local x of 2.5.
    copy.m_X[0] = out.m_X[static_cast<uint32_t>(c)];
    ComputeLocalChain(*avatarSkeleton, out, out, c, 0);
    ComputeLocalChain(*humanSkeleton, copy, copy, 1, 1);
    // Entry 0 is copied into node c below, so it must hold the local transform that node c has
    // just regained, not the global one used for the hips.
    copy.m_X[0] = out.m_X[static_cast<uint32_t>(c)];
    CopyNodesByIndex(copy, out, std::min(humanCount, avatar.m_HumanSkeletonIndexCount),
                     avatar.m_HumanSkeletonIndexArray.Get());
}
}
