#pragma once
// The README's demo: an app folder with its data and a content bundle, and
// the run that downloads the bundle from an in-process loopback server while
// frames run, opens it, loads an asset asynchronously, unloads it and
// collects the unused assets.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class Texture;

namespace orvex::demo
{
// The content bundle's name inside the app folder, and that of the file
// holding its CRC (eight hex digits).
extern const char* const kDemoContentFile;
extern const char* const kDemoContentCRCFile;
// The toy's tracking data set: its folder inside the app folder and its
// name (<folder>/<name>.xml and .dat, with the key that checks it as
// <folder>/keys/key1.der).
extern const char* const kDemoDataSetFolder;
extern const char* const kDemoDataSetName;

// The content's sound: "EngineHum", a clip whose bank (mono float samples at
// kDemoHumRate) is a resource file of the bundle; the demo loops it at
// kDemoHumVolume while its frames run.
constexpr int kDemoHumRate = 48000;
constexpr float kDemoHumVolume = 0.5f;
std::vector<float> DemoHumSamples();

// Writes the app folder: "Data/mainData" (the managers and the first scene:
// a camera and a light), the scene file "Data/level0", its
// shared assets "Data/sharedassets0.assets", the built-in resources
// "Data/orvex default resources", "Info.plist", the content bundle, a
// two-level "OrvexWeb" container, and its CRC, the toy card's tracking
// data set as the data-set tool writes it, and the device-profile database
// with the stand-in phone's record (<folder>/DeviceProfiles.zip in the data
// set's folder, checked by <folder>/keys/key0.der). Needs the object model running with the
// loader's and the bundles' classes registered (the objects are made,
// written and destroyed again). False on a write failure.
bool MakeDemoApp(const std::string& folder);
// MakeDemoApp in a process that has not started the engine: starts it as
// the player does (without graphics), writes the folder and cleans up. The
// engine cannot start again in the same process afterwards.
bool MakeDemoAppWithOwnObjectModel(const std::string& folder);

// The shell's frame: one pass of its run loop and one engine frame. False
// stops the demo (the shell is quitting).
typedef std::function<bool()> DemoFrame;

struct DemoOptions
{
    std::string appFolder;
    // Frames at most before the demo gives up (status 1); frameLimitGiven,
    // when not 0, is the run's frame limit this came from (--frames), which
    // the demo names when it stops there.
    int maximumFrames = 20000;
    uint64_t frameLimitGiven = 0;
    // Pieces the server sends the content in, and the pause between them, so
    // that the download spans frames.
    size_t pieceSize = 16 * 1024;
    int pieceDelayMilliseconds = 2;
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

// Runs the demo on a running engine, printing its progress to out: the
// content address, a request with a wrong CRC refused, frame statistics
// every second, the download progress and the frame at which the stream
// became ready, the bundle's assets, the asynchronous load, the model
// instantiated under a parent (shown while whileModelShows runs) and
// destroyed while the content's sound loops, the unloads and the
// collection, and in how many frames a script of its own heard the
// canvases' will-render event. 0 when every step
// worked, else 1 (with the reason).
int RunDemo(const DemoOptions& options, const DemoFrame& frame, std::ostream& out);
}
