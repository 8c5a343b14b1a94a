#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "Runtime/Animation/AnimatorBinding.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace animator_binding_tests
{
using orvex::test::MakeGameObject;

uint32_t Crc(const char* text)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text))));
}

Transform& Make(const char* name, Transform* parent = nullptr)
{
    return *MakeGameObject(name, parent).GetTransformComponent();
}

// An avatar skeleton of the given paths and parents, its name table the
// same paths, and a human skeleton mapped onto the given nodes.
struct PathAvatar
{
    PathAvatar(std::vector<const char*> paths, std::vector<int32_t> parents, std::vector<int32_t> human)
    {
        constant = galvrin::NewAvatarConstant(allocator);
        const uint32_t count = static_cast<uint32_t>(paths.size());
        galvrin::Skeleton* skeleton = galvrin::CreateSkeleton(count, 0, allocator);
        uint32_t* names = galvrin::memory::NewArray<uint32_t>(allocator, count);
        for (uint32_t i = 0; i < count; ++i)
        {
            skeleton->m_ID[i] = names[i] = Crc(paths[i]);
            skeleton->m_Node[i].m_ParentId = parents[i];
        }
        constant->m_AvatarSkeleton.Set(skeleton);
        constant->m_SkeletonNameIDCount = count;
        constant->m_SkeletonNameIDArray.Set(names);
        if (!human.empty())
        {
            int32_t* map = galvrin::memory::NewArray<int32_t>(allocator, human.size());
            std::copy(human.begin(), human.end(), map);
            constant->m_HumanSkeletonIndexCount = static_cast<uint32_t>(human.size());
            constant->m_HumanSkeletonIndexArray.Set(map);
        }
        pose = galvrin::CreateSkeletonPose(*skeleton, allocator);
    }
    galvrin::memory::ChainedAllocator allocator{4096};
    galvrin::AvatarConstant* constant = nullptr;
    galvrin::SkeletonPose* pose = nullptr;
};

class AnimatorBindingTest : public orvex::test::SceneTest
{
protected:
    galvrin::memory::GalvrinAllocator allocator{kMemAnimation};
};

TEST_F(AnimatorBindingTest, TheHumansNodesTakeTheFirstTransformOfTheirPath)
{
    Transform& root = Make("root");
    Transform& hips = Make("hips", &root);
    Transform& spine = Make("spine", &hips);
    Transform& tail = Make("tail", &hips);
    Transform& hand = Make("hand", &spine);
    Transform& twin = Make("spine", &hips);  // same path as spine, later in pre-order
    (void)twin;
    // Nodes: 0 "", 1 hips, 2 hips/spine, 3 hips/tail, 4 hips/spine/hand, 5
    // "gone" (no transform). The human starts at the spine and maps the hand
    // and the missing node; the tail is no human node and stays unbound.
    PathAvatar avatar({"", "hips", "hips/spine", "hips/tail", "hips/spine/hand", "gone"}, {-1, 0, 1, 1, 2, 0},
                      {2, 4, -1, 5});
    SkeletonTransformBinding* binding = BindSkeletonTransforms(root, *avatar.constant, allocator);
    ASSERT_NE(nullptr, binding);
    ASSERT_EQ(6u, binding->nodeCount);
    const Transform* expected[] = {&root, &hips, &spine, nullptr, &hand, nullptr};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], binding->nodeTransforms[i]) << "node " << i;
    EXPECT_EQ(3u, binding->mask);
    EXPECT_EQ(root.GetGameObjectPtr()->GetInstanceID(), binding->rootObjectID);
    EXPECT_EQ(0u, binding->exposedCount);

    // The pose: node 0 is never written, rotations are normalised (a zero
    // one becomes identity), scale is left, the flags wait for the flush.
    galvrin::xform* x = avatar.pose->m_X.Get();
    for (uint32_t i = 0; i < 6; ++i)
    {
        x[i].t = galvrin::float4{float(i), 2.0f, 3.0f, 0.0f};
        x[i].q = galvrin::float4{0.0f, 0.0f, 2.0f, 0.0f};
        x[i].s = galvrin::float4{5.0f, 5.0f, 5.0f, 1.0f};
    }
    x[4].q = galvrin::float4{0.0f, 0.0f, 0.0f, 0.0f};
    WriteSkeletonPose(*binding, *avatar.pose);
    EXPECT_EQ(0.0f, root.GetLocalPosition().x + root.GetLocalPosition().y);
    EXPECT_EQ(0, root.GetPendingChanges());
    EXPECT_EQ(1.0f, hips.GetLocalPosition().x);
    EXPECT_EQ(2.0f, spine.GetLocalPosition().x);
    EXPECT_EQ(1.0f, spine.GetLocalRotation().z);
    EXPECT_EQ(1.0f, hand.GetLocalRotation().w);
    EXPECT_EQ(0.0f, hand.GetLocalRotation().z);
    EXPECT_EQ(1.0f, spine.GetLocalScale().x);
    EXPECT_EQ(0.0f, tail.GetLocalPosition().x);
    EXPECT_EQ(Transform::kPositionAndRotationChanged, spine.GetPendingChanges());

    // A bound transform destroyed between frames leaves its node empty and
    // the others written; destroying the binding takes its hooks away.
    DestroyObjectChecked(hand.GetGameObjectPtr());
    EXPECT_EQ(nullptr, binding->nodeTransforms[4]);
    EXPECT_EQ(&spine, binding->nodeTransforms[2]);
    x[2].t.x = 7.0f;
    WriteSkeletonPose(*binding, *avatar.pose);
    EXPECT_EQ(7.0f, spine.GetLocalPosition().x);
    DestroySkeletonTransforms(binding, allocator);
    DestroyObjectChecked(spine.GetGameObjectPtr());  // no hook left to call
}

TEST_F(AnimatorBindingTest, ABindingWithoutHumanOrSkeletonBindsNothing)
{
    Transform& root = Make("root");
    Make("hips", &root);
    PathAvatar generic({"", "hips"}, {-1, 0}, {});
    galvrin::AvatarConstant* empty = galvrin::NewAvatarConstant(generic.allocator);
    for (const galvrin::AvatarConstant* avatar : {generic.constant, empty})
    {
        SkeletonTransformBinding* binding = BindSkeletonTransforms(root, *avatar, allocator);
        ASSERT_NE(nullptr, binding);
        for (uint32_t i = 0; i < binding->nodeCount; ++i)
            EXPECT_EQ(nullptr, binding->nodeTransforms[i]);
        EXPECT_EQ(0u, binding->mask);
        DestroySkeletonTransforms(binding, allocator);
    }
    DestroySkeletonTransforms(nullptr, allocator);
}

TEST_F(AnimatorBindingTest, ExposedTransformsAreTheNamedChildrenPlacedByTheirPoseNode)
{
    Transform& root = Make("root");
    root.SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    Transform& head = Make("head", &root);
    Make("unnamed", &root);
    Make("deep", &head);  // named, but not a child of the animator
    Transform& body = Make("body", &root);
    // The body's skinned mesh is placed by its root bone, the node "bone".
    std::string error;
    SkinnedMeshRenderer& skin = *static_cast<SkinnedMeshRenderer*>(
        AddComponent(*body.GetGameObjectPtr(), SkinnedMeshRenderer::kClassID, nullptr, &error));
    Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh.m_RootBoneNameHash = Crc("bone");
    skin.SetSharedMesh(PPtr<Mesh>(&mesh));
    PathAvatar avatar({"", "head", "head/deep", "body", "bone"}, {-1, 0, 1, 0, 0}, {});

    SkeletonTransformBinding* binding = BindExposedTransforms(root, *avatar.constant, allocator);
    ASSERT_NE(nullptr, binding);
    EXPECT_EQ(0u, binding->nodeCount);
    ASSERT_EQ(2u, binding->exposedCount);
    EXPECT_EQ(&head, binding->exposed[0].transform);
    EXPECT_EQ(1, binding->exposed[0].ownNode);
    EXPECT_EQ(1, binding->exposed[0].poseNode);
    EXPECT_EQ(&body, binding->exposed[1].transform);
    EXPECT_EQ(3, binding->exposed[1].ownNode);
    EXPECT_EQ(4, binding->exposed[1].poseNode);

    galvrin::xform* x = avatar.pose->m_X.Get();
    x[1].t = galvrin::float4{1.0f, 2.0f, 3.0f, 0.0f};
    x[1].q = galvrin::float4{0.0f, 0.0f, 0.0f, 3.0f};
    x[1].s = galvrin::float4{4.0f, 6.0f, 8.0f, 1.0f};
    x[4].t = galvrin::float4{-5.0f, 0.0f, 0.0f, 0.0f};
    x[4].s = x[1].s;
    // Only the head's scale follows the pose, relative to the root's scale.
    const uint8_t scaleFlags[] = {1, 0};
    WriteExposedTransforms(*binding, scaleFlags, *avatar.pose);
    EXPECT_FLOAT_EQ(2.0f, head.GetPosition().y);
    EXPECT_FLOAT_EQ(1.0f, head.GetRotation().w);
    EXPECT_FLOAT_EQ(3.0f, head.GetLocalScale().y);
    EXPECT_FLOAT_EQ(-5.0f, body.GetPosition().x);
    EXPECT_FLOAT_EQ(1.0f, body.GetLocalScale().y);

    DestroyObjectChecked(head.GetGameObjectPtr());
    EXPECT_EQ(nullptr, binding->exposed[0].transform);
    WriteExposedTransforms(*binding, scaleFlags, *avatar.pose);
    DestroySkeletonTransforms(binding, allocator);
}
}
