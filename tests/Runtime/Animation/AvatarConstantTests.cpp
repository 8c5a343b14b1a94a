/*
 * Tests the stored form of the avatar constant: its defaults, its type tree, and what readers do
 * with bytes that are old, damaged or of unexpected length. Most tests build a holder, turn it
 * into bytes and a type tree, change one of the two, and read the result into a fresh holder.
 * Where the outcome should not depend on the reader, the same bytes go through all of them. The
 * tests of older versions use the converting reader, because there the stored tree differs from
 * the current layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "tests/Runtime/Animation/BlobChecks.h"

namespace avatar_constant_tests
{
using namespace galvrin;
using orvex::test::AvatarHolder;
using orvex::test::BlobReadOptions;
using orvex::test::BlockCount;
using orvex::test::kAllReaders;
using orvex::test::Reader;
using orvex::test::ReaderName;
using orvex::test::StoredBlob;

using blob_checks::Bytes;

// Copies an array out for comparison. A null pointer gives an empty vector whatever the count
// says, so a missing array shows up as a mismatch and not as a crash.
template<class T>
std::vector<T> Values(const T* values, uint32_t count)
{
    return values != nullptr ? std::vector<T>(values, values + count) : std::vector<T>();
}

// The same copy for an offset pointer, which is resolved to an address first.
std::vector<int32_t> Indices(const OffsetPtr<int32_t>& values, uint32_t count)
{
    return Values(values.Get(), count);
}

// Collects the parent index of each node in node order, so a whole hierarchy can be compared in
// one expectation.
std::vector<int32_t> Parents(const Skeleton& skeleton)
{
    std::vector<int32_t> parents;
    for (uint32_t i = 0; i < skeleton.m_Count; ++i)
        parents.push_back(skeleton.m_Node[i].m_ParentId);
    return parents;
}

TEST(AvatarConstant, RecordDefaults)
{
    const AvatarConstant constant;
    EXPECT_TRUE(constant.m_AvatarSkeleton.IsNull());
    EXPECT_TRUE(constant.m_Human.IsNull());
    EXPECT_EQ(-1, constant.m_RootMotionBoneIndex);
    EXPECT_EQ(xform(), constant.m_RootMotionBoneX);
    EXPECT_EQ(0u, constant.m_HumanSkeletonIndexCount);

    memory::ChainedAllocator allocator(4096);
    AvatarConstant* made = NewAvatarConstant(allocator);
    ASSERT_NE(nullptr, made);
    // The constant holds vector types, so the allocation must start on a 16-byte boundary.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(made) % 16);
    Axes* axes = NewAxesArray(2, allocator);
    ASSERT_NE(nullptr, axes);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(axes) % 16);
    // The second element is examined, because defaults set only on the first element of the array
    // would otherwise go unnoticed.
    EXPECT_EQ((float4{0, 0, 0, 1}), axes[1].m_PreQ);
    EXPECT_EQ((float4{0, 0, 0, 1}), axes[1].m_PostQ);
    EXPECT_EQ((float4{1, 1, 1, 1}), axes[1].m_Sgn);
    // By default the minimum, 1, lies above the maximum, -1, so a limit that nobody has set is an
    // inverted range.
    EXPECT_EQ((float4{1, 1, 1, 1}), axes[1].m_Limit.m_Min);
    EXPECT_EQ((float4{-1, -1, -1, -1}), axes[1].m_Limit.m_Max);
    EXPECT_EQ(1.0f, axes[1].m_Length);
    EXPECT_EQ(3u, axes[1].m_Type);
    // A count of zero gives null and not a pointer to an empty array, so callers must not expect
    // an address.
    EXPECT_EQ(nullptr, NewAxesArray(0, allocator));
    const Handle handle;
    EXPECT_EQ(0xFFFFFFFFu, handle.m_ParentHumanIndex);
    EXPECT_EQ(0xFFFFFFFFu, handle.m_ID);
    EXPECT_EQ(1u, Collider().m_Type);
    EXPECT_EQ(-1, Node().m_ParentId);
    EXPECT_EQ(-1, Node().m_AxesId);
}

TEST(AvatarConstant, StoredTypeTree)
{
    AvatarHolder holder;
    TypeTree tree = orvex::test::ValueTypeTree(holder);
    // The constant carries 3 where its fields carry 1. The tests of older versions below replace
    // this number to have the same bytes read as an earlier form.
    blob_checks::ExpectStoredNodes(tree, {
        {"m_AvatarSize", "unsigned int", 1},
        {"m_Avatar", "AvatarConstant", 3},
        {"m_Avatar.m_AvatarSkeleton", "OffsetPtr", 1},
        {"m_Avatar.m_AvatarSkeleton.data", "Skeleton", 1},
        {"m_Avatar.m_AvatarSkeleton.data.m_Node.Array.data.m_AxesId", "int", 1},
        {"m_Avatar.m_AvatarSkeleton.data.m_ID.Array.data", "unsigned int", 1},
        {"m_Avatar.m_AvatarSkeleton.data.m_AxesArray.Array.data.m_Limit.m_Max", "float4", 1},
        {"m_Avatar.m_DefaultPose.data.m_X.Array.data", "xform", 1},
        {"m_Avatar.m_Human.data.m_LeftHand.data.m_HandBoneIndex", "staticvector", 1},
        {"m_Avatar.m_Human.data.m_HumanBoneMass", "staticvector", 1},
        {"m_Avatar.m_Human.data.m_ColliderArray.Array.data", "Collider", 1},
        {"m_Avatar.m_HumanSkeletonReverseIndexArray.Array.data", "int", 1},
        {"m_Avatar.m_RootMotionBoneX", "xform", 1},
        {"m_TOS", "map", 1},
        {"m_TOS.Array.data.second", "string", 1},
    });
    // Aligned records: the human after its bools, the constant at its end.
    EXPECT_NE(0u, FindNodeByPath(tree.Root(), "m_Avatar.m_Human.data.m_HasRightHand")->m_MetaFlags & kAlignBytesFlag);
    // This flag sits on the parent and says that something below it is aligned. It is a different
    // flag from the one tested on the human's bool.
    EXPECT_NE(0u, FindNodeByPath(tree.Root(), "m_Avatar")->m_MetaFlags & kAnyChildUsesAlignBytesFlag);
}

TEST(AvatarConstant, RoundTripsThroughEveryReader)
{
    // The humanoid covers the human, hand and collider records. The chain covers a constant
    // without a human, with 100 nodes.
    for (int which = 0; which < 2; ++which)
    {
        AvatarHolder holder;
        if (which == 0)
            orvex::test::BuildHumanoidAvatar(holder);
        else
            orvex::test::BuildChainAvatar(holder, 100);
        // The path table is compared on its own, in addition to the checks shared by all stored
        // constants.
        blob_checks::ExpectRoundTrips(holder, which == 0 ? "humanoid" : "chain",
                                      [&](const AvatarHolder& read) { EXPECT_EQ(holder.tos, read.tos); });
    }
    AvatarHolder humanoid;
    orvex::test::BuildHumanoidAvatar(humanoid);
    const Human& human = *humanoid.constant->m_Human;
    EXPECT_EQ(55u, humanoid.constant->m_AvatarSkeleton->m_Count);
    // The human skeleton is the avatar's: its root, then the hips.
    EXPECT_EQ(55u, human.m_Skeleton->m_Count);
    // Index 0 is the root, so the hips come at 1. The next check requires that every human bone
    // has a node, which the damage tests below rely on when they expect -1 only where they caused
    // it.
    EXPECT_EQ(1, human.m_HumanBoneIndex[kHips]);
    EXPECT_TRUE(std::none_of(std::begin(human.m_HumanBoneIndex), std::end(human.m_HumanBoneIndex),
                             [](int32_t i) { return i == -1; }));
}

TEST(AvatarConstant, StaticVectorsKeepWhatTheirCapacityHolds)
{
    AvatarHolder holder;
    orvex::test::BuildHumanoidAvatar(holder);
    const Human& human = *holder.constant->m_Human;
    // Both arrays are copied out at full capacity, since the splices below need the stored values
    // to locate the array in the bytes.
    const std::vector<int32_t> bones(std::begin(human.m_HumanBoneIndex), std::end(human.m_HumanBoneIndex));
    const std::vector<int32_t> fingers(std::begin(human.m_LeftHand->m_HandBoneIndex),
                                       std::end(human.m_LeftHand->m_HandBoneIndex));
    // The undamaged holder's bytes are the reference for the reads of the lengthened array.
    const std::vector<uint8_t> original = Bytes(orvex::test::WriteValueBytes(holder));
    for (Reader kind : kAllReaders)
    {
        // 30 stored bone indices: the 24 entries get the first 24, and the
        // masses after them are read from after the 30th.
        StoredBlob thirty = orvex::test::StoreBlobHolder(holder);
        // The array grows from 24 to 30 entries. A reader that stopped after 24 would take the six
        // extra values for the start of the next field.
        ASSERT_TRUE(orvex::test::SpliceStoredArray(thirty.bytes, bones, 30, 5));
        AvatarHolder read;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, thirty.bytes, thirty.tree, kind)) << ReaderName(kind);
        // Writing the result gives the original bytes again, so the surplus entries were consumed
        // and dropped, and nothing after them moved.
        EXPECT_EQ(original, Bytes(orvex::test::WriteValueBytes(read))) << ReaderName(kind);

        // 10 stored finger bones: entries 10 to 14 stay -1.
        StoredBlob ten = orvex::test::StoreBlobHolder(holder);
        // The array shrinks from 15 entries to 10, so the last five are not in the bytes at all
        // and must keep their default.
        ASSERT_TRUE(orvex::test::SpliceStoredArray(ten.bytes, fingers, 10, 0));
        AvatarHolder short_;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(short_, ten.bytes, ten.tree, kind)) << ReaderName(kind);
        const Hand& hand = *short_.constant->m_Human->m_LeftHand;
        for (int i = 0; i < kHandBoneCount; ++i)
            EXPECT_EQ(i < 10 ? fingers[size_t(i)] : -1, hand.m_HandBoneIndex[i]) << ReaderName(kind) << " " << i;
        // Another field of the human is compared to show that the short array did not disturb the
        // rest of the record.
        EXPECT_EQ(human.m_Scale, short_.constant->m_Human->m_Scale);
    }
}

TEST(AvatarConstant, VersionOneDerivesRootMotionFromTheAvatarSkeleton)
{
    // Derivation depends on the root-motion bone alone: index 4 is a node of the five-node chain
    // and leads to a derived skeleton, while -1 means there is no such bone.
    struct Case
    {
        int32_t rootMotionBone;
        bool derived;
    };
    const Case cases[] = {{4, true}, {-1, false}};
    for (const Case& c : cases)
    {
        AvatarHolder holder;
        orvex::test::BuildChainAvatar(holder, 5);
        AvatarConstant& constant = *holder.constant;
        constant.m_RootMotionBoneIndex = c.rootMotionBone;
        // The root-motion data is emptied before storing, so whatever is found after the read must
        // have been derived and not merely read.
        constant.m_RootMotionSkeleton.Reset();
        constant.m_RootMotionSkeletonPose.Reset();
        constant.m_RootMotionSkeletonIndexCount = 0;
        constant.m_RootMotionSkeletonIndexArray.Reset();
        StoredBlob stored = orvex::test::StoreBlobHolder(holder);
        // The first version's names of the avatar skeleton and its pose.
        const TypeTree tree = orvex::test::OlderStoredTree(
            stored.tree, "m_Avatar", 1,
            {{"m_Avatar.m_AvatarSkeleton", "m_Skeleton"}, {"m_Avatar.m_AvatarSkeletonPose", "m_SkeletonPose"}});
        AvatarHolder read;
        BlobReadOptions options;
        // Lets the reader match the older field names m_Skeleton and m_SkeletonPose to the current
        // ones. The tree above uses those names.
        options.avatarRenames = true;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, tree, Reader::Converting, options));
        const AvatarConstant& result = *read.constant;
        ASSERT_FALSE(result.m_AvatarSkeleton.IsNull());
        const Skeleton& avatar = *result.m_AvatarSkeleton;
        ASSERT_EQ(5u, avatar.m_Count);
        EXPECT_EQ(Values(constant.m_AvatarSkeleton->m_ID.Get(), 5), Values(avatar.m_ID.Get(), 5));
        // One pose entry is enough here, because it shows that the renamed pose field was found as
        // well as the renamed skeleton.
        EXPECT_EQ(constant.m_AvatarSkeletonPose->m_X[3], result.m_AvatarSkeletonPose->m_X[3]);
        const Skeleton& motion = *result.m_RootMotionSkeleton;
        if (!c.derived)
        {
            // The skeleton can be dereferenced even when nothing was derived: after a read it is
            // an empty record with no nodes, not null.
            EXPECT_EQ(0u, motion.m_Count);
            EXPECT_EQ(0u, result.m_RootMotionSkeletonIndexCount);
            continue;
        }
        // The derived skeleton is a full copy of the avatar's: same IDs, parents, axes count and
        // pose.
        ASSERT_EQ(5u, motion.m_Count);
        EXPECT_EQ(Values(avatar.m_ID.Get(), 5), Values(motion.m_ID.Get(), 5));
        EXPECT_EQ(Parents(avatar), Parents(motion));
        EXPECT_EQ(avatar.m_AxesCount, motion.m_AxesCount);
        ASSERT_EQ(5u, result.m_RootMotionSkeletonPose->m_Count);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(result.m_AvatarSkeletonPose->m_X[i], result.m_RootMotionSkeletonPose->m_X[i]) << i;
        // Since both skeletons have the same nodes in the same order, the index map between them
        // is the identity, 0 to 4.
        EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4}),
                  Indices(result.m_RootMotionSkeletonIndexArray, result.m_RootMotionSkeletonIndexCount));
    }
}

// A 4-node avatar skeleton and a 3-node human skeleton mapped {2, -1, 0}
// into it, with the stored reverse map {1, 1, 1, 1}.
void BuildMappedHuman(AvatarHolder& holder)
{
    // All records come from the holder's allocator and so share its lifetime. The holder must not
    // have a constant yet, as its pointer is overwritten.
    memory::ChainedAllocator& allocator = holder.allocator;
    AvatarConstant& constant = *NewAvatarConstant(allocator);
    holder.constant = &constant;
    Skeleton* avatar = CreateSkeleton(4, 0, allocator);
    const uint32_t avatarIDs[4] = {10, 11, 12, 13};
    for (uint32_t i = 0; i < 4; ++i)
    {
        avatar->m_ID[i] = avatarIDs[i];
        // Each node hangs on the one before it, so the parents are -1, 0, 1, 2.
        avatar->m_Node[i].m_ParentId = static_cast<int32_t>(i) - 1;
    }
    constant.m_AvatarSkeleton.Set(avatar);
    Human& human = *memory::New<Human>(allocator);
    Skeleton* humanSkeleton = CreateSkeleton(3, 0, allocator);
    // ID 12 is the avatar's node 2, 99 does not occur there, and 10 is node 0. Matching by ID
    // therefore gives {2, -1, 0}.
    const uint32_t humanIDs[3] = {12, 99, 10};
    for (uint32_t i = 0; i < 3; ++i)
        humanSkeleton->m_ID[i] = humanIDs[i];
    human.m_Skeleton.Set(humanSkeleton);
    constant.m_Human.Set(&human);
    int32_t* map = memory::NewArray<int32_t>(allocator, 3);
    // Writes one entry for each node of the human skeleton, so the map must have room for three.
    MapSkeletonNodes(map, *humanSkeleton, *avatar);
    constant.m_HumanSkeletonIndexCount = 3;
    constant.m_HumanSkeletonIndexArray.Set(map);
    int32_t* reverse = memory::NewArray<int32_t>(allocator, 4);
    // Filled with ones, which no correct derivation would produce here. A stored map that was kept
    // can thus be told from a derived one.
    std::fill(reverse, reverse + 4, 1);
    constant.m_HumanSkeletonReverseIndexCount = 4;
    constant.m_HumanSkeletonReverseIndexArray.Set(reverse);
}

TEST(AvatarConstant, VersionTwoDerivesTheHumanReverseMap)
{
    AvatarHolder holder;
    BuildMappedHuman(holder);
    EXPECT_EQ((std::vector<int32_t>{2, -1, 0}), Indices(holder.constant->m_HumanSkeletonIndexArray, 3));
    // One set of bytes serves all the cases. Only the version in the tree changes, so any
    // difference in the result comes from the version.
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    struct Case
    {
        int version;
        // The reverse map has an entry for each avatar node. The forward map {2, -1, 0} sends
        // human node 0 to avatar node 2 and human node 2 to avatar node 0, which gives {2, -1, 0,
        // -1}. Avatar nodes 1 and 3 have no human node.
        std::vector<int32_t> reverse;
    };
    // Version 3 is read as stored; versions 1 and 2 derive the map.
    const Case cases[] = {{2, {2, -1, 0, -1}}, {1, {2, -1, 0, -1}}, {3, {1, 1, 1, 1}}};
    for (const Case& c : cases)
    {
        const TypeTree tree = orvex::test::OlderStoredTree(stored.tree, "m_Avatar", c.version);
        AvatarHolder read;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, tree, Reader::Converting));
        EXPECT_EQ(c.reverse, Indices(read.constant->m_HumanSkeletonReverseIndexArray,
                                     read.constant->m_HumanSkeletonReverseIndexCount))
            << c.version;
        // No root-motion bone: nothing derived for version 1.
        EXPECT_EQ(0u, read.constant->m_RootMotionSkeleton->m_Count);
    }
}

TEST(AvatarConstant, ANullHumanIsWrittenAsTheDefault)
{
    AvatarHolder holder;
    // The chain has no human, which the assertion below confirms before anything is stored.
    orvex::test::BuildChainAvatar(holder, 3);
    ASSERT_TRUE(holder.constant->m_Human.IsNull());
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    // The written constant keeps the default human it wrote.
    ASSERT_FALSE(holder.constant->m_Human.IsNull());
    // The default human maps no bones and has a scale of 1, so it cannot be mistaken for a real
    // mapping.
    EXPECT_EQ(-1, holder.constant->m_Human->m_HumanBoneIndex[kHips]);
    EXPECT_EQ(1.0f, holder.constant->m_Human->m_Scale);
    for (Reader kind : kAllReaders)
    {
        AvatarHolder read;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind));
        const Human& human = *read.constant->m_Human;
        EXPECT_EQ(0.5f, human.m_ArmTwist) << ReaderName(kind);
        EXPECT_EQ(0u, human.m_Skeleton->m_Count);
        // Index 14 is the last finger entry, so the default has to reach the end of the array.
        EXPECT_EQ(-1, human.m_LeftHand->m_HandBoneIndex[14]);
        EXPECT_FALSE(human.m_HasLeftHand);
    }
}

TEST(AvatarConstant, TheRecordedSizeIsAHint)
{
    AvatarHolder holder;
    orvex::test::BuildChainAvatar(holder, 8);
    blob_checks::ExpectTheRecordedSizeIsAHint(holder);
}

TEST(AvatarConstant, ThePathTableKeepsTheFirstPathOfAHash)
{
    AvatarHolder holder;
    orvex::test::BuildChainAvatar(holder, 2);
    // A map cannot hold the same key twice, so the table is stored with keys 5 and 6 and the
    // duplicate is made afterwards in the bytes.
    holder.tos = {{5, "A/B"}, {6, "A/C"}};
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    // The second pair's key becomes 5 as well.
    const uint8_t pair[] = {6, 0, 0, 0, 3, 0, 0, 0, 'A', '/', 'C'};
    auto at = std::search(stored.bytes.begin(), stored.bytes.end(), std::begin(pair), std::end(pair));
    ASSERT_NE(stored.bytes.end(), at);
    *at = 5;
    for (Reader kind : kAllReaders)
    {
        AvatarHolder read;
        // The table already has an entry before the read. It must be gone afterwards, so a read
        // replaces the table and does not merge into it.
        read.tos = {{9, "old"}};
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind));
        EXPECT_EQ((AvatarTOS{{5, "A/B"}}), read.tos) << ReaderName(kind);
    }
}

TEST(AvatarConstant, ASecondReadFillsTheConstantInPlace)
{
    AvatarHolder holder;
    orvex::test::BuildHumanoidAvatar(holder);
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    AvatarHolder read;
    // The first read starts from an empty holder and puts the whole constant into a single block.
    // The addresses noted below are what the second read is compared with.
    ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, Reader::Stream));
    AvatarConstant* constant = read.constant;
    Human* human = constant->m_Human.Get();
    Skeleton* skeleton = constant->m_AvatarSkeleton.Get();
    const Node* nodes = skeleton->m_Node.Get();
    EXPECT_EQ(1u, BlockCount(read.allocator));
    // A different reader is used this time, so filling in place does not depend on both reads
    // being of the same kind.
    ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, Reader::Converting));
    EXPECT_EQ(constant, read.constant);
    EXPECT_EQ(human, constant->m_Human.Get());
    EXPECT_EQ(skeleton, constant->m_AvatarSkeleton.Get());
    // The records are reused but the node array is made anew. A pointer to such an array must
    // therefore not be kept across a read, even though the skeleton that holds it stays where it
    // is.
    EXPECT_NE(nodes, skeleton->m_Node.Get());
    // No block was reserved for the constant again: the fresh arrays went
    // into blocks of their own sizes.
    for (auto* block = read.allocator.GetFirstBlock()->next; block != nullptr; block = block->next)
        EXPECT_NE(holder.size, block->capacity);
    // Reuse must leave nothing of the earlier content behind and lose nothing of the new.
    EXPECT_EQ(Bytes(stored.bytes), Bytes(orvex::test::WriteValueBytes(read)));
}

TEST(AvatarConstant, ReadsLeaveIndicesInsideTheirTargets)
{
    // Each case damages a good constant before it is stored and checks what a reader makes of it.
    // Neighbouring values that were valid are checked too, so a reader that cleared everything
    // would fail.
    struct Case
    {
        const char* what;
        std::function<void(AvatarConstant&)> damage;
        std::function<void(const AvatarConstant&)> check;
    };
    const Case cases[] = {
        {"node parents and axes outside their arrays",
         [](AvatarConstant& c) {
             // The humanoid's skeleton has 55 nodes, so 99 is past its end. The -3 tests the other
             // side, since -1 is the only negative value with a meaning.
             c.m_AvatarSkeleton->m_Node[3].m_ParentId = 99;
             c.m_AvatarSkeleton->m_Node[4].m_ParentId = -3;
             c.m_AvatarSkeleton->m_Node[5].m_AxesId = 200;
         },
         [](const AvatarConstant& c) {
             EXPECT_EQ(-1, c.m_AvatarSkeleton->m_Node[3].m_ParentId);
             EXPECT_EQ(-1, c.m_AvatarSkeleton->m_Node[4].m_ParentId);
             EXPECT_EQ(-1, c.m_AvatarSkeleton->m_Node[5].m_AxesId);
             // Losing a bad axes index must not cost the node its parent, which was valid.
             EXPECT_EQ(4, c.m_AvatarSkeleton->m_Node[5].m_ParentId);
         }},
        {"a parent cycle and a node that is its own parent",
         [](AvatarConstant& c) {
             c.m_AvatarSkeleton->m_Node[0].m_ParentId = 3;  // 0 -> 3 -> 2 -> 1 -> 0
             // The shortest possible cycle: a walk towards the root from node 6 would never leave
             // it.
             c.m_AvatarSkeleton->m_Node[6].m_ParentId = 6;
         },
         [](const AvatarConstant& c) {
             // Cut at the link that closes the walk from node 0.
             std::vector<int32_t> parents = Parents(*c.m_AvatarSkeleton);
             // Only the first eight nodes were relinked into a chain, so only they have known
             // parents.
             parents.resize(8);
             // The walk from node 0 goes to 3, 2 and 1, whose parent is 0 again, so node 1 loses
             // its link. Node 6 loses its link to itself. The others keep theirs, including node 0
             // with parent 3.
             EXPECT_EQ((std::vector<int32_t>{3, -1, 1, 2, 3, 4, -1, 6}), parents);
         }},
        {"bone, finger and collider indices outside their targets",
         [](AvatarConstant& c) {
             Human& h = *c.m_Human;
             // With 55 nodes the last valid index is 54, so 55 is the first one outside and tests
             // the exact limit.
             h.m_HumanBoneIndex[kHead] = 55;
             h.m_HumanBoneIndex[kJaw] = -2;
             h.m_LeftHand->m_HandBoneIndex[3] = -7;
             h.m_RightHand->m_HandBoneIndex[0] = 1000;
             // Index 3 is rejected while the head's index 2 below survives, so the limit lies
             // exactly between them.
             h.m_ColliderIndex[kChest] = 3;
         },
         [](const AvatarConstant& c) {
             const Human& h = *c.m_Human;
             EXPECT_EQ(-1, h.m_HumanBoneIndex[kHead]);
             EXPECT_EQ(-1, h.m_HumanBoneIndex[kJaw]);
             EXPECT_EQ(1, h.m_HumanBoneIndex[kHips]);
             EXPECT_EQ(-1, h.m_LeftHand->m_HandBoneIndex[3]);
             EXPECT_EQ(-1, h.m_RightHand->m_HandBoneIndex[0]);
             EXPECT_EQ(-1, h.m_ColliderIndex[kChest]);
             EXPECT_EQ(2, h.m_ColliderIndex[kHead]);
         }},
        {"skeleton-index and root-motion indices outside their skeletons",
         [](AvatarConstant& c) {
             // Both maps lead into skeletons of 55 nodes, so 55 is again the first index outside.
             // The two values after that are far beyond any node.
             c.m_HumanSkeletonIndexArray[0] = 55;
             c.m_HumanSkeletonReverseIndexArray[1] = 55;
             c.m_RootMotionSkeletonIndexArray[1] = 999;
             c.m_RootMotionBoneIndex = 1000;
         },
         [](const AvatarConstant& c) {
             EXPECT_EQ(-1, c.m_HumanSkeletonIndexArray[0]);
             // The entries next to the damaged ones must come through unchanged, which shows that
             // an index is cleared on its own and not together with its map.
             EXPECT_EQ(1, c.m_HumanSkeletonIndexArray[1]);
             EXPECT_EQ(-1, c.m_HumanSkeletonReverseIndexArray[1]);
             EXPECT_EQ(2, c.m_HumanSkeletonReverseIndexArray[2]);
             EXPECT_EQ(-1, c.m_RootMotionSkeletonIndexArray[1]);
             EXPECT_EQ(0, c.m_RootMotionSkeletonIndexArray[0]);
             EXPECT_EQ(-1, c.m_RootMotionBoneIndex);
         }},
    };
    for (const Case& c : cases)
        for (Reader kind : kAllReaders)
        {
            // A new holder for each reader, because the damage is done in place and would
            // otherwise pile up.
            AvatarHolder holder;
            orvex::test::BuildHumanoidAvatar(holder);
            // A chain of eight below the humanoid's root for the parent cases.
            Skeleton& skeleton = *holder.constant->m_AvatarSkeleton;
            // Every parent is one less than its node, from -1 for node 0 to 6 for node 7. The
            // damage above is written against this layout.
            for (int32_t i = 0; i < 8; ++i)
                skeleton.m_Node[i].m_ParentId = i - 1;
            c.damage(*holder.constant);
            StoredBlob stored = orvex::test::StoreBlobHolder(holder);
            AvatarHolder read;
            ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind)) << c.what;
            SCOPED_TRACE(std::string(c.what) + ", " + ReaderName(kind));
            c.check(*read.constant);
            std::vector<int32_t> parents = Parents(*read.constant->m_AvatarSkeleton);
            parents.resize(8);
            // In the cycle case node 0 keeps parent 3, so the root check below does not apply. The
            // case is recognised by the word in its description, which must stay there.
            if (std::string(c.what).find("cycle") != std::string::npos)
                continue;
            EXPECT_EQ(-1, parents[0]);
        }
}

TEST(AvatarConstant, NodeAndIDCountsThatDifferAreCutToTheSmaller)
{
    AvatarHolder holder;
    orvex::test::BuildChainAvatar(holder, 6);
    const Skeleton& skeleton = *holder.constant->m_AvatarSkeleton;
    // The stored IDs as signed values, in the form in which the splice looks for the array in the
    // bytes.
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < 6; ++i)
        ids.push_back(static_cast<int32_t>(skeleton.m_ID[i]));
    struct Case
    {
        uint32_t storedIDs;
        uint32_t nodes;
    };
    // Four IDs for six nodes leave four nodes, and nine IDs for six nodes leave six. The smaller
    // count wins in both directions, so each remaining node has an ID.
    const Case cases[] = {{4, 4}, {9, 6}};
    for (const Case& c : cases)
        for (Reader kind : kAllReaders)
        {
            // Stored again for each reader, since the splice changes the bytes.
            StoredBlob stored = orvex::test::StoreBlobHolder(holder);
            ASSERT_TRUE(orvex::test::SpliceStoredArray(stored.bytes, ids, c.storedIDs, 1));
            AvatarHolder read;
            ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind));
            EXPECT_EQ(c.nodes, read.constant->m_AvatarSkeleton->m_Count) << ReaderName(kind) << " " << c.storedIDs;
            // The pose keeps its own count; the root-motion skeleton is untouched.
            EXPECT_EQ(6u, read.constant->m_AvatarSkeletonPose->m_Count);
        }
}
}
