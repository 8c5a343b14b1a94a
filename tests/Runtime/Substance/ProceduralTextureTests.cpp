// Procedural textures: formats, the placeholder, stored and generated
// uploads, read-back and transfers.
#include "Runtime/Image/PixelImage.h"
#include "tests/Runtime/Substance/SubstanceFixture.h"
#include "tests/support/HeapBlocks.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
using TextureTest = SubstanceTest;

// The caller's vector owns the pixels, so it must outlive the use of the returned image. The
// buffer is sized for the full mip chain whatever count is passed, so a count of 0 can still be
// expanded to the whole chain without reading past the end.
SubstanceOutputImage Output(std::vector<uint8_t>& pixels, int side, int mips)
{
    SubstanceOutputImage o = {};
    pixels.assign(CalculateMipMapOffset(side, side, kTexFormatRGBA32, CalculateMipCount(side, side)), 7);
    o.buffer = pixels.data();
    o.width = static_cast<uint16_t>(side);
    o.height = static_cast<uint16_t>(side);
    o.mipCount = static_cast<uint8_t>(mips);
    return o;
}

TEST_F(TextureTest, OutputFormatsAndUsageModes)
{
    // Each pair is a Format value and the device format it selects. Numbers outside 0 to 3, here 7
    // and -1, fall back to RGBA32.
    const int formats[][2] = {{0, kTexFormatPVRTC_RGBA4}, {1, kTexFormatRGBA32}, {2, kTexFormatPVRTC_RGB4},
                              {3, kTexFormatRGBA32}, {7, kTexFormatRGBA32}, {-1, kTexFormatRGBA32}};
    for (const auto& f : formats)
        EXPECT_EQ(f[1], GetProceduralOutputFormat(f[0])) << f[0];

    // Read back from a file: Format 7 holds 0, usage 3 becomes 4.
    ProceduralTexture* written = Make<ProceduralTexture>();
    // The upper 32 bits hold 0x64 = 100, an output number placed as the fixture places it, and the
    // lower 32 hold 7. Both halves must survive the round trip.
    written->SetSubstanceTextureUID(0x0000006400000007ull);
    written->SetLightmapFormat(3);
    written->SetMipmaps(0x7EADBEEF);  // Format follows it in the stream
    written->SetFormat(1);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(*written);
    const TypeTree tree = ObjectTypeTree(*written);
    const int32_t sentinel = 0x7EADBEEF, seven = 7;
    size_t at = 0;
    // The bound at + 8 keeps the marker and the four Format bytes behind it inside the buffer. If
    // the marker is absent, the loop ends with at + 8 past the size and the assertion stops the
    // test before anything is overwritten.
    while (at + 8 <= bytes.size() && std::memcmp(bytes.data() + at, &sentinel, 4) != 0)
        ++at;
    ASSERT_LT(at + 8, bytes.size());
    std::memcpy(bytes.data() + at + 4, &seven, 4);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ProceduralTexture* read = Make<ProceduralTexture>();
        ASSERT_TRUE(ReadBytesWith(bytes, tree, reader, bytes.size(),
                                  [&](auto& transfer) { read->VirtualRedirectTransfer(transfer); }));
        // The values are checked after both the transfer and this call, so the test fixes the
        // result of the two together, not which of them converts 7 to 0 and 3 to 4.
        read->OnAfterLoadThreaded();
        EXPECT_EQ(0x0000006400000007ull, read->GetSubstanceTextureUID());
        EXPECT_EQ(0, read->GetFormat());
        EXPECT_EQ(4, read->GetLightmapFormat());
        EXPECT_EQ(kTexFormatPVRTC_RGBA4, read->GetTextureFormat());
    }
}

TEST_F(TextureTest, APlaceholderUntilGeneratedThenReuseOrRecreate)
{
    ProceduralTexture* t = Make<ProceduralTexture>();
    t->SetFormat(1);
    t->OnAfterLoad(0);
    ASSERT_EQ(1u, device.uploads2D.size());
    // Reads through p come before the next upload, which may move the element it refers to.
    const RecordingGfxDevice::Upload2D& p = device.uploads2D[0];
    EXPECT_EQ(kTexFormatARGB32, p.format);
    EXPECT_EQ(1, p.width);
    EXPECT_EQ(1u, p.flags);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), p.firstBytes);
    EXPECT_EQ(ProceduralTexture::kDataPlaceholder, t->GetDataState());
    // The placeholder is one texel wide on the device, yet the data width stays 0 because it
    // counts real pixels only.
    EXPECT_EQ(0, t->GetDataWidth());

    std::vector<uint8_t> pixels;
    SubstanceOutputImage o = Output(pixels, 256, 0);
    t->UploadGenerated(o);
    EXPECT_EQ(9, o.mipCount) << "the full chain's count is written back";
    // Flag 2 goes with creating the device texture anew, 0 with refilling one of the same size,
    // and 1 with the placeholder.
    EXPECT_EQ(2u, device.uploads2D.back().flags);
    EXPECT_EQ(9, device.uploads2D.back().mipCount);
    // Nine levels from 256 down to 1 give 4 * (65536 + 16384 + ... + 1) = 349524 bytes.
    EXPECT_EQ(CalculateMipMapOffset(256, 256, kTexFormatRGBA32, 9), device.uploads2D.back().dataSize);
    SubstanceOutputImage again = Output(pixels, 256, 0);
    t->UploadGenerated(again);
    EXPECT_EQ(0u, device.uploads2D.back().flags);
    // The count is taken after the first two uploads, so the one extra delete can only come from
    // the change to 512.
    const int deletes = device.CountCalls("DeleteTexture");
    SubstanceOutputImage larger = Output(pixels, 512, 0);
    t->UploadGenerated(larger);
    EXPECT_EQ(2u, device.uploads2D.back().flags);
    EXPECT_EQ(deletes + 1, device.CountCalls("DeleteTexture")) << "unloaded first";
    EXPECT_EQ(ProceduralTexture::kDataGenerated, t->GetDataState());
    EXPECT_EQ(512, t->GetDataWidth());
}

TEST_F(TextureTest, StoredDataIsUploadedOnceAndDropped)
{
    ProceduralTexture* t = Make<ProceduralTexture>();
    t->SetFormat(1);
    TextureParameters& p = t->GetBakedParameters();
    p = {4, 4, 3, kTexFormatRGBA32};
    // Three RGBA32 levels of a 4 x 4 texture take 64 + 16 + 4 = 84 bytes, exactly what the
    // parameters describe.
    t->GetBakedData().assign(84, 9);
    t->OnAfterLoad(0);
    ASSERT_EQ(1u, device.uploads2D.size());
    EXPECT_EQ(2u, device.uploads2D[0].flags);
    EXPECT_EQ(3, device.uploads2D[0].mipCount);
    EXPECT_EQ(ProceduralTexture::kDataStored, t->GetDataState());
    EXPECT_TRUE(t->GetBakedData().empty()) << "the device has the pixels";
    EXPECT_EQ(4, t->GetDataWidth());
    EXPECT_TRUE(t->HasMipMap());

    // Stored data shorter than its parameters: the placeholder, an error.
    ProceduralTexture* shorter = Make<ProceduralTexture>();
    shorter->GetBakedParameters() = {4, 4, 3, kTexFormatRGBA32};
    // One byte less than the 84 needed, so the check has to be exact.
    shorter->GetBakedData().assign(83, 9);
    LogCapture log;
    shorter->OnAfterLoad(0);
    EXPECT_EQ(ProceduralTexture::kDataPlaceholder, shorter->GetDataState());
    ASSERT_EQ(1u, log.LogEntriesContaining("shorter than its parameters").size());
    EXPECT_EQ(shorter->GetInstanceID(), log.LogEntriesContaining("shorter")[0].instanceID);
}

TEST_F(TextureTest, ReadablePixelsOfARawReadableGeneration)
{
    SubstanceArchive* archive = MakeBasicArchive(2);
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .flags = ProceduralMaterial::kFlagReadable});
    system->WaitForAll();
    ProceduralTexture* t = m->GetTextures()[0];
    // Level 0 is 4 * 4 * 4 = 64 bytes. The parameters still report three levels, so the size of
    // the kept bytes can't be worked out from the level count.
    ASSERT_EQ(64u, t->GetBakedData().size()) << "level 0 kept";
    EXPECT_EQ(3, t->GetBakedParameters().mipLevels);
    std::vector<uint8_t> out(64);
    EXPECT_TRUE(t->CopyReadablePixels(out.data(), 4, 4));
    EXPECT_EQ((std::vector<uint8_t>{255, 128, 64, 255}), std::vector<uint8_t>(out.begin(), out.begin() + 4));
    // An 8 x 8 copy would need 256 bytes and out has 64, so the refusal must come before any
    // write.
    EXPECT_FALSE(t->CopyReadablePixels(out.data(), 8, 8)) << "sizes are checked";

    // Into RGB24 of another size: scaled from the stored copy.
    PixelImage rgb(2, 2, kTexFormatRGB24);
    EXPECT_TRUE(t->ExtractImage(rgb));
    EXPECT_EQ(255, rgb.GetImageData()[0]);
    EXPECT_EQ(128, rgb.GetImageData()[1]);
    PixelImage larger(8, 8, kTexFormatRGBA32);
    EXPECT_TRUE(t->ExtractImage(larger)) << "an RGBA32 view of another size goes through the temporary image";
    // Byte 8 * 4 * 8 - 2 = 254 is the blue of the last pixel, which shows that the scaling reached
    // the far corner.
    EXPECT_EQ(64, larger.GetImageData()[8 * 4 * 8 - 2]);

    // The cases share one texture and material. The unreadable case comes last because it clears
    // the material's flag and nothing sets it again. Format 3 also maps to RGBA32 yet is refused,
    // so the test is on Format, not on the device format.
    struct Case
    {
        int format;
        bool readable;
        const char* warning;
    } cases[] = {{0, true, "should be set to RAW"},
                 {3, true, "should be set to RAW"},
                 {1, false, "The isReadable property of Substance A material"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        t->SetFormat(c.format);
        if (!c.readable)
            m->ClearFlags(ProceduralMaterial::kFlagReadable);
        LogCapture log;
        EXPECT_FALSE(t->CopyReadablePixels(out.data(), 4, 4));
        EXPECT_TRUE(log.Contains(c.warning));
        EXPECT_FALSE(t->ExtractImage(rgb));
        EXPECT_TRUE(log.Contains("Texture data not accessible."));
    }
}

// Stored sizes the stored pixels do not fill (a damaged file's 16384 x
// 16384 over 64 bytes) are refused before the temporary image is made.
TEST_F(TextureTest, ReadingBackShortStoredDataAllocatesNothingOfItsSize)
{
    ProceduralTexture* t = Make<ProceduralTexture>();
    t->SetFormat(1);
    // The bytes are set without calling OnAfterLoad, which would upload and drop them.
    t->GetBakedData().assign(64, 9);
    PixelImage rgb(2, 2, kTexFormatRGB24);
    struct Case
    {
        int side;
        bool read;
    } cases[] = {{4, true}, {8, false}, {Texture2D::kMaxSide, false}};
    // 64 bytes fill a 4 x 4 level exactly, while 8 x 8 needs 256 and the largest side needs 1 GiB.
    // Only that last case could break the heap limit below; the 8 x 8 case is caught by the
    // result.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.side);
        t->GetBakedParameters() = {c.side, c.side, 1, kTexFormatRGBA32};
        LogCapture log;
        bool read = false;
        const size_t largest = LargestHeapBlockDuring([&] { read = t->ExtractImage(rgb); });
        EXPECT_EQ(c.read, read);
        EXPECT_EQ(!c.read, log.Contains("Texture data not accessible."));
        // Where heap blocks can't be observed, only the result and the log are checked.
        if (CanSeeHeapBlocks())
        {
            EXPECT_LT(largest, size_t{1} << 16);
        }
    }
}

TEST_F(TextureTest, ACopyShowsThePlaceholderAndTakesTheDescription)
{
    ProceduralTexture* t = Make<ProceduralTexture>();
    t->SetName("albedo");
    t->SetSubstanceTextureUID(0x1234ull << 32);
    t->SetFormat(3);
    t->SetAlphaSource(2);
    t->SetAlphaSourceIsInverted(true);
    t->SetLightmapFormat(4);
    t->GetBakedParameters() = {4, 4, 3, kTexFormatRGBA32};
    t->GetBakedData().assign(84, 9);
    // Loading uploads the stored pixels and drops them, so the original has no bytes left to hand
    // to the copy.
    t->OnAfterLoad(0);
    ProceduralTexture* copy = t->CreateCopy(nullptr);
    // The copy doesn't come from Make, so its ID is added by hand for TearDown to destroy it
    // before the system.
    objects.push_back(copy->GetInstanceID());
    EXPECT_STREQ("albedo", copy->GetName());
    EXPECT_EQ(t->GetSubstanceTextureUID(), copy->GetSubstanceTextureUID());
    EXPECT_EQ(3, copy->GetFormat());
    EXPECT_EQ(2, copy->GetAlphaSource());
    EXPECT_TRUE(copy->GetAlphaSourceIsInverted());
    EXPECT_EQ(4, copy->GetLightmapFormat());
    // The copy remembers which device texture it was made from, although it shows the placeholder
    // itself.
    EXPECT_EQ(t->GetTextureID().m_ID, copy->GetSourceTextureID().m_ID);
    EXPECT_EQ(ProceduralTexture::kDataPlaceholder, copy->GetDataState());
    EXPECT_TRUE(copy->GetBakedData().empty());
    EXPECT_NE(0u, copy->GetRuntimeFlags() & ProceduralTexture::kFlagRebindMaterial);
}
}
