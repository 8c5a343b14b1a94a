// Render mode 4: a copy of one of up to four meshes per particle, turned
// about the particle's axis, scaled by its size and tinted by its colour,
// transformed on the CPU straight into the device's dynamic buffer in
// batches that fit 16-bit indices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Particles/ParticleArrays.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"

namespace
{
// Draws particles as copies of small meshes, building the vertices on the CPU. RebuildMeshCache
// turns the renderer's mesh references into cached triangle lists and links itself to each mesh,
// so that a deletion message reaches ForgetMesh before a stale pointer is used. DrawMeshParticles
// gathers channel views from the cached meshes, settles one vertex layout wide enough for them
// all, and then fills and draws one batch after another. The salt sets the mesh choice apart from
// other random values made from the same particle seed.
constexpr uint32_t kMeshChoiceSalt = 0xBC524E5Fu;
// Bounds the vertices of a batch so that an index rebased onto it still fits in 16 bits.
constexpr uint32_t kMaxBatchVertices = 65535;
// Tested before a particle is added, so a batch may pass it by one mesh.
constexpr uint32_t kBatchIndexThreshold = 31999;

// What a draw reads of one cached mesh.
struct MeshSource
{
    // Everything here is borrowed from the mesh or its cache entry and is valid for a single draw.
    // A null pointer in a view means that the mesh lacks that channel, and a uvDimension of 0
    // means no coordinates in that set.
    uint32_t vertexCount = 0;
    const dynamic_array<uint16_t>* triangles = nullptr;
    StrideIterator positions, normals, tangents, colors;
    StrideIterator uv[4];
    int uvDimension[4] = {0, 0, 0, 0};
};

// No checks: the view must have a pointer and v must be below the vertex count.
const uint8_t* At(const StrideIterator& s, uint32_t v)
{
    return s.pointer + size_t(v) * s.stride;
}

// Message handler that passes the dying mesh on to the renderer's cache.
void MeshParticlesMeshDeleted(void* receiver, int, MessageData& data)
{
    static_cast<ParticleSystemRenderer*>(static_cast<Object*>(receiver))->ForgetMesh(data.GetData<Object*>());
}
}  // namespace

void RegisterMeshParticleMessages()
{
    RegisterMessageHandler(ParticleSystemRenderer::kClassID, kMessageOnDidModifyMeshDelete, &MeshParticlesMeshDeleted,
                           0);
}

ParticleSystemRenderer::MeshCacheEntry::MeshCacheEntry() : triangles(kMemParticles) {}

// Must run again when m_Meshes or the contents of a mesh change, since the triangles are copies.
// Unusable meshes are skipped and the rest packed together, so a cache position need not match the
// position in m_Meshes.
void ParticleSystemRenderer::RebuildMeshCache()
{
    for (MeshCacheEntry& entry : m_MeshCache)
    {
        // Unlinks the entry from its former mesh before the node is used again for another one.
        entry.node.RemoveFromList();
        entry.mesh = nullptr;
        entry.triangles.clear();
    }
    m_MeshCacheCount = 0;
    for (const PPtr<Mesh>& reference : m_Meshes)
    {
        Mesh* mesh = reference.Dereference();
        if (mesh == nullptr || mesh->GetSubMeshCount() != 1)
            continue;
        // No batch holds more than 65535 vertices, and the indices are
        // 16-bit: such a mesh could never be drawn (the batching would not
        // end).
        const uint32_t vertexCount = mesh->GetVertexCount();
        const SubMesh& sub = mesh->GetSubMeshes()[0];
        const uint16_t* indices = mesh->GetSubMeshBuffer16(0);
        if (vertexCount > kMaxBatchVertices || (indices == nullptr && sub.indexCount != 0))
            continue;
        MeshCacheEntry& entry = m_MeshCache[m_MeshCacheCount++];
        entry.mesh = mesh;
        dynamic_array<uint16_t> list(kMemTempAlloc);
        if (sub.topology == kPrimitiveTriangles)
            list.assign(indices, indices + sub.indexCount);
        else if (sub.topology == kPrimitiveTriangleStrip)
            AppendStripTriangles16(indices, sub.indexCount, list);
        // Only whole triangles whose indices name vertices of the mesh: the
        // others would read vertices of other particles or past the chunk.
        for (size_t t = 0; t + 3 <= list.size(); t += 3)
            if (list[t] < vertexCount && list[t + 1] < vertexCount && list[t + 2] < vertexCount)
                entry.triangles.insert(entry.triangles.end(), list.begin() + t, list.begin() + t + 3);
        // The node in the mesh's user list is what leads back from the mesh to this renderer.
        entry.node.SetData(this);
        mesh->GetUsers().push_front(entry.node);
    }
}

// Compares pointers and does not read the mesh. The loop goes on after a match because the same
// mesh may fill several entries. m_MeshCacheCount stays as it is, so the draw stops at the emptied
// entry until the cache is rebuilt.
void ParticleSystemRenderer::ForgetMesh(const Object* mesh)
{
    for (MeshCacheEntry& entry : m_MeshCache)
        if (entry.mesh != nullptr && entry.mesh == mesh)
        {
            entry.node.RemoveFromList();
            entry.mesh = nullptr;
            entry.triangles.clear();
        }
}

// colors and sizes must hold one value per particle in ps. Particles without an axis of rotation
// are not drawn, as the axis array is read for each one.
void ParticleSystemRenderer::DrawMeshParticles(const ParticleArrays& ps, const Matrix4x4f& systemMatrix,
                                               const ColorRGBA32* colors, const float* sizes,
                                               const ChannelAssignments& channels)
{
    GfxDevice* device = GetGfxDevicePtr();
    DynamicVBO* vbo = device != nullptr ? device->GetDynamicVBO() : nullptr;
    if (vbo == nullptr || ps.Count() == 0 || !ps.usesAxisOfRotation)
        return;
    // The meshes up to the first that cannot be drawn.
    MeshSource sources[kMaxMeshes];
    int b = 0;
    // b ends as the number of usable meshes, and the mesh choice below divides the random range by
    // it. The sources are thus filled without gaps from 0 to b - 1.
    for (; b < m_MeshCacheCount; ++b)
    {
        const MeshCacheEntry& entry = m_MeshCache[b];
        if (entry.mesh == nullptr || entry.triangles.empty() || entry.mesh->GetVertexCount() == 0)
            break;
        MeshSource& source = sources[b];
        const Mesh& mesh = *entry.mesh;
        source.positions = mesh.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
        // Positions that are not three floats give nothing to place.
        if (source.positions.pointer == nullptr)
            break;
        source.vertexCount = mesh.GetVertexCount();
        source.triangles = &entry.triangles;
        source.normals = mesh.GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
        source.tangents = mesh.GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4);
        source.colors = mesh.GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);
        for (int k = 0; k < 4; ++k)
        {
            const int channel = kShaderChannelTexCoord0 + k;
            // A coordinate set is read when the shader asks for it and the mesh has it.
            if (!(channels.sourceMask & (1u << channel)) || !(mesh.GetAvailableChannels() & (1u << channel)))
                continue;
            const ChannelInfo& info = mesh.GetVertexData().GetChannel(channel);
            const int dimension = std::min<int>(info.dimension, 4);
            source.uv[k] = mesh.GetChannelView(channel, kChannelFormatFloat, dimension);
            if (source.uv[k].pointer != nullptr)
                source.uvDimension[k] = dimension;
        }
    }
    if (b == 0)
        return;

    // The layout: position, normal, colour, coordinates 0..L-1, tangent.
    int uvDimension[4] = {0, 0, 0, 0};
    int L = 0;
    for (int k = 0; k < 4; ++k)
    {
        // All meshes share one layout, so each set takes the widest dimension found among them. L
        // is one past the last set in use; an unused set in between has dimension 0 and takes no
        // bytes.
        for (int j = 0; j < b; ++j)
            uvDimension[k] = std::max(uvDimension[k], sources[j].uvDimension[k]);
        if (uvDimension[k] > 0)
            L = k + 1;
    }
    const bool withTangents = (channels.sourceMask & (1u << kShaderChannelTangent)) != 0;
    // Asking for tangents brings in the normals as well.
    const bool withNormals = withTangents || (channels.sourceMask & (1u << kShaderChannelNormal)) != 0;
    ChannelInfo layoutChannels[kShaderChannelCount] = {};
    // Grows as channels are added. Position, normal, colour and one set of two floats make 12 + 12
    // + 4 + 8 = 36 bytes. Even with four sets of four floats and a tangent the total is 108, so
    // the offsets fit in a uint8_t.
    uint32_t stride = 0;
    layoutChannels[kShaderChannelVertex] = ChannelInfo{0, uint8_t(stride), kChannelFormatFloat, 3};
    stride += 12;
    uint32_t normalOffset = 0, uvOffset[4] = {0, 0, 0, 0}, tangentOffset = 0;
    if (withNormals)
    {
        normalOffset = stride;
        layoutChannels[kShaderChannelNormal] = ChannelInfo{0, uint8_t(stride), kChannelFormatFloat, 3};
        stride += 12;
    }
    const uint32_t colorOffset = stride;
    layoutChannels[kShaderChannelColor] = ChannelInfo{0, uint8_t(stride), kChannelFormatColor, 4};
    stride += 4;
    for (int k = 0; k < L; ++k)
    {
        uvOffset[k] = stride;
        if (uvDimension[k] > 0)
            layoutChannels[kShaderChannelTexCoord0 + k] =
                ChannelInfo{0, uint8_t(stride), kChannelFormatFloat, uint8_t(uvDimension[k])};
        stride += 4 * uint32_t(uvDimension[k]);
    }
    if (withTangents)
    {
        tangentOffset = stride;
        layoutChannels[kShaderChannelTangent] = ChannelInfo{0, uint8_t(stride), kChannelFormatFloat, 4};
        stride += 16;
    }
    VertexLayout* layout = GetVertexLayoutRegistry().GetLayout(layoutChannels);

    // Each particle's mesh: j with j/b <= r <= (j+1)/b for its own draw.
    const size_t n = ps.Count();
    auto meshOf = [&](size_t i) {
        // The draw depends on the particle's seed alone, so a particle keeps its mesh from frame
        // to frame, and the counting and writing passes below agree. With b = 4 and r = 0.6, j is
        // 2, as 0.5 <= r <= 0.75. A value right on a border goes to the lower mesh.
        const float r = ParticleRandomValue(ps.randomSeed[i], kMeshChoiceSalt);
        for (int j = 0; j < b; ++j)
            if (float(j) / float(b) <= r && r <= float(j + 1) / float(b))
                return j;
        return 0;
    };

    const Matrix4x4f view = device->GetViewMatrix();
    for (size_t first = 0; first < n;)
    {
        uint32_t vertices = 0, indices = 0;
        size_t end = first;
        // First pass: counts how many particles fit, because the chunk must be reserved at its
        // exact size before it is written.
        while (end < n)
        {
            const MeshSource& source = sources[meshOf(end)];
            // The test end > first lets in at least one particle, without which the outer loop
            // would not advance. At 30000 indices a mesh with 6000 more is still taken; at 36000
            // the batch is closed.
            if (end > first && (indices > kBatchIndexThreshold || vertices + source.vertexCount > kMaxBatchVertices))
                break;
            vertices += source.vertexCount;
            indices += static_cast<uint32_t>(source.triangles->size());
            ++end;
        }
        void* vertexMemory = nullptr;
        void* indexMemory = nullptr;
        // A refused chunk ends the draw for this frame.
        if (!vbo->ReserveChunk(stride, vertices, indices, kPrimitiveTriangles, &vertexMemory, &indexMemory) ||
            vertexMemory == nullptr || indexMemory == nullptr)
            return;
        uint8_t* out = static_cast<uint8_t*>(vertexMemory);
        uint16_t* outIndices = static_cast<uint16_t*>(indexMemory);
        uint32_t written = 0;
        for (size_t i = first; i < end; ++i)
        {
            const MeshSource& source = sources[meshOf(i)];
            Vector3f axis = ps.axisOfRotation[i];
            const float length = Magnitude(axis);
            // An axis too short to normalise is replaced by the y axis instead of dividing by
            // almost 0.
            axis = length > 1e-5f ? axis / length : Vector3f(0.0f, 1.0f, 0.0f);
            // A quaternion holds the sine and cosine of half the angle; the rotation is in
            // radians.
            const float half = 0.5f * ps.rotation[i];
            const float s = std::sin(half);
            Matrix3x3f R;
            QuaternionToMatrix3x3(Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(half)), R);
            const float size = sizes[i];
            const Vector3f at = ps.position[i];
            const ColorRGBA32 tint = colors[i];
            for (uint32_t v = 0; v < source.vertexCount; ++v)
            {
                uint8_t* vertex = out + size_t(written + v) * stride;
                Vector3f p;
                std::memcpy(&p, At(source.positions, v), sizeof(p));
                // Rotated about the mesh origin first, then scaled, then moved. Any other order
                // would swing or scale the particle's own position too.
                const Vector3f position = R.MultiplyVector3(p) * size + at;
                std::memcpy(vertex, &position, sizeof(position));
                if (withNormals)
                {
                    Vector3f normal(0.0f, 0.0f, 0.0f);
                    if (source.normals.pointer != nullptr)
                        std::memcpy(&normal, At(source.normals, v), sizeof(normal));
                    // Size is the same on all axes and does not bend normals, so the rotation is
                    // enough. A mesh without normals writes zeros, as the layout has the slot
                    // anyway.
                    normal = R.MultiplyVector3(normal);
                    std::memcpy(vertex + normalOffset, &normal, sizeof(normal));
                }
                ColorRGBA32 c(255, 255, 255, 255);
                if (source.colors.pointer != nullptr)
                    std::memcpy(&c, At(source.colors, v), sizeof(c));
                // Adding 1 lets a shift replace the division by 255 and keeps full white exact:
                // 255 gives 256 * tint >> 8 = tint. A vertex value of 127 with a tint of 200 gives
                // 128 * 200 >> 8 = 100.
                const ColorRGBA32 shown(uint8_t(((uint32_t(c.r) + 1) * tint.r) >> 8),
                                        uint8_t(((uint32_t(c.g) + 1) * tint.g) >> 8),
                                        uint8_t(((uint32_t(c.b) + 1) * tint.b) >> 8),
                                        uint8_t(((uint32_t(c.a) + 1) * tint.a) >> 8));
                std::memcpy(vertex + colorOffset, &shown, sizeof(shown));
                for (int k = 0; k < L; ++k)
                {
                    float uv[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    // This mesh may have fewer components than the shared layout; the missing ones
                    // stay 0. The offset and the copied length come from the layout, so the
                    // channels stay in step.
                    if (source.uvDimension[k] > 0)
                        std::memcpy(uv, At(source.uv[k], v), sizeof(float) * size_t(source.uvDimension[k]));
                    std::memcpy(vertex + uvOffset[k], uv, sizeof(float) * size_t(uvDimension[k]));
                }
                if (withTangents)
                {
                    float tangent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    if (source.tangents.pointer != nullptr)
                        std::memcpy(tangent, At(source.tangents, v), sizeof(tangent));
                    const Vector3f turned = R.MultiplyVector3(Vector3f(tangent[0], tangent[1], tangent[2]));
                    // Overwrites three of the four floats; the fourth, which holds the handedness
                    // of the tangent frame, passes through unchanged.
                    std::memcpy(tangent, &turned, sizeof(turned));
                    std::memcpy(vertex + tangentOffset, tangent, sizeof(tangent));
                }
            }
            // Moves the indices past the vertices already written to this batch. With 24 vertices
            // before it, index 5 becomes 29. A batch has at most 65535 vertices, so the cast loses
            // nothing.
            for (uint16_t index : *source.triangles)
                *outIndices++ = static_cast<uint16_t>(index + written);
            written += source.vertexCount;
        }
        // Commits the same counts that were reserved, which the second pass has filled exactly.
        vbo->CommitChunk(vertices, indices);
        device->SetViewMatrix(view);
        // The vertices are in the system's frame, so its matrix serves as the world matrix for the
        // whole batch.
        device->SetWorldMatrix(systemMatrix);
        vbo->DrawLastChunk(channels, layout != nullptr ? layout->GetVertexDeclaration(channels.sourceMask) : nullptr);
        // The next batch starts with the first particle that did not fit.
        first = end;
    }
}
