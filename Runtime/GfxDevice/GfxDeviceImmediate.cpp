// Immediate mode, the built-in shapes, custom-indexed draws and the
// default-channel streams: services of the device base that need only the
// device's own buffer and draw operations.
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImmediateMode.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// One vertex is 88 bytes, so a full chunk of 768 vertices takes 67584. ImmediateVertex copies the
// whole struct, so this stride, the offsets in ImmediateChannelLayout and the members of
// ImmediateVertexData must change together.
const uint32_t kImmediateStride = sizeof(ImmediateVertexData);
const uint32_t kImmediateChunkBytes = kImmediateChunkVertices * kImmediateStride;
// Indices for the 192 quads of a full chunk, two triangles each.
const uint32_t kQuadIndexCount = kImmediateChunkVertices / 4 * 6;

// The smallest power of two not below n (1 for 0).
uint64_t NextPowerOfTwo(uint64_t n)
{
    // Doubles from 1 until n is reached: 5 gives 8, and 8 stays 8. n must not exceed 2^63, the
    // largest power the type holds; the callers here pass a byte count or a vertex count far below
    // that.
    uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The immediate layout of a source channel: position, normal, colour and
// four texture coordinates of one 88-byte vertex; the tangent is absent.
void ImmediateChannelLayout(uint32_t sourceMask, ChannelInfo* channels)
{
    // Each offset is the one before plus the size of that channel in floats: the colour starts at
    // 24 and has four, so the first texture coordinate starts at 24 + 16 = 40. A dimension of 0
    // marks the channel the vertex does not carry.
    static const uint8_t offsets[kVertexChannelCount] = {0, 12, 24, 40, 52, 64, 76, 0};
    static const uint8_t dimensions[kVertexChannelCount] = {3, 3, 4, 3, 3, 3, 3, 0};
    for (int channel = 0; channel < kVertexChannelCount; ++channel)
    {
        // Every entry is reset first, so a channel missing from the mask or from the vertex is
        // left as an empty ChannelInfo and not as whatever the caller's array held.
        channels[channel] = ChannelInfo();
        if ((sourceMask & (1u << channel)) == 0 || dimensions[channel] == 0)
            continue;
        channels[channel].offset = offsets[channel];
        channels[channel].format = 0;  // float
        channels[channel].dimension = dimensions[channel];
    }
}

// The twelve faces of the unit dodecahedron whose vertices the shape uses,
// as 36 triangles winding counter-clockwise seen from outside. Found once:
// the five vertices nearest each face normal (the directions of the dual
// icosahedron: the poles, and rings at +-0.447 on azimuths 36 + 72k above
// and 72k below), ordered around it.
struct Dodecahedron
{
    // Unit-length positions; ImmediateShape scales and moves them. The triangles index this array,
    // so the order of the vertices may change only before the faces are worked out.
    float vertices[20][3];
    uint8_t triangles[36][3];

    Dodecahedron()
    {
        static const float upper[10][3] = {{0.607f, 0.0f, 0.795f},    {0.188f, 0.577f, 0.795f},
                                           {0.188f, -0.577f, 0.795f}, {-0.491f, 0.357f, 0.795f},
                                           {-0.491f, -0.357f, 0.795f}, {0.982f, 0.0f, 0.188f},
                                           {0.304f, 0.934f, 0.188f},  {0.304f, -0.934f, 0.188f},
                                           {-0.795f, 0.577f, 0.188f}, {-0.795f, -0.577f, 0.188f}};
        for (int i = 0; i < 10; ++i)
            for (int k = 0; k < 3; ++k)
            {
                // The solid is symmetric about its centre, so the lower ten vertices are the upper
                // ten negated: vertex i + 10 lies opposite vertex i.
                vertices[i][k] = upper[i][k];
                vertices[i + 10][k] = -upper[i][k];
            }
        const double pi = 3.14159265358979323846;
        int triangle = 0;
        for (int face = 0; face < 12; ++face)
        {
            double normal[3];
            if (face < 2)
            {
                normal[0] = normal[1] = 0.0;
                normal[2] = face == 0 ? 1.0 : -1.0;
            }
            else
            {
                // Faces 2 to 6 form the upper ring and 7 to 11 the lower one. Face 3 has azimuth
                // 36 + 72 = 108 degrees, face 8 has 72. The ring radius 2/sqrt(5) and height
                // 1/sqrt(5) make the normal unit length.
                const bool up = face < 7;
                const double azimuth = ((up ? 36.0 : 0.0) + 72.0 * ((face - 2) % 5)) * pi / 180.0;
                const double ring = 2.0 / std::sqrt(5.0);
                normal[0] = ring * std::cos(azimuth);
                normal[1] = ring * std::sin(azimuth);
                normal[2] = up ? 1.0 / std::sqrt(5.0) : -1.0 / std::sqrt(5.0);
            }
            // The five vertices farthest along the normal.
            int chosen[5];
            double dots[20];
            for (int v = 0; v < 20; ++v)
                dots[v] = vertices[v][0] * normal[0] + vertices[v][1] * normal[1] + vertices[v][2] * normal[2];
            bool used[20] = {};
            // Takes the largest remaining dot product five times. The corners of a face score
            // about 0.795 and the next vertices about 0.188, so rounding in the three-digit table
            // cannot pull in a wrong one.
            for (int& c : chosen)
            {
                int best = -1;
                for (int v = 0; v < 20; ++v)
                    if (!used[v] && (best < 0 || dots[v] > dots[best]))
                        best = v;
                used[best] = true;
                c = best;
            }
            // Ordered by angle around the normal in the basis (u, n x u).
            double u[3] = {vertices[chosen[0]][0] - normal[0] * dots[chosen[0]],
                           vertices[chosen[0]][1] - normal[1] * dots[chosen[0]],
                           vertices[chosen[0]][2] - normal[2] * dots[chosen[0]]};
            const double w[3] = {normal[1] * u[2] - normal[2] * u[1], normal[2] * u[0] - normal[0] * u[2],
                                 normal[0] * u[1] - normal[1] * u[0]};
            double angles[5];
            for (int i = 0; i < 5; ++i)
            {
                const float* p = vertices[chosen[i]];
                angles[i] = std::atan2(p[0] * w[0] + p[1] * w[1] + p[2] * w[2], p[0] * u[0] + p[1] * u[1] + p[2] * u[2]);
                // Brings the angles into one turn from 0. If rounding puts the first corner just
                // below 0 it sorts last instead of first, which only rotates the ring; the fan
                // below works from any starting corner.
                if (angles[i] < 0.0)
                    angles[i] += 2.0 * pi;
            }
            // Insertion sort that moves the angles and the vertex numbers together. Face 0 picks
            // 0, 1, 2, 3, 4 at 0, 72, 288, 144 and 216 degrees, and ends as 0, 1, 3, 4, 2.
            for (int i = 1; i < 5; ++i)
                for (int j = i; j > 0 && angles[j] < angles[j - 1]; --j)
                {
                    std::swap(angles[j], angles[j - 1]);
                    std::swap(chosen[j], chosen[j - 1]);
                }
            // A fan from the first corner makes three triangles of five corners; face 0 gives (0,
            // 1, 3), (0, 3, 4) and (0, 4, 2). Twelve faces fill the 36 entries exactly.
            for (int i = 1; i < 4; ++i, ++triangle)
            {
                triangles[triangle][0] = static_cast<uint8_t>(chosen[0]);
                triangles[triangle][1] = static_cast<uint8_t>(chosen[i]);
                triangles[triangle][2] = static_cast<uint8_t>(chosen[i + 1]);
            }
        }
    }
};

// Outward normal of each cube face and two edge directions whose cross
// product is the normal, so the corners run counter-clockwise from outside.
const float kCubeFaces[6][3][3] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
};

// The eight bytes GetDefaultChannelStream repeats for every vertex, one row for each stream index
// it accepts.
const uint8_t kDefaultStreamPatterns[2][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00},
};
} // namespace

ImmediateModeState::ImmediateModeState()
{
    // Position, normal, colour and the four texture coordinates to the
    // shader targets they feed by default.
    defaultChannels.Bind(0, 0);
    // Source channels and targets are numbered differently: normal and colour swap places, and the
    // texture coordinates 3 to 6 go to targets 4 to 7.
    defaultChannels.Bind(1, 2);
    defaultChannels.Bind(2, 1);
    for (int i = 0; i < 4; ++i)
        defaultChannels.Bind(3 + i, 4 + i);
    ResetAttributes();
}

void ImmediateModeState::ResetAttributes()
{
    // Touches the pending attributes alone; the open chunk, its count and the channels stay as
    // they are.
    current = ImmediateVertexData();
}

bool GfxDevice::IsImmediatePrimitiveOpen() const
{
    // The write pointer doubles as the open flag: it is set while a chunk is mapped or reserved,
    // and ImmediateEnd and ReleaseAuxiliaryBuffers clear it.
    return m_Immediate->write != nullptr;
}

// The write area of a new chunk; null when none can be had.
static uint8_t* OpenImmediateChunk(GfxDevice& device, ImmediateModeState& state)
{
    // Reserves from the dynamic VBO or maps the state's own buffer from its start. Whichever is
    // used, a pointer returned here must be matched by a commit or an end of the write before the
    // next chunk is opened.
    void* vertices = nullptr;
    if (state.useDynamicVBO)
    {
        DynamicVBO* vbo = device.GetDynamicVBO();
        if (vbo == nullptr || !vbo->ReserveChunk(kImmediateStride, kImmediateChunkVertices, 0, state.topology,
                                                 &vertices, nullptr))
            return nullptr;
    }
    else if (state.vertexBuffer != nullptr)
        vertices = device.BeginVertexBufferWrite(state.vertexBuffer, 0, kImmediateChunkBytes);
    return static_cast<uint8_t*>(vertices);
}

void GfxDevice::ImmediateBegin(int32_t topology, const ChannelAssignments* channels)
{
    // A begin inside an open primitive is ignored, so the open one keeps its topology, channels
    // and vertices. When no chunk can be had the write pointer stays null, and the vertices and
    // the end that follow do nothing.
    ImmediateModeState& state = *m_Immediate;
    if (state.write != nullptr)
        return;
    if (!state.useDynamicVBO)
    {
        // The buffer is made on first use and sized for one full chunk, then kept for later
        // primitives. It must be large enough before OpenImmediateChunk maps all of it.
        if (state.vertexBuffer == nullptr)
            state.vertexBuffer = CreateVertexBuffer();
        if (state.vertexBuffer != nullptr && state.vertexBuffer->GetBufferSize() < kImmediateChunkBytes)
            UpdateVertexBuffer(state.vertexBuffer, 1, 1, kImmediateChunkBytes, nullptr);
    }
    state.channels = channels != nullptr ? *channels : state.defaultChannels;
    state.topology = topology;
    state.count = 0;
    state.write = OpenImmediateChunk(*this, state);
    // Attributes start from their defaults, so a normal, colour or texture coordinate set before
    // the begin is lost; set them between the begin and the vertex they belong to.
    state.ResetAttributes();
}

void GfxDevice::ImmediateVertex(float x, float y, float z)
{
    ImmediateModeState& state = *m_Immediate;
    if (state.write == nullptr)
        return;
    // The position completes the vertex. The other attributes keep their last values, so a colour
    // set once applies to all vertices after it until it is changed or reset.
    state.current.position[0] = x;
    state.current.position[1] = y;
    state.current.position[2] = z;
    std::memcpy(state.write, &state.current, kImmediateStride);
    state.write += kImmediateStride;
    ++state.count;
    // Keeps the last but one vertex of the chunk. The last one is still in current when the chunk
    // is full, and the two form the edge a strip continues from.
    if (state.count == kImmediateChunkVertices - 1 && state.topology == kPrimitiveTriangleStrip)
        state.saved = state.current;
    if (state.count != kImmediateChunkVertices)
        return;
    // A full chunk is drawn at once and a new one opened with the same topology, channels and
    // attributes, which ImmediateEnd leaves alone. 768 divides by 2, 3 and 4, so no separate line,
    // triangle or quad is split between chunks.
    ImmediateEnd();
    state.write = OpenImmediateChunk(*this, state);
    if (state.write != nullptr && state.topology == kPrimitiveTriangleStrip)
    {
        // The strip goes on from its last edge with the same winding.
        std::memcpy(state.write, &state.saved, kImmediateStride);
        // The chunk size is even, so the strip's next triangle falls on an even position both in
        // the whole strip and in the new chunk. An odd size would flip the winding here.
        std::memcpy(state.write + kImmediateStride, &state.current, kImmediateStride);
        state.write += 2 * kImmediateStride;
        state.count = 2;
    }
}

void GfxDevice::ImmediateNormal(float x, float y, float z)
{
    // Only the pending vertex changes; nothing is written to the chunk until ImmediateVertex
    // copies it.
    float* normal = m_Immediate->current.normal;
    normal[0] = x;
    normal[1] = y;
    normal[2] = z;
}

void GfxDevice::ImmediateColor(float r, float g, float b, float a)
{
    float* color = m_Immediate->current.color;
    color[0] = r;
    color[1] = g;
    color[2] = b;
    color[3] = a;
}

void GfxDevice::ImmediateTexCoordAll(float x, float y, float z)
{
    // Sets all four units to the same coordinate.
    for (float* uv : m_Immediate->current.texCoords)
    {
        uv[0] = x;
        uv[1] = y;
        uv[2] = z;
    }
}

void GfxDevice::ImmediateTexCoord(int unit, float x, float y, float z)
{
    // A unit outside 0 to 3 is ignored, which keeps the write inside the four coordinates of the
    // vertex.
    if (unit < 0 || unit >= 4)
        return;
    float* uv = m_Immediate->current.texCoords[unit];
    uv[0] = x;
    uv[1] = y;
    uv[2] = z;
}

void GfxDevice::ImmediateEnd()
{
    ImmediateModeState& state = *m_Immediate;
    if (state.write == nullptr)
        return;
    const uint32_t n = state.count;
    // Too few vertices for one primitive are still committed or unmapped below, but not drawn.
    // That covers the chunk opened right after a full one: it may hold no vertices, or just the
    // two a strip repeats.
    const bool draw = GetPrimitiveCount(state.topology, n) > 0;
    ChannelInfo layout[kVertexChannelCount];
    ImmediateChannelLayout(state.channels.sourceMask, layout);
    VertexDeclaration* declaration = GetVertexDeclaration(layout);
    if (state.useDynamicVBO)
    {
        if (DynamicVBO* vbo = m_DynamicVBO)
        {
            vbo->CommitChunk(n, 0);
            if (draw)
                vbo->DrawLastChunk(state.channels, declaration);
        }
    }
    else
    {
        // Ends the write with the bytes really filled, not the whole chunk that was mapped, and
        // does so before the buffer is drawn from.
        EndVertexBufferWrite(state.vertexBuffer, size_t(n) * kImmediateStride);
        if (draw)
        {
            VertexStreamSource stream;
            stream.buffer = state.vertexBuffer;
            stream.stride = kImmediateStride;
            MeshDrawRange range;
            range.vertexCount = n;
            IndexBuffer* indices = nullptr;
            if (state.topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
            {
                // Made when first needed and kept. Each chunk starts at vertex 0 of the buffer, so
                // the same indices serve all of them, and a shorter chunk uses just the front
                // part.
                if (state.quadIndexBuffer == nullptr && (state.quadIndexBuffer = CreateIndexBuffer()) != nullptr)
                {
                    uint16_t quadIndices[kQuadIndexCount];
                    for (uint32_t q = 0; q < kImmediateChunkVertices / 4; ++q)
                    {
                        const uint16_t c = static_cast<uint16_t>(4 * q);
                        // Splits corners 0, 1, 2, 3 into (1, 2, 0) and (2, 3, 0), which keeps the
                        // winding of the quad. Quad 1 starts at 4 and gives 5, 6, 4 and 6, 7, 4.
                        const uint16_t triangles[6] = {uint16_t(c + 1), uint16_t(c + 2), c,
                                                       uint16_t(c + 2), uint16_t(c + 3), c};
                        std::memcpy(quadIndices + 6 * q, triangles, sizeof(triangles));
                    }
                    UpdateIndexBuffer(state.quadIndexBuffer, 0, 1, sizeof(quadIndices), quadIndices);
                }
                indices = state.quadIndexBuffer;
                range.topology = kPrimitiveTriangles;
                // The division comes first, so an unfinished quad is dropped: 10 vertices make 2
                // quads and 12 indices.
                range.indexCount = n / 4 * 6;
            }
            else
                range.topology = state.topology;
            // Without the quad indices nothing correct can be drawn.
            if (range.indexCount == 0 || indices != nullptr)
                DrawBuffers(indices, &stream, 1, &range, 1, declaration, state.channels);
        }
    }
    // Cleared on the paths that drew nothing too, so the next begin is accepted.
    state.write = nullptr;
    state.count = 0;
}

void GfxDevice::ImmediateShape(int shape, float x, float y, float z, float size)
{
    if (shape == 0)
    {
        // The null channels select the default ones. The normal is set after the begin, which
        // would otherwise reset it.
        ImmediateBegin(kPrimitiveQuads, nullptr);
        ImmediateNormal(0.0f, 0.0f, 0.0f);
        const float centre[3] = {x, y, z};
        for (const auto& face : kCubeFaces)
        {
            // Corners centre + size (n + s u + t v) for (s, t) counter-clockwise.
            static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            // For a centre at the origin and size 1, the first face runs (1, -1, -1), (1, 1, -1),
            // (1, 1, 1), (1, -1, 1). The edge length is therefore twice the size.
            for (const auto& st : corners)
            {
                float p[3];
                for (int k = 0; k < 3; ++k)
                    p[k] = centre[k] + size * (face[0][k] + st[0] * face[1][k] + st[1] * face[2][k]);
                ImmediateVertex(p[0], p[1], p[2]);
            }
        }
        ImmediateEnd();
        return;
    }
    if (shape == 1)
    {
        // Built on the first call and shared by later ones.
        static const Dodecahedron solid;
        // The circumradius over the inradius of a regular dodecahedron.
        const float r = size * 1.258408f;
        // With this scale the size is the distance from the centre to a face, as it is for the
        // cube. The 36 triangles take 108 vertices and fit in one chunk.
        ImmediateBegin(kPrimitiveTriangles, nullptr);
        ImmediateNormal(0.0f, 0.0f, 0.0f);
        for (const auto& triangle : solid.triangles)
            for (uint8_t v : triangle)
                ImmediateVertex(x + r * solid.vertices[v][0], y + r * solid.vertices[v][1],
                                z + r * solid.vertices[v][2]);
        ImmediateEnd();
        return;
    }
    LogMessage("Unknown ImmediateShape", 0, "", __LINE__, kLogModeFatal);
}

void GfxDevice::DrawCustomIndexed(const uint16_t* indices, uint32_t indexCount, const VertexStreamSource* streams,
                                  int streamCount, uint32_t firstVertex, uint32_t vertexCount,
                                  VertexDeclaration* declaration, const ChannelAssignments& channels)
{
    if (indexCount == 0 || indices == nullptr)
        return;
    // Indices are 16-bit, so two bytes each; the product is taken in size_t so that a large count
    // does not wrap at 32 bits.
    const size_t bytes = size_t(indexCount) * 2;
    if (m_CustomIndexBuffer == nullptr)
        m_CustomIndexBuffer = CreateIndexBuffer();
    // The buffer grows in powers of two and is never shrunk here, so slowly rising counts do not
    // resize it on every draw: 300 indices need 600 bytes and get 1024.
    const uint64_t capacity = NextPowerOfTwo(bytes);
    if (m_CustomIndexBuffer != nullptr && m_CustomIndexBuffer->GetBufferSize() < capacity)
        UpdateIndexBuffer(m_CustomIndexBuffer, 1, 1, capacity, nullptr);
    // Checked again because creating or growing the buffer may have failed; mapping a buffer that
    // is too small would let the copy run past its end.
    if (m_CustomIndexBuffer == nullptr || m_CustomIndexBuffer->GetBufferSize() < capacity)
    {
        ORVEX_LOG_ERROR_FORMAT("Could not create custom index buffer of size %ld", static_cast<long>(capacity));
        return;
    }
    void* write = BeginIndexBufferWrite(m_CustomIndexBuffer, 0, bytes);
    if (write == nullptr)
    {
        ORVEX_LOG_ERROR("Failed to lock custom index buffer");
        return;
    }
    // Every call writes from the start of the one shared buffer, replacing the indices of the draw
    // before it.
    std::memcpy(write, indices, bytes);
    EndIndexBufferWrite(m_CustomIndexBuffer, bytes);
    MeshDrawRange range;
    range.topology = kPrimitiveTriangles;
    range.indexCount = indexCount;
    range.firstVertex = firstVertex;
    range.vertexCount = vertexCount;
    DrawBuffers(m_CustomIndexBuffer, streams, streamCount, &range, 1, declaration, channels);
}

VertexStreamSource GfxDevice::GetDefaultChannelStream(int index, uint32_t vertexCount)
{
    // This empty source is also the answer for an index other than 0 or 1 and when no buffer can
    // be made, so callers must check its buffer.
    VertexStreamSource source;
    if (index != 0 && index != 1)
        return source;
    // A reference to the device's slot, so a buffer created here is kept for later calls. The
    // device goes on owning it.
    VertexBuffer*& buffer = m_DefaultChannelStreams[index];
    if (buffer == nullptr)
        buffer = CreateVertexBuffer();
    if (buffer == nullptr)
        return source;
    // A count of 0 is treated as 1, so the stream holds at least one vertex.
    const uint64_t wanted = vertexCount < 2 ? 1 : vertexCount;
    if (buffer->GetBufferSize() < 8 * wanted)
    {
        // All vertices are the same, so a longer buffer serves any smaller count and is refilled
        // only to grow. 100 vertices make 128 copies, 1024 bytes; a later call for 120 reuses
        // them.
        const uint64_t count = NextPowerOfTwo(wanted);
        std::vector<uint8_t> data(count * 8);
        for (uint64_t v = 0; v < count; ++v)
            std::memcpy(data.data() + 8 * v, kDefaultStreamPatterns[index], 8);
        UpdateVertexBuffer(buffer, 0, 1, data.size(), data.data());
    }
    source.buffer = buffer;
    source.stride = 8;
    return source;
}

void GfxDevice::ReleaseAuxiliaryBuffers()
{
    // Comes first because running jobs may still write into mapped vertex buffers; waiting ends
    // those writes before anything is deleted.
    WaitOnAllGeometryJobs();
    // An open primitive is closed without drawing.
    if (m_Immediate->write != nullptr && m_Immediate->useDynamicVBO && m_DynamicVBO != nullptr)
        m_DynamicVBO->CommitChunk(0, 0);
    else if (m_Immediate->write != nullptr && m_Immediate->vertexBuffer != nullptr)
        EndVertexBufferWrite(m_Immediate->vertexBuffer, 0);
    m_Immediate->write = nullptr;
    m_Immediate->count = 0;
    if (m_Immediate->vertexBuffer != nullptr)
        DeleteVertexBuffer(m_Immediate->vertexBuffer);
    if (m_Immediate->quadIndexBuffer != nullptr)
        DeleteIndexBuffer(m_Immediate->quadIndexBuffer);
    // Cleared pointers make the next use create the buffers again, and let this be called twice
    // without a double delete.
    m_Immediate->vertexBuffer = nullptr;
    m_Immediate->quadIndexBuffer = nullptr;
    if (m_CustomIndexBuffer != nullptr)
        DeleteIndexBuffer(m_CustomIndexBuffer);
    m_CustomIndexBuffer = nullptr;
    for (VertexBuffer*& stream : m_DefaultChannelStreams)
    {
        if (stream != nullptr)
            DeleteVertexBuffer(stream);
        stream = nullptr;
    }
}
