#pragma once
#include <cstdint>
#include <cstring>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GpuProgramMetal;
class VertexDeclarationMetal;

// What a depth-stencil state is made of: the bound depth and stencil objects
// (by address; the stencil one may be null) and whether projection inverts.
struct DepthStencilKey
{
    const DeviceDepthState* depth = nullptr;
    const DeviceStencilState* stencil = nullptr;
    bool invertProjection = false;

    bool operator<(const DepthStencilKey& other) const
    {
        if (depth != other.depth)
            return depth < other.depth;
        if (stencil != other.stencil)
            return stencil < other.stencil;
        return invertProjection < other.invertProjection;
    }
};

// Everything a render pipeline state bakes in. The layout has no padding and
// callers zero it before filling, so keys compare as raw bytes.
struct PipelineKey
{
    const GpuProgramMetal* vertexProgram;
    const GpuProgramMetal* fragmentProgram;
    const VertexDeclarationMetal* declaration;
    const DeviceBlendState* blendState;
    ChannelAssignments channels;
    uint8_t strides[4];
    uint64_t colorFormats[8];
    uint32_t depthFormat;
    uint32_t stencilFormat;
    int32_t sampleCount;
    uint8_t depthWrite;
    uint8_t hasStencil;
    uint8_t fixedInputs;
    uint8_t defaultStream;

    PipelineKey() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};
static_assert(sizeof(ChannelAssignments) == 36, "the key's channel bytes");
static_assert(sizeof(PipelineKey) == 152, "no padding in the key");

struct PipelineKeyLess
{
    bool operator()(const PipelineKey& a, const PipelineKey& b) const
    {
        return std::memcmp(&a, &b, sizeof(PipelineKey)) < 0;
    }
};

// Engine values to Metal's (tables of the state objects and pipelines).
uint32_t MetalBlendFactor(uint8_t factor);
uint32_t MetalBlendOperation(uint8_t operation);
uint32_t MetalCompareFunction(uint8_t function);
// The vertex format of a channel's kind (0 float, 1 half, 2 colour, 3 byte)
// and dimension; the invalid format for other combinations.
uint32_t MetalVertexFormat(uint8_t kind, uint8_t dimension);
