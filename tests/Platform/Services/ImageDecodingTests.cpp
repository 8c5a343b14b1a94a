#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Services/Image.h"
#include "tests/support/HeapBlocks.h"
#include "tests/support/ImageFixtures.h"

namespace
{
using namespace orvex::test;

// Both PNG readers here (the system decoder's and the bundle images') take
// the engine decoder's limits: a text chunk over the chunk limit, or longer
// than what is left of the file, ends the decode before it is allocated.
TEST(ImageDecoding, OversizedAncillaryChunksFailEveryPngReaderUnallocated)
{
    const PngFixture fixture = MakePngFixture(4, 4, 6, 8);
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(9u << 20, 'x');
    const std::vector<uint8_t> files[] = {
        InsertPngChunk(fixture.file, "tEXt", text, false),
        PngDeclaringAHugeTextChunk(fixture.file),
    };
    const std::vector<uint8_t> note = InsertPngChunk(fixture.file, "tEXt", {'a', 0, 'b'}, false);
    orvex::ui::DecodedImage decoded;
    ASSERT_TRUE(orvex::ui::DecodeImageData(note.data(), note.size(), decoded, false)) << "a small text chunk";
    ASSERT_NE(nullptr, orvex::ui::Image::FromPngData(note.data(), note.size()));
    for (const std::vector<uint8_t>& file : files)
    {
        SCOPED_TRACE(file.size());
        bool accepted = true;
        const size_t largest = LargestHeapBlockDuring([&] {
            accepted = orvex::ui::DecodeImageData(file.data(), file.size(), decoded, false);
            accepted = orvex::ui::Image::FromPngData(file.data(), file.size()) != nullptr || accepted;
        });
        EXPECT_FALSE(accepted);
        if (CanSeeHeapBlocks())
        {
            EXPECT_LT(largest, size_t(10) << 20);
        }
    }
}

// Headers that claim what the limits refuse (the largest side both ways, a
// pixel block past the limit, grey whose RGBA form is past it) with a few
// bytes of data behind them: every bundle-image road answers nothing without
// allocating what the header claims.
TEST(ImageDecoding, HeadersClaimingTooManyPixelsFailEveryBundleImageRoadUnallocated)
{
    const PngFixture rgba = MakePngFixture(4, 4, 6, 8);
    const PngFixture grey = MakePngFixture(4, 4, 0, 8);
    const struct
    {
        const PngFixture& fixture;
        uint32_t width, height;
    } claims[] = {{rgba, 16384, 16384}, {grey, 16384, 16384}, {rgba, 16384, 4097}, {grey, 16384, 8192}};
    for (const auto& claim : claims)
    {
        const std::vector<uint8_t> file = SetPngHeaderSize(claim.fixture.file, claim.width, claim.height);
        SCOPED_TRACE(testing::Message() << claim.width << " x " << claim.height << ", " << file.size() << " bytes");
        std::shared_ptr<orvex::ui::Image> png, any;
        const size_t largest = LargestHeapBlockDuring([&] {
            png = orvex::ui::Image::FromPngData(file.data(), file.size());
            any = orvex::ui::Image::FromData(file.data(), file.size());
        });
        EXPECT_EQ(nullptr, png);
        EXPECT_EQ(nullptr, any);
        if (CanSeeHeapBlocks())
        {
            EXPECT_LT(largest, size_t(1) << 20);
        }
    }
}

// The bundle images decode every colour type and depth to the RGBA the
// fixture expects, the same through the PNG road and the general one.
TEST(ImageDecoding, BundleImagesDecodeEveryPngKindToItsRgba)
{
    for (int type : {0, 2, 3, 4, 6})
        for (int depth : {8, 16})
        {
            if (type == 3 && depth == 16)
                continue;
            SCOPED_TRACE(testing::Message() << "type " << type << ", depth " << depth);
            const PngFixture fixture = MakePngFixture(5, 3, type, depth, false, type < 4);
            for (const auto& image : {orvex::ui::Image::FromPngData(fixture.file.data(), fixture.file.size()),
                                      orvex::ui::Image::FromData(fixture.file.data(), fixture.file.size())})
            {
                ASSERT_NE(nullptr, image);
                EXPECT_EQ(5, image->GetWidth());
                EXPECT_EQ(3, image->GetHeight());
                EXPECT_EQ(fixture.rgba, image->GetPixels());
            }
        }
}
}
