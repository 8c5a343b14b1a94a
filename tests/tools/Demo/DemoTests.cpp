#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/TestImage.h"
#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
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
#include "tools/Demo/DemoApp.h"

using namespace orvex::test;

namespace demo_tests
{
const bool g_DemoClassesRegistered =
    (RegisterInputManagerClass(), RegisterSettingsClasses(), RegisterPreloadClasses(), RegisterAssetBundleClasses(),
     RegisterMeshClasses(), RegisterTextureClasses(), true);

// The player without a shell: the null device, the screen manager and the
// managers a frame reads. A frame is one pass of the run loop, which drives
// the download, and one player-loop frame.
class DemoTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        InitScreenManager();
        OrvexUpdateSurfaceSize(640, 1136, kPortrait);
        Produce(InputManager::kClassID, kInputManager);
        Produce(BuildSettings::kClassID, kBuildSettings);
        GetTimeManager().ResetTime(true);
        OrvexRegisterWebRequestFunctions();
    }
    void TearDown() override
    {
        GetPreloadManager().WaitForAllOperations();
        orvex::net::ShutdownNetworking();
        orvex::test::ClearTestImages();
        ReleaseScreenManager();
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
    for (const char* file : {"Data/mainData", "Data/level0", "Data/sharedassets0.assets",
                             "Data/orvex default resources", "Info.plist", "content.orvex3d", "content.orvex3d.crc"})
        EXPECT_TRUE(FileExists(app + "/" + file)) << file;

    orvex::demo::DemoOptions options;
    options.appFolder = app;
    std::ostringstream out;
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
    for (const char* line : {"serving ", "refused: CRC Mismatch. Provided ", "download progress: ",
                             "stream ready at frame ", "download complete", "bundle 'demo' opened with 4 assets:",
                             "  assets/models/spaceship.prefab", "loaded asset 'Spaceship' (Mesh) asynchronously",
                             "instantiated 'Spaceship(Clone)' under 'DemoParent' with 1 child, active",
                             "destroyed the clone: 'DemoParent' has 0 children", "unloaded bundle 'demo'",
                             "unused assets collected", "demo finished after "})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
}
}
