/*
 * Looks up blend shape channels and adds their weighted deltas to a copy of a mesh's source
 * vertices. ApplyBlendShapes copies the vertices, turns each channel weight into one or two frame
 * weights, and lets ApplyShape add those frames' deltas in place, so channels accumulate. The
 * channel iterators at the end give strided access to vertex data.
 */
#include "Runtime/Meshes/BlendShapes.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Meshes/VertexKernels.h"

// The pointer belongs to the channel's own string, so it must not be kept across changes to
// channels.
const char* BlendShapeData::GetChannelName(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= channels.size())
        return "";
    return channels[static_cast<size_t>(index)].name.c_str();
}

// Exact, case-sensitive match; the first of several equal names wins, and -1 means none.
int BlendShapeData::FindChannelByName(const char* name) const
{
    for (size_t i = 0; i < channels.size(); ++i)
        if (std::strcmp(channels[i].name.c_str(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

int BlendShapeData::FindChannelByHash(uint32_t hash) const
{
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i].nameHash == hash)
            return static_cast<int>(i);
    return -1;
}

// The arrays refer to one another by index, so they are emptied together.
void BlendShapeData::Clear()
{
    vertices.clear();
    vertices.shrink_to_fit();
    shapes.clear();
    shapes.shrink_to_fit();
    channels.clear();
    channels.shrink_to_fit();
    fullWeights.clear();
    fullWeights.shrink_to_fit();
}

namespace
{
// Goes through memcpy because the vertex bytes need not be aligned for float access.
void AddScaled(uint8_t* at, const Vector3f& delta, float weight)
{
    float v[3];
    std::memcpy(v, at, sizeof(v));
    v[0] += delta.x * weight;
    v[1] += delta.y * weight;
    v[2] += delta.z * weight;
    std::memcpy(at, v, sizeof(v));
}

// The shape's deltas by weight x (capped at 1). Shapes and targets were
// checked when the mesh was read or built: a delta outside the vertices is
// skipped all the same.
void ApplyShape(const SkinMeshInfo& task, const BlendShapeData& data, size_t shapeIndex, float x, uint8_t* out)
{
    if (x <= kBlendShapeEpsilon || shapeIndex >= data.shapes.size())
        return;
    x = std::min(x, 1.0f);
    const MeshBlendShape& shape = data.shapes[shapeIndex];
    const bool normals = task.hasNormals && shape.hasNormals;
    // Tangents are changed only along with normals, and both the mesh and the shape must have
    // them.
    const bool tangents = normals && task.hasTangents && shape.hasTangents;
    // The sum is taken in 64 bits so it cannot wrap before being clamped to the stored deltas.
    const uint64_t end = std::min<uint64_t>(uint64_t(shape.firstVertex) + shape.vertexCount, data.vertices.size());
    const uint32_t stride = static_cast<uint32_t>(task.sourceStride);
    for (uint64_t i = shape.firstVertex; i < end; ++i)
    {
        const BlendShapeVertex& delta = data.vertices[static_cast<size_t>(i)];
        if (delta.index >= static_cast<uint32_t>(task.vertexCount))
            continue;
        uint8_t* vertex = out + size_t(delta.index) * stride;
        AddScaled(vertex, delta.vertex, x);
        if (normals)
            AddScaled(vertex + task.normalOffset, delta.normal, x);
        // Only three floats are written, so a fourth tangent float keeps its source value.
        if (tangents)
            AddScaled(vertex + task.tangentOffset, delta.tangent, x);
    }
}
}

void ApplyBlendShapes(const SkinMeshInfo& task, uint8_t* out)
{
    std::memcpy(out, task.source, size_t(task.vertexCount) * size_t(task.sourceStride));
    const BlendShapeData* data = task.blendShapes;
    if (data == nullptr)
        return;
    const size_t channelCount = std::min(static_cast<size_t>(std::max(task.blendShapeCount, 0)), data->channels.size());
    const dynamic_array<float>& full = data->fullWeights;
    for (size_t i = 0; i < channelCount; ++i)
    {
        const float w = task.blendShapeWeights[i];
        // Written as a negated test so that a NaN weight is skipped too.
        if (!(w > kBlendShapeEpsilon))
            continue;
        const MeshBlendShapeChannel& channel = data->channels[i];
        // A frame's index serves both fullWeights and shapes.
        const int64_t f0 = channel.frameIndex, n = channel.frameCount;
        if (f0 < 0 || n < 1 || uint64_t(f0 + n) > full.size())
            continue;
        // Below the first frame the shape fades in from the source vertices: full weight 50 and w
        // = 25 give 0.5. A lone frame always lands here, and ApplyShape caps its ratio at 1.
        if (w < full[f0] || n == 1)
        {
            ApplyShape(task, *data, size_t(f0), w / full[f0], out);
            continue;
        }
        // Finds the frame pair around w, relying on full weights that rise from frame to frame.
        int64_t j = 0;
        while (j < n - 1 && full[f0 + j + 1] < w)
            ++j;
        if (j == n - 1)
        {
            // Past the last frame's full weight: that frame applies fully.
            ApplyShape(task, *data, size_t(f0 + j), 1.0f, out);
            continue;
        }
        const size_t lo = size_t(f0 + j), hi = lo + 1;
        // With full weights 50 and 100, w = 75 gives t = 0.5, half of each frame; w = 100 gives t
        // = 1 and the lower frame is skipped.
        const float t = (w - full[lo]) / (full[hi] - full[lo]);
        ApplyShape(task, *data, lo, 1.0f - t, out);
        ApplyShape(task, *data, hi, t, out);
    }
}

StrideIterator GetChannelBegin(VertexData& data, int channel, int format, int minimumDimension)
{
    const ChannelInfo& info = data.GetChannel(channel);
    // An absent channel (dimension 0) passes this test so that it gets the stride 1 result below
    // instead of the mismatch result.
    if (info.dimension != 0 && (info.format != format || info.dimension < minimumDimension))
        return {};
    if (data.GetDataPtr() == nullptr || info.dimension == 0)
        return {nullptr, 1};
    return {data.GetChannelDataPtr(channel), data.GetChannelStride(channel)};
}

StrideIterator GetChannelEnd(VertexData& data, int channel, int format, int minimumDimension)
{
    StrideIterator it = GetChannelBegin(data, channel, format, minimumDimension);
    // A null begin is returned unchanged, so begin and end match and a loop between them runs zero
    // times.
    if (it.pointer != nullptr)
        it.pointer += size_t(data.GetVertexCount()) * it.stride;
    return it;
}
