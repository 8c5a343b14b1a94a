/*
 * Does the arithmetic of layered animation on three kinds of data: value arrays, motion outputs
 * and human poses. Each has copies under a mask, weighted blends of several sources and steps that
 * put one layer over a result, with subtract functions making the differences that additive layers
 * add back. Array loops stop at the shortest row involved, so elements beyond it stay untouched.
 * Weighted sums of rotations flip each quaternion to the side of the sum so far and normalise at
 * the end.
 */
#include "Runtime/Galvrin/BlendOperations.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
// The bits of a HumanPoseMask: 0 is the root, 1 to 52 the muscles, 53 to 56 the goals, and 57 and
// 58 a whole hand each, 59 in all.
constexpr uint32_t kRootBit = 0;
constexpr uint32_t kFirstMuscleBit = 1;
constexpr uint32_t kFirstGoalBit = 53;
constexpr uint32_t kLeftHandBit = 57;
constexpr uint32_t kRightHandBit = 58;

template<class T>
T* Row(uint32_t count, const OffsetPtr<T>& elements, uint32_t& n)
{
    // A null row counts as empty whatever its stored count says, so loops bounded by n never touch
    // it.
    n = elements.IsNull() ? 0 : count;
    return elements.Get();
}

// The rows of a mask and of value arrays side by side, kind by kind.
struct MaskRows
{
    // The bool row is not among the five, so the mask functions built on this leave the bool flags
    // as they are.
    bool* rows[5];
    uint32_t counts[5];
    explicit MaskRows(const ValueArrayMask& mask)
    {
        rows[0] = Row(mask.m_IntCount, mask.m_IntValues, counts[0]);
        rows[1] = Row(mask.m_FloatCount, mask.m_FloatValues, counts[1]);
        rows[2] = Row(mask.m_PositionCount, mask.m_PositionValues, counts[2]);
        rows[3] = Row(mask.m_QuaternionCount, mask.m_QuaternionValues, counts[3]);
        rows[4] = Row(mask.m_ScaleCount, mask.m_ScaleValues, counts[4]);
    }
};

template<class Operation>
void EachFlagPair(ValueArrayMask& mask, const ValueArrayMask& source, Operation operation)
{
    MaskRows to(mask);
    MaskRows from(source);
    for (int k = 0; k < 5; ++k)
        for (uint32_t i = 0; i < std::min(to.counts[k], from.counts[k]); ++i)
            to.rows[k][i] = operation(to.rows[k][i], from.rows[k][i]);
}

// Elements i < n of each kind where every array involved has them.
struct Counts
{
    // The maximum is the neutral start for min. Every array a loop reads or writes must go through
    // Take first, or the bound says nothing about it.
    uint32_t ints = UINT32_MAX, floats = UINT32_MAX, positions = UINT32_MAX, quaternions = UINT32_MAX,
             scales = UINT32_MAX, bools = UINT32_MAX;
    void Take(const ValueArray& v)
    {
        uint32_t n;
        // The comma makes Row set n before min reads it; the returned pointer is not needed here.
        Row(v.m_IntCount, v.m_IntValues, n), ints = std::min(ints, n);
        Row(v.m_FloatCount, v.m_FloatValues, n), floats = std::min(floats, n);
        Row(v.m_PositionCount, v.m_PositionValues, n), positions = std::min(positions, n);
        Row(v.m_QuaternionCount, v.m_QuaternionValues, n), quaternions = std::min(quaternions, n);
        Row(v.m_ScaleCount, v.m_ScaleValues, n), scales = std::min(scales, n);
        Row(v.m_BoolCount, v.m_BoolValues, n), bools = std::min(bools, n);
    }
    void Take(const ValueArrayMask& m)
    {
        uint32_t n;
        Row(m.m_IntCount, m.m_IntValues, n), ints = std::min(ints, n);
        Row(m.m_FloatCount, m.m_FloatValues, n), floats = std::min(floats, n);
        Row(m.m_PositionCount, m.m_PositionValues, n), positions = std::min(positions, n);
        Row(m.m_QuaternionCount, m.m_QuaternionValues, n), quaternions = std::min(quaternions, n);
        Row(m.m_ScaleCount, m.m_ScaleValues, n), scales = std::min(scales, n);
        Row(m.m_BoolCount, m.m_BoolValues, n), bools = std::min(bools, n);
    }
};

void CopyWhere(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask, bool flag)
{
    // Covers the bool row as well, unlike the mask functions, so the mask's bool flags must be set
    // by other means.
    Counts n;
    n.Take(source), n.Take(destination), n.Take(mask);
    for (uint32_t i = 0; i < n.bools; ++i)
        if (mask.m_BoolValues[i] == flag)
            destination.m_BoolValues[i] = source.m_BoolValues[i];
    for (uint32_t i = 0; i < n.ints; ++i)
        if (mask.m_IntValues[i] == flag)
            destination.m_IntValues[i] = source.m_IntValues[i];
    for (uint32_t i = 0; i < n.floats; ++i)
        if (mask.m_FloatValues[i] == flag)
            destination.m_FloatValues[i] = source.m_FloatValues[i];
    for (uint32_t i = 0; i < n.positions; ++i)
        if (mask.m_PositionValues[i] == flag)
            destination.m_PositionValues[i] = source.m_PositionValues[i];
    for (uint32_t i = 0; i < n.quaternions; ++i)
        if (mask.m_QuaternionValues[i] == flag)
            destination.m_QuaternionValues[i] = source.m_QuaternionValues[i];
    for (uint32_t i = 0; i < n.scales; ++i)
        if (mask.m_ScaleValues[i] == flag)
            destination.m_ScaleValues[i] = source.m_ScaleValues[i];
}

// One value of entry s of the source to entry d of the destination, when
// both are of one kind and their rows hold them.
void CopyEntry(const ValueArray& source, const ValueConstant& s, ValueArray& destination, const ValueConstant& d)
{
    // The types must be equal, not just share a row: a bool is not copied to a trigger, although
    // both live in the bool values.
    if (s.m_Type != d.m_Type)
        return;
    auto copy = [&](auto count, const auto& from, uint32_t toCount, auto& to) {
        // Each side is checked against its own row, since source and destination can be laid out
        // differently.
        if (!from.IsNull() && !to.IsNull() && s.m_Index < count && d.m_Index < toCount)
            to[d.m_Index] = from[s.m_Index];
    };
    switch (s.m_Type)
    {
    case kFloatType:
        copy(source.m_FloatCount, source.m_FloatValues, destination.m_FloatCount, destination.m_FloatValues);
        break;
    case kInt32Type:
        copy(source.m_IntCount, source.m_IntValues, destination.m_IntCount, destination.m_IntValues);
        break;
    case kBoolType:
    case kTriggerType:
        copy(source.m_BoolCount, source.m_BoolValues, destination.m_BoolCount, destination.m_BoolValues);
        break;
    case kPositionType:
        copy(source.m_PositionCount, source.m_PositionValues, destination.m_PositionCount,
             destination.m_PositionValues);
        break;
    case kQuaternionType:
        copy(source.m_QuaternionCount, source.m_QuaternionValues, destination.m_QuaternionCount,
             destination.m_QuaternionValues);
        break;
    case kScaleType:
        copy(source.m_ScaleCount, source.m_ScaleValues, destination.m_ScaleCount, destination.m_ScaleValues);
        break;
    default:
        break;
    }
}

uint32_t EntriesOf(const ValueArrayConstant& constant)
{
    return constant.m_ValueArray.IsNull() ? 0 : constant.m_Count;
}

float4 Add(const float4& a, const float4& b)
{
    return float4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}

float4 Sub(const float4& a, const float4& b)
{
    return float4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}

float4 Mul(const float4& a, float w)
{
    return float4{a.x * w, a.y * w, a.z * w, a.w * w};
}

float Dot(const float4& a, const float4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

float4 Lerp(const float4& a, const float4& b, float w)
{
    // At w = 1 rounding can leave the result slightly off b. BlendLayer and LerpMotion avoid that
    // by taking the source itself at full weight.
    return Add(a, Mul(Sub(b, a), w));
}

// What a motion operation touches, by the flags and the body mask.
struct MotionSelection
{
    bool velocities = false;  // velocity, angular velocity, gravity weight
    bool generic = false;     // motion, start and stop transforms
    bool root = false;        // previous root and target
    bool leftFoot = false;
    bool rightFoot = false;
    bool pivot = false;

    MotionSelection(bool isGeneric, bool human, const HumanPoseMask& mask)
    {
        // Generic motion selects these whatever the mask says; human motion needs the root bit.
        velocities = isGeneric || HumanPoseMaskBit(mask, kRootBit);
        generic = isGeneric;
        root = human && HumanPoseMaskBit(mask, kRootBit);
        leftFoot = human && HumanPoseMaskBit(mask, kFirstGoalBit);
        rightFoot = human && HumanPoseMaskBit(mask, kFirstGoalBit + 1);
        pivot = human;
    }
    // Calls x(destination transform, source transform) for each selected one.
    template<class Each>
    void Transforms(MotionOutput& to, const MotionOutput& from, Each x) const
    {
        if (generic)
        {
            x(to.m_MotionX, from.m_MotionX);
            x(to.m_MotionStartX, from.m_MotionStartX);
            x(to.m_MotionStopX, from.m_MotionStopX);
        }
        if (root)
        {
            x(to.m_PrevRootX, from.m_PrevRootX);
            x(to.m_TargetX, from.m_TargetX);
        }
        if (leftFoot)
            x(to.m_PrevLeftFootX, from.m_PrevLeftFootX);
        if (rightFoot)
            x(to.m_PrevRightFootX, from.m_PrevRightFootX);
    }
};

bool FullPoseMask(const HumanPoseMask& mask)
{
    // 32 bits in the first word and 27 in the second make up the 59 used bits; the upper 5 bits of
    // the second word do not matter.
    return mask.word0 == 0xFFFFFFFFu && (mask.word1 & 0x07FFFFFFu) == 0x07FFFFFFu;
}

// Each transform of a pose with its mask bit: the root, then the goals.
template<class Each>
void PoseTransforms(HumanPose& to, const HumanPose& from, Each x)
{
    // Callbacks get the bit even when they ignore it, so masked and unmasked operations share one
    // walk. As with MotionSelection, to and from may be the same pose.
    x(to.m_RootX, from.m_RootX, kRootBit);
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        x(to.m_GoalArray[g].m_X, from.m_GoalArray[g].m_X, kFirstGoalBit + g);
}

// Each scalar of a pose with its mask bit: muscles, then both hands.
template<class Each>
void PoseScalars(HumanPose& to, const HumanPose& from, Each x)
{
    for (uint32_t k = 0; k < kHumanMuscleCount; ++k)
        x(to.m_DoFArray[k], from.m_DoFArray[k], kFirstMuscleBit + k);
    for (uint32_t k = 0; k < kHandMuscleCount; ++k)
    {
        // All values of one hand share a single bit, so a mask takes or leaves a hand as a whole.
        x(to.m_LeftHandPose.m_DoFArray[k], from.m_LeftHandPose.m_DoFArray[k], kLeftHandBit);
        x(to.m_RightHandPose.m_DoFArray[k], from.m_RightHandPose.m_DoFArray[k], kRightHandBit);
    }
}
}

float4 ScaleRotation(const float4& q, float w)
{
    // Scales the tangent of the half angle, which is close to scaling the angle but not equal to
    // it. A 90 degree turn at w = 0.5 gives about 53 degrees, not 45; w = 1 keeps the rotation,
    // and w = 0 gives the identity when q.w is positive.
    return Normalize(float4{w * q.x, w * q.y, w * q.z, q.w});
}

float4 AlignRotation(const float4& q, const float4& reference)
{
    // q and -q are the same rotation, but adding them cancels out. A dot product of zero leaves q
    // alone, so the first rotation added to a zero sum keeps its sign.
    return Dot(q, reference) < 0.0f ? Mul(q, -1.0f) : q;
}

float4 Nlerp(const float4& a, const float4& b, float w)
{
    // Aligning b to a makes the blend take the shorter way round. The speed along the way is not
    // quite even, which normalising does not correct.
    return Normalize(Lerp(a, AlignRotation(b, a), w));
}

// ---- masks

void MaskFill(ValueArrayMask& mask, bool value)
{
    MaskRows rows(mask);
    for (int k = 0; k < 5; ++k)
        std::fill(rows.rows[k], rows.rows[k] + rows.counts[k], value);
}

void MaskCopy(ValueArrayMask& mask, const ValueArrayMask& source)
{
    EachFlagPair(mask, source, [](bool, bool from) { return from; });
}

void MaskOr(ValueArrayMask& mask, const ValueArrayMask& source)
{
    EachFlagPair(mask, source, [](bool to, bool from) { return to || from; });
}

void MaskAnd(ValueArrayMask& mask, const ValueArrayMask& source)
{
    EachFlagPair(mask, source, [](bool to, bool from) { return to && from; });
}

void MaskInvert(ValueArrayMask& mask)
{
    MaskRows rows(mask);
    for (int k = 0; k < 5; ++k)
        for (uint32_t i = 0; i < rows.counts[k]; ++i)
            rows.rows[k][i] = !rows.rows[k][i];
}

// ---- values

void CopyMasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask)
{
    CopyWhere(source, destination, mask, true);
}

void CopyUnmasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask)
{
    CopyWhere(source, destination, mask, false);
}

void CopyByBinding(const ValueArray& source, const ValueArrayConstant& sourceConstant, ValueArray& destination,
                   const ValueArrayConstant& destinationConstant, const int32_t* bindingIndex)
{
    const uint32_t sources = EntriesOf(sourceConstant);
    // The table has one entry per destination value, naming its source entry, so it must be as
    // long as the destination constant. A negative entry, or one past the source, leaves the
    // destination value alone.
    for (uint32_t i = 0; i < EntriesOf(destinationConstant) && bindingIndex != nullptr; ++i)
    {
        const int32_t bound = bindingIndex[i];
        if (bound >= 0 && static_cast<uint32_t>(bound) < sources)
            CopyEntry(source, sourceConstant.m_ValueArray[static_cast<uint32_t>(bound)], destination,
                      destinationConstant.m_ValueArray[i]);
    }
}

void CopyBySourceBinding(const ValueArray& source, const ValueArrayConstant& sourceConstant,
                         ValueArray& destination, const ValueArrayConstant& destinationConstant,
                         const int32_t* bindingIndex)
{
    const uint32_t destinations = EntriesOf(destinationConstant);
    // The table is read the other way round here: one entry per source value, naming its
    // destination. If two sources name the same destination, the later one wins.
    for (uint32_t i = 0; i < EntriesOf(sourceConstant) && bindingIndex != nullptr; ++i)
    {
        const int32_t bound = bindingIndex[i];
        if (bound >= 0 && static_cast<uint32_t>(bound) < destinations)
            CopyEntry(source, sourceConstant.m_ValueArray[i], destination,
                      destinationConstant.m_ValueArray[static_cast<uint32_t>(bound)]);
    }
}

void BlendValues(const ValueArray* defaults, ValueArray& out, const ValueArray* const* sources, const float* weights,
                 uint32_t count, const ValueArrayMask& mask)
{
    // Every source takes part in the bounds, so one short source shortens the blend for all of
    // them.
    Counts n;
    n.Take(out), n.Take(mask);
    if (defaults != nullptr)
        n.Take(*defaults);
    for (uint32_t j = 0; j < count; ++j)
        n.Take(*sources[j]);
    float total = 0.0f;
    for (uint32_t j = 0; j < count; ++j)
        total += weights[j];
    // Missing weight is made up from the defaults. Without defaults the sums are not rescaled, so
    // floats and vectors shrink when the weights total less than 1.
    const bool fill = defaults != nullptr && total < 1.0f;
    const float rest = 1.0f - total;

    for (uint32_t i = 0; i < n.floats; ++i)
        if (mask.m_FloatValues[i])
        {
            // With weights 0.5 and 0.25, values 4 and 0 and a default of 8, the result is 0.25 * 8
            // + 2 + 0 = 4.
            float sum = fill ? rest * defaults->m_FloatValues[i] : 0.0f;
            for (uint32_t j = 0; j < count; ++j)
                sum += weights[j] * sources[j]->m_FloatValues[i];
            out.m_FloatValues[i] = sum;
        }
    // The member pointers let positions and scales share one loop; quaternions need their own
    // because of the sign.
    auto vectors = [&](uint32_t rows, auto member, auto maskRow) {
        for (uint32_t i = 0; i < rows; ++i)
            if ((mask.*maskRow)[i])
            {
                float4 sum = fill ? Mul((defaults->*member)[i], rest) : float4{};
                for (uint32_t j = 0; j < count; ++j)
                    sum = Add(sum, Mul((sources[j]->*member)[i], weights[j]));
                (out.*member)[i] = sum;
            }
    };
    vectors(n.positions, &ValueArray::m_PositionValues, &ValueArrayMask::m_PositionValues);
    vectors(n.scales, &ValueArray::m_ScaleValues, &ValueArrayMask::m_ScaleValues);
    for (uint32_t i = 0; i < n.quaternions; ++i)
        if (mask.m_QuaternionValues[i])
        {
            float4 sum{};
            for (uint32_t j = 0; j < count; ++j)
                sum = Add(sum, Mul(AlignRotation(sources[j]->m_QuaternionValues[i], sum), weights[j]));
            // The default comes last and is aligned to the sum, so the sources decide the sign.
            // Without aligning, q and -q at equal weight would cancel to zero.
            if (fill)
                sum = Add(sum, Mul(AlignRotation(defaults->m_QuaternionValues[i], sum), rest));
            out.m_QuaternionValues[i] = Normalize(sum);
        }
    // Whole numbers are not mixed: the heaviest source wins, the first one on a tie, and the
    // defaults play no part. A count of zero has no source to read, so the output is kept.
    for (uint32_t i = 0; i < n.ints; ++i)
        if (mask.m_IntValues[i] && count != 0)
        {
            uint32_t heaviest = 0;
            for (uint32_t j = 1; j < count; ++j)
                if (weights[j] > weights[heaviest])
                    heaviest = j;
            out.m_IntValues[i] = sources[heaviest]->m_IntValues[i];
        }
}

// The unwritten flags must be true for each value no layer has written yet. There the defaults
// serve as base instead of whatever out holds, and the flag is cleared once the value is written.
// A flag still true after the last layer marks a value that out has not received.
void BlendLayer(const ValueArray& defaults, const ValueArray& layer, const ValueArrayMask& layerMask, bool additive,
                ValueArray& out, ValueArrayMask& unwritten, float w)
{
    Counts n;
    n.Take(defaults), n.Take(layer), n.Take(layerMask), n.Take(out), n.Take(unwritten);
    for (uint32_t i = 0; i < n.floats; ++i)
        if (layerMask.m_FloatValues[i])
        {
            const float base = unwritten.m_FloatValues[i] ? defaults.m_FloatValues[i] : out.m_FloatValues[i];
            const float value = layer.m_FloatValues[i];
            // With base 10, layer value 4 and w = 0.25, an additive layer gives 10 + 1 = 11 and an
            // overriding one 1 + 7.5 = 8.5.
            out.m_FloatValues[i] = additive ? base + w * value : w < 1.0f ? w * value + (1.0f - w) * base : value;
            unwritten.m_FloatValues[i] = false;
        }
    auto vectors = [&](uint32_t rows, auto member, auto maskRow) {
        for (uint32_t i = 0; i < rows; ++i)
            if ((layerMask.*maskRow)[i])
            {
                const float4 base = (unwritten.*maskRow)[i] ? (defaults.*member)[i] : (out.*member)[i];
                const float4 value = (layer.*member)[i];
                (out.*member)[i] = additive ? Add(base, Mul(value, w)) : w < 1.0f ? Lerp(base, value, w) : value;
                (unwritten.*maskRow)[i] = false;
            }
    };
    vectors(n.positions, &ValueArray::m_PositionValues, &ValueArrayMask::m_PositionValues);
    vectors(n.scales, &ValueArray::m_ScaleValues, &ValueArrayMask::m_ScaleValues);
    for (uint32_t i = 0; i < n.quaternions; ++i)
        if (layerMask.m_QuaternionValues[i])
        {
            const float4 base =
                unwritten.m_QuaternionValues[i] ? defaults.m_QuaternionValues[i] : out.m_QuaternionValues[i];
            const float4 value = layer.m_QuaternionValues[i];
            // The additive turn goes on the right of the base, matching SubtractReference, which
            // takes the reference away from the left.
            out.m_QuaternionValues[i] = additive   ? Multiply(base, ScaleRotation(value, w))
                                        : w < 1.0f ? Nlerp(base, value, w)
                                                   : value;
            unwritten.m_QuaternionValues[i] = false;
        }
    for (uint32_t i = 0; i < n.ints; ++i)
        if (layerMask.m_IntValues[i])
        {
            const int32_t base = unwritten.m_IntValues[i] ? defaults.m_IntValues[i] : out.m_IntValues[i];
            // An integer switches to the layer above half weight, and exactly 0.5 keeps the base.
            // The additive flag makes no difference. The base is written even when it wins,
            // because the flag is cleared and out may not hold it yet.
            out.m_IntValues[i] = w > 0.5f ? layer.m_IntValues[i] : base;
            unwritten.m_IntValues[i] = false;
        }
}

// Turns values into differences for an additive layer, in place. Added back to the same reference
// at full weight they give the original: 5 against a reference of 3 is stored as 2.
void SubtractReference(const ValueArray& reference, ValueArray& values, const ValueArrayMask& mask)
{
    Counts n;
    n.Take(reference), n.Take(values), n.Take(mask);
    for (uint32_t i = 0; i < n.floats; ++i)
        if (mask.m_FloatValues[i])
            values.m_FloatValues[i] -= reference.m_FloatValues[i];
    for (uint32_t i = 0; i < n.positions; ++i)
        if (mask.m_PositionValues[i])
            values.m_PositionValues[i] = Sub(values.m_PositionValues[i], reference.m_PositionValues[i]);
    // Scales are subtracted, not divided, because BlendLayer adds them.
    for (uint32_t i = 0; i < n.scales; ++i)
        if (mask.m_ScaleValues[i])
            values.m_ScaleValues[i] = Sub(values.m_ScaleValues[i], reference.m_ScaleValues[i]);
    for (uint32_t i = 0; i < n.quaternions; ++i)
        if (mask.m_QuaternionValues[i])
            values.m_QuaternionValues[i] =
                Multiply(Conjugate(reference.m_QuaternionValues[i]), values.m_QuaternionValues[i]);
}

// Adds w times the change from b to a on top of out: with out 1, a 5, b 3 and w = 0.5 the result
// is 2. Nothing is divided by a total weight, so repeated calls add up.
void AddReferenceDelta(const ValueArray& a, const ValueArray& b, ValueArray& out, const ValueArrayMask& mask, float w)
{
    Counts n;
    n.Take(a), n.Take(b), n.Take(out), n.Take(mask);
    for (uint32_t i = 0; i < n.floats; ++i)
        if (mask.m_FloatValues[i])
            out.m_FloatValues[i] += w * (a.m_FloatValues[i] - b.m_FloatValues[i]);
    for (uint32_t i = 0; i < n.positions; ++i)
        if (mask.m_PositionValues[i])
            out.m_PositionValues[i] =
                Add(out.m_PositionValues[i], Mul(Sub(a.m_PositionValues[i], b.m_PositionValues[i]), w));
    for (uint32_t i = 0; i < n.scales; ++i)
        if (mask.m_ScaleValues[i])
            out.m_ScaleValues[i] = Add(out.m_ScaleValues[i], Mul(Sub(a.m_ScaleValues[i], b.m_ScaleValues[i]), w));
    for (uint32_t i = 0; i < n.quaternions; ++i)
        if (mask.m_QuaternionValues[i])
            out.m_QuaternionValues[i] = Multiply(
                out.m_QuaternionValues[i],
                ScaleRotation(Multiply(Conjugate(b.m_QuaternionValues[i]), a.m_QuaternionValues[i]), w));
}

// ---- motion

void ResetMotion(MotionOutput& motion)
{
    motion = MotionOutput();
}

void CopyMotion(MotionOutput& destination, const MotionOutput& source, bool generic, bool human,
                const HumanPoseMask& mask)
{
    // Needed because the root bit alone selects the velocities; without this return they would be
    // copied even when neither kind of motion is wanted.
    if (!generic && !human)
        return;
    const MotionSelection select(generic, human, mask);
    if (select.velocities)
    {
        // The delta time is not among the copied fields. The destination keeps its own, which
        // MotionDelta and SetVelocityFromDelta read.
        destination.m_Velocity = source.m_Velocity;
        destination.m_AngularVelocity = source.m_AngularVelocity;
        destination.m_GravityWeight = source.m_GravityWeight;
    }
    select.Transforms(destination, source, [](xform& to, const xform& from) { to = from; });
    if (select.pivot)
        destination.m_PivotXZWeight = source.m_PivotXZWeight;
}

// The destination must not be one of the sources, since its selected fields are cleared before the
// first source is read.
void BlendMotions(MotionOutput& destination, const MotionOutput* const* sources, const float* weights, uint32_t count,
                  bool generic, bool human, const HumanPoseMask& mask)
{
    const MotionSelection select(generic, human, mask);
    MotionOutput& d = destination;
    if (select.velocities)
    {
        d.m_Velocity = d.m_AngularVelocity = float4{};
        d.m_GravityWeight = 0.0f;
    }
    select.Transforms(d, d, [](xform& to, const xform&) {
        to.t = float4{};
        // All zero rather than the identity, so that this start adds no rotation of its own to the
        // sum.
        to.q = float4{};
        // The scales of the sources are not blended; each selected transform ends with scale 1.
        to.s = float4{1.0f, 1.0f, 1.0f, 1.0f};
    });
    if (select.pivot)
        d.m_PivotXZWeight = 0.0f;
    float total = 0.0f;
    for (uint32_t j = 0; j < count; ++j)
    {
        const MotionOutput& s = *sources[j];
        const float w = weights[j];
        total += w;
        if (select.velocities)
        {
            d.m_Velocity = Add(d.m_Velocity, Mul(s.m_Velocity, w));
            d.m_AngularVelocity = Add(d.m_AngularVelocity, Mul(s.m_AngularVelocity, w));
            d.m_GravityWeight += w * s.m_GravityWeight;
        }
        select.Transforms(d, s, [w](xform& to, const xform& from) {
            to.t = Add(to.t, Mul(from.t, w));
            to.q = Add(to.q, Mul(AlignRotation(from.q, to.q), w));
        });
        if (select.pivot)
            d.m_PivotXZWeight += w * s.m_PivotXZWeight;
    }
    // These two are averages, while velocities and translations stay plain sums. Two sources at
    // weight 0.25 with a gravity weight of 1 give 0.5 / 0.5 = 1, but only half of their shared
    // velocity.
    if (total > 0.0f)
    {
        d.m_GravityWeight /= total;
        d.m_PivotXZWeight /= total;
    }
    // Missing weight counts as the identity rotation, added through w. A 90 degree turn at weight
    // 0.5 sums to (0.354, 0.354) in axis part and w; adding 0.5 to w gives a 45 degree turn. With
    // no sources the result is the identity.
    const float rest = std::min(std::max(1.0f - total, 0.0f), 1.0f);
    select.Transforms(d, d, [rest](xform& to, const xform&) {
        to.q = Normalize(float4{to.q.x, to.q.y, to.q.z, to.q.w + rest});
    });
}

void LerpMotion(MotionOutput& destination, const MotionOutput& source, bool generic, bool human,
                const HumanPoseMask& mask, float w)
{
    // Full weight copies the fields exactly, scales included. The blended path below changes
    // translation and rotation but leaves the destination's scales alone.
    if (w >= 1.0f)
    {
        CopyMotion(destination, source, generic, human, mask);
        return;
    }
    const MotionSelection select(generic, human, mask);
    if (select.velocities)
    {
        destination.m_Velocity = Lerp(destination.m_Velocity, source.m_Velocity, w);
        destination.m_AngularVelocity = Lerp(destination.m_AngularVelocity, source.m_AngularVelocity, w);
        destination.m_GravityWeight += w * (source.m_GravityWeight - destination.m_GravityWeight);
    }
    select.Transforms(destination, source, [w](xform& to, const xform& from) {
        // Translations and rotations move separately, so position runs on a straight line whatever
        // the turn.
        to.t = Lerp(to.t, from.t, w);
        to.q = Nlerp(to.q, from.q, w);
    });
    if (select.pivot)
        destination.m_PivotXZWeight += w * (source.m_PivotXZWeight - destination.m_PivotXZWeight);
}

xform MotionDelta(const MotionOutput& motion)
{
    xform delta;
    const float dt = motion.m_DeltaTime;
    delta.t = float4{motion.m_Velocity.x * dt, motion.m_Velocity.y * dt, motion.m_Velocity.z * dt, 0.0f};
    const float4 v{motion.m_AngularVelocity.x * dt, motion.m_AngularVelocity.y * dt, motion.m_AngularVelocity.z * dt,
                   0.0f};
    // The angular velocity is an axis times radians per unit of time, so the length of v is the
    // angle turned in this step.
    const float angle = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Without a turn the default rotation of xform stays, and the division by the angle is
    // avoided.
    if (angle > 0.0f)
    {
        const float half = 0.5f * angle;
        // Dividing by the angle makes v a unit axis within the same factor. For (0, 2, 0) over 0.5
        // the angle is 1, so y is about sin 0.5 = 0.479 and w about cos 0.5 = 0.878.
        const float k = FastSin(half) / angle;
        delta.q = float4{v.x * k, v.y * k, v.z * k, FastCos(half)};
    }
    return delta;
}

void SetVelocityFromDelta(MotionOutput& motion, const float4& delta)
{
    const float dt = motion.m_DeltaTime;
    // The reverse of the translation in MotionDelta. A step of zero time gives zero velocity
    // instead of a division by zero, so the delta is lost in that case.
    motion.m_Velocity = dt != 0.0f ? float4{delta.x / dt, delta.y / dt, delta.z / dt, 0.0f} : float4{};
}

// ---- human poses

bool HumanPoseMaskBit(const HumanPoseMask& mask, uint32_t bit)
{
    // Split by word so that no shift reaches 32, which is undefined for a 32-bit value. Bits from
    // 64 on read as false.
    return bit < 32 ? (mask.word0 >> bit) & 1u : bit < 64 ? (mask.word1 >> (bit - 32)) & 1u : false;
}

void ResetHumanPose(HumanPose& pose)
{
    InitHumanPose(pose);
}

// Parts outside the mask are reset here, not kept: scalars to 0, transforms and goals to their
// defaults. BlendHumanLayer, by contrast, leaves such parts alone.
void CopyHumanPoseMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask)
{
    // The full copy also brings members that no bit covers, such as the look-at weight. The path
    // below leaves those in the destination untouched.
    if (FullPoseMask(mask))
    {
        destination = source;
        return;
    }
    PoseScalars(destination, source, [&](float& to, const float& from, uint32_t bit) {
        to = HumanPoseMaskBit(mask, bit) ? from : 0.0f;
    });
    destination.m_RootX = HumanPoseMaskBit(mask, kRootBit) ? source.m_RootX : xform();
    // The whole goal is copied or reset, IK weights included, whereas PoseTransforms hands out
    // just its transform.
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        destination.m_GoalArray[g] = HumanPoseMaskBit(mask, kFirstGoalBit + g) ? source.m_GoalArray[g] : HumanGoal();
}

// Makes the difference from b to a that AddHumanLayer puts back. Each value is worked out in full
// before it is stored, so the destination may be a or b.
void SubtractHumanPose(HumanPose& destination, const HumanPose& a, const HumanPose& b)
{
    for (uint32_t k = 0; k < kHumanMuscleCount; ++k)
        destination.m_DoFArray[k] = a.m_DoFArray[k] - b.m_DoFArray[k];
    for (uint32_t k = 0; k < kHandMuscleCount; ++k)
    {
        destination.m_LeftHandPose.m_DoFArray[k] = a.m_LeftHandPose.m_DoFArray[k] - b.m_LeftHandPose.m_DoFArray[k];
        destination.m_RightHandPose.m_DoFArray[k] = a.m_RightHandPose.m_DoFArray[k] - b.m_RightHandPose.m_DoFArray[k];
    }
    auto relative = [](const xform& x, const xform& reference) {
        xform r;
        const float4 inverse = Conjugate(reference.q);
        // The offset is turned into the reference's frame, so the difference can later be added to
        // a base that faces another way.
        r.t = Rotate(inverse, Sub(x.t, reference.t));
        r.q = Multiply(inverse, x.q);
        return r;
    };
    destination.m_RootX = relative(a.m_RootX, b.m_RootX);
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        destination.m_GoalArray[g].m_X = relative(a.m_GoalArray[g].m_X, b.m_GoalArray[g].m_X);
}

// Clears the destination before reading, so it must not be among the poses.
void BlendHumanPoses(HumanPose& destination, const HumanPose* const* poses, const float* weights, uint32_t count)
{
    HumanPose& d = destination;
    PoseScalars(d, d, [](float& to, const float&, uint32_t) { to = 0.0f; });
    PoseTransforms(d, d, [](xform& to, const xform&, uint32_t) {
        to.t = float4{};
        to.q = float4{};
        to.s = float4{1.0f, 1.0f, 1.0f, 1.0f};
    });
    float total = 0.0f;
    for (uint32_t j = 0; j < count; ++j)
    {
        const float w = weights[j];
        total += w;
        // Muscles are not filled up when the weights total less than 1: a value of 0.8 at a total
        // of 0.5 becomes 0.4, drawn towards 0.
        PoseScalars(d, *poses[j], [w](float& to, const float& from, uint32_t) { to += w * from; });
        PoseTransforms(d, *poses[j], [w](xform& to, const xform& from, uint32_t) {
            to.t = Add(to.t, Mul(from.t, w));
            to.q = Add(to.q, Mul(AlignRotation(from.q, to.q), w));
        });
    }
    // As for motions, the missing weight goes to the identity, which also keeps the sum from being
    // a zero quaternion when there are no poses.
    const float rest = std::min(std::max(1.0f - total, 0.0f), 1.0f);
    PoseTransforms(d, d, [rest](xform& to, const xform&, uint32_t) {
        to.q = Normalize(float4{to.q.x, to.q.y, to.q.z, to.q.w + rest});
    });
}

void BlendHumanLayer(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask, float w)
{
    if (w <= 0.0f)
        return;
    PoseScalars(destination, source, [&](float& to, const float& from, uint32_t bit) {
        if (HumanPoseMaskBit(mask, bit))
            to = w >= 1.0f ? from : w * from + (1.0f - w) * to;
    });
    PoseTransforms(destination, source, [&](xform& to, const xform& from, uint32_t bit) {
        if (!HumanPoseMaskBit(mask, bit))
            return;
        to.t = Lerp(to.t, from.t, w);
        // Scale is blended here too, unlike in BlendHumanPoses, which sets it to 1.
        to.s = Lerp(to.s, from.s, w);
        to.q = Nlerp(to.q, from.q, w);
    });
}

void AddHumanLayer(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask, float w)
{
    // A weight of zero or less adds nothing; negative weights do not subtract.
    if (w <= 0.0f)
        return;
    PoseScalars(destination, source, [&](float& to, const float& from, uint32_t bit) {
        if (HumanPoseMaskBit(mask, bit))
            to += w * from;
    });
    PoseTransforms(destination, source, [&](xform& to, const xform& from, uint32_t bit) {
        if (!HumanPoseMaskBit(mask, bit))
            return;
        // The offset is in the destination's frame, so it takes that frame's scale and is then
        // turned by its rotation.
        const float4 scaled{w * from.t.x * to.s.x, w * from.t.y * to.s.y, w * from.t.z * to.s.z, 0.0f};
        // Must come before the rotation is updated, because the offset belongs to the frame as it
        // was before this layer's own turn.
        to.t = Add(to.t, Rotate(to.q, scaled));
        to.q = Multiply(to.q, ScaleRotation(from.q, w));
    });
}

// Fixed unit rotations per goal. Goals 0 and 1, the feet, share a 120 degree turn about (1, -1,
// 1). Goal 2 has a half turn about the diagonal between x and z, goal 3 a quarter turn about y,
// and any other index gets the identity.
float4 GoalOrientationOffset(uint32_t goal)
{
    switch (goal)
    {
    case 0:
    case 1:
        return float4{0.5f, -0.5f, 0.5f, 0.5f};
    case 2:
        return float4{0.707107f, 0.0f, 0.707107f, 0.0f};
    case 3:
        return float4{0.0f, 0.707107f, 0.0f, 0.707107f};
    default:
        return float4{0.0f, 0.0f, 0.0f, 1.0f};
    }
}
}
