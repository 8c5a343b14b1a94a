#include "Classes/PlayerDemo.h"



#include "Classes/ActionScript.h"
#include "Classes/SessionChecks.h"
#include "Classes/HeadlessPlayer.h"
#include "Platform/Folders.h"
#include "Platform/Services/UIKit.h"
#include "tools/Demo/DemoApp.h"  // the app folder's file names only
#include "Classes/PlayerDemoSession.h"

namespace
{
int g_DemoStatus = 1;

// What a folder is to the demo: none yet or empty (the demo app is written
// into it), a demo app (its main data and content bundle there), or
// something else, whose files are the user's: missing names what it lacks.
enum class DemoFolder
{
    kNewOrEmpty,
    kDemoApp,
    kOther,
};
DemoFolder ClassifyDemoFolder(const std::filesystem::path& folder, std::string& missing)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return DemoFolder::kNewOrEmpty;
    if (status.type() != std::filesystem::file_type::directory)
    {
        missing = "it is not a folder";
        return DemoFolder::kOther;
    }
    if (std::filesystem::directory_iterator(folder, error) == std::filesystem::directory_iterator() && !error)
        return DemoFolder::kNewOrEmpty;
    std::vector<std::string> absent;
    for (const char* part : {"Data/mainData", orvex::demo::kDemoContentFile})
    {
        const std::filesystem::file_type type = std::filesystem::symlink_status(folder / part, error).type();
        if (type == std::filesystem::file_type::not_found)
            absent.push_back(std::string("no ") + part);
        else if (!std::filesystem::is_regular_file(folder / part, error))
            absent.push_back(std::string(part) + " is not a regular file");
    }
    if (absent.empty())
        return DemoFolder::kDemoApp;
    missing = (absent[0].rfind("no ", 0) == 0 ? "it has " : "") + absent[0] +
              (absent.size() > 1 ? (absent[1].rfind("no ", 0) == 0 ? " and " : ", ") + absent[1] : std::string());
    return DemoFolder::kOther;
}

// The demo's programs, installed beside the player.
const char* const kMakeDemoAppProgram = "../tools/make-demo-app";

// Writing the app needs an object model that is brought up and taken down
// again, which the engine's own start-up cannot follow in the same process:
// make-demo-app writes it (and says so).
bool WriteDemoApp(const std::string& folder, bool cameraView, std::string& error)
{
    const std::string program = ProgramBesideThisOne(kMakeDemoAppProgram);
    std::vector<std::string> arguments;
    if (cameraView)
        arguments.push_back("--camera-view");
    arguments.push_back(folder);
    const int status = program.empty() ? -1 : RunProgram(program, arguments);
    if (status == 0)
        return true;
    error = status < 0 ? "could not run " + program + " to write the demo app to " + folder
                       : "could not write the demo app to " + folder;
    return false;
}

std::string MakeTemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvex-demo-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return std::string();
    return buffer.data();
}
}

bool PrepareDemo(HeadlessPlayerOptions& options, std::string& error)
{
    if (options.appPath.empty())
    {
        options.appPath = MakeTemporaryFolder();
        if (options.appPath.empty())
        {
            error = "could not make a folder for the demo app";
            return false;
        }
        MakeAppPathAbsolute(options);  // TMPDIR may be relative
    }
    std::string missing;
    switch (ClassifyDemoFolder(options.appPath, missing))
    {
        case DemoFolder::kNewOrEmpty:
            if (!WriteDemoApp(options.appPath, options.cameraView, error))
                return false;
            break;
        case DemoFolder::kDemoApp:
            std::printf("demo app in %s\n", options.appPath.c_str());
            break;
        case DemoFolder::kOther:
            // A folder with files of its own is the user's: nothing is written into it.
            error = options.appPath + " is not a demo app (" + missing +
                    ") and not empty: the demo writes its app only into a new or empty folder";
            return false;
    }
    std::fflush(stdout);

    const char* documents = std::getenv("ORVEX_DOCUMENTS_PATH");
    const std::string documentsFolder = documents != nullptr && *documents != '\0'
                                            ? std::string(documents)
                                            : (std::filesystem::path(options.appPath) / "Documents").string();
    std::error_code made;
    std::filesystem::create_directories(documentsFolder, made);
    if (made)
    {
        error = "could not make the Documents folder " + documentsFolder + ": " + made.message();
        return false;
    }
    SetDocumentsPath(documentsFolder.c_str());
    // A scripted session resumes the engine as the user does: by opening
    // the camera view. Its user defaults and album are the app's own (in
    // APP's Library, as on the phone), so that a run neither reads an
    // earlier one's nor writes outside the app folder.
    options.resume = options.actionsPath.empty();
    if (!options.actionsPath.empty())
    {
        static std::string library;
        library = (std::filesystem::path(options.appPath) / "Library").string();
        SetLibraryPath(library.c_str());
    }
    return true;
}

namespace
{
// Launching queues the home page (and the resume) for the first turn; the
// run goes right after them, then the loop stops and the application ends.
void ScheduleRun(std::function<int()> run)
{
    static const int s_DemoObserver = 0;
    orvex::foundation::NotificationCenter::Default().AddObserver(
        &s_DemoObserver, orvex::ui::kApplicationDidFinishLaunchingNotification,
        [run](const orvex::foundation::Notification&) {
            orvex::foundation::NotificationCenter::Default().RemoveObserver(&s_DemoObserver);
            orvex::ui::RunLoop::Main().PerformAfterDelay(0, [run] {
                g_DemoStatus = run();
                orvex::ui::RunLoop::Main().Stop();
            });
        });
}
}

void ScheduleDemo(const std::string& appFolder, uint64_t frameLimit, bool cameraView)
{
    // From the start: what the engine logs while it loads counts too.
    if (cameraView)
        session_checks::WatchEngineLog();
    ScheduleRun([appFolder, frameLimit, cameraView] {
        return cameraView ? player_demo::RunCameraViewInMainLoop(appFolder, frameLimit) : player_demo::RunDemoInMainLoop(appFolder, frameLimit);
    });
}

void ScheduleScriptedSession(const std::string& appFolder, uint64_t frameLimit, const std::vector<ActionStep>& steps)
{
    session_checks::WatchEngineLog();
    ScheduleRun([appFolder, frameLimit, steps] { return player_demo::RunScriptedSession(appFolder, frameLimit, steps); });
}

int GetDemoStatus()
{
    return g_DemoStatus;
}
