/*
 * Replays recorded device commands with fresh shader property values. A recording gathers bytes,
 * patches and called lists in a context, and the list built from it keeps them. On a replay, a
 * serializing client gets the values in its stream, to be read back into the list's data in the
 * same kind-by-kind order; otherwise they are patched straight into the data and the worker runs
 * the list at once. Either way the call ends by updating the client's fog, stage flag and stencil
 * state.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
// A binding's texture, bias and dimension: what a texture patch writes.
constexpr uint32_t kTextureBindingBytes = 13;

// The value under the patch's name in the properties, else under its
// fallback's; null when neither has one.
template <typename Value>
const Value* FindPatched(const Prismel::PropertySheet* properties, const DisplayListPatch& patch,
                         const Value* (Prismel::PropertySheet::*find)(int) const)
{
    if (properties == nullptr)
        return nullptr;
    const Value* found = (properties->*find)(patch.nameId);
    // Only a miss on the first name tries the second, so a value present under nameId wins even
    // when it is zero.
    if (found == nullptr && patch.fallbackNameId != -1)
        found = (properties->*find)(patch.fallbackNameId);
    return found;
}

// The value of one patch, by the kind's default when the name is absent.
void PatchValue(int kind, const DisplayListPatch& patch, const Prismel::PropertySheet* properties, uint8_t* out)
{
    const uint32_t size = DisplayListPatchSize(kind);
    if (kind == DisplayListPatches::kTexture)
    {
        Prismel::TextureBindingRecord binding;
        if (patch.texEnv != nullptr)
            const_cast<Prismel::TexEnv*>(patch.texEnv)->GetTextureBinding(binding);
        std::memcpy(out, &binding, sizeof(binding));
        return;
    }
    // A followed pointer beats the name lookup and is read at replay time, so it has to stay valid
    // as long as the list can be called.
    if (patch.value != nullptr)
    {
        std::memcpy(out, patch.value, size);
        return;
    }
    switch (kind)
    {
    case DisplayListPatches::kFloat:
    {
        const float* found = FindPatched(properties, patch, &Prismel::PropertySheet::FindFloat);
        const float value = found != nullptr ? *found : 0.0f;
        std::memcpy(out, &value, 4);
        break;
    }
    case DisplayListPatches::kVector:
    {
        const Vector4f* found = FindPatched(properties, patch, &Prismel::PropertySheet::FindVector);
        const Vector4f value = found != nullptr ? *found : Vector4f(0, 0, 0, 0);
        std::memcpy(out, &value, 16);
        break;
    }
    // Matrices and buffers ignore fallbackNameId; an absent matrix becomes identity, not zeros.
    case DisplayListPatches::kMatrix:
    {
        const Matrix4x4f* found = properties != nullptr ? properties->FindMatrix(patch.nameId) : nullptr;
        std::memcpy(out, found != nullptr ? found : &Matrix4x4f::identity, 64);
        break;
    }
    case DisplayListPatches::kBuffer:
    default:
    {
        const ComputeBufferID* found = properties != nullptr ? properties->FindBuffer(patch.nameId) : nullptr;
        const uint64_t value = found != nullptr ? static_cast<uint64_t>(found->m_ID) : 0;
        std::memcpy(out, &value, 8);
        break;
    }
    }
}

bool InsideData(const DisplayListPatch& patch, uint32_t patchSize, size_t size)
{
    // The offset is checked before the subtraction, which would otherwise wrap. With 100 bytes of
    // data and offset 96, a float fits (4 <= 4) and a vector is skipped (16 > 4).
    return patch.offset >= 0 && static_cast<uint64_t>(patch.offset) <= size &&
           patchSize <= size - static_cast<uint64_t>(patch.offset);
}
} // namespace

uint32_t DisplayListPatchSize(int kind)
{
    // Indexed by Kind, so the order must follow the enum; kKindCount itself is out of range.
    static const uint32_t sizes[DisplayListPatches::kKindCount] = {4, 16, 64, 16, 8};
    return sizes[kind];
}

namespace
{
// Bytes of a patch's value that land in the data.
uint32_t DataBytes(int kind)
{
    return kind == DisplayListPatches::kTexture ? kTextureBindingBytes : DisplayListPatchSize(kind);
}

bool AlignedToEight(int kind)
{
    return kind == DisplayListPatches::kTexture || kind == DisplayListPatches::kBuffer;
}
} // namespace

bool DisplayListPatches::Empty() const
{
    for (const auto& list : entries)
        if (!list.empty())
            return false;
    return true;
}

void DisplayListPatches::Clear()
{
    for (auto& list : entries)
        list.clear();
}

void DisplayListPatches::Apply(uint8_t* data, size_t size, const Prismel::PropertySheet* properties) const
{
    for (int kind = 0; kind < kKindCount; ++kind)
        for (const DisplayListPatch& patch : entries[kind])
            if (InsideData(patch, DataBytes(kind), size))
            {
                uint8_t value[64];
                PatchValue(kind, patch, properties, value);
                std::memcpy(data + patch.offset, value, DataBytes(kind));
            }
}

// No offset is checked here: even a patch that will not fit has its value sent, because Read
// decides that after taking it off the stream.
void DisplayListPatches::Write(CommandStreamBuffer& stream, const Prismel::PropertySheet* properties) const
{
    for (int kind = 0; kind < kKindCount; ++kind)
        for (const DisplayListPatch& patch : entries[kind])
        {
            // Read aligns at the same points, else the values after it would shift. Starting from
            // a multiple of 8, a float takes bytes 0 to 3 and a texture after it starts at 8.
            if (AlignedToEight(kind))
                gfxcmd::AlignWrite(stream, 8);
            if (void* target = stream.GetWriteDataPointer(DisplayListPatchSize(kind)))
                PatchValue(kind, patch, properties, static_cast<uint8_t*>(target));
        }
}

void DisplayListPatches::Read(CommandStreamBuffer& stream, uint8_t* data, size_t size) const
{
    for (int kind = 0; kind < kKindCount; ++kind)
        for (const DisplayListPatch& patch : entries[kind])
        {
            if (AlignedToEight(kind))
                gfxcmd::AlignRead(stream, 8);
            // Taken before the range check, so a skipped patch still advances the stream to the
            // next value.
            const void* source = stream.GetReadDataPointer(DisplayListPatchSize(kind));
            if (source != nullptr && InsideData(patch, DataBytes(kind), size))
                std::memcpy(data + patch.offset, source, DataBytes(kind));
            // Each value is copied out as it comes: a list of any length
            // holds no more of the ring than one value.
            stream.MarkConsumed();
        }
}

DisplayListContext::DisplayListContext()
{
    stream.Create(CommandStreamBuffer::kModeGrowable, 0);
}

DisplayListContext::~DisplayListContext()
{
    // A list built from the recording has swapped its references out; what remains belongs to a
    // recording that was dropped.
    for (ThreadedDisplayList* list : calledLists)
        ThreadedDisplayList::Release(list);
}

void DisplayListContext::Reset()
{
    stream.Rewind();
    patches.Clear();
    for (ThreadedDisplayList* list : calledLists)
        ThreadedDisplayList::Release(list);
    calledLists.clear();
    failed = false;
    shadersSet = false;
    std::memset(stageFlags, 0, sizeof(stageFlags));
    fogOffset = -1;
    stencilBits = 0;
}

ThreadedDisplayList::ThreadedDisplayList(GfxDeviceClient& client, const void* data, uint32_t size,
                                         DisplayListContext& context)
    : m_Client(client),
      m_Data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
      m_Patches(context.patches),
      m_ShadersSet(context.shadersSet),
      m_FogOffset(context.fogOffset),
      m_StencilBits(context.stencilBits)
{
    std::memcpy(m_StageFlags, context.stageFlags, sizeof(m_StageFlags));
    // The recording's references to the lists it calls are the list's now.
    m_CalledLists.swap(context.calledLists);
    // The whole record must lie in the data; the sum is 64-bit so a large offset cannot wrap. A
    // record that does not fit counts as fog untouched (-1).
    if (context.fogOffset >= 0 && static_cast<uint64_t>(context.fogOffset) + sizeof(GfxFogParams) <= size)
    {
        const int64_t start = context.fogOffset;
        // A separate copy lets Call read the fog on the main thread without touching m_Data, which
        // the worker patches for a serialized replay.
        m_FogData.assign(m_Data.begin() + start, m_Data.begin() + start + sizeof(GfxFogParams));
        // Texture patches never fall in a fog record; the others are moved
        // with it when they lie inside [start, start + 32).
        for (int kind = 0; kind < DisplayListPatches::kKindCount; ++kind)
            for (const DisplayListPatch& patch : m_Patches.entries[kind])
                if (kind != DisplayListPatches::kTexture && patch.offset >= start &&
                    patch.offset < start + int64_t(sizeof(GfxFogParams)))
                {
                    DisplayListPatch moved = patch;
                    // Rebased to the copy: with the fog at 40, a patch at 56 moves to 16.
                    moved.offset -= start;
                    m_FogPatches.entries[kind].push_back(moved);
                }
        m_FogOffset = 0;
    }
    else if (context.fogOffset >= 0)
        m_FogOffset = -1;
}

ThreadedDisplayList::~ThreadedDisplayList()
{
    for (ThreadedDisplayList* list : m_CalledLists)
        Release(list);
}

void ThreadedDisplayList::Release(ThreadedDisplayList* list)
{
    ThreadSharedObject::Release(list, kMemGfxThread);
}

void ThreadedDisplayList::Call(const Prismel::PropertySheet* properties)
{
    if (m_Client.IsSerializing())
        m_Client.WriteDisplayListCall(this, m_Patches, properties);
    else
    {
        // Patched before the list runs, since the worker reads this same data; with no worker the
        // mirrors below are still updated.
        m_Patches.Apply(m_Data.data(), m_Data.size(), properties);
        if (GfxDeviceWorker* worker = m_Client.GetWorker())
            worker->CallDisplayList(this);
    }
    // The client's mirrors become what the list leaves behind.
    if (!m_FogData.empty())
        m_FogPatches.Apply(m_FogData.data(), m_FogData.size(), properties);
    // -2 means the list ended with fog disabled; -1 matches neither branch and leaves the client's
    // fog as it was.
    if (m_FogOffset == -2)
        m_Client.ClearFogState();
    else if (m_FogOffset >= 0 && m_FogData.size() >= sizeof(GfxFogParams))
    {
        GfxFogParams fog;
        std::memcpy(&fog, m_FogData.data() + m_FogOffset, sizeof(fog));
        m_Client.SetFogState(fog);
    }
    // A list that set no shaders must not overwrite the client's flags with values it never
    // recorded.
    if (m_ShadersSet)
        m_Client.SetStageFlags(m_StageFlags);
    m_Client.SetStencilRefBits(m_StencilBits);
}

// Must run before the data is replayed and take exactly what Write sent for these patches, or the
// next stream read starts in the wrong place.
void ThreadedDisplayList::ApplyPatchesFromStream(CommandStreamBuffer& stream)
{
    m_Patches.Read(stream, m_Data.data(), m_Data.size());
}
