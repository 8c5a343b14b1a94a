/*
 * Checks an avatar asset through reading, writing, repair and destruction. Avatars are filled
 * either from the stored bytes of a holder or by hand from records in the avatar's own blob
 * allocator, and then compared field by field or byte by byte. The last test follows the link
 * between an avatar and its animators: building records makes an animator a user, and a load or
 * the avatar's end breaks that link until records are built again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace avatar_asset_tests
{
using namespace galvrin;
using orvex::test::Reader;
using orvex::test::ReaderName;
using orvex::test::ScopedObject;

// An avatar read from a holder's stored fields under an empty name (the
// bytes a file holds for the asset).
void ReadFromHolder(Avatar& avatar, orvex::test::AvatarHolder& holder)
{
    // The holder stores only the size, the constant and the path table, so the name that precedes
    // them in an avatar's stored fields has to be supplied here.
    const orvex::test::StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    dynamic_array<uint8_t> bytes;
    // These four bytes are the zero length of the name. No characters follow, so the holder's
    // bytes can come directly after them.
    bytes.assign(4, 0);
    bytes.insert(bytes.end(), stored.bytes.begin(), stored.bytes.end());
    orvex::test::ReadObjectBytesAsGiven(avatar, bytes.data(), bytes.size(), Reader::Stream);
}

// A fresh avatar has nothing; a read one has its constant, table and
// fields in order, and round-trips through every reader; whether it is
// human follows its constant.
TEST(AvatarAsset, ReadsItsConstantAndTableThroughEveryReader)
{
    {
        ScopedObject<Avatar> fresh;
        EXPECT_EQ(nullptr, fresh->GetConstant());
        EXPECT_FALSE(fresh->HasHumanSkeleton());
        // The check must accept an avatar without a constant and must not create one.
        fresh->CheckConsistency();
        EXPECT_EQ(nullptr, fresh->GetConstant());
    }
    // The tree is taken from a temporary avatar that has no constant and is gone before the reads
    // start. The same tree then describes both the humanoid and the chain.
    const TypeTree tree = [] {
        ScopedObject<Avatar> avatar;
        return orvex::test::ObjectTypeTree(*avatar);
    }();
    std::vector<std::string> fields;
    for (TypeTreeIterator child = tree.Root().FirstChild(); !child.IsNull(); child = child.NextSibling())
        fields.push_back(child.GetFieldName());
    // Only direct children are listed, and their order matters because the stored fields are read
    // in sequence. ReadFromHolder relies on the name coming first.
    EXPECT_EQ((std::vector<std::string>{"m_Name", "m_AvatarSize", "m_Avatar", "m_TOS"}), fields);
    EXPECT_STREQ("Avatar", tree.Root().GetTypeName());

    for (bool human : {true, false})
    {
        SCOPED_TRACE(human ? "humanoid" : "chain");
        orvex::test::AvatarHolder holder;
        if (human)
            orvex::test::BuildHumanoidAvatar(holder);
        else
            orvex::test::BuildChainAvatar(holder, 7);
        ScopedObject<Avatar> avatar;
        ReadFromHolder(*avatar, holder);
        ASSERT_NE(nullptr, avatar->GetConstant());
        EXPECT_EQ(human, avatar->HasHumanSkeleton());
        EXPECT_EQ(holder.tos, avatar->m_TOS);
        EXPECT_EQ(holder.size, avatar->m_AvatarSize);
        // What the first avatar writes is the reference. Each reader must produce an avatar that
        // writes exactly these bytes again.
        const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*avatar, kNoTransferInstructionFlags);
        for (Reader kind : orvex::test::kAllReaders)
        {
            ScopedObject<Avatar> read;
            ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, bytes, tree, kind)) << ReaderName(kind);
            ASSERT_NE(nullptr, read->GetConstant()) << ReaderName(kind);
            EXPECT_EQ(human, read->HasHumanSkeleton()) << ReaderName(kind);
            EXPECT_EQ(holder.tos, read->m_TOS) << ReaderName(kind);
            const dynamic_array<uint8_t> again = orvex::test::WriteObjectBytes(*read, kNoTransferInstructionFlags);
            // The sizes are compared first because std::equal with three iterators would run past
            // the end of a shorter second range.
            EXPECT_TRUE(bytes.size() == again.size() && std::equal(bytes.begin(), bytes.end(), again.begin()))
                << ReaderName(kind);
        }
    }
}

// The human-to-avatar index table is made again, by node ID, when its
// length is not the human skeleton's; a table of the right length, an
// avatar without a human or with an empty human skeleton stay as stored.
TEST(AvatarAsset, CheckConsistencyRemakesAHumanIndexTableOfAnotherLength)
{
    struct Case
    {
        const char* what;
        bool human;
        // At most 3, because the IDs for these nodes come from an array of three.
        uint32_t humanNodes;
        std::vector<int32_t> stored;
        std::vector<int32_t> expected;
    };
    // The avatar's IDs are 9, 7, 5 and the human's 7, 9, 11. ID 7 is at avatar index 1, 9 is at 0
    // and 11 is absent, which gives {1, 0, -1}. The stored {2, 2, 2} is not that mapping, yet it
    // stays because its length of 3 matches.
    const Case cases[] = {
        {"two stored entries", true, 3, {4, 4}, {1, 0, -1}},
        {"three stored entries", true, 3, {2, 2, 2}, {2, 2, 2}},
        {"no human", false, 3, {4, 4}, {4, 4}},
        {"an empty human skeleton", true, 0, {4, 4}, {4, 4}},
    };
    for (const Case& c : cases)
    {
        ScopedObject<Avatar> avatar;
        // The records are made in the avatar's own allocator, so they live as long as the avatar
        // that will point to them.
        memory::ChainedAllocator& allocator = avatar->GetBlobAllocator();
        AvatarConstant& constant = *NewAvatarConstant(allocator);
        Skeleton* avatarSkeleton = CreateSkeleton(3, 0, allocator);
        const uint32_t avatarIDs[3] = {9, 7, 5};
        for (uint32_t i = 0; i < 3; ++i)
            avatarSkeleton->m_ID[i] = avatarIDs[i];
        constant.m_AvatarSkeleton.Set(avatarSkeleton);
        if (c.human)
        {
            Human* human = memory::New<Human>(allocator);
            Skeleton* skeleton = CreateSkeleton(c.humanNodes, 0, allocator);
            const uint32_t humanIDs[3] = {7, 9, 11};
            for (uint32_t i = 0; i < c.humanNodes; ++i)
                skeleton->m_ID[i] = humanIDs[i];
            human->m_Skeleton.Set(skeleton);
            constant.m_Human.Set(human);
        }
        int32_t* stored = memory::NewArray<int32_t>(allocator, c.stored.size());
        std::copy(c.stored.begin(), c.stored.end(), stored);
        constant.m_HumanSkeletonIndexCount = static_cast<uint32_t>(c.stored.size());
        constant.m_HumanSkeletonIndexArray.Set(stored);
        avatar->SetConstant(&constant);
        // A human record whose skeleton has no nodes does not count as a human skeleton, so both
        // the record and a node are needed.
        EXPECT_EQ(c.human && c.humanNodes != 0, avatar->HasHumanSkeleton()) << c.what;
        avatar->CheckConsistency();
        const AvatarConstant& after = *avatar->GetConstant();
        // The vector is built with the count found after the check, so a table remade with the
        // wrong length fails as well as one with wrong entries.
        EXPECT_EQ(c.expected, std::vector<int32_t>(after.m_HumanSkeletonIndexArray.Get(),
                                                   after.m_HumanSkeletonIndexArray.Get() +
                                                       after.m_HumanSkeletonIndexCount))
            << c.what;
    }
}

// Animators here get an Avatar asset, unlike a bare constant, because only an asset keeps a list
// of users.
class AvatarUsersTest : public orvex::test::SceneTest
{
protected:
    Animator& NewAnimator(const std::string& name)
    {
        GameObject& go = orvex::test::MakeGameObject(name.c_str());
        Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator->m_HasTransformHierarchy = false;
        return *animator;
    }
};

// The animators that built their records from an avatar are its users: a
// load of the avatar makes each drop its records and leave (a user that
// removes itself while told; every one is told), the next use builds them
// again from the constant and joins again; an avatar that goes leaves them
// with the default avatar.
TEST_F(AvatarUsersTest, AnimatorsDropTheirRecordsOnEveryLoadAndWhenTheAvatarGoes)
{
    // Made without a scoped owner because the test itself decides when the avatar and the
    // controller are destroyed.
    AnimatorController* controller = static_cast<AnimatorController*>(
        Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::BuildController(*controller);
    controller->OnAfterLoad(0);
    orvex::test::AvatarHolder holder;
    orvex::test::BuildHumanoidAvatar(holder);
    Avatar* avatar = static_cast<Avatar*>(Object::Produce(Avatar::kClassID, 0, kMemBaseObject, kCreateDefault));
    ReadFromHolder(*avatar, holder);
    std::vector<Animator*> animators;
    // With three users, removals during the notification also happen while others are still
    // waiting to be told.
    for (int i = 0; i < 3; ++i)
    {
        Animator& animator = NewAnimator("user " + std::to_string(i));
        animator.SetAvatar(avatar);
        animator.SetRuntimeAnimatorController(controller);
        EXPECT_EQ(avatar, animator.GetAvatar());
        animators.push_back(&animator);
    }
    // The second round shows that a user which left on the first load joins again by building its
    // records.
    for (int load = 0; load < 2; ++load)
    {
        for (Animator* animator : animators)
        {
            animator->BuildRuntimeRecords();
            // The records hold the avatar's own constant and not a copy, which is why they cannot
            // outlive a load that may replace it.
            EXPECT_EQ(avatar->GetConstant(), animator->GetEvaluationBlock().avatarConstant) << load;
            EXPECT_NE(nullptr, animator->GetEvaluationBlock().output->m_HumanPoseOutput) << load;
        }
        EXPECT_EQ(3u, avatar->GetUsers().GetCount()) << load;
        // No new bytes are read. Finishing a load is enough to make the users drop their records.
        avatar->OnAfterLoad(0);
        EXPECT_EQ(0u, avatar->GetUsers().GetCount()) << load;
        for (Animator* animator : animators)
            EXPECT_EQ(nullptr, animator->GetEvaluationBlock().memory) << load;
    }
    // The last load left the user list empty, so the animators must join once more before the
    // avatar's destruction can reach them.
    for (Animator* animator : animators)
        animator->BuildRuntimeRecords();
    DestroySingleObject(avatar);
    for (Animator* animator : animators)
    {
        EXPECT_EQ(nullptr, animator->GetEvaluationBlock().memory);
        EXPECT_EQ(nullptr, animator->GetAvatar());
        animator->BuildRuntimeRecords();
        // Building with no avatar must still work, and the animator then owns the default avatar
        // it falls back to.
        EXPECT_TRUE(animator->GetEvaluationBlock().ownsDefaultAvatar);
        // Cleared while the controller still exists, since the records were built from it too.
        animator->ClearRuntimeRecords();
    }
    DestroySingleObject(controller);
}
}
