// Pattern images (statistics, similarity under the quarter turns, box
// reductions) and their PGM files and text lines, files written here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PatternImage.h"
#include "tests/support/KitImageFixtures.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

void Fill(PatternImage& image, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels)
{
    image.resize(width, height);
    image.copyPixels(pixels.data());
}

TEST(PatternImages, StatisticsAndSimilarity)
{
    PatternImage a, same, uniform;
    std::vector<uint8_t> pixels(16 * 16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 29 + (i / 16) * 7) % 256);
    Fill(a, 16, 16, pixels);
    Fill(same, 16, 16, pixels);
    Fill(uniform, 16, 16, std::vector<uint8_t>(256, 77));
    EXPECT_NEAR(a.similarity(same, 0), 1, 1e-3);
    EXPECT_EQ(a.statisticsFlags, PatternImage::kMeanValid | PatternImage::kNormValid);
    EXPECT_EQ(uniform.similarity(a, 0), 0);
    EXPECT_EQ(uniform.norm, 1u);
    EXPECT_EQ(uniform.mean, 77);
    EXPECT_EQ(a.similarity(same, 4), 0);
    // The same pattern a quarter turn counter-clockwise: 1 at rotation 1 or 3.
    PatternImage turned;
    std::vector<uint8_t> rotated(256);
    for (int32_t i = 0; i < 16; ++i)
        for (int32_t j = 0; j < 16; ++j)
            rotated[static_cast<size_t>((15 - j) * 16 + i)] = pixels[static_cast<size_t>(i * 16 + j)];
    Fill(turned, 16, 16, rotated);
    const float best = std::max(a.similarity(turned, 1), a.similarity(turned, 3));
    EXPECT_NEAR(best, 1, 1e-3);
    EXPECT_LT(a.similarity(turned, 0), 0.9f);
    // A changed pixel clears the statistics.
    a.copyPixels(rotated.data());
    EXPECT_EQ(a.statisticsFlags, 0);
    // Non-square patterns: the half turn works, the quarter turns answer 0
    // without reading (they walk a square).
    PatternImage wide, wideToo;
    std::vector<uint8_t> strip(8 * 2);
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = static_cast<uint8_t>(i * 13);
    Fill(wide, 8, 2, strip);
    Fill(wideToo, 8, 2, std::vector<uint8_t>(strip.rbegin(), strip.rend()));
    EXPECT_NEAR(wide.similarity(wideToo, 2), 1, 1e-2);  // the norms are rounded up
    EXPECT_EQ(wide.similarity(wideToo, 1), 0);
    EXPECT_EQ(wide.similarity(wideToo, 3), 0);
    PatternImage other;
    Fill(other, 2, 8, strip);
    EXPECT_EQ(wide.similarity(other, 0), 0);  // another size
}

TEST(PatternImages, BoxReductions)
{
    std::vector<uint8_t> pixels(32 * 32);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(((i % 32) / 2 + (i / 64)) * 4);
    const struct
    {
        uint32_t width, height, toWidth, toHeight, expectWidth;
    } cases[] = {{32, 32, 16, 16, 16}, {32, 32, 8, 8, 8}, {32, 32, 16, 8, 32}, {30, 30, 10, 10, 30}, {32, 32, 32, 32, 32}};
    for (const auto& c : cases)
    {
        PatternImage image;
        std::vector<uint8_t> source(pixels.begin(), pixels.begin() + c.width * c.height);
        Fill(image, c.width, c.height, source);
        image.downsample(c.toWidth, c.toHeight);
        EXPECT_EQ(image.width, c.expectWidth) << c.width << " to " << c.toWidth << "x" << c.toHeight;
    }
    PatternImage half;
    Fill(half, 32, 32, pixels);
    half.downsample(16, 16);
    // Each 2 x 2 block's mean (the source is constant within its blocks).
    EXPECT_EQ(half.pixels[0], pixels[0]);
    EXPECT_EQ(half.pixels[16 * 5 + 3], pixels[32 * 10 + 6]);
}

// A folder of the test's own below the temporary folder, removed after.
struct Folder
{
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "marker-pgm-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            root = pattern;
    }
    ~Folder()
    {
        if (!root.empty())
            std::filesystem::remove_all(root);
    }
    std::string Path(const std::string& name) const { return root + "/" + name; }
    std::string root;
};

class PgmFiles : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(folder.root.empty()); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder.Path(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    Folder folder;
};

TEST_F(PgmFiles, BinaryAndDecimalMapsAndWhatIsRefused)
{
    // Binary, padded rows laid out at the image's stride.
    std::vector<uint8_t> pixels(17 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 5);
    SmartPtr<SharedImage> image = ReadPgm(StoragePath(Write("b.pgm", orvex::test::PgmBytes(17, 3, pixels)).c_str(), kStorageFull));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 17);
    EXPECT_EQ(image->pixels()[static_cast<int64_t>(image->stride()) * 2 + 16], pixels[50]);
    // Decimal values spread over lines, comments and blank lines before the
    // size line; a maximum line that goes on after "255".
    image = ReadPgm(StoragePath(Write("a.pgm", "P2\n# made by hand\n\n2 2\n255 is the maximum\n1 2\n\n  300\n4").c_str(),
                                kStorageFull));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels()[0], 1);
    EXPECT_EQ(image->pixels()[image->stride()], 300 & 0xFF);
    EXPECT_EQ(image->pixels()[image->stride() + 1], 4);
    const struct
    {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"a comment after the size line", "P2\n2 2\n# no\n255\n1 2 3 4"},
        {"a maximum of 65535", "P5\n2 2\n65535\n" + std::string(8, 'x')},
        {"a wrong magic", "P6\n2 2\n255\n" + std::string(12, 'x')},
        {"a side past 100000", "P5\n100001 1\n255\n" + std::string(10, 'x')},
        {"one byte short", "P5\n3 2\n255\n" + std::string(5, 'x')},
        // 10^10 pixels asked for by a 20-byte file: refused before the image is made.
        {"a size the file cannot hold", "P5\n100000 100000\n255\n"},
        {"decimal values without separators", "P2\n4 1\n255\n1234"},
        {"an NV21 frame", "P5\n# NV21\n4 2\n255\n" + std::string(12, 'x')},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ReadPgm(StoragePath(Write("r.pgm", c.bytes).c_str(), kStorageFull))) << c.what;
    EXPECT_FALSE(ReadPgm(StoragePath(folder.Path("missing.pgm").c_str(), kStorageFull)));
    EXPECT_FALSE(ReadPgm(StoragePath(folder.Path("").c_str(), kStorageFull)));  // a folder

    // A template marker of the pattern file.
    std::unique_ptr<MarkerTemplate> marker(loadTemplateMarker(Write("t.pgm", orvex::test::PgmBytes(16, 16, std::vector<uint8_t>(256, 9))).c_str(), 3));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->pattern.width, 16u);
    EXPECT_EQ(marker->pattern.pixels[255], 9);
    EXPECT_EQ(marker->width, 3);
    EXPECT_TRUE(marker->isOfType("MarkerTemplate"));
    EXPECT_EQ(loadTemplateMarker(folder.Path("missing.pgm").c_str(), 3), nullptr);
}

TEST_F(PgmFiles, TextLines)
{
    const std::string path = Write("lines.txt", "abcdef\nsize: 40 # the side\n\nlast");
    KitInputFile* file = StorageManager::instance().openFile(StoragePath(path.c_str(), kStorageFull), 0);
    ASSERT_NE(file, nullptr);
    char buffer[256];
    EXPECT_EQ(ReadTextLine(*file, buffer, 4, false), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(ReadTextLine(*file, buffer, 4, false), 3u);  // the rest of the line
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(ReadTextLine(*file, buffer, 4, false), 0u);  // and its end
    EXPECT_EQ(ReadTextLine(*file, buffer, sizeof(buffer), true), 9u);
    EXPECT_STREQ(buffer, "size: 40 ");
    EXPECT_EQ(ReadTextLine(*file, buffer, sizeof(buffer), true), 0u);
    EXPECT_EQ(ReadTextLine(*file, buffer, sizeof(buffer), true), 4u);
    EXPECT_STREQ(buffer, "last");
    EXPECT_EQ(ReadTextLine(*file, buffer, 0, true), 0u);
    file->close();
    KitInputFile::destroy(file);
}
}
