#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// What the layer evaluation combines clip results, layer results and saved
// transition poses with: masks, value copies and blends, references, root
// motion records and human poses. In place over preallocated records;
// allocates nothing. Arrays of different lengths are taken to the shorter.
namespace galvrin
{
struct HumanPose;
struct HumanPoseMask;
struct MotionOutput;
struct ValueArray;
struct ValueArrayConstant;
struct ValueArrayMask;

// Rotation helpers: scale(q, w) turns by w of q's rotation; nlerp aligns b
// with a first; align flips q into a's hemisphere.
float4 ScaleRotation(const float4& q, float w);
float4 AlignRotation(const float4& q, const float4& reference);
float4 Nlerp(const float4& a, const float4& b, float w);

// ---- masks (the int, float, position, quaternion and scale rows)
void MaskFill(ValueArrayMask& mask, bool value);
void MaskCopy(ValueArrayMask& mask, const ValueArrayMask& source);
void MaskOr(ValueArrayMask& mask, const ValueArrayMask& source);
void MaskAnd(ValueArrayMask& mask, const ValueArrayMask& source);
void MaskInvert(ValueArrayMask& mask);

// ---- values
// The elements whose flag is set (clear) from source to destination; bools
// by the mask's bool row.
void CopyMasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask);
void CopyUnmasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask);
// For each destination entry i bound (bindingIndex[i] != -1) to a source
// entry of the same kind, that one value. The second form walks the source
// entries, bindingIndex giving each its destination entry.
void CopyByBinding(const ValueArray& source, const ValueArrayConstant& sourceConstant, ValueArray& destination,
                   const ValueArrayConstant& destinationConstant, const int32_t* bindingIndex);
void CopyBySourceBinding(const ValueArray& source, const ValueArrayConstant& sourceConstant,
                         ValueArray& destination, const ValueArrayConstant& destinationConstant,
                         const int32_t* bindingIndex);
// The weighted sum of the sources per masked element (the default, when
// given, fills the weight below 1); ints take the heaviest source's value.
void BlendValues(const ValueArray* defaults, ValueArray& out, const ValueArray* const* sources, const float* weights,
                 uint32_t count, const ValueArrayMask& mask);
// A layer's values over out at weight w, additive or override; an element
// still flagged in unwritten starts from the default, then is unflagged.
void BlendLayer(const ValueArray& defaults, const ValueArray& layer, const ValueArrayMask& layerMask, bool additive,
                ValueArray& out, ValueArrayMask& unwritten, float w);
// values relative to reference; out gains w of (a relative to b).
void SubtractReference(const ValueArray& reference, ValueArray& values, const ValueArrayMask& mask);
void AddReferenceDelta(const ValueArray& a, const ValueArray& b, ValueArray& out, const ValueArrayMask& mask, float w);

// ---- root motion records (generic: generic root motion; human: the
// humanoid path's fields, by the layer's body mask)
void ResetMotion(MotionOutput& motion);
void CopyMotion(MotionOutput& destination, const MotionOutput& source, bool generic, bool human,
                const HumanPoseMask& mask);
void BlendMotions(MotionOutput& destination, const MotionOutput* const* sources, const float* weights, uint32_t count,
                  bool generic, bool human, const HumanPoseMask& mask);
void LerpMotion(MotionOutput& destination, const MotionOutput& source, bool generic, bool human,
                const HumanPoseMask& mask, float w);
// The frame's motion as a transform: velocity and angular velocity times the step.
xform MotionDelta(const MotionOutput& motion);
void SetVelocityFromDelta(MotionOutput& motion, const float4& delta);

// ---- human poses (mask: bit 0 root, 1-52 muscles, 53-56 goals, 57 and 58 hands)
bool HumanPoseMaskBit(const HumanPoseMask& mask, uint32_t bit);
void ResetHumanPose(HumanPose& pose);
void CopyHumanPoseMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask);
void SubtractHumanPose(HumanPose& destination, const HumanPose& a, const HumanPose& b);
void BlendHumanPoses(HumanPose& destination, const HumanPose* const* poses, const float* weights, uint32_t count);
void BlendHumanLayer(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask, float w);
void AddHumanLayer(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask, float w);
// The fixed rotation of a goal's frame (0-3: feet, left hand, right hand).
float4 GoalOrientationOffset(uint32_t goal);
}
