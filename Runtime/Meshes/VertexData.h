#pragma once
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The vertex source channels of meshes and dynamic geometry, numbered as
// their ChannelInfo entries in a layout (the device's record of a channel:
// stream, offset, format, dimension).
enum ShaderChannel
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTexCoord2 = 5,
    kShaderChannelTexCoord3 = 6,
    kShaderChannelTangent = 7,
    kShaderChannelCount = kVertexChannelCount,
};
