/*
 * Checks the small pieces the animation runtime is built from: path hashes and name tables,
 * skeletons with their poses and node maps, value arrays, and the initial state of the human
 * records. Hashes are compared with zlib's crc32 as an independent reference, and the fast node
 * mapping with the plain search. Most objects come from a ChainedAllocator local to the test and
 * are not destroyed one by one; those from the labelled allocator are each paired with their
 * destroy call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/ValueArray.h"

namespace galvrin_helpers_tests
{
using namespace galvrin;

// zlib does the inversions before and after the checksum itself, so this is a finished value.
// AppendPathHash returns the running state without the last inversion, hence the ~ where the two
// are compared.
uint32_t ZlibCRC(const char* text)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text))));
}

// Fills in the IDs only; parents keep their initial values and there are no axes. The memory is
// the allocator's, so the allocator has to outlive the skeleton.
Skeleton* MakeSkeleton(memory::Allocator& allocator, const std::vector<uint32_t>& ids)
{
    Skeleton* skeleton = CreateSkeleton(static_cast<uint32_t>(ids.size()), 0, allocator);
    for (size_t i = 0; i < ids.size(); ++i)
        skeleton->m_ID[i] = ids[i];
    return skeleton;
}

// Gives one entry for each node of a, holding a node index of b or -1. The 99 is neither in the
// small cases, so an entry left unwritten shows up.
std::vector<int32_t> Map(const Skeleton& a, const Skeleton& b)
{
    std::vector<int32_t> out(a.m_Count, 99);
    MapSkeletonNodes(out.data(), a, b);
    return out;
}

TEST(GalvrinNames, PathHashesAreTheStandardChecksum)
{
    // The well-known check value of CRC-32 for these nine digits; it pins the polynomial, the bit
    // order and the inversions without relying on zlib.
    EXPECT_EQ(0xCBF43926u, GetNameID("123456789"));
    EXPECT_EQ(0u, GetNameID(""));
    // No separator before the first name; one between names.
    const uint32_t hips = AppendPathHash(0xFFFFFFFFu, "Hips");
    EXPECT_EQ(ZlibCRC("Hips"), ~hips);
    // The state after "Hips" goes back in uninverted and the call adds the slash itself, so a path
    // can be hashed name by name while walking down a hierarchy.
    EXPECT_EQ(ZlibCRC("Hips/Spine"), ~AppendPathHash(hips, "Spine"));
    EXPECT_EQ(ZlibCRC("GravityWeight"), GetFixedNameID(kGravityWeightName));
    EXPECT_STREQ("PositionX", GetFixedName(kPositionXName));
    EXPECT_STREQ("DynamicCurve", GetFixedName(kFixedNameCount - 1));
    // One past the last name gives 0 instead of a read beyond the table.
    EXPECT_EQ(0u, GetFixedNameID(kFixedNameCount));
}

TEST(GalvrinNames, FixedNamesAreCompleteForEveryFirstCaller)
{
    // Threads that ask first at the same time all see the whole table.
    std::vector<uint32_t> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element, so the vector needs no lock, and the joins come before
    // anything is read.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] { seen[t] = GetFixedNameID(101); });
    for (std::thread& thread : threads)
        thread.join();
    for (uint32_t id : seen)
        EXPECT_EQ(ZlibCRC("ScaleZ"), id);
}

TEST(GalvrinNames, HumanCurveSlots)
{
    BuildHumanCurveNames();
    struct Case
    {
        const char* name;
        int32_t slot;
    };
    // The slots come in blocks. Position and rotation take seven together, so "RootT.x" is 7 and
    // "RootQ.w" 7 + 6 = 13. Fingers start at 94 with four slots each, twenty a hand: the right
    // little finger's last is 94 + 20 + 4 * 4 + 3 = 133.
    const Case cases[] = {
        {"MotionT.x", 0},    {"RootT.x", 7},          {"RootQ.w", 13},
        {"LeftFootQ.x", 17}, {"RightFootT.x", 21},    {"RightHandQ.w", 41},
        {"Spine Front-Back", 42}, {"Right Hand In-Out", 93}, {"LeftHand.Thumb.1 Stretched", 94},
        {"LeftHand.Thumb.Spread", 95}, {"RightHand.Little.3 Stretched", 133}, {"Hips", -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.slot, FindHumanCurve(ZlibCRC(c.name))) << c.name;
        if (c.slot >= 0)
        {
            EXPECT_STREQ(c.name, GetHumanCurveName(c.slot));
        }
    }
    EXPECT_STREQ("Jaw", GetBoneName(kJaw));
    EXPECT_STREQ("Little", GetFingerName(4));
    EXPECT_STREQ("Distal", GetPhalanxName(2));
    EXPECT_STREQ("3 Stretched", GetFingerMotionName(3));
    // Muscles are numbered from the first muscle, not the first curve slot: 42 is a hand here,
    // while curve slot 42 is "Spine Front-Back".
    EXPECT_STREQ("Left Hand In-Out", GetMuscleName(42));
    EXPECT_EQ(nullptr, GetMuscleName(kHumanMuscleCount));
}

TEST(GalvrinSkeleton, MapsNodesByID)
{
    memory::ChainedAllocator allocator(4096);
    const Skeleton& a = *MakeSkeleton(allocator, {7, 9, 11});
    const Skeleton& b = *MakeSkeleton(allocator, {9, 7, 5});
    EXPECT_EQ((std::vector<int32_t>{1, 0, -1}), Map(a, b));
    // The first of duplicate IDs.
    const Skeleton& duplicates = *MakeSkeleton(allocator, {4, 9, 9, 7});
    EXPECT_EQ(1, FindSkeletonNode(duplicates, 9));
    EXPECT_EQ(-1, FindSkeletonNode(duplicates, 8));
    // ID 7 is found at node 3, ID 9 at node 1 rather than its duplicate at 2, and 11 is absent.
    EXPECT_EQ((std::vector<int32_t>{3, 1, -1}), Map(a, duplicates));

    // Large skeletons give the same answer as the node by node search.
    std::vector<uint32_t> idsA, idsB;
    // The multipliers share no factor with the moduli, so the 300 IDs of each list start out
    // distinct. Hits and misses both occur: ID 0 is in both lists, 919 only in the first.
    for (uint32_t i = 0; i < 300; ++i)
    {
        idsA.push_back(i * 7919u % 1000u);
        idsB.push_back(i * 104729u % 997u);
    }
    idsB[40] = idsB[10];
    const Skeleton& bigA = *MakeSkeleton(allocator, idsA);
    const Skeleton& bigB = *MakeSkeleton(allocator, idsB);
    std::vector<int32_t> expected;
    for (uint32_t id : idsA)
        expected.push_back(FindSkeletonNode(bigB, id));
    EXPECT_EQ(expected, Map(bigA, bigB));

    // The inverse: -1 where nothing maps, the later of two, entries outside
    // the target ignored.
    const int32_t map[4] = {2, 0, 2, 7};
    std::vector<int32_t> inverse(4, 99);
    const Skeleton& four = *MakeSkeleton(allocator, {1, 2, 3, 4});
    InvertSkeletonMap(inverse.data(), map, four, four);
    // Nodes 0 and 2 both map to 2, so entry 2 keeps the later one, 2; node 1 maps to 0, so entry 0
    // is 1. Nothing maps to 1 or 3, and the 7 lies outside the four nodes.
    EXPECT_EQ((std::vector<int32_t>{1, -1, 2, -1}), inverse);
}

TEST(GalvrinSkeleton, CreatesAndCopiesSkeletonsAndPoses)
{
    memory::ChainedAllocator allocator(4096);
    Skeleton* skeleton = CreateSkeleton(3, 2, allocator);
    ASSERT_NE(nullptr, skeleton);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(skeleton->m_AxesArray.Get()) % 16);
    // A new node has neither parent nor axes. Zero would not do as the initial value, since it is
    // a valid index.
    EXPECT_EQ(-1, skeleton->m_Node[2].m_ParentId);
    EXPECT_EQ(-1, skeleton->m_Node[2].m_AxesId);
    EXPECT_EQ(0u, skeleton->m_ID[2]);
    EXPECT_EQ(3u, skeleton->m_AxesArray[1].m_Type);
    // One change in each of the three arrays, so a copy that skipped one of them would be noticed.
    skeleton->m_Node[1].m_ParentId = 0;
    skeleton->m_ID[1] = 42;
    skeleton->m_AxesArray[1].m_Length = 2.0f;

    Skeleton* copy = CreateSkeleton(3, 2, allocator);
    CopySkeleton(*skeleton, *copy);
    EXPECT_EQ(0, copy->m_Node[1].m_ParentId);
    EXPECT_EQ(42u, copy->m_ID[1]);
    EXPECT_EQ(2.0f, copy->m_AxesArray[1].m_Length);
    // A smaller destination takes what it holds.
    Skeleton* small = CreateSkeleton(2, 1, allocator);
    CopySkeleton(*skeleton, *small);
    // The destination keeps its own count; the third node and the second axes have no room and are
    // dropped.
    EXPECT_EQ(2u, small->m_Count);
    EXPECT_EQ(42u, small->m_ID[1]);

    SkeletonPose* pose = CreateSkeletonPose(*skeleton, allocator);
    ASSERT_EQ(3u, pose->m_Count);
    EXPECT_EQ(xform(), pose->m_X[2]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pose->m_X.Get()) % 16);
    pose->m_X[0].t = float4{1, 2, 3, 0};
    SkeletonPose* shorter = CreateSkeletonPose(*small, allocator);
    shorter->m_X[1].t = float4{5, 5, 5, 0};
    CopySkeletonPose(*pose, *shorter);
    EXPECT_EQ((float4{1, 2, 3, 0}), shorter->m_X[0].t);
    // The source's identity replaces the 5, 5, 5 written above, so the copy covers every node the
    // shorter pose holds.
    EXPECT_EQ(xform(), shorter->m_X[1]);

    // Through the labelled allocator, which frees what it made.
    memory::GalvrinAllocator labelled(kMemAnimation);
    Skeleton* freed = CreateSkeleton(4, 4, labelled);
    DestroySkeletonPose(CreateSkeletonPose(*freed, labelled), labelled);
    DestroySkeleton(freed, labelled);
    DestroySkeleton(nullptr, labelled);
    ValueArrayConstant* values = CreateValueArrayConstant(3, 2, labelled);
    ASSERT_EQ(2u, values->m_Count);
    EXPECT_EQ(1u, values->m_ValueArray[1].m_Index);
    EXPECT_EQ(3u, values->m_ValueArray[1].m_Type);
    EXPECT_EQ(0u, values->m_ValueArray[1].m_ID);
    DestroyValueArrayConstant(values, labelled);
    // A count of zero still gives a record, which has to be destroyed, but its array stays null.
    ValueArrayConstant* empty = CreateValueArrayConstant(1, 0, labelled);
    EXPECT_TRUE(empty->m_ValueArray.IsNull());
    DestroyValueArrayConstant(empty, labelled);
}

TEST(GalvrinHuman, InitialValues)
{
    Human human;
    human.m_Scale = 3.0f;
    human.m_HumanBoneIndex[4] = 2;
    InitHuman(human);
    float sum = 0.0f;
    for (float mass : human.m_HumanBoneMass)
        sum += mass;
    // The masses are fractions of the whole body, so they must add up to 1; changing one means
    // rescaling the others.
    EXPECT_NEAR(1.0f, sum, 1e-6f);
    EXPECT_FLOAT_EQ(24.0f / 82.5f, human.m_HumanBoneMass[kChest]);
    EXPECT_EQ(0.0f, human.m_HumanBoneMass[kJaw]);
    EXPECT_EQ(-1, human.m_HumanBoneIndex[4]);
    EXPECT_EQ(-1, human.m_ColliderIndex[kHips]);
    // The 3.0 set above is gone: InitHuman resets a used record and does not merely fill in a new
    // one.
    EXPECT_EQ(1.0f, human.m_Scale);
    EXPECT_EQ(0.5f, human.m_LegTwist);
    EXPECT_EQ(0.05f, human.m_ArmStretch);
    EXPECT_EQ(0.0f, human.m_FeetSpacing);
    EXPECT_FALSE(human.m_HasRightHand);
    EXPECT_TRUE(human.m_Skeleton.IsNull());
    EXPECT_EQ(0u, human.m_ColliderCount);
    Hand hand;
    EXPECT_EQ(-1, hand.m_HandBoneIndex[14]);

    HumanPose pose;
    // Dirties values near the ends of the arrays, so that a reset which stops early is caught.
    pose.m_DoFArray[51] = 1.0f;
    pose.m_GoalArray[3].m_WeightR = 1.0f;
    pose.m_RightHandPose.m_Grab = 1.0f;
    InitHumanPose(pose);
    EXPECT_EQ(0.0f, pose.m_DoFArray[51]);
    EXPECT_EQ(0.0f, pose.m_GoalArray[3].m_WeightR);
    EXPECT_EQ(xform(), pose.m_GoalArray[3].m_X);
    EXPECT_EQ(0.0f, pose.m_RightHandPose.m_Grab);
    EXPECT_EQ(float4(), pose.m_LookAtWeight);
    // The rest rotation is the identity quaternion with w at 1; all zeros would be no rotation at
    // all.
    EXPECT_EQ((float4{0, 0, 0, 1}), pose.m_RootX.q);
}
}
