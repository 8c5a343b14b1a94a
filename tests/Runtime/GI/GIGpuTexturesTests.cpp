// The engine's answers to the kit's texture requests: a hidden, zeroed and
// uploaded GI cube map behind each cube-map texture, its face memory and
// pitches for the kit's writes, the upload, the format check, release, and
// no texture for a refused resolution or any other kind.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GI/GIGpuTextures.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace orvex::test;

namespace
{
const bool g_TextureClassesRegistered = (RegisterTextureClasses(), true);

class GIGpuTextures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_TextureClassesRegistered);
        saved = GetGraphicsCaps();
        GetGraphicsCaps().maxCubeMapSize = 1024;
        GetGraphicsCaps().maxTextureSize = 4096;
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = saved;
    }
    GraphicsCaps saved;
    RecordingGfxDevice device;
    OrvexGPUTextureAllocator allocator;
};

TEST_F(GIGpuTextures, ACubeMapTextureForTheKitsWrites)
{
    Enlighten::IGpuTexture* texture = allocator.CreateCubeMapTexture(16, 3);
    ASSERT_NE(nullptr, texture);
    auto* updater = static_cast<OrvexGPUCubeMapTextureUpdater*>(texture->GetUpdater());
    ASSERT_NE(nullptr, updater);
    Cubemap* cubemap = updater->GetCubemap().Dereference();
    ASSERT_NE(nullptr, cubemap);
    EXPECT_EQ(61u, cubemap->GetHideFlags());
    EXPECT_STREQ("Orvex GI cubemap", cubemap->GetName());
    EXPECT_EQ(2, cubemap->GetLightmapFormat());
    EXPECT_EQ(4, cubemap->GetTextureFormat());
    EXPECT_TRUE(cubemap->IsUploaded()) << "valid black before the first solve";
    ASSERT_EQ(1u, device.uploadsCube.size());
    EXPECT_EQ(std::vector<uint8_t>(16, 0), device.uploadsCube[0].firstBytes);

    EXPECT_TRUE(updater->IsFormat(3));
    EXPECT_FALSE(updater->IsFormat(2));
    EXPECT_EQ(-1, updater->GetSlicePitch());
    EXPECT_EQ(16 * 4, updater->GetRowPitch());
    EXPECT_EQ(5, updater->GetMipCount());
    const SharedTextureData* data = cubemap->GetTextureData();
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(static_cast<const void*>(data->GetData() + size_t(face) * data->GetImageSize()),
                  updater->GetFaceData(face))
            << face;
    EXPECT_EQ(nullptr, updater->GetFaceData(6));

    // What the kit writes reaches the device with the next upload.
    static_cast<uint8_t*>(updater->GetFaceData(2))[0] = 200;
    updater->Upload();
    ASSERT_EQ(2u, device.uploadsCube.size());
    const size_t faceStart = size_t(2) * data->GetImageSize();
    ASSERT_NE(nullptr, device.uploadsCube[1].data);
    EXPECT_EQ(200, device.uploadsCube[1].data[faceStart]);

    // Releasing the texture destroys its cube map once.
    const InstanceID id = cubemap->GetInstanceID();
    texture->Release();
    EXPECT_EQ(nullptr, FindLoadedObject(id));
}

TEST_F(GIGpuTextures, NoTextureForARefusedSizeOrAnotherKind)
{
    LogCapture log;
    EXPECT_EQ(nullptr, allocator.CreateCubeMapTexture(12, 3));
    EXPECT_TRUE(log.Contains("Texture has non-power of two size"));
    EXPECT_TRUE(log.Contains("Error allocating texture for dynamic cubemap."));
    EXPECT_EQ(nullptr, allocator.CreateSystemTexture(16, 16, 3));
    EXPECT_EQ(nullptr, allocator.CreateVolumeTexture(4, 4, 4, 3));
    EXPECT_EQ(nullptr, allocator.CreateProbeVolumeTexture(4, 4, 4, 3));

    // A cube map destroyed behind the updater's back is left alone.
    Enlighten::IGpuTexture* texture = allocator.CreateCubeMapTexture(8, 3);
    ASSERT_NE(nullptr, texture);
    DestroySingleObject(static_cast<OrvexGPUCubeMapTextureUpdater*>(texture->GetUpdater())->GetCubemap().Dereference());
    texture->GetUpdater()->Upload();
    texture->Release();
}
}

#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/HLRTManager.h"

namespace
{
// The kit's cube maps through the engine's allocator: the texture handed
// over after the format check, solved on the worker into its faces and
// uploaded by the next update call on the main thread, released (its cube
// map destroyed) on removal.
TEST_F(GIGpuTextures, TheKitSolvesACubeMapIntoItsTextureAndTheNextUpdateUploadsIt)
{
    HLRTManager* manager = HLRTManager::Create(MakeGIUpdateManagerProperties(&allocator, nullptr));
    ASSERT_NE(nullptr, manager);
    manager->StartUpdateThread();
    const Geo::GeoGuid guid{7, 8};
    ASSERT_TRUE(manager->AddCubeMap(guid, 8));
    manager->FlushCommands();
    Enlighten::BaseCubeMap* cubeMap = manager->GetWorker().Find<Enlighten::BaseCubeMap>(guid);
    ASSERT_NE(nullptr, cubeMap);
    auto* updater = static_cast<OrvexGPUCubeMapTextureUpdater*>(cubeMap->GetGpuTexture()->GetUpdater());
    const InstanceID cube = updater->GetCubemap().GetInstanceID();
    ASSERT_NE(nullptr, FindLoadedObject(cube));
    const size_t uploads = device.uploadsCube.size();

    std::vector<float> environment(6 * 4, 0.5f);
    manager->SetEnvironment(Geo::GeoGuid{1, 1}, 1, environment.data());
    manager->Update();
    manager->FlushCommands();
    EXPECT_EQ(uploads, device.uploadsCube.size()) << "solved, not yet uploaded";
    manager->Update();  // uploads what the last update solved
    manager->FlushCommands();
    ASSERT_EQ(uploads + 1, device.uploadsCube.size());
    const std::vector<uint8_t> grey = {128, 128, 128, 255};
    EXPECT_EQ(grey, std::vector<uint8_t>(device.uploadsCube.back().firstBytes.begin(),
                                         device.uploadsCube.back().firstBytes.begin() + 4));

    manager->RemoveCubeMap(guid);
    EXPECT_EQ(nullptr, manager->GetWorker().Find<Enlighten::BaseCubeMap>(guid));
    EXPECT_EQ(nullptr, FindLoadedObject(cube)) << "released with its cube map";
    manager->Release();
}

TEST_F(GIGpuTextures, ATextureOfAnotherFormatIsRefused)
{
    struct OtherFormat : OrvexGPUTextureAllocator
    {
        int made = 0;
        Enlighten::IGpuTexture* CreateCubeMapTexture(int32_t resolution, int32_t) override
        {
            ++made;
            return OrvexGPUTextureAllocator::CreateCubeMapTexture(resolution, 2);
        }
    } other;
    HLRTManager* manager = HLRTManager::Create(MakeGIUpdateManagerProperties(&other, nullptr));
    EXPECT_FALSE(manager->AddCubeMap(Geo::GeoGuid{1, 2}, 8));
    EXPECT_EQ(1, other.made);
    EXPECT_EQ(nullptr, manager->GetWorker().Find<Enlighten::BaseCubeMap>(Geo::GeoGuid{1, 2}));
    // No allocator: no cube map either.
    HLRTManager* bare = HLRTManager::Create(MakeGIUpdateManagerProperties(nullptr, nullptr));
    EXPECT_FALSE(bare->AddCubeMap(Geo::GeoGuid{1, 3}, 8));
    bare->Release();
    manager->Release();
}
}
