// The drawing helpers that draw no mesh: the quad clear, the procedural draws,
// the textured quad of blits and the binding of display surfaces. They are compiled into the object model, below the device
// library, so a device (the Metal device clears inside a pass with the quad)
// can call them without linking the meshes library.
#include "Runtime/Textures/DrawingHelpers.h"

#include "Runtime/Camera/CameraRenderServices.h"
#include <algorithm>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// Adds one draw to the frame statistics. The count goes unchanged into both primitives and
// vertices, whatever the topology: 6 vertices in 100 instances add 600 to each. Clamping makes a
// negative count add nothing and keeps a huge one from wrapping when it is narrowed.
void AddProceduralStats(GfxDevice& device, int64_t count)
{
    GfxDeviceStats& stats = device.GetFrameStats();
    const int32_t add = static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX));
    ++stats.batches;
    ++stats.drawCalls;
    stats.primitives += add;
    stats.primitives2 += add;
    stats.vertices += add;
}
}

void DrawProcedural(int32_t topology, int vertexCount, int instanceCount)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // Zero or one instance passes on any device; the capability matters from two up.
    if (instanceCount >= 2 && !GetGraphicsCaps().hasInstancing)
    {
        ORVEX_LOG_ERROR("Can't do instanced Graphics.DrawProcedural");
        return;
    }
    device->DrawNullGeometry(topology, vertexCount, instanceCount);
    // Widened before multiplying: 100000 vertices x 50000 instances is 5000000000, too large for
    // an int, and is then clamped to 2147483647 in the statistics.
    AddProceduralStats(*device, int64_t(vertexCount) * instanceCount);
}

void DrawProceduralIndirect(int32_t topology, ComputeBufferID buffer, uint32_t argumentsOffset)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasInstancing || !caps.hasComputeShaders)
    {
        ORVEX_LOG_ERROR("Can't do indirect Graphics.DrawProcedural");
        return;
    }
    if (buffer.m_ID == 0)
    {
        ORVEX_LOG_ERROR("Graphics.DrawProcedural with invalid buffer");
        return;
    }
    device->DrawNullGeometryIndirect(topology, buffer, argumentsOffset);
    // The real counts lie in the argument buffer and are not read back here, so the draw is
    // counted with a nominal 1.
    AddProceduralStats(*device, 1);
}

void DrawTexturedQuad(GfxDevice& device, const ChannelAssignments* channels, bool flipped, float u, float v)
{
    // With v = 0.5, the unflipped quad runs from 0 at the bottom to 0.5 at the top, the flipped
    // one from 0.5 down to 0. Only v is swapped; u runs left to right in both cases.
    const float bottom = flipped ? v : 0.0f;
    const float top = flipped ? 0.0f : v;
    device.ImmediateBegin(kPrimitiveQuads, channels);
    device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
    // A vertex takes the colour and coordinate current when it is issued, so each coordinate must
    // come before its position. The corners go round the outline; another order would make the
    // quad cross itself.
    device.ImmediateTexCoordAll(0.0f, bottom, 0.0f);
    device.ImmediateVertex(0.0f, 0.0f, 0.1f);
    device.ImmediateTexCoordAll(0.0f, top, 0.0f);
    device.ImmediateVertex(0.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(u, top, 0.0f);
    device.ImmediateVertex(1.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(u, bottom, 0.0f);
    device.ImmediateVertex(1.0f, 0.0f, 0.1f);
    device.ImmediateEnd();
}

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
    // Exactly eight passes are required so that the masked index below is in range for any flags.
    if (subShader == nullptr || subShader->passes.size() != 8)
        return;
    // The flags are the pass index: colour 1 plus depth 2 selects pass 3. Higher bits are dropped.
    const int passIndex = static_cast<int>(clearFlags & 7);
    Prismel::Pass* pass = subShader->passes[static_cast<size_t>(passIndex)];
    if (pass == nullptr)
        return;
    // Applying the pass comes before the quad because it yields the channel assignments the
    // immediate draw needs.
    const ChannelAssignments* channels = pass->ApplyPass(
        0, passSheet != nullptr ? passSheet : runtime->defaultProperties, GetGlobalShaderState(), runtime, passIndex);
    // In wireframe only the edges of the quad would be drawn and the interior would stay
    // uncleared, so the mode is saved, switched off and put back at the end.
    const bool wireframe = device->GetWireframe();
    device->SetWireframe(false);
    {
        // The scope must enclose both the new projection and the draw; leaving the block brings
        // the caller's matrices back.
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
    // A null array counts as no colours even with a positive count, so the loop never reads
    // through it.
    if (colorCount < 0 || colors == nullptr)
        colorCount = 0;
    if (colorCount > RenderTargetSetup::kMaxColorTargets)
        colorCount = RenderTargetSetup::kMaxColorTargets;
    for (int i = 0; i < colorCount; ++i)
    {
        RenderSurfaceBase* surface = colors[i];
        setup.color[i] = surface;
        // A null surface still occupies its slot, so the surfaces after it keep their target
        // index. Its load and store actions stay as the setup was constructed.
        if (surface != nullptr)
        {
            setup.colorLoadAction[i] = surface->loadAction;
            setup.colorStoreAction[i] = surface->storeAction;
            // The actions serve one bind: binding the surface again without setting them passes 0.
            // The same holds within one call, where a surface listed twice gives its actions to
            // the first slot only.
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
    // The address of the parameter serves as an array of one, valid for the length of the call. A
    // null colour gives a count of 0, so the array is not read.
    SetRenderTargetsFromSurfaces(device, color != nullptr ? 1 : 0, &color, depth);
}
