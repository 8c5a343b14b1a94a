/*
 * Checks the quality and graphics settings: their defaults, the repair of bad values, what
 * applying them changes elsewhere, and reading their stored forms, older ones included. Quality
 * settings hold a list of levels and a current index; loading may take the index from the player
 * preferences, and applying pushes the level's values into the LOD manager, the texture limits and
 * the resolution requester. Those are global, so the quality fixture puts them back after each
 * test. Older formats are imitated by small structs that write the old fields under the old
 * version number and are then read into the real class.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "tests/Runtime/Camera/RenderFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace settingstests
{
typedef QualitySettings::QualityLevel Level;
// Global because the requester is a plain function pointer and carries no state of its own.
int g_ReRequests = 0;
void CountReRequest()
{
    ++g_ReRequests;
}

class QualitySettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The preference is stored outside the settings object, so a value left by another test
        // would pick the level here. It is removed before and after each test.
        PlayerPrefs::DeleteKey("OrvexGraphicsQuality");
        SetSameResolutionRequester(&CountReRequest);
        g_ReRequests = 0;
    }
    void TearDown() override
    {
        PlayerPrefs::DeleteKey("OrvexGraphicsQuality");
        SetSameResolutionRequester(nullptr);
        // Applying a level writes to this shared manager, so its neutral values are restored. It
        // may not exist in every set-up, hence the check.
        if (LODGroupManager* manager = GetLODGroupManager())
        {
            manager->SetLODBias(1.0f);
            manager->SetMaximumLODLevel(0);
        }
        SetMasterTextureLimit(0, false);
    }
};

TEST_F(QualitySettingsTest, ANewLevelIsFastestWithTheUnstoredTrailingValue)
{
    const Level level;
    EXPECT_EQ("Fastest", level.name);
    EXPECT_EQ(0, level.shadows);
    EXPECT_EQ(4, level.particleRaycastBudget);
    EXPECT_EQ(0.3f, level.lodBias);
    EXPECT_EQ(512.0f, level.unserializedTrailing);
    EXPECT_EQ(0.33333334f, level.shadowCascade2Split);

    // A nameless level takes the stream's minimum for a level, which the
    // readers check stored counts against.
    Level nameless;
    nameless.name.clear();
    // The name is the one part of a level whose size varies, so clearing it gives the smallest
    // level that can be stored. Adding or removing a stored field changes this size, and the
    // constant has to follow.
    EXPECT_EQ(WriteValueBytes(nameless).size(), Level::kMinimumByteSize);

    // Not stored: a level written with another value reads back with 512.
    Level changed;
    changed.unserializedTrailing = 7.0f;
    Level read;
    read.unserializedTrailing = 512.0f;
    ASSERT_TRUE(ReadValueBytes(read, WriteValueBytes(changed), ValueTypeTree(changed), Reader::Converting));
    EXPECT_EQ(512.0f, read.unserializedTrailing);

    const ClassInfo* info = FindClassInfo(QualitySettings::kClassID);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ("QualitySettings", info->name);
    ASSERT_NE(info->base, nullptr);
    EXPECT_EQ(6, info->base->classID);
}

TEST_F(QualitySettingsTest, DefaultsSurviveTheCheckAndFieldsAreClamped)
{
    ScopedObject<QualitySettings> quality;
    EXPECT_TRUE(quality->GetLevels().empty()) << "construction leaves the list empty";
    // The current level can be asked for even with no levels in the list, so the getter must not
    // index it blindly.
    EXPECT_EQ("Good", quality->GetCurrent().name) << "an empty list answers the Good defaults";
    quality->Reset();
    // Reset fills in six levels with the last one current. The check has to leave valid values
    // alone, so everything below is still the default.
    quality->CheckConsistency();
    ASSERT_EQ(6u, quality->GetLevels().size());
    EXPECT_EQ(5, quality->GetCurrentIndex());
    const std::vector<Level>& levels = quality->GetLevels();
    EXPECT_EQ("Fantastic", levels[5].name);
    EXPECT_EQ(4, levels[5].shadowCascades);
    EXPECT_EQ(150.0f, levels[5].shadowDistance);
    EXPECT_EQ(4096, levels[5].particleRaycastBudget);
    EXPECT_EQ(1, levels[0].textureQuality);
    EXPECT_EQ(0.7f, levels[2].lodBias);
    EXPECT_TRUE(levels[3].billboardsFaceCameraPosition && !levels[3].softParticles);
    EXPECT_EQ(2, levels[4].antiAliasing);

    struct Case
    {
        int antiAliasing, cascades, blendWeights;
        int expectedAA, expectedCascades, expectedBlend;
    } cases[] = {{3, 3, 3, 2, 2, 2}, {6, 9, 0, 4, 4, 1}, {16, 0, 7, 8, 1, 4}, {1, 2, 2, 0, 2, 2}};
    // Values between the allowed steps go down to the next one: anti-aliasing to 0, 2, 4 or 8,
    // cascades and blend weights to 1, 2 or 4. So 3 becomes 2 in all three, 6 samples become 4, 1
    // sample becomes 0, and 0 cascades are raised to 1. The remaining fields are plain clamps: 12
    // LOD levels become 7, and negative numbers become 0.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.antiAliasing);
        Level& level = quality->GetLevels()[0];
        level.antiAliasing = c.antiAliasing;
        level.shadowCascades = c.cascades;
        level.blendWeights = c.blendWeights;
        level.lodBias = -1.0f;
        level.maximumLODLevel = 12;
        level.textureQuality = -3;
        level.shadowDistance = -5.0f;
        quality->CheckConsistency();
        EXPECT_EQ(c.expectedAA, level.antiAliasing);
        EXPECT_EQ(c.expectedCascades, level.shadowCascades);
        EXPECT_EQ(c.expectedBlend, level.blendWeights);
        EXPECT_EQ(0.0f, level.lodBias);
        EXPECT_EQ(7, level.maximumLODLevel);
        EXPECT_EQ(0, level.textureQuality);
        EXPECT_EQ(0.0f, level.shadowDistance);
    }
    // An empty list is repaired with a single Good level. The index was 5 and would point past it,
    // so it has to fall back to 0 as well.
    quality->GetLevels().clear();
    quality->CheckConsistency();
    ASSERT_EQ(1u, quality->GetLevels().size());
    EXPECT_EQ("Good", quality->GetLevels()[0].name);
    EXPECT_EQ(0, quality->GetCurrentIndex());
}

TEST_F(QualitySettingsTest, ThePreferencePicksTheLevelAndApplyingReachesTexturesAndLOD)
{
    ASSERT_NE(nullptr, GetLODGroupManager());
    ScopedObject<QualitySettings> quality;
    quality->Reset();
    struct Case
    {
        bool stored;
        int preference;
        int expected;
    } cases[] = {{true, 9, 5}, {true, -1, 0}, {true, 2, 2}, {false, 0, 3}};
    // A stored preference is clamped to the six levels, so 9 gives 5 and -1 gives 0. With none
    // stored, the index set before the load stays. That row has to come last: it leaves level 3
    // applied, which the checks after the loop expect.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.preference);
        if (c.stored)
            PlayerPrefs::SetInt("OrvexGraphicsQuality", c.preference);
        else
            PlayerPrefs::DeleteKey("OrvexGraphicsQuality");
        quality->SetCurrentIndex(3);
        quality->OnAfterLoad(0);
        EXPECT_EQ(c.expected, quality->GetCurrentIndex());
    }
    // Good (3): bias 1, texture quality 0, anisotropic 1.
    EXPECT_EQ(1.0f, GetLODGroupManager()->GetLODBias());
    EXPECT_EQ(1, GetAnisotropicFilteringMode());
    quality->SetCurrentIndex(0);
    // The level asks for 1 and the stripped level is 2; the larger one wins, because more detailed
    // levels than the stripped one are not to be used.
    quality->GetLevels()[0].maximumLODLevel = 1;
    quality->SetStrippedMaximumLODLevel(2);
    quality->ApplySettings();
    EXPECT_EQ(0.3f, GetLODGroupManager()->GetLODBias());
    EXPECT_EQ(2, GetLODGroupManager()->GetMaximumLODLevel()) << "never below the stripped level while playing";
    EXPECT_EQ(1, GetMasterTextureLimit());
    EXPECT_EQ(0, GetAnisotropicFilteringMode());

    // The resolution is asked for again only when anti-aliasing or vertical
    // sync change, and only for expensive changes.
    struct Switch
    {
        int from, to;
        bool expensive;
        int requests;
    } switches[] = {{3, 4, true, 1}, {0, 1, true, 0}, {3, 5, true, 1}, {0, 4, false, 0}, {-1, 4, true, 0}, {2, 3, true, 1}};
    // From -1 there is no earlier level to compare with, so nothing is requested even though
    // expensive changes are allowed. From 0 to 4 they are not allowed, and from 0 to 1 the change
    // needs no new request.
    for (const Switch& s : switches)
    {
        SCOPED_TRACE(testing::Message() << s.from << " -> " << s.to);
        g_ReRequests = 0;
        // The new level has to be current before applying, since the call receives only the index
        // of the old one to compare against.
        quality->SetCurrentIndex(s.to);
        quality->ApplySettings(s.from, s.expensive);
        EXPECT_EQ(s.requests, g_ReRequests);
    }
    // The setter clamps by itself, without a separate consistency check.
    quality->SetShadowDistance(-4.0f);
    EXPECT_EQ(0.0f, quality->GetShadowDistance());
}

// Stored forms of older versions.
struct OldLevelV1
{
    OldLevelV1() {}
    std::string name = "old";
    int pixelLightCount = 7;
    bool syncToVBL = true;
    DECLARE_SERIALIZE(QualitySetting)
};
template<class TransferFunction>
void OldLevelV1::Transfer(TransferFunction& transfer)
{
    // The version number goes into the type information, and it is what makes the reader convert
    // the old sync flag.
    transfer.SetVersion(1);
    transfer.Transfer(name, "name");
    transfer.Transfer(pixelLightCount, "pixelLightCount");
    transfer.Transfer(syncToVBL, "syncToVBL");
    // The flag before this takes a single byte, so the stream is padded before the next field.
    transfer.Align();
}
struct SettingsV3
{
    SettingsV3() {}
    OldLevelV1 good;
    OldLevelV1 fantastic;
    int mobile = 4;
    int version = 3;
    DECLARE_SERIALIZE(QualitySettings)
};
template<class TransferFunction>
void SettingsV3::Transfer(TransferFunction& transfer)
{
    // Variable, so that one struct can be written as version 3 and as version 2, which differ in
    // how they are upgraded and not in these fields.
    transfer.SetVersion(version);
    transfer.Transfer(good, "Good");
    transfer.Transfer(fantastic, "Fantastic");
    transfer.Transfer(mobile, "m_DefaultMobileQuality");
}
struct SettingsV4
{
    SettingsV4() {}
    std::vector<Level> levels;
    // Set to 1 so that the 2 expected after reading shows that a version 4 read does not take the
    // current level from this field.
    int current = 1;
    DECLARE_SERIALIZE(QualitySettings)
};
template<class TransferFunction>
void SettingsV4::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(4);
    transfer.Transfer(current, "m_CurrentQuality");
    transfer.Transfer(levels, "m_QualitySettings");
}

TEST_F(QualitySettingsTest, StoredFormsOfEveryVersion)
{
    ScopedObject<QualitySettings> source;
    source->Reset();
    // Each value changed here differs from what a fresh object holds, so a field that is skipped
    // in writing or reading shows up. Level 4 covers a vector and level 1 a number and a flag.
    source->GetLevels()[1].particleRaycastBudget = 99;
    source->GetLevels()[1].softVegetation = true;
    source->GetLevels()[4].shadowCascade4Split = Vector3f(0.1f, 0.2f, 0.3f);
    source->SetCurrentIndex(1);
    source->SetStrippedMaximumLODLevel(3);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source, 0);
    const TypeTree tree = ObjectTypeTree(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // A fresh object for each reader, so that nothing carries over from the previous pass.
        ScopedObject<QualitySettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        ASSERT_EQ(6u, read->GetLevels().size());
        EXPECT_EQ(1, read->GetCurrentIndex());
        EXPECT_EQ(3, read->GetStrippedMaximumLODLevel());
        EXPECT_EQ(99, read->GetLevels()[1].particleRaycastBudget);
        EXPECT_TRUE(read->GetLevels()[1].softVegetation);
        EXPECT_EQ(0.3f, read->GetLevels()[4].shadowCascade4Split.z);
        EXPECT_EQ("Beautiful", read->GetLevels()[4].name);
    }

    // Version 3: six named fields; only two stored, read over the defaults;
    // version-1 levels turn their sync flag into the count.
    for (int version : {3, 2})
    {
        SCOPED_TRACE(version);
        SettingsV3 old;
        old.version = version;
        // The two stored levels differ only in this flag, so the counts 1 for Good and 0 for
        // Fantastic show that each is converted from its own value.
        old.fantastic.syncToVBL = false;
        ScopedObject<QualitySettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
        ASSERT_EQ(6u, read->GetLevels().size());
        const std::vector<Level>& levels = read->GetLevels();
        // The named fields land at fixed places in the list: Good at 3 and Fantastic at 5.
        EXPECT_EQ(7, levels[3].pixelLightCount);
        EXPECT_EQ(7, levels[5].pixelLightCount);
        EXPECT_EQ(1, levels[3].vSyncCount);
        EXPECT_EQ(0, levels[5].vSyncCount);
        EXPECT_EQ(1, levels[2].pixelLightCount) << "absent levels keep their defaults";
        EXPECT_EQ(64, levels[2].particleRaycastBudget);
        EXPECT_EQ("Good", levels[3].name) << "the six are named again";
        // Only version 2 data is moved to projection 0. Version 3 data keeps the default of 1,
        // even for a level that was not stored.
        EXPECT_EQ(version == 2 ? 0 : 1, levels[0].shadowProjection);
        EXPECT_EQ(4, read->GetCurrentIndex()) << "the mobile default";
    }
    // Version 4: the list as stored, the current level from the mobile
    // default (2 when absent), six levels renamed.
    SettingsV4 v4;
    // Exactly six levels, the number at which the standard names are put back, so the name given
    // to the first one is lost.
    v4.levels.assign(6, Level());
    v4.levels[0].name = "mine";
    ScopedObject<QualitySettings> read;
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(v4), ValueTypeTree(v4), Reader::Converting));
    EXPECT_EQ(2, read->GetCurrentIndex());
    EXPECT_EQ("Fastest", read->GetLevels()[0].name);
    // Version 4 with no levels at all: repaired, never indexed empty.
    v4.levels.clear();
    ScopedObject<QualitySettings> empty;
    ASSERT_TRUE(ReadObjectBytes(*empty, WriteValueBytes(v4), ValueTypeTree(v4), Reader::Converting));
    ASSERT_EQ(1u, empty->GetLevels().size());
    // Emptied again by hand: applying and loading each have to repair the list themselves before
    // they index it, without relying on a consistency check made earlier.
    empty->GetLevels().clear();
    empty->ApplySettings();
    EXPECT_EQ(1u, empty->GetLevels().size());
    empty->GetLevels().clear();
    empty->OnAfterLoad(0);
    EXPECT_EQ("Good", empty->GetCurrent().name);
}

class GraphicsSettingsTest : public CameraRenderTest
{
};

TEST_F(GraphicsSettingsTest, StoredFormRenderPathShadersAndTheRegistry)
{
    EXPECT_NE(nullptr, GetCameraRegistry()) << "made by the class's start-up hook";
    ScopedObject<GraphicsSettings> settings;
    EXPECT_EQ(1, settings->GetDeferred().m_Mode);
    // Two shaders with two passes, so that one can replace the other, and one with a single pass,
    // which falls short of the minimum of 2 asked for below.
    Orvex::Material* twoPasses = MakeMaterial(ShaderWithPasses("Test/TwoPasses", {"ForwardBase", "ForwardAdd"}));
    Orvex::Material* otherTwo = MakeMaterial(ShaderWithPasses("Test/OtherTwo", {"ForwardBase", "Always"}));
    Orvex::Material* onePass = MakeMaterial(ShaderWithPasses("Test/OnePass", {"ForwardBase"}));
    settings->GetDeferred().m_Shader = twoPasses->GetShader();
    settings->GetDeferred().m_Mode = 2;
    settings->GetLegacyDeferred().m_Shader = onePass->GetShader();
    settings->GetAlwaysIncludedShaders().push_back(PPtr<Shader>(onePass->GetShader()));
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*settings, 0);
    const TypeTree tree = ObjectTypeTree(*settings);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<GraphicsSettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(2, read->GetDeferred().m_Mode);
        EXPECT_EQ(twoPasses->GetShader(), read->GetDeferred().m_Shader.Dereference());
        EXPECT_EQ(1u, read->GetAlwaysIncludedShaders().size());
    }

    // The validator creates the material through this reference the first time a shader qualifies,
    // and reuses it afterwards. It must start out null.
    Orvex::Material* cached = nullptr;
    LogCapture log;
    GraphicsSettings::ValidateRenderPathShader(settings->GetLegacyDeferred().m_Shader, cached, 2);
    EXPECT_EQ(1u, log.CountContaining("This custom render path shader needs to have at least 2 passes."));
    EXPECT_EQ(nullptr, cached) << "the material is left as it was";
    GraphicsSettings::ValidateRenderPathShader(settings->GetDeferred().m_Shader, cached, 2);
    ASSERT_NE(nullptr, cached);
    EXPECT_EQ(twoPasses->GetShader(), cached->GetShader());
    // Kept to tell a shader switch on the same material from a newly made material, which would
    // leave the first one behind.
    Orvex::Material* first = cached;
    GraphicsSettings::ValidateRenderPathShader(PPtr<Shader>(otherTwo->GetShader()), cached, 2);
    EXPECT_EQ(first, cached) << "the shader switches, no second material";
    EXPECT_EQ(otherTwo->GetShader(), cached->GetShader());
    // Rejected for its single pass, which logs a second time. The cached material keeps the last
    // shader that qualified.
    GraphicsSettings::ValidateRenderPathShader(PPtr<Shader>(onePass->GetShader()), cached, 2);
    EXPECT_EQ(otherTwo->GetShader(), cached->GetShader());
    // An unset shader is not an error: it logs nothing, so the count stays at 2.
    GraphicsSettings::ValidateRenderPathShader(PPtr<Shader>(), cached, 2);
    EXPECT_EQ(2u, log.CountContaining("needs to have at least"));
    // The material belongs to whoever holds the cached pointer, so the test destroys it.
    DestroySingleObject(cached);
}
}
