#pragma once
// The sparse voxel blocks of the depth-fusion volume. A block of
// dim_x x dim_y x dim_z voxels is made only where depth was observed;
// neighbouring blocks share one layer of voxels (a block's last layer on an
// axis repeats the first of the next block), so the block size is the voxel
// size times dim - 1. Blocks live in 16-byte aligned slots of a pool taken
// chunk by chunk, each slot followed by its chunk and slot index, so a copy
// can place every block at the same place of its own pool without a search.
//
// Nothing here locks: the volume's owner holds its volume lock around every
// change and every copy.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Tracking/SLAMReconstruction/Fusion/BlockKey.h"

namespace VRIX
{
struct DepthFusionFrame;
struct FrameIntegrationParameters;
using BlockKeySet = std::unordered_set<BlockKey, BlockKeyHash>;

// The truncated signed distance over the truncation distance, times 32766
// and positive in front of the surface, and the number of observations
// (0: never observed).
struct TsdfVoxel
{
    static constexpr int16_t kScale = 32766;
    int16_t distance = kScale;
    int16_t weight = 0;
};
static_assert(sizeof(TsdfVoxel) == 4, "voxels are one 32-bit word");

struct VoxelGridParameters
{
    float blockSize[3] = {0, 0, 0};  // metres
    float voxelSize[3] = {0, 0, 0};  // block size / (dim - 1)
    float reciprocalVoxelSize[3] = {0, 0, 0};
    int32_t dimensions[3] = {0, 0, 0};  // voxels per block edge
    int32_t cells[3] = {0, 0, 0};       // dim - 1
    uint64_t voxelCount = 0;
    // The voxel (x, y, z) of a block.
    uint64_t index(int32_t x, int32_t y, int32_t z) const
    {
        return static_cast<uint64_t>(x) +
               static_cast<uint64_t>(dimensions[0]) *
                   (static_cast<uint64_t>(y) + static_cast<uint64_t>(dimensions[1]) * static_cast<uint64_t>(z));
    }
};

struct VoxelBlock
{
    TsdfVoxel* voxels = nullptr;  // voxelCount of them, x fastest
    const VoxelGridParameters* parameters = nullptr;
    float nearestDepth = 1e9f;  // metres, the nearest pixel that selected it
};

// What one integration did and how long its stages took.
struct FusionStats
{
    uint64_t pixelsUsed = 0;
    uint64_t candidateBlocks = 0;
    uint64_t newBlocks = 0;
    uint64_t propagatedBlocks = 0;  // joined the changed set by propagation
    float allocationSeconds = 0;
    float updateSeconds = 0;
    float propagationSeconds = 0;
    float preparationSeconds = 0;
};

class BlockSlotPool
{
public:
    static constexpr uint64_t kSlotsPerChunk = 2048;
    // Blocks of many voxels would make a chunk of 2048 slots gigabytes.
    static constexpr uint64_t kMaxChunkBytes = uint64_t{64} << 20;

    BlockSlotPool() = default;
    ~BlockSlotPool() { releaseAll(); }
    BlockSlotPool(const BlockSlotPool&) = delete;
    BlockSlotPool& operator=(const BlockSlotPool&) = delete;

    // Header offset voxelCount x 4 bytes; stride that plus the two header
    // words, rounded up to 16.
    void setShape(uint64_t voxelCount);
    // A slot with its header written: a new chunk when the last one is full
    // (or there is none). Null when memory runs out.
    uint8_t* takeSlot();
    // A chunk of that many slots, none used yet.
    bool addChunk(uint64_t slots);
    void releaseAll();
    // A full copy into this pool: the same chunks with their used bytes.
    bool copyFrom(const BlockSlotPool& source);

    // The slot at a chunk and slot index, or null when there is none.
    uint8_t* slotAt(int32_t chunk, int32_t slot) const;
    void readHeader(const uint8_t* slot, int32_t& chunk, int32_t& index) const;

    uint64_t headerOffset() const { return m_HeaderOffset; }
    uint64_t stride() const { return m_Stride; }
    uint64_t usedSlots() const { return m_Used; }
    uint64_t chunkCount() const { return m_Chunks.size(); }
    uint64_t chunkSlots(uint64_t chunk) const { return m_Chunks[chunk].slots; }
    uint64_t slotsPerChunk() const;

private:
    struct Chunk
    {
        uint64_t slots;
        uint8_t* base;
    };
    std::vector<Chunk> m_Chunks;
    uint64_t m_HeaderOffset = 0;
    uint64_t m_Stride = 0;
    uint64_t m_Used = 0;  // of the last chunk
};

// The allocated blocks as a wireframe: cube corners (world metres) and line
// pairs of vertex indices, corners and edges shared by neighbours once.
struct BlockOutline
{
    std::vector<float> positions;  // three per corner
    std::vector<int32_t> indices;  // two per line
};

// The tables an outline is built with, kept by their owner so that their
// arrays are reused from call to call.
struct BlockOutlineTables;

class VoxelBlockGrid
{
public:
    using BlockMap = std::unordered_map<BlockKey, VoxelBlock, BlockKeyHash>;
    // Blocks refer to the grid's parameters and slots: a grid is copied
    // only through copyFrom and copyBlocksFrom, never moved.
    VoxelBlockGrid();
    VoxelBlockGrid(const VoxelBlockGrid&) = delete;
    VoxelBlockGrid& operator=(const VoxelBlockGrid&) = delete;

    // Dimensions per axis (at least 2) and voxel size per axis (metres);
    // every block is removed.
    void configure(const int32_t dimensions[3], const float voxelSize[3]);
    // Every block removed, every pool chunk released.
    void clear();
    // False when the key is already held (its voxels untouched) or memory
    // ran out; else a block of fresh voxels.
    bool allocateBlock(const BlockKey& key);
    VoxelBlock* findBlock(const BlockKey& key);
    const VoxelBlock* findBlock(const BlockKey& key) const;
    // Metres: the smallest key and the largest key + 1 times the block
    // size; the zero box for no blocks.
    void computeBounds(float minimum[3], float maximum[3]) const;
    // destination := the whole source (emptied first).
    static void copyFrom(VoxelBlockGrid& destination, const VoxelBlockGrid& source);
    // The source's shape and the blocks of the keys alone, in one chunk of
    // as many slots as keys; keys the source lacks are passed over.
    static void copyBlocksFrom(VoxelBlockGrid& destination, const VoxelBlockGrid& source, const BlockKeySet& keys);

    // Selects the blocks near the frame's surface (the pixels' blocks and
    // the face neighbours within the truncation distance), filters them,
    // allocates the missing ones and updates each in block-local metres:
    // depth kind 0 with the method's kernel, kind 1 with the clipped one.
    // The frame's pose maps volume to camera coordinates. Answers the
    // updated blocks.
    BlockKeySet integrateFrame(DepthFusionFrame& frame, int32_t depthKind, const FrameIntegrationParameters& parameters,
                               FusionStats& stats);

    // Each block of the set hands the layers its lower neighbours repeat
    // (up to seven: the faces, edges and corner below it) to those the grid
    // holds; the receivers join the set afterwards. Nothing is allocated.
    void propagateBorders(FusionStats& stats, BlockKeySet& blocks);

    // The outline of every block, through the owner's tables.
    BlockOutline buildBlockOutline(BlockOutlineTables& tables) const;

    // Block keys from lower to upper, both inclusive, once switched on.
    void setBlockBounds(const int32_t lower[3], const int32_t upper[3]);
    void clearBlockBounds() { m_BoundsOn = false; }
    bool blockBoundsOn() const { return m_BoundsOn; }
    bool withinBlockBounds(const BlockKey& key) const;
    const int32_t* lowerBound() const { return m_Lower; }
    const int32_t* upperBound() const { return m_Upper; }

    const VoxelGridParameters& parameters() const { return m_Parameters; }
    const float* reciprocalBlockSize() const { return m_ReciprocalBlockSize; }
    const float* configuredVoxelSize() const { return m_ConfiguredVoxelSize; }
    const BlockMap& blocks() const { return m_Blocks; }
    uint64_t blockCount() const { return m_Blocks.size(); }
    const BlockSlotPool& pool() const { return m_Pool; }

private:
    VoxelBlock* createBlock(const BlockKey& key, uint8_t* slot);
    void copyShapeFrom(const VoxelBlockGrid& source);

    BlockMap m_Blocks;
    VoxelGridParameters m_Parameters;
    BlockSlotPool m_Pool;
    float m_ConfiguredVoxelSize[3] = {0, 0, 0};
    float m_ReciprocalBlockSize[3] = {0, 0, 0};
    int32_t m_Lower[3] = {0, 0, 0};
    int32_t m_Upper[3] = {0, 0, 0};
    bool m_BoundsOn = false;
};
}
