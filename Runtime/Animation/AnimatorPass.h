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

// One half of a pass over the animators (each at most once in the list).
// The state-machine half: each animator bound (records built where
// missing; culling mode 2 skips an invisible one whose first evaluation is
// done), its frame prepared with its delta time (the unscaled one for
// update mode 2 while the world plays), the main-thread state machines for
// controllers whose machines may not run in a job, then under its job fence
// the evaluation job (state machines, layer pass); then on the calling
// thread with immediate destruction refused the events of the clips its
// layers played (an animator a handler unbinds is skipped from then on).
// The pose half, over the bound animators that are visible (culling mode 0
// always is): one job per animator running in order the avatar job (the
// avatar step, then the root motion onto the avatar transform and the
// animator's root velocities), for a humanoid the IK job (IK with the hints
// refreshed, retargeting), and the write-back job (for an animator without
// transforms, the generic nodes and the pose's globals, the pose then
// marked ready); then, for humanoids, the IK callbacks of the IK-pass
// layers, each followed by another IK and write-back job; then, for the
// active and still bound ones, the main-thread targets (root, fields,
// references, change messages or exposed transforms), and the first
// evaluation marked done when the frame had time. The bytes of the
// controller workspace say which jobs are due. On jobs the calling thread
// runs queued jobs until none is left between the steps; onJobs false runs
// the same steps on the calling thread, animator by animator. Read a pose
// after its animator's fence.
void UpdateAnimatorsPass(Animator* const* animators, size_t count, bool stateMachines, bool poses, float deltaTime,
                         float unscaledDeltaTime, bool onJobs = true);
// Both halves with one frame time.
void UpdateAnimatorsPass(Animator* const* animators, size_t count, float frameTime, bool onJobs);
