#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"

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
// around textures, the frame's command buffer from the main display's
// queue, a texture-id map and the full-screen copy (counted). Main thread.
class GfxDeviceMetal : public GfxDevice
{
public:
    explicit GfxDeviceMetal(orvex::metal::Device* device);
    ~GfxDeviceMetal() override;
    bool Start();

    GfxDeviceRenderer GetRenderer() const override { return kGfxRendererMetal; }
    void SetTextureParams(TextureID, TextureDimension, TextureFilterMode, TextureWrapMode, int, bool,
                          TextureColorSpace) override
    {
    }
    bool IsValidState() override { return true; }
    bool HandleInvalidState() override { return true; }
    // Once per frame (not inside one): frame rendering starts on every display.
    void BeginFrame() override;
    void EndFrame() override { m_InsideFrame = false; }
    void PresentFrame() override;
    // Nothing to wait for on Metal.
    void FinishRendering() override {}
    void AcquireThreadOwnershipAndFinish() override {}
    void UnregisterTextureID(TextureID texture) override { m_Textures.erase(texture.m_ID); }
    RenderTargetSelection GetActiveRenderTargets() const override { return m_Active; }
    void SetActiveRenderTargets(const RenderTargetSelection& targets) override { m_Active = targets; }
    void SetStereoTarget(int) override {}
    void* GetNativeGfxDevice() override { return m_Device; }

    RenderSurfaceBase* CreateStorelessRenderSurface(bool color, const RenderSurfaceDesc& desc) override;
    void DestroyRenderSurface(RenderSurfaceBase* surface) override;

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

    void RegisterTextureMTL(TextureID texture, orvex::metal::Texture* object);
    orvex::metal::Texture* LookupTextureMTL(TextureID texture) const;

    int GetFrameCount() const { return m_Frames; }
    int GetCompletedCommandBuffers() const { return *m_Completed; }
    int GetFullScreenCopyCount() const { return m_Copies; }
    const orvex::metal::Texture* GetLastCopySource() const { return m_LastCopySource; }

private:
    orvex::metal::Device* m_Device;
    RenderTargetSelection m_Active;
    std::shared_ptr<orvex::metal::CommandBuffer> m_CommandBuffer;
    std::unordered_map<uint32_t, orvex::metal::Texture*> m_Textures;
    std::vector<RenderSurfaceBase*> m_Surfaces;
    std::shared_ptr<int> m_Completed = std::make_shared<int>(0);
    int m_Frames = 0;
    int m_Copies = 0;
    const orvex::metal::Texture* m_LastCopySource = nullptr;
};

// The current device when it is a Metal one, else null.
GfxDeviceMetal* GetGfxDeviceMetal();
