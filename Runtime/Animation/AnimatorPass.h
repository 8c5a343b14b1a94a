#pragma once
#include <cstddef>
#include <cstdint>

class Animator;

// Called on the main thread between an animator's avatar job and its IK
// job, once for each controller layer whose IK pass is on: the scripts' IK
// callbacks (installed by the scripting side; none by default).
typedef void AnimatorIKPassCallback(Animator& animator, uint32_t layer);
void SetAnimatorIKPassCallback(AnimatorIKPassCallback* callback);

// One frame of the animators (each at most once in the list): the records
// built where missing, the frame prepared and, for controllers whose state
// machines may not run in a job, their pass with its messages on the main
// thread; then per animator the evaluation job (the state machines when they
// may run there, the root motion onto the avatar transform) and the avatar
// job; the IK callbacks; then the IK job (IK, retargeting) and the write-back
// job (generic nodes, the pose marked ready), whose fence is the animator's
// job fence: skinning's pose jobs and the next frame wait on it. onJobs
// false runs the same steps on the calling thread, animator by animator.
// Returns with every avatar job done; read a pose after its animator's fence.
void UpdateAnimatorsPass(Animator* const* animators, size_t count, float frameTime, bool onJobs);
