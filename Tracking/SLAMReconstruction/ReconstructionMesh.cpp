/*
 * Carries reconstruction meshes from extraction to their users: it holds the operations on mesh
 * channels, the locked buffer that hands meshes between threads, and the X3D export. An
 * incremental pass goes through buildMesh, which re-extracts the changed blocks and joins the
 * cached ones in merged, and publishMesh, which places the result in a MeshBuffer. A full pass
 * goes through extractFullVolume and buildFinalMesh instead. Extraction works in volume metres,
 * and the volume's pose is applied afterwards to the joined vertices. Readers take copies from the
 * buffer, and its revision tells them whether the contents have changed.
 */
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Image/X3DWriter.h"
#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"

namespace VRIX
{
namespace
{
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Extracts the changed blocks but rebuilds merged from the whole cache, so blocks left alone since
// an earlier pass still appear. The pose goes onto the copies in merged; the cached meshes stay in
// volume metres and can be reused after the pose changes. Times add up over passes, while the
// triangle count is replaced.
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
    for (const auto& [key, mesh] : blocks)
        AppendPosedMesh(*mesh, changed.volumePose(), merged);
    statistics.merge += SecondsSince(start);
    statistics.triangles = merged.triangleCount();
}

// The pose is a 3 x 3 matrix by rows in elements 0 to 8, then the translation in 9 to 11: the new
// y is pose[3..5] times the point plus pose[10]. Normals get the matrix without the translation
// and are not normalised again, so it should be a pure rotation. They are passed over when their
// number differs from the positions'.
void PoseMesh(MeshChannels& mesh, const float pose[12], size_t firstVertex)
{
    float* p = mesh.positions.data();
    float* n = mesh.normals.size() == mesh.positions.size() ? mesh.normals.data() : nullptr;
    for (size_t v = 3 * firstVertex; v + 2 < mesh.positions.size(); v += 3)
    {
        // Copied first, because the loop overwrites the coordinates it still has to read.
        const float q[3] = {p[v], p[v + 1], p[v + 2]};
        for (int r = 0; r < 3; ++r)
            p[v + r] = pose[r * 3] * q[0] + pose[r * 3 + 1] * q[1] + pose[r * 3 + 2] * q[2] + pose[9 + r];
        if (n == nullptr)
            continue;
        const float m[3] = {n[v], n[v + 1], n[v + 2]};
        for (int r = 0; r < 3; ++r)
            n[v + r] = pose[r * 3] * m[0] + pose[r * 3 + 1] * m[1] + pose[r * 3 + 2] * m[2];
    }
}
}

// Attribute 4 has two channels, told apart by the element type: (4, 6) is channel 4 and (4, 5) is
// channel 5. A pair without a slot, such as (4, 1), gives kChannelCount, which callers must test
// before using it as an index.
MeshChannels::Channel MeshChannels::channelAt(int32_t attribute, int32_t elementType)
{
    // The slot (attribute, element type) of each channel, in channel order.
    static const int32_t kSlots[kChannelCount][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 6}, {4, 5}, {5, 1}};
    for (int c = 0; c < kChannelCount; ++c)
        if (kSlots[c][0] == attribute && kSlots[c][1] == elementType)
            return Channel(c);
    return kChannelCount;
}

// Answers false, changing nothing, for a pair without a slot or a channel that exists already. The
// starting revision is nonzero, and clearAll passes over channels whose revision is 0.
bool MeshChannels::createChannel(int32_t attribute, int32_t elementType)
{
    const Channel c = channelAt(attribute, elementType);
    if (c == kChannelCount || hasChannel(c))
        return false;
    visit(c, [](auto& elements) { elements.clear(); });
    revisions[c] = 2;
    return true;
}

void MeshChannels::clearAll()
{
    // Emptied, then touched once more: two raises, as every holder's reset.
    for (int c = 0; c < kChannelCount; ++c)
    {
        visit(Channel(c), [](auto& elements) { elements.clear(); });
        if (revisions[c] != 0)
            revisions[c] += 2;
    }
}

// Beyond clearAll this also drops the link to another mesh's vertices, so a mesh that is to go on
// sharing them must not be emptied this way.
void MeshChannels::clear()
{
    clearAll();
    sharedVertices = nullptr;
}

// Adds the other mesh behind this one, shifting its indices: with 100 vertices here, its index 3
// becomes 103. The base must be read before the positions grow. Channels are joined as they stand,
// without padding, so both meshes need the same per-vertex channels to stay aligned. The other
// mesh must not be this one, since growing an array invalidates the iterators being read.
void MeshChannels::append(const MeshChannels& other)
{
    const uint32_t base = static_cast<uint32_t>(vertexCount());
    const std::vector<float>& p = other.vertexPositions();
    const std::vector<float>& n = other.vertexNormals();
    positions.insert(positions.end(), p.begin(), p.end());
    normals.insert(normals.end(), n.begin(), n.end());
    colours.insert(colours.end(), other.colours.begin(), other.colours.end());
    textureCoordinates.insert(textureCoordinates.end(), other.textureCoordinates.begin(),
                              other.textureCoordinates.end());
    for (uint32_t index : other.indices)
        indices.push_back(index + base);
    for (Channel c : {kPositions, kNormals, kColours, kTextureCoordinates, kIndices})
        raise(c);
}

// Vertices are read through the accessors and the link is dropped, so the copy holds its own
// arrays even when the source shares another mesh's. Revisions are taken over from the source, not
// raised.
void MeshChannels::copyContents(const MeshChannels& other)
{
    if (&other == this)
        return;
    positions = other.vertexPositions();
    normals = other.vertexNormals();
    colours = other.colours;
    textureCoordinates = other.textureCoordinates;
    indices = other.indices;
    shortIndices = other.shortIndices;
    faceNormals = other.faceNormals;
    sharedVertices = nullptr;
    std::copy(other.revisions, other.revisions + kChannelCount, revisions);
}

// The outputs are emptied before they are resized, so an empty channel or a failed resize leaves
// an empty array and no stale data. A null second table empties the second index list.
void CopyOutMesh(const MeshChannels& table, const MeshChannels* second, KitMesh& out)
{
    const std::vector<float>& p = table.vertexPositions();
    const std::vector<float>& n = table.vertexNormals();
    auto copyPoints = [](const std::vector<float>& from, KitVector<Point3F>& to) {
        to.truncate(0);
        // An empty channel leaves no storage to copy into.
        if (from.size() < 3 || !to.resize(from.size() / 3))
            return;
        // A bytewise copy, which relies on Point3F being exactly three packed floats; floats
        // beyond a multiple of three are dropped.
        std::memcpy(static_cast<void*>(to.data()), from.data(), to.size() * sizeof(Point3F));
    };
    auto copyIndices = [](const MeshChannels* from, KitVector<int32_t>& to) {
        to.truncate(0);
        if (from == nullptr)
            return;
        // The 32-bit indices win when there are some; otherwise the short ones are widened.
        if (!from->indices.empty())
        {
            if (to.resize(from->indices.size()))
                for (uint64_t i = 0; i < to.size(); ++i)
                    to[i] = static_cast<int32_t>(from->indices[i]);
        }
        else if (to.resize(from->shortIndices.size()))
            for (uint64_t i = 0; i < to.size(); ++i)
                to[i] = from->shortIndices[i];
    };
    copyPoints(p, out.vertices);
    copyPoints(n, out.normals);
    copyIndices(&table, out.indices);
    copyIndices(second, out.secondIndices);
}

// Two index lists over one set of vertices: the second table borrows the vertices of the first and
// has just an index channel of its own. The first table must therefore stay in place as long as
// the second uses it.
MeshPiece::MeshPiece() : mainChannels(new MeshChannels()), indexChannels(new MeshChannels())
{
    for (const auto& [attribute, type] : {std::pair{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 6}})
        mainChannels->createChannel(attribute, type);
    indexChannels->shareVertices(mainChannels.get());
    indexChannels->createChannel(4, 6);
}

// Empties the channels one by one instead of calling MeshChannels::clear on the tables, which
// would cut the vertex link made in the constructor. Raising the revisions afterwards lets a
// holder notice the change.
void MeshPiece::clear()
{
    MeshChannels& main = *mainChannels;
    main.channel<MeshChannels::kPositions>().clear();
    main.channel<MeshChannels::kNormals>().clear();
    main.channel<MeshChannels::kTextureCoordinates>().clear();
    main.channel<MeshChannels::kColours>().clear();
    main.channel<MeshChannels::kIndices>().clear();
    indexChannels->channel<MeshChannels::kIndices>().clear();
    for (MeshChannels::Channel c : {MeshChannels::kPositions, MeshChannels::kNormals, MeshChannels::kTextureCoordinates,
                                    MeshChannels::kColours, MeshChannels::kIndices})
        main.raise(c);
    indexChannels->raise(MeshChannels::kIndices);
    scale = 1.0f;
    object.reset();
    id = -1;
}

// Splits a triangle into four at the middle of its sides. Neighbours share the new vertex on a
// common side, so no cracks open: two triangles on 4 vertices have 5 sides and become eight
// triangles on 9 vertices.
void MeshChannels::subdivide()
{
    // Edges keyed by both ends in 64 bits, so meshes past 65,536 vertices
    // keep their edges apart; hashed, so a pass is linear in the triangles.
    std::unordered_map<uint64_t, uint32_t> midpoints;
    midpoints.reserve(indices.size());
    // Room for the worst case, one new vertex of three floats per index, when no side is shared.
    positions.reserve(positions.size() + indices.size() * 3);
    // Decided before a midpoint is added, while both sizes still describe the original vertices.
    const bool withNormals = normals.size() == positions.size();
    if (withNormals)
        normals.reserve(positions.capacity());
    const uint64_t vertices = positions.size() / 3;
    auto midpoint = [&](uint32_t j, uint32_t k) {
        // The smaller index goes in the high half, so side (7, 3) and side (3, 7) find the same
        // midpoint.
        const uint64_t key = (static_cast<uint64_t>(std::min(j, k)) << 32) | std::max(j, k);
        const auto [it, fresh] = midpoints.emplace(key, static_cast<uint32_t>(positions.size() / 3));
        if (fresh)
        {
            for (int c = 0; c < 3; ++c)
                positions.push_back((positions[3 * size_t(j) + c] + positions[3 * size_t(k) + c]) * 0.5f);
            // The plain average of the two normals, shorter than unit length where they differ in
            // direction.
            if (withNormals)
                for (int c = 0; c < 3; ++c)
                    normals.push_back((normals[3 * size_t(j) + c] + normals[3 * size_t(k) + c]) * 0.5f);
        }
        return it->second;
    };
    std::vector<uint32_t> emitted;
    emitted.reserve(indices.size() * 4);
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // A triangle naming a vertex beyond the original ones is left out of the result.
        if (a >= vertices || b >= vertices || c >= vertices)
            continue;
        const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        // Three corner triangles and the middle one, in the winding of the original.
        emitted.insert(emitted.end(), {a, ab, ca, ab, bc, ca, ab, b, bc, bc, c, ca});
    }
    indices.swap(emitted);
    for (Channel c : {kPositions, kNormals, kIndices})
        raise(c);
}

// Sizes the result in a first pass and fills it in a second. Null and empty meshes are skipped in
// both, and the two tests must agree or the offsets would run past the arrays. An empty list
// leaves out as it was. The result must not itself be in the list, because it is overwritten
// before the sources are read.
void MeshChannels::mergeList(const std::vector<const MeshChannels*>& meshes, MeshChannels& out)
{
    if (meshes.empty())
        return;
    size_t V = 0, I = 0;
    for (const MeshChannels* mesh : meshes)
        if (mesh != nullptr && mesh->vertexCount() != 0)
        {
            V += mesh->vertexCount();
            I += mesh->indices.size();
        }
    out.sharedVertices = nullptr;
    // Zero filling lets a mesh without matching normals or colours keep its place: its vertices
    // get zeros, and those of later meshes still line up.
    out.positions.assign(V * 3, 0.0f);
    out.normals.assign(V * 3, 0.0f);
    out.colours.assign(V * 3, 0);
    out.indices.assign(I, 0);
    size_t v = 0, i = 0;
    for (const MeshChannels* mesh : meshes)
    {
        if (mesh == nullptr || mesh->vertexCount() == 0)
            continue;
        const std::vector<float>& p = mesh->vertexPositions();
        const std::vector<float>& n = mesh->vertexNormals();
        const size_t count = p.size() / 3;
        std::copy(p.begin(), p.begin() + count * 3, out.positions.begin() + v * 3);
        if (n.size() == p.size())
            std::copy(n.begin(), n.end(), out.normals.begin() + v * 3);
        if (mesh->colours.size() == count * 3)
            std::copy(mesh->colours.begin(), mesh->colours.end(), out.colours.begin() + v * 3);
        // After a first mesh of 4 vertices, index 2 of the second becomes 6.
        for (uint32_t index : mesh->indices)
            out.indices[i++] = index + static_cast<uint32_t>(v);
        v += count;
    }
    for (Channel c : {kPositions, kNormals, kColours, kIndices})
        out.raise(c);
}

MeshBuffer::MeshBuffer(int32_t id, uint8_t flag)
    : m_Id(id),
      m_Flag(flag),
      m_Triangles(new MeshChannels()), m_Lines(new MeshChannels())
{
    reset();
}

// Sets the revision back to 0, where clear raises it. It takes no lock, so the caller must keep
// other threads away from the buffer meanwhile.
void MeshBuffer::reset()
{
    m_Revision = 0;
    for (int32_t& counter : m_Counters)
        counter = 0;
    m_Triangles->clearAll();
    m_Lines->clearAll();
    m_Weight = 1.0f;
    m_Indices.truncate(0);
}

// The long copy is made before the lock is taken, and readers wait just for the swaps. The
// replaced arrays end up in copied, which was declared before the guard and so is destroyed after
// the lock is released.
void MeshBuffer::publish(const MeshChannels& data)
{
    MeshChannels copied;
    copied.copyContents(data);
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Triangles->positions.swap(copied.positions);
    m_Triangles->normals.swap(copied.normals);
    m_Triangles->colours.swap(copied.colours);
    m_Triangles->textureCoordinates.swap(copied.textureCoordinates);
    m_Triangles->indices.swap(copied.indices);
    for (MeshChannels::Channel c : {MeshChannels::kPositions, MeshChannels::kNormals, MeshChannels::kColours,
                                    MeshChannels::kTextureCoordinates, MeshChannels::kIndices})
        m_Triangles->raise(c);
    ++m_Revision;
}

void MeshBuffer::clear()
{
    // The arrays leave under the lock and are freed after it.
    MeshChannels emptied, lines;
    std::vector<MeshBufferEntry> entries;
    KitVector<LabelledPoint> points;
    // The guard is declared last and therefore destroyed first, so the locals above release the
    // old arrays outside the lock.
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Points.swap(points);
    for (auto [table, into] : {std::pair{m_Triangles.get(), &emptied}, {m_Lines.get(), &lines}})
    {
        table->positions.swap(into->positions);
        table->normals.swap(into->normals);
        table->colours.swap(into->colours);
        table->textureCoordinates.swap(into->textureCoordinates);
        table->indices.swap(into->indices);
        table->shortIndices.swap(into->shortIndices);
        table->faceNormals.swap(into->faceNormals);
        // The arrays are empty after the swap; this call is there to raise the revisions.
        table->clearAll();
    }
    m_Entries.swap(entries);
    m_ColourGain = 1.0f;
    ++m_Revision;
}

// The revision is read under the same lock as the mesh, so the two belong together. Calling
// revision separately could return the number of a later publication.
void MeshBuffer::copy(MeshChannels& out, uint64_t* revision) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    out.copyContents(*m_Triangles);
    if (revision != nullptr)
        *revision = m_Revision;
}

void MeshBuffer::read(MeshBufferContents& out) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    out.triangles->copyContents(*m_Triangles);
    out.lines->copyContents(*m_Lines);
    // Clearing before the resize gives new entries to copy into, instead of reusing the tables of
    // an earlier read.
    out.entries.clear();
    out.entries.resize(m_Entries.size());
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        out.entries[i].triangles->copyContents(*m_Entries[i].triangles);
        out.entries[i].lines->copyContents(*m_Entries[i].lines);
        out.entries[i].factor = m_Entries[i].factor;
        out.entries[i].texture = m_Entries[i].texture;
        out.entries[i].keyframeIndex = m_Entries[i].keyframeIndex;
        std::copy(std::begin(m_Entries[i].box), std::end(m_Entries[i].box), out.entries[i].box);
        out.entries[i].id = m_Entries[i].id;
    }
    out.box = m_Box;
    out.colourGain = m_ColourGain;
    out.revision = m_Revision;
}

uint64_t MeshBuffer::revision() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Revision;
}

uint64_t MeshBuffer::vertexCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Triangles->vertexCount();
}

ReconstructionMeshSet::ReconstructionMeshSet()
{
    addMesh(new MeshBuffer(2, 1));
    addMesh(new MeshBuffer(3, 0));
}

SmartPtr<MeshBuffer> ReconstructionMeshSet::meshAt(int32_t index) const
{
    // A negative index is caught before the cast, which would turn -1 into 4294967295.
    return index >= 0 ? mesh(static_cast<uint32_t>(index)) : SmartPtr<MeshBuffer>();
}

// The buffers are locked one after another, so a reader may find one emptied and the next still
// full.
void ReconstructionMeshSet::clearMeshes()
{
    for (int32_t i = 0; i < meshCount(); ++i)
        mesh(static_cast<uint32_t>(i))->clear();
}

bool ReconstructionMeshSet::update(SLAMMap&)
{
    return true;
}

// Empties the buffers through clear, so their revisions go on rising and a reader comparing
// numbers sees the change.
bool ReconstructionMeshSet::reset()
{
    clearMeshes();
    return true;
}

// Appends the surface of one block to out in the posed frame, leaving out untouched if the block
// has no voxels or its key is beyond the limit. With a minimum weight of 0, a cell needs a
// positive weight at its eight corners. The cell cache is local, so the call shares no scratch
// storage with others.
void ExtractBlockSurface(const DepthFusionVolume& volume, const BlockKey& key, const VoxelBlock& block,
                         MeshChannels& out)
{
    if (block.voxels == nullptr || block.parameters == nullptr || !BlockKeyWithinLimit(key))
        return;
    MarchingCubesCellCache cache;
    MeshChannels local;
    const VoxelGridParameters& g = *block.parameters;
    const int32_t origin[3] = {key.x * g.cells[0], key.y * g.cells[1], key.z * g.cells[2]};
    ExtractBlockMesh(cache, block, local.positions, local.indices, 0, 0.0f, origin);
    ComputeVertexNormals(local);
    AppendPosedMesh(local, volume.volumePose(), out);
}

void AppendPosedMesh(const MeshChannels& mesh, const float pose[12], MeshChannels& out)
{
    // Counted before the append, so that vertices already in out are not posed a second time.
    const size_t first = out.vertexCount();
    out.append(mesh);
    PoseMesh(out, pose, first);
}

void buildMesh(const DepthFusionVolume& changed, BlockMeshCache& blocks, MeshChannels& merged, MeshingTables& tables,
               const DepthFusionSettings& settings, MeshPassStatistics& statistics)
{
    ExtractChanged(changed, blocks, merged, tables, settings, statistics);
}

void publishMesh(const MeshChannels& merged, MeshBuffer& mesh, MeshPassStatistics& statistics)
{
    mesh.publish(merged);
    statistics.triangles = merged.triangleCount();
    statistics.done = 1;
}

uint64_t extractFullVolume(const DepthFusionVolume& volume, MeshChannels& out, MeshingTables& tables,
                           int32_t minimumWeight, MeshPassStatistics& statistics, std::atomic<int32_t>* progress,
                           const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    // When the stop flag ends the extraction, out is empty: posing is skipped, and the count
    // recorded and returned is 0. The time spent is added in either case.
    if (ExtractSurfaceMesh(volume, minimumWeight, out, tables.surface, &stop, progress))
        PoseMesh(out, volume.volumePose(), 0);
    statistics.extraction += SecondsSince(start);
    statistics.triangles = out.triangleCount();
    return out.triangleCount();
}

// Welding compares coordinates exactly, so vertices a rounding step apart stay separate. It needs
// a normal for each vertex, since they are read without a check. The welded mesh carries
// positions, normals and indices, and triangles are kept even if two of their corners fall
// together.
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
            // The number offered is the next free vertex; if the position is known, emplace keeps
            // the old one. When vertices 0 and 5 coincide, remap[5] equals remap[0].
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


namespace
{
// The colours (min(1, byte x gain / 255)), normals and flipped texture
// coordinates of a table into the writer's current face set.
void WriteFaceSetChannels(X3DWriter& writer, TiXmlElement* faces, const MeshChannels& table, float gain)
{
    const uint64_t vertices = table.vertexCount();
    if (!table.colours.empty())
    {
        writer.setAttribute(faces, "colorPerVertex", "true");
        std::vector<float> colours(table.colours.size());
        // Byte 100 at gain 1 becomes about 0.39; byte 200 at gain 1.5 would be 1.18 and is held at
        // 1.
        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = std::min(1.0f, static_cast<float>(table.colours[i]) * gain / 255.0f);
        X3DWriter::Handle colour = writer.addColors(colours.data(), colours.size() / 3);
    }
    const std::vector<float>& normals = table.vertexNormals();
    if (!normals.empty())
    {
        X3DWriter::Handle normal = writer.addNormals(normals.data(), std::min<uint64_t>(normals.size() / 3, vertices));
    }
    if (!table.textureCoordinates.empty())
    {
        std::vector<float> flipped(table.textureCoordinates);
        // Every second float, starting at index 1, is the vertical coordinate: 0.25 becomes 0.75.
        // The work is done on a copy, so the table keeps its own values.
        for (size_t i = 1; i < flipped.size(); i += 2)
            flipped[i] = 1.0f - flipped[i];
        X3DWriter::Handle coordinates = writer.addTextureCoordinates(flipped.data(), flipped.size() / 2);
    }
}

// The texture written as a PNG; nothing for a format that is not grey or
// RGB565. A failed write is not reported.
void WriteTexturePng(const SharedImage& texture, const StoragePath& file)
{
    const KitSize size = texture.size();
    if (texture.pixels() == nullptr || size.width <= 0 || size.height <= 0)
        return;
    if (texture.format() == kPixelFormatRGB565)
    {
        ImageBuffer16 copy;
        // The stride is in bytes and the copy counts 16-bit pixels, hence the halving: 1280 bytes
        // are 640 pixels.
        copy.copyFrom(reinterpret_cast<const uint16_t*>(texture.pixels()), size,
                      KitSize{texture.stride() / 2, size.height}, 16);
        copy.setRequestedFormat(kPixelFormatRGB565);
        savePng(file, copy);
    }
    else if (texture.format() == kPixelFormatGrayscale)
    {
        ImageBuffer copy;
        copy.copyFrom(texture.pixels(), size, KitSize{texture.stride(), size.height}, 16);
        copy.setRequestedFormat(kPixelFormatGrayscale);
        savePng(file, copy);
    }
}
}

// Works on a copy of the contents, so the buffer is not locked while files are written. Entries
// are written as a shape apiece with their own gain; the buffer's main triangles are used only
// when there are no entries.
void WriteReconstructionShapes(X3DWriter& writer, const StoragePath& path, const MeshBuffer& mesh)
{
    MeshBufferContents contents;
    mesh.read(contents);
    KitString directory;
    path.getDirectory(directory, true);
    for (size_t i = 0; i < contents.entries.size(); ++i)
    {
        const MeshBufferEntry& entry = contents.entries[i];
        const MeshChannels& table = *entry.triangles;
        X3DWriter::Handle shape = writer.beginElement("Shape");
        if (entry.texture)
        {
            char name[32];
            // At least three digits, so entry 7 gives k007.png. The number is the entry's place in
            // the list, which leaves gaps where entries have no texture.
            std::snprintf(name, sizeof name, "k%.3lu.png", static_cast<unsigned long>(i));
            KitString file = directory;
            // The name is appended without a separator, so the directory must already end in one.
            // The X3D text refers to the bare name, so the images have to stay beside the
            // document.
            file.append(name);
            WriteTexturePng(*entry.texture, StoragePath(file, path.getStorageType()));
            X3DWriter::Handle appearance = writer.addImageTexture(name);
        }
        const std::vector<float>& positions = table.vertexPositions();
        X3DWriter::Handle faces = writer.addIndexedFaceSet(positions.data(), positions.size() / 3,
                                                           table.indices.data(), table.indices.size(), 3);
        WriteFaceSetChannels(writer, faces.element(), table, entry.factor);
    }
    if (!contents.entries.empty())
        return;
    const MeshChannels& table = *contents.triangles;
    X3DWriter::Handle shape = writer.beginElement("Shape");
    const std::vector<float>& positions = table.vertexPositions();
    // Generic over the index type, as the short and the 32-bit list go through the same steps.
    auto faceSet = [&](const auto& indices) {
        X3DWriter::Handle faces =
            writer.addIndexedFaceSet(positions.data(), positions.size() / 3, indices.data(), indices.size(), 3);
        WriteFaceSetChannels(writer, faces.element(), table, contents.colourGain);
    };
    // Short indices come first here, the reverse of CopyOutMesh. With both lists empty the shape
    // gets no face set.
    if (!table.shortIndices.empty())
        faceSet(table.shortIndices);
    else if (!table.indices.empty())
        faceSet(table.indices);
}

int32_t ExportMeshX3D(const StoragePath& path, const MeshBuffer* mesh)
{
    if (mesh == nullptr)
        return 0;
    KitString directory;
    path.getDirectory(directory, false);
    // The directory must exist before the shapes are written, because their textures are saved
    // along the way, ahead of the document itself.
    if (!directory.empty())
        StorageManager::instance().makeDirectory(StoragePath(directory, path.getStorageType()));
    X3DWriter writer;
    writer.begin(false);
    {
        X3DWriter::Handle choice = writer.beginElement("Switch");
        // A Switch shows the child that whichChoice numbers, so 0 selects the Group below; at
        // X3D's default of -1 nothing would be drawn.
        writer.setIntAttribute(choice.element(), "whichChoice", 0);
        X3DWriter::Handle group = writer.beginElement("Group");
        WriteReconstructionShapes(writer, path, *mesh);
    }
    // Saved after the inner scope has destroyed the element handles.
    writer.save(path.path().c_str());
    return 1;
}
}
