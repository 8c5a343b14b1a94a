#pragma once
#include <cstddef>
#include <cstdint>

class Animator;

// Called on the main thread after an animator's first IK and write-back
// jobs of a frame, once for each controller layer whose IK pass is on: the
// scripts' IK callbacks (installed by the scripting side; none by default).
// Each is followed by another IK and write-back job with what it set.
typedef void AnimatorIKPassCallback(Animator& animator, uint32_t layer);
void SetAnimatorIKPassCallback(AnimatorIKPassCallback* callback);

// One frame of the animators (each at most once in the list): the records
// built where missing, the frame prepared and, for controllers whose state
// machines may not run in a job, their pass with its messages on the main
// thread; then per animator, under its job fence (skinning's pose jobs and
// the next frame wait on it), one job running in order the evaluation job
// (the state machines when they may run there, the layer pass), the avatar
// job (the avatar step, then the root motion onto the avatar transform and
// the animator's root velocities), for a humanoid the IK job (IK with the
// hints refreshed, retargeting), and the write-back job (for an animator
// without transforms, the generic nodes and the pose's globals, the pose
// then marked ready); an animator's jobs start as soon as it is prepared.
// Then, on the calling thread with immediate destruction refused, the
// events of the clips each animator's layers played (an animator a
// handler unbinds is skipped from then on). Then, for humanoids, the IK
// callbacks of the IK-pass layers, each
// followed by another IK and write-back job. The bytes of the controller
// workspace say which jobs are due. On jobs the calling thread runs queued
// jobs until none is left before the callbacks and at the end; onJobs
// false runs the same steps on the calling thread, animator by animator.
// Read a pose after its animator's fence.
void UpdateAnimatorsPass(Animator* const* animators, size_t count, float frameTime, bool onJobs);
