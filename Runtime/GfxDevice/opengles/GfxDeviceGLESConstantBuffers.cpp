// The OpenGL ES device's uniform buffers as programs use them: registered
// by name and size, bound at the index the program gave each block, filled
// with the program's values, built-ins and per-draw matrices in the
// std140 form GLSL lays blocks out in, and uploaded before each draw.

#include <cstring>

#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

namespace
{
// A value in a block: vectors by their columns (integers as integers),
// matrices as std140 columns of 16 bytes. value holds 4 floats for a vector,
// 16 for a matrix.
void WriteBlockValue(ConstantBufferSetGLES& buffers, int index, int offset, bool isMatrix, int rows, int columns,
                     int type, const float* value)
{
    if (isMatrix)
    {
        if (rows == 3 && columns == 3)
        {
            for (int column = 0; column < 3; ++column)
                buffers.Write(index, offset + 16 * column, value + 4 * column, 12);
        }
        else
            buffers.Write(index, offset, value, 64);
        return;
    }
    const size_t bytes = static_cast<size_t>(columns < 1 ? 1 : columns > 4 ? 4 : columns) * 4;
    if (type == kGpuParameterFloat || type == kGpuParameterHalf)
    {
        buffers.Write(index, offset, value, bytes);
        return;
    }
    int32_t integers[4];
    for (int i = 0; i < 4; ++i)
        integers[i] = static_cast<int32_t>(value[i]);
    buffers.Write(index, offset, integers, bytes);
}
}

void GfxDeviceGLES::RegisterConstantBuffer(int nameId, int size)
{
    m_ConstantBuffers.Create(m_Api, nameId, size);
}

int GfxDeviceGLES::FindProgramConstantBuffer(const GpuProgramParameters::ConstantBufferInfo& buffer)
{
    int index = m_ConstantBuffers.Find(buffer.nameId, buffer.bindIndex, buffer.size);
    if (index < 0)
    {
        // Made on demand: a program made before a device loss, or by code
        // that registered nothing, still gets its buffer.
        m_ConstantBuffers.Create(m_Api, buffer.nameId, buffer.size);
        index = m_ConstantBuffers.Find(buffer.nameId, buffer.bindIndex, buffer.size);
    }
    return index;
}

const uint8_t* GfxDeviceGLES::ApplyConstantBufferValues(const GpuProgramParameters& parameters, const uint8_t* values)
{
    for (const GpuProgramParameters::ConstantBufferInfo& buffer : parameters.GetConstantBuffers())
    {
        const int index = FindProgramConstantBuffer(buffer);
        for (const GpuProgramParameters::ValueParameter& parameter : buffer.valueParameters)
        {
            const bool isMatrix = parameter.isMatrix || parameter.arraySize > 1;
            float value[16];
            if (isMatrix)
            {
                std::memcpy(value, values + 4, sizeof(value));
                values += 68;
            }
            else
            {
                std::memcpy(value, values, 16);
                values += 16;
            }
            WriteBlockValue(m_ConstantBuffers, index, parameter.index, isMatrix, parameter.rowCount,
                            parameter.colCount, parameter.type, value);
        }
    }
    return values;
}

void GfxDeviceGLES::WriteConstantBufferValue(const GpuProgramParameters::ConstantBufferInfo& buffer,
                                             const GpuProgramParameters::ValueParameter& parameter,
                                             const float* value)
{
    WriteBlockValue(m_ConstantBuffers, FindProgramConstantBuffer(buffer), parameter.index,
                    parameter.isMatrix || parameter.arraySize > 1, parameter.rowCount, parameter.colCount,
                    parameter.type, value);
}

void GfxDeviceGLES::WritePerDrawMatrix(uint32_t key, int offset, const Matrix4x4f& matrix, bool normalMatrix)
{
    const GpuProgramParameters* parameters = static_cast<const GpuProgramParameters*>(m_State.currentParameters);
    if (parameters == nullptr)
        return;
    for (const GpuProgramParameters::ConstantBufferInfo& buffer : parameters->GetConstantBuffers())
    {
        if (ConstantBufferSetGLES::MakeKey(buffer.nameId, buffer.size) != key)
            continue;
        WriteBlockValue(m_ConstantBuffers, FindProgramConstantBuffer(buffer), offset, true, normalMatrix ? 3 : 4,
                        normalMatrix ? 3 : 4, kGpuParameterFloat, matrix.m_Data);
        return;
    }
}
