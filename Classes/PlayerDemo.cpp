#include "Classes/PlayerDemo.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Classes/DemoRun.h"
#include "Classes/HeadlessPlayer.h"
#include "Classes/Orvex/CameraCapture.h"
#include "Platform/ChildProcess.h"
#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Player/Screenshot.h"
#include "tools/Demo/DemoApp.h"  // the app folder's file names only

namespace
{
const char* const kDemoScreenshotName = "demo.png";
// The camera view's: taken once the model has played on the found-again
// card for this many frames; the card's object in the scene; the frames the
// run may take (the card's pass, the download and the wait for the kit
// within them, at most 1 s each).
const char* const kCameraViewScreenshotName = "camera-view.png";
constexpr int kCameraViewShownFrames = 30;
const char* const kCameraViewCardName = "ToyCard";
constexpr uint64_t kCameraViewFrameLimit = 3000;
// A frame whose display link does not fire within this many seconds of the
// loop's clock (the engine paused, say) ends without it, so that the demo's
// frame limit still applies.
const double kDemoFrameWaitSeconds = 0.5;

int g_DemoStatus = 1;

// The frame number the demo's camera is held on: its frames then all show
// one picture (a camera with frames, the demo app's own, shows that frame of
// its folder; the synthetic one blue the column, green the row, red this
// number), so the screenshot is the same every run while the frames keep
// coming.
const int64_t kDemoCameraFrameNumber = 96;

// The camera image the demo's model is drawn over: a web-cam texture playing
// the phone's back camera (the stand-in's, given one when the platform lists
// none); the player's video step takes each frame over.
class DemoCamera
{
public:
    DemoCamera()
    {
        using namespace orvex::media;
        if (VideoCaptureDevices().empty())
        {
            m_OwnDevice = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
            SetVideoCaptureDevices({m_OwnDevice});
        }
        VideoCaptureDevices().front()->SetHeldFrameNumber(kDemoCameraFrameNumber);
        m_Texture = CreateWebCamTexture("", 640, 480, 30);
        if (m_Texture != nullptr)
            m_Texture->Play();
    }
    ~DemoCamera()
    {
        // The capture stops with the texture.
        if (m_Texture != nullptr)
            DestroySingleObject(m_Texture);
        if (!orvex::media::VideoCaptureDevices().empty())
            orvex::media::VideoCaptureDevices().front()->SetHeldFrameNumber(-1);
        if (m_OwnDevice != nullptr)
            orvex::media::SetVideoCaptureDevices({});
    }
    DemoCamera(const DemoCamera&) = delete;
    DemoCamera& operator=(const DemoCamera&) = delete;

    // Whether a frame has been taken over: its first sizes the texture.
    bool HasFrame() const { return m_Texture != nullptr && m_Texture->IsCapturing() && m_Texture->GetBufferWidth() > 0; }
    Texture& GetTexture() { return *m_Texture; }

private:
    std::shared_ptr<orvex::media::CaptureDevice> m_OwnDevice;
    WebCamTexture* m_Texture = nullptr;
};

bool DemoAppPresent(const std::filesystem::path& folder)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(folder / "Data" / "mainData", ignored) &&
           std::filesystem::is_regular_file(folder / orvex::demo::kDemoContentFile, ignored);
}

// The demo's programs, installed beside the player.
const char* const kMakeDemoAppProgram = "../tools/make-demo-app";
const char* const kContentServerProgram = "../tools/demo-content-server";
// How long the content server may take to say where it serves.
const double kContentServerStartSeconds = 10.0;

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

// The content server's line: "serving <bytes> bytes of content (CRC <hex>)
// at <address>"; false for anything else.
bool ReadServedContent(const std::string& line, orvex::demo::DemoOptions& options)
{
    unsigned long long bytes = 0;
    unsigned crc = 0;
    char url[512];
    if (std::sscanf(line.c_str(), "serving %llu bytes of content (CRC %8x) at %511s", &bytes, &crc, url) != 3)
        return false;
    const std::string address = url;
    const std::string path = std::string("/") + orvex::demo::kDemoContentFile;
    if (address.size() <= path.size() || address.compare(address.size() - path.size(), path.size(), path) != 0)
        return false;
    options.contentURL = address;
    options.checkedContentURL = address.substr(0, address.size() - path.size()) + "/checked" + path;
    options.contentBytes = bytes;
    options.contentCRC = crc;
    return true;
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

void FlushDemoOutput()
{
    std::cout.flush();
    std::fflush(stdout);
}

// What both demo runs share: the screenshot into the Documents folder, the
// frame (paced at the display's rate), the check that the phone's camera
// has frames, and the content server.
struct DemoSession
{
    explicit DemoSession(const char* screenshotName)
        : screenshot(std::filesystem::path(GetDocumentsPath()) / screenshotName), name(screenshotName)
    {
        // A file left by an earlier run must not pass for this run's.
        std::error_code ignored;
        std::filesystem::remove(screenshot, ignored);
    }

    orvex::ui::RunLoop& loop = orvex::ui::RunLoop::Main();
    const std::filesystem::path screenshot;
    const char* const name;
    bool screenshotRequested = false, screenshotTaken = false;
    // Frames come at most at the display's rate, also with a fixed-step
    // loop (whose ticks come as fast as the loop turns): the download is
    // paced in real time, and the frame limit must outlast it.
    std::chrono::steady_clock::time_point nextFrame = std::chrono::steady_clock::now();
    ChildProgram server;

    void RequestScreenshotNow()
    {
        RequestScreenshot(name, 1);
        screenshotRequested = true;
    }
    void NoteScreenshot()
    {
        if (!screenshotRequested || screenshotTaken || IsScreenshotPending())
            return;
        WaitForScreenshotWriter();
        screenshotTaken = true;
        std::error_code error;
        const auto size = std::filesystem::file_size(screenshot, error);
        if (!error && size > 0)
            std::cout << "screenshot saved to " << screenshot.string() << " (" << size << " bytes)\n";
    }
    // Whether the screenshot was written; a request no frame took is
    // cancelled rather than left to the quit.
    bool ScreenshotSaved()
    {
        NoteScreenshot();
        std::error_code error;
        if (screenshotTaken && std::filesystem::file_size(screenshot, error) > 0 && !error)
            return true;
        RequestScreenshot("", 1);
        return false;
    }
    bool Frame()
    {
        std::this_thread::sleep_until(nextFrame);
        nextFrame = std::chrono::steady_clock::now() + std::chrono::microseconds(1000000 / 60);
        const uint64_t ticks = loop.GetDisplayLinkTickCount();
        const double start = loop.Now();
        while (loop.GetDisplayLinkTickCount() == ticks && loop.Now() - start < kDemoFrameWaitSeconds)
            if (!loop.RunOnce())
                return false;
        NoteScreenshot();
        FlushDemoOutput();
        return true;
    }
    // A phone whose settings name a camera that has no frames has no camera
    // to show: said, rather than standing in a synthetic one.
    bool CameraHasFrames()
    {
        const std::string& framesFolder = orvex::ui::GetDeviceSettings().backCameraFrames;
        if (framesFolder.empty() || !orvex::media::VideoCaptureDevices().empty())
            return true;
        std::cout << "demo failed: the back camera has no frames in " << framesFolder << "\n";
        FlushDemoOutput();
        return false;
    }
    // The content comes from a server program of its own, paced (a pause
    // of pieceDelay ms after each piece) as a network would send it, so that
    // the download spans frames and the stream is ready before the last byte.
    bool StartServer(const std::string& appFolder, orvex::demo::DemoOptions& options, const char* pieceDelay)
    {
        const std::string serverProgram = ProgramBesideThisOne(kContentServerProgram);
        std::string served;
        if (serverProgram.empty() || !server.Start(serverProgram, {appFolder, "--piece-delay", pieceDelay}) ||
            !server.ReadLine(served, kContentServerStartSeconds) || !ReadServedContent(served, options))
        {
            std::cout << "demo failed: the content server " << serverProgram << " did not start\n";
            FlushDemoOutput();
            return false;
        }
        std::cout << served << "\n";
        return true;
    }
};

int RunDemoInMainLoop(const std::string& appFolder, uint64_t frameLimit)
{
    DemoSession session(kDemoScreenshotName);
    const auto frame = [&session] { return session.Frame(); };
    if (!session.CameraHasFrames())
        return 1;
    // The camera's first frame before the demo's: its image is behind the
    // scene from the start.
    DemoCamera camera;
    const uint64_t limit = frameLimit != 0 ? frameLimit : UINT64_MAX;
    uint64_t cameraFrames = 0;
    for (; cameraFrames < 600 && cameraFrames < limit && !camera.HasFrame(); ++cameraFrames)
        if (!frame())
            return 1;
    if (!camera.HasFrame())
    {
        if (cameraFrames >= limit)
            std::cout << "demo stopped at its limit of " << frameLimit << " frames: no frame came from the camera\n";
        else
            std::cout << "demo failed: no frame came from the camera\n";
        FlushDemoOutput();
        return 1;
    }
    // These frames present like the demo's own but are not among the frames
    // it counts: told, so that the frames presented can be accounted for.
    std::cout << "camera image after " << cameraFrames << " frames\n";
    // A slow network: the download takes a few seconds of frames.
    orvex::demo::DemoOptions options;
    if (!session.StartServer(appFolder, options, "40"))
        return 1;
    // The frames the camera took count against the limit.
    if (frameLimit != 0)
    {
        options.maximumFrames = int(std::min<uint64_t>(frameLimit - cameraFrames, INT32_MAX));
        options.frameLimitGiven = frameLimit;
    }
    options.cameraImage = &camera.GetTexture();
    // The screenshot shows the model: taken by the first frame after the
    // request, while the model is in the scene.
    options.whileModelShows = [&](const orvex::demo::DemoFrame& runFrame) {
        session.RequestScreenshotNow();
        for (int i = 0; i < 30 && !session.screenshotTaken; ++i)
            if (!runFrame())
                return false;
        return session.screenshotTaken;
    };
    int status = orvex::demo::RunDemo(options, frame, std::cout);
    if (!session.ScreenshotSaved())
    {
        // A demo that stopped early has said why already.
        if (status == 0)
            std::cout << "demo failed: no screenshot was saved to " << session.screenshot.string() << "\n";
        status = 1;
    }
    FlushDemoOutput();
    return status;
}

// The content's model on the card: an instance (not the bundle's prefab)
// under the card's object, active, its Animation playing a clip.
bool ModelAnimatingOnCard(InstanceID& shown)
{
    std::vector<Object*> animations;
    FindObjectsOfType(Animation::kClassID, &animations);
    for (Object* object : animations)
    {
        Animation& animation = static_cast<Animation&>(*object);
        GameObject* owner = animation.GetGameObjectPtr();
        if (animation.IsPersistent() || owner == nullptr || !owner->IsActive())
            continue;
        const Transform* parent = owner->GetTransformComponent() != nullptr ? owner->GetTransformComponent()->GetParent() : nullptr;
        if (parent == nullptr || parent->GetGameObjectPtr() == nullptr ||
            std::string(parent->GetGameObject().GetName()) != kCameraViewCardName)
            continue;
        for (AnimationState* state : animation.GetStates())
            if (state != nullptr && state->IsEnabled())
            {
                shown = owner->GetInstanceID();
                return true;
            }
    }
    return false;
}

// The camera view's run: the app's first scene does the work (the kit
// started by its AR camera, the content script downloading the bundle when
// the card is found and attaching the model). The run answers the app's
// content host with the content server's address, turns frames until the
// card was found, lost and found again and the model has played on it for
// kCameraViewShownFrames frames since, saves a screenshot there and reports
// what the recorder beside the content script heard.
int RunCameraViewInMainLoop(const std::string& appFolder, uint64_t frameLimit)
{
    DemoSession session(kCameraViewScreenshotName);
    if (!session.CameraHasFrames())
        return 1;
    // A quicker one: the bundle is in within the card's first stay in view,
    // which is half a second of frames.
    orvex::demo::DemoOptions options;
    if (!session.StartServer(appFolder, options, "4"))
        return 1;
    unsigned port = 0;
    if (std::sscanf(options.contentURL.c_str(), "http://127.0.0.1:%u/", &port) != 1 || port == 0 || port > 65535 ||
        !orvex::net::SetHostConnectTarget(orvex::demo::kDemoContentHost, "127.0.0.1", uint16_t(port)))
    {
        std::cout << "demo failed: the content server's address " << options.contentURL << " is not a loopback one\n";
        return 1;
    }
    const uint64_t limit = frameLimit != 0 ? frameLimit : kCameraViewFrameLimit;
    const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
    size_t reported = 0;
    std::vector<InstanceID> models;
    int shownFrames = 0;
    uint64_t frames = 0;
    int status = 1;
    for (; frames < limit; ++frames)
    {
        if (!session.Frame())
            break;
        for (; reported < events.size(); ++reported)
            std::cout << "event: " << events[reported].trackable << (events[reported].found ? " found" : " lost")
                      << " at frame " << events[reported].frame << " (" << std::fixed << std::setprecision(2)
                      << events[reported].time << " s)\n"
                      << std::defaultfloat;
        InstanceID shown = 0;
        const bool animating = ModelAnimatingOnCard(shown);
        if (animating && std::find(models.begin(), models.end(), shown) == models.end())
        {
            models.push_back(shown);
            std::cout << "model attached to " << kCameraViewCardName << " and animating at frame " << frames << "\n";
        }
        // Found, lost and found again: the model shows again (no second one).
        const bool foundAgain = events.size() >= 3 && events.back().found;
        shownFrames = foundAgain && animating ? shownFrames + 1 : 0;
        if (shownFrames == kCameraViewShownFrames && !session.screenshotRequested)
            session.RequestScreenshotNow();
        if (session.screenshotTaken)
        {
            status = 0;
            break;
        }
    }
    if (status != 0)
        std::cout << (frames >= limit ? "demo stopped at its limit of " + std::to_string(limit) + " frames: "
                                      : std::string("demo failed: "))
                  << "the card was not found, lost and found again with the model shown (" << events.size()
                  << " changes, " << models.size() << " models)\n";
    else if (models.size() != 1 || !session.ScreenshotSaved())
    {
        std::cout << "demo failed: " << models.size() << " models were attached, or no screenshot was saved\n";
        status = 1;
    }
    else
        std::cout << "camera view finished after " << frames + 1 << " frames: " << events.size()
                  << " found and lost changes, one model made\n";
    orvex::net::RemoveHostConnectTarget(orvex::demo::kDemoContentHost);
    FlushDemoOutput();
    return status;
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
    if (!DemoAppPresent(options.appPath))
    {
        if (!WriteDemoApp(options.appPath, options.cameraView, error))
            return false;
    }
    else
        std::printf("demo app in %s\n", options.appPath.c_str());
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
    options.resume = true;
    return true;
}

void ScheduleDemo(const std::string& appFolder, uint64_t frameLimit, bool cameraView)
{
    static const int s_DemoObserver = 0;
    // Launching queues the home page (and the resume) for the first turn;
    // the demo goes right after them.
    orvex::foundation::NotificationCenter::Default().AddObserver(
        &s_DemoObserver, orvex::ui::kApplicationDidFinishLaunchingNotification,
        [appFolder, frameLimit, cameraView](const orvex::foundation::Notification&) {
            orvex::foundation::NotificationCenter::Default().RemoveObserver(&s_DemoObserver);
            orvex::ui::RunLoop::Main().PerformAfterDelay(0, [appFolder, frameLimit, cameraView] {
                g_DemoStatus = cameraView ? RunCameraViewInMainLoop(appFolder, frameLimit)
                                          : RunDemoInMainLoop(appFolder, frameLimit);
                orvex::ui::RunLoop::Main().Stop();
            });
        });
}

int GetDemoStatus()
{
    return g_DemoStatus;
}
