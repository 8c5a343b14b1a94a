/*
 * Uploads small textures through the OpenGL ES device and compares what comes back with texels
 * worked out by hand or by the CPU decoder. Results are read in two ways: by drawing a quad with
 * the texture, which goes through sampling, or by attaching the texture to a framebuffer, which
 * reaches single cube faces and volume slices. A captured log tells whether an upload was
 * converted in silence, decompressed with a warning or refused. A test starts its device first,
 * makes the quad if it draws, and deletes its textures before the final GL error check. Tests that
 * change the caps or the GL entry points do so after the device has started and before the upload
 * they affect.
 */
#include "GLESTextureFixture.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"
#include "Runtime/Image/ImageRef.h"

#include <random>

using namespace orvex::test;

namespace
{
// Joins the pattern to itself, so 16 bytes repeated 4 times give 64, a 4x4 RGBA32 image; zero
// times gives an empty vector.
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& pattern, size_t times)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

// Stores the low byte of a word first, so 0xF800 becomes 00 F8. GL reads packed 16-bit texels in
// the machine's byte order, so the tables assume a little-endian one.
std::vector<uint8_t> Words16(std::initializer_list<uint16_t> words, size_t times)
{
    std::vector<uint8_t> pattern;
    for (uint16_t word : words)
    {
        pattern.push_back(static_cast<uint8_t>(word & 0xFF));
        pattern.push_back(static_cast<uint8_t>(word >> 8));
    }
    return Repeat(pattern, times);
}

// Red, green, blue and a grey, four times (16 texels), in RGBA32.
const std::vector<uint8_t> kFourColours = Repeat({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 136, 136, 136, 136}, 4);

// One row of the upload table: the bytes handed to the device and the RGBA32 texels the quad must
// then show. Three-channel formats expect alpha 255.
struct UploadCase
{
    const char* name;
    int format;
    int width, height;
    std::vector<uint8_t> data;
    std::vector<uint8_t> expected;  // RGBA32 rows, bottom first
    // Handed to ExpectTexels: 0 where the bytes must come back exactly, more where a format's few
    // bits or blended colours leave room for rounding.
    int tolerance;
    int level;  // lowest device level
};

// Builds the source bytes and the expected texels side by side, so that the two can be checked
// against each other by hand.
std::vector<UploadCase> UploadCases()
{
    std::vector<UploadCase> cases;
    std::vector<uint8_t> gradient;
    // Red follows the column, green the row, blue falls with the column and alpha rises with the
    // row, so swapped channels or misplaced rows change the result. Texel (3, 2) is 180, 160, 207,
    // 202; no value passes 255.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            gradient.insert(gradient.end(), {uint8_t(i * 60), uint8_t(j * 80), uint8_t(255 - i * 16), uint8_t(200 + j)});
    cases.push_back({"RGBA32", kTexFormatRGBA32, 4, 4, gradient, gradient, 0, kGLES20});
    // The same gradient with alpha moved to the front: the first texel 0, 0, 255, 200 is stored as
    // 200, 0, 0, 255. The expected result stays the plain gradient.
    std::vector<uint8_t> argb;
    for (size_t at = 0; at < gradient.size(); at += 4)
        argb.insert(argb.end(), {gradient[at + 3], gradient[at], gradient[at + 1], gradient[at + 2]});
    cases.push_back({"ARGB32 (converted)", kTexFormatARGB32, 4, 4, argb, gradient, 0, kGLES20});
    // Red and blue change places here, so the first texel is stored as 255, 0, 0, 200.
    std::vector<uint8_t> bgra;
    for (size_t at = 0; at < gradient.size(); at += 4)
        bgra.insert(bgra.end(), {gradient[at + 2], gradient[at + 1], gradient[at], gradient[at + 3]});
    // As GL takes it where the device has the format, converted elsewhere.
    cases.push_back({"BGRA32", kTexFormatBGRA32, 4, 4, bgra, gradient, 0, kGLES20});
    // Rows of 6 bytes: GL's default 4-byte row alignment would skew row 1.
    cases.push_back({"RGB24 2x2", kTexFormatRGB24, 2, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
                     {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}, 0, kGLES20});
    // 0x8410 holds red 16 of 31, green 32 of 63 and blue 16 of 31, which widen to about 132, 130
    // and 132.
    cases.push_back({"RGB565", kTexFormatRGB565, 4, 4, Words16({0xF800, 0x07E0, 0x001F, 0x8410}, 4),
                     Repeat({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 132, 130, 132, 255}, 4), 2, kGLES20});
    // Red sits in the top four bits and alpha in the lowest, so 0xF00F is opaque red. A nibble of
    // 8 widens to 8 x 17 = 136, the grey of the shared table.
    cases.push_back({"RGBA4444", kTexFormatRGBA4444, 4, 4, Words16({0xF00F, 0x0F0F, 0x00FF, 0x8888}, 4), kFourColours,
                     1, kGLES20});
    // With alpha in the top four bits, 0xF00F means opaque blue, while the RGBA4444 case above
    // reads the same word as red. Words passed on unconverted would therefore give wrong colours.
    cases.push_back({"ARGB4444 (converted)", kTexFormatARGB4444, 4, 4, Words16({0xFF00, 0xF0F0, 0xF00F, 0x8888}, 4),
                     kFourColours, 1, kGLES20});
    // One DXT1 block: colour 0 red, colour 1 blue; row 0 takes index 0, row
    // 1 index 1, rows 2 and 3 the two blends.
    std::vector<uint8_t> dxtRows = Repeat({255, 0, 0, 255}, 4);
    // Index 2 is two parts red to one part blue, 170, 0, 85; index 3 is the reverse, 85, 0, 170.
    for (const std::vector<uint8_t>& row : {Repeat({0, 0, 255, 255}, 4), Repeat({170, 0, 85, 255}, 4),
                                            Repeat({85, 0, 170, 255}, 4)})
        dxtRows.insert(dxtRows.end(), row.begin(), row.end());
    // The end colours are the little-endian words 0xF800 and 0x001F. The first being the larger
    // selects the mode with two blends instead of one blend and black. Then comes one index byte
    // per row, two bits per texel: 0x55 is index 1 four times, 0xAA index 2, 0xFF index 3.
    cases.push_back({"DXT1", kTexFormatDXT1, 4, 4, {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF}, dxtRows, 3,
                     kGLES20});
    // One ETC2 block in individual mode: the left half red, the right half
    // blue, every pixel the first modifier of table 0 (+2).
    cases.push_back({"ETC2", kTexFormatETC2_RGB, 4, 4, {0xF0, 0x00, 0x0F, 0x00, 0, 0, 0, 0},
                     Repeat({255, 2, 2, 255, 255, 2, 2, 255, 2, 2, 255, 255, 2, 2, 255, 255}, 4), 1, kGLES30});
    return cases;
}

// The parameter is the device level, held as an int so that it compares directly with the level in
// a table row.
class GLESTextureUploads : public GLESTexturedQuadTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(GLESTextureUploads, ATexturedQuadSamplesEveryFormat)
{
    ORVEX_START_GLES_DEVICE(GetParam());
    MakeQuad();
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_TRUE(caps.textureFormatSupported[kTexFormatDXT1]) << "S3TC uploads for real here";
    // Spans the whole loop: an upload that logs anything, such as a decompression warning, fails
    // the check at the end.
    LogCapture log;
    for (const UploadCase& test : UploadCases())
    {
        // ETC2 is part of OpenGL ES 3.0, so its row is left out at the lower level.
        if (GetParam() < test.level)
            continue;
        // A compressed format the device lacks would be decompressed first and could still show
        // the right texels, so the test stops instead of passing on the wrong path. Uncompressed
        // formats may be missing, since they are converted.
        ASSERT_TRUE(caps.textureFormatSupported[test.format] || !IsCompressedTextureFormat(test.format)) << test.name;
        const TextureID id = device->CreateTextureID();
        device->UploadTexture2D(id, kTexDim2D, test.data.data(), test.data.size(), test.width, test.height,
                                test.format, 1, 0, 0, kTexColorSpaceLinear);
        DrawTexture(id);
        ExpectTexels(test.width, test.height, test.expected, test.tolerance, test.name);
        device->DeleteTexture(id);
        // glGetError clears the error it returns, so asking after each row ties an error to the
        // format that caused it.
        EXPECT_EQ(0u, glGetError()) << test.name;
    }
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

INSTANTIATE_TEST_SUITE_P(Levels, GLESTextureUploads, ::testing::Values(int(kGLES20), int(kGLES30)));

// Turns formats off in the caps one at a time and checks both the texels and the exact log output
// of the fallback.
TEST_F(GLESTexturedQuadTest, FormatsTheDeviceCannotSampleAreDecompressedWithTheirWarning)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeQuad();
    // PVRTC: four blocks whose colours A and B are opaque white, every
    // modulation 0. ETC2 RGBA8: alpha 128 (base 128, multiplier 0), then the
    // individual-mode block of the upload table (left red, right blue, +2).
    // Formats without a CPU decoder come out black.
    const std::vector<uint8_t> pvrtc = Repeat({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4);
    // The first byte, 0x80, is the alpha base of 128. In the colour half 0xF0 gives red 15 on the
    // left and 0 on the right, and 0x0F the reverse for blue. 15 widens to 255, where +2 clamps,
    // and 0 becomes 2, hence 255, 2, 2 beside 2, 2, 255.
    const std::vector<uint8_t> etc2 = {0x80, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x00, 0x0F, 0x00, 0, 0, 0, 0};
    const std::vector<uint8_t> halves = Repeat({255, 2, 2, 128, 255, 2, 2, 128, 2, 2, 255, 128, 2, 2, 255, 128}, 4);
    struct Case
    {
        int format;
        const char* warning;  // null: decompressed silently
        std::vector<uint8_t> data;  // empty: zeros
        std::vector<uint8_t> expected;
    };
    // The black expected from formats without a decoder has alpha 0 as well, so all four channels
    // are compared with 0.
    const Case cases[] = {
        {kTexFormatPVRTC_RGB4, "WARNING: PVRTC texture format is not supported, decompressing texture\n", pvrtc,
         Repeat({255, 255, 255, 255}, 16)},
        {kTexFormatDXT1, "WARNING: DXT texture format is not supported, decompressing texture\n", {},
         Repeat({0, 0, 0, 0}, 16)},
        {kTexFormatDXT5, "WARNING: DXT texture format is not supported, decompressing texture\n", {},
         Repeat({0, 0, 0, 0}, 16)},
        {kTexFormatETC_RGB4, "WARNING: ETC texture format is not supported, decompressing texture\n", {},
         Repeat({0, 0, 0, 0}, 16)},
        {kTexFormatATC_RGB4, "WARNING: ATC texture format is not supported, decompressing texture\n", {},
         Repeat({0, 0, 0, 0}, 16)},
        {kTexFormatETC2_RGBA8, nullptr, etc2, halves},
        {kTexFormatASTC_RGB_4x4, nullptr, {}, Repeat({0, 0, 0, 0}, 16)},
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.format);
        // Clearing the flag sends the upload down the fallback path even where the driver could
        // sample the format itself.
        caps.textureFormatSupported[test.format] = false;
        std::vector<uint8_t> data = test.data;
        // An empty entry is sized by the format, so the table needs no byte counts; a 4x4 DXT1
        // image takes one block of 8 bytes.
        if (data.empty())
            data.assign(CalculateImageSize(4, 4, test.format), 0);
        // Guards the hand-written blocks: a wrong length would be refused, and the failure would
        // look like a decoder fault.
        ASSERT_EQ(CalculateImageSize(4, 4, test.format), data.size());
        // Made anew for each format, so the counts below belong to one upload.
        LogCapture log;
        const TextureID id = device->CreateTextureID();
        device->UploadTexture2D(id, kTexDim2D, data.data(), data.size(), 4, 4, test.format, 1, 0, 0,
                                kTexColorSpaceLinear);
        if (test.warning != nullptr)
        {
            // The two counts together mean that the warning came once and that nothing else was
            // logged.
            EXPECT_EQ(1u, log.CountContaining(test.warning));
            EXPECT_EQ(1u, log.Count());
        }
        else
        {
            EXPECT_EQ(0u, log.Count()) << log.AllText();
        }
        DrawTexture(id);
        ExpectTexels(4, 4, test.expected, 0, "decompressed");
        device->DeleteTexture(id);
    }
    EXPECT_EQ(0u, glGetError());
}

// The device must turn these uploads down by arithmetic alone, before it touches the bytes, and
// say so once for each.
TEST_F(GLESTexturedQuadTest, UploadsThatDoNotFitTheirBytesAreRefusedUnread)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeQuad();
    // Exactly as many bytes as each case claims to need minus what it lacks:
    // a read past them shows under the address sanitizer.
    struct Case
    {
        const char* name;
        int width, height, format, mipCount;
        size_t bytes;
    };
    // A 4x4 RGBA32 level takes 64 bytes and its chain 64 + 16 + 4 = 84, so 80 bytes fall short of
    // three levels. A 4x4 texture has three levels at most, so asking for four must fail even with
    // 4096 bytes at hand. An 8x8 DXT1 level is four blocks, 32 bytes. The float case needs 65536 x
    // 65536 x 16 = 2^36 bytes, which is 0 in 32 bits and would then seem to fit into 64.
    const Case cases[] = {
        {"one byte short", 4, 4, kTexFormatRGBA32, 1, 63},
        {"levels past the bytes", 4, 4, kTexFormatRGBA32, 3, 64 + 16},
        {"more levels than the size has", 4, 4, kTexFormatRGBA32, 4, 4096},
        {"no levels", 4, 4, kTexFormatRGBA32, 0, 64},
        {"negative width", -4, 4, kTexFormatRGBA32, 1, 64},
        {"a side no device takes", 1 << 20, 1, kTexFormatRGBA32, 1, 64},
        {"a compressed level short", 8, 8, kTexFormatDXT1, 1, 31},
        {"sizes whose product wraps 32 bits", 65536, 65536, kTexFormatRGBAFloat, 1, 64},
    };
    for (const Case& test : cases)
    {
        std::vector<uint8_t> data(test.bytes, 0x7F);
        LogCapture log;
        const TextureID id = device->CreateTextureID();
        device->UploadTexture2D(id, kTexDim2D, data.data(), data.size(), test.width, test.height, test.format,
                                test.mipCount, 0, 0, kTexColorSpaceLinear);
        // Exactly one entry: a refusal must be neither silent nor repeated.
        EXPECT_EQ(1u, log.LogEntriesContaining("refused").size()) << test.name;
        device->DeleteTexture(id);
        // A refused upload must not have reached GL with bad arguments either, as that would leave
        // an error here.
        EXPECT_EQ(0u, glGetError()) << test.name;
    }
    // Sub-rectangles: outside the bytes, negative offsets.
    const TextureID id = device->CreateTextureID();
    const std::vector<uint8_t> red = Repeat({255, 0, 0, 255}, 16);
    // A valid texture has to exist first, so that the refusals below are due to the rectangles and
    // not to a missing target.
    device->UploadTexture2D(id, kTexDim2D, red.data(), red.size(), 4, 4, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    // Starts after the valid upload, so that the count covers the two rectangles alone.
    LogCapture log;
    // A 2x2 RGBA32 rectangle needs 16 bytes and is given 15; the next call has bytes enough but
    // starts at x = -1.
    device->UploadTextureSubData2D(id, red.data(), 15, 0, 0, 0, 2, 2, kTexFormatRGBA32, kTexColorSpaceLinear);
    device->UploadTextureSubData2D(id, red.data(), red.size(), 0, -1, 0, 2, 2, kTexFormatRGBA32, kTexColorSpaceLinear);
    EXPECT_EQ(2u, log.LogEntriesContaining("refused").size());
    device->DeleteTexture(id);
    EXPECT_EQ(0u, glGetError());
}
}

namespace
{
// One level (and layer) of a texture, read through a framebuffer of the
// test's own; the device's framebuffer bindings are put back after.
std::vector<uint8_t> ReadTextureImage(GfxDeviceGLES& device, GLenum target, GLuint texture, int level, int layer,
                                      int width, int height)
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // A slice of a volume is attached by its layer number. Other targets ignore the layer, and a
    // cube face is picked by passing the face itself as the target.
    if (target == GL_TEXTURE_3D)
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, level, layer);
    else
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, level);
    // An incomplete framebuffer is reported but does not stop the function; the caller still gets
    // a buffer of the full size.
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    // The width is widened before the multiplication, so the product is worked out in size_t. Four
    // bytes per texel hold for any source format, because the read asks for RGBA bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Rebound before the deletion, because deleting a bound framebuffer makes GL fall back to
    // framebuffer 0, which need not be the one the device has recorded.
    glBindFramebuffer(GL_FRAMEBUFFER, device.GetBoundFramebuffer(0));
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

// Binds the texture on the active unit directly through GL and leaves it bound. The result stays
// -1 if GL rejects the query, which none of the expected values match.
GLint TextureParameter(GLenum target, GLuint texture, GLenum name)
{
    glBindTexture(target, texture);
    GLint value = -1;
    glGetTexParameteriv(target, name, &value);
    return value;
}

// Runs at both device levels, since textures may be given fixed storage or be specified level by
// level, and the results must agree.
class GLESTextureStorage : public GLESTexturedQuadTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(GLESTextureStorage, CubeFacesComeFromTheirOwnOffsets)
{
    ORVEX_START_GLES_DEVICE(GetParam());
    // 2x2 faces with a 1x1 second level, each face 4 bytes longer than its
    // levels: face f starts at f x 24.
    const size_t faceBytes = 24;
    std::vector<uint8_t> data;
    for (int face = 0; face < 6; ++face)
    {
        // Each face gets its own colour: face 0 is 0, 255, 0 and face 5 is 200, 55, 5, so a face
        // read from another's offset shows.
        const std::vector<uint8_t> level0 = Repeat({uint8_t(face * 40), uint8_t(255 - face * 40), uint8_t(face), 255}, 4);
        data.insert(data.end(), level0.begin(), level0.end());
        data.insert(data.end(), {1, 2, 3, uint8_t(4 + face)});
        // Padding that belongs to no level; were faces taken as packed at 20 bytes, these bytes
        // would turn up as texels of face 1.
        data.insert(data.end(), 4, 0xEE);
    }
    const TextureID id = device->CreateTextureID();
    device->UploadTextureCube(id, data.data(), data.size(), faceBytes, 2, kTexFormatRGBA32, 2, 0, kTexColorSpaceLinear);
    const GLESTexture* record = TextureRecordMap::Find(id);
    // Stops the test here, as the record is read through in the loop below.
    ASSERT_NE(nullptr, record);
    // The six face targets are consecutive GL values, so adding the index to the first one names
    // each face.
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(Repeat({uint8_t(face * 40), uint8_t(255 - face * 40), uint8_t(face), 255}, 4),
                  ReadTextureImage(*device, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, record->name, 0, 0, 2, 2))
            << "face " << face;
    if (GetGraphicsCaps().gles.hasTextureStorage)
    {
        EXPECT_EQ(0, TextureParameter(GL_TEXTURE_CUBE_MAP, record->name, GL_TEXTURE_MAX_LEVEL))
            << "the 1x1 level is below the format's smallest level";
    }
    // The last face may go without its padding, not without its levels.
    LogCapture log;
    // All six faces take 144 bytes. The last starts at 120 and its levels end at 140, so 140 bytes
    // are enough and 139, in the next call, are not.
    device->UploadTextureCube(id, data.data(), data.size() - 4, faceBytes, 2, kTexFormatRGBA32, 2, 0,
                              kTexColorSpaceLinear);
    EXPECT_EQ(0u, log.Count());
    device->UploadTextureCube(id, data.data(), data.size() - 5, faceBytes, 2, kTexFormatRGBA32, 2, 0,
                              kTexColorSpaceLinear);
    EXPECT_EQ(1u, log.LogEntriesContaining("refused").size());
    // The levels of one face take 20 bytes, so a face size of 19 would make neighbouring faces
    // overlap. The log is the same one, hence two refusals in total.
    device->UploadTextureCube(id, data.data(), data.size(), 19, 2, kTexFormatRGBA32, 2, 0, kTexColorSpaceLinear);
    EXPECT_EQ(2u, log.LogEntriesContaining("refused").size()) << "faces shorter than their levels";
    device->DeleteTexture(id);
    EXPECT_EQ(0u, glGetError());
}

TEST_P(GLESTextureStorage, SubRectanglesAreConvertedOrUploadedAsTheyAre)
{
    ORVEX_START_GLES_DEVICE(GetParam());
    MakeQuad();
    // The texture and its rectangle in a format GL takes converted.
    const TextureID id = device->CreateTextureID();
    // In ARGB4444 0xFF00 is opaque red, and 0xF0F0 below is opaque green.
    const std::vector<uint8_t> red4444 = Words16({0xFF00}, 16);
    device->UploadTexture2D(id, kTexDim2D, red4444.data(), red4444.size(), 4, 4, kTexFormatARGB4444, 1, 0, 0,
                            kTexColorSpaceLinear);
    const std::vector<uint8_t> green = Words16({0xF0F0}, 4);
    device->UploadTextureSubData2D(id, green.data(), green.size(), 0, 1, 1, 2, 2, kTexFormatARGB4444,
                                   kTexColorSpaceLinear);
    const std::vector<uint8_t> red = Repeat({255, 0, 0, 255}, 16);
    std::vector<uint8_t> expected = red;
    // The rectangle covers columns and rows 1 and 2, which are texels 5, 6, 9 and 10; the first of
    // them starts at byte (1 x 4 + 1) x 4 = 20. The red border shows that nothing was written
    // outside it.
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i)
            std::memcpy(&expected[static_cast<size_t>((j * 4 + i) * 4)], "\x00\xFF\x00\xFF", 4);
    EXPECT_EQ(expected, ReadTextureImage(*device, GL_TEXTURE_2D, TextureRecordMap::Find(id)->name, 0, 0, 4, 4));
    device->DeleteTexture(id);

    // A compressed block into a compressed texture, as it is.
    const std::vector<uint8_t> redBlocks = Repeat({0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, 4);
    const std::vector<uint8_t> blueBlock = {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
    const TextureID compressed = device->CreateTextureID();
    device->UploadTexture2D(compressed, kTexDim2D, redBlocks.data(), redBlocks.size(), 8, 8, kTexFormatDXT1, 1, 0, 0,
                            kTexColorSpaceLinear);
    // Offset and size are multiples of 4, as a compressed rectangle must cover whole blocks; this
    // one replaces the last of the four.
    device->UploadTextureSubData2D(compressed, blueBlock.data(), blueBlock.size(), 0, 4, 4, 4, 4, kTexFormatDXT1,
                                   kTexColorSpaceLinear);
    DrawTexture(compressed);
    // The quad is compared at 2x2 points, one inside each flat block. Rows run bottom first, so
    // the block at (4, 4) is the last entry.
    ExpectTexels(2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255}, 0, "DXT1 sub-block");
    device->DeleteTexture(compressed);
    EXPECT_EQ(0u, glGetError());
}

TEST_P(GLESTextureStorage, TheFirstParametersMakeOneTextureAndTrilinearNeedsMipmaps)
{
    ORVEX_START_GLES_DEVICE(GetParam());
    GLApi& api = device->GetApi();
    // A reference to the running count, so the later checks see calls made after this line.
    int& made = CountGLCalls<&GLEntryPoints::glGenTextures>(api);
    const TextureID id = device->CreateTextureID();
    // Parameters set before any upload must already create the GL texture, and the upload that
    // follows must reuse it.
    device->SetTextureParams(id, kTexDim2D, kTexFilterTrilinear, kTexWrapClamp, 0, false, kTexColorSpaceLinear);
    EXPECT_EQ(1, made);
    const std::vector<uint8_t> white = Repeat({255, 255, 255, 255}, 4);
    device->UploadTexture2D(id, kTexDim2D, white.data(), white.size(), 2, 2, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    // The false says that the texture has no mipmaps. A mipmap filter on a texture without its
    // levels would make it incomplete, and sampling would give black, so GL_LINEAR is expected.
    device->SetTextureParams(id, kTexDim2D, kTexFilterTrilinear, kTexWrapRepeat, 0, false, kTexColorSpaceLinear);
    EXPECT_EQ(1, made) << "the same GL texture";
    const GLuint name = TextureRecordMap::Find(id)->name;
    EXPECT_EQ(GL_LINEAR, TextureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ(GL_REPEAT, TextureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_S));
    // The same filter with the mipmap flag set now reaches GL as true trilinear.
    device->SetTextureParams(id, kTexDim2D, kTexFilterTrilinear, kTexWrapRepeat, 0, true, kTexColorSpaceLinear);
    EXPECT_EQ(GL_LINEAR_MIPMAP_LINEAR, TextureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MIN_FILTER));
    // The native pointer is the GL name itself cast to a pointer, not an address to read from; it
    // is null once the texture is deleted.
    EXPECT_EQ(reinterpret_cast<void*>(uintptr_t(name)), device->GetNativeTexturePointer(id));
    device->DeleteTexture(id);
    EXPECT_EQ(nullptr, device->GetNativeTexturePointer(id));
    EXPECT_EQ(0u, glGetError());
}

INSTANTIATE_TEST_SUITE_P(Levels, GLESTextureStorage, ::testing::Values(int(kGLES20), int(kGLES30)));

// The bytes hold a whole level, slice after slice, before the next level begins: 16 + 16 for the
// 2x2x2 level and 4 for the 1x1x1 level.
TEST_F(GLESTexturedQuadTest, VolumeSlicesUploadInOrder)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    ASSERT_TRUE(GetGraphicsCaps().has3DTextures);
    std::vector<uint8_t> data = Repeat({255, 0, 0, 255}, 4);
    // Differs from slice 0 in alpha as well as colour, so swapped slices cannot compare equal.
    const std::vector<uint8_t> slice1 = Repeat({0, 0, 255, 128}, 4);
    data.insert(data.end(), slice1.begin(), slice1.end());
    data.insert(data.end(), {9, 9, 9, 9});  // the 1x1x1 level
    const TextureID id = device->CreateTextureID();
    device->UploadTexture3D(id, data.data(), data.size(), 2, 2, 2, kTexFormatRGBA32, 2, 0);
    const GLuint name = TextureRecordMap::Find(id)->name;
    EXPECT_EQ(Repeat({255, 0, 0, 255}, 4), ReadTextureImage(*device, GL_TEXTURE_3D, name, 0, 0, 2, 2));
    EXPECT_EQ(slice1, ReadTextureImage(*device, GL_TEXTURE_3D, name, 0, 1, 2, 2));
    LogCapture log;
    // 32 bytes hold the first level exactly, but two levels need 36.
    device->UploadTexture3D(id, data.data(), 32, 2, 2, 2, kTexFormatRGBA32, 2, 0);
    EXPECT_EQ(1u, log.LogEntriesContaining("refused").size()) << "the second level is missing";
    device->DeleteTexture(id);
    EXPECT_EQ(0u, glGetError());
}

// Calls the upload function directly instead of going through a TextureID, so that its returned
// byte count can be checked.
TEST_F(GLESTexturedQuadTest, BlockFormatsGetStorageForEveryLevelButWriteOnlyWholeBlocks)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    ASSERT_TRUE(GetGraphicsCaps().gles.hasTextureStorage);
    size_t bytes = 0, wholeBlocks = 0;
    // Nine levels lead from 256 down to 1. Level 6 is 256 >> 6 = 4 texels wide, the last to fill a
    // 4x4 block; levels 7 and 8 are 2 and 1 wide.
    for (int level = 0; level < 9; ++level)
    {
        const size_t size = CalculateImageSize(256 >> level, 256 >> level, kTexFormatDXT1);
        bytes += size;
        if (level < 7)
            wholeBlocks += size;
    }
    const std::vector<uint8_t> data(bytes, 0);
    GLApi& api = device->GetApi();
    GLuint texture = api.CreateTexture(kTexDim2D);
    // The return value counts the bytes of levels 0 to 6 alone: 32768 + 8192 + 2048 + 512 + 128 +
    // 32 + 8 = 43688.
    EXPECT_EQ(wholeBlocks, UploadTexture(*device, texture, kTexDim2D, kTexFormatDXT1, data.data(), data.size(),
                                         data.size(), 256, 256, 1, 9, 0));
    // Storage exists for all nine levels, but the maximum level stops sampling at 6, so the two
    // unwritten levels are not read.
    EXPECT_EQ(9, TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_IMMUTABLE_LEVELS));
    EXPECT_EQ(6, TextureParameter(GL_TEXTURE_2D, texture, GL_TEXTURE_MAX_LEVEL));
    // The texture was made through the api and has no TextureID, so it is deleted the same way.
    api.DeleteTextureObject(texture);
    EXPECT_EQ(0u, glGetError());
}
}

namespace
{
class GLESSRGBUploads : public GLESTexturedQuadTest, public ::testing::WithParamInterface<int>
{
};

// Uploads the same grey once as linear and once as sRGB, and tells from the drawn value whether
// the hardware decoded it.
TEST_P(GLESSRGBUploads, SRGBTexturesSampleLinearWhereTheDeviceHasSRGB)
{
    ORVEX_START_GLES_DEVICE(GetParam());
    MakeQuad();
    const std::vector<uint8_t> grey = {128, 128, 128, 255};
    for (const int colorSpace : {int(kTexColorSpaceLinear), int(kTexColorSpaceSRGB)})
    {
        const TextureID id = device->CreateTextureID();
        device->UploadTexture2D(id, kTexDim2D, grey.data(), grey.size(), 1, 1, kTexFormatRGBA32, 1, 0, 0,
                                static_cast<TextureColorSpace>(colorSpace));
        DrawTexture(id);
        // Decoding needs both the sRGB request and the device's support; otherwise the stored 128
        // comes back. Decoded, 0.216 x 255 is about 55, too far from 128 for the tolerance of 1 to
        // confuse them.
        const bool decoded = colorSpace == kTexColorSpaceSRGB && GetGraphicsCaps().gles.hasSRGB;
        // sRGB 128 is linear 0.216.
        EXPECT_NEAR(decoded ? 55 : 128, Texel(1, 1, 0, 0)[0], 1) << colorSpace;
        device->DeleteTexture(id);
    }
    EXPECT_EQ(0u, glGetError());
}

INSTANTIATE_TEST_SUITE_P(Levels, GLESSRGBUploads, ::testing::Values(int(kGLES20), int(kGLES30)));
}

namespace
{
GLenum g_StorageFormat = 0, g_UploadFormat = 0;

TEST_F(GLESTexturedQuadTest, AnSRGBPVRTCTextureUploadsCompressedWhereTheDeviceHasItsSRGBForm)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    // The device here has no PVRTC: its calls are caught before GL.
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.textureFormatSupported[kTexFormatPVRTC_RGB4] = true;
    caps.gles.hasPVRTCsRGB = true;
    GLApi& api = device->GetApi();
    // Copies just the entry point part of the api, to be put back after the upload.
    const GLEntryPoints saved = api;
    api.glTexStorage2D = [](GLenum, GLsizei, GLenum format, GLsizei, GLsizei) { g_StorageFormat = format; };
    // Both compressed upload calls are caught: a texture with fixed storage can be filled only
    // through the sub-image call, while one without it is specified by the whole-image call.
    api.glCompressedTexSubImage2D = [](GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum format, GLsizei,
                                       const void*) { g_UploadFormat = format; };
    api.glCompressedTexImage2D = [](GLenum, GLint, GLenum format, GLsizei, GLsizei, GLint, GLsizei, const void*) {
        g_UploadFormat = format;
    };
    const std::vector<uint8_t> data(CalculateImageSize(8, 8, kTexFormatPVRTC_RGB4), 0);
    LogCapture log;
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, data.data(), data.size(), 8, 8, kTexFormatPVRTC_RGB4, 1, 0, 0,
                            kTexColorSpaceSRGB);
    // Assigned through the base type, so the function pointers return while the rest of the api
    // object keeps its state. This comes before the deletion and the error check, which need the
    // real GL.
    static_cast<GLEntryPoints&>(api) = saved;
    EXPECT_EQ(0u, log.Count()) << "not decompressed";
    EXPECT_EQ(0x8A55u, g_UploadFormat);
    // Without texture storage the storage call is not expected, and its recorded format would
    // still be 0.
    if (caps.gles.hasTextureStorage)
    {
        EXPECT_EQ(0x8A55u, g_StorageFormat);
    }
    device->DeleteTexture(id);
    EXPECT_EQ(0u, glGetError());
}
}

namespace
{
// ETC2 blocks covering every colour mode: individual, differential, and the
// T, H and planar modes that an overflowing red, green or blue selects; the
// other bits random. For RGBA1 bit 33 (opaque) stays random and the mode is
// always differential; RGBA8 blocks get a random alpha half in front.
std::vector<uint8_t> Etc2Blocks(int format, int blocks, uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed named in a failure gives the same
    // blocks again on another machine.
    std::mt19937_64 random(seed);
    std::vector<uint8_t> out;
    for (int k = 0; k < blocks; ++k)
    {
        if (format == kTexFormatETC2_RGBA8)
        {
            const uint64_t alpha = random();
            for (int i = 7; i >= 0; --i)
                out.push_back(static_cast<uint8_t>(alpha >> (i * 8)));
        }
        uint64_t word = random();
        // 0 is individual, 1 differential, 2 T, 3 H and 4 planar. RGBA1 starts at 1 because it has
        // no individual mode. Sixteen blocks include each allowed mode at least three times.
        const int mode = format == kTexFormatETC2_RGBA1 ? 1 + k % 4 : k % 5;
        // Replaces count bits from bit low upwards and keeps the others: set(59, 5, 31) turns bits
        // 59 to 63 on.
        auto set = [&word](int low, int count, uint64_t value) {
            const uint64_t mask = ((uint64_t(1) << count) - 1) << low;
            word = (word & ~mask) | ((value << low) & mask);
        };
        // Bit 33 chooses between individual and differential colours. In RGBA1 it means opaque
        // instead, so there it keeps its random value.
        if (mode == 0)
            set(33, 1, 0);
        else if (format != kTexFormatETC2_RGBA1)
            set(33, 1, 1);
        // A base of 8 to 23 plus a signed 3-bit difference of -4 to 3 gives 4 to 26, which stays
        // within 0 to 31. Mode 1 gives all three channels such values, so none overflows.
        if (mode >= 1)
        {
            // No overflow in the channels before the one that selects the mode.
            for (int c = 0; c < 3; ++c)
            {
                // Red overflows for mode 2, green for mode 3 and blue for mode 4. A base of 31
                // plus 3 is 34, past the 5-bit limit.
                if (c + 2 == mode)
                {
                    set(59 - c * 8, 5, 31);
                    set(56 - c * 8, 3, 3);
                    // The first channel to overflow decides the mode, so the later ones can keep
                    // their random bits.
                    break;
                }
                set(59 - c * 8, 5, 8 + (random() % 16));
                set(56 - c * 8, 3, random() % 8);
            }
        }
        // ETC2 blocks are stored with the most significant byte first, so the word is written from
        // the top down whatever the machine's byte order.
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(word >> (i * 8)));
    }
    return out;
}
}

// Compares two separate decoders on the same random blocks: the one on the CPU and the driver's,
// seen through the quad.
TEST_F(GLESTexturedQuadTest, TheEtc2DecoderMatchesMesaSamplingTheSameBlocks)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeQuad();
    // If the device lacked the format, the upload would be decompressed on the CPU and the decoder
    // would be compared with itself.
    ASSERT_TRUE(GetGraphicsCaps().textureFormatSupported[kTexFormatETC2_RGBA8]) << "Mesa samples ETC2 itself";
    for (int format : {int(kTexFormatETC2_RGB), int(kTexFormatETC2_RGBA1), int(kTexFormatETC2_RGBA8)})
        for (uint32_t seed = 1; seed <= 3; ++seed)
        {
            SCOPED_TRACE(testing::Message() << "format " << format << " seed " << seed);
            const std::vector<uint8_t> blocks = Etc2Blocks(format, 16, seed);
            ASSERT_EQ(CalculateImageSize(16, 16, format), blocks.size());
            // Filled with 0xEE beforehand, so texels the decoder failed to write would most likely
            // differ from the driver's.
            std::vector<uint8_t> decoded(16 * 16 * 4, 0xEE);
            ASSERT_TRUE(DecompressTextureBlocks(format, 16, 16, 0, blocks.data(), 16, 16, decoded.data()));
            const TextureID id = device->CreateTextureID();
            device->UploadTexture2D(id, kTexDim2D, blocks.data(), blocks.size(), 16, 16, format, 1, 0, 0,
                                    kTexColorSpaceLinear);
            DrawTexture(id);
            // No tolerance: ETC2 decoding is defined in whole numbers, so both sides must agree to
            // the bit.
            ExpectTexels(16, 16, decoded, 0, "ETC2");
            device->DeleteTexture(id);
        }
    EXPECT_EQ(0u, glGetError());
}
