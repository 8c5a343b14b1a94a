#pragma once
#include <functional>
#include <memory>
#include <string>

#include "Classes/OrvexAppController.h"
#include "Platform/Services/Image.h"

namespace orvex::ui
{
class ScrollView;
}

// The camera view's operations that the application adds to the engine's
// application controller, with no subclass: functions on the controller the
// home screen made, whose state that is no field of the controller is
// process-wide. The controller is the delegate of both recorders (through
// an object of this file that it owns for the process).
//
// Recording: the record button records snapshots of the engine view at 12
// frames a second with the microphone's sound; the stop finishes the
// picture-only movie, ends the sound, merges both in the background into
// the documents folder's "video.mov" (listed newest first in the user
// defaults' "allVideoInfo") and opens the dialog; the photo button takes one
// snapshot and opens the dialog in photo mode. Phones get a warm-up
// recording once (recordInit, off the main thread).
//
// Threads: the buttons, snapshots and dialog run on the main thread; the
// warm-up on a thread of its own; frames on the screen recorder's threads
// (getImageBuf); mergedidFinish on the export's thread.
//
// Lock order: the recording-state lock (held by the buttons and the warm-up
// for their whole step), then the merge lock or the last-snapshot lock
// (each held only to read or change its state, never nested with each
// other); the last-snapshot lock never nests with the screen recorder's
// append lock.
namespace OrvexAppCamera
{
// The overlay: the loading picture (tag 101) on the engine view, the
// toolbar (tag 102: back, lock 1012, record 1013, photo) and, on the first
// start only, the guide (tag 204) on the main window. Built once per
// process by the home screen's first entry into the camera view.
void initAddView(OrvexAppController& self);
// One second later (a timer on the main run loop): the toolbar replaces the
// loading picture and, on phones, the recorder's warm-up starts on a thread
// of its own.
void afterInit(OrvexAppController& self);
// Waits for a warm-up that runs (tests, and before another starts).
void WaitForWarmUp();
void addGuideView(OrvexAppController& self);
std::shared_ptr<orvex::ui::Image> createImageWithColor(const orvex::ui::Color& color);
void closeGuide(OrvexAppController& self);
void buyToys(OrvexAppController& self);
void getImageTargets(OrvexAppController& self);
// The guide's scroll delegate: its page control follows the page.
void scrollViewDidScroll(orvex::ui::ScrollView& scrollView);
void backClick(OrvexAppController& self);
// Leaves the camera view: the engine paused on phones, its view hidden and
// its controller popped, the bar shown, the toolbar hidden.
void exitOrvex(OrvexAppController& self);
void lockClick(OrvexAppController& self);

// Recording control.
void videoClick(OrvexAppController& self);
void pictureClick(OrvexAppController& self);
void recordInit(OrvexAppController& self);
void toStartAudioRecord(OrvexAppController& self);
void snapshotScreenWithGL(OrvexAppController& self);
std::string getPathByFileName(const std::string& name, const std::string& type);
// The screen recorder's and the microphone's delegate calls.
std::shared_ptr<const orvex::ui::Image> getImageBuf(OrvexAppController& self);
void recordingFinished(OrvexAppController& self, const std::string& path);
void recordingFaild(OrvexAppController& self, const void* error);
void wavComplete(OrvexAppController& self);
// The merge's completion, on the export's thread.
void mergedidFinish(const std::string& mergedPath, const void* error);

// The photo and movie dialog: the main window's view with tag 103.
void photoDialog(OrvexAppController& self);
void dialogCancel(OrvexAppController& self);
// Saves the photo or the movie into the album off the main thread and then
// says how it ended: "照片保存成功！" / "视频保存成功！" once the album has
// it (again at every later tap of that dialog), "照片保存失败！" /
// "视频保存失败！" when it failed (no movie was made, the album refused it),
// after which a tap tries again; a tap while a save is under way saves
// nothing more and gets its answer when that save ends.
void dialogSave(OrvexAppController& self);
void dialogShare(OrvexAppController& self);
// The album's completion of a movie's save: an error is logged ("---" + it).
void videoDidFinishSaving(const std::string& path, const std::string* error);

// The camera view's message: a single-button alert "提示" with "OK".
void ShowAlert(const std::string& message);

// Process-wide state.
bool IsRecording();
bool IsPhotoMode();
std::shared_ptr<const orvex::ui::Image> LastSnapshot();
// Runs the block on the main thread once no merge is pending (at the next
// turn when none is).
void WhenMergeEnds(std::function<void()> block);
// Waits (any thread but the export's) until no merge is pending; false after the timeout.
bool WaitForMergeEnd(double timeoutSeconds);
}
