#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Jobs/JobQueue.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"

namespace animator_pass_tests
{
using namespace galvrin;

const bool g_Registered = (RegisterAnimationClasses(), true);

int g_IKCallbacks = 0;
void CountIKPass(Animator&, uint32_t)
{
    ++g_IKCallbacks;
}

class AnimatorPassTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        if (GetJobQueue() == nullptr)
        {
            CreateJobQueue();
            ownsQueue = true;
        }
        orvex::test::BuildHumanoidAvatar(humanoid);
        orvex::test::BuildChainAvatar(chain, 5);
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        controller->OnAfterLoad(0);
        SetAnimatorIKPassCallback(CountIKPass);
    }
    void TearDown() override
    {
        SetAnimatorIKPassCallback(nullptr);
        for (Animator* animator : all)
        {
            SyncFence(animator->GetJobFence());
            animator->ClearRuntimeRecords();
        }
        SceneTest::TearDown();
        if (ownsQueue)
            DestroyJobQueue();
    }
    // Mixed animators: humanoid, generic with a root-motion chain, no
    // avatar, with state machines on the main thread for every fourth.
    std::vector<Animator*> MakeAnimators(size_t count, const char* prefix)
    {
        std::vector<Animator*> made;
        for (size_t i = 0; i < count; ++i)
        {
            GameObject& go = orvex::test::MakeGameObject((prefix + std::to_string(i)).c_str());
            Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
            animator->m_HasTransformHierarchy = false;
            if (i % 3 == 0)
                animator->SetAvatarConstant(humanoid.constant);
            else if (i % 3 == 1)
                animator->SetAvatarConstant(chain.constant);
            animator->SetRuntimeAnimatorController(controller);
            made.push_back(animator);
            all.push_back(animator);
        }
        return made;
    }
    orvex::test::AvatarHolder humanoid, chain;
    AnimatorController* controller = nullptr;
    std::vector<Animator*> all;
    bool ownsQueue = false;
};

bool SamePose(const SkeletonPose* a, const SkeletonPose* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->m_Count == b->m_Count && std::memcmp(a->m_X.Get(), b->m_X.Get(), sizeof(xform) * a->m_Count) == 0;
}

// The pass on the job queue and inline, frame after frame, gives the same
// poses, avatar transforms and human poses; the IK callbacks run once per
// layer with an IK pass per humanoid animator and frame.
TEST_F(AnimatorPassTest, JobsAndTheInlineLoopGiveTheSamePoses)
{
    const size_t count = 50;
    std::vector<Animator*> onJobs = MakeAnimators(count, "jobs"), inlined = MakeAnimators(count, "inline");
    for (size_t i = 0; i < count; i += 4)
    {
        onJobs[i]->BuildRuntimeRecords();
        inlined[i]->BuildRuntimeRecords();
        onJobs[i]->m_MultiThreadedStateMachine = inlined[i]->m_MultiThreadedStateMachine = false;
    }
    const ControllerConstant& constant = *controller->GetControllerConstant();
    int ikLayers = 0;
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
        ikLayers += constant.m_LayerArray[l]->m_IKPass ? 1 : 0;
    ASSERT_GT(ikLayers, 0);
    for (int frame = 0; frame < 4; ++frame)
    {
        g_IKCallbacks = 0;
        UpdateAnimatorsPass(onJobs.data(), count, 0.05f, true);
        // The humanoids (every third) take part in IK.
        EXPECT_EQ(ikLayers * static_cast<int>((count + 2) / 3), g_IKCallbacks) << frame;
        UpdateAnimatorsPass(inlined.data(), count, 0.05f, false);
        for (size_t i = 0; i < count; ++i)
        {
            SyncFence(onJobs[i]->GetJobFence());
            const AnimatorEvaluationBlock& a = onJobs[i]->GetEvaluationBlock();
            const AnimatorEvaluationBlock& b = inlined[i]->GetEvaluationBlock();
            ASSERT_NE(nullptr, a.output) << i;
            EXPECT_TRUE(SamePose(a.output->m_SkeletonPoseOutput, b.output->m_SkeletonPoseOutput)) << frame << " " << i;
            EXPECT_EQ(a.memory->m_AvatarX, b.memory->m_AvatarX) << frame << " " << i;
            // A pose of its own is ready (global) once written back.
            EXPECT_EQ(a.output->m_SkeletonPoseOutput != nullptr ? 1 : 0, a.memory->m_SkeletonPoseOutputReady) << i;
            if (a.output->m_HumanPoseOutput != nullptr)
            {
                EXPECT_EQ(0, std::memcmp(a.output->m_HumanPoseOutput, b.output->m_HumanPoseOutput, sizeof(HumanPose)))
                    << frame << " " << i;
            }
        }
    }
    // The humanoids' avatar poses (global after the write-back): unit
    // rotations.
    const SkeletonPose& pose = *onJobs[0]->GetEvaluationBlock().output->m_SkeletonPoseOutput;
    for (uint32_t n = 0; n < pose.m_Count; ++n)
    {
        const float4 q = pose.m_X[n].q;
        EXPECT_NEAR(1.0f, q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1e-3f) << n;
    }
}
}
