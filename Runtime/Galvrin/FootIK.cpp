/*
 * Limits how far a humanoid foot goal may travel in one frame, then sets the feet apart.
 * CollectFootSpeeds keeps, per foot, the greatest translation and rotation speed among the clip
 * slots passed to it. StabilizeFoot reads foot speeds in the same lane order from the workspace,
 * adds the avatar's own speed, and lets through only as much of the requested move as that sum
 * allows. The limited pose is stored in the avatar memory, where the next frame starts from it.
 */
#include "Runtime/Galvrin/FootIK.h"

#include <algorithm>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/MuscleSpace.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
// Speeds below the lower bound do not count; above the upper they count twice.
float Allowance(float speed, float lower, float upper)
{
    return speed <= lower ? 0.0f : speed > upper ? 2.0f * speed : speed;
}
}

void StabilizeFoot(bool left, const AvatarConstant& avatar, const AvatarInput& input, AvatarMemory& memory,
                   const AvatarWorkspace& workspace, AvatarOutput& output)
{
    const Human* human = avatar.m_Human.Get();
    if (human == nullptr || output.m_HumanPoseOutput == nullptr)
        return;
    HumanGoal& goal = output.m_HumanPoseOutput->m_GoalArray[left ? 0 : 1];
    xform& previous = left ? memory.m_LeftFootX : memory.m_RightFootX;
    goal.m_WeightT = 1.0f;
    goal.m_WeightR = 1.0f;
    const float dt = input.m_DeltaTime;
    // When this test fails, the goal keeps its pose and the remembered foot is not updated here.
    if (input.m_StabilizeFeet && !memory.m_FirstEval && dt > 0.0f)
    {
        const xform& g = goal.m_X;
        const xform f = previous;
        const float translationSpeed = left ? workspace.m_Vector.x : workspace.m_Vector.z;
        const float rotationSpeed = left ? workspace.m_Vector.y : workspace.m_Vector.w;

        float4 delta = Rotate(Conjugate(f.q), Subtract3(g.t, f.t));
        const float h = Length3(delta);
        // A foot that has not moved would make the wanted speed 0 and the scaling below a division
        // by it.
        if (h > 0.0f)
        {
            const float allowed =
                Allowance(Length3(Subtract3(workspace.m_AvatarX.t, memory.m_AvatarX.t)) / dt + translationSpeed, 0.1f,
                          1.0f);
            const float wanted = h / dt;
            // With a move of 0.05 in 0.02 s the wanted speed is 2.5. A summed speed of 0.5 lets a
            // fifth of it through, 0.01; a summed 1.5 counts as 3 and the foot reaches its goal.
            delta = Scale3(delta, std::min(allowed, wanted) / wanted);
        }
        float4 turn = Multiply(Conjugate(f.q), g.q);
        float4 angles = AngleVector(turn);
        const float r = Length3(angles);
        if (r > 0.0f)
        {
            const float body = Length3(AngleVector(Multiply(Conjugate(memory.m_AvatarX.q), workspace.m_AvatarX.q)));
            const float allowed = Allowance(body / dt + rotationSpeed, 0.17453292f, 1.7453293f);
            const float wanted = r / dt;
            angles = Scale3(angles, std::min(allowed, wanted) / wanted);
            turn = RotationFromAngleVector(angles);
        }
        xform moved;
        moved.t = Add3(f.t, Rotate(f.q, MultiplyLanes(delta, f.s)));
        moved.q = Normalize(Multiply(f.q, turn));
        moved.s = f.s;
        goal.m_X = moved;
        // Stored before the spacing is added, otherwise the sideways offset would pile up frame
        // after frame.
        previous = moved;
    }
    float4 spread = Rotate(goal.m_X.q, float4{0.0f, 0.0f, (left ? -1.0f : 1.0f) * human->m_Scale * human->m_FeetSpacing, 0.0f});
    spread = MultiplyLanes(spread, memory.m_AvatarX.s);
    // The spacing follows the foot's heading but must not raise or lower it.
    spread.y = 0.0f;
    goal.m_X.t = Add3(goal.m_X.t, spread);
}

void CollectFootSpeeds(const AvatarInput& input, const MotionOutput& slot, const HumanPose& slotPose, float4& speeds)
{
    if (!input.m_StabilizeFeet || slot.m_DeltaTime == 0.0f)
        return;
    const xform delta = MotionDelta(slot);
    for (int foot = 0; foot < 2; ++foot)
    {
        const xform& f = foot == 0 ? slot.m_PrevLeftFootX : slot.m_PrevRightFootX;
        // The clip's motion over the step is put in front of the goal, so that it can be compared
        // with the previous foot pose.
        const xform n = Compose(delta, slotPose.m_GoalArray[foot].m_X);
        const float4 moved = DivideLanes(Rotate(Conjugate(f.q), Subtract3(n.t, f.t)), f.s);
        const float4 turned = Normalize(Multiply(Conjugate(f.q), n.q));
        const float translation = Length3(moved) / slot.m_DeltaTime;
        const float rotation = Length3(AngleVector(turned)) / slot.m_DeltaTime;
        float& t = foot == 0 ? speeds.x : speeds.z;
        float& r = foot == 0 ? speeds.y : speeds.w;
        // Speeds are only ever raised, so the result does not depend on the order of the clips,
        // and the caller has to supply the starting values.
        t = std::max(t, translation);
        r = std::max(r, rotation);
    }
}
}
