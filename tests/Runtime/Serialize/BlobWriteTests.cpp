/*
 * Checks the bytes BlobWriteTransfer puts into a buffer the caller owns: the width of an offset
 * pointer for several targets, the sharing of equal pointees, byte swapping and raw runs. The
 * tests drive the writer by hand, and the order matters: push a region for the structure, write an
 * offset pointer, push and fill its target, pop that region, then ask for the copy to be reduced.
 * Results are read back from the buffer by position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Serialize/BlobWriteTransfer.h"

namespace blob_write_tests
{
// Copies the four bytes out in native order, since a position need not be aligned for an int32_t.
// The caller keeps position + 4 within the buffer.
int32_t OffsetAt(const dynamic_array<uint8_t>& buffer, size_t position)
{
    int32_t value;
    std::memcpy(&value, buffer.data() + position, 4);
    return value;
}

TEST(BlobWriteTransfer, OffsetWidthFollowsTheTarget)
{
    struct Case
    {
        int target;
        bool wide;
        size_t cursorStep;
    };
    // The running platform's offset pointers take 16 bytes of their structure.
    const Case cases[] = {{9, false, 4}, {24, true, 8}, {19, true, 8}, {-2, true, 16}};
    for (const Case& c : cases)
    {
        dynamic_array<uint8_t> buffer;
        BlobWriteTransfer writer(buffer, 0, c.target);
        EXPECT_EQ(c.wide, writer.HasWideOffsets()) << c.target;
        writer.PushRegion(32, nullptr, 8);
        BlobWriteTransfer::OffsetPtrResult result;
        writer.EndOffsetPtr(false, result, 4);
        int32_t after = 7;
        // The value written next shows how far the null pointer moved the cursor: 7 turns up at
        // byte 4, 8 or 16.
        writer.TransferBasicData(after);
        EXPECT_EQ(7, OffsetAt(buffer, c.cursorStep)) << c.target;
        EXPECT_EQ(BlobWriteTransfer::kNullOffsetPtr, result.fieldPosition);
        EXPECT_EQ(BlobWriteTransfer::kNullOffsetPtr, result.targetPosition);
        EXPECT_EQ(BlobWriteTransfer::kNullOffsetPtr, result.sizeBefore);
        EXPECT_EQ(0, OffsetAt(buffer, 0));  // a null pointer is written as 0
    }
}

TEST(BlobWriteTransfer, IdenticalTargetsAreShared)
{
    dynamic_array<uint8_t> buffer;
    BlobWriteTransfer writer(buffer, 0, 9);
    writer.SetReduceCopies(true);
    writer.PushRegion(8, nullptr, 4);  // a structure of two offset pointers
    float values[3] = {1.5f, -2.0f, 0.25f};
    for (int pointer = 0; pointer < 2; ++pointer)
    {
        BlobWriteTransfer::OffsetPtrResult result;
        writer.EndOffsetPtr(true, result, 4);
        writer.PushRegion(sizeof(values), values, 4);
        for (float& v : values)
            writer.TransferBasicData(v);
        writer.PopRegion();
        // Reducing comes after PopRegion, when the target's bytes are complete and can be compared
        // with earlier ones.
        writer.ReduceCopy(result, 4);
    }
    writer.PopRegion();
    ASSERT_EQ(20u, buffer.size());  // one copy of the floats
    // Each offset counts from its own field: the one at 0 holds 8, the one at 4 holds 4.
    EXPECT_EQ(8, OffsetAt(buffer, 0));  // both offsets resolve to position 8
    EXPECT_EQ(8, OffsetAt(buffer, 4) + 4);
    float first;
    std::memcpy(&first, buffer.data() + 8, 4);
    EXPECT_EQ(1.5f, first);

    // Without sharing both copies stay.
    dynamic_array<uint8_t> plain;
    BlobWriteTransfer copying(plain, 0, 9);
    copying.PushRegion(8, nullptr, 4);
    for (int pointer = 0; pointer < 2; ++pointer)
    {
        BlobWriteTransfer::OffsetPtrResult result;
        copying.EndOffsetPtr(true, result, 4);
        copying.PushRegion(sizeof(values), values, 4);
        for (float& v : values)
            copying.TransferBasicData(v);
        copying.PopRegion();
        copying.ReduceCopy(result, 4);
    }
    // 8 bytes of offset pointers and two separate 12-byte runs of floats.
    EXPECT_EQ(32u, plain.size());
}

TEST(BlobWriteTransfer, SwappedValuesAreBigEndian)
{
    dynamic_array<uint8_t> buffer;
    BlobWriteTransfer writer(buffer, kSwapEndianess, 9);
    int32_t one = 1;
    writer.TransferBasicData(one);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1}), std::vector<uint8_t>(buffer.begin(), buffer.end()));
}
}

namespace blob_write_raw_tests
{
// Raw bytes land at the region's cursor as they are, with no alignment of
// their own; a writer that swaps, or one without a region, writes none.
TEST(BlobWriteTransfer, RawBytesLandAtTheCursor)
{
    const uint8_t run[5] = {1, 2, 3, 4, 5};
    dynamic_array<uint8_t> buffer;
    BlobWriteTransfer writer(buffer, 0, BlobWriteTransfer::kRunningPlatform);
    writer.WriteRawBytes(run, sizeof(run));
    EXPECT_TRUE(buffer.empty());
    writer.PushRegion(12, nullptr, 4);
    uint8_t one = 9;
    writer.TransferBasicData(one);
    writer.WriteRawBytes(run, sizeof(run));
    int32_t after = -1;
    writer.TransferBasicData(after);
    writer.PopRegion();
    // The 9 takes byte 0 and the run bytes 1 to 5; the int aligns to byte 8, so bytes 6 and 7 stay
    // zero.
    EXPECT_EQ((std::vector<uint8_t>{9, 1, 2, 3, 4, 5, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
              std::vector<uint8_t>(buffer.begin(), buffer.end()));

    dynamic_array<uint8_t> swapped;
    BlobWriteTransfer swapping(swapped, kSwapEndianess, 9);
    swapping.PushRegion(8, nullptr, 4);
    swapping.WriteRawBytes(run, sizeof(run));
    swapping.PopRegion();
    // The region's eight zero bytes are there from the push, so they remain although the raw write
    // adds nothing.
    EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(swapped.begin(), swapped.end()));
}
}
