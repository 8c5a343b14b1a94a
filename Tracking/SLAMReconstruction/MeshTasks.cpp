// The mesh builder's tasks: extraction (plain, refined, textured, the
// textured full rebuild) and publication into mesh buffers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeImages.h"
#include "Tracking/SLAMReconstruction/Texturing/MeshTexturer.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureBaker.h"

namespace VRIX
{
namespace
{
// A keyframe's index in set.keyframes and its rank, lower being better: 0 when the part's mean
// normal points straight at the camera, 1 when seen edge-on, 2 when it points away. The index
// holds only while the set stays locked.
struct KeyframeScore
{
    uint64_t keyframe;
    float score;
};

float ColourDot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The unit vector from a to b; zero when they coincide.
void ColourUnitTowards(const float a[3], const float b[3], float out[3])
{
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float length = std::sqrt(ColourDot(d, d));
    for (int c = 0; c < 3; ++c)
        out[c] = length > 0.0f ? d[c] / length : 0.0f;
}

// The stored depth at the truncated position, a NaN kept as it is (so it
// fails every comparison, where ReadDepth's 0 would pass a loose one).
bool ReadRawDepth(const SharedImage& image, const float pixel[2], float& depth)
{
    // A negative index marks a position outside the image. depth is then left unwritten, so
    // callers test the result before they look at it.
    const int32_t px = texturing::PixelIndex(pixel[0], image.width());
    const int32_t py = texturing::PixelIndex(pixel[1], image.height());
    if (px < 0 || py < 0)
        return false;
    // The stride is in bytes and a depth takes four: pixel (3, 2) with stride 2560 lies at 2 *
    // 2560 + 12 = 5132. The 64-bit products keep large images from overflowing, and memcpy needs
    // no float alignment of the rows.
    std::memcpy(&depth, image.pixels() + static_cast<int64_t>(py) * image.stride() + 4 * static_cast<int64_t>(px), 4);
    return true;
}

// A keyframe that may colour the part: RGB565 colour, a float depth image,
// every box corner in front and inside both images, the box centre at its
// measured depth (NaN depth fails).
bool SeesPart(const KeyframeTexture& keyframe, const float low[3], const float high[3], const float centre[3],
              float margin, const CameraCalibration& colour, const CameraCalibration& depth)
{
    using namespace texturing;
    // Must come first: the depth image is dereferenced below, and ColourBlockMesh reads both
    // images of every keyframe that passes without testing them again.
    if (keyframe.hasImages == 0 || !IsRGB565(keyframe.colour.get()) || !IsDepthFloat(keyframe.depth.get()))
        return false;
    float colourPixel[2], depthPixel[2], z;
    // The three bits of corner choose low or high per axis, so corner 5 (binary 101) is high x,
    // low y, high z. One corner out of view rejects the keyframe for the whole part.
    for (int corner = 0; corner < 8; ++corner)
    {
        const float p[3] = {corner & 1 ? high[0] : low[0], corner & 2 ? high[1] : low[1],
                            corner & 4 ? high[2] : low[2]};
        if (!isInFront(p, keyframe.inversePose) || !ProjectToKeyframe(p, keyframe, colour, depth, colourPixel, depthPixel, z))
            return false;
    }
    float D;
    if (!ProjectToKeyframe(centre, keyframe, colour, depth, colourPixel, depthPixel, z) ||
        !ReadRawDepth(*keyframe.depth, depthPixel, D))
        return false;
    // The band grows with distance: z = 2 and margin 0.1 accept measured depths from 1.6 to 2.4.
    // It is wide because one centre point stands for the whole box; ColourBlockMesh tests each
    // vertex more tightly later.
    return z - 2.0f * margin * z <= D && D <= z + 2.0f * margin * z;
}
}

// Works in three passes: moves the vertices and normals by pose while gathering the part's box and
// mean normal, ranks the keyframes that see the whole box, then averages for each vertex the
// samples of the best ones. The mesh's own positions and normals are not changed. pose holds a
// row-major 3x3 rotation in 0 to 8 and a translation in 9 to 11.
void ColourBlockMesh(const KeyframeTextureSet& set, MeshChannels& mesh, const float pose[12],
                     const CameraCalibration& colour, const CameraCalibration& depth,
                     const MeshColourSettings& settings)
{
    using namespace texturing;
    // Held to the end, since references into set.keyframes and their images are used in every pass
    // below.
    KitLockGuard<KitMutex> guard(set.lock);
    // With no keyframes or no vertices the function returns before the colour channel is touched
    // or raised, so earlier colours stay.
    const uint64_t vertices = mesh.positions.size() / 3;
    if (set.keyframes.empty() || vertices == 0)
        return;
    // Normals count only when there is one for each position. Otherwise they stay zero, every
    // candidate scores 1, and the angle test below compares 0 with cosMax.
    const bool withNormals = mesh.normals.size() == mesh.positions.size();
    // World positions and normals, the part's box and its mean normal.
    std::vector<float> world(3 * vertices), normals(3 * vertices, 0.0f);
    // The bounds start inside out so that the first vertex sets both of them.
    float low[3] = {1e10f, 1e10f, 1e10f}, high[3] = {-1e10f, -1e10f, -1e10f}, mean[3] = {0, 0, 0};
    for (uint64_t v = 0; v < vertices; ++v)
    {
        const float* q = &mesh.positions[3 * v];
        for (int r = 0; r < 3; ++r)
        {
            float& p = world[3 * v + r];
            p = pose[r * 3] * q[0] + pose[r * 3 + 1] * q[1] + pose[r * 3 + 2] * q[2] + pose[9 + r];
            low[r] = std::min(low[r], p);
            high[r] = std::max(high[r], p);
        }
        if (withNormals)
        {
            const float* m = &mesh.normals[3 * v];
            for (int r = 0; r < 3; ++r)
            {
                // Rotation only: a normal is a direction, so the translation in pose[9..11] must
                // not be added.
                normals[3 * v + r] = pose[r * 3] * m[0] + pose[r * 3 + 1] * m[1] + pose[r * 3 + 2] * m[2];
                mean[r] += normals[3 * v + r];
            }
        }
    }
    // Opposing normals can cancel to a zero mean. It is then left at zero instead of being divided
    // into NaN, which would break the ordering that std::sort relies on.
    const float meanLength = std::sqrt(ColourDot(mean, mean));
    if (meanLength * meanLength > 0.0f)
        for (float& c : mean)
            c /= meanLength;
    const float centre[3] = {(low[0] + high[0]) * 0.5f, (low[1] + high[1]) * 0.5f, (low[2] + high[2]) * 0.5f};
    const float diagonal[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    // The part's size widens the depth band that SeesPart allows: a box of 0.3 by 0.4 by 0 has
    // diagonal 0.5, which wins over a tolerance of 0.05. The tolerance is the floor for tiny or
    // single-point parts.
    const float margin = std::max(std::sqrt(ColourDot(diagonal, diagonal)), settings.depthTolerance);
    // Comparing cosines saves an acos per sample. A larger angle gives a smaller cosine, so the
    // test below keeps values at or above this one.
    const float cosMax = std::cos(settings.maxViewAngle * kDegrees);
    // The keyframes, best first.
    std::vector<KeyframeScore> candidates;
    candidates.reserve(set.keyframes.size());
    for (uint64_t k = 0; k < set.keyframes.size(); ++k)
    {
        const KeyframeTexture& keyframe = set.keyframes[k];
        if (!SeesPart(keyframe, low, high, centre, margin, colour, depth))
            continue;
        float towards[3];
        ColourUnitTowards(centre, keyframe.centre(), towards);
        // The mean normal and the direction to the camera are both unit length or zero, so the
        // score runs from 0 to 2.
        candidates.push_back({k, 1.0f - ColourDot(mean, towards)});
    }
    // std::sort does not keep the order of equal scores, so when the limit below cuts through a
    // tie, which keyframe survives is not fixed.
    std::sort(candidates.begin(), candidates.end(),
              [](const KeyframeScore& a, const KeyframeScore& b) { return a.score < b.score; });
    // A negative most counts as none.
    candidates.resize(std::min<uint64_t>(candidates.size(), static_cast<uint64_t>(std::max(settings.maxKeyframes, 0))));
    // Each kept keyframe's unoccluded, squarely seen samples summed.
    std::vector<float> sums(3 * vertices, 0.0f), weights(vertices, 0.0f);
    // From here the ranking no longer matters: every kept keyframe adds its samples with the same
    // weight of 1.
    for (const KeyframeScore& candidate : candidates)
    {
        const KeyframeTexture& keyframe = set.keyframes[candidate.keyframe];
        for (uint64_t v = 0; v < vertices; ++v)
        {
            const float* p = &world[3 * v];
            float colourPixel[2], depthPixel[2], z, D;
            // Occlusion test for a single vertex. At z = 3 with a tolerance of 0.02 the measured
            // depth must lie between 2.94 and 3.06; a smaller one means something nearer covers
            // the vertex. Negating the whole range test makes a NaN depth skip the sample too.
            if (!ProjectToKeyframe(p, keyframe, colour, depth, colourPixel, depthPixel, z) ||
                !ReadRawDepth(*keyframe.depth, depthPixel, D) ||
                !(z - settings.depthTolerance * z <= D && D <= z + settings.depthTolerance * z))
                continue;
            float towards[3];
            ColourUnitTowards(p, keyframe.centre(), towards);
            // Written as a negated >= so that a NaN dot product is skipped like a view that is too
            // slanted.
            if (!(ColourDot(towards, &normals[3 * v]) >= cosMax))
                continue;
            uint16_t value;
            if (!Read565(*keyframe.colour, colourPixel[0], colourPixel[1], value))
                continue;
            // Red and blue have five bits and green six, hence 31 and 63 as divisors. For example
            // 0xF81F unpacks to 31, 0, 31 and adds 1, 0, 1.
            sums[3 * v] += static_cast<float>(value >> 11) / 31.0f;
            sums[3 * v + 1] += static_cast<float>((value >> 5) & 63) / 63.0f;
            sums[3 * v + 2] += static_cast<float>(value & 31) / 31.0f;
            weights[v] += 1.0f;
        }
    }
    std::vector<uint8_t>& out = mesh.channel<MeshChannels::kColours>();
    // Light grey is the fallback for vertices that no kept keyframe sampled; the loop below
    // overwrites the others.
    out.assign(3 * vertices, 200);
    // The weight test also keeps the division from being 0 / 0. Two red samples of 1.0 and 0.5
    // give 255 * 1.5 / 2 = 191.25, stored as 191; the min keeps rounding from going past what a
    // byte holds.
    for (uint64_t v = 0; v < vertices; ++v)
        if (weights[v] > 0.0f)
            for (int c = 0; c < 3; ++c)
                out[3 * v + c] = static_cast<uint8_t>(std::min(255.0f, 255.0f * sums[3 * v + c] / weights[v]));
    mesh.raise(MeshChannels::kColours);
}

namespace
{
// Times consecutive stages: one clock reading both ends a lap and starts the next, so no time is
// lost between laps. The steady clock is not moved by changes to the system time.
class Stopwatch
{
public:
    Stopwatch() : m_Start(std::chrono::steady_clock::now()) {}
    // Seconds since the start, then starts again.
    double lap()
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - m_Start).count();
        m_Start = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point m_Start;
};

// Relaxed order makes each field whole on its own but gives no order between fields, so a reader
// cannot take one field's value as proof that another has arrived.
template<class T>
void Put(std::atomic<T>& field, T value)
{
    field.store(value, std::memory_order_relaxed);
}

// A separate load and store, not one atomic step: the sum is right as long as a single thread at a
// time writes the field.
template<class T>
void Add(std::atomic<T>& field, T value)
{
    field.store(field.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
}

// Converts the volume's minimum and maximum corners to centre and half extents: 1 and 4 on an axis
// become 2.5 and 1.5.
MeshBox BoxOf(const DepthFusionVolume& volume)
{
    MeshBox box;
    const float* low = volume.boxMinimum();
    const float* high = volume.boxMaximum();
    for (int c = 0; c < 3; ++c)
    {
        box.centre[c] = (low[c] + high[c]) * 0.5f;
        box.halfExtents[c] = (high[c] - low[c]) * 0.5f;
    }
    return box;
}

// The changed blocks' meshes (seams merged when set) into the cache.
void ExtractChangedBlocks(const DepthFusionVolume& volume, BlockMeshCache& blocks, MeshingTables& tables,
                          const DepthFusionSettings& settings)
{
    ExtractBlockMeshes(volume, volume.changed(), blocks, settings.meshMinimumWeight, tables.cells);
    // Runs second because it works on the meshes that the extraction has just put into the cache.
    if (settings.mergeSeams != 0)
        MergeSeamNormals(volume, volume.changed(), blocks, tables.seams);
}

}

// Rebuilds out from every cached block, not just the changed ones, so its cost follows the size of
// the whole map. The volume's pose is applied here and the cached meshes stay unposed. Each cache
// entry must be non-null, as it is dereferenced untested.
void MergeCachedBlocks(const DepthFusionVolume& volume, const BlockMeshCache& blocks, MeshChannels& out)
{
    out.clear();
    for (const auto& [key, mesh] : blocks)
        AppendPosedMesh(*mesh, volume.volumePose(), out);
}

bool MeshBuilderThread::extractMesh(const DepthFusionVolume& volume, BlockMeshCache& blocks, MeshChannels& out,
                                    MeshingTables& tables, const DepthFusionSettings& settings, MeshTaskStats& stats)
{
    // Cleared before the other fields are rewritten and set again at the end, so a 0 marks figures
    // that are still being filled in.
    Put(stats.valid, uint8_t{0});
    Stopwatch watch;
    ExtractChangedBlocks(volume, blocks, tables, settings);
    Put(stats.blockExtraction, watch.lap());
    MergeCachedBlocks(volume, blocks, out);
    Put(stats.merge, watch.lap());
    Put(stats.mergedTriangles, static_cast<int32_t>(out.triangleCount()));
    Put(stats.valid, uint8_t{1});
    return true;
}

namespace
{
// The changed blocks extracted, each subdivided the given rounds and
// coloured from the keyframes, then every cached block merged into out.
void ColourChangedBlocks(const DepthFusionVolume& volume, KeyframeTextureSet& keyframes, BlockMeshCache& blocks,
                         MeshChannels& out, MeshingTables& tables, const CameraCalibration& colour,
                         const CameraCalibration& depth, const DepthFusionSettings& settings, uint32_t rounds,
                         MeshTaskStats& stats)
{
    Put(stats.valid, uint8_t{0});
    Stopwatch watch;
    ExtractChangedBlocks(volume, blocks, tables, settings);
    Put(stats.blockExtraction, watch.lap());
    for (const BlockKey& key : volume.changed())
    {
        // Indexing the cache adds a null entry for a changed block that has no mesh yet. It gets
        // an empty mesh, because ColourBlockMesh takes a reference and MergeCachedBlocks
        // dereferences every entry.
        SmartPtr<MeshChannels>& mesh = blocks[key];
        if (!mesh)
            mesh = new MeshChannels();
        // Subdividing comes before colouring so that the added vertices get samples of their own.
        for (uint32_t round = 0; round < rounds; ++round)
            mesh->subdivide();
        // The colours are kept in the cached mesh. A block that did not change keeps its earlier
        // colours, even when the keyframes have changed since. The pose is passed because the
        // cached vertices are still in the volume's own coordinates.
        ColourBlockMesh(keyframes, *mesh, volume.volumePose(), colour, depth, settings.colouring);
    }
    Put(stats.refinement, watch.lap());
    MergeCachedBlocks(volume, blocks, out);
    Put(stats.merge, watch.lap());
    Put(stats.mergedTriangles, static_cast<int32_t>(out.triangleCount()));
    Put(stats.valid, uint8_t{1});
}
}

bool MeshBuilderThread::extractRefinedMesh(const DepthFusionVolume& volume, KeyframeTextureSet& keyframes,
                                           BlockMeshCache& blocks, MeshChannels& out, MeshingTables& tables,
                                           const CameraCalibration& colour, const CameraCalibration& depth,
                                           const DepthFusionSettings& settings, DepthFusionTiming& timing,
                                           MeshTaskStats& stats)
{
    // Spans the whole call, extraction and merging included, so the time stored below is more than
    // the refinement lap in stats.
    Stopwatch total;
    ColourChangedBlocks(volume, keyframes, blocks, out, tables, colour, depth, settings, settings.subdivisionCount,
                        stats);
    timing.refinementSeconds.store(static_cast<float>(total.lap()), std::memory_order_relaxed);
    return true;
}

bool MeshBuilderThread::extractColouredMesh(const DepthFusionVolume& volume, KeyframeTextureSet& keyframes,
                                            BlockMeshCache& blocks, MeshChannels& out, MeshingTables& tables,
                                            const CameraCalibration& colour, const CameraCalibration& depth,
                                            const DepthFusionSettings& settings, MeshTaskStats& stats)
{
    // Zero rounds: the vertices stay as extracted, and colour detail is limited to their spacing.
    ColourChangedBlocks(volume, keyframes, blocks, out, tables, colour, depth, settings, 0, stats);
    return true;
}

bool MeshBuilderThread::extractTexturedMesh(const DepthFusionVolume& volume, KeyframeTextureSet& keyframes,
                                            BlockMeshCache& blocks, std::vector<SmartPtr<MeshChannels>>& out,
                                            MeshingTables& tables, const CameraCalibration& colour,
                                            const CameraCalibration& depth, const DepthFusionSettings& settings,
                                            MeshTaskStats& stats)
{
    Put(stats.valid, uint8_t{0});
    Stopwatch watch;
    ExtractChangedBlocks(volume, blocks, tables, settings);
    Put(stats.blockExtraction, watch.lap());
    // The merged surface is a temporary input to the texturer, which delivers its sub-meshes in
    // out; the block cache gets neither colours nor texture data on this path.
    MeshChannels merged;
    MergeCachedBlocks(volume, blocks, merged);
    Put(stats.merge, watch.lap());
    MeshTexturer::texture(keyframes, merged, out, colour, depth, settings.textures);
    Put(stats.texturing, watch.lap());
    Put(stats.mergedTriangles, static_cast<int32_t>(merged.triangleCount()));
    Put(stats.valid, uint8_t{1});
    return true;
}

// Hands the merged mesh over by swapping arrays, which keeps the locked section short. Afterwards
// merged holds the buffer's previous arrays, so it must be refilled before it is used again;
// MergeCachedBlocks clears it first. With no buffer neither merged nor stats is touched.
void MeshBuilderThread::publishMesh(const DepthFusionVolume& volume, MeshChannels& merged, MeshBuffer* buffer,
                                    MeshTaskStats& stats)
{
    if (buffer == nullptr)
        return;
    // Both counts have to be read before the swaps below give the arrays away.
    Put(stats.plainVertices, static_cast<uint32_t>(merged.vertexCount()));
    Add(stats.publishedTriangles, static_cast<int32_t>(merged.triangleCount()));
    const MeshBox box = BoxOf(volume);
    std::vector<uint32_t> lines;
    // Built ahead of the lock, and ahead of the swap that takes merged.indices.
    TrianglesToLines(merged.indices, lines);
    buffer->lock();
    MeshChannels& table = buffer->triangleTable();
    table.sharedVertices = nullptr;
    table.positions.swap(merged.positions);
    table.normals.swap(merged.normals);
    table.colours.swap(merged.colours);
    table.indices.swap(merged.indices);
    // Every swapped channel's revision goes up, also when the new array is empty.
    for (MeshChannels::Channel c :
         {MeshChannels::kPositions, MeshChannels::kNormals, MeshChannels::kColours, MeshChannels::kIndices})
        ++table.revisions[c];
    MeshChannels& wireframe = buffer->lineTable();
    // The wireframe indexes the triangle table's vertices instead of holding a copy, so both
    // tables have to be updated under the same lock.
    wireframe.sharedVertices = &table;
    wireframe.indices.swap(lines);
    ++wireframe.revisions[MeshChannels::kIndices];
    buffer->box() = box;
    // Comes after all contents and the box but before the unlock, so whoever takes the lock finds
    // the new revision together with the complete data.
    buffer->advanceRevision();
    buffer->unlock();
}

// Packs the non-empty sub-meshes into the buffer's entries without gaps. If sub-meshes 0 and 2 of
// three have triangles, there are two entries, with keyframeIndex 0 and 2. Existing entries are
// reused, and their old arrays end up in subMeshes through the swaps.
void MeshBuilderThread::publishTexturedMesh(const DepthFusionVolume& volume,
                                            std::vector<SmartPtr<MeshChannels>>& subMeshes,
                                            const KeyframeTextureSet& keyframes, MeshBuffer* buffer,
                                            MeshTaskStats& stats)
{
    if (buffer == nullptr)
        return;
    // Restarts the count, which the loop below adds to for each sub-mesh; publishMesh adds to the
    // running value instead.
    Put(stats.publishedTriangles, 0);
    const MeshBox box = BoxOf(volume);
    size_t n = 0;
    for (const SmartPtr<MeshChannels>& sub : subMeshes)
        n += sub && !sub->indices.empty() ? 1 : 0;
    // Dropped entries leave the buffer with the sub-meshes' old arrays and
    // are freed after the lock.
    std::vector<MeshBufferEntry> dropped;
    // Needed because the entries take their textures from the keyframes. The set is locked before
    // the buffer, and code that holds both must keep that order to avoid a deadlock. dropped is
    // declared above this guard, so it is destroyed after the guard has released.
    KitLockGuard<KitMutex> setGuard(keyframes.lock);
    buffer->lock();
    std::vector<MeshBufferEntry>& entries = buffer->entries();
    while (entries.size() > n)
    {
        dropped.push_back(std::move(entries.back()));
        entries.pop_back();
    }
    // Grows the list when there are too few entries. The loop dereferences entry.triangles
    // untested, so a newly made entry must come with its table.
    entries.resize(n);
    size_t i = 0;
    for (size_t k = 0; k < subMeshes.size(); ++k)
    {
        MeshChannels* sub = subMeshes[k].get();
        // Must match the condition used to count n; a looser test here would run i past the end of
        // entries.
        if (sub == nullptr || sub->indices.empty())
            continue;
        MeshBufferEntry& entry = entries[i];
        MeshChannels& table = *entry.triangles;
        Add(stats.publishedTriangles, static_cast<int32_t>(sub->triangleCount()));
        table.indices.swap(sub->indices);
        ++table.revisions[MeshChannels::kIndices];
        // This is the first non-empty sub-mesh, not necessarily number 0. Its vertices may live in
        // another mesh that it shares, in which case they are taken from there.
        if (i == 0)
        {
            // The first entry holds the vertices every entry indexes.
            MeshChannels* vertices = sub->sharedVertices ? sub->sharedVertices.get() : sub;
            table.sharedVertices = nullptr;
            table.positions.swap(vertices->positions);
            table.normals.swap(vertices->normals);
        }
        else
        {
            // Entry 0 was filled earlier in this loop. The entry's own arrays are cleared so that
            // vertices from a former publication do not linger beside the shared ones.
            table.sharedVertices = entries[0].triangles;
            table.positions.clear();
            table.normals.clear();
        }
        ++table.revisions[MeshChannels::kPositions];
        ++table.revisions[MeshChannels::kNormals];
        table.colours.swap(sub->colours);
        table.textureCoordinates.swap(sub->textureCoordinates);
        ++table.revisions[MeshChannels::kColours];
        ++table.revisions[MeshChannels::kTextureCoordinates];
        entry.factor = 4.0f;
        // Keeps the sub-mesh's original number k, not the packed i, because k is also what selects
        // the keyframe for the texture.
        entry.keyframeIndex = static_cast<int32_t>(k);
        if (k < keyframes.keyframes.size())
            entry.texture = keyframes.keyframes[k].colour;
        // Reached only for a sub-mesh that filled an entry, which is what closes the gaps.
        ++i;
    }
    buffer->box() = box;
    buffer->advanceRevision();
    buffer->unlock();
}

// Extracts the surface of the whole volume afresh, without the block cache, loads it into model
// and bakes textures onto it. False means either that stop was set or that the bake failed.
// Progress goes to 0, then 10, and is then passed on to the bake.
bool MeshBuilderThread::rebuildTexturedMesh(const DepthFusionVolume& volume, TexturedMeshModel& model,
                                            KeyframeTextureSet& keyframes, const CameraCalibration& colour,
                                            const CameraCalibration& depth, const DepthFusionSettings& settings,
                                            DepthFusionTiming& timing, MeshTaskStats& stats, MeshingTables& tables,
                                            std::atomic<int32_t>* progress, const std::atomic<bool>& stop)
{
    Put(stats.valid, uint8_t{0});
    if (progress != nullptr)
        progress->store(0, std::memory_order_relaxed);
    Stopwatch watch;
    MeshChannels surface;
    MeshPassStatistics unused;
    extractFullVolume(volume, surface, tables, settings.meshMinimumWeight, unused, nullptr, stop);
    Put(stats.surfaceExtraction, watch.lap());
    if (progress != nullptr)
        progress->store(10, std::memory_order_relaxed);
    // The flag is tested here for the last time, as the bake does not receive it. Returning now
    // leaves the model as it was, because it is first changed below.
    if (stop.load(std::memory_order_acquire))
        return false;
    // The whole surface: its vertices, and every triangle in the first
    // sub-mesh for the assignment to distribute.
    model.clearSubMeshes();
    const uint64_t vertices = surface.vertexCount();
    model.positions.resize(vertices);
    model.normals.resize(vertices);
    // Drops colours from an earlier build, which would not belong to the new vertices.
    model.colours.truncate(0);
    // Normals are copied only when there is one per position; otherwise zeros fill the array so
    // that it still matches the positions in length.
    const bool normals = surface.normals.size() == surface.positions.size();
    for (uint64_t v = 0; v < vertices; ++v)
        for (int c = 0; c < 3; ++c)
        {
            model.positions[v].data[c] = surface.positions[3 * v + c];
            model.normals[v].data[c] = normals ? surface.normals[3 * v + c] : 0.0f;
        }
    model.subMeshes[0].indices.truncate(0);
    model.subMeshes[0].indices.reserve(surface.indices.size());
    for (uint32_t index : surface.indices)
        model.subMeshes[0].indices.pushBack(index);
    // Counted before the bake, while sub-mesh 0 still holds every triangle.
    Put(stats.mergedTriangles, static_cast<int32_t>(model.subMeshes[0].indices.size() / 3));
    const MeshTextureSettings& t = settings.textures;
    const bool baked = TextureBaker::bake(model, keyframes, colour, depth, static_cast<int32_t>(t.pruneThreshold),
                                          t.collectUntextured, progress, t.viewAngle, t.depthTolerance);
    // This lap began after the extraction, so it includes copying the surface into the model as
    // well as the bake.
    const double seconds = watch.lap();
    Put(stats.texturing, seconds);
    timing.texturingSeconds.store(static_cast<float>(seconds), std::memory_order_relaxed);
    return baked;
}

// Publishes index list 0 as the floor's triangles and list 1 as the objects' lines. Either buffer
// may be null, and a missing list leaves its buffer unchanged. The positions are cleared at the
// end in any case, so a segmentation result serves for one call.
void MeshBuilderThread::publishSegmentedMeshes(const DepthFusionVolume& volume, SegmentationResult& segmentation,
                                               MeshTaskStats& stats, MeshBuffer* floor, MeshBuffer* objects)
{
    if (floor != nullptr && !segmentation.indexLists.empty())
    {
        // Copied rather than taken, since the objects below need the same positions. Copying
        // happens before the lock, and the old arrays swapped out are freed after it.
        std::vector<float> positions = segmentation.positions;
        std::vector<uint32_t> indices = segmentation.indexLists[0];
        Put(stats.plainVertices, static_cast<uint32_t>(positions.size() / 3));
        Add(stats.publishedTriangles, static_cast<int32_t>(indices.size() / 3));
        const MeshBox box = BoxOf(volume);
        floor->lock();
        MeshChannels& table = floor->triangleTable();
        table.sharedVertices = nullptr;
        table.positions.swap(positions);
        table.indices.swap(indices);
        ++table.revisions[MeshChannels::kPositions];
        ++table.revisions[MeshChannels::kIndices];
        floor->box() = box;
        floor->advanceRevision();
        floor->unlock();
    }
    if (objects != nullptr && segmentation.indexLists.size() >= 2)
    {
        std::vector<float> positions = segmentation.positions;
        std::vector<uint32_t> indices = segmentation.indexLists[1];
        objects->lock();
        MeshChannels& table = objects->triangleTable();
        table.sharedVertices = nullptr;
        table.positions.swap(positions);
        ++table.revisions[MeshChannels::kPositions];
        MeshChannels& lines = objects->lineTable();
        lines.sharedVertices = &table;
        // List 1 goes in as it stands, without TrianglesToLines, and indexes the full set of
        // positions swapped in above.
        lines.indices.swap(indices);
        ++lines.revisions[MeshChannels::kIndices];
        objects->advanceRevision();
        objects->unlock();
    }
    segmentation.positions.clear();
}

// Takes one of two routes for the buffer: textured entries when textured mode is on and the bake
// succeeded, otherwise one plain mesh made from the model, so a failed bake can still show a
// surface. The outline is published independently of both.
void MeshBuilderThread::publishFinalMesh(DepthFusionVolume& volume, bool texturedResult, bool texturedMode,
                                         bool wireframe, TexturedMeshModel& model, MeshTaskStats& stats,
                                         MeshBuffer* buffer, MeshBuffer* outline)
{
    if (buffer != nullptr && texturedMode && texturedResult)
    {
        std::vector<MeshBufferEntry> entries;
        // Triangles and entries go in with their current values and vertices with 0; all three are
        // stored back after the call.
        int32_t triangles = stats.publishedTriangles.load(std::memory_order_relaxed);
        int32_t vertices = 0;
        int32_t count = stats.texturedEntries.load(std::memory_order_relaxed);
        TexturedMeshModel::toMeshEntries(model, entries, triangles, vertices, count);
        Put(stats.publishedTriangles, triangles);
        Put(stats.plainVertices, static_cast<uint32_t>(vertices));
        Put(stats.texturedEntries, count);
        if (wireframe)
            for (MeshBufferEntry& entry : entries)
            {
                // The edges are made before the lock, while the entries are still private to this
                // function.
                TrianglesToLines(entry.triangles->indices, entry.lines->indices);
                entry.lines->sharedVertices = entry.triangles;
            }
        const MeshBox box = BoxOf(volume);
        buffer->lock();
        // The previous entries move into the local vector and are destroyed when this block ends,
        // after the unlock.
        buffer->entries().swap(entries);
        buffer->box() = box;
        buffer->advanceRevision();
        buffer->unlock();
    }
    else if (buffer != nullptr)
    {
        std::vector<float> positions, normals;
        std::vector<uint8_t> colours;
        std::vector<uint32_t> indices, lines;
        positions.reserve(model.positions.size() * 3);
        for (const Vec3F& p : model.positions)
            positions.insert(positions.end(), p.data, p.data + 3);
        for (const Vec3F& n : model.normals)
            normals.insert(normals.end(), n.data, n.data + 3);
        colours.assign(model.colours.begin(), model.colours.end());
        // Sub-mesh 0 alone is published here; it is where rebuildTexturedMesh puts the whole
        // surface before the bake.
        indices.assign(model.subMeshes[0].indices.begin(), model.subMeshes[0].indices.end());
        if (wireframe)
            TrianglesToLines(indices, lines);
        // The model's positions have been copied, so they are emptied here; the vertex count below
        // is taken from the copy.
        model.positions.truncate(0);
        Put(stats.plainVertices, static_cast<uint32_t>(positions.size() / 3));
        Add(stats.publishedTriangles, static_cast<int32_t>(indices.size() / 3));
        const MeshBox box = BoxOf(volume);
        buffer->lock();
        MeshChannels& table = buffer->triangleTable();
        table.sharedVertices = nullptr;
        table.positions.swap(positions);
        table.normals.swap(normals);
        table.colours.swap(colours);
        table.indices.swap(indices);
        // Raises the revision of every channel, including those that were not swapped here.
        for (uint64_t& revision : table.revisions)
            ++revision;
        MeshChannels& wires = buffer->lineTable();
        wires.sharedVertices = &table;
        // Without wireframe the list is empty, so this swap also removes lines left from an
        // earlier publication.
        wires.indices.swap(lines);
        ++wires.revisions[MeshChannels::kIndices];
        buffer->box() = box;
        buffer->advanceRevision();
        buffer->unlock();
    }
    if (outline != nullptr)
    {
        const BlockOutline corners = volume.blockOutline();
        // Corners go into the triangle table and index pairs into the line table that shares them.
        // The copies are made before the lock to keep it short.
        std::vector<float> positions = corners.positions;
        std::vector<uint32_t> pairs(corners.indices.begin(), corners.indices.end());
        outline->lock();
        outline->triangleTable().positions.swap(positions);
        ++outline->triangleTable().revisions[MeshChannels::kPositions];
        outline->lineTable().sharedVertices = &outline->triangleTable();
        outline->lineTable().indices.swap(pairs);
        ++outline->lineTable().revisions[MeshChannels::kIndices];
        outline->advanceRevision();
        outline->unlock();
    }
}
}
