#include "Classes/PlayerDemo.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Classes/ActionScript.h"
#include "Classes/DemoRun.h"
#include "Classes/SessionChecks.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/OrvexAppController.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/MainViewController.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Media/PhotoAlbum.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Compositor.h"
#include "Platform/Services/OperationQueue.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/UiDriver.h"
#include "Platform/UserDefaults.h"
#include "Classes/HeadlessPlayer.h"
#include "Classes/Orvex/CameraCapture.h"
#include "Platform/ChildProcess.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Player/Screenshot.h"
#include "Runtime/Preload/PreloadManager.h"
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
// Real seconds a fixed-step session's frame waits for the transfers in flight.
const double kFixedStepTransferWaitSeconds = 10.0;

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
    // The engine view shows the engine's presented frame (its picture is read
    // back): the screens show it under the native views, and the checks of
    // what the camera view shows look at it.
    void CapturePresentedFrames()
    {
        if (OrvexAppController* app = GetAppController())
            if (app->GetMainDisplay() != nullptr)
                if (auto* surface = static_cast<OrvexDisplaySurfaceGLES*>(app->GetMainDisplay()->GetSurface()))
                    if (surface->layer != nullptr)
                        surface->layer->SetCapturePresentedPixels(true);
    }
    // afterEachTurn (when given) runs after every turn of the loop.
    bool Frame(const std::function<void()>& afterEachTurn = nullptr)
    {
        std::this_thread::sleep_until(nextFrame);
        nextFrame = std::chrono::steady_clock::now() + std::chrono::microseconds(1000000 / 60);
        const uint64_t ticks = loop.GetDisplayLinkTickCount();
        const double start = loop.Now();
        while (loop.GetDisplayLinkTickCount() == ticks && loop.Now() - start < kDemoFrameWaitSeconds)
        {
            if (!loop.RunOnce())
                return false;
            if (afterEachTurn)
                afterEachTurn();
        }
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
            // Its one line says why when it serves nothing.
            const std::string why = served.rfind("not serving: ", 0) == 0 ? ": " + served.substr(13) : std::string();
            std::cout << "demo failed: the content server " << serverProgram << " did not start" << why << "\n";
            FlushDemoOutput();
            return false;
        }
        std::cout << served << "\n";
        return true;
    }
    // The camera view's content: the server started (a quicker one: the
    // bundle is in within the card's first stay in view, half a second of
    // frames) and the app's content host answered with its loopback address.
    bool ServeTheAppsContentHost(const std::string& appFolder)
    {
        orvex::demo::DemoOptions options;
        if (!StartServer(appFolder, options, "4"))
            return false;
        unsigned port = 0;
        if (std::sscanf(options.contentURL.c_str(), "http://127.0.0.1:%u/", &port) != 1 || port == 0 || port > 65535 ||
            !orvex::net::SetHostConnectTarget(orvex::demo::kDemoContentHost, "127.0.0.1", uint16_t(port)))
        {
            std::cout << "demo failed: the content server's address " << options.contentURL << " is not a loopback one\n";
            FlushDemoOutput();
            return false;
        }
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

// After a camera-view frame: prints the found and lost changes recorded
// since reported (at the engine's frame count), and keeps (and names) each
// model new on the card (at the run's own count of frames); true while one
// animates there.
bool NoteCameraViewFrame(size_t& reported, std::vector<InstanceID>& models, uint64_t frame)
{
    const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
    for (; reported < events.size(); ++reported)
        std::cout << "event: " << events[reported].trackable << (events[reported].found ? " found" : " lost")
                  << " at engine frame " << events[reported].frame << " (" << std::fixed << std::setprecision(2)
                  << events[reported].time << " s)\n"
                  << std::defaultfloat;
    InstanceID shown = 0;
    const bool animating = ModelAnimatingOnCard(shown);
    if (animating && std::find(models.begin(), models.end(), shown) == models.end())
    {
        models.push_back(shown);
        std::cout << "model attached to " << kCameraViewCardName << " and animating at session frame " << frame << "\n";
    }
    return animating;
}

// The engine view's last presented picture (top row first); null before one.
std::shared_ptr<const orvex::ui::Image> EngineViewPicture()
{
    OrvexView* view = GetAppOrvexView();
    return view != nullptr ? view->GetLayerContents() : nullptr;
}

// Where the scene's cameras show the card's centre in the engine view's
// picture: each active camera's (the one that draws the model among them).
std::vector<std::pair<double, double>> CardInPicture(const orvex::ui::Image& picture)
{
    std::vector<std::pair<double, double>> points;
    InstanceID shown = 0;
    if (!ModelAnimatingOnCard(shown))
        return points;
    const GameObject* model = dynamic_cast<GameObject*>(FindLoadedObject(shown));
    const Transform* card = model != nullptr && model->GetTransformComponent() != nullptr
                                ? model->GetTransformComponent()->GetParent()
                                : nullptr;
    if (card == nullptr)
        return points;
    std::vector<Object*> cameras;
    FindObjectsOfType(Camera::kClassID, &cameras);
    for (Object* object : cameras)
    {
        auto& camera = static_cast<Camera&>(*object);
        if (camera.IsPersistent() || !camera.IsActiveAndEnabled())
            continue;
        bool ok = false;
        const Vector3f at = camera.WorldToScreenPoint(card->GetPosition(), &ok);
        // Screen points count from the bottom left.
        if (ok && at.z > 0)
            points.emplace_back(double(at.x), double(picture.GetHeight()) - double(at.y));
    }
    return points;
}

// What a camera-view frame fails to show of what the demo claims: the camera
// image behind the scene, the model over the card (when asked for); empty
// when it shows all of it.
std::string MissingFromTheScreen(bool withModel)
{
    std::shared_ptr<const orvex::ui::Image> picture = EngineViewPicture();
    if (picture == nullptr || !session_checks::ShowsCameraImage(*picture))
        return "the camera image does not show";
    if (!withModel)
        return std::string();
    for (const auto& point : CardInPicture(*picture))
        if (session_checks::ShowsModelNear(*picture, point.first, point.second))
            return std::string();
    return "the model does not show over the card";
}

// The first trouble kept since seen (what the engine logged at the error or
// warning levels, a file the guarded road refused), and seen moved past all
// of it; empty when there was none.
std::string NewEngineTrouble(size_t& seen)
{
    const size_t count = session_checks::TroubleCount();
    if (seen >= count)
        return std::string();
    const std::string first = session_checks::Trouble(seen);
    seen = count;
    return first;
}

// The camera view's run: the app's first scene does the work (the kit
// started by its AR camera, the content script downloading the bundle when
// the card is found and attaching the model). The run answers the app's
// content host with the content server's address, turns frames until the
// card was found, lost and found again and the model has played on it for
// kCameraViewShownFrames frames since (over the camera image, where the
// card is), saves a screenshot there and reports what the recorder beside
// the content script heard. What the engine logs at the error or warning
// levels fails the run with its text.
int RunCameraViewInMainLoop(const std::string& appFolder, uint64_t frameLimit)
{
    DemoSession session(kCameraViewScreenshotName);
    if (!session.CameraHasFrames() || !session.ServeTheAppsContentHost(appFolder))
        return 1;
    session.CapturePresentedFrames();
    const uint64_t limit = frameLimit != 0 ? frameLimit : kCameraViewFrameLimit;
    const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
    size_t reported = 0, troubleSeen = 0;
    std::vector<InstanceID> models;
    int shownFrames = 0;
    uint64_t frames = 0;
    int status = 1;
    std::string trouble;
    for (; frames < limit; ++frames)
    {
        if (!session.Frame() || !(trouble = NewEngineTrouble(troubleSeen)).empty())
            break;
        const bool animating = NoteCameraViewFrame(reported, models, frames);
        // Found, lost and found again: the model shows again (no second one).
        const bool foundAgain = events.size() >= 3 && events.back().found;
        shownFrames = foundAgain && animating && MissingFromTheScreen(true).empty() ? shownFrames + 1 : 0;
        if (shownFrames == kCameraViewShownFrames && !session.screenshotRequested)
            session.RequestScreenshotNow();
        if (session.screenshotTaken)
        {
            status = 0;
            break;
        }
    }
    if (!trouble.empty())
        std::cout << "demo failed: " << trouble << "\n";
    else if (status != 0)
        std::cout << (frames >= limit ? "demo stopped at its limit of " + std::to_string(limit) + " frames: "
                                      : std::string("demo failed: "))
                  << "the card was not found, lost and found again with the model shown (" << events.size()
                  << " changes, " << models.size() << " models; " << MissingFromTheScreen(true) << ")\n";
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

// ---- the scripted session (--actions) ----

// Text as a JSON string (UTF-8 kept, quotes, backslashes and control bytes escaped).
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (byte < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
        else
            out += c;
    }
    return out + "\"";
}

bool IsWithin(const std::shared_ptr<orvex::ui::View>& view, const orvex::ui::View* ancestor)
{
    for (std::shared_ptr<orvex::ui::View> at = view; at != nullptr; at = at->GetSuperview())
        if (at.get() == ancestor)
            return true;
    return false;
}

bool Shown(const std::shared_ptr<orvex::ui::View>& view)
{
    return view != nullptr && !view->IsHidden() && view->GetAlpha() >= 0.01;
}

class ScriptedSession
{
public:
    ScriptedSession(const std::string& appFolder, uint64_t frameLimit, std::vector<ActionStep> steps)
        : m_App(appFolder), m_Limit(frameLimit != 0 ? frameLimit : kCameraViewFrameLimit), m_Steps(std::move(steps)),
          m_Session(kCameraViewScreenshotName)
    {
    }

    int Run()
    {
        if (!m_Session.CameraHasFrames() || !m_Session.ServeTheAppsContentHost(m_App))
            return 1;
        m_Session.CapturePresentedFrames();
        int status = 0;
        for (size_t index = 0; index < m_Steps.size() && status == 0; ++index)
        {
            const ActionStep& step = m_Steps[index];
            std::cout << "step " << index + 1 << " (line " << step.line << "): " << step.word;
            if (step.amount != 0)
                std::cout << " " << step.amount;
            if (!step.name.empty())
                std::cout << " " << step.name;
            std::cout << "\n";
            FlushDemoOutput();
            std::string failure;
            // What the engine logged while the step ran (or, for the
            // first, since the start) fails it, as does what it waited for.
            if (!Perform(step, failure) || !(failure = NewEngineTrouble(m_TroubleSeen)).empty())
            {
                std::cout << "session failed at step " << index + 1 << " (" << step.word << "): " << failure << "\n";
                status = 1;
            }
            else if (step.verb != ActionVerb::kQuit && step.verb != ActionVerb::kHeap && !SaveScreen(index + 1, step.word))
                status = 1;
        }
        orvex::net::RemoveHostConnectTarget(orvex::demo::kDemoContentHost);
        if (!WriteOutputs())
            status = 1;
        if (status == 0)
            std::cout << "session finished after " << m_Frames << " frames: every step worked\n";
        FlushDemoOutput();
        return status;
    }

private:
    std::shared_ptr<MainViewController> Home() const
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        auto navigation = window != nullptr
                              ? std::dynamic_pointer_cast<orvex::ui::NavigationController>(window->GetRootViewController())
                              : nullptr;
        return navigation != nullptr ? std::dynamic_pointer_cast<MainViewController>(navigation->GetTopViewController())
                                     : nullptr;
    }
    OrvexAppController* CameraController() const
    {
        return m_Home != nullptr ? m_Home->orvexController().get() : nullptr;
    }
    std::shared_ptr<orvex::ui::View> Tagged(int tag) const
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        return window != nullptr ? window->ViewWithTag(tag) : nullptr;
    }

    // One frame; a recorded frame is written before the next. False at the
    // frame limit or when the shell quits.
    bool Turn(std::string& failure)
    {
        if (m_Frames >= m_Limit)
        {
            failure = "stopped at the limit of " + std::to_string(m_Limit) + " frames";
            return false;
        }
        ++m_Frames;
        // The loop's clock moves on only once the recorded frame a tick took
        // is written: its snapshot shows the engine frame of its own moment.
        if (!m_Session.Frame([this] { WaitForRecordedFrame(); }))
        {
            failure = "the application quit";
            return false;
        }
        if (!(failure = NewEngineTrouble(m_TroubleSeen)).empty())
        {
            m_Troubled = true;
            return false;
        }
        orvex::net::RunMainLoopOnce(0);
        // A fixed-step run lets no frame pass while a transfer is under way
        // (the content server is on this machine), so the bundle arrives at
        // the same frame in every run. Bounded on the real clock: a transfer
        // that hangs is left to its own timeout.
        if (m_Session.loop.IsFixedStep())
        {
            orvex::net::RunMainLoopUntil([] { return !orvex::net::HasMainLoopWork(); }, kFixedStepTransferWaitSeconds);
            // Nor while a load from a bundle is under way: the background
            // loader and the budgeted integration would finish it at a frame
            // that depends on how busy the machine is.
            if (PreloadManager* preload = GetPreloadManagerPtr(); preload != nullptr && preload->HasPendingOperations())
                preload->WaitForAllOperations();
        }
        SettleBackgroundWork();
        WaitForRecordedFrame();
        Observe();
        return true;
    }
    // A fixed-step run lets the app's background work that a step started
    // (the movie's merge, the album's save) end before it looks or turns
    // on: else a step's frames, and the frames of every step after it,
    // would depend on how fast those threads ran. Bounded on the real clock.
    void SettleBackgroundWork()
    {
        if (!m_Session.loop.IsFixedStep())
            return;
        OrvexAppCamera::WaitForMergeEnd(kFixedStepTransferWaitSeconds);
        orvex::foundation::GlobalDefaultQueue().WaitUntilIdle(kFixedStepTransferWaitSeconds);
    }
    // Turns the main queue (where a frame's snapshot is taken) until the
    // recorder's frame in progress is written.
    void WaitForRecordedFrame()
    {
        // Only a recording takes frames; the warm-up, which makes the
        // recorder on its own thread, is over before one starts (both hold
        // the recording-state lock), so the recorder is read only then.
        if (!OrvexAppCamera::IsRecording())
            return;
        OrvexAppController* camera = CameraController();
        ZQCapture* capture = nullptr;
        while (camera != nullptr && (capture = camera->capture.load()) != nullptr && capture->isWriting())
        {
            orvex::net::RunMainLoopOnce(0);
            std::this_thread::yield();
        }
    }
    // Frames until done() holds; failure names what did not come.
    // A frame the engine logged trouble in ends the wait with what it logged.
    bool TurnUntil(const std::function<bool()>& done, const std::string& what, std::string& failure)
    {
        SettleBackgroundWork();
        while (!done())
            if (!Turn(failure))
            {
                if (!m_Troubled)
                    failure += ": " + what;
                return false;
            }
        return true;
    }
    bool TurnFor(double seconds, std::string& failure)
    {
        const double end = m_Session.loop.Now() + seconds;
        return TurnUntil([&] { return m_Session.loop.Now() >= end - 1e-9; }, "the time did not pass", failure);
    }
    // Prints the found and lost changes as they come, and keeps each model
    // that animated on the card.
    void Observe()
    {
        m_Animating = NoteCameraViewFrame(m_Reported, m_Models, m_Frames);
    }
    // A tap where the user's finger would land: on the view's centre, which
    // must reach the view (not one over it).
    bool TapView(const std::shared_ptr<orvex::ui::View>& view, const char* what, std::string& failure)
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        orvex::ui::UiDriver finger(window);
        orvex::ui::Point point;
        if (window == nullptr || !Shown(view) || !finger.CentreOf(view, point))
        {
            failure = std::string("the ") + what + " does not show";
            return false;
        }
        if (!IsWithin(finger.HitTest(point), view.get()))
        {
            failure = std::string("the ") + what + " is covered";
            return false;
        }
        return finger.Tap(point);
    }
    bool TargetFound(const std::string& name) const
    {
        const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (name.empty() || it->trackable == name)
                return it->found;
        return false;
    }
    std::shared_ptr<orvex::ui::View> DialogButton(size_t index) const
    {
        std::shared_ptr<orvex::ui::View> dialog = Tagged(103);
        if (dialog == nullptr || dialog->GetSubviews().empty() || dialog->GetSubviews()[0]->GetSubviews().size() <= index)
            return nullptr;
        return dialog->GetSubviews()[0]->GetSubviews()[index];
    }
    // The first-start guide, when it shows: paged through to its last page,
    // whose button closes it.
    bool CloseGuide(std::string& failure)
    {
        std::shared_ptr<orvex::ui::View> guide = Tagged(204);
        if (!Shown(guide))
            return true;
        auto* pages = guide->GetSubviews().empty() ? nullptr
                                                   : dynamic_cast<orvex::ui::ScrollView*>(guide->GetSubviews()[0].get());
        if (pages == nullptr || pages->GetSubviews().empty())
        {
            failure = "the guide has no pages";
            return false;
        }
        const std::shared_ptr<orvex::ui::View> last = pages->GetSubviews().back();
        const double width = pages->GetBounds().width;
        for (size_t page = 0; page < pages->GetSubviews().size() && width > 0 &&
                              pages->GetContentOffset().x + width <= last->GetFrame().x + 0.5;
             ++page)
            orvex::ui::UiDriver(GetAppMainWindow()).Drag(*pages, orvex::ui::Point{-width, 0});
        if (last->GetSubviews().empty() || !TapView(last->GetSubviews()[0], "guide's close button", failure))
        {
            if (failure.empty())
                failure = "the guide's last page has no button";
            return false;
        }
        return TurnUntil([&] { return !Shown(Tagged(204)); }, "the guide stayed", failure);
    }

    bool Perform(const ActionStep& step, std::string& failure)
    {
        using OrvexAppCamera::IsRecording;
        switch (step.verb)
        {
            case ActionVerb::kHome:
                return TurnUntil([&] { return (m_Home = Home()) != nullptr; }, "no home screen", failure);
            case ActionVerb::kCamera:
            {
                if (m_Home == nullptr || Home() != m_Home)
                {
                    failure = "the home screen does not show";
                    return false;
                }
                if (!TapView(m_Home->goAR(), "camera tile", failure) || !CloseGuide(failure))
                    return false;
                if (!TurnUntil([&] { return Shown(Tagged(102)); }, "no toolbar", failure))
                    return false;
                // The phone's recorder warms up once, off the main thread.
                OrvexAppCamera::WaitForWarmUp();
                std::string missing;
                return TurnUntil([&] { return (missing = MissingFromTheScreen(false)).empty(); }, missing, failure);
            }
            case ActionVerb::kFound:
                return TurnUntil([&] { return TargetFound(step.name); },
                                 step.name.empty() ? std::string("no target found") : step.name + " not found", failure);
            case ActionVerb::kDownloaded:
                return TurnUntil([] { return !AppContent::RecordedContentDownloads().empty(); }, "no bundle downloaded",
                                 failure);
            case ActionVerb::kAnimating:
            {
                // The model plays on the card, over the camera image, where the card is.
                std::string missing = "no model animating";
                return TurnUntil(
                    [&] { return m_Animating && (missing = MissingFromTheScreen(true)).empty(); }, missing, failure);
            }
            case ActionVerb::kFrames:
            {
                for (double n = 0; n < step.amount; ++n)
                    if (!Turn(failure))
                        return false;
                return true;
            }
            case ActionVerb::kWait:
                return TurnFor(step.amount, failure);
            case ActionVerb::kRecord:
            {
                if (IsRecording())
                {
                    failure = "a recording runs already";
                    return false;
                }
                std::shared_ptr<orvex::ui::View> toolbar = Tagged(102);
                if (!TapView(toolbar != nullptr ? toolbar->ViewWithTag(1013) : nullptr, "record button", failure))
                    return false;
                if (!IsRecording())
                {
                    failure = "the recording did not start";
                    return false;
                }
                return TurnFor(step.amount, failure);
            }
            case ActionVerb::kStop:
            {
                if (!IsRecording())
                {
                    failure = "no recording runs";
                    return false;
                }
                std::shared_ptr<orvex::ui::View> toolbar = Tagged(102);
                if (!TapView(toolbar != nullptr ? toolbar->ViewWithTag(1013) : nullptr, "record button", failure))
                    return false;
                return TurnUntil([&] { return Shown(Tagged(103)) && OrvexAppCamera::WaitForMergeEnd(0); },
                                 "no movie dialog", failure);
            }
            case ActionVerb::kSave:
            {
                const size_t album = orvex::media::PhotoAlbumContents().size();
                const size_t alerts = orvex::ui::AlertView::EverShown().size();
                if (!TapView(DialogButton(2), "dialog's save button", failure) ||
                    !TurnUntil([&] { return orvex::media::PhotoAlbumContents().size() > album; },
                               "the album did not get the movie", failure) ||
                    !TurnUntil([&] { return orvex::ui::AlertView::EverShown().size() > alerts; },
                               "no confirmation", failure))
                    return false;
                std::cout << "alert: " << orvex::ui::AlertView::EverShown().back()->GetMessage() << "\n";
                if (!orvex::ui::UiDriver(GetAppMainWindow()).TapAlertButton("OK"))
                {
                    failure = "the confirmation has no \"OK\"";
                    return false;
                }
                return true;
            }
            case ActionVerb::kClose:
                return TapView(DialogButton(1), "dialog's close button", failure) &&
                       TurnUntil([&] { return Tagged(103) == nullptr; }, "the dialog stayed", failure);
            case ActionVerb::kBack:
            {
                std::shared_ptr<orvex::ui::View> toolbar = Tagged(102);
                if (!TapView(toolbar != nullptr && !toolbar->GetSubviews().empty() ? toolbar->GetSubviews()[0] : nullptr,
                             "back button", failure))
                    return false;
                return TurnUntil([&] { return Home() == m_Home && m_Home != nullptr; }, "the home screen did not return",
                                 failure);
            }
            case ActionVerb::kHeap:
            {
                // The system heap's blocks in use (the engine's allocators
                // and every library draw on it) and the managed heap's size.
                const struct mallinfo2 heap = mallinfo2();
                std::cout << "heap: " << heap.uordblks + heap.hblkhd << " bytes in use, managed heap "
                          << mrt::GetHeapSize() << " bytes, at session frame " << m_Frames << "\n";
                return true;
            }
            case ActionVerb::kQuit:
                return FinishRecordingAtQuit(failure);
        }
        failure = "unknown step";
        return false;
    }

    // A quit while a recording runs finishes it as its stop would (the
    // picture-only movie completed, merged with its sound into the movie),
    // and says so; a recording that cannot be finished fails the quit.
    bool FinishRecordingAtQuit(std::string& failure)
    {
        OrvexAppController* camera = CameraController();
        if (!OrvexAppCamera::IsRecording() || camera == nullptr)
            return true;
        OrvexAppCamera::videoClick(*camera);
        if (OrvexAppCamera::IsRecording() || !OrvexAppCamera::WaitForMergeEnd(kFixedStepTransferWaitSeconds))
        {
            failure = "the recording that ran at the quit did not finish";
            return false;
        }
        const std::filesystem::path movie = std::filesystem::path(GetDocumentsPath()) / "video.mov";
        std::error_code missing;
        std::cout << "quit during a recording: the recording was stopped and "
                  << (std::filesystem::is_regular_file(movie, missing) ? "finished into " + movie.string()
                                                                       : std::string("made no movie"))
                  << "\n";
        return true;
    }

    // screens/NN-step.png in the app folder: the main window as it shows;
    // while a recording runs, also NN-step-view.png: the engine view alone,
    // as the recorder takes it (no toolbar over it).
    bool SaveScreen(size_t number, const std::string& word)
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        if (window == nullptr)
            return true;
        // The step's pictures in first: the screens load theirs through the
        // background queue, then set them on the main queue.
        orvex::foundation::GlobalDefaultQueue().WaitUntilIdle(kFixedStepTransferWaitSeconds);
        orvex::net::RunMainLoopOnce(0);
        char name[96];
        std::snprintf(name, sizeof name, "%02zu-%s", number, word.c_str());
        if (!SaveCanvas(std::string(name) + ".png", *window))
            return false;
        OrvexView* view = GetAppOrvexView();
        return !OrvexAppCamera::IsRecording() || view == nullptr || SaveCanvas(std::string(name) + "-view.png", *view);
    }
    bool SaveCanvas(const std::string& name, const orvex::ui::View& root)
    {
        const std::filesystem::path folder = std::filesystem::path(m_App) / "screens";
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        const orvex::ui::Canvas shown = orvex::ui::Composite(root, orvex::ui::Screen::Main()->GetScale());
        std::vector<uint8_t> png;
        std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
        if (made || !orvex::ui::EncodeCanvasPng(shown, png) ||
            !file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size())))
        {
            std::cout << "session failed: could not write " << (folder / name).string() << "\n";
            return false;
        }
        m_Screens.push_back((folder / name).string());
        return true;
    }

    // events.json in the app folder, and the outputs named.
    bool WriteOutputs()
    {
        std::ostringstream json;
        json << "{\n  \"events\": [";
        const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
        for (size_t i = 0; i < events.size(); ++i)
        {
            char time[32];
            std::snprintf(time, sizeof time, "%.3f", double(events[i].time));
            json << (i ? ",\n    " : "\n    ") << "{\"target\": " << JsonString(events[i].trackable)
                 << ", \"change\": \"" << (events[i].found ? "found" : "lost") << "\", \"frame\": " << events[i].frame
                 << ", \"time\": " << time << "}";
        }
        json << (events.empty() ? "],\n" : "\n  ],\n") << "  \"downloads\": [";
        const std::vector<AppContent::ContentDownload>& downloads = AppContent::RecordedContentDownloads();
        for (size_t i = 0; i < downloads.size(); ++i)
            json << (i ? ", " : "") << "{\"address\": " << JsonString(downloads[i].address)
                 << ", \"version\": " << downloads[i].version << "}";
        json << "],\n  \"models\": " << m_Models.size() << ",\n  \"alerts\": [";
        const std::vector<std::shared_ptr<orvex::ui::AlertView>>& alerts = orvex::ui::AlertView::EverShown();
        for (size_t i = 0; i < alerts.size(); ++i)
            json << (i ? ", " : "") << "{\"title\": " << JsonString(alerts[i]->GetTitle())
                 << ", \"message\": " << JsonString(alerts[i]->GetMessage()) << "}";
        json << "],\n  \"opened\": [";
        const std::vector<std::string>& opened = orvex::ui::application::OpenedURLs();
        for (size_t i = 0; i < opened.size(); ++i)
            json << (i ? ", " : "") << JsonString(opened[i]);
        json << "]\n}\n";
        const std::filesystem::path path = std::filesystem::path(m_App) / "events.json";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!(file << json.str()) || !file.flush())
        {
            std::cout << "session failed: could not write " << path.string() << "\n";
            return false;
        }
        std::cout << "events: " << path.string() << "\n";
        for (const std::string& screen : m_Screens)
            std::cout << "screen: " << screen << "\n";
        const std::filesystem::path movie = std::filesystem::path(GetDocumentsPath()) / "video.mov";
        std::error_code missing;
        if (std::filesystem::is_regular_file(movie, missing))
            std::cout << "movie: " << movie.string() << "\n";
        for (const std::string& name : orvex::media::PhotoAlbumContents())
            std::cout << "album: " << (std::filesystem::path(orvex::media::PhotoAlbumPath()) / name).string() << "\n";
        orvex::platform::UserDefaultValue list;
        if (orvex::platform::UserDefaultsGet("allVideoInfo", list))
        {
            std::cout << "allVideoInfo: [";
            for (size_t i = 0; i < list.items.size(); ++i)
                std::cout << (i ? ", " : "") << JsonString(list.items[i]);
            std::cout << "]\n";
        }
        return true;
    }

    const std::string m_App;
    const uint64_t m_Limit;
    const std::vector<ActionStep> m_Steps;
    DemoSession m_Session;
    std::shared_ptr<MainViewController> m_Home;
    uint64_t m_Frames = 0;
    size_t m_Reported = 0;
    // The engine's logged trouble already reported, and whether a frame's
    // trouble ended the step.
    size_t m_TroubleSeen = 0;
    bool m_Troubled = false;
    bool m_Animating = false;
    std::vector<InstanceID> m_Models;
    std::vector<std::string> m_Screens;
};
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
        return cameraView ? RunCameraViewInMainLoop(appFolder, frameLimit) : RunDemoInMainLoop(appFolder, frameLimit);
    });
}

void ScheduleScriptedSession(const std::string& appFolder, uint64_t frameLimit, const std::vector<ActionStep>& steps)
{
    session_checks::WatchEngineLog();
    ScheduleRun([appFolder, frameLimit, steps] { return ScriptedSession(appFolder, frameLimit, steps).Run(); });
}

int GetDemoStatus()
{
    return g_DemoStatus;
}
