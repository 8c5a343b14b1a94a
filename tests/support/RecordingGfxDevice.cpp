#include "tests/support/RecordingGfxDevice.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"

namespace orvex::test
{
RecordingGfxDevice::RecordingGfxDevice() = default;

RecordingGfxDevice::~RecordingGfxDevice()
{
    for (RenderSurfaceBase* surface : m_Surfaces)
        ORVEX_DELETE(surface, kMemGfxDevice);
}

int RecordingGfxDevice::CountCalls(const char* name) const
{
    return static_cast<int>(std::count(log.begin(), log.end(), name));
}

void RecordingGfxDevice::Clear(uint32_t, const ColorRGBAf&, float, int)
{
    Record("Clear");
}

DeviceBlendState* RecordingGfxDevice::CreateBlendState(const GfxBlendState& state)
{
    Record("CreateBlendState");
    return m_States.blend.Get(state);
}

DeviceDepthState* RecordingGfxDevice::CreateDepthState(const GfxDepthState& state)
{
    Record("CreateDepthState");
    return m_States.depth.Get(state);
}

DeviceStencilState* RecordingGfxDevice::CreateStencilState(const GfxStencilState& state)
{
    Record("CreateStencilState");
    return m_States.stencil.Get(state);
}

DeviceRasterState* RecordingGfxDevice::CreateRasterState(const GfxRasterState& state)
{
    Record("CreateRasterState");
    return m_States.raster.Get(state);
}

void RecordingGfxDevice::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    Record("SetBlendState");
    boundBlend = state;
    boundAlphaRef = alphaRef;
}

void RecordingGfxDevice::SetRasterState(const DeviceRasterState*)
{
    Record("SetRasterState");
}

void RecordingGfxDevice::SetDepthState(const DeviceDepthState*)
{
    Record("SetDepthState");
}

void RecordingGfxDevice::SetStencilState(const DeviceStencilState*, int stencilRef)
{
    Record("SetStencilState");
    boundStencilRef = stencilRef;
}

void RecordingGfxDevice::SetSRGBWrite(bool enable)
{
    Record("SetSRGBWrite");
    m_SRGBWrite = enable;
}

bool RecordingGfxDevice::GetSRGBWrite()
{
    Record("GetSRGBWrite");
    return m_SRGBWrite;
}

void RecordingGfxDevice::SetUserBackfaceMode(bool enable)
{
    Record("SetUserBackfaceMode");
    m_UserBackfaceMode = enable;
}

void RecordingGfxDevice::SetForceCullMode(CullMode mode)
{
    Record("SetForceCullMode");
    m_ForcedCullMode = mode;
}

void RecordingGfxDevice::SetWireframe(bool wire)
{
    Record("SetWireframe");
    m_Wireframe = wire;
}

bool RecordingGfxDevice::GetWireframe() const
{
    return m_Wireframe;
}

void RecordingGfxDevice::SetWorldMatrix(const Matrix4x4f& matrix)
{
    Record("SetWorldMatrix");
    m_World = matrix;
}

void RecordingGfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    Record("SetViewMatrix");
    m_View = matrix;
    m_BuiltinParamValues.GetMatrix(kShaderMatView) = matrix;
}

void RecordingGfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    Record("SetProjectionMatrix");
    m_Projection = matrix;
}

const Matrix4x4f& RecordingGfxDevice::GetWorldViewMatrix() const
{
    m_WorldView = m_View * m_World;
    return m_WorldView;
}

const Matrix4x4f& RecordingGfxDevice::GetWorldMatrix() const
{
    return m_World;
}

const Matrix4x4f& RecordingGfxDevice::GetViewMatrix() const
{
    return m_View;
}

const Matrix4x4f& RecordingGfxDevice::GetProjectionMatrix() const
{
    return m_Projection;
}

const Matrix4x4f& RecordingGfxDevice::GetDeviceProjectionMatrix() const
{
    return m_Projection;
}

void RecordingGfxDevice::SetBackfaceMode(bool backface)
{
    Record("SetBackfaceMode");
    backfaceMode = backface;
}

void RecordingGfxDevice::SetViewport(const RectInt& rect)
{
    Record("SetViewport");
    m_Viewport = rect;
}

RectInt RecordingGfxDevice::GetViewport() const
{
    return m_Viewport;
}

void RecordingGfxDevice::SetScissorRect(const RectInt& rect)
{
    Record("SetScissorRect");
    m_Scissor = rect;
    m_ScissorEnabled = true;
}

void RecordingGfxDevice::DisableScissor()
{
    Record("DisableScissor");
    m_ScissorEnabled = false;
}

bool RecordingGfxDevice::IsScissorEnabled() const
{
    return m_ScissorEnabled;
}

RectInt RecordingGfxDevice::GetScissorRect() const
{
    return m_Scissor;
}

TextureCombinersHandle RecordingGfxDevice::CreateTextureCombiners(int, const Prismel::TextureStage*,
                                                                  const Prismel::PropertySheet*, bool, bool)
{
    Record("CreateTextureCombiners");
    return TextureCombinersHandle();
}

void RecordingGfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    Record("DeleteTextureCombiners");
    combiners = TextureCombinersHandle();
}

void RecordingGfxDevice::SetTexture(ShaderType, int, int, TextureID, TextureDimension, float)
{
    Record("SetTexture");
}

void RecordingGfxDevice::SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                          TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                                          TextureColorSpace colorSpace)
{
    Record("SetTextureParams");
    textureParams.push_back(TextureParams{texture, dimension, filter, wrap, anisoLevel, hasMipMap, colorSpace});
}

void RecordingGfxDevice::SetMaterialProperties(const ShaderPropertyBlock&)
{
    Record("SetMaterialProperties");
}

void RecordingGfxDevice::SetShadersMainThread(Prismel::SubProgram* const[kShaderTypeCount],
                                              const Prismel::PropertySheet*)
{
    Record("SetShadersMainThread");
}

bool RecordingGfxDevice::IsShaderActive(ShaderType) const
{
    return false;
}

void RecordingGfxDevice::DestroySubProgram(Prismel::SubProgram*& subProgram)
{
    Record("DestroySubProgram");
    subProgram = nullptr;
}

void RecordingGfxDevice::DisableLights(int)
{
    Record("DisableLights");
}

void RecordingGfxDevice::SetLight(int light, const GfxVertexLight& data)
{
    Record("SetLight");
    SetupVertexLightParams(light, data);
}

void RecordingGfxDevice::SetAmbient(const ColorRGBAf&)
{
    Record("SetAmbient");
}

RenderSurfaceBase* RecordingGfxDevice::CreateRenderColorSurface(TextureID texture, int width, int height,
                                                                int samples, int, TextureDimension, int,
                                                                uint32_t flags)
{
    Record("CreateRenderColorSurface");
    RenderSurfaceBase* surface = ORVEX_NEW(RenderSurfaceBase, kMemGfxDevice)();
    surface->textureID = texture;
    surface->storeless = true;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->flags = flags;
    m_Surfaces.push_back(surface);
    return surface;
}

RenderSurfaceBase* RecordingGfxDevice::CreateRenderDepthSurface(TextureID texture, int width, int height,
                                                                int samples, TextureDimension dimension, int,
                                                                uint32_t flags)
{
    RenderSurfaceBase* surface = CreateRenderColorSurface(texture, width, height, samples, 1, dimension, 0, flags);
    log.back() = "CreateRenderDepthSurface";
    surface->colorSurface = false;
    return surface;
}

void RecordingGfxDevice::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    Record("DestroyRenderSurface");
    const auto found = std::find(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (surface == nullptr || found == m_Surfaces.end())
        return;
    m_Surfaces.erase(found);
    ORVEX_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
}

void RecordingGfxDevice::SetRenderTargets(const RenderTargetSetup& setup)
{
    Record("SetRenderTargets");
    if (!setup.SameTargets(m_Active))
        ++m_Stats.renderTargetChanges;
    m_Active = setup;
}

void RecordingGfxDevice::ResolveColorSurface(RenderSurfaceBase*, RenderSurfaceBase*)
{
    Record("ResolveColorSurface");
}

void RecordingGfxDevice::DiscardContents(RenderSurfaceBase*&)
{
    Record("DiscardContents");
}

RenderSurfaceBase* RecordingGfxDevice::GetActiveRenderColorSurface(int index) const
{
    return index >= 0 && index < RenderTargetSetup::kMaxColorTargets ? m_Active.color[index] : nullptr;
}

RenderSurfaceBase* RecordingGfxDevice::GetActiveRenderDepthSurface() const
{
    return m_Active.depth;
}

int RecordingGfxDevice::GetActiveRenderTargetCount() const
{
    return m_Active.colorCount;
}

void RecordingGfxDevice::SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask)
{
    Record("SetSurfaceFlags");
    if (surface != nullptr)
        surface->flags = (surface->flags & keepMask) | newFlags;
}

void RecordingGfxDevice::UploadTexture2D(TextureID, TextureDimension, const uint8_t*, size_t, int, int, int, int,
                                         uint32_t, int, TextureColorSpace)
{
    Record("UploadTexture2D");
}

void RecordingGfxDevice::UploadTextureSubData2D(TextureID, const uint8_t*, size_t, int, int, int, int, int, int,
                                                TextureColorSpace)
{
    Record("UploadTextureSubData2D");
}

void RecordingGfxDevice::UploadTextureCube(TextureID, const uint8_t*, size_t, size_t, int, int, int, uint32_t,
                                           TextureColorSpace)
{
    Record("UploadTextureCube");
}

void RecordingGfxDevice::UploadTexture3D(TextureID, const uint8_t*, size_t, int, int, int, int, int, uint32_t)
{
    Record("UploadTexture3D");
}

void RecordingGfxDevice::DeleteTexture(TextureID)
{
    Record("DeleteTexture");
}

bool RecordingGfxDevice::QueryDeviceFlag()
{
    return true;
}

void RecordingGfxDevice::BeginFrame()
{
    Record("BeginFrame");
    m_InsideFrame = true;
}

void RecordingGfxDevice::EndFrame()
{
    Record("EndFrame");
    m_InsideFrame = false;
}

void RecordingGfxDevice::PresentFrame()
{
    Record("PresentFrame");
    if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

bool RecordingGfxDevice::IsValidState()
{
    return true;
}

void RecordingGfxDevice::FinishRendering()
{
    Record("FinishRendering");
}

bool RecordingGfxDevice::CaptureScreenshot(int, int, int, int, uint8_t*)
{
    Record("CaptureScreenshot");
    return false;
}

bool RecordingGfxDevice::ReadbackImage(ImageRef&, int, int, int, int, int, int)
{
    Record("ReadbackImage");
    return false;
}

void RecordingGfxDevice::GrabIntoRenderTexture(RenderSurfaceBase*, RenderSurfaceBase*, int, int, int, int)
{
    Record("GrabIntoRenderTexture");
}

void RecordingGfxDevice::BeforeDrawCall()
{
    Record("BeforeDrawCall");
}

void RecordingGfxDevice::RecreateAfterContextLoss()
{
    Record("RecreateAfterContextLoss");
}

DynamicVBO* RecordingGfxDevice::CreateDynamicVBO()
{
    Record("CreateDynamicVBO");
    return nullptr;
}
}
