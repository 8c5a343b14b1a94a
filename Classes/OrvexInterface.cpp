#include "Classes/OrvexInterface.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Classes/Orvex/CameraCapture.h"
#include "Classes/Orvex/DeviceInfo.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/SensorInput.h"
#include "Classes/Orvex/TouchInput.h"
#include "Classes/UI/Keyboard.h"
#include "Classes/OrvexAppController.h"
#include "Platform/RegularFiles.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace
{
OrvexExitHandler g_ExitHandler = nullptr;

// Before a failed start's line: the main data named when the engine could
// not read it, with why (what the guarded road refused it for, else what the
// persistent manager says of it). A main data that was read but lacks a
// manager is said by the start-up itself.
void SayWhyTheMainDataWasNotRead()
{
    PersistentManager* persistent = GetPersistentManagerPtr();
    if (persistent == nullptr)
        return;
    const std::string path = persistent->RemapPath(kMainDataFileName);
    if (const std::string refusal = orvex::platform::RefusalOf(path); !refusal.empty())
    {
        std::printf("   the main data %s was refused: %s\n", path.c_str(), refusal.c_str());
        return;
    }
    const std::string why = persistent->GetLoadErrorText(kMainDataFileName);
    if (!why.empty())
        std::printf("   the main data %s could not be read: %s\n", path.c_str(), why.c_str());
}

// A start-up failure: its line, then the end of the process.
void FailStartup(const char* text)
{
    std::printf("   %s\n", text);
    std::fflush(stdout);
    OrvexExitProcess(1);
}
}

void SetOrvexExitHandlerForTests(OrvexExitHandler handler)
{
    g_ExitHandler = handler;
}

void OrvexExitProcess(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_ExitHandler != nullptr)
        g_ExitHandler(status);
    // A failed start cleans nothing up; a quit has cleaned up already.
    if (status != 0)
        _exit(status);
    std::exit(status);
}

void OrvexParseCommandLine(int argc, char** argv)
{
    RuntimeInitialize(argc, argv);
    SetupArgv(argc, argv);
}

void OrvexInitEngine(const char* appPath)
{
    const std::string app = appPath != nullptr ? appPath : "";
    const std::string dataFolder = AppendPathName(app, "Data");
    const std::string managedFolder = AppendPathName(dataFolder, "Managed");
    SetScriptingRuntimeDirectories(managedFolder.c_str(), managedFolder.c_str());
    // The device's facts and rotation are the shell's from the start: the
    // screen manager asks for a rotation right after the engine starts.
    OrvexInstallDeviceInfoHooks();
    OrvexInstallCameraCaptureHooks();
    if (!PlayerInitEngineNoGraphics(dataFolder, app))
    {
        SayWhyTheMainDataWasNotRead();
        return FailStartup("engine intialization failed");
    }

    ScreenManager& screen = GetScreenManager();
    screen.ApplyAllowedAutorotationSettings();
    const int orientation = GetPlayerSettings().GetDefaultScreenOrientation();
    if (orientation == 4)
        screen.RequestOrientation(kAutoRotation);
    else
        screen.ApplyDefaultScreenOrientation(orientation);
}

void OrvexStartGraphics()
{
    // The OpenGL ES and Metal devices start through the shell's hooks (main
    // display, contexts, each frame's drawables); the device start-up maps
    // the selected interface to its device.
    const int api = OrvexSelectedRenderingAPI();
    if (api == apiOpenGLES2 || api == apiOpenGLES3 || api == apiMetal)
        OrvexInstallGLESDeviceHooks();
    if (!InitializeGfxDevice())
        return FailStartup("gfx device intialization failed");
    OrvexNotifyGfxInited();
    if (!PlayerInitEngineGraphics())
        return FailStartup("gfx intialization failed");
    StartSensors();
    StartInputTracking();
}

void OrvexLoadFirstScene()
{
    PlayerLoadFirstScene();
}

void OrvexPlayerLoop()
{
    OrvexRunPlayerLoop(false);
}

void OrvexRunPlayerLoop(bool batchMode)
{
    PlayerLoop(batchMode, !batchMode, nullptr);
    InputManager* input = GetInputManagerPtr();
    if (input != nullptr && input->GetQuitRequested())
    {
        PlayerCleanup(true);
        RuntimeCleanup();
        OrvexExitProcess(0);
    }
}

void OrvexQuit()
{
    PlayerCleanup(true);
    RuntimeCleanup();
}

void OrvexSetPlayerFocus(bool focused)
{
    SetPlayerFocus(focused);
}

void OrvexSetPause(bool paused)
{
    SetPlayerPause(paused ? kPlayerPaused : kPlayerRunning);
    PlayerPrefs::Sync();
}

bool OrvexIsPaused()
{
    return GetPlayerPause() == kPlayerPaused;
}

void OrvexWillPause()
{
    RaiseShellEvent(kShellEventPauseRequested);
}

void OrvexWillResume()
{
    RaiseShellEvent(kShellEventResumeRequested);
}

void OrvexUpdateInput()
{
    if (GetPlayerPause() != kPlayerRunning)
        return;
    ReadDeviceMotion();
    FinishTouchFrame();
}

void OrvexShowPendingKeyboard()
{
    if (TakeKeyboardShowRequest())
        KeyboardShow();
}

void OrvexPerformFrame()
{
    OrvexUpdateInput();
    // The engine draws into the rendering buffers; the system buffers are only
    // the presented pair behind a separate target, and null without one.
    OrvexStartFrame(OrvexMainDisplayRenderingColorBuffer(), OrvexMainDisplayRenderingDepthBuffer());
    OrvexPlayerLoop();
    if (DisplayManager::Exists())
        DisplayManager::Instance().EndFrameRendering();
    OrvexEndFrame();
}

void OrvexNotifyGfxInited()
{
    if (OrvexAppController* controller = GetAppController())
        controller->CallbackGfxInited();
}

OrvexDisplaySurfaceBase* OrvexMainDisplaySurface()
{
    OrvexAppController* controller = GetAppController();
    if (controller == nullptr || controller->GetMainDisplay() == nullptr)
        return nullptr;
    return controller->GetMainDisplay()->GetSurface();
}

RenderSurfaceBase* OrvexMainDisplaySystemColorBuffer()
{
    OrvexDisplaySurfaceBase* surface = OrvexMainDisplaySurface();
    return surface != nullptr ? surface->systemColorBuffer : nullptr;
}

RenderSurfaceBase* OrvexMainDisplaySystemDepthBuffer()
{
    OrvexDisplaySurfaceBase* surface = OrvexMainDisplaySurface();
    return surface != nullptr ? surface->systemDepthBuffer : nullptr;
}

RenderSurfaceBase* OrvexMainDisplayRenderingColorBuffer()
{
    OrvexDisplaySurfaceBase* surface = OrvexMainDisplaySurface();
    return surface != nullptr ? surface->renderingColorBuffer : nullptr;
}

RenderSurfaceBase* OrvexMainDisplayRenderingDepthBuffer()
{
    OrvexDisplaySurfaceBase* surface = OrvexMainDisplaySurface();
    return surface != nullptr ? surface->renderingDepthBuffer : nullptr;
}

int OrvexDisplayLinkIntervalForTargetFrameRate(int targetFrameRate)
{
    int rate = targetFrameRate;
    if (rate <= 0)
        rate = 30;
    else if (rate > 60)
        rate = 60;
    return static_cast<int>(60.0 / static_cast<double>(rate));
}

int OrvexDisplayLinkIntervalForFramerateChange(int rate)
{
    if (rate <= 1)
        return 1;
    const int interval = static_cast<int>(60.0 / static_cast<double>(rate));
    return interval < 1 ? 1 : interval;
}
