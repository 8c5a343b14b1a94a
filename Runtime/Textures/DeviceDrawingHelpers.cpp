// The drawing helpers that draw no mesh: the quad clear and the binding of
// display surfaces. They are compiled into the object model, below the device
// library, so a device (the Metal device clears inside a pass with the quad)
// can call them without linking the meshes library.
#include "Runtime/Textures/DrawingHelpers.h"

#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

void ClearWithQuad(uint32_t clearFlags, const ColorRGBAf& color, const Prismel::PropertySheet* passSheet)
{
    GfxDevice* device = GetGfxDevicePtr();
    Shader* shader = GetClearShader();
    if (device == nullptr || shader == nullptr)
        return;
    Prismel::RuntimeShader* runtime = shader->GetRuntimeShader();
    if (runtime == nullptr || runtime->activeSubShader < 0 ||
        static_cast<size_t>(runtime->activeSubShader) >= runtime->subshaders.size())
        return;
    const Prismel::SubShader* subShader = runtime->subshaders[static_cast<size_t>(runtime->activeSubShader)];
    if (subShader == nullptr || subShader->passes.size() != 8)
        return;
    const int passIndex = static_cast<int>(clearFlags & 7);
    Prismel::Pass* pass = subShader->passes[static_cast<size_t>(passIndex)];
    if (pass == nullptr)
        return;
    const ChannelAssignments* channels = pass->ApplyPass(
        0, passSheet != nullptr ? passSheet : runtime->defaultProperties, GetGlobalShaderState(), runtime, passIndex);
    const bool wireframe = device->GetWireframe();
    device->SetWireframe(false);
    {
        DeviceMatrixScope matrices(*device);
        LoadPixelOrthoMatrix(0, *device, -1.0f, 100.0f);
        device->ImmediateBegin(kPrimitiveQuads, channels);
        device->ImmediateColor(color.r, color.g, color.b, color.a);
        device->ImmediateVertex(0.0f, 0.0f, -100.0f);
        device->ImmediateVertex(0.0f, 1.0f, -100.0f);
        device->ImmediateVertex(1.0f, 1.0f, -100.0f);
        device->ImmediateVertex(1.0f, 0.0f, -100.0f);
        device->ImmediateEnd();
    }
    device->SetWireframe(wireframe);
}

void SetRenderTargetsFromSurfaces(GfxDevice& device, int colorCount, RenderSurfaceBase* const* colors,
                                  RenderSurfaceBase* depth, int mipLevel, int cubeFace, uint32_t flags)
{
    RenderTargetSetup setup;
    if (colorCount < 0 || colors == nullptr)
        colorCount = 0;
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
    SetRenderTargetsFromSurfaces(device, color != nullptr ? 1 : 0, &color, depth);
}
