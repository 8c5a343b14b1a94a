#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "tests/support/AnimationFixtures.h"

namespace controller_binding_set_tests
{
GenericBinding Binding(uint16_t classID, uint32_t path, uint32_t attribute, uint8_t customType = 0, uint8_t pptr = 0)
{
    GenericBinding binding;
    binding.classID = classID;
    binding.path = path;
    binding.attribute = attribute;
    binding.customType = customType;
    binding.isPPtrCurve = pptr;
    return binding;
}

// A clip of sampled curves and constant curves holding the given values.
struct UnionClip
{
    UnionClip(uint32_t denseCurves, std::vector<float> constants, std::vector<GenericBinding> of) : bindings(of)
    {
        orvex::test::MuscleClipSpec spec;
        spec.denseCurves = denseCurves;
        spec.denseFrames = 2;
        spec.constantCurves = static_cast<uint32_t>(constants.size());
        orvex::test::BuildMuscleClip(holder, spec);
        float* data = holder.constant->m_Clip->m_ConstantClip.data.Get();
        for (size_t i = 0; i < constants.size(); ++i)
            data[i] = constants[i];
    }
    orvex::test::MuscleClipHolder holder;
    std::vector<GenericBinding> bindings;
};

// The union: a binding in two clips is one entry; a transform value is
// constant only when every clip holding it holds the same constant (a
// sampled curve or another constant makes it animated); the animators' own
// muscle curves (class 95, kind 8) and missing clips give nothing;
// transforms come first, animated before constant.
TEST(ControllerBindingSet, TheUnionKeepsConstantsEveryClipAgreesOn)
{
    galvrin::memory::ChainedAllocator allocator{1 << 14};
    galvrin::ControllerConstant* controller = orvex::test::BuildControllerConstant(allocator);
    const GenericBinding light = Binding(108, 7, 0x51);
    const GenericBinding sprite = Binding(212, 7, 0x52, 0, 1);
    const GenericBinding muscle = Binding(95, 0, 0x53, 8);
    // a: the light and P1's position sampled, P2's position and P3's scale
    // constant, the muscle and the sprite constant too (not transforms).
    UnionClip a(4, {1.0f, 2.0f, 3.0f, 1.0f, 1.0f, 1.0f, 0.5f, 9.0f},
                {light, Binding(4, 0x101, 1), Binding(4, 0x102, 1), Binding(4, 0x103, 3), muscle, sprite});
    // b: P2 the same constant, P3 another one; its light sampled.
    UnionClip b(1, {1.0f, 2.0f, 3.0f, 1.0f, 1.0f, 2.0f}, {light, Binding(4, 0x102, 1), Binding(4, 0x103, 3)});
    // A missing clip's bindings count for nothing.
    const std::vector<GenericBinding> missing = {Binding(4, 0x109, 1)};

    const galvrin::ClipMuscleConstant* clips[] = {a.holder.constant, b.holder.constant, nullptr};
    const galvrin::ClipGenericBindings generic[] = {{a.bindings.data(), uint32_t(a.bindings.size())},
                                                    {b.bindings.data(), uint32_t(b.bindings.size())},
                                                    {missing.data(), uint32_t(missing.size())}};
    galvrin::AnimationSetBindings* set = galvrin::BuildControllerBindingSet(*controller, clips, 3, allocator, generic);
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(1u, set->floatBindingCount);
    EXPECT_EQ(light, set->floatBindings[0]);
    ASSERT_EQ(1u, set->referenceBindingCount);
    EXPECT_EQ(sprite, set->referenceBindings[0]);
    ASSERT_EQ(3u, set->transformBindingCount);
    EXPECT_EQ(2u, set->animatedTransformCount);
    const uint32_t expected[3][2] = {{0x101, 1}, {0x103, 3}, {0x102, 1}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expected[i][0], set->transformBindings[i].path) << i;
        EXPECT_EQ(expected[i][1], set->transformBindings[i].attribute) << i;
    }
    ASSERT_EQ(3u, set->constantValueCount);
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f}),
              std::vector<float>(set->constantValues, set->constantValues + 3));
    galvrin::DestroyControllerBindingSet(set, allocator);

    // No clips: empty arrays.
    set = galvrin::BuildControllerBindingSet(*controller, nullptr, 0, allocator, generic);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(0u, set->floatBindingCount + set->referenceBindingCount + set->transformBindingCount +
                      set->constantValueCount);
    galvrin::DestroyControllerBindingSet(set, allocator);
}
}
