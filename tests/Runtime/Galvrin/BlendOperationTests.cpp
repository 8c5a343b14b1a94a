/*
 * Checks value-array, motion-record and human-pose blending against references worked out by hand
 * or in double precision. The value-array tests draw their arrays and masks from a shared fixture
 * type, while the motion and human tests fill plain records on the stack. Inputs are small
 * numbers, so an expected result can be followed on paper. Each test builds its own state, but
 * steps inside a test often reuse what earlier steps left behind, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/Human.h"

namespace blend_operation_tests
{
using namespace galvrin;

// Two values of every kind: bools 0-1, ints 0-1, floats 0-1, positions
// 0-1, quaternions 0-1, scales 0-1 (entry i of each kind has index i % 2).
struct Values
{
    // Array and Mask return references to objects created from this allocator, and no test
    // releases one individually. Keep the Values object alive for as long as such a reference is
    // in use.
    memory::ChainedAllocator allocator{4096};
    ValueArrayConstant constant;
    Values()
    {
        const uint32_t kinds[] = {kBoolType, kInt32Type, kFloatType, kPositionType, kQuaternionType, kScaleType};
        SetArrayCount(constant.m_Count, constant.m_ValueArray, allocator, 12);
        // Integer division picks the kind and the remainder picks the index within it. Entry 5
        // gives kinds[2] and index 1, the second float; entry 2 gives kinds[1] and index 0, the
        // first int. The binding test relies on this numbering.
        for (uint32_t i = 0; i < 12; ++i)
            constant.m_ValueArray[i] = ValueConstant{100 + i, 0, kinds[i / 2], i % 2};
    }
    // Every call creates a separate array with the same layout, so defaults, layer and out in one
    // test never alias each other.
    ValueArray& Array() { return *CreateValueArray(&constant, allocator); }
    ValueArrayMask& Mask(bool value)
    {
        ValueArrayMask& mask = *CreateValueArrayMask(&constant, allocator);
        MaskFill(mask, value);
        return mask;
    }
};

// Normalises in double and narrows to float only at the end, so expected rotations can be written
// as unnormalised weighted sums. All four inputs being zero would divide by zero.
float4 Q(double x, double y, double z, double w)
{
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    return float4{float(x / n), float(y / n), float(z / n), float(w / n)};
}

// Compares component by component, so a quaternion and its negation count as different even though
// they are the same rotation. Expected values must therefore have the sign the operation yields.
void ExpectNear(const float4& expected, const float4& actual, const char* what, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
    EXPECT_NEAR(expected.w, actual.w, tolerance) << what;
}

// Double-precision Hamilton product for the references.
float4 Product(const float4& a, const float4& b)
{
    // Widening to double first keeps the rounding of the products and sums out of the reference.
    // The product does not commute: the additive cases need the base on the left and the layer on
    // the right.
    const double ax = a.x, ay = a.y, az = a.z, aw = a.w, bx = b.x, by = b.y, bz = b.z, bw = b.w;
    return float4{float(aw * bx + ax * bw + ay * bz - az * by), float(aw * by - ax * bz + ay * bw + az * bx),
                  float(aw * bz + ax * by - ay * bx + az * bw), float(aw * bw - ax * bx - ay * by - az * bz)};
}

// Runs one element of several kinds through additive and override layers at different weights.
// Numbers scale with the weight, but an int cannot be mixed, so it takes the layer's 7 only above
// a weight of 0.5 and otherwise keeps the base's 1.
TEST(BlendOperations, LayerBlendingByKindMode)
{
    const float4 baseQ = Q(0, 0.38268343, 0, 0.92387953);  // 45 degrees about y
    const float4 layerQ = Q(0.25881905, 0, 0, 0.96592583); // 30 degrees about x
    struct Case
    {
        const char* what;
        bool additive;
        float w;
        float f;
        float px;
        float4 q;
        int32_t i;
    } cases[] = {
        {"additive, 1", true, 1.0f, 2.0f + 3.0f, 1.0f + 4.0f, Product(baseQ, layerQ), 7},
        // The layer rotation's vector part halved before normalising.
        {"additive, 0.5", true, 0.5f, 2.0f + 1.5f, 1.0f + 2.0f,
         Product(baseQ, Q(0.5 * layerQ.x, 0, 0, layerQ.w)), 1},
        {"override, 0.25", false, 0.25f, 0.25f * 3.0f + 0.75f * 2.0f, 1.0f + 0.25f * 3.0f,
         Q(baseQ.x + 0.25 * (layerQ.x - baseQ.x), baseQ.y + 0.25 * (layerQ.y - baseQ.y), 0,
           baseQ.w + 0.25 * (layerQ.w - baseQ.w)),
         1},
        {"override, 1", false, 1.0f, 3.0f, 4.0f, layerQ, 7},
        {"an int at exactly 0.5 keeps the base", false, 0.5f, 2.5f, 2.5f,
         Q(baseQ.x + 0.5 * (layerQ.x - baseQ.x), baseQ.y * 0.5, 0, baseQ.w + 0.5 * (layerQ.w - baseQ.w)), 1},
    };
    for (const Case& c : cases)
    {
        Values v;
        ValueArray& defaults = v.Array();
        ValueArray& layer = v.Array();
        ValueArray& out = v.Array();
        defaults.m_FloatValues[0] = 2.0f, layer.m_FloatValues[0] = 3.0f;
        defaults.m_PositionValues[0] = float4{1, 0, 0, 0}, layer.m_PositionValues[0] = float4{4, 0, 0, 0};
        defaults.m_QuaternionValues[0] = baseQ, layer.m_QuaternionValues[0] = layerQ;
        defaults.m_IntValues[0] = 1, layer.m_IntValues[0] = 7;
        // out's own values are not the base while the elements are unwritten.
        out.m_FloatValues[0] = 99.0f;
        // True means the element has not been written yet, so BlendLayer takes its base from
        // defaults instead of out. That is why the 99 must not show: override at 0.25 gives 0.25 *
        // 3 + 0.75 * 2 = 2.25.
        ValueArrayMask& unwritten = v.Mask(true);
        ValueArrayMask& layerMask = v.Mask(true);
        // Float 1 is left out of the layer, so its 5 in out must survive and its unwritten flag
        // must stay set for a later layer.
        layerMask.m_FloatValues[1] = false;
        out.m_FloatValues[1] = 5.0f;
        BlendLayer(defaults, layer, layerMask, c.additive, out, unwritten, c.w);
        EXPECT_FLOAT_EQ(c.f, out.m_FloatValues[0]) << c.what;
        EXPECT_FLOAT_EQ(c.px, out.m_PositionValues[0].x) << c.what;
        ExpectNear(c.q, out.m_QuaternionValues[0], c.what);
        EXPECT_EQ(c.i, out.m_IntValues[0]) << c.what;
        EXPECT_FALSE(unwritten.m_FloatValues[0]) << c.what;
        EXPECT_TRUE(unwritten.m_FloatValues[1]) << "not in the layer: " << c.what;
        EXPECT_EQ(5.0f, out.m_FloatValues[1]) << c.what;
    }

    // A written element is its own base: a second layer adds to the first.
    Values v;
    ValueArray& defaults = v.Array();
    ValueArray& layer = v.Array();
    ValueArray& out = v.Array();
    layer.m_FloatValues[0] = 1.0f;
    ValueArrayMask& unwritten = v.Mask(true);
    BlendLayer(defaults, layer, v.Mask(true), true, out, unwritten, 1.0f);
    // The first call cleared the unwritten flag, so this one starts from out: 0 + 1 * 1 = 1, then
    // 1 + 0.5 * 1 = 1.5. With a fresh unwritten mask the base would be the default 0 again and the
    // result 0.5.
    BlendLayer(defaults, layer, v.Mask(true), true, out, unwritten, 0.5f);
    EXPECT_EQ(1.5f, out.m_FloatValues[0]);
}

TEST(BlendOperations, ValuesBlendedCopiedAndMadeRelative)
{
    Values v;
    ValueArray& a = v.Array();
    ValueArray& b = v.Array();
    ValueArray& defaults = v.Array();
    ValueArray& out = v.Array();
    a.m_IntValues[0] = 1, b.m_IntValues[0] = 2;
    a.m_FloatValues[0] = 1.0f, b.m_FloatValues[0] = 3.0f, defaults.m_FloatValues[0] = 10.0f;
    // b's rotation in the other hemisphere: aligned before it is summed.
    a.m_QuaternionValues[0] = Q(0, 0, 0, 1);
    // Its dot product with a's identity rotation is negative, so it has to be negated before
    // summing. Added as it stands, it would largely cancel a's contribution.
    b.m_QuaternionValues[0] = Q(0, -0.38268343, 0, -0.92387953);
    const ValueArray* sources[] = {&a, &b};
    const float halves[] = {0.5f, 0.5f};
    // The defaults may be null here because the weights total 1 and leave nothing to fill in.
    BlendValues(nullptr, out, sources, halves, 2, v.Mask(true));
    EXPECT_EQ(1, out.m_IntValues[0]) << "ties go to the first";
    EXPECT_EQ(2.0f, out.m_FloatValues[0]);
    ExpectNear(Q(0, 0.38268343 * 0.5, 0, 0.5 + 0.92387953 * 0.5), out.m_QuaternionValues[0], "aligned sum");
    // Below a total weight of 1 the default fills in.
    const float light[] = {0.25f, 0.5f};
    // The weights total 0.75, so the default's 10 enters at 0.25: 0.25 * 1 + 0.5 * 3 + 0.25 * 10 =
    // 4.25. The int is picked by the larger weight, so b's 2 wins this time.
    BlendValues(&defaults, out, sources, light, 2, v.Mask(true));
    EXPECT_EQ(2, out.m_IntValues[0]);
    EXPECT_FLOAT_EQ(0.25f + 1.5f + 2.5f, out.m_FloatValues[0]);

    // Masks and masked copies.
    ValueArrayMask& mask = v.Mask(false);
    mask.m_FloatValues[1] = true;
    ValueArrayMask& other = v.Mask(false);
    other.m_IntValues[0] = true;
    // The first argument is both input and result. It holds int 0 and float 1 after the or, float
    // 1 alone after the and, everything except float 1 after the inversion, and float 1 alone
    // again after the copy.
    MaskOr(other, mask);
    EXPECT_TRUE(other.m_FloatValues[1]);
    EXPECT_TRUE(other.m_IntValues[0]);
    MaskAnd(other, mask);
    EXPECT_FALSE(other.m_IntValues[0]);
    MaskInvert(other);
    EXPECT_FALSE(other.m_FloatValues[1]);
    EXPECT_TRUE(other.m_ScaleValues[1]);
    MaskCopy(other, mask);
    EXPECT_TRUE(other.m_FloatValues[1]);
    EXPECT_FALSE(other.m_ScaleValues[1]);
    a.m_FloatValues[1] = 7.0f;
    b.m_FloatValues[1] = -1.0f;
    CopyMasked(a, b, mask);
    EXPECT_EQ(7.0f, b.m_FloatValues[1]);
    EXPECT_EQ(3.0f, b.m_FloatValues[0]);
    // Copies the complement of the previous call: float 0, which kept b's 3 under CopyMasked, now
    // takes a's 1.
    CopyUnmasked(a, b, mask);
    EXPECT_EQ(1.0f, b.m_FloatValues[0]);

    // Relative to a reference, and back through the delta.
    ValueArray& reference = v.Array();
    reference.m_FloatValues[0] = 0.5f;
    reference.m_QuaternionValues[0] = Q(0, 0.38268343, 0, 0.92387953);
    ValueArray& pose = v.Array();
    pose.m_FloatValues[0] = 2.0f;
    pose.m_QuaternionValues[0] = Q(0.2, 0.1, 0, 0.9);
    const float4 original = pose.m_QuaternionValues[0];
    // Rewrites pose in place as its difference from the reference, 2 - 0.5 = 1.5 for the float.
    // The original rotation is saved beforehand because this call overwrites it.
    SubtractReference(reference, pose, v.Mask(true));
    EXPECT_EQ(1.5f, pose.m_FloatValues[0]);
    ValueArray& rebuilt = v.Array();
    CopyValueArray(reference, rebuilt);
    ValueArray& identity = v.Array();
    // Starts from a copy of the reference and adds the difference at full weight, so 0.5 + 1.5
    // returns the 2 that pose held at first.
    AddReferenceDelta(pose, identity, rebuilt, v.Mask(true), 1.0f);
    EXPECT_EQ(2.0f, rebuilt.m_FloatValues[0]);
    ExpectNear(original, rebuilt.m_QuaternionValues[0], "the reference times the relative rotation");
}

// Covers the two directions of a binding table. CopyByBinding indexes it by destination entry and
// reads a source entry from it; CopyBySourceBinding does the reverse. Swapping the tables would
// copy the wrong elements without any error.
TEST(BlendOperations, CopiesByBinding)
{
    Values v;
    ValueArray& source = v.Array();
    ValueArray& destination = v.Array();
    source.m_FloatValues[1] = 4.0f;
    source.m_IntValues[0] = 9;
    // Destination entry 4 (float index 0) from source entry 5 (float index
    // 1); entry 2 (int 0) from entry 5, a float: kinds differ, nothing.
    int32_t binding[12];
    // An entry of -1 is unbound and copies nothing, so each part of the test sets only the pairs
    // it needs.
    std::fill(binding, binding + 12, -1);
    binding[4] = 5;
    binding[2] = 5;
    CopyByBinding(source, v.constant, destination, v.constant, binding);
    EXPECT_EQ(4.0f, destination.m_FloatValues[0]);
    EXPECT_EQ(0, destination.m_IntValues[0]);
    // Walking the source: source entry 2 (int 0) to destination entry 3 (int 1).
    std::fill(binding, binding + 12, -1);
    binding[2] = 3;
    binding[7] = 99;  // past the destination's entries
    CopyBySourceBinding(source, v.constant, destination, v.constant, binding);
    EXPECT_EQ(9, destination.m_IntValues[1]);
}

TEST(BlendOperations, MotionRecords)
{
    // The two words form one run of bits, with bit 32 and up in the second word. This value sets
    // bits 0 to 58.
    HumanPoseMask all{0xFFFFFFFFu, 0x07FFFFFFu};
    MotionOutput a, b, out;
    a.m_Velocity = float4{1, 0, 0, 0};
    a.m_MotionX.t = float4{2, 0, 0, 0};
    a.m_MotionX.q = Q(0, 0.38268343, 0, 0.92387953);
    a.m_GravityWeight = 1.0f;
    b.m_Velocity = float4{0, 2, 0, 0};
    b.m_MotionX.t = float4{0, 4, 0, 0};
    b.m_GravityWeight = 0.5f;
    // A total weight of 0.3: translations at 0.3 of the mean's size,
    // rotations unit length, weights averaged.
    const MotionOutput* sources[] = {&a, &b};
    const float weights[] = {0.1f, 0.2f};
    // Translations and velocities are plain weighted sums: 0.1 * 2 = 0.2 in x and 0.2 * 4 = 0.8 in
    // y. The gravity weight is divided by the total instead: (0.1 * 1 + 0.2 * 0.5) / 0.3, about
    // 0.667.
    BlendMotions(out, sources, weights, 2, true, false, all);
    EXPECT_FLOAT_EQ(0.2f, out.m_MotionX.t.x);
    EXPECT_FLOAT_EQ(0.8f, out.m_MotionX.t.y);
    EXPECT_FLOAT_EQ(0.4f, out.m_Velocity.y);
    const float4& q = out.m_MotionX.q;
    EXPECT_NEAR(1.0f, q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1e-5f);
    // b's rotation is the identity and adds 0.2 to w, and the 0.7 missing from the total weight is
    // also added as identity. A light total thus pulls the result towards no rotation.
    ExpectNear(Q(0, 0.1 * 0.38268343, 0, 0.1 * 0.92387953 + 0.2 + 0.7), q, "completed by identity");
    EXPECT_FLOAT_EQ((0.1f + 0.1f) / 0.3f, out.m_GravityWeight);

    // The humanoid selection: the left foot by bit 53, nothing generic.
    MotionOutput copy;
    a.m_PrevLeftFootX.t = float4{5, 0, 0, 0};
    a.m_PrevRightFootX.t = float4{6, 0, 0, 0};
    a.m_PivotXZWeight = 0.75f;
    // The destination comes first here, unlike in CopyMasked. Only the left foot's bit is set, so
    // the 6 on the right foot must not arrive, while the pivot weight is copied along.
    CopyMotion(copy, a, false, true, HumanPoseMask{0, 1u << (53 - 32)});
    EXPECT_EQ(5.0f, copy.m_PrevLeftFootX.t.x);
    EXPECT_EQ(0.0f, copy.m_PrevRightFootX.t.x);
    EXPECT_EQ(0.0f, copy.m_MotionX.t.x);
    EXPECT_EQ(float4{}, copy.m_Velocity);
    EXPECT_EQ(0.75f, copy.m_PivotXZWeight);
    // Neither kind: nothing.
    MotionOutput untouched;
    CopyMotion(untouched, a, false, false, all);
    EXPECT_EQ(float4{}, untouched.m_Velocity);
    // Half way.
    MotionOutput lerped = b;
    // The first argument is the start and also receives the result, hence the copy of b. Half way
    // from b to a, x goes from 0 to 2 and gives 1, y goes from 4 to 0 and gives 2.
    LerpMotion(lerped, a, true, false, all, 0.5f);
    EXPECT_FLOAT_EQ(1.0f, lerped.m_MotionX.t.x);
    EXPECT_FLOAT_EQ(2.0f, lerped.m_MotionX.t.y);
    EXPECT_FLOAT_EQ(0.75f, lerped.m_GravityWeight);

    // A frame's delta: half a second at pi per second about y is a quarter turn.
    MotionOutput moving;
    moving.m_DeltaTime = 0.5f;
    moving.m_Velocity = float4{2, 0, 0, 0};
    moving.m_AngularVelocity = float4{0, 3.14159265f, 0, 0};
    const xform delta = MotionDelta(moving);
    EXPECT_FLOAT_EQ(1.0f, delta.t.x);
    ExpectNear(Q(0, 0.70710678, 0, 0.70710678), delta.q, "a quarter turn", 1e-3f);
    // The inverse of the step above: a move of 3 in 0.5 seconds is a velocity of 6.
    SetVelocityFromDelta(moving, float4{3, 0, 0, 0});
    EXPECT_EQ(6.0f, moving.m_Velocity.x);
    // With no time elapsed there is no velocity to derive, so the result must be zero rather than
    // a division by zero or the old 6.
    moving.m_DeltaTime = 0.0f;
    SetVelocityFromDelta(moving, float4{3, 0, 0, 0});
    EXPECT_EQ(float4{}, moving.m_Velocity);
}

TEST(BlendOperations, HumanPoses)
{
    HumanPose a, b;
    a.m_DoFArray[3] = 0.5f;
    a.m_LeftHandPose.m_DoFArray[0] = 0.25f;
    a.m_RootX.t = float4{1, 2, 3, 0};
    a.m_RootX.q = Q(0.1, 0.3, 0, 0.9);
    a.m_GoalArray[0].m_X.t = float4{0, 1, 0, 0};
    b.m_DoFArray[3] = 0.125f;
    b.m_RootX.t = float4{0, 1, 0, 0};
    b.m_RootX.q = Q(0, 0.38268343, 0, 0.92387953);

    // a - b added back onto b at weight 1 is a again.
    HumanPose delta;
    SubtractHumanPose(delta, a, b);
    EXPECT_FLOAT_EQ(0.375f, delta.m_DoFArray[3]);
    HumanPose rebuilt = b;
    const HumanPoseMask all{0xFFFFFFFFu, 0x07FFFFFFu};
    // The muscle returns as 0.125 + 1 * 0.375 = 0.5. The root rotation is compared too, so the
    // subtraction and the addition must compose rotations in matching order.
    AddHumanLayer(rebuilt, delta, all, 1.0f);
    EXPECT_FLOAT_EQ(0.5f, rebuilt.m_DoFArray[3]);
    ExpectNear(a.m_RootX.t, rebuilt.m_RootX.t, "root position");
    ExpectNear(a.m_RootX.q, rebuilt.m_RootX.q, "root rotation");

    // A partial mask: muscle 3 (bit 4) and the left foot (bit 53).
    const HumanPoseMask some{1u << 4, 1u << (53 - 32)};
    HumanPose masked;
    // Muscle 4 is not selected, and its 9 must end as 0: the masked copy resets unselected muscles
    // instead of leaving the destination's old value.
    masked.m_DoFArray[4] = 9.0f;
    CopyHumanPoseMasked(masked, a, some);
    EXPECT_EQ(0.5f, masked.m_DoFArray[3]);
    EXPECT_EQ(0.0f, masked.m_DoFArray[4]);
    EXPECT_EQ(0.0f, masked.m_LeftHandPose.m_DoFArray[0]) << "hand bit 57 clear";
    EXPECT_EQ(xform(), masked.m_RootX);
    HumanPose full;
    CopyHumanPoseMasked(full, a, all);
    EXPECT_EQ(0.25f, full.m_LeftHandPose.m_DoFArray[0]);
    EXPECT_EQ(a.m_RootX, full.m_RootX);

    // Blended below a total of 1: rotations completed by the identity.
    const HumanPose* poses[] = {&a, &b};
    const float weights[] = {0.25f, 0.5f};
    HumanPose blended;
    // Muscles and positions are not filled up to a total of 1: muscle 3 gives 0.25 * 0.5 + 0.5 *
    // 0.125 = 0.1875. Only the rotation receives the missing 0.25, as identity.
    BlendHumanPoses(blended, poses, weights, 2);
    EXPECT_FLOAT_EQ(0.25f * 0.5f + 0.5f * 0.125f, blended.m_DoFArray[3]);
    EXPECT_FLOAT_EQ(0.25f * 2.0f + 0.5f * 1.0f, blended.m_RootX.t.y);
    ExpectNear(Q(0.25 * a.m_RootX.q.x, 0.25 * a.m_RootX.q.y + 0.5 * b.m_RootX.q.y, 0,
                 0.25 * a.m_RootX.q.w + 0.5 * b.m_RootX.q.w + 0.25),
               blended.m_RootX.q, "completed rotation");

    // An override layer at 0.5 on the masked parts only; weight 0 does nothing.
    HumanPose layered = b;
    // Unlike the masked copy, a layer leaves unselected parts as they were, so the root stays b's.
    // Muscle 3 goes half way from 0.125 to 0.5, which is 0.3125.
    BlendHumanLayer(layered, a, some, 0.5f);
    EXPECT_FLOAT_EQ(0.3125f, layered.m_DoFArray[3]);
    EXPECT_EQ(b.m_RootX, layered.m_RootX);
    EXPECT_FLOAT_EQ(0.5f, layered.m_GoalArray[0].m_X.t.y) << "the left foot, half way";
    HumanPose still = b;
    // Both layer functions run with the full mask, so only the zero weight can keep the pose
    // unchanged. The root is compared exactly, so not even rounding from a renormalised rotation
    // is allowed.
    BlendHumanLayer(still, a, all, 0.0f);
    AddHumanLayer(still, a, all, 0.0f);
    EXPECT_EQ(0.125f, still.m_DoFArray[3]);
    EXPECT_EQ(b.m_RootX, still.m_RootX);
}
}
