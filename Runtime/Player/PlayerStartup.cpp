/*
 * Brings the engine up in stages and takes it down again, keeping the order that the parts need of
 * each other. RuntimeInitialize comes first, then the engine without graphics, then graphics, then
 * the first level; PlayerCleanup asks the scripts, then undoes the engine, the script runtime and
 * persistence, and RuntimeCleanup ends the process-wide parts. Two flags make the runtime and
 * graphics steps harmless to repeat and let their clean-ups return when there is nothing to undo.
 * The pause state lives here too and is shared by the shell's calls, the run-in-background switch
 * and the quit path.
 */
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Player/PlayerStartup.h"

#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GI/EnlightenRuntimeManager.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Shaders/Prismel/GrabPasses.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Misc/PersistenceStartup.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Player/HardwareStats.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/Screenshot.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Resources/ResourceManager.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "Runtime/Wind/WindRegistration.h"
#include "Runtime/CloudWebServices/CloudServiceHandler.h"
#include "Runtime/Preload/PreloadRegistration.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Substance/SubstanceArchive.h"

const char* const kMainDataFileName = "mainData";
const char* const kFirstSharedAssetsFileName = "sharedassets0.assets";
const char* const kEngineVersionBanner = "5.1.1f1 (2046fc06d4d8)";

namespace
{
// The quality settings' re-request of the present resolution.
void RequestSameScreenResolution()
{
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->RequestSameResolution();
}

bool g_RuntimeInitialized = false;
bool g_EngineGraphicsInitialized = false;
// Changed through SetPlayerPause, except in PlayerCleanup, which writes it directly.
int g_PlayerPause = kPlayerRunning;
// The hardware report's request, kept until shutdown.
WWW* g_HardwareStatsRequest = nullptr;

const int kRuntimePlatformIPhone = 8;
// The first engine version whose scripts receive focus changes.
const char kFirstVersionWithFocusMessages[] = "2.6.1f3";

// Installed by InitializeEngine and removed by CleanupEngine; going through SetPlayerPause means
// that audio, time and the VR device are told as well.
void ResumePlayerForRunInBackground()
{
    SetPlayerPause(kPlayerRunning);
}

// Every object that is not a manager, the non-persistent ones first.
void DestroyNonManagerObjectsForShutdown()
{
    // Two full passes, each with a fresh list, so objects created or removed by the first pass are
    // accounted for in the second.
    for (const bool persistent : {false, true})
    {
        std::vector<InstanceID> ids;
        FindInstanceIDsOfType(0, &ids, true);
        // The list holds IDs rather than pointers because destroying one object may take others
        // with it; an ID that no longer resolves is skipped.
        for (InstanceID id : ids)
            if (Object* object = FindLoadedObject(id))
                if (object->IsPersistent() == persistent && !IsDerivedFrom(object->GetClassID(), 9))
                    DestroySingleObject(object);
    }
}

// Works from the dependants down to what they depend on: game objects, cached text meshes and
// temporary buffers, other objects, then the managers. Destroying a manager earlier would leave
// objects that still use it in their own destruction without it.
void DestroyAllObjectsForShutdown()
{
    DestroyUnprotectedGameObjects(false);
    DestroyUnprotectedGameObjects(true);

    // Not under the object lock: destroying takes the persistent manager's
    // main lock, which comes first (PersistentManager.h).
    if (TextRendering::ITextRendering* text = GetITextRendering())
        text->FlushCachedTextMeshes();
    if (TempBufferManager* buffers = GetTempBufferManager())
        buffers->Cleanup();
    DestroyNonManagerObjectsForShutdown();
    // Managers go in reverse slot order, so later slots are gone before earlier ones. The loop
    // stops at 1; an object in slot 0 is left to the sweep below.
    for (int index = kManagerCount - 1; index >= 1; --index)
        if (Object* manager = GetManagerFromContext(index))
            DestroySingleObject(manager);
    // Catches what is still loaded, including anything created while the steps above ran.
    std::vector<InstanceID> rest;
    FindInstanceIDsOfType(0, &rest, true);
    for (InstanceID id : rest)
        if (Object* object = FindLoadedObject(id))
            DestroySingleObject(object);
}
}

// ---- runtime

void RuntimeInitialize(int argc, const char* const* argv)
{
    if (g_RuntimeInitialized)
        return;
    // The main thread is recorded before anything else starts; InitializeEngine records it again,
    // for the thread that runs it.
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    g_RuntimeInitialized = true;
    InitializeMainThreadAllocators();
    InitializeFileSystem();
    // Last, so that the registered initialisers find the allocators and the file system ready.
    RunInitCallbacks();
}

void RuntimeCleanup()
{
    if (!g_RuntimeInitialized)
        return;
    g_RuntimeInitialized = false;
    // The screenshot writer stores its image through the file layer and the
    // allocators: it ends before they go, also for an image handed to it by
    // a frame presented during the clean-up callbacks.
    WaitForScreenshotWriter();
    // These match the callbacks run by RuntimeInitialize and still have files and memory
    // available, since both are taken down below.
    RunCleanupCallbacks();
    WaitForScreenshotWriter();
    CleanupFileSystem();
    GetMemoryManager().FrameMaintenance();
    // Must stay last: the steps above may still free memory through these allocators.
    CleanupThreadAllocators();
}

bool IsRuntimeInitialized()
{
    return g_RuntimeInitialized;
}

// ---- without graphics

bool PlayerInitEngineNoGraphics(const std::string& dataFolder, const std::string& appPath)
{
    // Checked with the full path because the current directory is not set yet, and before anything
    // is started, so this failure leaves nothing to undo.
    if (!FileExists(AppendPathName(dataFolder, kMainDataFileName)))
    {
        PrintConsole("No mainData file was found, quitting player!\n");
        return false;
    }
    // Relative paths ("mainData", level files) are found in the data folder.
    SetCurrentDirectory(dataFolder);
    InitializePersistence(appPath);
    InitializeEngine();
    if (!PlayerPreloadMainData())
        return false;
    // Reached only after a successful preload, so the listeners can count on the global managers
    // read from the main data.
    GetGlobalCallbacks().didLoadMainData.Invoke();
    return true;
}

// The order carries the dependencies: classes are registered, then initialised, then the message
// table and managers are made, and only then do modules, screen and GUI start. A new class must be
// registered before RegisterAllEngineClasses.
bool InitializeEngine()
{
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    StartBatchDelete();

    // Classes built above the object model take their placeholders' places first.
    RegisterInputManagerClass();
    RegisterSettingsClasses();
    RegisterPreloadClasses();
    RegisterTextureClasses();
    RegisterSpriteClasses();
    RegisterTextRenderingClasses();
    UI::RegisterUIModuleClasses();
    RegisterSubstanceClasses();
    RegisterAssetBundleClasses();
    RegisterMeshClasses();
    RegisterAnimationClasses();
    RegisterAudioClasses();
    RegisterPhysicsClasses();
    RegisterPhysics2DClasses();
    RegisterParticleClasses();
    RegisterLegacyParticleClasses();
    RegisterWindClasses();
    RegisterNavigationClasses();
    RegisterTerrainClasses();
    RegisterTerrainPhysicsClasses();
    RegisterCloudWebServicesClasses();
    RequireEnlightenRuntime();
    RegisterScriptingClasses();
    RegisterShaderClasses();
    // Hands over a quit test instead of a manager pointer. The manager is looked up at each call,
    // so the test may run before it exists or after it is destroyed, and then answers false.
    RegisterNetworkingClasses([] {
        const InputManager* input = GetInputManagerPtr();
        return input != nullptr && input->GetQuitRequested();
    });
    // The serialized fields of script components, through every transfer.
    InstallScriptSerialization();
    RegisterAllEngineClasses();
    // Needs the complete class list, so no registration may follow it.
    InitializeAllClasses();

    InitializeAsyncReadManager();
    CreateEngineMessageTable();
    InitializeManagerContext();
    CreateTempBufferManager();

    RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
    // The static part of the modules runs before their initialise callbacks, which may rely on it.
    RunModuleStaticInitialize(modules);
    CallRuntimeModuleInitializeCallbacks(modules);

    InitScreenManager();
    SetSameResolutionRequester(&RequestSameScreenResolution);
    InitGUIManager();
    // Both hooks look their manager up when called and keep no pointer, so they stay valid across
    // its creation and destruction. Without a screen manager the cursor lock mode reads as 0.
    SetGUIPlayerHooks(GUIPlayerHooks{
        [] {
            const ScreenManager* screen = GetScreenManagerPtr();
            return screen != nullptr ? screen->GetCursorLockMode() : 0;
        },
        [] {
            if (InputManager* input = GetInputManagerPtr())
                input->SetGUIFrameFlag(false);
        }});
    // The second round of class set-up, held back until the managers, modules, screen and GUI
    // exist.
    CallPostInitializeClasses();

    SetRunInBackgroundResumeHandler(&ResumePlayerForRunInBackground);
    return true;
}

// ---- with graphics

bool PlayerInitEngineGraphics()
{
    InitializeEngineGraphics();
    // Asked only after graphics have started. On failure they stay initialised here, and
    // CleanupEngineGraphics takes them down.
    const std::string gpuProblem = GetGraphicsApiRequirementError();
    if (!gpuProblem.empty())
    {
        PrintConsole("PlayerInitEngineGraphics: GPU not supported; %s\n", gpuProblem.c_str());
        return false;
    }
    // The request is held in a global so that PlayerCleanup can release it.
    SendHardwareStats(g_HardwareStatsRequest);
    if (!PlayerLoadMainData())
        return false;
    SetShaderTimeValues(-1.0f);
    return true;
}

// Only the first call does the work, until CleanupEngineGraphics clears the flag. That clean-up
// undoes just the shader system and the built-in resources; the job queue made here is destroyed
// separately in CleanupEngine.
void InitializeEngineGraphics()
{
    if (g_EngineGraphicsInitialized)
        return;
    PrintConsole("Initialize engine version: %s\n", kEngineVersionBanner);
    CreateJobQueue();
    // The devices link no meshes: their dynamic buffer comes from here.
    SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    // The name tables come before the shader system, and the shader system before the warm-up of
    // preloaded shaders, which needs it running.
    BuildBuiltinParamNameTables();
    CallGraphicsInitializeClasses();
    BuildEngineMessageTable();
    InitializeBuiltinResources();
    InitializeShaderSystem();
    if (GraphicsSettings* graphics = GetGraphicsSettingsPtr())
        graphics->WarmUpPreloadedShaders();
    // The GUI's default font goes back to none with the graphics.
    SetGUIDefaultFont(0);
    // Set before the callback, so a listener that asks gets true, and one that calls
    // InitializeEngineGraphics again returns at once.
    g_EngineGraphicsInitialized = true;
    GetGlobalCallbacks().didInitializeGraphics.Invoke();
}

void CleanupEngineGraphics()
{
    if (!g_EngineGraphicsInitialized)
        return;
    CleanupShaderSystem();
    CleanupBuiltinResources();
    g_EngineGraphicsInitialized = false;
}

bool IsEngineGraphicsInitialized()
{
    return g_EngineGraphicsInitialized;
}

// ---- first scene

void PlayerLoadFirstScene()
{
    // What the object model read before and nothing integrated yet.
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        persistent->IntegrateLoadedObjects();
    PlayerLoadFirstLevel();
    // Comes after the level load, which has waited for its operations, so these methods find the
    // first scene's objects in place.
    if (RuntimeInitializeOnLoadManager* loadTimeMethods = GetRuntimeInitializeOnLoadManager())
        loadTimeMethods->CallLoadTimeMethods();
}

void PlayerLoadFirstLevel()
{
    ResetLevelState(0);
    // The first level starts with the default fixed step, whatever the
    // content stored.
    if (TimeManager* time = GetTimeManagerPtr())
    {
        // The step is set before the clock is reset, so the level's first frame starts from both.
        time->SetFixedDeltaTime(kTimeManagerDefaultStep);
        time->ResetTime(IsWorldPlaying());
    }
    LoadSceneOperation* operation = LoadSceneOperation::Create(
        kMainDataFileName, kFirstSharedAssetsFileName, 0, LoadSceneOperation::kLoadMainData, true);
    // Blocks until the preload manager has no operations left, which makes the load synchronous
    // for the caller. The reference from Create is held until then and given back afterwards.
    GetPreloadManager().WaitForAllOperations();
    operation->Release();
}

// ---- pause and focus

void SetPlayerPause(int state)
{
    // A repeated state returns early, so audio, clock and VR device are told once per change.
    if (state == g_PlayerPause || GetBuildSettingsPtr() == nullptr)
        return;
    if (IAudio* audio = GetIAudio())
        audio->SetPause(state != kPlayerRunning);
    // Done when pausing and when resuming alike.
    if (TimeManager* time = GetTimeManagerPtr())
        time->MarkFirstFrameAfterReset();
    if (state == kPlayerPaused)
    {
        if (ScreenManager* screen = GetScreenManagerPtr())
        {
            screen->SetCursorInsideWindow(false);
            screen->SetWindowFocus(false);
        }
    }
    // Written after audio, time and screen have been handled, so code they call still reads the
    // old state, while the VR device is told with the new one in place.
    g_PlayerPause = state;
    if (IVRDevice* vr = GetIVRDevice())
        vr->SetPaused(state == kPlayerPaused);
}

int GetPlayerPause()
{
    return g_PlayerPause;
}

void SetPlayerFocus(bool focused)
{
    const BuildSettings* build = GetBuildSettingsPtr();
    if (build == nullptr)
        return;
    // Parsed once, on the first call that finds build settings, then compared as a number with the
    // version stored in the content.
    static const int32_t firstFocusVersion = static_cast<int32_t>(VersionStringToNumber(kFirstVersionWithFocusMessages));
    if (static_cast<int32_t>(build->GetNumericVersion()) <= firstFocusVersion)
        return;
    MessageData data;
    data.SetData(focused, MessageIdentifier::kParameterBool);
    SendMessageToAllActiveGameObjects(kMessageOnApplicationFocus, data);
}

void SetRunInBackground(bool run)
{
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        settings->SetRunInBackground(run);
}

// ---- quit and clean-up

bool NotifyPlayerQuit(bool forced)
{
    if (GetManagerFromContext(kPlayerSettings) == nullptr)
        return true;
    InputManager* input = GetInputManagerPtr();
    // Raised before the message goes out, because a script cancels by clearing it. Example:
    // unforced, a script clears the flag and the result is false; forced, the same script changes
    // nothing. Without an input manager there is no flag, so the quit goes ahead.
    if (input != nullptr)
        input->SetQuitRequested(true);
    MessageData data;
    SendMessageToAllActiveGameObjects(kMessageOnApplicationQuit, data);
    // A script cancels the quit by clearing the flag.
    if (!forced && input != nullptr && !input->GetQuitRequested())
        return false;

    // From here the quit is final. Steps that cannot be taken back belong below the cancel test,
    // so a cancelled quit leaves the player able to run on.
    if (IAudio* audio = GetIAudio())
        audio->StopVideoTextures();
    CallManagersOnPlayerQuit();
    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        // Gives the pointer back to the user: visible, unlocked and no longer held inside the
        // window.
        screen->SetShowCursor(true);
        screen->SetCursorInsideWindow(false);
        screen->SetCursorLockMode(0);
        screen->SetWindowFocus(false);
    }
    ShutdownPreloadManager();
    return true;
}

bool PlayerCleanup(bool forced)
{
    // Written directly so that scripts handling the quit message read the paused state, without
    // the side effects of SetPlayerPause on audio, clock and VR. A cancelled quit sets it back to
    // running.
    g_PlayerPause = kPlayerPaused;
    if (!NotifyPlayerQuit(forced))
    {
        g_PlayerPause = kPlayerRunning;
        return false;
    }
    GetGlobalCallbacks().playerShutdown.Invoke();
    DestroyPreloadManager();
    PlayerPrefs::Sync();
    // Must come before the scripting runtime stops: destroying objects and the final collection
    // inside still need it.
    CleanupEngine();
    ShutdownScriptingRuntime();
    StopInputTracking();
    // The persistent manager, and with it the asynchronous reader it reads through.
    CleanupPersistence();
    CleanupAsyncReadManager();
    ReleaseHardwareStatsRequest(g_HardwareStatsRequest);
    return true;
}

void CleanupEngine()
{
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        // This thread takes the device over and lets rendering finish before any object is
        // destroyed, since the device may still be using their resources.
        device->AcquireThreadOwnership();
        device->FinishRendering();
    }
    // The GI runtimes let go of the kit's content and their textures while
    // the objects still exist.
    if (GISceneManager* gi = GetGISceneManagerPtr())
        gi->ResetAllClients();
    DestroyAllObjectsForShutdown();
    // Native records the managed side still references (requests,
    // coroutines, marshalled blocks) are given back by finalisers, which the
    // runtime's shutdown drops: with the objects gone their holders are
    // garbage, collected and finalised here while the engine is still up.
    if (IsScriptingRuntimeRunning())
        ScriptingGCCollect();

    // After the objects are gone, because destroying them still needs their classes; the modules
    // are shut down after that.
    CleanupAllClasses();
    RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
    RunModuleStaticInitialize(modules);
    CallRuntimeModuleShutdownCallbacks(modules);

    // The grab textures are the pool's: forgotten before it goes.
    Prismel::ResetGrabTextures();
    DestroyTempBufferManager();
    CleanupGUIManager();
    CleanupEngineGraphics();
    Skybox::ReleaseSkyMeshes();
    // The device outlives the temporary buffers, the GUI, the shaders and the sky meshes, which
    // may all hold resources made by it.
    CleanupGfxDevice();
    StopBatchDelete();
    DestroyJobQueue();
    DestroyEngineMessageTable();
    // Both handlers are cleared so that no later settings change calls into a player that has been
    // taken down.
    SetSameResolutionRequester(nullptr);
    ReleaseScreenManager();
    SetRunInBackgroundResumeHandler(nullptr);
    ClearLoggedOnceMessages();
}

int GetRuntimePlatform()
{
    return kRuntimePlatformIPhone;
}

void RegisterPlayerInternalCalls()
{
    RegisterWWWCoroutineSupport();
}
