/*
 * Runs the engine's graphics device on OpenGL ES or desktop GL: it starts the device and tears it
 * down, switches between GL contexts, and turns engine calls on buffers, textures and render
 * surfaces into GL objects. Init comes before GL work, because it sets up the entry points,
 * publishes the shared device state and activates the main context. Render targets are first
 * recorded as pending and bound later, so code that needs the real framebuffer applies them
 * beforehand. The caches mirror what GL has bound, so a plugin event, a context switch or a loss
 * is followed by a reset. Hooks from the platform shell replace the built-in context and present
 * steps where they are set.
 */
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include <algorithm>
#include <cstring>

#include "Platform/Graphics/EAGL.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/FixedFunctionGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/PresentBlitter.h"
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Copied in whole by SetGLESShellCalls. Each pointer is tested before its call, so the shell may
// leave hooks null; what happens then differs per hook, from using the current EAGL context to
// doing nothing.
GLESShellCalls g_ShellCalls;
// Not owned: it points at the m_State inside the running device, so it must not outlive that
// device.
GLESDeviceState* g_DeviceState = nullptr;

// Without a hook nothing is created here and the argument is ignored: the call succeeds only if a
// context was made current beforehand.
bool Shell_CreateMasterGraphicsContext(int renderingInterface)
{
    if (g_ShellCalls.createMasterGraphicsContext != nullptr)
        return g_ShellCalls.createMasterGraphicsContext(renderingInterface);
    return orvex::gfx::EAGLContext::GetCurrentContext() != nullptr;
}

// Tests ES 2 and then the desktop levels; whatever is left counts as ES 3.x, so kGLES30 and
// kGLES31 share one renderer kind.
GfxDeviceRenderer RendererOfLevel(int level)
{
    if (level == kGLES20)
        return kGfxRendererOpenGLES20;
    if (IsGLCoreLevel(level))
        return kGfxRendererOpenGLCore;
    return kGfxRendererOpenGLES3x;
}
}

void SetGLESShellCalls(const GLESShellCalls& calls)
{
    g_ShellCalls = calls;
}

const GLESShellCalls& GetGLESShellCalls()
{
    return g_ShellCalls;
}

GLESDeviceState* GetGLESDeviceState()
{
    return g_DeviceState;
}

void SetGLESDeviceState(GLESDeviceState* state)
{
    g_DeviceState = state;
}

// Returns null when another renderer runs. The renderer test is what makes the static_cast below
// valid, and it works even before Init because the constructor already sets m_Renderer.
GfxDeviceGLES* GetGfxDeviceGLES()
{
    // Behind a threaded client (not threadable itself) the current device is
    // the client; the one that owns the context is the real device.
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && !device->IsThreadable())
        device = GetRealGfxDevicePtr();
    if (device == nullptr)
        return nullptr;
    const GfxDeviceRenderer renderer = device->GetRenderer();
    if (renderer != kGfxRendererOpenGLES20 && renderer != kGfxRendererOpenGLES3x &&
        renderer != kGfxRendererOpenGLCore)
        return nullptr;
    return static_cast<GfxDeviceGLES*>(device);
}

// Settles an automatic level from the selected API, then takes the ceiling from the same family.
// With kGfxAPIOpenGLES3 selected, level becomes kGLES30 and maxLevel kGLESLast; a desktop level
// gets kGLCoreLast instead.
GfxDevice* CreateGfxDeviceGLES(int level)
{
    if (level == kGfxDeviceLevelAutomatic)
    {
        switch (GetSelectedGraphicsAPI())
        {
        case kGfxAPIOpenGLES2: level = kGLES20; break;
        case kGfxAPIOpenGLES3: level = kGLES30; break;
        default: level = kGLESLast; break;
        }
    }
    const int maxLevel = IsGLESLevel(level) ? kGLESLast : kGLCoreLast;
    GfxDeviceGLES* device = ORVEX_NEW(GfxDeviceGLES, kMemGfxDevice)(level);
    // Init runs inside StartCurrentDevice, not here; the lambda copies both levels, so it does not
    // depend on this function's locals.
    return StartCurrentDevice(device, [level, maxLevel](GfxDeviceGLES& started) {
        return started.Init(level, maxLevel);
    });
}

// ---- the context set

void* const GLContextSet::kMainHandle = reinterpret_cast<void*>(1);

// Framebuffers and vertex arrays belong to one context, and GL deletes from whichever is current.
// So only the current context's objects are deleted; the others just drop their records, since
// their numbers could name live objects of the current one.
GLContextSet::~GLContextSet()
{
    for (auto& entry : m_Contexts)
    {
        GLContextState& context = *entry.second;
        if (entry.second.get() == m_Current)
        {
            context.renderTargets.ReleaseFramebuffers();
            m_Api.DeleteVertexArray(context.defaultVertexArray);
        }
        else
        {
            context.renderTargets.ClearFramebufferMap();
        }
    }
}

// Selects the record for a handle, making it on first use. The first context made becomes the main
// one, and from then on kMainHandle is an alias for it, whatever handle it was made under.
GLContextState& GLContextSet::Activate(void* handle)
{
    if (handle == kMainHandle && m_Main != nullptr)
    {
        m_Current = m_Main;
        // Stores the main context's own handle, not the alias, so a later call with that handle is
        // recognised as already current.
        m_CurrentHandle = m_MainHandle;
    }
    else if (handle != m_CurrentHandle || m_Current == nullptr)
    {
        // Also reached when the handle matches but no context is current, so a forgotten context
        // is looked up again instead of being used through a null pointer.
        auto found = m_Contexts.find(handle);
        if (found == m_Contexts.end())
        {
            std::unique_ptr<GLContextState> made(new GLContextState(m_Device, m_Api));
            const int level = m_Api.GetEffectiveLevel();
            // Desktop core GL cannot draw without a vertex array object, and the separate vertex
            // format calls of ES 3.1 refuse array 0. Each context needs its own, because vertex
            // arrays are not shared.
            if (level >= kGLES31 && (IsGLESLevel(level) || IsGLCoreLevel(level)))
                made->defaultVertexArray = m_Api.CreateVertexArray();
            found = m_Contexts.emplace(handle, std::move(made)).first;
            if (m_Main == nullptr)
            {
                m_Main = found->second.get();
                m_MainHandle = handle;
            }
        }
        m_Current = found->second.get();
        m_CurrentHandle = handle;
    }
    // Runs on every path, so activating the context that is already current still resets the API's
    // state and is not a no-op.
    m_Api.ResetState(m_Current->defaultVertexArray);
    return *m_Current;
}

// ---- creation and teardown

GfxDeviceGLES::GfxDeviceGLES(int level)
    : StateKeepingGfxDevice<GfxThreadableDevice>(kRenderSurfaceGLES),
      m_Contexts(new GLContextSet(*this, m_Api)),
      m_DetachedTargets(new RenderTargetStateGLES(*this, m_Api)),
      m_Level(level)
{
    // Known before Init: the shell makes surface records through the device
    // while it starts, and finds it by its renderer.
    m_Renderer = RendererOfLevel(level);
}

// Fails only when there is no context, before any global pointer is set; m_Initialised is then not
// set here, and the destructor tests it to skip the GL clean-up. The order below matters: the API
// is set up before state objects are made, and those exist before the first reset.
bool GfxDeviceGLES::Init(int level, int maxLevel)
{
    m_Level = level;
    // ES 2 asks the shell for interface 2; every other level, desktop ones included, asks for 3.
    if (!Shell_CreateMasterGraphicsContext(level == kGLES20 ? 2 : 3))
        return false;
    SetGLESDeviceState(&m_State);
    // An ES ceiling decides the reported renderer: starting at kGLES20 with a ceiling of kGLES30
    // reports ES 3.x. A desktop ceiling does so only below kGLCoreLast; with kGLCoreLast itself
    // the requested level decides.
    const bool maxDecides = (maxLevel >= kGLES20 && maxLevel <= kGLES31AEP) ||
                            (maxLevel >= kGLCoreFirst && maxLevel < kGLCoreLast);
    m_Renderer = RendererOfLevel(maxDecides ? maxLevel : level);

    m_Api.Init(level, maxLevel);
    m_Initialised = true;
    SetCurrentGLApi(&m_Api);
    m_State.api = &m_Api;
    // The API object receives a pointer into m_State, so both sides work on the same change bits
    // and no copy has to be kept in step.
    m_Api.SetTransformChangeBits(&m_State.transformChangeBits);
    // The maker that was installed before is kept so that the destructor can put it back.
    m_PreviousProgramMaker = SetGpuProgramMaker(kGpuProgramFamilyGLES, &MakeGlslGpuProgramGLES);

    // The state objects the resets fall back on exist before the first one.
    GfxDepthState noDepth;
    noDepth.depthWrite = 0;
    noDepth.depthFunc = kFuncDisabled;
    m_State.defaultDepth = GetDepthState(noDepth);
    GfxBlendState noColor;
    noColor.renderTargetWriteMask = 0;
    m_State.initialBlend = GetBlendState(noColor);

    SetActiveContext(GLContextSet::kMainHandle);
    // The version packs major and minor into tens and units: 31 prints as 3.1.
    const int version = m_Api.GetVersion();
    PrintConsole("OPENGL LOG: Creating OpenGL%s%d.%d graphics device\n", IsGLESLevel(level) ? " ES " : " ",
                 version / 10, version % 10);

    ResetStateObjects(true);
    for (GLuint& sampler : m_State.samplers)
        sampler = kGLNoObject;
    InvalidateState();

    m_UsesOpenGLTextureCoords = true;
    m_IsThreadable = true;
    m_UsesHalfTexelOffset = false;
    m_UserDepthBias = m_UserSlopeDepthBias = 0.0f;
    return true;
}

// GL objects go first, while the API and the contexts still exist, and the global pointers are
// cleared last. New clean-up that calls GL belongs after the m_Initialised test and before the
// contexts are released.
GfxDeviceGLES::~GfxDeviceGLES()
{
    ReleaseAuxiliaryBuffers();
    DestroyDynamicVBO();
    m_VertexDeclarations.Clear();
    if (!m_Initialised)
        return;  // no GL object was made
    SetGpuProgramMaker(kGpuProgramFamilyGLES, m_PreviousProgramMaker);
    ReleaseSkinningPrograms(m_Api, true);
    ReleaseFFPCaches(m_Api, true);
    DestroyComputeBuffers();
    // The pooled buffers are this context's objects.
    BufferPoolGLES::Get().FreeAll();
    m_ConstantBuffers.Clear(m_Api);
    if (GetGraphicsCaps().gles.hasSamplerObjects)
        for (GLuint& sampler : m_State.samplers)
            m_Api.DeleteSampler(sampler);
    // Surfaces made here with their own storage.
    for (RenderSurfaceBase* surface : m_Surfaces)
        DeleteSurfaceObjects(surface);
    m_Contexts.reset();
    if (g_ShellCalls.destroyPresentBlitter != nullptr)
        g_ShellCalls.destroyPresentBlitter();
    else
        PresentBlitter::Destroy();
    // Cleared only now, because DeleteSurfaceObjects above looks up the surfaces' texture names in
    // this map.
    TextureRecordMap::Clear();
    // Both global pointers are cleared only if they still refer to this device, so a device that
    // has taken over in the meantime keeps its own.
    if (GetGLESDeviceState() == &m_State)
        SetGLESDeviceState(nullptr);
    if (GetCurrentGLApi() == &m_Api)
        SetCurrentGLApi(nullptr);
}

// ---- contexts and state invalidation

RenderTargetStateGLES& GfxDeviceGLES::GetRenderTargetState() const
{
    if (GLContextState* context = m_Contexts->GetCurrent())
        return context->renderTargets;
    // Without a current context (after a loss) the main one stands in;
    // before the first context, a record that targets nothing.
    if (GLContextState* context = m_Contexts->GetMain())
        return context->renderTargets;
    return *m_DetachedTargets;
}

// The records are switched first, because the reset and GetRenderTargetState work on whichever
// context is current. The back buffer's surfaces are then taken from that context and published as
// the device's own.
void GfxDeviceGLES::SetActiveContext(void* context)
{
    GLContextState& state = m_Contexts->Activate(context);
    ResetDeviceState(false);
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    state.renderTargets.InitBackBuffer(0, color, depth);
    SetBackBufferColorSurface(color);
    SetBackBufferDepthSurface(depth);
}

// Call this whenever GL may no longer match the caches. It puts GL into a known state and makes
// the caches agree, so later settings are sent and not skipped as unchanged. The forgetting has to
// follow the reset, as the reset itself changes bindings.
void GfxDeviceGLES::InvalidateState()
{
    StateKeepingGfxDevice<GfxThreadableDevice>::InvalidateState();
    // 7 is 1 + 2 + 4, the world, view and projection bits together, so all the built-in matrices
    // are sent again.
    m_State.transformChangeBits = 7;
    ResetDeviceState(true);
    // The reset switched the scissor test off.
    m_ScissorEnabled = false;
    ApplyFrontFace();
    RenderTargetStateGLES& targets = GetRenderTargetState();
    targets.ForgetAppliedRects();
    // The reset bound framebuffer 0: the pending targets go to GL again.
    targets.ForgetApplied();
    ResetBuiltinVectors();
}

// Gives the fixed-function shader values neutral defaults. A scale and offset of (1, 1, 0, 0)
// leaves coordinates alone: 0.25 * 1 + 0 is still 0.25.
void GfxDeviceGLES::ResetBuiltinVectors()
{
    BuiltinParamValues& values = m_BuiltinParamValues;
    const Vector4f one(1, 1, 1, 1), zero(0, 0, 0, 0), scaleOffset(1, 1, 0, 0);
    // Relies on the enum order: every value from emission to shininess is overwritten, so a new
    // entry placed between them becomes one too.
    for (int i = kShaderVecGLESMaterialEmission; i <= kShaderVecGLESMaterialShininess; ++i)
        values.GetVector(i) = one;
    values.GetVector(kShaderVecGLESAlphaTestReference) = zero;
    values.GetVector(kShaderVecGLESFogColor) = zero;
    values.GetVector(kShaderVecGLESFogParams) = zero;
    values.GetVector(kShaderVecGLESFFColor) = one;
    for (int i = 0; i < 4; ++i)
    {
        // The four texture colours and the four scale-offset vectors must each be consecutive in
        // the enum for this indexing to hold.
        values.GetVector(kShaderVecGLESTextureEnvColor0 + i) = zero;
        values.GetVector(kShaderVecGLESTextureST0 + i) = scaleOffset;
    }
}

// A plugin draws into whatever framebuffer GL has bound, so targets that are still pending must be
// bound before it runs.
void GfxDeviceGLES::BeforePluginEvent()
{
    GetRenderTargetState().ApplyPendingTargets();
}

// The plugin may have changed any GL state behind the caches, so none of them is relied on
// afterwards.
void GfxDeviceGLES::AfterPluginEvent()
{
    InvalidateState();
}

void GfxDeviceGLES::FlushOptionalApiCommand()
{
    // The blend barrier of advanced blending without coherence.
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Coherent hardware orders overlapping advanced blends by itself, so the barrier is issued
    // only where that is lacking and the entry point was found.
    if (caps.hasBlendAdvanced && !caps.hasBlendAdvancedCoherent && m_Api.glBlendBarrier != nullptr)
        m_Api.glBlendBarrier();
}

// OpenGL ES has no such switch and would raise an error for the enum, so the request is dropped
// outside desktop GL.
void GfxDeviceGLES::SetLineSmooth(bool on)
{
    if (!IsGLCoreLevel(m_Api.GetEffectiveLevel()))
        return;
    if (on)
        m_Api.Enable(kGLLineSmooth);
    else
        m_Api.Disable(kGLLineSmooth);
}

// ---- frames

void GfxDeviceGLES::BeginFrame()
{
    m_InsideFrame = true;
    // The back buffer's first use in the frame clears or discards it.
    GetRenderTargetState().SetTargetsByKind(0, true);
}

// ---- buffers

IndexBuffer* GfxDeviceGLES::CreateIndexBuffer()
{
    IndexBufferGLES* buffer = ORVEX_NEW(IndexBufferGLES, kMemGfxDevice)();
    LinkIndexBuffer(buffer);
    return buffer;
}

void GfxDeviceGLES::UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    if (buffer != nullptr)
        static_cast<IndexBufferGLES*>(buffer)->Update(usage, mode, bytes, data);
}

// Returns null for a null buffer, so test the pointer before writing. EndIndexBufferWrite takes
// the number of bytes actually written, which may differ from the size requested here.
void* GfxDeviceGLES::BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes)
{
    return buffer != nullptr ? static_cast<IndexBufferGLES*>(buffer)->BeginWrite(offset, bytes) : nullptr;
}

void GfxDeviceGLES::EndIndexBufferWrite(IndexBuffer* buffer, size_t bytesWritten)
{
    if (buffer != nullptr)
        static_cast<IndexBufferGLES*>(buffer)->EndWrite(bytesWritten);
}

void GfxDeviceGLES::DeleteIndexBuffer(IndexBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // Unlinked before the delete, so the device's list never holds a pointer to freed memory.
    UnlinkIndexBuffer(buffer);
    ORVEX_DELETE(static_cast<IndexBufferGLES*>(buffer), kMemGfxDevice);
}

VertexBuffer* GfxDeviceGLES::CreateVertexBuffer()
{
    VertexBufferGLES* buffer = ORVEX_NEW(VertexBufferGLES, kMemGfxDevice)();
    LinkVertexBuffer(buffer);
    return buffer;
}

void GfxDeviceGLES::UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    if (buffer != nullptr)
        static_cast<VertexBufferGLES*>(buffer)->Update(usage, mode, bytes, data);
}

void* GfxDeviceGLES::BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes)
{
    return buffer != nullptr ? static_cast<VertexBufferGLES*>(buffer)->BeginWrite(offset, bytes) : nullptr;
}

void GfxDeviceGLES::EndVertexBufferWrite(VertexBuffer* buffer, size_t bytesWritten)
{
    if (buffer != nullptr)
        static_cast<VertexBufferGLES*>(buffer)->EndWrite(bytesWritten);
}

// Returns null where transform feedback is unavailable. The update, skin and delete calls all
// ignore a null pose buffer, so callers can pass the result on untested.
GPUSkinPoseBuffer* GfxDeviceGLES::CreateGPUSkinPoseBuffer()
{
    if (!GetGraphicsCaps().hasTransformFeedback)
        return nullptr;
    return ORVEX_NEW(TransformFeedbackSkinPoseBuffer, kMemGfxDevice)();
}

void GfxDeviceGLES::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer)
{
    if (poseBuffer == nullptr)
        return;
    // Queued skinning may still refer to this pose buffer, so it is taken out of the queue before
    // the memory goes.
    ForgetQueuedSkinning(poseBuffer);
    ORVEX_DELETE(static_cast<TransformFeedbackSkinPoseBuffer*>(poseBuffer), kMemGfxDevice);
}

void GfxDeviceGLES::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, const Matrix4x4f* poses, int boneCount)
{
    if (poseBuffer != nullptr)
        static_cast<TransformFeedbackSkinPoseBuffer*>(poseBuffer)->Update(*this, poses, boneCount);
}

// Only queues the work. The pose buffer has to stay alive until the queue has run, or be removed
// through DeleteGPUSkinPoseBuffer, which also clears it from the queue.
void GfxDeviceGLES::SkinOnGPU(const GfxSkinningInfo& skinning, GPUSkinPoseBuffer* poseBuffer)
{
    if (poseBuffer != nullptr)
        QueueTransformFeedbackSkinning(*this, m_Api, skinning, *static_cast<TransformFeedbackSkinPoseBuffer*>(poseBuffer));
}

bool GfxDeviceGLES::CanHoldSkinPose(int boneCount) const
{
    // The bone count is first turned into a buffer capacity, and the method is chosen for that; a
    // negative kind means that none can hold it.
    return ChooseTFMethodKind(SkinPoseCapacity(boneCount)) >= 0;
}

void GfxDeviceGLES::DeleteVertexBuffer(VertexBuffer* buffer)
{
    // Skinning that is still queued may refer to this buffer, so it is forgotten before the buffer
    // is freed.
    ForgetQueuedSkinning(buffer);
    if (buffer == nullptr)
        return;
    UnlinkVertexBuffer(buffer);
    ORVEX_DELETE(static_cast<VertexBufferGLES*>(buffer), kMemGfxDevice);
}

// Ends on the back buffer whether or not the invalidation runs. Depth and stencil are not needed
// after the frame, and saying so spares tile-based GPUs from writing them to memory; colour is
// left out of the list because it is still to be presented.
void GfxDeviceGLES::EndFrame()
{
    RenderTargetStateGLES& targets = GetRenderTargetState();
    if (GetGraphicsCaps().gles.hasInvalidateFramebuffer && m_Api.glInvalidateFramebuffer != nullptr)
    {
        // The invalidation acts on the bound framebuffer, so the back buffer is selected and
        // really bound first.
        targets.SetTargetsByKind(0, false);
        targets.ApplyPendingTargets();
        // Framebuffer 0 takes the plain depth and stencil names, a framebuffer object the
        // attachment names. The wrong set raises a GL error and invalidates nothing.
        const bool system = targets.GetBoundFramebuffer() == 0;
        const GLenum attachments[] = {GLenum(system ? GL_DEPTH_EXT : GL_DEPTH_ATTACHMENT),
                                      GLenum(system ? GL_STENCIL_EXT : GL_STENCIL_ATTACHMENT)};
        m_Api.glInvalidateFramebuffer(m_Api.GetFramebufferTarget(0), 2, attachments);
    }
    targets.SetTargetsByKind(0, false);
    BufferPoolGLES::Get().AdvanceFrame();
    m_InsideFrame = false;
}

// The shell's hook wins over the engine's present hook, which is given the frame statistics. With
// neither set, nothing is presented here.
void GfxDeviceGLES::PresentFrame()
{
    if (g_ShellCalls.presentFrame != nullptr)
        g_ShellCalls.presentFrame();
    else if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

bool GfxDeviceGLES::IsValidState()
{
    // Without a hook the context counts as valid.
    return g_ShellCalls.isGLContextValid == nullptr || g_ShellCalls.isGLContextValid();
}

// Always reports success. lost stays false unless the hook sets it, and the caches are reset even
// when nothing was lost.
bool GfxDeviceGLES::HandleInvalidState()
{
    bool lost = false;
    if (g_ShellCalls.isDeviceLost != nullptr)
        g_ShellCalls.isDeviceLost(&lost);
    if (lost)
        OnDeviceLost();
    InvalidateState();
    GetRenderTargetState().ForgetAppliedRects();
    return true;
}

// Drops what refers to the old context's objects and leaves no context current, so
// GetRenderTargetState falls back on the main one until SetActiveContext runs. Engine resources
// are not rebuilt here; RecreateAfterContextLoss does that.
void GfxDeviceGLES::OnDeviceLost()
{
    DestroyDynamicVBO();
    BufferPoolGLES::Get().FreeAll();
    // Their GL objects went with the context: forgotten, never deleted (the
    // names may be the new context's).
    ReleaseSkinningPrograms(m_Api, false);
    // false forgets the objects, where the destructor passes true to delete them.
    ReleaseFFPCaches(m_Api, false);
    m_ConstantBuffers.Forget();
    // Their storage went with the context; binding it would name whatever
    // the new context gives that name.
    DestroyComputeBuffers();
    m_Contexts->ForEach([this](GLContextState& context, bool current) {
        if (current)
            context.renderTargets.ReleaseFramebuffers();
        else
            context.renderTargets.ClearFramebufferMap();
        m_Api.BindVertexArray(context.defaultVertexArray);
    });
    m_Contexts->ForgetCurrent();
    InvalidateState();
}

void GfxDeviceGLES::RecreateAfterContextLoss()
{
    OnDeviceLost();
    // The main context draws again; the engine's objects are made anew.
    SetActiveContext(GLContextSet::kMainHandle);
    InvalidateState();
    // Comes last, since remaking resources needs an active context and caches that match it.
    ReloadResources(7);
}

void GfxDeviceGLES::FinishRendering()
{
    m_Api.glFinish();
}

void GfxDeviceGLES::AcquireThreadOwnership()
{
    if (g_ShellCalls.makeMasterContextCurrent != nullptr)
        g_ShellCalls.makeMasterContextCurrent();
}

// A GL context can be current on only one thread at a time, so the owner lets go here before
// another thread acquires it.
void GfxDeviceGLES::ReleaseThreadOwnership()
{
    if (g_ShellCalls.clearCurrentContext != nullptr)
        g_ShellCalls.clearCurrentContext();
    else
        orvex::gfx::EAGLContext::SetCurrentContext(nullptr);
}

// ---- textures

void GfxDeviceGLES::RegisterNativeTexture(TextureID texture, uint64_t nativeHandle)
{
    StateKeepingGfxDevice<GfxThreadableDevice>::RegisterNativeTexture(texture, nativeHandle);
    // ID 0 stands for no texture and gets no record.
    if (texture.m_ID == 0)
        return;
    GLESTexture& record = TextureRecordMap::Insert(texture);
    const GLuint name = static_cast<GLuint>(nativeHandle);
    // Registering the same ID again may change its GL name. If it goes from 5 to 9, units that
    // last bound 5 are reset, so the next bind reaches GL.
    if (record.name != name && record.name != 0)
        for (TextureUnitGLES& unit : m_State.textureUnits)
            if (unit.texture == record.name)
                unit.Reset();
    record.name = name;
    // Marks the GL object as owned by someone else: DeleteTexture then drops the record but never
    // deletes the object.
    record.external = true;
}

void GfxDeviceGLES::UnregisterNativeTexture(TextureID texture)
{
    StateKeepingGfxDevice<GfxThreadableDevice>::UnregisterNativeTexture(texture);
    const GLESTexture* record = TextureRecordMap::Find(texture);
    // Only external records are erased. A texture the device made keeps its record, which holds
    // the name needed to delete it later.
    if (record != nullptr && record->external)
        TextureRecordMap::Erase(texture);
}

// Unlike UnregisterNativeTexture this also resets the units that hold the name and erases the
// record whatever its external flag says. The GL object itself is left alone.
void GfxDeviceGLES::ForgetExternalTexture(TextureID texture)
{
    if (const GLESTexture* record = TextureRecordMap::Find(texture))
    {
        for (TextureUnitGLES& unit : m_State.textureUnits)
            if (unit.texture == record->name)
                unit.Reset();
        TextureRecordMap::Erase(texture);
    }
    StateKeepingGfxDevice<GfxThreadableDevice>::UnregisterNativeTexture(texture);
}

void GfxDeviceGLES::DeleteTexture(TextureID texture)
{
    GLESTexture* record = TextureRecordMap::Find(texture);
    if (record == nullptr)
    {
        StateKeepingGfxDevice<GfxThreadableDevice>::UnregisterNativeTexture(texture);
        return;
    }
    // Copied out of the record, which is gone after the erase below.
    GLuint name = record->name;
    const bool external = record->external;
    // GL may hand a deleted name to the next texture. A unit that still remembered it could take
    // the new texture for already bound, so those units are reset.
    for (TextureUnitGLES& unit : m_State.textureUnits)
        if (unit.texture == name)
            unit.Reset();
    if (!external && name != 0)
        m_Api.DeleteTextureObject(name);
    TextureRecordMap::Erase(texture);
    StateKeepingGfxDevice<GfxThreadableDevice>::UnregisterNativeTexture(texture);
}

void GfxDeviceGLES::SetTextureOnDevice(ShaderType, int unit, int, TextureID texture, TextureDimension dimension, float)
{
    // Valid units are 0 to 31; others are ignored, as they would index past textureUnits.
    if (unit < 0 || unit >= GLESDeviceState::kTextureUnitCount)
        return;
    GLuint name = 0;
    if (const GLESTexture* record = TextureRecordMap::Find(texture))
    {
        name = record->name;
        // Shaders' image writes reach the sampling at the draw's barriers.
        AddBarrierIfWritten(GetTextureWriteSerial(*this, texture), ComputeStateGLES::kBarrierTextureFetch);
    }
    else
    {
        // A texture without a record falls back on the native name that the base device knows.
        name = GetNativeTextureID(texture);
    }
    // Passes the unit's present sampler kind back in, so that changing the texture leaves the
    // sampler choice alone.
    BindTextureOnUnit(name, dimension, unit, m_State.textureUnits[unit].samplerKind);
}

void GfxDeviceGLES::SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                     TextureWrapMode wrap, int anisoLevel, bool hasMipMap, TextureColorSpace)
{
    if (texture.m_ID == 0)
        return;
    const GLuint name = TextureNameFor(texture, dimension);
    // Texture parameters go to the bound texture, so it takes over unit 0. No sampler object is
    // asked for, because one would override the texture's own filter and wrap modes.
    BindTextureOnUnit(name, dimension, 0, TextureUnitGLES::kSamplerNone);
    // Trilinear filtering of a texture without mipmaps would sample nothing.
    if (filter == kTexFilterTrilinear && !hasMipMap)
        filter = kTexFilterBilinear;
    m_Api.SetTextureSamplerState(dimension, filter, wrap, anisoLevel, hasMipMap);
}

// ---- render surfaces

namespace
{
// Sample counts and depths below 1 become 1, so a caller may pass 0 for a plain surface.
RenderSurfaceDesc DescOf(int width, int height, int samples, int depth, uint32_t flags)
{
    RenderSurfaceDesc desc;
    desc.width = width;
    desc.height = height;
    desc.samples = samples < 1 ? 1 : samples;
    desc.depth = depth < 1 ? 1 : depth;
    desc.flags = flags;
    return desc;
}
}

// Allocates a renderbuffer when the surface has no texture ID, and texture images otherwise. The
// format, size, samples, dimension and texture ID must be set on the surface beforehand. The
// texture is left bound on unit 0, and CreateRenderDepthSurface relies on that.
void GfxDeviceGLES::MakeSurfaceStorage(RenderSurfaceBase* surface, int depth)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GLuint internal = surface->glFormat;
    if (surface->textureID.m_ID == 0)
    {
        // An existing renderbuffer is kept, so calling this again does not leak one.
        if (surface->glRenderbuffer == 0)
            surface->glRenderbuffer = m_Api.CreateRenderbuffer(surface->samples, internal, surface->width,
                                                               surface->height);
        return;
    }
    const GLuint name = TextureNameFor(surface->textureID, surface->dimension);
    TextureRecordMap::Insert(surface->textureID).dimension = surface->dimension;
    BindTextureOnUnit(name, surface->dimension, 0, m_State.textureUnits[0].samplerKind);
    const GLenum target = m_Api.GetTextureTarget(surface->dimension);
    CreateTextureImages(surface->dimension, internal, surface->width, surface->height, depth,
                        (surface->flags & RenderSurfaceBase::kFlagMipChain) != 0, surface->samples);
    // GL's default minification filter expects mipmaps, and a texture with only its first level
    // would be incomplete and not sample properly. Bilinear without mipmaps avoids that; other
    // dimensions get no parameters here.
    if (surface->dimension == kTexDim2D)
    {
        const GLint clamp = static_cast<GLint>(m_Api.TranslateWrap(kTexWrapClamp));
        m_Api.glTexParameteri(target, GL_TEXTURE_WRAP_S, clamp);
        m_Api.glTexParameteri(target, GL_TEXTURE_WRAP_T, clamp);
        // The third wrap coordinate exists only with 3D textures; plain ES 2 rejects the enum.
        if (caps.has3DTextures)
            m_Api.glTexParameteri(target, GL_TEXTURE_WRAP_R, clamp);
        m_Api.glTexParameteri(target, GL_TEXTURE_MAG_FILTER,
                              static_cast<GLint>(m_Api.TranslateMagFilter(kTexFilterBilinear)));
        m_Api.glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                              static_cast<GLint>(m_Api.TranslateMinFilter(kTexFilterBilinear, false)));
    }
}

RenderSurfaceBase* GfxDeviceGLES::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                           int depth, TextureDimension dimension, int format,
                                                           uint32_t flags)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The record starts with one sample; the real count is set below, once it is known that the
    // surface gets storage.
    RenderSurfaceBase* surface = NewSurfaceRecord(true, DescOf(width, height, 1, depth, flags));
    if ((flags & RenderSurfaceBase::kFlagPlaceholder) != 0)
    {
        // A placeholder keeps this flag alone and returns before any GL object is made.
        surface->flags = RenderSurfaceBase::kFlagPlaceholder;
        return surface;
    }
    surface->storeless = false;
    // Brings the count between 1 and the device's limit: with a limit of 4, a request for 8 gives
    // 4 and 0 gives 1. A reported limit of 0 counts as 1.
    surface->samples = std::min(std::max(samples, 1), std::max(caps.maxAASamples, 1));
    surface->depth = depth < 1 ? 1 : depth;
    surface->dimension = dimension;
    surface->textureID = texture;
    GLuint internal = GetGLRenderTextureFormat(format);
    // The sRGB format replaces the requested one altogether, whatever its channel layout.
    if ((flags & RenderSurfaceBase::kFlagSRGB) != 0 && caps.gles.srgbAlphaInternalFormat != 0)
        internal = caps.gles.srgbAlphaInternalFormat;
    // A format with no GL equivalent comes back as 0 and falls back to RGBA8.
    surface->glFormat = internal != 0 ? internal : GLuint(GL_RGBA8);
    MakeSurfaceStorage(surface, surface->depth);
    return surface;
}

RenderSurfaceBase* GfxDeviceGLES::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                           TextureDimension dimension, int depthFormat,
                                                           uint32_t flags)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    RenderSurfaceBase* surface = NewSurfaceRecord(false, DescOf(width, height, 1, 1, flags));
    const GLuint internal = GetGLDepthFormat(depthFormat);
    // A depth format that translates to 0 is treated like a placeholder, but keeps the caller's
    // flags.
    if ((flags & RenderSurfaceBase::kFlagPlaceholder) != 0 || internal == 0)
    {
        // No depth buffer: size and kind only.
        if ((flags & RenderSurfaceBase::kFlagPlaceholder) != 0)
            surface->flags = RenderSurfaceBase::kFlagPlaceholder;
        return surface;
    }
    surface->storeless = false;
    surface->samples = std::min(std::max(samples, 1), std::max(caps.maxAASamples, 1));
    surface->dimension = dimension;
    surface->glFormat = internal;
    // Depth textures where the device samples them; a renderbuffer otherwise.
    if (texture.m_ID != 0 && caps.hasDepthRenderTextures && surface->samples == 1)
        surface->textureID = texture;
    // The texture ID decides the kind of storage: if it was left unset above, for example with 4
    // samples, this makes a renderbuffer.
    MakeSurfaceStorage(surface, 1);
    // A shadow map samples as a depth comparison (bound on unit 0 above).
    if (surface->textureID.m_ID != 0 && (flags & RenderSurfaceBase::kFlagShadowMap) != 0 &&
        (surface->samples < 2 || caps.gles.hasTextureMultisample))
    {
        const GLenum target = m_Api.GetTextureTarget(surface->dimension);
        // With the comparison on, a shader's shadow lookup yields 1 where its reference depth is
        // at most the stored depth, and 0 elsewhere.
        m_Api.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        m_Api.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    return surface;
}

// Storage of an external surface belongs to whoever made it and is left alone. The surface record
// stays allocated. A second call finds no texture record and a zero renderbuffer, so nothing is
// deleted twice.
void GfxDeviceGLES::DeleteSurfaceObjects(RenderSurfaceBase* surface)
{
    if (surface == nullptr || surface->external)
        return;
    if (surface->textureID.m_ID != 0)
    {
        if (GLESTexture* record = TextureRecordMap::Find(surface->textureID))
        {
            if (!record->external)
                m_Api.DeleteTextureObject(record->name);
            TextureRecordMap::Erase(surface->textureID);
        }
    }
    if (surface->glRenderbuffer != 0)
    {
        GLuint renderbuffer = surface->glRenderbuffer;
        m_Api.DeleteRenderbuffer(renderbuffer);
        surface->glRenderbuffer = 0;
    }
}

// Sets the caller's pointer to null. The GL part runs only for surfaces of this API on an
// initialised device.
void GfxDeviceGLES::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    if (surface == nullptr)
        return;
    // A record made before this device existed is forgotten and freed all
    // the same.
    UnlistSurface(surface);
    if (surface->api == kRenderSurfaceGLES && m_Initialised)
        GetRenderTargetState().DestroySurface(surface);
    // Targets that still name the surface are forgotten before its memory is freed, or they would
    // point at a dead record.
    ForgetTargetsOf(surface);
    ORVEX_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
}

void GfxDeviceGLES::SetRenderTargets(const RenderTargetSetup& setup)
{
    // Only the statistic depends on a real change; the setup is passed on every time, since its
    // actions may differ for the same targets.
    if (!setup.SameTargets(m_Active))
        ++m_Stats.renderTargetChanges;
    m_Active = setup;
    // The actions the caller took off the surfaces go back on them: the
    // render-target state reads them there when the targets are bound.
    for (int i = 0; i < setup.colorCount && i < RenderTargetSetup::kMaxColorTargets; ++i)
    {
        if (RenderSurfaceBase* surface = setup.color[i])
        {
            // An action of 0 leaves the surface's own action as it was.
            if (setup.colorLoadAction[i] != 0)
                surface->loadAction = setup.colorLoadAction[i];
            if (setup.colorStoreAction[i] != 0)
                surface->storeAction = setup.colorStoreAction[i];
        }
    }
    if (setup.depth != nullptr)
    {
        if (setup.depthLoadAction != 0)
            setup.depth->loadAction = setup.depthLoadAction;
        if (setup.depthStoreAction != 0)
            setup.depth->storeAction = setup.depthStoreAction;
    }
    // This only makes the targets pending; they reach GL when ApplyPendingTargets runs.
    GetRenderTargetState().SetTargets(setup);
}

void GfxDeviceGLES::DiscardContents(RenderSurfaceBase*& surface)
{
    GetRenderTargetState().DiscardSurfaceContents(surface);
}

RenderSurfaceBase* GfxDeviceGLES::GetActiveRenderColorSurface(int index) const
{
    // Reads the pending targets, so the answer follows the latest SetRenderTargets even before GL
    // has bound them. An index out of range gives null.
    const RenderTargetSetup& pending = GetRenderTargetState().GetPending();
    return index >= 0 && index < pending.colorCount && index < RenderTargetSetup::kMaxColorTargets
               ? pending.color[index]
               : nullptr;
}

RenderSurfaceBase* GfxDeviceGLES::GetActiveRenderDepthSurface() const
{
    return GetRenderTargetState().GetPending().depth;
}

int GfxDeviceGLES::GetActiveRenderTargetCount() const
{
    return GetRenderTargetState().GetPending().colorCount;
}

// Wraps GL storage made elsewhere, refreshing the existing record where possible. That pointer is
// passed by value and its record may be destroyed, so callers must continue with the returned one.
RenderSurfaceBase* GfxDeviceGLES::CreateRenderSurfaceGLES(RenderSurfaceBase* existing, bool color, uint32_t texture,
                                                          uint32_t renderbuffer, uint32_t format,
                                                          const RenderSurfaceDesc& desc)
{
    const bool wantsStorage = texture != 0 || renderbuffer != 0;
    RenderSurfaceBase* surface = existing;
    // A record of another kind (another device's, the other of colour and
    // depth, or storeless where storage is given) cannot be refreshed into
    // this one: keeping it would leave the engine drawing into nothing.
    if (surface != nullptr &&
        (surface->api != kRenderSurfaceGLES || surface->colorSurface != color || (surface->storeless && wantsStorage)))
    {
        DestroyRenderSurface(surface);
    }
    if (surface == nullptr)
    {
        surface = NewSurfaceRecord(color, desc);
        surface->storeless = !wantsStorage;
        surface->external = true;
    }
    surface->width = desc.width;
    surface->height = desc.height;
    surface->samples = desc.samples;
    surface->flags = desc.flags;
    // A storeless record carries only size, samples and flags, so there are no GL names to update.
    if (surface->storeless)
        return surface;
    // Framebuffers built on the old names are dropped before the names are overwritten, or they
    // would keep drawing into the old storage.
    if (surface->glTexture != texture || surface->glRenderbuffer != renderbuffer)
        GetRenderTargetState().ForgetFramebuffersOf(surface);
    surface->glTexture = texture;
    surface->glRenderbuffer = renderbuffer;
    surface->glFormat = format;
    if (color && texture != 0)
    {
        if (surface->textureID.m_ID == 0)
        {
            // Pre-increment makes the first ID 0x40000001. The counter is static, so devices share
            // it, and a refreshed surface keeps its ID while the GL name behind it changes.
            static uint32_t s_NextSurfaceTextureID = 0x40000000u;
            surface->textureID.m_ID = ++s_NextSurfaceTextureID;
        }
        RegisterNativeTexture(surface->textureID, texture);
    }
    return surface;
}

// Ties a ready-made framebuffer to a pair of surfaces. The setup must be built as in
// GetFramebufferOf, with one colour target or none when color is null, so that both describe the
// same pair alike.
void GfxDeviceGLES::RegisterFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer)
{
    RenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = color != nullptr ? 1 : 0;
    setup.depth = depth;
    GetRenderTargetState().RegisterFramebuffer(setup, framebuffer);
}

uint32_t GfxDeviceGLES::GetFramebufferOf(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    RenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = color != nullptr ? 1 : 0;
    setup.depth = depth;
    return GetRenderTargetState().GetFramebuffer(setup);
}

// A null colour surface leaves the back buffer as it is; a null depth is allowed.
void GfxDeviceGLES::SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (color == nullptr)
        return;
    RenderTargetStateGLES& targets = GetRenderTargetState();
    const GLuint framebuffer = GetFramebufferOf(color, depth);
    // Stands in for a missing depth surface as a storeless depth record. It is a local, so it
    // exists only until this function returns.
    RenderSurfaceBase noDepth;
    noDepth.colorSurface = false;
    noDepth.storeless = true;
    targets.SetBackBufferSurfaces(*color, depth != nullptr ? *depth : noDepth, framebuffer);
    // Publishes the render-target state's own back-buffer records, not the caller's pointers, so
    // the engine keeps the same surfaces when the shell brings another pair.
    SetBackBufferColorSurface(&RenderTargetStateGLES::BackBufferColor());
    SetBackBufferDepthSurface(&RenderTargetStateGLES::BackBufferDepth());
}

// ---- read-back

bool GfxDeviceGLES::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba)
{
    // rgba must hold width * height * 4 bytes: a 100 by 50 area needs 20000.
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    RenderTargetStateGLES& targets = GetRenderTargetState();
    targets.ApplyPendingTargets();
    // What is bound: at present time the shell's system pair, which holds the
    // finished frame.
    m_Api.BindFramebuffer(1, targets.GetBoundFramebuffer());
    // Empties the queue of earlier GL errors, so the check at the end reports only on this read.
    while (m_Api.glGetError() != GL_NO_ERROR)
    {
    }
    m_Api.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ReadRGBA8PixelsGLES(m_Api, left, bottom, width, height, rgba);
    return m_Api.glGetError() == GL_NO_ERROR;
}
