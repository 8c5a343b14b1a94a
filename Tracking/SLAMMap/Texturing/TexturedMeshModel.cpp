/*
 * Turns a mesh split into textured sub meshes into flat vertex and index tables. The sub meshes
 * index one shared position array and keep their texture coordinates and gains per triangle
 * corner, while the output tables keep them per vertex. Normals are therefore computed first, over
 * the shared positions, and then copied out with each vertex. Triangles that name a vertex past
 * the positions are dropped both from the normals and from the output.
 */
#include "Tracking/SLAMMap/Texturing/TexturedMeshModel.h"

#include <cfloat>
#include <cmath>

#include "Tracking/SLAMMap/ReconstructionMesh.h"

namespace VRIX
{
TriangleChoice TriangleChoice::empty()
{
    // FLT_MAX is a value no finite float exceeds, and -1 can't be a valid array index, so an empty
    // choice can be told from a filled one.
    return TriangleChoice{FLT_MAX, -1, {{-1, -1}, {-1, -1}, {-1, -1}}, {0, 0, 0}};
}

TexturedMeshModel::TexturedMeshModel()
{
    // A new model starts with one empty sub mesh, the same count clearSubMeshes leaves behind.
    subMeshes.resize(1);
}

void TexturedMeshModel::clearSubMeshes()
{
    for (KeyframeSubMesh& sub : subMeshes)
    {
        sub.texture = nullptr;
        sub.indices.truncate(0);
        sub.textureCoordinates.truncate(0);
        sub.gains.truncate(0);
    }
    // The loop above has emptied every sub mesh, so the one that survives carries no old triangles
    // or texture. Positions and normals are left as they were.
    subMeshes.resize(1);
    untextured.texture = nullptr;
    untextured.indices.truncate(0);
    untextured.textureCoordinates.truncate(0);
    untextured.gains.truncate(0);
}

// Sums the unit normals of the triangles around each vertex, then scales the sum to length 1. Only
// the textured sub meshes contribute, so a vertex that none of their triangles uses keeps a zero
// normal.
void TexturedMeshModel::computeVertexNormals(TexturedMeshModel& model)
{
    const uint64_t vertices = model.positions.size();
    model.normals.resize(vertices);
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
            // Cross product of two edges, so the winding sets the direction: edges (1,0,0) and
            // (0,1,0) give (0,0,1).
            float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Dividing here makes each triangle weigh the same whatever its area. A triangle
            // without area has length 0 and adds nothing, where a division would spread NaN to its
            // three vertices.
            if (length > 0)
                for (float& c : n)
                    c /= length;
            for (uint32_t v : i)
                for (int c = 0; c < 3; ++c)
                    model.normals[v].data[c] += n[c];
        }
    for (Vec3F& n : model.normals)
    {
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
    // The first test also rejects an incomplete tail: with 7 indices, first = 6 fails because 8 is
    // not below 7.
    return first + 2 < indices.size() && indices[first] < vertices && indices[first + 1] < vertices &&
           indices[first + 2] < vertices;
}

uint8_t GainByte(float gain)
{
    if (!(gain > 0.0f))
        return 0;  // negative or not a number
    // Maps 0 to 4 onto 0 to 255, cutting off the fraction: 1.0 gives 63, 2.0 gives 127. The
    // entry's factor of 4 is the matching range. Larger gains are caught before the cast, which
    // could not hold them.
    return gain > 4.0f ? uint8_t{255} : static_cast<uint8_t>(static_cast<int32_t>(gain * 63.75f));
}
}

// Appends one entry per non-empty sub mesh, then one for the untextured triangles if there are
// any. The three counts are added to, not set, so the caller chooses their starting values; the
// untextured entry is not part of them.
void TexturedMeshModel::toMeshEntries(const TexturedMeshModel& model, std::vector<MeshBufferEntry>& entries,
                                      int32_t& triangleCount, int32_t& vertexCount, int32_t& entryCount)
{
    const uint64_t vertices = model.positions.size();
    const bool haveNormals = model.normals.size() == vertices;
    std::vector<int32_t> remap;
    auto addVertex = [&](MeshChannels& table, uint32_t v) {
        // The new index is the vertex count before the insertion, so this must run before the
        // positions grow.
        remap[v] = static_cast<int32_t>(table.positions.size() / 3);
        table.positions.insert(table.positions.end(), model.positions[v].data, model.positions[v].data + 3);
        static const float kNone[3] = {0, 0, 0};
        const float* n = haveNormals ? model.normals[v].data : kNone;
        table.normals.insert(table.normals.end(), n, n + 3);
    };
    for (const KeyframeSubMesh& sub : model.subMeshes)
    {
        const uint64_t n = sub.indices.size();
        if (n == 0)
            continue;
        entries.emplace_back();
        MeshBufferEntry& entry = entries.back();
        MeshChannels& table = *entry.triangles;
        table.positions.reserve(n * 3);
        table.normals.reserve(n * 3);
        table.textureCoordinates.reserve(n * 2);
        table.colours.reserve(n * 3);
        table.indices.reserve(n);
        entry.texture = sub.texture;
        // Numbering restarts for each entry, since each has its own vertex table; a vertex used by
        // two sub meshes is written to both.
        remap.assign(vertices, -1);
        entry.factor = 4.0f;
        const bool coordinates = sub.textureCoordinates.size() == n;
        const bool gains = sub.gains.size() == n;
        for (uint64_t k = 0; k < n; ++k)
        {
            // A triangle with an index past the vertices names nothing.
            if (k % 3 == 0 && !WholeTriangle(sub.indices, k, vertices))
            {
                // Together with the loop's own step this skips three corners, which keeps k on a
                // triangle boundary for the next check.
                k += 2;
                continue;
            }
            const uint32_t v = sub.indices[k];
            if (remap[v] < 0)
            {
                // The first corner that names a vertex supplies its coordinates and gain; later
                // corners in the same sub mesh reuse that vertex.
                addVertex(table, v);
                const float uv[2] = {coordinates ? sub.textureCoordinates[k].data[0] : 0.0f,
                                     coordinates ? sub.textureCoordinates[k].data[1] : 0.0f};
                table.textureCoordinates.insert(table.textureCoordinates.end(), uv, uv + 2);
                if (gains)
                    for (float g : sub.gains[k].data)
                        table.colours.push_back(GainByte(g));
            }
            table.indices.push_back(static_cast<uint32_t>(remap[v]));
        }
        vertexCount += static_cast<int32_t>(table.positions.size() / 3);
        triangleCount += static_cast<int32_t>(table.indices.size() / 3);
        entryCount += 1;
    }
    if (model.untextured.indices.size() != 0)
    {
        entries.emplace_back();
        MeshChannels& table = *entries.back().triangles;
        const uint64_t n = model.untextured.indices.size();
        table.positions.reserve(n * 3);
        table.normals.reserve(n * 3);
        table.indices.reserve(n);
        remap.assign(vertices, -1);
        for (uint64_t k = 0; k < n; ++k)
        {
            if (k % 3 == 0 && !WholeTriangle(model.untextured.indices, k, vertices))
            {
                k += 2;
                continue;
            }
            const uint32_t v = model.untextured.indices[k];
            if (remap[v] < 0)
                addVertex(table, v);
            table.indices.push_back(static_cast<uint32_t>(remap[v]));
        }
    }
}

void TrianglesToLines(const std::vector<uint32_t>& triangles, std::vector<uint32_t>& lines)
{
    // Three edges of two indices each: triangle 0, 1, 2 becomes 0,1, 1,2, 2,0. Lines are appended,
    // and an edge shared by two triangles appears twice.
    lines.reserve(lines.size() + triangles.size() / 3 * 6);
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
    {
        const uint32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        lines.insert(lines.end(), {a, b, b, c, c, a});
    }
}
}
