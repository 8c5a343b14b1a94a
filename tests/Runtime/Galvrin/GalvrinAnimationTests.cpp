/*
 * Covers the module's dealings with the rest of the engine: bindings registered through
 * IAnimation, what renderers are told about an animator's skeleton and pose, and the curve values
 * that switch a script component on and off. Two namespace-scope constants register the mesh and
 * animation classes before any test body runs, and the last two tests read what that start-up left
 * behind. The binding table and the skinning pose hook outlive a single test, so a test that
 * replaces an entry saves the old value first and puts it back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/BindingRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/GalvrinAnimation.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace galvrin_animation_tests
{
// The comma expression runs the registration during static initialisation. Such constants
// initialise in order of definition within a source file, so the mesh classes are registered
// before the animation classes.
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);
// The animation classes and module, as the player's start-up registers them.
const bool g_AnimationRegistered = (RegisterAnimationClasses(), true);

class FakeBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const CurveTarget&) const override { return 0.0f; }
    void SetFloatValue(const CurveTarget&, float) const override {}
    void SetObjectReferenceValue(const CurveTarget&, InstanceID) const override {}
    InstanceID GetObjectReferenceValue(const CurveTarget&) const override { return 0; }
    bool ParseAttributeName(const std::string&, bool, GenericBinding&) const override { return false; }
    int ResolveTarget(Object&, const GenericBinding&, uint32_t&) const override { return kBindTypeUnbound; }
    std::string PropertyPathToAttributeName(Object*, const std::string&) const override { return {}; }
    std::string AttributeToPropertyPath(const CurveTarget&) const override { return {}; }
};

// GoogleTest builds a new fixture for each test, so each starts with its own module object;
// bindings registered through it still land in the registry that GetBindingRegistry() returns.
class GalvrinAnimationTest : public orvex::test::SceneTest
{
protected:
    galvrin::GalvrinAnimation module;
};

TEST_F(GalvrinAnimationTest, RegistrationsFillTheBindingRegistry)
{
    BindingRegistry& registry = GetBindingRegistry();
    IAnimationBinding* before = registry.GetBinding(kBindSpriteRendererSprite);
    // Start-up has already filled the list, so the test counts from here instead of from zero.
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
        // The three kinds lie just below the table, just past its last entry and far beyond it.
        // GetBinding takes the same numbers and must answer null instead of indexing.
        animation.RegisterAnimationBinding(114, kind, &first);
        EXPECT_EQ(nullptr, registry.GetBinding(kind)) << kind;
    }
    // Still only the two accepted registrations: a refused kind leaves no entry in the list
    // either.
    EXPECT_EQ(registrations + 2, registry.GetRegistrations().size());
    // The slot must not keep the address of a local that dies with this test, and the start-up
    // test expects a binding under this kind.
    registry.RegisterBinding(212, kBindSpriteRendererSprite, before);
}

// An animator that keeps its transform hierarchy binds its renderers to
// transforms: no skeleton indices, nothing logged; its fence is its own.
TEST_F(GalvrinAnimationTest, AnimatorsWithTheirHierarchyBindNoSkeleton)
{
    GameObject& body = orvex::test::MakeGameObject("body");
    Animator* animator = static_cast<Animator*>(AddComponent(body, Animator::kClassID));
    ASSERT_NE(nullptr, animator);
    IAnimation& animation = module;
    const uint32_t ids[2] = {1, 2};
    // The 7s are markers: a refused request must leave the caller's array unwritten, not filled
    // with -1 or zeros.
    uint16_t indices[2] = {7, 7};
    orvex::test::LogCapture log;
    EXPECT_FALSE(animation.GetSkeletonNodeIndices(*animator, ids, 2, indices));
    EXPECT_EQ(7, indices[0]);
    EXPECT_EQ(0u, log.Count());
    // Compares addresses, so a copy of the fence would not do.
    EXPECT_EQ(&animator->GetJobFence(), animation.GetAnimatorJobFence(*animator));
}

TEST_F(GalvrinAnimationTest, APoseRequestWithoutAPoseGetsIdentities)
{
    Matrix4x4f output[3];
    // Starts from matrices that are not identities, so the final check passes only if all three
    // were overwritten.
    for (Matrix4x4f& m : output)
        m.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    // Only the count and the output are filled in; leaving the pose unset is the case under test.
    AnimatorPoseJobData* request = CreateAnimatorPoseJob();
    request->count = 3;
    request->output = output;
    orvex::test::LogCapture log;
    // Through the skinning pose hook, as the pose jobs call it.
    ComputeAnimatedSkinPoseFunction before = ComputeAnimatedSkinPose;
    ComputeAnimatedSkinPose = &galvrin::AnimatedPoseCallback;
    ComputeAnimatedSkinPoseJob(request);
    ComputeAnimatedSkinPose = before;
    // One message for the whole request, not one for each of the three matrices.
    EXPECT_EQ(1u, log.CountContaining("no animated pose. thread failure."));
    const Matrix4x4f identity;
    for (const Matrix4x4f& m : output)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(identity[i], m[i]) << i;
}

TEST_F(GalvrinAnimationTest, TheModuleIsPublishedAtStartUpAndTheRenderersBindThroughIt)
{
    // The cast gives null both when no module is published and when it is of another type, so one
    // assertion covers both.
    ASSERT_NE(nullptr, dynamic_cast<galvrin::GalvrinAnimation*>(GetIAnimation()));
    EXPECT_EQ(&galvrin::AnimatedPoseCallback, ComputeAnimatedSkinPose);
    // The renderers' classes register their kinds after the module's start-up.
    BindingRegistry& registry = GetBindingRegistry();
    for (int kind : {kBindBlendShapeWeight, kBindRendererMaterial, kBindMaterialProperty, kBindSpriteRendererSprite,
                     kBindMonoBehaviourProperty})
        EXPECT_NE(nullptr, registry.GetBinding(kind)) << kind;
}

// A script component's enabled state binds as a bool: through the binding the
// script class registered with the module, its own switch turns on above
// 0.001 in size and off at it, at 0 and at NaN.
TEST_F(GalvrinAnimationTest, AScriptComponentsEnabledStateIsAnimatedThroughItsBinding)
{
    IAnimationBinding* binding = GetBindingRegistry().GetBinding(kBindMonoBehaviourProperty);
    ASSERT_NE(nullptr, binding);
    GameObject& gameObject = orvex::test::MakeGameObject("animated");
    MonoBehaviour& behaviour =
        *static_cast<MonoBehaviour*>(Object::Produce(MonoBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
    gameObject.AddComponentInternal(&behaviour);
    GenericBinding generic;
    generic.attribute = 7;
    EXPECT_TRUE(binding->ParseAttributeName("m_Enabled", false, generic));
    EXPECT_EQ(7u, generic.attribute) << "the binding record is left as it was";
    EXPECT_FALSE(binding->ParseAttributeName("m_Enabled", true, generic));
    EXPECT_FALSE(binding->ParseAttributeName("enabled", false, generic));
    uint32_t index = 3;
    EXPECT_EQ(kBindTypeBool, binding->ResolveTarget(behaviour, generic, index));
    EXPECT_TRUE(binding->PropertyPathToAttributeName(&behaviour, "m_Enabled").empty());
    CurveTarget bound;
    bound.owner = &behaviour;
    EXPECT_TRUE(binding->AttributeToPropertyPath(bound).empty());
    EXPECT_EQ(0, binding->GetObjectReferenceValue(bound));

    // The expected states alternate, so from the second row on a SetFloatValue that did nothing
    // would leave the previous state and fail.
    const struct
    {
        float value;
        bool enabled;
    } cases[] = {{0.0f, false},   {0.0011f, true}, {0.001f, false},       {-0.0011f, true},
                 {-0.001f, false}, {1.0f, true},   {std::nanf(""), false}, {-1.0f, true}};
    for (const auto& c : cases)
    {
        binding->SetFloatValue(bound, c.value);
        EXPECT_EQ(c.enabled, behaviour.GetEnabled()) << c.value;
        // The value read back is the switch, not the number written: after -0.0011 it is 1.0.
        EXPECT_EQ(c.enabled ? 1.0f : 0.0f, binding->GetFloatValue(bound)) << c.value;
    }
    // A bound object that is no script component is left alone.
    bound.owner = &gameObject;
    binding->SetFloatValue(bound, 1.0f);
    EXPECT_EQ(0.0f, binding->GetFloatValue(bound));
}
}
