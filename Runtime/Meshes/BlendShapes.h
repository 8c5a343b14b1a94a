#pragma once
#include <cstdint>

#include "Runtime/Meshes/Mesh.h"

struct SkinMeshInfo;

// Weights at or below this count as zero.
constexpr float kBlendShapeEpsilon = 0.0001f;

// The task's source vertices plus the weighted deltas of every channel whose
// weight counts, into out (vertex count x source stride bytes). A weight
// past a multi-frame channel's last full weight applies the last frame fully.
void ApplyBlendShapes(const SkinMeshInfo& task, uint8_t* out);

// Strided access to one channel of a mesh's vertex data: {null, 0} when the
// channel's format differs or its dimension is smaller; {null, 1} without
// bytes or without the channel; the end form is past the last vertex.
StrideIterator GetChannelBegin(VertexData& data, int channel, int format, int minimumDimension);
StrideIterator GetChannelEnd(VertexData& data, int channel, int format, int minimumDimension);
