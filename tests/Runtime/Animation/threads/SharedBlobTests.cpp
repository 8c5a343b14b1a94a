#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/AnimationFixtures.h"

namespace shared_blob_tests
{
using namespace galvrin;

// What an animator job reads of the constants: every pointer resolved, many
// times over.
uint64_t Walk(const ClipMuscleConstant& clip, const AvatarConstant& avatar)
{
    uint64_t sum = 0;
    const Clip& curves = *clip.m_Clip;
    for (uint32_t i = 0; i < curves.m_DenseClip.m_SampleArraySize; ++i)
        sum += static_cast<uint64_t>(curves.m_DenseClip.m_SampleArray[i] * 4.0f);
    for (uint32_t i = 0; i < curves.m_Binding->m_Count; ++i)
        sum += curves.m_Binding->m_ValueArray[i].m_ID;
    const Skeleton& skeleton = *avatar.m_AvatarSkeleton;
    for (uint32_t i = 0; i < skeleton.m_Count; ++i)
        sum += skeleton.m_ID[i] + static_cast<uint64_t>(skeleton.m_Node[i].m_ParentId + 1);
    const Human& human = *avatar.m_Human;
    for (int finger = 0; finger < kHandBoneCount; ++finger)
        sum += static_cast<uint64_t>(human.m_LeftHand->m_HandBoneIndex[finger]);
    return sum;
}

// Resolving only reads: jobs on several threads read one constant without
// a race (a resolution that stored its address would be one).
TEST(SharedBlob, JobsResolveOneConstantAtOnce)
{
    orvex::test::MuscleClipHolder clip;
    orvex::test::BuildMuscleClip(clip, {0, 0, 8, 20, 2, true});
    orvex::test::AvatarHolder avatar;
    orvex::test::BuildHumanoidAvatar(avatar);
    const uint64_t expected = Walk(*clip.constant, *avatar.constant);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> jobs;
    for (int t = 0; t < 4; ++t)
        jobs.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                if (Walk(*clip.constant, *avatar.constant) != expected)
                    mismatches.fetch_add(1);
        });
    for (std::thread& job : jobs)
        job.join();
    EXPECT_EQ(0, mismatches.load());
}
}
