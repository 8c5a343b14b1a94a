/*
 * Moves the muscle form of an animation clip between a stored stream and an in-memory blob, and
 * repairs what a read produced. TransferMuscleClip is the way in: it moves the recorded size,
 * makes the root ClipMuscleConstant when the caller has none, then hands over to that record's
 * Transfer, which descends through the pose, curve and value records. At the end of a read the
 * root record calls RepairClipMuscleConstant, which empties curve parts that do not add up and
 * drops curve indices that lead nowhere. The order of the calls inside each Transfer is the order
 * of the stored bytes, so reordering two of them changes the format.
 */
#include "Runtime/Animation/ClipMuscleConstant.h"

#include "Runtime/Animation/BlobTransfer.h"

namespace galvrin
{
// ---- value types shared with the avatar constant

template<class TransferFunction>
void float4::Transfer(TransferFunction& transfer)
{
    // The strings are the stored field names that the backend receives next to each value, so
    // renaming a member here must leave its string as it is.
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(w, "w");
}

template<class TransferFunction>
void xform::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(t, "t");
    transfer.Transfer(q, "q");
    transfer.Transfer(s, "s");
}

// ---- the human pose

template<class TransferFunction>
void HumanGoal::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_X, "m_X");
    transfer.Transfer(m_WeightT, "m_WeightT");
    transfer.Transfer(m_WeightR, "m_WeightR");
    transfer.Transfer(m_HintT, "m_HintT");
    transfer.Transfer(m_HintWeightT, "m_HintWeightT");
}

template<class TransferFunction>
void HandPose::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_GrabX, "m_GrabX");
    TransferStaticVector(transfer, m_DoFArray, "m_DoFArray");
    transfer.Transfer(m_Override, "m_Override");
    transfer.Transfer(m_CloseOpen, "m_CloseOpen");
    transfer.Transfer(m_InOut, "m_InOut");
    transfer.Transfer(m_Grab, "m_Grab");
}

template<class TransferFunction>
void HumanPose::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_RootX, "m_RootX");
    transfer.Transfer(m_LookAtPosition, "m_LookAtPosition");
    transfer.Transfer(m_LookAtWeight, "m_LookAtWeight");
    TransferStaticVector(transfer, m_GoalArray, "m_GoalArray");
    transfer.Transfer(m_LeftHandPose, "m_LeftHandPose");
    transfer.Transfer(m_RightHandPose, "m_RightHandPose");
    TransferStaticVector(transfer, m_DoFArray, "m_DoFArray");
}

// ---- values and curves

template<class TransferFunction>
void ValueConstant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ID, "m_ID");
    transfer.Transfer(m_TypeID, "m_TypeID");
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_Index, "m_Index");
}

template<class TransferFunction>
void ValueArrayConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_Count, m_ValueArray, "m_ValueArray");
}

template<class TransferFunction>
void ValueDelta::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Start, "m_Start");
    transfer.Transfer(m_Stop, "m_Stop");
}

template<class TransferFunction>
void StreamedClip::Transfer(TransferFunction& transfer)
{
    // dataSize counts the 32-bit words of data, not the curves. curveCount is stored on its own
    // after the array, so the two can disagree until RepairClipMuscleConstant has compared them.
    TransferBlobArray(transfer, dataSize, data, "data");
    transfer.Transfer(curveCount, "curveCount");
}

template<class TransferFunction>
void DenseClip::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_FrameCount, "m_FrameCount");
    transfer.Transfer(m_CurveCount, "m_CurveCount");
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_BeginTime, "m_BeginTime");
    // m_SampleArraySize is the number of floats held and is stored apart from the frame and curve
    // counts above. Nothing ties it to their product here; that comparison waits for
    // RepairClipMuscleConstant.
    TransferBlobArray(transfer, m_SampleArraySize, m_SampleArray, "m_SampleArray");
}

template<class TransferFunction>
void ConstantClip::Transfer(TransferFunction& transfer)
{
    // curveCount doubles as the array's length, so a constant part needs no size comparison of its
    // own in the repair, only the null test in GetClipCurveCount.
    TransferBlobArray(transfer, curveCount, data, "data");
}

template<class TransferFunction>
void Clip::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_StreamedClip, "m_StreamedClip");
    transfer.Transfer(m_DenseClip, "m_DenseClip");
    transfer.Transfer(m_ConstantClip, "m_ConstantClip");
    transfer.Transfer(m_Binding, "m_Binding");
}

// ---- the constant

ClipMuscleConstant::ClipMuscleConstant()
{
    // The member has no default initializer, and 0 would be a real index: a slot left at 0 would
    // claim to be driven by the clip's first curve.
    for (int32_t& index : m_IndexArray)
        index = -1;
}

template<class TransferFunction>
void ClipMuscleConstant::Transfer(TransferFunction& transfer)
{
    // Must agree with the version test further down: raising it for a format change calls for a
    // matching branch for data stored under the older number.
    transfer.SetVersion(2);
    transfer.Transfer(m_DeltaPose, "m_DeltaPose");
    transfer.Transfer(m_StartX, "m_StartX");
    transfer.Transfer(m_LeftFootStartX, "m_LeftFootStartX");
    transfer.Transfer(m_RightFootStartX, "m_RightFootStartX");
    transfer.Transfer(m_AverageSpeed, "m_AverageSpeed");
    transfer.Transfer(m_Clip, "m_Clip");
    transfer.Transfer(m_StartTime, "m_StartTime");
    transfer.Transfer(m_StopTime, "m_StopTime");
    transfer.Transfer(m_OrientationOffsetY, "m_OrientationOffsetY");
    transfer.Transfer(m_Level, "m_Level");
    transfer.Transfer(m_CycleOffset, "m_CycleOffset");
    transfer.Transfer(m_AverageAngularSpeed, "m_AverageAngularSpeed");
    TransferStaticVector(transfer, m_IndexArray, "m_IndexArray");
    TransferBlobArray(transfer, m_ValueArrayDeltaCount, m_ValueArrayDelta, "m_ValueArrayDelta");
    transfer.Transfer(m_Mirror, "m_Mirror");
    transfer.Transfer(m_LoopTime, "m_LoopTime");
    // Read before the version branch below, which copies it. A version 1 clip with m_LoopBlend
    // true ends up with m_LoopTime true as well; moving the branch above this line would copy the
    // value the record held before the read.
    transfer.Transfer(m_LoopBlend, "m_LoopBlend");
    // Before version 2 a looping clip said so with m_LoopBlend alone.
    if constexpr (kIsConvertingTransfer<TransferFunction>)
        if (transfer.IsVersionAtMost(1))
            m_LoopTime = m_LoopBlend;
    transfer.Transfer(m_LoopBlendOrientation, "m_LoopBlendOrientation");
    transfer.Transfer(m_LoopBlendPositionY, "m_LoopBlendPositionY");
    transfer.Transfer(m_LoopBlendPositionXZ, "m_LoopBlendPositionXZ");
    transfer.Transfer(m_KeepOriginalOrientation, "m_KeepOriginalOrientation");
    transfer.Transfer(m_KeepOriginalPositionY, "m_KeepOriginalPositionY");
    transfer.Transfer(m_KeepOriginalPositionXZ, "m_KeepOriginalPositionXZ");
    transfer.Transfer(m_HeightFromFeet, "m_HeightFromFeet");
    // Ten bools come before this. Starting from a multiple of 4 they take 10 bytes, and the
    // alignment adds 2 so that the next object data starts on a multiple of 4 again.
    transfer.Align();
    // Comes last because the repair compares m_Clip, m_ValueArrayDelta and m_IndexArray with one
    // another, so all three must have been read. It is compiled for reading backends only; a write
    // leaves the record as it was.
    if constexpr (TransferFunction::IsReading())
        RepairClipMuscleConstant(*this);
}

// The Transfer bodies are templates defined in this source file, so code elsewhere links against
// these instantiations. A record type added above needs its own line here.
INSTANTIATE_TEMPLATE_TRANSFER(float4)
INSTANTIATE_TEMPLATE_TRANSFER(xform)
INSTANTIATE_TEMPLATE_TRANSFER(HumanGoal)
INSTANTIATE_TEMPLATE_TRANSFER(HandPose)
INSTANTIATE_TEMPLATE_TRANSFER(HumanPose)
INSTANTIATE_TEMPLATE_TRANSFER(ValueConstant)
INSTANTIATE_TEMPLATE_TRANSFER(ValueArrayConstant)
INSTANTIATE_TEMPLATE_TRANSFER(ValueDelta)
INSTANTIATE_TEMPLATE_TRANSFER(StreamedClip)
INSTANTIATE_TEMPLATE_TRANSFER(DenseClip)
INSTANTIATE_TEMPLATE_TRANSFER(ConstantClip)
INSTANTIATE_TEMPLATE_TRANSFER(Clip)
INSTANTIATE_TEMPLATE_TRANSFER(ClipMuscleConstant)

uint64_t GetClipCurveCount(const Clip* clip)
{
    if (clip == nullptr)
        return 0;
    // The first operand is widened so that the whole sum is done in 64 bits: 3,000,000,000
    // streamed and 2,000,000,000 dense curves give 5,000,000,000, where 32 bits would wrap to
    // 705,032,704. Constant curves without storage count as none.
    return static_cast<uint64_t>(clip->m_StreamedClip.curveCount) + clip->m_DenseClip.m_CurveCount +
           (clip->m_ConstantClip.data.IsNull() ? 0 : clip->m_ConstantClip.curveCount);
}

void RepairClipMuscleConstant(ClipMuscleConstant& constant)
{
    // Both curve parts are settled before the index entries are looked at, since emptying a part
    // lowers the curve count that limits them.
    if (Clip* clip = constant.m_Clip.Get())
    {
        DenseClip& dense = clip->m_DenseClip;
        const uint64_t samples = dense.m_SampleArray.IsNull() ? 0 : dense.m_SampleArraySize;
        // The sign is tested first, because a negative count cast to 64 bits unsigned would become
        // huge. The product of two 32-bit values fits in 64 bits. With 10 frames of 4 curves, 40
        // samples or more pass and 39 empty the part.
        if (dense.m_FrameCount < 0 ||
            samples < static_cast<uint64_t>(dense.m_FrameCount) * static_cast<uint64_t>(dense.m_CurveCount))
        {
            // Counts and pointer are cleared together, so that no count is left describing storage
            // that is gone.
            dense.m_FrameCount = 0;
            dense.m_CurveCount = 0;
            dense.m_SampleArraySize = 0;
            dense.m_SampleArray.Reset();
        }
        // A frame is its time and key count, then 5 words per key; the
        // first frame holds a key for every streamed curve.
        StreamedClip& streamed = clip->m_StreamedClip;
        const uint64_t words = streamed.data.IsNull() ? 0 : streamed.dataSize;
        // Three streamed curves need 2 + 5 * 3 = 17 words, so 16 words empty the part. A part with
        // no curves is left alone, whatever words it holds.
        if (streamed.curveCount != 0 && words < 2 + 5 * static_cast<uint64_t>(streamed.curveCount))
        {
            streamed.curveCount = 0;
            streamed.dataSize = 0;
            streamed.data.Reset();
        }
    }
    const uint64_t curves = GetClipCurveCount(constant.m_Clip.Get());
    const uint64_t deltas = constant.m_ValueArrayDelta.IsNull() ? 0 : constant.m_ValueArrayDeltaCount;
    // An index is used for both a curve and its value delta, so the smaller count decides: with 60
    // curves and 50 deltas, 49 stays and 50 becomes -1. Without a Clip the limit is 0 and every
    // slot ends at -1. The limit is signed so that comparing it with -1 works.
    const int64_t limit = static_cast<int64_t>(curves < deltas ? curves : deltas);
    for (int32_t& index : constant.m_IndexArray)
        if (index < -1 || index >= limit)
            index = -1;
}
}

template<class TransferFunction>
void TransferMuscleClip(galvrin::ClipMuscleConstant*& constant, const char* name, uint32_t& size,
                        const char* sizeName, TransferFunction& transfer)
{
    using galvrin::ClipMuscleConstant;
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
        return;
    else
    {
        // Stored ahead of the constant, so a reader knows the size before it makes the first
        // record.
        transfer.Transfer(size, sizeName);
        if constexpr (galvrin::kIsTypeTreeTransfer<TransferFunction>)
        {
            // A local default is enough to describe the layout; the caller's constant is neither
            // made nor changed.
            ClipMuscleConstant described;
            transfer.Transfer(described, name);
        }
        else
        {
            if (constant == nullptr)
            {
                // The recorded size lets the whole blob land in one block. A
                // writer holds no stored bytes to bound a size by, and the
                // default constant it writes needs no reservation.
                if constexpr (TransferFunction::IsReading())
                    galvrin::ReserveBlobForRead(transfer, size);
                galvrin::memory::Allocator* allocator = transfer.GetGalvrinAllocator();
                // On a read this has to follow the reservation above, so that the root record is
                // the first thing placed in the reserved block.
                constant = allocator != nullptr ? galvrin::memory::New<ClipMuscleConstant>(*allocator) : nullptr;
                if (constant == nullptr)
                {
                    if constexpr (TransferFunction::IsReading())
                        galvrin::MarkBlobReadFailed(transfer);
                    else
                    {
                        // Without memory for a lasting constant the writer still puts out a
                        // complete default, so the stream keeps its layout. The caller's pointer
                        // stays null.
                        ClipMuscleConstant written;
                        transfer.Transfer(written, name);
                    }
                    return;
                }
            }
            transfer.Transfer(*constant, name);
        }
    }
}

// One line per backend, since the template's body is visible only in this file. A further backend
// needs its own line to link.
template void TransferMuscleClip(galvrin::ClipMuscleConstant*&, const char*, uint32_t&, const char*,
                                 StreamWriteTransfer&);
template void TransferMuscleClip(galvrin::ClipMuscleConstant*&, const char*, uint32_t&, const char*,
                                 StreamReadTransfer&);
template void TransferMuscleClip(galvrin::ClipMuscleConstant*&, const char*, uint32_t&, const char*,
                                 SwappedStreamReadTransfer&);
template void TransferMuscleClip(galvrin::ClipMuscleConstant*&, const char*, uint32_t&, const char*,
                                 PPtrVisitTransfer&);
template void TransferMuscleClip(galvrin::ClipMuscleConstant*&, const char*, uint32_t&, const char*,
                                 TypeTreeTransfer&);
template void TransferMuscleClip(galvrin::ClipMuscleConstant*&, const char*, uint32_t&, const char*,
                                 ConvertingReadTransfer&);
