#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Animation/AnimatorBinding.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Animation/PathHierarchy.h"
#include "tests/support/SceneFixtures.h"

namespace animator_binding_tests
{
using galvrin::TransformBindingKey;
using orvex::test::MakeGameObject;

using orvex::test::PathCrc;
using orvex::test::MakeTransform;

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
            skeleton->m_ID[i] = names[i] = PathCrc(paths[i]);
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
    Transform& root = MakeTransform("root");
    Transform& hips = MakeTransform("hips", &root);
    Transform& spine = MakeTransform("spine", &hips);
    Transform& tail = MakeTransform("tail", &hips);
    Transform& hand = MakeTransform("hand", &spine);
    Transform& twin = MakeTransform("spine", &hips);  // same path as spine, later in pre-order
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
    Transform& root = MakeTransform("root");
    MakeTransform("hips", &root);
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
    Transform& root = MakeTransform("root");
    root.SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    Transform& head = MakeTransform("head", &root);
    MakeTransform("unnamed", &root);
    MakeTransform("deep", &head);  // named, but not a child of the animator
    Transform& body = MakeTransform("body", &root);
    // The body's skinned mesh is placed by its root bone, the node "bone".
    std::string error;
    SkinnedMeshRenderer& skin = *static_cast<SkinnedMeshRenderer*>(
        AddComponent(*body.GetGameObjectPtr(), SkinnedMeshRenderer::kClassID, nullptr, &error));
    Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh.m_RootBoneNameHash = PathCrc("bone");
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

// A controller's binding set as its union gives it: float bindings, then
// the transform values (animated first), their value constant with
// per-kind indices in that order, and the constant values.
struct HandSet
{
    HandSet(std::vector<GenericBinding> floats, std::vector<TransformBindingKey> transforms, uint64_t animated,
            std::vector<float> constants)
        : floatBindings(std::move(floats)),
          transformBindings(std::move(transforms)),
          constantValues(std::move(constants))
    {
        uint32_t perKind[16] = {};
        for (size_t i = 0; i < floatBindings.size(); ++i)
            entries.push_back(galvrin::ValueConstant{floatBindings[i].attribute, 0, galvrin::kFloatType, perKind[1]++});
        for (const TransformBindingKey& t : transformBindings)
        {
            const uint32_t type = t.attribute == 1 ? galvrin::kPositionType
                                  : t.attribute == 2 ? galvrin::kQuaternionType
                                                     : galvrin::kScaleType;
            entries.push_back(galvrin::ValueConstant{t.path, 0, type, perKind[type]++});
        }
        constant.m_Count = static_cast<uint32_t>(entries.size());
        constant.m_ValueArray.Set(entries.data());
        set.values = &constant;
        set.floatBindingCount = floatBindings.size();
        set.floatBindings = floatBindings.data();
        set.transformBindingCount = transformBindings.size();
        set.transformBindings = transformBindings.data();
        set.animatedTransformCount = animated;
        set.constantValueCount = constantValues.size();
        set.constantValues = constantValues.data();
    }
    std::vector<GenericBinding> floatBindings;
    std::vector<TransformBindingKey> transformBindings;
    std::vector<float> constantValues;
    std::vector<galvrin::ValueConstant> entries;
    galvrin::ValueArrayConstant constant;
    galvrin::AnimationSetBindings set;
};

// A humanoid avatar in name only: a human skeleton of one node, mapped onto
// the avatar node of "hips".
struct HumanPathAvatar : PathAvatar
{
    HumanPathAvatar() : PathAvatar({"", "hips", "hips/arm"}, {-1, 0, 1}, {1})
    {
        galvrin::Human* human = galvrin::memory::New<galvrin::Human>(allocator);
        human->m_Skeleton.Set(galvrin::CreateSkeleton(1, 0, allocator));
        constant->m_Human.Set(human);
        int32_t* reverse = galvrin::memory::NewArray<int32_t>(allocator, 3);
        reverse[0] = -1;
        reverse[1] = 0;
        reverse[2] = -1;
        constant->m_HumanSkeletonReverseIndexCount = 3;
        constant->m_HumanSkeletonReverseIndexArray.Set(reverse);
        constant->m_RootMotionBoneIndex = 2;
    }
};

// A controller of layers with the given masks (empty: no mask).
struct MaskedController
{
    explicit MaskedController(std::vector<std::vector<galvrin::SkeletonMaskElement>> masks)
    {
        constant = galvrin::memory::New<galvrin::ControllerConstant>(allocator);
        auto* layers = galvrin::memory::NewArray<OffsetPtr<galvrin::LayerConstant>>(allocator, masks.size());
        for (size_t l = 0; l < masks.size(); ++l)
        {
            galvrin::LayerConstant* layer = galvrin::memory::New<galvrin::LayerConstant>(allocator);
            if (!masks[l].empty())
            {
                galvrin::SkeletonMask* mask = galvrin::memory::New<galvrin::SkeletonMask>(allocator);
                auto* data = galvrin::memory::NewArray<galvrin::SkeletonMaskElement>(allocator, masks[l].size());
                std::copy(masks[l].begin(), masks[l].end(), data);
                mask->m_Count = static_cast<uint32_t>(masks[l].size());
                mask->m_Data.Set(data);
                layer->m_SkeletonMask.Set(mask);
            }
            layers[l].Set(layer);
        }
        constant->m_LayerCount = static_cast<uint32_t>(masks.size());
        constant->m_LayerArray.Set(layers);
    }
    galvrin::memory::ChainedAllocator allocator{4096};
    galvrin::ControllerConstant* constant = nullptr;
};

galvrin::float4 F4(float x, float y, float z, float w)
{
    return galvrin::float4{x, y, z, w};
}

// Transform values: human bones left to the human pose, the root's noted
// for the root step and never written by the generic pass, the scene's
// values as defaults, rotations normalised when written; a layer admits
// root motion without a mask or as its mask weighs the root-motion node.
TEST_F(AnimatorBindingTest, TransformTargetsLeaveHumanBonesAndTheRootToTheirOwnSteps)
{
    Transform& root = MakeTransform("root");
    Transform& hips = MakeTransform("hips", &root);
    Transform& arm = MakeTransform("arm", &hips);
    Transform& leg = MakeTransform("leg", &hips);
    arm.SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    HumanPathAvatar avatar;
    HandSet hand({},
                 {{0, 1},
                  {PathCrc("hips"), 2},
                  {PathCrc("hips/arm"), 1},
                  {PathCrc("hips/arm"), 3},
                  {PathCrc("gone"), 3},
                  {0, 2},
                  {PathCrc("hips/leg"), 1}},
                 7, {});
    MaskedController controller(
        {{}, {{PathCrc("hips/arm"), 1.0f}}, {{PathCrc("hips/arm"), 0.0f}}, {{PathCrc("other"), 1.0f}}});
    BoundCurveSet* curves =
        BindControllerCurves(hand.set, root, *avatar.constant, *controller.constant, false, allocator);
    ASSERT_NE(nullptr, curves);
    ASSERT_EQ(7u, curves->transformTargetCount);
    const Transform* owners[] = {&root, nullptr, &arm, &arm, nullptr, &root, &leg};
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(owners[i], curves->transformTargets[i].owner) << i;
        EXPECT_EQ(int32_t(hand.transformBindings[i].attribute), curves->transformTargets[i].kind) << i;
    }
    EXPECT_EQ(0, curves->rootPositionIndex);
    EXPECT_EQ(1, curves->rootRotationIndex);  // the second rotation binding
    EXPECT_EQ(-1, curves->rootScaleIndex);
    EXPECT_EQ(uint32_t(Transform::kAllValuesChanged), curves->transformChangeMask);
    EXPECT_FALSE(curves->constantsSettled);
    const BoundValueBuffers& buffers = curves->buffers;
    EXPECT_EQ(7u, buffers.valueLayout->m_Count);
    EXPECT_EQ(F4(1.0f, 2.0f, 3.0f, 0.0f), buffers.defaultValues->m_PositionValues[1]);
    EXPECT_EQ(F4(1.0f, 1.0f, 1.0f, 1.0f), buffers.defaultValues->m_ScaleValues[0]);
    ASSERT_EQ(3u, buffers.nodeCount);
    EXPECT_EQ(1, buffers.nodeValueIndices[2][0]);
    EXPECT_EQ(0, buffers.nodeValueIndices[2][2]);
    EXPECT_EQ(-1, buffers.nodeValueIndices[1][1]);  // the human bone
    ASSERT_EQ(4u, buffers.layerCount);
    const uint8_t admits[] = {1, 1, 0, 0};
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ(admits[l], buffers.layerRootFlags[l]) << l;

    galvrin::ValueArray& values = *galvrin::CreateValueArray(buffers.valueLayout, allocator);
    values.m_PositionValues[0] = F4(9.0f, 9.0f, 9.0f, 0.0f);
    values.m_PositionValues[1] = F4(4.0f, 5.0f, 6.0f, 0.0f);
    values.m_QuaternionValues[0] = F4(0.0f, 2.0f, 0.0f, 0.0f);
    values.m_QuaternionValues[1] = F4(0.0f, 0.0f, 0.0f, 2.0f);
    values.m_ScaleValues[0] = F4(2.0f, 2.0f, 2.0f, 1.0f);
    const Quaternionf hipsBefore = hips.GetLocalRotation();
    WriteTransformTargets(*curves, values, &root);
    EXPECT_EQ(Vector3f(4.0f, 5.0f, 6.0f), arm.GetLocalPosition());
    EXPECT_EQ(2.0f, arm.GetLocalScale().x);
    EXPECT_EQ(hipsBefore.y, hips.GetLocalRotation().y);
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 0.0f), root.GetLocalPosition());
    EXPECT_EQ(uint8_t(Transform::kPositionChanged | Transform::kScaleChanged), arm.GetPendingChanges());

    // The root step: with root motion applied its position and rotation stay.
    EXPECT_TRUE(RootNeedsWrite(*curves, false));
    EXPECT_FALSE(RootNeedsWrite(*curves, true));
    WriteRootTransform(*curves, values, root, true);
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 0.0f), root.GetLocalPosition());
    WriteRootTransform(*curves, values, root, false);
    EXPECT_EQ(Vector3f(9.0f, 9.0f, 9.0f), root.GetLocalPosition());
    EXPECT_EQ(1.0f, root.GetLocalRotation().w);
    EXPECT_EQ(0, arm.GetPendingChanges());  // sent with the root's

    // A destroyed transform leaves its targets unbound, and the values
    // after it still reach their own transforms.
    DestroyObjectChecked(arm.GetGameObjectPtr());
    EXPECT_EQ(nullptr, curves->transformTargets[2].owner);
    EXPECT_EQ(nullptr, curves->transformTargets[3].owner);
    values.m_PositionValues[2] = F4(7.0f, 7.0f, 7.0f, 0.0f);
    WriteTransformTargets(*curves, values, &root);
    EXPECT_EQ(Vector3f(7.0f, 7.0f, 7.0f), leg.GetLocalPosition());
    galvrin::DestroyValueArray(&values, allocator);
    DestroyBoundCurveSet(curves, allocator);
}

// A run of rotations is normalised four at a time while four are left and
// one at a time after: both give the same bits for the same value; a zero,
// NaN or overflowing length writes the identity; the skipped transform and
// a target without a transform keep their places in the run.
TEST_F(AnimatorBindingTest, RotationRunsNormaliseTheSameInFoursAndOneByOne)
{
    Transform& root = MakeTransform("root");
    const char* names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"};
    std::vector<Transform*> bones;
    std::vector<TransformBindingKey> bindings;
    for (const char* name : names)
    {
        bones.push_back(&MakeTransform(name, &root));
        bindings.push_back({PathCrc(name), 2});
    }
    bindings[6].path = PathCrc("gone");
    HandSet hand({}, bindings, bindings.size(), {});
    PathAvatar avatar({""}, {-1}, {});
    MaskedController controller({});
    BoundCurveSet* curves =
        BindControllerCurves(hand.set, root, *avatar.constant, *controller.constant, false, allocator);
    ASSERT_NE(nullptr, curves);
    ASSERT_EQ(10u, curves->transformTargetCount);
    EXPECT_EQ(nullptr, curves->transformTargets[6].owner);
    // Two fours (the skipped transform and the unbound target in the
    // second), then two one by one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const galvrin::float4 rotations[] = {F4(3.0f, 0.0f, 4.0f, 0.0f), F4(0.0f, 0.0f, 0.0f, 0.0f),
                                         F4(nan, 0.0f, 0.0f, 1.0f),  F4(0.0f, 0.0f, 1e30f, 0.0f),
                                         F4(0.0f, 2.0f, 0.0f, 0.0f), F4(0.0f, 0.0f, 5.0f, 0.0f),
                                         F4(0.0f, 3.0f, 0.0f, 0.0f), F4(1.0f, 1.0f, 1.0f, 1.0f),
                                         F4(3.0f, 0.0f, 4.0f, 0.0f), F4(0.0f, 0.0f, 1e30f, 0.0f)};
    galvrin::ValueArray& values = *galvrin::CreateValueArray(curves->buffers.valueLayout, allocator);
    ASSERT_EQ(10u, values.m_QuaternionCount);
    std::copy(rotations, rotations + 10, values.m_QuaternionValues.Get());
    Transform& skipped = *bones[4];
    skipped.SetLocalRotation(Quaternionf(1.0f, 0.0f, 0.0f, 0.0f));
    WriteTransformTargets(*curves, values, &skipped);

    const Quaternionf first = bones[0]->GetLocalRotation();
    const Quaternionf again = bones[8]->GetLocalRotation();
    EXPECT_FLOAT_EQ(0.6f, first.x);
    EXPECT_FLOAT_EQ(0.8f, first.z);
    EXPECT_EQ(0, std::memcmp(&first, &again, sizeof(Quaternionf)));
    for (int identity : {1, 2, 3, 9})
    {
        const Quaternionf q = bones[identity]->GetLocalRotation();
        EXPECT_EQ(0.0f, q.x) << identity;
        EXPECT_EQ(0.0f, q.y) << identity;
        EXPECT_EQ(0.0f, q.z) << identity;
        EXPECT_EQ(1.0f, q.w) << identity;
    }
    EXPECT_EQ(1.0f, skipped.GetLocalRotation().x);
    EXPECT_EQ(1.0f, bones[5]->GetLocalRotation().z);
    EXPECT_EQ(0.5f, bones[7]->GetLocalRotation().w);
    EXPECT_EQ(1.0f, bones[6]->GetLocalRotation().w);  // its target is unbound
    galvrin::DestroyValueArray(&values, allocator);
    DestroyBoundCurveSet(curves, allocator);
}

// The constants optimisation: trailing constant transform values that the
// scene already holds (within 1e-5) are neither written nor given a slot.
TEST_F(AnimatorBindingTest, ConstantTransformValuesThatTheSceneHoldsAreNotWritten)
{
    struct Case
    {
        Vector3f scale;
        bool optimise;
        uint64_t written;
        bool settled;
    };
    const Case cases[] = {
        {Vector3f(1.0f, 1.0f, 1.000005f), true, 1, true},
        {Vector3f(1.0f, 1.0f, 1.1f), true, 3, false},
        {Vector3f(1.0f, 1.0f, 1.000005f), false, 3, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scale.z);
        Transform& root = MakeTransform("root");
        Transform& arm = MakeTransform("arm", &root);
        arm.SetLocalScale(c.scale);
        // The second constant is unbound: it never raises the count.
        PathAvatar avatar({""}, {-1}, {});
        HandSet hand({}, {{PathCrc("arm"), 1}, {PathCrc("gone"), 1}, {PathCrc("arm"), 3}}, 1,
                     {5.0f, 5.0f, 5.0f, 1.0f, 1.0f, 1.0f});
        MaskedController controller({});
        BoundCurveSet* curves =
            BindControllerCurves(hand.set, root, *avatar.constant, *controller.constant, c.optimise, allocator);
        ASSERT_NE(nullptr, curves);
        EXPECT_EQ(c.written, curves->transformTargetCount);
        EXPECT_EQ(c.settled, curves->constantsSettled);
        EXPECT_EQ(3u - (3u - c.written), curves->buffers.valueLayout->m_Count);
        // A written constant's default is its constant, which the scene's
        // value would otherwise undo where the constant curve is not sampled.
        if (c.written == 3)
        {
            EXPECT_EQ(F4(1.0f, 1.0f, 1.0f, 1.0f), curves->buffers.defaultValues->m_ScaleValues[0]);
        }
        DestroyBoundCurveSet(curves, allocator);
        DestroyObjectChecked(root.GetGameObjectPtr());
    }
}

// Float targets: owners told once per run of changes (A, B, A gives three
// calls), a rectangle transform's field raises its position change, a
// destroyed component's curves inert; defaults read from the scene.
TEST_F(AnimatorBindingTest, ChangedFloatTargetsTellTheirOwnersInRuns)
{
    Transform& root = MakeTransform("root");
    Transform& a = MakeTransform("a", &root);
    Transform& b = MakeTransform("b", &root);
    auto behaviour = [](Transform& t, const char* tag) {
        std::string error;
        auto* added = static_cast<orvex::test::TestBehaviour*>(
            AddComponent(*t.GetGameObjectPtr(), orvex::test::TestBehaviour::kClassID, nullptr, &error));
        added->tag = tag;
        return added;
    };
    behaviour(a, "A");
    orvex::test::TestBehaviour* second = behaviour(b, "B");
    GameObject* ui = CreateGameObjectWithComponents("ui", "RectTransform", nullptr);
    UI::RectTransform& rect = *static_cast<UI::RectTransform*>(ui->GetTransformComponent());
    rect.SetParent(&root, Transform::kNoOptions);
    auto field = [](const char* path, int classID, const char* attribute) {
        GenericBinding binding;
        binding.path = PathCrc(path);
        binding.classID = static_cast<uint16_t>(classID);
        binding.attribute = galvrin::GetNameID(attribute);
        return binding;
    };
    const int behaviourClass = orvex::test::TestBehaviour::kClassID;
    HandSet hand({field("a", behaviourClass, "m_Enabled"), field("b", behaviourClass, "m_Enabled"),
                  field("a", behaviourClass, "m_Enabled"),
                  field("ui", UI::RectTransform::kClassID, "m_AnchoredPosition.x")},
                 {}, 0, {});
    PathAvatar avatar({""}, {-1}, {});
    MaskedController controller({});
    BoundCurveSet* curves =
        BindControllerCurves(hand.set, root, *avatar.constant, *controller.constant, false, allocator);
    ASSERT_NE(nullptr, curves);
    ASSERT_EQ(4u, curves->floatTargetCount);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(0, curves->floatTargets[i].kind) << i;
    EXPECT_EQ(1.0f, curves->buffers.defaultValues->m_FloatValues[0]);  // enabled

    galvrin::ValueArray& values = *galvrin::CreateValueArray(curves->buffers.valueLayout, allocator);
    const float frame[] = {0.0f, 0.0f, 1.0f, 3.0f};
    std::copy(frame, frame + 4, values.m_FloatValues.Get());
    orvex::test::SceneEvents().clear();
    WriteFloatTargets(*curves, values);
    EXPECT_EQ((std::vector<std::string>{"A.OnAfterLoad(16)", "B.OnAfterLoad(16)", "A.OnAfterLoad(16)"}),
              orvex::test::SceneEventsContaining("OnAfterLoad"));
    EXPECT_EQ(3.0f, rect.GetAnchoredPosition().x);
    // Told, the rectangle places its pivot at once (under a plain transform
    // the anchored position is the pivot's local position).
    EXPECT_EQ(3.0f, rect.GetLocalPosition().x);

    DestroyObjectChecked(second);
    EXPECT_EQ(0, curves->floatTargets[1].kind);
    orvex::test::SceneEvents().clear();
    const float next[] = {0.0f, 1.0f, 0.0f, 3.0f};
    std::copy(next, next + 4, values.m_FloatValues.Get());
    WriteFloatTargets(*curves, values);
    EXPECT_EQ((std::vector<std::string>{"A.OnAfterLoad(16)"}), orvex::test::SceneEventsContaining("OnAfterLoad"));
    galvrin::DestroyValueArray(&values, allocator);
    DestroyBoundCurveSet(curves, allocator);
}

// The optimised mode: no transform targets; constants checked against the
// avatar's default pose (a written one's default its constant), the values
// reaching the nodes through their triples, the defaults the pose's; the
// exposed transforms' scale flags from scale values on their node or an
// ancestor, never through a human bone; floats bound on the transform of
// the node their path names, and a path that names no node unbound.
TEST_F(AnimatorBindingTest, WithoutAHierarchyTheValuesReachTheSkeletonsNodes)
{
    Transform& root = MakeTransform("root");
    Transform& body = MakeTransform("body", &root);
    Transform& hips = MakeTransform("hips", &root);
    Transform& prop = MakeTransform("prop", &root);
    MakeTransform("nowhere", &root);
    (void)body;
    (void)hips;
    std::string error;
    auto* behaviour = static_cast<orvex::test::TestBehaviour*>(
        AddComponent(*prop.GetGameObjectPtr(), orvex::test::TestBehaviour::kClassID, nullptr, &error));
    behaviour->tag = "P";
    // Nodes: 0 "", 1 body, 2 body/arm, 3 hips (a human bone), 4 hips/leg, 5 prop.
    PathAvatar avatar({"", "body", "body/arm", "hips", "hips/leg", "prop"}, {-1, 0, 1, 0, 3, 0}, {3});
    galvrin::Human* human = galvrin::memory::New<galvrin::Human>(avatar.allocator);
    human->m_Skeleton.Set(galvrin::CreateSkeleton(1, 0, avatar.allocator));
    avatar.constant->m_Human.Set(human);
    int32_t* reverse = galvrin::memory::NewArray<int32_t>(avatar.allocator, 6);
    std::fill(reverse, reverse + 6, -1);
    reverse[3] = 0;
    avatar.constant->m_HumanSkeletonReverseIndexCount = 6;
    avatar.constant->m_HumanSkeletonReverseIndexArray.Set(reverse);
    galvrin::xform* x = avatar.pose->m_X.Get();
    for (int i = 0; i < 6; ++i)
        x[i] = galvrin::xform();
    x[2].t = F4(1.0f, 2.0f, 3.0f, 0.0f);
    avatar.constant->m_AvatarSkeletonPose.Set(avatar.pose);

    GenericBinding enabled;
    enabled.path = PathCrc("prop");
    enabled.classID = static_cast<uint16_t>(orvex::test::TestBehaviour::kClassID);
    enabled.attribute = galvrin::GetNameID("m_Enabled");
    GenericBinding lost = enabled;
    lost.path = PathCrc("nowhere");
    // Animated: the arm's position, the root's scale; constant: the body's
    // scale (2, unlike the pose: written) and the prop's rotation (the pose's).
    HandSet hand({enabled, lost},
                 {{PathCrc("body/arm"), 1}, {0, 3}, {PathCrc("body"), 3}, {PathCrc("prop"), 2}}, 2,
                 {2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    MaskedController controller({});
    SkeletonTransformBinding* exposed = BindExposedTransforms(root, *avatar.constant, allocator);
    ASSERT_NE(nullptr, exposed);
    ASSERT_EQ(3u, exposed->exposedCount);
    BoundCurveSet* curves =
        BindControllerCurves(hand.set, root, *avatar.constant, *controller.constant, true, *exposed, allocator);
    ASSERT_NE(nullptr, curves);
    EXPECT_EQ(0u, curves->transformTargetCount);
    EXPECT_FALSE(curves->constantsSettled);
    const BoundValueBuffers& buffers = curves->buffers;
    EXPECT_EQ(2u + 3u, buffers.valueLayout->m_Count);
    ASSERT_EQ(6u, buffers.nodeCount);
    EXPECT_EQ(0, buffers.nodeValueIndices[2][0]);
    EXPECT_EQ(0, buffers.nodeValueIndices[0][2]);
    EXPECT_EQ(1, buffers.nodeValueIndices[1][2]);
    EXPECT_EQ(-1, buffers.nodeValueIndices[5][1]);
    EXPECT_EQ(F4(1.0f, 2.0f, 3.0f, 0.0f), buffers.defaultValues->m_PositionValues[0]);
    EXPECT_EQ(F4(2.0f, 2.0f, 2.0f, 1.0f), buffers.defaultValues->m_ScaleValues[1]);
    // body (own node 1), hips (3, a human bone), prop (5, below the scaled root).
    const uint8_t flags[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(flags[i], curves->exposedScaleFlags[i]) << i;
    EXPECT_NE(0, curves->floatTargets[0].kind);
    EXPECT_EQ(&behaviour->GetGameObject(), &static_cast<Behaviour*>(curves->floatTargets[0].owner)->GetGameObject());
    EXPECT_EQ(0, curves->floatTargets[1].kind);
    DestroyBoundCurveSet(curves, allocator);
    DestroySkeletonTransforms(exposed, allocator);
}
}
