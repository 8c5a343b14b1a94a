#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "Runtime/Utilities/dynamic_array.h"

class Object;
class RenderTexture;
class Texture;
struct ChannelAssignments;
struct GlobalShaderState;

// Command codes of the recorded stream.
enum RenderCommandCode : uint32_t
{
    kRenderCommandDrawRenderer = 0,
    kRenderCommandDrawMesh = 1,
    kRenderCommandDrawProcedural = 2,
    kRenderCommandDrawProceduralIndirect = 3,
    kRenderCommandSetRenderTarget = 4,
    kRenderCommandSetRenderTargetMulti = 5,
    kRenderCommandBlit = 6,
    kRenderCommandClearRenderTarget = 7,
    kRenderCommandGetTemporaryRT = 8,
    kRenderCommandReleaseTemporaryRT = 9,
    kRenderCommandSetGlobalFloat = 10,
    kRenderCommandSetGlobalVector = 11,
    kRenderCommandSetGlobalMatrix = 12,
    kRenderCommandSetGlobalTexture = 13,
    kRenderCommandCount = 14
};

// Bytes of each command's record (after its code, at the next multiple of 4;
// of 8 for DrawProceduralIndirect). The drawing commands 1-3 end with their
// override counts (entries, floats); when both are non-zero the 16-byte
// entries and then the floats follow at the next multiple of 4.
constexpr uint32_t kRenderCommandRecordSize[kRenderCommandCount] = {12, 84, 92, 100, 12, 112, 32,
                                                                     28, 32, 4,  8,  20, 68, 16};

// A recorded list of rendering commands that cameras and lights replay at
// their events. Reference counted (atomically: lists and script objects may
// share a buffer); everything else is main thread only.
class RenderingCommandBuffer
{
public:
    struct Temporary
    {
        int32_t nameID;
        RenderTexture* texture;
        // To know the texture alive when it goes back (the pool may have
        // destroyed it at shutdown).
        int32_t instanceID;
    };

    // A new buffer with one reference.
    static RenderingCommandBuffer* Create(const char* name);
    // Only through Release.
    ~RenderingCommandBuffer();
    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The last reference frees the buffer.
    void Release();
    int GetReferenceCount() const { return m_RefCount.load(std::memory_order_relaxed); }

    const std::string& GetName() const { return m_Name; }
    // The recorder writes here; execution only reads.
    dynamic_array<uint8_t>& GetStream() { return m_Stream; }
    const dynamic_array<uint8_t>& GetStream() const { return m_Stream; }
    const dynamic_array<Temporary>& GetTemporaries() const { return m_Temporaries; }

    // Runs the stream against the current device and the global shader
    // state; the device's targets (when a command changed them), cube face
    // and matrices are the same afterwards.
    void Execute(GlobalShaderState& globals);
    // Every temporary back to the pool, the list emptied.
    void ReleaseTemporaries();
    // A command's target: a built-in target of the current camera (1..14), a
    // temporary by name ID, or the texture given. False, with a once-only
    // warning, when the named target does not exist.
    bool ResolveTarget(int builtinType, int nameID, const char* commandText, Texture*& texture) const;

private:
    explicit RenderingCommandBuffer(const char* name);

    dynamic_array<uint8_t> m_Stream;
    dynamic_array<Temporary> m_Temporaries;
    std::string m_Name;
    std::atomic<int32_t> m_RefCount{1};
};

// Draws one submesh of a mesh with the applied pass: the meshes library
// installs it at class registration (the camera library links no meshes);
// without it DrawMesh commands draw nothing.
typedef void (*CommandBufferMeshDraw)(const ChannelAssignments& channels, Object& mesh, int subMesh);
void SetCommandBufferMeshDraw(CommandBufferMeshDraw draw);

// 1 while a command buffer executes (pass application may read it).
uint8_t GetCommandBufferPassFlag();
