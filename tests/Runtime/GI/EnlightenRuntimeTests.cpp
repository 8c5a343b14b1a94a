// The real-time GI runtime over GI folders written at test time: its
// update flags, mask and environment gating by the GI settings, a scene
// load filling the kit and publishing the atlases (and not reloading
// unchanged data), load failures reported once, unlisted systems, a frame
// carrying an animated emission into the atlas texture, the manager made
// again when the CPU share changes, the environment buffer, probe sets
// writing into the records the light probes read, and the reset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/SystemInfo.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/EnlightenRuntimeManager.h"
#include "Runtime/GI/HLRTManager.h"
#include "Runtime/GI/HLRTThreadGroup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/Word.h"
#include "tests/support/GIDataWriter.h"
#include "tests/support/GIProbeFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace gi_runtime_tests
{
// Each system has a hash, which names its files and its record in the repository, and a GUID,
// which names it in the kit. The two differ here so that a mix-up of them fails a test.
const Hash128 kHashA(0xA1, 1), kGuidA(0xA2, 2), kHashB(0xB1, 1), kGuidB(0xB2, 2), kHashC(0xC1, 1),
    kGuidC(0xC2, 2), kMaterialA(0x3A7, 1);

// Gives each test the engine's one runtime together with its own lightmap settings, recording
// device and GI folder. The runtime outlives the test, so whatever a test changes in it or in the
// global state has to be put back in TearDown.
class EnlightenRuntimeTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        runtime = GetEnlightenRuntimeManagerPtr();
        ASSERT_NE(nullptr, runtime) << "made by the engine's initialisation";
        // The caps are global, so they are kept here and written back at the end.
        saved = GetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        SetGfxDevice(&device);
        // The folder carries the test's name, so tests do not read each other's files, and it is
        // emptied first in case an earlier run left something behind.
        folder = TestPath("gi_runtime_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        scenePath = folder + "/level.unity";
        // The runtime derives this folder from the scene path: "level.unity" reads its data from
        // "GI/level" beside it. The two strings have to change together.
        giFolder = folder + "/GI/level";
        settings = static_cast<LightmapSettings*>(
            Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        // The runtime finds the settings through the manager context, so the test's own object
        // takes the place of the previous one until TearDown.
        previous = GetManagerFromContext(kLightmapSettings);
        SetManagerInContext(kLightmapSettings, settings);
        GetRenderSettings().SetAmbient(kAmbientFlat, ColorRGBAf(0.5f, 0.5f, 0.5f, 1), ColorRGBAf(), ColorRGBAf(), 1.0f);
        // A and B share the 64-texel atlas 0, C is alone in atlas 1; A's
        // renderer's material GUID is its instance hash.
        renderer = &MakeRenderer("lit", Vector3f::zero, AABB(Vector3f::zero, Vector3f(1, 1, 1)));
        // A row gives hash, GUID, atlas index, x and y offset and the renderers. B starts at x = 8
        // of atlas 0, which is where the emission test looks for its texels. The last list holds
        // the atlas sizes.
        FillGISceneMapping(settings->GetEnlightenSceneMapping(),
                           {{kHashA, kGuidA, 0, 0, 0, {{renderer->GetInstanceID(), {1, 1, 0, 0}, kMaterialA}}},
                            {kHashB, kGuidB, 0, 8, 0, {}},
                            {kHashC, kGuidC, 1, 0, 0, {}}},
                           {64, 32});
        for (const auto& [hash, guid] : {std::pair{kHashA, kGuidA}, {kHashB, kGuidB}, {kHashC, kGuidC}})
        {
            GISystemFiles files;
            files.systemGuid = guid;
            files.materials = {{kMaterialA, 0, 32}};
            ASSERT_TRUE(WriteGISystem(giFolder, hash, files));
        }
    }
    // The order matters: the runtime lets go of its data while the test's settings still exist,
    // the previous settings return to the context before the worker count is worked out from them,
    // and only then is the test's object destroyed.
    void TearDown() override
    {
        runtime->Reset();
        SetManagerInContext(kLightmapSettings, previous);
        // The kit outlives a reset: one made for this test's CPU share would be
        // made again, and say so, in the next test's first frame.
        if (runtime->GetExistingUpdateManager() != nullptr &&
            runtime->GetWorkerThreadCount() != CalculateGIWorkerThreadCount(GetProcessorCount()))
            runtime->Update();
        DestroySingleObject(settings);
        GetRenderSettings().Reset();
        SceneTest::TearDown();
        // The device is a member of the fixture, so the global pointer to it is cleared before the
        // fixture goes, but after the scene is torn down.
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = saved;
        std::filesystem::remove_all(folder);
    }
    // Takes the GUID, not the hash. Before a manager exists nothing is in the kit, so the answer
    // is false rather than a failure.
    bool InKit(const Hash128& guid) const
    {
        HLRTManager* manager = runtime->GetExistingUpdateManager();
        return manager != nullptr && manager->HasSystem(ToGeoGuid(guid));
    }
    static std::string Hex(const Hash128& hash) { return BytesToHexString(hash.hashData.bytes, 16); }
    // Runs the player loop's callbacks instead of calling Update, so the tests also depend on the
    // runtime being registered there.
    static void Frame() { GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate); }

    EnlightenRuntimeManager* runtime = nullptr;
    GraphicsCaps saved;
    RecordingGfxDevice device;
    std::string folder, scenePath, giFolder;
    LightmapSettings* settings = nullptr;
    Object* previous = nullptr;
    TestRenderer* renderer = nullptr;
};

TEST_F(EnlightenRuntimeTest, FlagsMaskAndEnvironmentFollowTheGISettings)
{
    struct Case
    {
        bool baked, realtime;
        uint32_t environmentMode;
        uint32_t flags, mask;
        // The flags follow the real-time switch alone, while the mask depends on both switches: 4
        // with both on, 0 with only baked, 7 with baked off. Mode 0 has a valid environment in the
        // rows with real-time on and none in the baked-only row; mode 1 has one with both off and
        // none with both on.
        bool environment;
    } cases[] = {
        {true, true, 0, 120, 4, true},   {true, false, 0, 0, 0, false}, {false, true, 0, 120, 7, true},
        {false, false, 1, 0, 7, true},   {true, true, 1, 120, 4, false},
    };
    for (const Case& c : cases)
    {
        GISettings& gi = settings->GetGISettings();
        gi.m_EnableBakedLightmaps = c.baked;
        gi.m_EnableRealtimeLightmaps = c.realtime;
        gi.m_EnvironmentLightingMode = c.environmentMode;
        EXPECT_EQ(c.flags, runtime->GetUpdateFlags()) << c.baked << c.realtime;
        EXPECT_EQ(c.mask, runtime->GetLightmappingMask()) << c.baked << c.realtime;
        EXPECT_EQ(c.environment, runtime->GetEnvironmentHash().IsValid()) << c.baked << c.realtime << c.environmentMode;
    }
    // The last case left real-time lightmaps on, which gave 120, so the 0 expected next can only
    // come from the settings being absent.
    SetManagerInContext(kLightmapSettings, nullptr);
    EXPECT_EQ(0u, runtime->GetUpdateFlags()) << "no scene data without lightmap settings";
    SetManagerInContext(kLightmapSettings, settings);
    EXPECT_EQ(runtime, GetIEnlighten());
}

TEST_F(EnlightenRuntimeTest, SceneLoadFillsTheKitAndPublishesBothAtlases)
{
    LogCapture log;
    runtime->OnSceneLoaded(scenePath.c_str());
    EXPECT_FALSE(log.Contains("Failed")) << log.AllText();
    EXPECT_EQ(3u, runtime->GetPresentSystems().size());
    for (const Hash128& guid : {kGuidA, kGuidB, kGuidC})
        EXPECT_TRUE(InKit(guid));
    // All bits set is the value a reset leaves behind, not the invalid hash.
    EXPECT_EQ(Hash128(~0ull, ~0ull), runtime->GetEnvironmentGuid()) << "the reset before the load";
    // One triple per atlas, from the sets the systems write into.
    ASSERT_EQ(2, settings->GetRealtimeLightmapTextureCount());
    Texture2D* atlas0 = runtime->GetSystemTexture(kHashA, 0);
    ASSERT_NE(nullptr, atlas0);
    EXPECT_EQ(atlas0, runtime->GetSystemTexture(kHashB, 0)) << "A and B share atlas 0";
    EXPECT_NE(atlas0, runtime->GetSystemTexture(kHashC, 0));
    // The published table holds the texture's ID, so the renderer's side and the runtime refer to
    // the same texture.
    EXPECT_EQ(atlas0->GetTextureID(), settings->GetRealtimeLightmapTextures()[0].textures[0]);
    EXPECT_EQ(nullptr, runtime->GetSystemTexture(Hash128(7, 7), 0));

    // The same data again: nothing reset (the queued request survives).
    EXPECT_TRUE(runtime->UpdateRendererMaterials(renderer->GetInstanceID()));
    // No renderer with this ID is in the mapping, so the call is refused and queues nothing.
    EXPECT_FALSE(runtime->UpdateRendererMaterials(renderer->GetInstanceID() + 1000));
    runtime->OnSceneLoaded(scenePath.c_str());
    // The list still holds the one request made before the second load; a reset would have emptied
    // it.
    EXPECT_EQ((std::vector<Hash128>{kGuidA}), runtime->GetAlbedoRequests());
    EXPECT_TRUE(InKit(kGuidA));

    // The first scene reads "GI" joined with "mainData" (below the working folder).
    const Hash128 first(0xE1, 1);
    FillGISceneMapping(settings->GetEnlightenSceneMapping(), {{first, {}, 0, 0, 0, {}}}, {16});
    // Written without a GUID of its own, this system is known to the kit by its hash, which is why
    // InKit is asked for the hash below.
    ASSERT_TRUE(WriteGISystem(folder + "/GI/mainData", first));
    // The working folder belongs to the whole process, so it is changed only around the load and
    // put back before anything is checked.
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    log.Clear();
    runtime->OnSceneLoaded("mainData");
    std::filesystem::current_path(working);
    EXPECT_FALSE(log.Contains("Failed")) << log.AllText();
    EXPECT_TRUE(InKit(first));
}

TEST_F(EnlightenRuntimeTest, ASystemWithoutItsCoreIsReportedOnceAndNeverEntersTheKit)
{
    // Only B's core file goes; its other files and its entry in the mapping stay, so the runtime
    // still wants the system and fails to load it.
    std::filesystem::remove(giFolder + "/" + BuildGIFilePath(kHashB, "rsc.neo"));
    LogCapture log;
    runtime->OnSceneLoaded(scenePath.c_str());
    EXPECT_TRUE(log.Contains("Failed opening GI file"));
    EXPECT_EQ(1u, log.CountContaining("Failed loading system data for hash: 0x" + Hex(kHashB)));
    EXPECT_TRUE(InKit(kGuidA));
    EXPECT_FALSE(InKit(kGuidB));
    // The failure must not be tried and reported again each frame, so the count taken after the
    // load has to hold through three more.
    const size_t logged = log.Count();
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(logged, log.Count()) << log.AllText();
    EXPECT_EQ(2u, runtime->GetPresentSystems().size());
}

TEST_F(EnlightenRuntimeTest, ASystemTheMappingDoesNotListIsPresentButOutsideTheKit)
{
    runtime->OnSceneLoaded(scenePath.c_str());
    const Hash128 unlisted(0xD1, 1), unlistedGuid(0xD2, 2);
    GISystemFiles files;
    files.systemGuid = unlistedGuid;
    ASSERT_TRUE(WriteGISystem(giFolder, unlisted, files));
    // Loading straight into the repository goes round the mapping, which is how a system can be
    // present without being listed.
    ASSERT_TRUE(runtime->GetRepository().LoadSystemCore(giFolder, unlisted));
    Frame();
    // Presence follows the repository and is asked by hash; membership of the kit needs an entry
    // in the mapping and is asked by GUID.
    EXPECT_TRUE(runtime->GetPresentSystems().Contains(unlisted));
    EXPECT_FALSE(InKit(unlistedGuid));
    // Real-time lightmaps off: nothing is desired; the records go, and only
    // the listed systems leave the kit.
    settings->GetGISettings().m_EnableRealtimeLightmaps = 0;
    runtime->Update();
    EXPECT_TRUE(runtime->GetPresentSystems().empty());
    EXPECT_FALSE(InKit(kGuidA));
}

TEST_F(EnlightenRuntimeTest, AnAnimatedEmissionReachesTheAtlasTextureAFewFramesLater)
{
    runtime->OnSceneLoaded(scenePath.c_str());
    Texture2D* atlas0 = runtime->GetSystemTexture(kHashA, 0);
    ASSERT_NE(nullptr, atlas0);
    // Reads the texture's data in memory, not what was sent to the device. The atlas is 64 texels
    // wide with 4 bytes each, so texel (8, 0) starts at byte 32.
    auto texel = [&](int x, int y) {
        uint32_t value = 0;
        std::memcpy(&value, atlas0->GetTextureData()->GetData() + (size_t(y) * 64 + size_t(x)) * 4, 4);
        return value;
    };
    // Through the interface the animation binding calls.
    ASSERT_TRUE(GetIEnlighten()->UpdateRendererEmission(*renderer, ColorRGBAf(1.0f, 0.5f, 0.0f, 1.0f)));
    // The emission is ready as soon as the call returns; handing it to the kit is left to the next
    // frames.
    EXPECT_EQ((std::vector<Hash128>{kGuidA}), runtime->GetAlbedoReady());
    const int uploads = device.CountCalls("UploadTexture2D");
    // The light takes several steps to reach the atlas, so up to four frames are run, ending early
    // once the texel is written. The flush makes the kit work off its commands before the texel is
    // read.
    for (int frame = 0; frame < 4 && texel(0, 0) == 0; ++frame)
    {
        Frame();
        runtime->GetExistingUpdateManager()->FlushCommands();
    }
    EXPECT_NE(0u, texel(0, 0)) << "A's first texel lit by its emission";
    EXPECT_EQ(0u, texel(8, 0)) << "B has no emission";
    // One more frame gives the upload its turn, since the texel may have been written only by the
    // last flush.
    Frame();
    EXPECT_GT(device.CountCalls("UploadTexture2D"), uploads);
    EXPECT_TRUE(runtime->GetAlbedoReady().empty());
}

// The mapping's stored system index is outside data: one naming no system
// refuses the emission.
TEST_F(EnlightenRuntimeTest, AnEmissionForARendererRecordNamingNoSystemIsRefused)
{
    runtime->OnSceneLoaded(scenePath.c_str());
    // The mapping has three systems, so 99 is past its end. The renderer itself is still listed,
    // which leaves the index as the only reason to refuse.
    settings->GetEnlightenSceneMapping().m_Renderers[0].systemId = 99;
    EXPECT_FALSE(runtime->UpdateRendererEmission(*renderer, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f)));
    EXPECT_TRUE(runtime->GetAlbedoReady().empty());
}

TEST_F(EnlightenRuntimeTest, AnotherCPUShareMakesTheManagerAgainAndHandsTheLightsOver)
{
    Light& light = MakeLight("point", kLightPoint);
    light.SetBounceIntensity(1.0f);
    runtime->OnSceneLoaded(scenePath.c_str());
    Frame();
    ASSERT_EQ(1u, runtime->GetLightSet().size());
    const int32_t before = runtime->GetWorkerThreadCount();
    // Picks a share other than the current one: 100 if the kit already has the worker count that
    // the present settings give, otherwise 25.
    settings->SetRuntimeCPUUsage(before == CalculateGIWorkerThreadCount(GetProcessorCount()) ? 100 : 25);
    // Worked out after the share is set, because the calculation reads it from the settings in the
    // context.
    const int32_t wanted = CalculateGIWorkerThreadCount(GetProcessorCount());
    if (wanted == before)
        GTEST_SKIP() << "one processor: every share gives one worker";
    // One frame notices the new count, makes the manager again and refills it with systems. The
    // light set is still empty when that frame ends, so the light needs a second one.
    Frame();
    EXPECT_EQ(wanted, runtime->GetWorkerThreadCount());
    EXPECT_TRUE(InKit(kGuidA)) << "the repair step fills the new kit";
    EXPECT_EQ(0u, runtime->GetLightSet().size()) << "forgotten with the old kit";
    Frame();
    EXPECT_EQ(1u, runtime->GetLightSet().size()) << "handed over again by the next lights pass";
}

TEST_F(EnlightenRuntimeTest, EnvironmentBufferIsKeptBySizeAndTheResetForgetsIt)
{
    runtime->ApplyEnvironment(Hash128(1, 2));
    EXPECT_EQ(6144u, runtime->GetEnvironmentBufferSize());
    const float* buffer = runtime->GetEnvironmentBuffer();
    ASSERT_NE(nullptr, buffer);
    // SetUp gives the ambient colour as 0.5 in gamma space, while the buffer holds linear values.
    EXPECT_FLOAT_EQ(GammaToLinearSpace(0.5f), buffer[0]) << "the flat ambient colour";
    runtime->ApplyEnvironment(Hash128(3, 4));
    // A second environment of the same size is written into the same memory, so the pointer stays
    // good until the size changes or the runtime is reset.
    EXPECT_EQ(buffer, runtime->GetEnvironmentBuffer());
    EXPECT_EQ(Hash128(3, 4), runtime->GetClientEnvironmentHash());
    // An invalid hash switches the environment off: the client's hash becomes invalid too.
    runtime->ApplyEnvironment(Hash128());
    EXPECT_FALSE(runtime->GetClientEnvironmentHash().IsValid());
    runtime->Reset();
    EXPECT_EQ(0u, runtime->GetEnvironmentBufferSize());
    EXPECT_EQ(Hash128(~0ull, ~0ull), runtime->GetEnvironmentGuid());
}

class EnlightenProbeSetTest : public EnlightenRuntimeTest
{
protected:
    void SetUp() override
    {
        EnlightenRuntimeTest::SetUp();
        // Has to come after the base SetUp, which makes the settings that the probe cube is
        // entered into.
        probes = &MakeGIProbeCube(*settings, kProbeSet);
    }
    const Hash128 kProbeSet{0x9A, 1}, kProbeGuid{0x9B, 2};
    LightProbes* probes = nullptr;
};

TEST_F(EnlightenProbeSetTest, ProbeOutputGoesIntoTheRecordsTheLightProbesRead)
{
    ASSERT_TRUE(WriteGIProbeSet(giFolder, kProbeSet, 8, kProbeGuid));
    runtime->OnSceneLoaded(scenePath.c_str());
    ASSERT_EQ(1u, runtime->GetPresentProbeSets().size());
    // Twelve floats for each of the 8 probes make 96.
    ASSERT_EQ(96u, runtime->GetSHOutput().size());
    ASSERT_NE(nullptr, probes->GetRealtimeProbeData());
    // The light probes point into the runtime's own output instead of holding a copy, so new
    // results need no transfer, but the pointer must be taken back before that memory goes.
    EXPECT_EQ(runtime->GetSHOutput().data(), probes->GetRealtimeProbeData()->entries);
    EXPECT_EQ(8, probes->GetRealtimeProbeData()->count);
    Light& light = MakeLight("point", kLightPoint);
    light.SetBounceIntensity(1.0f);
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame();
        runtime->GetExistingUpdateManager()->FlushCommands();
    }
    // The last probe's floats start at 7 * 12 = 84, so this also shows that the output reaches the
    // end of the buffer.
    EXPECT_NE(0.0f, runtime->GetSHOutput()[7 * 12]) << "the last probe's red term";

    // A second runtime's destruction lets go of the records first.
    {
        EnlightenRuntimeManager other;
        other.OnSceneLoaded(scenePath.c_str());
        // The later runtime has taken the records over, so they no longer point into the first
        // one's output.
        EXPECT_NE(runtime->GetSHOutput().data(), probes->GetRealtimeProbeData()->entries);
    }
    // Its destructor clears the pointer, which would otherwise lead into freed memory. The first
    // runtime does not get the records back by itself.
    EXPECT_EQ(nullptr, probes->GetRealtimeProbeData());
}

TEST_F(EnlightenProbeSetTest, RefusedProbeSetsAreReportedAndAnUnknownOneBlocksEveryChange)
{
    struct Case
    {
        const char* name;
        int32_t probes, resolution;
        // Each row breaks one condition only: the first has the right 8 probes at another
        // resolution, the second has 9 probes for a set with room for 8.
        const char* error;
    } cases[] = {
        {"resolution", 8, 16, "Error adding probe set: Environment resolution is not matching."},
        {"more probes than the set has room for", 9, 8, "Error adding probe set: Failed to allocate probe set."},
    };
    for (const Case& c : cases)
    {
        // Both cases use the same hash, so what the previous one loaded has to go before the new
        // file is read. The log capture starts after this and sees only the load.
        runtime->Reset();
        ASSERT_TRUE(WriteGIProbeSet(giFolder, kProbeSet, c.probes, kProbeGuid, c.resolution));
        LogCapture log;
        runtime->OnSceneLoaded(scenePath.c_str());
        EXPECT_TRUE(log.Contains(c.error)) << c.name << ": " << log.AllText();
        // Either refusal also ends the repair step with this second message.
        EXPECT_TRUE(log.Contains("EnlightenRuntimeManager::RepairProbeSetState - Failed to update light probes."));
        EXPECT_TRUE(runtime->GetPresentProbeSets().empty()) << c.name;
    }
    // A loaded set the light probes do not know: nothing applied, silently.
    runtime->Reset();
    ASSERT_TRUE(WriteGIProbeSet(giFolder, kProbeSet, 8, kProbeGuid));
    runtime->OnSceneLoaded(scenePath.c_str());
    ASSERT_EQ(1u, runtime->GetPresentProbeSets().size());
    ASSERT_TRUE(WriteGIProbeSet(giFolder, Hash128(0x77, 7), 1));
    ASSERT_TRUE(runtime->GetRepository().LoadProbeSet(giFolder, Hash128(0x77, 7)));
    // A set loaded by hand has to be committed by hand as well; the scene load is not there to do
    // it.
    runtime->GetRepository().CommitProbeSets();
    LogCapture log;
    Frame();
    EXPECT_EQ(0u, log.Count()) << log.AllText();
    // The set known before stays and the unknown one is not added. This differs from systems,
    // where an unlisted one does count as present.
    EXPECT_EQ(1u, runtime->GetPresentProbeSets().size());
}
}
