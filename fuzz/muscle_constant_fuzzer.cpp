// A clip's muscle constant pair from untrusted bytes. Byte 0 picks the
// reader (native, swapped, or converting along the current layout or the
// first version's, through the stream reader where the layout is the
// code's); the rest is the stored pair. Then what the runtime reads of it:
// every index slot's curve and delta, the dense samples, the value
// constants; then a byte copy of the blob, which must resolve and write the
// same bytes as the original.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzEngine.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
using namespace galvrin;

uint64_t Walk(const ClipMuscleConstant& constant)
{
    uint64_t sum = 0;
    const Clip* clip = constant.m_Clip.Get();
    const uint64_t curves = GetClipCurveCount(clip);
    for (int32_t index : constant.m_IndexArray)
    {
        if (index == -1)
            continue;
        if (index < 0 || static_cast<uint64_t>(index) >= curves || static_cast<uint32_t>(index) >= constant.m_ValueArrayDeltaCount)
            __builtin_trap();
        sum += static_cast<uint64_t>(constant.m_ValueArrayDelta[static_cast<size_t>(index)].m_Stop != 0.0f);
    }
    if (clip == nullptr)
        return sum;
    const DenseClip& dense = clip->m_DenseClip;
    const uint64_t samples = static_cast<uint64_t>(dense.m_FrameCount) * dense.m_CurveCount;
    for (uint64_t i = 0; i < samples; ++i)
        sum += static_cast<uint64_t>(dense.m_SampleArray[i] > 0.0f);
    const StreamedClip& streamed = clip->m_StreamedClip;
    if (streamed.curveCount != 0)
        sum += streamed.data[2 + 5 * (streamed.curveCount - 1)];
    for (uint32_t i = 0; i < clip->m_ConstantClip.curveCount; ++i)
        sum += static_cast<uint64_t>(clip->m_ConstantClip.data[i] > 0.0f);
    if (const ValueArrayConstant* binding = clip->m_Binding.Get())
        for (uint32_t i = 0; i < binding->m_Count; ++i)
            sum += binding->m_ValueArray[i].m_ID;
    return sum;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzEngine();
    const uint8_t mode = data[0];
    const orvex::test::Reader kind = orvex::test::kAllReaders[mode % 3];
    orvex::test::MuscleClipHolder holder;
    static const TypeTree current = orvex::test::ValueTypeTree(holder);
    static const TypeTree first = orvex::test::OlderStoredTree(current, "m_MuscleClip", 1);
    const TypeTree& tree = (mode / 3) % 2 == 1 ? first : current;
    orvex::test::BlobReadOptions options;
    options.sameLayout = (mode / 6) % 2 == 1;
    orvex::test::ReadBlobHolderAsGiven(holder, data + 1, size - 1, tree, kind, options);
    if (holder.constant == nullptr)
        return 0;
    Walk(*holder.constant);
    if (!orvex::test::RelocatedBlobMatches(holder.allocator, *holder.constant, "m_MuscleClip", Walk))
        __builtin_trap();
    return 0;
}
