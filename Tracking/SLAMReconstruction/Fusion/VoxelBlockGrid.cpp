/*
 * Keeps voxel blocks in a map from block key to a small record whose voxel pointer leads into a
 * pool of equal-sized slots. The shape set by configure fixes the slot stride, so it comes before
 * any allocation, and changing it empties the grid. Slots are handed out in sequence and given
 * back only all together, which is why map and pool are cleared as a pair. Whole-grid copies
 * duplicate the pool chunk by chunk and rebuild the map from the slot headers, while partial
 * copies take new slots. After voxels change, propagateBorders brings the layers shared between
 * neighbours back into agreement.
 */
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitTime.h"

namespace VRIX
{
uint64_t FusionHashSeed()
{
    // Drawn once, on the first call, and then the same for the life of the process, so hashes made
    // with it stay comparable between tables but differ from run to run.
    static const uint64_t seed = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    return seed;
}

namespace
{
constexpr uint64_t kHeaderBytes = 2 * sizeof(int32_t);
}

void BlockSlotPool::setShape(uint64_t voxelCount)
{
    m_HeaderOffset = voxelCount * sizeof(TsdfVoxel);
    // With 512 voxels the header starts at byte 2048, and 2048 + 8 + 15 masked to a multiple of 16
    // gives a stride of 2064. Slots are located by this stride, so it must not change while chunks
    // are held.
    m_Stride = (m_HeaderOffset + kHeaderBytes + 15) & ~uint64_t{15};
}

uint64_t BlockSlotPool::slotsPerChunk() const
{
    if (m_Stride == 0)
        return kSlotsPerChunk;
    // A stride of 2064 would fit over 32000 slots and is capped at 2048; 64 x 64 x 64 voxels give
    // a stride of 1048592 and 63 slots. The lower limit of 1 still lets a block larger than the
    // chunk budget be stored.
    return std::clamp<uint64_t>(kMaxChunkBytes / m_Stride, 1, kSlotsPerChunk);
}

bool BlockSlotPool::addChunk(uint64_t slots)
{
    // Dividing the 2^40 byte limit instead of multiplying keeps the test itself from overflowing.
    if (slots == 0 || m_Stride == 0 || slots > (uint64_t{1} << 40) / m_Stride)
        return false;
    void* base = CountedAlignedAlloc(static_cast<size_t>(slots * m_Stride), 16);
    if (base == nullptr)
        return false;
    m_Chunks.push_back({slots, static_cast<uint8_t*>(base)});
    // The count covers the newest chunk alone, so slots still free in an earlier chunk are not
    // handed out any more.
    m_Used = 0;
    return true;
}

uint8_t* BlockSlotPool::takeSlot()
{
    // The empty test comes first because back() needs a chunk to exist.
    if ((m_Chunks.empty() || m_Used == m_Chunks.back().slots) && !addChunk(slotsPerChunk()))
        return nullptr;
    uint8_t* slot = m_Chunks.back().base + m_Used * m_Stride;
    const int32_t header[2] = {static_cast<int32_t>(m_Chunks.size() - 1), static_cast<int32_t>(m_Used)};
    std::memcpy(slot + m_HeaderOffset, header, sizeof(header));
    ++m_Used;
    return slot;
}

void BlockSlotPool::releaseAll()
{
    for (const Chunk& chunk : m_Chunks)
        CountedAlignedFree(chunk.base);
    m_Chunks.clear();
    m_Used = 0;
}

bool BlockSlotPool::copyFrom(const BlockSlotPool& source)
{
    // The source must be another pool, since this one is emptied before anything is read.
    releaseAll();
    m_HeaderOffset = source.m_HeaderOffset;
    m_Stride = source.m_Stride;
    for (uint64_t c = 0; c < source.m_Chunks.size(); ++c)
    {
        const Chunk& from = source.m_Chunks[c];
        if (!addChunk(from.slots))
        {
            releaseAll();
            return false;
        }
        // Earlier chunks are copied at full length because only the last one has a fill count. The
        // headers travel with the bytes and stay valid, as chunk order and slot positions are the
        // same.
        const uint64_t used = c + 1 == source.m_Chunks.size() ? source.m_Used : from.slots;
        std::memcpy(m_Chunks.back().base, from.base, static_cast<size_t>(used * m_Stride));
    }
    // Set after the loop, since each addChunk puts it back to zero.
    m_Used = source.m_Used;
    return true;
}

uint8_t* BlockSlotPool::slotAt(int32_t chunk, int32_t slot) const
{
    // Checked against the chunk's capacity, not against the slots already taken.
    if (chunk < 0 || slot < 0 || static_cast<uint64_t>(chunk) >= m_Chunks.size() ||
        static_cast<uint64_t>(slot) >= m_Chunks[chunk].slots)
        return nullptr;
    return m_Chunks[chunk].base + static_cast<uint64_t>(slot) * m_Stride;
}

void BlockSlotPool::readHeader(const uint8_t* slot, int32_t& chunk, int32_t& index) const
{
    int32_t header[2];
    std::memcpy(header, slot + m_HeaderOffset, sizeof(header));
    chunk = header[0];
    index = header[1];
}

VoxelBlockGrid::VoxelBlockGrid()
{
    m_Blocks.max_load_factor(1.0f);
}

void VoxelBlockGrid::configure(const int32_t dimensions[3], const float voxelSize[3])
{
    clear();
    VoxelGridParameters& p = m_Parameters;
    p.voxelCount = 1;
    for (int a = 0; a < 3; ++a)
    {
        // At least 2 voxels leave at least one cell, which the division by the cell count below
        // relies on.
        p.dimensions[a] = std::max(dimensions[a], 2);
        p.cells[a] = p.dimensions[a] - 1;
        p.blockSize[a] = voxelSize[a] * static_cast<float>(p.cells[a]);
        // Derived back from the block size, so rounding may make it differ slightly from the
        // requested size, which is kept separately.
        p.voxelSize[a] = p.blockSize[a] / static_cast<float>(p.cells[a]);
        p.reciprocalVoxelSize[a] = 1.0f / p.voxelSize[a];
        p.voxelCount *= static_cast<uint64_t>(p.dimensions[a]);
        m_ConfiguredVoxelSize[a] = voxelSize[a];
        m_ReciprocalBlockSize[a] = 1.0f / p.blockSize[a];
    }
    m_Pool.setShape(p.voxelCount);
}

void VoxelBlockGrid::clear()
{
    m_Blocks.clear();
    m_Pool.releaseAll();
}

VoxelBlock* VoxelBlockGrid::createBlock(const BlockKey& key, uint8_t* slot)
{
    // Map nodes do not move on a rehash, so the returned pointer holds until the block is removed.
    VoxelBlock& block = m_Blocks.try_emplace(key).first->second;
    block.voxels = reinterpret_cast<TsdfVoxel*>(slot);
    block.parameters = &m_Parameters;
    block.nearestDepth = 1e9f;
    return &block;
}

bool VoxelBlockGrid::allocateBlock(const BlockKey& key)
{
    // The key is looked up before a slot is taken, because a single slot cannot be returned to the
    // pool. A voxel count of zero means the grid was not configured yet.
    if (m_Parameters.voxelCount == 0 || m_Blocks.find(key) != m_Blocks.end())
        return false;
    uint8_t* slot = m_Pool.takeSlot();
    if (slot == nullptr)
        return false;
    VoxelBlock* block = createBlock(key, slot);
    std::fill_n(block->voxels, m_Parameters.voxelCount, TsdfVoxel{});
    return true;
}

VoxelBlock* VoxelBlockGrid::findBlock(const BlockKey& key)
{
    const auto found = m_Blocks.find(key);
    return found == m_Blocks.end() ? nullptr : &found->second;
}

const VoxelBlock* VoxelBlockGrid::findBlock(const BlockKey& key) const
{
    const auto found = m_Blocks.find(key);
    return found == m_Blocks.end() ? nullptr : &found->second;
}

void VoxelBlockGrid::computeBounds(float minimum[3], float maximum[3]) const
{
    std::fill_n(minimum, 3, 0.0f);
    std::fill_n(maximum, 3, 0.0f);
    if (m_Blocks.empty())
        return;
    int64_t lo[3], hi[3];
    bool first = true;
    for (const auto& [key, block] : m_Blocks)
    {
        const int64_t k[3] = {key.x, key.y, key.z};
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = first ? k[a] : std::min(lo[a], k[a]);
            hi[a] = first ? k[a] : std::max(hi[a], k[a]);
        }
        first = false;
    }
    for (int a = 0; a < 3; ++a)
    {
        minimum[a] = static_cast<float>(lo[a]) * m_Parameters.blockSize[a];
        // The upper side is the far face of the last block: keys -2 to 1 with 0.5 m blocks span
        // -1.0 to 1.0 m.
        maximum[a] = static_cast<float>(hi[a] + 1) * m_Parameters.blockSize[a];
    }
}

void VoxelBlockGrid::copyShapeFrom(const VoxelBlockGrid& source)
{
    m_Parameters = source.m_Parameters;
    std::copy_n(source.m_ConfiguredVoxelSize, 3, m_ConfiguredVoxelSize);
    std::copy_n(source.m_ReciprocalBlockSize, 3, m_ReciprocalBlockSize);
    std::copy_n(source.m_Lower, 3, m_Lower);
    std::copy_n(source.m_Upper, 3, m_Upper);
    m_BoundsOn = source.m_BoundsOn;
}

void VoxelBlockGrid::copyFrom(VoxelBlockGrid& destination, const VoxelBlockGrid& source)
{
    if (&destination == &source)
        return;
    destination.clear();
    destination.copyShapeFrom(source);
    if (!destination.m_Pool.copyFrom(source.m_Pool))
        return;  // out of memory: an empty grid of the source's shape
    destination.m_Blocks.reserve(source.m_Blocks.size());
    for (const auto& [key, block] : source.m_Blocks)
    {
        int32_t chunk, slot;
        source.m_Pool.readHeader(reinterpret_cast<const uint8_t*>(block.voxels), chunk, slot);
        uint8_t* place = destination.m_Pool.slotAt(chunk, slot);
        // The voxels already arrived with the pool copy, so only the record is made; allocateBlock
        // would overwrite them with fresh ones.
        if (place != nullptr)
            destination.createBlock(key, place)->nearestDepth = block.nearestDepth;
    }
}

void VoxelBlockGrid::copyBlocksFrom(VoxelBlockGrid& destination, const VoxelBlockGrid& source,
                                    const BlockKeySet& keys)
{
    if (&destination == &source)
        return;
    // Blocks of another shape cannot share the pool.
    if (destination.m_Parameters.voxelCount != source.m_Parameters.voxelCount)
        destination.clear();
    destination.copyShapeFrom(source);
    destination.m_Pool.setShape(source.m_Parameters.voxelCount);
    // One slot per key means the loop below needs no further chunk. With no keys the destination
    // still takes over the shape and bounds.
    if (keys.empty() || !destination.m_Pool.addChunk(keys.size()))
        return;
    destination.m_Blocks.reserve(destination.m_Blocks.size() + keys.size());
    const size_t bytes = static_cast<size_t>(source.m_Parameters.voxelCount * sizeof(TsdfVoxel));
    for (const BlockKey& key : keys)
    {
        const VoxelBlock* from = source.findBlock(key);
        // A block the destination already holds keeps its own voxels and is not refreshed from the
        // source.
        if (from == nullptr || destination.findBlock(key) != nullptr)
            continue;
        uint8_t* slot = destination.m_Pool.takeSlot();
        if (slot == nullptr)
            return;
        VoxelBlock* block = destination.createBlock(key, slot);
        std::memcpy(block->voxels, from->voxels, bytes);
        block->nearestDepth = from->nearestDepth;
    }
}

void VoxelBlockGrid::setBlockBounds(const int32_t lower[3], const int32_t upper[3])
{
    std::copy_n(lower, 3, m_Lower);
    std::copy_n(upper, 3, m_Upper);
    m_BoundsOn = true;
}

bool VoxelBlockGrid::withinBlockBounds(const BlockKey& key) const
{
    if (!m_BoundsOn)
        return true;
    return key.x >= m_Lower[0] && key.y >= m_Lower[1] && key.z >= m_Lower[2] && key.x <= m_Upper[0] &&
           key.y <= m_Upper[1] && key.z <= m_Upper[2];
}

void VoxelBlockGrid::propagateBorders(FusionStats& stats, BlockKeySet& blocks)
{
    KitStopwatch stopwatch;
    stopwatch.start();
    BlockKeySet receivers(blocks.size());
    receivers.max_load_factor(1.0f);
    const VoxelGridParameters& g = m_Parameters;
    const int32_t dx = g.dimensions[0], dy = g.dimensions[1], dz = g.dimensions[2];
    // The neighbour's offset, and which axes take the source's layer 0 into
    // the neighbour's last layer (the others run over the owned range, but
    // x runs whole rows for the neighbour below on z alone).
    struct Neighbour
    {
        int32_t ox, oy, oz;
    };
    static constexpr Neighbour kNeighbours[7] = {{-1, 0, 0},  {0, -1, 0},  {0, 0, -1}, {-1, -1, 0},
                                                 {-1, 0, -1}, {0, -1, -1}, {-1, -1, -1}};
    for (const BlockKey& key : blocks)
    {
        const VoxelBlock* source = findBlock(key);
        if (source == nullptr)
            continue;
        for (const Neighbour& n : kNeighbours)
        {
            VoxelBlock* target = findBlock(BlockKey{key.x + n.ox, key.y + n.oy, key.z + n.oz});
            if (target == nullptr)
                continue;
            const bool onlyBelowZ = n.ox == 0 && n.oy == 0;
            // For 8 voxels per edge, the neighbour below on x receives x = 0 with y and z from 0
            // to 6, written at its x = 7. The neighbour below on z receives rows of all 8 voxels,
            // y from 0 to 6.
            const int32_t ix = n.ox != 0 ? 1 : (onlyBelowZ ? dx : dx - 1);
            const int32_t iy = n.oy != 0 ? 1 : dy - 1;
            const int32_t iz = n.oz != 0 ? 1 : dz - 1;
            for (int32_t k = 0; k < iz; ++k)
                for (int32_t j = 0; j < iy; ++j)
                    for (int32_t i = 0; i < ix; ++i)
                    {
                        const int32_t tx = n.ox != 0 ? dx - 1 : i, ty = n.oy != 0 ? dy - 1 : j,
                                      tz = n.oz != 0 ? dz - 1 : k;
                        target->voxels[g.index(tx, ty, tz)] = source->voxels[g.index(i, j, k)];
                    }
            // Collected apart because inserting into the set being walked could rehash it and
            // invalidate the loop, and receivers would then hand on layers themselves.
            receivers.insert(BlockKey{key.x + n.ox, key.y + n.oy, key.z + n.oz});
        }
    }
    const uint64_t before = blocks.size();
    blocks.insert(receivers.begin(), receivers.end());
    // Receivers that were already in the set do not count.
    stats.propagatedBlocks = blocks.size() - before;
    stats.propagationSeconds = stopwatch.elapsedSeconds(true);
}
}
