// The kit's objects made from precomputed data: systems and probe sets from
// the repository's files (GUIDs, sizes, environment resolution, probe
// records written into the caller's buffer), and one material's emission
// written through the albedo workspace and carried to a system's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Enlighten/EnlightenMaterialAlbedo.h"
#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/HLRTManager.h"
#include "tests/support/GIDataWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace
{
class GIKitDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = TestPath("gi_kit_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        manager = HLRTManager::Create(MakeGIUpdateManagerProperties(nullptr, nullptr));
        ASSERT_NE(nullptr, manager);
    }
    void TearDown() override
    {
        manager->ShutdownStep();
        manager->Release();
        repository.ClearAll();
        std::filesystem::remove_all(folder);
    }
    RadiosityData* LoadSystem(const Hash128& hash)
    {
        EXPECT_TRUE(repository.LoadInputWorkspace(folder, hash));
        EXPECT_TRUE(repository.LoadVisibilityData(folder, hash));
        EXPECT_TRUE(repository.LoadSystemCore(folder, hash));
        EXPECT_TRUE(repository.LoadAlbedoWorkspace(folder, hash));
        return repository.FindSystem(hash);
    }
    std::string folder;
    RadiosityDataRepository repository;
    HLRTManager* manager = nullptr;
};

const Hash128 kRadiosityHash(0x51, 0x1), kSystemGuid(0x7a, 0x2), kProbeHash(0x0a, 0x3), kProbeGuid(0x0b, 0x4);
const Hash128 kMaterialA(0xA, 0xA), kMaterialB(0xB, 0xB);

TEST_F(GIKitDataTest, SystemsAndProbeSetsAreMadeFromTheRepositorysData)
{
    GISystemFiles files;
    files.systemGuid = kSystemGuid;
    files.albedoWidth = 2;
    files.albedoHeight = 1;
    files.environmentResolution = 16;
    ASSERT_TRUE(WriteGISystem(folder, kRadiosityHash, files));
    ASSERT_TRUE(WriteGIProbeSet(folder, kProbeHash, 3, kProbeGuid));
    LogCapture log;
    RadiosityData* data = LoadSystem(kRadiosityHash);
    ASSERT_TRUE(repository.LoadProbeSet(folder, kProbeHash));
    ASSERT_NE(nullptr, data);

    // The system: the engine's atlased kind, under the core's GUID (not the
    // file's hash), with the core's albedo size and environment resolution.
    EXPECT_EQ(16, Enlighten::GetCoreEnvironmentResolution(data->systemCore));
    Enlighten::BaseSystem* system =
        manager->AllocateSystem(data->systemCore, data->inputWorkspace, data->visibilityData, 1);
    ASSERT_NE(nullptr, dynamic_cast<AtlasedSystem*>(system));
    EXPECT_EQ(ToGeoGuid(kSystemGuid), system->GetGuid());
    EXPECT_EQ(2, system->GetAlbedoWidth());
    EXPECT_EQ(1, system->GetAlbedoHeight());
    ASSERT_TRUE(manager->AddSystem(system));

    // The probe set writes its records into the caller's buffer at its first
    // probe; the records around it stay as they were.
    Enlighten::RadProbeSetCore* core = *repository.FindProbeSet(kProbeHash);
    EXPECT_EQ(8, Enlighten::GetCoreEnvironmentResolution(core));
    std::vector<float> shOutput(12 * 5, -1.0f);
    Enlighten::BaseProbeSet* probes = manager->AllocateProbeSet(core, nullptr, nullptr, 4, &shOutput[12]);
    ASSERT_NE(nullptr, probes);
    EXPECT_EQ(ToGeoGuid(kProbeGuid), probes->GetGuid());
    EXPECT_EQ(3, probes->GetProbeCount());
    ASSERT_TRUE(manager->AddProbeSet(probes));

    uint8_t* albedo = data->GetAlbedoBuffer();
    ASSERT_NE(nullptr, albedo);
    albedo[0] = albedo[6] = 255;
    PostSystemAlbedo(*manager, kSystemGuid, albedo, data->GetEmissiveBuffer());
    Enlighten::InputLight light;
    light.type = 1;
    light.color[0] = 0.5f;
    light.color[2] = 2.0f;
    manager->SetLight(ToGeoGuid(Hash128(0x11, 0)), light);
    manager->Update();
    manager->FlushCommands();
    const auto* solved = dynamic_cast<const Enlighten::CpuSystem*>(
        manager->GetWorker().Find<Enlighten::BaseSystem>(ToGeoGuid(kSystemGuid)));
    ASSERT_NE(nullptr, solved);
    ASSERT_EQ(8u, solved->GetOutput().size());
    EXPECT_FLOAT_EQ(0.5f, solved->GetOutput()[0]);
    EXPECT_FLOAT_EQ(2.0f, solved->GetOutput()[6]);
    for (size_t i = 0; i < shOutput.size(); ++i)
    {
        const bool inSet = i >= 12 && i < 48;
        const float expected = !inSet ? -1.0f : i % 12 == 0 ? 0.5f : i % 12 == 8 ? 2.0f : 0.0f;
        EXPECT_EQ(expected, shOutput[i]) << i;
    }
    EXPECT_EQ(0u, log.Count()) << log.AllText();

    // What the kit holds, as the main thread added and removed it.
    EXPECT_TRUE(manager->HasSystem(ToGeoGuid(kSystemGuid)));
    EXPECT_FALSE(manager->HasSystem(ToGeoGuid(kRadiosityHash)));
    EXPECT_TRUE(manager->HasProbeSet(ToGeoGuid(kProbeGuid)));
    manager->RemoveSystem(ToGeoGuid(kSystemGuid));
    manager->RemoveProbeSet(ToGeoGuid(kProbeGuid));
    EXPECT_FALSE(manager->HasSystem(ToGeoGuid(kSystemGuid)));
    EXPECT_FALSE(manager->HasProbeSet(ToGeoGuid(kProbeGuid)));
    EXPECT_EQ(nullptr, manager->GetWorker().Find<Enlighten::BaseSystem>(ToGeoGuid(kSystemGuid)));
}

// The written folder's mapping: the lookups the runtime makes find each
// system by its input hash, its radiosity hash, atlas and renderers.
TEST_F(GIKitDataTest, TheWrittenSceneMappingMatchesTheFolder)
{
    EnlightenSceneMapping mapping(kMemDynamicArray);
    const Hash128 second(0x52, 0x1);
    FillGISceneMapping(mapping,
                       {{kRadiosityHash, kSystemGuid, 0, 0, 0, {{101, Vector4f(0.5f, 1.0f, 0.0f, 0.0f), kMaterialA}}},
                        {second, {}, 1, 8, 0, {{102, Vector4f(1, 1, 0, 0), kMaterialB}, {103, Vector4f(1, 1, 0, 0), {}}}}},
                       {64, 32});
    const EnlightenSystemInformation* first = mapping.FindSystem(kSystemGuid);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(kRadiosityHash, first->radiositySystemHash);
    EXPECT_EQ(64, mapping.GetAtlasOfSystem(first)->atlasSize);
    EXPECT_EQ(kSystemGuid, mapping.GetInputSystemHashOfRenderer(101));
    EXPECT_EQ(kMaterialA, mapping.GetInstanceHashOfRenderer(101));
    const int index = mapping.FindSystemIndex(second);
    ASSERT_EQ(1, index) << "an unset input hash is the radiosity hash";
    EXPECT_EQ(2u, mapping.GetRendererCountOfSystem(index));
    EXPECT_EQ(103, mapping.GetRenderersOfSystem(index)[1].renderer);
    EXPECT_EQ(1, mapping.FindAtlasOfSystem(second)->firstSystemId);
    EXPECT_TRUE(mapping.HasRadiositySystem(second));
}

TEST_F(GIKitDataTest, AllocationsRefusedWithoutUsableData)
{
    // A core whose albedo sides are refused, no core, another output kind.
    ASSERT_TRUE(WriteGISystem(folder, kRadiosityHash, 0, 4));
    ASSERT_TRUE(WriteGIProbeSet(folder, kProbeHash, 2));
    LogCapture log;
    RadiosityData* data = LoadSystem(kRadiosityHash);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(nullptr, manager->AllocateSystem(data->systemCore, data->inputWorkspace, nullptr, 1));
    EXPECT_EQ(nullptr, manager->AllocateSystem(nullptr, data->inputWorkspace, data->visibilityData, 1));
    ASSERT_TRUE(repository.LoadProbeSet(folder, kProbeHash));
    Enlighten::RadProbeSetCore* core = *repository.FindProbeSet(kProbeHash);
    EXPECT_EQ(nullptr, manager->AllocateProbeSet(core, nullptr, nullptr, 3, nullptr));
    EXPECT_EQ(nullptr, manager->AllocateProbeSet(nullptr, nullptr, nullptr, 4, nullptr));
    EXPECT_FALSE(manager->AddSystem(nullptr));
    EXPECT_FALSE(manager->AddProbeSet(nullptr));
    // An allocation the kit never took is released by its owner; without an
    // output buffer the set keeps its records.
    Enlighten::BaseProbeSet* kept = manager->AllocateProbeSet(core, nullptr, nullptr, 4, nullptr);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(2, kept->GetProbeCount());
    EXPECT_EQ(0.0f, kept->GetOutput()[23]);
    kept->Release();
}

// One material's emission through the workspace's runs: material A covers
// texels 0-1 and 6-7 (its second run reaches past the 4 x 2 texture and is
// cut), B texels 2-3.
class GIMaterialAlbedoTest : public GIKitDataTest
{
protected:
    RadiosityData* WriteAndLoad()
    {
        GISystemFiles files;
        files.albedoWidth = 4;
        files.albedoHeight = 2;
        files.materials = {{kMaterialA, 0, 2}, {kMaterialB, 2, 2}, {kMaterialA, 6, 100}};
        EXPECT_TRUE(WriteGISystem(folder, kRadiosityHash, files));
        return LoadSystem(kRadiosityHash);
    }
    static bool Update(const Enlighten::TextureAlbedoWorkspaceMaterialData* workspace, uint8_t* emissive,
                       const Hash128& material, uint64_t mask, const Enlighten::MaterialColour& colour,
                       void* scratch, int32_t width = 4)
    {
        const Enlighten::MaterialColour zero, scale{97.0f, 97.0f, 97.0f, 97.0f};
        return Enlighten::UpdateMaterialInAlbedoTextures(workspace, nullptr, emissive, width, 2, ToGeoGuid(material),
                                                         mask, mask, zero, zero, colour, scale, scale, scratch);
    }
};

TEST_F(GIMaterialAlbedoTest, OneMaterialsEmissionReachesTheSystemsOutput)
{
    RadiosityData* data = WriteAndLoad();
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(12u, Enlighten::CalcMaterialGuidsLookupWorkspaceSize(data->albedoWorkspace));
    std::vector<uint32_t> scratch(3);
    uint8_t* emissive = data->GetEmissiveBuffer();
    // 19.4 is 51/255 of the scale 97: stored exactly.
    const Enlighten::MaterialColour colour{19.4f, 0.0f, 194.0f, 19.4f};
    ASSERT_TRUE(Update(data->albedoWorkspace, emissive, kMaterialA, ~0ull, colour, scratch.data()));
    for (int t = 0; t < 8; ++t)
    {
        const bool isA = t < 2 || t >= 6;
        EXPECT_EQ(isA ? 51 : 0, emissive[t * 4]) << t;
        EXPECT_EQ(0, emissive[t * 4 + 1]) << t;
        EXPECT_EQ(isA ? 255 : 0, emissive[t * 4 + 2]) << t << " clamped to the scale";
        EXPECT_EQ(isA ? 51 : 0, emissive[t * 4 + 3]) << t;
    }
    // Carried to the output through the albedo command: the system's texels
    // show the emissive colour back at its scale, with no light at all.
    Enlighten::BaseSystem* system = manager->AllocateSystem(data->systemCore, nullptr, nullptr, 1);
    ASSERT_TRUE(manager->AddSystem(system));
    PostSystemAlbedo(*manager, kRadiosityHash, data->GetAlbedoBuffer(), emissive);
    manager->Update();
    manager->FlushCommands();
    const auto* solved = dynamic_cast<const Enlighten::CpuSystem*>(
        manager->GetWorker().Find<Enlighten::BaseSystem>(ToGeoGuid(kRadiosityHash)));
    ASSERT_NE(nullptr, solved);
    EXPECT_NEAR(19.4f, solved->GetOutput()[0], 1e-4f);
    EXPECT_NEAR(97.0f, solved->GetOutput()[2], 1e-4f);
    EXPECT_EQ(0.0f, solved->GetOutput()[2 * 4]) << "material B's texel";

    // Masks of zero match every material.
    ASSERT_TRUE(Update(data->albedoWorkspace, emissive, kMaterialB, 0, colour, scratch.data()));
    EXPECT_EQ(51, emissive[2 * 4]);
}

TEST_F(GIMaterialAlbedoTest, RefusedArguments)
{
    RadiosityData* data = WriteAndLoad();
    ASSERT_NE(nullptr, data);
    std::vector<uint32_t> scratch(3);
    uint8_t* emissive = data->GetEmissiveBuffer();
    const Enlighten::MaterialColour colour{1, 1, 1, 1};
    EXPECT_FALSE(Update(nullptr, emissive, kMaterialA, ~0ull, colour, scratch.data()));
    EXPECT_FALSE(Update(data->albedoWorkspace, nullptr, kMaterialA, ~0ull, colour, scratch.data()));
    EXPECT_FALSE(Update(data->albedoWorkspace, emissive, kMaterialA, ~0ull, colour, nullptr));
    EXPECT_FALSE(Update(data->albedoWorkspace, emissive, kMaterialA, ~0ull, colour, scratch.data(), 0));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(0, emissive[i]) << i << ": nothing written";
    // A workspace without material records needs no scratch and writes
    // nothing.
    EXPECT_EQ(0u, Enlighten::CalcMaterialGuidsLookupWorkspaceSize(nullptr));
}
}
