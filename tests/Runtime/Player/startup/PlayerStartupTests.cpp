#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/CloudWebServices/CloudWebServicesManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/Screenshot.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/TestApp.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace player_startup_tests
{
// The null device under the OpenGL ES 3 renderer kind.
class OldDriverDevice : public GfxDeviceNull
{
public:
    OldDriverDevice() { m_Renderer = kGfxRendererOpenGLES3x; }
};

const int kPreloadedIndices[] = {kPlayerSettings,   kInputManager, kBuildSettings, kGraphicsSettings,
                                 kQualitySettings, kRuntimeInitializeOnLoadManager, kCloudWebServicesManager};

int g_LoadTimeCalls = 0;
ScriptingObjectPtr CountLoadTimeCall(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    ++g_LoadTimeCalls;
    return nullptr;
}

// The test application's managers: a content version that gets focus
// messages, one load-time method of the project's assembly, which the
// script manager lists, and a time manager of its own fixed step (which the
// first level replaces by the default).
void ConfigureManagers(Object& manager)
{
    if (manager.GetClassID() == BuildSettings::kClassID)
        static_cast<BuildSettings&>(manager).SetVersion("5.1.1f1");
    else if (manager.GetClassID() == RuntimeInitializeOnLoadManager::kClassID)
    {
        RuntimeInitializeOnLoadManager& methods = static_cast<RuntimeInitializeOnLoadManager&>(manager);
        methods.m_AssemblyNames = {"Assembly-CSharp"};
        methods.m_NamespaceNames = {""};
        RuntimeInitializeOnLoadManager::ClassInfo boot;
        boot.m_ClassName = "Boot";
        boot.m_NumOfMethods = 1;
        methods.m_ClassInfos = {boot};
        RuntimeInitializeOnLoadManager::ClassMethodInfo onLoad;
        onLoad.m_MethodName = "OnLoad";
        methods.m_ClassMethodInfos = {onLoad};
        methods.m_MethodExecutionOrders = {0};
    }
    else if (manager.GetClassID() == TimeManager::kClassID)
        static_cast<TimeManager&>(manager).SetFixedDeltaTime(0.025f);
    else if (manager.GetClassID() == MonoManager::kClassID)
        static_cast<MonoManager&>(manager).SetAssemblyNames({"OrvexEngine.dll", "Assembly-CSharp"});
}

std::string AppFolder()
{
    return GetTestFolders().root;
}

std::string DataFolder()
{
    return GetTestFolders().data;
}

TEST(PlayerStartup, StartsWithoutAndWithGraphicsRunsFramesAndShutsDown)
{
    std::vector<int> managers = PreloadedManagerClassIDs();
    managers.push_back(78);
    managers.push_back(TimeManager::kClassID);
    managers.push_back(MonoManager::kClassID);
    managers.push_back(104);  // RenderSettings: the first level's own manager
    ASSERT_TRUE(WriteTestApp(AppFolder(), managers, &ConfigureManagers));

    // Before any manager exists pausing changes nothing and a quit goes through.
    SetPlayerPause(kPlayerPaused);
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());
    EXPECT_TRUE(NotifyPlayerQuit(false));

    SetManualTimeSinceStartupForTests(1000.0);
    ScriptingClassPtr boot = orvex::test::AddTestClass("Assembly-CSharp", "", "Boot");
    orvex::test::AddTestMethod(boot, "OnLoad", 0, &CountLoadTimeCall);
    RuntimeInitialize(0, nullptr);
    RuntimeInitialize(0, nullptr);  // once per process
    EXPECT_TRUE(IsRuntimeInitialized());
    LogCapture log;

    // Without graphics: the seven preloaded managers, from the file.
    ASSERT_TRUE(PlayerInitEngineNoGraphics(DataFolder(), AppFolder()));
    for (int index : kPreloadedIndices)
    {
        Object* manager = GetManagerFromContext(index);
        ASSERT_NE(nullptr, manager) << index;
        EXPECT_TRUE(manager->IsPersistent()) << index;
    }
    EXPECT_EQ(nullptr, GetManagerFromContext(kTimeManager));
    EXPECT_EQ(nullptr, GetManagerFromContext(kTagManager));
    EXPECT_NE(nullptr, GetScreenManagerPtr());

    // With graphics: the banner and every global manager, the missing ones made from code.
    EXPECT_EQ(nullptr, GetWhiteTexture()) << "the built-in textures wait for the device";
    GfxDeviceNull device;
    SetGfxDevice(&device);
    ASSERT_TRUE(PlayerInitEngineGraphics());
    // The render settings' class callback made the built-in textures and bound them.
    ASSERT_NE(nullptr, GetWhiteTexture());
    EXPECT_STREQ("OrvexWhite", GetWhiteTexture()->GetName());
    EXPECT_NE(nullptr, GetBlackCubeTexture());
    EXPECT_NE(0u, GetDefaultTextureID(kTexDim2D).m_ID);
    EXPECT_TRUE(IsEngineGraphicsInitialized());
    EXPECT_TRUE(log.Contains("Initialize engine version: 5.1.1f1 (2046fc06d4d8)\n"));
    for (int index = 0; index < kGlobalManagerCount; ++index)
        EXPECT_NE(nullptr, GetManagerFromContext(index)) << index;
    EXPECT_TRUE(GetManagerFromContext(kTagManager)->IsPersistent());
    EXPECT_FALSE(GetManagerFromContext(kNetworkManager)->IsPersistent());
    TimeManager& time = GetTimeManager();
    EXPECT_TRUE(time.IsPersistent());
    EXPECT_FLOAT_EQ(0.025f, time.GetFixedDeltaTime());

    // The first scene, through the background loader: the main data's level
    // objects are read apart from its global managers and are not
    // persistent; its load-time method runs once, the clocks start from 0.
    PlayerLoadFirstScene();
    EXPECT_EQ(1, g_LoadTimeCalls);
    EXPECT_EQ(0, time.GetFrameCount());
    EXPECT_FLOAT_EQ(0.02f, time.GetFixedDeltaTime()) << "the first level starts with the default fixed step";
    ASSERT_NE(nullptr, GetPreloadManagerPtr());
    EXPECT_FALSE(GetPreloadManagerPtr()->HasPendingOperations());
    EXPECT_TRUE(GetPreloadManagerPtr()->IsThreadRunning());
    Object* renderSettings = GetManagerFromContext(kRenderSettings);
    ASSERT_NE(nullptr, renderSettings);
    EXPECT_GT(renderSettings->GetInstanceID(), 0);
    EXPECT_FALSE(renderSettings->IsPersistent());
    EXPECT_EQ(0, GetPlayerLevelState().levelIndex);

    GameObject& listenerObject = MakeGameObject("listener");
    TestListener& listener = AddTestComponent<TestListener>(listenerObject, "l");
    SceneEvents().clear();
    for (int frame = 0; frame < 5; ++frame)
    {
        AdvanceManualTimeSinceStartupForTests(1.0 / 30.0);
        PlayerLoop(false, true, nullptr);
    }
    EXPECT_EQ(5, device.GetCounters().presents);
    EXPECT_EQ(5, time.GetFrameCount());
    // The cloud services took their place in the frame when they were loaded.
    ASSERT_NE(nullptr, GetCloudWebServicesManagerPtr());
    EXPECT_EQ(5, GetCloudWebServicesManagerPtr()->GetUpdateCount());
    EXPECT_NEAR(0.02 + 3.0 / 30.0, time.GetFrameTime(), 1e-6);

    // Focus, pause and run-in-background.
    SetPlayerFocus(false);
    EXPECT_EQ(std::vector<std::string>{"l.OnApplicationFocus(0)"}, SceneEvents());
    SetPlayerPause(kPlayerPaused);
    EXPECT_EQ(kPlayerPaused, GetPlayerPause());
    EXPECT_FALSE(GetScreenManager().GetWindowFocus());
    SetRunInBackground(true);
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());

    // A script cancels a quit that is not forced: the player goes on.
    listener.onApplicationQuit = [](TestListener&) { GetInputManager().SetQuitRequested(false); };
    SceneEvents().clear();
    EXPECT_FALSE(PlayerCleanup(false));
    EXPECT_EQ(std::vector<std::string>{"l.OnApplicationQuit"}, SceneEvents());
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());
    AdvanceManualTimeSinceStartupForTests(1.0 / 30.0);
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(6, device.GetCounters().presents);

    // A forced one goes through whatever the scripts say.
    EXPECT_TRUE(PlayerCleanup(true));
    EXPECT_EQ(nullptr, GetPreloadManagerPtr());
    EXPECT_FALSE(IsBatchDeleteRunning());
    EXPECT_EQ(nullptr, GetManagerFromContext(kPlayerSettings));
    EXPECT_EQ(nullptr, GetScreenManagerPtr());
    EXPECT_EQ(nullptr, GetGfxDevicePtr());
    EXPECT_EQ(nullptr, GetPlayerLoopCallbacks().slots[kCloudWebServicesUpdate]);
    EXPECT_FALSE(IsEngineGraphicsInitialized());
    // Gone with the classes' clean-up, the default bindings with them.
    EXPECT_EQ(nullptr, GetWhiteTexture());
    EXPECT_EQ(nullptr, GetBlackCubeTexture());
    EXPECT_EQ(0u, GetDefaultTextureID(kTexDim2D).m_ID);
    RuntimeCleanup();
    EXPECT_FALSE(IsRuntimeInitialized());
    RuntimeCleanup();  // nothing more to undo
    ClearManualTimeSinceStartupForTests();
}

TEST(PlayerStartup, WithoutMainDataThePlayerDoesNotStart)
{
    RuntimeInitialize(0, nullptr);
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineNoGraphics(AppendPathName(AppFolder(), "Elsewhere"), AppFolder()));
    EXPECT_EQ("No mainData file was found, quitting player!\n", log.AllText());
    RuntimeCleanup();
}

TEST(PlayerStartup, AMissingPreloadedManagerStopsTheStart)
{
    std::vector<int> managers = PreloadedManagerClassIDs();
    managers.erase(managers.begin() + 4);  // no quality settings
    ASSERT_TRUE(WriteTestApp(AppFolder(), managers));
    RuntimeInitialize(0, nullptr);
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineNoGraphics(DataFolder(), AppFolder()));
    EXPECT_TRUE(log.Contains("PlayerInitEngineNoGraphics settings: Could..... not preload global game manager #11   i=4\n"));
    // The shell ends the process here; the engine still comes down in order.
    EXPECT_TRUE(PlayerCleanup(true));
    RuntimeCleanup();
}

// A graphics processor below the content's requirement stops the graphics
// start with the check's reason.
TEST(PlayerStartup, AnUnsupportedGraphicsProcessorStopsTheGraphicsStart)
{
    ASSERT_TRUE(WriteTestApp(AppFolder(), PreloadedManagerClassIDs()));
    RuntimeInitialize(0, nullptr);
    ASSERT_TRUE(PlayerInitEngineNoGraphics(DataFolder(), AppFolder()));
    // An OpenGL ES 3.1 level on a driver that reports 3.0.
    OldDriverDevice device;
    SetGfxDevice(&device);
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererString = "Null";
    caps.glLevel = 3;
    caps.glMajorVersion = 3;
    caps.glMinorVersion = 0;
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineGraphics());
    EXPECT_TRUE(log.Contains("PlayerInitEngineGraphics: GPU not supported; OpenGL ES 3.1 is required. Your GPU (Null) "
                             "or OpenGL ES drivers only supports OpenGL 3.0\n"));
    ResetGraphicsCaps();
    EXPECT_TRUE(PlayerCleanup(true));
    RuntimeCleanup();
}

TEST(PlayerStartup, InvalidGlobalManagersStopTheGraphicsStart)
{
    std::vector<int> managers = PreloadedManagerClassIDs();
    managers.push_back(78);
    managers.push_back(78);  // path IDs 8 and 9
    ASSERT_TRUE(WriteTestApp(AppFolder(), managers));
    RuntimeInitialize(0, nullptr);
    ASSERT_TRUE(PlayerInitEngineNoGraphics(DataFolder(), AppFolder()));
    // Both tag managers loaded, as a script's early reference to the second would.
    DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath(kMainDataFileName, 8));
    DereferenceInstanceID(GetPersistentManager().GetInstanceIDForPath(kMainDataFileName, 9));
    GfxDeviceNull device;
    SetGfxDevice(&device);
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineGraphics());
    EXPECT_TRUE(log.Contains("PlayerInitEngineGraphics: PlayerLoadGlobalManagers:  Too many instances of TagManager\n"));
    EXPECT_TRUE(PlayerCleanup(true));
    RuntimeCleanup();
}

// An image still being encoded when the engine comes down is stored whole:
// the clean-up waits for the writer before the file layer and the
// allocators go (otherwise the writer raced their teardown).
TEST(PlayerStartup, CleanupWaitsForTheScreenshotWriter)
{
    RuntimeInitialize(0, nullptr);
    // Noise compresses slowly: the writer is still at work at the clean-up.
    const int side = 1024;
    PixelImage image(side, side, kTexFormatRGBA32);
    ASSERT_TRUE(image.HasPixels());
    uint32_t state = 12345;
    uint8_t* pixels = image.GetImageData();
    for (size_t i = 0; i < image.GetByteSize(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    const std::string path = TestPath("cleanup-shot.png");
    WriteImageOnScreenshotWriter(path, std::move(image));
    RuntimeCleanup();

    const std::string bytes = ReadTestFile(path);
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(DecodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), width, height, rgba)) << bytes.size();
    EXPECT_EQ(side, width);
    EXPECT_EQ(side, height);
    WaitForScreenshotWriter();
}
}
