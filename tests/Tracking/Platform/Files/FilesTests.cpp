/*
 * Tests path resolution, file streams and image loading and saving against real files. A global
 * environment sets up the folders before the first test and removes them after the last. A file is
 * named by a path plus an optional location; with a null location the path is used as it stands,
 * apart from the "/sdcard/" prefix. Image tests describe pixels they own, save them and read the
 * result back. Failures show in return values and in the shared last-error code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/HostilePaths.h"
#include "tests/support/KitImageFixtures.h"
#include "Platform/Folders.h"
#include "tests/support/TestFolders.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/PlatformImageFiles.h"

namespace
{
using orvex::test::TestPath;

// GoogleTest runs SetUp once before all tests and TearDown once after them, so the tests share one
// set of folders and need file names that do not clash.
class KitFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        orvex::test::SetUpTestFolders();
        ASSERT_EQ(PLCreateDataFolders(), 0);
    }
    void TearDown() override { orvex::test::RemoveTestFolders(); }
};
// Registering in a static initialiser gets it done before main runs the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here; the pointer exists only to carry the
// call.
const auto* const g_Folders = ::testing::AddGlobalTestEnvironment(new KitFolders);

// Resolves in two calls: with no buffer the first reports the size needed, terminator included,
// and the second fills a buffer of that size. "/tmp/plain" has 10 characters, so size is 11 and
// the final resize drops the null. A failure comes back as text with its code, such as "<fails
// 6>", which lets tests compare both outcomes as strings.
std::string Resolve(const char* path, const PLLocation* location)
{
    const PLLocatedPath located = {path, location};
    uint32_t size = 0;
    if (PLResolvePath(&located, nullptr, &size) != 0)
        return "<fails " + std::to_string(PLGetLastError()) + ">";
    std::string text(size, '\0');
    EXPECT_EQ(PLResolvePath(&located, text.data(), &size), 0);
    text.resize(size - 1);
    return text;
}

std::string Caches()
{
    return std::string(GetCachesPath());
}

TEST(KitFiles, LocationsResolveIntoTheirFolders)
{
    const std::string bundle = std::string(GetBundlePath());
    const PLLocation data = {kPLLocationData, -1};
    const PLLocation resourceBit = {0x40000892, -1};
    const PLLocation media = {kPLLocationMedia, -1};
    EXPECT_EQ(Resolve("maps/a.bin", &data), Caches() + "/VRIX/maps/a.bin");
    EXPECT_EQ(Resolve("maps/a.bin", &resourceBit), bundle + "/maps/a.bin");
    EXPECT_EQ(Resolve("m.txt", &media), Caches() + "/VRIX/sdcard/m.txt");
    // "/sdcard/" goes to the media folder whatever the location.
    EXPECT_EQ(Resolve("/sdcard/x.txt", &resourceBit), Caches() + "/VRIX/sdcard/x.txt");
    EXPECT_EQ(Resolve("/sdcard/x.txt", nullptr), Caches() + "/VRIX/sdcard/x.txt");
    EXPECT_EQ(Resolve("/tmp/plain", nullptr), "/tmp/plain");
}

TEST(KitFiles, LocationMatchingAndSizes)
{
    // These two differ only in the second field: 5 is refused and -1 is accepted.
    const PLLocation second5 = {0x40000093, 5};
    const PLLocation secondAny = {0x40000093, -1};
    const PLLocatedPath a = {"x", &second5};
    const PLLocatedPath b = {"x", &secondAny};
    PLSetLastError(0);
    EXPECT_EQ(PLMatchLocation(&a), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(PLMatchLocation(&b), kPLFolderResource);

    // A result over 1,023 characters fails rather than being cut.
    const PLLocation data = {kPLLocationData, -1};
    const std::string longPath(1100, 'a');
    EXPECT_EQ(Resolve(longPath.c_str(), &data), "<fails 6>");
    // A buffer smaller than the text: code 2, nothing written past it.
    const PLLocatedPath located = {"abc", &data};
    // Four bytes would hold "abc" and its terminator, but the resolved text also has the folder in
    // front, so it cannot fit.
    char small[4] = {'z', 'z', 'z', 'z'};
    uint32_t size = sizeof(small);
    EXPECT_EQ(PLResolvePath(&located, small, &size), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
}

TEST(KitFiles, OpenModesAndStreams)
{
    struct Case
    {
        uint32_t flags;
        const char* mode;
    } cases[] = {
        {kPLFileWrite, nullptr}, {0x3A, "wb"}, {0x61, "rb"}, {kPLFileRead, "r"}, {0x0C, "a"}, {0x03, "r+"},
    };
    for (const Case& c : cases)
    {
        const char* mode = PLFileModeForFlags(c.flags);
        EXPECT_STREQ(mode != nullptr ? mode : "(none)", c.mode != nullptr ? c.mode : "(none)") << c.flags;
    }
    const PLLocation data = {kPLLocationData, -1};
    const PLLocatedPath path = {"stream.txt", &data};
    PLSetLastError(0);
    // The write flag alone has no mode in the table above, so opening with it is an argument
    // error.
    EXPECT_EQ(PLFileOpen(&path, kPLFileWrite), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);

    PLFile* file = PLFileOpen(&path, 0x3A);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(PLFileLocationIndex(file), 1);
    EXPECT_EQ(PLFilePrintf(file, "n=%d", 42), 4);
    EXPECT_EQ(PLFileSeek(file, 0, 3), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    // Closing flushes the buffered text, so the reopened file holds all 4 bytes.
    EXPECT_EQ(PLFileClose(file), 0);
    EXPECT_EQ(PLFileExists(&path), 1);

    file = PLFileOpen(&path, kPLFileRead | kPLFileBinary);
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    // Asks for 8 items of one byte and gets 4. Running short is what sets the end-of-file state
    // checked below, and the zeroed rest of the buffer ends the string.
    EXPECT_EQ(PLFileRead(file, text, 1, sizeof(text)), 4u);
    EXPECT_STREQ(text, "n=42");
    EXPECT_EQ(PLFileIsEOF(file), 1);
    uint64_t position = 0;
    EXPECT_EQ(PLFileTell(file, &position), 0);
    EXPECT_EQ(position, 4u);
    PLFileClose(file);
    EXPECT_EQ(PLFileRemove(&path), 0);
    EXPECT_EQ(PLFileExists(&path), 0);
}

// Only regular files open: a folder opens for reading on Linux and fails
// at the first read, a FIFO would block the opener for good.
TEST(KitFiles, OnlyRegularFilesOpen)
{
    const std::string folder = TestPath("hostile-files");
    ::mkdir(folder.c_str(), 0755);
    for (const orvex::test::HostilePath& hostile : orvex::test::MakeHostilePaths(folder, ".bin"))
    {
        const PLLocatedPath located = {hostile.path.c_str(), nullptr};
        const bool gone = std::string(hostile.kind) == "a vanished file";
        // Bit 0x08 is set in 0x3A ("wb") and 0x0C ("a"), the modes that create a file, and clear
        // in 0x21 and 0x03. For a vanished path the creating modes would rightly succeed, so they
        // are skipped.
        for (uint32_t flags : {0x21u, 0x03u, 0x3Au, 0x0Cu})
        {
            if (gone && (flags & 0x08) != 0)
                continue;  // creating modes make it anew
            PLFile* file = PLFileOpen(&located, flags);
            // This path may open, because it counts as a regular file, but its first byte stands
            // for address 0, which is not mapped, so the read yields nothing. If a mode does not
            // open it, the checks below apply as for the other paths.
            if (file != nullptr && hostile.path == "/proc/self/mem")
            {
                // A regular file whose reads fail: the read reports it.
                uint8_t byte = 0;
                EXPECT_EQ(PLFileRead(file, &byte, 1, 1), 0u);
                PLFileClose(file);
                continue;
            }
            EXPECT_EQ(file, nullptr) << hostile.kind << " " << flags;
            EXPECT_EQ(PLGetLastError(), kPLErrorFailed) << hostile.kind;
        }
    }
    struct stat status;
    EXPECT_EQ(::stat((folder + "/fifo.bin").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));  // not replaced by a writer
    // rmdir removes only an empty folder, so its contents go first.
    orvex::test::RemoveHostilePaths(folder, ".bin");
    ::rmdir(folder.c_str());
}

// ---- image files

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The record only points at the caller's pixels, which must outlive it. Size and stride are not
// checked, which lets tests build records that do not fit together.
ARImageBuffer_ Image(int32_t width, int32_t height, uint32_t format, void* pixels, uint64_t size, uint32_t stride)
{
    return ARImageBuffer_{width, height, format, kARImageViewLeft, pixels, size, stride};
}

TEST(KitImageFiles, Nv21PgmRoundTrip)
{
    std::vector<uint8_t> pixels = orvex::test::MakeKitFrame(4, 2, true, 9);
    // NV21 stores 4 x 2 = 8 brightness bytes and half as many colour bytes, 12 in all.
    ASSERT_EQ(pixels.size(), 12u);
    const ARImageBuffer_ image = Image(4, 2, VRIX::kPixelFormatNV21, pixels.data(), 12, 4);
    const std::string path = TestPath("nv21.pgm");
    const PLLocatedPath located = {path.c_str(), nullptr};
    ASSERT_EQ(PLSaveImage(&image, &located, kPLImagePGM, 100), 0);
    const std::vector<uint8_t> file = ReadAll(path);
    // No header length is assumed: the pixels are the last 12 bytes of the file. The size check
    // keeps end() - 12 inside the vector.
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 12, file.end()), pixels);

    ARImageBuffer_ loaded = {};
    // With 1 as the fourth argument the platform allocates the pixels, and the caller releases
    // them with PLAlignedFree.
    ASSERT_EQ(PLLoadImage(&loaded, &located, kPLImagePGM, 1, 16, 0), 0);
    EXPECT_EQ(loaded.width, 4);
    EXPECT_EQ(loaded.height, 2);
    EXPECT_EQ(loaded.format, VRIX::kPixelFormatNV21);
    EXPECT_EQ(loaded.bufferSize, 12u);
    EXPECT_EQ(loaded.stride, 4u);
    EXPECT_EQ(std::memcmp(loaded.pixels, pixels.data(), 12), 0);
    PLAlignedFree(loaded.pixels);
}

TEST(KitImageFiles, PgmHeadersAndTheirFaults)
{
    const std::vector<uint8_t> grey = {1, 2, 3, 4, 5, 6};
    // Some faulty rows promise more than the 6 bytes present: 99999 x 99999 is 9,999,800,001
    // pixels, a count that does not fit in 32 bits, though each side is below the 100001 refused
    // in the next row.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"no comment (mend)", orvex::test::PgmBytes(3, 2, grey), true},
        {"one comment", orvex::test::PgmBytes(3, 2, grey, "made here"), true},
        {"16-bit maximum", orvex::test::PgmBytes(3, 2, grey, "", 65535), false},
        {"pixels missing", orvex::test::PgmBytes(3, 2, {1, 2, 3}), false},
        {"huge header", "P5\n99999 99999\n255\n" + std::string(6, 'x'), false},
        {"side over the limit", "P5\n100001 1\n255\n" + std::string(6, 'x'), false},
        {"no magic", "P2\n3 2\n255\n" + std::string(6, 'x'), false},
    };
    for (const Case& c : cases)
    {
        ARImageBuffer_ image = {};
        // Type 0 leaves the kind to be recognised from the bytes; the JPEG test below passes 0 as
        // well.
        const int result = PLDecodeImage(&image, c.bytes.data(), c.bytes.size(), 0, 1, 16, 0);
        EXPECT_EQ(result == 0, c.loads) << c.name;
        if (result == 0)
        {
            EXPECT_EQ(image.width, 3) << c.name;
            EXPECT_EQ(image.format, VRIX::kPixelFormatGrayscale) << c.name;
            EXPECT_EQ(std::memcmp(image.pixels, grey.data(), grey.size()), 0) << c.name;
            PLAlignedFree(image.pixels);
        }
        else
            EXPECT_EQ(image.pixels, nullptr) << c.name;
    }
    // The same checks hold for files: a 65535 PGM fails to load.
    const std::string path = TestPath("deep.pgm");
    WriteAll(path, orvex::test::PgmBytes(3, 2, grey, "", 65535));
    const PLLocatedPath located = {path.c_str(), nullptr};
    ARImageBuffer_ image = {};
    EXPECT_EQ(PLLoadImage(&image, &located, kPLImagePGM, 1, 16, 0), -1);
}

// Every image type refuses a path that holds no image file, without
// blocking or throwing, and writing one leaves what is there alone.
TEST(KitImageFiles, PathsThatAreNoFilesFailEveryLoad)
{
    const std::string folder = TestPath("hostile-images");
    ::mkdir(folder.c_str(), 0755);
    uint8_t pixels[4] = {1, 2, 3, 4};
    // A valid 2 x 2 image, so a failed save can only be due to the path.
    const ARImageBuffer_ grey = Image(2, 2, VRIX::kPixelFormatGrayscale, pixels, 4, 2);
    for (const char* extension : {".pgm", ".png"})
    {
        for (const orvex::test::HostilePath& hostile : orvex::test::MakeHostilePaths(folder, extension))
        {
            const PLLocatedPath located = {hostile.path.c_str(), nullptr};
            for (uint32_t type : {kPLImagePGM, kPLImagePNG, kPLImageJPEG, kPLImagePPM})
            {
                ARImageBuffer_ image{};
                EXPECT_EQ(PLLoadImage(&image, &located, type, 1, 16, 0), -1) << hostile.kind << " " << type;
                EXPECT_EQ(image.pixels, nullptr);
                EXPECT_EQ(PLLoadImage(&image, &located, type, 0, 16, 1), -1) << hostile.kind << " " << type;
            }
            const std::string kind = hostile.kind;
            // Saving is tried only on these two kinds; a vanished path, for one, could simply be
            // created.
            if (kind == "a folder" || kind == "a FIFO")
            {
                EXPECT_EQ(PLSaveImage(&grey, &located, kPLImagePGM, 0), -1) << hostile.kind;
            }
        }
    }
    struct stat status;
    EXPECT_EQ(::stat((folder + "/fifo.pgm").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    orvex::test::RemoveHostilePaths(folder, ".pgm");
    orvex::test::RemoveHostilePaths(folder, ".png");
    ::rmdir(folder.c_str());
}

TEST(KitImageFiles, PngAndJpegThroughTheSystemCodecs)
{
    // 6 x 4 pixels of 3 bytes make 72 bytes. The values climb by 5 and wrap at 256, so byte 52
    // holds 260 - 256 = 4, and a shifted or swapped byte shows up.
    std::vector<uint8_t> rgb(6 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 5);
    const std::string png = TestPath("rgb.png");
    const PLLocatedPath pngPath = {png.c_str(), nullptr};
    const ARImageBuffer_ image = Image(6, 4, VRIX::kPixelFormatRGB888, rgb.data(), rgb.size(), 18);
    ASSERT_EQ(PLSaveImage(&image, &pngPath, kPLImagePNG, 100), 0);
    ARImageBuffer_ loaded = {};
    ASSERT_EQ(PLLoadImage(&loaded, &pngPath, kPLImagePNG, 1, 16, 0), 0);
    EXPECT_EQ(loaded.format, VRIX::kPixelFormatRGB888);
    EXPECT_EQ(loaded.stride, 18u);
    EXPECT_EQ(std::memcmp(loaded.pixels, rgb.data(), rgb.size()), 0);
    PLAlignedFree(loaded.pixels);

    // Only 24-bit images are written as PNG.
    std::vector<uint8_t> rgba(6 * 4 * 4);
    // Size and stride suit the format, so the format alone is refused. The save aims at the file
    // written above, which must survive it: the header-only load below still reads that image.
    const ARImageBuffer_ four = Image(6, 4, VRIX::kPixelFormatRGB8888, rgba.data(), rgba.size(), 24);
    EXPECT_EQ(PLSaveImage(&four, &pngPath, kPLImagePNG, 100), -1);
    const PLLocatedPath noName = {nullptr, nullptr};
    EXPECT_EQ(PLSaveImage(&image, &noName, kPLImagePGM, 100), -1);

    // A header-only call sizes the record for a second call into it.
    ARImageBuffer_ header = {};
    // With 1 as the last argument only the record is filled in. The second call passes 0 there and
    // for allocation, so the pixels land in room, which the vector owns and frees.
    ASSERT_EQ(PLLoadImage(&header, &pngPath, kPLImagePNG, 0, 16, 1), 0);
    EXPECT_EQ(header.bufferSize, rgb.size());
    std::vector<uint8_t> room(header.bufferSize);
    header.pixels = room.data();
    ASSERT_EQ(PLLoadImage(&header, &pngPath, kPLImagePNG, 0, 16, 0), 0);
    EXPECT_EQ(room, rgb);
}

// JPEG through the system's encoder at the caller's quality: grey and 24-bit
// rows as they are (their padding skipped), RGB565 (the textured mesh's
// textures) widened to 24 bits; read back by libjpeg itself. Quadrants of
// four colours, each a whole 16 x 16 block, show a swapped channel or a
// skewed row.
TEST(KitImageFiles, JpegIsWrittenFromGreyRgb565AndRgbRows)
{
    constexpr int kSide = 32;
    const uint8_t colours[4][3] = {{248, 24, 24}, {24, 248, 24}, {24, 24, 248}, {240, 240, 32}};
    // Adds 1 for the right half and 2 for the lower half: (20, 5) gives colour 1, (5, 20) colour 2
    // and (20, 20) colour 3.
    const auto colourAt = [&](int x, int y) { return colours[(x >= kSide / 2 ? 1 : 0) + (y >= kSide / 2 ? 2 : 0)]; };
    const struct
    {
        const char* name;
        uint32_t format;
        uint32_t bytes;
        int channels;
    } cases[] = {{"grey", VRIX::kPixelFormatGrayscale, 1, 1},
                 {"RGB565", VRIX::kPixelFormatRGB565, 2, 3},
                 {"RGB888", VRIX::kPixelFormatRGB888, 3, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Six spare bytes per row, filled with 0xAB, make a grey row 38 bytes and an RGB888 row
        // 102. An encoder that ignored the stride would skew the picture.
        const uint32_t stride = kSide * c.bytes + 6;
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * kSide, 0xAB);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                // The grey case copies and later compares only the first channel, so its quadrants
                // are 248, 24, 24 and 240.
                const uint8_t* rgb = colourAt(x, y);
                uint8_t* at = pixels.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * c.bytes;
                if (c.bytes == 2)
                {
                    // Packs 5, 6 and 5 bits: {248, 24, 24} gives 31 << 11 | 6 << 5 | 3 = 0xF8C3.
                    // The colours are multiples of 8, so packing loses nothing of them.
                    const uint16_t value = static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
                    std::memcpy(at, &value, 2);
                }
                else
                    std::memcpy(at, rgb, c.bytes);
            }
        const std::string path = TestPath(std::string("written-") + c.name + ".jpg");
        const PLLocatedPath located = {path.c_str(), nullptr};
        const ARImageBuffer_ image = Image(kSide, kSide, c.format, pixels.data(), pixels.size(), stride);
        ASSERT_EQ(PLSaveImage(&image, &located, kPLImageJPEG, 95), 0);
        orvex::test::DecodedJpeg read;
        ASSERT_TRUE(orvex::test::ReadJpegFile(path, read));
        ASSERT_EQ(read.width, kSide);
        ASSERT_EQ(read.height, kSide);
        ASSERT_EQ(read.channels, c.channels);
        // Steps of 4 from 2 skip pixels 15 and 16, the two that meet at the quadrant edge.
        for (int y = 2; y < kSide; y += 4)
            for (int x = 2; x < kSide; x += 4)
                for (int k = 0; k < c.channels; ++k)
                {
                    const uint8_t got = read.pixels[(static_cast<size_t>(y) * kSide + x) * c.channels + k];
                    // JPEG is lossy, hence the margin of 12; a swapped channel would be off by far
                    // more, such as 248 against 24.
                    ASSERT_NEAR(got, colourAt(x, y)[k], 12) << x << "," << y << " channel " << k;
                }

        // A lower quality gives a smaller file of the same image.
        const std::string rough = TestPath(std::string("rough-") + c.name + ".jpg");
        const PLLocatedPath roughPath = {rough.c_str(), nullptr};
        ASSERT_EQ(PLSaveImage(&image, &roughPath, kPLImageJPEG, 5), 0);
        EXPECT_LT(ReadAll(rough).size(), ReadAll(path).size());
    }

    // Other formats, and a buffer shorter than its rows, write nothing.
    std::vector<uint8_t> rgb(6 * 4 * 3, 90);
    const std::string refused = TestPath("refused.jpg");
    const PLLocatedPath refusedPath = {refused.c_str(), nullptr};
    // An RGB888 row needs 6 x 3 = 18 bytes and the image 72, so 71 bytes and a stride of 17 are
    // each one short. The null pixels come with sizes that would fit.
    for (const ARImageBuffer_& image : {Image(6, 4, VRIX::kPixelFormatRGB8888, rgb.data(), rgb.size(), 18),
                                        Image(6, 4, VRIX::kPixelFormatNV21, rgb.data(), rgb.size(), 6),
                                        Image(6, 4, VRIX::kPixelFormatRGB888, rgb.data(), rgb.size() - 1, 18),
                                        Image(6, 4, VRIX::kPixelFormatRGB888, rgb.data(), rgb.size(), 17),
                                        Image(6, 4, VRIX::kPixelFormatRGB888, nullptr, rgb.size(), 18)})
    {
        EXPECT_EQ(PLSaveImage(&image, &refusedPath, kPLImageJPEG, 90), -1) << image.format;
        // No accepted save uses this name, so a file here could only be left by a refused one.
        EXPECT_FALSE(std::ifstream(refused).good());
    }
}

TEST(KitImageFiles, JpegDecodes)
{
    const std::vector<uint8_t> grey(16 * 8, 200);
    const std::vector<uint8_t> jpeg = orvex::test::EncodeJpeg(16, 8, 1, grey);
    ARImageBuffer_ image = {};
    ASSERT_EQ(PLDecodeImage(&image, jpeg.data(), jpeg.size(), 0, 1, 16, 0), 0);
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.height, 8);
    EXPECT_EQ(image.format, VRIX::kPixelFormatGrayscale);
    const uint8_t* pixels = static_cast<const uint8_t*>(image.pixels);
    // An even picture comes through JPEG almost unchanged, so a margin of 2 is enough.
    EXPECT_NEAR(pixels[0], 200, 2);
    PLAlignedFree(image.pixels);

    std::vector<uint8_t> rgb(16 * 8 * 3, 90);
    const std::vector<uint8_t> colour = orvex::test::EncodeJpeg(16, 8, 3, rgb);
    ARImageBuffer_ decoded = {};
    ASSERT_EQ(PLDecodeImage(&decoded, colour.data(), colour.size(), 0, 1, 16, 0), 0);
    EXPECT_EQ(decoded.format, VRIX::kPixelFormatRGB888);
    EXPECT_EQ(decoded.stride, 48u);
    PLAlignedFree(decoded.pixels);
}
}
