#include "Classes/PlayerDemoSession.h"


#include <iostream>

#include "Platform/Net/URLConnection.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "tools/Demo/DemoApp.h"  // the app folder's file names only

namespace player_demo
{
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
}
