// The voxel blocks of the depth-fusion volume: the slot pool's shape and
// chunks, allocation, bounds, the whole and the changed-block copies, the
// shared holder, and the seeded block hash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"

using namespace VRIX;

namespace
{
// Blocks of 9 x 9 x 9 voxels of 1 cm: 8 cm blocks.
void Configure(VoxelBlockGrid& grid, int32_t dimension = 9, float voxel = 0.01f)
{
    // The dimension counts voxels, and blocks are one cell fewer across: 9 voxels at 0.01 m span 8
    // cells, so a block is 0.08 m wide.
    const int32_t dimensions[3] = {dimension, dimension, dimension};
    const float sizes[3] = {voxel, voxel, voxel};
    grid.configure(dimensions, sizes);
}

// Reads where the pool placed a block's slot, starting from its voxel pointer. It returns void
// because ASSERT_NE needs that; on a missing key it leaves both outputs unset and only this helper
// stops, not the calling test.
void Header(const VoxelBlockGrid& grid, const BlockKey& key, int32_t& chunk, int32_t& slot)
{
    const VoxelBlock* block = grid.findBlock(key);
    ASSERT_NE(block, nullptr);
    grid.pool().readHeader(reinterpret_cast<const uint8_t*>(block->voxels), chunk, slot);
}

// Distinct keys, all beyond z = 99.
BlockKey FillKey(int32_t i)
{
    // Mixed-radix digits of i: 13 values of x, then 11 of y, so z steps once per 143 keys. For i =
    // 2047 the key is (0, -2, 114). Small z values and large x values stay free for the tests' own
    // keys.
    return BlockKey{i % 13 - 6, i / 13 % 11 - 5, i / 143 + 100};
}

void Fill(VoxelBlockGrid& grid, int32_t count)
{
    // allocateBlock returns false for a key already held, so the assertion also requires that none
    // of these keys is in the grid yet.
    for (int32_t i = 0; i < count; ++i)
        ASSERT_TRUE(grid.allocateBlock(FillKey(i)));
}

// The voxel counts are compared first, so memcmp never runs over blocks of different length.
// Depths are compared exactly, since a copy does no arithmetic on them.
bool SameVoxels(const VoxelBlock& a, const VoxelBlock& b)
{
    return a.parameters->voxelCount == b.parameters->voxelCount &&
           std::memcmp(a.voxels, b.voxels, a.parameters->voxelCount * sizeof(TsdfVoxel)) == 0 &&
           a.nearestDepth == b.nearestDepth;
}
}

TEST(VoxelBlockGrid, ShapeSlotsAndAllocation)
{
    VoxelBlockGrid grid;
    Configure(grid);
    const VoxelGridParameters& p = grid.parameters();
    EXPECT_EQ(p.voxelCount, 729u);
    EXPECT_EQ(p.cells[0], 8);
    EXPECT_FLOAT_EQ(p.blockSize[2], 0.08f);
    // 729 voxels of 4 bytes take 2916 bytes and the slot header follows them. The stride 2928 is
    // 183 * 16, so each slot keeps the 16-byte alignment of the one before it.
    EXPECT_EQ(grid.pool().headerOffset(), 2916u);
    EXPECT_EQ(grid.pool().stride(), 2928u);

    // Empty: the zero box; one block at (-1, 0, 2).
    float lo[3], hi[3];
    grid.computeBounds(lo, hi);
    EXPECT_EQ(std::vector<float>(lo, lo + 3), std::vector<float>(3, 0.0f));
    EXPECT_EQ(std::vector<float>(hi, hi + 3), std::vector<float>(3, 0.0f));
    const BlockKey key{-1, 0, 2};
    ASSERT_TRUE(grid.allocateBlock(key));
    // The lower corner is key * block size and the upper is (key + 1) * block size: z = 2 gives
    // 0.16 to 0.24, x = -1 gives -0.08 to 0.
    grid.computeBounds(lo, hi);
    EXPECT_FLOAT_EQ(lo[0], -0.08f);
    EXPECT_FLOAT_EQ(lo[1], 0.0f);
    EXPECT_FLOAT_EQ(lo[2], 0.16f);
    EXPECT_FLOAT_EQ(hi[0], 0.0f);
    EXPECT_FLOAT_EQ(hi[1], 0.08f);
    EXPECT_FLOAT_EQ(hi[2], 0.24f);

    // A fresh block: every voxel the word 0x00007FFE, nearest depth 1e9; a
    // second allocation of its key leaves its voxels.
    VoxelBlock* block = grid.findBlock(key);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->parameters, &grid.parameters());
    EXPECT_EQ(block->nearestDepth, 1e9f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block->voxels) % 16, 0u);
    uint32_t word;
    // The last voxel is read, so an initialisation that stops short shows. In little-endian order
    // the word is 0x7FFE (32766) in the first 16-bit member and weight 0 in the second.
    std::memcpy(&word, &block->voxels[728], 4);
    EXPECT_EQ(word, 0x00007FFEu);
    block->voxels[3] = TsdfVoxel{-100, 4};
    // False here means that the key already has a block. Weight 4 must survive, where a repeated
    // initialisation would put it back to 0.
    EXPECT_FALSE(grid.allocateBlock(key));
    EXPECT_EQ(grid.findBlock(key)->voxels[3].weight, 4);
    EXPECT_EQ(grid.findBlock(BlockKey{-1, 0, 3}), nullptr);

    // Block 2049 starts the second chunk.
    Fill(grid, 2048);
    // One block at (-1, 0, 2) plus 2048 filled ones. The failed lookup of (-1, 0, 3) above added
    // nothing.
    ASSERT_EQ(grid.blockCount(), 2049u);
    int32_t chunk, slot;
    Header(grid, key, chunk, slot);
    EXPECT_EQ(chunk, 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(grid.pool().chunkCount(), 2u);
    // usedSlots counts within the newest chunk only: 2049 blocks are held, but the second chunk
    // has handed out just one slot.
    EXPECT_EQ(grid.pool().usedSlots(), 1u);
    // Key 2047 is the last one filled and so the 2049th block, the first that the 2048 slots of
    // chunk 0 can't take.
    Header(grid, FillKey(2047), chunk, slot);
    EXPECT_EQ(chunk, 1);
    EXPECT_EQ(slot, 0);

    // Configuring again empties the grid and gives its chunks back.
    const int32_t live = LiveAlignedBlockCount();
    Configure(grid, 17);
    EXPECT_EQ(grid.blockCount(), 0u);
    EXPECT_EQ(grid.pool().chunkCount(), 0u);
    // The difference is taken against a count read just before configuring, so blocks held
    // elsewhere don't matter; the two chunks must be freed at once, not kept for the new shape.
    EXPECT_EQ(LiveAlignedBlockCount(), live - 2);
    EXPECT_EQ(grid.parameters().voxelCount, 17u * 17u * 17u);
}

TEST(VoxelBlockGrid, LargeBlocksTakeChunksOfBoundedSize)
{
    // 65^3 voxels make a slot of 1.1 MB: 2048 of them would be 2.2 GB.
    VoxelBlockGrid grid;
    Configure(grid, 65);
    const uint64_t perChunk = grid.pool().slotsPerChunk();
    // The byte limit lowers the slots per chunk for large blocks, but never below one, or no block
    // could be allocated.
    EXPECT_LE(perChunk * grid.pool().stride(), BlockSlotPool::kMaxChunkBytes);
    EXPECT_GE(perChunk, 1u);
    // The loop includes perChunk itself, so it allocates one block more than a chunk holds and
    // forces the second chunk.
    for (uint64_t i = 0; i <= perChunk; ++i)
        ASSERT_TRUE(grid.allocateBlock(BlockKey{static_cast<int32_t>(i), 0, 0}));
    EXPECT_EQ(grid.pool().chunkCount(), 2u);
}

TEST(VoxelBlockGrid, CopiesKeepEveryBlockAtItsPlace)
{
    VoxelBlockGrid source;
    Configure(source);
    Fill(source, 2100);  // two chunks
    // Distinct voxels and nearest depths in every block.
    for (int32_t i = 0; i < 2100; ++i)
    {
        VoxelBlock* block = source.findBlock(FillKey(i));
        // i + v reaches at most 2099 + 728 = 2827, so the modulo never wraps and each block's ramp
        // starts at its own i. Two blocks swapped by a copy would therefore differ.
        for (uint64_t v = 0; v < 729; ++v)
            block->voxels[v] = TsdfVoxel{static_cast<int16_t>((i + v) % 20000), static_cast<int16_t>(1 + i % 7)};
        block->nearestDepth = 0.5f + 0.001f * static_cast<float>(i);
    }
    const int32_t bounds[3] = {-3, -3, -3};
    // The filled blocks, at z = 100 and up, all lie outside these bounds. Setting bounds doesn't
    // drop them, and the copies below still take them.
    source.setBlockBounds(bounds, bounds);

    VoxelBlockGrid whole;
    // A different shape and a block of its own make the copy prove that it replaces the
    // destination's parameters and contents rather than adding to them.
    Configure(whole, 5);
    whole.allocateBlock(BlockKey{100, 100, 100});  // gone after the copy
    VoxelBlockGrid::copyFrom(whole, source);
    ASSERT_EQ(whole.blockCount(), source.blockCount());
    EXPECT_EQ(whole.pool().chunkCount(), 2u);
    EXPECT_TRUE(whole.blockBoundsOn());
    EXPECT_EQ(whole.lowerBound()[1], -3);
    EXPECT_EQ(whole.findBlock(BlockKey{100, 100, 100}), nullptr);
    for (const auto& [key, block] : source.blocks())
    {
        const VoxelBlock* copied = whole.findBlock(key);
        ASSERT_NE(copied, nullptr);
        // Each block points at its grid's parameters, so a copy must point at the destination's;
        // keeping the source's pointer would tie the copy to the source's lifetime.
        EXPECT_EQ(copied->parameters, &whole.parameters());
        EXPECT_NE(copied->voxels, block.voxels);
        ASSERT_TRUE(SameVoxels(*copied, block));
        int32_t c0, s0, c1, s1;
        Header(source, key, c0, s0);
        Header(whole, key, c1, s1);
        // Chunk and slot numbers must match as well as the contents: the copy keeps the pool's
        // layout and doesn't allocate afresh in map order.
        ASSERT_EQ(c0, c1);
        ASSERT_EQ(s0, s1);
    }
    // The copy owns its voxels.
    source.blocks().begin()->second.voxels[0].weight = 99;
    // Weights were filled as 1 to 7, so 99 could only appear here through shared voxel memory.
    EXPECT_NE(whole.findBlock(source.blocks().begin()->first)->voxels[0].weight, 99);

    // Some blocks: one chunk of exactly as many slots, in the keys' order;
    // a key the source lacks is passed over.
    BlockKeySet keys;
    auto it = source.blocks().begin();
    for (int32_t k = 0; k < 5; ++k, ++it)
        keys.insert(it->first);
    keys.insert(BlockKey{500, 0, 0});
    VoxelBlockGrid some;
    VoxelBlockGrid::copyBlocksFrom(some, source, keys);
    EXPECT_EQ(some.blockCount(), 5u);
    EXPECT_EQ(some.pool().chunkCount(), 1u);
    // The chunk is sized by the six keys asked for, not the five blocks found, so the absent key
    // leaves one slot unused.
    EXPECT_EQ(some.pool().chunkSlots(0), 6u);
    EXPECT_EQ(some.parameters().voxelCount, 729u);
    EXPECT_TRUE(some.blockBoundsOn());
    for (const BlockKey& key : keys)
        if (const VoxelBlock* block = source.findBlock(key))
        {
            ASSERT_NE(some.findBlock(key), nullptr);
            EXPECT_TRUE(SameVoxels(*some.findBlock(key), *block));
        }
}

TEST(DepthFusionVolume, SetupBoundsAndCopiesOfTheChangedBlocks)
{
    DepthFusionVolume volume;
    const float lower[3] = {-0.5f, -0.5f, -0.5f}, upper[3] = {0.5f, 0.5f, 0.5f};
    volume.setup(3, 8, true, lower, upper, 0.01f);
    EXPECT_EQ(volume.mode(), 3);
    const VoxelBlockGrid& grid = volume.grid();
    ASSERT_TRUE(grid.blockBoundsOn());
    for (int a = 0; a < 3; ++a)
    {
        // 0.5 / 0.08 is 6.25, which becomes 6, and -6.25 becomes -6. Rounding down would give -7
        // on the lower side. Both limits belong to the allowed range.
        EXPECT_EQ(grid.lowerBound()[a], -6);
        EXPECT_EQ(grid.upperBound()[a], 6);
    }
    EXPECT_TRUE(grid.withinBlockBounds(BlockKey{6, -6, 0}));
    EXPECT_FALSE(grid.withinBlockBounds(BlockKey{7, 0, 0}));
    // Unbounded again: the switch goes off.
    volume.setup(2, 8, false, lower, upper, 0.01f);
    EXPECT_FALSE(volume.grid().blockBoundsOn());

    // The changed-block copy hands over exactly the changed blocks; an
    // empty changed set leaves the destination as it was.
    VoxelBlockGrid& writable = const_cast<VoxelBlockGrid&>(volume.grid());
    Fill(writable, 40);
    DepthFusionVolume destination;
    DepthFusionVolume::copyFrom(destination, volume);
    EXPECT_EQ(destination.blockCount(), 40u);
    // Nothing is marked changed yet, so this call must not empty the destination.
    DepthFusionVolume::copyChangedFrom(destination, volume);
    EXPECT_EQ(destination.blockCount(), 40u);
    BlockKeySet changed;
    for (int32_t i = 0; i < 40; i += 8)
        changed.insert(FillKey(i));
    volume.markChanged(changed);
    DepthFusionVolume::copyChangedFrom(destination, volume);
    // The 40 blocks from the whole copy are replaced by the five changed ones (i = 0, 8, 16, 24,
    // 32), not merged with them.
    EXPECT_EQ(destination.blockCount(), changed.size());
    EXPECT_EQ(destination.changed(), changed);
    for (const BlockKey& key : changed)
        EXPECT_NE(destination.findBlock(key), nullptr);
    // The whole copy takes the changed set too; clearing keeps the shape.
    DepthFusionVolume::copyFrom(destination, volume);
    EXPECT_EQ(destination.changed().size(), changed.size());
    destination.clear();
    EXPECT_EQ(destination.blockCount(), 0u);
    EXPECT_TRUE(destination.changed().empty());
    EXPECT_EQ(destination.grid().parameters().voxelCount, 729u);
}

TEST(SharedVoxelGrid, AFreshHolderFreesAnEmptyGridAndACopyItsChunks)
{
    // The baseline is read before any holder exists. The inner scopes destroy each holder before
    // the next count, so a chunk left behind would show.
    const int32_t live = LiveAlignedBlockCount();
    {
        SmartPtr<SharedVoxelGrid> holder(new SharedVoxelGrid());
        EXPECT_EQ(holder->grid().blockCount(), 0u);
        EXPECT_FALSE(holder->grid().blockBoundsOn());
        EXPECT_EQ(holder->grid().pool().chunkCount(), 0u);
    }
    EXPECT_EQ(LiveAlignedBlockCount(), live);
    VoxelBlockGrid source;
    Configure(source);
    Fill(source, 3);
    {
        SmartPtr<SharedVoxelGrid> holder(new SharedVoxelGrid());
        VoxelBlockGrid::copyFrom(holder->grid(), source);
        EXPECT_EQ(holder->grid().blockCount(), 3u);
        // One chunk belongs to the source and one to the holder's copy; only the holder's goes
        // when the scope ends.
        EXPECT_EQ(LiveAlignedBlockCount(), live + 2);
    }
    EXPECT_EQ(LiveAlignedBlockCount(), live + 1);
}

TEST(BlockKeyHash, KeysOfOneBlockHashSpreadOverTheBuckets)
{
    // Steps of (5119, -7823, 0) keep the block hash; the containers' seeded
    // mix spreads them.
    std::vector<BlockKey> same;
    for (int32_t i = -100; i < 100; ++i)
        same.push_back(BlockKey{5119 * i, -7823 * i, 3});
    // Checks that all 200 keys really collide in BlockHash; without that the bucket test below
    // would prove nothing.
    for (const BlockKey& key : same)
        ASSERT_EQ(BlockHash{}(key), BlockHash{}(same[0]));
    BlockKeySet set(same.begin(), same.end());
    size_t longest = 0;
    for (size_t b = 0; b < set.bucket_count(); ++b)
        longest = std::max(longest, set.bucket_size(b));
    // Without the extra mixing all 200 keys would share one bucket. The limit leaves room for
    // chance collisions under differing seeds.
    EXPECT_LE(longest, 8u);
    EXPECT_EQ(set.size(), same.size());
}

TEST(DepthFusionVolume, TheBlockOutlineDrawsSharedCornersAndEdgesOnce)
{
    // A shared face saves 4 corners and 4 edges: 16 - 4 = 12 and 24 - 4 = 20. A shared edge saves
    // 2 corners and 1 edge: 14 and 23.
    struct Case
    {
        const char* name;
        std::vector<BlockKey> blocks;
        size_t corners, lines;
    } cases[] = {
        {"none", {}, 0, 0},
        {"one block", {{-1, 0, 0}}, 8, 12},
        {"two sharing a face", {{0, 0, 0}, {1, 0, 0}}, 12, 20},
        {"two sharing an edge", {{0, 0, 0}, {1, 1, 0}}, 14, 23},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DepthFusionVolume volume;
        const float none[3] = {0, 0, 0};
        volume.setup(2, 8, false, none, none, 0.01f);
        for (const BlockKey& key : c.blocks)
            const_cast<VoxelBlockGrid&>(volume.grid()).allocateBlock(key);
        const BlockOutline outline = volume.blockOutline();
        ASSERT_EQ(outline.positions.size(), c.corners * 3);
        ASSERT_EQ(outline.indices.size(), c.lines * 2);
        // Every line joins two corners one block edge apart; the corners are
        // block corners in metres, (-0.08, 0, 0) among them for block
        // (-1, 0, 0).
        bool sawCorner = false;
        for (size_t i = 0; i < outline.indices.size(); i += 2)
        {
            const float* a = &outline.positions[outline.indices[i] * 3];
            const float* b = &outline.positions[outline.indices[i + 1] * 3];
            // The sum of axis differences equals 0.08 for a line along one axis. A face diagonal
            // would give 0.16 and a line joining a corner to itself 0.
            const float length = std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
            EXPECT_NEAR(length, 0.08f, 1e-6f);
        }
        for (size_t i = 0; i < outline.positions.size(); i += 3)
            sawCorner = sawCorner || (outline.positions[i] == -0.08f && outline.positions[i + 1] == 0.0f &&
                                      outline.positions[i + 2] == 0.0f);
        EXPECT_EQ(sawCorner, c.name == std::string("one block"));
        // A second call draws the same outline.
        const BlockOutline again = volume.blockOutline();
        // Positions and indices are compared in order, so the outline must come out in the same
        // sequence each time.
        EXPECT_EQ(again.positions, outline.positions);
        EXPECT_EQ(again.indices, outline.indices);
    }
}
