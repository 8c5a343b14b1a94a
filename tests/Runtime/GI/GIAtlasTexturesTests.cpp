// The real-time lightmap atlases: systems of one atlas share one set of
// textures and write their output at their offsets, the directionality
// texture takes the systems' normal textures, changed textures are
// uploaded once, the table of every atlas's textures is published, and a
// system the mapping does not place (or places outside its atlas) gets no
// output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/HLRTManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/GIDataWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
const bool g_AtlasTextureClassesRegistered = (RegisterTextureClasses(), true);

const Hash128 kHashA(0xA1, 1), kGuidA(0xA2, 2), kHashB(0xB1, 1), kHashC(0xC1, 1), kGuidOutside(0xD2, 2);

class GIAtlasTexturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_AtlasTextureClassesRegistered);
        saved = GetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        SetGfxDevice(&device);
        folder = TestPath("gi_atlas_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        // A at (8, 16) and B at (0, 0) of the 64-texel atlas 0, C alone in
        // atlas 1; a system placed past atlas 0's edge.
        FillGISceneMapping(mapping,
                           {{kHashA, kGuidA, 0, 8, 16, {}},
                            {kHashB, {}, 0, 0, 0, {}},
                            {kHashC, {}, 1, 0, 0, {}},
                            {Hash128(0xD1, 1), kGuidOutside, 0, 62, 0, {}}},
                           {64, 32});
        manager = HLRTManager::Create(MakeGIUpdateManagerProperties(nullptr, nullptr));
        ASSERT_NE(nullptr, manager);
        manager->SetAtlasTextures(&atlases);
    }
    void TearDown() override
    {
        if (manager != nullptr)
            manager->Release();
        atlases.ReleaseAll();
        repository.ClearAll();
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = saved;
        std::filesystem::remove_all(folder);
    }
    // A directional 4 x 2 system A made from its files (its normal texture's
    // texels are i * 3).
    AtlasedSystem* AddSystemA()
    {
        GISystemFiles files;
        files.systemGuid = kGuidA;
        files.albedoWidth = 4;
        files.albedoHeight = 2;
        files.directional = true;
        EXPECT_TRUE(WriteGISystem(folder, kHashA, files));
        EXPECT_TRUE(repository.LoadSystemCore(folder, kHashA));
        RadiosityData* data = repository.FindSystem(kHashA);
        auto* system = dynamic_cast<AtlasedSystem*>(
            data != nullptr ? manager->AllocateSystem(data->systemCore, nullptr, nullptr, 1) : nullptr);
        EXPECT_NE(nullptr, system);
        EXPECT_TRUE(manager->AddSystem(system));
        return system;
    }
    static std::vector<uint32_t> Texels(const Texture2D* texture, int x, int y, int count)
    {
        std::vector<uint32_t> out(static_cast<size_t>(count));
        const uint8_t* row = texture->GetTextureData()->GetData() + (size_t(y) * size_t(texture->GetDataWidth()) + size_t(x)) * 4;
        std::memcpy(out.data(), row, out.size() * 4);
        return out;
    }
    GraphicsCaps saved;
    RecordingGfxDevice device;
    std::string folder;
    EnlightenSceneMapping mapping{kMemDynamicArray};
    RadiosityDataRepository repository;
    GIAtlasTextures atlases{mapping, repository};
    HLRTManager* manager = nullptr;
};

TEST_F(GIAtlasTexturesTest, SystemsOfOneAtlasShareItsTexturesAndWriteAtTheirOffsets)
{
    AtlasedSystem* a = AddSystemA();
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(manager->AddSystem(ToGeoGuid(kHashB), 2, 2));
    ASSERT_EQ(1u, atlases.GetSetCount());
    GIAtlasTextureSet* set = a->GetAtlasSet();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(3, set->references.load()) << "A's outputs 0 and 1, B's output 0";

    Texture2D* lit = GIAtlasTextures::GetSetTexture(set, 0);
    Texture2D* second = GIAtlasTextures::GetSetTexture(set, 1);
    Texture2D* directionality = GIAtlasTextures::GetSetTexture(set, 2);
    ASSERT_NE(nullptr, lit);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, directionality);
    EXPECT_STREQ("Orvex GI SystemTex RGBM", lit->GetName());
    EXPECT_STREQ("Orvex GI SystemTex Directionality", directionality->GetName());
    EXPECT_EQ(2, lit->GetLightmapFormat());
    EXPECT_EQ(0, directionality->GetLightmapFormat());
    EXPECT_EQ(61u, lit->GetHideFlags());
    EXPECT_EQ(64, lit->GetDataWidth());

    // 16 rows of 256 bytes and 8 texels in: byte 4,128; output 3 writes
    // into texture 0 at the same place.
    EXPECT_EQ(256, a->GetOutputPitch(0));
    EXPECT_EQ(lit->GetTextureData()->GetData() + 4128, a->GetOutputPointer(0));
    EXPECT_EQ(second->GetTextureData()->GetData() + 4128, a->GetOutputPointer(1));
    a->SetUpOutput(3);
    EXPECT_EQ(a->GetOutputPointer(0), a->GetOutputPointer(3));
    EXPECT_EQ(4, set->references.load());

    // The directionality at A's offset before any update, marked changed.
    EXPECT_TRUE(set->changed[2].load());
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 6, 9}), Texels(directionality, 8, 16, 4));
    EXPECT_EQ((std::vector<uint32_t>{12, 15, 18, 21}), Texels(directionality, 8, 17, 4));
    atlases.UploadChanged();
    EXPECT_FALSE(set->changed[0].load() || set->changed[1].load() || set->changed[2].load());

    // An update writes A's light (RGBM, range 5) and marks the textures.
    RadiosityData* data = repository.FindSystem(kHashA);
    uint8_t* albedo = data->GetAlbedoBuffer();
    std::fill(albedo, albedo + 4 * 2 * 4, uint8_t(255));
    PostSystemAlbedo(*manager, kGuidA, albedo, data->GetEmissiveBuffer());
    Enlighten::InputLight light;
    light.type = 1;
    light.color[0] = 2.5f;
    light.color[1] = 1.25f;
    manager->SetLight(ToGeoGuid(Hash128(0x11, 0)), light);
    const size_t uploads = device.uploads2D.size();
    manager->Update();
    manager->FlushCommands();
    EXPECT_TRUE(set->changed[0].load());
    EXPECT_TRUE(set->changed[1].load());
    const uint8_t* texel = a->GetOutputPointer(0) + 256 + 12;  // A's last texel
    // m = 128/255 (2.5 / 5 rounded up), then 2.5 and 1.25 over 5m.
    EXPECT_EQ(254, texel[0]);
    EXPECT_EQ(127, texel[1]);
    EXPECT_EQ(0, texel[2]);
    EXPECT_EQ(128, texel[3]);
    EXPECT_EQ(0u, Texels(lit, 12, 16, 1)[0]) << "nothing beyond A's rectangle";
    atlases.UploadChanged();
    EXPECT_EQ(uploads + 2, device.uploads2D.size()) << "the two changed textures, once";

    // Published: atlas 0's textures through its first system (A), the
    // default handles for atlas 1, whose system never entered.
    ScopedObject<LightmapSettings> settings;
    ASSERT_NE(nullptr, settings.object);
    atlases.PublishRealtimeLightmaps(*settings, [&](const Hash128& radiosityHash) -> const GIAtlasTextureSet* {
        return radiosityHash == kHashA ? set : nullptr;
    });
    ASSERT_EQ(2, settings->GetRealtimeLightmapTextureCount());
    EXPECT_EQ(lit->GetTextureID(), settings->GetRealtimeLightmapTextures()[0].textures[0]);
    EXPECT_EQ(directionality->GetTextureID(), settings->GetRealtimeLightmapTextures()[0].textures[2]);
    EXPECT_EQ(GetDefaultTextureForDimension(kTexDim2D), settings->GetRealtimeLightmapTextures()[1].textures[1]);

    // The set lives while a system writes into it.
    {
        LogCapture log;
        atlases.ReleaseAtlasSet(mapping.m_SystemAtlases[0].atlasHash);
        EXPECT_EQ(1u, log.Count());
        EXPECT_NE(std::string::npos,
                  log.AllText().find("Attempting to release atlas texture that is in use. Cannot release texture."));
        EXPECT_NE(nullptr, GIAtlasTextures::GetSetTexture(set, 0));
    }
    manager->RemoveSystem(ToGeoGuid(kGuidA));
    manager->FlushCommands();
    atlases.ReleaseUnreferencedSets();
    EXPECT_EQ(1u, atlases.GetSetCount()) << "B still writes";
    const InstanceID litID = lit->GetInstanceID();
    manager->RemoveSystem(ToGeoGuid(kHashB));
    manager->FlushCommands();
    atlases.ReleaseUnreferencedSets();
    EXPECT_EQ(0u, atlases.GetSetCount());
    EXPECT_EQ(nullptr, PPtr<Texture2D>(litID).Dereference());

    // No atlases: the table empties.
    EnlightenSceneMapping empty(kMemDynamicArray);
    GIAtlasTextures none(empty, repository);
    none.PublishRealtimeLightmaps(*settings, nullptr);
    EXPECT_EQ(0, settings->GetRealtimeLightmapTextureCount());
}

TEST_F(GIAtlasTexturesTest, NoOutputForASystemTheMappingDoesNotPlaceInItsAtlas)
{
    // Not listed; listed 62 texels in with 4 to write in a 64-texel atlas.
    for (const Hash128& guid : {Hash128(0xEE, 0xEE), kGuidOutside})
    {
        ASSERT_TRUE(manager->AddSystem(ToGeoGuid(guid), 4, 2));
        manager->FlushCommands();
        auto* system = dynamic_cast<AtlasedSystem*>(manager->GetWorker().Find<Enlighten::BaseSystem>(ToGeoGuid(guid)));
        ASSERT_NE(nullptr, system);
        EXPECT_EQ(nullptr, system->GetOutputPointer(0));
        EXPECT_EQ(nullptr, system->GetAtlasSet());
        EXPECT_EQ(0u, atlases.GetSetCount());
    }
    EXPECT_EQ(0, atlases.GetAtlasPitch(Hash128(0xEE, 0xEE)));
    // Without atlases a system has no outputs and its update still runs.
    manager->SetAtlasTextures(nullptr);
    ASSERT_TRUE(manager->AddSystem(ToGeoGuid(kHashB), 2, 2));
    manager->Update();
    manager->FlushCommands();
    EXPECT_EQ(0u, atlases.GetSetCount());
}
}
