/*
 * Walks a run of draw entries from front to back and merges neighbours into shared device draws
 * where it can. RenderMeshNodes checks its input and starts NodeRunRenderer, whose DrawFrom looks
 * at the entry under the cursor, extends a static or dynamic batch over the entries after it, and
 * returns the cursor past what it handled. Neighbours are compared with the first entry of the
 * batch and the first mismatch ends it, so the caller's order decides how much is merged. The mesh
 * draws use the property block of the run's first entry, so entries needing different blocks
 * belong in different runs.
 */
#include "Runtime/Renderers/RenderMeshNodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Textures/DrawingHelpers.h"

namespace
{
enum
{
    kExtraChannels = 0x7C,  // colour and the four texture-coordinate sets
    kMaxBatchMeshVertices = 300,
    // Vertices times the channels of the widened mask, so wider vertices lower the limit: 3
    // channels allow the full 300 vertices, 5 channels allow 180 (180 * 5 = 900).
    kMaxBatchVertexChannelProducts = 900,
    kMaxBatchVertices = 65536,  // 16-bit indices: below this
    kMaxBatchIndices = 32000,
    // Bound for the first sub-mesh, whose count already includes the spare index of a strip: a
    // strip of 31998 indices counts as 31999 and still passes.
    kMaxFirstBatchIndices = 31999,
    kMaxStaticBatchIndices = 49152,
    kNegativeScaleBit = 4,
    kNonUniformScaleBit = 2,
    // A size in bytes, not a count of ranges: DrawStaticBatch divides it by the size of one range,
    // rounding down, and takes longer batches from the heap.
    kStackRangeBytes = 1999
};

// What one draw entry contributes, in the same form for both kinds of mesh-bearing renderer. The
// pointers are borrowed from the renderer. A null mesh means there is no mesh to draw here, and a
// staticBatch of 0 means the entry belongs to no static batch.
struct NodeMesh
{
    Mesh* mesh = nullptr;
    Mesh* additional = nullptr;
    int staticBatch = 0;
    ShaderPropertyBlock* block = nullptr;
};

// Mesh renderers answer from their fields, renderers of kind 10 and above
// through their virtual query; any other renderer has no mesh and draws itself.
NodeMesh QueryNode(const BatchedDraw& draw)
{
    NodeMesh out;
    if (draw.renderer == nullptr)
        return out;
    const RendererType type = draw.renderer->GetRendererType();
    if (type == kRendererMesh)
    {
        // The cast is unchecked, so the type test above must come first.
        const MeshRenderer* renderer = static_cast<const MeshRenderer*>(draw.renderer);
        out.mesh = renderer->GetCachedMesh();
        out.additional = renderer->GetAdditionalVertexStreamsMesh();
        out.staticBatch = renderer->GetStaticBatchIndex();
        out.block = renderer->GetPropertyBlock();
    }
    else if (type >= kRendererIntermediate)
    {
        const RenderNodeMesh node = draw.renderer->GetRenderNodeMesh();
        out.mesh = node.mesh;
        out.additional = node.additionalStreams;
        out.staticBatch = node.staticBatchIndex;
        out.block = node.propertyBlock;
    }
    return out;
}

// Renderers that answer no mesh through the node queries.
bool DrawsItself(const BaseRenderer& renderer)
{
    const RendererType type = renderer.GetRendererType();
    return type != kRendererMesh && type < kRendererIntermediate;
}

uint32_t BitCount(uint32_t mask)
{
    return uint32_t(__builtin_popcount(mask));
}

// Every extra channel between the lowest and highest the pass reads.
uint32_t WidenBatchMask(uint32_t mask)
{
    const uint32_t extras = mask & kExtraChannels;
    if (extras == 0)
        return mask;
    // For mask 0x15 the extras are 0x14, low is 2 and high is 4, so the range is 0x1F & ~0x3 =
    // 0x1C and the result 0x1D: channel 3 joins although the pass does not read it. The early
    // return above is needed because both bit scans are undefined for 0.
    const int low = __builtin_ctz(extras);
    const int high = 31 - __builtin_clz(extras);
    const uint32_t range = ((1u << (high + 1)) - 1) & ~((1u << low) - 1);
    return mask | range;
}

// An index past the end selects the last sub-mesh: with 2 sub-meshes, index 5 gives sub-mesh 1.
// Null means that the mesh has no sub-meshes, and callers must test for it.
const SubMesh* ClampedSubMesh(const Mesh& mesh, uint32_t index)
{
    const dynamic_array<SubMesh>& subMeshes = mesh.GetSubMeshes();
    if (subMeshes.empty())
        return nullptr;
    return &subMeshes[std::min<size_t>(index, subMeshes.size() - 1)];
}

// The same clamp as ClampedSubMesh, but as a number. It gives 0 for a mesh without sub-meshes too,
// so the result may be used as an index only once ClampedSubMesh has returned a sub-mesh.
int ClampedSubMeshIndex(const Mesh& mesh, uint32_t index)
{
    const size_t count = mesh.GetSubMeshes().size();
    return count == 0 ? 0 : int(std::min<size_t>(index, count - 1));
}

// Compares just the extra channels 2 to 6, because their bytes are copied as they stand and the
// batch has a single layout. Positions, normals and tangents have fixed forms that
// MakeVertexSource checks for each mesh.
bool SameChannelFormats(const Mesh& a, const Mesh& b, uint32_t mask)
{
    for (int c = 2; c <= 6; ++c)
    {
        if ((mask & (1u << c)) == 0)
            continue;
        const ChannelInfo& x = a.GetVertexData().GetChannel(c);
        const ChannelInfo& y = b.GetVertexData().GetChannel(c);
        if (x.format != y.format || x.dimension != y.dimension)
            return false;
    }
    return true;
}

// The source view of a mesh for the batch's present channels, or false when
// its vertices cannot feed the transformer (they must lie in one stream in
// the packed order it writes, positions and normals as three floats and
// tangents as four).
bool MakeVertexSource(const Mesh& mesh, uint32_t present, DynamicBatchVertexSource& out, uint32_t& stride)
{
    const VertexData& data = mesh.GetVertexData();
    if (data.GetDataPtr() == nullptr || (present & 1u) == 0)
        return false;
    // A position with four components is accepted too; the batch takes the first three, which is
    // why the stride below starts at 12 bytes.
    const ChannelInfo& position = data.GetChannel(kShaderChannelVertex);
    if (position.format != kChannelFormatFloat || position.dimension < 3)
        return false;
    // The stream holding the positions is the reference: a present channel in another stream makes
    // the mesh unfit, since the view has one base pointer and one stride.
    const int stream = position.stream;
    const StreamInfo& info = data.GetStream(stream);
    out = DynamicBatchVertexSource();
    out.positions = data.GetDataPtr() + info.offset + position.offset;
    out.stride = info.stride;
    out.vertexCount = data.GetVertexCount();
    out.transform = &TransformVertices;
    stride = 12;
    // Relative to the position, because out.positions already points at the first vertex's
    // position. The subtraction is done in signed integers so that a channel stored before the
    // position does not wrap around.
    auto offsetOf = [&](int channel) { return int(data.GetChannel(channel).offset) - int(position.offset); };
    if ((present & (1u << kShaderChannelNormal)) != 0)
    {
        const ChannelInfo& normal = data.GetChannel(kShaderChannelNormal);
        if (normal.stream != stream || normal.format != kChannelFormatFloat || normal.dimension != 3)
            return false;
        out.normalOffset = offsetOf(kShaderChannelNormal);
        stride += 12;
    }
    // The extras must follow each other without gaps, as the view describes them by one offset and
    // one byte count. With channel 3 as two floats at offset 24, the next present extra must start
    // at 32; padding or another order rejects the mesh.
    int expected = -1;
    for (int c = 2; c <= 6; ++c)
    {
        if ((present & (1u << c)) == 0)
            continue;
        const ChannelInfo& channel = data.GetChannel(c);
        if (channel.stream != stream)
            return false;
        const int offset = offsetOf(c);
        if (expected >= 0 && offset != expected)
            return false;  // not one block
        if (out.extraOffset < 0)
            out.extraOffset = offset;
        const uint32_t bytes = GetChannelFormatSize(channel.format) * channel.dimension;
        expected = offset + int(bytes);
        out.extraBytes += bytes;
    }
    // The stride describes the packed batch vertex, not the mesh's own. Position, normal and one
    // extra of two floats give 12 + 12 + 8 = 32, whatever info.stride is.
    stride += out.extraBytes;
    if ((present & (1u << kShaderChannelTangent)) != 0)
    {
        const ChannelInfo& tangent = data.GetChannel(kShaderChannelTangent);
        if (tangent.stream != stream || tangent.format != kChannelFormatFloat || tangent.dimension != 4)
            return false;
        out.tangentOffset = offsetOf(kShaderChannelTangent);
        stride += 16;
    }
    // Every read of the last vertex stays inside the mesh's bytes.
    return uint64_t(info.offset) + uint64_t(out.vertexCount) * info.stride <= data.GetDataSize();
}

// The batch layout: the present channels packed in one stream in the
// first mesh's formats (positions and normals three floats, tangents four).
void BuildBatchVertexLayout(const Mesh& mesh, uint32_t present, ChannelInfo channels[kShaderChannelCount])
{
    // Offsets run in channel order and have to agree with the stride from MakeVertexSource.
    // Position, normal and a two-float channel 3 land at 0, 12 and 24, and the next present
    // channel would start at 32.
    uint32_t offset = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        channels[c] = ChannelInfo();
        if ((present & (1u << c)) == 0)
            continue;
        const ChannelInfo& source = mesh.GetVertexData().GetChannel(c);
        channels[c].stream = 0;
        channels[c].offset = uint8_t(offset);
        channels[c].format = source.format;
        // Positions are forced to three components even when the source has four, to match the 12
        // bytes counted for them in MakeVertexSource.
        channels[c].dimension = c == kShaderChannelTangent ? 4 : (c <= kShaderChannelNormal ? 3 : source.dimension);
        offset += GetChannelFormatSize(channels[c].format) * channels[c].dimension;
    }
}

// The sub-mesh's indices when they lie inside the mesh's index bytes.
const uint16_t* SubMeshIndices(const Mesh& mesh, int subMesh, const SubMesh& s)
{
    const uint16_t* indices = mesh.GetSubMeshBuffer16(uint32_t(subMesh));
    if (indices == nullptr)
        return nullptr;
    // Indices take 2 bytes each, and the sum is made in 64 bits so that large values cannot wrap
    // past the test. With 100 indices in the mesh, firstByte 150 and 30 indices reach byte 210 of
    // 200, and the sub-mesh is refused.
    if (uint64_t(s.firstByte) + uint64_t(s.indexCount) * 2 > uint64_t(mesh.GetTotalIndexCount()) * 2)
        return nullptr;
    return indices;
}

// Carries the state of one run. It keeps references to the caller's draws and channels and owns
// neither, so it must not outlive the call that made it. The constructor reads draws[0], so the
// run must hold at least one entry.
class NodeRunRenderer
{
public:
    NodeRunRenderer(GfxDevice& device, const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                    bool dynamicBatching)
        : m_Device(device), m_Draws(draws), m_Count(count), m_Channels(channels),
          m_DynamicBatching(dynamicBatching), m_BatchMask(WidenBatchMask(channels.sourceMask)),
          m_FirstBlock(QueryNode(draws[0]).block)
    {
    }

    void Run()
    {
        if (m_FirstBlock != nullptr)
            m_Device.SetMaterialProperties(*m_FirstBlock);
        // DrawFrom returns at least cursor + 1 on each path, including the ones that draw nothing,
        // which is what ends this loop.
        int cursor = 0;
        while (cursor < m_Count)
            cursor = DrawFrom(cursor);
    }

private:
    // Draws the node at the cursor and whatever batches with it; the next cursor.
    int DrawFrom(int cursor)
    {
        const BatchedDraw& draw = m_Draws[cursor];
        const NodeMesh node = QueryNode(draw);
        if (node.mesh == nullptr)
        {
            // A renderer without node queries draws itself; a node whose
            // mesh is gone draws nothing.
            if (draw.renderer != nullptr && DrawsItself(*draw.renderer))
            {
                SetupObjectMatrix(draw.worldMatrix, int(draw.transformType));
                draw.renderer->Render(int(draw.subMesh), m_Channels);
            }
            return cursor + 1;
        }
        Mesh& mesh = *node.mesh;
        MeshBuffers buffers;
        // The buffers are requested for the channels the pass reads. If the mesh cannot provide
        // them, the entry is skipped and the run goes on.
        if (!mesh.GetMeshBuffers(buffers, m_Channels.sourceMask))
            return cursor + 1;
        const SubMesh* s = ClampedSubMesh(mesh, draw.subMesh);
        if (s == nullptr)
            return cursor + 1;
        const int32_t topology = s->topology;
        const bool strip = topology == kPrimitiveTriangleStrip;
        // Index budget of the first sub-mesh. Strips need extra indices to be joined into one, so
        // the first reserves 1 and each later strip 3: strips of 10 and 20 indices count as 11 +
        // 23 = 34.
        const uint32_t j = s->indexCount + (strip ? 1 : 0);

        if (node.staticBatch != 0)
        {
            // The batch grows until an entry differs. One entry is enough here, so a static mesh
            // without matching neighbours still goes through DrawStaticBatch as a single range.
            int end = cursor + 1;
            uint64_t indices = j;
            for (; end < m_Count; ++end)
            {
                const NodeMesh next = QueryNode(m_Draws[end]);
                if (next.staticBatch != node.staticBatch || next.mesh == nullptr)
                    break;
                const SubMesh* t = ClampedSubMesh(*next.mesh, m_Draws[end].subMesh);
                // One DrawBuffers call binds one index buffer and one set of vertex streams, so
                // neighbours must share the index buffer, the topology, the vertex layout and the
                // available channels that the pass reads.
                if (t == nullptr || t->topology != topology || next.mesh->GetIndexBuffer() != mesh.GetIndexBuffer())
                    break;
                if ((next.mesh->GetAvailableChannels() & m_Channels.sourceMask) !=
                        (mesh.GetAvailableChannels() & m_Channels.sourceMask) ||
                    next.mesh->GetVertexLayout() != mesh.GetVertexLayout())
                    break;
                const uint64_t more = indices + t->indexCount + (strip ? 3 : 0);
                // The limit applies to growth alone. A first sub-mesh that is larger by itself is
                // still drawn, with no neighbours added. A total of exactly 49152 is allowed.
                if (more > kMaxStaticBatchIndices)
                    break;
                indices = more;
            }
            if (buffers.indexBuffer != nullptr)
            {
                DrawStaticBatch(buffers, cursor, end - cursor);
                return end;
            }
        }
        else if (CanStartDynamicBatch(draw, node, *s, j, buffers))
        {
            // The channels of the widened mask that the first mesh really has. The batch's layout
            // and stride follow from this set, so later meshes must have exactly the same one.
            const uint32_t present = mesh.GetAvailableChannels() & m_BatchMask;
            int end = cursor + 1;
            uint64_t vertices = s->vertexCount;
            uint64_t indices = j;
            for (; end < m_Count; ++end)
            {
                const BatchedDraw& nextDraw = m_Draws[end];
                const NodeMesh next = QueryNode(nextDraw);
                // An entry with the negative-scale bit ends the batch: mirroring reverses the
                // winding of triangles, and a batch is one draw with one culling state. Static
                // entries and entries with additional vertex streams have their own paths.
                if ((nextDraw.transformType & kNegativeScaleBit) != 0 || next.mesh == nullptr ||
                    next.staticBatch != 0 || next.additional != nullptr)
                    break;
                const SubMesh* t = ClampedSubMesh(*next.mesh, nextDraw.subMesh);
                if (t == nullptr || t->topology != topology || !PassesVertexTest(*t) ||
                    next.mesh->GetVertexData().GetDataPtr() == nullptr)
                    break;
                // Prepared (uploaded when first drawn; buffers only) for its index buffer.
                MeshBuffers nextBuffers;
                if (!next.mesh->GetMeshBuffers(nextBuffers, m_Channels.sourceMask, nullptr, 1) ||
                    next.mesh->GetIndexBuffer() == nullptr)
                    break;
                // The two limits differ at the edge: the vertex total must stay below 65536, so
                // 65535 is the most, while an index total of exactly 32000 is accepted.
                if (vertices + t->vertexCount >= kMaxBatchVertices ||
                    indices + t->indexCount + (strip ? 3 : 0) > kMaxBatchIndices)
                    break;
                if (!SameChannelFormats(mesh, *next.mesh, m_BatchMask) ||
                    (next.mesh->GetAvailableChannels() & m_BatchMask) != present ||
                    !CanFeedBatch(nextDraw, present))
                    break;
                // The totals grow after the last test has passed, so they cover just the entries
                // in [cursor, end) that DrawDynamicBatch will write.
                vertices += t->vertexCount;
                indices += t->indexCount + (strip ? 3 : 0);
            }
            // A batch of one would cost the CPU transform and save no draw, so it falls through to
            // DrawSingle. The first entry is tested with CanFeedBatch here, since the loop tested
            // the others alone.
            if (end - cursor >= 2 && CanFeedBatch(draw, present) &&
                DrawDynamicBatch(cursor, end - cursor, present, uint32_t(vertices), uint32_t(indices), topology))
                return end;
        }
        // Also reached when a static entry has no index buffer or a batch could not be started.
        // Just the entry at the cursor is drawn, and its neighbours get a fresh attempt from the
        // next cursor.
        DrawSingle(draw, node, buffers);
        return cursor + 1;
    }

    // The node's indices lie in its mesh and its vertices can feed the
    // transformer: checked before the node joins a batch, so that every
    // node of a batch is written into it.
    static bool CanFeedBatch(const BatchedDraw& draw, uint32_t present)
    {
        // The entry must have a mesh with at least one sub-mesh, as the pointer and the index are
        // used unchecked. DrawFrom establishes both with ClampedSubMesh before it calls this.
        Mesh& mesh = *QueryNode(draw).mesh;
        const int index = ClampedSubMeshIndex(mesh, draw.subMesh);
        DynamicBatchVertexSource view;
        uint32_t stride = 0;
        return SubMeshIndices(mesh, index, mesh.GetSubMeshes()[size_t(index)]) != nullptr &&
               MakeVertexSource(mesh, present, view, stride);
    }

    // Both limits are inclusive. The product uses the widened mask, so channels added to close a
    // gap count as well, and it is made in 64 bits so that a huge vertex count cannot wrap below
    // the limit.
    bool PassesVertexTest(const SubMesh& s) const
    {
        return s.vertexCount <= kMaxBatchMeshVertices &&
               uint64_t(s.vertexCount) * BitCount(m_BatchMask) <= kMaxBatchVertexChannelProducts;
    }

    // Conditions on the first entry, tested once before the neighbours are looked at. Line strips
    // are left out because joining two of them would draw a segment between their ends. The mesh
    // needs CPU-readable vertex data, as the transform reads it from there.
    bool CanStartDynamicBatch(const BatchedDraw& draw, const NodeMesh& node, const SubMesh& s, uint32_t j,
                              const MeshBuffers& buffers) const
    {
        return m_DynamicBatching && buffers.indexBuffer != nullptr &&
               node.mesh->GetVertexData().GetDataPtr() != nullptr && PassesVertexTest(s) &&
               j <= kMaxFirstBatchIndices && (draw.transformType & kNegativeScaleBit) == 0 &&
               s.topology != kPrimitiveLineStrip && node.additional == nullptr &&
               m_Device.GetDynamicVBO() != nullptr;
    }

    // False, drawing nothing, when the first mesh's vertices cannot be batched:
    // the node is then drawn alone.
    bool DrawDynamicBatch(int first, int count, uint32_t present, uint32_t vertices, uint32_t indices,
                          int32_t topology)
    {
        Mesh& firstMesh = *QueryNode(m_Draws[first]).mesh;
        DynamicBatchVertexSource source;
        uint32_t stride = 0;
        if (!MakeVertexSource(firstMesh, present, source, stride))
            return false;
        ChannelInfo layoutChannels[kShaderChannelCount];
        BuildBatchVertexLayout(firstMesh, present, layoutChannels);
        VertexLayout* layout = GetVertexLayoutRegistry().GetLayout(layoutChannels);
        VertexDeclaration* declaration = layout != nullptr ? layout->GetVertexDeclaration(m_Channels.sourceMask)
                                                           : nullptr;
        // The totals are announced before the first mesh is written, with the spare strip indices
        // included. From here on, EndDynamicBatching must be reached, so the loop skips a mesh
        // with continue and does not return.
        m_Device.BeginDynamicBatching(m_Channels, present, stride, declaration, vertices, indices, topology);
        const bool normals = (m_Channels.sourceMask & (1u << kShaderChannelNormal)) != 0;
        for (int i = first; i < first + count; ++i)
        {
            const BatchedDraw& draw = m_Draws[i];
            Mesh& mesh = *QueryNode(draw).mesh;
            const int index = ClampedSubMeshIndex(mesh, draw.subMesh);
            const SubMesh& s = mesh.GetSubMeshes()[size_t(index)];
            uint32_t meshStride = 0;
            DynamicBatchVertexSource view;
            const uint16_t* meshIndices = SubMeshIndices(mesh, index, s);
            // Checked when the node joined; the device checks every count
            // against its chunk too.
            if (meshIndices == nullptr || !MakeVertexSource(mesh, present, view, meshStride) || meshStride != stride)
                continue;
            SharedMeshData* shared = mesh.AcquireSharedMeshData();
            // A non-uniform scale changes the length of transformed normals, so they are flagged
            // for renormalizing, but just when the pass reads normals at all.
            const uint32_t flags =
                (draw.transformType & kNonUniformScaleBit) != 0 && normals ? kDynamicBatchRenormalizeNormals : 0;
            m_Device.DynamicBatchMesh(draw.worldMatrix, &view, s.firstVertex, s.vertexCount, meshIndices,
                                      s.indexCount, flags);
            m_Device.ReleaseSharedMeshData(shared);
        }
        m_Device.EndDynamicBatching(0);
        return true;
    }

    void DrawStaticBatch(const MeshBuffers& buffers, int first, int count)
    {
        // One matrix serves the entire batch, that of its first entry, so the members' vertices
        // must already lie in a common space.
        m_Device.SetWorldMatrixAndType(m_Draws[first].worldMatrix, 0);
        const bool tessellated = m_Device.IsShaderActive(kShaderHull) || m_Device.IsShaderActive(kShaderDomain);
        MeshDrawRange stackRanges[kStackRangeBytes / sizeof(MeshDrawRange)];
        std::vector<MeshDrawRange> heapRanges;
        MeshDrawRange* ranges = stackRanges;
        // Longer batches switch to the vector. Both stores live until the function returns, so
        // ranges stays valid through DrawBuffers.
        if (size_t(count) > sizeof(stackRanges) / sizeof(stackRanges[0]))
        {
            heapRanges.resize(size_t(count));
            ranges = heapRanges.data();
        }
        uint32_t primitives = 0;
        uint32_t vertices = 0;
        for (int i = 0; i < count; ++i)
        {
            const BatchedDraw& draw = m_Draws[first + i];
            Mesh& mesh = *QueryNode(draw).mesh;
            // The sub-mesh index is clamped as it was while the batch was being collected, so the
            // range belongs to the same sub-mesh that was compared there.
            ranges[i] = mesh.GetSubMeshDrawRange(ClampedSubMeshIndex(mesh, draw.subMesh), tessellated);
            primitives += GetPrimitiveCount(ranges[i].topology, ranges[i].indexCount);
            vertices += ranges[i].vertexCount;
        }
        m_Device.DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, ranges, count,
                             buffers.vertexDeclaration, m_Channels);
        m_Device.AddStaticBatchStats(int(primitives), int(vertices), count);
    }

    void DrawSingle(const BatchedDraw& draw, const NodeMesh& node, MeshBuffers& buffers)
    {
        if (node.additional != nullptr)
        {
            // The buffers passed in were fetched without the additional streams. They are reset
            // and fetched again with them, and if that fails the entry is not drawn.
            buffers = MeshBuffers();
            if (!node.mesh->GetMeshBuffers(buffers, m_Channels.sourceMask, node.additional))
                return;
        }
        if (m_FirstBlock != nullptr)
            m_Device.SetMaterialProperties(*m_FirstBlock);
        SetupObjectMatrix(draw.worldMatrix, int(draw.transformType));
        DrawMeshBuffers(buffers, *node.mesh, m_Channels, int(draw.subMesh));
    }

    GfxDevice& m_Device;
    const BatchedDraw* m_Draws;
    int m_Count;
    const ChannelAssignments& m_Channels;
    bool m_DynamicBatching;
    uint32_t m_BatchMask;
    ShaderPropertyBlock* m_FirstBlock;
};
}

void RenderMeshNodes(const BatchedDraw* draws, int count, const ChannelAssignments& channels, bool dynamicBatching)
{
    // An empty or null run has to be turned away here, before the constructor reads draws[0].
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || draws == nullptr || count <= 0)
        return;
    NodeRunRenderer(*device, draws, count, channels, dynamicBatching).Run();
}
