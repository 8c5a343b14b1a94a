/*
 * Turns copies of the fused volume into triangle meshes and hands them to readers through locked
 * buffers. The incremental path re-extracts the changed blocks into a cache, then rebuilds the
 * merged table from the whole cache; the full path extracts the volume in one go and can weld its
 * vertices before publishing. Geometry stays in volume metres until it reaches an output table,
 * where the volume pose is applied once. Step times are added to the pass statistics, while
 * triangle counts are overwritten, so the caller must start a pass with cleared statistics to get
 * that pass's times alone.
 */
#include "Tracking/SLAMMap/ReconstructionMesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>

#include "Tracking/Image/X3DWriter.h"
#include "Tracking/SLAMMap/DepthFusion.h"
#include "Tracking/SLAMMap/Meshing/BlockMeshes.h"
#include "Tracking/SLAMMap/Meshing/SurfaceMesh.h"

namespace VRIX
{
namespace
{
// The steady clock does not jump when the system time is changed, so a duration cannot come out
// negative.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ExtractChanged(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                    MeshingTables& tables, const DepthFusionSettings& settings, MeshPassStatistics& statistics)
{
    auto start = std::chrono::steady_clock::now();
    ExtractBlockMeshes(changed, changed.changed(), blocks, settings.meshMinimumWeight, tables.cells);
    // In volume metres, where the faces' vertices coincide to the bit.
    if (settings.mergeSeams != 0)
        MergeSeamNormals(changed, changed.changed(), blocks, tables.seams);
    statistics.extraction += SecondsSince(start);
    start = std::chrono::steady_clock::now();
    merged.clear();
    // Unchanged blocks keep their meshes from earlier passes, so the merge walks the whole cache
    // and not just the changed keys. The pose is applied to the appended copy and the cached mesh
    // stays in volume metres, so a new volume pose takes effect without extracting again. The
    // map's order is unspecified, so vertex numbers should not be relied on from one pass to the
    // next.
    for (const auto& [key, mesh] : blocks)
        AppendPosedMesh(*mesh, changed.volumePose(), merged);
    statistics.merge += SecondsSince(start);
    statistics.triangles = merged.triangleCount();
}

// Moves the vertices from firstVertex to the end in place and leaves the earlier ones alone.
// Offsets count floats, so firstVertex 4 starts at element 12.
void PoseMesh(MeshChannels& mesh, const float pose[12], size_t firstVertex)
{
    float* p = mesh.positions.data();
    // Normals are rotated only when there is one per vertex; otherwise the pointer stays null and
    // just the positions move.
    float* n = mesh.normals.size() == mesh.positions.size() ? mesh.normals.data() : nullptr;
    for (size_t v = 3 * firstVertex; v + 2 < mesh.positions.size(); v += 3)
    {
        // The old coordinates are copied out first, since each row's result overwrites a value
        // that the next row still needs.
        const float q[3] = {p[v], p[v + 1], p[v + 2]};
        for (int r = 0; r < 3; ++r)
            p[v + r] = pose[r * 3] * q[0] + pose[r * 3 + 1] * q[1] + pose[r * 3 + 2] * q[2] + pose[9 + r];
        if (n == nullptr)
            continue;
        // Normals are directions, so they get the rotation without the translation. They are not
        // renormalised and keep their length only if the pose has no scale.
        const float m[3] = {n[v], n[v + 1], n[v + 2]};
        for (int r = 0; r < 3; ++r)
            n[v + r] = pose[r * 3] * m[0] + pose[r * 3 + 1] * m[1] + pose[r * 3 + 2] * m[2];
    }
}
}

void MeshChannels::clear()
{
    positions.clear();
    normals.clear();
    colours.clear();
    indices.clear();
}

void MeshChannels::append(const MeshChannels& other)
{
    // Taken before the inserts, because vertexCount is derived from the positions that are about
    // to grow. With 4 vertices already here, the other mesh's index 2 becomes 6.
    const uint32_t base = static_cast<uint32_t>(vertexCount());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
    colours.insert(colours.end(), other.colours.begin(), other.colours.end());
    for (uint32_t index : other.indices)
        indices.push_back(index + base);
}

void MeshBuffer::publish(const MeshChannels& data)
{
    // All four channels and the revision change under one lock, so a reader cannot pair new
    // indices with old positions. The caller's mesh is copied and stays its own.
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Data.positions = data.positions;
    m_Data.normals = data.normals;
    m_Data.colours = data.colours;
    m_Data.indices = data.indices;
    ++m_Revision;
}

void MeshBuffer::clear()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Data.clear();
    // Emptying counts as a change too, so a reader that compares revisions notices that the mesh
    // has gone.
    ++m_Revision;
}

void MeshBuffer::copy(MeshChannels& out, uint64_t* revision) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    out.positions = m_Data.positions;
    out.normals = m_Data.normals;
    out.colours = m_Data.colours;
    out.indices = m_Data.indices;
    // Read under the same lock as the data, so the number belongs to exactly the contents copied.
    // Calling revision() separately could return a later one.
    if (revision != nullptr)
        *revision = m_Revision;
}

uint64_t MeshBuffer::revision() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Revision;
}

uint64_t MeshBuffer::vertexCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Data.vertexCount();
}

ReconstructionMeshSet::ReconstructionMeshSet()
{
    // Both slots are filled here, which lets clearMeshes call through them without a null check.
    m_Meshes[0] = new MeshBuffer(2);
    m_Meshes[1] = new MeshBuffer(3);
}

SmartPtr<MeshBuffer> ReconstructionMeshSet::meshAt(int32_t index) const
{
    return index >= 0 && index < 2 ? m_Meshes[index] : SmartPtr<MeshBuffer>();
}

void ReconstructionMeshSet::clearMeshes()
{
    for (const SmartPtr<MeshBuffer>& mesh : m_Meshes)
        mesh->clear();
}

void ExtractBlockSurface(const DepthFusionVolume& volume, const BlockKey& key, const VoxelBlock& block,
                         MeshChannels& out)
{
    // A block without voxels or parameters, or with a key beyond the limit, adds nothing and
    // leaves out as it was.
    if (block.voxels == nullptr || block.parameters == nullptr || !BlockKeyWithinLimit(key))
        return;
    MarchingCubesCellCache cache;
    MeshChannels local;
    const VoxelGridParameters& g = *block.parameters;
    // The block's first cell in the grid of the whole volume: with 8 cells per axis, key (2, -1,
    // 0) starts at (16, -8, 0).
    const int32_t origin[3] = {key.x * g.cells[0], key.y * g.cells[1], key.z * g.cells[2]};
    ExtractBlockMesh(cache, block, local.positions, local.indices, 0, 0.0f, origin);
    // Normals are computed on the local mesh before it is posed, because AppendPosedMesh rotates
    // them along with the positions.
    ComputeVertexNormals(local);
    AppendPosedMesh(local, volume.volumePose(), out);
}

void AppendPosedMesh(const MeshChannels& mesh, const float pose[12], MeshChannels& out)
{
    // Marks where the new vertices begin. Those before it were posed when they were appended, and
    // moving them again would displace them.
    const size_t first = out.vertexCount();
    out.append(mesh);
    PoseMesh(out, pose, first);
}

void buildMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged, MeshingTables& tables,
               const DepthFusionSettings& settings, MeshPassStatistics& statistics)
{
    ExtractChanged(changed, blocks, merged, tables, settings, statistics);
}

void buildSmoothedColouredMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                               MeshingTables& tables, const DepthFusionSettings& settings,
                               const std::vector<KeyframeCacheEntry>& /*keyframes*/,
                               const CameraCalibration& /*colour*/, const CameraCalibration& /*depth*/,
                               MeshPassStatistics& statistics)
{
    ExtractChanged(changed, blocks, merged, tables, settings, statistics);
}

void buildColouredMeshFromKeyframes(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                                    MeshingTables& tables, const DepthFusionSettings& settings,
                                    const std::vector<KeyframeCacheEntry>& /*keyframes*/,
                                    const CameraCalibration& /*colour*/, const CameraCalibration& /*depth*/,
                                    MeshPassStatistics& statistics)
{
    ExtractChanged(changed, blocks, merged, tables, settings, statistics);
}

void publishMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics)
{
    mesh.publish(merged);
    statistics.triangles = merged.triangleCount();
    // Set after the buffer has been replaced, so done stands for a mesh that readers can already
    // fetch.
    statistics.done = 1;
}

void publishColouredMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics)
{
    publishMesh(merged, mesh, statistics);
}

uint64_t extractFullVolume(const DepthFusionVolume& volume, MeshChannels& out, MeshingTables& tables,
                           int32_t minimumWeight, MeshPassStatistics& statistics, std::atomic<int32_t>* progress,
                           const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    // The pose is applied only to a completed extraction, and from vertex 0, so it covers all of
    // out. A stopped run skips the move but still has its time added.
    if (ExtractSurfaceMesh(volume, minimumWeight, out, tables.surface, &stop, progress))
        PoseMesh(out, volume.volumePose(), 0);
    statistics.extraction += SecondsSince(start);
    statistics.triangles = out.triangleCount();
    return out.triangleCount();
}

void buildFinalMesh(const MeshChannels& extracted, bool weld, MeshBuffer& mesh, MeshPassStatistics& statistics)
{
    const auto start = std::chrono::steady_clock::now();
    if (!weld)
    {
        mesh.publish(extracted);
    }
    else
    {
        // Vertices at exactly one position become one (normals of the first).
        MeshChannels welded;
        // Keys compare the exact float values with no tolerance, so vertices that differ in the
        // last bit stay apart, while 0.0 and -0.0 count as equal.
        std::map<std::tuple<float, float, float>, uint32_t> seen;
        std::vector<uint32_t> remap(extracted.vertexCount());
        for (uint64_t v = 0; v < extracted.vertexCount(); ++v)
        {
            const float* p = &extracted.positions[v * 3];
            // The candidate number is the welded count before this vertex is added. If the
            // position is already known, emplace keeps the old entry and returns it, so it->second
            // is right in both cases. Positions A, B, A, C give the remap 0, 1, 0, 2.
            const auto [it, fresh] = seen.emplace(std::make_tuple(p[0], p[1], p[2]),
                                                  static_cast<uint32_t>(welded.vertexCount()));
            if (fresh)
            {
                welded.positions.insert(welded.positions.end(), p, p + 3);
                // Reads a normal for each kept vertex, so the extracted mesh must have as many
                // normals as positions.
                welded.normals.insert(welded.normals.end(), &extracted.normals[v * 3], &extracted.normals[v * 3] + 3);
            }
            remap[v] = it->second;
        }
        // Each index is rewritten and none is dropped, so the triangle count stays the same even
        // if two corners of a triangle fall together.
        for (uint32_t index : extracted.indices)
            welded.indices.push_back(remap[index]);
        mesh.publish(welded);
    }
    statistics.merge += SecondsSince(start);
    statistics.done = 1;
}

void publishTexturedMeshes(const MeshChannels& textured, MeshBuffer& mesh0, MeshBuffer& mesh1,
                           MeshPassStatistics& statistics)
{
    // The buffers are locked one after the other, so a reader may briefly find the new mesh in the
    // first and the old one in the second.
    mesh0.publish(textured);
    mesh1.publish(textured);
    statistics.done = 1;
}

bool ExportMeshX3D(const char* path, const MeshBuffer& mesh, int32_t groupSize, const void* /*extra*/,
                   int32_t /*options*/)
{
    if (path == nullptr || *path == '\0')
        return false;
    MeshChannels data;
    // Works from a private copy, so the buffer's lock is not held while the scene is built and
    // saved.
    mesh.copy(data);
    X3DWriter writer;
    writer.begin(false);
    {
        X3DWriter::Handle shape = writer.beginElement("Shape");
        {
            X3DWriter::Handle material = writer.addMaterial(0.8f, 0.8f, 0.8f);
        }
        // The braces fix the handles' lifetimes: the material's ends before the face set is added,
        // the normals are added while the face set's handle is alive, and all of them are gone
        // before save. Only the sign of groupSize matters here: 1 and 5 both pass 3, while 0 or
        // less passes 0.
        X3DWriter::Handle faces =
            writer.addIndexedFaceSet(data.positions.data(), data.vertexCount(), data.indices.data(),
                                     data.indices.size(), groupSize > 0 ? 3u : 0u);
        if (!data.normals.empty())
        {
            X3DWriter::Handle normals = writer.addNormals(data.normals.data(), data.vertexCount());
        }
    }
    return writer.save(path);
}

void MeshTexturer::setDepthCalibration(const CameraCalibration& calibration, int32_t size, const float parameters[4])
{
    m_Calibration.assign(calibration);
    m_Size = size;
    for (int i = 0; i < 4; ++i)
        m_Parameters[i] = parameters[i];
}

SmartPtr<KitRefCounted> MeshTexturer::prepare(const float /*pose*/[12], const ImageBuffer32& /*metres*/)
{
    return SmartPtr<KitRefCounted>();
}

void MeshTexturer::segmentAndTexture(const MeshChannels& mesh, bool /*keepFloor*/, MeshChannels& out)
{
    // mesh and out must be different objects, since clearing out first would otherwise empty the
    // input.
    out.clear();
    out.append(mesh);
}
}
