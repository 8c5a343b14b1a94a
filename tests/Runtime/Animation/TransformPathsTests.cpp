/*
 * Checks the walk that gives each transform below an animated root its path hash and its node in
 * an avatar, and the binding record that names a curve by such a hash. CollectTransformPaths
 * carries a running CRC-32 down the hierarchy and writes one record per transform, parents before
 * children. SmallAvatar supplies the skeleton and name table in which the hashes are looked up.
 * The last tests need no scene: they cover value counts and the stored form of GenericBinding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/TransformPaths.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Animation/BlobChecks.h"
#include "tests/Runtime/Animation/PathHierarchy.h"
#include "tests/support/SceneFixtures.h"

namespace transform_paths_tests
{
using orvex::test::MakeGameObject;

using orvex::test::PathCrc;
using orvex::test::MakeTransform;

// An avatar whose skeleton and name table hold the given IDs.
struct SmallAvatar
{
    // Skeleton and names are both taken from the member allocator, so constant and all it points
    // to last only as long as this object. Each array is linked with Set, which stores a distance
    // from the pointer's own address.
    explicit SmallAvatar(std::vector<uint32_t> skeletonIDs, std::vector<uint32_t> nameIDs)
    {
        constant = galvrin::NewAvatarConstant(allocator);
        galvrin::Skeleton* skeleton =
            galvrin::CreateSkeleton(static_cast<uint32_t>(skeletonIDs.size()), 0, allocator);
        for (size_t i = 0; i < skeletonIDs.size(); ++i)
            skeleton->m_ID[i] = skeletonIDs[i];
        constant->m_AvatarSkeleton.Set(skeleton);
        uint32_t* names = galvrin::memory::NewArray<uint32_t>(allocator, nameIDs.size());
        for (size_t i = 0; i < nameIDs.size(); ++i)
            names[i] = nameIDs[i];
        constant->m_SkeletonNameIDCount = static_cast<uint32_t>(nameIDs.size());
        constant->m_SkeletonNameIDArray.Set(names);
    }
    // A request above 4096 bytes gets a block of its own size, so the skeleton of 5000 nodes used
    // below needs no other setting.
    galvrin::memory::ChainedAllocator allocator{4096};
    galvrin::AvatarConstant* constant = nullptr;
};

class TransformPathsTest : public orvex::test::SceneTest
{
};

TEST_F(TransformPathsTest, PathsHashInPreOrderBelowTheRoot)
{
    // Creation order is sibling order here: the subtree of a comes before both twins, and c hangs
    // below the second twin, so pre-order puts it last.
    Transform& root = MakeTransform("root");
    Transform& a = MakeTransform("a", &root);
    Transform& b = MakeTransform("b", &a);
    Transform& twin1 = MakeTransform("twin", &root);
    Transform& twin2 = MakeTransform("twin", &root);
    MakeTransform("c", &twin2);

    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    // 0xFFFFFFFF is the CRC-32 state before any byte, and a hash is the inverted state, so the
    // root with its empty path gets 0.
    CollectTransformPaths(root, 0xFFFFFFFFu, records, nullptr, true);
    struct Case
    {
        // Null where the test kept no reference to the transform; then only the hash is compared.
        Transform* transform;
        uint32_t hash;
    };
    // The root first with 0; a child of the root hashes as its bare name.
    const Case expected[] = {{&root, 0},           {&a, PathCrc("a")},         {&b, PathCrc("a/b")},
                             {&twin1, PathCrc("twin")}, {&twin2, PathCrc("twin")}, {nullptr, PathCrc("twin/c")}};
    ASSERT_EQ(std::size(expected), records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE(i);
        if (expected[i].transform != nullptr)
        {
            EXPECT_EQ(expected[i].transform, records[i].transform);
        }
        EXPECT_EQ(expected[i].hash, records[i].pathHash);
        EXPECT_EQ(-1, records[i].nodeIndex);  // no avatar
    }
    // Equal sibling names give one hash: a look-up from the start finds the first.
    const auto first = std::find_if(records.begin(), records.end(),
                                    [](const TransformPathRecord& r) { return r.pathHash == PathCrc("twin"); });
    EXPECT_EQ(&twin1, first->transform);
    EXPECT_EQ(0u, PathCrc(""));

    // A walk from below the animated root carries its running state.
    records.clear();
    // Inverting a finished CRC gives back the running state, so the walk goes on as if it had come
    // down from the root. The starting transform is not hashed again, and its child adds "/b" to
    // the state, slash included.
    CollectTransformPaths(a, ~PathCrc("a"), records, nullptr, true);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(PathCrc("a"), records[0].pathHash);
    EXPECT_EQ(PathCrc("a/b"), records[1].pathHash);
}

TEST_F(TransformPathsTest, NodeIndicesBySkeletonOrNameTable)
{
    Transform& root = MakeTransform("root");
    Transform& a = MakeTransform("a", &root);
    MakeTransform("b", &a);
    // Skeleton nodes hold path hashes (the first of two equal ones counts);
    // the name table is matched by the path hash as well.
    SmallAvatar avatar({PathCrc("a/b"), 0, PathCrc("a"), PathCrc("a")}, {PathCrc("a"), 0});
    struct Case
    {
        bool bySkeleton;
        std::vector<int32_t> nodes;
    };
    for (const Case& c : {Case{true, {1, 2, 0}}, Case{false, {1, 0, -1}}})
    {
        dynamic_array<TransformPathRecord> records(kMemTempAlloc);
        CollectTransformPaths(root, 0xFFFFFFFFu, records, avatar.constant, c.bySkeleton);
        ASSERT_EQ(3u, records.size());
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(c.nodes[i], records[i].nodeIndex) << c.bySkeleton << " " << i;
    }
    // Without a skeleton every node is -1.
    avatar.constant->m_AvatarSkeleton.Reset();
    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    CollectTransformPaths(root, 0xFFFFFFFFu, records, avatar.constant, true);
    for (const TransformPathRecord& record : records)
        EXPECT_EQ(-1, record.nodeIndex);
}

TEST_F(TransformPathsTest, ManyNodesAndADeepChain)
{
    // A large skeleton is searched through its sorted IDs: the first equal
    // one still wins.
    std::vector<uint32_t> ids(5000);
    // The filler rises by 7919 per index without wrapping, as the last value stays below 40
    // million. The two equal hashes then replace entries 4000 and 4999, so a search over sorted
    // IDs must still answer the original index, and the lower one of the two.
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<uint32_t>(i * 7919u + 13u);
    ids[4000] = PathCrc("n");
    ids[4999] = PathCrc("n");
    SmallAvatar avatar(ids, {});

    // A chain deeper than any thread's stack would take recursively.
    const int depth = 100000;
    Transform* const top = &MakeTransform("top");
    Transform* const leaf = &orvex::test::MakeLoadedChain(*top, "n", depth);
    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    CollectTransformPaths(*top, 0xFFFFFFFFu, records, avatar.constant, true);
    // One more than the depth, since top has a record as well. Record 1 is thus the first "n" and
    // record 3 the path "n/n/n".
    ASSERT_EQ(size_t(depth) + 1, records.size());
    EXPECT_EQ(4000, records[1].nodeIndex);
    EXPECT_EQ(PathCrc("n/n/n"), records[3].pathHash);
    EXPECT_EQ(leaf, records.back().transform);
    // Leaves first, so that no destruction walks the chain.
    for (size_t i = records.size(); i-- > 0;)
        DestroyGameObjectHierarchy(records[i].transform->GetGameObject());
}

TEST(GenericBinding, TransformValueCounts)
{
    // Attributes 1, 2 and 3 carry 3, 4 and 3 values. The others tried, 0 and the largest number
    // included, count as one value, never as none.
    const std::pair<uint32_t, int> cases[] = {{0, 1}, {1, 3}, {2, 4}, {3, 3}, {4, 1}, {0xFFFFFFFFu, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, TransformValueCount(c.first)) << c.first;
}

TEST(GenericBinding, StoredFormInEveryReader)
{
    GenericBinding binding;
    binding.path = PathCrc("a/b");
    binding.attribute = PathCrc("m_IsActive");
    binding.script = 0;
    // Above 0x7FFF, so a reader that took the 16 bits as signed would not give the same number
    // back.
    binding.classID = 0xBEEF;
    binding.customType = 20;
    binding.isPPtrCurve = 1;
    TypeTree tree = orvex::test::ValueTypeTree(binding);
    blob_checks::ExpectStoredNodes(tree, {
        {"path", "unsigned int", 1},
        {"attribute", "unsigned int", 1},
        {"script", "PPtr<Object>", 1},
        {"classID", "UInt16", 1},
        {"customType", "UInt8", 1},
        {"isPPtrCurve", "UInt8", 1},
    });
    const dynamic_array<uint8_t> bytes = orvex::test::WriteValueBytes(binding);
    // The stored form has no padding: 4 + 4 bytes for the hashes, 2 + 1 + 1 for the small fields,
    // and the remaining 12 for the script reference.
    EXPECT_EQ(24u, bytes.size());
    for (orvex::test::Reader kind : orvex::test::kAllReaders)
    {
        GenericBinding read;
        ASSERT_TRUE(orvex::test::ReadValueBytes(read, bytes, tree, kind)) << orvex::test::ReaderName(kind);
        EXPECT_TRUE(read == binding) << orvex::test::ReaderName(kind);
    }
    // Only the last field differs, so a comparison that stops early would call the two equal.
    GenericBinding other = binding;
    other.isPPtrCurve = 0;
    EXPECT_TRUE(other != binding);
}
}
