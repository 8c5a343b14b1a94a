// The Metal device's draw path: transforms, programs bound into a block of
// the constant-buffer ring, per-draw matrices and property overrides, the
// pipeline key of a draw, and DrawBuffers sending only what changed.
#include <algorithm>
#include <cstring>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/Metal/SamplersMetal.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"

namespace mtl = orvex::metal;

namespace
{
// Reasons for dropping a draw, one bit apiece, so that m_SkippedDrawReports can remember which
// were logged. A new reason needs a bit of its own.
enum SkippedDraw
{
    kSkipStreams = 1 << 0,
    kSkipStride = 1 << 1,
    kSkipPipeline = 1 << 2,
    kSkipDepthState = 1 << 3,
    kSkipTarget = 1 << 4,
    kSkipBlock = 1 << 5,
};

// Guards the casts to GpuProgramMetal elsewhere in the draw path: the tag is compared before a
// program enters m_Programs. Null counts as not Metal.
bool MetalDraw_IsMetalProgram(const GpuProgram* program)
{
    return program != nullptr && program->implementation == GpuProgramMetal::kImplementationMetal;
}

// Topologies without a case of their own, kPrimitiveTriangles among them, are drawn as a triangle
// list.
mtl::PrimitiveType MetalDraw_PrimitiveType(int32_t topology)
{
    switch (topology)
    {
    case kPrimitiveTriangleStrip: return mtl::kPrimitiveTypeTriangleStrip;
    case kPrimitiveLines: return mtl::kPrimitiveTypeLine;
    case kPrimitiveLineStrip: return mtl::kPrimitiveTypeLineStrip;
    case kPrimitivePoints: return mtl::kPrimitiveTypePoint;
    default: return mtl::kPrimitiveTypeTriangle;
    }
}

// The inverse transpose of the upper 3x3, in a 4x4 matrix.
Matrix4x4f MetalDraw_NormalMatrix(const Matrix4x4f& worldView)
{
    Matrix4x4f inverse;
    worldView.InvertAffine(inverse);
    Matrix4x4f normal;
    normal.SetIdentity();
    // Exchanging r and c transposes while copying, and translation is left out. A scale of 2 along
    // x becomes 0.5 here, which keeps normals perpendicular to surfaces under uneven scaling.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            normal.Get(r, c) = inverse.Get(c, r);
    return normal;
}
}

// ---- transforms

void GfxDeviceMetal::SetWorldMatrix(const Matrix4x4f& matrix)
{
    m_World = matrix;
    // Bit 1 marks the world matrix as changed, bit 2 the view and bit 4 the projection.
    // GetWorldViewMatrix clears the first two.
    m_TransformDirty |= 1;
}

void GfxDeviceMetal::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_TransformDirty |= 3;
    m_View = matrix;
    m_BuiltinParamValues.GetMatrix(kShaderMatView) = matrix;
    // Uses the device projection in force now. SetProjectionMatrix doesn't renew this product, so
    // the projection has to be set first when both change.
    m_BuiltinParamValues.GetMatrix(kShaderMatViewProj) = m_BuiltinParamValues.GetMatrix(kShaderMatProj) * matrix;
    // A new view drops the world matrix, so callers set the world matrix after the view.
    m_World.SetIdentity();
}

void GfxDeviceMetal::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    Matrix4x4f& builtin = m_BuiltinParamValues.GetMatrix(kShaderMatProj);
    builtin = matrix;
    m_Projection = matrix;
    // The built-in value becomes the device's form of the projection, which the per-draw matrices
    // use, while m_Projection keeps the matrix as it was given.
    CalculateDeviceProjectionMatrix(builtin, m_UsesOpenGLTextureCoords, m_InvertProjection);
    m_DeviceProjection = builtin;
    m_TransformDirty |= 4;
}

const Matrix4x4f& GfxDeviceMetal::GetWorldViewMatrix() const
{
    // The product is made on demand: several world changes between two draws cost one
    // multiplication. The projection bit is left alone, as it has no part in this product.
    if ((m_TransformDirty & 3) != 0)
    {
        m_WorldView = m_BuiltinParamValues.GetMatrix(kShaderMatView) * m_World;
        m_TransformDirty &= ~3u;
    }
    return m_WorldView;
}

const Matrix4x4f& GfxDeviceMetal::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrix(kShaderMatView);
}

const Matrix4x4f& GfxDeviceMetal::GetDeviceProjectionMatrix() const
{
    return m_BuiltinParamValues.GetMatrix(kShaderMatProj);
}

// ---- programs and their constants

uint8_t* GfxDeviceMetal::GetConstantArea(int programStage, size_t bytes)
{
    // Stages other than vertex and fragment, and sizes above a whole ring buffer, get null, so
    // callers must test the result.
    if (programStage < GpuProgramMetal::kStageVertex || programStage > GpuProgramMetal::kStageFragment ||
        bytes > static_cast<size_t>(ConstantBufferRing::kBufferSize))
        return nullptr;
    const int stage = programStage == GpuProgramMetal::kStageVertex ? kShaderVertex : kShaderFragment;
    ConstantBufferRing& ring = m_ConstantBuffers;
    // A part that is already large enough is handed out again. Otherwise, with a 100-byte vertex
    // part in a block rounded to 128, a new 40-byte fragment part starts at 128 and the block
    // grows to 192.
    if (GetConstantAreaSize(programStage) < bytes)
    {
        // A program applied outside SetShadersThreadable: a part of its own
        // at the end of the block.
        ring.AddStage(stage, static_cast<int>(bytes));
        ring.FinishBlock();
        m_StageSizes[stage] = static_cast<int>(bytes);
    }
    return ring.GetStageData(stage);
}

size_t GfxDeviceMetal::GetConstantAreaSize(int programStage) const
{
    if (programStage < GpuProgramMetal::kStageVertex || programStage > GpuProgramMetal::kStageFragment)
        return 0;
    return static_cast<size_t>(m_StageSizes[programStage == GpuProgramMetal::kStageVertex ? kShaderVertex
                                                                                          : kShaderFragment]);
}

void GfxDeviceMetal::SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                                          const GpuProgramParameters* const params[kShaderTypeCount],
                                          const uint8_t* const values[kShaderTypeCount])
{
    EnsureRenderPass();
    ConstantBufferRing& ring = m_ConstantBuffers;
    ring.BeginBlock();
    // Sizes go back to 0 so that a stage without constants has no room, and the bounds tests in
    // BeforeDrawCall and SetMaterialProperties then refuse writes to it.
    std::fill(std::begin(m_StageSizes), std::end(m_StageSizes), 0);
    int64_t total = 0;
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        // Only Metal programs run here; anything else leaves its slot empty.
        m_Programs[type] = MetalDraw_IsMetalProgram(programs[type]) ? programs[type] : nullptr;
        m_ProgramParams[type] = params[type];
        // Just the first constant buffer of a program gets room in the block. Negative sizes count
        // as 0, and the 64-bit sum can't overflow.
        if (m_Programs[type] != nullptr && params[type] != nullptr && !params[type]->GetConstantBuffers().empty())
            total += std::max(params[type]->GetConstantBuffers()[0].size, 0);
    }
    // A total of exactly 524288 is accepted. It is a multiple of 64 already, so the rounding in
    // FinishBlock can't push an accepted block past the buffer's end.
    m_BlockRefused = total > ConstantBufferRing::kBufferSize;
    if (m_BlockRefused)
    {
        // Outside the ring buffer: draws are skipped until programs that fit.
        for (int type = 0; type < kShaderTypeCount; ++type)
            if (m_Programs[type] != nullptr)
                static_cast<GpuProgramMetal*>(m_Programs[type])->ReportConstantBlockTooLarge(static_cast<int>(total));
        // The new block stays empty and no parameters are applied. The flag makes DrawBuffers drop
        // its draws until a later call finds programs that fit.
        return;
    }
    for (int type = 0; type < kShaderTypeCount; ++type)
        if (m_Programs[type] != nullptr && params[type] != nullptr && !params[type]->GetConstantBuffers().empty())
        {
            // Parts follow one another unpadded: 200 vertex bytes and 100 fragment bytes get
            // offsets 0 and 200, and FinishBlock rounds the 300 to 320.
            const int size = std::max(params[type]->GetConstantBuffers()[0].size, 0);
            ring.AddStage(type, size);
            m_StageSizes[type] = size;
        }
    ring.FinishBlock();
    // Values are applied after the layout is finished, because FinishBlock may have moved the
    // block to another buffer.
    for (int type = 0; type < kShaderTypeCount; ++type)
        if (m_Programs[type] != nullptr && params[type] != nullptr)
            m_Programs[type]->ApplyParameters(*params[type], values[type]);
}

// Completes the current block for one draw: writes the matrices that depend on the object, binds
// each program's part, then moves on to a copy. A following draw with the same programs therefore
// inherits all other constants and needs new matrices alone.
void GfxDeviceMetal::BeforeDrawCall()
{
    const Matrix4x4f& worldView = GetWorldViewMatrix();
    EnsureRenderPass();
    mtl::RenderCommandEncoder* encoder = GetMetalContext().renderEncoder.get();
    ConstantBufferRing& ring = m_ConstantBuffers;
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        if (m_Programs[type] == nullptr)
            continue;
        uint8_t* part = ring.GetStageData(type);
        const GpuProgramParameters* params = m_ProgramParams[type];
        if (params != nullptr && part != nullptr)
        {
            Matrix4x4f values[kBuiltinPerDrawMatrixCount];
            bool computed[kBuiltinPerDrawMatrixCount] = {};
            for (int entry = 0; entry < kBuiltinPerDrawMatrixCount; ++entry)
            {
                // A matrix takes 64 bytes, so in a part of 128 bytes offset 64 just fits and 80 is
                // skipped. The sum is 64-bit, so a huge offset can't wrap into range.
                const int offset = params->GetPerDrawMatrix(entry).index;
                // Outside the program's part (a bad offset in its text): not written.
                if (offset < 0 || static_cast<int64_t>(offset) + 64 > m_StageSizes[type])
                    continue;
                if (!computed[entry])
                {
                    Matrix4x4f& m = values[entry];
                    // The case numbers are positions in the program's per-draw matrix list and
                    // must keep its order. Entry 5 is the inverse transpose of the full matrix;
                    // the default entry keeps just the upper 3x3 of it.
                    switch (entry)
                    {
                    case 0: m = m_BuiltinParamValues.GetMatrix(kShaderMatProj) * worldView; break;
                    case 1: m = worldView; break;
                    case 2: m = m_World; break;
                    case 3: m_World.InvertAffine(m); break;
                    case 4: m = worldView; m.Transpose(); break;
                    case 5: worldView.InvertAffine(m); m.Transpose(); break;
                    default: m = MetalDraw_NormalMatrix(worldView); break;
                    }
                    computed[entry] = true;
                }
                std::memcpy(part + offset, values[entry].m_Data, 64);
            }
        }
        // Binding must come before DuplicateBlock, which moves the block's start; afterwards the
        // encoder would be given the copy's offset.
        if (encoder != nullptr && ring.GetBuffer(ring.GetCurrent()) != nullptr)
            ring.BindBlock(type, *encoder);
    }
    // The GPU now owns the block just bound, and later writes go to the copy.
    ring.DuplicateBlock();
}

// Writes property overrides into the current block, so it belongs after SetShadersThreadable and
// before the draw. As blocks are copied forward, an overridden constant stays in force for later
// draws until it is written again or new programs start a block.
void GfxDeviceMetal::SetMaterialProperties(const ShaderPropertyBlock& block)
{
    const ShaderPropertyBlockEntry* entries = block.GetEntries();
    const float* values = block.GetValues();
    if (entries == nullptr || values == nullptr)
        return;
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        const GpuProgramParameters* params = m_ProgramParams[type];
        if (m_Programs[type] == nullptr || params == nullptr)
            continue;
        uint8_t* part = m_ConstantBuffers.GetStageData(type);
        for (size_t i = 0; i < block.GetEntryCount(); ++i)
        {
            const ShaderPropertyBlockEntry& entry = entries[i];
            // A matrix is read whole and a vector as 4 floats or 1, whatever
            // shape the entry claims.
            const size_t needed = entry.textureDimension != 0 ? 2 : entry.rows == 4 ? 16 : entry.columns == 4 ? 4 : 1;
            // A matrix at offset 8 needs values up to 24, so in a block of 20 values it is
            // skipped. This test must precede the reads below.
            if (entry.offset < 0 || static_cast<size_t>(entry.offset) + needed > block.GetValueCount())
                continue;
            const float* value = values + entry.offset;
            if (entry.textureDimension != 0)
            {
                const GpuProgramParameters::TextureParameter* texture =
                    params->FindTextureParameter(entry.name, entry.textureDimension);
                if (texture == nullptr)
                    continue;
                // The ID lies in the float array as raw bytes, so it is copied, not converted as a
                // number.
                TextureID id;
                std::memcpy(&id.m_ID, value, sizeof(id.m_ID));
                SetTexture(static_cast<ShaderType>(type), texture->index, texture->samplerIndex, id,
                           static_cast<TextureDimension>(texture->dimension), std::numeric_limits<float>::infinity());
                continue;
            }
            int constantBuffer = -1;
            const GpuProgramParameters::ValueParameter* parameter = params->FindValueParameter(entry.name, &constantBuffer);
            // Names the program doesn't use are passed over, which lets one property block serve
            // different programs. Entries of 2 or 3 rows are ignored.
            if (parameter == nullptr || part == nullptr || (entry.rows != 4 && entry.rows != 1))
                continue;
            // A matrix has 16 elements, of 4 bytes for the float type and 2 otherwise. A vector is
            // measured as four components even when the entry holds a single value, because four
            // are written below.
            const int bytes = entry.rows == 4 ? (parameter->type == kGpuParameterFloat ? 64 : 32)
                                              : static_cast<int>(GetConstantValueSize(parameter->type, 4));
            // Only the program's part of the block is written.
            if (parameter->index < 0 || static_cast<int64_t>(parameter->index) + bytes > m_StageSizes[type])
                continue;
            if (entry.rows == 4)
                WriteMatrixConstant(part, parameter->index, parameter->type, value);
            else
            {
                // A single value 0.5 becomes 0.5, 0, 0, 0. Its neighbours are not read, since the
                // range test covered one float.
                const float vector[4] = {value[0], entry.columns == 4 ? value[1] : 0.0f,
                                         entry.columns == 4 ? value[2] : 0.0f, entry.columns == 4 ? value[3] : 0.0f};
                WriteVectorConstant(part, parameter->index, parameter->type, vector, 4);
            }
        }
    }
}

// ---- draws

void GfxDeviceMetal::ReportSkippedDraw(int reason, const char* text)
{
    if ((m_SkippedDrawReports & static_cast<uint32_t>(reason)) != 0)
        return;
    m_SkippedDrawReports |= static_cast<uint32_t>(reason);
    ORVEX_LOG_ERROR_FORMAT("Metal: draw skipped: %s", text);
}

// Gathers what a pipeline state depends on: programs, vertex layout, blend state and target
// formats. It expects a freshly constructed key, because the flags are raised here but not
// cleared, and a declaration that isn't null. DrawBuffers checks the stream count and strides
// first.
bool GfxDeviceMetal::BuildPipelineKey(PipelineKey& key, const VertexStreamSource* streams, int streamCount,
                                      const VertexDeclarationMetal* declaration,
                                      const ChannelAssignments& channels) const
{
    const MetalContext& context = GetMetalContext();
    // The casts hold because SetShadersThreadable puts null in place of programs that aren't Metal
    // ones.
    key.vertexProgram = static_cast<const GpuProgramMetal*>(m_Programs[kShaderVertex]);
    key.fragmentProgram = static_cast<const GpuProgramMetal*>(m_Programs[kShaderFragment]);
    key.declaration = declaration;
    key.blendState = m_CurrentBlendState;
    key.channels = channels;
    for (int j = 0; j < streamCount; ++j)
        key.strides[j] = static_cast<uint8_t>(streams[j].stride);
    const RenderTargetSetup& targets = context.activeTargets;
    const int colorCount = std::min(targets.colorCount, static_cast<int>(RenderTargetSetup::kMaxColorTargets));
    for (int i = 0; i < colorCount; ++i)
        key.colorFormats[i] = GetColorAttachmentPixelFormat(targets.color[i]);
    key.depthFormat = GetColorAttachmentPixelFormat(targets.depth);
    key.stencilFormat = GetStencilAttachmentPixelFormat(targets.depth);
    // The first colour target decides the sample count, or the depth target when there is no
    // colour. A recorded count of 0 becomes 1.
    const RenderSurfaceBase* first = colorCount > 0 && targets.color[0] != nullptr ? targets.color[0] : targets.depth;
    key.sampleCount = first != nullptr ? std::max(first->samples, 1) : 1;
    key.depthWrite = m_CurrentDepthState != nullptr ? m_CurrentDepthState->sourceState.depthWrite : 1;
    // Stencil counts as present when a depth target exists, its 0x40 flag is clear and it has a
    // stencil format.
    key.hasStencil = targets.depth != nullptr && (targets.depth->flags & 0x40) == 0 && key.stencilFormat != 0;
    // One slot among 0 to 11 fed from a channel 0 to 7 is enough to choose the fixed inputs, so
    // the loop stops there.
    for (int slot = 0; slot < 12 && !key.fixedInputs; ++slot)
        if (channels.channels[slot] >= 0 && channels.channels[slot] <= 7)
            key.fixedInputs = 1;
    // The two input sets use separate slots, 0 to 11 or 12 to 27, and just the chosen range is
    // searched for missing data.
    const int firstSlot = key.fixedInputs ? 0 : 12;
    const int lastSlot = key.fixedInputs ? 11 : 27;
    for (int slot = firstSlot; slot <= lastSlot; ++slot)
    {
        if ((channels.targetMask & (1u << slot)) == 0)
            continue;
        const int channel = channels.channels[slot];
        // An input the program reads, but for which the mesh has no channel or an empty one, turns
        // on the default stream. DrawBuffers then binds the default attribute buffer.
        if (channel < 0 || channel >= kVertexChannelCount || declaration->channels[channel].dimension == 0)
            key.defaultStream = 1;
    }
    return true;
}

// Draws a list of ranges with one set of state. The tests and the pipeline lookup come before
// BeforeDrawCall, so a draw dropped there uses up no constant block. After that, state is sent
// where it differs from what was sent before, and the ranges follow.
void GfxDeviceMetal::DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                                 const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                                 const ChannelAssignments& channels)
{
    m_FFVertexColor = channels.channels[1] == 2;
    // With either program missing, the fixed-function setup gets the chance to supply them.
    // Afterwards just the vertex program is required, and without it the draw ends with no report.
    if (m_Programs[kShaderVertex] == nullptr || m_Programs[kShaderFragment] == nullptr)
        SetupFixedFunctionDraw(channels);
    if (declaration == nullptr || m_Programs[kShaderVertex] == nullptr)
        return;
    if (m_BlockRefused)
        return ReportSkippedDraw(kSkipBlock, "its constant block does not fit a constant buffer");
    // Vertex buffer 0 holds the constants, 1 to 4 the streams and 5 the default attributes, so a
    // fifth stream would collide with the last.
    if (streamCount > 4 || streamCount < 0)
        return ReportSkippedDraw(kSkipStreams, "more than 4 vertex streams");
    // The pipeline key keeps strides in one byte, where 256 would turn into 0 and match the wrong
    // pipeline.
    for (int j = 0; j < streamCount; ++j)
        if (streams[j].stride > 255)
            return ReportSkippedDraw(kSkipStride, "a vertex stride above 255 bytes");
    if (m_CurrentDepthState == nullptr)
        return ReportSkippedDraw(kSkipDepthState, "no depth state bound");
    const MetalContext& context = GetMetalContext();
    // Depth alone is enough to draw, as when only depth is rendered; without it, colour target 0
    // must be set.
    if ((context.activeTargets.colorCount <= 0 || context.activeTargets.color[0] == nullptr) &&
        context.activeTargets.depth == nullptr)
        return ReportSkippedDraw(kSkipTarget, "no render target");

    PipelineKey key;
    BuildPipelineKey(key, streams, streamCount, static_cast<const VertexDeclarationMetal*>(declaration), channels);
    mtl::RenderPipelineStateRef pipeline = GetPipelineState(key);
    if (pipeline == nullptr)
        return ReportSkippedDraw(kSkipPipeline, "its pipeline state could not be made");
    BeforeDrawCall();
    // Read after BeforeDrawCall, which makes sure of a render pass. An encoder fetched earlier
    // could be out of date.
    mtl::RenderCommandEncoder* encoder = context.renderEncoder.get();
    if (encoder == nullptr)
        return;
    // m_CurrentPipeline has to match what the encoder holds, since an equal pipeline isn't sent
    // again.
    if (pipeline != m_CurrentPipeline)
    {
        m_CurrentPipeline = pipeline;
        encoder->SetRenderPipelineState(pipeline);
    }
    if (m_DepthStencilDirty)
        ApplyDepthStencilState();
    // Without a raster state the dirty flag is left standing, so the state is sent once one is
    // bound.
    if (m_RasterDirty && m_CurrentRasterState != nullptr)
        ApplyRasterState();
    // A change to one texture sends all bound units of both stages again; empty units are passed
    // over.
    if (m_TexturesDirty)
    {
        for (int type = 0; type < kShaderTypeCount; ++type)
            for (int unit = 0; unit < 32; ++unit)
                if (m_BoundTextures[type][unit] != TextureID())
                    BindTextureAndSampler(m_Samplers, encoder, static_cast<ShaderType>(type), unit, unit,
                                          m_BoundTextures[type][unit]);
        m_TexturesDirty = false;
    }
    const IndexBufferMetal* indexBuffer = static_cast<const IndexBufferMetal*>(indices);
    // Starting at -1 lets a first range at base vertex 0 reach the stream check below.
    int64_t previousBaseVertex = -1;
    for (int r = 0; r < rangeCount; ++r)
    {
        const MeshDrawRange& range = ranges[r];
        if (static_cast<int64_t>(range.baseVertex) != previousBaseVertex && streamCount > 0)
        {
            for (int j = 0; j < streamCount; ++j)
            {
                const VertexBufferMetal* buffer = static_cast<const VertexBufferMetal*>(streams[j].buffer);
                const std::shared_ptr<mtl::Buffer> storage = buffer != nullptr ? buffer->GetStorage() : nullptr;
                // The base vertex goes into the byte offset, because the indexed draw call below
                // isn't given one. Stride 32 and base vertex 100 give 3200.
                const int64_t offset = static_cast<int64_t>(streams[j].stride) * range.baseVertex;
                // Buffer and offset are compared across draws too, so meshes sharing buffers bind
                // them once. The remembered address is for comparing and doesn't keep the buffer
                // alive.
                if (storage.get() != m_BoundStreamBuffers[j] || offset != m_BoundStreamOffsets[j])
                {
                    m_BoundStreamBuffers[j] = storage.get();
                    m_BoundStreamOffsets[j] = offset;
                    encoder->SetVertexBuffer(storage, static_cast<size_t>(offset), j + 1);
                }
            }
        }
        previousBaseVertex = range.baseVertex;
        if (key.defaultStream)
            encoder->SetVertexBuffer(m_DefaultAttributeBuffer, 0, 5);
        const mtl::PrimitiveType type = MetalDraw_PrimitiveType(range.topology);
        uint32_t count;
        if (indexBuffer != nullptr)
        {
            // Indices are 16-bit and the start is in bytes: index 30 lies at byte 60.
            encoder->DrawIndexedPrimitives(type, range.indexCount, mtl::kIndexTypeUInt16, indexBuffer->GetStorage(),
                                           range.firstIndexByte);
            count = range.indexCount;
        }
        else
        {
            encoder->DrawPrimitives(type, range.firstVertex, range.vertexCount);
            count = range.vertexCount;
        }
        const uint32_t primitives = GetPrimitiveCount(range.topology, count);
        ++m_Stats.drawCalls;
        m_Stats.primitives += primitives;
        m_Stats.primitives2 += primitives;
        // Vertices are counted from the range even for indexed draws, where the primitive count
        // comes from the indices.
        m_Stats.vertices += range.vertexCount;
        // The whole call is one batch: three ranges add three draw calls and one batch.
        if (r == 0)
            ++m_Stats.batches;
    }
}
