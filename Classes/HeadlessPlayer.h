#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The headless player's own options, before the engine's arguments:
//   orvex-player [--frames N] [--resume] [--fixed-step] [--version] [--demo [--camera-view] [--actions FILE]]
//                [--write-frames DIR]
//                [--audio-wav FILE] [APP [engine arguments...]]
// APP is the application folder (its "Data" folder holds the main data). The
// run loop fires the display link from the monotonic clock, or from a fixed
// step that advances one refresh per turn without waiting; --frames N stops
// after N display-link ticks (and the frame the last one queued), then the
// application terminates; --resume resumes the engine once the home page is
// up, as the application's camera view does; --demo runs the demo (see
// PlayerDemo.h) on APP, or on a new folder when APP is absent, and with
// --camera-view the demo app's camera view (its first scene the AR camera
// over the card, its content downloaded when the card is found);
// --actions FILE (with --demo; the camera view's app) walks the app as the
// action script says (Classes/ActionScript.h), from the home screen on;
// --write-frames DIR writes every presented frame into DIR (made when
// missing) as "frame-NNNNN.png"; --audio-wav FILE writes the audio mix into
// FILE (32-bit float stereo WAV) through the sound kit's output, which is
// otherwise silent.
struct HeadlessPlayerOptions
{
    std::string appPath;
    uint64_t frames = 0;
    bool resume = false;
    bool fixedStep = false;
    bool version = false;
    bool demo = false;
    bool cameraView = false;
    std::string actionsPath;
    std::string writeFramesFolder;
    std::string audioWavPath;
    // The program name and the engine's arguments after APP.
    std::vector<std::string> engineArguments;
};

// False with a message for a bad option or value.
bool ParseHeadlessPlayerOptions(int argc, const char* const* argv, HeadlessPlayerOptions& options,
                                std::string& error);
// APP made absolute against the working folder (it stays empty when not
// given): the engine's folders are derived from it and must not depend on
// the working folder later.
void MakeAppPathAbsolute(HeadlessPlayerOptions& options);
// The application's own caches folder, inside its folder.
inline constexpr const char* kAppCachesFolder = "Library/Caches";

// Sets the main bundle (also the bundle folder of Platform/Folders.h unless
// ORVEX_BUNDLE_PATH names one; the caches folder becomes APP's
// kAppCachesFolder unless ORVEX_CACHES_PATH names one), the run loop's clock and tick limit, the resume
// after the home page, the sound kit's WAV output and the folder of written
// frames (made here). False
// with a message when that folder cannot be made.
bool ApplyHeadlessPlayerOptions(const HeadlessPlayerOptions& options, std::string& error);
