#include "Runtime/Galvrin/AnimatorMemoryCopy.h"

#include <cstddef>
#include <cstring>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Serialize/BlobWriteTransfer.h"

namespace galvrin
{
namespace
{
// Writes records through the blob writer in the running platform's layout:
// the plain fields between two offset pointers as the bytes they lie in
// (the records are the running platform's own, fields at their natural
// alignment), offset pointers through the writer, each target written at
// once after its pointer (depth first).
class MemoryWriter
{
public:
    explicit MemoryWriter(BlobWriteTransfer& writer) : m_Writer(writer) {}

    // A record of size bytes at alignment; write(at) writes its fields.
    template<class Fields>
    void Record(const void* source, size_t size, size_t alignment, Fields fields)
    {
        m_Writer.PushRegion(size, source, alignment);
        Cursor cursor{static_cast<const uint8_t*>(source), 0};
        fields(cursor);
        Words(cursor, size);
        m_Writer.PopRegion();
    }

    struct Cursor
    {
        const uint8_t* base;
        size_t at;
    };

    // The plain fields before offset `until` of the record, as they lie.
    void Words(Cursor& cursor, size_t until)
    {
        if (until <= cursor.at)
            return;
        m_Writer.WriteRawBytes(cursor.base + cursor.at, until - cursor.at);
        cursor.at = until;
    }

    // The offset pointer at its place in the record; target(T&) writes what
    // it points at, a region at the given alignment.
    template<class T, class Target>
    void Pointer(Cursor& cursor, const OffsetPtr<T>& pointer, size_t alignment, Target target)
    {
        Words(cursor, static_cast<size_t>(reinterpret_cast<const uint8_t*>(&pointer) - cursor.base));
        BlobWriteTransfer::OffsetPtrResult result;
        m_Writer.EndOffsetPtr(!pointer.IsNull(), result, alignment);
        cursor.at += sizeof(OffsetPtr<T>);
        if (!pointer.IsNull())
            target(*pointer.Get());
    }

    // count plain elements of T (no pointers inside).
    template<class T>
    void Plain(const T* elements, uint32_t count)
    {
        Record(elements, sizeof(T) * count, alignof(T), [](Cursor&) {});
    }
    template<class T>
    void Plain(Cursor& cursor, const OffsetPtr<T>& pointer, uint32_t count)
    {
        Pointer(cursor, pointer, alignof(T), [&](const T& first) { Plain(&first, count); });
    }

    // A ValueArray or a ValueArrayMask: six counted arrays by kind.
    template<class Rows>
    void Values(const Rows& v)
    {
        Record(&v, sizeof(v), alignof(Rows), [&](Cursor& c) {
            Plain(c, v.m_BoolValues, v.m_BoolCount);
            Plain(c, v.m_IntValues, v.m_IntCount);
            Plain(c, v.m_FloatValues, v.m_FloatCount);
            Plain(c, v.m_PositionValues, v.m_PositionCount);
            Plain(c, v.m_QuaternionValues, v.m_QuaternionCount);
            Plain(c, v.m_ScaleValues, v.m_ScaleCount);
        });
    }
    void Blending(const BlendingState* states, uint32_t count)
    {
        Record(states, sizeof(BlendingState) * count, alignof(BlendingState), [&](Cursor& c) {
            for (uint32_t i = 0; i < count; ++i)
            {
                const BlendingState& s = states[i];
                Pointer(c, s.m_DynamicValuesBlending, alignof(ValueArray), [&](const ValueArray& v) { Values(v); });
                Pointer(c, s.m_DynamicValuesBlendingMask, alignof(ValueArrayMask),
                        [&](const ValueArrayMask& m) { Values(m); });
                Plain(c, s.m_MotionBlending, 1);
                Plain(c, s.m_HumanPoseBlending, 1);
            }
        });
    }
    void Machine(const StateMachineMemory& m)
    {
        Record(&m, sizeof(m), alignof(StateMachineMemory),
               [&](Cursor& c) { Plain(c, m.m_MotionSetAutoWeightArray, m.m_MotionSetCount); });
    }
    void Controller(const ControllerMemory& m)
    {
        Record(&m, sizeof(m), alignof(ControllerMemory), [&](Cursor& c) {
            Pointer(c, m.m_StateMachineMemory, alignof(OffsetPtr<StateMachineMemory>),
                    [&](const OffsetPtr<StateMachineMemory>& first) {
                        const OffsetPtr<StateMachineMemory>* machines = &first;
                        Record(machines, sizeof(OffsetPtr<StateMachineMemory>) * m.m_StateMachineCount,
                               alignof(OffsetPtr<StateMachineMemory>), [&](Cursor& a) {
                                   for (uint32_t i = 0; i < m.m_StateMachineCount; ++i)
                                       Pointer(a, machines[i], alignof(StateMachineMemory),
                                               [&](const StateMachineMemory& s) { Machine(s); });
                               });
                    });
            Pointer(c, m.m_InteruptedTransitionsBlendingStateArray, alignof(BlendingState),
                    [&](const BlendingState& first) { Blending(&first, m.m_LayerCount); });
            Pointer(c, m.m_BlendingStateArray, alignof(BlendingState),
                    [&](const BlendingState& first) { Blending(&first, m.m_LayerCount); });
            Plain(c, m.m_LayerWeights, m.m_LayerCount);
            Pointer(c, m.m_Values, alignof(ValueArray), [&](const ValueArray& v) { Values(v); });
        });
    }
    void Avatar(const AvatarMemory& m)
    {
        Record(&m, sizeof(m), 16, [&](Cursor& c) {
            Pointer(c, m.m_ControllerMemory, alignof(ControllerMemory),
                    [&](const ControllerMemory& controller) { Controller(controller); });
        });
    }

private:
    BlobWriteTransfer& m_Writer;
};


}

AvatarMemory* CopyAnimatorMemory(const AvatarMemory& source, memory::Allocator& allocator, uint64_t& size)
{
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    BlobWriteTransfer writer(buffer, 0, BlobWriteTransfer::kRunningPlatform);
    MemoryWriter(writer).Avatar(source);
    size = buffer.size();
    void* block = allocator.Allocate(size, 16);
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, buffer.data(), buffer.size());
    return static_cast<AvatarMemory*>(block);
}
}
