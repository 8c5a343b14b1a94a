#pragma once
// One reconstructed mesh split into per-keyframe parts: shared vertex
// arrays, one KeyframeSubMesh per keyframe holding the triangles textured
// from that keyframe's image, and one record of the triangles no keyframe
// textures; with the helpers that turn it into published mesh entries and
// triangle lists into wireframe lines.
#include <cstdint>
#include <vector>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"

namespace VRIX
{
struct MeshBufferEntry;

struct KeyframeSubMesh
{
    SmartPtr<SharedImage> texture;
    KitVector<uint32_t> indices;  // three per triangle
    KitVector<Vec2F> textureCoordinates;  // one per index
    KitVector<Vec3F> gains;  // corner colour gains, one per index
    int16_t keyframeId = 0;
    // Per triangle: the keyframes that see all three corners.
    KitVector<KitBitset> triangleKeyframes;
    // The keyframes whose sub-meshes share a vertex with this one (itself
    // included).
    KitBitset unionSet;
    // Per keyframe: corners of this sub-mesh on a vertex that keyframe's
    // sub-mesh also uses.
    KitVector<int32_t> cornerCounts;
};

// One keyframe's claim on one triangle (keyframe -1: none).
struct TriangleChoice
{
    float score;
    int32_t keyframe;
    float textureCoordinates[3][2];
    int32_t vertices[3];

    static TriangleChoice empty();
};

class TexturedMeshModel
{
public:
    // Every vector empty but the sub-meshes: one, empty.
    TexturedMeshModel();
    TexturedMeshModel(const TexturedMeshModel&) = delete;
    TexturedMeshModel& operator=(const TexturedMeshModel&) = delete;

    uint64_t vertexCount() const { return positions.size(); }
    // Every sub-mesh's texture released and its triangles, coordinates and
    // gains emptied (storage kept); one sub-mesh left; the untextured
    // record emptied likewise.
    void clearSubMeshes();

    // Smooth normals: each vertex the normalised sum of the unit normals of
    // the sub-meshes' triangles on it (degenerate ones add nothing).
    static void computeVertexNormals(TexturedMeshModel& model);
    // One entry per sub-mesh with triangles (its own vertices, texture,
    // coordinates and gain colours, factor 4), then one for the untextured
    // triangles; the counters gain the textured entries' triangles, vertices
    // and number.
    static void toMeshEntries(const TexturedMeshModel& model, std::vector<MeshBufferEntry>& entries,
                              int32_t& triangleCount, int32_t& vertexCount, int32_t& entryCount);

    // Per vertex: the keyframes that see it; the sub-meshes whose triangles
    // use it.
    KitVector<KitBitset> vertexKeyframes;
    KitVector<KitBitset> vertexTextures;
    KitVector<Vec3F> positions;
    KitVector<Vec3F> normals;
    KitVector<uint8_t> colours;  // three bytes per vertex
    KitVector<KeyframeSubMesh> subMeshes;
    KeyframeSubMesh untextured;
};

// i0 i1, i1 i2, i2 i0 for every whole triangle, appended.
void TrianglesToLines(const std::vector<uint32_t>& triangles, std::vector<uint32_t>& lines);
}
