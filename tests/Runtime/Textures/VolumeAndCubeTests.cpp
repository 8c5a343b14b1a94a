/*
 * Exercises volume, sparse and cube textures on a recording device: what their InitTexture
 * accepts, how their bytes are laid out, written and read back, and which uploads result. Volumes
 * store their levels one after another, with the slices of a level together, and upload from their
 * own bytes without a copy. Cubemaps keep six equal faces, each with its own mip chain, and can
 * drop the pixels once uploaded. Sparse textures carry a description and never touch the device.
 * The fixture sets capabilities and the current device globally and restores both after each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture3D.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// The comma expression runs the registration during static initialization and leaves a value to
// test. SetUp reads it, so the classes are known to exist before objects are made.
const bool g_TextureClassesRegistered = (RegisterTextureClasses(), true);

// A recording device with volume textures, restored afterwards.
class VolumeAndCube : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_TextureClassesRegistered);
        // Copied ahead of the changes below. Tests may switch has3DTextures off themselves, and
        // TearDown puts the whole struct back.
        saved = GetGraphicsCaps();
        GetGraphicsCaps().has3DTextures = true;
        GetGraphicsCaps().npotTextureLevel = 2;
        GetGraphicsCaps().maxTextureSize = 4096;
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The device is a member of the fixture, so the global pointer is cleared before it is
        // destroyed.
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = saved;
    }
    GraphicsCaps saved;
    RecordingGfxDevice device;
};

// ---- Texture3D

TEST_F(VolumeAndCube, VolumeInitChecksSidesFormatAndRange)
{
    // A refused call must name its reason once and leave the old volume alone; an accepted one
    // must allocate the right size. The power-of-two test comes before the range test: -4 fails
    // the first, while 2048 passes it and fails the second.
    struct Case
    {
        int width, height, depth, format;
        bool mipMap;
        const char* message;  // null: accepted
        uint32_t dataSize;
    };
    // With mipmaps, 8x4x2 RGBA32 adds up level by level, each side halving down to 1: 8*4*2*4 =
    // 256, 4*2*1*4 = 32, 2*1*1*4 = 8 and 4, which is 300 bytes. 1024 cubed at 4 bytes is exactly
    // 2^32.
    const Case cases[] = {
        {4, 4, 16, kTexFormatAlpha8, false, nullptr, 256},
        {8, 4, 2, kTexFormatRGBA32, true, nullptr, 256 + 32 + 8 + 4},
        {4, 4, 4, kTexFormatR16, false, nullptr, 128},
        {0, 4, 4, kTexFormatAlpha8, false, nullptr, 16},  // a side of 0 passes, counted as 1
        {3, 4, 4, kTexFormatRGBA32, false, "Texture3D has non-power of two size", 0},
        {-4, 4, 4, kTexFormatRGBA32, false, "Texture3D has non-power of two size", 0},
        {2048, 1, 1, kTexFormatRGBA32, false, "Texture3D has out of range width / height / depth", 0},
        // The sign bit alone is a power of two to the bit test, and out of range.
        {INT_MIN, 4, 4, kTexFormatRGBA32, false, "Texture3D has out of range width / height / depth", 0},
        {4, 4, INT_MIN, kTexFormatRGBA32, false, "Texture3D has out of range width / height / depth", 0},
        {4, 4, 4, kTexFormatDXT1, false, "Invalid texture format for Texture3D", 0},
        {4, 4, 4, 0, false, "Invalid texture format for Texture3D", 0},
        // 4 GiB: the 32-bit sum would be 0.
        {1024, 1024, 1024, kTexFormatRGBA32, false, "Texture3D is too large", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth << " format " << c.format);
        ScopedObject<Texture3D> texture;
        // Starts as a valid 8-byte volume, so a refused second call can be seen to leave both size
        // and width as they were.
        ASSERT_TRUE(texture->InitTexture(2, 2, 2, kTexFormatAlpha8, false));
        LogCapture log;
        const bool ok = texture->InitTexture(c.width, c.height, c.depth, c.format, c.mipMap);
        EXPECT_EQ(c.message == nullptr, ok);
        if (c.message != nullptr)
        {
            // Exactly one entry is expected, and it carries the texture's instance id so the
            // message can be traced to its object.
            const auto entries = log.LogEntriesContaining(c.message);
            ASSERT_EQ(1u, entries.size());
            EXPECT_EQ(texture->GetInstanceID(), entries[0].instanceID);
            EXPECT_EQ(8u, texture->GetDataSize()) << "unchanged";
            EXPECT_EQ(2, texture->GetDataWidth());
            continue;
        }
        EXPECT_EQ(c.dataSize, texture->GetDataSize());
        const uint8_t* data = texture->GetImageDataPointer();
        // The buffer holds one spare pixel beyond GetDataSize, and a fresh volume is filled with
        // 0xCD through to its end. That extra pixel is why reading past the reported size stays
        // inside the allocation here.
        const size_t withSpare = c.dataSize + static_cast<size_t>(GetBytesPerPixel(c.format));
        EXPECT_EQ(withSpare, static_cast<size_t>(std::count(data, data + withSpare, 0xCD)));
    }
    ScopedObject<Texture3D> texture;
    ASSERT_TRUE(texture->InitTexture(4, 4, 16, kTexFormatAlpha8, false));
    EXPECT_FLOAT_EQ(0.25f, texture->GetTexelSizeX());
    EXPECT_FLOAT_EQ(0.25f, texture->GetTexelSizeY());
    EXPECT_EQ(1, texture->GetMipmapCount());
    ASSERT_TRUE(texture->InitTexture(8, 4, 2, kTexFormatRGBA32, true));
    // The longest side sets the count: 8, 4, 2, 1.
    EXPECT_EQ(4, texture->GetMipmapCount());
}

TEST_F(VolumeAndCube, VolumeUploadsCreateThenRefillAndNeedVolumeSupport)
{
    ScopedObject<Texture3D> texture;
    texture->OnAfterLoad(4);
    EXPECT_TRUE(device.uploads3D.empty()) << "an empty texture made by code is not uploaded";
    ASSERT_TRUE(texture->InitTexture(4, 4, 4, kTexFormatRGBA32, true));
    // The same call that skipped the empty volume above uploads once there are bytes.
    texture->OnAfterLoad(0);
    ASSERT_EQ(1u, device.uploads3D.size());
    EXPECT_EQ(0x02u, device.uploads3D[0].flags);
    EXPECT_EQ(texture->GetImageDataPointer(), device.uploads3D[0].data) << "its own bytes, no copy";
    EXPECT_EQ(static_cast<size_t>(texture->GetDataSize()), device.uploads3D[0].dataSize);
    EXPECT_EQ(3, device.uploads3D[0].mipCount);
    EXPECT_TRUE(texture->IsUploaded());
    EXPECT_EQ(texture.object, TextureIdMapFind(texture->GetTextureID()));
    ASSERT_FALSE(device.textureParams.empty());
    EXPECT_EQ(kTexDim3D, device.textureParams.back().dimension);

    texture->UpdateImageData(true);
    // The volume is already on the device, so the create bit 0x02 is absent and its storage is
    // filled again.
    ASSERT_EQ(2u, device.uploads3D.size());
    EXPECT_EQ(0u, device.uploads3D[1].flags) << "refilled";
    texture->UnloadFromGfxDevice(false);
    EXPECT_FALSE(texture->IsUploaded());
    EXPECT_NE(nullptr, texture->GetImageDataPointer()) << "unloading keeps the pixels";
    // Unloading deleted the device texture but kept the bytes, so this upload has a source and
    // must create again, hence 0x02.
    texture->UploadToGfxDevice();
    ASSERT_EQ(3u, device.uploads3D.size());
    EXPECT_EQ(0x02u, device.uploads3D[2].flags);

    // Without volume textures nothing goes to the device, settings included.
    ScopedObject<Texture3D> other;
    // Initialized while volumes are still supported, so the capability is the only thing standing
    // between it and an upload.
    ASSERT_TRUE(other->InitTexture(4, 4, 4, kTexFormatRGBA32, false));
    GetGraphicsCaps().has3DTextures = false;
    device.textureParams.clear();
    other->UpdateImageData(false);
    EXPECT_FALSE(other->IsUploaded());
    EXPECT_EQ(3u, device.uploads3D.size());
    EXPECT_TRUE(device.textureParams.empty());
}

TEST_F(VolumeAndCube, VolumeMipRebuildAveragesSlicesAndExtractReadsTheFirstSlice)
{
    ScopedObject<Texture3D> texture;
    ASSERT_TRUE(texture->InitTexture(2, 2, 2, kTexFormatAlpha8, true));
    uint8_t* data = texture->GetImageDataPointer();
    const uint8_t level0[] = {10, 20, 30, 40, 50, 60, 70, 80};
    std::memcpy(data, level0, sizeof(level0));
    texture->RebuildMipMap();
    // Level 0 takes the first 8 bytes, so index 8 is the single pixel of level 1. The slice means
    // are 25 and 65, giving 45; the tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(45, data[8], 1) << "the 1x1x1 level is the mean of both slices";

    ScopedObject<Texture3D> big;
    ASSERT_TRUE(big->InitTexture(16, 16, 16, kTexFormatAlpha8, false));
    // The first 256 bytes are slice 0, a ramp from 0 to 240 across each row. The other fifteen
    // slices are white, so any of them leaking into the result would brighten its dark edge.
    for (int i = 0; i < 16 * 16 * 16; ++i)
        big->GetImageDataPointer()[i] = i < 256 ? static_cast<uint8_t>((i % 16) * 16) : 255;
    std::vector<uint8_t> out(64, 0);
    ImageRef view(8, 8, 8, kTexFormatAlpha8, out.data());
    // The result still comes from slice 0 although 5 is passed. Halving the width averages
    // neighbours, so the edges come out near (0 + 16) / 2 = 8 and (224 + 240) / 2 = 232.
    EXPECT_TRUE(big->ExtractImage(view, 5));
    EXPECT_LT(out[0], 32) << "slice 0's dark left edge";
    EXPECT_GT(out[7], 200) << "slice 0's bright right edge, never the white slices";
    EXPECT_EQ(out[0], out[8]) << "rows of slice 0 are equal";

    // A volume without pixels refuses the request instead of filling the view.
    ScopedObject<Texture3D> empty;
    EXPECT_FALSE(empty->ExtractImage(view));
}

TEST_F(VolumeAndCube, VolumeReadsKeepTheStoredCountAndRefuseWhatItCannotHold)
{
    ScopedObject<Texture3D> source;
    ASSERT_TRUE(source->InitTexture(8, 4, 2, kTexFormatRGBA32, true));
    // Steps of 7 repeat only after 256 bytes, so a shifted or misplaced block would fail the
    // comparison below.
    for (uint32_t i = 0; i < source->GetDataSize(); ++i)
        source->GetImageDataPointer()[i] = static_cast<uint8_t>(i * 7);
    source->GetSettings().m_FilterMode = 0;
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    const TypeTree tree = ObjectTypeTree(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Texture3D> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        // 300 bytes is the full 8x4x2 chain, 256 + 32 + 8 + 4.
        EXPECT_EQ(300u, read->GetDataSize());
        EXPECT_EQ(2, read->GetDepth());
        EXPECT_TRUE(read->HasMipMap());
        EXPECT_EQ(0, read->GetSettings().m_FilterMode);
        EXPECT_EQ(0, std::memcmp(source->GetImageDataPointer(), read->GetImageDataPointer(), 300));
        EXPECT_TRUE(device.uploads3D.empty()) << "reading does not upload";
    }

    // A stored count other than m_DataSize wins; a short one keeps its
    // bytes but nothing reads past them.
    ScopedObject<Texture3D> small;
    ASSERT_TRUE(small->InitTexture(4, 4, 4, kTexFormatRGBA32, false));
    dynamic_array<uint8_t> smallBytes = WriteObjectBytes(*small);
    const TypeTree smallTree = ObjectTypeTree(*small);
    // The stored count sits right before the 256 pixel bytes at the end.
    const size_t countAt = smallBytes.size() - 256 - 4;
    uint32_t count = 0;
    std::memcpy(&count, smallBytes.data() + countAt, 4);
    // Confirms that the offset really lands on the count before it is overwritten; a change in the
    // stored layout stops the test here.
    ASSERT_EQ(256u, count);
    count = 200;
    std::memcpy(smallBytes.data() + countAt, &count, 4);
    ScopedObject<Texture3D> shortRead;
    ASSERT_TRUE(ReadObjectBytes(*shortRead, smallBytes, smallTree, Reader::Stream));
    // The read accepts the 200 bytes although 4x4x4 RGBA32 needs 256. The mismatch is caught at
    // upload time.
    EXPECT_EQ(200u, shortRead->GetDataSize());
    {
        LogCapture log;
        shortRead->OnAfterLoad(0);
        shortRead->UpdateImageData(true);
        EXPECT_TRUE(device.uploads3D.empty());
        const auto entries = log.LogEntriesContaining("Texture3D data does not hold its volume");
        // Two upload attempts, one message each, and no device call from either.
        ASSERT_EQ(2u, entries.size());
        EXPECT_EQ(shortRead->GetInstanceID(), entries[0].instanceID);
    }

    // A count past the bytes left is refused before anything is allocated.
    count = 0x7FFFFFFF;
    std::memcpy(smallBytes.data() + countAt, &count, 4);
    ScopedObject<Texture3D> hostile;
    LogCapture quiet;
    // The return value is not checked. What matters is that the volume ends up holding no data.
    ReadObjectBytes(*hostile, smallBytes, smallTree, Reader::Stream);
    EXPECT_EQ(0u, hostile->GetDataSize());
}

// ---- SparseTexture

TEST_F(VolumeAndCube, SparseTexturesDescribeOnlyAndRoundTrip)
{
    ScopedObject<SparseTexture> texture;
    EXPECT_FALSE(texture->HasMipMap());
    // No mipmaps still counts as one level, the top one.
    EXPECT_EQ(1, texture->GetMipmapCount());
    std::vector<uint8_t> out(16, 0);
    ImageRef view(2, 2, 8, kTexFormatRGBA32, out.data());
    EXPECT_FALSE(texture->ExtractImage(view));
    texture->UploadToGfxDevice();
    texture->UnloadFromGfxDevice(true);
    EXPECT_TRUE(device.log.empty()) << "no device storage ever";
    EXPECT_EQ(kTexDim2D, texture->GetDimension());

    ScopedObject<SparseTexture> source;
    source->SetColorSpaceNoApply(1);
    source->GetSettings().m_WrapMode = 1;
    dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    // m_Name (empty: 4 bytes), then width, height, mip count, format.
    const int32_t fields[] = {4096, 2048, 5, kTexFormatDXT5};
    // The four values are patched over the written bytes, 16 in all, starting after the 4-byte
    // name length. The readers then have to bring back dimensions that the source object never
    // had.
    std::memcpy(bytes.data() + 4, fields, sizeof(fields));
    const TypeTree tree = ObjectTypeTree(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<SparseTexture> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(4096, read->GetDataWidth());
        EXPECT_EQ(2048, read->GetDataHeight());
        // Follows from the stored mip count of 5, since more than one level means a chain.
        EXPECT_TRUE(read->HasMipMap());
        EXPECT_EQ(5, read->GetMipmapCount());
        EXPECT_EQ(kTexFormatDXT5, read->GetTextureFormat());
        EXPECT_EQ(1, read->GetColorSpace());
        EXPECT_EQ(1, read->GetSettings().m_WrapMode);
    }
}

// ---- Cubemap

TEST_F(VolumeAndCube, CubeInitNeedsSquarePowerOfTwoFacesAndMakesSix)
{
    ScopedObject<Cubemap> cube;
    LogCapture log;
    EXPECT_FALSE(cube->InitTexture(100, 100, kTexFormatRGBA32));
    EXPECT_TRUE(log.Contains("Texture has non-power of two size"));
    // Both sides are powers of two, so it is the square check that refuses this one.
    EXPECT_FALSE(cube->InitTexture(128, 64, kTexFormatRGBA32));
    EXPECT_TRUE(log.Contains("Cubemap faces must be square"));
    EXPECT_EQ(nullptr, cube->GetTextureData());
    // One image is asked for, but a cubemap makes six regardless.
    ASSERT_TRUE(cube->InitTexture(128, 128, kTexFormatRGBA32, 0, 1));
    EXPECT_EQ(6, cube->GetImageCount());
    // The image size is that of a single face, 65536 bytes; the faces follow one another in the
    // data.
    EXPECT_EQ(128 * 128 * 4, cube->GetTextureData()->GetImageSize());
    EXPECT_EQ(kTexDimCUBE, cube->GetDimension());

    // Six null sources are stored and read back.
    ScopedObject<Cubemap> read;
    ASSERT_TRUE(ReadObjectBytes(*read, WriteObjectBytes(*cube), ObjectTypeTree(*cube), Reader::Converting));
    ASSERT_EQ(6u, read->GetSourceTextures().size());
    for (const PPtr<Texture2D>& source : read->GetSourceTextures())
        EXPECT_EQ(0, source.GetInstanceID());
    EXPECT_EQ(6, read->GetImageCount());
}

TEST_F(VolumeAndCube, CubeMipRebuildIsPerFace)
{
    ScopedObject<Cubemap> plain;
    ASSERT_TRUE(plain->InitTexture(4, 4, kTexFormatRGBA32));
    LogCapture log;
    plain->RebuildMipMap();
    // This has to be checked first, as the calls further down write to the same log.
    EXPECT_EQ(0u, log.Count()) << "no chain, nothing to do";

    ScopedObject<Cubemap> compressed;
    ASSERT_TRUE(compressed->InitTexture(8, 8, kTexFormatDXT1, Texture2D::kMipMapFlag));
    compressed->RebuildMipMap();
    EXPECT_TRUE(log.Contains("Rebuilding mipmaps of compressed textures is not supported"));

    ScopedObject<Cubemap> cube;
    ASSERT_TRUE(cube->InitTexture(2, 2, kTexFormatAlpha8, Texture2D::kMipMapFlag));
    SharedTextureData* data = cube->GetTextureData();
    // One face takes 4 bytes for the 2x2 level and 1 for the 1x1 level, so face n starts at n * 5.
    ASSERT_EQ(5, data->GetImageSize());
    // Each face is filled with one value, whose mean is the value itself. Face 3 holds 120 in
    // bytes 15 to 18, so byte 19 must become 120; mixing in a neighbouring face would change it.
    for (int face = 0; face < 6; ++face)
        std::memset(data->GetData() + face * 5, face * 40, 4);
    cube->RebuildMipMap();
    // Fetched again because the pointer taken before the rebuild need not be the texture's current
    // data.
    data = cube->GetTextureData();
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(face * 40, data->GetData()[face * 5 + 4]) << "face " << face;

    ScopedObject<Cubemap> oneFace;
    // The qualified call goes past the cubemap's own InitTexture, which would have made six
    // images, and leaves it with one.
    ASSERT_TRUE(oneFace->Texture2D::InitTexture(2, 2, kTexFormatAlpha8, Texture2D::kMipMapFlag, 1));
    oneFace->RebuildMipMap();
    EXPECT_TRUE(log.Contains("Cubemap must have 6 faces"));
}

TEST_F(VolumeAndCube, CubeUploadsSixFacesClampedAndDropsUnreadablePixels)
{
    ScopedObject<Cubemap> cube;
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipMapFlag));
    cube->SetIsReadable(false);
    cube->UploadTexture(false);
    ASSERT_EQ(1u, device.uploadsCube.size());
    const RecordingGfxDevice::UploadOther& first = device.uploadsCube[0];
    EXPECT_EQ(3u, first.flags);
    // The chain of one face is 64 + 16 + 4 = 84 bytes, so all six come to 504.
    EXPECT_EQ(static_cast<size_t>(4 * 4 * 4 + 2 * 2 * 4 + 4), first.faceDataSize);
    EXPECT_EQ(6 * first.faceDataSize, first.dataSize);
    EXPECT_EQ(4, first.width);
    EXPECT_EQ(3, first.mipCount);
    // The wrap mode defaults to repeat; uploading the cube switches it to clamp.
    EXPECT_EQ(kTexWrapClamp, cube->GetSettings().m_WrapMode);
    ASSERT_FALSE(device.textureParams.empty());
    EXPECT_EQ(kTexDimCUBE, device.textureParams.back().dimension);
    EXPECT_EQ(nullptr, cube->GetTextureData()) << "lives on the device only";

    LogCapture log;
    // The pixels were dropped by the first upload, so this one sends a placeholder with null data
    // and no bytes. Bit 0x02 is absent from the flags because the device texture already exists.
    cube->UploadTexture(false);
    ASSERT_EQ(2u, device.uploadsCube.size());
    EXPECT_EQ(nullptr, device.uploadsCube[1].data);
    EXPECT_EQ(0u, device.uploadsCube[1].dataSize);
    EXPECT_EQ(kTexFormatARGB32, device.uploadsCube[1].format);
    EXPECT_EQ(1u, device.uploadsCube[1].flags);
    EXPECT_TRUE(log.Contains("GetGLWidth() != GetGLHeight() || GetImageCount() != 6"));

    // Pixel data of fewer faces: logged and not uploaded.
    ScopedObject<Cubemap> oneFace;
    ASSERT_TRUE(oneFace->Texture2D::InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
    // The earlier message also contains the text searched for below, so without clearing the log
    // the next check would pass on the old entry.
    log.Clear();
    oneFace->UploadTexture(true);
    EXPECT_TRUE(log.Contains("GetImageCount() != 6"));
    // Unlike the cube with no pixels at all, one with too few faces sends nothing, so the count
    // stays at 2.
    EXPECT_EQ(2u, device.uploadsCube.size());
}
}
