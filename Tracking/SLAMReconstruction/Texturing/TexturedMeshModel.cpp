/*
 * Turns a model whose sub-meshes index one shared vertex array into separate mesh entries that own
 * their vertices, and prepares the normals those entries carry. computeVertexNormals has to run
 * after positions or triangles change and before toMeshEntries, which copies the normals if there
 * is one per vertex and writes zeros otherwise. toMeshEntries renumbers the vertices of one
 * sub-mesh at a time, so a vertex used by two sub-meshes is copied into both entries. Triangles
 * with an index past the vertex array are skipped in both steps.
 */
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"

#include <cfloat>
#include <cmath>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

namespace VRIX
{
TriangleChoice TriangleChoice::empty()
{
    // FLT_MAX is the largest finite float, so any other finite score compares lower than an empty
    // choice.
    return TriangleChoice{FLT_MAX, -1, {{-1, -1}, {-1, -1}, {-1, -1}}, {0, 0, 0}};
}

TexturedMeshModel::TexturedMeshModel()
{
    subMeshes.resize(1);
}

void TexturedMeshModel::clearSubMeshes()
{
    // Only the texture and the three per-index arrays are emptied. The sub-mesh that remains keeps
    // its keyframeId, triangleKeyframes, unionSet and cornerCounts, and the shared vertex arrays
    // are not touched.
    for (KeyframeSubMesh& sub : subMeshes)
    {
        sub.texture = nullptr;
        sub.indices.truncate(0);
        sub.textureCoordinates.truncate(0);
        sub.gains.truncate(0);
    }
    subMeshes.resize(1);
    untextured.texture = nullptr;
    untextured.indices.truncate(0);
    untextured.textureCoordinates.truncate(0);
    untextured.gains.truncate(0);
}

void TexturedMeshModel::computeVertexNormals(TexturedMeshModel& model)
{
    const uint64_t vertices = model.positions.size();
    model.normals.resize(vertices);
    // The loop below adds into these values, so normals from an earlier call must be zeroed first.
    // A vertex that no sub-mesh triangle uses ends with a zero normal.
    for (Vec3F& n : model.normals)
        n = Vec3F{{0, 0, 0}};
    for (const KeyframeSubMesh& sub : model.subMeshes)
        for (uint64_t t = 0; t + 2 < sub.indices.size(); t += 3)
        {
            const uint32_t i[3] = {sub.indices[t], sub.indices[t + 1], sub.indices[t + 2]};
            if (i[0] >= vertices || i[1] >= vertices || i[2] >= vertices)
                continue;
            const float* p0 = model.positions[i[0]].data;
            const float* p1 = model.positions[i[1]].data;
            const float* p2 = model.positions[i[2]].data;
            const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            // Cross product of the two edges from the first corner, so the corner order decides
            // the side. Edges (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
            float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Scaling to unit length gives large and small triangles equal weight. A zero length
            // must skip the division, or not-a-number values would spread to all three vertices.
            if (length > 0)
                for (float& c : n)
                    c /= length;
            for (uint32_t v : i)
                for (int c = 0; c < 3; ++c)
                    model.normals[v].data[c] += n[c];
        }
    for (Vec3F& n : model.normals)
    {
        // A vertex shared by faces with normals (0, 0, 1) and (1, 0, 0) has the sum (1, 0, 1), of
        // length about 1.414, and ends as about (0.707, 0, 0.707).
        const float length = std::sqrt(n.data[0] * n.data[0] + n.data[1] * n.data[1] + n.data[2] * n.data[2]);
        if (length > 0)
            for (float& c : n.data)
                c /= length;
    }
}

namespace
{
bool WholeTriangle(const KitVector<uint32_t>& indices, uint64_t first, uint64_t vertices)
{
    // The size test comes first, so an incomplete triangle at the end of the list is refused
    // before its missing indices are read.
    return first + 2 < indices.size() && indices[first] < vertices && indices[first + 1] < vertices &&
           indices[first + 2] < vertices;
}

uint8_t GainByte(float gain)
{
    if (!(gain > 0.0f))
        return 0;  // negative or not a number
    // 63.75 is 255 / 4, so gains from 0 to 4 fill the byte range: 1 gives 63, 2 gives 127 and 4
    // gives 255, fractions dropped. Larger gains are capped before the cast, which would otherwise
    // wrap around.
    return gain > 4.0f ? uint8_t{255} : static_cast<uint8_t>(static_cast<int32_t>(gain * 63.75f));
}
}

void TexturedMeshModel::toMeshEntries(const TexturedMeshModel& model, std::vector<MeshBufferEntry>& entries,
                                      int32_t& triangleCount, int32_t& vertexCount, int32_t& entryCount)
{
    const uint64_t vertices = model.positions.size();
    const bool haveNormals = model.normals.size() == vertices;
    static const Vec3F kNoNormal{{0, 0, 0}};
    std::vector<int32_t> remap;
    // One sub-mesh's triangles into a table: every array sized for a vertex
    // per index first, written through pointers, then cut to what was made.
    auto fill = [&](const KeyframeSubMesh& sub, MeshChannels& table, bool withAttributes) {
        const uint64_t n = sub.indices.size();
        // The table starts afresh for each sub-mesh because every entry numbers its own vertices
        // from 0.
        remap.assign(vertices, -1);
        // Coordinates and gains are stored per index, so an array of another length cannot be
        // matched to corners. Coordinates then become zeros, while the colour channel is left out
        // altogether.
        const bool coordinates = withAttributes && sub.textureCoordinates.size() == n;
        const bool gains = withAttributes && sub.gains.size() == n;
        table.positions.resize(n * 3);
        table.normals.resize(n * 3);
        table.indices.resize(n);
        if (withAttributes)
            table.textureCoordinates.resize(n * 2);
        if (gains)
            table.colours.resize(n * 3);
        // The pointers are taken after all the growing resizes, since a vector that grows may move
        // its storage.
        float* positions = table.positions.data();
        float* normals = table.normals.data();
        float* uv = table.textureCoordinates.data();
        uint8_t* colours = table.colours.data();
        uint32_t* indices = table.indices.data();
        int32_t made = 0;
        uint64_t written = 0;
        for (uint64_t k = 0; k < n; ++k)
        {
            // A triangle with an index past the vertices names nothing.
            if (k % 3 == 0 && !WholeTriangle(sub.indices, k, vertices))
            {
                // Together with the loop's own increment this passes the whole triangle: a bad one
                // at k = 3 moves k to 5, then to 6.
                k += 2;
                continue;
            }
            const uint32_t v = sub.indices[k];
            int32_t at = remap[v];
            if (at < 0)
            {
                // Indices 7 8 9 9 8 4 are written as 0 1 2 2 1 3 and make four vertices. The
                // corner that first meets a vertex supplies its coordinate and gain; later corners
                // on it reuse them.
                at = remap[v] = made++;
                const float* p = model.positions[v].data;
                const float* q = haveNormals ? model.normals[v].data : kNoNormal.data;
                for (int c = 0; c < 3; ++c)
                {
                    positions[3 * at + c] = p[c];
                    normals[3 * at + c] = q[c];
                }
                if (withAttributes)
                {
                    uv[2 * at] = coordinates ? sub.textureCoordinates[k].data[0] : 0.0f;
                    uv[2 * at + 1] = coordinates ? sub.textureCoordinates[k].data[1] : 0.0f;
                }
                if (gains)
                    for (int c = 0; c < 3; ++c)
                        colours[3 * at + c] = GainByte(sub.gains[k].data[c]);
            }
            indices[written++] = static_cast<uint32_t>(at);
        }
        // The arrays had room for a vertex per index. In the example of six indices and four
        // vertices, the positions shrink from 18 floats to 12.
        table.positions.resize(3 * static_cast<size_t>(made));
        table.normals.resize(3 * static_cast<size_t>(made));
        table.indices.resize(written);
        if (withAttributes)
            table.textureCoordinates.resize(2 * static_cast<size_t>(made));
        if (gains)
            table.colours.resize(3 * static_cast<size_t>(made));
        for (MeshChannels::Channel c : {MeshChannels::kPositions, MeshChannels::kNormals, MeshChannels::kIndices})
            table.raise(c);
        if (withAttributes)
            table.raise(MeshChannels::kTextureCoordinates);
        if (gains)
            table.raise(MeshChannels::kColours);
    };
    for (const KeyframeSubMesh& sub : model.subMeshes)
    {
        if (sub.indices.size() == 0)
            continue;
        entries.emplace_back();
        // The reference holds only until entries grows again, so the entry is finished within this
        // pass of the loop.
        MeshBufferEntry& entry = entries.back();
        entry.texture = sub.texture;
        // The same 4 as the upper limit in GainByte: a colour byte divided by 255 and multiplied
        // by this factor gives back the gain, to within the rounding.
        entry.factor = 4.0f;
        MeshChannels& table = *entry.triangles;
        fill(sub, table, true);
        vertexCount += static_cast<int32_t>(table.positions.size() / 3);
        triangleCount += static_cast<int32_t>(table.indices.size() / 3);
        entryCount += 1;
    }
    if (model.untextured.indices.size() != 0)
    {
        entries.emplace_back();
        // This entry gets neither coordinates nor gain colours, and the three counters leave it
        // out.
        fill(model.untextured, *entries.back().triangles, false);
    }
}

void TrianglesToLines(const std::vector<uint32_t>& triangles, std::vector<uint32_t>& lines)
{
    // The division comes first and drops an incomplete triangle: 7 indices make 2 triangles and
    // reserve 12 line indices.
    lines.reserve(lines.size() + triangles.size() / 3 * 6);
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
    {
        const uint32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        // Triangle (4, 5, 6) becomes 4 5 5 6 6 4. An edge shared by two triangles is added twice.
        lines.insert(lines.end(), {a, b, b, c, c, a});
    }
}
}
