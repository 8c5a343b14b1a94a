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
// are merged. Smoothing, colouring and texturing pass the mesh through as it
// is.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/DepthFusionVolume.h"

namespace VRIX
{
struct KeyframeCacheEntry;
struct DepthFusionSettings;
struct MeshingTables;

// Vertex positions and normals (three floats each), optional colours (four
// bytes each) and triangles (three vertex indices each).
class MeshChannels : public KitRefCounted
{
public:
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint8_t> colours;
    std::vector<uint32_t> indices;

    uint64_t vertexCount() const { return positions.size() / 3; }
    uint64_t triangleCount() const { return indices.size() / 3; }
    void clear();
    // Appends another mesh, its indices moved past this one's vertices.
    void append(const MeshChannels& other);
};

// A mesh the kit reads while the builder replaces it: its data under a
// lock, with a revision counted up by every change.
class MeshBuffer : public KitRefCounted
{
public:
    explicit MeshBuffer(int32_t id = 0) : m_Id(id) {}
    int32_t id() const { return m_Id; }
    void publish(const MeshChannels& data);
    void clear();
    // A copy of the data (and its revision).
    void copy(MeshChannels& out, uint64_t* revision = nullptr) const;
    uint64_t revision() const;
    uint64_t vertexCount() const;

private:
    const int32_t m_Id;
    mutable KitMutex m_Lock;  // guards m_Data and m_Revision; a leaf
    MeshChannels m_Data;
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
void buildSmoothedColouredMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                               MeshingTables& tables, const DepthFusionSettings& settings,
                               const std::vector<KeyframeCacheEntry>& keyframes, const CameraCalibration& colour,
                               const CameraCalibration& depth, MeshPassStatistics& statistics);
void buildColouredMeshFromKeyframes(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                                    MeshingTables& tables, const DepthFusionSettings& settings,
                                    const std::vector<KeyframeCacheEntry>& keyframes, const CameraCalibration& colour,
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
void publishTexturedMeshes(const MeshChannels& textured, MeshBuffer& mesh0, MeshBuffer& mesh1,
                           MeshPassStatistics& statistics);

// The mesh as an X3D scene (one indexed face set with its normals) at the
// path; false when it cannot be written.
bool ExportMeshX3D(const char* path, const MeshBuffer& mesh, int32_t groupSize, const void* extra, int32_t options);

// Texture data for the textured mesh: none is prepared, so the texturing
// pass publishes nothing.
class MeshTexturer
{
public:
    void setDepthCalibration(const CameraCalibration& calibration, int32_t size, const float parameters[4]);
    // The texture data of the frame (null: none).
    SmartPtr<KitRefCounted> prepare(const float pose[12], const ImageBuffer32& metres);
    void segmentAndTexture(const MeshChannels& mesh, bool keepFloor, MeshChannels& out);

private:
    CameraCalibration m_Calibration;
    int32_t m_Size = 0;
    float m_Parameters[4] = {};
};
}
