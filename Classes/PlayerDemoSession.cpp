/*
 * Drives the engine one display frame at a time on the main run loop and judges from the scene's
 * objects and the presented picture whether the model shows on the card. A session starts the
 * content server, reads the line it prints into the demo's options and, for the camera view,
 * points the app's content host at that server. A screenshot is requested once, noted at the end
 * of a later frame and finally checked on disk. The free functions at the end keep their progress
 * in variables the caller owns, so a run must pass the same ones on every frame.
 */
#include "Classes/PlayerDemoSession.h"


#include <iostream>

#include "Classes/DemoRun.h"
#include "Classes/SessionChecks.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "Runtime/Player/Screenshot.h"
#include "tools/Demo/DemoApp.h"  // the app folder's file names only

namespace player_demo
{
namespace
{
// A frame whose display link does not fire within this many seconds of the
// loop's clock (the engine paused, say) ends without it, so that the demo's
// frame limit still applies.
const double kDemoFrameWaitSeconds = 0.5;

// The demo's programs, installed beside the player.
const char* const kContentServerProgram = "../tools/demo-content-server";
// How long the content server may take to say where it serves.
const double kContentServerStartSeconds = 10.0;

// The content server's line: "serving <bytes> bytes of content (CRC <hex>)
// at <address>"; false for anything else.
bool ReadServedContent(const std::string& line, orvex::demo::DemoOptions& options)
{
    unsigned long long bytes = 0;
    unsigned crc = 0;
    char url[512];
    // The 511 leaves room in the buffer for the terminating zero, and eight hex digits are the
    // most a 32-bit CRC needs. All three values must be read for the line to count.
    if (std::sscanf(line.c_str(), "serving %llu bytes of content (CRC %8x) at %511s", &bytes, &crc, url) != 3)
        return false;
    const std::string address = url;
    const std::string path = std::string("/") + orvex::demo::kDemoContentFile;
    // The address must end in the content file's path with something before it, which also keeps
    // the subtraction from wrapping. The options are written only after this, so a refused line
    // leaves them untouched.
    if (address.size() <= path.size() || address.compare(address.size() - path.size(), path.size(), path) != 0)
        return false;
    options.contentURL = address;
    // Puts "/checked" before the file's path: base/file becomes base/checked/file.
    options.checkedContentURL = address.substr(0, address.size() - path.size()) + "/checked" + path;
    options.contentBytes = bytes;
    options.contentCRC = crc;
    return true;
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
        // Only the direct parent counts: a model placed deeper under the card is not recognised.
        const Transform* parent = owner->GetTransformComponent() != nullptr ? owner->GetTransformComponent()->GetParent() : nullptr;
        if (parent == nullptr || parent->GetGameObjectPtr() == nullptr ||
            std::string(parent->GetGameObject().GetName()) != kCameraViewCardName)
            continue;
        // One enabled state is enough. The caller's ID is set only when the result is true.
        for (AnimationState* state : animation.GetStates())
            if (state != nullptr && state->IsEnabled())
            {
                shown = owner->GetInstanceID();
                return true;
            }
    }
    return false;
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
    // The card is reached through the model's parent, so there are no points while no model is
    // animating on it.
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
        // A positive z keeps only points in front of the camera. The picture's rows count from the
        // top, so y is flipped: with a height of 1000, a y of 300 becomes row 700.
        const Vector3f at = camera.WorldToScreenPoint(card->GetPosition(), &ok);
        // Screen points count from the bottom left.
        if (ok && at.z > 0)
            points.emplace_back(double(at.x), double(picture.GetHeight()) - double(at.y));
    }
    return points;
}
}

void FlushDemoOutput()
{
    std::cout.flush();
    std::fflush(stdout);
}

DemoSession::DemoSession(const char* screenshotName)
    : loop(orvex::ui::RunLoop::Main()), screenshot(std::filesystem::path(GetDocumentsPath()) / screenshotName),
      name(screenshotName)
{
    // A file left by an earlier run must not pass for this run's.
    std::error_code ignored;
    std::filesystem::remove(screenshot, ignored);
}

void DemoSession::RequestScreenshotNow()
{
    // Takes the bare name, while the later checks look for that name in the documents folder. The
    // taken flag is never reset here, so a session notes one screenshot only.
    RequestScreenshot(name, 1);
    screenshotRequested = true;
}

void DemoSession::NoteScreenshot()
{
    // Runs at the end of every completed frame, so it must do nothing before a request, while one
    // is pending, or once it has been noted.
    if (!screenshotRequested || screenshotTaken || IsScreenshotPending())
        return;
    // The file's size means something only when the writer has finished. The flag then says that
    // the request was dealt with, not that a file exists, which is why ScreenshotSaved looks at
    // the file itself.
    WaitForScreenshotWriter();
    screenshotTaken = true;
    std::error_code error;
    const auto size = std::filesystem::file_size(screenshot, error);
    if (!error && size > 0)
        std::cout << "screenshot saved to " << screenshot.string() << " (" << size << " bytes)\n";
}

bool DemoSession::ScreenshotSaved()
{
    NoteScreenshot();
    std::error_code error;
    // On failure file_size returns the largest possible value, which would pass as more than zero,
    // so the error has to be tested after it.
    if (screenshotTaken && std::filesystem::file_size(screenshot, error) > 0 && !error)
        return true;
    RequestScreenshot("", 1);
    return false;
}

void DemoSession::CapturePresentedFrames()
{
    if (OrvexAppController* app = GetAppController())
        if (app->GetMainDisplay() != nullptr)
            if (auto* surface = static_cast<OrvexDisplaySurfaceGLES*>(app->GetMainDisplay()->GetSurface()))
                if (surface->layer != nullptr)
                    surface->layer->SetCapturePresentedPixels(true);
}

bool DemoSession::Frame(const std::function<void()>& afterEachTurn)
{
    std::this_thread::sleep_until(nextFrame);
    // Counted from the moment of waking, not from the previous deadline, so a slow frame is not
    // followed by a burst of short ones. The step is 16666 microseconds.
    nextFrame = std::chrono::steady_clock::now() + std::chrono::microseconds(1000000 / 60);
    const uint64_t ticks = loop.GetDisplayLinkTickCount();
    const double start = loop.Now();
    // One frame may take several turns of the loop; it ends when the display link's count moves.
    // Running out of time still returns true, so callers count that as a frame as well.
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

bool DemoSession::CameraHasFrames()
{
    const std::string& framesFolder = orvex::ui::GetDeviceSettings().backCameraFrames;
    // Fails only when a frames folder is set and yet no capture device is listed; without a folder
    // the run goes on.
    if (framesFolder.empty() || !orvex::media::VideoCaptureDevices().empty())
        return true;
    std::cout << "demo failed: the back camera has no frames in " << framesFolder << "\n";
    FlushDemoOutput();
    return false;
}

bool DemoSession::StartServer(const std::string& appFolder, orvex::demo::DemoOptions& options, const char* pieceDelay)
{
    const std::string serverProgram = ProgramBesideThisOne(kContentServerProgram);
    std::string served;
    if (serverProgram.empty() || !server.Start(serverProgram, {appFolder, "--piece-delay", pieceDelay}) ||
        !server.ReadLine(served, kContentServerStartSeconds) || !ReadServedContent(served, options))
    {
        // Its one line says why when it serves nothing.
        const std::string why = served.rfind("not serving: ", 0) == 0 ? ": " + served.substr(13) : std::string();
        // The prefix "not serving: " is 13 characters long, so only the reason after it is
        // printed; a line that does not start with it adds nothing.
        std::cout << "demo failed: the content server " << serverProgram << " did not start" << why << "\n";
        FlushDemoOutput();
        return false;
    }
    std::cout << served << "\n";
    return true;
}

bool DemoSession::ServeTheAppsContentHost(const std::string& appFolder)
{
    orvex::demo::DemoOptions options;
    if (!StartServer(appFolder, options, "4"))
        return false;
    unsigned port = 0;
    // The port is checked before it is narrowed to 16 bits, where 65536 would turn into 0. The
    // target set here outlasts this call; the camera view's run removes it at its end.
    if (std::sscanf(options.contentURL.c_str(), "http://127.0.0.1:%u/", &port) != 1 || port == 0 || port > 65535 ||
        !orvex::net::SetHostConnectTarget(orvex::demo::kDemoContentHost, "127.0.0.1", uint16_t(port)))
    {
        std::cout << "demo failed: the content server's address " << options.contentURL << " is not a loopback one\n";
        FlushDemoOutput();
        return false;
    }
    return true;
}

bool NoteCameraViewFrame(size_t& reported, std::vector<InstanceID>& models, uint64_t frame)
{
    const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
    // The index carries over between calls, so each event is printed once.
    for (; reported < events.size(); ++reported)
        std::cout << "event: " << events[reported].trackable << (events[reported].found ? " found" : " lost")
                  << " at engine frame " << events[reported].frame << " (" << std::fixed << std::setprecision(2)
                  << events[reported].time << " s)\n"
                  << std::defaultfloat;
    InstanceID shown = 0;
    const bool animating = ModelAnimatingOnCard(shown);
    // A model that is hidden and shown again keeps its instance ID and is not added twice. A
    // second entry therefore means a second model, which the camera view's run treats as a
    // failure.
    if (animating && std::find(models.begin(), models.end(), shown) == models.end())
    {
        models.push_back(shown);
        std::cout << "model attached to " << kCameraViewCardName << " and animating at session frame " << frame << "\n";
    }
    return animating;
}

// An empty result means nothing is missing; otherwise the text goes into the caller's failure
// message.
std::string MissingFromTheScreen(bool withModel)
{
    std::shared_ptr<const orvex::ui::Image> picture = EngineViewPicture();
    if (picture == nullptr || !session_checks::ShowsCameraImage(*picture))
        return "the camera image does not show";
    if (!withModel)
        return std::string();
    // One matching point is enough, since cameras that do not draw the model give points too. With
    // no points the model counts as missing.
    for (const auto& point : CardInPicture(*picture))
        if (session_checks::ShowsModelNear(*picture, point.first, point.second))
            return std::string();
    return "the model does not show over the card";
}

std::string NewEngineTrouble(size_t& seen)
{
    const size_t count = session_checks::TroubleCount();
    if (seen >= count)
        return std::string();
    // Only the first new entry is returned and the rest are marked as seen: with 2 seen and 5
    // recorded, entry 2 comes back and the next call starts at 5.
    const std::string first = session_checks::Trouble(seen);
    seen = count;
    return first;
}
}
