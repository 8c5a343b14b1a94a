#pragma once
// A stand-in animation module for tests of what binds to animators: each
// animator gets a skeleton of named nodes with world matrices set by the
// test, a pose callback that reads them on the job workers, and an
// animator job fence. Header only; installs itself while it lives.
#include <map>
#include <utility>
#include <vector>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace orvex::test
{
class TestAnimationModule : public IAnimation
{
public:
    struct Skeleton
    {
        std::vector<uint32_t> nodeHashes;
        std::vector<Matrix4x4f> nodeWorld;  // the pose the callback reads
        bool hasPose = true;
        JobFence evaluation;
    };

    TestAnimationModule() : m_Previous(GetIAnimation())
    {
        SetIAnimation(this);
        Current() = this;
        ComputeAnimatedSkinPose = &Pose;
    }
    ~TestAnimationModule() override
    {
        ComputeAnimatedSkinPose = nullptr;
        Current() = nullptr;
        SetIAnimation(m_Previous);
    }

    Skeleton& SkeletonOf(Animator& animator) { return skeletons[&animator]; }

    bool GetSkeletonNodeIndices(Animator& animator, const uint32_t* hashes, int count, uint16_t* outIndices) override
    {
        ++bindCalls;
        auto found = skeletons.find(&animator);
        if (found == skeletons.end())
            return false;
        const std::vector<uint32_t>& nodes = found->second.nodeHashes;
        for (int i = 0; i < count; ++i)
        {
            size_t node = 0;
            while (node < nodes.size() && nodes[node] != hashes[i])
                ++node;
            if (node == nodes.size())
            {
                LogMessageFormat(kLogModeError, "", __LINE__, 0,
                                 "The input bones do not match the skeleton of the Avatar(%s).", "NULL");
                return false;
            }
            outIndices[i] = uint16_t(node);
        }
        return true;
    }
    JobFence* GetAnimatorJobFence(Animator& animator) override
    {
        auto found = skeletons.find(&animator);
        return found != skeletons.end() ? &found->second.evaluation : nullptr;
    }

    // The custom-binding registry: (class ID, binding type) -> binding.
    void RegisterAnimationBinding(int classID, int bindingType, IAnimationBinding* binding) override
    {
        bindings[{classID, bindingType}] = binding;
    }
    IAnimationBinding* FindBinding(int classID, int bindingType) const
    {
        auto found = bindings.find({classID, bindingType});
        return found != bindings.end() ? found->second : nullptr;
    }

    std::map<Animator*, Skeleton> skeletons;
    std::map<std::pair<int, int>, IAnimationBinding*> bindings;
    int bindCalls = 0;

private:
    static TestAnimationModule*& Current()
    {
        static TestAnimationModule* current = nullptr;
        return current;
    }
    // Node matrices relative to the root node's position (the tests' roots
    // are not rotated), then the bind poses when the mesh came along.
    static void Pose(AnimatorPoseJobData* job)
    {
        const Skeleton* skeleton = nullptr;
        if (TestAnimationModule* module = Current())
        {
            auto found = module->skeletons.find(job->animator);
            if (found != module->skeletons.end() && found->second.hasPose)
                skeleton = &found->second;
        }
        if (skeleton == nullptr)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, 0, "no animated pose. thread failure.");
            for (int32_t i = 0; i < job->count; ++i)
                job->output[i].SetIdentity();
        }
        else
        {
            const Matrix4x4f& root = skeleton->nodeWorld[size_t(job->rootIndex)];
            Matrix4x4f rootInverse;
            rootInverse.SetTRInverse(root.GetPosition(), Quaternionf(0, 0, 0, 1));
            for (int32_t i = 0; i < job->count; ++i)
                job->output[i] = rootInverse * skeleton->nodeWorld[job->boneIndices[i]];
        }
        if (job->meshData != nullptr)
        {
            const SharedMeshData& data = *static_cast<const SharedMeshData*>(job->meshData);
            for (int32_t i = 0; i < job->count && size_t(i) < data.bindPoses.size(); ++i)
                job->output[i] = job->output[i] * data.bindPoses[size_t(i)];
        }
        DestroyAnimatorPoseJob(job);
    }

    IAnimation* m_Previous;
};
}
