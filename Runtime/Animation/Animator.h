#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Jobs/JobQueue.h"

class Matrix4x4f;
class ThreadSharedObject;

// The animator component (class 95) as far as the renderers need it: the
// animation module owns its skeleton, evaluation and poses and reaches them
// through IAnimation. Deactivating it clears its bindings and tells the
// objects that bound to it (object event 3 on its event list).
class Animator : public Behaviour
{
    REGISTER_DERIVED_CLASS(Animator, Behaviour, 95)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kBindingsCleared = 3
    };

    Animator(MemLabelId label, ObjectCreationMode mode);
    ~Animator() override;

    void Deactivate(int kind) override;
    // The module evaluates animators itself: no behaviour manager.
    void AddToManager() override {}
    void RemoveFromManager() override {}
};

// What the skinned mesh renderer hands the animation module's pose callback
// (ComputeAnimatedSkinPose): count matrices of the skeleton nodes
// boneIndices[0..count) relative to node rootIndex go to output; with mesh
// data each is then multiplied by the mesh's bind pose and the reference is
// released. The callback frees the record (DestroyAnimatorPoseJob).
struct AnimatorPoseJobData
{
    Animator* animator = nullptr;
    const uint16_t* boneIndices = nullptr;
    int32_t rootIndex = 0;
    int32_t count = 0;
    ThreadSharedObject* meshData = nullptr;  // the mesh's shared data: one reference, or null
    Matrix4x4f* output = nullptr;
};

AnimatorPoseJobData* CreateAnimatorPoseJob();
// Releases the mesh data when still held, and frees the record.
void DestroyAnimatorPoseJob(AnimatorPoseJobData* job);

// Installed by the animation module at start-up, null after its clean-up.
// Without a pose for the animator it logs "no animated pose. thread
// failure." and writes identity matrices. Runs on the job workers.
typedef void (*ComputeAnimatedSkinPoseFunction)(AnimatorPoseJobData* job);
extern ComputeAnimatedSkinPoseFunction ComputeAnimatedSkinPose;
// A job function running ComputeAnimatedSkinPose on its record.
void ComputeAnimatedSkinPoseJob(void* job);

// Puts class 95 in its placeholder's place.
void RegisterAnimatorClass();
