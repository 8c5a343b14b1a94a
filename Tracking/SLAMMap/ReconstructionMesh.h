#pragma once
// The meshes of the fused volume: a mesh's data channels, the locked mesh
// holder the kit reads, the reconstruction's two meshes, and the steps the
// mesh builder runs on volume copies (per-block surface extraction, merge,
// publication, the full extraction with its final mesh and X3D export). The
// surface of one block comes from its cells alone (blocks share a face of
// voxels) by marching cubes (Meshing/BlockMeshes.h), its seam normals merged
// with the changed neighbours' when the settings say; the full extraction is
// the whole-volume mesh (Meshing/SurfaceMesh.h), one vertex per cut edge.
// Meshes are made in volume metres and moved by the volume pose when they
// are merged. Smoothing and colouring pass the mesh through as it is;
// texturing is Texturing/'s.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/DepthFusionVolume.h"

namespace VRIX
{
struct KeyframeTexture;
struct DepthFusionSettings;
struct MeshingTables;

// Vertex positions and normals (three floats each), optional colours (three
// bytes each), texture coordinates (two floats each) and triangles (three
// vertex indices each). A table may take its positions and normals from
// another (sharedVertices), so several tables index one vertex array. Each
// channel counts the replacements of its contents.
class MeshChannels : public KitRefCounted
{
public:
    enum Channel
    {
        kPositions,
        kNormals,
        kTextureCoordinates,
        kColours,
        kIndices,
        kShortIndices,
        kChannelCount
    };

    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint8_t> colours;
    std::vector<float> textureCoordinates;
    std::vector<uint32_t> indices;
    // 16-bit triangle indices, read where a table has no 32-bit ones.
    std::vector<uint16_t> shortIndices;
    SmartPtr<MeshChannels> sharedVertices;
    uint64_t revisions[kChannelCount] = {};

    uint64_t vertexCount() const { return vertexPositions().size() / 3; }
    uint64_t triangleCount() const { return indices.size() / 3; }
    // The positions and normals this table's indices refer to.
    const std::vector<float>& vertexPositions() const
    {
        return sharedVertices ? sharedVertices->vertexPositions() : positions;
    }
    const std::vector<float>& vertexNormals() const
    {
        return sharedVertices ? sharedVertices->vertexNormals() : normals;
    }
    void clear();
    // Appends another mesh, its indices moved past this one's vertices.
    void append(const MeshChannels& other);
    // A deep copy of the contents (shared vertices copied in).
    void copyContents(const MeshChannels& other);
    // Every triangle split into four at its edges' midpoints (shared by the
    // edge's two triangles; normals the ends' mean, not renormalised);
    // colours are left for the caller to make again.
    void subdivide();
    // The meshes' positions, normals, colours and triangles concatenated
    // into out, each mesh's indices moved past the vertices before it.
    static void mergeList(const std::vector<const MeshChannels*>& meshes, MeshChannels& out);
};

// One part of a published mesh: its triangle table, its line table, the
// colour scale of its colour bytes (a byte b stands for factor x b / 255),
// its texture and the keyframe it is textured from (-1 for none).
struct MeshBufferEntry
{
    MeshBufferEntry() : triangles(new MeshChannels()), lines(new MeshChannels()) {}
    SmartPtr<MeshChannels> triangles;
    SmartPtr<MeshChannels> lines;
    float factor = 1.0f;
    SmartPtr<SharedImage> texture;
    int32_t keyframeIndex = -1;
};

struct MeshBox
{
    float centre[3] = {0, 0, 0};
    float halfExtents[3] = {0, 0, 0};
    uint32_t word = 0;
};

// What a reader takes of a published mesh: deep copies under the lock.
struct MeshBufferContents
{
    MeshBufferContents() : triangles(new MeshChannels()), lines(new MeshChannels()) {}
    SmartPtr<MeshChannels> triangles;
    SmartPtr<MeshChannels> lines;
    std::vector<MeshBufferEntry> entries;
    MeshBox box;
    uint64_t revision = 0;
};

// A mesh the kit reads while the builder replaces it: a triangle table, a
// line table, entries (parts textured from keyframes) and a box, under a
// lock, with a revision counted up by every change. Writers build their
// arrays first, take the lock only to exchange contents, and free the old
// arrays after it.
class MeshBuffer : public KitRefCounted
{
public:
    explicit MeshBuffer(int32_t id = 0);
    int32_t id() const { return m_Id; }
    void publish(const MeshChannels& data);
    void clear();
    // A copy of the triangle table (and the revision).
    void copy(MeshChannels& out, uint64_t* revision = nullptr) const;
    void read(MeshBufferContents& out) const;
    uint64_t revision() const;
    uint64_t vertexCount() const;

    // The writers' side: held between lock and unlock.
    void lock() const { m_Lock.lock(); }
    void unlock() const { m_Lock.unlock(); }
    MeshChannels& triangleTable() { return *m_Triangles; }
    MeshChannels& lineTable() { return *m_Lines; }
    std::vector<MeshBufferEntry>& entries() { return m_Entries; }
    MeshBox& box() { return m_Box; }
    void advanceRevision() { ++m_Revision; }

private:
    const int32_t m_Id;
    mutable KitMutex m_Lock;  // guards everything below; a leaf
    SmartPtr<MeshChannels> m_Triangles;
    SmartPtr<MeshChannels> m_Lines;
    std::vector<MeshBufferEntry> m_Entries;
    MeshBox m_Box;
    uint64_t m_Revision = 0;
};

// Mesh 0 (id 2) the fused surface, mesh 1 (id 3) the textured one.
class ReconstructionMeshSet : public KitRefCounted
{
public:
    ReconstructionMeshSet();
    // Retained; null out of range.
    SmartPtr<MeshBuffer> meshAt(int32_t index) const;
    void clearMeshes();

private:
    SmartPtr<MeshBuffer> m_Meshes[2];
};

// What a meshing pass took (seconds) and made.
struct MeshPassStatistics
{
    double extraction = 0;
    double smoothing = 0;
    double merge = 0;
    double texturing = 0;
    uint64_t triangles = 0;
    uint8_t done = 0;
};

using BlockMeshCache = std::unordered_map<BlockKey, SmartPtr<MeshChannels>, BlockKeyHash>;

// The surface of one block of the volume (where every corner of a cell has
// weight), in world positions, appended to out.
void ExtractBlockSurface(const DepthFusionVolume& volume, const BlockKey& key, const VoxelBlock& block,
                         MeshChannels& out);
// The mesh appended to out with its positions and normals moved by the
// pose (rotation row by row, then translation).
void AppendPosedMesh(const MeshChannels& mesh, const float pose[12], MeshChannels& out);

// The changed blocks of the copy extracted into the cache (seam normals
// merged when the settings' seam switch is set), then every cached block
// merged into the channel table in world positions.
void buildMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged, MeshingTables& tables,
               const DepthFusionSettings& settings, MeshPassStatistics& statistics);
void buildColouredMeshFromKeyframes(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                                    MeshingTables& tables, const DepthFusionSettings& settings,
                                    const KitVector<KeyframeTexture>& keyframes, const CameraCalibration& colour,
                                    const CameraCalibration& depth, MeshPassStatistics& statistics);
void publishMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics);
void publishColouredMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics);
// The whole-volume mesh of the volume (cells whose corner weights all
// exceed the minimum weight) into out in world positions; progress (when
// given) runs 0 to 99 by blocks. Stops early, out empty, when stop is set.
// The triangles made.
uint64_t extractFullVolume(const DepthFusionVolume& volume, MeshChannels& out, MeshingTables& tables,
                           int32_t minimumWeight, MeshPassStatistics& statistics, std::atomic<int32_t>* progress,
                           const std::atomic<bool>& stop);
// The extracted mesh into the buffer; with weld, vertices at one position
// become one.
void buildFinalMesh(const MeshChannels& extracted, bool weld, MeshBuffer& mesh, MeshPassStatistics& statistics);
// The mesh as an X3D scene (one indexed face set with its normals) at the
// path; false when it cannot be written.
bool ExportMeshX3D(const char* path, const MeshBuffer& mesh, int32_t groupSize, const void* extra, int32_t options);

}
