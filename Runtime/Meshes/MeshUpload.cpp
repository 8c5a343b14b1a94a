/*
 * Brings a mesh's vertex and index data onto the graphics device and hands the resulting buffers
 * to drawing code. Dirty flags drive the work: UploadVertexStreams does nothing until vertices or
 * indices are marked, then refreshes the marked part and drops the skin buffers. GetMeshBuffers
 * and, through it, GetSkinBuffer trigger that upload themselves. Quads and strips also get a
 * triangle-list copy behind the original indices, and GetSubMeshDrawRange picks between the two,
 * so its triangulated ranges are meaningful only after an upload.
 */
#include <algorithm>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Meshes/VertexLayout.h"

namespace
{
// The triangle-list form of a strip (degenerate windows skipped, odd windows
// with their first two indices exchanged) or of quads (two triangles each).
void AppendTriangleList(int32_t topology, const uint16_t* indices, uint32_t count, dynamic_array<uint16_t>& out)
{
    if (topology == kPrimitiveTriangleStrip)
    {
        AppendStripTriangles16(indices, count, out);
        return;
    }
    // A remainder of fewer than four indices is ignored: 10 indices give two quads and leave the
    // last two out.
    for (uint32_t q = 0; q + 4 <= count; q += 4)
    {
        const uint16_t* quad = indices + q;
        // A quad 0 1 2 3 becomes 0 1 2 and 0 2 3, both running the same way round as the quad.
        const uint16_t six[6] = {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]};
        out.insert(out.end(), six, six + 6);
    }
}

// Whether the sub-mesh's indices lie inside the buffer (all sizes in 64 bits:
// the table may come from a file).
bool SubMeshFits(const SubMesh& subMesh, size_t indexBytes)
{
    return (subMesh.firstByte & 1) == 0 &&
           uint64_t(subMesh.firstByte) + uint64_t(subMesh.indexCount) * 2 <= uint64_t(indexBytes);
}
}

void Mesh::UploadVertexStreams()
{
    if (!m_VerticesDirty && !m_IndicesDirty)
        return;
    GfxDevice& device = GetGfxDevice();
    // Paired with ReleaseSharedMeshData at the end. A return added in between would have to
    // release it as well.
    SharedMeshData* shared = AcquireSharedMeshData();
    const int usage = m_DynamicHint ? 1 : 0;
    const int mode = m_SecondBufferHint ? 1 : 0;
    if (m_VerticesDirty)
    {
        VertexDataDescription description;
        GetVertexDataDescription(description);
        // The skin buffers are sized by the vertex count, so they go before the vertices change.
        // GetSkinBuffer makes them again on demand.
        ReleaseSkinBuffers();
        for (int s = 0; s < kMaxVertexStreams; ++s)
        {
            const StreamInfo& stream = description.streams[s];
            VertexStreamSource& target = m_VertexStreams[s];
            const uint64_t bytes = uint64_t(stream.stride) * description.vertexCount;
            // The whole stream has to lie inside the data: at stride 24, 100 vertices from offset
            // 2400 need 4800 bytes. A stream that does not fit is treated like an unused one.
            const bool fits = description.data != nullptr && uint64_t(stream.offset) + bytes <= description.dataSize;
            if (stream.channelMask != 0 && description.vertexCount != 0 && fits)
            {
                // An existing buffer is kept and refilled, so repeated uploads do not create new
                // ones.
                if (target.buffer == nullptr)
                    target.buffer = device.CreateVertexBuffer();
                if (target.buffer != nullptr)
                {
                    device.UpdateVertexBuffer(target.buffer, usage, mode, size_t(bytes), description.data + stream.offset);
                    device.SetVertexBufferName(target.buffer, GetName());
                }
                target.stride = stream.stride;
            }
            else
            {
                // The slot is reset as well as the buffer deleted, because GetMeshBuffers
                // recognises the end of the streams by a null buffer.
                if (target.buffer != nullptr)
                    device.DeleteVertexBuffer(target.buffer);
                target = VertexStreamSource();
            }
        }
        m_VertexLayout = GetVertexLayoutRegistry().GetLayout(description.channels);
    }
    if (m_IndicesDirty)
    {
        const dynamic_array<uint8_t>& bytes = shared->indexBuffer;
        const uint32_t count = static_cast<uint32_t>(bytes.size() / 2);
        if (count == 0)
        {
            if (m_IndexBuffer != nullptr)
                device.DeleteIndexBuffer(m_IndexBuffer);
            m_IndexBuffer = nullptr;
        }
        else
        {
            if (m_IndexBuffer == nullptr)
                m_IndexBuffer = device.CreateIndexBuffer();
            // One quad or strip sub-mesh is enough to take the longer path, which builds a
            // temporary copy of the whole index buffer.
            const bool needsLists = std::any_of(m_SubMeshes.begin(), m_SubMeshes.end(), [](const SubMesh& s) {
                return s.topology == kPrimitiveQuads || s.topology == kPrimitiveTriangleStrip;
            });
            if (m_IndexBuffer != nullptr && needsLists)
            {
                const uint16_t* source = reinterpret_cast<const uint16_t*>(bytes.data());
                dynamic_array<uint16_t> all(kMemTempAlloc);
                // The original indices stay at the front, so each firstByte remains valid, and the
                // lists follow. With 12 indices, 8 of them quads, the list starts at byte 24 with
                // 12 indices. The lists are read from source and not from this array, which may
                // move as it grows.
                all.assign(source, source + count);
                for (SubMesh& subMesh : m_SubMeshes)
                {
                    if (subMesh.topology != kPrimitiveQuads && subMesh.topology != kPrimitiveTriangleStrip)
                        continue;
                    const size_t start = all.size();
                    // A sub-mesh that does not fit appends nothing, so its triangulated count
                    // below comes out as 0.
                    if (SubMeshFits(subMesh, size_t(count) * 2))
                        AppendTriangleList(subMesh.topology, source + subMesh.firstByte / 2, subMesh.indexCount, all);
                    subMesh.triangulatedFirstByte = static_cast<uint32_t>(start * 2);
                    subMesh.triangulatedIndexCount = static_cast<uint32_t>(all.size() - start);
                }
                device.UpdateIndexBuffer(m_IndexBuffer, usage, mode, all.size() * 2, all.data());
            }
            else if (m_IndexBuffer != nullptr)
                device.UpdateIndexBuffer(m_IndexBuffer, usage, mode, size_t(count) * 2, bytes.data());
            if (m_IndexBuffer != nullptr)
                device.SetIndexBufferName(m_IndexBuffer, GetName());
        }
    }
    // The device drops the reference once it has consumed the updates above.
    device.ReleaseSharedMeshData(shared);
    m_VerticesDirty = m_IndicesDirty = false;
    ReleaseSkinBuffers();
}

// With flags of 0 the set is started afresh; otherwise this mesh's streams are added behind those
// the caller already holds, and the caller's index buffer stays. Bit 0 also leaves out the default
// streams and the vertex declaration.
bool Mesh::GetMeshBuffers(MeshBuffers& buffers, uint32_t wantedChannels, Mesh* second, int flags)
{
    // A mesh that keeps no vertices on this side is not uploaded here; whatever the device already
    // holds is used.
    if (m_IsReadable || m_KeepVertices)
        UploadVertexStreams();
    if (m_VertexLayout == nullptr || GetVertexCount() == 0)
    {
        // Clears the whole set, including streams gathered by an earlier call.
        buffers = MeshBuffers();
        return false;
    }
    uint32_t available = GetAvailableChannels();
    if (flags == 0)
    {
        buffers.indexBuffer = m_IndexBuffer;
        buffers.streamCount = 0;
    }
    for (int s = 0; s < kMaxVertexStreams && m_VertexStreams[s].buffer != nullptr; ++s)
    {
        if (buffers.streamCount >= kMaxVertexStreams)
            break;
        buffers.streams[buffers.streamCount++] = m_VertexStreams[s];
    }
    VertexLayout* secondLayout = nullptr;
    if (second != nullptr && second != this)
    {
        if (second->m_IsReadable || second->m_KeepVertices)
            second->UploadVertexStreams();
        int appended = 0;
        // Streams that no longer fit the set are left out, with the layout.
        for (int s = 0; s < kMaxVertexStreams && second->m_VertexStreams[s].buffer != nullptr; ++s)
        {
            if (buffers.streamCount >= kMaxVertexStreams)
            {
                appended = 0;
                break;
            }
            buffers.streams[buffers.streamCount++] = second->m_VertexStreams[s];
            ++appended;
        }
        if (appended > 0 && second->m_VertexLayout != nullptr)
        {
            // The second mesh's channels have to be counted before AddDefaultVertexStreams is
            // given the mask below.
            available |= second->GetAvailableChannels();
            secondLayout = second->m_VertexLayout;
        }
        else
            buffers.streamCount -= appended;
    }
    if ((flags & 1) == 0)
    {
        AddDefaultVertexStreams(buffers, GetVertexCount(), wantedChannels, available);
        buffers.vertexDeclaration = m_VertexLayout->GetVertexDeclaration(wantedChannels, secondLayout);
    }
    return buffers.indexBuffer != nullptr || buffers.streamCount > 0;
}

MeshDrawRange Mesh::GetSubMeshDrawRange(int subMesh, bool replaceStrips) const
{
    MeshDrawRange range;
    // An unknown sub-mesh number gives a default range and no error.
    if (subMesh < 0 || size_t(subMesh) >= m_SubMeshes.size())
        return range;
    const SubMesh& s = m_SubMeshes[subMesh];
    range.topology = s.topology;
    range.firstIndexByte = s.firstByte;
    range.indexCount = s.indexCount;
    range.baseVertex = s.baseVertex;
    range.firstVertex = s.firstVertex;
    range.vertexCount = s.vertexCount;
    // With replaceStrips, strips are drawn from their list and quads stay quads; without it, quads
    // use their list and strips stay strips. Base vertex and vertex range hold for both forms,
    // since the lists name the same vertices.
    if ((replaceStrips && s.topology == kPrimitiveTriangleStrip) || (!replaceStrips && s.topology == kPrimitiveQuads))
    {
        range.topology = kPrimitiveTriangles;
        range.firstIndexByte = s.triangulatedFirstByte;
        range.indexCount = s.triangulatedIndexCount;
    }
    return range;
}

void Mesh::ReleaseDeviceBuffers()
{
    GfxDevice* device = GetGfxDevicePtr();
    // Without a device the pointers are left as they are.
    if (device == nullptr)
        return;
    if (m_IndexBuffer != nullptr)
        device->DeleteIndexBuffer(m_IndexBuffer);
    // The dirty flags are not set here, so a later upload rebuilds the buffers only if something
    // else marks them.
    m_IndexBuffer = nullptr;
    for (VertexStreamSource& stream : m_VertexStreams)
    {
        if (stream.buffer != nullptr)
            device->DeleteVertexBuffer(stream.buffer);
        stream = VertexStreamSource();
    }
}

VertexBuffer* Mesh::GetSkinBuffer(int bonesPerVertex)
{
    const void* influences = GetSkinInfluence(bonesPerVertex);
    if (influences == nullptr)
        return nullptr;
    MeshBuffers buffers;
    // Must come before the slot is looked at: this call may upload the mesh, and an upload
    // releases the skin buffers.
    if (!GetMeshBuffers(buffers, GetAvailableChannels()) || buffers.indexBuffer == nullptr)
        return nullptr;
    // Slots 0, 1, 2 hold the 4-, 2- and 1-bone forms.
    const int slot = bonesPerVertex == 4 ? 0 : bonesPerVertex == 2 ? 1 : 2;
    if (m_SkinBuffers[slot] != nullptr)
        return m_SkinBuffers[slot];
    // A skin from a file may be shorter than the vertices: the buffer would
    // be filled from past its end.
    const uint32_t vertexCount = GetVertexCount();
    if (m_Shared->skin.size() < vertexCount)
        return nullptr;
    // The size must match the form that GetSkinInfluence returned. With one bone a vertex is a
    // single 4-byte index, so 100 vertices take 400 bytes.
    const size_t elementSize = bonesPerVertex == 4 ? sizeof(BoneInfluence)
                               : bonesPerVertex == 2 ? sizeof(BoneInfluence2)
                                                     : sizeof(int32_t);
    GfxDevice& device = GetGfxDevice();
    VertexBuffer* buffer = device.CreateVertexBuffer();
    if (buffer == nullptr)
        return nullptr;
    device.UpdateVertexBuffer(buffer, 0, 0, elementSize * vertexCount, influences);
    m_SkinBuffers[slot] = buffer;
    return buffer;
}

void Mesh::ReleaseSkinBuffers()
{
    GfxDevice* device = GetGfxDevicePtr();
    for (VertexBuffer*& buffer : m_SkinBuffers)
    {
        if (buffer != nullptr && device != nullptr)
            device->DeleteVertexBuffer(buffer);
        // The slot is cleared even when there is no device left to delete the buffer.
        buffer = nullptr;
    }
}
