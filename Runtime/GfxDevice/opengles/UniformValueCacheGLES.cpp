/*
 * Drops repeated uniform uploads and points vertex attributes at their buffers before a draw.
 * Create sizes a table of last-sent values; the inline Set in the header compares against it and
 * reaches Send only for a changed value or a location without a slot. Create has to come first, as
 * Send discards values while there is no api. SetupVertexAttributes shares no state with the
 * cache: it resolves each input to a channel, a stream and a GL location, then disables the
 * locations left over.
 */
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Logging/LogAssert.h"

void UniformValueCacheGLES::Create(GLApi& api, const GpuProgramParameters& parameters, int minimumLocationA,
                                   int minimumLocationB)
{
    Destroy();
    m_Api = &api;
    int largest = -1;
    // Matrices and arrays do not widen the table, since a slot holds just four words. With a
    // largest index of 5 and both minimums -1 there are 6 slots, 96 bytes.
    for (const GpuProgramParameters::ValueParameter& parameter : parameters.GetValueParameters())
        if (parameter.rowCount == 1 && parameter.arraySize == 1)
            largest = std::max(largest, parameter.index);
    largest = std::max(largest, std::max(minimumLocationA, minimumLocationB));
    m_SlotCount = largest + 1;
    // With no slots m_Slots stays null, and the range test in Set sends every location straight to
    // Send.
    if (m_SlotCount == 0)
        return;
    const size_t bytes = size_t(m_SlotCount) * 16;
    m_Slots = static_cast<uint32_t*>(ORVEX_MALLOC_ALIGNED(kMemGfxDevice, bytes, 16));
    std::memset(m_Slots, 0xFF, bytes);
}

// Clearing both fields makes a second call harmless, such as the destructor after an explicit
// Destroy. m_Api is kept, so a later Set still sends, uncached.
void UniformValueCacheGLES::Destroy()
{
    if (m_Slots != nullptr)
        ORVEX_FREE(kMemGfxDevice, m_Slots);
    m_Slots = nullptr;
    m_SlotCount = 0;
}

void UniformValueCacheGLES::Send(int count, bool isInteger, int location, const float* values)
{
    if (m_Api == nullptr)
        return;
    GLApi& gl = *m_Api;
    if (isInteger)
    {
        // The cache compares the float bits before this truncation, so going from 2.2 to 2.7 sends
        // the integer 2 again.
        GLint converted[4] = {};
        for (int i = 0; i < count; ++i)
            converted[i] = static_cast<GLint>(values[i]);
        switch (count)
        {
        case 1: gl.glUniform1iv(location, 1, converted); break;
        case 2: gl.glUniform2iv(location, 1, converted); break;
        case 3: gl.glUniform3iv(location, 1, converted); break;
        default: gl.glUniform4iv(location, 1, converted); break;
        }
        return;
    }
    switch (count)
    {
    case 1: gl.glUniform1fv(location, 1, values); break;
    case 2: gl.glUniform2fv(location, 1, values); break;
    case 3: gl.glUniform3fv(location, 1, values); break;
    default: gl.glUniform4fv(location, 1, values); break;
    }
}

namespace
{
// The GL location and kind of a shader input; false for the unspecified
// texture coordinate.
bool AttributeLocation(int input, int& location, int& kind)
{
    // Inputs 0 to 2 map to themselves, 4 to 11 to locations 3 to 10, and 12 to 27 to 0 to 15. The
    // last group overlaps the others: inputs 0 and 12 both give location 0, and the higher input,
    // handled later, wins.
    if (input <= 2)
    {
        location = input;
        kind = input == 1 ? kGLAttribNormalized : kGLAttribFloat;
        return true;
    }
    if (input == 3)
        return false;
    if (input <= 11)
    {
        location = input - 1;
        kind = kGLAttribFloat;
        return true;
    }
    location = input - 12;
    kind = kGLAttribNormalized;
    return true;
}

GLuint BufferName(VertexBuffer* buffer)
{
    const DataBufferGLES* data = static_cast<VertexBufferGLES*>(buffer)->GetDataBuffer();
    return data != nullptr ? data->GetName() : 0;
}
}

void SetupVertexAttributes(GfxDevice& device, GLApi& api, const ChannelAssignments& inputs,
                           const ChannelInfo* layout, const VertexStreamSource* streams, int streamCount,
                           uint32_t defaultVertexCount)
{
    const int maxAttributes = GetGraphicsCaps().gles.maxVertexAttribs;
    uint32_t enabled = 0;
    const uint32_t mask = inputs.targetMask & ((1u << ChannelAssignments::kTargetCount) - 1);
    for (int input = 0; input < ChannelAssignments::kTargetCount && (mask >> input) != 0; ++input)
    {
        if ((mask & (1u << input)) == 0)
            continue;
        const int channel = inputs.GetSourceForTarget(input);
        if (channel < 0 || channel >= kVertexChannelCount)
            continue;
        const ChannelInfo& info = layout[channel];
        // A stream equal to streamCount means the device's default stream, usable only with a
        // vertex count; anything beyond it is skipped.
        if (info.dimension == 0 || info.stream > streamCount ||
            (info.stream == streamCount && defaultVertexCount == 0))
            continue;
        VertexStreamSource source;
        if (info.stream == streamCount)
            source = device.GetDefaultChannelStream(channel == 1 || channel == 7 ? 1 : 0, defaultVertexCount);
        else
            source = streams[info.stream];
        if (source.buffer == nullptr)
            continue;
        // Format 2 passes four components whatever dimension says.
        const int components = info.format == 2 ? 4 : info.dimension;
        int location = 0;
        int kind = kGLAttribFloat;
        if (!AttributeLocation(input, location, kind))
        {
            PrintConsole("Warning: unspecified texcoord bound\n");
            continue;
        }
        if (info.format == 4)
            kind = kGLAttribInteger;
        if (location >= maxAttributes)
        {
            PrintConsole("Warning: Exceeds maximum vertex attributes.\n");
            continue;
        }
        // Marked only after every skip above, so a skipped input's location is disabled below
        // unless another input uses it.
        enabled |= 1u << location;
        api.SetVertexAttribute(location, BufferName(source.buffer), kind, components, info.format,
                               static_cast<int>(source.stride), info.offset);
    }
    // Starts at 1, so location 0 is never disabled here.
    for (int location = 1; location < maxAttributes; ++location)
        if ((enabled & (1u << location)) == 0)
            api.DisableVertexAttribute(location);
}
