#pragma once
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

// The animator's root motion of one update, handed with "OnAnimatorMoveBuiltin"
// (parameter kind kParameterAnimatorMove, a pointer to the record) to the
// component that moves the game object; applied once.
struct AnimatorMoveData
{
    Vector3f deltaPosition = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf::identity;
    // 1: gravity keeps its hold on the vertical motion; 0: the animation's alone.
    float gravityWeight = 0.0f;
    bool applied = false;
};
