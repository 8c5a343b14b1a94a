#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Runtime/GfxDevice/StateKeepingGfxDevice.h"

namespace orvex::metal
{
class Device;
class CommandQueue;
class CommandBuffer;
class Texture;
}

// What the Metal device asks of the shell. Every hook may be empty.
struct MetalDeviceHooks
{
    // Device start: prepares the main display; false stops the device.
    bool (*start)() = nullptr;
    // Once per frame: starts frame rendering on every display.
    void (*beginFrame)() = nullptr;
    void (*present)(const GfxDeviceStats& stats) = nullptr;
};
void SetMetalDeviceHooks(const MetalDeviceHooks& hooks);

// The Metal device over the platform's software Metal: surface records
// around textures, the frame's command buffer from the main display's queue,
// the native texture registry holding the Metal textures, and the
// full-screen copy (counted). What the draw path will carry out is kept or
// answered neutrally (StateKeepingGfxDevice) until it exists. Main thread.
class GfxDeviceMetal : public StateKeepingGfxDevice<GfxThreadableDevice>
{
public:
    explicit GfxDeviceMetal(orvex::metal::Device* device);
    bool Start();

    // Resets the device's own caches (the base state is left alone).
    void InvalidateState() override;

    // Records without a texture until render textures exist (the shell wraps
    // its textures with CreateRenderSurfaceMTL); back-buffer surfaces are
    // left alone when destroyed (the handle is kept).
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;

    // Once per frame (not inside one): frame rendering starts on every display.
    void BeginFrame() override;
    void EndFrame() override { m_InsideFrame = false; }
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    // Nothing to wait for on Metal.
    void FinishRendering() override {}
    int GetCurrentTargetWidth() const override;
    int GetCurrentTargetHeight() const override;
    void* GetNativeGfxDevice() override { return m_Device; }
    void* GetNativeTexturePointer(TextureID texture) override;
    int QueryDeviceFlagC() override { return 0; }
    // Kept (the OpenGL ES devices answer 0).
    int GetRenderLoopFlag() const override { return m_RenderLoopFlag; }
    void SetRenderLoopFlag(int flag) override { m_RenderLoopFlag = flag; }
    // Ring buffers (usage mode 2) of 4 MiB vertices and 64 KiB indices, made
    // by the mesh module's factory.
    DynamicVBO* CreateDynamicVBO() override { return MakeDynamicVBO(2, 0x400000, 0x10000); }

    void SetTextureCombinersThreadable(TextureCombinersHandle, const Prismel::TextureBindingRecord*,
                                       const Vector4f*, const Vector4f*) override
    {
    }
    void SetShadersThreadable(GpuProgram* const[kShaderTypeCount], const GpuProgramParameters* const[kShaderTypeCount],
                              const uint8_t* const[kShaderTypeCount]) override
    {
    }

    // A record around texture (its pixel format taken from it), with the
    // second texture beside it; existing is refreshed when it is a Metal
    // record of the same kind, else replaced. The colour texture is known
    // under the record's texture id.
    RenderSurfaceBase* CreateRenderSurfaceMTL(RenderSurfaceBase* existing, bool color, orvex::metal::Texture* texture,
                                              orvex::metal::Texture* second, const RenderSurfaceDesc& desc);
    // The frame start: counts the frame, makes the frame's command buffer from
    // queue when there is none, and makes the pair the back buffer and target.
    void StartFrame(orvex::metal::CommandQueue* queue, RenderSurfaceBase* color, RenderSurfaceBase* depth);
    const std::shared_ptr<orvex::metal::CommandBuffer>& GetFrameCommandBuffer() const { return m_CommandBuffer; }
    // Hands the frame's command buffer over (its completion handler attached).
    std::shared_ptr<orvex::metal::CommandBuffer> TakeFrameCommandBuffer();
    // Encodes a copy of the texture into the active colour target.
    void DrawFullScreenCopy(TextureID texture);

    int GetFrameCount() const { return m_Frames; }
    int GetCompletedCommandBuffers() const { return *m_Completed; }
    int GetFullScreenCopyCount() const { return m_Copies; }
    const orvex::metal::Texture* GetLastCopySource() const { return m_LastCopySource; }

private:
    orvex::metal::Device* m_Device;
    std::shared_ptr<orvex::metal::CommandBuffer> m_CommandBuffer;
    std::shared_ptr<int> m_Completed = std::make_shared<int>(0);
    int m_Frames = 0;
    int m_Copies = 0;
    int m_RenderLoopFlag = 0;
    const orvex::metal::Texture* m_LastCopySource = nullptr;
};

// The current device when it is a Metal one, else null.
GfxDeviceMetal* GetGfxDeviceMetal();

// Makes and starts the Metal device on the system's default Metal device;
// null when there is none (unless the software Metal device is on) or it
// cannot start. The device is current while it starts and stays current on
// success.
GfxDevice* CreateGfxDeviceMetal();
