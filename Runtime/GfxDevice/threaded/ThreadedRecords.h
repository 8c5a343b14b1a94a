#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Allocator/MemoryMacros.h"

// What the threaded client hands out at once for a resource the worker makes
// later: the caller's handle is the record, the worker stores the real
// object in it when it runs the creation command, and every later command
// that names the record passes that real object on. Records made by a
// creation are freed by the side that runs the matching delete.
template <class Base, class Real>
struct ClientStateRecord : Base
{
    Real* real = nullptr;
};
typedef ClientStateRecord<DeviceBlendState, DeviceBlendState> ClientBlendState;
typedef ClientStateRecord<DeviceDepthState, DeviceDepthState> ClientDepthState;
typedef ClientStateRecord<DeviceStencilState, DeviceStencilState> ClientStencilState;
typedef ClientStateRecord<DeviceRasterState, DeviceRasterState> ClientRasterState;

class ThreadedIndexBuffer : public IndexBuffer
{
public:
    int32_t mode = 0;
    void* writeScratch = nullptr;
    uint64_t writeOffset = 0;
    uint64_t writeSize = 0;
    IndexBuffer* real = nullptr;
};

class ThreadedVertexBuffer : public VertexBuffer
{
public:
    int32_t mode = 0;
    void* writeScratch = nullptr;
    uint64_t writeOffset = 0;
    uint64_t writeSize = 0;
    VertexBuffer* real = nullptr;
};

// A client surface: the size and kind callers read, the real surface
// (null for the two back-buffer records, which stand for the real device's
// back buffer) and the load/store tracking value (0 untouched, 1 cleared,
// 2 rendered to, 3 left behind by a target switch).
class ClientRenderSurface : public RenderSurfaceBase
{
public:
    RenderSurfaceBase* real = nullptr;
    int32_t loadStoreFlags = 0;
};

// A vertex layout's client record: the worker (or, unthreaded, the client)
// makes the real declaration once.
class ThreadedVertexDeclaration : public VertexDeclaration
{
public:
    VertexDeclaration* real = nullptr;
    bool created = false;
};

// The client's declarations by layout; the real ones belong to the real
// device's own cache.
class ThreadedVertexDeclarationCache : public VertexDeclarationCache
{
public:
    ~ThreadedVertexDeclarationCache() override { Clear(); }

protected:
    VertexDeclaration* CreateDeclaration(const ChannelInfo*) override
    {
        return ORVEX_NEW(ThreadedVertexDeclaration, kMemGfxThread)();
    }
    void DestroyDeclaration(VertexDeclaration* declaration) override
    {
        ORVEX_DELETE(static_cast<ThreadedVertexDeclaration*>(declaration), kMemGfxThread);
    }
};

// A texture-combiner set's client record: the real set and a copy of the
// caller's stages, which the real set may refer to until it is deleted.
struct ClientTextureCombiners
{
    TextureCombinersHandle real;
    Prismel::TextureStage* stages = nullptr;
    int32_t stageCount = 0;
};
// A record with a copy of the stages; freeing it frees the copy (not the
// real set).
ClientTextureCombiners* NewClientTextureCombiners(int count, const Prismel::TextureStage* stages);
void DeleteClientTextureCombiners(ClientTextureCombiners* record);

// A pose buffer's client record: the bone count last given and the real
// buffer once made.
class ThreadedGPUSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    int GetBoneCount() const override { return boneCount; }
    // After the real device took an update or a request: its refusal (or
    // the want of a real buffer) shows on the record for the renderer.
    void TakeRealRefusal() { SetRefused(real == nullptr || real->IsRefused()); }
    int32_t boneCount = 0;
    GPUSkinPoseBuffer* real = nullptr;
};

// A compute program's client record: the real program once made.
struct ComputeProgramCell
{
    void* real = nullptr;
};

// A compute constant buffer's client record.
struct ComputeConstantBufferHandle
{
    void* real = nullptr;
    int32_t size = 0;
};

// The real object of a record, or null for a null record.
template <class R>
inline auto RealOf(R* record) -> decltype(record->real)
{
    return record != nullptr ? record->real : nullptr;
}
