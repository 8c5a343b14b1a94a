#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/VectorKernels.h"

using namespace gfxcmd;

using namespace gfxclient;

namespace
{
std::atomic<int> g_ThreadingMode{0};

void WriteMatrix(CommandStreamBuffer& stream, uint32_t id, const Matrix4x4f& matrix)
{
    Write<uint32_t>(stream, id);
    if (void* target = stream.GetWriteDataPointer(64))
        std::memcpy(target, &matrix, 64);
}
} // namespace

void SetGfxThreadingMode(int mode)
{
    g_ThreadingMode.store(mode);
}

int GetGfxThreadingMode()
{
    return g_ThreadingMode.load();
}

GfxDeviceClient::GfxDeviceClient(bool threaded, bool noDevice, uint32_t ringSize)
    : m_Threaded(threaded), m_Serialize(threaded), m_CurrentStream(&m_MainStream)
{
    if (threaded)
    {
        m_MainStream.Create(CommandStreamBuffer::kModeThreaded, std::max(ringSize, kMinimumRingSize));
        m_SubmitInterval = m_MainStream.GetCurrentSize() / 4;
    }
    if (!noDevice)
        m_Worker = ORVEX_NEW(GfxDeviceWorker, kMemGfxThread)(4, &m_MainStream);
    m_BackColor = ORVEX_NEW(ClientRenderSurface, kMemGfxThread)();
    m_BackColor->colorSurface = true;
    m_BackColor->isBackBuffer = true;
    m_BackDepth = ORVEX_NEW(ClientRenderSurface, kMemGfxThread)();
    m_BackDepth->colorSurface = false;
    m_BackDepth->isBackBuffer = true;
    SetBackBufferColorSurface(m_BackColor);
    SetBackBufferDepthSurface(m_BackDepth);
    m_ActiveColor[0] = m_BackColor;
    m_ActiveDepth = m_BackDepth;
    m_World = m_View = m_Projection = m_DeviceProjection = m_ViewProjection = m_WorldView = Matrix4x4f::identity;
    if (noDevice)
    {
        m_UsesOpenGLTextureCoords = true;
        m_DeviceIntSetting = 1;
    }
}

bool GfxDeviceClient::StartWorker(GfxDeviceRenderer renderer, bool startThread, bool options)
{
    if (m_Worker == nullptr)
        return false;
    m_Real = m_Worker->Startup(renderer, startThread, options);
    if (m_Real == nullptr)
        return false;
    m_Renderer = m_Real->GetRenderer();
    m_UsesOpenGLTextureCoords = m_Real->UsesOpenGLTextureCoords();
    m_UsesHalfTexelOffset = m_Real->UsesHalfTexelOffset();
    m_DeviceIntSetting = m_Real->GetDeviceIntSetting();
    return true;
}

GfxDeviceClient::~GfxDeviceClient()
{
    DestroyDynamicVBO();
    // The base's own buffers are client records: deleted while the worker runs.
    ReleaseAuxiliaryBuffers();
    if (m_Threaded && m_Real != nullptr)
    {
        for (const PendingRelease& release : m_PendingReleases)
            WriteSharedRelease(release.data, release.texture);
        // Everything written before the quit has run once its reply comes.
        BeginCommand(kQuit);
        Submit();
        WaitForReply();
    }
    ORVEX_DELETE(m_BackColor, kMemGfxThread);
    ORVEX_DELETE(m_BackDepth, kMemGfxThread);
    if (m_Worker != nullptr)
        ORVEX_DELETE(m_Worker, kMemGfxThread);
    for (auto& entry : m_BlendStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
    for (auto& entry : m_DepthStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
    for (auto& entry : m_StencilStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
    for (auto& entry : m_RasterStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
}

void GfxDeviceClient::SubmitIfFull()
{
    // Pacing only (the ring publishes by itself before it waits): a long run
    // of commands that submit nothing reaches the worker a quarter of the
    // ring at a time, so that it works while the rest is written.
    if (m_CurrentStream == &m_MainStream && m_MainStream.GetWriteCount() - m_LastSubmitCount > m_SubmitInterval)
        Submit();
}

void GfxDeviceClient::WriteMatrixCommand(uint32_t id, const Matrix4x4f& matrix)
{
    SubmitIfFull();
    // The id and the matrix in one run when they fit before known room.
    if (uint8_t* target = Stream().TryGetWriteRun(4 + 64))
    {
        PrefetchForWrite(target);
        std::memcpy(target, &id, 4);
        std::memcpy(target + 4, &matrix, 64);
        return;
    }
    WriteMatrix(Stream(), id, matrix);
}

void GfxDeviceClient::WriteNameCommand(uint32_t id, uint64_t object, const char* name)
{
    SubmitIfFull();
    WriteName(Stream(), id, object, name);
}

void GfxDeviceClient::Submit()
{
    Stream().SubmitWrites();
    if (m_CurrentStream == &m_MainStream)
        m_LastSubmitCount = m_MainStream.GetWriteCount();
}

void GfxDeviceClient::BeginCommand(uint32_t id)
{
    SubmitIfFull();
    if (void* target = Stream().GetWriteDataPointer(4))
    {
        std::memcpy(target, &id, 4);
        PrefetchForWrite(target);
    }
}

void GfxDeviceClient::BeginMainCommand(uint32_t id)
{
    CommandStreamBuffer* current = m_CurrentStream;
    m_CurrentStream = &m_MainStream;
    SubmitIfFull();
    m_CurrentStream = current;
    Write<uint32_t>(m_MainStream, id);
}

void GfxDeviceClient::FailRecording()
{
    if (m_RecordingDepth > 0)
        m_Context->failed = true;
}

void GfxDeviceClient::WaitForReply()
{
    // Unstarted worker: the caller runs the loop; nothing to wait for here.
    if (m_Worker != nullptr && m_Worker->IsThreaded())
        m_Worker->WaitForSignal();
}

// ---- state
void GfxDeviceClient::InvalidateState()
{
    GfxDevice::InvalidateState();
    m_World = m_View = m_Projection = m_DeviceProjection = m_ViewProjection = m_WorldView = Matrix4x4f::identity;
    m_MatrixDirty = 7;
    if (m_Serialize)
        BeginCommand(kInvalidateState);
    else if (m_Real != nullptr)
        m_Real->InvalidateState();
}

void GfxDeviceClient::SetDeviceIntSetting(int value)
{
    m_DeviceIntSetting = value;
    Forward(kSetIntegerSetting, [&](GfxDevice& real) { real.SetDeviceIntSetting(value); }, int32_t(value));
}

void GfxDeviceClient::Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    if (m_SurfaceTracking)
    {
        if (clearFlags & 1)
            for (int i = 0; i < m_ActiveColorCount; ++i)
                SetSurfaceTracking(m_ActiveColor[i], 1);
        if (clearFlags & 6)
            SetSurfaceTracking(m_ActiveDepth, 1);
    }
    ForwardSubmitted(kClear, [&](GfxDevice& real) { real.Clear(clearFlags, color, depth, stencil); },
                     ClearRecord{clearFlags, {color.r, color.g, color.b, color.a}, depth, stencil});
}

void GfxDeviceClient::SetInvertProjectionMatrix(bool invert)
{
    if (invert == m_InvertProjection)
        return;
    GfxDevice::SetInvertProjectionMatrix(invert);
    Forward(kSetInvertProjectionMatrix, [&](GfxDevice& real) { real.SetInvertProjectionMatrix(invert); },
            int32_t(invert ? 1 : 0));
}

template <class Record, class Desc, class Map, class Make>
Record* GfxDeviceClient::FindOrCreateState(Map& cache, const Desc& desc, uint32_t command, Make&& make)
{
    auto key = KeyOf<sizeof(Desc)>(desc);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    Record* record = ORVEX_NEW(Record, kMemGfxThread)();
    record->sourceState = desc;
    cache.emplace(key, record);
    if (m_Serialize)
    {
        // The worker makes the real state.
        BeginCommand(command);
        WriteAligned<void*>(Stream(), record);
        Submit();
    }
    else if (m_Real != nullptr)
        record->real = make(*m_Real);
    return record;
}

DeviceBlendState* GfxDeviceClient::CreateBlendState(const GfxBlendState& state)
{
    return FindOrCreateState<ClientBlendState>(m_BlendStates, state, kCreateBlendState,
                                               [&](GfxDevice& real) { return real.CreateBlendState(state); });
}

DeviceDepthState* GfxDeviceClient::CreateDepthState(const GfxDepthState& state)
{
    return FindOrCreateState<ClientDepthState>(m_DepthStates, state, kCreateDepthState,
                                               [&](GfxDevice& real) { return real.CreateDepthState(state); });
}

DeviceStencilState* GfxDeviceClient::CreateStencilState(const GfxStencilState& state)
{
    return FindOrCreateState<ClientStencilState>(m_StencilStates, state, kCreateStencilState,
                                                 [&](GfxDevice& real) { return real.CreateStencilState(state); });
}

DeviceRasterState* GfxDeviceClient::CreateRasterState(const GfxRasterState& state)
{
    return FindOrCreateState<ClientRasterState>(m_RasterStates, state, kCreateRasterState,
                                                [&](GfxDevice& real) { return real.CreateRasterState(state); });
}

void GfxDeviceClient::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    auto* record = static_cast<const ClientBlendState*>(state);
    if (m_Serialize)
    {
        SubmitIfFull();
        // id, padding to 8, the record, the alpha reference: one run when it
        // fits before known room.
        const uint32_t pad = (Stream().GetWriteOffset() + 4) & 4;
        if (uint8_t* target = Stream().TryGetWriteRun(4 + pad + 8 + 4))
        {
            PrefetchForWrite(target);
            const uint32_t id = kSetBlendState;
            std::memcpy(target, &id, 4);
            std::memcpy(target + 4 + pad, &record, 8);
            std::memcpy(target + 12 + pad, &alphaRef, 4);
            return;
        }
        Write<uint32_t>(Stream(), kSetBlendState);
        WriteAligned<const void*>(Stream(), record);
        Write<float>(Stream(), alphaRef);
    }
    else if (m_Real != nullptr)
        m_Real->SetBlendState(RealOf(record), alphaRef);
}

void GfxDeviceClient::SetRasterState(const DeviceRasterState* state)
{
    auto* record = static_cast<const ClientRasterState*>(state);
    Forward(kSetRasterState, [&](GfxDevice& real) { real.SetRasterState(RealOf(record)); }, record);
}

void GfxDeviceClient::SetDepthState(const DeviceDepthState* state)
{
    auto* record = static_cast<const ClientDepthState*>(state);
    Forward(kSetDepthState, [&](GfxDevice& real) { real.SetDepthState(RealOf(record)); }, record);
}

void GfxDeviceClient::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    auto* record = static_cast<const ClientStencilState*>(state);
    Forward(kSetStencilState, [&](GfxDevice& real) { real.SetStencilState(RealOf(record), stencilRef); }, record,
            int32_t(stencilRef));
}

void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    Forward(kSetPipelineFlag, [&](GfxDevice& real) { real.SetSRGBWrite(enable); }, int32_t(enable ? 1 : 0));
}

bool GfxDeviceClient::GetSRGBWrite()
{
    return m_SRGBWrite;
}

void GfxDeviceClient::SetUserBackfaceMode(bool enable)
{
    m_UserBackfaceMode = enable;
    Forward(kSetUserFrontFaceFlip, [&](GfxDevice& real) { real.SetUserBackfaceMode(enable); }, int32_t(enable ? 1 : 0));
}

void GfxDeviceClient::SetForceCullMode(CullMode mode)
{
    m_ForcedCullMode = mode;
    Forward(kSetForcedCullMode, [&](GfxDevice& real) { real.SetForceCullMode(mode); }, static_cast<int32_t>(mode));
}

void GfxDeviceClient::SetWireframe(bool wire)
{
    m_Wireframe = wire;
    Forward(kSetModeFlag, [&](GfxDevice& real) { real.SetWireframe(wire); }, int32_t(wire ? 1 : 0));
}

bool GfxDeviceClient::GetWireframe() const
{
    return m_Wireframe;
}

// ---- matrices
void GfxDeviceClient::SetWorldMatrix(const Matrix4x4f& matrix)
{
    m_MatrixDirty |= 1;
    m_World = matrix;
    if (m_Serialize)
        WriteMatrixCommand(kSetWorldMatrix, matrix);
    else if (m_Real != nullptr)
        m_Real->SetWorldMatrix(matrix);
}

void GfxDeviceClient::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_MatrixDirty |= 3;
    m_View = matrix;
    MultiplyMatrices4x4(&m_DeviceProjection, &m_View, &m_ViewProjection);
    m_World = Matrix4x4f::identity;
    if (m_Serialize)
        WriteMatrixCommand(kSetViewMatrix, matrix);
    else if (m_Real != nullptr)
        m_Real->SetViewMatrix(matrix);
}

void GfxDeviceClient::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_MatrixDirty |= 4;
    m_Projection = matrix;
    m_DeviceProjection = matrix;
    CalculateDeviceProjectionMatrix(m_DeviceProjection, m_UsesOpenGLTextureCoords, m_InvertProjection);
    if (m_Serialize)
        WriteMatrixCommand(kSetProjectionMatrix, matrix);
    else if (m_Real != nullptr)
        m_Real->SetProjectionMatrix(matrix);
}

const Matrix4x4f& GfxDeviceClient::GetWorldViewMatrix() const
{
    if (m_MatrixDirty & 3)
    {
        MultiplyMatrices4x4(&m_View, &m_World, &m_WorldView);
        m_MatrixDirty &= ~3;
    }
    return m_WorldView;
}

void GfxDeviceClient::SetLODFade(float value)
{
    Forward(kSetFadeLevel, [&](GfxDevice& real) { real.SetLODFade(value); }, value);
}

void GfxDeviceClient::SetBackfaceMode(bool backface)
{
    const uint8_t slot[4] = {static_cast<uint8_t>(backface ? 1 : 0), 0, 0, 0};
    Forward(kSetNegativeScaleFlip, [&](GfxDevice& real) { real.SetBackfaceMode(backface); }, slot);
}

void GfxDeviceClient::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    const uint8_t slot[8] = {static_cast<uint8_t>(on ? 1 : 0), static_cast<uint8_t>(separateSpecular ? 1 : 0), 0, 0,
                             static_cast<uint8_t>(colorMaterial), 0, 0, 0};
    Forward(kSetLightingFlags, [&](GfxDevice& real) { real.SetFFLighting(on, separateSpecular, colorMaterial); }, slot);
}

void GfxDeviceClient::SetLightmapScaleOffset(const Vector4f& scaleOffset)
{
    Forward(kSetScaleOffset, [&](GfxDevice& real) { real.SetLightmapScaleOffset(scaleOffset); }, scaleOffset);
}

void GfxDeviceClient::SetColor(const ColorRGBAf& color)
{
    Forward(kSetColor, [&](GfxDevice& real) { real.SetColor(color); }, Vector4f(color.r, color.g, color.b, color.a));
}

void GfxDeviceClient::EnableFog(const GfxFogParams& fog)
{
    m_FogParams = fog;
    if (m_Serialize)
    {
        BeginCommand(kSetFog);
        if (m_RecordingDepth > 0)
            m_Context->fogOffset = static_cast<int32_t>(WritePosition(Stream()));
        WriteRecord(Stream(), fog);
    }
    else if (m_Real != nullptr)
        m_Real->EnableFog(fog);
}

void GfxDeviceClient::DisableFog()
{
    m_FogParams.fogMode = 0;
    if (m_RecordingDepth > 0)
        m_Context->fogOffset = -2;
    if (m_Serialize)
        BeginCommand(kDisableFog);
    else if (m_Real != nullptr)
        m_Real->DisableFog();
}

void GfxDeviceClient::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    Forward(kSetViewport, [&](GfxDevice& real) { real.SetViewport(rect); }, rect);
}

void GfxDeviceClient::SetScissorRect(const RectInt& rect)
{
    m_ScissorState = 1;
    m_Scissor = rect;
    Forward(kSetScissorRect, [&](GfxDevice& real) { real.SetScissorRect(rect); }, rect);
}

void GfxDeviceClient::DisableScissor()
{
    m_ScissorState = 0;
    Forward(kDisableScissor, [&](GfxDevice& real) { real.DisableScissor(); });
}

// ---- texture combiners
ClientTextureCombiners* NewClientTextureCombiners(int count, const Prismel::TextureStage* stages)
{
    ClientTextureCombiners* record = ORVEX_NEW(ClientTextureCombiners, kMemGfxThread)();
    record->stageCount = count;
    if (count > 0)
    {
        static_assert(std::is_trivially_destructible_v<Prismel::TextureStage>);
        void* memory = ORVEX_MALLOC(kMemGfxThread, sizeof(Prismel::TextureStage) * size_t(count));
        record->stages = std::uninitialized_copy(stages, stages + count, static_cast<Prismel::TextureStage*>(memory)) - count;
    }
    return record;
}

void DeleteClientTextureCombiners(ClientTextureCombiners* record)
{
    if (record == nullptr)
        return;
    if (record->stages != nullptr)
        ORVEX_FREE(kMemGfxThread, record->stages);
    ORVEX_DELETE(record, kMemGfxThread);
}

namespace
{
// The most stages a combiner set binds (the device interface's limit).
constexpr int kMaxCombinerStages = 4;
static_assert(alignof(Vector4f) <= 16 && alignof(Prismel::TextureBindingRecord) <= 16);

// What a recording follows of a value found for a property: one from the
// given sheet is the recording's own; a global or built-in one is read
// through its address at every replay; a default one is looked up by name in
// the replay's properties.
void PatchFound(DisplayListPatches& patches, int kind, uint32_t source, int32_t nameId, const void* address,
                int64_t offset)
{
    if (source == kPropertySourceSheet || source == kPropertySourceNone)
        return;
    DisplayListPatch patch;
    patch.nameId = nameId;
    patch.value = source == kPropertySourceDefault ? nullptr : address;
    patch.offset = offset;
    patches.entries[kind].push_back(patch);
}

// A program parameter set's patches at a block that starts at base.
void AddParameterPatches(DisplayListPatches& patches, const GfxPatchInfo& info, int64_t base)
{
    const struct
    {
        const std::vector<GfxPatch>* list;
        int kind;
    } lists[] = {{&info.floats, DisplayListPatches::kFloat},
                 {&info.vectors, DisplayListPatches::kVector},
                 {&info.matrices, DisplayListPatches::kMatrix},
                 {&info.buffers, DisplayListPatches::kBuffer}};
    for (const auto& list : lists)
        for (const GfxPatch& patch : *list.list)
            patches.entries[list.kind].push_back({patch.nameId, patch.source, base + int64_t(patch.offset)});
    for (const GfxPatch& patch : info.textures)
    {
        DisplayListPatch entry;
        entry.nameId = patch.nameId;
        entry.texEnv = patch.texEnv;
        entry.offset = base + int64_t(patch.offset);
        patches.entries[DisplayListPatches::kTexture].push_back(entry);
    }
}

float ResolveStateFloat(const Prismel::StateFloat& value, const Prismel::PropertySheet* sheet,
                        const GlobalShaderState& globals, uint32_t& source)
{
    source = kPropertySourceNone;
    if (value.propertyId == -1)
        return value.value;
    return *FindFloatValue(sheet, globals, value.propertyId, source);
}
} // namespace

TextureCombinersHandle GfxDeviceClient::CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                               const Prismel::PropertySheet* properties,
                                                               bool hasVertexColorOrLighting, bool usesAddSpecular)
{
    TextureCombinersHandle handle;
    if (count < 0 || count > kMaxCombinerStages || (count > 0 && stages == nullptr))
        return handle;
    // Settled on the main thread from the device's fixed properties.
    const bool threadable = m_Real != nullptr && m_Real->IsThreadable();
    const GlobalShaderState& globals = GetGlobalShaderState();
    for (int i = 0; i < count; ++i)
    {
        if (threadable && !static_cast<GfxThreadableDevice*>(m_Real)->IsCombinerSupported(i))
            return handle;
        if (Prismel::FindTexEnvAnyDimension(stages[i].textureProperty, properties, globals) == nullptr)
            return handle;
    }
    ClientTextureCombiners* record = NewClientTextureCombiners(count, stages);
    handle.object = record;
    if (m_Serialize)
    {
        // Made once, not at every replay.
        FailRecording();
        BeginCommand(kCreateTextureCombiners);
        WriteAligned<void*>(Stream(), record);
        WriteRecord(Stream(), CombinersCreateRecord{count, uint8_t(hasVertexColorOrLighting ? 1 : 0),
                                                    uint8_t(usesAddSpecular ? 1 : 0), {0, 0}});
    }
    else if (m_Real != nullptr)
        record->real = m_Real->CreateTextureCombiners(count, record->stages, properties, hasVertexColorOrLighting,
                                                      usesAddSpecular);
    return handle;
}

void GfxDeviceClient::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    auto* record = static_cast<ClientTextureCombiners*>(combiners.object);
    combiners.object = nullptr;
    if (record == nullptr)
        return;
    if (m_Serialize)
    {
        // Deleted once: a replay must not delete it again.
        FailRecording();
        BeginCommand(kDeleteTextureCombiners);
        WriteAligned<void*>(Stream(), record);
        return;
    }
    if (m_Real != nullptr)
        m_Real->DeleteTextureCombiners(record->real);
    DeleteClientTextureCombiners(record);
}

void GfxDeviceClient::SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties)
{
    auto* record = static_cast<ClientTextureCombiners*>(combiners.object);
    if (record == nullptr)
        return;
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SetTextureCombiners(record->real, properties);
        return;
    }
    if (m_Real == nullptr || !m_Real->IsThreadable())
    {
        // Only a threadable device takes resolved stages.
        OnRealDevice([&](GfxDevice& d) { d.SetTextureCombiners(record->real, properties); });
        return;
    }
    const GlobalShaderState& globals = GetGlobalShaderState();
    const int count = record->stageCount;
    const bool recording = m_RecordingDepth > 0;
    DisplayListPatches& patches = m_Context->patches;
    CommandStreamBuffer& stream = Stream();
    BeginCommand(kSetTextureCombiners);
    WriteAligned<void*>(stream, record);
    if (count > 0)
    {
        AlignWrite(stream, 16);
        auto* block = static_cast<uint8_t*>(stream.GetWriteDataPointer(uint32_t(count) * 32));
        const int64_t blockOffset = block - static_cast<uint8_t*>(stream.GetBuffer());
        for (int i = 0; i < count && block != nullptr; ++i)
        {
            const Prismel::TextureStage& stage = record->stages[i];
            Prismel::TextureBindingRecord binding;
            Vector4f scaleOffset(1, 1, 0, 0);
            Prismel::TexEnv* env = const_cast<Prismel::TexEnv*>(
                Prismel::FindTexEnvAnyDimension(stage.textureProperty, properties, globals));
            if (env != nullptr)
            {
                env->GetTextureBinding(binding);
                scaleOffset = Vector4f(env->GetScaleX() * env->GetUVScaleX(), env->GetScaleY() * env->GetUVScaleY(),
                                       env->GetOffsetX(), env->GetOffsetY());
                if (recording)
                {
                    DisplayListPatch patch;
                    patch.nameId = stage.textureProperty;
                    patch.texEnv = env;
                    patch.offset = blockOffset + i * 16;
                    patches.entries[DisplayListPatches::kTexture].push_back(patch);
                }
            }
            else
                FailRecording();  // nothing a replay could bind
            std::memcpy(block + i * 16, &binding, 16);
            std::memcpy(block + count * 16 + i * 16, &scaleOffset, 16);
        }
        auto* constants = static_cast<uint8_t*>(stream.GetWriteDataPointer(uint32_t(count) * 16));
        const int64_t constantsOffset = constants - static_cast<uint8_t*>(stream.GetBuffer());
        for (int i = 0; i < count && constants != nullptr; ++i)
        {
            const Prismel::StateVector& color = record->stages[i].constantColor;
            const int64_t at = constantsOffset + i * 16;
            Vector4f value;
            if (color.propertyId != -1)
            {
                uint32_t source = kPropertySourceNone;
                const Vector4f* found = FindVectorValue(properties, globals, color.propertyId, source);
                value = *found;
                if (recording)
                    PatchFound(patches, DisplayListPatches::kVector, source, color.propertyId, found, at);
            }
            else
            {
                const Prismel::StateFloat* components[4] = {&color.x, &color.y, &color.z, &color.w};
                for (int c = 0; c < 4; ++c)
                {
                    uint32_t source = kPropertySourceNone;
                    (&value.x)[c] = ResolveStateFloat(*components[c], properties, globals, source);
                    if (recording && components[c]->propertyId != -1)
                    {
                        uint32_t again = kPropertySourceNone;
                        const float* found = FindFloatValue(properties, globals, components[c]->propertyId, again);
                        PatchFound(patches, DisplayListPatches::kFloat, source, components[c]->propertyId, found,
                                   at + c * 4);
                    }
                }
            }
            std::memcpy(constants + i * 16, &value, 16);
        }
    }
    Submit();
}

void GfxDeviceClient::SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                                 TextureDimension dimension, float mipBias)
{
    Forward(kSetTexture, [&](GfxDevice& real) { real.SetTexture(stage, unit, samplerUnit, texture, dimension, mipBias); },
            Aligned(TextureRecord{static_cast<int32_t>(stage), unit, samplerUnit, 0, static_cast<int64_t>(texture.m_ID),
                                  static_cast<int32_t>(dimension), mipBias}));
}

// ---- material properties: the entries and values as they are
void GfxDeviceClient::SetMaterialProperties(const ShaderPropertyBlock& properties)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SetMaterialProperties(properties);
        return;
    }
    const uint64_t entryBytes = uint64_t(properties.GetEntryCount()) * sizeof(ShaderPropertyBlockEntry);
    const uint64_t valueBytes = uint64_t(properties.GetValueCount()) * sizeof(float);
    // The payload carries 32-bit counts and blocks of 32-bit sizes.
    if (properties.GetEntryCount() > INT32_MAX || properties.GetValueCount() > INT32_MAX || entryBytes > UINT32_MAX ||
        valueBytes > UINT32_MAX)
    {
        ORVEX_LOG_ERROR("Material properties too large for the graphics thread");
        return;
    }
    BeginCommand(kSetGpuProgramConstants);
    WriteRecord(Stream(), MaterialPropertiesHeader{int32_t(properties.GetEntryCount()),
                                                   int32_t(properties.GetValueCount())});
    const bool inPlace =
        CommandFitsInPlace(Stream(), MaterialPropertiesBytes(properties.GetEntryCount(), properties.GetValueCount()));
    if (entryBytes != 0)
        WriteBlock(Stream(), properties.GetEntries(), uint32_t(entryBytes), inPlace);
    if (valueBytes != 0)
        WriteBlock(Stream(), properties.GetValues(), uint32_t(valueBytes), inPlace);
}

// ---- shader stages: programs and their parameter blocks, filled here
void GfxDeviceClient::SetShadersMainThread(Prismel::SubProgram* const programs[kShaderTypeCount],
                                           const Prismel::PropertySheet* properties)
{
    ShaderStagesRecord record = {};
    uint8_t* flags = m_Context->stageFlags;
    std::memset(flags, 0, kStageRecordSlots);
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        Prismel::SubProgram* subProgram = programs[type];
        if (subProgram == nullptr)
            continue;
        GpuProgramParameters& table = subProgram->GetParameters();
        table.Finalize();
        GpuProgram* program = subProgram->GetGpuProgram();
        const int slot = type + 1;
        record.programs[slot] = program;
        record.parameters[slot] = &table;
        record.sizes[slot] = std::max(0, table.GetValuesSize());
        if (program == nullptr)
            continue;
        // A stage kind is its slot; one GLSL program holds both first stages.
        if (program->programType == GpuProgram::kProgramTypeGLSL)
            flags[1] = flags[2] = 1;
        else if (program->programType >= 0 && program->programType < kStageRecordSlots)
            flags[program->programType] = 1;
    }
    m_Context->shadersSet = true;
    const bool threadable = m_Real != nullptr && m_Real->IsThreadable();
    if (m_Serialize && threadable)
    {
        WriteShaderStages(record, properties);
        return;
    }
    if (m_Serialize)
    {
        // A device that binds sub-programs itself does so on this thread.
        OnRealDevice([&](GfxDevice& d) { d.SetShadersMainThread(programs, properties); });
        return;
    }
    if (m_Real == nullptr)
        return;
    if (!threadable)
    {
        m_Real->SetShadersMainThread(programs, properties);
        return;
    }
    GpuProgram* gpuPrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* tables[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    std::vector<uint8_t> blocks[kShaderTypeCount];
    const GlobalShaderState& globals = GetGlobalShaderState();
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        const int slot = type + 1;
        gpuPrograms[type] = static_cast<GpuProgram*>(record.programs[slot]);
        tables[type] = static_cast<const GpuProgramParameters*>(record.parameters[slot]);
        if (record.sizes[slot] <= 0)
            continue;
        blocks[type].resize(RoundUp4(uint64_t(record.sizes[slot])));
        static_cast<GpuProgramParameters*>(record.parameters[slot])
            ->PrepareValues(properties, globals, blocks[type].data(), nullptr, nullptr);
        buffers[type] = blocks[type].data();
    }
    static_cast<GfxThreadableDevice*>(m_Real)->SetShadersThreadable(gpuPrograms, tables, buffers);
}

void GfxDeviceClient::WriteShaderStages(ShaderStagesRecord& record, const Prismel::PropertySheet* properties)
{
    BeginCommand(kSetShadersMainThread);
    WriteAligned(Stream(), record);
    const GlobalShaderState& globals = GetGlobalShaderState();
    // In place, each block is filled where it travels; streamed (never while
    // recording, so no patches), it is filled here first.
    const bool inPlace = CommandFitsInPlace(Stream(), ShaderStagesBytes(record.sizes));
    std::vector<uint8_t> filled;
    for (int slot = 0; slot < kStageRecordSlots; ++slot)
    {
        if (record.sizes[slot] <= 0)
            continue;
        auto* table = static_cast<GpuProgramParameters*>(record.parameters[slot]);
        const uint32_t size = RoundUp4(uint64_t(record.sizes[slot]));
        if (!inPlace)
        {
            filled.assign(size, 0);
            table->PrepareValues(properties, globals, filled.data(), nullptr, nullptr);
            WriteBlock(Stream(), filled.data(), size, false);
            continue;
        }
        auto* dest = static_cast<uint8_t*>(Stream().GetWriteDataPointer(size));
        if (dest == nullptr)
            continue;
        if (m_RecordingDepth == 0)
        {
            table->PrepareValues(properties, globals, dest, nullptr, nullptr);
            continue;
        }
        GfxPatchInfo info;
        bool missing = false;
        table->PrepareValues(properties, globals, dest, &info, &missing);
        AddParameterPatches(m_Context->patches, info, dest - static_cast<uint8_t*>(Stream().GetBuffer()));
        // A texture only the defaults answered cannot be followed by a replay.
        if (missing)
            FailRecording();
    }
}

bool GfxDeviceClient::IsShaderActive(ShaderType stage) const
{
    const int slot = static_cast<int>(stage) + 1;
    return slot >= 1 && slot < kStageRecordSlots && m_Context->stageFlags[slot] != 0;
}

// ---- lights
void GfxDeviceClient::DisableLights(int startLight)
{
    Forward(kDisableLights, [&](GfxDevice& real) { real.DisableLights(startLight); }, int32_t(startLight));
}

void GfxDeviceClient::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light > 7)
        return;
    Forward(kSetLight, [&](GfxDevice& real) { real.SetLight(light, data); }, int32_t(light), data);
}

void GfxDeviceClient::SetAmbient(const ColorRGBAf& ambient)
{
    Forward(kSetAmbient, [&](GfxDevice& real) { real.SetAmbient(ambient); },
            Vector4f(ambient.r, ambient.g, ambient.b, ambient.a));
}

// ---- buffers
IndexBuffer* GfxDeviceClient::CreateIndexBuffer()
{
    auto* record = ORVEX_NEW(ThreadedIndexBuffer, kMemGfxThread)();
    LinkIndexBuffer(record);
    ForwardSubmitted(kCreateIndexBuffer, [&](GfxDevice& real) { record->real = real.CreateIndexBuffer(); }, record);
    return record;
}

VertexBuffer* GfxDeviceClient::CreateVertexBuffer()
{
    auto* record = ORVEX_NEW(ThreadedVertexBuffer, kMemGfxThread)();
    LinkVertexBuffer(record);
    ForwardSubmitted(kCreateVertexBuffer, [&](GfxDevice& real) { record->real = real.CreateVertexBuffer(); }, record);
    return record;
}

void GfxDeviceClient::UpdateBuffer(GfxBuffer* record, bool vertices, int usage, int mode, size_t bytes,
                                   const void* data)
{
    if (record == nullptr)
        return;
    record->SetUsage(usage);
    record->SetBufferSize(bytes);
    if (m_Real == nullptr)
        return;
    if (m_Serialize)
    {
        // The format carries 32-bit data sizes.
        if (bytes > UINT32_MAX)
        {
            ORVEX_LOG_ERROR("Buffer update too large for the graphics thread");
            return;
        }
        BeginCommand(vertices ? kUpdateVertexBuffer : kUpdateIndexBuffer);
        AlignWrite(Stream(), 8);
        WriteRecord(Stream(), BufferUpdateRecord{record, usage, mode, static_cast<int64_t>(bytes), 0,
                                                 data != nullptr ? 1 : 0});
        if (data != nullptr)
            WriteBufferData(Stream(), data, static_cast<uint32_t>(bytes), false);
        Submit();
    }
    else if (vertices)
        m_Real->UpdateVertexBuffer(static_cast<ThreadedVertexBuffer*>(record)->real, usage, mode, bytes, data);
    else
        m_Real->UpdateIndexBuffer(static_cast<ThreadedIndexBuffer*>(record)->real, usage, mode, bytes, data);
}

void GfxDeviceClient::UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    UpdateBuffer(buffer, false, usage, mode, bytes, data);
}

void GfxDeviceClient::UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    UpdateBuffer(buffer, true, usage, mode, bytes, data);
}

namespace
{
template <class R>
struct WriteFields
{
    static void*& Scratch(GfxBuffer* b) { return static_cast<R*>(b)->writeScratch; }
    static uint64_t& Offset(GfxBuffer* b) { return static_cast<R*>(b)->writeOffset; }
    static uint64_t& Size(GfxBuffer* b) { return static_cast<R*>(b)->writeSize; }
};
} // namespace

void* GfxDeviceClient::BeginBufferWrite(GfxBuffer* record, bool vertices, size_t offset, size_t bytes)
{
    if (record == nullptr || m_Real == nullptr)
        return nullptr;
    if (!m_Serialize)
        return vertices ? m_Real->BeginVertexBufferWrite(static_cast<ThreadedVertexBuffer*>(record)->real, offset, bytes)
                        : m_Real->BeginIndexBufferWrite(static_cast<ThreadedIndexBuffer*>(record)->real, offset, bytes);
    if (offset == 0 && bytes == 0)
        bytes = record->GetBufferSize();
    void*& scratch = vertices ? WriteFields<ThreadedVertexBuffer>::Scratch(record)
                              : WriteFields<ThreadedIndexBuffer>::Scratch(record);
    if (scratch != nullptr)
        ORVEX_FREE(kMemGfxThread, scratch);
    scratch = ORVEX_MALLOC_ALIGNED(kMemGfxThread, bytes != 0 ? bytes : 1, 32);
    (vertices ? WriteFields<ThreadedVertexBuffer>::Offset(record) : WriteFields<ThreadedIndexBuffer>::Offset(record)) =
        offset;
    (vertices ? WriteFields<ThreadedVertexBuffer>::Size(record) : WriteFields<ThreadedIndexBuffer>::Size(record)) =
        bytes;
    return scratch;
}

void GfxDeviceClient::EndBufferWrite(GfxBuffer* record, bool vertices, size_t bytesWritten)
{
    if (record == nullptr || m_Real == nullptr)
        return;
    if (!m_Serialize)
    {
        if (vertices)
            m_Real->EndVertexBufferWrite(static_cast<ThreadedVertexBuffer*>(record)->real, bytesWritten);
        else
            m_Real->EndIndexBufferWrite(static_cast<ThreadedIndexBuffer*>(record)->real, bytesWritten);
        return;
    }
    void*& scratch = vertices ? WriteFields<ThreadedVertexBuffer>::Scratch(record)
                              : WriteFields<ThreadedIndexBuffer>::Scratch(record);
    uint64_t& offset = vertices ? WriteFields<ThreadedVertexBuffer>::Offset(record)
                                : WriteFields<ThreadedIndexBuffer>::Offset(record);
    uint64_t& size = vertices ? WriteFields<ThreadedVertexBuffer>::Size(record)
                              : WriteFields<ThreadedIndexBuffer>::Size(record);
    // More than was mapped would read past the scratch.
    if (bytesWritten > size)
        bytesWritten = static_cast<size_t>(size);
    if (bytesWritten != 0 && scratch != nullptr && bytesWritten <= UINT32_MAX)
    {
        BeginCommand(vertices ? kEndVertexBufferWrite : kEndIndexBufferWrite);
        AlignWrite(Stream(), 8);
        WriteRecord(Stream(), BufferWriteRecord{record, offset, bytesWritten});
        WriteBufferData(Stream(), scratch, static_cast<uint32_t>(bytesWritten), false);
        Submit();
    }
    if (scratch != nullptr)
        ORVEX_FREE(kMemGfxThread, scratch);
    scratch = nullptr;
    offset = 0;
    size = 0;
}

void* GfxDeviceClient::BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes)
{
    return BeginBufferWrite(buffer, false, offset, bytes);
}

void GfxDeviceClient::EndIndexBufferWrite(IndexBuffer* buffer, size_t bytesWritten)
{
    EndBufferWrite(buffer, false, bytesWritten);
}

void* GfxDeviceClient::BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes)
{
    return BeginBufferWrite(buffer, true, offset, bytes);
}

void GfxDeviceClient::EndVertexBufferWrite(VertexBuffer* buffer, size_t bytesWritten)
{
    EndBufferWrite(buffer, true, bytesWritten);
}

template <class Record, class DeleteReal>
void GfxDeviceClient::DeleteBufferRecord(Record* record, uint32_t command, DeleteReal&& deleteReal)
{
    if (record->writeScratch != nullptr)
        ORVEX_FREE(kMemGfxThread, record->writeScratch);
    record->writeScratch = nullptr;
    if (m_Serialize)
    {
        // The worker deletes the real buffer and the record.
        BeginCommand(command);
        WriteAligned<void*>(Stream(), record);
        Submit();
        return;
    }
    if (record->real != nullptr)
        deleteReal(*m_Real);
    ORVEX_DELETE(record, kMemGfxThread);
}

void GfxDeviceClient::DeleteIndexBuffer(IndexBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    auto* record = static_cast<ThreadedIndexBuffer*>(buffer);
    UnlinkIndexBuffer(record);
    DeleteBufferRecord(record, kDeleteIndexBuffer, [&](GfxDevice& real) { real.DeleteIndexBuffer(record->real); });
}

void GfxDeviceClient::DeleteVertexBuffer(VertexBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    auto* record = static_cast<ThreadedVertexBuffer*>(buffer);
    UnlinkVertexBuffer(record);
    DeleteBufferRecord(record, kDeleteVertexBuffer, [&](GfxDevice& real) { real.DeleteVertexBuffer(record->real); });
}

VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const ChannelInfo* channels)
{
    if (channels == nullptr)
        return nullptr;
    auto* record = static_cast<ThreadedVertexDeclaration*>(m_Declarations.GetVertexDeclaration(channels));
    if (record == nullptr || record->created)
        return record;
    record->created = true;
    if (m_Threaded && m_Serialize)
    {
        // Always on the main stream: the record is made once, not per replay.
        BeginMainCommand(kCreateVertexDeclaration);
        WriteAligned<void*>(m_MainStream, record);
        if (void* target = m_MainStream.GetWriteDataPointer(sizeof(ChannelInfo) * kVertexChannelCount))
            std::memcpy(target, channels, sizeof(ChannelInfo) * kVertexChannelCount);
        m_MainStream.SubmitWrites();
        m_LastSubmitCount = m_MainStream.GetWriteCount();
    }
    else if (m_Real != nullptr)
        record->real = m_Real->GetVertexDeclaration(channels);
    return record;
}

VertexDeclaration* GfxDeviceClient::RealDeclaration(VertexDeclaration* declaration)
{
    return RealOf(static_cast<ThreadedVertexDeclaration*>(declaration));
}

void GfxDeviceClient::DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                                  const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                                  const ChannelAssignments& channels)
{
    BeforeDrawCall();
    if (streamCount < 0 || rangeCount < 0 || streamCount > kMaxDrawStreams)
    {
        // The worker's stream array holds 8; refusing here keeps the stream whole.
        ORVEX_LOG_ERROR("DrawBuffers: too many vertex streams");
        return;
    }
    if (m_Real == nullptr)
        return;
    if (!m_Threaded)
    {
        VertexStreamSource real[kMaxDrawStreams];
        for (int i = 0; i < streamCount; ++i)
            real[i] = {RealOf(static_cast<ThreadedVertexBuffer*>(streams[i].buffer)), streams[i].stride};
        m_Real->DrawBuffers(RealOf(static_cast<ThreadedIndexBuffer*>(indices)), real, streamCount, ranges,
                            rangeCount, RealDeclaration(declaration), channels);
        return;
    }
    const uint64_t rangeBytes = uint64_t(rangeCount) * sizeof(MeshDrawRange);
    if (rangeBytes > UINT32_MAX || (rangeCount != 0 && ranges == nullptr))
    {
        ORVEX_LOG_ERROR("DrawBuffers: draw ranges the graphics thread cannot take");
        return;
    }
    // Into a recording too: a draw replays with the state around it.
    CommandStreamBuffer& stream = Stream();
    BeginCommand(kDrawBuffers);
    AlignWrite(stream, 8);
    DrawRecord record{indices, streamCount, rangeCount, declaration, {}, 0};
    std::memcpy(record.channels, &channels, sizeof(channels));
    WriteRecord(stream, record);
    AlignWrite(stream, 8);
    if (auto* target = static_cast<StreamRecord*>(stream.GetWriteDataPointer(streamCount * 16)))
        for (int i = 0; i < streamCount; ++i)
            target[i] = {streams[i].buffer, streams[i].stride, 0};
    // Ranges past the in-place limit are streamed, however many there are.
    WriteBlock(stream, ranges, uint32_t(rangeBytes), CommandFitsInPlace(stream, DrawBuffersBytes(streamCount, rangeCount)));
    Submit();
}

void GfxDeviceClient::WriteSharedRelease(ThreadSharedObject* data, bool texture)
{
    // Released by the worker after every update written before it.
    BeginMainCommand(texture ? kReleaseSharedObjectAlt : kReleaseSharedObject);
    WriteAligned<void*>(m_MainStream, data);
}

void GfxDeviceClient::ReleaseSharedMeshData(ThreadSharedObject* data)
{
    if (!m_Threaded || m_Real == nullptr)
        GfxDevice::ReleaseSharedMeshData(data);
    else if (m_RecordingDepth > 0)
        m_PendingReleases.push_back({data, false});  // after the recording's run, never at a replay
    else
        WriteSharedRelease(data, false);
}

void GfxDeviceClient::ReleaseSharedTextureData(ThreadSharedObject* data)
{
    if (!m_Threaded || m_Real == nullptr)
        GfxDevice::ReleaseSharedTextureData(data);
    else if (m_RecordingDepth > 0)
        m_PendingReleases.push_back({data, true});
    else
        WriteSharedRelease(data, true);
}

// ---- surfaces
namespace
{
ClientRenderSurface* NewSurfaceRecord(TextureID texture, int width, int height, int samples, TextureDimension dimension,
                                      uint32_t flags, bool color)
{
    auto* record = ORVEX_NEW(ClientRenderSurface, kMemGfxThread)();
    record->textureID = texture;
    record->width = width;
    record->height = height;
    record->samples = samples;
    record->dimension = static_cast<int>(dimension);
    record->flags = flags;
    record->colorSurface = color;
    return record;
}
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                             int depth, TextureDimension dimension, int format,
                                                             uint32_t flags)
{
    ClientRenderSurface* record = NewSurfaceRecord(texture, width, height, samples, dimension, flags, true);
    record->depth = depth;
    Forward(kCreateRenderColorSurface,
            [&](GfxDevice& real) {
                record->real = real.CreateRenderColorSurface(texture, width, height, samples, depth, dimension, format,
                                                             flags);
            },
            record,
            Aligned(SurfaceRecord{texture.m_ID, width, height, samples, depth, static_cast<int32_t>(dimension), format,
                                  flags, 0}));
    return record;
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                             TextureDimension dimension, int depthFormat,
                                                             uint32_t flags)
{
    ClientRenderSurface* record = NewSurfaceRecord(texture, width, height, samples, dimension, flags, false);
    Forward(kCreateRenderDepthSurface,
            [&](GfxDevice& real) {
                record->real = real.CreateRenderDepthSurface(texture, width, height, samples, dimension, depthFormat,
                                                             flags);
            },
            record,
            Aligned(SurfaceRecord{texture.m_ID, width, height, samples, 1, static_cast<int32_t>(dimension), depthFormat,
                                  flags, 0}));
    return record;
}

void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    auto* record = static_cast<ClientRenderSurface*>(surface);
    if (record == nullptr || record == m_BackColor || record == m_BackDepth)
        return;
    for (RenderSurfaceBase*& active : m_ActiveColor)
        if (active == record)
            active = nullptr;
    if (m_ActiveDepth == record)
        m_ActiveDepth = nullptr;
    if (m_Serialize)
    {
        BeginCommand(kDestroyRenderSurface);
        WriteAligned<void*>(Stream(), record);
    }
    else
    {
        if (record->real != nullptr && m_Real != nullptr)
            m_Real->DestroyRenderSurface(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
    }
    surface = nullptr;
}

void GfxDeviceClient::SetSurfaceTracking(RenderSurfaceBase* surface, int32_t value)
{
    if (surface != nullptr)
        static_cast<ClientRenderSurface*>(surface)->loadStoreFlags = value;
}

void GfxDeviceClient::SetRenderTargets(const RenderTargetSetup& setup)
{
    const int count = setup.colorCount < 0 ? 0
                      : setup.colorCount > RenderTargetSetup::kMaxColorTargets ? int(RenderTargetSetup::kMaxColorTargets)
                                                                              : setup.colorCount;
    if (m_SurfaceTracking)
    {
        for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
        {
            auto* old = static_cast<ClientRenderSurface*>(m_ActiveColor[i]);
            if (old != nullptr && (i >= count || setup.color[i] != old) && old->loadStoreFlags != 0)
                old->loadStoreFlags = 3;
        }
        auto* oldDepth = static_cast<ClientRenderSurface*>(m_ActiveDepth);
        if (oldDepth != nullptr && setup.depth != oldDepth && oldDepth->loadStoreFlags != 0)
            oldDepth->loadStoreFlags = 3;
    }
    for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
        m_ActiveColor[i] = i < count ? setup.color[i] : nullptr;
    m_ActiveDepth = setup.depth;
    m_ActiveColorCount = count;
    const RenderSurfaceBase* color0 = m_ActiveColor[0];
    if (color0 != nullptr && !color0->isBackBuffer && setup.depth != nullptr &&
        (setup.depth->width != color0->width || setup.depth->height != color0->height))
        ORVEX_LOG_ERROR("Dimensions of color surface does not match dimensions of depth surface");
    if (m_Serialize)
    {
        BeginCommand(kSetRenderTargets);
        AlignWrite(Stream(), 8);
        WriteRecord(Stream(), setup);
        Submit();
        return;
    }
    if (m_Real == nullptr)
        return;
    RenderTargetSetup real = setup;
    for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
    {
        RenderSurfaceBase* surface = RealOf(static_cast<ClientRenderSurface*>(setup.color[i]));
        real.color[i] = surface != nullptr ? surface : (i < count ? m_Real->GetBackBufferColorSurface() : nullptr);
    }
    RenderSurfaceBase* depth = RealOf(static_cast<ClientRenderSurface*>(setup.depth));
    real.depth = depth != nullptr ? depth : m_Real->GetBackBufferDepthSurface();
    m_Real->SetRenderTargets(real);
}

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    Forward(kResolveColorSurface,
            [&](GfxDevice& real) {
                real.ResolveColorSurface(RealOf(static_cast<ClientRenderSurface*>(source)),
                                         RealOf(static_cast<ClientRenderSurface*>(destination)));
            },
            source, destination);
}

void GfxDeviceClient::DiscardContents(RenderSurfaceBase*& surface)
{
    auto* record = static_cast<ClientRenderSurface*>(surface);
    if (record == nullptr)
        return;
    record->loadStoreFlags = 0;
    if (m_Serialize)
    {
        BeginCommand(kDiscardSurfaceContents);
        WriteAligned<void*>(Stream(), record);
    }
    else if (m_Real != nullptr)
        m_Real->DiscardContents(record->real);
}

RenderSurfaceBase* GfxDeviceClient::GetActiveRenderColorSurface(int index) const
{
    return index >= 0 && index < RenderTargetSetup::kMaxColorTargets ? m_ActiveColor[index] : nullptr;
}

void GfxDeviceClient::SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask)
{
    if (surface == nullptr)
        return;
    surface->flags = (surface->flags & keepMask) | newFlags;
    if (m_Serialize)
    {
        BeginCommand(kSetSurfaceParams);
        WriteAligned<void*>(Stream(), surface);
        Write<uint32_t>(Stream(), newFlags);
        Write<uint32_t>(Stream(), keepMask);
    }
    else if (m_Real != nullptr)
    {
        if (RenderSurfaceBase* real = RealOf(static_cast<ClientRenderSurface*>(surface)))
            m_Real->SetSurfaceFlags(real, newFlags, keepMask);
    }
}

// ---- textures
void GfxDeviceClient::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* data,
                                      size_t dataSize, int width, int height, int format, int mipCount,
                                      uint32_t uploadFlags, int usageMode, TextureColorSpace colorSpace)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags,
                                    usageMode, colorSpace);
        return;
    }
    if (dataSize > INT32_MAX)
    {
        ORVEX_LOG_ERROR("Texture upload too large for the graphics thread");
        return;
    }
    FailRecording();
    // Always copied: the caller may change its pixels right after the call.
    const uint32_t size = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTexture2D);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), Upload2DRecord{texture.m_ID, static_cast<int32_t>(dimension), static_cast<int32_t>(size),
                                         width, height, format, static_cast<uint32_t>(mipCount), uploadFlags,
                                         static_cast<uint32_t>(usageMode), static_cast<uint32_t>(colorSpace), 0});
    WriteBufferData(Stream(), data, size, false);
    Submit();
}




void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    Forward(kDeleteTexture, [&](GfxDevice& real) { real.DeleteTexture(texture); }, int64_t(texture.m_ID));
}

bool GfxDeviceClient::QueryDeviceFlag()
{
    return QueryRealDevice([&](GfxDevice& d) { return d.QueryDeviceFlag(); });
}

// ---- frames
void GfxDeviceClient::BeginFrame()
{
    m_InsideFrame = true;
    if (m_Serialize)
    {
        if (m_PresentPending)
        {
            if (m_Worker != nullptr && m_Worker->IsThreaded())
                m_Worker->WaitForPresentSemaphore();
            m_PresentPending = false;
        }
        BeginCommand(kBeginFrame);
    }
    else if (m_Real != nullptr)
        m_Real->BeginFrame();
}

void GfxDeviceClient::EndFrame()
{
    if (!m_InsideFrame)
        return;
    m_InsideFrame = false;
    if (m_Serialize)
        BeginCommand(kEndFrame);
    else if (m_Real != nullptr)
        m_Real->EndFrame();
}

void GfxDeviceClient::PresentFrame()
{
    m_BackColor->loadStoreFlags = 0;
    m_BackDepth->loadStoreFlags = 0;
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->PresentFrame();
        return;
    }
    const bool wasPending = m_PresentPending;
    m_PresentPending = true;
    ++m_PresentCount;
    BeginCommand(kPresentFrame);
    WriteRecord(Stream(), PresentHeader{static_cast<uint8_t>(wasPending ? 0 : 1), 0, {0, 0}, m_PresentCount});
    Submit();
}

bool GfxDeviceClient::IsValidState()
{
    return m_Real == nullptr || m_Real->IsValidState();
}

bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    const bool wasInFrame = m_InsideFrame;
    if (wasInFrame)
        EndFrame();
    const bool answer = OnRealDevice([&](GfxDevice& d) { return d.HandleInvalidState(); });
    if (answer && wasInFrame)
        BeginFrame();
    return answer;
}

void GfxDeviceClient::FinishRendering()
{
    if (m_Threaded && m_Serialize)
    {
        BeginMainCommand(kFinishRendering);
        m_MainStream.SubmitWrites();
        m_LastSubmitCount = m_MainStream.GetWriteCount();
        WaitForReply();
    }
    else if (m_Real != nullptr)
        m_Real->FinishRendering();
}

uint32_t GfxDeviceClient::InsertCPUFence()
{
    if (!m_Threaded)
        return 0;
    BeginMainCommand(kInsertCPUFence);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    return ++m_FenceCounter;
}

uint32_t GfxDeviceClient::GetNextCPUFence()
{
    return m_Threaded ? m_FenceCounter + 1 : 0;
}

void GfxDeviceClient::WaitOnCPUFence(uint32_t fence)
{
    if (!m_Threaded)
        return;
    if (static_cast<int32_t>(fence - m_FenceCounter) < 1)
    {
        if (m_Worker != nullptr && m_Worker->IsThreaded())
            m_Worker->WaitOnCPUFence(fence);
    }
    else
        ORVEX_LOG_ERROR("CPU fence is invalid or very old!");
}

void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (m_OwnershipNesting++ > 0)
        return;
    BeginMainCommand(kAcquireThreadOwnership);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    if (m_Real != nullptr)
        m_Real->AcquireThreadOwnership();
    m_Serialize = false;
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded || m_OwnershipNesting <= 0)
        return;
    if (--m_OwnershipNesting > 0)
        return;
    if (m_Real != nullptr)
        m_Real->ReleaseThreadOwnership();
    m_Serialize = true;
    BeginMainCommand(kReleaseThreadOwnership);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
}

// ---- read-back: waits for the worker anyway, so it runs in a window



void GfxDeviceClient::BeforeDrawCall()
{
    if (!m_SurfaceTracking)
        return;
    for (int i = 0; i < m_ActiveColorCount; ++i)
        SetSurfaceTracking(m_ActiveColor[i], 2);
    SetSurfaceTracking(m_ActiveDepth, 2);
}

// ---- statistics
void GfxDeviceClient::ResetFrameStats()
{
    GfxDevice::ResetFrameStats();
    Forward(kResetFrameStats, [&](GfxDevice& real) { real.ResetFrameStats(); });
}

void GfxDeviceClient::BeginFrameStats()
{
    m_BackColor->loadStoreFlags = 0;
    m_BackDepth->loadStoreFlags = 0;
    GfxDevice::BeginFrameStats();
    if (m_Serialize)
    {
        Stream().ResetWriterWaitTime();
        BeginCommand(kBeginFrameStats);
    }
    else if (m_Real != nullptr)
        m_Real->BeginFrameStats();
}

void GfxDeviceClient::EndFrameStats()
{
    GfxDevice::EndFrameStats();
    if (m_Serialize)
    {
        // Time spent waiting for room in the stream is not the frame's.
        m_Stats.timerTotal -= static_cast<float>(Stream().GetWriterWaitTime());
        BeginCommand(kEndFrameStats);
    }
    else if (m_Real != nullptr)
        m_Real->EndFrameStats();
}

void GfxDeviceClient::SaveStats()
{
    GfxDevice::SaveStats();
    Forward(kSaveStats, [&](GfxDevice& real) { real.SaveStats(); });
}

void GfxDeviceClient::RestoreStats()
{
    GfxDevice::RestoreStats();
    Forward(kRestoreStats, [&](GfxDevice& real) { real.RestoreStats(); });
}

void GfxDeviceClient::SynchronizeStats()
{
    if (m_Real == nullptr)
        return;
    if (!m_Threaded)
    {
        m_Stats = m_Real->GetFrameStats();
        return;
    }
    m_Worker->GetLastFrameStats(m_Stats);
    BeginCommand(kSynchronizeStats);
}

void GfxDeviceClient::SetUserDepthBias(float depthBias, float slopeDepthBias)
{
    m_UserDepthBias = depthBias;
    m_UserSlopeDepthBias = slopeDepthBias;
    Forward(kSetDepthBiasSettings, [&](GfxDevice& real) { real.SetUserDepthBias(depthBias, slopeDepthBias); },
            depthBias, slopeDepthBias);
}

// ---- names
void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    if (m_Serialize)
        WriteNameCommand(kSetTextureName, texture.m_ID, name);
    else if (m_Real != nullptr)
        m_Real->SetTextureName(texture, name);
}

void GfxDeviceClient::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    if (m_Serialize)
        WriteNameCommand(kSetBufferName, reinterpret_cast<uint64_t>(buffer), name);
    else if (m_Real != nullptr)
        m_Real->SetVertexBufferName(RealOf(static_cast<ThreadedVertexBuffer*>(buffer)), name);
}

void GfxDeviceClient::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    if (m_Serialize)
        WriteNameCommand(kSetBufferNameAlt, reinterpret_cast<uint64_t>(buffer), name);
    else if (m_Real != nullptr)
        m_Real->SetIndexBufferName(RealOf(static_cast<ThreadedIndexBuffer*>(buffer)), name);
}

void GfxDeviceClient::RecreateAfterContextLoss()
{
    OnRealDevice([&](GfxDevice& d) { d.RecreateAfterContextLoss(); });
}

void* GfxDeviceClient::GetNativeGfxDevice()
{
    return QueryRealDevice([&](GfxDevice& d) { return d.GetNativeGfxDevice(); });
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureID texture)
{
    return QueryRealDevice([&](GfxDevice& d) { return d.GetNativeTexturePointer(texture); });
}

uint32_t GfxDeviceClient::GetNativeTextureID(TextureID texture)
{
    return QueryRealDevice([&](GfxDevice& d) { return d.GetNativeTextureID(texture); });
}

DynamicVBO* GfxDeviceClient::CreateDynamicVBO()
{
    return ORVEX_NEW(ThreadedDynamicVBO, kMemGfxDevice)(*this);
}

// ---- programs and texture parameters
void GfxDeviceClient::SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                       TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                                       TextureColorSpace colorSpace)
{
    ForwardSubmitted(kSetTextureParams,
                     [&](GfxDevice& real) {
                         real.SetTextureParams(texture, dimension, filter, wrap, anisoLevel, hasMipMap, colorSpace);
                     },
                     Aligned(TextureParamsRecord{static_cast<int64_t>(texture.m_ID), static_cast<int32_t>(dimension),
                                                 static_cast<int32_t>(filter), static_cast<int32_t>(wrap), anisoLevel,
                                                 static_cast<uint8_t>(hasMipMap ? 1 : 0), {0, 0, 0},
                                                 static_cast<int32_t>(colorSpace)}));
}

GpuProgram* GfxDeviceClient::CreateGpuProgram(const char* programText, CreateGpuProgramOutput& output)
{
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr ? m_Real->CreateGpuProgram(programText, output) : nullptr;
    // Synchronous, on the main stream even while recording: a program is
    // made once.
    GpuProgram* result = nullptr;
    BeginMainCommand(kCreateGpuProgram);
    WriteAligned(m_MainStream, ProgramRecord{programText, &output, &result});
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    __sync_synchronize();
    return result;
}

void GfxDeviceClient::DestroySubProgram(Prismel::SubProgram*& subProgram)
{
    if (subProgram == nullptr)
        return;
    if (m_Real == nullptr)
    {
        Prismel::DeleteSubProgram(subProgram);
        return;
    }
    if (!m_Serialize)
    {
        m_Real->DestroySubProgram(subProgram);
        return;
    }
    FailRecording();
    BeginCommand(kDestroySubProgram);
    WriteAligned<void*>(Stream(), subProgram);
    subProgram = nullptr;
}

void GfxDeviceClient::RegisterConstantBuffer(int nameId, int size)
{
    Forward(kCreateConstantBuffer, [&](GfxDevice& real) { real.RegisterConstantBuffer(nameId, size); }, int32_t(nameId),
            int32_t(size));
}

// ---- uploads other than whole 2D textures: copied like those
bool GfxDeviceClient::UploadTooLarge(size_t size)
{
    if (size <= INT32_MAX)
        return false;
    ORVEX_LOG_ERROR("Texture upload too large for the graphics thread");
    return true;
}

void GfxDeviceClient::WriteUploadData(const void* data, uint32_t size)
{
    WriteBufferData(Stream(), data, size, false);
    Submit();
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel,
                                             int x, int y, int width, int height, int format,
                                             TextureColorSpace colorSpace)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format, colorSpace);
        return;
    }
    if (UploadTooLarge(dataSize))
        return;
    FailRecording();
    const uint32_t size = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTextureSubData2D);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), SubUploadRecord{texture.m_ID, static_cast<int32_t>(size), mipLevel, x, y, width, height,
                                          format, static_cast<int32_t>(colorSpace)});
    WriteUploadData(data, size);
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize,
                                        int size, int format, int mipCount, uint32_t uploadFlags,
                                        TextureColorSpace colorSpace)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags,
                                      colorSpace);
        return;
    }
    if (UploadTooLarge(dataSize) || UploadTooLarge(faceDataSize))
        return;
    FailRecording();
    const uint32_t bytes = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTextureCube);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), CubeUploadRecord{texture.m_ID, static_cast<int32_t>(bytes), static_cast<int32_t>(faceDataSize),
                                           size, format, mipCount, uploadFlags, static_cast<int32_t>(colorSpace), 0});
    WriteUploadData(data, bytes);
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height,
                                      int depth, int format, int mipCount, uint32_t uploadFlags)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags);
        return;
    }
    if (UploadTooLarge(dataSize))
        return;
    FailRecording();
    const uint32_t bytes = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTexture3D);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), Upload3DRecord{texture.m_ID, static_cast<int32_t>(bytes), width, height, depth, format,
                                         mipCount, uploadFlags, 0});
    WriteUploadData(data, bytes);
}

GfxDeviceQueryResult GfxDeviceClient::QueryDeviceResult(void* target, int a, int b, int c, int d, int e)
{
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr ? m_Real->QueryDeviceResult(target, a, b, c, d, e) : GfxDeviceQueryResult();
    // Answered now: a recording cannot hold it.
    FailRecording();
    GfxDeviceQueryResult result;
    BeginMainCommand(kGetTextureInfo);
    WriteAligned(m_MainStream, QueryRecord{target, {a, b, c, d, e}, 0, &result});
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    return result;
}

// ---- read-back: synchronous, on the main stream
bool GfxDeviceClient::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba)
{
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr && m_Real->CaptureScreenshot(left, bottom, width, height, rgba);
    FailRecording();
    uint8_t result = 0;
    BeginMainCommand(kReadPixels);
    WriteAligned(m_MainStream, ReadPixelsRecord{left, bottom, width, height, rgba, &result});
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    return result != 0;
}

bool GfxDeviceClient::ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX,
                                    int destY)
{
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr && m_Real->ReadbackImage(image, left, bottom, width, height, destX, destY);
    FailRecording();
    uint8_t result = 0;
    BeginMainCommand(kReadbackSurface);
    WriteAligned(m_MainStream, ReadbackRecord{&image, left, bottom, width, height, destX, destY, &result});
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    return result != 0;
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y,
                                            int width, int height)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->GrabIntoRenderTexture(RealOf(static_cast<ClientRenderSurface*>(color)),
                                          RealOf(static_cast<ClientRenderSurface*>(depth)), x, y, width, height);
        return;
    }
    BeginCommand(kCopyTargetToSurface);
    WriteAligned(Stream(), GrabRecord{color, depth, x, y, width, height});
    Submit();
}

// ---- fixed-function material and the recording forms
void GfxDeviceClient::WriteMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                                    const ColorRGBAf& emissive, float shininess)
{
    const float record[17] = {ambient.r,  ambient.g,  ambient.b,  ambient.a,  diffuse.r,  diffuse.g,
                              diffuse.b,  diffuse.a,  specular.r, specular.g, specular.b, specular.a,
                              emissive.r, emissive.g, emissive.b, emissive.a, shininess};
    WriteRecord(Stream(), record);
}

void GfxDeviceClient::SetMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                                  const ColorRGBAf& emissive, float shininess)
{
    if (m_Serialize)
    {
        BeginCommand(kSetMaterial);
        WriteMaterial(ambient, diffuse, specular, emissive, shininess);
    }
    else if (m_Real != nullptr)
        m_Real->SetMaterial(ambient, diffuse, specular, emissive, shininess);
}

void GfxDeviceClient::SetStencilRefBits(int bits)
{
    GfxDevice::SetStencilRefBits(bits);
    if (m_RecordingDepth > 0)
        m_Context->stencilBits = bits;
}

void GfxDeviceClient::WriteRecordedFloat(const GfxRecordedValue& value, const Prismel::PropertySheet* properties)
{
    float current = value.value[0];
    if (value.propertyId != -1)
    {
        const float* found = properties != nullptr ? properties->FindFloat(value.propertyId) : nullptr;
        current = found != nullptr ? *found : 0.0f;
        if (m_RecordingDepth > 0)
            m_Context->patches.entries[DisplayListPatches::kFloat].push_back(
                {value.propertyId, nullptr, static_cast<int64_t>(WritePosition(Stream()))});
    }
    Write<float>(Stream(), current);
}

void GfxDeviceClient::WriteRecordedVector(const GfxRecordedValue& value, const Prismel::PropertySheet* properties)
{
    Vector4f current(value.value[0], value.value[1], value.value[2], value.value[3]);
    if (value.propertyId != -1)
    {
        const Vector4f* found = properties != nullptr ? properties->FindVector(value.propertyId) : nullptr;
        current = found != nullptr ? *found : Vector4f(0, 0, 0, 0);
        if (m_RecordingDepth > 0)
            m_Context->patches.entries[DisplayListPatches::kVector].push_back(
                {value.propertyId, nullptr, static_cast<int64_t>(WritePosition(Stream()))});
    }
    WriteRecord(Stream(), current);
}

namespace
{
float ValueNow(const GfxRecordedValue& value, const Prismel::PropertySheet* properties, int component)
{
    if (value.propertyId == -1)
        return value.value[component];
    if (properties == nullptr)
        return 0.0f;
    if (component == 0)
        if (const float* found = properties->FindFloat(value.propertyId))
            return *found;
    const Vector4f* vector = properties->FindVector(value.propertyId);
    return vector != nullptr ? (&vector->x)[component] : 0.0f;
}

ColorRGBAf ColorNow(const GfxRecordedValue& value, const Prismel::PropertySheet* properties)
{
    if (value.propertyId == -1)
        return ColorRGBAf(value.value[0], value.value[1], value.value[2], value.value[3]);
    const Vector4f* found = properties != nullptr ? properties->FindVector(value.propertyId) : nullptr;
    return found != nullptr ? ColorRGBAf(found->x, found->y, found->z, found->w) : ColorRGBAf(0, 0, 0, 0);
}
} // namespace

void GfxDeviceClient::RecordSetBlendState(const DeviceBlendState* state, const GfxRecordedValue& alphaRef,
                                          const Prismel::PropertySheet* properties)
{
    if (!m_Serialize)
    {
        SetBlendState(state, ValueNow(alphaRef, properties, 0));
        return;
    }
    BeginCommand(kSetBlendState);
    WriteAligned<const void*>(Stream(), state);
    WriteRecordedFloat(alphaRef, properties);
}

void GfxDeviceClient::RecordSetMaterial(const GfxRecordedValue& ambient, const GfxRecordedValue& diffuse,
                                        const GfxRecordedValue& specular, const GfxRecordedValue& emissive,
                                        const GfxRecordedValue& shininess, const Prismel::PropertySheet* properties)
{
    if (!m_Serialize)
    {
        SetMaterial(ColorNow(ambient, properties), ColorNow(diffuse, properties), ColorNow(specular, properties),
                    ColorNow(emissive, properties), ValueNow(shininess, properties, 0));
        return;
    }
    BeginCommand(kSetMaterial);
    WriteRecordedVector(ambient, properties);
    WriteRecordedVector(diffuse, properties);
    WriteRecordedVector(specular, properties);
    WriteRecordedVector(emissive, properties);
    WriteRecordedFloat(shininess, properties);
}

void GfxDeviceClient::RecordSetColor(const GfxRecordedValue& color, const Prismel::PropertySheet* properties)
{
    if (!m_Serialize)
    {
        SetColor(ColorNow(color, properties));
        return;
    }
    BeginCommand(kSetColor);
    WriteRecordedVector(color, properties);
}

void GfxDeviceClient::RecordEnableFog(int fogMode, const GfxRecordedValue& color, const GfxRecordedValue& density,
                                      const Prismel::PropertySheet* properties)
{
    GfxFogParams fog = m_FogParams;
    fog.fogMode = fogMode;
    const ColorRGBAf colorNow = ColorNow(color, properties);
    fog.color[0] = colorNow.r;
    fog.color[1] = colorNow.g;
    fog.color[2] = colorNow.b;
    fog.color[3] = colorNow.a;
    fog.density = ValueNow(density, properties, 0);
    if (!m_Serialize)
    {
        EnableFog(fog);
        return;
    }
    m_FogParams = fog;
    BeginCommand(kSetFog);
    // The record's layout: mode, colour, start, end, density.
    if (m_RecordingDepth > 0)
        m_Context->fogOffset = static_cast<int32_t>(WritePosition(Stream()));
    Write<int32_t>(Stream(), fogMode);
    WriteRecordedVector(color, properties);
    Write<float>(Stream(), fog.start);
    Write<float>(Stream(), fog.end);
    WriteRecordedFloat(density, properties);
}

// ---- immediate mode: the real device's own, command by command
void GfxDeviceClient::ImmediateVertex(float x, float y, float z)
{
    ForwardSubmitted(kImmediateVertex, [&](GfxDevice& real) { real.ImmediateVertex(x, y, z); }, Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateNormal(float x, float y, float z)
{
    Forward(kImmediateNormal, [&](GfxDevice& real) { real.ImmediateNormal(x, y, z); }, Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateColor(float r, float g, float b, float a)
{
    Forward(kImmediateColor, [&](GfxDevice& real) { real.ImmediateColor(r, g, b, a); }, Vector4f(r, g, b, a));
}

void GfxDeviceClient::ImmediateTexCoordAll(float x, float y, float z)
{
    Forward(kImmediateTexCoordAll, [&](GfxDevice& real) { real.ImmediateTexCoordAll(x, y, z); }, Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateTexCoord(int unit, float x, float y, float z)
{
    Forward(kImmediateTexCoord, [&](GfxDevice& real) { real.ImmediateTexCoord(unit, x, y, z); }, int32_t(unit),
            Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateBegin(int32_t topology, const ChannelAssignments* channels)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->ImmediateBegin(topology, channels);
        return;
    }
    BeginCommand(kImmediateBegin);
    WriteRecord(Stream(), ImmediateBeginRecord{topology, static_cast<uint8_t>(channels != nullptr ? 1 : 0), {0, 0, 0}});
    if (channels != nullptr)
    {
        uint8_t layout[36] = {};
        std::memcpy(layout, channels, sizeof(*channels));
        WriteRecord(Stream(), layout);
    }
    Submit();
}

void GfxDeviceClient::ImmediateEnd()
{
    BeforeDrawCall();
    ForwardSubmitted(kImmediateEnd, [&](GfxDevice& real) { real.ImmediateEnd(); });
}

// ---- compute: ids travel as themselves, programs and constant buffers as
// client records
void GfxDeviceClient::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t bytes)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SetComputeBufferData(buffer, data, bytes);
        return;
    }
    if (bytes > UINT32_MAX || (data == nullptr && bytes != 0))
    {
        ORVEX_LOG_ERROR("Compute buffer data too large for the graphics thread");
        return;
    }
    FailRecording();
    BeginCommand(kSetComputeBufferData);
    WriteAligned<int64_t>(Stream(), buffer.m_ID);
    WriteAligned<int64_t>(Stream(), static_cast<int64_t>(bytes));
    Stream().WriteData(data, static_cast<uint32_t>(bytes), 4, kStreamPieceSize);
    Submit();
}

void GfxDeviceClient::GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t bytes)
{
    if (!(m_Threaded && m_Serialize))
    {
        if (m_Real != nullptr)
            m_Real->GetComputeBufferData(buffer, destination, bytes);
        return;
    }
    FailRecording();
    BeginMainCommand(kGetComputeBufferData);
    WriteAligned<int64_t>(m_MainStream, buffer.m_ID);
    WriteAligned<int64_t>(m_MainStream, static_cast<int64_t>(bytes));
    WriteAligned<void*>(m_MainStream, destination);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
}

void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset)
{
    Forward(kCopyComputeBufferCount,
            [&](GfxDevice& real) { real.CopyComputeBufferCount(source, destination, offset); },
            int64_t(source.m_ID), int64_t(destination.m_ID), offset);
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    Forward(kSetRandomWriteTargetTexture, [&](GfxDevice& real) { real.SetRandomWriteTargetTexture(index, texture); },
            int32_t(index), int64_t(texture.m_ID));
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    Forward(kSetRandomWriteTargetBuffer, [&](GfxDevice& real) { real.SetRandomWriteTargetBuffer(index, buffer); },
            int32_t(index), int64_t(buffer.m_ID));
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    Forward(kClearRandomWriteTargets, [&](GfxDevice& real) { real.ClearRandomWriteTargets(); });
}

void* GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    auto* cell = ORVEX_NEW(ComputeProgramCell, kMemGfxThread)();
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            cell->real = m_Real->CreateComputeProgram(code, codeSize);
        return cell;
    }
    if (codeSize > UINT32_MAX || (code == nullptr && codeSize != 0))
    {
        ORVEX_LOG_ERROR("Compute program too large for the graphics thread");
        return cell;
    }
    FailRecording();
    BeginCommand(kCreateComputeProgram);
    WriteAligned<void*>(Stream(), cell);
    WriteAligned<int64_t>(Stream(), static_cast<int64_t>(codeSize));
    Stream().WriteData(code, static_cast<uint32_t>(codeSize), 4, kStreamPieceSize);
    Submit();
    return cell;
}

void GfxDeviceClient::DestroyComputeProgram(void*& program)
{
    auto* cell = static_cast<ComputeProgramCell*>(program);
    program = nullptr;
    if (cell == nullptr)
        return;
    if (m_Serialize)
    {
        BeginCommand(kDestroyComputeProgram);
        WriteAligned<void*>(Stream(), cell);
        return;
    }
    if (m_Real != nullptr && cell->real != nullptr)
        m_Real->DestroyComputeProgram(cell->real);
    ORVEX_DELETE(cell, kMemGfxThread);
}

void GfxDeviceClient::CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags)
{
    Forward(kCreateComputeBuffer, [&](GfxDevice& real) { real.CreateComputeBuffer(buffer, count, stride, flags); },
            int64_t(buffer.m_ID), static_cast<int64_t>(count), static_cast<int64_t>(stride), flags);
}

void GfxDeviceClient::DestroyComputeBuffer(ComputeBufferID buffer)
{
    if (buffer.m_ID == 0)
        return;
    Forward(kDestroyComputeBuffer, [&](GfxDevice& real) { real.DestroyComputeBuffer(buffer); }, int64_t(buffer.m_ID));
}

void GfxDeviceClient::PrepareComputeProgram(void* program)
{
    auto* cell = static_cast<ComputeProgramCell*>(program);
    if (cell == nullptr)
        return;
    Forward(kSetComputeProgramFlag, [&](GfxDevice& real) { real.PrepareComputeProgram(cell->real); }, cell);
}

void GfxDeviceClient::DispatchComputeProgram(void* program, unsigned threadGroupsX, unsigned threadGroupsY,
                                             unsigned threadGroupsZ)
{
    auto* cell = static_cast<ComputeProgramCell*>(program);
    if (cell == nullptr)
        return;
    Forward(kDispatchComputeProgram,
            [&](GfxDevice& real) { real.DispatchComputeProgram(cell->real, threadGroupsX, threadGroupsY, threadGroupsZ); },
            cell, uint32_t(threadGroupsX), uint32_t(threadGroupsY), uint32_t(threadGroupsZ));
}

void GfxDeviceClient::DrawNullGeometry(int32_t topology, int vertexCount, int instanceCount)
{
    Forward(kDrawWithoutVertexData, [&](GfxDevice& real) { real.DrawNullGeometry(topology, vertexCount, instanceCount); },
            topology, int32_t(vertexCount), int32_t(instanceCount));
}

void GfxDeviceClient::DrawNullGeometryIndirect(int32_t topology, ComputeBufferID arguments, uint32_t argumentsOffset)
{
    Forward(kDrawWithoutVertexDataIndirect,
            [&](GfxDevice& real) { real.DrawNullGeometryIndirect(topology, arguments, argumentsOffset); }, topology,
            int64_t(arguments.m_ID), argumentsOffset);
}

// ---- plug-in events, contexts, stereo and the VR device
void GfxDeviceClient::BeforePluginEvent()
{
    // Threaded, the worker brackets each event on the real device itself.
    if (!m_Threaded && m_Real != nullptr)
        m_Real->BeforePluginEvent();
}

void GfxDeviceClient::AfterPluginEvent()
{
    if (!m_Threaded && m_Real != nullptr)
        m_Real->AfterPluginEvent();
}

void GfxDeviceClient::InsertCustomMarker(int eventId)
{
    if (m_Serialize)
    {
        BeginCommand(kIssuePluginEvent);
        Write<int32_t>(Stream(), eventId);
    }
    else if (m_Real != nullptr && m_Threaded)
    {
        // In an ownership window the event's device calls reach this client,
        // which leaves them to whoever runs the event.
        m_Real->BeforePluginEvent();
        m_Real->InsertCustomMarker(eventId);
        m_Real->AfterPluginEvent();
    }
    else if (m_Real != nullptr)
        m_Real->InsertCustomMarker(eventId);
}

void GfxDeviceClient::SetActiveContext(void* context)
{
    if (!(m_Threaded && m_Serialize))
    {
        if (m_Real != nullptr)
            m_Real->SetActiveContext(context);
        return;
    }
    // Synchronous, so on the main stream: it happens now, not at a replay.
    FailRecording();
    BeginMainCommand(kSetActiveContext);
    WriteAligned<int64_t>(m_MainStream, reinterpret_cast<int64_t>(context));
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
}

void GfxDeviceClient::WriteIntCommand(uint32_t id, int32_t value)
{
    BeginCommand(id);
    Write<int32_t>(Stream(), value);
}

void GfxDeviceClient::SetStereoTarget(int eye)
{
    Forward(kSelectStereoEye, [&](GfxDevice& real) { real.SetStereoTarget(eye); }, int32_t(eye));
}

void GfxDeviceClient::NotifyVRDeviceA(int value)
{
    Forward(kNotifyVRDeviceA, [&](GfxDevice& real) { real.NotifyVRDeviceA(value); }, int32_t(value));
}

void GfxDeviceClient::NotifyVRDeviceB(int value)
{
    Forward(kNotifyVRDeviceB, [&](GfxDevice& real) { real.NotifyVRDeviceB(value); }, int32_t(value));
}

void GfxDeviceClient::NotifyVRDeviceC(int value)
{
    Forward(kNotifyVRDeviceC, [&](GfxDevice& real) { real.NotifyVRDeviceC(value); }, int32_t(value));
}

// ---- native textures, labels and depth resolves
void GfxDeviceClient::RegisterNativeTexture(TextureID texture, uint64_t nativeHandle)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->RegisterNativeTexture(texture, nativeHandle);
        else
            GfxDevice::RegisterNativeTexture(texture, nativeHandle);
        return;
    }
    BeginCommand(kRegisterNativeTexture);
    WriteAligned(Stream(), NativeTextureRecord{static_cast<int64_t>(texture.m_ID), nativeHandle, 0, {}});
    Submit();
}

void GfxDeviceClient::UnregisterNativeTexture(TextureID texture)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UnregisterNativeTexture(texture);
        else
            GfxDevice::UnregisterNativeTexture(texture);
        return;
    }
    BeginCommand(kUnregisterNativeTexture);
    WriteAligned<int64_t>(Stream(), texture.m_ID);
    Submit();
}

void GfxDeviceClient::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    if (m_Serialize)
        WriteNameCommand(kSetRenderSurfaceName, reinterpret_cast<uint64_t>(surface), name);
    else if (m_Real != nullptr)
        m_Real->SetRenderSurfaceName(RealOf(static_cast<ClientRenderSurface*>(surface)), name);
}

void GfxDeviceClient::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // Programs are the real device's own (made synchronously).
    if (m_Serialize)
        WriteNameCommand(kSetGpuProgramName, reinterpret_cast<uint64_t>(program), name);
    else if (m_Real != nullptr)
        m_Real->SetGpuProgramName(program, name);
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    Forward(kCopyDepthToTexture,
            [&](GfxDevice& real) {
                real.ResolveDepthIntoTexture(RealOf(static_cast<ClientRenderSurface*>(color)),
                                             RealOf(static_cast<ClientRenderSurface*>(depth)));
            },
            color, depth);
}

void GfxDeviceClient::SubmitDeviceData(const void* data, size_t dataSize, int a, int b, int c, int d)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SubmitDeviceData(data, dataSize, a, b, c, d);
        return;
    }
    if (UploadTooLarge(dataSize) || (data == nullptr && dataSize != 0))
        return;
    FailRecording();
    BeginCommand(kUploadTextureSubData);
    WriteAligned(Stream(), DeviceDataRecord{a, b, c, d, static_cast<int32_t>(dataSize), 0, 0});
    if (dataSize != 0)
        WriteUploadData(data, static_cast<uint32_t>(dataSize));
    Submit();
}

// ---- batching: counted and drawn by the real device
void GfxDeviceClient::AddStaticBatchStats(int primitives, int vertices, int ranges)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->AddStaticBatchStats(primitives, vertices, ranges);
        return;
    }
    BeginCommand(kAddBatchStats);
    Write<int32_t>(Stream(), primitives);
    Write<int32_t>(Stream(), vertices);
    Write<int32_t>(Stream(), ranges);
}

void GfxDeviceClient::AddDynamicBatchStats(int primitives, int vertices, int objects)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->AddDynamicBatchStats(primitives, vertices, objects);
        return;
    }
    BeginCommand(kAddStaticBatchStats);
    Write<int32_t>(Stream(), primitives);
    Write<int32_t>(Stream(), vertices);
    Write<int32_t>(Stream(), objects);
}

void GfxDeviceClient::AddSetPassCall()
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->AddSetPassCall();
        return;
    }
    BeginCommand(kIncrementBatchCount);
}

void GfxDeviceClient::BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, uint32_t stride,
                                           VertexDeclaration* declaration, uint32_t vertexCount, uint32_t indexCount,
                                           int32_t topology)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->BeginDynamicBatching(channels, channelMask, stride, RealDeclaration(declaration), vertexCount,
                                         indexCount, topology);
        return;
    }
    BatchBeginRecord record{{}, channelMask, stride, 0, declaration, vertexCount, indexCount, topology, 0};
    static_assert(sizeof(ChannelAssignments) == sizeof(record.channels));
    std::memcpy(record.channels, &channels, sizeof(record.channels));
    BeginCommand(kBeginDynamicBatching);
    WriteAligned(Stream(), record);
}

void GfxDeviceClient::DynamicBatchMesh(const Matrix4x4f& matrix, const void* vertexData, uint32_t firstVertex,
                                       uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                       uint32_t flags)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchMesh(matrix, vertexData, firstVertex, vertexCount, indices, indexCount, flags);
        return;
    }
    BatchMeshRecord record{{}, vertexData, firstVertex, vertexCount, indices, indexCount, flags};
    std::memcpy(record.matrix, &matrix, sizeof(record.matrix));
    BeginCommand(kAppendMeshToBatch);
    WriteAligned(Stream(), record);
    Submit();
}

void GfxDeviceClient::EndDynamicBatching(int transformType)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->EndDynamicBatching(transformType);
        return;
    }
    WriteIntCommand(kEndDynamicBatching, transformType);
    Submit();
}

void GfxDeviceClient::DynamicBatchInstances(const void* const* members, uint32_t memberCount, const uint32_t* words,
                                            uint32_t wordCount)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchInstances(members, memberCount, words, wordCount);
        return;
    }
    if (members == nullptr || words == nullptr || wordCount < 8)
        return;
    // The table and the words are the caller's for this call only: the
    // worker gets a copy it frees (the members' own data stays the caller's,
    // kept by the fence the caller stamps into it).
    const size_t tableBytes = size_t(memberCount) * sizeof(const void*);
    auto* block = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemGfxThread, tableBytes + size_t(wordCount) * 4, 8));
    if (block == nullptr)
        return;
    if (tableBytes != 0)
        std::memcpy(block, members, tableBytes);
    std::memcpy(block + tableBytes, words, size_t(wordCount) * 4);
    BeginCommand(kAppendSpriteListToBatch);
    Write<uint32_t>(Stream(), memberCount);
    Write<uint32_t>(Stream(), wordCount);
    WriteAligned<const void*>(Stream(), block);
    Submit();
}

void GfxDeviceClient::DynamicBatchSprite(const Matrix4x4f* matrix, const void* vertices, uint32_t vertexCount,
                                         const uint16_t* indices, uint32_t indexCount, uint32_t flags)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchSprite(matrix, vertices, vertexCount, indices, indexCount, flags);
        return;
    }
    BatchSpriteRecord record{{}, vertices, vertexCount, uint8_t(matrix != nullptr ? 1 : 0), {}, indices, indexCount,
                             flags};
    if (matrix != nullptr)
        std::memcpy(record.matrix, matrix, sizeof(record.matrix));
    BeginCommand(kAppendSpriteToBatch);
    WriteAligned(Stream(), record);
    Submit();
}

void GfxDeviceClient::DynamicBatchSprites(const DynamicBatchSpriteEntry* sprites, size_t count)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchSprites(sprites, count);
        return;
    }
    // The worker appends them one record at a time.
    for (size_t i = 0; i < count; ++i)
        DynamicBatchSprite(sprites[i].matrix, sprites[i].vertices, sprites[i].vertexCount, sprites[i].indices,
                           sprites[i].indexCount, sprites[i].color);
}

// ---- GPU skinning: pose buffers are client records
GPUSkinPoseBuffer* GfxDeviceClient::CreateGPUSkinPoseBuffer()
{
    if (m_Real == nullptr)
        return nullptr;
    auto* record = ORVEX_NEW(ThreadedGPUSkinPoseBuffer, kMemGfxThread)();
    if (!m_Threaded)
    {
        record->real = m_Real->CreateGPUSkinPoseBuffer();
        return record;
    }
    // Made once: on the main stream even while recording.
    BeginMainCommand(kCreateGPUSkinPoseBuffer);
    WriteAligned<void*>(m_MainStream, record);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    return record;
}

void GfxDeviceClient::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer)
{
    auto* record = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
    if (record == nullptr)
        return;
    if (!m_Threaded || m_Real == nullptr)
    {
        if (m_Real != nullptr && record->real != nullptr)
            m_Real->DeleteGPUSkinPoseBuffer(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
        return;
    }
    BeginMainCommand(kDeleteGPUSkinPoseBuffer);
    WriteAligned<void*>(m_MainStream, record);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
}

void GfxDeviceClient::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, const Matrix4x4f* poses, int boneCount)
{
    auto* record = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
    if (record == nullptr || boneCount < 0 || (poses == nullptr && boneCount != 0))
        return;
    if (!m_Threaded)
    {
        record->boneCount = boneCount;
        if (m_Real != nullptr)
            m_Real->UpdateSkinPoseBuffer(record->real, poses, boneCount);
        record->TakeRealRefusal();
        return;
    }
    const uint64_t bytes = uint64_t(boneCount) * sizeof(Matrix4x4f);
    if (UploadTooLarge(bytes))
        return;
    record->boneCount = boneCount;
    BeginCommand(kUpdateSkinPoseBuffer);
    WriteAligned<void*>(Stream(), record);
    Write<int32_t>(Stream(), boneCount);
    // Copied: the caller's matrices change with the next frame.
    WriteBufferData(Stream(), poses, static_cast<uint32_t>(bytes), false);
    Submit();
}

bool GfxDeviceClient::CanHoldSkinPose(int boneCount) const
{
    // A fixed property of the real device: asked on this thread.
    return m_Real != nullptr ? m_Real->CanHoldSkinPose(boneCount) : GfxDevice::CanHoldSkinPose(boneCount);
}

void GfxDeviceClient::SkinOnGPU(const GfxSkinningInfo& skinning, GPUSkinPoseBuffer* poseBuffer)
{
    if (!m_Threaded)
    {
        if (m_Real == nullptr)
            return;
        GfxSkinningInfo real = skinning;
        real.source.buffer = RealOf(static_cast<ThreadedVertexBuffer*>(skinning.source.buffer));
        real.boneInfluences = RealOf(static_cast<ThreadedVertexBuffer*>(skinning.boneInfluences));
        real.destination = RealOf(static_cast<ThreadedVertexBuffer*>(skinning.destination));
        auto* record = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
        m_Real->SkinOnGPU(real, RealOf(record));
        if (record != nullptr)
            record->TakeRealRefusal();
        return;
    }
    BeginCommand(kRunGpuSkinning);
    WriteAligned(Stream(), SkinningRecord{skinning.source.buffer, skinning.source.stride, 0, skinning.boneInfluences,
                                          poseBuffer, skinning.destination, skinning.vertexCount,
                                          skinning.bonesPerVertex, skinning.channelMask,
                                          uint8_t(skinning.flush ? 1 : 0), {}});
    Submit();
}

// ---- compute constant buffers and resources
void GfxDeviceClient::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** outBuffers)
{
    if (count > unsigned(kMaxComputeEntries))
    {
        // The worker's arrays hold 16.
        ORVEX_LOG_ERROR("Too many compute constant buffers at once");
        return;
    }
    auto** handles = reinterpret_cast<ComputeConstantBufferHandle**>(outBuffers);
    for (unsigned i = 0; i < count; ++i)
    {
        handles[i] = ORVEX_NEW(ComputeConstantBufferHandle, kMemGfxThread)();
        handles[i]->size = static_cast<int32_t>(sizes[i]);
    }
    if (m_Serialize)
    {
        // Made once, not at every replay.
        FailRecording();
        WriteIntCommand(kCreateComputeConstantBuffers, static_cast<int32_t>(count));
        for (unsigned i = 0; i < count; ++i)
            WriteAligned<void*>(Stream(), handles[i]);
        return;
    }
    if (m_Real == nullptr)
        return;
    void* real[kMaxComputeEntries] = {};
    m_Real->CreateComputeConstantBuffers(count, sizes, real);
    for (unsigned i = 0; i < count; ++i)
        handles[i]->real = real[i];
}

void GfxDeviceClient::DestroyComputeConstantBuffers(unsigned count, void** buffers)
{
    if (count > unsigned(kMaxComputeEntries))
    {
        ORVEX_LOG_ERROR("Too many compute constant buffers at once");
        return;
    }
    auto** handles = reinterpret_cast<ComputeConstantBufferHandle**>(buffers);
    if (m_Serialize)
    {
        FailRecording();
        WriteIntCommand(kDestroyComputeConstantBuffers, static_cast<int32_t>(count));
        for (unsigned i = 0; i < count; ++i)
            WriteAligned<void*>(Stream(), handles[i]);
    }
    else
    {
        void* real[kMaxComputeEntries] = {};
        for (unsigned i = 0; i < count; ++i)
        {
            real[i] = RealOf(handles[i]);
            if (handles[i] != nullptr)
                ORVEX_DELETE(handles[i], kMemGfxThread);
        }
        if (m_Real != nullptr)
            m_Real->DestroyComputeConstantBuffers(count, real);
    }
    for (unsigned i = 0; i < count; ++i)
        buffers[i] = nullptr;
}

void GfxDeviceClient::UpdateComputeConstantBuffers(unsigned count, void** buffers, uint32_t dirtyMask,
                                                   const uint8_t* data, const uint32_t* sizes,
                                                   const uint32_t* offsets, const int* bindPoints)
{
    if (count > unsigned(kMaxComputeEntries))
    {
        ORVEX_LOG_ERROR("Too many compute constant buffers at once");
        return;
    }
    auto** handles = reinterpret_cast<ComputeConstantBufferHandle**>(buffers);
    if (!m_Serialize)
    {
        if (m_Real == nullptr)
            return;
        void* real[kMaxComputeEntries] = {};
        for (unsigned i = 0; i < count; ++i)
            real[i] = RealOf(handles[i]);
        m_Real->UpdateComputeConstantBuffers(count, real, dirtyMask, data, sizes, offsets, bindPoints);
        return;
    }
    // The data block spans every entry's range.
    uint64_t dataSize = 0;
    for (unsigned i = 0; i < count; ++i)
        dataSize = std::max<uint64_t>(dataSize, uint64_t(offsets[i]) + sizes[i]);
    if (dataSize > UINT32_MAX || (data == nullptr && dataSize != 0))
    {
        ORVEX_LOG_ERROR("Compute buffer data too large for the graphics thread");
        return;
    }
    BeginCommand(kUpdateComputeConstantBuffers);
    Write<int32_t>(Stream(), static_cast<int32_t>(count));
    Write<uint32_t>(Stream(), dirtyMask);
    for (unsigned i = 0; i < count; ++i)
    {
        WriteAligned<void*>(Stream(), handles[i]);
        Write<uint32_t>(Stream(), sizes[i]);
        Write<uint32_t>(Stream(), offsets[i]);
        Write<int32_t>(Stream(), bindPoints[i]);
    }
    WriteAligned<int64_t>(Stream(), static_cast<int64_t>(dataSize));
    Stream().WriteData(data, static_cast<uint32_t>(dataSize), 4, kStreamPieceSize);
    Submit();
}

void GfxDeviceClient::UpdateComputeResources(unsigned textureCount, const TextureID* textures,
                                             const int* textureBindPoints, unsigned bufferCount,
                                             const ComputeBufferID* buffers, const int* bufferBindPoints)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UpdateComputeResources(textureCount, textures, textureBindPoints, bufferCount, buffers,
                                           bufferBindPoints);
        return;
    }
    if (textureCount > unsigned(kMaxComputeEntries) || bufferCount > unsigned(kMaxComputeEntries))
    {
        ORVEX_LOG_ERROR("Too many compute resources at once");
        return;
    }
    CommandStreamBuffer& stream = Stream();
    WriteIntCommand(kUpdateComputeResources, static_cast<int32_t>(textureCount));
    for (unsigned i = 0; i < textureCount; ++i)
    {
        WriteAligned<int64_t>(stream, textures[i].m_ID);
        Write<int32_t>(stream, textureBindPoints[i]);
        Write<int32_t>(stream, 0);
    }
    Write<int32_t>(stream, 0);  // no samplers of their own here
    Write<int32_t>(stream, static_cast<int32_t>(bufferCount));
    for (unsigned i = 0; i < bufferCount; ++i)
    {
        WriteAligned<int64_t>(stream, buffers[i].m_ID);
        Write<int32_t>(stream, bufferBindPoints[i]);
        Write<int32_t>(stream, 0);
    }
    Write<int32_t>(stream, 0);  // nor images
}

// ---- display lists
bool GfxDeviceClient::BeginRecording()
{
    if (m_RecordingDepth >= 1)
    {
        // One level: a second begin would lose the first recording's context.
        ORVEX_LOG_ERROR("Display list recording is already open");
        return false;
    }
    DisplayListContext& previous = *m_Context;
    ++m_RecordingDepth;
    m_IsRecording = true;
    m_Context = &m_Contexts[m_RecordingDepth];
    m_Context->Reset();
    std::memcpy(m_Context->stageFlags, previous.stageFlags, sizeof(m_Context->stageFlags));
    m_CurrentStream = &m_Context->stream;
    m_Serialize = true;
    return true;
}

bool GfxDeviceClient::EndRecording(ThreadedDisplayList** outList, const Prismel::PropertySheet* properties)
{
    if (outList != nullptr)
        *outList = nullptr;
    if (m_RecordingDepth <= 0)
        return false;
    CommandStreamBuffer& stream = m_Context->stream;
    Write<uint32_t>(stream, kReturnFromDisplayList);
    const bool failed = m_Context->failed;
    auto* list = ORVEX_NEW(ThreadedDisplayList, kMemGfxThread)(*this, stream.GetBuffer(), stream.GetCurrentSize(),
                                                               *m_Context);
    m_Context->Reset();
    --m_RecordingDepth;
    m_IsRecording = m_RecordingDepth > 0;
    m_Context = &m_Contexts[m_RecordingDepth];
    m_Serialize = m_RecordingDepth > 0 || (m_Threaded && m_OwnershipNesting == 0);
    m_CurrentStream = m_RecordingDepth > 0 ? &m_Context->stream : &m_MainStream;
    // The recorded commands run once in any case; what they still read is
    // released after that run.
    list->Call(properties);
    if (m_RecordingDepth == 0)
    {
        for (const PendingRelease& release : m_PendingReleases)
            WriteSharedRelease(release.data, release.texture);
        m_PendingReleases.clear();
    }
    if (failed)
    {
        ThreadedDisplayList::Release(list);
        return false;
    }
    if (outList != nullptr)
        *outList = list;
    else
        ThreadedDisplayList::Release(list);
    return true;
}

void GfxDeviceClient::WriteDisplayListCall(ThreadedDisplayList* list, const DisplayListPatches& patches,
                                           const Prismel::PropertySheet* properties)
{
    // Written into the main stream, the call holds the replay's reference,
    // dropped by the worker at the list's return. Written into a recording,
    // the list built from it holds one for as long as it lives, and the
    // worker takes one for each replay of it.
    list->AddRef();
    if (m_RecordingDepth > 0)
        m_Context->calledLists.push_back(list);
    BeginCommand(kCallDisplayList);
    WriteAligned<void*>(Stream(), list);
    patches.Write(Stream(), properties);
}

void GfxDeviceClient::SetStageFlags(const uint8_t flags[6])
{
    std::memcpy(m_Context->stageFlags, flags, sizeof(m_Context->stageFlags));
}

// ---- creation
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags)
{
    if (flags & kClientDeviceForceRealDevice)
        return CreateRealGfxDevice(renderer);
    const bool threaded = (flags & kClientDeviceThreaded) != 0;
    PrintConsole("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    SetGfxThreadingMode(threaded ? 1 : 2);
    const bool noDevice = (flags & kClientDeviceNoDevice) != 0;
    auto* client = ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(threaded, noDevice);
    if (noDevice)
        return client;
    if (!client->StartWorker(renderer, threaded && !(flags & kClientDeviceDontStartThread),
                             (flags & kClientDeviceRealOption) != 0))
    {
        SetGfxThreadingMode(0);
        ORVEX_DELETE(client, kMemGfxDevice);
        return nullptr;
    }
    return client;
}
