#include <gtest/gtest.h>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/BindingRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/GalvrinAnimation.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace galvrin_animation_tests
{
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);

class FakeBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const BoundCurve&, float) const override {}
    void SetObjectReferenceValue(const BoundCurve&, InstanceID) const override {}
    InstanceID GetObjectReferenceValue(const BoundCurve&) const override { return 0; }
    bool ParseAttributeName(const std::string&, bool, GenericBinding&) const override { return false; }
    int ResolveTarget(Object&, const GenericBinding&, uint32_t&) const override { return kBindTypeUnbound; }
    std::string PropertyPathToAttributeName(Object*, const std::string&) const override { return {}; }
    std::string AttributeToPropertyPath(const BoundCurve&) const override { return {}; }
};

class GalvrinAnimationTest : public orvex::test::SceneTest
{
protected:
    galvrin::GalvrinAnimation module;
};

TEST_F(GalvrinAnimationTest, RegistrationsFillTheBindingRegistry)
{
    BindingRegistry& registry = GetBindingRegistry();
    IAnimationBinding* before = registry.GetBinding(kBindSpriteRendererSprite);
    const size_t registrations = registry.GetRegistrations().size();
    FakeBinding first, second;
    IAnimation& animation = module;
    animation.RegisterAnimationBinding(212, kBindSpriteRendererSprite, &first);
    EXPECT_EQ(&first, registry.GetBinding(kBindSpriteRendererSprite));
    // A later registration of the kind replaces the interface; both are listed.
    animation.RegisterAnimationBinding(212, kBindSpriteRendererSprite, &second);
    EXPECT_EQ(&second, registry.GetBinding(kBindSpriteRendererSprite));
    ASSERT_EQ(registrations + 2, registry.GetRegistrations().size());
    EXPECT_EQ(212, registry.GetRegistrations().back().classID);
    EXPECT_EQ(kBindSpriteRendererSprite, registry.GetRegistrations().back().kind);
    // Kinds outside the 25-entry table are refused.
    for (int kind : {-1, int(BindingRegistry::kBindingKindCount), 1000})
    {
        animation.RegisterAnimationBinding(114, kind, &first);
        EXPECT_EQ(nullptr, registry.GetBinding(kind)) << kind;
    }
    EXPECT_EQ(registrations + 2, registry.GetRegistrations().size());
    registry.RegisterBinding(212, kBindSpriteRendererSprite, before);
}

TEST_F(GalvrinAnimationTest, AnimatorsHaveNoSkeletonOrJobsYet)
{
    GameObject& body = orvex::test::MakeGameObject("body");
    Animator* animator = static_cast<Animator*>(AddComponent(body, Animator::kClassID));
    ASSERT_NE(nullptr, animator);
    IAnimation& animation = module;
    const uint32_t ids[2] = {1, 2};
    uint16_t indices[2] = {7, 7};
    orvex::test::LogCapture log;
    EXPECT_FALSE(animation.GetSkeletonNodeIndices(*animator, ids, 2, indices));
    EXPECT_EQ(7, indices[0]);
    EXPECT_EQ(0u, log.Count());
    EXPECT_EQ(nullptr, animation.GetAnimatorJobFence(*animator));
}

TEST_F(GalvrinAnimationTest, APoseRequestWithoutAPoseGetsIdentities)
{
    Matrix4x4f output[3];
    for (Matrix4x4f& m : output)
        m.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    AnimatorPoseJobData* request = CreateAnimatorPoseJob();
    request->count = 3;
    request->output = output;
    orvex::test::LogCapture log;
    // Through the skinning pose hook, as the pose jobs call it.
    ComputeAnimatedSkinPoseFunction before = ComputeAnimatedSkinPose;
    ComputeAnimatedSkinPose = &galvrin::AnimatedPoseCallback;
    ComputeAnimatedSkinPoseJob(request);
    ComputeAnimatedSkinPose = before;
    EXPECT_EQ(1u, log.CountContaining("no animated pose. thread failure."));
    const Matrix4x4f identity;
    for (const Matrix4x4f& m : output)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(identity[i], m[i]) << i;
}
}
