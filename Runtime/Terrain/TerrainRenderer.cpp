/*
 * Keeps one terrain's quadtree of patches for one camera and turns it into draw nodes. A frame
 * runs UpdateLOD, which marks each patch drawn, split or hidden by camera distance, then
 * FixCracks, which splits patches that are too coarse beside fine ones, then Render, which adds
 * nodes for the drawn patches to the camera's list. Each patch also remembers the state of its
 * last render, so Render can give back the buffers of patches that went out of use. Vertex buffers
 * are recycled through a pool, and index buffers are shared by edge mask. Linked renderers read
 * and write each other's patch states, so counters of outside writes decide whether last frame's
 * results can be replayed.
 */
#include "Runtime/Terrain/TerrainRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/PatchStrips.h"
#include "Runtime/Terrain/QuadTreeNodeRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Every renderer alive, for the node renderers' and neighbours' look-ups
// (a few per terrain and camera). Main thread only.
dynamic_array<TerrainRenderer*>& LiveRenderers()
{
    static dynamic_array<TerrainRenderer*> live(kMemTerrain);
    return live;
}
// Counting starts at 1, so a look-up for serial 0 finds no renderer.
uint64_t g_NextSerial = 1;

// Every walk step asks it: kept inline.
__attribute__((always_inline)) inline float SqrDistanceToBox(const Vector3f& p, const AABB& box)
{
    // Clamps per axis: a coordinate between the box's sides adds nothing, so a point inside gives
    // 0. With sides at 0 and 10 on x, a point at 13 adds 3 * 3 = 9.
    const Vector3f lo = box.GetMin(), hi = box.GetMax();
    float sum = 0.0f;
    const float c[3] = {p.x, p.y, p.z}, l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int i = 0; i < 3; ++i)
    {
        const float d = c[i] < l[i] ? l[i] - c[i] : (c[i] > h[i] ? c[i] - h[i] : 0.0f);
        sum += d * d;
    }
    return sum;
}

AABB Moved(const AABB& local, const Vector3f& position)
{
    return AABB(local.GetCenter() + position, local.GetExtent());
}

bool HasGround(const Heightmap& heightmap)
{
    // The product is taken in size_t so that large sides can't overflow an int. FindDamage comes
    // last and runs only on a heightmap whose height count matches its sides.
    return heightmap.GetWidth() > 0 && heightmap.GetHeight() > 0 &&
           heightmap.m_Heights.size() == size_t(heightmap.GetWidth()) * size_t(heightmap.GetHeight()) &&
           heightmap.FindDamage() == nullptr;
}
}  // namespace

TerrainRenderer::TerrainRenderer(InstanceID terrainData, const Vector3f& position)
    : m_Patches(kMemTerrain), m_Position(position), m_TerrainData(terrainData), m_VertexBufferPool(kMemTerrain),
      m_CrackWalk(kMemTerrain), m_CrackChain(kMemTerrain), m_CrackLog(kMemTerrain), m_DrawnOrder(kMemTerrain)
{
    m_Serial = g_NextSerial++;
    LiveRenderers().push_back(this);
    for (Vector4f& st : m_LightmapTilingOffsets)
        st = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);

    // Position, normal and first texture coordinate in their default formats;
    // the second texture coordinate reads the first's data.
    uint32_t offset = 0;
    for (int channel : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTexCoord0})
    {
        const ChannelFormat format = kDefaultChannelFormats[channel];
        // The three channels are interleaved in stream 0: each starts where the previous one
        // ended, and the final sum becomes the stride.
        m_Channels[channel] = ChannelInfo{0, uint8_t(offset), format.format, format.dimension};
        offset += GetChannelFormatSize(format.format) * format.dimension;
    }
    m_Channels[kShaderChannelTexCoord1] = m_Channels[kShaderChannelTexCoord0];
    m_VertexStride = int32_t(offset);

    // A terrain without ground (or none at all) keeps no patches and draws nothing.
    TerrainData* data = ResolveData();
    if (data == nullptr || !HasGround(data->m_Heightmap))
        return;
    const Heightmap& heightmap = data->m_Heightmap;
    m_Levels = heightmap.GetLevels();
    // The root has the highest index, so its index plus one is the patch count. Other methods rely
    // on this and take m_Patches.back() as the root.
    m_Patches.resize_initialized(size_t(heightmap.PatchIndex(0, 0, m_Levels)) + 1);
    for (int level = 0; level <= m_Levels; ++level)
        m_LevelStart[level] = heightmap.PatchIndex(0, 0, level);
    for (int level = 0; level <= m_Levels; ++level)
    {
        // Level 0 is the finest. With m_Levels = 3, level 0 has 8 x 8 patches, level 1 has 4 x 4,
        // level 2 has 2 x 2 and level 3 is the single root, 85 in all.
        const int side = 1 << (m_Levels - level);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                TerrainPatch& patch = m_Patches[size_t(heightmap.PatchIndex(x, y, level))];
                patch.x = x;
                patch.y = y;
                patch.level = level;
                patch.error = heightmap.PatchError(x, y, level);
                // World bounds serve the distance tests and are set only here. RefreshBounds later
                // renews the local bounds alone, so LOD and splat distances keep measuring against
                // these boxes.
                patch.worldBounds = Moved(heightmap.PatchBounds(x, y, level), m_Position);
            }
    }
}

TerrainRenderer::~TerrainRenderer()
{
    // Runs while the patches and the pool still exist, since it gathers the patches' vertex
    // buffers into the pool before deleting them.
    DeleteBuffers();
    dynamic_array<TerrainRenderer*>& live = LiveRenderers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // Neighbours keep no link to a renderer that is gone.
    for (TerrainRenderer* other : live)
        for (TerrainRenderer*& link : other->m_Neighbors)
            if (link == this)
            {
                link = nullptr;
                // The other renderer's set may point into this one's m_NeighbourSet, so it is
                // emptied whole; RefreshNeighbourSet fills it again before the next use.
                other->m_NeighbourSet = TerrainNeighbours();
            }
}

TerrainRenderer* TerrainRenderer::FindLive(uint64_t serial)
{
    // Looking up by serial instead of by pointer means a new renderer placed at a dead one's
    // address is not mistaken for it.
    for (TerrainRenderer* renderer : LiveRenderers())
        if (renderer->m_Serial == serial)
            return renderer;
    return nullptr;
}

TerrainData* TerrainRenderer::ResolveData() const
{
    // Resolved from the instance ID at each call and not cached, so callers must handle null when
    // the asset is gone.
    return PPtr<TerrainData>(m_TerrainData);
}

void TerrainRenderer::SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right,
                                   TerrainRenderer* bottom)
{
    // Links go one way: this sets only this renderer's sides, and the other terrain needs its own
    // call to point back. Null means no neighbour on that side.
    m_Neighbors[kLeft] = left;
    m_Neighbors[kTop] = top;
    m_Neighbors[kRight] = right;
    m_Neighbors[kBottom] = bottom;
}

TerrainPatch* TerrainRenderer::FindPatchAcross(int x, int y, int level, TerrainRenderer** holder)
{
    TerrainRenderer* at = this;
    // Two hops reach a diagonal; more would only come back.
    for (int hop = 0; hop < 4 && at != nullptr; ++hop)
    {
        // A renderer with fewer levels than the one asked for, or without patches, ends the
        // search.
        if (level < 0 || at->m_Levels < level || at->m_Patches.empty())
            return nullptr;
        const int n = 1 << (at->m_Levels - level);
        if (x >= 0 && x < n && y >= 0 && y < n)
        {
            if (holder != nullptr)
                *holder = at;
            return at->PatchAt(x, y, level);
        }
        // The x side is resolved before the y side. With n = 4, (-1, 2) becomes (3, 2) in the left
        // neighbour, while the corner (-1, 4) goes left to (3, 4) and then to that renderer's top
        // neighbour as (3, 0).
        if (x == -1 && at->m_Neighbors[kLeft] != nullptr)
        {
            at = at->m_Neighbors[kLeft];
            x = n - 1;
        }
        else if (x == n && at->m_Neighbors[kRight] != nullptr)
        {
            at = at->m_Neighbors[kRight];
            x = 0;
        }
        else if (y == n && at->m_Neighbors[kTop] != nullptr)
        {
            at = at->m_Neighbors[kTop];
            y = 0;
        }
        else if (y == -1 && at->m_Neighbors[kBottom] != nullptr)
        {
            at = at->m_Neighbors[kBottom];
            y = n - 1;
        }
        else
            return nullptr;
    }
    return nullptr;
}

namespace
{
void NeighbourCoordinates(const TerrainPatch& patch, int direction, int& x, int& y)
{
    // Directions are 0 for x - 1, 1 for x + 1, 2 for y + 1 and 3 for y - 1. The edge mask uses the
    // same numbers as its bit positions, so the two must change together.
    static const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, 1, -1};
    x = patch.x + dx[direction];
    y = patch.y + dy[direction];
}

// Whether the neighbour in direction k shares the patch's parent. Below the
// root, a patch that is not hidden has a split parent, and every child of a
// split patch is drawn or split: such a neighbour is never hidden, so the
// crack and edge tests need not look it up.
bool TowardSibling(const TerrainPatch& patch, int direction)
{
    // Siblings share x / 2 and y / 2. A patch at x = 3 has its sibling at 2, direction 0, while x
    // = 4 belongs to another parent; a patch at x = 2 has its sibling in direction 1.
    const bool odd = ((direction < 2 ? patch.x : patch.y) & 1) != 0;
    return (direction == 0 || direction == 3) == odd;
}
}  // namespace

bool TerrainRenderer::IsPatchNear(const TerrainPatch& patch) const
{
    // Uses the camera position and splat distance of the last UpdateLOD. The comparison is strict,
    // so a splat distance of 0 makes no patch near, even with the camera inside its box.
    return SqrDistanceToBox(m_CameraPosition, patch.worldBounds) < m_SplatDistanceSqr;
}

// Crack fixing's own writes: logged when this renderer's FixCracks logs,
// otherwise an outside write that drops the holder's memo.
void TerrainRenderer::WriteForced(TerrainPatch& patch, int32_t state, bool near)
{
    // The old near bit is not logged. Splits keep the bit as it was, and it changes only on
    // patches that marking had hidden, so undoing the states alone restores what marking gave to
    // the drawn patches.
    if (m_Logging)
        m_CrackLog.push_back(CrackWrite{&patch, patch.state, state, uint8_t(near ? TerrainPatch::kNear : 0)});
    else
        ++m_OutsideWrites;
    patch.state = state;
    patch.flags = uint8_t((patch.flags & ~TerrainPatch::kNear) | (near ? TerrainPatch::kNear : 0));
}

// Marking hides the subtree directly; crack fixing's forced splits do it
// through WriteForced.
template<bool Forced>
void TerrainRenderer::MarkSubtreeHidden(TerrainPatch& patch)
{
    if (patch.level == 0)
        return;
    for (int i = 0; i < 4; ++i)
    {
        TerrainPatch* child = ChildOf(patch, i);
        // A hidden child is skipped together with everything below it. This holds only while a
        // hidden patch never has a drawn or split descendant, so code that hides a patch must hide
        // its subtree too.
        if (child != nullptr && child->state != TerrainPatch::kHidden)
        {
            if (Forced)
                WriteForced(*child, TerrainPatch::kHidden, (child->flags & TerrainPatch::kNear) != 0);
            else
                child->state = TerrainPatch::kHidden;
            MarkSubtreeHidden<Forced>(*child);
        }
    }
}

bool TerrainRenderer::LinkFree() const
{
    // Both directions count, because links are one-way: a renderer that links here can write these
    // patches from its own FixCracks even if this one has no neighbours.
    for (TerrainRenderer* side : m_Neighbors)
        if (side != nullptr)
            return false;
    for (const TerrainRenderer* other : LiveRenderers())
        for (TerrainRenderer* link : other->m_Neighbors)
            if (link == this)
                return false;
    return true;
}

void TerrainRenderer::MarkLOD(TerrainPatch& patch)
{
    const float d2 = SqrDistanceToBox(m_CameraPosition, patch.worldBounds);
    // The distance within which the patch's error is too large to show: a factor of 187 and an
    // error of 2 give about 374 units, and a patch farther away is drawn as it is. An infinite
    // error is never exceeded, so such a patch splits down to m_MaximumLODLevel.
    const float reach = m_LODFactor * patch.error;
    // Depth is the level count (at most 8, as the asset's repair allows).
    if (d2 > reach * reach || patch.level <= m_MaximumLODLevel)
    {
        patch.state = TerrainPatch::kDrawn;
        patch.flags = uint8_t((patch.flags & ~TerrainPatch::kNear) | (d2 < m_SplatDistanceSqr ? TerrainPatch::kNear : 0));
        MarkSubtreeHidden<false>(patch);
        return;
    }
    // All four children are marked in turn, so none keeps a state from an earlier frame.
    patch.state = TerrainPatch::kSplit;
    for (int i = 0; i < 4; ++i)
        if (TerrainPatch* child = ChildOf(patch, i))
            MarkLOD(*child);
}

void TerrainRenderer::UpdateLOD(const Camera& camera, int maximumLOD, float pixelError, float splatDistance)
{
    // A negative limit means no limit, and one above the root's level is cut to it, so the root
    // can always be drawn. A limit of 2 stops marking at level 2, leaving levels 0 and 1 hidden.
    m_MaximumLODLevel = maximumLOD >= 0 ? std::min(m_Levels, maximumLOD) : 0;
    const float fov = camera.GetFieldOfView() * 3.1415927f / 180.0f;
    // Turns a height error into the distance at which it covers pixelError pixels. A view 1080
    // pixels high with a 60 degree field of view and a pixel error of 5 gives 1080 / (2 * 0.577 *
    // 5), about 187.
    m_LODFactor = camera.GetPixelRect().height / (2.0f * std::fabs(std::tan(fov * 0.5f)) * pixelError);
    // A pixel error of 0 or a degenerate view asks for the finest level everywhere.
    if (!(m_LODFactor == m_LODFactor))
        m_LODFactor = std::numeric_limits<float>::infinity();
    m_CameraPosition = camera.GetPosition();
    m_SplatDistanceSqr = splatDistance * splatDistance;
    const LODInputs inputs{m_CameraPosition, m_LODFactor, m_SplatDistanceSqr, m_MaximumLODLevel};
    // Compares bits, so 0 and -0 count as different; that only costs a full marking.
    const bool same = std::memcmp(&inputs, &m_LastLOD, sizeof(inputs)) == 0;
    m_LODUndone = false;
    m_CracksReplayed = false;
    // Undoing replaces marking only if the log is complete, the inputs are the same and no other
    // renderer has written here since. The log is undone backwards because a patch can appear
    // twice, hidden to drawn and then drawn to split, and must end at its first old state.
    if (m_LogValid && same && m_OutsideWrites == m_OutsideWritesAtLog)
    {
        // Back to what marking gave last frame, which is what it gives now.
        for (size_t i = m_CrackLog.size(); i-- > 0;)
            m_CrackLog[i].patch->state = m_CrackLog[i].oldState;
        m_LODUndone = true;
    }
    else if (!m_Patches.empty())
    {
        MarkLOD(m_Patches.back());
        m_CrackLog.clear_keep_capacity();
    }
    m_LastLOD = inputs;
    // The log stays unusable until FixCracks confirms it, so a second UpdateLOD without FixCracks
    // in between marks from the root again.
    m_LogValid = false;
    m_AfterLOD = true;
    m_OutsideWritesAtLOD = m_OutsideWrites;
}

// Ensures that a drawn patch doesn't border one two or more levels coarser, because the edge
// strips bridge a step of one level only. It refines the coarse side and never coarsens the fine
// one.
void TerrainRenderer::FixCracks()
{
    if (m_Patches.empty())
        return;
    // The log stands for this walk only when the walk starts from the
    // marking: right after UpdateLOD, nobody having written here since.
    const bool fromMarking = m_AfterLOD && m_OutsideWrites == m_OutsideWritesAtLOD;
    const bool linkFree = LinkFree();
    // Replay needs the renderer to be free of links both when the log was written and now;
    // otherwise a neighbour's states could lead the walk to a different result.
    const bool replay = fromMarking && m_LODUndone && m_LogLinkFree && linkFree;
    m_AfterLOD = false;
    m_LODUndone = false;
    m_LogValid = false;
    if (replay)
    {
        // Replayed in the order written, so a patch logged twice ends in its last state.
        for (const CrackWrite& write : m_CrackLog)
        {
            write.patch->state = write.newState;
            write.patch->flags = uint8_t((write.patch->flags & ~TerrainPatch::kNear) | write.newNear);
        }
        m_LogValid = true;
        m_OutsideWritesAtLog = m_OutsideWrites;
        m_CracksReplayed = true;
        return;
    }
    m_CracksReplayed = false;
    m_CrackLog.clear_keep_capacity();
    // Only the renderer that runs the walk logs. A linked one reached from here has logging off,
    // so WriteForced counts an outside write there and its own log is dropped.
    m_Logging = fromMarking;
    m_LogLinkFree = linkFree;
    // One explicit stack of patches to walk, across renderers: a forced split
    // pushes the new children instead of walking them at once, so the depth
    // stays the stack's and never the call chain's.
    dynamic_array<CrackWalkItem>& walk = m_CrackWalk;
    dynamic_array<TerrainPatch*>& chain = m_CrackChain;
    walk.clear_keep_capacity();
    walk.push_back(CrackWalkItem{this, &m_Patches.back()});
    while (!walk.empty())
    {
        const CrackWalkItem item = walk.back();
        walk.pop_back();
        TerrainRenderer& r = *item.renderer;
        TerrainPatch& patch = *item.patch;
        // The state is read when the item is popped, not when it was pushed: a forced split may
        // have changed the patch in between.
        if (patch.state == TerrainPatch::kHidden)
            continue;
        if (patch.state == TerrainPatch::kSplit)
        {
            // Pushed from last to first, so the children are popped in the order 0 to 3.
            for (int i = 3; i >= 0; --i)
                if (TerrainPatch* child = r.ChildOf(patch, i))
                    walk.push_back(CrackWalkItem{&r, child});
            continue;
        }
        const bool belowRoot = patch.level < r.m_Levels;
        for (int k = 0; k < 4; ++k)
        {
            if (belowRoot && TowardSibling(patch, k))
                continue;
            int nx, ny;
            NeighbourCoordinates(patch, k, nx, ny);
            TerrainRenderer* holder = nullptr;
            TerrainPatch* neighbour = r.LookUpPatch(nx, ny, patch.level, &holder);
            // A neighbour that isn't hidden is as fine as this patch or finer, and needs nothing
            // here. A hidden root has no parent to force.
            if (neighbour == nullptr || neighbour->state != TerrainPatch::kHidden || neighbour->level >= holder->m_Levels)
                continue;
            TerrainPatch* parent = holder->PatchAt(neighbour->x / 2, neighbour->y / 2, neighbour->level + 1);
            // A parent in use means the other side is at most one level coarser, which
            // ComputeEdgeMask leaves to the strip.
            if (parent == nullptr || parent->state != TerrainPatch::kHidden)
                continue;
            // Force the parent drawn: climb to its first ancestor that is not
            // hidden; a drawn one is split down the chain to the parent.
            chain.clear_keep_capacity();
            TerrainPatch* up = parent;
            while (up != nullptr && up->state == TerrainPatch::kHidden)
            {
                chain.push_back(up);
                up = holder->PatchAt(up->x / 2, up->y / 2, up->level + 1);
            }
            if (up == nullptr || up->state != TerrainPatch::kDrawn)
                continue;
            chain.push_back(up);
            // Runs from the drawn ancestor down and stops before chain[0], which stays drawn. For
            // a level 0 patch beside a drawn level 3 one, the chain holds levels 1, 2 and 3: level
            // 3 is split, then level 2, and the level 1 parent remains.
            for (size_t c = chain.size() - 1; c >= 1; --c)
            {
                TerrainPatch& q = *chain[c];
                holder->WriteForced(q, TerrainPatch::kSplit, (q.flags & TerrainPatch::kNear) != 0);
                for (int i = 3; i >= 0; --i)
                {
                    TerrainPatch* child = holder->ChildOf(q, i);
                    if (child == nullptr)
                        continue;
                    holder->WriteForced(*child, TerrainPatch::kDrawn, holder->IsPatchNear(*child));
                    holder->MarkSubtreeHidden<true>(*child);
                    // The new patches are finer than what stood there, so they may now be too fine
                    // for their own neighbours and must be walked too.
                    walk.push_back(CrackWalkItem{holder, child});
                }
            }
        }
    }
    m_Logging = false;
    if (fromMarking)
    {
        m_LogValid = true;
        m_OutsideWritesAtLog = m_OutsideWrites;
    }
}

int TerrainRenderer::ComputeEdgeMask(TerrainPatch& patch)
{
    int mask = 0;
    const bool belowRoot = patch.level < m_Levels;
    for (int k = 0; k < 4; ++k)
    {
        if (belowRoot && TowardSibling(patch, k))
        {
            mask |= 1 << k;
            continue;
        }
        int nx, ny;
        NeighbourCoordinates(patch, k, nx, ny);
        const TerrainPatch* neighbour = LookUpPatch(nx, ny, patch.level, nullptr);
        // A bit is set where the other side is at least as fine or where there is no neighbour,
        // and clear where it is coarser. If only the right side is coarser, bit 1 is clear and the
        // mask is 13.
        if (neighbour == nullptr || neighbour->state != TerrainPatch::kHidden)
            mask |= 1 << k;
    }
    return mask;
}

void TerrainRenderer::GiveBackBuffers(TerrainPatch& patch)
{
    if (patch.vertexBuffer != nullptr)
        ReleaseVertexBuffer(patch.vertexBuffer);
    // The vertex buffer has gone to the pool and may be handed to another patch, so the pointer
    // must be dropped. The index buffer is shared through m_IndexBuffers, so the patch just
    // forgets it.
    patch.vertexBuffer = nullptr;
    patch.indexBuffer = nullptr;
    patch.vertexStride = 0;
    patch.flags = uint8_t(patch.flags & ~(TerrainPatch::kVerticesStale | TerrainPatch::kIndicesStale));
}

void TerrainRenderer::ReleaseChildren(TerrainPatch& patch)
{
    for (int i = 0; i < 4; ++i)
        if (TerrainPatch* child = ChildOf(patch, i))
            ReleaseSubtree(*child);
}

void TerrainRenderer::ReleaseSubtree(TerrainPatch& patch)
{
    // Follows previousState, not state: the buffers to give back are those of the last render, and
    // by now the new states no longer show where they are.
    if (patch.previousState == TerrainPatch::kHidden)
        return;
    if (patch.previousState == TerrainPatch::kSplit)
        ReleaseChildren(patch);
    if (patch.previousState == TerrainPatch::kDrawn)
        GiveBackBuffers(patch);
    patch.previousState = TerrainPatch::kHidden;
}

void TerrainRenderer::RefreshBounds(TerrainPatch& patch)
{
    // Without the terrain data the old bounds stay, but the vertices are still marked stale.
    if (TerrainData* data = ResolveData())
        patch.localBounds = data->m_Heightmap.PatchBounds(patch.x, patch.y, patch.level);
    patch.flags |= TerrainPatch::kVerticesStale;
}

void TerrainRenderer::RenderPatch(TerrainPatch& patch, const Matrix4x4f& matrix)
{
    if (patch.state == TerrainPatch::kDrawn)
    {
        // Bounds are renewed when a patch comes into use. A patch with an infinite error is
        // renewed at each render, as its heights can't be taken as settled.
        const bool refresh = patch.previousState != TerrainPatch::kDrawn || std::isinf(patch.error);
        const int mask = ComputeEdgeMask(patch);
        if (refresh)
            RefreshBounds(patch);
        if (mask != patch.edgeMask)
        {
            patch.edgeMask = mask;
            patch.flags |= TerrainPatch::kIndicesStale;
        }
        EmitPatch(patch, matrix);
        m_DrawnOrder.push_back(&patch);
        // The patch has just replaced its children, so the buffers they held since the last render
        // go back to the pool.
        if (patch.previousState == TerrainPatch::kSplit)
            ReleaseChildren(patch);
    }
    else if (patch.state == TerrainPatch::kSplit)
    {
        if (patch.previousState == TerrainPatch::kDrawn)
            GiveBackBuffers(patch);
        for (int i = 0; i < 4; ++i)
            if (TerrainPatch* child = ChildOf(patch, i))
                RenderPatch(*child, matrix);
    }
    else
    {
        if (patch.previousState == TerrainPatch::kDrawn)
            GiveBackBuffers(patch);
        else if (patch.previousState == TerrainPatch::kSplit)
            ReleaseChildren(patch);
    }
    // Set last, since the branches above and the release methods need the old value.
    patch.previousState = patch.state;
}

void TerrainRenderer::EmitPatch(TerrainPatch& patch, const Matrix4x4f& matrix)
{
    const bool near = (patch.flags & TerrainPatch::kNear) != 0;
    // A near patch gets one node per splat material, and none if the list is empty; a far patch
    // gets a single node with the base map.
    const int count = near ? m_SplatMaterialCount : 1;
    for (int i = 0; i < count; ++i)
    {
        Orvex::Material* material = near ? m_SplatMaterials[i] : m_BaseMapMaterial;
        QuadTreeNodeRenderer* node = new QuadTreeNodeRenderer();
        node->IntermediateRenderer::Initialize(matrix, patch.localBounds, PPtr<Orvex::Material>(material), m_Layer,
                                               m_CastShadows ? 2 : 0, true);
        node->Initialize(this, &patch, nullptr);
        node->SetReflectionProbeUsage(m_ProbeUsage);
        node->SetProbeAnchor(m_ProbeAnchorID);
        if (!m_LightmapsAsNew)
            for (int slot = 0; slot < 2; ++slot)
            {
                // The stored 16-bit 0xFFFF is passed on as -1.
                node->SetLightmapIndex(m_LightmapIndices[slot] == 0xFFFF ? -1 : m_LightmapIndices[slot], slot);
                node->SetLightmapST(m_LightmapTilingOffsets[slot], slot);
            }
        m_List->Add(node);
    }
}

void TerrainRenderer::Render(Camera& camera, int layer, bool castShadows, int probeUsage, Transform* probeAnchor,
                             Orvex::Material* const* splatMaterials, int splatMaterialCount,
                             Orvex::Material* baseMapMaterial)
{
    m_Camera = &camera;
    m_Layer = layer;
    m_CastShadows = castShadows;
    m_ProbeUsage = probeUsage;
    m_ProbeAnchor = probeAnchor;
    m_SplatMaterials = splatMaterials;
    m_SplatMaterialCount = splatMaterials != nullptr ? std::max(splatMaterialCount, 0) : 0;
    m_BaseMapMaterial = baseMapMaterial;
    m_ProbeAnchorID = PPtr<Transform>(probeAnchor);
    m_List = &camera.GetIntermediateRenderers();
    // Bit for bit, so that a negative zero or a NaN offset is still written.
    const Vector4f freshST(1.0f, 1.0f, 0.0f, 0.0f);
    // True while both slots still hold the starting values; EmitPatch then skips the lightmap
    // setters for each new node.
    m_LightmapsAsNew = true;
    for (int slot = 0; slot < 2; ++slot)
        m_LightmapsAsNew = m_LightmapsAsNew && m_LightmapIndices[slot] == 0xFFFF &&
                           std::memcmp(&m_LightmapTilingOffsets[slot], &freshST, sizeof(freshST)) == 0;
    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    if (RepeatsLastRender())
    {
        // The walk would find every patch as it left it: only drawn patches
        // act, each refreshing its bounds when its error is infinite.
        for (TerrainPatch* patch : m_DrawnOrder)
        {
            if (std::isinf(patch->error))
                RefreshBounds(*patch);
            EmitPatch(*patch, matrix);
        }
    }
    else if (!m_Patches.empty())
    {
        m_DrawnOrder.clear_keep_capacity();
        RenderPatch(m_Patches.back(), matrix);
    }
    // The recorded order can be reused only if it was drawn from the states the crack log
    // describes, with no outside write since.
    m_DrawnOrderValid = m_LogValid && m_OutsideWrites == m_OutsideWritesAtLog;
    // The material list is the caller's for this call only.
    m_SplatMaterials = nullptr;
    m_SplatMaterialCount = 0;
}

bool TerrainRenderer::RepeatsLastRender() const
{
    // The states are the log's again, as at the last render, and no
    // neighbour's states enter the edge masks.
    return m_CracksReplayed && m_DrawnOrderValid && m_LogValid && m_OutsideWrites == m_OutsideWritesAtLog &&
           LinkFree();
}

const TerrainNeighbours& TerrainRenderer::RefreshNeighbourSet()
{
    // The data of each side is looked up now: an asset may have gone since.
    m_NeighbourSet.data = ResolveData();
    // Only the sides' data is renewed. Their own links stay as their last refresh left them.
    for (TerrainRenderer* side : m_Neighbors)
        if (side != nullptr)
            side->m_NeighbourSet.data = side->ResolveData();
    m_NeighbourSet.left = m_Neighbors[kLeft] != nullptr ? &m_Neighbors[kLeft]->m_NeighbourSet : nullptr;
    m_NeighbourSet.right = m_Neighbors[kRight] != nullptr ? &m_Neighbors[kRight]->m_NeighbourSet : nullptr;
    m_NeighbourSet.top = m_Neighbors[kTop] != nullptr ? &m_Neighbors[kTop]->m_NeighbourSet : nullptr;
    m_NeighbourSet.bottom = m_Neighbors[kBottom] != nullptr ? &m_Neighbors[kBottom]->m_NeighbourSet : nullptr;
    return m_NeighbourSet;
}

// Returns the buffer without storing it in the patch. On failure the result is null with a count
// and stride of 0.
VertexBuffer* TerrainRenderer::CreatePatchVertexBuffer(int x, int y, int level, int& vertexCount, uint32_t& stride)
{
    vertexCount = 0;
    stride = 0;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return nullptr;
    VertexBuffer* buffer = nullptr;
    if (!m_VertexBufferPool.empty())
    {
        // Takes the buffer that was released longest ago. Its old content doesn't matter, as the
        // whole buffer is rewritten below.
        buffer = m_VertexBufferPool.front();
        m_VertexBufferPool.erase(m_VertexBufferPool.begin());
    }
    else
        buffer = device->CreateVertexBuffer();
    if (buffer == nullptr)
        return nullptr;

    const size_t bytes = size_t(m_VertexStride) * kPatchVertexCount;
    alignas(32) uint8_t onStack[1999 - 31];
    uint8_t* heap = nullptr;
    uint8_t* staging = nullptr;
    if (bytes != 0)
    {
        // The stack array holds 1999 - 31 = 1968 bytes, so 1968 bytes still fit and 1969 go to the
        // heap. Both are aligned to 32 bytes.
        if (bytes + 31 <= 1999)
            staging = onStack;
        else
            staging = heap = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemTempAlloc, bytes, 32));
        // Zeroed first, so that a terrain whose data is gone uploads zeros and not leftover
        // memory.
        std::memset(staging, 0, bytes);
        const TerrainNeighbours& neighbours = RefreshNeighbourSet();
        if (neighbours.data != nullptr)
        {
            const size_t s = size_t(m_VertexStride);
            neighbours.data->m_Heightmap.FillPatchVertices(
                PatchStream{staging + m_Channels[kShaderChannelVertex].offset, s},
                PatchStream{staging + m_Channels[kShaderChannelNormal].offset, s},
                PatchStream{staging + m_Channels[kShaderChannelTexCoord0].offset, s}, x, y, level, neighbours);
        }
    }
    // The staging memory ends with this call, so the device must not keep the pointer.
    device->UpdateVertexBuffer(buffer, 1, 0, bytes, staging);
    if (heap != nullptr)
        ORVEX_FREE(kMemTempAlloc, heap);
    vertexCount = kPatchVertexCount;
    stride = uint32_t(m_VertexStride);
    return buffer;
}

void TerrainRenderer::ReleaseVertexBuffer(VertexBuffer* buffer)
{
    if (buffer != nullptr)
        m_VertexBufferPool.push_back(buffer);
}

IndexBuffer* TerrainRenderer::GetIndexBuffer(int edgeMask, int& indexCount)
{
    // One entry for each of the 16 edge masks, built on first use and shared by all patches with
    // that mask.
    IndexEntry& entry = m_IndexBuffers[edgeMask & 15];
    if (entry.buffer == nullptr)
    {
        GfxDevice* device = GetGfxDevicePtr();
        if (device == nullptr)
        {
            indexCount = 0;
            return nullptr;
        }
        uint32_t count = 0;
        const uint16_t* strip = GetPatchStrip(uint32_t(edgeMask), count);
        dynamic_array<uint16_t> triangles(kMemTempAlloc);
        if (strip != nullptr)
            AppendStripTriangles16(strip, count, triangles);
        entry.buffer = device->CreateIndexBuffer();
        if (entry.buffer != nullptr)
            device->UpdateIndexBuffer(entry.buffer, 0, 0, triangles.size() * sizeof(uint16_t), triangles.data());
        // If creation fails, the count is 0 and the entry stays empty, so the next call tries
        // again.
        entry.count = entry.buffer != nullptr ? int32_t(triangles.size()) : 0;
    }
    indexCount = entry.count;
    return entry.buffer;
}

VertexLayout* TerrainRenderer::GetVertexLayout()
{
    if (m_VertexLayout == nullptr)
        m_VertexLayout = GetVertexLayoutRegistry().GetLayout(m_Channels);
    return m_VertexLayout;
}

void TerrainRenderer::DeleteBuffers()
{
    for (TerrainPatch& patch : m_Patches)
        if (patch.vertexBuffer != nullptr)
        {
            // Moved into the pool first, so that the one loop below deletes used and spare buffers
            // alike. The patches' index buffer pointers are not cleared here; UnloadBuffers does
            // that for a renderer that lives on.
            ReleaseVertexBuffer(patch.vertexBuffer);
            patch.vertexBuffer = nullptr;
        }
    GfxDevice* device = GetGfxDevicePtr();
    for (VertexBuffer* buffer : m_VertexBufferPool)
        if (device != nullptr)
            device->DeleteVertexBuffer(buffer);
    m_VertexBufferPool.clear();
    for (IndexEntry& entry : m_IndexBuffers)
    {
        if (entry.buffer != nullptr && device != nullptr)
            device->DeleteIndexBuffer(entry.buffer);
        entry = IndexEntry();
    }
}

void TerrainRenderer::UnloadBuffers()
{
    DeleteBuffers();
    for (TerrainPatch& patch : m_Patches)
    {
        patch.indexBuffer = nullptr;
        patch.vertexStride = 0;
        // The edge masks don't change here, so RenderPatch alone would not notice that the indices
        // are gone; both stale bits must be set by hand.
        patch.flags |= TerrainPatch::kVerticesStale | TerrainPatch::kIndicesStale;
    }
    m_VertexLayout = nullptr;
}
