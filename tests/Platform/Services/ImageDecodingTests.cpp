#include <gtest/gtest.h>

#include <cstdint>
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
}
