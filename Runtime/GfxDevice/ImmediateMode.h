#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// One immediate-mode vertex as it is written: position, normal, colour and
// four texture coordinates, 88 bytes.
struct ImmediateVertexData
{
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float color[4] = {1, 1, 1, 1};
    float texCoords[4][3] = {};
};
static_assert(sizeof(ImmediateVertexData) == 88, "the immediate layout's stride");

// Vertices per immediate chunk.
enum : uint32_t { kImmediateChunkVertices = 768 };

// The device's immediate-mode state (GfxDevice::ImmediateBegin and the
// rest). A primitive is open exactly while write is not null. Device thread.
struct ImmediateModeState
{
    ImmediateModeState();
    void ResetAttributes();

    ChannelAssignments channels;
    ChannelAssignments defaultChannels;
    VertexBuffer* vertexBuffer = nullptr;  // own buffer, when not through the dynamic one
    IndexBuffer* quadIndexBuffer = nullptr;
    uint8_t* write = nullptr;
    ImmediateVertexData current;
    ImmediateVertexData saved;  // a strip's second-last vertex of a full chunk
    int32_t topology = kPrimitiveTriangles;
    uint32_t count = 0;
    bool useDynamicVBO = GetGraphicsCaps().immediateUsesDynamicVBO;
};
