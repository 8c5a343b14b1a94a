#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ActionStep;
struct HeadlessPlayerOptions;

// orvex-player --demo: the demo run by the shell on a real launch. Linked
// into the player program only, not the shell library. The demo's app and
// its content come from programs installed beside the player
// (../tools/make-demo-app, ../tools/demo-content-server), run as child
// processes: the player carries none of their writers or servers.

// Before anything else in main: with no APP, a new folder
// "orvex-demo-XXXXXX" under TMPDIR (else /tmp) becomes APP; an APP that does
// not exist yet or is empty gets the demo app written into it by
// make-demo-app; one with the demo's main data and content runs as it is;
// any other is refused, with what it lacks, and nothing is written into it. The Documents folder, where the screenshot goes, becomes
// APP's "Documents" unless ORVEX_DOCUMENTS_PATH names one, and the engine
// resumes once the home page is up so that its frames run. False with a
// message when the folder cannot be made or written.
bool PrepareDemo(HeadlessPlayerOptions& options, std::string& error);

// After ApplyHeadlessPlayerOptions: once the application has finished
// launching, starts the content server and runs the demo inside the main
// run loop (a demo frame turns the loop until the display link has fired
// once; a server that does not start fails the demo), saving one screenshot
// ("demo.png" in the Documents folder) along the way, then stops the loop so
// that the application terminates. With a frame limit (--frames) the demo
// runs at most that many frames, those waiting for the camera included, and
// says where it stopped.
// With cameraView (--camera-view; make-demo-app wrote APP with
// --camera-view), the camera view runs instead: the app's content host is
// answered with the server's loopback address, the scene's kit and content
// script do the rest, and the run ends 0 once the card was found, lost and
// found again with the one model animating on it, saving "camera-view.png"
// then; the found and lost changes are printed as they come ("event: ...").
void ScheduleDemo(const std::string& appFolder, uint64_t frameLimit = 0, bool cameraView = false);

// --actions: the camera view's app walked as the steps say, from the home
// screen on (the content server and the app's content host as for the camera
// view; the engine resumed by the camera tile, not at launch). Each step is
// printed as it starts, a picture of the screen after it goes to APP's
// "screens/NN-step.png", and at the end APP's "events.json" holds the found
// and lost changes (target, engine frame, time), the bundles downloaded, the
// models made, the alerts shown and the addresses opened; the movie, the
// album's files and "allVideoInfo" are named. The status is 0 when every
// step worked; a step that fails, or the frame limit (--frames, else 3000)
// reached in a wait, ends the session with status 1 and the reason.
void ScheduleScriptedSession(const std::string& appFolder, uint64_t frameLimit, const std::vector<ActionStep>& steps);

// 0 when the demo ran, every step worked and the screenshot was written;
// else 1.
int GetDemoStatus();
