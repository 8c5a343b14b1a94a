#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Classes/ActionScript.h"
#include "Classes/HeadlessPlayer.h"
#include "Classes/PlayerDemo.h"
#include "Classes/PlayerVersion.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/OrvexInterface.h"
#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Screenshot.h"
#include "Runtime/Threads/Thread.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"

namespace
{
// The start of the program's constant data, as the runtime's module list logs it.
const char kProgramConstantData[] = "orvex";
}

int main(int argc, char** argv)
{
    HeadlessPlayerOptions options;
    std::string error;
    if (!ParseHeadlessPlayerOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "orvex-player: %s\n", error.c_str());
        std::fprintf(stderr, "usage: orvex-player [--frames N] [--resume] [--fixed-step] [--version] [--demo [--camera-view]] "
                             "[--actions FILE] [--write-frames DIR] [--audio-wav FILE] [APP [engine arguments...]]\n");
        return 2;
    }
    MakeAppPathAbsolute(options);
    std::vector<ActionStep> steps;
    if (!options.actionsPath.empty() && !LoadActionScript(options.actionsPath, steps, error))
    {
        std::fprintf(stderr, "orvex-player: %s\n", error.c_str());
        return 2;
    }
    if (options.demo && !options.version && !PrepareDemo(options, error))
    {
        std::fprintf(stderr, "orvex-player: %s\n", error.c_str());
        return 1;
    }
    if (options.version || options.appPath.empty())
    {
        std::printf("%s\n", GetPlayerVersionLine().c_str());
        if (options.appPath.empty())
            std::printf("no application to run\n");
        std::fflush(stdout);
        return 0;
    }
    if (!ApplyHeadlessPlayerOptions(options, error))
    {
        std::fprintf(stderr, "orvex-player: %s\n", error.c_str());
        return 1;
    }
    if (options.demo && !steps.empty())
        ScheduleScriptedSession(options.appPath, options.frames, steps);
    else if (options.demo)
        ScheduleDemo(options.appPath, options.frames, options.cameraView);
    std::vector<char*> engineArgv;
    for (std::string& argument : options.engineArguments)
        engineArgv.push_back(argument.data());
    engineArgv.push_back(nullptr);
    const int engineArgc = static_cast<int>(engineArgv.size()) - 1;

    // The platform's autorelease pool has no counterpart here: objects are
    // reference counted where they are held.
    // The collector first, on the main thread: every later thread registers with it.
    InitializeScriptingCollector();
    InitShellEnvironment();
    OrvexParseCommandLine(engineArgc, engineArgv.data());
    // The engine's web requests go through the shell's URL connections.
    OrvexRegisterWebRequestFunctions();
    AddInternalCallRegistration(&RegisterPlayerInternalCalls);
    AddInternalCallRegistration(&RegisterRuntimeBindings);
    AddInternalCallRegistration(&RegisterShellBindings);
    RegisterOrvexEngineImage();
    // The kit's "Vesprin.dll" and the application's "App.dll".
    RegisterAppImage();
    InitializeScriptingRuntime();
    orvex::ui::SystemLog("-> registered mono modules %p\n", static_cast<const void*>(kProgramConstantData));
    _gyroscopeEnabled = false;
    std::signal(SIGPIPE, SIG_IGN);
    const int status =
        orvex::ui::ApplicationMain(engineArgc, engineArgv.data(), nullptr, GetOrvexControllerClassName());
    // The last written frame is stored before the process ends, and the
    // threads that answered the kit's camera-access requests are joined.
    WaitForScreenshotWriter();
    orvex::media::WaitForCameraAccessAnswers();
    // The engine's threads ended with its clean-up; the graphics driver's end
    // with the display. Nothing but the main thread runs into the exit.
    OrvexReleaseRenderingContexts();
    orvex::gfx::TerminateEGLDisplay();
    char names[512];
    if (const int left = Thread::CountOtherThreadsOfProcess(names, sizeof(names)))
        std::fprintf(stderr, "orvex-player: %d threads still running at exit: %s\n", left, names);
    return options.demo && status == 0 ? GetDemoStatus() : status;
}
