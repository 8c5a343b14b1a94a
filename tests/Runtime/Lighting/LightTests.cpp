/*
 * Drives lights through their public calls and checks the state they derive. A test makes a light
 * in a scene, sets stored properties, runs a recompute or consistency pass where one is needed,
 * and then reads the result from the light or from the manager that holds its entry: halos,
 * flares, the light list. Other tests store a light and read it back under older version numbers.
 * Much of this state is shared between tests, so the fixture resets the render settings, and a
 * test that installs a manager or a graphics device takes it out again before it ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// Cookies are real textures: their classes replace the placeholders before
// the class registry is built.
struct LightTestTextureClasses
{
    // Runs while static objects are initialised, ahead of main and the tests it starts. The global
    // below exists for this side effect alone; its value is not read.
    LightTestTextureClasses() { RegisterTextureClasses(); }
} g_LightTestTextureClasses;

class LightTest : public SceneTest
{
protected:
    void TearDown() override
    {
        // Undoes what tests store in the shared settings, such as the default spot cookie or the
        // flare strength of 0.25.
        GetRenderSettings().Reset();
        SceneTest::TearDown();
    }
};

// The texture gets its size and format but no pixels from here; the tests look at its dimensions,
// its class and its identity.
Texture2D& MakeTexture(int width, int height)
{
    Texture2D* texture = CreateTexture2DFromCode(4, kMemBaseObject);
    texture->InitTexture(width, height, kTexFormatRGBA32);
    return *texture;
}

// An object of a class that is not built (a cube map, a flare).
Object& MakePlaceholder(int classID)
{
    return *Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
}

// Whether a cookie survives depends on the light type: a spot light wants a square 2D texture, a
// point light a cube map, and a directional light takes a 2D texture of any proportions, here 256
// by 128.
TEST_F(LightTest, CookiesOfTheWrongKindAreDropped)
{
    Texture2D& square = MakeTexture(64, 64);
    Texture2D& wide = MakeTexture(256, 128);
    Texture* cube = static_cast<Texture*>(&MakePlaceholder(89));
    struct Case
    {
        int type;
        Texture* cookie;
        bool kept;
        // Separate from kept because a cookie can be dropped silently. The square message belongs
        // to the wide texture on a spot light; a cookie of the wrong class goes without it.
        bool logged;
    } cases[] = {
        {kLightSpot, &square, true, false},       {kLightSpot, &wide, false, true},
        {kLightSpot, cube, false, false},         {kLightPoint, &square, false, false},
        {kLightPoint, cube, true, false},         {kLightDirectional, &wide, true, false},
    };
    for (const Case& c : cases)
    {
        Light& light = MakeLight("light", c.type);
        light.SetCookie(c.cookie);
        // The capture starts after SetCookie, so the count covers the consistency pass.
        LogCapture log;
        light.CheckConsistency();
        EXPECT_EQ(c.kept ? c.cookie : nullptr, light.GetCookie()) << c.type << " " << c.cookie->GetClassID();
        EXPECT_EQ(c.logged ? 1u : 0u,
                  log.LogEntriesContaining("Spotlight cookies must be square (width and height must be equal)").size());
    }
}

TEST_F(LightTest, TheLightTextureAndKeywordFollowTheTypeAndCookie)
{
    Texture2D& cookie = MakeTexture(32, 32);
    Texture2D& defaultSpot = MakeTexture(16, 16);
    // Set before the recompute, because a spot light without a cookie of its own takes its texture
    // from the render settings.
    GetRenderSettings().SetSpotCookie(&defaultSpot);
    struct Case
    {
        int type;
        Texture* cookie;
        // Null in the point row because this test does not create the built-in textures; with them
        // a cookieless point light gets the attenuation texture, as a later test checks.
        Texture* texture;
        int mode;
        // A cookie changes the keyword of a directional light but not that of a spot light, which
        // projects a texture either way, its own or the default.
        int keyword;
    } cases[] = {
        {kLightPoint, nullptr, nullptr, kLightTextureCube, kLightKeywordPoint},
        {kLightDirectional, nullptr, nullptr, kLightTextureNone, kLightKeywordDirectional},
        {kLightDirectional, &cookie, &cookie, kLightTextureTiled, kLightKeywordDirectionalCookie},
        {kLightSpot, nullptr, &defaultSpot, kLightTextureSpot, kLightKeywordSpot},
        {kLightSpot, &cookie, &cookie, kLightTextureSpot, kLightKeywordSpot},
    };
    for (const Case& c : cases)
    {
        Light& light = MakeLight("light", c.type);
        light.SetCookie(c.cookie);
        light.RecomputeDerivedData();
        EXPECT_EQ(c.texture, light.GetLightTexture()) << c.type;
        EXPECT_EQ(c.mode, light.GetLightTextureMode()) << c.type;
        EXPECT_EQ(c.keyword, light.GetLightKeyword()) << c.type;
    }
}

TEST_F(LightTest, AHaloEntryIsKeptWhileTheLightIsEnabled)
{
    // The scene's halo manager, as a scene load makes one.
    SetManagerInContext(kHaloManager, Object::Produce(HaloManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    HaloManager& halos = *GetHaloManagerPtr();
    Light& light = MakeLight("halo", kLightPoint, Vector3f(1.0f, 2.0f, 3.0f), 4.0f);
    light.GetGameObject().SetLayer(5);
    light.SetColor(ColorRGBAf(1.0f, 0.5f, 0.0f, 1.0f));
    light.SetDrawHalo(true);
    light.RecomputeDerivedData();
    // Handle 0 means that the light has no halo entry. Flares differ: their empty handle is -1.
    const int handle = light.GetHaloHandle();
    ASSERT_NE(0, handle);
    const HaloEntry* entry = halos.FindHalo(handle);
    ASSERT_NE(nullptr, entry);
    // Strength 0.5 in gamma space is about 0.7354 whatever the colour space.
    EXPECT_EQ(ColorRGBA32(188, 94, 0, 188), entry->color);
    // The size uses the plain strength, 0.5 times the range of 4. The colour above uses the
    // converted one: 0.7354 times 255 is about 187.5 and is stored as 188, green at half of that
    // is 94, and alpha carries the strength itself.
    EXPECT_FLOAT_EQ(2.0f, entry->size) << "strength times range";
    // The entry takes the layer of the light's game object, turned into a mask with one bit set.
    EXPECT_EQ(1u << 5, entry->layerMask);
    EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), entry->position);

    // The enabled state acts at once, with no recompute in between: the light gives up its handle
    // and the manager no longer resolves the old one.
    light.SetEnabled(false);
    EXPECT_EQ(0, light.GetHaloHandle());
    EXPECT_EQ(nullptr, halos.FindHalo(handle));
    light.SetEnabled(true);
    EXPECT_NE(0, light.GetHaloHandle()) << "a new entry";
    light.SetDrawHalo(false);
    light.RecomputeDerivedData();
    EXPECT_EQ(0, light.GetHaloHandle());
    // The context is global, so the slot is emptied again for the tests that follow.
    SetManagerInContext(kHaloManager, nullptr);
}

TEST_F(LightTest, AFlareEntryIsKeptOnlyForAFlareAsset)
{
    FlareManager& flares = GetFlareManager();
    GetRenderSettings().SetFlareStrength(0.25f);
    Light& light = MakeLight("sun", kLightDirectional);
    // A texture is accepted by the setter but produces no entry, so the handle stays at -1.
    light.SetFlare(&MakeTexture(4, 4));
    light.RecomputeDerivedData();
    EXPECT_EQ(-1, light.GetFlareHandle()) << "not a flare";

    Object& flare = MakePlaceholder(121);
    light.SetFlare(&flare);
    light.RecomputeDerivedData();
    const FlareEntry* entry = flares.GetFlare(light.GetFlareHandle());
    ASSERT_NE(nullptr, entry);
    EXPECT_TRUE(entry->used);
    // The entry names its flare asset by instance ID, not by pointer.
    EXPECT_EQ(flare.GetInstanceID(), entry->flare);
    EXPECT_TRUE(entry->directional);
    // Entries of directional lights use the position field for a direction. This light is not
    // rotated, so that is +Z.
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 1.0f), entry->position) << "the light's forward direction";
    EXPECT_FLOAT_EQ(0.25f, entry->brightness);
    EXPECT_FLOAT_EQ(3.0f, entry->fadeSpeed);
    EXPECT_EQ(6u, entry->ignoreLayers);

    // Kept in a local because deactivating the game object makes the light forget its handle,
    // while the slot is still to be inspected.
    const int handle = light.GetFlareHandle();
    light.GetGameObject().SetActive(false);
    EXPECT_EQ(-1, light.GetFlareHandle());
    // The slot itself stays in the manager and is marked unused, which is why the lookup still
    // returns an entry. The next AddFlare hands out the same number.
    EXPECT_FALSE(flares.GetFlare(handle)->used);
    EXPECT_EQ(handle, flares.AddFlare()) << "the slot is reused";
    // Gives back the slot the test took itself, since no light owns it.
    flares.DeleteFlare(handle);
}

TEST_F(LightTest, ConsistencyClampsTheStoredSettings)
{
    Light& light = MakeLight("light", kLightSpot);
    // A type of 7 lies beyond the known ones and ends up as kLightArea.
    light.SetType(7);
    // Modes are single bits, so 3 is 1 and 2 together. The pass replaces such a mix with 4 but
    // leaves a lone 2 as it is.
    light.SetLightmapping(3);  // two modes at once
    light.SetSpotAngle(200.0f);
    light.SetRange(-1.0f);
    light.CheckConsistency();
    EXPECT_EQ(kLightArea, light.GetType());
    EXPECT_EQ(4, light.GetLightmapping());
    EXPECT_FLOAT_EQ(179.0f, light.GetSpotAngle());
    EXPECT_FLOAT_EQ(0.0f, light.GetRange());
    light.SetLightmapping(2);
    light.CheckConsistency();
    EXPECT_EQ(2, light.GetLightmapping()) << "one mode is kept";
}

TEST_F(LightTest, OlderVersionsDeriveTheCookieSizeAndDoubleTheIntensity)
{
    Light& source = MakeLight("source", kLightSpot);
    source.SetSpotAngle(40.0f);
    source.SetIntensity(0.75f);
    // Written once, in the current layout. The loop changes nothing but the version number in the
    // type tree, so differences between the rows come from the version handling of the read.
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(source, 0);
    TypeTree tree = ObjectTypeTree(source);
    // The rows rely on 6 being the current version, the one that converts nothing. If the version
    // is raised, this stops the test before the rows mislead.
    ASSERT_EQ(6, tree.Root()->m_Version);

    struct Case
    {
        int version;
        // Version 2 gets 80, twice the spot angle of 40. From version 5 on the stored size is
        // kept.
        float cookieSize;
        // Up to version 5 the stored 0.75 is doubled to 1.5; version 6 reads it unchanged.
        float intensity;
    } cases[] = {{6, source.GetCookieSize(), 0.75f}, {5, source.GetCookieSize(), 1.5f}, {2, 80.0f, 1.5f}};
    for (const Case& c : cases)
    {
        tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(c.version);
        // Starts as a point light, so finding a spot light afterwards shows that the data was
        // really read.
        Light& read = MakeLight("read", kLightPoint);
        ASSERT_TRUE(ReadObjectBytes(read, bytes, tree, Reader::Converting)) << c.version;
        EXPECT_FLOAT_EQ(c.cookieSize, read.GetCookieSize()) << c.version;
        EXPECT_FLOAT_EQ(c.intensity, read.GetIntensity()) << c.version << " (gamma colour space)";
        EXPECT_EQ(kLightSpot, read.GetType());
    }
}

// The file road of the same versions, in both byte orders.
TEST_F(LightTest, StoredLightsOfEveryVersionInBothByteOrdersReadBack)
{
    Light& source = MakeLight("source", kLightSpot);
    source.SetSpotAngle(40.0f);
    source.SetIntensity(0.75f);
    const float cookieSize = source.GetCookieSize();
    for (bool bigEndian : {false, true})
        for (int version : {2, 5, 6})
        {
            SCOPED_TRACE(std::to_string(version) + (bigEndian ? " big-endian" : " little-endian"));
            orvex::test::SerializedFileWriter writer(15, bigEndian);
            writer.AddObject(source, 1);
            TypeTree tree = ObjectTypeTree(source);
            // The file describes the class with this altered tree, so the reader meets an older
            // version number over fields in the current layout.
            tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(version);
            writer.SetTypeTree(Light::kClassID, tree);
            Light& read = MakeLight("read", kLightPoint);
            ASSERT_EQ(0, orvex::test::ReadBackFromFile(writer, "light.assets", 1, read));
            EXPECT_EQ(kLightSpot, read.GetType());
            // The two conversions have different limits: version 2 gets both, version 5 only the
            // doubled intensity, version 6 neither.
            EXPECT_FLOAT_EQ(version <= 2 ? 80.0f : cookieSize, read.GetCookieSize());
            EXPECT_FLOAT_EQ(version <= 5 ? 1.5f : 0.75f, read.GetIntensity()) << "gamma colour space";
        }
}

TEST_F(LightTest, EnabledActiveLightsAreListedInOrderOfRegistration)
{
    // The manager is shared and may already list other lights, so the counts are compared with
    // this one.
    const size_t before = GetLightManager().GetLightCount();
    Light& first = MakeLight("first", kLightPoint);
    Light& second = MakeLight("second", kLightPoint);
    EXPECT_EQ(before + 2, GetLightManager().GetLightCount());
    first.SetEnabled(false);
    EXPECT_EQ(before + 1, GetLightManager().GetLightCount());
    // Disabling took the light off the list and enabling appends it, so the order turns from
    // first, second into second, first.
    first.SetEnabled(true);
    std::vector<Light*> order;
    for (LightListNode& node : GetLightManager().GetAllLights())
        order.push_back(node.GetData());
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(&second, order[order.size() - 2]);
    EXPECT_EQ(&first, order.back()) << "re-enabled lights go last";
    // Deactivating the game object unlists the light too, although the light itself stays enabled.
    second.GetGameObject().SetActive(false);
    EXPECT_EQ(before + 1, GetLightManager().GetLightCount());
}

TEST_F(LightTest, TheManagerFindsLightsByTypeAndLayerAndTheMainDirectionalLight)
{
    Light& dim = MakeLight("dim", kLightDirectional);
    dim.SetIntensity(0.5f);
    Light& baked = MakeLight("baked", kLightDirectional);
    baked.SetIntensity(4.0f);
    // Passing true below leaves out such lights, so the choice falls from the brighter light, at
    // 4.0, to the one at 0.5.
    baked.SetActuallyLightmapped(true);
    baked.SetCullingMask(1u << 3);
    MakeLight("point", kLightPoint);
    LightManager& manager = GetLightManager();
    EXPECT_EQ(&baked, manager.GetMainDirectionalLight(false));
    EXPECT_EQ(&dim, manager.GetMainDirectionalLight(true)) << "a fully baked light lights nothing in real time";
    dynamic_array<Light*> found(kMemTempAlloc);
    manager.GetLightsOfTypeOnLayer(kLightDirectional, 3, found);
    EXPECT_EQ(2u, found.size());
    // The list is used a second time without being cleared. One entry instead of three shows that
    // the call replaces the contents. The baked light is missing because its mask holds layer 3
    // alone.
    manager.GetLightsOfTypeOnLayer(kLightDirectional, 4, found);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(&dim, found[0]);
}

TEST_F(LightTest, CamerasAndLightsKeepOneCommandBufferListPerEventEmptiedAtCleanup)
{
    // A count of zero gives no object at all, not an empty one.
    EXPECT_EQ(nullptr, CommandBufferLists::Create(0));
    Light& light = MakeLight("lamp", kLightSpot);
    Camera& camera = MakeCamera("eye");
    CommandBufferLists& lists = light.GetCommandBuffers();
    EXPECT_EQ(4, lists.GetCount());
    EXPECT_EQ(23, camera.GetCommandBuffers().GetCount());
    // Events count from zero, so with 23 lists 22 is the last valid one. For the light's four
    // lists -1 and 4 are the nearest indices outside.
    EXPECT_NE(nullptr, camera.GetCommandBuffers().GetList(22));
    EXPECT_EQ(nullptr, lists.GetList(-1));
    EXPECT_EQ(nullptr, lists.GetList(4));
    EXPECT_EQ(0u, lists.GetTotalCount()) << "empty at creation";

    // Each list holds a reference to what it holds.
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create("shared");
    // Create left one reference with the test. Events 0 and 3 add one each, which makes 3, and the
    // add for event 4 is ignored without taking a reference.
    lists.Add(0, buffer);
    lists.Add(3, buffer);
    lists.Add(4, buffer);
    EXPECT_EQ(3, buffer->GetReferenceCount()) << "no list for event 4";
    lists.Clear(0);
    EXPECT_EQ(0u, lists.GetList(0)->capacity()) << "its storage is freed";
    EXPECT_EQ(1u, lists.GetTotalCount());
    EXPECT_EQ(2, buffer->GetReferenceCount());
    // Cleanup empties the remaining list for event 3 and so drops its reference; the one left is
    // the test's own, released below.
    light.CleanupBeforeDelete();
    EXPECT_EQ(0u, lists.GetTotalCount());
    EXPECT_EQ(1, buffer->GetReferenceCount());
    buffer->Release();
}

TEST(LightHelpers, ImportanceOffsetsAttenuationFactorAndFalloff)
{
    EXPECT_EQ(0.0f, GetLightRenderModeImportanceOffset(kLightRenderAuto));
    EXPECT_EQ(1000.0f, GetLightRenderModeImportanceOffset(kLightRenderImportant));
    EXPECT_EQ(-1000.0f, GetLightRenderModeImportanceOffset(kLightRenderNotImportant));
    EXPECT_EQ(0.0f, GetLightRenderModeImportanceOffset(7)) << "a mode outside the table";
    const std::pair<float, float> factor = GetLightAttenuationFactor(5.0f);
    EXPECT_FLOAT_EQ(1.0f, factor.first);
    EXPECT_FLOAT_EQ(25.0f, factor.second);
    struct Case
    {
        // The curve fits 1 / (1 + 25x): x of 0.2 gives 1/6 and 0.64 gives 1/17. Beyond 0.64 it is
        // also faded towards zero at 1: for 0.82 the fade is (1 - 0.82) / 0.36 = 0.5, over 1 +
        // 20.5 = 21.5. From 1 on the result is zero.
        float x, expected;
    } const cases[] = {
        {0.0f, 1.0f}, {0.2f, 1.0f / 6.0f}, {0.64f, 1.0f / 17.0f}, {0.82f, 0.5f / 21.5f}, {1.0f, 0.0f}, {1.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, EvaluateLightAttenuation(c.x), 1e-6f) << c.x;
}
}

namespace
{
// A cookieless point light projects the built-in attenuation texture, which
// the texture library hands the light once its classes are registered.
TEST_F(LightTest, ACookielessPointLightProjectsTheAttenuationTexture)
{
    RecordingGfxDevice device;
    // The built-in textures are created while this device is installed and destroyed before it is
    // removed. As the device is a local, the global pointer must be cleared before the test
    // returns.
    SetGfxDevice(&device);
    CreateBuiltinTextures();
    ASSERT_NE(nullptr, GetAttenuationTexture());
    Light& point = MakeLight("point", kLightPoint);
    point.RecomputeDerivedData();
    EXPECT_EQ(GetAttenuationTexture(), point.GetLightTexture());
    EXPECT_EQ(kLightKeywordPoint, point.GetLightKeyword());
    DestroyBuiltinTextures();
    SetGfxDevice(nullptr);
}

TEST_F(LightTest, TheShadowResolutionInUseAndTheBakeMode)
{
    ScopedObject<QualitySettings> quality;
    SetManagerInContext(kQualitySettings, quality.object);
    quality->GetLevels().assign(1, QualitySettings::GetDefaultLevel(0));
    quality->SetCurrentIndex(0);
    // The level's value of 2 is what the rows expect for stored values that are not used. Stored 0
    // and 3 are in range and win over it.
    quality->GetLevels()[0].shadowResolution = 2;
    Light& light = MakeLight("light", kLightSpot);
    // Stored values outside -1..3 would shift shadow sizes past their range:
    // they take the quality level's, as -1 does.
    const int cases[][2] = {{-1, 2}, {0, 0}, {3, 3}, {4, 2}, {-7, 2}, {1000000, 2}};
    for (const auto& c : cases)
    {
        light.SetShadowResolution(c[0]);
        EXPECT_EQ(c[1], light.GetShadowResolution()) << c[0];
    }
    // Emptied while the settings object is still alive, as it goes away at the end of the test.
    SetManagerInContext(kQualitySettings, nullptr);

    light.SetLightmapping(1);
    EXPECT_EQ(1, light.GetGIBakeMode());
    // The type overrides the stored mode: lightmapping is still 1 here, yet the bake mode reads 2.
    light.SetType(kLightArea);
    EXPECT_EQ(2, light.GetGIBakeMode()) << "area lights are baked";
}

TEST_F(LightTest, TheVertexLightRecordIsRemadeAfterEveryChange)
{
    Light& light = MakeLight("light", kLightPoint, Vector3f(1, 2, 3), 5.0f);
    // The record is built on demand, so the cache is not valid until the first request for it.
    EXPECT_FALSE(light.IsVertexLightCacheValid());
    EXPECT_FLOAT_EQ(1.0f, light.GetVertexLightRecord().position[0]);
    EXPECT_FLOAT_EQ(1.0f, light.GetVertexLightRecord().quadAtten);
    EXPECT_TRUE(light.IsVertexLightCacheValid());
    // The attenuation follows 25 divided by the squared range: 25 / 25 = 1 before, 25 / 100 = 0.25
    // now. A stale record would still say 1.
    light.SetRange(10.0f);
    EXPECT_FLOAT_EQ(0.25f, light.GetVertexLightRecord().quadAtten) << "range";
    // This change is made on the transform and not on the light, so the light has to learn of it
    // for the record to be remade.
    light.GetTransformPtr()->SetPosition(Vector3f(4, 0, 0));
    EXPECT_FLOAT_EQ(4.0f, light.GetVertexLightRecord().position[0]) << "transform";
    light.SetColor(ColorRGBAf(0.5f, 0, 0, 1));
    EXPECT_FLOAT_EQ(0.5f, light.GetVertexLightRecord().color[0]) << "colour";
    light.SetType(kLightSpot);
    EXPECT_EQ(kGfxLightSpot, light.GetVertexLightRecord().type) << "type";
}
}
