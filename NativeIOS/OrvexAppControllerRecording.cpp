#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Classes/UI/OrvexView.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "NativeIOS/Tools/Recorder/NerimAudioRecordAndTransCoding.h"
#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "NativeIOS/ZQCaptureUtilities.h"
#include "Platform/Folders.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/ImageContext.h"
#include "Platform/UserDefaults.h"

using orvex::foundation::LogLine;
using orvex::ui::RunLoop;

namespace OrvexAppCamera
{
namespace
{
const char kSoundName[] = "vedioPath";
const char kMovieName[] = "video.mov";
const char kMovieListKey[] = "allVideoInfo";
const char kRefusedModel[] = "iPhone7,1";
constexpr int kRecordButtonTag = 1013;
constexpr uint64_t kFrameRate = 12;
// How long a new recording waits for the last one's merge (they share files).
constexpr double kMergeWaitSeconds = 30;

// The recorders of one controller and their delegate calls, kept for the process.
struct Recorders : ZQCaptureDelegate, NerimAudioRecordAndTransCodingDelegate
{
    OrvexAppController* self = nullptr;
    std::unique_ptr<ZQCapture> capture;
    std::unique_ptr<NerimAudioRecordAndTransCoding> audio;
    // Whether the sound's end goes on to the merge (not after a failed finish).
    bool mergeOnSound = true;

    std::shared_ptr<const orvex::ui::Image> getImageBuf() override { return OrvexAppCamera::getImageBuf(*self); }
    void recordingFinished(const std::string& path) override { OrvexAppCamera::recordingFinished(*self, path); }
    void recordingFaild(const void* error) override { OrvexAppCamera::recordingFaild(*self, error); }
    void wavComplete() override { OrvexAppCamera::wavComplete(*self); }
};

// The recording-state lock: the buttons and the warm-up, whole.
std::recursive_mutex g_StateLock;
std::map<const OrvexAppController*, std::shared_ptr<Recorders>> g_Recorders;  // under g_StateLock
std::atomic<bool> g_Recording{false};
std::atomic<bool> g_PhotoMode{false};
// Counts the record button's starts (under g_StateLock): the microphone's
// delayed start belongs to one recording, and a stop before it cancels it.
uint64_t g_RecordingNumber = 0;

// The last snapshot, swapped or copied whole under its lock. A frame asks
// the main thread for a snapshot with a number and waits until that number
// is answered (a view that draws nothing answers too, keeping the last).
std::mutex g_SnapshotLock;
std::condition_variable g_SnapshotMade;
std::shared_ptr<const orvex::ui::Image> g_LastSnapshot;
bool g_FrameWaitsCancelled = false;
uint64_t g_SnapshotsAsked = 0;
uint64_t g_SnapshotsAnswered = 0;
// How long a frame waits for the main thread's snapshot (a main thread
// that stops turning must not hold the recorder for ever).
constexpr double kSnapshotWaitSeconds = 1;

// The merge in progress, and the main-thread blocks waiting for its end.
// Lock order: g_MergeLock, then the main queue's lock (EndMerge queues under it).
std::mutex g_MergeLock;
std::condition_variable g_MergeEnded;
bool g_MergePending = false;
std::vector<std::function<void()>> g_MergeWaiters;

Recorders& RecordersOf(OrvexAppController& self)
{
    std::shared_ptr<Recorders>& entry = g_Recorders[&self];
    // A controller made again at an old one's address starts afresh.
    if (entry == nullptr || entry->capture.get() != self.capture)
    {
        entry = std::make_shared<Recorders>();
        entry->self = &self;
    }
    return *entry;
}

ZQCapture& CaptureOf(OrvexAppController& self)
{
    Recorders& recorders = RecordersOf(self);
    if (recorders.capture == nullptr)
    {
        recorders.capture = std::make_unique<ZQCapture>();
        // The recorders outlive the capture: a delegate reference that owns nothing.
        recorders.capture->setDelegate(std::shared_ptr<ZQCaptureDelegate>(std::shared_ptr<void>(), &recorders));
        self.capture = recorders.capture.get();
    }
    return *recorders.capture;
}

NerimAudioRecordAndTransCoding& AudioOf(OrvexAppController& self)
{
    Recorders& recorders = RecordersOf(self);
    if (recorders.audio == nullptr)
    {
        recorders.audio = std::make_unique<NerimAudioRecordAndTransCoding>();
        recorders.audio->setDelegate(&recorders);
        self.audioRecord = recorders.audio.get();
    }
    return *recorders.audio;
}

void RemoveFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        ::unlink(path.c_str());
}

std::string HardwareModel()
{
    return orvex::ui::GetDeviceSettings().model;
}

orvex::ui::Size EngineViewSize()
{
    OrvexView* view = GetAppOrvexView();
    if (view == nullptr)
        return {};
    const orvex::ui::Rect frame = view->GetFrame();
    return {frame.width, frame.height};
}

void AllowFrameWaits(bool allowed)
{
    std::lock_guard<std::mutex> lock(g_SnapshotLock);
    g_FrameWaitsCancelled = !allowed;
    g_SnapshotMade.notify_all();
}

// Stops the screen recorder; a frame waiting for its snapshot gives up first.
void StopCapture(ZQCapture& capture)
{
    AllowFrameWaits(false);
    capture.stopRecording();
}

// The start both the record button and the warm-up make: the recorders
// made, 12 frames a second at the engine view's size times the scale, a
// snapshot first when asked, the last movie and sound removed (after the
// last merge, which uses them), the screen recorder started on this thread.
void StartCapture(OrvexAppController& self, const std::string& model, double scale, bool snapshotFirst)
{
    ZQCapture& capture = CaptureOf(self);
    LogLine("deviceString:" + model);
    capture.setFrameRate(kFrameRate);
    const orvex::ui::Size size = EngineViewSize();
    capture.setVsize({size.width * scale, size.height * scale});
    AudioOf(self);
    if (snapshotFirst)
        snapshotScreenWithGL(self);
    WaitForMergeEnd(kMergeWaitSeconds);
    RemoveFile(getPathByFileName("video", "mov"));
    AllowFrameWaits(true);
    capture.startRecording1();
    RemoveFile(getPathByFileName(kSoundName, "wav"));
}

// The end's notices are queued for the main thread under the merge lock,
// before the waiting threads wake: whatever a woken thread then queues (a
// save's confirmation) runs after them, so a movie view has its player by the
// time the movie's save is confirmed.
void EndMerge()
{
    std::lock_guard<std::mutex> lock(g_MergeLock);
    g_MergePending = false;
    for (std::function<void()>& block : g_MergeWaiters)
        RunLoop::DispatchAsyncMain(std::move(block));
    g_MergeWaiters.clear();
    g_MergeEnded.notify_all();
}
}

void ShowAlert(const std::string& message)
{
    std::make_shared<orvex::ui::AlertView>("提示", message, nullptr, "OK")->Show();
}

bool IsRecording()
{
    return g_Recording;
}

bool IsPhotoMode()
{
    return g_PhotoMode;
}

std::shared_ptr<const orvex::ui::Image> LastSnapshot()
{
    std::lock_guard<std::mutex> lock(g_SnapshotLock);
    return g_LastSnapshot;
}

void WhenMergeEnds(std::function<void()> block)
{
    {
        std::lock_guard<std::mutex> lock(g_MergeLock);
        if (g_MergePending)
        {
            g_MergeWaiters.push_back(std::move(block));
            return;
        }
    }
    RunLoop::DispatchAsyncMain(std::move(block));
}

bool WaitForMergeEnd(double timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(g_MergeLock);
    return g_MergeEnded.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [] { return !g_MergePending; });
}

std::string getPathByFileName(const std::string& name, const std::string& type)
{
    return std::string(GetDocumentsPath()) + "/" + name + "." + type;
}

void snapshotScreenWithGL(OrvexAppController&)
{
    OrvexView* view = GetAppOrvexView();
    if (view == nullptr)
        return;
    const orvex::ui::Rect bounds = view->GetBounds();
    const orvex::ui::Rect frame = view->GetFrame();
    orvex::ui::ImageContext context({bounds.width, bounds.height}, false, 0);
    context.DrawViewHierarchy(*view, orvex::ui::Rect{frame.x, frame.y, bounds.width, bounds.height});
    std::shared_ptr<const orvex::ui::Image> picture = context.TakeImage();
    if (picture == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_SnapshotLock);
    g_LastSnapshot = std::move(picture);
    g_SnapshotMade.notify_all();
}

std::shared_ptr<const orvex::ui::Image> getImageBuf(OrvexAppController& self)
{
    OrvexAppController* controller = &self;
    uint64_t asked;
    {
        std::lock_guard<std::mutex> lock(g_SnapshotLock);
        asked = ++g_SnapshotsAsked;
    }
    const auto answer = [controller, asked] {
        snapshotScreenWithGL(*controller);
        std::lock_guard<std::mutex> lock(g_SnapshotLock);
        g_SnapshotsAnswered = std::max(g_SnapshotsAnswered, asked);
        g_SnapshotMade.notify_all();
    };
    // An engine frame its display link queued at this refresh (the link is
    // paused until it has run) is part of this moment's picture: the
    // snapshot goes behind it, whichever thread queued first.
    RunLoop::DispatchAsyncMain([controller, answer] {
        const orvex::ui::DisplayLink* link = controller->GetDisplayLink();
        if (link != nullptr && link->IsPaused())
            RunLoop::DispatchAsyncMain(answer);
        else
            answer();
    });
    // The picture of this frame's own moment, not one an earlier frame asked for.
    std::unique_lock<std::mutex> lock(g_SnapshotLock);
    g_SnapshotMade.wait_for(lock, std::chrono::duration<double>(kSnapshotWaitSeconds),
                            [asked] { return g_SnapshotsAnswered >= asked || g_FrameWaitsCancelled; });
    return g_LastSnapshot;
}

void toStartAudioRecord(OrvexAppController& self)
{
    std::lock_guard<std::recursive_mutex> state(g_StateLock);
    AudioOf(self).beginRecordByFileName(kSoundName);
}

void recordingFinished(OrvexAppController& self, const std::string& path)
{
    std::lock_guard<std::recursive_mutex> state(g_StateLock);
    self.opPath = path;
    Recorders& recorders = RecordersOf(self);
    // Stopped before the microphone started: no sound to merge, so no movie.
    if (recorders.audio != nullptr && !recorders.audio->isRecording())
        return recordingFaild(self, nullptr);
    if (recorders.audio != nullptr)
    {
        recorders.mergeOnSound = true;
        recorders.audio->endRecord();
    }
}

void recordingFaild(OrvexAppController& self, const void*)
{
    // The sound still ends, so the microphone never stays on unseen; nothing is merged.
    std::lock_guard<std::recursive_mutex> state(g_StateLock);
    LogLine("the recording made no movie");
    Recorders& recorders = RecordersOf(self);
    if (recorders.audio != nullptr)
    {
        recorders.mergeOnSound = false;
        recorders.audio->endRecord();
        recorders.mergeOnSound = true;
    }
}

void wavComplete(OrvexAppController& self)
{
    std::lock_guard<std::recursive_mutex> state(g_StateLock);
    Recorders& recorders = RecordersOf(self);
    if (recorders.audio == nullptr || !recorders.mergeOnSound)
        return;
    const std::string sound = getPathByFileName(kSoundName, "wav");
    LogLine("avdio = " + sound + ", vedio = " + self.opPath);
    {
        std::lock_guard<std::mutex> lock(g_MergeLock);
        g_MergePending = true;
    }
    if (!ZQCaptureUtilities::mergeVideo(self.opPath, sound, mergedidFinish))
        EndMerge();
}

void mergedidFinish(const std::string& mergedPath, const void*)
{
    const std::string movie = getPathByFileName("video", "mov");
    struct stat st;
    // Only a movie that arrived is listed.
    if (::stat(mergedPath.c_str(), &st) == 0 && std::rename(mergedPath.c_str(), movie.c_str()) == 0)
    {
        orvex::platform::UserDefaultValue list;
        std::vector<std::string> items{kMovieName};
        if (orvex::platform::UserDefaultsGet(kMovieListKey, list) &&
            list.kind == orvex::platform::UserDefaultValue::kStringArray)
            items.insert(items.end(), list.items.begin(), list.items.end());
        orvex::platform::UserDefaultsSetStringArray(kMovieListKey, items);
        orvex::platform::UserDefaultsSynchronize();
    }
    EndMerge();
}

void videoClick(OrvexAppController& self)
{
    if (orvex::ui::GetDeviceSettings().idiom != orvex::ui::kUserInterfaceIdiomPhone)
        return ShowAlert("视频录制功能目前仅支持ipone");
    const std::string model = HardwareModel();
    if (model == kRefusedModel)
        return ShowAlert("视频录制功能暂不支持ipone6 plus");
    std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
    std::shared_ptr<orvex::ui::View> recordButton = window != nullptr ? window->ViewWithTag(kRecordButtonTag) : nullptr;
    auto* button = dynamic_cast<orvex::ui::Button*>(recordButton.get());
    std::lock_guard<std::recursive_mutex> state(g_StateLock);
    if (g_Recording)
    {
        g_Recording = false;
        if (button != nullptr)
            button->SetBackgroundImage("vstart", orvex::ui::Button::kControlStateNormal);
        StopCapture(CaptureOf(self));
        photoDialog(self);
        return;
    }
    g_PhotoMode = false;
    g_Recording = true;
    if (button != nullptr)
        button->SetBackgroundImage("vstop", orvex::ui::Button::kControlStateNormal);
    StartCapture(self, model, 2, true);
    OrvexAppController* controller = &self;
    const uint64_t number = ++g_RecordingNumber;
    RunLoop::Main().PerformAfterDelay(0.1, [controller, number] {
        std::lock_guard<std::recursive_mutex> later(g_StateLock);
        if (g_Recording && g_RecordingNumber == number)
            toStartAudioRecord(*controller);
    });
}

void pictureClick(OrvexAppController& self)
{
    g_PhotoMode = true;
    snapshotScreenWithGL(self);
    photoDialog(self);
}

void recordInit(OrvexAppController& self)
{
    std::lock_guard<std::recursive_mutex> state(g_StateLock);
    const std::string model = HardwareModel();
    // This thread turns no run loop: no frame is taken.
    StartCapture(self, model, model == "iPhone7,1" ? 2.55 : model == "iPhone7,2" ? 2.3 : 2, false);
    toStartAudioRecord(self);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    StopCapture(CaptureOf(self));
}
}
