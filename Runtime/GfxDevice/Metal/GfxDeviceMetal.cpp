/*
 * Runs the Metal device's life outside drawing: start-up, frame boundaries, buffers, texture
 * binding and debug labels. The shell's hooks supply the screen, Metal device, queue and display
 * surfaces, and CreateGfxDeviceMetal fills the capabilities before it constructs the device.
 * Device and shell share one MetalContext, which holds the command buffer, the open encoder and
 * the back-buffer records. StartFrameMetal raises the frame number and prepares buffer and
 * targets, PresentFrame hands over to the present hook, and EndFrameMetal detaches the command
 * buffer for the shell to commit. What is bound is remembered to skip repeated work, so
 * InvalidateState must run whenever that memory may no longer match the encoder.
 */
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"

#include <algorithm>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Textures/DrawingHelpers.h"

namespace
{
// Every entry starts null, so each use below tests its hook first. Hooks that affect device
// creation must be in place before CreateGfxDeviceMetal runs.
MetalDeviceHooks g_MetalHooks;

// The order must match MetalDescriptorClass: the constructor uses one index for both this table
// and context.classes. A name added here needs its enum value at the same position.
const char* const kMetalDescriptorClassNames[kMTLDescriptorClassCount] = {
    "MTLDepthStencilDescriptor",
    "MTLStencilDescriptor",
    "MTLRenderPipelineDescriptor",
    "MTLRenderPipelineColorAttachmentDescriptor",
    "MTLRenderPassDescriptor",
    "MTLRenderPassAttachmentDescriptor",
    "MTLRenderPassColorAttachmentDescriptor",
    "MTLRenderPassDepthAttachmentDescriptor",
    "MTLRenderPassStencilAttachmentDescriptor",
    "MTLSamplerDescriptor",
    "MTLVertexDescriptor",
    "MTLVertexAttributeDescriptor",
    "MTLVertexBufferLayoutDescriptor",
    "MTLTextureDescriptor",
};

// The framework bundle stands in only when no hook is set. A hook that answers null is taken at
// its word, and the constructor then stores null for each class.
const orvex::metal::Bundle* MetalDevice_Bundle()
{
    return g_MetalHooks.metalBundle != nullptr ? g_MetalHooks.metalBundle() : orvex::metal::GetFrameworkBundle();
}

// Mostly switches things on, so whatever it does not mention keeps the value ResetGraphicsCaps
// gave it. The caller therefore resets the capabilities first.
void MetalDevice_FillCaps(const orvex::metal::Device& device)
{
    PrintConsole("Initializing Metal device caps\n");
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererString = device.GetName();
    caps.vendorString = "Apple";
    caps.driverString = caps.apiVersionString = caps.versionString = "Metal";
    caps.shaderLevel = 30;
    caps.defaultVertexChannelsMask = 0;
    caps.videoMemoryMB = static_cast<float>(CalculateMetalVideoMemoryMB(GetDevicePhysicalMemoryMB()));
    caps.maxLights = 8;
    caps.maxAnisoLevel = 16;
    caps.maxTextureImageUnits = caps.maxTextureUnitsSecondary = caps.maxTextureUnits = 16;
    caps.maxTextureSize = caps.maxCubeMapSize = caps.maxRenderTextureSize = 4096;
    caps.maxRenderTargets = 4;
    caps.hasAnisotropicFiltering = caps.hasTextureLodBias = caps.hasTextureMaxLevel = caps.hasMultiSample = true;
    caps.hasBlendColorFactors = caps.hasSeparateAlphaBlend = caps.hasBlendSub = caps.hasBlendMinMax = true;
    caps.has3DTextures = true;
    caps.npotTextureLevel = caps.renderTextureLevel = 2;
    caps.renderTexturesSupported = caps.hasDepthStencilTextures = caps.hasPackedDepthStencil = true;
    caps.hasNativeShadowMap = caps.immediateUsesDynamicVBO = caps.hasHalfFloatVertex = true;
    // The ranges only ever set true; the pass further down then withdraws any format that
    // GetMetalTextureFormat cannot map, so a format needs both to be reported.
    for (int format = 0; format < kTextureFormatCount; ++format)
        if ((format >= 14 && format <= 20) || (format >= 30 && format <= 33) || (format >= 41 && format <= 47))
            caps.textureFormatSupported[format] = true;
    caps.textureFormatSupported[9] = false;
    // A format Metal has no pixel format for would upload to nothing.
    for (int format = 0; format < kTextureFormatCount; ++format)
        if (GetMetalTextureFormat(format, 0).pixelFormat == 0)
            caps.textureFormatSupported[format] = false;
    // Leaves formats 7, 9 and 10, and those from 20 up, as the reset left them.
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        if (format <= 6 || format == 8 || (format >= 11 && format <= 19))
            caps.renderTextureFormatSupported[format] = true;
    // What render textures and linear rendering read: multisampling up to 4,
    // sRGB targets, cube and mip-mapped targets.
    caps.maxAASamples = 4;
    // Bit n stands for n samples: 0x16 is 2 + 4 + 16, so bits 1, 2 and 4 are set.
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        caps.renderTextureSampleMask[format] = caps.renderTextureSampleMaskSRGB[format] = 0x16;  // 1, 2, 4
    for (uint32_t& mask : caps.depthFormatSampleMask)
        mask = 0x16;
    caps.hasSRGBReadWrite = true;
    caps.hasRenderToCubemap = true;
    caps.hasRenderTextureMipmaps = true;
}

// The completion handler: one store of the frame number, on the GPU's thread.
void MetalDevice_StoreCompleted(uint32_t frame)
{
    // The release order lets a thread that loads this number with acquire also see what was
    // written before the store. Nothing else in the context may be touched here, as the rest
    // belongs to the rendering thread.
    GetMetalContext().completedFrame.store(static_cast<int32_t>(frame), std::memory_order_release);
}
}

void SetMetalDeviceHooks(const MetalDeviceHooks& hooks)
{
    // The whole struct is replaced, so an entry left null in the new set removes the earlier hook.
    g_MetalHooks = hooks;
}

const MetalDeviceHooks& GetMetalDeviceHooks()
{
    return g_MetalHooks;
}

// Built on first call and kept until the process ends, so it outlives any device. That is why the
// constructor resets its fields and the destructor empties them by hand.
MetalContext& GetMetalContext()
{
    static MetalContext context;
    return context;
}

// Rounds up to a power of two and takes a quarter: 1000 becomes 1024 and gives 256, while exactly
// 1024 is not doubled and also gives 256. Inputs of 1 and 2 give 0, as does anything not positive.
int CalculateMetalVideoMemoryMB(int systemMemoryMB)
{
    if (systemMemoryMB <= 0)
        return 0;
    // 64 bits wide, because for an input above 2^30 the doubling reaches 2^31, which does not fit
    // an int.
    int64_t power = 1;
    while (power < systemMemoryMB)
        power <<= 1;
    return static_cast<int>(power >> 2);
}

// The renderer is compared before the cast because the current device may be of another kind;
// callers must handle null.
GfxDeviceMetal* GetGfxDeviceMetal()
{
    GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr && device->GetRenderer() == kGfxRendererMetal ? static_cast<GfxDeviceMetal*>(device)
                                                                           : nullptr;
}

// The screen hook comes first because it also starts rendering on the display, before the Metal
// device is asked for. Without that hook the size stays 0 x 0, and the cameras get that rectangle.
GfxDevice* CreateGfxDeviceMetal()
{
    int width = 0, height = 0;
    if (g_MetalHooks.screenSizeAndInitRendering != nullptr)
        g_MetalHooks.screenSizeAndInitRendering(&width, &height);
    PrintConsole("Init: screen size %ix%i\n", width, height);
    if (CameraRegistry* cameras = GetCameraRegistry())
        cameras->SetWindowRect(Rectf(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)));
    orvex::metal::Device* device = g_MetalHooks.metalDevice != nullptr ? g_MetalHooks.metalDevice()
                                                                        : orvex::metal::CreateSystemDefaultDevice();
    if (device == nullptr)
        return nullptr;
    // Reached only with a Metal device in hand, so a failed creation leaves the existing
    // capabilities untouched.
    ResetGraphicsCaps();
    MetalDevice_FillCaps(*device);
    return ORVEX_NEW(GfxDeviceMetal, kMemGfxDevice)(device);
}

GfxDeviceMetal::GfxDeviceMetal(orvex::metal::Device* device)
    : StateKeepingGfxDevice<GfxThreadableDevice>(kRenderSurfaceMetal), m_Device(device),
      m_Samplers(device, nullptr)
{
    // The id a unit holds is not bound again: the base answers those calls.
    m_BoundTextureFastPath = true;
    // The context may still hold a former device's values, so its fields are set again before
    // anything below reads them.
    MetalContext& context = GetMetalContext();
    const orvex::metal::Bundle* bundle = MetalDevice_Bundle();
    // A missing bundle gives null classes instead of stopping here; MetalContext::New then yields
    // null descriptors.
    for (int i = 0; i < kMTLDescriptorClassCount; ++i)
        context.classes[i] = bundle != nullptr ? bundle->ClassNamed(kMetalDescriptorClassNames[i]) : nullptr;
    // The initialiser list could only pass a null class, since the lookup had not run yet. The
    // cache is rebuilt now that the sampler class is known.
    m_Samplers = SamplerStateCache(device, context.classes[kMTLSamplerDescriptor]);
    context.device = device;
    context.commandQueue = nullptr;
    context.commandBuffer.reset();
    context.renderEncoder.reset();
    context.activeTargets = RenderTargetSetup();
    context.encoderState = MetalContext::kTargetsSet;
    // Both records start as placeholders. Later frames copy the display's surfaces into these same
    // objects, so the two back-buffer pointers stay valid while the contents change.
    RenderSurfaceDesc empty;
    empty.backBuffer = true;
    InitRenderSurfaceMetal(&context.backBufferColor, true, TextureID(), RenderSurfaceBase::kFlagPlaceholder, empty);
    InitRenderSurfaceMetal(&context.backBufferDepth, false, TextureID(), RenderSurfaceBase::kFlagPlaceholder, empty);
    m_BackBufferColor = &context.backBufferColor;
    m_BackBufferDepth = &context.backBufferDepth;

    InvalidateState();
    ResetFrameStats();
    m_Renderer = kGfxRendererMetal;
    m_UsesOpenGLTextureCoords = false;
    m_UsesHalfTexelOffset = false;
    m_IsThreadable = true;
    m_UserDepthBias = m_UserSlopeDepthBias = 0.0f;
    m_DeviceIntSetting = -1;
    m_UserBackfaceMode = false;
    m_DeviceConstructionSetting = 2;
    // The frame counter starts at 0, so -1 makes the first BeginFrame fetch the display surfaces
    // even if StartFrameMetal has not run.
    m_SurfacesFrame = -1;
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    m_DefaultAttributeBuffer = m_Device->NewBuffer(ones, sizeof(ones), 0);
    m_DefaultAttributeBuffer->SetLabel("DefaultAttributes");
    m_ConstantBuffers.ResetRing();
    m_ConstantBuffers.SetDevice(m_Device);
    m_ConstantBuffers.BeginConstantFrame();
    // The maker that was registered before is kept so that the destructor can put it back.
    m_PreviousProgramMaker = SetGpuProgramMaker(kGpuProgramFamilyMetal, GetMetalGpuProgramMaker());
}

// Restores the program maker, then lets go of the device's own objects, and last clears the shared
// context, which would otherwise keep Metal objects and a device pointer beyond this device's
// life.
GfxDeviceMetal::~GfxDeviceMetal()
{
    SetGpuProgramMaker(kGpuProgramFamilyMetal, m_PreviousProgramMaker);
    ReleaseAuxiliaryBuffers();
    DestroyDynamicVBO();
    m_VertexDeclarations.Clear();
    m_Samplers.Clear();
    m_DefaultAttributeBuffer.reset();
    m_ConstantBuffers.ResetRing();
    m_CurrentPipeline.reset();
    m_PipelineCache.clear();
    m_DepthStencilCache.clear();
    // Holds only surfaces made by the Create calls and not yet destroyed. The back-buffer records
    // are members of the context and must not be deleted here.
    for (RenderSurfaceMetal* surface : m_OwnSurfaces)
        ORVEX_DELETE(surface, kMemGfxDevice);
    MetalContext& context = GetMetalContext();
    context.renderEncoder.reset();
    context.commandBuffer.reset();
    context.activeTargets = RenderTargetSetup();
    context.backBufferColor.SetTextures(nullptr, nullptr);
    context.backBufferDepth.SetTextures(nullptr, nullptr);
    context.device = nullptr;
    context.commandQueue = nullptr;
    // Cleared only if it still points at the context's record; a pointer set to another surface is
    // left alone.
    if (m_BackBufferColor == &context.backBufferColor)
        m_BackBufferColor = nullptr;
    if (m_BackBufferDepth == &context.backBufferDepth)
        m_BackBufferDepth = nullptr;
}

void GfxDeviceMetal::InvalidateState()
{
    // The base state is not reset.
    m_RasterDirty = m_DepthStencilDirty = true;
    // The ids in m_BoundTextures are kept, so setting the same id again would still return early.
    // This flag is what gets those textures bound again.
    m_TexturesDirty = true;
    for (int j = 0; j < 4; ++j)
    {
        // An offset of -1 matches no real offset, so the next comparison fails for each stream,
        // even for one at offset 0.
        m_BoundStreamBuffers[j] = nullptr;
        m_BoundStreamOffsets[j] = -1;
    }
    m_CurrentPipeline.reset();
    m_StencilRef = -1;
    ResetFixedFunctionStages();
}

// ---- frames

void GfxDeviceMetal::EnsureCommandBuffer()
{
    // May be called repeatedly within a frame: a command buffer that already exists is kept, and a
    // new one is made only after EndFrameMetal has taken the last.
    MetalContext& context = GetMetalContext();
    orvex::metal::CommandQueue* queue = g_MetalHooks.commandQueue != nullptr ? g_MetalHooks.commandQueue() : nullptr;
    // Without a display queue the device draws on a queue of its own.
    static orvex::metal::CommandQueueRef s_OwnQueue;
    // A hook that returns null is treated like a missing hook. If no queue can be had at all,
    // commandBuffer stays null.
    if (queue == nullptr)
    {
        if (s_OwnQueue == nullptr && m_Device != nullptr)
            s_OwnQueue = m_Device->NewCommandQueue();
        queue = s_OwnQueue.get();
    }
    context.commandQueue = queue;
    if (context.commandBuffer == nullptr && queue != nullptr)
        context.commandBuffer = queue->MakeCommandBuffer();
}

void GfxDeviceMetal::BeginFrame()
{
    MetalContext& context = GetMetalContext();
    const int32_t frame = static_cast<int32_t>(context.frameNumber.load());
    // BeginFrame can run several times for one frame number; the display's surfaces are fetched
    // only on the first. StartFrameMetal raises the number and so opens the way for the next
    // fetch.
    if (m_SurfacesFrame != frame)
    {
        // Must precede the copies below, since it is what readies the drawables and the records
        // they read.
        if (g_MetalHooks.startFrameRendering != nullptr)
            g_MetalHooks.startFrameRendering();
        context.backBufferColor.CopyFrom(
            g_MetalHooks.mainDisplayColorSurface != nullptr ? g_MetalHooks.mainDisplayColorSurface() : nullptr);
        context.backBufferDepth.CopyFrom(
            g_MetalHooks.mainDisplayDepthSurface != nullptr ? g_MetalHooks.mainDisplayDepthSurface() : nullptr);
        // Set after both copies, so the mark holds whatever the copied records carried.
        context.backBufferColor.isBackBuffer = context.backBufferDepth.isBackBuffer = true;
        m_SurfacesFrame = frame;
    }
    m_InsideFrame = true;
    EnsureCommandBuffer();
}

// The open pass is closed first, because Metal accepts neither a new encoder nor a commit while
// one is still encoding.
void GfxDeviceMetal::PresentFrame()
{
    EndRenderPass();
    OrvexFrameStats frame;
    const GfxDevice* current = GetGfxDevicePtr();
    // Statistics come from the current device, which need not be this one; m_Stats serves only
    // when there is none.
    FillOrvexFrameStats(g_MetalHooks.frameTimings != nullptr ? g_MetalHooks.frameTimings() : nullptr,
                        current != nullptr ? current->GetFrameStats() : m_Stats, frame);
    // The shell's hook takes precedence, and the general present hook runs only without it.
    if (g_MetalHooks.present != nullptr)
        g_MetalHooks.present(frame);
    else if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
    // The hook may have drawn with state of its own, so nothing remembered as bound can be relied
    // on afterwards.
    InvalidateState();
}

// The reference is to the live slot, which EndFrameMetal empties. Copy it to hold the buffer
// longer, and expect null between frames.
const orvex::metal::CommandBufferRef& GetCurrentMetalCommandBuffer()
{
    return GetMetalContext().commandBuffer;
}

void StartFrameMetal(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (device == nullptr)
        return;
    MetalContext& context = GetMetalContext();
    // Raised before anything else, so that all work of this frame, including the completion
    // handler, carries the new number.
    context.frameNumber.fetch_add(1, std::memory_order_seq_cst);
    device->m_ConstantBuffers.BeginConstantFrame();
    device->EnsureCommandBuffer();
    SetBackBufferSurfacesMetal(color, depth);
    // Follows the copy of the records, so a load action brought along by them cannot replace it.
    context.backBufferColor.loadAction = context.backBufferDepth.loadAction = 2;
    RenderSurfaceBase* colors[1] = {&context.backBufferColor};
    SetRenderTargetsFromSurfaces(*device, 1, colors, &context.backBufferDepth, 0, -1, 0);
}

orvex::metal::CommandBufferRef EndFrameMetal()
{
    MetalContext& context = GetMetalContext();
    // A pass left open would fail the commit: it ends here.
    if (context.renderEncoder != nullptr)
    {
        context.renderEncoder->EndEncoding();
        context.renderEncoder.reset();
        context.encoderState = MetalContext::kPassEnded;
    }
    // Moving the buffer out leaves the slot empty, which is what makes the next
    // EnsureCommandBuffer create a fresh one.
    orvex::metal::CommandBufferRef buffer = std::move(context.commandBuffer);
    context.commandBuffer = nullptr;
    if (buffer != nullptr)
    {
        // Captured by value, as the counter may have moved on by the time the GPU finishes: the
        // buffer of frame 7 still reports 7 after frame 8 has begun. Metal requires the handler to
        // be added before the commit, hence here.
        const uint32_t frame = context.frameNumber.load();
        buffer->AddCompletedHandler([frame] { MetalDevice_StoreCompleted(frame); });
    }
    return buffer;
}

void SetBackBufferSurfacesMetal(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    MetalContext& context = GetMetalContext();
    context.backBufferColor.CopyFrom(color);
    context.backBufferDepth.CopyFrom(depth);
    context.backBufferColor.isBackBuffer = context.backBufferDepth.isBackBuffer = true;
    // Stated outright so that each record keeps its role whatever was copied into it.
    context.backBufferColor.colorSurface = true;
    context.backBufferDepth.colorSurface = false;
}

// ---- buffers

IndexBuffer* GfxDeviceMetal::CreateIndexBuffer()
{
    IndexBufferMetal* buffer = ORVEX_NEW(IndexBufferMetal, kMemGfxDevice)();
    LinkIndexBuffer(buffer);
    return buffer;
}

void GfxDeviceMetal::UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    if (buffer == nullptr)
        return;
    // Fill runs even without data, which sets up the buffer for a later write; only calls that
    // bring data are counted as writes.
    static_cast<IndexBufferMetal*>(buffer)->Fill(*m_Device, usage, mode, data, bytes);
    if (data != nullptr)
    {
        ++m_Stats.bufferWrites;
        m_Stats.bufferWriteBytes += static_cast<int32_t>(bytes);
    }
}

// Returns a pointer straight into the storage, which is why EndIndexBufferWrite has nothing to do.
// The requested size is ignored, so the caller must stay within the buffer. With 256 bytes of
// storage, offset 255 is accepted and 256 gives null.
void* GfxDeviceMetal::BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t)
{
    if (buffer == nullptr)
        return nullptr;
    IndexBufferMetal* metal = static_cast<IndexBufferMetal*>(buffer);
    // An offset past the storage maps (and counts) nothing.
    if (metal->GetStorage() == nullptr || offset >= metal->GetStorage()->GetLength())
        return nullptr;
    ++m_Stats.bufferWrites;
    // Counts the whole buffer, not the part asked for.
    m_Stats.bufferWriteBytes += static_cast<int32_t>(metal->GetBufferSize());
    return metal->GetStorage()->GetContents() + offset;
}

template<class Buffer>
void GfxDeviceMetal::DeleteBuffer(Buffer* buffer)
{
    if (buffer != nullptr)
        ORVEX_DELETE(buffer, kMemGfxDevice);
}

void GfxDeviceMetal::DeleteIndexBuffer(IndexBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // Undoes the link made by CreateIndexBuffer, and must happen while the object still exists.
    UnlinkIndexBuffer(buffer);
    DeleteBuffer(static_cast<IndexBufferMetal*>(buffer));
}

VertexBuffer* GfxDeviceMetal::CreateVertexBuffer()
{
    VertexBufferMetal* buffer = ORVEX_NEW(VertexBufferMetal, kMemGfxDevice)();
    LinkVertexBuffer(buffer);
    return buffer;
}

void GfxDeviceMetal::UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    if (buffer == nullptr)
        return;
    static_cast<VertexBufferMetal*>(buffer)->Fill(*m_Device, usage, mode, data, bytes);
    if (data != nullptr)
    {
        // Whole uploads have vertex counters of their own, while writes through
        // BeginVertexBufferWrite go into the counters shared with index buffers.
        ++m_Stats.vertexBufferUploads;
        m_Stats.vertexBufferUploadBytes += static_cast<int32_t>(bytes);
    }
}

void* GfxDeviceMetal::BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t)
{
    if (buffer == nullptr)
        return nullptr;
    VertexBufferMetal* metal = static_cast<VertexBufferMetal*>(buffer);
    if (metal->GetStorage() == nullptr || offset >= metal->GetStorage()->GetLength())
        return nullptr;
    ++m_Stats.bufferWrites;
    m_Stats.bufferWriteBytes += static_cast<int32_t>(metal->GetBufferSize());
    return metal->GetStorage()->GetContents() + offset;
}

void GfxDeviceMetal::DeleteVertexBuffer(VertexBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    UnlinkVertexBuffer(buffer);
    DeleteBuffer(static_cast<VertexBufferMetal*>(buffer));
}

VertexDeclaration* GfxDeviceMetal::GetVertexDeclaration(const ChannelInfo* channels)
{
    // Declarations come from the device's cache, which the destructor clears, so callers should
    // not hold one beyond the device.
    return channels != nullptr ? m_VertexDeclarations.GetVertexDeclaration(channels) : nullptr;
}

// ---- texture binding

void GfxDeviceMetal::SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension,
                                float)
{
    // The bound id returns at once: passes set their textures every draw.
    if (static_cast<unsigned>(stage) < kShaderTypeCount && static_cast<unsigned>(unit) < 32 &&
        m_BoundTextures[stage][unit] != texture)
        BindTexture(stage, unit, samplerUnit, texture);
}

// Expects the stage and unit to be in range already, as SetTextureOnDevice checks them; the array
// below is indexed without a test.
void GfxDeviceMetal::BindTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture)
{
    MetalContext& context = GetMetalContext();
    if (BindTextureAndSampler(m_Samplers, context.renderEncoder.get(), stage, unit, samplerUnit, texture))
    {
        // Recorded only when the bind succeeded. After a failure the old id remains, so the next
        // request for this texture tries again instead of returning early.
        m_BoundTextures[stage][unit] = texture;
        // Bound before a pass began: the pass binds it again.
        if (context.renderEncoder == nullptr)
            m_TexturesDirty = true;
    }
}

void GfxDeviceMetal::SetTextureParams(TextureID texture, TextureDimension, TextureFilterMode filter,
                                      TextureWrapMode wrap, int anisoLevel, bool hasMipMap, TextureColorSpace)
{
    MetalTextureEntry* entry = FindTextureEntry(texture);
    if (entry == nullptr)
        return;
    entry->filter = static_cast<uint8_t>(filter);
    entry->wrap = static_cast<uint8_t>(wrap);
    // The field is one byte: 300 is stored as 255 and -1 as 0, where a plain cast would wrap to 44
    // and 255.
    entry->anisotropy = static_cast<uint8_t>(std::clamp(anisoLevel, 0, 255));
    // Only bit 0 carries the mip-map mark; the others are preserved, so flags of 6 become 7 with
    // mip maps and stay 6 without.
    entry->flags = static_cast<uint8_t>((entry->flags & ~1u) | (hasMipMap ? 1u : 0u));
}

// ---- labels

void GfxDeviceMetal::SetTextureName(TextureID texture, const char* name)
{
    MetalTextureEntry* entry = FindTextureEntry(texture);
    if (entry != nullptr && entry->texture != nullptr && name != nullptr)
        entry->texture->SetLabel(name);
}

void GfxDeviceMetal::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    // The API is checked before the cast below, since a surface of another device has a different
    // layout.
    if (surface == nullptr || name == nullptr || surface->api != kRenderSurfaceMetal || IsPlaceholderSurface(surface))
        return;
    RenderSurfaceMetal* metal = static_cast<RenderSurfaceMetal*>(surface);
    if (metal->texture != nullptr)
        metal->texture->SetLabel(name);
    else if (metal->secondTexture != nullptr)
        metal->secondTexture->SetLabel(name);
}

void GfxDeviceMetal::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    // The label belongs to the storage, not the buffer object, so a name given before any storage
    // exists is dropped.
    if (buffer != nullptr && name != nullptr && static_cast<VertexBufferMetal*>(buffer)->GetStorage() != nullptr)
        static_cast<VertexBufferMetal*>(buffer)->GetStorage()->SetLabel(name);
}

void GfxDeviceMetal::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    if (buffer != nullptr && name != nullptr && static_cast<IndexBufferMetal*>(buffer)->GetStorage() != nullptr)
        static_cast<IndexBufferMetal*>(buffer)->GetStorage()->SetLabel(name);
}

void GfxDeviceMetal::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // Programs of another implementation are ignored, as the cast is valid only for Metal ones.
    if (program != nullptr && name != nullptr && program->implementation == GpuProgramMetal::kImplementationMetal)
        static_cast<GpuProgramMetal*>(program)->SetLabel(name);
}
