#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ChildProcess.h"

struct ActionStep;
typedef int32_t InstanceID;
namespace orvex::ui
{
class RunLoop;
}
namespace orvex::demo
{
struct DemoOptions;
}

// The player's three demo runs (--demo, --camera-view, --actions), each in a
// file of its own over this shared part: the run loop's paced frame, the
// screenshot, the content server and the checks of what the camera view
// shows. Linked into the player program only.
namespace player_demo
{
// The camera view's: taken once the model has played on the found-again
// card for this many frames; the card's object in the scene; the frames the
// run may take (the card's pass, the download and the wait for the kit
// within them, at most 1 s each).
const char* const kCameraViewScreenshotName = "camera-view.png";
constexpr int kCameraViewShownFrames = 30;
const char* const kCameraViewCardName = "ToyCard";
constexpr uint64_t kCameraViewFrameLimit = 3000;
// Real seconds a fixed-step session's frame waits for the transfers in flight.
const double kFixedStepTransferWaitSeconds = 10.0;

void FlushDemoOutput();

// What both demo runs share: the screenshot into the Documents folder, the
// frame (paced at the display's rate), the check that the phone's camera
// has frames, and the content server.
struct DemoSession
{
    explicit DemoSession(const char* screenshotName);

    orvex::ui::RunLoop& loop;
    const std::filesystem::path screenshot;
    const char* const name;
    bool screenshotRequested = false, screenshotTaken = false;
    // Frames come at most at the display's rate, also with a fixed-step
    // loop (whose ticks come as fast as the loop turns): the download is
    // paced in real time, and the frame limit must outlast it.
    std::chrono::steady_clock::time_point nextFrame = std::chrono::steady_clock::now();
    ChildProgram server;

    void RequestScreenshotNow();
    void NoteScreenshot();
    // Whether the screenshot was written; a request no frame took is
    // cancelled rather than left to the quit.
    bool ScreenshotSaved();
    // The engine view shows the engine's presented frame (its picture is read
    // back): the screens show it under the native views, and the checks of
    // what the camera view shows look at it.
    void CapturePresentedFrames();
    // afterEachTurn (when given) runs after every turn of the loop.
    bool Frame(const std::function<void()>& afterEachTurn = nullptr);
    // A phone whose settings name a camera that has no frames has no camera
    // to show: said, rather than standing in a synthetic one.
    bool CameraHasFrames();
    // The content comes from a server program of its own, paced (a pause
    // of pieceDelay ms after each piece) as a network would send it, so that
    // the download spans frames and the stream is ready before the last byte.
    bool StartServer(const std::string& appFolder, orvex::demo::DemoOptions& options, const char* pieceDelay);
    // The camera view's content: the server started (a quicker one: the
    // bundle is in within the card's first stay in view, half a second of
    // frames) and the app's content host answered with its loopback address.
    bool ServeTheAppsContentHost(const std::string& appFolder);
};

// After a camera-view frame: prints the found and lost changes recorded
// since reported (at the engine's frame count), and keeps (and names) each
// model new on the card (at the run's own count of frames); true while one
// animates there.
bool NoteCameraViewFrame(size_t& reported, std::vector<InstanceID>& models, uint64_t frame);
// What a camera-view frame fails to show of what the demo claims: the camera
// image behind the scene, the model over the card (when asked for); empty
// when it shows all of it.
std::string MissingFromTheScreen(bool withModel);
// The first trouble kept since seen (what the engine logged at the error or
// warning levels, a file the guarded road refused), and seen moved past all
// of it; empty when there was none.
std::string NewEngineTrouble(size_t& seen);

// The runs, each ending with its status (0 when it worked).
int RunDemoInMainLoop(const std::string& appFolder, uint64_t frameLimit);
int RunCameraViewInMainLoop(const std::string& appFolder, uint64_t frameLimit);
int RunScriptedSession(const std::string& appFolder, uint64_t frameLimit, const std::vector<ActionStep>& steps);
}
