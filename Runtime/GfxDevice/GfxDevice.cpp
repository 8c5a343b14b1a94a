/*
 * Supplies the base behaviour of a graphics device: the stored built-in shader values, dynamic
 * batching, statistics, native texture look-ups, and defaults that do nothing or answer null, zero
 * or a fixed value where a concrete device has no version of its own. Batching needs a strict
 * order: Begin reserves a chunk, the mesh, instance and sprite calls append through the write
 * cursors shared in m_Batch, and End commits and draws. The threadable device at the end resolves
 * combiner properties to plain values before handing them to its derived class. Hooks, factories
 * and reloaders are file-level pointers that other modules install.
 */
#include "Runtime/GfxDevice/GfxDevice.h"

#include <atomic>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__) && !defined(ORVEX_NO_SIMD)
#include <emmintrin.h>
#endif

#include "Runtime/Allocator/MemoryMacros.h"
#include "Platform/PlatformTime.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Math/VectorKernels.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImmediateMode.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Shaders/TexEnv.h"

GeometryJobList* NewGeometryJobList();
void DeleteGeometryJobList(GeometryJobList* list);

namespace
{
GfxPresentHook g_PresentHook = nullptr;
GfxPluginEventHandler g_PluginEventHandler = nullptr;
DynamicVBOFactory g_DynamicVBOFactory = nullptr;
GfxResourceReloader g_ResourceReloaders[3] = {};
// Its storage is made by the first registration or at the end of start-up,
// whichever comes first (the shell's start hook registers its surfaces while
// the device starts), and freed with the device start-up made. Constant-
// initialised and never destroyed: textures may be released by destructors
// of other objects at exit. Here, beside the look-up, so that a look-up reads
// the table without a call or a pointer to follow.
union ProcessNativeTextures
{
    // A union does not destroy its members by itself, so with the empty destructor below the
    // registry's own destructor never runs at exit; its storage goes only through Release.
    constexpr ProcessNativeTextures() : registry(NativeTextureRegistry::NoStorage()) {}
    ~ProcessNativeTextures() {}
    NativeTextureRegistry registry;
};
ProcessNativeTextures g_NativeTextures;

// Shared by the four Record functions of the base, which log and drop the call. A device that
// records state must bring its own versions of them.
void LogRecordingRefused()
{
    ORVEX_LOG_ERROR("GfxDevice does not support recording");
}

// Negates two elements of row 1 in the column-major matrix: the y scale at 5 and the y translation
// at 13. Applied twice it restores the matrix, which is what SetInvertProjectionMatrix relies on
// when it switches back.
void SetBuiltinMatrixRow1Sign(Matrix4x4f& matrix)
{
    matrix[5] = -matrix[5];
    matrix[13] = -matrix[13];
}
}

// Incomplete primitives are dropped by the integer division: 10 indices give 3 triangles, or 10 /
// 4 * 2 = 4 triangles when drawn as quads. Strips too short for one primitive give 0 instead of
// wrapping below zero.
uint32_t GetPrimitiveCount(int32_t topology, uint32_t count)
{
    switch (topology)
    {
    case kPrimitiveTriangles: return count / 3;
    case kPrimitiveTriangleStrip: return count >= 2 ? count - 2 : 0;
    case kPrimitiveQuads: return count / 4 * 2;
    case kPrimitiveLines: return count / 2;
    case kPrimitiveLineStrip: return count >= 1 ? count - 1 : 0;
    case kPrimitivePoints: return count;
    default: return 0;
    }
}

bool RenderTargetSetup::SameTargets(const RenderTargetSetup& other) const
{
    // Every colour slot is compared, those past colorCount included, so two setups match only when
    // their unused slots hold equal values too.
    for (int i = 0; i < kMaxColorTargets; ++i)
        if (color[i] != other.color[i])
            return false;
    return depth == other.depth && colorCount == other.colorCount && mipLevel == other.mipLevel &&
           cubemapFace == other.cubemapFace && depthSlice == other.depthSlice;
}

void CreateNativeTextureRegistry()
{
    g_NativeTextures.registry.EnsureStorage();
}

void DestroyNativeTextureRegistry()
{
    g_NativeTextures.registry.Release();
}

NativeTextureRegistry& GetNativeTextureRegistry()
{
    return g_NativeTextures.registry;
}

void SetDynamicVBOFactory(DynamicVBOFactory factory)
{
    g_DynamicVBOFactory = factory;
}

DynamicVBOFactory GetDynamicVBOFactory()
{
    return g_DynamicVBOFactory;
}

// ---- construction

namespace
{
// Device serials start at 1 and are never handed out twice in a run, short of 64-bit overflow.
// Relaxed order is enough because only the uniqueness of the number matters, not the order of
// other memory accesses.
std::atomic<uint64_t> g_NextDeviceSerial{1};
}

GfxDevice::GfxDevice() : m_Serial(g_NextDeviceSerial.fetch_add(1, std::memory_order_relaxed))
{
    // The loop variable is a reference to the pointer, so this fills the array itself. Each slot
    // starts at the device's own records, whose default location of -1 reads as absent, so a slot
    // can be read before a program supplies its records.
    for (PerDrawMatrixParam*& bindings : m_PerDrawMatrixBindings)
        bindings = m_OwnPerDrawMatrices;
    m_VertexBuffers = ORVEX_NEW(List<VertexBuffer>, kMemGfxDevice)();
    m_IndexBuffers = ORVEX_NEW(List<IndexBuffer>, kMemGfxDevice)();
    m_Immediate = ORVEX_NEW(ImmediateModeState, kMemGfxDevice)();
    m_GeometryJobs = NewGeometryJobList();
}

GfxDevice::~GfxDevice()
{
    // Jobs may still be writing into mapped buffer ranges, so they finish before the job list or
    // anything else goes away.
    WaitOnAllGeometryJobs();
    DeleteGeometryJobList(m_GeometryJobs);
    ORVEX_DELETE(m_Immediate, kMemGfxDevice);
    // Comes before the two buffer lists are deleted, so that buffers released along with the
    // dynamic buffer can still leave a list that exists.
    DestroyDynamicVBO();
    // Buffers the concrete device did not delete only leave the lists.
    ORVEX_DELETE(m_VertexBuffers, kMemGfxDevice);
    ORVEX_DELETE(m_IndexBuffers, kMemGfxDevice);
}

// ---- state

void GfxDevice::InvalidateState()
{
    // Forgets what the device believes is set. The fog fields take -1, a value outside ordinary
    // colours, distances and densities, so a comparison with real fog settings finds a difference
    // and the state is sent again.
    m_Immediate->ResetAttributes();
    m_UserBackfaceMode = false;
    m_ForcedCullMode = kCullUnknown;
    m_FogParams.fogMode = -1;
    for (float& c : m_FogParams.color)
        c = -1.0f;
    m_FogParams.start = m_FogParams.end = m_FogParams.density = -1.0f;
}

void GfxDevice::BeforePluginEvent()
{
    // Plugin code may change the graphics API's state behind the device's back, so the cached
    // state is dropped before the event and once more after it.
    InvalidateState();
}

void GfxDevice::AfterPluginEvent()
{
    InvalidateState();
}

int GfxDevice::GetDeviceLevel() const
{
    return 0;
}

void GfxDevice::SetDeviceIntSetting(int value)
{
    m_DeviceIntSetting = value;
}

void GfxDevice::SetInvertProjectionMatrix(bool invert)
{
    // The sign flip below is relative to the stored matrix, so a repeated call with the same value
    // must stop here: a second flip would undo the first while the flag still said inverted.
    if (invert == m_InvertProjection)
        return;
    m_InvertProjection = invert;
    // The x of the projection parameters carries the same sign as the flip, -1 while inverted and
    // 1 otherwise. Flag, vector and matrix change together and must stay in step.
    m_BuiltinParamValues.GetVector(kShaderVecProjectionParams).x = invert ? -1.0f : 1.0f;
    SetBuiltinMatrixRow1Sign(m_BuiltinParamValues.GetMatrix(kShaderMatProj));
}

void GfxDevice::FlushOptionalApiCommand()
{
}

void GfxDevice::RecordSetBlendState(const DeviceBlendState*, const GfxRecordedValue&, const Prismel::PropertySheet*)
{
    LogRecordingRefused();
}

void GfxDevice::SetStencilRefBits(int bits)
{
    m_StencilRefBits = bits;
}

// ---- matrices

void GfxDevice::SetWorldMatrixAndType(const Matrix4x4f& matrix, int transformType)
{
    SetWorldMatrix(matrix);
    // Bit 2 of the transform type (value 4) selects the backface mode; the other bits are ignored
    // here.
    SetBackfaceMode((transformType & 4) != 0);
}

void GfxDevice::SetLODFade(float value)
{
    // Beside the exact fade, y gets it rounded down to sixteenths: 0.3 gives floor(4.8) / 16 =
    // 0.25. A fade of 1 would give 16 / 16, so anything above 15 steps is held at 15 / 16 =
    // 0.9375.
    const float steps = std::floor(16.0f * value);
    const float quantized = steps > 15.0f ? 0.9375f : steps / 16.0f;
    m_BuiltinParamValues.GetVector(kShaderVecLODFade) = Vector4f(value, quantized, 0.0f, 0.0f);
}

void GfxDevice::SetLightmapScaleOffset(const Vector4f& scaleOffset)
{
    m_BuiltinParamValues.GetVector(kShaderVecLightmapST) = scaleOffset;
    // The same transform is stored a second time as a matrix, scale on the diagonal and offset in
    // the translation column, so programs can read either form. With scale 0.5 and offset 0.25, a
    // coordinate of 0.5 maps to 0.5. Whoever changes one form must change the other.
    Matrix4x4f& matrix = m_BuiltinParamValues.GetMatrix(kShaderMatLightmapMatrix);
    matrix.SetIdentity();
    matrix[0] = scaleOffset.x;
    matrix[5] = scaleOffset.y;
    matrix[12] = scaleOffset.z;
    matrix[13] = scaleOffset.w;
}

void GfxDevice::SetVertexLightCount(int count)
{
    // Holds the count to the device's limit, to the eight slots of the built-in vectors and to no
    // less than zero: 12 requested with a limit of 8 gives 8, and -1 gives 0.
    const int lights = std::clamp(std::min(count, GetGraphicsCaps().maxLights), 0, 8);
    DisableLights(lights);
}

int GfxDevice::GetRenderLoopFlag() const
{
    return 0;
}

void GfxDevice::SetRenderLoopFlag(int)
{
}

void GfxDevice::SetSurfaceHint(RenderSurfaceBase*, int, int)
{
}

void GfxDevice::SetupVertexLightParams(int light, const GfxVertexLight& data)
{
    // The built-in table has eight consecutive slots for each light vector. An index outside 0 to
    // 7 would write into a neighbouring parameter, so it is ignored.
    if (light < 0 || light >= 8)
        return;
    // Lights are stored in view space, computed with the view matrix held at this moment. The view
    // must therefore be set before the lights, and lights have to be set up again after it
    // changes.
    const Matrix4x4f& view = m_BuiltinParamValues.GetMatrix(kShaderMatView);
    // R x v and its translation column.
    auto rotate = [&view](const float* v) {
        return Vector4f(view[0] * v[0] + view[4] * v[1] + view[8] * v[2],
                        view[1] * v[0] + view[5] * v[1] + view[9] * v[2],
                        view[2] * v[0] + view[6] * v[1] + view[10] * v[2], 0.0f);
    };
    m_BuiltinParamValues.GetVector(kShaderVecLightColor0 + light) =
        Vector4f(data.color[0], data.color[1], data.color[2], data.color[3]);

    Vector4f position = rotate(data.position);
    // A directional light has no place, only a direction: it is rotated, negated to point towards
    // the light and given w = 0. Other lights also take the view's translation and get w = 1, so a
    // program can tell the two by w.
    if (data.type == kGfxLightDirectional)
        position = Vector4f(-position.x, -position.y, -position.z, 0.0f);
    else
        position = Vector4f(position.x + view[12], position.y + view[13], position.z + view[14], 1.0f);
    m_BuiltinParamValues.GetVector(kShaderVecLightPosition0 + light) = position;

    const float rangeSquared = data.range * data.range;
    if (data.spotAngle > 0.0f)
    {
        const Vector4f direction = rotate(data.spotDirection);
        // The axis is negated like a directional light's, so it points from the lit side back to
        // the light.
        m_BuiltinParamValues.GetVector(kShaderVecSpotDirection0 + light) =
            Vector4f(-direction.x, -direction.y, -direction.z, 0.0f);
        // For a spot angle of 60 degrees, the angle is 1.047 radians, outer is cos(15 degrees) =
        // 0.966 and inner is cos(30 degrees) = 0.866. The cone therefore ends at inner, and the
        // light reaches full strength at outer. The spread 1 / (0.966 - 0.866), about 10, scales
        // that band to the range 0 to 1.
        const float angle = data.spotAngle / 360.0f * 2.0f * static_cast<float>(M_PI);
        const float outer = std::cos(angle / 4.0f);
        const float inner = std::cos(angle / 2.0f);
        // Very narrow cones can round both cosines to the same value; the spread is then 1 to
        // avoid a division by zero.
        const float spread = outer != inner ? 1.0f / (outer - inner) : 1.0f;
        m_BuiltinParamValues.GetVector(kShaderVecLightAtten0 + light) =
            Vector4f(inner, spread, data.quadAtten, rangeSquared);
    }
    else
    {
        // Without a spot angle the vectors still need values that leave the light unrestricted: no
        // cosine is below -1, so every direction counts as inside the cone. The distance terms in
        // z and w are filled as for a spot.
        m_BuiltinParamValues.GetVector(kShaderVecSpotDirection0 + light) = Vector4f(0.0f, 0.0f, 1.0f, 0.0f);
        m_BuiltinParamValues.GetVector(kShaderVecLightAtten0 + light) =
            Vector4f(-1.0f, 1.0f, data.quadAtten, rangeSquared);
    }
}

// ---- fixed-function state

void GfxDevice::SetFFLighting(bool, bool, int)
{
}

void GfxDevice::RecordSetMaterial(const GfxRecordedValue&, const GfxRecordedValue&, const GfxRecordedValue&,
                                  const GfxRecordedValue&, const GfxRecordedValue&, const Prismel::PropertySheet*)
{
    LogRecordingRefused();
}

void GfxDevice::SetMaterial(const ColorRGBAf&, const ColorRGBAf&, const ColorRGBAf&, const ColorRGBAf&, float)
{
}

void GfxDevice::RecordSetColor(const GfxRecordedValue&, const Prismel::PropertySheet*)
{
    LogRecordingRefused();
}

void GfxDevice::SetColor(const ColorRGBAf&)
{
}

void GfxDevice::RecordEnableFog(int, const GfxRecordedValue&, const GfxRecordedValue&, const Prismel::PropertySheet*)
{
    LogRecordingRefused();
}

void GfxDevice::EnableFog(const GfxFogParams&)
{
}

void GfxDevice::DisableFog()
{
}

// ---- textures and programs

void GfxDevice::SetTextureCombiners(TextureCombinersHandle, const Prismel::PropertySheet*)
{
}

GpuProgram* GfxDevice::CreateGpuProgram(const char* programText, CreateGpuProgramOutput& output)
{
    return CreateGpuProgramFromText(programText, output);
}

void GfxDevice::DestroyGpuProgram(GpuProgram* program)
{
    // A null program is accepted and ignored.
    if (program != nullptr)
        ORVEX_DELETE(program, kMemGfxDevice);
}

void GfxDevice::RegisterConstantBuffer(int, int)
{
}

// ---- buffers

IndexBuffer* GfxDevice::CreateIndexBuffer()
{
    // The base has no buffers of its own. Its create and begin-write functions answer null and its
    // update, end and delete functions do nothing, so a caller has to check the pointer before
    // writing through it.
    return nullptr;
}

void GfxDevice::UpdateIndexBuffer(IndexBuffer*, int, int, size_t, const void*)
{
}

void* GfxDevice::BeginIndexBufferWrite(IndexBuffer*, size_t, size_t)
{
    return nullptr;
}

void GfxDevice::EndIndexBufferWrite(IndexBuffer*, size_t)
{
}

void GfxDevice::DeleteIndexBuffer(IndexBuffer*)
{
}

VertexBuffer* GfxDevice::CreateVertexBuffer()
{
    return nullptr;
}

void GfxDevice::UpdateVertexBuffer(VertexBuffer*, int, int, size_t, const void*)
{
}

void* GfxDevice::BeginVertexBufferWrite(VertexBuffer*, size_t, size_t)
{
    return nullptr;
}

void GfxDevice::EndVertexBufferWrite(VertexBuffer*, size_t)
{
}

void GfxDevice::DeleteVertexBuffer(VertexBuffer*)
{
}

VertexDeclaration* GfxDevice::GetVertexDeclaration(const ChannelInfo*)
{
    return nullptr;
}

// ---- draws: the batching services of the base come with the draw path;
// until then they draw nothing. Immediate mode, custom-indexed draws and
// geometry jobs are in GfxDeviceImmediate.cpp and GfxDeviceGeometryJobs.cpp.

void GfxDevice::DrawBuffers(IndexBuffer*, const VertexStreamSource*, int, const MeshDrawRange*, int,
                            VertexDeclaration*, const ChannelAssignments&)
{
}


void GfxDevice::AddStaticBatchStats(int primitives, int vertices, int ranges)
{
    // One call stands for one batch, whatever its number of ranges; the ranges are counted as the
    // objects joined by it.
    m_Stats.staticBatches += 1;
    m_Stats.staticBatchedObjects += ranges;
    m_Stats.staticBatchPrimitives += primitives;
    m_Stats.staticBatchVertices += vertices;
}

void GfxDevice::BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, uint32_t stride,
                                     VertexDeclaration* declaration, uint32_t vertexCount, uint32_t indexCount,
                                     int32_t topology)
{
    DynamicBatchState& batch = m_Batch;
    // The start time is taken before the chunk is reserved, so the batch ticks added by
    // EndDynamicBatching include the reservation and everything the callers do in between.
    batch.startTicks = orvex::platform::GetMonotonicTicks();
    batch.channels = channels;
    batch.channelMask = channelMask;
    batch.stride = stride;
    // Only the pointer is kept; the declaration must stay valid until EndDynamicBatching has
    // drawn.
    batch.declaration = declaration;
    batch.topology = topology;
    batch.vertexCapacity = vertexCount;
    // Quads are written as triangles, six indices for each four: 8 quad indices need room for 12.
    // The chunk is reserved with this number and with the triangle topology, while batch.topology
    // keeps saying quads so that DynamicBatchMesh knows to convert.
    batch.indexCapacity = topology == kPrimitiveQuads ? indexCount / 4 * 6 : indexCount;
    batch.verticesWritten = batch.indicesWritten = batch.meshes = 0;
    batch.vertexWrite = nullptr;
    batch.indexWrite = nullptr;
    // The batch counts as open even when the reservation below fails. Begin and End stay paired
    // for the caller, and the null vertexWrite is what makes the calls in between do nothing.
    batch.open = true;
    DynamicVBO* vbo = GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    const int32_t chunkTopology = topology == kPrimitiveQuads ? int32_t(kPrimitiveTriangles) : topology;
    // A chunk without indices is valid, so a null index pointer is a failure only when indices
    // were asked for.
    if (vbo == nullptr || stride == 0 ||
        !vbo->ReserveChunk(stride, vertexCount, batch.indexCapacity, chunkTopology, &vertices, &indices) ||
        vertices == nullptr || (batch.indexCapacity != 0 && indices == nullptr))
    {
        // No chunk: the batch's meshes write nothing and End draws nothing.
        batch.vertexCapacity = batch.indexCapacity = 0;
        return;
    }
    batch.vertexWrite = static_cast<uint8_t*>(vertices);
    batch.indexWrite = static_cast<uint16_t*>(indices);
}

namespace
{
// The indices a mesh of k indices adds to a batch holding `held` indices.
uint32_t BatchIndexCount(int32_t topology, uint32_t k, uint32_t held)
{
    // Must agree exactly with what DynamicBatchMesh writes, since the capacity check depends on
    // it. A strip adds two joining indices when the batch already holds some, and one more when
    // its length is odd: 5 indices after an earlier strip add 5 + 2 + 1 = 8.
    if (topology == kPrimitiveQuads)
        return k / 4 * 6;
    if (topology == kPrimitiveTriangleStrip)
        return k + (held != 0 && k != 0 ? 2 : 0) + (k % 2);
    return k;
}
}

void GfxDevice::DynamicBatchMesh(const Matrix4x4f& matrix, const void* vertexData, uint32_t firstVertex,
                                 uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t flags)
{
    // Everything up to the rebasing only checks, so a refused mesh leaves the chunk and the
    // cursors as they were and the batch goes on with the next one.
    DynamicBatchState& batch = m_Batch;
    if (!batch.open || batch.vertexWrite == nullptr || vertexData == nullptr || vertexCount == 0)
        return;
    const DynamicBatchVertexSource& source = *static_cast<const DynamicBatchVertexSource*>(vertexData);
    if (source.positions == nullptr || source.transform == nullptr)
        return;
    // Counts come from meshes in files: everything is checked against the
    // chunk and the source before a byte is written.
    if (uint64_t(firstVertex) + vertexCount > source.vertexCount)
        return;
    // The sums are made in 64 bits because two large 32-bit counts could wrap round and pass as
    // small ones.
    if (uint64_t(batch.verticesWritten) + vertexCount > batch.vertexCapacity)
        return;
    const uint32_t added = BatchIndexCount(batch.topology, indexCount, batch.indicesWritten);
    if (indexCount != 0 && indices == nullptr)
        return;
    if (uint64_t(batch.indicesWritten) + added > batch.indexCapacity)
        return;
    // The vertex size the transformer will write: position 12 bytes, normal 12, the block of other
    // channels, tangent 16. With a normal, 8 extra bytes and a tangent that is 48. It has to equal
    // the stride the chunk was reserved with, or each vertex after the first would land in the
    // wrong place.
    const uint32_t outStride = 12 + (source.normalOffset >= 0 ? 12 : 0) + source.extraBytes +
                               (source.tangentOffset >= 0 ? 16 : 0);
    if (outStride != batch.stride)
        return;
    // Every index must fall inside the mesh's own vertex range, because only that range is copied.
    // The lower bound is tested first, so the subtraction cannot wrap below zero.
    for (uint32_t i = 0; i < indexCount; ++i)
        if (indices[i] < firstVertex || indices[i] - firstVertex >= vertexCount)
            return;

    // Indices, rebased onto the vertices already in the batch.
    const uint32_t base = batch.verticesWritten;
    uint16_t* out = batch.indexWrite;
    // Moves an index from the source's numbering to the batch's: with firstVertex 100 and 40
    // vertices already written, index 105 becomes 45. The result is 16 bits wide, so it is exact
    // only up to vertex 65535 of the batch.
    auto rebase = [&](uint16_t index) { return uint16_t(index - firstVertex + base); };
    if (batch.topology == kPrimitiveQuads)
    {
        // Each quad a b c d becomes the triangles a b c and a c d, which keep the quad's winding.
        // Indices left over after the last whole quad are skipped, as in BatchIndexCount.
        for (uint32_t q = 0; q + 4 <= indexCount; q += 4)
        {
            const uint16_t a = rebase(indices[q]), b = rebase(indices[q + 1]);
            const uint16_t c = rebase(indices[q + 2]), d = rebase(indices[q + 3]);
            *out++ = a; *out++ = b; *out++ = c;
            *out++ = a; *out++ = c; *out++ = d;
        }
    }
    else if (batch.topology == kPrimitiveTriangleStrip)
    {
        // A strip 0 1 2 is stored as 0 1 2 2. A following strip of four then adds 2 3 as the join
        // and 3 4 5 6 as itself. Its first index stands at position 6, an even one, so its
        // triangles face the same way as they did alone.
        if (batch.indicesWritten != 0 && indexCount != 0)
        {
            // Two degenerate indices join the strips.
            *out = out[-1];
            ++out;
            *out++ = rebase(indices[0]);
        }
        for (uint32_t i = 0; i < indexCount; ++i)
            *out++ = rebase(indices[i]);
        // An odd strip repeats its last index: the next starts with the same winding.
        if (indexCount % 2 != 0)
        {
            *out = out[-1];
            ++out;
        }
    }
    else
    {
        for (uint32_t i = 0; i < indexCount; ++i)
            *out++ = rebase(indices[i]);
    }

    // The source pointer is moved to the first vertex used, and the channel offsets are relative
    // to a vertex, so they hold unchanged. The transformer then reads vertexCount vertices from
    // there.
    const uint8_t* first = source.positions + size_t(firstVertex) * source.stride;
    const uint8_t* extra = source.extraBytes != 0 && source.extraOffset >= 0 ? first + source.extraOffset : nullptr;
    source.transform(batch.vertexWrite, matrix, vertexCount, first, source.normalOffset, source.tangentOffset,
                     source.stride, extra, extra != nullptr ? source.extraBytes : 0, source.stride,
                     int(flags & kDynamicBatchRenormalizeNormals));

    // The number of indices is taken from the cursor, so joins, repeated indices and converted
    // quads are counted as written. The cursors and counts move only now, together, which keeps
    // them describing the same set of meshes.
    const uint32_t written = uint32_t(out - batch.indexWrite);
    batch.indexWrite = out;
    batch.indicesWritten += written;
    batch.vertexWrite += size_t(vertexCount) * batch.stride;
    batch.verticesWritten += vertexCount;
    batch.meshes += 1;
}

void GfxDevice::EndDynamicBatching(int transformType)
{
    DynamicBatchState& batch = m_Batch;
    if (!batch.open)
        return;
    // Closed before the exits below, so a batch that reserved nothing is ended too and a second
    // call does nothing.
    batch.open = false;
    if (batch.vertexWrite == nullptr)
        return;
    DynamicVBO* vbo = GetDynamicVBO();
    if (vbo == nullptr)
        return;
    // Committed even when nothing was written, because the chunk reserved by BeginDynamicBatching
    // has to be given back before the next reserve.
    vbo->CommitChunk(batch.verticesWritten, batch.indicesWritten);
    batch.vertexWrite = nullptr;
    batch.indexWrite = nullptr;
    if (batch.verticesWritten == 0)
        return;
    // The vertices were transformed as they were appended, so the draw uses the identity as its
    // world matrix; only the transform type still matters, for the backface mode.
    SetWorldMatrixAndType(Matrix4x4f::identity, transformType);
    vbo->DrawLastChunk(batch.channels, batch.declaration);

    // Counted from the indices written, so for strips the degenerate triangles of the joins are
    // included: the ten indices 0 1 2 2 2 3 3 4 5 6 count as 8 primitives.
    const uint32_t n = batch.indicesWritten;
    uint32_t primitives = 0;
    switch (batch.topology)
    {
    case kPrimitiveTriangles: primitives = n / 3; break;
    case kPrimitiveTriangleStrip: primitives = n >= 2 ? n - 2 : 0; break;
    case kPrimitiveQuads: primitives = n / 3; break;  // written as two triangles each
    case kPrimitiveLines: primitives = n / 2; break;
    case kPrimitiveLineStrip: primitives = n >= 1 ? n - 1 : 0; break;
    case kPrimitivePoints: primitives = n; break;
    default: break;
    }
    AddDynamicBatchStats(int(primitives), int(batch.verticesWritten), int(batch.meshes));
    // Reached only by batches that drew something; the time of empty or failed ones is not added.
    m_Stats.dynamicBatchTicks += orvex::platform::GetMonotonicTicks() - batch.startTicks;
}

namespace
{
// The release store and the acquire load form a pair: a thread that sees the writer also sees what
// was set up before it was installed.
std::atomic<DynamicBatchInstanceWriter> g_InstanceWriter{nullptr};
}

void SetDynamicBatchInstanceWriter(DynamicBatchInstanceWriter writer)
{
    g_InstanceWriter.store(writer, std::memory_order_release);
}

DynamicBatchInstanceWriter GetDynamicBatchInstanceWriter()
{
    return g_InstanceWriter.load(std::memory_order_acquire);
}

void GfxDevice::DynamicBatchInstances(const void* const* members, uint32_t memberCount, const uint32_t* words,
                                      uint32_t wordCount)
{
    DynamicBatchState& batch = m_Batch;
    const DynamicBatchInstanceWriter writer = GetDynamicBatchInstanceWriter();
    // Instances are described by groups of eight words, so fewer than eight hold no whole
    // instance.
    if (!batch.open || batch.vertexWrite == nullptr || writer == nullptr || members == nullptr || words == nullptr ||
        wordCount < 8)
        return;
    uint32_t vertices = 0, indices = 0;
    // The writer gets the current cursors and only the room left after earlier members, so
    // instances can share a batch with geometry appended before them. The current vertex count is
    // the base for its indices.
    writer(batch.vertexWrite, batch.indexWrite, batch.verticesWritten, members, memberCount, words, wordCount,
           batch.vertexCapacity - batch.verticesWritten, batch.indexCapacity - batch.indicesWritten, vertices,
           indices);
    // Held to what was left, whatever the writer answers.
    vertices = std::min(vertices, batch.vertexCapacity - batch.verticesWritten);
    indices = std::min(indices, batch.indexCapacity - batch.indicesWritten);
    batch.vertexWrite += size_t(vertices) * batch.stride;
    batch.verticesWritten += vertices;
    batch.indexWrite += indices;
    batch.indicesWritten += indices;
    // Eight words count as one object: 24 words add 3.
    batch.meshes += wordCount / 8;
}

namespace
{
// Writes each index plus base (16-bit, wrapping); true when one is at or
// past vertexCount. Eight or four at a time with SSE, the rest one by one.
inline bool RebaseSpriteIndices(const uint16_t* in, uint16_t* out, uint32_t count, uint16_t base,
                                uint32_t vertexCount)
{
    // The caller must pass a vertexCount above zero, since vertexCount - 1 is used as the limit
    // below. The output needs room for all of count, because indices are written before the check
    // is complete. A count of 13 runs as 8 + 4 by vector and 1 by the last loop.
    uint32_t i = 0;
    bool outside = false;
#if defined(__SSE2__) && !defined(ORVEX_NO_SIMD)
    if (count >= 4)
    {
        // An index is outside when it is above the last vertex.
        const uint32_t highest = vertexCount - 1 < 0xFFFFu ? vertexCount - 1 : 0xFFFFu;
        // The saturating subtraction leaves zero for an index up to the limit and a positive
        // number above it. With 4 vertices the limit is 3: index 3 gives 0 and index 5 gives 2.
        // The results are or-ed together and tested once after the loops.
        const __m128i limit = _mm_set1_epi16(int16_t(uint16_t(highest)));
        const __m128i add = _mm_set1_epi16(int16_t(base));
        __m128i above = _mm_setzero_si128();
        for (; i + 8 <= count; i += 8)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            above = _mm_or_si128(above, _mm_subs_epu16(v, limit));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi16(v, add));
        }
        if (i + 4 <= count)
        {
            // Loads four indices and zeroes the upper lanes; a zero never exceeds the limit, so
            // those lanes cannot raise a false alarm.
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
            above = _mm_or_si128(above, _mm_subs_epu16(v, limit));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_add_epi16(v, add));
            i += 4;
        }
        // The mask is 0xFFFF only when all lanes of the collected differences are zero.
        outside = _mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF;
    }
#endif
    // Collects the highest index of the indices not handled above, or of all of them without SSE.
    // With none left it stays 0, which is below any non-zero vertexCount.
    uint32_t highest = 0;
    for (; i < count; ++i)
    {
        const uint16_t index = in[i];
        highest = index > highest ? index : highest;
        out[i] = uint16_t(index + base);
    }
    return outside || highest >= vertexCount;
}
}

// One sprite of an open batch whose stride matches the kernel's vertices.
inline void GfxDevice::AppendBatchSprite(const DynamicBatchSpriteEntry& sprite, TransformSpriteVerticesFunc kernel)
{
    DynamicBatchState& batch = m_Batch;
    // Held in locals, since the writes through byte pointers below could otherwise force the
    // compiler to read them again.
    const uint32_t vertexCount = sprite.vertexCount, indexCount = sprite.indexCount;
    if (sprite.vertices == nullptr || vertexCount == 0 ||
        uint64_t(batch.verticesWritten) + vertexCount > batch.vertexCapacity ||
        uint64_t(batch.indicesWritten) + indexCount > batch.indexCapacity ||
        (indexCount != 0 && sprite.indices == nullptr))
        return;
    // Rebased and checked in one pass; a sprite with an index past its
    // vertices is dropped (what it wrote lies past the committed indices).
    if (RebaseSpriteIndices(sprite.indices, batch.indexWrite, indexCount, uint16_t(batch.verticesWritten), vertexCount))
        return;
    const uint32_t color = sprite.color;
    // The packed colour has red in its lowest byte and alpha in its highest: 0x80FF0010 is red
    // 0x10, green 0, blue 0xFF and alpha 0x80.
    const ColorRGBA32 packed(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24));
    const uint8_t* in = static_cast<const uint8_t*>(sprite.vertices);
    kernel(in, in + size_t(vertexCount) * kSpriteInputVertexSize,
           sprite.matrix != nullptr ? *sprite.matrix : Matrix4x4f::identity, batch.vertexWrite, packed);
    // The cursors move only after both indices and vertices are in place. A sprite dropped earlier
    // has moved nothing, so the next one overwrites its indices.
    batch.indexWrite += indexCount;
    batch.indicesWritten += indexCount;
    batch.vertexWrite += size_t(vertexCount) * batch.stride;
    batch.verticesWritten += vertexCount;
    batch.meshes += 1;
}

void GfxDevice::DynamicBatchSprite(const Matrix4x4f* matrix, const void* vertices, uint32_t vertexCount,
                                   const uint16_t* indices, uint32_t indexCount, uint32_t color)
{
    const DynamicBatchSpriteEntry sprite{matrix, vertices, indices, vertexCount, indexCount, color};
    // The qualified call runs this class's version even when a derived device overrides it, so a
    // single sprite takes exactly the path of a run of one.
    GfxDevice::DynamicBatchSprites(&sprite, 1);
}

namespace
{
// Neighbours in a run often draw one sprite: only their matrix and colour differ.
inline bool SharesSpriteMesh(const DynamicBatchSpriteEntry& a, const DynamicBatchSpriteEntry& b)
{
    // Compares addresses and counts, not contents. Two equal sprites stored in different places
    // are therefore handled as different ones, which gives the same output without the shortcut.
    return a.vertices == b.vertices && a.indices == b.indices && a.vertexCount == b.vertexCount &&
           a.indexCount == b.indexCount;
}

// True when every index is below vertexCount.
inline bool SpriteIndicesWithin(const uint16_t* in, uint32_t count, uint32_t vertexCount)
{
    // Looks for the highest index first and compares once at the end. An empty list passes, also
    // for zero vertices.
    uint32_t highest = 0;
    for (uint32_t i = 0; i < count; ++i)
        highest = in[i] > highest ? in[i] : highest;
    return count == 0 || highest < vertexCount;
}

// The indices of `sprites` copies of one sprite, copy s rebased by
// base + s * vertexCount (16-bit, wrapping). Up to 64 indices a sprite, a
// table of whole groups of copies that fill eight-index rows is made once
// and each group written as a row sum; larger sprites are rebased one by one.
void RebaseSpriteCopies(const uint16_t* in, uint32_t indexCount, uint32_t vertexCount, uint16_t base,
                        size_t sprites, uint16_t* out)
{
    constexpr uint32_t kTableIndices = 64;
    if (indexCount == 0)
        return;
    // Copies that fill whole rows of eight: 8 / gcd(indexCount, 8), the
    // gcd being the lowest set bit up to 8.
    const uint32_t perGroup = 8u / std::min(indexCount & (0u - indexCount), 8u);
    // A sprite of 6 indices has 2 as its lowest set bit, so 8 / 2 = 4 copies make a group of 24
    // indices, three full rows. One of 8 indices fills a row alone, and an odd count needs eight
    // copies.
    const size_t total = sprites * indexCount;
    // Large sprites would not fit the table, and with fewer than two whole groups the table would
    // hardly be reused; both are rebased copy by copy.
    if (indexCount > kTableIndices || sprites < size_t(perGroup) * 2)
    {
        for (size_t s = 0; s < sprites; ++s)
        {
            RebaseSpriteIndices(in, out, indexCount, base, vertexCount);
            out += indexCount;
            base = uint16_t(base + vertexCount);
        }
        return;
    }
    const uint32_t groupIndices = perGroup * indexCount;  // a multiple of 8, at most 512
    // Room for the worst case of eight copies of up to 64 indices. The alignment is required by
    // the aligned loads below, which read at multiples of eight entries.
    alignas(16) uint16_t table[kTableIndices * 8];
    {
        uint16_t add = base;
        uint16_t* row = table;
        for (uint32_t s = 0; s < perGroup; ++s)
        {
            for (uint32_t i = 0; i < indexCount; ++i)
                row[i] = uint16_t(in[i] + add);
            row += indexCount;
            add = uint16_t(add + vertexCount);
        }
    }
    // How far the indices move from one group to the next: 4 copies of a 4-vertex sprite make a
    // step of 16. Wrapping to 16 bits does no harm, because the indices wrap in the same way.
    const uint16_t step = uint16_t(perGroup * vertexCount);
    // Ten copies of 6 indices are 60 in all: two groups of 24 and a rest of 12.
    const size_t groups = total / groupIndices;
    uint16_t shift = 0;
    size_t g = 0;
#if defined(__SSE2__) && !defined(ORVEX_NO_SIMD)
    {
        const __m128i stepV = _mm_set1_epi16(int16_t(step));
        __m128i shiftV = _mm_setzero_si128();
        for (; g < groups; ++g)
        {
            for (uint32_t r = 0; r < groupIndices; r += 8)
            {
                const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(table + r));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r), _mm_add_epi16(v, shiftV));
            }
            out += groupIndices;
            shiftV = _mm_add_epi16(shiftV, stepV);
        }
        // Brings the scalar shift to where the vector one ended, for the rest below: after two
        // groups with a step of 16 it is 32, the offset of copy 8 with 4 vertices each. The next
        // loop then has no groups left.
        shift = uint16_t(groups * step);
    }
#endif
    for (; g < groups; ++g)
    {
        for (uint32_t r = 0; r < groupIndices; ++r)
            out[r] = uint16_t(table[r] + shift);
        out += groupIndices;
        shift = uint16_t(shift + step);
    }
    // The copies after the last whole group are a prefix of the table, moved by the shift reached
    // so far. There are always fewer of them than the table holds.
    const size_t rest = total - groups * groupIndices;
    for (size_t r = 0; r < rest; ++r)
        out[r] = uint16_t(table[r] + shift);
}
}

// Copies of one sprite: what one AppendBatchSprite each would write. They
// fit while the batch has room for another; every later one is dropped, as
// is every one when an index is past the vertices.
void GfxDevice::AppendBatchSpriteCopies(const DynamicBatchSpriteEntry* sprites, size_t count,
                                        TransformSpriteVerticesFunc kernel)
{
    DynamicBatchState& batch = m_Batch;
    // The first entry speaks for the whole run: DynamicBatchSprites passes only neighbours with
    // the same vertices, indices and counts, so the checks need to be done once.
    const DynamicBatchSpriteEntry& head = sprites[0];
    const uint32_t vertexCount = head.vertexCount, indexCount = head.indexCount;
    if (head.vertices == nullptr || vertexCount == 0 || (indexCount != 0 && head.indices == nullptr))
        return;
    // With 100 vertices of room, 80 used and 4 a sprite, 5 more copies fit; the index room may
    // lower that. The comparison before each subtraction keeps an unsigned difference from
    // wrapping to a huge number.
    size_t fit = batch.vertexCapacity >= batch.verticesWritten
                     ? (batch.vertexCapacity - batch.verticesWritten) / vertexCount
                     : 0;
    if (indexCount != 0)
        fit = std::min<size_t>(fit, batch.indexCapacity >= batch.indicesWritten
                                        ? (batch.indexCapacity - batch.indicesWritten) / indexCount
                                        : 0);
    fit = std::min(fit, count);
    // The indices are checked before anything is written, as the result of RebaseSpriteIndices is
    // not looked at in the copying path.
    if (fit == 0 || !SpriteIndicesWithin(head.indices, indexCount, vertexCount))
        return;
    RebaseSpriteCopies(head.indices, indexCount, vertexCount, uint16_t(batch.verticesWritten), fit,
                       batch.indexWrite);
    const uint8_t* in = static_cast<const uint8_t*>(head.vertices);
    const uint8_t* const inEnd = in + size_t(vertexCount) * kSpriteInputVertexSize;
    const size_t vertexBytes = size_t(vertexCount) * batch.stride;
    uint8_t* out = batch.vertexWrite;
    for (size_t s = 0; s < fit; ++s)
    {
        // Matrix and colour are the parts that differ between copies. The vertices are written in
        // the same order as the index copies, so copy s starts at s * vertexCount past the batch's
        // earlier vertices, the value its indices were rebased by.
        const DynamicBatchSpriteEntry& sprite = sprites[s];
        const uint32_t color = sprite.color;
        const ColorRGBA32 packed(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24));
        kernel(in, inEnd, sprite.matrix != nullptr ? *sprite.matrix : Matrix4x4f::identity, out, packed);
        out += vertexBytes;
    }
    batch.vertexWrite = out;
    batch.verticesWritten += uint32_t(fit * vertexCount);
    batch.indexWrite += fit * indexCount;
    batch.indicesWritten += uint32_t(fit * indexCount);
    batch.meshes += uint32_t(fit);
}

void GfxDevice::DynamicBatchSprites(const DynamicBatchSpriteEntry* sprites, size_t count)
{
    const DynamicBatchState& batch = m_Batch;
    if (!batch.open || batch.vertexWrite == nullptr || count == 0)
        return;
    const bool normals = (batch.channelMask & (1u << 1)) != 0;
    const bool tangents = (batch.channelMask & (1u << 7)) != 0;
    // The sizes the kernels write: 24 bytes plain, 36 with a normal and 52 with a tangent, which
    // brings a normal even when the mask lacks that bit. A batch opened with another stride takes
    // no sprites at all.
    const uint32_t outStride = 24 + (normals || tangents ? 12 : 0) + (tangents ? 16 : 0);
    if (outStride != batch.stride)
        return;
    // A tangent is written with a normal.
    const TransformSpriteVerticesFunc kernel =
        TransformSpriteVertices[tangents  ? kSpriteVerticesNormalTangent
                                : normals ? kSpriteVerticesNormal
                                          : kSpriteVerticesPlain];
    // Groups neighbours that draw the same mesh without reordering anything: A A B A becomes a run
    // of two and two single sprites. Order must be kept because overlapping sprites are drawn in
    // the order of their indices.
    for (size_t i = 0; i < count;)
    {
        size_t end = i + 1;
        while (end < count && SharesSpriteMesh(sprites[end], sprites[i]))
            ++end;
        if (end - i == 1)
            AppendBatchSprite(sprites[i], kernel);
        else
            AppendBatchSpriteCopies(sprites + i, end - i, kernel);
        i = end;
    }
}

void GfxDevice::AddDynamicBatchStats(int primitives, int vertices, int objects)
{
    // One call stands for one draw, and the objects are the members merged into it.
    // EndDynamicBatching calls this only after it has drawn.
    m_Stats.dynamicBatches += 1;
    m_Stats.dynamicBatchedObjects += objects;
    m_Stats.dynamicBatchPrimitives += primitives;
    m_Stats.dynamicBatchVertices += vertices;
}

void GfxDevice::AddSetPassCall()
{
    m_Stats.setPassCalls += 1;
}

// ---- shared data and skinning

void GfxDevice::ReleaseSharedMeshData(ThreadSharedObject* data)
{
    ThreadSharedObject::Release(data, kMemVertexData);
}

void GfxDevice::ReleaseSharedTextureData(ThreadSharedObject* data)
{
    ThreadSharedObject::Release(data, kMemTexture);
}

GPUSkinPoseBuffer* GfxDevice::CreateGPUSkinPoseBuffer()
{
    return nullptr;
}

void GfxDevice::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer*)
{
}

void GfxDevice::UpdateSkinPoseBuffer(GPUSkinPoseBuffer*, const Matrix4x4f*, int)
{
}

void GfxDevice::SkinOnGPU(const GfxSkinningInfo&, GPUSkinPoseBuffer*)
{
}

bool GfxDevice::CanHoldSkinPose(int) const
{
    return true;
}

// ---- surfaces

void GfxDevice::ResetActiveSurfacesClearedFlag()
{
}

void GfxDevice::ResetSurfaceClearedFlag(RenderSurfaceBase*)
{
}

void GfxDevice::ResolveDepthIntoTexture(RenderSurfaceBase*, RenderSurfaceBase*)
{
}

RenderSurfaceBase* GfxDevice::GetBackBufferColorSurface()
{
    return m_BackBufferColor;
}

RenderSurfaceBase* GfxDevice::GetBackBufferDepthSurface()
{
    return m_BackBufferDepth;
}

void GfxDevice::SetBackBufferColorSurface(RenderSurfaceBase* surface)
{
    m_BackBufferColor = surface;
}

void GfxDevice::SetBackBufferDepthSurface(RenderSurfaceBase* surface)
{
    m_BackBufferDepth = surface;
}

bool GfxDevice::IsRenderTargetSizeSupported(int width, int height) const
{
    // The limit itself is allowed: with a limit of 8192, 8192 by 8192 passes and a width of 8193
    // does not.
    const int limit = GetGraphicsCaps().maxRenderTextureSize;
    return width <= limit && height <= limit;
}

// ---- texture ids

TextureID GfxDevice::CreateTextureID()
{
    // Ids come from one counter shared by all devices, and FreeTextureID of the base gives nothing
    // back, so an id is not used again for another texture.
    return AllocateGlobalTextureID();
}

void GfxDevice::FreeTextureID(TextureID)
{
}

void GfxDevice::RegisterNativeTexture(TextureID texture, uint64_t nativeHandle)
{
    // The registry belongs to the process, not to this device, so what one device registers is
    // found through any other.
    g_NativeTextures.registry.Insert(texture.m_ID, nativeHandle);
}

void GfxDevice::UnregisterNativeTexture(TextureID texture)
{
    g_NativeTextures.registry.Erase(texture.m_ID);
}

uint32_t GfxDevice::GetNativeTextureID(TextureID texture)
{
    const uint64_t* handle = g_NativeTextures.registry.Find(texture.m_ID);
    // Only the low 32 bits of the handle are returned, and 0 means not registered. Handles that
    // need 64 bits, or that can be 0, must be asked for through FindNativeTexture, which reports a
    // missing entry separately.
    return handle != nullptr ? static_cast<uint32_t>(*handle) : 0;
}

uint32_t GfxDevice::EnsureNativeTextureID(TextureID texture, TextureDimension)
{
    return GetNativeTextureID(texture);
}

bool GfxDevice::FindNativeTexture(TextureID texture, uint64_t& handle)
{
    const uint64_t* found = g_NativeTextures.registry.Find(texture.m_ID);
    if (found == nullptr)
        return false;
    // Written only on success; the caller's value is left alone when the texture is unknown.
    handle = *found;
    return true;
}

// ---- queries

GfxDeviceQueryResult GfxDevice::QueryDeviceResult(void*, int, int, int, int, int)
{
    return GfxDeviceQueryResult();
}

void GfxDevice::SubmitDeviceData(const void*, size_t, int, int, int, int)
{
}

// ---- frames

void GfxDevice::PresentFrameRequest()
{
    // The base presents at once, on the calling thread.
    PresentFrame();
}

bool GfxDevice::HandleInvalidState()
{
    return true;
}

void GfxDevice::RealDeviceHook()
{
}

uint32_t GfxDevice::InsertCPUFence()
{
    // The base has no fences to wait for: both fence functions answer 0 and the wait returns
    // immediately.
    return 0;
}

uint32_t GfxDevice::GetNextCPUFence()
{
    return 0;
}

void GfxDevice::WaitOnCPUFence(uint32_t)
{
}

void GfxDevice::AcquireThreadOwnership()
{
}

void GfxDevice::ReleaseThreadOwnership()
{
}

void GfxDevice::DrawCallHook()
{
}

void GfxDevice::SetActiveContext(void*)
{
}

// ---- statistics

void GfxDevice::ResetFrameStats()
{
    m_Stats.ResetCounters();
}

void GfxDevice::BeginFrameStats()
{
    m_Stats.BeginTimer();
}

void GfxDevice::EndFrameStats()
{
    m_Stats.EndTimer();
}

void GfxDevice::SaveStats()
{
    // There is a single slot for saved counters, so saves do not nest: a second one replaces the
    // first. Restoring without an earlier save brings back the slot's initial counters.
    m_SavedStats.CopyCountersFrom(m_Stats);
}

void GfxDevice::RestoreStats()
{
    m_Stats.CopyCountersFrom(m_SavedStats);
}

void GfxDevice::SynchronizeStats()
{
}

void GfxDevice::SetUserDepthBias(float depthBias, float slopeDepthBias)
{
    m_UserDepthBias = depthBias;
    m_UserSlopeDepthBias = slopeDepthBias;
}

// ---- labels and hooks

void GfxDevice::SetTextureName(TextureID, const char*)
{
}

void GfxDevice::SetRenderSurfaceName(RenderSurfaceBase*, const char*)
{
}

void GfxDevice::SetVertexBufferName(VertexBuffer*, const char*)
{
}

void GfxDevice::SetIndexBufferName(IndexBuffer*, const char*)
{
}

void GfxDevice::SetGpuProgramName(GpuProgram*, const char*)
{
}

int GfxDevice::GetCurrentTargetWidth() const
{
    return 0;
}

int GfxDevice::GetCurrentTargetHeight() const
{
    return 0;
}

void GfxDevice::ReservedHookA()
{
}

void GfxDevice::ReservedHookB()
{
}

void GfxDevice::CalculateDeviceProjectionMatrix(Matrix4x4f& matrix, bool usesOpenGLConventions, bool invertY) const
{
    // Clip space is already right for OpenGL conventions, so the matrix stays as it is and invertY
    // has no effect there.
    if (usesOpenGLConventions)
        return;
    // Elements 1 + 4 * c are row 1, the one that produces y; negating all four turns the image
    // upside down.
    if (invertY)
        for (int c = 0; c < 4; ++c)
            matrix[1 + 4 * c] = -matrix[1 + 4 * c];
    // Maps clip depth from -w..w to 0..w by replacing the z row with half of z plus half of w: z =
    // -w becomes 0 and z = w stays w. Running it again on its own result would squeeze the depth a
    // second time.
    for (int c = 0; c < 4; ++c)
        matrix[2 + 4 * c] = 0.5f * matrix[2 + 4 * c] + 0.5f * matrix[3 + 4 * c];
}

int GfxDevice::GetDefaultRTFormat() const
{
    return 0;
}

int GfxDevice::GetDefaultHDRRTFormat() const
{
    return 2;
}

void* GfxDevice::GetNativeGfxDevice()
{
    return nullptr;
}

void* GfxDevice::GetNativeTexturePointer(TextureID)
{
    return nullptr;
}

void GfxDevice::InsertCustomMarker(int eventId)
{
    // Without an installed handler the marker is dropped. The handler runs directly on the calling
    // thread.
    if (g_PluginEventHandler != nullptr)
        g_PluginEventHandler(eventId);
}

// ---- compute: no device of this system runs compute programs

ComputeBufferID GfxDevice::AllocateComputeBufferID()
{
    // Ids are still unique and start at 1, though the base creates no buffer for them.
    return AllocateGlobalComputeBufferID();
}

void GfxDevice::ReleaseComputeBufferID(ComputeBufferID)
{
}

void GfxDevice::SetComputeBufferData(ComputeBufferID, const void*, size_t)
{
}

void GfxDevice::GetComputeBufferData(ComputeBufferID, void*, size_t)
{
}

void GfxDevice::CopyComputeBufferCount(ComputeBufferID, ComputeBufferID, uint32_t)
{
}

void GfxDevice::SetRandomWriteTargetTexture(int, TextureID)
{
}

void GfxDevice::SetRandomWriteTargetBuffer(int, ComputeBufferID)
{
}

void GfxDevice::ClearRandomWriteTargets()
{
}

void* GfxDevice::CreateComputeProgram(const uint8_t*, size_t)
{
    return nullptr;
}

void GfxDevice::DestroyComputeProgram(void*&)
{
}

void GfxDevice::ResolveComputeProgramResources(void*, ComputeShaderKernel&, ComputeShaderVariant&, ComputeKernelState&,
                                               bool)
{
}

void GfxDevice::CreateComputeConstantBuffers(unsigned, const uint32_t*, void**)
{
}

void GfxDevice::DestroyComputeConstantBuffers(unsigned, void**)
{
}

void GfxDevice::CreateComputeBuffer(ComputeBufferID, size_t, size_t, uint32_t)
{
}

void GfxDevice::DestroyComputeBuffer(ComputeBufferID)
{
}

void GfxDevice::UpdateComputeConstantBuffers(unsigned, void**, uint32_t, const uint8_t*, const uint32_t*,
                                             const uint32_t*, const int*)
{
}

void GfxDevice::UpdateComputeResources(unsigned, const TextureID*, const int*, unsigned, const ComputeBufferID*,
                                       const int*)
{
}

void GfxDevice::UpdateComputeBuffers(unsigned, const ComputeBufferID*, const int*)
{
}

void GfxDevice::PrepareComputeProgram(void*)
{
}

void GfxDevice::DispatchComputeProgram(void*, unsigned, unsigned, unsigned)
{
}

void GfxDevice::DrawNullGeometry(int32_t, int, int)
{
}

void GfxDevice::DrawNullGeometryIndirect(int32_t, ComputeBufferID, uint32_t)
{
}

void GfxDevice::SetStereoTarget(int)
{
}

void GfxDevice::NotifyVRDeviceA(int value)
{
    // The VR interface is looked up on each call and may be absent, in which case the notification
    // is dropped.
    if (IVRDevice* vr = GetIVRDevice())
        vr->NotifyA(value);
}

void GfxDevice::NotifyVRDeviceC(int value)
{
    if (IVRDevice* vr = GetIVRDevice())
        vr->NotifyC(value);
}

void GfxDevice::NotifyVRDeviceB(int value)
{
    if (IVRDevice* vr = GetIVRDevice())
        vr->NotifyB(value);
}

bool GfxDevice::QueryDeviceFlagB()
{
    return true;
}

uint32_t GfxDevice::GetDeviceIdentityKey()
{
    return 0;
}

int GfxDevice::QueryDeviceFlagC()
{
    return 0;
}

bool GfxDevice::SetCameraTargetHint(int)
{
    return false;
}

// ---- non-virtual services

DynamicVBO* GfxDevice::GetDynamicVBO()
{
    // Made at the first request, so a device without dynamic geometry never makes one. A null
    // result is not remembered, and the next call tries again.
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = CreateDynamicVBO();
    return m_DynamicVBO;
}

void GfxDevice::DestroyDynamicVBO()
{
    if (m_DynamicVBO != nullptr)
        ORVEX_DELETE(m_DynamicVBO, kMemGfxDevice);
    // Cleared so that a later GetDynamicVBO makes a new one instead of returning the deleted
    // buffer.
    m_DynamicVBO = nullptr;
}

void GfxDevice::LinkIndexBuffer(IndexBuffer* buffer)
{
    // Null is ignored, which lets the result of a failed creation be passed straight in. A buffer
    // already at the front is left there, so linking it twice in a row does no harm.
    if (buffer != nullptr && (m_IndexBuffers->empty() || &m_IndexBuffers->front() != buffer))
        m_IndexBuffers->push_front(*buffer);
}

void GfxDevice::LinkVertexBuffer(VertexBuffer* buffer)
{
    if (buffer != nullptr && (m_VertexBuffers->empty() || &m_VertexBuffers->front() != buffer))
        m_VertexBuffers->push_front(*buffer);
}

void GfxDevice::UnlinkIndexBuffer(IndexBuffer* buffer)
{
    if (buffer != nullptr)
        buffer->RemoveFromList();
}

void GfxDevice::UnlinkVertexBuffer(VertexBuffer* buffer)
{
    if (buffer != nullptr)
        buffer->RemoveFromList();
}

size_t GfxDevice::GetIndexBufferCount() const
{
    // Walks the whole list to count it, so the cost grows with the number of buffers.
    return m_IndexBuffers->size_slow();
}

size_t GfxDevice::GetVertexBufferCount() const
{
    return m_VertexBuffers->size_slow();
}

void GfxDevice::ReloadResources(uint32_t flags)
{
    // The set bits are served from 2 down to 0: flags of 5 run reloader 2 and then reloader 0. A
    // bit without a reloader is passed over.
    for (int bit = 2; bit >= 0; --bit)
        if ((flags & (1u << bit)) != 0 && g_ResourceReloaders[bit] != nullptr)
            g_ResourceReloaders[bit]();
}

void SetGfxResourceReloader(int bit, GfxResourceReloader reloader)
{
    // A bit outside the three slots is ignored; passing null removes a reloader.
    if (bit >= 0 && bit < 3)
        g_ResourceReloaders[bit] = reloader;
}

// ---- threadable devices

GfxThreadableDevice::GfxThreadableDevice()
{
    m_IsThreadable = true;
}

void GfxThreadableDevice::SetIsThreaded(bool)
{
}

bool GfxThreadableDevice::IsCombinerSupported(int)
{
    return true;
}

void GfxThreadableDevice::SetShadersMainThread(Prismel::SubProgram* const[kShaderTypeCount],
                                               const Prismel::PropertySheet*)
{
    // Threadable devices do not take sub-programs and property sheets through this call, so it
    // only logs and sets no shaders.
    ORVEX_LOG_ERROR("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead");
}

TextureCombinersHandle GfxThreadableDevice::MakeCombinerSet(int count, const Prismel::TextureStage* stages)
{
    CombinerSet* set = ORVEX_NEW(CombinerSet, kMemGfxDevice)();
    // Stages without records count as none.
    set->count = stages != nullptr ? std::max(count, 0) : 0;
    // The stage array is referenced, not copied: it must outlive the handle, because
    // SetTextureCombiners reads it on every call. A negative count was turned into 0 above.
    set->stages = stages;
    TextureCombinersHandle handle;
    handle.object = set;
    return handle;
}

void GfxThreadableDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    if (combiners.object != nullptr)
        ORVEX_DELETE(static_cast<CombinerSet*>(combiners.object), kMemGfxDevice);
    // The caller's handle is cleared, so deleting it again is harmless. Other copies of the handle
    // still point at the deleted set.
    combiners.object = nullptr;
}

namespace
{
float ResolveStageComponent(const Prismel::StateFloat& value, const Prismel::PropertySheet* sheet,
                            const GlobalShaderState& globals)
{
    // A property id of -1 marks a constant written in the shader; any other id is looked up in the
    // sheet and the global state.
    if (value.propertyId == -1)
        return value.value;
    uint32_t source = 0;
    return *FindFloatValue(sheet, globals, value.propertyId, source);
}
}

void GfxThreadableDevice::SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties)
{
    const CombinerSet* set = CombinerSetOf(combiners);
    if (set == nullptr)
        return;
    const GlobalShaderState& globals = GetGlobalShaderState();
    // Held to the size of the local arrays. The call at the end passes no count, so its receiver
    // has to work out the same limit from the set.
    const int count = std::min(set->count, kMaxCombinerStages);
    Prismel::TextureBindingRecord bindings[kMaxCombinerStages];
    Vector4f scaleOffsets[kMaxCombinerStages];
    Vector4f colors[kMaxCombinerStages];
    for (int i = 0; i < count; ++i)
    {
        const Prismel::TextureStage& stage = set->stages[i];
        // The look-up answers a default binding when nothing holds the
        // property; binding settles it on its default texture.
        Prismel::TexEnv* env = const_cast<Prismel::TexEnv*>(
            Prismel::FindTexEnvAnyDimension(stage.textureProperty, properties, globals));
        env->GetTextureBinding(bindings[i]);
        // Both scales are multiplied, so 2 with a UV scale of 0.5 gives 1; the offsets are passed
        // on without scaling.
        scaleOffsets[i] = Vector4f(env->GetScaleX() * env->GetUVScaleX(), env->GetScaleY() * env->GetUVScaleY(),
                                   env->GetOffsetX(), env->GetOffsetY());
        const Prismel::StateVector& color = stage.constantColor;
        // A property for the whole colour goes before the components, which may each be a constant
        // or a property of their own.
        if (color.propertyId != -1)
        {
            uint32_t source = 0;
            colors[i] = *FindVectorValue(properties, globals, color.propertyId, source);
        }
        else
            colors[i] = Vector4f(ResolveStageComponent(color.x, properties, globals),
                                 ResolveStageComponent(color.y, properties, globals),
                                 ResolveStageComponent(color.z, properties, globals),
                                 ResolveStageComponent(color.w, properties, globals));
    }
    // Only plain values are left by now, so the derived device needs neither the property sheet
    // nor the global state to apply the stages.
    SetTextureCombinersThreadable(combiners, bindings, scaleOffsets, colors);
}

void SetGfxPresentHook(GfxPresentHook hook)
{
    g_PresentHook = hook;
}

GfxPresentHook GetGfxPresentHook()
{
    return g_PresentHook;
}

void SetGfxPluginEventHandler(GfxPluginEventHandler handler)
{
    g_PluginEventHandler = handler;
}
