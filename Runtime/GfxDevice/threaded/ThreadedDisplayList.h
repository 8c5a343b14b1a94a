#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Threads/CommandStreamBuffer.h"

class GfxDeviceClient;
namespace Prismel
{
class PropertySheet;
class TexEnv;
}

// Where a value taken from a shader property sits in recorded data: looked up
// by name id in the replay's property sheet, or read through value when the
// recorder follows a value of its own. A texture patch builds its binding
// from its texture property record instead.
struct DisplayListPatch
{
    int32_t nameId = -1;
    const void* value = nullptr;
    int64_t offset = 0;
    const Prismel::TexEnv* texEnv = nullptr;
    // Looked up when nameId has no value in the replay's properties, or -1.
    int32_t fallbackNameId = -1;
};

// The patch kinds in the order their values travel: floats (4 bytes), vectors
// (16), matrices (64), textures (a 16-byte binding at a multiple of 8, of
// which 13 bytes land in the data), buffers (8, at a multiple of 8).
struct DisplayListPatches
{
    enum Kind
    {
        kFloat,
        kVector,
        kMatrix,
        kTexture,
        kBuffer,
        kKindCount,
    };
    std::vector<DisplayListPatch> entries[kKindCount];

    bool Empty() const;
    void Clear();
    // Each value (by name from properties, default of its kind when absent)
    // written into data at its offset; entries outside size are skipped.
    void Apply(uint8_t* data, size_t size, const Prismel::PropertySheet* properties) const;
    // The values in travelling order, and the same sizes read back into data.
    void Write(CommandStreamBuffer& stream, const Prismel::PropertySheet* properties) const;
    void Read(CommandStreamBuffer& stream, uint8_t* data, size_t size) const;
};
uint32_t DisplayListPatchSize(int kind);

class ThreadedDisplayList;

// What a recording gathers on the main thread (one per nesting level of the
// client).
struct DisplayListContext
{
    DisplayListContext();
    ~DisplayListContext();
    DisplayListContext(const DisplayListContext&) = delete;
    DisplayListContext& operator=(const DisplayListContext&) = delete;
    void Reset();

    CommandStreamBuffer stream;
    DisplayListPatches patches;
    // Lists this recording calls: the recording holds a reference to each,
    // handed to the list built from it.
    std::vector<ThreadedDisplayList*> calledLists;
    bool failed = false;
    bool shadersSet = false;
    uint8_t stageFlags[6] = {};
    // -1 fog untouched, -2 last disabled, else the offset of the last fog record.
    int32_t fogOffset = -1;
    int32_t stencilBits = 0;
};

// Device commands recorded once and replayed many times, property values
// patched in before every replay. Shared between the main thread (Call) and
// the worker (replays in flight hold references).
class ThreadedDisplayList : public ThreadSharedObject
{
public:
    ThreadedDisplayList(GfxDeviceClient& client, const void* data, uint32_t size, DisplayListContext& context);

    // Replays through the client that recorded it (the main thread).
    void Call(const Prismel::PropertySheet* properties);
    // The worker's half of a replay: the values Call wrote, into the data.
    void ApplyPatchesFromStream(CommandStreamBuffer& stream);

    const uint8_t* GetData() const { return m_Data.data(); }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_Data.size()); }
    int32_t GetFogOffset() const { return m_FogOffset; }
    const std::vector<uint8_t>& GetFogData() const { return m_FogData; }
    static void Release(ThreadedDisplayList* list);

protected:
    ~ThreadedDisplayList() override;

private:
    GfxDeviceClient& m_Client;
    std::vector<uint8_t> m_Data;
    DisplayListPatches m_Patches;
    std::vector<uint8_t> m_FogData;
    DisplayListPatches m_FogPatches;
    std::vector<ThreadedDisplayList*> m_CalledLists;
    bool m_ShadersSet = false;
    uint8_t m_StageFlags[6] = {};
    int32_t m_FogOffset = -1;
    int32_t m_StencilBits = 0;
};
