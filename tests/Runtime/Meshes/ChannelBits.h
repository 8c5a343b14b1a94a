/*
 * Turns shader channel numbers into single-bit masks, so that tests can OR them together and
 * compare them with a mesh's available channels.
 */
#pragma once
#include "Runtime/Meshes/VertexData.h"

// Channel mask bits the mesh tests name.
namespace mesh_tests
{
inline constexpr uint32_t kPos = 1u << kShaderChannelVertex;
inline constexpr uint32_t kNormal = 1u << kShaderChannelNormal;
inline constexpr uint32_t kColor = 1u << kShaderChannelColor;
inline constexpr uint32_t kUV0 = 1u << kShaderChannelTexCoord0;
inline constexpr uint32_t kUV1 = 1u << kShaderChannelTexCoord1;
}
