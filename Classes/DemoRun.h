#pragma once
// The README's demo run: on a running engine, the content bundle downloaded
// from the demo's content server while frames run, opened, its sound looped,
// an asset loaded asynchronously, the model instantiated and destroyed, the
// bundle unloaded and the unused assets collected.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

class Texture;

namespace orvex::demo
{
// The camera image on its quad, unlit, for either level of the device
// (GLSL for both SubPrograms of a shader text).
std::string CameraImageProgram();

// The volume the content's sound loops at while the frames run.
constexpr float kDemoHumVolume = 0.5f;

// The shell's frame: one pass of its run loop and one engine frame. False
// stops the demo (the shell is quitting).
typedef std::function<bool()> DemoFrame;

struct DemoOptions
{
    // Where the content server serves the bundle (in pieces, so that the
    // download spans frames) and where it serves it whole for the request
    // with a wrong CRC; its size and CRC.
    std::string contentURL;
    std::string checkedContentURL;
    uint64_t contentBytes = 0;
    uint32_t contentCRC = 0;
    // Frames at most before the demo gives up (status 1); frameLimitGiven,
    // when not 0, is the run's frame limit this came from (--frames), which
    // the demo names when it stops there.
    int maximumFrames = 20000;
    uint64_t frameLimitGiven = 0;
    // Called while the instantiated model shows, before it is destroyed,
    // with the demo's frame (which counts frames): the player takes its
    // screenshot there. False fails the demo.
    std::function<bool(const DemoFrame& runFrame)> whileModelShows;
    // The camera image: a texture the camera's frames are drawn for (its
    // size the frames'). While the demo runs, a background camera shows it
    // on a quad filling its view, the image's aspect kept, and the scene's
    // cameras draw over it; null keeps their clear colour.
    Texture* cameraImage = nullptr;
};

// Runs the demo, printing its progress to out: a request with a wrong CRC
// refused, frame statistics every second, the
// download progress and the frame at which the stream became ready, the
// bundle's assets, the asynchronous load, the model instantiated under a
// parent (shown while whileModelShows runs) and destroyed while the
// content's sound loops, the unloads and the collection, and in how many
// frames a script of its own heard the canvases' will-render event. 0 when every step
// worked, else 1 (with the reason).
int RunDemo(const DemoOptions& options, const DemoFrame& frame, std::ostream& out);
}
