#include "Tracking/SLAMMap/ReconstructionMesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>

#include "Tracking/Image/X3DWriter.h"
#include "Tracking/SLAMMap/DepthFusion.h"

namespace VRIX
{
namespace
{
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The cube's corners (x, y, z offsets) and its six tetrahedra about the
// diagonal from corner 0 to corner 6.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int kTetrahedra[6][4] = {{0, 5, 1, 6}, {0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}};

struct Corner
{
    float p[3];
    float d;
    uint32_t voxel;  // the voxel's index in its block
};

// One block's surface being built: a crossing of a voxel edge becomes one
// vertex however many triangles use it; normals are summed, then
// normalised when the block is done.
struct BlockSurface
{
    MeshChannels& out;
    uint64_t firstVertex;
    std::unordered_map<uint64_t, uint32_t> crossings;

    uint32_t crossing(const Corner& a, const Corner& b)
    {
        // A crossing at a voxel of distance 0 is that voxel, whichever edge
        // reaches it.
        const uint32_t lo = b.d == 0 ? b.voxel : std::min(a.voxel, b.voxel);
        const uint32_t hi = b.d == 0 ? b.voxel : std::max(a.voxel, b.voxel);
        const uint64_t key = uint64_t(lo) << 32 | hi;
        const auto [it, fresh] = crossings.emplace(key, static_cast<uint32_t>(out.vertexCount()));
        if (fresh)
        {
            const float t = a.d / (a.d - b.d);
            for (int i = 0; i < 3; ++i)
                out.positions.push_back(a.p[i] + t * (b.p[i] - a.p[i]));
            out.normals.insert(out.normals.end(), {0.0f, 0.0f, 0.0f});
        }
        return it->second;
    }
    // Vertices no triangle kept are dropped, the others' normals made unit.
    void finish(uint64_t firstIndex)
    {
        std::vector<uint32_t> remap(out.vertexCount() - firstVertex, ~0u);
        for (uint64_t i = firstIndex; i < out.indices.size(); ++i)
            remap[out.indices[i] - firstVertex] = 0;
        uint64_t kept = firstVertex;
        for (uint64_t v = firstVertex; v < out.vertexCount(); ++v)
        {
            if (remap[v - firstVertex] == ~0u)
                continue;
            remap[v - firstVertex] = static_cast<uint32_t>(kept);
            const float* n = &out.normals[v * 3];
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int i = 0; i < 3; ++i)
            {
                out.positions[kept * 3 + i] = out.positions[v * 3 + i];
                out.normals[kept * 3 + i] = length > 0 ? n[i] / length : 0.0f;
            }
            ++kept;
        }
        out.positions.resize(kept * 3);
        out.normals.resize(kept * 3);
        for (uint64_t i = firstIndex; i < out.indices.size(); ++i)
            out.indices[i] = remap[out.indices[i] - firstVertex];
    }
};

// Which way the free side lies: towards the corner of the largest distance
// when it is above 0, else away from the most negative one (corners of
// distance 0 lie on the surface and tell nothing).
struct FreeSide
{
    const float* point;
    float sense;
};

FreeSide FreeSideOf(const Corner* const* c)
{
    int most = 0, least = 0;
    for (int i = 1; i < 4; ++i)
    {
        most = c[i]->d > c[most]->d ? i : most;
        least = c[i]->d < c[least]->d ? i : least;
    }
    return c[most]->d > 0 ? FreeSide{c[most]->p, 1.0f} : FreeSide{c[least]->p, -1.0f};
}

// One triangle, turned so its normal faces the positive (free) side.
void EmitTriangle(uint32_t ia, uint32_t ib, uint32_t ic, FreeSide side, BlockSurface& surface)
{
    MeshChannels& out = surface.out;
    if (ia == ib || ib == ic || ia == ic)
        return;
    const float* a = &out.positions[uint64_t(ia) * 3];
    const float* b = &out.positions[uint64_t(ib) * 3];
    const float* c = &out.positions[uint64_t(ic) * 3];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 1e-12f))
        return;  // a degenerate triangle adds nothing
    const float* outside = side.point;
    const bool flip =
        side.sense * (n[0] * (outside[0] - a[0]) + n[1] * (outside[1] - a[1]) + n[2] * (outside[2] - a[2])) < 0;
    for (float& v : n)
        v = flip ? -v : v;
    // Summed unnormalised, so larger triangles weigh more.
    for (uint32_t index : {ia, ib, ic})
        for (int i = 0; i < 3; ++i)
            out.normals[uint64_t(index) * 3 + i] += n[i];
    out.indices.insert(out.indices.end(), {ia, flip ? ic : ib, flip ? ib : ic});
}

void PolygoniseTetrahedron(const Corner* c[4], BlockSurface& surface)
{
    int inside[4], outside[4], ni = 0, no = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (c[i]->d < 0)
            inside[ni++] = i;
        else
            outside[no++] = i;
    }
    if (ni == 0 || no == 0)
        return;
    const FreeSide side = FreeSideOf(c);
    if (ni == 1 || no == 1)
    {
        // One corner alone on its side: a triangle cutting its three edges.
        const bool loneInside = ni == 1;
        const int lone = loneInside ? inside[0] : outside[0];
        const int* others = loneInside ? outside : inside;
        EmitTriangle(surface.crossing(*c[lone], *c[others[0]]), surface.crossing(*c[lone], *c[others[1]]),
                     surface.crossing(*c[lone], *c[others[2]]), side, surface);
        return;
    }
    // Two on each side: a quad over the four crossing edges.
    const uint32_t p0 = surface.crossing(*c[inside[0]], *c[outside[0]]);
    const uint32_t p1 = surface.crossing(*c[inside[0]], *c[outside[1]]);
    const uint32_t p2 = surface.crossing(*c[inside[1]], *c[outside[1]]);
    const uint32_t p3 = surface.crossing(*c[inside[1]], *c[outside[0]]);
    EmitTriangle(p0, p1, p2, side, surface);
    EmitTriangle(p0, p2, p3, side, surface);
}

void ExtractChanged(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                    MeshPassStatistics& statistics)
{
    auto start = std::chrono::steady_clock::now();
    for (const BlockKey& key : changed.changed())
    {
        const VoxelBlock* block = changed.findBlock(key);
        if (block == nullptr)
            continue;
        SmartPtr<MeshChannels> mesh(new MeshChannels());
        ExtractBlockSurface(changed, key, *block, *mesh);
        blocks[key] = mesh;
    }
    statistics.extraction += SecondsSince(start);
    start = std::chrono::steady_clock::now();
    merged.clear();
    for (const auto& [key, mesh] : blocks)
        merged.append(*mesh);
    statistics.merge += SecondsSince(start);
    statistics.triangles = merged.triangleCount();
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
    const uint32_t base = static_cast<uint32_t>(vertexCount());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
    colours.insert(colours.end(), other.colours.begin(), other.colours.end());
    for (uint32_t index : other.indices)
        indices.push_back(index + base);
}

void MeshBuffer::publish(const MeshChannels& data)
{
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
    ++m_Revision;
}

void MeshBuffer::copy(MeshChannels& out, uint64_t* revision) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    out.positions = m_Data.positions;
    out.normals = m_Data.normals;
    out.colours = m_Data.colours;
    out.indices = m_Data.indices;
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
    const int32_t cells = volume.blockSize(), n = cells + 1;
    if (block.voxels == nullptr || block.parameters == nullptr ||
        block.parameters->voxelCount != static_cast<uint64_t>(n) * n * n)
        return;
    const auto index = [&](int32_t i, int32_t j, int32_t k) {
        return static_cast<uint32_t>((static_cast<size_t>(k) * n + j) * n + i);
    };
    BlockSurface surface{out, out.vertexCount(), {}};
    const uint64_t firstIndex = out.indices.size();
    for (int32_t k = 0; k < cells; ++k)
        for (int32_t j = 0; j < cells; ++j)
            for (int32_t i = 0; i < cells; ++i)
            {
                Corner corner[8];
                bool usable = true, negative = false, positive = false;
                for (int c = 0; c < 8 && usable; ++c)
                {
                    corner[c].voxel = index(i + kCorner[c][0], j + kCorner[c][1], k + kCorner[c][2]);
                    const TsdfVoxel& voxel = block.voxels[corner[c].voxel];
                    usable = voxel.weight > 0;
                    corner[c].d = static_cast<float>(voxel.distance) / TsdfVoxel::kScale;
                    negative = negative || voxel.distance < 0;
                    positive = positive || voxel.distance >= 0;
                }
                if (!usable || !negative || !positive)
                    continue;
                for (int c = 0; c < 8; ++c)
                    volume.voxelPosition(key, i + kCorner[c][0], j + kCorner[c][1], k + kCorner[c][2], corner[c].p);
                for (const auto& tetrahedron : kTetrahedra)
                {
                    const Corner* c[4] = {&corner[tetrahedron[0]], &corner[tetrahedron[1]], &corner[tetrahedron[2]],
                                          &corner[tetrahedron[3]]};
                    PolygoniseTetrahedron(c, surface);
                }
            }
    surface.finish(firstIndex);
}

void buildMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
               MeshPassStatistics& statistics)
{
    ExtractChanged(changed, blocks, merged, statistics);
}

void buildSmoothedColouredMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                               int32_t /*smoothingCount*/, const std::vector<KeyframeCacheEntry>& /*keyframes*/,
                               const CameraCalibration& /*colour*/, const CameraCalibration& /*depth*/,
                               MeshPassStatistics& statistics)
{
    ExtractChanged(changed, blocks, merged, statistics);
}

void buildColouredMeshFromKeyframes(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged,
                                    const std::vector<KeyframeCacheEntry>& /*keyframes*/,
                                    const CameraCalibration& /*colour*/, const CameraCalibration& /*depth*/,
                                    MeshPassStatistics& statistics)
{
    ExtractChanged(changed, blocks, merged, statistics);
}

void publishMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics)
{
    mesh.publish(merged);
    statistics.triangles = merged.triangleCount();
    statistics.done = 1;
}

void publishColouredMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics)
{
    publishMesh(merged, mesh, statistics);
}

uint64_t extractFullVolume(const DepthFusionVolume& volume, MeshChannels& out, MeshPassStatistics& statistics,
                           std::atomic<int32_t>* progress, const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    out.clear();
    const uint64_t total = volume.blockCount();
    uint64_t done = 0;
    for (const auto& [key, block] : volume.blocks())
    {
        if (stop.load(std::memory_order_acquire))
            break;
        ExtractBlockSurface(volume, key, block, out);
        ++done;
        if (progress != nullptr)
            progress->store(static_cast<int32_t>(99 * done / total), std::memory_order_relaxed);
    }
    statistics.extraction += SecondsSince(start);
    statistics.triangles = out.triangleCount();
    return done;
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
        std::map<std::tuple<float, float, float>, uint32_t> seen;
        std::vector<uint32_t> remap(extracted.vertexCount());
        for (uint64_t v = 0; v < extracted.vertexCount(); ++v)
        {
            const float* p = &extracted.positions[v * 3];
            const auto [it, fresh] = seen.emplace(std::make_tuple(p[0], p[1], p[2]),
                                                  static_cast<uint32_t>(welded.vertexCount()));
            if (fresh)
            {
                welded.positions.insert(welded.positions.end(), p, p + 3);
                welded.normals.insert(welded.normals.end(), &extracted.normals[v * 3], &extracted.normals[v * 3] + 3);
            }
            remap[v] = it->second;
        }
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
    mesh.copy(data);
    X3DWriter writer;
    writer.begin(false);
    {
        X3DWriter::Handle shape = writer.beginElement("Shape");
        {
            X3DWriter::Handle material = writer.addMaterial(0.8f, 0.8f, 0.8f);
        }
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
    out.clear();
    out.append(mesh);
}
}
