// What scripts and other subsystems read and change of a mesh: channels,
// indices and sub-meshes, bounds and normals, whole-mesh copies and the skin
// queries. Every write makes the shared data private first.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Serialize/SerializeUtility.h"

namespace
{
// Indices are stored as 16-bit values, so with at most 65535 vertices the highest index is 65534
// and fits.
constexpr uint32_t kMaxVertices = 65535;
// Channel masks carry one bit per channel number, so several channels can be added, removed or
// marked dirty in one call.
constexpr uint32_t kVertexBit = 1u << kShaderChannelVertex;
constexpr uint32_t kNormalBit = 1u << kShaderChannelNormal;
constexpr uint32_t kColorBit = 1u << kShaderChannelColor;
constexpr uint32_t kTangentBit = 1u << kShaderChannelTangent;

// A format string for LogMessageFormat, where %s receives the name of the script property, such as
// normals or uv2.
const char kOutOfBounds[] =
    "Mesh.%s is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.";

// The instance ID goes along with the message so that the log entry belongs to this mesh.
void LogMeshError(const char* message, const Object& mesh)
{
    LogMessage(message, 0, "", __LINE__, kLogModeError, mesh.GetInstanceID());
}

// Copies one channel of the data into an array of the caller's formats.
void CopyChannelOut(const VertexData& data, int channel, void* out, uint8_t format, uint8_t dimension)
{
    const uint32_t count = data.GetVertexCount();
    if (count == 0 || out == nullptr)
        return;
    // The caller's array is dressed up as a VertexData with a single channel, so CopyChannels does
    // the format conversion and the stepping over strides. The array must have room for one entry
    // per vertex.
    VertexData view;
    view.InitView(out, count, channel, format, dimension);
    data.CopyChannels(count, 1u << channel, view);
}

// Copies the caller's array (count entries of the formats) into the channel.
void CopyChannelIn(VertexData& data, int channel, const void* values, uint8_t format, uint8_t dimension)
{
    // The count comes from the mesh and not from the caller, so the values array must hold at
    // least that many entries. Callers compare their own count with the vertex count first.
    const uint32_t count = data.GetVertexCount();
    if (count == 0)
        return;
    VertexData view;
    // The cast only satisfies InitView's signature. The view is the source of the copy, so the
    // caller's array is read and not written.
    view.InitView(const_cast<void*>(values), count, channel, format, dimension);
    view.CopyChannels(count, 1u << channel, data);
}

// Fills the caller's table with the default formats, overrides one entry and returns the same
// table, which lets the call stand directly as an argument of VertexData::Resize.
ChannelFormats& DefaultFormatsWith(ChannelFormats& formats, int channel, uint8_t format, uint8_t dimension)
{
    std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
    formats[channel] = ChannelFormat{format, dimension};
    return formats;
}

// Going through memcpy puts no alignment demand on p, which may point at any byte of an
// interleaved vertex.
inline Vector3f LoadVector3(const uint8_t* p)
{
    Vector3f v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Copied out: a stored layout may put the channel at any byte (half and byte
// channels of odd sizes before it), where a Vector3f cannot be referenced.
Vector3f PositionAt(const StrideIterator& it, uint32_t i)
{
    // The index is widened before the multiplication so that a 64-bit build computes the byte
    // offset without 32-bit wraparound.
    return LoadVector3(it.pointer + size_t(i) * it.stride);
}
}

// ---- vertex channels

void Mesh::SetVertices(const Vector3f* positions, uint32_t count)
{
    if (count > kMaxVertices)
    {
        LogMeshError("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.", *this);
        return;
    }
    const uint32_t oldCount = GetVertexCount();
    // Shrinking must not leave triangles pointing past the end, so the whole index buffer is
    // scanned before anything changes. Going from 24 to 20 vertices is refused as soon as one
    // index of 20 or more is found, and the mesh then stays as it was.
    if (count < oldCount)
    {
        const dynamic_array<uint8_t>& bytes = m_Shared->indexBuffer;
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(bytes.data());
        for (size_t i = 0; i < bytes.size() / 2; ++i)
            if (indices[i] >= count)
            {
                LogMeshError("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                             "referenced by the triangles array.",
                             *this);
                return;
            }
    }
    // The reference to the vertex data is taken after this call, because unsharing may put another
    // object behind m_Shared.
    UnshareMeshData();
    VertexData& data = m_Shared->vertexData;
    const uint32_t channelsBefore = data.GetChannelMask();
    if (count != oldCount)
    {
        ResizeVertices(count, channelsBefore | kVertexBit);
        // Positions are left out of the fill because they are written below. When 10 vertices grow
        // to 15, entries 10 to 14 of the remaining channels get their defaults, while entries 0 to
        // 9 keep their values.
        const uint32_t others = channelsBefore & ~kVertexBit;
        if (oldCount != 0 && count > oldCount && others != 0)
            data.FillChannelDefaults(oldCount, count - oldCount, others);
    }
    StreamMasks masks;
    GetStreamsLayout(masks);
    ChannelFormats formats;
    // Positions may be stored in another format, such as half floats. They are brought to three
    // floats here so that the view requested below matches the storage and plain Vector3f values
    // can be written into it.
    data.Resize(data.GetVertexCount(), kVertexBit, 0, masks,
                DefaultFormatsWith(formats, kShaderChannelVertex, kChannelFormatFloat, 3));
    // A null array is allowed and means that only the size and layout change; the caller fills in
    // the positions later.
    if (positions != nullptr)
    {
        StrideIterator it = GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
        // The loop is bounded by the vertices really present as well as by count, since the vertex
        // count differs from count if the resize did not succeed.
        const uint32_t n = std::min(data.GetVertexCount(), count);
        for (uint32_t i = 0; it.pointer != nullptr && i < n; ++i)
            std::memcpy(it.pointer + size_t(i) * it.stride, &positions[i], sizeof(Vector3f));
    }
    SetChannelsDirty(kVertexBit, false);
    // Bounds follow automatically only when the vertex count changes. After moving the same number
    // of vertices, the caller has to ask for RecalculateBounds.
    if (count != oldCount)
        RecalculateBounds();
}

// Replaces the normals, or removes the channel when the array is null or empty. A count other than
// the vertex count is logged and leaves the normals as they were.
void Mesh::SetNormals(const Vector3f* normals, uint32_t count)
{
    UnshareMeshData();
    VertexData& data = m_Shared->vertexData;
    StreamMasks masks;
    GetStreamsLayout(masks);
    if (normals != nullptr && count > 0)
    {
        if (count != data.GetVertexCount())
        {
            LogMessageFormat(kLogModeError, "", __LINE__, 0, kOutOfBounds, "normals");
            return;
        }
        ChannelFormats formats;
        // The second argument of Resize names channels to add or reformat and the third those to
        // drop. The channel therefore exists as three floats before the values are copied in.
        data.Resize(count, kNormalBit, 0, masks, DefaultFormatsWith(formats, kShaderChannelNormal, kChannelFormatFloat, 3));
        CopyChannelIn(data, kShaderChannelNormal, normals, kChannelFormatFloat, 3);
    }
    else
        data.Resize(data.GetVertexCount(), 0, kNormalBit, masks, kDefaultChannelFormats);
    m_VerticesDirty = true;
    ++m_ChangeCount;
    SendMessageToUsers(kMessageOnDidModifyMesh);
}

// Stores one to four floats per vertex in one of four texture coordinate channels. An index or
// dimension outside these ranges is ignored without a message, and a null or empty array removes
// the channel.
void Mesh::SetUv(int index, const float* values, int dimension, uint32_t count)
{
    if (index < 0 || index > 3 || dimension < 1 || dimension > 4)
        return;
    UnshareMeshData();
    const int channel = kShaderChannelTexCoord0 + index;
    VertexData& data = m_Shared->vertexData;
    if (values != nullptr && count > 0)
    {
        if (count != data.GetVertexCount())
        {
            LogMessageFormat(kLogModeError, "", __LINE__, 0, kOutOfBounds, index == 1 ? "uv2" : "uv");
            return;
        }
        StreamMasks masks;
        GetStreamsLayout(masks);
        ChannelFormats formats;
        // The channel takes the caller's dimension, so setting two floats over a four-float
        // channel narrows the storage as well.
        data.Resize(count, 1u << channel, 0, masks,
                    DefaultFormatsWith(formats, channel, kChannelFormatFloat, uint8_t(dimension)));
        CopyChannelIn(data, channel, values, kChannelFormatFloat, uint8_t(dimension));
    }
    else
        RemoveChannel(channel);
    SetChannelsDirty(1u << channel, false);
}

// Writes straight into m_Shared, so the caller must have called UnshareMeshData first, as SetUv
// does. Otherwise the channel would also vanish from meshes sharing the data.
void Mesh::RemoveChannel(int channel)
{
    StreamMasks masks;
    GetStreamsLayout(masks);
    m_Shared->vertexData.Resize(GetVertexCount(), 0, 1u << channel, masks, kDefaultChannelFormats);
}

// The output must hold GetVertexCount() entries. Nothing is written when the mesh is empty or out
// is null.
void Mesh::GetVertices(Vector3f* out) const
{
    CopyChannelOut(m_Shared->vertexData, kShaderChannelVertex, out, kChannelFormatFloat, 3);
}

void Mesh::GetColors(ColorRGBAf* out) const
{
    const VertexData& data = m_Shared->vertexData;
    const ChannelInfo& color = data.GetChannel(kShaderChannelColor);
    // Colors stored as four bytes are converted here directly: 255 becomes 1.0 and 51 becomes 0.2.
    // Any other stored format goes through the general channel conversion below.
    if (color.dimension != 0 && color.format == kChannelFormatColor && data.GetDataPtr() != nullptr)
    {
        // The first color lies at the start of the data plus the offset of its stream plus the
        // offset within one vertex. From there the stride leads from vertex to vertex.
        const uint8_t* p = data.GetDataPtr() + data.GetStream(color.stream).offset + color.offset;
        const uint32_t stride = data.GetChannelStride(kShaderChannelColor);
        for (uint32_t i = 0; i < data.GetVertexCount(); ++i, p += stride)
            out[i] = ColorRGBAf(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
        return;
    }
    CopyChannelOut(data, kShaderChannelColor, out, kChannelFormatFloat, 4);
}

// The byte counterpart of GetColors. Packed colors are copied unchanged, four bytes each, and
// other formats are converted to bytes by CopyChannelOut.
void Mesh::GetColors32(ColorRGBA32* out) const
{
    const VertexData& data = m_Shared->vertexData;
    const ChannelInfo& color = data.GetChannel(kShaderChannelColor);
    if (color.dimension != 0 && color.format == kChannelFormatColor && data.GetDataPtr() != nullptr)
    {
        const uint8_t* p = data.GetDataPtr() + data.GetStream(color.stream).offset + color.offset;
        const uint32_t stride = data.GetChannelStride(kShaderChannelColor);
        for (uint32_t i = 0; i < data.GetVertexCount(); ++i, p += stride)
            std::memcpy(&out[i], p, 4);
        return;
    }
    CopyChannelOut(data, kShaderChannelColor, out, kChannelFormatColor, 4);
}

// The dimension is the number of floats written per vertex, so out must hold GetVertexCount()
// times dimension floats. It may differ from the stored dimension.
void Mesh::GetUv(int index, float* out, int dimension) const
{
    if (index < 0 || index > 3 || dimension < 1 || dimension > 4)
        return;
    CopyChannelOut(m_Shared->vertexData, kShaderChannelTexCoord0 + index, out, kChannelFormatFloat, uint8_t(dimension));
}

// Gives the mesh exactly the vertex count and the set of channels asked for, converting those
// named in reformat to the formats supplied. The other overloads end here. It returns false when
// the data cannot be resized, and then the skin and the change count are untouched.
bool Mesh::ResizeVertices(uint32_t count, uint32_t channels, uint32_t reformat, const ChannelFormats formats,
                          const StreamMasks streams)
{
    VertexData& current = m_Shared->vertexData;
    // A request that changes nothing returns before unsharing, which spares a copy of shared data
    // and leaves the change count alone.
    if (count == current.GetVertexCount() && channels == current.GetChannelMask() && reformat == 0)
        return true;
    UnshareMeshData();
    VertexData& data = m_Shared->vertexData;
    // Device order applies to packed byte colors. It has to be undone while the colors still are
    // packed, or the conversion would carry the swapped components over into the new format.
    if ((reformat & kColorBit) != 0 && formats[kShaderChannelColor].format != kChannelFormatColor &&
        m_ColorsInDeviceOrder)
        UnswizzleColors(true);
    const uint32_t present = data.GetChannelMask();
    // The requested set is split into additions and removals. With vertex and normal present and
    // vertex and color requested, color is added and normal dropped, while vertex is kept and
    // converted only if reformat names it.
    if (!data.Resize(count, reformat | (channels & ~present), present & ~channels, streams, formats))
        return false;
    // A skinned mesh keeps one influence per vertex, so the skin follows the new count and added
    // vertices start with zero weights. An unskinned mesh stays without a skin.
    if (!m_Shared->skin.empty())
    {
        BoneInfluence zero{};
        m_Shared->skin.resize_initialized(count, zero);
    }
    m_VerticesDirty = true;
    ++m_ChangeCount;
    return true;
}

// Keeps the mesh's current division of channels into streams.
bool Mesh::ResizeVertices(uint32_t count, uint32_t channels, uint32_t reformat, const ChannelFormats formats)
{
    StreamMasks masks;
    GetStreamsLayout(masks);
    return ResizeVertices(count, channels, reformat, formats, masks);
}

// With an empty reformat mask, channels that stay keep their stored format and newly added ones
// get the default.
bool Mesh::ResizeVertices(uint32_t count, uint32_t channels)
{
    return ResizeVertices(count, channels, 0, kDefaultChannelFormats);
}

// ---- indices and sub-meshes

bool Mesh::SetIndices(const void* indices, uint32_t count, uint32_t subMesh, int32_t topology, int flags)
{
    UnshareMeshData();
    // A resize-only call reserves the slice without reading indices, so a null pointer is accepted
    // and no index is checked. The caller must then fill the slice with valid indices itself.
    const bool resizeOnly = (flags & kIndicesResizeOnly) != 0;
    if (indices == nullptr && count > 0 && !resizeOnly)
    {
        LogMeshError("failed setting triangles. triangles is NULL", *this);
        return false;
    }
    if (subMesh >= m_SubMeshes.size())
    {
        LogMeshError("Failed setting triangles. Submesh index is out of bounds.", *this);
        return false;
    }
    if (topology == kPrimitiveTriangles && count % 3 != 0)
    {
        LogMeshError("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.",
                     *this);
        return false;
    }
    const bool sixteen = (flags & kIndices16Bit) != 0;
    if (!resizeOnly)
    {
        const uint32_t vertices = GetVertexCount();
        for (uint32_t i = 0; i < count; ++i)
        {
            // The cast to unsigned lets one comparison catch negative input too: -1 becomes
            // 4294967295, which is not below the vertex count.
            const uint32_t index = sixteen ? static_cast<const uint16_t*>(indices)[i]
                                           : uint32_t(static_cast<const int32_t*>(indices)[i]);
            if (index >= vertices)
            {
                LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                                 "Failed setting triangles. Some indices are referencing out of bounds vertices. "
                                 "IndexCount: %d, VertexCount: %d",
                                 int(count), int(vertices));
                return false;
            }
        }
    }

    // The slice grows at its end or loses bytes from its start; what follows moves.
    dynamic_array<uint8_t>& buffer = m_Shared->indexBuffer;
    SubMesh& target = m_SubMeshes[subMesh];
    // Start and old length are clamped to the buffer, since a sub-mesh table may claim bytes that
    // the buffer does not have.
    const size_t start = std::min<size_t>(target.firstByte, buffer.size());
    const size_t oldBytes = std::min<size_t>(size_t(target.indexCount) * 2, buffer.size() - start);
    const size_t newBytes = size_t(count) * 2;
    // With sub-mesh 0 at byte 0 holding 6 indices and sub-mesh 1 at byte 12, setting 9 indices on
    // sub-mesh 0 inserts 6 zero bytes at byte 12. After a resize-only call a grown slice still
    // begins with its old indices, and a shrunk one holds the last of them.
    if (newBytes > oldBytes)
        buffer.insert(buffer.begin() + start + oldBytes, newBytes - oldBytes, uint8_t(0));
    else if (newBytes < oldBytes)
        buffer.erase(buffer.begin() + start, buffer.begin() + start + (oldBytes - newBytes));
    target.firstByte = uint32_t(start);
    target.indexCount = count;
    target.topology = topology;
    // Slices lie back to back in table order, so every later start is derived from the slice
    // before it. In the example above sub-mesh 1 moves to byte 0 + 2 * 9 = 18.
    for (size_t k = subMesh + 1; k < m_SubMeshes.size(); ++k)
        m_SubMeshes[k].firstByte = m_SubMeshes[k - 1].firstByte + 2 * m_SubMeshes[k - 1].indexCount;
    if (!resizeOnly && count > 0)
    {
        uint16_t* out = reinterpret_cast<uint16_t*>(buffer.data() + start);
        if (sixteen)
            std::memcpy(out, indices, newBytes);
        else
            for (uint32_t i = 0; i < count; ++i)
                out[i] = uint16_t(static_cast<const int32_t*>(indices)[i]);
    }

    // With this flag no index is scanned: sub-mesh 0 is given all vertices and the mesh's current
    // box, so m_LocalAABB should be up to date before the call.
    if ((flags & kIndicesWholeMeshRange) != 0)
    {
        SubMesh& first = m_SubMeshes[0];
        first.firstVertex = 0;
        first.vertexCount = GetVertexCount();
        first.localAABB = m_LocalAABB;
    }
    else
    {
        RecalculateSubMeshVertexRange(subMesh);
        // A caller that sets several sub-meshes in a row can skip the box and its notification
        // each time and call RecalculateBounds once at the end.
        if ((flags & kIndicesNoBounds) == 0)
        {
            RecalculateSubMeshBounds(subMesh);
            NotifyBoundsChanged();
        }
    }
    if ((flags & kIndicesRebuildCollision) != 0)
        m_CollisionData.MarkDirty();
    // An empty channel mask with the second argument set reports that the indices changed and the
    // vertices did not.
    SetChannelsDirty(0, true);
    return true;
}

// Replaces all sub-meshes at once from one array in which their triangles follow each other. Both
// checks come before the first write, so a false result leaves the mesh unchanged; nothing is
// logged.
bool Mesh::SetSubMeshTriangles16(const uint16_t* indices, const uint32_t* counts, uint32_t subMeshCount)
{
    // The sum is kept in 64 bits because several 32-bit counts together can exceed 32 bits.
    uint64_t total = 0;
    for (uint32_t i = 0; i < subMeshCount; ++i)
    {
        if (counts[i] % 3 != 0)
            return false;
        total += counts[i];
    }
    // The largest index decides (a reduction the compiler vectorises).
    uint32_t largest = 0;
    for (uint64_t i = 0; i < total; ++i)
        largest = std::max<uint32_t>(largest, indices[i]);
    // With no indices there is nothing to check, so an empty list is accepted even on a mesh
    // without vertices.
    if (total > 0 && largest >= GetVertexCount())
        return false;
    UnshareMeshData();
    dynamic_array<uint8_t>& buffer = m_Shared->indexBuffer;
    buffer.resize_uninitialized(static_cast<size_t>(total) * 2);
    if (total > 0)
        std::memcpy(buffer.data(), indices, static_cast<size_t>(total) * 2);
    // Every entry is assigned below.
    m_SubMeshes.resize_uninitialized(subMeshCount);
    uint32_t firstByte = 0;
    for (uint32_t i = 0; i < subMeshCount; ++i)
    {
        SubMesh& target = m_SubMeshes[i];
        // Starts from a default SubMesh because the resize left the entry uninitialized. Its
        // localAABB keeps that default here, so a caller that needs the boxes calls
        // RecalculateBounds afterwards.
        target = SubMesh();
        target.topology = kPrimitiveTriangles;
        target.firstByte = firstByte;
        target.indexCount = counts[i];
        // RecalculateSubMeshVertexRange's range, from the indices just copied.
        const uint16_t* own = indices + firstByte / 2;
        uint32_t smallest = 0xFFFF, greatest = 0;
        for (uint32_t k = 0; k < counts[i]; ++k)
        {
            smallest = std::min<uint32_t>(smallest, own[k]);
            greatest = std::max<uint32_t>(greatest, own[k]);
        }
        // An empty sub-mesh gets the range 0, 0, since the starting values of the search would
        // otherwise remain as its limits.
        target.firstVertex = counts[i] > 0 ? smallest : 0;
        target.vertexCount = counts[i] > 0 ? greatest - smallest + 1 : 0;
        firstByte += counts[i] * 2;
    }
    SetChannelsDirty(0, true);
    return true;
}

// Drops sub-meshes from the end together with their indices, or adds empty ones. A count of zero
// leaves the table empty, unlike Clear, which leaves one default entry.
void Mesh::SetSubMeshCount(uint32_t count, bool recalculateBounds)
{
    UnshareMeshData();
    dynamic_array<uint8_t>& buffer = m_Shared->indexBuffer;
    if (count == 0)
    {
        buffer.clear();
        m_SubMeshes.clear();
        return;
    }
    if (count < m_SubMeshes.size())
    {
        // Everything from the first dropped sub-mesh on is cut off, which relies on the slices
        // lying in table order. The minimum keeps a start beyond the buffer from enlarging it.
        buffer.resize_uninitialized(std::min<size_t>(m_SubMeshes[count].firstByte, buffer.size()));
        m_SubMeshes.resize_uninitialized(count);
        return;
    }
    if (count > m_SubMeshes.size())
    {
        while (m_SubMeshes.size() < count)
        {
            SubMesh added;
            added.topology = kPrimitiveTriangles;
            // The new entry starts at the end of the buffer, so a later SetIndices inserts its
            // data behind all existing slices.
            added.firstByte = uint32_t(buffer.size());
            m_SubMeshes.push_back(added);
        }
        if (recalculateBounds)
            RecalculateBounds();
    }
}

// Points into the mesh's own index buffer, so the pointer holds only until the indices are next
// changed. An empty sub-mesh at the end starts at the buffer's size and yields null.
const uint16_t* Mesh::GetSubMeshBuffer16(uint32_t subMesh) const
{
    const dynamic_array<uint8_t>& buffer = m_Shared->indexBuffer;
    if (buffer.empty() || subMesh >= m_SubMeshes.size() || m_SubMeshes[subMesh].firstByte >= buffer.size())
        return nullptr;
    return reinterpret_cast<const uint16_t*>(buffer.data() + m_SubMeshes[subMesh].firstByte);
}

// Adds to out without clearing it, so that several sub-meshes can be gathered in one list.
// Failures come back as a code and add nothing, which leaves it to the caller whether to log them.
int Mesh::AppendSubMeshTriangles(dynamic_array<int32_t>& out, uint32_t subMesh) const
{
    if (subMesh >= m_SubMeshes.size())
        return kTrianglesBadSubMesh;
    const SubMesh& s = m_SubMeshes[subMesh];
    // A submesh given no primitives yet (a new or cleared mesh) has no
    // triangles, which is no fault.
    if (s.topology == -1)
        return kTrianglesOK;
    if (s.topology != kPrimitiveTriangles && s.topology != kPrimitiveQuads && s.topology != kPrimitiveTriangleStrip)
        return kTrianglesNotTriangles;
    const dynamic_array<uint8_t>& buffer = m_Shared->indexBuffer;
    if (s.firstByte >= buffer.size())
        return kTrianglesOK;
    // Only the indices really in the buffer (a table from a file may claim more).
    const uint32_t count = uint32_t(std::min<uint64_t>(s.indexCount, (buffer.size() - s.firstByte) / 2));
    const uint16_t* indices = reinterpret_cast<const uint16_t*>(buffer.data() + s.firstByte);
    if (s.topology == kPrimitiveTriangles)
    {
        const size_t at = out.size();
        out.resize_uninitialized(at + count);
        for (uint32_t i = 0; i < count; ++i)
            out[at + i] = indices[i];
    }
    else if (s.topology == kPrimitiveQuads)
    {
        // Each quad is split along the diagonal from corner 0 to corner 2, which keeps the winding
        // of both halves. Leftover indices are ignored: of 7, the first 4 make two triangles and
        // the last 3 are dropped.
        for (uint32_t q = 0; q + 4 <= count; q += 4)
        {
            const uint16_t* quad = indices + q;
            const int32_t six[6] = {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]};
            out.insert(out.end(), six, six + 6);
        }
    }
    else
    {
        dynamic_array<uint32_t> list(kMemTempAlloc);
        AppendStripTriangles32(indices, count, list);
        const size_t at = out.size();
        out.resize_uninitialized(at + list.size());
        for (size_t i = 0; i < list.size(); ++i)
            out[at + i] = int32_t(list[i]);
    }
    return kTrianglesOK;
}

// A sub-mesh of lines or points is logged and skipped, and the triangles of the others are still
// returned.
void Mesh::GetTriangles(dynamic_array<int32_t>& out) const
{
    out.clear();
    for (uint32_t s = 0; s < m_SubMeshes.size(); ++s)
    {
        const int result = AppendSubMeshTriangles(out, s);
        if (result == kTrianglesNotTriangles)
            LogMeshError("Failed getting triangles. Submesh topology is lines or points.", *this);
        else if (result == kTrianglesBadSubMesh)
            LogMeshError("Failed getting triangles. Submesh index is out of bounds.", *this);
    }
}

// Finds the span of vertices a sub-mesh refers to, counting only indices really in the buffer.
// Indices 4, 7, 5 give firstVertex 4 and vertexCount 4, although vertex 6 is unused.
void Mesh::RecalculateSubMeshVertexRange(uint32_t subMesh)
{
    SubMesh& s = m_SubMeshes[subMesh];
    const dynamic_array<uint8_t>& buffer = m_Shared->indexBuffer;
    const uint64_t available = s.firstByte < buffer.size() ? (buffer.size() - s.firstByte) / 2 : 0;
    const uint32_t count = uint32_t(std::min<uint64_t>(s.indexCount, available));
    if (count == 0)
    {
        s.firstVertex = s.vertexCount = 0;
        return;
    }
    const uint16_t* indices = reinterpret_cast<const uint16_t*>(buffer.data() + s.firstByte);
    uint32_t smallest = 0xFFFF, largest = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        smallest = std::min<uint32_t>(smallest, indices[i]);
        largest = std::max<uint32_t>(largest, indices[i]);
    }
    s.firstVertex = smallest;
    s.vertexCount = largest - smallest + 1;
}

// ---- bounds and normals

void Mesh::RecalculateBoundsInternal()
{
    MinMaxAABB box;
    const StrideIterator positions = GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const uint32_t n = GetVertexCount();
    if (positions.pointer != nullptr)
    {
        for (uint32_t i = 0; i < n; ++i)
            box.Encapsulate(PositionAt(positions, i));
        // Each displaced position is included on its own, so the box covers every shape at full
        // weight taken singly. Shapes added together can still reach beyond it. Entries naming a
        // vertex that does not exist are skipped.
        for (const BlendShapeVertex& v : m_Shapes.vertices)
            if (v.index < n)
                box.Encapsulate(PositionAt(positions, v.index) + v.vertex);
    }
    // Without any position the box has taken in no point, so a zero box is stored in its place.
    if (positions.pointer != nullptr && n > 0)
        m_LocalAABB = AABB(box);
    else
        m_LocalAABB = AABB::zero;
    for (uint32_t s = 0; s < m_SubMeshes.size(); ++s)
        RecalculateSubMeshBounds(s);
}

// Covers the base positions of the vertices this sub-mesh uses. Indices past the vertex count are
// skipped, and if none remains the box becomes zero.
void Mesh::RecalculateSubMeshBounds(uint32_t subMesh)
{
    SubMesh& s = m_SubMeshes[subMesh];
    const dynamic_array<uint8_t>& buffer = m_Shared->indexBuffer;
    const StrideIterator positions = GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const uint64_t available = s.firstByte < buffer.size() ? (buffer.size() - s.firstByte) / 2 : 0;
    const uint32_t count = uint32_t(std::min<uint64_t>(s.indexCount, available));
    const uint32_t n = GetVertexCount();
    MinMaxAABB box;
    bool any = false;
    if (positions.pointer != nullptr && count > 0)
    {
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(buffer.data() + s.firstByte);
        for (uint32_t i = 0; i < count; ++i)
            if (indices[i] < n)
            {
                box.Encapsulate(PositionAt(positions, indices[i]));
                any = true;
            }
    }
    s.localAABB = any ? AABB(box) : AABB::zero;
}

// The internal version only stores the new boxes; this one also announces them to whoever depends
// on the bounds.
void Mesh::RecalculateBounds()
{
    RecalculateBoundsInternal();
    NotifyBoundsChanged();
}

// Sub-mesh boxes stay as they are. The next RecalculateBounds overwrites the value, including the
// one SetVertices runs when the vertex count changes.
void Mesh::SetBounds(const AABB& bounds)
{
    m_LocalAABB = bounds;
    NotifyBoundsChanged();
}

void Mesh::RecalculateNormals()
{
    UnshareMeshData();
    VertexData& data = m_Shared->vertexData;
    if (data.GetVertexCount() != 0)
    {
        StreamMasks masks;
        GetStreamsLayout(masks);
        ChannelFormats formats;
        // The normal channel must exist as three floats before the views are taken, since a resize
        // may move the data and leave earlier pointers stale.
        data.Resize(data.GetVertexCount(), kNormalBit, 0, masks,
                    DefaultFormatsWith(formats, kShaderChannelNormal, kChannelFormatFloat, 3));
        dynamic_array<int32_t> triangles(kMemTempAlloc);
        // Quads and strips arrive here already as triangles, so the normals are computed from one
        // plain list of index triples.
        GetTriangles(triangles);
        const StrideIterator positions = GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
        const StrideIterator normals = GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
        if (positions.pointer != nullptr && normals.pointer != nullptr)
            CalculateVertexNormals(positions.pointer, positions.stride, triangles.data(), data.GetVertexCount(),
                                   uint32_t(triangles.size() / 3), normals.pointer, normals.stride);
    }
    m_VerticesDirty = true;
    ++m_ChangeCount;
    SendMessageToUsers(kMessageOnDidModifyMesh);
}

// ---- whole-mesh operations

void Mesh::Clear(bool keepVertexLayout)
{
    UnshareMeshData();
    m_SubMeshes.clear();
    // One default sub-mesh remains, so SetIndices can fill sub-mesh 0 right after a clear.
    m_SubMeshes.push_back(SubMesh());
    m_Shapes.Clear();
    m_Shared->indexBuffer.clear();
    // The mask is read before the vertices go, because the notification at the end has to name the
    // channels that were there.
    const uint32_t channelsBefore = GetAvailableChannels();
    if (GetVertexCount() != 0)
    {
        if (keepVertexLayout)
            ResizeVertices(0, channelsBefore);
        else
        {
            VertexData empty;
            // Swapping with a local object releases the old vertex storage at the end of this
            // block and drops the channel layout with it.
            m_Shared->vertexData.Swap(empty);
            m_VerticesDirty = true;
            ++m_ChangeCount;
        }
    }
    if (!m_Shared->skin.empty())
    {
        m_Shared->skin.clear();
        m_Shared->skin.shrink_to_fit();
    }
    m_ColorsInDeviceOrder = false;
    ClearSkinCache();
    SetChannelsDirty(channelsBefore, true);
}

// Makes this mesh a copy of source with positions, normals and tangents passed through the matrix.
// The source may be this mesh itself, in which case the vertices are transformed in place and the
// copying steps are skipped.
void Mesh::CopyTransformed(Mesh& source, const Matrix4x4f& matrix)
{
    UnshareMeshData();
    // Fetched after the unshare, so that when source is this mesh the reference names the private
    // data that is about to be written.
    const VertexData& from = source.GetVertexData();
    const uint32_t channels = from.GetChannelMask();
    const uint32_t n = from.GetVertexCount();
    StreamMasks masks;
    from.GetStreamMasks(masks);
    ChannelFormats formats;
    from.GetChannelFormats(formats);
    VertexData& to = m_Shared->vertexData;
    if (&to != &from)
        to.Resize(n, channels, kAllShaderChannelsMask & ~channels, masks, formats);

    const StrideIterator inPositions = source.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const StrideIterator outPositions = GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    if ((channels & kVertexBit) != 0 && inPositions.pointer != nullptr && outPositions.pointer != nullptr)
        for (uint32_t i = 0; i < n; ++i)
        {
            const Vector3f p = matrix.MultiplyPoint3(LoadVector3(inPositions.pointer + size_t(i) * inPositions.stride));
            std::memcpy(outPositions.pointer + size_t(i) * outPositions.stride, &p, sizeof(p));
        }
    // Normals need the inverse transpose to stay perpendicular to their surface under uneven
    // scale. With x doubled, a normal along (1, 1, 0) becomes (0.5, 1, 0) before it is normalized.
    Matrix3x3f normalMatrix(matrix);
    normalMatrix.InvertTranspose();
    const StrideIterator inNormals = source.GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    const StrideIterator outNormals = GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    if ((channels & kNormalBit) != 0 && inNormals.pointer != nullptr && outNormals.pointer != nullptr)
        for (uint32_t i = 0; i < n; ++i)
        {
            const Vector3f v = NormalizeSafe(
                normalMatrix.MultiplyVector3(LoadVector3(inNormals.pointer + size_t(i) * inNormals.stride)));
            std::memcpy(outNormals.pointer + size_t(i) * outNormals.stride, &v, sizeof(v));
        }
    const StrideIterator inTangents = source.GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4);
    const StrideIterator outTangents = GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4);
    if ((channels & kTangentBit) != 0 && inTangents.pointer != nullptr && outTangents.pointer != nullptr)
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint8_t* in = inTangents.pointer + size_t(i) * inTangents.stride;
            uint8_t* out = outTangents.pointer + size_t(i) * outTangents.stride;
            // Tangents lie in the surface, so they go through the matrix itself, as directions
            // without translation.
            const Vector3f t = NormalizeSafe(matrix.MultiplyVector3(LoadVector3(in)));
            std::memcpy(out, &t, sizeof(t));
            // The fourth tangent component is carried over unchanged. In an in-place transform
            // source and destination are the same bytes, which memmove permits and memcpy does
            // not.
            std::memmove(out + 12, in + 12, sizeof(float));
        }

    if (&source.GetSharedMeshData() != m_Shared)
    {
        m_Shared->indexBuffer = source.GetSharedMeshData().indexBuffer;
        m_Shared->skin = source.GetSharedMeshData().skin;
    }
    if (&source != this)
        m_SubMeshes = source.GetSubMeshes();
    if (&to != &from)
        from.CopyChannels(n, channels & 0x7C, to);
    m_ColorsInDeviceOrder = source.AreColorsInDeviceOrder();
    m_LocalAABB = source.m_LocalAABB;
    m_CollisionData.MarkDirty();
    SetChannelsDirty(channels, true);
    ClearSkinCache();
}

// Returns a mesh that belongs to owner alone. One it already owns comes back unchanged, so
// repeated calls do not pile up copies; one with vertex data is copied, and an empty one is reset
// and taken over in place.
Mesh* InstantiateMeshForOwner(Mesh* mesh, Object& owner)
{
    if (mesh != nullptr && mesh->m_Owner == owner.GetInstanceID())
        return mesh;
    if (!IsWorldPlaying())
        LogMessage("Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. "
                   "Please use MeshFilter.sharedMesh instead.",
                   0, "", __LINE__, kLogModeError, owner.GetInstanceID());
    if (mesh != nullptr && mesh->GetVertexData().GetDataPtr() != nullptr)
    {
        Mesh* copy = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        CopySerialized(*mesh, *copy);
        copy->SetName((std::string(mesh->GetName()) + " Instance").c_str());
        // Recording the owner is what makes the next call with this copy return it at the test
        // above.
        copy->m_Owner = owner.GetInstanceID();
        return copy;
    }
    if (mesh == nullptr)
        mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh->Reset();
    mesh->SetName(owner.GetName());
    mesh->m_Owner = owner.GetInstanceID();
    mesh->OnAfterLoad(4);
    return mesh;
}

// ---- skin queries

bool Mesh::ValidateBoneIndices(int boneCount)
{
    // The field doubles as a cache: -2 means that a negative bone index was found, zero or more is
    // the largest index, and any other value means the skin has yet to be scanned.
    if (m_MaxBoneIndex == -2)
        return false;
    if (m_MaxBoneIndex >= 0)
        return m_MaxBoneIndex < boneCount;
    // Set before the scan so that the early return on a negative index leaves the failure
    // recorded.
    m_MaxBoneIndex = -2;
    int32_t largest = 0;
    for (const BoneInfluence& influence : m_Shared->skin)
        for (int32_t index : influence.boneIndex)
        {
            if (index < 0)
                return false;
            largest = std::max(largest, index);
        }
    // The largest index is stored and not the verdict, so other bone counts can be tested without
    // a new scan. A largest index of 5 passes for 6 bones and fails for 5.
    m_MaxBoneIndex = largest;
    return largest < boneCount;
}

// Boxes count as current while there is one per bind pose, so code that changes the skin or
// positions must have m_BoneBounds emptied. After a failed validation the list stays empty, and
// the next call tries and logs again.
const dynamic_array<MinMaxAABB>& Mesh::GetCachedBoneBounds()
{
    const dynamic_array<Matrix4x4f>& poses = m_Shared->bindPoses;
    if (m_BoneBounds.size() == poses.size())
        return m_BoneBounds;
    if (!ValidateBoneIndices(int(poses.size())))
    {
        LogMeshError("Bone influences index is not within the number of bones.", *this);
        m_BoneBounds.clear();
        return m_BoneBounds;
    }
    m_BoneBounds.resize_initialized(poses.size(), MinMaxAABB());
    const StrideIterator positions = GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    // The skin may be shorter or longer than the vertex list, and only vertices that have both a
    // position and an influence are used.
    const uint32_t n = std::min<uint32_t>(GetVertexCount(), uint32_t(m_Shared->skin.size()));
    if (positions.pointer != nullptr)
        ComputeBoneBounds(poses.data(), uint32_t(poses.size()), positions, m_Shared->skin.data(), n, m_Shapes,
                          m_BoneBounds.data());
    return m_BoneBounds;
}

// Grows one box per bone, in that bone's bind space, around the vertices it influences. The boxes
// must be initialized by the caller because they are only enlarged; a bone without weighted
// vertices keeps the box it came with.
void ComputeBoneBounds(const Matrix4x4f* bindPoses, uint32_t boneCount, const StrideIterator& positions,
                       const BoneInfluence* skin, uint32_t vertexCount, const BlendShapeData& shapes,
                       MinMaxAABB* boxes)
{
    auto grow = [&](const BoneInfluence& influence, const Vector3f& a, const Vector3f* b) {
        for (int j = 0; j < 4; ++j)
        {
            const int32_t bone = influence.boneIndex[j];
            // Written as a negated comparison so that a NaN weight is skipped along with zero and
            // negative ones. The index test keeps every access inside bindPoses and boxes.
            if (!(influence.weight[j] > 0.0f) || bone < 0 || uint32_t(bone) >= boneCount)
                continue;
            boxes[bone].Encapsulate(bindPoses[bone].MultiplyPoint3(a));
            if (b != nullptr)
                boxes[bone].Encapsulate(bindPoses[bone].MultiplyPoint3(*b));
        }
    };
    if (shapes.vertices.empty())
    {
        for (uint32_t i = 0; i < vertexCount; ++i)
            grow(skin[i], PositionAt(positions, i), nullptr);
        return;
    }
    // Each vertex's own box around every shape's displacement of it.
    dynamic_array<MinMaxAABB> corners(kMemTempAlloc);
    corners.resize_uninitialized(vertexCount);
    // Each box starts as a single point at the vertex, which also initializes the uninitialized
    // entries. A vertex no shape touches keeps that point, so both of its corners are equal.
    for (uint32_t i = 0; i < vertexCount; ++i)
        corners[i] = MinMaxAABB(PositionAt(positions, i), PositionAt(positions, i));
    for (const BlendShapeVertex& v : shapes.vertices)
        if (v.index < vertexCount)
            corners[v.index].Encapsulate(PositionAt(positions, v.index) + v.vertex);
    for (uint32_t i = 0; i < vertexCount; ++i)
        grow(skin[i], corners[i].m_Min, &corners[i].m_Max);
}
