/*
 * Drives the demo from end to end. The first test builds the app folder, starts the content server
 * as a child process, reads the address the server prints and feeds it to the demo, whose log is
 * then searched for the expected lines. The second opens the same content straight from disk and
 * samples the model's clip at chosen times. The third runs the server with bad folders and bad
 * arguments and checks its exit status. The first two share a fixture that puts a null device and
 * the needed managers in global slots, so its set-up and tear-down order matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/TestImage.h"
#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Preload/PreloadRegistration.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestFolders.h"
#include "Classes/DemoRun.h"
#include "Platform/ChildProcess.h"
#include "tests/support/ChildProgram.h"
#include "tools/Demo/DemoApp.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"

using namespace orvex::test;

namespace
{
// The build's content server, where the player finds it too.
std::string ContentServerProgram()
{
    // Resolved from where the test program itself lies, so the tests depend on the layout of the
    // build tree and not on the working directory.
    return ProgramBesideThisOne("../../../tools/demo-content-server");
}
}

namespace demo_tests
{
// The comma expression runs each registration for its side effect during static initialisation,
// before a test can start; the bool merely gives it somewhere to live. Produce() below makes
// objects by class ID, so a manager used by the fixture needs its class registered here.
const bool g_DemoClassesRegistered =
    (RegisterInputManagerClass(), RegisterSettingsClasses(), RegisterPreloadClasses(), RegisterAssetBundleClasses(),
     RegisterMeshClasses(), RegisterTextureClasses(), RegisterAudioClasses(), RegisterAnimationClasses(), true);

// The player without a shell: the null device, the screen manager and the
// managers a frame reads. A frame is one pass of the run loop, which drives
// the download, and one player-loop frame.
class DemoTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The device is a member of the fixture and only its address is handed over, so the
        // fixture has to outlive that use; TearDown() takes the pointer back.
        SetGfxDevice(&device);
        InitScreenManager();
        OrvexUpdateSurfaceSize(640, 1136, kPortrait);
        Produce(InputManager::kClassID, kInputManager);
        Produce(BuildSettings::kClassID, kBuildSettings);
        Produce(AudioManager::kClassID, kAudioManager);
        // Called by hand because this manager is produced in memory and not loaded from a file. It
        // has to be in its context slot first, as GetAudioManager() fetches it from there.
        GetAudioManager().OnAfterLoad(0);
        GetTimeManager().ResetTime(true);
        OrvexRegisterWebRequestFunctions();
    }
    void TearDown() override
    {
        // Pending loads are finished first, while the networking, the screen manager and the
        // device they may need are still there.
        GetPreloadManager().WaitForAllOperations();
        orvex::net::ShutdownNetworking();
        orvex::test::ClearTestImages();
        ReleaseScreenManager();
        // The global pointer is cleared before the fixture, and the device inside it, is
        // destroyed.
        SetGfxDevice(nullptr);
        SceneTest::TearDown();
    }
    GfxDeviceNull device;
    static void Produce(int classID, int contextIndex)
    {
        SetManagerInContext(contextIndex, Object::Produce(classID, 0, kMemBaseObject, kCreateDefault));
    }
};

TEST_F(DemoTest, DownloadsOpensLoadsUnloadsAndCollects)
{
    const std::string app = TestPath("DemoApp");
    ASSERT_TRUE(orvex::demo::MakeDemoApp(app));
    // EXPECT and not ASSERT, so one run names each missing file instead of stopping at the first.
    for (const char* file : {"Data/mainData", "Data/level0", "Data/sharedassets0.assets",
                             "Data/orvex default resources", "Info.plist", "content.orvex3d", "content.orvex3d.crc",
                             "DeviceSettings.txt", "Microphone.wav", "Camera/frames/frame-0000.png",
                             "Camera/frames/frame-0119.png"})
        EXPECT_TRUE(FileExists(app + "/" + file)) << file;
    // The toy's data set, signed with the key in the app's caches folder.
    {
        const std::string folder = app + "/" + orvex::demo::kDemoDataSetFolder + "/";
        std::string description;
        ASSERT_TRUE(ReadStringFromFile(&description, folder + orvex::demo::kDemoDataSetName + ".xml"));
        EXPECT_NE(description.find("<ImageTarget name=\"ToyCard\" size=\"0.1 0.075\"/>"), std::string::npos);
        std::string data, key;
        ASSERT_TRUE(ReadStringFromFile(&data, folder + orvex::demo::kDemoDataSetName + ".dat"));
        ASSERT_TRUE(ReadStringFromFile(&key, app + "/" + orvex::demo::kDemoKitKeyFolder + "/key1.der"));
        // Guards the subtraction below: the last 256 bytes are the signature and what comes before
        // them is the signed data. With 256 bytes or fewer there would be nothing signed, or the
        // unsigned size would wrap round.
        ASSERT_GT(data.size(), 256u);
        EXPECT_TRUE(PLVerifySignature(data.data(), data.size() - 256, data.data() + data.size() - 256, 256, key.data(),
                                      key.size()));
    }

    // The content from the player's own server program, as --demo has it.
    ChildProgram server;
    ASSERT_TRUE(server.Start(ContentServerProgram(), {app, "--piece-delay", "2"}));
    std::string served;
    // The server has to be heard before the demo can run, since the URL, the size and the CRC are
    // taken from this line.
    ASSERT_TRUE(server.ReadLine(served, 10)) << "no line from the server";
    unsigned long long bytes = 0;
    unsigned crc = 0;
    char url[256];
    // The result is 3 only if each field was read. The width 255 leaves room in the 256-character
    // buffer for the ending zero.
    ASSERT_EQ(3, std::sscanf(served.c_str(), "serving %llu bytes of content (CRC %8x) at %255s", &bytes, &crc, url))
        << served;
    std::string crcText;
    ASSERT_TRUE(ReadStringFromFile(&crcText, app + "/" + orvex::demo::kDemoContentCRCFile));
    // The CRC file holds hex text, hence base 16; strtoul stops at the first character that is no
    // digit, so a line end after the number does no harm.
    EXPECT_EQ(std::strtoul(crcText.c_str(), nullptr, 16), crc);
    orvex::demo::DemoOptions options;
    options.contentURL = url;
    // rfind with position 0 can match only at the start, so a result of 0 means that the URL
    // begins with this prefix.
    ASSERT_EQ(0u, options.contentURL.rfind("http://127.0.0.1:", 0)) << served;
    options.checkedContentURL = options.contentURL;
    // Puts the extra folder before the last slash, so a path /x becomes /checked/x on the same
    // server and port. The log's "refused: CRC Mismatch" line is looked for below.
    options.checkedContentURL.insert(options.contentURL.rfind('/'), "/checked");
    options.contentBytes = bytes;
    options.contentCRC = crc;
    std::ostringstream out;
    // The demo runs on this thread and calls the lambda to advance. The network pass comes first,
    // so bytes that arrive in it are there for the player frame that follows. The lambda returns
    // true each time, so the end of the run is left to the demo.
    const int status = orvex::demo::RunDemo(
        options,
        [] {
            orvex::net::RunMainLoopOnce(0.001);
            PlayerLoop(false, true, nullptr);
            return true;
        },
        out);
    const std::string text = out.str();
    EXPECT_EQ(0, status) << text;
    // Each text is searched for on its own, so their order in the log is not checked. Several stop
    // short of a frame number or another value that may differ between runs.
    for (const char* line : {"refused: CRC Mismatch. Provided ", "download progress: ",
                             "stream ready at frame ", "download complete", "bundle 'demo' opened with 4 assets:",
                             "  assets/models/spaceship.prefab", "loaded asset 'Spaceship' (Mesh) asynchronously",
                             "instantiated 'Spaceship(Clone)' under 'DemoParent' with 1 child, active",
                             "playing 'EngineHum' looped at volume 0.5", "stopped 'EngineHum'",
                             "destroyed the clone: 'DemoParent' has 0 children", "unloaded bundle 'demo'",
                             "unused assets collected", "demo finished after "})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    EXPECT_EQ(0, server.Finish()) << "the server ends when its input does";
}

// The bundle's model carries its hover: an Animation holding the legacy
// clip, left for the content script to play. Played, the clip loops over
// four seconds: the model bobs up and sways, turns about its upright axis
// and its hull (a material instance of the clone's, the bundle's material
// untouched) warms to orange half-way and back to white.
TEST_F(DemoTest, TheModelsClipMovesTurnsAndTintsItInALoop)
{
    const std::string app = TestPath("HoverApp");
    ASSERT_TRUE(orvex::demo::MakeDemoApp(app));
    std::string bytes;
    ASSERT_TRUE(ReadStringFromFile(&bytes, app + "/" + orvex::demo::kDemoContentFile));
    WebStreamDecompressor* download = new WebStreamDecompressor(nullptr, 0, 0, 0);
    // This reference is held until the Release() at the end of the test, after the bundle opened
    // from the stream is unloaded.
    download->Retain();
    // The whole file goes in as one piece, without a server; the wait below comes before the
    // failure check so that the check sees the final result.
    download->FeedData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
    download->WaitForCompletion();
    ASSERT_FALSE(download->HasFailed()) << download->GetError();
    AssetBundle* bundle = OpenDownloadedBundle(download, "http://127.0.0.1/content.orvex3d", false);
    ASSERT_NE(nullptr, bundle);
    // dynamic_cast gives null for an object of another type, so the assertion below covers both a
    // missing asset and a wrong one.
    auto* prefab = dynamic_cast<GameObject*>(
        bundle->LoadAsset("spaceship.prefab", GetScriptingClassForClassID(GameObject::kClassID)));
    ASSERT_NE(nullptr, prefab);
    ::Animation* stored = prefab->QueryComponent<::Animation>();
    ASSERT_NE(nullptr, stored);
    EXPECT_FALSE(stored->m_PlayAutomatically);
    AnimationClip* clip = stored->m_Animation;
    ASSERT_NE(nullptr, clip);
    EXPECT_TRUE(clip->m_Legacy);
    EXPECT_EQ(kWrapLoop, clip->m_WrapMode);

    auto* clone = static_cast<GameObject*>(CloneObject(prefab));
    ASSERT_NE(nullptr, clone);
    ::Animation& animation = *clone->QueryComponent<::Animation>();
    // The states are built before the lookup by name, which would otherwise have nothing to find
    // on a fresh clone.
    animation.BuildAnimationStates();
    AnimationState* state = animation.GetState("SpaceshipHover");
    ASSERT_NE(nullptr, state);
    animation.Play(*state, ::Animation::kStopAll);
    Transform& root = *clone->GetTransformComponent();
    SkinnedMeshRenderer& renderer = *clone->QueryComponent<SkinnedMeshRenderer>();
    const int tint = FastPropertyName::FromText("_Color");
    // Holds copies, so a later sample cannot change an earlier one.
    struct Pose
    {
        Vector3f position;
        Quaternionf rotation;
        ColorRGBAf colour;
    };
    // The tint as the material stores it (without a device the hull's
    // shader does not run, so its sheet declares no tint of its own).
    const auto at = [&](double time) {
        // The time is absolute, not a step. The transform and the material are read after the
        // update, which is what writes them. If there is no material, the zero colour makes the
        // colour checks fail without a null access.
        animation.UpdateAnimation(time);
        Orvex::Material* material = renderer.GetMaterialInstance(0, true);
        return Pose{root.GetLocalPosition(), root.GetLocalRotation(),
                    material != nullptr ? material->GetSavedProperties().m_Colors[FastPropertyName(tint)]
                                        : ColorRGBAf(0, 0, 0, 0)};
    };
    // Declarators are evaluated from left to right, so the clip is sampled at rising times. With a
    // length of four seconds, 5.0 falls at 5 - 4 = 1 second of the second round, the same place as
    // the sample named up.
    const Pose start = at(0.0), up = at(1.0), half = at(2.0), again = at(5.0);
    EXPECT_NEAR(0.0f, start.position.y, 1e-4f);
    EXPECT_NEAR(0.2f, up.position.x, 1e-4f);
    EXPECT_NEAR(0.3f, up.position.y, 1e-4f);
    // Half a turn about y: the model's own right axis points the other way.
    const Vector3f right0 = RotateVectorByQuat(start.rotation, Vector3f(1, 0, 0));
    const Vector3f rightHalf = RotateVectorByQuat(half.rotation, Vector3f(1, 0, 0));
    // Half a turn about y negates x and z, so (1, 0, 0) becomes (-1, 0, 0). Comparing with the
    // start pose means the model need not begin unrotated.
    EXPECT_NEAR(-right0.x, rightHalf.x, 1e-3f);
    EXPECT_NEAR(-right0.z, rightHalf.z, 1e-3f);
    // Green tells white from orange: it falls from 1 to 0.55 at half-way, while red is 1 there
    // too.
    EXPECT_NEAR(1.0f, start.colour.g, 1e-4f);
    EXPECT_NEAR(1.0f, half.colour.r, 1e-4f);
    EXPECT_NEAR(0.55f, half.colour.g, 1e-4f);
    EXPECT_NEAR(0.3f, half.colour.b, 1e-4f);
    // Looped: a second later in the next round is where the first was.
    EXPECT_NEAR(up.position.x, again.position.x, 1e-4f);
    EXPECT_NEAR(up.colour.g, again.colour.g, 1e-4f);
    Orvex::Material* shared = prefab->QueryComponent<SkinnedMeshRenderer>()->GetMaterialID(0);
    ASSERT_NE(nullptr, shared);
    // Different pointers show that the tint went to the clone's own material and not to the one
    // the prefab shares.
    EXPECT_NE(shared, renderer.GetMaterialInstance(0, true));

    // The clone goes before the bundle whose assets it was made from. The prefab, clip and shared
    // material pointers came from the bundle and are not used after the unload.
    DestroyObjectChecked(clone);
    UnloadBundle(*bundle, true);
    download->Release();
}

// The server refuses a folder without the content, or with a damaged CRC
// file, and arguments it does not know, with a message and a failure.
TEST(DemoContentServer, RefusesAFolderWithoutContentAndUnknownArguments)
{
    const std::string app = TestPath("ServerApp");
    std::filesystem::remove_all(app);  // the content an earlier run wrote
    // Makes the folder exist again with an unrelated file in it, so the refusal is about the
    // content and not about a missing folder.
    ASSERT_TRUE(WriteTestFile(app + "/placeholder", ""));
    const std::string errors = TestPath("server-errors.txt");
    EXPECT_EQ(1, RunChildProgram(ContentServerProgram(), {app}, errors));
    std::string text;
    ASSERT_TRUE(ReadStringFromFile(&text, errors));
    EXPECT_NE(std::string::npos, text.find("demo-content-server: no content at " + app + "/content.orvex3d")) << text;
    // With a content file present the server gets past the first check and reaches the CRC, where
    // "xyz" is not eight hex digits.
    ASSERT_TRUE(WriteTestFile(app + "/" + orvex::demo::kDemoContentFile, "bytes"));
    ASSERT_TRUE(WriteTestFile(app + "/" + orvex::demo::kDemoContentCRCFile, "xyz"));
    EXPECT_EQ(1, RunChildProgram(ContentServerProgram(), {app}, errors));
    ASSERT_TRUE(ReadStringFromFile(&text, errors));
    EXPECT_NE(std::string::npos, text.find("no content CRC (eight hex digits) in " + app + "/content.orvex3d.crc"))
        << text;
    // No folder, an option without its value, a zero size, a delay that is no number and an
    // unknown option. The folder still has its damaged CRC file, which alone would give 1, so a
    // status of 2 shows that the arguments are judged first. The first vector is spelled out
    // because the list's element type is deduced from it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {app, "--piece-size"}, {app, "--piece-size", "0"}, {app, "--piece-delay", "x"},
          {app, "--port", "80"}})
        EXPECT_EQ(2, RunChildProgram(ContentServerProgram(), arguments, errors)) << arguments.size();
}
}
