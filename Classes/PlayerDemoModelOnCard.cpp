#include "Classes/PlayerDemoSession.h"


#include <iostream>

#include "Classes/DemoRun.h"
#include "Platform/Media/Capture.h"
#include "Runtime/Video/WebCamTexture.h"

namespace player_demo
{
namespace
{
const char* const kDemoScreenshotName = "demo.png";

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
}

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
}
