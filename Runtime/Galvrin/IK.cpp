/*
 * Turns the human skeleton toward the pose's look-at target and limb goals. The step copies the
 * pose's root into the local pose, derives global transforms, solves from the spine up to the eyes
 * and hands over to the limb solver. Each look-at turn changes a bone's global rotation first,
 * then its local one, and the chain below it has to be recomputed before the next bone reads its
 * position. The feet are remembered afterwards and the weights cleared at the end, so a later
 * frame's goals need their weights set anew.
 */
#include "Runtime/Galvrin/IK.h"

#include <algorithm>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Limbs.h"
#include "Runtime/Galvrin/Retargeting.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
float ClampWeight(float w)
{
    return std::min(std::max(w, 0.0f), 1.0f);
}

// The human's look-at bones and the poses they are solved on.
struct LookAt
{
    const Human& human;
    const Skeleton& skeleton;
    SkeletonPose& local;
    SkeletonPose& global;
    // Declared after the references: members are initialised in declaration order, and Node reads
    // the skeleton and both poses.
    int32_t spine, chest, neck, head, leftEye, rightEye;

    LookAt(const Human& h, const Skeleton& s, SkeletonPose& l, SkeletonPose& g)
        : human(h)
        , skeleton(s)
        , local(l)
        , global(g)
        , spine(Node(kSpine))
        , chest(Node(kChest))
        , neck(Node(kNeck))
        , head(Node(kHead))
        , leftEye(Node(kLeftEye))
        , rightEye(Node(kRightEye))
    {
    }
    // The bone's node when both poses hold it, else -1.
    int32_t Node(uint32_t bone) const
    {
        const int32_t node = HumanBoneNode(human, bone);
        const uint32_t count = skeleton.m_Node.IsNull() ? 0 : skeleton.m_Count;
        return node >= 0 && static_cast<uint32_t>(node) < count && local.m_Count >= count && global.m_Count >= count
                   ? node
                   : -1;
    }
    const xform& Global(int32_t node) const { return global.m_X[static_cast<uint32_t>(node)]; }
    float4 PostQ(int32_t node) const
    {
        const Axes* axes = NodeAxes(skeleton, static_cast<uint32_t>(node));
        return axes != nullptr ? axes->m_PostQ : float4{0.0f, 0.0f, 0.0f, 1.0f};
    }
    // The direction frame a bone looks by.
    float4 LookFrame(int32_t node) const { return Normalize(Multiply(Global(node).q, PostQ(node))); }
    // The head's position, or the point between the eyes when both exist.
    float4 Origin() const
    {
        const xform& h = Global(head);
        const SkeletonPose* defaults = human.m_SkeletonPose.Get();
        if (leftEye < 0 || rightEye < 0 || defaults == nullptr || defaults->m_X.IsNull() ||
            static_cast<uint32_t>(std::max(leftEye, rightEye)) >= defaults->m_Count)
            return h.t;
        const float4 mean = Scale3(Add3(defaults->m_X[static_cast<uint32_t>(leftEye)].t,
                                        defaults->m_X[static_cast<uint32_t>(rightEye)].t),
                                   0.5f);
        // The eyes' default offsets are taken as local to the head, so the head's scale, rotation
        // and position carry their midpoint into avatar space.
        return Add3(h.t, Rotate(h.q, float4{h.s.x * mean.x, h.s.y * mean.y, h.s.z * mean.z, 0.0f}));
    }
    // Turns a bone in avatar space; its local rotation follows.
    void Turn(int32_t node, const float4& rotation)
    {
        xform& g = global.m_X[static_cast<uint32_t>(node)];
        // The rotation is in avatar space, hence on the left. Globals of the bones below still
        // show the old pose until the caller recomputes the chain.
        g.q = Normalize(Multiply(rotation, g.q));
        ComputeLocalRotationChain(skeleton, global, local, node, node);
    }
    // A body or neck turn toward the target from the given look point.
    void TurnToward(int32_t node, const float4& from, const float4& target, float weight)
    {
        Turn(node, LookAtRotation(Global(node).t, from, LookFrame(head), float4{0.0f, 1.0f, 0.0f, 0.0f}, target,
                                  weight));
    }
};

bool Active(const HumanPose& pose)
{
    const float4& look = pose.m_LookAtWeight;
    if (look.x > 0.0f || look.y > 0.0f || look.z > 0.0f || look.w > 0.0f)
        return true;
    for (const HumanGoal& goal : pose.m_GoalArray)
        if (goal.m_WeightT > 0.0f || goal.m_WeightR > 0.0f || goal.m_HintWeightT > 0.0f)
            return true;
    return false;
}
}

float4 LookAtRotation(const float4& bonePosition, const float4& headPosition, const float4& lookRotation,
                      const float4& lookAxis, const float4& target, float weight)
{
    const float4 toTarget = Subtract3(target, bonePosition);
    const float distance = Length3(Subtract3(target, headPosition));
    // The rotated axis is subtracted, so the look direction is opposite to lookAxis: an axis of +y
    // means looking along -y of the frame. Taking the point relative to the bone gives the turn
    // the bone itself has to make.
    const float4 look = Subtract3(Subtract3(headPosition, Rotate(lookRotation, Scale3(lookAxis, distance))),
                                  bonePosition);
    const float4 arc = Arc(look, toTarget);
    // A weight between 0 and 1 gives part of the turn: a 60 degree arc at weight 0.5 becomes about
    // 32 degrees.
    return Normalize(float4{arc.x * weight, arc.y * weight, arc.z * weight, arc.w});
}

void SolveHumanIK(const Human& human, const HumanPose& pose, SkeletonPose& local, SkeletonPose& global,
                  SkeletonPose& scratch)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr || local.m_X.IsNull() || global.m_X.IsNull())
        return;
    LookAt look(human, *skeleton, local, global);
    const float clamp = ClampWeight(pose.m_LookAtWeight.x);
    const float body = ClampWeight(pose.m_LookAtWeight.y);
    const float headWeight = ClampWeight(pose.m_LookAtWeight.z);
    const float eyes = ClampWeight(pose.m_LookAtWeight.w);
    if (look.head >= 0 && (clamp > 0.0f || body > 0.0f || headWeight > 0.0f || eyes > 0.0f))
    {
        float4 target = pose.m_LookAtPosition;
        if (clamp > 0.0f)
        {
            const float4 origin = look.Origin();
            const float4 v = Subtract3(pose.m_LookAtPosition, origin);
            const float4 u = Rotate(look.LookFrame(look.head), float4{0.0f, -Length3(v), 0.0f, 0.0f});
            float4 q = Arc(u, v);
            // q and -q are one rotation; the form whose w is not negative is needed for w to
            // compare as the cosine of half the arc.
            if (q.w < 0.0f)
                q = float4{-q.x, -q.y, -q.z, -q.w};
            // The limit as a half angle: clamp 0.5 gives 45 degrees, so a target up to 90 degrees
            // off the look direction stays where it is.
            const float c = FastCos(0.5f * (1.0f - clamp) * 180.0f * 0.017453292f);
            if (q.w < c)
            {
                // t runs from 0 at the limit to 1 for a target straight behind, where the vector
                // part vanishes and the target is put straight ahead. Since q.w is not negative,
                // this branch is entered only with c above 0, so the divisor is never 0.
                const float t = (c - q.w) / c;
                q = float4{q.x * (1.0f - t), q.y * (1.0f - t), q.z * (1.0f - t), c + (1.0f - c) * t};
            }
            const float4 c1 = Cross(q, u);
            const float4 c2 = Cross(q, c1);
            target = Add3(Add3(origin, u), Add3(Scale3(c1, 2.0f * q.w), Scale3(c2, 2.0f)));
        }
        if (body > 0.0f && look.spine >= 0)
        {
            // With a chest the spine takes half the body weight, and the chest then works on what
            // is left with the full weight.
            look.TurnToward(look.spine, look.Global(look.head).t, target, look.chest >= 0 ? body * 0.5f : body);
            ComputeGlobalChain(*skeleton, local, global, look.head, look.spine);
            if (look.chest >= 0)
            {
                look.TurnToward(look.chest, look.Global(look.head).t, target, body);
                ComputeGlobalChain(*skeleton, local, global, look.head, look.spine);
            }
        }
        if (headWeight > 0.0f)
        {
            if (look.neck >= 0)
            {
                look.TurnToward(look.neck, look.Origin(), target, headWeight * 0.5f);
                ComputeGlobalChain(*skeleton, local, global, look.head, look.neck);
            }
            // Turning the head moves the look origin between the eyes, so the aim is off after one
            // pass; each pass starts from the new origin. A head weight of 0.5 enters each pass as
            // 0.25.
            for (int turn = 0; turn < 3; ++turn)
            {
                look.TurnToward(look.head, look.Origin(), target, headWeight * headWeight);
                ComputeGlobalChain(*skeleton, local, global, look.head, look.head);
            }
        }
        if (eyes > 0.0f)
            for (int32_t eye : {look.leftEye, look.rightEye})
            {
                if (eye < 0)
                    continue;
                // The chains above ended at the head, so an eye's global is brought up to date
                // first, from the spine down where there is one.
                ComputeGlobalChain(*skeleton, local, global, eye, look.spine >= 0 ? look.spine : eye);
                const float4 position = look.Global(eye).t;
                look.Turn(eye, LookAtRotation(position, position, look.LookFrame(eye), float4{-1.0f, 0.0f, 0.0f, 0.0f},
                                              target, eyes));
            }
    }
    // Outside the look-at block, so the limb solver is called even without a head or any look-at
    // weight.
    SolveLimbGoals(human, pose, local, global, scratch);
}

void EvaluateIK(const AvatarConstant& avatar, const AvatarInput&, AvatarOutput& output, AvatarMemory& memory,
                AvatarWorkspace& workspace, const ControllerConstant* controller, bool refreshHints)
{
    const Human* human = avatar.m_Human.Get();
    const Skeleton* skeleton = human != nullptr ? human->m_Skeleton.Get() : nullptr;
    if (controller == nullptr || skeleton == nullptr || skeleton->m_Count == 0 || output.m_HumanPoseOutput == nullptr ||
        workspace.m_BodySkeletonPoseWs == nullptr || workspace.m_BodySkeletonPoseWsA == nullptr ||
        workspace.m_BodySkeletonPoseWsB == nullptr)
        return;
    for (const SkeletonPose* pose :
         {workspace.m_BodySkeletonPoseWs, workspace.m_BodySkeletonPoseWsA, workspace.m_BodySkeletonPoseWsB})
        if (pose->m_X.IsNull() || pose->m_Count < skeleton->m_Count)
            return;
    HumanPose& pose = *output.m_HumanPoseOutput;
    SkeletonPose& local = *workspace.m_BodySkeletonPoseWs;
    SkeletonPose& global = *workspace.m_BodySkeletonPoseWsA;
    // Written before the activity check: the root reaches the local pose even in a frame without
    // IK.
    local.m_X[0] = pose.m_RootX;
    if (Active(pose))
    {
        LocalToGlobalPose(*skeleton, local, global);
        SolveHumanIK(*human, pose, local, global, *workspace.m_BodySkeletonPoseWsB);
    }
    memory.m_LeftFootX = pose.m_GoalArray[0].m_X;
    memory.m_RightFootX = pose.m_GoalArray[1].m_X;
    if (refreshHints)
    {
        // Without a solve no globals were computed this frame, and after one only the touched
        // bones' are current, so the hints need the whole pose converted again.
        LocalToGlobalPose(*skeleton, local, global);
        for (uint32_t goal = 0; goal < kHumanGoalCount; ++goal)
            pose.m_GoalArray[goal].m_HintT = LimbHintPosition(*human, global, goal);
    }
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_WeightT = goal.m_WeightR = goal.m_HintWeightT = 0.0f;
    pose.m_LookAtWeight = float4{};
}
}
