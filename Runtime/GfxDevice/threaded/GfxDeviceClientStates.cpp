// The threaded client's render state: state objects made once per
// description, matrices, fixed-function values, fog, viewport and scissor,
// lights, depth bias, and the material and recorded-value forms.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Math/VectorKernels.h"

using namespace gfxcmd;
using namespace gfxclient;

// ---- state
void GfxDeviceClient::InvalidateState()
{
    GfxDevice::InvalidateState();
    m_World = m_View = m_Projection = m_DeviceProjection = m_ViewProjection = m_WorldView = Matrix4x4f::identity;
    // The dirty bits are 1 for world, 2 for view and 4 for projection, so 7 marks all three.
    // GetWorldViewMatrix tests and clears bits 1 and 2.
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

void GfxDeviceClient::SetInvertProjectionMatrix(bool invert)
{
    // A repeated value returns before the base class or the stream is touched, so callers may set
    // this freely without adding commands.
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
    // The command below carries just the record's pointer, so the description has to be in place
    // before Submit lets the other side read it.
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

// Writes the command by hand as one run when room allows, and otherwise falls through to the
// ordinary writers. Both forms must produce the same layout, because they share one command id and
// one reader.
void GfxDeviceClient::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    auto* record = static_cast<const ClientBlendState*>(state);
    if (m_Serialize)
    {
        // The id is written directly here and not through BeginCommand, so the check for a full
        // stream has to be made explicitly before the first byte goes in.
        SubmitIfFull();
        // id, padding to 8, the record, the alpha reference: one run when it
        // fits before known room.
        const uint32_t pad = (Stream().GetWriteOffset() + 4) & 4;
        if (uint8_t* target = Stream().TryGetWriteRun(4 + pad + 8 + 4))
        {
            PrefetchForWrite(target);
            const uint32_t id = kSetBlendState;
            std::memcpy(target, &id, 4);
            // The literal 8 assumes 64-bit pointers. What is copied is the client record's
            // address, not the description, so the record must outlive the queued command. The
            // padding bytes before it are left unwritten and carry no meaning.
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
    // The stream receives the client record, while the direct call receives the real state inside
    // it. The unwrapping waits until the call because a record made while serialising gets its
    // real state later.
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
    // Kept on the client so that GetSRGBWrite can answer at once, without waiting for queued
    // commands to run.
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

// Setting a view also resets the world matrix to identity, so a caller has to set the world matrix
// after the view, never before it.
void GfxDeviceClient::SetViewMatrix(const Matrix4x4f& matrix)
{
    // Bit 1 is included with bit 2 because the world matrix changes here too.
    m_MatrixDirty |= 3;
    m_View = matrix;
    // Uses the device projection, not the one the caller passed, so the product includes the
    // adjustments made in SetProjectionMatrix.
    MultiplyMatrices4x4(&m_DeviceProjection, &m_View, &m_ViewProjection);
    m_World = Matrix4x4f::identity;
    if (m_Serialize)
        WriteMatrixCommand(kSetViewMatrix, matrix);
    else if (m_Real != nullptr)
        m_Real->SetViewMatrix(matrix);
}

// Keeps two versions: the matrix as given, and a device version adjusted for texture coordinate
// convention and inversion. The unadjusted one is sent on, so the receiving device can apply its
// own conversion without it being done twice.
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

// Multiplies only when the world or view has changed since the last call, then caches the product.
// The result is a reference to that cache, so its contents change when this is called again after
// a new matrix; copy it if it must last.
const Matrix4x4f& GfxDeviceClient::GetWorldViewMatrix() const
{
    if (m_MatrixDirty & 3)
    {
        MultiplyMatrices4x4(&m_View, &m_World, &m_WorldView);
        // Clears just the two bits this product depends on: 7 becomes 4, leaving the projection
        // bit set.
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
    // The flag takes one byte and three zero bytes fill the slot, which keeps the stream in 4-byte
    // steps with no undefined bytes.
    const uint8_t slot[4] = {static_cast<uint8_t>(backface ? 1 : 0), 0, 0, 0};
    Forward(kSetNegativeScaleFlip, [&](GfxDevice& real) { real.SetBackfaceMode(backface); }, slot);
}

void GfxDeviceClient::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    // The two flags are bytes 0 and 1, and colorMaterial is byte 4. For on, no separate specular
    // and colorMaterial 3 the bytes are 1 0 0 0 3 0 0 0. Only values from 0 to 255 survive the
    // narrowing, although the direct call passes the full int.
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
    // Sent as four floats in r, g, b, a order, the same payload that RecordSetColor writes under
    // this command id.
    Forward(kSetColor, [&](GfxDevice& real) { real.SetColor(color); }, Vector4f(color.r, color.g, color.b, color.a));
}

void GfxDeviceClient::EnableFog(const GfxFogParams& fog)
{
    m_FogParams = fog;
    if (m_Serialize)
    {
        BeginCommand(kSetFog);
        // Taken after BeginCommand, so the stored position is that of the fog record and not of
        // the command id.
        if (m_RecordingDepth > 0)
            m_Context->fogOffset = static_cast<int32_t>(WritePosition(Stream()));
        WriteRecord(Stream(), fog);
    }
    else if (m_Real != nullptr)
        m_Real->EnableFog(fog);
}

void GfxDeviceClient::DisableFog()
{
    // Only the mode is cleared. Colour, start, end and density stay, and RecordEnableFog later
    // takes its start and end from here.
    m_FogParams.fogMode = 0;
    // The value -2 cannot be mistaken for a write position, so it tells a recording that turned
    // fog off from one that holds a fog record.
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
    // The last rectangle stays in m_Scissor; m_ScissorState alone says whether it applies.
    m_ScissorState = 0;
    Forward(kDisableScissor, [&](GfxDevice& real) { real.DisableScissor(); });
}

// ---- lights
void GfxDeviceClient::DisableLights(int startLight)
{
    Forward(kDisableLights, [&](GfxDevice& real) { real.DisableLights(startLight); }, int32_t(startLight));
}

void GfxDeviceClient::SetLight(int light, const GfxVertexLight& data)
{
    // Valid light indices are 0 to 7. Others are dropped silently, in both the serialised and the
    // direct case.
    if (light < 0 || light > 7)
        return;
    Forward(kSetLight, [&](GfxDevice& real) { real.SetLight(light, data); }, int32_t(light), data);
}

void GfxDeviceClient::SetAmbient(const ColorRGBAf& ambient)
{
    Forward(kSetAmbient, [&](GfxDevice& real) { real.SetAmbient(ambient); },
            Vector4f(ambient.r, ambient.g, ambient.b, ambient.a));
}

void GfxDeviceClient::SetUserDepthBias(float depthBias, float slopeDepthBias)
{
    m_UserDepthBias = depthBias;
    m_UserSlopeDepthBias = slopeDepthBias;
    Forward(kSetDepthBiasSettings, [&](GfxDevice& real) { real.SetUserDepthBias(depthBias, slopeDepthBias); },
            depthBias, slopeDepthBias);
}

// ---- fixed-function material and the recording forms
void GfxDeviceClient::WriteMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                                    const ColorRGBAf& emissive, float shininess)
{
    // Seventeen floats, 68 bytes, in the order ambient, diffuse, specular, emissive, shininess.
    // RecordSetMaterial writes the same order piece by piece under the same command id, so the two
    // must change together.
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

// Sends no command of its own: the bits go to the base class and, while recording, into the
// recording's context.
void GfxDeviceClient::SetStencilRefBits(int bits)
{
    GfxDevice::SetStencilRefBits(bits);
    if (m_RecordingDepth > 0)
        m_Context->stencilBits = bits;
}

// A propertyId of -1 means the literal value is used; otherwise the number comes from the property
// sheet, and is 0 when the sheet or the property is missing. A float is written in either case, so
// the command keeps its length.
void GfxDeviceClient::WriteRecordedFloat(const GfxRecordedValue& value, const Prismel::PropertySheet* properties)
{
    float current = value.value[0];
    if (value.propertyId != -1)
    {
        const float* found = properties != nullptr ? properties->FindFloat(value.propertyId) : nullptr;
        current = found != nullptr ? *found : 0.0f;
        // The position must be taken before the write below, so that the patch entry points at the
        // float itself. For property 12 with no sheet, 0.0 is written and the entry pairs 12 with
        // the place of that 0.0.
        if (m_RecordingDepth > 0)
            m_Context->patches.entries[DisplayListPatches::kFloat].push_back(
                {value.propertyId, nullptr, static_cast<int64_t>(WritePosition(Stream()))});
    }
    Write<float>(Stream(), current);
}

// The four-component form of WriteRecordedFloat, with (0, 0, 0, 0) for a missing property and its
// patches kept in a separate list, since the two kinds differ in size.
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
// Resolves a value at once for the direct path, where nothing is recorded and no patch is needed.
// Component 0 tries a float property first and then falls back to the x of a vector property;
// other components look at vectors only. Indexing from x relies on the vector's four floats lying
// side by side.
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
    // Without a stream there is nothing to patch later, so the value is resolved now and handed to
    // the ordinary setter.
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
    // Each writer may note its own patch position, so one material can mix literals and
    // properties. The four vectors and the float add up to the 68 bytes that WriteMaterial
    // produces.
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
    // Starts from the current fog because start and end are not parameters here; they carry over
    // from the last fog that was set.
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
    // Stores the resolved values on the client. The direct path above needs no such line, since
    // EnableFog does it.
    m_FogParams = fog;
    BeginCommand(kSetFog);
    // The record's layout: mode, colour, start, end, density.
    if (m_RecordingDepth > 0)
        m_Context->fogOffset = static_cast<int32_t>(WritePosition(Stream()));
    // Written field by field, not as one record, so that colour and density can each note a patch
    // position. Counting from fogOffset, the mode is at 0, colour at 4, start at 20, end at 24 and
    // density at 28, 32 bytes in all.
    Write<int32_t>(Stream(), fogMode);
    WriteRecordedVector(color, properties);
    Write<float>(Stream(), fog.start);
    Write<float>(Stream(), fog.end);
    WriteRecordedFloat(density, properties);
}
