#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ClipCurves.h"
#include "Runtime/Galvrin/NameIDs.h"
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

namespace controller_binding_set_tests
{
int32_t FloatSlot(const galvrin::AnimationSetBindings& set, const GenericBinding& binding)
{
    for (uint64_t i = 0; i < set.floatBindingCount; ++i)
        if (set.floatBindings[i] == binding)
            return static_cast<int32_t>(i);
    return -1;
}

// The values animators evaluate are the union's, in its order: floats,
// references, transforms, each with its own slot (two curves of one
// attribute on two paths are two values); every clip maps each value to its
// own curve and is evaluated up to its last animated binding; the
// parameters and the gravity weight find their float slots, and the layers'
// masks admit the transforms their skeleton masks weigh.
TEST(ControllerBindingSet, EachClipMapsTheUnionsValuesToItsOwnCurves)
{
    galvrin::memory::ChainedAllocator allocator{1 << 14};
    galvrin::ControllerConstant* controller = orvex::test::BuildControllerConstant(allocator);
    const GenericBinding light7 = Binding(108, 7, 0x51), light8 = Binding(108, 8, 0x51);
    const GenericBinding speed = Binding(95, 0, orvex::test::SampleParameterID(orvex::test::kParamSpeed));
    const GenericBinding gravity = Binding(95, 0, galvrin::GetFixedNameID(43));
    const GenericBinding root = Binding(4, galvrin::GetNameID("Root"), 1), other = Binding(4, 0x1234, 1);
    // Root's position differs between the clips (animated), other's agrees (constant).
    UnionClip a(3, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}, {light7, speed, gravity, root, other});
    UnionClip b(2, {7.0f, 7.0f, 7.0f, 4.0f, 5.0f, 6.0f}, {light8, light7, root, other});
    for (UnionClip* clip : {&a, &b})
        std::fill(std::begin(clip->holder.constant->m_IndexArray), std::end(clip->holder.constant->m_IndexArray), -1);
    const galvrin::ClipMuscleConstant* clips[] = {a.holder.constant, b.holder.constant};
    const galvrin::ClipGenericBindings generic[] = {{a.bindings.data(), uint32_t(a.bindings.size())},
                                                    {b.bindings.data(), uint32_t(b.bindings.size())}};
    galvrin::AnimationSetBindings* set = galvrin::BuildControllerBindingSet(*controller, clips, 2, allocator, generic);
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(4u, set->floatBindingCount);
    ASSERT_EQ(2u, set->transformBindingCount);
    EXPECT_EQ(1u, set->animatedTransformCount);
    const int32_t s7 = FloatSlot(*set, light7), s8 = FloatSlot(*set, light8);
    const int32_t sSpeed = FloatSlot(*set, speed), sGravity = FloatSlot(*set, gravity);
    ASSERT_TRUE(s7 >= 0 && s8 >= 0 && sSpeed >= 0 && sGravity >= 0);
    EXPECT_NE(s7, s8);

    const galvrin::ValueArrayConstant& values = *set->values;
    ASSERT_EQ(6u, values.m_Count);
    for (uint32_t v = 0; v < 4; ++v)
    {
        EXPECT_EQ(galvrin::kFloatType, values.m_ValueArray[v].m_Type) << v;
        EXPECT_EQ(v, values.m_ValueArray[v].m_Index) << v;
        EXPECT_EQ(set->floatBindings[v].attribute, values.m_ValueArray[v].m_ID) << v;
    }
    const uint32_t transformIDs[2] = {root.path, other.path};
    for (uint32_t t = 0; t < 2; ++t)
    {
        EXPECT_EQ(transformIDs[t], values.m_ValueArray[4 + t].m_ID) << t;
        EXPECT_EQ(galvrin::kPositionType, values.m_ValueArray[4 + t].m_Type) << t;
        EXPECT_EQ(t, values.m_ValueArray[4 + t].m_Index) << t;
    }

    const galvrin::AnimationSet& animationSet = *set->animationSet;
    const galvrin::AnimationSetClip& first = animationSet.m_ClipConstant[0];
    const galvrin::AnimationSetClip& second = animationSet.m_ClipConstant[1];
    const uint16_t none = galvrin::AnimationSetClip::kNoCurve;
    EXPECT_EQ(0, first.m_FloatCurves[s7]);
    EXPECT_EQ(1, first.m_FloatCurves[sSpeed]);
    EXPECT_EQ(2, first.m_FloatCurves[sGravity]);
    EXPECT_EQ(none, first.m_FloatCurves[s8]);
    EXPECT_EQ(3, first.m_PositionCurves[0]);
    EXPECT_EQ(6, first.m_PositionCurves[1]);
    EXPECT_EQ(1, second.m_FloatCurves[s7]);
    EXPECT_EQ(0, second.m_FloatCurves[s8]);
    EXPECT_EQ(none, second.m_FloatCurves[sSpeed]);
    EXPECT_EQ(2, second.m_PositionCurves[0]);
    EXPECT_EQ(5, second.m_PositionCurves[1]);
    EXPECT_EQ(nullptr, first.m_ReferenceCurves);
    // The constant position closing each clip is not evaluated.
    EXPECT_EQ(6u, first.m_TotalUsedOptimizedCurveCount);
    EXPECT_EQ(5u, second.m_TotalUsedOptimizedCurveCount);

    EXPECT_EQ(sSpeed, animationSet.m_ParameterRemap[orvex::test::kParamSpeed]);
    EXPECT_EQ(-1, animationSet.m_ParameterRemap[orvex::test::kParamDirection]);
    EXPECT_EQ(sGravity, animationSet.m_GravityWeightIndex);
    EXPECT_EQ(0.5f, set->defaultValues->m_FloatValues[sSpeed]);
    // Layer 0 weighs "Root" and "Root/Hips": root's position only; layer 1 has no mask.
    const galvrin::ValueArrayMask& base = *animationSet.m_LayerMasks[0];
    EXPECT_TRUE(base.m_FloatValues[s7] && base.m_FloatValues[s8]);
    EXPECT_TRUE(base.m_PositionValues[0]);
    EXPECT_FALSE(base.m_PositionValues[1]);
    EXPECT_TRUE(animationSet.m_LayerMasks[1]->m_PositionValues[1]);
    galvrin::DestroyControllerBindingSet(set, allocator);
}
}

namespace controller_binding_set_tests
{
// Sampling writes every dense curve of a clip, however few of them its
// bindings cover: the shared buffer of an animator that evaluates only up
// to the last animated binding still holds them (ASan sees an overrun).
TEST(ControllerBindingSet, TheSamplingBufferHoldsEverySampledCurve)
{
    galvrin::memory::ChainedAllocator allocator{1 << 14};
    galvrin::ControllerConstant* controller = orvex::test::BuildControllerConstant(allocator);
    UnionClip clip(6, {}, {Binding(108, 7, 0x51)});
    std::fill(std::begin(clip.holder.constant->m_IndexArray), std::end(clip.holder.constant->m_IndexArray), -1);
    const galvrin::ClipMuscleConstant* clips[] = {clip.holder.constant};
    const galvrin::ClipGenericBindings generic[] = {{clip.bindings.data(), 1}};
    galvrin::AnimationSetBindings* set = galvrin::BuildControllerBindingSet(*controller, clips, 1, allocator, generic);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(1u, set->animationSet->m_ClipConstant[0].m_TotalUsedOptimizedCurveCount);
    // Blocks of their own, so that an overrun leaves its block.
    galvrin::memory::GalvrinAllocator blocks(kMemAnimation);
    galvrin::ClipMemorySet* memory = galvrin::CreateClipMemorySet(*set->animationSet, true, blocks);
    ASSERT_NE(nullptr, memory);
    ASSERT_NE(nullptr, memory->buffer->values);
    galvrin::EvaluateClip(*clip.holder.constant->m_Clip, 0.5f, *memory->clips[0], memory->buffer->values);
    EXPECT_EQ(0, memory->clips[0]->m_ConstantCount);
    galvrin::DestroyClipMemorySet(memory, blocks);
    galvrin::DestroyControllerBindingSet(set, allocator);
}
}
