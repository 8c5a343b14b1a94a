/*
 * Checks how PlayerSettings is stored, read back, repaired and applied. A helper moves the fields
 * away from their defaults, so that a value lost in a transfer shows up when the copy is written
 * again and compared byte by byte. Other tests fix offsets in the stream, read older and shortened
 * data, and try the getters at the ends of their ranges. The last ones touch state outside the
 * object, namely the manager context, the cursor state and the resume handler, and put it back or
 * clear it before they end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/CursorState.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "tests/Runtime/Settings/SettingsTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// Every field away from its default, the shell's resolution choice at a value
// no transfer rewrites.
void FillAwayFromDefaults(PlayerSettings& s)
{
    s.AndroidProfiler = true;
    s.defaultScreenOrientation = 2;
    s.targetDevice = 1;
    // 5 passes through a transfer unchanged, where 1 would become 6 and 2 would become 0.
    s.targetResolution = 5;
    s.accelerometerFrequency = 30;
    // The lengths of the texts in this function fix the offsets that the test with shortened data
    // relies on; a longer or shorter text moves the fields after it.
    s.companyName = "Toy Company";
    s.productName = "AR Toys";
    s.defaultCursor = 1234;
    s.cursorHotspot = Vector2f(3.5f, -2.0f);
    s.m_ShowOrvexSplashScreen = false;
    s.defaultScreenWidth = 640;
    s.defaultScreenHeight = 1136;
    s.defaultScreenWidthWeb = 320;
    s.defaultScreenHeightWeb = 240;
    s.m_RenderingPath = 2;
    s.m_MobileRenderingPath = 0;
    s.m_ActiveColorSpace = 1;
    s.m_MTRendering = false;
    s.m_MobileMTRendering = true;
    s.m_Stereoscopic3D = true;
    s.iosShowActivityIndicatorOnLoading = 3;
    s.androidShowActivityIndicatorOnLoading = 2;
    s.iosAppInBackgroundBehavior = 1;
    s.displayResolutionDialog = 0;
    s.allowedAutorotateToPortrait = false;
    s.allowedAutorotateToPortraitUpsideDown = false;
    s.allowedAutorotateToLandscapeRight = true;
    s.allowedAutorotateToLandscapeLeft = false;
    s.useOSAutorotation = false;
    s.use32BitDisplayBuffer = false;
    s.disableDepthAndStencilBuffers = true;
    s.defaultIsFullScreen = false;
    s.defaultIsNativeResolution = false;
    s.runInBackground = true;
    s.captureSingleScreen = true;
    s.overrideIPodMusic = true;
    s.prepareIOSForRecording = true;
    s.submitAnalytics = false;
    s.usePlayerLog = false;
    s.bakeCollisionMeshes = true;
    s.forceSingleInstance = true;
    s.resizableWindow = true;
    s.gpuSkinning = true;
    s.xboxPIXTextureCapture = true;
    s.xboxEnableAvatar = true;
    s.xboxEnableKinect = true;
    s.xboxEnableKinectAutoTracking = true;
    s.xboxEnableFitness = true;
    s.visibleInBackground = true;
    s.macFullscreenMode = 0;
    s.d3d9FullscreenMode = 0;
    s.d3d11FullscreenMode = 2;
    s.xboxSpeechDB = 0xDEADBEEF;
    s.xboxEnableHeadOrientation = true;
    s.xboxEnableGuest = true;
    s.xboxOneResolution = 3;
    s.ps3SplashScreen = 77;
    s.videoMemoryForVertexBuffers = 16;
    s.psp2PowerMode = 2;
    s.psp2AcquireBGM = false;
    s.m_SupportedAspectRatios.ratio5x4 = false;
    s.m_SupportedAspectRatios.others = false;
    s.bundleIdentifier = "com.toys.ar";
    s.bundleVersion = "2.4.1";
    s.preloadedAssets.push_back(PPtr<Object>(11));
    s.preloadedAssets.push_back(PPtr<Object>(12));
    s.metroEnableIndependentInputSource = true;
    s.metroEnableLowLatencyPresentationAPI = true;
    s.xboxOneDisableKinectGpuReservation = true;
    s.virtualRealitySupported = true;
    s.cloudProjectId = "cloud-1";
    s.projectId = "project";
    s.projectName = "Toys";
    s.organizationId = "org";
    s.cloudEnabled = true;
    s.hardwareStatsSalt = "0123456789abcdefghijklmnopqr";
    // This text has 32 characters, a multiple of four, so no padding follows it. The last byte of
    // the stream is therefore part of the text.
    s.hardwareStatsURL = "http://stats.example/HWStats.cgi";
}

TEST(PlayerSettings, EveryFieldRoundTripsThroughEveryReader)
{
    ScopedObject<PlayerSettings> source;
    FillAwayFromDefaults(*source);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    const TypeTree tree = ObjectTypeTree(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<PlayerSettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        // Written again, the copy gives the same bytes: every field came across.
        const dynamic_array<uint8_t> again = WriteObjectBytes(*read);
        // The sizes must agree before memcmp, which reads bytes.size() bytes from both buffers.
        ASSERT_EQ(bytes.size(), again.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), again.data(), bytes.size()));
        EXPECT_EQ("com.toys.ar", read->GetBundleIdentifier());
        EXPECT_EQ(Vector2f(3.5f, -2.0f), read->cursorHotspot);
        EXPECT_EQ(0xDEADBEEFu, read->xboxSpeechDB);
        ASSERT_EQ(2u, read->preloadedAssets.size());
        EXPECT_EQ(12, read->preloadedAssets[1].GetInstanceID());
        EXPECT_EQ(1234, read->defaultCursor);
    }
}

TEST(PlayerSettings, StreamLayoutOfTheDefaults)
{
    ScopedObject<PlayerSettings> settings;
    // The 249 bytes are rounded up to 252, and the two empty strings add a 4-byte length each,
    // which gives 260.
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*settings);
    // 73 fields with their padding (249 bytes), then padding after the last
    // bool and the report's service, two empty strings.
    ASSERT_EQ(260u, bytes.size());
    // The five aspect ratios, then three padding bytes.
    const uint8_t ratios[8] = {1, 1, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(ratios, bytes.data() + 176, 8));
    // "com.Company.ProductName", "1.0", then the empty asset list as its count alone.
    int32_t length = 0;
    std::memcpy(&length, bytes.data() + 184, 4);
    EXPECT_EQ(23, length);
    EXPECT_EQ(0, std::memcmp("com.Company.ProductName", bytes.data() + 188, 23));
    // Starts at -1, so that the 0 expected below can only come from the stream.
    int32_t assetCount = -1;
    // The identifier's text runs from 188 to 211 and is padded to 212. The version 1.0 takes a
    // 4-byte length and 3 characters padded to 4, which puts the asset count at 220.
    std::memcpy(&assetCount, bytes.data() + 220, 4);
    EXPECT_EQ(0, assetCount);

    const TypeTree tree = ObjectTypeTree(*settings);
    EXPECT_STREQ("PlayerSettings", tree.Root().GetTypeName());
    EXPECT_EQ(7, tree.Root()->m_Version);
}

TEST(PlayerSettings, TheShellsResolutionChoiceIsRewrittenByEveryTransfer)
{
    // Each pair is the value before a transfer and the value after it. The results 6 and 0 are not
    // rewritten again, so passing the same object through further transfers does no harm.
    const int cases[][2] = {{1, 6}, {2, 0}, {5, 5}, {0, 0}, {6, 6}};
    for (Reader reader : kAllReaders)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(ReaderName(reader)) + " stored " + std::to_string(c[0]));
            ScopedObject<PlayerSettings> source;
            source->targetResolution = c[0];
            const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
            // The writer stores the value it had, then rewrites its own.
            int32_t stored = -1;
            // The value is taken straight from the bytes at offset 12, because going through a
            // reader would rewrite it and hide what was stored.
            std::memcpy(&stored, bytes.data() + 12, 4);
            EXPECT_EQ(c[0], stored);
            EXPECT_EQ(c[1], source->targetResolution);
            ScopedObject<PlayerSettings> read;
            ASSERT_TRUE(ReadObjectBytes(*read, bytes, ObjectTypeTree(*source), reader));
            // The stream carries the old value, so the reader has to apply the same rewriting on
            // its side.
            EXPECT_EQ(c[1], read->GetTargetResolution());
        }
}

// Data of an older version: a few fields, three of them under earlier names,
// one stored as another integer type.
struct OlderPlayerSettings
{
    // Declared under the name PlayerSettings because former field names are registered for a
    // class; under another name they would not be found.
    DECLARE_SERIALIZE(PlayerSettings)
    int32_t targetResolution = 1;
    int16_t accelerometerFrequency = 100;
    int32_t defaultWebScreenWidth = 800;
    bool enableHWStatistics = false;
    std::string iPhoneBundleIdentifier = "com.old.app";
    std::string iPhoneBundleVersion = "0.9";
};
template<class TransferFunction>
void OlderPlayerSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    transfer.Transfer(targetResolution, "targetResolution");
    transfer.Transfer(accelerometerFrequency, "accelerometerFrequency");
    // The former names lead to these fields: defaultWebScreenWidth to defaultScreenWidthWeb,
    // enableHWStatistics to the value behind GetSubmitAnalytics, and the two iPhone names to
    // bundleIdentifier and bundleVersion.
    transfer.Transfer(defaultWebScreenWidth, "defaultWebScreenWidth");
    transfer.Transfer(enableHWStatistics, "enableHWStatistics");
    // The bool takes a single byte. Aligning after it puts the length of the next text on a 4-byte
    // boundary and records the alignment in the type tree made from this same function.
    transfer.Align();
    transfer.Transfer(iPhoneBundleIdentifier, "iPhoneBundleIdentifier");
    transfer.Transfer(iPhoneBundleVersion, "iPhoneBundleVersion");
}

TEST(PlayerSettings, OlderDataFindsRenamedFieldsAndKeepsTheDefaultsOfMissingOnes)
{
    // The read below depends on this registry to match former names. IsOldName takes the class,
    // the current name and then the former one.
    const RenamedFieldRegistry* renamed = GetRenamedFieldRegistry();
    ASSERT_NE(nullptr, renamed);
    EXPECT_TRUE(renamed->IsOldName("PlayerSettings", "firstStreamedSceneWithResources",
                                   "firstStreamedLevelWithResources"));
    EXPECT_TRUE(renamed->IsOldName("PlayerSettings", "defaultScreenHeightWeb", "defaultWebScreenHeight"));

    OlderPlayerSettings older;
    ScopedObject<PlayerSettings> read;
    // The converting reader is the one to use here, since the data and the current class differ in
    // layout and it goes by the stored tree.
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(older), ValueTypeTree(older), Reader::Converting));
    EXPECT_EQ("com.old.app", read->bundleIdentifier);
    EXPECT_EQ("0.9", read->bundleVersion);
    EXPECT_EQ(800, read->defaultScreenWidthWeb);
    EXPECT_FALSE(read->GetSubmitAnalytics());
    EXPECT_EQ(100, read->GetAccelerometerFrequency());
    // The data holds 1, and reading turned it into 6 as in any other transfer.
    EXPECT_EQ(6, read->GetTargetResolution());
    // Everything else as constructed.
    EXPECT_EQ(4, read->GetDefaultScreenOrientation());
    EXPECT_EQ(600, read->defaultScreenHeightWeb);
    EXPECT_TRUE(read->m_ShowOrvexSplashScreen);
    EXPECT_TRUE(read->m_SupportedAspectRatios.others);
    EXPECT_EQ(-1, read->iosShowActivityIndicatorOnLoading);
    EXPECT_EQ("", read->cloudProjectId);
}

TEST(PlayerSettings, DataCutShortKeepsTheDefaultsOfWhatIsMissing)
{
    ScopedObject<PlayerSettings> source;
    FillAwayFromDefaults(*source);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    const TypeTree tree = ObjectTypeTree(*source);
    // At 225 the cut falls inside the bundle version: the identifier ends at 220, the version's
    // length takes four bytes, and only one character of its text is left. So the identifier
    // arrives while the version stays 1.0. The other cuts try no data at all, a split first field,
    // an early field and the very last byte.
    for (Reader reader : kAllReaders)
        for (size_t cut : {size_t(0), size_t(3), size_t(50), size_t(225), bytes.size() - 1})
        {
            SCOPED_TRACE(std::string(ReaderName(reader)) + " cut at " + std::to_string(cut));
            ScopedObject<PlayerSettings> read;
            LogCapture log;  // the readers report the damage
            ReadObjectBytes(*read, bytes, tree, reader, cut);
            // Fields before the cut came across; the ones after it, and the
            // one it splits, keep their defaults. (Offsets of the filled data.)
            EXPECT_EQ(cut >= 8 ? 2 : 4, read->GetDefaultScreenOrientation());
            EXPECT_EQ(cut >= 76 ? 640 : 1024, read->defaultScreenWidth);
            EXPECT_EQ(cut >= 220 ? "com.toys.ar" : "com.Company.ProductName", read->GetBundleIdentifier());
            EXPECT_EQ(cut >= 232 ? "2.4.1" : "1.0", read->GetBundleVersion());
            EXPECT_EQ(cut >= 308 ? "org" : "", read->organizationId);
            // Losing one byte splits only the final text, the statistics URL. Everything before it
            // arrives, including the salt, while the URL stays empty.
            const bool last = cut == bytes.size() - 1;
            EXPECT_EQ(last, read->cloudEnabled);
            EXPECT_EQ(last ? "0123456789abcdefghijklmnopqr" : "", read->GetHardwareStatsSalt());
            EXPECT_EQ("", read->GetHardwareStatsURL());
        }
}

TEST(PlayerSettings, ConsistencyClampsRenderingPathAndColourSpace)
{
    // Each row gives the rendering path before and after, then the colour space before and after.
    // Paths are held to 0 to 3 and colour spaces to 0 to 1, so 7 becomes 3 and -1 becomes 0. The
    // last two rows are within range and must stay as they are.
    const int cases[][4] = {{7, 3, 5, 1}, {-2, 0, -1, 0}, {2, 2, 1, 1}, {3, 3, 0, 0}};
    for (const auto& c : cases)
    {
        ScopedObject<PlayerSettings> settings;
        settings->m_RenderingPath = c[0];
        settings->m_ActiveColorSpace = c[2];
        settings->CheckConsistency();
        EXPECT_EQ(c[1], settings->m_RenderingPath) << c[0];
        EXPECT_EQ(c[3], settings->m_ActiveColorSpace) << c[2];
    }
}

TEST(PlayerSettings, AutoRotationFlagsByOrientation)
{
    ScopedObject<PlayerSettings> settings;
    settings->allowedAutorotateToPortrait = true;
    settings->allowedAutorotateToPortraitUpsideDown = false;
    settings->allowedAutorotateToLandscapeRight = false;
    settings->allowedAutorotateToLandscapeLeft = true;
    // The argument counts portrait as 0, upside down as 1, landscape right as 2 and landscape left
    // as 3. Each call must return the flag set above for that position.
    EXPECT_TRUE(settings->GetAutoRotationAllowed(0));
    EXPECT_FALSE(settings->GetAutoRotationAllowed(1));
    EXPECT_FALSE(settings->GetAutoRotationAllowed(2));
    EXPECT_TRUE(settings->GetAutoRotationAllowed(3));
    // One value past each end of the range 0 to 3. The answer is false, and the mistake is logged
    // once.
    for (int outside : {4, -1})
    {
        LogCapture log;
        EXPECT_FALSE(settings->GetAutoRotationAllowed(outside));
        EXPECT_EQ(1u, log.CountContaining("orientation out of range"));
    }
}

TEST(PlayerSettings, DefaultsAndTheColourSpace)
{
    // This has to come before the settings are put into the context below, and it also needs
    // earlier tests to have left that entry empty.
    EXPECT_EQ(-1, GetActiveColorSpace()) << "no player settings loaded";
    ScopedObject<PlayerSettings> settings;
    EXPECT_EQ("com.Company.ProductName", settings->GetBundleIdentifier());
    EXPECT_EQ("1.0", settings->GetBundleVersion());
    EXPECT_EQ(60, settings->GetAccelerometerFrequency());
    EXPECT_EQ(1, settings->GetMobileRenderingPath());
    EXPECT_TRUE(settings->GetSubmitAnalytics());
    EXPECT_TRUE(settings->GetUseOSAutorotation());
    EXPECT_FALSE(settings->GetDisableDepthAndStencilBuffers());
    EXPECT_EQ(0, settings->GetIOSAppInBackgroundBehavior());
    EXPECT_EQ("", settings->GetHardwareStatsSalt());

    // GetActiveColorSpace finds the settings through the manager context, so creating the object
    // is not enough.
    SetManagerInContext(kPlayerSettings, settings.object);
    settings->m_ActiveColorSpace = 1;
    // (A device that renders in linear colour: tests/Runtime/Player.)
    EXPECT_EQ(0, GetActiveColorSpace()) << "without a graphics device linear colour reads as gamma";
    // Clears the entry while the object still exists. Otherwise the context would keep pointing at
    // it after this scope ends, and a later test could no longer rely on having no settings
    // loaded.
    SetManagerInContext(kPlayerSettings, nullptr);
}

TEST(PlayerSettings, TheDefaultCursorGoesToTheCursorStateOnlyFromTheGraphicsStart)
{
    // The process's cursor as at start, whatever a test before set.
    const CursorState before = GetCursorState();
    // GetCursorState gives access to the state itself, so this assignment resets it for the whole
    // process. The copy taken above is written back at the end of the test.
    GetCursorState() = CursorState();
    Object* texture = Object::Produce(28, 0, kMemBaseObject, kCreateDefault);
    // A valid object of another class, to show that an existing instance ID alone is not accepted
    // as a cursor.
    Object* notTexture = Object::Produce(ClassNameToID("Mesh"), 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, texture);
    ScopedObject<PlayerSettings> settings;
    settings->cursorHotspot = Vector2f(4, 5);

    settings->defaultCursor = texture->GetInstanceID();
    // Modes 3 and 0 leave the cursor alone even though the texture is valid. Mode 1 is tried next
    // and has no effect either while there is no graphics device.
    settings->OnAfterLoad(3);
    settings->OnAfterLoad(0);
    EXPECT_EQ(0, GetCursorState().defaultTexture);
    settings->OnAfterLoad(1);  // no graphics device yet
    EXPECT_EQ(0, GetCursorState().defaultTexture);

    // The mesh is tried while the cursor state still holds 0. After the valid texture has been
    // applied, a wrongly accepted mesh would be harder to tell from a leftover value.
    settings->defaultCursor = notTexture->GetInstanceID();
    settings->ApplyDefaultCursor();
    EXPECT_EQ(0, GetCursorState().defaultTexture);

    settings->defaultCursor = texture->GetInstanceID();
    // Called directly, this works without a graphics device, unlike the path through OnAfterLoad.
    // It sets the default and the current texture together, so the new cursor takes effect without
    // a further call.
    settings->ApplyDefaultCursor();
    EXPECT_EQ(texture->GetInstanceID(), GetCursorState().defaultTexture);
    EXPECT_EQ(texture->GetInstanceID(), GetCursorState().currentTexture);
    EXPECT_EQ(Vector2f(4, 5), GetCursorState().defaultHotspot);
    EXPECT_TRUE(GetCursorState().changed);
    DestroySingleObject(texture);
    DestroySingleObject(notTexture);
    GetCursorState() = before;
}

// A global counter, because the handler is a plain function pointer and cannot carry state of its
// own.
int g_Resumes = 0;
void CountResume()
{
    ++g_Resumes;
}

TEST(PlayerSettings, SwitchingRunInBackgroundOnResumes)
{
    ScopedObject<PlayerSettings> settings;
    SetRunInBackgroundResumeHandler(&CountResume);
    g_Resumes = 0;
    // The handler runs only on the step from false to true. Starting from the default false, the
    // four calls here set false, true, true and false, so only the second one counts.
    settings->SetRunInBackground(false);
    EXPECT_EQ(0, g_Resumes) << "the value it already had";
    settings->SetRunInBackground(true);
    EXPECT_TRUE(settings->GetRunInBackground());
    EXPECT_EQ(1, g_Resumes);
    settings->SetRunInBackground(true);
    EXPECT_EQ(1, g_Resumes);
    settings->SetRunInBackground(false);
    EXPECT_FALSE(settings->GetRunInBackground());
    EXPECT_EQ(1, g_Resumes);
    // Removes the handler, so that a later test which switches the setting does not end up in this
    // counter.
    SetRunInBackgroundResumeHandler(nullptr);
}
}
