/*
 * Stands in for a graphics device and draws nothing: an operation passes its name to Record,
 * stores what a test may want to look at in public lists and bound-state fields, and in many cases
 * goes on to the same operation of the base, Kept. Texture uploads, draws and frame marks end
 * here. Vertex and index buffers are blocks of ordinary memory that the engine writes and the
 * tests read. State set by one call shows up in later ones: the main texture noted when shaders or
 * combiners are set is copied into each range drawn afterwards. Some lists grow only while
 * m_Logging is set.
 */
#include "tests/support/RecordingGfxDevice.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"

namespace orvex::test
{
namespace
{
// A device buffer held in memory.
template<class Base>
class MemoryBuffer : public Base
{
public:
    // The whole contents of the buffer. Its size is the size last specified, and write pointers
    // point straight into it, so a resize can make them stale.
    std::vector<uint8_t> bytes;
};
// The create functions below allocate exactly these two types; the static_casts from the engine's
// buffer types rest on that.
typedef MemoryBuffer<VertexBuffer> MemoryVertexBuffer;
typedef MemoryBuffer<IndexBuffer> MemoryIndexBuffer;

// The common part of both buffer updates. Growing from 64 to 96 bytes without data zeroes only
// bytes 64 to 95, and shrinking keeps the front.
template<class Buffer>
void Respecify(Buffer& buffer, int usage, size_t bytes, const void* data)
{
    // Without data a respecified buffer's contents are undefined, as on a real
    // device; keeping the old bytes (only growth is zeroed) spares the dynamic
    // buffers' per-batch respecification a full clear the engine never asked for.
    buffer.bytes.resize(bytes);
    // The data pointer may be null, which memcpy does not allow even for a length of zero.
    if (data != nullptr && bytes > 0)
        std::memcpy(buffer.bytes.data(), data, bytes);
    // The engine's base part keeps its own size and usage, which must follow the vector.
    buffer.SetBufferSize(bytes);
    buffer.SetUsage(usage);
}

// Answers a place inside the buffer's own memory, or null when the range does not fit.
template<class Buffer>
void* WritePointer(Buffer& buffer, size_t offset, size_t bytes)
{
    // Written as a subtraction because offset + bytes could wrap round. In a buffer of 100 bytes,
    // offset 96 with 8 bytes fails, since only 4 are left; offset 100 with 0 bytes passes.
    if (offset > buffer.bytes.size() || bytes > buffer.bytes.size() - offset)
        return nullptr;
    return buffer.bytes.data() + offset;
}
} // namespace
// The buffer must come from this device's CreateVertexBuffer, as the cast is not checked. The
// reference follows later updates and ends with the buffer.
const std::vector<uint8_t>& RecordingGfxDevice::BufferBytes(const VertexBuffer* buffer)
{
    return static_cast<const MemoryVertexBuffer*>(buffer)->bytes;
}

const std::vector<uint8_t>& RecordingGfxDevice::BufferBytes(const IndexBuffer* buffer)
{
    return static_cast<const MemoryIndexBuffer*>(buffer)->bytes;
}

RecordingGfxDevice::RecordingGfxDevice() : Kept(kRenderSurfaceNull)
{
    // IsShaderActive reads this flag: while it is false, the programs given to
    // SetShadersMainThread count, not those given to SetShadersThreadable.
    m_IsThreadable = false;
}

// Buffers have to go while this class is still whole: once its destructor has ended, virtual calls
// no longer reach the delete operations below.
RecordingGfxDevice::~RecordingGfxDevice()
{
    // The buffers go back through this device's own delete operations.
    ReleaseAuxiliaryBuffers();
    DestroyDynamicVBO();
    // Data that was held back still has to be released by the base, or it would leak.
    ReleaseKeptUploadData();
}

// With m_KeepUploadData set, the object is held back in keptUploadData instead of being released,
// so that a test can still look at the data. Null goes to the base in either case.
void RecordingGfxDevice::ReleaseSharedTextureData(ThreadSharedObject* data)
{
    if (m_KeepUploadData && data != nullptr)
        keptUploadData.push_back(data);
    else
        Kept::ReleaseSharedTextureData(data);
}

void RecordingGfxDevice::ReleaseKeptUploadData()
{
    // Calls the base by name. The override above would, while keeping is on, append to the very
    // list this loop walks.
    for (ThreadSharedObject* data : keptUploadData)
        Kept::ReleaseSharedTextureData(data);
    keptUploadData.clear();
}

// Compares whole entries: "SetTexture" does not count "SetTextureParams". The names are those
// given to Record, which can differ from the method's, as in SetTextureOnDevice.
int RecordingGfxDevice::CountCalls(const char* name) const
{
    return static_cast<int>(std::count(log.begin(), log.end(), name));
}

void RecordingGfxDevice::Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    Record("Clear");
    // Notes the scissor rectangle in force at the time of the clear; an empty rectangle means that
    // the scissor was off. Depth and stencil values are passed on but not noted.
    clears.push_back(ClearCall{clearFlags, color, IsScissorEnabled() ? GetScissorRect() : RectInt{}});
    Kept::Clear(clearFlags, color, depth, stencil);
}

DeviceBlendState* RecordingGfxDevice::CreateBlendState(const GfxBlendState& state)
{
    Record("CreateBlendState");
    return Kept::CreateBlendState(state);
}

DeviceDepthState* RecordingGfxDevice::CreateDepthState(const GfxDepthState& state)
{
    Record("CreateDepthState");
    return Kept::CreateDepthState(state);
}

DeviceStencilState* RecordingGfxDevice::CreateStencilState(const GfxStencilState& state)
{
    Record("CreateStencilState");
    return Kept::CreateStencilState(state);
}

DeviceRasterState* RecordingGfxDevice::CreateRasterState(const GfxRasterState& state)
{
    Record("CreateRasterState");
    return Kept::CreateRasterState(state);
}

// The blend state ends here and does not reach the base, unlike the raster and depth states below.
// Only the pointer is noted, so a test can compare it with what CreateBlendState answered.
void RecordingGfxDevice::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    Record("SetBlendState");
    boundBlend = state;
    boundAlphaRef = alphaRef;
}

void RecordingGfxDevice::SetRasterState(const DeviceRasterState* state)
{
    Record("SetRasterState");
    boundRaster = state;
    Kept::SetRasterState(state);
}

void RecordingGfxDevice::SetDepthState(const DeviceDepthState* state)
{
    Record("SetDepthState");
    boundDepth = state;
    Kept::SetDepthState(state);
}

// Kept in the fields only, like the blend state.
void RecordingGfxDevice::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    Record("SetStencilState");
    boundStencil = state;
    boundStencilRef = stencilRef;
}

void RecordingGfxDevice::SetSRGBWrite(bool enable)
{
    Record("SetSRGBWrite");
    Kept::SetSRGBWrite(enable);
}

// A query, yet recorded, so a test that counts calls sees reads of this state as well as writes.
bool RecordingGfxDevice::GetSRGBWrite()
{
    Record("GetSRGBWrite");
    return Kept::GetSRGBWrite();
}

void RecordingGfxDevice::SetUserBackfaceMode(bool enable)
{
    Record("SetUserBackfaceMode");
    Kept::SetUserBackfaceMode(enable);
}

void RecordingGfxDevice::SetForceCullMode(CullMode mode)
{
    Record("SetForceCullMode");
    Kept::SetForceCullMode(mode);
}

void RecordingGfxDevice::SetWireframe(bool wire)
{
    Record("SetWireframe");
    Kept::SetWireframe(wire);
}

void RecordingGfxDevice::SetWorldMatrix(const Matrix4x4f& matrix)
{
    Record("SetWorldMatrix");
    Kept::SetWorldMatrix(matrix);
}

void RecordingGfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    Record("SetViewMatrix");
    Kept::SetViewMatrix(matrix);
}

void RecordingGfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    Record("SetProjectionMatrix");
    Kept::SetProjectionMatrix(matrix);
}

// Noted in backfaceMode and not passed on; the user's backface mode above goes to the base
// instead.
void RecordingGfxDevice::SetBackfaceMode(bool backface)
{
    Record("SetBackfaceMode");
    backfaceMode = backface;
}

void RecordingGfxDevice::SetViewport(const RectInt& rect)
{
    Record("SetViewport");
    // Every rectangle is kept in call order, not just the current one.
    viewports.push_back(rect);
    Kept::SetViewport(rect);
}

void RecordingGfxDevice::SetScissorRect(const RectInt& rect)
{
    Record("SetScissorRect");
    Kept::SetScissorRect(rect);
}

void RecordingGfxDevice::DisableScissor()
{
    Record("DisableScissor");
    Kept::DisableScissor();
}

TextureCombinersHandle RecordingGfxDevice::CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                                  const Prismel::PropertySheet* properties,
                                                                  bool hasVertexColorOrLighting, bool usesAddSpecular)
{
    Record("CreateTextureCombiners");
    // The base sees the call, but its answer is dropped; the handle returned is made below.
    Kept::CreateTextureCombiners(count, stages, properties, hasVertexColorOrLighting, usesAddSpecular);
    // A setup of at most four stages "builds": the handle names the device.
    TextureCombinersHandle handle;
    // Counts from 0 to 4 give a handle that is set; 5 or -1 leaves it as constructed, which lets a
    // test follow the path of a setup that cannot be built. The pointer is only a mark and owns
    // nothing.
    if (count >= 0 && count <= 4)
        handle.object = this;
    return handle;
}

void RecordingGfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    Record("DeleteTextureCombiners");
    Kept::DeleteTextureCombiners(combiners);
}

void RecordingGfxDevice::SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                                            TextureDimension dimension, float mipBias)
{
    // Recorded under the shorter name, which is the one to give to CountCalls.
    Record("SetTexture");
    Kept::SetTextureOnDevice(stage, unit, samplerUnit, texture, dimension, mipBias);
}

// The parameters go into the list and no further.
void RecordingGfxDevice::SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                          TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                                          TextureColorSpace colorSpace)
{
    Record("SetTextureParams");
    textureParams.push_back(TextureParams{texture, dimension, filter, wrap, anisoLevel, hasMipMap, colorSpace});
}

void RecordingGfxDevice::SetMaterialProperties(const ShaderPropertyBlock& properties)
{
    Record("SetMaterialProperties");
    Kept::SetMaterialProperties(properties);
}

namespace
{
// The texture a property sheet holds for _MainTex at this moment. Null properties, a missing entry
// and an entry without a texEnv all give the default TextureID.
TextureID MainTextureOf(const Prismel::PropertySheet* properties)
{
    // Looked up on the first call and then reused, since this runs each time shaders or combiners
    // are set.
    static const int kMainTex = FastPropertyName::FromText("_MainTex");
    const Prismel::TextureProperty* texture = properties != nullptr ? properties->FindTexture(kMainTex) : nullptr;
    return texture != nullptr && texture->texEnv != nullptr ? texture->texEnv->GetEffectiveHandle() : TextureID();
}
}

void RecordingGfxDevice::SetShadersMainThread(Prismel::SubProgram* const programs[kShaderTypeCount],
                                              const Prismel::PropertySheet* properties)
{
    Record("SetShadersMainThread");
    // Read now, so later changes to the sheet do not alter what the following draws report. It
    // stays until shaders or combiners are next set with a sheet.
    mainTexture = MainTextureOf(properties);
    // A null entry is stored as well and marks its stage as inactive for IsShaderActive.
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
        boundSubPrograms[stage] = programs[stage];
}

// No property sheet comes with this call, so mainTexture keeps its earlier value.
void RecordingGfxDevice::SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                                              const GpuProgramParameters* const parameters[kShaderTypeCount],
                                              const uint8_t* const parameterBuffers[kShaderTypeCount])
{
    Record("SetShadersThreadable");
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        boundGpuPrograms[stage] = programs[stage];
        boundParameters[stage] = parameters[stage];
        // Emptied first, so that a stage without parameters does not show the values of an earlier
        // call.
        boundParameterBuffers[stage].clear();
        // The values are copied, GetValuesSize() bytes of them, so a test can read them after the
        // caller has reused its buffer. The parameter description itself is held only as a
        // pointer.
        if (parameters[stage] != nullptr && parameterBuffers[stage] != nullptr)
            boundParameterBuffers[stage].assign(parameterBuffers[stage],
                                                parameterBuffers[stage] + parameters[stage]->GetValuesSize());
    }
}

// The handle is not noted; what counts for the draws that follow is the sheet's main texture.
void RecordingGfxDevice::SetTextureCombiners(TextureCombinersHandle, const Prismel::PropertySheet* properties)
{
    Record("SetTextureCombiners");
    mainTexture = MainTextureOf(properties);
}

// Leaves only its name: neither the bindings nor mainTexture change.
void RecordingGfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle, const Prismel::TextureBindingRecord*,
                                                       const Vector4f*, const Vector4f*)
{
    Record("SetTextureCombinersThreadable");
}

bool RecordingGfxDevice::IsShaderActive(ShaderType stage) const
{
    const int index = static_cast<int>(stage);
    // A stage outside the arrays is answered as inactive instead of being read.
    if (index < 0 || index >= kShaderTypeCount)
        return false;
    // The two ways of setting shaders fill separate arrays, and the device's mode decides which
    // one is asked.
    return m_IsThreadable ? boundGpuPrograms[index] != nullptr : boundSubPrograms[index] != nullptr;
}

void RecordingGfxDevice::DestroySubProgram(Prismel::SubProgram*& subProgram)
{
    Record("DestroySubProgram");
    Kept::DestroySubProgram(subProgram);
}

void RecordingGfxDevice::DisableLights(int startLight)
{
    Record("DisableLights");
    Kept::DisableLights(startLight);
}

void RecordingGfxDevice::SetLight(int light, const GfxVertexLight& data)
{
    Record("SetLight");
    Kept::SetLight(light, data);
}

void RecordingGfxDevice::SetAmbient(const ColorRGBAf& ambient)
{
    Record("SetAmbient");
    Kept::SetAmbient(ambient);
}

RenderSurfaceBase* RecordingGfxDevice::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                                int depth, TextureDimension dimension, int format,
                                                                uint32_t flags)
{
    Record("CreateRenderColorSurface");
    if (m_Logging)
        surfaceRequests.push_back(SurfaceRequest{true, texture, width, height, samples, depth, dimension, format, flags});
    return Kept::CreateRenderColorSurface(texture, width, height, samples, depth, dimension, format, flags);
}

RenderSurfaceBase* RecordingGfxDevice::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                                TextureDimension dimension, int depthFormat,
                                                                uint32_t flags)
{
    Record("CreateRenderDepthSurface");
    // A depth surface has no depth count of its own, so 1 fills that field, and depthFormat goes
    // where a colour request has its format.
    if (m_Logging)
        surfaceRequests.push_back(SurfaceRequest{false, texture, width, height, samples, 1, dimension, depthFormat, flags});
    return Kept::CreateRenderDepthSurface(texture, width, height, samples, dimension, depthFormat, flags);
}

void RecordingGfxDevice::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    Record("DestroyRenderSurface");
    Kept::DestroyRenderSurface(surface);
}

void RecordingGfxDevice::SetRenderTargets(const RenderTargetSetup& setup)
{
    Record("SetRenderTargets");
    // The setup is copied, but the surfaces it points to are not; they may be gone when a test
    // reads the list.
    if (m_Logging)
        targetSetups.push_back(setup);
    Kept::SetRenderTargets(setup);
}

void RecordingGfxDevice::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    Record("ResolveColorSurface");
    Kept::ResolveColorSurface(source, destination);
}

void RecordingGfxDevice::DiscardContents(RenderSurfaceBase*& surface)
{
    Record("DiscardContents");
    Kept::DiscardContents(surface);
}

void RecordingGfxDevice::SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask)
{
    Record("SetSurfaceFlags");
    Kept::SetSurfaceFlags(surface, newFlags, keepMask);
}

// Changes the given capabilities so that render textures count as supported, with sizes up to 4096
// and formats 0 to 9. Later formats keep what they had.
void AllowRenderTextures(GraphicsCaps& caps)
{
    caps.renderTexturesSupported = true;
    caps.maxRenderTextureSize = 4096;
    caps.renderTextureLevel = 2;
    for (int format = 0; format <= 9; ++format)
        caps.renderTextureFormatSupported[format] = true;
}

bool RecordingGfxDevice::IsRenderTargetSizeSupported(int width, int height) const
{
    // A test can put its own rule in sizeSupported; without one the base decides. The question is
    // not recorded.
    return sizeSupported != nullptr ? sizeSupported(width, height) : Kept::IsRenderTargetSizeSupported(width, height);
}

// The upload is described and not carried out, and without logging only Record sees it.
void RecordingGfxDevice::UploadTexture2D(TextureID texture, TextureDimension, const uint8_t* data, size_t dataSize,
                                         int width, int height, int format, int mipCount, uint32_t flags,
                                         int usageMode, TextureColorSpace)
{
    Record("UploadTexture2D");
    if (!m_Logging)
        return;
    // The data pointer is kept as given and is good only as long as the caller's memory;
    // firstBytes is the part that can be read at any time.
    Upload2D upload{texture, data, dataSize, width, height, format, mipCount, flags, usageMode, {}};
    // At most 16 bytes are copied: 10 bytes of data give 10, 4096 give 16.
    if (data != nullptr)
        upload.firstBytes.assign(data, data + std::min<size_t>(dataSize, 16));
    uploads2D.push_back(std::move(upload));
    // Runs after the push, so the callback finds this upload as the last entry of uploads2D.
    if (onUpload2D != nullptr)
        onUpload2D(onUpload2DContext);
}

void RecordingGfxDevice::UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel,
                                                int x, int y, int width, int height, int format,
                                                TextureColorSpace colorSpace)
{
    Record("UploadTextureSubData2D");
    if (!m_Logging)
        return;
    SubUpload2D upload{texture, mipLevel, x, y, width, height, format, colorSpace, {}};
    // Here the whole data is copied, not just its start. Null data leaves the bytes empty whatever
    // dataSize says.
    if (data != nullptr)
        upload.bytes.assign(data, data + dataSize);
    subUploads2D.push_back(std::move(upload));
}

void RecordingGfxDevice::UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize,
                                           size_t faceDataSize, int size, int format, int mipCount, uint32_t flags,
                                           TextureColorSpace)
{
    Record("UploadTextureCube");
    if (!m_Logging)
        return;
    // Shares its record type with the 3D uploads: the face size fills both width and height, and
    // the depth is 1.
    UploadOther upload{texture, data, dataSize, faceDataSize, size, size, 1, format, mipCount, flags, {}};
    if (data != nullptr)
        upload.firstBytes.assign(data, data + std::min<size_t>(dataSize, 16));
    uploadsCube.push_back(std::move(upload));
}

// Waiting is what makes a fence pass: passedFence moves up to the fence waited on, and no time is
// spent.
void RecordingGfxDevice::WaitOnCPUFence(uint32_t fence)
{
    Record("WaitOnCPUFence");
    waitedFences.push_back(fence);
    // Moves only forward and only to fences already inserted. With fence 5 inserted and 2 passed,
    // waiting on 4 sets 4, a later wait on 3 changes nothing, and neither does one on 6. The
    // signed differences keep the order right when the counter wraps: 1 comes 3 after 0xFFFFFFFE.
    if (numberedFences && static_cast<int32_t>(fence - passedFence) > 0 &&
        static_cast<int32_t>(fence - fenceCounter) <= 0)
        passedFence = fence;
}

// Fences count up from the current counter while numberedFences is set; otherwise each one is 0
// and the counter stands still.
uint32_t RecordingGfxDevice::InsertCPUFence()
{
    Record("InsertCPUFence");
    return numberedFences ? ++fenceCounter : 0;
}

// Foretells what the next InsertCPUFence will answer without using the number up, and leaves no
// entry in the log.
uint32_t RecordingGfxDevice::GetNextCPUFence()
{
    return numberedFences ? fenceCounter + 1 : 0;
}

void RecordingGfxDevice::UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width,
                                         int height, int depth, int format, int mipCount, uint32_t flags)
{
    Record("UploadTexture3D");
    if (!m_Logging)
        return;
    // The 0 is the size per face, which only cube uploads have.
    UploadOther upload{texture, data, dataSize, 0, width, height, depth, format, mipCount, flags, {}};
    if (data != nullptr)
        upload.firstBytes.assign(data, data + std::min<size_t>(dataSize, 16));
    uploads3D.push_back(std::move(upload));
}

void RecordingGfxDevice::DeleteTexture(TextureID texture)
{
    Record("DeleteTexture");
    Kept::DeleteTexture(texture);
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
    // Nothing is shown on a screen; a hook, if one is set, gets the device's statistics once per
    // call.
    if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

void RecordingGfxDevice::FinishRendering()
{
    Record("FinishRendering");
}

bool RecordingGfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba)
{
    Record("CaptureScreenshot");
    return Kept::CaptureScreenshot(left, bottom, width, height, rgba);
}

bool RecordingGfxDevice::ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX,
                                       int destY)
{
    Record("ReadbackImage");
    return Kept::ReadbackImage(image, left, bottom, width, height, destX, destY);
}

void RecordingGfxDevice::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y,
                                               int width, int height)
{
    Record("GrabIntoRenderTexture");
    // Notes the colour target and the rectangle; the depth surface is only passed on.
    grabs.push_back(Grab{color, RectInt{x, y, width, height}});
    Kept::GrabIntoRenderTexture(color, depth, x, y, width, height);
}

void RecordingGfxDevice::BeforeDrawCall()
{
    Record("BeforeDrawCall");
    Kept::BeforeDrawCall();
}

void RecordingGfxDevice::RecreateAfterContextLoss()
{
    Record("RecreateAfterContextLoss");
    Kept::RecreateAfterContextLoss();
}

DynamicVBO* RecordingGfxDevice::CreateDynamicVBO()
{
    Record("CreateDynamicVBO");
    return MakeDynamicVBO(1, 0, 0);
}

IndexBuffer* RecordingGfxDevice::CreateIndexBuffer()
{
    Record("CreateIndexBuffer");
    IndexBuffer* buffer = ORVEX_NEW(MemoryIndexBuffer, kMemGfxDevice)();
    // Pairs with the unlinking in DeleteIndexBuffer; each buffer is linked once, before anyone
    // else sees it.
    LinkIndexBuffer(buffer);
    return buffer;
}

void RecordingGfxDevice::UpdateIndexBuffer(IndexBuffer* buffer, int usage, int, size_t bytes, const void* data)
{
    Record("UpdateIndexBuffer");
    // Sizes are noted in call order whether or not logging is on.
    indexBufferSizes.push_back(bytes);
    Respecify(static_cast<MemoryIndexBuffer&>(*buffer), usage, bytes, data);
}

// Hands out the buffer's own memory, so the matching End has nothing to copy back. The answer is
// null when the range does not fit, and an update of the buffer can make the pointer stale.
void* RecordingGfxDevice::BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes)
{
    Record("BeginIndexBufferWrite");
    return WritePointer(static_cast<MemoryIndexBuffer&>(*buffer), offset, bytes);
}

void RecordingGfxDevice::EndIndexBufferWrite(IndexBuffer*, size_t)
{
    Record("EndIndexBufferWrite");
}

void RecordingGfxDevice::DeleteIndexBuffer(IndexBuffer* buffer)
{
    Record("DeleteIndexBuffer");
    // Unlinked while the object still exists. The delete then names the type and memory label it
    // was created with, so that the byte vector goes too.
    UnlinkIndexBuffer(buffer);
    ORVEX_DELETE(static_cast<MemoryIndexBuffer*>(buffer), kMemGfxDevice);
}

VertexBuffer* RecordingGfxDevice::CreateVertexBuffer()
{
    Record("CreateVertexBuffer");
    VertexBuffer* buffer = ORVEX_NEW(MemoryVertexBuffer, kMemGfxDevice)();
    LinkVertexBuffer(buffer);
    return buffer;
}

void RecordingGfxDevice::UpdateVertexBuffer(VertexBuffer* buffer, int usage, int, size_t bytes, const void* data)
{
    Record("UpdateVertexBuffer");
    vertexBufferSizes.push_back(bytes);
    Respecify(static_cast<MemoryVertexBuffer&>(*buffer), usage, bytes, data);
}

void* RecordingGfxDevice::BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes)
{
    Record("BeginVertexBufferWrite");
    return WritePointer(static_cast<MemoryVertexBuffer&>(*buffer), offset, bytes);
}

void RecordingGfxDevice::EndVertexBufferWrite(VertexBuffer*, size_t)
{
    Record("EndVertexBufferWrite");
}

void RecordingGfxDevice::DeleteVertexBuffer(VertexBuffer* buffer)
{
    Record("DeleteVertexBuffer");
    UnlinkVertexBuffer(buffer);
    ORVEX_DELETE(static_cast<MemoryVertexBuffer*>(buffer), kMemGfxDevice);
}

// Turns each range into an entry of draws and draws nothing. Of the vertex streams only the first
// is noted, as null and 0 when there are none.
void RecordingGfxDevice::DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration*,
                                     const ChannelAssignments&)
{
    Record("DrawBuffers");
    for (int i = 0; i < rangeCount; ++i)
    {
        DrawnRange drawn{ranges[i], streamCount > 0 ? streams[0].buffer : nullptr,
                         streamCount > 0 ? streams[0].stride : 0u, {}, mainTexture};
        // Indices are copied only on request through keepDrawIndices and only for indexed ranges.
        // They are copied at once because the buffer may be filled anew before a test looks.
        if (indices != nullptr && ranges[i].indexCount > 0 && keepDrawIndices)
        {
            const std::vector<uint8_t>& bytes = static_cast<MemoryIndexBuffer*>(indices)->bytes;
            for (uint32_t k = 0; k < ranges[i].indexCount; ++k)
            {
                // The start is given in bytes and the indices are 16 bits wide: from byte 12, the
                // third index lies at bytes 16 and 17.
                const size_t at = ranges[i].firstIndexByte + 2 * size_t(k);
                // A range that runs past the buffer is cut off here, so the list can be shorter
                // than indexCount.
                if (at + 2 > bytes.size())
                    break;
                uint16_t index;
                // Copied bytewise because the start need not be aligned for a 16-bit read.
                std::memcpy(&index, bytes.data() + at, 2);
                drawn.indices.push_back(index);
            }
        }
        draws.push_back(std::move(drawn));
    }
}
} // namespace orvex::test
