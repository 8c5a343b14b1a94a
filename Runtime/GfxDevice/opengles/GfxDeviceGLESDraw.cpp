// The OpenGL ES device's programs and draws: the current GLSL program with
// its values, the built-in values and per-draw matrices sent before each
// draw, and the draws with their statistics.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/FixedFunctionGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix3x3.h"

namespace
{
// The per-draw matrix table's entries, in its order.
enum
{
    // These values are the indices passed to GetPerDrawMatrix, so an entry moved or inserted here
    // makes SendPerDrawMatrices look up another matrix's target.
    kMatrixMVP,
    kMatrixModelView,
    kMatrixObject2World,
    kMatrixWorld2Object,
    kMatrixTransposeModelView,
    kMatrixInvTransModelView,
    kMatrixNormal,
};

Vector4f ToVector(const ColorRGBAf& color)
{
    return Vector4f(color.r, color.g, color.b, color.a);
}

// When InvertAffine reports failure, as a matrix scaled to zero along an axis has no inverse, the
// result is identity, so callers can transpose or send it without a check of their own.
Matrix4x4f AffineInverse(const Matrix4x4f& matrix)
{
    Matrix4x4f inverse;
    if (!matrix.InvertAffine(inverse))
        inverse.SetIdentity();
    return inverse;
}
}

// Only the vertex slot of the three arrays is read; it brings the program, its layout and its
// values. If the program is missing, has no layout, is not GLSL or is unsupported, the current
// program is cleared, and PrepareDraw then takes its fixed-function path.
void GfxDeviceGLES::SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                                         const GpuProgramParameters* const parameters[kShaderTypeCount],
                                         const uint8_t* const parameterBuffers[kShaderTypeCount])
{
    GpuProgram* program = programs[kShaderVertex];
    const GpuProgramParameters* layout = parameters[kShaderVertex];
    if (program == nullptr || layout == nullptr || program->programType != GpuProgram::kProgramTypeGLSL ||
        !program->IsSupported())
    {
        m_State.currentProgram = nullptr;
        m_State.currentParameters = nullptr;
        m_State.currentValueLength = 0;
        return;
    }
    GlslGpuProgramGLES* glsl = static_cast<GlslGpuProgramGLES*>(program);
    const size_t length = static_cast<size_t>(std::max(0, layout->GetValuesSize()));
    // The store grows but is not shrunk here, so its size can exceed what the current program
    // uses. The length that counts is the one kept in currentValueLength.
    if (m_ParameterValues.size() < length)
        m_ParameterValues.resize(length);
    if (length > 0)
    {
        // A stage without its block reads zeros, never the last program's values.
        if (parameterBuffers[kShaderVertex] != nullptr)
            std::memcpy(m_ParameterValues.data(), parameterBuffers[kShaderVertex], length);
        else
            std::fill_n(m_ParameterValues.begin(), length, uint8_t(0));
    }
    m_State.currentProgram = glsl;
    m_State.currentParameters = layout;
    m_State.currentValueLength = static_cast<int32_t>(length);
    glsl->ApplyParameters(*layout, m_ParameterValues.data());
}

// Linked stages sit one above their ShaderType value, hence the + 1. The range check must come
// before present[index] is read, and without a current program the answer is false for any stage.
bool GfxDeviceGLES::IsShaderActive(ShaderType stage) const
{
    const GlslGpuProgramGLES* program = GetCurrentProgram();
    const int index = static_cast<int>(stage) + 1;
    return program != nullptr && index >= GlslLinkedProgram::kVertex && index < GlslLinkedProgram::kShaderCount &&
           program->GetLinked().present[index];
}

void GfxDeviceGLES::DestroyGpuProgram(GpuProgram* program)
{
    // The current pointers are dropped before the base class destroys the program. Otherwise the
    // next draw would reach a destroyed program and its layout through m_State.
    if (program != nullptr && program == m_State.currentProgram)
    {
        m_State.currentProgram = nullptr;
        m_State.currentParameters = nullptr;
        m_State.currentValueLength = 0;
    }
    StateKeepingGfxDevice<GfxThreadableDevice>::DestroyGpuProgram(program);
}

// The values go to whichever program is current at the time of the call, so the program must be
// set first. With none current they are dropped, not kept for a later one.
void GfxDeviceGLES::SetGpuProgramConstants(const GlslBuiltinValue* entries, int count, const uint32_t* words,
                                           size_t wordCount)
{
    GlslGpuProgramGLES* program = GetCurrentProgram();
    if (program != nullptr && m_State.currentParameters != nullptr)
        program->ApplyBuiltins(*static_cast<const GpuProgramParameters*>(m_State.currentParameters), entries, count,
                               words, wordCount);
}

void GfxDeviceGLES::SetMaterialProperties(const ShaderPropertyBlock& block)
{
    GlslGpuProgramGLES* program = GetCurrentProgram();
    if (program == nullptr || m_State.currentParameters == nullptr || program->GetGLName() == 0)
        return;
    // Uniforms go to the GL program in use: a program made current behind
    // the device's back (a blit, a plug-in) gets its own back first.
    if (m_Api.GetCurrentProgram() != program->GetGLName())
        BindProgram(program->GetGLName(), program->HasTessellation(), program->GetLinked().patchVertices);
    program->ApplyPropertyBlock(*static_cast<const GpuProgramParameters*>(m_State.currentParameters), block);
}

// Brings everything a draw depends on up to date: targets, built-in values, a program, matrices,
// uniform buffers. It returns false only when no emulation program could be had, and the caller
// must then issue no draw.
bool GfxDeviceGLES::PrepareDraw()
{
    GetRenderTargetState().ApplyPendingTargets();
    // This copy keeps the change bits after they are cleared in m_State below, because
    // SendPerDrawMatrices still needs them. Bits 1 and 2 stand for the two inputs of m_WorldView,
    // world and view; a change to either makes the product stale.
    uint32_t changed = m_State.transformChangeBits;
    if ((changed & 3) != 0)
    {
        m_WorldView = m_BuiltinParamValues.GetMatrix(kShaderMatView) * m_World;
        m_State.transformChangeBits &= ~3u;
    }
    BuiltinParamValues& builtins = m_BuiltinParamValues;
    if (m_State.lighting)
    {
        const GLESMaterial& material = m_State.material;
        builtins.GetVector(kShaderVecGLESMaterialEmission) = ToVector(material.emission);
        builtins.GetVector(kShaderVecGLESMaterialAmbient) = ToVector(material.ambient);
        builtins.GetVector(kShaderVecGLESMaterialDiffuse) = ToVector(material.diffuse);
        builtins.GetVector(kShaderVecGLESMaterialSpecular) = ToVector(material.specular);
        builtins.GetVector(kShaderVecGLESMaterialShininess) =
            Vector4f(material.shininess, material.shininess, material.shininess, material.shininess);
        // The halved colours go to slots of their own, and the source colours stay as they were. A
        // component of 2 is therefore sent as 1 on every draw, where halving in place would shrink
        // it again each time.
        for (int i = 0; i < m_State.lightCount && i < GLESDeviceState::kMaxLights; ++i)
            builtins.GetVector(kShaderVecGLESLightColor0 + i) = builtins.GetVector(kShaderVecLightColor0 + i) * 0.5f;
    }
    if (m_FogParams.fogMode > 0)
    {
        const GfxFogParams& fog = m_FogParams;
        builtins.GetVector(kShaderVecGLESFogColor) = Vector4f(fog.color[0], fog.color[1], fog.color[2], fog.color[3]);
        float z = 0.0f, w = 0.0f;
        const float range = fog.end - fog.start;
        // Linear fog as a scale and an offset: start 10 and end 110 give z = -0.01 and w = 1.1, so
        // distance * z + w is 1 at the start and 0 at the end. In other modes, or when start and
        // end nearly meet, both stay 0 and the division is avoided.
        if (fog.fogMode == 1 && std::fabs(range) > 0.0001f)
        {
            z = -1.0f / range;
            w = fog.end / range;
        }
        builtins.GetVector(kShaderVecGLESFogParams) =
            Vector4f(fog.density * 1.2011224f, fog.density * 1.442695f, z, w);
    }
    const float reference = m_State.alphaTestReference;
    builtins.GetVector(kShaderVecGLESAlphaTestReference) = Vector4f(reference, reference, reference, reference);
    if (m_State.currentProgram == nullptr)
    {
        // The emulation programs read the fixed-function values as built-ins.
        builtins.GetVector(kShaderVecGLESFFColor) = ToVector(m_State.constantColor);
        for (int i = 0; i < m_TextureStageCount; ++i)
        {
            const TextureUnitGLES& unit = m_State.textureUnits[i];
            builtins.GetVector(kShaderVecGLESTextureEnvColor0 + i) =
                Vector4f(unit.stageColor[0], unit.stageColor[1], unit.stageColor[2], unit.stageColor[3]);
            // A set bit in lightmapStageMask swaps the unit's own scale and offset for the
            // lightmap's. With mask 2, stage 1 takes the lightmap's values and stage 0 keeps its
            // own.
            builtins.GetVector(kShaderVecGLESTextureST0 + i) =
                (m_State.lightmapStageMask & (1u << i)) != 0
                    ? builtins.GetVector(kShaderVecLightmapST)
                    : Vector4f(unit.scaleOffset[0], unit.scaleOffset[1], unit.scaleOffset[2], unit.scaleOffset[3]);
        }
        FFPKey key;
        BuildFFPKey(m_State, m_TextureStageCount, m_FogParams.fogMode, key);
        FFPProgramGLES* emulation = FindOrCreateFFPProgram(*this, m_Api, key);
        // A key whose shaders or link failed draws nothing.
        if (emulation == nullptr)
            return false;
        // This comes after all the writes to builtins above, since the emulation program takes its
        // fixed-function values from them.
        ApplyFFPProgram(*this, m_Api, *emulation, builtins);
        // Only the layout is set; currentProgram stays null. The matrix code below can then find
        // the emulation program's uniforms and blocks, while the next draw still sees that no
        // shader is set and picks its emulation program afresh.
        m_State.currentParameters = &emulation->GetParameters();
        // The bind asks for every matrix again: this program has not seen
        // them, whatever changed before.
        changed |= m_State.transformChangeBits;
        m_State.transformChangeBits &= ~3u;
    }
    SendPerDrawMatrices(changed);
    // The upload has to follow SendPerDrawMatrices, which writes matrices kept in blocks into
    // these buffers. The other way round, the draw would use the matrices of an earlier one.
    m_ConstantBuffers.Upload(m_Api);
    if (GetGraphicsCaps().hasComputeShaders)
    {
        BindRandomWriteTargets();
        IssuePendingBarriers();
    }
    return true;
}

// Needs currentParameters to be set, which PrepareDraw ensures. Bit 1 of changed means the world
// matrix, 2 the view and 4 the projection, and a matrix is sent only if one of its inputs changed.
// A value of 4 resends just the MVP, 2 adds the four matrices made from world-view, and 1 covers
// the whole table.
void GfxDeviceGLES::SendPerDrawMatrices(uint32_t changed)
{
    const GpuProgramParameters& parameters = *static_cast<const GpuProgramParameters*>(m_State.currentParameters);
    // A plain uniform goes straight to GL; one kept in a block is written
    // into the device's buffer of that block, uploaded with the others.
    const auto send = [this, &parameters](int entry, const Matrix4x4f& matrix) {
        // The target's index has two meanings. With bufferInfo 0 it is a uniform location;
        // otherwise it is a byte offset in the block whose name and size make up the key in
        // bufferInfo.
        const GpuProgramParameters::PerDrawMatrixParameter& target = parameters.GetPerDrawMatrix(entry);
        if (target.bufferInfo == 0)
            m_Api.glUniformMatrix4fv(target.index, 1, GL_FALSE, matrix.m_Data);
        else
            WritePerDrawMatrix(static_cast<uint32_t>(target.bufferInfo), target.index, matrix, false);
    };
    // A negative index marks a matrix the program does not use. Testing it first also saves the
    // inversions and products below.
    const auto used = [&parameters](int entry) { return parameters.GetPerDrawMatrix(entry).index >= 0; };
    const Matrix4x4f& world = m_World;
    const Matrix4x4f& worldView = m_WorldView;
    // When only the projection changed, worldView is still the product cached by an earlier draw,
    // so it need not be rebuilt.
    if ((changed & 7) != 0 && used(kMatrixMVP))
        send(kMatrixMVP, m_BuiltinParamValues.GetMatrix(kShaderMatProj) * worldView);
    if ((changed & 3) != 0)
    {
        if (used(kMatrixModelView))
            send(kMatrixModelView, worldView);
        if (used(kMatrixTransposeModelView))
        {
            // Transposing a copy leaves m_WorldView intact for the later draws that reuse it.
            Matrix4x4f transposed = worldView;
            send(kMatrixTransposeModelView, transposed.Transpose());
        }
        if (used(kMatrixInvTransModelView))
        {
            Matrix4x4f inverse = AffineInverse(worldView);
            send(kMatrixInvTransModelView, inverse.Transpose());
        }
        if (used(kMatrixNormal))
        {
            // The inverse transpose keeps normals perpendicular to surfaces under uneven scale: a
            // scale of (2, 1, 1) becomes (0.5, 1, 1). The shader still has to normalise the result
            // if it needs unit length.
            Matrix3x3f normal(worldView);
            normal.InvertTranspose();
            const GpuProgramParameters::PerDrawMatrixParameter& target = parameters.GetPerDrawMatrix(kMatrixNormal);
            if (target.bufferInfo == 0)
                m_Api.glUniformMatrix3fv(target.index, 1, GL_FALSE, normal.m_Data);
            else
            {
                // glUniformMatrix3fv takes nine packed floats, but WriteBlockValue reads each
                // column four floats after the last. Spread over a 4x4 matrix, column 1 starts at
                // float 4 and lands 16 bytes into the block's matrix.
                Matrix4x4f columns = Matrix4x4f::identity;
                for (int column = 0; column < 3; ++column)
                    for (int row = 0; row < 3; ++row)
                        columns.Get(row, column) = normal.Get(row, column);
                WritePerDrawMatrix(static_cast<uint32_t>(target.bufferInfo), target.index, columns, true);
            }
        }
    }
    // The view plays no part in these two, so a camera move alone does not resend them.
    if ((changed & 1) != 0)
    {
        if (used(kMatrixObject2World))
            send(kMatrixObject2World, world);
        if (used(kMatrixWorld2Object))
            send(kMatrixWorld2Object, AffineInverse(world));
    }
}

void GfxDeviceGLES::DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                                const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                                const ChannelAssignments& channels)
{
    if (declaration == nullptr)
        return;
    uint32_t defaultVertexCount = 0;
    for (int i = 0; i < rangeCount; ++i)
        defaultVertexCount = std::max(defaultVertexCount, ranges[i].vertexCount);
    SetupVertexAttributes(*this, m_Api, channels, static_cast<VertexDeclarationGLES*>(declaration)->channels,
                          streams, streamCount, defaultVertexCount);
    // Set before PrepareDraw, which hands m_State to BuildFFPKey when it needs an emulation
    // program.
    m_State.vertexColorPresent = channels.GetSourceForTarget(1) == 2;  // the colour channel
    if (!PrepareDraw())
        return;
    // Null has two causes that the loop keeps apart: without an index buffer the range is drawn
    // from its vertices, while an index buffer without data skips the range and its statistics.
    DataBufferGLES* indexData = indices != nullptr ? static_cast<IndexBufferGLES*>(indices)->GetDataBuffer() : nullptr;
    for (int i = 0; i < rangeCount; ++i)
    {
        const MeshDrawRange& range = ranges[i];
        // The range's reserved field carries the instance count.
        const GLsizei instances = static_cast<GLsizei>(range.reserved);
        uint32_t drawn;
        if (indices != nullptr)
        {
            // An index buffer never filled has nothing to draw from.
            if (indexData == nullptr)
                continue;
            m_Api.BindElementArrayBuffer(indexData->GetName());
            m_Api.DrawElements(range.topology, range.firstIndexByte, static_cast<GLsizei>(range.indexCount),
                               instances);
            drawn = range.indexCount;
        }
        else
        {
            m_Api.DrawArrays(range.topology, static_cast<GLint>(range.firstVertex),
                             static_cast<GLsizei>(range.vertexCount), instances);
            drawn = range.vertexCount;
        }
        // Primitives are counted from what the draw walks through, indices or vertices, and
        // vertices from the range's vertex count. An indexed triangle-list cube with 36 indices
        // and 24 vertices adds 12 primitives and 24 vertices.
        const int32_t primitives = static_cast<int32_t>(GetPrimitiveCount(range.topology, drawn));
        m_Stats.drawCalls += 1;
        m_Stats.primitives += primitives;
        m_Stats.primitives2 += primitives;
        m_Stats.vertices += static_cast<int32_t>(range.vertexCount);
    }
    // One call is one batch however many ranges it has: three drawn ranges add three draw calls
    // and one batch.
    m_Stats.batches += 1;
    if (indexData != nullptr)
        indexData->RecordRender();
    for (int i = 0; i < streamCount; ++i)
    {
        if (streams[i].buffer == nullptr)
            continue;
        if (DataBufferGLES* data = static_cast<VertexBufferGLES*>(streams[i].buffer)->GetDataBuffer())
            data->RecordRender();
    }
}

// Sets up no vertex attributes and leaves m_Stats alone, so the vertex shader has to work out its
// output without vertex streams, for instance from the vertex index.
void GfxDeviceGLES::DrawWithoutVertexData(int topology, int vertexCount, int instanceCount)
{
    if (PrepareDraw())
        m_Api.DrawArrays(topology, 0, vertexCount, instanceCount);
}
