/*
 * Drives Texture2D's upload paths against a RecordingGfxDevice and checks what reached the device:
 * sizes, level counts, flags, bytes and settings. The fixture installs that device and a known set
 * of capabilities in globals before a test body runs, and puts them back afterwards. Textures
 * either upload at once through UploadTexture or OnAfterLoad, or queue themselves through
 * OnAfterLoadThreaded until UploadPendingTextures drains the list. Later tests cover that queue's
 * lock and threading, the second read of a file for textures that dropped their pixels, and the
 * global reloads set off by a new master limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureUploads.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// Registration runs in the constructor of a namespace-scope object, so the texture classes exist
// before main starts a test and before Object::Produce needs them.
struct UploadClassReplacement
{
    UploadClassReplacement() { RegisterTextureClasses(); }
} g_UploadClassReplacement;

// A recording device as the current one, with the capabilities a test sets
// (restored afterwards).
class TextureUpload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The whole struct is copied before the first write, so TearDown can undo whatever a test
        // changes in it, not just the two fields set here.
        saved = GetGraphicsCaps();
        GetGraphicsCaps().npotTextureLevel = 2;
        GetGraphicsCaps().maxTextureSize = 4096;
        SetGfxDevice(&device);
    }
    // Locals of the test body are destroyed before this runs, so their cleanup still reaches the
    // recording device. The device pointer is cleared here because the device is a member and dies
    // with the fixture. The master limit is global too and would otherwise shrink textures in the
    // next test.
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = saved;
        SetMasterTextureLimit(0, false);
    }
    // Fills level 0 of image 0 with bytes 0, 1, 2, ...
    static void Number(Texture2D& texture)
    {
        SharedTextureData* data = texture.GetTextureData();
        // The loop runs over the whole image, so with a mip chain the numbering carries on into
        // the smaller levels. The cast wraps: byte 255 is followed by 0 at index 256.
        for (size_t i = 0; i < static_cast<size_t>(data->GetImageSize()); ++i)
            data->GetData()[i] = static_cast<uint8_t>(i);
    }

    GraphicsCaps saved;
    RecordingGfxDevice device;
};

TEST_F(TextureUpload, LevelsLeftOutForTheMasterLimitAndTheMaximumSize)
{
    struct Case
    {
        // The limit asks for that many top levels to be left out. Side 32 with limit 2 gives 32 >>
        // 2 = 8 and the levels 8, 4, 2, 1. Side 16 with limit 2 would reach 4, but skipping stops
        // at 8. A maximum size of 2048 drops one level of a 4096 chain, leaving 2048 down to 1,
        // which is 12 levels.
        int side, limit, maxSize;
        bool mipMaps;
        int width, mipCount;  // first level uploaded, levels uploaded
    } cases[] = {
        {32, 2, 4096, true, 8, 4},     // 32 16 [8 4 2 1]
        {16, 2, 4096, true, 8, 4},     // one level only: 8 is the least top level
        {8, 2, 4096, true, 8, 4},      // nothing skipped
        {4096, 0, 2048, true, 2048, 12},
        {64, 9, 4096, true, 8, 4},     // limit past the chain
        {4096, 0, 2048, false, 1, 1},  // no smaller level: the fallback pixel
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.side << " limit " << c.limit << " max " << c.maxSize);
        GetGraphicsCaps().maxTextureSize = c.maxSize;
        // Passing false stores the limit without reloading anything, so the one upload recorded
        // below comes from the explicit UploadTexture call.
        SetMasterTextureLimit(c.limit, false);
        ScopedObject<Texture2D> texture;
        ASSERT_TRUE(texture->InitTexture(c.side, c.side, kTexFormatRGBA32, c.mipMaps ? Texture2D::kMipMapFlag : 0));
        device.uploads2D.clear();
        texture->UploadTexture(false);
        ASSERT_EQ(1u, device.uploads2D.size());
        const RecordingGfxDevice::Upload2D& upload = device.uploads2D[0];
        EXPECT_EQ(c.width, upload.width);
        EXPECT_EQ(c.width, upload.height);
        EXPECT_EQ(c.mipCount, upload.mipCount);
        // The fallback case leaves the loop here because the offset arithmetic below is meaningful
        // only when upload.data points into the texture's own bytes.
        if (c.width == 1)
        {
            EXPECT_EQ(kTexFormatARGB32, upload.format);
            EXPECT_EQ((std::vector<uint8_t>{255, 128, 128, 255}), upload.firstBytes);
            continue;
        }
        // The data starts at the level and runs to the end of the chain.
        const uint8_t* base = texture->GetTextureData()->GetData();
        const size_t offset = static_cast<size_t>(upload.data - base);
        // Finds which level has the uploaded width. For side 32 and width 8 it stops at level 2,
        // whose offset is 32*32*4 + 16*16*4 = 5120 bytes. The whole chain is 5460 bytes, so 340
        // remain to upload.
        int level = 0;
        while ((c.side >> level) > c.width)
            ++level;
        EXPECT_EQ(CalculateMipMapOffset(c.side, c.side, kTexFormatRGBA32, level), offset);
        EXPECT_EQ(static_cast<size_t>(texture->GetTextureData()->GetImageSize()) - offset, upload.dataSize);
    }
}

TEST_F(TextureUpload, ANewMasterLimitReloadsEveryTexture)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(32, 32, kTexFormatRGBA32, Texture2D::kMipMapFlag));
    texture->UploadTexture(false);
    // Both records are emptied, since the first upload has already written to them and the checks
    // below expect them to start from nothing.
    device.ClearLog();
    device.uploads2D.clear();
    SetMasterTextureLimit(0, true);
    EXPECT_TRUE(device.log.empty()) << "the same limit changes nothing";
    SetMasterTextureLimit(1, false);
    EXPECT_TRUE(device.log.empty()) << "stored for the next upload";
    // The new limit differs from the stored 1 and asks for a reload, so the device texture is
    // deleted and made again two levels down: 32 >> 2 = 8. The create bit 0x02 is part of the
    // expected 0x13 for that reason.
    SetMasterTextureLimit(2, true);
    EXPECT_EQ(1, device.CountCalls("DeleteTexture"));
    ASSERT_EQ(1u, device.uploads2D.size());
    EXPECT_EQ(8, device.uploads2D[0].width);
    EXPECT_EQ(0x13u, device.uploads2D[0].flags) << "made again";
}

TEST_F(TextureUpload, FlagsIdMapSettingsAndName)
{
    ScopedObject<Texture2D> texture;
    // kUploadFlag is what adds 0x04 to the expected flags below; a texture made without it uploads
    // with 0x13. Bit 0x02 marks creation and is missing when an existing device texture is
    // refilled.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kUploadFlag));
    texture->SetName("bricks");
    texture->UploadTexture(false);
    texture->UploadTexture(false);
    texture->UploadTexture(true);
    ASSERT_EQ(3u, device.uploads2D.size());
    EXPECT_EQ(0x01u | 0x02u | 0x04u | 0x10u, device.uploads2D[0].flags) << "first upload creates";
    EXPECT_EQ(0x01u | 0x04u | 0x10u, device.uploads2D[1].flags) << "then refills";
    EXPECT_EQ(0x01u | 0x02u | 0x04u | 0x10u, device.uploads2D[2].flags) << "dontUseSubImage creates";
    EXPECT_EQ(texture->GetTextureID(), device.uploads2D[0].texture);
    EXPECT_EQ(texture->GetTextureData()->GetData(), device.uploads2D[0].data) << "no copy at a usable size";
    EXPECT_EQ(texture.object, TextureIdMapFind(texture->GetTextureID()));
    EXPECT_TRUE(texture->IsUploaded());
    EXPECT_FALSE(texture->IsUnscaledUploaded());
    // Without a separate pixel-exact texture, the unscaled id falls back to the main one, so
    // callers get a usable id either way.
    EXPECT_EQ(texture->GetTextureID(), texture->GetUnscaledTextureID());
    // Settings are sent again with each of the three uploads, the refill included.
    EXPECT_EQ(3, device.CountCalls("SetTextureParams"));

    // The id is copied first because the map lookup below happens after the object is gone. The
    // pointer in the holder is then cleared so that it doesn't refer to a destroyed object.
    const TextureID id = texture->GetTextureID();
    DestroySingleObject(texture.object);
    texture.object = nullptr;
    EXPECT_EQ(nullptr, TextureIdMapFind(id)) << "cleanup leaves the map";
    EXPECT_EQ(1, device.CountCalls("DeleteTexture"));
}

TEST_F(TextureUpload, NonPowerOfTwoCopiesScaledAndPadded)
{
    // At this level a mipmapped 100x60 texture can't go up as it is. Its sides are rounded up to
    // 128 and 64, and 128 down to 1 makes 8 levels. Two device textures result, the scaled main
    // one first and the padded pixel-exact one second, and the checks below depend on that order.
    GetGraphicsCaps().npotTextureLevel = 1;
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGBA32, Texture2D::kMipMapFlag));
    Number(*texture);
    texture->UploadTexture(false);
    ASSERT_EQ(2u, device.uploads2D.size());
    for (const RecordingGfxDevice::Upload2D& upload : device.uploads2D)
    {
        EXPECT_EQ(128, upload.width);
        EXPECT_EQ(64, upload.height);
        EXPECT_EQ(8, upload.mipCount);
        EXPECT_EQ(kTexFormatRGBA32, upload.format);
    }
    EXPECT_EQ(texture->GetTextureID(), device.uploads2D[0].texture);
    EXPECT_EQ(0x13u, device.uploads2D[0].flags);
    EXPECT_EQ(0x03u, device.uploads2D[1].flags) << "the pixel-exact texture is never readable";
    EXPECT_TRUE(texture->IsUnscaledUploaded());
    EXPECT_NE(texture->GetTextureID(), texture->GetUnscaledTextureID());
    EXPECT_EQ(texture->GetUnscaledTextureID(), device.uploads2D[1].texture);
    EXPECT_EQ(texture.object, TextureIdMapFind(texture->GetUnscaledTextureID()));
    // The padded copy keeps the first pixels exactly; the scaled one blends.
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
              device.uploads2D[1].firstBytes);
    // Settings reach both device textures.
    device.textureParams.clear();
    texture->SetWrapMode(kTexWrapClamp);
    ASSERT_EQ(2u, device.textureParams.size());
    EXPECT_EQ(texture->GetTextureID(), device.textureParams[0].texture);
    EXPECT_EQ(texture->GetUnscaledTextureID(), device.textureParams[1].texture);
    EXPECT_EQ(kTexWrapClamp, device.textureParams[1].wrap);

    // Padded usage: one texture, the padded copy, whose size becomes the
    // device size.
    device.uploads2D.clear();
    ScopedObject<Texture2D> padded;
    ASSERT_TRUE(padded->InitTexture(100, 60, kTexFormatRGBA32, Texture2D::kMipMapFlag));
    Number(*padded);
    // Set before the upload, because the usage decides that the main texture itself is the padded
    // copy and that no second one is made.
    padded->SetLightmapFormat(6);
    padded->UploadTexture(false);
    ASSERT_EQ(1u, device.uploads2D.size());
    EXPECT_EQ(padded->GetTextureID(), device.uploads2D[0].texture);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
              device.uploads2D[0].firstBytes);
    EXPECT_EQ(6, device.uploads2D[0].usageMode);
    EXPECT_FALSE(padded->IsUnscaledUploaded());
    // Texel size follows the padded device width of 128, not the stored width of 100.
    EXPECT_FLOAT_EQ(1.0f / 128.0f, padded->GetTexelSizeX());

    // Compressed sides off the block grid: an RGBA32 main texture beside a
    // pixel-exact one in the stored format.
    GetGraphicsCaps().npotTextureLevel = 2;
    device.uploads2D.clear();
    ScopedObject<Texture2D> compressed;
    // 6 is no multiple of the 4-pixel block, so both sides round up to 8, and the levels are 8, 4,
    // 2 and 1.
    ASSERT_TRUE(compressed->InitTexture(6, 6, kTexFormatETC2_RGB, Texture2D::kMipMapFlag));
    compressed->UploadTexture(false);
    ASSERT_EQ(2u, device.uploads2D.size());
    EXPECT_EQ(kTexFormatRGBA32, device.uploads2D[0].format);
    EXPECT_EQ(kTexFormatETC2_RGB, device.uploads2D[1].format);
    for (const RecordingGfxDevice::Upload2D& upload : device.uploads2D)
    {
        EXPECT_EQ(8, upload.width) << "both at the device size of the stored format";
        EXPECT_EQ(4, upload.mipCount);
    }
    // The RGBA32 chain at 8x8 is 256 + 64 + 16 + 4 = 340 bytes.
    EXPECT_EQ(CalculateImageMipMapSize(8, 8, kTexFormatRGBA32), device.uploads2D[0].dataSize);
}

TEST_F(TextureUpload, UnreadableTexturesDropTheirPixels)
{
    LogCapture log;
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32));
    texture->SetIsReadable(false);
    // The recorder now holds its own reference to the uploaded pixels, as a device still reading
    // them would. Once the texture lets go, that is the last one, hence the reference count of 1
    // below.
    device.KeepUploadData(true);
    texture->UploadTexture(false);
    EXPECT_EQ(nullptr, texture->GetTextureData());
    ASSERT_EQ(1u, device.keptUploadData.size()) << "the upload in flight keeps the pixels";
    EXPECT_EQ(1, device.keptUploadData[0]->GetRefCount());
    device.ReleaseKeptUploadData();
    EXPECT_EQ(0x03u, device.uploads2D[0].flags);

    // The pixels are gone and this texture came from no file, so a second upload has no source: it
    // logs and leaves the device alone.
    texture->UploadTexture(false);
    EXPECT_TRUE(log.Contains("No texture data available to upload"));
    EXPECT_EQ(1u, device.uploads2D.size());
    // Pixel data of no images has nothing for the device to read.
    ScopedObject<Texture2D> noImages;
    // The last argument is the image count. Zero images makes a texture whose InitTexture succeeds
    // but which has no bytes to send.
    ASSERT_TRUE(noImages->InitTexture(4, 4, kTexFormatRGBA32, 0, 0));
    noImages->UploadTexture(false);
    EXPECT_EQ(1u, device.uploads2D.size());

    // Unloading deletes the device texture; an unreloadable texture keeps it
    // unless forced.
    texture->SetUnreloadable(true);
    texture->UnloadFromGfxDevice(false);
    EXPECT_TRUE(texture->IsUploaded());
    texture->UploadToGfxDevice();
    EXPECT_EQ(1u, device.uploads2D.size());
    texture->UnloadFromGfxDevice(true);
    EXPECT_FALSE(texture->IsUploaded());
}

TEST_F(TextureUpload, WritesAfterAnUploadInFlightLeaveItsPixels)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32));
    // 16 bytes cover the single 2x2 RGBA32 level.
    std::memset(texture->GetTextureData()->GetData(), 7, 16);
    device.KeepUploadData(true);
    texture->UploadTexture(false);
    ASSERT_EQ(1u, device.keptUploadData.size());
    const SharedTextureData* inFlight = static_cast<const SharedTextureData*>(device.keptUploadData[0]);
    ImageRef image;
    // Asking for a writable image while the device still shares the pixels gives the texture its
    // own copy first. The write of 99 lands in that copy, so the upload in flight still reads 7
    // and the two data pointers differ.
    ASSERT_TRUE(texture->GetWritableImage(image, 0, 0));
    image.GetImageData()[0] = 99;
    EXPECT_EQ(7, inFlight->GetData()[0]);
    EXPECT_NE(inFlight, texture->GetTextureData());
}

TEST_F(TextureUpload, OnAfterLoadModes)
{
    ScopedObject<Texture2D> texture;
    texture->OnAfterLoad(3);
    EXPECT_TRUE(device.uploads2D.empty()) << "no pixels";
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32));
    // Mode 0x20 uploads nothing even though pixels are present. Mode 3 uploads if the texture
    // isn't on the device yet, and mode 4 uploads again regardless.
    texture->OnAfterLoad(0x20);
    EXPECT_TRUE(device.uploads2D.empty());
    texture->OnAfterLoad(3);
    texture->OnAfterLoad(3);  // uploaded already
    EXPECT_EQ(1u, device.uploads2D.size());
    texture->OnAfterLoad(4);
    EXPECT_EQ(2u, device.uploads2D.size());
}

TEST_F(TextureUpload, PendingUploadsSkipDeletedTextures)
{
    ScopedObject<Texture2D> kept;
    ASSERT_TRUE(kept->InitTexture(4, 4, kTexFormatRGBA32));
    // Held by a plain pointer because it has to be destroyed in the middle of the test, while it
    // is still queued.
    Texture2D* deleted = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(deleted->InitTexture(4, 4, kTexFormatRGBA32));
    ScopedObject<Texture2D> empty;
    kept->OnAfterLoadThreaded();
    deleted->OnAfterLoadThreaded();
    empty->OnAfterLoadThreaded();
    // Destruction must take the texture off the pending list; otherwise the drain below would
    // follow a pointer to a dead object. The empty texture stays alive but has no pixels, so it
    // adds no upload either.
    DestroySingleObject(deleted);
    UploadPendingTextures();
    ASSERT_EQ(1u, device.uploads2D.size());
    EXPECT_EQ(kept->GetTextureID(), device.uploads2D[0].texture);
    UploadPendingTextures();
    EXPECT_EQ(1u, device.uploads2D.size()) << "the list was emptied";
}

// Whether the list's lock is free while the device uploads: another thread
// touches the list during the first upload. Free, it finishes within the long
// wait; held, it cannot finish before the batch ends, so the short wait
// proves it. The thread is joined after the batch (the future's destructor).
struct LockProbe
{
    std::chrono::milliseconds wait;
    bool probed = false;
    bool sawFree = false;
    // A member, so that it outlives During. The destructor of a future from std::async blocks
    // until its thread ends; a local one would wait inside the callback for a lock the batch still
    // holds, and neither would ever finish.
    std::future<void> toucher;
    static void During(void* context)
    {
        LockProbe& probe = *static_cast<LockProbe*>(context);
        // One probe per batch is enough, and a second would overwrite the future of the first.
        if (probe.probed)
            return;
        probe.probed = true;
        // The async policy forces a real thread. A deferred task would not run during wait_for and
        // would look like a held lock. Null matches none of the queued textures, so the call does
        // no more than touch the list.
        probe.toucher = std::async(std::launch::async, [] { RemovePendingTextureUpload(nullptr); });
        probe.sawFree = probe.toucher.wait_for(probe.wait) == std::future_status::ready;
    }
};

TEST_F(TextureUpload, PendingBatchesAbove512KBHoldTheLock)
{
    // One texture is 256*200*4 = 204800 bytes, or 200 KB. Two make 400 KB, under the 512 KB bound,
    // and the lock is released during the upload; three make 600 KB, and it stays held.
    for (int count : {2, 3})
    {
        SCOPED_TRACE(testing::Message() << count << " textures of 200 KB");
        std::vector<Texture2D*> textures;
        for (int i = 0; i < count; ++i)
        {
            textures.push_back(
                static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault)));
            ASSERT_TRUE(textures.back()->InitTexture(256, 200, kTexFormatRGBA32, Texture2D::kDontInitialiseFlag));
            textures.back()->OnAfterLoadThreaded();
        }
        // The long wait ends as soon as the other thread finishes, so it costs its full length
        // only on failure. The short one always runs out when the lock is held.
        LockProbe probe{count == 2 ? std::chrono::milliseconds(20000) : std::chrono::milliseconds(200)};
        device.onUpload2D = &LockProbe::During;
        device.onUpload2DContext = &probe;
        UploadPendingTextures();
        // The hook is taken off before probe, a local of this loop, goes out of scope.
        device.onUpload2D = nullptr;
        EXPECT_TRUE(probe.probed);
        EXPECT_EQ(count == 2, probe.sawFree);
        probe.toucher.wait();
        for (Texture2D* texture : textures)
            DestroySingleObject(texture);
    }
}
}

namespace
{
TEST_F(TextureUpload, UnreadableTexturesReadTheirFileAgainKeepingRunTimeSettings)
{
    std::string path;
    {
        Texture2D& stored =
            *static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(stored.InitTexture(4, 4, kTexFormatRGBA32));
        Number(stored);
        // The flag is saved with the texture, so the copy loaded from the file also drops its
        // pixels after uploading.
        stored.SetIsReadable(false);
        TestFileBuilder builder;
        builder.Add(stored);
        path = builder.Write("unreadable.assets");
    }
    const InstanceID id = GetPersistentManager().GetInstanceIDForPath(path, 1);
    Texture2D* texture = static_cast<Texture2D*>(DereferenceInstanceID(id));
    ASSERT_NE(nullptr, texture);
    UploadPendingTextures();
    ASSERT_FALSE(device.uploads2D.empty());
    EXPECT_EQ(nullptr, texture->GetTextureData()) << "dropped at its upload";

    // Differs from the default filter stored in the file, so a second read that overwrote the
    // settings would show up as bilinear below.
    texture->SetFilterMode(kTexFilterNearest);
    texture->UnloadFromGfxDevice(false);
    device.uploads2D.clear();
    // Neither the device nor memory has the pixels at this point, so they must come from the file
    // again. The pending list is drained afterwards as well, so an extra upload queued by that
    // read would raise the count above 1.
    texture->UploadToGfxDevice();
    UploadPendingTextures();
    ASSERT_EQ(1u, device.uploads2D.size()) << "read again and uploaded once";
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
              device.uploads2D[0].firstBytes);
    EXPECT_TRUE(texture->IsUploaded());
    EXPECT_EQ(nullptr, texture->GetTextureData());
    EXPECT_EQ(kTexFilterNearest, texture->GetSettings().m_FilterMode) << "the setting made at run time stays";
    EXPECT_EQ(kTexFilterNearest, device.textureParams.back().filter);
    // The texture loaded from the file has no scoped holder here, so it is destroyed explicitly
    // while the device is still current.
    DestroyObjectsFromFiles();
}
}

namespace
{
TEST_F(TextureUpload, TexturesQueuedByTheLoadingThreadAreEachUploadedOnce)
{
    constexpr int kCount = 40;
    std::vector<Texture2D*> textures;
    for (int i = 0; i < kCount; ++i)
    {
        textures.push_back(static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault)));
        ASSERT_TRUE(textures.back()->InitTexture(4, 4, kTexFormatRGBA32));
    }
    std::atomic<bool> done{false};
    // The loader queues textures while this thread keeps draining, so additions fall between and
    // during batches.
    std::thread loader([&] {
        for (Texture2D* texture : textures)
            texture->OnAfterLoadThreaded();
        done.store(true);
    });
    while (!done.load())
        UploadPendingTextures();
    loader.join();
    // The last pass of the loop may have started before the final textures were queued, so one
    // more drain after the join picks them up. A lost entry would give 39 uploads and a duplicate
    // 41.
    UploadPendingTextures();
    EXPECT_EQ(static_cast<size_t>(kCount), device.uploads2D.size());
    for (Texture2D* texture : textures)
    {
        EXPECT_TRUE(texture->IsUploaded());
        DestroySingleObject(texture);
    }
}

// What the device's resource recreation and the quality levels ask: every
// texture but procedural ones off the device and/or back; then the
// procedural materials and the sprites catch up.
int g_ProceduralReloads = 0;
int g_SpriteMarks = 0;
// Each reload in the test below unloads, so that argument is checked here. The upload argument
// varies between calls and is left unchecked.
void CountProceduralReload(bool unload, bool upload)
{
    EXPECT_TRUE(unload);
    ++g_ProceduralReloads;
}
void CountSpriteMark()
{
    ++g_SpriteMarks;
}

TEST_F(TextureUpload, ReloadingSkipsProceduralTexturesAndTellsTheLibrariesAbove)
{
    SetProceduralMaterialsReloader(&CountProceduralReload);
    SetSpriteUVsDirtyMarker(&CountSpriteMark);
    g_ProceduralReloads = g_SpriteMarks = 0;
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32));
    texture->UploadTexture(false);
    ScopedObject<Texture> procedural(186);
    ASSERT_NE(nullptr, procedural.object);
    Prismel::TexEnv plainUser, proceduralUser;
    texture->AddTextureUser(plainUser);
    procedural->AddTextureUser(proceduralUser);

    device.uploads2D.clear();
    ReloadAllTextures(true, true, false, true);
    EXPECT_EQ(1u, device.uploads2D.size());
    EXPECT_EQ(1u, texture->GetTextureUserCount()) << "users kept";
    EXPECT_EQ(1, g_ProceduralReloads);
    EXPECT_EQ(1, g_SpriteMarks);

    // Unloading without uploading back leaves the texture off the device and releases its users.
    // The procedural texture is skipped, so its user stays attached.
    ReloadAllTextures(true, false, false, false);
    EXPECT_FALSE(texture->IsUploaded());
    EXPECT_EQ(0u, texture->GetTextureUserCount());
    EXPECT_EQ(1u, procedural->GetTextureUserCount()) << "left to its material";
    EXPECT_EQ(2, g_SpriteMarks);

    SetMasterTextureLimit(0, true);
    EXPECT_EQ(2, g_SpriteMarks) << "the same limit does nothing";
    SetMasterTextureLimit(1, false);
    EXPECT_EQ(2, g_SpriteMarks);
    EXPECT_EQ(2, g_ProceduralReloads) << "stored only: procedural textures untouched too";
    EXPECT_FALSE(texture->IsUploaded());
    // 2 differs from the stored 1, so this counts as a change. The reload brings the texture back
    // to the device although it was off it beforehand.
    SetMasterTextureLimit(2, true);
    EXPECT_EQ(3, g_SpriteMarks);
    EXPECT_EQ(3, g_ProceduralReloads);
    EXPECT_TRUE(texture->IsUploaded());
    // Taken off the device again, so that being uploaded afterwards can be credited to
    // ReloadResources alone.
    texture->UnloadFromGfxDevice(false);

    // The device's reload slot runs the same reload.
    GfxDevice::ReloadResources(4);
    EXPECT_TRUE(texture->IsUploaded());
    // proceduralUser is declared after procedural and is therefore destroyed first, so the texture
    // has to let go of it here. The two callbacks are global and are cleared for the tests that
    // follow.
    procedural->RemoveTextureUser(proceduralUser, 0);
    SetProceduralMaterialsReloader(nullptr);
    SetSpriteUVsDirtyMarker(nullptr);
}
}
