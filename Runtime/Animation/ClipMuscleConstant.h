#pragma once
#include <cstdint>

#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Galvrin/GalvrinMath.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/ValueArray.h"

// The form of an animation clip that the runtime samples in place: one blob
// in the clip's own chained allocator (the constant, its Clip, the value
// constants and every element array), freed only with the whole chain.
namespace galvrin
{
namespace memory
{
class Allocator;
}

// A value's values at the clip's start and stop.
struct ValueDelta
{
    float m_Start = 0.0f;
    float m_Stop = 0.0f;

    GALVRIN_BLOB_RECORD(ValueDelta, 8)
};

// Key frames as 32-bit words: a frame's time, its key count, then per key
// the curve index and a cubic's four coefficients.
struct StreamedClip
{
    uint32_t dataSize = 0;
    OffsetPtr<uint32_t> data;
    uint32_t curveCount = 0;

    GALVRIN_BLOB_RECORD(StreamedClip, 8)
};

// Samples frame by frame: curve c of frame f at f * m_CurveCount + c.
struct DenseClip
{
    int32_t m_FrameCount = 0;
    uint32_t m_CurveCount = 0;
    float m_SampleRate = 0.0f;
    float m_BeginTime = 0.0f;
    uint32_t m_SampleArraySize = 0;
    OffsetPtr<float> m_SampleArray;

    GALVRIN_BLOB_RECORD(DenseClip, 20)
};

// One value per constant curve.
struct ConstantClip
{
    uint32_t curveCount = 0;
    OffsetPtr<float> data;

    GALVRIN_BLOB_RECORD(ConstantClip, 4)
};

// The curves: streamed ones first, then dense, then constant; m_Binding
// tells which value each feeds.
struct Clip
{
    StreamedClip m_StreamedClip;
    DenseClip m_DenseClip;
    ConstantClip m_ConstantClip;
    OffsetPtr<ValueArrayConstant> m_Binding;

    GALVRIN_BLOB_RECORD(Clip, 36)
};

// The curves of a clip: streamed, dense and constant (0 without a Clip).
uint64_t GetClipCurveCount(const Clip* clip);

struct ClipMuscleConstant
{
    HumanPose m_DeltaPose;
    xform m_StartX;
    xform m_LeftFootStartX;
    xform m_RightFootStartX;
    float4 m_AverageSpeed;
    OffsetPtr<Clip> m_Clip;
    float m_StartTime = 0.0f;
    float m_StopTime = 1.0f;
    float m_OrientationOffsetY = 0.0f;
    float m_Level = 0.0f;
    float m_CycleOffset = 0.0f;
    float m_AverageAngularSpeed = 0.0f;
    // Per human curve slot, the clip curve (and value delta) that drives
    // it, -1 for none.
    int32_t m_IndexArray[kHumanCurveCount];
    uint32_t m_ValueArrayDeltaCount = 0;
    OffsetPtr<ValueDelta> m_ValueArrayDelta;
    bool m_Mirror = false;
    bool m_LoopTime = false;
    bool m_LoopBlend = false;
    bool m_LoopBlendOrientation = false;
    bool m_LoopBlendPositionY = false;
    bool m_LoopBlendPositionXZ = false;
    bool m_KeepOriginalOrientation = false;
    bool m_KeepOriginalPositionY = true;
    bool m_KeepOriginalPositionXZ = false;
    bool m_HeightFromFeet = false;

    ClipMuscleConstant();
    GALVRIN_BLOB_RECORD(ClipMuscleConstant, 464)
};

// What a read leaves for the runtime to walk, whatever the data held: a
// dense part whose samples cannot cover its frames and curves (or with a
// negative frame count) is emptied, and so is a streamed part whose words
// cannot hold the first frame's key for every streamed curve; index entries
// outside the clip's curves or its value deltas become -1.
void RepairClipMuscleConstant(ClipMuscleConstant& constant);
}

// The stored pair of a clip: sizeName ("unsigned int", the byte size the
// writer recorded), then name ("ClipMuscleConstant", version 2), the
// transfer's galvrin allocator being the clip's chained allocator. A reader
// that finds constant null reserves a block for the recorded size (at most
// the bytes the object has left), then makes a default constant in it; an
// existing constant is read in place (its Clip and value constants reused,
// arrays given fresh storage). A writer writes a default constant for a
// null one, keeping it. A type tree describes a default constant; the
// reference visitor finds nothing. Defined for the five reading and writing
// backends and the reference visitor.
template<class TransferFunction>
void TransferMuscleClip(galvrin::ClipMuscleConstant*& constant, const char* name, uint32_t& size,
                        const char* sizeName, TransferFunction& transfer);
