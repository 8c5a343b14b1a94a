/*
 * Gathers colour and depth surfaces with their load and store actions into one setup and binds it
 * on the device. The short overload forwards to the full one.
 */
#include "Runtime/Graphics/RenderTargets.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"

void SetRenderTargetsFromSurfaces(GfxDevice& device, int colorCount, RenderSurfaceBase* const* colors,
                                  RenderSurfaceBase* depth, int mipLevel, int cubeFace, uint32_t flags)
{
    RenderTargetSetup setup;
    if (colorCount < 0 || colors == nullptr)
        colorCount = 0;
    // Surfaces beyond the setup's limit are dropped silently, which keeps the writes below inside
    // its arrays.
    if (colorCount > RenderTargetSetup::kMaxColorTargets)
        colorCount = RenderTargetSetup::kMaxColorTargets;
    for (int i = 0; i < colorCount; ++i)
    {
        RenderSurfaceBase* surface = colors[i];
        setup.color[i] = surface;
        if (surface != nullptr)
        {
            setup.colorLoadAction[i] = surface->loadAction;
            setup.colorStoreAction[i] = surface->storeAction;
            // The actions apply to one bind only: binding the same surface again without setting
            // them passes 0.
            surface->loadAction = surface->storeAction = 0;
        }
    }
    setup.colorCount = colorCount;
    setup.depth = depth;
    if (depth != nullptr)
    {
        setup.depthLoadAction = depth->loadAction;
        setup.depthStoreAction = depth->storeAction;
        depth->loadAction = depth->storeAction = 0;
    }
    setup.mipLevel = mipLevel;
    setup.cubemapFace = cubeFace;
    setup.flags = flags;
    device.SetRenderTargets(setup);
}

void SetRenderTargetsFromSurfaces(GfxDevice& device, RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    // The address of the parameter serves as a one-element array; it need only last for this call.
    SetRenderTargetsFromSurfaces(device, color != nullptr ? 1 : 0, &color, depth);
}
